// Forward-only, non-validating XML 1.0 pull reader with namespaces.
// Documents are decoded from UTF-8, UTF-16 or the encoding they declare;
// document type declarations and entities other than the five predefined
// ones are refused, so nothing outside the input is ever fetched.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/common/Limits.h"
#include "formats/containers/xml/XmlErrors.h"
#include "formats/containers/xml/XmlHelper.h"
#include "formats/common/Stream.h"

namespace ktv {

enum class TdxXmlNodeType : uint8_t {
  None, Element, Attribute, Text, CDATA, EntityReference, Entity, ProcessingInstruction, Comment, Document,
  DocumentType, DocumentFragment, Notation, Whitespace, SignificantWhitespace, EndElement, EndEntity, XmlDeclaration
};
enum class TdxXmlReadState : uint8_t { Initial, Interactive, Error, EndOfFile, Closed };
enum class TdxXmlSpace : uint8_t { None, Default, Preserve };
enum class TdxWhitespaceHandling : uint8_t { All, Significant, None };
enum class TdxXmlConformanceLevel : uint8_t { Auto, Fragment, Document };

// Deepest element nesting a reader accepts.
using limits::kXmlMaxElementDepth;

// Atomises strings: equal strings added at different times come back as one.
class TdxXmlNameTable {
 public:
  TdxXmlNameTable();
  const std::u16string& Add(std::u16string_view key);
  // The stored string, or the empty string when none is stored.
  const std::u16string& Get(std::u16string_view key) const;
  static const std::u16string& Empty();

 private:
  const std::u16string* Find(std::u16string_view key, uint32_t hash) const;
  void Grow();
  struct Slot {
    uint32_t hash;
    const std::u16string* str;
  };
  std::vector<Slot> slots_;
  size_t count_ = 0;
  uint32_t seed_;
  std::deque<std::u16string> strings_;
};

class TdxXmlNamespaceManager {
 public:
  explicit TdxXmlNamespaceManager(TdxXmlNameTable& nameTable);
  virtual ~TdxXmlNamespaceManager() = default;
  TdxXmlNameTable& NameTable() const { return nameTable_; }
  virtual const std::u16string& GetDefaultNamespace() const { return LookupNamespace(u""); }
  virtual void PushScope() { ++scopeId_; }
  virtual bool PopScope();
  virtual void AddNamespace(std::u16string_view prefix, std::u16string_view uri);
  virtual void RemoveNamespace(std::u16string_view prefix, std::u16string_view uri);
  virtual const std::u16string& LookupNamespace(std::u16string_view prefix) const;
  virtual const std::u16string& LookupPrefix(std::u16string_view uri) const;
  virtual bool HasNamespace(std::u16string_view prefix) const;
  int LookupNamespaceDecl(std::u16string_view prefix) const;
  bool GetNamespaceDeclaration(int idx, std::u16string& prefix, std::u16string& uri) const;

  // Fast path for atomised prefixes.
  const std::u16string& LookupAtom(const std::u16string* prefix) const;

  static constexpr std::u16string_view kXmlNamespace = u"http://www.w3.org/XML/1998/namespace";
  static constexpr std::u16string_view kXmlnsNamespace = u"http://www.w3.org/2000/xmlns/";

 private:
  struct Decl {
    const std::u16string* prefix;
    const std::u16string* uri;
    int scopeId;
    int previousNsIndex;
  };
  int IndexOfAtom(const std::u16string* prefix) const;
  void Append(const Decl& decl);
  TdxXmlNameTable& nameTable_;
  std::vector<Decl> decls_;
  // prefix to its newest declaration, used once more than 16 are in force
  std::unordered_map<const std::u16string*, int> hashTable_;
  bool useHashTable_ = false;
  int scopeId_ = 1;
  const std::u16string* xml_;
  const std::u16string* xmlns_;
};

class TdxXmlReader;

class TdxXmlReaderSettings {
 public:
  TdxXmlNameTable* NameTable = nullptr;  // shared, not owned; null: each reader has its own
  int LineNumberOffset = 0;
  int LinePositionOffset = 0;
  TdxXmlConformanceLevel ConformanceLevel = TdxXmlConformanceLevel::Document;
  bool CheckCharacters = true;
  int64_t MaxCharactersInDocument = 0;
  bool IgnoreWhitespace = false;
  bool IgnoreProcessingInstructions = false;
  bool IgnoreComments = false;
  bool CloseInput = false;  // carried; the reader never closes its stream
  int MaxDepth = kXmlMaxElementDepth;
  // Elements of this namespace answer their local name as Name() also when
  // written with a prefix ("x:row" is "row"); empty: names as written.
  std::u16string UnprefixedNamespace;

