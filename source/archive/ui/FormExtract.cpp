/*
 * Runs a modal dialog that asks where and how to extract an archive and writes the answers into
 * the caller's archive object; the unpacking itself is not done here. GetExtractOptions sets the
 * radios and start folder, has PrepareShow reset the per-run state, then runs the dialog. The tree
 * and the folder box share selectedFolder_, and pickedFromList separates a pick from the list from
 * typing. ButtonExtractClick turns the controls into a destination, flags and file specs and sets
 * result to 0. Closing goes through done, which saves window place and preferences. One global
 * instance serves successive calls, so EnsureFormExtract must run before FormExtract is used.
 */
#include "archive/ui/FormExtract.h"

#include "archive/ArchiveServices.h"
#include "archive/KXArchive.h"
#include "archive/ui/ArchiveDialogs.h"
#include "archive/ui/ArchiveWindowHost.h"
#include "archive/ui/FormArchive.h"
#include "core/Configuration.h"
#include "core/ScreenPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidgetItem>

// Null until EnsureFormExtract builds the dialog, and null again after DestroyFormExtract.
TFormExtract* FormExtract = nullptr;

namespace {

// Adds a slash only where one is missing, so "/" stays "/" and "/a" becomes "/a/"; a name can then
// be appended directly.
QString WithSlash(const QString& folder) { return folder.endsWith('/') ? folder : folder + '/'; }

bool IsDirectoryPath(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

// Builds the controls, then restores the window place and the stored options. The control
// positions set here are provisional: showEvent derives most of them again from the real window
// size.
TFormExtract::TFormExtract(QWidget* owner) : QDialog(owner) {
  wasShown = false;
  KTV_ARCHIVE_LOG(QStringLiteral("TFormExtract::FormCreate: BEGIN"));
  setObjectName(QStringLiteral("FormExtract"));
  setWindowTitle(QStringLiteral("Extract to"));
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(12);
  setFont(font);
  setMinimumSize(520, 350);
  resize(640, 426);

  Label_SaveIn = new QLabel(QStringLiteral("&Save in:"), this);
  Label_SaveIn->setObjectName(QStringLiteral("Label_SaveIn"));
  Label_SaveIn->move(8, 11);
  Label_SaveIn->adjustSize();
  ComboFolder = new QComboBox(this);
  ComboFolder->setObjectName(QStringLiteral("ComboFolder"));
  ComboFolder->setEditable(true);
  // Pressing Enter must not add typed text to the list, which PrepareShow fills from the stored
  // recent folders.
  ComboFolder->setInsertPolicy(QComboBox::NoInsert);
  ComboFolder->setGeometry(54, 7, 552, 23);
  Label_SaveIn->setBuddy(ComboFolder);
  ButtonNewFolder = new QToolButton(this);
  ButtonNewFolder->setObjectName(QStringLiteral("ButtonNewFolder"));
  ButtonNewFolder->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
  ButtonNewFolder->setAutoRaise(true);
  ButtonNewFolder->setFocusPolicy(Qt::NoFocus);
  ButtonNewFolder->setGeometry(612, 9, 22, 22);
  folders_ = new QFileSystemModel(this);
  folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  // The in-place rename that follows creating a folder needs a writable model.
  folders_->setReadOnly(false);
  folders_->setRootPath(QStringLiteral("/"));
  ShellTree = new QTreeView(this);
  ShellTree->setObjectName(QStringLiteral("ShellTree"));
  ShellTree->setModel(folders_);
  // Column 0 holds the folder name; the remaining columns are hidden.
  for (int c = 1; c < folders_->columnCount(); ++c) ShellTree->hideColumn(c);
  ShellTree->setHeaderHidden(true);
  // User gestures never open the name editor; only the explicit edit() call in
  // ButtonNewFolderClick does.
  ShellTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ShellTree->setGeometry(9, 37, 623, 225);

  GroupBoxFiles = new QGroupBox(QStringLiteral(" &Files "), this);
  GroupBoxFiles->setObjectName(QStringLiteral("GroupBoxFiles"));
  GroupBoxFiles->setGeometry(8, 269, 287, 130);
  auto radio = [this](const char* name, const char* caption, int top) {
    auto* button = new QRadioButton(QLatin1String(caption), GroupBoxFiles);
    button->setObjectName(QLatin1String(name));
    // Choose keeps the four buttons exclusive instead of Qt. A click on a button that is already
    // checked would uncheck it here, but the clicked handler calls Choose, which checks it again.
    button->setAutoExclusive(false);
    button->move(8, top);
    button->adjustSize();
    connect(button, &QRadioButton::clicked, this, [this, button] { Choose(button); });
    return button;
  };
  RadioSelected = radio("RadioSelected", "Selected files", 22);
  RadioSelectedFolder = radio("RadioSelectedFolder", "All files in selected folder", 46);
  RadioAllFiles = radio("RadioAllFiles", "All files in archive", 70);
  RadioFiles = radio("RadioFiles", "Files:", 94);
  EditFiles = new QLineEdit(GroupBoxFiles);
  EditFiles->setObjectName(QStringLiteral("EditFiles"));
  EditFiles->setGeometry(80, 92, 198, 23);
  // Entering text in the field selects "Files:" as well, so the user need not click the radio
  // button first.
  connect(EditFiles, &QLineEdit::textChanged, this, [this] { Choose(RadioFiles); });

  GroupBoxOptions = new QGroupBox(QStringLiteral(" &Options "), this);
  GroupBoxOptions->setObjectName(QStringLiteral("GroupBoxOptions"));
  GroupBoxOptions->setGeometry(307, 269, 241, 130);
  auto* labelOverwrite = new QLabel(QStringLiteral("O&verwrite:"), GroupBoxOptions);
  labelOverwrite->setObjectName(QStringLiteral("Label_Overwrite"));
  labelOverwrite->move(8, 24);
  ComboOverwrite = new QComboBox(GroupBoxOptions);
  ComboOverwrite->setObjectName(QStringLiteral("ComboOverwrite"));
  // The order is a contract: the index is stored in the preferences and passed to the archive as
  // its extract mode, from 0 for asking to 4 for "Overwrite if older". Reordering would change the
  // meaning of stored settings.
  ComboOverwrite->addItems({QStringLiteral("Ask before overwrite"), QStringLiteral("Always overwrite"),
                            QStringLiteral("Never overwrite"), QStringLiteral("Overwrite if newer"),
                            QStringLiteral("Overwrite if older")});
  ComboOverwrite->setGeometry(80, 20, 154, 23);
  labelOverwrite->setBuddy(ComboOverwrite);
  auto check = [this](const char* name, const char* caption, int top, bool on) {
    auto* box = new QCheckBox(QLatin1String(caption), GroupBoxOptions);
    box->setObjectName(QLatin1String(name));
    box->move(8, top);
    box->adjustSize();
    box->setChecked(on);
    return box;
  };
  // These initial states last only when there is no cfg; otherwise the stored preferences replace
  // them at the end of the constructor.
  CheckSetAttributes = check("CheckSetAttributes", "Set o&riginal attributes", 52, false);
  CheckCreateFolders = check("CheckCreateFolders", "Cr&eate original folders", 76, true);
  CheckExploreDest = check("CheckExploreDest", "Ex&plore files after extracting", 100, true);

  ButtonExtract = new QPushButton(QStringLiteral("E&xtract"), this);
  ButtonExtract->setObjectName(QStringLiteral("ButtonExtract"));
  ButtonExtract->setDefault(true);
  ButtonExtract->resize(73, 25);
  ButtonCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  // Keeps Extract the default button even while Cancel has the focus.
  ButtonCancel->setAutoDefault(false);
  ButtonCancel->resize(73, 25);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->showMessage(QStringLiteral("Select destination folder"));
  StatusBar1->setGeometry(0, height() - 20, width(), 20);

  connect(ButtonExtract, &QPushButton::clicked, this, &TFormExtract::ButtonExtractClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &TFormExtract::ButtonCancelClick);
  connect(ButtonNewFolder, &QToolButton::clicked, this, &TFormExtract::ButtonNewFolderClick);
  // selectedFolder_ has to be set before ShellTreeClick, which reads it. The signal comes from
  // user clicks only, so selecting a folder from code does not overwrite the text in the folder
  // box.
  connect(ShellTree, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    selectedFolder_ = folders_->filePath(index);
    ShellTreeClick();
  });
  // Reveals the selection again when the loaded folder is the selected one or an ancestor of it.
  // The added slash stops siblings from matching: with "/homework/a" selected, loading "/home"
  // compares against "/home/" and is ignored. The root already ends in a slash and gets no second
  // one.
  connect(folders_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
    if (selectedFolder_ == loaded || selectedFolder_.startsWith(loaded.endsWith('/') ? loaded : loaded + '/'))
      RevealSelectedFolder();
  });
  connect(folders_, &QFileSystemModel::fileRenamed, this,
          [this](const QString&, const QString&, const QString& newName) { ShellTreeEdited(newName); });
  // A recent folder picked from the list moves the tree; typing does not.
  connect(ComboFolder, &QComboBox::activated, this, [this] {
    pickedFromList = true;
    ComboFolderChange();
  });
  // Both objects are watched because in an editable combo box the key presses can go to the inner
  // line edit.
  ComboFolder->installEventFilter(this);
  ComboFolder->lineEdit()->installEventFilter(this);

