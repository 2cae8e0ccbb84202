#include "formats/spreadsheet/core/BinaryFormat.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/common/Stream.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

constexpr char kSignature[8] = {'K', 'T', 'V', 'S', 'H', 'E', 'E', 'T'};
constexpr uint32_t kVersion = 1;

void WriteText(ByteWriter& w, std::u16string_view s) {
  w.U32LE(uint32_t(s.size()));
  for (char16_t c : s) w.U16LE(c);
}

std::u16string ReadText(ByteReader& r) {
  uint32_t n = r.U32LE();
  if (!r.Has(size_t(n) * 2)) throw EdxSpreadSheetReaderError("Unexpected end of data");
  std::u16string s(n, u'\0');
  for (auto& c : s) c = r.U16LE();
  return s;
}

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
  uint32_t n = r.U32LE();
  if (size_t(n) * minBytes > r.Remaining()) throw EdxSpreadSheetReaderError("Unexpected end of data");
  return n;
}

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
    CollectStyles(book);
    w.U32LE(uint32_t(styles_.size()));
    for (const auto& style : styles_) WriteStyle(w, *style);
    w.U32LE(uint32_t(book.SheetCount()));
    for (int s = 0; s < book.SheetCount(); ++s) WriteSheet(w, book.Sheet(s));
    w.U32LE(uint32_t(book.DefinedNames().size()));
    for (const auto& name : book.DefinedNames()) {
      WriteText(w, name.Caption);
      w.U32LE(uint32_t(name.Scope));
      WriteText(w, name.Reference);
    }
    Stream().WriteBuffer(w.Bytes().data(), int64_t(w.Size()));
  }

 private:
  void CollectStyles(TdxSpreadSheet& book) {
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
  uint32_t StyleIndex(const TdxCellStyleHandle& h) const { return h ? index_.at(h.get()) : 0xFFFFFFFFu; }

  static void WriteStyle(ByteWriter& w, const TdxSpreadSheetCellStyleHandle& s) {
    WriteText(w, s.Font->Name);
    w.U32LE(uint32_t(s.Font->Size));
    w.U8(s.Font->Style);
    w.U32LE(s.Font->Color);
    w.U8(s.Font->Charset);
    w.U8(uint8_t(s.Font->Script));
    w.U8(uint8_t(s.Font->Pitch));
    w.U8(uint8_t(s.Brush->Style));
    w.U32LE(s.Brush->BackgroundColor);
    w.U32LE(s.Brush->ForegroundColor);
    for (const auto& b : s.Borders->Borders) {
      w.U8(uint8_t(b.Style));
      w.U32LE(b.Color);
    }
    WriteText(w, s.DataFormat->FormatCode);
    w.U32LE(uint32_t(s.DataFormat->FormatCodeID));
    w.U8(uint8_t(s.AlignHorz));
    w.U32LE(uint32_t(s.AlignHorzIndent));
    w.U8(uint8_t(s.AlignVert));
    w.U32LE(uint32_t(s.Rotation));
    w.U8(s.States);
  }

  void WriteSheet(ByteWriter& w, const TdxSpreadSheetTableView& sheet) {
    WriteText(w, sheet.Caption());
    w.U8(sheet.Visible());
    w.U32LE(uint32_t(sheet.FrozenRow));
    w.U32LE(uint32_t(sheet.FrozenColumn));
    w.U32LE(uint32_t(sheet.DefaultRowHeight));
    w.U32LE(uint32_t(sheet.DefaultColumnWidth));
    w.U32LE(uint32_t(sheet.Columns().size()));
    for (const auto& [i, col] : sheet.Columns()) WriteItem(w, i, col);
    w.U32LE(uint32_t(sheet.Rows().size()));
    for (const auto& [i, row] : sheet.Rows()) {
      WriteItem(w, i, row);
      w.U32LE(uint32_t(row.Cells.size()));
      for (const auto& cell : row.Cells) WriteCell(w, sheet, cell);
    }
    w.U32LE(uint32_t(sheet.MergedCells().size()));
    for (const auto& a : sheet.MergedCells()) {
      w.U32LE(uint32_t(a.Left));
      w.U32LE(uint32_t(a.Top));
      w.U32LE(uint32_t(a.Right));
      w.U32LE(uint32_t(a.Bottom));
    }
  }
  void WriteItem(ByteWriter& w, int index, const TdxSpreadSheetTableItem& item) {
    w.U32LE(uint32_t(index));
    w.U32LE(uint32_t(item.Size));
    w.U8(uint8_t(item.CustomSize | (item.Visible << 1)));
    w.U32LE(StyleIndex(item.Style));
  }
  void WriteCell(ByteWriter& w, const TdxSpreadSheetTableView& sheet, const TdxSpreadSheetCell& cell) {
    (void)sheet;
    w.U32LE(uint32_t(cell.ColumnIndex()));
    w.U32LE(StyleIndex(cell.Style()));
    w.U8(uint8_t(cell.DataType()));
    TdxSpreadSheetValue v = cell.AsValue();
    switch (cell.DataType()) {
      case TdxSpreadSheetCellDataType::cdtBoolean: w.U8(v.boolean); break;
      case TdxSpreadSheetCellDataType::cdtError: w.U8(uint8_t(v.error)); break;
      case TdxSpreadSheetCellDataType::cdtString: WriteText(w, v.text); break;
      case TdxSpreadSheetCellDataType::cdtFormula: {
        const auto& f = *cell.Formula();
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
      default: WriteDouble(w, cell.Number()); break;
    }
  }

  std::vector<TdxCellStyleHandle> styles_;
  std::unordered_map<const void*, uint32_t> index_;
};

class BinaryReader : public TdxSpreadSheetCustomReader {
 public:
  using TdxSpreadSheetCustomReader::TdxSpreadSheetCustomReader;

  void ReadData() override {
    std::vector<uint8_t> bytes = Stream().ReadAll();
    ByteReader r(bytes);
    try {
      Read(r);
    } catch (const EEndOfData&) {
      throw EdxSpreadSheetReaderError("Unexpected end of data");
    }
  }

 private:
  void Read(ByteReader& r) {
    TdxSpreadSheet& book = SpreadSheet();
    char sig[8];
    r.Read(sig, 8);
    if (std::memcmp(sig, kSignature, 8) != 0 || r.U32LE() != kVersion) throw EdxSpreadSheetFormatError();
    int active = int(r.U32LE());
    book.OptionsView.DateTimeSystem = r.U8() ? TdxSpreadSheetDateTimeSystem::dts1904 : TdxSpreadSheetDateTimeSystem::dts1900;
    book.OptionsBehavior.IterativeCalculation = r.U8() != 0;
    book.OptionsBehavior.IterativeCalculationMaxCount = int(std::min<uint32_t>(r.U32LE(), 32767));
    uint32_t styleCount = ReadCount(r, 40);
    for (uint32_t i = 0; i < styleCount; ++i) styles_.push_back(ReadStyle(r));
    TdxSpreadSheetFormulaAsTextInfoList formulas(*this);
    uint32_t sheets = ReadCount(r, 30);
    for (uint32_t s = 0; s < sheets; ++s) ReadSheet(r, formulas);
    uint32_t names = ReadCount(r, 12);
    for (uint32_t i = 0; i < names; ++i) {
      TdxSpreadSheetDefinedName name;
      name.Caption = ReadText(r);
      name.Scope = int(r.U32LE());
      name.Reference = ReadText(r);
      if (name.Scope >= int(sheets)) name.Scope = -1;
      TdxSpreadSheetFormulaParser parser(book.FormatSettings);
      name.Formula = parser.Parse(name.Reference, 0, 0);
      book.DefinedNames().push_back(std::move(name));
    }
    formulas.ResolveReferences();
    book.SetActiveSheetIndex(active);
    TdxSpreadSheetCalculator(book).Calculate();
  }

  TdxCellStyleHandle ReadStyle(ByteReader& r) {
    TdxSpreadSheetCellStyles& cache = SpreadSheet().CellStyles();
    TdxSpreadSheetFontHandle font;
    font.Name = ReadText(r);
    font.Size = int(r.U32LE());
    font.Style = r.U8();
    font.Color = r.U32LE();
    font.Charset = r.U8();
    font.Script = TdxSpreadSheetFontScript(std::min<uint8_t>(r.U8(), 2));
    font.Pitch = TFontPitch(std::min<uint8_t>(r.U8(), 2));
    TdxSpreadSheetBrushHandle brush;
    brush.Style = TdxSpreadSheetCellFillStyle(std::min<uint8_t>(r.U8(), 17));
    brush.BackgroundColor = r.U32LE();
    brush.ForegroundColor = r.U32LE();
    TdxSpreadSheetBordersHandle borders;
    for (auto& b : borders.Borders) {
      b.Style = TdxSpreadSheetCellBorderStyle(std::min<uint8_t>(r.U8(), 14));
      b.Color = r.U32LE();
    }
    std::u16string code = ReadText(r);
    int id = int(r.U32LE());
    TdxSpreadSheetCellStyleHandle style;
    style.Font = cache.AddFont(font);
    style.Brush = cache.AddBrush(brush);
    style.Borders = cache.AddBorders(borders);
    style.DataFormat = cache.AddFormat(code, id);
    style.AlignHorz = TdxSpreadSheetDataAlignHorz(std::min<uint8_t>(r.U8(), 6));
    style.AlignHorzIndent = int(r.U32LE());
    style.AlignVert = TdxSpreadSheetDataAlignVert(std::min<uint8_t>(r.U8(), 4));
    style.Rotation = int(r.U32LE());
    style.States = r.U8();
    return cache.AddStyle(style);
  }

  TdxCellStyleHandle Style(uint32_t index) const {
    if (index == 0xFFFFFFFFu) return nullptr;
    if (index >= styles_.size()) throw EdxSpreadSheetReaderError("Invalid style index");
    return styles_[index];
  }

  static int Index(uint32_t v, int max) {
    if (v > uint32_t(max)) throw EdxSpreadSheetReaderError("Invalid cell position");
    return int(v);
  }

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
  }

  void ReadCell(ByteReader& r, TdxSpreadSheetTableView& sheet, int row, TdxSpreadSheetFormulaAsTextInfoList& formulas) {
    int column = Index(r.U32LE(), kMaxSheetColumn);
    TdxCellStyleHandle style = Style(r.U32LE());
    uint8_t type = r.U8();
    TdxSpreadSheetCell& cell = sheet.CreateCell(row, column);
    cell.SetStyle(style);
    switch (TdxSpreadSheetCellDataType(type)) {
      case TdxSpreadSheetCellDataType::cdtBlank: break;
      case TdxSpreadSheetCellDataType::cdtBoolean: cell.SetAsBoolean(r.U8() != 0); break;
      case TdxSpreadSheetCellDataType::cdtError: cell.SetAsError(TdxSpreadSheetFormulaErrorCode(std::min<uint8_t>(r.U8(), 7))); break;
      case TdxSpreadSheetCellDataType::cdtString: cell.SetAsSharedString(SpreadSheet().AddSharedString(ReadText(r))); break;
      case TdxSpreadSheetCellDataType::cdtCurrency: cell.SetAsCurrency(int64_t(std::llround(ReadDouble(r) * 10000))); break;
      case TdxSpreadSheetCellDataType::cdtFloat: cell.SetAsFloat(ReadDouble(r)); break;
      case TdxSpreadSheetCellDataType::cdtDateTime: cell.SetAsDateTime(ReadDouble(r)); break;
      case TdxSpreadSheetCellDataType::cdtInteger: cell.SetAsInteger(int64_t(ReadDouble(r))); break;
      case TdxSpreadSheetCellDataType::cdtFormula: {
        std::u16string text = ReadText(r);
        bool isArray = r.U8() != 0;
        TdxSpreadSheetArea a;
        a.Left = int(r.U32LE());
        a.Top = int(r.U32LE());
        a.Right = int(r.U32LE());
        a.Bottom = int(r.U32LE());
        formulas.Add(sheet, row, column, std::move(text), a, false, isArray);
        break;
      }
      default: throw EdxSpreadSheetReaderError("Invalid cell type");
    }
  }

  std::vector<TdxCellStyleHandle> styles_;
};

}  // namespace

bool TdxSpreadSheetBinaryFormat::CanReadFromStream(TStream& stream) const {
  char sig[8];
  int64_t position = stream.Position();
  bool ok = stream.Read(sig, 8) == 8 && std::memcmp(sig, kSignature, 8) == 0;
  stream.SetPosition(position);
  return ok;
}

std::unique_ptr<TdxSpreadSheetCustomReader> TdxSpreadSheetBinaryFormat::CreateReader(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<BinaryReader>(book, stream);
}

std::unique_ptr<TdxSpreadSheetCustomWriter> TdxSpreadSheetBinaryFormat::CreateWriter(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<BinaryWriter>(book, stream);
}
