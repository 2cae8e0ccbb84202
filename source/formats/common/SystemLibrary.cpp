#include "formats/common/SystemLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

namespace ktv::system_library {

std::string BesideCode(const void* code, const char* file, const char* otherFolder) {
  Dl_info info{};
  if (dladdr(code, &info) && info.dli_fname) {
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    const std::string beside = self.substr(0, slash == std::string::npos ? 0 : slash + 1) + file;
    if (access(beside.c_str(), F_OK) == 0 || !otherFolder) return beside;
  }
  return otherFolder ? std::string(otherFolder) + '/' + file : std::string(file);
}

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
