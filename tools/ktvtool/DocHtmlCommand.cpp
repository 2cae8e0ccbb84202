// ktvtool doc html: the first layer of the HTML reader.
//   doc html tokens FILE   the elements, one a line
//   doc html css FILE      the rules of a style sheet with their specificity and values
//   doc html text FILE     the decoded text, one text element a line
#include "Commands.h"

#include "components/richedit/model/DocumentModel.h"
#include "formats/common/Stream.h"
#include "formats/html/CssPropertyHandlers.h"
#include "formats/html/HtmlDump.h"

#include <exception>

namespace {

const char kHtmlUsage[] = "usage: ktvtool doc html tokens|css|text FILE\n";

}  // namespace

int RunDocHtmlAction(const QStringList& args) {
  const QString action = args.value(0);
  if (args.size() != 2 || (action != QLatin1String("tokens") && action != QLatin1String("css") &&
                           action != QLatin1String("text"))) {
    PrintError("wrong arguments");
    std::fputs(kHtmlUsage, stderr);
    return kExitUsage;
  }
  try {
    TFileStream file(args[1].toStdString(), TFileStream::Mode::Read);
    TMemoryStream stream(file.ReadAll());
    if (action == QLatin1String("css")) {
      richedit::DocumentModel model;
      TdxCssParser parser(model);
      TdxTextReader reader(ReadStyleSheetText(stream));
      const TdxCssElementList* rules = parser.Parse(reader);
      PrintOut(QString::fromStdString(rules ? DumpCssRules(*rules) : std::string()));
      return kExitOk;
    }
    TdxHtmlDocumentImporterOptions options;
    TdxHtmlContentDecoder decoder(options);
    const std::vector<TdxHtmlElementRef> elements = ReadHtmlElements(stream, decoder);
    const std::string out =
        action == QLatin1String("tokens") ? DumpHtmlTokens(elements, decoder) : DumpHtmlText(elements, decoder);
    PrintOut(QString::fromStdString(out));
  } catch (const std::exception& error) {
    PrintError(QString::fromUtf8(error.what()));
    return kExitFailed;
  }
  return kExitOk;
}
