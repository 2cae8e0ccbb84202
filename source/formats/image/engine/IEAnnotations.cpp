/*
 * Converts annotation marks between a binary buffer of tagged little-endian blocks, a vector of
 * TIEImagingObject and the layers of a TIELayersView. Loading runs IEImagingAnnotLoad, then
 * IEImagingObjectsToLayers; saving runs IEImagingObjectsFromLayers, then IEImagingAnnotSave; the
 * CopyTo and CopyFrom functions chain these pairs. A mark keeps its 164 attribute bytes in buffer
 * form and its accessors work on offsets into them, while points, text and image travel in named
 * blocks behind the attributes. TIERedorIvAnnot takes another way: a signature followed by the
 * view's own layer stream.
 */
#include "formats/image/engine/IEAnnotations.h"

#include "components/imaging/IEException.h"
#include "formats/common/Stream.h"
#include "formats/image/bmp/BMPFormat.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/IELayers.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/metadata/Annotations.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

// TIEImagingObject

TIEImagingObject::TIEImagingObject(const TIEImagingObject& other)
    : Attrib(other.Attrib), Points(other.Points), Text(other.Text),
      Image(other.Image ? std::make_unique<TIEBitmap>(*other.Image) : nullptr) {}

// Image has a single owner, so the bitmap is cloned, not shared. A source without an image clears
// the target's.
TIEImagingObject& TIEImagingObject::operator=(const TIEImagingObject& other) {
  if (this != &other) {
    Attrib = other.Attrib;
    Points = other.Points;
    Text = other.Text;
    Image = other.Image ? std::make_unique<TIEBitmap>(*other.Image) : nullptr;
  }
  return *this;
}

// Built byte by byte, so the result depends neither on the machine's byte order nor on alignment:
// 2C 01 00 00 gives 300. The caller must keep at + 3 inside the attribute bytes.
uint32_t TIEImagingObject::U32(size_t at) const {
  return uint32_t(Attrib[at]) | uint32_t(Attrib[at + 1]) << 8 | uint32_t(Attrib[at + 2]) << 16 |
         uint32_t(Attrib[at + 3]) << 24;
}

