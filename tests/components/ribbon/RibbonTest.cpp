/*
 * Builds ribbons from tabs, groups and items, then checks the Qt widgets that the ribbon makes
 * from them. Callers change the item objects, and the ribbon turns those changes into tab bar
 * entries, pages and buttons, which the tests find by caption or object name. Changes between
 * BeginUpdate and EndUpdate are gathered into one rebuild. Widgets of earlier builds wait for
 * deferred deletion and layouts are posted as events, so checks of geometry come after the event
 * queue has been emptied. Simple behaviour is tested on a small fixture, and the folding of groups
 * on a larger one shaped like a real window.
 */
#include "components/ribbon/Ribbon.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// A two-tab ribbon, File before Home, with one item of several kinds. The raw pointers are
// borrowed from the ribbon, and the tabs stay hidden until a test shows them.
struct RibbonFixture : ::testing::Test {
  RibbonFixture() {
    file = ribbon.AddTab("dxRibbonTabFileGeneral", "File");
    home = ribbon.AddTab("dxRibbonTabHomeText", "Home");
    auto* group = file->AddGroup("GroupFile", "File");
    save = group->AddItem(TdxBarItemKind::LargeButton, "TabFileGeneral_ButtonSave", "Save");
    rotate = group->AddItem(TdxBarItemKind::SubItem, "TabHomeImage_Image_Rotate", "Rotate");
    // Hangs below rotate and not below the group, so finding it by name needs a search that goes
    // down into sub-items.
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

  // A name made twice is found as the children give it; a renamed item is
  // no longer found under its old name.
  auto* again = home->AddGroup("GroupAgain", "Again")->AddItem(TdxBarItemKind::Button, "TabFileGeneral_ButtonSave", "Save");
  // Two items bear this name now. The lookup is held to the answer of QObject::findChild, not to
  // one of the two pointers.
  EXPECT_EQ(ribbon.FindItem("TabFileGeneral_ButtonSave"), ribbon.findChild<TdxBarItem*>("TabFileGeneral_ButtonSave"));
  EXPECT_NE(again, nullptr);
  search->setObjectName("Renamed");
  EXPECT_EQ(ribbon.FindItem("TabHomeText_Search_EditText"), nullptr);
  EXPECT_EQ(ribbon.FindItem("Renamed"), search);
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
  // With an action and a handler both set, Click triggers the action alone: triggered becomes 1
  // while clicks stays at 1 from the save button.
  left->SetOnClick([&] { ++clicks; });
  left->Click();
  EXPECT_EQ(triggered, 1);
  EXPECT_EQ(clicks, 1);
  // The item takes its caption from the action, and below its enabled state too, although
  // SetEnabled was not called on it.
  EXPECT_EQ(left->Caption(), "Rotate left");
  action.setEnabled(false);
  EXPECT_FALSE(left->Enabled());
}

TEST_F(RibbonFixture, OnlyVisibleTabsAreShownAndActiveTabIsSelected) {
  auto* bar = ribbon.findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->count(), 0);
  // Two BeginUpdate calls are open after the second one below. The first EndUpdate closes the
  // inner one and leaves the bar empty; the second fills it.
  ribbon.BeginUpdate();
  file->SetVisible(true);
  home->SetVisible(true);
  ribbon.BeginUpdate();
  home->SetActive(true);
  ribbon.EndUpdate();
  EXPECT_EQ(bar->count(), 0) << "nested updates rebuild only at the last EndUpdate";
  ribbon.EndUpdate();
  EXPECT_EQ(bar->count(), 2);
  // The bar keeps the order in which the tabs were added, so Home is at index 1.
  EXPECT_EQ(bar->currentIndex(), 1);
  EXPECT_TRUE(home->Active());
  EXPECT_FALSE(file->Active());
  home->SetVisible(false);
  EXPECT_EQ(ribbon.VisibleTabNames(), QStringList{"dxRibbonTabFileGeneral"});
}

