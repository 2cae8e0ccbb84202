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

namespace ktv::sheetview {

namespace {

QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

// The registry's "Description|*.ext|..." filter in the dialog's form.
QString DialogFilter(const std::u16string& filter) {
  QStringList parts = Q(filter).split('|');
  QStringList entries;
  for (int i = 0; i + 1 < parts.size(); i += 2) entries << parts[i];
  return entries.join(QStringLiteral(";;"));
}

using Kind = TdxBarItemKind;

const TdxRibbonCommandRow kCommandRows[] = {
    {"dxRibbonTabFileSpreadsheet", "Print", Kind::LargeButton, "TabFileSpreadSheet_ButtonPrint", "Print"},
    {"dxRibbonTabFileSpreadsheet", "Print", Kind::LargeButton, "TabFileSpreadSheet_ButtonPrintPreview", "Print preview"},
    {"dxRibbonTabHomeSpreadsheet", "Clipboard", Kind::LargeButton, "TabHomeSpreadSheet_Copy", "Copy"},
    {"dxRibbonTabHomeSpreadsheet", "Clipboard", Kind::Button, "TabHomeSpreadSheet_SelectAll", "Select all"},
    {"dxRibbonTabHomeSpreadsheet", "Editing", Kind::Edit, "TabHomeSpreadSheet_FindText", "Find"},
    {"dxRibbonTabHomeSpreadsheet", "Editing", Kind::Button, "TabHomeSpreadSheet_FindNext", "Find next"},
    {"dxRibbonTabHomeSpreadsheet", "Zoom", Kind::Button, "TabHomeSpreadSheet_ZoomOut", "Zoom out"},
    {"dxRibbonTabHomeSpreadsheet", "Zoom", Kind::Button, "TabHomeSpreadSheet_Zoom100", "100%"},
    {"dxRibbonTabHomeSpreadsheet", "Zoom", Kind::Button, "TabHomeSpreadSheet_ZoomIn", "Zoom in"},
    {"dxRibbonTabPageLayoutSpreadsheet", "Page Setup", Kind::LargeButton, "TabPageLayoutSpreadSheet_Portrait", "Portrait"},
    {"dxRibbonTabPageLayoutSpreadsheet", "Page Setup", Kind::LargeButton, "TabPageLayoutSpreadSheet_Landscape", "Landscape"},
    {"dxRibbonTabFormulasSpreadsheet", "Formula Auditing", Kind::LargeButton, "TabFormulasSpreadSheet_ShowFormulas", "Show formulas"},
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

constexpr int kZoomSteps[] = {10, 25, 50, 75, 100, 125, 150, 200, 300, 400};

class ViewerXLSGridDX : public QWidget, public ktv::viewers::SpreadsheetViewer {
 public:
  explicit ViewerXLSGridDX(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ViewerXLSGridDX"));
    RegisterSpreadSheetFormats();
    book_.OnGetPassword = [](std::u16string& password) {
      const std::optional<QString> answer = ktv::platform::CurrentDialogs().AskPassword(
          nullptr, QStringLiteral("Password"), QStringLiteral("The workbook is protected by a password. Password:"));
      if (!answer || answer->isEmpty()) return false;
      password = answer->toStdU16String();
      return true;
    };
    grid_ = new SheetGrid(this);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("SheetTabs"));
    tabs_->setShape(QTabBar::RoundedSouth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(grid_, 1);
    layout->addWidget(tabs_);
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
      if (updating_ || index < 0 || index >= book_.SheetCount()) return;
      book_.SetActiveSheetIndex(index);
      grid_->SetSheet(&book_, book_.ActiveSheet());
      UpdateCommands();
    });
    ShowWorkbook();
  }

  QWidget* Widget() override { return this; }
  bool Modified() const override { return book_.Modified; }

  void LoadFromFile(const QString& file) override {
    try {
      TdxSpreadSheetFiler::LoadFromFile(book_, file.toStdString());
    } catch (...) {
      // A failed load gives the previous workbook back in new sheets: the grid shows those.
      ShowWorkbook();
      throw;
    }
    TdxSpreadSheetCalculator(book_).Calculate();
    ShowWorkbook();
    // What the reader skipped is told once, when the workbook shows.
    ShowWarnings();
  }

