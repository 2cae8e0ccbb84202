#include "formats/containers/richtext/RichTextFormats.h"

#include "formats/containers/richtext/PlainText.h"
#include "formats/docx/writer/OpenXmlFormat.h"
#include "formats/rtf/RtfFormat.h"

void RegisterDocumentFormats() {
  dxRegisterRtfFormat();
  dxRegisterPlainTextFormat();
  dxRegisterOpenXmlExportFormat();
}

void UnregisterDocumentFormats() {
  dxUnregisterOpenXmlExportFormat();
  dxUnregisterPlainTextFormat();
  dxUnregisterRtfFormat();
}
