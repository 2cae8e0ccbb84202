#include "viewers/media/MediaViewerLoader.h"

#include "core/Configuration.h"
#include "core/DebugLog.h"
#include "core/FileTypes.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

namespace ktv::mediaview {

namespace {

using CreateFunction = ktv::viewers::MediaPlayer* (*)(QWidget*, bool (*)(const QString&));

// The module's factory; loaded once and kept (the viewers it made live on
// its code).  Null when the module does not load.
CreateFunction LoadModule(const QString& folder) {
  static CreateFunction create = [&folder]() -> CreateFunction {
    const QString path = (folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder) +
                         QStringLiteral("/ktv_mediaplugin.so");
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      WriteDebugLog(ktv::core::kLogGeneral, "LoadMediaViewer: %s", dlerror());
      return nullptr;
    }
    return reinterpret_cast<CreateFunction>(dlsym(handle, "ktvCreateMediaViewer"));
  }();
  return create;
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
    const CreateFunction create = LoadModule(folder);
    if (!create) return nullptr;
    return std::unique_ptr<ktv::viewers::MediaPlayer>(create(parent, &IsMediaExtension));
  };
}

}  // namespace ktv::mediaview
