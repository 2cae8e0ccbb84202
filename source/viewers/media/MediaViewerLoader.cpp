/*
 * Connects the program to the media module through two functions looked up by name, so this code
 * needs no link to the player itself. The maker creates a viewer and passes it IsMediaExtension,
 * through which the module asks the program's configuration about an extension. The version query
 * uses the same lookup.
 */
#include "viewers/media/MediaViewerLoader.h"

#include "core/Configuration.h"
#include "core/FileTypes.h"
#include "viewers/ViewerModules.h"

namespace ktv::mediaview {

namespace {

using CreateFunction = ktv::viewers::MediaPlayer* (*)(QWidget*, bool (*)(const QString&));
using VersionsFunction = void (*)(const char**, const char**);

const QString kModule = QStringLiteral("media");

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
  // An extension can have two viewers; media counts in either place.
  return first == VIEWER_MEDIA || second == VIEWER_MEDIA;
}

ktv::viewers::ViewerMaker<ktv::viewers::MediaPlayer> StandardMediaViewerMaker(const QString& folder) {
  return [folder](QWidget* parent) -> std::unique_ptr<ktv::viewers::MediaPlayer> {
    // The lookup waits until the maker is called. The result is empty when the function is not
    // found or when it returns null itself, so callers must test it.
    const auto create =
        ktv::viewers::ViewerModuleFunction<CreateFunction>(kModule, "ktvCreateMediaViewer", folder);
    if (!create) return nullptr;
    return std::unique_ptr<ktv::viewers::MediaPlayer>(create(parent, &IsMediaExtension));
  };
}

MediaLibraryVersions LoadedMediaLibraryVersions(const QString& folder) {
  const auto versions =
      ktv::viewers::ViewerModuleFunction<VersionsFunction>(kModule, "ktvMediaLibraryVersions", folder);
  if (!versions) return {};
  const char* ffmpeg = nullptr;
  const char* sdl = nullptr;
  versions(&ffmpeg, &sdl);
  return {QString::fromLatin1(ffmpeg ? ffmpeg : ""), QString::fromLatin1(sdl ? sdl : "")};
}

}  // namespace ktv::mediaview
