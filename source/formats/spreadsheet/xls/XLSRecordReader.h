// The BIFF8 record layer: physical records joined with their CONTINUE
// records (and runs of MSODRAWINGGROUP) into one logical body, decrypted
// part by part when the workbook is encrypted, and the field reader over
// that body with the string forms that may cross CONTINUE boundaries.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"
#include "formats/common/ByteReader.h"
#include "formats/common/Stream.h"
#include "formats/spreadsheet/xls/XLSTypes.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class TEncoding;

// Decrypts count bytes in place; position is the stream offset of the first.
using TdxXLSDecryptFunc = std::function<void(uint8_t* data, int64_t position, size_t count)>;

class TdxXLSRecordReader {
 public:
  // Over bytes in memory.
  explicit TdxXLSRecordReader(std::span<const uint8_t> source) : window_(source), size_(source.size()) {}
  // Over a stream read forward through a window of its bytes instead of
  // a copy of all of them; the stream stays the caller's and must not
  // shrink.  A stream that reads short raises EEndOfData.
  explicit TdxXLSRecordReader(TStream& source);

  // Reads the next record header; false when fewer than 4 bytes remain.
  bool PrepareRecord();
  // Joins the body with the following CONTINUE parts (decrypting them).
  void Initialize();
  // Steps over the body and the CONTINUE records that follow.
  void SkipRecord();

  uint16_t RecordID = 0;
  size_t Size = 0;  // the joined size after Initialize
  size_t StartPosition = 0;  // of the record header
  std::vector<size_t> Parts;  // cumulative end offsets of the physical parts
  TdxXLSDecryptFunc Decryptor;

  size_t StreamPosition() const { return position_; }
  size_t StreamSize() const { return size_; }
  const std::vector<uint8_t>& Body() const { return body_; }

 private:
  void AppendPart(size_t count);
  // Puts the count bytes at the position into the window; false when the
  // source ends before them.
  bool Have(size_t count);
  const uint8_t* Here() const { return window_.data() + (position_ - base_); }
  uint16_t WordHere(size_t offset) const { return uint16_t(Here()[offset] | Here()[offset + 1] << 8); }
  TStream* stream_ = nullptr;
  std::vector<uint8_t> buffer_;  // the window's bytes when reading a stream
  std::span<const uint8_t> window_;
  size_t base_ = 0;  // the source offset of the window's first byte
  size_t size_ = 0;
  size_t position_ = 0;
  std::vector<uint8_t> body_;
};

// The field reader over the current record's joined body.  Every read is
// checked: a read beyond the body raises EEndOfData, which ends the load.
class TdxXLSReader {
 public:
  explicit TdxXLSReader(TdxXLSRecordReader& record) : record_(record) { SetCodePage(1252); }
  // Starts reading the record the record reader just initialised.
  void Reset();
  TdxXLSRecordReader& XLSRecord() { return record_; }
  ByteReader& Bytes() { return reader_; }
  size_t Size() const { return reader_.Size(); }
  size_t Position() const { return reader_.Position(); }
  void Seek(size_t position) { reader_.Seek(position); }
  void Skip(size_t count) { reader_.Skip(count); }

  uint8_t ReadByte() { return reader_.U8(); }
  uint16_t ReadWord() { return reader_.U16LE(); }
  int32_t ReadInteger() { return reader_.I32LE(); }
  double ReadDouble();

  // Indexed reads independent of the position; 0 beyond the body.
  uint8_t GetByteByIndex(size_t index) const;
  uint16_t GetWordByIndex(size_t index) const;  // at byte 2 × index
  int32_t GetIntegerByIndex(size_t index) const;  // at byte 4 × index

  // Ref8 and RefU at the position.
  TdxSpreadSheetArea XLS_ReadREF();
  TdxSpreadSheetArea XLS_ReadSimpleREF();
  double XLS_ReadRKValue(size_t offset);
  // ShortXLUnicodeString at the offset: cch byte, grbit byte, characters.
  std::u16string XLS_ReadSimpleString(size_t offset);
  // Characters of a string whose options (bit 0: two-byte characters) are
  // known; a CONTINUE boundary inside them repeats the options byte.
  std::u16string XLS_ReadString(uint8_t options, size_t length);
  // XLUnicodeRichExtendedString at the position; its runs (first 1-based
  // character, font index as read).
  struct SharedString {
    std::u16string Text;
    std::vector<std::pair<int, int>> Runs;
  };
  SharedString XLS_ReadSharedString();

  // The code page of one-byte characters (1252 until a code page record).
  void SetCodePage(uint32_t codePage);
  std::u16string Decode(const uint8_t* bytes, size_t count) const;

 private:
  const TEncoding* encoding_ = nullptr;  // multi-byte code pages
  char16_t table_[256];  // single-byte code pages
  TdxXLSRecordReader& record_;
  ByteReader reader_;
};
