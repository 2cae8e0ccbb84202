/*
 * Pull-parses XML from a stream and shows one current node at a time. Bytes are decoded into a
 * sliding character buffer, scanners consume that buffer, and each Read advances a small state
 * machine until a node is ready in cur_. Names and namespace URIs are interned in a name table, so
 * much of the code compares them by address. Start tags open a namespace scope that is closed on
 * the Read after the matching end. Scanners hold buffer indexes that a refill can shift, so they
 * pass them by reference or keep offsets from charPos_.
 */
#include "formats/containers/xml/XmlReader.h"

#include <unicode/ucnv.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "formats/containers/xml/XmlChars.h"

namespace ktv {

// ---------------------------------------------------------------- name table

namespace {

// Seeded per table, so that crafted names cannot be made to collide.
uint32_t HashChars(std::u16string_view s, uint32_t seed) {
  // The seed enters before the first character, so it affects every later step. The closing shifts
  // fold high bits into low ones, which matters because the table picks a slot from the low bits
  // alone.
  uint32_t h = 2166136261u ^ seed;
  for (char16_t c : s) h = (h ^ c) * 16777619u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Mixes the clock with a counter that moves on at each call, so two tables created within the same
// clock tick still get different seeds.
uint32_t NewSeed() {
  static std::atomic<uint32_t> counter{0};
  auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return static_cast<uint32_t>(ticks ^ (ticks >> 32)) * 2654435761u + counter.fetch_add(0x9E3779B9u);
}

// The one object that stands for an empty name. Code here compares name addresses, so empty names
// must refer to this object and not to another empty string.
const std::u16string kEmptyString;

}  // namespace

const std::u16string& TdxXmlNameTable::Empty() { return kEmptyString; }

// The slot count must be a power of two, because lookups use size - 1 as a bit mask. Growth
// doubles it and so keeps the rule.
TdxXmlNameTable::TdxXmlNameTable() : slots_(64, Slot{0, nullptr}), seed_(NewSeed()) {}

// Linear probing: starts at the hashed slot and walks on, wrapping at the end, until it meets the
// key or a free slot. It ends for an absent key only because Add keeps at least half the slots
// free. Comparing the stored hash first avoids most string comparisons.
const std::u16string* TdxXmlNameTable::Find(std::u16string_view key, uint32_t hash) const {
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.str) return nullptr;
    if (s.hash == hash && *s.str == key) return s.str;
  }
}

// Doubles the table and places each entry again by its stored hash, since the wider mask changes
// the home slots. Only pointers move; the strings stay put, so references handed out earlier
// remain valid.
void TdxXmlNameTable::Grow() {
  std::vector<Slot> old(slots_.size() * 2, Slot{0, nullptr});
  old.swap(slots_);
  size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.str) continue;
    size_t i = s.hash & mask;
    while (slots_[i].str) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// Returns the single stored copy of a name, adding it at first sight. Equal names therefore give
// the same address for the life of the table.
const std::u16string& TdxXmlNameTable::Add(std::u16string_view key) {
  if (key.empty()) return kEmptyString;
  uint32_t hash = HashChars(key, seed_);
  if (const std::u16string* found = Find(key, hash)) return *found;
  // Grows before more than half the slots are used. With 64 slots, the 33rd name gives 33 * 2 = 66
  // > 64, so the table goes to 128 first.
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  // The address of the new element is kept in a slot and given to callers, so strings_ has to be a
  // container that does not move its elements when it grows.
  strings_.emplace_back(key);
  const std::u16string* stored = &strings_.back();
  size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].str) i = (i + 1) & mask;
  slots_[i] = Slot{hash, stored};
  ++count_;
  return *stored;
}

// Looks up without adding. An unknown name gives the same empty string as an empty key, so a
// caller that must tell them apart has to test the key itself.
const std::u16string& TdxXmlNameTable::Get(std::u16string_view key) const {
  if (key.empty()) return kEmptyString;
  const std::u16string* found = Find(key, HashChars(key, seed_));
  return found ? *found : kEmptyString;
}

// --------------------------------------------------------- namespace manager

TdxXmlNamespaceManager::TdxXmlNamespaceManager(TdxXmlNameTable& nameTable)
    : nameTable_(nameTable), xml_(&nameTable.Add(u"xml")), xmlns_(&nameTable.Add(u"xmlns")) {
  decls_.reserve(8);
  // Built-in declarations for the empty prefix, xmlns and xml. Their scope ids lie below 1, the
  // scope at which PopScope stops.
  Append({&kEmptyString, &kEmptyString, -1, -1});
  Append({xmlns_, &nameTable.Add(kXmlnsNamespace), -1, -1});
  Append({xml_, &nameTable.Add(kXmlNamespace), 0, -1});
}

// Drops the declarations of the innermost scope, which are together at the end of decls_, and
// returns false at scope 1. It must run once for each PushScope, or later lookups see prefixes of
// an element that has closed.
bool TdxXmlNamespaceManager::PopScope() {
  if (scopeId_ == 1) return false;
  while (!decls_.empty() && decls_.back().scopeId == scopeId_) {
    if (useHashTable_) {
      // The hash table holds the newest declaration per prefix. Removing one has to bring back the
      // declaration it shadowed, or drop the prefix if there was none.
      const Decl& d = decls_.back();
      if (d.previousNsIndex < 0)
        hashTable_.erase(d.prefix);
      else
        hashTable_[d.prefix] = d.previousNsIndex;
    }
    decls_.pop_back();
  }
  --scopeId_;
  return true;
}

// Finds the innermost declaration of a prefix, comparing by address, so the argument must come
// from this manager's name table. Declarations with an empty URI are passed over and the search
// goes on to an outer one.
int TdxXmlNamespaceManager::IndexOfAtom(const std::u16string* prefix) const {
  if (useHashTable_) {
    auto it = hashTable_.find(prefix);
    for (int i = it == hashTable_.end() ? -1 : it->second; i >= 0; i = decls_[i].previousNsIndex)
      if (!decls_[i].uri->empty()) return i;
    return -1;
  }
  for (int i = static_cast<int>(decls_.size()) - 1; i >= 0; --i)
    if (decls_[i].prefix == prefix && !decls_[i].uri->empty()) return i;
  return -1;
}

void TdxXmlNamespaceManager::Append(const Decl& decl) {
  decls_.push_back(decl);
  int index = static_cast<int>(decls_.size()) - 1;
  if (useHashTable_) {
    hashTable_[decl.prefix] = index;
  } else if (index > 15) {
    // The first 16 declarations are searched linearly. The 17th, at index 16, builds the hash
    // table; going upward lets a later declaration of a prefix overwrite an earlier one. From then
    // on Append and PopScope keep the table current.
    for (int i = 0; i <= index; ++i) hashTable_[decls_[i].prefix] = i;
    useHashTable_ = true;
  }
}

// Declares a prefix in the current scope. Declaring it again in the same scope replaces the URI,
// while an outer declaration is left alone and is only shadowed.
void TdxXmlNamespaceManager::AddNamespace(std::u16string_view prefix, std::u16string_view uri) {
  const std::u16string* p = &nameTable_.Add(prefix);
  const std::u16string* u = &nameTable_.Add(uri);
  // The xml prefix may be declared again, but only with its own fixed name; xmlns may not be
  // declared at all.
  if (p == xml_ && *u != kXmlNamespace)
    throw EdxXmlArgumentException(
        u"Prefix 'xml' is reserved for use by XML and can be mapped only to namespace name "
        u"'http://www.w3.org/XML/1998/namespace'.");
  if (p == xmlns_) throw EdxXmlArgumentException(u"Prefix 'xmlns' is reserved for use by XML.");
  for (int i = static_cast<int>(decls_.size()) - 1; i >= 0 && decls_[i].scopeId == scopeId_; --i)
    if (decls_[i].prefix == p) {
      decls_[i].uri = u;
      return;
    }
  // Remembers the declaration being shadowed. PopScope and the hashed lookup follow this index to
  // reach the outer one.
  int previous = -1;
  if (useHashTable_) {
    auto it = hashTable_.find(p);
    if (it != hashTable_.end()) previous = it->second;
  } else {
    for (int i = static_cast<int>(decls_.size()) - 1; i >= 0; --i)
      if (decls_[i].prefix == p) {
        previous = i;
        break;
      }
  }
  Append({p, u, scopeId_, previous});
}

// Blanks the URI instead of erasing the entry, because other entries and the hash table refer to
// declarations by index. Lookups skip blanked entries, so an outer declaration of the same prefix
// shows through again.
void TdxXmlNamespaceManager::RemoveNamespace(std::u16string_view prefix, std::u16string_view uri) {
  if (uri.empty()) throw EdxXmlArgumentException(u"uri");
  if (prefix.empty()) throw EdxXmlArgumentException(u"prefix");
  for (int i = static_cast<int>(decls_.size()) - 1; i >= 0 && decls_[i].scopeId == scopeId_; --i)
    if (*decls_[i].prefix == prefix && *decls_[i].uri == uri) decls_[i].uri = &kEmptyString;
}

int TdxXmlNamespaceManager::LookupNamespaceDecl(std::u16string_view prefix) const {
  const std::u16string& atom = nameTable_.Get(prefix);
  // Get returns the empty string for an unknown name, so without this test an unknown prefix would
  // be looked up as the default namespace.
  if (atom.empty() && !prefix.empty()) return -1;
  return IndexOfAtom(&atom);
}

const std::u16string& TdxXmlNamespaceManager::LookupAtom(const std::u16string* prefix) const {
  int i = IndexOfAtom(prefix);
  return i < 0 ? kEmptyString : *decls_[i].uri;
}

const std::u16string& TdxXmlNamespaceManager::LookupNamespace(std::u16string_view prefix) const {
  int i = LookupNamespaceDecl(prefix);
  return i < 0 ? kEmptyString : *decls_[i].uri;
}

// Searches from the newest declaration and checks that the prefix still leads to this URI. If p
// was bound to A outside and to B inside, asking for A must not give p, as p now means B.
const std::u16string& TdxXmlNamespaceManager::LookupPrefix(std::u16string_view uri) const {
  for (int i = static_cast<int>(decls_.size()) - 1; i >= 0; --i)
    if (*decls_[i].uri == uri && LookupAtom(decls_[i].prefix) == uri) return *decls_[i].prefix;
  return kEmptyString;
}

bool TdxXmlNamespaceManager::HasNamespace(std::u16string_view prefix) const {
  for (int i = static_cast<int>(decls_.size()) - 1; i >= 0 && decls_[i].scopeId == scopeId_; --i)
    if (*decls_[i].prefix == prefix && !decls_[i].uri->empty()) return true;
  return false;
}

// Counts from the newest declaration: index 0 is the last one added. Past either end it clears
// both outputs and returns false, so a caller can loop until false.
bool TdxXmlNamespaceManager::GetNamespaceDeclaration(int idx, std::u16string& prefix, std::u16string& uri) const {
  int i = static_cast<int>(decls_.size()) - 1 - idx;
  if (idx < 0 || i < 0) {
    prefix.clear();
    uri.clear();
    return false;
  }
  prefix = *decls_[i].prefix;
  uri = *decls_[i].uri;
  return true;
}

// ------------------------------------------------------------- base reader

bool TdxXmlReader::GetHasValue() const {
  switch (GetNodeType()) {
    case TdxXmlNodeType::Attribute:
    case TdxXmlNodeType::Text:
    case TdxXmlNodeType::CDATA:
    case TdxXmlNodeType::ProcessingInstruction:
    case TdxXmlNodeType::Comment:
    case TdxXmlNodeType::DocumentType:
    case TdxXmlNodeType::Whitespace:
    case TdxXmlNodeType::SignificantWhitespace:
    case TdxXmlNodeType::XmlDeclaration:
      return true;
    default:
      return false;
  }
}

// An absent attribute and one with an empty value both give an empty string here; use
// TryGetAttribute to tell them apart.
std::u16string TdxXmlReader::GetAttribute(std::u16string_view attribute) const {
  std::u16string value;
  TryGetAttribute(attribute, value);
  return value;
}

std::u16string TdxXmlReader::GetAttribute(std::u16string_view prefix, std::u16string_view localName,
                                          std::u16string_view namespaceURI) const {
  std::u16string value;
  TryGetAttribute(prefix, localName, namespaceURI, value);
  return value;
}

