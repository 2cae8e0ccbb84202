// Any bytes loaded as a document (RTF or plain text, as detection decides),
// then laid out, painted and hit-tested page by page and edited at positions
// the input picks: nothing may crash or read outside the model.
#include "components/richedit/model/Editing.h"
#include "components/richedit/view/DocumentLayout.h"
#include "formats/common/Stream.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/RichTextFormats.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

// The application lives to the end of the process (fonts need one).
void Prepare() {
  static QGuiApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "fuzz_document_layout";
    static char* argv[] = {name, nullptr};
    RegisterDocumentFormats();
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  richedit::DocumentModel model;
  try {
    TdxRichEditDocumentServer server(model);
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    server.LoadDocument(stream, richedit::DocumentFormat::Undefined);
  } catch (const std::exception&) {
    return 0;
  }
  const int32_t end = model.MainPieceTable().DocumentEndLogPosition();
  {
    richedit::view::DocumentLayout layout(model);
    layout.LayoutUntil(4);
    QImage image(40, 50, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.scale(0.05, 0.05);
    for (int page = 0; page < layout.PageCount() && page < 4; ++page) {
      richedit::view::PaintPage(painter, layout.Page(page), 0, end);
      layout.PositionAt(page, QPointF(100, 100));
    }
    for (int32_t position : {0, end / 2, end}) layout.CaretAt(position);
  }
  richedit::DocumentEditor editor(model);
  const int32_t at = size ? int32_t(data[0]) * std::max(end, 1) / 256 : 0;
  editor.InsertText(at, u"ab");
  editor.InsertParagraph(at + 1);
  editor.ApplyCharacterProperties(0, std::max(at, 1), [](richedit::CharacterProperties& p) { p.SetFontBold(true); });
  editor.Delete(at, 2);
  while (editor.Undo()) {
  }
  richedit::view::DocumentLayout again(model);
  again.LayoutUntil(2);
  return 0;
}
