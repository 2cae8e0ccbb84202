/*
 * Reads CRW containers, which are nested heaps of tagged records. Open checks the header and finds
 * the root heap, and Walk then visits the records depth first. CiffToExif turns known records into
 * EXIF fields, a thumbnail and a maker note, while CiffLargestJpeg decodes the biggest embedded
 * picture. Records and Jpeg values point into the caller's buffer, which must stay alive while
 * they are used.
 */
#include "formats/image/cameraraw/Ciff.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "formats/common/ByteReader.h"
#include "formats/common/Limits.h"
#include "formats/image/cameraraw/CameraRaw.h"
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/metadata/Exif.h"

namespace cameraraw {
namespace {

// Records read from one heap; the format reads no more.
constexpr uint32_t kMaxHeapEntries = 256;
constexpr size_t kHeaderSize = 14;

// Only these ids are descended into; a record with another id is visited as plain data.
bool IsSubHeap(uint16_t id) {
  switch (id) {
    case 0x2800: case 0x2807: case 0x3000: case 0x3002: case 0x3003: case 0x3004: case 0x300A: case 0x300B:
      return true;
    default:
      return false;
  }
}

bool IsJpeg(uint16_t id) { return id == 0x2007 || id == 0x2008; }

// Text up to a zero byte or the record's end, from offset at.
std::string Text(const TCiffRecord& r, size_t at = 0) {
  if (at >= r.size) return {};
  // The length is bounded by the record, as text that fills it completely has no closing zero.
  const auto* p = reinterpret_cast<const char*>(r.data + at);
  return std::string(p, strnlen(p, r.size - at));
}

float LittleFloat(const uint8_t* p) {
  // Built from bytes and copied over, since a record may start at an address not aligned for a
  // float.
  const uint32_t bits = ByteReader(p, 4).U32LE();
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Seconds since 1970 written as UTC, so the result does not depend on the machine's time zone.
std::string ExifDate(uint32_t seconds) {
  const time_t t = time_t(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
  return text;
}

// A view into the container's data; it owns nothing.
struct Jpeg {
  const uint8_t* data;
  uint32_t size;
};

// The size a JPEG record declares; false when it is not a readable JPEG.
bool JpegSize(const Jpeg& j, int32_t& width, int32_t& height) {
  TMemoryStream s(std::vector<uint8_t>(j.data, j.data + j.size));
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIEBitmap none;
  TJpegReadOptions info;
  info.InfoOnly = true;
  info.ReadMetadata = false;
  try {
    ReadJpegStream(s, nullptr, none, params, progress, info);
  } catch (const std::exception&) {
    return false;
  }
  width = params.Width(), height = params.Height();
  return !aborting && width > 0 && height > 0;
}

bool DecodeJpeg(const Jpeg& j, TIEBitmap& bitmap) {
  TMemoryStream s(std::vector<uint8_t>(j.data, j.data + j.size));
  TIOParams params;
  // A private flag, so a broken embedded JPEG gives false without aborting the read of the camera
  // file.
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  try {
    ReadJpegStream(s, bitmap, params, progress);
  } catch (const std::exception&) {
    return false;
  }
  return !aborting && !bitmap.IsEmpty();
}

// The record that wins by better(candidate, kept) among the JPEG records.
template <typename Better>
bool PickJpeg(const TCiffContainer& c, Better better, Jpeg& out) {
  bool found = false;
  int32_t keptW = 0, keptH = 0;
  c.Walk([&](const TCiffRecord& r) {
    int32_t w = 0, h = 0;
    // Records whose JPEG header cannot be read drop out here and never become the kept one.
    if (!IsJpeg(r.id) || !JpegSize({r.data, r.size}, w, h)) return;
    // The first readable JPEG is always kept. Both callers ask for a strict win on both sides, so
    // 120 x 160 does not replace 160 x 120, and equal sizes keep the earlier record.
    if (!found || better(w, h, keptW, keptH)) {
      out = {r.data, r.size};
      keptW = w, keptH = h;
      found = true;
    }
  });
  return found;
}

// The cast keeps the low byte: 0x1234 is written as 34 12 in little-endian order and as 12 34
// otherwise.
void Put16(std::string& s, uint16_t v, bool little) {
  s += char(little ? v : v >> 8);
  s += char(little ? v >> 8 : v);
}
void Put32(std::string& s, uint32_t v, bool little) {
  Put16(s, uint16_t(little ? v : v >> 16), little);
  Put16(s, uint16_t(little ? v >> 16 : v), little);
}

// The kept records as one TIFF directory: count, 12-byte entries (SHORT
// values, offsets from the directory's start), then the values.
std::string MakerNote(const std::vector<std::pair<uint16_t, TCiffRecord>>& entries, bool little) {
  std::string out, values;
  Put16(out, uint16_t(entries.size()), little);
  // Values start behind the count and the entries. With two entries that is 2 + 24 = 26; if the
  // first value has 40 bytes, the second starts at 66.
  uint32_t offset = uint32_t(2 + 12 * entries.size());
  for (const auto& [tag, r] : entries) {
    Put16(out, tag, little);
    Put16(out, 3, little);
    // The count is in 16-bit units, so 40 bytes are given as 20. The values are copied unswapped,
    // so little has to be the container's own byte order.
    Put32(out, r.size / 2, little);
    Put32(out, offset + uint32_t(values.size()), little);
    values.append(reinterpret_cast<const char*>(r.data), r.size);
  }
  return out + values;
}

}  // namespace

bool TCiffContainer::Open(const uint8_t* data, size_t size) {
  if (!data || size < kHeaderSize) return false;
  if (!(data[0] == 'I' && data[1] == 'I') && !(data[0] == 'M' && data[1] == 'M')) return false;
  if (std::memcmp(data + 6, "HEAPCCDR", 8) != 0) return false;
  data_ = data;
  size_ = size;
  // Must be set before the next line, because Value reads in this byte order.
  little_ = data[0] == 'I';
  root_ = Value(data_, size_, 2, 4);
  return root_ >= kHeaderSize && root_ < size;
}

uint32_t TCiffContainer::Value(const uint8_t* data, size_t size, size_t at, int bytes) const {
  ByteReader r(data, size);
  r.Seek(at);
  if (bytes == 2) return little_ ? r.U16LE() : r.U16BE();
  return little_ ? r.U32LE() : r.U32BE();
}

void TCiffContainer::Walk(const std::function<void(const TCiffRecord&)>& visit) const {
  // Without opened data nothing is visited. The root heap runs from its offset to the end of the
  // file.
  if (data_) WalkHeap(root_, size_ - root_, 0, visit);
}

void TCiffContainer::WalkHeap(size_t start, size_t length, int depth,
                              const std::function<void(const TCiffRecord&)>& visit) const {
  // The depth limit stops heaps nested without end. Comparing start first keeps size_ - start from
  // wrapping around.
  if (depth > limits::kMaxCiffHeapDepth || length < 4 || start > size_ || length > size_ - start) return;
  const size_t tableEnd = length - 4;  // the table offset closes the heap
  // The table offset counts from the heap's start. In a heap of 100 bytes it lies at 96; a table
  // at 60 with three entries fills 60 to 91.
  const uint32_t table = Value(data_, size_, start + tableEnd, 4);
  if (table > tableEnd || tableEnd - table < 2) return;
  const uint32_t count = std::min<uint32_t>(Value(data_, size_, start + table, 2), kMaxHeapEntries);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = size_t(table) + 2 + size_t(i) * 10;
    if (at + 10 > tableEnd) break;
    const uint8_t* e = data_ + start + at;
    const uint16_t tag = uint16_t(Value(data_, size_, start + at, 2));
    TCiffRecord r;
    // The low 14 bits are the id, the top two tell where the value is stored: 0x5029 is id 0x1029
    // with its value inside the entry.
    r.id = tag & 0x3FFF;
    if (((tag >> 14) & 3) == 1) {  // the value is the record's own eight bytes
      r.data = e + 2;
      r.size = 8;
      visit(r);
      continue;
    }
    const uint32_t size = Value(data_, size_, start + at + 2, 4), offset = Value(data_, size_, start + at + 6, 4);
    // An offset beyond the file ends the whole table, while a record that merely leaves its heap
    // is skipped alone.
    if (start + size_t(offset) >= size_) break;
    if (offset > length || size > length - offset) continue;  // outside its heap
    r.data = data_ + start + offset;
    r.size = size;
    visit(r);
    // Offsets inside the sub-heap count from its own start, and its size bounds everything below
    // it.
    if (IsSubHeap(r.id)) WalkHeap(start + offset, size, depth + 1, visit);
  }
}

void CiffToExif(const uint8_t* data, size_t size, TIOParams& params) {
  TCiffContainer c;
  if (!c.Open(data, size)) return;
  std::vector<std::pair<uint16_t, TCiffRecord>> makerNote;
  c.Walk([&](const TCiffRecord& r) {
    switch (r.id) {
      case 0x0805: params.SetEXIF_ImageDescription(Text(r)); break;
      case 0x080A: {
        const std::string make = Text(r);
        params.SetEXIF_Make(make);
        // Make and model share one record, parted by a zero byte: after a make of five letters the
        // model starts at 6. If nothing follows, Text returns an empty model.
        params.SetEXIF_Model(Text(r, make.size() + 1));
        break;
      }
      case 0x080B: params.SetEXIF_Software(Text(r)); break;
      case 0x101C:
        if (r.size >= 2) params.EXIF_ISOSpeedRatings()[0] = c.U16(r, 0);
        break;
      case 0x1029:
        // Stored in 1/32 mm as the record's second 16-bit value, so 1600 means 50 mm.
        if (r.size >= 4) params.SetEXIF_FocalLength(c.U16(r, 2) / 32.0);
        break;
      case 0x102A: makerNote.emplace_back(4, r); break;
      case 0x102D: makerNote.emplace_back(1, r); break;
      case 0x180E:
        if (r.size >= 4) params.SetEXIF_DateTime(ExifDate(c.U32(r, 0)));
        break;
      case 0x1810:
        if (r.size >= 8) {
          params.SetEXIF_ExifImageWidth(int32_t(c.U32(r, 0)));
          params.SetEXIF_ExifImageHeight(int32_t(c.U32(r, 4)));
        }
        break;
      case 0x1818:
        if (r.size >= 12) {
          params.SetEXIF_ShutterSpeedValue(LittleFloat(r.data + 4));
          params.SetEXIF_ApertureValue(LittleFloat(r.data + 8));
        }
        break;
      default: break;
    }
  });
  TIEBitmap& thumb = params.EnsureEXIF_Bitmap();
  // Emptied first, so a file without a readable JPEG does not keep an earlier thumbnail.
  thumb.FreeImage();
  Jpeg smallest{};
  if (PickJpeg(c, [](int32_t w, int32_t h, int32_t kw, int32_t kh) { return w < kw && h < kh; }, smallest))
    DecodeJpeg(smallest, thumb);
  TIETagsHandler& note = params.EXIF_MakerNote();
  note.Clear();
  note.SetLittleEndian(c.LittleEndian());
  if (!makerNote.empty()) note.Data() = MakerNote(makerNote, c.LittleEndian());
  params.CheckHasEXIFData();
}

bool CiffLargestJpeg(const uint8_t* data, size_t size, TIEBitmap& bitmap) {
  TCiffContainer c;
  Jpeg largest{};
  // Without a container or a readable JPEG the bitmap is left as it was.
  if (!c.Open(data, size) ||
      !PickJpeg(c, [](int32_t w, int32_t h, int32_t kw, int32_t kh) { return w > kw && h > kh; }, largest))
    return false;
  return DecodeJpeg(largest, bitmap);
}

}  // namespace cameraraw
