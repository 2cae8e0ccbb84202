// The story bookkeeping of the content builder.  One character-position
// sequence runs through all stories (main text, footnotes, headers and
// footers, macro, comments, end notes, text boxes, header text boxes); a
// state machine of story states knows which story the current position is
// in, which object list its objects go to, and balances the story's field
// characters against its field table.
#pragma once

#include "formats/doc/DocObjects.h"
#include "formats/doc/Fields.h"
#include "formats/doc/FileInformationBlock.h"
#include "formats/doc/SectionTable.h"

#include <map>
#include <memory>
#include <vector>

enum class TdxDocContentState : uint8_t {
  MainDocument, Footnotes, HeadersFootersStory, HeadersFootersEnd, Macro, Comments, Endnotes, TextBoxes,
  HeaderTextBoxes, Final
};
const char* DocContentStateName(TdxDocContentState state);

using TdxDocObjectCollectionMap = std::map<int32_t, std::unique_ptr<TdxDocObjectCollection>>;

// Walks the field descriptors of one story as its field characters arrive.
class TdxDocFieldsIterator {
 public:
  explicit TdxDocFieldsIterator(std::unique_ptr<TdxDocFieldTable> fieldTable) : FFieldTable(std::move(fieldTable)) {}
  // Takes the next descriptor.  An end is accepted only while a field is
  // open (the container then gets its flags); everything else is accepted.
  bool MoveNext(TdxDocPropertyContainer* container);
  // The type of the innermost open field, 0 when none is open.
  uint8_t GetCurrentFieldType() const;
  void Reset();
  // After a separator: whether the field's code starts with SHAPE.
  void SetShapeField(const TdxDocObjectCollection& list);
  void ResetShapeField() { FShapeField = false; }
  // After an end: a SHAPE or FORMCHECKBOX field is replaced by its result.
  void CheckFieldCompatibility(TdxDocObjectCollection& list) const;
  bool ShapeField() const { return FShapeField; }
  const TdxDocFieldTable& FieldTable() const { return *FFieldTable; }

 private:
  std::unique_ptr<TdxDocFieldTable> FFieldTable;
  std::vector<const TdxDocFieldBeginDescriptor*> FFieldBeginDescriptors;
  size_t FCurrentFieldIndex = 0;
  bool FShapeField = false;
};

// Footnote and end-note references, and the text read for each note.
class TdxDocNotesIterator {
 public:
  TdxDocNotesIterator(const TdxFileInformationBlock& fib, ByteReader& tableStream);
  // A reference at a reference position, the note's own number elsewhere.
  std::unique_ptr<TdxDocObjectBase> GetNoteObject(const TdxDocObjectInfo& info, TdxDocPropertyContainer* container) const;
  // None when nothing was read for the reference.
  const TdxDocObjectCollection* GetFootNoteObjects(int32_t cp) const;
  const TdxDocObjectCollection* GetEndNoteObjects(int32_t cp) const;

  TdxDocObjectCollectionMap FFootNotes, FEndNotes;
  std::vector<int32_t> FFootNotesReferences, FEndNoteReferences;

 private:
  std::vector<int32_t> FSortedFootNotes, FSortedEndNotes;
};

class TdxDocContentIterator;

class TdxDocIteratorState {
 public:
  // A destination of none: the state makes and owns its own list.
  TdxDocIteratorState(int32_t threshold, TdxDocObjectCollection* destination,
                      std::unique_ptr<TdxDocFieldsIterator> fieldIterator);
  virtual ~TdxDocIteratorState() = default;
  virtual TdxDocContentState GetCurrentState() const = 0;
  virtual TdxDocContentState GetNextState() const = 0;
  virtual bool GetReadingComplete() const { return false; }
  virtual void AdvanceCharacterPosition(int32_t) {}
  virtual void CheckItemEnd() {}
  virtual void FinishFieldNormalization();
  virtual void NormalizeFields(TdxDocObjectCollection& list);
  virtual bool ShouldChangeState(int32_t cp) const { return cp == FThreshold; }
  virtual void FinishState() { FinishFieldNormalization(); }

  int32_t Threshold() const { return FThreshold; }
  TdxDocObjectCollection* Destination() const { return FDestination; }
  TdxDocFieldsIterator* FieldIterator() const { return FFieldIterator.get(); }
  // The field begins and ends of a list pair up in order.
  bool FieldsBalance(const TdxDocObjectCollection& list) const;
  void DropUnclosedFields(TdxDocObjectCollection& list);

 protected:
  void RenewDestination();
  int32_t FThreshold;
  TdxDocObjectCollection* FDestination;
  std::unique_ptr<TdxDocObjectCollection> FOwnedDestination;
  std::unique_ptr<TdxDocFieldsIterator> FFieldIterator;
};

class TdxDocContentIterator {
 public:
  TdxDocContentIterator(ByteReader& tableStream, const TdxFileInformationBlock& fib);
  ~TdxDocContentIterator();

  bool ShouldProcessTextRun() const { return !FState->GetReadingComplete(); }
  // Adds n to the position; answers the position before.
  int32_t AdvanceNext(int32_t n);
  void UpdateState();
  int32_t CurrentCharacterPosition() const { return FCurrentCharacterPosition; }

  bool AdvanceField(TdxDocPropertyContainer* container);
  bool ShapeField() const;
  void SetShapeField(const TdxDocObjectCollection& list);
  void ResetShapeField();
  void CheckFieldCompatibility(TdxDocObjectCollection& list);
  uint8_t GetCurrentFieldType() const;
  std::unique_ptr<TdxDocObjectBase> GetNoteObject(const TdxDocObjectInfo& info, TdxDocPropertyContainer* container) const {
    return FNotesIterator->GetNoteObject(info, container);
  }

  // Where the objects of the current story go; none in the final state.
  TdxDocObjectCollection* Destination() const { return FState->Destination(); }
  TdxDocContentState GetState() const { return FState->GetCurrentState(); }
  TdxDocObjectCollection& MainTextDocObjects() { return FMainTextDocObjects; }
  TdxDocObjectCollection& MacroObjects() { return FMacroObjects; }
  TdxDocHeadersFooters& HeadersFooters() { return FDocumentHeadersFooters; }
  TdxDocNotesIterator& NotesIterator() { return *FNotesIterator; }
  TdxDocObjectCollectionMap& Comments() { return FComments; }
  TdxDocObjectCollectionMap& MainTextBoxes() { return FMainTextBoxes; }
  TdxDocObjectCollectionMap& HeaderTextBoxes() { return FHeaderTextBoxes; }
  const TdxDocHeadersFootersPositions& HeadersFootersPositions() const { return *FHeadersFootersPositions; }

 private:
  void ChangeStates();
  std::unique_ptr<TdxDocIteratorState> CreateState(TdxDocContentState state);
  std::unique_ptr<TdxDocFieldsIterator> CreateFieldIterator(int64_t offset, int64_t size);

  ByteReader& FTableStream;
  const TdxFileInformationBlock& FFib;
  int32_t FCurrentCharacterPosition = 0;
  std::unique_ptr<TdxDocNotesIterator> FNotesIterator;
  std::unique_ptr<TdxDocHeadersFootersPositions> FHeadersFootersPositions;
  TdxDocObjectCollection FMainTextDocObjects, FMacroObjects;
  TdxDocHeadersFooters FDocumentHeadersFooters;
  TdxDocObjectCollectionMap FComments, FMainTextBoxes, FHeaderTextBoxes;
  std::unique_ptr<TdxDocIteratorState> FState;
};
