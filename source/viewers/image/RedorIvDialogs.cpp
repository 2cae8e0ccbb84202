/*
 * Builds a modal form of keyed values and reads them back by the same keys. Each Add method
 * creates a widget, files it under its key and, through the widget's signal, leads a user's change
 * to UpdatePreview, which runs the caller's function on a fresh copy of a thumbnail. Scripted
 * answers go through SetValue into the same widgets, so a script and a user end in the same state.
 * Colours are the exception: their value lives in a map beside the button, which only displays it.
 */
#include "viewers/image/RedorIvDialogs.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

#include "components/imaging/processing/IEProcessing.h"

namespace {

constexpr int kPreviewSide = 240;

// The text is the colour's #rrggbb name, the same form SetValue accepts from a script.
void ShowColor(QPushButton* button, QColor colour) {
  button->setText(colour.name());
  QPixmap swatch(16, 16);
  swatch.fill(colour);
  button->setIcon(QIcon(swatch));
}

}  // namespace

QStringList IEEffectKeys() {
  return {QStringLiteral("blur"), QStringLiteral("sharpen"), QStringLiteral("motionblur"), QStringLiteral("smooth"),
          QStringLiteral("pixelize"), QStringLiteral("negative"), QStringLiteral("grey")};
}

TIEValuesDialog::TIEValuesDialog(const QString& objectName, const QString& title, QWidget* parent) : QDialog(parent) {
  setObjectName(objectName);
  setWindowTitle(title);
  form_ = new QFormLayout(this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("Buttons"));
  // The button row goes in first and must stay last: the Add methods insert at rowCount() - 1,
  // directly above it. With only the buttons present the count is 1, so the first value lands in
  // row 0.
  form_->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TIEValuesDialog::AddNumber(const QString& key, const QString& label, double min, double max, double value,
                                int decimals) {
  auto* box = new QDoubleSpinBox(this);
  box->setObjectName(QStringLiteral("Edit_") + key);
  box->setDecimals(decimals);
  box->setRange(min, max);
  box->setValue(value);
  form_->insertRow(form_->rowCount() - 1, label, box);
  numbers_.insert(key, box);
  // Connected after setValue, so filling in the starting value does not trigger a preview.
  connect(box, &QDoubleSpinBox::valueChanged, this, [this] { UpdatePreview(); });
}

void TIEValuesDialog::AddChoice(const QString& key, const QString& label, const QStringList& keys,
                                const QStringList& captions, int current) {
  auto* box = new QComboBox(this);
  box->setObjectName(QStringLiteral("Combo_") + key);
  // A choice with no caption shows its key. The key is kept as item data, which Choice and
  // SetValue use, so captions can change freely.
  for (int i = 0; i < keys.size(); ++i) box->addItem(captions.value(i, keys[i]), keys[i]);
  box->setCurrentIndex(current);
  form_->insertRow(form_->rowCount() - 1, label, box);
  choices_.insert(key, box);
  connect(box, &QComboBox::currentIndexChanged, this, [this] { UpdatePreview(); });
}

void TIEValuesDialog::AddColor(const QString& key, const QString& label, QColor value) {
  auto* button = new QPushButton(this);
  button->setObjectName(QStringLiteral("Color_") + key);
  ShowColor(button, value);
  colorValues_.insert(key, value);
  form_->insertRow(form_->rowCount() - 1, label, button);
  colors_.insert(key, button);
  connect(button, &QPushButton::clicked, this, [this, key, button] {
    const QColor chosen = QColorDialog::getColor(colorValues_.value(key), this);
    // The colour is invalid when the picker was cancelled; the old one then stays.
    if (!chosen.isValid()) return;
    colorValues_[key] = chosen;
    ShowColor(button, chosen);
    UpdatePreview();
  });
}

void TIEValuesDialog::SetPreview(const TIEBitmap& source, std::function<void(TIEBitmap&)> apply) {
  apply_ = std::move(apply);
  thumbnail_ = source;
  // Only an image with a side over 240 is shrunk: 200 by 100 stays as it is, 960 by 480 is
  // resampled. Shrinking once here keeps every later preview cheap.
  if (ieproc::MakeWorkable(thumbnail_, true) &&
      (thumbnail_.Width() > kPreviewSide || thumbnail_.Height() > kPreviewSide)) {
    int32_t w = 0, h = 0;
    IEGetFitResampleSize(thumbnail_.Width(), thumbnail_.Height(), kPreviewSide, kPreviewSide, w, h);
    ieproc::Resample(thumbnail_, w, h);
  }
  previewLabel_ = new QLabel(this);
  previewLabel_->setObjectName(QStringLiteral("Preview"));
  previewLabel_->setMinimumSize(kPreviewSide, kPreviewSide);
  previewLabel_->setAlignment(Qt::AlignCenter);
  form_->insertRow(0, previewLabel_);
  UpdatePreview();
}

void TIEValuesDialog::UpdatePreview() {
  if (!previewLabel_ || !apply_) return;
  // Starts again from the untouched thumbnail, otherwise each change would be applied on top of
  // the previous result.
  preview_ = thumbnail_;
  if (!preview_.IsEmpty()) apply_(preview_);
  previewLabel_->setPixmap(QPixmap::fromImage(preview_.ToQImage()));
}

double TIEValuesDialog::Number(const QString& key) const {
  const QDoubleSpinBox* box = numbers_.value(key);
  return box ? box->value() : 0;
}

QString TIEValuesDialog::Choice(const QString& key) const {
  const QComboBox* box = choices_.value(key);
  return box ? box->currentData().toString() : QString();
}

QColor TIEValuesDialog::Color(const QString& key) const { return colorValues_.value(key); }

bool TIEValuesDialog::SetValue(const QString& key, const QString& value) {
  if (QDoubleSpinBox* box = numbers_.value(key)) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    // Checked here because the spin box would silently clamp an out-of-range number instead of
    // refusing it.
    if (!ok || v < box->minimum() || v > box->maximum()) return false;
    box->setValue(v);
    return true;
  }
  if (QComboBox* box = choices_.value(key)) {
    const int index = box->findData(value);
    if (index < 0) return false;
    box->setCurrentIndex(index);
    return true;
  }
  if (QPushButton* button = colors_.value(key)) {
    const QColor colour = QColor::fromString(value);
    if (!colour.isValid()) return false;
    colorValues_[key] = colour;
    ShowColor(button, colour);
    // Called directly because a button has no value signal; the spin box and the combo box reach
    // the preview through theirs.
    UpdatePreview();
    return true;
  }
  return false;
}

// Applies the pairs from left to right and rejects the dialog at the first one that has no key, an
// unknown key or an unacceptable value. Pairs before it stay applied: "a=1;b" sets a, then rejects
// because b has no equals sign. An empty answer accepts the values shown.
bool TIEValuesDialog::ApplyScriptedAnswer(const QString& answer) {
  if (answer.compare(QLatin1String("ok"), Qt::CaseInsensitive) != 0 &&
      answer.compare(QLatin1String("yes"), Qt::CaseInsensitive) != 0) {
    for (const QString& pair : answer.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const qsizetype equals = pair.indexOf(QLatin1Char('='));
      if (equals <= 0 || !SetValue(pair.left(equals).trimmed(), pair.mid(equals + 1).trimmed())) {
        reject();
        return false;
      }
    }
  }
  accept();
  return true;
}
