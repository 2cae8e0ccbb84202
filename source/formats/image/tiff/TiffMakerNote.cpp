// The maker-note tag list of formats/image/metadata/TagsHandler.h: the
// makers' signatures, a block decoded into a self-contained directory and
// written back in its maker's layout, the typed reads, the relocator, and
// the maker-note step of the TIFF writers.
#include "formats/image/tiff/TiffMakerNote.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/image/tiff/TiffDirectory.h"

namespace {

// A block of more entries than this is not a maker directory.
constexpr uint16_t kMaxMakerEntries = 256;
// The largest block written back (it must fit an EXIF segment).
constexpr int64_t kMaxMakerBlock = 65000;

// Turns a maker's block into data_, a private directory whose offsets count from its own start,
// and back again. Reading matches the signature to a row, which settles where offsets count from
// and which byte order holds; the typed getters then parse data_ anew on each call, and
// WriteToStream lays it out for a new position. The raw bytes and the place they came from are
// kept beside it, so IEWriteMakerNote can either re-encode the note or copy the raw block and have
// Relocate shift its offsets. Decoding sets data_ and littleEndian_ together, and only on success.
struct MakerRow {
  const char* signature;
  // Given explicitly because the signatures contain zero bytes, at which a C string length would
  // stop. The padding zeros count too, since the directory or header is looked for right after
  // this many bytes.
  size_t length;
  // Decides what is subtracted from or added to a stored offset to find a value inside the block.
  TIEEXIFMakerNoteBase base;
  TIEEXIFMakerNoteHeader header;
  // ieboFromTIFFHeader can be resolved only after the block's own header has been copied into the
  // info; the other orders need no bytes from the block.
  TIEEXIFMakerNoteByteOrder order;
};

// Compared in this order; a block matching none is a bare directory with
// absolute offsets in the file's byte order.
constexpr MakerRow kMakers[] = {
    {"SONY CAM \0\0\0", 12, iemnAbsolute, iemnNONE, ieboFromEXIF},
    {"SONY DSC \0\0\0", 12, iemnAbsolute, iemnNONE, ieboFromEXIF},
    {"Nikon\0\x02\x10\0\0", 10, iemnTIFFHeader, iemnTIFF, ieboFromTIFFHeader},
    {"QVC\0\0\0", 6, iemnAbsolute, iemnNONE, ieboBigEndian},
    {"EPSON\0\x01\0", 8, iemnAbsolute, iemnNONE, ieboFromEXIF},
    {"Nikon\0\x01\0", 8, iemnAbsolute, iemnNONE, ieboFromEXIF},
    {"Panasonic\0\0\0", 12, iemnAbsolute, iemnNONE, ieboFromEXIF},
    {"FUJIFILM", 8, iemnTIFFHeader, iemnIFDOFFSET, ieboLittleEndian},
    {"LEICA\0\0\0", 8, iemnTIFFHeader, iemnNONE, ieboFromEXIF},
    {"OLYMP\0\x02\0", 8, iemnEXIFSegment, iemnNONE, ieboFromEXIF},
    {"Nikon\0\x02\x11\0\0", 10, iemnTIFFHeader, iemnTIFF, ieboFromTIFFHeader},
    {"Nikon\0\x02\0\0\0", 10, iemnTIFFHeader, iemnTIFF, ieboFromTIFFHeader},
};

// Where the offsets of a block with a header of its own count from, within
// the block: the header after the signature, or the block's start.
int64_t HeaderOrigin(const TIEEXIFMakerNoteDeviceInfo& info) {
  // With a 10-byte signature and no bypass, a block with its own TIFF header has origin 10, so a
  // stored offset of 200 means byte 210 of the block. The directory-offset layout counts from the
  // block's start instead, moved only by the bypass.
  const int64_t afterSignature = int64_t(info.signature.size()) + info.sigbypass;
  return info.headerType == iemnTIFF ? afterSignature : info.headerType == iemnIFDOFFSET ? info.sigbypass : 0;
}

// Precondition: for ieboFromTIFFHeader, TIFFHeader must already be filled. Anything but "II" there
// counts as big-endian.
bool OrderOf(const TIEEXIFMakerNoteDeviceInfo& info, bool fileLittleEndian) {
  switch (info.byteOrder) {
    case ieboFromTIFFHeader: return info.TIFFHeader[0] == 'I' && info.TIFFHeader[1] == 'I';
    case ieboLittleEndian: return true;
    case ieboBigEndian: return false;
    default: return fileLittleEndian;
  }
}

}  // namespace

