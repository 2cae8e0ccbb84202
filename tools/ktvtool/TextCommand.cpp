// ktvtool text dump|find: the text viewer's layout and search without a display.
#include "Commands.h"

#include "viewers/text/ATTextDump.h"

#include <QTextStream>

#include <cstdio>

int RunTextCommand(const QStringList& args) {
  QTextStream out(stdout);
  QTextStream err(stderr);
  return RunTextTool(args, out, err);
}
