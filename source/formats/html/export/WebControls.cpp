/*
 * Holds a tree of HTML controls and writes it out through TdxHtmlTextWriter. A control queues its
 * attributes and declarations on the writer, opens its tag, renders its children in order and
 * closes the tag; the queueing has to come first because the writer puts what is pending into the
 * next begin tag. Declarations sit in two tables, one by name and one by style key, and the named
 * ones are output first. The style control turns declaration texts into class names, and its
 * output lists just the rules registered by the time it is rendered.
 */
#include "formats/html/export/WebControls.h"

#include "formats/common/Errors.h"
#include "formats/containers/crypto/Checksums.h"

#include <QRegularExpression>
#include <QString>

#include <cstdio>

namespace {

// Strips every code unit up to U+0020 from both ends, so tabs, line ends and control characters go
// too; a no-break space stays.
std::u16string Trim(std::u16string_view text) {
  while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
  return std::u16string(text);
}

// Changes A to Z only, whatever the locale; the key tables are looked up by lower-case name.
std::u16string LowerAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return out;
}

}  // namespace

// State bag ----------------------------------------------------------------------

std::optional<std::u16string> TdxStateBag::Get(std::u16string_view key) const {
  for (const auto& [name, value] : items_)
    if (name == key) return value;
  return std::nullopt;
}

// A new value for a known key keeps the key's place in the output order. Only a missing optional
// deletes the key; a present but empty string is stored and still listed by Items().
void TdxStateBag::Set(std::u16string_view key, std::optional<std::u16string> value) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->first == key) {
      if (value) it->second = std::move(*value);
      else items_.erase(it);
      return;
    }
  if (value) items_.emplace_back(std::u16string(key), std::move(*value));
}

// Style collection ---------------------------------------------------------------

