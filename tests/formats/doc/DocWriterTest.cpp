// The DOC writer: files written from the fixtures of tests/data/doc read back
// through our reader, python3-olefile and LibreOffice; bookmarks and range
// permissions both ways; repeated saves; saves that fail.
#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/doc/Bookmarks.h"
#include "formats/doc/DocExporter.h"
#include "formats/doc/DocErrors.h"
#include "formats/doc/DocFormat.h"
#include "formats/doc/DocInspect.h"
#include "formats/doc/DocImporter.h"
#include "formats/doc/FileInformationBlock.h"
#include "DocTestSupport.h"
#include "../docx/ReaderPackage.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

using ktv_test::ReadFileBytes;

namespace {

const std::string kData = std::string(KTV_TEST_DATA) + "/doc/";
const std::string kScripts = KTV_TEST_SOURCE;
const char* const kFixtures[] = {"latin", "latin8", "format", "cyrillic", "lists", "notes", "notes2", "table", "tracked"};

std::unique_ptr<richedit::DocumentModel> LoadBytes(const std::vector<uint8_t>& bytes) {
  auto model = std::make_unique<richedit::DocumentModel>();
  TMemoryStream stream(bytes);
  TdxDocImporter(*model, std::make_shared<TdxDocDocumentImporterOptions>()).Import(&stream);
  return model;
}

std::vector<uint8_t> Save(richedit::DocumentModel& model) {
  TMemoryStream output;
  TdxDocExporter(&model, std::make_shared<TdxDocDocumentExporterOptions>()).Export(output);
  return output.Bytes();
}

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | c >> 6));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xE0 | c >> 12));
      out.push_back(char(0x80 | (c >> 6 & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Every story's text and the bookmarks of the main text.
std::string Stories(const richedit::DocumentModel& model) {
  std::ostringstream out;
  auto story = [&](const char* name, const richedit::PieceTable& table) { out << name << ": " << Utf8(table.Text()) << "\n"; };
  story("main", model.MainPieceTable());
  for (const auto& note : model.FootNotes) story("footnote", *note.Content);
  for (const auto& note : model.EndNotes) story("endnote", *note.Content);
  for (const auto& section : model.Sections)
    for (size_t k = 0; k < 3; ++k) {
      if (section.Headers[k] && !section.Headers[k]->LinkedToPrevious) story("header", *section.Headers[k]->Content);
      if (section.Footers[k] && !section.Footers[k]->LinkedToPrevious) story("footer", *section.Footers[k]->Content);
    }
  for (const auto& bookmark : model.MainPieceTable().Bookmarks)
    out << "bookmark " << Utf8(bookmark.Name) << " " << bookmark.Start << "-" << bookmark.End << "\n";
  out << "list levels";
  for (const auto& paragraph : model.MainPieceTable().Paragraphs())
    if (paragraph.IsInList()) out << " " << paragraph.ListLevelIndex;
  out << "\nsections " << model.Sections.size() << " columns";
  for (const auto& section : model.Sections) out << " " << section.Columns.ColumnCount;
  out << "\ntables " << model.MainPieceTable().Tables.size() << "\n";
  std::vector<std::string> styles;
  for (const auto& style : model.ParagraphStyles.Items)
    styles.push_back(Utf8(style.StyleName) + " outline " +
                     std::to_string(model.ParagraphPropertiesCache[style.ParagraphPropertiesIndex].OutlineLevel) + " list " +
                     std::to_string(style.NumberingListIndex) + "/" + std::to_string(style.ListLevelIndex));
  std::sort(styles.begin(), styles.end());
  for (const std::string& style : styles) out << "style " << style << "\n";
  return out.str();
}

bool HavePythonModule(const std::string& module) {
  return ktv_test::RunShell("/usr/bin/python3 -c 'import " + module + "' >/dev/null 2>&1") == 0;
}

std::vector<std::string> Lines(const std::vector<uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text = text.substr(3);
  return doc_test::Lines(text);
}

class DocWriterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dxRegisterDocFormat(); }
  static void TearDownTestSuite() { dxUnregisterDocFormat(); }
};

// Every fixture read, written and read again keeps its stories, bookmarks,
// sections and tables.
TEST_F(DocWriterTest, FixturesRoundTripThroughOurReader) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    auto source = LoadBytes(ReadFileBytes(kData + name + ".doc"));
    const std::vector<uint8_t> written = Save(*source);
    auto copy = LoadBytes(written);
    EXPECT_EQ(Stories(*copy), Stories(*source));
    if (std::string(name) == "notes2") {
      EXPECT_EQ(copy->FootNotes.size(), 2u);
      EXPECT_EQ(copy->EndNotes.size(), 2u);
      EXPECT_NE(Stories(*copy).find("bookmark bm1 "), std::string::npos);
    }
  }
}