TEST_F(RibbonFixture, EditKeyHandlerCanSwallowKeysAndTextFollowsTheBox) {
  // Showing the tab builds its page; the search box on it is the one QLineEdit in this ribbon.
  home->SetVisible(true);
  search->SetMaxLength(4);
  // The handler gets the key by reference, and setting it to 0 keeps the key from the box.
  search->SetOnKeyDown([](int& key) {
    if (key == Qt::Key_X) key = 0;
  });
  auto* edit = ribbon.findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  // Of "abxcdef" the x is swallowed, which leaves "abcdef", and the limit of 4 cuts that to
  // "abcd".
  QTest::keyClicks(edit, "abxcdef");
  EXPECT_EQ(edit->text(), "abcd");
  EXPECT_EQ(search->Text(), "abcd");
  // The limit holds for text set by code as well: "12345" arrives as "1234".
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
  // No theme of this name exists, so QIcon looks in the fallback folder. Both settings belong to
  // the whole process.
  QIcon::setThemeName("no-theme-here");
  QIcon::setFallbackSearchPaths({dir.path()});
  auto* copy = home->AddGroup("GroupTools", "Tools")->AddItem(TdxBarItemKind::Button, "TabHomeText_Tools_ButtonCopy", "Copy");
  auto* plain = home->Groups()[0]->AddItem(TdxBarItemKind::Button, "ItemWithoutIcon", "Plain");
  auto* later = file->Groups()[0]->AddItem(TdxBarItemKind::Button, "TabFileGeneral_ButtonLater", "Later");
  later->SetVisible(false);
  // The table gives rotate the icon test-save on purpose, so that its own name set below has
  // something to win over.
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
  // The item finds its icon on request, even though its tab is hidden. Only the button on the page
  // waits, as checked further down.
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
  // A large button has a 32 pixel icon above its text, the others a 16 pixel icon beside it.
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
  // Read through the pointer fetched before the change, so showing an item has to fill the icon of
  // the existing button. An icon on a newly built button would not pass.
  EXPECT_FALSE(laterButton->icon().isNull());

  home->SetActive(true);
  // Looked up again instead of reused, so the checks hold whether or not a change of tab replaces
  // the buttons.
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
  // Emitted by hand: this loads the icons as opening the menu would, without putting a pop-up on
  // the screen.
  emit menu->aboutToShow();
  EXPECT_FALSE(menu->actions()[0]->icon().isNull());

  // Drops the path to the temporary folder, which is deleted when dir goes out of scope; later
  // tests would otherwise inherit it.
  QIcon::setFallbackSearchPaths({});
}

}  // namespace

// A page narrower than its groups: groups from the right become one button
// each, the groups left never overlap, and a folded group's button shows its
// items, which still work.
TEST_F(RibbonFixture, NarrowPageFoldsGroupsFromTheRightInsteadOfOverlapping) {
  // A third tab with six like groups of three buttons, wide enough together that 700 and 300
  // pixels cannot hold them all open.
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
  // Comes after the deletions: until they are done, findChild could return a group box of the same
  // name from an old page.
  QCoreApplication::processEvents();
  // Collects the open group boxes in the order of their numbers. A folded group's box is hidden,
  // so isVisible() leaves it out.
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
      // The i-th box shown must be group i. If groups 0, 1 and 3 were open, the third would be
      // Group3 instead of Group2 and fail.
      EXPECT_EQ(shown[i]->objectName(), QStringLiteral("Group%1").arg(i)) << "folded from the right";
      // A box narrower than its size hint would mean the layout had pressed the group together
      // instead of folding it.
      EXPECT_GE(shown[i]->width(), shown[i]->sizeHint().width()) << "squeezed";
      if (i > 0) {
        EXPECT_GE(shown[i]->x(), shown[i - 1]->x() + shown[i - 1]->width()) << "overlaps";
      }
    }
    // Group 5 stands furthest right, so it has to be folded at both widths whatever happens to the
    // others. The button bears the group's object name with a suffix, and the group's caption.
    auto* folded = ribbon.findChild<QToolButton*>("Group5_Collapsed");
    ASSERT_NE(folded, nullptr);
    EXPECT_TRUE(folded->isVisible());
    EXPECT_EQ(folded->text(), "Paragraph 5");
  }
  ribbon.findChild<QToolButton*>("Group5_Collapsed")->click();
  QCoreApplication::processEvents();
  // The pop-up is found by the group's name too. It must hold the three buttons of the group, and
  // a click on one must still reach the item's handler.
  QWidget* popup = ribbon.findChild<QWidget*>("Group5_PopUp");
  ASSERT_NE(popup, nullptr);
  auto buttons = popup->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 3);
  buttons[1]->click();
  EXPECT_EQ(clicks, 1);
}

