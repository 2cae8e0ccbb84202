/*
 * Fills a table view from one worksheet part: the constructor registers a callback for each
 * top-level element, and these callbacks write into the view as the XML is read. Cell data runs
 * from the row handler to the cell handler and on to the value, formula and inline-string
 * handlers, which are reused for the whole sheet and therefore reset their state at each start
 * tag. Cells look up styles and shared strings by index while they are parsed, so both lists in
 * the owning reader must be filled first. Formulas and hyperlink targets are handed to that
 * reader's collections instead of being resolved here.
 */
#include "formats/spreadsheet/xlsx/XLSXWorksheetReader.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Utf8.h"
#include "formats/spreadsheet/xlsx/XLSXHandlers.h"

#include <algorithm>
#include <cmath>

using ktv::TdxXMLNodeHandler;
using ktv::TdxXmlReader;
using Handler = TdxXLSXCallbackHandler;
using CellType = TdxSpreadSheetXLSXCellType;
using namespace xlsx_detail;

namespace {

// Severities passed to DoError: an index or position out of range counts as an error, a bad shared
// string index only as a warning.
constexpr TdxSpreadSheetMessageType kError = TdxSpreadSheetMessageType::ssmtError;
constexpr TdxSpreadSheetMessageType kWarning = TdxSpreadSheetMessageType::ssmtWarning;
constexpr int kMaxOutlineLevel = 8;

// The fallback serves both a missing attribute and one whose text is not a number, so callers
// can't tell the two apart.
double FloatAttr(TdxXmlReader& r, std::u16string_view name, double fallback) {
  std::u16string value;
  double n = 0;
  if (!r.TryGetAttribute(name, value) || !dxXLSXTryStringToFloat(value, n)) return fallback;
  return n;
}

// Keeps "not written" apart from "written as false": a missing attribute gives bDefault, while any
// text that is neither a non-zero integer nor "true" gives bFalse.
TdxDefaultBoolean DefaultBoolAttr(TdxXmlReader& r, std::u16string_view name) {
  std::u16string value;
  if (!r.TryGetAttribute(name, value)) return TdxDefaultBoolean::bDefault;
  return dxXLSXStringToBoolean(value) ? TdxDefaultBoolean::bTrue : TdxDefaultBoolean::bFalse;
}

// Leaves the field as it was when the attribute is missing, so the model's own default survives.
void SetIfGiven(TdxXmlReader& r, std::u16string_view name, bool& field) {
  TdxDefaultBoolean value = DefaultBoolAttr(r, name);
  if (value != TdxDefaultBoolean::bDefault) field = value == TdxDefaultBoolean::bTrue;
}

// Throws, which ends the load, unlike the DoError reports elsewhere. A level of 8 still passes
// here; the callers then clamp it to 7, the highest level they store.
void CheckOutlineLevel(TdxXmlReader& r) {
  if (IntAttr(r, u"outlineLevel", 0) > kMaxOutlineLevel)
    throw EdxSpreadSheetError("The number of outline levels for both rows and columns cannot be more than 8.");
}

// --- rows and cells ----------------------------------------------------------------

class ValueHandler : public TdxXMLNodeHandler {
 public:
  ValueHandler() : TdxXMLNodeHandler(nullptr, nullptr) {}
  // The same object serves each "v" element, so the text of the previous cell has to go before new
  // text is appended.
  void OnAttributes(TdxXmlReader&) override { text_.clear(); }
  // Inline rich text is taken inside "v" as well.
  TdxXMLNodeHandler* CreateHandler(TdxXmlReader& r) override { return r.Name() == u"is" ? Inline : nullptr; }
  // Not counted here: the cell handler holds the reference and sets this pointer after both
  // handlers exist.
  TdxXMLNodeHandler* Inline = nullptr;
  // Appends because the reader may deliver one element's text in several pieces.
  void OnText(TdxXmlReader& r) override { text_ += r.Value(); }
  bool KeepsWhitespace() const override { return true; }  // a text value keeps its blanks
  // Runs for an empty "v" too, so Store must cope with an empty text.
  void OnEnd() override { if (Store) Store(text_); }
  std::function<void(const std::u16string&)> Store;

 private:
  std::u16string text_;
};

// Collects the "f" element: its kind, shared group and range come from the attributes, its text
// from the content. The public fields describe the current formula only and are overwritten by the
// next one, so Done has to use them at once.
class FormulaHandler : public TdxXMLNodeHandler {
 public:
  FormulaHandler() : TdxXMLNodeHandler(nullptr, nullptr) {}
  void OnAttributes(TdxXmlReader& r) override {
    text_.clear();
    std::u16string type = r.GetAttribute(u"t");
    IsArray = SameTextIgnoringCase(type, u"array");
    // -1 means the formula belongs to no shared group: t="shared" si="2" gives 2, while a normal
    // formula, or a shared one without "si", gives -1.
    SharedIndex = SameTextIgnoringCase(type, u"shared") ? IntAttr(r, u"si", -1) : -1;
    std::u16string ref;
    // Without "ref" the area is reset, otherwise the range of an earlier array or shared formula
    // would stick to this one.
    Reference = r.TryGetAttribute(u"ref", ref) ? dxXLSXStringToArea(ref) : TdxSpreadSheetArea{};
  }
  void OnText(TdxXmlReader& r) override { text_ += r.Value(); }
  // Done is also called when the text is empty, which is how the further cells of a shared formula
  // are written: they carry only the "si" index.
  void OnEnd() override { if (Done) Done(Trimmed(text_)); }
  std::function<void(const std::u16string&)> Done;
  bool IsArray = false;
  int SharedIndex = -1;
  TdxSpreadSheetArea Reference;

