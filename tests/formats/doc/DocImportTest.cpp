// The DOC reader on whole files: LibreOffice-made fixtures, and copies of
// them changed character by character or structure by structure, imported
// in process.  Checks the model the reader builds and that every failure
// leaves an empty document.
#include "components/richedit/model/Dump.h"
#include "components/richedit/model/Numbering.h"
#include "formats/doc/ContentBuilder.h"
#include "formats/doc/DocErrors.h"
#include "formats/doc/DocExporter.h"
#include "formats/doc/DocFormat.h"
#include "formats/doc/DocImporter.h"
#include "formats/doc/DocInspect.h"
#include "formats/doc/DocTestSupport.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <functional>

using doc_test::Get32;
using doc_test::Pack;
using doc_test::Put16;
using doc_test::Put32;
using doc_test::ReadStreams;
using doc_test::Streams;
using ktv_test::ReadFileBytes;

namespace {

const std::string kData = std::string(KTV_TEST_DATA) + "/doc/";

std::vector<uint8_t> Fixture(const std::string& name) { return ReadFileBytes(kData + name); }

// Imports the file into the model; the error message, or "" on success.
std::string Import(const std::vector<uint8_t>& file, richedit::DocumentModel& model, bool ignoreDeletedText = true) {
  // Any standard exception comes back as its message, so a failure inside the reader shows up as
  // an unexpected text in the caller's check. The model isn't touched afterwards, and callers can
  // look at what a failed import left in it.
  auto options = std::make_shared<TdxDocDocumentImporterOptions>();
  options->IgnoreDeletedText = ignoreDeletedText;
  TMemoryStream stream(file);
  try {
    TdxDocImporter(model, options).Import(&stream);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

std::u16string ParagraphText(const richedit::PieceTable& table, size_t index) {
  const richedit::Paragraph& paragraph = table.Paragraphs().at(index);
  std::u16string text;
  // LastRunIndex is the run that ends the paragraph, a paragraph mark or a section break, so it is
  // left out. Runs that aren't text, such as note references, are skipped, while the code of a
  // field is text and is included.
  for (int32_t r = paragraph.FirstRunIndex; r < paragraph.LastRunIndex; ++r)
    if (table.Runs()[size_t(r)].Kind == richedit::RunKind::Text) text += table.GetPlainText(table.Runs()[size_t(r)]);
  return text;
}

// The main text's pieces, to change characters at character positions.
class MainTextPatch {
 public:
  // Parses the FIB and the piece table once, then keeps a reference to the streams: they must
  // outlive the patch, and packing them afterwards picks up its changes. Set changes characters in
  // place and moves none, so the parsed piece table stays right.
  explicit MainTextPatch(Streams& streams) : streams_(streams) {
    auto& word = streams_[u"WordDocument"];
    ByteReader main(word);
    fib_.Read(main);
    ByteReader table(Table());
    const auto clx = TdxComplexFileInformation::FromStream(table, fib_.FComplexFileInformationOffset,
                                                           fib_.FComplexFileInformationSize);
    pieces_ = TdxDocPieceTable::FromByteArray(clx->PieceTable());
  }
  // A FIB flag tells which of the two table streams is in use, so structures have to be read from
  // and added to this one.
  std::vector<uint8_t>& Table() { return streams_[fib_.FFlags.Contains(TdxFileInformationFlag::TableStreamType) ? u"1Table" : u"0Table"]; }
  std::vector<uint8_t>& Word() { return streams_[u"WordDocument"]; }
  const TdxFileInformationBlock& Fib() const { return fib_; }

  // A compressed piece has one byte per character, widened here as it stands, with no code page
  // applied. Searches are therefore reliable for ASCII text.
  char16_t At(int32_t cp) {
    const auto [offset, wide] = Locate(cp);
    return wide ? char16_t(Word()[offset] | Word()[offset + 1] << 8) : char16_t(Word()[offset]);
  }
  // In a compressed piece only the low byte is stored: 0x010C would turn into 0x0C, a page break.
  // Characters above 0xFF need a piece of 16-bit text.
  void Set(int32_t cp, char16_t c) {
    const auto [offset, wide] = Locate(cp);
    Word()[offset] = uint8_t(c);
    if (wide) Word()[offset + 1] = uint8_t(c >> 8);
  }
  // The CP of the first occurrence of a text in the main story.
  int32_t Find(std::u16string_view text) {
    // One character is added for each CP, so an index into this string is itself a character
    // position.
    std::u16string main;
    for (int32_t cp = 0; cp < fib_.FMainDocumentLength; ++cp) main.push_back(At(cp));
    const size_t at = main.find(text);
    EXPECT_NE(at, std::u16string::npos) << "no such text in the fixture";
    // A text that isn't found gives -1 after the failed expectation, so a case must not rely on
    // the position then.
    return int32_t(at);
  }
  // The CP of the n-th paragraph mark of the main story.
  int32_t ParagraphMark(int n) {
    for (int32_t cp = 0; cp < fib_.FMainDocumentLength; ++cp)
      if (At(cp) == 0x0D && n-- == 0) return cp;
    ADD_FAILURE() << "no such paragraph";
    return 0;
  }

 private:
  // Piece i covers the positions from cps[i] up to, but not including, cps[i + 1]. If a piece
  // starts at CP 100 and offset 2048, CP 103 is at 2054 in 16-bit text and at 2051 in compressed
  // text.
  std::pair<size_t, bool> Locate(int32_t cp) const {
    const auto& cps = pieces_->CharacterPositions();
    for (int32_t i = 0; i < pieces_->PcdCount(); ++i)
      if (cp >= cps[size_t(i)] && cp < cps[size_t(i) + 1]) {
        const bool wide = !pieces_->IsCompressed(i);
        return {size_t(pieces_->GetOffset(i)) + size_t(cp - cps[size_t(i)]) * (wide ? 2 : 1), wide};
      }
    // Reached for a position before the first piece or after the last; a case that miscounts stops
    // here instead of changing unrelated bytes.
    throw std::out_of_range("cp");
  }
  Streams& streams_;
  TdxFileInformationBlock fib_;
  std::unique_ptr<TdxDocPieceTable> pieces_;
};

// A change to the main text of a fixture and what the imported model must hold.
struct PatchCase {
  const char* name;
  std::function<void(MainTextPatch&)> change;
  std::function<void(const richedit::DocumentModel&)> check;
};

// Each case patches a fresh copy of the fixture, which must still import.
void RunPatchCases(const char* fixture, const std::vector<PatchCase>& cases) {
  for (const PatchCase& c : cases) {
    Streams streams = ReadStreams(Fixture(fixture));
    // Holds a reference to streams, so the Pack below already contains the change.
    MainTextPatch patch(streams);
    c.change(patch);
    richedit::DocumentModel model;
    // A failed import leaves this function, so the cases after it don't run.
    ASSERT_EQ(Import(Pack(streams), model), "") << c.name;
    SCOPED_TRACE(c.name);
    c.check(model);
  }
}

// What a document dumps as before anything is imported, which is the state a failed import has to
// restore.
std::string EmptyDump() {
  richedit::DocumentModel empty;
  return richedit::DumpDocument(empty);
}

// --- What the reader builds from LibreOffice's files -------------------------------------

TEST(DocImport, StylesListsAndFieldsOfLibreOffice) {
  richedit::DocumentModel model;
  ASSERT_EQ(Import(Fixture("lists.doc"), model), "");
  const int32_t heading = model.ParagraphStyles.GetStyleIndexByName(u"Heading 1");
  // A style that isn't found has a negative index, which must not be used as a subscript below.
  ASSERT_GE(heading, 0);
  const richedit::ParagraphStyle& style = model.ParagraphStyles[heading];
  EXPECT_EQ(model.ParagraphPropertiesCache[style.ParagraphPropertiesIndex].OutlineLevel, 1);
  EXPECT_EQ(model.ParagraphStyles[style.NextParagraphStyle].StyleName, u"Text Body");
  const int32_t list = model.ParagraphStyles.GetStyleIndexByName(u"List");
  ASSERT_GE(list, 0);
  EXPECT_EQ(model.ParagraphStyles[model.ParagraphStyles[list].Parent].StyleName, u"Text Body");

  // The numbered list: 1., 2., 3. with a bulleted level below; the restart starts again at 1.
  const richedit::PieceTable& main = model.MainPieceTable();
  // The counters carry on from one paragraph to the next, so all paragraphs have to be visited in
  // document order, and once each.
  richedit::NumberingListCounters counters(model);
  std::vector<std::pair<std::u16string, std::u16string>> labels;
  for (const richedit::Paragraph& paragraph : main.Paragraphs()) {
    const std::vector<int32_t> numbers = counters.CalculateNextCounters(paragraph);
    if (numbers.empty()) continue;
    // The element is a reference into the vector, so subtracting the addresses gives the
    // paragraph's index.
    const size_t index = size_t(&paragraph - main.Paragraphs().data());
    labels.emplace_back(ParagraphText(main, index), richedit::FormatListText(model, paragraph, numbers));
  }
  // The heading belongs to a list too, but its level prints no label, hence the empty text. "Third
  // item" gets 3 although deeper levels come between it and "Second item": they don't disturb the
  // outer count.
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"Lists and links", u""},      {u"First item", u"1."},   {u"Second item", u"2."},
      {u"Bullet one", u"\uF0B7"},     {u"Bullet two", u"\uF0B7"}, {u"Letter one", u"a)"},
      {u"Third item", u"3."},         {u"Restarted one", u"1."}};
  EXPECT_EQ(labels, expected);

  ASSERT_EQ(main.Fields.size(), 1u);
  const richedit::Field& field = main.Fields[0];
  // A field has three marker runs: code start, code end and result end. The code lies between the
  // first two and the result between the last two, so each loop starts one run after a marker and
  // stops before the next.
  std::u16string code, result;
  for (int32_t r = field.CodeStartRunIndex + 1; r < field.CodeEndRunIndex; ++r) code += main.GetPlainText(main.Runs()[size_t(r)]);
  for (int32_t r = field.CodeEndRunIndex + 1; r < field.ResultEndRunIndex; ++r) result += main.GetPlainText(main.Runs()[size_t(r)]);
  EXPECT_EQ(code, u" HYPERLINK \"http://example.com/\"");
  EXPECT_EQ(result, u"Example link");
}

TEST(DocImport, NotesHeadersAndSectionsOfLibreOffice) {
  richedit::DocumentModel model;
  ASSERT_EQ(Import(Fixture("notes.doc"), model), "");
  ASSERT_EQ(model.FootNotes.size(), 1u);
  ASSERT_EQ(model.EndNotes.size(), 1u);
  EXPECT_EQ(ParagraphText(*model.FootNotes[0].Content, 0), u"\tNote one");
  EXPECT_EQ(ParagraphText(*model.EndNotes[0].Content, 0), u"\tEnd one");
  const richedit::PieceTable& main = model.MainPieceTable();
  bool footNoteAtItsReference = false, endNoteAtItsReference = false;
  // Starts at 1 because each run is judged by the one before it: the note run has to follow
  // directly on the text that introduces it. A missing note run leaves its flag false.
  for (size_t r = 1; r < main.Runs().size(); ++r) {
    const std::u16string before(main.GetPlainText(main.Runs()[r - 1]));
    if (main.Runs()[r].Kind == richedit::RunKind::FootNote) footNoteAtItsReference = before.ends_with(u"a footnote");
    if (main.Runs()[r].Kind == richedit::RunKind::EndNote) endNoteAtItsReference = before.ends_with(u"an end note");
  }
  EXPECT_TRUE(footNoteAtItsReference);
  EXPECT_TRUE(endNoteAtItsReference);

  using T = richedit::HeaderFooterType;
  ASSERT_EQ(model.Sections.size(), 3u);
  const richedit::Section& first = model.Sections[0];
  ASSERT_TRUE(first.Header(T::First) && first.Header(T::Odd));
  EXPECT_EQ(ParagraphText(*first.Header(T::First)->Content, 0), u"First header");
  EXPECT_EQ(ParagraphText(*first.Header(T::Odd)->Content, 0), u"Odd header");
  EXPECT_EQ(ParagraphText(*first.Footer(T::Odd)->Content, 0), u"Odd footer");
  // The fixture has no even header; the reader must give null here and not an empty header.
  EXPECT_EQ(first.Header(T::Even), nullptr);
  EXPECT_TRUE(first.GeneralSettings.DifferentFirstPage);
  // Later sections do have header objects, but linked ones, which take their content from the
  // section before.
  for (size_t s = 1; s < 3; ++s) {
    ASSERT_TRUE(model.Sections[s].Header(T::First)) << s;
    EXPECT_TRUE(model.Sections[s].Header(T::First)->LinkedToPrevious) << s;
    EXPECT_TRUE(model.Sections[s].Header(T::Odd)->LinkedToPrevious) << s;
  }
  EXPECT_EQ(model.Sections[1].Columns.ColumnCount, 2);
  EXPECT_EQ(model.Sections[2].Columns.ColumnCount, 1);
  EXPECT_EQ(model.Sections[1].GeneralSettings.StartType, richedit::SectionStartType::Continuous);
}

TEST(DocImport, TablesWithMergesOfLibreOffice) {
  richedit::DocumentModel model;
  ASSERT_EQ(Import(Fixture("table.doc"), model), "");
  const int32_t heading = model.ParagraphStyles.GetStyleIndexByName(u"Heading 1");
  ASSERT_GE(heading, 0);
  const richedit::ParagraphStyle& style = model.ParagraphStyles[heading];
  EXPECT_EQ(model.ParagraphPropertiesCache[style.ParagraphPropertiesIndex].OutlineLevel, 1);
  ASSERT_GE(style.Parent, 0);
  EXPECT_EQ(model.ParagraphStyles[style.Parent].StyleName, u"Normal");
  const richedit::PieceTable& main = model.MainPieceTable();
  ASSERT_EQ(main.Tables.size(), 3u);
  const richedit::Table& table = *main.Tables[0];
  ASSERT_EQ(table.Rows.size(), 3u);
  // The first row has one cell fewer than the others, because its first cell spans two columns.
  // That is why the rows below have a cell at index 2.
  ASSERT_EQ(table.Rows[0]->Cells.size(), 2u);
  EXPECT_EQ(table.Rows[0]->Cells[0]->Properties().ColumnSpan, 2);
  // The last column is merged downwards: the cell that starts the merge says Restart, the one
  // below it says Continue, and cells outside any merge say None.
  EXPECT_EQ(table.Rows[1]->Cells[2]->Properties().VerticalMerging, richedit::MergingState::Restart);
  EXPECT_EQ(table.Rows[2]->Cells[2]->Properties().VerticalMerging, richedit::MergingState::Continue);
  EXPECT_EQ(table.Rows[1]->Cells[0]->Properties().VerticalMerging, richedit::MergingState::None);
  // The second table holds the third in its second cell.
  const richedit::Table& inner = *main.Tables[2];
  ASSERT_NE(inner.ParentCell, nullptr);
  EXPECT_EQ(&inner.ParentCell->GetTable(), main.Tables[1].get());
  EXPECT_EQ(inner.ParentCell->IndexInRow(), 1);
  EXPECT_EQ(inner.Rows.size(), 2u);
}

// --- Failures leave an empty document --------------------------------------------------------

TEST(DocImport, FailuresLeaveAnEmptyDocument) {
  const Streams lists = ReadStreams(Fixture("lists.doc"));
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> file;
    const char* message;
  };
  // Returns a function that makes the damaged file when the case runs. The change is captured by
  // value because the parameter is gone by then; the undamaged streams are captured by reference
  // and live through the whole test.
  auto changed = [&](std::function<void(Streams&)> change) {
    return [&lists, change] {
      Streams streams = lists;
      change(streams);
      return Pack(streams);
    };
  };
  // Two cases change bits in byte 11 of the FIB: 0x01 marks the file as encrypted, and 0x02
  // selects 1Table. With 0x02 cleared the reader turns to 0Table instead.
  const Case cases[] = {
      {"Word 95 version", changed([](Streams& s) { Put16(s[u"WordDocument"], 2, 0x0068); }), kOldDocVersionMessage},
      {"encrypted", changed([](Streams& s) { s[u"WordDocument"][11] |= 0x01; }), kEncryptedDocMessage},
      {"table-stream bit cleared", changed([](Streams& s) { s[u"WordDocument"][11] &= uint8_t(~0x02); }),
       kInvalidDocFileMessage},
      {"a workbook", [] { return Fixture("sheet.xls"); }, kInvalidDocFileMessage},
  };
  for (const Case& c : cases) {
    richedit::DocumentModel model;
    // The model is filled from a good file first. The empty dump after the failure then shows that
    // the old content went away too, not just that nothing was added.
    ASSERT_EQ(Import(Fixture("notes.doc"), model), "");
    EXPECT_EQ(Import(c.file(), model), c.message) << c.name;
    EXPECT_EQ(richedit::DumpDocument(model), EmptyDump()) << c.name;
  }
}

