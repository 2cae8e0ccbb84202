/*
 * Shows one file or stream at a time in the child widget that fits its mode: the file view, a rich
 * text box, a web page or a picture box. Opening sets mode_, then HideOtherViews and LoadMode run
 * in that order, because both act on mode_. A loader that cannot take a file changes mode_ to
 * vmodeText and passes it to LoadFileView. Only the file view exists from the start, so the
 * pointers to the other views are tested before use. Selection, search, scaling and printing go to
 * the view of the current mode, while encoding_, wrap_ and noCtx_ are kept for views made later.
 */
#include "viewers/text/ATViewer.h"

#include "viewers/text/ATImageBox.h"
#include "viewers/text/ATRichText.h"
#include "viewers/text/ATViewerDialogs.h"
#include "viewers/text/ATViewerMessages.h"
#include "viewers/text/ATWebBrowser.h"


#include "platform/system/Dialogs.h"
#include "platform/system/PrintDialog.h"

#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/gifanim/GIFComposition.h"
#include "formats/picture/FileFormatList.h"
#include "platform/picture/Bitmap.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Larger UTF-8 files go to the file view, which never reads a file whole.
constexpr int64_t kRichTextMaxBytes = 4 * 1024 * 1024;
// The RTF reader takes a file whole; larger ones show as text.
constexpr int64_t kRtfMaxBytes = 64 * 1024 * 1024;
// In milliseconds; a new message while the strip is up starts the count again.
constexpr int kErrorStripMs = 4000;

// A label that reports clicks, which QLabel does not do by itself.
class ClickableLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // May stay empty; a click then does nothing.
  std::function<void()> onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onClick) onClick();
  }
};

using TATPrintDialog = ktv::platform::ScriptablePrintDialog;

// The modes without a case of their own, vmodeText among them, map to the text mode.
TATBinHexMode FileViewMode(TATViewerMode mode) {
  switch (mode) {
    case vmodeBinary: return vbmodeBinary;
    case vmodeHex: return vbmodeHex;
    case vmodeUnicode: return vbmodeUnicode;
    default: return vbmodeText;
  }
}

// The depth to report for a picture, which can differ from the bits it is stored in: RGB32 takes
// 32 bits a pixel but counts as 24, and RGB555 takes 16 but counts as 15. An indexed picture with
// up to 16 colours counts as 4 bits although Qt keeps a byte per pixel.
int DepthOf(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: return 1;
    case QImage::Format_Indexed8: return image.colorCount() <= 16 ? 4 : 8;
    case QImage::Format_Grayscale8: return 8;
    case QImage::Format_RGB555: return 15;
    case QImage::Format_RGB16: return 16;
    case QImage::Format_RGB888:
    case QImage::Format_RGB32: return 24;
    default: return image.depth();
  }
}

bool IsMetafileType(int32_t fileType) { return fileType == ioWMF || fileType == ioEMF; }

// The codecs' types, and the metafiles the engine imports.
bool EngineReads(int32_t fileType) {
  if (IsMetafileType(fileType)) return true;
  // ioUnknown is never looked up. A type may also have an adapter without a reader, so both are
  // tested before the engine is given the file.
  const TIECodecAdapter* adapter = fileType != ioUnknown ? IECodecAdapterOf(fileType) : nullptr;
  return adapter && adapter->Read;
}

// The bits per pixel of a PNG file from its header: bit depth times channels.
int PngBitsPerPixel(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  // 26 bytes reach just past the two fields needed: 8 of signature, 8 of chunk length and name, 4
  // each of width and height, then the bit depth at 24 and the colour type at 25.
  const QByteArray head = file.read(26);
  if (head.size() < 26 || head.mid(12, 4) != "IHDR") return 0;
  const int depth = static_cast<uint8_t>(head[24]);
  // The colour type gives the channel count: 0 is grey and 3 a palette index (one each), 2 is RGB,
  // 4 is grey with alpha, 6 is RGB with alpha. Depth 8 with type 6 gives 8 * 4 = 32; an unknown
  // type gives 0.
  switch (static_cast<uint8_t>(head[25])) {
    case 0:
    case 3: return depth;
    case 2: return depth * 3;
    case 4: return depth * 2;
    case 6: return depth * 4;
    default: return 0;
  }
}

// NotTaken lets the caller try another reader. Failed means that the engine claimed the file, so
// the caller reports an error, except that a metafile gets a second try with the picture classes.
enum class EngineLoad { NotTaken, Loaded, Failed };

// Reads a picture through the image engine. The engine takes a file whose
// content it has a reader for, or, when the content names no type, whose
// extension it has one for; other files are left to Qt's readers. type is
// the type the engine was asked for. A metafile is drawn at its own size
// within the engine's import limits and has no depth (bpp 0). A file whose
// content names its type and does not load is damaged: damage gets the
// engine's message.
EngineLoad LoadWithEngine(const QString& fileName, QImage& picture, int& bpp, int32_t& type, QString& damage) {
  // Set before anything can throw, so the caller never reads a stale type after Failed.
  type = ioUnknown;
  try {
    const std::string name = QFile::encodeName(fileName).toStdString();
    type = FindFileFormat(name, ffContentOnly);
    // Remembered now, because the next line may replace type with a guess from the extension, and
    // a failure counts as damage just when the content itself named the type.
    const bool byContent = type != ioUnknown;
    if (type == ioUnknown) type = IEFilenameToFileFormat(name);
    if (!EngineReads(type)) return EngineLoad::NotTaken;
    TIEBitmap bitmap;
    TRedorIvIO io(&bitmap);
    if (!io.LoadFromFile(name, type) || bitmap.IsEmpty()) {
      // A codec that leaves no pixels without failing (a Photoshop file
      // whose channels it cannot read) gave no message either.
      if (byContent) damage = QString::fromStdString(io.LastError().empty() ? kIEDamagedDataMessage : io.LastError());
      // damage is still empty here when the type came from the extension; the caller then shows
      // the general message for an unknown image.
      return EngineLoad::Failed;
    }
    picture = bitmap.ToQImage();
    if (picture.isNull()) return EngineLoad::Failed;
    const TIOParams& params = io.GetParams();
    // The depth of a PNG is read from its header, that of other pictures is bits per sample times
    // samples per pixel, so 8 bits in 3 samples give 24.
    bpp = type == ioPNG           ? PngBitsPerPixel(fileName)
          : IsMetafileType(type) ? 0
                                 : params.BitsPerSample() * params.SamplesPerPixel();
    return EngineLoad::Loaded;
  } catch (...) {
    // No exception leaves this function. damage stays empty, which the caller turns into the
    // general message.
    return EngineLoad::Failed;
  }
}

