/*
 * Adapts the TSevenZip component to the KXArchive model: it lists an archive into the model,
 * extracts members from it, and answers the events the component raises on the way. Both runs
 * first put the archive name and options into the component, then make one blocking call whose
 * results arrive through the callbacks bound in the constructor. Those callbacks record written
 * and failed targets, password failures and whether a message was shown, and extract reads that
 * state afterwards to decide on a retry, the counts and its result. Questions and warnings go
 * through the prompts object, progress and cancellation through the model.
 */
#include "archive/KXArchive7Zip.h"

#include "archive/ArchiveServices.h"
#include "archive/KXArchive.h"
#include "components/sevenzip/SevenZipTime.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <sys/stat.h>

#include <chrono>
#include <cmath>

namespace {

// Upper limit on how often extract calls the component when encrypted members fail, so a user who
// keeps typing wrong passwords is not asked without end.
constexpr int kMaxAttempts = 5;
// A day number in the same scale as ArchiveEntry::modified. A member dated on this day is shown
// with the archive file's own time instead.
constexpr double kDay1980 = 29221;

const QString kNoMatch = QStringLiteral(
    "No files match the name you entered. What you enter is matched against the full file path and name, so "
    "enter e.g. *\\test.txt to extract files named test.txt in any folder");

QString Bool(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// "Normal" attributes: the owner may write the file again.
void SetNormalAttributes(const QString& path) {
  // Only regular files are touched, so a folder or a missing path is left alone. The owner's write
  // bit is added and the other permission bits stay as they were; a failing chmod is ignored.
  struct stat st{};
  const QByteArray local = QFile::encodeName(path);
  if (stat(local.constData(), &st) == 0 && S_ISREG(st.st_mode)) chmod(local.constData(), st.st_mode | S_IWUSR);
}

// Returns -1 for a missing file, which keeps it apart from an existing empty one; extract relies
// on that when it removes empty leftovers.
std::int64_t GetFileSizeByName(const QString& path) {
  const QFileInfo info(path);
  return info.exists() ? info.size() : -1;
}

// The extension includes its dot. The dot must come after the last "\", so "docs.d\readme" gives
// an empty string and not ".d\readme". With neither character both positions are -1 and the result
// is empty too.
QString ExtensionOfMember(const QString& fullName) {
  const int slash = fullName.lastIndexOf('\\');
  const int dot = fullName.lastIndexOf('.');
  return dot > slash ? fullName.mid(dot) : QString();
}

bool HasWildcard(const QString& spec) { return spec.contains('*') || spec.contains('?'); }

QString FileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

// Codes 0 and 6 give an empty text, which SevenZip1Message takes as nothing to show. A negative
// code turns into a large unsigned value and so ends in the default branch with the component's
// own message.
QString SevenZipErrorText(int errCode, const QString& componentMessage) {
  switch (static_cast<unsigned>(errCode)) {
    case 0: return {};
    case 1: return QStringLiteral("File not found");
    case 2: return QStringLiteral("Data error");
    case 3: return QStringLiteral("CRC Error");
    case 4: return QStringLiteral("Unsupported method");
    case 5: return QStringLiteral("Index out of range");
    case 6: return {};
    case 7: return QStringLiteral("No SFX archive");
    case 8: return QStringLiteral("SFX module error");
    case 9: return QStringLiteral("SFX creation error");
    case 10: return QStringLiteral("No files to add");
    case 11: return QStringLiteral("No file created");
    default: return componentMessage;
  }
}

// Creates the component and binds its events. A load failure does not leave the constructor: the
// text is kept in loadError_, and read and extract then return false because isInit was not set.
TKXArchive7Zip::TKXArchive7Zip(KXArchive* model) : owner(model) {
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::TKXArchive7Zip BEGIN"));
  try {
    KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::TKXArchive7Zip: Allocate TSevenZip"));
    SevenZip1 = std::make_unique<TSevenZip>();
    TSevenZip& z = *SevenZip1;
    using namespace std::placeholders;
    // The lambdas capture this, so the adapter must stay at the same address for as long as the
    // component can raise events.
    z.OnAddfile = [this](TSevenZip* s, const QString& n, std::int64_t size) { SevenZip1Addfile(s, n, size); };
    z.OnExtractfile = [this](TSevenZip* s, const TArchiveFile& f, const QString& l) { SevenZip1Extractfile(s, f, l); };
    z.OnExtractionFailed = [this](TSevenZip* s, int c, const QString& m, const TArchiveFile& f) {
      SevenZip1ExtractionFailed(s, c, m, f);
    };
    z.OnExtractOverwrite = [this](TSevenZip* s, const TArchiveFile& f, bool& o) { SevenZip1ExtractOverwrite(s, f, o); };
    z.OnListFile = [this](TSevenZip* s, const TArchiveFile& f) { SevenZip1Listfile(s, f); };
    z.OnMessage = [this](TSevenZip* s, int c, const QString& m, const QString& n) { SevenZip1Message(s, c, m, n); };
    z.OnOpenVolume = [this](QString& n, bool r, bool& c) { SevenZip1OpenVolume(n, r, c); };
    z.OnPreProgress = [this](TSevenZip* s, std::int64_t m) { SevenZip1PreProgress(s, m); };
    z.OnProgress = [this](TSevenZip* s, const QString& n, std::int64_t a, std::int64_t f) {
      SevenZip1Progress(s, n, a, f);
    };
    z.OnSetAddName = [this](TSevenZip* s, std::uint32_t i, QString& n) { SevenZip1AddName(s, i, n); };
    z.OnSetExtractName = [this](TSevenZip* s, std::uint32_t i, QString& n) { SevenZip1ExtractName(s, i, n); };
    z.OnGetPassword = [this](TSevenZip* s, QString& p) { SevenZip1GetPassword(s, p); };
    z.OnFileDone = [this](TSevenZip* s, const TArchiveFile& f, const QString& l, bool ok) {
      SevenZip1FileDone(s, f, l, ok);
    };
    // Set last, after every event is bound, so that read and extract never run with a
    // half-connected component.
    isInit = true;
    KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::TKXArchive7Zip: OK"));
  } catch (const sevenzip::ESevenZipError& e) {
    // Kept for later because no box is shown here; extract shows it when the user actually asks
    // for files.
    loadError_ = e.Message();
    SevenZip1.reset();
    KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::TKXArchive7Zip: FAILED!"));
    KTV_ARCHIVE_LOG(e.Message());
  }
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::TKXArchive7Zip END"));
}

TKXArchive7Zip::~TKXArchive7Zip() {
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::~TKXArchive7Zip BEGIN"));
  // Released explicitly so that the component goes while the adapter's other members, which its
  // callbacks use, still exist.
  SevenZip1.reset();
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::~TKXArchive7Zip END"));
}

// --- listing ----------------------------------------------------------------

bool TKXArchive7Zip::read() {
  // Each run may show one component message; a box shown in an earlier run must not silence this
  // one.
  messageShown = false;
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::read: BEGIN"));
  if (!isInit || owner == nullptr) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::read: isInit: %1").arg(Bool(isInit)));
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::read: owner: %1").arg(QString::asprintf("%p", static_cast<void*>(owner))));
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::read: Not initialized or no owner archive, returning false"));
    return false;
  }
  const auto started = std::chrono::steady_clock::now();
  bool opened = true;
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::read: Init archive"));
  // The old members go before the listing starts, since SevenZip1Listfile appends to whatever the
  // model holds.
  owner->clearEntries();
  QString name;
  owner->getArchiveName(name);
  const QDateTime archiveTime = QFileInfo(name).lastModified();
  // Must be known before List is called, because SevenZip1Listfile uses it as the replacement
  // date. 0 stands for no usable time, as for a file that does not exist.
  archiveTime_ = archiveTime.isValid() ? sevenzip::QDateTimeToDateTime(archiveTime) : 0;
  SevenZip1->SZFileName = name;
  // Tells a wrong password apart from other open failures, for which read returns the same false.
  wrongPassword_ = false;
  try {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::read: Call SevenZip1->List"));
    SevenZip1->List(true);
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::read: OK"));
  } catch (const sevenzip::EWrongPassword&) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::read: Wrong password"));
    wrongPassword_ = true;
    opened = false;
  } catch (const std::exception& e) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::read: EXCEPTION raised and caught."));
    opened = false;
  }
  // Runs after a failure as well, so the filtered index is not left pointing at members that
  // clearEntries removed.
  owner->resetFilteredIndex();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::read: END. Took %1 seconds. %2 files")
                      .arg(seconds.count())
                      .arg(owner->getEntryCount()));
  return opened;
}

