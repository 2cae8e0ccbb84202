// Editing a document with an undo history.  Every edit changes the model
// itself (the model stays the one source of truth); the history keeps, per
// step, what takes the model back and forth.  Positions are log positions of
// the main story.
#pragma once

#include "components/richedit/model/DocumentModel.h"

#include <functional>
#include <string_view>
#include <vector>

namespace richedit {

class DocumentEditor {
 public:
  explicit DocumentEditor(DocumentModel& model) : model_(model) {}

  // Typed text takes the formatting of the character before the position in
  // its paragraph, else of the one at it.
  bool InsertText(int32_t position, std::u16string_view text);
  bool InsertText(int32_t position, std::u16string_view text, int32_t characterPropertiesIndex,
                  int32_t characterStyleIndex);
  bool InsertParagraph(int32_t position);
  // Text and paragraph marks only: a range holding a section mark, a field
  // mark, a note, a picture or a cell border is refused (false, no change).
  bool Delete(int32_t position, int32_t length);
  // Changes every run of the range, splitting the text runs at its ends.
  bool ApplyCharacterProperties(int32_t position, int32_t length,
                                const std::function<void(CharacterProperties&)>& change);
  // Changes every paragraph the range touches.
  bool ApplyParagraphProperties(int32_t position, int32_t length,
                                const std::function<void(ParagraphProperties&)>& change);

  // Structure at a position, one undo step each; false, nothing changed,
  // where the story does not take it (a table, a section break or a page
  // break inside a table cell, a bookmark name already used).
  // The picture takes the image's own size.
  bool InsertInlinePicture(int32_t position, OfficeImage image);
  // A HYPERLINK field whose result is text, underlined in the link colour.
  bool InsertHyperlink(int32_t position, std::u16string_view text, const HyperlinkInfo& link);
  // Empty paragraphs before the position's paragraph become the cells of a
  // bordered grid of equal columns over width (twips).
  bool InsertTable(int32_t position, int32_t rows, int32_t columns, int32_t width);
  // Ends the section at the position; the new one takes its settings.
  bool InsertSectionBreak(int32_t position);
  bool InsertBookmark(int32_t start, int32_t length, std::u16string name);
  // The position lies in a table cell.
  bool InTable(int32_t position) const;

  // Edits between BeginGroup and EndGroup undo as one step.
  void BeginGroup();
  void EndGroup();
  // A change the editor has no edit of its own for (page settings): redo
  // runs now, and Undo and Redo take it like the other edits.
  void ApplyChange(std::function<void()> undo, std::function<void()> redo) {
    redo();
    Record({std::move(undo), std::move(redo)});
  }
  bool CanUndo() const { return undone_ < steps_.size(); }
  // The document as it is now is the saved one: undoing or redoing back to
  // this point leaves the model unmodified.
  void MarkSaved();
  bool CanRedo() const { return undone_ > 0; }
  bool Undo();
  bool Redo();
  // After a load or a new document.
  void ClearHistory();

  // The formatting a character typed at the position takes.
  std::pair<int32_t, int32_t> TypingFormat(int32_t position) const;

 private:
  struct Change {
    std::function<void()> undo, redo;
  };
  struct Step {
    std::vector<Change> changes;
    uint64_t id = 0;
  };
  void Record(Change change);
  void Touch();
  // The step the document stands after (0: before every step).
  uint64_t CurrentStep() const { return undone_ < steps_.size() ? steps_[steps_.size() - undone_ - 1].id : 0; }
  // A change made beside the history (the model marked modified at the
  // saved step) keeps the document modified until the next save.
  void NoteOutsideChange();

  DocumentModel& model_;
  std::vector<Step> steps_;  // oldest first; the last undone_ steps are undone
  size_t undone_ = 0;
  int groupDepth_ = 0;
  bool groupOpen_ = false;
  uint64_t nextId_ = 1;
  static constexpr uint64_t kNoSavedStep = ~uint64_t(0);
  uint64_t savedStep_ = 0;
};

}  // namespace richedit
