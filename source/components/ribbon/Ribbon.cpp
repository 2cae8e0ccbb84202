/*
 * Keeps a ribbon as a tree of plain objects (tabs, groups, items) and builds the widgets that show
 * it. Program code changes the objects; an item's Changed signal updates its widgets in place,
 * while changes to tabs, the active tab or the icon names throw all pages away and build them
 * afresh. AddGroup and AddItem do not ask for a rebuild themselves, so what they add shows at the
 * next one; bracket a batch of changes with BeginUpdate and EndUpdate. User input runs back from
 * the widgets into the items, which call their action or handler. Theme icons load late, when a
 * page, pop-up or menu is shown.
 */
#include "components/ribbon/Ribbon.h"

#include "platform/icons/DesktopIcons.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

TdxBarItem::TdxBarItem(TdxBarItemKind kind, const QString& name, const QString& caption,
                       QObject* parent)
    : QObject(parent), kind_(kind), caption_(caption) {
  setObjectName(name);
}

void TdxBarItem::SetCaption(const QString& caption) {
  if (caption_ == caption) return;
  caption_ = caption;
  emit Changed();
}

void TdxBarItem::SetHint(const QString& hint) {
  if (hint_ == hint) return;
  hint_ = hint;
  emit Changed();
}

// With an action attached, its changed signal comes back through SyncFromAction during the
// setEnabled call, so enabled_ is stored first and listeners may hear Changed twice.
void TdxBarItem::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (action_) action_->setEnabled(enabled);
  emit Changed();
}

void TdxBarItem::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  emit Changed();
}

// The item's own name wins. Otherwise the search climbs the parents, through an owning item, the
// group and the tab, to the ribbon and asks it by object name; an item outside a ribbon gets an
// empty name.
QString TdxBarItem::IconName() const {
  if (!iconName_.isEmpty()) return iconName_;
  for (QObject* up = parent(); up; up = up->parent())
    if (auto* ribbon = qobject_cast<TdxRibbon*>(up)) return ribbon->IconNameOf(objectName());
  return {};
}

void TdxBarItem::SetIconName(const QString& name) {
  if (iconName_ == name) return;
  iconName_ = name;
  emit Changed();
}

QIcon TdxBarItem::Icon() const {
  const QString name = IconName();
  return name.isEmpty() ? QIcon() : ktv::platform::ThemeIcon(name);
}

// The item does not own the action. Connections to the old action are cut first, so it can no
// longer overwrite this item. Passing null keeps the caption, hint and enabled state last copied.
void TdxBarItem::SetAction(QAction* action) {
  if (action_ == action) return;
  if (action_) disconnect(action_, nullptr, this, nullptr);
  action_ = action;
  if (action_) {
    connect(action_, &QAction::changed, this, &TdxBarItem::SyncFromAction);
    // Once the action is destroyed, Click falls back to onClick_ instead of using a dangling
    // pointer.
    connect(action_, &QObject::destroyed, this, [this] { action_ = nullptr; });
    SyncFromAction();
  }
  emit Changed();
}

// Writes the fields directly rather than through the setters, so listeners get one Changed for all
// three and nothing is pushed back to the action. The action's visibility is not copied; visible_
// stays the item's own.
void TdxBarItem::SyncFromAction() {
  if (!action_) return;
  caption_ = action_->text();
  hint_ = action_->toolTip();
  enabled_ = action_->isEnabled();
  emit Changed();
}

// An attached action takes precedence over onClick_. The enabled test also holds for calls made
// from code.
void TdxBarItem::Click() {
  if (!enabled_) return;
  if (action_)
    action_->trigger();
  else if (onClick_)
    onClick_();
}

// A sub-item's Changed is passed on as this item's own, so a change to a menu entry also syncs the
// button that carries the menu.
TdxBarItem* TdxBarItem::AddSubItem(TdxBarItemKind kind, const QString& name,
                                   const QString& caption) {
  auto* item = new TdxBarItem(kind, name, caption, this);
  connect(item, &TdxBarItem::Changed, this, &TdxBarItem::Changed);
  subItems_.push_back(item);
  TdxRibbon::NoteItem(item);
  return item;
}