// Turns one listed member into an ArchiveEntry. A folder member only adds to the model's folder
// list, while a file adds both its folder and an entry. This way a folder is known even if the
// archive has no member of its own for it.
void TKXArchive7Zip::SevenZip1Listfile(TSevenZip* sender, const TArchiveFile& f) {
  // Room for every member at once: a large list then is not moved as it grows.
  if (sender && owner->entries_.empty() && sender->NumberOfFiles > 0)
    owner->entries_.reserve(size_t(sender->NumberOfFiles));
  ArchiveEntry e;
  e.fullName = f.Name;
  // The member of a compressed tar is listed under the name it is extracted as.
  if (owner && IsCompressedTarName(owner->archive_name_) && !e.fullName.endsWith(QLatin1String(".tar"), Qt::CaseInsensitive))
    e.fullName += QStringLiteral(".tar");
  // Taken after the ".tar" suffix is settled, so path and fullName come from the same string.
  e.path = FolderPart(e.fullName);
  e.index = static_cast<std::int32_t>(f.Index);
  e.crc = static_cast<std::uint32_t>(f.Crc);
  e.modified = 0;
  if (sender) {
    // The choice depends on what the archive format supports, not on the member's value: a format
    // with modification times uses that field even where it is 0. Creation and then access time
    // serve formats without it.
    const TArchiveProperties& props = sender->ArchiveFormat.Props;
    if (props.IsSupported(sevenzip::kpidMTime)) e.modified = f.LastWriteTime;
    else if (props.IsSupported(sevenzip::kpidCTime)) e.modified = f.CreationTime;
    else if (props.IsSupported(sevenzip::kpidATime)) e.modified = f.LastAccessTime;
  }
  e.attributes = static_cast<std::uint32_t>(f.Attr);
  e.encrypted = f.IsEncrypted;
  e.size = f.SizeU;
  ComputePackedAndRatio(f.SizeU, f.SizeP, e.packedSize, e.ratio);
  e.method = f.Method;
  // Only the day is compared, so 29221.75 matches as well as 29221. Without a known archive time
  // the member keeps its own date.
  if (std::trunc(e.modified) == kDay1980 && archiveTime_ != 0) e.modified = archiveTime_;
  int icon = -1;
  QString typeName;
  // For an unknown extension the entry keeps icon -1 and an empty type name.
  if (CurrentArchiveServices().GetFileTypeInfo(ExtensionOfMember(e.fullName), icon, typeName)) {
    e.iconIndex = icon;
    e.typeName = typeName;
  }
  const bool isDir = (e.attributes & kFileAttributeDirectory) != 0;
  QString folder = e.path;
  // A folder member stands for itself, not for its parent, and gets the trailing delimiter that
  // FolderPart leaves on file paths. Thus the folder member "docs" and the file "docs\a.txt" both
  // yield "docs\".
  if (isDir) {
    folder = e.fullName;
    if (!folder.isEmpty() && !folder.endsWith('\\') && !folder.endsWith('/')) folder += '\\';
  }
  owner->addFolder(folder);
  // Accepts an empty folder, a lone delimiter, and "\" with one more character. A file "a.txt" has
  // an empty folder part and sets the flag; "docs\a.txt" does not.
  if (folder.isEmpty() || folder == QLatin1String("\\") || folder == QLatin1String("/") ||
      (folder.startsWith('\\') && folder.size() < 3))
    owner->has_root_files_ = true;
  // The entry is moved from here, so nothing may read it afterwards. As folders are skipped, a
  // position in entries_ can differ from the member's index in the archive.
  if (!isDir) owner->entries_.push_back(std::move(e));
}

