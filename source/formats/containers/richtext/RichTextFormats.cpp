#include "formats/containers/richtext/RichTextFormats.h"

#include "formats/containers/richtext/PlainText.h"

void RegisterDocumentFormats() {
  dxRegisterPlainTextFormat();
}

void UnregisterDocumentFormats() {
  dxUnregisterPlainTextFormat();
}