void TIEImagingObject::SetU32(size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) Attrib[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void TIEImagingObject::SetBounds(const TIERect& r) {
  SetU32(4, uint32_t(r.Left));
  SetU32(8, uint32_t(r.Top));
  SetU32(12, uint32_t(r.Right));
  SetU32(16, uint32_t(r.Bottom));
}

// Colours are stored as blue, green, red, while TColor has red in its lowest byte, hence the
// crossed indexes. Bytes 0, 0, 255 give 255, pure red. The fourth byte is not read.
TColor TIEImagingObject::ColorAt(size_t at) const {
  return TColor(Attrib[at + 2]) | TColor(Attrib[at + 1]) << 8 | TColor(Attrib[at]) << 16;
}

// Writes the byte order ColorAt reads. Only three channels are kept, so any TColor bits above the
// low 24 do not survive a round trip.
void TIEImagingObject::SetColorAt(size_t at, TColor c) {
  const TRGB rgb = IEColorToRGB(c);
  Attrib[at] = rgb.b;
  Attrib[at + 1] = rgb.g;
  Attrib[at + 2] = rgb.r;
  Attrib[at + 3] = 0;
}

void TIEImagingObject::SetFontFlags(bool italic, bool underline, bool strikeOut) {
  Attrib[68] = italic;
  Attrib[69] = underline;
  Attrib[70] = strikeOut;
}

// A name may fill all 32 bytes without a terminator, so the length search is bounded.
std::string TIEImagingObject::FontName() const {
  const char* name = reinterpret_cast<const char*>(Attrib.data() + 76);
  return std::string(name, strnlen(name, 32));
}

void TIEImagingObject::SetFontName(const std::string& name) {
  // Clearing the whole field first removes the tail of a longer old name, and copying at most 31
  // bytes leaves a zero at the end.
  std::fill(Attrib.begin() + 76, Attrib.begin() + 108, 0);
  std::memcpy(Attrib.data() + 76, name.data(), std::min<size_t>(name.size(), 31));
}

// The buffer.

namespace {

constexpr size_t kAttribSize = 164;
constexpr size_t kRotationSize = 56;

// A bounded little-endian reader: reads past the end give false.
struct TAnnotReader {
  const uint8_t* data;
  size_t size, pos = 0;
  // pos moves only after a successful Has, so it stays at or below size and the subtraction cannot
  // wrap. Testing pos + n against size instead could overflow with a huge length taken from the
  // buffer.
  bool Has(size_t n) const { return n <= size - pos; }
  bool U32(uint32_t& v) {
    if (!Has(4)) return false;
    v = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
        uint32_t(data[pos + 3]) << 24;
    pos += 4;
    return true;
  }
};

std::string ZeroTerminated(const uint8_t* p, size_t n) {
  const char* s = reinterpret_cast<const char*>(p);
  return std::string(s, strnlen(s, n));
}

// What the named blocks of one mark (or of the defaults) hold.
struct TNamedData {
  bool hasPoints = false;
  std::vector<TIEPoint> points;
  std::string dib, text;
  uint32_t textScale = 0;
  bool hasText = false;
};

// One named block at the reader's position; false at a truncation.
bool ReadNamedBlock(TAnnotReader& r, bool format16, uint32_t markType, TNamedData& into) {
  // The layout is 8 name bytes, a 4-byte length, 4 more bytes in the format16 form, then the data.
  // Nothing is stored in into until the whole block is known to be present.
  if (!r.Has(8)) return false;
  const std::string name = ZeroTerminated(r.data + r.pos, 8);
  r.pos += 8;
  uint32_t length = 0;
  if (!r.U32(length)) return false;
  if (format16) {
    // The value is not used, but it must be consumed or the data would be taken 4 bytes too early.
    uint32_t extra;
    if (!r.U32(extra)) return false;
  }
  if (!r.Has(length)) return false;
  const uint8_t* d = r.data + r.pos;
  if (name == "OiAnoDat" && (markType == kMarkLine || markType == kMarkFreehand) && length >= 8) {
    const uint32_t used = uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
    // The stored count is capped by what the block can hold at 8 bytes a point. With a length of
    // 24 and a count of 5, (24 - 8) / 8 leaves 2 points.
    const size_t count = std::min<size_t>(used, (length - 8) / 8);
    into.points.clear();
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* q = d + 8 + 8 * i;
      into.points.push_back({int32_t(q[0] | q[1] << 8 | q[2] << 16 | uint32_t(q[3]) << 24),
                             int32_t(q[4] | q[5] << 8 | q[6] << 16 | uint32_t(q[7]) << 24)});
    }
    into.hasPoints = true;
  } else if (name == "OiDIB") {
    into.dib.assign(reinterpret_cast<const char*>(d), length);
  } else if (name == "OiAnText" && length >= 16) {
    into.textScale = uint32_t(d[8]) | uint32_t(d[9]) << 8 | uint32_t(d[10]) << 16 | uint32_t(d[11]) << 24;
    into.text = ZeroTerminated(d + 16, length - 16);
    into.hasText = true;
  }
  // Moves by the declared length whatever the name was, so unknown or too short blocks are skipped
  // and the next block header is read from the right place.
  r.pos += length;
  return true;
}

// A device-independent bitmap (no file header) as a bitmap, through the BMP
// reader with a file header put in front.
std::unique_ptr<TIEBitmap> DibToBitmap(const std::string& dib) {
  if (dib.size() < 40) return nullptr;
  const auto* d = reinterpret_cast<const uint8_t*>(dib.data());
  const bmpformat::TBMPInfoHeader h = bmpformat::ParseInfoHeader(d, dib.size());
  const uint32_t headerSize = h.Size, compression = h.Compression;
  const uint16_t bits = h.BitCount;
  uint32_t colours = h.ClrUsed;
  // A zero colour count means a full palette at 8 bits or fewer, so 8 bits give 256 entries.
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  if (headerSize < 40 || headerSize > dib.size() || colours > 256) return nullptr;
  // Where the pixels start in the assembled file: file header, info header, 12 bytes of colour
  // masks when a 40-byte header uses compression 3, then 4 bytes per palette entry. An 8-bit
  // bitmap with a 40-byte header and full palette gives 14 + 40 + 1024 = 1078.
  const uint64_t offset = 14 + uint64_t(headerSize) + (headerSize == 40 && compression == 3 ? 12 : 0) + 4 * uint64_t(colours);
  std::vector<uint8_t> file(14);
  file[0] = 'B';
  file[1] = 'M';
  const uint64_t total = 14 + dib.size();
  // The file size goes to byte 2 and the pixel offset to byte 10, both little-endian; the bytes
  // between them stay zero.
  for (int i = 0; i < 4; ++i) {
    file[2 + size_t(i)] = uint8_t(total >> (8 * i));
    file[10 + size_t(i)] = uint8_t(offset >> (8 * i));
  }
  file.insert(file.end(), dib.begin(), dib.end());
  auto bitmap = std::make_unique<TIEBitmap>();
  TRedorIvIO io(bitmap.get());
  if (!io.LoadFromBuffer(file.data(), int64_t(file.size()), ioBMP) || bitmap->IsEmpty()) return nullptr;
  return bitmap;
}

// The reverse of DibToBitmap: saves as BMP in memory and drops the 14-byte file header. A failed
// save gives an empty string, which IEImagingAnnotSave writes as a block without data and
// MakeObject later reads as no image.
std::string BitmapToDib(const TIEBitmap& bitmap) {
  TIEBitmap copy(bitmap);
  TRedorIvIO io(&copy);
  TMemoryStream out;
  if (!io.SaveToStream(out, ioBMP) || out.Size() <= 14) return {};
  return std::string(reinterpret_cast<const char*>(out.Memory()) + 14, size_t(out.Size() - 14));
}

void MakeObject(const std::array<uint8_t, kAttribSize>& attrib, const TNamedData& mark,
                std::vector<TIEImagingObject>& objects) {
  TIEImagingObject o;
  o.Attrib = attrib;
  const uint32_t type = o.Type();
  // Marks with a type of zero or above the signed 32-bit range are dropped here, together with the
  // data read for them.
  if (type < 1 || type > 0x7FFFFFFF) return;
  if (type == kMarkLine || type == kMarkFreehand) o.Points = mark.points;
  if (type >= kMarkTypedText && type <= kMarkNote) {
    o.Text = mark.text;
    // Brings the font height to the scale of 7500 that TextToLayer assumes, a stored scale of 0
    // counting as 7500. A height of 200 at scale 15000 gives 13.33, cut to 13, then 97.5, cut to
    // 97. A result out of range leaves the height as it was.
    const double scale = mark.textScale == 0 ? 7500.0 : double(mark.textScale);
    const double h = std::trunc(1000.0 / scale * o.FontHeight());
    const double height = -std::trunc(7.5 * -h);
    if (std::isfinite(height) && std::fabs(height) < 1e9) o.SetFontHeight(int32_t(height));
  }
  if (type == kMarkImage && !mark.dib.empty()) o.Image = DibToBitmap(mark.dib);
  objects.push_back(std::move(o));
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}

// Mirrors ReadNamedBlock without the extra 4 bytes. The 12 covers the name and the length field,
// not the data. An 8-letter name such as OiAnoDat fills its field with no terminator, which the
// reader allows for.
void PutNamed(std::string& out, uint32_t blockType, const char* name, const std::string& data) {
  PutU32(out, blockType);
  PutU32(out, 12);
  char padded[8] = {};
  std::memcpy(padded, name, std::min<size_t>(std::strlen(name), 8));
  out.append(padded, 8);
  PutU32(out, uint32_t(data.size()));
  out += data;
}

std::string WithZero(const std::string& s) { return s + '\0'; }

}  // namespace

