// The DOCX reader against independent writers and readers: pandoc (texts,
// a footnote, links, a bookmark; tracked changes accepted), python-docx
// (paragraph, run and section formatting, header and footer), hand-made
// packages (damage, markup-compatibility blocks, content controls, tracked
// changes, fields), our own DOCX writer (round trip) and encrypted packages
// (agile from python3-cryptography, standard from our writer; both checked
// with msoffcrypto-tool).  Each check skips with the reason when its tool is missing.
#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/containers/richtext/RichTextFormats.h"
#include "formats/docx/reader/OpenXmlImportFormat.h"
#include "formats/docx/writer/OpenXmlExporter.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

using namespace richedit;
using namespace ktv_test;

namespace {

const std::string kSource = KTV_TEST_SOURCE;
const std::string kPython = "/usr/bin/python3";
const std::string kTool = std::string(KTV_BIN_DIR) + "/ktvtool";

// The exit status of a one-line import in a fresh interpreter is the answer. It is non-zero when
// the module is absent and also when the interpreter itself cannot be started. Only the
// interpreter's error output is discarded, so a failed probe leaves no traceback in the test log.
bool HavePython(const std::string& module) { return RunShell(kPython + " -c 'import " + module + "' 2>/dev/null") == 0; }

// Imports a file; the error text, empty on success.
std::string Load(DocumentModel& model, const std::string& path) {
  // The importer gets a memory stream rather than a file, which is why the tests of refused files
  // expect a message that names 'TMemoryStream'.
  TMemoryStream stream(ReadFileBytes(path));
  try {
    TdxOpenXmlImporter importer(model, std::make_shared<TdxOpenXmlDocumentImporterOptions>());
    importer.Import(&stream);
  } catch (const std::exception& error) {
    // Only exceptions derived from std::exception become text; anything else passes on to the test
    // framework. Since empty text means success, the callers compare the result with "" before
    // they look at the model.
    return error.what();
  }
  return "";
}

std::string Utf8(std::u16string_view text) { return richedit::ToUtf8(text); }

// The paragraphs of a story as plain text, without field codes.
std::vector<std::string> Paragraphs(const PieceTable& table) {
  std::vector<std::string> out;
  std::u16string line;
  int depth = 0;
  bool code = false;
  // One entry per open field, the innermost last: true while the walk is in the field's code,
  // false once it is in the result. A start mark pushes, the end of the code flips the last entry
  // and the end of the result removes it.
  std::vector<bool> codes;
  for (const richedit::Run& run : table.Runs()) {
    switch (run.Kind) {
      case RunKind::FieldCodeStart: codes.push_back(true); break;
      // An end mark with no open field is passed over, since back() and pop_back() on an empty
      // vector are undefined.
      case RunKind::FieldCodeEnd: if (!codes.empty()) codes.back() = false; break;
      case RunKind::FieldResultEnd: if (!codes.empty()) codes.pop_back(); break;
      // Both kinds of run close the current line, so an empty paragraph gives an empty string.
      // Text after the last such run would not be returned.
      case RunKind::Paragraph:
      case RunKind::Section:
        out.push_back(Utf8(line));
        line.clear();
        break;
      case RunKind::Text:
        // Text is dropped while any enclosing field is still in its code, not only the innermost.
        // For a MERGEFIELD inside the code of an IF, the entries are {true, true} in the inner
        // code and {true, false} in the inner result; that result is still part of the IF's code
        // and stays out.
        code = std::find(codes.begin(), codes.end(), true) != codes.end();
        if (!code) line += table.GetPlainText(run);
        break;
      default: break;
    }
  }
  (void)depth;
  return out;
}

std::vector<std::string> NonEmptyLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A last line without a line end is kept too. Only truly empty lines go; one holding just spaces
  // stays.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

class DocxReader : public ::testing::Test {
 protected:
  // The framework calls this once before the first test of a suite. The encrypted-package suite
  // inherits it, so the script runs again there, into the same folder. Its exit status is not
  // looked at here; the tests that use the fixtures check for the Python module themselves and
  // skip without it.
  static void SetUpTestSuite() {
    RegisterDocumentFormats();
    if (HavePython("docx")) RunShell(kPython + " " + kSource + "/make_reader_fixtures.py " + Dir().Path());
  }
  // The folder is made on first use and shared by all tests of the process. Some tests add files
  // of their own to it, so their names must not clash with those of the fixtures.
  static ScratchDir& Dir() {
    static ScratchDir dir("docx_reader");
    return dir;
  }
  static std::string Fixture(const std::string& name) { return Dir() / name; }
};

TEST_F(DocxReader, PandocDocumentMatchesPandocText) {
  if (!HaveTool("pandoc")) GTEST_SKIP() << "pandoc is not installed";
  ScratchDir dir("docx_pandoc");
  {
    // The inner block closes the stream, and so flushes the text to disk, before pandoc is started
    // on the file.
    std::ofstream md(dir / "a.md");
    md << "# First Heading {#first}\n\nSome **bold** text and *italic* words.[^1]\n\n"
          "A [link](https://example.com/page) here and a [jump](#first).\n\n## Second\n\nLast paragraph.\n\n"
          "[^1]: The footnote text.\n";
  }
  ASSERT_EQ(RunShell("pandoc -o " + (dir / "a.docx") + " " + (dir / "a.md")), 0);
  DocumentModel model;
  ASSERT_EQ(Load(model, dir / "a.docx"), "");
  // pandoc writes the note mark as [1] and the note itself after the body.
  std::vector<std::string> expected;
  for (std::string line : NonEmptyLines(CommandOutput("pandoc " + (dir / "a.docx") + " -t plain --wrap=none"))) {
    // The line of the note itself is dropped whole, while in a body line only the mark is cut out,
    // so "italic words.[1]" becomes "italic words." The test above must come first, or the note
    // line would lose its mark and be kept.
    if (line.rfind("[1] ", 0) == 0) continue;
    if (auto at = line.find("[1]"); at != std::string::npos) line.erase(at, 3);
    expected.push_back(line);
  }
  std::vector<std::string> actual;
  for (std::string line : Paragraphs(model.MainPieceTable())) {
    line.erase(std::remove(line.begin(), line.end(), '\xEF'), line.end());
    // Empty paragraphs are left out here because NonEmptyLines has left them out of pandoc's side.
    if (!line.empty()) actual.push_back(line);
  }
  EXPECT_EQ(actual, expected);

  // The footnote reference in the body names the note holding the text.
  int32_t note = -1;
  // The index stays -1 when the body has no footnote run, and the two assertions after the loop
  // stop the test before such a value is used as an index.
  for (const richedit::Run& run : model.MainPieceTable().Runs())
    if (run.Kind == RunKind::FootNote) note = run.ObjectIndex;
  ASSERT_GE(note, 0);
  ASSERT_LT(note, int32_t(model.FootNotes.size()));
  const auto noteText = Paragraphs(*model.FootNotes[size_t(note)].Content);
  ASSERT_FALSE(noteText.empty());
  // The comparison includes the leading space, as Paragraphs trims nothing.
  EXPECT_EQ(noteText[0], " The footnote text.");

  bool link = false, anchor = false;
  for (const Field& field : model.MainPieceTable().Fields) {
    // This is an assertion because the next two lines use the optional's value. It also requires
    // that the body has no field other than hyperlinks. The two flags are gathered over the whole
    // loop, so the order of the links does not matter.
    ASSERT_TRUE(field.Hyperlink.has_value());
    link = link || field.Hyperlink->NavigateUri == u"https://example.com/page";
    anchor = anchor || field.Hyperlink->Anchor == u"first";
  }
  EXPECT_TRUE(link && anchor);
  const Bookmark* first = model.MainPieceTable().FindBookmark(u"first");
  ASSERT_NE(first, nullptr);
  // The heading is the first paragraph, so its bookmark starts at position 0 and must reach over
  // the 13 characters of "First Heading". A greater end is accepted, so the bookmark may take in
  // the paragraph mark.
  EXPECT_EQ(first->Start, 0);
  EXPECT_GE(first->End, int32_t(std::string("First Heading").size()));
}

TEST_F(DocxReader, PythonDocxFormattingSectionHeaderAndFooter) {
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed";
  DocumentModel model;
  ASSERT_EQ(Load(model, Fixture("b.docx")), "");
  const PieceTable& main = model.MainPieceTable();
  // A paragraph holds only an index; the properties themselves lie in a cache of the model. Runs
  // and their character properties work the same way further down.
  const ParagraphProperties& p = model.ParagraphPropertiesCache[main.Paragraphs()[0].ParagraphPropertiesIndex];
  EXPECT_EQ(p.Alignment, ParagraphAlignment::Center);
  EXPECT_EQ(p.SpacingBefore, 240);
  EXPECT_EQ(p.FirstLineIndentType, FirstLineIndentType::Indented);
  EXPECT_EQ(p.FirstLineIndent, 720);
  const Section& section = model.Sections[0];
  // The width is the larger number although the landscape flag is set as well: the size is kept as
  // already turned, and the flag must not make anyone swap the two again.
  EXPECT_EQ(section.Page.Width, 16838);
  EXPECT_EQ(section.Page.Height, 11906);
  EXPECT_TRUE(section.Page.Landscape);
  // The fixture's header and footer are expected in the Odd slot. These checks are assertions
  // because the lines after them dereference the pointers.
  ASSERT_NE(section.Header(HeaderFooterType::Odd), nullptr);
  ASSERT_NE(section.Footer(HeaderFooterType::Odd), nullptr);
  EXPECT_EQ(Paragraphs(*section.Header(HeaderFooterType::Odd)->Content)[0], "H");
  EXPECT_EQ(Paragraphs(*section.Footer(HeaderFooterType::Odd)->Content)[0], "F");

  // The runs as python-docx reports them: text, bold, italic, underline, colour, size in half-points.
  const std::string script =
      "import docx,sys\n"
      "for r in docx.Document(sys.argv[1]).paragraphs[0].runs:\n"
      "  c=r.font.color.rgb\n"
      "  print(r.text, int(bool(r.bold)), int(bool(r.italic)), int(bool(r.underline)),"
      " str(c) if c is not None else '-', int(r.font.size.pt*2) if r.font.size else 0)\n";
  {
    // The block closes the script file before the interpreter reads it.
    std::ofstream out(Dir() / "runs.py");
    out << script;
  }
  const std::string expected = CommandOutput(kPython + " " + (Dir() / "runs.py") + " " + Fixture("b.docx"));
  std::string actual;
  for (const richedit::Run& run : main.Runs()) {
    if (run.Kind != RunKind::Text) continue;
    const CharacterProperties c = model.CharacterPropertiesCache[run.CharacterPropertiesIndex];
    char color[8] = "-";
    // Six hexadecimal digits and the terminating zero fit the 8 bytes. The mask removes the top
    // byte, so 0xFF00FF00 prints as "00FF00", the upper-case form in which python-docx gives a
    // colour. Without an own colour the "-" stays, as in the script.
    if (c.UseForeColor()) std::snprintf(color, sizeof color, "%06X", c.ForeColor & 0xFFFFFFu);
    // The fields, their order and the spaces must match the script's print call, since the two
    // outputs are compared as whole strings. A bold run "x" of 12 points without a colour gives "x
    // 1 0 0 - 24" on both sides.
    actual += Utf8(main.GetPlainText(run)) + " " + std::to_string(c.FontBold) + " " + std::to_string(c.FontItalic) +
              " " + std::to_string(c.FontUnderlineType != UnderlineType::None) + " " + color + " " +
              std::to_string(c.DoubleFontSize) + "\n";
  }
  EXPECT_EQ(actual, expected);
}

// One hand-made package and what its load must give. The paragraphs and the warning flag count
// only for a load that succeeds.
struct VariantCase {
  const char* file;
  std::vector<std::string> paragraphs;
  const char* error;  // "" for a load that succeeds
  bool warning;
};

TEST_F(DocxReader, HandMadeVariants) {
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed (it makes the fixtures)";
  // The three rows with an error leave the paragraphs empty, because the loop moves on once the
  // message has matched. Of the rows that load, only the first may carry a warning; the others
  // must read without one.
  const VariantCase cases[] = {
      {"cut.docx", {"Before the cut", "Second paragraph"}, "", true},
      {"alternate.docx", {"Fallback text"}, "", false},
      {"sdt.docx", {"Inside control", "After control"}, "", false},
      {"tracked.docx", {"Kept inserted movedhere"}, "", false},
      {"norels.docx", {"Root document"}, "", false},
      {"badbool.docx", {}, "Invalid OpenXml file", false},
      {"notzip.docx", {}, "'TMemoryStream' is not a valid value for 'stream'", false},
      {"nodirectory.docx", {}, "Invalid OpenXml file", false},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.file);
    DocumentModel model;
    EXPECT_EQ(Load(model, Fixture(c.file)), c.error);
    if (*c.error) continue;
    EXPECT_EQ(Paragraphs(model.MainPieceTable()), c.paragraphs);
    EXPECT_EQ(!model.Warnings.empty(), c.warning);
  }
  // This is a condition and not a skip, so that without pandoc the other checks of the test still
  // count. It confirms with another reader that the expected text of the tracked changes is the
  // accepted one.
  if (HaveTool("pandoc")) {
    std::vector<std::string> accepted =
        NonEmptyLines(CommandOutput("pandoc --track-changes=accept -t plain --wrap=none " + Fixture("tracked.docx")));
    EXPECT_EQ(accepted, std::vector<std::string>{"Kept inserted movedhere"});
  }
  // The warning reaches the dump.
  const std::string dump = CommandOutput(kTool + " doc dump " + Fixture("cut.docx") + " 2>&1");
  EXPECT_NE(dump.find("warning \"The part \\\"word/document.xml\\\" is damaged"), std::string::npos) << dump;
}

