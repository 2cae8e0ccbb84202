// Opening a file in the viewer of its kind, closing it, changing viewers,
// the notice panel, and the frame every loader runs in.  What differs per
// viewer kind comes from the viewer table (ViewerTable.cpp).
#include "app/shell/FormMain.h"

#include "core/Configuration.h"
#include "core/DebugLog.h"
#include "core/MessageBoxes.h"
#include "app/shell/FormAbout.h"
#include "app/shell/Notice.h"
#include "app/shell/ViewerTable.h"
#include "components/ribbon/Ribbon.h"
#include "components/ribbon/StatusBar.h"
#include "core/SystemFolders.h"
#include "platform/system/Dialogs.h"
#include "platform/system/Files.h"
#include "platform/system/Process.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>

#include <exception>
#include <utility>

namespace ktv::shell {

using ktv::core::kLogGeneral;

const std::vector<std::pair<const char*, const char*>>& ImageEditingBindings();

namespace {

// Suspends the ribbon's layout and shows the busy cursor for one loader;
// both end on every way out.
class LoaderFrame {
 public:
  LoaderFrame(TdxRibbon* ribbon, bool busy) : ribbon_(ribbon), busy_(busy) {
    if (busy_) SetBusyCursor();
    ribbon_->BeginUpdate();
  }
  ~LoaderFrame() {
    ribbon_->EndUpdate();
    if (busy_) RestoreCursor();
  }
  LoaderFrame(const LoaderFrame&) = delete;
  LoaderFrame& operator=(const LoaderFrame&) = delete;

 private:
  TdxRibbon* ribbon_;
  bool busy_;
};

QString ExtensionOf(const QString& file) {
  const QString name = QFileInfo(file).fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot);
}

// A FIFO, socket or device: a reader's open of it would block or never end.
bool IsSpecialFile(const QString& file) {
  const QFileInfo info(file);
  return info.exists() && !info.isFile() && !info.isDir();
}

}  // namespace

QString TFormMain::NoticeHeader() const { return panelUnknownFormatHeader_->text(); }

void TFormMain::BindGeneral(const char* name, bool enabled) {
  TdxBarItem* item = Item(QLatin1String(name));
  std::function<void()> handler;
  const QString key = QLatin1String(name);
  if (key == QLatin1String("TabFileGeneral_ButtonNew")) handler = [this] { TabFileGeneral_ButtonNewClick(); };
  if (key == QLatin1String("TabFileGeneral_ButtonOpen")) handler = [this] { TabFileGeneral_ButtonOpenClick(); };
  if (key == QLatin1String("TabFileGeneral_ButtonSave")) handler = [this] { TabFileGeneral_ButtonSaveClick(); };
  if (key == QLatin1String("TabFileGeneral_ButtonPrint")) handler = [this] { TabFileGeneral_ButtonPrintClick(); };
  if (key == QLatin1String("TabFileGeneral_ButtonClose")) handler = [this] { TabFileGeneral_ButtonCloseClick(); };
  SetControlActions(item, nullptr, enabled, std::move(handler));
}

void TFormMain::ShowFileTabForOpening() {
  Tab("dxRibbonTabFileGeneral")->SetVisible(true);
  BindGeneral("TabFileGeneral_ButtonNew", true);
  BindGeneral("TabFileGeneral_ButtonOpen", true);
}

void TFormMain::BindFileButtons(bool save, bool print, bool close) {
  BindGeneral("TabFileGeneral_ButtonSave", save);
  BindGeneral("TabFileGeneral_ButtonPrint", print);
  BindGeneral("TabFileGeneral_ButtonClose", close);
}

void TFormMain::BindFileButtons(const FileButtons& buttons) {
  BindFileButtons(buttons.save, buttons.print, buttons.close);
}

void TFormMain::SetTabsVisible(const std::vector<const char*>& tabs, bool visible) {
  for (const char* tab : tabs) {
    if (QLatin1String(tab) == QLatin1String(kDocumentTabs))
      ShowDocumentTabs(visible);
    else if (QLatin1String(tab) == QLatin1String(kSpreadsheetTabs))
      ShowSpreadsheetTabs(visible);
    else
      Tab(QLatin1String(tab))->SetVisible(visible);
  }
}