// The compound file holds only the three streams, and the FIB its fixed
// values and story lengths that add up to the text (read with python3-olefile).
TEST_F(DocWriterTest, StreamsAndFibReadByOlefile) {
  if (!HavePythonModule("olefile")) GTEST_SKIP() << "python3-olefile is not installed";
  ktv_test::ScratchDir dir("ktv_doc_writer");
  for (const char* name : {"latin", "notes", "table"}) {
    SCOPED_TRACE(name);
    auto source = LoadBytes(ReadFileBytes(kData + name + ".doc"));
    const std::string path = dir / (std::string(name) + ".doc");
    ktv_test::WriteFileBytes(path, Save(*source));
    const std::string out = ktv_test::CommandOutput("/usr/bin/python3 " + kScripts + "/check_written_doc.py " + path);
    EXPECT_EQ(out, std::string("ok\n")) << out;
  }
}

// LibreOffice reads our files with the text it reads from the originals.
TEST_F(DocWriterTest, LibreOfficeReadsWhatWeWrite) {
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  ktv_test::ScratchDir dir("ktv_doc_writer_lo");
  // (tracked.doc is left out: its deleted text is not read, so not written.)
  const char* const names[] = {"latin", "format", "cyrillic", "lists", "notes", "notes2", "table"};
  std::string files;
  for (const char* name : names) {
    auto source = LoadBytes(ReadFileBytes(kData + name + ".doc"));
    const std::string path = dir / (std::string(name) + ".doc");
    ktv_test::WriteFileBytes(path, Save(*source));
    files += " " + path;
  }
  const std::string profile = "file://" + (dir / "profile");
  ASSERT_EQ(ktv_test::RunShell("cd " + dir.Path() + " && timeout 300 soffice -env:UserInstallation=" + profile +
                               " --headless --convert-to txt:Text --outdir " + dir / "out" + files +
                               " >/dev/null 2>&1"),
            0);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> ours = ReadFileBytes(dir / ("out/" + std::string(name) + ".txt"));
    ASSERT_FALSE(ours.empty());
    // (The end note keeps its roman number: the document properties carry the format.)
    EXPECT_EQ(Lines(ours), Lines(ReadFileBytes(kData + name + ".doc.txt")));
  }
}

// LibreOffice's flat ODT of each written file agrees with our reading of it:
// paragraph and character styles, tables with spans and vertical merges,
// notes, headers and footers, sections with columns and link targets.
TEST_F(DocWriterTest, LibreOfficeReadsOurStructures) {
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  ktv_test::ScratchDir dir("ktv_doc_writer_fodt");
  std::string files;
  for (const char* name : kFixtures) {
    auto source = LoadBytes(ReadFileBytes(kData + name + ".doc"));
    const std::vector<uint8_t> written = Save(*source);
    ktv_test::WriteFileBytes(dir / (std::string(name) + ".doc"), written);
    const std::string dump = richedit::DumpDocument(*LoadBytes(written));
    ktv_test::WriteFileBytes(dir / (std::string(name) + ".dump"), {dump.begin(), dump.end()});
    files += " " + (dir / (std::string(name) + ".doc"));
  }
  const std::string profile = "file://" + (dir / "profile");
  ASSERT_EQ(ktv_test::RunShell("cd " + dir.Path() + " && timeout 300 soffice -env:UserInstallation=" + profile +
                               " --headless --convert-to fodt --outdir " + dir / "out" + files + " >/dev/null 2>&1"),
            0);
  for (const char* name : kFixtures) {
    const std::string problems =
        ktv_test::CommandOutput("/usr/bin/python3 " + kScripts + "/compare_model.py " + (dir / (std::string(name) + ".dump")) +
                                " " + (dir / ("out/" + std::string(name) + ".fodt")) + " 2>&1");
    EXPECT_EQ(problems, "") << name;
  }
  const std::vector<uint8_t> notes = ReadFileBytes(dir / "out/notes2.fodt");
  EXPECT_NE(std::string(notes.begin(), notes.end()).find("text:bookmark-start text:name=\"bm1\""), std::string::npos);
}

