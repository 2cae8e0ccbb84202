/*
 * Writes one table view as the worksheet XML of an xlsx package. ExecuteCore sends a single
 * TdxXmlWriter through a chain of section methods, which read the view's model and turn its
 * zero-based indices and pixel sizes into cell names, one-based numbers, points and character
 * widths. Styles and shared strings are registered with the owning writer on the way, and the
 * sheet stores just their indices. Hyperlinks, drawings and comments add entries to rels_, so the
 * relationships are written after the last section. The used area and the conditional rule ids are
 * kept in members because more than one section needs them.
 */
#include "formats/spreadsheet/xlsx/XLSXWriter.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Utf8.h"
#include "formats/spreadsheet/xlsx/PackedReader.h"
#include "formats/spreadsheet/xlsx/XlsxCommentsWriter.h"
#include "formats/spreadsheet/xlsx/XlsxConditionalWriter.h"
#include "formats/spreadsheet/xlsx/XlsxDrawingWriter.h"

#include <algorithm>
#include <charconv>

using ktv::TdxXmlWriter;

namespace {


// Pulls the far edges back to the last column and row of the sheet, since a model area may reach
// beyond what the format can address. Left and Top stay as they are.
TdxSpreadSheetArea Clamped(TdxSpreadSheetArea area) {
  area.Right = std::min(area.Right, kMaxSheetColumn);
  area.Bottom = std::min(area.Bottom, kMaxSheetRow);
  return area;
}

// A one-cell area gives a single name such as "B2", a larger one gives both corners, as in
// "B2:D5". Callers pass the area through Clamped first, so the second corner stays inside the
// sheet.
std::u16string Reference(const TdxSpreadSheetArea& area) {
  std::u16string first = CellName(area.Top, area.Left);
  if (area.Top == area.Bottom && area.Left == area.Right) return first;
  return first + u":" + CellName(area.Bottom, area.Right);
}

// The shortest text that reads back as the same double, "." separator.
std::u16string NumberText(double value) {
  // The longest shortest-form double has 24 characters, as in -1.7976931348623157e+308, so 32
  // always suffice and the result needs no error check. There is no terminating zero; result.ptr
  // marks the end.
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::u16string(text, result.ptr);
}

// Sizes below one pixel are raised to one, so a row of size 0 still gets a positive height. Hiding
// a row is done by its own attribute, not by a zero height.
std::u16string PointsText(int pixels) { return ktv::dxXmlFloatToText(float(TdxValueUnitsHelper::PixelsToPoints(std::max(pixels, 1)))); }

// Resolves the three-state option before writing: bDefault takes the fallback, which the callers
// fill from the workbook-wide view options. The file thus holds a definite true or false.
void WriteFlag(TdxXmlWriter& writer, std::u16string_view name, TdxDefaultBoolean value, bool fallback) {
  writer.WriteAttributeBoolean(name, value == TdxDefaultBoolean::bDefault ? fallback : value == TdxDefaultBoolean::bTrue);
}

}  // namespace

TdxXLSXWriterWorksheetTableViewBuilder::TdxXLSXWriterWorksheetTableViewBuilder(TdxSpreadSheetXLSXWriter& owner,
                                                                               std::u16string targetFileName,
                                                                               TdxXLSXRelationships* ownerRels,
                                                                               TdxSpreadSheetTableView& view)
    : TdxXLSXWriterCustomXMLBuilder(owner, std::move(targetFileName), ownerRels), view_(view) {}

// The schema defines the children of worksheet as a fixed sequence, so the order of these calls is
// part of the format: merged cells must follow the protection, for instance, and drawings must
// follow the page breaks. A new section has to be put in at its schema position.
void TdxXLSXWriterWorksheetTableViewBuilder::ExecuteCore(TdxXmlWriter& writer) {
  // Taken once before any output, because both the dimension element and the page breaks depend on
  // it. An empty sheet has no valid area and falls back to "A1" and 0 there.
  used_ = view_.Dimensions();
  writer.WriteStartDocument();
  writer.WriteStartElement({}, u"worksheet", sdxXLSXMainNamespace);
  // Declares the r prefix on the root, as the hyperlink, drawing and legacyDrawing elements
  // further down use r:id attributes.
  writer.WriteAttributeString(u"xmlns", u"r", {}, sdxXLSXRelationshipsNamespace);
  WriteSheetProperties(writer);
  writer.WriteStartElement(u"dimension");
  writer.WriteAttributeString(u"ref", used_.IsValid() ? Reference(Clamped(used_)) : u"A1");
  writer.WriteEndElement();
  WriteSheetViews(writer);
  WriteSheetFormatProperties(writer);
  WriteColumns(writer);
  WriteSheetData(writer);
  if (view_.OptionsProtection.Protected) WriteSheetProtection(writer);
  WriteMergedCells(writer);
  WriteConditionalFormatting(writer);
  WriteHyperlinks(writer);
  WritePrintOptions(writer);
  WritePageMargins(writer);
  WritePageSetup(writer);
  WriteHeaderFooter(writer);
  auto& pagination = view_.OptionsPrint.Pagination;
  WritePageBreaks(writer, u"rowBreaks", pagination.RowPageBreaks, used_.IsValid() ? used_.Bottom : 0);
  WritePageBreaks(writer, u"colBreaks", pagination.ColumnPageBreaks, used_.IsValid() ? used_.Right : 0);
  WriteDrawing(writer);
  WriteLegacyDrawing(writer);
  WriteExtensionList(writer);
  writer.WriteEndElement();
  // Has to come after every section: hyperlinks, drawings and comments add to rels_ while they are
  // written, and an entry added later would be lacking in the relationships part.
  Writer().WriteRels(TargetFileNameRels(), rels_, true);
}

