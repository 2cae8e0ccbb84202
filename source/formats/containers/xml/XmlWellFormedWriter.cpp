/*
 * Writes XML in layers that keep the output well-formed. The base class turns typed helpers into a
 * few virtual calls. TdxXmlWellFormedWriter answers them: it steps a table-driven state machine by
 * one token, checks names, keeps stacks of open elements, namespace bindings and attribute names,
 * and hands the call to a raw writer. Values of xmlns, xml:space and xml:lang are held in a cache
 * until the attribute ends, because they change the writer's own scope. An exception inside a
 * guarded call leaves an error state that refuses further tokens.
 */
#include <unordered_map>
#include <variant>

#include "formats/containers/xml/XmlChars.h"
#include "formats/containers/xml/XmlRawWriter.h"

namespace ktv {

// ------------------------------------------------------- abstract writer

void TdxXmlWriter::WriteStringAnsi(std::string_view text) {
  // Windows-1252 stands for the system ANSI code page
  static const char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::u16string s;
  s.reserve(text.size());
  // Bytes 0x80 to 0x9F go through the table and the others keep their number: 0x80 becomes 0x20AC,
  // 0xE9 becomes 0x00E9. The loop variable is unsigned because a signed char would turn bytes from
  // 0x80 up into negative values and miss the range test.
  for (unsigned char b : text) s += (b >= 0x80 && b < 0xA0) ? k80[b - 0x80] : char16_t(b);
  WriteString(s);
}

void TdxXmlWriter::WriteBinHex(std::span<const uint8_t> buffer, int index, int count) {
  static const char16_t kHex[] = u"0123456789abcdef";
  char16_t chars[128];
  // Works in pieces of 64 bytes, which fill the 128-character buffer at two digits a byte. A count
  // of 100 gives WriteRaw calls of 128 and 72 characters; a count of zero gives no call.
  for (int done = 0; done < count; done += 64) {
    int piece = std::min(64, count - done);
    for (int k = 0; k < piece; ++k) {
      uint8_t b = buffer[index + done + k];
      // High half first, so 0xAF becomes "af".
      chars[2 * k] = kHex[b >> 4];
      chars[2 * k + 1] = kHex[b & 15];
    }
    WriteRaw(std::u16string_view(chars, 2 * piece), 0, 2 * piece);
  }
}

void TdxXmlWriter::WriteQualifiedName(std::u16string_view localName, std::u16string_view ns) {
  std::u16string prefix;
  if (!ns.empty()) {
    prefix = LookupPrefix(ns);
    // The well-formed writer's LookupPrefix returns an empty string for an unknown namespace and
    // also for one bound as the default, so both cases end in this exception.
    if (prefix.empty()) throw EdxXmlArgumentException(u"The \"%s\" namespace is not defined.", {ns});
    WriteString(prefix);
    WriteString(u":");
  }
  WriteString(localName);
}

void TdxXmlWriter::WriteValue(std::u16string_view value) {
  if (!value.empty()) WriteString(value);
}

void TdxXmlWriter::WriteAttributeString(std::u16string_view localName, std::u16string_view value) {
  WriteAttributeString({}, localName, {}, value);
}
void TdxXmlWriter::WriteAttributeString(std::u16string_view localName, std::u16string_view ns,
                                        std::u16string_view value) {
  WriteAttributeString({}, localName, ns, value);
}
void TdxXmlWriter::WriteAttributeString(std::u16string_view prefix, std::u16string_view localName,
                                        std::u16string_view ns, std::u16string_view value) {
  // An empty value still produces an attribute: the start and end calls are made in either case,
  // and the well-formed writer's WriteString returns at once on empty text.
  WriteStartAttribute(prefix, localName, ns);
  WriteString(value);
  WriteEndAttribute();
}
void TdxXmlWriter::WriteAttributeBoolean(std::u16string_view localName, bool value) {
  WriteAttributeString(localName, TdxXMLHelper::EncodeBoolean(value));
}
void TdxXmlWriter::WriteAttributeBoolean(std::u16string_view prefix, std::u16string_view localName,
                                         std::u16string_view ns, bool value) {
  WriteAttributeString(prefix, localName, ns, TdxXMLHelper::EncodeBoolean(value));
}
void TdxXmlWriter::WriteAttributeInteger(std::u16string_view localName, int32_t value) {
  WriteAttributeString(localName, dxIntToStr(value));
}
void TdxXmlWriter::WriteAttributeInteger(std::u16string_view prefix, std::u16string_view localName,
                                         std::u16string_view ns, int32_t value) {
  WriteAttributeString(prefix, localName, ns, dxIntToStr(value));
}
void TdxXmlWriter::WriteAttributeInt64(std::u16string_view localName, int64_t value) {
  WriteAttributeString(localName, dxIntToStr(value));
}
void TdxXmlWriter::WriteAttributeInt64(std::u16string_view prefix, std::u16string_view localName,
                                       std::u16string_view ns, int64_t value) {
  WriteAttributeString(prefix, localName, ns, dxIntToStr(value));
}
void TdxXmlWriter::WriteAttributeFloat(std::u16string_view localName, float value) {
  WriteAttributeString(localName, dxXmlFloatToText(value));
}
void TdxXmlWriter::WriteAttributeFloat(std::u16string_view prefix, std::u16string_view localName,
                                       std::u16string_view ns, float value) {
  WriteAttributeString(prefix, localName, ns, dxXmlFloatToText(value));
}
void TdxXmlWriter::WriteElementString(std::u16string_view localName, std::u16string_view value) {
  WriteElementString({}, localName, {}, value);
}
void TdxXmlWriter::WriteElementString(std::u16string_view localName, std::u16string_view ns,
                                      std::u16string_view value) {
  WriteElementString({}, localName, ns, value);
}
void TdxXmlWriter::WriteElementString(std::u16string_view prefix, std::u16string_view localName,
                                      std::u16string_view ns, std::u16string_view value) {
  WriteStartElement(prefix, localName, ns);
  // Without this call an empty value leaves the element with no content between its start and end
  // calls.
  if (!value.empty()) WriteString(value);
  WriteEndElement();
}

// Widening a float to long double is exact, so no rounding happens here; the digits are decided by
// dxFloatToText.
std::u16string dxXmlFloatToText(float value) { return dxFloatToText(static_cast<long double>(value)); }

// Puts a settings object that was changed back to these values. With Document conformance the
// well-formed writer picks the strict state table, which refuses a second root element and text
// outside the root.
void TdxXmlWriterSettings::Reset() {
  Encoding = "utf-8";
  OmitXmlDeclaration = false;
  NewLineHandling = TdxXmlNewLineHandling::Replace;
  NewLineChars = u"\r\n";
  Indent = true;
  IndentChars = u"  ";
  NewLineOnAttributes = false;
  NamespaceHandling = TdxXmlNamespaceHandling::Default;
  ConformanceLevel = TdxXmlConformanceLevel::Document;
  CheckCharacters = true;
  WriteEndDocumentOnClose = true;
  MergeCDataSections = false;
  Standalone = TdxXmlStandalone::Omit;
}

// ------------------------------------------------------ well-formed writer

namespace {

// The order is the row order of both state tables, because AdvanceState uses the numeric value as
// the row index. Adding or moving a token means changing the rows of both tables in the same way.
enum class Token : uint8_t {
  StartDocument, EndDocument, PI, Comment, Dtd, StartElement, EndElement, StartAttribute, EndAttribute, Text,
  CData, AtomicValue, Base64, RawData, Whitespace
};
// Kinds of attribute whose value the writer must understand itself. For No the value goes straight
// to the raw writer; for the others it is collected first and handled in EndAttribute.
enum class SpecialAttribute : uint8_t { No, DefaultXmlns, PrefixedXmlns, XmlSpace, XmlLang };
// Written means an explicit xmlns attribute has been handled for the binding. NeedToWrite means a
// name used the prefix and StartElementContent still has to declare it. Implied means an outer
// scope already provides it. Special marks the built-in xml and xmlns prefixes.
enum class NamespaceKind : uint8_t { Written, NeedToWrite, Implied, Special };

// Table entries below 16 are the next state, 16 refuses the token, and entries above 100 are
// action codes that AdvanceState carries out. Number 16 is also the error state, but AdvanceState
// throws on it instead of storing it; Guard is what stores it.
constexpr uint8_t E = 16;
// rows: tokens; columns: states 0..15
constexpr uint8_t kDocumentTable[15][16] = {
    {2, E, E, E, E, 112, E, E, E, E, E, E, E, E, E, E},
    {E, E, E, E, E, 112, E, 10, E, E, E, E, E, E, E, E},
    {104, 1, 2, 101, 4, 112, 113, 7, 109, 109, E, E, E, E, E, E},
    {104, 1, 2, 101, 4, 112, 113, 7, 109, 109, E, E, E, E, E, E},
    {104, 1, 2, E, E, 112, 113, E, E, E, E, E, E, E, E, E},
    {106, 3, 3, 102, 3, 112, 113, E, 107, 107, E, E, E, E, E, E},
    {E, E, E, 101, 4, 112, 113, E, 108, 108, E, E, E, E, E, E},
    {E, E, E, 8, E, 112, 113, E, 111, 111, E, E, E, E, E, E},
    {E, E, E, E, E, 112, 113, E, 3, 3, E, E, E, E, E, E},
    {E, E, E, 101, 4, 112, 113, E, 8, 9, E, E, E, E, E, E},
    {E, E, E, 101, 4, 112, 113, E, 109, 109, E, E, E, E, E, E},
    {E, E, E, 101, 4, 112, 113, E, 8, E, E, E, E, E, E, E},
    {E, E, E, 103, 5, 5, 6, E, 6, E, E, E, E, E, E, E},
    {104, E, 2, 101, 4, 112, 113, 7, 8, 9, E, E, E, E, E, E},
    {104, 1, 2, 101, 4, 112, 113, 7, 8, 9, E, E, E, E, E, E},
};
// Used for conformance levels other than Document. States 11 to 14 are reached through this table
// alone and serve an attribute written without an open element: 11 is its value, 12 a special
// attribute's value, 13 a base64 run inside it and 14 the point after it.
constexpr uint8_t kAutoTable[15][16] = {
    {2, E, E, E, E, 112, E, E, E, E, E, E, E, E, E, E},
    {E, E, E, E, E, 112, E, 10, E, E, E, E, E, E, E, E},
    {1, 1, E, 101, 4, 112, 113, 7, 109, 109, E, E, E, E, E, E},
    {1, 1, E, 101, 4, 112, 113, 7, 109, 109, E, E, E, E, E, E},
    {104, 1, E, E, E, 112, 113, E, E, E, E, E, E, E, E, E},
    {115, 3, E, 102, 3, 112, 113, 3, 107, 107, E, E, E, E, E, E},
    {E, E, E, 101, 4, 112, 113, E, 108, 108, E, E, E, E, E, E},
    {11, E, E, 8, E, 112, 113, E, 111, 111, E, 118, 118, 114, 11, E},
    {E, E, E, E, E, 112, 113, E, 3, 3, E, 14, 14, 114, E, E},
    {116, 116, E, 101, 4, 112, 113, 4, 8, 9, E, 11, 12, 114, E, E},
    {116, 116, E, 101, 4, 112, 113, 4, 109, 109, E, E, E, E, E, E},
    {116, 116, E, 101, 4, 112, 113, 4, 8, E, E, 11, E, 114, E, E},
    {117, 117, E, 103, 5, 5, 6, 5, 6, E, E, 13, E, 13, E, E},
    {116, 1, E, 101, 4, 112, 113, 4, 8, 9, E, 11, 12, 114, 14, E},
    {1, 1, E, 101, 4, 112, 113, 7, 8, 9, E, 11, 12, 114, 14, E},
};
// Indexed by the internal state, which is finer than the public one. State 3 is an open start tag,
// 4 is content, 5 and 6 are base64 runs in content and in an attribute, 7 follows the root of a
// document, 8 is a plain attribute value, 9 a special one, and 10 follows the end of the document
// and accepts no token.
constexpr TdxXmlWriteState kPublicState[17] = {
    TdxXmlWriteState::Start,     TdxXmlWriteState::Prolog,    TdxXmlWriteState::Prolog,
    TdxXmlWriteState::Element,   TdxXmlWriteState::Content,   TdxXmlWriteState::Content,
    TdxXmlWriteState::Attribute, TdxXmlWriteState::Content,   TdxXmlWriteState::Attribute,
    TdxXmlWriteState::Attribute, TdxXmlWriteState::Content,   TdxXmlWriteState::Attribute,
    TdxXmlWriteState::Attribute, TdxXmlWriteState::Attribute, TdxXmlWriteState::Attribute,
    TdxXmlWriteState::Closed,    TdxXmlWriteState::Error};

const std::u16string kXmlNs(TdxXmlNamespaceManager::kXmlNamespace);
const std::u16string kXmlnsNs(TdxXmlNamespaceManager::kXmlnsNamespace);
const std::u16string kReservedXmlMessage =
    u"Prefix \"xml\" is reserved for use by XML and can be mapped only to namespace name "
    u"\"http://www.w3.org/XML/1998/namespace\"";

// Cuts everything up to 0x20 at both ends, so control characters go along with blanks. Text made
// of nothing else gives an empty string.
std::u16string Trimmed(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= 0x20) ++b;
  while (e > b && s[e - 1] <= 0x20) --e;
  return std::u16string(s.substr(b, e - b));
}

}  // namespace