// antiword and wvWare read our files without complaint and find the main text.
TEST_F(DocWriterTest, AntiwordReadsWhatWeWrite) {
  if (!ktv_test::HaveTool("antiword")) GTEST_SKIP() << "antiword is not installed";
  ktv_test::ScratchDir dir("ktv_doc_writer_aw");
  // (latin.doc is left out: antiword needs a text stream above the small-stream limit.)
  for (const char* name : {"notes", "notes2", "lists", "table"}) {
    SCOPED_TRACE(name);
    auto source = LoadBytes(ReadFileBytes(kData + name + ".doc"));
    const std::string path = dir / (std::string(name) + ".doc");
    ktv_test::WriteFileBytes(path, Save(*source));
    EXPECT_EQ(ktv_test::CommandOutput("antiword " + path + " 2>&1 >/dev/null"), "");
    const std::string text = ktv_test::CommandOutput("antiword -w 0 " + path + " 2>/dev/null");
    const std::u16string first = source->MainPieceTable().Text().substr(0, 8);
    EXPECT_NE(text.find(Utf8(first)), std::string::npos) << text;
  }
}

TEST_F(DocWriterTest, WvWareReadsWhatWeWrite) {
  if (!ktv_test::HaveTool("wvWare")) GTEST_SKIP() << "wvWare is not installed (package wv)";
  ktv_test::ScratchDir dir("ktv_doc_writer_wv");
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    auto source = LoadBytes(ReadFileBytes(kData + name + ".doc"));
    const std::string path = dir / (std::string(name) + ".doc");
    ktv_test::WriteFileBytes(path, Save(*source));
    EXPECT_EQ(ktv_test::RunShell("timeout 60 wvWare " + path + " > " + path + ".html 2>/dev/null"), 0);
    const std::vector<uint8_t> html = ReadFileBytes(path + ".html");
    std::string text;  // the HTML without its tags
    bool inTag = false;
    for (char c : html) {
      if (c == '<') inTag = true;
      if (!inTag) text.push_back(c);
      if (c == '>') inTag = false;
    }
    const std::u16string first = source->MainPieceTable().Text().substr(0, 8);
    EXPECT_NE(text.find(Utf8(first)), std::string::npos) << text;
  }
}

// Two saves of one document differ only in the dates of the document properties.
TEST_F(DocWriterTest, RepeatedSavesAreIdenticalButForDates) {
  auto source = LoadBytes(ReadFileBytes(kData + "notes.doc"));
  auto masked = [](const std::vector<uint8_t>& file) {
    doc_test::Streams streams = doc_test::ReadStreams(file);
    ByteReader main(streams.at(u"WordDocument"));
    TdxFileInformationBlock fib;
    fib.Read(main);
    std::vector<uint8_t>& table = streams.at(u"1Table");
    for (size_t i = 0; i < 12; ++i) table.at(size_t(fib.FDocumentPropertiesOffset) + 20 + i) = 0;
    return streams;
  };
  EXPECT_EQ(masked(Save(*source)), masked(Save(*source)));
}