void TdxXLSXWriterWorksheetTableViewBuilder::WriteSheetProperties(TdxXmlWriter& writer) {
  writer.WriteStartElement(u"sheetPr");
  writer.WriteStartElement(u"outlinePr");
  writer.WriteAttributeBoolean(u"summaryBelow", view_.SummaryBelow);
  writer.WriteAttributeBoolean(u"summaryRight", view_.SummaryRight);
  writer.WriteEndElement();
  // The default scale mode leaves pageSetUpPr out. Any other mode writes it, with an explicit
  // false when the mode is not fit-to-page. The page counts that go with fit-to-page are written
  // by WritePageSetup under the same condition.
  const auto mode = view_.OptionsPrint.Page.ScaleMode;
  if (mode != TdxSpreadSheetTableViewOptionsPrintPageScaleMode::oppsmDefault) {
    writer.WriteStartElement(u"pageSetUpPr");
    writer.WriteAttributeBoolean(u"fitToPage", mode == TdxSpreadSheetTableViewOptionsPrintPageScaleMode::oppsmFitToPage);
    writer.WriteEndElement();
  }
  writer.WriteEndElement();
}

void TdxXLSXWriterWorksheetTableViewBuilder::WriteSheetViews(TdxXmlWriter& writer) {
  const TdxSpreadSheetTableViewOptions& options = view_.Options;
  const TdxSpreadSheetOptionsView& book = SpreadSheet().OptionsView;
  writer.WriteStartElement(u"sheetViews");
  writer.WriteStartElement(u"sheetView");
  writer.WriteAttributeInteger(u"workbookViewId", 0);
  // The format allows zoom factors from 10 to 400 percent, so 500 is written as 400. 100 is the
  // format's default and is left out.
  const int zoom = std::clamp(options.ZoomFactor, 10, 400);
  if (zoom != 100) {
    writer.WriteAttributeInteger(u"zoomScale", zoom);
    writer.WriteAttributeInteger(u"zoomScaleNormal", zoom);
  }
  if (SpreadSheet().ActiveSheet() == &view_) writer.WriteAttributeBoolean(u"tabSelected", true);
  WriteFlag(writer, u"showZeros", options.ZeroValues, book.ZeroValues);
  writer.WriteAttributeBoolean(u"showFormulas", options.ShowFormulas);
  WriteFlag(writer, u"showGridLines", options.GridLines, book.GridLines);
  WriteFlag(writer, u"showRowColHeaders", options.Headers, book.Headers);
  if (options.RightToLeftLayout == TdxDefaultBoolean::bTrue) writer.WriteAttributeBoolean(u"rightToLeft", true);
  // A frozen index is the last frozen column or row, and a negative one means that nothing is
  // frozen in that direction. The limit of one less than the sheet's last index leaves at least
  // one column and row to scroll.
  const int column = std::min(view_.FrozenColumn, kMaxSheetColumn - 1), row = std::min(view_.FrozenRow, kMaxSheetRow - 1);
  // The active pane is the scrolling part: bottomRight when both directions are frozen, topRight
  // for columns alone, bottomLeft for rows alone. Null means no frozen part, and then neither the
  // pane element nor the selection's pane attribute is written.
  const char16_t* pane = column >= 0 && row >= 0 ? u"bottomRight" : column >= 0 ? u"topRight" : row >= 0 ? u"bottomLeft" : nullptr;
  if (pane) {
    writer.WriteStartElement(u"pane");
    // The cell the scrolling part shows first: the sheet's own, else the one after the frozen part.
    const int topRow = view_.PaneTopRow > row ? view_.PaneTopRow : std::max(row, -1) + 1;
    // With FrozenColumn 1, FrozenRow -1 and no pane positions of the sheet's own, leftColumn is 2
    // and topRow is 0. That gives topLeftCell "C1" and an xSplit of 2, the number of frozen
    // columns. A stored position inside the frozen part is ignored, because the scrolling pane
    // cannot start there.
    const int leftColumn = view_.PaneLeftColumn > column ? view_.PaneLeftColumn : std::max(column, -1) + 1;
    writer.WriteAttributeString(u"topLeftCell", CellName(topRow, leftColumn));
    writer.WriteAttributeString(u"state", u"frozen");
    writer.WriteAttributeString(u"activePane", pane);
    if (column >= 0) writer.WriteAttributeInteger(u"xSplit", column + 1);
    if (row >= 0) writer.WriteAttributeInteger(u"ySplit", row + 1);
    writer.WriteEndElement();
  }
  // The selection is given the same pane name, so that it belongs to the pane just declared
  // active.
  WriteSelection(writer, pane);
  writer.WriteEndElement();
  writer.WriteEndElement();
}

