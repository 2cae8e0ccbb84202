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
  using Step = std::vector<Change>;
  void Record(Change change);
  void Touch();

  DocumentModel& model_;
  std::vector<Step> steps_;  // oldest first; the last undone_ steps are undone
  size_t undone_ = 0;
  int groupDepth_ = 0;
  bool groupOpen_ = false;
};

}  // namespace richedit
