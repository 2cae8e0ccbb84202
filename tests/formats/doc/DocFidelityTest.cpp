// Our reading of LibreOffice-made DOC files against independent readers:
// LibreOffice's own text and flat-ODT readings (committed beside each
// fixture by tests/data/doc/make_fixtures.py), antiword on the main text,
// and copies damaged with python3-olefile loaded through ktvtool.
#include "components/richedit/model/Numbering.h"
#include "formats/common/Stream.h"
#include "formats/common/Utf8.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/doc/DocFormat.h"
#include "formats/doc/DocImporter.h"
#include "DocTestSupport.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

using ktv_test::CommandOutput;
using ktv_test::ReadFileBytes;

namespace {

const std::string kData = std::string(KTV_TEST_DATA) + "/doc/";
const std::string kScripts = KTV_TEST_SOURCE;
const char* const kFixtures[] = {"latin", "latin8", "format", "cyrillic", "lists", "notes", "table", "tracked"};

std::string Tool() { return std::string(KTV_BIN_DIR) + "/ktvtool"; }

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::string text(bytes.begin(), bytes.end());
  return text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
}

// A text ktvtool wrote: UTF-8 after its mark, else the ANSI code page.
std::string ReadWrittenText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return std::string(bytes.begin() + 3, bytes.end());
  return dxUtf16ToUtf8(TdxEncoding::Default()->GetString(bytes));
}

bool HavePythonModule(const std::string& module) {
  return ktv_test::RunShell("/usr/bin/python3 -c 'import " + module + "' >/dev/null 2>&1") == 0;
}

using doc_test::Collapsed;
using doc_test::Lines;

// The note citations LibreOffice shows where our text has "[n]".
std::vector<std::string> Citations(const std::string& fodt) {
  std::vector<std::string> citations;
  const std::regex citation("<text:note-citation>([^<]*)</text:note-citation>");
  for (auto it = std::sregex_iterator(fodt.begin(), fodt.end(), citation); it != std::sregex_iterator(); ++it)
    citations.push_back((*it)[1]);
  return citations;
}

std::unique_ptr<richedit::DocumentModel> Load(const std::string& name) {
  auto model = std::make_unique<richedit::DocumentModel>();
  TMemoryStream stream(ReadFileBytes(kData + name + ".doc"));
  TdxDocImporter(*model, std::make_shared<TdxDocDocumentImporterOptions>()).Import(&stream);
  return model;
}

TEST(DocFidelity, ParagraphTextsAgreeWithLibreOffice) {
  ktv_test::ScratchDir scratch("ktv_doc_text");
  for (const char* name : kFixtures) {
    // LibreOffice's text keeps tracked deletions, which we leave out by default.
    if (std::string(name) == "tracked") continue;
    const std::string out = scratch / (std::string(name) + ".txt");
    ASSERT_EQ(ktv_test::RunShell(Tool() + " doc convert " + kData + name + ".doc " + out), 0) << name;
    std::string ours = ReadWrittenText(out);
    // The notes follow the text after a separator line; LibreOffice's text has none of them.
    if (size_t notes = ours.find(std::string(60, '-')); notes != std::string::npos) ours.erase(notes);
    // Our note marks "[1]" stand where LibreOffice writes the note's citation.
    const std::vector<std::string> citations = Citations(ReadText(kData + name + ".doc.fodt"));
    const std::regex mark("\\[[^\\]]+\\]");
    std::string marked, rest = ours;
    size_t next = 0;
    std::smatch m;
    while (std::regex_search(rest, m, mark)) {
      marked += m.prefix().str() + (next < citations.size() ? citations[next++] : m.str());
      rest = m.suffix().str();
    }
    const std::vector<std::string> lines = Lines(marked + rest);
    // LibreOffice writes a list paragraph indented, with its label and a space before the text.
    std::vector<std::string> theirs;
    std::istringstream in(ReadText(kData + name + ".doc.txt"));
    for (std::string line; std::getline(in, line);)
      if (!Collapsed(line).empty()) theirs.push_back(line);
    ASSERT_EQ(lines.size(), theirs.size()) << name;
    const std::regex labelled("^\\s+\\S+\\s+(.*)$");
    for (size_t i = 0; i < lines.size(); ++i) {
      if (std::regex_match(theirs[i], m, labelled)) {
        const std::string text = Collapsed(m[1]);
        EXPECT_TRUE(lines[i].ends_with(text) && lines[i].size() - text.size() <= 8) << name << ": " << lines[i];
      } else {
        EXPECT_EQ(lines[i], Collapsed(theirs[i])) << name;
      }
    }
  }
}