// --- Damaged pieces the reader leaves out ---------------------------------------------------

// The character UPX length of the first paragraph style of the style sheet.
size_t FirstParagraphStyleCharacterUpx(MainTextPatch& patch) {
  const std::vector<uint8_t>& table = patch.Table();
  // The checked access throws past the end of the stream. That also ends the search below if no
  // paragraph style is found, since the loop has no end condition of its own.
  auto get16 = [&](size_t at) { return size_t(table.at(at) | table.at(at + 1) << 8); };
  // 162 is the place in the FIB that holds the offset of the style sheet in the table stream.
  const size_t sheet = Get32(patch.Word(), 162);
  // The sheet starts with the two-byte length of its header; the size of the fixed part of each
  // style follows at +4.
  const size_t baseSize = get16(sheet + 4);
  for (size_t at = sheet + 2 + get16(sheet);;) {
    const size_t length = get16(at), entry = at + 2;
    // Moves on before the checks below, so that continue goes to the next style. A length of 0 is
    // an empty slot, and the low four bits of the second word are the style's kind, 1 for a
    // paragraph style.
    at = entry + length;
    if (length == 0 || (get16(entry + 2) & 0xF) != 1) continue;
    // The name is a two-byte count, that many UTF-16 units and a two-byte terminator. With a fixed
    // part of 18 bytes and the name "Normal", the first UPX is at 18 + 2 + 12 + 2 = 34.
    size_t upx = entry + baseSize + 2 + 2 * get16(entry + baseSize) + 2;  // after the UTF-16 name
    // Each UPX starts at an even distance from the start of the style. A paragraph UPX at 34 with
    // 5 bytes of data ends at 41, so the character UPX is at 42.
    upx += (upx - entry) % 2;
    upx += 2 + get16(upx);  // the paragraph UPX
    return upx + (upx - entry) % 2;
  }
}

