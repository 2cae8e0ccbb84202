/*
 * Turns OfficeArt drawing data and the OBJ, TXO and NOTE records of an XLS sheet into containers
 * on that sheet. The drawing reader walks a record body, gathers the current shape's properties in
 * shape_ and keeps pictures in images_, which outlives a single Read. ReadObj then turns the
 * pending shape into a container and remembers its index, in last_ for the TXO that follows and in
 * objects_ by object id for a later NOTE. So the order matters: the pictures before the shapes
 * that use them, the shape before its OBJ, and the OBJ before its TXO and NOTE. Creating a
 * container uses up the pending shape.
 */
#include "formats/spreadsheet/xls/XLSDrawing.h"

#include "formats/common/Stream.h"
#include "formats/containers/zip/ZipPackage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace xls::escher;
using AnchorType = TdxSpreadSheetContainerAnchorType;

// There are 914400 EMU to the inch and 96 pixels, so a pixel is 9525 EMU: 91440 gives 9.6, rounded
// to 10. The clamp to half the int range leaves callers room to add two results without overflow.
int xls::escher::EMUToPixels(int64_t emu) {
  return int(std::clamp<int64_t>(std::llround(double(emu) * 96.0 / 914400.0), INT32_MIN / 2, INT32_MAX / 2));
}