// The non-empty paragraphs of the main text (cells' paragraphs too).
std::vector<std::string> ParagraphTexts(const richedit::DocumentModel& model) {
  const richedit::PieceTable& table = model.MainPieceTable();
  std::vector<std::string> texts;
  for (const richedit::Paragraph& paragraph : table.Paragraphs()) {
    std::u16string text;
    for (int32_t r = paragraph.FirstRunIndex; r < paragraph.LastRunIndex; ++r)
      text += table.GetPlainText(table.Runs()[size_t(r)]);
    if (std::string collapsed = Collapsed(dxUtf16ToUtf8(text)); !collapsed.empty()) texts.push_back(collapsed);
  }
  return texts;
}

// Some writers leave the offsets of the paragraph pages pointing elsewhere
// than the text (here every offset doubled): each paragraph and cell mark
// still ends its paragraph, and a page border after no mark cuts no
// character, as LibreOffice reads such a copy (of latin.doc: as it reads the
// file itself; of table.doc: the cells as paragraphs).
TEST(DocFidelity, ParagraphMarksEndParagraphsWhereThePagesPointElsewhere) {
  for (const char* name : {"latin", "lists", "table", "notes"}) {
    SCOPED_TRACE(name);
    doc_test::Streams streams = doc_test::ReadStreams(ReadFileBytes(kData + name + ".doc"));
    std::vector<uint8_t>& word = streams[u"WordDocument"];
    const std::vector<uint8_t>& table = streams[word[11] & 0x02 ? u"1Table" : u"0Table"];
    const uint32_t bins = doc_test::Get32(word, 258), count = (doc_test::Get32(word, 262) - 4) / 8;
    for (uint32_t i = 0; i < count; ++i) {
      const size_t page = size_t(doc_test::Get32(table, bins + 4 * (count + 1) + 4 * i) & 0x3FFFFF) * 512;
      ASSERT_LE(page + 512, word.size());
      for (size_t run = 0; run <= word[page + 511]; ++run)
        doc_test::Put32(word, page + 4 * run, 2 * doc_test::Get32(word, page + 4 * run));
    }
    const std::vector<uint8_t> patched = doc_test::Pack(streams);
    richedit::DocumentModel model;
    TMemoryStream stream(patched);
    TdxDocImporter(model, std::make_shared<TdxDocDocumentImporterOptions>()).Import(&stream);
    const std::vector<std::string> ours = ParagraphTexts(model);
    const auto unpatched = Load(name);
    EXPECT_EQ(ours, ParagraphTexts(*unpatched));
    // Section marks end their sections too ("notes" has three).
    EXPECT_EQ(model.Sections.size(), unpatched->Sections.size());
    if (std::string(name) == "latin") {
      EXPECT_EQ(ours, Lines(ReadText(kData + "latin.doc.txt")));
    }
  }
}

TEST(DocFidelity, MainTextAgreesWithAntiword) {
  if (!ktv_test::HaveTool("/usr/bin/antiword")) GTEST_SKIP() << "antiword is not installed";
  int compared = 0;
  for (const char* name : kFixtures) {
    if (std::string(name) == "tracked") continue;  // antiword shows deleted text
    const std::string file = kData + name + ".doc";
    std::string theirs = CommandOutput("/usr/bin/antiword " + file + " 2>&1");
    // antiword reads no file whose main stream is small enough for the compound file's small blocks.
    if (theirs.find("too small to handle") != std::string::npos) continue;
    ++compared;
    // Its note marks and table bars go, and the notes it lists after the text.
    theirs = std::regex_replace(theirs, std::regex("(^|\\n)\\[[^\\]]+\\]   [^\\n]*"), "$1");
    theirs = std::regex_replace(theirs, std::regex("\\[\\?\\]|\\|"), " ");
    auto model = Load(name);
    std::u16string main;
    const richedit::PieceTable& table = model->MainPieceTable();
    int inCode = 0;
    for (const richedit::Run& run : table.Runs()) {
      if (run.Kind == richedit::RunKind::FieldCodeStart) ++inCode;
      if (run.Kind == richedit::RunKind::FieldCodeEnd) --inCode;
      if (run.Kind == richedit::RunKind::Text && inCode == 0) main += table.GetPlainText(run);
      if (run.Kind == richedit::RunKind::Paragraph || run.Kind == richedit::RunKind::Section) main += u' ';
    }
    EXPECT_EQ(Collapsed(dxUtf16ToUtf8(main)), Collapsed(theirs)) << name;
  }
  EXPECT_GE(compared, 3);
}

