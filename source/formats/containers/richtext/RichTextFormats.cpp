#include "formats/containers/richtext/RichTextFormats.h"

#include "formats/containers/richtext/PlainText.h"
#include "formats/rtf/RtfFormat.h"

void RegisterDocumentFormats() {
  dxRegisterRtfFormat();
  dxRegisterPlainTextFormat();
}

void UnregisterDocumentFormats() {
  dxUnregisterPlainTextFormat();
  dxUnregisterRtfFormat();
}
