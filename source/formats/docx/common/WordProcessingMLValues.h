// The value tables shared by the DOCX reader and writer: every enumerated
// property of the document model with its two written forms, the Office
// Open XML form ("dotDash") and the WordprocessingML 2003 form ("dot-dash"),
// and the lookups in both directions.  The tables are built once, on first
// use, and are read-only afterwards.
#pragma once

#include "components/richedit/model/Types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Values of the model's integer fields that the tables translate.
// TableFloatingPosition: HorizontalAnchor, VerticalAnchor, HorizontalAlign, VerticalAlign.
enum class TdxHorizontalAnchorTypes : int32_t { Column = 0, Margin, Page };
enum class TdxVerticalAnchorTypes : int32_t { Margin = 0, Page, Paragraph };
enum class TdxHorizontalAlignMode : int32_t { None = 0, Center, Inside, Left, Outside, Right };
enum class TdxVerticalAlignMode : int32_t { None = 0, Bottom, Center, Inline, Inside, Outside, Top };
// FloatingObjectProperties: RelativeWidthFrom, RelativeHeightFrom.
enum class TdxFloatingObjectRelativeFromHorizontal : int32_t {
  Margin = 0, Page, LeftMargin, RightMargin, InsideMargin, OutsideMargin
};
enum class TdxFloatingObjectRelativeFromVertical : int32_t {
  Margin = 0, Page, TopMargin, BottomMargin, InsideMargin, OutsideMargin
};

// One value in its two forms.
struct TdxWordProcessingMLValue {
  TdxWordProcessingMLValue() = default;
  // The 2003 form is derived: each upper-case letter becomes a hyphen and
  // the letter in lower case ("thinThickSmallGap" gives "thin-thick-small-gap").
  explicit TdxWordProcessingMLValue(std::u16string_view openXmlValue);
  TdxWordProcessingMLValue(std::u16string_view openXmlValue, std::u16string_view wordMLValue);

  std::u16string FOpenXmlValue;
  bool FValuesAreEqual = true;
  std::u16string FWordMLValue;
};

// A map keyed by the ordinals 0..size-1 of an enumeration.
class TdxEnumeratedMap {
 public:
  explicit TdxEnumeratedMap(int32_t size);
  // A present key raises EListError "Duplicates not allowed"; a key outside
  // 0..size-1 raises ERangeError "Key = <key>".
  void Add(int32_t key, TdxWordProcessingMLValue value);
  void AddOrSetValue(int32_t key, TdxWordProcessingMLValue value);
  bool ContainsKey(int32_t key) const;
  const TdxWordProcessingMLValue* TryGetValue(int32_t key) const;
  void Remove(int32_t key);
  int32_t Count() const { return count_; }
  int32_t Size() const { return int32_t(present_.size()); }

 private:
  void CheckKey(int32_t key) const;
  std::vector<bool> present_;
  std::vector<TdxWordProcessingMLValue> values_;
  int32_t count_ = 0;
};

// Lookups over an enumeration's map; every string comparison is exact and
// case-sensitive.
class TdxMLDictionaryCore {
 public:
  explicit TdxMLDictionaryCore(int32_t size) : map_(size) {}
  void Add(int32_t key, TdxWordProcessingMLValue value) { map_.Add(key, std::move(value)); }
  const TdxEnumeratedMap& Map() const { return map_; }
  // Raises EListError "Item not found" for an absent key.
  const TdxWordProcessingMLValue& GetItem(int32_t key) const;
  // The lowest key whose form equals the value, else the default.
  int32_t GetKeyByOpenXmlStringDef(std::u16string_view value, int32_t def) const;
  int32_t GetKeyByWordMLStringDef(std::u16string_view value, int32_t def) const;
  // One ascending pass: a key whose Office Open XML form matches and whose
  // forms are equal wins at once; otherwise the last such match with
  // differing forms, else the last 2003 match, else the default.
  int32_t GetKeyByStringDef(std::u16string_view value, int32_t def) const;
  // The highest key whose form matches; the key is untouched when none does.
  bool TryGetKeyByOpenXmlString(std::u16string_view value, int32_t& key) const;
  bool TryGetKeyByWordMLString(std::u16string_view value, int32_t& key) const;

 private:
  TdxEnumeratedMap map_;
};