// Fills in the row's layout for the first match and otherwise returns the default-constructed
// info. sigbypass is not touched here.
TIEEXIFMakerNoteDeviceInfo TIETagsHandler::CheckHeader(const uint8_t* block, size_t length) {
  TIEEXIFMakerNoteDeviceInfo info;
  for (const MakerRow& row : kMakers) {
    // A block shorter than a signature is compared over its own bytes only, yet gets the full
    // signature. The length checks in ReadFromBuffer then turn it down: six bytes "Nikon\0" match
    // a 10-byte row, and 10 + 8 is past the end.
    const size_t n = std::min(length, row.length);
    if (block && std::memcmp(block, row.signature, n) == 0) {
      info.signature.assign(row.signature, row.length);
      info.base = row.base;
      info.headerType = row.header;
      info.byteOrder = row.order;
      break;
    }
  }
  return info;
}

// Takes the position before reading, as absolute offsets are measured against it. A negative size
// counts as zero, and a short read shrinks the block to the bytes that arrived.
bool TIETagsHandler::ReadFromStream(TStream& stream, int64_t size, bool defaultLittleEndian, int64_t exifSegmentPos,
                                    bool clearOnFail, const TAddTagFunc& addTag) {
  const int64_t position = stream.Position();
  std::vector<uint8_t> block(size_t(std::max<int64_t>(0, size)));
  block.resize(size_t(std::max<int64_t>(0, stream.Read(block.data(), int64_t(block.size())))));
  return ReadFromBuffer(block.data(), block.size(), position, defaultLittleEndian, exifSegmentPos, clearOnFail,
                        addTag);
}

bool TIETagsHandler::ReadFromBuffer(const uint8_t* block, size_t size, int64_t position, bool defaultLittleEndian,
                                    int64_t exifSegmentPos, bool clearOnFail, const TAddTagFunc& addTag) {
  Clear();
  if (!block || size < 2) return false;
  // The raw copy is stored before any parsing, so a block that fails to decode is still there to
  // be written raw unless clearOnFail is set.
  unparsed_.assign(reinterpret_cast<const char*>(block), size);
  unparsedPosition_ = position;
  unparsedLittleEndian_ = defaultLittleEndian;
  info_ = CheckHeader(block, size);
  const auto fail = [&] {
    if (clearOnFail) Clear();
    return false;
  };
  const int64_t total = int64_t(size);
  int64_t e = int64_t(info_.signature.size()) + info_.sigbypass;
  const int64_t origin = HeaderOrigin(info_);
  if (info_.headerType == iemnTIFF) {
    if (e + 8 > total) return fail();
    std::memcpy(info_.TIFFHeader, block + e, 8);
    e += 8;  // the directory follows the header
  } else if (info_.headerType == iemnIFDOFFSET) {
    if (e + 4 > total) return fail();
    // The stored offset counts from the block's start, but e already includes the signature, so
    // that length is taken off again. For an 8-byte signature and a stored 12, e becomes 8 + 12 -
    // 8 = 12. The field is little-endian whatever the directory's order.
    e += int64_t(TiffU32({block, size}, size_t(e), true)) - int64_t(info_.signature.size());
  }
  if (e < 0 || e + 2 > total) return fail();
  // Must come after the header copy above, because the order may be read from TIFFHeader.
  const bool little = OrderOf(info_, defaultLittleEndian);
  const uint16_t declared = TiffU16({block, size}, size_t(e), little);
  e += 2;
  if (declared > kMaxMakerEntries || int64_t(declared) * 12 > total) return fail();
  // A directory cut off at the end keeps its complete entries. With 126 bytes, a 12-byte signature
  // and 10 declared entries, e is 14 and (126 - 14) / 12 leaves 9.
  const size_t count = size_t(std::min<int64_t>(declared, (total - e) / 12));

  // The copy: count, entries, then each out-of-line value, all in the
  // block's byte order, offsets from the copy's start. Values may share
  // bytes in the block; what they take here is bounded all the same.
  std::string data(2 + 12 * count, '\0');
  TiffPut16(reinterpret_cast<uint8_t*>(data.data()), uint16_t(count), little);
  // Without a limit, up to 256 entries could each claim the whole block. For 60000 bytes the
  // budget is 185536, which holds three such values but not a fourth.
  const size_t budget = 2 * size + 65536;
  for (size_t k = 0; k < count; ++k, e += 12) {
    const std::span<const uint8_t> entry(block + e, 12);
    // The callback gets the entry's place in the stream and its untouched bytes, before the value
    // is looked up, so it also sees entries whose value turns out to be lost.
    if (addTag) addTag(position + e, little, entry.data());
    uint8_t out[12];
    std::memcpy(out, entry.data(), 12);
    const uint64_t length = uint64_t(TiffTypeSize(TiffU16(entry, 2, little))) * TiffU32(entry, 4, little);
    if (length > 4) {
      const int64_t value = TiffU32(entry, 8, little);
      // Converts the stored offset to an index into the block. An absolute 1100 in a block read at
      // 1000 gives 100. For segment-based offsets, exifSegmentPos must be the number that leaves a
      // block index once subtracted.
      const int64_t d = info_.base == iemnAbsolute     ? value - position
                        : info_.base == iemnTIFFHeader ? value + origin
                                                       : value - exifSegmentPos;
      if (d < 0 || uint64_t(d) + length > size || data.size() + length > budget) {
        TiffPut32(out + 4, 0, little);  // the value is lost, the entry kept
        TiffPut32(out + 8, 0, little);
      } else {
        // The offset is taken before the append, so it points at the value's first byte. With
        // three entries the first value lands at 2 + 36 = 38.
        TiffPut32(out + 8, uint32_t(data.size()), little);
        data.append(reinterpret_cast<const char*>(block + d), size_t(length));
      }
    }
    // Addressed through data.data() afresh for each entry, since the append may have moved the
    // buffer.
    std::memcpy(data.data() + 2 + 12 * k, out, 12);
  }
  data_ = std::move(data);
  littleEndian_ = little;
  return true;
}