// Content calls follow one pattern: enter Guard, check the arguments, call AdvanceState, then pass
// the data to the attribute cache or the raw writer. AdvanceState has to come before the output
// because it may first have to finish a start tag, an attribute or a base64 run.
class TdxXmlWellFormedWriter final : public TdxXmlWriter {
 public:
  TdxXmlWellFormedWriter(std::unique_ptr<TdxXmlRawWriter> writer, const TdxXmlWriterSettings& settings);
  ~TdxXmlWellFormedWriter() override;

  TdxXmlWriteState GetWriteState() const override {
    return currentState_ > 16 ? TdxXmlWriteState::Error : kPublicState[currentState_];
  }
  const TdxXmlWriterSettings* GetSettings() const override;
  TdxXmlSpace GetXmlSpace() const override;
  std::u16string GetXmlLang() const override;
  void WriteStartDocument() override { Guard([&] { StartDocument(TdxXmlStandalone::Omit); }); }
  void WriteStartDocument(bool standalone) override {
    Guard([&] { StartDocument(standalone ? TdxXmlStandalone::Yes : TdxXmlStandalone::No); });
  }
  void WriteEndDocument() override;
  void WriteStartElement(std::u16string_view prefix, std::u16string_view localName, std::u16string_view ns) override;
  void WriteEndElement() override { Guard([&] { EndElement(false); }); }
  void WriteFullEndElement() override { Guard([&] { EndElement(true); }); }
  void WriteStartAttribute(std::u16string_view prefix, std::u16string_view localName,
                           std::u16string_view ns) override;
  void WriteEndAttribute() override { Guard([&] { EndAttribute(); }); }
  void WriteCData(std::u16string_view text) override;
  void WriteComment(std::u16string_view text) override;
  void WriteProcessingInstruction(std::u16string_view name, std::u16string_view text) override;
  void WriteEntityRef(std::u16string_view name) override;
  void WriteCharEntity(char16_t ch) override;
  void WriteSurrogateCharEntity(char16_t lowChar, char16_t highChar) override;
  void WriteWhitespace(std::u16string_view ws) override;
  void WriteString(std::u16string_view text) override;
  void WriteChars(std::u16string_view buffer, int index, int count) override;
  void WriteRaw(std::u16string_view buffer, int index, int count) override;
  void WriteRaw(std::u16string_view data) override;
  void WriteBase64(std::span<const uint8_t> buffer, int index, int count) override;
  void WriteBinHex(std::span<const uint8_t> buffer, int index, int count) override;
  void WriteValue(std::u16string_view value) override;
  void WriteQualifiedName(std::u16string_view localName, std::u16string_view ns) override;
  std::u16string LookupPrefix(std::u16string_view ns) override;
  void Flush() override;
  void Close() override;

  std::u16string LookupNamespaceOf(std::u16string_view prefix) const;

 private:
  // One open element. prevNsTop is the top of nsStack_ before the element added its own bindings,
  // so entries above it belong to this element and are dropped when it ends. An xmlSpace of 255
  // and an empty xmlLang mean that nothing was set here and the outer scope applies.
  struct ElementScope {
    int prevNsTop = 0;
    std::u16string prefix, localName, namespaceUri;
    uint8_t xmlSpace = 255;
    std::u16string xmlLang;
    void Set(std::u16string_view p, std::u16string_view l, std::u16string_view n, int top) {
      prefix = p;
      localName = l;
      namespaceUri = n;
      prevNsTop = top;
      // Slots are reused by later elements at the same depth, so the values of the previous
      // element must not survive.
      xmlSpace = 255;
      xmlLang.clear();
    }
  };
  struct Namespace {
    std::u16string prefix, namespaceUri;
    NamespaceKind kind;
    // Index of the binding of the same prefix that this one hides, or -1 for none. It is filled in
    // while the hash table is in use, and PopNamespaces needs it to bring the hidden binding back.
    int prevNsIndex = -1;
  };
  struct AttrName {
    std::u16string localName, namespaceUri, prefix;
    // One more than the index of the previous attribute with the same local name, so that 0 can
    // mean none.
    int prev = 0;
  };
  // The value of a special attribute, kept as one string and as replayable items.
  class AttributeValueCache {
   public:
    // StringChars and RawChars remember that the text came through an index and count call, so
    // that Replay makes the same kind of call and Trim applies its narrower idea of a blank.
    enum class ItemType : uint8_t { EntityRef, CharEntity, SurrogateCharEntity, Whitespace, String, StringChars, Raw,
                                    RawChars, ValueString };
    struct Item {
      ItemType type;
      std::u16string text;
      char16_t c1 = 0, c2 = 0;
    };
    std::u16string StringValue() const { return hasSingle_ ? single_ : value_; }
    void WriteEntityRef(std::u16string_view name);
    void WriteCharEntity(char16_t ch) { Add(ItemType::CharEntity, {}, ch, 0, std::u16string(1, ch)); }
    void WriteSurrogateCharEntity(char16_t low, char16_t high) {
      Add(ItemType::SurrogateCharEntity, {}, low, high, std::u16string{high, low});
    }
    void WriteWhitespace(std::u16string_view ws) { Add(ItemType::Whitespace, ws, 0, 0, ws); }
    void WriteString(std::u16string_view text);
    void WriteChars(std::u16string_view text) { Add(ItemType::StringChars, text, 0, 0, text); }
    void WriteRaw(std::u16string_view text) { Add(ItemType::Raw, text, 0, 0, text); }
    void WriteRawChars(std::u16string_view text) { Add(ItemType::RawChars, text, 0, 0, text); }
    void WriteValue(std::u16string_view text) { Add(ItemType::ValueString, text, 0, 0, text); }
    void Replay(TdxXmlWriter& writer) const;
    void Trim();
    void Clear() {
      hasSingle_ = false;
      single_.clear();
      value_.clear();
      items_.clear();
    }

