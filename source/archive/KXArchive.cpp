/*
 * Holds the model of one archive: its members, its folders, the rows a view shows, and the state
 * of an extraction. setArchiveName() looks up the extension and creates the 7-Zip adapter, which
 * read() and extract() then call to do the work. Rows are indexes into entries_ kept in filtered_;
 * applyFilters() rebuilds them and sortEntries() reorders them, so sorting belongs after
 * filtering. During an operation CommonProgress() updates the bars, polls the cancel flag and
 * keeps the event loop running. The folder used by an extraction is stored in the preferences when
 * it ends.
 */
#include "archive/KXArchive.h"

#include "archive/ArchiveServices.h"
#include "archive/KXArchive7Zip.h"
#include "archive/Wildcard.h"
#include "components/sevenzip/SevenZipTime.h"
#include "formats/common/AsciiCase.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <new>
#include <unordered_set>

namespace {

QString Bool(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString Pointer(const void* p) { return QString::asprintf("%p", p); }

// Extension of the last path component, dot included; empty without a dot.
QString ExtensionOf(const QString& name) {
  // A dot in a folder name does not count: "a.b/file" gives an empty result, "x/a.tar.gz" gives
  // ".gz".
  const int slash = std::max({name.lastIndexOf('/'), name.lastIndexOf('\\')});
  const int dot = name.lastIndexOf('.');
  return dot > slash ? name.mid(dot) : QString();
}

const QCollator& LocaleCollator() {
  // Built on the first call and shared afterwards, since sorting asks for it on every comparison.
  // A later change of the default locale has no effect on it.
  static const QCollator collator = [] {
    QCollator c{QLocale()};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  return collator;
}

}  // namespace

QString FormatDateTimeC(const QDateTime& time) {
  const QLocale locale;
  QString text = locale.toString(time.date(), QLocale::ShortFormat);
  // A time of exactly midnight is left out, so such a value shows as a bare date.
  if (time.time() != QTime(0, 0)) text += ' ' + locale.toString(time.time(), QLocale::LongFormat);
  return text;
}

// A packed size of -1 means unknown and is shown as blank. The ratio is the percentage saved: s =
// 200, p = 50 gives v = 25 and ratio 75, while s = 100, p = 150 gives ratio -50. A member that
// grew to 601% or more gets -1 and ratio 0, so the lowest ratio is -500. An empty member keeps p
// with ratio 0, which also avoids dividing by zero.
void ComputePackedAndRatio(std::int64_t s, std::int64_t p, std::int64_t& packedSize, std::int32_t& ratio) {
  ratio = 0;
  if (s == 0) {
    packedSize = p;
  } else if (p == 0) {
    packedSize = -1;
  } else if (s < 0 || p < 0) {
    packedSize = p;
  } else {
    // Exact percentage, truncated toward zero: a factor 100 / s rounded to
    // single precision first made a stored 6-of-6 member read 1%.
    const long double product = static_cast<long double>(p) * 100.0L / static_cast<long double>(s);
    // Capped before the cast, because the percentage can exceed 64 bits: the largest p with s = 1
    // gives about 9.2e20, and converting that would be undefined.
    const std::int64_t v = product >= 1e12L ? static_cast<std::int64_t>(1e12) : static_cast<std::int64_t>(product);
    if (v >= 601) {
      packedSize = -1;
    } else {
      packedSize = p;
      ratio = static_cast<std::int32_t>(100 - v);
    }
  }
}

// A backslash followed by at most one more character also counts as the root, so "\a" does and
// "\ab" does not.
bool IsRootFolder(const QString& folder) {
  return folder.isEmpty() || folder == QLatin1String("\\") || folder == QLatin1String("/") ||
         (folder.startsWith('\\') && folder.size() <= 2);
}

// Keeps the separator, so FolderPart() and NamePart() joined give the full name again:
// "docs\a.txt" splits into "docs\" and "a.txt". A "/" does not split, as the model stores paths
// with backslashes.
QString FolderPart(const QString& fullName) {
  const int cut = std::max(fullName.lastIndexOf('\\'), fullName.lastIndexOf(':'));
  return cut < 0 ? QString() : fullName.left(cut + 1);
}

QString NamePart(const QString& fullName) { return NameView(fullName).toString(); }

// Returns a view into the caller's string, which must outlive it. Filtering and sorting use it to
// avoid a new string per member.
QStringView NameView(QStringView fullName) {
  for (qsizetype i = fullName.size() - 1; i >= 0; --i)
    if (fullName[i] == u'\\' || fullName[i] == u':') return fullName.mid(i + 1);
  return fullName;
}

KXArchive::KXArchive() = default;

KXArchive::~KXArchive() {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::~KXArchive BEGIN"));
  // The adapter was given a pointer to this object, so it is destroyed here, while the other
  // members still exist.
  adapter_.reset();
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::~KXArchive END"));
}

// --- naming and detection ---------------------------------------------------

bool IsCompressedTarName(const QString& archiveName) {
  // Looks at the last extension alone: "a.tgz" matches, "a.tar.gz" does not, because its extension
  // is ".gz".
  const QString ext = UpperAscii(ExtensionOf(archiveName));
  for (const char* tar : {".TGZ", ".TBZ", ".TBZ2", ".TXZ", ".TAZ"})
    if (ext == QLatin1String(tar)) return true;
  return false;
}

// An empty name is refused and the earlier one kept. The result is true even for an unknown type;
// isTypeKnown() tells whether the extension was recognised.
bool KXArchive::setArchiveName(const QString& name) {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setArchiveName BEGIN"));
  if (name.isEmpty()) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setArchiveName: No name specified"));
    return false;
  }
  archive_name_ = name;
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setArchiveName: Name [%1]").arg(name));
  if (QDir::isRelativePath(name)) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setArchiveName: No drive specified in filename"));
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setArchiveName: Trying to get drive from current directory [%1]")
                        .arg(QDir::currentPath()));
  }
  detectArchiveType();
  return true;
}

