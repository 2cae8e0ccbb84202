#include "viewers/image/ImageViewerComponent.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>

#include "formats/common/Stream.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/EngineStreams.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/gifanim/GIFComposition.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "core/MessageBoxes.h"
#include "platform/system/Dialogs.h"
#include "platform/system/PrintDialog.h"
#include "viewers/image/RedorIvProc.h"
#include "viewers/image/RedorIvTools.h"
#include "viewers/image/RedorIvView.h"
#include "viewers/image/RedorIvViewActions.h"
#include "viewers/image/SaveImageDialog.h"

namespace ktv::imageview {

namespace {

constexpr int kFormUndoLimit = 30;

bool HasGifSuffix(const QString& file) {
  return QFileInfo(file).suffix().compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0;
}

// Whether the name's extension, read as the file-type table reads it (upper
// case, one trailing quote cut, blanks trimmed), is ".GIF".
bool IsGifName(const QString& file) {
  const QString name = QFileInfo(file).fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  QString ext = name.mid(dot);
  if (ext.endsWith(QLatin1Char('"')) || ext.endsWith(QLatin1Char('\''))) ext.chop(1);
  qsizetype begin = 0, end = ext.size();
  while (begin < end && ext[begin].unicode() <= 32) ++begin;
  while (end > begin && ext[end - 1].unicode() <= 32) --end;
  return ext.mid(begin, end - begin).compare(QLatin1String(".GIF"), Qt::CaseInsensitive) == 0;
}

}  // namespace

ImageViewerComponent::ImageViewerComponent(QWidget* parent)
    : view_(new TRedorIvView(parent)), proc_(std::make_unique<TRedorIvProc>()) {
  view_->hide();
  proc_->SetAttachedView(view_);
  proc_->SetUndoLimit(kFormUndoLimit);
  actions_ = new TRedorIvViewActions(view_, proc_.get());
}

ImageViewerComponent::~ImageViewerComponent() {
  // The actions are the view's children and use the processor: both go now,
  // unless the parent panel already took the view with it.
  delete view_.data();
  proc_->SetAttachedView(nullptr);
}

QWidget* ImageViewerComponent::Widget() { return view_; }

TRedorIvView* ImageViewerComponent::View() const { return view_.data(); }

TIEPaintTools* ImageViewerComponent::Tools() const { return actions_->PaintTools(); }

bool ImageViewerComponent::Modified() const { return view_->Modified(); }

void ImageViewerComponent::SetModified(bool modified) { view_->SetModified(modified); }

bool ImageViewerComponent::LoadFromFile(const QString& file, bool detectByContent) {
  view_->SetAnimation(nullptr);
  proc_->ClearUndo();
  TRedorIvIO* io = view_->GetRedorIvIO();
  const std::string path = file.toStdString();
  std::unique_ptr<TStream> gif;  // a GIF's opened file, kept for its animation
  bool loaded = false;
  try {
    loaded = IEFilenameToFileFormat(path) == ioGIF ? LoadNamedGif(path, detectByContent, gif)
                                                   : io->LoadFromFile(path, detectByContent);
  } catch (const std::exception&) {
    loaded = false;  // a file that cannot be opened is a failed attempt
  }
  if (loaded && (io->Params().GIF_ImageCount() >= 2 || HasGifSuffix(file))) {
    auto animation = std::make_unique<TIEGIFAnimation>();
    bool opened = false;
    try {
      if (gif) {
        gif->SetPosition(0);
        opened = animation->Open(std::move(gif), path);
      } else {
        opened = animation->Open(path);
      }
    } catch (const std::exception&) {
      opened = false;
    }
    if (opened && animation->FrameCount() >= 2) {
      // Frame 0 as composed on the logical screen, not as stored.
      TIEBitmap first;
      int32_t delay = 0;
      if (animation->Frame(0, first, delay)) {
        view_->IEBitmap()->Assign(first);
        view_->Update();
      }
      view_->SetAnimation(std::move(animation));
    }
  }
  if (loaded) {
    view_->IEBitmap()->SetModified(false);
    actions_->Refresh();
  }
  // A file named as a GIF loops when it has two frames or more, and stands
  // still otherwise (also after a failed load).
  if (IsGifName(file)) {
    const bool animated = GifImageCount() >= 2;
    SetPlaying(animated, animated);
  }
  return loaded;
}

// The engine's load of a file named as a GIF (by its name, then by content),
// through one opening of the file that the animation then reads on.
bool ImageViewerComponent::LoadNamedGif(const std::string& path, bool detectByContent,
                                        std::unique_ptr<TStream>& opened) {
  TRedorIvIO* io = view_->GetRedorIvIO();
  opened = std::make_unique<TFileStream>(path, TFileStream::Mode::Read);
  const bool loaded = io->LoadFromStream(*opened, ioGIF);
  io->Params().SetFileName(IEToU16(path));
  if (loaded || !detectByContent) return loaded;
  int32_t contentType = ioUnknown;
  try {
    opened->SetPosition(0);
    contentType = FindStreamFormat(*opened);
  } catch (const std::exception&) {
  }
  opened.reset();
  return contentType != ioGIF && io->LoadFromFile(path, contentType);
}

int ImageViewerComponent::GifImageCount() const {
  return std::max(view_->AnimationFrameCount(), int(view_->GetRedorIvIO()->Params().GIF_ImageCount()));
}

void ImageViewerComponent::SetPlaying(bool loop, bool playing) {
  view_->SetPlayLoop(loop);
  view_->SetPlaying(playing);
}

void ImageViewerComponent::ClearAll() {
  view_->ClearAll();
  proc_->ClearUndo();
  actions_->Refresh();
}

void ImageViewerComponent::ResetState() {
  view_->ResetState();
  view_->ClearEvents();
  actions_->Refresh();
}

QAction* ImageViewerComponent::FindAction(const QString& name) { return actions_->Find(name); }

bool ImageViewerComponent::Save(QWidget* owner) {
  TRedorIvIO* io = view_->GetRedorIvIO();
  const QString proposed = QString::fromStdU16String(io->Params().FileName());
  // The dialog's format options edit the engine's parameters directly.
  TSaveRedorIvDialog dialog(io->Params(), proposed, owner);
  if (!ktv::platform::CurrentDialogs().RunModal(dialog) || dialog.FileName().isEmpty()) return false;
  const std::optional<QString> chosen = dialog.FileName();
  // A failed write keeps the changes and says why.
  bool written = false;
  QString error;
  // A depth chosen in the format options is not replaced by the bitmap's.
  const bool autoDepth = IEGlobalSettings().AutoSetBitDepth;
  if (dialog.DepthChosen()) IEGlobalSettings().AutoSetBitDepth = false;
  try {
    written = io->SaveToFile(chosen->toStdString(), 0) && !io->Aborting();
    error = QString::fromStdString(io->LastError());
  } catch (const std::exception& failure) {
    error = QString::fromUtf8(failure.what());
  }
  IEGlobalSettings().AutoSetBitDepth = autoDepth;
  if (!written) {
    WarningBox("%ls", error.isEmpty() ? QStringLiteral("The image could not be saved.") : error);
    return false;
  }
  io->Params().SetFileName(chosen->toStdU16String());
  view_->SetModified(false);
  return true;
}

bool ImageViewerComponent::Print(QWidget* owner) {
  const QImage picture = view_->IEBitmap()->ToQImage();
  if (picture.isNull()) return false;
  ktv::platform::ScriptablePrintPreviewDialog preview(owner);
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, [&picture](QPrinter* printer) {
    // The picture, fitted into the printable area and never enlarged.
    QPainter painter;
    if (!painter.begin(printer)) return;
    const QRect page = painter.viewport();
    QSize size = picture.size();
    if (size.width() > page.width() || size.height() > page.height())
      size.scale(page.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(page.topLeft(), size), picture);
  });
  return ktv::platform::CurrentDialogs().RunModal(preview);
}

