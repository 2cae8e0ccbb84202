// The program's media viewer comes from its module, loaded on first use.
#include "viewers/media/MediaViewerLoader.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace {

TEST(MediaModule, TheModuleBesideTheProgramMakesTheViewer) {
  // Set before the module is loaded, so that SDL picks its dummy audio driver and needs no sound
  // device.
  qputenv("SDL_AUDIODRIVER", "dummy");
  const auto make = ktv::mediaview::StandardMediaViewerMaker(QString::fromUtf8(KTV_BIN_DIR));
  QWidget parent;
  std::unique_ptr<ktv::viewers::MediaPlayer> viewer = make(&parent);
  ASSERT_NE(viewer, nullptr) << "ktv_mediaplugin.so did not load from " << KTV_BIN_DIR;
  ASSERT_NE(viewer->Widget(), nullptr);
  EXPECT_EQ(viewer->Widget()->objectName(), "MyPlayer");
  EXPECT_FALSE(viewer->Playing());
  // This second viewer is destroyed at the end of the statement, while the first is still alive.
  EXPECT_NE(make(&parent), nullptr) << "the module stays loaded";
}

}  // namespace
