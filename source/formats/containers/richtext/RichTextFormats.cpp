/*
 * Adds the format units to the registry one by one and takes them out again in exactly the reverse
 * order, so each leaves before those registered ahead of it. A new call in one function needs its
 * mirror in the other.
 */
#include "formats/containers/richtext/RichTextFormats.h"

#include "formats/containers/richtext/PlainText.h"
#include "formats/doc/DocFormat.h"
#include "formats/docx/reader/OpenXmlImportFormat.h"
#include "formats/docx/writer/OpenXmlFormat.h"
#include "formats/html/HtmlFormat.h"
#include "formats/html/export/HtmlExporter.h"
#include "formats/rtf/RtfFormat.h"

void RegisterDocumentFormats() {
  dxRegisterRtfFormat();
  dxRegisterPlainTextFormat();
  dxRegisterDocFormat();
  dxRegisterOpenXmlImportFormat();
  dxRegisterOpenXmlExportFormat();
  dxRegisterHtmlFormat();
  dxRegisterHtmlExportFormat();
}

void UnregisterDocumentFormats() {
  dxUnregisterHtmlExportFormat();
  dxUnregisterHtmlFormat();
  dxUnregisterOpenXmlExportFormat();
  dxUnregisterOpenXmlImportFormat();
  dxUnregisterDocFormat();
  dxUnregisterPlainTextFormat();
  dxUnregisterRtfFormat();
}
