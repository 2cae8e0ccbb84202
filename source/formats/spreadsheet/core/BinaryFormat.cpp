/*
 * Saves a workbook as one flat little-endian byte sequence and rebuilds it from that. The writer
 * first gathers the distinct styles and images into tables, so that cells, rows, columns and
 * containers store just an index; the reader loads those tables first and turns the indexes back
 * into handles. Fields carry no tags, so each write step needs a read step of the same width at
 * the same place. Formulas travel as text, and those in cells are resolved and calculated once the
 * sheets and names are loaded.
 */
#include "formats/spreadsheet/core/BinaryFormat.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/ByteReader.h"
#include "formats/common/WholeNumber.h"
#include "formats/common/ByteWriter.h"
#include "formats/common/Stream.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

// Exactly eight characters with no terminating zero, so it must be compared and copied by length
// and not as a C string.
constexpr char kSignature[8] = {'K', 'T', 'V', 'S', 'H', 'E', 'E', 'T'};
// Version 2 adds each sheet's hyperlinks, containers and conditional
// formats (and the images they use); version 1 files still load.
constexpr uint32_t kVersion = 2;

// The length prefix counts UTF-16 units, not bytes: "AB" takes 4 + 2 * 2 = 8 bytes, and an empty
// text takes just the 4 bytes of its count.
void WriteText(ByteWriter& w, std::u16string_view s) {
  w.U32LE(uint32_t(s.size()));
  for (char16_t c : s) w.U16LE(c);
}

std::u16string ReadText(ByteReader& r) {
  uint32_t n = r.U32LE();
  // Checked before the string is allocated, so a damaged length cannot ask for gigabytes. The
  // widening to size_t comes before the doubling, which would otherwise wrap in 32 bits.
  if (!r.Has(size_t(n) * 2)) throw EdxSpreadSheetReaderError("Unexpected end of data");
  std::u16string s(n, u'\0');
  for (auto& c : s) c = r.U16LE();
  return s;
}

// The value travels as its raw 64-bit pattern, so it comes back bit for bit, with no rounding
// through text. memcpy is the way to reinterpret the bits without breaking the aliasing rules.
double ReadDouble(ByteReader& r) {
  uint64_t bits = r.U64LE();
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}
void WriteDouble(ByteWriter& w, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  w.U64LE(bits);
}

// Counts read from the data: each item takes at least minBytes.
uint32_t ReadCount(ByteReader& r, size_t minBytes) {
  // The byte minimum may be lower than the real item size but must not be higher, or valid data
  // would be refused. With 100 bytes left and a minimum of 16, a count of 6 passes (96) and 7
  // fails (112).
  uint32_t n = r.U32LE();
  if (size_t(n) * minBytes > r.Remaining()) throw EdxSpreadSheetReaderError("Unexpected end of data");
  return n;
}

// Stands for "no image" in an index field; real indexes start at 0, so null needs a value outside
// the table.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Also used for other groups of four integers, such as crop margins. Negative values are stored as
// their two's complement and come back through the int casts of the reader.
void WriteArea(ByteWriter& w, int left, int top, int right, int bottom) {
  for (int v : {left, top, right, bottom}) w.U32LE(uint32_t(v));
}

void WriteFont(ByteWriter& w, const TdxSpreadSheetFontHandle& f) {
  WriteText(w, f.Name);
  w.U32LE(uint32_t(f.Size));
  w.U8(f.Style);
  w.U32LE(f.Color);
  w.U8(f.Charset);
  w.U8(uint8_t(f.Script));
  w.U8(uint8_t(f.Pitch));
}

// The fields must be read in the order WriteFont puts them. Script and pitch are clamped to 2 so
// that an unknown byte still gives a value inside the range handled here.
TdxSpreadSheetFontHandle ReadFont(ByteReader& r) {
  TdxSpreadSheetFontHandle font;
  font.Name = ReadText(r);
  font.Size = int(r.U32LE());
  font.Style = r.U8();
  font.Color = r.U32LE();
  font.Charset = r.U8();
  font.Script = TdxSpreadSheetFontScript(std::min<uint8_t>(r.U8(), 2));
  font.Pitch = TFontPitch(std::min<uint8_t>(r.U8(), 2));
  return font;
}

void WriteBrush(ByteWriter& w, const TdxSpreadSheetBrushHandle& b) {
  w.U8(uint8_t(b.Style));
  w.U32LE(b.BackgroundColor);
  w.U32LE(b.ForegroundColor);
}

// A style byte above 17 becomes 17 instead of failing the load; the colours are taken as they are.
TdxSpreadSheetBrushHandle ReadBrush(ByteReader& r) {
  TdxSpreadSheetBrushHandle brush;
  brush.Style = TdxSpreadSheetCellFillStyle(std::min<uint8_t>(r.U8(), 17));
  brush.BackgroundColor = r.U32LE();
  brush.ForegroundColor = r.U32LE();
  return brush;
}

void WriteBorders(ByteWriter& w, const TdxSpreadSheetBordersHandle& borders) {
  // No count is written: both sides loop over the same Borders member, five bytes for each entry.
  // Changing its number of entries therefore changes the file layout.
  for (const auto& b : borders.Borders) {
    w.U8(uint8_t(b.Style));
    w.U32LE(b.Color);
  }
}

TdxSpreadSheetBordersHandle ReadBorders(ByteReader& r) {
  TdxSpreadSheetBordersHandle borders;
  for (auto& b : borders.Borders) {
    b.Style = TdxSpreadSheetCellBorderStyle(std::min<uint8_t>(r.U8(), 14));
    b.Color = r.U32LE();
  }
  return borders;
}

