// The file-association registry class, as far as the main program uses it:
// whether an extension under HKEY_CLASSES_ROOT is unused, this program's own
// or another program's.
#pragma once

#include <QString>

#include <memory>

class TRegistry;

class TRegExt {
 public:
  // Answers of CheckExtension.
  static constexpr int kOwnedByUs = 0;
  static constexpr int kUnused = 1;
  static constexpr int kUsedByOther = 2;

  TRegExt();
  ~TRegExt();
  TRegExt(const TRegExt&) = delete;
  TRegExt& operator=(const TRegExt&) = delete;

  // 1 when FExt is empty or its key under the classes root cannot be read;
  // 0 when the key's default value names the group (FFileGroup, else the
  // extension without its dot followed by "file"), ignoring case; 2 for any
  // other default value, also an empty or missing one.  Puts a leading dot
  // in front of FExt and leaves the extension's key open.
  int CheckExtension();

  QString FExt;
  QString FFileGroup;

 private:
  std::unique_ptr<TRegistry> FRegistry;
};
