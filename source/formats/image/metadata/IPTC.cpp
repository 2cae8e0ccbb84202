/*
 * Holds an image's IPTC datasets as a list of record number, dataset number and raw bytes, and
 * converts it to and from two byte layouts. The standard one is IIM, optionally wrapped in a
 * Photoshop resource header; loading it skips to the first dataset marker and keeps what was
 * parsed before any damage. The private one stores the list as it stands and is loaded whole or
 * not at all. Edits and a private load set userChanged_, while a standard load clears it.
 */
#include "formats/image/metadata/IPTC.h"

#include "formats/common/ByteWriter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kPhotoshopSignature[] = "Photoshop 3.0";  // 13 bytes and a zero
constexpr uint8_t kTagMarker = 0x1C;
// A dataset length field with the high bit set holds the size of the length
// that follows (extended form); at most 4 bytes are meaningful.
constexpr size_t kMaxLengthOfLength = 4;

// Offset of the IIM data inside a buffer that starts with the Photoshop
// header: right after the 0x0404 resource's name and size when they parse
// inside the buffer, else right after "8BIM" 0x04 0x04. npos when absent.
size_t PhotoshopIptcStart(const uint8_t* p, size_t n, size_t& end) {
  static const uint8_t sig[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
  const uint8_t* hit = std::search(p, p + n, sig, sig + 6);
  if (hit == p + n) return std::string::npos;
  // When the name and size do not parse, this position just after the resource id is the result
  // and end stays at the buffer's end; the caller then scans on to the first marker.
  size_t pos = size_t(hit - p) + 6;
  end = n;
  try {
    ByteReader r(p, n);
    r.Seek(pos);
    uint8_t nameLen = r.U8();
    r.Skip(nameLen);
    // The length byte and the name together are padded to an even size: an empty name takes 1 + 1
    // bytes, a 3-letter name takes 4 without a pad.
    if ((1 + nameLen) % 2) r.Skip(1);
    uint32_t size = r.U32BE();
    if (size <= r.Remaining()) {
      end = r.Position() + size;
      return r.Position();
    }
  } catch (const EEndOfData&) {
  }
  return pos;
}

}  // namespace

std::string TidyIPTCStr(const std::string& text) {
  std::string s = text;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

std::string TIEIPTCInfoList::StringItem(int index) const {
  if (index < 0 || index >= Count()) return {};
  return items_[size_t(index)].Data;
}

// An index out of range throws std::out_of_range, a negative one too because the cast makes it
// huge; StringItem returns an empty string instead.
void TIEIPTCInfoList::SetStringItem(int index, const std::string& value) {
  items_.at(size_t(index)).Data = value;
  userChanged_ = true;
}

void TIEIPTCInfoList::SetRecordNumber(int index, int32_t v) {
  items_.at(size_t(index)).RecordNumber = v;
  userChanged_ = true;
}

void TIEIPTCInfoList::SetDataSet(int index, int32_t v) {
  items_.at(size_t(index)).DataSet = v;
  userChanged_ = true;
}

const uint8_t* TIEIPTCInfoList::GetItemData(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return reinterpret_cast<const uint8_t*>(items_[size_t(index)].Data.data());
}

int32_t TIEIPTCInfoList::GetItemLength(int index) const {
  if (index < 0 || index >= Count()) return 0;
  return int32_t(items_[size_t(index)].Data.size());
}

int TIEIPTCInfoList::AddStringItem(int32_t record, int32_t dataSet, const std::string& value) {
  items_.push_back({record, dataSet, value});
  userChanged_ = true;
  return Count() - 1;
}

// A null buffer or a length that is not positive adds an empty item, which SaveToStandardBuffer
// leaves out but SaveToStream keeps.
int TIEIPTCInfoList::AddBufferItem(int32_t record, int32_t dataSet, int32_t length, const void* buffer) {
  std::string data;
  if (buffer && length > 0) data.assign(static_cast<const char*>(buffer), size_t(length));
  return AddStringItem(record, dataSet, data);
}

void TIEIPTCInfoList::InsertStringItem(int index, int32_t record, int32_t dataSet, const std::string& value) {
  index = std::clamp(index, 0, Count());
  items_.insert(items_.begin() + index, Item{record, dataSet, value});
  userChanged_ = true;
}

int TIEIPTCInfoList::IndexOf(int32_t record, int32_t dataSet) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[size_t(i)].RecordNumber == record && items_[size_t(i)].DataSet == dataSet) return i;
  return -1;
}

void TIEIPTCInfoList::DeleteItem(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  userChanged_ = true;
}

void TIEIPTCInfoList::Clear() {
  items_.clear();
  userChanged_ = true;
}

void TIEIPTCInfoList::Assign(const TIEIPTCInfoList* source) {
  if (!source) return;
  if (source != this) items_ = source->items_;
  userChanged_ = true;
}

