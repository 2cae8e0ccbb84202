#include "formats/containers/richtext/RichTextFormats.h"

#include "formats/containers/richtext/PlainText.h"
#include "formats/doc/DocFormat.h"
#include "formats/docx/writer/OpenXmlFormat.h"
#include "formats/rtf/RtfFormat.h"

void RegisterDocumentFormats() {
  dxRegisterRtfFormat();
  dxRegisterPlainTextFormat();
  dxRegisterDocFormat();
  dxRegisterOpenXmlExportFormat();
}

void UnregisterDocumentFormats() {
  dxUnregisterOpenXmlExportFormat();
  dxUnregisterDocFormat();
  dxUnregisterPlainTextFormat();
  dxUnregisterRtfFormat();
}
