// The tag objects of the HTML importer: the life cycle every tag shares
// (attributes, its own formatting, the matching CSS rules and the style
// attribute merged into the input position, its function, then what follows
// the opening) and the classes of the text, document, list, image and table
// tags.
#pragma once

#include "formats/html/HtmlImporter.h"

#include <functional>
#include <string>
#include <vector>

class TdxTagBase {
 public:
  explicit TdxTagBase(TdxHtmlImporter& importer);
  virtual ~TdxTagBase();
  TdxTagBase(const TdxTagBase&) = delete;
  TdxTagBase& operator=(const TdxTagBase&) = delete;

  TdxHtmlTagNameID Name() const { return FName; }
  void SetName(TdxHtmlTagNameID name) { FName = name; }
  const std::u16string& Id() const { return FId; }
  const std::vector<std::u16string>& Classes() const { return FClasses; }
  const TdxAttributeList* Attributes() const { return FAttributes ? &FAttributes->Attributes() : nullptr; }
  TdxHtmlImporter& Importer() const { return FImporter; }
  richedit::DocumentModel& DocumentModel() const { return FImporter.DocumentModel(); }
  const richedit::CharacterProperties& CharacterFormatting() const { return FCharacterFormatting; }
  void SetCharacterFormatting(const richedit::CharacterProperties& value) { FCharacterFormatting = value; }

  virtual bool CanAppendToTagStack() const { return true; }
  virtual bool ShouldBeIgnored() const { return false; }
  virtual bool ApplyStylesToInnerHtml() const { return true; }
  virtual uint64_t ApplyCssProperties();
  virtual void ApplyAttribute(const std::u16string& name, const std::u16string& value);
  virtual void ApplyTagProperties() {}
  virtual void AfterTagOpened() {}
  virtual bool ShouldAppendParagraph() const;
  virtual void AppendTextContent(std::u16string_view text) { FImporter.AppendText(text); }
  virtual void AppendContent(std::u16string_view text, bool useRawText);
  virtual void ApplyProperties();
  virtual void BeforeDeleteTagFromStack(int32_t index);
  virtual bool DecodeStringContent(std::u16string_view, std::u16string&) const { return false; }
  virtual void DeleteOldOpenTag() {}
  virtual void EmptyTagProcess() { FImporter.OpenProcess(*this); }
  virtual void FunctionalTagProcess() {}
  virtual int32_t GetStartIndexAllowedSearchScope() const { return 0; }
  virtual void ParagraphFunctionalProcess();
  // Attribute names whose empty value still counts.
  virtual bool AcceptsEmptyAttribute(const std::u16string& name) const;

  void OpenTagProcess();
  // The style attribute's properties, none when it gave no rule.
  const TdxCssProperties* StyleAttributeProperties() const { return FStyleAttributeProperties.get(); }
  // The value resolved against the base address when that is an address;
  // a local path comes back as a file address.
  static std::u16string GetAbsoluteUri(std::u16string_view base, std::u16string_view value);

  // Selector matching: the tag's parent and previous sibling among the tags
  // opened so far.
  TdxTagBase* FMatchParent = nullptr;
  TdxTagBase* FMatchPrevious = nullptr;
  TdxTagBase* FMatchLastChild = nullptr;
  int32_t FMatchIndex = -1;
  TdxHtmlRuleIndex::Filter FAncestorFilter{};  // keys of the open ancestors

 protected:
  // One pass over the rules and the style attribute; the paragraph use flags they set.
  uint64_t ApplyCssPass();
  void MergeProperties(const TdxCssProperties& properties);
  TdxHtmlInputPosition& Position() const { return FImporter.Position(); }
  const TdxHtmlInputPosition* EnclosingPosition() const;

  TdxHtmlImporter& FImporter;
  TdxHtmlTagNameID FName;
  std::vector<std::u16string> FClasses;
  richedit::CharacterProperties FCharacterFormatting;
  std::u16string FId;         // upper-cased, for the selectors
  std::u16string FWrittenId;  // as written: the name of the bookmark a link to "#id" finds
  std::unique_ptr<TdxCssProperties> FStyleAttributeProperties;
  std::shared_ptr<const TdxTag> FAttributes;  // the element that opened the tag
};

// The tag object of an id; none for the ids without one (style, col, colgroup, unknown).
std::unique_ptr<TdxTagBase> CreateHtmlTag(TdxHtmlImporter& importer, TdxHtmlTagNameID id);
std::unique_ptr<TdxTagBase> CreateHtmlTableTag(TdxHtmlImporter& importer, TdxHtmlTagNameID id);
bool IsHtmlTableTag(TdxHtmlTagNameID id);

// Attribute readers shared by the tag families.
bool ReadParagraphAlignment(std::u16string_view value, richedit::ParagraphAlignment& alignment);
bool ImportTableAlignment(std::u16string_view value, richedit::TableRowAlignment& alignment);
richedit::VerticalAlignment ReadVerticalAlignment(std::u16string_view value);
richedit::WidthUnit ConvertPixelsValueToWidthUnitInfo(std::u16string_view value);
richedit::WidthUnit GetRelativeWidth(std::u16string_view unit, float fontSizeInPoints, int32_t rootDoubleFontSize,
                                     float value);
// Reads a whole decimal integer; false for anything else.
bool ReadHtmlInteger(std::u16string_view text, int32_t& value);