TEST(DocImport, DamagedPiecesAreLeftOut) {
  // The undamaged import is the reference: the cases compare their text and style count with it,
  // so they don't depend on the rest of the fixture.
  richedit::DocumentModel original;
  ASSERT_EQ(Import(Fixture("lists.doc"), original), "");
  const richedit::PieceTable& text = original.MainPieceTable();
  auto paragraphs = [](const richedit::PieceTable& table) {
    std::vector<std::u16string> texts;
    for (size_t i = 0; i < table.Paragraphs().size(); ++i) texts.push_back(ParagraphText(table, i));
    return texts;
  };
  // The text of the paragraph with the link, the field's code included, or an empty string if
  // there is none. Searching by text still works if damage changes the number of paragraphs.
  auto linkParagraph = [](const richedit::PieceTable& table) {
    for (size_t i = 0; i < table.Paragraphs().size(); ++i)
      if (ParagraphText(table, i).find(u"Example link") != std::u16string::npos) return ParagraphText(table, i);
    return std::u16string();
  };
  const std::u16string link = linkParagraph(text);
  ASSERT_NE(link.find(u"Example link inside."), std::u16string::npos);
  RunPatchCases("lists.doc", {
      {"a field whose end character is lost: the field is left out, its code and result stay text",
       [](MainTextPatch& p) { p.Set(p.Find(u"Example link") + 12, u'x'); },
       [&](const richedit::DocumentModel& m) {
         EXPECT_TRUE(m.MainPieceTable().Fields.empty());
         EXPECT_NE(linkParagraph(m.MainPieceTable()).find(u"HYPERLINK \"http://example.com/\"Example link inside."),
                   std::u16string::npos);
         EXPECT_EQ(paragraphs(m.MainPieceTable()).size(), text.Paragraphs().size());
       }},
      {"a field end character at the start of an ordinary run: the field ends there, the run's text stays",
       [](MainTextPatch& p) {
         // The true end character is lost as before, and the next character, the blank before
         // "inside.", becomes a field end.
         const int32_t end = p.Find(u"Example link") + 12;
         p.Set(end, u'x');
         p.Set(end + 1, 0x15);
       },
       [&](const richedit::DocumentModel& m) {
         ASSERT_EQ(m.MainPieceTable().Fields.size(), 1u);
         std::u16string expected = link;
         // Only the blank that was overwritten goes missing, giving "Example linkinside.". The x
         // in place of the old end character doesn't come out as text here, nor in the case above.
         expected.erase(expected.find(u"Example link") + 12, 1);
         EXPECT_EQ(linkParagraph(m.MainPieceTable()), expected);
       }},
      {"a style's character UPX running past its STD: that UPX is empty, the text is the same",
       [](MainTextPatch& p) { Put16(p.Table(), FirstParagraphStyleCharacterUpx(p), 0x7FFF); },
       [&](const richedit::DocumentModel& m) {
         EXPECT_EQ(paragraphs(m.MainPieceTable()), paragraphs(text));
         EXPECT_EQ(m.ParagraphStyles.Count(), original.ParagraphStyles.Count());
       }},
  });
}

