// The ribbon main window, FormMain: one file at a time in the viewer of its
// kind.  The frame (building, placing, start-up, private messages, drop, the
// Open dialog, fullscreen, shell type information, closing) is FormMain.cpp;
// the ribbon's tabs and items FormMainRibbon.cpp; opening, closing and the
// loader frame FormMainOpen.cpp; what differs per viewer kind the viewer
// table (ViewerTable.cpp); the state file FormMainState.cpp; the scripted
// commands of KTV_TEST_COMMANDS FormMainCommands.cpp.
#pragma once

#include "core/FileTypes.h"
#include "viewers/ViewerComponents.h"

#include <QHash>
#include <QSet>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class ArchiveWindowHost;
class QAction;
class QJsonObject;
class QLabel;
class QMenu;
class QSlider;
class QToolButton;
class TdxRibbonStatusBar;
class TdxBarItem;
class TdxRibbon;
class TdxRibbonTab;

namespace ktv::shell {

using viewers::ArchiveView;
using viewers::DocumentViewer;
using viewers::ImageViewer;
using viewers::MediaPlayer;
using viewers::PdfViewer;
using viewers::SpreadsheetViewer;
using viewers::TextViewer;
using viewers::Viewer;

struct FileButtons;
struct MailPanel;
struct ViewerRow;

// Private messages the window posts to itself (and the archive window posts
// to it); they run in the order posted.
inline constexpr int WM_USER = 1024;
inline constexpr int MSG_INIT = WM_USER + 1001;
inline constexpr int MSG_FOCUS_SEARCH = WM_USER + 1004;
inline constexpr int MSG_OPEN_DROPPED = WM_USER + 1005;
inline constexpr int MSG_LEAVE_FULLSCREEN = WM_USER + 1006;
inline constexpr int MSG_TOGGLE_FULLSCREEN = WM_USER + 1007;
inline constexpr int MSG_CLOSE_FILE = WM_USER + 1009;

inline constexpr char kProductDisplayName[] = "Kestrova Tarnview";
inline constexpr char kTempFolderName[] = "~feg54g3g45";
inline constexpr int kMinFormWidth = 570;
inline constexpr int kMaxMinFormWidth = 1000;
inline constexpr int kMinFormHeight = 500;
inline constexpr int kDesignClientWidth = 1104;
inline constexpr int kDesignClientHeight = 700;

class TFormMain : public QWidget {
  Q_OBJECT
 public:
  explicit TFormMain(QWidget* owner = nullptr);
  ~TFormMain() override;

  // The command-line arguments of the program (without its path); the
  // start-up opens the first one when it names a file.
  void SetArguments(const QStringList& arguments) { arguments_ = arguments; }

  void PostMessage(int message);

  // Frame operations.
  void SetControlActions(TdxBarItem* item, QAction* action, bool enabled,
                         std::function<void()> onClick);
  void HideViewerTabs();
  void ShowDocumentTabs(bool visible);
  void ShowSpreadsheetTabs(bool visible);
  void UpdateSizeConstraints();
  void SetFullscreen(bool on);
  // The shell's small-icon index (into SmallSystemIcons) and type name of an
  // extension with its dot; answered once per extension (any letter case).
  void GetFileTypeInfo(const QString& extension, int& iconIndex, QString& typeName);
  void OpenFileWithDialog();
  // Files dropped on the window: the first one opens once the drop is over.
  void JamDropFiles1Drop(const QStringList& files);

  // Opening and closing.
  void OpenFileInViewer(const QString& file, bool embedded);
  bool CloseCurrentFile(bool keepMailParts);
  void ResetViewers();
  bool PrepareViewer(int kind);
  // Saves or prints the shown file through its viewer; false when nothing
  // was saved.
  bool SaveCurrentFile();
  void PrintCurrentFile();

  void BindImageEditingTab();
  // The image home tab for a picture in the text viewer: only zoom and
  // rotate, bound to the window's own handlers.
  void BindTextImageTab();

