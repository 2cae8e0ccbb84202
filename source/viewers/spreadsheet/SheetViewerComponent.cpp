/*
 * Shows a workbook as a grid with one tab per sheet, and gives a ribbon the commands that act on
 * it. A single workbook object stays in place for the viewer's life; loading, clearing, editing
 * and undo replace its content and then rebuild the tabs and hand the active sheet to the grid
 * again. Edits go through one function that stores a clone of the workbook first, and undo and
 * redo swap such clones between two stacks. The ribbon commands must be added before their enabled
 * state can follow the selection and the history. Printing and preview share one routine that cuts
 * the used cells into pages.
 */
#include "viewers/spreadsheet/SheetViewerComponent.h"

#include "components/ribbon/Ribbon.h"
#include "components/spreadsheet/formula/Formula.h"
#include "core/MessageBoxes.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "formats/spreadsheet/text/CSVFormat.h"
#include "platform/system/Dialogs.h"
#include "platform/system/PrintDialog.h"
#include "viewers/spreadsheet/SheetGrid.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace ktv::sheetview {

namespace {

// The length is passed on, so the view need not end in a null character. QString::fromUtf16 copies
// the characters, so the result outlives the view.
QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

// The registry's "Description|*.ext|..." filter in the dialog's form.
QString DialogFilter(const std::u16string& filter) {
  // Descriptions stand at the even places and patterns at the odd ones, and the descriptions alone
  // are kept. "A (*.a)|*.a|B (*.b)|*.b" gives "A (*.a);;B (*.b)", so a description has to carry
  // its pattern in parentheses itself. The i + 1 test drops a last description that has no pattern
  // after it.
  QStringList parts = Q(filter).split('|');
  QStringList entries;
  for (int i = 0; i + 1 < parts.size(); i += 2) entries << parts[i];
  return entries.join(QStringLiteral(";;"));
}

using Kind = TdxBarItemKind;

// The fourth value of a row is the key by which AddCommands finds the item again for its icon, its
// click handler and its enabling rule. Renaming one here means renaming it in kIcons and in
// AddCommands too; where a lookup goes through bind, a mismatch just leaves the button without an
// action.
const TdxRibbonCommandRow kCommandRows[] = {
    {"dxRibbonTabFileSpreadsheet", "Print", Kind::LargeButton, "TabFileSpreadSheet_ButtonPrint", "Print"},
    {"dxRibbonTabFileSpreadsheet", "Print", Kind::LargeButton, "TabFileSpreadSheet_ButtonPrintPreview", "Print preview"},
    {"dxRibbonTabHomeSpreadsheet", "History", Kind::Button, "TabHomeSpreadSheet_Undo", "Undo"},
    {"dxRibbonTabHomeSpreadsheet", "History", Kind::Button, "TabHomeSpreadSheet_Redo", "Redo"},
    {"dxRibbonTabHomeSpreadsheet", "Clipboard", Kind::LargeButton, "TabHomeSpreadSheet_Copy", "Copy"},
    {"dxRibbonTabHomeSpreadsheet", "Clipboard", Kind::Button, "TabHomeSpreadSheet_SelectAll", "Select all"},
    {"dxRibbonTabHomeSpreadsheet", "Editing", Kind::Edit, "TabHomeSpreadSheet_FindText", "Find"},
    {"dxRibbonTabHomeSpreadsheet", "Editing", Kind::Button, "TabHomeSpreadSheet_FindNext", "Find next"},
    {"dxRibbonTabHomeSpreadsheet", "Zoom", Kind::Button, "TabHomeSpreadSheet_ZoomOut", "Zoom out"},
    {"dxRibbonTabHomeSpreadsheet", "Zoom", Kind::Button, "TabHomeSpreadSheet_Zoom100", "100%"},
    {"dxRibbonTabHomeSpreadsheet", "Zoom", Kind::Button, "TabHomeSpreadSheet_ZoomIn", "Zoom in"},
    {"dxRibbonTabInsertSpreadsheet", "Sheets", Kind::LargeButton, "TabInsertSpreadSheet_Sheet", "Sheet"},
    {"dxRibbonTabInsertSpreadsheet", "Links", Kind::Edit, "TabInsertSpreadSheet_LinkAddress", "Address"},
    {"dxRibbonTabInsertSpreadsheet", "Links", Kind::LargeButton, "TabInsertSpreadSheet_Hyperlink", "Link"},
    {"dxRibbonTabPageLayoutSpreadsheet", "Page Setup", Kind::LargeButton, "TabPageLayoutSpreadSheet_Portrait", "Portrait"},
    {"dxRibbonTabPageLayoutSpreadsheet", "Page Setup", Kind::LargeButton, "TabPageLayoutSpreadSheet_Landscape", "Landscape"},
    {"dxRibbonTabFormulasSpreadsheet", "Formula Auditing", Kind::LargeButton, "TabFormulasSpreadSheet_ShowFormulas", "Show formulas"},
    {"dxRibbonTabDataSpreadsheet", "Sort", Kind::LargeButton, "TabDataSpreadSheet_SortAscending", "Sort A to Z"},
    {"dxRibbonTabDataSpreadsheet", "Sort", Kind::LargeButton, "TabDataSpreadSheet_SortDescending", "Sort Z to A"},
    {"dxRibbonTabReviewSpreadsheet", "Comments", Kind::LargeButton, "TabReviewSpreadSheet_PreviousComment", "Previous comment"},
    {"dxRibbonTabReviewSpreadsheet", "Comments", Kind::LargeButton, "TabReviewSpreadSheet_NextComment", "Next comment"},
    {"dxRibbonTabViewSpreadsheet", "Show", Kind::Button, "TabViewSpreadSheet_Gridlines", "Gridlines"},
    {"dxRibbonTabViewSpreadsheet", "Show", Kind::Button, "TabViewSpreadSheet_Headings", "Headings"},
    {"dxRibbonTabViewSpreadsheet", "Zoom", Kind::Button, "TabViewSpreadSheet_ZoomOut", "Zoom out"},
    {"dxRibbonTabViewSpreadsheet", "Zoom", Kind::Button, "TabViewSpreadSheet_Zoom100", "100%"},
    {"dxRibbonTabViewSpreadsheet", "Zoom", Kind::Button, "TabViewSpreadSheet_ZoomIn", "Zoom in"},
};

// Icon-theme names of the commands (freedesktop names).
const std::pair<const char*, const char*> kIcons[] = {
    {"TabFileSpreadSheet_ButtonPrint", "document-print"}, {"TabFileSpreadSheet_ButtonPrintPreview", "document-print-preview"},
    {"TabHomeSpreadSheet_Undo", "edit-undo"}, {"TabHomeSpreadSheet_Redo", "edit-redo"},
    {"TabInsertSpreadSheet_Sheet", "document-new"}, {"TabInsertSpreadSheet_Hyperlink", "insert-link"},
    {"TabDataSpreadSheet_SortAscending", "go-up"}, {"TabDataSpreadSheet_SortDescending", "go-down"},
    {"TabHomeSpreadSheet_Copy", "edit-copy"}, {"TabHomeSpreadSheet_SelectAll", "edit-select-all"},
    {"TabHomeSpreadSheet_FindNext", "edit-find"}, {"TabHomeSpreadSheet_ZoomOut", "zoom-out"},
    {"TabHomeSpreadSheet_Zoom100", "zoom-original"}, {"TabHomeSpreadSheet_ZoomIn", "zoom-in"},
    {"TabPageLayoutSpreadSheet_Portrait", "x-office-document"}, {"TabPageLayoutSpreadSheet_Landscape", "object-rotate-right"},
    {"TabFormulasSpreadSheet_ShowFormulas", "accessories-calculator"},
    {"TabReviewSpreadSheet_PreviousComment", "go-previous"}, {"TabReviewSpreadSheet_NextComment", "go-next"},
    {"TabViewSpreadSheet_Gridlines", "view-grid"}, {"TabViewSpreadSheet_Headings", "format-justify-left"},
    {"TabViewSpreadSheet_ZoomOut", "zoom-out"}, {"TabViewSpreadSheet_Zoom100", "zoom-original"},
    {"TabViewSpreadSheet_ZoomIn", "zoom-in"},
};

// Must stay in ascending order: StepZoom takes the first larger step going up and the last smaller
// one going down. The ends match the range that SheetGrid::SetZoom documents.
constexpr int kZoomSteps[] = {10, 25, 50, 75, 100, 125, 150, 200, 300, 400};

// Sorting order of cell values: numbers, then text (ignoring case), then
// truth values, then errors; blanks last whatever the direction.
int ValueRank(const TdxSpreadSheetValue& v) {
  // The rank settles the order between kinds, and ValueLess compares within one kind. Rank 4 puts
  // blanks last in ascending order alone; the comparison in Sort handles them for the descending
  // one.
  switch (v.kind) {
    case TdxSpreadSheetValue::Kind::Number: return 0;
    case TdxSpreadSheetValue::Kind::String: return 1;
    case TdxSpreadSheetValue::Kind::Boolean: return 2;
    case TdxSpreadSheetValue::Kind::Error: return 3;
    case TdxSpreadSheetValue::Kind::Blank: break;
  }
  return 4;
}

// a before b in ascending order.
bool ValueLess(const TdxSpreadSheetValue& a, const TdxSpreadSheetValue& b) {
  const int ra = ValueRank(a), rb = ValueRank(b);
  // Different kinds are not converted to each other: the number 5 comes before the text "1",
  // because rank 0 is below rank 1.
  if (ra != rb) return ra < rb;
  switch (a.kind) {
    case TdxSpreadSheetValue::Kind::Number: return a.number < b.number;
    // "abc" and "ABC" are equal here, so a stable sort leaves them in the order they had.
    case TdxSpreadSheetValue::Kind::String: return Q(a.text).compare(Q(b.text), Qt::CaseInsensitive) < 0;
    case TdxSpreadSheetValue::Kind::Boolean: return a.boolean < b.boolean;
    // Errors follow the numeric order of their enumeration, so reordering that enumeration changes
    // how they sort.
    case TdxSpreadSheetValue::Kind::Error: return int(a.error) < int(b.error);
    case TdxSpreadSheetValue::Kind::Blank: break;
  }
  // Two blanks are equal. Returning true would break the strict ordering that std::stable_sort
  // requires.
  return false;
}

// The constant and style of one cell put into another (formulas are not moved).
void CopyCellContent(const TdxSpreadSheetCell& from, TdxSpreadSheetCell& to) {
  // The setter is chosen by the cell's data type and not by the value's kind, because dates,
  // currency, integers and floats are all read back as numbers and would otherwise lose their type
  // on the way.
  const TdxSpreadSheetValue value = from.AsValue();
  switch (from.DataType()) {
    case TdxSpreadSheetCellDataType::cdtBoolean: to.SetAsBoolean(value.boolean); break;
    case TdxSpreadSheetCellDataType::cdtError: to.SetAsError(value.error); break;
    // The currency setter takes a whole number of ten-thousandths: 12.5 becomes 125000. Rounding,
    // rather than cutting off, absorbs the small binary error of the product.
    case TdxSpreadSheetCellDataType::cdtCurrency: to.SetAsCurrency(std::llround(from.Number() * 10000.0)); break;
    case TdxSpreadSheetCellDataType::cdtDateTime: to.SetAsDateTime(from.Number()); break;
    case TdxSpreadSheetCellDataType::cdtInteger: to.SetAsInteger(std::llround(from.Number())); break;
    // The shared string itself is passed on instead of being added again, which suits two cells of
    // the same workbook, as in Sort.
    case TdxSpreadSheetCellDataType::cdtString: to.SetAsSharedString(from.SharedString()); break;
    case TdxSpreadSheetCellDataType::cdtFloat: to.SetAsFloat(from.Number()); break;
    case TdxSpreadSheetCellDataType::cdtBlank:
    // A formula leaves the target cleared. Sort does not get here with one, since CanSort refuses
    // a range that holds formulas.
    case TdxSpreadSheetCellDataType::cdtFormula: to.Clear(); break;
  }
  // Set for blank cells as well, so the formatting of an empty cell moves along with its row.
  to.SetStyle(from.Style());
}

// The viewer widget. A tab's index equals its sheet's index, hidden sheets included, and the code
// relies on that in both directions. The grid points into book_, so whatever replaces the sheets
// must call ShowWorkbook before the grid is used again.
class ViewerXLSGridDX : public QWidget, public ktv::viewers::SpreadsheetViewer {
 public:
  explicit ViewerXLSGridDX(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ViewerXLSGridDX"));
    RegisterSpreadSheetFormats();
    // Returning false means no password was given; a cancelled dialog and an empty answer count
    // the same.
    book_.OnGetPassword = [](std::u16string& password) {
      const std::optional<QString> answer = ktv::platform::CurrentDialogs().AskPassword(
          nullptr, QStringLiteral("Password"), QStringLiteral("The workbook is protected by a password. Password:"));
      if (!answer || answer->isEmpty()) return false;
      password = answer->toStdU16String();
      return true;
    };
    // The grid and the tab bar are child widgets, which the QWidget base deletes after the members
    // of this class, book_ among them, are gone. Their destructors therefore must not use the
    // workbook.
    grid_ = new SheetGrid(this);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("SheetTabs"));
    tabs_->setShape(QTabBar::RoundedSouth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(grid_, 1);
    layout->addWidget(tabs_);
    // Adding and removing tabs also emits currentChanged. The updating_ flag keeps ShowWorkbook's
    // rebuilding from switching the active sheet, and the range test covers the -1 that Qt sends
    // when no tab is left.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
      if (updating_ || index < 0 || index >= book_.SheetCount()) return;
      book_.SetActiveSheetIndex(index);
      grid_->SetSheet(&book_, book_.ActiveSheet());
      UpdateCommands();
    });
    // Runs last because it uses the grid and the tabs; it also gives the new, empty workbook its
    // first sheet.
    ShowWorkbook();
  }

  QWidget* Widget() override { return this; }
  bool Modified() const override { return book_.Modified; }

  void LoadFromFile(const QString& file) override {
    // The history belongs to the workbook being replaced. It is dropped before the reading starts,
    // so it is gone after a failed load too.
    undo_.clear();
    redo_.clear();
    try {
      TdxSpreadSheetFiler::LoadFromFile(book_, file.toStdString());
    } catch (...) {
      // A failed load gives the previous workbook back in new sheets: the grid shows those.
      ShowWorkbook();
      throw;
    }
    // Formulas are calculated before the grid gets the sheet, so that its first painting already
    // has their results.
    TdxSpreadSheetCalculator(book_).Calculate();
    ShowWorkbook();
    // What the reader skipped is told once, when the workbook shows.
    ShowWarnings();
  }

  // The warnings of the last load or save, once.
  void ShowWarnings() {
    // The texts are taken out and the list is emptied before the box opens, so a later call does
    // not show them again.
    QStringList warnings;
    for (const TdxSpreadSheetMessage& warning : book_.Warnings) warnings << Q(warning.Text);
    book_.Warnings.clear();
    // The text is passed as an argument to "%s", so a percent sign in a warning is not read as a
    // format.
    if (!warnings.isEmpty()) WarningBox("%s", warnings.join('\n').toUtf8().constData());
  }

  void AddCommands(TdxRibbon& ribbon) override {
    // The handlers and rules are tied to the items of the first ribbon given; later calls do
    // nothing, even with another ribbon.
    if (commandsAdded_) return;
    commandsAdded_ = true;
    ribbon.BeginUpdate();
    for (const TdxRibbonCommandRow& row : kCommandRows) AddRibbonCommand(ribbon, row);
    // Gives null for a name the ribbon does not hold, as the checks in the icon loop and in bind
    // expect.
    auto item = [&ribbon](const char* name) { return ribbon.FindItem(QLatin1String(name)); };
    for (const auto& [name, icon] : kIcons)
      if (TdxBarItem* found = item(name)) found->SetIconName(QLatin1String(icon));
    // Items of tabs the ribbon has (a ribbon may hold only some of them).
    auto bind = [&item](const char* name, std::function<void()> handler) {
      if (TdxBarItem* found = item(name)) found->SetOnClick(std::move(handler));
    };
    // From here to the zoom buttons of the Home tab the items are used without a null check, so
    // the ribbon must hold the File and Home items named here.
    item("TabFileSpreadSheet_ButtonPrint")->SetOnClick([this] { Print(window()); });
    item("TabFileSpreadSheet_ButtonPrintPreview")->SetOnClick([this] { PrintPreview(window()); });
    item("TabHomeSpreadSheet_Copy")->SetOnClick([this] { Copy(); });
    item("TabHomeSpreadSheet_SelectAll")->SetOnClick([this] { SelectAll(); });
    TdxBarItem* find = item("TabHomeSpreadSheet_FindText");
    // Return and the keypad's Enter search from the top of the sheet, while Find next goes on from
    // the focused cell. The key comes by reference and is set to 0, so the caller finds no key
    // left to handle.
    find->SetOnKeyDown([this, find](int& key) {
      if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
      key = 0;
      Find(find->Text(), true);
    });
    item("TabHomeSpreadSheet_FindNext")->SetOnClick([this, find] { Find(find->Text(), false); });
    item("TabHomeSpreadSheet_ZoomOut")->SetOnClick([this] { StepZoom(-1); });
    item("TabHomeSpreadSheet_Zoom100")->SetOnClick([this] { grid_->SetZoom(100); });
    item("TabHomeSpreadSheet_ZoomIn")->SetOnClick([this] { StepZoom(1); });
    bind("TabViewSpreadSheet_ZoomOut", [this] { StepZoom(-1); });
    bind("TabViewSpreadSheet_Zoom100", [this] { grid_->SetZoom(100); });
    bind("TabViewSpreadSheet_ZoomIn", [this] { StepZoom(1); });
    bind("TabViewSpreadSheet_Gridlines", [this] { grid_->SetShowGridLines(!grid_->ShowGridLines()); });
    bind("TabViewSpreadSheet_Headings", [this] { grid_->SetShowHeadings(!grid_->ShowHeadings()); });
    // The choice is just stored: LetterPage reads it when the next print or preview starts, and
    // the grid does not change.
    bind("TabPageLayoutSpreadSheet_Portrait", [this] { orientation_ = QPageLayout::Portrait; });
    bind("TabPageLayoutSpreadSheet_Landscape", [this] { orientation_ = QPageLayout::Landscape; });
    bind("TabFormulasSpreadSheet_ShowFormulas", [this] { grid_->SetShowFormulas(!grid_->ShowFormulas()); });
    bind("TabReviewSpreadSheet_PreviousComment", [this] { GoToComment(false); });
    bind("TabReviewSpreadSheet_NextComment", [this] { GoToComment(true); });
    // Undo and redo are the same step with the two stacks exchanged.
    bind("TabHomeSpreadSheet_Undo", [this] { StepHistory(undo_, redo_); });
    bind("TabHomeSpreadSheet_Redo", [this] { StepHistory(redo_, undo_); });
    bind("TabInsertSpreadSheet_Sheet", [this] {
      Change([this] {
        book_.AddSheet();
        // The new sheet is taken to be the last one and is made active inside the change, so that
        // ShowWorkbook selects its tab.
        book_.SetActiveSheetIndex(book_.SheetCount() - 1);
      });
    });
    TdxBarItem* address = item("TabInsertSpreadSheet_LinkAddress");
    // The link command needs both the button and the address field, and is left without a handler
    // when one of them is missing.
    if (TdxBarItem* link = item("TabInsertSpreadSheet_Hyperlink"); link && address) {
      address->SetOnKeyDown([link](int& key) {
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
        key = 0;
        link->Click();
      });
      // Trimming turns an address of spaces into an empty one, which InsertHyperlink refuses
      // without adding an undo step.
      link->SetOnClick([this, address] { InsertHyperlink(address->Text().trimmed()); });
    }
    bind("TabDataSpreadSheet_SortAscending", [this] { Sort(true); });
    bind("TabDataSpreadSheet_SortDescending", [this] { Sort(false); });
    // Pairs an item with the condition under which it is enabled; UpdateCommands evaluates them
    // again after changes of the selection or the workbook.
    rules_ = {{item("TabHomeSpreadSheet_Undo"), [this] { return !undo_.empty(); }},
              {item("TabHomeSpreadSheet_Redo"), [this] { return !redo_.empty(); }},
              {item("TabInsertSpreadSheet_Sheet"), [] { return true; }},
              {item("TabInsertSpreadSheet_LinkAddress"), [] { return true; }},
              {item("TabInsertSpreadSheet_Hyperlink"), [this] { return book_.ActiveSheet() != nullptr; }},
              {item("TabDataSpreadSheet_SortAscending"), [this] { return CanSort(); }},
              {item("TabDataSpreadSheet_SortDescending"), [this] { return CanSort(); }}};
    // UpdateCommands uses the items of the rules without a null check, so those this ribbon lacks
    // are taken out first.
    std::erase_if(rules_, [](const auto& rule) { return rule.first == nullptr; });
    // Whether sorting is possible depends on the selected area, so a new selection has to refresh
    // the buttons.
    grid_->OnSelectionChanged = [this] { UpdateCommands(); };
    previousComment_ = item("TabReviewSpreadSheet_PreviousComment");
    nextComment_ = item("TabReviewSpreadSheet_NextComment");
    UpdateCommands();
    ribbon.EndUpdate();
  }

  // The comment after (or before) the focused cell in reading order, round
  // the sheet; false without comments.
  bool GoToComment(bool forward) {
    const TdxSpreadSheetTableView* sheet = book_.ActiveSheet();
    if (!sheet) return false;
    // Pairs of row and column compare by row first, which makes the sorted list the reading order.
    std::vector<std::pair<int, int>> cells;
    for (const TdxSpreadSheetContainer& c : sheet->Containers())
      if (c.Kind == TdxSpreadSheetContainerKind::Comment) cells.emplace_back(c.CommentCell.Row, c.CommentCell.Column);
    if (cells.empty()) return false;
    std::sort(cells.begin(), cells.end());
    const std::pair<int, int> focus{grid_->FocusedRow(), grid_->FocusedColumn()};
    // The start value is the wrapped one, used when no comment lies beyond the focus. With
    // comments at (1,2) and (4,0), going forward from (1,2) finds (4,0), and from (4,0) it returns
    // to (1,2).
    std::pair<int, int> target = forward ? cells.front() : cells.back();
    if (forward) {
      // upper_bound skips a comment on the focused cell itself; lower_bound with one step back
      // does the same in the other direction. Exchanging them would leave the focus where it is.
      auto next = std::upper_bound(cells.begin(), cells.end(), focus);
      if (next != cells.end()) target = *next;
    } else {
      auto before = std::lower_bound(cells.begin(), cells.end(), focus);
      if (before != cells.begin()) target = *std::prev(before);
    }
    // An area lists left, top, right, bottom, so the column comes first there, while the focus
    // arguments take the row first.
    grid_->Select({target.second, target.first, target.second, target.first}, target.first, target.second);
    return true;
  }

  // Commands that need something to act on are enabled while it is there.
  void UpdateCommands() {
    // Runs on each selection change reported by the grid, so the rules called here, which include
    // the cell scan in CanSort, should stay cheap.
    bool comments = false;
    if (const TdxSpreadSheetTableView* sheet = book_.ActiveSheet())
      for (const TdxSpreadSheetContainer& c : sheet->Containers()) comments = comments || c.Kind == TdxSpreadSheetContainerKind::Comment;
    if (previousComment_) previousComment_->SetEnabled(comments);
    if (nextComment_) nextComment_->SetEnabled(comments);
    for (const auto& [target, enabled] : rules_) target->SetEnabled(enabled());
  }

  // A change of the workbook that Undo takes back: the workbook as it was
  // is kept whole.
  void Change(const std::function<void()>& change) {
    // The clone must be taken before the change runs. The redo states are dropped because they
    // continue from a workbook that the new change leaves behind. ShowWorkbook then hands the
    // sheet to the grid anew, which is why callers that need the selection read it first and set
    // it again afterwards.
    undo_.push_back(book_.Clone());
    redo_.clear();
    change();
    book_.Modified = true;
    ShowWorkbook();
  }

  void StepHistory(std::vector<std::unique_ptr<TdxSpreadSheet>>& from, std::vector<std::unique_ptr<TdxSpreadSheet>>& to) {
    if (from.empty()) return;
    // The current state goes to the other stack before Assign overwrites it, and the old one is
    // popped after Assign has read it. With undo_ holding S0 and S1 and the workbook at S2, one
    // undo leaves S0 in undo_, S1 in the workbook and S2 in redo_.
    to.push_back(book_.Clone());
    book_.Assign(*from.back());
    from.pop_back();
    ShowWorkbook();
  }

  // The selected cells link to the address; an empty focused cell shows it.
  bool InsertHyperlink(const QString& address) {
    if (address.isEmpty() || !book_.ActiveSheet()) return false;
    // Copied by value, since Selection returns a reference into the grid and Change passes the
    // sheet to the grid again before the area is needed for reselecting.
    const TdxSpreadSheetArea area = grid_->Selection();
    const int row = grid_->FocusedRow(), column = grid_->FocusedColumn();
    Change([&] {
      TdxSpreadSheetTableView& sheet = *book_.ActiveSheet();
      // Replaces a link on exactly the same area. Links that merely overlap it stay in the list.
      std::erase_if(sheet.Hyperlinks(), [&](const TdxSpreadSheetHyperlink& h) {
        return h.Top == area.Top && h.Left == area.Left && h.Bottom == area.Bottom && h.Right == area.Right;
      });
      TdxSpreadSheetHyperlink link;
      link.Top = area.Top, link.Left = area.Left, link.Bottom = area.Bottom, link.Right = area.Right;
      link.Value = address.toStdU16String();
      sheet.Hyperlinks().push_back(link);
      const TdxSpreadSheetCell* focused = sheet.FindCell(row, column);
      // A cell with content keeps it; the address is written as text just where the cell is
      // missing or empty.
      if (!focused || focused->IsEmpty()) sheet.CreateCell(row, column).SetAsSharedString(book_.AddSharedString(link.Value));
    });
    grid_->Select(area, row, column);
    return true;
  }

  // Rows of two or more selected within the used area, of constants only
  // (moving a formula would change what it refers to) and without merged cells.
  bool CanSort() const {
    const TdxSpreadSheetTableView* sheet = book_.ActiveSheet();
    if (!sheet) return false;
    const TdxSpreadSheetArea area = SortArea();
    // One row alone has nothing to be ordered against, so it is refused along with an invalid
    // area.
    if (!area.IsValid() || area.Bottom <= area.Top) return false;
    // Both areas include their edges, so sharing one column is enough: with columns 1 to 3
    // selected, a merge over columns 3 to 4 counts as overlapping.
    for (const TdxSpreadSheetArea& merged : sheet->MergedCells())
      if (merged.Left <= area.Right && merged.Right >= area.Left && merged.Top <= area.Bottom && merged.Bottom >= area.Top)
        return false;
    for (const auto& [row, items] : sheet->Rows()) {
      if (row < area.Top || row > area.Bottom) continue;
      for (const TdxSpreadSheetCell& cell : items.Cells)
        if (cell.ColumnIndex() >= area.Left && cell.ColumnIndex() <= area.Right &&
            cell.DataType() == TdxSpreadSheetCellDataType::cdtFormula)
          return false;
    }
    return true;
  }

  // The selection cut to the used area.
  TdxSpreadSheetArea SortArea() const {
    // With the whole sheet selected and cells used in rows 2 to 9 and columns 1 to 4, the result
    // is just those rows and columns. A selection beside the used area comes out with crossed
    // edges, so the result must be checked before use, as CanSort does.
    const TdxSpreadSheetTableView* sheet = book_.ActiveSheet();
    const TdxSpreadSheetArea used = sheet ? sheet->Dimensions() : TdxSpreadSheetArea{};
    if (!used.IsValid()) return {};
    const TdxSpreadSheetArea& s = grid_->Selection();
    return {std::max(s.Left, used.Left), std::max(s.Top, used.Top), std::min(s.Right, used.Right),
            std::min(s.Bottom, used.Bottom)};
  }

  // The selected rows in the order of the focused column's values; the
  // order of equal values stays.
  bool Sort(bool ascending) {
    if (!CanSort()) return false;
    const TdxSpreadSheetArea area = SortArea();
    const TdxSpreadSheetArea selection = grid_->Selection();
    const int focusRow = grid_->FocusedRow(), focusColumn = grid_->FocusedColumn();
    // A focus outside the used columns falls back to the nearest one: with columns 1 to 4 and the
    // focus in 7, column 4 is the key.
    const int key = std::clamp(focusColumn, area.Left, area.Right);
    Change([&] {
      TdxSpreadSheetTableView& sheet = *book_.ActiveSheet();
      // The cells are copied out before anything is written, because a row written early may be
      // the source of one written later. A missing cell is kept as nullopt, distinct from an
      // existing blank one.
      std::vector<std::vector<std::optional<TdxSpreadSheetCell>>> rows;
      std::vector<TdxSpreadSheetValue> keys;
      for (int r = area.Top; r <= area.Bottom; ++r) {
        auto& cells = rows.emplace_back();
        for (int c = area.Left; c <= area.Right; ++c) {
          const TdxSpreadSheetCell* cell = sheet.FindCell(r, c);
          cells.push_back(cell ? std::optional<TdxSpreadSheetCell>(*cell) : std::nullopt);
        }
        const TdxSpreadSheetCell* keyCell = sheet.FindCell(r, key);
        keys.push_back(keyCell ? keyCell->AsValue() : TdxSpreadSheetValue::Blank());
      }
      // order[i] is the old row, counted from area.Top, that ends up in place i. Sorting these
      // numbers avoids moving the cells while comparing.
      std::vector<size_t> order(rows.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        // Blanks are decided before the direction comes in, so they end up last both ways. The
        // keys 3, blank, 1 give the order 2, 0, 1 ascending and 0, 2, 1 descending.
        if (keys[a].IsBlank() || keys[b].IsBlank()) return !keys[a].IsBlank() && keys[b].IsBlank();
        // Descending swaps the arguments instead of negating the result; a negation would call
        // equal keys less than each other and break the strict ordering.
        return ascending ? ValueLess(keys[a], keys[b]) : ValueLess(keys[b], keys[a]);
      });
      for (size_t i = 0; i < order.size(); ++i)
        for (int c = area.Left; c <= area.Right; ++c) {
          // Just the columns of the area are rewritten, so cells of the same rows outside it stay
          // where they are.
          const std::optional<TdxSpreadSheetCell>& from = rows[order[i]][size_t(c - area.Left)];
          const int row = area.Top + int(i);
          if (from) CopyCellContent(*from, sheet.CreateCell(row, c));
          else sheet.DeleteCell(row, c);
        }
    });
    grid_->Select(selection, focusRow, focusColumn);
    return true;
  }

  // The selected cells as tab-separated text, as the CSV writer gives them.
  void Copy() {
    TdxSpreadSheetTableView* sheet = book_.ActiveSheet();
    if (!sheet) return;
    // A local copy of the settings, so the tab separator and the quoting chosen here do not affect
    // saving as CSV.
    TdxSpreadSheetCSVFormatSettings settings = CSVFormatSettings();
    settings.ValueSeparator = u'\t';
    settings.Export.QuoteStringValues = false;
    QApplication::clipboard()->setText(Q(dxWriteSheetAsCSVText(*sheet, grid_->Selection(), settings)));
  }

  void SelectAll() { grid_->Select({0, 0, kMaxSheetColumn, kMaxSheetRow}, grid_->FocusedRow(), grid_->FocusedColumn()); }

  // The next cell after the focused one (row by row, round to the start)
  // whose display text holds the text, ignoring case; fromStart searches
  // from A1.  False when no cell holds it.
  bool Find(const QString& text, bool fromStart) {
    const TdxSpreadSheetTableView* sheet = book_.ActiveSheet();
    if (!sheet || text.isEmpty()) return false;
    // Column -1 lies before the first one, so a search from the start can match A1 itself.
    const int startRow = fromStart ? 0 : grid_->FocusedRow(), startColumn = fromStart ? -1 : grid_->FocusedColumn();
    const TdxSpreadSheetCell* first = nullptr;  // the first match of the sheet, for the round
    const TdxSpreadSheetCell* found = nullptr;
    for (const auto& [row, items] : sheet->Rows()) {
      for (const TdxSpreadSheetCell& cell : items.Cells) {
        // Compares the text as displayed, so a number is found by its formatted form.
        if (cell.IsEmpty() || !Q(CellDisplayText(book_, cell)).contains(text, Qt::CaseInsensitive)) continue;
        if (!first) first = &cell;
        // The first match past the start is taken, which relies on the sheet giving its rows and
        // cells in ascending order.
        if (row > startRow || (row == startRow && cell.ColumnIndex() > startColumn)) {
          found = &cell;
          break;
        }
      }
      if (found) break;
    }
    // With matches in B2 and D5 and the focus on D5, nothing follows and the search returns to B2.
    // A single match that already has the focus is selected again.
    if (!found) found = first;
    if (!found) return false;
    grid_->Select({found->ColumnIndex(), found->RowIndex(), found->ColumnIndex(), found->RowIndex()}, found->RowIndex(),
                  found->ColumnIndex());
    return true;
  }

  void PrintPreview(QWidget* owner) {
    ktv::platform::ScriptablePrintPreviewDialog dialog(owner ? owner : this);
    // Set before the dialog runs, so the preview starts with this page. PrintTo reads the layout
    // back from the printer and thus follows a change made in the dialog.
    dialog.printer()->setPageLayout(LetterPage());
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* printer) { PrintTo(*printer); });
    ktv::platform::CurrentDialogs().RunModal(dialog);
  }

  void ClearAll() override {
    // Clearing cannot be undone: the history goes with the content.
    undo_.clear();
    redo_.clear();
    book_.ClearAll();
    book_.AddSheet();
    // Reset after the sheet is added, so that a fresh workbook counts as unmodified.
    book_.Modified = false;
    ShowWorkbook();
  }

  bool Save(QWidget* owner) override {
    auto target = ktv::platform::CurrentDialogs().AskSaveFile(
        owner ? owner : this, QStringLiteral("Save As"), QString(),
        DialogFilter(TdxSpreadSheetFormatsRepository::GetSaveDialogFilter()));
    if (!target || target->isEmpty()) return false;
    QString file = *target;
    // "report" becomes "report.xls", while "report.v2" already has a suffix and stays as it is.
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".xls");
    // Leaves just the warnings of this save for ShowWarnings to tell.
    book_.Warnings.clear();
    try {
      TdxSpreadSheetFiler::SaveToFile(book_, file.toStdString());
    } catch (const std::exception& e) {
      ktv::platform::CurrentDialogs().MessageBox(owner ? owner : this, QStringLiteral("Error"), QString::fromUtf8(e.what()),
                                                 ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
      // On failure Modified and the history are left as they were, so the changes still count as
      // unsaved.
      return false;
    }
    book_.Modified = false;
    // Every other state of the history now differs from the file.
    for (auto* history : {&undo_, &redo_})
      for (auto& state : *history) state->Modified = true;
    // What the format could not hold is told once the file is saved.
    ShowWarnings();
    return true;
  }

  bool Print(QWidget* owner) override {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(LetterPage());
    ktv::platform::ScriptablePrintDialog dialog(&printer, owner ? owner : this);
    // Cancelling the dialog returns false and prints nothing.
    if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return false;
    PrintTo(printer);
    return true;
  }

  // The sheet, the focused cell and the zoom.
  QString StatusText() const override {
    const TdxSpreadSheetTableView* sheet = book_.ActiveSheet();
    if (!sheet) return QString();
    return QStringLiteral("%1  %2  %3%").arg(Q(sheet->Caption()), Q(CellName(grid_->FocusedRow(), grid_->FocusedColumn())))
        .arg(grid_->Zoom());
  }

  void AddState(QJsonObject& state) const override {
    QJsonArray sheets;
    // Hidden sheets are listed too, so that activeSheet is a valid index into this list.
    for (int i = 0; i < book_.SheetCount(); ++i) sheets.append(Q(book_.Sheet(i).Caption()));
    state.insert(QStringLiteral("sheets"), sheets);
    state.insert(QStringLiteral("activeSheet"), book_.ActiveSheetIndex());
    QJsonObject cells;
    // Covers the ten first rows and columns of the active sheet, by displayed text; missing cells
    // and empty texts are left out.
    if (const TdxSpreadSheetTableView* sheet = book_.ActiveSheet())
      for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
          if (const TdxSpreadSheetCell* cell = sheet->FindCell(r, c)) {
            std::u16string text = CellDisplayText(book_, *cell);
            if (!text.empty()) cells.insert(Q(CellName(r, c)), Q(text));
          }
    state.insert(QStringLiteral("cells"), cells);
  }

 private:
  // Letter paper, all margins 12.7 mm (36 points).
  QPageLayout LetterPage() const {
    return QPageLayout(QPageSize(QPageSize::Letter), orientation_, QMarginsF(36, 36, 36, 36), QPageLayout::Point);
  }

  void StepZoom(int direction) {
    const int zoom = grid_->Zoom();
    // Stays at the current zoom when no step lies beyond it. From 110 percent, up gives 125 and
    // down gives 100; at 400, up changes nothing.
    int next = zoom;
    if (direction > 0) {
      for (int step : kZoomSteps)
        if (step > zoom) { next = step; break; }
    } else {
      // No break here: the loop runs on so that the largest of the smaller steps is the one that
      // remains.
      for (int step : kZoomSteps)
        if (step < zoom) next = step;
    }
    grid_->SetZoom(next);
  }

  void ShowWorkbook() {
    if (book_.SheetCount() == 0) book_.AddSheet();
    // Held while the tabs are rebuilt, so their signals do not reach the workbook. The tab handler
    // is therefore skipped, and the grid must be given its sheet explicitly below.
    updating_ = true;
    while (tabs_->count() > 0) tabs_->removeTab(0);
    // A hidden sheet still gets a tab, which is hidden as well; leaving it out would shift the
    // indices of the tabs after it.
    for (int i = 0; i < book_.SheetCount(); ++i)
      if (book_.Sheet(i).Visible()) tabs_->addTab(Q(book_.Sheet(i).Caption()));
      else tabs_->addTab(QString()), tabs_->setTabVisible(i, false);
    tabs_->setCurrentIndex(book_.ActiveSheetIndex());
    updating_ = false;
    grid_->SetSheet(&book_, book_.ActiveSheet());
    UpdateCommands();
  }

  // The active sheet's used area, row bands over Letter pages.
  void PrintTo(QPrinter& printer) {
    const TdxSpreadSheetTableView* sheet = book_.ActiveSheet();
    QPainter painter;
    if (!sheet || !painter.begin(&printer)) return;
    TdxSpreadSheetArea used = sheet->Dimensions();
    // An empty sheet is printed as its first cell, which gives one page.
    if (!used.IsValid()) used = {0, 0, 0, 0};
    // Cells are measured in units of 96 per inch. At 1200 dots per inch the scale is 12.5, and
    // portrait Letter with 36 point margins leaves about 720 by 960 units.
    const double scale = printer.resolution() / 96.0;
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const int pageWidth = int(page.width() / scale), pageHeight = int(page.height() / scale);
    auto rowHeight = [sheet](int r) { return sheet->RowHeight(r); };
    // The same widening as the grid uses, so that page breaks are computed from the widths the
    // columns are drawn with.
    const double columnScale = SheetGrid::ColumnScale(book_);
    auto columnWidth = [sheet, columnScale](int c) { return SheetGrid::ScaledColumnWidth(*sheet, c, columnScale); };
    bool first = true;
    for (int top = used.Top; top <= used.Bottom;) {
      // A band starts with one row before the height is tested, so a row taller than the page
      // still gets its own band and the loop moves on. At a height of 960, rows of 20 fill a page
      // with 48.
      int bottom = top, height = rowHeight(top);
      while (bottom < used.Bottom && height + rowHeight(bottom + 1) <= pageHeight)
        height += rowHeight(++bottom);
      // The column bands run inside the row band: pages go from left to right, then down.
      for (int left = used.Left; left <= used.Right;) {
        int right = left, width = columnWidth(left);
        while (right < used.Right && width + columnWidth(right + 1) <= pageWidth)
          width += columnWidth(++right);
        // A page is begun before drawing, except for the first, which the printer already has
        // open. This leaves no empty page at the end.
        if (!first) printer.newPage();
        first = false;
        // Without the reset, the scale would multiply with that of the page before.
        painter.resetTransform();
        painter.scale(scale, scale);
        // Grid lines are off and the formulas argument keeps its default, so the print shows
        // results whatever the grid is set to show.
        SheetGrid::PaintCells(painter, book_, *sheet, top, bottom, left, right, false);
        left = right + 1;
      }
      top = bottom + 1;
    }
    painter.end();
  }

  // Keeps its address through loads and undo steps, which is what allows the grid to hold a
  // pointer to it.
  TdxSpreadSheet book_;
  SheetGrid* grid_;
  QTabBar* tabs_;
  bool updating_ = false;
  bool commandsAdded_ = false;
  QPageLayout::Orientation orientation_ = QPageLayout::Portrait;
  // The two comment buttons, or null where the ribbon lacks them.
  TdxBarItem* previousComment_ = nullptr;
  TdxBarItem* nextComment_ = nullptr;
  std::vector<std::pair<TdxBarItem*, std::function<bool()>>> rules_;
  // The workbook before each change (oldest first), and after each undone one.
  std::vector<std::unique_ptr<TdxSpreadSheet>> undo_, redo_;
};

}  // namespace

// The viewer belongs to the returned pointer and is also a child of the parent widget. The holder
// must release the pointer or delete the viewer before the parent is destroyed, or both would
// delete it.
ktv::viewers::ViewerMaker<ktv::viewers::SpreadsheetViewer> StandardSpreadsheetViewerMaker() {
  return [](QWidget* parent) -> std::unique_ptr<ktv::viewers::SpreadsheetViewer> {
    return std::make_unique<ViewerXLSGridDX>(parent);
  };
}

}  // namespace ktv::sheetview
