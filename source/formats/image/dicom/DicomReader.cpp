// The data set of a DICOM file into the parameter block's tag tree and the
// reader state the frame decoder works from.
#include <algorithm>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "formats/common/ByteReader.h"
#include "formats/common/Limits.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/dicom/DicomInternal.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/streams/BufferedStream.h"

#include <zlib.h>

namespace {

// Stands in the length field of an element or item whose end is marked by a delimiter instead of a
// byte count.
constexpr uint32_t kUndefined = 0xFFFFFFFF;
constexpr char kDeflatedLE[] = "1.2.840.10008.1.2.1.99";
constexpr char kExplicitLE[] = "1.2.840.10008.1.2.1";

uint16_t Swap16(uint16_t v) { return uint16_t(v << 8 | v >> 8); }
uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Rounds up to whole bytes: 8 bits give 1, 12 bits give 2.
int BytesFor(int bits) { return (bits + 7) / 8; }

// Byte width of one value when the value is to be turned to host order.
int SwapWidth(TIEDicomTagType t) {
  // The width is that of one number, not of one value: a dvAT value is two 16-bit numbers, so each
  // half turns by itself. Width 1 leaves text and plain bytes as they are.
  switch (t) {
    case dvSS: case dvUS: case dvUSorSS: case dvOW: case dvAT: return 2;
    case dvSL: case dvUL: case dvFL: case dvOF: return 4;
    case dvFD: return 8;
    default: return 1;
  }
}

// VR codes of newer editions the enumeration lacks: explicit, 32-bit length.
bool IsLongNewVR(const char code[2]) {
  static const char* const kCodes[] = {"OD", "OL", "OV", "UC", "SV", "UV"};
  for (const char* c : kCodes)
    if (code[0] == c[0] && code[1] == c[1]) return true;
  return false;
}

// UC is kept as text; the other codes of the list are kept as raw bytes.
TIEDicomTagType NewVRType(const char code[2]) { return code[0] == 'U' && code[1] == 'C' ? dvLO : dvOB; }

}  // namespace

// Reverses each complete group of bytes in place, whatever the host order, so it must run once and
// only on data in the other order. A tail shorter than one value stays as it is.
void DicomSwapValue(std::string& data, TIEDicomTagType type) {
  const int w = SwapWidth(type);
  if (w == 1) return;
  for (size_t i = 0; i + size_t(w) <= data.size(); i += size_t(w)) std::reverse(&data[i], &data[i] + w);
}

// The casts matter because std::isspace is undefined for negative char values. A string of nothing
// but padding gives an empty one.
std::string DicomTrim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (std::isspace(uint8_t(s[b])) || s[b] == '\0')) ++b;
  while (e > b && (std::isspace(uint8_t(s[e - 1])) || s[e - 1] == '\0')) --e;
  return s.substr(b, e - b);
}

// "40\80" is cut at the backslash and gives 40. The whole first part must parse, so "40x" gives
// the fallback, as do an empty part, an infinity and a NaN.
double DicomFirstNumber(const std::string& text, double fallback) {
  const std::string first = DicomTrim(text.substr(0, text.find('\\')));
  if (first.empty()) return fallback;
  char* end = nullptr;
  const double v = std::strtod(first.c_str(), &end);
  if (end == first.c_str() || *end != '\0' || !std::isfinite(v)) return fallback;
  return v;
}

// StreamSize is taken once here and bounds every top-level element; InflateDataSet has to renew it
// when it exchanges the stream.
TDicomReadContext::TDicomReadContext(TStream& stream, const TProgressRec& progress) : Progress(progress) {
  Stream = std::make_unique<TIEBufferedReadStream>(stream, 65536, IEGlobalSettings().UseRelativeStreams);
  StreamSize = Stream->Size();
}

TDicomReadContext::~TDicomReadContext() = default;

// Turns a short read into TDicomDataError, which ReadTags and ReadSequence catch, so the code
// reading elements needs no checks of its own after each read.
void TDicomReadContext::ReadExact(void* buffer, int64_t count) {
  if (count < 0 || Stream->Read(buffer, count) != count) throw TDicomDataError();
}