// Keeps the bytes without decoding them, so the typed reads find nothing. The block is recorded as
// little-endian.
void TIETagsHandler::ReadFromStreamUnparse(TStream& stream, int64_t size) {
  Clear();
  const int64_t position = stream.Position();
  std::string block(size_t(std::max<int64_t>(0, size)), '\0');
  block.resize(size_t(std::max<int64_t>(0, stream.Read(block.data(), int64_t(block.size())))));
  SetUnparsedData(std::move(block), position, true);
}

void TIETagsHandler::SetUnparsedData(std::string block, int64_t position, bool littleEndian) {
  unparsed_ = std::move(block);
  // A position of -1 means the origin is unknown; IEWriteMakerNote then copies the block without
  // shifting offsets.
  unparsedPosition_ = unparsed_.empty() ? -1 : position;
  unparsedLittleEndian_ = littleEndian;
}

// Builds the whole block in memory and writes it in one go, so a refusal for size or offset range
// leaves the stream untouched. Returns the byte count, or 0.
int32_t TIETagsHandler::WriteToStream(TStream& stream, int64_t exifSegmentPos, bool littleEndian) const {
  const auto* data = reinterpret_cast<const uint8_t*>(data_.data());
  if (data_.size() < 2) return 0;
  const int64_t start = stream.Position();
  std::vector<uint8_t> b(info_.signature.begin(), info_.signature.end());
  b.resize(b.size() + size_t(std::max(0, info_.sigbypass)), 0);
  // Blocks without a header of their own take the order their row reads
  // them in, so that they read back the same.
  bool out = OrderOf(info_, littleEndian);
  if (info_.headerType == iemnTIFF) {
    out = info_.TIFFHeader[0] == 'I' && info_.TIFFHeader[1] == 'I';
    b.insert(b.end(), info_.TIFFHeader, info_.TIFFHeader + 4);
    b.resize(b.size() + 4);
    // The directory is written straight after the 8-byte header, where ReadFromBuffer expects it.
    // When offsets count from that header its directory offset is therefore 8; otherwise the value
    // read is kept.
    TiffPut32(&b[b.size() - 4], info_.base == iemnTIFFHeader ? 8 : TiffU32(info_.TIFFHeader, 4, out), out);
  } else if (info_.headerType == iemnIFDOFFSET) {
    b.resize(b.size() + 4);
    // Points just past this 4-byte field: an 8-byte signature gives 12.
    TiffPut32(&b[b.size() - 4], uint32_t(info_.signature.size() + 4), true);
  }
  const int64_t origin = HeaderOrigin(info_);
  const std::span<const uint8_t> bytes(data, data_.size());
  const size_t count = std::min<size_t>(TiffU16(bytes, 0, littleEndian_), (data_.size() - 2) / 12);
  b.resize(b.size() + 2);
  TiffPut16(&b[b.size() - 2], uint16_t(count), out);
  const size_t entries = b.size();
  // The four extra zero bytes are the next-directory offset, ending the chain. Out-of-line values
  // start after them.
  b.resize(entries + 12 * count + 4, 0);
  for (size_t k = 0; k < count; ++k) {
    const std::span<const uint8_t> entry = bytes.subspan(2 + 12 * k, 12);
    const uint16_t tag = TiffU16(entry, 0, littleEndian_), type = TiffU16(entry, 2, littleEndian_);
    const uint32_t n = TiffU32(entry, 4, littleEndian_);
    const uint64_t length = uint64_t(TiffTypeSize(type)) * n;
    uint8_t field[4];
    std::memcpy(field, entry.data() + 8, 4);
    if (length > 4) {
      const int64_t at = int64_t(b.size());
      // Reverses the mapping used when reading, for the new place. A value at byte 40 of a block
      // written at 5000 gets 5040 if absolute; at byte 150 with origin 10 it gets 140 if counted
      // from the header.
      const int64_t value = info_.base == iemnAbsolute     ? start + at
                            : info_.base == iemnTIFFHeader ? at - origin
                                                           : exifSegmentPos + start + at;
      if (value < 0 || value > int64_t(UINT32_MAX) || at + int64_t(length) > kMaxMakerBlock) return 0;
      const uint64_t from = TiffU32(entry, 8, littleEndian_);
      if (from + length <= data_.size()) {
        b.insert(b.end(), data + from, data + from + length);
        // Swapped by element type, since only whole elements change order; the bytes of a text
        // must stay as they are.
        if (out != littleEndian_) TiffSwapElements({b.data() + at, size_t(length)}, type);
      } else {
        // The entry keeps its count, so zeros of the full length stand in for a value that data_
        // does not hold.
        b.resize(b.size() + size_t(length), 0);
      }
      // Keeps the next value at an even distance from the block's start.
      if (b.size() & 1) b.push_back(0);
      TiffPut32(field, uint32_t(value), out);
    } else if (out != littleEndian_) {
      TiffSwapElements({field, size_t(length)}, type);
    }
    // Taken only now because appending the value may have moved the buffer.
    uint8_t* e = &b[entries + 12 * k];
    TiffPut16(e, tag, out);
    TiffPut16(e + 2, type, out);
    TiffPut32(e + 4, n, out);
    std::memcpy(e + 8, field, 4);
  }
  if (int64_t(b.size()) > kMaxMakerBlock) return 0;
  if (stream.Write(b.data(), int64_t(b.size())) != int64_t(b.size())) {
    // Going back to the start lets the caller try another form at the same place.
    stream.SetPosition(start);
    return 0;
  }
  return int32_t(b.size());
}