// Alternative chunks in RTF, DOCX and plain text read in place.  LibreOffice
// (its text committed beside the fixture) reads only the DOCX chunk: its
// lines are ours without the RTF and plain-text chunks.
TEST_F(DocxReader, AlternativeChunksReadInPlace) {
  // The document and LibreOffice's text both lie in the test data, so this test needs no tool and
  // never skips.
  const std::string data = std::string(KTV_TEST_DATA) + "/docx/";
  DocumentModel model;
  ASSERT_EQ(Load(model, data + "altchunk.docx"), "");
  const std::vector<std::string> ours = Paragraphs(model.MainPieceTable());
  EXPECT_EQ(ours, (std::vector<std::string>{"Before the chunks", "RTF chunk one", "RTF chunk two", "Between RTF and DOCX",
                                            "Inner DOCX text", "Between DOCX and text", "Plain chunk line",
                                            "After the chunks"}));
  EXPECT_TRUE(model.Warnings.empty());
  // The two RTF paragraphs are found by their common beginning and the plain-text one by its whole
  // text. Of our eight lines this leaves five: the four around the chunks and "Inner DOCX text".
  std::vector<std::string> withoutOthers;
  for (const std::string& line : ours)
    if (!line.empty() && line.rfind("RTF chunk", 0) != 0 && line != "Plain chunk line") withoutOthers.push_back(line);
  std::ifstream libreOffice(data + "altchunk.libreoffice.txt");
  // If the text file could not be opened, this would stay empty and the comparison would fail, not
  // pass unnoticed, because our own list has lines.
  std::stringstream text;
  text << libreOffice.rdbuf();
  EXPECT_EQ(NonEmptyLines(text.str()), withoutOthers);
}