// Table-wide properties, cell margins, hidden cell marks, a floating
// position and a paragraph frame come back as they were written.
TEST_F(DocWriterTest, TableModifiersAndFramesRoundTrip) {
  using namespace richedit;
  auto source = LoadBytes(ReadFileBytes(kData + "table.doc"));
  PieceTable& main = source->MainPieceTable();
  ASSERT_FALSE(main.Tables.empty());
  Table& table = *main.Tables[0];
  TableProperties tp = table.Properties();
  const BorderInfo border{BorderLineStyle::Single, 20, 0xFF0000FF};
  tp.SetTopBorder(border);
  tp.SetInsideVerticalBorder(border);
  tp.SetTableAlignment(TableRowAlignment::Center);
  tp.SetCellSpacing({WidthUnitType::ModelUnits, 40});
  tp.SetCellMargins({{WidthUnitType::ModelUnits, 30}, {WidthUnitType::ModelUnits, 100}, {}, {WidthUnitType::ModelUnits, 120}});
  tp.SetBackgroundColor(0xFF00FF00);
  tp.SetIsTableOverlap(false);
  TableFloatingPosition floating;
  floating.TextWrapping = 1;
  floating.HorizontalAnchor = int32_t(FrameHorizontalPositionType::Page);
  floating.VerticalAnchor = int32_t(FrameVerticalPositionType::Paragraph);
  floating.HorizontalAlign = int32_t(ShapeHorizontalAlignment::Center);
  floating.TableVerticalPosition = 200;
  floating.LeftFromText = 180;
  floating.BottomFromText = 90;
  tp.SetFloatingPosition(floating);
  table.SetProperties(tp);
  TableRow& row = *table.Rows[0];
  TableCellProperties hidden = row.Cells[0]->Properties();
  hidden.SetHideCellMark(true);
  row.Cells[0]->SetProperties(hidden);
  TableCellProperties margins = row.Cells[1]->Properties();
  margins.SetCellMargins({{WidthUnitType::ModelUnits, 50}, {}, {WidthUnitType::ModelUnits, 60}, {}});
  row.Cells[1]->SetProperties(margins);
  int32_t framed = -1;
  for (size_t i = 0; i < main.Paragraphs().size() && framed < 0; ++i)
    if (!main.Paragraphs()[i].Cell) framed = int32_t(i);
  ASSERT_GE(framed, 0);
  FrameProperties frame;
  frame.SetX(1440);
  frame.SetY(720);
  frame.SetWidth(3000);
  frame.SetHeight(500);
  frame.SetHorizontalRule(FrameHorizontalRule::AtLeast);
  frame.SetTextWrapType(FrameTextWrapType::Around);
  frame.SetHorizontalPositionType(FrameHorizontalPositionType::Page);
  frame.SetVerticalPositionType(FrameVerticalPositionType::Paragraph);
  main.ParagraphAt(framed).FrameIndex = source->FramePropertiesCache.Intern(frame);
  // A frame written on a cell paragraph is dropped by the reader.
  int32_t inCell = -1;
  for (size_t i = 0; i < main.Paragraphs().size() && inCell < 0; ++i)
    if (main.Paragraphs()[i].Cell) inCell = int32_t(i);
  ASSERT_GE(inCell, 0);
  main.ParagraphAt(inCell).FrameIndex = main.ParagraphAt(framed).FrameIndex;

  auto copy = LoadBytes(Save(*source));
  PieceTable& read = copy->MainPieceTable();
  ASSERT_FALSE(read.Tables.empty());
  const TableProperties got = read.Tables[0]->Properties();
  EXPECT_EQ(got.TopBorder.Style, BorderLineStyle::Single);
  EXPECT_EQ(got.TopBorder.BorderColor, 0xFF0000FFu);
  EXPECT_EQ(got.TopBorder.Width, 20);
  EXPECT_EQ(got.InsideVerticalBorder.Style, BorderLineStyle::Single);
  EXPECT_EQ(got.TableAlignment, TableRowAlignment::Center);
  EXPECT_EQ(got.CellSpacing, (WidthUnit{WidthUnitType::ModelUnits, 40}));
  EXPECT_EQ(got.CellMargins.Top, (WidthUnit{WidthUnitType::ModelUnits, 30}));
  EXPECT_EQ(got.CellMargins.Left, (WidthUnit{WidthUnitType::ModelUnits, 100}));
  EXPECT_EQ(got.CellMargins.Right, (WidthUnit{WidthUnitType::ModelUnits, 120}));
  EXPECT_EQ(got.BackgroundColor, 0xFF00FF00u);
  EXPECT_FALSE(got.IsTableOverlap);
  EXPECT_EQ(got.FloatingPosition.TextWrapping, 1);
  EXPECT_EQ(got.FloatingPosition.HorizontalAlign, int32_t(ShapeHorizontalAlignment::Center));
  EXPECT_EQ(got.FloatingPosition.TableVerticalPosition, 200);
  EXPECT_EQ(got.FloatingPosition.LeftFromText, 180);
  EXPECT_EQ(got.FloatingPosition.BottomFromText, 90);
  EXPECT_EQ(got.FloatingPosition.HorizontalAnchor, int32_t(FrameHorizontalPositionType::Page));
  EXPECT_EQ(got.FloatingPosition.VerticalAnchor, int32_t(FrameVerticalPositionType::Paragraph));
  const TableRow& readRow = *read.Tables[0]->Rows[0];
  EXPECT_TRUE(readRow.Cells[0]->Properties().HideCellMark);
  EXPECT_FALSE(readRow.Cells[1]->Properties().HideCellMark);
  EXPECT_EQ(readRow.Cells[1]->Properties().CellMargins.Top, (WidthUnit{WidthUnitType::ModelUnits, 50}));
  EXPECT_EQ(readRow.Cells[1]->Properties().CellMargins.Bottom, (WidthUnit{WidthUnitType::ModelUnits, 60}));
  EXPECT_EQ(read.Paragraphs()[size_t(inCell)].FrameIndex, 0);
  const Paragraph& readFramed = read.Paragraphs()[size_t(framed)];
  ASSERT_GT(readFramed.FrameIndex, 0);
  const FrameProperties& f = copy->FramePropertiesCache[readFramed.FrameIndex];
  EXPECT_EQ(std::make_tuple(f.X, f.Y, f.Width, f.Height), std::make_tuple(1440, 720, 3000, 500));
  EXPECT_EQ(f.HorizontalRule, FrameHorizontalRule::AtLeast);
  EXPECT_EQ(f.TextWrapType, FrameTextWrapType::Around);
  EXPECT_EQ(f.HorizontalPositionType, FrameHorizontalPositionType::Page);
  EXPECT_EQ(f.VerticalPositionType, FrameVerticalPositionType::Paragraph);
}