   private:
    // Moves from the single string to the item list. After WriteString("a") and
    // WriteCharEntity('b') the list holds the string "a" and the entity, and value_ is "ab".
    void StartComplexValue() {
      if (!hasSingle_) return;
      items_.push_back({ItemType::String, single_});
      value_ = single_;
      hasSingle_ = false;
      single_.clear();
    }
    // The flat text is what the item adds to the plain value. It differs from text for entities:
    // lt is replayed as an entity but counts as "<" in the value.
    void Add(ItemType type, std::u16string_view text, char16_t c1, char16_t c2, std::u16string_view flat) {
      StartComplexValue();
      items_.push_back({type, std::u16string(text), c1, c2});
      value_ += flat;
    }
    // While this is set, single_ holds the whole value and both value_ and items_ are empty. It
    // saves building a list for the common case of one WriteString call.
    bool hasSingle_ = false;
    std::u16string single_;
    std::u16string value_;
    std::vector<Item> items_;
  };

  template <class F>
  void Guard(F&& f) {
    // A failing call may have written part of its output or changed a stack, so the writer is put
    // in state 16 and AdvanceState refuses what follows. The exception itself goes on to the
    // caller. Guards can nest, as in WriteBinHex; the outer one just sets the same state again.
    try {
      f();
    } catch (...) {
      currentState_ = 16;
      throw;
    }
  }
  void AdvanceState(Token token);
  void StartElementContent();
  void StartDocument(TdxXmlStandalone standalone);
  void EndElement(bool full);
  void EndAttribute();
  void CheckNCName(std::u16string_view name) const;
  void CheckBuffer(std::u16string_view buffer, int index, int count) const;
  void SetSpecialAttribute(SpecialAttribute special);
  void AddAttribute(std::u16string_view prefix, std::u16string_view localName, std::u16string_view ns);
  void AddToAttrHashTable(int index);
  int LookupNamespaceIndex(std::u16string_view prefix) const;
  std::u16string LookupLocalNamespace(std::u16string_view prefix) const;
  std::u16string GeneratePrefix() const;
  void AddNamespace(std::u16string_view prefix, std::u16string_view ns, NamespaceKind kind);
  void AddToNamespaceHashtable(int index);
  void PopNamespaces(int from, int to);
  void PushNamespaceImplicit(const std::u16string& prefix, const std::u16string& ns);
  bool PushNamespaceExplicit(const std::u16string& prefix, const std::u16string& ns);
  bool SaveAttrValue() const { return specAttr_ != SpecialAttribute::No; }

  std::unique_ptr<TdxXmlRawWriter> writer_;
  std::vector<Namespace> nsStack_;
  // Index of the topmost live binding, not a count. Entries 0 to 2 are xmlns, xml and the empty
  // default namespace, and they stay for the life of the writer. Entries above nsTop_ are
  // leftovers waiting for reuse.
  int nsTop_ = 2;
  std::unordered_map<std::u16string, int> nsHashTable_;
  // Turned on when nsTop_ reaches 16 and not turned off again. From then on lookups rely on the
  // table alone, so code that adds or drops bindings must update it too.
  bool useNsHashTable_ = false;
  std::vector<ElementScope> elemScopeStack_;
  int elemTop_ = 0;
  std::vector<AttrName> attrStack_;
  // Attributes of the current start tag, special ones included. WriteStartElement sets it back to
  // zero, which is what lets two elements use the same attribute name.
  int attrCount_ = 0;
  std::unordered_map<std::u16string, int> attrHashTable_;
  SpecialAttribute specAttr_ = SpecialAttribute::No;
  AttributeValueCache attrValueCache_;
  // The prefix that an open xmlns:prefix attribute declares. The binding can be made only when the
  // value is complete, so EndAttribute picks it up from here.
  std::u16string curDeclPrefix_;
  // Can change during writing: StartDocument replaces the automatic table with the document one.
  // Both tables number their states alike, so currentState_ keeps its meaning.
  const uint8_t (*stateTable_)[16];
  uint8_t currentState_ = 0;
  bool omitDuplNamespaces_;
  bool writeEndDocumentOnClose_;
  TdxXmlConformanceLevel conformanceLevel_;
  // Tells StartDocument that the caller supplies the declaration text itself, through a processing
  // instruction named xml.
  bool xmlDeclFollows_ = false;
  mutable TdxXmlWriterSettings settingsView_;
  std::u16string elemPrefix_, elemNs_;  // reused by every start tag
};

// Lets the raw writer look up prefixes in the stacks of the writer above it. It keeps a plain
// reference to that writer, so it must not be used after that writer is gone.
class WriterNamespaceResolver final : public IdxXmlNamespaceResolver {
 public:
  explicit WriterNamespaceResolver(TdxXmlWellFormedWriter& writer) : writer_(writer) {}
  void GetNamespacesInScope() override { throw EdxXmlException(u"Not implemented."); }
  std::u16string LookupNamespace(std::u16string_view prefix) override { return writer_.LookupNamespaceOf(prefix); }
  std::u16string LookupPrefix(std::u16string_view ns) override { return writer_.LookupPrefix(ns); }

 private:
  TdxXmlWellFormedWriter& writer_;
};

std::unique_ptr<TdxXmlWriter> TdxXmlWriter::Create(TStream* stream, const TdxXmlWriterSettings* settings) {
  // Null settings select a default-constructed object. Both layers are built from this one copy,
  // so they start from the same options.
  TdxXmlWriterSettings s = settings ? *settings : TdxXmlWriterSettings();
  return std::make_unique<TdxXmlWellFormedWriter>(std::make_unique<TdxXmlEncodedRawTextWriter>(stream, s), s);
}

std::unique_ptr<TdxXmlWriter> TdxXmlWriter::Create(std::u16string* sb, const TdxXmlWriterSettings* settings) {
  TdxXmlWriterSettings s = settings ? *settings : TdxXmlWriterSettings();
  return std::make_unique<TdxXmlWellFormedWriter>(std::make_unique<TdxXmlStringWriter>(sb, s), s);
}

TdxXmlWellFormedWriter::TdxXmlWellFormedWriter(std::unique_ptr<TdxXmlRawWriter> writer,
                                               const TdxXmlWriterSettings& settings)
    : writer_(std::move(writer)),
      stateTable_(settings.ConformanceLevel == TdxXmlConformanceLevel::Document ? kDocumentTable : kAutoTable),
      omitDuplNamespaces_(settings.NamespaceHandling == TdxXmlNamespaceHandling::OmitDuplicates),
      writeEndDocumentOnClose_(settings.WriteEndDocumentOnClose),
      conformanceLevel_(settings.ConformanceLevel) {
  nsStack_.resize(8);
  // Order matters: nsTop_ starts at 2 and GeneratePrefix subtracts that 2, so a further fixed
  // entry would need changes in both places and in scope 0 below.
  nsStack_[0] = {u"xmlns", kXmlnsNs, NamespaceKind::Special, -1};
  nsStack_[1] = {u"xml", kXmlNs, NamespaceKind::Special, -1};
  nsStack_[2] = {u"", u"", NamespaceKind::Implied, -1};
  elemScopeStack_.resize(8);
  // Scope 0 stands outside the root element. Its prevNsTop of 2 keeps the fixed bindings from
  // counting as local, and its xmlSpace of None gives the search in GetXmlSpace a place to end.
  elemScopeStack_[0].Set(u"", u"", u"", 2);
  elemScopeStack_[0].xmlSpace = static_cast<uint8_t>(TdxXmlSpace::None);
  attrStack_.resize(8);
  writer_->SetNamespaceResolver(std::make_unique<WriterNamespaceResolver>(*this));
}

