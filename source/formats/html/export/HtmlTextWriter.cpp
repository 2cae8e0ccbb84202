/*
 * Builds HTML and inline CSS as UTF-16 text appended to a string given by the caller. Attributes
 * and styles are collected first; RenderBeginTag then writes them into the start tag, clears them
 * and pushes the end tag on a stack, from which RenderEndTag takes it back. Attributes must
 * therefore be added before the tag they belong to, and begin and end calls must pair up. Three
 * static tables give the tag kinds and tell which attribute and style values are escaped or
 * treated as URLs. The encoders and number formatters are free functions that need no writer.
 */
#include "formats/html/export/HtmlTextWriter.h"

#include "formats/common/Errors.h"
#include "formats/html/HtmlImporter.h"

#include <QString>

#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace {

// One known tag. Its position in kTags is its key, so moving a row changes the key of that tag.
struct TagRow {
  const char16_t* name;
  TdxHtmlTagType type;
};
// Inline tags stay on the current line, NonClosing tags end in a slash and get no end tag, and
// Other tags start a new line and indent their content.
constexpr TdxHtmlTagType I = TdxHtmlTagType::Inline, N = TdxHtmlTagType::NonClosing, O = TdxHtmlTagType::Other;
// Row 0 stands for an unknown tag. A table with fewer rows than its declared count would leave
// null names, which NameTable copies into strings, so the count and the rows must change together.
constexpr TagRow kTags[kHtmlTagCount] = {
    {u"", O},          {u"a", I},        {u"acronym", I},  {u"address", O},  {u"area", N},     {u"b", I},
    {u"base", N},      {u"basefont", N}, {u"bdo", I},      {u"bgsound", N},  {u"big", I},      {u"blockquote", O},
    {u"body", O},      {u"br", O},       {u"button", I},   {u"caption", O},  {u"center", O},   {u"cite", I},
    {u"code", I},      {u"col", N},      {u"colgroup", O}, {u"dd", I},       {u"del", I},      {u"dfn", I},
    {u"dir", O},       {u"div", O},      {u"dl", O},       {u"dt", I},       {u"em", I},       {u"embed", N},
    {u"o:p", I},       {u"fieldset", O}, {u"font", I},     {u"form", O},     {u"frame", N},    {u"frameset", O},
    {u"h1", O},        {u"h2", O},       {u"h3", O},       {u"h4", O},       {u"h5", O},       {u"h6", O},
    {u"head", O},      {u"hr", N},       {u"html", O},     {u"i", I},        {u"iframe", O},   {u"img", N},
    {u"input", N},     {u"ins", I},      {u"isindex", N},  {u"kbd", I},      {u"label", I},    {u"legend", O},
    {u"li", I},        {u"link", N},     {u"map", O},      {u"marquee", O},  {u"menu", O},     {u"meta", N},
    {u"nobr", I},      {u"noframes", O}, {u"noscript", O}, {u"object", O},   {u"ol", O},       {u"option", O},
    {u"p", I},         {u"param", O},    {u"pre", O},      {u"q", I},        {u"rt", O},       {u"ruby", O},
    {u"s", I},         {u"samp", I},     {u"script", O},   {u"select", O},   {u"small", O},    {u"span", I},
    {u"strike", I},    {u"strong", I},   {u"style", O},    {u"sub", I},      {u"sup", I},      {u"table", O},
    {u"tbody", O},     {u"td", I},       {u"textarea", I}, {u"tfoot", O},    {u"th", I},       {u"thead", O},
    {u"title", O},     {u"tr", O},       {u"tt", I},       {u"u", I},        {u"ul", O},       {u"var", I},
    {u"wbr", N},       {u"xml", O}};

