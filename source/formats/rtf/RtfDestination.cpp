/*
 * Gives RTF destinations their common dispatch: the public Process methods forward to overridable
 * Core methods and then mark the destination non-empty. A control word or symbol is looked up in
 * the table of the destination's class first and in the default table second. The handler found
 * acts through the importer: it changes the parsing state or code page, sends characters on, or
 * installs another destination.
 */
#include "formats/rtf/RtfDestination.h"

#include "formats/common/Errors.h"
#include "formats/containers/crypto/Checksums.h"
#include "formats/rtf/RtfAuxiliaryDestinations.h"
#include "formats/rtf/RtfImporter.h"
#include "formats/rtf/RtfStringValueDestinations.h"

#include <algorithm>
#include <iterator>

// Text is only a view, so the characters must outlive the keyword. Words of up to 64 characters
// are widened on the stack, which spares a string allocation for each control word read.
TdxRtfKeyword::TdxRtfKeyword(std::string_view text) : Text(text) {
  char16_t buffer[64];
  if (text.size() <= std::size(buffer)) {
    std::copy(text.begin(), text.end(), buffer);
    Hash = dxElfHashIgnoreCaseBuffer(buffer, text.size());
  } else {
    Hash = dxElfHashIgnoreCase(std::u16string(text.begin(), text.end()));
  }
}

// Tables ------------------------------------------------------------------------

void TdxKeywordTranslatorTable::Add(std::string_view keyword, TdxTranslateKeywordEvent handler) {
  // The hash ignores case but the comparison doesn't: "Pard" and "pard" share a bucket yet count
  // as two different words.
  auto& bucket = FBuckets[TdxRtfKeyword(keyword).Hash % kBucketCount];
  for (const Entry& entry : bucket)
    if (entry.Keyword == keyword) throw EListError("Duplicates not allowed");
  bucket.push_back({std::string(keyword), handler});
  ++FCount;
}

// Reuses the hash stored in the keyword, so trying a second table costs no new hashing. An unknown
// word gives nullptr.
TdxTranslateKeywordEvent TdxKeywordTranslatorTable::Find(const TdxRtfKeyword& keyword) const {
  for (const Entry& entry : FBuckets[keyword.Hash % kBucketCount])
    if (entry.Keyword == keyword.Text) return entry.Handler;
  return nullptr;
}

void TdxControlCharTranslatorTable::Add(char16_t ch, TdxTranslateControlCharEvent handler) {
  if (Find(ch)) throw EListError("Duplicates not allowed");
  FItems.emplace_back(ch, handler);
}

TdxTranslateControlCharEvent TdxControlCharTranslatorTable::Find(char16_t ch) const {
  for (const auto& [c, handler] : FItems)
    if (c == ch) return handler;
  return nullptr;
}

// Destination base ------------------------------------------------------------------

TdxRichEditRtfDestinationBase::TdxRichEditRtfDestinationBase(TdxRtfImporter& importer)
    : FImporter(&importer), FPieceTable(&importer.PieceTable()) {
  TdxRtfInputPosition& position = importer.Position();
  position.SetRtfFormattingInfo(position.RtfFormattingInfo().Clone());
}

void TdxRichEditRtfDestinationBase::ProcessBinChar(uint8_t ch) {
  ProcessBinCharCore(ch);
  FNonEmpty = true;
}

void TdxRichEditRtfDestinationBase::ProcessRawText(const uint8_t* bytes, size_t count) {
  ProcessRawTextCore(bytes, count);
  FNonEmpty = true;
}

void TdxRichEditRtfDestinationBase::ProcessChar(char16_t ch) {
  ProcessCharCore(ch);
  FNonEmpty = true;
}

// The mark is set after the handler has run, so OptionalGroupCharHandler still sees the state from
// before this symbol. Set earlier, it would make every "\*" look as if something preceded it.
void TdxRichEditRtfDestinationBase::ProcessControlChar(char16_t ch) {
  ProcessControlCharCore(ch);
  FNonEmpty = true;
}

bool TdxRichEditRtfDestinationBase::ProcessKeyword(const TdxRtfKeyword& keyword, int32_t parameterValue,
                                                   bool hasParameter) {
  const bool found = ProcessKeywordCore(keyword, parameterValue, hasParameter);
  // Even a word that no table knows counts as content; the caller learns about it from the result.
  FNonEmpty = true;
  return found;
}