double ImageViewerComponent::Zoom() const { return view_->Zoom(); }

void ImageViewerComponent::SetZoom(double zoom) { view_->SetZoom(zoom); }

QString ImageViewerComponent::StatusText() const {
  const int width = view_->IEBitmap()->Width(), height = view_->IEBitmap()->Height();
  if (width <= 0 || height <= 0) return QString();
  return QStringLiteral("%1 x %2 pixels  %3%").arg(width).arg(height).arg(qRound(view_->Zoom()));
}

void ImageViewerComponent::AddState(QJsonObject& state) const {
  state[QStringLiteral("zoom")] = view_->Zoom();
  state[QStringLiteral("width")] = view_->IEBitmap()->Width();
  state[QStringLiteral("height")] = view_->IEBitmap()->Height();
  const QRect selection = view_->SelectionRect();
  state[QStringLiteral("selection")] =
      QJsonArray{selection.x(), selection.y(), selection.width(), selection.height()};
  state[QStringLiteral("tool")] = actions_->ToolName();
  state[QStringLiteral("measure")] = view_->MeasureText();
  state[QStringLiteral("units")] = TRedorIvView::UnitsSuffix(view_->MeasureUnits());
  state[QStringLiteral("rulers")] = view_->ShowRulers();
  state[QStringLiteral("guidelines")] = view_->ShowGuidelines();
  state[QStringLiteral("guides")] = int(view_->Guides().size());
  state[QStringLiteral("brushColor")] = actions_->PaintTools()->Brush.Color.name();
  state[QStringLiteral("brushSize")] = actions_->PaintTools()->Brush.Size;
}

ktv::viewers::ViewerMaker<ktv::viewers::ImageViewer> StandardImageViewerMaker() {
  return [](QWidget* parent) { return std::make_unique<ImageViewerComponent>(parent); };
}

}  // namespace ktv::imageview