// The areas in string order without duplicates, and the focused cell.
void TdxXLSXWriterWorksheetTableViewBuilder::WriteSelection(TdxXmlWriter& writer, const char16_t* pane) {
  const TdxSpreadSheetTableViewSelection& selection = view_.Selection;
  std::vector<std::u16string> areas;
  for (const TdxSpreadSheetArea& area : selection.Areas)
    if (area.IsValid()) areas.push_back(Reference(Clamped(area)));
  // Without a valid area the whole element is left out, even if a focused cell is set.
  if (areas.empty()) return;
  // std::unique removes equal neighbours only, so the sort has to come first. Comparing the
  // finished texts also merges areas that became equal through clamping. The order is that of
  // strings, so "A10" comes before "A2".
  std::sort(areas.begin(), areas.end());
  areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
  std::u16string sqref;
  for (const std::u16string& area : areas) sqref += (sqref.empty() ? u"" : u" ") + area;
  writer.WriteStartElement(u"selection");
  if (pane) writer.WriteAttributeString(u"pane", pane);
  // A focused cell outside the sheet has no valid name, so activeCell is dropped while the areas
  // are still written.
  if (selection.FocusedRow >= 0 && selection.FocusedRow <= kMaxSheetRow && selection.FocusedColumn >= 0 &&
      selection.FocusedColumn <= kMaxSheetColumn)
    writer.WriteAttributeString(u"activeCell", CellName(selection.FocusedRow, selection.FocusedColumn));
  writer.WriteAttributeString(u"sqref", sqref);
  writer.WriteEndElement();
}

// Widths and heights use different units: the column width goes through the workbook's width
// helper to character units, the row height is converted from pixels to points.
void TdxXLSXWriterWorksheetTableViewBuilder::WriteSheetFormatProperties(TdxXmlWriter& writer) {
  writer.WriteStartElement(u"sheetFormatPr");
  writer.WriteAttributeString(u"defaultColWidth", NumberText(Writer().ColumnWidthHelper().PixelsToWidth(view_.DefaultColumnWidth)));
  writer.WriteAttributeBoolean(u"customHeight", true);
  writer.WriteAttributeString(u"defaultRowHeight", PointsText(view_.DefaultRowHeight));
  writer.WriteEndElement();
}

// The cols element is opened by the first col written, from an item or from the default style, and
// closed only if it was opened. The schema does not allow it to be empty.
void TdxXLSXWriterWorksheetTableViewBuilder::WriteColumns(TdxXmlWriter& writer) {
  // Runs of neighbouring columns with equal items; columns without an item are not written.
  const auto& columns = view_.Columns();
  const auto& helper = Writer().ColumnWidthHelper();
  bool open = false;
  for (auto it = columns.begin(); it != columns.end() && it->first <= kMaxSheetColumn;) {
    auto last = it;
    // Extends the run while the next key is adjacent and each property written below equals that
    // of the run's first item. Equal items at 2, 3 and 4 become one col with min 3 and max 5. A
    // property newly written for columns must be compared here too, or differing columns would be
    // merged under the first one's value.
    for (auto next = std::next(it); next != columns.end() && next->first == last->first + 1 && next->first <= kMaxSheetColumn &&
                                    next->second.Style == it->second.Style && next->second.Size == it->second.Size &&
                                    next->second.CustomSize == it->second.CustomSize &&
                                    next->second.Visible == it->second.Visible &&
                                    next->second.OutlineLevel == it->second.OutlineLevel;
         ++next)
      last = next;
    const TdxSpreadSheetTableItem& item = it->second;
    if (!open) writer.WriteStartElement(u"cols");
    open = true;
    writer.WriteStartElement(u"col");
    writer.WriteAttributeInteger(u"max", last->first + 1);
    writer.WriteAttributeInteger(u"min", it->first + 1);
    writer.WriteAttributeInteger(u"style", Writer().CellStyleIndex(item.Style));
    // A negative size means that the column has no width of its own. The default width is written
    // for it, without customWidth.
    writer.WriteAttributeString(u"width", NumberText(helper.PixelsToWidth(item.Size < 0 ? view_.DefaultColumnWidth : item.Size)));
    if (item.Size >= 0) {
      writer.WriteAttributeBoolean(u"customWidth", true);
      // A size that is set but not marked custom is written as bestFit, which keeps an
      // automatically fitted width apart from one chosen by the user.
      if (!item.CustomSize) writer.WriteAttributeBoolean(u"bestFit", true);
    }
    if (!item.Visible) writer.WriteAttributeBoolean(u"hidden", true);
    // The format knows outline levels up to 7; deeper ones are written as 7, here and for rows.
    if (item.OutlineLevel > 0) writer.WriteAttributeInteger(u"outlineLevel", std::min(item.OutlineLevel, 7));
    writer.WriteEndElement();
    // Continues behind the whole run, so that none of its columns is written a second time.
    it = std::next(last);
  }
  // the styled columns to the sheet's end, after the last item
  const int next = columns.empty() ? 0 : columns.rbegin()->first + 1;
  // If the last item is at index 9, next is 10 and the col starts at min 11. With no items it
  // covers the whole sheet. If the last item is at or past the sheet's last column, there is
  // nothing left to cover and no col is added.
  if (view_.DefaultColumnStyle && next <= kMaxSheetColumn) {
    if (!open) writer.WriteStartElement(u"cols");
    open = true;
    writer.WriteStartElement(u"col");
    writer.WriteAttributeInteger(u"max", kMaxSheetColumn + 1);
    writer.WriteAttributeInteger(u"min", next + 1);
    writer.WriteAttributeInteger(u"style", Writer().CellStyleIndex(view_.DefaultColumnStyle));
    writer.WriteAttributeString(u"width", NumberText(helper.PixelsToWidth(view_.DefaultColumnWidth)));
    writer.WriteEndElement();
  }
  if (open) writer.WriteEndElement();
}

