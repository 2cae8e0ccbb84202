/*
 * Keeps JPEG application markers as an ordered list of type and raw data, refusing data longer
 * than kMaxJpegMarkerData. Editing works by index or by type, Sort puts the list into writing
 * order, and a private stream format saves and reloads it. A separate function patches the
 * resolution inside a Photoshop marker through the list's public methods.
 */
#include "formats/image/metadata/JpegMarkers.h"

#include "formats/common/ByteWriter.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "formats/image/metadata/Exif.h"

namespace {

// More than 13 bytes means that the sequence number at index 12 and the chunk count at 13 are both
// present, which lets Sort read data[12] without a check of its own.
bool IsIccChunk(const std::string& d) { return d.size() > 13 && d.compare(0, 11, "ICC_PROFILE") == 0; }

}  // namespace

int TIEMarkerList::AddMarker(uint8_t type, const void* data, size_t length) {
  if (length > kMaxJpegMarkerData) return -1;
  markers_.push_back({type, std::string(static_cast<const char*>(data), data ? length : 0)});
  return Count() - 1;
}

// Data comes before type here, unlike in AddMarker and SetMarker. An index outside the list is
// clamped, so -1 inserts at the front.
bool TIEMarkerList::InsertMarker(int index, const void* data, uint8_t type, size_t length) {
  if (length > kMaxJpegMarkerData) return false;
  index = std::clamp(index, 0, Count());
  markers_.insert(markers_.begin() + index, Marker{type, std::string(static_cast<const char*>(data), data ? length : 0)});
  return true;
}

bool TIEMarkerList::SetMarker(int index, uint8_t type, const void* data, size_t length) {
  if (length > kMaxJpegMarkerData || index < 0 || index >= Count()) return false;
  markers_[size_t(index)] = Marker{type, std::string(static_cast<const char*>(data), data ? length : 0)};
  return true;
}

int TIEMarkerList::IndexOf(uint8_t type) const {
  for (int i = 0; i < Count(); ++i)
    if (markers_[size_t(i)].type == type) return i;
  return -1;
}

void TIEMarkerList::DeleteMarker(int index) {
  if (index >= 0 && index < Count()) markers_.erase(markers_.begin() + index);
}

void TIEMarkerList::DeleteMarkerInstances(uint8_t type) {
  std::erase_if(markers_, [type](const Marker& m) { return m.type == type; });
}

// An empty list of types removes all markers.
void TIEMarkerList::ClearExcept(const std::vector<uint8_t>& types) {
  std::erase_if(markers_, [&](const Marker& m) { return std::find(types.begin(), types.end(), m.type) == types.end(); });
}

void TIEMarkerList::Assign(const TIEMarkerList* source) {
  if (source && source != this) markers_ = source->markers_;
}

void TIEMarkerList::Sort() {
  // ICC chunks go by their sequence number, after any other APP2 marker.
  auto key = [](const Marker& m) {
    bool icc = m.type == kJpegAPP2 && IsIccChunk(m.data);
    // ICC chunk 2 gets the key (226, 1, 2), another APP2 marker (226, 0, 0). The cast keeps
    // sequence numbers above 127 from turning negative where char is signed.
    return std::tuple<int, int, int>(m.type, icc ? 1 : 0, icc ? uint8_t(m.data[12]) : 0);
  };
  std::stable_sort(markers_.begin(), markers_.end(), [&](const Marker& a, const Marker& b) { return key(a) < key(b); });
  // The sort has put the APP1 markers side by side, so the search can stop at the first other
  // type.
  int firstApp1 = IndexOf(kJpegAPP1);
  if (firstApp1 < 0) return;
  for (int i = firstApp1 + 1; i < Count() && markers_[size_t(i)].type == kJpegAPP1; ++i) {
    const std::string& d = markers_[size_t(i)].data;
    if (CheckEXIFFromStandardBuffer(d.data(), d.size())) {
      std::swap(markers_[size_t(firstApp1)], markers_[size_t(i)]);
      break;
    }
  }
}

void TIEMarkerList::SaveToStream(std::string& out) const {
  ByteWriter w;
  w.U8(0);
  w.U32LE(uint32_t(markers_.size()));
  for (const Marker& m : markers_) {
    w.U8(m.type);
    w.U32LE(uint32_t(m.data.size()));
    w.Append(m.data);
  }
  out.append(reinterpret_cast<const char*>(w.Bytes().data()), w.Size());
}

bool TIEMarkerList::LoadFromStream(ByteReader& in) {
  std::vector<Marker> loaded;
  try {
    in.U8();
    uint32_t count = in.U32LE();
    // A marker takes at least 5 bytes, 1 for its type and 4 for its length, so a count that cannot
    // fit is refused before the loop.
    if (count > in.Remaining() / 5) return false;
    for (uint32_t i = 0; i < count; ++i) {
      Marker m;
      m.type = in.U8();
      uint32_t len = in.U32LE();
      if (len > kMaxJpegMarkerData) return false;
      m.data = in.String(len);
      loaded.push_back(std::move(m));
    }
  } catch (const EEndOfData&) {
    return false;
  }
  markers_ = std::move(loaded);
  return true;
}

bool UpdateAPP138BimResolution(TIEMarkerList& markers, int32_t dpiX, int32_t dpiY) {
  int index = markers.IndexOf(kJpegAPP13);
  if (index < 0) return false;
  std::string data = markers.MarkerBytes(index);
  static const char sig[6] = {'8', 'B', 'I', 'M', 0x03, char(0xED)};
  size_t at = data.find(std::string(sig, 6));
  if (at == std::string::npos) return false;
  // The resource name is a Pascal string padded to an even length.
  size_t record = 0;
  try {
    ByteReader r(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    r.Seek(at + 6);
    uint8_t nameLen = r.U8();
    r.Skip(nameLen + ((1 + nameLen) % 2));
    uint32_t size = r.U32BE();
    record = r.Position();
    // The put calls below write 16 bytes unchecked, so both the stated size and the bytes actually
    // present must cover them.
    if (size < 16 || !r.Has(16)) return false;
  } catch (const EEndOfData&) {
    return false;
  }
  auto put32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[off + size_t(i)] = char(v >> (8 * (3 - i)));
  };
  auto put16 = [&](size_t off, uint16_t v) {
    data[off] = char(v >> 8);
    data[off + 1] = char(v);
  };
  // The resolution is 16.16 fixed point, high byte first: 300 becomes 01 2C 00 00. The unit 1
  // after it means pixels per inch.
  put32(record, uint32_t(dpiX) << 16);
  put16(record + 4, 1);
  put16(record + 6, 1);
  put32(record + 8, uint32_t(dpiY) << 16);
  put16(record + 12, 1);
  put16(record + 14, 1);
  return markers.SetMarker(index, kJpegAPP13, data.data(), data.size());
}