// Called for each edit in the box as well as from code. Text is cut before it is compared: with a
// limit of 3, "abcd" over a stored "abc" changes nothing and emits nothing.
void TdxBarItem::SetText(const QString& text) {
  QString value = maxLength_ > 0 ? text.left(maxLength_) : text;
  if (text_ == value) return;
  text_ = value;
  emit Changed();
}

// Zero or less means no limit. Text already stored is cut at once, and raising the limit later
// does not bring it back.
void TdxBarItem::SetMaxLength(int length) {
  maxLength_ = length;
  if (maxLength_ > 0) text_ = text_.left(maxLength_);
  emit Changed();
}

// Only a width above 0 is applied to a built box; going back to 0 leaves that box as wide as it
// was until it is built again.
void TdxBarItem::SetWidth(int width) {
  width_ = width;
  emit Changed();
}

// The key goes by reference so that the handler can set it to 0, which EditKeyFilter takes as
// swallowed.
void TdxBarItem::KeyDown(int& key) {
  if (onKeyDown_) onKeyDown_(key);
}

// The item holds no pointer to its widgets, so it asks by signal; only edit boxes already built
// listen to it.
void TdxBarItem::SetFocus() { emit FocusRequested(); }

TdxRibbonGroup::TdxRibbonGroup(const QString& name, const QString& caption, QObject* parent)
    : QObject(parent), caption_(caption) {
  setObjectName(name);
}

// The item needs its parent before NoteItem runs, because NoteItem finds the ribbon by climbing
// the parents.
TdxBarItem* TdxRibbonGroup::AddItem(TdxBarItemKind kind, const QString& name,
                                    const QString& caption) {
  auto* item = new TdxBarItem(kind, name, caption, this);
  items_.push_back(item);
  TdxRibbon::NoteItem(item);
  return item;
}

TdxRibbonTab::TdxRibbonTab(const QString& name, const QString& caption, QObject* parent)
    : QObject(parent), caption_(caption) {
  setObjectName(name);
}

void TdxRibbonTab::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  emit Changed();
}

bool TdxRibbonTab::Active() const {
  auto* ribbon = qobject_cast<TdxRibbon*>(parent());
  return ribbon && ribbon->ActiveTab() == this;
}

// Switching off a tab that is not the active one does nothing, so it cannot clear another tab's
// choice.
void TdxRibbonTab::SetActive(bool active) {
  auto* ribbon = qobject_cast<TdxRibbon*>(parent());
  if (!ribbon) return;
  if (active)
    ribbon->SetActiveTab(this);
  else if (ribbon->ActiveTab() == this)
    ribbon->SetActiveTab(nullptr);
}

TdxRibbonGroup* TdxRibbonTab::AddGroup(const QString& name, const QString& caption) {
  auto* group = new TdxRibbonGroup(name, caption, this);
  groups_.push_back(group);
  return group;
}

namespace {

// The icon name a button or menu entry shows, and whether it still waits
// for its page to be shown.
constexpr char kIconNameProperty[] = "ribbonIconName";
constexpr char kIconPendingProperty[] = "ribbonIconPending";
constexpr char kMenuIconsLoadedProperty[] = "ribbonIconsLoaded";
constexpr int kLargeIconSize = 32;
constexpr int kSmallIconSize = 16;

// Forwards key presses of an edit item's box to its key handler, which may
// swallow the key by setting it to 0.
class EditKeyFilter : public QObject {
 public:
  // The filter is made with the edit box as its parent, so it goes when the box goes.
  EditKeyFilter(TdxBarItem* item, QObject* parent) : QObject(parent), item_(item) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    int key = static_cast<QKeyEvent*>(event)->key();
    item_->KeyDown(key);
    // True stops the event before the box sees it. The key is only a copy: a handler that changes
    // it to another value than 0 still leaves the box with the original key.
    return key == 0;
  }

 private:
  TdxBarItem* item_;
};