 private:
  std::u16string text_;
};

// The "is" element of an inline-string cell, one handler for every cell: its
// "t" text is collected by a reused handler; runs ("r") go through the
// reader's rich-text handlers into the same string.
class InlineStringHandler : public TdxXMLNodeHandler {
 public:
  explicit InlineStringHandler(TdxSpreadSheetXLSXReader& reader) : TdxXMLNodeHandler(nullptr, nullptr), reader_(reader) {
    // Holding a reference keeps the text handler alive between elements; the destructor gives it
    // back. The handler refers to this object, so it must not be used after it.
    text_ = new TextHandler(*this);
    text_->AddReference();
  }
  ~InlineStringHandler() override { text_->RemoveReference(); }

  void OnAttributes(TdxXmlReader&) override {
    // A run handler may still hold the last string: start a new one then.
    if (rich_.use_count() > 1) rich_ = std::make_shared<TdxSpreadSheetXLSXReader::RichText>();
    rich_->Text.clear();
    rich_->Runs.clear();
  }
  TdxXMLNodeHandler* CreateHandler(TdxXmlReader& r) override {
    const std::u16string& name = r.Name();
    if (name == u"t") return text_;
    // The run handler shares ownership of the rich text, which is why OnAttributes looks at the
    // use count. Its completion callback is empty because the string is handed over once, when
    // "is" ends.
    if (name == u"r") return reader_.CreateRichTextHandler(rich_, [] {});
    return nullptr;
  }
  void OnEnd() override {
    // Plain "t" text and formatted runs have both ended up in the same rich text by now, in
    // document order, so one call covers either form.
    if (Done) Done(reader_.AddRichText(*rich_));
  }
  std::function<void(TdxSharedStringHandle)> Done;

 private:
  class TextHandler : public TdxXMLNodeHandler {
   public:
    explicit TextHandler(InlineStringHandler& owner) : TdxXMLNodeHandler(nullptr, nullptr), owner_(owner) {}
    void OnAttributes(TdxXmlReader&) override { collected_.clear(); }
    void OnText(TdxXmlReader& r) override { collected_ += r.Value(); }
    bool KeepsWhitespace() const override { return true; }
    // Adds to the owner's string only at the end of "t", when all pieces of the text have arrived.
    void OnEnd() override { TdxSpreadSheetXLSXReader::AppendTextElement(*owner_.rich_, collected_); }

   private:
    InlineStringHandler& owner_;
    std::u16string collected_;
  };

  TdxSpreadSheetXLSXReader& reader_;
  TextHandler* text_;
  std::shared_ptr<TdxSpreadSheetXLSXReader::RichText> rich_ = std::make_shared<TdxSpreadSheetXLSXReader::RichText>();
};

// Creates the cell at the start tag of "c" and fills it when "v", "f" or "is" ends. The child
// handlers call back through lambdas that capture this object, so they rely on cell_, row_ and
// type_ still describing the cell being read.
class CellHandler : public TdxXMLNodeHandler {
 public:
  explicit CellHandler(TdxXLSXWorksheetReader& sheet) : TdxXMLNodeHandler(nullptr, nullptr), sheet_(sheet), reader_(sheet.Reader()) {
    value_ = new ValueHandler();
    value_->AddReference();
    value_->Store = [this](const std::u16string& text) { StoreValue(text); };
    formula_ = new FormulaHandler();
    formula_->AddReference();
    // The formula's cached "v" stays in the cell until the formula is set.
    formula_->Done = [this](const std::u16string& text) {
      hasFormula_ = true;
      // Passes the cell's position rather than its address, together with the attributes the
      // formula handler has just read.
      reader_.Formulas.AddXLSX(sheet_.View(), row_, column_, text, formula_->Reference, formula_->SharedIndex, formula_->IsArray);
    };
    inline_ = new InlineStringHandler(reader_);
    inline_->AddReference();
    value_->Inline = inline_;
    inline_->Done = [this](TdxSharedStringHandle text) {
      // The changed type protects the string when "is" sits inside "v": the value handler ends
      // afterwards and calls StoreValue, which does nothing for rich text. With the old type it
      // could overwrite the cell with the empty text of "v".
      type_ = CellType::sxctRichText;
      cell_->SetAsSharedString(std::move(text));
    };
  }
  ~CellHandler() override {
    value_->RemoveReference();
    formula_->RemoveReference();
    inline_->RemoveReference();
  }