uint16_t TDicomReadContext::ReadWord(bool swap) {
  uint8_t b[2];
  ReadExact(b, 2);
  // The bytes are put together as little-endian first, so swap means that the file's data is
  // big-endian, whatever the host is.
  const uint16_t v = ByteReader(b, sizeof b).U16LE();
  return swap ? Swap16(v) : v;
}

uint32_t TDicomReadContext::ReadDWord(bool swap) {
  uint8_t b[4];
  ReadExact(b, 4);
  const uint32_t v = ByteReader(b, sizeof b).U32LE();
  return swap ? Swap32(v) : v;
}

// Must run before ReadTags: it leaves the stream at the first element and sets Implicit. The magic
// is looked for 128 bytes after the current position; if it is missing, or the stream is too short
// for it, reading starts again from the original position.
void TDicomReadContext::ReadHeader() {
  const int64_t start = Stream->Position();
  char magic[4] = {};
  Stream->Seek(128, TSeekOrigin::soCurrent);
  if (Stream->Read(magic, 4) == 4 && std::memcmp(magic, "DICM", 4) == 0) {
    Implicit = false;
    return;
  }
  Stream->SetPosition(start);
  Implicit = true;
}

void TDicomReadContext::ReadTags(TIOParams& params) {
  // The caller's values are the starting point, so they stay in force when the data set has no
  // element that replaces them.
  RescaleIntercept = params.DICOM_RescaleIntercept();
  RescaleSlope = params.DICOM_RescaleSlope();
  WindowCenter = params.DICOM_WindowCenter();
  WindowWidth = params.DICOM_WindowWidth();
  PaletteEntriesCount = 0;
  IOParams = &params;
  TIEDicomTags& tree = params.DICOM_Tags();
  tree.Clear();
  try {
    while (Stream->Position() < StreamSize) {
      // The meta group itself is not deflated, so the next group number is peeked at before each
      // element and inflating waits for the first one outside 0002. Inflated keeps this from
      // happening twice.
      if (TransferSyntax == kDeflatedLE && !Inflated && Stream->Position() + 2 <= StreamSize) {
        const int64_t at = Stream->Position();
        const uint16_t group = ReadWord(false);
        Stream->SetPosition(at);
        if (group != 0x0002) InflateDataSet();
      }
      // ReadTag returns true at the main pixel data, so elements after it are not read.
      if (ReadTag(tree, StreamSize, true, 0)) break;
    }
  } catch (const TDicomDataError&) {
    // A damaged element ends the data set; what was read stands.
  }
}

// Everything after the meta group is one raw deflate stream: the bytes
// before it and the inflated data set become the stream read from here on,
// at the same positions, as explicit little-endian data.
void TDicomReadContext::InflateDataSet() {
  // The count of bytes already read is also the length of the head copied in front of the output,
  // which is what keeps positions the same in the new stream.
  const int64_t at = Stream->Position();
  std::vector<uint8_t> packed(static_cast<size_t>(StreamSize - at)), head(static_cast<size_t>(at));
  Stream->SetPosition(0);
  ReadExact(head.data(), at);
  ReadExact(packed.data(), int64_t(packed.size()));
  // Limits the output to a multiple of the packed size, but to no less than 1 MiB and no more than
  // kMaxInMemoryBytes. It is tested before each growth, so the last step can go past it; output
  // that reaches it is kept, not rejected.
  const int64_t cap = std::min<int64_t>(limits::kMaxInMemoryBytes,
                                        std::max<int64_t>(1 << 20, int64_t(packed.size()) * limits::kMaxDeflateRatio));
  z_stream z{};
  // Negative window bits tell zlib to expect raw deflate data without a zlib header or checksum.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw TDicomDataError();
  std::vector<uint8_t> out = std::move(head);
  z.next_in = packed.data();
  z.avail_in = uInt(std::min<size_t>(packed.size(), UINT_MAX));
  int rc = Z_OK;
  while (rc == Z_OK) {
    const size_t used = out.size();
    if (int64_t(used) - at >= cap) break;
    // Each round adds room for at least 65536 bytes and then cuts off what inflate left unused, so
    // out.size() is always the true end of the data when the next round starts.
    out.resize(used + std::max<size_t>(packed.size() * 2, 1 << 16));
    z.next_out = out.data() + used;
    z.avail_out = uInt(out.size() - used);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
  }
  inflateEnd(&z);
  // A stream cut short keeps what it gave; one that gave nothing is damaged.
  if (rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) throw TDicomDataError();
  if (int64_t(out.size()) == at) throw TDicomDataError();
  // The new Stream reads from *Inflated, so Inflated must be set first and must live as long as
  // Stream does.
  Inflated = std::make_unique<TMemoryStream>(std::move(out));
  Stream = std::make_unique<TIEBufferedReadStream>(*Inflated, 65536, false);
  StreamSize = Stream->Size();
  Stream->SetPosition(at);
  // The inflated elements are parsed by this value in ReadTag, and the test for deflated data in
  // ReadTags no longer matches.
  TransferSyntax = kExplicitLE;
}

