/*
 * Loads a 7-Zip shared library, reads its table of archive formats and refuses it unless its
 * interfaces match the declarations used here. Load runs Open, ReadFormats and CheckLayout in that
 * order, since each step uses what the one before it stored, and a failing step ends in an
 * ESevenZipError. A library that passes goes into a table keyed by path and serves later calls.
 * Handlers then come from CreateArchive, while PropVariant carries property values across the
 * boundary and frees them with the library's own functions.
 */
#include "components/sevenzip/SevenZipLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

namespace sevenzip {

namespace {

// ReadFormats looks only at whether these two properties hold a non-empty string; their contents
// are not parsed here.
constexpr PROPID kHandlerSignature = 6;
constexpr PROPID kHandlerMultiSignature = 7;

// Slot number of a virtual member function in the Itanium C++ ABI, where a
// pointer to a virtual member holds 1 + the byte offset of its slot.
template <typename Member>
long SlotOf(Member member) {
  // A pointer to member takes two machine words in this ABI. With 8-byte pointers, slot 3 is
  // stored as 1 + 24 = 25, and (25 - 1) / 8 gives 3 back.
  struct Representation {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(Member) == sizeof(Representation));
  Representation r;
  // Copying the bytes is the permitted way to look inside a member pointer; a cast to an integer
  // does not compile.
  std::memcpy(&r, &member, sizeof r);
  // An even value is the plain address of a non-virtual function, which has no slot.
  if ((r.pointer & 1) == 0) return -1;
  return static_cast<long>((r.pointer - 1) / sizeof(void*));
}

// Slots count from 0 and include the inherited ones, so Release, the third method of IUnknown, is
// 2. Adding, removing or reordering a virtual method in the interface declarations can break these
// numbers, and CheckLayout then rejects the library before a call lands in the wrong function.
bool OurSlotsAreAsExpected() {
  return SlotOf(&IUnknown::Release) == 2 && SlotOf(&ISequentialInStream::Read) == 3 &&
         SlotOf(&IInStream::Seek) == 4 && SlotOf(&ISequentialOutStream::Write) == 3 &&
         SlotOf(&IArchiveOpenCallback::SetCompleted) == 4 &&
         SlotOf(&IArchiveExtractCallback::SetTotal) == 3 &&
         SlotOf(&IArchiveExtractCallback::SetOperationResult) == 7 &&
         SlotOf(&IArchiveOpenVolumeCallback::GetStream) == 4 &&
         SlotOf(&ICryptoGetTextPassword::CryptoGetTextPassword) == 3 &&
         SlotOf(&IInArchive::Open) == 3 && SlotOf(&IInArchive::GetProperty) == 6 &&
         SlotOf(&IInArchive::Extract) == 7 && SlotOf(&IInArchive::GetNumberOfProperties) == 9 &&
         SlotOf(&IInArchive::GetArchivePropertyInfo) == 12 && SlotOf(&IInArchiveGetStream::GetStream) == 3;
}

// The symbol name of the code that a slot of an object's vtable points to,
// when the library exports one.
QByteArray SlotSymbol(void* object, int slot) {
  // The first word of a polymorphic object is the address of its vtable.
  void** vtable = *static_cast<void***>(object);
  Dl_info info{};
  // dladdr reports the nearest exported symbol at or below an address. Unless the addresses are
  // equal, the name belongs to some other function, so it counts as no name.
  if (dladdr(vtable[slot], &info) == 0 || info.dli_sname == nullptr || info.dli_saddr != vtable[slot])
    return {};
  return QByteArray(info.dli_sname);
}

QString LayoutError(const QString& path, const QString& what) {
  return QStringLiteral("The 7-Zip library %1 does not have the interface layout this program expects (%2)")
      .arg(path, what);
}

// Held for the whole of Load, so two threads asking for the same path cannot both load it.
std::mutex gLoadMutex;
std::map<QString, std::shared_ptr<SevenZipLibrary>> gLoaded;

}  // namespace

QString SevenZipLibrary::DefaultPath() {
  // applicationDirPath needs an application object; without one the folder stays empty and the
  // system path is returned.
  QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  if (!folder.isEmpty()) {
    const QString local = QDir(folder).filePath(QStringLiteral("ks_7z.so"));
    if (QFileInfo::exists(local)) return local;
  }
  return QStringLiteral("/usr/lib/p7zip/7z.so");
}

std::shared_ptr<SevenZipLibrary> SevenZipLibrary::Load(const QString& path) {
  std::lock_guard lock(gLoadMutex);
  auto found = gLoaded.find(path);
  if (found != gLoaded.end()) return found->second;
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<SevenZipLibrary> library(new SevenZipLibrary(path));
  library->Open();
  library->ReadFormats();
  library->CheckLayout();
  // Stored only after all checks have passed, so a path that failed is tried afresh by the next
  // call.
  gLoaded[path] = library;
  return library;
}

void SevenZipLibrary::Open() {
  // The library turns every stored local time into UTC through the C
  // library, which re-reads the system's zone file for each call while TZ is
  // unset; naming that same file in TZ reads it once.
  if (std::getenv("TZ") == nullptr && QFileInfo::exists(QStringLiteral("/etc/localtime"))) {
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
  }
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call.
  // RTLD_LOCAL keeps the library's exports from resolving symbols of libraries loaded afterwards.
  handle_ = dlopen(QFile::encodeName(path_).constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ != nullptr) {
    createObject_ = reinterpret_cast<CreateObjectFunc>(dlsym(handle_, "CreateObject"));
    getNumberOfFormats_ = reinterpret_cast<GetNumberOfFormatsFunc>(dlsym(handle_, "GetNumberOfFormats"));
    getHandlerProperty2_ = reinterpret_cast<GetHandlerProperty2Func>(dlsym(handle_, "GetHandlerProperty2"));
    sysAllocString_ = reinterpret_cast<SysAllocStringFunc>(dlsym(handle_, "SysAllocString"));
    sysFreeString_ = reinterpret_cast<SysFreeStringFunc>(dlsym(handle_, "SysFreeString"));
    variantClear_ = reinterpret_cast<VariantClearFunc>(dlsym(handle_, "VariantClear"));
    // Optional: the test below leaves it out, so each use must check it for null.
    sysStringByteLen_ = reinterpret_cast<SysStringByteLenFunc>(dlsym(handle_, "SysStringByteLen"));
  }
  // After a failed dlopen every pointer is still null, so this one test covers both a missing
  // library and a missing function.
  if (createObject_ == nullptr || getNumberOfFormats_ == nullptr || getHandlerProperty2_ == nullptr ||
      sysAllocString_ == nullptr || sysFreeString_ == nullptr || variantClear_ == nullptr) {
    // The handle stays open: the library may have started threads.
    throw ESevenZipError(QStringLiteral("Could not load CreateObject function from %1\nPerhaps %1 not found")
                             .arg(path_));
  }
}

QString SevenZipLibrary::ModuleVersion() const {
  using GetModulePropFunc = HRESULT (*)(PROPID, PROPVARIANT*);
  constexpr PROPID kModuleVersion = 1;
  const auto getModuleProp = reinterpret_cast<GetModulePropFunc>(dlsym(handle_, "GetModuleProp"));
  if (getModuleProp == nullptr) return QString();
  PropVariant value(*this);
  if (getModuleProp(kModuleVersion, &value) != S_OK || (*value).vt != VT_UI4) return QString();
  const std::uint32_t version = (*value).ulVal;
  // The high 16 bits are the major number and the low 16 the minor, padded to two digits: (23 <<
  // 16) | 1 becomes "23.01".
  return QStringLiteral("%1.%2").arg(version >> 16).arg(version & 0xFFFF, 2, 10, QLatin1Char('0'));
}

void SevenZipLibrary::ReadFormats() {
  std::uint32_t count = 0;
  // The upper limit catches a count that cannot be a real format table before the loop relies on
  // it.
  if (getNumberOfFormats_(&count) != S_OK || count > 1000)
    throw ESevenZipError(LayoutError(path_, QStringLiteral("format table")));
  // A format without a name or a usable class id is skipped, yet the others keep the library's own
  // number in index, so index can differ from the position in formats_.
  for (std::uint32_t i = 0; i < count; ++i) {
    ArchiveFormatInfo format;
    format.index = static_cast<int>(i);
    // One holder serves all properties of a format: taking its address clears the previous value,
    // so text must be copied out before the next query.
    PropVariant value(*this);
    if (getHandlerProperty2_(i, kHandlerName, &value) != S_OK) continue;
    format.name = value.ToString();
    if (getHandlerProperty2_(i, kHandlerClassID, &value) != S_OK || (*value).vt != VT_BSTR ||
        (*value).bstrVal == nullptr)
      continue;
    // The class id travels as a BSTR whose 16 bytes are the GUID itself.
    if (sysStringByteLen_ != nullptr && sysStringByteLen_((*value).bstrVal) < sizeof(GUID)) continue;
    std::memcpy(&format.classId, (*value).bstrVal, sizeof(GUID));
    getHandlerProperty2_(i, kHandlerExtension, &value);
    const QStringList extensions = value.ToString().split(' ', Qt::SkipEmptyParts);
    getHandlerProperty2_(i, kHandlerAddExtension, &value);
    const QStringList added = value.ToString().split(' ', Qt::SkipEmptyParts);
    for (int e = 0; e < extensions.size(); ++e) {
      format.extensions << extensions[e].toLower();
      // Both lists must stay the same length. Extensions "xz txz" with additions "* .tar" give ""
      // and ".tar"; a missing addition also becomes an empty string.
      format.addExtensions << (e < added.size() && added[e] != QLatin1String("*") ? added[e] : QString());
    }
    bool hasSignature = false;
    for (PROPID id : {kHandlerSignature, kHandlerMultiSignature}) {
      // Measured in bytes because a signature is binary data and may contain zeros, which would
      // end it early if it were read as text.
      if (getHandlerProperty2_(i, id, &value) == S_OK && !value.IsEmpty() && (*value).vt == VT_BSTR &&
          (*value).bstrVal != nullptr &&
          (sysStringByteLen_ == nullptr || sysStringByteLen_((*value).bstrVal) > 0))
        hasSignature = true;
    }
    format.hasSignature = hasSignature;
    formats_.push_back(std::move(format));
  }
  if (formats_.empty()) throw ESevenZipError(LayoutError(path_, QStringLiteral("no formats")));
}

void SevenZipLibrary::CheckLayout() {
  if (!OurSlotsAreAsExpected()) throw ESevenZipError(LayoutError(path_, QStringLiteral("declarations")));

  // The library's own interface ids, where it exports them, must be ours.
  const std::pair<const char*, GUID> ids[] = {
      {"IID_IInArchive", IID_IInArchive},
      {"IID_IArchiveOpenCallback", IID_IArchiveOpenCallback},
      {"IID_IArchiveExtractCallback", IID_IArchiveExtractCallback},
      {"IID_IArchiveOpenVolumeCallback", IID_IArchiveOpenVolumeCallback},
      {"IID_ICryptoGetTextPassword", IID_ICryptoGetTextPassword},
      {"IID_IInStream", IID_IInStream},
      {"IID_ISequentialOutStream", IID_ISequentialOutStream},
      {"IID_IProgress", IID_IProgress},
      {"IID_IInArchiveGetStream", IID_IInArchiveGetStream},
  };
  for (const auto& [symbol, iid] : ids) {
    const void* exported = dlsym(handle_, symbol);
    // An id the library does not export is passed over; only one that is present and different
    // rejects it.
    if (exported != nullptr && !(*static_cast<const GUID*>(exported) == iid))
      throw ESevenZipError(LayoutError(path_, QString::fromLatin1(symbol)));
  }

  // A handler's vtable: by the exported method names when the library has
  // them, else by a call whose answer shows which slot ran.
  const ArchiveFormatInfo* probe = nullptr;
  for (const auto& format : formats_)
    if (format.name.compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0) probe = &format;
  if (probe == nullptr) probe = &formats_.front();
  IInArchive* archive = CreateArchive(*probe);
  if (archive == nullptr) throw ESevenZipError(LayoutError(path_, QStringLiteral("CreateObject")));

  // Parts of mangled names: the length before the name and the closing E make the match exact, so
  // "11GetPropertyE" does not match GetArchivePropertyInfo. One slot without a name switches to
  // the check by call.
  const std::pair<int, const char*> expectedSlots[] = {
      {3, "4OpenE"}, {4, "5CloseE"}, {5, "16GetNumberOfItemsE"}, {6, "11GetPropertyE"},
      {7, "7ExtractE"}, {9, "21GetNumberOfPropertiesE"}};
  bool named = true;
  QString wrong;
  for (const auto& [slot, name] : expectedSlots) {
    const QByteArray symbol = SlotSymbol(archive, slot);
    if (symbol.isEmpty()) {
      named = false;
      break;
    }
    if (!symbol.contains(name)) wrong = QStringLiteral("slot %1 is %2").arg(slot).arg(QString::fromLatin1(symbol));
  }
  // Neither start value would pass the tests below, so a call that returns S_OK without writing
  // its result is noticed.
  std::uint32_t items = 0xDEADBEEF;
  std::uint32_t properties = 0xDEADBEEF;
  if (wrong.isEmpty() && !named) {
    // Slot 5 is GetNumberOfItems only if a fresh handler answers 0 there.
    if (archive->GetNumberOfItems(&items) != S_OK || items != 0) wrong = QStringLiteral("GetNumberOfItems");
  }
  if (wrong.isEmpty() && (archive->GetNumberOfProperties(&properties) != S_OK || properties == 0 ||
                          properties > 500))
    wrong = QStringLiteral("GetNumberOfProperties");
  // Released before the throw, so that a rejected library does not leave the probe handler behind.
  archive->Release();
  if (!wrong.isEmpty()) throw ESevenZipError(LayoutError(path_, wrong));
}

IInArchive* SevenZipLibrary::CreateArchive(const ArchiveFormatInfo& format) const {
  void* object = nullptr;
  if (createObject_(&format.classId, &IID_IInArchive, &object) != S_OK) return nullptr;
  return static_cast<IInArchive*>(object);
}

// Zeroing sets the type back to VT_EMPTY, so a second Clear, such as the destructor's, does not
// call the library again.
void PropVariant::Clear() {
  if (value_.vt != VT_EMPTY) library_.ClearVariant(&value_);
  std::memset(&value_, 0, sizeof value_);
}

bool PropVariant::ToBool(bool fallback) const {
  if (value_.vt == VT_BOOL) return value_.boolVal != 0;
  return fallback;
}

std::int64_t PropVariant::ToInt(std::int64_t fallback) const {
  switch (value_.vt) {
    case VT_I1: return value_.cVal;
    case VT_UI1: return value_.bVal;
    case VT_I2: return value_.iVal;
    case VT_UI2: return value_.uiVal;
    case VT_I4:
    case VT_INT: return value_.lVal;
    case VT_UI4:
    case VT_UINT: return value_.ulVal;
    case VT_I8: return value_.hVal;
    case VT_UI8: return static_cast<std::int64_t>(value_.uhVal);
    default: return fallback;
  }
}

QString PropVariant::ToString() const {
  if (value_.vt != VT_BSTR || value_.bstrVal == nullptr) return {};
  return QString::fromWCharArray(value_.bstrVal);
}

// Joins two 32-bit halves: high 1 and low 5 give 4294967301. For any other type *ticks is left
// untouched.
bool PropVariant::ToFileTime(std::uint64_t* ticks) const {
  if (value_.vt != VT_FILETIME) return false;
  *ticks = (static_cast<std::uint64_t>(value_.filetime.dwHighDateTime) << 32) | value_.filetime.dwLowDateTime;
  return true;
}

}  // namespace sevenzip