// One known attribute or CSS property: encode asks for escaping of the value, isUrl for
// percent-encoding of it as an address.
struct FlagRow {
  const char16_t* name;
  bool encode, isUrl;
};
// The row order must match TdxHtmlTextWriterAttribute, whose values are cast to indexes into this
// table. Names keep the spelling that is written out, such as Name and Value, while lookups use
// their lower-case form.
constexpr FlagRow kAttributes[kHtmlAttributeCount] = {
    {u"", true, false},          {u"accesskey", true, false}, {u"align", false, false},
    {u"alt", true, false},       {u"background", true, true}, {u"bgcolor", false, false},
    {u"border", false, false},   {u"bordercolor", false, false}, {u"cellpadding", false, false},
    {u"cellspacing", false, false}, {u"checked", false, false}, {u"class", true, false},
    {u"cols", false, false},     {u"colspan", false, false},  {u"disabled", false, false},
    {u"for", false, false},      {u"height", false, false},   {u"href", true, true},
    {u"id", false, false},       {u"maxlength", false, false}, {u"multiple", false, false},
    {u"Name", false, false},     {u"nowrap", false, false},   {u"onchange", true, false},
    {u"onclick", true, false},   {u"readonly", false, false}, {u"rows", false, false},
    {u"rowspan", false, false},  {u"rules", false, false},    {u"selected", false, false},
    {u"size", false, false},     {u"src", false, true},       {u"style", false, false},
    {u"tabindex", false, false}, {u"target", false, false},   {u"title", true, false},
    {u"type", false, false},     {u"valign", false, false},   {u"Value", true, false},
    {u"width", false, false},    {u"wrap", false, false},     {u"abbr", true, false},
    {u"autocomplete", false, false}, {u"axis", true, false},  {u"content", true, false},
    {u"coords", false, false},   {u"_designerRegion", false, false}, {u"dir", false, false},
    {u"headers", true, false},   {u"longdesc", true, true},   {u"rel", false, false},
    {u"scope", false, false},    {u"shape", false, false},    {u"line", false, false},
    {u"usemap", false, false},   {u"vcard_name", false, false}};

// Row 0 again means unknown. The two image properties are both escaped and written as url(...);
// font-family is escaped because font names may carry quotes.
constexpr FlagRow kStyles[kHtmlStyleCount] = {
    {u"", false, false},          {u"background-color", false, false}, {u"background-image", true, true},
    {u"border-collapse", false, false}, {u"border-color", false, false}, {u"border-style", false, false},
    {u"border-width", false, false}, {u"color", false, false},      {u"font-family", true, false},
    {u"font-size", false, false}, {u"font-style", false, false},    {u"font-weight", false, false},
    {u"height", false, false},    {u"text-decoration", false, false}, {u"width", false, false},
    {u"list-style-image", true, true}, {u"list-style-type", false, false}, {u"cursor", false, false},
    {u"direction", false, false}, {u"display", false, false},      {u"filter", false, false},
    {u"font-variant", false, false}, {u"left", false, false},      {u"margin", false, false},
    {u"margin-bottom", false, false}, {u"margin-left", false, false}, {u"margin-right", false, false},
    {u"margin-top", false, false}, {u"overflow", false, false},    {u"overflow-x", false, false},
    {u"overflow-y", false, false}, {u"padding", false, false},     {u"padding-bottom", false, false},
    {u"padding-left", false, false}, {u"padding-right", false, false}, {u"padding-top", false, false},
    {u"position", false, false},  {u"text-align", false, false},   {u"vertical-align", false, false},
    {u"text-overflow", false, false}, {u"top", false, false},      {u"visibility", false, false},
    {u"white-space", false, false}, {u"z-index", false, false}};

// Changes ASCII letters alone, so the result does not depend on a locale and other characters pass
// through as they are.
std::u16string Lower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return out;
}

