#include "formats/common/SystemLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace ktv::system_library {

void* Load(const char* soname, std::string* failure) {
  static std::mutex lock;
  static std::map<std::string, void*> loaded;
  const std::lock_guard<std::mutex> hold(lock);
  const auto known = loaded.find(soname);
  if (known != loaded.end()) return known->second;
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library && failure) {
    const char* reason = dlerror();
    *failure = reason ? reason : "";
  }
  loaded.emplace(soname, library);
  return library;
}

void* Symbol(const char* soname, const char* name) {
  void* library = Load(soname);
  return library ? dlsym(library, name) : nullptr;
}

}  // namespace ktv::system_library
