// Opening a file in the viewer of its kind, closing it, switching viewers,
// the notice panel and the viewer loaders.
#include "app/shell/FormMain.h"

#include "core/Configuration.h"
#include "core/DebugLog.h"
#include "core/MessageBoxes.h"
#include "app/shell/Notice.h"
#include "components/ribbon/Ribbon.h"
#include "platform/system/Files.h"

#include <QFileInfo>
#include <QLabel>
#include <QLayout>

#include <exception>
#include <utility>

namespace ktv::shell {

using ktv::core::kLogGeneral;

const std::vector<std::pair<const char*, const char*>>& ImageEditingBindings();

namespace {

// The text viewer's message shown when no mode was detected.
constexpr int kTextMessageDumpShown = 10;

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

template <typename T, typename Make>
T* EnsureViewer(std::unique_ptr<T>& viewer, const Make& make, QWidget* parent) {
  if (!viewer && make) viewer = make(parent);
  return viewer.get();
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

  const int attempts[3] = {kind1, (kind2 != -1 && kind2 != kind1) ? kind2 : VIEWER_TEXT,
                           VIEWER_TEXT};
  bool shown = false;
  bool textAttempt = false;
  textFailedInThisOpen_ = false;
  struct MessagesBackOn {
    TFormMain* form;
    ~MessagesBackOn() {
      if (form->text_) form->text_->SetMessagesEnabled(true);
    }
  } messagesBackOn{this};
  for (int kind : attempts) {
    if (RunAttempt(kind, ext, file, textAttempt)) {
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
  cfg->AddToMRU(file);
  if (textAttempt && text_ && !MailPartsShown)
    NoticeDecision(ext, description1, description2, multiPurpose1, multiPurpose2);
  WriteState(QStringLiteral("open"));
}

bool TFormMain::RunAttempt(int kind, const QString& ext, const QString& file, bool& textAttempt) {
  LastAttempts.append(kind);
  textAttempt = false;
  switch (kind) {
    case VIEWER_PDF: return OpenInPdfViewer(ext, file);
    case VIEWER_DOC: return OpenInDocumentViewer(ext, file);
    case VIEWER_SPREADSHEET: return OpenInSpreadsheetViewer(ext, file);
    case VIEWER_MEDIA: return OpenInMediaPlayer(ext, file);
    case VIEWER_7ZIP: return OpenInArchiveViewer(ext, file);
    case VIEWER_IMAGE: {
      const bool ok = OpenInImageViewer(ext, file);
      if (ext == QLatin1String(".GIF") && image_) {
        const bool animated = image_->GifImageCount() >= 2;
        image_->SetPlaying(animated, animated);
      }
      return ok;
    }
    default:
      textAttempt = true;
      return OpenInTextViewer(ext, file);
  }
}

void TFormMain::NoticeDecision(const QString& ext, const QString& description1,
                               const QString& description2, bool multiPurpose1,
                               bool multiPurpose2) {
  const FormatNotice notice = DecideNotice(text_->Mode(), text_->IsImage(), ext, description1,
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
  const char* caption = nullptr;
  bool modified = false;
  switch (CurrentViewer) {
    case VIEWER_DOC:
      modified = document_ && document_->Modified();
      caption = "Document modified";
      break;
    case VIEWER_SPREADSHEET:
      modified = spreadsheet_ && spreadsheet_->Modified();
      caption = "Spreadsheet modified";
      break;
    case VIEWER_IMAGE:
      modified = image_ && image_->Modified();
      caption = "Image modified";
      break;
    default:
      break;
  }
  if (!modified) return true;
  if (!AskYesNo(QString::fromLatin1(caption), "Do you want to save your changes?")) return true;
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
  auto ignoringErrors = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception&) {
    }
  };
  switch (CurrentViewer) {
    case VIEWER_PDF:
      if (pdf_) ignoringErrors([this] { pdf_->Widget()->hide(); pdf_->ClearAll(); });
      break;
    case VIEWER_DOC:
      if (document_) {
        document_->Widget()->hide();
        document_->CreateNewDocument();
      }
      break;
    case VIEWER_TEXT:
      if (text_) {
        text_->Widget()->hide();
        text_->Open(QString());
      }
      break;
    case VIEWER_SPREADSHEET:
      if (spreadsheet_)
        ignoringErrors([this] { spreadsheet_->Widget()->hide(); spreadsheet_->ClearAll(); });
      break;
    case VIEWER_MEDIA:
      if (player_) ignoringErrors([this] { player_->Stop(); player_->Seek(0); });
      if (player_) player_->Widget()->hide();
      MediaStarted = false;
      SetFullscreen(false);
      break;
    case VIEWER_IMAGE:
      if (image_)
        ignoringErrors([this] {
          image_->Widget()->hide();
          image_->SetPlaying(false, false);
          image_->ClearAll();
          image_->ResetState();
        });
      break;
    case VIEWER_7ZIP:
      if (archive_) {
        ignoringErrors([this] { archive_->PrepareForRecycling(); });
        archive_->Widget()->hide();
        archive_->Widget()->setParent(nullptr);
        retiredArchives_.push_back(std::move(archive_));
      }
      break;
    default:
      break;
  }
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
  const ViewerMakers& makers = RegisteredViewers();
  bool result = false;
  switch (kind) {
    case VIEWER_NONE:
      result = true;
      break;
    case VIEWER_PDF:
      if (EnsureViewer(pdf_, makers.pdf, panelViewer_)) {
        pdf_->ClearAll();
        ShowWidget(pdf_->Widget());
        result = true;
      }
      break;
    case VIEWER_DOC:
      if (EnsureViewer(document_, makers.document, panelViewer_)) {
        ShowWidget(document_->Widget());
        result = true;
      }
      break;
    case VIEWER_TEXT:
      if (EnsureViewer(text_, makers.text, panelViewer_)) {
        ShowWidget(text_->Widget());
        text_->SetMessageText(kTextMessageDumpShown, QString());
        result = true;
      }
      break;
    case VIEWER_SPREADSHEET:
      if (EnsureViewer(spreadsheet_, makers.spreadsheet, panelViewer_)) {
        ShowWidget(spreadsheet_->Widget());
        result = true;
      }
      break;
    case VIEWER_MEDIA:
      try {
        result = EnsureViewer(player_, makers.media, panelViewer_) != nullptr;
      } catch (const std::exception&) {
        return false;
      }
      break;
    case VIEWER_IMAGE:
      if (EnsureViewer(image_, makers.image, panelViewer_)) {
        image_->ClearAll();
        image_->ResetState();
        result = true;
      }
      break;
    case VIEWER_7ZIP:
      WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: VIEWER_7ZIP");
      if (makers.archive) {
        WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: Allocating TFormArchive");
        archive_ = makers.archive(panelViewer_);
        WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: TFormArchive allocated");
        WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: ActiveChild first values set");
        ShowWidget(archive_->Widget());
        archive_->Widget()->hide();
        WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: Calling ActiveChild->PseudoOnFormShow");
        archive_->PseudoOnFormShow();
        WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: Setting ActiveChild->Visible");
        archive_->Widget()->show();
        result = true;
      }
      break;
    default:
      break;
  }
  CurrentViewer = kind;
  WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: END");
  return result;
}

// ---- Save and print ----

bool TFormMain::SaveCurrentFile() {
  Viewer* viewer = nullptr;
  switch (CurrentViewer) {
    case VIEWER_DOC: viewer = document_.get(); break;
    case VIEWER_SPREADSHEET: viewer = spreadsheet_.get(); break;
    case VIEWER_IMAGE: viewer = image_.get(); break;
    case VIEWER_TEXT: viewer = text_.get(); break;
    case VIEWER_PDF: viewer = pdf_.get(); break;
    case VIEWER_MEDIA: viewer = player_.get(); break;
    default: break;
  }
  if (!viewer) return false;
  try {
    return viewer->Save(this);
  } catch (const std::exception&) {
    return false;
  }
}

void TFormMain::PrintCurrentFile() {}

// ---- Loaders ----

bool TFormMain::OpenInPdfViewer(const QString& ext, const QString& file) {
  if (!PrepareViewer(VIEWER_PDF)) return false;
  LoaderFrame frame(dxRibbon1, true);
  HideViewerTabs();
  try {
    if (pdf_->Load(file)) {
      ShowFileTabForOpening();
      BindFileButtons(true, true, true);
      Tab("dxRibbonTabHomePDF")->SetVisible(true);
      Tab("dxRibbonTabHomePDF")->SetActive(true);
      UpdateSizeConstraints();
      return true;
    }
  } catch (const std::exception&) {
  }
  Tab("dxRibbonTabHomePDF")->SetVisible(false);
  Tab("dxRibbonTabFileGeneral")->SetVisible(true);
  return false;
}

bool TFormMain::OpenInDocumentViewer(const QString& ext, const QString& file) {
  if (!PrepareViewer(VIEWER_DOC)) return false;
  LoaderFrame frame(dxRibbon1, true);
  HideViewerTabs();
  try {
    ShowDocumentTabs(true);
    if (ext == QLatin1String(".DOT"))
      document_->LoadDocumentTemplate(file, DocumentViewer::kFormatDoc);
    else if (ext == QLatin1String(".DOTX"))
      document_->LoadDocumentTemplate(file, DocumentViewer::kFormatOpenXml);
    else
      document_->LoadDocument(file);
    Tab("dxRibbonTabHomeDoc")->SetActive(true);
    UpdateSizeConstraints();
    return true;
  } catch (const std::exception&) {
  }
  ShowDocumentTabs(false);
  Tab("dxRibbonTabFileGeneral")->SetVisible(true);
  return false;
}

bool TFormMain::OpenInTextViewer(const QString& ext, const QString& file) {
  if (ext == QLatin1String(".DAT") && ShowMailParts(file)) return true;
  // A second text attempt finds the kind current already, also when no
  // text viewer could be made.
  if (!PrepareViewer(VIEWER_TEXT) || !text_) return false;
  LoaderFrame frame(dxRibbon1, true);
  HideViewerTabs();
  ShowFileTabForOpening();
  try {
    // A file the viewer could not open is not shown: the attempt fails, and
    // a repeated attempt in the same open says so only once.
    text_->SetMessagesEnabled(!textFailedInThisOpen_);
    if (text_->Open(file)) {
      BindFileButtons(true, true, true);
      TdxRibbonTab* home = Tab(text_->IsImage() ? "dxRibbonTabHomeImage" : "dxRibbonTabHomeText");
      home->SetVisible(true);
      home->SetActive(true);
      PdfCurrentPage = 1;
      PdfPageCount = 1;
      UpdateSizeConstraints();
      return true;
    }
  } catch (const std::exception&) {
  }
  textFailedInThisOpen_ = true;
  HideViewerTabs();
  BindFileButtons(false, false, false);
  Tab("dxRibbonTabFileGeneral")->SetVisible(true);
  return false;
}

bool TFormMain::OpenInArchiveViewer(const QString& ext, const QString& file) {
  if (!PrepareViewer(VIEWER_7ZIP)) return false;
  LoaderFrame frame(dxRibbon1, true);
  HideViewerTabs();
  try {
    Tab("dxRibbonTabHomeArchive")->SetVisible(true);
    WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: Setting archive name");
    archive_->SetArchiveName(file);
    WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: Calling ActiveChild->ReadAndShowZip");
    if (archive_->ReadAndShowZip(true, true)) {
      ShowFileTabForOpening();
      BindFileButtons(false, false, true);
      Tab("dxRibbonTabHomeArchive")->SetActive(true);
      UpdateSizeConstraints();
      return true;
    }
  } catch (const std::exception&) {
  }
  Tab("dxRibbonTabHomeArchive")->SetVisible(false);
  Tab("dxRibbonTabFileGeneral")->SetVisible(true);
  return false;
}

bool TFormMain::OpenInImageViewer(const QString& ext, const QString& file) {
  if (!PrepareViewer(VIEWER_IMAGE)) return false;
  LoaderFrame frame(dxRibbon1, true);
  HideViewerTabs();
  ShowFileTabForOpening();
  Tab("dxRibbonTabHomeImage")->SetVisible(true);
  Tab("dxRibbonTabHomeImage")->SetActive(true);
  try {
    if (image_->LoadFromFile(file, true)) {
      BindFileButtons(true, true, true);
      BindImageEditingTab();
      image_->SetModified(false);
      ShowWidget(image_->Widget());
      PdfCurrentPage = 1;
      PdfPageCount = 1;
      UpdateSizeConstraints();
      return true;
    }
  } catch (const std::exception&) {
  }
  BindFileButtons(false, false, false);
  Tab("dxRibbonTabFileGeneral")->SetVisible(true);
  Tab("dxRibbonTabHomeImage")->SetVisible(false);
  return false;
}

bool TFormMain::OpenInSpreadsheetViewer(const QString& ext, const QString& file) {
  if (!PrepareViewer(VIEWER_SPREADSHEET)) return false;
  LoaderFrame frame(dxRibbon1, true);
  HideViewerTabs();
  try {
    ShowSpreadsheetTabs(true);
    BindFileButtons(true, true, true);
    spreadsheet_->LoadFromFile(file);
    Tab("dxRibbonTabHomeSpreadsheet")->SetActive(true);
    UpdateSizeConstraints();
    PdfCurrentPage = 1;
    PdfPageCount = 1;
    return true;
  } catch (const std::exception&) {
  }
  BindFileButtons(false, false, false);
  Tab("dxRibbonTabFileGeneral")->SetVisible(true);
  ShowSpreadsheetTabs(false);
  return false;
}

bool TFormMain::OpenInMediaPlayer(const QString& ext, const QString& file) {
  if (!PrepareViewer(VIEWER_MEDIA)) return false;
  MediaFileName = file;
  LoaderFrame frame(dxRibbon1, false);
  HideViewerTabs();
  Tab("dxRibbonTabFileGeneral")->SetVisible(true);
  Tab("dxRibbonTabFileGeneral")->SetActive(true);
  BindFileButtons(true, false, true);
  const bool ok = PlayCurrentVideo();
  if (!ok) {
    BindFileButtons(false, false, false);
    Tab("dxRibbonTabFileGeneral")->SetVisible(true);
    Tab("dxRibbonTabFileGeneral")->SetActive(true);
  }
  return ok;
}

bool TFormMain::PlayCurrentVideo() {
  if (!player_ || MediaFileName.isEmpty()) return false;
  MediaStarted = player_->Play(MediaFileName);
  if (MediaStarted) ShowWidget(player_->Widget());
  return MediaStarted;
}

bool TFormMain::ShowMailParts(const QString& file) { return false; }

void TFormMain::BindImageEditingTab() {
  Tab("dxRibbonTabHomeImage")->SetVisible(true);
  Tab("dxRibbonTabHomeImage")->SetActive(true);
  dxRibbon1->setVisible(true);
  for (const auto& [name, actionName] : ImageEditingBindings()) {
    QAction* action = actionName && image_ ? image_->FindAction(QLatin1String(actionName)) : nullptr;
    TdxBarItem* item = Item(QLatin1String(name));
    SetControlActions(item, action, true, {});
    // A command the image view does not offer is hidden.
    if (item && actionName) item->SetVisible(action != nullptr);
  }
  QAction* copy = image_ ? image_->FindAction(QStringLiteral("RedorIvViewCopyToClipboard_USED")) : nullptr;
  if (TdxBarItem* item = Item("TabHomeImage_Clipboard_Copy")) {
    SetControlActions(item, copy, true, {});
    item->SetVisible(copy != nullptr);
  }
  if (TdxBarItem* cut = Item("TabHomeImage_Clipboard_Cut")) cut->SetVisible(false);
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
  SetControlActions(Item("TabHomeImage_Zoom_ZoomToActual"), nullptr, true, {});
  SetControlActions(Item("TabHomeImage_Zoom_ZoomIn"), nullptr, true, {});
  SetControlActions(Item("TabHomeImage_Zoom_ZoomOut"), nullptr, true, {});
}

}  // namespace ktv::shell