std::vector<TIEImagingObject> IEImagingAnnotLoad(const uint8_t* data, size_t length) {
  std::vector<TIEImagingObject> objects;
  if (!data || length < 8) return objects;
  // Reading starts at byte 4, at the format value; the length test above guarantees that this
  // value is there.
  TAnnotReader r{data, length, 4};
  uint32_t format = 0;
  r.U32(format);
  const bool format16 = format == 0;
  TNamedData defaults, mark;
  std::array<uint8_t, kAttribSize> attrib{};
  bool haveMark = false;
  while (r.Has(8)) {
    uint32_t type = 0, size = 0;
    r.U32(type);
    r.U32(size);
    if (type == 2) {
      // The block has to be read even though it belongs to no mark, because that is what moves the
      // reader past it.
      if (!ReadNamedBlock(r, format16, 0, defaults)) break;
    } else if (type == 6) {
      // Blocks do not repeat the type of their mark, so it is taken from the attributes read last.
      // Before the first mark it is 0, and OiAnoDat is then not read as points.
      TIEImagingObject current;
      current.Attrib = attrib;
      if (!ReadNamedBlock(r, format16, haveMark ? current.Type() : 0, mark)) break;
    } else if (type == 5) {
      // A mark is complete only when the next one begins, so the previous mark is built here,
      // before its attributes and data are replaced. The last mark is built after the loop.
      if (haveMark) MakeObject(attrib, mark, objects);
      mark = TNamedData{};
      if (!r.Has(kAttribSize)) {
        // The previous mark has just been added; without this reset the call after the loop would
        // add it a second time. A truncated named block, by contrast, leaves the flag set, so that
        // mark is kept with the data read so far.
        haveMark = false;
        break;
      }
      std::memcpy(attrib.data(), r.data + r.pos, kAttribSize);
      r.pos += kAttribSize;
      haveMark = true;
    }
    // Other block types are passed over as if they held no data.
  }
  if (haveMark) MakeObject(attrib, mark, objects);
  return objects;
}