void TdxRichEditRtfDestinationBase::ProcessText(std::u16string_view text) {
  ProcessTextCore(text);
  FNonEmpty = true;
}

void TdxRichEditRtfDestinationBase::BeforeNestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {
  BeforeNestedGroupFinishedCore(destination);
  FNonEmpty = true;
}

void TdxRichEditRtfDestinationBase::ProcessControlCharCore(char16_t ch) {
  TdxTranslateControlCharEvent handler = nullptr;
  if (const TdxControlCharTranslatorTable* own = GetControlCharHT()) handler = own->Find(ch);
  // The default table is asked only when the class has no handler of its own, so a class can
  // override a symbol. A symbol found in neither table is dropped silently.
  if (!handler) handler = dxRtfDefaultControlCharTable().Find(ch);
  if (handler) handler(*FImporter, ch);
}

bool TdxRichEditRtfDestinationBase::ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue,
                                                       bool hasParameter) {
  if (const TdxKeywordTranslatorTable* own = GetKeywordHT())
    if (TdxTranslateKeywordEvent handler = own->Find(keyword)) {
      // A handler in the class's own table ends the search, so the default handler for the same
      // word doesn't run as well.
      handler(*FImporter, parameterValue, hasParameter);
      return true;
    }
  return ProcessDefaultKeyword(keyword, parameterValue, hasParameter);
}

bool TdxRichEditRtfDestinationBase::ProcessDefaultKeyword(const TdxRtfKeyword& keyword, int32_t parameterValue,
                                                          bool hasParameter) {
  TdxTranslateKeywordEvent handler = dxRtfDefaultKeywordTable().Find(keyword);
  if (!handler) return false;
  handler(*FImporter, parameterValue, hasParameter);
  return true;
}

const std::array<uint8_t, 256> kRtfHexDigitValues = [] {
  std::array<uint8_t, 256> values{};
  for (int ch = '0'; ch <= '9'; ++ch) values[size_t(ch)] = uint8_t(ch - '0');
  for (int ch = 'a'; ch <= 'z'; ++ch) values[size_t(ch)] = uint8_t(ch - 'a' + 10);
  for (int ch = 'A'; ch <= 'Z'; ++ch) values[size_t(ch)] = uint8_t(ch - 'A' + 10);
  return values;
}();

// Shared handlers -------------------------------------------------------------------------

void BinKeywordHandler(TdxRtfImporter& importer, int32_t parameterValue, bool hasParameter) {
  // The count must be stored before the parser enters the binary state. With "\bin0" or a bare
  // "\bin" no data bytes follow, so the parsing state stays as it is and only the skip count is
  // lowered.
  if (hasParameter && parameterValue != 0) {
    importer.SetBinCharCount(parameterValue);
    importer.StateManager().ParsingState = TdxRichEditRtfParsingState::BinData;
  } else {
    importer.DecreaseSkipCount();
  }
}

void UnicodeKeywordHandler(TdxRtfImporter& importer, int32_t parameterValue, bool) {
  // RTF writes codes above 32767 as negative numbers, and the cast to 16 bits restores them: -3913
  // becomes 0xF0B7. That lies in the private-use range of symbol fonts, so 0xF000 is taken off and
  // 0x00B7 is passed on.
  char16_t ch = char16_t(uint16_t(parameterValue));
  if (ch >= 0xF020 && ch <= 0xF0FF) ch = char16_t(ch - 0xF000);
  importer.ParseUnicodeChar(ch);
}

void EscapedCharHandler(TdxRtfImporter& importer, char16_t& ch) {
  // Bytes collected earlier must reach the destination first, or the escaped character would
  // overtake the text in front of it.
  importer.FlushDecoder();
  importer.Destination().ProcessChar(ch);
}

void SwitchToHexCharHandler(TdxRtfImporter& importer, char16_t&) {
  // Only the parsing state changes. The decoder isn't flushed here, so a lead byte already
  // collected can still be joined by its trail byte.
  importer.StateManager().ParsingState = TdxRichEditRtfParsingState::HexData;
}