namespace {

constexpr TdxAlphaColor kInfoBackground = 0xFFFFFFE1;
constexpr TdxAlphaColor kBlack = 0xFF000000;
// A metafile never inflates beyond this, whatever its header says.
constexpr uint32_t kMaxMetafileSize = 64u << 20;

// TColor keeps red in its low byte and the alpha colour keeps it in bits 16 to 23, so red and blue
// change places: 0x0000FF becomes 0xFFFF0000.
TdxAlphaColor Opaque(TColor color) {
  return 0xFF000000u | (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
}

// A metafile BLIP's data after its UIDs: the header, then the (deflated) bits.
std::vector<uint8_t> MetafileBits(std::span<const uint8_t> data) {
  // A header cut short throws EEndOfData from here, which BlipImage turns into an empty result.
  ByteReader r(data);
  const uint32_t size = r.U32LE();
  r.Skip(16 + 8);  // rcBounds, ptSize
  const uint32_t saved = r.U32LE();
  const uint8_t compression = r.U8();
  r.Skip(1);  // filter
  // The stored length is held to what is left, so a truncated picture still yields the bytes it
  // has.
  std::span<const uint8_t> bits = r.View(std::min<size_t>(saved, r.Remaining()));
  // A non-zero compression byte means the bits are stored as they are; the writer sets 0xFE. Zero
  // means they are deflated.
  if (compression != 0) return {bits.begin(), bits.end()};
  if (size > kMaxMetafileSize) return {};
  // A zlib stream: its two-byte header comes before the deflate data.
  if (bits.size() >= 2 && (bits[0] & 0x0F) == 8 && (bits[0] << 8 | bits[1]) % 31 == 0) bits = bits.subspan(2);
  // The remaining deflate data is unpacked to at most the size the header declares, which was
  // checked against the limit above. Data that fails to unpack gives an empty vector, which Handle
  // treats as no picture.
  TMemoryStream source(std::vector<uint8_t>(bits.begin(), bits.end())), target;
  try {
    dxZLibDecompress(source, int64_t(bits.size()), target, int64_t(size));
  } catch (const std::exception&) {
    return {};
  }
  return {target.Memory(), target.Memory() + target.Size()};
}

// A BMP file of a packed DIB (the header, the colour table and the bits).
std::vector<uint8_t> BitmapOfDib(std::span<const uint8_t> dib) {
  // The work here is finding where the pixel bits start, because the 14-byte file header put in
  // front must state that offset. An empty result means the DIB header makes no sense.
  if (dib.size() < 16) return {};
  ByteReader r(dib);
  const uint32_t headerSize = r.U32LE();
  if (headerSize < 12 || headerSize > dib.size()) return {};
  uint32_t bitCount = 0, colours = 0, compression = 0;
  // The 12-byte header has 16-bit fields, with the bit count at byte 10, and its colour table has
  // three bytes an entry instead of four.
  if (headerSize == 12) {
    r.Seek(10);
    bitCount = r.U16LE();
    colours = bitCount <= 8 ? 1u << bitCount : 0;
  } else if (headerSize >= 36) {
    // Bit count at 14, compression at 16 and colours used at 32: a header of at least 36 bytes
    // holds them all.
    r.Seek(14);
    bitCount = r.U16LE();
    compression = r.U32LE();
    r.Seek(32);
    colours = r.U32LE();
    // Zero colours used stands for a full table at 8 bits or fewer, so 8 bits means 256 entries.
    // Above 8 bits, zero means no table.
    if (colours == 0 && bitCount <= 8) colours = 1u << bitCount;
  }
  const uint64_t entry = headerSize == 12 ? 3 : 4;
  // For a 40-byte header with 8 bits and a full table this is 14 + 40 + 256 * 4 = 1078. The cap on
  // the colours and the 64-bit sum keep a wild count from wrapping round; the check against the
  // file size then rejects it.
  uint64_t offset = 14 + uint64_t(headerSize) + std::min<uint64_t>(colours, 65536) * entry;
  // The colour masks follow the header only when it is the 40-byte one; longer headers carry them
  // inside.
  if (headerSize == 40 && (compression == 3 || compression == 6)) offset += compression == 3 ? 12 : 16;  // bit fields
  const uint64_t fileSize = dib.size() + 14;
  if (offset > fileSize) return {};
  std::vector<uint8_t> out;
  out.reserve(size_t(fileSize));
  auto u16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  u16(0x4D42), u32(uint32_t(std::min<uint64_t>(fileSize, UINT32_MAX))), u16(0), u16(0), u32(uint32_t(offset));
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

// Several dash codes share a style, so reading is lossy: 7 to 10 all become DashDot. The codes the
// writer emits (0, 2, 3, 4 and 6) come back as the style they were written from.
TdxSpreadSheetPenStyle LineDashing(uint32_t value) {
  using P = TdxSpreadSheetPenStyle;
  static const P kStyles[16] = {P::Solid, P::Solid, P::Dot, P::DashDot, P::DashDotDot, P::Dot, P::Dash, P::DashDot,
                                P::DashDot, P::DashDot, P::DashDot, P::Solid, P::Solid, P::Solid, P::Solid, P::Solid};
  return kStyles[value & 15];
}

}  // namespace

// --- the walk ----------------------------------------------------------------------------

std::vector<uint8_t> TdxSpreadSheetMSODrawingReader::BlipImage(uint16_t instance, std::span<const uint8_t> data) {
  // Each kind has an instance with one UID and one (odd) with two.
  const bool twoUids = instance & 1;
  // A UID takes 16 bytes, so a PNG of instance 0x6E0 has 16 bytes ahead of its data and one of
  // 0x6E1 has 32. Masking off the low bit below lets one case serve both.
  const size_t uids = twoUids ? 32 : 16;
  try {
    switch (instance & ~1u) {
      case 0x216:  // WMF
      case 0x3D4:  // EMF
        if (data.size() < uids) return {};
        return MetafileBits(data.subspan(uids));
      case 0x46A: case 0x6E2:  // JPEG
      case 0x6E0:  // PNG
      case 0x6E4:  // TIFF
        // Bitmap kinds have one tag byte after the UIDs, hence the + 1; metafiles have their own
        // header there instead.
        if (data.size() < uids + 1) return {};
        return {data.begin() + ptrdiff_t(uids + 1), data.end()};
      case 0x7A8:  // DIB
        if (data.size() < uids + 1) return {};
        return BitmapOfDib(data.subspan(uids + 1));
      default: return {};
    }
  } catch (const EEndOfData&) {
    return {};
  }
}

// Only the pending shape is cleared. bseCount_ and images_ carry over, so shapes read later can
// refer to pictures stored by an earlier call.
void TdxSpreadSheetMSODrawingReader::Read(std::span<const uint8_t> body) {
  hasData_ = false;
  shape_ = {};
  ByteReader r(body);
  Walk(r);
}

// The tree is walked without recursion. For a container, Handle returns true with the reader just
// behind the header, so the next turn reads its first child; the ends of containers are not
// tracked. For a leaf, either Handle moves to the end or the Seek here does.
void TdxSpreadSheetMSODrawingReader::Walk(ByteReader& r) {
  while (r.Remaining() >= 8) {
    const uint16_t verInstance = r.U16LE();
    const uint16_t type = r.U16LE();
    const uint32_t length = r.U32LE();
    // OfficeArt record types start at 0xF000; anything lower means the reader is no longer on a
    // record header, and the walk stops.
    if (type < 0xF000) return;
    const size_t start = r.Position();
    // The length is compared with what remains before it is added, so an oversized one ends at the
    // data's end and cannot wrap the sum.
    const size_t end = length > r.Remaining() ? r.Size() : start + length;
    // The low four bits are the version and the upper twelve the instance: 0x00A3 is version 3,
    // instance 10.
    if (Handle(type, uint16_t(verInstance >> 4), r, end)) {
      hasData_ = true;
    } else {
      r.Seek(end);
    }
  }
}

// True means the reader already stands where the walk should go on, and marks the data as holding
// a drawing. False asks Walk to skip to the record's end and leaves hasData_ alone.
bool TdxSpreadSheetMSODrawingReader::Handle(uint16_t type, uint16_t instance, ByteReader& r, size_t end) {
  auto bounded = [&](size_t count) { return r.Position() + count <= end; };
  switch (type) {
    case SpContainer:
      shape_ = {};  // every shape starts from a clean state
      return true;
    case DggContainer: case BStoreContainer: case DgContainer: case SpgrContainer:
      return true;
    case FDGG:
      // The clusters after the 16-byte head are of no use here: on to the record's end.
      r.Seek(end);
      return true;
    case FBSE: {
      // Counted before the size check, so that a damaged entry still takes its place and the
      // picture numbers in later shapes keep matching.
      ++bseCount_;
      if (!bounded(36)) {
        r.Seek(end);
        return true;
      }
      // The fixed head is 36 bytes with the name length at byte 33: 33 skipped, one read, two
      // skipped. The name itself is passed over, but not beyond the record's end.
      r.Skip(33);
      const uint8_t nameLength = r.U8();
      r.Skip(2);
      r.Seek(std::min(end, r.Position() + nameLength));
      return true;  // the BLIP follows
    }
    case FSPGR:
      if (bounded(16)) r.Skip(16);
      return true;
    case FSP:
      // The shape type is not in the body: it comes as the instance of the record header.
      if (bounded(8)) {
        r.Skip(4);  // the shape id
        shape_.Flags = r.U32LE();
        shape_.ShapeType = instance;
      }
      r.Seek(end);
      return true;
    case FOPT: case TertiaryFOPT:
      // Here the instance is the number of properties. The Seek afterwards puts the walk right
      // however much of the record was consumed.
      ReadProperties(instance, r, end);
      r.Seek(end);
      return true;
    case ClientAnchor:
      // Two bytes of options and eight words make 18 bytes. A shorter record leaves HasAnchor
      // unset, and the container is then made without a position.
      if (bounded(18)) {
        shape_.AnchorOptions = r.U16LE();
        for (uint16_t& v : shape_.Anchor) v = r.U16LE();
        shape_.HasAnchor = true;
      }
      r.Seek(end);
      return true;
    default:
      if (type >= BlipFirst && type <= BlipLast) {
        // One picture per BSE; a BLIP outside the store is not a picture of it.
        if (bseCount_ == 0) return false;
        // The slots are numbered by store entry, so an entry without a usable picture leaves an
        // empty handle and the later ones keep their index.
        if (images_.size() < bseCount_) images_.resize(bseCount_);
        std::vector<uint8_t> bytes = BlipImage(instance, r.View(end - r.Position()));
        // The first picture found for an entry stays; a second BLIP under the same entry does not
        // replace it.
        if (!bytes.empty() && !images_[bseCount_ - 1]) images_[bseCount_ - 1] = owner_.DrawingBook().AddImage(std::move(bytes));
        return false;
      }
      return false;
  }
}

// --- properties --------------------------------------------------------------------------

void TdxSpreadSheetMSODrawingReader::ReadProperties(uint16_t count, ByteReader& r, size_t end) {
  // A table of 6-byte entries comes first, then the data of the complex ones in table order. Their
  // lengths are therefore collected while the table is read, and the data is handed out once the
  // table is done.
  std::vector<std::pair<uint16_t, uint32_t>> complex;
  for (uint16_t i = 0; i < count && r.Position() + 6 <= end; ++i) {
    const uint16_t id = r.U16LE();
    const uint32_t value = r.U32LE();
    // The top bit makes the value a byte count: id 0xC380 with value 10 means ten bytes of data,
    // four characters and a terminator.
    if (id & 0x8000) complex.emplace_back(id, value);
    else SimpleProperty(id, value);
  }
  for (const auto& [id, length] : complex) {
    // Complex data beyond the record is cut off there.
    const size_t take = std::min<size_t>(length, end - r.Position());
    ComplexProperty(id, r.View(take));
    // Once one piece is cut off, nothing remains for the properties after it.
    if (take < length) return;
  }
}

// The top byte selects the meaning: 0x10 a system colour, 0x08 a palette index in the low byte,
// otherwise red, green and blue from the low byte up. So 0x0800000A looks up entry 10. No value
// means the caller keeps what the shape had.
std::optional<TdxAlphaColor> TdxSpreadSheetMSODrawingReader::Color(uint32_t value, bool schemeLookup) const {
  const uint8_t flags = uint8_t(value >> 24);
  if (flags & 0x10) return std::nullopt;  // a system colour
  if (flags & 0x08) {
    if (!schemeLookup) return std::nullopt;
    const TColor c = owner_.PaletteColor(int(value & 0xFF));
    if (c == clDefault || c == clNone) return std::nullopt;
    return Opaque(c);
  }
  return Opaque(value & 0xFFFFFF);
}

void TdxSpreadSheetMSODrawingReader::SimpleProperty(uint16_t id, uint32_t value) {
  switch (id) {
    case 0x0004: {
      // Signed 16.16 fixed point: 0x005A0000 is 90 degrees. The cast to int32_t comes first so
      // that negative angles survive.
      double angle = double(int32_t(value)) / 65536.0;
      angle = std::fmod(angle, 360.0);
      if (angle <= -360) angle += 360;
      shape_.Rotation = angle;
      break;
    }
    case 0x0081: case 0x0082: case 0x0083: case 0x0084:
      // The four ids run left, top, right, bottom, the order in which CreateContainer reads
      // Padding.
      shape_.Padding[id - 0x0081] = EMUToPixels(int32_t(value));
      break;
    case 0x0085: shape_.WrapText = value < 2; break;
    case 0x00BF:
      // In these flag properties the upper word tells which bits are set on purpose and the lower
      // word holds their values, sixteen bits apart. Bit 19 vouches for bit 3 here, and margins
      // read before it are zeroed.
      if ((value & (1u << 19)) && (value & (1u << 3))) std::fill(std::begin(shape_.Padding), std::end(shape_.Padding), 0);
      break;
    case 0x0181:
      // The writer stores this value for a shape without a fill colour. Leaving BrushColor unset
      // lets CreateContainer choose the default for the kind.
      if (value == 0x08000041) break;
      if (auto c = Color(value, true)) shape_.BrushColor = c;
      break;
    // A 16.16 fraction scaled to a byte: 65536 gives 255 and 32768 gives 127. The product is taken
    // in 64 bits so that large values clamp instead of wrapping.
    case 0x0182: shape_.FillAlpha = int(std::clamp<int64_t>(int64_t(value) * 255 / 65536, 0, 255)); break;
    case 0x01BF:
      // Bit 20 vouches for bit 4: 0x00100010 is filled, 0x00100000 is not, and without bit 20
      // NoFill stays as it was.
      if (value & (1u << 20)) shape_.NoFill = !(value & (1u << 4));
      break;
    case 0x01C0:
      if (value == 0x08000040) break;
      if (auto c = Color(value, true)) shape_.PenColor = c;
      break;
    case 0x01CB: shape_.PenWidth = EMUToPixels(int32_t(value)); break;
    case 0x01CE: shape_.PenStyle = LineDashing(value); break;
    case 0x01FF:
      if (value & (1u << 19)) shape_.NoLine = !(value & (1u << 3));
      break;
    case 0x03BF:
      if (value & (1u << 17)) shape_.Hidden = value & (1u << 1);
      break;
    // Pictures are numbered from one in the file and from zero in images_. A stored zero becomes
    // -1, which CreateContainer takes as no picture.
    case 0x4104: shape_.BlipId = int(int32_t(value)) - 1; break;
    case 0x4186: shape_.FillBlipId = int(int32_t(value)) - 1; break;
    default: break;
  }
}

void TdxSpreadSheetMSODrawingReader::ComplexProperty(uint16_t id, std::span<const uint8_t> data) {
  // Little-endian UTF-16 up to the first null. An odd last byte is dropped by the division.
  auto text = [&data] {
    std::u16string s(data.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
    if (const size_t nul = s.find(u'\0'); nul != std::u16string::npos) s.resize(nul);
    return s;
  };
  switch (id) {
    case 0xC380: shape_.Name = text(); break;
    case 0xC382: {
      TdxSpreadSheetHyperlink link;
      if (owner_.ReadShapeHyperlink(data, link)) shape_.Hyperlink = std::move(link);
      break;
    }
    case 0xC38D:
      // A tip needs a link read before it; without one it is dropped.
      if (shape_.Hyperlink) shape_.Hyperlink->ScreenTip = text();
      break;
    default: break;
  }
}

// --- containers --------------------------------------------------------------------------

void TdxSpreadSheetMSODrawingReader::ApplyAnchor(TdxSpreadSheetTableView& sheet, TdxSpreadSheetContainer& c) const {
  const uint16_t* a = shape_.Anchor;
  // Offsets are fractions of the cell, 1/1024 of its width and 1/256 of its height: 512 in a
  // column 64 pixels wide is 32 pixels. Cells past the sheet's limits are moved to the last row or
  // column before their size is asked for.
  auto point = [&sheet](int column, int dx, int row, int dy) {
    TdxSpreadSheetContainerAnchorPoint p;
    p.Cell = {std::min(row, kMaxSheetRow), std::min(column, kMaxSheetColumn)};
    p.OffsetX = int(std::lround(double(std::min(dx, 1024)) * sheet.ColumnWidth(p.Cell.Column) / 1024.0));
    p.OffsetY = int(std::lround(double(std::min(dy, 256)) * sheet.RowHeight(p.Cell.Row) / 256.0));
    return p;
  };
  c.AnchorType = AnchorType::catTwoCell;
  c.AnchorPoint1 = point(a[0], a[1], a[2], a[3]);
  c.AnchorPoint2 = point(a[4], a[5], a[6], a[7]);
  const int kind = shape_.AnchorOptions & 3;
  if (kind == 2 || kind == 3) {
    // The rectangle has to be taken while the container is still a two-cell one with both points
    // set. After the type changes, the same rectangle is set again in the new terms.
    const TdxSpreadSheetRect bounds = sheet.ContainerBounds(c);
    c.AnchorType = kind == 2 ? AnchorType::catOneCell : AnchorType::catAbsolute;
    c.AnchorPoint2 = {};
    sheet.SetContainerBounds(c, bounds);
  }
}

// Needs a pending shape and throws without one, so callers ask HasData first. The returned index
// is what the OBJ, TXO and NOTE code keeps to find the container again.
size_t TdxSpreadSheetMSODrawingReader::CreateContainer(TdxSpreadSheetTableView& sheet, int objectType) {
  if (!hasData_) throw std::logic_error("MSODrawing is not ready");
  using K = TdxSpreadSheetContainerKind;
  TdxSpreadSheetContainer c;
  c.Kind = objectType == otText ? K::TextBox : objectType == otPicture ? K::Picture : objectType == otComment ? K::Comment : K::Shape;
  c.Visible = !shape_.Hidden;
  if (shape_.HasAnchor) ApplyAnchor(sheet, c);
  c.Transform.RotationAngle = shape_.Rotation;
  c.Transform.FlipHorizontally = shape_.Flags & 0x40;
  c.Transform.FlipVertically = shape_.Flags & 0x80;
  const bool hasPicture = shape_.BlipId >= 0 && size_t(shape_.BlipId) < images_.size() && images_[size_t(shape_.BlipId)];
  if (c.Kind == K::Picture && hasPicture) c.Picture.Image = images_[size_t(shape_.BlipId)];
  if (c.Kind == K::TextBox || c.Kind == K::Comment) {
    auto& box = c.TextBox;
    box.ContentOffsetLeft = shape_.Padding[0];
    box.ContentOffsetTop = shape_.Padding[1];
    box.ContentOffsetRight = shape_.Padding[2];
    box.ContentOffsetBottom = shape_.Padding[3];
    box.WordWrap = shape_.WrapText;
  }
  auto& s = c.Shape;
  s.ShapeType = shape_.ShapeType == sptRoundRectangle ? TdxSpreadSheetShapeType::stRoundRect
                : shape_.ShapeType == sptEllipse      ? TdxSpreadSheetShapeType::stEllipse
                                                      : TdxSpreadSheetShapeType::stRect;
  // The pen: a comment frame is black unless the file says otherwise; other shapes have none.
  s.PenStyle = shape_.PenStyle;
  s.PenWidth = shape_.PenWidth;
  // The order decides: no line wins over a colour, and a colour wins over the default of the kind.
  if (shape_.NoLine) s.PenStyle = TdxSpreadSheetPenStyle::None;
  else if (shape_.PenColor) s.PenColor = *shape_.PenColor;
  else if (c.Kind == K::Comment) s.PenColor = kBlack;
  else s.PenStyle = TdxSpreadSheetPenStyle::None;
  // The fill: a comment's is the tooltip background unless the file says otherwise.
  if (shape_.NoFill) s.BrushColor = dxacNone;
  else if (shape_.BrushColor) s.BrushColor = *shape_.BrushColor;
  else s.BrushColor = c.Kind == K::Comment ? kInfoBackground : dxacNone;
  // Alpha replaces the top byte only where there is a fill: 127 on 0xFFFF0000 gives 0x7FFF0000. A
  // missing fill must stay dxacNone.
  if (shape_.FillAlpha && s.BrushColor != dxacNone) s.BrushColor = (s.BrushColor & 0xFFFFFF) | uint32_t(*shape_.FillAlpha) << 24;
  if (c.Kind != K::Picture && shape_.FillBlipId >= 0 && size_t(shape_.FillBlipId) < images_.size() && !shape_.NoFill)
    s.BrushTexture = images_[size_t(shape_.FillBlipId)];
  c.Name = shape_.Name;
  c.Hyperlink = std::move(shape_.Hyperlink);
  sheet.Containers().push_back(std::move(c));
  // The shape is spent; a second OBJ without new drawing data finds HasData false and makes no
  // container.
  hasData_ = false;
  shape_ = {};
  return sheet.Containers().size() - 1;
}

// --- OBJ, TXO and NOTE -------------------------------------------------------------------

void TdxXLSSheetObjectsReader::ReadObj(TdxXLSReader& r) {
  // A record cut short is left out; the rest of the sheet still loads.
  try {
    ReadObjBody(r);
  } catch (const EEndOfData&) {
  }
}

void TdxXLSSheetObjectsReader::ReadObjBody(TdxXLSReader& r) {
  // Cleared before anything can fail, so a TXO after a rejected or short OBJ does not write its
  // text into the previous container.
  last_.reset();
  if (r.Size() < 8 || r.ReadWord() != 0x0015) return;
  r.Skip(2);
  const uint16_t type = r.ReadWord();
  const uint16_t id = r.ReadWord();
  static const int kTaken[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 25, 30};
  if (std::find(std::begin(kTaken), std::end(kTaken), type) == std::end(kTaken)) return;
  // An object without shape data (a chart, a form control) makes no container.
  if (!drawing_.HasData()) return;
  // Asked before CreateContainer, which resets the shape and its anchor flag with it. ReadNoteBody
  // uses the list to place such comments.
  const bool anchored = drawing_.HasAnchor();
  last_ = drawing_.CreateContainer(sheet_, type);
  if (!anchored) unanchored_.push_back(*last_);
  objects_[id] = *last_;
}

void TdxXLSSheetObjectsReader::ReadTxo(TdxXLSReader& r) {
  // A record cut short is left out; the rest of the sheet still loads.
  try {
    ReadTxoBody(r);
  } catch (const EEndOfData&) {
  }
}

void TdxXLSSheetObjectsReader::ReadTxoBody(TdxXLSReader& r) {
  // Text belongs to the container of the last accepted OBJ; without one the record is ignored.
  if (!last_ || *last_ >= sheet_.Containers().size()) return;
  TdxSpreadSheetContainer& c = sheet_.Containers()[*last_];
  if (c.Kind != TdxSpreadSheetContainerKind::TextBox && c.Kind != TdxSpreadSheetContainerKind::Comment)
    c.Kind = TdxSpreadSheetContainerKind::TextBox;
  const uint16_t options = r.ReadWord();
  r.Skip(2 + 6);  // rotation, reserved
  const uint16_t length = r.ReadWord();
  const uint16_t runBytes = r.ReadWord();
  auto& box = c.TextBox;
  // Three bits each, from bit 1 and bit 4: options 0x34 gives 2 and 3, centred and at the bottom.
  // Values outside the two tested ones fall back to left and top.
  const int horizontal = options >> 1 & 7, vertical = options >> 4 & 7;
  box.AlignHorz = horizontal == 2 ? TAlignment::taCenter : horizontal == 3 ? TAlignment::taRightJustify : TAlignment::taLeftJustify;
  box.AlignVert = vertical == 2 ? TVerticalAlignment::taVerticalCenter
                  : vertical == 3 ? TVerticalAlignment::taAlignBottom
                                  : TVerticalAlignment::taAlignTop;
  if (length == 0) {
    box.Text = nullptr;
    return;
  }
  // The text opens the first CONTINUE with its own options byte; the runs open the next part.
  const auto& parts = r.XLSRecord().Parts;
  if (parts.size() < 2) return;
  r.Seek(parts[0]);
  TdxXLSReader::SharedString text;
  const uint8_t charOptions = r.ReadByte();
  text.Text = r.XLS_ReadString(charOptions, length);
  if (runBytes >= 8) {
    // The runs start at the first part boundary at or after the end of the text, since long text
    // may itself span several parts.
    auto next = std::lower_bound(parts.begin(), parts.end(), r.Position());
    if (next != parts.end() && *next < r.Size()) {
      r.Seek(*next);
      for (int i = 0; i < runBytes / 8 && r.Position() + 8 <= r.Size(); ++i) {
        const uint16_t first = r.ReadWord();
        const uint16_t font = r.ReadWord();
        r.Skip(4);
        // Starts are zero-based in the file and one-based in Runs. The closing run, which starts
        // at the text's length, is dropped here.
        if (first < length) text.Runs.emplace_back(int(first) + 1, int(font));
      }
    }
  }
  box.Text = owner_.TextBoxString(text);
  if (!text.Runs.empty()) {
    const int index = text.Runs.front().second;
    // Font numbers in the file leave out 4, so those above 3 move down by one: 5 is the font at
    // index 4. The first run's font serves as the font of the whole box.
    if (TdxFontHandle font = owner_.FontOfIndex(index > 3 ? index - 1 : index)) box.Font = font;
  }
}

void TdxXLSSheetObjectsReader::ReadNote(TdxXLSReader& r) {
  // A record cut short is left out; the rest of the sheet still loads.
  try {
    ReadNoteBody(r);
  } catch (const EEndOfData&) {
  }
}

void TdxXLSSheetObjectsReader::ReadNoteBody(TdxXLSReader& r) {
  const uint16_t row = r.ReadWord();
  const uint16_t column = r.ReadWord();
  const uint16_t flags = r.ReadWord();
  const uint16_t id = r.ReadWord();
  // The NOTE names its shape by object id, so it finds a container only if ReadObj has seen that
  // id.
  auto it = objects_.find(id);
  if (it == objects_.end() || it->second >= sheet_.Containers().size()) return;
  TdxSpreadSheetContainer& c = sheet_.Containers()[it->second];
  c.Kind = TdxSpreadSheetContainerKind::Comment;
  c.CommentCell = {row, std::min<int>(column, kMaxSheetColumn)};
  // The note's own flag replaces the visibility taken from the shape.
  c.Visible = flags & 0x0002;
  if (std::find(unanchored_.begin(), unanchored_.end(), it->second) != unanchored_.end()) {
    // Without an anchor: the usual place beside the cell.
    c.AnchorType = AnchorType::catAbsolute;
    // The box is 144 by 79 pixels, 15 to the right of the next column's edge and 10 below the top
    // of the row above. Limiting the start to a quarter of the int range keeps the additions from
    // overflowing.
    const int64_t left = sheet_.ColumnPosition(std::min(column + 1, kMaxSheetColumn)) + 15;
    const int64_t top = sheet_.RowPosition(std::max(int(row) - 1, 0)) + 10;
    sheet_.SetContainerBounds(c, {int(std::min<int64_t>(left, INT32_MAX / 4)), int(std::min<int64_t>(top, INT32_MAX / 4)),
                                  int(std::min<int64_t>(left, INT32_MAX / 4)) + 144, int(std::min<int64_t>(top, INT32_MAX / 4)) + 79});
  }
  sheet_.CreateCell(row, c.CommentCell.Column);
  // The author: a Unicode string (count, options, one- or two-byte characters).
  if (r.Position() + 3 > r.Size()) return;
  const uint16_t length = r.ReadWord();
  const uint8_t options = r.ReadByte();
  const size_t width = (options & 1) ? 2 : 1;
  // An author longer than the record is skipped before it is read; the comment itself is kept.
  if (size_t(length) * width > r.Size() - r.Position()) return;
  c.Author = r.XLS_ReadString(options, length);
}
