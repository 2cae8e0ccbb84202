/*
 * Edits a document's text, formatting and structure, and keeps a history for undo and redo.
 * PieceTable stores a story as one text buffer with runs and paragraphs indexing into it; its
 * insert methods move those indexes, and the fields, tables, sections and ranges that depend on
 * them, in the same call. DocumentEditor works on the main story: a method typically checks its
 * arguments, changes the story and records a pair of closures, undo and redo. The closures hold
 * text positions and paragraph numbers that fit only the state next to their own change, so steps
 * must run strictly in order. Run indexes go stale with a split or join and are looked up afresh.
 */
#include "components/richedit/model/Editing.h"

#include <algorithm>
#include <tuple>

namespace richedit {

// ---- PieceTable: inserts in the middle of a story ----

namespace {

// Positions after an insert of n characters at p move on; a range that
// starts at p starts after the insert, one that ends there keeps its end.
template <class Ranged>
void ShiftRanges(std::vector<Ranged>& items, int32_t p, int32_t n) {
  for (Ranged& item : items) {
    if (item.Start >= p) item.Start += n;
    if (item.End > p) item.End += n;
    // An empty range at p has its start moved but not its end, so the end is pulled along. With p
    // = 5 and n = 3, [5,9) becomes [8,12), [2,5) stays and [5,5) becomes [8,8).
    item.End = std::max(item.End, item.Start);
  }
}

// A run was inserted at index: the paragraphs from firstParagraph on and
// the field marks from index on move one run on.
void MoveRunIndexes(std::vector<Paragraph>& paragraphs, size_t firstParagraph, std::vector<Field>& fields,
                    int32_t index) {
  for (size_t i = firstParagraph; i < paragraphs.size(); ++i) {
    ++paragraphs[i].FirstRunIndex;
    ++paragraphs[i].LastRunIndex;
  }
  // A mark at index itself moves too, because the new run takes its place. The paragraph that
  // receives the run is not handled here; callers set its bounds themselves.
  for (Field& f : fields) {
    if (f.CodeStartRunIndex >= index) ++f.CodeStartRunIndex;
    if (f.CodeEndRunIndex >= index) ++f.CodeEndRunIndex;
    if (f.ResultEndRunIndex >= index) ++f.ResultEndRunIndex;
  }
}

}  // namespace

// Returns the index of the run that starts at logPosition, splitting a run only if the position
// falls inside it. Asking twice for the same position is therefore harmless. Run indexes after the
// split point that a caller got earlier are off by one afterwards.
int32_t PieceTable::SplitRunAt(int32_t logPosition) {
  const int32_t r = FindRunIndex(logPosition);
  const Run& run = runs_[size_t(r)];
  if (run.Start == logPosition) return r;
  SplitTextRun(r, logPosition - run.Start);
  return r + 1;
}

// Prefers to grow a text run of the same formatting, so that typing does not leave a run per
// keystroke, and adds a run only when neither neighbour fits. Empty text succeeds without a
// change; a position outside the story fails before anything is touched.
bool PieceTable::InsertText(int32_t p, std::u16string_view text, int32_t properties, int32_t style) {
  if (p < 0 || p > DocumentEndLogPosition()) return false;
  if (text.empty()) return true;
  const int32_t n = int32_t(text.size());
  auto fits = [&](int32_t r) {
    const Run& run = runs_[size_t(r)];
    return run.Kind == RunKind::Text && run.CharacterPropertiesIndex == properties &&
           run.CharacterStyleIndex == style;
  };
  const int32_t at = FindRunIndex(p);
  int32_t grown = -1;
  // The order of choice is the run that p falls inside, then the run ending at p in the same
  // paragraph, then the run starting at p. Typing at 3 after a matching run 0..2 lengthens that
  // run, though position 3 already belongs to the next one.
  if (fits(at) && runs_[size_t(at)].Start < p) grown = at;
  else if (at > 0 && runs_[size_t(at)].Start == p && fits(at - 1) &&
           runs_[size_t(at) - 1].ParagraphIndex == runs_[size_t(at)].ParagraphIndex)
    grown = at - 1;
  else if (fits(at) && runs_[size_t(at)].Start == p) grown = at;
  text_.insert(size_t(p), text.data(), text.size());
  if (grown >= 0) {
    runs_[size_t(grown)].Length += n;
    // The grown run keeps its start even when the text went in at its front; only the runs behind
    // it move.
    for (size_t r = size_t(grown) + 1; r < runs_.size(); ++r) runs_[r].Start += n;
  } else {
    // The split needs run starts that still have their old values, so it comes before the shift.
    // The new run then takes the index of the run that started at p.
    const int32_t index = SplitRunAt(p);
    const int32_t paragraph = runs_[size_t(index)].ParagraphIndex;
    for (size_t r = size_t(index); r < runs_.size(); ++r) runs_[r].Start += n;
    runs_.insert(runs_.begin() + index, Run{RunKind::Text, p, n, paragraph, properties, style});
    // The receiving paragraph gains a run at its end bound only. Its first index stays, so a run
    // inserted at the paragraph's front becomes its first run.
    ++paragraphs_[size_t(paragraph)].LastRunIndex;
    MoveRunIndexes(paragraphs_, size_t(paragraph) + 1, Fields, index);
  }
  ShiftRanges(Bookmarks, p, n);
  ShiftRanges(RangePermissions, p, n);
  if (IsMain()) ShiftRanges(model_->Comments, p, n);
  mergeAllowed_ = false;
  return true;
}

// Splits the paragraph at p with a new mark. The part before p keeps the paragraph's number and
// ends with the mark; the rest becomes the next paragraph. Negative properties mean that the mark
// takes its formatting from a neighbouring run.
bool PieceTable::InsertParagraphAt(int32_t p, int32_t properties, int32_t style) {
  if (p < 0 || p > DocumentEndLogPosition()) return false;
  const int32_t index = SplitRunAt(p);
  const int32_t paragraph = runs_[size_t(index)].ParagraphIndex;
  if (properties < 0) {
    // Inside a paragraph the mark follows the run before it. At the paragraph's start that run
    // would belong to the paragraph above, so the run at p is used instead.
    const bool before = index > paragraphs_[size_t(paragraph)].FirstRunIndex;
    const Run& pattern = runs_[size_t(before ? index - 1 : index)];
    properties = pattern.CharacterPropertiesIndex;
    style = pattern.CharacterStyleIndex;
  }
  text_.insert(size_t(p), 1, kParagraphMark);
  for (size_t r = size_t(index); r < runs_.size(); ++r) {
    ++runs_[r].Start;
    ++runs_[r].ParagraphIndex;
  }
  runs_.insert(runs_.begin() + index, Run{RunKind::Paragraph, p, 1, paragraph, properties, std::max(style, 0)});
  // The copy gives the second half the same formatting, list and table cell as the first. If the
  // paragraph holds runs 4..6 and the mark goes in at index 5, the first half gets runs 4..5 and
  // the second 6..7.
  Paragraph second = paragraphs_[size_t(paragraph)];
  second.FirstRunIndex = index + 1;
  second.LastRunIndex += 1;
  paragraphs_[size_t(paragraph)].LastRunIndex = index;
  paragraphs_.insert(paragraphs_.begin() + paragraph + 1, second);
  // Both halves already have their final run bounds, so the shift starts at the paragraph after
  // them.
  MoveRunIndexes(paragraphs_, size_t(paragraph) + 2, Fields, index);
  for (const auto& table : Tables)
    for (const auto& row : table->Rows)
      for (const auto& cell : row->Cells) {
        // A cell holding the split paragraph grows by one, and later cells move on. Splitting
        // paragraph 3 turns a cell 3..3 into 3..4 and the following 4..4 into 5..5. Sections below
        // follow the same rule.
        if (cell->StartParagraphIndex > paragraph) ++cell->StartParagraphIndex;
        if (cell->EndParagraphIndex >= paragraph) ++cell->EndParagraphIndex;
      }
  if (IsMain())
    for (Section& section : model_->Sections) {
      if (section.FirstParagraphIndex > paragraph) ++section.FirstParagraphIndex;
      if (section.LastParagraphIndex >= paragraph) ++section.LastParagraphIndex;
    }
  ShiftRanges(Bookmarks, p, 1);
  ShiftRanges(RangePermissions, p, 1);
  if (IsMain()) ShiftRanges(model_->Comments, p, 1);
  mergeAllowed_ = false;
  return true;
}

// ---- DocumentEditor ----

namespace {

// What a paragraph holds besides its runs.
struct ParagraphAttributes {
  int32_t properties, style, list, level, tabs, frame;
};

ParagraphAttributes AttributesOf(const Paragraph& p) {
  // The values are matched by position and share one type, so a changed order in
  // ParagraphAttributes would still compile and mix them up.
  return {p.ParagraphPropertiesIndex, p.ParagraphStyleIndex, p.NumberingListIndex, p.ListLevelIndex, p.TabsIndex,
          p.FrameIndex};
}

void Restore(Paragraph& p, const ParagraphAttributes& a) {
  p.ParagraphPropertiesIndex = a.properties;
  p.ParagraphStyleIndex = a.style;
  p.NumberingListIndex = a.list;
  p.ListLevelIndex = a.level;
  p.TabsIndex = a.tabs;
  p.FrameIndex = a.frame;
}

// One stretch of equal character formatting.
struct FormatSpan {
  // Held as a text position and length, not as run indexes, since the joins after a change
  // renumber the runs.
  int32_t start, length, properties;
};

// Splits the runs at both ends of the range; the runs inside it.
std::pair<int32_t, int32_t> IsolateRuns(PieceTable& story, int32_t start, int32_t end) {
  // The start is split first: a split at the end leaves the first index valid, while the reverse
  // order would make the end index stale. The result is half open, and a range that takes in the
  // final paragraph mark ends at the run count, as no run starts behind that mark.
  const int32_t first = story.SplitRunAt(start);
  const int32_t last = end >= story.DocumentEndLogPosition() + 1 ? int32_t(story.Runs().size())
                                                                  : story.SplitRunAt(end);
  return {first, last};
}

// Joins the neighbouring text runs of runs first..last that format alike,
// so that a change and its undo leave the runs as they were.
void JoinEqualRuns(PieceTable& story, int32_t first, int32_t last) {
  // Starts one run early so that the first run can join the text before it. After a join r stays
  // put, because the joined run may also match its new neighbour, and the bound is read again as
  // the run count has shrunk.
  for (int32_t r = std::max(first - 1, 0); r < std::min<int32_t>(last + 1, int32_t(story.Runs().size()) - 1);) {
    const Run& run = story.Runs()[size_t(r)];
    const Run& next = story.Runs()[size_t(r) + 1];
    if (run.Kind == RunKind::Text && next.Kind == RunKind::Text && run.ParagraphIndex == next.ParagraphIndex &&
        run.CharacterPropertiesIndex == next.CharacterPropertiesIndex &&
        run.CharacterStyleIndex == next.CharacterStyleIndex) {
      story.JoinRuns(r);
      --last;
    } else {
      ++r;
    }
  }
}

// The inverse of an insert: the text goes, and the runs it split join again.
void DeleteAndJoin(PieceTable& story, int32_t position, int32_t length) {
  if (!story.DeleteContent(position, length)) return;
  // With the inserted text gone, the two halves it had separated meet at position. Text put into
  // the middle of \"abcd\" in another format leaves \"ab\" and \"cd\", which become one run again
  // here.
  const int32_t at = story.FindRunIndex(position);
  JoinEqualRuns(story, at - 1, at);
}

void SetCharacterFormats(PieceTable& story, const std::vector<FormatSpan>& spans) {
  for (const FormatSpan& span : spans) {
    // The runs are looked up by position for each span, because splitting for one span renumbers
    // the runs of the next.
    const auto [first, last] = IsolateRuns(story, span.start, span.start + span.length);
    for (int32_t r = first; r < last; ++r) story.RunAt(r).CharacterPropertiesIndex = span.properties;
  }
  if (spans.empty()) return;
  // Joining waits until the spans are all set. The spans must be in text order, since the first
  // and last of them give the stretch to join.
  const int32_t first = story.FindRunIndex(spans.front().start);
  const int32_t last = story.FindRunIndex(spans.back().start + spans.back().length - 1);
  JoinEqualRuns(story, first, last + 1);
}

}  // namespace

std::pair<int32_t, int32_t> DocumentEditor::TypingFormat(int32_t position) const {
  const PieceTable& story = model_.MainPieceTable();
  position = std::clamp(position, 0, story.DocumentEndLogPosition());
  const int32_t at = story.FindRunIndex(position);
  const Run& run = story.Runs()[size_t(at)];
  const Paragraph& paragraph = story.Paragraphs()[size_t(run.ParagraphIndex)];
  // Typing continues the formatting of the text before it, except at a paragraph's start. With a
  // bold run 0..1 and a plain run from 2 on, position 2 gives bold.
  const Run& pattern = run.Start == position && at > paragraph.FirstRunIndex ? story.Runs()[size_t(at) - 1] : run;
  return {pattern.CharacterPropertiesIndex, pattern.CharacterStyleIndex};
}

void DocumentEditor::NoteOutsideChange() {
  // A model that is marked modified while the history stands at the saved step was changed by
  // something other than these steps. Undoing back to that step must then not clear the flag, so
  // the saved step is given up. Callers run this before they move the history, while flag and step
  // can still be compared.
  if (model_.Modified && CurrentStep() == savedStep_) savedStep_ = kNoSavedStep;
}

void DocumentEditor::Touch() {
  model_.Modified = CurrentStep() != savedStep_;
  // The callback runs after each recorded, undone or redone step, even when the flag keeps its
  // value.
  if (model_.ModifiedChanged) model_.ModifiedChanged();
}

void DocumentEditor::MarkSaved() {
  savedStep_ = CurrentStep();
  model_.Modified = false;
}

// Takes a change that has already been made to the document; nothing is run here. Recording drops
// the undone steps, so they can no longer be redone: with five steps and two undone, three remain
// and the new one becomes the fourth.
void DocumentEditor::Record(Change change) {
  NoteOutsideChange();
  steps_.resize(steps_.size() - undone_);
  undone_ = 0;
  if (groupDepth_ > 0 && groupOpen_)
    steps_.back().changes.push_back(std::move(change));
  else
    steps_.push_back(Step{{std::move(change)}, nextId_++});
  if (groupDepth_ > 0) groupOpen_ = true;
  Touch();
}

void DocumentEditor::BeginGroup() {
  // Only the outermost group resets the flag, so nested groups join its step. The step is made by
  // the first Record, and a group without changes leaves none behind.
  if (groupDepth_++ == 0) groupOpen_ = false;
}

void DocumentEditor::EndGroup() {
  // An end without a begin is ignored, which also covers a group that was open when ClearHistory
  // reset the depth.
  if (groupDepth_ > 0) --groupDepth_;
}

bool DocumentEditor::Undo() {
  if (!CanUndo()) return false;
  NoteOutsideChange();
  ++undone_;
  // undone_ counts from the end of steps_. With five steps and two undone it becomes three, and
  // steps_[2], the last one still in effect, is taken back.
  const Step& step = steps_[steps_.size() - undone_];
  // Later changes in a step rely on positions left by earlier ones, so they are undone backwards;
  // Redo runs them forwards.
  for (auto change = step.changes.rbegin(); change != step.changes.rend(); ++change) change->undo();
  Touch();
  return true;
}

bool DocumentEditor::Redo() {
  if (!CanRedo()) return false;
  NoteOutsideChange();
  const Step& step = steps_[steps_.size() - undone_];
  --undone_;
  for (const Change& change : step.changes) change.redo();
  Touch();
  return true;
}

void DocumentEditor::ClearHistory() {
  steps_.clear();
  undone_ = 0;
  groupDepth_ = 0;
  // With the steps gone, unsaved changes can no longer be undone, so a modified model gets no
  // saved step to return to.
  savedStep_ = model_.Modified ? kNoSavedStep : 0;
}

bool DocumentEditor::InsertText(int32_t position, std::u16string_view text) {
  const auto [properties, style] = TypingFormat(position);
  return InsertText(position, text, properties, style);
}

bool DocumentEditor::InsertText(int32_t position, std::u16string_view text, int32_t properties, int32_t style) {
  PieceTable& story = model_.MainPieceTable();
  if (text.empty()) return true;
  if (!story.InsertText(position, text, properties, style)) return false;
  const int32_t length = int32_t(text.size());
  // The closures refer to the story itself and are valid only as long as it lives. The text is
  // copied, because the caller's view may be gone by the time of a redo.
  Record({[&story, position, length] { DeleteAndJoin(story, position, length); },
          [&story, position, t = std::u16string(text), properties, style] {
            story.InsertText(position, t, properties, style);
          }});
  return true;
}

bool DocumentEditor::InsertParagraph(int32_t position) {
  PieceTable& story = model_.MainPieceTable();
  if (!story.InsertParagraphAt(position)) return false;
  const int32_t properties = story.Runs()[size_t(story.FindRunIndex(position))].CharacterPropertiesIndex;
  Record({[&story, position] { DeleteAndJoin(story, position, 1); },
          [&story, position, properties] { story.InsertParagraphAt(position, properties, 0); }});
  return true;
}

// Takes down what the range holds before deleting it, so that undo can insert it again piece by
// piece. A length of zero counts as success. The end may not pass the final paragraph mark, which
// therefore cannot be deleted.
bool DocumentEditor::Delete(int32_t position, int32_t length) {
  PieceTable& story = model_.MainPieceTable();
  const int32_t end = position + length;
  if (length <= 0 || position < 0 || end > story.DocumentEndLogPosition()) return length == 0;
  struct Piece {
    bool mark;
    std::u16string text;
    int32_t properties, style;
  };
  std::vector<Piece> pieces;
  const int32_t firstRun = story.FindRunIndex(position), lastRun = story.FindRunIndex(end - 1);
  for (int32_t r = firstRun; r <= lastRun; ++r) {
    const Run& run = story.Runs()[size_t(r)];
    // Pictures, field marks and section marks cannot be rebuilt from a Piece, so a range that
    // touches one is refused while the story is still unchanged.
    if (run.Kind != RunKind::Text && run.Kind != RunKind::Paragraph) return false;
    const int32_t from = std::max(run.Start, position), to = std::min(run.End(), end);
    pieces.push_back({run.Kind == RunKind::Paragraph, std::u16string(story.Text().substr(size_t(from), size_t(to - from))),
                      run.CharacterPropertiesIndex, run.CharacterStyleIndex});
  }
  const int32_t firstParagraph = story.Runs()[size_t(firstRun)].ParagraphIndex;
  // Deleting marks merges paragraphs up to the one holding the first character after the range, so
  // that one is saved too. A range with two marks involves three paragraphs.
  const int32_t lastParagraph = story.Runs()[size_t(story.FindRunIndex(end))].ParagraphIndex;
  std::vector<ParagraphAttributes> paragraphs;
  for (int32_t p = firstParagraph; p <= lastParagraph; ++p) paragraphs.push_back(AttributesOf(story.Paragraphs()[size_t(p)]));
  // Ranges the delete shrinks come back as they were.
  const std::vector<Bookmark> bookmarks = story.Bookmarks;
  const std::vector<RangePermission> permissions = story.RangePermissions;
  std::vector<std::pair<int32_t, int32_t>> comments;
  if (story.IsMain())
    for (const Comment& comment : model_.Comments) comments.emplace_back(comment.Start, comment.End);
  if (!story.DeleteContent(position, length)) return false;
  Record({[this, &story, position, pieces, firstParagraph, paragraphs, bookmarks, permissions, comments] {
            // Each piece goes in right behind the one before it. Text next to a run of equal
            // formatting grows that run, so a run that was cut in part becomes whole again.
            int32_t at = position;
            for (const Piece& piece : pieces) {
              if (piece.mark)
                story.InsertParagraphAt(at, piece.properties, piece.style);
              else
                story.InsertText(at, piece.text, piece.properties, piece.style);
              at += int32_t(piece.text.size());
            }
            // The marks only copy the merged paragraph's attributes, so the saved ones are put
            // back once the paragraphs exist again. Ranges come last, since the inserts above
            // shift them.
            for (size_t i = 0; i < paragraphs.size(); ++i)
              Restore(story.ParagraphAt(firstParagraph + int32_t(i)), paragraphs[i]);
            story.Bookmarks = bookmarks;
            story.RangePermissions = permissions;
            for (size_t i = 0; i < comments.size() && i < model_.Comments.size(); ++i)
              std::tie(model_.Comments[i].Start, model_.Comments[i].End) = comments[i];
          },
          [&story, position, length] { story.DeleteContent(position, length); }});
  return true;
}

bool DocumentEditor::ApplyCharacterProperties(int32_t position, int32_t length,
                                              const std::function<void(CharacterProperties&)>& change) {
  PieceTable& story = model_.MainPieceTable();
  const int32_t end = position + length;
  // One position more than Delete allows, so that the final paragraph mark can be formatted as
  // well.
  if (length <= 0 || position < 0 || end > story.DocumentEndLogPosition() + 1) return false;
  const auto [first, last] = IsolateRuns(story, position, end);
  std::vector<FormatSpan> before, after;
  for (int32_t r = first; r < last; ++r) {
    Run& run = story.RunAt(r);
    before.push_back({run.Start, run.Length, run.CharacterPropertiesIndex});
    // Works on a copy, because other runs may share the cached entry. The callback runs once per
    // run, and Intern gives the index of the result; undo and redo set stored indexes and do not
    // call it again.
    CharacterProperties properties = model_.CharacterPropertiesCache[run.CharacterPropertiesIndex];
    change(properties);
    run.CharacterPropertiesIndex = model_.CharacterPropertiesCache.Intern(properties);
    after.push_back({run.Start, run.Length, run.CharacterPropertiesIndex});
  }
  JoinEqualRuns(story, first, last);
  Record({[&story, before] { SetCharacterFormats(story, before); },
          [&story, after] { SetCharacterFormats(story, after); }});
  return true;
}

bool DocumentEditor::ApplyParagraphProperties(int32_t position, int32_t length,
                                              const std::function<void(ParagraphProperties&)>& change) {
  PieceTable& story = model_.MainPieceTable();
  // The end is the last position inside the range, so a range that stops right after a mark leaves
  // the next paragraph alone: position 0 and length 6 with a mark at 5 ends at 5. A length below
  // one counts as one, which formats the paragraph at the caret.
  const int32_t endPosition = std::clamp(position + std::max(length, 1) - 1, 0, story.DocumentEndLogPosition());
  if (position < 0 || position > story.DocumentEndLogPosition()) return false;
  const int32_t first = story.Runs()[size_t(story.FindRunIndex(position))].ParagraphIndex;
  const int32_t last = story.Runs()[size_t(story.FindRunIndex(endPosition))].ParagraphIndex;
  std::vector<int32_t> before, after;
  for (int32_t p = first; p <= last; ++p) {
    Paragraph& paragraph = story.ParagraphAt(p);
    before.push_back(paragraph.ParagraphPropertiesIndex);
    ParagraphProperties properties = model_.ParagraphPropertiesCache[paragraph.ParagraphPropertiesIndex];
    change(properties);
    paragraph.ParagraphPropertiesIndex = model_.ParagraphPropertiesCache.Intern(properties);
    after.push_back(paragraph.ParagraphPropertiesIndex);
  }
  auto set = [&story, first](const std::vector<int32_t>& indexes) {
    for (size_t i = 0; i < indexes.size(); ++i) story.ParagraphAt(first + int32_t(i)).ParagraphPropertiesIndex = indexes[i];
  };
  Record({[set, before] { set(before); }, [set, after] { set(after); }});
  return true;
}

}  // namespace richedit

