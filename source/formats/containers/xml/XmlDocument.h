// A small in-memory XML tree for documents read whole and queried by name.
// A load checks the input with the pull reader first and raises its error
// for XML that is not well-formed; the tree itself is then built by a small
// byte-level parser. Names are kept as the bytes of the file, texts and
// attribute values as decoded strings.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/containers/xml/XmlHelper.h"
#include "formats/common/Stream.h"

namespace ktv {

class TdxXMLNode;
class TdxXMLParser;

class TdxXMLNodeAttribute {
 public:
  explicit TdxXMLNodeAttribute(TdxXMLString name) : name_(std::move(name)) {}
  const TdxXMLString& Name() const { return name_; }
  void SetName(TdxXMLString name) { name_ = std::move(name); }
  TdxXMLString Value() const { return dxStringToUTF8Bytes(value_); }  // UTF-8 bytes
  void SetValue(const TdxXMLString& utf8) { value_ = dxUTF8BytesToString(utf8); }
  const std::u16string& ValueAsString() const { return value_; }
  void SetValueAsString(std::u16string_view value) { value_ = value; }
  bool ValueAsBoolean() const { return TdxXMLHelper::DecodeBoolean(value_); }
  void SetValueAsBoolean(bool value) { value_ = value ? u"1" : u"0"; }
  int ValueAsInteger() const;     // EConvertError for text that is not an integer
  int64_t ValueAsInt64() const;   // "true"/"false" give 1/0
  void SetValueAsInteger(int value);
  void SetValueAsInt64(int64_t value);
  double ValueAsFloat() const;    // EConvertError
  void SetValueAsFloat(double value);
  TDateTime ValueAsDateTime() const;
  void SetValueAsDateTime(TDateTime value);

 private:
  friend class TdxXMLParser;
  TdxXMLString name_;
  std::u16string value_;
};

class TdxXMLNodeAttributes {
 public:
  explicit TdxXMLNodeAttributes(TdxXMLNode* node) : node_(node) {}
  TdxXMLNode* Node() const { return node_; }

  TdxXMLNodeAttribute& Add(const TdxXMLString& name);
  TdxXMLNodeAttribute& Add(const TdxXMLString& name, std::u16string_view value);
  TdxXMLNodeAttribute& AddUTF8(const TdxXMLString& name, const TdxXMLString& value);
  TdxXMLNodeAttribute& AddBoolean(const TdxXMLString& name, bool value);
  TdxXMLNodeAttribute& AddInteger(const TdxXMLString& name, int value);
  TdxXMLNodeAttribute& AddInt64(const TdxXMLString& name, int64_t value);
  TdxXMLNodeAttribute& AddFloat(const TdxXMLString& name, double value);
  void Assign(const TdxXMLNodeAttributes& source);
  void Clear() { items_.clear(); }
  void Delete(const TdxXMLString& name);
  bool Exists(const TdxXMLString& name) const { return Find(name) != nullptr; }
  TdxXMLNodeAttribute* Find(const TdxXMLString& name);
  const TdxXMLNodeAttribute* Find(const TdxXMLString& name) const;
  size_t Count() const { return items_.size(); }
  TdxXMLNodeAttribute* First() { return items_.empty() ? nullptr : &items_.front(); }
  TdxXMLNodeAttribute* Last() { return items_.empty() ? nullptr : &items_.back(); }
  std::list<TdxXMLNodeAttribute>::const_iterator begin() const { return items_.begin(); }
  std::list<TdxXMLNodeAttribute>::const_iterator end() const { return items_.end(); }

  TdxXMLString GetValue(const TdxXMLString& name, const TdxXMLString& defaultValue = {}) const;
  std::u16string GetValueAsString(const TdxXMLString& name, std::u16string_view defaultValue = {}) const;
  bool GetValueAsBoolean(const TdxXMLString& name, bool defaultValue = false) const;
  TdxDefaultBoolean GetValueAsDefaultBoolean(const TdxXMLString& name) const;
  int GetValueAsInteger(const TdxXMLString& name, int defaultValue = 0) const;
  int64_t GetValueAsInt64(const TdxXMLString& name, int64_t defaultValue = 0) const;
  double GetValueAsFloat(const TdxXMLString& name, double defaultValue = 0) const;
  TDateTime GetValueAsDateTime(const TdxXMLString& name, TDateTime defaultValue = 0) const;
  bool GetValueAsDateTime(const TdxXMLString& name, TdxXMLDateTime& value) const;

