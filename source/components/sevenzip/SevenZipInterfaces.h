// Our own declarations of the 7-Zip library's exported functions and of the
// COM-style interfaces it speaks, as the installed 7z.so lays them out
// (Linux, System V calling convention, 4-byte wchar_t, no destructor slots in
// IUnknown).  SevenZipLibrary checks this layout against the loaded library
// before anything is called through it.
#pragma once

#include <cstdint>
#include <cstring>

namespace sevenzip {

using HRESULT = std::int32_t;
using PROPID = std::uint32_t;
using VARTYPE = std::uint16_t;
using BSTR = wchar_t*;

constexpr HRESULT S_OK = 0;
// A success code that isn't S_OK, so "== S_OK" and ">= 0" give different answers for it. Open uses
// it to say the stream is not in the handler's format.
constexpr HRESULT S_FALSE = 1;
// Failure codes have the top bit set and become negative in the signed HRESULT: 0x80004001 turns
// into -2147467263. A test for "< 0" therefore catches failures but lets S_FALSE through.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
// The fields fill 4 + 2 + 2 + 8 bytes with no padding, which is what lets operator== compare raw
// memory.
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// 23170F69-40C1-278A-0000-00gg00ii0000: every interface of the library.
constexpr GUID SevenZipIid(std::uint8_t group, std::uint8_t id) {
  // SevenZipIid(6, 0x60) puts 6 in Data4[3] and 0x60 in Data4[5], giving
  // 23170F69-40C1-278A-0000-000600600000.
  return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, id, 0, 0}};
}

// The standard COM identifier, which does not follow the library's pattern and so is spelled out.
constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_ISequentialInStream = SevenZipIid(3, 0x01);
constexpr GUID IID_ISequentialOutStream = SevenZipIid(3, 0x02);
constexpr GUID IID_IInStream = SevenZipIid(3, 0x03);
constexpr GUID IID_IStreamGetSize = SevenZipIid(3, 0x06);
constexpr GUID IID_IProgress = SevenZipIid(0, 0x05);
constexpr GUID IID_ICryptoGetTextPassword = SevenZipIid(5, 0x10);
constexpr GUID IID_IArchiveOpenCallback = SevenZipIid(6, 0x10);
constexpr GUID IID_IArchiveExtractCallback = SevenZipIid(6, 0x20);
constexpr GUID IID_IArchiveOpenVolumeCallback = SevenZipIid(6, 0x30);
constexpr GUID IID_IInArchiveGetStream = SevenZipIid(6, 0x40);
constexpr GUID IID_IInArchive = SevenZipIid(6, 0x60);

// A 64-bit count of 100 ns ticks since 1 January 1601, split in halves: (high << 32) | low. 1
// January 1970 is 116444736000000000.
struct FILETIME {
  std::uint32_t dwLowDateTime;
  std::uint32_t dwHighDateTime;
};

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_FILETIME = 64,
};

// vt says which union member is valid; with VT_EMPTY none is. The reserved words place the union
// at offset 8, where the library reads and writes it. A plain copy duplicates bstrVal as a
// pointer, so only one of the copies may be cleared.
struct PROPVARIANT {
  VARTYPE vt;
  std::uint16_t wReserved1;
  std::uint16_t wReserved2;
  std::uint16_t wReserved3;
  union {
    std::int8_t cVal;
    std::uint8_t bVal;
    std::int16_t iVal;
    std::uint16_t uiVal;
    std::int32_t lVal;
    std::uint32_t ulVal;
    std::int64_t hVal;
    std::uint64_t uhVal;
    std::int16_t boolVal;  // VARIANT_BOOL: -1 true, 0 false
    FILETIME filetime;
    BSTR bstrVal;
  };
};
static_assert(sizeof(PROPVARIANT) == 16);

// Item and archive property numbers.
enum : PROPID {
  kpidPath = 3,
  kpidName = 4,
  kpidExtension = 5,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidPackSize = 8,
  kpidAttrib = 9,
  kpidCTime = 10,
  kpidATime = 11,
  kpidMTime = 12,
  kpidEncrypted = 15,
  kpidCRC = 19,
  kpidIsAnti = 21,
  kpidMethod = 22,
  kpidPosixAttrib = 53,
  kpidSymLink = 54,
  kpidHardLink = 56,
};

// Handler (format) property numbers of GetHandlerProperty2.
enum : PROPID {
  // These overlap the item numbers: kHandlerAddExtension and kpidPath are both 3. Both enums
  // convert to PROPID, so the compiler won't notice one passed in place of the other.
  kHandlerName = 0,
  kHandlerClassID = 1,
  kHandlerExtension = 2,
  kHandlerAddExtension = 3,
};

