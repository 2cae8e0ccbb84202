/*
 * Finds modules that lie next to the running code and loads shared libraries at run time.
 * BesideCode walks the candidates ModulePaths builds and returns the first that exists; Symbol
 * asks Load for a library and looks a function up in it. Load keeps its handles in a map under a
 * mutex, and nothing here closes them, so function pointers taken from a library stay valid.
 */
#include "formats/common/SystemLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace ktv::system_library {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> ModulePaths(const void* code, const char* file, const char* buildFolder) {
  std::vector<std::string> folders;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) folders.push_back(FolderOf(std::string(self, size_t(n))));
  Dl_info info{};
  if (dladdr(code, &info) && info.dli_fname && *info.dli_fname) folders.push_back(FolderOf(info.dli_fname));
  if (buildFolder && *buildFolder) folders.push_back(buildFolder);
  std::vector<std::string> paths;
  for (const std::string& folder : folders) {
    const std::string path = folder + '/' + file;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  // Keeps the list non-empty, which paths.back() in BesideCode depends on.
  if (paths.empty()) paths.push_back(file);
  return paths;
}

std::string BesideCode(const void* code, const char* file, const char* buildFolder) {
  const std::vector<std::string> paths = ModulePaths(code, file, buildFolder);
  for (const std::string& path : paths)
    if (access(path.c_str(), F_OK) == 0) return path;
  return paths.back();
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
  // A null from a failed dlopen is stored too, so a missing library is tried once and later calls
  // return null without touching failure.
  loaded.emplace(soname, library);
  return library;
}

void* Symbol(const char* soname, const char* name) {
  void* library = Load(soname);
  return library ? dlsym(library, name) : nullptr;
}

}  // namespace ktv::system_library
