// What other readers make of the DOCX files we write: unzip and xmllint on
// every part, python-docx (texts, runs, styles, tables, sections, headers,
// pictures), LibreOffice (text with list numbers, a text box), pandoc
// (the words of our plain-text export) and msoffcrypto-tool (the encrypted
// package).  Each check skips with the reason when its tool is missing.
#include "DocxTestSupport.h"

#include "formats/common/Utf8.h"
#include "formats/containers/richtext/PlainText.h"
#include "support/ExternalTools.h"

#include <sys/wait.h>

#include <cctype>
#include <fstream>
#include <sstream>

using namespace richedit;
using namespace docx_test;

namespace {

// Status is the exit code of the command and stays -1 when the command could not be started or did
// not exit by itself; output is what could be read from the pipe, error text included, so that a
// failed check can print it.
struct Result {
  int status = -1;
  std::string output;
};

// Runs a fixed command line of the test (file names are the test's own).
Result Shell(const std::string& command) {
  Result result;
  // When popen fails, the result goes back unchanged, with status -1 and no output, and a check
  // for status 0 fails like any other.
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    // The pipe is read to its end before pclose, because a child that fills the pipe would wait
    // for a reader while pclose waits for the child.
    const int status = pclose(pipe);
    // pclose returns a wait status, not an exit code. A command killed by a signal has no exit
    // code and gives -1, so a crash of a tool cannot pass for success.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

// Importing the module is the whole probe: a missing module and a missing interpreter both give a
// status other than 0. The interpreter path is the one the checks use later, so the probe speaks
// for the same installation.
bool HavePython(const std::string& module) { return Shell("/usr/bin/python3 -c 'import " + module + "'").status == 0; }

// A file that cannot be opened gives an empty string, which the comparisons in the tests then
// reject. Binary mode keeps carriage returns and a byte order mark for the caller to handle.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words of a text; numbers are left out (the two texts number notes differently).
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added space ends the last word, which would otherwise stay in the buffer. The unsigned
  // type matters because isalnum is undefined for negative values, which UTF-8 bytes can have as
  // plain char.
  for (unsigned char c : text + " ") {
    if (std::isalnum(c)) {
      word += char(c);
    } else if (!word.empty()) {
      // A word is dropped when it has digits alone: "Noted[1]" gives "Noted", while a cell text
      // such as "A1" is kept.
      if (word.find_first_not_of("0123456789") != std::string::npos) words.push_back(word);
      word.clear();
    }
  }
  return words;
}

std::string Listing() { return std::string(KTV_TEST_SOURCE) + "/docx_listing.py"; }

int32_t AddParagraphStyle(DocumentModel& model, const char16_t* name) {
  ParagraphStyle style;
  style.StyleName = name;
  // Index 0 is the style that BuildRich also gives back to its plain paragraphs after the list.
  style.Parent = 0;
  return model.ParagraphStyles.Add(style);
}

// Formatting, styles, a list, a note, a merged table, a picture, two
// sections of different pages, a header and a footer.
void BuildRich(DocumentModel& model) {
  PieceTable& main = model.MainPieceTable();
  Story story(model, main);
  const int32_t heading = AddParagraphStyle(model, u"Heading 1");
  const int32_t listNumber = AddParagraphStyle(model, u"List Number");
  const int32_t list = model.InsertDefaultSimpleNumberingList();
  story.Text(u"Title words");
  story.Current().ParagraphStyleIndex = heading;
  story.Par();
  CharacterProperties bold, italic, sized;
  bold.SetFontBold(true);
  italic.SetFontItalic(true);
  // The size counts half points, so 28 is the 14.0 that the python-docx listing must show for this
  // run.
  sized.SetDoubleFontSize(28);
  story.Text(u"Bold", Characters(model, bold)).Text(u" and ").Text(u"italic", Characters(model, italic));
  story.Text(u" sized", Characters(model, sized)).Par();
  for (const char16_t* item : {u"First item", u"Second item", u"Third item"}) {
    story.Text(item);
    story.Current().ParagraphStyleIndex = listNumber;
    main.AddNumberingListToParagraph(story.Paragraph(), list, 0);
    story.Par();
  }
  // The paragraph after the list is put back to no list and to style 0, so that the note, table
  // and closing text do not count as list items.
  story.Current().NumberingListIndex = -1;
  story.Current().ParagraphStyleIndex = 0;
  // The note's text lives in a piece table of its own. The run inserted into the main text after
  // "Noted" carries just the index of the note and marks its place.
  const int32_t note = model.AddFootNote();
  Story(model, *model.FootNotes[size_t(note)].Content).Text(u"Note text");
  story.Text(u"Noted");
  main.InsertObjectRun(RunKind::FootNote, note, 0, 0);
  story.Par();

  // 3 x 3: A1 spans two columns, C1 and C2 are merged vertically.
  Table& table = main.CreateTable(nullptr);
  // A null ends a row early: the first row has two cells because A1 covers two columns. The empty
  // string is a real cell, the lower half of the merged C1, and still needs its paragraph.
  const char16_t* texts[3][3] = {{u"A1", u"C1", nullptr}, {u"A2", u"B2", u""}, {u"A3", u"B3", u"C3"}};
  for (int r = 0; r < 3; ++r) {
    TableRow& row = table.AddRow();
    for (int c = 0; c < 3 && texts[r][c]; ++c) {
      TableCell& cell = row.AddCell();
      TableCellProperties p;
      // A1 is twice as wide as the others, so the first row (4000 + 2000) is as wide as the rows
      // of three cells (3 x 2000).
      p.SetPreferredWidth({WidthUnitType::ModelUnits, r == 0 && c == 0 ? 4000 : 2000});
      if (r == 0 && c == 0) p.SetColumnSpan(2);
      // The second cell of the first row stands in the third grid column, behind the span of A1.
      // That is why the merge starts at c == 1 here and continues at c == 2 in the next row.
      if (r == 0 && c == 1) p.SetVerticalMerging(MergingState::Restart);
      if (r == 1 && c == 2) p.SetVerticalMerging(MergingState::Continue);
      cell.SetProperties(p);
      // The paragraph index is taken before Par() moves on. Each cell holds exactly one paragraph,
      // so the same index serves as its start and its end.
      const int32_t paragraph = story.Text(texts[r][c]).Paragraph();
      story.Par();
      main.InitializeTableCell(cell, paragraph, paragraph);
    }
  }
  story.Text(u"After table");
  // The size is in twips, 1440 to the inch: 2880 x 1440 is 2 x 1 inches, which python-docx reports
  // as 1828800 x 914400 EMU. It has the 2:1 shape of the 4 x 2 pixel image.
  InsertInlinePicture(model, main, AddImage(model, MakePng(4, 2, 0x3366CC), OfficeImageFormat::Png, 4, 2), {2880, 1440});
  main.InsertSection(0, 0);
  story.Text(u"Second section");

  // Both sections exist from here on, since the break was inserted above. Their page sizes differ
  // so that a reader's listing shows whether each section kept its own.
  Section& first = model.Sections[0];
  first.Page.Width = 11906;
  first.Page.Height = 16838;
  first.Page.PaperKind = 9;
  Section& second = model.Sections[1];
  second.Page.Width = 15840;
  second.Page.Height = 12240;
  second.Page.Landscape = true;
  Story(model, *model.AddHeader(first, HeaderFooterType::Odd).Content).Text(u"Header text");
  Story(model, *model.AddFooter(first, HeaderFooterType::Odd).Content).Text(u"Footer text");
}

void BuildTextBox(DocumentModel& model) {
  PieceTable& main = model.MainPieceTable();
  Story story(model, main);
  story.Text(u"Before the box");
  FloatingObject& box = InsertFloatingObject(model, main);
  box.IsTextBox = true;
  box.TextBoxContent = model.CreatePieceTable(PieceTableKind::TextBox);
  Story(model, *box.TextBoxContent).Text(u"Boxed text");
  // In twips again: a box of 2 x 1 inches, set off by 0.5 and 0.25 inches. The ODT check looks for
  // these measures in LibreOffice's output.
  box.Properties.SetActualSize({2880, 1440});
  box.Properties.SetOffset({720, 360});
  box.Properties.SetTextWrapType(FloatingObjectTextWrapType::Square);
  box.Shape.SetOutlineColor(0xFF000000u);
  box.Shape.SetOutlineWidth(15);
  story.Par().Text(u"After the box");
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) { ktv_test::WriteFileBytes(path, bytes); }

// The package as a reader without Word 2010 shapes sees it: each
// alternative replaced by its VML fallback.
void WriteFallbackOnly(const std::vector<uint8_t>& docx, const std::string& path) {
  Package package(docx);
  TdxZIPStreamWriter zip(std::make_unique<TFileStream>(path, TFileStream::Mode::Create));
  for (const std::string& name : package.Names()) {
    std::string part = package.Part(name);
    // The main document part is the one rewritten; the other parts are copied as they are, in the
    // order of the package.
    if (name == "word/document.xml")
      for (size_t at; (at = part.find("<mc:AlternateContent><mc:Choice Requires=\"wps\">")) != std::string::npos;) {
        // The search relies on the exact spelling of the tags and on a fallback inside each
        // alternative that is found.
        const size_t fallback = part.find("<mc:Fallback>", at), end = part.find("</mc:Fallback></mc:AlternateContent>", at);
        // 13 is the length of the opening fallback tag and 36 that of the two closing tags
        // together. The whole alternative, from its first tag to its last, gives way to the VML
        // between them. Each pass takes one opening marker away, which brings the loop to its end.
        const std::string vml = part.substr(fallback + 13, end - fallback - 13);
        part.replace(at, end + 36 - at, vml);
      }
    zip.AddFile(name, part.data(), int64_t(part.size()));
  }
  zip.Close();
}

// The documents of this suite, written and converted once.
class DocxInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because Path() reads it. The command results below are stored, not
    // checked, so a failed conversion fails the tests that assert on it and leaves the others to
    // run.
    dir_ = new ktv_test::ScratchDir("ktv-docx");
    DocumentModel rich;
    BuildRich(rich);
    WriteFile(Path("rich.docx"), SaveDocx(rich));
    // The text comes from the model in memory, not from the saved file, so the pandoc test
    // compares two independent ways out of the same document.
    richText_ = new std::string(dxUtf16ToUtf8(TdxInternalAPI::GetDocumentPlainTextContent(rich)));
    DocumentModel box;
    BuildTextBox(box);
    // Saved once and used twice, so the two box files differ in nothing but the alternatives.
    const std::vector<uint8_t> boxed = SaveDocx(box);
    WriteFile(Path("box.docx"), boxed);
    WriteFallbackOnly(boxed, Path("box-vml.docx"));
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool reads it. The text has two blanks in a row, a leading tab and a last line without a
    // line end, which a careless reader or writer would lose.
    std::ofstream(Path("plain.txt"), std::ios::binary) << "First line of text\r\nSecond  line, two blanks\r\n\tTabbed third\r\nLast";
    const std::string tool = std::string(KTV_BIN_DIR) + "/ktvtool doc convert ";
    convert_ = new Result(Shell(tool + Path("plain.txt") + " " + Path("plain.docx")));
    const std::string rtf = std::string(KTV_TEST_DATA) + "/rtf/";
    // The two conversions are joined, so one status covers both: the second runs if the first
    // succeeded, and 0 means that both files were written.
    rtf_ = new Result(Shell(tool + rtf + "sample.rtf " + Path("sample.docx") + " && " + tool + rtf + "notes.rtf " +
                            Path("notes.docx")));
    encrypt_ = new Result(Shell(tool + Path("plain.txt") + " " + Path("secret.docx") + " --password pw"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete richText_;
    delete convert_;
    delete encrypt_;
    delete rtf_;
  }
  // Valid between the set-up and the tear-down of the suite, while dir_ points to the scratch
  // directory.
  static std::string Path(const std::string& name) { return (*dir_) / name; }
  // One LibreOffice run per filter for all documents that need it.
  static const std::string& Office(const std::string& filter) {
    // A failed run is remembered too, as an empty string, so soffice is not started again for the
    // same filter. Callers must test for an empty result before they build a path from it.
    // References into the map stay valid when other filters are added.
    static std::map<std::string, std::string> done;
    auto it = done.find(filter);
    if (it != done.end()) return it->second;
    // The part before the colon names the directory: "txt:Text" gives office-txt, and "odt", which
    // has no colon, is used whole.
    const std::string out = Path("office-" + filter.substr(0, filter.find(':')));
    // HOME points to the scratch directory, so LibreOffice keeps its profile there and not in the
    // user's own. The change of directory happens in the child shell and lets the documents be
    // named without a path.
    const Result result = Shell("cd " + dir_->Path() + " && HOME=" + dir_->Path() + " soffice --headless --convert-to " +
                              filter + " --outdir " + out + " plain.docx rich.docx box.docx box-vml.docx");
    return done.emplace(filter, result.status == 0 ? out : std::string()).first->second;
  }

  static ktv_test::ScratchDir* dir_;
  static std::string* richText_;
  static Result* convert_;
  static Result* encrypt_;
  static Result* rtf_;  // the RTF reader's fixtures saved as DOCX
};

ktv_test::ScratchDir* DocxInterop::dir_ = nullptr;
std::string* DocxInterop::richText_ = nullptr;
Result* DocxInterop::convert_ = nullptr;
Result* DocxInterop::encrypt_ = nullptr;
Result* DocxInterop::rtf_ = nullptr;

}  // namespace

