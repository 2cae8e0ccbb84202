/*
 * Turns the bytes of an RTF stream into the content of a document model. A byte loop splits the
 * input into braces, control words, text and binary data and passes them to the current
 * destination, while a stack of group states brings back, at each closing brace, what was in force
 * before the group. Text goes through the decoder of the current input position, so held bytes are
 * flushed before a brace or control word can change formatting or destination. Paragraph and
 * section ends copy the formatting gathered at the position into the piece table. Once the input
 * ends, open groups are closed and the last paragraph is finished.
 */
#include "formats/rtf/RtfImporter.h"

#include "formats/common/Limits.h"
#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/containers/xml/XmlErrors.h"
#include "formats/rtf/RtfAuxiliaryDestinations.h"
#include "formats/rtf/RtfDecoders.h"
#include "formats/rtf/RtfFieldDestinations.h"
#include "formats/rtf/RtfTableConverter.h"
#include "formats/rtf/RtfTableReader.h"

#include <algorithm>
#include <cstring>

using namespace richedit;

namespace {

bool IsLetter(int ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool IsDigit(int ch) { return ch >= '0' && ch <= '9'; }
// A byte that the tokenizer hands to the decoder as it is.
bool IsGroupOrKeyword(uint8_t ch) { return ch == '\\' || ch == '{' || ch == '}'; }
// The offset of the first brace or backslash in the bytes; their count when none.
size_t GroupOrKeywordOffset(const uint8_t* bytes, size_t count) {
  size_t end = count;
  for (const int mark : {'\\', '{', '}'})
    if (const void* found = std::memchr(bytes, mark, end)) end = size_t(static_cast<const uint8_t*>(found) - bytes);
  return end;
}
// Line breaks end a run because the main loop drops them instead of passing them on as text.
bool IsPlainText(uint8_t ch) { return !IsGroupOrKeyword(ch) && ch != '\r' && ch != '\n'; }

// Handled characters between two progress reports.
constexpr uint32_t kProgressStep = 1024;

// Room the main story takes at the start: no more characters than input
// bytes, and a paragraph per 16 bytes at most as a rule.  Room that the text
// does not fill is address space only.
using limits::kMaxReservedCharacters;
constexpr size_t kBytesPerReservedParagraph = 16;

// The strict integer conversion of a control word's parameter text.
int32_t StrToInt(const std::string& text) {
  // Expects an optional minus followed by digits only, which is how ParseRtfKeyword builds the
  // text. The 64-bit sum cannot overflow, as the loop stops once the value passes 2147483648. That
  // value itself gets through the loop because -2147483648 is valid; without the minus the range
  // check below rejects it.
  int64_t value = 0;
  const bool negative = text[0] == '-';
  for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t(INT32_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX)
    throw ktv::EConvertError(u"'" + std::u16string(text.begin(), text.end()) + u"' is not a valid integer value");
  return int32_t(value);
}

// A list level a model list has; any other counts as the first.
int32_t ListLevelOrFirst(int32_t level) { return level < 0 || level >= kListLevelCount ? 0 : level; }

bool NumberingAllowed(const DocumentCapabilities& c) {
  return c.BulletedListAllowed || c.SimpleListAllowed || c.MultiLevelListAllowed;
}

template <class Record>
void SetAllUse(Record& record) {
  // Sets the lowest BitCount bits, so a record with 3 properties gets 7 and counts all of them as
  // set. BitCount must lie between 1 and 64, since a shift by 64 is undefined.
  record.use = ~uint64_t(0) >> (64 - Record::BitCount);
}

}  // namespace

void TdxRtfDocumentImporterOptions::CopyFrom(const IdxImporterOptions& source) {
  TdxDocumentImporterOptions::CopyFrom(source);
  // A source of another options type supplies only the common part; the four RTF settings then
  // keep the values they had.
  if (auto* other = dynamic_cast<const TdxRtfDocumentImporterOptions*>(&source)) {
    IgnoreDeletedText = other->IgnoreDeletedText;
    PasteFromIE = other->PasteFromIE;
    SuppressLastParagraphDelete = other->SuppressLastParagraphDelete;
    CopySingleCellAsText = other->CopySingleCellAsText;
  }
}

// Piece-table state and the group stack ------------------------------------------

TdxRichEditRtfPieceTableInfo::TdxRichEditRtfPieceTableInfo(TdxRtfImporter& importer, richedit::PieceTable& pieceTable)
    : TdxImportPieceTableInfoBase(pieceTable),
      FPosition(pieceTable, importer.DocumentProperties().DefaultCodePage),
      FTableReader(std::make_unique<TdxRtfTableReader>(importer)) {}

TdxRichEditRtfPieceTableInfo::~TdxRichEditRtfPieceTableInfo() = default;

TdxRichEditRtfParserStateManager::~TdxRichEditRtfParserStateManager() = default;

// The bottom entry stands for the opening brace of the file, which ImportRtfStream reads past
// without pushing. The last closing brace pops this entry and brings the state count to zero. It
// has no saved input position.
void TdxRichEditRtfParserStateManager::Initialize(richedit::PieceTable& mainPieceTable) {
  FPieceTables.push_back(std::make_shared<TdxRichEditRtfPieceTableInfo>(FImporter, mainPieceTable));
  FDestination = std::make_shared<TdxDefaultDestination>(FImporter, mainPieceTable);
  FStates.push_back({FDestination, nullptr});
}

void TdxRichEditRtfParserStateManager::SetDestinationCore(std::shared_ptr<TdxRichEditRtfDestinationBase> destination,
                                                          bool check) {
  // A destination that writes to another piece table needs its own input position and table
  // reader, so the top entry is replaced, not added to. The test must come before FDestination is
  // overwritten. PopState turns it off, because there the outer entry comes back from the stack.
  if (check && FDestination && &destination->PieceTable() != &FDestination->PieceTable() && !FPieceTables.empty()) {
    FPieceTables.pop_back();
    FPieceTables.push_back(std::make_shared<TdxRichEditRtfPieceTableInfo>(FImporter, destination->PieceTable()));
  }
  FDestination = std::move(destination);
}

// The replaced destination is kept in a list, not destroyed at once, so that one which replaces
// itself from inside its own method stays alive until that method returns. The main loop releases
// the list later.
void TdxRichEditRtfParserStateManager::SetDestination(std::shared_ptr<TdxRichEditRtfDestinationBase> destination) {
  if (destination == FDestination) return;
  FSuperfluousDestinations.push_back(FDestination);
  SetDestinationCore(std::move(destination), true);
}

// The nested group starts with the same piece-table info as the outer one, by pointer, so both
// move one shared position. That pointer is duplicated before the clone is set: if the clone
// writes to another piece table, only the duplicate is replaced and the outer entry stays.
void TdxRichEditRtfParserStateManager::PushState() {
  FStates.push_back({FDestination, PieceTableInfo().Position().GetState()});
  FPieceTables.push_back(FPieceTables.back());
  SetDestinationCore(FDestination->CreateClone(), true);
  FDestination->IncreaseGroupLevel();
}

// Closes the innermost group and returns its destination, which the caller still needs for
// AfterPopRtfState. The outer destination is told before and after the switch. During
// NestedGroupFinished the piece-table info of the inner group is still on top; it is popped only
// afterwards.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxRichEditRtfParserStateManager::PopState() {
  std::shared_ptr<TdxRichEditRtfDestinationBase> leaving = FDestination;
  TdxRichEditRtfParserStateItem item = std::move(FStates.back());
  item.Destination->BeforeNestedGroupFinished(*leaving);
  leaving->BeforePopRtfState();
  FStates.pop_back();
  std::shared_ptr<TdxRichEditRtfPieceTableInfo> inner = FPieceTables.back();
  FPieceTables.pop_back();
  SetDestinationCore(item.Destination, false);
  FPieceTables.push_back(inner);
  FDestination->NestedGroupFinished(*leaving);
  // The saved state belongs to the piece table of the outer group, so it is put back only when the
  // group ends in that same table. Text inserted by the group stays; only the position's state
  // returns.
  if (&leaving->PieceTable() == &FDestination->PieceTable() && item.InputPositionState)
    PieceTableInfo().Position().SetState(*item.InputPositionState);
  item = {};
  std::shared_ptr<TdxRichEditRtfPieceTableInfo> popped = FPieceTables.back();
  FPieceTables.pop_back();
  // The last entry survives the final brace because EndOfInput flushes the decoder once more, and
  // that needs an input position.
  if (FPieceTables.empty()) FPieceTables.push_back(popped);
  return leaving;
}