// --- Characters the content builder and the importer treat specially ------------------------

TEST(DocImport, SpecialCharactersAndDeletedText) {
  RunPatchCases("latin.doc", {
      {"page break ending a paragraph in the middle: a section break",
       [](MainTextPatch& p) { p.Set(p.ParagraphMark(0), 0x0C); },
       [](const richedit::DocumentModel& m) {
         ASSERT_EQ(m.Sections.size(), 2u);
         EXPECT_EQ(m.Sections[0].LastParagraphIndex, 0);
         EXPECT_EQ(m.MainPieceTable().Runs()[size_t(m.MainPieceTable().Paragraphs()[0].LastRunIndex)].Kind,
                   richedit::RunKind::Section);
       }},
      {"page break ending the last paragraph: a paragraph mark",
       [](MainTextPatch& p) { p.Set(p.Fib().FMainDocumentLength - 1, 0x0C); },
       [](const richedit::DocumentModel& m) { EXPECT_EQ(m.Sections.size(), 1u); }},
      {"a character whose low byte is that of a page break, where a paragraph ended: kept as text, no section break",
       [](MainTextPatch& p) { p.Set(p.ParagraphMark(0), 0x010C); },
       [](const richedit::DocumentModel& m) {
         EXPECT_EQ(m.Sections.size(), 1u);
         // The mark is gone and the first two of the four paragraphs join. The first text is 66
         // characters long, so index 65 is its full stop, 66 the new character and 67 the "I" of
         // "Indented".
         EXPECT_EQ(m.MainPieceTable().Paragraphs().size(), 3u);
         EXPECT_EQ(ParagraphText(m.MainPieceTable(), 0).substr(65, 3), u".\u010CI");
       }},
      {"column break ending a paragraph: kept as text, the paragraphs join",
       [](MainTextPatch& p) { p.Set(p.ParagraphMark(0), 0x0E); },
       [](const richedit::DocumentModel& m) {
         EXPECT_EQ(ParagraphText(m.MainPieceTable(), 0), u"Bold words and italic words and underlined words and big red text.\u000EIndented paragraph with caf\u00e9 and na\u00efve letters.");
       }},
      {"CR LF inside a run: one line break",
       [](MainTextPatch& p) {
         // Positions 5 and 6 are the blank after "Plain" and the "l" of "last". The pair must give
         // a single U+000B and must not end the paragraph at the CR.
         const int32_t at = p.Find(u"Plain last");
         p.Set(at + 5, u'\r');
         p.Set(at + 6, u'\n');
       },
       [](const richedit::DocumentModel& m) {
         EXPECT_EQ(ParagraphText(m.MainPieceTable(), 3), u"Plain\u000Bast paragraph.");
       }},
      {"non-breaking and optional hyphens",
       [](MainTextPatch& p) {
         // 0x1E comes out as an ordinary hyphen and 0x1F disappears, so the blank and the "l" turn
         // into one "-".
         const int32_t at = p.Find(u"Plain last");
         p.Set(at + 5, 0x1E);
         p.Set(at + 6, 0x1F);
       },
       [](const richedit::DocumentModel& m) { EXPECT_EQ(ParagraphText(m.MainPieceTable(), 3), u"Plain-ast paragraph."); }},
      {"field characters without field table entries and other control characters: left out of the text",
       [](MainTextPatch& p) {
         // The five letters of "Plain" are replaced, three of them by field characters the field
         // table doesn't know. None may open a field or show in the text, which then starts with
         // the blank.
         const int32_t at = p.Find(u"Plain last");
         const char16_t controls[] = {0x13, 0x14, 0x15, 0x01, 0x1B};
         for (size_t i = 0; i < std::size(controls); ++i) p.Set(at + int32_t(i), controls[i]);
       },
       [](const richedit::DocumentModel& m) { EXPECT_EQ(ParagraphText(m.MainPieceTable(), 3), u" last paragraph."); }},
  });

  richedit::DocumentModel ignored, kept;
  // The same file with both settings of IgnoreDeletedText: the text marked as deleted is dropped
  // in the first import and kept in the second.
  ASSERT_EQ(Import(Fixture("tracked.doc"), ignored, true), "");
  ASSERT_EQ(Import(Fixture("tracked.doc"), kept, false), "");
  EXPECT_EQ(ParagraphText(ignored.MainPieceTable(), 0), u"Kept text stays.");
  EXPECT_EQ(ParagraphText(kept.MainPieceTable(), 0), u"Kept removed words text stays.");
  EXPECT_EQ(ParagraphText(ignored.MainPieceTable(), 1), u"Second paragraph.");
}

