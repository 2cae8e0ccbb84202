/*
 * Builds the main window and steers it from start to close. Much of its work is requested by
 * posting: FormShow, a drop or a key puts a message in the queue through PostMessage, and event()
 * acts on it once the current handler has returned. Start-up runs from the constructor to the
 * first showEvent, FormShow and then InitHandler, which opens the file given as an argument and
 * only afterwards watches the whole application's events through eventFilter. Closing runs through
 * FormClose, which may refuse; closing_ records that the decision is made, so a later close event
 * passes at once.
 */
#include "app/shell/FormMain.h"

#include "core/Configuration.h"
#include "core/DebugLog.h"
#include "core/MessageBoxes.h"
#include "core/ScreenPlacement.h"
#include "core/SystemFolders.h"
#include "app/shell/CommandLine.h"
#include "app/shell/StartupWarmUp.h"
#include "app/shell/ViewerTable.h"
#include "archive/ui/ArchiveWindowHost.h"
#include "components/ribbon/Ribbon.h"
#include "components/ribbon/StatusBar.h"
#include "platform/system/Dialogs.h"
#include "platform/system/Files.h"
#include "platform/system/Folders.h"
#include "platform/system/Screens.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QSlider>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>

namespace ktv::shell {

using ktv::core::kLogGeneral;

TFormMain* FormMain = nullptr;

// Answers true in every case. The pointer is set before HostArchiveWindows runs, so code reached
// from there finds the window; the destructor clears it, and a later call then makes a new one.
bool EnsureFormMain() {
  if (!FormMain) {
    FormMain = new TFormMain;
    FormMain->HostArchiveWindows();
  }
  return true;
}

namespace {

QEvent::Type MessageEventType(int message) {
  // Moves the Windows message range onto Qt's: WM_USER + 5 becomes QEvent::User + 5. A message
  // below WM_USER would land among Qt's own event types.
  return static_cast<QEvent::Type>(QEvent::User + (message - WM_USER));
}

// An empty path and a folder both count as no file.
bool IsExistingFile(const QString& path) {
  return !path.isEmpty() && ktv::platform::FileExists(path) && !ktv::platform::IsDirectory(path);
}

}  // namespace

TFormMain::TFormMain(QWidget* owner) : QWidget(owner) {
  // Comes before BuildPanels makes the first labels, which need fonts to measure their text.
  StartupWarmUp::WaitForFontConfiguration();
  setObjectName(QStringLiteral("FormMain"));
  // Closing only hides the window; the object and FormMain stay valid until it is deleted.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAcceptDrops(true);
  fullscreenTimer_.setInterval(2000);
  fullscreenTimer_.setSingleShot(false);
  panelPlayerTimer_.setInterval(3000);
  BuildPanels();
  // The size used when no position is stored; PlaceFromStoredPosition below overrides it
  // otherwise.
  resize(kDesignClientWidth, kDesignClientHeight);
  setWindowTitle(QString::fromLatin1(kProductDisplayName));

  // The private temporary folder for mail parts: inside this user's own
  // temporary folder, never directly in the shared one.
  if (auto privateFolder = ktv::platform::PrivateTempFolder()) {
    // The two parts are joined without a separator, so one of them must bring it. TempFolder is
    // set only once the folder is there, and ends in a slash so that a file name can follow
    // directly.
    const QString folder = *privateFolder + QLatin1String(kTempFolderName);
    if (ktv::platform::CreateFolder(folder)) TempFolder = folder + QLatin1Char('/');
  }

  // Comes before PlaceFromStoredPosition, which asks the same configuration for the window's
  // place.
  cfg->LoadPreferences();
  InitPlayerBar();
  WriteDebugLog(kLogGeneral, "TFormMain::TFormMain: DirectX version: %x", GetDirectXVersion());
  PlaceFromStoredPosition();

  BuildRibbon();
  dxRibbon1->BeginUpdate();
  // Hides the general tab as well, so that one is shown and made active again right after. The
  // tabs must exist by now, hence the place after BuildRibbon.
  HideViewerTabs();
  Tab("dxRibbonTabFileGeneral")->SetVisible(true);
  Tab("dxRibbonTabFileGeneral")->SetActive(true);
  dxRibbon1->setVisible(true);
  for (const char* name : {"TabFileGeneral_App_ButtonSettings", "TabFileDoc_App_ButtonSettings",
                           "TabFileSpreadsheet_App_ButtonSettings"})
    Item(name)->SetVisible(true);
  // One handler serves the open buttons of all three file tabs.
  auto open = [this] { TabFileGeneral_ButtonOpenClick(); };
  SetControlActions(Item("TabFileGeneral_ButtonOpen"), nullptr, true, open);
  SetControlActions(Item("TabFileDoc_ButtonOpen"), nullptr, true, open);
  SetControlActions(Item("TabFileSpreadSheet_ButtonOpen"), nullptr, true, open);
  // Save, print and close start disabled, as no file is open yet.
  SetControlActions(Item("TabFileGeneral_ButtonSave"), nullptr, false,
                    [this] { TabFileGeneral_ButtonSaveClick(); });
  SetControlActions(Item("TabFileGeneral_ButtonPrint"), nullptr, false,
                    [this] { TabFileGeneral_ButtonPrintClick(); });
  SetControlActions(Item("TabFileGeneral_ButtonClose"), nullptr, false,
                    [this] { TabFileGeneral_ButtonCloseClick(); });
  BindViewCommands();
  dxRibbon1->EndUpdate();
  BindKeys();
}

TFormMain::~TFormMain() {
  // Taken off first, so events raised by the rest of the teardown no longer reach eventFilter.
  qApp->removeEventFilter(this);
  StopHostingArchiveWindows();
  // Leaves the pointer alone when it refers to another window.
  if (FormMain == this) FormMain = nullptr;
}

// The order of the addWidget calls is the order from top to bottom: ribbon, notice, viewer,
// embedded panel, status bar.
void TFormMain::BuildPanels() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  dxRibbon1 = new TdxRibbon(this);
  // The ribbon never holds the window wider than its size rule allows.
  dxRibbon1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  dxRibbon1->layout()->setSizeConstraint(QLayout::SetNoConstraint);
  layout->addWidget(dxRibbon1);

