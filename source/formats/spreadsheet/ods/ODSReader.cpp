/*
 * Loads an OpenDocument spreadsheet package into a workbook. ReadData checks the mimetype part,
 * reads styles.xml and then streams content.xml through ContentReader, which passes finished rows
 * and columns to a TableParser and has their nodes freed. Formulas, names, print ranges and links
 * may point to sheets further on, so they wait in State and are translated after the last table,
 * with calculation at the very end. The order matters: styles before cells, the date system before
 * date cells, and the sheets before references to them.
 */
#include "formats/spreadsheet/ods/ODSReader.h"

#include "components/spreadsheet/formula/Formula.h"
#include "components/spreadsheet/model/NumberFormat.h"
#include "formats/common/Utf8.h"
#include "formats/containers/xml/XmlDocument.h"
#include "formats/spreadsheet/ods/ODSFormula.h"
#include "formats/spreadsheet/ods/ODSStyles.h"

#include <algorithm>
#include <cmath>
#include <map>

using ktv::TdxXMLDocument;
using ktv::TdxXMLNode;

namespace {

constexpr TdxSpreadSheetMessageType kError = TdxSpreadSheetMessageType::ssmtError;
constexpr TdxSpreadSheetMessageType kWarning = TdxSpreadSheetMessageType::ssmtWarning;
// Size of a sheet. Repeat counts and spans are cut to these limits, so row indexes end at 1048575
// and column indexes at 16383.
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
// Row runs longer than this that carry no cells (the tails files write to
// the sheet's end) get an item for their first row only.
constexpr int kMaxStyledRowRun = 65536;
// Cells made by repeating rows and cell runs, over the whole workbook.
constexpr int64_t kMaxRepeatedCells = 4000000;

const char16_t kSpreadSheetMime[] = u"application/vnd.oasis.opendocument.spreadsheet";
const char16_t kTemplateMime[] = u"application/vnd.oasis.opendocument.spreadsheet-template";

}  // namespace

using namespace TdxODSReading;
using TdxSpreadSheetODSFormula::InWorkbookLinkFormula;

// The reader's tables of styles and the work left for the end.
struct TdxSpreadSheetODSReader::State {
  explicit State(TdxSpreadSheetODSReader& reader) : Styles(reader), ResolvedFormulas(reader) {}
  TdxSpreadSheetODSStyleTables Styles;
  TdxSpreadSheetFormulaAsTextInfoList ResolvedFormulas;
  // OpenFormula texts, translated once every sheet exists
  struct PendingFormula {
    TdxSpreadSheetTableView* Sheet;
    int Row, Column;
    std::u16string Text;
    TdxSpreadSheetArea Area;
    bool IsShared, IsArray;
  };
  std::vector<PendingFormula> Formulas;
  // Holds the link's position in its sheet's list and not a pointer, because the list still grows
  // while the sheet is read.
  struct PendingLink {
    TdxSpreadSheetTableView* Sheet;
    size_t Index;
    std::u16string Target;
  };
  std::vector<PendingLink> Hyperlinks;
  // A null Scope makes the name belong to the whole workbook.
  struct PendingName {
    std::u16string Caption;
    TdxSpreadSheetTableView* Scope;
    std::u16string Formula;  // OpenFormula text, empty: no reference
  };
  std::vector<PendingName> Names;
  std::vector<std::pair<TdxSpreadSheetTableView*, std::u16string>> PrintRanges;
  // Counted over the sheets together. The flag below keeps the warning to one for the whole load.
  int64_t RepeatedCells = 0;
  bool RepeatLimitReported = false;
};

namespace {

// Attributes looked up without making a string of the name: cells ask for many.
const ktv::TdxXMLNodeAttribute* FindAttr(const TdxXMLNode& node, std::string_view name) {
  for (const auto& a : node.Attributes())
    if (SameName(a.Name(), name)) return &a;
  return nullptr;
}
// A missing attribute gives a shared empty string, so it looks the same as an empty one; code that
// has to tell them apart calls FindAttr. The reference is into the node and ends with it.
const std::u16string& Attr(const TdxXMLNode& node, std::string_view name) {
  static const std::u16string none;
  const auto* a = FindAttr(node, name);
  return a ? a->ValueAsString() : none;
}
int IntAttr(const TdxXMLNode& node, std::string_view name, int def = 0) {
  const auto* a = FindAttr(node, name);
  return a ? ktv::dxStrToIntDef(a->ValueAsString(), def) : def;
}

// The values of one cell element, applied to every cell it stands for.
struct CellProto {
  // The first column and the length of the run that the element stands for.
  int Column = 0, Count = 1;
  TdxCellStyleHandle Style;
  enum class Kind : uint8_t { None, Boolean, Float, DateTime, Currency, String } kind = Kind::None;
  // Its meaning follows `kind`: a plain number, a day serial, or for currency the amount times
  // 10000.
  double Number = 0;
  bool Boolean = false;
  TdxSharedStringHandle Text;
  bool HasFormula = false;
  // The style is set for every kind, so a cell of kind None still carries its look. Currency goes
  // in as a whole number of ten-thousandths: 12.34 was stored as 123400 and is rounded here to
  // remove floating-point residue.
  void Apply(TdxSpreadSheetCell& cell) const {
    cell.SetStyle(Style);
    switch (kind) {
      case Kind::None: break;
      case Kind::Boolean: cell.SetAsBoolean(Boolean); break;
      case Kind::Float: cell.SetAsFloat(Number); break;
      case Kind::DateTime: cell.SetAsDateTime(Number); break;
      case Kind::Currency: cell.SetAsCurrency(int64_t(std::llround(Number))); break;
      case Kind::String: cell.SetAsSharedString(Text); break;
    }
  }
};

// ISO 8601 duration ("PT01H30M00S") as a day fraction; years, months and days are not used.
double DurationToDays(std::u16string_view s) {
  size_t p = s.find(u'P');
  if (p == std::u16string_view::npos) return 0;
  bool timePart = false;
  double hours = 0, minutes = 0, seconds = 0;
  std::u16string number;
  for (size_t i = p + 1; i < s.size(); ++i) {
    char16_t c = s[i];
    if ((c >= '0' && c <= '9') || c == '.') {
      number += c;
      continue;
    }
    double v = 0;
    ktv::dxTryStrToFloat(number, v);
    number.clear();
    switch (c) {
      case 'T': timePart = true; break;
      case 'H': hours = v; break;
      // "M" means months before the "T" and minutes after it, so only the latter is taken.
      case 'M': if (timePart) minutes = v; break;
      case 'S': seconds = v; break;
      default: break;
    }
  }
  // Whole seconds and milliseconds are added apart, which rounds the time to a millisecond.
  // PT01H30M00S gives 1/24 + 30/1440 = 0.0625.
  double whole = std::floor(seconds);
  double ms = std::round((seconds - whole) * 1000);
  return hours / 24 + minutes / 1440 + whole / 86400 + ms / 86400000;
}

// A W3C date or date-time as a day serial of the 1900 system.
double DateToSerial(std::u16string_view text) {
  ktv::TdxXMLDateTime dt(text);
  double serial = DateSerial(dt.Year, dt.Month, dt.Day);
  // The time is added as a fraction of the day's 86400000 milliseconds, so 12:00 adds 0.5.
  return serial + (dt.Hour * 3600000.0 + dt.Minute * 60000.0 + dt.Second * 1000.0 + dt.Millisecond) / 86400000.0;
}

}  // namespace

