// ktvtool doc: loads documents through the rich-text format registry.
//   doc dump [--format NAME] FILE        the document model as stable text
//   doc convert [--format NAME] IN OUT   loads IN, saves OUT in the format of its extension
//     [--password P]     the document's password (DOCX saves encrypt with it)
//   doc inspect KIND FILE  a listing of a DOC file's structures (see the usage)
//   doc html ...         the HTML tokenizer and CSS parser (DocHtmlCommand.cpp)
// --format loads with that one format (doc, rtf, txt, html, docx), without
// the fallbacks, so that its own error shows.
#include "Commands.h"

#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/doc/DocInspect.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/RichTextFormats.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

const char kDocUsage[] =
    "usage: ktvtool doc dump [--format NAME] FILE\n"
    "       ktvtool doc convert [--format NAME] IN OUT [--password P]\n"
    "       ktvtool doc inspect fib|text|fonts|pieces|runs|paras|sprms|styles|stories|sections|lists|fields FILE\n"
    "       ktvtool doc html tokens|css|text FILE\n";

struct Formats {
  Formats() { RegisterDocumentFormats(); }
  ~Formats() { UnregisterDocumentFormats(); }
};

// The formats --format names; templates load as their document format.
std::optional<richedit::DocumentFormat> FormatByName(const QString& name) {
  using F = richedit::DocumentFormat;
  static const std::pair<const char*, F> kNames[] = {{"doc", F::Doc}, {"dot", F::Doc}, {"rtf", F::Rtf},
                                                     {"txt", F::PlainText}, {"html", F::Html}, {"docx", F::OpenXml},
                                                     {"dotx", F::OpenXml}};
  for (const auto& [text, format] : kNames)
    if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0) return format;
  return std::nullopt;
}

void Load(richedit::DocumentModel& model, TdxRichEditDocumentServer& server, const QString& file,
          std::optional<richedit::DocumentFormat> only) {
  const std::u16string name = file.toStdU16String();
  const QString extension = QFileInfo(file).suffix().toLower();
  if (!only && extension != QLatin1String("dot") && extension != QLatin1String("dotx")) {
    server.LoadDocument(file.toStdString());
    return;
  }
  TFileStream source(file.toStdString(), TFileStream::Mode::Read);
  TMemoryStream stream(source.ReadAll());
  if (only)
    TdxDocumentImportHelper(model).Import(stream, *only, nullptr, &server.ImportManager(), name);
  else
    server.LoadDocument(stream, *FormatByName(extension), name);
  model.CurrentFileName = name;
}

int RunInspect(const QStringList& args) {
  const std::string kind = args[1].toStdString();
  if (std::find(std::begin(kDocInspectKinds), std::end(kDocInspectKinds), kind) == std::end(kDocInspectKinds)) {
    PrintError("unknown listing: " + args[1]);
    std::fputs(kDocUsage, stderr);
    return kExitUsage;
  }
  try {
    TFileStream file(args[2].toStdString(), TFileStream::Mode::Read);
    const std::string listing = InspectDocFile(file.ReadAll(), kind);
    std::fwrite(listing.data(), 1, listing.size(), stdout);
  } catch (const std::exception& error) {
    PrintError(QString::fromUtf8(error.what()));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int RunDocHtmlAction(const QStringList& args);

int RunDocCommand(const QStringList& arguments) {
  QStringList args = arguments;
  std::optional<QString> password;
  if (const qsizetype at = args.indexOf(QLatin1String("--password")); at >= 0 && at + 1 < args.size()) {
    password = args[at + 1];
    args.remove(at, 2);
  }
  if (args.value(0) == QLatin1String("--help")) {
    PrintOut(kDocUsage);
    return kExitOk;
  }
  if (args.size() == 3 && args[0] == QLatin1String("inspect")) return RunInspect(args);
  if (args.value(0) == QLatin1String("html")) return RunDocHtmlAction(args.mid(1));
  std::optional<richedit::DocumentFormat> format;
  if (const qsizetype at = args.indexOf(QLatin1String("--format")); at > 0 && at + 1 < args.size()) {
    format = FormatByName(args[at + 1]);
    if (!format) {
      PrintError("unknown format: " + args[at + 1]);
      return kExitUsage;
    }
    args.remove(at, 2);
  }
  const bool dump = args.size() == 2 && args[0] == QLatin1String("dump");
  const bool convert = args.size() == 3 && args[0] == QLatin1String("convert");
  if ((!dump && !convert) || (password && !convert)) {
    PrintError("wrong arguments");
    std::fputs(kDocUsage, stderr);
    return kExitUsage;
  }
  Formats formats;
  try {
    richedit::DocumentModel model;
    TdxRichEditDocumentServer server(model);
    Load(model, server, args[1], format);
    if (dump) {
      PrintOut(QString::fromStdString(richedit::DumpDocument(model)));
    } else {
      if (password) model.EncryptionProperties.Password = password->toStdU16String();
      server.SaveDocument(args[2].toStdString());
    }
  } catch (const std::exception& error) {
    PrintError(QString::fromUtf8(error.what()));
    return kExitFailed;
  }
  return kExitOk;
}
