/*
 * Splits the text of a DOC file into its stories while a caller advances character by character or
 * run by run. The content iterator holds one state object at a time; each state says where its
 * story ends, which list receives its objects and which state follows. AdvanceNext moves the
 * position, and UpdateState must follow it to close finished items and switch states. A state may
 * own a field iterator, a cursor over the story's field table that has to move once per field
 * character. When a story's field characters do not balance, that table is walked again to repair
 * them. Notes and text boxes end up in maps keyed by reference position or shape id.
 */
#include "formats/doc/ContentIterator.h"

#include "formats/doc/DocErrors.h"
#include "formats/doc/PropertyContainer.h"

#include <algorithm>

namespace {

using State = TdxDocContentState;
using Type = TdxDocObjectType;

// The largest 32-bit position, given to the state that has no story after it.
constexpr int32_t kFinalThreshold = 0x7FFFFFFF;
// Together with its 4-byte position, a text box takes 26 bytes, the divisor used in CreateState to
// count the boxes.
constexpr size_t kTextBoxRecordSize = 22;

// The 4-byte values of a table, size / 4 of them; none for a missing table.
std::vector<int32_t> ReadPositions(ByteReader& reader, int64_t offset, int64_t size, size_t count) {
  // A table that is absent gives an empty list, but one that claims a size and has a negative
  // offset or runs past the stream raises EEndOfData. The length is checked for all values before
  // the first is read, so no partial list is returned.
  std::vector<int32_t> positions;
  if (size <= 0 || count == 0) return positions;
  if (offset < 0) throw EEndOfData();
  reader.Seek(size_t(offset));
  if (!reader.Has(4 * count)) throw EEndOfData();
  for (size_t i = 0; i < count; ++i) positions.push_back(reader.I32LE());
  return positions;
}

// The reference CPs of a note reference table: (size - 4) / 6 of them.
std::vector<int32_t> ReadReferences(ByteReader& reader, int64_t offset, int64_t size) {
  // The table holds n + 1 positions of 4 bytes and n records of 2 bytes, so its size is 6n + 4: 22
  // bytes give 3 references. The closing position is not a reference and is left out, as are the
  // records.
  return size < 4 ? std::vector<int32_t>{} : ReadPositions(reader, offset, size, size_t(size - 4) / 6);
}

// Joins the text runs after the field begin up to the first separator, or to the end of the list
// when there is none. Objects other than text runs add nothing to the code.
std::u16string FieldCode(const TdxDocObjectCollection& list, size_t begin) {
  std::u16string code;
  for (size_t i = begin + 1; i < list.Count(); ++i) {
    const TdxDocObjectBase& object = list[i];
    if (object.DocObjectType() == Type::FieldSeparator) break;
    if (object.DocObjectType() == Type::TextRun) code += static_cast<const TdxDocTextRun&>(object).Text();
  }
  return code;
}

// The index of the last field begin of a list, or none.
std::optional<size_t> LastFieldBegin(const TdxDocObjectCollection& list) {
  // The test comes before the decrement, so a count of 3 visits 2, 1, 0 and an empty list never
  // enters the loop.
  for (size_t i = list.Count(); i-- > 0;)
    if (list[i].DocObjectType() == Type::FieldBegin) return i;
  return std::nullopt;
}

// Folds ASCII letters only, which is enough for field codes; other characters are compared as they
// are.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// The length test comes first because the loop indexes both views by the size of the first.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Strips blanks and every control character below them. The result points into the caller's text,
// so the string behind it must stay alive while the view is in use.
std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
  return text;
}

// --- The story states ---------------------------------------------------------------------

class TdxSimpleIteratorState : public TdxDocIteratorState {
 public:
  // A null destination makes the base class supply a list of its own, and null fields mean that
  // the story has no field table to follow.
  TdxSimpleIteratorState(State current, State next, int32_t threshold, TdxDocObjectCollection* destination,
                         std::unique_ptr<TdxDocFieldsIterator> fields)
      : TdxDocIteratorState(threshold, destination, std::move(fields)), FCurrent(current), FNext(next) {}
  State GetCurrentState() const override { return FCurrent; }
  State GetNextState() const override { return FNext; }

 private:
  State FCurrent, FNext;
};