// Writes each row item up to the sheet's last row, also one without cells, since it may carry a
// height, a style or a hidden flag.
void TdxXLSXWriterWorksheetTableViewBuilder::WriteSheetData(TdxXmlWriter& writer) {
  writer.WriteStartElement(u"sheetData");
  const TdxCellStyleHandle& defaultStyle = Writer().CellStyleDefault();
  for (const auto& [index, row] : view_.Rows()) {
    // Stopping here relies on Rows() running in ascending index order. Cells past the last column
    // are skipped one by one instead, so the loop over the cells does not depend on their order.
    if (index > kMaxSheetRow) break;
    writer.WriteStartElement(u"row");
    writer.WriteAttributeInteger(u"r", index + 1);
    if (!row.Visible) writer.WriteAttributeBoolean(u"hidden", true);
    if (row.OutlineLevel > 0) writer.WriteAttributeInteger(u"outlineLevel", std::min(row.OutlineLevel, 7));
    // As with columns, a negative size means no height of its own, and the sheet's
    // defaultRowHeight applies. A size that is not custom is written as ht without customHeight.
    if (row.Size >= 0) {
      if (row.CustomSize) writer.WriteAttributeBoolean(u"customHeight", true);
      writer.WriteAttributeString(u"ht", PointsText(row.Size));
    }
    // A row with the default style needs no attributes. Any other style needs customFormat as
    // well, because the s index of a row counts only with that flag.
    if (row.Style && row.Style != defaultStyle) {
      writer.WriteAttributeBoolean(u"customFormat", true);
      writer.WriteAttributeInteger(u"s", Writer().CellStyleIndex(row.Style));
    }
    for (const TdxSpreadSheetCell& cell : row.Cells)
      if (cell.ColumnIndex() <= kMaxSheetColumn) WriteCell(writer, cell);
    writer.WriteEndElement();
  }
  writer.WriteEndElement();
}