  // The warnings of the last load or save, once.
  void ShowWarnings() {
    QStringList warnings;
    for (const TdxSpreadSheetMessage& warning : book_.Warnings) warnings << Q(warning.Text);
    book_.Warnings.clear();
    if (!warnings.isEmpty()) WarningBox("%s", warnings.join('\n').toUtf8().constData());
  }

  void AddCommands(TdxRibbon& ribbon) override {
    if (commandsAdded_) return;
    commandsAdded_ = true;
    ribbon.BeginUpdate();
    for (const TdxRibbonCommandRow& row : kCommandRows) AddRibbonCommand(ribbon, row);
    auto item = [&ribbon](const char* name) { return ribbon.FindItem(QLatin1String(name)); };
    for (const auto& [name, icon] : kIcons)
      if (TdxBarItem* found = item(name)) found->SetIconName(QLatin1String(icon));
    // Items of tabs the ribbon has (a ribbon may hold only some of them).
    auto bind = [&item](const char* name, std::function<void()> handler) {
      if (TdxBarItem* found = item(name)) found->SetOnClick(std::move(handler));
    };
    item("TabFileSpreadSheet_ButtonPrint")->SetOnClick([this] { Print(window()); });
    item("TabFileSpreadSheet_ButtonPrintPreview")->SetOnClick([this] { PrintPreview(window()); });
    item("TabHomeSpreadSheet_Copy")->SetOnClick([this] { Copy(); });
    item("TabHomeSpreadSheet_SelectAll")->SetOnClick([this] { SelectAll(); });
    TdxBarItem* find = item("TabHomeSpreadSheet_FindText");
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
    bind("TabPageLayoutSpreadSheet_Portrait", [this] { orientation_ = QPageLayout::Portrait; });
    bind("TabPageLayoutSpreadSheet_Landscape", [this] { orientation_ = QPageLayout::Landscape; });
    bind("TabFormulasSpreadSheet_ShowFormulas", [this] { grid_->SetShowFormulas(!grid_->ShowFormulas()); });
    bind("TabReviewSpreadSheet_PreviousComment", [this] { GoToComment(false); });
    bind("TabReviewSpreadSheet_NextComment", [this] { GoToComment(true); });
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
    std::vector<std::pair<int, int>> cells;
    for (const TdxSpreadSheetContainer& c : sheet->Containers())
      if (c.Kind == TdxSpreadSheetContainerKind::Comment) cells.emplace_back(c.CommentCell.Row, c.CommentCell.Column);
    if (cells.empty()) return false;
    std::sort(cells.begin(), cells.end());
    const std::pair<int, int> focus{grid_->FocusedRow(), grid_->FocusedColumn()};
    std::pair<int, int> target = forward ? cells.front() : cells.back();
    if (forward) {
      auto next = std::upper_bound(cells.begin(), cells.end(), focus);
      if (next != cells.end()) target = *next;
    } else {
      auto before = std::lower_bound(cells.begin(), cells.end(), focus);
      if (before != cells.begin()) target = *std::prev(before);
    }
    grid_->Select({target.second, target.first, target.second, target.first}, target.first, target.second);
    return true;
  }

  // Commands that need something to act on are enabled while it is there.
  void UpdateCommands() {
    bool comments = false;
    if (const TdxSpreadSheetTableView* sheet = book_.ActiveSheet())
      for (const TdxSpreadSheetContainer& c : sheet->Containers()) comments = comments || c.Kind == TdxSpreadSheetContainerKind::Comment;
    if (previousComment_) previousComment_->SetEnabled(comments);
    if (nextComment_) nextComment_->SetEnabled(comments);
  }

  // The selected cells as tab-separated text, as the CSV writer gives them.
  void Copy() {
    TdxSpreadSheetTableView* sheet = book_.ActiveSheet();
    if (!sheet) return;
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
    const int startRow = fromStart ? 0 : grid_->FocusedRow(), startColumn = fromStart ? -1 : grid_->FocusedColumn();
    const TdxSpreadSheetCell* first = nullptr;  // the first match of the sheet, for the round
    const TdxSpreadSheetCell* found = nullptr;
    for (const auto& [row, items] : sheet->Rows()) {
      for (const TdxSpreadSheetCell& cell : items.Cells) {
        if (cell.IsEmpty() || !Q(CellDisplayText(book_, cell)).contains(text, Qt::CaseInsensitive)) continue;
        if (!first) first = &cell;
        if (row > startRow || (row == startRow && cell.ColumnIndex() > startColumn)) {
          found = &cell;
          break;
        }
      }
      if (found) break;
    }
    if (!found) found = first;
    if (!found) return false;
    grid_->Select({found->ColumnIndex(), found->RowIndex(), found->ColumnIndex(), found->RowIndex()}, found->RowIndex(),
                  found->ColumnIndex());
    return true;
  }