  // Must run before the first cell of a row. Setting the last column to -1 makes a first cell
  // without a reference land in column 0.
  void BeginRow(int row) {
    row_ = row;
    lastColumn_ = -1;
  }

  void OnAttributes(TdxXmlReader& r) override {
    std::u16string& ref = ref_;  // kept: its room serves every cell
    if (r.TryGetAttribute(u"r", ref)) {
      int row = 0, column = -1;
      // Only the column of the reference is used; the row comes from the enclosing row element,
      // even if the reference names another one. After a bad reference the cell goes to column 0.
      if (!ParseCellName(ref, row, column) || column < 0 || column > kMaxSheetColumn) {
        sheet_.DoError(u"The \"" + ref + u"\" column index is invalid", kError);
        column = 0;
      }
      column_ = column;
    } else {
      // A cell without "r" follows its predecessor: after "C5", which is column 2, it gets column
      // 3. At the last column the position stays there instead of running off the sheet.
      column_ = std::min(lastColumn_ + 1, kMaxSheetColumn);
    }
    lastColumn_ = column_;
    cell_ = &sheet_.View().CreateCell(row_, column_);
    type_ = CellType::sxctUnknown;
    int style = IntAttr(r, u"s", -1);
    // The test keeps a cell without "s" from being reported as an invalid style index. If StyleAt
    // finds nothing, the cell keeps the style it was created with.
    if (style >= 0)
      if (const TdxCellStyleHandle* handle = sheet_.StyleAt(style)) cell_->SetStyle(*handle);
    // A missing type becomes sxctUndefined, which lets StoreValue decide between number and text
    // by looking at the value itself.
    type_ = r.TryGetAttribute(u"t", typeText_) ? TdxSpreadSheetXLSXHelper::StringToCellType(typeText_) : CellType::sxctUndefined;
    // Cleared for each cell and set when "f" ends. StoreValue depends on "f" coming before "v",
    // the order the format prescribes.
    hasFormula_ = false;
  }

  TdxXMLNodeHandler* CreateHandler(TdxXmlReader& r) override {
    const std::u16string& name = r.Name();
    if (name == u"v") return value_;
    if (name == u"f") return formula_;
    if (name == u"is") return inline_;
    return nullptr;
  }

 private:

  // Turns the text of "v" into a cell value according to the type read from the start tag. The
  // view into the written text is valid only during this call.
  void StoreValue(const std::u16string& written) {
    std::u16string_view text = written;
    const size_t b = text.find_first_not_of(u" \t\r\n"), e = text.find_last_not_of(u" \t\r\n");
    // The search gives npos when there is nothing but blanks; that case becomes an empty view, as
    // substr with npos would throw.
    text = b == std::u16string_view::npos ? std::u16string_view() : text.substr(b, e - b + 1);
    double number = 0;
    switch (type_) {
      case CellType::sxctUndefined:
        // With no type given, "12.5" becomes a number, and text that does not parse as one is kept
        // as a string rather than rejected.
        if (dxXLSXTryStringToFloat(text, number)) cell_->SetAsFloat(number);
        else cell_->SetAsSharedString(reader_.AddSharedString(text));
        break;
      case CellType::sxctBoolean: cell_->SetAsBoolean(dxXLSXStringToBoolean(text)); break;
      case CellType::sxctError: {
        TdxSpreadSheetFormulaErrorCode code = ErrorCodeFromText(text);
        // A known error text becomes an error value; an unknown one is kept as a string so that
        // nothing is lost, and an empty one leaves the cell alone.
        if (code != TdxSpreadSheetFormulaErrorCode::ecNone) cell_->SetAsError(code);
        else if (!text.empty()) cell_->SetAsSharedString(reader_.AddSharedString(text));
        break;
      }
      case CellType::sxctFloat:
        if (text.empty()) break;  // "<v></v>": a number cell with no value stays empty
        if (!dxXLSXTryStringToFloat(text, number)) {
          if (hasFormula_) break;  // a damaged cached result: the formula's own result will do
          // Reached only for a cell declared as a number, without a formula, whose text is no
          // number. This stops the load, whereas a cell without a declared type would take the
          // same text as a string.
          throw EdxSpreadSheetError("'" + dxUtf16ToUtf8(text) + "' is not a valid floating point value");
        }
        cell_->SetAsFloat(number);
        break;
      case CellType::sxctSharedString: {
        int64_t index = -1;
        // The index is checked against the table loaded earlier: with 5 strings, "4" is the last
        // valid index, while "5", "-1" or "x" is reported and no value is stored.
        if (dxXLSXTryStringToInteger(text, index) && index >= 0 && size_t(index) < reader_.SharedStrings.size())
          cell_->SetAsSharedString(reader_.SharedStrings[size_t(index)]);
        else
          sheet_.DoError(u"The \"" + std::u16string(text) + u"\" shared string index is invalid", kWarning);
        break;
      }
      case CellType::sxctString: cell_->SetAsSharedString(reader_.AddSharedString(text)); break;
      default: break;  // inline strings, dates, formulas (computed after the load), unknown types
    }
  }

