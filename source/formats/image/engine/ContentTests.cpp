/*
 * Tests whether the bytes at a stream's position look like a given image format, without decoding
 * the picture. The simple tests take a zero-filled copy of the leading bytes through Peek and
 * compare fields in it, while the TIFF family parses the first directory into an Ifd and asks
 * which tags it has. PositionKeeper puts the stream back after a test has moved it, and an
 * exception counts as no match. Camera RAW differs in that its answer comes from the registered
 * codec adapter.
 */
#include "formats/image/engine/ContentTests.h"

#include "formats/common/ByteReader.h"
#include "formats/common/Limits.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/ImagingEngines.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Restores the stream position on every way out.
class PositionKeeper {
 public:
  explicit PositionKeeper(TStream& s) : stream_(s), position_(s.Position()) {}
  // An exception that left a destructor would end the program, so a failed restore is swallowed.
  ~PositionKeeper() {
    try {
      stream_.SetPosition(position_);
    } catch (...) {
    }
  }
  int64_t Start() const { return position_; }

 private:
  TStream& stream_;
  int64_t position_;
};

// count bytes from the current position, zero-filled past the end.
std::vector<uint8_t> Peek(TStream& s, size_t count) {
  PositionKeeper keep(s);
  std::vector<uint8_t> bytes(count, 0);
  // The number of bytes read is ignored on purpose of the zero fill: callers may index up to
  // count, and a short stream fails a signature test because the missing bytes are zero.
  s.Read(bytes.data(), int64_t(count));
  return bytes;
}

int64_t SizeFromHere(TStream& s) { return s.Size() - s.Position(); }

bool StartsWith(const std::vector<uint8_t>& b, const char* text, size_t at = 0) {
  const size_t n = std::strlen(text);
  return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

// Values at offsets of a buffer, read through the checked reader in the
// buffer's byte order.
class View {
 public:
  View(const uint8_t* data, size_t size, bool little) : r_(data, size), little_(little) {}
  View(const std::vector<uint8_t>& bytes, bool little) : View(bytes.data(), bytes.size(), little) {}
  uint16_t U16(size_t at) {
    r_.Seek(at);
    return little_ ? r_.U16LE() : r_.U16BE();
  }
  uint32_t U32(size_t at) {
    r_.Seek(at);
    return little_ ? r_.U32LE() : r_.U32BE();
  }
  uint64_t U64(size_t at) {
    r_.Seek(at);
    return little_ ? r_.U64LE() : r_.U64BE();
  }

 private:
  ByteReader r_;
  bool little_;
};

// Runs a test and turns an exception into false, so one failing test does not stop the detection
// chain. A PositionKeeper inside the test still restores the stream while the exception unwinds.
template <typename F>
bool Guarded(F test) {
  try {
    return test();
  } catch (...) {
    return false;
  }
}

// One entry of an image file directory: type, count and the value field.
struct IfdEntry {
  uint16_t type = 0;
  uint64_t count = 0;
  // Kept in the file's byte order. A classic entry fills the first 4 bytes and a BigTIFF entry all
  // 8.
  uint8_t value[8] = {};
};

struct Ifd {
  bool little = true;
  std::map<uint16_t, IfdEntry> tags;

  bool Has(uint16_t tag) const { return tags.count(tag) != 0; }
  // The first value of a SHORT or LONG tag held in the entry itself.
  int64_t Value(uint16_t tag) const {
    auto it = tags.find(tag);
    if (it == tags.end()) return -1;
    // A SHORT sits in the first two bytes of the field in either byte order: 00 03 00 00 in a
    // big-endian file gives 3. Other types and missing tags give -1, which callers must tell from
    // a real value.
    if (it->second.type == 3) return View(it->second.value, sizeof it->second.value, little).U16(0);
    if (it->second.type == 4) return View(it->second.value, sizeof it->second.value, little).U32(0);
    return -1;
  }
};

// Reads the directory at offset (from the start) of a classic or big TIFF.
bool ReadIfdAt(TStream& s, int64_t start, int64_t size, uint64_t offset, bool little, bool big, Ifd& out) {
  const uint64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
  // The offset is compared with the size before the subtraction, which therefore cannot wrap below
  // zero.
  if (offset < 8 || offset >= uint64_t(size) || uint64_t(size) - offset < countSize) return false;
  s.SetPosition(start + int64_t(offset));
  uint8_t head[8] = {};
  if (s.Read(head, int64_t(countSize)) != int64_t(countSize)) return false;
  const uint64_t count = big ? View(head, sizeof head, little).U64(0) : View(head, sizeof head, little).U16(0);
  // The entry limit comes before the multiplication to keep a huge BigTIFF count out of the
  // product. With size 200 and a classic directory at offset 8, 190 bytes remain after the count:
  // 15 entries (180 bytes) fit and 16 (192) are refused.
  if (count == 0 || count > limits::kMaxTiffDirectoryEntries || count * entrySize > uint64_t(size) - offset - countSize) return false;
  std::vector<uint8_t> entries(count * entrySize);
  if (s.Read(entries.data(), int64_t(entries.size())) != int64_t(entries.size())) return false;
  out.little = little;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = entries.data() + i * entrySize;
    View v(e, size_t(entrySize), little);
    IfdEntry entry;
    entry.type = v.U16(2);
    entry.count = big ? v.U64(4) : v.U32(4);
    std::memcpy(entry.value, e + (big ? 12 : 8), big ? 8 : 4);
    // emplace keeps the first entry when a tag is repeated.
    out.tags.emplace(v.U16(0), entry);
  }
  return true;
}