// One document with a chunk and what must be left of it. The warning is searched for as a part of
// the text, since the reader may add a reason after it; an empty one demands that there is no
// warning at all.
struct ChunkCase {
  const char* file;
  std::vector<std::string> paragraphs;
  const char* warning;  // part of the expected warning, "" for none
};

// Chunks that cannot be read are left out with a warning; the document around them stays.
// An HTML chunk is read.
TEST_F(DocxReader, AlternativeChunksLeftOut) {
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed (it makes the fixtures)";
  // The nested document must give nine paragraphs, "Level 0" to "Level 8", before the chunk that
  // nests too deeply is left out. The bound of this loop therefore goes with the reader's limit on
  // depth.
  std::vector<std::string> levels;
  for (int level = 0; level <= 8; ++level) levels.push_back("Level " + std::to_string(level));
  // A missing chunk is expected to vanish without a warning, whereas the damaged one, the one that
  // names the document itself and the one nested too deeply must each be reported with the name of
  // the part.
  const ChunkCase cases[] = {
      {"chunk_html.docx", {"Before", "html", "After"}, ""},  // read by the HTML reader
      {"chunk_missing.docx", {"Before", "After"}, ""},
      {"chunk_damaged.docx", {"Before", "After"}, "\"word/bad.docx\" was left out: "},
      {"chunk_self.docx", {"Before", "After"}, "\"word/document.xml\" was left out"},
      {"chunk_nested.docx", levels, "\"word/inner.docx\" was left out: it nests too deeply."},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.file);
    DocumentModel model;
    ASSERT_EQ(Load(model, Fixture(c.file)), "");
    EXPECT_EQ(Paragraphs(model.MainPieceTable()), c.paragraphs);
    std::string warnings;
    // All warnings are joined, so the expected text is found whichever of them holds it, and a
    // failure prints the whole list.
    for (const std::u16string& warning : model.Warnings) warnings += Utf8(warning) + "\n";
    if (*c.warning) {
      EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
    } else {
      EXPECT_EQ(warnings, "");
    }
  }
}