TEST(DocImport, WithoutDataStreamItsObjectsAreAbsent) {
  Streams streams = ReadStreams(Fixture("lists.doc"));
  ASSERT_EQ(streams.erase(u"Data"), 1u);
  const std::vector<uint8_t> file = Pack(streams);
  // The listing of the undamaged file must mention the hyperlink data, or its absence in the next
  // line would prove nothing.
  EXPECT_EQ(InspectDocFile(Fixture("lists.doc"), "stories").find("HyperlinkFieldData") == std::string::npos, false);
  EXPECT_EQ(InspectDocFile(file, "stories").find("HyperlinkFieldData"), std::string::npos);
  richedit::DocumentModel model;
  ASSERT_EQ(Import(file, model), "");
  // The field's code and result are in the main text, so the field survives without its object.
  EXPECT_EQ(model.MainPieceTable().Fields.size(), 1u);
}

TEST(DocImport, DocumentVariables) {
  Streams streams = ReadStreams(Fixture("latin.doc"));
  MainTextPatch patch(streams);
  // This model only supplies the variables and the update setting; the structure written from it
  // goes into a fixture that has none of these values.
  richedit::DocumentModel source;
  source.Variables = {{u"Customer", u"ACME"}};
  source.DocumentProperties.UpdateDocVariablesBeforePrint = richedit::UpdateDocVariablesBeforePrint::Never;
  ByteWriter variables;
  TdxDocumentVariables::FromVariablesCollection(source)->Write(variables);
  std::vector<uint8_t>& table = patch.Table();
  // The offset is the size before the insertion. Adding at the end leaves every existing offset
  // into the table stream valid.
  const uint32_t offset = uint32_t(table.size());
  table.insert(table.end(), variables.Bytes().begin(), variables.Bytes().end());
  // The FIB pair for the variables: the offset in the table stream, then the size in bytes four
  // places on.
  Put32(patch.Word(), 634, offset);
  Put32(patch.Word(), 638, uint32_t(variables.Size()));
  richedit::DocumentModel model;
  ASSERT_EQ(Import(Pack(streams), model), "");
  EXPECT_EQ(model.Variables, source.Variables);
  EXPECT_EQ(model.DocumentProperties.UpdateDocVariablesBeforePrint, richedit::UpdateDocVariablesBeforePrint::Never);
}

