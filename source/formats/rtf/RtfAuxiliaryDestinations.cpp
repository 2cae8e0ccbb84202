/*
 * Turns the keywords and characters of side groups into entries of the importer's document
 * properties or the document model. A destination gathers its input in its own fields, and a
 * nested group works on a clone, so CreateClone decides what the nested group shares with its
 * parent. Results are stored at a delimiter or when the group closes: BeforePopRtfState still sees
 * the group's own formatting, while AfterPopRtfState acts on the state that surrounds the group.
 * Destinations driven by a keyword table fetch it through GetKeywordHT from a static built once,
 * and the handlers switch the importer to another destination when a group needs one.
 */
#include "formats/rtf/RtfAuxiliaryDestinations.h"

#include "formats/common/ByteReader.h"
#include "formats/common/Limits.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/containers/xml/XmlErrors.h"
#include "formats/rtf/RtfDecoders.h"
#include "formats/rtf/RtfImporter.h"
#include "formats/rtf/RtfShapeDestinations.h"

#include <algorithm>
#include <array>

using namespace richedit;

// Font table ---------------------------------------------------------------------

TdxFontTableDestination::TdxFontTableDestination(TdxRtfImporter& importer, bool nestedState)
    : TdxRichEditRtfDestinationBase(importer), FFontInfo(std::make_unique<TdxRtfFontInfo>()), FNestedState(nestedState) {}

// The clone gets a blank font of its own. Passing true marks it as nested, which changes two
// things: an entry without content is dropped, and an entry whose group closes without a semicolon
// is still added.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxFontTableDestination::CreateClone() {
  return std::make_shared<TdxFontTableDestination>(Importer(), true);
}

// The flag is cleared before the keyword is examined, so even a keyword that is not handled here
// marks the entry as begun. A nested group with only a font number therefore still yields a font,
// under the default name.
bool TdxFontTableDestination::ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t value, bool hasParameter) {
  FEmptyFontInfo = false;
  if (keyword.Text == "f") {
    FFontInfo->ID = value;
    return true;
  }
  // A negative charset is stored but leaves the code page alone, as the cast to unsigned would
  // turn it into a huge number.
  if (keyword.Text == "fcharset") {
    FFontInfo->Charset = value;
    // The name bytes that follow are in the charset's code page.
    if (value >= 0) Importer().SetCodePage(TdxEncoding::CodePageFromCharset(uint32_t(value)));
    return true;
  }
  if (keyword.Text == "bin") return ProcessDefaultKeyword(keyword, value, hasParameter);
  return false;
}

// The semicolon ends an entry and puts back the document's default code page, because fcharset may
// have switched it for this one name.
void TdxFontTableDestination::ProcessCharCore(char16_t ch) {
  if (ch == u';') {
    AddCurrentFontInfo();
    Importer().SetCodePage(Importer().DocumentProperties().DefaultCodePage);
    return;
  }
  FFontInfo->Name += ch;
  FEmptyFontInfo = false;
}