namespace TdxODSReading {

// --- rich text -------------------------------------------------------------

void TdxODSRichText::Append(std::u16string_view text, const TdxFontHandle& font) {
  // Empty text must not open a run. A new run starts only where the font changes, and its start
  // counts from 1: "ab" in one font and "c" in another give runs at 1 and 3.
  if (text.empty()) return;
  if (Runs.empty() || Runs.back().Font != font) Runs.push_back({int(Text.size()) + 1, font});
  Text.append(text);
}

// Puts the node's own text and its children back in reading order. The own text holds no trace of
// the children, so each child's TextOffset tells where it stood: with "abcd" and a child at offset
// 2, "ab" is added, then the child, then "cd". The clamp keeps an offset from going backwards or
// past the end.
void TdxODSRichText::Collect(const TdxXMLNode& node, const TdxFontHandle& font) {
  const std::u16string& own = node.TextAsString();
  size_t at = 0;
  for (TdxXMLNode* child = node.First(); child; child = child->Next()) {
    size_t to = std::clamp(child->TextOffset(), at, own.size());
    Append(std::u16string_view(own).substr(at, to - at), font);
    at = to;
    Child(*child, font);
  }
  Append(std::u16string_view(own).substr(at), font);
}

void TdxODSRichText::Child(const TdxXMLNode& child, const TdxFontHandle& font) {
  if (Is(child, "text:s")) {
    // One element stands for a run of blanks. The count is 1 when absent and is held to 32767, so
    // a huge number in the file cannot blow up the text.
    int count = std::clamp(IntAttr(child, "text:c", 1), 1, 32767);
    Append(std::u16string(size_t(count), u' '), font);
  } else if (Is(child, "text:line-break")) {
    Append(u"\n", font);
  } else if (Is(child, "text:tab")) {
    Append(u"\t", font);
  } else if (Is(child, "text:a")) {
    // The last link in the text wins, as there is one HyperlinkValue for the whole text.
    HyperlinkValue = Attr(child, "xlink:href");
    Collect(child, font);
  } else if (Is(child, "office:annotation") || Is(child, "draw:frame") || Is(child, "draw:custom-shape")) {
    // drawings and comments are not text
  } else {
    TdxFontHandle spanFont = font;
    if (Styles && child.HasAttribute("text:style-name")) {
      if (const TdxCellStyleHandle* s = Styles->CellStyle(Attr(child, "text:style-name")); s && (*s)->Font) {
        spanFont = (*s)->Font;
        // A span whose font equals the base font does not make the text rich, so such a cell can
        // be stored as a plain string.
        if (spanFont != BaseFont) Rich = true;
      }
    }
    Collect(child, spanFont);
  }
}

// Consecutive "text:p" elements from the first: lines joined by a line feed.
void TdxODSRichText::Process(const TdxXMLNode& first, const TdxFontHandle& font) {
  // Child compares span fonts with BaseFont, so it is set before the first Collect.
  BaseFont = font;
  const TdxXMLNode* node = &first;
  for (;;) {
    Collect(*node, font);
    const TdxXMLNode* next = node->Next();
    // The first sibling with another name ends the text. An empty paragraph in between still adds
    // its line feed.
    if (!next || next->Name() != node->Name()) break;
    Append(u"\n", font);
    node = next;
  }
}

}  // namespace TdxODSReading

namespace {

// --- tables ----------------------------------------------------------------

class TableParser {
 public:
  // Creating the parser adds the sheet to the workbook, so sheets come in the order in which their
  // parsers are made.
  TableParser(TdxSpreadSheetODSReader& reader, TdxSpreadSheetODSReader::State& state, TdxXMLNode& node)
      : reader_(reader), state_(state), styles_(state.Styles), node_(node),
        sheet_(reader.AddTableView(Attr(node, "table:name"))) {}

  // The table's own settings, names and shapes; the names and shapes that
  // come after its rows are read by Finish.
  void Begin() {
    sheet_.OptionsProtection.Protected = node_.Attributes().GetValueAsBoolean("table:protected", false);
    if (const TdxODSTableStyle* style = styles_.TableStyle(Attr(node_, "table:style-name"))) style->ApplyTo(sheet_);
    ReadNamesAndShapes();
  }

  // The z-order is applied once the rows are done, because shapes anchored to cells add their
  // containers while rows are read. Print ranges wait in State since they may name other sheets.
  void Finish() {
    ReadNamesAndShapes();
    ApplyZOrder();
    std::u16string ranges = Attr(node_, "table:print-ranges");
    if (!ranges.empty()) state_.PrintRanges.push_back({&sheet_, ranges});
  }

  // The whole table at once.
  void Execute() {
    // For a table in which no row or column ended while the part was loading; the others go
    // through Begin, ProcessSubNode and Finish one by one.
    Begin();
    for (TdxXMLNode* child = node_.First(); child; child = child->Next()) ProcessSubNode(*child);
    Finish();
  }

  // Rows, columns and conditional formats, also those inside row and column groups and headers.
  void ProcessSubNode(TdxXMLNode& node) {
    // Columns have to come before the rows, as in the document: ColumnStyle looks up the column
    // items that ReadColumn made.
    if (Is(node, "table:table-column")) {
      ReadColumn(node);
    } else if (Is(node, "table:table-row")) {
      ReadRow(node);
    } else if (IsItemContainer(node)) {
      // the rows and columns inside are read in place
      for (TdxXMLNode* child = node.First(); child; child = child->Next()) ProcessSubNode(*child);
    } else if (Is(node, "calcext:conditional-formats")) {
      for (TdxXMLNode* child = node.First(); child; child = child->Next())
        if (Is(*child, "calcext:conditional-format")) ReadConditionalFormat(reader_, styles_, sheet_, *child);
    }
  }