// The parts of a style after its font, brush, borders and format.
void WriteStyleLayout(ByteWriter& w, const TdxSpreadSheetCellStyleHandle& s) {
  // Shared by full and partial styles, so a change here alters both layouts. It takes 1 + 4 + 1 +
  // 4 + 1 = 11 bytes.
  w.U8(uint8_t(s.AlignHorz));
  w.U32LE(uint32_t(s.AlignHorzIndent));
  w.U8(uint8_t(s.AlignVert));
  w.U32LE(uint32_t(s.Rotation));
  w.U8(s.States);
}

void ReadStyleLayout(ByteReader& r, TdxSpreadSheetCellStyleHandle& style) {
  style.AlignHorz = TdxSpreadSheetDataAlignHorz(std::min<uint8_t>(r.U8(), 6));
  style.AlignHorzIndent = int(r.U32LE());
  style.AlignVert = TdxSpreadSheetDataAlignVert(std::min<uint8_t>(r.U8(), 4));
  style.Rotation = int(r.U32LE());
  style.States = r.U8();
}

// A formula of a sheet object as text at its anchor, "" for none.
void WriteFormula(ByteWriter& w, const std::shared_ptr<const TdxSpreadSheetFormula>& f, int row, int column) {
  // The row and column are the cell the text is expressed from; the reader must parse with the
  // same pair, or relative references would shift.
  WriteText(w, f ? FormulaAsText(*f, row, column) : std::u16string());
}

// Clamps instead of throwing: with a last member of value 5, a stored 9 is read as 5. The caller
// must pass the enumerator with the highest value, and adding one after it means updating the
// call.
template <class E>
E ReadEnum(ByteReader& r, E last) {
  return E(std::min<uint8_t>(r.U8(), uint8_t(last)));
}

// Builds the whole file in memory and hands it to the stream in one write. The style and image
// tables are filled during WriteData and keep their contents afterwards, so an instance serves a
// single save.
class BinaryWriter : public TdxSpreadSheetCustomWriter {
 public:
  using TdxSpreadSheetCustomWriter::TdxSpreadSheetCustomWriter;

  void WriteData() override {
    TdxSpreadSheet& book = SpreadSheet();
    ByteWriter w;
    w.Append(kSignature, 8);
    w.U32LE(kVersion);
    w.U32LE(uint32_t(book.ActiveSheetIndex()));
    w.U8(uint8_t(book.OptionsView.DateTimeSystem));
    w.U8(book.OptionsBehavior.IterativeCalculation);
    w.U32LE(uint32_t(book.OptionsBehavior.IterativeCalculationMaxCount));
    // Must run before any sheet is written, because StyleIndex can only look up handles that are
    // already in the table.
    CollectStyles(book);
    w.U32LE(uint32_t(styles_.size()));
    for (const auto& style : styles_) WriteStyle(w, *style);
    // The images follow the styles and precede the sheets, so the reader has them at hand when a
    // container names one by index.
    CollectImages(book);
    w.U32LE(uint32_t(images_.size()));
    for (const auto& image : images_) {
      w.U32LE(uint32_t(image->Data().size()));
      w.Append(image->Data().data(), image->Data().size());
    }
    w.U32LE(uint32_t(book.SheetCount()));
    for (int s = 0; s < book.SheetCount(); ++s) WriteSheet(w, book.Sheet(s));
    w.U32LE(uint32_t(book.DefinedNames().size()));
    // Names come after the sheets, and the text of the reference is stored, not the parsed
    // formula; the reader parses it again.
    for (const auto& name : book.DefinedNames()) {
      WriteText(w, name.Caption);
      w.U32LE(uint32_t(name.Scope));
      WriteText(w, name.Reference);
    }
    // The stream is touched only here, so an exception in an earlier step leaves it without a
    // partial file.
    Stream().WriteBuffer(w.Bytes().data(), int64_t(w.Size()));
  }

 private:
  void CollectStyles(TdxSpreadSheet& book) {
    // Styles are told apart by address, not by content: two cells sharing a handle give one entry,
    // while two equal but separate objects give two. The first one found gets index 0, the next
    // new one 1. The vector holds the handles, which keeps the addresses used as keys valid.
    auto add = [&](const TdxCellStyleHandle& h) {
      if (h && !index_.count(h.get())) {
        index_[h.get()] = uint32_t(styles_.size());
        styles_.push_back(h);
      }
    };
    for (int s = 0; s < book.SheetCount(); ++s) {
      for (const auto& [i, row] : book.Sheet(s).Rows()) {
        add(row.Style);
        for (const auto& cell : row.Cells) add(cell.Style());
      }
      for (const auto& [i, col] : book.Sheet(s).Columns()) add(col.Style);
    }
  }
  // A null style becomes the all-ones marker. at() throws for a handle that was not collected, so
  // any new place that stores a style must also be visited by CollectStyles.
  uint32_t StyleIndex(const TdxCellStyleHandle& h) const { return h ? index_.at(h.get()) : 0xFFFFFFFFu; }

  // Needs font, brush, borders and format all set, since each is dereferenced unchecked; styles
  // with unset parts go through WritePartialStyle.
  static void WriteStyle(ByteWriter& w, const TdxSpreadSheetCellStyleHandle& s) {
    WriteFont(w, *s.Font);
    WriteBrush(w, *s.Brush);
    WriteBorders(w, *s.Borders);
    WriteText(w, s.DataFormat->FormatCode);
    w.U32LE(uint32_t(s.DataFormat->FormatCodeID));
    WriteStyleLayout(w, s);
  }

