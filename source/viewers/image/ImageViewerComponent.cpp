#include "viewers/image/ImageViewerComponent.h"

#include <QFileInfo>

#include "viewers/image/RedorIvProc.h"
#include "viewers/image/RedorIvView.h"
#include "viewers/image/RedorIvViewActions.h"
#include "formats/image/gifanim/GIFComposition.h"
#include "platform/system/Dialogs.h"

namespace ktv::imageview {

namespace {

constexpr int kFormUndoLimit = 30;

bool IsGifName(const QString& file) { return QFileInfo(file).suffix().compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0; }

}  // namespace

QString ImageSaveFilter() {
  return QStringLiteral(
      "JPEG Image (*.jpeg);;Portable Network Graphics (*.png);;Windows Bitmap (*.bmp);;TIFF Image (*.tiff);;"
      "GIF Image (*.gif);;Photoshop PSD (*.psd);;Scalable Vector Graphics (*.svg);;JPEG2000 (*.jp2);;"
      "Windows Icon (*.ico);;Portable Pixmap (*.pxm)");
}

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

bool ImageViewerComponent::Modified() const { return view_->Modified(); }

void ImageViewerComponent::SetModified(bool modified) { view_->SetModified(modified); }

bool ImageViewerComponent::LoadFromFile(const QString& file, bool detectByContent) {
  view_->SetAnimation(nullptr);
  proc_->ClearUndo();
  TRedorIvIO* io = view_->GetRedorIvIO();
  const std::string path = file.toStdString();
  try {
    if (!io->LoadFromFile(path, detectByContent)) return false;
  } catch (const std::exception&) {
    return false;  // a file that cannot be opened is a failed attempt
  }
  if (io->Params().GIF_ImageCount() >= 2 || IsGifName(file)) {
    auto animation = std::make_unique<TIEGIFAnimation>();
    if (animation->Open(path) && animation->FrameCount() >= 2) {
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
  view_->IEBitmap()->SetModified(false);
  actions_->Refresh();
  return true;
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
  const std::optional<QString> chosen = ktv::platform::CurrentDialogs().AskSaveFile(
      owner, QString(), proposed, ImageSaveFilter(), QStringLiteral("SaveRedorIvDialog1"));
  if (!chosen) return false;
  io->Params().SetFileName(chosen->toStdU16String());
  io->SaveToFile(chosen->toStdString(), 0);
  view_->SetModified(false);
  return true;
}

std::function<std::unique_ptr<ktv::shell::ImageViewer>(QWidget* parent)> StandardImageViewerMaker() {
  return [](QWidget* parent) { return std::make_unique<ImageViewerComponent>(parent); };
}

}  // namespace ktv::imageview
