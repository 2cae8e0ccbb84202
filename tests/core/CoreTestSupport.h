// Shared pieces of the core tests: a private registry store and home for one
// test, and registry helpers.
#pragma once

#include "core/Configuration.h"
#include "platform/registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace core_test {

inline const QString kPrefs = QString::fromLatin1(ktv::core::kPreferencesKey);

// Points the registry store, the XDG folders and the documents folder at a
// fresh temporary folder for the lifetime of the object, and drops `cfg`.
class TempEnvironment {
 public:
  TempEnvironment() {
    cfg.reset();
    Set("KTV_REGISTRY_DIR", Path("registry"));
    Set("XDG_CONFIG_HOME", Path("config"));
    Set("XDG_DATA_HOME", Path("data"));
    QDir().mkpath(Path("config"));
    SetDocumentsFolder(Path("Documents"));
    QDir().mkpath(Path("Documents"));
  }
  ~TempEnvironment() {
    cfg.reset();
    for (const auto& [name, value] : saved_) {
      if (value.has_value) setenv(name.c_str(), value.text.c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  QString Path(const QString& relative) const { return dir_.path() + '/' + relative; }

  // Writes the XDG user-folder file that names the documents folder.
  void SetDocumentsFolder(const QString& folder) {
    QFile file(Path("config/user-dirs.dirs"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("XDG_DOCUMENTS_DIR=\"" + folder.toUtf8() + "\"\n");
  }

 private:
  struct Saved {
    bool has_value;
    std::string text;
  };
  void Set(const char* name, const QString& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, Saved{old != nullptr, old ? old : ""}});
    setenv(name, value.toUtf8().constData(), 1);
  }
  QTemporaryDir dir_;
  std::vector<std::pair<std::string, Saved>> saved_;
};

inline QString Key(const QString& sub) { return sub.isEmpty() ? kPrefs : kPrefs + '\\' + sub; }

inline void WriteString(const QString& key, const QString& name, const QString& value,
                        TRootKey root = TRootKey::HKEY_CURRENT_USER) {
  TRegistry reg(root);
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteString(name, value);
}

inline void WriteInteger(const QString& key, const QString& name, int value) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteInteger(name, value);
}

inline QStringList ValueNames(const QString& key) {
  TRegistry reg;
  if (!reg.OpenKeyReadOnly(key)) return {};
  return reg.GetValueNames();
}

inline bool KeyExists(const QString& key) {
  TRegistry reg;
  return reg.KeyExists(key);
}

}  // namespace core_test
