#include "viewers/media/MediaViewerLoader.h"

#include "core/Configuration.h"
#include "core/DebugLog.h"
#include "core/FileTypes.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

#include <map>

namespace ktv::mediaview {

namespace {

using CreateFunction = ktv::viewers::MediaPlayer* (*)(QWidget*, bool (*)(const QString&));
using VersionsFunction = void (*)(const char**, const char**);

// The module of a folder, loaded once and kept (the viewers it made live on
// its code); null when it does not load.
void* LoadModule(const QString& folder) {
  static std::map<QString, void*> modules;
  const QString path = (folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder) +
                       QStringLiteral("/ktv_mediaplugin.so");
  const auto known = modules.find(path);
  if (known != modules.end()) return known->second;
  void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!module) WriteDebugLog(ktv::core::kLogGeneral, "LoadMediaViewer: %s", dlerror());
  modules.emplace(path, module);
  return module;
}

template <typename Function>
Function ModuleFunction(const QString& folder, const char* name) {
  void* module = LoadModule(folder);
  return module ? reinterpret_cast<Function>(dlsym(module, name)) : nullptr;
}

}  // namespace

bool IsMediaExtension(const QString& ext) {
  if (!cfg) return false;
  QString extension = ext;
  int first = VIEWER_NONE, second = VIEWER_NONE;
  QString firstDescription, secondDescription;
  bool firstMulti = false, secondMulti = false;
  if (!cfg->GetFileTypes(extension, first, second, firstDescription, secondDescription, firstMulti,
                         secondMulti))
    return false;
  return first == VIEWER_MEDIA || second == VIEWER_MEDIA;
}

ktv::viewers::ViewerMaker<ktv::viewers::MediaPlayer> StandardMediaViewerMaker(const QString& folder) {
  return [folder](QWidget* parent) -> std::unique_ptr<ktv::viewers::MediaPlayer> {
    const auto create = ModuleFunction<CreateFunction>(folder, "ktvCreateMediaViewer");
    if (!create) return nullptr;
    return std::unique_ptr<ktv::viewers::MediaPlayer>(create(parent, &IsMediaExtension));
  };
}

MediaLibraryVersions LoadedMediaLibraryVersions(const QString& folder) {
  const auto versions = ModuleFunction<VersionsFunction>(folder, "ktvMediaLibraryVersions");
  if (!versions) return {};
  const char* ffmpeg = nullptr;
  const char* sdl = nullptr;
  versions(&ffmpeg, &sdl);
  return {QString::fromLatin1(ffmpeg ? ffmpeg : ""), QString::fromLatin1(sdl ? sdl : "")};
}

}  // namespace ktv::mediaview