void TFormMain::ShowWidget(QWidget* widget) {
  if (!widget) return;
  if (widget->parentWidget() != panelViewer_) widget->setParent(panelViewer_);
  if (panelViewer_->layout()->indexOf(widget) < 0) panelViewer_->layout()->addWidget(widget);
  widget->show();
}

// ---- Open ----

void TFormMain::OpenFileInViewer(const QString& file, bool embedded) {
  // A request that arrives while an open runs (a drop during a prompt) waits
  // for it to end; the last such request wins.
  if (opening_) {
    pendingOpen_ = file;
    return;
  }
  opening_ = true;
  try {
    OpenFile(file, embedded);
  } catch (const std::exception& error) {
    // What no loader catches ends the open, as the error box says.
    WarningBox("%s", error.what());
  }
  opening_ = false;
  if (!pendingOpen_.isEmpty()) {
    const QString next = std::exchange(pendingOpen_, QString());
    QMetaObject::invokeMethod(
        this, [this, next] { OpenFileInViewer(next, false); }, Qt::QueuedConnection);
  }
}

void TFormMain::OpenFile(const QString& file, bool embedded) {
  QString ext = ExtensionOf(file);
  if (!embedded && !CloseCurrentFile(false)) return;
  int kind1 = VIEWER_NONE, kind2 = VIEWER_NONE;
  QString description1, description2;
  bool multiPurpose1 = false, multiPurpose2 = false;
  if (!cfg->GetFileTypes(ext, kind1, kind2, description1, description2, multiPurpose1,
                         multiPurpose2)) {
    kind1 = VIEWER_MEDIA;
    kind2 = VIEWER_TEXT;
  }
  panelOpen_->hide();
  CurrentFileName = file;
  LastAttempts.clear();
  StatusBar->SetPanelText(1, QString());

  const int attempts[3] = {kind1, (kind2 != -1 && kind2 != kind1) ? kind2 : VIEWER_TEXT,
                           VIEWER_TEXT};
  bool shown = false;
  bool noticeFollows = false;
  failedInThisOpen_.clear();
  for (int kind : attempts) {
    if (RunAttempt(kind, ext, file, noticeFollows)) {
      shown = true;
      break;
    }
  }
  if (!shown) {
    setWindowTitle(QString::fromLatin1(kProductDisplayName));
    CurrentFileName.clear();
    CurrentViewer = VIEWER_NONE;
    WriteState(QStringLiteral("open"));
    return;
  }
  if (!MailPartsShown) setWindowTitle(QFileInfo(file).fileName());
  TellWhatFailed(file);
  cfg->AddToMRU(file);
  if (noticeFollows && ViewerAT() && !MailPartsShown)
    NoticeDecision(ext, description1, description2, multiPurpose1, multiPurpose2);
  WriteState(QStringLiteral("open"));
}

// The second status panel names what the open could not do: an empty
// file, or the kind of viewer that could not read the file before another
// took it.
void TFormMain::TellWhatFailed(const QString& file) {
  const QString name = QFileInfo(file).fileName();
  if (QFileInfo(file).size() == 0) {
    StatusBar->SetPanelText(1, QStringLiteral("%1 is empty").arg(name));
    return;
  }
  static const std::pair<int, const char*> kinds[] = {{VIEWER_PDF, "a PDF document"},  {VIEWER_DOC, "a document"},
                                                      {VIEWER_SPREADSHEET, "a workbook"}, {VIEWER_MEDIA, "audio or video"},
                                                      {VIEWER_IMAGE, "an image"},        {VIEWER_7ZIP, "an archive"}};
  for (int kind : LastAttempts) {
    if (kind == CurrentViewer || !failedInThisOpen_.contains(kind)) continue;
    // Any file is first tried as media: that failure tells nothing.
    if (kind == VIEWER_MEDIA && LastAttempts.first() == VIEWER_MEDIA) continue;
    for (const auto& [k, what] : kinds)
      if (k == kind) {
        StatusBar->SetPanelText(1, QStringLiteral("%1 could not be read as %2").arg(name, QLatin1String(what)));
        return;
      }
  }
}