bool KXArchive::detectArchiveType() {
  QString ext = UpperAscii(ExtensionOf(archive_name_));
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::detectArchiveType: BEGIN. Ext [%1]").arg(ext));
  if (ext.isEmpty()) return false;
  // Drops a closing quote left on the name, so that a name ending in .zip" is still looked up as
  // ".ZIP".
  if (ext.endsWith('"') || ext.endsWith('\'')) ext.chop(1);
  for (const FileTypeRecord& row : CurrentArchiveServices().FileTypes()) {
    if (row.kind == VIEWER_7ZIP && row.extension == ext) {
      KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::detectArchiveType: Found it in list."));
      init7ZIP();
      return true;
    }
  }
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::detectArchiveType: END. Unknown archive"));
  return false;
}

void KXArchive::init7ZIP() {
  type_known_ = true;
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::init7ZIP BEGIN"));
  // An adapter that exists already is kept, so naming another archive does not create a second
  // one.
  if (!adapter_) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::init7ZIP: Allocating TKXArchive7Zip"));
    try {
      adapter_ = std::make_unique<TKXArchive7Zip>(this);
    } catch (const std::bad_alloc&) {
      KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::init7ZIP: Allocating TKXArchive7Zip FAILED - Out of memory?"));
      error_code_ = kArchiveErrorNoAdapter;
      CommonError(QString(), QStringLiteral("out of memory allocating TKXArchive7Zip component"), QString(),
                  kArchiveErrorNoAdapter);
    }
  }
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::init7ZIP END"));
}

// --- listing ----------------------------------------------------------------

void KXArchive::beginOperation() {
  // Clears the state of the previous operation. The percentages start at -1, a value no real
  // report has, so a first report of 0% still counts as a change and reaches the bars.
  error_code_ = 0;
  cancelled_ = false;
  last_file_pct_ = -1;
  last_archive_pct_ = -1;
  bad_passwords_ = 0;
}