TdxXmlWellFormedWriter::~TdxXmlWellFormedWriter() {
  // A writer that was not closed is closed here, which may still write end tags and flush. Callers
  // that need to know about write errors have to call Close themselves, since exceptions are
  // swallowed at this point.
  if (currentState_ != 15) {
    try {
      Close();
    } catch (...) {
      // a destructor must not throw; what could be written was written
    }
  }
}

const TdxXmlWriterSettings* TdxXmlWellFormedWriter::GetSettings() const {
  // Rebuilt on each call from the raw writer's settings. The conformance level comes from this
  // class because Auto may have turned into Document or Fragment by now. The returned pointer
  // leads to a member that the next call overwrites.
  settingsView_ = *writer_->GetSettings();
  settingsView_.ConformanceLevel = conformanceLevel_;
  if (omitDuplNamespaces_) settingsView_.NamespaceHandling = TdxXmlNamespaceHandling::OmitDuplicates;
  return &settingsView_;
}

TdxXmlSpace TdxXmlWellFormedWriter::GetXmlSpace() const {
  // Walks outwards from the innermost element to the nearest one that set xml:space.
  int i = elemTop_;
  while (i >= 0 && elemScopeStack_[i].xmlSpace == 255) --i;
  return static_cast<TdxXmlSpace>(elemScopeStack_[i].xmlSpace);
}

std::u16string TdxXmlWellFormedWriter::GetXmlLang() const {
  int i = elemTop_;
  while (i > 0 && elemScopeStack_[i].xmlLang.empty()) --i;
  return elemScopeStack_[i].xmlLang;
}

// Looks up the token's row in the current state's column and carries out the entry. Text in state
// 3, an open start tag, finds 101: the start tag is finished and the state becomes 4. Text in
// state 5, a base64 run in content, finds 112: the run is ended, the state becomes 4, and the
// second lookup finds 4 and returns.
void TdxXmlWellFormedWriter::AdvanceState(Token token) {
  if (currentState_ >= 15) throw EdxXmlInvalidOperationException(u"The Writer is closed or in error state.");
  for (;;) {
    uint8_t entry = stateTable_[static_cast<int>(token)][currentState_];
    if (entry < 16) {
      currentState_ = entry;
      return;
    }
    if (entry == E) {
      std::u16string message =
          dxFormat(u"Token ord=%d in state ord=%d would result in an invalid XML document.",
                   {dxIntToStr(static_cast<int>(token)), dxIntToStr(currentState_)});
      if ((currentState_ == 0 || currentState_ == 7) && conformanceLevel_ == TdxXmlConformanceLevel::Document)
        message += u" Make sure that the ConformanceLevel setting is set to ConformanceLevel.Fragment or "
                   u"ConformanceLevel.Auto if you want to write an XML fragment.";
      throw EdxXmlInvalidOperationException(u"%s", {message});
    }
    switch (entry) {
      // The first three codes finish an open start tag before content, a child element or base64
      // data. The state is set after the action because the action belongs to the old state.
      case 101: StartElementContent(); currentState_ = 4; return;
      case 102: StartElementContent(); currentState_ = 3; return;
      case 103: StartElementContent(); currentState_ = 5; return;
      // The caller skipped WriteStartDocument, so it is done here. StartDocument calls
      // AdvanceState again with its own token, while the outer token is still being handled.
      case 104: StartDocument(TdxXmlStandalone::Omit); currentState_ = 2; return;
      case 106: StartDocument(TdxXmlStandalone::Omit); currentState_ = 3; return;
      // An attribute is still open, so it is ended first and the start tag after it. EndAttribute
      // must come first because it may add a namespace binding that StartElementContent looks
      // through.
      case 107: EndAttribute(); StartElementContent(); currentState_ = 3; return;
      case 108:
      case 109: EndAttribute(); StartElementContent(); currentState_ = 4; return;
      case 111: EndAttribute(); currentState_ = 8; return;
      // Codes 112 to 114 end a base64 run and then go round the loop, since the token still has to
      // be judged in the state that the run interrupted. Another Base64 token does not come here:
      // it stays in state 5, 6 or 13, so consecutive chunks form one run.
      case 112: writer_->WriteEndBase64(); currentState_ = 4; continue;
      case 113: writer_->WriteEndBase64(); currentState_ = 8; continue;
      case 114: writer_->WriteEndBase64(); currentState_ = 11; continue;
      // The token shows that the output is a fragment, so the level is fixed. A later
      // StartDocument would then throw.
      case 115: conformanceLevel_ = TdxXmlConformanceLevel::Fragment; currentState_ = 3; return;
      case 116: conformanceLevel_ = TdxXmlConformanceLevel::Fragment; currentState_ = 4; return;
      case 117: conformanceLevel_ = TdxXmlConformanceLevel::Fragment; currentState_ = 5; return;
      case 118: EndAttribute(); currentState_ = 11; return;
      default: throw EdxXmlInvalidOperationException(u"The Writer is closed or in error state.");
    }
  }
}

// Writes the declarations that names in this start tag made necessary, then lets the raw writer
// finish the tag. Bindings marked Written or Implied are passed over. The scan goes from the top
// down, so the binding added last is declared first.
void TdxXmlWellFormedWriter::StartElementContent() {
  int start = elemScopeStack_[elemTop_].prevNsTop;
  for (int i = nsTop_; i > start; --i)
    if (nsStack_[i].kind == NamespaceKind::NeedToWrite)
      writer_->WriteNamespaceDeclaration(nsStack_[i].prefix, nsStack_[i].namespaceUri);
  writer_->StartElementContent();
}

void TdxXmlWellFormedWriter::StartDocument(TdxXmlStandalone standalone) {
  // Comes first, so a document start that is not allowed in the current state is refused before
  // the level or table changes.
  AdvanceState(Token::StartDocument);
  // An explicit document start settles Auto as Document, and from here on the strict table
  // applies.
  if (conformanceLevel_ == TdxXmlConformanceLevel::Auto) {
    conformanceLevel_ = TdxXmlConformanceLevel::Document;
    stateTable_ = kDocumentTable;
  } else if (conformanceLevel_ == TdxXmlConformanceLevel::Fragment) {
    throw EdxXmlInvalidOperationException(u"WriteStartDocument cannot be called on writers created with "
                                          u"ConformanceLevel.Fragment.");
  }
  if (!xmlDeclFollows_) writer_->WriteXmlDeclaration(standalone);
}

void TdxXmlWellFormedWriter::WriteEndDocument() {
  Guard([&] {
    while (elemTop_ > 0) EndElement(false);
    // AdvanceState moves on to state 10, so the state before it has to be kept for the check. In a
    // document, state 7 is set by EndElement when the root closes.
    uint8_t noted = currentState_;
    AdvanceState(Token::EndDocument);
    if (noted != 7) throw EdxXmlArgumentException(u"Document does not have a root element.");
  });
}

void TdxXmlWellFormedWriter::CheckNCName(std::u16string_view name) const {
  // Tests one UTF-16 unit at a time, the first against the stricter start class. An empty name
  // passes, so callers that need a name test for that themselves.
  for (size_t i = 0; i < name.size(); ++i) {
    bool ok = i == 0 ? dxXmlIsClass(name[i], xccNameStart) : dxXmlIsClass(name[i], xccNameChar);
    if (!ok)
      throw EdxXmlException(
          u"Invalid name character in \"%s\". The %d character, hexadecimal value %s, cannot be included in a name.",
          {name, dxIntToStr(static_cast<long long>(i)), dxXmlFormatCodeUnit(name[i])});
  }
}

void TdxXmlWellFormedWriter::CheckBuffer(std::u16string_view buffer, int index, int count) const {
  if (!buffer.data()) throw EdxXmlArgumentNullException(u"buffer");
  if (index < 0) throw EdxXmlArgumentOutOfRangeException(u"index");
  if (count < 0) throw EdxXmlArgumentOutOfRangeException(u"count");
  // Subtracting in 64 bits avoids the overflow that index + count could have in int. Size 10,
  // index 8 and count 3 leaves 2, which is too few; an index past the end gives a negative rest
  // and fails even for a count of 0.
  if (static_cast<int64_t>(buffer.size()) - index < count) throw EdxXmlArgumentOutOfRangeException(u"count");
}