// Ends the chain of states: it never asks to be changed, which is what stops the loop in
// ChangeStates. The base constructor creates a list when given none, so the pointer is cleared
// afterwards to leave this state without a destination.
class TdxFinalIteratorState : public TdxDocIteratorState {
 public:
  TdxFinalIteratorState() : TdxDocIteratorState(kFinalThreshold, nullptr, nullptr) { FDestination = nullptr; }
  State GetCurrentState() const override { return State::Final; }
  State GetNextState() const override { return State::Final; }
  bool GetReadingComplete() const override { return true; }
  bool ShouldChangeState(int32_t) const override { return false; }
};

class TdxHeaderFooterIteratorStoryState : public TdxDocIteratorState {
 public:
  TdxHeaderFooterIteratorStoryState(int32_t threshold, TdxDocObjectCollection& destination,
                                    std::unique_ptr<TdxDocFieldsIterator> fields,
                                    TdxDocHeadersFootersPositions& positions)
      : TdxDocIteratorState(threshold, &destination, std::move(fields)), FPositions(positions) {}
  State GetCurrentState() const override { return State::HeadersFootersStory; }
  // The last story of the table is read by the end state.
  State GetNextState() const override {
    // ChangeStates asks for the next state after FinishState has advanced the positions, so the
    // index already belongs to the following story. With 4 positions, index 1 gives 3 < 4 and
    // another story state, while index 2 gives 4 < 4, which is false, and the end state.
    return FPositions.CurrentStoryIndex() + 2 < FPositions.FCharacterPositions.size() ? State::HeadersFootersStory
                                                                                       : State::HeadersFootersEnd;
  }
  // The last object of the story is its closing mark and is removed only after the base class has
  // finished with the list. AdvanceNext has to run here, since both GetNextState and the threshold
  // of the next story state depend on it.
  void FinishState() override {
    TdxDocIteratorState::FinishState();
    FDestination->RemoveLast();
    FPositions.AdvanceNext();
  }

 private:
  TdxDocHeadersFootersPositions& FPositions;
};

// A story cut into items (notes, comments, text boxes) stored by key.
class TdxCompositeObjectIteratorState : public TdxDocIteratorState {
 public:
  TdxCompositeObjectIteratorState(State current, State next, int32_t threshold,
                                  std::unique_ptr<TdxDocFieldsIterator> fields, std::vector<int32_t> positions,
                                  std::vector<int32_t> references, TdxDocObjectCollectionMap& items,
                                  bool removesClosingMark)
      : TdxDocIteratorState(threshold, nullptr, std::move(fields)),
        FCurrent(current),
        FNext(next),
        FPositions(std::move(positions)),
        FReferences(std::move(references)),
        FCompositeObjects(items),
        FRemovesClosingMark(removesClosingMark) {}
  State GetCurrentState() const override { return FCurrent; }
  State GetNextState() const override { return FNext; }
  // Counts from the start of this story, not of the file, because the item positions in the table
  // are relative to the story.
  void AdvanceCharacterPosition(int32_t n) override { FCurrentCharacterPosition += n; }
  // Item i ends at position i + 1 of the table and is stored under reference i. The comparison is
  // for equality, so the caller must stop exactly at each item end: if one is jumped over, the
  // index stays put and no later item is stored either. Text beyond the last position or reference
  // just stays in the current list.
  void CheckItemEnd() override {
    const size_t index = FCurrentItemIndex;
    if (index + 1 >= FPositions.size() || index >= FReferences.size()) return;
    if (FPositions[index + 1] != FCurrentCharacterPosition) return;
    // Checked before storing, because StoreItem moves the list away and starts a new one. One
    // unbalanced item is enough to have all of them normalized at the end of the story.
    if (!FieldsBalance(*FDestination)) FShouldNormalizeFields = true;
    StoreItem(FReferences[index]);
    ++FCurrentItemIndex;
  }
  // The field table covers the whole story, so the cursor is reset once and then runs on from one
  // stored list into the next. Resetting it for each list would match every item against the first
  // fields of the story.
  void FinishFieldNormalization() override {
    if (!FShouldNormalizeFields || !FFieldIterator) return;
    FFieldIterator->Reset();
    for (auto& [key, list] : FCompositeObjects) NormalizeFields(*list);
    for (auto& [key, list] : FCompositeObjects) DropUnclosedFields(*list);
  }
  void FinishState() override {
    TdxDocIteratorState::FinishState();
    // By now the items have been moved into the map, so this touches only the list left over after
    // the last of them.
    if (FRemovesClosingMark) FDestination->RemoveLast();
  }