bool TdxXmlReader::GetAttributeAsBoolean(std::u16string_view attribute, bool defaultValue) const {
  std::u16string value;
  return TryGetAttribute(attribute, value) ? TdxXMLHelper::DecodeBoolean(value) : defaultValue;
}

// Keeps three outcomes: an absent attribute gives bDefault, and a present one gives true or false.
TdxDefaultBoolean TdxXmlReader::GetAttributeAsDefaultBoolean(std::u16string_view attribute) const {
  std::u16string value;
  if (!TryGetAttribute(attribute, value)) return TdxDefaultBoolean::bDefault;
  return TdxXMLHelper::DecodeBoolean(value) ? TdxDefaultBoolean::bTrue : TdxDefaultBoolean::bFalse;
}

int64_t TdxXmlReader::GetAttributeAsInt64(std::u16string_view attribute, int64_t defaultValue) const {
  std::u16string value;
  return TryGetAttribute(attribute, value) ? dxStrToInt64Def(value, defaultValue) : defaultValue;
}

int TdxXmlReader::GetAttributeAsInteger(std::u16string_view attribute, int defaultValue) const {
  std::u16string value;
  return TryGetAttribute(attribute, value) ? dxStrToIntDef(value, defaultValue) : defaultValue;
}

// The default covers both an absent attribute and text that does not parse as a number.
float TdxXmlReader::GetAttributeAsSingle(std::u16string_view attribute, float defaultValue) const {
  std::u16string value;
  double d;
  if (!TryGetAttribute(attribute, value) || !dxTryStrToFloat(value, d)) return defaultValue;
  return static_cast<float>(d);
}