// Used for elements missing from the dictionary. It compares the next eight bytes with the pattern
// of a sequence start and otherwise settles for dvUN, also near the end of the stream. The
// position is put back because ReadTag goes on to read the VR code or length from the same place.
TIEDicomTagType TDicomReadContext::GuessVR() {
  const int64_t pos = Stream->Position();
  uint8_t b[8];
  TIEDicomTagType t = dvUN;
  if (Stream->Read(b, 8) == 8) {
    static const uint8_t kSeq[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0xE0};
    if (std::memcmp(b, kSeq, 8) == 0) t = dvSQ;
  }
  Stream->SetPosition(pos);
  return t;
}

// Reads one element in the order tag, VR, length, value and stores it in tags. bound is the end of
// the enclosing item or stream, and a longer value counts as damage. Sequences come back here
// through ReadSequence with depth raised by one, so the depth test limits the recursion. Returns
// true only for the main pixel data of the main tree.
bool TDicomReadContext::ReadTag(TIEDicomTags& tags, int64_t bound, bool mainTree, int depth) {
  if (depth > limits::kMaxDicomStreamDepth) throw TDicomDataError();
  LastTagPos = Stream->Position();
  uint16_t group = ReadWord(false), element = ReadWord(false);
  // Group 0002 is little-endian even in a big-endian file, so the group is read unswapped before
  // the order is decided. In big-endian data group 0028 first reads as 0x2800 and is swapped to
  // 0x0028.
  const bool swap = group != 0x0002 && !LittleEndian;
  if (swap) {
    group = Swap16(group);
    element = Swap16(element);
  }
  const bool shared = group == 0x5200 && element == 0x9229;
  // Clears the flag on every way out, including an exception. If it stayed set, elements of later,
  // unrelated sequences would reach UpdateState and overwrite the image's values.
  struct SharedScope {
    TDicomReadContext& c;
    bool on;
    ~SharedScope() {
      if (on) c.InsideSharedFunctional = false;
    }
  } scope{*this, shared};
  if (shared) InsideSharedFunctional = true;

  TIEDicomTagType type;
  if (const TIEDicomTagInfo* info = IEDicomGetTagInfo(group, element)) type = info->VType;
  else type = GuessVR();

  // The transfer syntax fixes implicit VR for everything after group 0002.
  const bool implicitSyntax = group != 0x0002 && TransferSyntax == "1.2.840.10008.1.2";
  // Implicit VR has a 32-bit length throughout; only the short explicit form below changes this.
  bool longLength = true;
  if (!implicitSyntax) {
    // Two bytes are read as a possible VR code. "US" is followed directly by a 16-bit length,
    // while "OW" has two reserved bytes and then a 32-bit length. When the bytes are no known code
    // they belong to an implicit 32-bit length, so the position goes back by two.
    char code[2];
    ReadExact(code, 2);
    const TIEDicomTagType vr = DicomStrToTag(std::string(code, 2));
    const bool newVR = IsLongNewVR(code);
    if (newVR) {
      type = NewVRType(code);
      Stream->Seek(2, TSeekOrigin::soCurrent);
    } else if (vr != dvUnknown || group == 0x0002) {
      // The file's own VR stands over the dictionary's.
      if (vr != dvUnknown) type = vr;
      // An unknown code gets here only in group 0002. Without the DICM magic it is taken as part
      // of an implicit length; with it, the element keeps its dictionary type and a 16-bit length
      // is read.
      if ((Implicit && vr == dvUnknown) || type == dvUnknown) {
        Stream->Seek(-2, TSeekOrigin::soCurrent);
      } else if (vr == dvOB || vr == dvOF || vr == dvOW || vr == dvSQ || vr == dvUN || vr == dvUR || vr == dvUT) {
        Stream->Seek(2, TSeekOrigin::soCurrent);
      } else {
        longLength = false;
      }
    } else {
      Stream->Seek(-2, TSeekOrigin::soCurrent);
    }
  }
  if (type == dvUnknown && !(group == 0xFFFE)) type = dvUN;
  const uint32_t length = longLength ? ReadDWord(swap) : ReadWord(swap);
  const int64_t valuePos = Stream->Position();

  // Float pixel data (element 0008) counts only in the main tree and only while no image position
  // is known. Pixel data inside a sequence is not the main image and is read below like other
  // elements.
  if (group == 0x7FE0 && (element == 0x0010 || (element == 0x0008 && mainTree && ImagePos < 0))) {
    // Only peeks at the first four bytes to tell a JFIF thumbnail from the image; the position
    // returns to the start of the value. A thumbnail has its place noted in ThumbPos and is then
    // stored as an ordinary element.
    uint16_t w[2] = {0, 0};
    if (valuePos + 4 <= StreamSize) {
      w[0] = ReadWord(swap);
      w[1] = ReadWord(swap);
      Stream->SetPosition(valuePos);
    }
    const bool jfif = (w[0] == 0xD8FF && w[1] == 0xE0FF) || (w[0] == 0xFFD8 && w[1] == 0xFFE0);
    if (jfif) {
      ThumbPos = valuePos;
    } else if (mainTree) {
      ImagePos = valuePos;
      FloatPixels = element == 0x0008;
      PixelWords = type == dvOW;
      // Both ways out leave the pixel value unread, so a large image is not copied into the tag
      // tree; ImagePos records where it starts.
      if (!IEDicomSettings().KeepMainImageTag) return true;
      // Kept: the value itself is not read.
      tags.AddTag(group, element, type, nullptr, 0);
      return true;
    }
  }
  // A stray end-of-sequence marker is consumed but not stored.
  if (group == 0xFFFE && element == 0xE0DD) return false;

  const int64_t left = bound - valuePos;
  auto tag = std::make_unique<TIEDicomTag>();
  tag->Group = group;
  tag->Element = element;
  tag->DataType = type;
  uint32_t number = 0;
  // An undefined length means items whatever the type is, so such an element is parsed as a
  // sequence even if its VR is not dvSQ. An empty element of known length gets neither data nor
  // children.
  if (length == kUndefined || (type == dvSQ && length > 0)) {
    if (length != kUndefined && int64_t(length) > left) throw TDicomDataError();
    ReadSequence(*tag, length, bound, swap, depth);
  } else if (length > 0) {
    // Tested before the resize, so a damaged length cannot ask for more memory than the bytes left
    // in the enclosing range.
    if (int64_t(length) > left) throw TDicomDataError();
    tag->Data.resize(length);
    ReadExact(tag->Data.data(), length);
    if (swap) DicomSwapValue(tag->Data, type);
  }
  // number is the first value only, and zero for other types or too little data. Two-byte values
  // are not sign-extended: a dvSS of -1 arrives as 65535 and UpdateState casts it back where the
  // sign matters.
  const std::string& d = tag->Data;
  if (d.size() >= 4 && (type == dvUL || type == dvSL)) std::memcpy(&number, d.data(), 4);
  else if (d.size() >= 2 && (type == dvUS || type == dvSS || type == dvUSorSS)) {
    uint16_t w;
    std::memcpy(&w, d.data(), 2);
    number = w;
  }
  // Nested items may repeat elements such as rows and columns for another image, so only the main
  // tree and the shared functional groups may change the state. This comes before SetTag, which
  // takes the tag over.
  if (mainTree || InsideSharedFunctional) UpdateState(*tag, number);
  tags.SetTag(std::move(tag), false);
  return false;
}