 protected:
  // Hands the finished list to the map and starts a fresh one for the next item. Two items with
  // the same key make the file invalid.
  virtual void StoreItem(int32_t key) {
    if (!FCompositeObjects.try_emplace(key, std::move(FOwnedDestination)).second) ThrowInvalidDocFile();
    RenewDestination();
  }
  void Renew() { RenewDestination(); }
  TdxDocObjectCollectionMap& Items() { return FCompositeObjects; }

 private:
  State FCurrent, FNext;
  std::vector<int32_t> FPositions, FReferences;
  TdxDocObjectCollectionMap& FCompositeObjects;
  bool FRemovesClosingMark;
  int32_t FCurrentCharacterPosition = 0;
  size_t FCurrentItemIndex = 0;
  bool FShouldNormalizeFields = false;
};

// Text boxes drop their closing mark and keep only boxes with a shape id.
class TdxTextBoxesIteratorState : public TdxCompositeObjectIteratorState {
 public:
  using TdxCompositeObjectIteratorState::TdxCompositeObjectIteratorState;

 protected:
  // The closing mark is removed while the list is still owned here. A key of zero or below skips
  // the map, and Renew then discards that box's text; a positive key that occurs twice makes the
  // file invalid.
  void StoreItem(int32_t key) override {
    FDestination->RemoveLast();
    if (key > 0 && !Items().try_emplace(key, std::move(FOwnedDestination)).second) ThrowInvalidDocFile();
    Renew();
  }
};

}  // namespace

// The enum value is the index into the names, so their order has to follow the order of the enum.
const char* DocContentStateName(TdxDocContentState state) {
  static const char* const kNames[] = {"MainDocument", "Footnotes", "HeadersFootersStory", "HeadersFootersEnd",
                                       "Macro", "Comments", "Endnotes", "TextBoxes", "HeaderTextBoxes", "Final"};
  return kNames[size_t(state)];
}

// --- Field iterator -------------------------------------------------------------------------

bool TdxDocFieldsIterator::MoveNext(TdxDocPropertyContainer* container) {
  const IdxDocFieldDescriptor* descriptor = FFieldTable->GetFieldDescriptorByIndex(FCurrentFieldIndex++);
  if (!descriptor) return true;
  switch (descriptor->GetBoundaryType()) {
    case 19:
      FFieldBeginDescriptors.push_back(static_cast<const TdxDocFieldBeginDescriptor*>(descriptor));
      return true;
    case 21:
      if (FFieldBeginDescriptors.empty()) return false;
      if (container) container->FFieldProperties = static_cast<const TdxDocFieldEndDescriptor*>(descriptor)->FProperties;
      FFieldBeginDescriptors.pop_back();
      return true;
    default: return true;
  }
}

// The type of the innermost open field, since nested begins are stacked; 0 when no field is open.
uint8_t TdxDocFieldsIterator::GetCurrentFieldType() const {
  return FFieldBeginDescriptors.empty() ? 0 : FFieldBeginDescriptors.back()->FFieldType;
}

// Rewinds to the first table entry for another pass over the story. The open begins must go too,
// or the new pass would close fields left over from the previous one.
void TdxDocFieldsIterator::Reset() {
  FCurrentFieldIndex = 0;
  FFieldBeginDescriptors.clear();
}

// Looks only at the start of the trimmed code, so switches after the word do not matter: " SHAPE
// \* MERGEFORMAT " counts as a shape field. Without a field begin in the list the flag keeps its
// earlier value.
void TdxDocFieldsIterator::SetShapeField(const TdxDocObjectCollection& list) {
  const std::optional<size_t> begin = LastFieldBegin(list);
  if (!begin) return;
  const std::u16string code = FieldCode(list, *begin);
  const std::u16string_view trimmed = Trimmed(code);
  FShapeField = trimmed.size() >= 5 && EqualsIgnoringCase(trimmed.substr(0, 5), u"SHAPE");
}

