// The reader against independent readers and writers, on fixtures that
// tests/data/rtf/make_fixtures.sh made with them: LibreOffice's text of
// LibreOffice's RTF and of hand-written RTF over code pages, escapes and
// binary data; python3-docx's view of the document LibreOffice converted;
// pandoc's JSON of the markdown it wrote as RTF; styles, lists and a picture
// (make_list_fixtures.sh) against python3-docx's view of their source.
#include "RtfTestSupport.h"

#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace rtf_test;
using namespace richedit;

namespace {

// The name may carry a subdirectory, so "codepages/bin.rtf" resolves below rtf/.
std::string FixturePath(const std::string& name) { return std::string(KTV_TEST_DATA) + "/rtf/" + name; }

// Copies the bytes by iterator range, so zero bytes, which RTF binary data may hold, stay in the
// string; building it from a C string would stop at the first one.
std::string ReadFixture(const std::string& name) {
  const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(FixturePath(name));
  return std::string(bytes.begin(), bytes.end());
}

// The emptiness check is an EXPECT because gtest's ASSERT macros return void and cannot stand in a
// function with a result. Loading therefore goes on with an empty string, and callers still have
// to check the error themselves.
Loaded LoadFixture(const std::string& name) {
  const std::string bytes = ReadFixture(name);
  EXPECT_FALSE(bytes.empty()) << name << " is missing";
  return Load(bytes);
}


// Empty paragraphs stay in the list as empty strings, so comparing two such lists checks the
// number and order of the paragraphs as well as their text.
std::vector<std::string> Paragraphs(const PieceTable& table) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < table.Paragraphs().size(); ++i) texts.push_back(ParagraphText(table, i));
  return texts;
}

// A file that is absent or does not parse gives an empty object rather than a failure. Loops over
// its arrays then run zero times, which is why the tests compare counts or demand non-empty lists
// before they rely on such a loop.
QJsonObject ReadJson(const std::string& name) {
  const std::string bytes = ReadFixture(name);
  return QJsonDocument::fromJson(QByteArray(bytes.data(), qsizetype(bytes.size()))).object();
}

// Each UTF-16 unit of a paragraph's text runs with its merged formatting.
std::vector<std::pair<char16_t, CharacterProperties>> Characters(const Loaded& loaded, const PieceTable& table,
                                                                 size_t index) {
  std::vector<std::pair<char16_t, CharacterProperties>> out;
  const Paragraph& p = table.Paragraphs()[index];
  // The range is half-open: the run at LastRunIndex adds no characters. The paragraph range of a
  // cell in CellText, by contrast, includes its end.
  for (int32_t r = p.FirstRunIndex; r < p.LastRunIndex; ++r) {
    const richedit::Run& run = table.Runs()[size_t(r)];
    // The merge is done once for each run and copied to its units, so callers can compare by
    // position without knowing where runs begin or end.
    const CharacterProperties merged = loaded.model->MergedCharacterProperties(table, run);
    for (char16_t c : table.GetPlainText(run)) out.emplace_back(c, merged);
  }
  return out;
}

}  // namespace

TEST(RtfFidelity, TextEqualsLibreOfficeTextOfTheSameFiles) {
  for (const std::string name : {"sample", "international", "codepages/cp1251", "codepages/dbcs",
                                 "codepages/unicode", "codepages/hex", "codepages/bin"}) {
    const Loaded loaded = LoadFixture(name + ".rtf");
    // A fatal check inside the loop ends the whole test, so after a load error the names later in
    // the list are not tried.
    ASSERT_EQ(loaded.error, "") << name;
    // Whole lists are compared, so a paragraph too many or too few fails here just as a wrong
    // character does.
    EXPECT_EQ(Paragraphs(loaded.Main()), rtf_test::TextLines(ReadFixture(name + ".txt"))) << name;
  }
}

