// Libraries of the system that serve one format or one box, loaded by their
// sonames the first time they are needed rather than at the program's start
// (the build finds the sonames: cmake/KtvSonames.cmake).
#pragma once

namespace ktv::system_library {

// The library, loaded once and kept; null when it does not load.
void* Load(const char* soname);

// A function of the library; null when it does not load or lacks it.
void* Symbol(const char* soname, const char* name);

// Resolves `slot` (typed by the header's declaration, e.g.
// decltype(&archive_read_new)) and clears `complete` when it stays null.
template <typename Function>
void Resolve(const char* soname, const char* name, Function& slot, bool& complete) {
  slot = reinterpret_cast<Function>(Symbol(soname, name));
  if (!slot) complete = false;
}

}  // namespace ktv::system_library
