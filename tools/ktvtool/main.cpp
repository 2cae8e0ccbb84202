// The developers' harness: one sub-command per area.
#include "viewers/text/ATTextDump.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments();
  arguments.removeFirst();
  QTextStream out(stdout);
  QTextStream err(stderr);
  if (arguments.isEmpty()) {
    err << "usage: ktvtool text ...\n";
    return 2;
  }
  const QString area = arguments.takeFirst();
  if (area == QLatin1String("text")) return RunTextTool(arguments, out, err);
  err << "unknown area: " << area << '\n';
  return 2;
}