  // A conditional format's style: a bit for each part it sets.
  static void WritePartialStyle(ByteWriter& w, const TdxCellStyleHandle& style) {
    if (!style) {
      // The marker cannot be mistaken for a set of parts, because the four part bits reach 15 at
      // most.
      w.U8(0xFF);
      return;
    }
    const auto& s = *style;
    // A style with just a font and borders gives 1 | 4 = 5; the reader then expects those two
    // blocks and the layout, and nothing for brush or format.
    w.U8(uint8_t((s.Font ? 1 : 0) | (s.Brush ? 2 : 0) | (s.Borders ? 4 : 0) | (s.DataFormat ? 8 : 0)));
    if (s.Font) WriteFont(w, *s.Font);
    if (s.Brush) WriteBrush(w, *s.Brush);
    if (s.Borders) WriteBorders(w, *s.Borders);
    if (s.DataFormat) {
      WriteText(w, s.DataFormat->FormatCode);
      w.U32LE(uint32_t(s.DataFormat->FormatCodeID));
    }
    WriteStyleLayout(w, s);
  }

  void CollectImages(const TdxSpreadSheet& book) {
    // Same scheme as for styles: one entry for each distinct handle, so a picture used by several
    // containers through one handle is stored once.
    auto add = [&](const TdxSharedImageHandle& h) {
      if (h && !imageIndex_.count(h.get())) {
        imageIndex_[h.get()] = uint32_t(images_.size());
        images_.push_back(h);
      }
    };
    for (int s = 0; s < book.SheetCount(); ++s)
      for (const auto& c : book.Sheet(s).Containers()) {
        // A container can refer to an image in two places, the texture of its fill and its
        // picture. Both must be collected, or ImageIndex would throw for the one left out.
        add(c.Shape.BrushTexture);
        add(c.Picture.Image);
      }
  }
  uint32_t ImageIndex(const TdxSharedImageHandle& h) const { return h ? imageIndex_.at(h.get()) : kNone; }

  static void WriteHyperlink(ByteWriter& w, const TdxSpreadSheetHyperlink& link) {
    WriteArea(w, link.Left, link.Top, link.Right, link.Bottom);
    WriteText(w, link.Value);
    WriteText(w, link.DisplayText);
    WriteText(w, link.ScreenTip);
  }

  static void WriteAnchorPoint(ByteWriter& w, const TdxSpreadSheetContainerAnchorPoint& p) {
    // Borrows the four-integer helper: here the values are column, row and the two offsets, not
    // the edges of an area.
    WriteArea(w, p.Cell.Column, p.Cell.Row, p.OffsetX, p.OffsetY);
    w.U8(p.FixedToCell);
  }

  static void WriteOptionalFont(ByteWriter& w, const TdxFontHandle& font) {
    // The presence byte comes first, so an absent font costs one byte and the reader knows whether
    // to expect a font block.
    w.U8(font != nullptr);
    if (font) WriteFont(w, *font);
  }

  void WriteContainer(ByteWriter& w, const TdxSpreadSheetContainer& c) {
    w.U8(uint8_t(c.Kind));
    WriteText(w, c.Name);
    WriteText(w, c.Description);
    WriteText(w, c.Title);
    w.U8(c.Visible);
    w.U8(c.Restrictions);
    WriteDouble(w, c.Transform.RotationAngle);
    // The shift binds tighter than the bitwise or, so horizontal is bit 0 and vertical bit 1: a
    // shape flipped only vertically stores 2.
    w.U8(uint8_t(c.Transform.FlipHorizontally | c.Transform.FlipVertically << 1));
    w.U8(c.Hyperlink.has_value());
    if (c.Hyperlink) WriteHyperlink(w, *c.Hyperlink);
    w.U8(uint8_t(c.AnchorType));
    WriteAnchorPoint(w, c.AnchorPoint1);
    WriteAnchorPoint(w, c.AnchorPoint2);
    w.U32LE(uint32_t(c.Width));
    w.U32LE(uint32_t(c.Height));
    w.U8(uint8_t(c.Shape.ShapeType));
    w.U32LE(c.Shape.BrushColor);
    w.U32LE(ImageIndex(c.Shape.BrushTexture));
    w.U32LE(c.Shape.PenColor);
    WriteDouble(w, c.Shape.PenWidth);
    w.U8(uint8_t(c.Shape.PenStyle));
    w.U32LE(ImageIndex(c.Picture.Image));
    WriteArea(w, c.Picture.CropLeft, c.Picture.CropTop, c.Picture.CropRight, c.Picture.CropBottom);
    w.U8(c.Picture.RelativeResize);
    const TdxSpreadSheetTextBox& t = c.TextBox;
    // Null text and empty text are kept apart: null stores a single 0, while an empty string
    // stores 1, a zero length and a run count.
    w.U8(t.Text != nullptr);
    if (t.Text) {
      WriteText(w, t.Text->Value());
      // Only formatted strings have runs. For a plain one the cast gives null and a count of 0 is
      // written, so the reader needs no separate flag.
      auto formatted = dynamic_cast<const TdxSpreadSheetFormattedSharedString*>(t.Text.get());
      w.U32LE(formatted ? uint32_t(formatted->Runs().size()) : 0);
      if (formatted)
        for (const auto& run : formatted->Runs()) {
          w.U32LE(uint32_t(run.StartIndex));
          w.U32LE(uint32_t(run.Tag));
          WriteOptionalFont(w, run.Font);
        }
    }
    WriteOptionalFont(w, t.Font);
    w.U8(uint8_t(t.AlignHorz));
    w.U8(uint8_t(t.AlignVert));
    w.U8(uint8_t(t.AutoSize | t.WordWrap << 1));
    WriteArea(w, t.ContentOffsetLeft, t.ContentOffsetTop, t.ContentOffsetRight, t.ContentOffsetBottom);
    w.U32LE(uint32_t(c.CommentCell.Row));
    w.U32LE(uint32_t(c.CommentCell.Column));
    WriteText(w, c.Author);
  }