// --- extraction -------------------------------------------------------------

bool TKXArchive7Zip::extract() {
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: BEGIN"));
  if (!isInit || owner == nullptr) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Not initialized or no owner archive, returning false"));
    if (!isInit && !loadError_.isEmpty()) CurrentArchivePrompts().WarningBox(loadError_);
    return false;
  }
  messageShown = false;
  // The result counters are cleared before the early returns below, so a run that ends there does
  // not report the numbers of the previous one.
  owner->num_extracted_ = 0;
  owner->num_failed_ = 0;
  maxProgress = 0;
  written_.clear();
  failed_.clear();
  const int mode = owner->getExtractMode();
  // 1 overwrites without asking, 2 skips without asking, 0 decides file by file. The newer and
  // older modes start at 0 because they need each file's time.
  toAll_ = mode == kOverwriteAlways ? 1 : (mode == kOverwriteNever ? 2 : 0);

  const QStringList& specs = owner->fileSpecs();
  const int n = specs.size();
  if (n == 0) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: No file specs to extract"));
    return false;
  }
  if (ArchiveStatusPanel* panel = owner->getStatusPanel()) panel->SetText(QString());
  QString name;
  owner->getArchiveName(name);
  TSevenZip& z = *SevenZip1;
  z.SZFileName = name;
  z.ExtrBaseDir = owner->getExtractDir();
  // The options start from their defaults on each run, so nothing set earlier carries over; only
  // the path option is then changed.
  z.ExtractOptions = TExtractOptions();
  z.ExtractOptions.ExtractNoPath = !owner->getCreateOriginalFolders();
  // The component object is reused between runs, so both selections must be emptied or members of
  // an earlier run would be picked again.
  z.FilesToProcess.Clear();
  z.IndicesToProcess.clear();
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: numFiles: %1").arg(n));

  bool all = false;
  if (n == 1) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Only one, check for wildcards"));
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Check [%1]").arg(specs[0]));
  }
  // Handled before the wildcard branch because it means every member, including names without a
  // dot.
  if (n == 1 && specs[0] == QLatin1String("*.*")) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: *.* - extract all"));
    all = true;
  } else if (n == 1 && HasWildcard(specs[0])) {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: It contains either * or ?"));
    const std::vector<int> matches = owner->getMatchingIndexes(specs[0]);
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Got %1 matching files").arg(matches.size()));
    if (matches.empty()) {
      CurrentArchivePrompts().WarningBox(kNoMatch);
      return false;
    }
    for (int i : matches) {
      KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Add [%1]").arg(owner->entries_[i].fullName));
      // The component needs the member's index in the archive, not its position in entries_. If
      // member 0 is a folder and member 1 the first file, that file is entry 0 with index 1.
      z.IndicesToProcess.push_back(static_cast<std::uint32_t>(owner->entries_[i].index));
    }
  } else {
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Add the %1 original files").arg(n));
    for (const QString& spec : specs) {
      z.FilesToProcess.AddString(spec);
      // A compressed tar's member may be named without the ".tar" it is listed with.
      if (owner->isCompressedTar() && spec.endsWith(QLatin1String(".tar"), Qt::CaseInsensitive))
        z.FilesToProcess.AddString(spec.chopped(4));
    }
  }

  bool opened = true;
  bool wrongOpenPassword = false;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    // State of a single attempt. written_ is left out on purpose of this reset: files written by
    // an earlier attempt still count at the end.
    LastExtractedFileName.clear();
    passwordFailed_ = false;
    failed_.clear();
    attemptFailedTargets_.clear();
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Component properties before:"));
    dumpProperties(&z);
    opened = true;
    try {
      if (all) {
        KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Calling ExtractAll()"));
        z.ExtractAll(false);
      } else {
        KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Calling Extract()"));
        z.Extract(false);
      }
    } catch (const sevenzip::EWrongPassword&) {
      // An encrypted directory: the next attempt asks for the password again.
      opened = false;
      // Sets the same flag an encrypted member's failure sets, so both cases share the retry path
      // below.
      passwordFailed_ = true;
      wrongOpenPassword = true;
    } catch (const std::exception& e) {
      opened = false;
      // Quiet if a callback has already explained the failure or the user cancelled. The break
      // makes this kind of error final, without another attempt.
      if (!messageShown && !owner->isCancelled()) {
        CurrentArchivePrompts().WarningBox(QString::fromStdString(e.what()));
        messageShown = true;
      }
      break;
    }
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Component properties after:"));
    dumpProperties(&z);
    // Another attempt only when an encrypted member failed, which a wrong
    // password causes; a damaged member fails the same way every time.
    if (!passwordFailed_) break;
    KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Failed with kDataError"));
    // Refusing the password prompt cancels the model, and that ends the retries here.
    if (owner->isCancelled()) {
      KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Cancelled"));
      break;
    }
    // The fifth failure leaves with passwordFailed_ still set, which leads to the message after
    // the loop.
    if (attempt == kMaxAttempts) break;
    for (const QString& target : attemptFailedTargets_) {
      KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: See if %1 exists").arg(target));
      // Clears empty files at the targets that failed, so the next attempt does not meet them as
      // existing files. A file with content is kept, and a missing one has size -1 and is passed
      // over.
      if (QFileInfo(target).isFile() && GetFileSizeByName(target) == 0) QFile::remove(target);
    }
  }
  // Reached with the flag set only when the last attempt failed on the password or the user
  // cancelled after such a failure; a retry that works has cleared it.
  if ((passwordFailed_ || (wrongOpenPassword && !opened)) && !messageShown) {
    CurrentArchivePrompts().WarningBox(QStringLiteral("Wrong password"));
    messageShown = true;
  }

  owner->CommonProgress(100, 100);
  KTV_ARCHIVE_LOG(QStringLiteral("KXArchive7Zip::extract: Extract done"));
  // SevenZip1Extractfile treats a file only when the next one starts, so the last file of the run
  // has to be treated here.
  if (!owner->getSetOriginalAttributes() && !LastExtractedFileName.isEmpty() &&
      QFileInfo::exists(LastExtractedFileName))
    SetNormalAttributes(LastExtractedFileName);

  // A target written in any attempt counts as extracted. If the first attempt writes "a.txt" and
  // the second fails on it, it is counted once, as written.
  for (const QString& w : written_) failed_.erase(w);
  owner->num_extracted_ = static_cast<int>(written_.size());
  owner->num_failed_ = static_cast<int>(failed_.size());
  // A refused or wrong password leaves members unextracted: not a success.
  return opened && failed_.empty() && !passwordFailed_ && owner->bad_passwords_ == 0;
}

