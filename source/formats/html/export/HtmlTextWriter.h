// The lowest layer of the HTML writer: the markup writer with its tag,
// attribute and style tables and its indentation rules, the CSS writer, the
// encoders (attribute, markup, URL) and the CSS forms of colours and point
// sizes.  Output goes to a UTF-16 buffer; lines end with CR LF.
#pragma once

#include "components/richedit/model/Types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Keys of the tag table (alphabetical order of the names; 30 is "o:p").
enum class TdxHtmlTextWriterTag : int32_t {
  Unknown = 0, A = 1, Body = 12, Br = 13, Col = 19, Div = 25, EmptyP = 30, H1 = 36, Head = 42, Html = 44,
  Img = 47, Li = 54, Link = 55, Meta = 59, Ol = 64, P = 66, Span = 77, Style = 80, Sub = 81, Sup = 82,
  Table = 83, Td = 85, Title = 90, Tr = 91, Ul = 94
};
inline constexpr int32_t kHtmlTagCount = 98;

enum class TdxHtmlTextWriterAttribute : int32_t {
  Invalid = 0, Align = 2, Alt = 3, Border = 6, Cellpadding = 8, Cellspacing = 9, Class = 11, Colspan = 13,
  Height = 16, Href = 17, Id = 18, Name = 21, Nowrap = 22, Rowspan = 27, Src = 31, Style = 32, Target = 34,
  Title = 35, Type = 36, Valign = 37, Value = 38, Width = 39, Content = 44, Longdesc = 49, Rel = 50
};
inline constexpr int32_t kHtmlAttributeCount = 56;
inline constexpr int32_t kHtmlStyleCount = 44;

enum class TdxHtmlTagType : uint8_t { Inline = 0, NonClosing = 1, Other = 2 };

// Table lookups; unknown names give key 0.
int32_t HtmlTagKey(std::u16string_view lowerName);
const std::u16string& HtmlTagName(int32_t key);
TdxHtmlTagType HtmlTagType(int32_t key);
int32_t HtmlAttributeKey(std::u16string_view lowerName);
const std::u16string& HtmlAttributeName(int32_t key);
bool HtmlAttributeEncoded(int32_t key);
bool HtmlAttributeIsUrl(int32_t key);
int32_t HtmlStyleKey(std::u16string_view lowerName);
const std::u16string& HtmlStyleName(int32_t key);
bool HtmlStyleEncoded(int32_t key);
bool HtmlStyleIsUrl(int32_t key);

// Encoders.
std::u16string EncodeAttributeText(std::u16string_view text);
std::u16string EncodeMarkupText(std::u16string_view text);
std::u16string EncodeUrlPath(std::u16string_view text);
// URL encoding of WriteEncodedUrl (path mode) and WriteEncodedUrlParameter.
std::u16string EncodeUrl(std::u16string_view text, bool pathMode);
std::u16string DecodeCharacterReferences(std::u16string_view text);

// "transparent" for the no-background colour, else "#RRGGBB" over white.
std::u16string HtmlColorToCss(richedit::Color color);
// Rounded to one decimal, followed by "pt".
std::u16string HtmlPointsToCss(double points);
// The number format "0.##".
std::u16string HtmlFormatNumber(double value);
inline constexpr richedit::Color kHtmlNoBackground = 0x00FFFFFFu;

struct TdxWebRenderStyle {
  std::u16string Name, Value;
  int32_t Key = 0;
};

class TdxHtmlTextWriter {
 public:
  explicit TdxHtmlTextWriter(std::u16string& output, std::u16string tabString = u"\t");

  void Write(std::u16string_view text);
  void WriteLine(std::u16string_view text);
  void WriteLine();
  void WriteLineNoTabs(std::u16string_view text);

  void AddAttribute(std::u16string_view name, std::optional<std::u16string_view> value);
  void AddAttribute(std::u16string_view name, std::u16string_view value, bool encode);
  void AddAttribute(TdxHtmlTextWriterAttribute key, std::optional<std::u16string_view> value);
  void AddAttribute(TdxHtmlTextWriterAttribute key, std::optional<std::u16string_view> value, bool encode);
  void AddStyleAttribute(std::u16string_view name, std::optional<std::u16string_view> value);
  void AddStyleAttribute(int32_t key, std::optional<std::u16string_view> value);

  void RenderBeginTag(std::u16string_view tagName);
  void RenderBeginTag(int32_t tagKey);
  void RenderBeginTag(TdxHtmlTextWriterTag tag) { RenderBeginTag(int32_t(tag)); }
  // An empty stack raises EInvalidOperation "HTMLTextWriterUnbalancedPop".
  void RenderEndTag();

  void WriteBeginTag(std::u16string_view name);
  void WriteFullBeginTag(std::u16string_view name);
  void WriteEndTag(std::u16string_view name);
  void WriteAttribute(std::u16string_view name, std::optional<std::u16string_view> value, bool encode);
  void WriteStyleAttribute(std::u16string_view name, std::u16string_view value, bool encode);
  void WriteBreak() { Write(u"<br />"); }
  void WriteHtmlAttributeEncode(std::u16string_view text) { Write(EncodeAttributeText(text)); }
  // A null text raises EArgumentNilException "text".
  void WriteEncodedText(const std::u16string* text);
  void WriteEncodedUrl(std::u16string_view url);
  void WriteEncodedUrlParameter(std::u16string_view text) { Write(EncodeUrl(text, false)); }

  int32_t Indent() const { return FIndentLevel; }
  void SetIndent(int32_t level) { FIndentLevel = level < 0 ? 0 : level; }
  int32_t InlineCount() const { return FInlineCount; }

 private:
  struct TRenderAttribute {
    std::u16string Name;
    std::optional<std::u16string> Value;
    int32_t Key = 0;
    bool Encode = false, IsUrl = false;
  };
  struct TTagStackEntry {
    int32_t TagKey = 0;
    std::u16string EndTagText;
  };
  void OutputTabs();
  void AddAttributeRecord(TRenderAttribute attribute);
  void RenderBeginTagCore();

  std::u16string& FWriter;
  std::u16string FTabString;
  int32_t FIndentLevel = 0;
  bool FTabsPending = false;
  int32_t FTagKey = 0;
  std::u16string FTagName;
  std::vector<TRenderAttribute> FAttributesList;
  std::vector<TdxWebRenderStyle> FStyleList;
  std::vector<TTagStackEntry> FEndTags;
  int32_t FInlineCount = 0;
};

// Declarations as "name:value;"; URL styles as "url(...)".
class TdxCssTextWriter {
 public:
  explicit TdxCssTextWriter(std::u16string& output) : FWriter(output) {}
  void WriteAttribute(std::u16string_view name, std::u16string_view value);
  void WriteAttribute(int32_t key, std::u16string_view value);
  void WriteBeginCssRule(std::u16string_view selector);
  void WriteEndCssRule();
  void WriteStyles(const std::vector<TdxWebRenderStyle>& styles);

 private:
  void WriteAttribute(std::u16string_view name, std::u16string_view value, bool isUrl);
  std::u16string& FWriter;
};

inline constexpr std::u16string_view kHtmlLineEnd = u"\r\n";