namespace {

using Kind = TdxBarItemKind;

// Tabs shaped like a document viewer's: small buttons, large buttons, boxes
// and drop-downs, some groups narrower than their folded button.
const TdxRibbonCommandRow kDocRows[] = {
    {"Home", "History", Kind::Button, "Undo", "Undo"},
    {"Home", "History", Kind::Button, "Redo", "Redo"},
    {"Home", "Clipboard", Kind::LargeButton, "Paste", "Paste"},
    {"Home", "Clipboard", Kind::Button, "Cut", "Cut"},
    {"Home", "Clipboard", Kind::Button, "Copy", "Copy"},
    {"Home", "Clipboard", Kind::Button, "SelectAll", "Select all"},
    {"Home", "Font", Kind::Edit, "FontName", "Font"},
    {"Home", "Font", Kind::Edit, "FontSize", "Size"},
    {"Home", "Font", Kind::Button, "Bold", "Bold"},
    {"Home", "Font", Kind::Button, "Italic", "Italic"},
    {"Home", "Font", Kind::Button, "Underline", "Underline"},
    {"Home", "Paragraph", Kind::Button, "AlignLeft", "Align left"},
    {"Home", "Paragraph", Kind::Button, "AlignCenter", "Center"},
    {"Home", "Paragraph", Kind::Button, "AlignRight", "Align right"},
    {"Home", "Paragraph", Kind::Button, "AlignJustify", "Justify"},
    {"Home", "Editing", Kind::Edit, "FindText", "Find"},
    {"Home", "Editing", Kind::Button, "FindNext", "Find next"},
    {"Home", "Editing", Kind::Edit, "ReplaceText", "Replace with"},
    {"Home", "Editing", Kind::Button, "Replace", "Replace"},
    {"Home", "Editing", Kind::Button, "ReplaceAll", "Replace all"},
    {"Insert", "Tables", Kind::SubItem, "Table", "Table"},
    {"Insert", "Illustrations", Kind::LargeButton, "Picture", "Picture"},
    {"Insert", "Links", Kind::Edit, "LinkAddress", "Address"},
    {"Insert", "Links", Kind::Button, "Hyperlink", "Link"},
    {"Insert", "Links", Kind::Edit, "BookmarkName", "Bookmark name"},
    {"Insert", "Links", Kind::Button, "Bookmark", "Bookmark"},
    {"Insert", "Text", Kind::LargeButton, "Date", "Date"},
    {"Insert", "Symbols", Kind::SubItem, "Symbol", "Symbol"},
    {"View", "Zoom", Kind::Button, "ZoomIn", "Zoom in"},
};

// Folding under test: a ribbon of the tabs above, with icons from a folder
// (they load only when their tab is first shown, widening its buttons).
struct FoldingFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(icons.isValid());
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(icons.filePath("test-icon.png")));
    QIcon::setThemeName("no-theme-here");
    QIcon::setFallbackSearchPaths({icons.path()});
  }
  void TearDown() override { QIcon::setFallbackSearchPaths({}); }

  // Makes a shown and settled ribbon with the three tabs in the order Home 0, Insert 1, View 2,
  // which the tests use as tab indices. activeTab must name one of them, since the result of
  // FindTab is used unchecked.
  std::unique_ptr<TdxRibbon> MakeRibbon(const char* activeTab, int width) {
    auto ribbon = std::make_unique<TdxRibbon>();
    ribbon->BeginUpdate();
    QHash<QString, QString> iconNames;
    for (const char* tab : {"Home", "Insert", "View"}) ribbon->AddTab(tab, tab)->SetVisible(true);
    for (const TdxRibbonCommandRow& row : kDocRows) {
      TdxBarItem* item = AddRibbonCommand(*ribbon, row);
      // Gives the drop-down one entry, so that it has a menu to open.
      if (row.kind == Kind::SubItem) item->AddSubItem(Kind::Button, QString(row.name) + "_1", "One");
      iconNames.insert(row.name, "test-icon");
    }
    ribbon->SetIconNames(iconNames);
    ribbon->FindTab(activeTab)->SetActive(true);
    ribbon->EndUpdate();
    ribbon->resize(width, 120);
    ribbon->show();
    Settle();
    return ribbon;
  }

  // Empties the event queue. Deferred deletions are sent explicitly, because processEvents leaves
  // them pending outside a running event loop. It takes three rounds because handling one batch,
  // such as a layout that folds a group, can post further events.
  static void Settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }

  static QWidget* Page(TdxRibbon& ribbon) { return ribbon.findChild<QStackedWidget*>()->currentWidget(); }

  // The folded groups of the tab shown, left to right.
  static QStringList Folded(TdxRibbon& ribbon) {
    QStringList folded;
    QWidget* page = Page(ribbon);
    // Fold buttons are direct children of their page, so buttons inside the groups are not
    // searched. isHidden() tells whether the button itself was hidden, whatever the state of its
    // parents.
    for (auto* button : page->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
      if (button->objectName().endsWith("_Collapsed") && !button->isHidden()) folded << button->objectName();
    return folded;
  }

  static void SelectTab(TdxRibbon& ribbon, int index) {
    // Changes the tab through the tab bar, as a user's click would, and not through SetActive.
    ribbon.findChild<QTabBar*>()->setCurrentIndex(index);
    Settle();
  }

  static void Resize(TdxRibbon& ribbon, int width) {
    ribbon.resize(width, 120);
    Settle();
  }

  // Deletes the folder and the icon in it when the test's fixture goes.
  QTemporaryDir icons;
};