std::string IEImagingAnnotSave(const std::vector<TIEImagingObject>& objects) {
  if (objects.empty()) return {};
  std::string out;
  PutU32(out, 0);
  // A nonzero format value tells IEImagingAnnotLoad that named blocks come without the extra 4
  // bytes, which is how PutNamed writes them.
  PutU32(out, 1);
  PutNamed(out, 2, "OiGroup", WithZero("0"));
  PutNamed(out, 2, "OiIndex", WithZero("1"));
  for (size_t i = 0; i < objects.size(); ++i) {
    const TIEImagingObject& o = objects[i];
    PutU32(out, 5);
    PutU32(out, uint32_t(kAttribSize));
    out.append(reinterpret_cast<const char*>(o.Attrib.data()), kAttribSize);
    const uint32_t type = o.Type();
    if (type == kMarkImage) {
      std::string rotation;
      for (uint32_t v : {1u, 1000u, 96u, 96u, 96u, 96u}) PutU32(rotation, v);
      rotation.resize(kRotationSize, '\0');
      PutNamed(out, 6, "OiAnoDat", rotation);
      PutNamed(out, 6, "OiDIB", o.Image ? BitmapToDib(*o.Image) : std::string());
    } else if (type == kMarkLine || type == kMarkFreehand) {
      std::string points;
      // The count is written twice because the point data begins with two 4-byte values;
      // ReadNamedBlock takes the second as the number of points in use.
      PutU32(points, uint32_t(o.Points.size()));
      PutU32(points, uint32_t(o.Points.size()));
      for (const TIEPoint& p : o.Points) {
        PutU32(points, uint32_t(p.X));
        PutU32(points, uint32_t(p.Y));
      }
      PutNamed(out, 6, "OiAnoDat", points);
    } else if (type >= kMarkTypedText && type <= kMarkNote) {
      std::string text;
      // These 16 bytes precede the text. The loader takes the third value as the text scale, so
      // 7500 must match the scale font heights are kept in. The last value is the text length
      // without its terminator.
      for (uint32_t v : {0u, 1000u, 7500u, uint32_t(o.Text.size())}) PutU32(text, v);
      text += WithZero(o.Text);
      PutNamed(out, 6, "OiAnText", text);
    }
    PutNamed(out, 6, "OiGroup", WithZero("0"));
    PutNamed(out, 6, "OiIndex", WithZero(std::to_string(i)));
  }
  return out;
}

