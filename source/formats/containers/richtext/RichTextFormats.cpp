#include "formats/containers/richtext/RichTextFormats.h"

#include "formats/containers/richtext/PlainText.h"
#include "formats/doc/DocFormat.h"

void RegisterDocumentFormats() {
  dxRegisterPlainTextFormat();
  dxRegisterDocFormat();
}

void UnregisterDocumentFormats() {
  dxUnregisterDocFormat();
  dxUnregisterPlainTextFormat();
}
