// The HTML tokenizer: cuts the characters of a document into text runs,
// open, close and empty tags and comments.  It never fails, builds no tree,
// resolves no character references and decodes no code pages; it collapses
// white space in text, returns doctypes and processing instructions as
// comments, reads script bodies raw on request, and keeps the low bytes of the
// first 10,000 characters it consumes for encoding detection.
#pragma once

#include "formats/html/TextReader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TEncoding;

enum class TdxHtmlTagNameID : uint8_t {
  Unknown = 0, LI, TD, TR, TH, Table, NumberingList, BulletList, Style, Abbr, Acronym, Address, Area,
  BaseFont, Bdo, BgSound, Button, Cite, Dd, Del, Dfn, Dl, Dt, Embed, Fieldset, Form, Frame, FrameSet,
  Hr, Iframe, Input, Ins, Kbd, Label, Legend, Map, Nobr, Noembed, NoFrames, NoScript, Object, OptGroup,
  Option, Param, Q, Samp, Select, TextArea, TT, Var, Wbr, Xmp, Html, Head, Base, Meta, Title, Link,
  Anchor, Body, Bold, Italic, Underline, Paragraph, Strong, Big, Small, Preformatted, Font, LineBreak,
  Emphasized, Img, Heading1, Heading2, Heading3, Heading4, Heading5, Heading6, SuperScript, SubScript,
  Center, S, Strike, Code, Span, Div, Script, Blockquote, Caption, Thead, Tfoot, Tbody, Col, ColGroup,
  Namespace
};
inline constexpr int kHtmlTagNameIDCount = 95;

enum class TdxHtmlElementType : uint8_t { Content = 0, OpenTag, CloseTag, EmptyTag, Comment };

enum class TdxState : uint8_t {
  StartState = 0, ReadContent, ReadTag, ReadOpenTag, ReadEmptyTag, ReadComment, ReadCommentContent,
  ReadTagName, ReadAttributeName, WaitAttributeName, WaitAttrNameOrEqualSymbol, WaitAttributeValue,
  ReadAttributeValue, ReadValueInQuotes, ReadValueInApostrophe, EndTag, StopReading
};

const char* TdxHtmlElementTypeName(TdxHtmlElementType type);

// One attribute: the name upper-cased, the value trimmed (empty when absent).
struct TdxAttribute {
  std::u16string FName;
  std::u16string FValue;
  TdxAttribute Clone() const { return *this; }
};

class TdxAttributeList {
 public:
  int Count() const { return int(items_.size()); }
  TdxAttribute& operator[](int index) { return items_.at(size_t(index)); }
  const TdxAttribute& operator[](int index) const { return items_.at(size_t(index)); }
  TdxAttribute& Add() { return items_.emplace_back(); }
  void Add(TdxAttribute attribute) { items_.push_back(std::move(attribute)); }
  void Clear() { items_.clear(); }
  void CopyFrom(const TdxAttributeList& source) { items_ = source.items_; }
  // The first attribute of that (upper-case) name, or none.
  const TdxAttribute* Find(std::u16string_view name) const;
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<TdxAttribute> items_;
};

// A piece of a document's text: its own string, or a range of the text that
// the tokenizer read, which the piece keeps alive.
class TdxSourceText {
 public:
  TdxSourceText() = default;
  explicit TdxSourceText(std::u16string text)
      : length_(text.size()), source_(std::make_shared<const std::u16string>(std::move(text))) {}
  TdxSourceText(std::shared_ptr<const std::u16string> source, size_t start, size_t length)
      : start_(start), length_(length), source_(std::move(source)) {}
  std::u16string_view View() const {
    return source_ ? std::u16string_view(*source_).substr(start_, length_) : std::u16string_view();
  }

 private:
  size_t start_ = 0, length_ = 0;
  std::shared_ptr<const std::u16string> source_;
};

// An element of the document; shared by the tokenizer, the element list and
// the table corrector, freed when the last holder lets go.
class TdxHtmlElement {
 public:
  virtual ~TdxHtmlElement() = default;
  virtual TdxHtmlElementType ElementType() const = 0;
  // The exact source text of the element.
  std::u16string_view RawText() const { return FRawText.View(); }
  void SetRawText(TdxSourceText text) { FRawText = std::move(text); }
  void SetRawText(std::u16string text) { FRawText = TdxSourceText(std::move(text)); }

 protected:
  TdxSourceText FRawText;
};
using TdxHtmlElementRef = std::shared_ptr<TdxHtmlElement>;

class TdxTag : public TdxHtmlElement {
 public:
  explicit TdxTag(TdxHtmlElementType type) : FType(type) {}
  TdxHtmlElementType ElementType() const override { return FType; }
  // Copies the name id, the name and the attributes, not the type.
  void CopyFrom(const TdxTag& tag);