std::string TIEIPTCInfoList::SaveToStandardBuffer(bool withHeader) const {
  if (items_.empty()) return {};
  ByteWriter out;
  if (withHeader) {
    out.Append(kPhotoshopSignature, 14);  // with its zero
    out.Append("8BIM");
    out.U16BE(0x0404);
    out.U16BE(0);  // empty name
    out.U32BE(0);  // size, patched below
  } else {
    // Dataset 2:00 with length 2 and value 2; the explicit 7 is needed because the bytes include
    // zeros. The loop below skips a 2:00 item of the list, so it is not written twice.
    out.Append("\x1C\x02\x00\x00\x02\x00\x02", 7);
  }
  uint32_t total = 0;
  for (const Item& item : items_) {
    if ((item.RecordNumber == 2 && item.DataSet == 0) || item.Data.empty()) continue;
    size_t before = out.Size();
    out.U8(kTagMarker);
    out.U8(uint8_t(item.RecordNumber));
    out.U8(uint8_t(item.DataSet));
    // From 32768 on the size would set the high bit of the 16-bit field, so the extended form is
    // used: 40000 bytes give 80 04 00 00 9C 40.
    if (item.Data.size() < 32768) {
      out.U16BE(uint16_t(item.Data.size()));
    } else {
      out.U8(0x80);
      out.U8(0x04);
      out.U32BE(uint32_t(item.Data.size()));
    }
    out.Append(item.Data);
    total += uint32_t(out.Size() - before);
  }
  // The total is already final here, so padding is not counted in the resource size.
  out.Align(2);
  if (withHeader) {
    const uint8_t size[4] = {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total)};
    // Offset 22 is 14 signature bytes, 4 for 8BIM, 2 for the id and 2 for the empty name.
    out.PatchBytes(22, size, 4);
  }
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

// The old items go first, so a failed load leaves the list empty, unlike LoadFromStream. True
// means that at least one dataset was read, even if later ones were cut off.
bool TIEIPTCInfoList::LoadFromStandardBuffer(const void* buffer, size_t length) {
  items_.clear();
  userChanged_ = false;
  if (!buffer || length == 0) return false;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  size_t pos = 0, end = length;
  if (length >= 13 && std::memcmp(p, kPhotoshopSignature, 13) == 0) {
    pos = PhotoshopIptcStart(p, length, end);
    if (pos == std::string::npos) return false;
  }
  while (pos < end && p[pos] != kTagMarker) ++pos;
  while (pos + 1 < end && p[pos + 1] == kTagMarker) ++pos;
  // More than 5 bytes must be left: marker, record, dataset and two length bytes, plus one. The
  // reader starts anew at each dataset, so its final position is the step to the next one.
  while (pos < end && p[pos] == kTagMarker && end - pos > 5) {
    ByteReader r(p + pos, end - pos);
    try {
      r.Skip(1);
      int32_t record = r.U8();
      int32_t dataSet = r.U8();
      uint16_t lengthField = r.U16BE();
      uint64_t dataLen = lengthField;
      if (lengthField & 0x8000) {
        size_t lengthOfLength = lengthField & 0x7FFF;
        if (lengthOfLength == 0 || lengthOfLength > kMaxLengthOfLength) break;
        dataLen = 0;
        for (size_t i = 0; i < lengthOfLength; ++i) dataLen = dataLen << 8 | r.U8();
      }
      if (dataLen > r.Remaining()) break;
      items_.push_back({record, dataSet, r.String(size_t(dataLen))});
    } catch (const EEndOfData&) {
      break;
    }
    pos += r.Position();
  }
  userChanged_ = false;
  return !items_.empty();
}

void TIEIPTCInfoList::SaveToStream(std::string& out) const {
  ByteWriter w;
  w.U32LE(0);
  w.U32LE(uint32_t(items_.size()));
  for (const Item& item : items_) {
    w.U32LE(uint32_t(item.RecordNumber));
    w.U32LE(uint32_t(item.DataSet));
    w.U32LE(uint32_t(item.Data.size()));
    w.Append(item.Data);
  }
  out.append(reinterpret_cast<const char*>(w.Bytes().data()), w.Size());
}

bool TIEIPTCInfoList::LoadFromStream(ByteReader& in) {
  std::vector<Item> loaded;
  try {
    // The first word, written as 0 by SaveToStream, is read just to step over it.
    in.U32LE();
    uint32_t count = in.U32LE();
    // Each item takes at least 12 bytes, which bounds a hostile count.
    if (count > in.Remaining() / 12) return false;
    for (uint32_t i = 0; i < count; ++i) {
      Item item;
      item.RecordNumber = int32_t(in.U32LE());
      item.DataSet = int32_t(in.U32LE());
      item.Data = in.String(in.U32LE());
      loaded.push_back(std::move(item));
    }
  } catch (const EEndOfData&) {
    return false;
  }
  // The list is replaced after the last item was read, so a false return leaves it as it was,
  // though the reader may have moved on.
  items_ = std::move(loaded);
  userChanged_ = true;
  return true;
}