// The section writer's codes for values the format has no code of its own
// for: an unknown chapter separator is written as 0 (read back as U+001F),
// the rotated left-to-right direction as left-to-right.
TEST_F(DocWriterTest, SectionCodesOfValuesWithoutTheirOwn) {
  using namespace richedit;
  const struct {
    char16_t separator, separatorBack;
    TextDirection direction, directionBack;
  } cases[] = {
      {u'-', u'\x1F', TextDirection::LeftToRightTopToBottomRotated, TextDirection::LeftToRightTopToBottom},
      {u':', u':', TextDirection::TopToBottomRightToLeft, TextDirection::TopToBottomRightToLeft},
      {u'\x2013', u'\x2013', TextDirection::LeftToRightTopToBottom, TextDirection::LeftToRightTopToBottom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.separator));
    auto source = LoadBytes(ReadFileBytes(kData + "latin.doc"));
    source->Sections.back().PageNumbering.ChapterSeparator = c.separator;
    source->Sections.back().GeneralSettings.TextDirection = c.direction;
    auto copy = LoadBytes(Save(*source));
    EXPECT_EQ(copy->Sections.back().PageNumbering.ChapterSeparator, c.separatorBack);
    EXPECT_EQ(copy->Sections.back().GeneralSettings.TextDirection, c.directionBack);
  }
}