// ---- DocumentEditor: structure ----

namespace richedit {

namespace {

// A one-character run (a picture, a field mark) at the position: a marker
// character inserted as text, cut out into a run of its own.
int32_t InsertObjectRunAt(PieceTable& story, int32_t position, RunKind kind, int32_t objectIndex,
                          int32_t properties, int32_t style) {
  const char16_t mark = kObjectMark;
  if (!story.InsertText(position, std::u16string_view(&mark, 1), properties, style)) return -1;
  // The marker may have been absorbed by a matching text run, so both of its sides are cut. Put in
  // at 3 in a run of five characters, it makes a run of six, split into 3, 1 and 2. The second cut
  // lies behind index and leaves it valid.
  const int32_t index = story.SplitRunAt(position);
  story.SplitRunAt(position + 1);
  Run& run = story.RunAt(index);
  run.Kind = kind;
  run.ObjectIndex = objectIndex;
  return index;
}

Table* RootTableStartingAt(PieceTable& story, int32_t paragraph) {
  // Nested tables are passed over, as one may start at the same paragraph as the table around it.
  for (const auto& table : story.Tables)
    if (!table->ParentCell && table->StartParagraphIndex() == paragraph) return table.get();
  return nullptr;
}

}  // namespace

bool DocumentEditor::InTable(int32_t position) const {
  const PieceTable& story = model_.MainPieceTable();
  if (position < 0 || position > story.DocumentEndLogPosition()) return false;
  const Run& run = story.Runs()[size_t(story.FindRunIndex(position))];
  return story.Paragraphs()[size_t(run.ParagraphIndex)].Cell != nullptr;
}

bool DocumentEditor::InsertInlinePicture(int32_t position, OfficeImage image) {
  PieceTable& story = model_.MainPieceTable();
  if (position < 0 || position > story.DocumentEndLogPosition()) return false;
  InlinePicture picture;
  picture.ImageIndex = model_.Images.AddImage(std::move(image));
  picture.OriginalSize = model_.Images[picture.ImageIndex].SizeInTwips();
  const int32_t object = int32_t(model_.InlinePictures.size());
  const auto [properties, style] = TypingFormat(position);
  // The image stays in the cache when the picture is undone (the cache
  // keeps what it was given; writers take only the pictures in the text).
  auto insert = [this, &story, position, object, picture, properties = properties, style = style] {
    // The run refers to its picture by number, so a redo must put the entry back at the same
    // place. On the first call the list already has this size.
    model_.InlinePictures.resize(size_t(object));
    model_.InlinePictures.push_back(picture);
    InsertObjectRunAt(story, position, RunKind::InlinePicture, object, properties, style);
  };
  insert();
  Record({[this, &story, position, object] {
            // The run goes before the list entry it refers to.
            DeleteAndJoin(story, position, 1);
            model_.InlinePictures.resize(size_t(object));
          },
          insert});
  return true;
}

bool DocumentEditor::InsertHyperlink(int32_t position, std::u16string_view text, const HyperlinkInfo& link) {
  PieceTable& story = model_.MainPieceTable();
  if (position < 0 || position > story.DocumentEndLogPosition() || text.empty()) return false;
  const auto [properties, style] = TypingFormat(position);
  CharacterProperties shown = model_.CharacterPropertiesCache[properties];
  shown.SetForeColor(0xFF0563C1u);
  shown.SetFontUnderlineType(UnderlineType::Single);
  const int32_t linkProperties = model_.CharacterPropertiesCache.Intern(shown);
  const std::u16string code = BuildHyperlinkInstruction(link);
  // The field is laid out as mark, code, mark, text, mark. At position 10 with a code of 20
  // characters and a text of 4, codeEnd is 31, resultEnd is 36 and the length is 27.
  const int32_t length = int32_t(code.size() + text.size()) + 3;
  const int32_t codeEnd = position + 1 + int32_t(code.size());
  const int32_t resultEnd = codeEnd + 1 + int32_t(text.size());
  std::u16string whole = kObjectMark + code + kObjectMark + std::u16string(text) + kObjectMark;
  auto insert = [&story, position, codeEnd, resultEnd, whole, link, properties = properties, style = style,
                 linkProperties] {
    story.InsertText(position, whole, properties, style);
    // Gives the marks, the code and the shown text runs of their own. Run indexes are looked up
    // only after the last cut, since each cut can move them.
    for (int32_t at : {position, position + 1, codeEnd, codeEnd + 1, resultEnd, resultEnd + 1}) story.SplitRunAt(at);
    Field field;
    field.CodeStartRunIndex = story.FindRunIndex(position);
    field.CodeEndRunIndex = story.FindRunIndex(codeEnd);
    field.ResultEndRunIndex = story.FindRunIndex(resultEnd);
    story.RunAt(field.CodeStartRunIndex).Kind = RunKind::FieldCodeStart;
    story.RunAt(field.CodeEndRunIndex).Kind = RunKind::FieldCodeEnd;
    story.RunAt(field.ResultEndRunIndex).Kind = RunKind::FieldResultEnd;
    if (resultEnd > codeEnd + 1) story.RunAt(story.FindRunIndex(codeEnd + 1)).CharacterPropertiesIndex = linkProperties;
    field.Hyperlink = link;
    story.AddField(std::move(field));
  };
  insert();
  Record({[&story, position, length] { DeleteAndJoin(story, position, length); }, insert});
  return true;
}

bool DocumentEditor::InsertTable(int32_t position, int32_t rows, int32_t columns, int32_t width) {
  PieceTable& story = model_.MainPieceTable();
  if (rows < 1 || columns < 1 || InTable(position) || position < 0 || position > story.DocumentEndLogPosition())
    return false;
  const int32_t paragraph = story.Runs()[size_t(story.FindRunIndex(position))].ParagraphIndex;
  // The table goes in front of the whole paragraph, wherever in it the position lies, so the
  // paragraph's text is not split.
  const int32_t start = story.Runs()[size_t(story.Paragraphs()[size_t(paragraph)].FirstRunIndex)].Start;
  const int32_t cells = rows * columns;
  BorderInfo line;
  line.Style = BorderLineStyle::Single;
  line.Width = 10;
  TableProperties tableProperties;
  for (auto set : {&TableProperties::SetTopBorder, &TableProperties::SetLeftBorder, &TableProperties::SetBottomBorder,
                   &TableProperties::SetRightBorder, &TableProperties::SetInsideHorizontalBorder,
                   &TableProperties::SetInsideVerticalBorder})
    (tableProperties.*set)(line);
  tableProperties.SetPreferredWidth({WidthUnitType::ModelUnits, width});
  TableCellProperties cellProperties;
  cellProperties.SetPreferredWidth({WidthUnitType::ModelUnits, std::max(width / columns, 1)});
  auto insert = [&story, start, paragraph, rows, columns, cells, tableProperties, cellProperties] {
    // Makes one empty paragraph per cell before the table exists; later inserts would shift cells
    // that are already set. The old paragraph ends up behind them.
    for (int32_t i = 0; i < cells; ++i) story.InsertParagraphAt(start);
    Table& table = story.CreateTable(nullptr);
    table.SetProperties(tableProperties);
    for (int32_t r = 0; r < rows; ++r) {
      TableRow& row = table.AddRow();
      for (int32_t c = 0; c < columns; ++c) {
        TableCell& cell = row.AddCell();
        cell.SetProperties(cellProperties);
        // Cells take the paragraphs row by row. For two rows of three columns at paragraph 4 they
        // use 4..9, and the last cell gets 4 + 1 * 3 + 2 = 9.
        const int32_t at = paragraph + r * columns + c;
        story.InitializeTableCell(cell, at, at);
      }
    }
  };
  insert();
  Record({[&story, start, paragraph, cells] {
            // Redo builds a new Table, so a kept pointer would go stale; the table is found by its
            // first paragraph instead. It is removed before the paragraphs its cells refer to.
            if (Table* table = RootTableStartingAt(story, paragraph)) story.RemoveTable(*table);
            DeleteAndJoin(story, start, cells);
          },
          insert});
  return true;
}

bool DocumentEditor::InsertSectionBreak(int32_t position) {
  PieceTable& story = model_.MainPieceTable();
  if (InTable(position) || position < 0 || position > story.DocumentEndLogPosition()) return false;
  auto insert = [this, &story, position] {
    story.InsertParagraphAt(position);
    const int32_t mark = story.FindRunIndex(position);
    story.RunAt(mark).Kind = RunKind::Section;
    const int32_t paragraph = story.RunAt(mark).ParagraphIndex;
    auto& sections = model_.Sections;
    for (size_t s = 0; s < sections.size(); ++s) {
      // InsertParagraphAt has already stretched the section by one paragraph. A break in paragraph
      // 2 of a section 0..5 finds it as 0..6 and leaves 0..2 and 3..6.
      if (sections[s].LastParagraphIndex < paragraph) continue;
      Section next;
      // The new section starts with the same settings as the one it is cut from. They are copied
      // by name, so a setting not listed here keeps its default.
      next.Page = sections[s].Page;
      next.Margins = sections[s].Margins;
      next.Columns = sections[s].Columns;
      next.LineNumbering = sections[s].LineNumbering;
      next.PageNumbering = sections[s].PageNumbering;
      next.GeneralSettings = sections[s].GeneralSettings;
      next.FootNote = sections[s].FootNote;
      next.EndNote = sections[s].EndNote;
      next.FirstParagraphIndex = paragraph + 1;
      next.LastParagraphIndex = sections[s].LastParagraphIndex;
      sections[s].LastParagraphIndex = paragraph;
      sections.insert(sections.begin() + std::ptrdiff_t(s) + 1, std::move(next));
      break;
    }
  };
  insert();
  Record({[this, &story, position] {
            const int32_t mark = story.FindRunIndex(position);
            story.RunAt(mark).Kind = RunKind::Paragraph;
            const int32_t paragraph = story.RunAt(mark).ParagraphIndex;
            auto& sections = model_.Sections;
            for (size_t s = 0; s + 1 < sections.size(); ++s)
              if (sections[s].LastParagraphIndex == paragraph) {
                // Done while the mark's paragraph still exists, as its number identifies the
                // section to extend: 0..2 and 3..6 become 0..6 again. The later section is dropped
                // with its settings.
                sections[s].LastParagraphIndex = sections[s + 1].LastParagraphIndex;
                sections.erase(sections.begin() + std::ptrdiff_t(s) + 1);
                break;
              }
            DeleteAndJoin(story, position, 1);
          },
          insert});
  return true;
}

bool DocumentEditor::InsertBookmark(int32_t start, int32_t length, std::u16string name) {
  PieceTable& story = model_.MainPieceTable();
  // Undo finds the bookmark by its name, so a name already in use is refused; otherwise undo would
  // erase the older bookmark as well. A length of zero is allowed.
  if (name.empty() || story.FindBookmark(name) || start < 0 || length < 0 ||
      start + length > story.DocumentEndLogPosition())
    return false;
  ApplyChange([&story, name] { std::erase_if(story.Bookmarks, [&](const Bookmark& b) { return b.Name == name; }); },
              [&story, start, length, name] { story.CreateBookmark(start, length, name); });
  return true;
}

}  // namespace richedit