void TdxXmlWellFormedWriter::WriteStartElement(std::u16string_view prefixIn, std::u16string_view localName,
                                               std::u16string_view nsIn) {
  Guard([&] {
    if (localName.empty()) throw EdxXmlArgumentException(u"The empty string is not a valid local name.");
    CheckNCName(localName);
    // This may end an xmlns attribute of the parent that is still open, and so add its binding.
    // The namespace lookups below depend on that having happened.
    AdvanceState(Token::StartElement);
    std::u16string& prefix = elemPrefix_;
    std::u16string& ns = elemNs_;
    prefix.assign(prefixIn);
    ns.assign(nsIn);
    if (!prefix.empty()) {
      CheckNCName(prefix);
      if (ns.empty()) ns = LookupNamespaceOf(prefix);
      if (ns.empty()) throw EdxXmlArgumentException(u"Cannot use a prefix with an empty namespace.");
    } else if (!ns.empty()) {
      // An empty result is fine here: the element then takes the namespace as its default one, and
      // PushNamespaceImplicit decides whether that needs a declaration.
      prefix = LookupPrefix(ns);
    }
    if (ns.empty()) {
      // A name given without prefix and namespace takes over the default namespace in scope.
      // Inside an element with xmlns="urn:a" a plain child gets "urn:a"; otherwise the fixed entry
      // 2 gives the empty namespace.
      int i = LookupNamespaceIndex(prefix);
      if (i >= 0) ns.assign(nsStack_[i].namespaceUri);
    }
    // Called for an element at the top level, so in a fragment it can happen more than once.
    if (elemTop_ == 0) writer_->OnRootElement(conformanceLevel_);
    writer_->WriteStartElement(prefix, localName, ns);
    if (++elemTop_ >= static_cast<int>(elemScopeStack_.size())) elemScopeStack_.resize(elemScopeStack_.size() * 2);
    // nsTop_ is stored before the element's own binding is pushed. In the other order that binding
    // would count as an outer one and would outlive the element.
    elemScopeStack_[elemTop_].Set(prefix, localName, ns, nsTop_);
    PushNamespaceImplicit(prefix, ns);
    if (attrCount_ >= 14) attrHashTable_.clear();
    attrCount_ = 0;
  });
}

void TdxXmlWellFormedWriter::EndElement(bool full) {
  // Ends an open attribute, start tag or base64 run first, so the end tag can be written directly
  // afterwards.
  AdvanceState(Token::EndElement);
  if (elemTop_ == 0) {
    if (full) throw EdxXmlException(u"There was no XML start tag open.");
    throw EdxXmlArgumentException(u"There was no XML start tag open.");
  }
  ElementScope& scope = elemScopeStack_[elemTop_];
  if (full)
    writer_->WriteFullEndElement(scope.prefix, scope.localName, scope.namespaceUri);
  else
    writer_->WriteEndElement(scope.prefix, scope.localName, scope.namespaceUri);
  // The hash table needs its entries undone one by one; without it, lowering nsTop_ is enough to
  // drop the bindings.
  if (useNsHashTable_ && nsTop_ > scope.prevNsTop) PopNamespaces(scope.prevNsTop + 1, nsTop_);
  nsTop_ = scope.prevNsTop;
  // With the last element closed, a document goes to state 7, which refuses another root. At the
  // other levels state 1 allows further top-level content.
  if (--elemTop_ == 0)
    currentState_ = conformanceLevel_ == TdxXmlConformanceLevel::Document ? 7 : 1;
}

void TdxXmlWellFormedWriter::SetSpecialAttribute(SpecialAttribute special) {
  specAttr_ = special;
  // The token table knows just one attribute token, so the special state is set by hand
  // afterwards. States 9 and 12 refuse Base64 and AtomicValue, neither of which is collected by
  // the cache.
  if (currentState_ == 8)
    currentState_ = 9;
  else if (currentState_ == 11)
    currentState_ = 12;
}

void TdxXmlWellFormedWriter::WriteStartAttribute(std::u16string_view prefixIn, std::u16string_view localNameIn,
                                                 std::u16string_view nsIn) {
  if (prefixIn.empty() && nsIn.empty() && !localNameIn.empty() && localNameIn != u"xmlns") {
    // a plain attribute: no namespace work
    Guard([&] {
      CheckNCName(localNameIn);
      AdvanceState(Token::StartAttribute);
      AddAttribute({}, localNameIn, {});
      writer_->WriteStartAttribute({}, localNameIn, {});
    });
    return;
  }
  Guard([&] {
    std::u16string prefix(prefixIn), localName(localNameIn), ns(nsIn);
    // Prefix xmlns without a local name is another way to ask for the default declaration, so it
    // is rewritten as the plain name xmlns.
    if (localName.empty()) {
      if (prefix != u"xmlns") throw EdxXmlArgumentException(u"The empty string is not a valid local name.");
      localName = u"xmlns";
      prefix.clear();
    }
    CheckNCName(localName);
    // May end the previous attribute, which still needs its own specAttr_ and curDeclPrefix_.
    // Those fields must therefore be set for the new attribute after this line, and lookups made
    // after it also see a binding the previous attribute declared.
    AdvanceState(Token::StartAttribute);
    if (prefix.empty()) {
      if (!ns.empty() && !(localName == u"xmlns" && ns == kXmlnsNs)) prefix = LookupPrefix(ns);
    } else if (ns.empty()) {
      ns = LookupNamespaceOf(prefix);
    }
    bool special = false;
    if (!prefix.empty()) {
      if (prefix == u"xmlns") {
        if (!ns.empty() && ns != kXmlnsNs) throw EdxXmlArgumentException(u"Prefix \"xmlns\" is reserved for use by XML.");
        curDeclPrefix_ = localName;
        SetSpecialAttribute(SpecialAttribute::PrefixedXmlns);
        special = true;
      } else if (prefix == u"xml") {
        if (!ns.empty() && ns != kXmlNs) throw EdxXmlArgumentException(u"%s", {kReservedXmlMessage});
        // Other names with the xml prefix, such as xml:id, are ordinary attributes and go on to
        // the general handling below.
        if (localName == u"space") {
          SetSpecialAttribute(SpecialAttribute::XmlSpace);
          special = true;
        } else if (localName == u"lang") {
          SetSpecialAttribute(SpecialAttribute::XmlLang);
          special = true;
        }
      }
      if (!special) {
        CheckNCName(prefix);
        // A prefix that resolves to no namespace is dropped and the attribute is written under its
        // bare local name.
        if (ns.empty()) {
          prefix.clear();
        } else {
          std::u16string local = LookupLocalNamespace(prefix);
          // The prefix already means something else in this start tag, and one tag cannot bind it
          // twice. With p bound to "urn:a" here, an attribute p:x in "urn:b" gets a generated
          // prefix instead. A conflict with an outer element needs no such change, since this tag
          // may rebind the prefix.
          if (!local.empty() && local != ns) prefix = GeneratePrefix();
        }
      }
    } else {
      if (localName == u"xmlns") {
        if (!ns.empty() && ns != kXmlnsNs) throw EdxXmlArgumentException(u"Prefix \"xmlns\" is reserved for use by XML.");
        curDeclPrefix_.clear();
        SetSpecialAttribute(SpecialAttribute::DefaultXmlns);
        special = true;
      } else if (!ns.empty()) {
        prefix = LookupPrefix(ns);
        // An attribute without a prefix is in no namespace, even where a default one is in scope.
        // When LookupPrefix comes back empty, the attribute therefore needs a prefix of its own.
        if (prefix.empty()) prefix = GeneratePrefix();
      }
    }
    // Records the binding so that StartElementContent can declare it once the attributes are
    // finished.
    if (!special && !prefix.empty()) PushNamespaceImplicit(prefix, ns);
    AddAttribute(prefix, localName, ns);
    // Special attributes write nothing yet. EndAttribute writes them whole, or leaves a redundant
    // declaration out.
    if (specAttr_ == SpecialAttribute::No) writer_->WriteStartAttribute(prefix, localName, ns);
  });
}