// Replaces the last field of the list by its result when its code is one of the listed ones,
// compared whole, blanks included. It relies on the last object being the field end, which is
// dropped unseen. With begin at index 4, code at 5, separator at 6, picture at 7 and end at 8, the
// picture alone is kept and moves to index 4. Without a separator the result is empty and the
// whole field goes.
void TdxDocFieldsIterator::CheckFieldCompatibility(TdxDocObjectCollection& list) const {
  // " SHAPE " is how other writers wrap a picture in its shape; kept, such a
  // field hides its picture from them when the document is written back.
  static constexpr std::u16string_view kUnwrappedCodes[] = {u" SHAPE  \\* MERGEFORMAT ", u" FORMCHECKBOX ", u" SHAPE "};
  const std::optional<size_t> begin = LastFieldBegin(list);
  if (!begin) return;
  const std::u16string code = FieldCode(list, *begin);
  if (std::none_of(std::begin(kUnwrappedCodes), std::end(kUnwrappedCodes),
                   [&](std::u16string_view unwrapped) { return EqualsIgnoringCase(code, unwrapped); }))
    return;
  auto& items = list.Items();
  const int32_t start = items[*begin]->Position();
  // The range of the whole field is taken before anything is moved out of the list, as the first
  // and last objects do not survive.
  const int32_t end = TdxFileInformationBlock::AddPositions(items.back()->Position(), items.back()->Length());
  size_t separator = items.size();
  for (size_t i = *begin + 1; i < items.size(); ++i)
    if (items[i]->DocObjectType() == Type::FieldSeparator) {
      separator = i;
      break;
    }
  std::vector<TdxDocObjectCollection::Item> result;
  for (size_t i = separator + 1; i + 1 < items.size(); ++i) result.push_back(std::move(items[i]));
  items.resize(*begin);
  for (auto& object : result) {
    if (object->DocObjectType() == Type::UnsupportedObject) {
      auto& unsupported = static_cast<TdxUnsupportedObject&>(*object);
      // An unsupported object takes over the full range of the field it came from: a begin at 100
      // and an end at 120 of length 1 give position 100 and length 21.
      unsupported.SetPosition(start);
      unsupported.SetLength(end - start);
    }
    items.push_back(std::move(object));
  }
}

// --- Notes ----------------------------------------------------------------------------------

TdxDocNotesIterator::TdxDocNotesIterator(const TdxFileInformationBlock& fib, ByteReader& table) {
  FFootNotesReferences = ReadReferences(table, fib.FFootNotesReferenceOffset, fib.FFootNotesReferenceSize);
  FEndNoteReferences = ReadReferences(table, fib.FEndNotesReferenceOffset, fib.FEndNotesReferenceSize);
  // Sorted copies serve the binary search in GetNoteObject. The originals keep the order of the
  // file, because the story states pair reference i with text item i.
  FSortedFootNotes = FFootNotesReferences;
  FSortedEndNotes = FEndNoteReferences;
  std::sort(FSortedFootNotes.begin(), FSortedFootNotes.end());
  std::sort(FSortedEndNotes.begin(), FSortedEndNotes.end());
}

// A position in the footnote table wins over one in the endnote table. A position found in neither
// is taken as the number mark of a note, not a reference to one.
std::unique_ptr<TdxDocObjectBase> TdxDocNotesIterator::GetNoteObject(const TdxDocObjectInfo& info,
                                                                     TdxDocPropertyContainer* container) const {
  Type type = Type::NoteNumber;
  if (std::binary_search(FSortedFootNotes.begin(), FSortedFootNotes.end(), info.Position))
    type = Type::AutoNumberedFootnoteReference;
  else if (std::binary_search(FSortedEndNotes.begin(), FSortedEndNotes.end(), info.Position))
    type = Type::EndnoteReference;
  return TdxDocObjectFactory::CreateDocObject(type, info, container);
}

// Looks a note up by the position of its reference. The list remains owned by this iterator, and
// null means that no note was stored for that position.
const TdxDocObjectCollection* TdxDocNotesIterator::GetFootNoteObjects(int32_t cp) const {
  auto it = FFootNotes.find(cp);
  return it == FFootNotes.end() ? nullptr : it->second.get();
}

const TdxDocObjectCollection* TdxDocNotesIterator::GetEndNoteObjects(int32_t cp) const {
  auto it = FEndNotes.find(cp);
  return it == FEndNotes.end() ? nullptr : it->second.get();
}

// --- States ---------------------------------------------------------------------------------