TEST(DocFidelity, StructuresAgreeWithLibreOfficesFlatOdt) {
  if (!ktv_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  ktv_test::ScratchDir scratch("ktv_doc_model");
  for (const char* name : kFixtures) {
    const std::string dump = scratch / (std::string(name) + ".dump");
    ASSERT_EQ(ktv_test::RunShell(Tool() + " doc dump " + kData + name + ".doc > " + dump), 0) << name;
    const std::string problems = CommandOutput("/usr/bin/python3 " + kScripts + "/compare_model.py " + dump + " " +
                                               kData + name + ".doc.fodt 2>&1");
    EXPECT_EQ(problems, "") << name;
  }
}

// The label of each numbered paragraph as LibreOffice writes it before the text.
TEST(DocFidelity, ListNumbersAgreeWithLibreOffice) {
  auto bullet = [](std::string label) {
    // Symbol-font and Unicode bullets are one bullet.
    for (const char* glyph : {"\xEF\x82\xB7", "\xE2\x80\xA2", "\xE2\x97\xA6"})
      if (label == glyph) return std::string("*");
    return label;
  };
  for (const char* name : {"lists"}) {
    std::map<std::string, std::string> theirs;
    const std::regex labelled("^\\s+(\\S+)\\s+(.*)$");
    std::istringstream in(ReadText(kData + name + ".doc.txt"));
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_match(line, m, labelled)) theirs[Collapsed(m[2])] = bullet(m[1]);
    auto model = Load(name);
    richedit::NumberingListCounters counters(*model);
    const richedit::PieceTable& table = model->MainPieceTable();
    std::map<std::string, std::string> ours;
    for (const richedit::Paragraph& paragraph : table.Paragraphs()) {
      const std::vector<int32_t> numbers = counters.CalculateNextCounters(paragraph);
      const std::string label = dxUtf16ToUtf8(richedit::FormatListText(*model, paragraph, numbers));
      if (numbers.empty() || label.empty()) continue;
      std::u16string text;
      for (int32_t r = paragraph.FirstRunIndex; r < paragraph.LastRunIndex; ++r)
        text += table.GetPlainText(table.Runs()[size_t(r)]);
      ours[Collapsed(dxUtf16ToUtf8(text))] = bullet(label);
    }
    EXPECT_EQ(ours, theirs) << name;
  }
}

// Copies changed with python3-olefile (streams written at the same length)
// fail through ktvtool with the reader's own message.
TEST(DocFidelity, DamagedCopiesFailWithTheReadersMessages) {
  if (!HavePythonModule("olefile")) GTEST_SKIP() << "python3-olefile is not installed";
  ktv_test::ScratchDir scratch("ktv_doc_damaged");
  struct Case {
    const char* change;
    const char* message;
  };
  const Case cases[] = {{"nfib", "Only MS Word 97 and later versions are supported"},
                        {"encrypted", "Encrypted files are not currently supported"},
                        {"tablestream", "Invalid Doc file"}};
  for (const Case& c : cases) {
    const std::string copy = scratch / (std::string(c.change) + ".doc");
    ASSERT_EQ(ktv_test::RunShell("/usr/bin/python3 " + kScripts + "/patch_doc.py " + kData + "lists.doc " + copy + " " +
                                 c.change),
              0);
    const std::string output = CommandOutput(Tool() + " doc dump --format doc " + copy + " 2>&1; echo rc=$?");
    EXPECT_NE(output.find(c.message), std::string::npos) << c.change << ": " << output;
    EXPECT_EQ(output.find("rc=0"), std::string::npos) << c.change;
    // Chosen by its name, the file fails the same way and is never shown as its bytes in plain text.
    const std::string text = scratch / (std::string(c.change) + ".txt");
    const std::string converted = CommandOutput(Tool() + " doc convert " + copy + " " + text + " 2>&1; echo rc=$?");
    EXPECT_NE(converted.find(c.message), std::string::npos) << c.change << ": " << converted;
    EXPECT_EQ(converted.find("rc=0"), std::string::npos) << c.change;
    EXPECT_FALSE(std::filesystem::exists(text)) << c.change;
  }
  const std::string workbook = scratch / "workbook.doc";
  ASSERT_EQ(ktv_test::RunShell("cp " + kData + "sheet.xls " + workbook), 0);
  const std::string output = CommandOutput(Tool() + " doc dump --format doc " + workbook + " 2>&1");
  EXPECT_NE(output.find("Invalid Doc file"), std::string::npos) << output;
}

}  // namespace
