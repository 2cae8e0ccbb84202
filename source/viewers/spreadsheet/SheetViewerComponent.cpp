#include "viewers/spreadsheet/SheetViewerComponent.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "platform/system/Dialogs.h"
#include "platform/system/PrintDialog.h"
#include "viewers/spreadsheet/SheetGrid.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QTabBar>
#include <QVBoxLayout>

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

class ViewerXLSGridDX : public QWidget, public ktv::viewers::SpreadsheetViewer {
 public:
  explicit ViewerXLSGridDX(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ViewerXLSGridDX"));
    RegisterSpreadSheetFormats();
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
    });
    ShowWorkbook();
  }

  QWidget* Widget() override { return this; }
  bool Modified() const override { return book_.Modified; }

  void LoadFromFile(const QString& file) override {
    TdxSpreadSheetFiler::LoadFromFile(book_, file.toStdString());
    TdxSpreadSheetCalculator(book_).Calculate();
    ShowWorkbook();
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
    try {
      TdxSpreadSheetFiler::SaveToFile(book_, file.toStdString());
    } catch (const std::exception& e) {
      ktv::platform::CurrentDialogs().MessageBox(owner ? owner : this, QStringLiteral("Error"), QString::fromUtf8(e.what()),
                                                 ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
      return false;
    }
    book_.Modified = false;
    return true;
  }

  bool Print(QWidget* owner) override {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18), QPageLayout::Point));
    ktv::platform::ScriptablePrintDialog dialog(&printer, owner ? owner : this);
    if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return false;
    PrintTo(printer);
    return true;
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
    bool first = true;
    for (int top = used.Top; top <= used.Bottom;) {
      int bottom = top, height = SheetGrid::RowHeight(*sheet, top);
      while (bottom < used.Bottom && height + SheetGrid::RowHeight(*sheet, bottom + 1) <= pageHeight)
        height += SheetGrid::RowHeight(*sheet, ++bottom);
      for (int left = used.Left; left <= used.Right;) {
        int right = left, width = SheetGrid::ColumnWidth(*sheet, left);
        while (right < used.Right && width + SheetGrid::ColumnWidth(*sheet, right + 1) <= pageWidth)
          width += SheetGrid::ColumnWidth(*sheet, ++right);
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
};

}  // namespace

ktv::viewers::ViewerMaker<ktv::viewers::SpreadsheetViewer> StandardSpreadsheetViewerMaker() {
  return [](QWidget* parent) -> std::unique_ptr<ktv::viewers::SpreadsheetViewer> {
    return std::make_unique<ViewerXLSGridDX>(parent);
  };
}

}  // namespace ktv::sheetview