  TdxXLSXWorksheetReader& sheet_;
  TdxSpreadSheetXLSXReader& reader_;
  ValueHandler* value_;
  FormulaHandler* formula_;
  InlineStringHandler* inline_;
  TdxSpreadSheetCell* cell_ = nullptr;
  int row_ = 0, column_ = 0, lastColumn_ = -1;
  CellType type_ = CellType::sxctUnknown;
  bool hasFormula_ = false;
  std::u16string ref_, typeText_;
};

// Creates the row, applies its attributes and then lends its one cell handler to each "c" child.
// What carries over from row to row is the sheet's LastRowIndex and the cell count used to reserve
// room.
class RowHandler : public TdxXMLNodeHandler {
 public:
  explicit RowHandler(TdxXLSXWorksheetReader& sheet) : TdxXMLNodeHandler(nullptr, nullptr), sheet_(sheet) {
    cell_ = new CellHandler(sheet);
    cell_->AddReference();
  }
  ~RowHandler() override { cell_->RemoveReference(); }

  void OnAttributes(TdxXmlReader& r) override {
    int r1 = IntAttr(r, u"r", 0);
    // Row numbers in the file start at 1, indexes at 0: r="5" gives 4. A row without a usable
    // number follows the last one read, so the next would be 5.
    int row = r1 > 0 ? r1 - 1 : sheet_.LastRowIndex + 1;
    if (row > kMaxSheetRow) {
      sheet_.DoError(u"The \"" + Number(r1) + u"\" row index is invalid", kError);
      row = kMaxSheetRow;
    }
    // Stored after the correction above, so a following row without a number continues from the
    // row really used.
    sheet_.LastRowIndex = row;
    CheckOutlineLevel(r);
    TdxSpreadSheetTableRow& item = sheet_.View().CreateRow(row);
    item.OutlineLevel = std::clamp(IntAttr(r, u"outlineLevel", 0), 0, 7);
    std::u16string height;
    if (r.TryGetAttribute(u"ht", height)) {
      double points = 0;
      if (!dxXLSXTryStringToFloat(height, points)) points = 0;
      // Heights are in points and limited to 409.5, the greatest row height of the format. Without
      // "ht" the size and its custom flag stay untouched.
      item.Size = TdxValueUnitsHelper::PointsToPixels(std::clamp(points, 0.0, 409.5));
      item.CustomSize = BoolAttr(r, u"customHeight", false);
    }
    if (BoolAttr(r, u"hidden", false)) item.Visible = false;
    if (BoolAttr(r, u"customFormat", false))
      if (const TdxCellStyleHandle* style = sheet_.StyleAt(IntAttr(r, u"s", 0))) item.Style = *style;
    // Rows are mostly alike: room for as many cells as the last row had,
    // and no more than the row holds once it is read.
    if (item.Cells.empty()) item.Cells.reserve(lastCellCount_);
    // The pointer is needed until OnEnd, where the number of cells is taken; it is cleared there
    // so that no stale row is used.
    row_ = &item;
    cell_->BeginRow(row);
  }

  void OnEnd() override {
    if (!row_) return;
    lastCellCount_ = row_->Cells.size();
    if (row_->Cells.capacity() > lastCellCount_) row_->Cells.shrink_to_fit();
    row_ = nullptr;
  }

  TdxXMLNodeHandler* CreateHandler(TdxXmlReader& r) override { return r.Name() == u"c" ? cell_ : nullptr; }

 private:
  TdxXLSXWorksheetReader& sheet_;
  CellHandler* cell_;
  TdxSpreadSheetTableRow* row_ = nullptr;
  size_t lastCellCount_ = 0;
};

}  // namespace

// Only registers handlers; nothing is parsed yet. The view is kept by reference and must outlive
// this reader.
TdxXLSXWorksheetReader::TdxXLSXWorksheetReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName,
                                               TdxSpreadSheetTableView& view)
    : TdxXLSXCustomDocumentReader(owner, std::move(fileName)), view_(view) {
  // One row handler, with its cell handlers, serves the whole sheet. The reference taken next
  // keeps it alive between rows until the destructor releases it.
  rowHandler_ = new RowHandler(*this);
  rowHandler_->AddReference();
  AddSheetDataHandlers();
  AddColumnHandlers();
  AddViewHandlers();
  AddPrintHandlers();
  AddProtectionHandler();
  AddObjectHandlers();
}

TdxXLSXWorksheetReader::~TdxXLSXWorksheetReader() {
  rowHandler_->RemoveReference();
  ReleaseObjectHandlers();
}