// Layers.

namespace {

std::u16string FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())).toStdU16String(); }
std::string ToUtf8(const std::u16string& s) { return QString::fromStdU16String(s).toUtf8().toStdString(); }

// Marks may hold any 32-bit coordinates: the sums are made in doubles and
// clamped back.
int32_t ClampI32(double v) {
  // The negated comparisons also catch NaN, which ends as INT32_MIN and does not reach lround.
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return int32_t(std::lround(v));
}

// Accepts corners in any order and keeps each side at least 1, so a perfectly horizontal line
// still has a box, and the division by width and height for freehand points cannot meet a zero.
void PlaceAt(TIELayer& layer, double left, double top, double right, double bottom) {
  layer.Props.PosX = std::min(left, right);
  layer.Props.PosY = std::min(top, bottom);
  layer.Props.Width = std::max(1.0, std::fabs(right - left));
  layer.Props.Height = std::max(1.0, std::fabs(bottom - top));
}

void PlaceAt(TIELayer& layer, const TIERect& r) { PlaceAt(layer, r.Left, r.Top, r.Right, r.Bottom); }

TIERect Normalised(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

TIERect LayerBounds(const TIELayer& layer) {
  const TIELayerProps& p = layer.Props;
  return Normalised(ClampI32(p.PosX), ClampI32(p.PosY), ClampI32(p.PosX + p.Width), ClampI32(p.PosY + p.Height));
}

TIEImagingObject NewMark(uint32_t type, const TIERect& bounds) {
  TIEImagingObject o;
  o.SetType(type);
  o.SetBounds(bounds);
  o.SetReserved4(1046591);
  o.SetVisible(true);
  return o;
}

void TextToLayer(const TIEImagingObject& o, TIETextLayer& layer) {
  // Mark heights are positive and in 7500 units, layer heights negative and in 1000 units: 90
  // becomes -12, and TextFromLayer turns -12 back into 90.
  layer.Font.Height = ClampI32(-std::trunc(double(o.FontHeight()) * 1000.0 / 7500.0));
  const std::string face = o.FontName();
  if (!face.empty()) layer.Font.Name = FromUtf8(face);
  layer.Font.Style = uint8_t((o.FontWeight() >= 700 ? fsBold : 0) | (o.FontItalic() ? fsItalic : 0) |
                             (o.FontUnderline() ? fsUnderline : 0) | (o.FontStrikeOut() ? fsStrikeOut : 0));
  layer.Alignment = iejLeft;
  layer.Text = o.Text.empty() ? u" " : FromUtf8(o.Text);
  layer.Props.BorderColor = clNone;
  layer.Props.BorderWidth = 0;
}

void TextFromLayer(const TIETextLayer& layer, TIEImagingObject& o) {
  o.SetFontHeight(ClampI32(-std::trunc(layer.Font.Height * 7.5)));
  o.SetFontName(ToUtf8(layer.Font.Name));
  o.SetFontWeight(layer.Font.Style & fsBold ? 700 : 400);
  o.SetFontFlags(layer.Font.Style & fsItalic, layer.Font.Style & fsUnderline, layer.Font.Style & fsStrikeOut);
  std::string text;
  // Going through the UTF-8 bytes one at a time is sound, since no byte of a multi-byte character
  // can equal a line feed.
  for (char c : ToUtf8(layer.Text)) {
    if (c == '\n') text += '\r';
    text += c;
  }
  o.Text = text;
}

}  // namespace

