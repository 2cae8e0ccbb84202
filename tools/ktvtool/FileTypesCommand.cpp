// ktvtool filetypes: the extension lookup and the file-type table.
#include "Commands.h"

#include "core/FileTypes.h"

#include <cstdio>

namespace {

// Answers extension lookups and dumps the file-type table, both from StandardFileTypes().
// RunFileTypesCommand takes exactly one argument and either prints the usage, hands over to
// PrintTable, or runs one lookup. Output is gathered in a string and printed once at the end, and
// the exit status tells a script whether a row was found.
const char kFileTypesUsage[] =
    "usage: ktvtool filetypes EXTENSION\n"
    "       ktvtool filetypes --table\n"
    "\n"
    "EXTENSION is looked up as the program looks up a file's extension (upper-cased,\n"
    "one trailing quote removed, trimmed).  Prints the normalised extension, then\n"
    "one line per result: its place, the viewer kind and the description in double\n"
    "quotes, followed by \"multi-purpose\" for a generic extension.\n"
    "--table prints every row as tab-separated values: kind, extension, description,\n"
    "canAssociate (1 or 0), category, under a header line.\n"
    "Exit status: 0 found, 1 no row, 2 wrong usage.\n";

// The description and the suffix go in through one two-string arg call, so a percent sign with a
// digit inside the description is not taken for a placeholder.
QString ResultLine(const char* place, int kind, const QString& description, bool multiPurpose) {
  return QStringLiteral("%1 %2 \"%3\"%4\n")
      .arg(QLatin1String(place))
      .arg(kind)
      .arg(description, multiPurpose ? QStringLiteral(" multi-purpose") : QString());
}

int PrintTable() {
  QString out = QStringLiteral("kind\textension\tdescription\tcanAssociate\tcategory\n");
  for (const FileTypeRecord& row : StandardFileTypes()) {
    out += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
               .arg(row.kind)
               .arg(row.extension, row.description)
               .arg(row.canAssociate ? 1 : 0)
               .arg(row.category);
  }
  PrintOut(out);
  return kExitOk;
}

}  // namespace

int RunFileTypesCommand(const QStringList& args) {
  // A lone --help is a success on stdout; no argument or more than one puts the same text on
  // stderr with the usage status.
  if (args.size() != 1 || args[0] == QLatin1String("--help")) {
    std::fputs(kFileTypesUsage, args.size() == 1 ? stdout : stderr);
    return args.size() == 1 ? kExitOk : kExitUsage;
  }
  if (args[0] == QLatin1String("--table")) return PrintTable();

  QString extension = args[0];
  // -1 marks a kind that has no result; secondKind is tested against it below.
  int firstKind = -1, secondKind = -1;
  QString firstDescription, secondDescription;
  bool firstMultiPurpose = false, secondMultiPurpose = false;
  const bool found = LookUpFileTypes(StandardFileTypes(), extension, firstKind, secondKind,
                                     firstDescription, secondDescription, firstMultiPurpose,
                                     secondMultiPurpose);
  // Built only after the lookup, since the line shows the normalised extension.
  QString out = QStringLiteral("extension %1\n").arg(extension);
  if (!found) {
    out += QStringLiteral("no row\n");
  } else {
    out += ResultLine("first", firstKind, firstDescription, firstMultiPurpose);
    if (secondKind != -1) out += ResultLine("second", secondKind, secondDescription, secondMultiPurpose);
  }
  PrintOut(out);
  return found ? kExitOk : kExitFailed;
}