  // Elements that only group rows or columns. ContentReader uses the same test to climb from a row
  // to its table.
  static bool IsItemContainer(const TdxXMLNode& node) {
    return Is(node, "table:table-column-group") || Is(node, "table:table-row-group") ||
           Is(node, "table:table-header-columns") || Is(node, "table:table-header-rows") ||
           Is(node, "table:table-columns") || Is(node, "table:table-rows");
  }

 private:
  void ReadNamesAndShapes() {
    // Runs from both Begin and Finish. The two flags keep names and shapes that were already there
    // at the start from being read twice.
    if (!namesRead_)
      if (TdxXMLNode* names = node_.FindChild("table:named-expressions")) {
        ReadDefinedNames(state_, *names, &sheet_);
        namesRead_ = true;
      }
    if (!shapesRead_)
      if (TdxXMLNode* shapes = node_.FindChild("table:shapes")) {
        for (TdxXMLNode* child = shapes->First(); child; child = child->Next())
          ReadDrawing(reader_, styles_, sheet_, *child, nullptr, zOrder_);
        shapesRead_ = true;
      }
  }

  // Containers with a z-index come first, in its order; the others keep theirs after them.
  void ApplyZOrder() {
    // zOrder_ holds container indexes by z-index, which are turned into ranks. With containers A,
    // B, C and zOrder_ {2, -1, 0}, C gets rank 0, A rank 1 and B none, so the order becomes C, A,
    // B. The stable sort keeps containers without a rank in their old order. The indexes in
    // zOrder_ no longer fit afterwards, so this runs once, at the end.
    auto& containers = sheet_.Containers();
    if (zOrder_.empty() || containers.empty()) return;
    std::vector<size_t> rank(containers.size(), SIZE_MAX);
    size_t next = 0;
    for (int index : zOrder_)
      if (index >= 0 && size_t(index) < containers.size()) rank[size_t(index)] = next++;
    std::vector<size_t> order(containers.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank[a] < rank[b]; });
    std::vector<TdxSpreadSheetContainer> sorted;
    sorted.reserve(containers.size());
    for (size_t i : order) sorted.push_back(std::move(containers[i]));
    containers = std::move(sorted);
  }

  void ReadColumn(TdxXMLNode& node) {
    const TdxCellStyleHandle* cellStyle = styles_.CellStyle(Attr(node, "table:default-cell-style-name"));
    const TdxODSTableItemStyle* style = styles_.ColumnStyle(Attr(node, "table:style-name"));
    int n = std::max(1, IntAttr(node, "table:number-columns-repeated"));
    // Cuts the run at the sheet's edge: a repeat of 16000 from column 1000 leaves 15384. Past the
    // edge `n` is 0 and the element is passed over.
    n = std::min(n, kMaxColumns - columnIndex_);
    bool hidden = Attr(node, "table:visibility") == u"collapse";
    if (n <= 0) return;
    const int level = OutlineLevel(node, "table:table-column-group");
    // A run of columns with nothing special only moves the index on, so no items are made for the
    // long tail up to the last column.
    if (!cellStyle && !style && !hidden && level == 0) {
      columnIndex_ += n;
      return;
    }
    for (int i = 0; i < n; ++i) {
      TdxSpreadSheetTableItem& item = sheet_.CreateColumn(columnIndex_++);
      if (cellStyle) item.Style = *cellStyle;
      if (style) style->ApplyTo(item);
      item.Visible = !hidden;
      item.OutlineLevel = level;
    }
  }

  // The style a cell without a style name takes: its column's default cell style.
  TdxCellStyleHandle ColumnStyle(int column) const {
    // A column without an item, or with one that has no style, gives the workbook's default style.
    auto it = sheet_.Columns().find(column);
    return it != sheet_.Columns().end() && it->second.Style ? it->second.Style : Book().CellStyles().DefaultStyle();
  }
  TdxSpreadSheet& Book() const { return reader_.SpreadSheet(); }
  bool SameStyle(const TdxCellStyleHandle& a, const TdxCellStyleHandle& b) const {
    const TdxCellStyleHandle& d = Book().CellStyles().DefaultStyle();
    // A null style counts as the default one, so both compare as equal.
    return (a ? a : d) == (b ? b : d);
  }

  // Where the next cell element lands: past the cells that spans above and
  // to the left cover.
  int SkipCovered(int row, int column) {
    // The jump past one area can land in another, so the search repeats until nothing moves. In
    // the second row, with A1:A3 and B1:B3 merged, column 0 goes to 1 and then to 2. An area does
    // not cover its own top left cell. Where the file writes covered cells as elements, the index
    // is past them already and stays as it is.
    for (bool moved = true; moved;) {
      moved = false;
      for (const auto& a : spans_) {
        if (a.Top <= row && row <= a.Bottom && a.Left <= column && column <= a.Right && !(a.Top == row && a.Left == column)) {
          column = a.Right + 1;
          moved = true;
        }
      }
    }
    return column;
  }

  // Fills `proto` according to the value type; without a known type the kind stays None.
  // proto.Style must be set before, as it supplies the base font of the text. `linkTarget` is set
  // only when the text comes from paragraphs.
  void ReadValue(TdxXMLNode& cell, CellProto& proto, int row, int column, TdxSpreadSheetTableRow& rowItem,
                 std::u16string& linkTarget) {
    using Kind = CellProto::Kind;
    // a formula cell's value is its cached result
    proto.HasFormula = FindAttr(cell, "table:formula") != nullptr;
    const auto* typeAttr = FindAttr(cell, "office:value-type");
    const std::u16string_view type = typeAttr ? std::u16string_view(typeAttr->ValueAsString()) : std::u16string_view();
    if (type == u"boolean") {
      proto.kind = Kind::Boolean;
      std::u16string v = Attr(cell, "office:boolean-value");
      int64_t i = 0;
      // Accepts a number, where any but 0 is true, or the word "true" in any case. A missing value
      // is false.
      proto.Boolean = ktv::dxTryStrToInt64(v, i) ? i != 0 : SameTextIgnoringCase(v, u"true");
    } else if (type == u"date") {
      proto.kind = Kind::DateTime;
      proto.Number = DateToSerial(Attr(cell, "office:date-value"));
      // In a 1904 workbook serials count from 1904-01-01, so 1904-01-02 becomes 1. The date system
      // comes from table:calculation-settings and has to be known before the cell is read.
      if (Book().OptionsView.DateTimeSystem == TdxSpreadSheetDateTimeSystem::dts1904) proto.Number -= DateSerial(1904, 1, 1);
    } else if (type == u"time") {
      proto.kind = Kind::Float;
      proto.Number = DurationToDays(Attr(cell, "office:time-value"));
    } else if (type == u"currency") {
      proto.kind = Kind::Currency;
      // Scaled to ten-thousandths here and rounded in Apply: 12.5 becomes 125000.
      proto.Number = cell.Attributes().GetValueAsFloat("office:value", 0) * 10000;
    } else if (type == u"float" || type == u"percentage") {
      proto.kind = Kind::Float;
      double v = 0;
      ktv::dxTryStrToFloat(Attr(cell, "office:value"), v);
      proto.Number = v;
    } else if (type == u"string") {
      // The attribute wins over the paragraphs, and then neither rich text nor a link is taken
      // from them.
      if (FindAttr(cell, "office:string-value")) {
        proto.kind = Kind::String;
        proto.Text = reader_.AddSharedString(Attr(cell, "office:string-value"));
      } else if (TdxXMLNode* p = cell.FindChild("text:p")) {
        TdxODSRichText text(&styles_);
        // With the cell's own font as the base, only spans that differ from it make the text rich.
        TdxFontHandle font = proto.Style ? proto.Style->Font : nullptr;
        text.Process(*p, font);
        proto.kind = Kind::String;
        if (text.Rich)
          proto.Text = reader_.AddSharedString(text.Text, text.Runs);
        else
          proto.Text = reader_.AddSharedString(text.Text);
        linkTarget = text.HyperlinkValue;
      }
    }
    (void)row, (void)column, (void)rowItem;
  }

