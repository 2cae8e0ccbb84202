/*
 * Shows an archive as a folder tree beside a flat file list, with a name filter, a comment pane
 * and an extract command. The list model stores no rows: it keeps a count and asks the KXArchive
 * object for each cell, so a change of filter or sort order must be followed by SetRowCount.
 * Opening reads the archive, fills the list and then builds the tree; later, tree nodes, the
 * filter box and the refresh button lead back to ShowZipFiles. Recycle creates the KXArchive
 * object and PrepareForRecycling drops it, after which the window refuses to list an archive until
 * the next Recycle.
 */
#include "archive/ui/FormArchive.h"

#include "archive/ArchiveServices.h"
#include "archive/Wildcard.h"
#include "archive/ui/ArchiveDialogs.h"
#include "archive/ui/ArchiveWindowHost.h"
#include "archive/ui/FormExtract.h"
#include "core/Configuration.h"
#include "core/MessageBoxes.h"
#include "core/ScreenPlacement.h"
#include "platform/system/Process.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

// Indexed by column kind, in the order of the captions in ColumnCaption: kind 4, Ratio, is 44
// pixels wide.
constexpr std::array<int, 10> kDefaultColumnWidths{180, 120, 80, 80, 44, 150, 125, 58, 76, 71};

QString Log(const QString& text) {
  KTV_ARCHIVE_LOG(text);
  return text;
}

bool RightAligned(int kind) {
  return kind == kColumnSize || kind == kColumnPacked || kind == kColumnRatio || kind == kColumnCrc;
}

int ColumnWidth(int kind) {
  // The range test covers both arrays below, since the kinds come from the configuration. An
  // unknown kind gets 80.
  if (kind < 0 || kind >= 10) return 80;
  return cfg ? cfg->archiveColumnWidths[kind] : kDefaultColumnWidths[kind];
}

bool IsDelimiter(QChar c) { return c == '\\' || c == '/'; }

}  // namespace

// An unknown kind gives a null string. NewFileListHeaderClick turns a caption back into its kind,
// so the captions must stay distinct even when case is ignored.
QString ColumnCaption(int kind) {
  static const char* const captions[] = {"Filename", "Modified", "Size", "Packed", "Ratio",
                                         "Path",     "Type",     "Method", "CRC",  "Encrypted"};
  return kind >= 0 && kind < 10 ? QString::fromLatin1(captions[kind]) : QString();
}

// --- list model ------------------------------------------------------------------

void ArchiveListModel::SetColumns(const std::vector<int>& kinds) {
  beginResetModel();
  kinds_ = kinds;
  endResetModel();
}

void ArchiveListModel::SetRowCount(int count) {
  // A full reset, even for an unchanged count: the same row numbers may now stand for other
  // entries. It also drops the selection in the list.
  beginResetModel();
  rows_ = count;
  endResetModel();
}

// Rows exist only under the invalid root index; answering 0 for a valid parent keeps the tree view
// from seeing the flat list as nested.
int ArchiveListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int ArchiveListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kinds_.size());
}

