/*
 * Turns a workbook's byte source into logical records and then into typed fields. The record layer
 * reads a header, after which the caller either joins the body with its continuations or steps
 * over it; both leave the position at the next record's header. The field layer shares the joined
 * body and the list of part ends, so it has to be reset after each join, before sequential reads.
 * Strings consult the part ends, because a break inside their characters inserts an extra options
 * byte.
 */
#include "formats/spreadsheet/xls/XLSRecordReader.h"

#include "formats/containers/codepage/Encoding.h"

#include <algorithm>

// --- records -------------------------------------------------------------------------------

namespace {
constexpr size_t kWindowBytes = size_t(1) << 16;  // more than any record with its header
}

TdxXLSRecordReader::TdxXLSRecordReader(TStream& source)
    : stream_(&source), size_(size_t(std::max<int64_t>(source.Size(), 0))) {}

// The subtraction cannot wrap, because position_ never passes size_: it advances only over bytes
// checked here or is clamped in SkipRecord. A memory source has its whole span as the window from
// offset 0, so it returns before stream_, which is null there, is used.
bool TdxXLSRecordReader::Have(size_t count) {
  if (count > size_ - position_) return false;
  if (position_ >= base_ && position_ + count <= base_ + window_.size()) return true;
  // Only a stream's window moves: records are read forward, so it starts at the position.
  const size_t n = std::min(size_ - position_, std::max(count, kWindowBytes));
  // The buffer only grows, and moving the window overwrites it, so pointers from Here() do not
  // outlive the next call that loads.
  if (buffer_.size() < n) buffer_.resize(n);
  stream_->SetPosition(int64_t(position_));
  if (stream_->Read(buffer_.data(), int64_t(n)) != int64_t(n)) throw EEndOfData();
  window_ = {buffer_.data(), n};
  base_ = position_;
  return true;
}

bool TdxXLSRecordReader::PrepareRecord() {
  if (!Have(4)) return false;
  StartPosition = position_;
  RecordID = WordHere(0);
  Size = WordHere(2);
  position_ += 4;
  return true;
}

// Appends one physical body and records its end. Bodies of 10 and 5 bytes give Parts {10, 15} and
// Size 15.
void TdxXLSRecordReader::AppendPart(size_t count) {
  if (!Have(count)) throw EEndOfData();
  const size_t start = body_.size();
  body_.insert(body_.end(), Here(), Here() + count);
  if (Decryptor && RecordID != xls::BOF) {
    // The stream offset of a BOUNDSHEET is stored in the clear.
    const size_t keep = RecordID == xls::BOUNDSHEET && start == 0 ? std::min<size_t>(4, count) : 0;
    // The decryptor gets the offset in the source, not in body_: the two differ, since the headers
    // between parts are not copied.
    if (count > keep) Decryptor(body_.data() + start + keep, int64_t(position_ + keep), count - keep);
  }
  position_ += count;
  Parts.push_back(body_.size());
  Size = body_.size();
}

void TdxXLSRecordReader::Initialize() {
  body_.clear();
  Parts.clear();
  AppendPart(Size);
  while (Have(4)) {
    const uint16_t id = WordHere(0);
    // Breaking before position_ moves leaves the foreign header unread for the next PrepareRecord.
    if (id != xls::CONTINUE && !(RecordID == xls::MSODRAWINGGROUP && id == xls::MSODRAWINGGROUP)) break;
    const size_t size = WordHere(2);
    position_ += 4;
    AppendPart(size);
  }
}

// Needs Size as PrepareRecord set it; after Initialize the body is already consumed and Size is
// the joined length.
void TdxXLSRecordReader::SkipRecord() {
  size_t size = Size;
  for (;;) {
    // A body that claims more than the source holds ends at size_, so the walk stops instead of
    // raising.
    position_ = size > size_ - position_ ? size_ : position_ + size;
    if (!Have(4) || WordHere(0) != xls::CONTINUE) return;
    size = WordHere(2);
    position_ += 4;
  }
}

// --- fields --------------------------------------------------------------------------------

void TdxXLSReader::Reset() { reader_ = ByteReader(record_.Body()); }

void TdxXLSReader::SetCodePage(uint32_t codePage) {
  const TEncoding* encoding = TdxEncoding::GetEncoding(codePage);
  // Code page 1200 (UTF-16) names no one-byte set: its compressed characters are Latin-1.
  if (!encoding || codePage == 1200 || codePage == 1201) encoding = nullptr;
  encoding_ = nullptr;
  // The identity table stays in force when there is no usable encoding, and for single bytes that
  // do not decode to exactly one UTF-16 unit.
  for (int i = 0; i < 256; ++i) table_[i] = char16_t(i);
  if (!encoding) return;
  if (!encoding->IsSingleByte()) {
    encoding_ = encoding;
    return;
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t b = uint8_t(i);
    std::u16string s = encoding->GetString(&b, 1);
    if (s.size() == 1) table_[i] = s[0];
  }
}