bool KXArchive::read() {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::read BEGIN"));
  // needs_read_ is cleared after a successful read, so a repeated call costs nothing, while a
  // failed one can be tried again, for example with the next password. The error code separates a
  // wrong password from an archive that does not open.
  if (!needs_read_) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::read - use cached data"));
    return true;
  }
  if (!QFileInfo::exists(archive_name_)) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::read - file does not exist"));
    return true;
  }
  beginOperation();
  if (adapter_) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::read: Set KX7ZIP properties"));
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::read: KX7ZIP=%1").arg(Pointer(adapter_.get())));
    if (!adapter_->read()) error_code_ = adapter_->wrongPassword() ? kArchiveErrorWrongPassword : kArchiveErrorOpen;
  }
  if (error_code_ == 0) needs_read_ = false;
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::read END"));
  return error_code_ == 0;
}

bool KXArchive::getArchiveName(QString& out) const {
  if (archive_name_.isEmpty()) return false;
  out = archive_name_;
  return true;
}

// filtered_ holds indexes into entries_, so the two must be emptied together; leftover indexes
// would point past the end.
void KXArchive::clearEntries() {
  entries_.clear();
  filtered_.clear();
  folders_.clear();
  pending_folders_.clear();
  has_root_files_ = false;
}

// Folders are queued and merged in one go by finishFolders(), which avoids searching and sorting
// the list for each one added. Until then getFolder() does not see them.
void KXArchive::addFolder(const QString& folder) { pending_folders_.push_back(folder); }

void KXArchive::finishFolders() {
  if (pending_folders_.empty()) return;
  // Folders already in the list come before the queued ones, so their spelling wins: with "Docs\"
  // present, a queued "docs\" is dropped.
  std::vector<QString> all(folders_.begin(), folders_.end());
  all.insert(all.end(), pending_folders_.begin(), pending_folders_.end());
  pending_folders_.clear();
  // The first of several folders equal ignoring case is kept.
  std::unordered_set<QString> seen;
  std::vector<QString> unique;
  for (QString& f : all)
    if (seen.insert(f.toCaseFolded()).second) unique.push_back(std::move(f));
  const QCollator& collator = LocaleCollator();
  std::stable_sort(unique.begin(), unique.end(),
                   [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  folders_ = QStringList(unique.begin(), unique.end());
}

// Makes row i show entry i, which is the order of entries_, and so undoes any sorting. Queued
// folders are merged here as well.
void KXArchive::resetFilteredIndex() {
  finishFolders();
  filtered_.resize(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) filtered_[i] = static_cast<int>(i);
}

// Translates a view row into an entry through filtered_. The pointer becomes invalid once entries_
// is changed; a row out of range gives null.
const ArchiveEntry* KXArchive::getEntry(int row) const {
  if (row < 0 || row >= getFilteredCount()) return nullptr;
  return &entries_[filtered_[row]];
}

bool KXArchive::getIconIndex(int row, int& out) const {
  const ArchiveEntry* entry = getEntry(row);
  if (!entry) return false;
  out = entry->iconIndex;
  return true;
}

bool KXArchive::getFolder(int i, QString& out) const {
  if (i < 0 || i >= folders_.size()) return false;
  out = folders_[i];
  return true;
}

bool KXArchive::getComment(QString& paneText) {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::getComment BEGIN"));
  if (!adapter_) KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::getComment: Could not determine compression component"));
  paneText.clear();
  const bool result = !paneText.isEmpty();
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::getComment END - %1").arg(Bool(result)));
  return result;
}

bool KXArchive::setComment(const QString& paneText) {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setComment BEGIN"));
  if (!QFileInfo::exists(archive_name_)) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setComment: File has disappeared, returning"));
    return false;
  }
  if (paneText.isEmpty()) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setComment: Comment has not changed, returning"));
    return true;
  }
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setComment END"));
  return false;
}

