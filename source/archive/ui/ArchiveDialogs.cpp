/*
 * Builds and runs the windows of an extraction, each laid out by hand in pixels in its constructor
 * and refitted to its texts when shown. The overwrite and password dialogs leave their answer in
 * fields, which the prompt functions at the end reset before the modal run and read after it;
 * scripted answers pass through the same click handlers as real clicks. The progress window is not
 * modal: the model gets small adapters to write to and the address of a cancel flag, and the
 * window refuses to close unless its caller closes it. Each window lives in a global pointer that
 * stays null until first use.
 */
#include "archive/ui/ArchiveDialogs.h"

#include "archive/ui/ArchiveWindowHost.h"
#include "core/Configuration.h"
#include "core/MessageBoxes.h"
#include "core/ScreenPlacement.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>

TFormOverwrite* FormOverwrite = nullptr;
TFormEnterPassword* FormEnterPassword = nullptr;
TFormProgress* FormProgress = nullptr;

namespace {

// Called at the end of each dialog constructor, so creating a dialog is enough to have the
// preferences loaded. Without a configuration object it does nothing.
void LoadPreferencesOnce() {
  if (cfg && !cfg->prefsLoaded) cfg->LoadPreferences();
}

// A pixel size rather than a point size keeps the text in the same unit as the fixed coordinates
// of the dialogs.
QFont DialogFont() {
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(12);
  return font;
}

// There is no layout, so adjustSize gives the label its width, measured with the font inherited
// from the parent. The constructors therefore call setFont before adding labels. The object name
// matters too: TFormProgress::showEvent finds two of its labels by name.
QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->move(x, y);
  label->adjustSize();
  return label;
}

QPushButton* AddButton(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(x, y, 75, 25);
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one.
  // With this off, Enter acts only where a constructor sets a default button, so it does not
  // answer the overwrite question.
  button->setAutoDefault(false);
  return button;
}

int TextWidth(const QWidget* widget, const QString& text) {
  return QFontMetrics(widget->font()).horizontalAdvance(text);
}

}  // namespace

// --- overwrite ----------------------------------------------------------------

TFormOverwrite::TFormOverwrite(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FormOverwrite"));
  setWindowTitle(QStringLiteral("Overwrite?"));
  // CustomizeWindowHint drops the usual title bar controls and only the title is added back, so
  // the question has no close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setFont(DialogFont());
  resize(420, 131);
  setFixedHeight(131);
  setMinimumWidth(360);
  Label_ReplaceThis = AddLabel(this, "Label_ReplaceThis", QStringLiteral("Replace this file"), 4, 12);
  LabelFilenameOld = AddLabel(this, "LabelFilenameOld", QString(), 94, 12);
  LabelFileinfoOld = AddLabel(this, "LabelFileinfoOld", QString(), 94, 28);
  Label_WithThis = AddLabel(this, "Label_WithThis", QStringLiteral("With this file"), 4, 52);
  LabelFilenameNew = AddLabel(this, "LabelFilenameNew", QString(), 94, 52);
  LabelFileinfoNew = AddLabel(this, "LabelFileinfoNew", QString(), 94, 68);
  // Uses the height set above: 131 - 25 - 4 puts the buttons at 102.
  const int top = height() - 25 - 4;
  ButtonYes = AddButton(this, "ButtonYes", QStringLiteral("&Yes"), 4, top);
  ButtonYesToAll = AddButton(this, "ButtonYesToAll", QStringLiteral("Y&es to all"), 84, top);
  ButtonNo = AddButton(this, "ButtonNo", QStringLiteral("&No"), 164, top);
  ButtonNoToAll = AddButton(this, "ButtonNoToAll", QStringLiteral("N&o to all"), 244, top);
  connect(ButtonYes, &QPushButton::clicked, this, &TFormOverwrite::ButtonYesClick);
  connect(ButtonYesToAll, &QPushButton::clicked, this, &TFormOverwrite::ButtonYesToAllClick);
  connect(ButtonNo, &QPushButton::clicked, this, &TFormOverwrite::ButtonNoClick);
  connect(ButtonNoToAll, &QPushButton::clicked, this, &TFormOverwrite::ButtonNoToAllClick);
  LoadPreferencesOnce();
}

// The two fields carry the answer, not the dialog's return code; the field result also hides
// QDialog::result(). accept or reject is then needed to end the modal run.
void TFormOverwrite::Answer(int all, int overwrite) {
  toAll = all;
  result = overwrite;
  if (overwrite) accept();
  else reject();
}

