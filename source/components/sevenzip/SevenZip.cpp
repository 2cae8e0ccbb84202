#include "components/sevenzip/SevenZip.h"

#include "components/sevenzip/RarReader.h"
#include "components/sevenzip/SevenZipTime.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/WriteFaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <stdexcept>

using namespace sevenzip;

namespace {

constexpr std::uint64_t kMaxCheckStart = 1 << 20;
constexpr int kMaxVolumeQuestions = 100;

// A member is written to a file with no name in its target's folder, which
// gets the target's name when it is complete (or, over an existing file,
// a name of this kind, then renamed over it); where the file system has no
// unnamed files, to a file of this name (mkostemp fills the Xs) renamed
// over the target when it is complete.
constexpr char kPartPrefix[] = ".ktv-part-";
constexpr char kPartTemplate[] = ".ktv-part-XXXXXX";
constexpr std::size_t kPartNameLength = sizeof kPartTemplate - 1;

std::atomic<FileWriteFunction> fileWrite{nullptr};
std::atomic<RarDecoder> rarDecoder{RarDecoder::LibArchive};

// When this process started (near enough): part files older than this were
// left by an extraction that is no longer running.
const timespec kProcessStart = [] {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}();

QByteArray Local(const QString& path) { return QFile::encodeName(path); }

std::wstring Wide(const QString& text) { return text.toStdWString(); }

mode_t CurrentUmask() {
  static const mode_t mask = [] {
    const mode_t m = umask(022);
    umask(m);
    return m;
  }();
  return mask;
}

// Reference counting shared by our interface implementations.
template <typename Self>
class ComCounted {
 public:
  std::uint32_t AddRefImpl() { return ++refs_; }
  // The end of QueryInterface: the interface found (null for none) into out.
  HRESULT Answer(void* found, void** out) {
    *out = found;
    if (!found) return E_NOINTERFACE;
    AddRefImpl();
    return S_OK;
  }
  std::uint32_t ReleaseImpl() {
    const std::uint32_t left = --refs_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 private:
  std::atomic<std::uint32_t> refs_{1};
};

// A file to read, opened once, shared by the library's readers.
class InFileStream final : public IInStream, public IStreamGetSize, public ComCounted<InFileStream> {
 public:
  static InFileStream* Open(const QString& path) {
    const int fd = ::open(Local(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    return new InFileStream(fd, static_cast<std::uint64_t>(st.st_size));
  }

  HRESULT QueryInterface(const GUID& iid, void** out) override {
    void* found = nullptr;
    if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream)
      found = static_cast<IInStream*>(this);
    else if (iid == IID_IStreamGetSize)
      found = static_cast<IStreamGetSize*>(this);
    return Answer(found, out);
  }
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }

  HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processed) override {
    if (processed) *processed = 0;
    if (position_ >= size_ || size == 0) return S_OK;
    const std::uint64_t want = std::min<std::uint64_t>(size, size_ - position_);
    ssize_t got;
    do {
      got = ::pread(fd_, data, want, static_cast<off_t>(position_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return E_FAIL;
    position_ += static_cast<std::uint64_t>(got);
    if (processed) *processed = static_cast<std::uint32_t>(got);
    return S_OK;
  }
  HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) override {
    std::int64_t base;
    switch (origin) {
      case 0: base = 0; break;
      case 1: base = static_cast<std::int64_t>(position_); break;
      case 2: base = static_cast<std::int64_t>(size_); break;
      default: return E_INVALIDARG;
    }
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
      return static_cast<HRESULT>(0x80070083u);  // negative seek
    position_ = static_cast<std::uint64_t>(base + offset);
    if (newPosition) *newPosition = position_;
    return S_OK;
  }
  HRESULT GetSize(std::uint64_t* size) override {
    *size = size_;
    return S_OK;
  }

 private:
  friend class ComCounted<InFileStream>;
  InFileStream(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~InFileStream() { ::close(fd_); }
  int fd_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

class OutFileStream final : public ISequentialOutStream, public ComCounted<OutFileStream> {
 public:
  // struck: the write-fault plan of tests applies to this file.
  OutFileStream(int fd, bool struck) : fd_(fd), struck_(struck) {}
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    return Answer(iid == IID_IUnknown || iid == IID_ISequentialOutStream ? static_cast<ISequentialOutStream*>(this)
                                                                         : nullptr,
                  out);
  }
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }
  HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processed) override {
    if (processed) *processed = 0;
    if (fd_ < 0) return E_FAIL;
    if (error_ != 0) return E_FAIL;
    const FileWriteFunction write = fileWrite.load();
    const char* p = static_cast<const char*>(data);
    std::uint32_t done = 0;
    while (done < size) {
      const ssize_t n = write ? write(fd_, p + done, size - done)
                              : write_faults::Write(fd_, p + done, size - done, written_, struck_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        if (processed) *processed = done;
        return E_FAIL;
      }
      done += static_cast<std::uint32_t>(n);
      written_ += n;
    }
    if (processed) *processed = done;
    return S_OK;
  }
  void SetTime(const std::optional<timespec>& mtime) {
    if (fd_ < 0 || !mtime) return;
    timespec times[2] = {{0, UTIME_OMIT}, *mtime};
    futimens(fd_, times);
  }
  // Closes; false when a write or the close failed.
  bool Finish() {
    if (fd_ < 0) return error_ == 0;
    if (error_ == 0 && write_faults::CloseStruck(struck_)) error_ = EIO;
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_ == 0;
  }
  int Descriptor() const { return fd_; }
  // The errno of the first failed write or close; 0 when none failed.
  int Error() const { return error_; }

 private:
  friend class ComCounted<OutFileStream>;
  ~OutFileStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd_;
  bool struck_;
  std::int64_t written_ = 0;
  int error_ = 0;
};

// The name of a member whose format stores none, and whether it carries the
// extension the format adds for the archive's extension.
struct DefaultName {
  QString name;
  bool extended = false;
};

QString CouldNotOpen(const QString& name) {
  return QStringLiteral("Could not open archive %1 (TSevenZip.OpenArchive)").arg(name);
}

QString FileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

// "No file created", with the file and the system's reason where there is one.
QString NoFileText(const QString& target, int error) {
  if (error == 0) return QStringLiteral("No file created");
  return QStringLiteral("No file created: %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(error)));
}

QString ExtensionOf(const QString& path) {
  const QString name = FileNameOf(path);
  const int dot = name.lastIndexOf('.');
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QString WithoutExtension(const QString& fileName) {
  const int dot = fileName.lastIndexOf('.');
  return dot <= 0 ? fileName : fileName.left(dot);
}

// The name of a member whose format stores none (the single file of a gzip,
// bzip2, xz or compress archive): the archive's name without its extension,
// with the extension the format adds for it (".tar" for ".tgz").
DefaultName DefaultMemberName(const QString& archivePath, const ArchiveFormatInfo& format) {
  DefaultName out{WithoutExtension(FileNameOf(archivePath)), false};
  const qsizetype i = format.extensions.indexOf(ExtensionOf(archivePath));
  if (i >= 0 && i < format.addExtensions.size() && !format.addExtensions[i].isEmpty()) {
    out.name += format.addExtensions[i];
    out.extended = true;
  }
  return out;
}

// The member-relative local path, "/"-separated; none when the member would
// land outside the target folder.
std::optional<QString> SafeRelativePath(const QString& memberName, bool noPath) {
  QString name = memberName;
  name.replace('/', '\\');
  if (name.startsWith('\\')) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  QStringList kept;
  for (const QString& part : name.split('\\', Qt::SkipEmptyParts)) {
    if (part == QLatin1String("..")) return std::nullopt;
    if (part == QLatin1String(".")) continue;
    kept << part;
  }
  if (noPath && !kept.isEmpty()) kept = QStringList{kept.last()};
  return kept.join('/');
}

QString AbsoluteClean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The part of target below base (both absolute and clean); none when target
// is not below base.
std::optional<QString> BelowBase(const QString& base, const QString& target) {
  const QString prefix = base.endsWith('/') ? base : base + '/';
  if (!target.startsWith(prefix) || target.size() <= prefix.size()) return std::nullopt;
  return target.mid(prefix.size());
}

enum class FolderResult { Ok, Unsafe, Failed };

// Whether the system takes target as a path for a file or folder, and its
// folder for a part file: every name within NAME_MAX bytes, the whole within
// PATH_MAX.  Checked before any folder of it is made.
bool PathFits(const QByteArray& local, bool isDir) {
  const qsizetype folderLength = isDir ? local.size() : std::max<qsizetype>(local.lastIndexOf('/'), 0);
  if (local.size() >= PATH_MAX || folderLength + 1 + qsizetype(kPartNameLength) >= PATH_MAX) return false;
  qsizetype start = 0;
  for (qsizetype slash; (slash = local.indexOf('/', start)) >= 0; start = slash + 1)
    if (slash - start > NAME_MAX) return false;
  return local.size() - start <= NAME_MAX;
}

// The folder of an absolute clean path ("/" for one at the root).
QString FolderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Creates the folders of relative (below base) one by one, never following a
// symbolic link below base; the folders it made are added to made, deepest
// last.  known holds the folders this extraction has already made or found
// to be folders (the base's own path among them): they are not looked at
// again, since the extraction makes no links.
FolderResult MakeFoldersBelow(const QString& base, const QString& relative, std::vector<QByteArray>& made,
                              std::set<QByteArray>& known) {
  QString current = QDir::cleanPath(base);
  if (known.insert(Local(current)).second && !QDir().mkpath(current)) {
    known.erase(Local(current));
    return FolderResult::Failed;
  }
  for (const QString& part : relative.split('/', Qt::SkipEmptyParts)) {
    current += '/' + part;
    const QByteArray local = Local(current);
    if (known.count(local)) continue;
    struct stat st{};
    if (lstat(local.constData(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return FolderResult::Unsafe;
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return FolderResult::Failed;
      }
      known.insert(local);
      continue;
    }
    if (mkdir(local.constData(), 0777) == 0) made.push_back(local);
    else if (errno != EEXIST) return FolderResult::Failed;
    known.insert(local);
  }
  return FolderResult::Ok;
}

// Removes the folders made for a member that failed, deepest first, as far
// as they are still empty; those removed are no longer known.
void RemoveFolders(std::vector<QByteArray>& made, std::set<QByteArray>& known) {
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    if (::rmdir(it->constData()) == 0) known.erase(*it);
  made.clear();
}

bool IsPartName(const char* name) {
  return std::strlen(name) == kPartNameLength && std::strncmp(name, kPartPrefix, sizeof kPartPrefix - 1) == 0;
}

bool OlderThanThisProcess(const timespec& t) {
  return t.tv_sec < kProcessStart.tv_sec || (t.tv_sec == kProcessStart.tv_sec && t.tv_nsec < kProcessStart.tv_nsec);
}

// Removes the part files an extraction that was killed left in folder: its
// own names only, plain files last changed before this process started.
void RemoveStalePartFiles(const QByteArray& folder) {
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return;
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsPartName(entry->d_name)) continue;
    struct stat st{};
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        OlderThanThisProcess(st.st_mtim))
      unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

FileWriteFunction sevenzip::SetFileWriteFunction(FileWriteFunction write) { return fileWrite.exchange(write); }

RarDecoder sevenzip::SetRarDecoder(RarDecoder decoder) { return rarDecoder.exchange(decoder); }

// ---------------------------------------------------------------------------

struct TSevenZip::Operation {
  Operation(TSevenZip* o, const SevenZipLibrary& l, QString path) : owner(o), library(l), archivePath(std::move(path)) {}
  TSevenZip* owner;
  const SevenZipLibrary& library;
  QString archivePath;
  DefaultName defaultName;  // of a member whose format stores no name
  bool passwordAsked = false;
  bool passwordRefused = false;
  QString password;
  int volumeQuestions = 0;

  // Asked once per operation; the answer is kept for the rest of it.
  QString Password() {
    if (!passwordAsked) {
      passwordAsked = true;
      QString answer;
      if (owner->OnGetPassword) owner->OnGetPassword(owner, answer);
      password = answer;
      passwordRefused = answer.isEmpty();
    }
    return password;
  }
  HRESULT GivePassword(BSTR* out, bool refuseAborts) {
    const QString answer = Password();
    if (answer.isEmpty() && refuseAborts) {
      *out = nullptr;
      return E_ABORT;
    }
    *out = library.AllocString(Wide(answer).c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

namespace {

class OpenCallback final : public IArchiveOpenCallback,
                           public ICryptoGetTextPassword,
                           public IArchiveOpenVolumeCallback,
                           public ComCounted<OpenCallback> {
 public:
  explicit OpenCallback(TSevenZip::Operation& op) : op_(op) {}
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    void* found = nullptr;
    if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback)
      found = static_cast<IArchiveOpenCallback*>(this);
    else if (iid == IID_ICryptoGetTextPassword)
      found = static_cast<ICryptoGetTextPassword*>(this);
    else if (iid == IID_IArchiveOpenVolumeCallback)
      found = static_cast<IArchiveOpenVolumeCallback*>(this);
    return Answer(found, out);
  }
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }
  HRESULT SetTotal(const std::uint64_t*, const std::uint64_t*) override { return S_OK; }
  HRESULT SetCompleted(const std::uint64_t*, const std::uint64_t*) override {
    return op_.owner->MainCancel() ? E_ABORT : S_OK;
  }
  HRESULT CryptoGetTextPassword(BSTR* password) override { return op_.GivePassword(password, true); }

  HRESULT GetProperty(PROPID propId, PROPVARIANT* value) override {
    std::memset(value, 0, sizeof *value);
    if (propId == kpidName) {
      value->vt = VT_BSTR;
      value->bstrVal = op_.library.AllocString(Wide(FileNameOf(op_.archivePath)).c_str());
    }
    return S_OK;
  }
  HRESULT GetStream(const wchar_t* name, IInStream** stream) override {
    *stream = nullptr;
    if (name == nullptr) return S_FALSE;
    const QString requested = QString::fromWCharArray(name);
    if (requested.contains('/') || requested == QLatin1String("..")) return S_FALSE;
    QString path = QFileInfo(op_.archivePath).dir().filePath(requested);
    for (;;) {
      if (InFileStream* in = InFileStream::Open(path)) {
        *stream = in;
        return S_OK;
      }
      bool cancel = true;
      if (op_.owner->OnOpenVolume && ++op_.volumeQuestions <= kMaxVolumeQuestions)
        op_.owner->OnOpenVolume(path, false, cancel);
      if (cancel) return S_FALSE;
    }
  }

 private:
  TSevenZip::Operation& op_;
};

// One opened archive; closes and releases on destruction.
class OpenedArchive {
 public:
  OpenedArchive(const SevenZipLibrary& library, TSevenZip::Operation& op) : library_(library), op_(op) {}
  ~OpenedArchive() {
    for (IInArchive* archive : {archive_, outer_}) {
      if (archive) {
        archive->Close();
        archive->Release();
      }
    }
    if (innerStream_) innerStream_->Release();
    if (stream_) stream_->Release();
  }
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

  // Tries the formats whose extension matches first, then every format that
  // knows its files by their content.
  void Open(const QString& path) {
    stream_ = InFileStream::Open(path);
    if (!stream_) throw std::runtime_error(CouldNotOpen(path).toStdString());

    auto* callback = new OpenCallback(op_);
    OpenWith(stream_, Ordered(ExtensionOf(path)), callback);
    // The volumes of a split archive join into the archive they hold.
    if (archive_ && format_->name == QLatin1String("Split")) OpenJoinedVolumes(callback);
    callback->Release();
    if (!archive_ && op_.passwordAsked && !op_.passwordRefused) throw sevenzip::EWrongPassword();
    if (!archive_) throw std::runtime_error(CouldNotOpen(path).toStdString());
    op_.defaultName = DefaultMemberName(path, *format_);
  }

  IInArchive* Get() const { return archive_; }

 private:
  std::vector<const ArchiveFormatInfo*> Ordered(const QString& ext) const {
    std::vector<const ArchiveFormatInfo*> order;
    for (const auto& f : library_.Formats())
      if (!ext.isEmpty() && f.extensions.contains(ext)) order.push_back(&f);
    for (const auto& f : library_.Formats())
      if (f.hasSignature && std::find(order.begin(), order.end(), &f) == order.end()) order.push_back(&f);
    return order;
  }

  void OpenWith(IInStream* stream, const std::vector<const ArchiveFormatInfo*>& order, OpenCallback* callback) {
    for (const ArchiveFormatInfo* f : order) {
      IInArchive* archive = library_.CreateArchive(*f);
      if (!archive) continue;
      stream->Seek(0, 0, nullptr);
      const std::uint64_t maxCheck = kMaxCheckStart;
      const HRESULT hr = archive->Open(stream, &maxCheck, callback);
      if (hr == S_OK) {
        archive_ = archive;
        format_ = f;
        return;
      }
      archive->Close();
      archive->Release();
      if (hr == E_ABORT || op_.passwordRefused || op_.owner->MainCancel()) return;
    }
  }

  void OpenJoinedVolumes(OpenCallback* callback) {
    IInArchive* split = archive_;
    archive_ = nullptr;
    outer_ = split;
    void* getStream = nullptr;
    if (split->QueryInterface(IID_IInArchiveGetStream, &getStream) != S_OK || !getStream) return;
    ISequentialInStream* joined = nullptr;
    static_cast<IInArchiveGetStream*>(getStream)->GetStream(0, &joined);
    static_cast<IInArchiveGetStream*>(getStream)->Release();
    if (!joined) return;
    void* seekable = nullptr;
    joined->QueryInterface(IID_IInStream, &seekable);
    joined->Release();
    if (!seekable) return;
    innerStream_ = static_cast<IInStream*>(seekable);
    PropVariant name(library_);
    split->GetProperty(0, kpidPath, &name);
    std::vector<const ArchiveFormatInfo*> order = Ordered(ExtensionOf(name.ToString()));
    order.erase(std::remove(order.begin(), order.end(), format_), order.end());
    OpenWith(innerStream_, order, callback);
  }

 public:
  const ArchiveFormatInfo* Format() const { return format_; }

 private:
  const SevenZipLibrary& library_;
  TSevenZip::Operation& op_;
  InFileStream* stream_ = nullptr;
  IInStream* innerStream_ = nullptr;
  IInArchive* outer_ = nullptr;  // the split volumes under archive_
  IInArchive* archive_ = nullptr;
  const ArchiveFormatInfo* format_ = nullptr;
};

// What the component knows of one member beyond TArchiveFile.
struct MemberInfo {
  TArchiveFile file;
  bool isDir = false;
  std::optional<std::uint64_t> mtimeTicks;
  std::optional<std::uint32_t> posixMode;
};

MemberInfo ReadMember(const SevenZipLibrary& library, IInArchive* archive, std::uint32_t index,
                      const DefaultName& defaultName) {
  MemberInfo m;
  PropVariant v(library);
  m.file.Index = index;
  archive->GetProperty(index, kpidPath, &v);
  QString name = v.ToString();
  if (name.isEmpty()) {
    // Formats that store no name (gzip, bzip2, xz, Z), with an extension
    // when the format gives one and the archive's extension did not.
    name = defaultName.name;
    archive->GetProperty(index, kpidExtension, &v);
    const QString ext = v.ToString();
    if (!ext.isEmpty() && !defaultName.extended) name += '.' + ext;
  }
  name.replace('/', '\\');
  m.file.Name = name;
  archive->GetProperty(index, kpidIsDir, &v);
  m.isDir = v.ToBool();
  archive->GetProperty(index, kpidSize, &v);
  m.file.SizeU = v.ToInt(-1);
  archive->GetProperty(index, kpidPackSize, &v);
  m.file.SizeP = v.ToInt(-1);
  archive->GetProperty(index, kpidAttrib, &v);
  std::uint32_t attr = static_cast<std::uint32_t>(v.ToInt(0));
  if (m.isDir) attr |= kFileAttributeDirectory;
  m.file.Attr = attr;
  if (attr & kFileAttributeUnixExtension) m.posixMode = attr >> 16;
  archive->GetProperty(index, kpidPosixAttrib, &v);
  if (!v.IsEmpty()) m.posixMode = static_cast<std::uint32_t>(v.ToInt(0));
  archive->GetProperty(index, kpidCRC, &v);
  m.file.Crc = static_cast<std::uint32_t>(v.ToInt(0));
  archive->GetProperty(index, kpidMethod, &v);
  m.file.Method = v.ToString();
  archive->GetProperty(index, kpidEncrypted, &v);
  m.file.IsEncrypted = v.ToBool();
  std::uint64_t ticks = 0;
  archive->GetProperty(index, kpidMTime, &v);
  if (v.ToFileTime(&ticks)) {
    m.mtimeTicks = ticks;
    m.file.LastWriteTime = FileTimeToDateTime(ticks);
  }
  archive->GetProperty(index, kpidCTime, &v);
  if (v.ToFileTime(&ticks)) m.file.CreationTime = FileTimeToDateTime(ticks);
  archive->GetProperty(index, kpidATime, &v);
  if (v.ToFileTime(&ticks)) m.file.LastAccessTime = FileTimeToDateTime(ticks);
  return m;
}

int ResultToErrCode(std::int32_t result) {
  switch (result) {
    case kOpOK:
    case kOpDataAfterEnd: return kErrNone;
    case kOpUnsupportedMethod: return kErrUnsupportedMethod;
    case kOpCRCError: return kErrCrcError;
    default: return kErrDataError;
  }
}

QString ResultText(std::int32_t result) {
  switch (result) {
    case kOpUnsupportedMethod: return QStringLiteral("Unsupported method");
    case kOpCRCError: return QStringLiteral("CRC Error");
    case kOpWrongPassword: return QStringLiteral("Wrong password");
    case kOpUnexpectedEnd: return QStringLiteral("Unexpected end of data");
    case kOpHeadersError: return QStringLiteral("Headers error");
    case kOpUnavailable: return QStringLiteral("Unavailable data");
    default: return QStringLiteral("Data error");
  }
}

class ExtractCallback final : public IArchiveExtractCallback,
                              public ICryptoGetTextPassword,
                              public ComCounted<ExtractCallback> {
 public:
  ExtractCallback(TSevenZip& zip, TSevenZip::Operation& op, IInArchive* archive, std::vector<bool> wanted, bool test)
      : zip_(zip), op_(op), archive_(archive), wanted_(std::move(wanted)), test_(test) {
    base_ = zip.ExtrBaseDir;
    base_.replace('\\', '/');
    if (!base_.endsWith('/')) base_ += '/';
    absoluteBase_ = AbsoluteClean(base_);
  }
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    void* found = nullptr;
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback)
      found = static_cast<IArchiveExtractCallback*>(this);
    else if (iid == IID_ICryptoGetTextPassword)
      found = static_cast<ICryptoGetTextPassword*>(this);
    return Answer(found, out);
  }
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }

  HRESULT SetTotal(std::uint64_t total) override {
    if (zip_.OnPreProgress) zip_.OnPreProgress(&zip_, static_cast<std::int64_t>(total));
    return S_OK;
  }
  HRESULT SetCompleted(const std::uint64_t* completed) override {
    if (CheckCancel()) return E_ABORT;
    if (completed) {
      done_ = *completed;
      if (zip_.OnProgress)
        zip_.OnProgress(&zip_, currentName_, static_cast<std::int64_t>(done_),
                        static_cast<std::int64_t>(done_ - memberStart_));
    }
    return S_OK;
  }

  HRESULT GetStream(std::uint32_t index, ISequentialOutStream** out, std::int32_t askMode) override {
    *out = nullptr;
    DiscardPartial();
    madeFolders_.clear();
    active_ = false;
    if (CheckCancel()) return E_ABORT;
    if (index >= wanted_.size() || !wanted_[index]) return S_OK;
    if (askMode == kAskTest) {
      // The handler already knows it cannot deliver this member (a wrong
      // password, for one): only its result follows.
      member_ = ReadMember(op_.library, archive_, index, op_.defaultName);
      target_.clear();
      active_ = true;
      return S_OK;
    }
    if (askMode != kAskExtract) return S_OK;
    member_ = ReadMember(op_.library, archive_, index, op_.defaultName);
    currentName_ = member_.file.Name;
    memberStart_ = done_;

    const std::optional<QString> relative = SafeRelativePath(member_.file.Name, zip_.ExtractOptions.ExtractNoPath);
    if (!relative || (relative->isEmpty() && !member_.isDir)) return Refuse(member_.file.Name);
    QString target = relative->isEmpty() ? base_ : base_ + *relative;
    const QString proposed = target;
    if (!relative->isEmpty() && zip_.OnSetExtractName) zip_.OnSetExtractName(&zip_, index, target);
    const QString& absoluteBase = absoluteBase_;
    // A safe relative path has no ".", ".." or empty parts, so only a name
    // the caller changed needs cleaning.
    if (relative->isEmpty() || target != proposed)
      target = AbsoluteClean(target);
    else
      target = absoluteBase == QLatin1String("/") ? '/' + *relative : absoluteBase + '/' + *relative;
    QString relativeTarget;
    if (target != absoluteBase) {
      const std::optional<QString> below = BelowBase(absoluteBase, target);
      if (!below) return Refuse(member_.file.Name);
      relativeTarget = *below;
    } else if (!member_.isDir) {
      return Refuse(member_.file.Name);
    }
    target_ = target;
    const QByteArray local = Local(target);
    targetLocal_ = local;
    if (!PathFits(local, member_.isDir)) return NoFileCreated(target);

    // The folders are made (and checked for links) before anything else
    // looks into them; the ones made go again if the member fails.  A
    // folder already known has all its parents known.
    const QByteArray folder = member_.isDir ? local : Local(FolderOf(target));
    FolderResult made = FolderResult::Ok;
    if (!knownFolders_.count(folder)) {
      const QString folders = member_.isDir ? relativeTarget : QFileInfo(relativeTarget).path();
      made = MakeFoldersBelow(absoluteBase, folders == QLatin1String(".") ? QString() : folders, madeFolders_,
                              knownFolders_);
    }
    if (made == FolderResult::Unsafe) {
      RemoveFolders(madeFolders_, knownFolders_);
      return Refuse(member_.file.Name);
    }
    if (made == FolderResult::Failed) return NoFileCreated(target, errno);
    if (member_.isDir) {
      if (zip_.OnExtractfile) zip_.OnExtractfile(&zip_, member_.file, target);
      return S_OK;
    }
    folderLocal_ = folder;
    if (cleanedFolders_.insert(folder).second) RemoveStalePartFiles(folder);

    struct stat st{};
    bool exists = lstat(local.constData(), &st) == 0;
    if (exists && !zip_.ExtractOptions.ExtractOverwrite) {
      TArchiveFile existing = member_.file;
      existing.Name = target;
      bool overwrite = false;
      if (zip_.OnExtractOverwrite) zip_.OnExtractOverwrite(&zip_, existing, overwrite);
      if (!overwrite) return S_OK;
      exists = lstat(local.constData(), &st) == 0;  // as it is after the question
    }
    if (zip_.OnExtractfile) zip_.OnExtractfile(&zip_, member_.file, target);
    if (exists && S_ISDIR(st.st_mode)) return NoFileCreated(target);

    // The member is written to a file that has no name until it is complete,
    // so a cancel, a damaged member or a kill leaves the old file (or none)
    // instead of a half-written one.
    replaces_ = exists;
    const bool struck = write_faults::Strikes(local.toStdString());
    if (write_faults::CreateRefused(struck)) return NoFileCreated(target, EROFS);
    int fd = OpenUnnamedFile(folder.toStdString(), MemberMode());
    unnamed_ = fd >= 0;
    if (!unnamed_) {
      QByteArray partial = folder + '/' + kPartTemplate;
      fd = ::mkostemp(partial.data(), O_CLOEXEC);
      if (fd < 0) return NoFileCreated(target, errno);
      partial_ = partial;
    }
    stream_ = new OutFileStream(fd, struck);
    stream_->AddRef();
    *out = stream_;
    active_ = true;
    return S_OK;
  }

  HRESULT PrepareOperation(std::int32_t) override { return S_OK; }

  HRESULT SetOperationResult(std::int32_t result) override {
    return FinishMember(result, ResultToErrCode(result), ResultText(result));
  }

  // The member's result with the code and text its failure is reported with.
  HRESULT FinishMember(std::int32_t result, int failureCode, const QString& failureText) {
    if (!active_) return S_OK;
    active_ = false;
    bool written = true;
    int writeError = 0, placeError = 0;
    if (stream_) {
      const QByteArray& target = targetLocal_;
      bool linked = false;  // the file has the target's own name
      if (result == kOpOK) {
        // A named part file got the default mode; an unnamed one has its own.
        if (!unnamed_) fchmod(stream_->Descriptor(), MemberMode() & ~CurrentUmask());
        if (member_.mtimeTicks) stream_->SetTime(FileTimeToTimespec(*member_.mtimeTicks));
        if (unnamed_ && stream_->Error() == 0) {
          linked = !replaces_ && LinkUnnamedFile(stream_->Descriptor(), target.toStdString());
          std::string name;
          if (linked) {
            written = true;
          } else if (NameUnnamedFile(stream_->Descriptor(), folderLocal_.toStdString() + '/' + kPartPrefix,
                                     &name)) {
            partial_ = QByteArray::fromStdString(name);
          } else {
            written = false;
            writeError = errno;
          }
        }
      }
      written = stream_->Finish() && written;
      if (writeError == 0) writeError = stream_->Error();
      stream_->Release();
      stream_ = nullptr;
      if (result == kOpOK && written && !linked) written = ::rename(partial_.constData(), target.constData()) == 0;
      if (!written) placeError = errno;
      if (!(result == kOpOK && written)) {
        if (linked) ::unlink(target.constData());
        if (!partial_.isEmpty()) ::unlink(partial_.constData());
      }
      partial_.clear();
    }
    if (writeError != 0) {
      // A full disk fails every member after this one too.
      WriteFailed(writeError);
      return E_FAIL;
    }
    int code = failureCode;
    QString text = failureText;
    if (code == kErrNone && target_.isEmpty() && !test_) {
      code = kErrDataError;
      text = ResultText(kOpDataError);
    }
    if (code == kErrNone && !written) {
      code = kErrNoFileCreated;
      text = NoFileText(target_, placeError);
    }
    zip_.ErrCode = code;
    if (code == kErrNone) {
      madeFolders_.clear();
      if (zip_.OnFileDone) zip_.OnFileDone(&zip_, member_.file, target_, true);
      return S_OK;
    }
    RemoveFolders(madeFolders_, knownFolders_);
    if (code == kErrNoFileCreated) {
      if (zip_.OnMessage) zip_.OnMessage(&zip_, code, text, target_);
    } else if (zip_.OnExtractionFailed) {
      zip_.OnExtractionFailed(&zip_, code, text, member_.file);
    }
    if (zip_.OnFileDone) zip_.OnFileDone(&zip_, member_.file, target_, false);
    return S_OK;
  }

  HRESULT CryptoGetTextPassword(BSTR* password) override { return op_.GivePassword(password, false); }

  bool CancelReported() const { return cancelReported_; }

  // After the library's Extract returned: a member it stopped inside failed.
  // True when that was a write error, which has then been reported.
  bool FinishStopped() {
    const int writeError = stream_ ? stream_->Error() : 0;
    const bool inMember = active_ && stream_;
    DiscardPartial();
    active_ = false;
    if (writeError != 0) {
      WriteFailed(writeError);
      return true;
    }
    if (inMember && !cancelReported_) {
      RemoveFolders(madeFolders_, knownFolders_);
      if (zip_.OnFileDone) zip_.OnFileDone(&zip_, member_.file, target_, false);
    }
    return writeFailed_;
  }

 private:
  friend class ComCounted<ExtractCallback>;
  ~ExtractCallback() { DiscardPartial(); }

  bool CheckCancel() {
    if (!zip_.MainCancel()) return false;
    if (!cancelReported_) {
      cancelReported_ = true;
      zip_.ErrCode = kErrCancelled;
      if (zip_.OnMessage) zip_.OnMessage(&zip_, kErrCancelled, QStringLiteral("Operation cancelled"), currentName_);
    }
    return true;
  }
  HRESULT Refuse(const QString& name) {
    zip_.ErrCode = kErrUnsafePath;
    if (zip_.OnMessage)
      zip_.OnMessage(&zip_, kErrUnsafePath,
                     QStringLiteral("Not extracted, its path leaves the target folder: %1").arg(name), name);
    if (zip_.OnFileDone) zip_.OnFileDone(&zip_, member_.file, QString(), false);
    return S_OK;
  }
  // error: the system's reason, where the system refused the file.
  HRESULT NoFileCreated(const QString& target, int error = 0) {
    RemoveFolders(madeFolders_, knownFolders_);
    zip_.ErrCode = kErrNoFileCreated;
    if (zip_.OnMessage) zip_.OnMessage(&zip_, kErrNoFileCreated, NoFileText(target, error), target);
    if (zip_.OnFileDone) zip_.OnFileDone(&zip_, member_.file, target, false);
    return S_OK;
  }

  // The member failed to be written: its folders go, and it is reported
  // with the system's message.
  void WriteFailed(int error) {
    writeFailed_ = true;
    RemoveFolders(madeFolders_, knownFolders_);
    const QString text =
        QStringLiteral("Cannot write %1: %2").arg(target_, QString::fromLocal8Bit(std::strerror(error)));
    zip_.ErrCode = kErrWriteError;
    if (zip_.OnExtractionFailed) zip_.OnExtractionFailed(&zip_, kErrWriteError, text, member_.file);
    if (zip_.OnFileDone) zip_.OnFileDone(&zip_, member_.file, target_, false);
  }

  // A member whose result never came (the extraction was cancelled or
  // stopped inside it): its partial file goes.
  void DiscardPartial() {
    if (!stream_) return;
    stream_->Finish();
    stream_->Release();
    stream_ = nullptr;
    if (!partial_.isEmpty()) ::unlink(partial_.constData());
    partial_.clear();
  }

  // The member's permissions: a link is written as a plain file holding its
  // target (no link is ever made, so nothing written later can follow one
  // out).
  mode_t MemberMode() const {
    if (member_.posixMode) {
      const bool link = (*member_.posixMode & S_IFMT) == S_IFLNK;
      return link ? 0666 : *member_.posixMode & 0777;
    }
    return (member_.file.Attr & kFileAttributeReadOnly) ? 0444 : 0666;
  }

  TSevenZip& zip_;
  TSevenZip::Operation& op_;
  IInArchive* archive_;
  std::vector<bool> wanted_;
  bool test_;
  QString base_;
  QString absoluteBase_;  // base_ made absolute and clean
  MemberInfo member_;
  QString currentName_;
  QString target_;
  QByteArray targetLocal_, folderLocal_;  // target_ and its folder in the system's encoding
  OutFileStream* stream_ = nullptr;
  QByteArray partial_;  // the named file being written, renamed to target_ when done
  bool unnamed_ = false;   // the file being written has no name yet
  bool replaces_ = false;  // target_ existed when the member began
  std::set<QByteArray> knownFolders_;    // made or found to be folders
  std::vector<QByteArray> madeFolders_;  // made for the current member
  std::set<QByteArray> cleanedFolders_;  // searched for stale part files
  bool active_ = false;
  bool cancelReported_ = false;
  bool writeFailed_ = false;
  std::uint64_t done_ = 0;
  std::uint64_t memberStart_ = 0;
};

void FillFormat(TArchiveFormat& out, const SevenZipLibrary& library, const ArchiveFormatInfo& format,
                IInArchive* archive) {
  out.index = format.index;
  out.name = format.name;
  out.ext = format.extensions.join(' ');
  out.addExt = format.addExtensions.join(' ');
  out.Props = TArchiveProperties();
  std::uint32_t count = 0;
  if (archive->GetNumberOfProperties(&count) != S_OK) return;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < count && i < 1000; ++i) {
    BSTR name = nullptr;
    PROPID id = 0;
    VARTYPE type = 0;
    if (archive->GetPropertyInfo(i, &name, &id, &type) == S_OK) ids.push_back(id);
    if (name) library.FreeString(name);
  }
  out.Props.SetSupported(std::move(ids));
}

// Opens the archive, describes its format and returns its item count.
std::uint32_t OpenAndCount(OpenedArchive& opened, const SevenZipLibrary& library, const QString& path,
                           TArchiveFormat& format) {
  opened.Open(path);
  FillFormat(format, library, *opened.Format(), opened.Get());
  std::uint32_t count = 0;
  opened.Get()->GetNumberOfItems(&count);
  return count;
}

bool IsRarFormat(const QString& name) { return name.startsWith(QLatin1String("Rar")); }

// Extracts the wanted members of a RAR archive with libarchive's decoders,
// through the same callback (paths, part files, prompts, progress) as the
// library's own Extract.  Members are matched to the library's items by
// name, in order.
HRESULT ExtractRarMembers(ExtractCallback* callback, const QString& path, const std::vector<TArchiveFile>& items,
                          const std::vector<bool>& wanted, bool test) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if (wanted[i] && items[i].SizeU > 0) total += static_cast<std::uint64_t>(items[i].SizeU);
  callback->SetTotal(total);
  RarReader reader(path);
  if (!reader.IsOpen()) return E_FAIL;
  std::vector<bool> seen(items.size(), false);
  std::size_t cursor = 0;
  std::uint64_t done = 0;
  bool lastFailed = false;  // a member's damaged data has been reported
  RarEntry entry;
  for (;;) {
    const RarReader::Step step = reader.Next(entry);
    if (step == RarReader::Step::End) {
      // A member the library lists but libarchive never reached fails.
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!wanted[i] || seen[i]) continue;
        ISequentialOutStream* out = nullptr;
        const HRESULT asked = callback->GetStream(static_cast<std::uint32_t>(i), &out, test ? kAskTest : kAskExtract);
        if (out) out->Release();
        if (asked != S_OK) return asked;
        callback->SetOperationResult(kOpUnavailable);
      }
      return S_OK;
    }
    if (step == RarReader::Step::Failed) return lastFailed ? S_OK : E_FAIL;
    lastFailed = false;
    std::size_t index = items.size();
    if (cursor < items.size() && !seen[cursor] && items[cursor].Name == entry.name) {
      index = cursor;
    } else {
      for (std::size_t i = 0; i < items.size(); ++i)
        if (!seen[i] && items[i].Name == entry.name) {
          index = i;
          break;
        }
    }
    if (index == items.size()) {
      reader.Skip();
      continue;
    }
    seen[index] = true;
    cursor = index + 1;
    if (!wanted[index]) {
      reader.Skip();
      continue;
    }
    ISequentialOutStream* out = nullptr;
    const HRESULT asked = callback->GetStream(static_cast<std::uint32_t>(index), &out, test ? kAskTest : kAskExtract);
    if (asked != S_OK) return asked;
    // libarchive reads some encrypted RAR data as if it were plain: the
    // library's own reading of the headers decides too.
    if (entry.encrypted || items[index].IsEncrypted) {
      if (out) out->Release();
      reader.Skip();
      callback->FinishMember(kOpUnsupportedMethod, kErrEncryptedRar,
                             QStringLiteral("Encrypted RAR members cannot be extracted"));
      continue;
    }
    std::int32_t result = kOpOK;
    if (!out && !test) {
      reader.Skip();  // a folder, or a member not written
    } else if (entry.isLink) {
      // Written as a plain file holding the link's target.
      std::uint32_t written = 0;
      if (out) out->Write(entry.linkTarget.constData(), static_cast<std::uint32_t>(entry.linkTarget.size()), &written);
      reader.Skip();
    } else {
      for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        if (!reader.Read(data, size)) {
          result = kOpDataError;
          break;
        }
        if (size == 0) break;
        if (out) {
          std::uint32_t written = 0;
          if (out->Write(data, static_cast<std::uint32_t>(size), &written) != S_OK) break;  // reported below
        }
        done += size;
        if (callback->SetCompleted(&done) != S_OK) {
          if (out) out->Release();
          return E_ABORT;
        }
      }
    }
    if (out) out->Release();
    const HRESULT finished = callback->SetOperationResult(result);
    if (finished != S_OK) return finished;
    lastFailed = result != kOpOK;
  }
}

