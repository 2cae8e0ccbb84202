// Lists keep their identity through every reader and writer: documents with
// several lists (LibreOffice's DOCX without list ids, python-docx's DOCX with
// style-borne and multi-level lists, RTF, DOC and HTML) saved
// as RTF, DOC, DOCX and HTML read back with the same labels and levels, by our
// readers and by LibreOffice's text export.
#include "components/richedit/model/Dump.h"
#include "components/richedit/model/Numbering.h"
#include "formats/common/Stream.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/RichTextFormats.h"
#include "formats/html/export/HtmlExporter.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace richedit;

namespace {

const std::string kData = std::string(KTV_TEST_DATA) + "/";

struct Formats {
  Formats() { RegisterDocumentFormats(); }
  ~Formats() { UnregisterDocumentFormats(); }
};

struct Target {
  const char* extension;
  DocumentFormat format;
};
const Target kTargets[] = {
    {"rtf", DocumentFormat::Rtf}, {"doc", DocumentFormat::Doc}, {"docx", DocumentFormat::OpenXml}, {"html", DocumentFormat::Html}};

// "level label" of every list paragraph of the main story that shows a
// label, in order; a Symbol-font or Unicode bullet is "*".
std::vector<std::string> Labels(const DocumentModel& model) {
  std::vector<std::string> out;
  NumberingListCounters counters(model);
  for (const Paragraph& paragraph : model.MainPieceTable().Paragraphs()) {
    const std::vector<int32_t> next = counters.CalculateNextCounters(paragraph);
    if (next.empty()) continue;
    std::string label = ToUtf8(FormatListText(model, paragraph, next));
    if (label.empty()) continue;
    for (const char* glyph : {"\xEF\x82\xB7", "\xC2\xB7", "\xE2\x80\xA2", "\xE2\x97\xA6"})
      if (label == glyph) label = "*";
    out.push_back(std::to_string(paragraph.ListLevelIndex) + " " + label);
  }
  return out;
}

void Load(DocumentModel& model, const std::vector<uint8_t>& bytes, DocumentFormat format) {
  TdxRichEditDocumentServer server(model);
  TMemoryStream stream(bytes);
  server.LoadDocument(stream, format);
}

std::vector<uint8_t> Save(DocumentModel& model, DocumentFormat format) {
  TdxRichEditDocumentServer server(model);
  TMemoryStream stream;
  server.SaveDocument(stream, format);
  return stream.Bytes();
}

// The numbered labels of LibreOffice's text export, "level label": a list
// line starts with four spaces per level (from level 0) and its label.
std::vector<std::string> LibreOfficeLabels(const std::string& text) {
  static const std::regex numbered(R"(^((    )+)([0-9]+[.)]|[a-zA-Z]{1,4}[.)]) )");
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, numbered)) out.push_back(std::to_string(m[1].length() / 4 - 1) + " " + m[3].str());
  }
  return out;
}

// Our labels that carry a number (bullets left out).
std::vector<std::string> Numbered(const std::vector<std::string>& labels) {
  std::vector<std::string> out;
  for (const std::string& label : labels)
    if (std::regex_search(label, std::regex(R"(^[0-9] ([0-9]+|[a-zA-Z]{1,4})[.)]$)"))) out.push_back(label);
  return out;
}

// LibreOffice's text export of each file, in one start of LibreOffice.
std::vector<std::string> LibreOfficeTexts(const std::string& dir, const std::vector<std::string>& files) {
  std::string command = "soffice -env:UserInstallation=file://" + dir + "/profile --headless --convert-to txt:Text --outdir '" +
                        dir + "/txt'";
  for (const std::string& file : files) command += " '" + file + "'";
  EXPECT_EQ(ktv_test::RunShell(command + " >/dev/null 2>&1"), 0) << command;
  std::vector<std::string> texts;
  for (const std::string& file : files) {
    const std::string name = std::filesystem::path(file).stem().string() + ".txt";
    std::ifstream in(dir + "/txt/" + name, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);  // the UTF-8 mark before the first line
    texts.push_back(text);
  }
  return texts;
}

