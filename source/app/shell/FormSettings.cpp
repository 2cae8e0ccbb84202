/*
 * Lets the user tick the file types to associate with the program and keeps a few preferences.
 * ShowFormSettings has FormShow load the controls from cfg before the modal run; ButtonOKClick
 * writes them back, saves, and registers the associations when something relevant changed or is
 * still pending. Each list entry carries the index of its row in cfg->fileTypes, which leads from
 * a tick back to an extension. Loading and saving both run between Prefs_Lock and Prefs_Unlock.
 */
#include "app/shell/FormSettings.h"

#include "app/shell/FormInstance.h"
#include "app/shell/FormMain.h"
#include "core/Configuration.h"
#include "core/DebugLog.h"
#include "core/MessageBoxes.h"
#include "core/ScreenPlacement.h"
#include "core/StringUtils.h"
#include "core/SystemFolders.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <exception>

namespace ktv::shell {

using ktv::core::kLogGeneral;

TFormSettings* FormSettings = nullptr;

namespace {

constexpr int kClientWidth = 526;
constexpr int kClientHeight = 356;
// Width to which extensions are padded so that the descriptions line up, which needs the
// fixed-width font of the list. "pdf" gets six spaces; a longer extension is not cut.
constexpr int kExtensionColumn = 9;

// Builds a titled group with its check boxes stacked. Each entry holds the address of a form
// member, filled here with the new box, followed by the object name and the caption.
QGroupBox* GroupWithBox(QWidget* parent, const char* name, const char* caption,
                        std::initializer_list<std::pair<QCheckBox**, std::pair<const char*, const char*>>> boxes) {
  auto* group = new QGroupBox(QLatin1String(caption), parent);
  group->setObjectName(QLatin1String(name));
  auto* layout = new QVBoxLayout(group);
  for (const auto& [box, text] : boxes) {
    *box = new QCheckBox(QLatin1String(text.second), group);
    (*box)->setObjectName(QLatin1String(text.first));
    layout->addWidget(*box);
  }
  return group;
}

}  // namespace

TFormSettings::TFormSettings(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FormSettings"));
  setWindowTitle(QStringLiteral("Settings"));
  resize(kClientWidth, kClientHeight);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);

  sPageControl1 = new QTabWidget(this);
  sPageControl1->setObjectName(QStringLiteral("sPageControl1"));
  sPageControl1->setGeometry(0, 0, kClientWidth, 317);
  TabSheetAssociations = new QWidget;
  TabSheetAssociations->setObjectName(QStringLiteral("TabSheetAssociations"));
  TabSheetExtras = new QWidget;
  TabSheetExtras->setObjectName(QStringLiteral("TabSheetExtras"));
  sPageControl1->addTab(TabSheetAssociations, QStringLiteral(" Associations "));
  sPageControl1->addTab(TabSheetExtras, QStringLiteral("  Miscellaneous "));

  LabelAssociate = new QLabel(QStringLiteral("Associate with the following file types:"), TabSheetAssociations);
  LabelAssociate->setObjectName(QStringLiteral("LabelAssociate"));
  LabelAssociate->move(6, 8);
  CheckListBoxFileTypes = new QListWidget(TabSheetAssociations);
  CheckListBoxFileTypes->setObjectName(QStringLiteral("CheckListBoxFileTypes"));
  CheckListBoxFileTypes->setGeometry(6, 28, 505, 217);
  QFont fixed(QStringLiteral("Courier New"));
  fixed.setStyleHint(QFont::Monospace);
  fixed.setPixelSize(11);
  CheckListBoxFileTypes->setFont(fixed);
  auto* all = new QPushButton(QStringLiteral("All"), TabSheetAssociations);
  all->setObjectName(QStringLiteral("sButton1"));
  all->setGeometry(6, 255, 75, 25);
  connect(all, &QPushButton::clicked, this, [this] { sButton1Click(); });
  auto* none = new QPushButton(QStringLiteral("None"), TabSheetAssociations);
  none->setObjectName(QStringLiteral("sButton2"));
  none->setGeometry(98, 255, 75, 25);
  connect(none, &QPushButton::clicked, this, [this] { sButton2Click(); });
  MemoAdminNeeded2 = new QPlainTextEdit(TabSheetAssociations);
  MemoAdminNeeded2->setObjectName(QStringLiteral("MemoAdminNeeded2"));
  MemoAdminNeeded2->setReadOnly(true);
  MemoAdminNeeded2->setPlainText(
      QStringLiteral("You must be logged in as administrator \nto change these options"));
  MemoAdminNeeded2->setGeometry(276, 251, 197, 35);
  MemoAdminNeeded2->hide();