// Reports a bad index and returns null, so callers must test the result. The pointer leads into
// the reader's style list; callers copy the handle at once instead of keeping the address.
const TdxCellStyleHandle* TdxXLSXWorksheetReader::StyleAt(int index) {
  const auto& styles = Reader().Styles;
  if (index >= 0 && size_t(index) < styles.size()) return &styles[size_t(index)];
  DoError(u"The \"" + Number(index) + u"\" style index is invalid", kError);
  return nullptr;
}

void TdxXLSXWorksheetReader::AddSheetDataHandlers() {
  Handlers().Add(u"sheetData", [this](TdxXmlReader&) {
    auto* h = new Handler();
    h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* { return r.Name() == u"row" ? rowHandler_ : nullptr; };
    return h;
  });
  Handlers().Add(u"mergeCells", [this](TdxXmlReader&) {
    auto* h = new Handler();
    h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      if (r.Name() == u"mergeCell") {
        TdxSpreadSheetArea area = dxXLSXStringToArea(r.GetAttribute(u"ref"));
        // A range that does not parse is skipped without a report.
        if (area.IsValid()) view_.MergedCells().push_back(area);
      }
      return nullptr;
    };
    return h;
  });
  Handlers().Add(u"hyperlinks", [this](TdxXmlReader&) {
    auto* h = new Handler();
    h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      if (r.Name() != u"hyperlink") return nullptr;
      TdxSpreadSheetArea area = dxXLSXStringToArea(r.GetAttribute(u"ref"));
      if (!area.IsValid()) return nullptr;
      TdxSpreadSheetHyperlink link;
      link.Top = area.Top;
      link.Left = area.Left;
      link.Bottom = area.Bottom;
      link.Right = area.Right;
      r.TryGetAttribute(u"display", link.DisplayText);
      r.TryGetAttribute(u"tooltip", link.ScreenTip);
      std::u16string value;
      if (r.TryGetAttribute(u"location", value)) {
        // A location inside the workbook is stored as a formula: "Sheet2!A1" becomes "=Sheet2!A1".
        // When a location is present, the relationship is not looked at.
        if (value.empty() || value[0] != '=') value.insert(value.begin(), u'=');
      } else if (const TdxXLSXRelationship* rel = Rels->Find(xlsx_detail::RelationshipId(r))) {
        value = rel->Target;
      }
      view_.Hyperlinks().push_back(link);
      // The target is queued with the view and the link's position in it. The position is taken
      // right after the push_back, so it is the index of the link just added.
      Reader().Hyperlinks.push_back({&view_, view_.Hyperlinks().size() - 1, value});
      return nullptr;
    };
    return h;
  });
}

void TdxXLSXWorksheetReader::AddColumnHandlers() {
  Handlers().Add(u"cols", [this](TdxXmlReader&) {
    auto* h = new Handler();
    h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      if (r.Name() != u"col") return nullptr;
      // Columns beyond the sheet's last are clamped to it.
      int first = std::clamp(IntAttr(r, u"min", 0) - 1, -1, kMaxSheetColumn);
      // Numbers in the file start at 1 and are inclusive: min="3" max="5" gives columns 2 to 4. A
      // missing "max" ends up as -1 and the element is skipped, while a missing "min" is raised to
      // 0 below.
      int last = std::clamp(IntAttr(r, u"max", 0) - 1, -1, kMaxSheetColumn);
      if (last < 0) return nullptr;
      first = std::max(first, 0);
      CheckOutlineLevel(r);
      std::optional<int> width;
      double characters = 0;
      std::u16string text;
      if (r.TryGetAttribute(u"width", text) && dxXLSXTryStringToFloat(text, characters))
        width = Reader().GetColumnWidthHelper().WidthToPixels(std::clamp(characters, 0.0, 255.0));
      int styleIndex = IntAttr(r, u"style", -1);
      const TdxCellStyleHandle* style = styleIndex >= 0 ? StyleAt(styleIndex) : nullptr;
      int lastExisting = view_.Columns().empty() ? -1 : view_.Columns().rbegin()->first;
      // A range reaching the sheet's last column, and starting at 0 or right behind the last
      // existing column, becomes the view's default. With columns 0 to 2 present, min="4" starts
      // at 3 and qualifies, which avoids creating an item for each of the remaining columns.
      if (last == kMaxSheetColumn && (first == 0 || first == lastExisting + 1)) {
        if (width) view_.DefaultColumnWidth = *width;
        if (style) view_.DefaultColumnStyle = *style;
        return nullptr;
      }
      bool hidden = BoolAttr(r, u"hidden", false), custom = BoolAttr(r, u"customWidth", false);
      const int level = std::clamp(IntAttr(r, u"outlineLevel", 0), 0, 7);
      for (int c = first; c <= last; ++c) {
        TdxSpreadSheetTableItem& item = view_.CreateColumn(c);
        item.OutlineLevel = level;
        if (style) item.Style = *style;
        if (width) {
          // Size and custom flag are set together and only when a width could be read; otherwise
          // the new column keeps its default size.
          item.Size = *width;
          item.CustomSize = custom;
        }
        if (hidden) item.Visible = false;
      }
      return nullptr;
    };
    return h;
  });
  // The format places this element before "cols", so a range there that reaches the last column
  // can still replace the default width set here.
  Handlers().Add(u"sheetFormatPr", [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
    TdxSpreadSheetExcelColumnWidthHelper& widths = Reader().GetColumnWidthHelper();
    std::u16string text;
    double value = 0;
    if (r.TryGetAttribute(u"defaultColWidth", text) && dxXLSXTryStringToFloat(text, value))
      view_.DefaultColumnWidth = widths.WidthToPixels(std::clamp(value, 0.0, 255.0));
    else
      view_.DefaultColumnWidth = widths.Characters256ToPixels(std::clamp(IntAttr(r, u"baseColWidth", 8), 0, 255) * 256) + 3;
    // A missing height keeps the default rather than hiding every row.
    if (BoolAttr(r, u"customHeight", true) && r.TryGetAttribute(u"defaultRowHeight", text) &&
        dxXLSXTryStringToFloat(text, value) && value > 0)
      view_.DefaultRowHeight = TdxValueUnitsHelper::PointsToPixels(std::min(value, 409.5));
    return nullptr;
  });
}