template <class T>
class TdxMLDictionary : public TdxMLDictionaryCore {
 public:
  explicit TdxMLDictionary(int32_t size) : TdxMLDictionaryCore(size) {}
  void AddValue(T key, std::u16string_view value) { Add(key, TdxWordProcessingMLValue(value)); }
  void Add(T key, TdxWordProcessingMLValue value) { TdxMLDictionaryCore::Add(int32_t(key), std::move(value)); }
  bool ContainsKey(T key) const { return Map().ContainsKey(int32_t(key)); }
  const TdxWordProcessingMLValue* TryGetValue(T key) const { return Map().TryGetValue(int32_t(key)); }
  const TdxWordProcessingMLValue& GetItem(T key) const { return TdxMLDictionaryCore::GetItem(int32_t(key)); }
  // The row of key, or the row of fallback when key has none.
  const TdxWordProcessingMLValue& ValueOrDefault(T key, T fallback) const {
    const TdxWordProcessingMLValue* value = TryGetValue(key);
    return value ? *value : GetItem(fallback);
  }
  T GetKeyByOpenXmlStringDef(std::u16string_view value, T def) const {
    return T(TdxMLDictionaryCore::GetKeyByOpenXmlStringDef(value, int32_t(def)));
  }
  T GetKeyByWordMLStringDef(std::u16string_view value, T def) const {
    return T(TdxMLDictionaryCore::GetKeyByWordMLStringDef(value, int32_t(def)));
  }
  T GetKeyByStringDef(std::u16string_view value, T def) const {
    return T(TdxMLDictionaryCore::GetKeyByStringDef(value, int32_t(def)));
  }
  bool TryGetKeyByOpenXmlString(std::u16string_view value, T& key) const { return TryGet(value, key, true); }
  bool TryGetKeyByWordMLString(std::u16string_view value, T& key) const { return TryGet(value, key, false); }

 private:
  bool TryGet(std::u16string_view value, T& key, bool openXml) const {
    int32_t found = 0;
    const bool ok = openXml ? TdxMLDictionaryCore::TryGetKeyByOpenXmlString(value, found)
                            : TdxMLDictionaryCore::TryGetKeyByWordMLString(value, found);
    if (ok) key = T(found);
    return ok;
  }
};

// A small table keyed by a character or a colour, in insertion order.
template <class K>
class TdxValueTable {
 public:
  void Add(K key, std::u16string_view value) { items_.emplace_back(key, TdxWordProcessingMLValue(value)); }
  const TdxWordProcessingMLValue* TryGetValue(K key) const {
    for (const auto& item : items_)
      if (item.first == key) return &item.second;
    return nullptr;
  }
  // The first key whose Office Open XML (or 2003) form equals the value.
  bool TryGetKey(std::u16string_view value, K& key) const {
    for (const auto& item : items_)
      if (item.second.FOpenXmlValue == value || item.second.FWordMLValue == value) {
        key = item.first;
        return true;
      }
    return false;
  }
  const std::vector<std::pair<K, TdxWordProcessingMLValue>>& Items() const { return items_; }

 private:
  std::vector<std::pair<K, TdxWordProcessingMLValue>> items_;
};

using TdxStringsDictionary = std::unordered_map<std::u16string, std::u16string>;
using TdxStringColorDictionary = std::unordered_map<std::u16string, richedit::Color>;

// The 43 tables, built in this order, and the two position-type tables of
// VML pictures ("text" Column, "char" Character, "left-margin-area" ...).
struct TdxWordProcessingMLTables {
  TdxWordProcessingMLTables();