  // View commands (FormMainViewCommands.cpp).
  void ButtonZoomActualClick();
  void ButtonZoomInClick();
  void ButtonZoomOutClick();
  void CopySelection();
  void UpdateCopyMenuItem();
  void TabHomeText_Search_EditTextKeyDown(int& key);
  void TabHomeText_Search_ButtonFindNextClick();
  QMenu* RightClickMenu() const { return rightClickMenu_; }

  // The PDF view's side of the window (FormMainPdf.cpp).  OpenInPdfViewer
  // loads with the password loop and shows its messages; true when the open
  // counts as done (also an empty view after a cancelled password).
  bool OpenInPdfViewer(PdfViewer& viewer, const QString& file);
  void AttachPdfView(PdfViewer& viewer);
  void PdfShown(PdfViewer& viewer);
  void RefreshPdfPageInfo();
  void ShowPdfPageInfo();
  void PdfUserInteraction(PdfViewer::Interaction event);
  void PdfClickLink(const QString& address);
  void PdfZoomIn(double& zoom);
  void PdfZoomOut(double& zoom);
  void PdfViewKeyPress(QChar& key);
  void ButtonStartClick();
  void ButtonPrevClick();
  void ButtonNextClick();
  void ButtonLastClick();
  void ButtonFindPrevClick();
  void ButtonFindNextClick();
  void TabHomePDF_Page_CurrentPageKeyDown(int& key);
  void TabHomePDF_Search_EditTextKeyDown(int& key);
  void TabHomePDF_Tools_ButtonSelectClick();
  void TabHomePDF_Tools_ButtonScrollClick();
  void RotatePdfPage(bool clockwise);
  int PdfMaxZoom = 0;
  bool PdfPageRefreshing = false;

  // The media player's side of the window (FormMainPlayer.cpp).  Times of
  // the player are microseconds; the progress bar counts tenths of seconds.
  bool PlayCurrentVideo();
  void AttachPlayer(MediaPlayer& player);
  void ResetPlayerBar();
  void FFPlayerFileOpen(int64_t duration, int width, int height, int& screenWidth, int& screenHeight);
  void FFPlayerPosition(int64_t position);
  void FFPlayerState(MediaPlayer::PlayState state);
  void PanelViewerMouseMove(int x, int y);
  void PanelPlayerTimerTimer();
  void FullscreenTimerTimer();
  void PlayerProgressMouseDown() { ProgressInUse = true; }
  void PlayerProgressMouseUp();
  void PlayerProgressEnter() { ProgressInUse = true; }
  void PlayerProgressExit() { ProgressInUse = false; }
  void PlayerVolumeChange();
  void ButtonPlayOrPauseClick();
  void ButtonStopClick();
  void ButtonSoundClick();
  void ButtonFullscreenClick() { PostMessage(MSG_TOGGLE_FULLSCREEN); }
  bool PlayerReady = false;
  int64_t MediaDuration = 0;
  int VideoWidth = 0;
  int VideoHeight = 0;
  bool ProgressByProgram = false;
  bool ProgressInUse = false;
  int64_t SeekTarget = -1;
  int64_t LastBarPosition = -1;
  int64_t LastPosition = 0;
  int LastMouseX = 0;
  int LastMouseY = 0;
  bool MaximizeHookArmed = false;
  // The mail attachment panel (FormMainMail.cpp): a ".DAT" file that the
  // mail reader takes is listed there, else false (and it goes on to the
  // text viewer); a selected line opens that part; "Save files".
  bool ShowMailParts(const QString& ext, const QString& file);
  void ListEmbeddedSelectItem(int line, bool selected);
  void ButtonEmbeddedSaveClick();
  QStringList MailPartCaptions() const;

  // The viewer table, one row per kind (ViewerTable.cpp), and the row of a
  // kind: null for a kind without a viewer, which the open tries as text.
  static const std::vector<ViewerRow>& ViewerTable();
  static const ViewerRow* FindViewerRow(int kind);