// Results of IArchiveExtractCallback::SetOperationResult.
enum : std::int32_t {
  // Not interchangeable with the component's kErr codes, although 2 and 3 agree: 1 is an
  // unsupported method here but kErrFileNotFound there, and 4 is kErrUnsupportedMethod there.
  // Translate by case, never by cast.
  kOpOK = 0,
  kOpUnsupportedMethod = 1,
  kOpDataError = 2,
  kOpCRCError = 3,
  kOpUnavailable = 4,
  kOpUnexpectedEnd = 5,
  kOpDataAfterEnd = 6,
  kOpIsNotArc = 7,
  kOpHeadersError = 8,
  kOpWrongPassword = 9,
};

enum : std::int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };

// Interfaces, slot order as in the library.  No destructors: the library's
// vtables have none, and nothing is ever deleted through these types.
struct IUnknown {
  // A successful call hands out a counted reference that the receiver must Release. These three
  // methods take slots 0 to 2, so Read below is slot 3; a virtual destructor here would add two
  // slots and shift every later call.
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;
};

struct ISequentialInStream : IUnknown {
  // May deliver fewer bytes than asked for; S_OK with zero processed for a non-zero size means the
  // end of the stream.
  virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};

struct IInStream : ISequentialInStream {
  virtual HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) = 0;
};

// Derives from IUnknown, not from a stream interface, so an object offering both has two IUnknown
// bases. Its QueryInterface must return the pointer cast to the base asked for, or calls go
// through the wrong vtable.
struct IStreamGetSize : IUnknown {
  virtual HRESULT GetSize(std::uint64_t* size) = 0;
};

struct ISequentialOutStream : IUnknown {
  virtual HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};

struct IProgress : IUnknown {
  virtual HRESULT SetTotal(std::uint64_t total) = 0;
  virtual HRESULT SetCompleted(const std::uint64_t* completed) = 0;
};

struct IArchiveOpenCallback : IUnknown {
  virtual HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
  virtual HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
};

// IProgress comes first, so GetStream is slot 5. For an item the library calls GetStream, then
// PrepareOperation, writes the data and ends with SetOperationResult.
struct IArchiveExtractCallback : IProgress {
  virtual HRESULT GetStream(std::uint32_t index, ISequentialOutStream** out, std::int32_t askMode) = 0;
  virtual HRESULT PrepareOperation(std::int32_t askMode) = 0;
  virtual HRESULT SetOperationResult(std::int32_t result) = 0;
};

struct IArchiveOpenVolumeCallback : IUnknown {
  virtual HRESULT GetProperty(PROPID propId, PROPVARIANT* value) = 0;
  virtual HRESULT GetStream(const wchar_t* name, IInStream** stream) = 0;
};

struct ICryptoGetTextPassword : IUnknown {
  // The callee allocates the string and the caller frees it, so it must come from the allocator
  // matching the library's SysFreeString.
  virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;
};

// A container's member as a stream (the joined volumes of a split archive).
struct IInArchiveGetStream : IUnknown {
  virtual HRESULT GetStream(std::uint32_t index, ISequentialInStream** stream) = 0;
};

struct IInArchive : IUnknown {
  virtual HRESULT Open(IInStream* stream, const std::uint64_t* maxCheckStartPosition,
                       IArchiveOpenCallback* callback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(std::uint32_t* count) = 0;
  virtual HRESULT GetProperty(std::uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
  // Indices must be in ascending order; a count of 0xFFFFFFFF with null indices means the whole
  // archive.
  virtual HRESULT Extract(const std::uint32_t* indices, std::uint32_t count, std::int32_t testMode,
                          IArchiveExtractCallback* callback) = 0;
  virtual HRESULT GetArchiveProperty(PROPID propId, PROPVARIANT* value) = 0;
  virtual HRESULT GetNumberOfProperties(std::uint32_t* count) = 0;
  virtual HRESULT GetPropertyInfo(std::uint32_t index, BSTR* name, PROPID* propId, VARTYPE* type) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(std::uint32_t* count) = 0;
  virtual HRESULT GetArchivePropertyInfo(std::uint32_t index, BSTR* name, PROPID* propId,
                                         VARTYPE* type) = 0;
};

// Exported functions.
using CreateObjectFunc = HRESULT (*)(const GUID* clsid, const GUID* iid, void** out);
using GetNumberOfFormatsFunc = HRESULT (*)(std::uint32_t* count);
using GetHandlerProperty2Func = HRESULT (*)(std::uint32_t index, PROPID propId, PROPVARIANT* value);
using SysAllocStringFunc = BSTR (*)(const wchar_t* text);
using SysFreeStringFunc = void (*)(BSTR text);
using VariantClearFunc = HRESULT (*)(PROPVARIANT* value);
using SysStringByteLenFunc = std::uint32_t (*)(BSTR text);

}  // namespace sevenzip