std::u16string TdxXLSReader::Decode(const uint8_t* bytes, size_t count) const {
  if (encoding_) return encoding_->GetString(bytes, count);
  std::u16string s(count, u'\0');
  for (size_t i = 0; i < count; ++i) s[i] = table_[bytes[i]];
  return s;
}

double TdxXLSReader::ReadDouble() {
  uint64_t bits = reader_.U64LE();
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint8_t TdxXLSReader::GetByteByIndex(size_t index) const {
  const auto& body = record_.Body();
  return index < body.size() ? body[index] : 0;
}

uint16_t TdxXLSReader::GetWordByIndex(size_t index) const {
  return uint16_t(GetByteByIndex(2 * index) | GetByteByIndex(2 * index + 1) << 8);
}

// Index 1 takes words 2 and 3, which are bytes 4 to 7, low word first.
int32_t TdxXLSReader::GetIntegerByIndex(size_t index) const {
  return int32_t(uint32_t(GetWordByIndex(2 * index)) | uint32_t(GetWordByIndex(2 * index + 1)) << 16);
}

TdxSpreadSheetArea TdxXLSReader::XLS_ReadREF() {
  TdxSpreadSheetArea r;
  r.Top = ReadWord();
  r.Bottom = ReadWord();
  r.Left = ReadWord();
  r.Right = ReadWord();
  return r;
}

TdxSpreadSheetArea TdxXLSReader::XLS_ReadSimpleREF() {
  TdxSpreadSheetArea r;
  r.Top = ReadWord();
  r.Bottom = ReadWord();
  r.Left = ReadByte();
  r.Right = ReadByte();
  return r;
}

double TdxXLSReader::XLS_ReadRKValue(size_t offset) {
  Seek(offset);
  return xls::XLSDecodeRK(reader_.U32LE());
}

std::u16string TdxXLSReader::XLS_ReadSimpleString(size_t offset) {
  Seek(offset);
  const uint8_t length = ReadByte();
  const uint8_t options = ReadByte();
  return XLS_ReadString(options, length);
}

// Each pass takes the characters up to the next part end, then reads new options there, so one
// string may switch between one-byte and two-byte characters.
std::u16string TdxXLSReader::XLS_ReadString(uint8_t options, size_t length) {
  std::u16string result;
  for (;;) {
    const size_t width = (options & 1) ? 2 : 1;
    const size_t position = Position();
    const size_t needed = width * length;
    // The first part end at or after the position: a break when it lies
    // inside the characters, or at their start (the next part then opens
    // with the options byte).  A string ending exactly at a part end has no break.
    const auto& parts = record_.Parts;
    auto it = std::lower_bound(parts.begin(), parts.end(), position);
    size_t take = length;
    bool split = false;
    if (needed > 0 && it != parts.end() && *it < position + needed && parts.size() > 1) {
      // With 10 two-byte characters at position 100 and a part end at 108, take is 4; reading
      // resumes after the options byte at 108 with 6 left.
      take = (*it - position) / width;
      split = true;
    }
    std::span<const uint8_t> bytes = reader_.View(take * width);
    if (width == 2) {
      const size_t start = result.size();
      result.resize(start + take);
      for (size_t i = 0; i < take; ++i) result[start + i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    } else {
      result += Decode(bytes.data(), take);
    }
    if (!split) return result;
    // An odd byte count before the break cannot belong to two-byte characters.
    Seek(*it);
    options = ReadByte();
    length -= take;
  }
}

TdxXLSReader::SharedString TdxXLSReader::XLS_ReadSharedString() {
  SharedString s;
  const uint16_t length = ReadWord();
  const uint8_t options = ReadByte();
  uint16_t runs = 0;
  int32_t extra = 0;
  if (options & 0x08) runs = ReadWord();
  if (options & 0x04) extra = ReadInteger();
  if (length > 0) s.Text = XLS_ReadString(options, length);
  s.Runs.reserve(runs);
  for (uint16_t i = 0; i < runs; ++i) {
    const uint16_t first = ReadWord();
    const uint16_t font = ReadWord();
    // The stored character index counts from 0, so a run stored at 0 becomes 1.
    s.Runs.emplace_back(int(first) + 1, int(font));
  }
  // A negative count would turn into a huge size_t in the cast below.
  if (extra < 0) throw EEndOfData();
  Skip(size_t(extra));
  return s;
}
