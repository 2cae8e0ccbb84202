// The program's start: the hidden first form, whose closing ends the
// program, and the command line it runs.
//
//   (none)                       the main window, empty
//   FILE                         the main window, showing FILE when it exists
//   -extract ARCHIVE DESTINATION extraction without the main window
//   -program install|uninstall   associations and the registry keys
//   anything else with 2+ args   "Unknown command [first]"
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace ktv::shell {

enum {
  CMDLINE_STATUS_OK = 0,
  CMDLINE_STATUS_INVALID_COMMAND = 1,
  CMDLINE_STATUS_INVALID_PARAMETERS = 2,
};

class TFormCommandLine : public QWidget {
  Q_OBJECT
 public:
  explicit TFormCommandLine(QWidget* owner = nullptr);
  ~TFormCommandLine() override;

  // The one-time start: a command, or the main window.  Runs once per
  // process, however often it is called.
  void InitializeCmdLine();

  QStringList CommandLineArgs;
  static bool Initialized;

  // The session is ending (log-off or shut-down).  The query answers 1,
  // closing the settings dialog first when it is the active window, so that
  // a modal dialog does not hold the session up; the end answers 1 and
  // closes this form, which ends the program.  The session manager's
  // questions arrive as the application's commitDataRequest, its end as a
  // quit request to the application.
  int MessageHandler_QueryEndSession();
  int MessageHandler_EndSession();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool quitting_ = false;
};

extern TFormCommandLine* FormCommandLine;

// Runs the command of a list of two or more arguments; the status above.
int HandleCommandLine(const QStringList& args);

// "-extract" operands without a folder part get "./" in front.
QString ApplyOperandRule(const QString& operand);

// The "-extract" command; the archive window installs it.  Without it the
// command does nothing.
using CommandExtractHandler =
    std::function<void(const QString& archive, const QString& destination)>;
void SetCommandExtractHandler(CommandExtractHandler handler);

}  // namespace ktv::shell