// Row shading lists: the first always, the second from the row's 22nd cell
// on and the third from its 44th, each with one descriptor a cell of its
// range (an empty list for a row of exactly 22 cells).
TEST_F(DocWriterTest, RowShadingListsByCellCount) {
  const struct {
    int cells;
    std::vector<int> counts;  // descriptors of 0xD670, 0xD671, 0xD672; -1 for no list
  } cases[] = {{21, {21, -1, -1}}, {22, {22, 0, -1}}, {23, {22, 1, -1}}, {44, {22, 22, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cells);
    std::string row = "<w:tbl><w:tr>";
    for (int i = 0; i < c.cells; ++i) row += "<w:tc>" + docx_reader_test::P("c") + "</w:tc>";
    row += "</w:tr></w:tbl>" + docx_reader_test::P("after");
    richedit::DocumentModel model;
    ASSERT_EQ(docx_reader_test::Load(model, docx_reader_test::Build(docx_reader_test::Package(row))), "");
    const std::string sprms = InspectDocFile(Save(model), "sprms");
    for (int list = 0; list < 3; ++list) {
      const std::regex pattern(std::string(" D67") + char('0' + list) + ":([0-9A-F]*)");
      std::smatch match;
      const int count = std::regex_search(sprms, match, pattern) ? int(match[1].length()) / 20 : -1;
      EXPECT_EQ(count, c.counts[size_t(list)]) << "list " << list;
    }
  }
}

// A table whose layout no one set is saved autofit: the reader's default
// (Fixed as a value, unset) does not become a fixed layout.
TEST_F(DocWriterTest, UnsetTableLayoutIsSavedAutofit) {
  auto source = LoadBytes(ReadFileBytes(kData + "table.doc"));
  ASSERT_FALSE(source->MainPieceTable().Tables.empty());
  ASSERT_FALSE(source->MergedTableProperties(*source->MainPieceTable().Tables[0]).UseTableLayout());
  auto copy = LoadBytes(Save(*source));
  for (const auto& table : copy->MainPieceTable().Tables)
    EXPECT_EQ(copy->MergedTableProperties(*table).TableLayout, richedit::TableLayoutType::Autofit);
}

// A table style (with its parent's borders) and a list
// style that a list definition links to, come back with their links.
TEST_F(DocWriterTest, TableAndListStylesRoundTrip) {
  using namespace richedit;
  auto source = LoadBytes(ReadFileBytes(kData + "lists.doc"));
  ASSERT_FALSE(source->NumberingLists.empty());
  TableProperties base;
  base.SetTopBorder({BorderLineStyle::Single, 20, 0xFF0000FF});
  TableStyle parent;
  parent.StyleName = u"Grid Base";
  parent.TablePropertiesIndex = source->TablePropertiesCache.Intern(base);
  const int32_t parentIndex = source->TableStyles.Add(parent);
  TableProperties own;
  own.SetBackgroundColor(0xFF00FF00);
  TableStyle grid;
  grid.StyleName = u"Grid Blue";
  grid.Parent = parentIndex;
  grid.TablePropertiesIndex = source->TablePropertiesCache.Intern(own);
  source->TableStyles.Add(grid);
  NumberingListStyle listStyle;
  listStyle.StyleName = u"Outline List";
  listStyle.NumberingListIndex = 0;
  const int32_t listStyleIndex = source->NumberingListStyles.Add(listStyle);
  const int32_t abstractIndex = source->NumberingLists[0].AbstractNumberingListIndex;
  ASSERT_GE(abstractIndex, 0);
  source->AbstractNumberingLists[size_t(abstractIndex)].StyleLinkIndex = listStyleIndex;
  const int32_t listId = source->AbstractNumberingLists[size_t(abstractIndex)].Id;

  auto copy = LoadBytes(Save(*source));
  const int32_t gridIndex = copy->TableStyles.GetStyleIndexByName(u"Grid Blue");
  ASSERT_GE(gridIndex, 0);
  const TableStyle& readGrid = copy->TableStyles[gridIndex];
  ASSERT_GE(readGrid.Parent, 0);
  EXPECT_EQ(copy->TableStyles[readGrid.Parent].StyleName, u"Grid Base");
  const TableProperties& readOwn = copy->TablePropertiesCache[readGrid.TablePropertiesIndex];
  EXPECT_EQ(readOwn.BackgroundColor, 0xFF00FF00u);
  EXPECT_EQ(readOwn.TopBorder.Style, BorderLineStyle::Single);  // merged from the parent
  EXPECT_EQ(readOwn.TableLayout, TableLayoutType::Autofit);
  const int32_t readListStyle = copy->NumberingListStyles.GetStyleIndexByName(u"Outline List");
  ASSERT_GE(readListStyle, 0);
  EXPECT_EQ(copy->NumberingListStyles[readListStyle].NumberingListIndex, 0);
  bool linked = false;
  for (const AbstractNumberingList& list : copy->AbstractNumberingLists)
    if (list.Id == listId) linked = list.StyleLinkIndex == readListStyle;
  EXPECT_TRUE(linked);
}

// The model's "Normal Table" (a DOCX reader's, with its cell margins) takes
// the fixed slot of Word's default table style and comes back as the same
// one style: no parent, no conditional parts, the same margins.
TEST_F(DocWriterTest, DefaultTableStyleTakesItsFixedSlotAndComesBackAsItWas) {
  using namespace richedit;
  auto source = LoadBytes(ReadFileBytes(kData + "table.doc"));
  ASSERT_GT(source->TableStyles.Count(), 0);
  ASSERT_EQ(source->TableStyles[0].StyleName, u"Normal Table");
  TableProperties margins = source->TablePropertiesCache[source->TableStyles[0].TablePropertiesIndex];
  CellMargins cell = margins.CellMargins;
  cell.Left = cell.Right = {WidthUnitType::ModelUnits, 108};
  margins.SetCellMargins(cell);
  source->TableStyles[0].TablePropertiesIndex = source->TablePropertiesCache.Intern(margins);
  const std::vector<uint8_t> written = Save(*source);
  EXPECT_NE(InspectDocFile(written, "styles").find("11 table \"Normal Table\" sti=105 base=none"), std::string::npos)
      << InspectDocFile(written, "styles");
  auto copy = LoadBytes(written);
  int32_t named = 0;
  for (const TableStyle& style : copy->TableStyles.Items) named += style.StyleName == u"Normal Table";
  EXPECT_EQ(named, 1);
  const TableStyle& normal = copy->TableStyles[0];
  EXPECT_EQ(normal.StyleName, u"Normal Table");
  EXPECT_EQ(normal.Parent, -1);
  EXPECT_TRUE(normal.ConditionalStyles.empty());
  const TableProperties& read = copy->TablePropertiesCache[normal.TablePropertiesIndex];
  EXPECT_EQ(read.CellMargins.Left, cell.Left);
  EXPECT_EQ(read.CellMargins.Right, cell.Right);
}

// A range permission for a user and one for everyone come back with both.
TEST_F(DocWriterTest, RangePermissionsRoundTrip) {
  richedit::DocumentModel model;
  richedit::PieceTable& main = model.MainPieceTable();
  main.AppendText(u"one two three four", 0, 0);
  main.ApplyRangePermission(0, 3, u"alice@example.com", u"");
  main.ApplyRangePermission(8, 13, u"", u"everyone");
  main.CreateBookmark(4, 3, u"bm1");
  auto copy = LoadBytes(Save(model));
  const auto& permissions = copy->MainPieceTable().RangePermissions;
  ASSERT_EQ(permissions.size(), 2u);
  std::vector<std::tuple<int32_t, int32_t, std::u16string, std::u16string>> got;
  for (const auto& p : permissions) got.emplace_back(p.Start, p.End, p.UserName, p.Group);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0], std::make_tuple(0, 3, std::u16string(u"alice@example.com"), std::u16string()));
  EXPECT_EQ(got[1], std::make_tuple(8, 13, std::u16string(), std::u16string(u"everyone")));
  ASSERT_EQ(copy->MainPieceTable().Bookmarks.size(), 1u);
  EXPECT_EQ(copy->MainPieceTable().Bookmarks[0].Name, u"bm1");
  EXPECT_EQ(copy->MainPieceTable().Bookmarks[0].Start, 4);
  EXPECT_EQ(copy->MainPieceTable().Bookmarks[0].End, 7);
}