// Adds one layer per mark, in order, to those the view already has. Marks of other types, lines
// with fewer than two points and freehand marks without points add nothing; those tests come
// before LayersAdd so that no empty layer is left behind.
void IEImagingObjectsToLayers(const std::vector<TIEImagingObject>& objects, TIELayersView& view) {
  for (const TIEImagingObject& o : objects) {
    const TIERect b = o.Bounds();
    switch (o.Type()) {
      case kMarkImage: {
        auto& layer = static_cast<TIEImageLayer&>(view.LayersAdd(ielkImage));
        if (o.Image) layer.Bitmap.Assign(*o.Image);
        PlaceAt(layer, b);
        break;
      }
      case kMarkLine: {
        if (o.Points.size() < 2) break;
        auto& layer = static_cast<TIELineLayer&>(view.LayersAdd(ielkLine));
        // Points are relative to the top left corner of the mark's bounds: a left of 100 and an X
        // of 5 give 105. The sum is made in doubles so that extreme coordinates do not overflow.
        layer.StartPoint = {double(b.Left) + o.Points[0].X, double(b.Top) + o.Points[0].Y};
        layer.EndPoint = {double(b.Left) + o.Points[1].X, double(b.Top) + o.Points[1].Y};
        PlaceAt(layer, layer.StartPoint.X, layer.StartPoint.Y, layer.EndPoint.X, layer.EndPoint.Y);
        layer.LineColor = o.Color1();
        // The size is an unsigned value from the buffer; the cap keeps it within int32_t and to a
        // drawable width.
        layer.LineWidth = int32_t(std::min<uint32_t>(o.LineSize(), 10000));
        layer.Props.Transparency = o.Highlighting() ? 127 : 255;
        break;
      }
      case kMarkFreehand: {
        if (o.Points.empty()) break;
        auto& layer = static_cast<TIEPolylineLayer&>(view.LayersAdd(ielkPolyline));
        // The box is taken from the points themselves, not from the stored bounds, so that scaling
        // them to 0..1000 stays in range. With a left of 100 and a width of 50, a point at 125
        // becomes 500.
        double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
        for (const TIEPoint& p : o.Points) {
          left = std::min(left, double(b.Left) + p.X);
          top = std::min(top, double(b.Top) + p.Y);
          right = std::max(right, double(b.Left) + p.X);
          bottom = std::max(bottom, double(b.Top) + p.Y);
        }
        PlaceAt(layer, left, top, right, bottom);
        // Points are kept in the layer's box, 0..1000 on each side.
        for (const TIEPoint& p : o.Points)
          layer.Points.push_back({(double(b.Left) + p.X - layer.Props.PosX) * 1000.0 / layer.Props.Width,
                                  (double(b.Top) + p.Y - layer.Props.PosY) * 1000.0 / layer.Props.Height});
        layer.PolylineClosed = false;
        layer.Props.BorderColor = o.Color1();
        layer.Props.BorderWidth = int32_t(std::min<uint32_t>(o.LineSize(), 10000));
        layer.Props.Transparency = o.Highlighting() ? 127 : 255;
        break;
      }
      case kMarkHollowRect: {
        auto& layer = static_cast<TIEShapeLayer&>(view.LayersAdd(ielkShape));
        layer.Shape = iesRectangle;
        PlaceAt(layer, b);
        layer.Props.BorderColor = o.Color1();
        layer.Props.BorderWidth = int32_t(std::min<uint32_t>(o.LineSize(), 10000));
        layer.Props.FillColor = clNone;
        break;
      }
      case kMarkFilledRect: {
        auto& layer = static_cast<TIEShapeLayer&>(view.LayersAdd(ielkShape));
        layer.Shape = iesRectangle;
        PlaceAt(layer, b);
        layer.Props.FillColor = o.Color1();
        layer.Props.BorderColor = clNone;
        layer.Props.BorderWidth = 0;
        if (o.Highlighting()) layer.Props.Opacity = 0.5;
        break;
      }
      case kMarkTypedText: case kMarkTextFromFile: case kMarkTextStamp: case kMarkNote: {
        auto& layer = static_cast<TIETextLayer&>(view.LayersAdd(ielkText));
        PlaceAt(layer, b);
        TextToLayer(o, layer);
        // A note uses its first colour for the background and the second for the letters; the
        // other text marks have no background and use the first for the letters.
        // IEImagingObjectsFromLayers relies on the same split.
        if (o.Type() == kMarkNote) {
          layer.Font.Color = o.Color2();
          layer.Props.FillColor = o.Color1();
        } else {
          layer.Font.Color = o.Color1();
          layer.Props.FillColor = clNone;
        }
        break;
      }
      default:
        break;
    }
  }
}