  // EdxXmlArgumentNullException "input" for a null stream. The stream stays the caller's.
  std::unique_ptr<TdxXmlReader> CreateReader(TStream* input) const;
};

// The reader interface. Strings stay valid until the next Read.
class TdxXmlReader {
 public:
  virtual ~TdxXmlReader() = default;

  TdxXmlReadState ReadState() const { return readState_; }
  virtual int GetDepth() const = 0;
  virtual bool GetHasValue() const;
  virtual const std::u16string& GetLocalName() const = 0;
  virtual const std::u16string& GetName() const = 0;
  virtual const std::u16string& GetNamespaceURI() const = 0;
  virtual TdxXmlNameTable& GetNameTable() const = 0;
  virtual TdxXmlNodeType GetNodeType() const = 0;
  virtual const std::u16string& GetPrefix() const = 0;
  virtual const TdxXmlReaderSettings* GetSettings() const { return nullptr; }
  virtual const std::u16string& GetValue() = 0;
  virtual TdxXmlSpace GetXmlSpace() const { return TdxXmlSpace::None; }
  virtual bool Read() = 0;
  virtual std::u16string GetAttribute(std::u16string_view attribute, std::u16string_view namespaceURI) const = 0;
  std::u16string GetAttribute(std::u16string_view attribute) const;
  virtual int GetProgress() = 0;
  virtual bool IsEmptyElement() const = 0;
  virtual const std::u16string& LookupNamespace(std::u16string_view prefix) const = 0;
  virtual bool MoveToElement() = 0;
  virtual bool MoveToNextAttribute() = 0;
  virtual bool ReadToFollowing(std::u16string_view localName);
  virtual bool ReadToFollowing(std::u16string_view localName, std::u16string_view namespaceURI);
  virtual void Skip();
  virtual bool TryGetAttribute(std::u16string_view attribute, std::u16string& value) const = 0;
  virtual bool TryGetAttribute(std::u16string_view prefix, std::u16string_view localName,
                               std::u16string_view namespaceURI, std::u16string& value) const = 0;

  // Non-virtual helpers.
  std::u16string GetAttribute(std::u16string_view prefix, std::u16string_view localName,
                              std::u16string_view namespaceURI) const;
  bool GetAttributeAsBoolean(std::u16string_view attribute, bool defaultValue) const;
  TdxDefaultBoolean GetAttributeAsDefaultBoolean(std::u16string_view attribute) const;
  int64_t GetAttributeAsInt64(std::u16string_view attribute, int64_t defaultValue) const;
  int GetAttributeAsInteger(std::u16string_view attribute, int defaultValue) const;
  float GetAttributeAsSingle(std::u16string_view attribute, float defaultValue) const;
  // Value trimmed of blanks, LF, CR and TAB with inner TAB and LF as blanks, unless xml:space is preserve.
  std::u16string GetActualValue();

  // Property-style shorthands.
  int Depth() const { return GetDepth(); }
  TdxXmlNodeType NodeType() const { return GetNodeType(); }
  const std::u16string& LocalName() const { return GetLocalName(); }
  const std::u16string& Name() const { return GetName(); }
  const std::u16string& NamespaceURI() const { return GetNamespaceURI(); }
  const std::u16string& Prefix() const { return GetPrefix(); }
  const std::u16string& Value() { return GetValue(); }

 protected:
  TdxXmlReadState readState_ = TdxXmlReadState::Initial;
};

}  // namespace ktv