// The data type picks the t attribute and the form of the value. A blank cell still gets its
// reference and style, so formatting without content is kept.
void TdxXLSXWriterWorksheetTableViewBuilder::WriteCell(TdxXmlWriter& writer, const TdxSpreadSheetCell& cell) {
  using T = TdxSpreadSheetCellDataType;
  writer.WriteStartElement(u"c");
  writer.WriteAttributeString(u"r", CellName(cell.RowIndex(), cell.ColumnIndex()));
  writer.WriteAttributeInteger(u"s", Writer().CellStyleIndex(cell.Style()));
  switch (cell.DataType()) {
    case T::cdtBlank:
      break;
    case T::cdtBoolean:
      writer.WriteAttributeString(u"t", u"b");
      writer.WriteElementString(u"v", cell.AsValue().boolean ? u"1" : u"0");  // the format's 0 and 1
      break;
    case T::cdtError:
      writer.WriteAttributeString(u"t", u"e");
      writer.WriteElementString(u"v", ErrorCodeText(cell.AsValue().error));
      break;
    // The format has one numeric type, so these four types are all written as plain numbers. What
    // makes a number appear as a date or a currency is the cell's style, not the value.
    case T::cdtCurrency:
    case T::cdtFloat:
    case T::cdtDateTime:
    case T::cdtInteger:
      writer.WriteAttributeString(u"t", u"n");
      writer.WriteElementString(u"v", NumberText(cell.AsValue().number));
      break;
    case T::cdtString:
      writer.WriteAttributeString(u"t", u"s");
      // The v element holds the index that Add returns, not the text. Writing cells therefore adds
      // to the workbook's shared strings, and that table is complete only after the sheets have
      // been written.
      writer.WriteElementString(u"v", dxXLSXAsciiText(std::to_string(Writer().SharedStrings().Add(cell.SharedString()))));
      break;
    case T::cdtFormula: {
      const TdxSpreadSheetFormula& formula = *cell.Formula();
      // The cell's own position goes into the text conversion along with the workbook's format
      // settings. No v element follows, so the file holds the formula without a stored result.
      std::u16string text = FormulaAsText(formula, cell.RowIndex(), cell.ColumnIndex(), SpreadSheet().FormatSettings);
      writer.WriteStartElement(u"f");
      // An array formula also needs the area it fills, which is clamped like the other areas.
      if (formula.IsArray()) {
        writer.WriteAttributeString(u"t", u"array");
        writer.WriteAttributeString(u"ref", Reference(Clamped(formula.ArrayArea())));
      }
      // The f element takes the expression without its leading equals sign: "=A1+1" is written as
      // "A1+1". The check for an empty text comes first, because text[0] would otherwise be read
      // from an empty string.
      writer.WriteString(std::u16string_view(text).substr(text.empty() || text[0] != u'=' ? 0 : 1));
      writer.WriteEndElement();
      break;
    }
    default:
      // An unknown type is reported through the owner. If DoError returns, the c element is still
      // closed below and the XML stays balanced.
      Owner().DoError(u"Internal error: \"wrong data type\"", TdxSpreadSheetMessageType::ssmtError);
  }
  writer.WriteEndElement();
}

void TdxXLSXWriterWorksheetTableViewBuilder::WriteSheetProtection(TdxXmlWriter& writer) {
  const TdxSpreadSheetTableViewOptionsProtection& p = view_.OptionsProtection;
  writer.WriteStartElement(u"sheetProtection");
  writer.WriteAttributeBoolean(u"sheet", p.Protected);
  // Maps the names of the format to the permissions of the model. Resizing columns and rows
  // corresponds to formatColumns and formatRows, editing containers to objects.
  const std::pair<const char16_t*, bool> kActions[] = {
      {u"deleteColumns", p.AllowDeleteColumns},   {u"deleteRows", p.AllowDeleteRows},
      {u"formatCells", p.AllowFormatCells},       {u"formatColumns", p.AllowResizeColumns},
      {u"formatRows", p.AllowResizeRows},         {u"insertColumns", p.AllowInsertColumns},
      {u"insertRows", p.AllowInsertRows},         {u"insertHyperlinks", p.AllowEditHyperlinks},
      {u"objects", p.AllowEditContainers},        {u"selectLockedCells", p.AllowSelectLockedCells},
      {u"selectUnlockedCells", p.AllowSelectUnlockedCells}, {u"sort", p.AllowSort}};
  // The format's attributes state what is locked, the model's flags what is allowed, hence the
  // negation: AllowSort true is written as sort false. Each one is written explicitly, as the
  // format's own defaults differ between the actions.
  for (const auto& [name, allowed] : kActions) writer.WriteAttributeBoolean(name, !allowed);
  TdxSpreadSheetXLSXWriter::WriteProtectionInfo(writer, p.ProtectionInfo, u"password", u"algorithmName", u"hashValue",
                                                u"saltValue", u"spinCount");
  writer.WriteEndElement();
}

// Invalid areas are skipped before the wrapper is opened, so a list without a valid area writes
// nothing. The schema requires at least one mergeCell inside mergeCells.
void TdxXLSXWriterWorksheetTableViewBuilder::WriteMergedCells(TdxXmlWriter& writer) {
  bool open = false;
  for (const TdxSpreadSheetArea& area : view_.MergedCells()) {
    if (!area.IsValid()) continue;
    if (!open) writer.WriteStartElement(u"mergeCells");
    open = true;
    writer.WriteStartElement(u"mergeCell");
    writer.WriteAttributeString(u"ref", Reference(Clamped(area)));
    writer.WriteEndElement();
  }
  if (open) writer.WriteEndElement();
}

