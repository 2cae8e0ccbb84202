// The printer dialog and the print preview that scripted runs can answer:
// "ok" prints as set up, "file:<path>" prints to that PDF file.  Whoever uses
// them links Qt6::PrintSupport.
#pragma once

#include "platform/system/Dialogs.h"

#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

namespace ktv::platform {

class ScriptablePrintDialog : public QPrintDialog, public ScriptableDialog {
 public:
  ScriptablePrintDialog(QPrinter* printer, QWidget* parent) : QPrintDialog(printer, parent), printer_(printer) {
    setObjectName(QStringLiteral("PrintDialog"));
  }
  bool ApplyScriptedAnswer(const QString& answer) override {
    if (answer.startsWith(QLatin1String("file:")) && answer.size() > 5) {
      printer_->setOutputFormat(QPrinter::PdfFormat);
      printer_->setOutputFileName(answer.mid(5));
    } else if (answer != QLatin1String("ok") && answer != QLatin1String("yes")) {
      return false;
    }
    setResult(QDialog::Accepted);
    return true;
  }

 private:
  QPrinter* printer_;
};

// The preview prints through its paintRequested signal, as its own Print
// button does.
class ScriptablePrintPreviewDialog : public QPrintPreviewDialog, public ScriptableDialog {
 public:
  explicit ScriptablePrintPreviewDialog(QWidget* parent) : QPrintPreviewDialog(parent) {
    setObjectName(QStringLiteral("PrintPreviewDialog"));
  }
  bool ApplyScriptedAnswer(const QString& answer) override {
    if (answer.startsWith(QLatin1String("file:")) && answer.size() > 5) {
      printer()->setOutputFormat(QPrinter::PdfFormat);
      printer()->setOutputFileName(answer.mid(5));
    } else if (answer != QLatin1String("ok") && answer != QLatin1String("yes")) {
      return false;
    }
    emit paintRequested(printer());
    setResult(QDialog::Accepted);
    return true;
  }
};

}  // namespace ktv::platform