  panelUnknownFormat_ = new QWidget(this);
  panelUnknownFormat_->setObjectName(QStringLiteral("PanelUnknownFormat"));
  auto* noticeLayout = new QVBoxLayout(panelUnknownFormat_);
  noticeLayout->setContentsMargins(0, 0, 0, 6);
  noticeLayout->setSpacing(0);
  auto* strip = new QWidget(panelUnknownFormat_);
  strip->setObjectName(QStringLiteral("PanelUnknownFormatHeaderStrip"));
  strip->setFixedHeight(24);
  strip->setAutoFillBackground(true);
  strip->setStyleSheet(QStringLiteral("background-color: #db6363; color: white;"));
  auto* stripLayout = new QHBoxLayout(strip);
  stripLayout->setContentsMargins(0, 0, 0, 0);
  panelUnknownFormatHeader_ = new QLabel(QStringLiteral(" Unknown file format"), strip);
  panelUnknownFormatHeader_->setObjectName(QStringLiteral("PanelUnknownFormatHeader"));
  panelUnknownFormatHeader_->setTextFormat(Qt::PlainText);
  stripLayout->addWidget(panelUnknownFormatHeader_, 1);
  auto* closeNotice = new QToolButton(strip);
  closeNotice->setObjectName(QStringLiteral("ButtonClosePanelUnknownFormat"));
  closeNotice->setText(QStringLiteral("x"));
  connect(closeNotice, &QToolButton::clicked, panelUnknownFormat_, &QWidget::hide);
  stripLayout->addWidget(closeNotice);
  noticeLayout->addWidget(strip);
  htmlLabelUnknownFormat_ = new QLabel(panelUnknownFormat_);
  htmlLabelUnknownFormat_->setObjectName(QStringLiteral("HTMLLabelUnknownFormat"));
  htmlLabelUnknownFormat_->setTextFormat(Qt::RichText);
  htmlLabelUnknownFormat_->setWordWrap(true);
  htmlLabelUnknownFormat_->setOpenExternalLinks(false);
  // Text can be selected, but links in it do nothing: the flags leave out link access.
  htmlLabelUnknownFormat_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  htmlLabelUnknownFormat_->setContentsMargins(6, 6, 0, 0);
  noticeLayout->addWidget(htmlLabelUnknownFormat_);
  panelUnknownFormat_->hide();
  layout->addWidget(panelUnknownFormat_);