// Links split in two kinds. A reference stays in the sheet as a location, anything else becomes an
// external relationship that the element names by id.
void TdxXLSXWriterWorksheetTableViewBuilder::WriteHyperlinks(TdxXmlWriter& writer) {
  bool open = false;
  for (const TdxSpreadSheetHyperlink& link : view_.Hyperlinks()) {
    TdxSpreadSheetArea area{link.Left, link.Top, link.Right, link.Bottom};
    if (!area.IsValid()) continue;
    if (!open) writer.WriteStartElement(u"hyperlinks");
    open = true;
    writer.WriteStartElement(u"hyperlink");
    writer.WriteAttributeString(u"ref", Reference(Clamped(area)));
    if (!link.DisplayText.empty()) writer.WriteAttributeString(u"display", link.DisplayText);
    if (!link.ScreenTip.empty()) writer.WriteAttributeString(u"tooltip", link.ScreenTip);
    if (link.ValueType() == TdxSpreadSheetHyperlinkValueType::hvtReference) {
      // The location attribute takes the bare reference, so all leading "=" and "#" signs are cut:
      // "=#Sheet2!A1" becomes "Sheet2!A1". Only the view is shortened; link.Value itself stays
      // unchanged.
      std::u16string_view location = link.Value;
      while (!location.empty() && (location[0] == u'=' || location[0] == u'#')) location.remove_prefix(1);
      writer.WriteAttributeString(u"location", location);
    } else {
      // The target goes into rels_ and the element keeps only the id that AddNew returns.
      // ExecuteCore writes rels_ at its end, so this must run before that.
      writer.WriteAttributeString(u"r", u"id", sdxXLSXRelationshipsNamespace,
                                  rels_.AddNew(link.Value, sdxXLSXHyperlinkRelationship, u"External"));
    }
    writer.WriteEndElement();
  }
  if (open) writer.WriteEndElement();
}

void TdxXLSXWriterWorksheetTableViewBuilder::WritePrintOptions(TdxXmlWriter& writer) {
  const auto& print = view_.OptionsPrint;
  // The model keeps plain flags: "not the default" is a set flag.
  const std::pair<const char16_t*, bool> kOptions[] = {{u"horizontalCentered", print.Printing.HorizontalCentered},
                                                       {u"verticalCentered", print.Printing.VerticalCentered},
                                                       {u"headings", print.Source.Headers},
                                                       {u"gridLines", print.Source.GridLines}};
  // All four options are off by default in the format, so the element is needed only if at least
  // one is set.
  if (std::none_of(std::begin(kOptions), std::end(kOptions), [](const auto& o) { return o.second; })) return;
  writer.WriteStartElement(u"printOptions");
  for (const auto& [name, value] : kOptions)
    if (value) writer.WriteAttributeBoolean(name, true);
  // Printing grid lines takes two attributes in the format, gridLines and gridLinesSet, and takes
  // effect only when both are true.
  if (print.Source.GridLines) writer.WriteAttributeBoolean(u"gridLinesSet", true);
  writer.WriteEndElement();
}

void TdxXLSXWriterWorksheetTableViewBuilder::WritePageMargins(TdxXmlWriter& writer) {
  const auto& m = view_.OptionsPrint.Page.Margins;
  // Margins that were never assigned are left out, so the reading program uses its own defaults
  // instead of zeros.
  if (!m.Assigned) return;
  writer.WriteStartElement(u"pageMargins");
  for (const auto& [name, value] : {std::pair{u"left", m.Left}, std::pair{u"top", m.Top}, std::pair{u"right", m.Right},
                                    std::pair{u"bottom", m.Bottom}, std::pair{u"header", m.Header}, std::pair{u"footer", m.Footer}})
    writer.WriteAttributeString(name, NumberText(value));
  writer.WriteEndElement();
}