  // The stored place and size, else centred on the screen.
  WindowPos stored = cfg ? cfg->GetWindowPos(WINDOW_EXTRACT) : WindowPos();
  // A Top of -1 means there is no stored place, so the built size stays.
  if (stored.Top != -1) {
    const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 4096, 4096);
    move(stored.Left, stored.Top);
    // The width is kept between the built 640 and the screen width: a stored 500 gives 640, and
    // 3000 on a 1920 screen gives 1920. The height is capped by the screen and held from below
    // only by the minimum size.
    resize(std::min(std::max(stored.Width, width()), area.width()), std::min(stored.Height, area.height()));
  }
  KTV_ARCHIVE_LOG(QStringLiteral("TFormExtract::FormCreate: END"));
  KTV_ARCHIVE_LOG(QStringLiteral("TFormExtract::TFormExtract: BEGIN"));
  isActive = false;
  // Must come before the reads below, which would otherwise see preferences that were not loaded
  // yet.
  if (cfg && !cfg->prefsLoaded) cfg->LoadPreferences();
  if (cfg) {
    const int mode = cfg->Pref.ExtractComboOverwrite;
    // A stored index outside the list, such as 7 with five entries, leaves the box without a
    // choice (-1); ButtonExtractClick then passes mode 0.
    ComboOverwrite->setCurrentIndex(mode >= 0 && mode < ComboOverwrite->count() ? mode : -1);
    CheckSetAttributes->setChecked(cfg->Pref.ExtractSetOriginalAttributes);
    CheckCreateFolders->setChecked(cfg->Pref.ExtractCreateOriginalFolders);
    CheckExploreDest->setChecked(cfg->Pref.ExtractExploreDestinationFolder);
  } else {
    ComboOverwrite->setCurrentIndex(0);
  }
  KTV_ARCHIVE_LOG(QStringLiteral("TFormExtract::TFormExtract: END"));
}

