// The state file of the main window (KTV_STATE_FILE): what the window shows,
// written after every open and close, once idle after the start and at exit,
// so that the program can be tested from outside.
#include "app/shell/FormMain.h"

#include "app/shell/ViewerTable.h"
#include "components/ribbon/Ribbon.h"
#include "components/ribbon/StatusBar.h"
#include "platform/system/Files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <functional>

namespace ktv::shell {

namespace {

// isHidden() tells whether the widget itself was hidden, so a viewer still counts as visible while
// the window around it is off the screen. A null viewer gives false for both keys.
QJsonObject ViewerState(Viewer* viewer) {
  QJsonObject state;
  state[QStringLiteral("visible")] = viewer && viewer->Widget() && !viewer->Widget()->isHidden();
  state[QStringLiteral("modified")] = viewer && viewer->Modified();
  return state;
}

// The names of the visible items of a tab, sub-items after their item.
QJsonArray VisibleItemNames(const TdxRibbonTab& tab) {
  QJsonArray names;
  // The lambda is kept in a named std::function and captured by reference because it has to call
  // itself. A hidden item cuts off its whole branch: with A visible, its sub-item B hidden and C
  // visible under B, the result holds just A.
  std::function<void(const TdxBarItem*)> add = [&](const TdxBarItem* item) {
    if (!item->Visible()) return;
    names.append(item->objectName());
    for (const TdxBarItem* sub : item->SubItems()) add(sub);
  };
  for (const TdxRibbonGroup* group : tab.Groups())
    for (const TdxBarItem* item : group->Items()) add(item);
  return names;
}

}  // namespace

// Picks the text of panel 0 by the current viewer. If no branch applies the text stays empty, and
// the panel is cleared of what the last viewer left there.
void TFormMain::UpdateStatusBar() {
  // The archive window writes the first panel itself.
  if (CurrentViewer == VIEWER_7ZIP) return;
  QString text;
  // A PDF whose page count is still 0 skips this branch and gets the viewer's own StatusText()
  // further down.
  if (CurrentViewer == VIEWER_PDF && PdfPageCount > 0) {
    text = QStringLiteral("Page %1 of %2").arg(PdfCurrentPage).arg(PdfPageCount);
    // Page 3 of 12 at a zoom of 124.6 reads "Page 3 of 12  125%".
    if (PdfViewer* pdf = PdfView()) text += QStringLiteral("  %1%").arg(qRound(pdf->Zoom()));
  } else if (CurrentViewer == VIEWER_MEDIA && MediaStarted) {
    text = LabelCurrDuration->text() + QStringLiteral(" / ") + LabelTotalDuration->text();
  } else if (Viewer* viewer = ViewerOf(CurrentViewer); viewer && CurrentViewer != VIEWER_NONE) {
    text = viewer->StatusText();
  }
  // An unchanged text is not set again, so frequent calls leave the panel alone.
  if (StatusBar->PanelText(0) != text) StatusBar->SetPanelText(0, text);
}

// Empty panels are left out before joining, so no double gaps appear for them.
QString TFormMain::StatusText() const {
  QStringList texts;
  for (int i = 0; i < StatusBar->PanelCount(); ++i)
    if (!StatusBar->PanelText(i).isEmpty()) texts << StatusBar->PanelText(i);
  return texts.join(QStringLiteral("  "));
}

// The status bar is refreshed and StateChanged is emitted on every call, with or without a state
// file. The refresh comes first so that receivers of the signal and the statusText key below see
// the current text.
void TFormMain::WriteState(const QString& event) {
  const QString path = qEnvironmentVariable("KTV_STATE_FILE");
  UpdateStatusBar();
  emit StateChanged(event);
  // Without the variable, or with an empty one, the work ends here. It is read anew on each call.
  if (path.isEmpty()) return;

  QJsonObject state;
  state[QStringLiteral("event")] = event;
  // When the start-up went idle, in microseconds of the system clock.
  state[QStringLiteral("idleAtUs")] = double(idleAtUs_);
  state[QStringLiteral("caption")] = windowTitle();
  state[QStringLiteral("currentViewer")] = CurrentViewer;
  state[QStringLiteral("currentFile")] = CurrentFileName;
  QJsonArray attempts;
  for (int kind : LastAttempts) attempts.append(kind);
  state[QStringLiteral("attempts")] = attempts;

  QJsonArray visibleTabs;
  for (const QString& name : dxRibbon1->VisibleTabNames()) visibleTabs.append(name);
  state[QStringLiteral("visibleTabs")] = visibleTabs;
  // Keyed by the tab's object name; a hidden tab has no key at all, while a visible tab without
  // visible items has an empty array.
  QJsonObject tabItems;
  for (const TdxRibbonTab* tab : dxRibbon1->Tabs())
    if (tab->Visible()) tabItems[tab->objectName()] = VisibleItemNames(*tab);
  state[QStringLiteral("tabItems")] = tabItems;
  state[QStringLiteral("statusText")] = StatusText();
  state[QStringLiteral("activeTab")] =
      dxRibbon1->ActiveTab() ? dxRibbon1->ActiveTab()->objectName() : QString();
  // The keys are the item names without their common prefix. sizeof counts the closing zero, so 22
  // - 1 = 21 characters are cut and "TabFileGeneral_ButtonNew" becomes "New". The items must
  // exist, as the result of Item() is used directly.
  QJsonObject commands;
  for (const char* name : {"TabFileGeneral_ButtonNew", "TabFileGeneral_ButtonOpen",
                           "TabFileGeneral_ButtonSave", "TabFileGeneral_ButtonPrint",
                           "TabFileGeneral_ButtonClose"})
    commands[QLatin1String(name).mid(int(sizeof("TabFileGeneral_Button")) - 1)] =
        Item(QLatin1String(name))->Enabled();
  state[QStringLiteral("enabled")] = commands;

  QJsonObject notice;
  notice[QStringLiteral("visible")] = !panelUnknownFormat_->isHidden();
  notice[QStringLiteral("header")] = NoticeHeader();
  notice[QStringLiteral("text")] = noticeText_;
  state[QStringLiteral("notice")] = notice;
  state[QStringLiteral("panelOpenVisible")] = !panelOpen_->isHidden();
  state[QStringLiteral("mailPartsShown")] = MailPartsShown;
  state[QStringLiteral("mailParts")] = QJsonArray::fromStringList(MailPartCaptions());
  state[QStringLiteral("fullscreen")] = IsFullscreen;
  state[QStringLiteral("statusBarVisible")] = !StatusBar->isHidden();
  state[QStringLiteral("pdfPage")] = PdfCurrentPage;
  state[QStringLiteral("pdfPageCount")] = PdfPageCount;
  state[QStringLiteral("tempFolder")] = TempFolder;

  // The outer rectangle, with title bar and borders, so the four numbers below describe the window
  // as it stands on the screen.
  const QRect outer = frameGeometry();
  QJsonObject window;
  window[QStringLiteral("left")] = outer.left();
  window[QStringLiteral("top")] = outer.top();
  window[QStringLiteral("width")] = outer.width();
  window[QStringLiteral("height")] = outer.height();
  window[QStringLiteral("maximized")] = bool(windowState() & Qt::WindowMaximized);
  // Qt's minimum size applies to the client area, so the frame is added to make it comparable with
  // the outer width and height. With an outer size of 816 x 639 and a client area of 800 x 600 the
  // frame is 16 x 39, and a minimum width of 640 is written as 656.
  const QSize frame = outer.size() - geometry().size();
  window[QStringLiteral("minWidth")] = minimumWidth() + frame.width();
  window[QStringLiteral("minHeight")] = minimumHeight() + frame.height();
  state[QStringLiteral("window")] = window;

  QJsonObject viewers;
  for (const ViewerRow& row : ViewerTable()) {
    Viewer* viewer = ViewerOf(row.kind);
    // A viewer that does not exist gets no entry, which a reader can tell apart from one that
    // exists but is hidden.
    if (!viewer) continue;
    QJsonObject viewerState = ViewerState(viewer);
    // The viewer's own values go in after the common ones, so a key set again here replaces the
    // common value. The player's values follow last, for the media row alone.
    viewer->AddState(viewerState);
    if (row.kind == VIEWER_MEDIA) AddPlayerState(viewerState);
    viewers[QLatin1String(row.stateName)] = viewerState;
  }
  state[QStringLiteral("viewers")] = viewers;

  // The whole document is built in memory first and handed over in one piece.
  ktv::platform::WriteFileAtomically(path, QJsonDocument(state).toJson());
}

}  // namespace ktv::shell