void TdxXLSXWriterWorksheetTableViewBuilder::WritePageSetup(TdxXmlWriter& writer) {
  const auto& print = view_.OptionsPrint;
  const auto& page = print.Page;
  const auto& printing = print.Printing;
  writer.WriteStartElement(u"pageSetup");
  // The enum value is used directly as an index, so the names table must keep the order of the
  // enum. The same holds for the page order and the error indication below.
  writer.WriteAttributeString(u"orientation", TdxSpreadSheetXLSXHelper::PageOrientationNames[int(page.Orientation)]);
  if (page.ScaleMode == TdxSpreadSheetTableViewOptionsPrintPageScaleMode::oppsmFitToPage) {
    writer.WriteAttributeInteger(u"fitToHeight", page.FitToHeight);
    writer.WriteAttributeInteger(u"fitToWidth", page.FitToWidth);
  }
  if (page.Scale != 100) writer.WriteAttributeInteger(u"scale", page.Scale);
  // Zero stands for no explicit number. Any other value also needs useFirstPageNumber, without
  // which the format ignores the number.
  if (page.FirstPageNumber != 0) {
    writer.WriteAttributeInteger(u"firstPageNumber", page.FirstPageNumber);
    writer.WriteAttributeBoolean(u"useFirstPageNumber", true);
  }
  if (page.Paper.Assigned) {
    // A predefined paper size takes precedence. Custom dimensions are used only without one, and
    // only if both are positive.
    if (page.Paper.SizeID >= 1) {
      writer.WriteAttributeInteger(u"paperSize", page.Paper.SizeID);
    } else if (page.Paper.CustomWidth > 0 && page.Paper.CustomHeight > 0) {
      // Converts millimetres to inches: a width of 210 gives about 8.27 and is written with the
      // unit suffix "in".
      writer.WriteAttributeString(u"paperWidth", ktv::dxXmlFloatToText(float(page.Paper.CustomWidth / 25.4)) + u"in");
      writer.WriteAttributeString(u"paperHeight", ktv::dxXmlFloatToText(float(page.Paper.CustomHeight / 25.4)) + u"in");
    }
  }
  if (printing.BlackAndWhite) writer.WriteAttributeBoolean(u"blackAndWhite", true);
  if (printing.Draft) writer.WriteAttributeBoolean(u"draft", true);
  if (printing.Copies != 0) writer.WriteAttributeInteger(u"copies", std::min(printing.Copies, 32767));
  if (printing.PageOrder != TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder::opppDefault)
    writer.WriteAttributeString(u"pageOrder", TdxSpreadSheetXLSXHelper::PageOrderNames[int(printing.PageOrder)]);
  if (print.Source.ErrorIndication != TdxSpreadSheetTableViewOptionsPrintSourceErrorIndication::pseiDefault)
    writer.WriteAttributeString(u"errors", TdxSpreadSheetXLSXHelper::ErrorIndicationNames[int(print.Source.ErrorIndication)]);
  using C = TdxSpreadSheetTableViewOptionsPrintSourceCellComments;
  const C comments = print.Source.CellComments;
  writer.WriteAttributeString(u"cellComments", comments == C::psccAsDisplayed ? u"asDisplayed" : comments == C::psccAtEnd ? u"atEnd" : u"none");
  writer.WriteEndElement();
}

void TdxXLSXWriterWorksheetTableViewBuilder::WriteHeaderFooter(TdxXmlWriter& writer) {
  const auto& hf = view_.OptionsPrint.HeaderFooter;
  // One non-empty text, header or footer, is enough to turn on the separate even pages or the
  // separate first page. Both texts of that pair are then passed on, the empty one included.
  const bool oddEven = !hf.EvenPagesHeader.Empty() || !hf.EvenPagesFooter.Empty();
  const bool first = !hf.FirstPageHeader.Empty() || !hf.FirstPageFooter.Empty();
  if (hf.CommonHeader.Empty() && hf.CommonFooter.Empty() && !oddEven && !first) return;
  writer.WriteStartElement(u"headerFooter");
  // Both flags are true by default in the format, so only a false value has to be written.
  if (!hf.AlignWithMargins) writer.WriteAttributeBoolean(u"alignWithMargins", false);
  if (!hf.ScaleWithDoc) writer.WriteAttributeBoolean(u"scaleWithDoc", false);
  if (oddEven) writer.WriteAttributeBoolean(u"differentOddEven", true);
  if (first) writer.WriteAttributeBoolean(u"differentFirst", true);
  auto text = [&](const char16_t* name, const TdxSpreadSheetTableViewOptionsPrintHeaderFooterText& value) {
    TdxSpreadSheetXLSXWriter::WriteTextElement(writer, name, TdxSpreadSheetHeaderFooterHelper::Build(value));
  };
  text(u"oddHeader", hf.CommonHeader);
  text(u"oddFooter", hf.CommonFooter);
  if (oddEven) {
    text(u"evenHeader", hf.EvenPagesHeader);
    text(u"evenFooter", hf.EvenPagesFooter);
  }
  if (first) {
    text(u"firstHeader", hf.FirstPageHeader);
    text(u"firstFooter", hf.FirstPageFooter);
  }
  writer.WriteEndElement();
}

// Serves row and column breaks alike; the element name tells them apart. The list is taken by
// non-const reference and sorted in place, so the view's own break list is in ascending order
// afterwards.
void TdxXLSXWriterWorksheetTableViewBuilder::WritePageBreaks(TdxXmlWriter& writer, std::u16string_view element,
                                                             std::vector<int>& breaks, int max) {
  if (breaks.empty()) return;
  std::sort(breaks.begin(), breaks.end());
  writer.WriteStartElement(element);
  writer.WriteAttributeInteger(u"count", int(breaks.size()));
  writer.WriteAttributeInteger(u"manualBreakCount", int(breaks.size()));
  for (int index : breaks) {
    writer.WriteStartElement(u"brk");
    // The index is written as it is, without the one added for rows and columns elsewhere, because
    // the id of a break is zero-based.
    writer.WriteAttributeInteger(u"id", index);
    writer.WriteAttributeInteger(u"min", 0);
    writer.WriteAttributeInteger(u"max", max);
    writer.WriteAttributeBoolean(u"man", true);
    writer.WriteEndElement();
  }
  writer.WriteEndElement();
}

