// The image save dialog ("SaveRedorIvDialog1"): the file dialog with the ten
// formats of the save, and its advanced button, which edits the engine's
// save parameters for the chosen format (JPEG quality, progressive, TIFF
// compression, PNG compression, GIF colours ...).
//
// Scripted answers: "file:<path>" chooses the file; "advanced:<ext>"
// chooses the format of that extension and opens its options
// ("RedorIvFormatOptions", answered "key=value;..."), after which the save
// dialog takes the next answer.
#pragma once

#include <QDialog>
#include <QString>

#include "platform/system/Dialogs.h"

class QFileDialog;
class TIOParams;

// The filter of the image save dialog, in its order.
QString ImageSaveFilter();

// The format options of the file type that the extension names (without
// the dot) as a dialog over the parameter block; false when cancelled or
// when the type has no options. What it accepts is written into params;
// depthChanged tells whether the bits per sample or samples per pixel
// (GIF colours, BMP bits, PXM format) were changed.
bool EditFormatOptions(TIOParams& params, const QString& extension, QWidget* parent, bool* depthChanged = nullptr);

class TSaveRedorIvDialog : public QDialog, public ktv::platform::ScriptableDialog {
  Q_OBJECT
 public:
  TSaveRedorIvDialog(TIOParams& params, const QString& fileName, QWidget* parent = nullptr);
  QString FileName() const { return chosen_; }
  // The depth was chosen in the format options: the save keeps it instead
  // of taking it from the bitmap.
  bool DepthChosen() const { return depthChosen_; }
  // The extension of the filter chosen ("jpeg", "png" ...).
  QString SelectedExtension() const;
  bool ApplyScriptedAnswer(const QString& answer) override;

 private:
  void Advanced();

  TIOParams& params_;
  QFileDialog* files_;
  QString chosen_;
  bool depthChosen_ = false;
};