// The width a widget takes in a layout: its size hint, at least its minimum.
int LaidOutWidth(const QWidget* widget) {
  // Takes the largest of these, so a hint of 40 with a minimum of 60 gives 60. The 0 covers the
  // negative hint of a widget without a layout.
  return std::max({widget->sizeHint().width(), widget->minimumSizeHint().width(), widget->minimumWidth(), 0});
}

// Drops the cached sizes of a layout and the layouts in it (a hidden
// widget's layout is not renewed when its children change).
void InvalidateLayout(QLayout* layout) {
  // Items that hold a widget or a spacer have no layout, so the recursion passes null here often.
  if (!layout) return;
  layout->invalidate();
  for (int i = 0; i < layout->count(); ++i) InvalidateLayout(layout->itemAt(i)->layout());
}

// A tab's page: its groups side by side.  When the page is narrower than
// the groups, groups from the right shrink to one button with the group's
// caption, which shows the group's items in a pop-up; labels never overlap.
// The folded set depends only on the page's width and its groups' sizes: it
// is worked out afresh whenever either changes.
class RibbonPage : public QWidget {
 public:
  // The box and the collapsed button stand for the same group, and after Arrange just one of them
  // is shown. The vector keeps the groups in order from left to right, on which folding from the
  // right depends.
  struct Group {
    QWidget* line;  // the line before the group; none before the first
    QWidget* box;
    QToolButton* collapsed;
  };
  using ItemBuilder = std::function<QWidget*(TdxBarItem*, QWidget*)>;
  explicit RibbonPage(ItemBuilder build) : build_(std::move(build)) {}

  // Call it once per group from left to right, after the group has its items, since only items
  // present now are watched. The box and the button both sit in the row; the layout gives no room
  // to the hidden one.
  void AddGroup(TdxRibbonGroup* group, QWidget* line, QWidget* box, QHBoxLayout* row) {
    auto* button = new QToolButton(this);
    button->setObjectName(group->objectName() + QStringLiteral("_Collapsed"));
    button->setText(group->Caption());
    button->setArrowType(Qt::DownArrow);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->hide();
    connect(button, &QToolButton::clicked, this, [this, group, button] { PopUp(group, button); });
    // An item's caption, icon or visibility changes its group's width.
    for (TdxBarItem* item : group->Items()) connect(item, &TdxBarItem::Changed, this, [this] { ScheduleArrange(); });
    row->addWidget(box);
    row->addWidget(button, 0, Qt::AlignBottom);
    groups_.push_back({line, box, button});
  }

  // Folds groups from the right until the row fits, skipping groups whose
  // button is no narrower than they are; then opens again every folded
  // group the row still has room for.
  void Arrange() {
    arrangePending_ = false;
    if (!layout()) return;
    // Only folded boxes: renewing a shown one would ask for another layout.
    for (const Group& g : groups_)
      if (g.box->isHidden()) InvalidateLayout(g.box->layout());
    // With 500 available, three groups of 200 and buttons of 60 (margins and spacing left out),
    // the row needs 600; folding the third brings it to 460 and the loop stops.
    std::vector<bool> folded(groups_.size(), false);
    const int available = width();
    for (size_t i = groups_.size(); i-- > 0 && RowWidth(folded) > available;)
      folded[i] = LaidOutWidth(groups_[i].collapsed) < LaidOutWidth(groups_[i].box);
    // Folding a wide group on the left can free more than was needed. With 300 available, groups
    // of 200, 150 and 80 and buttons of 60, the first pass folds all three (180). Opening the
    // first would take 320, so it stays folded; the second then fits at 270 and the third at 290.
    for (size_t i = 0; i < groups_.size(); ++i) {
      if (!folded[i]) continue;
      folded[i] = false;
      folded[i] = RowWidth(folded) > available;
    }
    for (size_t i = 0; i < groups_.size(); ++i) {
      const Group& g = groups_[i];
      // Touches only what differs. Showing or hiding a child asks for a new layout, which arranges
      // again; that run finds nothing to change, and so the round ends.
      if (g.box->isHidden() != folded[i]) g.box->setVisible(!folded[i]);
      if (g.collapsed->isHidden() == folded[i]) g.collapsed->setVisible(folded[i]);
    }
  }

