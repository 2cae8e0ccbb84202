#include "components/ribbon/Ribbon.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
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

// The button of that caption on the ribbon's pages (earlier pages wait for
// their deletion outside them).
QToolButton* ButtonWithText(QWidget* ribbon, const QString& text) {
  auto* pages = ribbon->findChild<QStackedWidget*>();
  for (int i = 0; pages && i < pages->count(); ++i)
    for (auto* button : pages->widget(i)->findChildren<QToolButton*>())
      if (button->text() == text) return button;
  return nullptr;
}

TEST_F(RibbonFixture, ButtonsShowTheirIconsAtTheirSizeOnceTheirTabIsShown) {
  // Icons by name from a folder of unthemed icons, as the bundled set is.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"test-save", "test-rotate", "test-left", "test-copy"}) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(dir.filePath(QLatin1String(name) + ".png")));
  }
  QIcon::setThemeName("no-theme-here");
  QIcon::setFallbackSearchPaths({dir.path()});
  auto* copy = home->AddGroup("GroupTools", "Tools")->AddItem(TdxBarItemKind::Button, "TabHomeText_Tools_ButtonCopy", "Copy");
  auto* plain = home->Groups()[0]->AddItem(TdxBarItemKind::Button, "ItemWithoutIcon", "Plain");
  auto* later = file->Groups()[0]->AddItem(TdxBarItemKind::Button, "TabFileGeneral_ButtonLater", "Later");
  later->SetVisible(false);
  ribbon.SetIconNames({{"TabFileGeneral_ButtonSave", "test-save"},
                       {"TabHomeImage_Image_Rotate", "test-save"},
                       {"TabHomeImage_Image_Rotate_RotateLeft", "test-left"},
                       {"TabHomeText_Tools_ButtonCopy", "test-copy"},
                       {"TabFileGeneral_ButtonLater", "test-copy"}});
  rotate->SetIconName("test-rotate");  // its own name wins over the table
  EXPECT_EQ(rotate->IconName(), "test-rotate");
  EXPECT_EQ(left->IconName(), "test-left");
  EXPECT_TRUE(plain->IconName().isEmpty());
  EXPECT_TRUE(plain->Icon().isNull());
  EXPECT_FALSE(copy->Icon().isNull());

  ribbon.BeginUpdate();
  file->SetVisible(true);
  home->SetVisible(true);
  file->SetActive(true);
  ribbon.EndUpdate();

  QToolButton* saveButton = ButtonWithText(&ribbon, "Save");
  QToolButton* rotateButton = ButtonWithText(&ribbon, "Rotate");
  QToolButton* copyButton = ButtonWithText(&ribbon, "Copy");
  QToolButton* plainButton = ButtonWithText(&ribbon, "Plain");
  ASSERT_TRUE(saveButton && rotateButton && copyButton && plainButton);
  EXPECT_EQ(saveButton->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_EQ(saveButton->iconSize(), QSize(32, 32));
  EXPECT_EQ(rotateButton->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  EXPECT_EQ(rotateButton->iconSize(), QSize(16, 16));
  EXPECT_FALSE(saveButton->icon().isNull());
  EXPECT_FALSE(rotateButton->icon().isNull());
  EXPECT_NE(rotateButton->menu(), nullptr) << "sub-items keep their menu";
  EXPECT_TRUE(copyButton->icon().isNull()) << "the hidden tab's icons wait until it is shown";
  QToolButton* laterButton = ButtonWithText(&ribbon, "Later");
  ASSERT_TRUE(laterButton);
  EXPECT_TRUE(laterButton->icon().isNull()) << "a hidden button's icon waits until it is shown";
  later->SetVisible(true);
  EXPECT_FALSE(laterButton->icon().isNull());

  home->SetActive(true);
  copyButton = ButtonWithText(&ribbon, "Copy");
  plainButton = ButtonWithText(&ribbon, "Plain");
  ASSERT_TRUE(copyButton && plainButton);
  EXPECT_FALSE(copyButton->icon().isNull());
  EXPECT_TRUE(plainButton->icon().isNull()) << "an item without an icon shows its caption only";

  // The sub-items' icons load when their menu opens.
  file->SetActive(true);
  rotateButton = ButtonWithText(&ribbon, "Rotate");
  ASSERT_TRUE(rotateButton && rotateButton->menu());
  QMenu* menu = rotateButton->menu();
  EXPECT_TRUE(menu->actions()[0]->icon().isNull());
  emit menu->aboutToShow();
  EXPECT_FALSE(menu->actions()[0]->icon().isNull());

  QIcon::setFallbackSearchPaths({});
}

}  // namespace

// A page narrower than its groups: groups from the right become one button
// each, the groups left never overlap, and a folded group's button shows its
// items, which still work.
TEST_F(RibbonFixture, NarrowPageFoldsGroupsFromTheRightInsteadOfOverlapping) {
  auto* tab = ribbon.AddTab("dxRibbonTabHomeDoc", "Home");
  int clicks = 0;
  for (int g = 0; g < 6; ++g) {
    auto* group = tab->AddGroup(QStringLiteral("Group%1").arg(g), QStringLiteral("Paragraph %1").arg(g));
    for (int i = 0; i < 3; ++i)
      group->AddItem(TdxBarItemKind::Button, QStringLiteral("Item%1_%2").arg(g).arg(i), QStringLiteral("Align left %1").arg(i))
          ->SetOnClick([&clicks] { ++clicks; });
  }
  tab->SetVisible(true);
  ribbon.SetActiveTab(tab);
  ribbon.resize(2400, 120);
  ribbon.show();
  // The pages of earlier builds go first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  auto shownGroups = [&] {
    std::vector<QWidget*> shown;
    for (int g = 0; g < 6; ++g)
      if (QWidget* box = ribbon.findChild<QWidget*>(QStringLiteral("Group%1").arg(g)); box && box->isVisible()) shown.push_back(box);
    return shown;
  };
  EXPECT_EQ(shownGroups().size(), 6u);
  for (int width : {700, 300}) {
    SCOPED_TRACE(width);
    ribbon.resize(width, 120);
    QCoreApplication::processEvents();
    const std::vector<QWidget*> shown = shownGroups();
    EXPECT_LT(shown.size(), 6u);
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i]->objectName(), QStringLiteral("Group%1").arg(i)) << "folded from the right";
      EXPECT_GE(shown[i]->width(), shown[i]->sizeHint().width()) << "squeezed";
      if (i > 0) {
        EXPECT_GE(shown[i]->x(), shown[i - 1]->x() + shown[i - 1]->width()) << "overlaps";
      }
    }
    auto* folded = ribbon.findChild<QToolButton*>("Group5_Collapsed");
    ASSERT_NE(folded, nullptr);
    EXPECT_TRUE(folded->isVisible());
    EXPECT_EQ(folded->text(), "Paragraph 5");
  }
  ribbon.findChild<QToolButton*>("Group5_Collapsed")->click();
  QCoreApplication::processEvents();
  QWidget* popup = ribbon.findChild<QWidget*>("Group5_PopUp");
  ASSERT_NE(popup, nullptr);
  auto buttons = popup->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 3);
  buttons[1]->click();
  EXPECT_EQ(clicks, 1);
}