  // Runs the ribbon items and named controls of KTV_TEST_COMMANDS, one
  // after the other, writing the state file after each; then `done`.
  void RunTestCommands(const QStringList& commands, std::function<void()> done);

  // Ribbon.
  TdxRibbon* Ribbon() const { return dxRibbon1; }
  TdxRibbonTab* Tab(const QString& name) const;
  TdxBarItem* Item(const QString& name) const;

  // What the other windows and the state file read.
  int CurrentViewer = VIEWER_NONE;
  QString CurrentFileName;
  QString TempFolder;
  QString DroppedFileName;
  QString MediaFileName;
  QString MailPartTempFile;
  bool MailPartsShown = false;
  bool WasShown = false;
  bool IsFullscreen = false;
  bool FullscreenJustEntered = false;
  bool StatusBarWasVisible = true;
  bool MediaStarted = false;
  int MinContentWidth = 200;
  int PdfCurrentPage = 0;
  int PdfPageCount = 0;
  QString LastSearchText;
  QList<QIcon> SmallSystemIcons;
  TdxRibbonStatusBar* StatusBar = nullptr;
  // The viewer kinds the last open tried, in order.
  QList<int> LastAttempts;

  // The viewers made so far (null until first used).
  Viewer* ViewerOf(int kind) const;
  TextViewer* ViewerAT() const;
  DocumentViewer* ViewerDocDX() const;
  SpreadsheetViewer* ViewerXLSGridDX() const;
  ImageViewer* ImageView() const;
  PdfViewer* PdfView() const;
  MediaPlayer* MyPlayer() const;
  ArchiveView* archiveChild() const;

  QWidget* PanelViewer() const { return panelViewer_; }
  QWidget* PanelOpen() const { return panelOpen_; }
  QWidget* PanelUnknownFormat() const { return panelUnknownFormat_; }
  QWidget* PanelEmbedded() const { return panelEmbedded_; }
  QString NoticeHeader() const;
  QString NoticeText() const { return noticeText_; }

  // The archive windows talk to the main window FormMain through their
  // host interface (FormMainArchive.cpp).
  void HostArchiveWindows();
  void StopHostingArchiveWindows();

  // The first status panel from the shown viewer's state; the panels'
  // texts joined.
  void UpdateStatusBar();
  QString StatusText() const;

  // Writes the state file named by KTV_STATE_FILE (nothing without it).
  void WriteState(const QString& event);

  // The session is ending.  The query offers unsaved changes for saving
  // and answers 1, or 0 when a save the user asked for did not complete
  // (the session then waits); the end answers 1 and closes
  // FormCommandLine, which ends the program without storing the window
  // position or the preferences.
  int MessageHandler_QueryEndSession();
  int ExitKestrovaTarnview();

 signals:
  // After every open and close, with what happened ("open", "close").
  void StateChanged(const QString& event);

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildPanels();
  void BuildMailPanel();
  void BuildRibbon();
  void BuildImageHomeTab();
  void BindViewCommands();
  // The usual keys: Ctrl+O, Ctrl+S, Ctrl+P and the zoom keys.
  void BindKeys();
  void ZoomKey(int step);
  bool PdfPageKey(int key);
  void BindPdfCommands();
  void GoToPdfPage(int index);
  // Fit width (0), zoom in (+10) or out (-10) of the PDF view.
  void PdfZoomCommand(int step);
  void RotateTextPicture(bool clockwise);
  QString TextSelection() const;
  void PlaceFromStoredPosition();
  void FormShow();
  void InitHandler();
  void PlacePlayerBar();
  // The player bar and its controls, on the viewer panel.
  QWidget* BuildPlayerBar();
  void InitPlayerBar();
  void PlacePlayerBarControls();
  void ShowPlayerBarForAWhile();
  void VideoHookOnResize();
  void SetPlayButton(int image);
  void AddPlayerState(QJsonObject& state) const;
  // Pauses a playing video for a dialog; true when it did.
  bool PauseForDialog();
  void ResumeAfterDialog(bool paused);
  QSize FrameSize() const;
  bool FormClose();
  bool AskToSaveModified();
  void OpenFile(const QString& file, bool embedded);
  void TellWhatFailed(const QString& file);
  void ShowNotice(const QString& header, const QString& text);
  void NoticeDecision(const QString& ext, const QString& description1,
                      const QString& description2, bool multiPurpose1, bool multiPurpose2);
  bool RunAttempt(int kind, const QString& ext, const QString& file, bool& noticeFollows);
  bool RunLoader(const ViewerRow& row, const QString& ext, const QString& file);
  void SetTabsVisible(const std::vector<const char*>& tabs, bool visible);
  bool CopyCurrentFileToFolder();
  void RunTestCommand(const QString& command);
  void BindGeneral(const char* name, bool enabled);
  // Save, Print and Close of the general file tab, in that order.
  void BindFileButtons(bool save, bool print, bool close);
  void BindFileButtons(const FileButtons& buttons);
  // Shows the general file tab with New and Open bound.
  void ShowFileTabForOpening();
  void ShowWidget(QWidget* widget);

