// The dialogs of the image view's commands: values in a form, some with a
// preview of the image as it would become. Scripted answers name the values
// "key=value;key=value" (colours as #rrggbb, choices by their key) and
// accept; "ok" accepts the values shown.
#pragma once

#include <QColor>
#include <QDialog>
#include <QMap>

#include <functional>

#include "components/imaging/IEBitmap.h"
#include "platform/system/Dialogs.h"

class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QPushButton;

class TIEValuesDialog : public QDialog, public ktv::platform::ScriptableDialog {
  Q_OBJECT
 public:
  TIEValuesDialog(const QString& objectName, const QString& title, QWidget* parent = nullptr);
  void AddNumber(const QString& key, const QString& label, double min, double max, double value, int decimals = 0);
  void AddChoice(const QString& key, const QString& label, const QStringList& keys, const QStringList& captions,
                 int current = 0);
  void AddColor(const QString& key, const QString& label, QColor value);
  // A preview of `source` (shrunk to a thumbnail) through `apply`, redone
  // whenever a value changes.
  void SetPreview(const TIEBitmap& source, std::function<void(TIEBitmap&)> apply);

  double Number(const QString& key) const;
  QString Choice(const QString& key) const;
  QColor Color(const QString& key) const;
  // The thumbnail as the preview shows it (empty without a preview).
  const TIEBitmap& PreviewBitmap() const { return preview_; }

  bool ApplyScriptedAnswer(const QString& answer) override;

 private:
  void UpdatePreview();
  bool SetValue(const QString& key, const QString& value);

  QFormLayout* form_;
  QMap<QString, QDoubleSpinBox*> numbers_;
  QMap<QString, QComboBox*> choices_;
  QMap<QString, QPushButton*> colors_;
  QMap<QString, QColor> colorValues_;
  QLabel* previewLabel_ = nullptr;
  TIEBitmap thumbnail_, preview_;
  std::function<void(TIEBitmap&)> apply_;
};

// The effects the effects dialog offers, by key.
QStringList IEEffectKeys();