// --- Styles and lists written into a fixture ------------------------------------------------

// The fixture with a structure of ours appended to its table stream and its FIB pair pointing there.
std::vector<uint8_t> WithStructure(const std::string& fixture, size_t fibPair, const ByteWriter& structure) {
  Streams streams = ReadStreams(Fixture(fixture));
  MainTextPatch patch(streams);
  std::vector<uint8_t>& table = patch.Table();
  const uint32_t offset = uint32_t(table.size());
  table.insert(table.end(), structure.Bytes().begin(), structure.Bytes().end());
  // fibPair is the byte position of a four-byte offset followed by a four-byte size. The structure
  // it pointed to before stays in the stream, but the FIB no longer leads there.
  Put32(patch.Word(), fibPair, offset);
  Put32(patch.Word(), fibPair + 4, uint32_t(structure.Size()));
  return Pack(streams);
}

TEST(DocImport, StyleBaseCyclesNeverLoop) {
  struct Style {
    std::u16string name;
    int16_t base;  // -1: none
  };
  struct Case {
    const char* name;
    std::vector<Style> styles;
    std::vector<std::pair<std::u16string, std::u16string>> parents;  // style, parent ("" none; "-" not imported)
  };
  // A base is the slot of another style in the same list. In the first case, slot 0 is handled
  // first and keeps its link to "Normal", so the link from "Normal" back to it is the one dropped.
  // In the second, "Self" names its own slot and "Child" depends on it, while "Kept" hangs on
  // "Normal" and must not suffer.
  const Case cases[] = {
      {"every style in a cycle: slot order, the link that closes the cycle dropped",
       {{u"Custom A", 1}, {u"Normal", 0}},
       {{u"Custom A", u"Normal"}, {u"Normal", u""}}},
      {"a style based on itself and one based on it are not imported",
       {{u"Normal", -1}, {u"Self", 1}, {u"Child", 1}, {u"Kept", 0}},
       {{u"Normal", u""}, {u"Self", u"-"}, {u"Child", u"-"}, {u"Kept", u"Normal"}}},
  };
  for (const Case& c : cases) {
    auto sheet = TdxDocStyleSheet::CreateDefault();
    for (const Style& style : c.styles) {
      auto description = std::make_unique<TdxParagraphStyleDescription>();
      description->FStyleName = style.name;
      description->FBaseStyleIndex = style.base < 0 ? TdxStyleDescriptionBase::kNoStyle : style.base;
      description->FNextStyleIndex = TdxStyleDescriptionBase::kNoStyle;
      // A style's index is its position in the sheet, so it is taken before the style is added.
      description->FStyleIndex = int32_t(sheet->FStyles.size());
      sheet->FStyles.push_back(std::move(description));
    }
    sheet->FStylesInformation.FStylesCount = uint16_t(c.styles.size());
    ByteWriter bytes;
    sheet->Write(bytes);
    richedit::DocumentModel model;
    // 162 is the FIB pair of the style sheet, so the new sheet replaces the fixture's.
    ASSERT_EQ(Import(WithStructure("latin.doc", 162, bytes), model), "") << c.name;
    for (const auto& [name, parent] : c.parents) {
      const int32_t index = model.ParagraphStyles.GetStyleIndexByName(name);
      if (parent == u"-") {
        EXPECT_EQ(index, -1) << c.name;
        continue;
      }
      ASSERT_GE(index, 0) << c.name;
      const int32_t parentIndex = model.ParagraphStyles[index].Parent;
      EXPECT_EQ(parentIndex < 0 ? u"" : model.ParagraphStyles[parentIndex].StyleName, parent) << c.name;
    }
    // No parent chain loops.
    for (int32_t i = 0; i < model.ParagraphStyles.Count(); ++i) {
      int32_t steps = 0;
      // The walk is cut off so that a cycle fails the test instead of hanging it. Among 4 styles a
      // chain without a cycle takes at most 3 steps, while one in a cycle goes on until steps is 5
      // and breaks the limit of 4.
      for (int32_t p = model.ParagraphStyles[i].Parent; p >= 0 && steps <= model.ParagraphStyles.Count(); ++steps)
        p = model.ParagraphStyles[p].Parent;
      EXPECT_LE(steps, model.ParagraphStyles.Count()) << c.name;
    }
  }
}

