// "ktvtool text dump|find ...": the text viewer's file view and search.
#include "Commands.h"

#include "viewers/text/ATTextDump.h"

#include <QTextStream>


int RunTextCommand(const QStringList& args) {
  QTextStream out(stdout);
  QTextStream err(stderr);
  return RunTextTool(args, out, err);
}
