// The entry of a module of ktvtool's sub-commands: the application object,
// the scripted answers to questions and the command the run names.  A
// module of one command is built with KTV_TOOL_COMMAND (its function) and
// KTV_TOOL_NAME; such a command needs no window system, so no dialogs.
#include "Commands.h"

#include <QCoreApplication>

#if !defined(KTV_TOOL_COMMAND) || defined(KTV_TOOL_NEEDS_GUI)
#include "platform/system/Dialogs.h"
#include "platform/system/Folders.h"

#include <QGuiApplication>
#endif


#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct Command {
  const char* name;
  int (*run)(const QStringList& args);
};

#ifdef KTV_TOOL_COMMAND
const Command kCommands[] = {{KTV_TOOL_NAME, KTV_TOOL_COMMAND}};
#else
const Command kCommands[] = {
#define KTV_COMMAND(name, function, summary) {#name, function},
#include "Commands.def"
#undef KTV_COMMAND
};
#endif

// Sub-commands that lay out text or draw metafiles or sheet pictures need
// fonts, so a GUI application; without a display it runs on the offscreen
// platform.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) {
#if defined(KTV_TOOL_NEEDS_GUI)
  const bool gui = KTV_TOOL_NEEDS_GUI(argc, argv);
#elif !defined(KTV_TOOL_COMMAND)
  const bool gui = (argc > 2 && std::strcmp(argv[1], "doc") == 0 && std::strcmp(argv[2], "render") == 0) ||
                   (argc > 1 && std::strcmp(argv[1], "sheet") == 0 && SheetCommandNeedsGui(argc, argv)) ||
                   (argc > 1 && std::strcmp(argv[1], "image") == 0);
#endif
#if !defined(KTV_TOOL_COMMAND) || defined(KTV_TOOL_NEEDS_GUI)
  if (gui) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a session's runtime folder Qt warns on stderr; the private
    // temporary folder is one of the kind it asks for (0700, ours).
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
      if (const std::optional<QString> folder = ktv::platform::PrivateTempFolder())
        qputenv("XDG_RUNTIME_DIR", folder->toLocal8Bit());
    return std::make_unique<QGuiApplication>(argc, argv);
  }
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

// Called by ktvtool's main with its own arguments ("ktvtool NAME ...").
extern "C" __attribute__((visibility("default"))) int ktvtoolRun(int argc, char** argv) {
  const std::unique_ptr<QCoreApplication> app = MakeApplication(argc, argv);
#if !defined(KTV_TOOL_COMMAND) || defined(KTV_TOOL_NEEDS_GUI)
  // The tool never shows a window: a question that no option answered is
  // printed on stderr and answered Cancel (or No), as in scripted mode with
  // an empty list; KTV_TEST_ANSWERS still scripts the answers.
  if (!ktv::platform::ScriptedModeActive())
    ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(QStringList(), true));
#endif
  QStringList args = QCoreApplication::arguments().mid(1);
  const QString name = args.takeFirst();
  for (const Command& command : kCommands)
    if (name == QLatin1String(command.name)) return command.run(args);
  PrintError(QStringLiteral("unknown command \"%1\"").arg(name));
  return kExitUsage;
}