  void SetValue(const TdxXMLString& name, const TdxXMLString& utf8);
  void SetValueAsString(const TdxXMLString& name, std::u16string_view value);
  void SetValueAsBoolean(const TdxXMLString& name, bool value);
  void SetValueAsDefaultBoolean(const TdxXMLString& name, TdxDefaultBoolean value);
  void SetValueAsInteger(const TdxXMLString& name, int value);
  void SetValueAsInt64(const TdxXMLString& name, int64_t value);
  void SetValueAsFloat(const TdxXMLString& name, double value);
  void SetValueAsDateTime(const TdxXMLString& name, TDateTime value);
  void SetValueAsDateTime(const TdxXMLString& name, const TdxXMLDateTime& value);

 private:
  friend class TdxXMLParser;
  TdxXMLNodeAttribute& FindOrAdd(const TdxXMLString& name);
  TdxXMLNode* node_;
  std::list<TdxXMLNodeAttribute> items_;
};

using TdxXMLNodeForEachProc = std::function<void(TdxXMLNode& node, void* userData)>;
// Called while a document loads, as each element ends (with its attributes,
// text and children); true takes the element out of the tree and frees it,
// so a large document can be handled an element at a time.
using TdxXMLElementEndProc = std::function<bool(TdxXMLNode& node)>;

class TdxXMLNode {
 public:
  TdxXMLNode();
  // Unlinks the node from its parent, then frees its attributes and children.
  virtual ~TdxXMLNode();
  TdxXMLNode(const TdxXMLNode&) = delete;
  TdxXMLNode& operator=(const TdxXMLNode&) = delete;

  TdxXMLNode* AddChild(const TdxXMLString& tagName);
  void Assign(const TdxXMLNode& source);
  virtual void Clear();
  bool HasAttribute(const TdxXMLString& name) const { return attributes_.Exists(name); }
  void SetAttribute(const TdxXMLString& name, std::u16string_view value) { attributes_.SetValueAsString(name, value); }
  bool FindChild(const TdxXMLString& name, TdxXMLNode*& node) const;
  TdxXMLNode* FindChild(const TdxXMLString& name) const;
  bool FindChild(const std::vector<TdxXMLString>& names, TdxXMLNode*& node, bool canCreate);
  void ForEach(const TdxXMLNodeForEachProc& proc, void* userData);
  std::u16string GetChildValue(const TdxXMLString& name) const;
  TdxXMLNode* Item(int index) const;  // EListError when out of range

  TdxXMLNodeAttributes& Attributes() { return attributes_; }
  const TdxXMLNodeAttributes& Attributes() const { return attributes_; }
  int Count() const { return count_; }
  TdxXMLNode* First() const { return first_; }
  TdxXMLNode* Next() const { return next_; }
  bool HasChildren() const { return first_ != nullptr; }
  TdxXMLNode* Parent() const { return parent_; }
  int Index() const;
  int Level() const;
  bool IsEmpty() const { return attributes_.Count() == 0 && !first_ && text_.empty(); }
  const TdxXMLString& Name() const { return name_; }
  void SetName(TdxXMLString name) { name_ = std::move(name); }
  std::u16string NameAsString() const { return dxUTF8BytesToString(name_); }
  TdxXMLString NameScope() const { return TdxXMLHelper::ExtractNameScope(name_); }
  TdxXMLString NameWithoutNameScope() const { return TdxXMLHelper::ExtractNameWithoutNameScope(name_); }
  // Of a loaded node: where it sits in its parent's text (the length of the
  // parent's text before it).
  size_t TextOffset() const { return textOffset_; }
  // A loaded element's text is all its own character data in document order,
  // also the runs between and after its children (mixed content): one text
  // per node, white space trimmed at its two ends only. Saving puts the runs
  // back between the children until the text is set again.
  TdxXMLString Text() const { return dxStringToUTF8Bytes(text_); }
  void SetText(const TdxXMLString& utf8) { ReplaceText(dxUTF8BytesToString(utf8)); }
  const std::u16string& TextAsString() const { return text_; }
  void SetTextAsString(std::u16string_view text) { ReplaceText(std::u16string(text)); }
  bool TextAsBoolean() const { return TdxXMLHelper::DecodeBoolean(text_); }
  void SetTextAsBoolean(bool value) { ReplaceText(TdxXMLHelper::EncodeBoolean(value)); }
  int TextAsInteger() const;
  void SetTextAsInteger(int value);
  double TextAsFloat() const;
  void SetTextAsFloat(double value);
  TDateTime TextAsDateTime() const;
  void SetTextAsDateTime(TDateTime value);

