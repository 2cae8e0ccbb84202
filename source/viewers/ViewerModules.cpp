/*
 * Builds the path of a viewer's module, loads it and looks up a function in it; a failure at
 * either step ends in null, with at most one debug-log line.
 */
#include "viewers/ViewerModules.h"

#include "core/DebugLog.h"
#include "formats/common/SystemLibrary.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

#include <string>

namespace ktv::viewers {

void* LoadViewerModule(const QString& name, const QString& folder) {
  // The name document gives ktv_documentplugin.so in the chosen folder, so names come without
  // prefix or suffix.
  const QString path = (folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder) +
                       QStringLiteral("/ktv_") + name + QStringLiteral("plugin.so");
  std::string failure;
  void* module = ktv::system_library::Load(QFile::encodeName(path).constData(), &failure);
  if (!module && !failure.empty())
    WriteDebugLog(ktv::core::kLogGeneral, "LoadViewerModule: the %s viewer's module did not load: %s",
                  name.toUtf8().constData(), failure.c_str());
  return module;
}

void* ViewerModuleSymbol(const QString& name, const char* symbol, const QString& folder) {
  void* module = LoadViewerModule(name, folder);
  if (!module) return nullptr;
  // The module stays loaded even when the symbol is absent.
  void* function = dlsym(module, symbol);
  if (!function)
    WriteDebugLog(ktv::core::kLogGeneral, "LoadViewerModule: the %s viewer's module has no %s",
                  name.toUtf8().constData(), symbol);
  return function;
}

}  // namespace ktv::viewers