TdxDocIteratorState::TdxDocIteratorState(int32_t threshold, TdxDocObjectCollection* destination,
                                         std::unique_ptr<TdxDocFieldsIterator> fieldIterator)
    : FThreshold(threshold), FDestination(destination), FFieldIterator(std::move(fieldIterator)) {
  if (!FDestination) RenewDestination();
}

// Destroys the previous own list unless it has been moved out before, and always points the
// destination at the new one, so nothing more is added to a stored item.
void TdxDocIteratorState::RenewDestination() {
  FOwnedDestination = std::make_unique<TdxDocObjectCollection>();
  FDestination = FOwnedDestination.get();
}

// An end that comes before its begin fails at once, even if the totals would match. Objects still
// marked as expected are not counted, and a story without a field table always passes, as there is
// nothing to repair it from.
bool TdxDocIteratorState::FieldsBalance(const TdxDocObjectCollection& list) const {
  if (!FFieldIterator) return true;
  int64_t depth = 0;
  for (const auto& object : list.Items()) {
    if (object->DocObjectType() == Type::FieldBegin) ++depth;
    if (object->DocObjectType() == Type::FieldEnd && --depth < 0) return false;
  }
  return depth == 0;
}

void TdxDocIteratorState::FinishFieldNormalization() {
  if (!FDestination || FieldsBalance(*FDestination)) return;
  // The field iterator cannot be null here, since FieldsBalance reports true without one.
  FFieldIterator->Reset();
  NormalizeFields(*FDestination);
  DropUnclosedFields(*FDestination);
}

// A field that the field table cannot close (a damaged file whose field
// characters lost their special mark) is left out: its begin and separator
// go, its code and result stay as text.
void TdxDocIteratorState::DropUnclosedFields(TdxDocObjectCollection& list) {
  if (FieldsBalance(list)) return;
  std::vector<std::unique_ptr<TdxDocObjectBase>>& items = list.Items();
  // Works as a stack: a separator belongs to the innermost open field, and an end removes that
  // field with its separators. For begin 0, begin 2, separator 4, end 6, the end closes the field
  // of 2 and 4, and only index 0 is left to drop.
  std::vector<std::vector<size_t>> open;  // per open field: its begin and separators
  std::vector<bool> drop(items.size(), false);
  for (size_t i = 0; i < items.size(); ++i) {
    switch (items[i]->DocObjectType()) {
      case Type::FieldBegin: open.push_back({i}); break;
      case Type::FieldSeparator:
        if (!open.empty()) open.back().push_back(i);
        break;
      case Type::FieldEnd:
        if (!open.empty()) open.pop_back();
        break;
      default: break;
    }
  }
  for (const std::vector<size_t>& field : open)
    for (size_t i : field) drop[i] = true;
  // Closes the gaps in place and keeps the order. Before the first dropped object an item is moved
  // onto itself, which leaves a unique_ptr unchanged.
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i)
    if (!drop[i]) items[kept++] = std::move(items[i]);
  items.resize(kept);
}

// Walks the list in step with the field table, so real field characters also use up an entry
// although they need no change. An expected one becomes real unless the table entry is an end with
// no open begin. No container is passed, so field properties are not assigned a second time.
void TdxDocIteratorState::NormalizeFields(TdxDocObjectCollection& list) {
  if (!FFieldIterator) return;
  for (auto& object : list.Items()) {
    switch (object->DocObjectType()) {
      case Type::FieldBegin:
      case Type::FieldSeparator:
      case Type::FieldEnd: FFieldIterator->MoveNext(nullptr); break;
      case Type::ExpectedFieldBegin:
      case Type::ExpectedFieldSeparator:
      case Type::ExpectedFieldEnd:
        if (FFieldIterator->MoveNext(nullptr)) static_cast<TdxExpectedDocObject&>(*object).SetActualType();
        break;
      default: break;
    }
  }
}

// --- Content iterator -----------------------------------------------------------------------

TdxDocContentIterator::TdxDocContentIterator(ByteReader& tableStream, const TdxFileInformationBlock& fib)
    : FTableStream(tableStream), FFib(fib) {
  // The note references and header positions must be loaded before any state is created, because
  // ChangeStates may move past the main document right away and the footnote state reads both.
  FNotesIterator = std::make_unique<TdxDocNotesIterator>(fib, tableStream);
  FHeadersFootersPositions =
      TdxDocHeadersFootersPositions::FromStream(tableStream, fib.FHeadersFootersPositionsOffset, fib.FHeadersFootersPositionsSize);
  FState = CreateState(State::MainDocument);
  ChangeStates();
}