// Adjusts the local path the component is about to write to: characters unwanted in file names
// become "_", and the content of a compressed tar gets its ".tar" ending. The result goes back
// through oldFileName.
void TKXArchive7Zip::SevenZip1ExtractName(TSevenZip*, std::uint32_t fileIndex, QString& oldFileName) {
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractName: FileIndex %1, OldFileName [%2]")
                      .arg(fileIndex)
                      .arg(oldFileName));
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractName: len=%1").arg(oldFileName.size()));
  // Only the member's part of the path is cleaned; the target folder stays
  // as the user chose it.
  QString base = owner->getExtractDir();
  // The closing "/" keeps a similar folder name from matching: "/tmp/out" would otherwise also be
  // a prefix of "/tmp/output/x".
  if (!base.endsWith('/')) base += '/';
  // With the target "/tmp/a:b", cleaning of "/tmp/a:b/c:d.txt" starts at position 9 and gives
  // "/tmp/a:b/c_d.txt". A path outside the target folder is cleaned from its start.
  const qsizetype start = oldFileName.startsWith(base) ? base.size() : 0;
  QString fixed = oldFileName;
  for (qsizetype i = start; i < fixed.size(); ++i) {
    // "/" is not among the replaced characters, as it separates the local folders; "\" is
    // replaced.
    const char16_t c = fixed[i].unicode();
    if (c < 0x20 || c == u'"' || c == u'*' || c == u'<' || c == u'>' || c == u'?' || c == u'|' || c == 0xFF ||
        c == u':' || c == u'\\')
      fixed[i] = u'_';
  }
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractName: Invalid char-fix loop done"));
  // A gzip that stored its own name ("backup.tar") needs no second ".tar".
  const bool addTar = owner->isCompressedTar() && !fixed.endsWith(QLatin1String(".tar"), Qt::CaseInsensitive);
  oldFileName = addTar ? fixed + QStringLiteral(".tar") : fixed;
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractName: Checked TXZHack"));
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractName: NewFileName [%1]").arg(oldFileName));
}

