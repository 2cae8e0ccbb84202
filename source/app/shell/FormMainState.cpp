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

namespace ktv::shell {

namespace {

QJsonObject ViewerState(Viewer* viewer) {
  QJsonObject state;
  state[QStringLiteral("visible")] = viewer && viewer->Widget() && !viewer->Widget()->isHidden();
  state[QStringLiteral("modified")] = viewer && viewer->Modified();
  return state;
}

}  // namespace

void TFormMain::WriteState(const QString& event) {
  const QString path = qEnvironmentVariable("KTV_STATE_FILE");
  emit StateChanged(event);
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
  state[QStringLiteral("activeTab")] =
      dxRibbon1->ActiveTab() ? dxRibbon1->ActiveTab()->objectName() : QString();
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

  const QRect outer = frameGeometry();
  QJsonObject window;
  window[QStringLiteral("left")] = outer.left();
  window[QStringLiteral("top")] = outer.top();
  window[QStringLiteral("width")] = outer.width();
  window[QStringLiteral("height")] = outer.height();
  window[QStringLiteral("maximized")] = bool(windowState() & Qt::WindowMaximized);
  const QSize frame = outer.size() - geometry().size();
  window[QStringLiteral("minWidth")] = minimumWidth() + frame.width();
  window[QStringLiteral("minHeight")] = minimumHeight() + frame.height();
  state[QStringLiteral("window")] = window;

  QJsonObject viewers;
  for (const ViewerRow& row : ViewerTable()) {
    Viewer* viewer = ViewerOf(row.kind);
    if (!viewer) continue;
    QJsonObject viewerState = ViewerState(viewer);
    viewer->AddState(viewerState);
    if (row.kind == VIEWER_MEDIA) AddPlayerState(viewerState);
    viewers[QLatin1String(row.stateName)] = viewerState;
  }
  state[QStringLiteral("viewers")] = viewers;

  ktv::platform::WriteFileAtomically(path, QJsonDocument(state).toJson());
}

}  // namespace ktv::shell