// Returns the value untouched under xml:space="preserve". Otherwise it trims blanks at both ends
// and turns inner tabs and line feeds into spaces. Runs are not collapsed, so " a\t\tb " becomes
// "a", two spaces, "b".
std::u16string TdxXmlReader::GetActualValue() {
  std::u16string value = GetValue();
  if (GetXmlSpace() == TdxXmlSpace::Preserve) return value;
  auto blank = [](char16_t c) { return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t'; };
  size_t b = 0, e = value.size();
  while (b < e && blank(value[b])) ++b;
  while (e > b && blank(value[e - 1])) --e;
  value = value.substr(b, e - b);
  for (char16_t& c : value)
    if (c == u'\t' || c == u'\n') c = u' ';
  return value;
}

// Moves forward in document order to the next matching element at whatever depth, starting after
// the current node. The comparison uses GetName, so a prefixed element is found by its qualified
// name unless GetName drops the prefix. When nothing matches, the input has been read to its end.
bool TdxXmlReader::ReadToFollowing(std::u16string_view localName) {
  if (localName.empty()) throw EInvalidArgument(u"");
  while (Read())
    if (GetNodeType() == TdxXmlNodeType::Element && GetName() == localName) return true;
  return false;
}

bool TdxXmlReader::ReadToFollowing(std::u16string_view localName, std::u16string_view namespaceURI) {
  if (localName.empty()) throw EdxXmlArgumentNullException(u"LocalName");
  if (namespaceURI.empty()) throw EdxXmlArgumentNullException(u"namespaceURI");
  while (Read())
    if (GetNodeType() == TdxXmlNodeType::Element && GetLocalName() == localName &&
        GetNamespaceURI() == namespaceURI)
      return true;
  return false;
}

// Passes over the current node with its whole subtree and stops on the node after it. From an
// attribute it first returns to the owning element, so that element is what gets skipped.
void TdxXmlReader::Skip() {
  if (ReadState() != TdxXmlReadState::Interactive) return;
  MoveToElement();
  if (GetNodeType() != TdxXmlNodeType::Element || IsEmptyElement()) {
    Read();
    return;
  }
  // Content lies at a greater depth than its element, and the end tag has the element's own depth.
  // For an element at depth 1 the loop passes nodes at depth 2 and below and stops on the end tag
  // at depth 1, which the last Read then leaves.
  int depth = GetDepth();
  while (Read() && GetDepth() > depth) {
  }
  if (GetNodeType() == TdxXmlNodeType::EndElement) Read();
}

// ------------------------------------------------------------- text reader

namespace {

enum class Decoding : uint8_t { Utf8, Ascii, Utf16LE, Utf16BE, Icu };

constexpr size_t kByteBufferSize = 65536;
constexpr size_t kCharBufferSize = 65536;

inline bool IsWs(char16_t c) { return dxXmlCharClassTable[c] & xccWhitespace; }
inline bool IsNameStart(char16_t c) { return dxXmlCharClassTable[c] & xccNameStart; }
inline bool IsNameChar(char16_t c) { return dxXmlCharClassTable[c] & xccNameChar; }

// Folds only the first argument, so the second must be given in lower case.
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t c = a[i];
    if (c >= u'A' && c <= u'Z') c += 32;
    if (c != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

}  // namespace

// Reads forward only, using one parsing position for the whole document. Nodes live in reused
// storage, so references from GetValue and the name getters describe the current node and a later
// Read may change them.
class TdxXmlTextReaderImpl final : public TdxXmlReader {
 public:
  TdxXmlTextReaderImpl(TStream* stream, const TdxXmlReaderSettings& settings);
  ~TdxXmlTextReaderImpl() override;

  int GetDepth() const override { return cur_->depth; }
  const std::u16string& GetLocalName() const override { return *cur_->localName; }
  const std::u16string& GetName() const override;
  const std::u16string& GetNamespaceURI() const override { return *cur_->ns; }
  TdxXmlNameTable& GetNameTable() const override { return *nameTable_; }
  TdxXmlNodeType GetNodeType() const override { return cur_->type; }
  const std::u16string& GetPrefix() const override { return *cur_->prefix; }
  const std::u16string& GetValue() override { return cur_->value; }
  TdxXmlSpace GetXmlSpace() const override { return contexts_.back().space; }
  bool Read() override;
  std::u16string GetAttribute(std::u16string_view attribute, std::u16string_view namespaceURI) const override;
  int GetProgress() override;
  bool IsEmptyElement() const override { return cur_->type == TdxXmlNodeType::Element && cur_->isEmpty; }
  const std::u16string& LookupNamespace(std::u16string_view prefix) const override {
    return nsManager_.LookupNamespace(prefix);
  }
  bool MoveToElement() override;
  bool MoveToNextAttribute() override;
  bool TryGetAttribute(std::u16string_view attribute, std::u16string& value) const override;
  bool TryGetAttribute(std::u16string_view prefix, std::u16string_view localName, std::u16string_view namespaceURI,
                       std::u16string& value) const override;

 private:
  // One node, reused for many. The name pointers refer to interned strings and do not own them,
  // while the value is an owned copy that does not depend on the character buffer.
  struct NodeData {
    TdxXmlNodeType type = TdxXmlNodeType::None;
    const std::u16string* localName = &kEmptyString;
    const std::u16string* prefix = &kEmptyString;
    const std::u16string* ns = &kEmptyString;
    // The "prefix:local" form, built when first asked for and then kept. It is mutable because
    // const getters fill it in.
    mutable const std::u16string* qname = nullptr;
    std::u16string value;
    int lineNo = 0, linePos = 0, valueLineNo = 0, valueLinePos = 0;
    char16_t quoteChar = u'"';
    int depth = 0;
    bool isEmpty = false;
    bool contextPushed = false;
    // Also clears the namespace and the cached qualified name, which would otherwise survive from
    // the node that used this storage before.
    void SetNames(const std::u16string* local, const std::u16string* pre) {
      localName = local;
      prefix = pre;
      ns = &kEmptyString;
      qname = nullptr;
    }
  };
  // Settings that children inherit from their element. PushContext copies the top entry before a
  // change, so leaving the element restores the outer values.
  struct Context {
    TdxXmlSpace space = TdxXmlSpace::None;
    std::u16string lang;
    const std::u16string* defaultNs = &kEmptyString;
  };
  // What the next Read has to do. The Move, Pop and Reset steps are clean-up left over from the
  // node just returned; it has to wait because the caller may still be looking at that node and
  // its attributes.
  enum class Step : uint8_t {
    XmlDecl, DocumentContent, ElementContent, MoveToElementContent, PopElementContext, PopEmptyElementContext,
    ResetAttributesRootLevel, Error, Eof
  };

  // input
  void SetUpInput();
  void SniffDeclaredEncoding();
  size_t RefillChars();
  size_t ReadStream(uint8_t* buffer, size_t count) {
    int64_t n = stream_->Read(buffer, static_cast<int64_t>(count));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  size_t Decode(char16_t* out, size_t room);
  size_t ReadMore(size_t& pos);
  // Returns the character k places after pos, refilling as needed, and 0 at the end of input. A
  // null character in the document gives 0 too, so callers test the index against charsUsed_ to
  // recognise the end. A refill can shift the buffer; pos is corrected, but other indexes and
  // pointers into the buffer are not.
  char16_t Peek(size_t& pos, size_t k) {
    while (pos + k >= charsUsed_)
      if (!ReadMore(pos)) return 0;
    return p_[pos + k];
  }
  void NewLine(size_t firstCharIndex) {
    ++lineNo_;
    // One less than the line's first index makes columns count from 1. If a line starts at index
    // 10, lineStartPos_ is 9 and PosOf(10) is 1.
    lineStartPos_ = static_cast<int64_t>(firstCharIndex) - 1;
  }
  int PosOf(size_t index) const { return static_cast<int>(static_cast<int64_t>(index) - lineStartPos_); }

  // errors
  [[noreturn]] void Throw(std::u16string_view res, std::initializer_list<std::u16string_view> args, size_t at);
  [[noreturn]] void ThrowNoLine(std::u16string_view res, std::initializer_list<std::u16string_view> args = {});
  [[noreturn]] void Fail(const Exception& e);
  [[noreturn]] void ThrowInvalidChar(size_t at);
  [[noreturn]] void ThrowUnexpectedToken(size_t at, std::u16string_view expected1,
                                         std::u16string_view expected2 = {});
  [[noreturn]] void RaiseUnclosedElements();
  std::u16string TokenAt(size_t at);

  // scanning
  bool ScanXmlDeclaration();
  bool ScanDocumentLevel();
  bool ScanElementContent();
  bool ScanRootLevelWhitespace();
  void ScanStartTag(size_t pos);
  void ScanAttributes(size_t& i, NodeData& element);
  void ScanAttributeValue(size_t& i, char16_t quote, std::u16string& value);
  // The content node, emptied, for text that starts at i.
  NodeData& StartContent(size_t i) {
    charPos_ = i;
    content_.value.clear();
    content_.lineNo = lineNo_;
    content_.linePos = PosOf(i);
    return content_;
  }
  // Passes over the "/>" at i that closes an empty element.
  void ScanEmptyTagEnd(size_t& i, NodeData& element) {
    if (Peek(i, 1) != u'>') {
      // Both end of input and a stray character land here, and they need different messages.
      if (i + 1 >= charsUsed_) RaiseUnclosedElements();
      ThrowUnexpectedToken(i + 1, u">");
    }
    i += 2;
    element.isEmpty = true;
  }
  // Passes over "=" and the opening quote after an attribute name (blanks
  // allowed around "="), records where the value starts and returns the quote.
  char16_t ScanValueOpening(size_t& i, NodeData& a) {
    SkipWhitespace(i);
    if (Peek(i, 0) != u'=') ThrowUnexpectedToken(i, u"=");
    ++i;
    SkipWhitespace(i);
    char16_t q = Peek(i, 0);
    if (q != u'"' && q != u'\'') ThrowUnexpectedToken(i, u"\"", u"'");
    ++i;
    a.quoteChar = q;
    // Recorded after the quote, so errors about the value point at its first character.
    a.valueLineNo = lineNo_;
    a.valueLinePos = PosOf(i);
    return q;
  }
  void ProcessNamespaceAttribute(NodeData& element, NodeData& attr);
  void CheckDeclaration(const std::u16string& prefix, const std::u16string& uri, NodeData& attr);
  void ResolveNamespaces(NodeData& element, bool attributesNeedLookup);
  void CheckDuplicateAttributes();
  bool ScanEndTag(size_t pos);
  bool ScanText(size_t pos);
  bool ScanCDataOrComment(size_t contentStart, bool comment);
  bool ScanProcessingInstruction(size_t pos);
  // Reads markup content from i (charPos_ marking its start) into value up
  // to the place where atStop(i), called at each `stop` character, answers
  // true; a false answer passes over the character. atStop may move i with
  // the buffer, as Peek does. `what` names the item in the end-of-file error.
  template <class AtStop>
  void ScanMarkupContent(size_t& i, char16_t stop, std::u16string_view what, std::u16string& value, AtStop atStop);
  void ScanName(size_t& i, bool allowColon, const std::u16string*& prefix, const std::u16string*& local);
  void ScanReference(size_t& i, std::u16string& value, bool* isWhitespace);
  void SkipWhitespace(size_t& i);
  TdxXmlNodeType WhitespaceType() const;

  NodeData& AddAttribute();
  const std::u16string& QName(const NodeData& n) const;
  void ResetAttributes() {
    curAttr_ = -1;
    attrCount_ = 0;
  }
  void PushContext(NodeData& element);
  void PopContext(NodeData& element);
  void GoEof();

  // settings
  TdxXmlReaderSettings settings_;
  TdxWhitespaceHandling whitespaceHandling_;
  int maxDepth_;

  // input state
  TStream* stream_;
  int64_t streamSize_ = 0;
  int64_t bytesRead_ = 0;
  std::vector<uint8_t> bytes_;
  size_t bytePos_ = 0, bytesUsed_ = 0;
  bool streamEof_ = false;
  std::vector<char16_t> chars_;
  // Cached start of chars_. It must be set again whenever chars_ is resized.
  const char16_t* p_ = nullptr;
  // charPos_ is the first character still needed; a refill may discard what lies before it.
  // charsUsed_ is the end of the decoded text, where a null is kept so that scanning loops stop.
  size_t charPos_ = 0, charsUsed_ = 0;
  bool isEof_ = false;
  int lineNo_ = 1;
  // Signed, because discarding consumed text can move the start of the current line in front of
  // the buffer.
  int64_t lineStartPos_ = -1;
  Decoding decoding_ = Decoding::Utf8;
  UConverter* icu_ = nullptr;
  int64_t charactersInDocument_ = 0;

  // names and namespaces
  std::unique_ptr<TdxXmlNameTable> ownNameTable_;
  TdxXmlNameTable* nameTable_;
  const std::u16string* xml_;
  const std::u16string* xmlns_;
  const std::u16string* xmlNsUri_;
  const std::u16string* xmlnsNsUri_;
  // The prefix seen last. Neighbouring names often share one, and this saves a table lookup.
  const std::u16string* lastPrefix_ = &kEmptyString;
  TdxXmlNamespaceManager nsManager_;
  std::vector<Context> contexts_;

  // nodes
  std::vector<NodeData> elements_;
  std::vector<NodeData> attrs_;
  int attrCount_ = 0;
  // Index of the attribute that cur_ is on, or -1 when the reader is on the node itself.
  int curAttr_ = -1;
  NodeData content_;
  NodeData noneNode_;
  NodeData* cur_;
  // The element or XML declaration that owns attrs_, to which MoveToElement returns.
  NodeData* attrOwner_ = nullptr;
  // Number of elements whose content is being read. It goes up on the Read after a start tag, not
  // on the start tag itself.
  int level_ = 0;
  Step step_ = Step::XmlDecl;
  Step next_ = Step::DocumentContent;
  // Document requires one root, Element allows loose content, and None means undecided: the first
  // content that a document could not have settles it.
  TdxXmlNodeType fragmentType_;
  bool rootParsed_ = false;
  bool standalone_ = false;
};

std::unique_ptr<TdxXmlReader> TdxXmlReaderSettings::CreateReader(TStream* input) const {
  // The reader keeps this stream pointer without owning it, so the stream must outlive the reader.
  if (!input) throw EdxXmlArgumentNullException(u"input");
  return std::make_unique<TdxXmlTextReaderImpl>(input, *this);
}

TdxXmlTextReaderImpl::TdxXmlTextReaderImpl(TStream* stream, const TdxXmlReaderSettings& settings)
    : settings_(settings),
      whitespaceHandling_(settings.IgnoreWhitespace ? TdxWhitespaceHandling::Significant
                                                    : TdxWhitespaceHandling::All),
      maxDepth_(settings.MaxDepth > 0 ? settings.MaxDepth : kXmlMaxElementDepth),
      stream_(stream),
      ownNameTable_(settings.NameTable ? nullptr : std::make_unique<TdxXmlNameTable>()),
      nameTable_(settings.NameTable ? settings.NameTable : ownNameTable_.get()),
      xml_(&nameTable_->Add(u"xml")),
      xmlns_(&nameTable_->Add(u"xmlns")),
      xmlNsUri_(&nameTable_->Add(TdxXmlNamespaceManager::kXmlNamespace)),
      xmlnsNsUri_(&nameTable_->Add(TdxXmlNamespaceManager::kXmlnsNamespace)),
      nsManager_(*nameTable_),
      cur_(&noneNode_) {
  contexts_.emplace_back();
  elements_.resize(8);
  attrs_.resize(8);
  fragmentType_ = settings.ConformanceLevel == TdxXmlConformanceLevel::Document   ? TdxXmlNodeType::Document
                  : settings.ConformanceLevel == TdxXmlConformanceLevel::Fragment ? TdxXmlNodeType::Element
                                                                                  : TdxXmlNodeType::None;
  // Offsets let a fragment report positions in the larger text that holds it. A position offset of
  // 4 gives a start of -5, so the character at index 0 is in column 5.
  lineNo_ = settings.LineNumberOffset + 1;
  lineStartPos_ = -static_cast<int64_t>(settings.LinePositionOffset) - 1;
  SetUpInput();
}

TdxXmlTextReaderImpl::~TdxXmlTextReaderImpl() {
  if (icu_) ucnv_close(icu_);
}

// ------------------------------------------------------------------- input

void TdxXmlTextReaderImpl::SetUpInput() {
  int64_t pos = stream_->Position();
  streamSize_ = stream_->Size();
  // Sized by what is left from the current position, since the stream need not be at its start.
  // With 100 bytes left the byte buffer gets 100; with 10000 left it gets 4096. The floor of 4
  // leaves room for the bytes examined below.
  int64_t remaining = streamSize_ - pos;
  // small streams get small buffers (the whole stream below 4096 bytes)
  size_t byteLen = remaining < 4096    ? static_cast<size_t>(std::max<int64_t>(remaining, 4))
                   : remaining <= 65536 ? 4096
                                        : kByteBufferSize;
  bytes_.resize(byteLen);
  bytesRead_ = pos;
  // fill the first block so that the byte-order mark and the declaration are at hand
  while (!streamEof_ && bytesUsed_ < bytes_.size()) {
    size_t n = ReadStream(bytes_.data() + bytesUsed_, bytes_.size() - bytesUsed_);
    if (n == 0) {
      streamEof_ = true;
      break;
    }
    bytesUsed_ += n;
    bytesRead_ += static_cast<int64_t>(n);
  }
  // The extra slot holds the null that ends the decoded text, so usable capacity is one less than
  // the vector's size.
  chars_.resize(std::min(kCharBufferSize, byteLen) + 1);
  p_ = chars_.data();
  chars_[0] = 0;

  if (bytesUsed_ >= 2) {
    auto b = [&](size_t i) -> unsigned { return i < bytesUsed_ ? bytes_[i] : 0; };
    // The first four bytes as two big-endian pairs. A document starting with "<" in UTF-16LE has
    // bytes 3C 00, giving a = 0x3C00, and so is recognised without a byte-order mark. Bytes beyond
    // a short input count as 0.
    unsigned a = (b(0) << 8) | b(1), c = (b(2) << 8) | b(3);
    bool utf16 = false;
    // These two tests look for four-byte encodings and must come before the UTF-16 ones: bytes FF
    // FE 00 00 also begin with the UTF-16LE mark.
    if (a == 0x0000 && (c == 0x003C || c == 0x3C00 || c == 0xFEFF || c == 0xFFFE))
      throw EdxException(u"Not implemented");
    if ((a == 0x003C || a == 0x3C00 || a == 0xFEFF || a == 0xFFFE) && c == 0x0000)
      throw EdxException(u"Not implemented");
    if (a == 0x003C || a == 0xFEFF) {
      decoding_ = Decoding::Utf16BE;
      utf16 = true;
    } else if (a == 0x3C00 || a == 0xFFFE) {
      decoding_ = Decoding::Utf16LE;
      utf16 = true;
    } else if (a == 0x4C6F && c == 0xA794) {
      Throw(u"UnknownEncoding: ebcdic", {}, 0);
    }
    // Steps over the mark itself. A document recognised by its first "<" has no mark, so that
    // character must stay.
    if (utf16 && (a == 0xFEFF || a == 0xFFFE)) bytePos_ = 2;
    bool utf8Mark = !utf16 && a == 0xEFBB && (c >> 8) == 0xBF;
    if (utf8Mark) bytePos_ = 3;
    // a byte-order mark decides over a declared encoding
    if (!utf16 && !utf8Mark) SniffDeclaredEncoding();
  }
  RefillChars();
}

// Looks for the encoding pseudo-attribute of an 8-bit document and picks its
// converter; UTF-8 (and ASCII) need none.
void TdxXmlTextReaderImpl::SniffDeclaredEncoding() {
  // Works on raw bytes before anything is decoded, which is enough because the declaration is
  // plain ASCII in the encodings that get this far. Returning early leaves UTF-8 in force; the
  // syntax is checked later by ScanXmlDeclaration.
  std::string_view head(reinterpret_cast<const char*>(bytes_.data() + bytePos_), bytesUsed_ - bytePos_);
  if (head.substr(0, 5) != "<?xml" || head.size() < 6 || !(head[5] == ' ' || head[5] == '\t' || head[5] == '\r' ||
                                                           head[5] == '\n'))
    return;
  size_t end = head.find("?>");
  // Looks for the end of the declaration within a fixed distance and inside the first block only.
  // A longer one keeps the default decoding.
  if (end == std::string_view::npos || end > 1024) return;
  std::string_view decl = head.substr(0, end);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return;
  size_t i = at + 8;
  auto skip = [&] {
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n')) ++i;
  };
  skip();
  if (i >= decl.size() || decl[i] != '=') return;
  ++i;
  skip();
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return;
  char quote = decl[i++];
  size_t close = decl.find(quote, i);
  if (close == std::string_view::npos) return;
  std::string name(decl.substr(i, close - i));
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // UTF-8 itself and 16/32-bit names without a 16-bit signature read as UTF-8;
  // ASCII as ASCII, so that a byte above 127 is an error
  static const char* const kAsUtf8[] = {"utf-8",   "utf8",  "utf-16", "utf-16le", "utf-16be",
                                        "unicode", "ucs-2", "utf-32", "ucs-4"};
  for (const char* n : kAsUtf8)
    if (lower == n) return;
  if (lower == "us-ascii" || lower == "ascii") {
    decoding_ = Decoding::Ascii;
    return;
  }
  // Restricts the name to plain characters before it is given to the converter library, whose
  // names may also carry options after other signs.
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':'))
      Throw(u"System does not support '%s' encoding.", {Utf8ToUtf16(name)}, 0);
  UErrorCode err = U_ZERO_ERROR;
  icu_ = ucnv_open(name.c_str(), &err);
  if (U_FAILURE(err) || !icu_) {
    icu_ = nullptr;
    Throw(u"System does not support '%s' encoding.", {Utf8ToUtf16(name)}, 0);
  }
  // bytes that are not valid in the encoding stop the conversion
  err = U_ZERO_ERROR;
  // The library would otherwise replace bad input with a substitute character and report no error.
  ucnv_setToUCallBack(icu_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  decoding_ = Decoding::Icu;
}

// Decodes what fits of the pending bytes.  Bytes that are not valid in the
// document's encoding end the slice before them; when they come first, the
// error is raised at their position.
size_t TdxXmlTextReaderImpl::Decode(char16_t* out, size_t room) {
  const uint8_t* in = bytes_.data() + bytePos_;
  const uint8_t* inEnd = bytes_.data() + bytesUsed_;
  char16_t* o = out;
  char16_t* oEnd = out + room;
  bool invalid = false;
  switch (decoding_) {
    case Decoding::Utf8:
    case Decoding::Ascii:
      // Keeps two output slots free, because a four-byte sequence produces a surrogate pair and
      // must not be split here.
      while (in < inEnd && o + 1 < oEnd) {
        // Copies eight bytes at a time while none has its top bit set. At the first block holding
        // a non-ASCII byte, the code below handles a single character and then tries this path
        // again.
        while (inEnd - in >= 8 && oEnd - o >= 8) {
          uint64_t w;
          std::memcpy(&w, in, 8);
          if (w & 0x8080808080808080ull) break;
          for (int k = 0; k < 8; ++k) o[k] = in[k];
          in += 8;
          o += 8;
        }
        if (in >= inEnd || o + 1 >= oEnd) break;
        unsigned b = *in;
        if (b < 0x80) {
          *o++ = static_cast<char16_t>(b);
          ++in;
          continue;
        }
        if (decoding_ == Decoding::Ascii) {
          invalid = true;
          break;
        }
        size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // Stops without an error when the rest of the sequence may still come from the stream. The
        // bytes stay pending and RefillChars joins them to the next block. At the end of the
        // stream this no longer applies, and the incomplete sequence counts as invalid.
        if (need > 1 && static_cast<size_t>(inEnd - in) < need && !streamEof_) {
          // a sequence cut by the buffer end: check that what is there belongs to it
          bool partial = true;
          for (const uint8_t* q = in + 1; q < inEnd; ++q)
            if ((*q & 0xC0) != 0x80) partial = false;
          if (partial) break;
        }
        auto cont = [&](size_t k) { return in + k < inEnd && (in[k] & 0xC0) == 0x80; };
        unsigned cp = 0;
        size_t used = 0;
        // The lower bound C2 shuts out two-byte forms of ASCII characters. For C3 A9: (0x03 << 6)
        // | 0x29 = 0xE9.
        if (b >= 0xC2 && b < 0xE0 && cont(1)) {
          cp = ((b & 0x1F) << 6) | (in[1] & 0x3F);
          used = 2;
        } else if (b >= 0xE0 && b < 0xF0 && cont(1) && cont(2)) {
          cp = ((b & 0x0F) << 12) | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F);
          // Rejects values that would fit a shorter form, and surrogate code points, which are not
          // legal in UTF-8. Leaving used at 0 marks the sequence as invalid.
          used = cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : 3;
        } else if (b >= 0xF0 && b < 0xF5 && cont(1) && cont(2) && cont(3)) {
          cp = ((b & 0x07) << 18) | ((in[1] & 0x3F) << 12) | ((in[2] & 0x3F) << 6) | (in[3] & 0x3F);
          used = cp < 0x10000 || cp > 0x10FFFF ? 0 : 4;
        }
        if (used == 0) {
          invalid = true;
          break;
        }
        in += used;
        if (cp >= 0x10000) {
          // Splits the code point into a high and a low surrogate, ten bits each.
          cp -= 0x10000;
          *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
          *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
          *o++ = static_cast<char16_t>(cp);
        }
      }
      break;
    case Decoding::Utf16LE:
    case Decoding::Utf16BE: {
      bool le = decoding_ == Decoding::Utf16LE;
      while (inEnd - in >= 2 && o < oEnd) {
        *o++ = le ? static_cast<char16_t>(in[0] | (in[1] << 8)) : static_cast<char16_t>((in[0] << 8) | in[1]);
        in += 2;
      }
      // An odd last byte is an error only once the stream has ended; before that, its other half
      // may be in the next block.
      if (inEnd - in == 1 && streamEof_ && o < oEnd) invalid = true;  // half a unit at the end
      break;
    }
    case Decoding::Icu: {
      UErrorCode err = U_ZERO_ERROR;
      const char* src = reinterpret_cast<const char*>(in);
      UChar* dst = reinterpret_cast<UChar*>(o);
      ucnv_toUnicode(icu_, &dst, reinterpret_cast<UChar*>(oEnd), &src, reinterpret_cast<const char*>(inEnd),
                     nullptr, streamEof_, &err);
      o = reinterpret_cast<char16_t*>(dst);
      if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) {
        // the converter has taken the bad bytes: step back to their start
        char bad[32];
        int8_t badLength = sizeof bad;
        UErrorCode e2 = U_ZERO_ERROR;
        ucnv_getInvalidChars(icu_, bad, &badLength, &e2);
        ucnv_resetToUnicode(icu_);
        src -= U_SUCCESS(e2) ? badLength : 0;
        invalid = true;
      }
      in = reinterpret_cast<const uint8_t*>(src);
      break;
    }
  }
  bytePos_ = static_cast<size_t>(in - bytes_.data());
  // Good characters found before the bad bytes are returned first. The next call starts at the bad
  // bytes, yields nothing and raises the error, so its position is exact.
  if (invalid && o == out) Throw(u"Invalid character in the given encoding.", {}, charsUsed_);
  return static_cast<size_t>(o - out);
}