bool TFormOverwrite::ApplyScriptedAnswer(const QString& answer) {
  // Case and surrounding spaces do not matter here. An empty or unknown word skips this one file
  // and leaves later questions open.
  const QString word = answer.trimmed().toLower();
  if (word == QLatin1String("yes")) ButtonYesClick();
  else if (word == QLatin1String("yestoall")) ButtonYesToAllClick();
  else if (word == QLatin1String("notoall")) ButtonNoToAllClick();
  else ButtonNoClick();
  return result == 1;
}

void TFormOverwrite::keyPressEvent(QKeyEvent* event) {
  // Escape counts as No for this file only. QDialog would call reject() alone and leave both
  // fields as they were.
  if (event->key() == Qt::Key_Escape) {
    Answer(0, 0);
    return;
  }
  QDialog::keyPressEvent(event);
}

void TFormOverwrite::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The text column starts after the wider caption: captions of 80 and 70 pixels give x = 88. The
  // dialog is then resized for the longest of the four texts, so it also shrinks again after a
  // question with long names, but not below its minimum width.
  const int x = std::max(TextWidth(Label_ReplaceThis, Label_ReplaceThis->text()),
                         TextWidth(Label_WithThis, Label_WithThis->text())) + 8;
  int widest = 0;
  for (QLabel* label : {LabelFilenameOld, LabelFileinfoOld, LabelFilenameNew, LabelFileinfoNew})
    widest = std::max(widest, TextWidth(this, label->text()));
  resize(std::max(minimumWidth(), widest + x + 4), height());
  for (QLabel* label : {LabelFilenameOld, LabelFileinfoOld, LabelFilenameNew, LabelFileinfoNew})
    label->setGeometry(x, label->y(), width() - 8 - x, label->sizeHint().height());
  int bw = 75;
  for (QPushButton* button : {ButtonYes, ButtonYesToAll, ButtonNo, ButtonNoToAll})
    bw = std::max(bw, TextWidth(this, button->text()) + 6);
  // Places the buttons from right to left, all as wide as the widest. With a width of 420 and bw =
  // 75 they start at 341, 262, 183 and 104.
  int left = width() - bw - 4;
  for (QPushButton* button : {ButtonNoToAll, ButtonNo, ButtonYesToAll, ButtonYes}) {
    button->setGeometry(left, button->y(), bw, button->height());
    left -= bw + 4;
  }
  PositionOnActiveMonitor(this, true);
}

// --- password -----------------------------------------------------------------

TFormEnterPassword::TFormEnterPassword(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FormEnterPassword"));
  setWindowTitle(QStringLiteral("Enter password"));
  // This dialog has a close button, which ends it without running ButtonCancelClick. AskPassword
  // presets result to -1 for that case.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont());
  setFixedSize(299, 86);
  Label_Password = AddLabel(this, "Label_Password", QStringLiteral("&Password:"), 4, 20);
  EditPassword = new QLineEdit(this);
  EditPassword->setObjectName(QStringLiteral("EditPassword"));
  EditPassword->setGeometry(64, 16, 230, 23);
  EditPassword->setEchoMode(QLineEdit::Password);
  EditPassword->setMaxLength(128);
  EditPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
  Label_Password->setBuddy(EditPassword);
  const int top = height() - 25 - 4;
  ButtonOK = AddButton(this, "ButtonOK", QStringLiteral("&OK"), 4, top);
  ButtonOK->setDefault(true);
  ButtonCancel = AddButton(this, "ButtonCancel", QStringLiteral("&Cancel"), 84, top);
  connect(ButtonOK, &QPushButton::clicked, this, &TFormEnterPassword::ButtonOKClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &TFormEnterPassword::ButtonCancelClick);
  LoadPreferencesOnce();
}

void TFormEnterPassword::ButtonOKClick() {
  result = 0;
  accept();
}

void TFormEnterPassword::ButtonCancelClick() {
  result = -1;
  reject();
}

bool TFormEnterPassword::ApplyScriptedAnswer(const QString& answer) {
  // The prefix is 9 characters long and is compared exactly, without trimming, so spaces in the
  // password survive: "password: a" gives " a". A bare "password:" confirms an empty password.
  if (answer.startsWith(QLatin1String("password:"))) EditPassword->setText(answer.mid(9));
  else if (answer.trimmed().toLower() != QLatin1String("ok")) {
    ButtonCancelClick();
    return false;
  }
  ButtonOKClick();
  return true;
}