  // A request is granted whole or not at all. With 3999990 cells used, a request for 20 is refused
  // and leaves the count alone, so a later one for 10 still fits.
  bool Budget(int64_t cells) {
    if (state_.RepeatedCells + cells <= kMaxRepeatedCells) {
      state_.RepeatedCells += cells;
      return true;
    }
    if (!state_.RepeatLimitReported) {
      reader_.DoError(u"The sheet \"" + sheet_.Caption() + u"\" repeats more cells than can be read; the rest are left empty",
                      kWarning);
      state_.RepeatLimitReported = true;
    }
    return false;
  }

  // Reads one row element, which may stand for many rows, in steps: collect the cells as
  // prototypes, drop those that add nothing, decide how many rows to make, create them, then queue
  // formulas and links for the end of the load.
  void ReadRow(TdxXMLNode& node) {
    if (rowIndex_ >= kMaxRows) return;
    int n = std::max(1, IntAttr(node, "table:number-rows-repeated"));
    n = std::min(n, kMaxRows - rowIndex_);
    const TdxODSTableItemStyle* style = styles_.RowStyle(Attr(node, "table:style-name"));
    const bool hidden = Attr(node, "table:visibility") == u"collapse";
    const int row = rowIndex_;
    // Merged areas that end above this row can no longer cover a cell, and removing them keeps the
    // search in SkipCovered short.
    std::erase_if(spans_, [row](const TdxSpreadSheetArea& a) { return a.Bottom < row; });

    TdxSpreadSheetTableRow rowItem;
    rowItem.Visible = !hidden;
    rowItem.OutlineLevel = OutlineLevel(node, "table:table-row-group");
    if (style) style->ApplyTo(rowItem);
    std::vector<CellProto> protos;
    struct FormulaCell {
      int Column, Count;
      std::u16string Text;
      int MatrixColumns, MatrixRows;
    };
    std::vector<FormulaCell> formulas;
    std::vector<std::pair<int, std::u16string>> links;
    int cellIndex = 0;
    for (TdxXMLNode* cell = node.First(); cell && cellIndex < kMaxColumns; cell = cell->Next()) {
      const bool covered = Is(*cell, "table:covered-table-cell");
      if (!covered && !Is(*cell, "table:table-cell")) continue;
      int r = std::max(1, IntAttr(*cell, "table:number-columns-repeated"));
      r = std::min(r, kMaxColumns - cellIndex);
      if (covered) {
        // Covered cells take up their columns but their content is not read.
        cellIndex += r;
        continue;
      }
      cellIndex = SkipCovered(row, cellIndex);
      if (cellIndex >= kMaxColumns) break;
      // SkipCovered may have moved the index to the right, so the run is cut to the sheet's edge
      // again.
      r = std::min(r, kMaxColumns - cellIndex);
      CellProto proto;
      proto.Column = cellIndex;
      proto.Count = r;
      const TdxCellStyleHandle* named = styles_.CellStyle(Attr(*cell, "table:style-name"));
      // Without a style name the cell takes its column's style; `named` stays null, which the test
      // for empty runs below uses.
      proto.Style = named ? *named : ColumnStyle(cellIndex);
      std::u16string link;
      ReadValue(*cell, proto, row, cellIndex, rowItem, link);
      const bool empty = proto.kind == CellProto::Kind::None && !proto.HasFormula;
      // A run without a style name adds nothing to its columns and is passed over. A named style
      // on more than 100 empty cells moves to the row, if the row has none yet: 100 cells are
      // still made one by one, 101 are not.
      if (r > 1 && empty && (!named || (r > 100 && !cell->HasChildren() && !rowItem.Style))) {
        // a long styled run of empty cells styles the row instead
        if (named && !rowItem.Style) rowItem.Style = *named;
        cellIndex += r;
        continue;
      }
      if (proto.HasFormula)
        formulas.push_back({cellIndex, r, Attr(*cell, "table:formula"), IntAttr(*cell, "table:number-matrix-columns-spanned"),
                            IntAttr(*cell, "table:number-matrix-rows-spanned")});
      if (!link.empty()) links.push_back({cellIndex, link});
      // A merge belongs to a single cell, so spans are read only where the element is not
      // repeated.
      if (r == 1) {
        int c = std::max(1, IntAttr(*cell, "table:number-columns-spanned"));
        int s = std::max(1, IntAttr(*cell, "table:number-rows-spanned"));
        if (c > 1 || s > 1) {
          TdxSpreadSheetArea area;
          area.Left = cellIndex, area.Top = row;
          // A cell in column 2 that spans 3 columns ends in column 4; the limits keep a span
          // inside the sheet.
          area.Right = std::min(kMaxColumns - 1, cellIndex + c - 1), area.Bottom = std::min(kMaxRows - 1, row + s - 1);
          sheet_.MergedCells().push_back(area);
          // The copy in spans_ is for placing the cells of this and later rows, while MergedCells
          // belongs to the model.
          spans_.push_back(area);
        }
      }
      if (r == 1 && cell->HasChildren()) {
        // comments, pictures, text boxes and shapes anchored to the cell
        TdxSpreadSheetCellPosition base{row, cellIndex};
        for (TdxXMLNode* child = cell->First(); child; child = child->Next())
          if (!Is(*child, "text:p")) ReadDrawing(reader_, styles_, sheet_, *child, &base, zOrder_);
      }
      protos.push_back(std::move(proto));
      cellIndex += r;
    }
    // cells that only repeat the row's or their column's style carry nothing
    std::erase_if(protos, [&](const CellProto& p) {
      if (p.kind != CellProto::Kind::None || p.HasFormula) return false;
      // A cell with a link stays even when it has no value.
      for (const auto& l : links)
        if (l.first == p.Column) return false;
      // The column's style makes a cell superfluous only if the row has no style of its own, which
      // would otherwise show in its place. Longer runs are kept because their columns may differ
      // in style.
      return SameStyle(p.Style, rowItem.Style) || (!rowItem.Style && p.Count == 1 && SameStyle(p.Style, ColumnStyle(p.Column)));
    });

    // A Size below 0 means that no height was given, so it does not call for a row item.
    const bool itemNeeded = rowItem.Style || !rowItem.Visible || rowItem.Size >= 0 || rowItem.OutlineLevel > 0;
    const bool hasCells = !protos.empty() || !formulas.empty();
    const bool stylesOnly = formulas.empty() && std::all_of(protos.begin(), protos.end(), [](const CellProto& p) {
                              return p.kind == CellProto::Kind::None;
                            });
    int rows = n;
    // a longer run is the filler to the sheet's end: its row and styled empty cells stay in the first row
    if (stylesOnly && n > kMaxStyledRowRun) rows = 1;
    // A row with neither cells nor settings makes nothing, but still moves rowIndex_ on at the
    // end.
    if (!hasCells && !itemNeeded) rows = 0;
    int64_t cellsPerRow = 0;
    for (const auto& p : protos) cellsPerRow += p.Count;
    for (const auto& f : formulas) cellsPerRow += f.Count;
    // Counts what repeating adds beyond the first cell of each run. A formula is both a prototype
    // and an entry in `formulas`, so one run of 5 formula cells counts 10 in all and 8 as
    // repeated.
    const int64_t repeatedInRow = cellsPerRow - int64_t(protos.size() + formulas.size());
    if (repeatedInRow > 0 && !Budget(repeatedInRow)) {
      // past the limit a cell run keeps its first cell only
      for (auto& p : protos) p.Count = 1;
      for (auto& f : formulas) f.Count = 1;
      cellsPerRow = int64_t(protos.size() + formulas.size());
    }
    int made = 0;
    for (int k = 0; k < rows; ++k, ++made) {
      // The first row is made without asking, since its repeated cells were counted above. Each
      // further row has to fit the budget with its full number of cells, and the first that does
      // not ends the run.
      if (k > 0 && hasCells && !Budget(cellsPerRow)) break;
      TdxSpreadSheetTableRow& target = sheet_.CreateRow(row + k);
      // Only the part that rows share with columns is assigned, so cells already in the target row
      // are left alone.
      static_cast<TdxSpreadSheetTableItem&>(target) = rowItem;
      for (const auto& p : protos)
        for (int i = 0; i < p.Count; ++i) p.Apply(sheet_.CreateCell(row + k, p.Column + i));
    }
    if (hasCells) {
      const int filled = std::max(1, made);
      for (const auto& f : formulas) {
        TdxSpreadSheetODSReader::State::PendingFormula pending{&sheet_, row, f.Column, f.Text, {}, false, false};
        // An array formula covers the area it names; an absent or zero dimension counts as 1.
        if (f.MatrixColumns > 0 || f.MatrixRows > 0) {
          pending.Area.Left = f.Column, pending.Area.Top = row;
          pending.Area.Right = std::min(kMaxColumns - 1, f.Column + std::max(1, f.MatrixColumns) - 1);
          pending.Area.Bottom = std::min(kMaxRows - 1, row + std::max(1, f.MatrixRows) - 1);
          pending.IsArray = true;
        } else if (f.Count > 1 || filled > 1) {
          // one formula for the run, moved to each of its cells
          pending.Area.Left = f.Column, pending.Area.Top = row;
          // The area spans the rows really made, not the repeat count. Three cells from column 1,
          // over 10 rows from row 5, give columns 1 to 3 and rows 5 to 14 in one entry.
          pending.Area.Right = f.Column + f.Count - 1, pending.Area.Bottom = row + filled - 1;
          pending.IsShared = true;
        }
        state_.Formulas.push_back(std::move(pending));
      }
      for (const auto& [column, target] : links) {
        TdxSpreadSheetHyperlink link;
        link.Top = link.Bottom = row;
        link.Left = link.Right = column;
        link.Value = target;
        // The link keeps its raw target for now. Its index is noted right after it is added, when
        // it is the last in the list, so that ReadData can put in the final value.
        sheet_.Hyperlinks().push_back(link);
        state_.Hyperlinks.push_back({&sheet_, sheet_.Hyperlinks().size() - 1, target});
      }
    }
    // Moves on by the full repeat count, even if fewer rows were made, so that the rows below keep
    // their positions.
    rowIndex_ += n;
  }