// Runs checks on the importer once the package has been read, while the main scope is open.
class LookupImporter : public TdxOpenXmlImporter {
 public:
  LookupImporter(richedit::DocumentModel& model, std::function<void(TdxOpenXmlImporter&)> check)
      : TdxOpenXmlImporter(model, std::make_shared<TdxOpenXmlDocumentImporterOptions>()), check_(std::move(check)) {}

 protected:
  // The base class does its own work first, then the check runs on the importer. Lookups by
  // relation id depend on the scope that is open at this moment, which is why they are made from
  // here and not after Import has returned.
  void AfterImport() override {
    TdxOpenXmlImporter::AfterImport();
    check_(*this);
  }

 private:
  std::function<void(TdxOpenXmlImporter&)> check_;
};

// A python-docx picture: its relation id gives the picture's bytes, once per id;
// missing parts, non-pictures and addresses give no embedded image, addresses give one
// address-based image each.
TEST_F(DocxReader, ImageLookupsByRelationId) {
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed (it makes the fixtures)";
  const std::vector<uint8_t> png = ReadFileBytes(Fixture("picture.png"));
  const std::vector<uint8_t> ridBytes = ReadFileBytes(Fixture("picture.rid"));
  // Each byte becomes one UTF-16 unit, which suits the plain ASCII of a relation id. The file must
  // hold the id alone: a line end in it would become part of the id.
  const std::u16string rid(ridBytes.begin(), ridBytes.end());
  DocumentModel model;
  // This shows that the checks have run at all. Without it an import that never reached
  // AfterImport would pass the test with no expectation tried.
  bool checked = false;
  // A failed assertion in here leaves only this function, and the import then goes on to its end.
  // The function must return nothing for the assertions to compile.
  LookupImporter importer(model, [&](TdxOpenXmlImporter& in) {
    checked = true;
    const std::u16string& root = in.DocumentRootFolder();
    const int32_t image = in.LookupImageByRelationId(rid, root);
    ASSERT_GE(image, 0);
    // The second lookup must return the same index and leave the count at 1, so one id used
    // several times does not multiply the picture in the model.
    EXPECT_EQ(in.LookupImageByRelationId(rid, root), image);
    EXPECT_EQ(model.Images.Count(), 1);
    const OfficeImage& picture = model.Images[image];
    EXPECT_EQ(picture.RawFormat, OfficeImageFormat::Png);
    EXPECT_EQ(picture.Bytes, png);
    EXPECT_EQ(picture.SizeInPixels.Width, 3);
    EXPECT_EQ(picture.SizeInPixels.Height, 2);
    // Each of these ids must give -1 from both lookups, without an exception and without leaving
    // an entry in the model; the count after the loop is still 1.
    for (const char16_t* id : {u"rIdMissing", u"rIdUnknown", u"", u"rIdText", u"rIdLinkA"}) {
      SCOPED_TRACE(Utf8(id));
      EXPECT_EQ(in.LookupImageByRelationId(id, root), -1);
      EXPECT_EQ(in.LookupMetafileByRelationId(id, root, 100, 100), -1);
    }
    EXPECT_EQ(model.Images.Count(), 1);
    // A legacy metafile keeps its bytes; the id is then known in the scope.
    const int32_t wmf = in.LookupMetafileByRelationId(u"rIdWmf", root, 500, 700);
    ASSERT_GE(wmf, 0);
    EXPECT_EQ(model.Images[wmf].RawFormat, OfficeImageFormat::Wmf);
    EXPECT_EQ(model.Images[wmf].Bytes, ReadFileBytes(std::string(KTV_TEST_DATA) + "/metafile/placeable.wmf"));
    // The id was first resolved by the metafile lookup, yet the picture lookup finds the same
    // entry, so the two share what they know of an id. The count of 2 is the PNG and this
    // metafile.
    EXPECT_EQ(in.LookupImageByRelationId(u"rIdWmf", root), wmf);
    EXPECT_EQ(model.Images.Count(), 2);
    const int32_t a = in.LookupExternalImageByRelationId(u"rIdLinkA", root);
    ASSERT_GE(a, 0);
    EXPECT_EQ(model.Images[a].Uri, u"http://example.invalid/a.png");
    EXPECT_TRUE(model.Images[a].Bytes.empty());
    // This id differs from the first but gives the same image, while the next one gives a new
    // image. Linked images are thus shared by their address and not by their id. No bytes are
    // loaded for them, only the address is kept.
    EXPECT_EQ(in.LookupExternalImageByRelationId(u"rIdLinkA2", root), a);
    const int32_t b = in.LookupExternalImageByRelationId(u"rIdLinkB", root);
    EXPECT_GE(b, 0);
    EXPECT_NE(b, a);
    // The id of an embedded picture is no linked one, so this lookup refuses it, just as the
    // embedded lookups above refuse "rIdLinkA".
    EXPECT_EQ(in.LookupExternalImageByRelationId(rid, root), -1);
    EXPECT_EQ(in.LookupExternalImageByRelationId(u"rIdUnknown", root), -1);
  });
  TMemoryStream stream(ReadFileBytes(Fixture("picture.docx")));
  importer.Import(&stream);
  EXPECT_TRUE(checked);
}

