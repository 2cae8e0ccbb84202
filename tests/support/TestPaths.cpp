/*
 * Finds the folders a test works with, taking the environment's value first and otherwise working
 * from the running program's place in its build folder. The source tree is read from the CMake
 * cache there. What is found goes into the environment, so child processes inherit it; when
 * nothing is found, the process aborts.
 */
#include "TestPaths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace ktv_test {
namespace {

// The build folder: a test program lives in its tests folder.
std::string BuildDir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string dir = n > 0 ? std::string(path, size_t(n)) : std::string();
  // Two cuts take off the program's name and then its folder: /b/tests/some_test becomes /b/tests,
  // then /b.
  for (int i = 0; i < 2 && !dir.empty(); ++i) dir.erase(dir.rfind('/'));
  return dir;
}

// The source tree the build folder was configured for.
std::string SourceDir() {
  std::ifstream cache(BuildDir() + "/CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  return {};
}

const char* Folder(const char* variable, std::string (*fallback)()) {
  if (const char* value = std::getenv(variable); value && *value) return value;
  const std::string found = fallback();
  if (found.empty()) {
    std::fprintf(stderr, "%s is not set and the build folder is not found: run the test through ctest\n", variable);
    std::abort();
  }
  setenv(variable, found.c_str(), 0);  // children and later calls see it
  return std::getenv(variable);
}

}  // namespace

const char* BinDir() {
  return Folder("KTV_BIN_DIR", [] { return BuildDir() + "/bin"; });
}

const char* TestDataDir() {
  return Folder("KTV_TEST_DATA", [] {
    const std::string source = SourceDir();
    return source.empty() ? source : source + "/tests/data";
  });
}

// The pointer stays valid as long as the static map lives, since an entry is neither removed nor
// changed once filled; the lock covers threads that ask at once.
const char* TestFolder(const char* folder) {
  static std::mutex mutex;
  static std::map<std::string, std::string> paths;  // nodes stay where they are
  const std::lock_guard<std::mutex> lock(mutex);
  std::string& path = paths[folder];
  if (path.empty()) path = std::string(TestDataDir()) + "/../" + folder;
  return path.c_str();
}

}  // namespace ktv_test
