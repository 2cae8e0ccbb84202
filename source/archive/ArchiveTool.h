// "ktvtool archive": the developers' and tests' harness for the archive model.
//   list ARCHIVE              one line per member: size, packed size, name
//   extract ARCHIVE [DIR] [--password P]... [--overwrite] [--spec S]...
#pragma once

#include <QStringList>

// args start after "archive"; output goes to stdout, errors to stderr.
int RunArchiveTool(const QStringList& args);