void TdxXLSXWorksheetReader::AddViewHandlers() {
  Handlers().Add(u"sheetPr", [this](TdxXmlReader&) {
    auto* h = new Handler();
    h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      if (r.Name() == u"outlinePr") {
        view_.SummaryBelow = BoolAttr(r, u"summaryBelow", true);
        view_.SummaryRight = BoolAttr(r, u"summaryRight", true);
      }
      if (r.Name() == u"pageSetUpPr")
        view_.OptionsPrint.Page.ScaleMode = BoolAttr(r, u"fitToPage", false)
                                                ? TdxSpreadSheetTableViewOptionsPrintPageScaleMode::oppsmFitToPage
                                                : TdxSpreadSheetTableViewOptionsPrintPageScaleMode::oppsmAdjustToScale;
      return nullptr;
    };
    return h;
  });
  // The handler for each view holds the state its children share. All views write to the same
  // options, so the last one read wins.
  Handlers().Add(u"sheetViews", [this](TdxXmlReader&) {
    auto* h = new Handler();
    h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      if (r.Name() != u"sheetView") return nullptr;
      int topRow = -1, topColumn = -1;
      // Both stay -1 when there is no top-left cell, which the pane code below takes as "not
      // scrolled".
      ParseCellName(r.GetAttribute(u"topLeftCell"), topRow, topColumn);
      auto& options = view_.Options;
      // The zoom the view shows; the normal-view zoom when only that is given.
      options.ZoomFactor = std::clamp(IntAttr(r, u"zoomScale", IntAttr(r, u"zoomScaleNormal", 100)), 10, 400);
      options.ZeroValues = DefaultBoolAttr(r, u"showZeros");
      options.ShowFormulas = BoolAttr(r, u"showFormulas", false);
      options.GridLines = DefaultBoolAttr(r, u"showGridLines");
      options.Headers = DefaultBoolAttr(r, u"showRowColHeaders");
      options.RightToLeftLayout = DefaultBoolAttr(r, u"rightToLeft");
      // When several sheets are marked as selected, each one sets the index, so the one read last
      // becomes active.
      if (BoolAttr(r, u"tabSelected", false)) view_.SpreadSheet().SetActiveSheetIndex(view_.Index());
      auto* v = new Handler();
      // Shared by the "pane" and "selection" children. "pane" comes first in the format; if there
      // is none, the name stays empty and matches the selection written without a pane.
      auto activePane = std::make_shared<std::u16string>();
      v->Children = [this, topRow, topColumn, activePane](TdxXmlReader& c) -> TdxXMLNodeHandler* {
        if (c.Name() == u"selection") {
          // only the active pane's selection counts
          if (!SameTextIgnoringCase(c.GetAttribute(u"pane"), *activePane)) return nullptr;
          TdxSpreadSheetTableViewSelection& selection = view_.Selection;
          selection = {};
          ParseCellName(c.GetAttribute(u"activeCell"), selection.FocusedRow, selection.FocusedColumn);
          std::u16string sqref = c.GetAttribute(u"sqref");
          // Splits the list at blanks: "A1 C3:D4" yields "A1", then "C3:D4". At the last piece
          // find gives npos, which min turns into the text's length, and end + 1 then finishes the
          // loop. Invalid and repeated areas are left out.
          for (size_t i = 0; i < sqref.size();) {
            size_t end = std::min(sqref.find(u' ', i), sqref.size());
            TdxSpreadSheetArea area = dxXLSXStringToArea(std::u16string_view(sqref).substr(i, end - i));
            if (area.IsValid() && std::find(selection.Areas.begin(), selection.Areas.end(), area) == selection.Areas.end())
              selection.Areas.push_back(area);
            i = end + 1;
          }
          return nullptr;
        }
        if (c.Name() != u"pane") return nullptr;
        *activePane = c.GetAttribute(u"activePane");
        // The split is a count of visible rows or columns, turned into the index of the last
        // frozen one: ySplit="3" gives 2. If the view starts at row index 4, that becomes 6. No
        // split gives -1, meaning nothing is frozen.
        int row = IntAttr(c, u"ySplit", 0) - 1, column = IntAttr(c, u"xSplit", 0) - 1;
        if (row >= 0 && topRow >= 0) row += topRow;
        if (column >= 0 && topColumn >= 0) column += topColumn;
        view_.FrozenRow = std::clamp(row, -1, kMaxSheetRow);
        view_.FrozenColumn = std::clamp(column, -1, kMaxSheetColumn);
        // The pane's own top-left cell: the first row and column it scrolls to.
        int paneRow = -1, paneColumn = -1;
        if (ParseCellName(c.GetAttribute(u"topLeftCell"), paneRow, paneColumn)) {
          view_.PaneTopRow = std::clamp(paneRow, -1, kMaxSheetRow);
          view_.PaneLeftColumn = std::clamp(paneColumn, -1, kMaxSheetColumn);
        }
        return nullptr;
      };
      return v;
    };
    return h;
  });
}