  TdxSpreadSheetODSReader& reader_;
  TdxSpreadSheetODSReader::State& state_;
  TdxSpreadSheetODSStyleTables& styles_;
  TdxXMLNode& node_;
  TdxSpreadSheetTableView& sheet_;
  int columnIndex_ = 0, rowIndex_ = 0;
  std::vector<TdxSpreadSheetArea> spans_;
  // Groups nest: a column or row is one outline level deeper for every group
  // around it (the model holds 7; deeper groups stay at the last).  A
  // collapsed group's items are hidden by their own visibility.
  static int OutlineLevel(const TdxXMLNode& node, const char* group) {
    int depth = 0;
    // The walk ends at the nearest table, so groups around an outer table do not count. Parents
    // are still in place here, because an element ends before the group around it.
    for (const TdxXMLNode* p = node.Parent(); p && !Is(*p, "table:table"); p = p->Parent()) depth += Is(*p, group);
    return std::min(depth, 7);
  }
  std::vector<int> zOrder_;
  bool namesRead_ = false, shapesRead_ = false;
};

}  // namespace

namespace TdxODSReading {

// Only collects: the strings are copied into State, so the nodes may go, and the formulas are
// translated when the sheets exist. Ranges are bare addresses and get "of:=[" and "]" around them,
// while an expression is taken as the file writes it. A name without an address is kept with an
// empty formula.
void ReadDefinedNames(TdxSpreadSheetODSReader::State& state, TdxXMLNode& node, TdxSpreadSheetTableView* scope) {
  for (TdxXMLNode* child = node.First(); child; child = child->Next()) {
    std::u16string formula;
    if (Is(*child, "table:named-range")) {
      std::u16string address = Attr(*child, "table:cell-range-address");
      if (!address.empty()) formula = u"of:=[" + address + u"]";
    } else if (Is(*child, "table:database-range")) {
      std::u16string address = Attr(*child, "table:target-range-address");
      if (!address.empty()) formula = u"of:=[" + address + u"]";
    } else if (Is(*child, "table:named-expression")) {
      formula = Attr(*child, "table:expression");
    } else {
      continue;
    }
    state.Names.push_back({Attr(*child, "table:name"), scope, formula});
  }
}

}  // namespace TdxODSReading

