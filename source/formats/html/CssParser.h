// The CSS machinery that does not depend on HTML: the character-driven
// parser of style sheets and declaration lists, the table from property
// names to handlers, and the conversion of CSS lengths and angles to points
// and model units.  The HTML reader's TdxCssParser and the DOCX reader's
// shape-style parser both derive from TdxCustomCssParser.
#pragma once

#include "formats/html/CssProperties.h"
#include "formats/html/TextReader.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class TdxCssParserState : uint8_t {
  ReadSelector = 0, ReadPropertiesName, WaitColonSymbol, SkipProperties, WaitPropertiesValue,
  ReadPropertiesValueInQuotes, ReadPropertiesValueInApostrophe, ReadPropertiesValueInParentheses,
  ReadPropertiesValue, WaitPropertiesKeyword, ReadPropertiesKeyword, WaitStartComment, ReadComment,
  WaitEndComment, SkipNestedProperties
};

// One declaration's handler: the property set being built and the
// declaration's values (split at commas outside quotes and parentheses,
// quotes removed, the last value trimmed).
using TdxCssPropertiesTranslateHandler =
    std::function<void(TdxCssProperties& properties, const std::vector<std::u16string>& values)>;

// The name is upper-cased: every key of a handler table is added through it.
std::u16string UpperCaseCssKeyword(std::u16string_view name);

// Property name (upper case) to handler: a hash table of 467 buckets; keys
// compare exactly.
class TdxCssKeywordTranslatorTable {
 public:
  TdxCssKeywordTranslatorTable();
  // A key already present raises EListError "Duplicates not allowed".
  void Add(const std::u16string& key, TdxCssPropertiesTranslateHandler handler);
  void AddOrSetValue(const std::u16string& key, TdxCssPropertiesTranslateHandler handler);
  bool TryGetValue(std::u16string_view key, TdxCssPropertiesTranslateHandler& handler) const;
  // The handler of the key, or none.
  const TdxCssPropertiesTranslateHandler* Find(std::u16string_view key) const;
  bool ContainsKey(std::u16string_view key) const { return Find(key) != nullptr; }
  std::vector<std::u16string> Keys() const;  // bucket order
  size_t Count() const { return count_; }
  void Clear();

 private:
  struct Item {
    std::u16string key;
    TdxCssPropertiesTranslateHandler handler;
    uint32_t hash;
  };
  Item* FindItem(std::u16string_view key, uint32_t hash);
  std::vector<std::vector<Item>> buckets_;
  size_t count_ = 0;
};

class TdxCustomCssParser {
 public:
  explicit TdxCustomCssParser(richedit::DocumentModel& model);
  virtual ~TdxCustomCssParser();
  TdxCustomCssParser(const TdxCustomCssParser&) = delete;
  TdxCustomCssParser& operator=(const TdxCustomCssParser&) = delete;

  virtual const TdxCssKeywordTranslatorTable& GetCssKeywordTable() const = 0;
  // A declaration list without selector and braces (a style attribute): none
  // when the reader holds nothing, else at most one rule with an empty selector.
  virtual TdxCssElementList* ParseAttribute(TdxTextReader& reader);
  // A style sheet: none when the reader holds nothing, else the parser's own
  // rule list, whose rules the caller takes.
  virtual TdxCssElementList* Parse(TdxTextReader& reader);

  richedit::DocumentModel& DocumentModel() const { return FDocumentModel; }
  TdxCssParserState State() const { return FState; }

 protected:
  virtual void ChangeState(TdxCssParserState state);
  virtual void EndProperty();
  // Looks the declaration's name up and calls its handler; a declaration
  // whose handler fails is skipped.
  virtual void TranslateProperty();

 private:
  void Run(TdxTextReader& reader);
  void HandleChar(char16_t ch);
  bool HandleCommonChar(char16_t ch);
  void CloseBlock();
  void AddRule(std::unique_ptr<TdxSelector> selector);
  void ClearDeclaration();

  richedit::DocumentModel& FDocumentModel;
  std::u16string FSelectorsText;
  TdxSelectorList FSelectors;
  TdxCssElementList FCssElementCollection;
  TdxCssParserState FState = TdxCssParserState::ReadSelector;
  TdxCssParserState FParentState = TdxCssParserState::ReadSelector;
  std::u16string FProperties, FPropertiesValue, FPropertiesKeyword;
  std::vector<std::u16string> FPropertiesValues;
  std::unique_ptr<TdxCssProperties> FCssProperties;
  int32_t FBracketCount = 0;
};

// A CSS length of a shape style: the number before the suffix and the unit
// type px 1, pt 2, pc 3, in 4, mm 5, cm 6, % 7, em 8, ex 9 (no suffix: px).
// An unknown suffix raises EInvalidArgument "UnitType"; a number outside
// -32768..32767 raises ERangeError "value".  Pixels are whole numbers.
struct TdxUnit {
  double FValue = 0;
  int32_t FType = 1;
  bool FHasValue = false;
  TdxUnit() = default;
  explicit TdxUnit(std::u16string_view text);
};

// An angle: no suffix degrees (type 10), "fd" 1/65536 degree (type 11).
struct TdxRotationUnit {
  double FValue = 0;
  int32_t FType = 10;
  bool FHasValue = false;
  TdxRotationUnit() = default;
  explicit TdxRotationUnit(std::u16string_view text);
};

struct TdxCssUnitContext {
  int32_t BaseSize = 0;
  float EmFactor = 1.0f;
  float ExFactor = 0.5f;
  float Dpi = 96.0f;
  static void Init(TdxCssUnitContext& context) { context = TdxCssUnitContext(); }
};

class TdxCssUnitConverter {
 public:
  explicit TdxCssUnitConverter(const richedit::UnitConverter& converter) : FUnitConverter(converter) {}
  float ToPoints(const TdxUnit& unit, const TdxCssUnitContext& context) const;
  // PointsToModelUnitsF of the points, truncated toward zero.
  int32_t ToModelUnits(const TdxUnit& unit, const TdxCssUnitContext& context) const;
  int32_t ToModelUnits(const TdxUnit& unit) const;
  int32_t DegreesToModelUnits(const TdxRotationUnit& angle) const;
  int32_t AngleToModelUnits(const TdxRotationUnit& angle) const;

 private:
  const richedit::UnitConverter& FUnitConverter;
};

// A float as a whole number: halves to even, NaN 0, clamped to Int32.
int32_t RoundToInt32(double value);
