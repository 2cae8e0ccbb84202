// The control tree the HTML writer builds before it writes: controls with
// their state bag (attributes), CSS declarations and children, rendered
// through TdxHtmlTextWriter.  Every collection keeps insertion order, so one
// tree always renders to the same text.  Controls do not own their
// children; the exporter that creates them keeps them alive.
#pragma once

#include "formats/html/export/HtmlTextWriter.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Ordered string dictionary; writing an empty value deletes the key.
class TdxStateBag {
 public:
  std::optional<std::u16string> Get(std::u16string_view key) const;
  void Set(std::u16string_view key, std::optional<std::u16string> value);
  void Remove(std::u16string_view key) { Set(key, std::nullopt); }
  const std::vector<std::pair<std::u16string, std::u16string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::u16string, std::u16string>> items_;
};

// A control's CSS declarations: named ones first, then the ones of the
// style table, each in insertion order.
class TdxCssStyleCollection {
 public:
  TdxCssStyleCollection() = default;
  // Parses "name:value; name:value" into the named declarations.
  explicit TdxCssStyleCollection(std::u16string_view declarations);
  void Add(std::u16string_view name, std::u16string value);
  void Add(int32_t key, std::u16string value);
  void Remove(std::u16string_view name);
  void Clear();
  std::optional<std::u16string> Item(std::u16string_view name) const;
  std::vector<std::u16string> GetKeys() const;
  int32_t Count() const { return int32_t(FStyleTable.size() + FHtmlStyleTable.size()); }
  // "name:value;" for every declaration.
  std::u16string BuildString() const;
  // The declarations joined by ";" without a final one, values trimmed,
  // empty values left out (the text of a registered class).
  std::u16string CreateCssStyle() const;
  void Render(TdxHtmlTextWriter& writer) const;

 private:
  std::vector<std::pair<std::u16string, std::u16string>> FStyleTable;
  std::vector<std::pair<int32_t, std::u16string>> FHtmlStyleTable;
};

class TdxWebControlBase {
 public:
  virtual ~TdxWebControlBase() = default;
  void AddChild(TdxWebControlBase* child);
  void ClearChildren();
  const std::vector<TdxWebControlBase*>& Controls() const { return FControls; }
  TdxWebControlBase* LastChild() const { return FControls.empty() ? nullptr : FControls.back(); }
  TdxWebControlBase* Parent() const { return FParent; }
  virtual bool IsLiteral() const { return false; }
  virtual bool AcceptsChildren() const { return true; }
  void RenderControl(TdxHtmlTextWriter& writer) { Render(writer); }

 protected:
  virtual void Render(TdxHtmlTextWriter& writer) { RenderChildren(writer); }
  void RenderChildren(TdxHtmlTextWriter& writer);

 private:
  TdxWebControlBase* FParent = nullptr;
  std::vector<TdxWebControlBase*> FControls;
};

// Raw markup, written as it is.
class TdxHtmlLiteralControl : public TdxWebControlBase {
 public:
  explicit TdxHtmlLiteralControl(std::u16string text) : FText(std::move(text)) {}
  bool IsLiteral() const override { return true; }
  bool AcceptsChildren() const override { return false; }
  const std::u16string& Text() const { return FText; }
  void AppendText(std::u16string_view text) { FText += text; }

 protected:
  void Render(TdxHtmlTextWriter& writer) override { writer.Write(FText); }

 private:
  std::u16string FText;
};

// An element with attributes, declarations and children.
class TdxHtmlGenericControl : public TdxWebControlBase {
 public:
  explicit TdxHtmlGenericControl(std::u16string tagName);
  explicit TdxHtmlGenericControl(TdxHtmlTextWriterTag tag);
  int32_t TagKey() const { return FTagKey; }
  const std::u16string& TagName() const { return FTagName; }
  TdxStateBag& Attributes() { return FAttributes; }
  const TdxStateBag& Attributes() const { return FAttributes; }
  TdxCssStyleCollection& Style() { return FStyle; }
  void SetCssClass(std::u16string name) { FAttributes.Set(u"class", std::move(name)); }
  std::optional<std::u16string> CssClass() const { return FAttributes.Get(u"class"); }
  // The text of a single literal child; "Inner_Content_not_literal" otherwise.
  std::u16string InnerHtml() const;
  void SetInnerHtml(std::u16string html);
  std::u16string InnerText() const { return DecodeCharacterReferences(InnerHtml()); }
  void SetInnerText(std::u16string_view text) { SetInnerHtml(EncodeMarkupText(text)); }