void TFormEnterPassword::keyPressEvent(QKeyEvent* event) {
  // Going through the Cancel handler sets result to -1; the base class would only reject the
  // dialog.
  if (event->key() == Qt::Key_Escape) {
    ButtonCancelClick();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TFormEnterPassword::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  EditPassword->selectAll();
  EditPassword->setFocus();
  // The edit field starts 4 pixels after the label and ends 10 before the right edge: a label 56
  // wide at x = 4 gives left = 64 and a width of 299 - 64 - 10 = 225.
  const int left = Label_Password->x() + Label_Password->width() + 4;
  EditPassword->setGeometry(left, EditPassword->y(), width() - left - 10, EditPassword->height());
  PositionOnActiveMonitor(this, true);
}

// --- progress -----------------------------------------------------------------

struct TFormProgress::Targets {
  struct Bar : ArchiveProgressBar {
    explicit Bar(QProgressBar* bar) : bar(bar) {}
    // QProgressBar ignores a value outside its range, so an unclamped 103 would leave the bar
    // where it was instead of filling it.
    void SetPosition(int percent) override { bar->setValue(std::clamp(percent, 0, 100)); }
    QProgressBar* bar;
  };
  struct Panel : ArchiveStatusPanel {
    explicit Panel(QLabel* label) : label(label) {}
    void SetText(const QString& text) override { label->setText(text); }
    QLabel* label;
  };
  Targets(TFormProgress& form) : current(form.CurrentProgress), total(form.TotalProgress), panel(form.StatusPanel) {}
  Bar current;
  Bar total;
  Panel panel;
};

TFormProgress::TFormProgress(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FormProgress"));
  setWindowTitle(QStringLiteral("Progress"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint);
  setFont(DialogFont());
  resize(284, 151);
  setFixedHeight(151);
  setMinimumWidth(280);
  Label_PleaseWait = AddLabel(this, "Label_PleaseWait", QStringLiteral("Please wait ..."), 4, 12);
  QFont bold(QStringLiteral("Tahoma"));
  bold.setPixelSize(11);
  bold.setBold(true);
  Label_PleaseWait->setFont(bold);
  // The label was sized for the dialog font and must be measured again for the bold one.
  Label_PleaseWait->adjustSize();
  AddLabel(this, "Label_CurrentFile", QStringLiteral("Current file"), 4, 40);
  AddLabel(this, "Label_TotalArchive", QStringLiteral("Total archive"), 4, 64);
  auto bar = [this](const char* name, int top) {
    auto* b = new QProgressBar(this);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(88, top, 192, 16);
    b->setRange(0, 100);
    b->setTextVisible(false);
    return b;
  };
  CurrentProgress = bar("CurrentProgress", 40);
  TotalProgress = bar("TotalProgress", 64);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  StatusPanel = new QLabel(StatusBar1);
  StatusPanel->setObjectName(QStringLiteral("StatusBar1Panel0"));
  StatusPanel->setMinimumWidth(300);
  StatusBar1->addWidget(StatusPanel, 1);
  const int statusHeight = 20;
  StatusBar1->setGeometry(0, height() - statusHeight, width(), statusHeight);
  ButtonCancel = AddButton(this, "ButtonCancel", QStringLiteral("Cancel"), 105, height() - 25 - statusHeight - 4);
  // Enter presses Cancel in this window, unlike in the overwrite question.
  ButtonCancel->setDefault(true);
  ButtonCancel->setAutoDefault(true);
  connect(ButtonCancel, &QPushButton::clicked, this, &TFormProgress::ButtonCancelClick);
  LoadPreferencesOnce();
}

// Defined here because Targets is complete only in this file; the unique_ptr could not delete it
// where the header merely declares it.
TFormProgress::~TFormProgress() = default;

void TFormProgress::ShowModeless() {
  closing_ = false;
  setModal(false);
  show();
  // Lets the window paint before the caller goes on with work that may keep the thread from its
  // event loop.
  QCoreApplication::processEvents();
}

void TFormProgress::Attach(KXArchive& model) {
  // The model receives addresses inside this form. They end with the form, and a second Attach
  // frees the adapters handed out by the first.
  targets_ = std::make_unique<Targets>(*this);
  model.setProgressBars(&targets_->current, &targets_->total);
  model.setStatusPanel(&targets_->panel);
  model.setCancelIndicator(&cancelRequested);
}

void TFormProgress::CloseByCaller() {
  // close() delivers the close event before it returns, so the flag must be up first. It is
  // lowered again afterwards so that later attempts by the user are refused.
  closing_ = true;
  close();
  closing_ = false;
  isShown = false;
}

void TFormProgress::ButtonCancelClick() {
  // Only raises the flag whose address Attach gave to the model; the window stays open until
  // CloseByCaller. Nothing in this form lowers the flag again.
  cancelRequested = 1;
  QCoreApplication::processEvents();
}

void TFormProgress::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  isShown = true;
  // The bars start 8 pixels after the longer caption's right edge: with x = 74 and a width of 284
  // they start at 82 and are 284 - 82 - 4 = 198 wide.
  int x = 0;
  for (const char* name : {"Label_CurrentFile", "Label_TotalArchive"})
    if (auto* label = findChild<QLabel*>(QLatin1String(name)))
      x = std::max(x, label->x() + TextWidth(this, label->text()));
  for (QProgressBar* bar : {CurrentProgress, TotalProgress})
    bar->setGeometry(x + 8, bar->y(), width() - (x + 8) - 4, bar->height());
  StatusBar1->setGeometry(0, height() - StatusBar1->height(), width(), StatusBar1->height());
  ButtonCancel->move((width() - ButtonCancel->width()) / 2, ButtonCancel->y());
  PositionOnActiveMonitor(this, true);
}

void TFormProgress::closeEvent(QCloseEvent* event) {
  // Refuses each close request that does not come from CloseByCaller, such as one from the system
  // menu.
  if (!closing_) {
    event->ignore();
    return;
  }
  isShown = false;
  QDialog::closeEvent(event);
}

void TFormProgress::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  MinimizeApplicationWith(this, event);
}