QVariant ArchiveListModel::data(const QModelIndex& index, int role) const {
  // Views can ask while the archive is detached or the list has just been shortened; such requests
  // get an empty value.
  if (!archive_ || !index.isValid() || index.row() >= rows_) return {};
  const int column = index.column();
  if (role == Qt::DisplayRole) {
    QString text;
    archive_->getColumnText(index.row(), column, text);
    return text;
  }
  if (role == Qt::TextAlignmentRole)
    return int((RightAligned(kinds_[column]) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  if (role == Qt::DecorationRole && column == 0) {
    ArchiveWindowHost* host = CurrentArchiveWindowHost();
    int icon = -1;
    if (host && archive_->getIconIndex(index.row(), icon) && icon >= 0) {
      const QIcon shown = host->SmallSystemIcon(icon);
      if (!shown.isNull()) return shown;
    }
  }
  return {};
}

QVariant ArchiveListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return ColumnCaption(kinds_[section]);
  if (role == Qt::TextAlignmentRole)
    return int((RightAligned(kinds_[section]) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags ArchiveListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

// --- construction ------------------------------------------------------------------

TFormArchive::TFormArchive(QWidget* owner) : QWidget(owner) {
  Log(QStringLiteral("TFormArchive::TFormArchive: BEGIN"));
  setObjectName(QStringLiteral("TFormArchive"));
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(12);
  setFont(font);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  resize(540, 334);
  // The preferences must be in place before Recycle below, which takes the columns and their
  // widths from the configuration.
  if (cfg && !cfg->prefsLoaded) cfg->LoadPreferences();

  auto toolButton = [this](const char* name, QStyle::StandardPixmap icon, const char* hint) {
    auto* button = new QToolButton(this);
    button->setObjectName(QLatin1String(name));
    button->setIcon(style()->standardIcon(icon));
    button->setToolTip(QLatin1String(hint));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(22, 22);
    return button;
  };
  ButtonTree = toolButton("ButtonTree", QStyle::SP_DirIcon, "Display archive folder tree");
  ButtonTree->setCheckable(true);
  ButtonTree->move(2, 2);
  ButtonComment = toolButton("ButtonComment", QStyle::SP_FileDialogInfoView, "Display archive comment");
  ButtonComment->setCheckable(true);
  ButtonComment->move(31, 2);
  Label_Filter = new QLabel(QStringLiteral("Filter:"), this);
  Label_Filter->setObjectName(QStringLiteral("Label_Filter"));
  Label_Filter->move(68, 6);
  Label_Filter->adjustSize();
  ComboFilter = new QComboBox(this);
  ComboFilter->setObjectName(QStringLiteral("ComboFilter"));
  ComboFilter->setEditable(true);
  // Typed filters are not added to the list, because ComboFilterChange takes a text found in the
  // list as a choice made by the user.
  ComboFilter->setInsertPolicy(QComboBox::NoInsert);
  ComboFilter->addItem(QStringLiteral("*.*"));
  ComboFilter->setGeometry(102, 3, 113, 22);
  ButtonRefreshFiles = toolButton("ButtonRefreshFiles", QStyle::SP_BrowserReload, "Click here to refresh the file list");
  ButtonRefreshFiles->move(216, 2);

  PanelMain = new QWidget(this);
  PanelMain->setObjectName(QStringLiteral("PanelMain"));
  PanelMain->setGeometry(8, 30, 563, 269);
  auto* mainLayout = new QVBoxLayout(PanelMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  HorizontalSplitter = new QSplitter(Qt::Vertical, PanelMain);
  HorizontalSplitter->setObjectName(QStringLiteral("HorizontalSplitter"));
  mainLayout->addWidget(HorizontalSplitter);
  PanelTop = new QWidget(HorizontalSplitter);
  PanelTop->setObjectName(QStringLiteral("PanelTop"));
  auto* topLayout = new QVBoxLayout(PanelTop);
  topLayout->setContentsMargins(0, 0, 0, 0);
  VerticalSplitter = new QSplitter(Qt::Horizontal, PanelTop);
  VerticalSplitter->setObjectName(QStringLiteral("VerticalSplitter"));
  VerticalSplitter->setHandleWidth(10);
  topLayout->addWidget(VerticalSplitter);
  ZipTree = new QTreeWidget(VerticalSplitter);
  ZipTree->setObjectName(QStringLiteral("ZipTree"));
  ZipTree->setHeaderHidden(true);
  ZipTree->setIndentation(19);
  ZipTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  NewFileList = new QTreeView(VerticalSplitter);
  NewFileList->setObjectName(QStringLiteral("NewFileList"));
  listModel = new ArchiveListModel(this);
  // Setting the model creates the selection model that is connected below, so this has to come
  // first.
  NewFileList->setModel(listModel);
  VerticalSplitter->setCollapsible(0, true);
  VerticalSplitter->setCollapsible(1, false);
  VerticalSplitter->setSizes({121, 400});
  RichComment = new QPlainTextEdit(HorizontalSplitter);
  RichComment->setObjectName(QStringLiteral("RichComment"));
  RichComment->setReadOnly(true);
  RichComment->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont courier(QStringLiteral("Courier"));
  courier.setPixelSize(12);
  RichComment->setFont(courier);
  RichComment->hide();
  // The pause in milliseconds after which the typed search prefix is forgotten. The timer starts
  // with the first typed character.
  SearchTimer.setInterval(800);
  SearchTimer.setObjectName(QStringLiteral("SearchTimer"));

  connect(&SearchTimer, &QTimer::timeout, this, &TFormArchive::SearchTimerTimer);
  connect(ButtonTree, &QToolButton::clicked, this, &TFormArchive::ButtonTreeClick);
  connect(ButtonComment, &QToolButton::clicked, this, &TFormArchive::ButtonCommentClick);
  connect(ButtonRefreshFiles, &QToolButton::clicked, this, &TFormArchive::ButtonRefreshFilesClick);
  connect(ComboFilter, &QComboBox::currentTextChanged, this, &TFormArchive::ComboFilterChange);
  connect(VerticalSplitter, &QSplitter::splitterMoved, this, &TFormArchive::VerticalSplitterMoved);
  connect(HorizontalSplitter, &QSplitter::splitterMoved, this, &TFormArchive::HorizontalSplitterMoved);
  // The splitters report moves only while their handle is held; the end of
  // the drag comes through the handles' own mouse events.
  VerticalSplitter->handle(1)->installEventFilter(this);
  HorizontalSplitter->handle(1)->installEventFilter(this);
  connect(ZipTree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node, QTreeWidgetItem*) { ZipTreeChange(node); });
  connect(NewFileList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TFormArchive::NewFileListChange);
  connect(NewFileList->header(), &QHeaderView::sectionClicked, this, &TFormArchive::NewFileListHeaderClick);
  // The window system sends the keys to the combo box, which hands them to
  // its line edit past any event filter; keys sent to the line edit itself
  // come through its own filter.
  ComboFilter->installEventFilter(this);
  ComboFilter->lineEdit()->installEventFilter(this);
  NewFileList->installEventFilter(this);
  ZipTree->installEventFilter(this);

  BuildListMenu();
  Recycle();
  SetCustomListViewOptions();
  QHeaderView* header = NewFileList->header();
  header->setSectionsMovable(false);
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setFixedHeight(std::max(17, header->sizeHint().height()));
  NewFileList->setRootIsDecorated(false);
  NewFileList->setItemsExpandable(false);
  NewFileList->setUniformRowHeights(true);
  NewFileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  NewFileList->setSelectionBehavior(QAbstractItemView::SelectRows);
  NewFileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The view must not sort by itself; the archive object orders the entries and the model shows
  // them in that order.
  NewFileList->setSortingEnabled(false);
  NewFileList->setDragEnabled(true);
  NewFileList->setDragDropMode(QAbstractItemView::DragOnly);
  NewFileList->setDefaultDropAction(Qt::CopyAction);
  NewFileList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setObjectName(QStringLiteral("Frame%1").arg(reinterpret_cast<quintptr>(this)));
  ShowTreePane(true);
  ShowCommentPane(false);
  Log(QStringLiteral("TFormArchive::TFormArchive: END"));
}

TFormArchive::~TFormArchive() = default;

void TFormArchive::BuildListMenu() {
  delete listMenu;
  listMenu = new QMenu(this);
  listMenu->setObjectName(QStringLiteral("listMenu"));
  struct Item {
    int command;
    const char* caption;
  };
  // A caption of "-" makes a separator. Separators carry a number as well, which ListMenuClick
  // passes over.
  for (const Item& item : {Item{kMenuClose, "Close archive"}, Item{2, "-"}, Item{kMenuExtract, "Extract"},
                           Item{5, "-"}, Item{kMenuSelectAll, "Select all"}, Item{kMenuInvert, "Invert selection"}}) {
    QAction* action = QLatin1String(item.caption) == QLatin1String("-") ? listMenu->addSeparator()
                                                                          : listMenu->addAction(QLatin1String(item.caption));
    action->setData(item.command);
    const int command = item.command;
    connect(action, &QAction::triggered, this, [this, command] { ListMenuClick(command); });
  }
  NewFileList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(NewFileList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex hit = NewFileList->indexAt(at);
    // A right click on an unselected row selects that row alone, while one on a selected row keeps
    // the whole selection, so a command can act on several files.
    if (hit.isValid() && !NewFileList->selectionModel()->isRowSelected(hit.row(), QModelIndex()))
      NewFileList->selectionModel()->select(hit, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    listMenu->popup(NewFileList->viewport()->mapToGlobal(at));
  });
}

void TFormArchive::SetCustomListViewOptions() {
  Log(QStringLiteral("TFormArchive::setCustomListViewOptions: BEGIN"));
  NewFileList->setAllColumnsShowFocus(true);
  NewFileList->setSelectionBehavior(QAbstractItemView::SelectRows);
  Log(QStringLiteral("TFormArchive::setCustomListViewOptions: END"));
}

void TFormArchive::Recycle() {
  Log(QStringLiteral("FrameChild::Recycle BEGIN"));
  Log(CurrentArchiveWindowHost() ? QStringLiteral("FrameChild::Recycle: curr=FormMain->ActiveChild")
                                 : QStringLiteral("FrameChild::Recycle: curr=NULL"));
  if (kxarc_) Log(QStringLiteral("FrameChild::Recycle: Delete old kxarc"));
  // The model lets go of the archive object before it is freed, as it holds a plain pointer and
  // would otherwise read freed memory on the next paint.
  listModel->SetArchive(nullptr);
  listModel->SetRowCount(0);
  kxarc_.reset();
  Log(QStringLiteral("FrameChild::Recycle: Allocating new KXArchive"));
  try {
    // If this throws, kxarc_ stays null and the listing methods return early, so the window stays
    // open but lists nothing.
    kxarc_ = std::make_unique<KXArchive>();
  } catch (const std::exception&) {
    Log(QStringLiteral("FrameChild::Recycle: EXCEPTION allocating new KXArchive"));
  }
  listModel->SetArchive(kxarc_.get());
  treeWidth = 130;
  currentFolder.clear();
  filterTyping = false;
  Log(QStringLiteral("FrameChild::Recycle: BuildListViewFromCfg begin"));
  BuildListViewFromCfg();
  Log(QStringLiteral("FrameChild::Recycle: BuildListViewFromCfg end"));
  listModel->SetRowCount(0);
  SetCustomListViewOptions();
  Log(QStringLiteral("FrameChild::Recycle END"));
}

void TFormArchive::BuildListViewFromCfg() {
  std::vector<int> kinds;
  // Slots of -1 are skipped and the rest close up: 0, 5, -1, 2 gives the three columns Filename,
  // Path, Size.
  for (int kind : CurrentArchiveServices().ListColumnKinds())
    if (kind != -1) kinds.push_back(kind);
  if (cfg) cfg->archiveColumnCount = static_cast<int>(kinds.size());
  listModel->SetColumns(kinds);
  // Widths belong to the kind and not to the position, so a column keeps its width when the order
  // changes. The columns must exist in the model before a width can be set.
  for (size_t c = 0; c < kinds.size(); ++c) NewFileList->setColumnWidth(static_cast<int>(c), ColumnWidth(kinds[c]));
  SetCustomListViewOptions();
}

// The dates take the width that the user's date and time format needs: the
// configured width may cut them off.
void TFormArchive::FitModifiedColumn() {
  // With 120 configured, contents that need 145 widen the column to 145, while contents that need
  // 90 leave it at 120. PrepareForRecycling saves the width reached to the configuration, so a
  // widened column starts wide the next time.
  const std::vector<int>& kinds = listModel->Columns();
  for (size_t c = 0; c < kinds.size(); ++c) {
    if (kinds[c] != kColumnModified) continue;
    const int column = static_cast<int>(c);
    const int configured = NewFileList->columnWidth(column);
    NewFileList->resizeColumnToContents(column);
    if (NewFileList->columnWidth(column) < configured) NewFileList->setColumnWidth(column, configured);
  }
}

void TFormArchive::PseudoOnFormShow() {
  typeAheadPrefix.clear();
  typeAheadNode = -1;
  FrameResize();
  // Signals stay blocked while the list is refilled: ComboFilterChange would take the new "*.*"
  // for a choice and read the archive.
  ComboFilter->blockSignals(true);
  ComboFilter->clear();
  ComboFilter->addItem(QStringLiteral("*.*"));
  ComboFilter->setCurrentIndex(0);
  ComboFilter->blockSignals(false);
  FrameResize();
}

void TFormArchive::FrameResize() {
  ComboFilter->move(Label_Filter->x() + Label_Filter->width() + 4, ComboFilter->y());
  ButtonRefreshFiles->move(ComboFilter->x() + ComboFilter->width() + 4, ButtonRefreshFiles->y());
}

void TFormArchive::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The height is held at 0 or more: with the panel at y 30 and a window 20 high the sum would be
  // -12.
  PanelMain->setGeometry(0, PanelMain->y(), width() - 2, std::max(0, height() - 2 - PanelMain->y()));
  FrameResize();
}

// --- listing ---------------------------------------------------------------------

bool TFormArchive::ReadAndShowZip(bool collapse, bool firstOpen) {
  // The order matters: ShowZipFiles reads the archive, BuildZipTree needs the folders found by
  // that reading, and the panes are set by the number of levels the tree reports. A missing file
  // or a failed read returns false before the tree is touched.
  Log(QStringLiteral("FrameChild::ReadAndShowZip: BEGIN"));
  Log(QStringLiteral("TFormArchive::ReadAndShowZip: BEGIN (__collapse=%1, firstopen=%2)")
          .arg(collapse ? 1 : 0)
          .arg(firstOpen ? QStringLiteral("Yes") : QStringLiteral("No")));
  // Without a model the window refuses to show the archive.
  if (!kxarc_) return false;
  QString name;
  kxarc_->getArchiveName(name);
  Log(QStringLiteral("TFormArchive::ReadAndShowZip: Checking if file exists"));
  if (name.isEmpty() || !QFileInfo::exists(name)) {
    Log(QStringLiteral("TFormArchive::ReadAndShowZip: File does not exist, exit"));
    return false;
  }
  Log(QStringLiteral("TFormArchive::ReadAndShowZip: ShowZipFiles - begin"));
  // An empty folder filter lists the whole archive, and false forces the read even if the same
  // folder was listed before.
  if (!ShowZipFiles(false, QString())) {
    Log(QStringLiteral("TFormArchive::ReadAndShowZip: ShowZipFiles - end. Error reading, returning"));
    return false;
  }
  Log(QStringLiteral("TFormArchive::ReadAndShowZip: ShowZipFiles - end"));
  QCoreApplication::processEvents();
  Log(QStringLiteral("TFormArchive::ReadAndShowZip: BuildZipTree - begin"));
  const int levels = BuildZipTree();
  Log(QStringLiteral("TFormArchive::ReadAndShowZip: BuildZipTree - end"));
  if (collapse) {
    if (levels == 0) {
      ShowTreePane(false);
      // This can reach ZipTreeChange, but the folder is again the empty one just listed, so
      // ShowZipFiles returns without a second read.
      SelectTopNode();
    }
    Log(QStringLiteral("TFormArchive::ReadAndShowZip: RichComment->Clear() - begin"));
    RichComment->clear();
    Log(QStringLiteral("TFormArchive::ReadAndShowZip: RichComment->Clear() - end"));
    Log(QStringLiteral("TFormArchive::ReadAndShowZip: isCommentEditable - begin"));
    QString comment;
    ShowCommentPane(kxarc_->getComment(comment));
    RichComment->setPlainText(comment);
  }
  if (firstOpen) {
    Log(QStringLiteral("TFormArchive::ReadAndShowZip: firstopen - begin"));
    if (levels != 0) {
      Log(QStringLiteral("TFormArchive::ReadAndShowZip: firstopen - has levels"));
      ShowTreePane(true);
      SelectTopNode();
    }
    Log(QStringLiteral("TFormArchive::ReadAndShowZip: firstopen - end"));
  }
  Log(QStringLiteral("TFormArchive::ReadAndShowZip: END"));
  return true;
}

bool TFormArchive::ShowZipFiles(bool mayIgnore, const QString& folder) {
  Log(QStringLiteral("TFormArchive::ShowZipFiles: BEGIN (may_ignore=%1, __filter=[%2])").arg(mayIgnore ? 1 : 0).arg(folder));
  // Tree changes pass true here, and a folder that is already listed costs nothing. Callers that
  // may have changed the file filter pass false, because only the folder is compared.
  if (mayIgnore && EqualsIgnoringAsciiCase(folder, lastFolderFilter)) {
    Log(QStringLiteral("TFormArchive::ShowZipFiles: No data changed, ignoring"));
    return true;
  }
  if (!kxarc_) return false;
  lastFolderFilter = folder;
  // Both filters are handed over before the read, and applyFilters and sortEntries follow it. The
  // count is taken last, since row r of the list is entry r of that filtered, sorted result.
  kxarc_->setFolderFilter(folder);
  kxarc_->setFileFilter(ComboFilter->currentText());
  if (!kxarc_->read()) {
    Log(QStringLiteral("TFormArchive::ShowZipFiles: kxarc->read() returned false"));
    return false;
  }
  kxarc_->applyFilters();
  kxarc_->sortEntries();
  const int n = kxarc_->getFilteredCount();
  Log(QStringLiteral("TFormArchive::ShowZipFiles: Set FileList->Items->Count [%1] - begin").arg(n));
  listModel->SetRowCount(n);
  FitModifiedColumn();
  Log(QStringLiteral("TFormArchive::ShowZipFiles: Set FileList->Items->Count - end"));
  // The number of rows shown (the form's constant 0 told the user nothing).
  SetMainStatus(QStringLiteral("%1 files").arg(n));
  Log(QStringLiteral("TFormArchive::ShowZipFiles: END"));
  return true;
}

int TFormArchive::countPathLevels(const QString& path) {
  // Both kinds of slash count, and the text after the last one does not: "a\b\" and "a/b/c" both
  // give 2.
  return static_cast<int>(std::count_if(path.begin(), path.end(), IsDelimiter));
}

QString TFormArchive::getPathLevelName(int level, const QString& path) {
  int start = 0;
  // Skips one delimiter per level. For level 1 of "docs\img\" start moves from 0 to 5 and the name
  // is "img".
  for (int found = 0; found < level; ++found) {
    int next = start;
    while (next < path.size() && !IsDelimiter(path[next])) ++next;
    if (next >= path.size()) {
      start = static_cast<int>(path.size());
      break;
    }
    start = next + 1;
  }
  int end = start;
  while (end < path.size() && !IsDelimiter(path[end])) ++end;
  if (end == start) {
    Log(QStringLiteral("TFormArchive::getPathLevelName: Name length is 0 - root?"));
    return QStringLiteral("\\");
  }
  return path.mid(start, end - start);
}

int TFormArchive::BuildZipTree() {
  Log(QStringLiteral("TFormArchive::BuildZipTree BEGIN"));
  QString archiveName;
  if (!kxarc_ || !kxarc_->getArchiveName(archiveName)) {
    Log(QStringLiteral("TFormArchive::BuildZipTree: No archive name, bailing out."));
    return 0;
  }
  const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
  // Clearing and refilling would otherwise change the current item and send ZipTreeChange to list
  // folders of a half-built tree.
  ZipTree->blockSignals(true);
  ZipTree->setUpdatesEnabled(false);
  ZipTree->clear();
  auto* top = new QTreeWidgetItem(ZipTree, {'<' + QFileInfo(archiveName).fileName() + '>'});
  top->setIcon(0, folderIcon);
  // Children by exact name under each node: folder names equal but for case
  // stay apart, and the order of the folder list does not matter.
  QHash<QTreeWidgetItem*, QHash<QString, QTreeWidgetItem*>> children;
  if (kxarc_->hasRootFiles()) {
    Log(QStringLiteral("TFormArchive::BuildZipTree: has root files"));
    auto* root = new QTreeWidgetItem(top, {QStringLiteral("<root>")});
    root->setIcon(0, folderIcon);
    children[top].insert(root->text(0), root);
  }
  int levels = 0;
  Log(QStringLiteral("TFormArchive::BuildZipTree: paths->Count [%1]").arg(kxarc_->getFolderCount()));
  for (int i = 0; i < kxarc_->getFolderCount(); ++i) {
    QString path;
    kxarc_->getFolder(i, path);
    if (path.isEmpty()) continue;
    const int count = countPathLevels(path);
    levels = count;
    // A path without a delimiter names no folder level and gets no node.
    if (count == 0) {
      Log(QStringLiteral("TFormArchive::BuildZipTree: No levels, not inserting"));
      continue;
    }
    // One pass over the path (a hostile member name may hold tens of
    // thousands of levels): level k is the text before the (k+1)th delimiter,
    // as getPathLevelName gives it.
    QTreeWidgetItem* parent = top;
    qsizetype start = 0;
    // For "a\b\" count is 2: the first round takes "a" and moves start to 2, the second takes "b"
    // below it. An empty name, as from a leading slash, becomes a backslash node.
    for (int k = 0; k < count; ++k) {
      qsizetype end = start;
      while (end < path.size() && !IsDelimiter(path[end])) ++end;
      const QString name = end == start ? QStringLiteral("\\") : path.mid(start, end - start);
      start = end + 1;
      // A reference into the hash: a new name yields a null entry, which is filled in place.
      // Nothing may be inserted into children while it is in use.
      QTreeWidgetItem*& child = children[parent][name];
      if (!child) {
        child = new QTreeWidgetItem(parent, {name});
        child->setIcon(0, folderIcon);
      }
      parent = child;
    }
  }
  top->setExpanded(true);
  ZipTree->setUpdatesEnabled(true);
  ZipTree->blockSignals(false);
  Log(QStringLiteral("TFormArchive::BuildZipTree END"));
  return levels;
}

void TFormArchive::getNodePath(QTreeWidgetItem* node, QString& path, bool& isRootFiles, bool& isTopNode) const {
  // The flags are set here but not cleared, so the caller starts them at false. A null node gives
  // an empty path.
  path.clear();
  if (!node) return;
  if (!node->parent()) {
    isTopNode = true;
    return;
  }
  if (EqualsIgnoringAsciiCase(node->text(0), QStringLiteral("<root>"))) {
    isRootFiles = true;
    path = QStringLiteral("\\");
    return;
  }
  // Climbs from the node and puts each name in front, leaving out the top node: img below docs
  // gives "docs\img\". A backslash node adds one backslash and no second one, which restores a
  // path such as "\a\".
  for (QTreeWidgetItem* at = node; at && at->parent(); at = at->parent())
    path = at->text(0) == QLatin1String("\\") ? '\\' + path : at->text(0) + '\\' + path;
}

// --- tree and panes ---------------------------------------------------------------

void TFormArchive::SelectTopNode() {
  // Changing the current item runs ZipTreeChange and so lists the whole archive; nothing runs if
  // the top node is current already.
  if (ZipTree->topLevelItemCount() > 0) ZipTree->setCurrentItem(ZipTree->topLevelItem(0));
}

void TFormArchive::ShowTreePane(bool show) {
  // setChecked does not emit clicked, so this does not call back into ButtonTreeClick.
  ButtonTree->setChecked(show);
  ZipTree->setVisible(show);
  if (show) {
    if (treeWidth <= 9) treeWidth = 130;
    // The list gets at least 100 pixels even before the splitter has its real size: a tree of 130
    // and a splitter of width 0 give 130 and 100.
    const int total = std::max(VerticalSplitter->width() - VerticalSplitter->handleWidth(), treeWidth + 100);
    VerticalSplitter->setSizes({treeWidth, total - treeWidth});
  }
}

void TFormArchive::ShowCommentPane(bool show) {
  ButtonComment->setChecked(show);
  RichComment->setVisible(show);
  // A pane that already has a usable height keeps it; otherwise it gets 70. In a splitter 400 high
  // the list keeps 330.
  if (show && RichComment->height() <= 9) {
    const int total = HorizontalSplitter->height();
    HorizontalSplitter->setSizes({std::max(0, total - 70), 70});
  }
}

void TFormArchive::ZipTreeChange(QTreeWidgetItem* node) {
  if (!node) return;
  bool rootFiles = false, topNode = false;
  getNodePath(node, currentFolder, rootFiles, topNode);
  ShowZipFiles(true, currentFolder);
}

void TFormArchive::ButtonTreeClick() {
  // The button has changed its state before clicked arrives, so checked means that the tree is to
  // appear.
  if (ButtonTree->isChecked()) {
    ShowTreePane(true);
    return;
  }
  // Read before hiding, so the next ShowTreePane can give the tree this width again.
  treeWidth = ZipTree->width();
  ShowTreePane(false);
  if (ZipTree->topLevelItemCount() > 0) {
    // Without the tree the user cannot see a chosen folder, so the list goes back to the whole
    // archive. If selecting the node has listed it already, the next call returns early.
    SelectTopNode();
    ShowZipFiles(true, QString());
  }
}

void TFormArchive::VerticalSplitterMoved() {
  // While the handle is held the pane may pass through 0 and come back; eventFilter queues another
  // call after the release.
  if (splitterDragging_ || (QApplication::mouseButtons() & (Qt::LeftButton | Qt::RightButton))) return;
  // treeWidth is left alone, so the button brings the tree back at its earlier width and not at 0.
  if (VerticalSplitter->sizes().value(0) <= 0) {
    ButtonTree->setChecked(false);
    ZipTree->hide();
  }
}

void TFormArchive::HorizontalSplitterMoved() {
  if (splitterDragging_ || (QApplication::mouseButtons() & (Qt::LeftButton | Qt::RightButton))) return;
  // A hidden pane has size 0 as well, so only a visible one is closed.
  if (!RichComment->isHidden() && HorizontalSplitter->sizes().value(1) <= 0) ShowCommentPane(false);
}

void TFormArchive::ButtonCommentClick() { ShowCommentPane(ButtonComment->isChecked()); }

// --- filter -------------------------------------------------------------------------

void TFormArchive::ComboFilterKeyDown(int key) {
  // The key is seen before the text changes, so the flag is set when ComboFilterChange runs and
  // typing does not start a read at every character.
  filterTyping = true;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) ButtonRefreshFilesClick();
}

void TFormArchive::ComboFilterChange() {
  // An entry of the drop-down list is chosen when the text is one of them.
  const QString text = ComboFilter->currentText();
  // Choosing "*.*" from the list refreshes at once, while typing the same text waits for Enter or
  // the button.
  if (!text.isEmpty() && !filterTyping && ComboFilter->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive) != -1)
    ButtonRefreshFilesClick();
  filterTyping = false;
}

void TFormArchive::ButtonRefreshFilesClick() {
  ComboFilter->setFocus();
  // An empty filter is replaced but not applied: the list stays as it is until the next refresh.
  // Signals are blocked because "*.*" is an entry of the list and would be taken for a choice.
  if (ComboFilter->currentText().isEmpty()) {
    ComboFilter->blockSignals(true);
    ComboFilter->setEditText(QStringLiteral("*.*"));
    ComboFilter->blockSignals(false);
    ComboFilter->lineEdit()->selectAll();
    return;
  }
  ShowZipFiles(false, currentFolder);
  filterTyping = false;
}

// --- list -------------------------------------------------------------------------------

void TFormArchive::NewFileListHeaderClick(int column) {
  if (!kxarc_ || column < 0 || column >= listModel->columnCount()) return;
  const QString caption = listModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  // The clicked position is turned into a kind through its caption, as positions follow the
  // configuration while the archive sorts by kind.
  for (int kind = 0; kind < 10; ++kind) {
    if (!EqualsIgnoringAsciiCase(ColumnCaption(kind), caption)) continue;
    kxarc_->setSortColumn(kind);
    kxarc_->sortEntries();
    // Resetting clears the selection, whose row numbers would no longer fit the new order.
    listModel->SetRowCount(0);
    listModel->SetRowCount(kxarc_->getFilteredCount());
    return;
  }
}

void TFormArchive::SelectRow(int row, bool focus) {
  QItemSelectionModel* selection = NewFileList->selectionModel();
  const QModelIndex index = listModel->index(row, 0);
  selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (focus) {
    selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    NewFileList->scrollTo(index);
  }
}

void TFormArchive::NewFileListKeyPress(QChar character) {
  // Each key restarts the 800 ms pause, so keys typed quickly build up one prefix: R, then RE.
  SearchTimer.stop();
  const int start = typeAheadNode;
  const QString s = UpperAscii(QString(character));
  const int count = listModel->rowCount();
  // A different character lengthens the prefix and starts the search again at row 0; an empty list
  // leaves -1, which skips the loop.
  if (typeAheadPrefix.compare(s, Qt::CaseInsensitive) != 0) {
    typeAheadNode = count > 0 ? 0 : -1;
    typeAheadPrefix += s;
  }
  auto matches = [this](int row) {
    // The name part alone is compared, in ASCII upper case, so the folder of an entry does not
    // matter.
    const ArchiveEntry* entry = kxarc_ ? kxarc_->getEntry(row) : nullptr;
    return entry && UpperAscii(NamePart(entry->fullName)).startsWith(typeAheadPrefix);
  };
  for (; typeAheadNode >= 0 && typeAheadNode < count; ++typeAheadNode) {
    if (matches(typeAheadNode)) {
      SelectRow(typeAheadNode, true);
      SearchTimer.start();
      return;
    }
  }
  typeAheadNode = -1;
  if (start >= 0) {
    for (int row = 0; row < start && row < count; ++row) {
      if (matches(row)) {
        SelectRow(row, false);
        break;
      }
    }
  }
  SearchTimer.start();
}

void TFormArchive::SearchTimerTimer() {
  typeAheadPrefix.clear();
  typeAheadNode = -1;
  SearchTimer.stop();
}

int TFormArchive::SelectedCount() const {
  return static_cast<int>(NewFileList->selectionModel()->selectedRows().size());
}

std::vector<int> TFormArchive::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : NewFileList->selectionModel()->selectedRows()) rows.push_back(index.row());
  // The selection model promises no order; InvertSelection relies on the first element being the
  // lowest row.
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool TFormArchive::TreeButtonDown() const { return ButtonTree->isChecked(); }

