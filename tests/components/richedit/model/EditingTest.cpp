// Editing the model in place: inserts in the middle of a story keep every
// index that points into it (runs, paragraphs, fields, sections, cells,
// bookmarks) right, and each edit undoes to the dump it started from.
#include "components/richedit/model/DocumentModel.h"
#include "components/richedit/model/Dump.h"
#include "components/richedit/model/Editing.h"

#include <gtest/gtest.h>

#include <functional>

using namespace richedit;

namespace {

int32_t Bold(DocumentModel& model) {
  CharacterProperties bold;
  bold.SetFontBold(true);
  return model.CharacterPropertiesCache.Intern(bold);
}

// "Hello world" / "Bold" (bold) / "cell one" | "cell two" (a one-row
// table) / "After", with a bookmark on "world".
void Fill(DocumentModel& model) {
  PieceTable& story = model.MainPieceTable();
  story.AppendText(u"Hello world", 0, 0);
  story.InsertParagraph(0, 0);
  story.AppendText(u"Bold", Bold(model), 0);
  story.InsertParagraph(0, 0);
  story.AppendText(u"cell one", 0, 0);
  story.InsertParagraph(0, 0);
  story.AppendText(u"cell two", 0, 0);
  story.InsertParagraph(0, 0);
  story.AppendText(u"After", 0, 0);
  Table& table = story.CreateTable(nullptr);
  TableRow& row = table.AddRow();
  story.InitializeTableCell(row.AddCell(), 2, 2);
  story.InitializeTableCell(row.AddCell(), 3, 3);
  story.CreateBookmark(6, 5, u"word");
}

std::string Text(const DocumentModel& model) {
  std::string out;
  for (char16_t c : model.MainPieceTable().Text()) out += c == kParagraphMark ? '|' : c == kObjectMark ? '#' : char(c);
  return out;
}

// Every run lies in its paragraph and the runs tile the text.
void ExpectConsistent(const DocumentModel& model) {
  const PieceTable& story = model.MainPieceTable();
  int32_t at = 0;
  for (size_t r = 0; r < story.Runs().size(); ++r) {
    const Run& run = story.Runs()[r];
    ASSERT_EQ(run.Start, at) << "run " << r;
    at += run.Length;
    const Paragraph& p = story.Paragraphs().at(size_t(run.ParagraphIndex));
    ASSERT_GE(int32_t(r), p.FirstRunIndex) << "run " << r;
    ASSERT_LE(int32_t(r), p.LastRunIndex) << "run " << r;
  }
  EXPECT_EQ(at, int32_t(story.Text().size()));
  for (const Paragraph& p : story.Paragraphs()) {
    const RunKind mark = story.Runs()[size_t(p.LastRunIndex)].Kind;
    EXPECT_TRUE(mark == RunKind::Paragraph || mark == RunKind::Section);
  }
}

// An undone picture leaves its image in the cache, as a cache does.
std::string WithoutImageCache(const std::string& dump) {
  std::string out;
  size_t at = 0;
  while (at < dump.size()) {
    const size_t end = dump.find('\n', at);
    const std::string line = dump.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (line.rfind("image ", 0) != 0) out += line;
    at = end == std::string::npos ? dump.size() : end + 1;
  }
  return out;
}

}  // namespace