  // Writes the fields of all rule kinds whatever the kind is, so the reader can follow one fixed
  // sequence without branching on it.
  static void WriteRule(ByteWriter& w, const TdxSpreadSheetConditionalFormattingRule& rule) {
    w.U8(uint8_t(rule.Kind));
    w.U32LE(uint32_t(rule.Areas.size()));
    for (const auto& a : rule.Areas) WriteArea(w, a.Left, a.Top, a.Right, a.Bottom);
    // formulas are written at the anchor, the first area's top-left
    const int row = rule.Areas.empty() ? 0 : rule.Areas[0].Top, column = rule.Areas.empty() ? 0 : rule.Areas[0].Left;
    w.U8(rule.StopIfTrue);
    // Goes through the partial form and not the style table, because a rule may set only some of
    // the parts and CollectStyles does not visit rules.
    WritePartialStyle(w, rule.Style);
    WriteFormula(w, rule.Expression1, row, column);
    WriteFormula(w, rule.Expression2, row, column);
    w.U8(uint8_t(rule.Operator));
    w.U8(uint8_t(rule.AverageOperator));
    w.U32LE(uint32_t(rule.Level));
    w.U8(uint8_t(rule.Direction));
    w.U8(uint8_t(rule.ValueType));
    w.U32LE(uint32_t(rule.Value));
    w.U32LE(uint32_t(rule.Stops.size()));
    // Each stop takes at least 1 + 8 + 4 + 4 + 1 + 4 = 22 bytes, the minimum ReadRule uses for its
    // count.
    for (const auto& stop : rule.Stops) {
      w.U8(uint8_t(stop.ValueType));
      WriteDouble(w, stop.Value);
      WriteFormula(w, stop.Formula, row, column);
      w.U32LE(stop.Color);
      w.U8(stop.GreaterOrEqual);
      w.U32LE(uint32_t(stop.IconIndex));
    }
    const TdxSpreadSheetDataBarStyle& bar = rule.DataBarStyle;
    // The order of these five colours is part of the format; ReadRule lists them in the same
    // order.
    for (TColor color : {bar.PositiveBarColor, bar.PositiveBarBorderColor, bar.NegativeBarColor, bar.NegativeBarBorderColor, bar.AxisColor})
      w.U32LE(color);
    w.U8(uint8_t(bar.AxisPosition));
    w.U8(uint8_t(bar.Direction));
    w.U8(uint8_t(bar.FillMode));
    WriteText(w, rule.PresetName);
    w.U8(uint8_t(rule.OrderReversed | rule.ShowValue << 1));
  }

  void WriteSheet(ByteWriter& w, const TdxSpreadSheetTableView& sheet) {
    WriteText(w, sheet.Caption());
    w.U8(sheet.Visible());
    w.U32LE(uint32_t(sheet.FrozenRow));
    w.U32LE(uint32_t(sheet.FrozenColumn));
    w.U32LE(uint32_t(sheet.DefaultRowHeight));
    w.U32LE(uint32_t(sheet.DefaultColumnWidth));
    w.U32LE(uint32_t(sheet.Columns().size()));
    // Columns and rows are stored sparsely, each with its own index, so gaps between them cost
    // nothing.
    for (const auto& [i, col] : sheet.Columns()) WriteItem(w, i, col);
    w.U32LE(uint32_t(sheet.Rows().size()));
    for (const auto& [i, row] : sheet.Rows()) {
      WriteItem(w, i, row);
      w.U32LE(uint32_t(row.Cells.size()));
      for (const auto& cell : row.Cells) WriteCell(w, sheet, cell);
    }
    w.U32LE(uint32_t(sheet.MergedCells().size()));
    for (const auto& a : sheet.MergedCells()) WriteArea(w, a.Left, a.Top, a.Right, a.Bottom);
    // From here on the data belongs to version 2. The reader leaves a version 1 sheet after its
    // merged cells.
    w.U32LE(uint32_t(sheet.Hyperlinks().size()));
    for (const auto& link : sheet.Hyperlinks()) WriteHyperlink(w, link);
    w.U32LE(uint32_t(sheet.Containers().size()));
    for (const auto& c : sheet.Containers()) WriteContainer(w, c);
    w.U32LE(uint32_t(sheet.ConditionalFormatting().size()));
    for (const auto& rule : sheet.ConditionalFormatting()) WriteRule(w, rule);
  }
  void WriteItem(ByteWriter& w, int index, const TdxSpreadSheetTableItem& item) {
    w.U32LE(uint32_t(index));
    w.U32LE(uint32_t(item.Size));
    // Bit 0 is the custom size and bit 1 the visibility, so a visible item with its default size
    // stores 2.
    w.U8(uint8_t(item.CustomSize | (item.Visible << 1)));
    w.U32LE(StyleIndex(item.Style));
  }
  void WriteCell(ByteWriter& w, const TdxSpreadSheetTableView& sheet, const TdxSpreadSheetCell& cell) {
    (void)sheet;
    w.U32LE(uint32_t(cell.ColumnIndex()));
    w.U32LE(StyleIndex(cell.Style()));
    // The type byte decides which payload follows, so this switch and the one in ReadCell must
    // agree on the width for each type.
    w.U8(uint8_t(cell.DataType()));
    TdxSpreadSheetValue v = cell.AsValue();
    switch (cell.DataType()) {
      case TdxSpreadSheetCellDataType::cdtBoolean: w.U8(v.boolean); break;
      case TdxSpreadSheetCellDataType::cdtError: w.U8(uint8_t(v.error)); break;
      case TdxSpreadSheetCellDataType::cdtString: WriteText(w, v.text); break;
      case TdxSpreadSheetCellDataType::cdtFormula: {
        const auto& f = *cell.Formula();
        // Only the text and the array area are stored, not the last result; the reader
        // recalculates the book at the end.
        WriteText(w, FormulaAsText(f, cell.RowIndex(), cell.ColumnIndex()));
        w.U8(f.IsArray());
        const auto& a = f.ArrayArea();
        w.U32LE(uint32_t(a.Left));
        w.U32LE(uint32_t(a.Top));
        w.U32LE(uint32_t(a.Right));
        w.U32LE(uint32_t(a.Bottom));
        break;
      }
      case TdxSpreadSheetCellDataType::cdtBlank: break;
      // The remaining numeric types share one eight-byte double, and the type byte tells the
      // reader how to turn it back.
      default: WriteDouble(w, cell.Number()); break;
    }
  }