// Adds decoded characters after charsUsed_ and returns how many, 0 meaning the end of input. Text
// from charPos_ on is kept but may move to the front or into a larger buffer. Callers holding an
// index must therefore correct it, which ReadMore does.
size_t TdxXmlTextReaderImpl::RefillChars() {
  if (isEof_) return 0;
  size_t cap = chars_.size() - 1;
  // Makes room when less than half is free. With capacity 4096, charsUsed_ 3000 and charPos_ 2900,
  // the 100 live characters move to the front. Had charPos_ been 0, nothing could be dropped and
  // the capacity would double to 8192.
  if (cap - charsUsed_ < cap / 2) {
    if (charPos_ > 0) {
      size_t keep = charsUsed_ - charPos_;
      std::memmove(chars_.data(), chars_.data() + charPos_, keep * sizeof(char16_t));
      // The line start moves with the text, so columns stay right. For a line start of 2895 and a
      // shift of 2900 it becomes -5, and the character now at index 0 is still in column 5.
      lineStartPos_ -= static_cast<int64_t>(charPos_);
      charPos_ = 0;
      charsUsed_ = keep;
    }
    if (cap - charsUsed_ < cap / 2) {
      chars_.resize(cap * 2 + 1);
      cap = chars_.size() - 1;
      p_ = chars_.data();
    }
  }
  size_t added = 0;
  for (;;) {
    // Reads on when fewer than 8 bytes are pending, not just when none are, so that a character
    // cut by the block end is completed. The leftover bytes go to the front first.
    if (bytePos_ >= bytesUsed_ || (bytesUsed_ - bytePos_ < 8 && !streamEof_)) {
      if (!streamEof_) {
        size_t rest = bytesUsed_ - bytePos_;
        std::memmove(bytes_.data(), bytes_.data() + bytePos_, rest);
        bytePos_ = 0;
        bytesUsed_ = rest;
        if (bytes_.size() < 4096) bytes_.resize(4096);  // the stream had more than it said
        size_t n = ReadStream(bytes_.data() + bytesUsed_, bytes_.size() - bytesUsed_);
        if (n == 0) streamEof_ = true;
        bytesUsed_ += n;
        bytesRead_ += static_cast<int64_t>(n);
      }
    }
    added = Decode(chars_.data() + charsUsed_, cap - charsUsed_);
    charsUsed_ += added;
    // No characters is not yet the end: the block may hold only part of a sequence, so the loop
    // reads more. At the end of the stream, a converter with bytes still pending is called again,
    // while the built-in decoders have nothing more to give.
    if (added > 0 || (streamEof_ && (bytePos_ >= bytesUsed_ || decoding_ != Decoding::Icu))) break;
    if (streamEof_ && bytePos_ >= bytesUsed_) break;
  }
  if (added == 0 && streamEof_ && bytePos_ < bytesUsed_)
    Throw(u"Invalid character in the given encoding.", {}, charsUsed_);  // an incomplete sequence at the end
  if (added > 0 && settings_.MaxCharactersInDocument > 0) {
    // Counts decoded UTF-16 units, not bytes, so a character outside the basic plane counts as
    // two. A limit of 0 turns the check off.
    charactersInDocument_ += static_cast<int64_t>(added);
    if (charactersInDocument_ > settings_.MaxCharactersInDocument)
      ThrowNoLine(u"The input document has exceeded a limit set by %s.", {u"MaxCharactersInDocument"});
  }
  // This null lets inner loops test p_[i] alone and check for the end of the buffer only after
  // they have stopped.
  chars_[charsUsed_] = 0;
  if (added == 0) isEof_ = true;
  return added;
}

// Refills and corrects pos by keeping its distance from charPos_, so pos must not lie before
// charPos_.
size_t TdxXmlTextReaderImpl::ReadMore(size_t& pos) {
  size_t offset = pos - charPos_;
  size_t n = RefillChars();
  pos = charPos_ + offset;
  return n;
}

int TdxXmlTextReaderImpl::GetProgress() {
  if (streamSize_ <= 0) return -1;
  // Takes off what was read but not yet consumed, counting each waiting character as one byte, so
  // the result is an estimate. With 600 bytes read, 100 bytes and 200 characters waiting and a
  // size of 1000, it is (600 - 100 - 200) / 1000 = 30 percent. The bytes before the starting
  // position count as read.
  int64_t consumed = bytesRead_ - static_cast<int64_t>(bytesUsed_ - bytePos_) -
                     static_cast<int64_t>(charsUsed_ - charPos_);
  return static_cast<int>(std::llround(100.0 * static_cast<double>(consumed) / static_cast<double>(streamSize_)));
}

// ------------------------------------------------------------------ errors

void TdxXmlTextReaderImpl::Fail(const Exception& e) {
  // Has to be called from inside a catch block, because the bare throw at the end passes on the
  // exception being handled. This keeps its type and text, while the reader moves to its error
  // state, in which Read returns false.
  step_ = Step::Error;
  readState_ = TdxXmlReadState::Error;
  if (auto* xe = dynamic_cast<const EdxXmlException*>(&e)) {
    cur_->lineNo = xe->LineNumber();
    cur_->linePos = xe->LinePosition();
  }
  throw;
}

void TdxXmlTextReaderImpl::Throw(std::u16string_view res, std::initializer_list<std::u16string_view> args,
                                 size_t at) {
  step_ = Step::Error;
  readState_ = TdxXmlReadState::Error;
  // Turns the buffer index into line and column at once, so lineNo_ must still belong to the
  // character at that index.
  EdxXmlException e(res, args, lineNo_, PosOf(at));
  cur_->lineNo = e.LineNumber();
  cur_->linePos = e.LinePosition();
  throw e;
}

void TdxXmlTextReaderImpl::ThrowNoLine(std::u16string_view res, std::initializer_list<std::u16string_view> args) {
  step_ = Step::Error;
  readState_ = TdxXmlReadState::Error;
  throw EdxXmlException(res, args);
}

void TdxXmlTextReaderImpl::ThrowInvalidChar(size_t at) {
  // The following character is passed along so that a surrogate pair can be shown as one
  // character.
  char16_t next = at + 1 < charsUsed_ ? p_[at + 1] : 0;
  Throw(u"'%s', hexadecimal value %s, is an invalid character.",
        {EdxXmlException::BuildCharArg(p_[at], next), EdxXmlException::BuildCharHex(p_[at], next)}, at);
}

std::u16string TdxXmlTextReaderImpl::TokenAt(size_t at) {
  size_t end = at;
  while (end < charsUsed_ && (IsNameChar(p_[end]) || p_[end] == u':')) ++end;
  // A character that cannot be part of a name is shown by itself, so the message has something to
  // quote. Only text already in the buffer is used; callers that want a whole word load it first
  // with Peek.
  if (end == at) end = at + 1;
  return std::u16string(p_ + at, end - at);
}

void TdxXmlTextReaderImpl::ThrowUnexpectedToken(size_t at, std::u16string_view expected1,
                                                std::u16string_view expected2) {
  if (at >= charsUsed_) Throw(u"Unexpected end of file has occurred.", {}, at);
  std::u16string token = TokenAt(at);
  if (expected2.empty())
    Throw(u"'%s' is an unexpected token. The expected token is '%s'.", {token, expected1}, at);
  Throw(u"'%s' is an unexpected token. The expected token is '%s' or '%s'.", {token, expected1, expected2}, at);
}