// Checks the given button and unchecks the other three. setChecked does not emit clicked, so this
// does not call itself through the handlers.
void TFormExtract::Choose(QRadioButton* radio) {
  for (QRadioButton* r : {RadioSelected, RadioSelectedFolder, RadioAllFiles, RadioFiles}) r->setChecked(r == radio);
}

QString TFormExtract::SelectedFolder() const { return selectedFolder_; }

// Trailing slashes are dropped so that the path compares equal to what directoryLoaded reports:
// "/a/b//" becomes "/a/b", while "/" is kept. The folder is not checked for existence here.
void TFormExtract::SetSelectedFolder(const QString& folder) {
  QString path = folder;
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  selectedFolder_ = path;
  RevealSelectedFolder();
}

// The tree opens down to the selected folder and shows it selected; the
// folders load one level at a time, so this runs again as each one arrives.
void TFormExtract::RevealSelectedFolder() {
  const QModelIndex index = folders_->index(selectedFolder_);
  // When the model has no entry for the path, the tree stays as it is and selectedFolder_ keeps
  // its value.
  if (!index.isValid()) return;
  ShellTree->setCurrentIndex(index);
  ShellTree->scrollTo(index);
}

// Returns true only when the user confirmed and ButtonExtractClick ran to its end. The target must
// outlive the modal run, since the choices are written into it during that time.
bool TFormExtract::GetExtractOptions(KXArchive* target) {
  archive = target;
  RadioFiles->setEnabled(true);
  EditFiles->setEnabled(true);
  if (CurrentArchiveWindowHost()) {
    TFormArchive* child = CurrentArchiveWindow();
    RadioSelected->setEnabled(true);
    // The folder choice needs a visible tree with a node selected, because ButtonExtractClick
    // builds its spec from that node.
    RadioSelectedFolder->setEnabled(child && child->TreeButtonDown() && child->SelectedTreeNode());
  } else {
    RadioSelected->setEnabled(false);
    RadioSelectedFolder->setEnabled(false);
    // Without an archive window there are no selected rows or tree nodes to read, so the choice
    // starts at all files; typed specs remain possible.
    Choose(RadioAllFiles);
  }
  // Comes before PrepareShow, which copies the selected folder into the folder box.
  SetSelectedFolder(CurrentArchiveServices().GetExtractDir());
  PrepareShow();
  const bool confirmed = ktv::platform::CurrentDialogs().RunModal(*this);
  return confirmed && result == 0;
}