// The first directory of a TIFF or BigTIFF stream.
bool ReadFirstIfd(TStream& s, Ifd& out) {
  PositionKeeper keep(s);
  const int64_t start = keep.Start(), size = SizeFromHere(s);
  std::vector<uint8_t> h = Peek(s, 16);
  const bool little = h[0] == 'I' && h[1] == 'I', bigEndian = h[0] == 'M' && h[1] == 'M';
  if (!little && !bigEndian) return false;
  const uint16_t magic = View(h, little).U16(2);
  // Camera files of the TIFF structure use their own magic ("RO", "OR",
  // "RS" or 0x55) in place of 42.
  const std::string id(reinterpret_cast<const char*>(&h[2]), 2);
  // The letter pairs are compared as stored, whatever the byte order, while 42 and 0x55 are read
  // in the file's order. All of these use the classic layout with a 32-bit directory offset at
  // byte 4.
  if (magic == 42 || magic == 0x55 || id == "RO" || id == "OR" || id == "RS")
    return ReadIfdAt(s, start, size, View(h, little).U32(4), little, false, out);
  // BigTIFF states its offset size at byte 4, which must be 8, and has the 64-bit directory offset
  // at byte 8.
  if (magic == 43 && View(h, little).U16(4) == 8) return ReadIfdAt(s, start, size, View(h, little).U64(8), little, true, out);
  return false;
}

// On success i stands just after the last digit, so the next call goes on to the next number.
bool IsDigitText(const std::vector<uint8_t>& b, size_t& i, uint32_t& value) {
  // Skips white space and comments, then reads a decimal number.
  for (;;) {
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
    if (i < b.size() && b[i] == '#') {
      while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
      continue;
    }
    break;
  }
  if (i >= b.size() || b[i] < '0' || b[i] > '9') return false;
  uint64_t v = 0;
  while (i < b.size() && b[i] >= '0' && b[i] <= '9') {
    v = v * 10 + (b[i] - '0');
    // Tested after each digit, so the 64-bit v cannot overflow on a long run: 4294967295 is
    // accepted and 4294967296 refused.
    if (v > 0xFFFFFFFFu) return false;
    ++i;
  }
  value = uint32_t(v);
  return true;
}

}  // namespace

bool IsPNGStream(TStream& s) {
  return Guarded([&] {
    if (ActivePNGEngine() == ieenWIC) return false;  // no Windows Imaging Component here
    return StartsWith(Peek(s, 4), "\x89PNG");
  });
}

bool IsTIFFStream(TStream& s) {
  return Guarded([&] {
    if (SizeFromHere(s) <= 20) return false;
    Ifd ifd;
    // Tags 256 and 257 are the image width and length; a first directory without both is not taken
    // as a TIFF image.
    return ReadFirstIfd(s, ifd) && ifd.Has(256) && ifd.Has(257);
  });
}

bool IsDNGStream(TStream& s) {
  return Guarded([&] {
    Ifd ifd;
    if (!ReadFirstIfd(s, ifd)) return false;
    auto version = ifd.tags.find(50706);
    if (version != ifd.tags.end() && version->second.count == 4) return true;
    const int64_t photometric = ifd.Value(262);
    if (photometric == 32803 || photometric == 34892) return true;
    if (ifd.Has(330) && ifd.Has(37398)) {
      const int64_t w = ifd.Value(256), h = ifd.Value(257);
      // A small first image beside sub-directories (tag 330) is taken as a preview: 160 x 120
      // passes, 200 x 150 does not. A missing size reads as -1 and fails.
      return w >= 0 && h >= 0 && w < 200 && h < 200;
    }
    return false;
  });
}