TEST(DocumentEditing, EachEditUndoesAndRedoesToItsDump) {
  struct Case {
    const char* name;
    std::function<bool(DocumentEditor&)> edit;
    const char* text;  // after the edit
  };
  const Case cases[] = {
      {"text inside a run", [](DocumentEditor& e) { return e.InsertText(5, u","); }, "Hello, world|Bold|cell one|cell two|After|"},
      {"text at a paragraph start", [](DocumentEditor& e) { return e.InsertText(12, u">"); }, "Hello world|>Bold|cell one|cell two|After|"},
      {"text at the end", [](DocumentEditor& e) { return e.InsertText(40, u"!"); }, "Hello world|Bold|cell one|cell two|After!|"},
      {"paragraph inside a run", [](DocumentEditor& e) { return e.InsertParagraph(5); }, "Hello| world|Bold|cell one|cell two|After|"},
      {"paragraph in a cell", [](DocumentEditor& e) { return e.InsertParagraph(21); }, "Hello world|Bold|cell| one|cell two|After|"},
      {"delete across a mark", [](DocumentEditor& e) { return e.Delete(9, 5); }, "Hello world|cell one|cell two|After|"},
      {"bold across runs", [](DocumentEditor& e) {
         return e.ApplyCharacterProperties(3, 12, [](CharacterProperties& p) { p.SetFontItalic(true); });
       }, "Hello world|Bold|cell one|cell two|After|"},
      {"alignment of two paragraphs", [](DocumentEditor& e) {
         return e.ApplyParagraphProperties(3, 12, [](ParagraphProperties& p) { p.SetAlignment(ParagraphAlignment::Center); });
       }, "Hello world|Bold|cell one|cell two|After|"},
      {"table before a paragraph", [](DocumentEditor& e) { return e.InsertTable(14, 2, 2, 8000); },
       "Hello world|||||Bold|cell one|cell two|After|"},
      {"section break inside a run", [](DocumentEditor& e) { return e.InsertSectionBreak(5); },
       "Hello| world|Bold|cell one|cell two|After|"},
      {"hyperlink inside a run", [](DocumentEditor& e) {
         HyperlinkInfo link;
         link.NavigateUri = u"https://example.org/";
         return e.InsertHyperlink(5, u"link", link);
       }, "Hello#HYPERLINK \"https://example.org/\"#link# world|Bold|cell one|cell two|After|"},
      {"picture at a paragraph start", [](DocumentEditor& e) {
         OfficeImage image;
         image.RawFormat = OfficeImageFormat::Png;
         image.Bytes = {0x89, 'P', 'N', 'G', 1, 2, 3};
         image.SizeInPixels = {96, 48};
         return e.InsertInlinePicture(12, image);
       }, "Hello world|#Bold|cell one|cell two|After|"},
      {"bookmark", [](DocumentEditor& e) { return e.InsertBookmark(0, 5, u"greeting"); },
       "Hello world|Bold|cell one|cell two|After|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentModel model;
    Fill(model);
    DocumentEditor editor(model);
    const std::string before = DumpDocument(model);
    ASSERT_TRUE(c.edit(editor));
    EXPECT_EQ(Text(model), c.text);
    EXPECT_TRUE(model.Modified);
    ExpectConsistent(model);
    const std::string after = DumpDocument(model);
    EXPECT_NE(after, before);
    ASSERT_TRUE(editor.Undo());
    EXPECT_EQ(WithoutImageCache(DumpDocument(model)), before);
    EXPECT_FALSE(model.Modified);  // back where it was loaded
    ExpectConsistent(model);
    ASSERT_TRUE(editor.Redo());
    EXPECT_EQ(DumpDocument(model), after);
    EXPECT_FALSE(editor.CanRedo());
  }
}

// What the structure edits build: the cells of the new table hold one empty
// paragraph each and the table before them keeps its own; the new section
// takes the page of the one it split; the link is one field over its marks.
TEST(DocumentEditing, StructureEditsBuildTablesSectionsLinksAndPictures) {
  DocumentModel model;
  Fill(model);
  model.Sections[0].Page.Landscape = true;
  DocumentEditor editor(model);
  PieceTable& story = model.MainPieceTable();
  ASSERT_TRUE(editor.InsertTable(0, 2, 3, 9000));
  ASSERT_EQ(story.Tables.size(), 2u);
  const Table& table = *story.Tables[1];
  ASSERT_EQ(table.Rows.size(), 2u);
  ASSERT_EQ(table.Rows[1]->Cells.size(), 3u);
  for (int32_t p = 0; p < 6; ++p) EXPECT_EQ(story.Paragraphs()[size_t(p)].Cell, table.Rows[size_t(p / 3)]->Cells[size_t(p % 3)].get());
  EXPECT_EQ(story.Paragraphs()[6].Cell, nullptr);
  EXPECT_EQ(story.Tables[0]->Rows[0]->Cells[0]->StartParagraphIndex, 8);
  EXPECT_EQ(table.Rows[0]->Cells[0]->Properties().PreferredWidth.Value, 3000);

  HyperlinkInfo link;
  link.Anchor = u"word";
  ASSERT_TRUE(editor.InsertHyperlink(6, u"go", link));  // "Hello" is in the first paragraph after the cells
  ASSERT_EQ(story.Fields.size(), 1u);
  const Field& field = story.Fields[0];
  EXPECT_EQ(story.Runs()[size_t(field.CodeStartRunIndex)].Kind, RunKind::FieldCodeStart);
  EXPECT_EQ(story.Runs()[size_t(field.CodeEndRunIndex)].Kind, RunKind::FieldCodeEnd);
  EXPECT_EQ(story.Runs()[size_t(field.ResultEndRunIndex)].Kind, RunKind::FieldResultEnd);
  EXPECT_EQ(story.GetPlainText(story.Runs()[size_t(field.CodeEndRunIndex) + 1]), u"go");
  ASSERT_TRUE(field.Hyperlink.has_value());
  EXPECT_EQ(field.Hyperlink->Anchor, u"word");

  ASSERT_TRUE(editor.InsertSectionBreak(6));
  ASSERT_EQ(model.Sections.size(), 2u);
  EXPECT_EQ(model.Sections[0].LastParagraphIndex, 6);
  EXPECT_EQ(model.Sections[1].FirstParagraphIndex, 7);
  EXPECT_TRUE(model.Sections[1].Page.Landscape);
  EXPECT_EQ(story.Runs()[size_t(story.FindRunIndex(6))].Kind, RunKind::Section);
  ExpectConsistent(model);

  // Refused: a table, a section break or a page's break in a cell, a name in use.
  const std::string before = DumpDocument(model);
  EXPECT_TRUE(editor.InTable(1));
  EXPECT_FALSE(editor.InsertTable(1, 2, 2, 4000));
  EXPECT_FALSE(editor.InsertSectionBreak(1));
  EXPECT_FALSE(editor.InsertBookmark(0, 1, u"word"));
  EXPECT_FALSE(editor.InsertBookmark(0, 1, u""));
  EXPECT_EQ(DumpDocument(model), before);
  while (editor.Undo()) {}
  EXPECT_EQ(model.Sections.size(), 1u);
  EXPECT_TRUE(story.Fields.empty());
  EXPECT_EQ(story.Tables.size(), 1u);
  EXPECT_FALSE(model.Modified);
  ExpectConsistent(model);
}

// The model counts as modified exactly when the history stands elsewhere
// than at the last save; a change beside the history keeps it modified.
TEST(DocumentEditing, UndoBackToTheSavedStateLeavesTheModelUnmodified) {
  DocumentModel model;
  Fill(model);
  DocumentEditor editor(model);
  ASSERT_TRUE(editor.InsertText(0, u"A"));
  editor.MarkSaved();
  EXPECT_FALSE(model.Modified);
  ASSERT_TRUE(editor.InsertText(0, u"B"));
  EXPECT_TRUE(model.Modified);
  editor.Undo();
  EXPECT_FALSE(model.Modified);
  editor.Undo();  // behind the save
  EXPECT_TRUE(model.Modified);
  editor.Redo();
  EXPECT_FALSE(model.Modified);
  // A new edit from behind the save drops the saved step: no way back.
  editor.Undo();
  ASSERT_TRUE(editor.InsertText(0, u"C"));
  editor.Undo();
  EXPECT_TRUE(model.Modified);

  DocumentModel other;
  Fill(other);
  DocumentEditor second(other);
  other.Modified = true;  // page settings changed without the history
  ASSERT_TRUE(second.InsertText(0, u"x"));
  second.Undo();
  EXPECT_TRUE(other.Modified);
}

TEST(DocumentEditing, InsertsMoveWhatPointsBehindThem) {
  DocumentModel model;
  Fill(model);
  DocumentEditor editor(model);
  ASSERT_TRUE(editor.InsertText(0, u"Say "));  // before the bookmark
  ASSERT_TRUE(editor.InsertParagraph(4));      // a new first paragraph
  PieceTable& story = model.MainPieceTable();
  const Bookmark* word = story.FindBookmark(u"word");
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(story.Text().substr(size_t(word->Start), size_t(word->End - word->Start)), u"world");
  const TableRow& row = *story.Tables[0]->Rows[0];
  EXPECT_EQ(row.Cells[0]->StartParagraphIndex, 3);
  EXPECT_EQ(row.Cells[1]->EndParagraphIndex, 4);
  EXPECT_EQ(story.Paragraphs()[3].Cell, row.Cells[0].get());
  EXPECT_EQ(story.Paragraphs()[5].Cell, nullptr);
  EXPECT_EQ(model.Sections[0].LastParagraphIndex, 5);
  ExpectConsistent(model);
}

TEST(DocumentEditing, TypedTextTakesTheFormattingBeforeTheCaret) {
  DocumentModel model;
  Fill(model);
  DocumentEditor editor(model);
  ASSERT_TRUE(editor.InsertText(16, u"er"));  // after "Bold"
  const PieceTable& story = model.MainPieceTable();
  const richedit::Run& run = story.Runs()[size_t(story.FindRunIndex(16))];
  EXPECT_EQ(story.GetPlainText(run), u"Bolder");
  EXPECT_TRUE(model.CharacterPropertiesCache[run.CharacterPropertiesIndex].FontBold);
  ASSERT_TRUE(editor.InsertText(12, u"x"));  // before "Bold": the paragraph's own start
  EXPECT_TRUE(model.CharacterPropertiesCache[story.Runs()[size_t(story.FindRunIndex(12))].CharacterPropertiesIndex].FontBold);
}

TEST(DocumentEditing, RefusedEditsChangeNothingAndRecordNothing) {
  DocumentModel model;
  Fill(model);
  PieceTable& story = model.MainPieceTable();
  // A field in the last paragraph: its marks cannot be deleted piecemeal.
  story.InsertObjectRun(RunKind::FieldCodeStart, -1, 0, 0);
  story.InsertObjectRun(RunKind::FieldCodeEnd, -1, 0, 0);
  story.InsertObjectRun(RunKind::FieldResultEnd, -1, 0, 0);
  DocumentEditor editor(model);
  const std::string before = DumpDocument(model);
  EXPECT_FALSE(editor.Delete(39, 2));  // a field mark
  EXPECT_FALSE(editor.Delete(15, 4));  // into the table
  EXPECT_FALSE(editor.InsertText(-1, u"x"));
  EXPECT_FALSE(editor.InsertText(story.DocumentEndLogPosition() + 1, u"x"));
  EXPECT_FALSE(editor.InsertParagraph(100000));
  EXPECT_EQ(DumpDocument(model), before);
  EXPECT_FALSE(editor.CanUndo());
  EXPECT_FALSE(model.Modified);
}

TEST(DocumentEditing, AGroupUndoesAsOneStepAndANewEditDropsTheRedo) {
  DocumentModel model;
  Fill(model);
  DocumentEditor editor(model);
  const std::string before = DumpDocument(model);
  editor.BeginGroup();
  ASSERT_TRUE(editor.Delete(0, 5));
  ASSERT_TRUE(editor.InsertText(0, u"Goodbye"));
  editor.EndGroup();
  EXPECT_EQ(Text(model).substr(0, 13), "Goodbye world");
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(DumpDocument(model), before);
  EXPECT_FALSE(editor.CanUndo());
  ASSERT_TRUE(editor.Redo());
  ASSERT_TRUE(editor.Undo());
  ASSERT_TRUE(editor.InsertText(0, u"A"));
  EXPECT_FALSE(editor.CanRedo());
}