// One attempt: the loader of the kind's row; a kind without a row is tried
// as text.
bool TFormMain::RunAttempt(int kind, const QString& ext, const QString& file, bool& noticeFollows) {
  LastAttempts.append(kind);
  const ViewerRow* row = FindViewerRow(kind);
  if (!row) row = FindViewerRow(VIEWER_TEXT);
  noticeFollows = row->noticeFollows;
  if (row->handOver && !IsSpecialFile(file) && row->handOver(*this, ext, file)) return true;
  return RunLoader(*row, ext, file);
}

// The loader of a row: prepare the viewer, set the ribbon up for the kind,
// load, and on success show the file; a failed load (an error caught, where
// the row guards its load) leaves the ribbon ready for the next attempt.
bool TFormMain::RunLoader(const ViewerRow& row, const QString& ext, const QString& file) {
  // Only the text viewer, which says that it is no file, takes a FIFO.
  if (row.kind != VIEWER_TEXT && IsSpecialFile(file)) {
    failedInThisOpen_.insert(row.kind);
    return false;
  }
  if (!PrepareViewer(row.kind)) return false;
  // A repeated attempt finds the kind current already, also when no viewer
  // of it could be made.
  Viewer* viewer = ViewerOf(row.kind);
  if (!viewer) return false;
  const LoaderRibbon& ribbon = row.ribbon;
  LoaderFrame frame(dxRibbon1, row.busyCursor);
  HideViewerTabs();
  if (ribbon.fileTabBefore) ShowFileTabForOpening();
  SetTabsVisible(ribbon.tabsBefore, true);
  if (ribbon.activeBefore) Tab(QLatin1String(ribbon.activeBefore))->SetActive(true);
  if (ribbon.buttonsBefore) BindFileButtons(*ribbon.buttonsBefore);
  auto load = [&] {
    if (!row.take(*this, *viewer, ext, file)) return false;
    if (ribbon.fileTabAfter) ShowFileTabForOpening();
    if (ribbon.buttonsAfter) BindFileButtons(*ribbon.buttonsAfter);
    if (row.shown) row.shown(*this, *viewer);
    SetTabsVisible(ribbon.tabsAfter, true);
    if (ribbon.activeAfter) Tab(QLatin1String(ribbon.activeAfter))->SetActive(true);
    if (row.onePage) {
      PdfCurrentPage = 1;
      PdfPageCount = 1;
    }
    if (row.sizeRule) UpdateSizeConstraints();
    return true;
  };
  if (!row.guarded) {
    if (load()) return true;
  } else {
    try {
      if (load()) return true;
    } catch (const std::exception&) {
    }
  }
  failedInThisOpen_.insert(row.kind);
  HideViewerTabs();
  BindFileButtons(false, false, false);
  Tab("dxRibbonTabFileGeneral")->SetVisible(true);
  if (ribbon.fileTabActiveOnFailure) Tab("dxRibbonTabFileGeneral")->SetActive(true);
  return false;
}

void TFormMain::NoticeDecision(const QString& ext, const QString& description1,
                               const QString& description2, bool multiPurpose1,
                               bool multiPurpose2) {
  TextViewer* text = ViewerAT();
  // The limited-support notice is for a picture shown; one that failed has
  // said why on the viewer's error strip.
  const bool picture = text->IsImage() && !text->ImageFailed();
  const FormatNotice notice = DecideNotice(text->Mode(), picture, ext, description1,
                                           description2, multiPurpose1, multiPurpose2);
  if (!notice.header.isEmpty()) ShowNotice(notice.header, notice.text);
}

void TFormMain::ShowNotice(const QString& header, const QString& text) {
  panelUnknownFormatHeader_->setText(header);
  noticeText_ = text;
  if (htmlLabelUnknownFormat_->font().pixelSize() != 13) {  // set when first needed
    QFont noticeFont = htmlLabelUnknownFormat_->font();
    noticeFont.setPixelSize(13);
    htmlLabelUnknownFormat_->setFont(noticeFont);
  }
  htmlLabelUnknownFormat_->setText(NoticeLabelHtml(text));
  panelUnknownFormat_->show();
}

// ---- Close and reset ----

bool TFormMain::AskToSaveModified() {
  const ViewerRow* row = FindViewerRow(CurrentViewer);
  if (!row || !row->modifiedCaption) return true;
  Viewer* viewer = ViewerOf(CurrentViewer);
  if (!viewer || !viewer->Modified()) return true;
  if (!AskYesNo(QString::fromLatin1(row->modifiedCaption), "Do you want to save your changes?")) return true;
  return SaveCurrentFile();
}