// Resets what the previous run left behind. A result of -1 stands until ButtonExtractClick
// completes, so every other way out reads as not confirmed.
void TFormExtract::PrepareShow() {
  pickedFromList = false;
  result = -1;
  // Refilling the list changes the current entry several times; blocking keeps the box's own
  // signals quiet meanwhile.
  ComboFolder->blockSignals(true);
  ComboFolder->clear();
  if (cfg) ComboFolder->addItems(cfg->Pref.ExtractMRUList);
  // Adding items to an empty combo box makes the first one current. This undoes that, and it must
  // precede setEditText because it also clears the text.
  ComboFolder->setCurrentIndex(-1);
  ComboFolder->setEditText(IsDirectoryPath(SelectedFolder()) ? SelectedFolder() : QString());
  ComboFolder->blockSignals(false);
  ComboFolder->lineEdit()->selectAll();
  ComboFolder->setFocus();
  wasShown = true;
  isActive = true;
}

// Answers the dialog without a user. "folder:/tmp/out" puts "/tmp/out" in the box and extracts;
// "ok" or "yes", in any case and with spaces around, extracts with the current settings; anything
// else cancels. The result is false too when ButtonExtractClick stops early.
bool TFormExtract::ApplyScriptedAnswer(const QString& answer) {
  if (answer.startsWith(QLatin1String("folder:"))) {
    ComboFolder->setEditText(answer.mid(7));
  } else if (answer.trimmed().toLower() != QLatin1String("ok") && answer.trimmed().toLower() != QLatin1String("yes")) {
    reject();
    return false;
  }
  ButtonExtractClick();
  return result == 0;
}

// Lays the controls out from the window's edges inwards. The order matters: the status bar sits at
// the bottom, the group boxes stand on it, and the tree takes what is left below the folder box.
// With a window 426 high and a status bar of 20, the bar is at 406 and the group boxes at 406 -
// 130 - 8 = 268.
void TFormExtract::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  KTV_ARCHIVE_LOG(QStringLiteral("FormExtract::FormShow: BEGIN"));
  const int w = width();
  StatusBar1->setGeometry(0, height() - StatusBar1->height(), w, StatusBar1->height());
  ShellTree->resize(w - ShellTree->x() - 8, ShellTree->height());
  ButtonExtract->move(w - ButtonExtract->width() - 8, ButtonExtract->y());
  ButtonCancel->move(ButtonExtract->x(), ButtonCancel->y());
  ButtonNewFolder->move(w - ButtonNewFolder->width() - 8, ComboFolder->y());
  ComboFolder->setGeometry(Label_SaveIn->x() + Label_SaveIn->width() + 8, ComboFolder->y(),
                           ButtonNewFolder->x() - (Label_SaveIn->x() + Label_SaveIn->width() + 8) - 8,
                           ComboFolder->height());
  Label_SaveIn->move(Label_SaveIn->x(), ComboFolder->y() + 4);
  ShellTree->move(ShellTree->x(), ComboFolder->y() + ComboFolder->height() + 8);
  GroupBoxFiles->move(GroupBoxFiles->x(), StatusBar1->y() - GroupBoxFiles->height() - 8);
  GroupBoxOptions->move(GroupBoxFiles->x() + GroupBoxFiles->width() + 12, GroupBoxFiles->y());
  ButtonExtract->move(ButtonExtract->x(), GroupBoxFiles->y() + 5);
  ButtonCancel->move(ButtonCancel->x(), ButtonExtract->y() + ButtonExtract->height() + 6);
  // Has to come last, since the height depends on the final tops of both the tree and the group
  // box: 268 - 38 - 8 = 222 in the same example.
  ShellTree->resize(ShellTree->width(), GroupBoxFiles->y() - ShellTree->y() - 8);
  PositionOnActiveMonitor(this, true);
  KTV_ARCHIVE_LOG(QStringLiteral("FormExtract::FormShow: END"));
}