// Ranges that end in removed (deleted, unread) text: "one " kept at 0-3,
// characters 4-9 removed, "three" kept at 10-14 (model 4-8). A range wholly
// in removed text is kept (empty) only with the option; one with a kept end
// is always placed, its other end taken to the next kept position.
TEST_F(DocWriterTest, RangesInRemovedTextFollowTheKeepOptions) {
  TdxDocPositionMap map;
  map.Add(0, 0, 4);
  map.Add(10, 4, 5);
  EXPECT_EQ(map.Convert(6, 9, false), std::nullopt);
  EXPECT_EQ(map.Convert(6, 9, true), std::optional<int32_t>(4));
  EXPECT_EQ(map.Convert(4, 9, false), std::optional<int32_t>(4));  // the edge after kept text
  const std::vector<TdxDocImportBookmark> bookmarks = {{u"inside", 5, 8}, {u"tail", 2, 7}, {u"head", 6, 12}};
  const std::vector<TdxDocImportRangePermission> permissions = {{u"ann", u"", 6, 12, 0}, {u"bob", u"", 5, 8, 0}};
  struct Case {
    bool keep;
    std::vector<std::tuple<std::string, int32_t, int32_t>> bookmarks;
  };
  const Case cases[] = {{true, {{"inside", 4, 4}, {"tail", 2, 4}, {"head", 4, 6}}},
                        {false, {{"tail", 2, 4}, {"head", 4, 6}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    richedit::DocumentModel model;
    richedit::PieceTable& main = model.MainPieceTable();
    main.AppendText(u"one three", 0, 0);
    InsertDocBookmarks(main, map, bookmarks, permissions, 15, {c.keep, c.keep});
    std::vector<std::tuple<std::string, int32_t, int32_t>> got;
    for (const auto& b : main.Bookmarks) got.emplace_back(Utf8(b.Name), b.Start, b.End);
    std::sort(got.begin(), got.end());
    auto expected = c.bookmarks;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    ASSERT_EQ(main.RangePermissions.size(), 1u);  // the empty one is skipped either way
    EXPECT_EQ(main.RangePermissions[0].UserName, u"ann");
    EXPECT_EQ(std::make_pair(main.RangePermissions[0].Start, main.RangePermissions[0].End), std::make_pair(4, 6));
  }
}

// Users by id: editors and owners by role, one user by index, anything else none.
TEST_F(DocWriterTest, PermissionUsersById) {
  TdxUserProtectionStringTable users;
  users.Users = {u"ann", u"bob", u"cy"};
  users.Roles = {-5, 0, -5};
  struct Case {
    uint16_t id;
    bool known;
    std::vector<std::u16string> names;
  };
  const Case cases[] = {{0xFFFB, true, {u"ann", u"cy"}}, {0xFFFC, true, {}}, {2, true, {u"bob"}},
                        {0, false, {}},                  {4, false, {}},    {0xFFFF, false, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<std::u16string> names;
    EXPECT_EQ(users.GetUsersById(c.id, names), c.known);
    EXPECT_EQ(names, c.names);
  }
}

// A damaged protection-info or users table fails the load as the format's error.
TEST_F(DocWriterTest, DamagedPermissionTablesFailTheLoad) {
  richedit::DocumentModel model;
  model.MainPieceTable().AppendText(u"text", 0, 0);
  model.MainPieceTable().ApplyRangePermission(0, 2, u"ann", u"");
  doc_test::Streams streams = doc_test::ReadStreams(Save(model));
  ByteReader main(streams.at(u"WordDocument"));
  TdxFileInformationBlock fib;
  fib.Read(main);
  for (int32_t offset : {fib.FRangeEditPermissionsInformationOffset + 6, fib.FRangeEditPermissionsUsernamesOffset + 4}) {
    std::vector<uint8_t> table = streams.at(u"1Table");
    std::vector<TdxDocImportBookmark> bookmarks;
    std::vector<TdxDocImportRangePermission> permissions;
    ByteReader reader(table);
    ReadDocBookmarks(reader, fib, bookmarks, permissions);
    EXPECT_EQ(permissions.size(), 1u);
    table.at(size_t(offset)) = 7;
    ByteReader damaged(table);
    EXPECT_THROW(ReadDocBookmarks(damaged, fib, bookmarks, permissions), EdxDocException);
  }
}

class RefusingStream : public TMemoryStream {
 public:
  int64_t Write(const void*, int64_t) override { throw EWriteError(); }
};

// A writer that fails part-way reports the error and the file it would
// have replaced stays as it was.
TEST_F(DocWriterTest, FailedSaveKeepsTheOldFile) {
  auto source = LoadBytes(ReadFileBytes(kData + "latin.doc"));
  RefusingStream refusing;
  EXPECT_THROW(TdxDocExporter(source.get(), nullptr).Export(refusing), std::exception);

  ktv_test::ScratchDir dir("ktv_doc_writer_fail");
  const std::string path = dir / "old.doc";
  const std::vector<uint8_t> old = ReadFileBytes(kData + "format.doc");
  ktv_test::WriteFileBytes(path, old);
  // A run whose formatting the model does not hold stops the writer.
  source->MainPieceTable().RunAt(0).CharacterPropertiesIndex = 1 << 20;
  TdxRichEditDocumentServer server(*source);
  EXPECT_THROW(server.SaveDocument(path), std::exception);
  EXPECT_EQ(ReadFileBytes(path), old);
}

}  // namespace