void TdxFontTableDestination::AddCurrentFontInfo() {
  // For a nested "Arial;" the semicolon adds the font and sets the flag again, so the call made
  // when the group closes adds nothing more. Outside a nested group a lone semicolon does add an
  // entry.
  if (FNestedState && FEmptyFontInfo) return;
  std::u16string& name = FFontInfo->Name;
  // Control characters other than tab, line feed and carriage return are removed, and so is
  // 0xFFFF. This comes before the empty test, so a name made up of nothing else also falls back to
  // the default font name.
  std::erase_if(name, [](char16_t c) { return (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFF; });
  if (name.empty()) name = Importer().DocumentModel().DefaultCharacterProperties.FontName;
  // The move leaves FFontInfo null. A fresh object must follow at once, since the keyword and
  // character methods write through the pointer without a check.
  Importer().DocumentProperties().Fonts.Add(std::move(FFontInfo));
  FFontInfo = std::make_unique<TdxRtfFontInfo>();
  FEmptyFontInfo = true;
}

void TdxFontTableDestination::BeforePopRtfState() {
  if (FNestedState && !FEmptyFontInfo) AddCurrentFontInfo();
}

// The default font can be looked up only once the table has its entries. As the group has been
// popped by now, the font name goes into the character formatting of the surrounding state.
void TdxFontTableDestination::AfterPopRtfState() {
  TdxRtfImporter& importer = Importer();
  TdxRtfDocumentProperties& document = importer.DocumentProperties();
  const TdxRtfFontInfo& info = document.Fonts.GetRtfFontInfoById(document.DefaultFontNumber);
  importer.Position().CharacterFormatting.SetFontName(info.Name);
  // The comparison is by address: if the lookup returns the collection's own default entry, its
  // charset does not replace the document's code page. A negative charset does not either.
  if (&info != &document.Fonts.DefaultRtfFontInfo() && info.Charset >= 0)
    document.DefaultCodePage = TdxEncoding::CodePageFromCharset(uint32_t(info.Charset));
  importer.SetCodePage(document.DefaultCodePage);
}

// Colour table ---------------------------------------------------------------------

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxColorTableDestination::CreateClone() {
  return std::make_shared<TdxColorTableDestination>(Importer());
}

bool TdxColorTableDestination::ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t value, bool hasParameter) {
  if (keyword.Text == "bin") return ProcessDefaultKeyword(keyword, value, hasParameter);
  int32_t* component = keyword.Text == "red" ? &R : keyword.Text == "green" ? &G : keyword.Text == "blue" ? &B : nullptr;
  if (!component) return false;
  *component = value;
  FWasColor = true;
  return true;
}

// A colour is complete only at its semicolon; other characters are ignored.
void TdxColorTableDestination::ProcessCharCore(char16_t ch) {
  if (ch != u';') return;
  TdxRtfColorCollection& colors = Importer().DocumentProperties().Colors;
  if (FWasColor) {
    // The range is checked here and not when the keyword is read, so a bad component raises the
    // error at the semicolon. Red 255, green 128 and blue 0 become 0xFFFF8000, with the top byte
    // marking full opacity.
    for (int32_t c : {R, G, B})
      if (c < 0 || c > 255) TdxRtfImporter::ThrowInvalidRtfFile();
    colors.Add(0xFF000000u | uint32_t(R) << 16 | uint32_t(G) << 8 | uint32_t(B));
  } else if (colors.Count() < kRtfPredefinedColorCount) {
    // An entry without components takes the predefined colour at its own index: an empty first
    // entry gets colour 0. Once the count reaches kRtfPredefinedColorCount, an empty entry adds
    // nothing.
    colors.Add(dxRtfPredefinedColor(colors.Count()));
  }
  FWasColor = false;
}

// Information group and password hashes ---------------------------------------------------

namespace {

// The static is built on the first call, and the language guards that call between threads.
// Handlers capture nothing and get the importer as an argument, so one table serves every import.
const TdxKeywordTranslatorTable& InfoKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("password", [](TdxRtfImporter& i, int32_t, bool) {
      i.SetDestination(std::make_shared<TdxLegacyPasswordHashDestination>(i));
    });
    t.Add("passwordhash", [](TdxRtfImporter& i, int32_t, bool) {
      i.SetDestination(std::make_shared<TdxPasswordHashDestination>(i));
    });
    return t;
  }();
  return table;
}

using limits::kMaxPasswordPartLength;

}  // namespace

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxInfoDestination::CreateClone() {
  return std::make_shared<TdxInfoDestination>(Importer());
}

const TdxKeywordTranslatorTable* TdxInfoDestination::GetKeywordHT() const { return &InfoKeywordTable(); }