  // Arranges once the events in hand are handled (size hints settle first).
  void ScheduleArrange() {
    // Many changes in one go lead to a single queued call. The page is the call's context, so the
    // call is dropped if the page is deleted first.
    if (arrangePending_) return;
    arrangePending_ = true;
    QMetaObject::invokeMethod(this, [this] { Arrange(); }, Qt::QueuedConnection);
  }

  // A minimum width of 0 lets the window become narrower than the groups; otherwise there would
  // never be a reason to fold.
  QSize minimumSizeHint() const override { return QSize(0, QWidget::minimumSizeHint().height()); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Arrange();
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    Arrange();
  }
  bool event(QEvent* event) override {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
      case QEvent::LayoutRequest:
      case QEvent::FontChange:
      case QEvent::StyleChange:
        ScheduleArrange();
        break;
      default:
        break;
    }
    return handled;
  }

 private:
  // The row's width with the groups folded as given: the margins, each
  // shown widget's width and the spacing between them, as the layout has it.
  int RowWidth(const std::vector<bool>& folded) const {
    // Lines count whether or not their group is folded. With margins 2 and 2, spacing 6, a box of
    // 100, a line of 3 and a box of 80, the result is 4 + 183 + 2 * 6 = 199. The layout must
    // exist, which Arrange checks.
    const QMargins margins = layout()->contentsMargins();
    const int spacing = std::max(0, layout()->spacing());
    int width = margins.left() + margins.right();
    int shown = 0;
    for (size_t i = 0; i < groups_.size(); ++i) {
      const Group& g = groups_[i];
      if (g.line) {
        width += LaidOutWidth(g.line);
        ++shown;
      }
      width += LaidOutWidth(folded[i] ? static_cast<QWidget*>(g.collapsed) : g.box);
      ++shown;
    }
    return width + spacing * std::max(0, shown - 1);
  }

  // The group's items in a pop-up under its button, moved and wrapped into
  // rows so that it lies within the screen's available area.
  void PopUp(TdxRibbonGroup* group, QToolButton* button) {
    // The widgets are built anew at each opening and deleted on closing. State lives in the items,
    // so the folded box and the pop-up show the same.
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(group->objectName() + QStringLiteral("_PopUp"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    std::vector<QWidget*> widgets;
    for (TdxBarItem* item : group->Items()) {
      QWidget* widget = build_(item, popup);
      // A plain button closes the pop-up after its click; the item's own click was connected
      // earlier, in the builder, and so runs first. A button with a menu leaves the pop-up open.
      if (auto* tool = qobject_cast<QToolButton*>(widget); tool && !tool->menu())
        connect(tool, &QToolButton::clicked, popup, &QWidget::close);
      widgets.push_back(widget);
    }
    // LoadButtonIcon skips these buttons, because a pop-up is a window of its own and the page
    // does not count as its ancestor. Their icons are therefore set here.
    for (auto* tool : popup->findChildren<QToolButton*>()) {
      const QString name = tool->property(kIconNameProperty).toString();
      if (!name.isEmpty()) tool->setIcon(ktv::platform::ThemeIcon(name));
    }
    QScreen* screen = button->screen();
    // Without a screen, a square of 1048576 pixels a side stands in, so that in practice nothing
    // wraps.
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), QSize(1 << 20, 1 << 20));
    auto* rows = new QVBoxLayout(popup);
    rows->setContentsMargins(4, 4, 4, 4);
    popup->ensurePolished();  // the style sets the frame and the items' sizes
    const QMargins frame = popup->contentsMargins();
    const int spacing = std::max(0, rows->spacing());
    // The 8 is the left and right margin of 4 each. On a screen 1920 wide with a frame of 1 on
    // each side, 1910 remain.
    const int room = area.width() - 8 - frame.left() - frame.right();
    QHBoxLayout* row = nullptr;
    int used = 0;
    for (QWidget* widget : widgets) {
      const int width = widget->isHidden() ? 0 : LaidOutWidth(widget);
      // With room for 300 and spacing 6, widths 150 and 120 share a row (276), and a further 50
      // would make 332 and starts the next. A widget wider than the room still gets a row, as the
      // test needs something already in it.
      if (!row || (used > 0 && used + spacing + width > room)) {
        row = new QHBoxLayout;
        rows->addLayout(row);
        used = 0;
      }
      row->addWidget(widget);
      if (width > 0) used += (used > 0 ? spacing : 0) + width;
    }
    // Only horizontal rows were added above, so the cast holds. The stretch keeps short rows to
    // the left.
    for (int i = 0; i < rows->count(); ++i) static_cast<QHBoxLayout*>(rows->itemAt(i)->layout())->addStretch(1);
    popup->adjustSize();
    // Under the button, else above it; the size settles only once shown.
    auto place = [popup, button, area] {
      // Bounding the size first keeps the clamp below valid: its upper limit can then not fall
      // under area.left().
      const QSize size = popup->size().boundedTo(area.size());
      if (size != popup->size()) popup->resize(size);
      const QPoint below = button->mapToGlobal(QPoint(0, button->height()));
      // QRect's right() is the last pixel inside, hence the + 1. In an area from 0 to 1919, a
      // pop-up 400 wide under a button at 1700 moves to 1520.
      const int x = std::clamp(below.x(), area.left(), area.right() + 1 - size.width());
      int y = below.y();
      if (y + size.height() > area.bottom() + 1) {
        const int above = button->mapToGlobal(QPoint(0, 0)).y() - size.height();
        // If it fits neither below nor above, it rests on the area's bottom edge and may cover the
        // button.
        y = above >= area.top() ? above : area.bottom() + 1 - size.height();
      }
      popup->move(x, std::max(y, area.top()));
    };
    place();
    popup->show();
    place();
  }

  ItemBuilder build_;
  std::vector<Group> groups_;
  bool arrangePending_ = false;
};

}  // namespace