namespace {

// The copy has no TIFF header to name its byte order, so the order is set before the directory at
// offset 0 is parsed. An empty copy gives false, which the getters turn into their default.
bool LoadReader(const std::string& data, bool little, TIETIFFIFDReader& r) {
  r.Attach(TTiffBytes{reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0});
  r.LittleEndian = little;
  return !data.empty() && r.ReadSingleIFD(0);
}

}  // namespace

bool TIETagsHandler::TagExists(uint16_t tag) const {
  TIETIFFIFDReader r;
  return LoadReader(data_, littleEndian_, r) && r.Has(tag);
}

// Length in bytes, not elements, capped at INT32_MAX; 0 when the tag is absent.
int32_t TIETagsHandler::TagLength(uint16_t tag) const {
  TIETIFFIFDReader r;
  if (!LoadReader(data_, littleEndian_, r) || !r.Has(tag)) return 0;
  return int32_t(std::min<uint64_t>(r.GetDataLengthInBytes(r.FindTAG(tag)), INT32_MAX));
}

uint16_t TIETagsHandler::GetDataType(uint16_t tag) const {
  TIETIFFIFDReader r;
  return LoadReader(data_, littleEndian_, r) ? r.GetDataType(r.FindTAG(tag)) : 0;
}

// The value is narrowed to 32 bits. A negative item gives 0 and never reaches the unsigned index.
int32_t TIETagsHandler::GetIntegerIndexed(uint16_t tag, int32_t item) const {
  TIETIFFIFDReader r;
  return LoadReader(data_, littleEndian_, r) && item >= 0 ? int32_t(r.ReadInteger(tag, 0, uint64_t(item))) : 0;
}

double TIETagsHandler::GetRationalIndexed(uint16_t tag, int32_t item, double def) const {
  TIETIFFIFDReader r;
  return LoadReader(data_, littleEndian_, r) && item >= 0 ? r.ReadRational(tag, uint64_t(item), def) : def;
}