namespace {

// --- settings.xml and meta.xml ---------------------------------------------

bool ConfigBoolean(const std::u16string& text) {
  // Numbers are tried first and count as true unless 0; other text is true only if it reads "true"
  // in any case.
  int64_t i = 0;
  if (ktv::dxTryStrToInt64(text, i)) return i != 0;
  return SameTextIgnoringCase(text, u"true");
}

class SettingsParser {
 public:
  explicit SettingsParser(TdxSpreadSheet& book) : book_(book) {}
  void Execute(TdxXMLNode& root) {
    for (TdxXMLNode* set = root.First(); set; set = set->Next()) {
      if (!Is(*set, "config:config-item-set") || Attr(*set, "config:name") != u"ooo:view-settings") continue;
      for (TdxXMLNode* views = set->First(); views; views = views->Next()) {
        // Of the views listed, the first entry supplies the settings, which is why an empty list
        // is passed over here.
        if (!Is(*views, "config:config-item-map-indexed") || Attr(*views, "config:name") != u"Views" || !views->First()) continue;
        for (TdxXMLNode* item = views->First()->First(); item; item = item->Next()) {
          if (Is(*item, "config:config-item")) {
            Item(*item);
          } else if (Is(*item, "config:config-item-map-named") && Attr(*item, "config:name") == u"Tables") {
            for (TdxXMLNode* entry = item->First(); entry; entry = entry->Next()) {
              current_ = book_.GetSheetByName(Attr(*entry, "config:name"));
              // Entries for sheets that the workbook does not have are ignored.
              if (!current_) continue;
              for (TdxXMLNode* sub = entry->First(); sub; sub = sub->Next())
                if (Is(*sub, "config:config-item")) Item(*sub);
            }
          }
        }
      }
    }
  }

 private:
  void Item(TdxXMLNode& item) {
    const std::u16string name = Attr(item, "config:name");
    const std::u16string& text = item.TextAsString();
    auto integer = [&](int def) { return ktv::dxStrToIntDef(text, def); };
    if (name == u"ShowGrid") {
      if (current_)
        current_->Options.GridLines = ConfigBoolean(text) ? TdxDefaultBoolean::bTrue : TdxDefaultBoolean::bFalse;
      else
        book_.OptionsView.GridLines = ConfigBoolean(text);
    } else if (name == u"ActiveTable") {
      if (TdxSpreadSheetTableView* sheet = book_.GetSheetByName(text)) book_.SetActiveSheetIndex(sheet->Index());
    } else if (name == u"ShowZeroValues") {
      book_.OptionsView.ZeroValues = ConfigBoolean(text);
    } else if (name == u"HasColumnRowHeaders") {
      book_.OptionsView.Headers = ConfigBoolean(text);
    } else if (!current_) {
      return;
    } else if (name == u"ZoomValue") {
      current_->Options.ZoomFactor = integer(100);
    } else if (name == u"HorizontalSplitPosition") {
      // The file counts the columns before the split, while the model takes an index from 0: 2
      // becomes 1, and 0 becomes -1.
      current_->FrozenColumn = integer(0) - 1;
    } else if (name == u"VerticalSplitPosition") {
      current_->FrozenRow = integer(0) - 1;
    }
    // The cursor and the first scrolled row and column: the model keeps no selection or scroll position.
  }

  TdxSpreadSheet& book_;
  TdxSpreadSheetTableView* current_ = nullptr;
};

double MetaDate(const TdxXMLNode& meta, const char* name) {
  TdxXMLNode* node = meta.FindChild(name);
  // A missing or empty date gives 0 and is not passed on to the date parser.
  if (!node || node->TextAsString().empty()) return 0;
  return DateToSerial(node->TextAsString());
}

void ReadMeta(TdxSpreadSheet& book, TdxXMLNode& root) {
  TdxXMLNode* meta = root.FindChild("office:meta");
  if (!meta) return;
  auto text = [&](const char* name) { return meta->GetChildValue(name); };
  auto& m = book.OptionsMetadata;
  m.Created = MetaDate(*meta, "meta:creation-date");
  m.CreatedBy = text("meta:initial-creator");
  m.Description = text("dc:description");
  m.Keywords = text("meta:keyword");
  m.LastModifiedBy = text("dc:creator");
  m.LastModified = MetaDate(*meta, "dc:date");
  m.LastPrinted = MetaDate(*meta, "meta:print-date");
  m.Subject = text("dc:subject");
  m.Title = text("dc:title");
}

}  // namespace

// --- the format and the reader ---------------------------------------------

bool TdxSpreadSheetODSFormat::CanReadFromStream(TStream& stream) const {
  // Probes with a throwaway workbook so that the caller's data is not touched. The position is put
  // back on success and failure alike, which leaves the stream as it was for whatever reads it
  // next.
  const int64_t position = stream.Position();
  bool result = false;
  try {
    TdxSpreadSheet probe;
    TdxSpreadSheetODSReader reader(probe, stream);
    reader.IgnoreMessages = {TdxSpreadSheetMessageType::ssmtError, TdxSpreadSheetMessageType::ssmtWarning,
                             TdxSpreadSheetMessageType::ssmtHint};
    result = reader.FileExists(std::string_view("mimetype")) && reader.CheckMimeType();
  } catch (...) {
    // Data that is no readable package may throw while it is opened, which here just means "not
    // this format".
    result = false;
  }
  stream.SetPosition(position);
  return result;
}

std::unique_ptr<TdxSpreadSheetCustomReader> TdxSpreadSheetODSFormat::CreateReader(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<TdxSpreadSheetODSReader>(book, stream);
}

TdxSpreadSheetODSReader::TdxSpreadSheetODSReader(TdxSpreadSheet& book, TStream& stream)
    : TdxSpreadSheetCustomPackedReader(book, stream), state_(std::make_unique<State>(*this)) {}

// Defined here because the unique_ptr to State needs the complete type to destroy it, and State is
// declared in full only in this source.
TdxSpreadSheetODSReader::~TdxSpreadSheetODSReader() = default;