// Two-way lookup between names and row indexes, for any row type with a name member.
template <class Row, size_t Count>
struct NameTable {
  std::unordered_map<std::u16string, int32_t> keys;
  std::array<std::u16string, Count> names;
  explicit NameTable(const Row (&rows)[Count]) {
    for (size_t i = 0; i < Count; ++i) {
      names[i] = rows[i].name;
      // Row 0 is left out of the map, so an empty name misses like an unknown one and both give
      // key 0.
      if (i > 0) keys.emplace(Lower(names[i]), int32_t(i));
    }
  }
  // The name must already be in lower case; a mixed-case name is not found and gives 0.
  int32_t Key(std::u16string_view lowerName) const {
    const auto it = keys.find(std::u16string(lowerName));
    return it == keys.end() ? 0 : it->second;
  }
  // A key outside the table falls back to row 0, whose name is empty, so the returned reference is
  // valid for any key.
  const std::u16string& Name(int32_t key) const { return names.at(size_t(key >= 0 && key < int32_t(Count) ? key : 0)); }
};

// The table is built on the first call and lives until the program ends, so references to its
// names can be kept.
const NameTable<TagRow, kHtmlTagCount>& Tags() {
  static const NameTable<TagRow, kHtmlTagCount> table(kTags);
  return table;
}
const NameTable<FlagRow, kHtmlAttributeCount>& Attributes() {
  static const NameTable<FlagRow, kHtmlAttributeCount> table(kAttributes);
  return table;
}
const NameTable<FlagRow, kHtmlStyleCount>& Styles() {
  static const NameTable<FlagRow, kHtmlStyleCount> table(kStyles);
  return table;
}

bool InRange(int32_t key, int32_t count) { return key >= 0 && key < count; }

// Lowers the text but not the prefix, which must therefore be passed in lower case.
bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

const char16_t kHex[] = u"0123456789abcdef";

// Writes one byte as a percent sign and two lower-case hex digits, so 0xE9 becomes %e9.
void AppendPercent(std::u16string& out, uint8_t byte) {
  out += u'%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

int32_t HtmlTagKey(std::u16string_view lowerName) { return Tags().Key(lowerName); }
const std::u16string& HtmlTagName(int32_t key) { return Tags().Name(key); }
// A key outside the table counts as Other, the same kind as the unknown tag in row 0.
TdxHtmlTagType HtmlTagType(int32_t key) { return InRange(key, kHtmlTagCount) ? kTags[key].type : O; }
int32_t HtmlAttributeKey(std::u16string_view lowerName) { return Attributes().Key(lowerName); }
const std::u16string& HtmlAttributeName(int32_t key) { return Attributes().Name(key); }
// Key 0 is in range and its row has encode set, so an unknown attribute reports true, while a key
// outside the table reports false.
bool HtmlAttributeEncoded(int32_t key) { return InRange(key, kHtmlAttributeCount) && kAttributes[key].encode; }
bool HtmlAttributeIsUrl(int32_t key) { return InRange(key, kHtmlAttributeCount) && kAttributes[key].isUrl; }
int32_t HtmlStyleKey(std::u16string_view lowerName) { return Styles().Key(lowerName); }
const std::u16string& HtmlStyleName(int32_t key) { return Styles().Name(key); }
bool HtmlStyleEncoded(int32_t key) { return InRange(key, kHtmlStyleCount) && kStyles[key].encode; }
bool HtmlStyleIsUrl(int32_t key) { return InRange(key, kHtmlStyleCount) && kStyles[key].isUrl; }

// Encoders ---------------------------------------------------------------------

std::u16string EncodeAttributeText(std::u16string_view text) {
  const size_t first = text.find_first_of(u"\"&<");
  if (first == std::u16string_view::npos) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size() + 16);
  out.append(text.substr(0, first));
  for (size_t i = first; i < text.size(); ++i) {
    switch (text[i]) {
      case u'"': out += u"&quot;"; break;
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      default: out += text[i];
    }
  }
  return out;
}