TEST_F(DocxInterop, EveryPartIsAValidZipEntryAndWellFormedXml) {
  if (!ktv_test::HaveTool("unzip") || !ktv_test::HaveTool("xmllint")) GTEST_SKIP() << "unzip or xmllint is not installed";
  ASSERT_EQ(convert_->status, 0) << convert_->output;
  ASSERT_EQ(rtf_->status, 0) << rtf_->output;
  for (const char* file : {"plain.docx", "rich.docx", "box.docx", "sample.docx", "notes.docx"}) {
    const Result test = Shell("unzip -t " + Path(file));
    EXPECT_EQ(test.status, 0) << file << "\n" << test.output;
    Package package(ktv_test::ReadFileBytes(Path(file)));
    for (const std::string& name : package.Names()) {
      // Pictures are not XML, so the entries under media/ are left to the archive test above.
      if (name.rfind("media/", 0) == 0) continue;
      // One scratch file serves for each part in turn; the stream has closed, and the text is on
      // disk, before xmllint starts.
      const std::string part = Path("part.xml");
      std::ofstream(part, std::ios::binary) << package.Part(name);
      const Result lint = Shell("xmllint --noout " + part);
      EXPECT_EQ(lint.status, 0) << file << " " << name << "\n" << lint.output;
    }
  }
  // The plain-text road gives the seven parts in their order.
  const Result list = Shell("unzip -Z1 " + Path("plain.docx"));
  // The whole listing is compared, so an extra part, a missing one or a changed order fails, and
  // so does any warning from unzip.
  EXPECT_EQ(list.output,
            "word/document.xml\nword/styles.xml\nword/numbering.xml\nword/settings.xml\n_rels/.rels\n"
            "[Content_Types].xml\nword/_rels/document.xml.rels\n");
}