  TdxMLDictionary<TdxHorizontalAnchorTypes> HorizontalAnchorTypes{3};                                  // 1
  TdxMLDictionary<richedit::BorderLineStyle> BorderLineStyles{192};                                   // 2
  TdxValueTable<char16_t> ChapterSeparators;                                                           // 3
  TdxMLDictionary<richedit::ConditionalTableStyleFormattingType> ConditionalTableStyleTypes{13};      // 4
  TdxStringsDictionary PictureContentTypes;                                                            // 5
  TdxMLDictionary<TdxFloatingObjectRelativeFromHorizontal> VmlRelativeFromHorizontal{6};              // 6
  TdxMLDictionary<TdxFloatingObjectRelativeFromVertical> VmlRelativeFromVertical{6};                  // 7
  TdxMLDictionary<richedit::ShapeHorizontalAlignment> ShapeHorizontalAlignments{6};                   // 8
  TdxMLDictionary<richedit::ShapeHorizontalPositionType> ShapeHorizontalPositionTypes{8};             // 9
  TdxMLDictionary<TdxFloatingObjectRelativeFromHorizontal> RelativeFromHorizontal{6};                 // 10
  TdxMLDictionary<TdxFloatingObjectRelativeFromVertical> RelativeFromVertical{6};                     // 11
  TdxMLDictionary<richedit::FloatingObjectTextWrapSide> TextWrapSides{4};                             // 12
  TdxMLDictionary<richedit::FloatingObjectTextWrapType> TextWrapTypes{6};                             // 13
  TdxMLDictionary<richedit::ShapeVerticalAlignment> ShapeVerticalAlignments{6};                       // 14
  TdxMLDictionary<richedit::ShapeVerticalPositionType> ShapeVerticalPositionTypes{8};                 // 15
  TdxMLDictionary<richedit::FootNotePosition> FootNotePositions{4};                                   // 16
  TdxMLDictionary<richedit::HeightUnitType> HeightUnitTypes{3};                                       // 17
  TdxMLDictionary<TdxHorizontalAlignMode> HorizontalAlignModes{6};                                    // 18
  TdxMLDictionary<richedit::LineNumberingRestart> LineNumberingRestarts{3};                           // 19
  // Restart of footnote and endnote numbers: Office Open XML names them
  // apart from the line numbering's restarts ("eachPage", "eachSect").
  TdxMLDictionary<richedit::LineNumberingRestart> NoteNumberingRestarts{3};
  TdxMLDictionary<richedit::LineSpacingType> LineSpacingTypes{6};                                     // 20
  TdxMLDictionary<richedit::ListNumberAlignment> ListNumberAlignments{3};                             // 21
  TdxValueTable<char16_t> ListLevelSuffixes;                                                           // 22
  TdxMLDictionary<richedit::MergingState> MergingStates{3};                                           // 23
  TdxMLDictionary<richedit::NumberingType> NumberingListTypes{3};                                     // 24
  TdxMLDictionary<richedit::NumberingFormat> NumberingFormats{60};                                    // 25
  TdxMLDictionary<richedit::ParagraphAlignment> ParagraphAlignments{4};                               // 26
  TdxValueTable<richedit::Color> HighlightColors;                                                      // 27
  TdxStringsDictionary RangePermissionGroups;                                                          // 28
  TdxStringColorDictionary PresetColors;                                                               // 29
  TdxValueTable<char16_t> RunBreaks;                                                                   // 30
  TdxMLDictionary<richedit::SectionStartType> SectionStartTypes{5};                                   // 31
  TdxMLDictionary<richedit::ShadingPattern> ShadingPatterns{38};                                      // 32
  TdxMLDictionary<richedit::TabAlignment> TabAlignments{4};                                           // 33
  TdxMLDictionary<richedit::TabLeader> TabLeaders{7};                                                 // 34
  TdxMLDictionary<richedit::TableLayoutType> TableLayoutTypes{2};                                     // 35
  TdxMLDictionary<richedit::TableRowAlignment> TableRowAlignments{6};                                 // 36
  TdxMLDictionary<richedit::VerticalAlignment> TextBoxVerticalAlignments{4};                          // 37
  TdxMLDictionary<richedit::TextDirection> TextDirections{6};                                         // 38
  TdxMLDictionary<richedit::UnderlineType> UnderlineTypes{18};                                        // 39
  TdxMLDictionary<richedit::VerticalAlignment> VerticalAlignments{4};                                 // 40
  TdxMLDictionary<TdxVerticalAlignMode> VerticalAlignModes{7};                                        // 41
  TdxMLDictionary<TdxVerticalAnchorTypes> VerticalAnchorTypes{3};                                     // 42
  TdxMLDictionary<richedit::WidthUnitType> WidthUnitTypes{4};                                         // 43

  TdxMLDictionary<richedit::ShapeHorizontalPositionType> VmlHorizontalPositionTypes{8};
  TdxMLDictionary<richedit::ShapeVerticalPositionType> VmlVerticalPositionTypes{8};
};

const TdxWordProcessingMLTables& WordProcessingMLTables();