  TdxHtmlTagNameID NameID() const { return FNameID; }
  void SetNameID(TdxHtmlTagNameID id) { FNameID = id; }
  // The name as the tokenizer built it, upper-cased.
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string name) { FName = std::move(name); }
  TdxAttributeList& Attributes() { return FAttributes; }
  const TdxAttributeList& Attributes() const { return FAttributes; }

 private:
  TdxHtmlTagNameID FNameID = TdxHtmlTagNameID::Unknown;
  TdxHtmlElementType FType;
  TdxAttributeList FAttributes;
  std::u16string FName;
};

class TdxComment : public TdxHtmlElement {
 public:
  TdxHtmlElementType ElementType() const override { return TdxHtmlElementType::Comment; }
  const std::u16string& CommentText() const { return FCommentText; }
  void SetCommentText(std::u16string text) { FCommentText = std::move(text); }

 private:
  std::u16string FCommentText;
};

class TdxContent : public TdxHtmlElement {
 public:
  TdxHtmlElementType ElementType() const override { return TdxHtmlElementType::Content; }
  // The text with white space collapsed.
  std::u16string_view ContentText() const { return FSameAsRaw ? RawText() : std::u16string_view(FContentText); }
  void SetContentText(std::u16string text);
  // The content text is the raw text (it had nothing to collapse).
  void SetContentTextAsRaw() {
    FContentText.clear();
    FSameAsRaw = true;
  }

 private:
  std::u16string FContentText;
  bool FSameAsRaw = false;
};

struct TdxParserState {
  TdxState FState = TdxState::StartState;
  TdxState FParentState = TdxState::StartState;
  void SetState(TdxState state) {
    FParentState = FState;
    FState = state;
  }
};

class TdxHtmlParser {
 public:
  static constexpr size_t kEncodingDetectionBufferSize = 10000;

  TdxHtmlParser();
  virtual ~TdxHtmlParser();
  TdxHtmlParser(const TdxHtmlParser&) = delete;
  TdxHtmlParser& operator=(const TdxHtmlParser&) = delete;

  // The next element, or none at the end of the reader.
  TdxHtmlElementRef ParseNext(TdxTextReader& stream);
  // Reads the raw body of a script element; call it right after the open
  // script tag was returned.  Both outputs are none at the end of the reader;
  // without a close tag the content takes the rest of the document.
  void ParseNextScript(TdxTextReader& stream, TdxHtmlElementRef& scriptContent, TdxHtmlElementRef& closeScriptTag);

  // The tag-name table entry of an upper-case name; Namespace for a name
  // with ":", else Unknown.
  TdxHtmlTagNameID GetTagNameID(std::u16string_view name) const;
  // The detector's answer over the detection buffer, none when it finds nothing.
  const TEncoding* DetectEncoding() const;
  const uint8_t* EncodingDetectionBuffer() const { return FEncodingDetectionBuffer.data(); }
  size_t EncodingDetectionBufferCount() const { return FEncodingDetectionBufferIndex; }

 protected:
  // The tag-name table (the one of the program unless a derived tokenizer has another).
  virtual TdxHtmlTagNameID LookupTagName(std::u16string_view name) const;
  virtual TdxHtmlElementRef CreateContent(TdxSourceText rawText);
  virtual TdxHtmlElementRef CreateComment(std::u16string commentText);
  virtual void SetTagRawText(TdxTag& tag, TdxSourceText rawText);

 private:
  void Consume(TdxTextReader& stream);
  void ConsumeTo(TdxTextReader& stream, size_t end);
  void ConsumeRun(TdxTextReader& stream);
  TdxHtmlElementRef RunElementLoop(TdxTextReader& stream);
  void HandleChar(char16_t ch);
  void StartTag(TdxHtmlElementType type);
  void EmitContent();
  void FinishTag();
  void EndTagAtMarker(char16_t ch);
  bool IsEndMarker(char16_t ch) const;
  bool StartsElement() const;
  void SetLastAttributeName();
  void SetLastAttributeValue();
  void BeginAttribute(char16_t ch);
  void BuildEmptyTag();
  void CommentEndTest();
  TdxSourceText RawText() const;

  TdxTextReader* FStream = nullptr;
  size_t FRawStart = 0;
  std::u16string FAttrText;
  std::u16string FCommentText;
  TdxParserState FParserState;
  std::shared_ptr<TdxContent> FContent;
  TdxHtmlElementRef FElement;
  std::shared_ptr<TdxTag> FParserTag;
  std::u16string FParserTagName;
  std::array<uint8_t, kEncodingDetectionBufferSize> FEncodingDetectionBuffer{};
  size_t FEncodingDetectionBufferIndex = 0;
};

// The program's tag-name table: the id of an upper-case name, Namespace for
// a name with ":", else Unknown.
TdxHtmlTagNameID HtmlTagNameID(std::u16string_view name);
// The tag-name table's name of an id ("P" for Paragraph); "" for Unknown and Namespace.
std::u16string_view TagNameOf(TdxHtmlTagNameID id);
