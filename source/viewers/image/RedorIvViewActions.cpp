#include "viewers/image/RedorIvViewActions.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QRegularExpression>
#include <QSpinBox>

#include <cmath>

#include "viewers/image/RedorIvProc.h"
#include "viewers/image/RedorIvView.h"

TIEResizeDialog::TIEResizeDialog(int width, int height, QWidget* parent)
    : QDialog(parent), originalWidth_(std::max(1, width)), originalHeight_(std::max(1, height)) {
  setObjectName(QStringLiteral("RedorIvResizeDialog"));
  setWindowTitle(tr("Resize"));
  auto* form = new QFormLayout(this);
  width_ = new QSpinBox(this);
  height_ = new QSpinBox(this);
  for (QSpinBox* box : {width_, height_}) box->setRange(1, kIEMaxBitmapSide);
  width_->setObjectName(QStringLiteral("EditWidth"));
  height_->setObjectName(QStringLiteral("EditHeight"));
  width_->setValue(originalWidth_);
  height_->setValue(originalHeight_);
  keepAspect_ = new QCheckBox(tr("Keep aspect ratio"), this);
  keepAspect_->setObjectName(QStringLiteral("CheckKeepAspect"));
  keepAspect_->setChecked(true);
  form->addRow(tr("Width"), width_);
  form->addRow(tr("Height"), height_);
  form->addRow(keepAspect_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(width_, &QSpinBox::valueChanged, this, [this](int w) {
    if (syncing_ || !KeepAspect()) return;
    syncing_ = true;
    height_->setValue(std::max(1, int(std::lround(double(w) * originalHeight_ / originalWidth_))));
    syncing_ = false;
  });
  connect(height_, &QSpinBox::valueChanged, this, [this](int h) {
    if (syncing_ || !KeepAspect()) return;
    syncing_ = true;
    width_->setValue(std::max(1, int(std::lround(double(h) * originalWidth_ / originalHeight_))));
    syncing_ = false;
  });
}

int TIEResizeDialog::NewWidth() const { return width_->value(); }
int TIEResizeDialog::NewHeight() const { return height_->value(); }
bool TIEResizeDialog::KeepAspect() const { return keepAspect_->isChecked(); }
void TIEResizeDialog::SetNewWidth(int width) { width_->setValue(width); }
void TIEResizeDialog::SetNewHeight(int height) { height_->setValue(height); }
void TIEResizeDialog::SetKeepAspect(bool keep) { keepAspect_->setChecked(keep); }

bool TIEResizeDialog::ApplyScriptedAnswer(const QString& answer) {
  static const QRegularExpression size(QStringLiteral("^size:(\\d+)x(\\d+)$"));
  static const QRegularExpression width(QStringLiteral("^width:(\\d+)$"));
  if (const auto m = size.match(answer); m.hasMatch()) {
    SetKeepAspect(false);
    SetNewWidth(m.captured(1).toInt());
    SetNewHeight(m.captured(2).toInt());
  } else if (const auto m2 = width.match(answer); m2.hasMatch()) {
    SetKeepAspect(true);
    SetNewWidth(m2.captured(1).toInt());
  } else if (answer.compare(QStringLiteral("ok"), Qt::CaseInsensitive) != 0 &&
             answer.compare(QStringLiteral("yes"), Qt::CaseInsensitive) != 0) {
    reject();
    return false;
  }
  accept();
  return true;
}

TRedorIvViewActions::TRedorIvViewActions(TRedorIvView* view, TRedorIvProc* proc)
    : QObject(view), view_(view), proc_(proc) {
  setObjectName(QStringLiteral("RedorIvViewActions"));
  Add("RedorIvViewSelectAll_USED", tr("Select all"), &TRedorIvViewActions::SelectAll);
  Add("RedorIvViewMouseSelect_USED", tr("Rectangle"), &TRedorIvViewActions::MouseSelect)->setCheckable(true);
  Add("RedorIvViewMouseScroll_USED", tr("Scroll"), &TRedorIvViewActions::MouseScroll)->setCheckable(true);
  Add("RedorIvViewDeselect_USED", tr("Deselect"), &TRedorIvViewActions::Deselect);
  Add("RedorIvViewCrop_USED", tr("Crop"), &TRedorIvViewActions::Crop);
  Add("RedorIvViewCopyToClipboard_USED", tr("Copy"), &TRedorIvViewActions::Copy);
  Add("RedorIvViewPasteFromClipboard_USED", tr("Paste"), &TRedorIvViewActions::Paste);
  Add("RedorIvViewFit_USED", tr("Fit"), &TRedorIvViewActions::Fit);
  Add("RedorIvViewRotateLeft_USED", tr("Rotate left"), &TRedorIvViewActions::RotateLeft);
  Add("RedorIvViewRotateRight_USED", tr("Rotate right"), &TRedorIvViewActions::RotateRight);
  Add("RedorIvViewRotate180_USED", tr("Rotate 180"), &TRedorIvViewActions::Rotate180);
  Add("RedorIvViewFlipHorizontal_USED", tr("Flip horizontal"), &TRedorIvViewActions::FlipHorizontal);
  Add("RedorIvViewFlipVertical_USED", tr("Flip vertical"), &TRedorIvViewActions::FlipVertical);
  Add("RedorIvViewPromptToResize_USED", tr("Resize"), &TRedorIvViewActions::Resize);
  Add("RedorIvViewConvertToGray_USED", tr("Convert to gray"), &TRedorIvViewActions::ConvertToGray);
  Add("RedorIvViewNegative_USED", tr("Negative"), &TRedorIvViewActions::Negative);
  Add("RedorIvViewUndo_USED", tr("Undo"), &TRedorIvViewActions::Undo);
  Add("RedorIvViewRedo_USED", tr("Redo"), &TRedorIvViewActions::Redo);
  view_->OnSelectionChange = [this] { Refresh(); };
  Refresh();
}

QAction* TRedorIvViewActions::Add(const char* name, const QString& caption,
                                  void (TRedorIvViewActions::*handler)()) {
  auto* action = new QAction(caption, this);
  action->setObjectName(QLatin1String(name));
  connect(action, &QAction::triggered, this, [this, handler] {
    // A failing command only means no effect; the view keeps its state.
    try {
      (this->*handler)();
    } catch (const std::exception&) {
    }
    Refresh();
  });
  return action;
}

QAction* TRedorIvViewActions::Find(const QString& name) const {
  return name.isEmpty() ? nullptr : findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

void TRedorIvViewActions::Refresh() {
  const bool image = !view_->IEBitmap()->IsEmpty();
  const bool selected = view_->Selected();
  for (QAction* action : findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QString name = action->objectName();
    bool enabled = image;
    if (name == QLatin1String("RedorIvViewCrop_USED") || name == QLatin1String("RedorIvViewDeselect_USED"))
      enabled = image && selected;
    else if (name == QLatin1String("RedorIvViewUndo_USED"))
      enabled = proc_->CanUndo();
    else if (name == QLatin1String("RedorIvViewRedo_USED"))
      enabled = proc_->CanRedo();
    else if (name == QLatin1String("RedorIvViewPasteFromClipboard_USED"))
      enabled = true;
    action->setEnabled(enabled);
  }
  Find(QStringLiteral("RedorIvViewMouseSelect_USED"))->setChecked(view_->MouseInteractGeneral() & miSelect);
  Find(QStringLiteral("RedorIvViewMouseScroll_USED"))->setChecked(view_->MouseInteractGeneral() & miScroll);
}

bool TRedorIvViewActions::PromptToResize() {
  TIEBitmap* b = view_->IEBitmap();
  if (b->IsEmpty()) return false;
  TIEResizeDialog dialog(b->Width(), b->Height(), view_);
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return false;
  return proc_->Resample(dialog.NewWidth(), dialog.NewHeight());
}

void TRedorIvViewActions::SelectAll() { view_->SelectAll(); }
void TRedorIvViewActions::MouseSelect() {
  view_->SetMouseInteractGeneral((view_->MouseInteractGeneral() & ~miScroll) | miSelect);
}
void TRedorIvViewActions::MouseScroll() {
  view_->SetMouseInteractGeneral((view_->MouseInteractGeneral() & ~miSelect) | miScroll);
}
void TRedorIvViewActions::Deselect() { view_->Deselect(); }
void TRedorIvViewActions::Crop() { proc_->CropSel(); }
void TRedorIvViewActions::Copy() { proc_->CopyToClipboard(); }
void TRedorIvViewActions::Paste() { proc_->PasteFromClipboard(); }
void TRedorIvViewActions::Fit() { view_->Fit(); }
void TRedorIvViewActions::RotateLeft() { proc_->RotateLeft(); }
void TRedorIvViewActions::RotateRight() { proc_->RotateRight(); }
void TRedorIvViewActions::Rotate180() { proc_->Rotate180(); }
void TRedorIvViewActions::FlipHorizontal() { proc_->FlipHorizontal(); }
void TRedorIvViewActions::FlipVertical() { proc_->FlipVertical(); }
void TRedorIvViewActions::Resize() { PromptToResize(); }
void TRedorIvViewActions::ConvertToGray() { proc_->ConvertToGray(); }
void TRedorIvViewActions::Negative() { proc_->Negative(); }
void TRedorIvViewActions::Undo() { proc_->Undo(); }
void TRedorIvViewActions::Redo() { proc_->Redo(); }