TEST_F(DocxInterop, PythonDocxReadsTheTextFileConversion) {
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed";
  ASSERT_EQ(convert_->status, 0) << convert_->output;
  const Result listing = Shell("/usr/bin/python3 " + Listing() + " " + Path("plain.docx"));
  ASSERT_EQ(listing.status, 0) << listing.output;
  // The line ends of the source have become paragraphs, while the double blank and the tab must
  // survive inside them.
  for (const char* line : {"paragraph Normal|First line of text\n", "paragraph Normal|Second  line, two blanks\n",
                           "paragraph Normal|\tTabbed third\n", "paragraph Normal|Last\n",
                           "section 0 12240 15840\n"})
    EXPECT_NE(listing.output.find(line), std::string::npos) << line << "\n" << listing.output;
}

TEST_F(DocxInterop, PythonDocxReadsRunsStylesTablesSectionsAndPictures) {
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed";
  const Result listing = Shell("/usr/bin/python3 " + Listing() + " " + Path("rich.docx"));
  ASSERT_EQ(listing.status, 0) << listing.output;
  // A run line gives bold, italic and size, with a dash for what is not set. A merged line gives
  // the first and last cell as row and column, so C1 reaches from 0 2 to 1 2, and the covered cell
  // 1 2 reads as "C1" although its own text is empty.
  for (const char* line :
       {"paragraph Heading 1|Title words\n", "run 1 - -|Bold\n", "run - - -| and \n", "run - 1 -|italic\n",
        "run - - 14.0| sized\n", "paragraph List Number|First item\n", "paragraph List Number|Third item\n",
        "table 0 rows=3 columns=3\n", "cell 0 0|A1\n", "cell 1 2|C1\n", "cell 2 2|C3\n", "merged 0 0 0 1\n",
        "merged 0 2 1 2\n", "section 0 11906 16838\n", "section 1 15840 12240\n", "header 0|Header text\n",
        "footer 0|Footer text\n", "picture 1828800 914400\n"})
    EXPECT_NE(listing.output.find(line), std::string::npos) << line << "\n" << listing.output;
}

