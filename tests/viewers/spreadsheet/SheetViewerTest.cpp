#include "viewers/spreadsheet/SheetViewerComponent.h"

#include "platform/system/Dialogs.h"
#include "support/ExternalTools.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTabBar>
#include <QWidget>

#include <gtest/gtest.h>

using ktv::platform::ScriptedDialogs;

namespace {

class SheetViewerTest : public testing::Test {
 protected:
  void SetUp() override { Answer({}); }
  void TearDown() override { ktv::platform::SetDialogs(std::move(previous_)); }

  void Answer(const QStringList& answers) {
    auto old = ktv::platform::SetDialogs(std::make_unique<ScriptedDialogs>(answers));
    if (!previous_) previous_ = std::move(old);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    ktv_test::WriteFileBytes(dir_ / name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return dir_ / name;
  }

  ktv_test::ScratchDir dir_{"sheetviewer"};
  std::unique_ptr<ktv::platform::Dialogs> previous_;
  QWidget panel_;
  std::unique_ptr<ktv::viewers::SpreadsheetViewer> viewer_ = ktv::sheetview::StandardSpreadsheetViewerMaker()(&panel_);
};

}  // namespace

TEST_F(SheetViewerTest, ShowsTheWorkbookAndKeepsItWhenALoadFails) {
  viewer_->LoadFromFile(QString::fromStdString(Write("t.csv", "x,2.5\r\n,,TRUE\r\n")));
  QJsonObject state;
  viewer_->AddState(state);
  EXPECT_EQ(state["sheets"].toArray(), QJsonArray{"Sheet1"});
  EXPECT_EQ(state["activeSheet"].toInt(), 0);
  EXPECT_EQ(state["cells"].toObject(), (QJsonObject{{"A1", "x"}, {"B1", "2.5"}, {"C2", "TRUE"}}));
  auto* tabs = viewer_->Widget()->findChild<QTabBar*>("SheetTabs");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->count(), 1);

  EXPECT_THROW(viewer_->LoadFromFile(QString::fromStdString(Write("junk.xlsx", std::string(300, '\x07')))), std::exception);
  QJsonObject after;
  viewer_->AddState(after);
  EXPECT_EQ(after["cells"], state["cells"]);
  EXPECT_FALSE(viewer_->Modified());
}

TEST_F(SheetViewerTest, SavesWhereTheDialogSaysAndPrintsLetterPages) {
  viewer_->LoadFromFile(QString::fromStdString(Write("t.csv", "alpha,1\r\nbeta,2\r\n")));
  std::string out = dir_ / "o.csv";
  Answer({QString::fromStdString("file:" + out)});
  ASSERT_TRUE(viewer_->Save(nullptr));
  auto bytes = ktv_test::ReadFileBytes(out);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\"alpha\",1\r\n\"beta\",2");
  Answer({});
  EXPECT_FALSE(viewer_->Save(nullptr));  // cancelled

  if (!ktv_test::HaveTool("pdfinfo") || !ktv_test::HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils are not installed";
  std::string pdf = dir_ / "p.pdf";
  Answer({QString::fromStdString("file:" + pdf)});
  ASSERT_TRUE(viewer_->Print(nullptr));
  EXPECT_NE(ktv_test::CommandOutput("pdfinfo " + pdf).find("612 x 792 pts (letter)"), std::string::npos);
  std::string text = ktv_test::CommandOutput("pdftotext " + pdf + " -");
  EXPECT_NE(text.find("alpha"), std::string::npos) << text;
  EXPECT_NE(text.find("beta"), std::string::npos) << text;
}