TEST(RtfFidelity, FormattingEqualsPythonDocxViewOfTheSourceDocument) {
  const Loaded loaded = LoadFixture("sample.rtf");
  ASSERT_EQ(loaded.error, "");
  const QJsonObject view = ReadJson("sample-docx.json");
  const QJsonArray paragraphs = view["paragraphs"].toArray();
  const PieceTable& main = loaded.Main();
  // Has to be fatal: the loop below takes its bound from the JSON and uses it to index the model's
  // paragraphs.
  ASSERT_EQ(qsizetype(main.Paragraphs().size()), paragraphs.size());
  for (qsizetype i = 0; i < paragraphs.size(); ++i) {
    const QJsonObject expected = paragraphs[i].toObject();
    SCOPED_TRACE("paragraph " + std::to_string(i));
    EXPECT_EQ(ParagraphText(main, size_t(i)), expected["text"].toString().toStdString());

    const ParagraphProperties p = MergedParagraph(loaded, size_t(i));
    // The default stands in when the value is null or left out, so a paragraph without an
    // alignment of its own is expected to be left-aligned.
    const QString alignment = expected["alignment"].toString("LEFT");
    const ParagraphAlignment alignments[] = {ParagraphAlignment::Left, ParagraphAlignment::Center,
                                             ParagraphAlignment::Right, ParagraphAlignment::Justify};
    const QStringList names = {"LEFT", "CENTER", "RIGHT", "JUSTIFY"};
    // An unknown name would make indexOf return -1, which the next check would use as an array
    // index. The two lists are matched by position, so an alignment has to be added to both at the
    // same place.
    ASSERT_TRUE(names.contains(alignment));
    EXPECT_EQ(p.Alignment, alignments[names.indexOf(alignment)]);
    EXPECT_EQ(p.LeftIndent, expected["leftIndent"].toInt(0));
    // The JSON has one signed number where the model has a type and a magnitude: -360 is expected
    // as Hanging with 360, 360 as Indented with 360, and 0 as None with 0.
    const int first = expected["firstLineIndent"].toInt(0);
    EXPECT_EQ(p.FirstLineIndentType, first > 0   ? FirstLineIndentType::Indented
                                     : first < 0 ? FirstLineIndentType::Hanging
                                                 : FirstLineIndentType::None);
    EXPECT_EQ(p.FirstLineIndent, std::abs(first));

    std::vector<TabInfo> tabs;
    for (const QJsonValue tab : expected["tabs"].toArray()) {
      const QJsonObject t = tab.toObject();
      TabInfo info;
      info.Position = t["position"].toInt();
      const QStringList aligns = {"LEFT", "CENTER", "RIGHT", "DECIMAL"};
      const QStringList leaders = {"SPACES", "DOTS", "MIDDLE_DOT", "DASHES", "LINES", "HEAVY"};
      ASSERT_TRUE(aligns.contains(t["alignment"].toString()) && leaders.contains(t["leader"].toString()));
      // The position in the list is cast straight to the enum, so the names must follow the order
      // of the TabAlignment enumerators. The leaders go through a table instead and do not depend
      // on the enum's order.
      info.Alignment = TabAlignment(aligns.indexOf(t["alignment"].toString()));
      const TabLeader leaderValues[] = {TabLeader::None,   TabLeader::Dots,      TabLeader::MiddleDots,
                                        TabLeader::Hyphens, TabLeader::Underline, TabLeader::ThickLine};
      // Matched by position with the leader names: "SPACES" at 0 becomes None and "HEAVY" at 5
      // becomes ThickLine.
      info.Leader = leaderValues[leaders.indexOf(t["leader"].toString())];
      tabs.push_back(info);
    }
    // A paragraph holds only an index into the model's tab cache. The comparison covers the order
    // of the stops as well as position, alignment and leader.
    EXPECT_EQ(loaded.model->TabsCache[main.Paragraphs()[size_t(i)].TabsIndex].Items, tabs);

    // Character by character: python3-docx leaves unset what the runs inherit.
    const auto characters = Characters(loaded, main, size_t(i));
    // Runs on across all expected runs of the paragraph. The two sides may split the same text
    // into runs at different places, so characters are compared by position and runs are not.
    size_t at = 0;
    for (const QJsonValue value : expected["runs"].toArray()) {
      const QJsonObject run = value.toObject();
      const std::u16string text = run["text"].toString().toStdU16String();
      for (size_t k = 0; k < text.size(); ++k, ++at) {
        // Stops before the index passes the end when the model has less text than expected; the
        // check after the loop catches the opposite case, text left over in the model.
        ASSERT_LT(at, characters.size());
        const auto& [c, merged] = characters[at];
        SCOPED_TRACE(run["text"].toString().toStdString());
        EXPECT_EQ(c, text[k]);
        // A null bold or italic counts as false, so for these two an unset value is compared and
        // not skipped as it is for size, font and colour.
        EXPECT_EQ(merged.FontBold, run["bold"].toBool(false));
        EXPECT_EQ(merged.FontItalic, run["italic"].toBool(false));
        // Only an explicit JSON null skips the check. A key that is left out reads as undefined,
        // for which isNull() is false, and toInt() would then demand a size of 0.
        if (!run["halfPoints"].isNull()) {
          EXPECT_EQ(merged.DoubleFontSize, run["halfPoints"].toInt());
        }
        if (!run["font"].isNull()) {
          EXPECT_EQ(merged.FontName, run["font"].toString().toStdU16String());
        }
        if (!run["color"].isNull()) {
          // The model's colour has an alpha byte on top that the hexadecimal string lacks:
          // 0xFFFF0000 is masked to 0xFF0000 and equals "FF0000".
          EXPECT_EQ(merged.ForeColor & 0xFFFFFFu, run["color"].toString().toUInt(nullptr, 16));
        }
      }
    }
    EXPECT_EQ(at, characters.size());
  }
  const Section& section = loaded.model->Sections.front();
  // Header and Footer return pointers that may be null, and both are dereferenced below, so this
  // check must be fatal.
  ASSERT_TRUE(section.Header(HeaderFooterType::Odd) && section.Footer(HeaderFooterType::Odd));
  auto texts = [](const QJsonArray& array) {
    std::vector<std::string> out;
    for (const QJsonValue v : array) out.push_back(v.toString().toStdString());
    return out;
  };
  EXPECT_EQ(Paragraphs(*section.Header(HeaderFooterType::Odd)->Content), texts(view["header"].toArray()));
  EXPECT_EQ(Paragraphs(*section.Footer(HeaderFooterType::Odd)->Content), texts(view["footer"].toArray()));
}