// Two digits make one byte, high digit first: "4F" gives 4 * 16 = 64, then 64 + 15 = 79. The
// half-read pair stays in FVal and FFirstPosition, so it may be continued by a later call,
// including one to ProcessRawTextCore.
void TdxHexContentDestination::ProcessCharCore(char16_t ch) {
  if (ch == u' ') return;
  const int32_t digit = dxRtfHexDigitValue(ch);
  if (FFirstPosition) {
    FVal = digit * 16;
  } else {
    FVal += digit;
    ProcessBinChar(uint8_t(FVal));
    FVal = 0;
  }
  FFirstPosition = !FFirstPosition;
}

// Block form of ProcessCharCore, which also skips line ends. It works on local copies of the pair
// state and writes them back at the end, so a pair may be split between two calls.
void TdxHexContentDestination::ProcessRawTextCore(const uint8_t* bytes, size_t count) {
  const auto isGap = [](uint8_t ch) { return ch == ' ' || ch == '\r' || ch == '\n'; };
  // Digit values, with a mark for the gaps that are skipped.
  constexpr uint8_t kGap = 0x80;
  // Digit values stay below 16, so bit 0x80 is free for the gap mark, and one test on the two
  // values joined by "or" finds a gap in either half of a pair.
  static const auto values = [isGap] {
    std::array<uint8_t, 256> t{};
    for (int ch = 0; ch < 256; ++ch) t[size_t(ch)] = isGap(uint8_t(ch)) ? kGap : uint8_t(dxRtfHexDigitValue(ch));
    return t;
  }();
  uint8_t buffer[4096];
  size_t used = 0;
  bool first = FFirstPosition;
  int32_t value = FVal;
  size_t i = 0;
  while (i < count) {
    // Flushing at the top of the loop leaves room for at least one byte, which the single-digit
    // path below relies on.
    if (used == sizeof buffer) {
      ProcessBinBytesCore(buffer, used);
      used = 0;
    }
    // Whole pairs at once while no gap splits them.
    if (first) {
      // The count is bounded by both the remaining input and the free buffer space, so the inner
      // loop needs no further checks. This path is entered only between pairs; with a high digit
      // pending it would join the wrong halves.
      const size_t pairs = std::min((count - i) / 2, sizeof buffer - used);
      size_t taken = 0;
      for (; taken < pairs; ++taken) {
        const uint8_t high = values[bytes[i + 2 * taken]], low = values[bytes[i + 2 * taken + 1]];
        if ((high | low) & kGap) break;
        buffer[used + taken] = uint8_t(high << 4 | low);
      }
      used += taken;
      i += 2 * taken;
      // A full buffer goes back to the top to be flushed. Otherwise a gap or a last odd digit is
      // left for the slow path: in "4F5 A" the pair 4F is taken here, then 5, the space and A are
      // read singly and give 0x5A.
      if (taken == pairs && (used == sizeof buffer || i + 1 < count)) continue;
      if (i >= count) break;
    }
    const uint8_t ch = bytes[i++];
    if (isGap(ch)) continue;
    const int32_t digit = dxRtfHexDigitValue(ch);
    if (first) {
      value = digit * 16;
    } else {
      buffer[used++] = uint8_t(value + digit);
      value = 0;
    }
    first = !first;
  }
  if (used) ProcessBinBytesCore(buffer, used);
  FFirstPosition = first;
  FVal = value;
}

// CreateEmptyClone supplies the concrete type, and the bytes gathered so far are copied into it. A
// half-read pair is not carried over: the clone begins with a high digit.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxHexStreamDestination::CreateClone() {
  std::shared_ptr<TdxHexStreamDestination> clone = CreateEmptyClone();
  clone->FValue = FValue;
  return clone;
}

std::shared_ptr<TdxHexStreamDestination> TdxLegacyPasswordHashDestination::CreateEmptyClone() {
  return std::make_shared<TdxLegacyPasswordHashDestination>(Importer());
}

std::shared_ptr<TdxHexStreamDestination> TdxPasswordHashDestination::CreateEmptyClone() {
  return std::make_shared<TdxPasswordHashDestination>(Importer());
}

