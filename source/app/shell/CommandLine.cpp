/*
 * Decides what the program does at start and how it ends. A hidden widget takes the arguments
 * once: two or more are run as a command through HandleCommandLine, after which the widget closes,
 * while fewer bring up the main window. A finished command, a main window that fails to open and
 * the end of the session all lead to this widget's close(), whose closeEvent quits the
 * application. The quitting_ flag tells that quit from one requested elsewhere, which the event
 * filter turns into an orderly exit.
 */
#include "app/shell/CommandLine.h"

#include "core/Configuration.h"
#include "core/DebugLog.h"
#include "core/MessageBoxes.h"
#include "app/shell/FormMain.h"
#include "app/shell/FormSettings.h"
#include "app/shell/StartupWarmUp.h"
#include "app/shell/TerminationSignal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSessionManager>

#include <exception>

namespace ktv::shell {

using ktv::core::kLogGeneral;

TFormCommandLine* FormCommandLine = nullptr;
bool TFormCommandLine::Initialized = false;

namespace {

// A function-local static is built on first use, so the handler can be set at any point of
// start-up. It stays empty until SetCommandExtractHandler is called.
CommandExtractHandler& ExtractHandler() {
  static CommandExtractHandler handler;
  return handler;
}

bool SameCommand(const QString& argument, const char* command) {
  return argument.compare(QLatin1String(command), Qt::CaseInsensitive) == 0;
}

}  // namespace

void SetCommandExtractHandler(CommandExtractHandler handler) {
  ExtractHandler() = std::move(handler);
}

// "a.zip" becomes "./a.zip", while "sub/a.zip" and "/tmp/a.zip" stay as they are, since one slash
// anywhere is enough.
QString ApplyOperandRule(const QString& operand) {
  if (operand.contains(QLatin1Char('/'))) return operand;
  return QStringLiteral("./") + operand;
}

TFormCommandLine::TFormCommandLine(QWidget* owner)
    : QWidget(owner, Qt::FramelessWindowHint | Qt::Tool) {
  setObjectName(QStringLiteral("FormCommandLine"));
  setEnabled(false);
  resize(165, 72);
  if (!cfg->prefsLoaded) cfg->LoadPreferences();
  // The session manager's questions reach both forms: a log-off may go on
  // once the main window has offered unsaved changes for saving.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    bool go = MessageHandler_QueryEndSession() == 1;
    if (FormMain && manager.allowsInteraction()) {
      // The call stands left of "go" so that the main window is asked whatever the first answer
      // was. It may show dialogs only between allowsInteraction() and release().
      go = FormMain->MessageHandler_QueryEndSession() == 1 && go;
      manager.release();
    }
    if (!go) manager.cancel();
  });
  // The session manager's end of the session reaches the application as a
  // quit request (a state save alone, as at a checkpoint, ends nothing).
  qApp->installEventFilter(this);
  // A plain kill ends the program as closing its window does.
  RouteTerminationSignal(this, [this] {
    if (FormMain && FormMain->isVisible())
      FormMain->close();
    else
      close();
  });
}

// Acts on a quit request but does not swallow it: the event still goes on to the application.
// Without the quitting_ test, the quit() in closeEvent could come back here and start the exit
// again.
bool TFormCommandLine::eventFilter(QObject* watched, QEvent* event) {
  // The program's own quits come only once this form is closing.
  if (event->type() == QEvent::Quit && watched == qApp && !quitting_) {
    if (FormMain) FormMain->ExitKestrovaTarnview();
    MessageHandler_EndSession();
  }
  return QWidget::eventFilter(watched, event);
}

int TFormCommandLine::MessageHandler_QueryEndSession() {
  WriteDebugLog(kLogGeneral, "TFormCommandLine::MessageHandler_QueryEndSession");
  try {
    if (FormSettings && FormSettings->isVisible() &&
        (FormSettings->isActiveWindow() || QApplication::activeModalWidget() == FormSettings))
      FormSettings->reject();
  } catch (const std::exception&) {
    // The session ends anyway.
  }
  return 1;
}

int TFormCommandLine::MessageHandler_EndSession() {
  WriteDebugLog(kLogGeneral, "TFormCommandLine::MessageHandler_EndSession");
  close();
  return 1;
}

TFormCommandLine::~TFormCommandLine() {
  // Keeps the global from dangling after a delete; the comparison leaves it alone when another
  // instance is destroyed.
  if (FormCommandLine == this) FormCommandLine = nullptr;
}