TdxRibbon::TdxRibbon(QWidget* parent)
    : QWidget(parent), tabBar_(new QTabBar(this)), pages_(new QStackedWidget(this)) {
  setObjectName("dxRibbon1");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tabBar_);
  layout->addWidget(pages_);
  connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) {
    // The bar's tabs, shownTabs_ and the pages share one index. While Rebuild empties and fills
    // them the bar also reports changes; without the rebuilding_ test, these would overwrite
    // active_ with whatever tab is current for the moment.
    if (rebuilding_ || index < 0 || index >= int(shownTabs_.size())) return;
    active_ = shownTabs_[index];
    pages_->setCurrentIndex(index);
    LoadPageIcons(pages_->currentWidget());
  });
}

TdxRibbonTab* TdxRibbon::AddTab(const QString& name, const QString& caption) {
  auto* tab = new TdxRibbonTab(name, caption, this);
  tabs_.push_back(tab);
  connect(tab, &TdxRibbonTab::Changed, this, &TdxRibbon::ScheduleRebuild);
  ScheduleRebuild();
  return tab;
}

TdxRibbonTab* TdxRibbon::FindTab(const QString& name) const {
  for (auto* tab : tabs_)
    if (tab->objectName() == name) return tab;
  return nullptr;
}

// The table spares a search of the whole object tree. It is trusted only for a name noted once
// whose item is still alive and still bears that name; otherwise findChild decides, as it does for
// duplicates.
TdxBarItem* TdxRibbon::FindItem(const QString& name) const {
  if (!namesMadeTwice_.contains(name)) {
    const auto found = itemsByName_.constFind(name);
    if (found != itemsByName_.cend() && *found && (*found)->objectName() == name) return *found;
  }
  return findChild<TdxBarItem*>(name);
}

