/*
 * Turns the destination operand into an extract folder and runs one extraction with a progress
 * window. The archive's own folder and a literal folder are set on the model here together with
 * "*.*" as the file spec, while for the asked folder the dialog fills in the model and a cancelled
 * dialog ends the command. The busy cursor and progress window enclose the extract() call.
 */
#include "archive/CommandExtract.h"

#include "archive/ArchiveServices.h"
#include "archive/KXArchive.h"

#include <algorithm>

namespace {

// Exactly three characters match: "./?" does, "./?/" or "?" does not.
bool IsOperand(const QString& destination, QChar last) {
  return destination.size() == 3 && destination[0] == '.' && (destination[1] == '/' || destination[1] == '\\') &&
         destination[2] == last;
}

QString FolderOf(const QString& path) {
  const int cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? QStringLiteral("./") : path.left(cut + 1);
}

}  // namespace

int CommandExtract(const QString& archive, const QString& destination, CommandExtractUi& ui) {
  KTV_ARCHIVE_LOG(QStringLiteral("CommandExtract BEGIN"));
  KTV_ARCHIVE_LOG(QStringLiteral("CommandExtract: zipname [%1] destpath [%2]").arg(archive, destination));
  if (ui.IsBusy()) {
    KTV_ARCHIVE_LOG(QStringLiteral("CommandExtract: Already already active, ignoring ..."));
    return 0;
  }
  KXArchive model;
  model.setArchiveName(archive);
  CurrentArchiveServices().LoadPreferences();

  QString dest = destination;
  bool explore = false;
  if (IsOperand(dest, '.')) {
    dest = FolderOf(archive);
    KTV_ARCHIVE_LOG(QStringLiteral("CommandExtract: destpath extracted from zipname [%1]").arg(dest));
  }
  // A folder taken from the archive name ends with a separator, so it cannot match here and goes
  // to the else branch.
  if (IsOperand(dest, '?')) {
    if (!ui.GetExtractOptions(model)) {
      KTV_ARCHIVE_LOG(QStringLiteral("CommandExtract: return -1"));
      return -1;
    }
    dest = model.getExtractDir();
    explore = true;
    KTV_ARCHIVE_LOG(QStringLiteral("CommandExtract: destpath from ExtractDir [%1]").arg(dest));
  } else {
    KTV_ARCHIVE_LOG(QStringLiteral("CommandExtract: Setting ExtractDir to destpath [%1]").arg(dest));
    model.setExtractDir(dest);
    model.setCreateOriginalFolders(true);
    const QStringList all{QStringLiteral("*.*")};
    // The model copies the list, so the local one may go out of scope before extract().
    model.setFileSpecs(&all);
  }

  ui.SetBusy(true);
  ui.ShowProgress(model);
  KTV_ARCHIVE_LOG(QStringLiteral("CommandExtract: Extract begin"));
  const bool ok = model.extract();
  KTV_ARCHIVE_LOG(QStringLiteral("CommandExtract: Extract end"));
  ui.SetBusy(false);
  ui.CloseProgress();
  // Runs for a folder picked in the dialog, whether or not the extraction succeeded.
  if (explore) ui.Explore(model.getExtractDir());
  KTV_ARCHIVE_LOG(QStringLiteral("CommandExtract END"));
  return ok ? 0 : 1;
}