void TdxXmlTextReaderImpl::RaiseUnclosedElements() {
  if (level_ == 0 && cur_->type != TdxXmlNodeType::Element)
    Throw(u"Unexpected end of file has occurred.", {}, charsUsed_);
  std::u16string list;
  // Lists open elements from the innermost outward. For a document that stops inside <a><b>, the
  // list reads "b, a.".
  for (int i = level_ - 1; i >= 0; --i) {
    if (elements_[i].type != TdxXmlNodeType::Element) continue;
    if (!list.empty()) list += u", ";
    const NodeData& e = elements_[i];
    list += e.prefix->empty() ? *e.localName : *e.prefix + u":" + *e.localName;
  }
  if (!list.empty()) list += u".";
  Throw(u"Unexpected end of file has occurred. The following elements are not closed: %s", {list}, charsUsed_);
}

// ------------------------------------------------------------------- Read

bool TdxXmlTextReaderImpl::Read() {
  // Runs pending clean-up steps in a loop and leaves once a scanner has a node or the input is
  // over. Steps that end with break do not show the caller a node of their own.
  for (;;) {
    switch (step_) {
      case Step::XmlDecl:
        readState_ = TdxXmlReadState::Interactive;
        step_ = Step::DocumentContent;
        if (ScanXmlDeclaration()) {
          step_ = Step::ResetAttributesRootLevel;
          return true;
        }
        break;
      case Step::DocumentContent:
        return ScanDocumentLevel();
      case Step::ElementContent:
        return ScanElementContent();
      // The start tag was reported with its attributes still available. Moving on discards them
      // and makes the element an open ancestor of what follows.
      case Step::MoveToElementContent:
        ResetAttributes();
        ++level_;
        step_ = Step::ElementContent;
        break;
      case Step::PopElementContext:
        // ScanEndTag has already lowered level_, so this entry is the element just closed. Its
        // namespaces stay usable while the end tag is current and are dropped here.
        PopContext(elements_[level_]);
        step_ = next_;
        break;
      case Step::PopEmptyElementContext:
        // An empty element has no end tag node, so its scope is closed here. The caller may have
        // left cur_ on an attribute, so it is set back to the element before the attributes are
        // cleared.
        cur_ = &elements_[level_];
        cur_->isEmpty = false;
        ResetAttributes();
        PopContext(elements_[level_]);
        step_ = next_;
        break;
      case Step::ResetAttributesRootLevel:
        ResetAttributes();
        cur_ = level_ > 0 ? &elements_[level_ - 1] : &noneNode_;
        step_ = level_ > 0 ? Step::ElementContent : Step::DocumentContent;
        break;
      case Step::Error:
      case Step::Eof:
        return false;
    }
  }
}

void TdxXmlTextReaderImpl::GoEof() {
  // A fresh node, so that no name or value of the last content remains visible after the end.
  noneNode_ = NodeData();
  cur_ = &noneNode_;
  step_ = Step::Eof;
  readState_ = TdxXmlReadState::EndOfFile;
}

// Decides how blank text is reported; None means it is dropped. Inside xml:space="preserve" it is
// reported even when IgnoreWhitespace is set, because that setting selects Significant handling.
TdxXmlNodeType TdxXmlTextReaderImpl::WhitespaceType() const {
  if (whitespaceHandling_ == TdxWhitespaceHandling::None) return TdxXmlNodeType::None;
  if (contexts_.back().space == TdxXmlSpace::Preserve) return TdxXmlNodeType::SignificantWhitespace;
  if (whitespaceHandling_ == TdxWhitespaceHandling::All) return TdxXmlNodeType::Whitespace;
  return TdxXmlNodeType::None;
}

void TdxXmlTextReaderImpl::SkipWhitespace(size_t& i) {
  for (;;) {
    char16_t c = Peek(i, 0);
    if (c == u' ' || c == u'\t') {
      ++i;
    } else if (c == u'\n') {
      ++i;
      NewLine(i);
    } else if (c == u'\r') {
      // A carriage return with a line feed counts as one line end, and a single one counts as
      // well. Peek may move the buffer, but it corrects i.
      i += Peek(i, 1) == u'\n' ? 2 : 1;
      NewLine(i);
    } else {
      return;
    }
  }
}

void TdxXmlTextReaderImpl::PushContext(NodeData& element) {
  // Several attributes of one tag can ask for a context. Only the first pushes, so that the single
  // pop in PopContext balances it.
  if (element.contextPushed) return;
  Context c = contexts_.back();
  contexts_.push_back(std::move(c));
  element.contextPushed = true;
}

void TdxXmlTextReaderImpl::PopContext(NodeData& element) {
  // Each start tag opened a namespace scope, so that is closed regardless, while a context exists
  // only for elements that changed something.
  nsManager_.PopScope();
  if (element.contextPushed && contexts_.size() > 1) contexts_.pop_back();
  element.contextPushed = false;
}

TdxXmlTextReaderImpl::NodeData& TdxXmlTextReaderImpl::AddAttribute() {
  // Growing moves the existing nodes, so references to earlier attributes do not hold across this
  // call.
  if (attrCount_ >= static_cast<int>(attrs_.size())) attrs_.resize(attrs_.size() * 2);
  NodeData& a = attrs_[attrCount_++];
  a.type = TdxXmlNodeType::Attribute;
  a.isEmpty = false;
  return a;
}

// -------------------------------------------------------------- scanning

void TdxXmlTextReaderImpl::ScanName(size_t& i, bool allowColon, const std::u16string*& prefix,
                                    const std::u16string*& local) {
  // offsets from charPos_ survive a refill that moves the buffer
  char16_t c = Peek(i, 0);
  if (!IsNameStart(c)) {
    if (i >= charsUsed_) Throw(u"Unexpected end of file while parsing %s has occurred.", {u"Name"}, i);
    char16_t next = Peek(i, 1);
    Throw(u"Name cannot begin with the '%s' character, hexadecimal value %s.",
          {EdxXmlException::BuildCharArg(p_[i], next), EdxXmlException::BuildCharHex(p_[i], next)}, i);
  }
  // charPos_ must stay put until the name is complete, since a refill keeps only what follows it.
  const size_t start = i - charPos_;
  size_t colon = SIZE_MAX;
  ++i;
  for (;;) {
    while (IsNameChar(p_[i])) ++i;
    // The inner loop also stops at the null after the decoded text. If more arrives, the name goes
    // on; a name that runs into the end of input is an error, as markup must follow it.
    if (i >= charsUsed_) {
      if (!ReadMore(i)) Throw(u"Unexpected end of file while parsing %s has occurred.", {u"Name"}, i);
      continue;
    }
    if (p_[i] != u':') break;
    if (!allowColon || colon != SIZE_MAX) Throw(u"The '%s' character, hexadecimal value %s, cannot be included in a name.",
                                                 {u":", u"0x3A"}, i);
    // Position of the colon within the name. For "xs:int" it is 2, so the prefix is the first two
    // characters and the local part starts at 3. A second colon, or one with no name start after
    // it, is refused.
    colon = i - charPos_ - start;
    ++i;
    if (!IsNameStart(Peek(i, 0))) {
      if (i >= charsUsed_) Throw(u"Unexpected end of file while parsing %s has occurred.", {u"Name"}, i);
      Throw(u"The '%s' character, hexadecimal value %s, cannot be included in a name.", {u":", u"0x3A"}, i - 1);
    }
  }
  std::u16string_view name(p_ + charPos_ + start, i - charPos_ - start);
  if (colon == SIZE_MAX) {
    prefix = &kEmptyString;
    local = &nameTable_->Add(name);
  } else {
    std::u16string_view pre = name.substr(0, colon);
    if (*lastPrefix_ != pre) lastPrefix_ = &nameTable_->Add(pre);
    prefix = lastPrefix_;
    local = &nameTable_->Add(name.substr(colon + 1));
  }
}

// Returns false and consumes nothing unless the document opens with a declaration, so the caller
// can go on at document level. When there is one, its parts are also stored as attributes and the
// node's value is their raw text.
bool TdxXmlTextReaderImpl::ScanXmlDeclaration() {
  size_t i = charPos_;
  if (Peek(i, 5) == 0 && i + 5 >= charsUsed_) return false;
  std::u16string_view head(p_ + i, 5);
  // A following name character means a longer target such as xml-stylesheet, which is an ordinary
  // processing instruction.
  if (head != u"<?xml" || IsNameChar(p_[i + 5]) || p_[i + 5] == u':') return false;
  charPos_ = i;
  NodeData& d = content_;
  d.type = TdxXmlNodeType::XmlDeclaration;
  d.SetNames(xml_, &kEmptyString);
  d.depth = 0;
  d.lineNo = lineNo_;
  d.linePos = PosOf(i + 2);
  d.value.clear();
  cur_ = &d;
  attrOwner_ = &d;
  ResetAttributes();
  i += 5;
  int stage = 0;  // 0 expects version, 1 encoding or standalone, 2 standalone, 3 nothing
  size_t firstAttr = SIZE_MAX, lastQuote = 0;
  for (;;) {
    // Measured from charPos_, because skipping may refill and shift the buffer. Blanks are needed
    // before each part, but not before the closing "?>".
    size_t before = i - charPos_;
    SkipWhitespace(i);
    bool sawWs = i - charPos_ != before;
    char16_t c = Peek(i, 0);
    if (c == u'?') {
      char16_t c1 = Peek(i, 1);
      if (c1 != u'>') {
        if (i + 1 >= charsUsed_) Throw(u"Unexpected end of file has occurred.", {}, i + 1);
        ThrowUnexpectedToken(i + 1, u"'>'");
      }
      if (stage == 0) Throw(u"Syntax for an XML declaration is invalid.", {}, i);
      // The raw text from the first name to the last closing quote. For <?xml version="1.0"?> that
      // is offsets 6 to 19, giving version="1.0".
      d.value.assign(p_ + charPos_ + firstAttr, lastQuote - firstAttr);
      i += 2;
      charPos_ = i;
      return true;
    }
    if (i >= charsUsed_) Throw(u"Unexpected end of file has occurred.", {}, i);
    if (!sawWs) ThrowUnexpectedToken(i, u"?>");
    size_t nameAt = i;
    int nameLine = lineNo_, namePos = PosOf(nameAt);
    const std::u16string *prefix, *local;
    ScanName(i, false, prefix, local);
    // Recomputed because ScanName may have shifted the buffer. The name holds no colon here, so
    // the local part is all of it.
    nameAt = i - local->size();
    bool ok = (*local == u"version" && stage == 0) || (*local == u"encoding" && stage == 1) ||
              (*local == u"standalone" && (stage == 1 || stage == 2));
    if (!ok) Throw(u"Syntax for an XML declaration is invalid.", {}, nameAt);
    if (firstAttr == SIZE_MAX) firstAttr = nameAt - charPos_;
    NodeData& a = AddAttribute();
    a.SetNames(local, &kEmptyString);
    a.depth = 1;
    a.lineNo = nameLine;
    a.linePos = namePos;
    char16_t q = ScanValueOpening(i, a);
    size_t valueStart = i - charPos_;
    for (;;) {
      char16_t v = Peek(i, 0);
      if (v == q) break;
      if (i >= charsUsed_) Throw(u"There is an unclosed literal string.", {}, i);
      if (!(dxXmlCharClassTable[v] & xccAttrValue)) Throw(u"Syntax for an XML declaration is invalid.", {}, i);
      ++i;
    }
    a.value.assign(p_ + charPos_ + valueStart, i - charPos_ - valueStart);
    ++i;
    lastQuote = i - charPos_;
    if (*local == u"version") {
      if (a.value != u"1.0") Throw(u"Version number '%s' is invalid.", {a.value}, charPos_ + valueStart);
      stage = 1;
    } else if (*local == u"encoding") {
      stage = 2;
    } else {
      if (a.value == u"yes") {
        standalone_ = true;
      } else if (a.value != u"no") {
        Throw(u"Syntax for an XML declaration is invalid.", {}, i - 2);
      }
      stage = 3;
    }
  }
}

