#include "components/ribbon/Ribbon.h"

#include <QAction>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct RibbonFixture : ::testing::Test {
  RibbonFixture() {
    file = ribbon.AddTab("dxRibbonTabFileGeneral", "File");
    home = ribbon.AddTab("dxRibbonTabHomeText", "Home");
    auto* group = file->AddGroup("GroupFile", "File");
    save = group->AddItem(TdxBarItemKind::LargeButton, "TabFileGeneral_ButtonSave", "Save");
    rotate = group->AddItem(TdxBarItemKind::SubItem, "TabHomeImage_Image_Rotate", "Rotate");
    left = rotate->AddSubItem(TdxBarItemKind::Button, "TabHomeImage_Image_Rotate_RotateLeft", "Left");
    search = home->AddGroup("GroupSearch", "Search")
                 ->AddItem(TdxBarItemKind::Edit, "TabHomeText_Search_EditText", "Find");
  }
  TdxRibbon ribbon;
  TdxRibbonTab* file;
  TdxRibbonTab* home;
  TdxBarItem* save;
  TdxBarItem* rotate;
  TdxBarItem* left;
  TdxBarItem* search;
};

TEST_F(RibbonFixture, FindsTabsAndItemsByNameIncludingSubItems) {
  EXPECT_EQ(ribbon.FindTab("dxRibbonTabHomeText"), home);
  EXPECT_EQ(ribbon.FindItem("TabFileGeneral_ButtonSave"), save);
  EXPECT_EQ(ribbon.FindItem("TabHomeImage_Image_Rotate_RotateLeft"), left);
  EXPECT_EQ(ribbon.FindItem("NoSuchItem"), nullptr);
}

TEST_F(RibbonFixture, ClickRunsActionOrHandlerOnlyWhenEnabled) {
  int clicks = 0;
  save->SetOnClick([&] { ++clicks; });
  save->Click();
  save->SetEnabled(false);
  save->Click();
  EXPECT_EQ(clicks, 1);

  QAction action("Rotate left");
  int triggered = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
  left->SetAction(&action);
  left->SetOnClick([&] { ++clicks; });
  left->Click();
  EXPECT_EQ(triggered, 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(left->Caption(), "Rotate left");
  action.setEnabled(false);
  EXPECT_FALSE(left->Enabled());
}

TEST_F(RibbonFixture, OnlyVisibleTabsAreShownAndActiveTabIsSelected) {
  auto* bar = ribbon.findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->count(), 0);
  ribbon.BeginUpdate();
  file->SetVisible(true);
  home->SetVisible(true);
  ribbon.BeginUpdate();
  home->SetActive(true);
  ribbon.EndUpdate();
  EXPECT_EQ(bar->count(), 0) << "nested updates rebuild only at the last EndUpdate";
  ribbon.EndUpdate();
  EXPECT_EQ(bar->count(), 2);
  EXPECT_EQ(bar->currentIndex(), 1);
  EXPECT_TRUE(home->Active());
  EXPECT_FALSE(file->Active());
  home->SetVisible(false);
  EXPECT_EQ(ribbon.VisibleTabNames(), QStringList{"dxRibbonTabFileGeneral"});
}

TEST_F(RibbonFixture, EditKeyHandlerCanSwallowKeysAndTextFollowsTheBox) {
  home->SetVisible(true);
  search->SetMaxLength(4);
  search->SetOnKeyDown([](int& key) {
    if (key == Qt::Key_X) key = 0;
  });
  auto* edit = ribbon.findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  QTest::keyClicks(edit, "abxcdef");
  EXPECT_EQ(edit->text(), "abcd");
  EXPECT_EQ(search->Text(), "abcd");
  search->SetText("12345");
  EXPECT_EQ(edit->text(), "1234");
}

}  // namespace
