// A stand-in 7-Zip library whose handler vtable has destructor slots after
// Release, as libraries built with a virtual destructor in IUnknown have:
// the component must refuse it without calling into the wrong slots.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

struct Guid {
  unsigned char bytes[16];
};

struct Variant {
  std::uint16_t vt;
  std::uint16_t reserved[3];
  union {
    wchar_t* text;
    std::uint64_t value;
  };
};

// The pointer returned lies just past a length prefix of four bytes, so the block must go back
// through SysFreeString, which steps back to its real start; a plain free would get the wrong
// address. calloc zeroes the extra wchar_t, and that ends the text.
wchar_t* AllocBytes(const void* data, std::uint32_t bytes) {
  auto* block = static_cast<char*>(std::calloc(1, sizeof(std::uint32_t) + bytes + sizeof(wchar_t)));
  std::memcpy(block, &bytes, sizeof bytes);
  std::memcpy(block + sizeof bytes, data, bytes);
  return reinterpret_cast<wchar_t*>(block + sizeof bytes);
}

int destroyed = 0;  // destructor runs not caused by Release
// Raised by Release around its delete, so that the destructor can tell a proper last release from
// a call that reached it through a wrong vtable slot.
bool releasing = false;

struct OldStyleHandler {
  virtual std::int32_t QueryInterface(const Guid&, void** out) {
    *out = nullptr;
    return static_cast<std::int32_t>(0x80004002u);
  }
  virtual std::uint32_t AddRef() { return ++refs; }
  virtual std::uint32_t Release() {
    if (--refs > 0) return refs;
    releasing = true;
    delete this;
    releasing = false;
    return 0;
  }
  // Declared between Release and Open, the virtual destructor takes two vtable entries under the
  // Itanium C++ ABI, so Open sits in slot 5 (counted from 0) instead of 3. A caller that expects
  // Open in slot 3 runs this destructor, and destroyed goes up.
  virtual ~OldStyleHandler() {
    if (!releasing) ++destroyed;
  }
  virtual std::int32_t Open(void*, const std::uint64_t*, void*) { return 1; }
  virtual std::int32_t Close() { return 0; }
  virtual std::int32_t GetNumberOfItems(std::uint32_t* count) {
    *count = 0;
    return 0;
  }
  std::uint32_t refs = 1;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) wchar_t* SysAllocString(const wchar_t* text) {
  return AllocBytes(text, static_cast<std::uint32_t>(std::wcslen(text) * sizeof(wchar_t)));
}
__attribute__((visibility("default"))) void SysFreeString(wchar_t* text) {
  if (text) std::free(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}
__attribute__((visibility("default"))) std::uint32_t SysStringByteLen(wchar_t* text) {
  std::uint32_t bytes = 0;
  if (text) std::memcpy(&bytes, reinterpret_cast<char*>(text) - sizeof bytes, sizeof bytes);
  return bytes;
}
__attribute__((visibility("default"))) std::int32_t VariantClear(Variant* v) {
  if (v->vt == 8) SysFreeString(v->text);
  v->vt = 0;
  return 0;
}
__attribute__((visibility("default"))) std::int32_t GetNumberOfFormats(std::uint32_t* count) {
  *count = 1;
  return 0;
}
// Answers ids 0 and 2 with the text "zip" and id 1 with 16 raw bytes, for which SysStringByteLen
// gives 16. Other ids leave an empty variant and still return 0.
__attribute__((visibility("default"))) std::int32_t GetHandlerProperty2(std::uint32_t, std::uint32_t id, Variant* v) {
  static const Guid kClass = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  std::memset(v, 0, sizeof *v);
  if (id == 0 || id == 2) {
    v->vt = 8;
    v->text = SysAllocString(L"zip");
  } else if (id == 1) {
    v->vt = 8;
    v->text = AllocBytes(&kClass, sizeof kClass);
  }
  return 0;
}
// The new object starts with refs at 1, so the caller owns it and one Release deletes it.
__attribute__((visibility("default"))) std::int32_t CreateObject(const Guid*, const Guid*, void** out) {
  *out = new OldStyleHandler();
  return 0;
}
__attribute__((visibility("default"))) int FakeHandlersDestroyed() { return destroyed; }
}