  void PrintPreview(QWidget* owner) {
    ktv::platform::ScriptablePrintPreviewDialog dialog(owner ? owner : this);
    dialog.printer()->setPageLayout(LetterPage());
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* printer) { PrintTo(*printer); });
    ktv::platform::CurrentDialogs().RunModal(dialog);
  }

  void ClearAll() override {
    book_.ClearAll();
    book_.AddSheet();
    book_.Modified = false;
    ShowWorkbook();
  }

  bool Save(QWidget* owner) override {
    auto target = ktv::platform::CurrentDialogs().AskSaveFile(
        owner ? owner : this, QStringLiteral("Save As"), QString(),
        DialogFilter(TdxSpreadSheetFormatsRepository::GetSaveDialogFilter()));
    if (!target || target->isEmpty()) return false;
    QString file = *target;
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".xls");
    book_.Warnings.clear();
    try {
      TdxSpreadSheetFiler::SaveToFile(book_, file.toStdString());
    } catch (const std::exception& e) {
      ktv::platform::CurrentDialogs().MessageBox(owner ? owner : this, QStringLiteral("Error"), QString::fromUtf8(e.what()),
                                                 ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
      return false;
    }
    book_.Modified = false;
    // What the format could not hold is told once the file is saved.
    ShowWarnings();
    return true;
  }

  bool Print(QWidget* owner) override {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(LetterPage());
    ktv::platform::ScriptablePrintDialog dialog(&printer, owner ? owner : this);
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
    for (int i = 0; i < book_.SheetCount(); ++i) sheets.append(Q(book_.Sheet(i).Caption()));
    state.insert(QStringLiteral("sheets"), sheets);
    state.insert(QStringLiteral("activeSheet"), book_.ActiveSheetIndex());
    QJsonObject cells;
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
    int next = zoom;
    if (direction > 0) {
      for (int step : kZoomSteps)
        if (step > zoom) { next = step; break; }
    } else {
      for (int step : kZoomSteps)
        if (step < zoom) next = step;
    }
    grid_->SetZoom(next);
  }

  void ShowWorkbook() {
    if (book_.SheetCount() == 0) book_.AddSheet();
    updating_ = true;
    while (tabs_->count() > 0) tabs_->removeTab(0);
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
    if (!used.IsValid()) used = {0, 0, 0, 0};
    const double scale = printer.resolution() / 96.0;
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const int pageWidth = int(page.width() / scale), pageHeight = int(page.height() / scale);
    auto rowHeight = [sheet](int r) { return sheet->RowHeight(r); };
    auto columnWidth = [sheet](int c) { return sheet->ColumnWidth(c); };
    bool first = true;
    for (int top = used.Top; top <= used.Bottom;) {
      int bottom = top, height = rowHeight(top);
      while (bottom < used.Bottom && height + rowHeight(bottom + 1) <= pageHeight)
        height += rowHeight(++bottom);
      for (int left = used.Left; left <= used.Right;) {
        int right = left, width = columnWidth(left);
        while (right < used.Right && width + columnWidth(right + 1) <= pageWidth)
          width += columnWidth(++right);
        if (!first) printer.newPage();
        first = false;
        painter.resetTransform();
        painter.scale(scale, scale);
        SheetGrid::PaintCells(painter, book_, *sheet, top, bottom, left, right, false);
        left = right + 1;
      }
      top = bottom + 1;
    }
    painter.end();
  }

  TdxSpreadSheet book_;
  SheetGrid* grid_;
  QTabBar* tabs_;
  bool updating_ = false;
  bool commandsAdded_ = false;
  QPageLayout::Orientation orientation_ = QPageLayout::Portrait;
  TdxBarItem* previousComment_ = nullptr;
  TdxBarItem* nextComment_ = nullptr;
};

}  // namespace

ktv::viewers::ViewerMaker<ktv::viewers::SpreadsheetViewer> StandardSpreadsheetViewerMaker() {
  return [](QWidget* parent) -> std::unique_ptr<ktv::viewers::SpreadsheetViewer> {
    return std::make_unique<ViewerXLSGridDX>(parent);
  };
}

}  // namespace ktv::sheetview