bool TdxSpreadSheetODSReader::CheckMimeType() {
  std::unique_ptr<TMemoryStream> part = ReadFile(std::string_view("mimetype"));
  std::u16string text;
  const auto* bytes = static_cast<const uint8_t*>(part->Memory());
  // The bytes are widened one by one and compared exactly, so a trailing line break in the part
  // would already make it differ.
  for (int64_t i = 0; i < part->Size(); ++i) text += char16_t(bytes[i]);
  return text == kSpreadSheetMime || text == kTemplateMime;
}

namespace {

// The caller owns the document and must keep it for as long as it uses nodes from it.
std::unique_ptr<TdxXMLDocument> LoadPart(TdxSpreadSheetODSReader& reader, std::string_view name) {
  std::unique_ptr<TMemoryStream> part = reader.ReadFile(name);
  auto document = std::make_unique<TdxXMLDocument>();
  document->LoadFromStream(*part);
  return document;
}

TdxXMLNode* DocumentElement(TdxXMLDocument& document) {
  // Passes over top-level nodes without a name and takes the first element that has one.
  for (TdxXMLNode* node = document.Root().First(); node; node = node->Next())
    if (!node->Name().empty()) return node;
  return nullptr;
}

// "content.xml" told element by element: its font faces and automatic
// styles, then the children of the spreadsheet in order, each table's rows,
// columns and conditional formats as they end.
class ContentReader {
 public:
  ContentReader(TdxSpreadSheetODSReader& reader, TdxSpreadSheetODSReader::State& state) : reader_(reader), state_(state) {}

  // True frees the element.
  bool ElementEnded(TdxXMLNode& node) {
    // Called as each element closes, so children come before their parents. A row is read as soon
    // as it ends and can then be freed, while the table and groups around it are still open and
    // can be climbed.
    TdxXMLNode* parent = node.Parent();
    if (!parent) return false;
    if (IsSpreadsheet(parent)) return SpreadsheetChildEnded(node);
    // most elements are cells and their texts: their parents rule them out first
    if (!Is(*parent, "table:table") && !TableParser::IsItemContainer(*parent)) return false;
    // Other children of a table, such as shapes and named expressions, stay in the tree for Begin
    // or Finish to find.
    if (!IsTableItem(node)) return false;
    TdxXMLNode* table = parent;
    while (table && TableParser::IsItemContainer(*table)) table = table->Parent();
    // Tables that are not direct children of the spreadsheet, such as one inside a cell, are not
    // read as sheets.
    if (!table || !Is(*table, "table:table") || !IsSpreadsheet(table->Parent())) return false;
    // The first finished item of a table opens its parser. The styles have to be there by then,
    // since Begin looks up the table's style.
    if (table != tableNode_) {
      ReadStyles(*spreadsheet_->Parent()->Parent());
      tableNode_ = table;
      table_.reset();
      // A table with a source element gets no parser, so its rows are freed without being read.
      if (!table->FindChild("table:table-source")) {
        table_ = std::make_unique<TableParser>(reader_, state_, *table);
        table_->Begin();
      }
    }
    // When a group ends, its rows were handled one by one before it; processing it here would go
    // through its children a second time.
    if (table_ && !TableParser::IsItemContainer(node)) table_->ProcessSubNode(node);
    return true;
  }

  void Finish(TdxXMLDocument& document) {
    TdxXMLNode* root = DocumentElement(document);
    // Needed when the spreadsheet had no child whose end would have triggered it; otherwise the
    // call does nothing.
    if (root) ReadStyles(*root);
    TdxXMLNode* body = root ? root->FindChild("office:body") : nullptr;
    // also a spreadsheet without children
    if (TdxXMLNode* spreadsheet = body ? body->FindChild("office:spreadsheet") : nullptr)
      reader_.SpreadSheet().OptionsProtection.Protected =
          spreadsheet->Attributes().GetValueAsBoolean("table:structure-protected", false);
    reader_.DoProgress(90);
  }

 private:
  static bool IsTableItem(const TdxXMLNode& node) {
    return Is(node, "table:table-row") || Is(node, "table:table-column") || Is(node, "calcext:conditional-formats") ||
           TableParser::IsItemContainer(node);
  }

  // The first "office:spreadsheet" of the first "office:body" of the document element.
  bool IsSpreadsheet(TdxXMLNode* node) {
    if (!node) return false;
    // Once found, the node is compared by address, which spares the checks below for the many
    // elements that follow.
    if (spreadsheet_) return node == spreadsheet_;
    if (!Is(*node, "office:spreadsheet")) return false;
    TdxXMLNode* body = node->Parent();
    TdxXMLNode* root = body ? body->Parent() : nullptr;
    // The grandparent must be the document element: it has the document's root above it, and that
    // root has no parent. Callers then reach it as spreadsheet_->Parent()->Parent() without
    // checks.
    if (!root || !root->Parent() || root->Parent()->Parent() || root->FindChild("office:body") != body ||
        body->FindChild("office:spreadsheet") != node)
      return false;
    spreadsheet_ = node;
    return true;
  }

  // Font faces and automatic styles of the document element, once, before the first table.
  void ReadStyles(TdxXMLNode& root) {
    if (stylesRead_) return;
    stylesRead_ = true;
    state_.Styles.ReadFontFaces(root);
    // Adds the automatic styles of this part to the tables that ReadData filled from styles.xml.
    if (TdxXMLNode* n = root.FindChild("office:automatic-styles")) state_.Styles.ReadStyles(*n);
    reader_.DoProgress(40);
  }

  bool SpreadsheetChildEnded(TdxXMLNode& child) {
    ReadStyles(*spreadsheet_->Parent()->Parent());
    TdxSpreadSheet& book = reader_.SpreadSheet();
    if (Is(child, "table:table")) {
      // A table that opened a parser, or was skipped for its source, is closed here. The parser
      // refers to the node, so it goes before the return value lets the node be freed.
      if (tableNode_ == &child) {
        if (table_) table_->Finish();
        table_.reset();
        tableNode_ = nullptr;
      } else if (!child.FindChild("table:table-source")) {
        // No row or column of this table ended before it did, so it is read in one go.
        TableParser(reader_, state_, child).Execute();
      }
      return true;
    }
    if (Is(child, "table:calculation-settings")) {
      TdxXMLNode* iteration = child.FindChild("table:iteration");
      book.OptionsBehavior.IterativeCalculation = iteration && Attr(*iteration, "table:status") == u"enable";
      // Without an iteration element, or without a readable step count, 100 steps are set.
      book.OptionsBehavior.IterativeCalculationMaxCount = iteration ? IntAttr(*iteration, "table:steps", 100) : 100;
      TdxXMLNode* nullDate = child.FindChild("table:null-date");
      book.OptionsView.DateTimeSystem = nullDate && Attr(*nullDate, "table:date-value") == u"1904-01-01"
                                            ? TdxSpreadSheetDateTimeSystem::dts1904
                                            : TdxSpreadSheetDateTimeSystem::dts1900;
    } else if (Is(child, "table:named-expressions") || Is(child, "table:database-ranges")) {
      // A null scope makes these names of the workbook, unlike those that a table holds.
      ReadDefinedNames(state_, child, nullptr);
    }
    return false;
  }

