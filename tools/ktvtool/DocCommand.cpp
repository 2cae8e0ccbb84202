// ktvtool doc: loads documents through the rich-text format registry.
//   doc dump [--format NAME] FILE        the document model as stable text
//   doc convert [--format NAME] IN OUT   loads IN, saves OUT in the format of its extension
//     [--password P]     the document's password: opens an encrypted package
//                        (dump and convert); DOCX saves encrypt with it
//     [--opt Name=Value]  an option of the HTML writer (repeatable)
//   doc inspect KIND FILE  a listing of a DOC file's structures (see the usage)
//   doc html ...         the HTML tokenizer and CSS parser (DocHtmlCommand.cpp)
//   doc render FILE OUT.png [--page N] [--password P]  paints page N (from 1) as the view does
// --format loads with that one format (doc, rtf, txt, html, docx), without
// the fallbacks, so that its own error shows.
#include "Commands.h"

#include "components/richedit/model/Dump.h"
#include "components/richedit/view/DocumentLayout.h"
#include "formats/common/Stream.h"
#include "formats/containers/encryption/OleCryptoContainer.h"
#include "formats/doc/DocInspect.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/RichTextFormats.h"
#include "formats/html/export/HtmlExporter.h"
#include "platform/system/Dialogs.h"
#include "viewers/document/DocumentViewerComponent.h"

#include <QImage>
#include <QPainter>

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

const char kDocUsage[] =
    "usage: ktvtool doc dump [--format NAME] FILE [--password P]\n"
    "       ktvtool doc convert [--format NAME] IN OUT [--password P] [--opt Name=Value]...\n"
    "       ktvtool doc inspect fib|text|fonts|pieces|runs|paras|sprms|styles|stories|sections|lists|fields|shapes|blips FILE\n"
    "       ktvtool doc html tokens|css|text FILE\n"
    "       ktvtool doc render FILE OUT.png [--page N] [--password P]\n";

struct Formats {
  Formats() { RegisterDocumentFormats(); }
  ~Formats() { UnregisterDocumentFormats(); }
};

int WrongArguments() {
  PrintError("wrong arguments");
  std::fputs(kDocUsage, stderr);
  return kExitUsage;
}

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
          std::optional<richedit::DocumentFormat> only, const std::optional<QString>& password) {
  const std::u16string name = file.toStdU16String();
  // The password of --password. The prompt is there only for scripted
  // answers (KTV_TEST_ANSWERS); without it a missing or wrong password is the
  // reader's wrong-password error, not a cancelled prompt's silent abort.
  if (password) model.EncryptionProperties.Password = password->toStdU16String();
  if (ktv::platform::ScriptedModeActive()) ktv::docview::SetDocumentPasswordPrompt(model);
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

// The errors of an encrypted file read with no or a wrong password.
int EncryptedFileFailed(const EdxOLECryptoContainerError& error, const QString& file, bool withPassword) {
  PrintError(QString::fromUtf8(error.what()));
  if (!withPassword) PrintError(file + " is encrypted: its password is needed (--password P)");
  return kExitFailed;
}

int RunRender(const QStringList& args, const std::optional<QString>& password) {
  int page = 1;
  QStringList rest = args;
  if (const qsizetype at = rest.indexOf(QLatin1String("--page")); at >= 0) {
    bool number = false;
    page = rest.value(at + 1).toInt(&number);
    if (!number || page < 1) {
      PrintError("--page wants a page number from 1");
      return kExitUsage;
    }
    rest.remove(at, 2);
  }
  if (rest.size() != 3) {
    return WrongArguments();
  }
  Formats formats;
  try {
    richedit::DocumentModel model;
    if (password) model.EncryptionProperties.Password = password->toStdU16String();
    ktv::docview::LoadDocumentFile(model, rest[1], ktv::platform::ScriptedModeActive());
    richedit::view::DocumentLayout layout(model, &ktv::docview::DecodeDocumentPicture);
    layout.LayoutUntil(page);
    if (page > layout.PageCount()) {
      PrintError(QStringLiteral("the document has %1 pages").arg(layout.PageCount()));
      return kExitFailed;
    }
    const richedit::view::LayoutPage& shown = layout.Page(page - 1);
    QImage image(shown.size.toSize(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    richedit::view::PaintPage(painter, shown);
    painter.end();
    if (!image.save(rest[2], "PNG")) {
      PrintError("cannot write " + rest[2]);
      return kExitFailed;
    }
  } catch (const EdxOLECryptoContainerError& error) {
    return EncryptedFileFailed(error, rest[1], password.has_value());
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
  std::vector<std::pair<QString, QString>> htmlOptions;
  for (qsizetype at; (at = args.indexOf(QLatin1String("--opt"))) >= 0;) {
    const QString setting = args.value(at + 1);
    const qsizetype equals = setting.indexOf(u'=');
    if (equals <= 0) {
      PrintError("--opt wants Name=Value");
      return kExitUsage;
    }
    htmlOptions.emplace_back(setting.left(equals), setting.mid(equals + 1));
    args.remove(at, 2);
  }
  if (args.value(0) == QLatin1String("--help")) {
    PrintOut(kDocUsage);
    return kExitOk;
  }
  if (args.size() == 3 && args[0] == QLatin1String("inspect")) return RunInspect(args);
  if (args.value(0) == QLatin1String("html")) return RunDocHtmlAction(args.mid(1));
  if (args.value(0) == QLatin1String("render")) return RunRender(args, password);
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
  if ((!dump && !convert) || (!htmlOptions.empty() && !convert)) {
    return WrongArguments();
  }
  Formats formats;
  try {
    richedit::DocumentModel model;
    TdxRichEditDocumentServer server(model);
    Load(model, server, args[1], format, password);
    if (dump) {
      PrintOut(QString::fromStdString(richedit::DumpDocument(model)));
    } else {
      if (password) model.EncryptionProperties.Password = password->toStdU16String();
      // Only a DOCX save keeps the password; nobody is here to confirm its
      // loss, which the command itself asks for.
      static const QStringList kPackages = {"docx", "dotx", "docm", "dotm"};
      if (!model.EncryptionProperties.Password.empty() && !kPackages.contains(QFileInfo(args[2]).suffix().toLower())) {
        model.EncryptionProperties.Password.clear();
        PrintError(args[2] + " is saved without the password protection");
      }
      for (const auto& [name, value] : htmlOptions) {
        std::string error;
        if (!HtmlPredefinedExportOptions(model).SetOption(name.toStdU16String(), value.toStdU16String(), &error)) {
          PrintError(QString::fromStdString(error));
          return kExitUsage;
        }
      }
      server.SaveDocument(args[2].toStdString());
    }
  } catch (const EdxOLECryptoContainerError& error) {
    return EncryptedFileFailed(error, args[1], password.has_value());
  } catch (const std::exception& error) {
    PrintError(QString::fromUtf8(error.what()));
    return kExitFailed;
  }
  return kExitOk;
}
