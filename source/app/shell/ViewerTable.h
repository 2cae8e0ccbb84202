// The viewer table: one row per viewer kind, with everything the main
// window does differently for that kind.  The window itself keeps the order
// of the attempts and the frame around each one (FormMainOpen.cpp); a new
// viewer kind is one row here, the viewer's folder under source/viewers and
// its ribbon tab (FormMainRibbon.cpp).
#pragma once

#include "viewers/ViewerComponents.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace ktv::shell {

class TFormMain;

// Tab sets a row may name beside single tabs: every document tab (but the
// mail-merge tab, never shown) and every spreadsheet tab.
inline constexpr char kDocumentTabs[] = "*Doc";
inline constexpr char kSpreadsheetTabs[] = "*Spreadsheet";

// Save, Print and Close of the general file tab, enabled or not.
struct FileButtons {
  bool save = false;
  bool print = false;
  bool close = false;
};

// What a loader does to the ribbon around the load.  Before it, every
// viewer tab is hidden; after a failed load the general file tab shows, with
// Save, Print and Close disabled.
struct LoaderRibbon {
  // Before the load: the general file tab with New and Open, the tabs shown,
  // the active tab, the file buttons.
  bool fileTabBefore = false;
  std::vector<const char*> tabsBefore;
  const char* activeBefore = nullptr;
  std::optional<FileButtons> buttonsBefore;
  // After a successful load, in this order.
  bool fileTabAfter = false;
  std::optional<FileButtons> buttonsAfter;
  std::vector<const char*> tabsAfter;
  const char* activeAfter = nullptr;
  // After a failed load the general file tab is also made active.
  bool fileTabActiveOnFailure = false;
};

// How the general Print button prints what the kind shows.
enum class PrintRoad { ByViewer, OnOwnTabs, NotPrintable };

struct ViewerRow {
  int kind = 0;
  // The viewer's entry under "viewers" in the state file.
  const char* stateName = nullptr;

  // How it is made: through the maker registered for the kind (null when
  // none is), with the viewer panel as parent; once and kept, or anew for
  // every file.  With makeMayFail, a maker that raises ends the preparation
  // as failed, and the kind is not recorded as current.
  std::unique_ptr<viewers::Viewer> (*make)(QWidget* parent) = nullptr;
  bool newForEveryFile = false;
  bool makeMayFail = false;
  // What preparing the kind does once the viewer exists (shows it, empties it).
  void (*prepare)(TFormMain& form, viewers::Viewer& viewer) = nullptr;

  // Its ribbon tabs (hidden whenever the viewer tabs are) and the loader's
  // ribbon steps.
  std::vector<const char*> tabs;
  LoaderRibbon ribbon;
  // The loader's frame: the busy cursor, errors of the load caught as a
  // failed attempt, and the window-size rule after a success.
  bool busyCursor = true;
  bool guarded = true;
  bool sizeRule = true;
  // A success shows page 1 of 1.
  bool onePage = false;

  // A file another part of the window takes instead of the viewer (the mail
  // panel takes mail containers): true ends the attempt as a success.
  bool (*handOver)(TFormMain& form, const QString& ext, const QString& file) = nullptr;
  // Whether the viewer takes the file: it loads it; true when it is shown.
  bool (*take)(TFormMain& form, viewers::Viewer& viewer, const QString& ext, const QString& file) = nullptr;
  // After a successful load, before the tabs of ribbon.tabsAfter.
  void (*shown)(TFormMain& form, viewers::Viewer& viewer) = nullptr;
  // A success of this kind is followed by the notice decision.
  bool noticeFollows = false;

  // Empties and hides the viewer (null when it was never made) when another
  // file or kind comes.
  void (*reset)(TFormMain& form, viewers::Viewer* viewer) = nullptr;

  // Save: a kind with a caption saves its changes through its viewer and is
  // asked about them ("Image modified") before a close; any other kind's
  // file is copied into a folder instead.
  const char* modifiedCaption = nullptr;
  PrintRoad print = PrintRoad::NotPrintable;
};

}  // namespace ktv::shell