  TdxSpreadSheetODSReader& reader_;
  TdxSpreadSheetODSReader::State& state_;
  // spreadsheet_ is set once and kept; tableNode_ is the table whose items are arriving. It is set
  // even when table_ is null, so a skipped table is recognised at its end.
  TdxXMLNode* spreadsheet_ = nullptr;
  TdxXMLNode* tableNode_ = nullptr;
  std::unique_ptr<TableParser> table_;
  bool stylesRead_ = false;
};

}  // namespace

// Runs the load from start to end. The blocks bound the lifetime of each loaded document, so one
// part's tree is gone before the next is read.
void TdxSpreadSheetODSReader::ReadData() {
  TdxSpreadSheet& book = SpreadSheet();
  if (!CheckMimeType()) {
    DoError(u"Unsupported document type", kError);
    return;
  }
  {
    // The common styles come first, because the content's automatic styles and its cells look them
    // up by name.
    auto styles = LoadPart(*this, "styles.xml");
    if (TdxXMLNode* root = DocumentElement(*styles)) {
      state_->Styles.ReadFontFaces(*root);
      if (TdxXMLNode* n = root->FindChild("office:styles")) state_->Styles.ReadStyles(*n);
      if (TdxXMLNode* n = root->FindChild("office:automatic-styles")) state_->Styles.ReadStyles(*n);
      if (TdxXMLNode* n = root->FindChild("office:master-styles")) state_->Styles.ReadMasterStyles(*n);
    }
    DoProgress(25);
  }
  {
    // the tables are read a row at a time as the part loads, and their rows freed
    std::unique_ptr<TMemoryStream> part = ReadFile(std::string_view("content.xml"));
    ContentReader reader(*this, *state_);
    TdxXMLDocument content;
    // The callback works on the tree while it is being built. Only Finish sees the loaded
    // document, with what the callback left in it.
    content.LoadFromBuffer(reinterpret_cast<const char*>(part->Memory()), size_t(part->Size()),
                           [&reader](TdxXMLNode& node) { return reader.ElementEnded(node); });
    reader.Finish(content);
  }
  // Read after the content because view settings refer to sheets by name.
  if (FileExists(std::string_view("settings.xml"))) {
    auto settings = LoadPart(*this, "settings.xml");
    if (TdxXMLNode* root = DocumentElement(*settings))
      if (TdxXMLNode* first = root->First()) {
        // the settings element holds the item sets
        TdxXMLNode* holder = Is(*first, "config:config-item-set") ? root : first;
        SettingsParser(book).Execute(*holder);
      }
  }
  if (FileExists(std::string_view("meta.xml"))) {
    auto meta = LoadPart(*this, "meta.xml");
    if (TdxXMLNode* root = DocumentElement(*meta)) ReadMeta(book, *root);
  }
  // names, print ranges and links once every sheet exists
  for (const auto& name : state_->Names) {
    TdxSpreadSheetDefinedName defined;
    defined.Caption = name.Caption;
    // The scope is stored as a sheet index, with -1 for the workbook.
    defined.Scope = name.Scope ? name.Scope->Index() : -1;
    defined.Reference = name.Formula.empty() ? std::u16string() : TdxSpreadSheetODSFormula::Convert(book, name.Formula);
    // A reference that does not convert leaves the name without a formula, but the name itself is
    // still added.
    if (!defined.Reference.empty())
      defined.Formula = TdxSpreadSheetFormulaParser(TdxSpreadSheetFormatSettings{}).Parse(defined.Reference, 0, 0);
    // A sheet's print area is a setting of the sheet here, so such a name is handed over and not
    // listed among the defined names.
    if (name.Scope && (defined.Caption == u"Print_Area" || defined.Caption == u"_xlnm.Print_Area")) {
      TdxSpreadSheetPrintAreasHelper::ImportPrintArea(*name.Scope, defined.Reference);
      continue;
    }
    book.DefinedNames().push_back(std::move(defined));
  }
  for (const auto& [sheet, ranges] : state_->PrintRanges) {
    std::u16string reference;
    for (const auto& formula : TdxSpreadSheetODSFormula::AddressListFormulas(ranges)) {
      std::u16string text = TdxSpreadSheetODSFormula::Convert(book, formula);
      if (text.empty()) continue;
      // Each converted range starts with "=", which is cut before joining, and one is put in front
      // of the whole: =X and =Y become =X,Y. Ranges that do not convert are left out.
      reference.append(reference.empty() ? u"" : u",").append(text.substr(1));
    }
    if (!reference.empty()) TdxSpreadSheetPrintAreasHelper::ImportPrintArea(*sheet, u"=" + reference);
  }
  for (const auto& f : state_->Formulas) {
    std::u16string text;
    if (!TdxSpreadSheetODSFormula::ToModelText(book, f.Text, text)) {
      // The load goes on after a bad formula, and the cell keeps the cached result that was read
      // with it.
      DoError(u"The \"" + f.Text + u"\" formula is invalid", TdxSpreadSheetMessageType::ssmtWarning);
      continue;
    }
    state_->ResolvedFormulas.Add(*f.Sheet, f.Row, f.Column, std::move(text), f.Area, f.IsShared, f.IsArray);
  }
  state_->Formulas.clear();
  // The formulas are resolved together once the list is full, as they may refer to one another and
  // to the names added above.
  state_->ResolvedFormulas.ResolveReferences();
  for (const auto& link : state_->Hyperlinks) {
    std::u16string value = link.Target;
    // A target with "#" points into the workbook: #Sheet2.A1 becomes of:=[$'Sheet2'.A1] and then
    // the model's reference, whose "=" is cut below. Other targets do not go through this
    // conversion.
    if (!value.empty() && value[0] == '#') value = TdxSpreadSheetODSFormula::Convert(book, InWorkbookLinkFormula(value.substr(1)));
    if (!value.empty() && value[0] == '=') value.erase(0, 1);
    link.Sheet->Hyperlinks()[link.Index].Value = value;
  }
  // Comes last because formulas may use values, names and sheets from the whole workbook.
  TdxSpreadSheetCalculator(book).Calculate();
  DoProgress(100);
}