// Importer ---------------------------------------------------------------------------

TdxRtfImporter::TdxRtfImporter(richedit::DocumentModel& model, std::shared_ptr<IdxImporterOptions> options)
    : TdxDocumentModelImporter(model, options),
      FRtfOptions(std::dynamic_pointer_cast<TdxRtfDocumentImporterOptions>(options)),
      FDocumentProperties(std::make_unique<TdxRtfDocumentProperties>(model)),
      FOptionalGroupLevel(kRtfNoOptionalGroup) {
  // Options that are absent or of another type are replaced by RTF options with default values,
  // which take over the common settings if there are any. FRtfOptions is therefore not null after
  // construction.
  if (!FRtfOptions) {
    FRtfOptions = std::make_shared<TdxRtfDocumentImporterOptions>();
    if (options) FRtfOptions->CopyFrom(*options);
  }
  // Style number 0 resolves to the first paragraph style of the model even when the file has no
  // style sheet.
  ParagraphStyleCollectionIndex[0] = 0;
  FKeyword.reserve(32);
  FParameterValueString.reserve(32);
}

TdxRtfImporter::~TdxRtfImporter() = default;

void TdxRtfImporter::ThrowInvalidRtfFile() { throw EdxRichEditArgumentException("Invalid RTF file"); }

void TdxRtfImporter::ThrowUnexpectedEndOfFile() { throw EdxRichEditArgumentException("Unexpected end of file"); }

void TdxRtfImporter::SetDestination(std::shared_ptr<TdxRichEditRtfDestinationBase> destination) {
  FStateManager->SetDestination(std::move(destination));
}

// Zero is refused along with negative counts, because ParseBinChar consumes a byte before it looks
// at the count.
void TdxRtfImporter::SetBinCharCount(int32_t count) {
  if (count <= 0) throw EdxRichEditException("'" + std::to_string(count) + "' is not a valid value for 'BinCharCount'");
  FBinCharCount = count;
}

void TdxRtfImporter::ImportCore(TStream& stream) {
  richedit::DocumentModel& model = DocumentModel();
  model.BeginSetContent();
  // The destructor pairs EndSetContent with BeginSetContent on every way out, including an import
  // that throws. UpdateFields is read at that moment, so a value set during the import counts.
  struct EndContent {
    TdxRtfImporter& importer;
    ~EndContent() { importer.DocumentModel().EndSetContent(importer.UpdateFields); }
  } end{*this};
  FStateManager = std::make_unique<TdxRichEditRtfParserStateManager>(*this);
  FStateManager->Initialize(model.MainPieceTable());
  try {
    ImportRtfStream(stream);
  } catch (const EFormatError&) {
    throw;
  } catch (const std::exception&) {
    // A fault of ours on a damaged file shows as the format's message, never a library's text.
    ThrowInvalidRtfFile();
  }
}

// A memory stream is read in place, so it must stay alive and unchanged for the whole import. The
// bytes of other streams are copied into FOwnedData, which keeps FData valid.
void TdxRtfImporter::ReadBytes(TStream& stream) {
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
    FData = memory->Memory();
    FSize = memory->Bytes().size();
  } else {
    FOwnedData = stream.ReadAll();
    FData = FOwnedData.data();
    FSize = FOwnedData.size();
  }
  FPosition = 0;
}

// Also loads the input, so FSize and FData can be used only after this call. The check leaves
// FPosition at 0, and the version digit after the five bytes is not looked at.
void TdxRtfImporter::CheckSignature(TStream& stream) {
  static const char kSignature[] = "{\\rtf";
  ReadBytes(stream);
  if (FSize < 5 || std::memcmp(FData, kSignature, 5) != 0) ThrowInvalidRtfFile();
}