// Decides whether an existing file is replaced. The order matters: cancellation comes first, then
// a standing answer for all files, then the time comparison, and the question to the user last.
// Each path that allows overwriting first makes the existing file writable. Here f.Name is used as
// the path of the file on disk.
void TKXArchive7Zip::SevenZip1ExtractOverwrite(TSevenZip*, const TArchiveFile& f, bool& doOverwrite) {
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractOverwrite: Existing file [%1]").arg(f.Name));
  // The indicator is optional and may be null; the model's own cancelled flag is checked beside
  // it.
  const std::uint8_t* cancel = owner->cancelIndicator();
  if ((cancel && *cancel != 0) || owner->isCancelled()) {
    KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractOverwrite: Skip, cancelling"));
    doOverwrite = false;
    return;
  }
  if (toAll_ == 1) {
    KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractOverwrite: Always overwrite"));
    doOverwrite = true;
    SetNormalAttributes(f.Name);
    return;
  }
  if (toAll_ == 2) {
    KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractOverwrite: Skip, cancelling"));
    doOverwrite = false;
    return;
  }
  const QDateTime existingTime = QFileInfo(f.Name).lastModified();
  const int mode = owner->getExtractMode();
  // Both times must be known; otherwise the file falls through to the question even in these
  // modes.
  if ((mode == kOverwriteIfNewer || mode == kOverwriteIfOlder) && existingTime.isValid() && f.LastWriteTime > 0) {
    const double existing = sevenzip::QDateTimeToDateTime(existingTime);
    // The comparison is strict, so equal times keep the existing file in both modes. With a member
    // at 45000.25 and a file at 45000.5, "if newer" skips and "if older" overwrites.
    doOverwrite = mode == kOverwriteIfNewer ? f.LastWriteTime > existing : f.LastWriteTime < existing;
    if (doOverwrite) SetNormalAttributes(f.Name);
    return;
  }

  OverwriteQuestion q;
  const std::int64_t size = GetFileSizeByName(f.Name);
  q.fileinfoOld = existingTime.isValid()
                      ? QStringLiteral("%1 bytes %2").arg(size).arg(FormatDateTimeC(existingTime))
                      : QStringLiteral("%1 bytes").arg(size);
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractOverwrite: fileinfo [%1]").arg(q.fileinfoOld));
  q.filenameOld = f.Name;
  const QDateTime memberTime = sevenzip::DateTimeToQDateTime(f.LastWriteTime);
  // A stored time of 0 means the member has none; year 0 then hides the date below.
  const int year = f.LastWriteTime != 0 ? memberTime.date().year() : 0;
  const bool showTime = year > 1949;
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractOverwrite: y=%1").arg(year));
  // A size of -1 means the size is unknown, so only the date is shown, or nothing if that is
  // missing too.
  if (f.SizeU == -1)
    q.fileinfoNew = showTime ? FormatDateTimeC(memberTime) : QString();
  else
    q.fileinfoNew = showTime ? QStringLiteral("%1 bytes %2").arg(f.SizeU).arg(FormatDateTimeC(memberTime))
                             : QStringLiteral("%1 bytes").arg(f.SizeU);
  q.filenameNew = f.Name;
  const OverwriteAnswer answer = CurrentArchivePrompts().AskOverwrite(q);
  // The answer holds for the rest of this extraction, retries included, because toAll_ is set
  // again only when extract starts.
  if (answer == OverwriteAnswer::YesToAll) toAll_ = 1;
  if (answer == OverwriteAnswer::NoToAll) toAll_ = 2;
  // Every answer other than the two forms of yes leaves the existing file alone.
  doOverwrite = answer == OverwriteAnswer::Yes || answer == OverwriteAnswer::YesToAll;
  KTV_ARCHIVE_LOG(doOverwrite ? QStringLiteral("TKXArchive7Zip::SevenZip1ExtractOverwrite: Overwrite")
                              : QStringLiteral("TKXArchive7Zip::SevenZip1ExtractOverwrite: Skip"));
  if (doOverwrite) {
    KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1ExtractOverwrite: Overwrite, resetting file attributes"));
    SetNormalAttributes(f.Name);
  }
}