  GroupBoxCheckForUpdates = GroupWithBox(
      TabSheetExtras, "GroupBoxCheckForUpdates", " Check for updates ",
      {{&CheckCheckForUpdates, {"CheckCheckForUpdates", " Automatically check for updates"}}});
  GroupBoxCheckForUpdates->setGeometry(6, 8, 465, 55);
  GroupBoxVideoPlayback = GroupWithBox(
      TabSheetExtras, "GroupBoxVideoPlayback", " Video Playback  ",
      {{&CheckResizeToVideoSize, {"CheckResizeToVideoSize", " Resize player window to video size"}},
       {&CheckUseDirectDraw,
        {"CheckUseDirectDraw", " Use DirectDraw instead of GDI when available (improves picture quality)"}}});
  GroupBoxVideoPlayback->setGeometry(6, 78, 465, 75);

  ButtonOK = new QPushButton(QStringLiteral("OK"), this);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  // 25 for the button and 8 for the margin put it at 356 - 33 = 323, below the tab control, which
  // ends at 317.
  ButtonOK->setGeometry(443, kClientHeight - 25 - 8, 75, 25);
  connect(ButtonOK, &QPushButton::clicked, this, [this] { ButtonOKClick(); });
}

QString TFormSettings::ItemExtension(int item) const {
  // The stored index, not the position in the list, selects the row. It stays valid as long as
  // cfg->fileTypes keeps its order after FormShow.
  const int row = CheckListBoxFileTypes->item(item)->data(Qt::UserRole).toInt();
  return cfg->fileTypes[std::size_t(row)].extension;
}

// Loads the form anew on each opening, so changes left behind by a cancelled run are dropped.
void TFormSettings::FormShow() {
  LabelAssociate->setText(ReplaceAll(QStringLiteral("Associate @@@ with the following file types:"),
                                     QStringLiteral("@@@"), QString::fromLatin1(kProductDisplayName)));
  cfg->Prefs_Lock(__FILE__, __LINE__);
  CheckListBoxFileTypes->clear();
  QString lastShown;
  for (std::size_t index = 0; index < cfg->fileTypes.size(); ++index) {
    const FileTypeRecord& row = cfg->fileTypes[index];
    // Several rows in succession may share an extension, and the first one stands for all: doc,
    // doc, pdf gives two entries. Just neighbours are compared, so equal extensions must lie
    // together in the table. A row that cannot be associated does not interrupt such a run,
    // because lastShown changes for shown rows alone.
    if (!row.canAssociate || row.extension == lastShown) continue;
    lastShown = row.extension;
    const QString text = row.extension.leftJustified(kExtensionColumn, QLatin1Char(' ')) +
                         QStringLiteral(" - ") + row.description;
    WriteDebugLog(kLogGeneral, "TFormPreferences::FormShow: Show ext [%ls] with idx %d", text, int(index));
    auto* item = new QListWidgetItem(text, CheckListBoxFileTypes);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Skipped rows make list position and table index drift apart, so the index is stored with the
    // entry.
    item->setData(Qt::UserRole, int(index));
  }
  // Has to follow the loop, as it goes through the entries made there.
  TickFromAssociated("TFormPreferences::FormShow: [%ls] enabled? [%ls] (idx=%d)");
  CheckCheckForUpdates->setChecked(cfg->Pref.CheckForUpdates);
  CheckResizeToVideoSize->setChecked(cfg->Pref.ResizeToVideoSize);
  CheckUseDirectDraw->setChecked(cfg->Pref.UseDirectDraw);
  cfg->Prefs_Unlock(__FILE__, __LINE__);

  // Without administrator rights the list and the update box are locked and the memo says why.
  const bool admin = HasAdminRights();
  CheckListBoxFileTypes->setEnabled(admin);
  CheckCheckForUpdates->setEnabled(admin);
  MemoAdminNeeded2->setVisible(!admin);
  sPageControl1->setTabVisible(0, true);
  sPageControl1->setCurrentWidget(TabSheetAssociations);
  if (CheckListBoxFileTypes->isEnabled()) CheckListBoxFileTypes->setFocus();
  // While this sheet is hidden the user cannot reach its boxes, so OK writes back the values
  // loaded above.
  sPageControl1->setTabVisible(1, false);
  GroupBoxCheckForUpdates->hide();
  // The video group takes the place of the hidden update group, moving from 78 up to 8. Repeating
  // this on a later opening changes nothing.
  GroupBoxVideoPlayback->move(GroupBoxVideoPlayback->x(), GroupBoxCheckForUpdates->y());
  PositionOnActiveMonitor(this, true);
}

