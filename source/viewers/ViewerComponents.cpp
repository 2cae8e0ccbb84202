#include "viewers/ViewerComponents.h"

#include "viewers/text/ATViewer.h"

namespace ktv::shell {

namespace {

// The text and binary viewer as the main window sets it up: undetected files
// in hex (never the empty mode), never the web mode by detection.
class StandardTextViewer : public TextViewer {
 public:
  explicit StandardTextViewer(QWidget* parent) : viewer_(new TATViewer(parent)) {
    viewer_->setObjectName(QStringLiteral("ViewerAT"));
    viewer_->ModeUndetected = vmodeHex;
    viewer_->ModeUndetectedCfm = false;
    viewer_->ModesDisabledForDetect = ModeBit(vmodeWeb);
    viewer_->hide();
  }
  QWidget* Widget() override { return viewer_; }
  bool Open(const QString& file) override { return viewer_->Open(file); }
  TextViewMode Mode() const override { return static_cast<TextViewMode>(viewer_->Mode()); }
  bool IsImage() const override { return viewer_->IsImage(); }
  void SetMessageText(int id, const QString& text) override { TATViewer::SetMessageText(id, text); }
  QString FileName() const override { return viewer_->FileName(); }
  void SetMessagesEnabled(bool enabled) override { TATViewer::SetMessagesEnabled(enabled); }

 private:
  TATViewer* viewer_;  // owned by the viewer panel
};

}  // namespace

ViewerMakers& RegisteredViewers() {
  static ViewerMakers makers;
  return makers;
}

std::function<std::unique_ptr<TextViewer>(QWidget* parent)> StandardTextViewerMaker() {
  return [](QWidget* parent) { return std::make_unique<StandardTextViewer>(parent); };
}

}  // namespace ktv::shell
