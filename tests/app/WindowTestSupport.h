// Surroundings of a main-window test: registry and temporary files in a
// folder of its own, a fresh configuration, and dialogs that answer nothing.
// A fixture derives from it, calls SetUp first (returning on a fatal
// failure) and TearDown last, after it has destroyed its window.
#pragma once

#include "core/Configuration.h"
#include "viewers/ViewerComponents.h"
#include "platform/system/Dialogs.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace shell_test {

class WindowTestBase : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("KTV_REGISTRY_DIR", dir_.filePath("registry").toUtf8());
    qputenv("TMPDIR", dir_.path().toUtf8());
    qunsetenv("KTV_STATE_FILE");
    qunsetenv("KTV_QUIT_WHEN_IDLE");
    CreateConfiguration();
    previousDialogs_ = ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(QStringList{}));
  }

  void TearDown() override {
    // The configuration's start-up thread writes into this test's registry
    // folder, found through the environment: it ends before the folder goes
    // and the next test sets the environment again.
    if (cfg) cfg->FinishStartupWork();
    ktv::viewers::RegisteredViewers() = {};
    ktv::platform::SetDialogs(std::move(previousDialogs_));
  }

  QTemporaryDir dir_;
  std::unique_ptr<ktv::platform::Dialogs> previousDialogs_;
};

}  // namespace shell_test