std::vector<TIEImagingObject> IEImagingObjectsFromLayers(TIELayersView& view) {
  std::vector<TIEImagingObject> objects;
  // Starts at 1, so layer 0 does not become a mark.
  for (int i = 1; i < view.LayersCount(); ++i) {
    TIELayer* layer = view.LayersAt(i);
    if (!layer) continue;
    const TIERect box = LayerBounds(*layer);
    switch (layer->Kind()) {
      case ielkImage: {
        TIEImagingObject o = NewMark(kMarkImage, box);
        o.Image = std::make_unique<TIEBitmap>(static_cast<TIEImageLayer*>(layer)->Bitmap);
        objects.push_back(std::move(o));
        break;
      }
      case ielkShape: {
        const TIELayerProps& p = layer->Props;
        // The fill colour alone decides the type, and the kind of shape is not looked at: any
        // shape layer is stored as a rectangle mark with the layer's box.
        const bool filled = p.FillColor != clNone;
        TIEImagingObject o = NewMark(filled ? kMarkFilledRect : kMarkHollowRect, box);
        if (filled) {
          o.SetColor1(p.FillColor);
        } else {
          o.SetColor1(p.BorderColor);
          o.SetLineSize(uint32_t(std::max(0, p.BorderWidth)));
        }
        // Matches the opacity of 0.5 given to highlighted filled rectangles on the way in. Lines
        // and freehand marks use the transparency instead, where 127 is set and anything below 200
        // counts as highlighted.
        o.SetHighlighting(p.Opacity <= 0.5);
        objects.push_back(std::move(o));
        break;
      }
      case ielkLine: {
        auto* line = static_cast<TIELineLayer*>(layer);
        const TIEPoint a{ClampI32(line->StartPoint.X), ClampI32(line->StartPoint.Y)};
        const TIEPoint z{ClampI32(line->EndPoint.X), ClampI32(line->EndPoint.Y)};
        // The bounds come from the end points, and the points are then stored relative to them,
        // which keeps the direction of the line. From (300, 50) to (100, 80) the corner is (100,
        // 50) and the points are (200, 0) and (0, 30).
        const TIERect span = Normalised(a.X, a.Y, z.X, z.Y);
        TIEImagingObject o = NewMark(kMarkLine, span);
        o.SetColor1(line->LineColor);
        o.SetLineSize(uint32_t(std::max(0, line->LineWidth)));
        o.SetHighlighting(layer->Props.Transparency < 200);
        o.Points = {{ClampI32(double(a.X) - span.Left), ClampI32(double(a.Y) - span.Top)},
                    {ClampI32(double(z.X) - span.Left), ClampI32(double(z.Y) - span.Top)}};
        objects.push_back(std::move(o));
        break;
      }
      case ielkPolyline: {
        auto* poly = static_cast<TIEPolylineLayer*>(layer);
        TIEImagingObject o = NewMark(kMarkFreehand, box);
        o.SetColor1(layer->Props.BorderColor);
        o.SetLineSize(uint32_t(std::max(0, layer->Props.BorderWidth)));
        o.SetHighlighting(layer->Props.Transparency < 200);
        for (const TIEDPoint& p : poly->BitmapPoints())
          o.Points.push_back({ClampI32(p.X - box.Left), ClampI32(p.Y - box.Top)});
        objects.push_back(std::move(o));
        break;
      }
      case ielkText: {
        auto* text = static_cast<TIETextLayer*>(layer);
        const bool filled = layer->Props.FillColor != clNone;
        // Only a background tells a note from typed text here, so stamps and text from a file come
        // back as typed text.
        TIEImagingObject o = NewMark(filled ? kMarkNote : kMarkTypedText, box);
        if (filled) {
          o.SetColor1(layer->Props.FillColor);
          o.SetColor2(text->Font.Color);
        } else {
          o.SetColor1(text->Font.Color);
        }
        TextFromLayer(*text, o);
        objects.push_back(std::move(o));
        break;
      }
      default:
        break;
    }
  }
  return objects;
}