namespace {

// What pandoc's JSON says of its paragraphs: their text, the bold and italic
// spans and the notes.
struct PandocView {
  // The same struct holds the reader's side in the test below, so the two views are compared list
  // by list.
  std::vector<std::string> paragraphs, strong, emph, notes;
};

// Declared ahead because Inline and Inlines call each other.
std::string Inlines(const QJsonArray& inlines, PandocView* view);

// Returns the text of one inline item and adds the spans and notes inside it to the view; a null
// view gathers text only. Types without a branch of their own take the path of Strong and Emph,
// which reads "c" as a list of inline items. Where "c" is absent or holds no objects, the text is
// empty.
std::string Inline(const QJsonObject& item, PandocView* view) {
  const QString type = item["t"].toString();
  if (type == "Str") return item["c"].toString().toStdString();
  if (type == "Space") return " ";
  if (type == "Note") {
    // A note holds blocks, and each block becomes one entry. The null view keeps bold and italic
    // inside a note out of the lists of the paragraph, and the empty result keeps the note's text
    // out of the paragraph's.
    for (const QJsonValue block : item["c"].toArray())
      if (view) view->notes.push_back(Inlines(block.toObject()["c"].toArray(), nullptr));
    return "";
  }
  const std::string inner = Inlines(item["c"].toArray(), view);
  // Added after the contents have been walked, so of two nested strong spans the inner one comes
  // first in the list.
  if (view && type == "Strong") view->strong.push_back(inner);
  if (view && type == "Emph") view->emph.push_back(inner);
  return inner;
}

std::string Inlines(const QJsonArray& inlines, PandocView* view) {
  std::string out;
  for (const QJsonValue item : inlines) out += Inline(item.toObject(), view);
  return out;
}

// The spans of characters that have the property.
std::vector<std::string> Spans(const std::vector<std::pair<char16_t, CharacterProperties>>& characters,
                               bool CharacterProperties::*property) {
  // Neighbouring characters with the property join into one span even across run borders, and the
  // first character without it closes the span. Bold "ab", plain "c" and bold "d" give "ab" and
  // "d".
  std::vector<std::string> spans;
  std::u16string span;
  for (const auto& [c, merged] : characters) {
    if (merged.*property) {
      span += c;
    } else if (!span.empty()) {
      spans.push_back(ToUtf8(span));
      span.clear();
    }
  }
  // A span that reaches the end of the paragraph has no following character to close it, so it is
  // added here.
  if (!span.empty()) spans.push_back(ToUtf8(span));
  return spans;
}

// Brings the reader's text to the form of pandoc's: "# A", a no-break space and "note " become "A
// note". Only the reader's side goes through this, so the expected texts must have no '#', no
// no-break space and no blanks at either end.
std::string WithoutMarks(std::string text) {
  std::erase(text, '#');
  // In UTF-8 this character takes two bytes, so it is searched and replaced as a string and cannot
  // be erased like the single '#'.
  const std::string nbsp = "\u00A0";
  for (size_t at; (at = text.find(nbsp)) != std::string::npos;) text.replace(at, nbsp.size(), " ");
  const size_t start = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
  // For text that is empty or all blanks both searches return npos, and substr would throw on such
  // a start, so this case is answered first.
  return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

}  // namespace

TEST(RtfFidelity, NotesAndEmphasisEqualPandocViewOfItsMarkdown) {
  const Loaded loaded = LoadFixture("notes.rtf");
  ASSERT_EQ(loaded.error, "");
  PandocView expected;
  // Only top-level "Para" blocks are expected, while the model's side lists every paragraph of the
  // main story. A heading or list in the fixture would make the two lists differ in length.
  for (const QJsonValue block : ReadJson("notes.json")["blocks"].toArray())
    if (block.toObject()["t"].toString() == "Para")
      expected.paragraphs.push_back(Inlines(block.toObject()["c"].toArray(), &expected));
  // With no notes in the JSON the comparison of notes could pass on two empty lists.
  ASSERT_FALSE(expected.notes.empty());

  PandocView ours;
  const PieceTable& main = loaded.Main();
  for (size_t i = 0; i < main.Paragraphs().size(); ++i) {
    ours.paragraphs.push_back(WithoutMarks(ParagraphText(main, i)));
    // Spans are collected paragraph by paragraph, so bold text that goes on over a paragraph end
    // counts as two spans, as it does in pandoc's tree.
    const auto characters = Characters(loaded, main, i);
    for (const std::string& s : Spans(characters, &CharacterProperties::FontBold)) ours.strong.push_back(s);
    for (const std::string& s : Spans(characters, &CharacterProperties::FontItalic)) ours.emph.push_back(s);
  }
  // One entry for each note, where the expected list has one for each block of a note. The two
  // agree only while the fixture's notes have a single block.
  for (const Note& note : loaded.model->FootNotes) ours.notes.push_back(WithoutMarks(StoryText(*note.Content)));
  EXPECT_EQ(ours.paragraphs, expected.paragraphs);
  EXPECT_EQ(ours.strong, expected.strong);
  EXPECT_EQ(ours.emph, expected.emph);
  EXPECT_EQ(ours.notes, expected.notes);
  // The texts above come from the model's list of notes, which alone does not show that the
  // document refers to them; this checks it for the note at index 0.
  EXPECT_TRUE(loaded.model->IsNoteReferenced(true, 0));
}

namespace {

// The paragraphs of a cell that are its own (not those of tables nested in
// it), joined by "\n", without trailing empty ones.
std::string CellText(const PieceTable& story, const TableCell& cell) {
  std::vector<std::string> lines;
  // The range includes its end and also covers the paragraphs of nested tables. Those point to
  // their own inner cell, so comparing the address of the cell leaves them out.
  for (int32_t p = cell.StartParagraphIndex; p <= cell.EndParagraphIndex; ++p)
    if (story.Paragraphs()[size_t(p)].Cell == &cell) lines.push_back(ParagraphText(story, size_t(p)));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  // The break goes before each line but the first, so the text neither starts nor ends with an
  // added one.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// Trims the expected text as CellText trims the model's, so that closing empty paragraphs do not
// count: "a\n\n" splits into "a" and two empty lines and becomes "a". Empty lines in the middle
// stay.
std::string TrimmedLines(const QString& text) {
  QStringList lines = text.split('\n');
  while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines.join('\n').toStdString();
}

// A model table against python3-docx's view of the source table.
void ExpectTable(const PieceTable& story, const Table& table, const QJsonObject& expected) {
  // The ASSERTs here leave only this call. The caller goes on with its next table, and an outer
  // table goes on with its next cell.
  const QJsonArray rows = expected["rows"].toArray();
  ASSERT_EQ(qsizetype(table.Rows.size()), rows.size());
  for (qsizetype r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const TableRow& row = *table.Rows[size_t(r)];
    const QJsonObject expectedRow = rows[r].toObject();
    const QJsonArray cells = expectedRow["cells"].toArray();
    EXPECT_EQ(row.Properties().GridBefore, expectedRow["gridBefore"].toInt());
    EXPECT_EQ(row.Properties().GridAfter, expectedRow["gridAfter"].toInt());
    ASSERT_EQ(qsizetype(row.Cells.size()), cells.size());
    // Adds up the grid columns a row takes: those skipped before and after it plus the span of
    // each cell. One skipped column and cells spanning 2 and 1 make 4, which must equal the column
    // count of the table for every row.
    int32_t columns = row.Properties().GridBefore + row.Properties().GridAfter;
    for (qsizetype c = 0; c < cells.size(); ++c) {
      // The traces stack up through the recursion, so a failure in a nested table also names the
      // row and cell of the table around it.
      SCOPED_TRACE("cell " + std::to_string(c));
      const TableCell& cell = *row.Cells[size_t(c)];
      const QJsonObject expectedCell = cells[c].toObject();
      EXPECT_EQ(cell.Properties().ColumnSpan, expectedCell["span"].toInt());
      columns += cell.Properties().ColumnSpan;
      // A null value reads as an empty string, which falls through both comparisons below and is
      // expected as None.
      const QString vmerge = expectedCell["vmerge"].toString();
      EXPECT_EQ(cell.Properties().VerticalMerging, vmerge == "restart"    ? MergingState::Restart
                                                   : vmerge == "continue" ? MergingState::Continue
                                                                          : MergingState::None);
      EXPECT_EQ(CellText(story, cell), TrimmedLines(expectedCell["text"].toString()));
      // Nested tables are found by their parent cell and paired by position with the JSON, so they
      // must stand in story.Tables in the same order as in the source.
      std::vector<const Table*> nested;
      for (const auto& t : story.Tables)
        if (t->ParentCell == &cell) nested.push_back(t.get());
      const QJsonArray expectedNested = expectedCell["tables"].toArray();
      ASSERT_EQ(qsizetype(nested.size()), expectedNested.size());
      for (qsizetype n = 0; n < expectedNested.size(); ++n) ExpectTable(story, *nested[size_t(n)], expectedNested[n].toObject());
    }
    EXPECT_EQ(columns, expected["columns"].toInt());
  }
}

}  // namespace

TEST(RtfFidelity, TablesAndSectionsEqualPythonDocxViewOfTheSourceDocument) {
  const Loaded loaded = LoadFixture("tables.rtf");
  ASSERT_EQ(loaded.error, "");
  const QJsonObject view = ReadJson("tables-docx.json");
  const PieceTable& main = loaded.Main();
  // Nested tables are left out here because ExpectTable reaches them through their cells; counted
  // here as well, they would upset the pairing by position.
  std::vector<const Table*> topLevel;
  for (const auto& t : main.Tables)
    if (!t->ParentCell) topLevel.push_back(t.get());
  const QJsonArray tables = view["tables"].toArray();
  ASSERT_EQ(qsizetype(topLevel.size()), tables.size());
  for (qsizetype t = 0; t < tables.size(); ++t) ExpectTable(main, *topLevel[size_t(t)], tables[t].toObject());

  const QJsonArray sections = view["sections"].toArray();
  ASSERT_EQ(qsizetype(loaded.model->Sections.size()), sections.size());
  // An absent header becomes JSON null and an empty one an array, so the two do not compare equal.
  // The return type is spelled out because the two returns have different types.
  auto header = [](const HeaderFooter* h) -> QJsonValue {
    if (!h) return QJsonValue::Null;
    QJsonArray lines;
    for (const std::string& line : Paragraphs(*h->Content)) lines.append(QString::fromStdString(line));
    return lines;
  };
  for (qsizetype s = 0; s < sections.size(); ++s) {
    SCOPED_TRACE("section " + std::to_string(s));
    const Section& section = loaded.model->Sections[size_t(s)];
    const QJsonObject expected = sections[s].toObject();
    EXPECT_EQ(section.Page.Width, expected["width"].toInt());
    EXPECT_EQ(section.Page.Height, expected["height"].toInt());
    // LibreOffice gives a landscape page by its size alone, without the flag.
    EXPECT_EQ(section.Page.Landscape || section.Page.Width > section.Page.Height, expected["landscape"].toBool());
    EXPECT_EQ(section.GeneralSettings.DifferentFirstPage, expected["differentFirstPage"].toBool());
    EXPECT_EQ(header(section.Header(HeaderFooterType::Odd)), expected["header"]);
    EXPECT_EQ(header(section.Header(HeaderFooterType::First)), expected["firstPageHeader"]);
  }
}

namespace {

// The links of pandoc's JSON: address and text.
void CollectLinks(const QJsonValue& value, std::vector<std::pair<std::string, std::string>>& links) {
  // Searches the tree depth first, so links come in document order. Arrays are walked item by
  // item, whatever their depth, and objects are entered through "c" only.
  if (value.isArray()) {
    for (const QJsonValue item : value.toArray()) CollectLinks(item, links);
    return;
  }
  // A string or number gives an empty object here, which has neither "t" nor "c", and so ends the
  // recursion.
  const QJsonObject object = value.toObject();
  if (object["t"].toString() == "Link") {
    const QJsonArray c = object["c"].toArray();
    // In pandoc's JSON a link's "c" is attributes, inline text and target, and the target is
    // address and title; hence c[1] for the text and c[2][0] for the address.
    links.emplace_back(c[2].toArray()[0].toString().toStdString(), Inlines(c[1].toArray(), nullptr));
    return;
  }
  if (object.contains("c")) CollectLinks(object["c"], links);
}

// The HYPERLINK fields of a story: the address their code quotes and their result's text.
std::vector<std::pair<std::string, std::string>> HyperlinkFields(const PieceTable& story) {
  std::vector<std::pair<std::string, std::string>> links;
  for (const Field& field : story.Fields) {
    std::u16string code, result;
    // Starts after the run at CodeStartRunIndex and stops before CodeEndRunIndex, so the runs that
    // bound the code add no text. The result below is cut out in the same way, between
    // CodeEndRunIndex and ResultEndRunIndex.
    for (int32_t r = field.CodeStartRunIndex + 1; r < field.CodeEndRunIndex; ++r)
      if (IsTextRun(story.Runs()[size_t(r)].Kind)) code += story.GetPlainText(story.Runs()[size_t(r)]);
    for (int32_t r = field.CodeEndRunIndex + 1; r < field.ResultEndRunIndex; ++r)
      if (IsTextRun(story.Runs()[size_t(r)].Kind)) result += story.GetPlainText(story.Runs()[size_t(r)]);
    const std::string text = ToUtf8(code);
    // Without a quote, open is npos and open + 1 wraps to 0, so the second search fails too;
    // checking close alone covers both. The first quoted string is taken: for HYPERLINK "a" the
    // quotes are at 10 and 12, and the address is the one character at 11.
    const size_t open = text.find('"'), close = text.find('"', open + 1);
    if (text.find("HYPERLINK") == std::string::npos || close == std::string::npos) continue;
    links.emplace_back(text.substr(open + 1, close - open - 1), ToUtf8(result));
  }
  return links;
}

}  // namespace

TEST(RtfFidelity, HyperlinkFieldsEqualPandocViewOfItsMarkdown) {
  std::vector<std::pair<std::string, std::string>> expected;
  CollectLinks(ReadJson("links.json")["blocks"], expected);
  // Pins the expected side, so that an empty list from the JSON cannot match a document in which
  // no fields were found.
  ASSERT_EQ(expected.size(), 2u);
  for (const std::string name : {"links.rtf", "links-libreoffice.rtf"}) {
    const Loaded loaded = LoadFixture(name);
    ASSERT_EQ(loaded.error, "") << name;
    EXPECT_EQ(HyperlinkFields(loaded.Main()), expected) << name;
  }
}

TEST(RtfFidelity, StylesListsAndPictureEqualPythonDocxViewOfTheSourceDocument) {
  const Loaded loaded = LoadFixture("lists.rtf");
  ASSERT_EQ(loaded.error, "");
  const QJsonObject view = ReadJson("lists-docx.json");
  const DocumentModel& m = *loaded.model;
  const PieceTable& main = loaded.Main();
  const QJsonArray paragraphs = view["paragraphs"].toArray();
  ASSERT_EQ(main.Paragraphs().size(), size_t(paragraphs.size()));
  // The list indices are gathered by the style name in the JSON, so the checks after the loop can
  // ask whether paragraphs of one style share one list.
  std::vector<int32_t> numbered, bulleted;
  for (qsizetype i = 0; i < paragraphs.size(); ++i) {
    const QJsonObject p = paragraphs[i].toObject();
    const Paragraph& paragraph = main.Paragraphs()[size_t(i)];
    // python3-docx's text leaves the picture out.
    std::string text = ParagraphText(main, size_t(i));
    std::erase(text, '#');
    EXPECT_EQ(text, p["text"].toString().toStdString());
    const std::string style = p["style"].toString().toStdString();
    if (style == "List Number") numbered.push_back(paragraph.NumberingListIndex);
    if (style == "List Bullet") bulleted.push_back(paragraph.NumberingListIndex);
    if (style == "Heading 1") {
      const ParagraphStyle& heading = m.ParagraphStyles[paragraph.ParagraphStyleIndex];
      EXPECT_EQ(ToUtf8(heading.StyleName), "Heading 1");
      // Parent is an index that is negative when there is no parent, so it is checked before it is
      // used to look up the name.
      ASSERT_GE(heading.Parent, 0);
      EXPECT_EQ(ToUtf8(m.ParagraphStyles[heading.Parent].StyleName), view["heading1_parent"].toString().toStdString());
    }
  }
  // The numbered paragraphs are one list shown as "%0:s.", the bullets a bullet list.
  ASSERT_EQ(numbered.size(), 3u);
  ASSERT_EQ(bulleted.size(), 2u);
  EXPECT_GE(numbered[0], 0);
  // Equal indices mean that the paragraphs belong to the same list, where separate lists of the
  // same look would have different ones.
  EXPECT_EQ(numbered[1], numbered[0]);
  EXPECT_EQ(numbered[2], numbered[0]);
  EXPECT_EQ(m.GetListLevel(numbered[0], 0).ListLevelProperties.DisplayFormatString, u"%0:s.");
  ASSERT_GE(bulleted[0], 0);
  EXPECT_EQ(bulleted[1], bulleted[0]);
  const NumberingList& bullets = m.NumberingLists[size_t(bulleted[0])];
  // The type is held by the abstract list, so it takes two steps: from the paragraph's index to
  // the numbering list, and from there to the abstract one.
  EXPECT_EQ(m.AbstractNumberingLists[size_t(bullets.AbstractNumberingListIndex)].Type(), NumberingType::Bullet);
  // The picture is shown at the size python3-docx gave it.
  ASSERT_EQ(m.InlinePictures.size(), 1u);
  const InlinePicture& picture = m.InlinePictures[0];
  const QJsonArray twips = view["picture_twips"].toArray()[0].toArray();
  // The scale is a percentage of the original size: a width of 1440 at 50 is shown as 720.
  // Rounding absorbs the fraction that scaling leaves, since the JSON has whole twips.
  EXPECT_EQ(std::lround(picture.OriginalSize.Width * picture.ScaleX / 100), twips[0].toInt());
  EXPECT_EQ(std::lround(picture.OriginalSize.Height * picture.ScaleY / 100), twips[1].toInt());
}

// LibreOffice's RTF of a heading in its own "Heading 1" on a landscape page:
// style and orientation as LibreOffice reads its own file back.
TEST(RtfFidelity, LibreOfficeHeadingStyleAndLandscapePageEqualLibreOfficeReading) {
  const Loaded loaded = LoadFixture("heading-landscape.rtf");
  ASSERT_EQ(loaded.error, "");
  const QJsonObject view = ReadJson("heading-landscape.json");
  const DocumentModel& model = *loaded.model;
  ASSERT_FALSE(model.Sections.empty());
  const Section& section = model.Sections[0];
  // Here the flag itself must match, where the test of the sections also accepts a page that is
  // wider than high.
  EXPECT_EQ(section.Page.Landscape, view["landscape"].toBool());
  EXPECT_EQ(section.Page.Width, view["page"].toArray()[0].toInt());
  EXPECT_EQ(section.Page.Height, view["page"].toArray()[1].toInt());
  const Paragraph& first = loaded.Main().Paragraphs()[0];
  ASSERT_GE(first.ParagraphStyleIndex, 0);
  EXPECT_EQ(ToUtf8(model.ParagraphStyles[first.ParagraphStyleIndex].StyleName),
            view["first_paragraph_style"].toString().toStdString());
  EXPECT_EQ(ParagraphText(loaded.Main(), 0), "Chapter title");
}

// LibreOffice's RTF of styles and a font named with braces and a backslash
// (written there as "\}", "\{" and "\\"): the names LibreOffice reads back.
TEST(RtfFidelity, NamesWithEscapedBracesEqualLibreOfficeReading) {
  const Loaded loaded = LoadFixture("names.rtf");
  ASSERT_EQ(loaded.error, "");
  const QJsonObject view = ReadJson("names.json");
  const DocumentModel& model = *loaded.model;
  const Paragraph& first = loaded.Main().Paragraphs()[0];
  ASSERT_GE(first.ParagraphStyleIndex, 0);
  EXPECT_EQ(ToUtf8(model.ParagraphStyles[first.ParagraphStyleIndex].StyleName),
            view["paragraph_style"].toString().toStdString());
  const std::vector<const richedit::Run*> runs = TextRuns(loaded.Main());
  // The fixture has two runs of text: the first carries the character style, the second the font.
  // Both are used by position below, so the count is checked first.
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_GE(runs[0]->CharacterStyleIndex, 0);
  EXPECT_EQ(ToUtf8(model.CharacterStyles[runs[0]->CharacterStyleIndex].StyleName),
            view["character_style"].toString().toStdString());
  EXPECT_EQ(ToUtf8(Merged(loaded, *runs[1]).FontName), view["font"].toString().toStdString());
}