// Collects items until a delimiter, a tag that is no item, or the end. An undefined length may run
// up to the parent's bound. The 8 in the loop tests is the size of an item header, 4 bytes of tag
// and 4 of length.
void TDicomReadContext::ReadSequence(TIEDicomTag& tag, uint32_t length, int64_t bound, bool swap, int depth) {
  const int64_t start = Stream->Position();
  const int64_t end = length == kUndefined ? bound : start + length;
  TIEDicomTags::Items items;
  while (Stream->Position() + 8 <= end) {
    uint16_t g = ReadWord(swap), e = ReadWord(swap);
    if (g == 0xFFFE && e == 0xE0DD) {
      ReadDWord(swap);
      break;
    }
    if (g != 0xFFFE || e != 0xE000) {
      Stream->Seek(-4, TSeekOrigin::soCurrent);
      break;
    }
    const uint32_t itemLength = ReadDWord(swap);
    // An empty item is skipped and leaves no entry in Children.
    if (itemLength == 0) continue;
    auto item = std::make_unique<TIEDicomTags>();
    item->SetSorted(false);
    if (itemLength == kUndefined) {
      while (Stream->Position() + 8 <= end) {
        // Each round peeks at the next tag: the item's end marker is consumed with its length, and
        // for anything else the position goes back so that ReadTag sees the whole element.
        const int64_t at = Stream->Position();
        const uint16_t ig = ReadWord(swap), ie = ReadWord(swap);
        if (ig == 0xFFFE && ie == 0xE00D) {
          ReadDWord(swap);
          break;
        }
        Stream->SetPosition(at);
        ReadTag(*item, end, false, depth + 1);
      }
    } else {
      // A known length makes recovery possible: after damage, reading goes on at itemEnd with the
      // next item. An item of undefined length has no such point, so its error passes up to the
      // nearest enclosing item of known length, or ends the data set in ReadTags.
      const int64_t itemEnd = Stream->Position() + itemLength;
      if (itemEnd > end) throw TDicomDataError();
      try {
        while (Stream->Position() + 8 <= itemEnd) ReadTag(*item, itemEnd, false, depth + 1);
      } catch (const TDicomDataError&) {
        item.reset();  // the damaged item only is dropped
      }
      Stream->SetPosition(itemEnd);
    }
    if (item) items.push_back(std::move(item));
  }
  // Moves to the declared end even if the items stopped short of it, so the next element is read
  // from the right place.
  if (length != kUndefined) Stream->SetPosition(start + length);
  // A value of known length that yields no items is kept as raw bytes in Data instead of being
  // lost.
  if (items.empty() && length != kUndefined) {
    Stream->SetPosition(start);
    tag.Data.resize(length);
    ReadExact(tag.Data.data(), length);
    return;
  }
  tag.Children = std::move(items);
}