void TdxRtfImporter::ImportRtfStream(TStream& stream) {
  richedit::DocumentModel& model = DocumentModel();
  model.DefaultCharacterProperties.SetFontName(u"Times New Roman");
  // The size is in half-points, so 24 means 12 points.
  model.DefaultCharacterProperties.SetDoubleFontSize(24);
  model.NumberingLists.clear();
  model.AbstractNumberingLists.clear();
  CheckSignature(stream);
  // Needs the size set by CheckSignature. Below the limit, an input of 1600 bytes reserves 1600
  // characters and 100 paragraphs.
  model.MainPieceTable().Reserve(std::min(FSize, kMaxReservedCharacters),
                                 std::min(FSize, kMaxReservedCharacters) / kBytesPerReservedParagraph);
  ReadByte();  // the opening brace, which the initial state stands for
  // Holds the character that ended a control word, which has already been read and must go through
  // the switch in the next pass; -1 means there is none. After \b{ the brace is handed back and
  // opens a group.
  int handedBack = -1;
  uint32_t counter = 0;
  for (;;) {
    int ch = handedBack;
    const bool fromData = ch < 0;
    handedBack = -1;
    if (fromData && (ch = ReadByte()) < 0) break;
    ++counter;
    // Tested before the switch so that braces, backslashes and line breaks inside binary data are
    // taken as plain bytes.
    if (FStateManager->ParsingState == TdxRichEditRtfParsingState::BinData) {
      ParseBinChar(uint8_t(ch));
      continue;
    }
    switch (ch) {
      case '\n':
      case '\r':
        break;
      case '\\': {
        const int delimiter = ParseRtfKeyword();
        // A space only ends the control word and is dropped; any other delimiter is input in its
        // own right.
        if (delimiter >= 0 && delimiter != ' ') handedBack = delimiter;
        break;
      }
      case '{':
        // Held bytes belong to the group they were read in, so they must reach its destination
        // before the state is pushed. The closing brace flushes for the same reason.
        FlushDecoder();
        PushRtfState();
        break;
      case '}':
        FlushDecoder();
        // Once the outermost group is closed, the jump to the end of the data stops the loop, and
        // whatever follows the last brace is ignored.
        if (PopRtfState()) FPosition = FSize;
        break;
      default:
        if (FStateManager->ParsingState == TdxRichEditRtfParsingState::HexData) {
          ParseHexChar(ch);
        } else if (FSkipCount > 0 || !fromData) {
          // While fallback characters are being skipped, each byte has to take one off the count.
          // ParseText does not look at FSkipCount, so runs are used only when nothing is left to
          // skip.
          ParseChar(uint8_t(ch));
        } else {
          // The text that follows, up to the next progress report, in one go; a
          // destination of hex digits takes the line breaks between them too.
          const size_t limit = counter % kProgressStep ? kProgressStep - counter % kProgressStep : 0;
          const size_t room = std::min(limit, FSize - FPosition);
          const uint8_t* next = FData + FPosition;
          size_t more = 0;
          if (Destination().TakesRawText())
            more = GroupOrKeywordOffset(next, room);
          else
            while (more < room && IsPlainText(next[more])) ++more;
          // Starts one byte back because ReadByte has already moved past the first byte of the
          // run, which more does not count.
          ParseText(FData + FPosition - 1, more + 1);
          FPosition += more;
          counter += uint32_t(more);
        }
        break;
    }
    // No destination method is running at this point, so the replaced destinations can go.
    FStateManager->ReleaseSuperfluousDestinations();
    if (counter % kProgressStep == 0) ProgressIndication().SetProgress(int64_t(FPosition));
  }
  stream.SetPosition(int64_t(FPosition));
  EndOfInput();
}

// Reads what follows a backslash and returns the character that ended a control word, or -1 when
// nothing is to be handed back.
int TdxRtfImporter::ParseRtfKeyword() {
  int ch = ReadByte();
  // A backslash or a word cut off by the end of the input hands nothing back.
  if (ch < 0) return -1;
  // A control symbol leaves here without a flush. The bytes of \'hh escapes can thus gather in the
  // decoder, and a multibyte character written as two escapes is decoded as one.
  if (!IsLetter(ch)) {
    TranslateControlChar(char16_t(ch));
    return -1;
  }
  FlushDecoder();
  FKeyword.clear();
  FParameterValueString.clear();
  do {
    FKeyword.push_back(char(ch));
    ch = ReadByte();
  } while (IsLetter(ch));
  // The minus becomes part of the parameter only when a digit follows, as in \li-360. StrToInt is
  // therefore not given a lone minus.
  if (ch == '-') {
    ch = ReadByte();
    if (IsDigit(ch)) FParameterValueString.push_back('-');
  }
  while (IsDigit(ch)) {
    FParameterValueString.push_back(char(ch));
    ch = ReadByte();
  }
  const bool hasParameter = !FParameterValueString.empty();
  // The flag tells \b from \b0, since both arrive with the value 0.
  TranslateKeyword(FKeyword, hasParameter ? StrToInt(FParameterValueString) : 0, hasParameter);
  return ch;
}

void TdxRtfImporter::TranslateKeyword(std::string_view keyword, int32_t parameterValue, bool hasParameter) {
  // Within the fallback of a Unicode character a whole control word counts as one character and is
  // not carried out. The word bin still has to run so that its data is read as binary;
  // ParseBinChar takes it off the count at the end.
  if (FSkipCount > 0 && keyword != "bin") {
    DecreaseSkipCount();
    return;
  }
  const TdxRtfKeyword word(keyword);
  if (Destination().ProcessKeyword(word, parameterValue, hasParameter)) {
    // Asks the destination that is current after the keyword, which may have replaced the one that
    // handled it. A known word ends the optional state of the group; an unknown word in a group
    // still optional sends the rest of that group to a skip destination. Elsewhere unknown words
    // are ignored.
    if (!Destination().IsSkipDestination()) FOptionalGroupLevel = kRtfNoOptionalGroup;
  } else if (FOptionalGroupLevel != kRtfNoOptionalGroup) {
    SetDestination(std::make_shared<TdxSkipDestination>(*this));
  }
}