bool TFormMain::CloseCurrentFile(bool keepMailParts) {
  panelUnknownFormat_->hide();
  if (!AskToSaveModified()) return false;
  panelPlayerTimer_.stop();
  panelPlayerBottom_->hide();
  ResetViewers();
  UpdateSizeConstraints();
  PdfCurrentPage = 0;
  PdfPageCount = 0;
  CurrentFileName.clear();
  CurrentViewer = VIEWER_NONE;
  if (MailPartsShown && !MailPartTempFile.isEmpty() && ktv::platform::FileExists(MailPartTempFile))
    ktv::platform::DeleteFile(MailPartTempFile);
  if (!keepMailParts) {
    if (MailPartsShown) {
      MailPartsShown = false;
      panelEmbedded_->hide();
    }
    setWindowTitle(QString::fromLatin1(kProductDisplayName));
  }
  panelOpen_->show();
  WriteState(QStringLiteral("close"));
  return true;
}

void TFormMain::ResetViewers() {
  if (const ViewerRow* row = FindViewerRow(CurrentViewer)) row->reset(*this, ViewerOf(CurrentViewer));
  panelPlayerTimer_.stop();
  panelPlayerBottom_->hide();
  dxRibbon1->BeginUpdate();
  Tab("dxRibbonTabHomeImage")->SetVisible(false);
  ShowDocumentTabs(false);
  ShowSpreadsheetTabs(false);
  Tab("dxRibbonTabFileGeneral")->SetVisible(true);
  BindFileButtons(false, false, false);
  Tab("dxRibbonTabFileGeneral")->SetActive(true);
  dxRibbon1->EndUpdate();
  panelViewer_->update();
}

bool TFormMain::PrepareViewer(int kind) {
  WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: BEGIN");
  LastSearchText.clear();
  if (kind == CurrentViewer) {
    WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: END - already current viewer");
    return true;
  }
  ResetViewers();
  UpdateSizeConstraints();
  bool result = kind == VIEWER_NONE;
  if (const ViewerRow* row = FindViewerRow(kind)) {
    std::unique_ptr<Viewer>& viewer = viewers_[kind];
    if (!viewer || row->newForEveryFile) {
      if (!row->makeMayFail) {
        viewer = row->make(panelViewer_);
      } else {
        try {
          viewer = row->make(panelViewer_);
        } catch (const std::exception&) {
          return false;
        }
      }
    }
    if (viewer) {
      if (row->prepare) row->prepare(*this, *viewer);
      result = true;
    }
  }
  CurrentViewer = kind;
  WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: END");
  return result;
}

Viewer* TFormMain::ViewerOf(int kind) const {
  const auto found = viewers_.find(kind);
  return found == viewers_.end() ? nullptr : found->second.get();
}

TextViewer* TFormMain::ViewerAT() const { return static_cast<TextViewer*>(ViewerOf(VIEWER_TEXT)); }
DocumentViewer* TFormMain::ViewerDocDX() const { return static_cast<DocumentViewer*>(ViewerOf(VIEWER_DOC)); }
SpreadsheetViewer* TFormMain::ViewerXLSGridDX() const {
  return static_cast<SpreadsheetViewer*>(ViewerOf(VIEWER_SPREADSHEET));
}
ImageViewer* TFormMain::ImageView() const { return static_cast<ImageViewer*>(ViewerOf(VIEWER_IMAGE)); }
PdfViewer* TFormMain::PdfView() const { return static_cast<PdfViewer*>(ViewerOf(VIEWER_PDF)); }
MediaPlayer* TFormMain::MyPlayer() const { return static_cast<MediaPlayer*>(ViewerOf(VIEWER_MEDIA)); }
ArchiveView* TFormMain::archiveChild() const { return static_cast<ArchiveView*>(ViewerOf(VIEWER_7ZIP)); }

// ---- Save and print ----