TEST_F(DocxReader, FieldsBookmarksBreaksAndSymbols) {
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed (it makes the fixtures)";
  DocumentModel model;
  ASSERT_EQ(Load(model, Fixture("fields.docx")), "");
  const PieceTable& main = model.MainPieceTable();
  ASSERT_EQ(main.Fields.size(), 3u);
  // PAGE, then MERGEFIELD ending inside IF, which spans two paragraphs.
  EXPECT_EQ(main.Fields[0].Parent, -1);
  // The inner field comes before the field that holds it: entry 1 names entry 2 as its parent.
  // Code that walks this list cannot rely on having met the parent first.
  EXPECT_EQ(main.Fields[1].Parent, 2);
  EXPECT_EQ(main.Fields[2].Parent, -1);
  // The result ends in a later paragraph than the one in which the code starts, which proves that
  // the field was not cut at the paragraph mark.
  EXPECT_GT(main.Runs()[size_t(main.Fields[2].ResultEndRunIndex)].ParagraphIndex,
            main.Runs()[size_t(main.Fields[2].CodeStartRunIndex)].ParagraphIndex);
  const Bookmark* mark = main.FindBookmark(u"mark");
  ASSERT_NE(mark, nullptr);
  // The end of a bookmark is exclusive, so the length is the plain difference of the two
  // positions.
  EXPECT_EQ(main.Text().substr(size_t(mark->Start), size_t(mark->End - mark->Start)), u"word");
  // The break is read as a form feed and the symbol as one private-use character, followed by the
  // tab, with nothing in between.
  EXPECT_NE(main.Text().find(u"word\f\uF0E0\t"), std::u16string::npos);
  // The symbol must be a run of its own, as only a run whose whole text is that character is
  // looked at, and its font decides how the character is shown.
  bool wingdings = false;
  for (const richedit::Run& run : main.Runs())
    if (main.GetPlainText(run) == u"\uF0E0")
      wingdings = model.CharacterPropertiesCache[run.CharacterPropertiesIndex].FontName == u"Wingdings";
  EXPECT_TRUE(wingdings);
}

