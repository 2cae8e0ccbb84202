/*
 * Keeps the installed ArchiveServices and ArchivePrompts in two function-local slots and builds a
 * default object the first time an empty slot is asked for. The Current functions return
 * references into the slots, and the Set functions swap a new object in and hand the old one back.
 * DefaultArchiveServices takes its file-type table from the 7-Zip library once, at construction,
 * and KXArchive later matches archive names against that table.
 */
#include "archive/ArchiveServices.h"

#include "components/sevenzip/SevenZipLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <set>

namespace {

std::unique_ptr<ArchiveServices>& ServicesSlot() {
  static std::unique_ptr<ArchiveServices> services;
  return services;
}

std::unique_ptr<ArchivePrompts>& PromptsSlot() {
  static std::unique_ptr<ArchivePrompts> prompts;
  return prompts;
}

// A failed load is not reported: the table stays empty, and no name is then recognised as an
// archive.
std::vector<FileTypeRecord> LibraryFileTypes() {
  std::vector<FileTypeRecord> rows;
  try {
    auto library = sevenzip::SevenZipLibrary::Load(sevenzip::SevenZipLibrary::DefaultPath());
    // Several formats can name the same extension; the set lets the first through, so "7z" gives a
    // single row ".7Z".
    std::set<QString> seen;
    for (const auto& format : library->Formats()) {
      for (const QString& ext : format.extensions) {
        const QString upper = '.' + ext.toUpper();
        if (seen.insert(upper).second) rows.push_back({VIEWER_7ZIP, upper, QString(), false, CATEGORY_ARCHIVE});
      }
    }
  } catch (const sevenzip::ESevenZipError&) {
  }
  return rows;
}

}  // namespace

DefaultArchiveServices::DefaultArchiveServices() : fileTypes(LibraryFileTypes()) {}

void DefaultArchiveServices::SetExtractLastFolder(const QString& folder) {
  if (folder.isEmpty()) return;
  extractLastFolder = folder;
  // Runs backwards so that removeAt() does not shift entries still to be checked. With "a/", "B/"
  // stored, setting "b/" leaves "b/", "a/".
  for (int i = extractMru.size() - 1; i >= 0; --i)
    if (extractMru[i].compare(folder, Qt::CaseInsensitive) == 0) extractMru.removeAt(i);
  extractMru.prepend(folder);
  while (extractMru.size() > 5) extractMru.removeLast();
}

QString DefaultArchiveServices::GetExtractDir() {
  if (!prefsLoaded) LoadPreferences();
  QString folder = extractLastFolder;
  // Without a remembered folder the choice falls to "My Extracted Files" under the documents
  // folder, to the documents folder itself if that cannot be created, and to the home folder if
  // there is no documents folder.
  if (folder.isEmpty()) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) {
      folder = QDir::homePath();
    } else {
      const QString mine = QDir(documents).filePath(QStringLiteral("My Extracted Files"));
      folder = QDir().mkpath(mine) ? mine : documents;
    }
  }
  return folder.endsWith('/') ? folder : folder + '/';
}

OverwriteAnswer FixedArchivePrompts::AskOverwrite(const OverwriteQuestion& question) {
  overwriteQuestions << question;
  return overwriteAnswers.isEmpty() ? OverwriteAnswer::No : overwriteAnswers.takeFirst();
}

std::optional<QString> FixedArchivePrompts::AskPassword(const QString& archiveFileName) {
  passwordQuestions << archiveFileName;
  if (passwords.isEmpty()) return std::nullopt;
  return passwords.takeFirst();
}

ArchiveServices& CurrentArchiveServices() {
  auto& slot = ServicesSlot();
  if (!slot) slot = std::make_unique<DefaultArchiveServices>();
  return *slot;
}

ArchivePrompts& CurrentArchivePrompts() {
  auto& slot = PromptsSlot();
  if (!slot) slot = std::make_unique<FixedArchivePrompts>();
  return *slot;
}

// The result is null if the slot was still empty. References obtained earlier from
// CurrentArchiveServices() refer to the returned object and end with it.
std::unique_ptr<ArchiveServices> SetArchiveServices(std::unique_ptr<ArchiveServices> services) {
  std::swap(ServicesSlot(), services);
  return services;
}

std::unique_ptr<ArchivePrompts> SetArchivePrompts(std::unique_ptr<ArchivePrompts> prompts) {
  std::swap(PromptsSlot(), prompts);
  return prompts;
}