void TdxXmlWellFormedWriter::EndAttribute() {
  AdvanceState(Token::EndAttribute);
  SpecialAttribute special = specAttr_;
  // Reset before the value is examined, so that an attribute which turns out to be invalid does
  // not leave the writer collecting.
  specAttr_ = SpecialAttribute::No;
  // Empties the cache on the exceptions below as well as on the normal way out, so no text leaks
  // into the next special attribute.
  struct ClearOnExit {
    AttributeValueCache& cache;
    ~ClearOnExit() { cache.Clear(); }
  } clear{attrValueCache_};
  auto writeDeclaration = [&](const std::u16string& prefix, const std::u16string& value) {
    // The binding is recorded before the output. A false result means the declaration repeats one
    // already in scope and the settings ask to leave it out.
    if (!PushNamespaceExplicit(prefix, value)) return;
    // Replaying the items keeps entities as the caller wrote them; a raw writer without this
    // support gets the flat value.
    if (writer_->GetSupportsNamespaceDeclarationInChunks()) {
      writer_->WriteStartNamespaceDeclaration(prefix);
      attrValueCache_.Replay(*writer_);
      writer_->WriteEndNamespaceDeclaration();
    } else {
      writer_->WriteNamespaceDeclaration(prefix, value);
    }
  };
  switch (special) {
    case SpecialAttribute::No:
      writer_->WriteEndAttribute();
      break;
    case SpecialAttribute::DefaultXmlns:
      writeDeclaration(u"", attrValueCache_.StringValue());
      curDeclPrefix_.clear();
      break;
    case SpecialAttribute::PrefixedXmlns: {
      std::u16string value = attrValueCache_.StringValue();
      // XML namespaces 1.0 allows xmlns="" to clear the default namespace but has no such form for
      // a prefix.
      if (value.empty()) throw EdxXmlArgumentException(u"Cannot use a prefix with an empty namespace.");
      if (value == kXmlnsNs || (value == kXmlNs && curDeclPrefix_ != u"xml"))
        throw EdxXmlArgumentException(u"Cannot bind to the reserved namespace.");
      writeDeclaration(curDeclPrefix_, value);
      curDeclPrefix_.clear();
      break;
    }
    case SpecialAttribute::XmlSpace: {
      // Blanks around the keyword are dropped, so " preserve " is accepted. The value is checked
      // before the attribute is started, which means a bad one writes no part of it.
      attrValueCache_.Trim();
      std::u16string value = attrValueCache_.StringValue();
      if (value == u"default")
        elemScopeStack_[elemTop_].xmlSpace = static_cast<uint8_t>(TdxXmlSpace::Default);
      else if (value == u"preserve")
        elemScopeStack_[elemTop_].xmlSpace = static_cast<uint8_t>(TdxXmlSpace::Preserve);
      else
        throw EdxXmlArgumentException(u"\"%s\" is an invalid xml:space value.", {value});
      writer_->WriteStartAttribute(u"xml", u"space", kXmlNs);
      attrValueCache_.Replay(*writer_);
      writer_->WriteEndAttribute();
      break;
    }
    case SpecialAttribute::XmlLang:
      elemScopeStack_[elemTop_].xmlLang = attrValueCache_.StringValue();
      writer_->WriteStartAttribute(u"xml", u"lang", kXmlNs);
      attrValueCache_.Replay(*writer_);
      writer_->WriteEndAttribute();
      break;
  }
}

void TdxXmlWellFormedWriter::AddAttribute(std::u16string_view prefix, std::u16string_view localName,
                                          std::u16string_view ns) {
  if (attrCount_ >= static_cast<int>(attrStack_.size())) attrStack_.resize(attrStack_.size() * 2);
  // The reference is taken after the resize, which may move the elements.
  AttrName& a = attrStack_[attrCount_];
  a.prefix = prefix;
  a.localName = localName;
  a.namespaceUri = ns;
  a.prev = 0;
  int index = attrCount_++;
  auto duplicate = [&](const AttrName& b) {
    // Two names clash when they look the same or mean the same: a:id and b:id are duplicates if
    // both prefixes are bound to one namespace.
    return b.localName == a.localName && (b.prefix == a.prefix || b.namespaceUri == a.namespaceUri);
  };
  auto fail = [&] {
    std::u16string name = a.prefix.empty() ? a.localName : a.prefix + u":" + a.localName;
    throw EdxXmlException(u"\"%s\" is a duplicate attribute name.", {name});
  };
  // The first 13 attributes are compared directly with those before them, which costs little for
  // short lists. The fourteenth, index 13, moves the earlier ones into a hash table keyed by local
  // name.
  if (index < 13) {
    for (int i = 0; i < index; ++i)
      if (duplicate(attrStack_[i])) fail();
    return;
  }
  if (index == 13) {
    attrHashTable_.clear();
    for (int i = 0; i < 13; ++i) AddToAttrHashTable(i);
  }
  AddToAttrHashTable(index);
  // Visits just the attributes that share this local name, newest first. If the second "id" is at
  // index 13 and the first at index 2, prev is 3 and the loop looks at entry 2.
  for (int prev = a.prev; prev > 0; prev = attrStack_[prev - 1].prev)
    if (duplicate(attrStack_[prev - 1])) fail();
}

void TdxXmlWellFormedWriter::AddToAttrHashTable(int index) {
  // The table holds the newest index for a local name; older ones are reached through the prev
  // chain.
  auto [it, inserted] = attrHashTable_.try_emplace(attrStack_[index].localName, index);
  if (!inserted) {
    attrStack_[index].prev = it->second + 1;
    it->second = index;
  }
}

int TdxXmlWellFormedWriter::LookupNamespaceIndex(std::u16string_view prefix) const {
  if (useNsHashTable_) {
    auto it = nsHashTable_.find(std::u16string(prefix));
    // The stored index is the innermost live binding, since AddToNamespaceHashtable replaces it
    // and PopNamespaces restores it.
    return it == nsHashTable_.end() ? -1 : it->second;
  }
  // Searching from the top finds the innermost binding first, as scoping requires.
  for (int i = nsTop_; i >= 0; --i)
    if (nsStack_[i].prefix == prefix) return i;
  return -1;
}

std::u16string TdxXmlWellFormedWriter::LookupNamespaceOf(std::u16string_view prefix) const {
  int i = LookupNamespaceIndex(prefix);
  return i < 0 ? std::u16string() : nsStack_[i].namespaceUri;
}

std::u16string TdxXmlWellFormedWriter::LookupLocalNamespace(std::u16string_view prefix) const {
  // Stops at the bindings of the current start tag. An empty result means the prefix is not bound
  // here, whatever the outer elements say.
  int start = elemScopeStack_[elemTop_].prevNsTop;
  for (int i = nsTop_; i > start; --i)
    if (nsStack_[i].prefix == prefix) return nsStack_[i].namespaceUri;
  return {};
}

std::u16string TdxXmlWellFormedWriter::LookupPrefix(std::u16string_view ns) {
  if (ns.empty()) throw EdxXmlArgumentNullException(u"ns");
  for (int i = nsTop_; i >= 0; --i) {
    if (nsStack_[i].namespaceUri != ns) continue;
    const std::u16string& candidate = nsStack_[i].prefix;
    // The binding found may be hidden by a later one for the same prefix: with a bound to "urn:1"
    // outside and to "urn:2" inside, a no longer stands for "urn:1". The result is then empty,
    // without trying further bindings of that namespace.
    for (int k = i + 1; k <= nsTop_; ++k)
      if (nsStack_[k].prefix == candidate) return {};
    return candidate;
  }
  return {};
}

std::u16string TdxXmlWellFormedWriter::GeneratePrefix() const {
  // With one binding above the three fixed ones, nsTop_ is 3 and the candidate is "p1". If that is
  // taken, digits are appended: "p10", "p11" and so on until one is free.
  std::u16string candidate = u"p" + dxIntToStr(nsTop_ - 2);
  if (LookupNamespaceIndex(candidate) < 0) return candidate;
  for (int i = 0;; ++i) {
    std::u16string s = candidate + dxIntToStr(i);
    if (LookupNamespaceIndex(s) < 0) return s;
  }
}

void TdxXmlWellFormedWriter::AddNamespace(std::u16string_view prefix, std::u16string_view ns, NamespaceKind kind) {
  // The resize can move the stack, so prefix and ns must not point into nsStack_. Present callers
  // pass strings of their own.
  if (++nsTop_ >= static_cast<int>(nsStack_.size())) nsStack_.resize(nsStack_.size() * 2);
  Namespace& binding = nsStack_[nsTop_];
  binding.prefix.assign(prefix);
  binding.namespaceUri.assign(ns);
  binding.kind = kind;
  binding.prevNsIndex = -1;
  if (useNsHashTable_) {
    AddToNamespaceHashtable(nsTop_);
  } else if (nsTop_ == 16) {
    nsHashTable_.clear();
    for (int i = 0; i <= nsTop_; ++i) AddToNamespaceHashtable(i);
    useNsHashTable_ = true;
  }
}

void TdxXmlWellFormedWriter::AddToNamespaceHashtable(int index) {
  auto [it, inserted] = nsHashTable_.try_emplace(nsStack_[index].prefix, index);
  if (!inserted) {
    nsStack_[index].prevNsIndex = it->second;
    it->second = index;
  }
}

void TdxXmlWellFormedWriter::PopNamespaces(int from, int to) {
  // Goes from the newest to the oldest, because a prefix may occur more than once in the range and
  // each step brings back the binding beneath it.
  for (int i = to; i >= from; --i) {
    if (nsStack_[i].prevNsIndex == -1)
      nsHashTable_.erase(nsStack_[i].prefix);
    else
      nsHashTable_[nsStack_[i].prefix] = nsStack_[i].prevNsIndex;
  }
}