bool TFormMain::SaveCurrentFile() {
  const ViewerRow* row = FindViewerRow(CurrentViewer);
  Viewer* viewer = ViewerOf(CurrentViewer);
  if (!row || !viewer) return false;
  // Before a workbook is saved: charts are lost when it overwrites its file.
  if (CurrentViewer == VIEWER_SPREADSHEET && cfg->showSpreadsheetSaveInfo != 0 && ShowSpreadsheetSaveInfo(this))
    cfg->showSpreadsheetSaveInfo = 0;
  const bool paused = PauseForDialog();
  // A copy into a folder never keeps a closing file open: a cancelled folder
  // dialog or a failed copy still answers true.
  bool saved = !row->modifiedCaption;
  try {
    if (row->modifiedCaption)
      saved = viewer->Save(this);
    else
      CopyCurrentFileToFolder();
  } catch (const std::exception&) {
  }
  ResumeAfterDialog(paused);
  return saved;
}

// The shown file, unchanged, into a folder the user picks (from the
// documents folder); the folder then opens.  False when the dialog was
// cancelled or the copy failed.
bool TFormMain::CopyCurrentFileToFolder() {
  if (CurrentFileName.isEmpty()) return false;
  QString start;
  if (!GetSpecialFolder(4, start)) start = HomeFolderFallback();
  const std::optional<QString> folder = ktv::platform::CurrentDialogs().AskFolder(
      this, QStringLiteral("Select where to save your file"), start, QStringLiteral("FolderDialog1"));
  if (!folder || folder->isEmpty()) return false;
  if (!CopyFileToFolder({CurrentFileName}, *folder)) return false;
  ktv::platform::ShellOpen(*folder);
  return true;
}

void TFormMain::PrintCurrentFile() {
  const ViewerRow* row = FindViewerRow(CurrentViewer);
  Viewer* viewer = ViewerOf(CurrentViewer);
  if (!row || row->print == PrintRoad::NotPrintable) {
    WarningBox("This file cannot be printed.");
    return;
  }
  // Documents and workbooks print from their own file tabs.
  if (row->print == PrintRoad::ByViewer && viewer) viewer->Print(this);
}

// ---- The viewers' parts of the window ----

void TFormMain::BindImageEditingTab() {
  ImageViewer* image = ImageView();
  Tab("dxRibbonTabHomeImage")->SetVisible(true);
  Tab("dxRibbonTabHomeImage")->SetActive(true);
  dxRibbon1->setVisible(true);
  for (const auto& [name, actionName] : ImageEditingBindings()) {
    QAction* action = actionName && image ? image->FindAction(QLatin1String(actionName)) : nullptr;
    TdxBarItem* item = Item(QLatin1String(name));
    // A bound command is enabled while its action is (Undo with a step to take).
    SetControlActions(item, action, !action || action->isEnabled(), {});
    // A command the image view does not offer is hidden.
    if (item && actionName) item->SetVisible(action != nullptr);
  }
  // Cut and copy, which the form binds apart from the table.
  for (const auto& [name, actionName] : {std::pair{"TabHomeImage_Clipboard_Copy", "RedorIvViewCopyToClipboard_USED"},
                                         {"TabHomeImage_Clipboard_Cut", "RedorIvViewCutToClipboard_USED"}}) {
    QAction* action = image ? image->FindAction(QLatin1String(actionName)) : nullptr;
    if (TdxBarItem* item = Item(name)) {
      SetControlActions(item, action, !action || action->isEnabled(), {});
      item->SetVisible(action != nullptr);
    }
  }
  // A submenu shows while one of its items shows.
  std::function<bool(TdxBarItem*)> anyShown = [&anyShown](TdxBarItem* menu) {
    bool shown = false;
    for (TdxBarItem* sub : menu->SubItems()) {
      if (sub->Kind() == TdxBarItemKind::SubItem) sub->SetVisible(anyShown(sub));
      shown = shown || sub->Visible();
    }
    return shown;
  };
  for (const auto& [name, actionName] : ImageEditingBindings()) {
    TdxBarItem* item = Item(QLatin1String(name));
    if (item && !actionName && item->Kind() == TdxBarItemKind::SubItem && !item->SubItems().empty())
      item->SetVisible(anyShown(item));
  }
  SetControlActions(Item("TabHomeImage_Zoom_ZoomToActual"), nullptr, true, [this] { ButtonZoomActualClick(); });
  SetControlActions(Item("TabHomeImage_Zoom_ZoomIn"), nullptr, true, [this] { ButtonZoomInClick(); });
  SetControlActions(Item("TabHomeImage_Zoom_ZoomOut"), nullptr, true, [this] { ButtonZoomOutClick(); });
}

}  // namespace ktv::shell