// Takes the first four bytes in reverse order: 01 02 03 04 05 is stored as 04 03 02 01. With fewer
// than four bytes the iterator would leave the vector, hence the check before it.
void TdxLegacyPasswordHashDestination::AfterPopRtfState() {
  if (Value().size() < 4) throw EReadError();
  Importer().DocumentModel().ProtectionProperties.Word2003PasswordHash.assign(Value().rend() - 4, Value().rend());
}

// The data holds 12 skipped bytes, four little-endian 32-bit numbers, 12 more skipped bytes, then
// the hash and the salt. The hash thus starts at offset 40, and a 20-byte hash puts the salt at
// offset 60.
void TdxPasswordHashDestination::AfterPopRtfState() {
  ByteReader reader(Value());
  try {
    reader.Skip(12);
    const uint32_t algorithm = reader.U32LE();
    const uint32_t iterations = reader.U32LE();
    const uint32_t hashLength = reader.U32LE();
    // Each length is checked before its bytes are requested, so a damaged number cannot ask for a
    // huge block.
    if (hashLength > kMaxPasswordPartLength) throw ktv::EArgumentOutOfRangeException(u"PasswordHashLength");
    const uint32_t saltLength = reader.U32LE();
    if (saltLength > kMaxPasswordPartLength) throw ktv::EArgumentOutOfRangeException(u"PasswordPrefixLength");
    reader.Skip(12);
    // Both parts are read before the model is touched, so data that ends early leaves the
    // protection properties unchanged.
    std::vector<uint8_t> hash = reader.Bytes(hashLength);
    std::vector<uint8_t> salt = reader.Bytes(saltLength);
    ProtectionProperties& protection = Importer().DocumentModel().ProtectionProperties;
    // Only the low byte of the algorithm number is kept. Below, a part of zero length leaves the
    // value already in the model.
    protection.HashAlgorithmType = int32_t(algorithm & 0xFF);
    protection.HashIterationCount = int32_t(iterations);
    if (hashLength > 0) protection.PasswordHash = std::move(hash);
    if (saltLength > 0) protection.PasswordPrefix = std::move(salt);
  } catch (const EEndOfData&) {
    // Data that ends early is reported with the same error as a legacy hash that is too short.
    throw EReadError();
  }
}

// Skipped groups -------------------------------------------------------------------------------

namespace {

const TdxKeywordTranslatorTable& SkipKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    // The keyword is followed by raw bytes that may contain braces or backslashes. They have to be
    // counted out even in a skipped group, or they would be read as RTF and upset the group
    // nesting.
    t.Add("bin", BinKeywordHandler);
    return t;
  }();
  return table;
}

const TdxKeywordTranslatorTable& SkipNestedTableKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("par", [](TdxRtfImporter& i, int32_t, bool) {
      i.SetDestination(std::make_shared<TdxDefaultDestination>(i, i.PieceTable()));
    });
    return t;
  }();
  return table;
}

}  // namespace

// Creating the object already changes the importer: the decoder of the current position is
// replaced at once. The old one is kept until BeforePopRtfState puts it back.
TdxSkipDestination::TdxSkipDestination(TdxRtfImporter& importer) : TdxRichEditRtfDestinationBase(importer) {
  TdxRtfFormattingInfo& info = importer.Position().RtfFormattingInfo();
  FOldDecoder = info.Decoder();
  info.SetDecoder(TdxSkipCharacterDecoder::Instance());
}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxSkipDestination::CreateClone() {
  return std::make_shared<TdxSkipDestination>(Importer());
}

// The table comes from the virtual GetKeywordHT, so a derived class changes what is recognised
// without overriding this method. Nothing of this object is used after the handler, which may have
// set another destination.
bool TdxSkipDestination::ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t value, bool hasParameter) {
  TdxTranslateKeywordEvent handler = GetKeywordHT()->Find(keyword);
  if (!handler) return false;
  handler(Importer(), value, hasParameter);
  return true;
}

