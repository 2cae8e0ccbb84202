// The body of the record being written, with the BIFF8 field forms.  A body
// longer than one record holds goes on in CONTINUE records: the buffer keeps
// bands of at most 8188 bytes, each after the first preceded by its
// CONTINUE header, and EndWrite appends the whole run to the workbook stream.
// Only the band-aware writes (CheckBounds, WriteBlock, the shared-string and
// long-string writes) start a band; plain field writes never do.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"

#include <cstdint>
#include <string_view>
#include <vector>

class TdxXLSRecordWriter {
 public:
  static constexpr size_t kMaxBandSize = 8188;

  // Empties the body and starts a record of that id.
  void BeginWrite(uint16_t recordID);
  // EndWrite then writes nothing.
  void Cancel() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }
  // True when that many more bytes fit the current band; otherwise starts a new band.
  bool CheckBounds(size_t sizeNeeded);
  // Appends the record and its CONTINUE records to the destination unless cancelled.
  void EndWrite(std::vector<uint8_t>& destination);
  size_t CurrentBandSize() const;
  uint16_t RecordID() const { return recordID_; }
  uint16_t RecordSize() const { return recordSize_; }

  // The body so far (headers of CONTINUE bands included).
  const std::vector<uint8_t>& Body() const { return body_; }
  size_t Size() const { return body_.size(); }

  // Plain little-endian fields.
  void WriteByte(uint8_t value) { body_.push_back(value); }
  void WriteBoolean(bool value) { body_.push_back(value ? 1 : 0); }
  void WriteWord(uint16_t value);
  void WriteInteger(int32_t value) { WriteCardinal(uint32_t(value)); }
  void WriteCardinal(uint32_t value);
  void WriteDouble(double value);
  // The body becomes size bytes; new bytes are zero.
  void SetSize(size_t size) { body_.resize(size, 0); }
  void SetByte(size_t offset, uint8_t value);
  void SetWord(size_t offset, uint16_t value);
  void SetInteger(size_t offset, int32_t value);
  uint16_t GetWord(size_t offset) const;

  // Ref8: rows limited to 65535, columns to 255, four uint16.
  void XLS_WriteRef(const TdxSpreadSheetArea& area);
  // RefU: uint16 rows, uint8 columns, not limited.
  void XLS_WriteSimpleRef(const TdxSpreadSheetArea& area);
  // A count of countSize bytes (1: at most 255 characters, 2: at most
  // 65535), the byte 1 and UTF-16LE characters, in the current band.
  void XLS_WriteSimpleString(std::u16string_view value, int countSize);
  // The same with a two-byte count, continued in CONTINUE records (each
  // repeating the byte 1) when it does not fit the band.
  void XLS_WriteLongString(std::u16string_view value);

  // Band-aware raw bytes.
  void WriteBlock(const uint8_t* data, size_t count);
  void WriteBlock(const std::vector<uint8_t>& data) { WriteBlock(data.data(), data.size()); }
  // Band-aware UTF-16LE characters: chunks of whole characters, every
  // chunk after the first preceded by the byte 1.
  void WriteCharacters(std::u16string_view text);

 private:
  struct Band {
    size_t Offset = 0;  // where its CONTINUE header lies in the body (0: the record's own body)
    size_t Size = 0;
  };
  void NewBand();

  std::vector<uint8_t> body_;
  std::vector<Band> bands_;
  uint16_t recordID_ = 0;
  uint16_t recordSize_ = 0;
  bool cancelled_ = false;
};