void TdxRtfImporter::TranslateControlChar(char16_t ch) {
  // A \'hh escape is let through because ParseChar counts it once its two digits have been read.
  // Other control symbols count as one character here.
  if (FSkipCount > 0 && ch != u'\'') {
    DecreaseSkipCount();
    return;
  }
  Destination().ProcessControlChar(ch);
}

void TdxRtfImporter::PushRtfState() {
  // Limits how deep groups may nest, so a damaged file cannot make the state stack grow without
  // end.
  if (FStateManager->StateCount() >= limits::kMaxGroupDepth) ThrowInvalidRtfFile();
  FStateManager->PushState();
}

// Closes a group and returns true when it was the outermost one. Callers flush the decoder first
// where held text must not be lost.
bool TdxRtfImporter::PopRtfState() {
  TdxRichEditRtfParserStateManager& manager = *FStateManager;
  // Compared before the pop: an equal count means that the optional group itself is closing, not a
  // group inside it.
  if (manager.StateCount() == FOptionalGroupLevel) FOptionalGroupLevel = kRtfNoOptionalGroup;
  std::shared_ptr<TdxRichEditRtfDestinationBase> leaving = manager.PopState();
  // The group is still within an optional one of which no word was known, so the destination just
  // restored gives way to a skip destination. With the mark at 3, closing a group at depth 4
  // leaves 3 and skipping goes on. This needs kRtfNoOptionalGroup to be above any depth reached.
  if (manager.StateCount() >= FOptionalGroupLevel) SetDestination(std::make_shared<TdxSkipDestination>(*this));
  // Called with the outer state already back in force, so what the closed destination adds now
  // goes to the outer group.
  leaving->AfterPopRtfState();
  leaving.reset();
  // A fallback shorter than announced ends with its group and takes no characters from the text
  // behind the brace.
  FSkipCount = 0;
  return manager.StateCount() == 0;
}

void TdxRtfImporter::ParseChar(uint8_t ch) {
  if (FSkipCount > 0) {
    DecreaseSkipCount();
    return;
  }
  TdxCodePageCharacterDecoder* decoder = Position().RtfFormattingInfo().Decoder().get();
  // The decoder is fetched again after the flush, because taking the text may have replaced it.
  if (decoder->IsFull()) {
    FlushDecoder();
    decoder = Position().RtfFormattingInfo().Decoder().get();
  }
  decoder->ProcessChar(*this, ch);
}

// The fast path for a run of text bytes; the caller makes sure that no fallback characters are
// left to skip. A destination that takes raw text first gets what the decoder still holds, which
// keeps the order of the input.
void TdxRtfImporter::ParseText(const uint8_t* bytes, size_t count) {
  if (Destination().TakesRawText()) {
    FlushDecoder();
    Destination().ProcessRawText(bytes, count);
    return;
  }
  while (count > 0) {
    TdxCodePageCharacterDecoder* decoder = Position().RtfFormattingInfo().Decoder().get();
    if (decoder->IsFull()) {
      FlushDecoder();
      decoder = Position().RtfFormattingInfo().Decoder().get();
    }
    // The run is split where the decoder fills up. Room must return at least 1 for a decoder that
    // has just been flushed, or the loop would not end.
    const size_t taken = decoder->Room(count);
    decoder->ProcessChars(*this, bytes, taken);
    bytes += taken;
    count -= taken;
  }
}

// The main loop has read the first digit, and this reads the second: e9 gives 14 * 16 + 9 = 233.
// The state returns to normal first, so the byte is then treated like any other text byte,
// skipping included. A missing second digit at the end of the input is passed on as character 0.
void TdxRtfImporter::ParseHexChar(int first) {
  const int second = ReadByte();
  FStateManager->ParsingState = TdxRichEditRtfParsingState::Normal;
  ParseChar(uint8_t(dxRtfHexDigitValue(first) * 16 + dxRtfHexDigitValue(second < 0 ? 0 : second)));
}

void TdxRtfImporter::ParseBinChar(uint8_t ch) {
  Destination().ProcessBinChar(ch);
  if (--FBinCharCount <= 0) {
    FBinCharCount = 0;
    FStateManager->ParsingState = TdxRichEditRtfParsingState::Normal;
    // A whole block of binary data counts as one fallback character, whatever its length.
    DecreaseSkipCount();
  }
}

void TdxRtfImporter::EndOfInput() {
  // Text still held by the decoder belongs to the document even when the
  // final brace is missing.
  FlushDecoder();
  while (FStateManager->StateCount() > 0) PopRtfState();
  FStateManager->ReleaseSuperfluousDestinations();
  // A count left over means that the input ended inside binary data.
  if (FBinCharCount != 0) ThrowUnexpectedEndOfFile();
  // A field opened and never finished.
  if (!Fields().empty()) ThrowInvalidRtfFile();
  // With all groups closed, the current destination is normally the one Initialize put at the
  // bottom of the stack. Only that type can finish the main story.
  auto* top = dynamic_cast<TdxDefaultDestination*>(&Destination());
  if (!top) ThrowInvalidRtfFile();
  top->FinalizePieceTableCreation();
  // Runs last, when the tables in the document have all their rows and cells.
  dxRtfValidateTableMerges(DocumentModel());
}

// Characters -------------------------------------------------------------------------------

void TdxRtfImporter::FlushDecoder() {
  // The decoder may be replaced while the destination takes its text.
  const std::shared_ptr<TdxCodePageCharacterDecoder> decoder = Position().RtfFormattingInfo().Decoder();
  if (decoder->HasBytes()) decoder->Flush(*this);
}

void TdxRtfImporter::ParseUnicodeChar(char16_t ch) {
  FlushDecoder();
  Destination().ProcessChar(ch);
  FSkipCount = Position().RtfFormattingInfo().UnicodeCharacterByteCount();
}

// For characters already known in Unicode, which need no code page. During a skip such a character
// is dropped and counts as one of the fallback characters.
void TdxRtfImporter::ParseCharWithoutDecoding(char16_t ch) {
  FlushDecoder();
  if (FSkipCount == 0) Destination().ProcessChar(ch);
  DecreaseSkipCount();
}

