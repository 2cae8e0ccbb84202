// ktvtool: the developers' harness.  "ktvtool <sub-command> args..."
#include "Commands.h"

#include <QCoreApplication>

#include <cstdio>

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
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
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
