// Turns the style sheet into the model's paragraph, character, table and
// numbering-list styles (base styles first, next-paragraph styles, links)
// and answers which model style an istd stands for.  Styles are found by
// name: an istd gives a name, the name a style of the wanted kind.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/doc/StyleSheet.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

class TdxDocContentBuilder;
class TdxDocCharacterFormattingInfo;
class TdxDocPropertyContainer;
class TdxCharacterInfo;
class TdxParagraphInfo;

class TdxDocStylesImportHelper {
 public:
  TdxDocStylesImportHelper(TdxDocContentBuilder& builder, richedit::DocumentModel& model);

  // The default font of the style sheet into the model's defaults.
  void SetDocunentDefaults();
  void InitializeStyles();

  // The model style of an istd, 0 when the istd or its name is unknown.
  int32_t GetStyleIndex(int32_t istd, TdxStyleType type) const;
  // As GetStyleIndex for numbering-list styles, -1 without a mapping.
  int32_t GetNumberingStyleIndex(int32_t istd) const;
  // A run's formatting on top of its character style.
  richedit::CharacterProperties GetCharacterFormattingInfo(const TdxDocCharacterFormattingInfo& info) const;
  bool IsContainsParagraphFrame() const { return FIsContainsParagraphFrame; }

  // The slots in an order where every base style comes before the styles
  // based on it; styles in a base cycle are left out.  Empty when every
  // style lies in a cycle.
  static std::vector<size_t> SortByBaseStyles(const TdxDocStyleSheet& sheet);

 private:
  void GenerateStyleMapping();
  void DeleteStyleLinks();
  void RegisterStyle(const TdxStyleDescriptionBase& style);
  void AddParagraphStyle(const TdxStyleDescriptionBase& style);
  void SetParagraphStyleProperties(const TdxStyleDescriptionBase& style, richedit::ParagraphStyle& target);
  void ProcessParagraphListInfoIndex(const TdxDocPropertyContainer& container, richedit::ParagraphStyle& target) const;
  void AddCharacterStyle(const TdxStyleDescriptionBase& style);
  void AddTableStyle(const TdxStyleDescriptionBase& style);
  void AddListStyle(const TdxStyleDescriptionBase& style);
  void SetNextParagraphStyles();
  void CreateStyleLinks();
  void UpdateDefaultFontSize();

  // The parent of a new style: none, or the model style the base names.
  // An unknown base raises "Invalid Doc file".
  int32_t ParentOf(const TdxStyleDescriptionBase& style, TdxStyleType type) const;
  int32_t GetStyleIndexCore(int32_t istd, TdxStyleType type) const;
  const std::u16string* MappedName(int32_t istd) const;
  richedit::CharacterProperties GetFormattingInfoCore(int32_t characterStyleIndex) const;
  // A paragraph or table style starts from its base's character formatting, the defaults without a base.
  richedit::CharacterProperties GetStyleFormattingInfo(int32_t baseIstd, TdxStyleType type) const;
  // The style record on top of its start, with the record's use flags.
  int32_t InternCharacterProperties(const TdxCharacterInfo& info, const richedit::CharacterProperties& start);
  void SetParagraphProperties(const TdxParagraphInfo& info, int32_t& properties, int32_t& tabs);
  TdxDocPropertyContainer& ContainerFrom(std::initializer_list<const std::vector<uint8_t>*> grpprls);

  TdxDocContentBuilder& FBuilder;
  richedit::DocumentModel& FModel;
  std::vector<std::optional<std::u16string>> FStyleMapping;  // by istd
  std::u16string FDefaultStyleName;
  bool FIsContainsParagraphFrame = false;
  // Model style index by istd and kind, filled once the styles are in.
  std::vector<std::array<int32_t, 4>> FStyleIndexCache;
};
