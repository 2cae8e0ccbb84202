/*
 * Runs the "list" and "extract" commands by driving a KXArchive without any window. RunArchiveTool
 * installs ToolServices before a model exists, because setArchiveName() looks up the file-type
 * table at once. Both commands then install a FixedArchivePrompts loaded with the passwords from
 * the command line, run the model, and put the previous prompts back. The exit code is 0 for
 * success, 1 for a failed operation and 2 for wrong usage.
 */
#include "archive/ArchiveTool.h"

#include "archive/ArchiveServices.h"
#include "archive/KXArchive.h"

#include <QFileInfo>

#include <cstdio>

namespace {

void Print(FILE* to, const QString& text) { std::fputs((text + '\n').toUtf8().constData(), to); }

int Usage() {
  Print(stderr, QStringLiteral("usage: ktvtool archive list ARCHIVE [--password P]...\n"
                               "       ktvtool archive extract ARCHIVE [DIR] [--password P]... [--overwrite] "
                               "[--spec S]..."));
  return 2;
}

// Lists the archive; the passwords are tried in order while the archive's
// encrypted directory does not open.
int List(const QString& archive, const QStringList& passwords) {
  auto prompts = std::make_unique<FixedArchivePrompts>();
  prompts->passwords = passwords;
  const FixedArchivePrompts* answers = prompts.get();
  auto previous = SetArchivePrompts(std::move(prompts));
  // Puts the old prompts back on every return path. It is declared before the model, so the model
  // is destroyed first, while the prompts that "answers" points to are still installed.
  struct Restore {
    std::unique_ptr<ArchivePrompts>& previous;
    ~Restore() { SetArchivePrompts(std::move(previous)); }
  } restore{previous};
  KXArchive model;
  model.setArchiveName(archive);
  if (!model.isTypeKnown()) {
    Print(stderr, QStringLiteral("Not an archive type: %1").arg(archive));
    return 1;
  }
  // Has to be checked here, since read() returns true for a file that does not exist.
  if (!QFileInfo::exists(archive)) {
    Print(stderr, QStringLiteral("No such file: %1").arg(archive));
    return 1;
  }
  // Stays set once a password was wrong, because the last attempt may fail with another code after
  // the passwords have run out. With two passwords the loop reads at most three times: tries 0 and
  // 1 may continue, try 2 ends it.
  bool wrongPassword = false;
  for (int tries = 0; !model.read(); ++tries) {
    wrongPassword = wrongPassword || model.errorCode() == kArchiveErrorWrongPassword;
    if (model.errorCode() == kArchiveErrorWrongPassword && tries < passwords.size()) continue;
    if (passwords.isEmpty() && !answers->passwordQuestions.isEmpty())
      Print(stderr, QStringLiteral("%1 is encrypted: its password is needed (--password P)").arg(archive));
    else
      Print(stderr, wrongPassword ? QStringLiteral("Wrong password: %1").arg(archive)
                                  : QStringLiteral("Could not open archive %1").arg(archive));
    return 1;
  }
  for (int row = 0; row < model.getFilteredCount(); ++row) {
    const ArchiveEntry* e = model.getEntry(row);
    // The name is substituted last, so a "%1" inside a member's name is not taken for a
    // placeholder.
    Print(stdout, QStringLiteral("%1\t%2\t%3").arg(e->size).arg(e->packedSize).arg(e->fullName));
  }
  return 0;
}

}  // namespace

// The debug log goes to stderr when KTV_ARCHIVE_LOG is set.
class ToolServices : public DefaultArchiveServices {
 public:
  ToolServices() { logEnabled = qEnvironmentVariableIsSet("KTV_ARCHIVE_LOG"); }
  void WriteDebugLog(const QString& line) override { Print(stderr, line); }
};

int RunArchiveTool(const QStringList& args) {
  if (args.size() < 2) return Usage();
  SetArchiveServices(std::make_unique<ToolServices>());
  const QString command = args[0];
  const QString archive = args[1];
  if (command == QLatin1String("list")) {
    QStringList passwords;
    for (int i = 2; i < args.size(); ++i) {
      if (args[i] != QLatin1String("--password") || i + 1 >= args.size()) return Usage();
      passwords << args[++i];
    }
    return List(archive, passwords);
  }
  if (command != QLatin1String("extract")) return Usage();

  auto prompts = std::make_unique<FixedArchivePrompts>();
  FixedArchivePrompts* answers = prompts.get();
  QString dir = QFileInfo(archive).path();
  QStringList specs;
  bool overwrite = false;
  // An option that lacks its value, such as a trailing "--spec", falls through to the usage
  // message. Of several plain arguments the last one becomes the folder. Returning from this loop
  // needs no clean-up, as the prompts are not installed yet.
  for (int i = 2; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--password") && i + 1 < args.size()) answers->passwords << args[++i];
    else if (args[i] == QLatin1String("--spec") && i + 1 < args.size()) specs << args[++i];
    else if (args[i] == QLatin1String("--overwrite")) overwrite = true;
    else if (!args[i].startsWith(QLatin1String("--"))) dir = args[i];
    else return Usage();
  }
  auto previous = SetArchivePrompts(std::move(prompts));
  KXArchive model;
  model.setArchiveName(archive);
  if (specs.isEmpty()) specs << QStringLiteral("*.*");
  const bool needsListing = specs.size() == 1 && specs[0] != QLatin1String("*.*");
  if (needsListing) model.read();
  model.setExtractDir(dir);
  model.setFileSpecs(&specs);
  model.setExtractMode(overwrite ? kOverwriteAlways : kOverwriteNever);
  const bool ok = model.extract();
  for (const QString& warning : answers->warnings) Print(stderr, warning);
  Print(stdout, QStringLiteral("Extracted %1, failed %2, bad passwords %3%4")
                    .arg(model.getExtractedCount())
                    .arg(model.getFailedCount())
                    .arg(model.getBadPasswordCount())
                    .arg(model.isCancelled() ? QStringLiteral(", cancelled") : QString()));
  // Destroys the prompts installed above, so the warnings behind "answers" must be printed before
  // this.
  SetArchivePrompts(std::move(previous));
  return ok ? 0 : 1;
}