// Held bytes must be decoded in the code page they were read in, so the decoder should be empty
// here. ParseRtfKeyword sees to that by flushing before it carries out a control word.
void TdxRtfImporter::SetCodePage(uint32_t codePage) { Position().RtfFormattingInfo().SetCodePage(codePage); }

void TdxRtfImporter::SetFont(const TdxRtfFontInfo& fontInfo) {
  Position().SetFontName(fontInfo.Name);
  // A font that names no character set is in the document's code page.
  SetCodePage(fontInfo.Charset >= 0 ? TdxEncoding::CodePageFromCharset(uint32_t(fontInfo.Charset))
                                    : FDocumentProperties->DefaultCodePage);
}

// Styles, users and lists --------------------------------------------------------------------

namespace {

int32_t Lookup(const std::map<int32_t, int32_t>& map, int32_t key, int32_t fallback) {
  auto it = map.find(key);
  return it == map.end() ? fallback : it->second;
}

}  // namespace

// A style number the file never defined falls back to style 0 of the model.
int32_t TdxRtfImporter::GetCharacterStyleIndex(int32_t rtfCharacterStyleIndex) const {
  return Lookup(CharacterStyleCollectionIndex, rtfCharacterStyleIndex, 0);
}

int32_t TdxRtfImporter::GetParagraphStyleIndex(int32_t rtfParagraphStyleIndex) const {
  return Lookup(ParagraphStyleCollectionIndex, rtfParagraphStyleIndex, 0);
}

// The caller chooses the fallback, which lets it tell an unknown table style from a real one.
int32_t TdxRtfImporter::GetTableStyleIndex(int32_t rtfTableStyleIndex, int32_t unknownStyleIndex) const {
  return Lookup(TableStyleCollectionIndex, rtfTableStyleIndex, unknownStyleIndex);
}

std::u16string TdxRtfImporter::GetUserNameById(int32_t id) const {
  const auto& names = FDocumentProperties->UserNames;
  // User ids count from 1, so id 1 is the first name; 0, negative ids and ids past the end give an
  // empty name.
  return id < 1 || id > int32_t(names.size()) ? std::u16string() : names[size_t(id) - 1];
}

CharacterProperties TdxRtfImporter::GetStyleMergedCharacterProperties(int32_t rtfStyleIndex) const {
  const richedit::DocumentModel& model = DocumentModel();
  CharacterProperties merged = model.StyleCharacterProperties(GetCharacterStyleIndex(rtfStyleIndex));
  merged.MergeWith(model.DefaultCharacterProperties);
  return merged;
}

// Merges from the most specific source to the most general: character style, paragraph style,
// document defaults. The result depends on this order, so a new source has to be put in at its own
// rank.
CharacterProperties TdxRtfImporter::GetStyleMergedParagraphCharacterProperties(int32_t rtfCharacterStyleIndex,
                                                                               int32_t rtfParagraphStyleIndex) const {
  const richedit::DocumentModel& model = DocumentModel();
  CharacterProperties merged = model.StyleCharacterProperties(GetCharacterStyleIndex(rtfCharacterStyleIndex));
  merged.MergeWith(model.ParagraphStyleCharacterProperties(GetParagraphStyleIndex(rtfParagraphStyleIndex)));
  merged.MergeWith(model.DefaultCharacterProperties);
  return merged;
}

ParagraphProperties TdxRtfImporter::GetStyleMergedParagraphProperties(int32_t rtfStyleIndex) const {
  const richedit::DocumentModel& model = DocumentModel();
  ParagraphProperties merged = model.ParagraphStyleParagraphProperties(GetParagraphStyleIndex(rtfStyleIndex));
  merged.MergeWith(model.DefaultParagraphProperties);
  return merged;
}

// Needs the style sheet and both list tables to have been read. Each link goes from the model's
// style index to the file's list override number and from there to an index in NumberingLists. A
// style without an entry or with an unknown list keeps its numbering.
void TdxRtfImporter::LinkParagraphStylesWithNumberingLists() {
  richedit::DocumentModel& model = DocumentModel();
  for (int32_t i = 0; i < model.ParagraphStyles.Count(); ++i) {
    auto entry = ParagraphStyleListOverrideIndexMap.find(i);
    if (entry == ParagraphStyleListOverrideIndexMap.end()) continue;
    const int32_t list = Lookup(ListOverrideIndexToNumberingListIndexMap, entry->second.RtfNumberingListIndex, -1);
    if (list < 0 || list >= int32_t(model.NumberingLists.size())) continue;
    model.ParagraphStyles[i].NumberingListIndex = list;
    model.ParagraphStyles[i].ListLevelIndex = ListLevelOrFirst(entry->second.ListLevelIndex);
  }
}

void TdxRtfImporter::AddNumberingListToParagraph(int32_t paragraphIndex, int32_t listIndex, int32_t levelIndex) {
  if (listIndex >= int32_t(DocumentModel().NumberingLists.size())) return;
  ConvertListToAllowedType(listIndex);
  // Without multilevel lists, paragraphs of every depth go to the first level.
  PieceTable().AddNumberingListToParagraph(paragraphIndex, listIndex,
                                           DocumentModel().DocumentCapabilities.MultiLevelListAllowed ? levelIndex : 0);
}

