// The ready-made editing commands of an image view as named QActions
// ("RedorIvViewCrop_USED" ...), children of the view, found with findChild
// and bound to ribbon items by the main window. Their enabled states follow
// the image, the selection and the undo stack.
#pragma once

#include <QDialog>
#include <QObject>

#include "platform/system/Dialogs.h"

class QAction;
class QCheckBox;
class QSpinBox;
class TRedorIvProc;
class TRedorIvView;

// Width, height and keep-aspect for the resize command. Scripted answers:
// "size:<w>x<h>" (both as given), "width:<w>" (height from the aspect).
class TIEResizeDialog : public QDialog, public ktv::platform::ScriptableDialog {
  Q_OBJECT
 public:
  TIEResizeDialog(int width, int height, QWidget* parent = nullptr);
  int NewWidth() const;
  int NewHeight() const;
  bool KeepAspect() const;
  void SetNewWidth(int width);
  void SetNewHeight(int height);
  void SetKeepAspect(bool keep);
  bool ApplyScriptedAnswer(const QString& answer) override;

 private:
  int originalWidth_, originalHeight_;
  QSpinBox* width_;
  QSpinBox* height_;
  QCheckBox* keepAspect_;
  bool syncing_ = false;
};

class TRedorIvViewActions : public QObject {
  Q_OBJECT
 public:
  TRedorIvViewActions(TRedorIvView* view, TRedorIvProc* proc);
  QAction* Find(const QString& name) const;
  // Re-reads the enabled states.
  void Refresh();
  // The resize command: the dialog, then the resample; false when cancelled.
  bool PromptToResize();

 private:
  QAction* Add(const char* name, const QString& caption, void (TRedorIvViewActions::*handler)());
  void SelectAll();
  void MouseSelect();
  void MouseScroll();
  void Deselect();
  void Crop();
  void Copy();
  void Paste();
  void Fit();
  void RotateLeft();
  void RotateRight();
  void Rotate180();
  void FlipHorizontal();
  void FlipVertical();
  void Resize();
  void ConvertToGray();
  void Negative();
  void Undo();
  void Redo();

  TRedorIvView* view_;
  TRedorIvProc* proc_;
};