bool IsHDPStream(TStream& s) {
  return Guarded([&] {
    PositionKeeper keep(s);
    const int64_t size = SizeFromHere(s);
    if (size <= 8) return false;
    const std::vector<uint8_t> h = Peek(s, 8);
    if (h[0] != 'I' || h[1] != 'I') return false;
    Ifd ifd;
    // ReadIfdAt is called directly because ReadFirstIfd would refuse a header whose magic is not
    // in its list. The five tags below then identify the format.
    if (!ReadIfdAt(s, keep.Start(), size, View(h, true).U32(4), true, false, ifd)) return false;
    for (uint16_t tag : {48256, 48257, 48129, 48320, 48321})
      if (!ifd.Has(tag)) return false;
    return true;
  });
}

bool IEDicomTryStream(TStream& s) {
  return Guarded([&] { return StartsWith(Peek(s, 132), "DICM", 128); });
}

namespace {

// Images of an icon (type 1) or cursor (type 2) directory: more than 22
// bytes, reserved 0, the type, a non-zero count, and entries with reserved
// byte 0, a non-zero data size and data that starts after the entry; -1 when
// a test fails.
int DirectoryCount(TStream& s, uint16_t type) {
  const int64_t size = SizeFromHere(s);
  if (size < 23) return -1;
  const std::vector<uint8_t> h = Peek(s, 6);
  const uint16_t count = View(h, true).U16(4);
  if (View(h, true).U16(0) != 0 || View(h, true).U16(2) != type || count == 0) return -1;
  // The count is 16 bits wide, so the directory peeked below is at most 6 + 16 * 65535 = 1048566
  // bytes.
  const int64_t needed = 6 + 16 * int64_t(count);
  if (needed > size) return -1;
  const std::vector<uint8_t> d = Peek(s, size_t(needed));
  for (uint32_t i = 0; i < count; ++i) {
    View v(d.data() + 6 + 16 * i, 16, true);
    // The smallest allowed data offset grows with the entry: 22 for the first, 38 for the second.
    if (d[6 + 16 * i + 3] != 0 || v.U32(8) == 0 || v.U32(12) < 6 + 16 * (i + 1)) return -1;
  }
  return count;
}

}  // namespace

bool ICOTryStream(TStream& s) {
  return Guarded([&] { return DirectoryCount(s, 1) > 0; });
}

int CurFrameCount(TStream& s) {
  try {
    return DirectoryCount(s, 2);
  } catch (...) {
    return -1;
  }
}

bool CurTryStream(TStream& s) { return CurFrameCount(s) >= 0; }

bool TryTGA(TStream& s) {
  return Guarded([&] {
    if (SizeFromHere(s) < 18) return false;
    const std::vector<uint8_t> h = Peek(s, 18);
    const uint8_t type = h[2], mapType = h[1], depth = h[16];
    // With no signature to compare, the fields must all be plausible together, for example type 2,
    // map type 0, depth 24 and a size of 640 x 480.
    const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    return typeOk && mapType < 2 && depthOk && View(h, true).U16(12) != 0 && View(h, true).U16(14) != 0;
  });
}

bool TryPXM(TStream& s, bool /*quick*/) {
  return Guarded([&] {
    const int64_t size = SizeFromHere(s);
    if (size <= 2) return false;
    // The whole text header, comments included, must fit in these 1024 bytes, or the number reader
    // runs out of data and the test fails.
    std::vector<uint8_t> b = Peek(s, size_t(std::min<int64_t>(size, 1024)));
    if (b[0] != 'P' || b[1] < '1' || b[1] > '6') return false;
    const bool bitmap = b[1] == '1' || b[1] == '4';
    size_t i = 2;
    if (i < b.size() && b[i] != ' ' && b[i] != '\t' && b[i] != '\r' && b[i] != '\n' && b[i] != '#') return false;
    uint32_t width = 0, height = 0, maxValue = 1;
    if (!IsDigitText(b, i, width) || !IsDigitText(b, i, height)) return false;
    // Types 1 and 4 have no maximum value, so it stays 1 for them. "P5 640 480 255" yields 640,
    // 480 and 255 and passes.
    if (!bitmap && !IsDigitText(b, i, maxValue)) return false;
    return width > 0 && height > 0 && maxValue > 0 && maxValue <= 65535;
  });
}

bool IEDCXTryStream(TStream& s) {
  return Guarded([&] {
    const int64_t size = SizeFromHere(s);
    if (size < 4) return false;
    const std::vector<uint8_t> b = Peek(s, 4 + 4 * limits::kMaxDcxPages);
    if (View(b, true).U32(0) != 987654321u) return false;
    for (size_t i = 0; i < limits::kMaxDcxPages; ++i) {
      const uint32_t offset = View(b, true).U32(4 + 4 * i);
      if (offset == 0) break;
      // A zero ends the page list. In a stream of 1000 bytes the offsets 100, 600, 0 pass, while
      // an offset of 1000 fails.
      if (int64_t(offset) >= size) return false;
    }
    return true;
  });
}