const TdxKeywordTranslatorTable* TdxSkipDestination::GetKeywordHT() const { return &SkipKeywordTable(); }

// This runs while the group's own position is still current, the one the constructor changed. The
// null test makes a second call do nothing.
void TdxSkipDestination::BeforePopRtfState() {
  if (!FOldDecoder) return;
  Importer().Position().RtfFormattingInfo().SetDecoder(std::move(FOldDecoder));
  FOldDecoder.reset();
}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxSkipNestedTableDestination::CreateClone() {
  return std::make_shared<TdxSkipNestedTableDestination>(Importer());
}

const TdxKeywordTranslatorTable* TdxSkipNestedTableDestination::GetKeywordHT() const {
  return &SkipNestedTableKeywordTable();
}

// Headers and footers ---------------------------------------------------------------------------

TdxSectionHeaderFooterDestinationBase::TdxSectionHeaderFooterDestinationBase(TdxRtfImporter& importer,
                                                                             int32_t sectionIndex,
                                                                             HeaderFooter& headerFooter)
    : TdxDestinationPieceTable(importer, *headerFooter.Content), FSectionIndex(sectionIndex), FHeaderFooter(&headerFooter) {}

// The clone is built over the same HeaderFooter, so text of nested groups lands in the same piece
// table. The pointer does not own its target, and Content must be set, because the base
// constructor dereferences it.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxSectionPageHeaderDestination::CreateClone() {
  return std::make_shared<TdxSectionPageHeaderDestination>(Importer(), FSectionIndex, *FHeaderFooter);
}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxSectionPageFooterDestination::CreateClone() {
  return std::make_shared<TdxSectionPageFooterDestination>(Importer(), FSectionIndex, *FHeaderFooter);
}

// Notes -----------------------------------------------------------------------------------------------

namespace {

const TdxKeywordTranslatorTable& NoteKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    TdxDestinationPieceTable::AddCommonCharacterKeywords(t);
    TdxDestinationPieceTable::AddCommonParagraphKeywords(t);
    TdxDestinationPieceTable::AddCommonSymbolsAndObjectsKeywords(t);
    TdxDestinationPieceTable::AddCommonTabKeywords(t);
    TdxDestinationPieceTable::AddCommonNumberingListsKeywords(t);
    TdxDestinationPieceTable::AppendTableKeywords(t);
    // The table serves footnotes and endnotes alike, so the handler asks the current destination
    // for its type. Where that is not a note, the keyword has no effect.
    t.Add("chftn", [](TdxRtfImporter& i, int32_t, bool) {
      if (auto* note = dynamic_cast<TdxFootNoteDestinationBase*>(&i.Destination())) note->InsertSelfReferenceRun();
    });
    // Switches from a footnote to a new endnote with its own piece table and state. An endnote is
    // left as it is, so repeating the keyword does not start another one.
    t.Add("ftnalt", [](TdxRtfImporter& i, int32_t, bool) {
      if (!dynamic_cast<TdxEndNoteDestination*>(&i.Destination())) i.SetDestination(dxRtfCreateNoteDestination(i, true));
    });
    return t;
  }();
  return table;
}

// Serves both the reference in the surrounding text and the note's reference to itself. The latter
// is inserted before the note has an index, so it passes -1 and has its run number recorded for
// FinalizePieceTableCreation to complete.
void InsertNoteRun(TdxRtfImporter& importer, PieceTable& table, bool endNote, int32_t noteIndex,
                   std::vector<int32_t>* selfReferences) {
  TdxRtfInputPosition& position = importer.Position();
  const int32_t run = table.InsertObjectRun(endNote ? RunKind::EndNote : RunKind::FootNote, noteIndex,
                                            position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
  if (selfReferences) selfReferences->push_back(run);
}

}  // namespace

