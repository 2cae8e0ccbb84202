#include "viewers/ViewerModules.h"

#include "core/DebugLog.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace ktv::viewers {

void* LoadViewerModule(const QString& name, const QString& folder) {
  static std::mutex lock;
  static std::map<QString, void*> modules;
  const QString path = (folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder) +
                       QStringLiteral("/ktv_") + name + QStringLiteral("plugin.so");
  const std::lock_guard<std::mutex> hold(lock);
  const auto known = modules.find(path);
  if (known != modules.end()) return known->second;
  void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!module)
    WriteDebugLog(ktv::core::kLogGeneral, "LoadViewerModule: the %s viewer's module did not load: %s",
                  name.toUtf8().constData(), dlerror());
  modules.emplace(path, module);
  return module;
}

void* ViewerModuleSymbol(const QString& name, const char* symbol, const QString& folder) {
  void* module = LoadViewerModule(name, folder);
  if (!module) return nullptr;
  void* function = dlsym(module, symbol);
  if (!function)
    WriteDebugLog(ktv::core::kLogGeneral, "LoadViewerModule: the %s viewer's module has no %s",
                  name.toUtf8().constData(), symbol);
  return function;
}

}  // namespace ktv::viewers