TEST_F(DocxReader, BookmarksAndRangePermissionsComeBackFromOurWriter) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  main.AppendText(u"abc", 0, 0);
  // Positions are half-open. The bookmark covers "ab", the first permission "a" and the second
  // "bc", so the two permissions meet at position 1 without overlapping.
  main.CreateBookmark(0, 2, u"mark");
  main.ApplyRangePermission(0, 1, u"anna", u"Everyone");
  main.ApplyRangePermission(1, 3, u"", u"Reviewers");
  TMemoryStream saved;
  TdxOpenXmlExporter(&model, nullptr).Export(saved);
  // The same stream is written and then read, so it goes back to its start before the import.
  saved.SetPosition(0);
  DocumentModel again;
  TdxOpenXmlImporter(again, std::make_shared<TdxOpenXmlDocumentImporterOptions>()).Import(&saved);
  const Bookmark* mark = again.MainPieceTable().FindBookmark(u"mark");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->Start, 0);
  EXPECT_EQ(mark->End, 2);
  // The group is written by its file name ("everyone") and read back by the model's.
  std::vector<std::tuple<int32_t, int32_t, std::string, std::string>> permissions;
  for (const RangePermission& p : again.MainPieceTable().RangePermissions)
    permissions.emplace_back(p.Start, p.End, Utf8(p.UserName), Utf8(p.Group));
  // Sorting by start, then end, then names makes the comparison independent of the order in which
  // the reader stores the permissions.
  std::sort(permissions.begin(), permissions.end());
  EXPECT_EQ(permissions, (std::vector<std::tuple<int32_t, int32_t, std::string, std::string>>{
                             {0, 1, "anna", "Everyone"}, {1, 3, "", "Reviewers"}}));
}

TEST_F(DocxReader, RoundTripThroughOurWriter) {
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed (it makes the fixtures)";
  for (const char* name : {"b.docx", "fields.docx"}) {
    SCOPED_TRACE(name);
    // The copy lies in the shared folder, and its prefix keeps it from overwriting the fixture it
    // is made from.
    const std::string copy = Dir() / (std::string("copy_") + name);
    ASSERT_EQ(RunShell(kTool + " doc convert " + Fixture(name) + " " + copy), 0);
    DocumentModel original, again;
    ASSERT_EQ(Load(original, Fixture(name)), "");
    ASSERT_EQ(Load(again, copy), "");
    // Both models come from the same reader, so a difference here points to what the save lost or
    // changed. Whether the values themselves are right is for the tests that compare with fixed
    // ones.
    EXPECT_EQ(Paragraphs(again.MainPieceTable()), Paragraphs(original.MainPieceTable()));
    EXPECT_EQ(again.MainPieceTable().Fields.size(), original.MainPieceTable().Fields.size());
    EXPECT_EQ(again.Sections[0].Page.Width, original.Sections[0].Page.Width);
    EXPECT_EQ(again.Sections[0].Page.Landscape, original.Sections[0].Page.Landscape);
    const auto& a = original.MainPieceTable().Paragraphs()[0];
    const auto& b = again.MainPieceTable().Paragraphs()[0];
    const ParagraphProperties& pa = original.ParagraphPropertiesCache[a.ParagraphPropertiesIndex];
    const ParagraphProperties& pb = again.ParagraphPropertiesCache[b.ParagraphPropertiesIndex];
    EXPECT_EQ(pb.Alignment, pa.Alignment);
    EXPECT_EQ(pb.SpacingBefore, pa.SpacingBefore);
    EXPECT_EQ(pb.FirstLineIndent, pa.FirstLineIndent);
  }
}

// An OLE compound file holding the two streams of an encrypted package.
std::vector<uint8_t> EncryptedContainer(const std::vector<uint8_t>& info, const std::vector<uint8_t>& package) {
  TMemoryStream out;
  TdxOLEDocument d(out, TdxOLEDocumentMode::dmWriting);
  // The root entry is made before the streams, and the bytes are taken only after Commit.
  d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  d.CreateStream(nullptr, u"EncryptionInfo").WriteBuffer(info.data(), int64_t(info.size()));
  d.CreateStream(nullptr, u"EncryptedPackage").WriteBuffer(package.data(), int64_t(package.size()));
  d.Commit();
  return out.Bytes();
}

std::string DumpWithAnswers(const std::string& answers, const std::string& file) {
  // The variable is set for this one command and stands in single quotes, so the answers must not
  // contain such a quote.
  return CommandOutput("KTV_TEST_ANSWERS='" + answers + "' " + kTool + " doc dump " + file + " 2>&1");
}

bool HaveEncryptionTools() { return HavePython("docx") && HavePython("cryptography"); }

// Agile: built by python3-cryptography.
std::string MakeAgilePackage(const ScratchDir& dir, const std::string& plain) {
  const std::string agile = dir / "agile.docx";
  // The script writes the two streams as separate files, which are then put into one container
  // here. An empty result tells the caller that the package could not be made.
  if (RunShell("KTV_AGILE_SPIN=1000 " + kPython + " " + kSource + "/../containers/encryption/make_agile.py " + plain +
               " pw CBC " + (dir / "info") + " " + (dir / "package")) != 0)
    return "";
  WriteFileBytes(agile, EncryptedContainer(ReadFileBytes(dir / "info"), ReadFileBytes(dir / "package")));
  return agile;
}

// Standard: our writer's password save.
std::string MakeStandardPackage(const ScratchDir& dir, const std::string& plain) {
  const std::string standard = dir / "standard.docx";
  return RunShell(kTool + " doc convert " + plain + " " + standard + " --password pw") == 0 ? standard : "";
}

