// Whole DOC files: our listings of LibreOffice-made files against
// independent readings (python3-olefile with struct for the FIB,
// LibreOffice's own text and flat-ODT readings, committed beside each
// fixture), and crafted files that must end in a clean error or a skip.
#include "formats/containers/ole/OleDocument.h"
#include "formats/doc/DocErrors.h"
#include "formats/doc/DocFormat.h"
#include "formats/doc/DocInspect.h"
#include "formats/doc/DocTestSupport.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

using ktv_test::CommandOutput;
using ktv_test::ReadFileBytes;

namespace {

// Ends in a slash, so a fixture name is appended directly; kScripts below has none, so its users
// add one before the script name.
const std::string kData = std::string(KTV_TEST_DATA) + "/doc/";
const std::string kScripts = KTV_TEST_SOURCE;
// The first three tests loop over these names, so a new one needs NAME.doc, NAME.doc.txt and
// NAME.doc.fodt in the data directory.
const char* const kFixtures[] = {"latin", "latin8", "format", "cyrillic"};

std::string Tool() { return std::string(KTV_BIN_DIR) + "/ktvtool"; }

// The name is pasted into a shell command, so pass plain literals. A missing interpreter and a
// missing module both give a nonzero exit and count as "not available".
bool HavePythonModule(const std::string& module) {
  return ktv_test::RunShell("/usr/bin/python3 -c 'import " + module + "' >/dev/null 2>&1") == 0;
}

// Lines with runs of white space made one blank, empty lines dropped.
std::vector<std::string> NormalisedLines(const std::string& text) {
  std::vector<std::string> lines;
  // A leading UTF-8 byte order mark is cut off, or the first line of a text export would never
  // equal ours.
  std::istringstream in(text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text);
  std::string line;
  while (std::getline(in, line)) {
    std::string out;
    for (char c : line) {
      const bool blank = c == ' ' || c == '\t' || c == '\r';
      // A blank is dropped at the start of a line or after another blank. " a \t b\r" becomes "a b
      // " here, and the loop below takes the last blank off.
      if (blank && (out.empty() || out.back() == ' ')) continue;
      out.push_back(blank ? ' ' : c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // With empty lines gone, a comparison of two results can't show a difference in the number of
    // empty paragraphs.
    if (!out.empty()) lines.push_back(out);
  }
  return lines;
}

// Keeps the listing up to the first later line that begins with "## ", where another story starts.
// The +1 keeps the newline that ends the main story's last line.
std::string MainStory(const std::string& listing) {
  const size_t other = listing.find("\n## ");
  return other == std::string::npos ? listing : listing.substr(0, other + 1);
}

TEST(DocFile, FibAgreesWithOlefile) {
  if (!HavePythonModule("olefile")) GTEST_SKIP() << "python3-olefile is not installed";
  for (const char* name : kFixtures) {
    const std::string file = kData + name + ".doc";
    // Both sides are sorted, so the order of the fields doesn't matter, but each line must match
    // in name and value.
    const std::string ours = CommandOutput(Tool() + " doc inspect fib " + file + " | sort");
    const std::string theirs = CommandOutput("/usr/bin/python3 " + kScripts + "/fib_fields.py " + file + " | sort");
    // A script that fails prints nothing to compare; this stops the test with the fixture's name
    // before the comparison.
    ASSERT_FALSE(theirs.empty()) << name;
    EXPECT_EQ(ours, theirs) << name;
    // Comparing "not found" with false demands that the line is present; 257 is 0x101.
    EXPECT_EQ(ours.find("FVersion 257\n") == std::string::npos, false) << name;  // LibreOffice writes 0x101
  }
}

TEST(DocFile, MainStoryTextAgreesWithLibreOffice) {
  for (const char* name : kFixtures) {
    const auto ours = NormalisedLines(MainStory(InspectDocFile(ReadFileBytes(kData + name + ".doc"), "text")));
    const std::vector<uint8_t> txt = ReadFileBytes(kData + name + ".doc.txt");
    EXPECT_EQ(ours, NormalisedLines(std::string(txt.begin(), txt.end()))) << name;
  }
  // Shows that latin8 really holds a piece of 8-bit text; without one the loop above could pass
  // without reading any 8-bit characters.
  EXPECT_NE(InspectDocFile(ReadFileBytes(kData + "latin8.doc"), "pieces").find("encoding=1252"), std::string::npos);
}

TEST(DocFile, RunsAndParagraphsAgreeWithLibreOfficesFlatOdt) {
  if (!ktv_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  ktv_test::ScratchDir scratch("ktv_doc_fodt");
  for (const char* name : kFixtures) {
    const std::string file = kData + name + ".doc";
    ktv_test::WriteFileBytes(scratch / "runs", std::vector<uint8_t>());
    const std::string runs = InspectDocFile(ReadFileBytes(file), "runs");
    const std::string paras = InspectDocFile(ReadFileBytes(file), "paras");
    ktv_test::WriteFileBytes(scratch / "runs", {runs.begin(), runs.end()});
    ktv_test::WriteFileBytes(scratch / "paras", {paras.begin(), paras.end()});
    // The script prints what differs, so empty output means agreement. With stderr joined in, a
    // Python traceback also fails the test instead of passing as silence.
    const std::string problems = CommandOutput("/usr/bin/python3 " + kScripts + "/compare_fodt.py " + file +
                                               ".fodt " + (scratch / "runs") + " " + (scratch / "paras") + " 2>&1");
    EXPECT_EQ(problems, "") << name;
  }
}

using doc_test::Get32;
using doc_test::Pack;
using doc_test::Put16;
using doc_test::Put32;
using doc_test::ReadStreams;
using doc_test::Streams;

// Every listing either succeeds or raises the reader's error; the message of the first failure.
std::string ListEverything(const std::vector<uint8_t>& file) {
  // Stops at the first kind that fails, so the message depends on the order of kDocInspectKinds.
  // An exception of another type isn't caught and fails the calling test.
  for (std::string_view kind : kDocInspectKinds) {
    try {
      InspectDocFile(file, kind);
    } catch (const EdxDocException& error) {
      return error.what();
    } catch (const EInvalidOperation& error) {
      return error.what();
    }
  }
  return "";
}

TEST(DocFile, CraftedFilesEndInTheReadersError) {
  const Streams latin = ReadStreams(ReadFileBytes(kData + "latin.doc"));
  struct Case {
    const char* name;
    std::function<void(Streams&)> change;
    const char* message;
  };
  // The numbers are byte offsets into WordDocument, which begins with the FIB. An empty message
  // means that the damage must be tolerated: every listing still has to succeed.
  const Case cases[] = {
      {"no WordDocument", [](Streams& s) { s.erase(u"WordDocument"); }, kInvalidDocFileMessage},
      {"WordDocument cut to 100 bytes", [](Streams& s) { s[u"WordDocument"].resize(100); }, kInvalidDocFileMessage},
      {"no table stream", [](Streams& s) { s.erase(u"1Table"); }, kInvalidDocFileMessage},
      {"Word 95 version", [](Streams& s) { Put16(s[u"WordDocument"], 2, 0x68); }, kOldDocVersionMessage},
      {"encrypted", [](Streams& s) { s[u"WordDocument"][11] |= 0x01; }, kEncryptedDocMessage},
      {"piece table past the table stream", [](Streams& s) { Put32(s[u"WordDocument"], 418, 0x7FFFFF00); },
       kInvalidDocFileMessage},
      {"main text longer than its pieces",
       [](Streams& s) { Put32(s[u"WordDocument"], 76, Get32(s[u"WordDocument"], 76) + 100); }, ""},
      {"stories longer than WordDocument", [](Streams& s) { Put32(s[u"WordDocument"], 76, 0x00FFFFFF); },
       kInvalidDocFileMessage},
      {"piece text past WordDocument",
       [](Streams& s) {
         // The first 5 bytes are the piece table's type byte and its four-byte length. The next 8
         // are two character positions, which is right for a table of one piece, and 2 more lead
         // to the offset field inside the piece descriptor. A fixture with more pieces would need
         // a larger step.
         auto& word = s[u"WordDocument"];
         auto& table = s[u"1Table"];
         const uint32_t clx = Get32(word, 418);
         Put32(table, clx + 5 + 8 + 2, 0x00FFFF00);  // the first piece's fc
       },
       kInvalidDocFileMessage},
      {"short cbRgFcLcb", [](Streams& s) { Put16(s[u"WordDocument"], 152, 93); }, ""},
      {"font entries longer than the table",
       [](Streams& s) {
         // The entries start 4 bytes into the font table, each with its length byte first. A
         // length of 255 in a table cut to 30 bytes runs past the end, and the listing must cope
         // with that.
         auto& word = s[u"WordDocument"];
         auto& table = s[u"1Table"];
         const uint32_t fonts = Get32(word, 274);
         table[fonts + 4] = 0xFF;      // first entry past the table
         Put32(word, 278, 30);         // the table ends inside the first entry
       },
       ""},
      {"bin table pages past the stream",
       [](Streams& s) {
         // With one entry, the bin table is two four-byte file offsets and then the page number,
         // hence +8. Page 0x3FFFFF times 512 is offset 0x7FFFFE00, far past the stream.
         auto& word = s[u"WordDocument"];
         auto& table = s[u"1Table"];
         Put32(table, Get32(word, 250) + 8, 0x3FFFFF);
       },
       ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that damage from one doesn't reach the next.
    Streams streams = latin;
    c.change(streams);
    EXPECT_EQ(ListEverything(Pack(streams)), c.message) << c.name;
  }
  // Bytes that aren't a compound file fail earlier, in the container, and its own exception type
  // must come through.
  const std::vector<uint8_t> noOle = {1, 2, 3};
  EXPECT_THROW(InspectDocFile(noOle, "fib"), EdxOLEDocument);
}

TEST(DocFile, GrpprlInDataThatNamesItselfIsAppliedOnce) {
  Streams streams = ReadStreams(ReadFileBytes(kData + "latin.doc"));
  auto& word = streams[u"WordDocument"];
  auto& table = streams[u"1Table"];
  // Every run of the first character page points at a CHPX "0x6645 -> Data offset 0".
  const uint32_t page = (Get32(table, Get32(word, 250) + 8) & 0x3FFFFF) * 512;
  // The last byte of a page holds its run count. The page starts with runs + 1 four-byte file
  // offsets, followed by one byte per run that gives the place of its CHPX in units of two bytes.
  const size_t runs = word[page + 511];
  for (size_t i = 0; i < runs; ++i) {
    const size_t inner = word[page + 4 * (runs + 1) + i];
    // The new CHPX takes bytes 280 to 286 of the page. No existing one may start at or below byte
    // 300, so nothing is overwritten.
    ASSERT_TRUE(inner == 0 || inner * 2 > 300);
    // 140 units of two bytes are byte 280, where the CHPX is copied below.
    word[page + 4 * (runs + 1) + i] = 140;
  }
  // A length of 6, then the sprm 0x6645 in little-endian order and its four-byte operand, the
  // offset 0 in Data.
  const uint8_t chpx[] = {6, 0x45, 0x66, 0, 0, 0, 0};
  std::copy(std::begin(chpx), std::end(chpx), word.begin() + page + 280);
  // The count 9 covers two sprms: 0x6645 pointing back to offset 0, which is this same block, and
  // 0x0835 switching bold on. A reader that followed the inner reference each time would never
  // finish; one that gave up on the block would lose the bold.
  streams[u"Data"] = doc_test::Bytes("09 00 45 66 00 00 00 00 35 08 01");
  const std::string runsListing = InspectDocFile(Pack(streams), "runs");
  EXPECT_EQ(runsListing.rfind("run cp=0 len=", 0), 0u);
  EXPECT_NE(runsListing.find(" bold=1 "), std::string::npos);
}

// Seven bytes are too few and a wrong eighth byte doesn't match, so both rate 0; the full
// signature rates 0x7FFF. Rating must also leave the stream at the position where it was.
TEST(DocFormatEntry, RatesTheCompoundFileSignature) {
  TdxDocDocumentImporter importer;
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t rating;
  };
  const Case cases[] = {{{}, 0},
                        {doc_test::Bytes("D0 CF 11 E0 A1 B1 1A"), 0},
                        {doc_test::Bytes("D0 CF 11 E0 A1 B1 1A E1 00"), 0x7FFF},
                        {doc_test::Bytes("D0 CF 11 E0 A1 B1 1A E0 00"), 0}};
  for (const Case& c : cases) {
    TMemoryStream stream(c.bytes);
    stream.Seek(0, TSeekOrigin::soBeginning);
    EXPECT_EQ(importer.Calculate(stream), c.rating);
    EXPECT_EQ(stream.Position(), 0);
  }
  // Only IgnoreDeletedText is set by hand, so the true of KeepBookmarksForRemovedRanges is the
  // default, still there after the copy.
  TdxDocDocumentImporterOptions options, copy;
  options.IgnoreDeletedText = false;
  copy.CopyFrom(options);
  EXPECT_FALSE(copy.IgnoreDeletedText);
  EXPECT_TRUE(copy.KeepBookmarksForRemovedRanges);
  EXPECT_EQ(importer.Format(), richedit::DocumentFormat::Doc);
}

}  // namespace

namespace {

// symbol.doc with its Wingdings run turned into a symbol run as Word writes
// one: the character '(' with sprmCFSpec and sprmCSymbol (Wingdings, F0E0)
// (and a font size) in place of the run's four font sprms, which take as
// many bytes.
std::vector<uint8_t> SymbolRunFile() {
  Streams streams = ReadStreams(ReadFileBytes(kData + "symbol.doc"));
  auto& word = streams[u"WordDocument"];
  // Overwrites the first match in place. Both arguments must have the same length, since the
  // file's tables point into this stream by offset and nothing may move.
  auto replace = [&](const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
    const auto at = std::search(word.begin(), word.end(), from.begin(), from.end());
    EXPECT_NE(at, word.end()) << doc_test::Hex(from);
    if (at != word.end()) std::copy(to.begin(), to.end(), at);
  };
  // Space, U+F0E0, space in UTF-16; the spaces on both sides narrow the search to the symbol in
  // the text.
  replace(doc_test::Bytes("20 00 E0 F0 20 00"), doc_test::Bytes("20 00 28 00 20 00"));
  // The new sprms take 3 + 6 + 3 + 4 = 16 bytes, as the four old ones of 4 bytes do. 35 08 00,
  // bold off, changes nothing visible but fills three of them.
  replace(doc_test::Bytes("50 4A 05 00 5E 4A 05 00 4F 4A 06 00 51 4A 06 00"),
          doc_test::Bytes("55 08 01 09 6A 06 00 E0 F0 35 08 00 43 4A 16 00"));
  return Pack(streams);
}

}  // namespace

// A symbol run keeps its symbol, U+F0E0 in Wingdings, through DOC, DOCX and
// RTF saves: LibreOffice reads the same character from each as from the file.
TEST(DocFile, SymbolRunsKeepTheirSymbolOnSave) {
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  ktv_test::ScratchDir dir("ktv_doc_symbol");
  const std::string source = dir / "symbol.doc";
  ktv_test::WriteFileBytes(source, SymbolRunFile());
  // Confirms that the patch made a symbol run before anything is converted: sprm 6A09 with font
  // index 6 and character F0E0, both low byte first.
  ASSERT_NE(CommandOutput(Tool() + " doc inspect sprms " + source).find("6A09:0600E0F0"), std::string::npos);
  // Starts with a blank because the list is put straight after the output directory in the command
  // below.
  std::string files = " " + source;
  for (const char* format : {"doc", "docx", "rtf"}) {
    const std::string saved = dir / (std::string("saved-") + format + "." + format);
    ASSERT_EQ(ktv_test::RunShell(Tool() + " doc convert " + source + " " + saved + " >/dev/null 2>&1"), 0) << format;
    files += " " + saved;
  }
  // A profile of its own keeps the conversion apart from the user's settings and from a
  // LibreOffice that is already running.
  const std::string profile = "file://" + (dir / "profile");
  ASSERT_EQ(ktv_test::RunShell("cd " + dir.Path() + " && timeout 300 soffice -env:UserInstallation=" + profile +
                               " --headless --convert-to txt:Text --outdir " + dir / "out" + files + " >/dev/null 2>&1"),
            0);
  // EF 83 A0 is U+F0E0 in UTF-8.
  const std::vector<std::string> expected = NormalisedLines(
      std::string("Before \xEF\x83\xA0 after.\nSecond paragraph.\n"));
  // "symbol" is the unsaved source, read by the same program, and serves as the reference for the
  // three saved files.
  for (const char* name : {"symbol", "saved-doc", "saved-docx", "saved-rtf"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> text = ReadFileBytes(dir / ("out/" + std::string(name) + ".txt"));
    EXPECT_EQ(NormalisedLines(std::string(text.begin(), text.end())), expected);
  }
}