// Handles whatever stands outside the root element. Items that settings suppress make their
// scanner return false, and the loop goes on to the next one. The end of input is accepted here,
// though a strict document must have had its root.
bool TdxXmlTextReaderImpl::ScanDocumentLevel() {
  for (;;) {
    size_t pos = charPos_;
    char16_t c = Peek(pos, 0);
    if (pos >= charsUsed_) {
      if (!rootParsed_ && fragmentType_ == TdxXmlNodeType::Document) ThrowNoLine(u"Root element is missing.");
      if (fragmentType_ == TdxXmlNodeType::None)
        fragmentType_ = rootParsed_ ? TdxXmlNodeType::Document : TdxXmlNodeType::Element;
      GoEof();
      return false;
    }
    if (c == u'<') {
      char16_t c1 = Peek(pos, 1);
      charPos_ = pos;
      if (pos + 1 >= charsUsed_) Throw(u"Data at the root level is invalid.", {}, pos);
      if (c1 == u'/') Throw(u"Unexpected end tag.", {}, pos + 1);
      if (c1 == u'?') {
        if (ScanProcessingInstruction(pos)) return true;
        continue;
      }
      if (c1 == u'!') {
        char16_t c2 = Peek(pos, 2);
        if (c2 == u'-') {
          if (Peek(pos, 3) != u'-') ThrowUnexpectedToken(pos + 3, u"-");
          if (ScanCDataOrComment(pos + 4, true)) return true;
          continue;
        }
        if (c2 == u'[') {
          // Character data cannot stand outside the root of a document; while the kind is
          // undecided, finding it settles for a fragment.
          if (fragmentType_ == TdxXmlNodeType::Document) Throw(u"InvalidRootData", {}, pos);
          for (size_t k = 0; k < 6; ++k)
            if (Peek(pos, 3 + k) != u"CDATA["[k]) ThrowUnexpectedToken(pos + 3, u"CDATA[");
          if (fragmentType_ == TdxXmlNodeType::None) fragmentType_ = TdxXmlNodeType::Element;
          if (ScanCDataOrComment(pos + 9, false)) return true;
          continue;
        }
        Throw(u"DTD not implemented", {}, pos);
      }
      // A second top-level element is an error in a document and turns undecided input into a
      // fragment.
      if (rootParsed_) {
        if (fragmentType_ == TdxXmlNodeType::Document) Throw(u"There are multiple root elements.", {}, pos + 1);
        if (fragmentType_ == TdxXmlNodeType::None) fragmentType_ = TdxXmlNodeType::Element;
      }
      rootParsed_ = true;
      ScanStartTag(pos);
      return true;
    }
    if (c == u'&') Throw(u"DTD not implemented", {}, pos);
    if (fragmentType_ == TdxXmlNodeType::Document) {
      if (ScanRootLevelWhitespace()) return true;
      continue;
    }
    if (ScanText(pos)) {
      // Blank text proves nothing, as it is legal around a root. Only real text settles the
      // question.
      if (fragmentType_ == TdxXmlNodeType::None && cur_->type == TdxXmlNodeType::Text)
        fragmentType_ = TdxXmlNodeType::Element;
      return true;
    }
  }
}

// Collects the blanks between top-level items of a strict document and reports another character
// as an error. It returns false, with the blanks consumed, when there is nothing to report.
bool TdxXmlTextReaderImpl::ScanRootLevelWhitespace() {
  size_t i = charPos_;
  TdxXmlNodeType type = WhitespaceType();
  NodeData& t = content_;
  t.value.clear();
  t.lineNo = lineNo_;
  t.linePos = PosOf(i);
  for (;;) {
    char16_t c = p_[i];
    if (c == u' ' || c == u'\t') {
      ++i;
    } else if (c == u'\n') {
      ++i;
      NewLine(i);
    } else if (c == u'\r') {
      // Copies what came before, then a single line feed for either form of line end. Setting
      // charPos_ past it keeps the raw characters out of the next copy.
      t.value.append(p_ + charPos_, i - charPos_);
      t.value += u'\n';
      i += Peek(i, 1) == u'\n' ? 2 : 1;
      charPos_ = i;
      NewLine(i);
    } else if (i >= charsUsed_) {
      t.value.append(p_ + charPos_, i - charPos_);
      charPos_ = i;
      if (!ReadMore(i)) break;
    } else if (c == u'<') {
      break;
    } else {
      // A legal character in the wrong place and an illegal character get different messages.
      if (dxXmlCharClassTable[c] & xccCharData) Throw(u"Data at the root level is invalid.", {}, i);
      ThrowInvalidChar(i);
    }
  }
  t.value.append(p_ + charPos_, i - charPos_);
  charPos_ = i;
  if (type == TdxXmlNodeType::None || t.value.empty()) return false;
  t.type = type;
  t.SetNames(&kEmptyString, &kEmptyString);
  t.depth = level_;
  cur_ = &t;
  return true;
}

// Reads the next item inside an open element. The end of input here is an error that names the
// elements still open.
bool TdxXmlTextReaderImpl::ScanElementContent() {
  for (;;) {
    size_t pos = charPos_;
    char16_t c = Peek(pos, 0);
    if (pos >= charsUsed_) RaiseUnclosedElements();
    if (c != u'<') {
      if (ScanText(pos)) return true;
      continue;
    }
    char16_t c1 = Peek(pos, 1);
    // Set after the Peek calls, so the scanners start with charPos_ on the "<" and a refill keeps
    // the whole tag.
    charPos_ = pos;
    switch (c1) {
      case u'/':
        return ScanEndTag(pos);
      case u'?':
        if (ScanProcessingInstruction(pos)) return true;
        continue;
      case u'!': {
        char16_t c2 = Peek(pos, 2);
        if (c2 == u'-' && Peek(pos, 3) == u'-') {
          if (ScanCDataOrComment(pos + 4, true)) return true;
          continue;
        }
        if (c2 == u'[') {
          for (size_t k = 0; k < 6; ++k)
            if (Peek(pos, 3 + k) != u"CDATA["[k]) ThrowUnexpectedToken(pos + 3, u"CDATA[");
          if (ScanCDataOrComment(pos + 9, false)) return true;
          continue;
        }
        // Loads the seven characters after "<!" so that TokenAt can see the complete word.
        for (size_t k = 0; k < 7; ++k) Peek(pos, 2 + k);
        if (TokenAt(pos + 2) == u"DOCTYPE") Throw(u"Unexpected DTD declaration.", {}, pos + 2);
        ThrowUnexpectedToken(pos + 2, u"<!--", u"<[CDATA[");
      }
      case 0:
        // A zero is either the end of input or a null character in the text; the latter goes on to
        // the tag scanner, which reports it.
        if (pos + 1 >= charsUsed_) RaiseUnclosedElements();
        [[fallthrough]];
      default:
        ScanStartTag(pos);
        return true;
    }
  }
}

void TdxXmlTextReaderImpl::ScanStartTag(size_t pos) {
  // Scans the tag up to its ">" and leaves the element current with its attributes collected. The
  // order matters: the namespace scope opens before attributes are read, and names are resolved
  // after all of them, because a prefix may be used before the attribute that declares it.
  size_t i = pos + 1;
  const std::u16string *prefix, *local;
  size_t nameAt = i;
  // Taken before the scan, because a refill during ScanName can shift the index.
  int nameLine = lineNo_, namePos = PosOf(nameAt);
  ScanName(i, true, prefix, local);
  // level_ counts the ancestors, so with a limit of 3 the elements at levels 0, 1 and 2 are
  // accepted and the next one is refused.
  if (level_ >= maxDepth_)
    Throw(u"Elements are nested deeper than %d levels.", {dxIntToStr(maxDepth_)}, i);
  // Resizing moves the nodes, so the reference is taken and cur_ and attrOwner_ are set only
  // afterwards.
  if (level_ + 1 >= static_cast<int>(elements_.size())) elements_.resize(elements_.size() * 2);
  NodeData& e = elements_[level_];
  e.type = TdxXmlNodeType::Element;
  e.SetNames(local, prefix);
  e.depth = level_;
  e.isEmpty = false;
  e.contextPushed = false;
  e.lineNo = nameLine;
  e.linePos = namePos;
  e.value.clear();
  cur_ = &e;
  attrOwner_ = &e;
  nsManager_.PushScope();
  ResetAttributes();
  char16_t c = Peek(i, 0);
  bool needLookup = false;
  if (IsWs(c)) {
    ScanAttributes(i, e);
    // Attributes with the xml or xmlns prefix got their namespace while being scanned; other
    // prefixed ones still need it.
    for (int k = 0; k < attrCount_; ++k)
      if (!attrs_[k].prefix->empty() && attrs_[k].ns->empty()) needLookup = true;
  } else if (c == u'>') {
    ++i;
    step_ = Step::MoveToElementContent;
  } else if (c == u'/') {
    ScanEmptyTagEnd(i, e);
  } else {
    if (i >= charsUsed_) RaiseUnclosedElements();
    char16_t next = Peek(i, 1);
    Throw(u"The '%s' character, hexadecimal value %s, cannot be included in a name.",
          {EdxXmlException::BuildCharArg(p_[i], next), EdxXmlException::BuildCharHex(p_[i], next)}, i);
  }
  charPos_ = i;
  ResolveNamespaces(e, needLookup);
  // Has to follow the resolving step, because duplicates are judged by namespace and not by
  // prefix.
  if (attrCount_ > 1) CheckDuplicateAttributes();
  if (e.isEmpty) {
    // No content follows an empty element, so level_ is not raised and the next Read only closes
    // the scope.
    step_ = Step::PopEmptyElementContext;
    next_ = level_ == 0 ? Step::DocumentContent : Step::ElementContent;
  } else {
    step_ = Step::MoveToElementContent;
  }
}

void TdxXmlTextReaderImpl::ScanAttributes(size_t& i, NodeData& element) {
  // Starts true because the caller has seen a blank after the element name. It is cleared after
  // each value, so a="1"b="2" is refused.
  bool sawWs = true;
  for (;;) {
    size_t before = i - charPos_;
    SkipWhitespace(i);
    if (i - charPos_ != before) sawWs = true;
    char16_t c = Peek(i, 0);
    if (c == u'>') {
      ++i;
      step_ = Step::MoveToElementContent;
      return;
    }
    if (c == u'/') {
      ScanEmptyTagEnd(i, element);
      return;
    }
    if (i >= charsUsed_) RaiseUnclosedElements();
    if (!IsNameStart(c)) {
      char16_t next = Peek(i, 1);
      Throw(u"Name cannot begin with the '%s' character, hexadecimal value %s.",
            {EdxXmlException::BuildCharArg(p_[i], next), EdxXmlException::BuildCharHex(p_[i], next)}, i);
    }
    if (!sawWs) {
      // Loads up to 32 characters of the offending word for the message.
      for (size_t k = 0; k < 32 && Peek(i, k) && IsNameChar(p_[i + k]); ++k) {
      }
      Throw(u"'%s' is an unexpected token. Expecting white space.", {TokenAt(i)}, i);
    }
    NodeData& a = AddAttribute();
    a.lineNo = lineNo_;
    a.linePos = PosOf(i);
    a.depth = element.depth + 1;
    const std::u16string *prefix, *local;
    ScanName(i, true, prefix, local);
    a.SetNames(local, prefix);
    char16_t q = ScanValueOpening(i, a);
    ScanAttributeValue(i, q, a.value);
    sawWs = false;
    // Done at once, in document order, so an xml:space or default namespace is in place when the
    // element itself is resolved.
    ProcessNamespaceAttribute(element, a);
  }
}

// Copies the value in pieces and replaces what must be normalised. A literal tab or line end
// becomes a space, CR LF becoming one. A character written as &#10; comes from ScanReference and
// stays a line feed.
void TdxXmlTextReaderImpl::ScanAttributeValue(size_t& i, char16_t quote, std::u16string& value) {
  value.clear();
  charPos_ = i;
  for (;;) {
    while (dxXmlCharClassTable[p_[i]] & xccAttrValue) ++i;
    char16_t c = p_[i];
    if (c == quote) {
      value.append(p_ + charPos_, i - charPos_);
      ++i;
      charPos_ = i;
      return;
    }
    if (i >= charsUsed_) {
      // Saves the piece so far and moves charPos_ on, so a long value does not force the buffer to
      // grow.
      value.append(p_ + charPos_, i - charPos_);
      charPos_ = i;
      if (!ReadMore(i)) Throw(u"Unexpected end of file has occurred.", {}, i);
      continue;
    }
    switch (c) {
      // The other kind of quote and ">" are ordinary text here; the closing quote was handled
      // above.
      case u'"':
      case u'\'':
      case u'>':
        ++i;
        continue;
      case u'<':
        Throw(u"'%s', hexadecimal value %s, is an invalid attribute character.", {u"<", u"0x3C"}, i);
      default:
        break;
    }
    value.append(p_ + charPos_, i - charPos_);
    charPos_ = i;
    if (c == u'\t') {
      value += u' ';
      ++i;
    } else if (c == u'\n') {
      value += u' ';
      ++i;
      NewLine(i);
    } else if (c == u'\r') {
      value += u' ';
      i += Peek(i, 1) == u'\n' ? 2 : 1;
      NewLine(i);
    } else if (c == u'&') {
      ScanReference(i, value, nullptr);
    } else if (dxIsHighSurrogate(c) && dxIsLowSurrogate(Peek(i, 1))) {
      value.append(p_ + i, 2);
      i += 2;
    } else {
      ThrowInvalidChar(i);
    }
    charPos_ = i;
  }
}