  std::vector<TdxCellStyleHandle> styles_;
  std::unordered_map<const void*, uint32_t> index_;
  std::vector<TdxSharedImageHandle> images_;
  std::unordered_map<const void*, uint32_t> imageIndex_;
};

// Rebuilds the book in the order of the file, filling the style and image tables before anything
// refers to them. Errors are reported by exception, which leaves in the book whatever was loaded
// up to then.
class BinaryReader : public TdxSpreadSheetCustomReader {
 public:
  using TdxSpreadSheetCustomReader::TdxSpreadSheetCustomReader;

  void ReadData() override {
    std::vector<uint8_t> bytes = Stream().ReadAll();
    ByteReader r(bytes);
    try {
      Read(r);
    } catch (const EEndOfData&) {
      // Gives a read past the end the same error type and text as the length checks in ReadText
      // and ReadCount, so callers see one kind of failure for truncated data.
      throw EdxSpreadSheetReaderError("Unexpected end of data");
    }
  }

 private:
  void Read(ByteReader& r) {
    TdxSpreadSheet& book = SpreadSheet();
    char sig[8];
    r.Read(sig, 8);
    if (std::memcmp(sig, kSignature, 8) != 0) throw EdxSpreadSheetFormatError();
    version_ = r.U32LE();
    // Versions 1 and 2 pass; 0 or 3 is refused as a foreign format, since an unknown layout cannot
    // be read field by field.
    if (version_ < 1 || version_ > kVersion) throw EdxSpreadSheetFormatError();
    // Held back until the sheets exist, then applied near the end of this method.
    int active = int(r.U32LE());
    book.OptionsView.DateTimeSystem = r.U8() ? TdxSpreadSheetDateTimeSystem::dts1904 : TdxSpreadSheetDateTimeSystem::dts1900;
    book.OptionsBehavior.IterativeCalculation = r.U8() != 0;
    book.OptionsBehavior.IterativeCalculationMaxCount = int(std::min<uint32_t>(r.U32LE(), 32767));
    // The 40 is a lower bound: even without its borders a style takes 16 for the font, 9 for the
    // brush, 8 for the format and 11 for the layout, 44 in all.
    uint32_t styleCount = ReadCount(r, 40);
    for (uint32_t i = 0; i < styleCount; ++i) styles_.push_back(ReadStyle(r));
    // Version 1 has no image table at all, not even a zero count, so reading one here would
    // consume the sheet count instead.
    if (version_ >= 2) {
      uint32_t images = ReadCount(r, 4);
      for (uint32_t i = 0; i < images; ++i) {
        // With a minimum of one byte per item this checks that the image data is really there
        // before the buffer is allocated.
        uint32_t size = ReadCount(r, 1);
        std::vector<uint8_t> data(size);
        r.Read(data.data(), size);
        images_.push_back(book.AddImage(std::move(data)));
      }
    }
    // Collects the cell formulas of every sheet as text. They cannot be resolved at once, because
    // a formula may refer to a sheet or name that comes later in the file.
    TdxSpreadSheetFormulaAsTextInfoList formulas(*this);
    uint32_t sheets = ReadCount(r, 30);
    for (uint32_t s = 0; s < sheets; ++s) ReadSheet(r, formulas);
    uint32_t names = ReadCount(r, 12);
    for (uint32_t i = 0; i < names; ++i) {
      TdxSpreadSheetDefinedName name;
      name.Caption = ReadText(r);
      name.Scope = int(r.U32LE());
      name.Reference = ReadText(r);
      // A scope past the last sheet falls back to -1: with 3 sheets, 2 is kept and 3 becomes -1.
      if (name.Scope >= int(sheets)) name.Scope = -1;
      TdxSpreadSheetFormulaParser parser(book.FormatSettings);
      name.Formula = parser.Parse(name.Reference, 0, 0);
      book.DefinedNames().push_back(std::move(name));
    }
    // The order matters: the formulas are resolved once sheets and names are in place, and the
    // calculation needs them resolved, because the file holds no results.
    formulas.ResolveReferences();
    book.SetActiveSheetIndex(active);
    TdxSpreadSheetCalculator(book).Calculate();
  }

  TdxCellStyleHandle ReadStyle(ByteReader& r) {
    TdxSpreadSheetCellStyles& cache = SpreadSheet().CellStyles();
    TdxSpreadSheetCellStyleHandle style;
    style.Font = cache.AddFont(ReadFont(r));
    style.Brush = cache.AddBrush(ReadBrush(r));
    style.Borders = cache.AddBorders(ReadBorders(r));
    // Read in a statement of its own because C++ does not fix the order in which function
    // arguments are evaluated; inside the call below, the id could be read before the text.
    std::u16string code = ReadText(r);
    style.DataFormat = cache.AddFormat(code, int(r.U32LE()));
    ReadStyleLayout(r, style);
    return cache.AddStyle(style);
  }

  TdxCellStyleHandle ReadPartialStyle(ByteReader& r) {
    uint8_t parts = r.U8();
    // Must be tested before the bits, since 0xFF would otherwise look like a style with all four
    // parts present.
    if (parts == 0xFF) return nullptr;
    TdxSpreadSheetCellStyles& cache = SpreadSheet().CellStyles();
    TdxSpreadSheetCellStyleHandle style;
    if (parts & 1) style.Font = cache.AddFont(ReadFont(r));
    if (parts & 2) style.Brush = cache.AddBrush(ReadBrush(r));
    if (parts & 4) style.Borders = cache.AddBorders(ReadBorders(r));
    if (parts & 8) {
      std::u16string code = ReadText(r);
      style.DataFormat = cache.AddFormat(code, int(r.U32LE()));
    }
    ReadStyleLayout(r, style);
    // not through AddStyle, which would fill the parts the rule leaves unset
    return std::make_shared<const TdxSpreadSheetCellStyleHandle>(style);
  }