// One declaration per match from the running offset; the pattern of the
// whole text relies on repeated captures, which PCRE2 does not keep.
TdxCssStyleCollection::TdxCssStyleCollection(std::u16string_view declarations) {
  // Skips blanks and stray semicolons, takes the name up to the colon and the value up to the next
  // semicolon. In "color:red; margin:0" the first match ends at offset 9, and the second starts
  // there with "; margin:0".
  static const QRegularExpression declaration(
      QStringLiteral("\\G\\s*(?:;\\s*)*(?<stylename>[^:;]+?)\\s*:\\s*(?<styleval>[^;]*)"),
      QRegularExpression::MultilineOption);
  // Wraps the caller's characters without copying them, so this QString must not outlive the
  // constructor call.
  const QString text = QString::fromRawData(reinterpret_cast<const QChar*>(declarations.data()),
                                            qsizetype(declarations.size()));
  qsizetype offset = 0;
  while (offset < text.size()) {
    const QRegularExpressionMatch match =
        declaration.match(text, offset, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    // Parsing ends at the first piece that is no declaration and keeps what came before:
    // "color:red; bold" yields color alone. The test for an unmoved offset rules out an endless
    // loop.
    if (!match.hasMatch() || match.capturedEnd() == offset) break;
    Add(match.captured(u"stylename").toStdU16String(), Trim(match.captured(u"styleval").toStdU16String()));
    offset = match.capturedEnd();
  }
}

// A name the style table knows is stored under its key, so different letter cases share one entry.
// Other names are compared exactly and keep their spelling. Either way a repeated declaration
// takes the new value at its old position.
void TdxCssStyleCollection::Add(std::u16string_view name, std::u16string value) {
  const int32_t key = HtmlStyleKey(LowerAscii(name));
  if (key != 0) {
    Add(key, std::move(value));
    return;
  }
  for (auto& entry : FStyleTable)
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  FStyleTable.emplace_back(std::u16string(name), std::move(value));
}

void TdxCssStyleCollection::Add(int32_t key, std::u16string value) {
  for (auto& entry : FHtmlStyleTable)
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  FHtmlStyleTable.emplace_back(key, std::move(value));
}

void TdxCssStyleCollection::Remove(std::u16string_view name) {
  std::erase_if(FStyleTable, [&](const auto& entry) { return entry.first == name; });
  const int32_t key = HtmlStyleKey(LowerAscii(name));
  std::erase_if(FHtmlStyleTable, [&](const auto& entry) { return key != 0 && entry.first == key; });
}

void TdxCssStyleCollection::Clear() {
  FStyleTable.clear();
  FHtmlStyleTable.clear();
}

std::optional<std::u16string> TdxCssStyleCollection::Item(std::u16string_view name) const {
  for (const auto& entry : FStyleTable)
    if (entry.first == name) return entry.second;
  const int32_t key = HtmlStyleKey(LowerAscii(name));
  for (const auto& entry : FHtmlStyleTable)
    if (entry.first == key) return entry.second;
  return std::nullopt;
}

// Names come in output order; those held by key are spelled as in the style table, not as the
// caller wrote them.
std::vector<std::u16string> TdxCssStyleCollection::GetKeys() const {
  std::vector<std::u16string> keys;
  for (const auto& entry : FStyleTable) keys.push_back(entry.first);
  for (const auto& entry : FHtmlStyleTable) keys.push_back(HtmlStyleName(entry.first));
  return keys;
}

std::u16string TdxCssStyleCollection::BuildString() const {
  std::u16string text;
  TdxCssTextWriter writer(text);
  for (const auto& [name, value] : FStyleTable) writer.WriteAttribute(name, value);
  for (const auto& [key, value] : FHtmlStyleTable) writer.WriteAttribute(key, value);
  return text;
}

// Unlike BuildString, this bypasses the CSS writer, so values appear as stored apart from the
// trimming. The entries color " red ", margin "" and top "0" give "color:red;top:0".
std::u16string TdxCssStyleCollection::CreateCssStyle() const {
  std::u16string text;
  const auto append = [&](std::u16string_view name, std::u16string_view value) {
    const std::u16string trimmed = Trim(value);
    if (trimmed.empty()) return;
    if (!text.empty()) text += u';';
    text += name;
    text += u':';
    text += trimmed;
  };
  for (const auto& [name, value] : FStyleTable) append(name, value);
  for (const auto& [key, value] : FHtmlStyleTable) append(HtmlStyleName(key), value);
  return text;
}

// Only queues the declarations, so it must run before the writer's RenderBeginTag. Values are not
// trimmed here: one made of blanks is passed on, though CreateCssStyle would drop it.
void TdxCssStyleCollection::Render(TdxHtmlTextWriter& writer) const {
  for (const auto& [name, value] : FStyleTable)
    if (!value.empty()) writer.AddStyleAttribute(name, value);
  for (const auto& [key, value] : FHtmlStyleTable)
    if (!value.empty()) writer.AddStyleAttribute(key, value);
}

// Controls -------------------------------------------------------------------------

void TdxWebControlBase::AddChild(TdxWebControlBase* child) {
  if (!AcceptsChildren()) throw ENotSupportedException("Add");
  // Leaving the old parent first keeps a control in one child list at a time; adding it again to
  // the same parent moves it to the end.
  if (child->FParent) std::erase(child->FParent->FControls, child);
  child->FParent = this;
  FControls.push_back(child);
}

// Unlinks the children without destroying them. Resetting FParent lets a child be added elsewhere
// without touching this list again.
void TdxWebControlBase::ClearChildren() {
  for (TdxWebControlBase* child : FControls) child->FParent = nullptr;
  FControls.clear();
}

void TdxWebControlBase::RenderChildren(TdxHtmlTextWriter& writer) {
  for (TdxWebControlBase* child : FControls) child->RenderControl(writer);
}

// FTagKey is declared before FTagName, so the lookup reads tagName before it is moved from.
// Swapping the two members would look up a moved-from string.
TdxHtmlGenericControl::TdxHtmlGenericControl(std::u16string tagName)
    : FTagKey(HtmlTagKey(LowerAscii(tagName))), FTagName(std::move(tagName)) {}

TdxHtmlGenericControl::TdxHtmlGenericControl(TdxHtmlTextWriterTag tag)
    : FTagKey(int32_t(tag)), FTagName(HtmlTagName(int32_t(tag))) {}

std::u16string TdxHtmlGenericControl::InnerHtml() const {
  if (Controls().empty()) return {};
  // IsLiteral() is what permits the static_cast below, so a class that returns true there must
  // derive from TdxHtmlLiteralControl.
  if (Controls().size() != 1 || !Controls().front()->IsLiteral())
    throw EInvalidOperation("Inner_Content_not_literal");
  return static_cast<const TdxHtmlLiteralControl*>(Controls().front())->Text();
}

void TdxHtmlGenericControl::SetInnerHtml(std::u16string html) {
  // The old literal has to leave the child list before FInnerLiteral is replaced, or the list
  // would keep a pointer to a destroyed object. This child, unlike others, is owned by the
  // control.
  ClearChildren();
  FInnerLiteral = std::make_unique<TdxHtmlLiteralControl>(std::move(html));
  AddChild(FInnerLiteral.get());
}

void TdxHtmlGenericControl::Render(TdxHtmlTextWriter& writer) {
  RenderBeginTag(writer);
  RenderChildren(writer);
  RenderEndTag(writer);
}

void TdxHtmlGenericControl::RenderBeginTag(TdxHtmlTextWriter& writer) {
  RenderAttributes(writer);
  // Key 0 marks a tag the table does not know; it is written under the name given to the
  // constructor.
  if (FTagKey == 0) writer.RenderBeginTag(FTagName);
  else writer.RenderBeginTag(FTagKey);
}

void TdxHtmlGenericControl::RenderAttributes(TdxHtmlTextWriter& writer) {
  if (const auto cssClass = CssClass()) writer.AddAttribute(u"class", *cssClass);
  // A "style" entry in the state bag is not written, since the declarations come from FStyle
  // alone.
  for (const auto& [name, value] : FAttributes.Items())
    if (name != u"style") writer.AddAttribute(name, value);
  FStyle.Render(writer);
}

void TdxWebImageControl::RenderAttributes(TdxHtmlTextWriter& writer) {
  TdxHtmlGenericControl::RenderAttributes(writer);
  // Every address is URL-encoded and attribute-encoded, "file://" ones too.
  writer.AddAttribute(TdxHtmlTextWriterAttribute::Src, ImageUrl(), true);
  if (const auto alt = Attributes().Get(u"alt"))
    writer.AddAttribute(TdxHtmlTextWriterAttribute::Alt, *alt);
  else if (GenerateEmptyAlternateText)
    writer.AddAttribute(TdxHtmlTextWriterAttribute::Alt, u"");
  // A declared border-width, even an empty one, suppresses this default.
  if (!Style().Item(u"border-width")) writer.AddStyleAttribute(HtmlStyleKey(u"border-width"), u"0px");
}

// Style control ----------------------------------------------------------------------

TdxStyleWebControl::TdxStyleWebControl() : TdxHtmlGenericControl(TdxHtmlTextWriterTag::Style) {
  Attributes().Set(u"type", u"text/css");
}

// Equal texts share one class; the comparison is exact, so a trailing semicolon makes another
// class. If three texts all hash to 1A2B, they become cs1A2B, cs1A2B_1 and cs1A2B_2 in order of
// registration.
std::u16string TdxStyleWebControl::RegisterCssClass(const std::u16string& declarations) {
  if (const auto it = FStyleIndex.find(declarations); it != FStyleIndex.end()) return FStyles[it->second].second;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", unsigned(dxElfHashIgnoreCase(declarations)));
  const std::u16string base = u"cs" + std::u16string(hex, hex + std::char_traits<char>::length(hex));
  std::u16string name = base;
  for (int suffix = 1; FNames.count(name); ++suffix) name = base + u"_" + QString::number(suffix).toStdU16String();
  FNames.insert(name);
  // The index is taken before the entry is appended, so size() is the position the entry will get.
  FStyleIndex.emplace(declarations, FStyles.size());
  FStyles.emplace_back(declarations, name);
  return name;
}

// Keeps one rule per tag name: a later text replaces the earlier one rather than adding to it.
void TdxStyleWebControl::RegisterCommonCssStyle(const std::u16string& declarations, const std::u16string& tagName) {
  for (auto& entry : FTagStyles)
    if (entry.first == tagName) {
      entry.second = declarations;
      return;
    }
  FTagStyles.emplace_back(tagName, declarations);
}

std::u16string TdxStyleWebControl::RenderStyles() const {
  std::u16string text;
  for (const auto& [declarations, name] : FStyles) {
    text += u"." + name + u"{" + declarations + u"}";
    text += kHtmlLineEnd;
  }
  return text;
}

// Replaces the inherited rendering without calling RenderChildren, so children added to this
// control are not output.
void TdxStyleWebControl::Render(TdxHtmlTextWriter& writer) {
  RenderAttributes(writer);
  writer.RenderBeginTag(TdxHtmlTextWriterTag::Style);
  // The two lists hold their pairs in opposite order: selector first here, declarations first in
  // FStyles.
  for (const auto& [tag, declarations] : FTagStyles) writer.WriteLine(tag + u" {" + declarations + u"}");
  for (const auto& [declarations, name] : FStyles) writer.WriteLine(u"." + name + u"{" + declarations + u"}");
  writer.RenderEndTag();
}