// Turns a list of a type the document does not allow into the one it does: simple lists become
// bullets when only bullets are allowed, and the reverse. When both or neither are allowed,
// nothing changes. The change is made in the abstract list, so other lists built on it change too.
void TdxRtfImporter::ConvertListToAllowedType(int32_t listIndex) {
  richedit::DocumentModel& model = DocumentModel();
  if (listIndex < 0 || listIndex >= int32_t(model.NumberingLists.size())) return;
  NumberingList& list = model.NumberingLists[size_t(listIndex)];
  if (list.AbstractNumberingListIndex < 0 || list.AbstractNumberingListIndex >= int32_t(model.AbstractNumberingLists.size()))
    return;
  AbstractNumberingList& abstract = model.AbstractNumberingLists[size_t(list.AbstractNumberingListIndex)];
  const DocumentCapabilities& c = model.DocumentCapabilities;
  const NumberingType type = abstract.Type();
  auto setFormat = [&](const std::u16string& display, NumberingFormat format, const std::u16string& font) {
    auto apply = [&](ListLevel& level) {
      level.ListLevelProperties.SetDisplayFormatString(display);
      level.ListLevelProperties.SetFormat(format);
      // Cached properties are shared, so a copy is changed and interned and the entry in the cache
      // stays as it is.
      CharacterProperties properties = model.CharacterPropertiesCache[level.CharacterPropertiesIndex];
      properties.SetFontName(font);
      level.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(properties);
    };
    for (ListLevel& level : abstract.Levels) apply(level);
    // An overridden level has its own copy of the settings, which a change to the abstract list
    // does not reach.
    for (NumberingListLevel& slot : list.Levels)
      if (slot.IsOverride) apply(slot.Level);
  };
  if (c.BulletedListAllowed && !c.SimpleListAllowed && type == NumberingType::Simple)
    setFormat(u"\u00B7", NumberingFormat::Bullet, u"Symbol");
  else if (c.SimpleListAllowed && !c.BulletedListAllowed && type == NumberingType::Bullet)
    setFormat(u"%0:s.", NumberingFormat::Decimal, model.DefaultCharacterProperties.FontName);
}

// Paragraphs and sections ------------------------------------------------------------------

int32_t TdxRtfImporter::CharacterPropertiesOf(TdxRtfInputPosition& position) { return position.CharacterPropertiesIndex(); }

// Works out the final type and amount from the values gathered so far. It must run before
// info.Properties is copied or compared, or the paragraph would get outdated spacing.
void TdxRtfImporter::ApplyLineSpacing(TdxRtfParagraphFormattingInfo& info) const {
  info.Properties.SetLineSpacingType(info.CalcLineSpacingType());
  info.Properties.SetLineSpacing(info.CalcLineSpacing(UnitConverter()));
}

void TdxRtfImporter::InsertParagraph() {
  TdxRtfInputPosition& position = Position();
  // A deleted paragraph mark is left out, so the text on both sides of it ends up in one
  // paragraph.
  if (position.RtfFormattingInfo().Deleted && Options().IgnoreDeletedText) return;
  // Taken before the insertion, because the gathered formatting belongs to the paragraph that ends
  // here and not to the new one.
  const int32_t paragraphIndex = position.ParagraphIndex();
  ApplyLineSpacing(position.ParagraphFormattingInfo());
  // The paragraph mark takes the font for low ANSI characters, and the position gets its own font
  // back for the text that follows.
  if (position.UseLowAnsiCharactersFontName) {
    const std::u16string fontName = position.CharacterFormatting.FontName;
    position.CharacterFormatting.SetFontName(position.LowAnsiCharactersFontName);
    PieceTable().InsertParagraph(CharacterPropertiesOf(position), position.CharacterStyleIndex);
    position.CharacterFormatting.SetFontName(fontName);
  } else {
    PieceTable().InsertParagraph(CharacterPropertiesOf(position), position.CharacterStyleIndex);
  }
  ApplyParagraphFormatting(paragraphIndex, false);
  ApplyParagraphFrame(paragraphIndex);
}

void TdxRtfImporter::InsertSection() {
  TdxRtfInputPosition& position = Position();
  const int32_t paragraphIndex = position.ParagraphIndex();
  ApplyLineSpacing(position.ParagraphFormattingInfo());
  PieceTable().InsertSection(CharacterPropertiesOf(position), position.CharacterStyleIndex);
  // Passes true so that an empty paragraph holding only the section break gets no list number.
  ApplyParagraphFormatting(paragraphIndex, true);
}

// The last paragraph of a piece table already has its mark, so nothing is inserted; the formatting
// is written over the existing paragraph and its final run. There must be at least one paragraph.
void TdxRtfImporter::ApplyFormattingToLastParagraph() {
  TdxRtfInputPosition& position = Position();
  ApplyLineSpacing(position.ParagraphFormattingInfo());
  richedit::PieceTable& table = PieceTable();
  const int32_t last = int32_t(table.Paragraphs().size()) - 1;
  ApplyParagraphFormatting(last, false);
  ApplyParagraphFrame(last);
  Run& mark = table.RunAt(table.Paragraphs()[size_t(last)].LastRunIndex);
  mark.CharacterPropertiesIndex = CharacterPropertiesOf(position);
  mark.CharacterStyleIndex = position.CharacterStyleIndex;
}

void TdxRtfImporter::ApplyParagraphFormattingInfo(Paragraph& paragraph, const TdxRtfParagraphFormattingInfo& info) {
  // A style sheet left open holds the file's own style number, not one of the model's.
  if (info.StyleIndex < 0 || info.StyleIndex >= DocumentModel().ParagraphStyles.Count()) ThrowInvalidRtfFile();
  paragraph.ParagraphStyleIndex = info.StyleIndex;
  // Neighbouring paragraphs often have equal formatting, so the last result is kept and its cache
  // index reused without another lookup.
  if (FLastParagraphFormatting && *FLastParagraphFormatting == info.Properties) {
    paragraph.ParagraphPropertiesIndex = FLastParagraphPropertiesCacheIndex;
    return;
  }
  ParagraphProperties properties = info.Properties;
  SetAllUse(properties);
  paragraph.ParagraphPropertiesIndex = DocumentModel().ParagraphPropertiesCache.Intern(properties);
  // Keeps the properties as they were before SetAllUse, the same form in which the next
  // paragraph's are compared.
  FLastParagraphFormatting = info.Properties;
  FLastParagraphPropertiesCacheIndex = paragraph.ParagraphPropertiesIndex;
}