// The RTF reader's fixtures read and saved again: python-docx sees what it
// saw in the source document of sample.rtf, pandoc the marks of notes.rtf.
TEST_F(DocxInterop, RtfReaderFixturesKeepTheirFormatting) {
  ASSERT_EQ(rtf_->status, 0) << rtf_->output;
  // A missing python-docx does not end the test here, so the pandoc half still runs; the skip is
  // reported at the end.
  if (HavePython("docx")) {
    const Result check = Shell("/usr/bin/python3 " + std::string(KTV_TEST_SOURCE) + "/docx_view_check.py " +
                               Path("sample.docx") + " " + KTV_TEST_DATA + "/rtf/sample-docx.json");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output, "\n") << check.output;
  }
  if (!ktv_test::HaveTool("pandoc")) GTEST_SKIP() << "pandoc is not installed";
  // Without wrapping, a paragraph stays on one line, so the sentences below can be found whole.
  const Result markdown = Shell("pandoc -f docx -t markdown --wrap=none " + Path("notes.docx"));
  ASSERT_EQ(markdown.status, 0) << markdown.output;
  for (const char* text : {"A paragraph with **bold words** and *italic words* and a note.[^1]",
                           "Second paragraph with **strong** text.", "The footnote text."})
    EXPECT_NE(markdown.output.find(text), std::string::npos) << text << "\n" << markdown.output;
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed";
}