  // Ribbon handlers of the frame.
  void TabFileGeneral_ButtonOpenClick() { OpenFileWithDialog(); }
  void TabFileGeneral_ButtonSaveClick() { SaveCurrentFile(); }
  void TabFileGeneral_ButtonPrintClick() { PrintCurrentFile(); }
  void TabFileGeneral_ButtonCloseClick() { CloseCurrentFile(false); }
  void TabFileGeneral_ButtonNewClick() {}
  void TabHomeArchive_ButtonExtractClick();

  TdxRibbon* dxRibbon1 = nullptr;
  QWidget* panelUnknownFormat_ = nullptr;
  QLabel* panelUnknownFormatHeader_ = nullptr;
  QLabel* htmlLabelUnknownFormat_ = nullptr;
  QWidget* panelViewer_ = nullptr;
  QWidget* panelOpen_ = nullptr;
  QWidget* panelPlayerBottom_ = nullptr;
  QSlider* PlayerProgress = nullptr;
  QSlider* PlayerVolume = nullptr;
  QLabel* LabelCurrDuration = nullptr;
  QLabel* LabelTotalDuration = nullptr;
  QToolButton* ButtonPlayOrPause = nullptr;
  QToolButton* ButtonStop = nullptr;
  QToolButton* ButtonSound = nullptr;
  QToolButton* ButtonFullscreen = nullptr;
  QWidget* panelEmbedded_ = nullptr;
  QMenu* rightClickMenu_ = nullptr;
  std::shared_ptr<MailPanel> mailPanel_;  // made when a container is first listed
  QTimer fullscreenTimer_;
  QTimer panelPlayerTimer_;
  QString noticeText_;
  QSize storedOuterSize_;
  // The normal window's place before fullscreen, given back on leaving it.
  QRect geometryBeforeFullscreen_;

  // By kind; the archive's is replaced for every archive, the previous one
  // kept until the window goes.
  std::map<int, std::unique_ptr<Viewer>> viewers_;
  std::vector<std::unique_ptr<Viewer>> retiredViewers_;
  std::unique_ptr<ArchiveWindowHost> archiveHost_;

  QHash<QString, QPair<int, QString>> fileTypeInfoCache_;  // by upper-case extension
  QStringList arguments_;
  bool initDone_ = false;
  long long idleAtUs_ = 0;
  // The kinds whose load failed in the open that runs.
  QSet<int> failedInThisOpen_;
  bool opening_ = false;
  QString pendingOpen_;
  bool closing_ = false;
  bool statusUpdatePending_ = false;
};

// The one main window; null until EnsureFormMain made it, and in a run that
// only executes a command.
extern TFormMain* FormMain;
// Makes FormMain unless it exists; true.
bool EnsureFormMain();

}  // namespace ktv::shell