// Sets each tick by whether cfg->AssociatedExts holds the extension. The caller's format must take
// the extension, "true" or "false", and the index, in that order.
void TFormSettings::TickFromAssociated(const char* logFormat) {
  for (int i = 0; i < CheckListBoxFileTypes->count(); ++i) {
    const QString ext = ItemExtension(i);
    int found = -1;
    const bool listed = cfg->AssociatedExts.Find(ext, found);
    // The index counts for a hit alone; a miss is logged as -1, whatever Find left in the
    // variable.
    if (!listed) found = -1;
    CheckListBoxFileTypes->item(i)->setCheckState(listed ? Qt::Checked : Qt::Unchecked);
    WriteDebugLog(kLogGeneral, logFormat, ext, QString::fromLatin1(listed ? "true" : "false"), found);
  }
}

void TFormSettings::sButton1Click() {
  for (int i = 0; i < CheckListBoxFileTypes->count(); ++i) CheckListBoxFileTypes->item(i)->setCheckState(Qt::Checked);
}

void TFormSettings::sButton2Click() {
  for (int i = 0; i < CheckListBoxFileTypes->count(); ++i)
    CheckListBoxFileTypes->item(i)->setCheckState(Qt::Unchecked);
}

// Saves the form and closes it, except when registering the associations fails: then it stays open
// with the corrected ticks.
void TFormSettings::ButtonOKClick() {
  cfg->Prefs_Lock(__FILE__, __LINE__);
  // The chosen set, rebuilt from the ticks; letter case does not count as a
  // change, and a failed rebuild keeps the previous list.
  const SortedStringList previous = cfg->AssociatedExts;
  bool changed = false;
  try {
    cfg->AssociatedExts.Clear();
    for (int i = 0; i < CheckListBoxFileTypes->count(); ++i)
      if (CheckListBoxFileTypes->item(i)->checkState() == Qt::Checked) cfg->AssociatedExts.Add(ItemExtension(i));
    // Both lists are sorted, so after equal counts a comparison in pairs is enough. From doc, pdf
    // to doc, txt the counts match and the second pair differs. The loop below runs just for equal
    // counts, which keeps the index valid in both lists.
    changed = cfg->AssociatedExts.Count() != previous.Count();
    for (int i = 0; !changed && i < previous.Count(); ++i)
      changed = cfg->AssociatedExts[i].compare(previous[i], Qt::CaseInsensitive) != 0;
  } catch (const std::exception&) {
    // Counting this as unchanged also avoids registering associations on account of a list that
    // was not rebuilt.
    cfg->AssociatedExts = previous;
    changed = false;
  }
  // Kept before the next line overwrites it, for the comparison after saving.
  const bool checkForUpdates = cfg->Pref.CheckForUpdates;
  cfg->Pref.CheckForUpdates = CheckCheckForUpdates->isChecked();
  cfg->Pref.ResizeToVideoSize = CheckResizeToVideoSize->isChecked();
  cfg->Pref.UseDirectDraw = CheckUseDirectDraw->isChecked();
  cfg->SavePreferences();
  // Released before the associations are registered, so the lock is not held while the warning box
  // waits for the user.
  cfg->Prefs_Unlock(__FILE__, __LINE__);

  // A pending flag leads to registration even if the ticks are as before.
  if (checkForUpdates != cfg->Pref.CheckForUpdates || changed || cfg->AssociationsPending) {
    WriteDebugLog(kLogGeneral, "TFormPreferences::ButtonOKClick: Browser settings changed");
    // Without the rights the flag stays as it is, so a pending registration is tried again at a
    // later OK. The dialog still closes.
    if (!HasAdminRights()) {
      WriteDebugLog(kLogGeneral,
                    "TFormPreferences::ButtonOKClick: Does not have admin rights, cannot update browser settings");
    } else if (cfg->SetFileAssociations()) {
      cfg->AssociationsPending = false;
    } else {
      WriteDebugLog(kLogGeneral,
                    "TFormPreferences::ButtonApplyClick: Some file associations failed. Disable the failed ones");
      try {
        // The ticks are read again from cfg->AssociatedExts, so an entry loses its tick here if
        // SetFileAssociations has taken it out of that list.
        TickFromAssociated("TFormPreferences::ButtonApplyClick: [%ls] enabled? [%ls] (idx=%d)");
        WarningBox(
            "Changing the file association for some of the selected file types failed. Those that failed have "
            "been de-selected in the list.");
      } catch (const std::exception&) {
        // If the list or the warning cannot be shown the dialog closes, and AssociationsPending
        // keeps its value.
        accept();
        return;
      }
      sPageControl1->setCurrentWidget(TabSheetAssociations);
      // With the flag cleared, a second OK without further changes skips registration and simply
      // closes the dialog.
      cfg->AssociationsPending = false;
      return;
    }
  }
  accept();
}