  virtual void UpdateXmlSpaceAttribute();
  virtual void WriteAttributes(TStream& stream);
  virtual void WriteChildren(TStream& stream, bool autoIndent);
  virtual void WriteContent(TStream& stream, bool autoIndent);
  virtual void WriteToStream(TStream& stream, bool autoIndent);

 protected:
  virtual TdxXMLNode* CreateChildNode() { return new TdxXMLNode(); }

 private:
  friend class TdxXMLParser;
  bool IsPreserve() const;
  void ReplaceText(std::u16string text) {
    text_ = std::move(text);
    textInPlace_ = false;
  }
  void WriteText(TStream& stream, size_t from, size_t to) const;
  TdxXMLNodeAttributes attributes_;
  TdxXMLNode* parent_ = nullptr;
  TdxXMLNode* first_ = nullptr;
  TdxXMLNode* last_ = nullptr;
  TdxXMLNode* prev_ = nullptr;
  TdxXMLNode* next_ = nullptr;
  int count_ = 0;
  std::u16string text_;
  bool textInPlace_ = false;  // the children's text offsets below hold
  size_t textOffset_ = 0;     // how much of the parent's text comes before this node
  TdxXMLString name_;
};

class TdxXMLDocument {
 public:
  TdxXMLDocument();
  explicit TdxXMLDocument(const std::string& fileName);  // creates, then loads the file
  virtual ~TdxXMLDocument() = default;

  bool AutoIndent = false;
  TdxXMLString Encoding = "UTF-8";
  TdxXMLString Version = "1.0";
  TdxXMLString Standalone;
  TdxXMLNode& Root() { return *root_; }

  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void LoadFromString(const TdxXMLString& data);
  // Loads bytes the caller keeps, telling onElementEnd of each element as it
  // ends.  The well-formedness check runs on a thread of its own meanwhile:
  // its error is raised once the load ends, after the handler may have seen
  // elements of the faulty document.
  void LoadFromBuffer(const char* data, size_t count, const TdxXMLElementEndProc& onElementEnd);
  void SaveToStream(TStream& stream);
  // Writes a temporary file beside the target and renames it, so a failed
  // save leaves the old file as it was.
  void SaveToFile(const std::string& fileName);
  TdxXMLNode* AddChild(const TdxXMLString& tagName) { return root_->AddChild(tagName); }
  bool FindChild(const TdxXMLString& name, TdxXMLNode*& node) const { return root_->FindChild(name, node); }
  TdxXMLNode* FindChild(const std::vector<TdxXMLString>& names);
  bool FindChild(const std::vector<TdxXMLString>& names, TdxXMLNode*& node);
  void ForEach(const std::vector<TdxXMLString>& names, const TdxXMLNodeForEachProc& proc, void* userData);

  virtual void ParseData(const char* data, size_t count);
  virtual void BeginUpdate() {}
  virtual void EndUpdate() {}

 protected:
  virtual TdxXMLString GetSaveHeader() const;
  virtual TdxXMLString GetSaveFooter() const { return {}; }

 private:
  std::unique_ptr<TdxXMLNode> root_;
};

}  // namespace ktv
