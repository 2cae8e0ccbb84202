// ktvtool: the developers' harness.  "ktvtool <sub-command> args..."
#include "Commands.h"

#include "platform/system/Dialogs.h"
#include "platform/system/Folders.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct Command {
  const char* name;
  int (*run)(const QStringList& args);
  const char* summary;
};

const Command kCommands[] = {
#define KTV_COMMAND(name, function, summary) {#name, function, summary},
#include "Commands.def"
#undef KTV_COMMAND
};

void PrintUsage(FILE* to) {
  std::fputs("usage: ktvtool <command> [args...]   (ktvtool <command> --help for more)\n\ncommands:\n", to);
  for (const Command& command : kCommands) std::fprintf(to, "  %-10s %s\n", command.name, command.summary);
}

// Sub-commands that lay out text or draw metafiles or sheet pictures need
// fonts, so a GUI application; without a display it runs on the offscreen
// platform.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) {
  if ((argc > 2 && std::strcmp(argv[1], "doc") == 0 && std::strcmp(argv[2], "render") == 0) ||
      (argc > 2 && std::strcmp(argv[1], "sheet") == 0 && std::strcmp(argv[2], "convert") == 0) ||
      (argc > 1 && std::strcmp(argv[1], "image") == 0)) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a session's runtime folder Qt warns on stderr; the private
    // temporary folder is one of the kind it asks for (0700, ours).
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
      if (const std::optional<QString> folder = ktv::platform::PrivateTempFolder())
        qputenv("XDG_RUNTIME_DIR", folder->toLocal8Bit());
    return std::make_unique<QGuiApplication>(argc, argv);
  }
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

int main(int argc, char** argv) {
  const std::unique_ptr<QCoreApplication> app = MakeApplication(argc, argv);
  // The tool never shows a window: a question that no option answered is
  // printed on stderr and answered Cancel (or No), as in scripted mode with
  // an empty list; KTV_TEST_ANSWERS still scripts the answers.
  if (!ktv::platform::ScriptedModeActive())
    ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(QStringList(), true));
  QStringList args = QCoreApplication::arguments().mid(1);
  if (args.isEmpty()) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const QString name = args.takeFirst();
  if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
    PrintUsage(stdout);
    return kExitOk;
  }
  for (const Command& command : kCommands)
    if (name == QLatin1String(command.name)) return command.run(args);
  PrintError(QStringLiteral("unknown command \"%1\"").arg(name));
  PrintUsage(stderr);
  return kExitUsage;
}
