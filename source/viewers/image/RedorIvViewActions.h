// The editing commands of an image view as named QActions
// ("RedorIvViewCrop_USED" ...), children of the view, found with findChild
// and bound to ribbon items by the main window: selections, clipboard,
// geometry, colours, brushes and retouch tools, measurement, rulers and
// guide lines, effects and undo. They are enabled while the view holds an
// image (Paste always); the tools are checked while they hold the pointer.
#pragma once

#include <QDialog>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

#include "platform/system/Dialogs.h"
#include "viewers/image/RedorIvView.h"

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

class TIEPaintTools;

class TRedorIvViewActions : public QObject {
  Q_OBJECT
 public:
  TRedorIvViewActions(TRedorIvView* view, TRedorIvProc* proc);
  ~TRedorIvViewActions() override;
  QAction* Find(const QString& name) const;
  // Re-reads the enabled and checked states.
  void Refresh();
  // The resize command: the dialog, then the resample; false when cancelled.
  bool PromptToResize();
  TIEPaintTools* PaintTools() const { return tools_.get(); }
  // The name of the left button's tool ("scroll", "brush", "measure-length" ...).
  QString ToolName() const;

 private:
  QAction* Add(const char* name, const QString& caption, std::function<void()> handler, bool checkable = false);
  void AddCommands();
  void AddTools();
  void PromptToRotate();
  void PromptForColor();
  void AdjustColors();
  void AdjustBrightness();
  void EffectPreviews();
  void BrushProperties(bool sizeOnly);

  TRedorIvView* view_;
  TRedorIvProc* proc_;
  std::unique_ptr<TIEPaintTools> tools_;
  // Each tool action and what it gives the left button.
  struct ToolAction {
    QAction* action;
    const char* name;
    TIEMouseTool tool;
    int paint;  // a TIEPaintKind for TIEMouseTool::Painting, else -1
  };
  std::vector<ToolAction> toolActions_;
};