  TdxSharedImageHandle Image(uint32_t index) const {
    if (index == kNone) return nullptr;
    // A wrong index stops the load, unlike an out-of-range enumeration byte, which is clamped.
    if (index >= images_.size()) throw EdxSpreadSheetReaderError("Invalid image index");
    return images_[index];
  }

  // A formula of a sheet object; one that does not parse is dropped with a warning.
  std::shared_ptr<const TdxSpreadSheetFormula> ReadFormula(ByteReader& r, int row, int column) {
    std::u16string text = ReadText(r);
    // Empty text is how WriteFormula stores a missing formula, so it gives null without a warning.
    if (text.empty()) return nullptr;
    TdxSpreadSheetFormulaParser parser(TdxSpreadSheetFormatSettings{});
    auto formula = parser.Parse(text, row, column);
    if (!formula) DoError(u"Invalid formula \"" + text + u"\"", TdxSpreadSheetMessageType::ssmtWarning);
    return formula;
  }

  static TdxSpreadSheetHyperlink ReadHyperlink(ByteReader& r) {
    TdxSpreadSheetHyperlink link;
    // Static, so the same code serves the links of a sheet and the optional link of a container.
    // The corners go through Index, which rejects positions outside the sheet.
    link.Left = Index(r.U32LE(), kMaxSheetColumn);
    link.Top = Index(r.U32LE(), kMaxSheetRow);
    link.Right = Index(r.U32LE(), kMaxSheetColumn);
    link.Bottom = Index(r.U32LE(), kMaxSheetRow);
    link.Value = ReadText(r);
    link.DisplayText = ReadText(r);
    link.ScreenTip = ReadText(r);
    return link;
  }

  static TdxSpreadSheetContainerAnchorPoint ReadAnchorPoint(ByteReader& r) {
    TdxSpreadSheetContainerAnchorPoint p;
    p.Cell.Column = Index(r.U32LE(), kMaxSheetColumn);
    p.Cell.Row = Index(r.U32LE(), kMaxSheetRow);
    p.OffsetX = int(r.U32LE());
    p.OffsetY = int(r.U32LE());
    p.FixedToCell = r.U8() != 0;
    return p;
  }

  TdxFontHandle ReadOptionalFont(ByteReader& r) {
    if (!r.U8()) return nullptr;
    return SpreadSheet().CellStyles().AddFont(ReadFont(r));
  }

  TdxSpreadSheetContainer ReadContainer(ByteReader& r) {
    TdxSpreadSheetContainer c;
    // The clamp limit is the last kind, so an unknown kind is loaded as a comment.
    c.Kind = ReadEnum(r, TdxSpreadSheetContainerKind::Comment);
    c.Name = ReadText(r);
    c.Description = ReadText(r);
    c.Title = ReadText(r);
    c.Visible = r.U8() != 0;
    c.Restrictions = r.U8();
    c.Transform.RotationAngle = ReadDouble(r);
    uint8_t flips = r.U8();
    c.Transform.FlipHorizontally = flips & 1;
    c.Transform.FlipVertically = (flips & 2) != 0;
    if (r.U8()) c.Hyperlink = ReadHyperlink(r);
    c.AnchorType = ReadEnum(r, TdxSpreadSheetContainerAnchorType::catTwoCell);
    c.AnchorPoint1 = ReadAnchorPoint(r);
    c.AnchorPoint2 = ReadAnchorPoint(r);
    c.Width = int(r.U32LE());
    c.Height = int(r.U32LE());
    c.Shape.ShapeType = ReadEnum(r, TdxSpreadSheetShapeType::stEllipse);
    c.Shape.BrushColor = r.U32LE();
    // Works only because the image table was read before the sheets; the marker for no image gives
    // a null handle.
    c.Shape.BrushTexture = Image(r.U32LE());
    c.Shape.PenColor = r.U32LE();
    c.Shape.PenWidth = ReadDouble(r);
    c.Shape.PenStyle = ReadEnum(r, TdxSpreadSheetPenStyle::None);
    c.Picture.Image = Image(r.U32LE());
    c.Picture.CropLeft = int(r.U32LE());
    c.Picture.CropTop = int(r.U32LE());
    c.Picture.CropRight = int(r.U32LE());
    c.Picture.CropBottom = int(r.U32LE());
    c.Picture.RelativeResize = r.U8() != 0;
    TdxSpreadSheetTextBox& t = c.TextBox;
    if (r.U8()) {
      std::u16string text = ReadText(r);
      // A run takes at least 4 + 4 + 1 = 9 bytes, the last one being the presence byte of its
      // font.
      uint32_t runCount = ReadCount(r, 9);
      std::vector<TdxSpreadSheetFormattedSharedStringRun> runs;
      for (uint32_t i = 0; i < runCount; ++i) {
        TdxSpreadSheetFormattedSharedStringRun run;
        run.StartIndex = int(r.U32LE());
        run.Tag = int(r.U32LE());
        run.Font = ReadOptionalFont(r);
        runs.push_back(std::move(run));
      }
      // Creates the string through the book and not directly, after all its runs are read; with a
      // count of 0 an empty list is passed.
      t.Text = SpreadSheet().AddSharedString(text, std::move(runs));
    }
    t.Font = ReadOptionalFont(r);
    t.AlignHorz = ReadEnum(r, TAlignment::taCenter);
    t.AlignVert = ReadEnum(r, TVerticalAlignment::taVerticalCenter);
    uint8_t flags = r.U8();
    t.AutoSize = flags & 1;
    t.WordWrap = (flags & 2) != 0;
    t.ContentOffsetLeft = int(r.U32LE());
    t.ContentOffsetTop = int(r.U32LE());
    t.ContentOffsetRight = int(r.U32LE());
    t.ContentOffsetBottom = int(r.U32LE());
    c.CommentCell.Row = Index(r.U32LE(), kMaxSheetRow);
    c.CommentCell.Column = Index(r.U32LE(), kMaxSheetColumn);
    c.Author = ReadText(r);
    return c;
  }

