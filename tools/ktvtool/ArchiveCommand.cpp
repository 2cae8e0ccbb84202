// ktvtool archive: listing and extraction through the archive model.
#include "Commands.h"

#include "archive/ArchiveTool.h"

int RunArchiveCommand(const QStringList& args) { return RunArchiveTool(args); }