// An item whose parents do not lead to a ribbon is not noted. A name counts as made twice only if
// the earlier item still lives; a deleted one is simply replaced.
void TdxRibbon::NoteItem(TdxBarItem* item) {
  TdxRibbon* ribbon = nullptr;
  for (QObject* up = item->parent(); up && !ribbon; up = up->parent()) ribbon = qobject_cast<TdxRibbon*>(up);
  if (!ribbon) return;
  const QString name = item->objectName();
  QPointer<TdxBarItem>& noted = ribbon->itemsByName_[name];
  if (noted) ribbon->namesMadeTwice_.insert(name);
  noted = item;
}

// Buttons take their icon names when they are built, so new names need new pages.
void TdxRibbon::SetIconNames(const QHash<QString, QString>& names) {
  iconNames_ = names;
  ScheduleRebuild();
}

// active_ changes at once, but within BeginUpdate and EndUpdate the bar and the page follow only
// at the end.
void TdxRibbon::SetActiveTab(TdxRibbonTab* tab) {
  if (active_ == tab) return;
  active_ = tab;
  ScheduleRebuild();
}

QStringList TdxRibbon::VisibleTabNames() const {
  QStringList names;
  for (auto* tab : tabs_)
    if (tab->Visible()) names << tab->objectName();
  return names;
}

void TdxRibbon::BeginUpdate() { ++updateDepth_; }

void TdxRibbon::EndUpdate() {
  // Updates nest: after two BeginUpdate calls the first EndUpdate only lowers the depth to 1. A
  // surplus EndUpdate is ignored, so the depth never goes below 0.
  if (updateDepth_ > 0 && --updateDepth_ == 0 && rebuildPending_) Rebuild();
}

// Outside an update the rebuild runs before this returns, so adding ten tabs without BeginUpdate
// builds the pages ten times.
void TdxRibbon::ScheduleRebuild() {
  rebuildPending_ = true;
  if (updateDepth_ == 0) Rebuild();
}

void TdxRibbon::Rebuild() {
  rebuildPending_ = false;
  rebuilding_ = true;
  while (tabBar_->count() > 0) tabBar_->removeTab(0);
  while (pages_->count() > 0) {
    QWidget* page = pages_->widget(0);
    pages_->removeWidget(page);
    // Deleted later, not now: the rebuild may have been set off by a click on a button of this
    // very page, whose code is still running.
    page->deleteLater();
  }
  shownTabs_.clear();
  // Counts shown tabs only: with A shown, B hidden and C active, the index is 1.
  int activeIndex = -1;
  for (auto* tab : tabs_) {
    if (!tab->Visible()) continue;
    if (tab == active_) activeIndex = int(shownTabs_.size());
    shownTabs_.push_back(tab);
    tabBar_->addTab(tab->Caption());
    pages_->addWidget(BuildTabPage(tab));
  }
  if (activeIndex >= 0) {
    tabBar_->setCurrentIndex(activeIndex);
    // The bar's change handler is muted during the rebuild, so the page has to be switched here by
    // hand.
    pages_->setCurrentIndex(activeIndex);
  }
  rebuilding_ = false;
  // Buttons built above kept their icons pending because their page was not yet the current one.
  // With no visible tab the page is null and nothing loads.
  LoadPageIcons(pages_->currentWidget());
}

// A button's icon loads once it is on the page shown and not hidden; a
// hidden button loads its icon when it is shown.
void TdxRibbon::LoadButtonIcon(QToolButton* button) {
  if (!button->property(kIconPendingProperty).toBool() || button->isHidden()) return;
  // Pages are only ever added by Rebuild, which makes them with BuildTabPage, so the cast to
  // RibbonPage below holds.
  QWidget* page = pages_->currentWidget();
  if (!page || !page->isAncestorOf(button)) return;
  // Cleared even if there is no name. The button then counts as loaded, and a name given later is
  // turned into an icon directly by the button's sync.
  button->setProperty(kIconPendingProperty, false);
  const QString name = button->property(kIconNameProperty).toString();
  if (name.isEmpty()) return;
  button->setIcon(ktv::platform::ThemeIcon(name));
  // An icon widens its button, also in a folded group.
  static_cast<RibbonPage*>(page)->ScheduleArrange();
}