TEST_F(DocxInterop, LibreOfficeReadsTheTextAndTheListNumbers) {
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  const std::string& out = Office("txt:Text");
  ASSERT_FALSE(out.empty()) << "soffice failed";
  std::string plain = ReadText(out + "/plain.txt");
  // The UTF-8 byte order mark and the closing line ends are LibreOffice's own additions; they are
  // removed, along with carriage returns, before the exact comparison.
  if (plain.rfind("\xEF\xBB\xBF", 0) == 0) plain.erase(0, 3);
  while (!plain.empty() && (plain.back() == '\n' || plain.back() == '\r')) plain.pop_back();
  std::string expected = "First line of text\nSecond  line, two blanks\n\tTabbed third\nLast";
  std::string normalized;
  for (char c : plain)
    if (c != '\r') normalized += c;
  EXPECT_EQ(normalized, expected);
  const std::string rich = ReadText(out + "/rich.txt");
  const size_t one = rich.find("1. First item"), two = rich.find("2. Second item"), three = rich.find("3. Third item");
  EXPECT_NE(one, std::string::npos) << rich;
  // npos is the largest size_t, so the two comparisons already fail when the first or second item
  // is missing. The third needs its own check, because a missing one would still compare as
  // greater.
  EXPECT_TRUE(one < two && two < three && three != std::string::npos) << rich;
}