// --- filters, columns, sorting -------------------------------------------------

bool KXArchive::applyFilters() {
  // A member must pass both filters, folder first. The result is false if the archive has no
  // members, but true when there are members and none of them match. The new rows are in the order
  // of entries_, so a sorted view needs sortEntries() again.
  const auto started = std::chrono::steady_clock::now();
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::applyFilters BEGIN. Total files: %1").arg(entries_.size()));
  filtered_.clear();
  if (entries_.empty()) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::applyFilters: End, no files"));
    return false;
  }
  if (folder_filter_.isEmpty() && file_filter_.isEmpty()) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::applyFilters: No filters"));
    resetFilteredIndex();
  } else {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::applyFilters: folder_filter [%1] file_filter [%2]")
                        .arg(folder_filter_, file_filter_));
    // The root needs its own test because a root member's path may be empty or a separator, which
    // a plain comparison with the filter would miss.
    const bool rootFilter = folder_filter_ == QLatin1String("\\") || folder_filter_ == QLatin1String("/");
    // An empty file filter with a folder filter shows the folder's members.
    const QString wildcard = file_filter_.isEmpty() ? QStringLiteral("*") : UpperAscii(file_filter_);
    // Only a pattern that takes every name matches the empty one; then the
    // names need not be looked at.
    const bool everyName = WildcardMatch(wildcard, QStringView());
    // The per-member lines are built only while the log is on.
    const bool log = CurrentArchiveServices().LogEnabled();
    for (size_t i = 0; i < entries_.size(); ++i) {
      const ArchiveEntry& e = entries_[i];
      if (log) {
        KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::applyFilters: path....: [%1]").arg(e.path));
        KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::applyFilters: filename: [%1]").arg(NameView(e.fullName)));
      }
      if (!folder_filter_.isEmpty()) {
        if (rootFilter) {
          if (log) KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::applyFilters: Checking for root"));
          if (!IsRootFolder(e.path)) {
            KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::applyFilters: No root file"));
            continue;
          }
        } else if (!EqualsIgnoringAsciiCase(e.path, folder_filter_)) {
          if (log) KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::applyFilters: Folder filter does not match"));
          continue;
        }
      }
      // Both sides are upper-cased, as the pattern was above, so ASCII case does not matter. The
      // name is matched without its folder.
      if (!everyName && !WildcardMatch(wildcard, UpperAscii(NameView(e.fullName)))) {
        if (log) KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::applyFilters: File filter does not match"));
        continue;
      }
      filtered_.push_back(static_cast<int>(i));
    }
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::applyFilters END. Took %1 seconds").arg(seconds.count()));
  return true;
}

// Matches the full name, folder included, unlike the file filter in applyFilters(). The results
// index entries_, not view rows, and members hidden by a filter are included.
std::vector<int> KXArchive::getMatchingIndexes(const QString& wildcard) const {
  const QString pattern = UpperAscii(wildcard);
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::getMatchingFiles: Filter: %1").arg(pattern));
  std::vector<int> matches;
  const bool log = CurrentArchiveServices().LogEnabled();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const QString name = UpperAscii(entries_[i].fullName);
    const bool match = WildcardMatch(pattern, name);
    if (match) matches.push_back(static_cast<int>(i));
    if (log)
      KTV_ARCHIVE_LOG((match ? QStringLiteral("KXArchive::getMatchingFiles: Match for [%1]")
                             : QStringLiteral("KXArchive::getMatchingFiles: NO match for [%1]"))
                          .arg(name));
  }
  return matches;
}

bool KXArchive::getMatchingFiles(const QString& wildcard, QStringList& list) const {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::getMatchingFiles: BEGIN"));
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::getMatchingFiles: Check %1 files").arg(entries_.size()));
  // Appends to the list, so names the caller already has in it stay.
  for (int i : getMatchingIndexes(wildcard)) list << entries_[i].fullName;
  return true;
}