// What a user meets opening an encrypted package with ktvtool: the right
// password opens it (answered or given), a wrong or missing one fails with
// the reader's message and without a window.
void CheckEncryptedPackage(const std::string& file) {
  const std::string opened = DumpWithAnswers("password:pw", file);
  EXPECT_NE(opened.find("Text \"bold\" FontBold=true"), std::string::npos) << opened;
  EXPECT_NE(DumpWithAnswers("password:wrong", file).find("The password you supplied is not correct."),
            std::string::npos);
  // --password opens the package without a prompt; without it, or with a wrong one, the reader's
  // wrong-password error comes without a window (and, without --password, what is missing).
  EXPECT_NE(CommandOutput(kTool + " doc dump " + file + " --password pw 2>&1").find("Text \"bold\" FontBold=true"),
            std::string::npos);
  // The same for a page rendering, which with the right password paints the page.
  EXPECT_EQ(RunShell(kTool + " doc render " + file + " " + file + ".png --password pw"), 0);
  const std::vector<uint8_t> png = ReadFileBytes(file + ".png");
  // The size is compared first, so the three bytes are read only when they exist. They are the
  // letters of the PNG signature.
  EXPECT_TRUE(png.size() > 100 && png[1] == 'P' && png[2] == 'N' && png[3] == 'G');
  for (const std::string& action : {" doc convert " + file + " " + file + ".txt", " doc render " + file + " " + file + ".x.png"})
    for (const std::string given : {"", " --password wrong"}) {
      // CommandOutput gives only text, so the shell adds the exit status as a last line, whether
      // the command failed or not.
      const std::string unopened = CommandOutput(kTool + action + given + " 2>&1; echo rc=$?");
      EXPECT_NE(unopened.find("The password you supplied is not correct."), std::string::npos) << action << unopened;
      // This compares two truths: the hint that a password is needed must appear when none was
      // given, and must not appear when a wrong one was.
      EXPECT_EQ(unopened.find("is encrypted: its password is needed") != std::string::npos, given.empty()) << unopened;
      // "Operation aborted" is what a cancelled prompt leaves, so its absence shows that nothing
      // was asked.
      EXPECT_EQ(unopened.find("Operation aborted"), std::string::npos) << unopened;
      EXPECT_EQ(unopened.find("rc=0"), std::string::npos) << unopened;
    }
  if (HaveTool("msoffcrypto-tool")) {
    const std::string plain = file + ".plain.docx";
    // A tool that is not ours opens the package with the same password, so our reader and writer
    // cannot merely agree with each other. The text compared below is the fixture's formatted runs
    // joined without spaces.
    ASSERT_EQ(RunShell("msoffcrypto-tool -p pw " + file + " " + plain), 0);
    DocumentModel decrypted;
    ASSERT_EQ(Load(decrypted, plain), "");
    EXPECT_EQ(Paragraphs(decrypted.MainPieceTable())[0], "bolditalicunderredbig");
  }
}

// Agile packages made by python3-cryptography, standard ones by our writer.
struct EncryptedKind {
  const char* name;
  std::string (*make)(const ScratchDir& dir, const std::string& plain);
};

// The base class already is a test, so only the parameter interface is added; TestWithParam would
// bring in a second test base. Through DocxReader the suite also gets the fixtures.
class DocxEncryptedPackage : public DocxReader, public ::testing::WithParamInterface<EncryptedKind> {};

TEST_P(DocxEncryptedPackage, OpensWithItsPasswordOnly) {
  if (!HaveEncryptionTools()) GTEST_SKIP() << "python3-docx or python3-cryptography is not installed";
  ScratchDir dir(std::string("docx_") + GetParam().name);
  const std::string file = GetParam().make(dir, Fixture("b.docx"));
  ASSERT_NE(file, "");
  CheckEncryptedPackage(file);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DocxEncryptedPackage,
                         ::testing::Values(EncryptedKind{"agile", &MakeAgilePackage},
                                           EncryptedKind{"standard", &MakeStandardPackage}),
                         [](const ::testing::TestParamInfo<EncryptedKind>& info) { return std::string(info.param.name); });

TEST_F(DocxReader, EncryptedPackagePasswordOfTheModel) {
  if (!HaveEncryptionTools()) GTEST_SKIP() << "python3-docx or python3-cryptography is not installed";
  ScratchDir dir("docx_model_password");
  const std::string standard = MakeStandardPackage(dir, Fixture("b.docx"));
  ASSERT_NE(standard, "");
  // The password in the model opens without asking; with no attempt left a wrong one fails at once.
  DocumentModel model;
  model.EncryptionProperties.Password = u"pw";
  bool asked = false;
  // The comma expression records the call and then returns false, so a prompt would both set the
  // flag and cancel the load.
  model.QueryEncryptionPassword = [&](std::u16string&) { return asked = true, false; };
  ASSERT_EQ(Load(model, standard), "");
  EXPECT_FALSE(asked);
  EXPECT_EQ(model.EncryptionProperties.Password, u"pw");
  DocumentModel wrong;
  wrong.EncryptionProperties.Password = u"nope";
  wrong.EncryptionProperties.TryCount = 0;
  EXPECT_EQ(Load(wrong, standard), "The password you supplied is not correct.");
  // A cancelled prompt aborts silently; with no prompt a missing password is the wrong-password error.
  DocumentModel cancelled;
  cancelled.QueryEncryptionPassword = [](std::u16string&) { return false; };
  EXPECT_EQ(Load(cancelled, standard), "Operation aborted");
  DocumentModel unasked;
  EXPECT_EQ(Load(unasked, standard), "The password you supplied is not correct.");
}

