/*
 * Adapts the TATViewer widget to the interface through which the main window drives its text
 * viewer. Calls go straight to one widget, translated only where the two sides differ, as with
 * mode numbers and rotation. The maker at the end creates an adapter together with its widget.
 */
#include "viewers/text/TextViewerComponent.h"

#include "viewers/text/ATViewer.h"

#include <QJsonObject>

namespace ktv::viewers {

namespace {

// Indexed by the numeric mode, so the order must follow TextViewMode, and the bound of 9 in
// AddState must match the number of entries.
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
  // The cast works only while both enumerations number their modes alike.
  TextViewMode Mode() const override { return static_cast<TextViewMode>(viewer_->Mode()); }
  bool IsImage() const override { return viewer_->IsImage(); }
  bool ImageFailed() const override { return viewer_->IsImage() && viewer_->ImageError(); }
  // Static in TATViewer, so the text is not tied to this one widget; the same goes for
  // SetMessagesEnabled.
  void SetMessageText(int id, const QString& text) override { TATViewer::SetMessageText(id, text); }
  QString FileName() const override { return viewer_->FileName(); }
  void SetMessagesEnabled(bool enabled) override { TATViewer::SetMessagesEnabled(enabled); }
  bool Print(QWidget*) override {
    viewer_->PrintDialog();
    return true;
  }
  void SelectAll() override { viewer_->SelectAll(); }
  void SelectNone() override { viewer_->SelectNone(); }
  // Passing 0 sets no search options, and "alpha" then also finds "Alpha". FindNext takes only a
  // direction and relies on the text given here.
  bool FindFirst(const QString& text) override { return viewer_->FindFirst(text, 0); }
  bool FindNext(bool backwards) override { return viewer_->FindNext(backwards); }
  QString SelectedText() const override {
    // Unicode mode has its own getter for the selection; the other modes share the second one.
    return viewer_->Mode() == vmodeUnicode ? viewer_->GetTextSelTextW() : viewer_->GetTextSelText();
  }
  int ImageScale() const override { return viewer_->GetImageScale(); }
  void SetImageScale(int percent) override { viewer_->SetImageScale(percent); }
  void RotateImage(bool clockwise) override { viewer_->ImageEffect(clockwise ? vieRotate90 : vieRotate270); }
  // "file", "mode" (the mode's name), "isImage", the selection ("selStart",
  // "selLength", in the file view's offsets) and the picture's "zoom".
  void AddState(QJsonObject& state) const override {
    state[QStringLiteral("file")] = FileName();
    const int mode = static_cast<int>(Mode());
    state[QStringLiteral("mode")] = QLatin1String(mode >= 0 && mode < 9 ? kModeNames[mode] : "none");
    state[QStringLiteral("isImage")] = IsImage();
    // JSON numbers are doubles, which hold whole offsets exactly up to 2^53.
    state[QStringLiteral("selStart")] = double(viewer_->TextSelStart());
    state[QStringLiteral("selLength")] = double(viewer_->TextSelLength());
    state[QStringLiteral("zoom")] = IsImage() ? viewer_->GetImageScale() : 100;
  }

 private:
  TATViewer* viewer_;  // owned by the viewer panel
};

}  // namespace

ViewerMaker<TextViewer> StandardTextViewerMaker() {
  return [](QWidget* parent) { return std::make_unique<StandardTextViewer>(parent); };
}

}  // namespace ktv::viewers