// LibreOffice takes the Word 2010 shape and keeps it as a shape with its
// text; the VML fallback alone becomes a text frame.
TEST_F(DocxInterop, LibreOfficeOpensTheTextBoxAndItsFallback) {
  if (!ktv_test::HaveTool("soffice") || !ktv_test::HaveTool("unzip")) GTEST_SKIP() << "LibreOffice or unzip is not installed";
  const std::string& out = Office("odt");
  ASSERT_FALSE(out.empty()) << "soffice failed";
  const Result shape = Shell("unzip -p " + out + "/box.odt content.xml");
  ASSERT_EQ(shape.status, 0) << shape.output;
  EXPECT_NE(shape.output.find("<draw:custom-shape text:anchor-type=\"char\" draw:z-index=\"0\" draw:name=\"Text Box 1\""),
            std::string::npos)
      << shape.output;
  EXPECT_NE(shape.output.find(">Boxed text</text:p>"), std::string::npos);
  // These are the box's 2880 x 1440 and 720, 360 twips as LibreOffice writes them in inches,
  // compared as literal text.
  EXPECT_NE(shape.output.find("svg:width=\"2.0004in\" svg:height=\"1.0004in\" svg:x=\"0.5in\" svg:y=\"0.25in\""),
            std::string::npos);
  const Result frame = Shell("unzip -p " + out + "/box-vml.odt content.xml");
  ASSERT_EQ(frame.status, 0) << frame.output;
  EXPECT_NE(frame.output.find("<draw:text-box"), std::string::npos) << frame.output;
  EXPECT_NE(frame.output.find(">Boxed text</text:p>"), std::string::npos) << frame.output;
  const std::string rich = Shell("unzip -p " + out + "/rich.odt content.xml").output;
  EXPECT_NE(rich.find("<draw:image"), std::string::npos);
  // The search is narrowed to the note element, so the same words in the body would not satisfy
  // it.
  EXPECT_NE(Between(rich, "<text:note ", "</text:note>").find(">Note text<"), std::string::npos) << rich;
}

TEST_F(DocxInterop, PandocReadsTheWordsOfOurPlainTextExport) {
  if (!ktv_test::HaveTool("pandoc")) GTEST_SKIP() << "pandoc is not installed";
  const Result plain = Shell("pandoc -f docx -t plain --wrap=none " + Path("rich.docx"));
  ASSERT_EQ(plain.status, 0) << plain.output;
  // The comparison covers order and number as well as spelling. Table rules, brackets and other
  // punctuation fall away in Words(), so the layout of the two texts may differ.
  std::vector<std::string> ours = Words(*richText_), theirs = Words(plain.output);
  EXPECT_EQ(theirs, ours) << "pandoc:\n" << plain.output << "\nours:\n" << *richText_;
}

TEST_F(DocxInterop, MsoffcryptoDecryptsThePasswordSave) {
  if (Shell("command -v msoffcrypto-tool").status != 0) GTEST_SKIP() << "msoffcrypto-tool is not installed";
  ASSERT_EQ(encrypt_->status, 0) << encrypt_->output;
  ASSERT_EQ(convert_->status, 0) << convert_->output;
  const Result decrypt = Shell("msoffcrypto-tool -p pw " + Path("secret.docx") + " " + Path("decrypted.docx"));
  ASSERT_EQ(decrypt.status, 0) << decrypt.output;
  // Both files come from the same text and the same tool, so after decryption the part names and
  // the main part must match the unencrypted save exactly.
  Package decrypted(ktv_test::ReadFileBytes(Path("decrypted.docx")));
  Package plain(ktv_test::ReadFileBytes(Path("plain.docx")));
  EXPECT_EQ(decrypted.Names(), plain.Names());
  EXPECT_EQ(decrypted.Part("word/document.xml"), plain.Part("word/document.xml"));
  // The right password has already worked on this file, so a failure here comes from the wrong
  // password and not from the tool or the package.
  EXPECT_NE(Shell("msoffcrypto-tool -p wrong " + Path("secret.docx") + " " + Path("wrong.docx")).status, 0);
}