void TdxRibbon::LoadPageIcons(QWidget* page) {
  if (!page) return;
  for (auto* button : page->findChildren<QToolButton*>()) LoadButtonIcon(button);
}

QWidget* TdxRibbon::BuildTabPage(TdxRibbonTab* tab) {
  auto* page = new RibbonPage([this](TdxBarItem* item, QWidget* parent) { return BuildItemWidget(item, parent); });
  auto* row = new QHBoxLayout(page);
  // Otherwise the layout would force the groups' full width on the page as its minimum, overriding
  // the 0 from minimumSizeHint.
  row->setSizeConstraint(QLayout::SetNoConstraint);
  row->setContentsMargins(2, 2, 2, 2);
  // A group is its items over its caption, with a line after it (plain
  // widgets: cheap to build and paint).
  for (auto* group : tab->Groups()) {
    QFrame* line = nullptr;
    // The line goes in before each group but the first, which is why RibbonPage gets a null line
    // for that one.
    if (group != tab->Groups().front()) {
      line = new QFrame(page);
      line->setFrameShape(QFrame::VLine);
      line->setFrameShadow(QFrame::Sunken);
      row->addWidget(line);
    }
    auto* box = new QWidget(page);
    box->setObjectName(group->objectName());
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(2, 2, 2, 0);
    column->setSpacing(0);
    auto* items = new QHBoxLayout;
    items->setContentsMargins(0, 0, 0, 0);
    for (auto* item : group->Items()) items->addWidget(BuildItemWidget(item, box));
    column->addLayout(items);
    // Every group's caption on the ribbon's bottom line, under small
    // buttons as under large ones.
    column->addStretch(1);
    auto* caption = new QLabel(group->Caption(), box);
    caption->setObjectName(group->objectName() + QStringLiteral("_Caption"));
    caption->setTextFormat(Qt::PlainText);
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(caption);
    page->AddGroup(group, line, box, row);
  }
  // Takes the spare width, so that the groups stay together on the left.
  row->addStretch(1);
  return page;
}

