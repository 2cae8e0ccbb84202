// The ribbon: tabs of grouped commands, shown, hidden and bound by name.
//
// Every tab and item is a QObject whose objectName is its name, so windows
// and tests find them with TdxRibbon::FindItem / findChild.  Items keep their
// state (caption, hint, enabled, visible, action, click handler) themselves;
// the ribbon widget only mirrors it on screen.
#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QLineEdit;
class QStackedWidget;
class QTabBar;
class QToolButton;

enum class TdxBarItemKind { LargeButton, Button, SubItem, Edit, Static };

class TdxBarItem : public QObject {
  Q_OBJECT
 public:
  TdxBarItem(TdxBarItemKind kind, const QString& name, const QString& caption, QObject* parent);

  TdxBarItemKind Kind() const { return kind_; }
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  QString Hint() const { return hint_; }
  void SetHint(const QString& hint);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);

  // The freedesktop name of the item's icon: its own, else the ribbon's
  // table entry for the item's name, else none.  Icon() looks it up in the
  // icon theme (null when there is no name or the theme lacks it).
  QString IconName() const;
  void SetIconName(const QString& name);
  QIcon Icon() const;

  // A bound action gives the item its caption, hint and enabled state and is
  // triggered on click; without one, the click handler runs.
  QAction* Action() const { return action_; }
  void SetAction(QAction* action);
  void SetOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }
  bool HasOnClick() const { return bool(onClick_); }
  void Click();

  // Sub-items hold further items, shown as a drop-down menu.
  TdxBarItem* AddSubItem(TdxBarItemKind kind, const QString& name, const QString& caption);
  const std::vector<TdxBarItem*>& SubItems() const { return subItems_; }

  // Edit items: the current text, a key handler that may swallow the key
  // (set it to 0), the width in pixels and the longest text.
  QString Text() const { return text_; }
  void SetText(const QString& text);
  void SetOnKeyDown(std::function<void(int& key)> handler) { onKeyDown_ = std::move(handler); }
  void KeyDown(int& key);
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int length);
  int Width() const { return width_; }
  void SetWidth(int width);
  void SetFocus();

 signals:
  void Changed();
  void FocusRequested();

 private:
  void SyncFromAction();

  TdxBarItemKind kind_;
  QString caption_;
  QString hint_;
  QString iconName_;
  bool enabled_ = true;
  bool visible_ = true;
  QAction* action_ = nullptr;
  std::function<void()> onClick_;
  std::function<void(int&)> onKeyDown_;
  std::vector<TdxBarItem*> subItems_;
  QString text_;
  int maxLength_ = 0;
  int width_ = 0;
};

class TdxRibbonGroup : public QObject {
  Q_OBJECT
 public:
  TdxRibbonGroup(const QString& name, const QString& caption, QObject* parent);
  QString Caption() const { return caption_; }
  TdxBarItem* AddItem(TdxBarItemKind kind, const QString& name, const QString& caption);
  const std::vector<TdxBarItem*>& Items() const { return items_; }

 private:
  QString caption_;
  std::vector<TdxBarItem*> items_;
};

class TdxRibbonTab : public QObject {
  Q_OBJECT
 public:
  TdxRibbonTab(const QString& name, const QString& caption, QObject* parent);
  QString Caption() const { return caption_; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Active() const;
  void SetActive(bool active);
  TdxRibbonGroup* AddGroup(const QString& name, const QString& caption);
  const std::vector<TdxRibbonGroup*>& Groups() const { return groups_; }

 signals:
  void Changed();

 private:
  friend class TdxRibbon;
  QString caption_;
  bool visible_ = false;
  std::vector<TdxRibbonGroup*> groups_;
};

class TdxRibbon : public QWidget {
  Q_OBJECT
 public:
  explicit TdxRibbon(QWidget* parent = nullptr);

  TdxRibbonTab* AddTab(const QString& name, const QString& caption);
  const std::vector<TdxRibbonTab*>& Tabs() const { return tabs_; }
  TdxRibbonTab* FindTab(const QString& name) const;
  TdxBarItem* FindItem(const QString& name) const;

  // Icon names by item name, for items that name none themselves.
  void SetIconNames(const QHash<QString, QString>& names);
  QString IconNameOf(const QString& itemName) const { return iconNames_.value(itemName); }

  TdxRibbonTab* ActiveTab() const { return active_; }
  void SetActiveTab(TdxRibbonTab* tab);
  QStringList VisibleTabNames() const;

  // Suspends the rebuilding of the widgets while many changes are made;
  // nests, and the last EndUpdate rebuilds once.
  void BeginUpdate();
  void EndUpdate();

 private:
  void Rebuild();
  void ScheduleRebuild();
  QWidget* BuildTabPage(TdxRibbonTab* tab);
  QWidget* BuildItemWidget(TdxBarItem* item, QWidget* parent);
  // Icons are loaded when their page is first shown.
  void LoadPageIcons(QWidget* page);
  void LoadButtonIcon(QToolButton* button);
  // The groups and items note each item they make, for FindItem.
  friend class TdxRibbonGroup;
  friend class TdxBarItem;
  static void NoteItem(TdxBarItem* item);

  std::vector<TdxRibbonTab*> tabs_;
  TdxRibbonTab* active_ = nullptr;
  QTabBar* tabBar_;
  QStackedWidget* pages_;
  std::vector<TdxRibbonTab*> shownTabs_;
  QHash<QString, QString> iconNames_;
  // Items by name as made; a name made twice is looked up among the
  // children, as any name that is not here.
  QHash<QString, QPointer<TdxBarItem>> itemsByName_;
  QSet<QString> namesMadeTwice_;
  int updateDepth_ = 0;
  bool rebuildPending_ = false;
  bool rebuilding_ = false;
};

// One item a viewer adds to its tabs: the tab and group (the group is made
// on first use), the item's kind, name and caption, and for viewers that
// bind items to their control's actions, the action's name.
struct TdxRibbonCommandRow {
  const char* tab;
  const char* group;
  TdxBarItemKind kind;
  const char* name;
  const char* caption;
  const char* action = nullptr;
};

// Adds the row's item; nullptr when the ribbon has no such tab.
TdxBarItem* AddRibbonCommand(TdxRibbon& ribbon, const TdxRibbonCommandRow& row);