TEST_F(DocxReader, DocFileNamedDocx) {
  const std::string doc = std::string(KTV_TEST_DATA) + "/docx/libreoffice.doc";
  ScratchDir dir("docx_doc");
  const std::string named = dir / "named.docx";
  // Load passes on the bytes alone, so the contents and not the name lead to the refusal.
  WriteFileBytes(named, ReadFileBytes(doc));
  DocumentModel model;
  EXPECT_EQ(Load(model, named), "'TMemoryStream' is not a valid value for 'stream'");
}

// An OLE file with "EncryptionInfo" is an encrypted file even without its
// package stream; one with neither is a stream of another kind.
TEST_F(DocxReader, OleFilesAreEncryptedByTheirEncryptionInfo) {
  const struct {
    std::vector<std::u16string> streams;
    const char* error;
  } cases[] = {
      {{u"EncryptionInfo"}, "Encrypted files are not currently supported"},
      {{u"WordDocument"}, "'TMemoryStream' is not a valid value for 'stream'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    TMemoryStream out;
    {
      TdxOLEDocument document(out, TdxOLEDocumentMode::dmWriting);
      document.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
      // Both files hold the same bytes in their streams, so only the names of the streams can lead
      // to the two different errors.
      const std::vector<uint8_t> data(64, 0);
      for (const std::u16string& name : c.streams)
        document.CreateStream(nullptr, name).WriteBuffer(data.data(), int64_t(data.size()));
      document.Commit();
    }
    ScratchDir dir("docx_ole");
    WriteFileBytes(dir / "a.docx", out.Bytes());
    DocumentModel model;
    EXPECT_EQ(Load(model, dir / "a.docx"), c.error);
  }
}

// ktvtool's conversion by file name: a macro-enabled package reads as the
// package it is; a package the reader rejects fails with its message and is
// never written out as its bytes.
TEST_F(DocxReader, ConversionByNameReadsMacroPackagesAndRefusesRejectedOnes) {
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed (it makes the fixtures)";
  ScratchDir dir("docx_convert");
  const std::string docm = dir / "b.docm";
  // The copy is the same package byte for byte and only its name differs, so both conversions must
  // give the same text.
  WriteFileBytes(docm, ReadFileBytes(Fixture("b.docx")));
  ASSERT_EQ(RunShell(kTool + " doc convert " + Fixture("b.docx") + " " + (dir / "docx.txt")), 0);
  ASSERT_EQ(RunShell(kTool + " doc convert " + docm + " " + (dir / "docm.txt")), 0);
  const std::vector<uint8_t> text = ReadFileBytes(dir / "docm.txt");
  EXPECT_EQ(text, ReadFileBytes(dir / "docx.txt"));
  // Equal outputs alone would also result if both packages had been copied through unread. The
  // check for the two letters at the start of a ZIP file rules that out.
  EXPECT_FALSE(text.size() >= 2 && text[0] == 'P' && text[1] == 'K');
  for (const char* file : {"badbool.docx", "notzip.docx", "nodirectory.docx"}) {
    SCOPED_TRACE(file);
    const std::string out = dir / (std::string(file) + ".txt");
    const std::string result = CommandOutput(kTool + " doc convert " + Fixture(file) + " " + out + " 2>&1; echo rc=$?");
    EXPECT_EQ(result.find("rc=0"), std::string::npos) << result;
    // A refused load must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  EXPECT_NE(CommandOutput(kTool + " doc convert " + Fixture("badbool.docx") + " " + (dir / "x.txt") + " 2>&1")
                .find("Invalid OpenXml file"),
            std::string::npos);
}

TEST_F(DocxReader, ContentRating) {
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed (it makes the fixtures)";
  TdxOpenXmlDocumentImporter importer;
  TMemoryStream docx(ReadFileBytes(Fixture("b.docx")));
  EXPECT_GE(importer.Calculate(docx), 3);
  // Rating must leave the stream where it was, so that the same stream can then be read from its
  // start.
  EXPECT_EQ(docx.Position(), 0);
  std::vector<uint8_t> damaged = ReadFileBytes(Fixture("b.docx"));
  // A ZIP file keeps its directory at the end, so half a file has lost it and must rate 0.
  damaged.resize(damaged.size() / 2);
  TMemoryStream cut(damaged);
  EXPECT_EQ(importer.Calculate(cut), 0);
  // These three bytes begin like a ZIP file but hold no package, so the first letters alone must
  // not earn a rating.
  TMemoryStream text(std::vector<uint8_t>{'P', 'K', 'x'});
  EXPECT_EQ(importer.Calculate(text), 0);
}

}  // namespace
