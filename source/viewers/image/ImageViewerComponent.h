// The image view as the main window's image viewer: the view, its image
// processor (undo limit 30) and its editing actions behind the viewers'
// ImageViewer interface. Loads and saves go through the view's engine; what
// is particular to GIF files (one read, the animation and its loop) is here.
#pragma once

#include <QPointer>

#include <memory>
#include <string>

#include "viewers/ViewerComponents.h"

class TStream;
class TRedorIvProc;
class TRedorIvView;
class TRedorIvViewActions;
class TIEPaintTools;

namespace ktv::imageview {

class ImageViewerComponent : public ktv::viewers::ImageViewer {
 public:
  explicit ImageViewerComponent(QWidget* parent);
  ~ImageViewerComponent() override;

  QWidget* Widget() override;
  bool Modified() const override;
  // The image save dialog (ten formats, and the format options of the
  // engine's parameters), then the engine's save by the chosen name's
  // extension. False when the dialog was cancelled or the
  // write failed (a warning box then gives the engine's reason, and the
  // image stays modified).
  bool Save(QWidget* owner) override;
  // The print preview of the picture; true when it was printed.
  bool Print(QWidget* owner) override;
  // "zoom", and the bitmap's "width" and "height".
  void AddState(QJsonObject& state) const override;
  QString StatusText() const override;

  bool LoadFromFile(const QString& file, bool detectByContent) override;
  void SetPlaying(bool loop, bool playing) override;
  void SetModified(bool modified) override;
  void ClearAll() override;
  void ResetState() override;
  QAction* FindAction(const QString& name) override;
  double Zoom() const override;
  void SetZoom(double zoom) override;

  // The frames of the GIF shown (0 for other images).
  int GifImageCount() const;
  TRedorIvView* View() const;
  TRedorIvProc* Proc() const { return proc_.get(); }
  TIEPaintTools* Tools() const;

 private:
  bool LoadNamedGif(const std::string& path, bool detectByContent, std::unique_ptr<TStream>& opened);

  QPointer<TRedorIvView> view_;
  std::unique_ptr<TRedorIvProc> proc_;
  TRedorIvViewActions* actions_;
};

// The maker to register as RegisteredViewers().image.
ktv::viewers::ViewerMaker<ktv::viewers::ImageViewer> StandardImageViewerMaker();

}  // namespace ktv::imageview