  panelViewer_ = new QWidget(this);
  panelViewer_->setObjectName(QStringLiteral("PanelViewer"));
  // Without this the grey set in the palette below would not be painted.
  panelViewer_->setAutoFillBackground(true);
  QPalette grey = panelViewer_->palette();
  grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
  panelViewer_->setPalette(grey);
  auto* viewerLayout = new QVBoxLayout(panelViewer_);
  viewerLayout->setContentsMargins(0, 0, 0, 0);
  viewerLayout->setSpacing(0);
  panelOpen_ = new QLabel(QStringLiteral("Drag and drop a file here, or click to open one"),
                          panelViewer_);
  panelOpen_->setObjectName(QStringLiteral("PanelOpen"));
  // The member has a more general type; the cast holds because the label was created just above.
  static_cast<QLabel*>(panelOpen_)->setAlignment(Qt::AlignCenter);
  // Makes a click on the label work even before InitHandler installs the filter for the whole
  // application.
  panelOpen_->installEventFilter(this);
  viewerLayout->addWidget(panelOpen_);
  // Not added to the layout: the bar lies over the bottom of the viewer panel, and PlacePlayerBar
  // positions it by hand.
  panelPlayerBottom_ = BuildPlayerBar();
  // The only stretch in the column, so the viewer panel takes the spare height.
  layout->addWidget(panelViewer_, 1);

  panelEmbedded_ = new QWidget(this);
  panelEmbedded_->setObjectName(QStringLiteral("PanelEmbedded"));
  panelEmbedded_->hide();
  layout->addWidget(panelEmbedded_);

