// The maker-note tag list of the EXIF group. A camera maker's private block
// (EXIF tag 37500) is kept as read (the raw block) and, when it is a TIFF
// directory behind one of the known signatures, also taken apart into a
// self-contained copy: the directory with its values, every offset counted
// from the copy's start, the values in the block's byte order. The copy can
// be read tag by tag and written back at any position in the maker's layout.
//
// The parameter block only creates, clears and copies it. Decoding, the
// typed reads, writing and the relocator work through the TIFF directory
// code and are built with it (formats/image/tiff/TiffMakerNote.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TStream;

// Origin of a maker directory's value offsets.
enum TIEEXIFMakerNoteBase : uint8_t { iemnAbsolute, iemnTIFFHeader, iemnEXIFSegment };
// What follows the signature: nothing, an 8-byte TIFF header, or the 32-bit
// offset of the directory.
enum TIEEXIFMakerNoteHeader : uint8_t { iemnNONE, iemnTIFF, iemnIFDOFFSET };
enum TIEEXIFMakerNoteByteOrder : uint8_t { ieboFromEXIF, ieboFromTIFFHeader, ieboLittleEndian, ieboBigEndian };

struct TIEEXIFMakerNoteDeviceInfo {
  std::string signature;
  int32_t sigbypass = 0;
  TIEEXIFMakerNoteBase base = iemnAbsolute;
  TIEEXIFMakerNoteHeader headerType = iemnNONE;
  uint8_t TIFFHeader[8] = {};  // the block's own header, as stored
  TIEEXIFMakerNoteByteOrder byteOrder = ieboFromEXIF;
};

class TIETagsHandler {
 public:
  // Called for every directory entry before it is decoded: the entry's
  // position in the stream, the block's byte order, the 12 bytes as stored.
  using TAddTagFunc = std::function<void(int64_t position, bool littleEndian, const uint8_t* entry)>;

  void Clear() { *this = TIETagsHandler(); }
  void Assign(const TIETagsHandler& other) { *this = other; }
  bool IsEmpty() const { return unparsed_.empty() && data_.empty(); }

  // Reads size bytes at the stream's position as the raw block and decodes
  // it; false when the block is no directory (then cleared when clearOnFail,
  // else kept raw only).
  bool ReadFromStream(TStream& stream, int64_t size, bool defaultLittleEndian, int64_t exifSegmentPos,
                      bool clearOnFail, const TAddTagFunc& addTag = nullptr);
  // The same for a block held in memory that lies at position.
  bool ReadFromBuffer(const uint8_t* block, size_t size, int64_t position, bool defaultLittleEndian,
                      int64_t exifSegmentPos, bool clearOnFail, const TAddTagFunc& addTag = nullptr);
  // Keeps size bytes at the stream's position as the raw block only.
  void ReadFromStreamUnparse(TStream& stream, int64_t size);
  // Writes the decoded directory in the maker's layout at the stream's
  // position; the bytes written, or 0 (nothing written) when there is no
  // directory or the block would exceed 65000 bytes. littleEndian is the
  // order of the file written, taken by blocks that follow the file's.
  int32_t WriteToStream(TStream& stream, int64_t exifSegmentPos, bool littleEndian = true) const;
  // Takes block as the raw block; position and byte order are those of the
  // file it was read from, -1 when unknown.
  void SetUnparsedData(std::string block, int64_t position = -1, bool littleEndian = true);

  // The first signature of the maker-note table the block starts with (the
  // default row when none does).
  static TIEEXIFMakerNoteDeviceInfo CheckHeader(const uint8_t* block, size_t length);

  // Reads of the decoded directory (0, empty or def when absent).
  bool TagExists(uint16_t tag) const;
  int32_t TagLength(uint16_t tag) const;
  uint16_t GetDataType(uint16_t tag) const;
  int32_t GetInteger(uint16_t tag) const { return GetIntegerIndexed(tag, 0); }
  int32_t GetIntegerIndexed(uint16_t tag, int32_t item) const;
  double GetRational(uint16_t tag, double def) const { return GetRationalIndexed(tag, 0, def); }
  double GetRationalIndexed(uint16_t tag, int32_t item, double def) const;
  std::vector<uint64_t> GetIntegerArray(uint16_t tag) const;
  std::vector<uint8_t> GetRawData(uint16_t tag) const;
  std::string GetString(uint16_t tag) const;
  std::string GetMiniString(uint16_t tag) const { return GetString(tag); }

  const std::string& UnparsedData() const { return unparsed_; }
  int32_t UnparsedDataLength() const { return int32_t(unparsed_.size()); }
  int64_t UnparsedDataPosition() const { return unparsedPosition_; }
  bool UnparsedDataLittleEndian() const { return unparsedLittleEndian_; }
  const TIEEXIFMakerNoteDeviceInfo& EXIFMakerInfo() const { return info_; }
  // The decoded directory: entry count, entries, values; no next offset.
  std::string& Data() { return data_; }
  const std::string& Data() const { return data_; }
  bool LittleEndian() const { return littleEndian_; }
  void SetLittleEndian(bool v) { littleEndian_ = v; }

 private:
  std::string unparsed_;
  int64_t unparsedPosition_ = -1;
  bool unparsedLittleEndian_ = true;
  TIEEXIFMakerNoteDeviceInfo info_;
  std::string data_;
  bool littleEndian_ = true;
};

// Shifts the value offsets of a maker note that has been moved by offset
// bytes inside a stream. Blocks whose offsets count from their own header
// need no shift and are left alone.
class TIETagsHandlerRelocator {
 public:
  // The block lies at position; size -1 takes the rest of the stream.
  TIETagsHandlerRelocator(TStream& stream, int64_t position, int64_t offset, bool littleEndian, int64_t size = -1)
      : stream_(stream), position_(position), offset_(offset), littleEndian_(littleEndian), size_(size) {}
  // False when the block is no directory (nothing changed).
  bool Relocate();

 private:
  TStream& stream_;
  int64_t position_, offset_;
  bool littleEndian_;
  int64_t size_;
  TIETagsHandler tagsHandler_;
};