void TKXArchive7Zip::SevenZip1Extractfile(TSevenZip*, const TArchiveFile& f, const QString& localFilename) {
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1Extractfile: FileInfo.Name [%1]").arg(f.Name));
  // Treats the file before this one, since the new file is only starting. For the first file of an
  // attempt the remembered name is empty and nothing happens.
  if (!owner->getSetOriginalAttributes() && !LastExtractedFileName.isEmpty() &&
      QFileInfo::exists(LastExtractedFileName))
    SetNormalAttributes(LastExtractedFileName);
  LastExtractedFileName = localFilename;
}

void TKXArchive7Zip::SevenZip1FileDone(TSevenZip*, const TArchiveFile& f, const QString& localFilename, bool ok) {
  // A member that failed before it had a local path is keyed by its name with a prefix, so it
  // still counts as failed and cannot be mixed up with a real path.
  const QString key = localFilename.isEmpty() ? QStringLiteral("member:") + f.Name : localFilename;
  if (ok) {
    written_.insert(key);
  } else {
    failed_.insert(key);
    // Only real paths go in here, because extract may delete what this set names.
    if (!localFilename.isEmpty()) attemptFailedTargets_.insert(localFilename);
  }
}

void TKXArchive7Zip::SevenZip1GetPassword(TSevenZip* sender, QString& password) {
  QString name;
  owner->getArchiveName(name);
  ArchiveStatusPanel* panel = owner->getStatusPanel();
  if (panel) panel->SetText(FileNameOf(name) + QStringLiteral(" is password protected"));
  const std::optional<QString> answer = CurrentArchivePrompts().AskPassword(FileNameOf(name));
  // A closed prompt and an empty password are treated alike. The count makes extract return false,
  // cancelling the model prevents another attempt, and cancelling the component stops the current
  // call. The password argument stays untouched.
  if (!answer || answer->isEmpty()) {
    ++owner->bad_passwords_;
    owner->cancel();
    if (sender) sender->Cancel();
  } else {
    password = *answer;
  }
  if (panel) panel->SetText(QString());
}

