// The entry of a module of ktvtool's sub-commands (ToolEntry.h).  Without
// KTV_TOOL_NO_GUI the module may start the window system and shows no
// dialogs; with it, a run only has a core application.
#include "ToolEntry.h"

#include "Commands.h"

#include <QCoreApplication>

#ifndef KTV_TOOL_NO_GUI
#ifndef KTV_TOOL_ASKS_NOTHING
#include "platform/system/Dialogs.h"
#endif
#include "platform/system/Folders.h"

#include <QGuiApplication>
#endif

#include <cstdio>
#include <memory>

namespace {

// Sub-commands that lay out text or draw metafiles or sheet pictures need
// fonts, so a GUI application; without a display it runs on the offscreen
// platform.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, ToolNeedsGui needsGui) {
#ifndef KTV_TOOL_NO_GUI
  if (needsGui && needsGui(argc, argv)) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a session's runtime folder Qt warns on stderr; the private
    // temporary folder is one of the kind it asks for (0700, ours).
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
      if (const std::optional<QString> folder = ktv::platform::PrivateTempFolder())
        qputenv("XDG_RUNTIME_DIR", folder->toLocal8Bit());
    return std::make_unique<QGuiApplication>(argc, argv);
  }
#else
  (void)needsGui;
#endif
  return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace

void PrintOut(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void PrintError(const QString& text) {
  const QByteArray bytes = QStringLiteral("ktvtool: %1\n").arg(text).toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

int RunToolModule(int argc, char** argv, const ToolCommand* commands, size_t count, ToolNeedsGui needsGui) {
  const std::unique_ptr<QCoreApplication> app = MakeApplication(argc, argv, needsGui);
#if defined(KTV_TOOL_ASKS_NOTHING)
  // Its commands ask nothing; should any code ask all the same, scripted
  // mode with an empty list answers (printed, Cancel or No), without this
  // entry linking the dialogs and the widgets behind them.
  if (!qEnvironmentVariableIsSet("KTV_TEST_ANSWERS")) qputenv("KTV_TEST_ANSWERS", "");
#elif !defined(KTV_TOOL_NO_GUI)
  // The tool never shows a window: a question that no option answered is
  // printed on stderr and answered Cancel (or No), as in scripted mode with
  // an empty list; KTV_TEST_ANSWERS still scripts the answers.
  if (!ktv::platform::ScriptedModeActive())
    ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(QStringList(), true));
#endif
  QStringList args = QCoreApplication::arguments().mid(1);
  const QString name = args.takeFirst();
  for (size_t i = 0; i < count; ++i)
    if (name == QLatin1String(commands[i].name)) return commands[i].run(args);
  PrintError(QStringLiteral("unknown command \"%1\"").arg(name));
  return kExitUsage;
}