// Records the binding that an element or attribute name needs and decides whether it has to be
// declared. For root p:a in "urn:p" the prefix is unknown, so it becomes NeedToWrite at index 3. A
// child p:b finds index 3, which is outside its own scope and has the same URI, so it gets an
// Implied entry and no second declaration.
void TdxXmlWellFormedWriter::PushNamespaceImplicit(const std::u16string& prefix, const std::u16string& ns) {
  NamespaceKind kind;
  int existing = LookupNamespaceIndex(prefix);
  if (existing == -1) {
    if ((ns == kXmlNs && prefix != u"xml") || (ns == kXmlnsNs && prefix != u"xmlns"))
      throw EdxXmlArgumentException(u"Prefix \"%s\" cannot be mapped to namespace name reserved for \"xml\" or "
                                    u"\"xmlns\".",
                                    {prefix});
    kind = NamespaceKind::NeedToWrite;
  } else if (existing > elemScopeStack_[elemTop_].prevNsTop) {
    // Another name in this start tag already made the same binding, so nothing is added.
    if (nsStack_[existing].namespaceUri == ns) return;
    throw EdxXmlException(u"The prefix \"%s\" cannot be redefined from \"%s\" to \"%s\" within the same start "
                          u"element tag.",
                          {prefix, nsStack_[existing].namespaceUri, ns});
  } else if (nsStack_[existing].kind == NamespaceKind::Special) {
    if (prefix != u"xml") throw EdxXmlArgumentException(u"Prefix \"xmlns\" is reserved for use by XML.");
    if (ns != kXmlNs) throw EdxXmlArgumentException(u"%s", {kReservedXmlMessage});
    // The xml prefix is built in and needs no declaration.
    kind = NamespaceKind::Implied;
  } else {
    kind = nsStack_[existing].namespaceUri == ns ? NamespaceKind::Implied : NamespaceKind::NeedToWrite;
  }
  AddNamespace(prefix, ns, kind);
}

// Records a binding from an xmlns attribute and returns whether to write the attribute. It can be
// false just when duplicates are to be omitted.
bool TdxXmlWellFormedWriter::PushNamespaceExplicit(const std::u16string& prefix, const std::u16string& ns) {
  bool writeItOut = true;
  int existing = LookupNamespaceIndex(prefix);
  if (existing != -1) {
    if (existing > elemScopeStack_[elemTop_].prevNsTop) {
      Namespace& bound = nsStack_[existing];
      if (!prefix.empty() && bound.namespaceUri != ns)
        throw EdxXmlException(u"The prefix \"%s\" cannot be redefined from \"%s\" to \"%s\" within the same start "
                              u"element tag.",
                              {prefix, bound.namespaceUri, ns});
      // An earlier xmlns attribute in this tag has already settled the binding; a second one would
      // be a duplicate attribute.
      if (bound.kind == NamespaceKind::Written)
        throw EdxXmlException(u"\"%s\" is a duplicate attribute name.",
                              {prefix.empty() ? std::u16string(u"xmlns") : u"xmlns:" + prefix});
      if (omitDuplNamespaces_ && bound.kind != NamespaceKind::NeedToWrite) writeItOut = false;
      // Takes over a binding the element or an attribute name had asked for. For p:a followed by
      // xmlns:p, the entry changes from NeedToWrite to Written, so StartElementContent does not
      // declare p again.
      bound.kind = NamespaceKind::Written;
      return writeItOut;
    }
    // An outer element already gives the prefix this URI. The binding is still pushed below, so
    // that a second declaration in the same tag is noticed.
    if (omitDuplNamespaces_ && nsStack_[existing].namespaceUri == ns) writeItOut = false;
  }
  if ((ns == kXmlNs && prefix != u"xml") || (ns == kXmlnsNs && prefix != u"xmlns"))
    throw EdxXmlArgumentException(u"Prefix \"%s\" cannot be mapped to namespace name reserved for \"xml\" or "
                                  u"\"xmlns\".",
                                  {prefix});
  if (prefix == u"xml" && ns != kXmlNs) throw EdxXmlArgumentException(u"%s", {kReservedXmlMessage});
  if (prefix == u"xmlns") throw EdxXmlArgumentException(u"Prefix \"xmlns\" is reserved for use by XML.");
  AddNamespace(prefix, ns, NamespaceKind::Written);
  return writeItOut;
}

// ---------------------------------------------------------- content calls

void TdxXmlWellFormedWriter::WriteCData(std::u16string_view text) {
  Guard([&] {
    AdvanceState(Token::CData);
    writer_->WriteCData(text);
  });
}

void TdxXmlWellFormedWriter::WriteComment(std::u16string_view text) {
  Guard([&] {
    AdvanceState(Token::Comment);
    writer_->WriteComment(text);
  });
}

void TdxXmlWellFormedWriter::WriteProcessingInstruction(std::u16string_view name, std::u16string_view text) {
  Guard([&] {
    if (name.empty()) throw EdxXmlArgumentException(u"The empty string is not a valid name.");
    CheckNCName(name);
    // Setting bit 0x20 folds ASCII capitals, so XML and Xml are treated like xml.
    bool isXml = name.size() == 3 && (name[0] | 0x20) == u'x' && (name[1] | 0x20) == u'm' && (name[2] | 0x20) == u'l';
    if (isXml) {
      if (currentState_ != 0)
        throw EdxXmlArgumentException(conformanceLevel_ == TdxXmlConformanceLevel::Document
                                          ? u"Cannot write XML declaration. WriteStartDocument method has already "
                                            u"written it."
                                          : u"Cannot write XML declaration. XML declaration can be only at the "
                                            u"beginning of the document.");
      // Set before AdvanceState, because with the document table that call runs StartDocument,
      // which would otherwise write a declaration ahead of the caller's.
      xmlDeclFollows_ = true;
      AdvanceState(Token::PI);
      writer_->WriteXmlDeclaration(text);
      return;
    }
    AdvanceState(Token::PI);
    writer_->WriteProcessingInstruction(name, text);
  });
}

void TdxXmlWellFormedWriter::WriteEntityRef(std::u16string_view name) {
  Guard([&] {
    if (name.empty()) throw EdxXmlArgumentException(u"The empty string is not a valid name.");
    CheckNCName(name);
    AdvanceState(Token::Text);
    if (SaveAttrValue())
      attrValueCache_.WriteEntityRef(name);
    else
      writer_->WriteEntityRef(name);
  });
}

void TdxXmlWellFormedWriter::WriteCharEntity(char16_t ch) {
  Guard([&] {
    // One half of a surrogate pair is no character by itself; pairs go through
    // WriteSurrogateCharEntity.
    if (ch >= 0xD800 && ch <= 0xDFFF)
      throw EdxXmlArgumentException(u"The surrogate pair is invalid. Missing a low surrogate character.");
    AdvanceState(Token::Text);
    if (SaveAttrValue())
      attrValueCache_.WriteCharEntity(ch);
    else
      writer_->WriteCharEntity(ch);
  });
}

void TdxXmlWellFormedWriter::WriteSurrogateCharEntity(char16_t lowChar, char16_t highChar) {
  Guard([&] {
    if (!dxIsLowSurrogate(lowChar) || !dxIsHighSurrogate(highChar))
      throw dxXmlCreateInvalidSurrogatePairException(lowChar, highChar);
    AdvanceState(Token::Text);
    if (SaveAttrValue())
      attrValueCache_.WriteSurrogateCharEntity(lowChar, highChar);
    else
      writer_->WriteSurrogateCharEntity(lowChar, highChar);
  });
}

void TdxXmlWellFormedWriter::WriteWhitespace(std::u16string_view ws) {
  Guard([&] {
    for (char16_t c : ws)
      if (!(c == u'\t' || c == u'\n' || c == u'\r' || c == u' '))
        throw EdxXmlArgumentException(u"Only white space characters should be used.");
    // Reached for empty whitespace too, so such a call still finishes an open start tag, unlike an
    // empty WriteString.
    AdvanceState(Token::Whitespace);
    if (SaveAttrValue())
      attrValueCache_.WriteWhitespace(ws);
    else
      writer_->WriteWhitespace(ws);
  });
}

void TdxXmlWellFormedWriter::WriteString(std::u16string_view text) {
  // Returns before the state moves: an empty string right after a start tag leaves the tag open
  // for more attributes.
  if (text.empty()) return;
  Guard([&] {
    AdvanceState(Token::Text);
    if (SaveAttrValue())
      attrValueCache_.WriteString(text);
    else
      writer_->WriteString(text);
  });
}

void TdxXmlWellFormedWriter::WriteChars(std::u16string_view buffer, int index, int count) {
  Guard([&] {
    CheckBuffer(buffer, index, count);
    AdvanceState(Token::Text);
    if (SaveAttrValue())
      attrValueCache_.WriteChars(buffer.substr(index, count));
    else
      writer_->WriteChars(buffer, index, count);
  });
}

void TdxXmlWellFormedWriter::WriteRaw(std::u16string_view buffer, int index, int count) {
  Guard([&] {
    CheckBuffer(buffer, index, count);
    AdvanceState(Token::RawData);
    if (SaveAttrValue())
      attrValueCache_.WriteRawChars(buffer.substr(index, count));
    else
      writer_->WriteRaw(buffer, index, count);
  });
}

void TdxXmlWellFormedWriter::WriteRaw(std::u16string_view data) {
  if (data.empty()) return;
  Guard([&] {
    AdvanceState(Token::RawData);
    if (SaveAttrValue())
      attrValueCache_.WriteRaw(data);
    else
      writer_->WriteRaw(data);
  });
}