void TdxRtfImporter::ApplyParagraphFormatting(int32_t paragraphIndex, bool sectionBreak) {
  TdxRtfInputPosition& position = Position();
  const TdxRtfParagraphFormattingInfo& info = position.ParagraphFormattingInfo();
  richedit::PieceTable& table = PieceTable();
  Paragraph& paragraph = table.ParagraphAt(paragraphIndex);
  ApplyParagraphFormattingInfo(paragraph, info);
  if (NumberingAllowed(DocumentModel().DocumentCapabilities)) {
    // A list index from 0 up is a list of the model, and -2 is stored on the paragraph as it is.
    // Other negative values mean that the paragraph has no list.
    if (info.NumberingListIndex >= 0 || info.NumberingListIndex == -2) {
      // A paragraph whose first and last run are the same holds nothing but its mark.
      if (!(sectionBreak && paragraph.FirstRunIndex == paragraph.LastRunIndex)) {
        if (info.NumberingListIndex == -2)
          table.AddNumberingListToParagraph(paragraphIndex, -2, 0);
        else
          AddNumberingListToParagraph(paragraphIndex, info.NumberingListIndex, ListLevelOrFirst(info.ListLevelIndex));
      }
    } else if (!position.CurrentOldListSkipNumbering) {
      // A paragraph without a list also ends old-style numbering, unless
      // CurrentOldListSkipNumbering is set.
      position.CurrentOldMultiLevelListIndex = -2;
      position.CurrentOldSimpleListIndex = -2;
    }
  }
  table.ParagraphAt(paragraphIndex).TabsIndex = DocumentModel().TabsCache.Intern(info.Tabs);
  if (info.RtfTableStyleIndexForRowOrCell != 0)
    PieceTableInfo().ParagraphTableStyles[paragraphIndex] = info.RtfTableStyleIndexForRowOrCell;
}

void TdxRtfImporter::ApplyParagraphFrame(int32_t paragraphIndex) {
  richedit::DocumentModel& model = DocumentModel();
  if (!model.DocumentCapabilities.ParagraphFramesAllowed) return;
  Paragraph& paragraph = PieceTable().ParagraphAt(paragraphIndex);
  const std::optional<FrameProperties>& info = Position().ParagraphFrameFormattingInfo();
  // Relies on ApplyParagraphFormatting having set the paragraph's style first.
  const int32_t styleFrame = model.ParagraphStyles[paragraph.ParagraphStyleIndex].FrameIndex;
  if (info) {
    IsContainsParagraphFrame = true;
    FrameProperties frame = *info;
    SetAllUse(frame);
    const bool inherited = styleFrame != 0 && model.FramePropertiesCache[styleFrame] == frame;
    // A frame equal to that of the style is not stored again; index 0 leaves the paragraph without
    // one of its own.
    paragraph.FrameIndex = inherited ? 0 : model.FramePropertiesCache.Intern(frame);
  } else {
    // A new paragraph starts as a copy of the one before; its frame is its own.
    paragraph.FrameIndex = 0;
  }
}

// Writes the gathered settings to the last section of the model, so it has to be called while the
// section it is meant for is still the last.
void TdxRtfImporter::ApplySectionFormatting(bool skipNumbering) {
  richedit::DocumentModel& model = DocumentModel();
  TdxRtfInputPosition& position = Position();
  TdxRtfSectionFormattingInfo& info = position.SectionFormattingInfo();
  Section& section = model.Sections.back();
  info.Page.ValidatePaperKind();
  section.Page = info.Page;
  section.Margins = info.Margins;
  section.PageNumbering = info.PageNumbering;
  section.GeneralSettings = info.GeneralSectionInfo;
  section.LineNumbering = info.LineNumbering;
  section.Columns = info.Columns;
  section.FootNote = info.FootNote;
  section.EndNote = info.EndNote;
  const TdxRtfParagraphFormattingInfo& paragraphInfo = position.ParagraphFormattingInfo();
  if (skipNumbering || paragraphInfo.NumberingListIndex < 0 || !NumberingAllowed(model.DocumentCapabilities)) {
    position.CurrentOldSimpleListIndex = -2;
    position.CurrentOldMultiLevelListIndex = -2;
  } else if (!PieceTable().Paragraphs()[size_t(position.ParagraphIndex())].IsInList()) {
    AddNumberingListToParagraph(position.ParagraphIndex(), paragraphInfo.NumberingListIndex,
                                ListLevelOrFirst(paragraphInfo.ListLevelIndex));
  }
  // Overrides the page number copied above. A start number counts only in the first section or
  // when a restart is asked for: 5 in a second section without a restart becomes -1, and the
  // numbering continues.
  if ((model.Sections.size() == 1 || info.RestartPageNumbering) && info.PageNumbering.FirstPageNumber >= 0) {
    section.PageNumbering.FirstPageNumber = info.PageNumbering.FirstPageNumber;
    section.PageNumbering.ContinueNumbering = false;
  } else {
    section.PageNumbering.FirstPageNumber = -1;
    section.PageNumbering.ContinueNumbering = true;
  }
}

// Properties against a parent ------------------------------------------------------------------

