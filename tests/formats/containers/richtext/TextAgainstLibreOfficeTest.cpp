// Our plain-text export of small documents beside LibreOffice's text export of
// the same files, paragraph by paragraph: ruby base text, all capitals and
// symbol-font characters; an old Word file is refused, not shown as its bytes.
#include "components/richedit/model/DocumentModel.h"
#include "formats/common/Stream.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/PlainText.h"
#include "formats/containers/richtext/RichTextFormats.h"
#include "formats/docx/ReaderPackage.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace richedit;

namespace {

struct Formats {
  Formats() { RegisterDocumentFormats(); }
  ~Formats() { UnregisterDocumentFormats(); }
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The non-empty lines of a text, each trimmed.
std::vector<std::string> Paragraphs(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const QString trimmed = QString::fromStdString(line).trimmed();
    if (!trimmed.isEmpty()) out.push_back(trimmed.toStdString());
  }
  return out;
}

// Theirs with a letter taken as its capital wherever ours holds that capital.
std::vector<std::string> CapitalsOf(std::vector<std::string> theirs, const std::vector<std::string>& ours) {
  for (size_t i = 0; i < std::min(theirs.size(), ours.size()); ++i) {
    QString t = QString::fromStdString(theirs[i]);
    const QString o = QString::fromStdString(ours[i]);
    if (t.size() != o.size()) continue;
    for (qsizetype k = 0; k < t.size(); ++k)
      if (t[k].toUpper() == o[k]) t[k] = o[k];
    theirs[i] = t.toStdString();
  }
  return theirs;
}

std::string OurText(const std::vector<uint8_t>& bytes, DocumentFormat format) {
  DocumentModel model;
  TdxRichEditDocumentServer server(model);
  TMemoryStream stream(bytes);
  server.LoadDocument(stream, format);
  return QString::fromStdU16String(TdxInternalAPI::GetDocumentPlainTextContent(model, nullptr)).toStdString();
}

// LibreOffice's text export of each file, in one start of LibreOffice.
std::vector<std::string> LibreOfficeTexts(const ktv_test::ScratchDir& dir, const std::vector<std::string>& files) {
  std::string command = "soffice -env:UserInstallation=file://" + dir.Path() +
                        "/profile --headless --convert-to txt:Text --outdir '" + dir.Path() + "/txt'";
  for (const std::string& file : files) command += " '" + dir / file + "'";
  EXPECT_EQ(ktv_test::RunShell(command + " >/dev/null 2>&1"), 0) << command;
  std::vector<std::string> texts;
  for (const std::string& file : files) {
    std::ifstream in(dir.Path() + "/txt/" + std::filesystem::path(file).stem().string() + ".txt", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    texts.push_back(text);
  }
  return texts;
}

struct Case {
  const char* file;
  std::vector<uint8_t> bytes;
  DocumentFormat format;
  std::vector<std::string> ours;
  // LibreOffice's text export shows the letters as typed: ours may hold the
  // capital where it holds a small letter.
  bool allCaps = false;
  // LibreOffice writes every Symbol-font character as its private-area code.
  bool privateAreaInLibreOffice = false;
};

// A package LibreOffice opens too: the hand-made parts with their content types.
std::vector<uint8_t> Docx(const std::string& body) {
  docx_reader_test::Package package(body);
  package.extra["[Content_Types].xml"] =
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  return docx_reader_test::Build(package);
}

std::vector<Case> Cases() {
  const std::string ruby =
      "<w:p><w:r><w:t xml:space=\"preserve\">City: </w:t></w:r><w:r><w:ruby><w:rubyPr><w:hps w:val=\"11\"/>"
      "</w:rubyPr><w:rt><w:r><w:t>\xE3\x81\xA8\xE3\x81\x86\xE3\x81\x8D\xE3\x82\x87\xE3\x81\x86</w:t></w:r></w:rt>"
      "<w:rubyBase><w:r><w:t>\xE6\x9D\xB1\xE4\xBA\xAC</w:t></w:r></w:rubyBase></w:ruby></w:r>"
      "<w:r><w:t xml:space=\"preserve\"> station</w:t></w:r></w:p>";
  const std::string capsRun = "<w:r><w:rPr><w:caps/></w:rPr><w:t>activit\xC3\xA9 \xC3\xA9t\xC3\xA9</w:t></w:r>";
  return {
      {"ruby.docx", Docx(ruby), DocumentFormat::OpenXml, {"City: \xE6\x9D\xB1\xE4\xBA\xAC station"}},
      {"allcaps.docx", Docx("<w:p>" + capsRun + "</w:p>"), DocumentFormat::OpenXml,
       {"ACTIVIT\xC3\x89 \xC3\x89T\xC3\x89"}, true},
      {"caps.rtf", Bytes("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Times New Roman;}}\\f0 "
                         "Une {\\caps activit\\'e9 guid\\'e9e} ici\\par}"),
       DocumentFormat::Rtf, {"Une ACTIVIT\xC3\x89 GUID\xC3\x89" "E ici"}, true},
      // A Wingdings arrow without a Unicode character keeps its private-area
      // code, never the Latin letter of its byte.
      {"wingdings.rtf", Bytes("{\\rtf1\\ansi{\\fonttbl{\\f0 Times New Roman;}{\\f1\\fcharset2 Wingdings;}}\\f0 "
                              "next {\\f1 \\'e0} step\\par}"),
       DocumentFormat::Rtf, {"next \xEF\x83\xA0 step"}},
      {"symbol.rtf", Bytes("{\\rtf1\\ansi{\\fonttbl{\\f0 Times New Roman;}{\\f1\\fcharset2 Symbol;}}\\f0 "
                           "angle {\\f1 a} and {\\f1 \\'b7}\\par}"),
       DocumentFormat::Rtf, {"angle \xCE\xB1 and \xE2\x80\xA2"}, false, true},
  };
}

TEST(TextAgainstLibreOffice, ParagraphsAgreeWithLibreOfficesTextExport) {
  Formats formats;
  ktv_test::ScratchDir dir("ktv_text_lo");
  const std::vector<Case> cases = Cases();
  std::vector<std::string> files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ktv_test::WriteFileBytes(dir / c.file, c.bytes);
    files.push_back(c.file);
    EXPECT_EQ(Paragraphs(OurText(c.bytes, c.format)), c.ours);
  }
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed: only our texts checked";
  const std::vector<std::string> texts = LibreOfficeTexts(dir, files);
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].privateAreaInLibreOffice) continue;
    std::vector<std::string> theirs = Paragraphs(texts[i]);
    if (cases[i].allCaps) theirs = CapitalsOf(theirs, cases[i].ours);
    EXPECT_EQ(theirs, cases[i].ours) << cases[i].file;
  }
}

// A Word for Windows 2.0 file is no compound file: it is refused with the
// version message, not read as plain text.
TEST(TextAgainstLibreOffice, OldWordFileIsRefusedNotShownAsText) {
  Formats formats;
  std::vector<uint8_t> bytes(512, 0);
  const uint8_t head[] = {0xDB, 0xA5, 0x2D, 0x00, 0x31, 0x40, 0x09, 0x04};
  std::copy(std::begin(head), std::end(head), bytes.begin());
  const std::string text = "Plain words of the old file";
  std::copy(text.begin(), text.end(), bytes.begin() + 0x180);
  for (DocumentFormat format : {DocumentFormat::Doc, DocumentFormat::Undefined}) {
    DocumentModel model;
    TdxRichEditDocumentServer server(model);
    TMemoryStream stream(bytes);
    try {
      server.LoadDocument(stream, format);
      ADD_FAILURE() << "loaded as format " << int(model.CurrentSaveFormat);
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), "Only MS Word 97 and later versions are supported");
    }
  }
}

}  // namespace