// Shows the named group open instead of folded and reports whether the
// row, as the page's own layout measures it, would still fit.
bool FitsWithGroupOpen(QWidget* page, const QString& collapsedName) {
  auto* button = page->findChild<QToolButton*>(collapsedName, Qt::FindDirectChildrenOnly);
  QString groupName = collapsedName;
  // Takes off the ten characters of the suffix: "Home_Editing_Collapsed" leaves "Home_Editing",
  // the name of the group's box.
  groupName.chop(int(strlen("_Collapsed")));
  auto* box = page->findChild<QWidget*>(groupName, Qt::FindDirectChildrenOnly);
  // A missing button or box counts as not fitting.
  if (!button || !box) return false;
  button->hide();
  box->show();
  // Compares the width the layout asks for with the width the page has, without waiting for
  // events. The swap is undone right after, so the next group is measured from the same state.
  const bool fits = page->layout()->sizeHint().width() <= page->width();
  box->hide();
  button->show();
  return fits;
}

}  // namespace

// For a tab and a width the folded groups are the same however the page got
// there, the row fits, and no folded group would fit open.
TEST_F(FoldingFixture, FoldedGroupsDependOnlyOnTabAndWidth) {
  const struct {
    const char* tab;
    int index;
  } tabs[] = {{"Home", 0}, {"Insert", 1}};
  for (const auto& tab : tabs) {
    for (int width : {300, 560, 700, 1104, 1390}) {
      SCOPED_TRACE(QStringLiteral("%1 at %2").arg(tab.tab).arg(width).toStdString());
      // The reference: a new ribbon that has known no other tab or width. Each route below must
      // end with the same folded groups.
      const QStringList direct = Folded(*MakeRibbon(tab.tab, width));

      std::unique_ptr<TdxRibbon> ribbon = MakeRibbon(tab.tab, width);
      // For Home this visits 2, 1, 0, 1, 2 and for Insert 2, 0, 0, 1, 2. Icons load when a tab is
      // first shown and widen its buttons, so a width measured too early would show up here.
      for (int other : {2, 1 - tab.index, 0, 1, 2}) SelectTab(*ribbon, other);
      SelectTab(*ribbon, tab.index);
      EXPECT_EQ(Folded(*ribbon), direct) << "after visiting the other tabs";

      Resize(*ribbon, 2600);
      Resize(*ribbon, width);
      EXPECT_EQ(Folded(*ribbon), direct) << "shrunk from wider";
      // Far too narrow for the row, so groups have to open again on the way back up; the step
      // before came from the other side.
      Resize(*ribbon, 150);
      Resize(*ribbon, width);
      EXPECT_EQ(Folded(*ribbon), direct) << "grown from narrower";

      // The tab under test is hidden while the width goes, for example, from 1104 to 552 and back,
      // so it must be arranged for the present width when it is shown again.
      SelectTab(*ribbon, 2);
      Resize(*ribbon, width / 2);
      Resize(*ribbon, width);
      SelectTab(*ribbon, tab.index);
      EXPECT_EQ(Folded(*ribbon), direct) << "resized while another tab was shown";

      QWidget* page = Page(*ribbon);
      const QStringList folded = Folded(*ribbon);
      // The fit is asked for from 560 pixels up. At 300 the other checks still apply.
      if (width >= 560) {
        EXPECT_LE(page->layout()->sizeHint().width(), page->width()) << "the row fits";
      }
      // Tried one group at a time, with the rest left folded: opening any single one must make the
      // row too wide.
      for (const QString& name : folded) EXPECT_FALSE(FitsWithGroupOpen(page, name)) << name.toStdString() << " need not fold";
    }
  }
  // Wide enough, nothing folds; narrow, something does.
  EXPECT_TRUE(Folded(*MakeRibbon("Home", 2600)).isEmpty());
  EXPECT_FALSE(Folded(*MakeRibbon("Home", 700)).isEmpty());
}