void TFormExtract::ShellTreeClick() {
  KTV_ARCHIVE_LOG(QStringLiteral("TFormExtract::ShellTreeClick BEGIN"));
  const QString folder = SelectedFolder();
  // A path that is not a directory on disk empties the box instead of being offered as a
  // destination.
  if (!folder.isEmpty()) ComboFolder->setEditText(IsDirectoryPath(folder) ? folder : QString());
  KTV_ARCHIVE_LOG(QStringLiteral("TFormExtract::ShellTreeClick END"));
}

// Builds the new path from the parent of the selected folder: with "/a/New Folder" selected, the
// name "Docs" gives "/a/Docs". This relies on the renamed folder being the selected one.
void TFormExtract::ShellTreeEdited(const QString& newName) {
  const QString parent = QFileInfo(SelectedFolder()).path();
  ComboFolder->setEditText(WithSlash(parent) + newName);
}

void TFormExtract::ButtonNewFolderClick() {
  const QString parent = SelectedFolder();
  if (!IsDirectoryPath(parent)) return;
  QString name = QStringLiteral("New Folder");
  // Numbering starts at 2: if "New Folder" exists, "New Folder (2)" is tried, then "New Folder
  // (3)", until a name is free.
  for (int n = 2; QFileInfo::exists(WithSlash(parent) + name); ++n) name = QStringLiteral("New Folder (%1)").arg(n);
  const QModelIndex made = folders_->mkdir(folders_->index(parent), name);
  // The folder could not be created, so selection and text stay unchanged.
  if (!made.isValid()) return;
  // The new folder is selected before its name is opened for editing, because ShellTreeEdited
  // takes the parent from the selection.
  SetSelectedFolder(folders_->filePath(made));
  ComboFolder->setEditText(SelectedFolder());
  ShellTree->edit(made);
}

// Moves the tree only for a pick from the list, then clears the flag so that one pick counts once.
void TFormExtract::ComboFolderChange() {
  if (!pickedFromList) return;
  if (!ComboFolder->currentText().isEmpty()) SetSelectedFolder(ComboFolder->currentText());
  pickedFromList = false;
}

// Any key press in the box means typing, which must not move the tree. The event itself is passed
// on unchanged.
bool TFormExtract::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) pickedFromList = false;
  return QDialog::eventFilter(watched, event);
}

void TFormExtract::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  MinimizeApplicationWith(this, event);
}