// The view's column number is first mapped to a kind through the column table, so columns can be
// arranged freely. With the default table, columns 0 to 5 map to kinds 0 to 5 and the rest to -1.
// An unmapped column gives empty text and still returns true; false means the row does not exist.
// Sizes of -1 are unknown and shown blank.
bool KXArchive::getColumnText(int row, int column, QString& out) const {
  if (filtered_.empty() || row < 0 || row >= getFilteredCount()) return false;
  const ArchiveEntry& e = entries_[filtered_[row]];
  const auto kinds = CurrentArchiveServices().ListColumnKinds();
  const int kind = column >= 0 && column < static_cast<int>(kinds.size()) ? kinds[column] : -1;
  switch (kind) {
    case kColumnFilename: out = NamePart(e.fullName); break;
    case kColumnModified: out = e.modified > 0 ? FormatDateTimeC(sevenzip::DateTimeToQDateTime(e.modified)) : QString(); break;
    case kColumnSize: out = e.size == -1 ? QString() : QString::number(e.size); break;
    case kColumnPacked: out = e.packedSize == -1 ? QString() : QString::number(e.packedSize); break;
    case kColumnRatio:
      out = e.size == -1 || e.packedSize == -1 ? QString() : QString::number(e.ratio) + '%';
      break;
    // Shown with the system's separator; the model keeps "\\".
    case kColumnPath: out = QDir::toNativeSeparators(QString(e.path).replace('\\', '/')); break;
    case kColumnType: out = e.typeName; break;
    case kColumnMethod: out = e.method; break;
    // Padded to eight hexadecimal digits: 0x1F becomes "0000001F".
    case kColumnCrc: out = QStringLiteral("%1").arg(e.crc, 8, 16, QChar('0')).toUpper(); break;
    case kColumnEncrypted: out = e.encrypted ? QStringLiteral("Encrypted") : QStringLiteral("Unencrypted"); break;
    default: out.clear(); break;
  }
  return true;
}

bool KXArchive::setSortColumn(int col_num) {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setSortColumn BEGIN"));
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setSortColumn: col_num=%1").arg(col_num));
  // Only records the choice; the rows move when sortEntries() runs. The direction flips on every
  // call, also when a different column is chosen.
  sort_column_ = col_num;
  sort_descending_ = !sort_descending_;
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setSortColumn END"));
  return true;
}