// Copies the values that image decoding needs out of the tags as they are read, so a later element
// can rely on an earlier one, as the palette tables do on their descriptors. has keeps an empty
// element from replacing a number with zero.
void TDicomReadContext::UpdateState(const TIEDicomTag& tag, uint32_t number) {
  const std::string text = DicomTrim(tag.Data);
  const bool has = !tag.Data.empty();
  switch (uint32_t(tag.Group) << 16 | tag.Element) {
    case 0x00020010:
      // Takes effect from the next element on, when ReadTag looks at TransferSyntax and
      // LittleEndian again. Trimming matters because the padding of the value would make the
      // comparisons fail.
      TransferSyntax = text;
      if (text == "1.2.840.10008.1.2.2") LittleEndian = false;
      break;
    case 0x00280002: if (has) SamplesPerPixel = int32_t(number); break;
    case 0x00280004: {
      std::string up = text;
      for (char& c : up) c = char(std::toupper(uint8_t(c)));
      PhotometricInterpretation = up;
      break;
    }
    case 0x00280006: if (has) PlanarConfiguration = int32_t(number); break;
    case 0x00280008: {
      // Anything but a whole number from 1 up counts as one frame: "10" gives 10, while "0", "10a"
      // and an empty text give 1.
      char* end = nullptr;
      const long v = std::strtol(text.c_str(), &end, 10);
      FrameCount = (end == text.c_str() || *end != '\0' || v < 1 || v > 0x7FFFFFFF) ? 1 : int32_t(v);
      break;
    }
    case 0x00280010: if (has) Height = int32_t(number); break;
    case 0x00280011: if (has) Width = int32_t(number); break;
    case 0x00280100:
      if (!has) break;
      BitsAllocated = int32_t(number);
      // Allocated and stored bits may come in either order. The larger byte count wins, and each
      // fills in for the other while that is still zero: 16 allocated and 12 stored give 2 bytes.
      BytesPerChannel = std::max(BytesPerChannel, BytesFor(BitsAllocated));
      if (BitsStored == 0) BitsStored = BitsAllocated;
      break;
    case 0x00280101:
      if (!has) break;
      BitsStored = int32_t(number);
      BytesPerChannel = std::max(BytesPerChannel, BytesFor(BitsStored));
      if (BitsAllocated == 0) BitsAllocated = BitsStored;
      break;
    case 0x00280103: if (has) PixelRepresentation = int32_t(number); break;
    case 0x00280106:
      // For dvSS the cast restores the sign, so 65535 becomes -1.
      if (has) SmallestImagePixelValue = tag.DataType == dvSS ? int16_t(number) : int32_t(number);
      break;
    case 0x00280107:
      if (has) LargestImagePixelValue = tag.DataType == dvSS ? int16_t(number) : int32_t(number);
      break;
    case 0x00281050: WindowCenter = DicomFirstNumber(tag.Data, kDicomNoWindow); break;
    case 0x00281051: WindowWidth = DicomFirstNumber(tag.Data, kDicomNoWindow); break;
    case 0x00281052: RescaleIntercept = DicomFirstNumber(tag.Data, 0); break;
    case 0x00281053: RescaleSlope = DicomFirstNumber(tag.Data, 1); break;
    case 0x00281101: case 0x00281102: case 0x00281103: {
      // The descriptor holds three words: entry count, first mapped value and bits per entry. A
      // count of 65536 does not fit in 16 bits and is written as 0. Count and depth are shared by
      // the three colours, so the last descriptor read decides them; the first mapped value is
      // kept for each colour.
      if (tag.Data.size() < 6) break;
      uint16_t w[3];
      std::memcpy(w, tag.Data.data(), 6);
      PaletteEntriesCount = w[0] == 0 ? 65536 : w[0];
      PaletteFirstMapped[tag.Element - 0x1101] = w[1];
      PaletteDepth = w[2] == 8 ? 8 : 16;
      break;
    }
    case 0x00281201: case 0x00281202: case 0x00281203: {
      if (!has) break;
      std::vector<uint16_t>& map = tag.Element == 0x1201 ? RMap : tag.Element == 0x1202 ? GMap : BMap;
      // Without a descriptor the largest size is assumed. Entries that the data does not reach
      // stay 0, and surplus data is ignored.
      const size_t entries = PaletteEntriesCount > 0 ? size_t(PaletteEntriesCount) : 65536;
      map.assign(entries, 0);
      if (PaletteDepth == 8 && tag.Data.size() == entries) {
        // Eight-bit entries packed one per byte.
        for (size_t i = 0; i < entries; ++i) map[i] = uint16_t(uint8_t(tag.Data[i]) * 257);
      } else {
        // Here each entry takes a 16-bit word, and at depth 8 only its low byte counts.
        // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 128
        // becomes 32896.
        const size_t n = std::min(entries, tag.Data.size() / 2);
        for (size_t i = 0; i < n; ++i) {
          uint16_t v;
          std::memcpy(&v, tag.Data.data() + 2 * i, 2);
          map[i] = PaletteDepth == 8 ? uint16_t((v & 0xFF) * 257) : v;
        }
      }
      break;
    }
    case 0x00281221: case 0x00281222: case 0x00281223:
      if (has) decodeSegmentedPalette(tag.Data, tag.Element - 0x1221, PaletteFirstMapped[tag.Element - 0x1221], 0);
      break;
    default: break;
  }
}