void MinimizeApplicationWith(QWidget* dialog, QEvent* event) {
  // Only the change into the minimized state counts; restoring the dialog does nothing here.
  if (event->type() != QEvent::WindowStateChange || !dialog->isMinimized()) return;
  // The main window stays disabled: the extraction is still running.
  if (ArchiveWindowHost* host = CurrentArchiveWindowHost()) host->Window()->showMinimized();
}

void TFormProgress::reject() {
  // Escape reaches this method through QDialog and is ignored. The call must pass while closing_
  // is set, because QDialog::closeEvent itself calls reject() and keeps the window open if it is
  // still visible afterwards.
  if (closing_) QDialog::reject();
}

// --- instances ------------------------------------------------------------------

bool EnsureFormOverwrite() {
  // Made without a parent, so no other window deletes it. The result is true whether or not the
  // instance existed before; the other two Ensure functions work the same way.
  if (!FormOverwrite) FormOverwrite = new TFormOverwrite;
  return true;
}

bool EnsureFormEnterPassword() {
  if (!FormEnterPassword) FormEnterPassword = new TFormEnterPassword;
  return true;
}

bool EnsureFormProgress() {
  if (!FormProgress) FormProgress = new TFormProgress;
  return true;
}

// Resetting each pointer lets a later Ensure call make a new instance instead of using a deleted
// one. Deleting the progress form also frees the adapters and the cancel flag given out by Attach,
// so no model may use them after this.
void DestroyArchiveDialogs() {
  delete FormOverwrite;
  FormOverwrite = nullptr;
  delete FormEnterPassword;
  FormEnterPassword = nullptr;
  delete FormProgress;
  FormProgress = nullptr;
}

// --- prompts --------------------------------------------------------------------

OverwriteAnswer WindowArchivePrompts::AskOverwrite(const OverwriteQuestion& question) {
  EnsureFormOverwrite();
  FormOverwrite->LabelFilenameOld->setText(question.filenameOld);
  FormOverwrite->LabelFileinfoOld->setText(question.fileinfoOld);
  FormOverwrite->LabelFilenameNew->setText(question.filenameNew);
  FormOverwrite->LabelFileinfoNew->setText(question.fileinfoNew);
  // The instance is reused, so the previous answer must be cleared. A run that ends without an
  // answer then counts as No.
  FormOverwrite->result = 0;
  FormOverwrite->toAll = 0;
  ktv::platform::CurrentDialogs().RunModal(*FormOverwrite);
  // toAll is tested first because "Yes to all" also sets result to 1; the other order would report
  // it as a plain Yes.
  if (FormOverwrite->toAll == 1) return OverwriteAnswer::YesToAll;
  if (FormOverwrite->toAll == 2) return OverwriteAnswer::NoToAll;
  return FormOverwrite->result == 1 ? OverwriteAnswer::Yes : OverwriteAnswer::No;
}

std::optional<QString> WindowArchivePrompts::AskPassword(const QString&) {
  EnsureFormEnterPassword();
  // Preset to cancelled, so that only ButtonOKClick, which stores 0, can yield a password.
  FormEnterPassword->result = -1;
  ktv::platform::CurrentDialogs().RunModal(*FormEnterPassword);
  // The text is not kept for the next prompt: it may belong to another
  // archive, and it stays in memory no longer than needed.
  const QString password = FormEnterPassword->EditPassword->text();
  FormEnterPassword->EditPassword->clear();
  // Cancelling gives no value, while confirming an empty field gives an empty string; callers can
  // tell the two apart.
  if (FormEnterPassword->result != 0) return std::nullopt;
  return password;
}

void WindowArchivePrompts::WarningBox(const QString& text) { ktv::core::ShowWarningBox(text.toUtf8()); }