namespace {

// Filename order: ASCII letters ignoring case, else by UTF-16 units.
int CompareNames(QStringView a, QStringView b) {
  // When one name is the start of the other, the shorter comes first: "a" sorts before "ab".
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t x = AsciiUpper(a[i].unicode());
    const char16_t y = AsciiUpper(b[i].unicode());
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename T>
int CompareValues(T a, T b) {
  // Compares instead of subtracting, because the difference of two 64-bit sizes may not fit an
  // int.
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Takes indexes into entries_, not view rows. Paths and type names follow the locale's order, file
// names the plain order of CompareNames(). A kind without a rule compares equal, which leaves the
// rows as they are.
int KXArchive::compareEntries(int x, int y) const {
  const ArchiveEntry& a = entries_[x];
  const ArchiveEntry& b = entries_[y];
  switch (sort_column_) {
    case kColumnFilename: return CompareNames(NameView(a.fullName), NameView(b.fullName));
    case kColumnModified: return CompareValues(a.modified, b.modified);
    case kColumnSize: return CompareValues(a.size, b.size);
    case kColumnPacked: return CompareValues(a.packedSize, b.packedSize);
    case kColumnRatio: return CompareValues(a.ratio, b.ratio);
    case kColumnPath: return LocaleCollator().compare(a.path, b.path);
    case kColumnType: return LocaleCollator().compare(a.typeName, b.typeName);
    default: return 0;
  }
}

bool KXArchive::sortEntries() {
  // False means there was nothing to sort or no column has been chosen. A column outside the
  // sortable range returns true and leaves the order alone.
  if (filtered_.empty() || sort_column_ == -1 || filtered_.size() > entries_.size()) return false;
  if (sort_column_ < kColumnFilename || sort_column_ > kColumnType) return true;
  const bool descending = sort_descending_;
  // Descending order reverses the test rather than the finished list, so equal rows keep their
  // previous order in both directions. Sorting by name and then by type therefore leaves the names
  // ordered within each type. The test must stay strict, since std::stable_sort requires equal
  // elements to compare false.
  std::stable_sort(filtered_.begin(), filtered_.end(), [&](int x, int y) {
    const int order = compareEntries(x, y);
    return descending ? order > 0 : order < 0;
  });
  return true;
}

// --- extraction -------------------------------------------------------------

void KXArchive::setExtractDir(const QString& folder) {
  // Removes trailing blanks and control characters, then one separator, and adds "/": both "out\"
  // and "out " become "out/". extract() relies on that ending when it joins a file name to the
  // folder.
  QString dir = folder;
  while (!dir.isEmpty() && dir.back().unicode() <= 0x20) dir.chop(1);
  if (dir.endsWith('/') || dir.endsWith('\\')) dir.chop(1);
  extract_dir_ = dir + '/';
}

bool KXArchive::setFileSpecs(const QStringList* list) {
  // Copies the list, so the caller's may go away; null clears the specs.
  file_specs_ = list ? *list : QStringList();
  return true;
}

void KXArchive::setProgressBars(ArchiveProgressBar* file, ArchiveProgressBar* archive) {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setProgressBars BEGIN"));
  // The bars are borrowed, not owned, and must live until extract() drops them at its end.
  progress_file_ = file;
  progress_archive_ = archive;
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setProgressBars: progress_file [%1] progress_archive [%2]")
                      .arg(Pointer(file), Pointer(archive)));
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setProgressBars END"));
}

void KXArchive::setStatusPanel(ArchiveStatusPanel* panel) {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setStatusPanel BEGIN"));
  status_panel_ = panel;
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setStatusPanel END"));
}

void KXArchive::setCancelIndicator(std::uint8_t* indicator) {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setCancelIndicator BEGIN"));
  // This byte is polled in CommonProgress() and, unlike the bars, is not dropped when extract()
  // ends. It must stay valid for as long as the model reports progress.
  cancel_indicator_ = indicator;
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::setCancelIndicator END"));
}

bool KXArchive::cancel() {
  if (!cancelled_) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::cancel BEGIN"));
    // Just raises a flag that stays up until the next operation begins; nothing is interrupted at
    // this point.
    cancelled_ = true;
  }
  return true;
}

bool KXArchive::extract() {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::extract BEGIN"));
  if (!type_known_) read();
  if (!type_known_) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::extract: Cannot extract this archive type"));
    return false;
  }
  beginOperation();
  num_extracted_ = 0;
  num_failed_ = 0;
  // A cancel request left from an earlier run would otherwise stop this one at its first progress
  // report.
  if (cancel_indicator_) *cancel_indicator_ = 0;