void TKXArchive7Zip::SevenZip1PreProgress(TSevenZip*, std::int64_t max) {
  maxProgress = max;
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1PreProgress: maxProgress [%1]").arg(max));
}

void TKXArchive7Zip::SevenZip1Progress(TSevenZip* sender, const QString&, std::int64_t filePosArc,
                                       std::int64_t filePosFile) {
  // Without a known total there is nothing to divide by, so the bars stay where they are.
  if (maxProgress < 1) return;
  // Example: 512 of a total of 2048 gives 51200 / 2048 = 25 percent.
  const int pctF = static_cast<std::uint8_t>(filePosFile * 100 / maxProgress);
  const int pctA = static_cast<std::uint8_t>(filePosArc * 100 / maxProgress);
  owner->CommonProgress(pctF, pctA);
  // Progress events are also where a cancellation made in the model reaches the running component.
  if (owner->isCancelled() && sender) sender->Cancel();
}

void TKXArchive7Zip::SevenZip1ExtractionFailed(TSevenZip* sender, int errCode, const QString& message,
                                               const TArchiveFile& f) {
  // Damaged data in an encrypted member is taken as a wrong password. Only the component is
  // cancelled, not the model, so extract sees passwordFailed_ without isCancelled and can try
  // again. No message is shown at this point; other failures go on to SevenZip1Message.
  if ((errCode == kErrDataError || errCode == kErrCrcError) && f.IsEncrypted) {
    KTV_ARCHIVE_LOG(
        QStringLiteral("TKXArchive7Zip::SevenZip1ExtractionFailed: ErrCode is kDataError - cancel the operation"));
    passwordFailed_ = true;
    if (sender) sender->Cancel();
    return;
  }
  SevenZip1Message(sender, errCode, message, f.Name);
}

