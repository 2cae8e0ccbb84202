// The viewers' module loader: the maker of a module beside the program makes
// the viewer; a module that does not load, or lacks the maker, makes none and
// says why in the debug log.
#include "core/DebugLog.h"
#include "viewers/ViewerModules.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>

namespace {

using ktv::viewers::ModuleViewerMaker;
using ktv::viewers::TextViewer;

TEST(ViewerModules, AModuleMakesItsViewerAndAMissingOneOrMakerLeavesALogLine) {
  QTemporaryDir empty;
  DebugLogSettings settings;
  settings.LogMask = ktv::core::kLogGeneral;
  settings.LogToMemory = true;
  settings.LogFile = empty.filePath("log/ktv.log");
  ktv::core::DebugLog& log = ktv::core::ProcessDebugLog();
  log.SetShowStartBox(false);
  log.Init(settings);
  ktv::core::SetDebugLogSettings(&settings);

  const QString bin = QString::fromUtf8(KTV_BIN_DIR);
  const struct Case {
    QString folder;
    const char* maker;
    const char* logged;
  } cases[] = {
      {empty.path(), "ktvCreateTextViewer", "LoadViewerModule: the text viewer's module did not load: "},
      {bin, "ktvCreateNoSuchViewer", "LoadViewerModule: the text viewer's module has no ktvCreateNoSuchViewer"},
  };
  QWidget parent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maker);
    EXPECT_EQ(ModuleViewerMaker<TextViewer>(QStringLiteral("text"), c.maker, c.folder)(&parent), nullptr);
    EXPECT_TRUE(log.MemoryContents().contains(c.logged)) << log.MemoryContents().toStdString();
  }
  const auto viewer = ModuleViewerMaker<TextViewer>(QStringLiteral("text"), "ktvCreateTextViewer", bin)(&parent);
  ktv::core::SetDebugLogSettings(nullptr);
  ASSERT_NE(viewer, nullptr) << "ktv_textplugin.so did not load from " << KTV_BIN_DIR;
  EXPECT_EQ(viewer->Widget()->parentWidget(), &parent);
}

}  // namespace