  TdxSpreadSheetConditionalFormattingRule ReadRule(ByteReader& r) {
    using Rule = TdxSpreadSheetConditionalFormattingRule;
    Rule rule;
    rule.Kind = ReadEnum(r, TdxSpreadSheetConditionalFormattingRuleKind::IconSet);
    uint32_t areas = ReadCount(r, 16);
    for (uint32_t i = 0; i < areas; ++i) {
      Rule::Area a;
      a.Left = Index(r.U32LE(), kMaxSheetColumn);
      a.Top = Index(r.U32LE(), kMaxSheetRow);
      a.Right = Index(r.U32LE(), kMaxSheetColumn);
      a.Bottom = Index(r.U32LE(), kMaxSheetRow);
      rule.Areas.push_back(a);
    }
    // Must match the anchor chosen in WriteRule. With a first area at top 4 and left 2, both sides
    // use row 4, column 2; a rule without areas uses 0, 0.
    const int row = rule.Areas.empty() ? 0 : rule.Areas[0].Top, column = rule.Areas.empty() ? 0 : rule.Areas[0].Left;
    rule.StopIfTrue = r.U8() != 0;
    rule.Style = ReadPartialStyle(r);
    // Both expressions are always present in the data, as empty text when unused, so both reads
    // must stay whatever the kind of rule.
    rule.Expression1 = ReadFormula(r, row, column);
    rule.Expression2 = ReadFormula(r, row, column);
    rule.Operator = ReadEnum(r, TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator::cicoLessThanOrEqual);
    rule.AverageOperator =
        ReadEnum(r, TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator::abacoBelowAverageOnStandardDeviation);
    rule.Level = int(r.U32LE());
    rule.Direction = ReadEnum(r, TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdBottom);
    rule.ValueType = ReadEnum(r, TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtPercent);
    rule.Value = int(r.U32LE());
    uint32_t stops = ReadCount(r, 22);
    for (uint32_t i = 0; i < stops; ++i) {
      TdxSpreadSheetConditionalFormattingStop stop;
      stop.ValueType = ReadEnum(r, TdxSpreadSheetConditionalFormattingValueType::cssvtPercentile);
      stop.Value = ReadDouble(r);
      stop.Formula = ReadFormula(r, row, column);
      stop.Color = r.U32LE();
      stop.GreaterOrEqual = r.U8() != 0;
      stop.IconIndex = int(r.U32LE());
      rule.Stops.push_back(std::move(stop));
    }
    TdxSpreadSheetDataBarStyle& bar = rule.DataBarStyle;
    for (TColor* color : {&bar.PositiveBarColor, &bar.PositiveBarBorderColor, &bar.NegativeBarColor, &bar.NegativeBarBorderColor, &bar.AxisColor})
      *color = r.U32LE();
    bar.AxisPosition = ReadEnum(r, TdxSpreadSheetDataBarAxisPosition::dbapNone);
    bar.Direction = ReadEnum(r, TdxSpreadSheetDataBarDirection::dbdRightToLeft);
    bar.FillMode = ReadEnum(r, TdxSpreadSheetDataBarFillMode::dbfmSolid);
    rule.PresetName = ReadText(r);
    uint8_t flags = r.U8();
    rule.OrderReversed = flags & 1;
    rule.ShowValue = (flags & 2) != 0;
    return rule;
  }

  // The counterpart of StyleIndex: the all-ones marker means no style, and any other value has to
  // lie inside the table read at the start.
  TdxCellStyleHandle Style(uint32_t index) const {
    if (index == 0xFFFFFFFFu) return nullptr;
    if (index >= styles_.size()) throw EdxSpreadSheetReaderError("Invalid style index");
    return styles_[index];
  }

  static int Index(uint32_t v, int max) {
    // The comparison is unsigned, so a negative position, stored for instance as 0xFFFFFFFF for
    // -1, is rejected together with those beyond the limit. The limit itself is allowed.
    if (v > uint32_t(max)) throw EdxSpreadSheetReaderError("Invalid cell position");
    return int(v);
  }

  // The index in front of these fields is already consumed by the caller, which needs it to create
  // the item.
  void ReadItem(ByteReader& r, TdxSpreadSheetTableItem& item) {
    item.Size = int(r.U32LE());
    uint8_t flags = r.U8();
    item.CustomSize = flags & 1;
    item.Visible = (flags & 2) != 0;
    item.Style = Style(r.U32LE());
  }

