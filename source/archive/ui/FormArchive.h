// TFormArchive: the archive viewer docked into the main window's viewer
// panel: the folder tree, the virtual member list over the archive model,
// the filter box, type-ahead, the context menu and the extract command.
// One window serves one archive; the main window makes a new one for every
// archive it opens and hands the old one over (PrepareForRecycling).
#pragma once

#include "archive/KXArchive.h"

#include <QAbstractTableModel>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

// The member list as a Qt model: row r is row r of the archive model's
// filtered index, and only the cells asked for are formatted.
class ArchiveListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ArchiveListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void SetArchive(KXArchive* archive) { archive_ = archive; }
  // The column kinds shown, in list order.
  void SetColumns(const std::vector<int>& kinds);
  const std::vector<int>& Columns() const { return kinds_; }
  // Drops every row and shows `count` rows of the model's filtered index.
  void SetRowCount(int count);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  KXArchive* archive_ = nullptr;
  std::vector<int> kinds_;
  int rows_ = 0;
};

// The caption of a column kind; empty for any other kind.
QString ColumnCaption(int kind);

class TFormArchive : public QWidget {
  Q_OBJECT
 public:
  explicit TFormArchive(QWidget* owner = nullptr);
  ~TFormArchive() override;

  enum MenuCommand { kMenuClose = 1, kMenuExtract = 22, kMenuSelectAll = 6, kMenuInvert = 7 };

  KXArchive* kxarc() const { return kxarc_.get(); }

  // Lists the archive the model names and fills list, tree and panes.
  bool ReadAndShowZip(bool collapse, bool firstOpen);
  bool ShowZipFiles(bool mayIgnore, const QString& folder);
  int BuildZipTree();
  static int countPathLevels(const QString& path);
  static QString getPathLevelName(int level, const QString& path);
  void getNodePath(QTreeWidgetItem* node, QString& path, bool& isRootFiles, bool& isTopNode) const;
  void BuildListViewFromCfg();
  void FitModifiedColumn();

  void Recycle();
  void PseudoOnFormShow();
  void ActionsExtract();
  void SelectAllFiles();
  void InvertSelection();
  void PrepareForRecycling();
  void ListMenuClick(int command);

  // Handlers.
  void ZipTreeChange(QTreeWidgetItem* node);
  void ButtonTreeClick();
  void VerticalSplitterMoved();
  void HorizontalSplitterMoved();
  void ButtonCommentClick();
  void ComboFilterKeyDown(int key);
  void ComboFilterChange();
  void ButtonRefreshFilesClick();
  void NewFileListHeaderClick(int column);
  void NewFileListKeyPress(QChar character);
  void SearchTimerTimer();
  void NewFileListChange();
  void FrameResize();

  // What the extract dialog reads.
  int SelectedCount() const;
  // The selected rows, in list order.
  std::vector<int> SelectedRows() const;
  bool TreeButtonDown() const;
  QTreeWidgetItem* SelectedTreeNode() const;

  QToolButton* ButtonTree;
  QToolButton* ButtonComment;
  QLabel* Label_Filter;
  QComboBox* ComboFilter;
  QToolButton* ButtonRefreshFiles;
  QWidget* PanelMain;
  QSplitter* HorizontalSplitter;
  QWidget* PanelTop;
  QPlainTextEdit* RichComment;
  QSplitter* VerticalSplitter;
  QTreeWidget* ZipTree;
  QTreeView* NewFileList;
  ArchiveListModel* listModel;
  QTimer SearchTimer;
  QMenu* listMenu = nullptr;

  QString lastFolderFilter;
  QString currentFolder;
  int treeWidth = 130;
  QString typeAheadPrefix;
  int typeAheadNode = -1;  // row, -1 for none
  bool filterTyping = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildListMenu();
  void SetCustomListViewOptions();
  void ShowTreePane(bool show);
  void ShowCommentPane(bool show);
  void SetMainStatus(const QString& text);
  void SelectTopNode();
  void SelectRow(int row, bool focus);

  std::unique_ptr<KXArchive> kxarc_;
  // A splitter handle is being dragged: a pane dragged shut closes when the
  // drag ends, not while it passes the edge.
  bool splitterDragging_ = false;
};

// The archive window the main window shows now; null without one.
TFormArchive* CurrentArchiveWindow();
