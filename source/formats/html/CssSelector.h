// CSS selectors of the HTML reader: the selector model, the parser that turns
// the text before a "{" into selectors, their specificity, and matching
// against the element being opened, its open ancestors and their previous
// siblings (CSS 2.1: descendant, child and adjacent-sibling combinators).
#pragma once

#include "formats/html/HtmlParser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class TdxCombinator : uint8_t { None = 0, WhiteSpace, RightAngle, PlusSign };

enum class TdxSelectorParserState : uint8_t {
  StartState = 0, ReadSelectorName, ReadClassName, ReadId, SkipWord, AutoSpace, ReadChildElement,
  ReadAttribute, ReadPseudoClass
};

// One bracketed condition.
struct TdxSelectorAttribute {
  std::u16string FAttributeName;       // upper-cased
  std::u16string FAttributeValue;      // as written, without quotes
  std::u16string FAttributeConnector;  // "", "=", "^=", "$=", "~=", "*=" or "|="
};

// The attribute pattern over a condition's text (also the charset part of a
// meta element's content): false when it does not match at all.
bool ParseAttributeCondition(std::u16string_view text, TdxSelectorAttribute& condition);

// The conditions on one element.
struct TdxSimpleSelector {
  std::u16string FName;  // upper-cased; "*" universal; "" when the element starts with # . : [
  std::vector<std::u16string> FClasses;
  std::vector<std::u16string> FPseudoClasses;
  std::u16string FId;  // upper-cased
  std::vector<TdxSelectorAttribute> FSelectorAttributes;
};

struct TdxSelectorElement {
  TdxSimpleSelector FSimpleSelector;
  // The relation to the element written before it; None for the first.
  TdxCombinator FCombinator = TdxCombinator::None;
};

class TdxSelector {
 public:
  virtual ~TdxSelector() = default;
  int32_t GetSpecificity();
  void InvalidateSpecificity() { FSpecificity = -1; }
  std::vector<TdxSelectorElement>& Elements() { return FElements; }
  const std::vector<TdxSelectorElement>& Elements() const { return FElements; }

 protected:
  virtual int32_t CalculateSpecificity() const;

 private:
  int32_t FSpecificity = -1;
  std::vector<TdxSelectorElement> FElements;  // leftmost first
};

using TdxSelectorList = std::vector<std::unique_ptr<TdxSelector>>;

class TdxSelectorParser {
 public:
  explicit TdxSelectorParser(std::u16string_view text);
  virtual ~TdxSelectorParser() = default;
  // The selectors of the text, in order; they belong to the caller.
  virtual TdxSelectorList Parse();

 private:
  void HandleChar(char16_t ch);
  void EndElement();
  void EndElementWithCombinator(TdxCombinator combinator);
  void FinishSelector();
  bool HandleMarker(char16_t ch);
  bool HandleSeparator(char16_t ch);
  void AddClassName();
  void AddPseudoClassName();
  void AddId();
  void AddAttribute();

  std::u16string FRawText;
  std::u16string FClassName, FPseudoClassName, FAttribute, FId;
  std::u16string FName;
  std::unique_ptr<TdxSelector> FSelector;
  TdxSelectorList FSelectors;
  TdxSelectorParserState FState = TdxSelectorParserState::StartState;
  TdxSelectorElement FElement;
};

// What matching needs to know of one element of the document.
struct TdxSelectorMatchElement {
  TdxHtmlTagNameID NameID = TdxHtmlTagNameID::Unknown;
  std::u16string_view Id;                           // upper-cased
  const std::vector<std::u16string>* Classes = nullptr;
  const TdxAttributeList* Attributes = nullptr;     // names upper-cased
};

// The importer's view of the document around the element being opened.
// Nodes are the source's own handles; -1 is none.
class IdxSelectorMatchSource {
 public:
  virtual ~IdxSelectorMatchSource() = default;
  virtual int32_t Subject() const = 0;  // the element being opened
  virtual int32_t Parent(int32_t node) const = 0;
  virtual int32_t PreviousSibling(int32_t node) const = 0;
  virtual TdxSelectorMatchElement Element(int32_t node) const = 0;
  virtual TdxHtmlTagNameID GetTagNameID(std::u16string_view upperCaseName) const = 0;
};

// Whether the selector applies to the source's subject.  A selector without
// elements or with a pseudo-class never matches.
bool SelectorMatches(const TdxSelector& selector, const IdxSelectorMatchSource& source);

// A match source over an explicit stack of open elements: each open element
// remembers its children closed so far, so previous siblings are known.
class TdxSelectorElementStack : public IdxSelectorMatchSource {
 public:
  struct Entry {
    TdxHtmlTagNameID NameID = TdxHtmlTagNameID::Unknown;
    std::u16string Id;  // upper-cased
    std::vector<std::u16string> Classes;
    TdxAttributeList Attributes;
  };
  // The entry of a tag: its name id, its ID attribute upper-cased, its CLASS
  // attribute split at white space.
  static Entry EntryOf(const TdxTag& tag);

  // Opens an element (it becomes the subject until it closes).
  void Open(Entry entry);
  // Closes the innermost open element; it becomes its parent's last child
  // and its own children are forgotten.
  void Close();
  int32_t Depth() const { return int32_t(open_.size()); }

  int32_t Subject() const override { return open_.empty() ? -1 : open_.back(); }
  int32_t Parent(int32_t node) const override;
  int32_t PreviousSibling(int32_t node) const override;
  TdxSelectorMatchElement Element(int32_t node) const override;
  TdxHtmlTagNameID GetTagNameID(std::u16string_view upperCaseName) const override;

 private:
  struct Node {
    Entry entry;
    int32_t parent = -1;
    int32_t previous = -1;
    int32_t lastChild = -1;
  };
  std::vector<Node> nodes_;
  std::vector<int32_t> open_;
  int32_t lastTopLevel_ = -1;
};

// The selector as CSS text ("DIV > P.note", "A[TITLE^=Intro]").
std::u16string SelectorText(const TdxSelector& selector);