void TdxXmlWellFormedWriter::WriteBase64(std::span<const uint8_t> buffer, int index, int count) {
  Guard([&] {
    if (!buffer.data()) throw EdxXmlArgumentNullException(u"buffer");
    if (index < 0) throw EdxXmlArgumentOutOfRangeException(u"index");
    if (count < 0) throw EdxXmlArgumentOutOfRangeException(u"count");
    if (static_cast<int64_t>(buffer.size()) - index < count) throw EdxXmlArgumentOutOfRangeException(u"count");
    // Needs no cache branch: both tables refuse Base64 in the special attribute states 9 and 12.
    // The run stays open after this call and is ended by the next token of another kind, or by
    // Close.
    AdvanceState(Token::Base64);
    writer_->WriteBase64(buffer, index, count);
  });
}

void TdxXmlWellFormedWriter::WriteBinHex(std::span<const uint8_t> buffer, int index, int count) {
  // Checked outside Guard, so the refusal leaves the present state as it is.
  if (currentState_ > 14) throw EdxXmlInvalidOperationException(u"The Writer is closed or in error state.");
  // The base method sends its hex digits through WriteRaw, which handles the state and the
  // attribute cache for each piece.
  Guard([&] { TdxXmlWriter::WriteBinHex(buffer, index, count); });
}

void TdxXmlWellFormedWriter::WriteValue(std::u16string_view value) {
  if (value.empty()) return;
  Guard([&] {
    if (SaveAttrValue()) {
      // The tables refuse AtomicValue inside a special attribute, so a collected value is
      // announced as Text.
      AdvanceState(Token::Text);
      attrValueCache_.WriteValue(value);
    } else {
      AdvanceState(Token::AtomicValue);
      writer_->WriteValue(value);
    }
  });
}

void TdxXmlWellFormedWriter::WriteQualifiedName(std::u16string_view localName, std::u16string_view ns) {
  Guard([&] {
    if (localName.empty()) throw EdxXmlArgumentException(u"The empty string is not a valid local name.");
    CheckNCName(localName);
    AdvanceState(Token::Text);
    std::u16string prefix;
    if (!ns.empty()) {
      prefix = LookupPrefix(ns);
      if (prefix.empty()) {
        // A new prefix can still be declared while an attribute is open, because the start tag has
        // not been finished. In element content the tag is already closed, so the missing prefix
        // is an error.
        if (currentState_ != 8) throw EdxXmlArgumentException(u"The \"%s\" namespace is not defined.", {ns});
        prefix = GeneratePrefix();
        PushNamespaceImplicit(prefix, std::u16string(ns));
      }
    }
    if (SaveAttrValue() || currentState_ == 9 || currentState_ == 12) {
      // A collected value needs plain text, for example "p:name", since the cache has no item type
      // for qualified names.
      std::u16string text = prefix.empty() ? std::u16string(localName) : prefix + u":" + std::u16string(localName);
      attrValueCache_.WriteString(text);
    } else {
      writer_->WriteQualifiedName(prefix, localName, ns);
    }
  });
}

void TdxXmlWellFormedWriter::Flush() { writer_->Flush(); }

void TdxXmlWellFormedWriter::Close() {
  if (currentState_ == 15) return;
  struct CloseRaw {
    TdxXmlWellFormedWriter& w;
    // Runs on normal return and on exceptions, so the raw writer is closed even when an end tag or
    // the flush below fails. The noexcept(false) is needed because destructors are noexcept by
    // default and the rethrow would end the program.
    ~CloseRaw() noexcept(false) {
      try {
        w.writer_->Close();
      } catch (...) {
        w.currentState_ = 15;
        // If another exception is already under way, this one is dropped: throwing during
        // unwinding would call std::terminate.
        if (!std::uncaught_exceptions()) throw;
        return;
      }
      w.currentState_ = 15;
    }
  } closeRaw{*this};
  if (writeEndDocumentOnClose_) {
    while (currentState_ != 16 && elemTop_ > 0) WriteEndElement();
  } else if (currentState_ != 16 && elemTop_ > 0) {
    // Finishes an open attribute or start tag but writes no end tag, leaving the elements open as
    // the settings ask.
    Guard([&] { AdvanceState(Token::EndElement); });
  }
  // Still true when the base64 data stood outside an element, where no end tag came along to
  // finish the run.
  if (currentState_ == 5 || currentState_ == 6 || currentState_ == 13) writer_->WriteEndBase64();
  writer_->Flush();
}

// ------------------------------------------------------- attribute cache

void TdxXmlWellFormedWriter::AttributeValueCache::WriteEntityRef(std::u16string_view name) {
  std::u16string flat;
  // The five entities predefined by XML count as their character in the plain value. Others stay
  // as a reference, so foo adds "&foo;".
  if (name == u"lt") flat = u"<";
  else if (name == u"gt") flat = u">";
  else if (name == u"quot") flat = u"\"";
  else if (name == u"apos") flat = u"'";
  else if (name == u"amp") flat = u"&";
  else flat = u"&" + std::u16string(name) + u";";
  Add(ItemType::EntityRef, name, 0, 0, flat);
}

void TdxXmlWellFormedWriter::AttributeValueCache::WriteString(std::u16string_view text) {
  // The first string is stored whole without an item. An empty value_ and item list show that
  // nothing came before it.
  if (!hasSingle_ && items_.empty() && value_.empty()) {
    hasSingle_ = true;
    single_ = text;
    return;
  }
  Add(ItemType::String, text, 0, 0, text);
}

// Repeats the recorded calls in order on the given writer. EndAttribute passes the raw writer, so
// the calls do not come back into this state machine.
void TdxXmlWellFormedWriter::AttributeValueCache::Replay(TdxXmlWriter& writer) const {
  if (hasSingle_) {
    writer.WriteString(single_);
    return;
  }
  for (const Item& item : items_) {
    switch (item.type) {
      case ItemType::EntityRef: writer.WriteEntityRef(item.text); break;
      case ItemType::CharEntity: writer.WriteCharEntity(item.c1); break;
      case ItemType::SurrogateCharEntity: writer.WriteSurrogateCharEntity(item.c1, item.c2); break;
      case ItemType::Whitespace: writer.WriteWhitespace(item.text); break;
      case ItemType::String: writer.WriteString(item.text); break;
      case ItemType::StringChars:
        writer.WriteChars(item.text, 0, static_cast<int>(item.text.size()));
        break;
      case ItemType::Raw: writer.WriteRaw(item.text); break;
      case ItemType::RawChars: writer.WriteRaw(item.text, 0, static_cast<int>(item.text.size())); break;
      case ItemType::ValueString: writer.WriteValue(item.text); break;
    }
  }
}

// Trims the flat value and the items separately, since both are used later. The items whitespace "
// ", string " default" and string "\n" have the flat value "   default\n"; afterwards the value is
// "default" and one item "default" is left.
void TdxXmlWellFormedWriter::AttributeValueCache::Trim() {
  if (hasSingle_) {
    single_ = Trimmed(single_);
    return;
  }
  value_ = Trimmed(value_);
  auto textual = [](ItemType t) {
    return t == ItemType::String || t == ItemType::Raw || t == ItemType::ValueString || t == ItemType::StringChars ||
           t == ItemType::RawChars;
  };
  auto isBlank = [](char16_t c, bool chunk) {
    // Pieces that came with index and count lose the four XML blanks; other text loses everything
    // up to 0x20.
    return chunk ? (c == u'\t' || c == u'\n' || c == u'\r' || c == u' ') : c <= 0x20;
  };
  while (!items_.empty()) {
    Item& item = items_.front();
    if (item.type == ItemType::Whitespace) {
      items_.erase(items_.begin());
      continue;
    }
    // An entity ends the walk from this side, because it is to be replayed as it was written.
    if (!textual(item.type)) break;
    bool chunk = item.type == ItemType::StringChars || item.type == ItemType::RawChars;
    size_t b = 0;
    while (b < item.text.size() && isBlank(item.text[b], chunk)) ++b;
    item.text.erase(0, b);
    // Text is left in this item, so the front is done. An item that became empty is removed and
    // the next one is trimmed in its place.
    if (!item.text.empty()) break;
    items_.erase(items_.begin());
  }
  // The same walk from the back. The list may be empty by now if the value held nothing but
  // blanks.
  while (!items_.empty()) {
    Item& item = items_.back();
    if (item.type == ItemType::Whitespace) {
      items_.pop_back();
      continue;
    }
    if (!textual(item.type)) break;
    bool chunk = item.type == ItemType::StringChars || item.type == ItemType::RawChars;
    size_t e = item.text.size();
    while (e > 0 && isBlank(item.text[e - 1], chunk)) --e;
    item.text.erase(e);
    if (!item.text.empty()) break;
    items_.pop_back();
  }
}

}  // namespace ktv