void TKXArchive7Zip::SevenZip1Message(TSevenZip* sender, int errCode, const QString& message, const QString& filename) {
  // Message and filename are filled in by one call, so a "%3" inside the message text is not
  // replaced by the filename.
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1Message: ErrCode [%1], Message [%2], Filename [%3]")
                      .arg(errCode)
                      .arg(message, filename));
  QString text = SevenZipErrorText(errCode, message);
  if (errCode == kErrUnsupportedMethod && message == QLatin1String("Unsupported method") && sender &&
      sender->ArchiveFormat.name.startsWith(QLatin1String("Rar")))
    text = QStringLiteral("Unsupported method: the 7-Zip library of this system has no RAR codec, so RAR archives "
                          "can be listed but not extracted");
  // Only the first message of a run opens a box, so an archive with many failing members does not
  // produce one box each; the log above still receives them all.
  if (!text.isEmpty() && !messageShown) {
    CurrentArchivePrompts().WarningBox(text);
    messageShown = true;
  }
}

void TKXArchive7Zip::SevenZip1OpenVolume(QString& arcFileName, bool, bool& cancel) {
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1OpenVolume: arcFileName [%1]").arg(arcFileName));
  // A request for another volume is always declined, and the name is left as it came.
  cancel = true;
}

void TKXArchive7Zip::SevenZip1Addfile(TSevenZip*, const QString& filename, std::int64_t filesize) {
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1Addfile: BEGIN/END. Filename [%1], Filesize [%2]")
                      .arg(filename)
                      .arg(filesize));
}

// The name is passed by reference but not changed, so the component keeps the one it proposed.
void TKXArchive7Zip::SevenZip1AddName(TSevenZip*, std::uint32_t, QString&) {
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1AddName: BEGIN"));
  KTV_ARCHIVE_LOG(QStringLiteral("TKXArchive7Zip::SevenZip1AddName: END"));
}

void TKXArchive7Zip::dumpProperties(TSevenZip* c) {
  // Returns before any text is built when logging is off; extract calls this twice per completed
  // attempt.
  if (!CurrentArchiveServices().LogEnabled() || c == nullptr) return;
  // Pads the name with dots to 23 characters so that the values line up: "ErrCode" gets 16 dots.
  auto line = [](const QString& name, const QString& value) {
    QString padded = name;
    while (padded.size() < 23) padded += '.';
    CurrentArchiveServices().WriteDebugLog(padded + QStringLiteral(": [") + value + ']');
  };
  CurrentArchiveServices().WriteDebugLog(QStringLiteral("=================== 7-ZIP COMPONENT BEGIN ==================="));
  CurrentArchiveServices().WriteDebugLog(QStringLiteral("PROPERTIES"));
  CurrentArchiveServices().WriteDebugLog(QString(57, '-'));
  line(QStringLiteral("ErrCode"), QString::number(c->ErrCode));
  line(QStringLiteral("ExtrBaseDir"), c->ExtrBaseDir);
  line(QStringLiteral("MainCancel"), Bool(c->MainCancel()));
  line(QStringLiteral("NumberOfFiles"), QString::number(c->NumberOfFiles));
  line(QStringLiteral("SZFileName"), c->SZFileName);
  line(QStringLiteral("FilesToProcess"), QString::number(c->FilesToProcess.Count()));
  // Lists the specs by name only, numbered with at least two digits. Members chosen through a
  // wildcard go in by index and do not appear here.
  for (int i = 0; i < c->FilesToProcess.Count(); ++i)
    CurrentArchiveServices().WriteDebugLog(
        QStringLiteral("  File %1............: [%2]").arg(i, 2, 10, QChar('0')).arg(c->FilesToProcess[i]));
  line(QStringLiteral("ExtractOptions"), QStringLiteral("ExtractNoPath=%1 ExtractOverwrite=%2")
                                             .arg(Bool(c->ExtractOptions.ExtractNoPath),
                                                  Bool(c->ExtractOptions.ExtractOverwrite)));
  line(QStringLiteral("ArchiveFormat"), QStringLiteral("%1 %2 %3")
                                            .arg(c->ArchiveFormat.index)
                                            .arg(c->ArchiveFormat.name, c->ArchiveFormat.ext));
  CurrentArchiveServices().WriteDebugLog(QStringLiteral("==================== 7-ZIP COMPONENT END ===================="));
}
