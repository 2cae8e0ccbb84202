// Libraries of the system that serve one format or one box, loaded by their
// sonames the first time they are needed rather than at the program's start
// (the build finds the sonames: cmake/KtvSonames.cmake).
#pragma once

#include <string>
#include <vector>

namespace ktv::system_library {

// Where a module of ours (`file`) may be, in order: the program's folder,
// the folder of the program or library holding `code`, then `buildFolder`
// (the build's, when given); each folder once.
std::vector<std::string> ModulePaths(const void* code, const char* file, const char* buildFolder = nullptr);

// The first of ModulePaths that exists, else the last of them.
std::string BesideCode(const void* code, const char* file, const char* buildFolder = nullptr);

// The library (a soname, or a path with a '/'), loaded once and kept; null
// when it does not load.  `failure`, when given, receives the loader's reason
// on the call that tried and failed.
void* Load(const char* soname, std::string* failure = nullptr);

// A function of the library; null when it does not load or lacks it.
void* Symbol(const char* soname, const char* name);

// Resolves `slot` (typed by the header's declaration, e.g.
// decltype(&archive_read_new)) and clears `complete` when it stays null.
template <typename Function>
void Resolve(const char* soname, const char* name, Function& slot, bool& complete) {
  slot = reinterpret_cast<Function>(Symbol(soname, name));
  if (!slot) complete = false;
}

// The table of the library's functions, filled the first time it is asked
// for by `fill(table, resolve)`, which calls resolve(name, slot) for each of
// its slots; null when the library does not load or lacks one of them.
template <typename Table, typename Fill>
const Table* Functions(const char* soname, Fill fill) {
  static const Table* const resolved = [soname, &fill] {
    static Table table;
    bool complete = true;
    fill(table, [soname, &complete](const char* name, auto& slot) { Resolve(soname, name, slot, complete); });
    return complete ? &table : nullptr;
  }();
  return resolved;
}

}  // namespace ktv::system_library