// The result is judged by error: it stays as passed in on success and gets a text on every failure
// caught here, a null picture included. The caller therefore passes it in empty.
void LoadWithPictureClasses(const QString& fileName, QImage& picture, int& bpp, QString& error) {
  using namespace ktv::picture;
  InitializePictureClasses();
  try {
    TPicture holder;
    holder.LoadFromFile(QFile::encodeName(fileName).toStdString());
    picture = holder.Graphic()->toQImage();
    bpp = holder.Graphic()->BitsPerPixel();
    if (picture.isNull()) error = atviewer::FormatMessage(atviewer::kMsgUnknownImage);
  } catch (const EInvalidGraphic& e) {
    // This exception carries a message fit to show; other exceptions get the general one below.
    error = QString::fromUtf8(e.what());
  } catch (...) {
    error = atviewer::FormatMessage(atviewer::kMsgUnknownImage);
  }
}

}  // namespace

// Builds the parts that exist for the viewer's whole life: the error strip, the two message panels
// and the file view. The rich text box, the web page and the picture box are added to the same
// layout when a file needs them.
TATViewer::TATViewer(QWidget* parent) : QWidget(parent) {
  atviewer::UseDialogBoxes();
  setObjectName(QStringLiteral("ViewerAT"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  errorStrip_ = new QLabel(this);
  errorStrip_->setObjectName(QStringLiteral("TextPanelErr"));
  errorStrip_->setWordWrap(true);
  errorStrip_->setAutoFillBackground(true);
  errorStrip_->setStyleSheet(QStringLiteral("background-color: #FF7070;"));
  errorStrip_->hide();
  errorTimer_.setSingleShot(true);
  errorTimer_.setInterval(kErrorStripMs);
  connect(&errorTimer_, &QTimer::timeout, errorStrip_, &QWidget::hide);
  frameTimer_.setSingleShot(true);
  // Single shot because each frame has its own delay: ShowNextFrame starts the timer again with
  // the delay of the frame it has just shown, and not starting it ends the animation.
  connect(&frameTimer_, &QTimer::timeout, this, &TATViewer::ShowNextFrame);

  auto makePanel = [this](const char* name) {
    auto* panel = new ClickableLabel(this);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setAlignment(Qt::AlignCenter);
    panel->setAutoFillBackground(true);
    // A click on the panel shows the file anyway, in the mode set by ModeUndetected. It does
    // nothing unless a named file is waiting with vmodeNone. mode_ must change before
    // HideOtherViews, which also takes the clicked panel away.
    panel->onClick = [this] {
      if (mode_ != vmodeNone || fileName_.isEmpty()) return;
      mode_ = ModeUndetected;
      HideOtherViews();
      LoadMode();
      emit FileLoad();
      emit OptionsChange();
    };
    panel->hide();
    return panel;
  };
  textPanel_ = makePanel("TextPanel");
  textPanel0_ = makePanel("TextPanel0");

  binHex_ = new TATBinHex(this);
  binHex_->hide();
  // The length test keeps a cleared selection from touching the clipboard.
  connect(binHex_, &TATBinHex::SelectionChanged, this, [this] {
    if (TextAutoCopy && binHex_->SelLength() > 0) binHex_->CopyToClipboard(false);
  });
  // The encoding can change inside the file view, so it is copied back here. Without this,
  // LoadFileView would put the old encoding_ back on the next load.
  connect(binHex_, &TATBinHex::OptionsChanged, this, [this] {
    encoding_ = binHex_->TextEncoding();
    emit OptionsChange();
  });
  // Starts from the view's own colour, since LoadFileView later writes TextColor back into the
  // view.
  TextColor = binHex_->TextColor;

  layout->addWidget(errorStrip_);
  layout->addWidget(textPanel_);
  layout->addWidget(textPanel0_);
  // Stretch 1 gives the view the height that the strip and the panels leave; the views added later
  // get the same stretch and share the place, as hidden widgets take no room.
  layout->addWidget(binHex_, 1);
}

TATViewer::~TATViewer() = default;

void TATViewer::SetMessageText(int id, const QString& text) { atviewer::SetMessageText(id, text); }
void TATViewer::SetMessagesEnabled(bool enabled) { atviewer::SetMessagesEnabled(enabled); }
// Empty unless the strip is up. isVisibleTo counts the strip as shown even while the viewer itself
// is hidden, and trimmed takes off the blank lines that ShowErrorStrip adds.
QString TATViewer::ErrorStripText() const {
  return errorStrip_->isVisibleTo(this) ? errorStrip_->text().trimmed() : QString();
}

// Gathers the public detection options at the moment of the call, so a change to one of them
// counts from the next detection on.
TATDetectSettings TATViewer::DetectSettings() const {
  TATDetectSettings settings;
  settings.disabled = ModesDisabledForDetect;
  settings.textDetect = TextDetect;
  settings.textDetectOEM = TextDetectOEM;
  settings.textDetectUTF8 = TextDetectUTF8;
  settings.textDetectSize = TextDetectSize;
  settings.textDetectLimit = TextDetectLimit;
  settings.modeUndetected = ModeUndetected;
  settings.modeUndetectedCfm = ModeUndetectedCfm;
  return settings;
}

// ---------------------------------------------------------------- opening

bool TATViewer::Open(const QString& name) {
  isStream_ = false;
  // Made absolute so that a relative and a full name of the same file compare equal on the next
  // line.
  const QString fileName = name.isEmpty() ? QString() : QFileInfo(name).absoluteFilePath();
  // Opening the file already shown is a success that does nothing: no signals and no new
  // detection.
  if (fileName == fileName_) return true;
  // Sent while fileName_ still holds the old name, so a receiver can ask which file goes away.
  if (!fileName_.isEmpty()) emit FileUnload();
  fileName_ = fileName;
  const QFileInfo info(fileName);
  // LoadMode uses this size to tell an empty file from one of unknown format.
  fileSize_ = info.exists() ? info.size() : 0;
  fileTime_ = info.exists() ? info.lastModified() : QDateTime();
  UnloadAll();
  if (fileName.isEmpty()) {
    HideAll();
    return true;
  }
  // On failure fileName_ is emptied, so a second Open with the same name tries again instead of
  // stopping at the test for equal names.
  if (!info.isFile()) {
    // A folder counts as missing; a FIFO, socket or device is there but is
    // not read (a FIFO would block the open): it cannot be opened.
    fileName_.clear();
    HideAll();
    const bool special = info.exists() && !info.isDir();
    atviewer::ShowMessage(atviewer::FormatMessage(special ? atviewer::kMsgCannotOpen : atviewer::kMsgFileNotFound,
                                                  {fileName}),
                          ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
    return false;
  }
  // Opened once just to learn whether it can be read, so that an unreadable file is reported here
  // and no view has to deal with it. The isFile test must come first, for the reason given there.
  QFile probe(fileName);
  if (!probe.open(QIODevice::ReadOnly)) {
    fileName_.clear();
    HideAll();
    atviewer::ShowMessage(atviewer::FormatMessage(atviewer::kMsgCannotOpen, {fileName}),
                          ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
    return false;
  }
  probe.close();
  // Without ModeDetect the file opens in whatever mode_ was last set.
  if (ModeDetect) {
    const TATModeChoice choice = ChooseMode(fileName, DetectSettings(), encoding_);
    mode_ = choice.mode;
    emit ModeDetected();
    if (choice.undetected) ShowErrorStrip(atviewer::FormatMessage(atviewer::kMsgDumpShown));
  }
  HideOtherViews();
  LoadMode();
  emit FileLoad();
  return true;
}

// Shows a stream in the mode given, without detection and without the FileLoad signal. There is no
// file name, so the functions that test fileName_ treat the viewer as empty, and SetMode is
// refused until a file is opened.
bool TATViewer::OpenStream(QIODevice* stream, TATViewerMode mode) {
  UnloadAll();
  fileName_.clear();
  isStream_ = true;
  mode_ = mode;
  // With fileName_ empty this hides the file view too, whatever the mode, so the branches below
  // must show their view afterwards.
  HideOtherViews();
  if (IsFileViewMode()) {
    binHex_->SetTextEncoding(encoding_);
    binHex_->Core().SetMode(FileViewMode(mode));
    binHex_->OpenStream(stream);
    binHex_->show();
  } else if (mode == vmodeRTF && stream) {
    // The whole stream is read into memory and shown as plain UTF-8 text; the RTF reader is not
    // used for streams.
    EnsureRichEdit()->setPlainText(QString::fromUtf8(stream->readAll()));
    richEdit_->show();
  }
  return true;
}

void TATViewer::Reload() {
  if (fileName_.isEmpty()) return;
  SetMode(mode_);
}

void TATViewer::SetMode(TATViewerMode mode) {
  // A stream keeps the mode it was opened with.
  if (isStream_) return;
  if (!fileName_.isEmpty()) emit FileUnload();
  // Asking for vmodeUnicode while this file is already shown that way switches to the uhex view.
  // Asking once more finds vbmodeUHex here, so the test fails and the normal load brings Unicode
  // back: the two views take turns.
  const bool unicodeAgain = mode == vmodeUnicode && binHex_->Core().HasSource() &&
                            binHex_->Core().FileName() == fileName_ &&
                            binHex_->Mode() == vbmodeUnicode;
  mode_ = mode;
  if (!fileName_.isEmpty()) emit ModeDetected();
  HideOtherViews();
  // With vmodeNone the content may still suggest a mode. ModeDetected is then sent a second time,
  // because mode_ may differ from what the first signal announced.
  if (mode_ == vmodeNone && TextDetect && !fileName_.isEmpty()) {
    if (auto detected = ChooseModeByContent(fileName_, DetectSettings(), encoding_)) mode_ = *detected;
    emit ModeDetected();
  }
  if (fileName_.isEmpty()) return;
  if (unicodeAgain) {
    binHex_->SetMode(vbmodeUHex);
    binHex_->show();
  } else {
    LoadMode();
  }
  emit FileLoad();
}

// Drops the contents of all views, and the search with them, but leaves visibility to HideAll and
// HideOtherViews; the web page alone goes away altogether. The boxes themselves are kept for the
// next file.
void TATViewer::UnloadAll() {
  binHex_->Open(QString());
  StopAnimation();
  DestroyWeb();
  if (imageBox_) imageBox_->Clear();
  if (richEdit_) {
    richEdit_->setExtraSelections({});
    richEdit_->clear();
  }
  richEditHoldsText_ = false;
  isImage_ = isIcon_ = isGif_ = isMetafile_ = false;
  // Ends the search in the rich text box: FindNext returns false until FindFirst gives a new text.
  findText_.clear();
  findOptions_ = 0;
}

// For the state without a file. The error strip is left alone, as its timer hides it.
void TATViewer::HideAll() {
  binHex_->hide();
  if (richEdit_) richEdit_->hide();
  if (web_) web_->hide();
  if (imageBox_) imageBox_->hide();
  if (pageSwitcher_) pageSwitcher_->hide();
  textPanel_->hide();
  textPanel0_->hide();
}

// Hides what does not belong to mode_ and shows nothing; the loaders show their own view. Call it
// after mode_ and fileName_ are set, as it decides by both.
void TATViewer::HideOtherViews() {
  if (fileName_.isEmpty() || !IsFileViewMode()) binHex_->hide();
  if (richEdit_ && mode_ != vmodeRTF) richEdit_->hide();
  if (web_ && mode_ != vmodeWeb) web_->hide();
  // The same test as at the top of LoadPicture. When it fails no picture will be loaded, so an
  // earlier picture must not stay on screen in media mode.
  const bool picture = mode_ == vmodeMedia && ATViewerOptions().ExtImagesUse &&
                       ExtensionInList(fileName_, ATViewerOptions().ExtImages);
  if (!picture) StopAnimation();
  if (imageBox_ && !picture) imageBox_->hide();
  if (pageSwitcher_ && !picture) pageSwitcher_->hide();
  textPanel_->hide();
  textPanel0_->hide();
}

// An unknown format goes to textPanel_, other messages such as that for an empty file to
// textPanel0_.
void TATViewer::ShowPanel(int messageId) {
  QLabel* panel = messageId == atviewer::kMsgFormatUnknown ? textPanel_ : textPanel0_;
  panel->setText(atviewer::FormatMessage(messageId));
  panel->show();
}

void TATViewer::ShowErrorStrip(const QString& text) {
  if (text.isEmpty()) return;
  // The extra lines give the text room above and below; ErrorStripText trims them off again.
  errorStrip_->setText(QStringLiteral(" \n") + text + QStringLiteral("\n "));
  errorStrip_->show();
  errorTimer_.start();
}

// Runs the loader for mode_. mode_ can be different afterwards, since the rich text and web
// loaders fall back to vmodeText.
void TATViewer::LoadMode() {
  switch (mode_) {
    case vmodeNone:
      ShowPanel(fileSize_ > 0 ? atviewer::kMsgFormatUnknown : atviewer::kMsgFileEmpty);
      break;
    case vmodeText:
    case vmodeBinary:
    case vmodeHex:
    case vmodeUnicode: LoadFileView(mode_); break;
    case vmodeRTF: LoadRichText(); break;
    case vmodeMedia: LoadPicture(true); break;
    case vmodeWeb: LoadWeb(); break;
    case vmodeWLX:
      // No lister plug-ins on this platform: show the text.
      mode_ = vmodeText;
      LoadFileView(mode_);
      break;
  }
}

void TATViewer::LoadFileView(TATViewerMode mode) {
  // When the file view already holds this file, it stays open and just its settings change, which
  // is how text, binary, hex and Unicode switch without a new Open. Otherwise all views are
  // emptied first, and the second name test below opens the file.
  if (binHex_->Core().FileName() != fileName_) UnloadAll();
  // Needed although UnloadAll does the same, because UnloadAll is skipped when the file stays
  // open.
  findText_.clear();
  binHex_->TextColor = TextColor;
  // Encoding, wrapping and mode are set before the file is opened, so its first layout already
  // uses them; the Redraw below covers the case where the file stays open.
  binHex_->SetTextEncoding(encoding_);
  binHex_->Core().SetTextWrap(wrap_);
  binHex_->Core().SetMode(FileViewMode(mode));
  if (binHex_->Core().FileName() != fileName_) binHex_->Open(fileName_);
  binHex_->Redraw();
  binHex_->show();
  FocusActiveControl();
}

// Makes the box on first use and returns the same one from then on, hidden at first. Callers set
// wrapping and font themselves on each load.
QTextBrowser* TATViewer::EnsureRichEdit() {
  if (richEdit_) return richEdit_;
  richEdit_ = new QTextBrowser(this);
  richEdit_->setObjectName(QStringLiteral("VRichEdit"));
  richEdit_->setReadOnly(true);
  // The browser must not follow links by itself; a click arrives through anchorClicked and goes to
  // OpenLinkSafely.
  richEdit_->setOpenLinks(false);
  richEdit_->setOpenExternalLinks(false);
  connect(richEdit_, &QTextBrowser::anchorClicked, this,
          [](const QUrl& url) { atviewer::OpenLinkSafely(url); });
  // SetNoCtx may have been called before the box existed, so its setting is applied here.
  if (noCtx_) richEdit_->setContextMenuPolicy(Qt::NoContextMenu);
  connect(richEdit_, &QTextBrowser::selectionChanged, this, [this] {
    if (TextAutoCopy && richEdit_->textCursor().hasSelection()) richEdit_->copy();
  });
  static_cast<QVBoxLayout*>(layout())->addWidget(richEdit_, 1);
  richEdit_->hide();
  return richEdit_;
}

// Takes two kinds of file: RTF, known by its first five characters, and plain UTF-8 text. Both can
// end up in the file view instead, either because of their size or because the RTF reader gives no
// document.
void TATViewer::LoadRichText() {
  QFile file(fileName_);
  if (!file.open(QIODevice::ReadOnly)) {
    atviewer::ShowMessage(atviewer::FormatMessage(atviewer::kMsgCannotLoad, {fileName_}),
                          ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
    return;
  }
  // peek leaves the read position at 0, so the readAll calls below still get the whole file.
  const QByteArray head = file.peek(5);
  if (head == "{\\rtf") {
    // Formatted text goes through the RTF reader; what it rejects shows as text.
    std::unique_ptr<QTextDocument> document;
    // A larger file leaves document null and so takes the same way to the text view as one the
    // reader rejects.
    if (file.size() <= kRtfMaxBytes) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      document = atviewer::ReadRtfDocument(file.readAll());
      QApplication::restoreOverrideCursor();
    }
    if (!document) {
      // mode_ changes first, because FocusActiveControl, called by LoadFileView, picks the view by
      // it.
      mode_ = vmodeText;
      LoadFileView(mode_);
      return;
    }
    EnsureRichEdit();
    richEdit_->setLineWrapMode(wrap_ ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    richEdit_->setFont(binHex_->TextFont());
    // The box owns the document; the one it replaces, a child too, goes with it.
    document->setParent(richEdit_);
    richEdit_->setDocument(document.release());
    // TextEncodingName reads this flag to answer RTF or UTF-8.
    richEditHoldsText_ = false;
    richEdit_->show();
    FocusActiveControl();
    return;
  }
  if (file.size() > kRichTextMaxBytes) {
    mode_ = vmodeText;
    encoding_ = 130;  // UTF-8, through the reading window
    LoadFileView(mode_);
    return;
  }
  QByteArray bytes = file.readAll();
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  EnsureRichEdit();
  richEdit_->setLineWrapMode(wrap_ ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
  richEdit_->setFont(binHex_->TextFont());
  richEdit_->setPlainText(QString::fromUtf8(bytes));
  richEditHoldsText_ = true;
  richEdit_->show();
  FocusActiveControl();
}

// ---------------------------------------------------------------- web page

// The page is made anew for every file and destroyed when it is unloaded.
void TATViewer::LoadWeb() {
  DestroyWeb();
  QFile file(fileName_);
  if (!file.open(QIODevice::ReadOnly)) return;
  // A larger page is shown as its source in the file view, which does not need the file in memory.
  if (file.size() > kRichTextMaxBytes) {
    mode_ = vmodeText;
    LoadFileView(mode_);
    return;
  }
  const QByteArray html = file.readAll();
  web_ = new TATWebBrowser(this);
  if (noCtx_) web_->setContextMenuPolicy(Qt::NoContextMenu);
  static_cast<QVBoxLayout*>(layout())->addWidget(web_, 1);
  web_->ShowPage(fileName_, html);
  web_->show();
  FocusActiveControl();
}

void TATViewer::DestroyWeb() {
  if (!web_) return;
  web_->hide();
  // Deletion waits for the event loop, so a page that is still in the middle of one of its own
  // handlers can finish. web_ is emptied at once, and a new page can be made straight away.
  web_->deleteLater();
  web_ = nullptr;
}

// ---------------------------------------------------------------- pictures

TATImageBox* TATViewer::EnsureImageBox() {
  // Makes the picture box together with its page switcher, so the one exists whenever the other
  // does.
  if (imageBox_) return imageBox_;
  imageBox_ = new TATImageBox(this);
  static_cast<QVBoxLayout*>(layout())->addWidget(imageBox_, 1);
  imageBox_->hide();
  // A child of the picture box and not part of the viewer's layout: it lies over the picture and
  // takes no height.
  pageSwitcher_ = new QWidget(imageBox_);
  pageSwitcher_->setObjectName(QStringLiteral("ImageUpDown"));
  auto* row = new QHBoxLayout(pageSwitcher_);
  row->setContentsMargins(0, 0, 0, 0);
  auto* previous = new QToolButton(pageSwitcher_);
  previous->setObjectName(QStringLiteral("ImagePagePrevious"));
  previous->setArrowType(Qt::LeftArrow);
  auto* next = new QToolButton(pageSwitcher_);
  next->setObjectName(QStringLiteral("ImagePageNext"));
  next->setArrowType(Qt::RightArrow);
  row->addWidget(previous);
  row->addWidget(next);
  // The buttons do not check for the first or last page; SetImagePage refuses a page out of range.
  connect(previous, &QToolButton::clicked, this, [this] { SetImagePage(imagePage_ - 1); });
  connect(next, &QToolButton::clicked, this, [this] { SetImagePage(imagePage_ + 1); });
  pageSwitcher_->setFixedSize(44, 22);
  pageSwitcher_->hide();
  return imageBox_;
}

// With newFile the views are emptied and the page count starts over. Without it the same file is
// read again for another page: the scale is kept and no animation is started. Failure is not
// returned but left in imageError_ and imageErrorMessage_.
void TATViewer::LoadPicture(bool newFile) {
  if (!ATViewerOptions().ExtImagesUse || !ExtensionInList(fileName_, ATViewerOptions().ExtImages))
    return;
  if (newFile) {
    UnloadAll();
    imagePage_ = 0;
    imagePagesCount_ = 1;
  }
  isImage_ = true;
  EnsureImageBox();
  imageBox_->Color = ImageColor;
  imageBox_->Fit = MediaFit;
  imageBox_->FitOnlyBig = MediaFitOnlyBig;
  imageBox_->FitWidth = MediaFitWidth;
  imageBox_->FitHeight = MediaFitHeight;
  imageBox_->Center = MediaCenter;
  imageError_ = false;
  imageErrorMessage_.clear();
  imageBPP_ = 0;
  isMetafile_ = false;
  // Read before the new picture goes in and set again near the end when only the page changes.
  const int keptScale = imageBox_->Scale();
  const QString ext = FileExtension(fileName_).toLower();
  QImage picture;
  QString error;
  int32_t engineType = ioUnknown;
  QString damage;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) {
    // The multi-page TIFF reader is an optional library this program does not ship.
    error = atviewer::FormatMessage(atviewer::kMsgCannotInitialize, {QStringLiteral("VTiff.so")});
  } else if (const EngineLoad engine = ext == QLatin1String("cur")
                                            ? EngineLoad::NotTaken
                                            : LoadWithEngine(fileName_, picture, imageBPP_, engineType, damage);
             engine != EngineLoad::NotTaken) {
    if (engine == EngineLoad::Loaded) isMetafile_ = IsMetafileType(engineType);
    // A damaged metafile: the picture classes give the format's own message.
    else if (IsMetafileType(engineType)) LoadWithPictureClasses(fileName_, picture, imageBPP_, error);
    else error = damage.isEmpty() ? atviewer::FormatMessage(atviewer::kMsgUnknownImage) : damage;
  } else if (ext == QLatin1String("cur")) {
    // A cursor file is left to Qt's reader, which goes by the content and not by the extension.
    QImageReader reader(fileName_);
    reader.setDecideFormatFromContent(true);
    picture = reader.read();
    if (picture.isNull()) {
      error = atviewer::FormatMessage(atviewer::kMsgUnknownImage);
    } else {
      // The cursor is drawn at the top left of a 32 by 32 canvas in the button colour, which shows
      // through its transparent parts. A larger cursor is cut off at 32. The canvas format makes
      // DepthOf report 16.
      QImage canvas(32, 32, QImage::Format_RGB16);
      canvas.fill(palette().color(QPalette::Button));
      QPainter painter(&canvas);
      painter.drawImage(0, 0, picture);
      picture = canvas;
      imageBPP_ = DepthOf(picture);
    }
  } else {
    // Pictures the engine has no reader for: the picture classes' registry.
    LoadWithPictureClasses(fileName_, picture, imageBPP_, error);
  }
  QApplication::restoreOverrideCursor();
  if (error.isEmpty()) {
    imageBox_->SetPicture(picture);
    // Comes after SetPicture, so the still picture remains when the file turns out not to be
    // animated.
    if (newFile) StartAnimation();
  } else {
    imageBox_->Clear();
    imageError_ = true;
    imageErrorMessage_ = error;
    if (ImageErrorMessageBox) ShowErrorStrip(error);
  }
  pageSwitcher_->setVisible(imagePagesCount_ > 1);
  // The message's two number marks are replaced as one piece of text. imagePage_ counts from 0 and
  // the tip from 1, so page 0 of 3 reads "1 of 3".
  pageSwitcher_->setToolTip(QString(atviewer::FormatMessage(atviewer::kMsgImagePages))
                                .replace(QLatin1String("%d of %d"),
                                         QStringLiteral("%1 of %2").arg(imagePage_ + 1).arg(imagePagesCount_)));
  if (!newFile) imageBox_->SetScale(keptScale);
  imageBox_->show();
  // Both flags go by the extension alone: isIcon_ keeps CopyToClipboard from copying the picture,
  // and isGif_ makes ImageEffect refuse it.
  isIcon_ = ext == QLatin1String("ico");
  isGif_ = ext == QLatin1String("gif");
  FocusActiveControl();
}

bool TATViewer::SetImagePage(int page) {
  // Pages count from 0. A refused page leaves the current one on screen.
  if (page < 0 || page >= imagePagesCount_) {
    QApplication::beep();
    return false;
  }
  imagePage_ = page;
  LoadPicture(false);
  return true;
}

// A GIF of two frames or more plays with its frame delays, as often as its
// looping extension says (once without one), and stops on its last frame.
void TATViewer::StartAnimation() {
  StopAnimation();
  if (!ImageAnimate) return;
  try {
    // Held locally until the first frame has been decoded: each early return below then leaves
    // animation_ null and the still picture in place.
    auto animation = std::make_unique<TIEGIFAnimation>();
    if (!animation->Open(QFile::encodeName(fileName_).toStdString()) || animation->FrameCount() < 2) return;
    TIEBitmap bitmap;
    int32_t delay = 0;
    if (!animation->Frame(0, bitmap, delay)) return;
    const QImage frame = bitmap.ToQImage();
    if (frame.isNull()) return;
    imageBox_->SetFrame(frame);
    const int32_t loops = animation->LoopCount();
    // Counts whole plays, with 0 for no end. No looping extension (negative) gives 1, a loop count
    // of 0 gives 0, and a count of 3 means three repeats after the first play, so 4.
    playsLeft_ = loops < 0 ? 1 : loops == 0 ? 0 : loops + 1;
    animation_ = std::move(animation);
    frameTimer_.start(delay);
  } catch (...) {
    StopAnimation();
  }
}

void TATViewer::StopAnimation() {
  // The frame shown last stays in the picture box.
  frameTimer_.stop();
  animation_.reset();
}

void TATViewer::ShowNextFrame() {
  if (!animation_ || !imageBox_) return;
  int32_t next = animation_->CurrentFrame() + 1;
  if (next >= animation_->FrameCount()) {
    // Stops at 1, the last play, and leaves 0 alone, so an endless animation never gets there.
    // With 2 plays the first wrap to frame 0 makes it 1, and the second play ends on its last
    // frame.
    if (playsLeft_ > 1) --playsLeft_;
    next = 0;
  }
  TIEBitmap bitmap;
  int32_t delay = 0;
  QImage frame;
  try {
    if (animation_->Frame(next, bitmap, delay)) frame = bitmap.ToQImage();
  } catch (...) {
  }
  // A frame that cannot be read ends the animation on the last one shown.
  if (frame.isNull()) return;
  imageBox_->SetFrame(frame);
  // In the last play of a 5-frame file, frame 4 meets 4 >= 5 - 1: the timer is not started again
  // and that frame stays.
  const bool lastPlay = playsLeft_ == 1 && animation_->CurrentFrame() >= animation_->FrameCount() - 1;
  if (!lastPlay) frameTimer_.start(delay);
}

// Frames count from 0; a picture without animation is at frame 0 of 0 frames.
int TATViewer::ImageFrame() const { return animation_ ? std::max(0, animation_->CurrentFrame()) : 0; }
int TATViewer::ImageFrameCount() const { return animation_ ? animation_->FrameCount() : 0; }

int TATViewer::GetImageScale() const { return imageBox_ ? imageBox_->Scale() : 100; }

void TATViewer::SetImageScale(int percent) {
  if (imageBox_) imageBox_->SetScale(percent);
}

void TATViewer::ImageScaleInc() {
  if (imageBox_) imageBox_->ScaleInc();
}

void TATViewer::ImageScaleDec() {
  if (imageBox_) imageBox_->ScaleDec();
}

int TATViewer::ImageWidth() const { return imageBox_ ? imageBox_->Picture().width() : 0; }
int TATViewer::ImageHeight() const { return imageBox_ ? imageBox_->Picture().height() : 0; }

bool TATViewer::ImageEffect(TATViewerImageEffect effect) {
  // GIF files are refused even when they have a single frame. A false result, here or below,
  // leaves the picture as it was.
  if (isGif_ || animation_ || !imageBox_ || imageBox_->IsEmpty()) return false;
  const QImage bitmap = CorrectImageToBitmap(imageBox_->Picture(), ImageColor);
  if (bitmap.isNull()) return false;
  const QImage result = ApplyImageEffect(bitmap, effect);
  if (result.isNull()) return false;
  // Saved and set again around SetPicture, so that the effect does not change the zoom.
  const int scale = imageBox_->Scale();
  imageBox_->SetPicture(result);
  imageBox_->SetScale(scale);
  imageBox_->UpdateImageInfo();
  return true;
}

// ---------------------------------------------------------------- text options

void TATViewer::SetTextEncoding(TATEncoding encoding) {
  // Kept here as well, since LoadFileView hands encoding_ to the file view at each load.
  encoding_ = encoding;
  binHex_->SetTextEncoding(encoding);
}

QString TATViewer::TextEncodingName() const {
  if (IsFileViewMode()) return binHex_->TextEncodingName();
  if (mode_ == vmodeRTF) return richEditHoldsText_ ? QStringLiteral("UTF-8") : QStringLiteral("RTF");
  return QString();
}

// Goes to both views whichever is showing. wrap_ also serves files loaded later, when LoadFileView
// and LoadRichText apply it.
void TATViewer::SetTextWrap(bool wrap) {
  wrap_ = wrap;
  binHex_->SetTextWrap(wrap);
  if (richEdit_) richEdit_->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
}

void TATViewer::SetTextFont(const QFont& font) {
  binHex_->SetTextFont(font);
  if (richEdit_) richEdit_->setFont(font);
}

QFont TATViewer::TextFont() const { return binHex_->TextFont(); }

void TATViewer::SetTextSearchIndents(int vertical, int horizontal) {
  // Values outside 0 to 80 are brought to the nearer end, so 100 becomes 80. The rich text search
  // has no copy of its own and reads both indents from the file view.
  binHex_->TextSearchIndentVert = std::clamp(vertical, 0, 80);
  binHex_->TextSearchIndentHorz = std::clamp(horizontal, 0, 80);
}

// ---------------------------------------------------------------- selection

void TATViewer::SelectAll() {
  if (IsFileViewMode()) binHex_->SelectAll();
  else if (mode_ == vmodeRTF && richEdit_) richEdit_->selectAll();
}

void TATViewer::SelectNone() {
  if (IsFileViewMode()) {
    binHex_->SelectNone(true);
  } else if (mode_ == vmodeRTF && richEdit_) {
    // textCursor returns a copy, so the change takes effect only when the cursor is set back.
    QTextCursor cursor = richEdit_->textCursor();
    cursor.clearSelection();
    richEdit_->setTextCursor(cursor);
  }
}

// The result stays true in a mode with nothing to copy here, such as a web page; it turns false
// when the file view reports failure or there is no clipboard.
bool TATViewer::CopyToClipboard(bool asHex) {
  bool ok = true;
  if (IsFileViewMode()) {
    ok = binHex_->CopyToClipboard(asHex);
  } else if (mode_ == vmodeRTF && richEdit_) {
    richEdit_->copy();
  } else if (mode_ == vmodeMedia && imageBox_ && !isIcon_ && !imageBox_->IsEmpty()) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setImage(imageBox_->Picture());
    else ok = false;
  }
  return ok;
}

QString TATViewer::GetTextSelText() const {
  if (IsFileViewMode()) return binHex_->SelTextDecoded();
  // Qt separates the paragraphs of a selection with U+2029, which callers would not expect as a
  // line end.
  if (mode_ == vmodeRTF && richEdit_) return richEdit_->textCursor().selectedText().replace(QChar(0x2029), QLatin1Char('\n'));
  return QString();
}

QString TATViewer::GetTextSelTextW() const {
  if (IsFileViewMode()) return binHex_->SelTextDecoded();
  return GetTextSelText();
}

QString TATViewer::GetTextSelTextShort() const {
  if (IsFileViewMode())
    return binHex_->Core().IsUnicodeMode() ? binHex_->Core().SelTextW(true)
                                           : binHex_->Core().SelTextDecoded(true);
  return GetTextSelText().left(256);
}

void TATViewer::SetNoCtx(bool noCtx) {
  noCtx_ = noCtx;
  const Qt::ContextMenuPolicy policy = noCtx ? Qt::NoContextMenu : Qt::DefaultContextMenu;
  binHex_->setContextMenuPolicy(policy);
  if (richEdit_) richEdit_->setContextMenuPolicy(policy);
}

void TATViewer::SetTextPopupCaption(TATPopupCommand command, const QString& caption) {
  binHex_->SetTextPopupCaption(command, caption);
}

int64_t TATViewer::TextSelStart() const {
  if (IsFileViewMode()) return binHex_->SelStart();
  // In the rich text box, positions and lengths count the document's characters.
  if (mode_ == vmodeRTF && richEdit_) return richEdit_->textCursor().selectionStart();
  return 0;
}

int64_t TATViewer::TextSelLength() const {
  if (IsFileViewMode()) return binHex_->SelLength();
  if (mode_ == vmodeRTF && richEdit_) {
    const QTextCursor cursor = richEdit_->textCursor();
    return cursor.selectionEnd() - cursor.selectionStart();
  }
  return 0;
}

void TATViewer::SetTextSelection(int64_t start, int64_t length) {
  if (IsFileViewMode()) {
    binHex_->SetSelection(start, length, false, true, true);
  } else if (mode_ == vmodeRTF && richEdit_) {
    QTextCursor cursor(richEdit_->document());
    // characterCount includes the final paragraph mark, so the last valid position is one less.
    // For the text "abc" the count is 4: start 2 with length 10 is cut to position 3 and selects
    // the "c".
    cursor.setPosition(static_cast<int>(std::clamp<int64_t>(start, 0, richEdit_->document()->characterCount() - 1)));
    cursor.setPosition(static_cast<int>(std::clamp<int64_t>(start + length, 0, richEdit_->document()->characterCount() - 1)),
                       QTextCursor::KeepAnchor);
    richEdit_->setTextCursor(cursor);
  }
}

void TATViewer::TextScroll(int64_t pos, int indentVert, int indentHorz) {
  if (IsFileViewMode()) binHex_->Scroll(pos, indentVert, indentHorz, true);
}

void TATViewer::IncreaseScale(bool increment) {
  if (IsFileViewMode()) {
    binHex_->IncreaseFontSize(increment);
  } else if (mode_ == vmodeRTF && richEdit_) {
    increment ? richEdit_->zoomIn(1) : richEdit_->zoomOut(1);
  } else if (mode_ == vmodeWeb && web_) {
    increment ? web_->zoomIn(1) : web_->zoomOut(1);
  } else if (mode_ == vmodeMedia) {
    increment ? ImageScaleInc() : ImageScaleDec();
  }
}

void TATViewer::TextPopupMenu(const QPoint& globalPos) {
  if (noCtx_) return;
  if (IsFileViewMode()) binHex_->PopupMenu()->popup(globalPos);
}

void TATViewer::TextEncodingsMenu(const QPoint& globalPos) {
  if (IsFileViewMode()) binHex_->TextEncodingsMenu(globalPos);
}

int TATViewer::PosPercent() const { return IsFileViewMode() ? binHex_->Core().PosPercent() : 0; }

void TATViewer::SetPosPercent(int percent) {
  if (!IsFileViewMode()) return;
  // The core just moves its position; without the Redraw the window would still show the old
  // place.
  binHex_->Core().SetPosPercent(std::clamp(percent, 0, 100));
  binHex_->Redraw();
}

int64_t TATViewer::PosOffset() const { return IsFileViewMode() ? binHex_->Core().PosOffset() : 0; }

void TATViewer::SetPosOffset(int64_t pos) {
  if (!IsFileViewMode()) return;
  binHex_->Core().SetPosOffset(pos);
  binHex_->Redraw();
}

void TATViewer::FocusActiveControl() {
  // Takes no focus while the viewer is hidden or the program has no active window, so loading a
  // file in the background does not pull the focus over.
  if (!isVisible() || !QApplication::activeWindow()) return;
  if (IsFileViewMode()) binHex_->setFocus();
  else if (mode_ == vmodeRTF && richEdit_) richEdit_->setFocus();
  else if (mode_ == vmodeMedia && imageBox_) imageBox_->setFocus();
  else if (mode_ == vmodeWeb && web_) web_->setFocus();
}

// ---------------------------------------------------------------- search

QTextDocument::FindFlags TATViewer::RichFindFlags(TATStreamSearchOptions options) {
  QTextDocument::FindFlags flags;
  if (options & asoCaseSens) flags |= QTextDocument::FindCaseSensitively;
  if (options & asoWholeWords) flags |= QTextDocument::FindWholeWords;
  if (options & asoBackward) flags |= QTextDocument::FindBackward;
  return flags;
}

// Runs a search in the file view under a wait cursor and selects the hit. The cursor is restored
// before the selection is made; without a hit the old selection stays.
bool TATViewer::FindInFileView(const std::function<bool()>& find) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool found = find();
  QApplication::restoreOverrideCursor();
  if (found)
    binHex_->SetSelection(binHex_->SearchResultStart(), binHex_->SearchResultLength(), true, true,
                          true);
  return found;
}

bool TATViewer::FindFirst_(const QString& text, int options) {
  // The bits here are numbered differently from TATStreamSearchOption: 1 is whole words and 2 is
  // case, the other way round, and from the page is 16, not 8. So 5 means whole words backward.
  // Bit 8 is ignored.
  TATStreamSearchOptions converted = 0;
  if (options & 1) converted |= asoWholeWords;
  if (options & 2) converted |= asoCaseSens;
  if (options & 4) converted |= asoBackward;
  if (options & 16) converted |= asoFromPage;
  if (options & 32) converted |= asoShowAll;
  return FindFirst(text, converted);
}

bool TATViewer::FindFirst(const QString& text, TATStreamSearchOptions options) {
  // Stored before the test for an empty text, so searching for nothing also ends the earlier
  // search for FindNext.
  findText_ = text;
  findOptions_ = options;
  if (text.isEmpty()) return false;
  bool found = false;
  if (IsFileViewMode()) {
    found = FindInFileView([&] { return binHex_->FindFirst(text, options, -1); });
  } else if (mode_ == vmodeRTF && richEdit_) {
    found = FindFirstInRichText(text, options);
  }
  // Also true in modes that cannot be searched, where found stays false.
  searchFinished_ = !found;
  return found;
}

// From the first visible line with asoFromPage, else from the start (the
// end, backward); the marks of an earlier asoShowAll go first.
bool TATViewer::FindFirstInRichText(const QString& text, TATStreamSearchOptions options) {
  richEdit_->setExtraSelections({});
  QTextCursor cursor(richEdit_->document());
  if (options & asoFromPage) {
    // The character at the top left of the window. Moving to the start of its line takes in a hit
    // that begins left of the visible part.
    cursor = richEdit_->cursorForPosition(QPoint(0, 0));
    cursor.movePosition(QTextCursor::StartOfLine);
  } else if (options & asoBackward) {
    cursor.movePosition(QTextCursor::End);
  }
  // The box searches from its own cursor, so the starting point has to be set there; this also
  // drops the old selection.
  richEdit_->setTextCursor(cursor);
  const bool found = richEdit_->find(text, RichFindFlags(options));
  if (found) ScrollRichHitIntoView();
  if (options & asoShowAll) {
    QList<QTextEdit::ExtraSelection> marks;
    // The marks cover the whole document whatever the start or direction of the search. The
    // backward flag has to go, since searching backward from position 0 would find nothing.
    const QTextDocument::FindFlags forward = RichFindFlags(options & ~asoBackward);
    // Passing the last hit as the cursor goes on behind its selection, so the loop moves forward
    // each time. It relies on text not being empty, which FindFirst checks.
    for (QTextCursor hit = richEdit_->document()->find(text, 0, forward); !hit.isNull();
         hit = richEdit_->document()->find(text, hit, forward)) {
      QTextEdit::ExtraSelection mark;
      mark.cursor = hit;
      mark.format.setBackground(binHex_->TextColorHi);
      marks.append(mark);
    }
    richEdit_->setExtraSelections(marks);
  }
  return found;
}

// The hit TextSearchIndentVert lines below the top and, when it lies outside
// the window sideways, TextSearchIndentHorz digit widths from the left.
void TATViewer::ScrollRichHitIntoView() {
  richEdit_->ensureCursorVisible();
  QTextCursor start = richEdit_->textCursor();
  // Setting the position drops the selection from this copy and puts it at the hit's first
  // character, so that cursorRect measures the start and not the end.
  start.setPosition(start.selectionStart());
  const QRect hit = richEdit_->cursorRect(start);
  const QFontMetrics metrics(richEdit_->font());
  QScrollBar* vertical = richEdit_->verticalScrollBar();
  // cursorRect is relative to the window, so adding its top to the scroll value brings the hit to
  // the top edge, and the indent then moves it down. A hit at 300 with 5 lines of 20 pixels
  // scrolls by 200 and ends up at 100.
  vertical->setValue(vertical->value() + hit.top() - binHex_->TextSearchIndentVert * metrics.lineSpacing());
  // Measured again, because the scrolling above has moved the rectangle.
  const QRect after = richEdit_->cursorRect(start);
  if (after.left() < 0 || after.left() >= richEdit_->viewport()->width()) {
    QScrollBar* horizontal = richEdit_->horizontalScrollBar();
    horizontal->setValue(horizontal->value() + after.left() -
                         binHex_->TextSearchIndentHorz * metrics.horizontalAdvance(QLatin1Char('0')));
  }
}

bool TATViewer::FindNext(bool findPrevious) {
  if (findText_.isEmpty()) {
    searchFinished_ = true;
    return false;
  }
  bool found = false;
  if (IsFileViewMode()) {
    found = FindInFileView([&] { return binHex_->FindNext(findPrevious); });
  } else if (mode_ == vmodeRTF && richEdit_) {
    // Goes on from the box's current cursor, which the last hit left selected, with the options
    // saved by FindFirst.
    found = richEdit_->find(findText_, RichFindFlags(findOptions_));
    if (found) ScrollRichHitIntoView();
  }
  searchFinished_ = !found;
  return found;
}

bool TATViewer::SearchStarted() const {
  // The file view keeps its own search state; for the other modes a stored text stands for a
  // started search.
  return IsFileViewMode() ? binHex_->SearchStarted() : !findText_.isEmpty();
}

// ---------------------------------------------------------------- printing

void TATViewer::PrintDialog() {
  if (!(IsFileViewMode() || mode_ == vmodeRTF || mode_ == vmodeMedia)) return;
  TATPrintDialog dialog(&printer_, this);
  // printer_ is kept from one printing to the next, so copies and range are put back to their
  // defaults before the dialog shows them.
  printer_.setCopyCount(1);
  printer_.setPrintRange(QPrinter::AllPages);
  const bool hasSelection = TextSelLength() > 0;
  QAbstractPrintDialog::PrintDialogOptions options = QAbstractPrintDialog::PrintToFile;
  // Page ranges are offered just where there are pages to choose: the file view and pictures of
  // several pages. Rich text is printed whole or by selection.
  if (IsFileViewMode() || (mode_ == vmodeMedia && imagePagesCount_ > 1))
    options |= QAbstractPrintDialog::PrintPageRange;
  if (hasSelection) options |= QAbstractPrintDialog::PrintSelection;
  dialog.setOptions(options);
  if (mode_ == vmodeMedia && imagePagesCount_ > 1) dialog.setMinMax(1, imagePagesCount_);
  else dialog.setMinMax(1, std::numeric_limits<int>::max());
  // An existing selection is the preset choice; the user can still change it in the dialog.
  if (hasSelection) printer_.setPrintRange(QPrinter::Selection);
  if (!atviewer::RunModal(dialog)) return;
  const QString title = atviewer::MessageText(atviewer::kMsgViewer) + QStringLiteral(" - ") +
                        QFileInfo(fileName_).fileName();
  if (IsFileViewMode()) {
    TATPrintRange range = TATPrintRange::All;
    if (printer_.printRange() == QPrinter::Selection) range = TATPrintRange::Selection;
    else if (printer_.printRange() == QPrinter::PageRange) range = TATPrintRange::Pages;
    // The view receives the range, page numbers and copy count as values, read after the dialog
    // has closed and so as the user left them.
    binHex_->Print(printer_, range, printer_.fromPage(), printer_.toPage(), printer_.copyCount());
  } else if (mode_ == vmodeRTF && richEdit_) {
    printer_.setDocName(title);
    richEdit_->print(&printer_);
  } else if (mode_ == vmodeMedia && imageBox_ && !imageBox_->IsEmpty()) {
    // The picture, fitted into the printable area.
    printer_.setDocName(title);
    QPainter painter;
    if (!painter.begin(&printer_)) return;
    const QImage& picture = imageBox_->Picture();
    const QRect area = painter.viewport();
    // A picture is made smaller when it does not fit but never larger: 2000 by 1000 on an area of
    // 1000 by 1400 becomes 1000 by 500, while 300 by 200 keeps one printer dot per pixel. It is
    // placed at the top left.
    QSize size = picture.size();
    if (size.width() > area.width() || size.height() > area.height())
      size.scale(area.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(area.topLeft(), size), picture);
    painter.end();
  }
}