  if (!extract_dir_.isEmpty()) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::extract: Create directory [%1]").arg(extract_dir_));
    // Without the target folder nothing is extracted, and the preferences are left untouched
    // because the function returns before they are saved.
    if (!QDir().mkpath(extract_dir_)) {
      CurrentArchivePrompts().WarningBox(QStringLiteral("Cannot create folder %1").arg(extract_dir_));
      return false;
    }
  }
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::extract: Extract dir [%1]").arg(extract_dir_));

  // Set before the adapter runs, because CommonProgress() reads it to choose what the archive bar
  // shows.
  compressed_tar_hack_ = IsCompressedTarName(archive_name_);
  if (compressed_tar_hack_) {
    // Three letters after the dot serve the log line, so ".TBZ2" is logged as "TBZ".
    const QString kind = UpperAscii(ExtensionOf(archive_name_)).mid(1, 3);
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::extract: %1 extension, activating %1 rename workaround").arg(kind));
  }

  bool ok = true;
  if (adapter_) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::extract: KX7ZIP"));
    ok = adapter_->extract();
  } else {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::extract: Unknown decompressor"));
  }

  ArchiveServices& services = CurrentArchiveServices();
  // Loading comes before the folder is set and saved, so that a later load does not replace it and
  // the save starts from loaded preferences. The folder is remembered even if the extraction
  // failed.
  if (!services.PrefsLoaded()) services.LoadPreferences();
  services.SetExtractLastFolder(extract_dir_);
  services.SavePreferences();

  if (compressed_tar_hack_) {
    // The adapter names the member ".tar" already; a file left under the
    // bare name (an older component) gets the name here.
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::extract: Compressed TAR hack active, renaming file"));
    // completeBaseName() removes the last extension alone, so "a.b.tgz" gives "a.b" and the new
    // name "a.b.tar".
    const QString oldName = extract_dir_ + QFileInfo(archive_name_).completeBaseName();
    const QString newName = oldName + QStringLiteral(".tar");
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::extract: New name [%1]").arg(newName));
    // Renames a regular file, not a folder of that name, and leaves an existing ".tar" file as it
    // is.
    if (QFileInfo(oldName).isFile() && !QFileInfo::exists(newName)) QFile::rename(oldName, newName);
  }

  // The window that owns the panel and bars may close after this returns, so the borrowed pointers
  // are dropped. A further extraction has to connect them again.
  setStatusPanel(nullptr);
  setProgressBars(nullptr, nullptr);
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::extract END"));
  return ok;
}

void KXArchive::CommonProgress(int filePercent, int archivePercent) {
  // The bars and the log are touched when a percentage changed; the same numbers reported again
  // skip them but still check for cancelling and process events, so a long stretch at one
  // percentage stays responsive.
  if (filePercent != last_file_pct_ || archivePercent != last_archive_pct_) {
    last_file_pct_ = filePercent;
    last_archive_pct_ = archivePercent;
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::CommonProgress BEGIN"));
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::CommonProgress: compressed_tar_hack [%1] progress_file [%2] "
                                   "progress_archive [%3] dd_extract [false]")
                        .arg(Bool(compressed_tar_hack_), Bool(progress_file_ != nullptr),
                             Bool(progress_archive_ != nullptr)));
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::CommonProgress: File [%1] Archive [%2]")
                        .arg(filePercent)
                        .arg(archivePercent));
    if (progress_file_) progress_file_->SetPosition(filePercent);
    if (progress_archive_) {
      if (!compressed_tar_hack_)
        KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::CommonProgress: progress_total_spec=0 progress_current_spec=0"));
      // For a compressed tar the archive bar follows the file percentage, so both bars move
      // together.
      progress_archive_->SetPosition(compressed_tar_hack_ ? filePercent : archivePercent);
    }
    // The flag is read before events are processed, so a flag set by a click handled in this call
    // is noticed at the next report.
    if (cancel_indicator_ && *cancel_indicator_ != 0 && !cancelled_) cancel();
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::CommonProgress END"));
    return;
  }
  if (cancel_indicator_ && *cancel_indicator_ != 0 && !cancelled_) cancel();
  // Handlers run in here while the operation is still in progress, so they must not destroy the
  // model. Without an application object there are no events to process.
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

// Writes the details to the log and nothing else. It does not set error_code_, which is why
// init7ZIP() stores the code itself before calling.
void KXArchive::CommonError(const QString& fileName, const QString& message, const QString& volume, int code) {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::CommonError BEGIN"));
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::CommonError: FN [%1] MsgEx [%2] VolumeID [%3] ECode [%4]")
                      .arg(fileName, message, volume)
                      .arg(code));
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive::CommonError END (2)"));
}