namespace {

// Reads the words of a segmented table and expands it.
struct SegmentedPalette {
  // Both data and table are references, so they must outlive this object.
  const std::string& data;
  int depth;  // bits per word
  size_t words;
  std::vector<uint16_t>& table;
  int index = 0;
  int produced = 0;

  // Does no range check; callers keep i below words. The copy avoids an unaligned 16-bit read.
  uint16_t Word(size_t i) const {
    if (depth == 8) return uint8_t(data[i]);
    uint16_t v;
    std::memcpy(&v, data.data() + 2 * i, 2);
    return v;
  }
  void Put(uint16_t v) {
    // Entries past the end of the table are dropped but still counted, so produced can exceed the
    // table's size.
    if (index >= 0 && size_t(index) < table.size()) table[size_t(index)] = v;
    ++index;
    ++produced;
  }
  uint16_t Previous() const {
    return index > 0 && size_t(index - 1) < table.size() ? table[size_t(index - 1)] : 0;
  }

  // Decodes segments from word pos; at most limit segments (0: all).
  // Returns false on damaged data.
  bool Run(size_t pos, size_t end, int limit, int depthLeft) {
    int segments = 0;
    while (pos < end && (limit == 0 || segments < limit)) {
      // A full table ends the work successfully, even if segments are left over.
      if (size_t(index) >= table.size()) return true;
      const uint16_t op = Word(pos);
      if (pos + 1 >= end) return false;
      const uint16_t n = Word(pos + 1);
      pos += 2;
      // Discrete segment: n values follow and are copied as they are, so the words 0, 3, 10, 20,
      // 30 add 10, 20 and 30.
      if (op == 0) {
        if (n == 0 || pos + n > end) return false;
        for (uint16_t k = 0; k < n; ++k) Put(Word(pos + k));
        pos += n;
      } else if (op == 1) {
        if (n == 0 || pos >= end) return false;
        // Linear segment: n entries run from the previous entry, which is not repeated, to the
        // given end value, which is included. From 0 to 100 with n = 4 it adds 25, 50, 75 and 100.
        const double y0 = Previous(), y1 = Word(pos);
        ++pos;
        for (uint32_t k = 1; k <= n; ++k) Put(uint16_t(std::trunc(y0 + (y1 - y0) * k / n)));
      } else if (op == 2) {
        // Indirect segment: runs n segments again from an earlier or later place in the data. n =
        // 0 must be refused because Run takes a limit of 0 as no limit, and depthLeft stops a
        // segment that leads back to itself.
        if (n == 0 || pos + 2 > end || depthLeft <= 0) return false;
        const uint32_t offset = uint32_t(Word(pos)) | uint32_t(Word(pos + 1)) << 16;
        pos += 2;
        // The offset counts bytes, while Run counts words: at 16 bits, offset 24 is word 12.
        const size_t at = offset / size_t(depth / 8);
        if (at >= words || !Run(at, words, n, depthLeft - 1)) return false;
      } else {
        return false;
      }
      ++segments;
    }
    return true;
  }
};

}  // namespace

