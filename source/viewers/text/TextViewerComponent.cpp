#include "viewers/text/TextViewerComponent.h"

#include "viewers/text/ATViewer.h"

#include <QJsonObject>

namespace ktv::viewers {

namespace {

const char* const kModeNames[] = {"none", "text", "binary", "hex", "unicode", "rtf", "media", "web", "plugin"};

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
  // "file", "mode" (the mode's name) and "isImage".
  void AddState(QJsonObject& state) const override {
    state[QStringLiteral("file")] = FileName();
    const int mode = static_cast<int>(Mode());
    state[QStringLiteral("mode")] = QLatin1String(mode >= 0 && mode < 9 ? kModeNames[mode] : "none");
    state[QStringLiteral("isImage")] = IsImage();
  }

 private:
  TATViewer* viewer_;  // owned by the viewer panel
};

}  // namespace

ViewerMaker<TextViewer> StandardTextViewerMaker() {
  return [](QWidget* parent) { return std::make_unique<StandardTextViewer>(parent); };
}

}  // namespace ktv::viewers
