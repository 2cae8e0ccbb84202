/*
 * Builds one BIFF record in memory and appends it, with its CONTINUE records, to a stream. A
 * record runs from BeginWrite, which resets all state, through the field writes to EndWrite. While
 * a body is being split, bands_ remembers where each CONTINUE header lies inside body_; it stays
 * empty for a body that was never split. The headers are written with a zero length, and EndWrite
 * fills them in once the band sizes are known.
 */
#include "formats/spreadsheet/xls/XLSRecordWriter.h"

#include "formats/common/Errors.h"
#include "formats/spreadsheet/xls/XLSTypes.h"

#include <algorithm>
#include <cstring>

void TdxXLSRecordWriter::BeginWrite(uint16_t recordID) {
  body_.clear();
  body_.reserve(8192);
  bands_.clear();
  cancelled_ = false;
  recordID_ = recordID;
  recordSize_ = 0;
}

size_t TdxXLSRecordWriter::CurrentBandSize() const {
  // With fewer than two bands the whole body is the current band; otherwise the count starts after
  // the last band's 4-byte CONTINUE header.
  if (bands_.size() < 2) return body_.size();
  return body_.size() - bands_.back().Offset - 4;
}

void TdxXLSRecordWriter::NewBand() {
  // Sizes must be fixed before the new header is appended, or its bytes would count towards the
  // band being closed. The first split also records the record's own part as band 0.
  if (!bands_.empty()) bands_.back().Size = CurrentBandSize();
  if (bands_.empty()) bands_.push_back({0, body_.size()});
  bands_.push_back({body_.size(), 0});
  WriteWord(xls::CONTINUE);
  WriteWord(0);
}

bool TdxXLSRecordWriter::CheckBounds(size_t sizeNeeded) {
  // The comparison is strict: with 8180 bytes in the band, 7 more fit, but 8 start a new one.
  if (sizeNeeded + CurrentBandSize() < kMaxBandSize) return true;
  NewBand();
  return false;
}

void TdxXLSRecordWriter::WriteBlock(const uint8_t* data, size_t count) {
  while (count > 0) {
    // Plain writes may already have filled or overrun the band; without this the subtraction below
    // would wrap.
    if (CurrentBandSize() >= kMaxBandSize) NewBand();
    const size_t n = std::min(kMaxBandSize - CurrentBandSize(), count);
    body_.insert(body_.end(), data, data + n);
    data += n;
    count -= n;
    if (count > 0) NewBand();
  }
}

void TdxXLSRecordWriter::WriteCharacters(std::u16string_view text) {
  size_t remaining = text.size() * 2;
  size_t done = 0;
  bool first = true;
  while (remaining > 0) {
    if (!first) {
      NewBand();
      WriteByte(0x01);
    }
    first = false;
    const size_t room = CurrentBandSize() < kMaxBandSize ? kMaxBandSize - CurrentBandSize() : 0;
    // Rounding down to even keeps a character whole. After the leading byte 1 a band has room for
    // 8187 bytes, so 8186 are used, which is 4093 characters.
    const size_t n = std::min(room, remaining) & ~size_t(1);
    for (size_t i = done / 2; i < (done + n) / 2; ++i) WriteWord(uint16_t(text[i]));
    done += n;
    remaining -= n;
  }
}

void TdxXLSRecordWriter::EndWrite(std::vector<uint8_t>& destination) {
  if (cancelled_) return;
  // For example, 10000 raw bytes become a record of 8188 and a CONTINUE of 1812. A body of exactly
  // 8188 stays whole.
  if (bands_.empty() && body_.size() > kMaxBandSize) {
    // A body no routine split: cut it into bands as raw bytes.
    std::vector<uint8_t> body = std::move(body_);
    body_.clear();
    WriteBlock(body.data(), body.size());
  }
  recordSize_ = uint16_t(body_.size());
  if (!bands_.empty()) {
    bands_.back().Size = CurrentBandSize();
    recordSize_ = uint16_t(bands_.front().Size);
    // The length word follows the 2-byte record id, hence Offset + 2. Band 0 is left out because
    // its length goes into the record header below.
    for (size_t i = 1; i < bands_.size(); ++i) SetWord(bands_[i].Offset + 2, uint16_t(bands_[i].Size));
  }
  const uint8_t header[4] = {uint8_t(recordID_), uint8_t(recordID_ >> 8), uint8_t(recordSize_), uint8_t(recordSize_ >> 8)};
  destination.insert(destination.end(), header, header + 4);
  destination.insert(destination.end(), body_.begin(), body_.end());
}

void TdxXLSRecordWriter::WriteWord(uint16_t value) {
  body_.push_back(uint8_t(value));
  body_.push_back(uint8_t(value >> 8));
}

void TdxXLSRecordWriter::WriteCardinal(uint32_t value) {
  for (int i = 0; i < 4; ++i) body_.push_back(uint8_t(value >> (8 * i)));
}

void TdxXLSRecordWriter::WriteDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) body_.push_back(uint8_t(bits >> (8 * i)));
}

void TdxXLSRecordWriter::SetByte(size_t offset, uint8_t value) {
  if (offset >= body_.size()) throw ERangeError("offset");
  body_[offset] = value;
}

void TdxXLSRecordWriter::SetWord(size_t offset, uint16_t value) {
  if (offset + 2 > body_.size()) throw ERangeError("offset");
  body_[offset] = uint8_t(value);
  body_[offset + 1] = uint8_t(value >> 8);
}

void TdxXLSRecordWriter::SetInteger(size_t offset, int32_t value) {
  if (offset + 4 > body_.size()) throw ERangeError("offset");
  for (int i = 0; i < 4; ++i) body_[offset + size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
}

uint16_t TdxXLSRecordWriter::GetWord(size_t offset) const {
  if (offset + 2 > body_.size()) throw ERangeError("offset");
  return uint16_t(body_[offset] | (body_[offset + 1] << 8));
}

void TdxXLSRecordWriter::XLS_WriteRef(const TdxSpreadSheetArea& area) {
  WriteWord(xls::XLSClampWord(area.Top));
  WriteWord(xls::XLSClampWord(area.Bottom));
  WriteWord(xls::XLSClampByte(area.Left));
  WriteWord(xls::XLSClampByte(area.Right));
}

void TdxXLSRecordWriter::XLS_WriteSimpleRef(const TdxSpreadSheetArea& area) {
  WriteWord(uint16_t(area.Top));
  WriteWord(uint16_t(area.Bottom));
  WriteByte(uint8_t(area.Left));
  WriteByte(uint8_t(area.Right));
}

void TdxXLSRecordWriter::XLS_WriteSimpleString(std::u16string_view value, int countSize) {
  const size_t limit = countSize == 1 ? 255 : 65535;
  value = value.substr(0, std::min(value.size(), limit));
  if (countSize == 1) WriteByte(uint8_t(value.size()));
  else WriteWord(uint16_t(value.size()));
  WriteByte(0x01);
  for (char16_t c : value) WriteWord(uint16_t(c));
}

void TdxXLSRecordWriter::XLS_WriteLongString(std::u16string_view value) {
  value = value.substr(0, std::min<size_t>(value.size(), 65535));
  // Keeps the count and the byte 1 together in one band; only the characters after them may be
  // split.
  CheckBounds(3);
  WriteWord(uint16_t(value.size()));
  WriteByte(0x01);
  WriteCharacters(value);
}