TdxDocContentIterator::~TdxDocContentIterator() = default;

std::unique_ptr<TdxDocFieldsIterator> TdxDocContentIterator::CreateFieldIterator(int64_t offset, int64_t size) {
  return std::make_unique<TdxDocFieldsIterator>(TdxDocFieldTable::FromStream(FTableStream, offset, size));
}

// Builds the state for one story. Its threshold is the position in the whole text where the next
// story begins, and its field iterator starts at the first entry of the field table it is given.
std::unique_ptr<TdxDocIteratorState> TdxDocContentIterator::CreateState(State state) {
  const TdxFileInformationBlock& f = FFib;
  switch (state) {
    case State::MainDocument:
      return std::make_unique<TdxSimpleIteratorState>(
          state, State::Footnotes, f.FMainDocumentLength, &FMainTextDocObjects,
          CreateFieldIterator(f.FMainDocumentFieldTableOffset, f.FMainDocumentFieldTableSize));
    case State::Footnotes: {
      // One story needs two positions, a start and an end. With fewer, a table that is not empty
      // still goes through the end state, and an empty one leads straight to the macro text.
      const bool hasStories = FHeadersFootersPositions->FCharacterPositions.size() >= 2;
      const State next = hasStories ? State::HeadersFootersStory
                         : FHeadersFootersPositions->IsEmpty() ? State::Macro
                                                               : State::HeadersFootersEnd;
      return std::make_unique<TdxCompositeObjectIteratorState>(
          state, next, f.GetHeadersFootersStart(),
          CreateFieldIterator(f.FFootNotesFieldTableOffset, f.FFootNotesFieldTableSize),
          ReadPositions(FTableStream, f.FFootNotesTextOffset, f.FFootNotesTextSize, size_t(std::max(0, f.FFootNotesTextSize)) / 4),
          FNotesIterator->FFootNotesReferences, FNotesIterator->FFootNotes, true);
    }
    // Each header or footer gets a state and a collection of its own. The table positions count
    // from the start of the header text, so a start of 500 and a next position of 40 give a
    // threshold of 540.
    case State::HeadersFootersStory:
      return std::make_unique<TdxHeaderFooterIteratorStoryState>(
          TdxFileInformationBlock::AddPositions(f.GetHeadersFootersStart(), FHeadersFootersPositions->GetNextStoryPosition()), FDocumentHeadersFooters.AddCollection(),
          CreateFieldIterator(f.FHeadersFootersFieldTableOffset, f.FHeadersFootersFieldTableSize),
          *FHeadersFootersPositions);
    case State::HeadersFootersEnd:
      // No destination is passed, so whatever is read here goes into a list that dies with the
      // state.
      return std::make_unique<TdxSimpleIteratorState>(state, State::Macro, f.GetMacroStart(), nullptr, nullptr);
    case State::Macro:
      return std::make_unique<TdxSimpleIteratorState>(state, State::Comments, f.GetCommentsStart(),
                                                      &FMacroObjects, nullptr);
    case State::Comments:
      return std::make_unique<TdxCompositeObjectIteratorState>(
          state, State::Endnotes, f.GetEndnotesStart(),
          CreateFieldIterator(f.FCommentsFieldTableOffset, f.FCommentsFieldTableSize),
          ReadPositions(FTableStream, f.FCommentsTextOffset, f.FCommentsTextSize, size_t(std::max(0, f.FCommentsTextSize)) / 4),
          std::vector<int32_t>{}, FComments, true);
    case State::Endnotes:
      return std::make_unique<TdxCompositeObjectIteratorState>(
          state, State::TextBoxes, f.GetMainDocumentTextBoxesStart(),
          CreateFieldIterator(f.FEndNotesFieldTableOffset, f.FEndNotesFieldTableSize),
          ReadPositions(FTableStream, f.FEndnotesTextOffset, f.FEndnotesTextSize, size_t(std::max(0, f.FEndnotesTextSize)) / 4),
          FNotesIterator->FEndNoteReferences, FNotesIterator->FEndNotes, true);
    case State::TextBoxes:
    case State::HeaderTextBoxes: {
      const bool main = state == State::TextBoxes;
      const int64_t offset = main ? f.FMainDocumentTextBoxesTextOffset : f.FHeaderTextBoxesTextOffset;
      const int64_t size = main ? f.FMainDocumentTextBoxesTextSize : f.FHeaderTextBoxesTextSize;
      // n boxes take n + 1 positions of 4 bytes and n records of 22, in all 26n + 4 bytes: a size
      // of 56 gives 2 boxes and 3 positions.
      const size_t n = size < 4 ? 0 : size_t(size - 4) / 26;
      std::vector<int32_t> positions = ReadPositions(FTableStream, offset, size, size < 4 ? 0 : n + 1);
      std::vector<int32_t> keys;
      for (size_t i = 0; i < n; ++i) {
        // The records follow the positions, and the shape id lies 14 bytes into each. For 2 boxes
        // the ids are read at 26 and 48 bytes from the table start.
        FTableStream.Seek(size_t(offset) + 4 * (n + 1) + kTextBoxRecordSize * i + 14);
        keys.push_back(FTableStream.I32LE());
      }
      const int32_t threshold = main ? f.GetHeaderTextBoxesStart()
                                     : TdxFileInformationBlock::AddPositions(f.GetHeaderTextBoxesStart(), f.FHeaderTextBoxesLength);
      auto fields = main ? CreateFieldIterator(f.FMainDocumentTextBoxesFieldTableOffset, f.FMainDocumentTextBoxesFieldTableSize)
                         : CreateFieldIterator(f.FHeaderTextBoxesFieldTableOffset, f.FHeaderTextBoxesFieldTableSize);
      return std::make_unique<TdxTextBoxesIteratorState>(state, main ? State::HeaderTextBoxes : State::Final, threshold,
                                                         std::move(fields), std::move(positions), std::move(keys),
                                                         main ? FMainTextBoxes : FHeaderTextBoxes, false);
    }
    case State::Final: break;
  }
  return std::make_unique<TdxFinalIteratorState>();
}