// The state is held by shared pointer and handed on to clones, so self references made in nested
// groups are recorded in the same list. The importer owns the new piece table until the note is
// finished.
std::shared_ptr<TdxFootNoteDestinationBase> dxRtfCreateNoteDestination(TdxRtfImporter& importer, bool endNote) {
  richedit::DocumentModel& model = importer.DocumentModel();
  PieceTable& note = importer.AdoptPieceTable(model.CreatePieceTable(endNote ? PieceTableKind::EndNote : PieceTableKind::FootNote));
  auto state = std::make_shared<TdxFootNoteDestinationBase::NoteState>();
  if (endNote) return std::make_shared<TdxEndNoteDestination>(importer, note, state);
  return std::make_shared<TdxFootNoteDestination>(importer, note, state);
}

TdxFootNoteDestinationBase::TdxFootNoteDestinationBase(TdxRtfImporter& importer, richedit::PieceTable& note,
                                                       std::shared_ptr<NoteState> state)
    : TdxDestinationPieceTable(importer, note), FState(std::move(state)) {}

const TdxKeywordTranslatorTable* TdxFootNoteDestinationBase::GetKeywordHT() const { return &NoteKeywordTable(); }

void TdxFootNoteDestinationBase::FinalizePieceTableCreation() {
  TdxDestinationPieceTable::FinalizePieceTableCreation();
  // Ownership passes from the importer to the note. If the importer has nothing to release, no
  // note is added.
  std::unique_ptr<richedit::PieceTable> content = Importer().ReleasePieceTable(PieceTable());
  if (!content) return;
  richedit::DocumentModel& model = Importer().DocumentModel();
  std::vector<Note>& notes = IsEndNote() ? model.EndNotes : model.FootNotes;
  // Taken before the push, so it is the position of the new note: with two notes present it is 2,
  // and each self reference changes from -1 to 2. PieceTable() remains valid in that loop, since
  // moving the owning pointer does not move the table.
  const int32_t index = int32_t(notes.size());
  notes.push_back(Note{std::move(content)});
  for (int32_t run : FState->SelfReferenceRuns) PieceTable().RunAt(run).ObjectIndex = index;
  FState->NoteIndex = index;
}

void TdxFootNoteDestinationBase::AfterPopRtfState() {
  // Back in the text that holds the note: its reference goes where the group was.
  TdxRtfImporter& importer = Importer();
  // No reference is added before the note has its index, after one has been inserted, or while the
  // current text is still the note itself, as when a group nested in the note closes.
  if (FState->NoteIndex < 0 || FState->ReferenceInserted || &importer.PieceTable() == &PieceTable()) return;
  InsertNoteRun(importer, importer.PieceTable(), IsEndNote(), FState->NoteIndex, nullptr);
  FState->ReferenceInserted = true;
}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxFootNoteDestination::CreateClone() {
  return std::make_shared<TdxFootNoteDestination>(Importer(), PieceTable(), FState);
}

void TdxFootNoteDestination::InsertSelfReferenceRun() {
  InsertNoteRun(Importer(), PieceTable(), false, -1, &FState->SelfReferenceRuns);
}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxEndNoteDestination::CreateClone() {
  return std::make_shared<TdxEndNoteDestination>(Importer(), PieceTable(), FState);
}

void TdxEndNoteDestination::InsertSelfReferenceRun() {
  InsertNoteRun(Importer(), PieceTable(), true, -1, &FState->SelfReferenceRuns);
}

// Page background and default properties ---------------------------------------------------------------

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxPageBackgroundDestination::CreateClone() {
  return std::make_shared<TdxPageBackgroundDestination>(Importer());
}

namespace {

const TdxKeywordTranslatorTable& PageBackgroundKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    // Only the shape is of interest here, and its destination is read back in
    // BeforeNestedGroupFinishedCore.
    t.Add("shp", [](TdxRtfImporter& i, int32_t, bool) { i.SetDestination(dxRtfCreateBackgroundShapeDestination(i)); });
    return t;
  }();
  return table;
}

}  // namespace