// Expands into a local table and moves it into the colour's map only on success, so damaged data
// leaves the map as it was and returns 0. Otherwise it returns the number of entries produced;
// table entries beyond those stay 0.
int TDicomReadContext::decodeSegmentedPalette(const std::string& data, int colour, int firstIndex,
                                              int segmentLimit) {
  std::vector<uint16_t>& map = colour == 0 ? RMap : colour == 1 ? GMap : BMap;
  const size_t entries = PaletteEntriesCount > 0 ? size_t(PaletteEntriesCount) : 65536;
  std::vector<uint16_t> table(entries, 0);
  SegmentedPalette p{data, PaletteDepth, data.size() / size_t(PaletteDepth / 8), table};
  // The table is indexed from the first mapped value on, as its descriptor
  // places it.
  p.index = 0;
  (void)firstIndex;
  if (!p.Run(0, p.words, segmentLimit, 8)) return 0;
  map = std::move(table);
  return p.produced;
}

// The order is fixed: ReadHeader finds the first element, ReadTags fills params and the context's
// state, and GetImage works from that state.
void IEDicomRead(TStream& stream, TIOParams& params, TIEBitmap* bitmap, TProgressRec& progress, bool preview) {
  TDicomReadContext context(stream, progress);
  context.ReadHeader();
  context.ReadTags(params);
  context.GetImage(bitmap, params, preview, nullptr);
}

// Does a preview read without a bitmap and takes the count from the parameters. The caller's
// stream position is put back, also after a std::exception, which makes the count 0.
int IEDicomImageCount(TStream& stream) {
  const int64_t pos = stream.Position();
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  try {
    IEDicomRead(stream, params, nullptr, progress, true);
  } catch (const std::exception&) {
    aborting = true;
  }
  stream.SetPosition(pos);
  return aborting ? 0 : params.ImageCount();
}

// A file that cannot be opened counts as having no images instead of raising an error.
int IEDicomImageCount(const std::string& fileName) {
  try {
    TFileStream file(fileName, TFileStream::Mode::Read);
    return IEDicomImageCount(file);
  } catch (const std::exception&) {
    return 0;
  }
}