bool IEWMFTryStream(TStream& s) {
  return Guarded([&] {
    const std::vector<uint8_t> b = Peek(s, 40);
    // A placeable metafile has a 22-byte header before the standard one. The last field then ends
    // at 22 + 18 = 40, exactly the bytes peeked.
    const size_t at = View(b, true).U32(0) == 0x9AC6CDD7u ? 22 : 0;
    return View(b, true).U16(at) == 1 && View(b, true).U16(at + 2) == 9 && View(b, true).U16(at + 16) == 0;
  });
}

bool IEEMFTryStream(TStream& s) {
  return Guarded([&] {
    const std::vector<uint8_t> b = Peek(s, 44);
    // The signature is the text " EMF" read as a little-endian number, at byte 40 of the first
    // record.
    return View(b, true).U32(0) == 1 && View(b, true).U32(40) == 0x464D4520u;
  });
}

bool IETryPSD(TStream& s) {
  return Guarded([&] {
    const std::vector<uint8_t> b = Peek(s, 26);
    if (!StartsWith(b, "8BPS")) return false;
    // PSD fields are big-endian, hence the false passed to each View.
    const uint16_t version = View(b, false).U16(4), channels = View(b, false).U16(12), depth = View(b, false).U16(22),
                   mode = View(b, false).U16(24);
    return (version == 1 || version == 2) && channels >= 1 && channels <= 24 &&
           ((depth >= 1 && depth <= 16) || depth == 32) && mode < 10;
  });
}

bool IERAWTryStream(TStream& s) {
  return Guarded([&] {
    // The lookup registers the built-in codecs if this is its first use. Without a RAW adapter
    // that has a Try function, nothing is recognised as RAW.
    const TIECodecAdapter* raw = IECodecAdapterOf(ioRAW);
    if (!raw || !raw->Try) return false;
    PositionKeeper keep(s);
    return raw->Try(s);
  });
}

bool IsAVIStream(TStream& s) {
  return Guarded([&] {
    const std::vector<uint8_t> b = Peek(s, 12);
    return StartsWith(b, "RIFF") && StartsWith(b, "AVI ", 8);
  });
}

bool IsTIFFRawStream(TStream& s) {
  return Guarded([&] {
    if (SizeFromHere(s) <= 16) return false;
    const std::vector<uint8_t> b = Peek(s, 16);
    // The text stops at the first zero byte, so a plain big-endian TIFF gives just "MM" and skips
    // the letter-pair test. The later checks index b directly because their letters can follow
    // zero bytes.
    const std::string t(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), 16));
    const bool tiffOrder = t.rfind("MM", 0) == 0 || t.rfind("II", 0) == 0;
    if (tiffOrder && t.size() >= 4) {
      const std::string id = t.substr(2, 2);
      if (id == "RO" || id == "OR" || id == "RS") return true;
    }
    if (t.rfind("FUJIFILM", 0) == 0) return true;
    if (t.size() >= 4 && t.substr(1, 3) == "MRM") return true;
    if (tiffOrder && b[8] == 'C' && b[9] == 'R') return true;
    if (tiffOrder && b[6] == 'H' && b[11] == 'C' && b[12] == 'D' && b[13] == 'R') return true;
    return false;
  });
}

bool IETryIEV(TStream& s) {
  return Guarded([&] {
    const std::vector<uint8_t> b = Peek(s, 4);
    return StartsWith(b, "IEV") && b[3] >= '1' && b[3] <= 'W';
  });
}

bool IETryIEN(TStream& s) {
  return Guarded([&] {
    const std::vector<uint8_t> b = Peek(s, 25);
    // The signature is 13 letters long, so the number follows at byte 13. It is read as signed,
    // and values from 0x80000000 up are refused as negative.
    return StartsWith(b, "REDORIVLAYERS") && int32_t(View(b, true).U32(13)) > 0;
  });
}

bool IETryALL(TStream& s) {
  return Guarded([&] {
    PositionKeeper keep(s);
    const int64_t size = SizeFromHere(s);
    const std::vector<uint8_t> b = Peek(s, 4);
    const uint32_t offset = View(b, true).U32(0);
    if (int64_t(offset) > size) return false;
    // The layers part follows the 4-byte offset, and the image part lies where that offset points.
    // With an offset of 500, IETryIEN looks at byte 4 and IETryIEV at byte 500.
    s.SetPosition(keep.Start() + 4);
    if (!IETryIEN(s)) return false;
    // The offset counts from the start of the file in the stream.
    s.SetPosition(keep.Start() + offset);
    return IETryIEV(s);
  });
}

bool IEIsPDFStream(TStream& s) {
  return Guarded([&] {
    // PDF content is recognised only while the active plug-in is ioPDF; otherwise the stream is
    // not even read.
    if (IEActivePDFPlugIn() != ioPDF) return false;
    return StartsWith(Peek(s, 10), "%PDF-");
  });
}