// A group whose items change width after the tab is shown folds or opens
// again at the same width.
TEST_F(FoldingFixture, GroupsRefoldWhenTheirItemsChange) {
  std::unique_ptr<TdxRibbon> ribbon = MakeRibbon("Home", 1000);
  const QStringList before = Folded(*ribbon);
  ASSERT_FALSE(before.isEmpty());
  // These nine names are all the items of the Editing and Paragraph groups, so both shrink as far
  // as they can while the ribbon keeps its width.
  for (const char* name : {"FindText", "FindNext", "ReplaceText", "Replace", "ReplaceAll", "AlignLeft", "AlignCenter",
                           "AlignRight", "AlignJustify"})
    ribbon->FindItem(name)->SetVisible(false);
  Settle();
  EXPECT_LT(Folded(*ribbon).size(), before.size()) << "narrower groups open again";
  for (const char* name : {"FindText", "FindNext", "ReplaceText", "Replace", "ReplaceAll", "AlignLeft", "AlignCenter",
                           "AlignRight", "AlignJustify"})
    ribbon->FindItem(name)->SetVisible(true);
  Settle();
  // Showing the items again must bring back the very same folding, with no trace of the narrower
  // state.
  EXPECT_EQ(Folded(*ribbon), before);

  // Once arranged, the page asks for no further layouts.
  struct LayoutRequests : QObject {
    int count = 0;
    // Counts the layout requests that reach the page and returns false, so the page still handles
    // them.
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::LayoutRequest) ++count;
      return false;
    }
  } requests;
  // Installed after Settle, so requests from the changes above are not counted. From here a page
  // that folds and opens groups in turn, each pass asking for the next, would give a count above
  // 0.
  Page(*ribbon)->installEventFilter(&requests);
  Settle();
  Settle();
  EXPECT_EQ(requests.count, 0);
}