// Loops because the following stories may be empty and are then passed at the same position. The
// old state has to finish before it is asked for its successor, and that answer is taken before
// the state is destroyed.
void TdxDocContentIterator::ChangeStates() {
  while (FState->ShouldChangeState(FCurrentCharacterPosition)) {
    FState->FinishState();
    const State next = FState->GetNextState();
    FState.reset();
    FState = CreateState(next);
  }
}

// Returns the position before the step, that is, where the text just read begins. The state is not
// changed here, so the caller can still add objects to the current list before it calls
// UpdateState.
int32_t TdxDocContentIterator::AdvanceNext(int32_t n) {
  const int32_t before = FCurrentCharacterPosition;
  FCurrentCharacterPosition = TdxFileInformationBlock::AddPositions(FCurrentCharacterPosition, n);
  FState->AdvanceCharacterPosition(n);
  return before;
}

// The item check comes first: the last item of a story can end where the story does, and it must
// be stored before its state is finished and replaced.
void TdxDocContentIterator::UpdateState() {
  FState->CheckItemEnd();
  ChangeStates();
}

// Also false in stories without a field table, such as the macro text, so a field character there
// is never confirmed.
bool TdxDocContentIterator::AdvanceField(TdxDocPropertyContainer* container) {
  TdxDocFieldsIterator* fields = FState->FieldIterator();
  return fields && fields->MoveNext(container);
}

bool TdxDocContentIterator::ShapeField() const {
  const TdxDocFieldsIterator* fields = FState->FieldIterator();
  return fields && fields->ShapeField();
}

void TdxDocContentIterator::SetShapeField(const TdxDocObjectCollection& list) {
  if (TdxDocFieldsIterator* fields = FState->FieldIterator()) fields->SetShapeField(list);
}

void TdxDocContentIterator::ResetShapeField() {
  if (TdxDocFieldsIterator* fields = FState->FieldIterator()) fields->ResetShapeField();
}

void TdxDocContentIterator::CheckFieldCompatibility(TdxDocObjectCollection& list) {
  if (const TdxDocFieldsIterator* fields = FState->FieldIterator()) fields->CheckFieldCompatibility(list);
}

uint8_t TdxDocContentIterator::GetCurrentFieldType() const {
  const TdxDocFieldsIterator* fields = FState->FieldIterator();
  return fields ? fields->GetCurrentFieldType() : 0;
}