void CopyToTRedorIvView(const TIEImagingAnnot& annot, TIELayersView& view) {
  const std::string& data = annot.Data();
  IEImagingObjectsToLayers(IEImagingAnnotLoad(reinterpret_cast<const uint8_t*>(data.data()), data.size()), view);
}

// The data and the object count are set from the same vector so that they agree. With no
// convertible layer the data is empty and the count 0.
void CopyFromTRedorIvView(TIEImagingAnnot& annot, TIELayersView& view) {
  const std::vector<TIEImagingObject> objects = IEImagingObjectsFromLayers(view);
  annot.Data() = IEImagingAnnotSave(objects);
  annot.SetObjectCount(int(objects.size()));
}

// The own block.

namespace {

constexpr char kViewSignature[] = "RIVVIEWANNOT";
constexpr size_t kSignatureSize = 12;
// The limit includes the signature, which leaves 65523 bytes for the layer stream.
constexpr size_t kMaxOwnBlock = 65535;

// The layers stream of a block of layers; none for other blocks.
std::optional<TMemoryStream> LayersOfBlock(const TIERedorIvAnnot& annot) {
  const std::string& block = annot.Data();
  bool vector = true;
  if (!BufferContainsRedorIvAnnot(reinterpret_cast<const uint8_t*>(block.data()), block.size(), vector) || vector)
    return std::nullopt;
  // The stream holds its own copy of what follows the signature, so it does not depend on the
  // annotation staying alive or unchanged.
  return TMemoryStream(std::vector<uint8_t>(block.begin() + kSignatureSize, block.end()));
}

}  // namespace

// False both for a block that holds no layers, in which case the view is not touched, and for a
// layer stream that the view fails to load.
bool CopyToTRedorIvView(const TIERedorIvAnnot& annot, TIELayersView& view) {
  std::optional<TMemoryStream> layers = LayersOfBlock(annot);
  return layers && view.LayersLoadFromStream(*layers, true, nullptr);
}

void CopyFromTRedorIvView(TIERedorIvAnnot& annot, TIELayersView& view) {
  // The old block is cleared before the new one is built, so it is already gone if the size check
  // below throws.
  annot.Clear();
  TMemoryStream layers;
  view.LayersSaveToStream(layers, -1, nullptr, false, false, true, false);
  if (size_t(layers.Size()) + kSignatureSize > kMaxOwnBlock) throw EIEException("Annotation block too large");
  annot.Data() = std::string(kViewSignature, kSignatureSize) +
                 std::string(reinterpret_cast<const char*>(layers.Memory()), size_t(layers.Size()));
}

// Reads only the header of the layer stream, so no view is needed and no layer is built. A header
// that cannot be read, by result or by exception, counts as 0, as does a negative count.
int32_t IERedorIvAnnotObjectsCount(const TIERedorIvAnnot& annot) {
  std::optional<TMemoryStream> layers = LayersOfBlock(annot);
  if (!layers) return 0;
  TLayerHeader header;
  int32_t width = 0, height = 0;
  std::u16string description;
  bool layer0 = false;
  try {
    if (!IELayersLoadHeaderFromStream(*layers, header, width, height, description, layer0, nullptr, false)) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  return std::max(0, header.LayersCount);
}
