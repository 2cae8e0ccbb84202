/*
 * Gives an image view its editing commands as QActions and keeps their enabled and checked states
 * true to the view. Add wraps a handler so that a trigger runs it and then calls Refresh, which
 * reads the state back from the view, the processor and the paint tools instead of trusting the
 * actions. Simple commands go straight to the view or the processor. Commands with settings first
 * run a modal dialog through CurrentDialogs and act only when it is accepted. The brush in tools_
 * is the shared state: the colour, size and rotation commands read their starting values from it.
 * Actions are looked up by object name, so the names used in AddCommands and Refresh must agree.
 */
#include "viewers/image/RedorIvViewActions.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QRegularExpression>
#include <QSpinBox>

#include <cmath>

#include "components/imaging/processing/IEProcessing.h"
#include "viewers/image/RedorIvDialogs.h"
#include "viewers/image/RedorIvProc.h"
#include "viewers/image/RedorIvTools.h"
#include "viewers/image/RedorIvView.h"

// The original sides are raised to at least 1 because the two aspect handlers below divide by
// them.
TIEResizeDialog::TIEResizeDialog(int width, int height, QWidget* parent)
    : QDialog(parent), originalWidth_(std::max(1, width)), originalHeight_(std::max(1, height)) {
  setObjectName(QStringLiteral("RedorIvResizeDialog"));
  setWindowTitle(tr("Resize"));
  auto* form = new QFormLayout(this);
  width_ = new QSpinBox(this);
  height_ = new QSpinBox(this);
  // The range must come before the values: a QSpinBox starts with a maximum of 99, so a width of
  // 800 set first would be cut to 99.
  for (QSpinBox* box : {width_, height_}) box->setRange(1, kIEMaxBitmapSide);
  width_->setObjectName(QStringLiteral("EditWidth"));
  height_->setObjectName(QStringLiteral("EditHeight"));
  // The starting values go in before the valueChanged handlers are connected, so neither side is
  // recomputed from the other while the dialog is being built.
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
  // Scales the height from the original sides, not from the values on show, so rounding does not
  // add up over repeated edits. For an 800x600 image a width of 400 gives 400 * 600 / 800 = 300.
  // The product is taken in double, so large sides cannot overflow an int. The floor of 1 matters
  // for thin images: 1000x10 at width 20 gives 0.2, which rounds to 0.
  connect(width_, &QSpinBox::valueChanged, this, [this](int w) {
    if (syncing_ || !KeepAspect()) return;
    // setValue emits valueChanged at once, so without this flag the height handler would overwrite
    // the width being typed. With a 100x30 image, width 5 gives 1.5, rounded to height 2, and that
    // would turn the width into 7.
    syncing_ = true;
    height_->setValue(std::max(1, int(std::lround(double(w) * originalHeight_ / originalWidth_))));
    syncing_ = false;
  });
  // The same rule in the other direction: 800x600 with a height of 300 gives a width of 400. A
  // result above the spin box maximum is cut to it, and the ratio is then no longer exact.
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

// Answers the dialog without a user. The patterns must match in lower case, while "ok" and "yes"
// match in any case and accept the values as they stand. Any other answer rejects the dialog.
// Numbers pass through the spin boxes and are held to their range, so "size:0x5" gives a width of
// 1; digits too long for an int read as 0 and also end at 1.
bool TIEResizeDialog::ApplyScriptedAnswer(const QString& answer) {
  static const QRegularExpression size(QStringLiteral("^size:(\\d+)x(\\d+)$"));
  static const QRegularExpression width(QStringLiteral("^width:(\\d+)$"));
  if (const auto m = size.match(answer); m.hasMatch()) {
    // The aspect link has to be off before the sides are set. With it on, "size:300x300" for an
    // 800x600 image would set the height to 300 and so push the width back to 400.
    SetKeepAspect(false);
    SetNewWidth(m.captured(1).toInt());
    SetNewHeight(m.captured(2).toInt());
  } else if (const auto m2 = width.match(answer); m2.hasMatch()) {
    // The link is switched on first so that the width handler fills in the height: "width:400" for
    // 800x600 gives 400x300.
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

namespace {

// An invalid QColor becomes black, so a brush colour stored through this helper is a valid one.
QColor Brushed(QColor c) { return c.isValid() ? c : QColor(Qt::black); }

}  // namespace

// The actions have to exist before the first Refresh, which uses the results of Find without a
// null check. The three callbacks then cover changes that do not come from an action, such as a
// colour picked or a selection drawn with the mouse.
TRedorIvViewActions::TRedorIvViewActions(TRedorIvView* view, TRedorIvProc* proc)
    : QObject(view), view_(view), proc_(proc), tools_(std::make_unique<TIEPaintTools>(view, proc)) {
  setObjectName(QStringLiteral("RedorIvViewActions"));
  AddCommands();
  AddTools();
  tools_->OnColorPicked = [this] { Refresh(); };
  view_->OnSelectionChange = [this] { Refresh(); };
  proc_->OnHistoryChange = [this] { Refresh(); };
  Refresh();
}

// The actions go with the view, whose pointer tool they are.
TRedorIvViewActions::~TRedorIvViewActions() { proc_->OnHistoryChange = nullptr; }

// Handlers that need only the view or the processor capture that pointer by value; those that use
// tools_ or a dialog method capture this. Refresh looks up Paste, Undo, Redo, Crop, the units, the
// rulers and the guidelines by the names given here, so a name changed in one place must be
// changed in the other.
void TRedorIvViewActions::AddCommands() {
  TRedorIvView* v = view_;
  TRedorIvProc* p = proc_;
  Add("RedorIvViewSelectAll_USED", tr("Select all"), [v] { v->SelectAll(); });
  Add("RedorIvViewDeselect_USED", tr("Deselect"), [v] { v->Deselect(); });
  Add("RedorIvViewInvertSelection_USED", tr("Invert selection"), [v] { v->InvertSelection(); });
  Add("RedorIvViewCrop_USED", tr("Crop"), [p] { p->CropSel(); });
  Add("RedorIvViewCopyToClipboard_USED", tr("Copy"), [p] { p->CopyToClipboard(); });
  // The secondary colour is read when the command runs, so a change made in the brush dialog
  // applies to the next cut.
  Add("RedorIvViewCutToClipboard_USED", tr("Cut"), [this] { proc_->CutToClipboard(tools_->Brush.Secondary); });
  Add("RedorIvViewPasteFromClipboard_USED", tr("Paste"), [p] { p->PasteFromClipboard(); });
  Add("RedorIvViewFit_USED", tr("Fit"), [v] { v->Fit(); });
  Add("RedorIvViewRotateLeft_USED", tr("Rotate left"), [p] { p->RotateLeft(); });
  Add("RedorIvViewRotateRight_USED", tr("Rotate right"), [p] { p->RotateRight(); });
  Add("RedorIvViewRotate180_USED", tr("Rotate 180"), [p] { p->Rotate180(); });
  Add("RedorIvViewPromptToRotate_USED", tr("Custom rotation"), [this] { PromptToRotate(); });
  Add("RedorIvViewFlipHorizontal_USED", tr("Flip horizontal"), [p] { p->FlipHorizontal(); });
  Add("RedorIvViewFlipVertical_USED", tr("Flip vertical"), [p] { p->FlipVertical(); });
  Add("RedorIvViewPromptToResize_USED", tr("Resize"), [this] { PromptToResize(); });
  Add("RedorIvViewPromptForColor_USED", tr("Select colour"), [this] { PromptForColor(); });
  Add("RedorIvViewConvertToGray_USED", tr("Convert to grey"), [p] { p->ConvertToGray(); });
  Add("RedorIvViewDoAdjustPreviews_USED", tr("Adjust colours"), [this] { AdjustColors(); });
  Add("RedorIvViewMouseAdjustBlackWhite_USED", tr("Adjust brightness"), [this] { AdjustBrightness(); });
  Add("RedorIvViewNegative_USED", tr("Negative"), [p] { p->Negative(); });
  Add("RedorIvViewBrushSize_USED", tr("Brush size"), [this] { BrushProperties(true); });
  Add("RedorIvViewBrushShowProperties_USED", tr("Brush properties"), [this] { BrushProperties(false); });
  Add("RedorIvViewSharpen_USED", tr("Sharpen"), [p] { p->Sharpen(); });
  Add("RedorIvViewDoEffectPreviews_USED", tr("Effects"), [this] { EffectPreviews(); });
  Add("RedorIvViewAutoRedorIvhance_USED", tr("Auto enhance"), [p] { p->AutoEnhance(); });
  Add("RedorIvViewAutoSharp_USED", tr("Auto sharpen"), [p] { p->AutoSharp(); });
  Add("RedorIvViewPixelize_USED", tr("Pixelize"), [p] { p->Pixelize(); });
  Add("RedorIvViewRemoveRedEyes_USED", tr("Remove red eyes"), [p] { p->RemoveRedEyes(); });
  Add("RedorIvViewRemoveChromaKey_USED", tr("Remove green screen"), [p] { p->RemoveChromaKey(); });
  // The units and the captions are paired by index. Refresh compares MeasureUnits() with the same
  // index from 0 to 3, so the order here must also follow the values of the enum.
  const std::pair<const char*, TIEUnits> units[] = {{"RedorIvViewRulerUnitPixels_USED", ieuPixels},
                                                    {"RedorIvViewRulerUnitMillimeters_USED", ieuMillimeters},
                                                    {"RedorIvViewRulerUnitCentimeters_USED", ieuCentimeters},
                                                    {"RedorIvViewRulerUnitInches_USED", ieuInches}};
  const QString captions[] = {tr("Pixels"), tr("Millimetres"), tr("Centimetres"), tr("Inches")};
  for (size_t i = 0; i < 4; ++i)
    Add(units[i].first, captions[i], [v, unit = units[i].second] { v->SetMeasureUnits(unit); }, true);
  // The new state is the opposite of what the view reports, not the action's own check mark, which
  // Qt has already flipped by the time the handler runs.
  Add("RedorIvViewShowRulers_USED", tr("Show rulers"), [v] { v->SetShowRulers(!v->ShowRulers()); }, true);
  Add("RedorIvViewShowGuidelines_USED", tr("Show guidelines"), [v] { v->SetShowGuidelines(!v->ShowGuidelines()); },
      true);
  Add("RedorIvViewUndo_USED", tr("Undo"), [p] { p->Undo(); });
  Add("RedorIvViewRedo_USED", tr("Redo"), [p] { p->Redo(); });
}

// Builds the pointer tools from one table, so a new tool needs just a new row. The last column is
// the paint kind for Painting rows and -1 for the others, where it is not used.
void TRedorIvViewActions::AddTools() {
  using T = TIEMouseTool;
  using K = TIEPaintKind;
  const struct {
    const char* name;
    const char* caption;
    T tool;
    int paint;
  } rows[] = {
      {"RedorIvViewMouseSelect_USED", "Rectangle", T::SelectRectangle, -1},
      {"RedorIvViewMouseSelectCircle_USED", "Circle", T::SelectEllipse, -1},
      {"RedorIvViewMouseSelectPolygon_USED", "Polygon", T::SelectPolygon, -1},
      {"RedorIvViewMouseSelectLasso_USED", "Lasso", T::SelectLasso, -1},
      {"RedorIvViewMouseSelectMagicWand_USED", "Magic wand", T::SelectMagicWand, -1},
      {"RedorIvViewMouseScroll_USED", "Scroll", T::Scroll, -1},
      {"RedorIvViewMouseColorPicker_USED", "Colour picker", T::Painting, int(K::ColorPicker)},
      {"RedorIvViewBrushTool_USED", "Paint brush", T::Painting, int(K::Brush)},
      {"RedorIvViewSprayTool_USED", "Spray can", T::Painting, int(K::Spray)},
      {"RedorIvViewColorFillTool_USED", "Flood fill", T::Painting, int(K::ColorFill)},
      {"RedorIvViewEraserTool_USED", "Eraser", T::Painting, int(K::Eraser)},
      {"RedorIvViewBackgroundEraserTool_USED", "Erase background", T::Painting, int(K::BackgroundEraser)},
      {"RedorIvViewCloneTool_USED", "Clone brush", T::Painting, int(K::Clone)},
      {"RedorIvViewSmudgeTool_USED", "Smudge", T::Painting, int(K::Smudge)},
      {"RedorIvViewBlurTool1_USED", "Blur", T::Painting, int(K::Blur)},
      {"RedorIvViewMotionBlurTool_USED", "Motion blur", T::Painting, int(K::MotionBlur)},
      {"RedorIvViewRetouchTool_USED", "Auto Sharpen", T::Painting, int(K::Sharpen)},
      {"RedorIvViewSmoothTool_USED", "Smooth", T::Painting, int(K::Smooth)},
      {"RedorIvViewPixelizeTool_USED", "Pixelize", T::Painting, int(K::Pixelize)},
      {"RedorIvViewBrightnessTool_USED", "Brightness", T::Painting, int(K::Brightness)},
      {"RedorIvViewMouseMeasureLength_USED", "Length", T::MeasureLength, -1},
      {"RedorIvViewMouseMeasureRect_USED", "Area", T::MeasureRectangle, -1},
      {"RedorIvViewMouseMeasurePath_USED", "Path", T::MeasurePath, -1},
      {"RedorIvViewMouseMeasureAngle_USED", "Angle", T::MeasureAngle, -1},
      {"RedorIvViewMouseMeasureEllipse_USED", "Circular area", T::MeasureEllipse, -1},
  };
  // The handler copies the tool and the paint kind out of the row because the table is a local
  // that is gone once this method returns.
  for (const auto& row : rows) {
    QAction* action = Add(
        row.name, tr(row.caption),
        [this, tool = row.tool, paint = row.paint] {
          // Paint tools all share the one Painting mouse tool, so they start through tools_, which
          // is also told the kind; the rest are set on the view directly.
          if (tool == T::Painting)
            tools_->Start(TIEPaintKind(paint));
          else
            view_->SetMouseTool(tool);
        },
        true);
    // Keeping row.name as a bare pointer is valid after the table is gone, since it points to a
    // string literal. ToolName and Refresh walk this list in table order.
    toolActions_.push_back({action, row.name, row.tool, row.paint});
  }
}

// Creates an action as a direct child of this object, which is where Find and Refresh search. The
// handler is moved into the connection and lives as long as it does.
QAction* TRedorIvViewActions::Add(const char* name, const QString& caption, std::function<void()> handler,
                                  bool checkable) {
  auto* action = new QAction(caption, this);
  action->setObjectName(QLatin1String(name));
  action->setCheckable(checkable);
  connect(action, &QAction::triggered, this, [this, handler = std::move(handler)] {
    // A failing command only means no effect; the view keeps its state.
    try {
      // Only exceptions derived from std::exception are stopped here; anything else passes through
      // and skips the Refresh below.
      handler();
    } catch (const std::exception&) {
    }
    // This also runs after a failed handler. Qt flips a checkable action before it emits
    // triggered, so clicking the tool already in use would uncheck it; Refresh puts the mark back.
    Refresh();
  });
  return action;
}

// The empty name is turned away first because findChild treats a null name as a match for any
// object and would return some action. An unknown name gives null too.
QAction* TRedorIvViewActions::Find(const QString& name) const {
  return name.isEmpty() ? nullptr : findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

// Answers from the check marks, so it is as current as the last Refresh. The first checked tool in
// table order wins.
QString TRedorIvViewActions::ToolName() const {
  for (const ToolAction& t : toolActions_)
    if (t.action->isChecked()) {
      QString name = QString::fromLatin1(t.name);
      // Strips the fixed prefix and suffix: "RedorIvViewBrushTool_USED" gives "BrushTool" and
      // "RedorIvViewMouseScroll_USED" gives "MouseScroll".
      name.remove(QLatin1String("RedorIvView")).remove(QLatin1String("_USED"));
      return name;
    }
  // With no tool checked, the general mouse flags decide between selecting and nothing.
  return view_->MouseInteractGeneral() & miSelect ? QStringLiteral("MouseSelect") : QStringLiteral("None");
}

// The broad enabling pass has to come first, since the Undo, Redo and Crop lines narrow its
// result. The setChecked calls below emit toggled but not triggered, so they cannot start a
// command or bring control back here.
void TRedorIvViewActions::Refresh() {
  const bool image = !view_->IEBitmap()->IsEmpty();
  for (QAction* action : findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
    action->setEnabled(image || action->objectName() == QLatin1String("RedorIvViewPasteFromClipboard_USED"));
  // Undo and Redo while there is a step to take, Crop with a selection.
  Find(QStringLiteral("RedorIvViewUndo_USED"))->setEnabled(image && proc_->CanUndo());
  Find(QStringLiteral("RedorIvViewRedo_USED"))->setEnabled(image && proc_->CanRedo());
  Find(QStringLiteral("RedorIvViewCrop_USED"))->setEnabled(image && view_->Selected());
  const TIEMouseTool tool = view_->MouseTool();
  for (const ToolAction& t : toolActions_) {
    // Paint tools share one mouse tool, so the kind must match as well; otherwise choosing the
    // brush would check the eraser and the rest with it.
    bool on = tool == t.tool && (t.tool != TIEMouseTool::Painting || int(tools_->Kind()) == t.paint);
    // With no explicit tool the flags choose the mark, and selecting goes before scrolling: with
    // both miSelect and miScroll set, only the rectangle tool is checked.
    if (tool == TIEMouseTool::None)
      on = (t.tool == TIEMouseTool::SelectRectangle && (view_->MouseInteractGeneral() & miSelect)) ||
           (t.tool == TIEMouseTool::Scroll && !(view_->MouseInteractGeneral() & miSelect) &&
            (view_->MouseInteractGeneral() & miScroll));
    t.action->setChecked(on);
  }
  const char* units[] = {"RedorIvViewRulerUnitPixels_USED", "RedorIvViewRulerUnitMillimeters_USED",
                         "RedorIvViewRulerUnitCentimeters_USED", "RedorIvViewRulerUnitInches_USED"};
  // These actions are in no exclusive group, so this loop is what clears the old unit when another
  // is chosen.
  for (int i = 0; i < 4; ++i) Find(QLatin1String(units[i]))->setChecked(view_->MeasureUnits() == i);
  Find(QStringLiteral("RedorIvViewShowRulers_USED"))->setChecked(view_->ShowRulers());
  Find(QStringLiteral("RedorIvViewShowGuidelines_USED"))->setChecked(view_->ShowGuidelines());
}

// Returns false for an empty bitmap or a cancelled dialog, otherwise the result of Resample. It is
// public and can be called without its action, so it checks for an image itself, and an exception
// then reaches the caller because the catch in Add is not involved.
bool TRedorIvViewActions::PromptToResize() {
  TIEBitmap* b = view_->IEBitmap();
  if (b->IsEmpty()) return false;
  TIEResizeDialog dialog(b->Width(), b->Height(), view_);
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return false;
  return proc_->Resample(dialog.NewWidth(), dialog.NewHeight());
}

// The background starts from the brush's secondary colour, but the choice goes only to this
// rotation and the brush keeps its own.
void TRedorIvViewActions::PromptToRotate() {
  TIEValuesDialog dialog(QStringLiteral("RedorIvRotateDialog"), tr("Rotate"), view_);
  dialog.AddNumber(QStringLiteral("angle"), tr("Angle (degrees, clockwise)"), -360, 360, 0, 2);
  dialog.AddColor(QStringLiteral("background"), tr("Background"), tools_->Brush.Secondary);
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return;
  proc_->Rotate(dialog.Number(QStringLiteral("angle")), dialog.Color(QStringLiteral("background")));
}

// Cancelling leaves the brush as it was; only an accepted colour is stored, for the paint tools to
// use.
void TRedorIvViewActions::PromptForColor() {
  TIEValuesDialog dialog(QStringLiteral("RedorIvColorDialog"), tr("Select colour"), view_);
  dialog.AddColor(QStringLiteral("color"), tr("Colour"), tools_->Brush.Color);
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return;
  tools_->Brush.Color = Brushed(dialog.Color(QStringLiteral("color")));
}

// One lambda does both the preview and the final change, so the two use the same steps. It holds
// the dialog by reference and reads the fields on each call, so it must not be kept after this
// method returns.
void TRedorIvViewActions::AdjustColors() {
  TIEValuesDialog dialog(QStringLiteral("RedorIvAdjustDialog"), tr("Adjust colours"), view_);
  const char* keys[] = {"hue", "saturation", "lightness", "red", "green", "blue"};
  const QString labels[] = {tr("Hue"), tr("Saturation"), tr("Lightness"), tr("Red"), tr("Green"), tr("Blue")};
  // Hue runs from -180 to 180, saturation and lightness (i of 1 and 2) from -100 to 100, and the
  // three colour channels from -255 to 255.
  for (int i = 0; i < 6; ++i)
    dialog.AddNumber(QLatin1String(keys[i]), labels[i], i == 0 ? -180 : (i < 3 ? -100 : -255), i == 0 ? 180 : (i < 3 ? 100 : 255), 0);
  auto apply = [&dialog](TIEBitmap& b, const ieproc::TIEMaskView& m) {
    const int h = int(dialog.Number("hue")), s = int(dialog.Number("saturation")), l = int(dialog.Number("lightness"));
    // A group whose three values are all 0 is skipped. When both are set, the colour balance works
    // on the result of the hue step, so swapping them can change the picture.
    if (h || s || l) ieproc::HueSaturationLightness(b, h, s, l, m);
    const int r = int(dialog.Number("red")), g = int(dialog.Number("green")), bl = int(dialog.Number("blue"));
    if (r || g || bl) ieproc::ColorBalance(b, r, g, bl, m);
  };
  // The preview passes an empty mask, while the accepted change below goes through ApplyMasked,
  // which supplies the mask.
  dialog.SetPreview(*view_->IEBitmap(), [&apply](TIEBitmap& b) { apply(b, {}); });
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return;
  proc_->ApplyMasked(apply);
}

// Works as AdjustColors does, with one call for both values, which is made even when both are 0.
void TRedorIvViewActions::AdjustBrightness() {
  TIEValuesDialog dialog(QStringLiteral("RedorIvBrightnessDialog"), tr("Adjust brightness"), view_);
  dialog.AddNumber(QStringLiteral("brightness"), tr("Brightness"), -100, 100, 0);
  dialog.AddNumber(QStringLiteral("contrast"), tr("Contrast"), -100, 99, 0);
  auto apply = [&dialog](TIEBitmap& b, const ieproc::TIEMaskView& m) {
    ieproc::BrightnessContrast(b, int(dialog.Number("brightness")), int(dialog.Number("contrast")), m);
  };
  dialog.SetPreview(*view_->IEBitmap(), [&apply](TIEBitmap& b) { apply(b, {}); });
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return;
  proc_->ApplyMasked(apply);
}

// Runs one chosen effect with the settings from a single dialog. The number fields are there
// whatever the effect: sigma serves blur and sharpen, angle and length serve motion blur, block
// serves pixelize, and the others use none.
void TRedorIvViewActions::EffectPreviews() {
  TIEValuesDialog dialog(QStringLiteral("RedorIvEffectsDialog"), tr("Effects"), view_);
  // The labels are matched to IEEffectKeys() by position, so both lists need the same order and
  // length.
  dialog.AddChoice(QStringLiteral("effect"), tr("Effect"), IEEffectKeys(),
                   {tr("Blur"), tr("Sharpen"), tr("Motion blur"), tr("Smooth"), tr("Pixelize"), tr("Negative"),
                    tr("Grey")});
  dialog.AddNumber(QStringLiteral("sigma"), tr("Radius (sigma)"), 0.1, 50, 2, 1);
  dialog.AddNumber(QStringLiteral("angle"), tr("Angle"), -360, 360, 0);
  dialog.AddNumber(QStringLiteral("length"), tr("Length"), 2, 200, 9);
  dialog.AddNumber(QStringLiteral("block"), tr("Block size"), 2, 256, 8);
  auto apply = [&dialog](TIEBitmap& b, const ieproc::TIEMaskView& m) {
    // The choice comes back as a key, not as the translated label, so the comparisons hold in
    // every language. A key without a branch here leaves the bitmap unchanged.
    const QString effect = dialog.Choice(QStringLiteral("effect"));
    const double sigma = dialog.Number(QStringLiteral("sigma"));
    if (effect == QLatin1String("blur")) ieproc::GaussianBlur(b, sigma, m);
    else if (effect == QLatin1String("sharpen")) ieproc::Sharpen(b, sigma, -1, m);
    else if (effect == QLatin1String("motionblur"))
      ieproc::MotionBlur(b, dialog.Number(QStringLiteral("angle")), int(dialog.Number(QStringLiteral("length"))), m);
    else if (effect == QLatin1String("smooth")) ieproc::Smooth(b, m);
    else if (effect == QLatin1String("pixelize")) ieproc::Pixelize(b, int(dialog.Number(QStringLiteral("block"))), m);
    else if (effect == QLatin1String("negative")) ieproc::Negative(b, m);
    else if (effect == QLatin1String("grey")) ieproc::ConvertToGray(b, m);
  };
  dialog.SetPreview(*view_->IEBitmap(), [&apply](TIEBitmap& b) { apply(b, {}); });
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return;
  proc_->ApplyMasked(apply);
}

// Serves both the size command and the full dialog. The brush is a reference into tools_, so the
// assignments at the end take effect at once, and cancelling returns before the first of them.
void TRedorIvViewActions::BrushProperties(bool sizeOnly) {
  TIEBrushProperties& brush = tools_->Brush;
  TIEValuesDialog dialog(sizeOnly ? QStringLiteral("RedorIvBrushSizeDialog") : QStringLiteral("RedorIvBrushDialog"),
                         sizeOnly ? tr("Brush size") : tr("Brush properties"), view_);
  dialog.AddNumber(QStringLiteral("size"), tr("Size"), 1, 500, brush.Size);
  if (!sizeOnly) {
    dialog.AddColor(QStringLiteral("color"), tr("Colour"), brush.Color);
    dialog.AddColor(QStringLiteral("secondary"), tr("Background colour"), brush.Secondary);
    dialog.AddNumber(QStringLiteral("opacity"), tr("Opacity (%)"), 0, 100, brush.Opacity);
    dialog.AddNumber(QStringLiteral("tolerance"), tr("Tolerance"), 0, 255, brush.Tolerance);
    dialog.AddNumber(QStringLiteral("density"), tr("Spray density"), 1, 1000, brush.Density);
    dialog.AddNumber(QStringLiteral("strength"), tr("Strength (%)"), 0, 100, brush.Strength);
  }
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return;
  brush.Size = int(dialog.Number(QStringLiteral("size")));
  // Mirrors the condition above: in the size dialog the other fields were never added, so they
  // must not be read.
  if (sizeOnly) return;
  brush.Color = Brushed(dialog.Color(QStringLiteral("color")));
  brush.Secondary = Brushed(dialog.Color(QStringLiteral("secondary")));
  brush.Opacity = int(dialog.Number(QStringLiteral("opacity")));
  brush.Tolerance = int(dialog.Number(QStringLiteral("tolerance")));
  // The magic wand takes the same tolerance as the brush, so accepting the full dialog changes how
  // the next wand selection behaves too.
  view_->MagicWandTolerance = brush.Tolerance;
  brush.Density = int(dialog.Number(QStringLiteral("density")));
  brush.Strength = int(dialog.Number(QStringLiteral("strength")));
}