void TdxXLSXWorksheetReader::AddPrintHandlers() {
  // The callbacks refer to the option object inside the view, not to a copy, and run only during
  // parsing, so the view has to exist until then.
  auto& print = view_.OptionsPrint;
  Handlers().Add(u"headerFooter", [&print](TdxXmlReader& r) {
    auto& hf = print.HeaderFooter;
    TdxDefaultBoolean align = DefaultBoolAttr(r, u"alignWithMargins"), scale = DefaultBoolAttr(r, u"scaleWithDoc");
    if (align != TdxDefaultBoolean::bDefault) hf.AlignWithMargins = align == TdxDefaultBoolean::bTrue;
    if (scale != TdxDefaultBoolean::bDefault) hf.ScaleWithDoc = scale == TdxDefaultBoolean::bTrue;
    bool first = BoolAttr(r, u"differentFirst", false), oddEven = BoolAttr(r, u"differentOddEven", false);
    auto* h = new Handler();
    h->Children = [&hf, first, oddEven](TdxXmlReader& c) -> TdxXMLNodeHandler* {
      const std::u16string& name = c.Name();
      TdxSpreadSheetTableViewOptionsPrintHeaderFooterText* target = nullptr;
      if (name == u"oddHeader") target = &hf.CommonHeader;
      else if (name == u"oddFooter") target = &hf.CommonFooter;
      else if (name == u"firstHeader" && first) target = &hf.FirstPageHeader;
      else if (name == u"firstFooter" && first) target = &hf.FirstPageFooter;
      else if (name == u"evenHeader" && oddEven) target = &hf.EvenPagesHeader;
      else if (name == u"evenFooter" && oddEven) target = &hf.EvenPagesFooter;
      if (!target) return nullptr;
      *target = {};
      auto text = std::make_shared<std::u16string>();
      auto* t = new Handler();
      t->Text = [text](TdxXmlReader& x) { *text += x.Value(); };
      // Parsed at the end tag, once the pieces are joined. Trimming comes before decoding, so a
      // blank written as "_x0020_" at either edge is kept.
      t->End = [target, text] { TdxSpreadSheetHeaderFooterHelper::Parse(*target, dxXLSXDecodeEscapes(Trimmed(*text))); };
      return t;
    };
    return h;
  });
  Handlers().Add(u"pageMargins", [&print](TdxXmlReader& r) -> TdxXMLNodeHandler* {
    auto& m = print.Page.Margins;
    m.Left = FloatAttr(r, u"left", 0);
    m.Top = FloatAttr(r, u"top", 0);
    m.Right = FloatAttr(r, u"right", 0);
    m.Bottom = FloatAttr(r, u"bottom", 0);
    m.Header = FloatAttr(r, u"header", 0);
    m.Footer = FloatAttr(r, u"footer", 0);
    // Tells margins read from the file, including those that fell back to 0, from margins never
    // given.
    m.Assigned = true;
    return nullptr;
  });
  Handlers().Add(u"pageSetup", [&print](TdxXmlReader& r) -> TdxXMLNodeHandler* {
    auto& page = print.Page;
    // The scale mode comes from "fitToPage" in "sheetPr", read earlier. It is saved here and
    // written back below, so that setting the fit and scale values cannot change it.
    auto mode = page.ScaleMode;
    page.FitToHeight = IntAttr(r, u"fitToHeight", 1);
    page.FitToWidth = IntAttr(r, u"fitToWidth", 1);
    page.Orientation = TdxSpreadSheetXLSXHelper::StringToPageOrientation(r.GetAttribute(u"orientation"));
    page.Scale = std::clamp(IntAttr(r, u"scale", 100), 10, 400);
    if (BoolAttr(r, u"useFirstPageNumber", false)) page.FirstPageNumber = IntAttr(r, u"firstPageNumber", 0);
    page.ScaleMode = mode;
    page.Paper.SizeID = IntAttr(r, u"paperSize", 0);
    auto inches = [&](std::u16string_view name) {
      std::u16string text;
      if (!r.TryGetAttribute(name, text)) return 0.0;
      // A size that can't be converted counts as 0, the same as a missing one, instead of ending
      // the load.
      try {
        return TdxValueUnitsHelper::ValueToInchesF(text);
      } catch (const EdxSpreadSheetError&) {
        return 0.0;
      }
    };
    // Inches become millimetres: a paperWidth of 8.5 inches is stored as 215.9.
    page.Paper.CustomWidth = inches(u"paperWidth") * 25.4;
    page.Paper.CustomHeight = inches(u"paperHeight") * 25.4;
    // A paper counts as given with a size number, or with both custom dimensions above 0; one
    // dimension alone is not enough.
    page.Paper.Assigned = page.Paper.SizeID != 0 || (page.Paper.CustomWidth > 0 && page.Paper.CustomHeight > 0);
    auto& printing = print.Printing;
    SetIfGiven(r, u"draft", printing.Draft);
    SetIfGiven(r, u"blackAndWhite", printing.BlackAndWhite);
    printing.Copies = std::max(0, IntAttr(r, u"copies", 0));
    printing.PageOrder = TdxSpreadSheetXLSXHelper::StringToPageOrder(r.GetAttribute(u"pageOrder"));
    print.Source.ErrorIndication = TdxSpreadSheetXLSXHelper::StringToPrintErrorIndication(r.GetAttribute(u"errors"));
    print.Source.CellComments = TdxSpreadSheetXLSXHelper::StringToPrintCellComments(r.GetAttribute(u"cellComments"));
    return nullptr;
  });
  Handlers().Add(u"printOptions", [&print](TdxXmlReader& r) -> TdxXMLNodeHandler* {
    SetIfGiven(r, u"horizontalCentered", print.Printing.HorizontalCentered);
    SetIfGiven(r, u"verticalCentered", print.Printing.VerticalCentered);
    SetIfGiven(r, u"gridLines", print.Source.GridLines);
    SetIfGiven(r, u"headings", print.Source.Headers);
    return nullptr;
  });
  // Builds the same callback for rows and columns, bound to the list it fills. The list is emptied
  // at the start tag, so the breaks read replace earlier ones, and only those marked as manual are
  // kept.
  auto breaks = [](std::vector<int>& target) {
    return [&target](TdxXmlReader&) -> TdxXMLNodeHandler* {
      target.clear();
      auto* h = new Handler();
      h->Children = [&target](TdxXmlReader& r) -> TdxXMLNodeHandler* {
        if (r.Name() == u"brk" && BoolAttr(r, u"man", false)) target.push_back(IntAttr(r, u"id", 0));
        return nullptr;
      };
      return h;
    };
  };
  Handlers().Add(u"rowBreaks", breaks(print.Pagination.RowPageBreaks));
  Handlers().Add(u"colBreaks", breaks(print.Pagination.ColumnPageBreaks));
}

