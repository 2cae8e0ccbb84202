/*
 * Lays out the status bar's labels in one row, which the index-based getter and setter then share.
 */
#include "components/ribbon/StatusBar.h"

#include <QHBoxLayout>
#include <QLabel>

TdxRibbonStatusBar::TdxRibbonStatusBar(int panelCount, QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 1, 4, 1);
  for (int i = 0; i < panelCount; ++i) {
    auto* panel = new QLabel(this);
    panel->setTextFormat(Qt::PlainText);
    // The last panel alone stretches, so it takes the width the others leave; with three panels
    // the stretches are 0, 0 and 1.
    row->addWidget(panel, i == panelCount - 1 ? 1 : 0);
    panels_.push_back(panel);
  }
}

void TdxRibbonStatusBar::SetPanelText(int index, const QString& text) {
  if (index >= 0 && index < PanelCount()) panels_[index]->setText(text);
}

QString TdxRibbonStatusBar::PanelText(int index) const {
  return index >= 0 && index < PanelCount() ? panels_[index]->text() : QString();
}