void OptionalGroupCharHandler(TdxRtfImporter& importer, char16_t&) {
  // "\*" has meaning only at the start of a group; once the destination has received something, it
  // is ignored.
  if (importer.Destination().NonEmpty()) return;
  importer.FlushDecoder();
  // The current depth of the state stack identifies the group that was marked optional.
  importer.SetOptionalGroupLevel(importer.StateManager().StateCount());
}

void SkipGroupKeywordHandler(TdxRtfImporter& importer, int32_t, bool) {
  importer.SetDestination(std::make_shared<TdxSkipDestination>(importer));
}

// Default tables ------------------------------------------------------------------------------

namespace {

// Sets both the document-wide default and the code page in force now; changing just one would
// leave the two out of step.
void SetDefaultCodePage(TdxRtfImporter& importer, uint32_t codePage) {
  importer.DocumentProperties().DefaultCodePage = codePage;
  importer.SetCodePage(codePage);
}

TdxKeywordTranslatorTable CreateDefaultKeywordTable() {
  TdxKeywordTranslatorTable table;
  table.Add("bin", BinKeywordHandler);
  table.Add("colortbl", [](TdxRtfImporter& importer, int32_t, bool) {
    importer.SetDestination(std::make_shared<TdxColorTableDestination>(importer));
  });
  table.Add("fonttbl", [](TdxRtfImporter& importer, int32_t, bool) {
    importer.SetDestination(std::make_shared<TdxFontTableDestination>(importer, false));
  });
  table.Add("protusertbl", [](TdxRtfImporter& importer, int32_t, bool) {
    importer.SetDestination(std::make_shared<TdxUserTableDestination>(importer));
  });
  // Unlike "\mac", "\pc" and "\pca", this switches only the current code page and leaves the
  // document's default alone.
  table.Add("ansi", [](TdxRtfImporter& importer, int32_t, bool) { importer.SetCodePage(dxRtfDefaultAnsiCodePage()); });
  table.Add("mac", [](TdxRtfImporter& importer, int32_t, bool) { SetDefaultCodePage(importer, 10000); });
  table.Add("pc", [](TdxRtfImporter& importer, int32_t, bool) { SetDefaultCodePage(importer, 437); });
  table.Add("pca", [](TdxRtfImporter& importer, int32_t, bool) { SetDefaultCodePage(importer, 850); });
  table.Add("ansicpg", [](TdxRtfImporter& importer, int32_t value, bool hasParameter) {
    // A bare "\ansicpg" names no page and changes nothing.
    if (hasParameter) SetDefaultCodePage(importer, uint32_t(value));
  });
  table.Add("hyphauto", [](TdxRtfImporter& importer, int32_t value, bool hasParameter) {
    // A bare "\hyphauto" turns hyphenation on, as does "\hyphauto1"; only an explicit 0 turns it
    // off.
    importer.DocumentModel().DocumentProperties.HyphenateDocument = !hasParameter || value != 0;
  });
  return table;
}

TdxControlCharTranslatorTable CreateDefaultControlCharTable() {
  TdxControlCharTranslatorTable table;
  table.Add(u'\'', SwitchToHexCharHandler);
  table.Add(u'*', OptionalGroupCharHandler);
  return table;
}

// Adds the escaped backslash and braces, which the default table lacks, so that they become part
// of a name. "\*" isn't listed and is still found through the default table.
TdxControlCharTranslatorTable CreateNameControlCharTable() {
  TdxControlCharTranslatorTable table;
  table.Add(u'\'', SwitchToHexCharHandler);
  table.Add(u'\\', EscapedCharHandler);
  table.Add(u'{', EscapedCharHandler);
  table.Add(u'}', EscapedCharHandler);
  return table;
}

}  // namespace

const TdxKeywordTranslatorTable& dxRtfDefaultKeywordTable() {
  // Built on the first call, which C++ makes safe across threads, and constant afterwards, so
  // references to it can be kept while the program runs.
  static const TdxKeywordTranslatorTable table = CreateDefaultKeywordTable();
  return table;
}

const TdxControlCharTranslatorTable& dxRtfDefaultControlCharTable() {
  static const TdxControlCharTranslatorTable table = CreateDefaultControlCharTable();
  return table;
}

const TdxControlCharTranslatorTable& dxRtfNameControlCharTable() {
  static const TdxControlCharTranslatorTable table = CreateNameControlCharTable();
  return table;
}