// Takes "ok", "yes" or a list of changes: "settings:+pdf;-doc" ticks pdf, unticks doc and then
// presses OK. Other answers give false and change nothing.
bool TFormSettings::ApplyScriptedAnswer(const QString& answer) {
  if (answer.startsWith(QLatin1String("settings:"))) {
    for (const QString& change : answer.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const bool tick = change.startsWith(QLatin1Char('+'));
      // A part without a plus or minus sign is passed over, and an extension missing from the list
      // has no effect.
      if (!tick && !change.startsWith(QLatin1Char('-'))) continue;
      const QString ext = change.mid(1);
      for (int i = 0; i < CheckListBoxFileTypes->count(); ++i)
        if (ItemExtension(i).compare(ext, Qt::CaseInsensitive) == 0)
          CheckListBoxFileTypes->item(i)->setCheckState(tick ? Qt::Checked : Qt::Unchecked);
    }
  } else if (answer != QLatin1String("ok") && answer != QLatin1String("yes")) {
    return false;
  }
  // The result is reset first because ButtonOKClick can return without accept(). If the
  // associations fail it remains Rejected and the answer below is false.
  setResult(QDialog::Rejected);
  ButtonOKClick();
  return result() == QDialog::Accepted;
}

void ShowFormSettings(QWidget* owner) {
  // The form is loaded before the modal run, so a scripted answer finds the list already filled.
  EnsureForm(FormSettings, owner)->FormShow();
  ktv::platform::CurrentDialogs().RunModal(*FormSettings);
}

}  // namespace ktv::shell