void TdxXmlTextReaderImpl::CheckDeclaration(const std::u16string& prefix, const std::u16string& uri,
                                            NodeData& attr) {
  auto at = [&] { return attr.valueLinePos; };
  // Comparing addresses is enough, because the caller interns the URI and the reserved names were
  // interned in the same table.
  if (&uri == xmlnsNsUri_) {
    EdxXmlException e = &prefix == xmlns_
                            ? EdxXmlException(u"Prefix 'xmlns' is reserved for use by XML.", {}, attr.valueLineNo, at())
                            : EdxXmlException(u"Prefix '%s' cannot be mapped to namespace name reserved for 'xml' or "
                                              u"'xmlns'.",
                                              {prefix}, attr.valueLineNo, at());
    // Thrown and caught on the spot because Fail passes on the exception being handled.
    try {
      throw e;
    } catch (const Exception& ex) {
      Fail(ex);
    }
  }
  if (&uri == xmlNsUri_ && &prefix != xml_) {
    try {
      throw EdxXmlException(u"Prefix '%s' cannot be mapped to namespace name reserved for 'xml' or 'xmlns'.",
                            {prefix}, attr.valueLineNo, at());
    } catch (const Exception& ex) {
      Fail(ex);
    }
  }
  if (uri.empty() && !prefix.empty()) {
    try {
      throw EdxXmlException(u"Invalid namespace declaration.", {}, attr.lineNo, attr.linePos);
    } catch (const Exception& ex) {
      Fail(ex);
    }
  }
  try {
    nsManager_.AddNamespace(prefix, uri);
  } catch (const EdxXmlArgumentException& ex) {
    // The manager knows nothing of positions, so its message is put into an exception that carries
    // the attribute's line and column.
    try {
      throw EdxXmlException::FromMessage(ex.Message(), attr.lineNo, attr.linePos);
    } catch (const Exception& e2) {
      Fail(e2);
    }
  }
}

void TdxXmlTextReaderImpl::ProcessNamespaceAttribute(NodeData& element, NodeData& a) {
  // Gives meaning to the reserved attributes: prefix declarations, the default namespace,
  // xml:space and xml:lang. Other attributes pass through unchanged and are resolved later.
  if (a.prefix == xmlns_) {
    const std::u16string& uri = nameTable_->Add(a.value);
    if (uri.empty()) {
      try {
        // One column before the value, which is the opening quote.
        throw EdxXmlException(u"Invalid namespace declaration.", {}, a.valueLineNo, a.valueLinePos - 1);
      } catch (const Exception& ex) {
        Fail(ex);
      }
    }
    a.ns = xmlnsNsUri_;
    CheckDeclaration(*a.localName, uri, a);
  } else if (a.prefix->empty() && a.localName == xmlns_) {
    const std::u16string& uri = nameTable_->Add(a.value);
    a.ns = xmlnsNsUri_;
    // The default namespace is kept in the context stack, so children inherit it and the outer one
    // returns when the element closes. An empty value is allowed here and cancels the outer
    // default.
    PushContext(element);
    contexts_.back().defaultNs = &uri;
    CheckDeclaration(kEmptyString, uri, a);
  } else if (a.prefix == xml_) {
    a.ns = xmlNsUri_;
    if (*a.localName == u"space") {
      PushContext(element);
      // Surrounding blanks are ignored when comparing, while the error message quotes the value as
      // written.
      std::u16string trimmed = a.value;
      size_t b = trimmed.find_first_not_of(u" \t\r\n");
      size_t e = trimmed.find_last_not_of(u" \t\r\n");
      trimmed = b == std::u16string::npos ? std::u16string() : trimmed.substr(b, e - b + 1);
      if (trimmed == u"preserve") {
        contexts_.back().space = TdxXmlSpace::Preserve;
      } else if (trimmed == u"default") {
        contexts_.back().space = TdxXmlSpace::Default;
      } else {
        try {
          throw EdxXmlException(u"'%s' is an invalid xml:space value.", {a.value}, a.lineNo, a.linePos);
        } catch (const Exception& ex) {
          Fail(ex);
        }
      }
    } else if (*a.localName == u"lang") {
      PushContext(element);
      contexts_.back().lang = a.value;
    }
  }
}

void TdxXmlTextReaderImpl::ResolveNamespaces(NodeData& e, bool attributesNeedLookup) {
  auto lookUp = [&](NodeData& n) {
    const std::u16string& ns = nsManager_.LookupAtom(n.prefix);
    if (ns.empty()) {
      try {
        throw EdxXmlException(u"'%s' is an undeclared namespace.", {*n.prefix}, n.lineNo, n.linePos);
      } catch (const Exception& ex) {
        Fail(ex);
      }
    }
    n.ns = &ns;
  };
  // An element without a prefix takes the default namespace. An attribute without one belongs to
  // no namespace, so the loop below leaves it alone.
  if (!e.prefix->empty())
    lookUp(e);
  else
    e.ns = contexts_.back().defaultNs;
  if (!attributesNeedLookup) return;
  for (int k = 0; k < attrCount_; ++k) {
    NodeData& a = attrs_[k];
    if (!a.prefix->empty() && a.ns->empty()) lookUp(a);
  }
}

// Two attributes are duplicates when both local name and namespace are equal;
// the same local name under prefixes bound to different namespaces is legal.
void TdxXmlTextReaderImpl::CheckDuplicateAttributes() {
  auto fail = [&](const NodeData& a) {
    std::u16string name = a.prefix->empty() ? *a.localName : *a.prefix + u":" + *a.localName;
    try {
      throw EdxXmlException(u"'%s' is a duplicate attribute name.", {name}, a.lineNo, a.linePos);
    } catch (const Exception& ex) {
      Fail(ex);
    }
  };
  // Comparing pairs is cheap for short lists, at most 32 * 31 / 2 = 496 comparisons. Beyond that a
  // hash set keeps the work in proportion to the number of attributes.
  constexpr int kPairwiseLimit = 32;
  if (attrCount_ <= kPairwiseLimit) {
    for (int i = 1; i < attrCount_; ++i)
      for (int j = 0; j < i; ++j)
        if (attrs_[i].localName == attrs_[j].localName && attrs_[i].ns == attrs_[j].ns) fail(attrs_[i]);
    return;
  }
  struct PairHash {
    size_t operator()(const std::pair<const void*, const void*>& p) const {
      return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
    }
  };
  std::unordered_set<std::pair<const void*, const void*>, PairHash> seen;
  seen.reserve(attrCount_ * 2);
  for (int i = 0; i < attrCount_; ++i)
    if (!seen.insert({attrs_[i].localName, attrs_[i].ns}).second) fail(attrs_[i]);
}

bool TdxXmlTextReaderImpl::ScanEndTag(size_t pos) {
  // Compares the tag directly with the innermost open element, without interning. It needs level_
  // to be at least 1, which holds because only element content leads here.
  NodeData& e = elements_[level_ - 1];
  charPos_ = pos;
  size_t i = pos + 2;
  // Length of the name as written: for xs:int it is 2 + 1 + 3 = 6.
  size_t len = (e.prefix->empty() ? 0 : e.prefix->size() + 1) + e.localName->size();
  // Also loads the character after the name, which is examined below to refuse a longer name that
  // merely begins the same way.
  Peek(i, len);
  bool match = i + len <= charsUsed_;
  if (match) {
    size_t k = 0;
    if (!e.prefix->empty()) {
      match = std::u16string_view(p_ + i, e.prefix->size()) == *e.prefix && p_[i + e.prefix->size()] == u':';
      k = e.prefix->size() + 1;
    }
    match = match && std::u16string_view(p_ + i + k, e.localName->size()) == *e.localName;
    char16_t after = p_[i + len];
    if (match && (IsNameChar(after) || after == u':')) match = false;
  }
  if (!match) {
    for (size_t k = 0; k < 64 && Peek(i, k) && (IsNameChar(p_[i + k]) || p_[i + k] == u':'); ++k) {
    }
    Throw(u"The '%s' start tag on line '%s' position '%s' does not match the end tag of '%s'.",
          {QName(e), dxIntToStr(e.lineNo), dxIntToStr(e.linePos), TokenAt(i)}, i);
  }
  int nameLine = lineNo_, namePos = PosOf(i);
  i += len;
  SkipWhitespace(i);
  if (Peek(i, 0) != u'>') {
    if (i >= charsUsed_) Throw(u"UnclosedElements", {}, i);
    ThrowUnexpectedToken(i, u">");
  }
  ++i;
  charPos_ = i;
  // Lowered before the node is filled in, so the end tag reports the same depth as its start tag.
  --level_;
  // The start tag's node is reused for the end tag, so names and namespace carry over; only the
  // position is replaced.
  e.type = TdxXmlNodeType::EndElement;
  e.depth = level_;
  e.lineNo = nameLine;
  e.linePos = namePos;
  cur_ = &e;
  step_ = Step::PopElementContext;
  next_ = level_ == 0 ? Step::DocumentContent : Step::ElementContent;
  return true;
}

// Reads text up to the next "<" or the end of input and decides whether it is real text or just
// blanks. It returns false when nothing is to be reported, with the text already consumed.
bool TdxXmlTextReaderImpl::ScanText(size_t pos) {
  size_t i = pos;
  NodeData& t = StartContent(i);
  // Gathers the characters seen by OR. Spaces alone leave 0x20, and a letter such as "a" gives
  // 0x61, which is more. The tab and line feed cases leave it alone, as 0x20 | 0x09 = 0x29 would
  // look like text.
  unsigned acc = 0;
  for (;;) {
    char16_t c;
    while (dxXmlCharClassTable[c = p_[i]] & xccText) {
      acc |= c;
      ++i;
    }
    if (c == u'<') break;
    if (i >= charsUsed_) {
      // What was scanned is copied out first, so the refill can discard it.
      t.value.append(p_ + charPos_, i - charPos_);
      charPos_ = i;
      if (!ReadMore(i)) break;
      continue;
    }
    switch (c) {
      case u'\t':
        ++i;
        continue;
      case u'\n':
        ++i;
        NewLine(i);
        continue;
      default:
        break;
    }
    t.value.append(p_ + charPos_, i - charPos_);
    charPos_ = i;
    if (c == u'\r') {
      t.value += u'\n';
      i += Peek(i, 1) == u'\n' ? 2 : 1;
      NewLine(i);
      charPos_ = i;
    } else if (c == u']') {
      // The sequence "]]>" is illegal in text; other brackets are kept. charPos_ stays on the
      // bracket, so the next copy includes it.
      if (Peek(i, 1) == u']' && Peek(i, 2) == u'>') Throw(u"']]&gt;' is not allowed in character data.", {}, i);
      acc |= c;
      ++i;
    } else if (c == u'&') {
      bool ws = false;
      ScanReference(i, t.value, &ws);
      // A reference to a blank character keeps the text blank; another one forces it to count as
      // text.
      if (!ws) acc = 0xFF;
      charPos_ = i;
    } else if (dxIsHighSurrogate(c) && dxIsLowSurrogate(Peek(i, 1))) {
      acc |= c;
      i += 2;
    } else {
      ThrowInvalidChar(i);
    }
  }
  t.value.append(p_ + charPos_, i - charPos_);
  charPos_ = i;
  // Only blanks leave acc at 0x20 or less, and then the whitespace rules decide the type.
  TdxXmlNodeType type = acc > 0x20 ? TdxXmlNodeType::Text : WhitespaceType();
  if (type == TdxXmlNodeType::None || t.value.empty()) return false;
  t.type = type;
  t.SetNames(&kEmptyString, &kEmptyString);
  t.depth = level_;
  cur_ = &t;
  return true;
}