void TdxXLSXWriterWorksheetTableViewBuilder::WriteConditionalFormatting(TdxXmlWriter& writer) {
  auto& styles = Writer().ConditionalFormattingStyles();
  // The ids must exist before the rules are written and stay in ruleIds_ until WriteExtensionList.
  // The rules here and their extensions at the end of the sheet refer to each other by these ids,
  // so generating them anew there would break the link.
  ruleIds_ = dxXLSXConditionalFormattingExtensionIds(view_, dxXLSXNewGuid);
  dxXLSXWriteConditionalFormatting(writer, view_, [&styles](const TdxCellStyleHandle& style) { return styles.Add(style); }, ruleIds_);
}

// Builds a part that belongs to this sheet and returns its name. The number is the sheet's index
// plus one, so the first sheet gets drawing1.xml. The sheet's rels_ goes along to receive the
// relationship to the new part.
std::u16string TdxXLSXWriterWorksheetTableViewBuilder::WritePart(const char16_t* pattern, const char16_t* relationshipType,
                                                                 const char16_t* contentType, TdxXLSXWriterPartBuilder::Content content) {
  std::u16string part = dxXLSXNumberedName(pattern, view_.Index() + 1);
  Writer().Run(std::make_unique<TdxXLSXWriterPartBuilder>(Writer(), part, &rels_, relationshipType, contentType, std::move(content)));
  return part;
}

// Looks up the id by target, so WritePart must have run for this part before. Targets carry a
// leading slash that the returned part name lacks, which is why it is added here.
void TdxXLSXWriterWorksheetTableViewBuilder::WritePartReference(TdxXmlWriter& writer, std::u16string_view element,
                                                                const std::u16string& part) {
  writer.WriteStartElement(element);
  writer.WriteAttributeString(u"r", u"id", sdxXLSXRelationshipsNamespace, rels_.GetIdByTarget(u"/" + part));
  writer.WriteEndElement();
}

void TdxXLSXWriterWorksheetTableViewBuilder::WriteDrawing(TdxXmlWriter& writer) {
  if (!dxXLSXHasDrawingContainers(view_)) return;
  TdxSpreadSheetXLSXWriter& owner = Writer();
  const TdxSpreadSheetTableView& view = view_;
  const std::u16string part = WritePart(u"xl/drawings/drawing%d.xml", sdxXLSXDrawingRelationship, sdxXLSXDrawingContentType,
                                        [&owner, &view](TdxXmlWriter& w, TdxXLSXRelationships& rels) {
                                          TdxXLSXDrawingRelations relations;
                                          // Images and links of the drawing go into the rels
                                          // passed to this lambda, not into the sheet's rels_,
                                          // because their ids are used inside the drawing's XML.
                                          relations.Image = [&](const TdxSharedImageHandle& image) { return owner.WriteImage(image, rels); };
                                          relations.Hyperlink = [&](const std::u16string& target, bool external) {
                                            return rels.AddNew(target, sdxXLSXHyperlinkRelationship, external ? u"External" : u"");
                                          };
                                          dxXLSXWriteDrawing(w, view, relations);
                                        });
  WritePartReference(writer, u"drawing", part);
}

// The VML part first, then the comments part; the element names the VML part.
void TdxXLSXWriterWorksheetTableViewBuilder::WriteLegacyDrawing(TdxXmlWriter& writer) {
  if (!dxXLSXHasComments(view_)) return;
  TdxSpreadSheetXLSXWriter& owner = Writer();
  const TdxSpreadSheetTableView& view = view_;
  const std::u16string vml = WritePart(u"xl/drawings/vmlDrawing%d.vml", sdxXLSXVMLDrawingRelationship, u"",
                                       [&owner, &view](TdxXmlWriter& w, TdxXLSXRelationships& rels) {
                                         dxXLSXWriteCommentsVML(w, view, [&](const TdxSharedImageHandle& image) {
                                           return owner.WriteImage(image, rels);
                                         });
                                       });
  // The returned name is not needed: no element of the sheet refers to the comments part, which is
  // found by its relationship type in rels_.
  WritePart(u"xl/comments%d.xml", sdxXLSXCommentsRelationship, sdxXLSXCommentsContentType, [&view](TdxXmlWriter& w, TdxXLSXRelationships&) {
    dxXLSXWriteComments(w, view, [](TdxXmlWriter& runWriter, const TdxSpreadSheetFontHandle& font) {
      TdxXLSXWriterStylesBuilder::WriteFont(runWriter, u"rPr", font, u"rFont");
    });
  });
  WritePartReference(writer, u"legacyDrawing", vml);
}

// Runs as the last section because extLst closes the schema's sequence. It uses the ids that
// WriteConditionalFormatting stored and therefore cannot be called before it.
void TdxXLSXWriterWorksheetTableViewBuilder::WriteExtensionList(TdxXmlWriter& writer) {
  dxXLSXWriteConditionalFormattingExtensions(writer, view_, ruleIds_);
}