void TFormCommandLine::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The form has to be shown but not seen, so it shrinks to one pixel and moves far off to the
  // left.
  resize(1, 1);
  move(-10000, y());
}

void TFormCommandLine::closeEvent(QCloseEvent* event) {
  // Must be set before quit(), because eventFilter reads it when the resulting Quit event arrives.
  quitting_ = true;
  event->accept();
  QCoreApplication::quit();
}

void TFormCommandLine::InitializeCmdLine() {
  if (Initialized) return;
  // Set before any work, because events are processed further down and a call arriving then must
  // return at once.
  Initialized = true;
  InitDebugLog();
  CommandLineArgs = QCoreApplication::arguments().mid(1);
  // A single argument is never a command: "-extract" alone goes to the main window like a file
  // name, while "-extract a.zip out" counts three and runs.
  if (CommandLineArgs.size() > 1) {
    try {
      const int status = HandleCommandLine(CommandLineArgs);
      if (status == CMDLINE_STATUS_INVALID_PARAMETERS) WarningBox("Unknown parameters");
      if (status == CMDLINE_STATUS_INVALID_COMMAND)
        WarningBox("Unknown command [%ls]", CommandLineArgs.first());
    } catch (const std::exception& error) {
      // A command that fails ends the program too, with its error shown.
      WarningBox("%s", error.what());
    }
    close();
    return;
  }
  try {
    EnsureFormMain();
    FormMain->SetArguments(CommandLineArgs);
    FormMain->show();
  } catch (const std::exception& error) {
    WriteDebugLog(kLogGeneral, "TFormCommandLine::InitializeCmdLine: main window FAILED: %s",
                  error.what());
    WarningBox("%s", error.what());
    close();
    return;
  }
  QCoreApplication::processEvents();
}

int HandleCommandLine(const QStringList& args) {
  StartupWarmUp::WaitForFontConfiguration();  // its messages lay out text
  cfg->LoadPreferences();
  QCoreApplication::processEvents();
  for (int i = 0; i < args.size(); ++i)
    WriteDebugLog(kLogGeneral, "TFormCommandLine::HandleCommandLine: args[%d]=[%ls]", i, args[i]);
  if (args.isEmpty()) {
    WriteDebugLog(kLogGeneral, "HandleCommandLine::HandleCommandLine: ERROR, args empty");
    return CMDLINE_STATUS_INVALID_COMMAND;
  }
  const QString& command = args.first();
  WriteDebugLog(kLogGeneral, "HandleCommandLine: command [%ls]", command);
  if (SameCommand(command, "-extract")) {
    // The command itself counts, so three means one archive and one destination.
    if (args.size() != 3) {
      WriteDebugLog(kLogGeneral, "HandleCommandLine: Wrong number of parameters");
      return CMDLINE_STATUS_INVALID_PARAMETERS;
    }
    const QString archive = ApplyOperandRule(args[1]);
    const QString destination = ApplyOperandRule(args[2]);
    // With no handler installed the command only logs and still returns CMDLINE_STATUS_OK, so no
    // warning appears.
    if (ExtractHandler())
      ExtractHandler()(archive, destination);
    else
      WriteDebugLog(kLogGeneral, "HandleCommandLine: no extraction in this build");
  } else if (SameCommand(command, "-program")) {
    // Relies on the list holding at least two entries, which InitializeCmdLine checks before
    // calling.
    const QString& operand = args[1];
    if (SameCommand(operand, "install")) {
      cfg->SavePreferences();
      cfg->SetFileAssociations();
    } else if (SameCommand(operand, "uninstall")) {
      // Install and uninstall make the same SetFileAssociations call; what differs is the list,
      // emptied and saved here beforehand.
      cfg->AssociatedExts.Clear();
      cfg->Pref.CheckForUpdates = false;
      cfg->SavePreferences();
      cfg->SetFileAssociations();
      cfg->RemoveProductKeys();
    } else {
      WriteDebugLog(kLogGeneral,
                    "HandleCommandLine: Wrong parameter, returning CMDLINE_STATUS_INVALID_PARAMETERS");
      return CMDLINE_STATUS_INVALID_PARAMETERS;
    }
  } else {
    WriteDebugLog(kLogGeneral,
                  "HandleCommandLine: Wrong command, returning CMDLINE_STATUS_INVALID_COMMAND");
    return CMDLINE_STATUS_INVALID_COMMAND;
  }
  WriteDebugLog(kLogGeneral, "HandleCommandLine END - returning CMDLINE_STATUS_OK");
  return CMDLINE_STATUS_OK;
}

}  // namespace ktv::shell