 protected:
  void Render(TdxHtmlTextWriter& writer) override;
  virtual void RenderBeginTag(TdxHtmlTextWriter& writer);
  virtual void RenderEndTag(TdxHtmlTextWriter& writer) { writer.RenderEndTag(); }
  virtual void RenderAttributes(TdxHtmlTextWriter& writer);

 private:
  int32_t FTagKey = 0;
  std::u16string FTagName;
  TdxStateBag FAttributes;
  TdxCssStyleCollection FStyle;
  std::unique_ptr<TdxHtmlLiteralControl> FInnerLiteral;
};

class TdxHtmlAnchor : public TdxHtmlGenericControl {
 public:
  TdxHtmlAnchor() : TdxHtmlGenericControl(TdxHtmlTextWriterTag::A) {}
  void SetHRef(std::u16string value) { Attributes().Set(u"href", std::move(value)); }
  void SetName(std::u16string value) { Attributes().Set(u"name", std::move(value)); }
  void SetTarget(std::u16string value) { Attributes().Set(u"target", std::move(value)); }
  void SetTitle(std::u16string value) { Attributes().Set(u"title", std::move(value)); }
};

class TdxNumberingListWebControl : public TdxHtmlGenericControl {
 public:
  TdxNumberingListWebControl(bool bullet, int32_t abstractListIndex, int32_t levelIndex)
      : TdxHtmlGenericControl(bullet ? TdxHtmlTextWriterTag::Ul : TdxHtmlTextWriterTag::Ol),
        FAbstractListIndex(abstractListIndex), FCurrentLevelIndex(levelIndex) {}
  int32_t AbstractListIndex() const { return FAbstractListIndex; }
  int32_t CurrentLevelIndex() const { return FCurrentLevelIndex; }

 private:
  int32_t FAbstractListIndex, FCurrentLevelIndex;
};

class TdxWebImageControl : public TdxHtmlGenericControl {
 public:
  TdxWebImageControl() : TdxHtmlGenericControl(TdxHtmlTextWriterTag::Img) {}
  bool AcceptsChildren() const override { return false; }
  void SetImageUrl(std::u16string url) { Attributes().Set(u"src", std::move(url)); }
  std::u16string ImageUrl() const { return Attributes().Get(u"src").value_or(u""); }
  bool GenerateEmptyAlternateText = false;

 protected:
  void RenderAttributes(TdxHtmlTextWriter& writer) override;
};

// Writes no tag of its own: only its children.
class TdxEmptyWebControl : public TdxHtmlGenericControl {
 public:
  TdxEmptyWebControl() : TdxHtmlGenericControl(TdxHtmlTextWriterTag::Span) {}

 protected:
  void RenderBeginTag(TdxHtmlTextWriter&) override {}
  void RenderEndTag(TdxHtmlTextWriter&) override {}
};

// The CSS class registry of an export and the "style" element that lists
// its rules.
class IdxScriptContainer {
 public:
  virtual ~IdxScriptContainer() = default;
  virtual std::u16string RegisterCssClass(const std::u16string& declarations) = 0;
  virtual void RegisterCommonCssStyle(const std::u16string& declarations, const std::u16string& tagName) = 0;
};

class TdxStyleWebControl : public TdxHtmlGenericControl, public IdxScriptContainer {
 public:
  TdxStyleWebControl();
  // "cs" and the hash of the text in hexadecimal; a different text with the
  // same hash gets a suffix, so that two texts never share a name.
  std::u16string RegisterCssClass(const std::u16string& declarations) override;
  void RegisterCommonCssStyle(const std::u16string& declarations, const std::u16string& tagName) override;
  int32_t ClassCount() const { return int32_t(FStyles.size()); }
  // The class rules alone, one per line (the linked style sheet).
  std::u16string RenderStyles() const;

 protected:
  void Render(TdxHtmlTextWriter& writer) override;

 private:
  std::vector<std::pair<std::u16string, std::u16string>> FStyles;     // text, class name
  std::unordered_map<std::u16string, size_t> FStyleIndex;
  std::unordered_set<std::u16string> FNames;
  std::vector<std::pair<std::u16string, std::u16string>> FTagStyles;  // tag name, text
};