// HTML lists carry each level's number format but no text around the
// number: "a)" reads back as "a.".
std::vector<std::string> AsHtmlLabels(std::vector<std::string> labels) {
  for (std::string& label : labels)
    if (label.ends_with(')')) label.back() = '.';
  return labels;
}

struct Source {
  std::string name;
  std::vector<uint8_t> bytes;
  DocumentFormat format;
  // LibreOffice's RTF reader takes no start override of a list instance
  // (\listoverridestartat): a source that restarts a list through one has
  // its RTF save checked by our reader only.
  bool restartsByOverride = false;
};

std::vector<Source> Sources() {
  std::vector<Source> sources = {
      {"LibreOffice DOCX", ktv_test::ReadFileBytes(kData + "docx/lists-tables.docx"), DocumentFormat::OpenXml},
      {"python-docx DOCX", ktv_test::ReadFileBytes(kData + "docx/python-docx-lists.docx"), DocumentFormat::OpenXml, true},
      {"RTF", ktv_test::ReadFileBytes(kData + "rtf/lists.rtf"), DocumentFormat::Rtf},
      {"DOC", ktv_test::ReadFileBytes(kData + "doc/lists.doc"), DocumentFormat::Doc},
  };
  const std::string html =
      "<html><body><ol><li>one<li>two<ol><li>inner</ol><li>three</ol><p>between</p>"
      "<ol type=a><li>alpha<li>beta</ol><ol start=5><li>five<li>six</ol></body></html>";
  sources.push_back({"HTML", std::vector<uint8_t>(html.begin(), html.end()), DocumentFormat::Html});
  return sources;
}

}  // namespace

TEST(ListIdentity, EveryListKeepsItsOwnIdAfterReading) {
  Formats formats;
  DocumentModel model;
  Load(model, ktv_test::ReadFileBytes(kData + "docx/lists-tables.docx"), DocumentFormat::OpenXml);
  ASSERT_GE(model.AbstractNumberingLists.size(), 2u);
  std::set<int32_t> abstractIds, listIds;
  for (const AbstractNumberingList& list : model.AbstractNumberingLists) {
    EXPECT_NE(list.Id, 0);
    EXPECT_TRUE(abstractIds.insert(list.Id).second) << list.Id;
  }
  for (const NumberingList& list : model.NumberingLists) EXPECT_TRUE(listIds.insert(list.Id).second) << list.Id;
}

TEST(ListIdentity, SavedListsReadBackWithTheSameLabels) {
  Formats formats;
  ktv_test::ScratchDir dir("list_identity");
  std::vector<std::string> files;
  std::vector<std::vector<std::string>> numbered;
  for (const Source& source : Sources()) {
    DocumentModel original;
    Load(original, source.bytes, source.format);
    const std::vector<std::string> expected = Labels(original);
    ASSERT_GE(expected.size(), 4u) << source.name;
    for (const Target& target : kTargets) {
      SCOPED_TRACE(source.name + " as " + target.extension);
      DocumentModel copy;
      Load(copy, source.bytes, source.format);
      // Pictures go into the page, not into a folder beside the working directory.
      HtmlPredefinedExportOptions(copy).EmbedImages = true;
      const std::vector<uint8_t> saved = Save(copy, target.format);
      DocumentModel back;
      Load(back, saved, target.format);
      const std::vector<std::string> labels = target.format == DocumentFormat::Html ? AsHtmlLabels(expected) : expected;
      EXPECT_EQ(Labels(back), labels);
      if (target.format == DocumentFormat::Rtf && source.restartsByOverride) continue;
      // One text file per saved file: the stem names the target too.
      files.push_back(dir / (std::regex_replace(source.name, std::regex("[^A-Za-z]"), "_") + "_" + target.extension + "." +
                             target.extension));
      ktv_test::WriteFileBytes(files.back(), saved);
      numbered.push_back(Numbered(labels));
    }
  }
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed: only our readers checked the saves";
  const std::vector<std::string> texts = LibreOfficeTexts(dir.Path(), files);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(LibreOfficeLabels(texts[i]), numbered[i]) << files[i];
}