TEST(DocImport, ListOverridesKeepTheirSlots) {
  // Override 1 names no definition; override 2 restarts level 0 at 7 and names a level 12; override 3 as it was.
  TdxDocListOverrideFormatInformation overrides;
  // The three overrides stand in slots 0, 1 and 2. Only the middle one announces and carries level
  // overrides.
  for (int32_t lsid : {999, 2, 3}) {
    TdxDocListOverrideFormat format;
    format.FListIdentifier = lsid;
    format.FLevelsCount = lsid == 2 ? 2 : 0;
    overrides.FFormatOverride.push_back(format);
    auto data = std::make_unique<TdxDocListOverrideLevelInformation>();
    if (lsid == 2)
      for (uint8_t level : {12, 0}) {
        auto levelOverride = std::make_unique<TdxDocListOverrideLevelFormat>();
        levelOverride->FOverriddenLevel = level;
        levelOverride->FOverrideStart = true;
        levelOverride->FStartAt = level == 0 ? 7 : 5;
        data->FLevelFormatOverrideData.push_back(std::move(levelOverride));
      }
    // Every override gets its data entry, even an empty one, because the two lists are matched by
    // position.
    overrides.FFormatOverrideData.push_back(std::move(data));
  }
  ByteWriter bytes;
  overrides.Write(bytes, true);
  richedit::DocumentModel model;
  ASSERT_EQ(Import(WithStructure("lists.doc", 746, bytes), model), "");
  // The override without a definition still gives a numbering list. Dropping it would shift the
  // others down by one, and paragraphs refer to them by position.
  ASSERT_EQ(model.NumberingLists.size(), 3u);
  auto abstractId = [&](size_t list) {
    return model.AbstractNumberingLists.at(size_t(model.NumberingLists[list].AbstractNumberingListIndex)).Id;
  };
  EXPECT_EQ(abstractId(1), 2);
  EXPECT_EQ(abstractId(2), 3);
  EXPECT_TRUE(model.NumberingLists[1].Levels[0].OverrideStart);
  EXPECT_EQ(model.NumberingLists[1].Levels[0].NewStart, 7);
  // "First item" uses override 2: list instance 1, which restarts at 7.
  const richedit::PieceTable& main = model.MainPieceTable();
  for (size_t p = 0; p < main.Paragraphs().size(); ++p)
    if (ParagraphText(main, p) == u"First item") {
      EXPECT_EQ(main.Paragraphs()[p].NumberingListIndex, 1);
      richedit::NumberingListCounters counters(model);
      // A single counter for level 0, with 7 from the override instead of the usual 1.
      EXPECT_EQ(counters.CalculateNextCounters(main.Paragraphs()[p]), std::vector<int32_t>{7});
    }
}

}  // namespace