std::u16string EncodeMarkupText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 16);
  for (char16_t c : text) {
    switch (c) {
      case u'"': out += u"&quot;"; break;
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      default:
        // Characters from 0xA0 to 0xFF become decimal references, so 0xE9 is written as &#233;.
        // Characters above that range are copied as they are.
        if (c >= 0xA0 && c <= 0xFF) {
          out += u"&#";
          for (char ch : std::to_string(int(c))) out += char16_t(ch);
          out += u';';
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Percent-encodes spaces, control characters and non-ASCII text but keeps an existing percent
// sign, so an address that is already encoded is not encoded again.
std::u16string EncodeUrlPath(std::u16string_view text) {
  if (text.empty()) return {};
  const auto separator = [](char16_t c) { return c == u'/' || c == u'\\'; };
  // An address that starts with two slashes or backslashes, such as a network path, is returned
  // untouched.
  if (text.size() > 2 && separator(text[0]) && separator(text[1])) return std::u16string(text);
  // The part from the question mark on is kept as given. The recursion goes one level deep, since
  // the part before it holds no question mark.
  if (const size_t query = text.find(u'?'); query != std::u16string_view::npos)
    return EncodeUrlPath(text.substr(0, query)) + std::u16string(text.substr(query));
  const QByteArray utf8 = QString::fromRawData(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size())).toUtf8();
  std::u16string out;
  out.reserve(size_t(utf8.size()) + 8);
  for (const char ch : utf8) {
    const auto byte = uint8_t(ch);
    if (byte < 32 || byte > 126) AppendPercent(out, byte);
    else if (byte == ' ') out += u"%20";
    else out += char16_t(byte);
  }
  return out;
}

// Stricter than EncodeUrlPath: a percent sign is encoded too. With pathMode the characters # , / :
// survive and a space becomes %20; without it they are encoded and a space becomes a plus sign.
std::u16string EncodeUrl(std::u16string_view text, bool pathMode) {
  std::u16string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                       std::u16string_view(u"-_.!*'()").find(c) != std::u16string_view::npos;
    if (plain || (pathMode && std::u16string_view(u"#,/:").find(c) != std::u16string_view::npos)) {
      out += c;
    } else if (!pathMode && c == u' ') {
      out += u'+';
    } else if (c > 0x7F) {
      size_t length = 1;
      // A surrogate pair has to be converted as a whole to give its four UTF-8 bytes: U+1F600
      // becomes %f0%9f%98%80. The index then skips the second half.
      if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1])) length = 2;
      const QByteArray utf8 = QString(reinterpret_cast<const QChar*>(text.data() + i), qsizetype(length)).toUtf8();
      for (const char ch : utf8) AppendPercent(out, uint8_t(ch));
      i += length - 1;
    } else {
      AppendPercent(out, uint8_t(c));
    }
  }
  return out;
}

// Replaces numeric and named references by their characters. Text that does not form a reference
// is mostly kept as it stands.
std::u16string DecodeCharacterReferences(std::u16string_view text) {
  if (text.find(u'&') == std::u16string_view::npos) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c != u'&') {
      out += c;
      ++i;
      continue;
    }
    const size_t next = text.find_first_of(u";&", i + 1);
    // An ampersand with no semicolon before the next ampersand or the end of the text is ordinary
    // text. In "a & b &lt; c" the first one is copied and the second starts a reference.
    if (next == std::u16string_view::npos || text[next] == u'&') {
      out += c;
      ++i;
      continue;
    }
    const std::u16string_view name = text.substr(i + 1, next - i - 1);
    if (!name.empty() && name[0] == u'#') {
      const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
      bool ok = false;
      const uint value = QString::fromRawData(reinterpret_cast<const QChar*>(name.data() + (hex ? 2 : 1)),
                                              qsizetype(name.size() - (hex ? 2 : 1)))
                             .toUInt(&ok, hex ? 16 : 10);
      if (ok) {
        out += char16_t(value & 0xFFFF);
        i = next + 1;
      } else {
        out += u'&';
        i += 2;
      }
      continue;
    }
    char16_t value = 0;
    // Unknown names are copied with their ampersand and semicolon, and so is apos, even if the
    // table has it.
    if (HtmlSpecialSymbolTable().TryGetValue(name, value) && name != u"apos") out += value;
    else out.append(text.substr(i, next - i + 1));
    i = next + 1;
  }
  return out;
}

