// The printer dialog that scripted runs can answer: "ok" prints as set up,
// "file:<path>" prints to that PDF file.  Whoever uses it links
// Qt6::PrintSupport.
#pragma once

#include "platform/system/Dialogs.h"

#include <QPrintDialog>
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

}  // namespace ktv::platform