const TdxKeywordTranslatorTable* TdxPageBackgroundDestination::GetKeywordHT() const { return &PageBackgroundKeywordTable(); }

// Called with the destination of a nested group as that group ends, while its shape properties can
// still be read. Other destinations and shapes without a fill colour leave the page colour
// unchanged; with several coloured shapes, the last one counts.
void TdxPageBackgroundDestination::BeforeNestedGroupFinishedCore(TdxRichEditRtfDestinationBase& destination) {
  auto* shape = dynamic_cast<TdxShapeInstanceDestination*>(&destination);
  if (shape && shape->ShapeProperties().HasColorProperty(u"fillColor"))
    Importer().DocumentModel().DocumentProperties.PageBackColor = shape->ShapeProperties().GetColorPropertyValue(u"fillColor");
}

namespace {

// Only character formatting keywords are listed, so those that insert text or objects are not
// found in this table.
const TdxKeywordTranslatorTable& DefaultCharacterKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    TdxDestinationPieceTable::AddCharacterPropertiesKeywords(t);
    return t;
  }();
  return table;
}

const TdxKeywordTranslatorTable& DefaultParagraphKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    TdxDestinationPieceTable::AddParagraphPropertiesKeywords(t);
    return t;
  }();
  return table;
}

}  // namespace

TdxDefaultCharacterPropertiesDestination::TdxDefaultCharacterPropertiesDestination(TdxRtfImporter& importer)
    : TdxDestinationPieceTable(importer, importer.PieceTable()) {
  // The size is held doubled, so 20 means 10 points. It is set before the group's keywords are
  // read, and a size given there replaces it.
  importer.Position().CharacterFormatting.SetDoubleFontSize(20);
}

const TdxKeywordTranslatorTable* TdxDefaultCharacterPropertiesDestination::GetKeywordHT() const {
  return &DefaultCharacterKeywordTable();
}

// The group's formatting has to be read before the pop discards it. The defaults are both source
// and target, so a copy serves as the parent and keeps values already written from influencing
// later ones.
void TdxDefaultCharacterPropertiesDestination::BeforePopRtfState() {
  CharacterProperties& defaults = Importer().DocumentModel().DefaultCharacterProperties;
  const CharacterProperties parent = defaults;
  TdxRtfImporter::ApplyCharacterProperties(defaults, Importer().Position().CharacterFormatting, parent, false);
}

TdxDefaultParagraphPropertiesDestination::TdxDefaultParagraphPropertiesDestination(TdxRtfImporter& importer)
    : TdxDestinationPieceTable(importer, importer.PieceTable()) {}

const TdxKeywordTranslatorTable* TdxDefaultParagraphPropertiesDestination::GetKeywordHT() const {
  return &DefaultParagraphKeywordTable();
}

// Line spacing has to be applied to the formatting info first, because its Properties are then
// transferred to the defaults. As with the character defaults, the parent is a copy taken before
// anything is written.
void TdxDefaultParagraphPropertiesDestination::BeforePopRtfState() {
  ParagraphProperties& defaults = Importer().DocumentModel().DefaultParagraphProperties;
  const ParagraphProperties parent = defaults;
  TdxRtfParagraphFormattingInfo& info = Importer().Position().ParagraphFormattingInfo();
  Importer().ApplyLineSpacing(info);
  TdxRtfImporter::ApplyParagraphProperties(defaults, info.Properties, parent, false);
}

// Calls each table function for its side effect of building the static, so that no table is left
// to be built in the middle of an import. A keyword table added to this code belongs in this list
// too.
void dxRtfBuildAuxiliaryTables() {
  (void)PageBackgroundKeywordTable();
  (void)InfoKeywordTable();
  (void)SkipKeywordTable();
  (void)SkipNestedTableKeywordTable();
  (void)NoteKeywordTable();
  (void)DefaultCharacterKeywordTable();
  (void)DefaultParagraphKeywordTable();
}