// The colour holds alpha in its top byte, then red, green and blue. The special value for no
// background is tested first, before it could be read as a colour.
std::u16string HtmlColorToCss(richedit::Color color) {
  if (color == kHtmlNoBackground) return u"transparent";
  const uint32_t a = color >> 24;
  uint32_t rgb[3] = {(color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF};
  // The result has no alpha, so a translucent colour is blended over white. For 0x80FF0000 alpha
  // is 128: red stays 255, and green and blue become 127, which gives #FF7F7F.
  if (a != 255)
    for (uint32_t& channel : rgb)
      channel = uint32_t(std::lround(a / 255.0 * channel + (1.0 - a / 255.0) * 255.0));
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return std::u16string(text, text + 7);
}

// Gives at most two decimals without trailing zeros: 1.5 stays 1.5 and 2.00 becomes 2.
std::u16string HtmlFormatNumber(double value) {
  const double rounded = std::round(value * 100.0) / 100.0;
  char text[64];
  // A small negative such as -0.001 rounds to negative zero; replacing it by 0.0 avoids printing a
  // minus sign before zero.
  std::snprintf(text, sizeof text, "%.2f", rounded == 0 ? 0.0 : rounded);
  std::string s(text);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point stops the trimming of zeros, so 100.00 shrinks to "100." and loses just the point
  // here, not the zeros of the whole number.
  if (!s.empty() && s.back() == '.') s.pop_back();
  return std::u16string(s.begin(), s.end());
}

// Rounds to one decimal before formatting, so 10.26 becomes 10.3pt.
std::u16string HtmlPointsToCss(double points) {
  const double rounded = std::round(points * 10.0) / 10.0;
  return HtmlFormatNumber(rounded) + u"pt";
}

// Markup writer ----------------------------------------------------------------

TdxHtmlTextWriter::TdxHtmlTextWriter(std::u16string& output, std::u16string tabString)
    : FWriter(output), FTabString(std::move(tabString)) {
  FStyleList.reserve(32);
  FEndTags.reserve(16);
}

// Indentation is put off until the first text of a line. The level can thus still change after a
// line break, which lets RenderEndTag step back before its end tag is written.
void TdxHtmlTextWriter::OutputTabs() {
  if (!FTabsPending) return;
  for (int32_t i = 0; i < FIndentLevel; ++i) FWriter += FTabString;
  FTabsPending = false;
}

void TdxHtmlTextWriter::Write(std::u16string_view text) {
  OutputTabs();
  FWriter += text;
}

void TdxHtmlTextWriter::WriteLine(std::u16string_view text) {
  OutputTabs();
  FWriter += text;
  FWriter += kHtmlLineEnd;
  FTabsPending = true;
}

// Does not write the pending indentation, so an empty line holds no tabs.
void TdxHtmlTextWriter::WriteLine() {
  FWriter += kHtmlLineEnd;
  FTabsPending = true;
}

// Writes this line without indentation, yet leaves it pending for the next one.
void TdxHtmlTextWriter::WriteLineNoTabs(std::u16string_view text) {
  FWriter += text;
  FWriter += kHtmlLineEnd;
  FTabsPending = true;
}

// Adding a name again replaces the earlier record but keeps its place in the output. Names are
// compared with case, so two spellings of one name are two records.
void TdxHtmlTextWriter::AddAttributeRecord(TRenderAttribute attribute) {
  for (TRenderAttribute& recorded : FAttributesList)
    if (recorded.Name == attribute.Name) {
      recorded = std::move(attribute);
      return;
    }
  FAttributesList.push_back(std::move(attribute));
}

void TdxHtmlTextWriter::AddAttribute(std::u16string_view name, std::optional<std::u16string_view> value) {
  // Every value is attribute-encoded, whatever the table says of the name,
  // so that no value can end its quotes.
  const int32_t key = HtmlAttributeKey(Lower(name));
  std::optional<std::u16string> stored;
  if (value) stored = EncodeAttributeText(*value);
  // Both flags are false because the value is already escaped; RenderBeginTagCore would otherwise
  // escape it a second time. It also means no percent-encoding for URL attributes added by name.
  AddAttributeRecord({std::u16string(name), std::move(stored), key, false, false});
}

void TdxHtmlTextWriter::AddAttribute(std::u16string_view name, std::u16string_view value, bool encode) {
  const int32_t key = HtmlAttributeKey(Lower(name));
  // Unlike the overload without a flag, this one drops attributes that the table does not know.
  if (key == 0) return;
  AddAttributeRecord({std::u16string(name), encode ? EncodeAttributeText(value) : std::u16string(value), key, false, false});
}

void TdxHtmlTextWriter::AddAttribute(TdxHtmlTextWriterAttribute key, std::optional<std::u16string_view> value) {
  AddAttribute(key, value, HtmlAttributeEncoded(int32_t(key)));
}

void TdxHtmlTextWriter::AddAttribute(TdxHtmlTextWriterAttribute key, std::optional<std::u16string_view> value,
                                     bool encode) {
  const int32_t k = int32_t(key);
  if (k <= 0 || k >= kHtmlAttributeCount) return;
  std::optional<std::u16string> stored;
  if (value) stored = std::u16string(*value);
  // The value is stored raw with its flags, since a URL must be percent-encoded before it is
  // escaped, and both happen when the tag is written.
  AddAttributeRecord({HtmlAttributeName(k), std::move(stored), k, encode, HtmlAttributeIsUrl(k)});
}

// A missing value adds nothing. Styles of the same name are not merged: they are written in the
// order added, and CSS lets the later one win.
void TdxHtmlTextWriter::AddStyleAttribute(std::u16string_view name, std::optional<std::u16string_view> value) {
  if (!value) return;
  const int32_t key = HtmlStyleKey(Lower(name));
  // Escaping happens here because the style text ends up inside a double-quoted attribute. The
  // name as given is used for output when its key is 0; otherwise WriteStyles takes the table's
  // spelling.
  FStyleList.push_back({std::u16string(name), HtmlStyleEncoded(key) ? EncodeAttributeText(*value) : std::u16string(*value), key});
}

void TdxHtmlTextWriter::AddStyleAttribute(int32_t key, std::optional<std::u16string_view> value) {
  if (!value) return;
  FStyleList.push_back({HtmlStyleName(key), HtmlStyleEncoded(key) ? EncodeAttributeText(*value) : std::u16string(*value), key});
}

void TdxHtmlTextWriter::RenderBeginTag(std::u16string_view tagName) {
  FTagName = std::u16string(tagName);
  FTagKey = HtmlTagKey(Lower(tagName));
  RenderBeginTagCore();
}

void TdxHtmlTextWriter::RenderBeginTag(int32_t tagKey) {
  FTagKey = InRange(tagKey, kHtmlTagCount) ? tagKey : 0;
  FTagName = HtmlTagName(FTagKey);
  RenderBeginTagCore();
}

// Writes the start tag from FTagName, FTagKey and the collected lists, then records how to close
// it. Both RenderBeginTag overloads must set the name and key first.
void TdxHtmlTextWriter::RenderBeginTagCore() {
  const TdxHtmlTagType type = HtmlTagType(FTagKey);
  std::u16string closing;
  // A known tag closes in lower case however it was opened, so DIV ends as div. An unknown tag
  // gets its end text further down, in the spelling it was opened with.
  if (type != TdxHtmlTagType::NonClosing && FTagKey != 0) closing = u"</" + Lower(FTagName) + u">";
  OutputTabs();
  FWriter += u'<';
  FWriter += FTagName;
  std::optional<std::u16string> styleValue;
  for (const TRenderAttribute& attribute : FAttributesList) {
    // The style attribute is held back so that it can be joined with the collected styles; a
    // second style attribute on one tag would be ignored by browsers.
    if (attribute.Key == int32_t(TdxHtmlTextWriterAttribute::Style)) {
      styleValue = attribute.Value;
      continue;
    }
    FWriter += u' ';
    FWriter += attribute.Name;
    if (!attribute.Value) continue;
    std::u16string value = *attribute.Value;
    // A script in href is not a path, so it skips percent-encoding, which would turn its spaces
    // into %20. Escaping still follows if the record asks for it.
    const bool script = attribute.Key == int32_t(TdxHtmlTextWriterAttribute::Href) &&
                        StartsWithIgnoreCase(value, u"javascript:");
    if (attribute.IsUrl && !script) value = EncodeUrlPath(value);
    if (attribute.Encode) value = EncodeAttributeText(value);
    FWriter += u"=\"";
    FWriter += value;
    FWriter += u'"';
  }
  if (!FStyleList.empty() || styleValue) {
    FWriter += u" style=\"";
    // Each style ends in a semicolon, so the held-back style text can follow directly.
    TdxCssTextWriter(FWriter).WriteStyles(FStyleList);
    if (styleValue) FWriter += *styleValue;
    FWriter += u'"';
  }
  FWriter += type == TdxHtmlTagType::NonClosing ? u" />" : u">";
  if (!closing.empty()) {
    if (type == TdxHtmlTagType::Inline) {
      ++FInlineCount;
    } else {
      WriteLine();
      ++FIndentLevel;
    }
  } else if (FTagKey == 0) {
    closing = u"</" + FTagName + u">";
    WriteLine();
    ++FIndentLevel;
  }
  // A tag without an end tag is pushed too, with empty text, so RenderEndTag must be called for it
  // as well or the next call would pop the wrong entry.
  FEndTags.push_back({FTagKey, std::move(closing)});
  // Cleared so that the next tag does not inherit these attributes and styles.
  FAttributesList.clear();
  FStyleList.clear();
}

void TdxHtmlTextWriter::RenderEndTag() {
  if (FEndTags.empty()) throw EInvalidOperation("HTMLTextWriterUnbalancedPop");
  TTagStackEntry entry = std::move(FEndTags.back());
  FEndTags.pop_back();
  FTagKey = entry.TagKey;
  // A NonClosing tag changed neither the indent level nor the inline count when it began, so
  // nothing is undone here.
  if (entry.EndTagText.empty()) return;
  if (HtmlTagType(entry.TagKey) != TdxHtmlTagType::Inline) {
    // The level drops before the line is written, so an end tag on its own line stands under its
    // start tag. If text was written on the current line, the end tag follows it directly.
    SetIndent(FIndentLevel - 1);
    WriteLine(entry.EndTagText);
  } else {
    --FInlineCount;
    Write(entry.EndTagText);
  }
}

// Leaves the tag open so that WriteAttribute can add to it; the caller writes the closing bracket.
// Nothing goes on the end-tag stack, so RenderEndTag does not close such a tag.
void TdxHtmlTextWriter::WriteBeginTag(std::u16string_view name) {
  OutputTabs();
  FWriter += u'<';
  FWriter += name;
}

void TdxHtmlTextWriter::WriteFullBeginTag(std::u16string_view name) {
  WriteBeginTag(name);
  FWriter += u'>';
}

void TdxHtmlTextWriter::WriteEndTag(std::u16string_view name) {
  OutputTabs();
  FWriter += u"</";
  FWriter += name;
  FWriter += u'>';
}

// Writes at once instead of collecting, so it belongs between WriteBeginTag and the closing
// bracket. Without a value the bare name is written.
void TdxHtmlTextWriter::WriteAttribute(std::u16string_view name, std::optional<std::u16string_view> value, bool encode) {
  FWriter += u' ';
  FWriter += name;
  if (!value) return;
  FWriter += u"=\"";
  FWriter += encode ? EncodeAttributeText(*value) : std::u16string(*value);
  FWriter += u'"';
}

void TdxHtmlTextWriter::WriteStyleAttribute(std::u16string_view name, std::u16string_view value, bool encode) {
  FWriter += name;
  FWriter += u':';
  FWriter += encode ? EncodeAttributeText(value) : std::u16string(value);
  FWriter += u';';
}

void TdxHtmlTextWriter::WriteEncodedText(const std::u16string* text) {
  if (!text) throw EArgumentNilException("text");
  size_t start = 0;
  while (true) {
    // Splits at the no-break space so that it comes out as &nbsp; and not as the &#160; that
    // EncodeMarkupText would give. An empty text still makes one Write call, which puts out
    // pending indentation.
    const size_t nbsp = text->find(u'\u00A0', start);
    Write(EncodeMarkupText(std::u16string_view(*text).substr(start, nbsp == std::u16string::npos ? nbsp : nbsp - start)));
    if (nbsp == std::u16string::npos) break;
    Write(u"&nbsp;");
    start = nbsp + 1;
  }
}

// Encodes the path part and copies the query unchanged, so "a b?x y" becomes "a%20b?x y".
void TdxHtmlTextWriter::WriteEncodedUrl(std::u16string_view url) {
  const size_t query = url.find(u'?');
  if (query == std::u16string_view::npos) {
    Write(EncodeUrl(url, true));
    return;
  }
  Write(EncodeUrl(url.substr(0, query), true));
  Write(url.substr(query));
}

// CSS writer -------------------------------------------------------------------

void TdxCssTextWriter::WriteAttribute(std::u16string_view name, std::u16string_view value) {
  WriteAttribute(name, value, HtmlStyleIsUrl(HtmlStyleKey(Lower(name))));
}

void TdxCssTextWriter::WriteAttribute(int32_t key, std::u16string_view value) {
  WriteAttribute(HtmlStyleName(key), value, HtmlStyleIsUrl(key));
}

// Writes one declaration with its semicolon; the other two overloads find the URL flag in the
// style table and end up here.
void TdxCssTextWriter::WriteAttribute(std::u16string_view name, std::u16string_view value, bool isUrl) {
  FWriter += name;
  FWriter += u':';
  if (isUrl) {
    std::u16string_view address = value;
    // Accepts an address with or without its url(...) wrapper, so url( a.png ) and a.png both give
    // url(a.png). The closing bracket is removed just when the opening part was found, since a
    // bare address may end in one.
    if (address.substr(0, 4) == u"url(") {
      address.remove_prefix(4);
      if (!address.empty() && address.back() == u')') address.remove_suffix(1);
    }
    while (!address.empty() && address.front() <= u' ') address.remove_prefix(1);
    while (!address.empty() && address.back() <= u' ') address.remove_suffix(1);
    FWriter += u"url(";
    FWriter += EncodeUrlPath(address);
    FWriter += u')';
  } else {
    FWriter += value;
  }
  FWriter += u';';
}

void TdxCssTextWriter::WriteBeginCssRule(std::u16string_view selector) {
  FWriter += selector;
  FWriter += u" { ";
}

void TdxCssTextWriter::WriteEndCssRule() {
  FWriter += u" }";
  FWriter += kHtmlLineEnd;
}

void TdxCssTextWriter::WriteStyles(const std::vector<TdxWebRenderStyle>& styles) {
  for (const TdxWebRenderStyle& style : styles) {
    // Known properties are written with the table's name, and those with key 0 with the name they
    // were added under.
    if (style.Key != 0) WriteAttribute(style.Key, style.Value);
    else WriteAttribute(style.Name, style.Value);
  }
}
