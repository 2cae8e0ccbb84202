// The contract of every RTF destination: what a group does with the control
// words, control symbols, text and binary data that reach it, the keyword and
// control-symbol tables each destination class looks words up in (built once,
// shared by every instance), the shared handlers and the default tables
// consulted after a class's own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace richedit {
class PieceTable;
}
class TdxRtfImporter;

// A control word as the tokenizer read it: its letters and their
// case-insensitive hash, computed once for every table it is looked up in.
struct TdxRtfKeyword {
  explicit TdxRtfKeyword(std::string_view text);
  std::string_view Text;
  uint32_t Hash;
};

// A control word without a number arrives with 0 and false.
using TdxTranslateKeywordEvent = void (*)(TdxRtfImporter& importer, int32_t parameterValue, bool hasParameter);
using TdxTranslateControlCharEvent = void (*)(TdxRtfImporter& importer, char16_t& ch);

// Control word to handler; exact, case-sensitive lookup over a hashed table.
class TdxKeywordTranslatorTable {
 public:
  // A word that is already present raises EListError "Duplicates not allowed".
  void Add(std::string_view keyword, TdxTranslateKeywordEvent handler);
  TdxTranslateKeywordEvent Find(const TdxRtfKeyword& keyword) const;
  bool Contains(std::string_view keyword) const { return Find(TdxRtfKeyword(keyword)) != nullptr; }
  int32_t Count() const { return FCount; }

 private:
  static constexpr size_t kBucketCount = 467;
  struct Entry {
    std::string Keyword;
    TdxTranslateKeywordEvent Handler;
  };
  std::array<std::vector<Entry>, kBucketCount> FBuckets;
  int32_t FCount = 0;
};

class TdxControlCharTranslatorTable {
 public:
  void Add(char16_t ch, TdxTranslateControlCharEvent handler);
  TdxTranslateControlCharEvent Find(char16_t ch) const;

 private:
  std::vector<std::pair<char16_t, TdxTranslateControlCharEvent>> FItems;
};

class TdxRichEditRtfDestinationBase {
 public:
  // Takes the importer's current piece table and gives the input position
  // its own copy of the group's code-page state.
  explicit TdxRichEditRtfDestinationBase(TdxRtfImporter& importer);
  virtual ~TdxRichEditRtfDestinationBase() = default;
  TdxRichEditRtfDestinationBase(const TdxRichEditRtfDestinationBase&) = delete;
  TdxRichEditRtfDestinationBase& operator=(const TdxRichEditRtfDestinationBase&) = delete;

  // True for destinations that keep text: the decoder then hands a decoded
  // run of two or more characters over in one call.
  virtual bool CanAppendText() const { return false; }
  // The destination a nested group starts with.
  virtual std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() = 0;
  virtual void IncreaseGroupLevel() {}
  // While the group's own state is still current.
  virtual void BeforePopRtfState() {}
  // After the group closed and the outer state is back.
  virtual void AfterPopRtfState() {}
  // On the outer destination, once a nested group closed.
  virtual void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {}
  virtual richedit::PieceTable& PieceTable() const { return *FPieceTable; }
  // True for the destinations that drop their group.
  virtual bool IsSkipDestination() const { return false; }

  void ProcessBinChar(uint8_t ch);
  void ProcessChar(char16_t ch);
  void ProcessControlChar(char16_t ch);
  bool ProcessKeyword(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter);
  void ProcessText(std::u16string_view text);
  // True for destinations that take text bytes without decoding (hex digits)
  // through ProcessRawText.
  virtual bool TakesRawText() const { return false; }
  void ProcessRawText(const uint8_t* bytes, size_t count);
  void BeforeNestedGroupFinished(TdxRichEditRtfDestinationBase& destination);
  bool NonEmpty() const { return FNonEmpty; }
  TdxRtfImporter& Importer() const { return *FImporter; }

 protected:
  virtual void ProcessBinCharCore(uint8_t ch) {}
  virtual void ProcessCharCore(char16_t ch) {}
  // The class's control-symbol table, then the default one.
  virtual void ProcessControlCharCore(char16_t ch);
  // The class's keyword table, then the default one; false when neither has the word.
  virtual bool ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter);
  virtual void ProcessTextCore(std::u16string_view text) {}
  virtual void ProcessRawTextCore(const uint8_t* bytes, size_t count) {}
  virtual void BeforeNestedGroupFinishedCore(TdxRichEditRtfDestinationBase& destination) {}
  virtual const TdxControlCharTranslatorTable* GetControlCharHT() const { return nullptr; }
  virtual const TdxKeywordTranslatorTable* GetKeywordHT() const { return nullptr; }
  // Looks the word up in the default table only.
  bool ProcessDefaultKeyword(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter);

 private:
  TdxRtfImporter* FImporter;
  richedit::PieceTable* FPieceTable;
  bool FNonEmpty = false;
};

// The tables every destination falls back to.
const TdxKeywordTranslatorTable& dxRtfDefaultKeywordTable();
const TdxControlCharTranslatorTable& dxRtfDefaultControlCharTable();
// Names and string values (styles, fonts, bookmarks, variables...): "\\",
// "\{" and "\}" stand for their characters, "\'" starts a hex byte.
const TdxControlCharTranslatorTable& dxRtfNameControlCharTable();

// Shared handlers that several destination classes register.
void BinKeywordHandler(TdxRtfImporter& importer, int32_t parameterValue, bool hasParameter);
void UnicodeKeywordHandler(TdxRtfImporter& importer, int32_t parameterValue, bool hasParameter);
void EscapedCharHandler(TdxRtfImporter& importer, char16_t& ch);
void SwitchToHexCharHandler(TdxRtfImporter& importer, char16_t& ch);
void OptionalGroupCharHandler(TdxRtfImporter& importer, char16_t& ch);
// The value of a digit of RTF hex text: "0"-"9" 0-9, letters 10-35 (so
// "G" counts 16), anything else 0.
extern const std::array<uint8_t, 256> kRtfHexDigitValues;
inline int dxRtfHexDigitValue(int ch) { return ch >= 0 && ch < 256 ? kRtfHexDigitValues[size_t(ch)] : 0; }

// Drops the rest of the group (a skip destination becomes current).
void SkipGroupKeywordHandler(TdxRtfImporter& importer, int32_t parameterValue, bool hasParameter);
