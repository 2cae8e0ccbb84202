// The image view as the main window's image viewer: the view, its image
// processor (undo limit 30) and its editing actions behind the shell's
// ImageViewer interface. Loads and saves go through the view's engine.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>

#include "viewers/ViewerComponents.h"

class TRedorIvProc;
class TRedorIvView;
class TRedorIvViewActions;

namespace ktv::imageview {

class ImageViewerComponent : public ktv::shell::ImageViewer {
 public:
  explicit ImageViewerComponent(QWidget* parent);
  ~ImageViewerComponent() override;

  QWidget* Widget() override;
  bool Modified() const override;
  // The image save dialog (ten formats), then the engine's save by the
  // chosen name's extension. False only when the dialog was cancelled.
  bool Save(QWidget* owner) override;

  bool LoadFromFile(const QString& file, bool detectByContent) override;
  int GifImageCount() const override;
  void SetPlaying(bool loop, bool playing) override;
  void SetModified(bool modified) override;
  void ClearAll() override;
  void ResetState() override;
  QAction* FindAction(const QString& name) override;

  TRedorIvView* View() const;
  TRedorIvProc* Proc() const { return proc_.get(); }

 private:
  QPointer<TRedorIvView> view_;
  std::unique_ptr<TRedorIvProc> proc_;
  TRedorIvViewActions* actions_;
};

// The filter of the image save dialog, in its order.
QString ImageSaveFilter();

// The maker to register as RegisteredViewers().image.
std::function<std::unique_ptr<ktv::shell::ImageViewer>(QWidget* parent)> StandardImageViewerMaker();

}  // namespace ktv::imageview