  void ReadSheet(ByteReader& r, TdxSpreadSheetFormulaAsTextInfoList& formulas) {
    TdxSpreadSheetTableView& sheet = AddTableView(ReadText(r));
    sheet.SetVisible(r.U8() != 0);
    sheet.FrozenRow = int(r.U32LE());
    sheet.FrozenColumn = int(r.U32LE());
    sheet.DefaultRowHeight = int(r.U32LE());
    sheet.DefaultColumnWidth = int(r.U32LE());
    // A column takes 4 + 4 + 1 + 4 = 13 bytes; a row adds its 4-byte cell count, hence 17 below,
    // and a blank cell takes 9.
    uint32_t columns = ReadCount(r, 13);
    for (uint32_t i = 0; i < columns; ++i) ReadItem(r, sheet.CreateColumn(Index(r.U32LE(), kMaxSheetColumn)));
    uint32_t rows = ReadCount(r, 17);
    for (uint32_t i = 0; i < rows; ++i) {
      int rowIndex = Index(r.U32LE(), kMaxSheetRow);
      ReadItem(r, sheet.CreateRow(rowIndex));
      uint32_t cells = ReadCount(r, 9);
      for (uint32_t k = 0; k < cells; ++k) ReadCell(r, sheet, rowIndex, formulas);
    }
    uint32_t merged = ReadCount(r, 16);
    for (uint32_t i = 0; i < merged; ++i) {
      TdxSpreadSheetArea a;
      a.Left = Index(r.U32LE(), kMaxSheetColumn);
      a.Top = Index(r.U32LE(), kMaxSheetRow);
      a.Right = Index(r.U32LE(), kMaxSheetColumn);
      a.Bottom = Index(r.U32LE(), kMaxSheetRow);
      sheet.MergedCells().push_back(a);
    }
    // Leaving the three lists empty is what lets version 1 files load; going on would take the
    // next sheet's bytes for link counts.
    if (version_ < 2) return;
    uint32_t links = ReadCount(r, 28);
    for (uint32_t i = 0; i < links; ++i) sheet.Hyperlinks().push_back(ReadHyperlink(r));
    // The minimum of 100 lies below the fixed part of a container, and the 56 for a rule likewise,
    // so valid data passes the check.
    uint32_t containers = ReadCount(r, 100);
    for (uint32_t i = 0; i < containers; ++i) sheet.Containers().push_back(ReadContainer(r));
    uint32_t rules = ReadCount(r, 56);
    for (uint32_t i = 0; i < rules; ++i) sheet.ConditionalFormatting().push_back(ReadRule(r));
  }

  void ReadCell(ByteReader& r, TdxSpreadSheetTableView& sheet, int row, TdxSpreadSheetFormulaAsTextInfoList& formulas) {
    int column = Index(r.U32LE(), kMaxSheetColumn);
    // Resolved before the cell is created, so a bad style index throws without leaving a new cell
    // behind.
    TdxCellStyleHandle style = Style(r.U32LE());
    uint8_t type = r.U8();
    TdxSpreadSheetCell& cell = sheet.CreateCell(row, column);
    cell.SetStyle(style);
    switch (TdxSpreadSheetCellDataType(type)) {
      case TdxSpreadSheetCellDataType::cdtBlank: break;
      case TdxSpreadSheetCellDataType::cdtBoolean: cell.SetAsBoolean(r.U8() != 0); break;
      case TdxSpreadSheetCellDataType::cdtError: cell.SetAsError(TdxSpreadSheetFormulaErrorCode(std::min<uint8_t>(r.U8(), 7))); break;
      case TdxSpreadSheetCellDataType::cdtString: cell.SetAsSharedString(SpreadSheet().AddSharedString(ReadText(r))); break;
      // Currency is set in ten-thousandths: 12.34 becomes 123400. Rounding first matters, because
      // the product may fall just below the whole number and truncation would lose a unit.
      case TdxSpreadSheetCellDataType::cdtCurrency: cell.SetAsCurrency(ktv::TruncSaturated<int64_t>(std::round(ReadDouble(r) * 10000))); break;
      case TdxSpreadSheetCellDataType::cdtFloat: cell.SetAsFloat(ReadDouble(r)); break;
      case TdxSpreadSheetCellDataType::cdtDateTime: cell.SetAsDateTime(ReadDouble(r)); break;
      case TdxSpreadSheetCellDataType::cdtInteger: cell.SetAsInteger(ktv::TruncSaturated<int64_t>(ReadDouble(r))); break;
      case TdxSpreadSheetCellDataType::cdtFormula: {
        std::u16string text = ReadText(r);
        bool isArray = r.U8() != 0;
        TdxSpreadSheetArea a;
        a.Left = int(r.U32LE());
        a.Top = int(r.U32LE());
        a.Right = int(r.U32LE());
        a.Bottom = int(r.U32LE());
        // The cell gets no formula here; the text is queued with its position until
        // ResolveReferences runs.
        formulas.Add(sheet, row, column, std::move(text), a, false, isArray);
        break;
      }
      // An unknown type has a payload of unknown width, so the following cells could not be
      // located; it has to fail and cannot be skipped.
      default: throw EdxSpreadSheetReaderError("Invalid cell type");
    }
  }

  std::vector<TdxCellStyleHandle> styles_;
  std::vector<TdxSharedImageHandle> images_;
  // Set from the file header before any sheet is read; ReadSheet relies on it to know where a
  // sheet ends.
  uint32_t version_ = kVersion;
};

}  // namespace

// Looks at the signature only, so a file with an unsupported version is accepted here and refused
// later by Read. A stream shorter than eight bytes gives false.
bool TdxSpreadSheetBinaryFormat::CanReadFromStream(TStream& stream) const {
  char sig[8];
  int64_t position = stream.Position();
  bool ok = stream.Read(sig, 8) == 8 && std::memcmp(sig, kSignature, 8) == 0;
  // Restored on a match as well as on a mismatch, so that the next format, or the reader itself,
  // starts at the same place.
  stream.SetPosition(position);
  return ok;
}

std::unique_ptr<TdxSpreadSheetCustomReader> TdxSpreadSheetBinaryFormat::CreateReader(TdxSpreadSheet& book, TStream& stream) const {
  // Nothing is read yet; the loading happens in ReadData.
  return std::make_unique<BinaryReader>(book, stream);
}

std::unique_ptr<TdxSpreadSheetCustomWriter> TdxSpreadSheetBinaryFormat::CreateWriter(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<BinaryWriter>(book, stream);
}