// A folded group's pop-up opened near the screen's right edge is moved, and
// wrapped when wider than the screen, so that all of it can be reached.
TEST_F(FoldingFixture, PopUpStaysWithinTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* label;
    // With no extras the pop-up has the group's own five items and need only be moved; twelve long
    // captions more are there to make it wrap.
    int extraItems;
  } cases[] = {{"moved", 0}, {"wrapped", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<TdxRibbon> ribbon = MakeRibbon("Home", 420);
    if (c.extraItems > 0) {
      ribbon->BeginUpdate();
      // Editing is the last group in the Home rows, so the extra buttons end up in the pop-up
      // opened below.
      TdxRibbonGroup* group = ribbon->FindTab("Home")->Groups().back();
      for (int i = 0; i < c.extraItems; ++i)
        group->AddItem(Kind::Button, QStringLiteral("Extra%1").arg(i), QStringLiteral("Replace everything %1").arg(i));
      ribbon->EndUpdate();
      Settle();
    }
    // Puts the ribbon's right edge on the screen's. QRect::right() is the last column inside,
    // hence the + 1: with columns 0 to 799 and a frame 420 wide, x is 799 + 1 - 420 = 380.
    ribbon->move(area.right() + 1 - ribbon->frameGeometry().width(), area.top() + 20);
    Settle();
    auto* folded = Page(*ribbon)->findChild<QToolButton*>("Home_Editing_Collapsed");
    // The rest of the test needs Editing folded, which a width of 420 brings about.
    ASSERT_TRUE(folded && !folded->isHidden());
    folded->click();
    Settle();
    auto* popup = ribbon->findChild<QWidget*>("Home_Editing_PopUp");
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_TRUE(area.contains(popup->frameGeometry())) << "pop-up off the screen: " << popup->frameGeometry().x() << ","
        << popup->frameGeometry().y() << " " << popup->frameGeometry().width() << "x" << popup->frameGeometry().height()
        << " in " << area.width() << "x" << area.height() << " geometry " << popup->geometry().x() << "," << popup->geometry().y();
    const auto children = popup->findChildren<QWidget*>();
    // The group's five items and the extras; a lower bound, as the pop-up may contain further
    // widgets such as a caption.
    EXPECT_GE(children.size(), 5 + c.extraItems);
    for (QWidget* child : children) {
      if (child->isHidden()) continue;
      // Checked in screen coordinates and, below, within the pop-up: a button could lie on the
      // screen and still be cut off by the pop-up's edge.
      const QRect global(child->mapToGlobal(QPoint(0, 0)), child->size());
      EXPECT_TRUE(area.contains(global)) << child->objectName().toStdString() << " cannot be reached";
      EXPECT_TRUE(popup->rect().contains(QRect(child->mapTo(popup, QPoint(0, 0)), child->size())));
    }
    // Closed before the ribbon of this round is destroyed and the next one is made.
    popup->close();
    Settle();
  }
}

// Groups of small buttons and groups with a large one show their captions
// on one line, the ribbon's bottom one.
TEST_F(FoldingFixture, GroupCaptionsShareTheBottomLine) {
  for (const char* tab : {"Home", "Insert"}) {
    SCOPED_TRACE(tab);
    // Wide enough that no group folds, so the captions of all groups are on the page.
    std::unique_ptr<TdxRibbon> ribbon = MakeRibbon(tab, 2600);
    QWidget* page = Page(*ribbon);
    QList<int> bottoms;
    for (auto* caption : page->findChildren<QLabel*>()) {
      if (!caption->objectName().endsWith("_Caption") || !caption->isVisible()) continue;
      // The lower edge in the page's coordinates, which makes captions from different group boxes
      // comparable.
      bottoms << caption->mapTo(page, QPoint(0, caption->height())).y();
      EXPECT_LE(caption->height(), caption->sizeHint().height()) << "text in a stretched label stands mid-height";
    }
    // Home and Insert have five groups each, so a caption that is missing or hidden is noticed
    // here.
    ASSERT_EQ(bottoms.size(), 5);
    for (int bottom : bottoms) EXPECT_EQ(bottom, bottoms.front());
    // Equal lines alone could all sit too high; at most 8 pixels may remain below them.
    EXPECT_GE(bottoms.front(), page->height() - 8) << "at the bottom";
  }
}