void TdxXLSXWorksheetReader::AddProtectionHandler() {
  Handlers().Add(u"sheetProtection", [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
    // The file's attributes state what is locked, the model what is allowed, hence the negations.
    // The fallback decides a missing attribute: without "formatCells" formatting is not allowed,
    // without "selectLockedCells" selecting is.
    auto& p = view_.OptionsProtection;
    p.AllowDeleteColumns = !BoolAttr(r, u"deleteColumns", true);
    p.AllowDeleteRows = !BoolAttr(r, u"deleteRows", true);
    p.AllowFormatCells = !BoolAttr(r, u"formatCells", true);
    p.AllowResizeColumns = !BoolAttr(r, u"formatColumns", true);
    p.AllowResizeRows = !BoolAttr(r, u"formatRows", true);
    p.AllowInsertColumns = !BoolAttr(r, u"insertColumns", true);
    p.AllowInsertRows = !BoolAttr(r, u"insertRows", true);
    p.AllowEditHyperlinks = !BoolAttr(r, u"insertHyperlinks", true);
    p.AllowEditContainers = !BoolAttr(r, u"objects", false);
    p.AllowSelectLockedCells = !BoolAttr(r, u"selectLockedCells", false);
    // The spelling "selectUnlockedCell" is consulted only as the fallback when
    // "selectUnlockedCells" gives no value.
    p.AllowSelectUnlockedCells = !BoolAttr(r, u"selectUnlockedCells", BoolAttr(r, u"selectUnlockedCell", false));
    p.AllowSort = !BoolAttr(r, u"sort", false);
    p.Protected = BoolAttr(r, u"sheet", false);
    // Both forms of password data are passed by name: the algorithm, hash, salt and spin count,
    // and the single "password" attribute.
    p.ProtectionInfo = ReadProtectionInfo(r, u"algorithmName", u"hashValue", u"saltValue", u"spinCount", u"password");
    return nullptr;
  });
}
