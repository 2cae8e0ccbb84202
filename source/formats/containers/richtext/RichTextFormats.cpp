#include "formats/containers/richtext/RichTextFormats.h"

#include "formats/containers/richtext/PlainText.h"
#include "formats/docx/writer/OpenXmlFormat.h"

void RegisterDocumentFormats() {
  dxRegisterPlainTextFormat();
  dxRegisterOpenXmlExportFormat();
}

void UnregisterDocumentFormats() {
  dxUnregisterOpenXmlExportFormat();
  dxUnregisterPlainTextFormat();
}