// Clears a cancel request when the operation it was meant for ends.
struct ClearCancel {
  bool& flag;
  ~ClearCancel() { flag = false; }
};

}  // namespace

bool TArchiveProperties::IsSupported(std::uint32_t propId) const {
  return std::find(ids_.begin(), ids_.end(), propId) != ids_.end();
}

TSevenZip::TSevenZip(const QString& libraryPath)
    : library_(SevenZipLibrary::Load(libraryPath.isEmpty() ? SevenZipLibrary::DefaultPath() : libraryPath)) {}

TSevenZip::~TSevenZip() = default;

const QString& TSevenZip::LibraryPath() const { return library_->Path(); }

void TSevenZip::List(bool) {
  Operation op(this, *library_, SZFileName);
  ClearCancel clear{cancelRequested_};
  OpenedArchive opened(*library_, op);
  const std::uint32_t count = OpenAndCount(opened, *library_, SZFileName, ArchiveFormat);
  NumberOfFiles = static_cast<int>(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (cancelRequested_) break;
    const MemberInfo m = ReadMember(*library_, opened.Get(), i, op.defaultName);
    if (OnListFile) OnListFile(this, m.file);
  }
}

void TSevenZip::Extract(bool test) { RunExtract(false, test); }

void TSevenZip::ExtractAll(bool test) { RunExtract(true, test); }