#define KTV_RTF_APPLY(name) \
  if (info.Use##name() && !(info.name == parent.name)) target.Set##name(info.name);

// Writes only values that info sets and that differ from the parent, so the target goes on
// inheriting the rest. With a bold parent, bold is not written but an explicit non-bold is. Pass
// resetUse as true to clear earlier use marks first; otherwise they stay.
void TdxRtfImporter::ApplyCharacterProperties(CharacterProperties& target, const CharacterProperties& info,
                                              const CharacterProperties& parent, bool resetUse) {
  if (resetUse) target.ResetAllUse();
  KTV_RTF_APPLY(AllCaps)
  KTV_RTF_APPLY(Hidden)
  KTV_RTF_APPLY(FontBold)
  KTV_RTF_APPLY(FontItalic)
  KTV_RTF_APPLY(FontName)
  KTV_RTF_APPLY(DoubleFontSize)
  KTV_RTF_APPLY(FontUnderlineType)
  KTV_RTF_APPLY(ForeColor)
  KTV_RTF_APPLY(BackColor)
  KTV_RTF_APPLY(Script)
  KTV_RTF_APPLY(StrikeoutColor)
  KTV_RTF_APPLY(FontStrikeoutType)
  KTV_RTF_APPLY(StrikeoutWordsOnly)
  KTV_RTF_APPLY(UnderlineColor)
  KTV_RTF_APPLY(UnderlineWordsOnly)
  KTV_RTF_APPLY(NoProof)
}

void TdxRtfImporter::ApplyParagraphProperties(ParagraphProperties& target, const ParagraphProperties& info,
                                              const ParagraphProperties& parent, bool resetUse) {
  if (resetUse) target.ResetAllUse();
  KTV_RTF_APPLY(Alignment)
  KTV_RTF_APPLY(RightIndent)
  KTV_RTF_APPLY(FirstLineIndentType)
  KTV_RTF_APPLY(LeftIndent)
  KTV_RTF_APPLY(FirstLineIndent)
  KTV_RTF_APPLY(SuppressHyphenation)
  KTV_RTF_APPLY(SuppressLineNumbers)
  KTV_RTF_APPLY(ContextualSpacing)
  KTV_RTF_APPLY(PageBreakBefore)
  KTV_RTF_APPLY(BeforeAutoSpacing)
  KTV_RTF_APPLY(AfterAutoSpacing)
  KTV_RTF_APPLY(KeepWithNext)
  KTV_RTF_APPLY(KeepLinesTogether)
  KTV_RTF_APPLY(WidowOrphanControl)
  KTV_RTF_APPLY(OutlineLevel)
  KTV_RTF_APPLY(BackColor)
  KTV_RTF_APPLY(SpacingBefore)
  KTV_RTF_APPLY(SpacingAfter)
  // Type and amount go together; a spacing that compares unordered differs.
  if ((info.UseLineSpacingType() || info.UseLineSpacing()) &&
      (info.LineSpacingType != parent.LineSpacingType || !(info.LineSpacing == parent.LineSpacing))) {
    // Both are written even if only one was set or differs, as an amount has no meaning without
    // its type.
    target.SetLineSpacingType(info.LineSpacingType);
    target.SetLineSpacing(info.LineSpacing);
  }
  KTV_RTF_APPLY(LeftBorder)
  KTV_RTF_APPLY(RightBorder)
  KTV_RTF_APPLY(TopBorder)
  KTV_RTF_APPLY(BottomBorder)
}

#undef KTV_RTF_APPLY

#define KTV_RTF_APPLY_FIELD(type, name, init) \
  if (info.Use##name() && !(info.name == parent.name)) target.Set##name(info.name);

// Starts from an empty record, so the result holds just the differences from the parent. The field
// list macro expands the test once per property, which means a property added to that list is
// covered here too. The row and cell versions work the same way.
TableProperties TdxRtfImporter::ApplyTableProperties(const TableProperties& info, const TableProperties& parent) {
  TableProperties target;
  RICHEDIT_TABLE_PROPERTIES(KTV_RTF_APPLY_FIELD)
  return target;
}

TableRowProperties TdxRtfImporter::ApplyTableRowProperties(const TableRowProperties& info, const TableRowProperties& parent) {
  TableRowProperties target;
  RICHEDIT_TABLE_ROW_PROPERTIES(KTV_RTF_APPLY_FIELD)
  return target;
}

TableCellProperties TdxRtfImporter::ApplyTableCellProperties(const TableCellProperties& info,
                                                             const TableCellProperties& parent) {
  TableCellProperties target;
  RICHEDIT_TABLE_CELL_PROPERTIES(KTV_RTF_APPLY_FIELD)
  return target;
}

#undef KTV_RTF_APPLY_FIELD

void TdxRtfImporter::ApplyParagraphProperties(ParagraphProperties& target, int32_t parentParagraphRtfStyleIndex,
                                              TdxRtfParagraphFormattingInfo& info) const {
  const ParagraphProperties parent = GetStyleMergedParagraphProperties(parentParagraphRtfStyleIndex);
  // Must come before the comparison, since line spacing reaches info.Properties only through this
  // call.
  ApplyLineSpacing(info);
  ApplyParagraphProperties(target, info.Properties, parent, true);
}

TabFormattingInfo TdxRtfImporter::GetParagraphStyleTabs(int32_t paragraphStyleIndex) const {
  return dxParagraphStyleTabs(DocumentModel(), paragraphStyleIndex);
}

// Collects tabs from the style and then from its ancestors. A position already present is not
// added again, so the style nearest to the paragraph wins. An index outside the collection ends
// the walk, and the limit of 64 steps stops it when parents form a circle.
TabFormattingInfo dxParagraphStyleTabs(const richedit::DocumentModel& model, int32_t paragraphStyleIndex) {
  TabFormattingInfo tabs;
  for (int depth = 0; paragraphStyleIndex >= 0 && paragraphStyleIndex < model.ParagraphStyles.Count() && depth < 64; ++depth) {
    const ParagraphStyle& style = model.ParagraphStyles[paragraphStyleIndex];
    for (const TabInfo& tab : model.TabsCache[style.TabsIndex].Items)
      if (!tabs.Find(tab.Position)) tabs.Add(tab);
    paragraphStyleIndex = style.Parent;
  }
  return tabs;
}

TabFormattingInfo TdxRtfImporter::ApplyTabs(int32_t parentParagraphRtfStyleIndex, const TabFormattingInfo& imported) const {
  // The parent is given by the file's style number and must be mapped to the model's index before
  // its tabs are looked up.
  TabFormattingInfo normalized = NormalizeTabs(imported, GetParagraphStyleTabs(GetParagraphStyleIndex(parentParagraphRtfStyleIndex)));
  return normalized.Empty() ? imported : normalized;
}

// Piece tables the reader creates ------------------------------------------------------------------

richedit::PieceTable& TdxRtfImporter::AdoptPieceTable(std::unique_ptr<richedit::PieceTable> pieceTable) {
  // The importer owns the table until ReleasePieceTable is called. The returned reference stays
  // valid when more tables are adopted, because only the pointers move.
  FPendingPieceTables.push_back(std::move(pieceTable));
  return *FPendingPieceTables.back();
}

// Hands ownership to the caller. A table that is not pending, such as one released before, gives
// null.
std::unique_ptr<richedit::PieceTable> TdxRtfImporter::ReleasePieceTable(richedit::PieceTable& pieceTable) {
  for (auto it = FPendingPieceTables.begin(); it != FPendingPieceTables.end(); ++it)
    if (it->get() == &pieceTable) {
      std::unique_ptr<richedit::PieceTable> released = std::move(*it);
      FPendingPieceTables.erase(it);
      return released;
    }
  return nullptr;
}
