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
  for (char16_t c : model.MainPieceTable().Text()) out += c == kParagraphMark ? '|' : char(c);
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
  for (const Paragraph& p : story.Paragraphs())
    EXPECT_EQ(story.Runs()[size_t(p.LastRunIndex)].Kind, RunKind::Paragraph);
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
    EXPECT_EQ(DumpDocument(model), before);
    ASSERT_TRUE(editor.Redo());
    EXPECT_EQ(DumpDocument(model), after);
    EXPECT_FALSE(editor.CanRedo());
  }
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