void TSevenZip::RunExtract(bool all, bool test) {
  ErrCode = kErrNone;
  Operation op(this, *library_, SZFileName);
  ClearCancel clear{cancelRequested_};
  OpenedArchive opened(*library_, op);
  const std::uint32_t count = OpenAndCount(opened, *library_, SZFileName, ArchiveFormat);
  NumberOfFiles = static_cast<int>(count);
  IInArchive* archive = opened.Get();

  // The members' descriptions, read once when a name match or the RAR
  // decoder needs them.
  std::vector<TArchiveFile> items;
  auto members = [&]() -> const std::vector<TArchiveFile>& {
    if (items.empty() && count > 0) {
      items.resize(count);
      for (std::uint32_t i = 0; i < count; ++i) items[i] = ReadMember(*library_, archive, i, op.defaultName).file;
    }
    return items;
  };

  const bool byIndex = !all && !IndicesToProcess.empty();
  std::vector<bool> wanted(count, all || (!byIndex && FilesToProcess.Count() == 0));
  std::vector<std::uint32_t> indices;
  if (byIndex) {
    for (std::uint32_t i : IndicesToProcess) {
      if (i < count && !wanted[i]) {
        wanted[i] = true;
        indices.push_back(i);
      }
    }
    std::sort(indices.begin(), indices.end());
    if (indices.empty()) return;
  } else if (!all && FilesToProcess.Count() > 0) {
    for (const QString& spec : FilesToProcess.Items()) {
      for (std::uint32_t i = 0; i < count; ++i) {
        if (members()[i].Name.compare(spec, Qt::CaseInsensitive) == 0) {
          if (!wanted[i]) indices.push_back(i);
          wanted[i] = true;
          break;
        }
      }
    }
    std::sort(indices.begin(), indices.end());
    if (indices.empty()) return;
  }
  auto* callback = new ExtractCallback(*this, op, archive, wanted, test);
  const bool everything = all || (!byIndex && FilesToProcess.Count() == 0);
  HRESULT hr = S_OK;
  if (IsRarFormat(ArchiveFormat.name) && rarDecoder.load() == RarDecoder::LibArchive) {
    hr = ExtractRarMembers(callback, SZFileName, members(), wanted, test);
  } else {
    hr = archive->Extract(everything ? nullptr : indices.data(),
                          everything ? 0xFFFFFFFFu : static_cast<std::uint32_t>(indices.size()), test ? 1 : 0,
                          callback);
  }
  const bool writeFailed = callback->FinishStopped();
  const bool cancelReported = callback->CancelReported();
  callback->Release();
  if (hr != S_OK && !cancelReported && !writeFailed) {
    ErrCode = kErrDataError;
    if (OnMessage) OnMessage(this, kErrDataError, QStringLiteral("Data error"), SZFileName);
  }
}