  StatusBar = new TdxRibbonStatusBar(2, this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  layout->addWidget(StatusBar);
}

void TFormMain::PlaceFromStoredPosition() {
  const WindowPos pos = cfg->GetWindowPos(WINDOW_MAIN);
  // A top of -1 means that no position is stored; the design size then stays.
  if (pos.Top == -1) return;
  const auto& screens = ktv::platform::CurrentScreenInfo();
  const auto monitors = screens.Monitors();
  // With no known primary monitor the limits are so large that they cut nothing.
  QRect work(0, 0, 1 << 20, 1 << 20);
  const int primary = screens.PrimaryMonitor();
  if (primary >= 0 && primary < monitors.size()) work = monitors[primary].workArea;
  // The work area has the last word: a stored 5000 becomes 1920 on a monitor that wide, and a
  // small monitor wins even over kMinFormWidth.
  const int width = std::min(std::max(pos.Width, kMinFormWidth), work.width());
  const int height = std::min(pos.Height, work.height());
  move(pos.Left, pos.Top);
  // Kept because the frame is not known yet. The resize below applies the outer size to the client
  // area for now, and FormShow takes the frame off.
  storedOuterSize_ = QSize(width, std::max(height, 1));
  resize(storedOuterSize_);
  // Set after the move and resize, so that leaving the maximized state has a normal geometry to
  // return to.
  if (pos.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

// The constructor uses the result without a null check, so names passed there must match tabs that
// BuildRibbon made.
TdxRibbonTab* TFormMain::Tab(const QString& name) const { return dxRibbon1->FindTab(name); }

TdxBarItem* TFormMain::Item(const QString& name) const { return dxRibbon1->FindItem(name); }

void TFormMain::PostMessage(int message) {
  // The event queue owns and deletes the event. The call returns before anything is handled.
  QCoreApplication::postEvent(this, new QEvent(MessageEventType(message)));
}

bool TFormMain::event(QEvent* event) {
  const int type = event->type();
  if (type == MessageEventType(MSG_INIT)) {
    InitHandler();
    return true;
  }
  if (type == MessageEventType(MSG_FOCUS_SEARCH)) {
    // The document's Find box too: its Ctrl+F would do nothing else.
    const std::pair<const char*, const char*> boxes[] = {
        {"dxRibbonTabHomePDF", "TabHomePDF_Search_EditText"},
        {"dxRibbonTabHomeText", "TabHomeText_Search_EditText"},
        {"dxRibbonTabHomeDoc", "TabHomeDoc_FindText"}};
    // The first box that exists, is enabled and sits on a visible tab gets the focus, so the order
    // of the table decides.
    for (const auto& [tab, name] : boxes) {
      TdxBarItem* box = Item(QLatin1String(name));
      if (box && Tab(QLatin1String(tab))->Visible() && box->Enabled()) {
        // The tab has to be in front before its box can take the focus.
        Tab(QLatin1String(tab))->SetActive(true);
        // A group folded for want of room shows the box in its pop-up.
        if (QObject* group = box->parent())
          if (auto* folded = findChild<QToolButton*>(group->objectName() + QStringLiteral("_Collapsed"));
              folded && folded->isVisible())
            folded->click();
        box->SetFocus();
        break;
      }
    }
    return true;
  }
  if (type == MessageEventType(MSG_OPEN_DROPPED)) {
    const QString file = DroppedFileName;
    // The path is checked now rather than at the drop, since the file may have gone in between.
    if (IsExistingFile(file)) OpenFileInViewer(file, false);
    DroppedFileName.clear();
    return true;
  }
  if (type == MessageEventType(MSG_LEAVE_FULLSCREEN)) {
    SetFullscreen(false);
    return true;
  }
  if (type == MessageEventType(MSG_TOGGLE_FULLSCREEN)) {
    SetFullscreen(!(windowState() & Qt::WindowMaximized));
    return true;
  }
  if (type == MessageEventType(MSG_CLOSE_FILE)) {
    CloseCurrentFile(false);
    return true;
  }
  return QWidget::event(event);
}

void TFormMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Changing window flags in SetFullscreen hides the window and shows it again, so further show
  // events come; the flag keeps the first-time work to the first.
  if (!WasShown) FormShow();
}

void TFormMain::FormShow() {
  // Also tells FormClose that there is a window position to store.
  WasShown = true;
  // Stored sizes are outer sizes; the frame is known once the window exists.
  if (storedOuterSize_.isValid() && !(windowState() & Qt::WindowMaximized))
    resize(storedOuterSize_ - FrameSize());
  UpdateSizeConstraints();
  PositionOnActiveMonitor(this, cfg->GetWindowPos(WINDOW_MAIN).Top == -1);
  // Posted, not called, so InitHandler runs from the event loop after the show has finished.
  PostMessage(MSG_INIT);
}

QSize TFormMain::FrameSize() const {
  // Outer size less client size; empty while the window has no frame.
  return frameGeometry().size() - geometry().size();
}

// The limits are outer sizes; Qt's apply to the client area.
void TFormMain::UpdateSizeConstraints() {
  const QSize frame = FrameSize();
  // The frame is added for the comparison and taken off again for Qt. Content of 600 with a frame
  // of 16 gives an outer 616; if that lies within the limits, the client minimum is 600 again.
  const int minWidth = std::clamp(MinContentWidth + frame.width(), kMinFormWidth, kMaxMinFormWidth);
  setMinimumSize(minWidth - frame.width(), kMinFormHeight - frame.height());
}

void TFormMain::PlacePlayerBar() {
  // Full width, own height, at the bottom: in a panel of 800 by 600 a bar 40 high goes to y 560.
  // No layout does this, so it must run again after each resize of the panel.
  panelPlayerBottom_->setGeometry(0, panelViewer_->height() - panelPlayerBottom_->height(),
                                  panelViewer_->width(), panelPlayerBottom_->height());
}

void TFormMain::InitHandler() {
  // A second MSG_INIT does nothing. The flag is set before a file is opened, so a message handled
  // during the opening cannot start this again.
  if (initDone_) return;
  initDone_ = true;
  PlacePlayerBar();
  // Lowers a stored volume above the slider's maximum in the preferences too, so that slider and
  // stored value agree.
  cfg->Pref.Volume = std::min(cfg->Pref.Volume, PlayerVolume->maximum());
  PlayerVolume->setValue(cfg->Pref.Volume);
  if (!arguments_.isEmpty()) {
    // Only the first argument is opened.
    const QString& file = arguments_.first();
    if (IsExistingFile(file))
      OpenFileInViewer(file, false);
    else {
      WriteDebugLog(kLogGeneral, "TFormMain::InitHandler: Not a file to play [%ls]", file);
      // No box at the start, but the window says why it is empty.
      StatusBar->SetPanelText(1, QStringLiteral("File not found: %1").arg(file));
    }
  }
  // Installed last, so eventFilter does not see the whole application's events while the first
  // file is being opened.
  qApp->installEventFilter(this);
  // Microseconds since the system clock's epoch, taken after the first file has been dealt with.
  idleAtUs_ = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  WriteState(QStringLiteral("idle"));
  const bool quit = qEnvironmentVariable("KTV_QUIT_WHEN_IDLE") == QLatin1String("1");
  // The variable holds names separated by commas; empty entries are dropped, and an unset variable
  // gives an empty list.
  RunTestCommands(qEnvironmentVariable("KTV_TEST_COMMANDS").split(QLatin1Char(','), Qt::SkipEmptyParts),
                  [this, quit] {
                    // Queued, so the window closes from the event loop and not inside this
                    // callback.
                    if (quit) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
                  });
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  // The application's filter runs before the label's own, and true stops the event there, so one
  // click opens one dialog though both lead here.
  if (watched == panelOpen_ && event->type() == QEvent::MouseButtonRelease) {
    OpenFileWithDialog();
    return true;
  }
  if (event->type() == QEvent::MouseMove &&
      (watched == panelViewer_ || watched == panelPlayerBottom_ || watched == PlayerProgress ||
       (MyPlayer() && watched == MyPlayer()->Widget()))) {
    // The position is relative to the widget under the pointer, not to the window. The move itself
    // still goes on to that widget.
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    PanelViewerMouseMove(at.x(), at.y());
  }
  // Keeps the hand-placed bar at the bottom edge.
  if (watched == panelViewer_ && event->type() == QEvent::Resize) {
    PlacePlayerBar();
    VideoHookOnResize();
  }
  // What a key, click or wheel changed shows in the status bar once it ran.
  if ((event->type() == QEvent::KeyRelease || event->type() == QEvent::MouseButtonRelease ||
       event->type() == QEvent::Wheel) &&
      !statusUpdatePending_) {
    // One input can pass here several times, for the native window, the widget and its parents.
    // The flag folds these into one update, and the zero timer runs it after the event has been
    // delivered.
    statusUpdatePending_ = true;
    QTimer::singleShot(0, this, [this] {
      statusUpdatePending_ = false;
      UpdateStatusBar();
    });
  }
  // Page keys pressed anywhere inside the PDF view. With Ctrl, Shift or Alt held the key is left
  // alone; the keypad flag is allowed, so keypad keys work as well. The key is swallowed only when
  // PdfPageKey answers true.
  if (event->type() == QEvent::KeyPress && CurrentViewer == VIEWER_PDF && PdfView() && watched->isWidgetType() &&
      PdfView()->Widget() &&
      (watched == PdfView()->Widget() || PdfView()->Widget()->isAncestorOf(static_cast<QWidget*>(watched))) &&
      !(static_cast<QKeyEvent*>(event)->modifiers() & ~Qt::KeypadModifier) &&
      PdfPageKey(static_cast<QKeyEvent*>(event)->key()))
    return true;
  // A key shows the player bar for a while, as a pointer move does.
  if (event->type() == QEvent::KeyPress && MediaStarted && PlayerReady && watched->isWindowType() &&
      watched == windowHandle())
    ShowPlayerBarForAWhile();
  // The fullscreen keys while a video plays; the key still goes on.
  if (event->type() == QEvent::KeyPress && MediaStarted) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Every key reaches the window's native window first, once.
    if (!key->isAutoRepeat() && watched->isWindowType() && watched == windowHandle()) {
      // Posted because SetFullscreen changes the window flags, which should not happen while that
      // very window is delivering the key.
      if (key->key() == Qt::Key_F11) PostMessage(MSG_TOGGLE_FULLSCREEN);
      if (key->key() == Qt::Key_Escape) PostMessage(MSG_LEAVE_FULLSCREEN);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TFormMain::SetFullscreen(bool on) {
  // Qt hides a visible window when its flags change; this remembers to show it again below.
  const bool wasVisible = isVisible();
  if (on) {
    // Saved only on the way in from a normal window, so a repeated call does not overwrite it with
    // the fullscreen geometry.
    if (!IsFullscreen && !(windowState() & Qt::WindowMaximized)) geometryBeforeFullscreen_ = geometry();
    IsFullscreen = true;
    FullscreenJustEntered = true;
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowState(Qt::WindowMaximized);
    dxRibbon1->hide();
    // isHidden asks for the bar's own setting. isVisible would answer false here, since the flag
    // changes above have already hidden the window.
    StatusBarWasVisible = !StatusBar->isHidden();
    StatusBar->hide();
  } else {
    setWindowState(Qt::WindowNoState);
    // Touches the flags only if one is set, which spares a window that was not fullscreen from
    // being hidden and shown again.
    if (windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)) {
      setWindowFlag(Qt::FramelessWindowHint, false);
      setWindowFlag(Qt::WindowStaysOnTopHint, false);
    }
    IsFullscreen = false;
    if (MediaPlayer* player = MyPlayer()) player->SetVideoHook(false);
    fullscreenTimer_.stop();
    dxRibbon1->show();
    if (StatusBarWasVisible) StatusBar->show();
  }
  if (wasVisible && !isVisible()) show();
  if (!on && geometryBeforeFullscreen_.isValid()) {
    // Back where it was, and whole on its monitor.
    setGeometry(geometryBeforeFullscreen_);
    // Cleared so that a later call with false does not move the window back to an old place.
    geometryBeforeFullscreen_ = QRect();
    PositionOnActiveMonitor(this, false);
  }
  PlacePlayerBar();
}

void TFormMain::SetControlActions(TdxBarItem* item, QAction* action, bool enabled,
                                  std::function<void()> onClick) {
  // A missing item or one of another kind gets a warning box and is left unchanged.
  if (!item || (item->Kind() != TdxBarItemKind::LargeButton &&
                item->Kind() != TdxBarItemKind::SubItem &&
                item->Kind() != TdxBarItemKind::Button)) {
    WarningBox("Wrong object type passed to SetControlActions");
    return;
  }
  item->SetAction(action);
  item->SetOnClick(std::move(onClick));
  item->SetEnabled(enabled);
}

// The general file tab and every tab of the viewer table's rows.
void TFormMain::HideViewerTabs() {
  Tab("dxRibbonTabFileGeneral")->SetVisible(false);
  for (const ViewerRow& row : ViewerTable()) SetTabsVisible(row.tabs, false);
}

namespace {

// A tab shows only with a command on it: the viewer adds what it can do.
bool HasItems(const TdxRibbonTab* tab) {
  // A disabled command still counts; only visibility is asked.
  for (const TdxRibbonGroup* group : tab->Groups())
    for (const TdxBarItem* item : group->Items())
      if (item->Visible()) return true;
  return false;
}

}  // namespace

void TFormMain::ShowDocumentTabs(bool visible) {
  // Chosen by the end of the name, with case: dxRibbonTabHomeDoc matches, dxRibbonTabHomePDF does
  // not. The mail merge tab stays hidden either way. Items must have their visibility set before
  // this call, as HasItems reads it.
  for (TdxRibbonTab* tab : dxRibbon1->Tabs())
    if (tab->objectName().endsWith(QLatin1String("Doc")))
      tab->SetVisible(visible && tab->objectName() != QLatin1String("dxRibbonTabMailMergeDoc") && HasItems(tab));
}

void TFormMain::ShowSpreadsheetTabs(bool visible) {
  // The same rule for names ending in "Spreadsheet", without an exception.
  for (TdxRibbonTab* tab : dxRibbon1->Tabs())
    if (tab->objectName().endsWith(QLatin1String("Spreadsheet"))) tab->SetVisible(visible && HasItems(tab));
}

void TFormMain::GetFileTypeInfo(const QString& extension, int& iconIndex, QString& typeName) {
  // A missing extension is looked up as a single space, which the trimming below removes again, so
  // the probe is just "file".
  const QString ext = extension.isEmpty() ? QStringLiteral(" ") : extension;
  // Upper case, so ".txt" and ".TXT" share one entry. The extension brings its own dot: the probe
  // for it is "file.txt".
  const QString key = ext.toUpper();
  auto hit = fileTypeInfoCache_.constFind(key);
  if (hit != fileTypeInfoCache_.constEnd()) {
    iconIndex = hit->first;
    typeName = hit->second;
    return;
  }
  // By name only: nothing of that name needs to exist.
  static QFileIconProvider icons;
  // Like the icon provider, made once on the first lookup that misses the cache.
  static QMimeDatabase mimes;
  const QString probe = QStringLiteral("file") + ext.trimmed();
  const QMimeType mime = mimes.mimeTypeForFile(probe, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(mime.iconName());
  // Themes name many types only by their family (text, image, package).
  if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
  if (icon.isNull()) icon = icons.icon(QFileIconProvider::File);
  SmallSystemIcons.append(icon);
  // With three icons in the list the new one gets index 3. Cached entries keep these numbers, so
  // icons must not be removed or reordered.
  iconIndex = SmallSystemIcons.size() - 1;
  // The default type means that the extension is unknown, and the name is then left empty.
  typeName = mime.isDefault() ? QString() : mime.comment();
  fileTypeInfoCache_.insert(key, {iconIndex, typeName});
}

void TFormMain::OpenFileWithDialog() {
  auto chosen = ktv::platform::CurrentDialogs().AskOpenFile(
      this, QStringLiteral("Open"), QString(), QStringLiteral("All files (*)"),
      QStringLiteral("sOpenDialog1"));
  // An empty result means that the user cancelled.
  if (chosen && IsExistingFile(*chosen)) OpenFileInViewer(*chosen, false);
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  // Any address lets the drag in; whether it is a local file is sorted out at the drop.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFormMain::dropEvent(QDropEvent* event) {
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  // With nothing but remote addresses the drop is not accepted.
  if (files.isEmpty()) return;
  JamDropFiles1Drop(files);
  event->acceptProposedAction();
}

void TFormMain::JamDropFiles1Drop(const QStringList& files) {
  if (files.isEmpty()) return;
  // Only the first file is kept, and a second drop before the message is handled replaces it.
  // Posting lets the drag operation finish before the file opens.
  DroppedFileName = files.first();
  PostMessage(MSG_OPEN_DROPPED);
}

void TFormMain::TabHomeArchive_ButtonExtractClick() {
  if (ArchiveView* child = archiveChild()) child->ActionsExtract();
}

void TFormMain::closeEvent(QCloseEvent* event) {
  // Once closing_ is set the user is not asked again.
  if (closing_ || FormClose()) {
    event->accept();
    return;
  }
  event->ignore();
}

int TFormMain::MessageHandler_QueryEndSession() {
  WriteDebugLog(kLogGeneral, "TFormMain::MessageHandler_QueryEndSession");
  // 1 lets the session end, 0 objects to it. Nothing is closed yet at this point.
  return AskToSaveModified() ? 1 : 0;
}

int TFormMain::ExitKestrovaTarnview() {
  WriteDebugLog(kLogGeneral, "TFormMain::ExitKestrovaTarnview");
  // Makes closeEvent accept at once, so this way neither asks about changes nor runs FormClose.
  closing_ = true;
  try {
    if (FormCommandLine) FormCommandLine->close();
  } catch (const std::exception&) {
    // The session ends anyway.
  }
  return 1;
}

bool TFormMain::FormClose() {
  // Unsaved changes are offered for saving first; a save that does not
  // complete keeps the window open.
  if (!AskToSaveModified()) return false;
  // Set before the viewers are torn down, so a close event arriving meanwhile is accepted without
  // starting this over.
  closing_ = true;
  WriteState(QStringLiteral("exit"));
  ResetViewers();
  try {
    // A window never shown has no real frame, so the position stored earlier is kept.
    if (WasShown) {
      // The outer rectangle, to match PlaceFromStoredPosition and FormShow, which treat the stored
      // size as an outer one.
      const QRect outer = frameGeometry();
      cfg->StoreWindowPos(WINDOW_MAIN, outer.top(), outer.left(), outer.width(), outer.height(),
                          (windowState() & Qt::WindowMaximized) ? 1 : 0);
    }
    cfg->SavePreferences();
  } catch (const std::exception& error) {
    // A failure to save is only logged, and the window still closes.
    WriteDebugLog(kLogGeneral, "TFormMain::FormClose: saving the preferences FAILED: %s",
                  error.what());
  }
  if (FormCommandLine) FormCommandLine->close();
  return true;
}

}  // namespace ktv::shell