void TFormExtract::keyPressEvent(QKeyEvent* event) {
  pickedFromList = false;
  if (event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Settles destination, options and file specs, in that order. The early returns leave the dialog
// open with result still -1.
void TFormExtract::ButtonExtractClick() {
  KTV_ARCHIVE_LOG(QStringLiteral("TFormExtract::ButtonExtractClick: BEGIN"));
  if (!archive) return;
  const QString typed = ComboFolder->currentText();
  // An empty box means the tree's folder, which must exist. An absolute path is taken as typed,
  // and a relative one is placed under the selected folder: "out" with "/home/u" selected gives
  // "/home/u/out".
  if (typed.isEmpty()) {
    const QString folder = SelectedFolder();
    if (!IsDirectoryPath(folder)) {
      CurrentArchivePrompts().WarningBox(QStringLiteral("Select a folder before extracting"));
      return;
    }
    archive->setExtractDir(folder);
  } else if (QDir::isAbsolutePath(typed)) {
    archive->setExtractDir(typed);
  } else {
    archive->setExtractDir(WithSlash(SelectedFolder()) + typed);
  }
  KTV_ARCHIVE_LOG(QStringLiteral("TFormExtract::ButtonExtractClick: Setting extract dir [%1]").arg(archive->getExtractDir()));
  archive->setCreateOriginalFolders(CheckCreateFolders->isChecked());
  archive->setSetOriginalAttributes(CheckSetAttributes->isChecked());
  // The overwrite mode answers the question in advance (ask, always, never,
  // newer, older).
  archive->setExtractMode(std::max(0, ComboOverwrite->currentIndex()));

  QStringList specs;
  TFormArchive* child = CurrentArchiveWindow();
  if (RadioAllFiles->isChecked()) {
    specs << QStringLiteral("*.*");
  } else if (RadioSelected->isChecked()) {
    if (child) {
      // When the number of selected rows equals the archive's entry count, a single mask replaces
      // the list of names.
      if (child->SelectedCount() == archive->getEntryCount()) {
        specs << QStringLiteral("*.*");
      } else {
        for (int row : child->SelectedRows())
          if (const ArchiveEntry* entry = archive->getEntry(row)) specs << entry->fullName;
      }
    }
  } else if (RadioSelectedFolder->isChecked()) {
    QTreeWidgetItem* node = child ? child->SelectedTreeNode() : nullptr;
    // Checked again here because the radio button's enabled state was set when the dialog opened.
    if (child && child->TreeButtonDown() && node) {
      QString path;
      bool rootFiles = false, topNode = false;
      child->getNodePath(node, path, rootFiles, topNode);
      if (rootFiles) {
        // "\*.*" matches no member: the root members are named instead.
        for (const ArchiveEntry& entry : archive->allEntries())
          if (IsRootFolder(entry.path)) specs << entry.fullName;
      } else {
        // The mask is appended directly, so the path from getNodePath has to carry its closing
        // separator already.
        specs << path + QStringLiteral("*.*");
      }
    }
  } else {
    // The text goes in as one single spec; it is not split here.
    specs << EditFiles->text();
  }
  archive->setFileSpecs(&specs);
  // Must happen before accept(), which reaches SavePreferences through done and FormClose.
  // Cancelling skips this block, so changed options are not stored.
  if (cfg) {
    cfg->Pref.ExtractComboOverwrite = ComboOverwrite->currentIndex();
    cfg->Pref.ExtractSetOriginalAttributes = CheckSetAttributes->isChecked();
    cfg->Pref.ExtractCreateOriginalFolders = CheckCreateFolders->isChecked();
    cfg->Pref.ExtractExploreDestinationFolder = CheckExploreDest->isChecked();
  }
  result = 0;
  accept();
}

void TFormExtract::ButtonCancelClick() { reject(); }

// Both accept() and reject() end here. FormClose has to run first, because QDialog::done hides the
// window and FormClose stores the place only while it is visible.
void TFormExtract::done(int code) {
  FormClose();
  QDialog::done(code);
}

void TFormExtract::FormClose() {
  KTV_ARCHIVE_LOG(QStringLiteral("FormExtract::FormClose BEGIN"));
  isActive = false;
  if (cfg) {
    // A maximized window's size is not worth restoring, and a dialog answered without being on
    // screen has no place to keep. The arguments go top before left.
    if (!isMaximized() && wasShown && isVisible())
      cfg->StoreWindowPos(WINDOW_EXTRACT, y(), x(), width(), height(), 0);
    cfg->SavePreferences();
  }
  KTV_ARCHIVE_LOG(QStringLiteral("FormExtract::FormClose END"));
}

// Creates the dialog on first use, without a parent widget, so it lives until DestroyFormExtract
// deletes it.
bool EnsureFormExtract() {
  if (!FormExtract) FormExtract = new TFormExtract;
  return true;
}

void DestroyFormExtract() {
  delete FormExtract;
  // Clearing the pointer lets EnsureFormExtract build a new dialog later and makes a second call
  // here harmless.
  FormExtract = nullptr;
}