QTreeWidgetItem* TFormArchive::SelectedTreeNode() const {
  const QList<QTreeWidgetItem*> selected = ZipTree->selectedItems();
  return selected.isEmpty() ? ZipTree->currentItem() : selected.first();
}

void TFormArchive::NewFileListChange() { SetMainStatus(QStringLiteral("%1 selected").arg(SelectedCount())); }

void TFormArchive::SetMainStatus(const QString& text) {
  if (ArchiveWindowHost* host = CurrentArchiveWindowHost()) host->SetStatusText(text);
}

bool TFormArchive::eventFilter(QObject* watched, QEvent* event) {
  // ActionsExtract prefers selected files to a folder, so moving to the tree drops the file
  // selection and lets the chosen folder count.
  if (watched == ZipTree && event->type() == QEvent::FocusIn) NewFileList->clearSelection();
  const bool verticalHandle = watched == VerticalSplitter->handle(1);
  if (verticalHandle || watched == HorizontalSplitter->handle(1)) {
    if (event->type() == QEvent::MouseButtonPress) splitterDragging_ = true;
    if (event->type() == QEvent::MouseButtonRelease) {
      splitterDragging_ = false;
      // The handle takes the release first; the check follows it.
      QMetaObject::invokeMethod(
          this, verticalHandle ? &TFormArchive::VerticalSplitterMoved : &TFormArchive::HorizontalSplitterMoved,
          Qt::QueuedConnection);
    }
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == ComboFilter || watched == ComboFilter->lineEdit()) {
      ComboFilterKeyDown(key->key());
      return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    }
    if (key->key() == Qt::Key_Delete && (watched == NewFileList || watched == ZipTree)) {
      Log(QStringLiteral("TFormArchive::ActionsDelete END"));
      return true;
    }
    // Shift is let through for capitals, while Ctrl and Alt combinations stay shortcuts. Returning
    // true keeps the view's own keyboard search from running as well.
    if (watched == NewFileList && !key->text().isEmpty() && key->text()[0].isPrint() &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      NewFileListKeyPress(key->text()[0]);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// --- commands ---------------------------------------------------------------------------

void TFormArchive::ListMenuClick(int command) {
  ArchiveWindowHost* host = CurrentArchiveWindowHost();
  if (!host) return;
  switch (command) {
    case kMenuClose: host->PostCloseFile(); break;
    case kMenuExtract: host->ClickExtract(); break;
    case kMenuSelectAll:
      // The command goes to the archive window shown in the main window, which is null when
      // another viewer is shown.
      if (TFormArchive* child = CurrentArchiveWindow()) child->SelectAllFiles();
      break;
    case kMenuInvert:
      if (TFormArchive* child = CurrentArchiveWindow()) child->InvertSelection();
      break;
    default: break;
  }
}

void TFormArchive::SelectAllFiles() {
  NewFileList->setFocus();
  NewFileList->selectAll();
  if (listModel->rowCount() > 0)
    NewFileList->selectionModel()->setCurrentIndex(listModel->index(0, 0), QItemSelectionModel::NoUpdate);
}

void TFormArchive::InvertSelection() {
  const int count = listModel->rowCount();
  if (count > 0) {
    // One range over all cells toggles whole rows: of five rows with 1 and 3 selected, 0, 2 and 4
    // remain, and row 0 becomes current.
    QItemSelection all(listModel->index(0, 0), listModel->index(count - 1, listModel->columnCount() - 1));
    NewFileList->selectionModel()->select(all, QItemSelectionModel::Toggle);
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty())
      NewFileList->selectionModel()->setCurrentIndex(listModel->index(rows.front(), 0), QItemSelectionModel::NoUpdate);
  }
  NewFileList->setFocus();
}

void TFormArchive::ActionsExtract() {
  Log(QStringLiteral("TFormArchive::ActionsExtract BEGIN"));
  if (!kxarc_) return;
  // An archive that holds folders but no files can still be extracted.
  if (kxarc_->getEntryCount() < 1 && kxarc_->getFolderCount() < 1) {
    CurrentArchivePrompts().WarningBox(QStringLiteral("No files to extract"));
    Log(QStringLiteral("TFormArchive::ActionsExtract: No files to extract"));
    Log(QStringLiteral("TFormArchive::ActionsExtract END"));
    return;
  }
  EnsureFormExtract();
  TFormExtract& dialog = *FormExtract;
  const bool rowsSelected = SelectedCount() > 0;
  // The dialog is shared between calls, so the choice is enabled or disabled each time.
  dialog.RadioSelected->setEnabled(rowsSelected);
  if (rowsSelected) {
    dialog.Choose(dialog.RadioSelected);
    Log(QStringLiteral("TFormArchive::ActionsExtract: <Selected files> enabled"));
  } else if (TreeButtonDown() && SelectedTreeNode() && SelectedTreeNode()->parent()) {
    // A folder is preset only with the tree shown and a node below the top one chosen; the top
    // node stands for all files.
    dialog.Choose(dialog.RadioSelectedFolder);
    Log(QStringLiteral("TFormArchive::ActionsExtract: <folder> selected"));
  } else {
    dialog.Choose(dialog.RadioAllFiles);
    Log(QStringLiteral("TFormArchive::ActionsExtract: <all files> selected"));
  }
  EnsureFormOverwrite();
  // Answers left from an earlier extraction must not carry over to this one.
  FormOverwrite->result = 0;
  FormOverwrite->toAll = 0;
  // A declined dialog ends here, before the main window is disabled, so there is nothing to undo.
  if (!dialog.GetExtractOptions(kxarc_.get())) {
    Log(QStringLiteral("TFormArchive::ActionsExtract: Did not get extract options, returning"));
    Log(QStringLiteral("TFormArchive::ActionsExtract END"));
    return;
  }
  Log(QStringLiteral("TFormArchive::ActionsExtract: Got extract options"));
  EnsureFormProgress();
  TFormProgress& progress = *FormProgress;
  const QString caption = progress.windowTitle();
  progress.setWindowTitle(QStringLiteral("Extracting file ..."));
  progress.CurrentProgress->setValue(0);
  progress.TotalProgress->setValue(0);
  progress.cancelRequested = 0;
  progress.ShowModeless();
  QWidget* main = CurrentArchiveWindowHost() ? CurrentArchiveWindowHost()->Window() : nullptr;
  // While extract runs, the main window takes no input, so the user cannot close or replace the
  // archive under it.
  if (main) main->setEnabled(false);
  SetBusyCursor();
  Log(QStringLiteral("TFormArchive::ActionsExtract: Extract BEGIN"));
  progress.Attach(*kxarc_);
  kxarc_->extract();
  Log(QStringLiteral("TFormArchive::ActionsExtract: Extract END"));
  // Undoes the steps above once extract returns: the caption, the cursor and the main window go
  // back as they were.
  progress.CloseByCaller();
  progress.setWindowTitle(caption);
  RestoreCursor();
  if (main) main->setEnabled(true);
  // A cancel can be recorded in the window or in the archive object, so both are asked.
  if (progress.cancelRequested || kxarc_->isCancelled()) {
    Log(QStringLiteral("TFormArchive::ActionsExtract: Cancelled"));
    SetMainStatus(QStringLiteral("Operation cancelled"));
  } else {
    SetMainStatus(QStringLiteral("Extracted %1, bad password %2")
                      .arg(kxarc_->getExtractedCount())
                      .arg(kxarc_->getBadPasswordCount()));
    // The folder opens only when the user asked for it in the dialog.
    const QString folder = kxarc_->getExtractDir();
    // Nothing opens after a run that extracted no file, or when the target is not an existing
    // folder.
    if (kxarc_->getExtractedCount() > 0 && QFileInfo(folder).isDir() && cfg &&
        cfg->Pref.ExtractExploreDestinationFolder) {
      Log(QStringLiteral("TFormArchive::ActionsExtract: Starting Windows Explorer [%1]").arg(folder));
      ktv::platform::ShellOpen(folder);
    }
  }
  if (cfg) cfg->SavePreferences();
  Log(QStringLiteral("TFormArchive::ActionsExtract END"));
}

void TFormArchive::PrepareForRecycling() {
  Log(QStringLiteral("TFormArchive::PrepareForRecycling BEGIN"));
  Log(QStringLiteral("TFormArchive::PrepareForRecycling: Save column sizes"));
  // Widths are saved by kind, the way ColumnWidth reads them back, and before anything is cleared.
  const std::vector<int>& kinds = listModel->Columns();
  if (cfg)
    for (size_t c = 0; c < kinds.size(); ++c)
      if (kinds[c] >= 0 && kinds[c] < 10) cfg->archiveColumnWidths[kinds[c]] = NewFileList->columnWidth(static_cast<int>(c));
  listModel->SetRowCount(0);
  Log(QStringLiteral("TFormArchive::PrepareForRecycling: Clear lists etc."));
  RichComment->clear();
  Log(QStringLiteral("TFormArchive::PrepareForRecycling: Set states"));
  ShowTreePane(false);
  ShowCommentPane(false);
  Log(QStringLiteral("TFormArchive::PrepareForRecycling: Delete kxarc object"));
  listModel->SetArchive(nullptr);
  // From here ReadAndShowZip returns false until Recycle has made a new object.
  kxarc_.reset();
  Log(QStringLiteral("TFormArchive::PrepareForRecycling END"));
}