// A run whose hidden toggle is 0x81 (the opposite of its styles) over a
// hidden paragraph style, ending in its cell mark: the text and the mark
// resolve against the same styles, so both show and the cells stay apart.
TEST(DocImport, InvertedHiddenToggleResolvesOnceForTextAndMark) {
  using namespace richedit;
  DocumentModel source;
  ASSERT_EQ(Import(Fixture("table.doc"), source), "");
  PieceTable& main = source.MainPieceTable();
  int32_t cell = -1;
  // Takes the first paragraph that lies in a table cell, so that the run at its end is a cell
  // mark.
  for (size_t i = 0; i < main.Paragraphs().size() && cell < 0; ++i)
    if (main.Paragraphs()[i].Cell) cell = int32_t(i);
  ASSERT_GE(cell, 0);
  const Paragraph& paragraph = main.Paragraphs()[size_t(cell)];
  ParagraphStyle& style = source.ParagraphStyles[paragraph.ParagraphStyleIndex];
  CharacterProperties hiddenStyle = source.CharacterPropertiesCache[style.CharacterPropertiesIndex];
  hiddenStyle.SetHidden(true);
  // The changed properties are interned as an entry of their own and the style is pointed at it;
  // the old entry may be shared and stays as it was.
  style.CharacterPropertiesIndex = source.CharacterPropertiesCache.Intern(hiddenStyle);
  const std::u16string text = ParagraphText(main, size_t(cell));
  ASSERT_FALSE(text.empty());
  // Runs up to and including LastRunIndex, so the cell mark gets the same explicit setting as the
  // text.
  for (int32_t r = paragraph.FirstRunIndex; r <= paragraph.LastRunIndex; ++r) {
    CharacterProperties shown = source.CharacterPropertiesCache[main.Runs()[size_t(r)].CharacterPropertiesIndex];
    // An explicit "not hidden" against the hidden style makes the writer put out the sprm that is
    // patched below.
    shown.SetHidden(false);
    main.RunAt(r).CharacterPropertiesIndex = source.CharacterPropertiesCache.Intern(shown);
  }
  TMemoryStream written;
  TdxDocExporter(&source, std::make_shared<TdxDocDocumentExporterOptions>()).Export(written);
  // Our writer gives the explicit "not hidden" as 0; the toggle 0x81 takes its place.
  Streams streams = ReadStreams(written.Bytes());
  std::vector<uint8_t>& word = streams[u"WordDocument"];
  int patched = 0;
  // 3C 08 is the sprm 0x083C, the hidden toggle, in little-endian order, and the third byte is its
  // operand. Over a hidden style 0x81 means visible; resolving it a second time against that
  // result would give hidden again.
  for (size_t at = 0; at + 3 <= word.size(); ++at)
    if (word[at] == 0x3C && word[at + 1] == 0x08 && word[at + 2] == 0x00) word[at + 2] = 0x81, ++patched;
  // If nothing was patched, the checks below would pass on a plain "not hidden" and say nothing
  // about the toggle.
  ASSERT_GT(patched, 0);
  DocumentModel model;
  ASSERT_EQ(Import(Pack(streams), model), "");
  const PieceTable& read = model.MainPieceTable();
  // The same index as in the source, which is right only if no earlier paragraph was lost or
  // joined to its neighbour.
  const Paragraph& readCell = read.Paragraphs().at(size_t(cell));
  EXPECT_EQ(ParagraphText(read, size_t(cell)), text);
  // The last run is included: a mark that came out hidden while the text was visible has to fail
  // here.
  for (int32_t r = readCell.FirstRunIndex; r <= readCell.LastRunIndex; ++r) {
    SCOPED_TRACE(r);
    EXPECT_FALSE(model.MergedCharacterProperties(read, read.Runs()[size_t(r)]).Hidden);
  }
}

// A paragraph without a list of its own takes its style's list ("Heading 1"
// of the fixture carries list 0); one whose list is taken out stays out.
TEST(DocImport, ParagraphsTakeTheirStylesList) {
  using namespace richedit;
  DocumentModel source;
  ASSERT_EQ(Import(Fixture("lists.doc"), source), "");
  Paragraph& heading = source.MainPieceTable().ParagraphAt(0);
  // The style must carry list 0 itself, or the list found after the import couldn't have come from
  // it.
  ASSERT_EQ(source.ParagraphStyles[heading.ParagraphStyleIndex].NumberingListIndex, 0);
  // Removes the paragraph's own list while its style keeps one; after saving and reading, the
  // index must be 0 again.
  heading.NumberingListIndex = -1;
  heading.ListLevelIndex = 0;
  TMemoryStream written;
  TdxDocExporter(&source, std::make_shared<TdxDocDocumentExporterOptions>()).Export(written);
  DocumentModel model;
  ASSERT_EQ(Import(written.Bytes(), model), "");
  EXPECT_EQ(model.MainPieceTable().Paragraphs()[0].NumberingListIndex, 0);
  EXPECT_EQ(model.MainPieceTable().Paragraphs()[0].ListLevelIndex, 0);
}
