// ktvtool: one sub-command per area, plain text out.
#include "archive/ArchiveTool.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  if (args.isEmpty()) {
    std::fputs("usage: ktvtool AREA ...  (areas: archive)\n", stderr);
    return 2;
  }
  const QString area = args.takeFirst();
  if (area == QLatin1String("archive")) return RunArchiveTool(args);
  std::fprintf(stderr, "ktvtool: unknown area %s\n", area.toUtf8().constData());
  return 2;
}
