/*
 * Writes the drawing containers of a workbook as XLS records. The constructor makes the plan that
 * the other methods share: which sheets have drawings, their shape id ranges, and the distinct
 * pictures with their use counts. From it WriteDrawingGroup builds the workbook-wide id table and
 * picture store, WriteDrawings the shapes, OBJ and text records of one sheet, and WriteNotes the
 * comments. A container's position in its sheet, counted from one, serves as its object id in both
 * OBJ and NOTE. The sheets' containers therefore must not change between construction and the last
 * write.
 */
#include "formats/spreadsheet/xls/XLSDrawing.h"

#include "formats/containers/crypto/HashAlgorithms.h"

#include <algorithm>
#include <cmath>

using namespace xls::escher;
using xls::TdxXLSRecordData;
using K = TdxSpreadSheetContainerKind;
using AnchorType = TdxSpreadSheetContainerAnchorType;

namespace {

constexpr size_t kMaxRecordBody = 8224;
constexpr uint32_t kShapesPerCluster = 1024;

// A little-endian byte builder with OfficeArt record framing.
class Bytes {
 public:
  std::vector<uint8_t> Data;
  // Keeps the low byte only, which lets U16 and U32 pass their shifted values without masking.
  void U8(uint32_t v) { Data.push_back(uint8_t(v)); }
  void U16(uint32_t v) { U8(v), U8(v >> 8); }
  void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
  void Append(std::span<const uint8_t> b) { Data.insert(Data.end(), b.begin(), b.end()); }
  void Zeros(size_t n) { Data.insert(Data.end(), n, 0); }
  // A record header; the answer is where its length goes.
  size_t Header(uint16_t type, uint16_t version, uint16_t instance, uint32_t length = 0) {
    // Version in the low four bits, instance in the upper twelve: version 3 with instance 12 gives
    // 0x00C3.
    U16(uint32_t(version & 15) | uint32_t(instance) << 4), U16(type);
    const size_t at = Data.size();
    U32(length);
    return at;
  }
  // Overwrites four bytes already written, for lengths known only once the content is in place.
  void Patch(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) Data[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  // The length of a record whose header holds its length at `at`: what follows the header.
  void Close(size_t at, uint32_t extra = 0) { Patch(at, uint32_t(Data.size() - (at + 4)) + extra); }
};

// Red and blue change places and alpha is dropped: 0xFFFF0000 becomes 0x0000FF.
uint32_t ColorRef(TdxAlphaColor c) { return (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16; }

// These codes are ones the reader's table maps back to the same style. None also gives 0; its
// absence of a line is told by property 0x01FF.
uint16_t LineDashing(TdxSpreadSheetPenStyle style) {
  switch (style) {
    case TdxSpreadSheetPenStyle::Dash: return 6;
    case TdxSpreadSheetPenStyle::Dot: return 2;
    case TdxSpreadSheetPenStyle::DashDot: return 3;
    case TdxSpreadSheetPenStyle::DashDotDot: return 4;
    default: return 0;
  }
}

// 9525 EMU to a pixel at 96 pixels an inch, so 10 pixels are 95250. Values too large for the
// 32-bit property stop at its limits.
int32_t ToEMU(double pixels) { return int32_t(std::clamp<int64_t>(std::llround(pixels * 9525.0), INT32_MIN, INT32_MAX)); }

bool IsTextContainer(const TdxSpreadSheetContainer& c) { return c.Kind == K::TextBox || c.Kind == K::Comment; }

// The picture a container stores: its image, or the texture of its fill.
TdxSharedImageHandle StoredImage(const TdxSpreadSheetContainer& c) {
  const TdxSharedImageHandle& image = c.Kind == K::Picture ? c.Picture.Image : c.Shape.BrushTexture;
  // Null covers an absent image, an empty one and a format the store cannot hold. The constructor
  // and ShapeContainer both ask here, so an image referred to by a shape is one that was put in
  // the store.
  return image && !image->Empty() && TdxSpreadSheetMSODrawingWriter::BlipType(*image) != 0 ? image : nullptr;
}

uint16_t ObjectType(const TdxSpreadSheetContainer& c) {
  switch (c.Kind) {
    case K::TextBox: return otText;
    case K::Picture: return otPicture;
    case K::Comment: return otComment;
    // The object type has no round rectangle of its own here; that outline is kept by the shape
    // type in FSP.
    case K::Shape: return c.Shape.ShapeType == TdxSpreadSheetShapeType::stEllipse ? otOval : otRectangle;
  }
  return otRectangle;
}

uint16_t ShapeType(const TdxSpreadSheetContainer& c) {
  if (c.Kind == K::Picture) return c.Picture.Image ? sptPictureFrame : sptRectangle;
  if (IsTextContainer(c)) return sptTextBox;
  switch (c.Shape.ShapeType) {
    case TdxSpreadSheetShapeType::stRoundRect: return sptRoundRectangle;
    case TdxSpreadSheetShapeType::stEllipse: return sptEllipse;
    default: return sptRectangle;
  }
}

void WriteUtf16(Bytes& b, std::u16string_view s) {
  for (char16_t ch : s) b.U16(ch);
}

}  // namespace

// --- pictures ----------------------------------------------------------------------------

uint8_t TdxSpreadSheetMSODrawingWriter::BlipType(const TdxSpreadSheetImage& image) {
  // The number is the picture kind used in the store, and 0 means it cannot be stored. A BMP must
  // be longer than its 14-byte file header, because BlipRecord cuts that header off.
  switch (image.DataFormat()) {
    case TdxSpreadSheetImageFormat::EMF: return 2;
    case TdxSpreadSheetImageFormat::WMF: return 3;
    case TdxSpreadSheetImageFormat::JPEG: return 5;
    case TdxSpreadSheetImageFormat::PNG: return 6;
    case TdxSpreadSheetImageFormat::BMP: return image.Data().size() > 14 ? 7 : 0;
    case TdxSpreadSheetImageFormat::TIFF: return 0x11;
    default: return 0;  // not a kind the store holds
  }
}

std::vector<uint8_t> TdxSpreadSheetMSODrawingWriter::BlipRecord(const TdxSpreadSheetImage& image, std::array<uint8_t, 16>& uid) {
  const uint8_t type = BlipType(image);
  std::span<const uint8_t> data = image.Data();
  if (type == 7) data = data.subspan(14);  // a DIB: the bitmap without its file header
  // The digest is taken over the bytes as stored, for a BMP without the file header. It also goes
  // back through uid, since the store entry repeats it.
  const TdxMD4Byte16 digest = dxMD4Digest(data.data(), data.size());
  std::copy(digest.begin(), digest.end(), uid.begin());
  Bytes b;
  uint16_t instance = 0;
  switch (type) {
    case 2: instance = 0x3D4; break;
    case 3: instance = 0x216; break;
    case 5: instance = 0x46A; break;
    case 6: instance = 0x6E0; break;
    case 7: instance = 0x7A8; break;
    case 0x11: instance = 0x6E4; break;
    default: break;
  }
  // The record type follows from the kind, so PNG, 6, becomes 0xF01E. TIFF falls outside that run
  // and has a type of its own.
  const uint16_t recordType = uint16_t(type == 0x11 ? 0xF029 : 0xF018 + type);
  const size_t length = b.Header(recordType, 0, instance);
  b.Append(uid);
  if (type == 2 || type == 3) {
    // A metafile kept as it is: its header, then the bits uncompressed.
    int32_t bounds[4] = {0, 0, 0, 0};
    int32_t size[2] = {0, 0};
    ByteReader r(data);
    // The header is read only for the bounds and the size. If it is too short, values not reached
    // stay zero and the picture is still written.
    try {
      if (type == 2) {
        // An EMF header has its bounds at byte 8 and its frame at byte 24. The frame is in
        // hundredths of a millimetre, 360 EMU each, so a width of 2540 gives 914400, one inch. The
        // 64-bit difference avoids overflow with extreme corners.
        r.Seek(8);
        for (int32_t& v : bounds) v = r.I32LE();
        int32_t frame[4];
        for (int32_t& v : frame) v = r.I32LE();
        size[0] = int32_t(std::clamp<int64_t>(int64_t(frame[2] - int64_t(frame[0])) * 360, 0, INT32_MAX));
        size[1] = int32_t(std::clamp<int64_t>(int64_t(frame[3] - int64_t(frame[1])) * 360, 0, INT32_MAX));
      } else if (r.U32LE() == 0x9AC6CDD7) {
        // A placeable WMF gives its bounds in units of its own with the number of units to the
        // inch behind them: 1440 units at 1440 to the inch are 914400 EMU. Zero to the inch leaves
        // the size at zero, which also avoids the division.
        r.Skip(2);
        for (int32_t& v : bounds) v = r.I16LE();
        const int inch = r.U16LE();
        if (inch > 0) {
          size[0] = int32_t(std::clamp<int64_t>(int64_t(bounds[2] - bounds[0]) * 914400 / inch, 0, INT32_MAX));
          size[1] = int32_t(std::clamp<int64_t>(int64_t(bounds[3] - bounds[1]) * 914400 / inch, 0, INT32_MAX));
        }
      }
    } catch (const EEndOfData&) {
    }
    b.U32(uint32_t(data.size()));
    for (int32_t v : bounds) b.U32(uint32_t(v));
    b.U32(uint32_t(size[0])), b.U32(uint32_t(size[1]));
    // The length appears twice, unpacked and stored, and the two agree because nothing is
    // compressed.
    b.U32(uint32_t(data.size()));
    b.U8(0xFE), b.U8(0xFE);  // stored, no filter
  } else {
    // One byte between the UID and the data; BlipImage skips it with its + 1.
    b.U8(0xFF);  // the tag
  }
  b.Append(data);
  b.Close(length);
  return std::move(b.Data);
}

// --- the workbook ------------------------------------------------------------------------

TdxSpreadSheetMSODrawingWriter::TdxSpreadSheetMSODrawingWriter(const TdxSpreadSheet& book, TdxXLSDrawingWriterContext& owner)
    : book_(book), owner_(owner) {
  // Clusters count from 1, so the first drawing's ids start at 1024. Cluster numbers are never
  // shared between sheets, which keeps shape ids unique in the workbook.
  uint32_t cluster = 1;
  for (int s = 0; s < book.SheetCount(); ++s) {
    const TdxSpreadSheetTableView& sheet = book.Sheet(s);
    const auto& containers = sheet.Containers();
    if (containers.empty()) continue;
    Drawing d;
    d.Sheet = s;
    d.Id = uint32_t(drawings_.size() + 1);
    // This first id goes to the patriarch, the group shape that holds the others. Container i gets
    // the id i + 1 further on, which is why Shapes is one more than the containers counted.
    d.FirstShapeId = cluster * kShapesPerCluster;
    // Object ids of one sheet are 16-bit.
    d.Shapes = uint32_t(std::min<size_t>(containers.size(), 0xFFFF)) + 1;
    // Rounded up to whole clusters: 1024 shapes take one, 1025 take two.
    cluster += (d.Shapes + kShapesPerCluster - 1) / kShapesPerCluster;
    drawings_.push_back(d);
    for (size_t i = 0; i + 1 < d.Shapes; ++i) {
      TdxSharedImageHandle image = StoredImage(containers[i]);
      if (!image) continue;
      // Pictures are matched by handle, not by content: containers sharing one image share one
      // entry, and each use adds to its count.
      auto it = std::find_if(pictures_.begin(), pictures_.end(), [&](const Picture& p) { return p.Image == image; });
      if (it == pictures_.end()) it = pictures_.insert(pictures_.end(), Picture{image, 0});
      ++it->References;
    }
  }
}

// Numbers start at one, as the file wants them, and follow the order in which pictures_ is written
// to the store. The reader takes the one off again.
int TdxSpreadSheetMSODrawingWriter::BlipIdOf(const TdxSharedImageHandle& image) const {
  if (!image) return -1;
  for (size_t i = 0; i < pictures_.size(); ++i)
    if (pictures_[i].Image == image) return int(i + 1);
  return -1;
}

std::vector<TdxXLSRecordData> TdxSpreadSheetMSODrawingWriter::WriteDrawingGroup() {
  std::vector<TdxXLSRecordData> records;
  // Without drawings on any sheet there is no group to write.
  if (drawings_.empty()) return records;
  Bytes b;
  const size_t group = b.Header(DggContainer, 15, 0);
  // The shape id clusters: each drawing takes whole clusters of 1024 ids.
  std::vector<std::pair<uint32_t, uint32_t>> clusters;  // drawing id, ids used
  uint32_t shapes = 0, maxId = 0;
  for (const Drawing& d : drawings_) {
    shapes += d.Shapes;
    // First ids rise from drawing to drawing, so the last one leaves the highest id.
    maxId = d.FirstShapeId + d.Shapes - 1;
    for (uint32_t left = d.Shapes; left > 0;) {
      // A drawing of 1500 shapes makes two entries, 1024 and 476.
      const uint32_t used = std::min(left, kShapesPerCluster);
      clusters.emplace_back(d.Id, used);
      left -= used;
    }
  }
  b.Header(FDGG, 0, 0, uint32_t(16 + 8 * clusters.size()));
  // The cluster count is written one higher than the entries that follow, in line with the
  // numbering that starts at 1.
  b.U32(maxId + 1), b.U32(uint32_t(clusters.size() + 1)), b.U32(shapes), b.U32(uint32_t(drawings_.size()));
  for (const auto& [id, used] : clusters) b.U32(id), b.U32(used);
  if (!pictures_.empty()) {
    const size_t store = b.Header(BStoreContainer, 15, uint16_t(pictures_.size()));
    for (const Picture& p : pictures_) {
      std::array<uint8_t, 16> uid{};
      const std::vector<uint8_t> blip = BlipRecord(*p.Image, uid);
      const uint8_t type = BlipType(*p.Image);
      // The entry's length covers its 36-byte head and the BLIP inside it.
      b.Header(FBSE, 2, type, uint32_t(36 + blip.size()));
      b.U8(type), b.U8(type);
      b.Append(uid);
      b.U16(0x00FF);
      b.U32(uint32_t(blip.size()));
      b.U32(p.References);
      b.U32(0);  // foDelay
      // The zero name length tells a reader that the BLIP starts right behind the head. With these
      // four bytes the head comes to 2 + 16 + 2 + 4 + 4 + 4 + 4 = 36.
      b.Zeros(4);  // unused, cbName, unused, unused
      b.Append(blip);
    }
    b.Close(store);
  }
  b.Header(SplitMenuColors, 0, 4, 16);
  b.U32(0x0800000D), b.U32(0x0800000C), b.U32(0x08000017), b.U32(0x100000F7);
  b.Close(group);
  // Runs of MSODRAWINGGROUP records, each at most one record long.
  for (size_t at = 0; at < b.Data.size(); at += kMaxRecordBody) {
    // The cut ignores OfficeArt record borders: 20000 bytes become bodies of 8224, 8224 and 3552.
    // They have to be joined again, in order, before they can be parsed.
    const size_t n = std::min(kMaxRecordBody, b.Data.size() - at);
    records.push_back({xls::MSODRAWINGGROUP, std::vector<uint8_t>(b.Data.begin() + ptrdiff_t(at), b.Data.begin() + ptrdiff_t(at + n))});
  }
  return records;
}

// --- one shape ---------------------------------------------------------------------------

std::vector<uint8_t> TdxSpreadSheetMSODrawingWriter::ShapeContainer(const TdxSpreadSheetTableView& sheet,
                                                                   const TdxSpreadSheetContainer& c, uint32_t shapeId) {
  Bytes b;
  const bool text = IsTextContainer(c);
  const size_t container = b.Header(SpContainer, 15, 0);
  // The shape type travels in the instance field, and the 8-byte body holds the id and the flags.
  b.Header(FSP, 2, ShapeType(c), 8);
  b.U32(shapeId);
  // 0x40 and 0x80 are the flip bits that CreateContainer tests.
  b.U32(0x0A00 | (c.Transform.FlipHorizontally ? 0x40 : 0) | (c.Transform.FlipVertically ? 0x80 : 0));

  // Simple properties first, then the data of the complex ones in the same order.
  std::vector<std::pair<uint16_t, uint32_t>> props;
  Bytes complex;
  auto complexText = [&](uint16_t id, std::u16string_view s) {
    // The value of a complex property is its byte count, terminator included: "abc" gives 8. The
    // entry and its data must be added together, or the data of the properties after it would be
    // read from the wrong place.
    props.emplace_back(id, uint32_t(2 * s.size() + 2));
    WriteUtf16(complex, s);
    complex.U16(0);
  };
  if (text) {
    const auto& box = c.TextBox;
    props.emplace_back(0x0081, uint32_t(ToEMU(box.ContentOffsetLeft)));
    props.emplace_back(0x0082, uint32_t(ToEMU(box.ContentOffsetTop)));
    props.emplace_back(0x0083, uint32_t(ToEMU(box.ContentOffsetRight)));
    props.emplace_back(0x0084, uint32_t(ToEMU(box.ContentOffsetBottom)));
    // 0 wraps and 2 does not; the reader takes values below 2 as wrapping.
    props.emplace_back(0x0085, box.WordWrap ? 0u : 2u);
  }
  const TdxSharedImageHandle image = StoredImage(c);
  const int blipId = BlipIdOf(image);
  // The fill type: 3 for a picture fill, 0 for a plain colour.
  if (c.Kind != K::Picture) props.emplace_back(0x0180, blipId > 0 ? 3u : 0u);
  double angle = std::fmod(c.Transform.RotationAngle, 360.0);
  // 16.16 fixed point, so 45 degrees is 2949120. A negative angle goes through int32_t to keep its
  // two's complement form.
  props.emplace_back(0x0004, uint32_t(int32_t(std::llround(angle * 65536.0))));
  // The same store number goes under a different id: 0x4104 for the picture shown, 0x4186 for the
  // texture of a fill.
  if (blipId > 0) props.emplace_back(c.Kind == K::Picture ? 0x4104 : 0x4186, uint32_t(blipId));
  const TdxAlphaColor fill = c.Shape.BrushColor;
  props.emplace_back(0x0181, (fill >> 24) == 0 ? 0x08000041u : ColorRef(fill));
  // Whether the shape is filled and has a line, so that other readers agree with ours.
  const bool filled = (fill >> 24) != 0 || blipId > 0;
  // Bit 20 marks the fill flag as given and bit 4 is the flag. A texture counts as a fill even
  // when the colour is fully transparent.
  props.emplace_back(0x01BF, 0x00100000u | (filled ? 0x10u : 0u));
  const bool line = c.Shape.PenStyle != TdxSpreadSheetPenStyle::None && (c.Shape.PenColor >> 24) != 0;
  props.emplace_back(0x01C0, line ? ColorRef(c.Shape.PenColor) : 0x08000040u);
  props.emplace_back(0x01CE, LineDashing(c.Shape.PenStyle));
  props.emplace_back(0x01CB, uint32_t(ToEMU(c.Shape.PenWidth)));
  // The same pairing for the line: bit 19 marks it as given, bit 3 tells whether there is one.
  props.emplace_back(0x01FF, 0x00080000u | (line ? 0x08u : 0u));
  if (!c.Visible) props.emplace_back(0x03BF, 0x00020002u);
  if (!c.Name.empty()) complexText(0xC380, c.Name);
  if (c.Hyperlink) {
    std::vector<uint8_t> link = owner_.HyperlinkData(*c.Hyperlink);
    if (!link.empty()) {
      props.emplace_back(0xC382, uint32_t(link.size()));
      complex.Append(link);
      // The tip goes in after its link, because ComplexProperty attaches it to a link already
      // read. When no link data comes back, the tip is left out as well.
      if (!c.Hyperlink->ScreenTip.empty()) complexText(0xC38D, c.Hyperlink->ScreenTip);
    }
  }
  // Property ids in ascending order, as readers expect them; the complex ones were added so.
  std::stable_sort(props.begin(), props.end(), [](const auto& x, const auto& y) { return (x.first & 0x3FFF) < (y.first & 0x3FFF); });
  // The instance carries the number of properties, from which a reader knows where the table ends
  // and the complex data begins.
  const size_t opt = b.Header(FOPT, 3, uint16_t(props.size()));
  for (const auto& [id, value] : props) b.U16(id), b.U32(value);
  b.Append(complex.Data);
  b.Close(opt);

  // The anchor: cells and offsets in 1/1024 of the column and 1/256 of the row.
  b.Header(ClientAnchor, 0, 0, 18);
  // 3 for absolute, 2 for one-cell and 0 for two-cell, the numbers ApplyAnchor tests in the low
  // two bits.
  b.U16(c.AnchorType == AnchorType::catAbsolute ? 3 : c.AnchorType == AnchorType::catOneCell ? 2 : 0);
  const TdxSpreadSheetRect bounds = sheet.ContainerBounds(c);
  // Writes one corner. The container's own anchor point is used when its offset lies inside its
  // cell; otherwise the cell is looked up from the pixel position and the offset measured from
  // that cell's edge.
  auto point = [&](const TdxSpreadSheetContainerAnchorPoint* p, int x, int y) {
    int column = 0, row = 0, dx = 0, dy = 0;
    if (p && p->OffsetX >= 0 && p->OffsetY >= 0 && p->OffsetX < sheet.ColumnWidth(p->Cell.Column) &&
        p->OffsetY < sheet.RowHeight(p->Cell.Row)) {
      column = p->Cell.Column, row = p->Cell.Row, dx = p->OffsetX, dy = p->OffsetY;
    } else {
      column = sheet.ColumnAt(std::max(x, 0));
      row = sheet.RowAt(std::max(y, 0));
      dx = int(std::max<int64_t>(x, 0) - sheet.ColumnPosition(column));
      dy = int(std::max<int64_t>(y, 0) - sheet.RowPosition(row));
    }
    const int width = sheet.ColumnWidth(column), height = sheet.RowHeight(row);
    b.U16(xls::XLSClampByte(column));
    // 32 pixels into a column 64 wide become 512. The upper limit of 1023 keeps the point inside
    // the cell, and a column of zero width gets 0, avoiding a division by zero.
    b.U16(width > 0 ? uint16_t(std::clamp<int64_t>(std::llround(dx * 1024.0 / width), 0, 1023)) : 0);
    b.U16(xls::XLSClampWord(row));
    b.U16(height > 0 ? uint16_t(std::clamp<int64_t>(std::llround(dy * 256.0 / height), 0, 255)) : 0);
  };
  // An absolute container passes no point for either corner and a one-cell one only its first, so
  // the rest comes from the pixel bounds.
  point(c.AnchorType != AnchorType::catAbsolute ? &c.AnchorPoint1 : nullptr, bounds.Left, bounds.Top);
  point(c.AnchorType == AnchorType::catTwoCell ? &c.AnchorPoint2 : nullptr, bounds.Right, bounds.Bottom);
  b.Header(ClientData, 0, 0, 0);
  // A text container's ClientTextbox follows in an MSODRAWING of its own.
  b.Close(container, text ? 8 : 0);
  return std::move(b.Data);
}

// --- one sheet ---------------------------------------------------------------------------

std::vector<TdxXLSRecordData> TdxSpreadSheetMSODrawingWriter::WriteDrawings(int sheetIndex) {
  std::vector<TdxXLSRecordData> records;
  auto d = std::find_if(drawings_.begin(), drawings_.end(), [&](const Drawing& x) { return x.Sheet == sheetIndex; });
  // A sheet without containers got no entry in the plan, and so no records.
  if (d == drawings_.end()) return records;
  const TdxSpreadSheetTableView& sheet = book_.Sheet(sheetIndex);
  const auto& containers = sheet.Containers();
  size_t firstDrawing = 0;
  uint32_t total = 0;  // OfficeArt bytes of every MSODRAWING of the sheet
  // Number 0 is the patriarch, so containers start at 1 and k belongs to containers[k - 1].
  // WriteNotes counts the same way, which ties a NOTE to its OBJ.
  for (uint32_t k = 1; k < d->Shapes; ++k) {
    const TdxSpreadSheetContainer& c = containers[k - 1];
    const bool text = IsTextContainer(c);
    Bytes b;
    if (k == 1) {
      // The drawing, the group and its patriarch shape; their lengths are set at the end.
      b.Header(DgContainer, 15, 0);
      b.Header(FDG, 0, uint16_t(d->Id), 8);
      b.U32(d->Shapes), b.U32(d->FirstShapeId + d->Shapes - 1);
      b.Header(SpgrContainer, 15, 0);
      const size_t group = b.Header(SpContainer, 15, 0);
      b.Header(FSPGR, 1, 0, 16);
      b.Zeros(16);
      b.Header(FSP, 2, 0, 8);
      b.U32(d->FirstShapeId), b.U32(0x0005);
      // Closes the patriarch's own container only. The drawing and the group around it keep a zero
      // length until the sheet's total is known.
      b.Close(group);
    }
    b.Append(ShapeContainer(sheet, c, d->FirstShapeId + k));
    // Counts OfficeArt bytes alone; OBJ, TXO and CONTINUE records lie between them in the file but
    // not inside the containers.
    total += uint32_t(b.Data.size());
    if (k == 1) firstDrawing = records.size();
    records.push_back({xls::MSODRAWING, std::move(b.Data)});

    // OBJ: the common object data, a picture's format and options, a note's data, the end.
    Bytes obj;
    const uint16_t type = ObjectType(c);
    // Tag, then length: 0x12 is 18 bytes, made up of type, id and flags of two bytes each and 12
    // zeros.
    obj.U16(0x0015), obj.U16(0x0012), obj.U16(type), obj.U16(k), obj.U16(0x6011);
    obj.Zeros(12);
    if (type == otPicture) {
      obj.U16(0x0007), obj.U16(2), obj.U16(0xFFFF);
      obj.U16(0x0008), obj.U16(2), obj.U16(0x0001);
    }
    if (type == otComment) {
      obj.U16(0x000D), obj.U16(0x0016);
      // Derived from the object number and the sheet, so saving the same workbook again gives the
      // same bytes.
      for (int i = 0; i < 16; ++i) obj.U8(uint8_t((k * 37 + uint32_t(i) * 11 + uint32_t(sheetIndex)) & 0xFF));  // a note id
      obj.U16(0), obj.U32(0);
    }
    obj.U32(0);
    records.push_back({xls::OBJ, std::move(obj.Data)});
    if (!text) continue;

    Bytes clientText;
    // A bare header of type 0xF00D with no content. These are the 8 bytes that ShapeContainer has
    // already added to the shape's length, so the two must stay in step.
    clientText.U32(0xF00D0000), clientText.U32(0);
    total += 8;
    records.push_back({xls::MSODRAWING, std::move(clientText.Data)});
    const std::u16string body = c.TextBox.Text ? c.TextBox.Text->Value() : std::u16string();
    // The character count in TXO is a 16-bit field, so longer text is cut at 65535.
    const size_t n = std::min<size_t>(body.size(), 0xFFFF);
    Bytes txo;
    const int horizontal = c.TextBox.AlignHorz == TAlignment::taCenter ? 2 : c.TextBox.AlignHorz == TAlignment::taRightJustify ? 3 : 1;
    const int vertical = c.TextBox.AlignVert == TVerticalAlignment::taVerticalCenter ? 2
                         : c.TextBox.AlignVert == TVerticalAlignment::taAlignBottom ? 3 : 1;
    std::vector<std::pair<uint16_t, uint16_t>> runs;  // first character, font index
    if (n > 0) {
      const auto* formatted = dynamic_cast<const TdxSpreadSheetFormattedSharedString*>(c.TextBox.Text.get());
      // Run starts are one-based in the model and zero-based in the file. A run outside the text,
      // or not beyond the one before it, is left out, so the starts written strictly rise.
      if (formatted)
        for (const auto& run : formatted->Runs())
          if (run.StartIndex >= 1 && size_t(run.StartIndex - 1) < n && (runs.empty() || run.StartIndex - 1 > runs.back().first))
            runs.emplace_back(uint16_t(run.StartIndex - 1), uint16_t(owner_.FontIndex(run.Font ? run.Font : c.TextBox.Font)));
      // The first run has to start at character 0; if none does, one with the box's font is put in
      // front.
      if (runs.empty() || runs.front().first != 0) runs.insert(runs.begin(), {0, uint16_t(owner_.FontIndex(c.TextBox.Font))});
      // A last run at the text's length closes the list. ReadTxoBody drops it, since it starts no
      // character.
      runs.emplace_back(uint16_t(n), 0);
    }
    // Horizontal from bit 1 and vertical from bit 4: left and top, 1 and 1, give 2 + 16 = 18.
    txo.U16(uint32_t(horizontal * 2 + vertical * 16)), txo.U16(0);
    txo.Zeros(6);
    txo.U16(uint32_t(n)), txo.U16(uint32_t(8 * runs.size()));
    txo.Zeros(4);
    records.push_back({xls::TXO, std::move(txo.Data)});
    // The characters in CONTINUE records of their own, each opening with its options byte.
    constexpr size_t kCharsPerRecord = (kMaxRecordBody - 1) / 2;
    // With the options byte, 4111 two-byte characters fit a record: 10000 characters go out as
    // 4111, 4111 and 1778.
    for (size_t at = 0; at < n; at += kCharsPerRecord) {
      Bytes part;
      part.U8(0x01);
      WriteUtf16(part, std::u16string_view(body).substr(at, std::min(kCharsPerRecord, n - at)));
      records.push_back({xls::CONTINUE, std::move(part.Data)});
    }
    if (n > 0) {
      constexpr size_t kRunsPerRecord = kMaxRecordBody / 8;
      // Runs start in a fresh record after the text, where the reader looks for them. 1028 runs of
      // 8 bytes fill one exactly, so no run is split.
      for (size_t at = 0; at < runs.size(); at += kRunsPerRecord) {
        Bytes part;
        for (size_t i = at; i < std::min(runs.size(), at + kRunsPerRecord); ++i) part.U16(runs[i].first), part.U16(runs[i].second), part.Zeros(4);
        records.push_back({xls::CONTINUE, std::move(part.Data)});
      }
    }
  }
  // The drawing and group containers span every MSODRAWING of the sheet.
  if (total > 0) {
    // Offset 4 is the length of the drawing container, whose 8-byte header is not counted. Behind
    // it come the 16 bytes of FDG, so the group's header is at 24, its length at 28 and its
    // content at 32. With a total of 1000 the two lengths are 992 and 968.
    auto& first = records[firstDrawing].Body;
    auto patch = [&first](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) first[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    patch(4, total - 8);
    patch(28, total - 32);
  }
  return records;
}

std::vector<TdxXLSRecordData> TdxSpreadSheetMSODrawingWriter::WriteNotes(int sheetIndex) {
  std::vector<TdxXLSRecordData> records;
  auto d = std::find_if(drawings_.begin(), drawings_.end(), [&](const Drawing& x) { return x.Sheet == sheetIndex; });
  if (d == drawings_.end()) return records;
  const auto& containers = book_.Sheet(sheetIndex).Containers();
  // Cell, shown flag, object id and author.
  for (uint32_t k = 1; k < d->Shapes; ++k) {
    const TdxSpreadSheetContainer& c = containers[k - 1];
    // Skipped containers still use up their number, so k stays equal to the id in the OBJ record.
    if (c.Kind != K::Comment) continue;
    Bytes note;
    note.U16(xls::XLSClampWord(c.CommentCell.Row)), note.U16(xls::XLSClampWord(c.CommentCell.Column));
    note.U16(c.Visible ? 0x0002 : 0), note.U16(k);
    const std::u16string_view author = std::u16string_view(c.Author).substr(0, 0xFFFF);
    // One byte a character is enough while none is above 0xFF; a single wider one makes the whole
    // name two-byte. The options byte tells ReadNoteBody which it is.
    const bool wide = std::any_of(author.begin(), author.end(), [](char16_t ch) { return ch > 0xFF; });
    note.U16(uint32_t(author.size())), note.U8(wide ? 1 : 0);
    for (char16_t ch : author) wide ? note.U16(ch) : note.U8(ch);
    note.U8(0);  // the byte after the author
    records.push_back({xls::NOTE, std::move(note.Data)});
  }
  return records;
}