std::vector<uint64_t> TIETagsHandler::GetIntegerArray(uint16_t tag) const {
  TIETIFFIFDReader r;
  return LoadReader(data_, littleEndian_, r) ? r.ReadArrayIntegers(tag) : std::vector<uint64_t>{};
}

std::vector<uint8_t> TIETagsHandler::GetRawData(uint16_t tag) const {
  TIETIFFIFDReader r;
  return LoadReader(data_, littleEndian_, r) ? r.ReadRawData(tag) : std::vector<uint8_t>{};
}

std::string TIETagsHandler::GetString(uint16_t tag) const {
  TIETIFFIFDReader r;
  return LoadReader(data_, littleEndian_, r) ? r.ReadString(tag, false) : std::string();
}

// Expects the block to be in the stream at position_ already and adds offset_ to its out-of-line
// offsets in place. A negative size_ means up to the stream's end. The stream position is
// restored.
bool TIETagsHandlerRelocator::Relocate() {
  const int64_t keep = stream_.Position();
  const int64_t size = size_ >= 0 ? std::min(size_, stream_.Size() - position_) : stream_.Size() - position_;
  if (position_ < 0 || size < 2) return false;
  std::vector<uint8_t> block(static_cast<size_t>(size));
  stream_.SetPosition(position_);
  block.resize(size_t(std::max<int64_t>(0, stream_.Read(block.data(), size))));
  struct Shifted {
    int64_t at;
    uint8_t entry[12];
  };
  // Changes are collected first and written later, because whether they apply depends on the
  // decode succeeding and on the base it finds.
  std::vector<Shifted> shifted;
  const auto shift = [&](int64_t at, bool little, const uint8_t* raw) {
    const std::span<const uint8_t> entry(raw, 12);
    const uint64_t length = uint64_t(TiffTypeSize(TiffU16(entry, 2, little))) * TiffU32(entry, 4, little);
    if (length <= 4) return;
    Shifted s{at, {}};
    std::memcpy(s.entry, raw, 12);
    // A block moved from 1000 to 1500 has an offset_ of 500, so a stored 1100 becomes 1600.
    TiffPut32(s.entry + 8, uint32_t(int64_t(TiffU32(entry, 8, little)) + offset_), little);
    shifted.push_back(s);
  };
  const bool ok = tagsHandler_.ReadFromBuffer(block.data(), block.size(), position_, littleEndian_, 0, true, shift);
  // Offsets counted from the block's own header move with it.
  if (ok && tagsHandler_.EXIFMakerInfo().base != iemnTIFFHeader)
    for (const Shifted& s : shifted) {
      stream_.SetPosition(s.at);
      stream_.Write(s.entry, 12);
    }
  stream_.SetPosition(keep);
  return ok;
}

uint32_t IEWriteMakerNote(TStream& stream, const TIETagsHandler& note, bool preferRaw, bool littleEndian) {
  // One entry makes the decoded data at least 2 + 12 = 14 bytes, so more than 12 means it is not
  // an empty directory.
  const bool decoded = note.Data().size() > 12, raw = note.UnparsedDataLength() > 0;
  const auto writeRaw = [&]() -> uint32_t {
    const int64_t at = stream.Position();
    const std::string& block = note.UnparsedData();
    if (stream.Write(block.data(), int64_t(block.size())) != int64_t(block.size())) return 0;
    const int64_t from = note.UnparsedDataPosition();
    if (from >= 0 && from != at)
      TIETagsHandlerRelocator(stream, at, at - from, note.UnparsedDataLittleEndian(), int64_t(block.size()))
          .Relocate();
    return uint32_t(block.size());
  };
  if (preferRaw && raw) {
    // A block in the file's byte order keeps its bytes only in a file of
    // that order.
    const bool followsFile = note.EXIFMakerInfo().byteOrder == ieboFromEXIF;
    // A note read from a little-endian file and going into a big-endian one is re-encoded here. If
    // that is refused, the raw bytes are written after all.
    if (decoded && followsFile && note.UnparsedDataLittleEndian() != littleEndian)
      if (const int32_t n = note.WriteToStream(stream, 0, littleEndian)) return uint32_t(n);
    return writeRaw();
  }
  if (decoded)
    if (const int32_t n = note.WriteToStream(stream, 0, littleEndian)) return uint32_t(n);
  // Raw bytes serve only as a fallback for a refused decoded form. A note that holds nothing but
  // raw bytes is not written unless preferRaw is set.
  return raw && decoded ? writeRaw() : 0;
}