// Builds the widget for an item, for the page and for the pop-up of a folded group alike, so one
// item may have two widgets at a time. Updates are connected with the widget as receiver and end
// when it is deleted. The parent must not be null, or making the widget visible would open it as a
// window.
QWidget* TdxRibbon::BuildItemWidget(TdxBarItem* item, QWidget* parent) {
  QWidget* widget = nullptr;
  switch (item->Kind()) {
    case TdxBarItemKind::Edit: {
      auto* edit = new QLineEdit(parent);
      // A box has no label of its own: its caption shows while it is empty.
      edit->setPlaceholderText(item->Caption());
      auto sync = [edit, item] {
        // 32767 is QLineEdit's own default limit.
        edit->setMaxLength(item->MaxLength() > 0 ? item->MaxLength() : 32767);
        if (item->Width() > 0) edit->setFixedWidth(item->Width());
        // Setting the text moves the cursor to the end and clears the undo history, so it must not
        // happen when the text came from the user's typing in this box.
        if (edit->text() != item->Text()) edit->setText(item->Text());
        edit->setEnabled(item->Enabled());
        edit->setVisible(item->Visible());
      };
      sync();
      edit->installEventFilter(new EditKeyFilter(item, edit));
      // textEdited reports only the user's edits, so the setText in sync does not come back here.
      connect(edit, &QLineEdit::textEdited, item, &TdxBarItem::SetText);
      connect(item, &TdxBarItem::Changed, edit, sync);
      connect(item, &TdxBarItem::FocusRequested, edit, [edit] { edit->setFocus(); });
      widget = edit;
      break;
    }
    case TdxBarItemKind::Static: {
      auto* label = new QLabel(item->Caption(), parent);
      label->setTextFormat(Qt::PlainText);
      connect(item, &TdxBarItem::Changed, label, [label, item] {
        label->setText(item->Caption());
        label->setVisible(item->Visible());
      });
      widget = label;
      break;
    }
    // Kinds other than Edit and Static become tool buttons, and only LargeButton gets the large
    // icon with its text underneath.
    default: {
      auto* button = new QToolButton(parent);
      const bool large = item->Kind() == TdxBarItemKind::LargeButton;
      button->setToolButtonStyle(large ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
      const int size = large ? kLargeIconSize : kSmallIconSize;
      button->setIconSize(QSize(size, size));
      button->setAutoRaise(true);
      button->setProperty(kIconNameProperty, item->IconName());
      button->setProperty(kIconPendingProperty, true);
      // Only sub-items present now get an entry; those added later appear after the next rebuild.
      if (!item->SubItems().empty()) {
        auto* menu = new QMenu(button);
        for (auto* sub : item->SubItems()) {
          QAction* entry = menu->addAction(sub->Caption());
          entry->setEnabled(sub->Enabled());
          entry->setVisible(sub->Visible());
          connect(entry, &QAction::triggered, sub, &TdxBarItem::Click);
          connect(sub, &TdxBarItem::Changed, entry, [entry, sub] {
            entry->setText(sub->Caption());
            entry->setEnabled(sub->Enabled());
            entry->setVisible(sub->Visible());
          });
        }
        // The entries' icons load when the menu first opens.
        connect(menu, &QMenu::aboutToShow, menu, [menu, item] {
          if (menu->property(kMenuIconsLoadedProperty).toBool()) return;
          menu->setProperty(kMenuIconsLoadedProperty, true);
          const auto entries = menu->actions();
          // Entries and sub-items were added in the same order and so match by index. Both bounds
          // are tested because sub-items may have been added since the menu was built.
          for (size_t i = 0; i < item->SubItems().size() && i < size_t(entries.size()); ++i)
            entries[int(i)]->setIcon(item->SubItems()[i]->Icon());
        });
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
      }
      auto sync = [this, button, item] {
        button->setText(item->Caption());
        button->setToolTip(item->Hint());
        button->setEnabled(item->Enabled());
        button->setVisible(item->Visible());
        const QString name = item->IconName();
        // While the icon is pending only the new name is kept, and LoadButtonIcon fetches it when
        // due.
        if (button->property(kIconNameProperty).toString() != name) {
          button->setProperty(kIconNameProperty, name);
          if (!button->property(kIconPendingProperty).toBool()) button->setIcon(item->Icon());
        }
        // Catches a button that has just become visible on the current page, whose icon was left
        // pending while it was hidden.
        LoadButtonIcon(button);
      };
      connect(item, &TdxBarItem::Changed, button, sync);
      connect(button, &QToolButton::clicked, item, &TdxBarItem::Click);
      widget = button;
      break;
    }
  }
  // The label's and button's updates run only on Changed, so their starting state is set here.
  widget->setEnabled(item->Enabled());
  widget->setVisible(item->Visible());
  if (item->Kind() != TdxBarItemKind::Edit && item->Kind() != TdxBarItemKind::Static) {
    auto* button = static_cast<QToolButton*>(widget);
    button->setText(item->Caption());
    button->setToolTip(item->Hint());
  }
  return widget;
}

// Adds one command from a table row and returns its item, or null if the tab does not exist; tabs
// must be added first. The group is made on first use, so rows naming the same group share it. The
// row's strings are read as Latin-1.
TdxBarItem* AddRibbonCommand(TdxRibbon& ribbon, const TdxRibbonCommandRow& row) {
  TdxRibbonTab* tab = ribbon.FindTab(QLatin1String(row.tab));
  if (!tab) return nullptr;
  // The tab's name comes first so that equal group names on different tabs stay apart: group
  // "File" on tab "Main" is named "Main_File", while its caption stays "File".
  const QString groupName = tab->objectName() + QLatin1Char('_') + QLatin1String(row.group);
  auto* group = tab->findChild<TdxRibbonGroup*>(groupName, Qt::FindDirectChildrenOnly);
  if (!group) group = tab->AddGroup(groupName, QLatin1String(row.group));
  return group->AddItem(row.kind, QLatin1String(row.name), QLatin1String(row.caption));
}
