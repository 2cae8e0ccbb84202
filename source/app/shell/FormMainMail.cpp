// The mail attachment panel: the parts of a mail container (winmail.dat),
// listed in PanelEmbedded in place of a viewer.  Line 0 is the body, then
// one line per attachment record; a selected line is written into the
// private temporary folder and opened as any file; "Save files" writes
// every part into a folder the user picks.
#include "app/shell/FormMain.h"

#include "core/MessageBoxes.h"
#include "core/SystemFolders.h"
#include "formats/mail/MailParts.h"
#include "formats/mail/TnefFile.h"
#include "platform/system/Dialogs.h"
#include "platform/system/Files.h"
#include "platform/system/Process.h"

#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <exception>

namespace ktv::shell {

// Keeps one loaded container together with the widgets that list it, so that a part can be written
// at any time without reading the file again. ShowMailParts loads it, fills the list and queues a
// first selection; that selection, like a click, reaches ListEmbeddedSelectItem, which writes the
// part out and hands its path to OpenFileInViewer. Rows and part numbers have to match, since the
// row goes to SaveMailPart unchanged.
struct MailPanel {
  TSMTNEFFile SMTNEFFile1;
  QListWidget* ListEmbedded = nullptr;
  QLabel* sLabel1 = nullptr;
  QPushButton* ButtonEmbeddedSave = nullptr;
};

namespace {

QFont PanelFont() {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  return font;
}

QString JoinLines(const std::vector<std::string>& names) {
  QStringList lines;
  for (const std::string& name : names) lines << QString::fromStdString(name);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Meant to run once: it puts a layout on panelEmbedded_, and a widget takes only one.
// ShowMailParts calls it while mailPanel_ is still null.
void TFormMain::BuildMailPanel() {
  mailPanel_ = std::make_shared<MailPanel>();
  auto* layout = new QGridLayout(panelEmbedded_);
  layout->setContentsMargins(4, 4, 4, 4);
  panelEmbedded_->setFixedHeight(64);

  auto* list = new QListWidget(panelEmbedded_);
  list->setObjectName(QStringLiteral("ListEmbedded"));
  list->setFont(PanelFont());
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(list, 0, 0, 2, 1);
  mailPanel_->ListEmbedded = list;

  auto* label = new QLabel(
      QStringLiteral("The winmail.dat file you opened contains the files you see on the left. Click on "
                     "the name in the list to display the content of the file."),
      panelEmbedded_);
  label->setObjectName(QStringLiteral("sLabel1"));
  label->setFont(PanelFont());
  label->setWordWrap(true);
  label->setFixedWidth(181);
  layout->addWidget(label, 0, 1, 2, 1, Qt::AlignTop);
  mailPanel_->sLabel1 = label;

  auto* save = new QPushButton(QStringLiteral("Save files"), panelEmbedded_);
  save->setObjectName(QStringLiteral("ButtonEmbeddedSave"));
  save->setFixedSize(69, 25);
  layout->addWidget(save, 1, 2, Qt::AlignRight | Qt::AlignBottom);
  mailPanel_->ButtonEmbeddedSave = save;

  connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection&) {
            // A change that only deselects brings an empty selection and opens nothing.
            if (!selected.indexes().isEmpty()) ListEmbeddedSelectItem(selected.indexes().first().row(), true);
          });
  connect(save, &QPushButton::clicked, this, [this] { ButtonEmbeddedSaveClick(); });
}

bool TFormMain::ShowMailParts(const QString& ext, const QString& file) {
  if (ext.toUpper() != QLatin1String(".DAT")) return false;
  if (!mailPanel_) BuildMailPanel();
  try {
    // The load comes before the title, the list and MailPartsShown change, so a file the reader
    // rejects leaves all three as they were.
    mailPanel_->SMTNEFFile1.LoadFromFile(file.toStdString());
  } catch (const std::exception&) {
    return false;
  }
  MailPartsShown = true;
  setWindowTitle(QFileInfo(file).fileName());
  QListWidget* list = mailPanel_->ListEmbedded;
  {
    // Keeps selection signals from reaching ListEmbeddedSelectItem while the rows are replaced, so
    // no part opens from a half-filled list.
    const QSignalBlocker quiet(list->selectionModel());
    list->clear();
    for (const TMailPartLine& line : MailPartLines(mailPanel_->SMTNEFFile1))
      list->addItem(QString::fromStdU16String(line.caption));
  }
  panelEmbedded_->show();
  // The first part opens once the open that listed the container is over.
  const int first = list->count() >= 2 ? 1 : 0;
  // Row 1, the first attachment, is preferred to the body in row 0: a body with two attachments
  // gives three rows and selects row 1, a body alone selects row 0.
  QMetaObject::invokeMethod(
      this,
      [this, list, first] {
        // Checked again because the call is queued and the panel may have changed by then; an
        // empty list also stops here, as 0 > 0 is false.
        if (MailPartsShown && list->count() > first) list->setCurrentRow(first, QItemSelectionModel::ClearAndSelect);
      },
      Qt::QueuedConnection);
  return true;
}

void TFormMain::ListEmbeddedSelectItem(int line, bool selected) {
  if (!selected || !mailPanel_ || line < 0 || line >= mailPanel_->ListEmbedded->count()) return;
  // True keeps the part list up while the previous part closes. When the close does not go
  // through, nothing is written and the shown file stays.
  if (!CloseCurrentFile(true)) return;
  if (TempFolder.isEmpty()) {
    WarningBox("There is no private temporary folder to open the part in.");
    return;
  }
  std::optional<std::string> path;
  try {
    path = SaveMailPart(mailPanel_->SMTNEFFile1, line, TempFolder.toStdString());
  } catch (const std::exception& error) {
    // The message is passed as an argument, so a percent sign in it is not read as a format.
    WarningBox("%s", error.what());
    return;
  }
  if (!path) {
    MailPartTempFile = TempFolder;
    return;
  }
  MailPartTempFile = QString::fromStdString(*path);
  OpenFileInViewer(MailPartTempFile, true);
}

void TFormMain::ButtonEmbeddedSaveClick() {
  if (!mailPanel_) return;
  QString start;
  if (!GetSpecialFolder(4, start)) start = HomeFolderFallback();
  // Appended without a separator, so the start folder has to end with a slash already.
  start += QLatin1String("KestrovaTarnview/");
  // Made before the dialog so that it can start there; the folder remains even when the user
  // cancels.
  if (!ktv::platform::IsDirectory(start)) ktv::platform::CreateFolders(start);
  const std::optional<QString> chosen = ktv::platform::CurrentDialogs().AskFolder(
      this, QStringLiteral("Select where to save your files"), start, QStringLiteral("FolderDialog1"));
  if (!chosen) return;
  QString folder = *chosen;
  // "/home/a/out" becomes "/home/a/out/"; a root "/" stays as it is.
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  const std::vector<std::string> failed = SaveAllMailParts(mailPanel_->SMTNEFFile1, folder.toStdString());
  if (!failed.empty())
    WarningBox("These files could not be saved:\n%s", JoinLines(failed).toUtf8().constData());
  // Opens the folder even after some parts failed, to show those that were saved.
  ktv::platform::ShellOpen(folder);
}

QStringList TFormMain::MailPartCaptions() const {
  QStringList lines;
  // The panel outlives the container it showed, so MailPartsShown decides whether its rows still
  // count.
  if (!mailPanel_ || !MailPartsShown) return lines;
  for (int i = 0; i < mailPanel_->ListEmbedded->count(); ++i) lines << mailPanel_->ListEmbedded->item(i)->text();
  return lines;
}

}  // namespace ktv::shell
