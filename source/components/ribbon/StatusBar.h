// The ribbon window's status bar: a row of text panels that other windows
// write by index.  Plain widgets, no size grip.
#pragma once

#include <QFrame>
#include <QString>

#include <vector>

class QLabel;

class TdxRibbonStatusBar : public QFrame {
  Q_OBJECT
 public:
  explicit TdxRibbonStatusBar(int panelCount, QWidget* parent = nullptr);

  int PanelCount() const { return int(panels_.size()); }
  // Indexes outside the panels are ignored (and read as empty).
  void SetPanelText(int index, const QString& text);
  QString PanelText(int index) const;

 private:
  std::vector<QLabel*> panels_;
};