template <class AtStop>
void TdxXmlTextReaderImpl::ScanMarkupContent(size_t& i, char16_t stop, std::u16string_view what,
                                             std::u16string& value, AtStop atStop) {
  for (;;) {
    char16_t c;
    while ((dxXmlCharClassTable[c = p_[i]] & xccText) && c != stop) ++i;
    // The content so far is copied before the refill, so a long section does not have to fit in
    // the buffer.
    if (i >= charsUsed_) {
      value.append(p_ + charPos_, i - charPos_);
      charPos_ = i;
      if (!ReadMore(i)) Throw(u"Unexpected end of file while parsing %s has occurred.", {what}, i);
      continue;
    }
    if (c == stop) {
      if (atStop(i)) break;
      ++i;
      continue;
    }
    // Legal in this kind of content though special in text, so they are passed over and copied
    // with the rest.
    switch (c) {
      case u'\t':
      case u'&':
      case u'<':
      case u']':
        ++i;
        continue;
      case u'\n':
        ++i;
        NewLine(i);
        continue;
      case u'\r':
        value.append(p_ + charPos_, i - charPos_);
        value += u'\n';
        i += Peek(i, 1) == u'\n' ? 2 : 1;
        NewLine(i);
        charPos_ = i;
        continue;
      default:
        if (dxIsHighSurrogate(c) && dxIsLowSurrogate(Peek(i, 1))) {
          i += 2;
          continue;
        }
        ThrowInvalidChar(i);
    }
  }
  value.append(p_ + charPos_, i - charPos_);
}

bool TdxXmlTextReaderImpl::ScanCDataOrComment(size_t contentStart, bool comment) {
  size_t i = contentStart;
  NodeData& t = StartContent(i);
  const char16_t stop = comment ? u'-' : u']';
  ScanMarkupContent(i, stop, comment ? u"Comment" : u"CDATA", t.value, [&](size_t& at) {
    // Called at a "-" or "]". In CDATA a further bracket just moves the test on by one: for "]]]>"
    // the first position fails, the second matches, and one bracket stays in the value.
    char16_t c1 = Peek(at, 1);
    if (c1 == stop) {
      if (Peek(at, 2) == u'>') return true;
      if (comment) Throw(u"An XML comment cannot contain '--', and '-' cannot be the last character.", {}, at);
    } else if (comment && c1 == 0 && at + 1 >= charsUsed_) {
      Throw(u"Unexpected end of file while parsing %s has occurred.", {u"Comment"}, at);
    }
    return false;
  });
  // Both "-->" and "]]>" are three characters long, and i stands on the first of them.
  i += 3;
  charPos_ = i;
  // Returns only after the comment was scanned, so its syntax and line ends are still taken into
  // account.
  if (comment && settings_.IgnoreComments) return false;
  t.type = comment ? TdxXmlNodeType::Comment : TdxXmlNodeType::CDATA;
  t.SetNames(&kEmptyString, &kEmptyString);
  t.depth = level_;
  cur_ = &t;
  return true;
}

bool TdxXmlTextReaderImpl::ScanProcessingInstruction(size_t pos) {
  size_t i = pos + 2;
  // Saved before the scan, since both the line and the buffer can move on before the node is
  // filled in.
  int line = lineNo_, linePos = PosOf(i);
  const std::u16string *prefix, *target;
  ScanName(i, false, prefix, target);
  // The exact name means a declaration in the wrong place; other spellings such as "XML" are
  // reserved and get their own message.
  if (*target == u"xml")
    Throw(u"Unexpected XML declaration. The XML declaration must be the first node in the document, and no white "
          u"space characters are allowed to appear before it.",
          {}, pos + 2);
  if (EqualsIgnoreAsciiCase(*target, "xml"))
    Throw(u"'%s' is an invalid name for processing instructions.", {*target}, pos + 2);
  NodeData& t = content_;
  t.value.clear();
  char16_t c = Peek(i, 0);
  if (IsWs(c)) {
    SkipWhitespace(i);
  } else if (!(c == u'?' && Peek(i, 1) == u'>')) {
    if (i >= charsUsed_) Throw(u"Unexpected end of file while parsing %s has occurred.", {u"PI"}, i);
    char16_t next = Peek(i, 1);
    Throw(u"The '%s' character, hexadecimal value %s, cannot be included in a name.",
          {EdxXmlException::BuildCharArg(p_[i], next), EdxXmlException::BuildCharHex(p_[i], next)}, i);
  }
  // Blanks between target and data are not part of the value, so the content starts here.
  charPos_ = i;
  ScanMarkupContent(i, u'?', u"PI", t.value, [&](size_t& at) { return Peek(at, 1) == u'>'; });
  i += 2;
  charPos_ = i;
  if (settings_.IgnoreProcessingInstructions) return false;
  t.type = TdxXmlNodeType::ProcessingInstruction;
  t.SetNames(target, &kEmptyString);
  t.depth = level_;
  t.lineNo = line;
  t.linePos = linePos;
  cur_ = &t;
  return true;
}

// Replaces the reference at i by its character and moves i past the semicolon. isWhitespace may be
// null; otherwise it tells ScanText whether the character was a blank. The caller must already
// have copied the text before i.
void TdxXmlTextReaderImpl::ScanReference(size_t& i, std::u16string& value, bool* isWhitespace) {
  char16_t c1 = Peek(i, 1);
  if (i + 1 >= charsUsed_) Throw(u"Unexpected end of file has occurred.", {}, i);
  if (c1 == u'#') {
    bool hex = Peek(i, 2) == u'x';
    size_t k = hex ? 3 : 2;
    size_t digitsAt = i + k;
    // Wider than the limit tested below, so one more digit cannot overflow it before the test
    // stops the loop.
    int64_t v = 0;
    size_t digits = 0;
    for (;; ++k) {
      char16_t d = Peek(i, k);
      int dv = -1;
      if (d >= u'0' && d <= u'9') dv = d - u'0';
      else if (hex && d >= u'a' && d <= u'f') dv = d - u'a' + 10;
      else if (hex && d >= u'A' && d <= u'F') dv = d - u'A' + 10;
      if (dv < 0) break;
      v = v * (hex ? 16 : 10) + dv;
      if (v > 0x7FFFFFFF) Throw(u"Invalid value of a character entity reference.", {}, digitsAt);
      ++digits;
    }
    if (i + k >= charsUsed_) Throw(u"Unexpected end of file while parsing %s has occurred.", {u""}, i + k);
    // Catches "&#;" and a character that is neither a digit nor the semicolon.
    if (digits == 0 || p_[i + k] != u';')
      Throw(hex ? u"Invalid syntax for a hexadecimal numeric entity reference."
                : u"Invalid syntax for a decimal numeric entity reference.",
            {}, i + k);
    // Worked out again because the digit loop may have shifted the buffer.
    digitsAt = i + (hex ? 3 : 2);
    if (v <= 0xFFFF) {
      char16_t ch = static_cast<char16_t>(v);
      // The setting relaxes this check for values up to 0xFFFF; the upper limit of 0x10FFFF
      // further down holds either way.
      if (settings_.CheckCharacters && !(dxXmlCharClassTable[ch] & xccCharData))
        Throw(u"'%s', hexadecimal value %s, is an invalid character.",
              {EdxXmlException::BuildCharArg(ch, 0), EdxXmlException::BuildCharHex(ch, 0)}, digitsAt);
      value += ch;
      if (isWhitespace) *isWhitespace = IsWs(ch);
    } else {
      if (v > 0x10FFFF) {
        char16_t hi = static_cast<char16_t>(0xD800 + (((v - 0x10000) >> 10) & 0x3FF));
        Throw(u"'%s', hexadecimal value %s, is an invalid character.",
              {EdxXmlException::BuildCharArg(hi, 0), EdxXmlException::BuildCharHex(hi, 0)}, digitsAt);
      }
      // For &#x1F600; this gives 0xF600, then 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      int64_t cp = v - 0x10000;
      value += static_cast<char16_t>(0xD800 + (cp >> 10));
      value += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      if (isWhitespace) *isWhitespace = false;
    }
    i += k + 1;
    return;
  }
  // The semicolon is part of each name, so a longer name that merely begins with "amp" does not
  // match.
  static const struct {
    std::u16string_view name;
    char16_t ch;
  } kEntities[] = {{u"amp;", u'&'}, {u"apos;", u'\''}, {u"gt;", u'>'}, {u"lt;", u'<'}, {u"quot;", u'"'}};
  for (const auto& ent : kEntities) {
    bool ok = true;
    for (size_t k = 0; k < ent.name.size() && ok; ++k) ok = Peek(i, 1 + k) == ent.name[k];
    if (ok) {
      value += ent.ch;
      if (isWhitespace) *isWhitespace = false;
      i += 1 + ent.name.size();
      return;
    }
  }
  Throw(u"DTD not implemented", {}, i);
}

// ------------------------------------------------------------- attributes

const std::u16string& TdxXmlTextReaderImpl::QName(const NodeData& n) const {
  if (n.prefix->empty()) return *n.localName;
  // Interned on first use and cached in the node, which is why asking for a prefixed name can add
  // to the name table.
  if (!n.qname) n.qname = &nameTable_->Add(*n.prefix + u":" + *n.localName);
  return *n.qname;
}

const std::u16string& TdxXmlTextReaderImpl::GetName() const {
  // Elements of the configured namespace are reported without their prefix, so callers can match
  // them whichever prefix the document uses. Attributes keep theirs, as does an element in another
  // namespace.
  if (!settings_.UnprefixedNamespace.empty() && !cur_->prefix->empty() && curAttr_ < 0 && *cur_->ns == settings_.UnprefixedNamespace)
    return *cur_->localName;
  return QName(*cur_);
}

bool TdxXmlTextReaderImpl::MoveToElement() {
  // The return value tells whether the reader really was on an attribute.
  if (curAttr_ < 0) return false;
  curAttr_ = -1;
  cur_ = attrOwner_;
  return true;
}

bool TdxXmlTextReaderImpl::MoveToNextAttribute() {
  if (curAttr_ + 1 >= attrCount_) return false;
  // Stepping in from outside is allowed only from the node that owns the attributes.
  if (curAttr_ < 0 && cur_ != attrOwner_) return false;
  ++curAttr_;
  cur_ = &attrs_[curAttr_];
  return true;
}

std::u16string TdxXmlTextReaderImpl::GetAttribute(std::u16string_view attribute,
                                                  std::u16string_view namespaceURI) const {
  const std::u16string& local = nameTable_->Get(attribute);
  const std::u16string& ns = nameTable_->Get(namespaceURI);
  for (int k = 0; k < attrCount_; ++k)
    if (*attrs_[k].localName == local && *attrs_[k].ns == ns) return attrs_[k].value;
  return {};
}

bool TdxXmlTextReaderImpl::TryGetAttribute(std::u16string_view attribute, std::u16string& value) const {
  // A name with a colon is compared with the qualified name as written in the document. One
  // without a colon matches only attributes that have no prefix. Namespaces play no part in either
  // case.
  bool qualified = attribute.find(u':') != std::u16string_view::npos;
  for (int k = 0; k < attrCount_; ++k) {
    const NodeData& a = attrs_[k];
    bool hit = qualified ? QName(a) == attribute : (a.prefix->empty() && *a.localName == attribute);
    if (hit) {
      value = a.value;
      return true;
    }
  }
  value.clear();
  return false;
}

bool TdxXmlTextReaderImpl::TryGetAttribute(std::u16string_view prefix, std::u16string_view localName,
                                           std::u16string_view namespaceURI, std::u16string& value) const {
  const std::u16string* local = nullptr;
  const std::u16string* ns = nullptr;
  if (!namespaceURI.empty()) {
    local = &nameTable_->Get(localName);
    ns = &nameTable_->Get(namespaceURI);
  }
  for (int k = 0; k < attrCount_; ++k) {
    const NodeData& a = attrs_[k];
    // With a namespace given, the prefix argument is ignored; without one, prefix and local name
    // are compared as written.
    bool hit = ns ? (*a.localName == *local && *a.ns == *ns)
                  : (*a.localName == localName && *a.prefix == prefix);
    if (hit) {
      value = a.value;
      return true;
    }
  }
  value.clear();
  return false;
}

}  // namespace ktv
