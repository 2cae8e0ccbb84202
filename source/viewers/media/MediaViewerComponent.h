// The player as the main window's media viewer: a TFFPlayer painting into
// the viewer's own widget, with the player's events passed on.  A file whose
// content probe is weak plays only when its extension is a media row of the
// file-type table.
#pragma once

#include "viewers/ViewerComponents.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace ktv::player {
class TFFPlayer;
}

namespace ktv::mediaview {

// Whether an extension (upper case, with its dot) is a media row of the
// file-type table.
using MediaExtensionCheck = std::function<bool(const QString& ext)>;

class MediaViewerComponent : public ktv::viewers::MediaPlayer {
 public:
  MediaViewerComponent(QWidget* parent, MediaExtensionCheck isMediaExtension);
  ~MediaViewerComponent() override;

  QWidget* Widget() override;
  bool LibrariesLoaded() const override;
  bool LoadLibraries(const QString& folder) override;
  bool Play(const QString& file) override;
  void Stop() override;
  void Pause() override;
  void Resume() override;
  void Seek(int64_t position) override;
  bool Playing() const override;
  int64_t Position() const override;
  void SetVolume(int volume) override;
  void SetMute(bool mute) override;
  void SetVideoHook(bool on) override;
  int VideoStreamCount() const override;
  void SetAudioColours(bool audioOnly) override;

  ktv::player::TFFPlayer& Player() { return *player_; }

 private:
  QPointer<QWidget> widget_;
  std::unique_ptr<ktv::player::TFFPlayer> player_;
};

// A maker of the viewer in this process (the program itself loads it as a
// module: MediaViewerLoader.h).
ktv::viewers::ViewerMaker<ktv::viewers::MediaPlayer> MediaViewerMaker(MediaExtensionCheck isMediaExtension);

}  // namespace ktv::mediaview
