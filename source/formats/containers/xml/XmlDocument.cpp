/*
 * Builds a tree of nodes from XML bytes and writes it back as UTF-8. Loading clears the root, lets
 * a pull reader judge whether the bytes are well-formed and lets the lenient TdxXMLParser cut the
 * same bytes into tokens and hang the elements under the root. Nodes own their children through a
 * sibling list that the destructors keep intact. A node has one text string and each child
 * remembers its offset in it, so that saving can put mixed content back in place. Saving walks
 * down the tree and may change xml:space attributes on the way.
 */
#include "formats/containers/xml/XmlDocument.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "formats/common/SafeFileStream.h"
#include "formats/containers/xml/XmlErrors.h"
#include "formats/containers/xml/XmlReader.h"

namespace ktv {

namespace {

// Compares names without regard to ASCII case, so "Encoding" matches "encoding". Bytes outside A
// to Z have to be equal as they are.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

[[noreturn]] void RaiseNotInteger(std::u16string_view s) {
  throw EConvertError(dxFormat(u"'%s' is not a valid integer value", {s}));
}
[[noreturn]] void RaiseNotFloat(std::u16string_view s) {
  throw EConvertError(dxFormat(u"'%s' is not a valid floating point value", {s}));
}

// With acceptBooleans, "True" gives 1 and "FALSE" gives 0 before any number is tried. With narrow,
// a value outside the 32-bit range is an error, which makes the cast to int in the callers
// lossless.
int64_t ParseInteger(std::u16string_view s, bool acceptBooleans, bool narrow) {
  if (acceptBooleans) {
    std::string lower;
    // Characters beyond ASCII become "?", so cutting them to one byte cannot produce a false
    // match.
    for (char16_t c : s) lower += static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : (c < 0x80 ? c : '?'));
    if (lower == "true") return 1;
    if (lower == "false") return 0;
  }
  int64_t v;
  if (!dxTryStrToInt64(s, v) || (narrow && (v < INT32_MIN || v > INT32_MAX))) RaiseNotInteger(s);
  return v;
}

double ParseFloat(std::u16string_view s) {
  double d;
  if (!dxTryStrToFloat(s, d)) RaiseNotFloat(s);
  return d;
}

TdxXMLString Utf8Of(std::u16string_view s) { return dxStringToUTF8Bytes(s); }

// ------------------------------------------------------------------ parser

enum class TokenId : uint8_t { Unknown, Equal, TagHeaderBegin, TagHeaderEnd, TagEnd, TagFooter, Comment, CDATA };

// The buffer points into the parsed bytes; nothing is copied, so a token is valid as long as those
// bytes are.
struct Token {
  const char* buffer = nullptr;
  size_t length = 0;
  TokenId type = TokenId::Unknown;
};

inline bool IsBlankByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The bytes that end a name or a bare word inside a tag.
constexpr std::array<bool, 256> kWordEnds = [] {
  std::array<bool, 256> ends{};
  for (char c : std::string_view("/=<>\"'\t\n\r ")) ends[static_cast<unsigned char>(c)] = true;
  return ends;
}();

// A read-only stream over bytes the caller keeps.
class ByteSpanStream : public TStream {
 public:
  ByteSpanStream(const char* data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}
  int64_t Read(void* buffer, int64_t count) override {
    // A position past the end makes the difference negative; the clamp turns that into a read of 0
    // bytes.
    int64_t n = std::clamp<int64_t>(size_ - position_, 0, std::max<int64_t>(count, 0));
    if (n > 0) std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
    // Seeking is limited at the start but not at the end, and Read copes with the latter.
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
  }
  int64_t Size() override { return size_; }

 private:
  const char* data_;
  int64_t size_;
  int64_t position_ = 0;
};

// Raises the pull reader's error when the bytes are not well-formed XML.
void CheckWellFormed(const char* data, size_t count) {
  // The reader works on this stream, so the stream is declared first and destroyed last. The nodes
  // read are ignored; an exception is the one result that matters.
  ByteSpanStream stream(data, count);
  TdxXmlReaderSettings settings;
  std::unique_ptr<TdxXmlReader> reader = settings.CreateReader(&stream);
  while (reader->Read()) {
  }
}

// BeginUpdate now, EndUpdate when the scope ends.
class UpdateScope {
 public:
  explicit UpdateScope(TdxXMLDocument& document) : document_(document) { document_.BeginUpdate(); }
  ~UpdateScope() { document_.EndUpdate(); }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  TdxXMLDocument& document_;
};

void WriteBytes(TStream& stream, std::string_view s) { stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }

}  // namespace

// Builds the nodes in a single pass over the bytes, with data_ and left_ as the shared cursor. It
// tolerates faulty markup by stopping early and reports no syntax errors itself, so callers pair
// it with CheckWellFormed.
class TdxXMLParser {
 public:
  explicit TdxXMLParser(TdxXMLDocument& document, const TdxXMLElementEndProc* onElementEnd = nullptr)
      : document_(document), onElementEnd_(onElementEnd) {}
  ~TdxXMLParser() {
    if (icu_) ucnv_close(icu_);
  }
  void Parse(const char* data, size_t count);

 private:
  bool NextToken(Token& t);
  TdxXMLNode* ParseTag(TdxXMLNode* node);
  void ParseProcessingInstruction();
  void UpdateEncoding();
  std::u16string DecodeValue(const char* bytes, size_t length);
  void AssignNodeText(TdxXMLNode* node, const char* start, const char* end);
  // A handler that returns true has finished with the element, and the node is deleted at once,
  // which keeps the tree small for large input. The node must not be used after this call.
  void ElementEnded(TdxXMLNode* node) {
    if (onElementEnd_ && (*onElementEnd_)(*node)) delete node;
  }

  TdxXMLDocument& document_;
  const TdxXMLElementEndProc* onElementEnd_;
  // Per open element (the root first): how many characters at the end of
  // its text are raw control blanks, dropped unless more text follows.
  std::vector<size_t> tails_;
  // The cursor: data_ is the next unread byte and left_ the number of bytes from there on. They
  // have to move together.
  const char* data_ = nullptr;
  size_t left_ = 0;
  // Owned here and null for UTF-8. It is replaced whenever UpdateEncoding runs.
  UConverter* icu_ = nullptr;
  bool utf8_ = true;
};

// Skips blanks and cuts the next token, returning false at the end of the input. Character data
// runs through here as well: Parse ignores its tokens and takes the text by the position of the
// tags around it.
bool TdxXMLParser::NextToken(Token& t) {
  while (left_ > 0 && IsBlankByte(*data_)) {
    ++data_;
    --left_;
  }
  if (left_ == 0) return false;
  const char* p = data_;
  char c = *p;
  // Fills the token and moves the cursor by n, which may be more than the token's length: for a
  // quoted value of two characters, n is 4 and len is 2.
  auto take = [&](size_t n, TokenId type, const char* buf, size_t len) {
    t.buffer = buf;
    t.length = len;
    t.type = type;
    data_ += n;
    left_ -= n;
    return true;
  };
  // An apostrophe in character data, as in "don't", also lands here. Stopping at "<" keeps it from
  // swallowing the next tag.
  if (c == '"' || c == '\'') {
    // A value runs to its quote: ">" is legal inside it, "<" is not.
    size_t k = 1;
    while (k < left_ && p[k] != c && p[k] != '<') ++k;
    size_t len = k - 1;
    if (k < left_ && p[k] == c) ++k;
    return take(k, TokenId::Unknown, p + 1, len);
  }
  if ((c == '/' || c == '?') && left_ > 1 && p[1] == '>') return take(2, TokenId::TagEnd, p, 2);
  if (c == '<') {
    if (left_ > 1 && p[1] == '/') return take(2, TokenId::TagFooter, p, 2);
    if (left_ > 1 && p[1] == '!') {
      // A comment or CDATA section becomes one token without its delimiters. If its end is not
      // found, the "<" is returned as the start of a tag.
      std::string_view rest(p, left_);
      if (rest.substr(0, 4) == "<!--") {
        size_t close = rest.find("-->", 4);
        if (close != std::string_view::npos && left_ > 7)
          return take(close + 3, TokenId::Comment, p + 4, close - 4);
      }
      if (rest.substr(0, 9) == "<![CDATA[") {
        size_t close = rest.find("]]>", 9);
        if (close != std::string_view::npos && left_ > 12)
          return take(close + 3, TokenId::CDATA, p + 9, close - 9);
      }
    }
    return take(1, TokenId::TagHeaderBegin, p, 1);
  }
  if (c == '=') return take(1, TokenId::Equal, p, 1);
  if (c == '>') return take(1, TokenId::TagHeaderEnd, p, 1);
  // A "/" that does not close a tag is a token of its own, because the word loop below would stop
  // at it with length 0.
  if (c == '/') return take(1, TokenId::Unknown, p, 1);
  // Bytes that end a word were all dealt with above, so the word has at least one byte and the
  // cursor moves on with each token.
  size_t k = 0;
  while (k < left_ && !kWordEnds[static_cast<unsigned char>(p[k])]) ++k;
  return take(k, TokenId::Unknown, p, k);
}

// Chooses how DecodeValue turns bytes into text, from the document's Encoding. It runs at the
// start of a parse with the value already set there and again after the XML declaration.
void TdxXMLParser::UpdateEncoding() {
  if (icu_) {
    ucnv_close(icu_);
    icu_ = nullptr;
  }
  const TdxXMLString& enc = document_.Encoding;
  utf8_ = SameName(enc, "UTF-8");
  if (utf8_) return;
  std::string name = "windows-1252";  // the system ANSI code page
  if (enc.size() >= 8 && SameName(enc.substr(0, 8), "Windows-")) {
    // Only the prefix is normalized: "Windows-1251" becomes "windows-1251".
    name = "windows-" + enc.substr(8);
  } else if (!enc.empty() && !SameName(enc.substr(0, std::min<size_t>(enc.size(), 6)), "UTF-16") &&
             !SameName(enc.substr(0, std::min<size_t>(enc.size(), 6)), "UTF-32") && !SameName(enc, "unicode")) {
    name = enc;  // a declared 8-bit encoding that the converters know
  }
  UErrorCode err = U_ZERO_ERROR;
  icu_ = ucnv_open(name.c_str(), &err);
  // A name that the converter library does not know falls back to windows-1252. If that fails too,
  // icu_ stays null and DecodeValue treats the bytes as UTF-8.
  if (U_FAILURE(err) || !icu_) {
    err = U_ZERO_ERROR;
    icu_ = ucnv_open("windows-1252", &err);
  }
}

std::u16string TdxXMLParser::DecodeValue(const char* bytes, size_t length) {
  std::u16string s;
  if (utf8_ || !icu_) {
    // ASCII without references or "_x" escapes stands for itself
    size_t i = 0;
    while (i < length && static_cast<unsigned char>(bytes[i]) < 0x80 && bytes[i] != '&' && bytes[i] != '_') ++i;
    if (i == length) return std::u16string(bytes, bytes + length);
    s = Utf8ToUtf16(std::string_view(bytes, length));
  } else {
    // Leaves room for two UTF-16 units per byte. A failed conversion gives an empty value and no
    // exception.
    s.resize(length * 2 + 2);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(icu_, reinterpret_cast<UChar*>(s.data()), static_cast<int32_t>(s.size()), bytes,
                              static_cast<int32_t>(length), &err);
    s.resize(U_FAILURE(err) ? 0 : static_cast<size_t>(n));
  }
  return TdxXMLHelper::DecodeString(s);
}

// Reads the name and attributes of a tag into node, with the cursor just behind "<". The result is
// the element that Parse goes on with: node itself after ">", its parent after "/>", and null when
// the tag breaks off or another "<" construct starts inside it.
TdxXMLNode* TdxXMLParser::ParseTag(TdxXMLNode* node) {
  int counter = 0;
  Token t;
  TdxXMLNodeAttribute* last = nullptr;
  while (NextToken(t)) {
    switch (t.type) {
      case TokenId::TagHeaderEnd:
        return node;
      case TokenId::TagEnd:
        return node->Parent();
      case TokenId::TagHeaderBegin:
      case TokenId::Comment:
      case TokenId::CDATA:
        return nullptr;
      default:
        break;
    }
    // The counter is the place in the pattern name, attribute, "=", value. For a b="1" c="2" the
    // tokens a, b, =, 1 take the places 0 to 3, and c starts again at 1.
    if (counter > 3) counter = 1;
    // A word where "=" was expected is a new attribute; the one before it keeps an empty value.
    if (counter == 2 && t.type != TokenId::Equal) counter = 1;
    if (counter == 0) {
      node->SetName(TdxXMLString(t.buffer, t.length));
    } else if (counter == 1) {
      last = &node->attributes_.items_.emplace_back(TdxXMLString(t.buffer, t.length));
    } else if (counter == 3 && last) {
      // No attribute is added between setting last and this use, so the pointer still refers to
      // the element just appended.
      last->value_ = DecodeValue(t.buffer, t.length);
    }
    ++counter;
  }
  return nullptr;
}

// Only the declaration names the encoding and version; other instructions,
// whose content may hold anything, are passed over up to their "?>".
void TdxXMLParser::ParseProcessingInstruction() {
  std::string_view rest(data_, left_);
  // The fifth byte must be a blank or "?", so that "?xml-stylesheet" is not taken for the
  // declaration.
  if (rest.size() < 5 || rest.substr(0, 4) != "?xml" || !(IsBlankByte(rest[4]) || rest[4] == '?')) {
    size_t close = rest.find("?>");
    // Without a closing "?>" the rest of the input is consumed.
    size_t skipped = close == std::string_view::npos ? left_ : close + 2;
    data_ += skipped;
    left_ -= skipped;
    return;
  }
  // The declaration has the form of a tag, so ParseTag can read it into a throwaway node whose
  // attributes are then looked up.
  TdxXMLNode scratch;
  ParseTag(&scratch);
  if (const TdxXMLNodeAttribute* enc = scratch.Attributes().Find("encoding")) document_.Encoding = enc->Value();
  if (const TdxXMLNodeAttribute* ver = scratch.Attributes().Find("version")) document_.Version = ver->Value();
  // Comes after the new Encoding is stored, since the values that follow must be decoded with it.
  UpdateEncoding();
}

// Appends a run of character data to the node's text. Unless xml:space is
// "preserve", blanks before the first character are dropped, and control
// blanks at the end are kept only as an interior part once more text follows.
void TdxXMLParser::AssignNodeText(TdxXMLNode* node, const char* start, const char* end) {
  if (!start || start == end) return;
  std::u16string& text = node->text_;
  size_t& tail = tails_.back();
  // The run is split at core: the part before it is decoded, the control blanks behind it are
  // appended raw and counted. For line feed, "ab ", CR, LF the text becomes "ab " plus CR LF with
  // tail 2, and the end tag later cuts these two off. The space stays, as only characters below
  // 0x20 count as tail.
  const char* core = end;
  if (!node->IsPreserve()) {
    if (text.empty())
      while (start < end && static_cast<unsigned char>(*start) <= 0x20) ++start;
    while (core > start && static_cast<unsigned char>(core[-1]) < 0x20) --core;
  }
  // When the run has nothing but control blanks after earlier text, this is skipped and the tail
  // just grows. Real text resets the tail to 0, which keeps the blanks before it.
  if (start < core) {
    if (text.empty())
      text = DecodeValue(start, static_cast<size_t>(core - start));
    else
      text += DecodeValue(start, static_cast<size_t>(core - start));
    tail = 0;
  }
  text.append(core, end);
  tail += static_cast<size_t>(end - core);
}

// Follows the tokens with current as the innermost open element and textMark as the start of its
// pending text. A null current, which ParseTag returns for a broken tag, ends the loop and keeps
// the nodes built so far.
void TdxXMLParser::Parse(const char* data, size_t count) {
  data_ = data;
  left_ = count;
  TdxXMLNode* current = &document_.Root();
  current->Clear();
  // The root gets an entry of its own, so back() is valid even outside the document element.
  tails_.assign(1, 0);
  UpdateEncoding();
  const char* textMark = nullptr;
  Token t;
  while (current && NextToken(t)) {
    switch (t.type) {
      case TokenId::TagHeaderBegin: {
        char next = left_ > 0 ? *data_ : '\0';
        if (next == '?') {
          ParseProcessingInstruction();
        } else if (next == '!') {
          // Other "<!" markup, such as a simple DOCTYPE, is read into a node that is thrown away.
          TdxXMLNode scratch;
          ParseTag(&scratch);
        } else {
          // Has to run before AddChild, which records the current text length as the child's
          // offset.
          if (textMark) AssignNodeText(current, textMark, t.buffer);
          if (tails_.size() > static_cast<size_t>(kXmlMaxElementDepth)) return;  // too deep: keep what was built
          TdxXMLNode* child = current->AddChild("");
          current->textInPlace_ = true;
          current = ParseTag(child);
          // ParseTag hands back the child if it stays open, and it then needs its own tail entry.
          // A parent handed back means "/>", so the child is already complete.
          if (current == child)
            tails_.push_back(0);
          else if (current)
            ElementEnded(child);  // "/>"
          textMark = data_;
        }
        break;
      }
      case TokenId::TagFooter: {
        AssignNodeText(current, textMark, t.buffer);
        // Cuts the trailing control blanks now that no more text can follow. Offsets of children
        // noted before may then lie past the end, which WriteContent allows for.
        current->text_.resize(current->text_.size() - std::min(tails_.back(), current->text_.size()));
        if (tails_.size() > 1) tails_.pop_back();
        TdxXMLNode* ended = current;
        // The step to the parent comes first, because ElementEnded may delete the node. The root
        // has no parent and is not given to the handler.
        current = current->Parent();
        if (current) ElementEnded(ended);
        // the end tag's name and ">" are passed over; text after it belongs to the parent
        const void* gt = std::memchr(data_, '>', left_);
        if (!gt) return;
        size_t skipped = static_cast<size_t>(static_cast<const char*>(gt) - data_) + 1;
        data_ += skipped;
        left_ -= skipped;
        textMark = data_;
        break;
      }
      case TokenId::CDATA:
        current->ReplaceText(DecodeValue(t.buffer, t.length));
        tails_.back() = 0;
        textMark = nullptr;
        break;
      case TokenId::Comment:
        textMark = nullptr;
        break;
      default:
        break;
    }
  }
}

// --------------------------------------------------------------- attributes

int TdxXMLNodeAttribute::ValueAsInteger() const { return static_cast<int>(ParseInteger(value_, true, true)); }
int64_t TdxXMLNodeAttribute::ValueAsInt64() const { return ParseInteger(value_, true, false); }
void TdxXMLNodeAttribute::SetValueAsInteger(int value) { value_ = dxIntToStr(value); }
void TdxXMLNodeAttribute::SetValueAsInt64(int64_t value) { value_ = dxIntToStr(value); }
double TdxXMLNodeAttribute::ValueAsFloat() const { return ParseFloat(value_); }
void TdxXMLNodeAttribute::SetValueAsFloat(double value) { value_ = dxFloatToText(value); }
TDateTime TdxXMLNodeAttribute::ValueAsDateTime() const { return TdxXMLDateTime(value_).ToDateTime(); }
void TdxXMLNodeAttribute::SetValueAsDateTime(TDateTime value) { value_ = TdxXMLDateTime(value, false).ToString(); }

// Appends without looking for the name, so a second attribute of that name can arise; Find then
// returns the first. FindOrAdd is the way to avoid duplicates.
TdxXMLNodeAttribute& TdxXMLNodeAttributes::Add(const TdxXMLString& name) { return items_.emplace_back(name); }
TdxXMLNodeAttribute& TdxXMLNodeAttributes::Add(const TdxXMLString& name, std::u16string_view value) {
  TdxXMLNodeAttribute& a = Add(name);
  a.SetValueAsString(value);
  return a;
}
TdxXMLNodeAttribute& TdxXMLNodeAttributes::AddUTF8(const TdxXMLString& name, const TdxXMLString& value) {
  TdxXMLNodeAttribute& a = Add(name);
  a.SetValue(value);
  return a;
}
TdxXMLNodeAttribute& TdxXMLNodeAttributes::AddBoolean(const TdxXMLString& name, bool value) {
  TdxXMLNodeAttribute& a = Add(name);
  a.SetValueAsBoolean(value);
  return a;
}
TdxXMLNodeAttribute& TdxXMLNodeAttributes::AddInteger(const TdxXMLString& name, int value) {
  TdxXMLNodeAttribute& a = Add(name);
  a.SetValueAsInteger(value);
  return a;
}
TdxXMLNodeAttribute& TdxXMLNodeAttributes::AddInt64(const TdxXMLString& name, int64_t value) {
  TdxXMLNodeAttribute& a = Add(name);
  a.SetValueAsInt64(value);
  return a;
}
TdxXMLNodeAttribute& TdxXMLNodeAttributes::AddFloat(const TdxXMLString& name, double value) {
  TdxXMLNodeAttribute& a = Add(name);
  a.SetValueAsFloat(value);
  return a;
}

void TdxXMLNodeAttributes::Assign(const TdxXMLNodeAttributes& source) {
  if (&source == this) return;
  items_ = source.items_;
}

// Removes the first match and stops; a missing name changes nothing.
void TdxXMLNodeAttributes::Delete(const TdxXMLString& name) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (SameName(it->Name(), name)) {
      items_.erase(it);
      return;
    }
}

// A linear search that ignores ASCII case. The result is null when the name is missing, and the
// caller does not own it.
TdxXMLNodeAttribute* TdxXMLNodeAttributes::Find(const TdxXMLString& name) {
  for (auto& a : items_)
    if (SameName(a.Name(), name)) return &a;
  return nullptr;
}
const TdxXMLNodeAttribute* TdxXMLNodeAttributes::Find(const TdxXMLString& name) const {
  for (const auto& a : items_)
    if (SameName(a.Name(), name)) return &a;
  return nullptr;
}

// An attribute found under a different case keeps its own spelling; the name passed in is used
// just for a new one.
TdxXMLNodeAttribute& TdxXMLNodeAttributes::FindOrAdd(const TdxXMLString& name) {
  TdxXMLNodeAttribute* a = Find(name);
  return a ? *a : Add(name);
}

TdxXMLString TdxXMLNodeAttributes::GetValue(const TdxXMLString& name, const TdxXMLString& defaultValue) const {
  const TdxXMLNodeAttribute* a = Find(name);
  return a ? a->Value() : defaultValue;
}
std::u16string TdxXMLNodeAttributes::GetValueAsString(const TdxXMLString& name,
                                                      std::u16string_view defaultValue) const {
  const TdxXMLNodeAttribute* a = Find(name);
  return a ? a->ValueAsString() : std::u16string(defaultValue);
}
bool TdxXMLNodeAttributes::GetValueAsBoolean(const TdxXMLString& name, bool defaultValue) const {
  const TdxXMLNodeAttribute* a = Find(name);
  return a ? a->ValueAsBoolean() : defaultValue;
}
// Absence stands for bDefault, which is why SetValueAsDefaultBoolean deletes the attribute for
// that value.
TdxDefaultBoolean TdxXMLNodeAttributes::GetValueAsDefaultBoolean(const TdxXMLString& name) const {
  const TdxXMLNodeAttribute* a = Find(name);
  if (!a) return TdxDefaultBoolean::bDefault;
  return a->ValueAsBoolean() ? TdxDefaultBoolean::bTrue : TdxDefaultBoolean::bFalse;
}
// The default covers both a missing attribute and one whose text is no 32-bit integer, such as
// "12x" or "3000000000".
int TdxXMLNodeAttributes::GetValueAsInteger(const TdxXMLString& name, int defaultValue) const {
  const TdxXMLNodeAttribute* a = Find(name);
  if (!a) return defaultValue;
  try {
    return a->ValueAsInteger();
  } catch (const EConvertError&) {
    return defaultValue;
  }
}
int64_t TdxXMLNodeAttributes::GetValueAsInt64(const TdxXMLString& name, int64_t defaultValue) const {
  const TdxXMLNodeAttribute* a = Find(name);
  if (!a) return defaultValue;
  try {
    return a->ValueAsInt64();
  } catch (const EConvertError&) {
    return defaultValue;
  }
}
// The default is for a missing attribute; text that is not a number raises EConvertError from
// ParseFloat.
double TdxXMLNodeAttributes::GetValueAsFloat(const TdxXMLString& name, double defaultValue) const {
  const TdxXMLNodeAttribute* a = Find(name);
  return a ? a->ValueAsFloat() : defaultValue;
}
TDateTime TdxXMLNodeAttributes::GetValueAsDateTime(const TdxXMLString& name, TDateTime defaultValue) const {
  const TdxXMLNodeAttribute* a = Find(name);
  return a ? a->ValueAsDateTime() : defaultValue;
}
// Returns false and leaves value as it was when the attribute is missing.
bool TdxXMLNodeAttributes::GetValueAsDateTime(const TdxXMLString& name, TdxXMLDateTime& value) const {
  const TdxXMLNodeAttribute* a = Find(name);
  if (!a) return false;
  value.Parse(a->ValueAsString());
  return true;
}

void TdxXMLNodeAttributes::SetValue(const TdxXMLString& name, const TdxXMLString& utf8) {
  FindOrAdd(name).SetValue(utf8);
}
void TdxXMLNodeAttributes::SetValueAsString(const TdxXMLString& name, std::u16string_view value) {
  FindOrAdd(name).SetValueAsString(value);
}
void TdxXMLNodeAttributes::SetValueAsBoolean(const TdxXMLString& name, bool value) {
  FindOrAdd(name).SetValueAsBoolean(value);
}
void TdxXMLNodeAttributes::SetValueAsDefaultBoolean(const TdxXMLString& name, TdxDefaultBoolean value) {
  if (value == TdxDefaultBoolean::bDefault)
    Delete(name);
  else
    SetValueAsBoolean(name, value == TdxDefaultBoolean::bTrue);
}
void TdxXMLNodeAttributes::SetValueAsInteger(const TdxXMLString& name, int value) {
  FindOrAdd(name).SetValueAsInteger(value);
}
void TdxXMLNodeAttributes::SetValueAsInt64(const TdxXMLString& name, int64_t value) {
  FindOrAdd(name).SetValueAsInt64(value);
}
void TdxXMLNodeAttributes::SetValueAsFloat(const TdxXMLString& name, double value) {
  FindOrAdd(name).SetValueAsFloat(value);
}
void TdxXMLNodeAttributes::SetValueAsDateTime(const TdxXMLString& name, TDateTime value) {
  FindOrAdd(name).SetValueAsDateTime(value);
}
void TdxXMLNodeAttributes::SetValueAsDateTime(const TdxXMLString& name, const TdxXMLDateTime& value) {
  FindOrAdd(name).SetValueAsString(value.ToString());
}

// -------------------------------------------------------------------- node

TdxXMLNode::TdxXMLNode() : attributes_(this) {}

// Removes the node from its parent's list and count, so deleting a node directly is enough to take
// it out of the tree. The children go first, through Clear.
TdxXMLNode::~TdxXMLNode() {
  Clear();
  if (parent_) {
    (prev_ ? prev_->next_ : parent_->first_) = next_;
    (next_ ? next_->prev_ : parent_->last_) = prev_;
    --parent_->count_;
  }
}

// Deletes attributes and children. The loop ends because each child's destructor moves last_ back
// to its previous sibling; deletion recurses once per level of the tree.
void TdxXMLNode::Clear() {
  attributes_.Clear();
  textInPlace_ = false;
  while (last_) delete last_;
}

// Appends a child that this node owns and returns it for filling in. Names are not checked for
// duplicates.
TdxXMLNode* TdxXMLNode::AddChild(const TdxXMLString& tagName) {
  TdxXMLNode* child = CreateChildNode();
  child->parent_ = this;
  child->name_ = tagName;
  // Marks where in the parent's text the child stands. With "ab" collected so far the offset is 2,
  // and WriteContent puts the child behind these two characters if textInPlace_ is set.
  child->textOffset_ = text_.size();
  child->prev_ = last_;
  (last_ ? last_->next_ : first_) = child;
  last_ = child;
  ++count_;
  return child;
}

// Copies the name, the attributes and, level by level, the child nodes. The source must not lie
// below this node, because Clear deletes the old children before anything is read from it.
void TdxXMLNode::Assign(const TdxXMLNode& source) {
  if (&source == this) return;
  Clear();
  name_ = source.name_;
  attributes_.Assign(source.attributes_);
  for (TdxXMLNode* c = source.first_; c; c = c->next_) AddChild("")->Assign(*c);
}

// Looks at direct children and takes the first in document order. On failure node is set to null.
bool TdxXMLNode::FindChild(const TdxXMLString& name, TdxXMLNode*& node) const {
  for (TdxXMLNode* c = first_; c; c = c->next_)
    if (SameName(c->name_, name)) {
      node = c;
      return true;
    }
  node = nullptr;
  return false;
}

TdxXMLNode* TdxXMLNode::FindChild(const TdxXMLString& name) const {
  TdxXMLNode* node;
  return FindChild(name, node) ? node : nullptr;
}

// Follows a path downwards, one name per level. It takes the first match at each level and does
// not go back: for {"a", "b"} a second "a" is not tried when the first lacks a "b". With canCreate
// the missing steps are added; an empty path gives false and null.
bool TdxXMLNode::FindChild(const std::vector<TdxXMLString>& names, TdxXMLNode*& node, bool canCreate) {
  node = this;
  for (const auto& name : names) {
    TdxXMLNode* next;
    if (!node->FindChild(name, next)) {
      if (!canCreate) {
        node = nullptr;
        return false;
      }
      next = node->AddChild(name);
    }
    node = next;
  }
  if (names.empty()) node = nullptr;
  return node != nullptr;
}

void TdxXMLNode::ForEach(const TdxXMLNodeForEachProc& proc, void* userData) {
  for (TdxXMLNode* c = first_; c;) {
    // The next sibling is fetched before the call, so proc may delete the node it is given, but
    // not the one after it.
    TdxXMLNode* next = c->next_;
    proc(*c, userData);
    c = next;
  }
}

std::u16string TdxXMLNode::GetChildValue(const TdxXMLString& name) const {
  TdxXMLNode* node = FindChild(name);
  return node ? node->text_ : std::u16string();
}

// Walks the list from the start, so a loop over all indexes takes quadratic time; ForEach goes
// through the children once.
TdxXMLNode* TdxXMLNode::Item(int index) const {
  if (index < 0 || index >= count_) throw EListError(dxFormat(u"List index out of bounds (%d)", {dxIntToStr(index)}));
  TdxXMLNode* c = first_;
  while (index-- > 0) c = c->next_;
  return c;
}

// Counts the siblings in front of this node; a node without a parent has no position and gives -1.
int TdxXMLNode::Index() const {
  if (!parent_) return -1;
  int i = 0;
  for (TdxXMLNode* c = parent_->first_; c && c != this; c = c->next_) ++i;
  return i;
}

// The root gives -1 and the document element 0, so the latter is written without indentation.
int TdxXMLNode::Level() const {
  int level = -1;
  for (TdxXMLNode* p = parent_; p; p = p->parent_) ++level;
  return level;
}

int TdxXMLNode::TextAsInteger() const { return static_cast<int>(ParseInteger(text_, false, true)); }
void TdxXMLNode::SetTextAsInteger(int value) { ReplaceText(dxIntToStr(value)); }
double TdxXMLNode::TextAsFloat() const { return ParseFloat(text_); }
void TdxXMLNode::SetTextAsFloat(double value) { ReplaceText(dxFloatToText(value)); }
TDateTime TdxXMLNode::TextAsDateTime() const { return TdxXMLDateTime(text_).ToDateTime(); }
void TdxXMLNode::SetTextAsDateTime(TDateTime value) { ReplaceText(TdxXMLDateTime(value, false).ToString()); }

// Looks at this node's own attribute; a value set on an ancestor is not inherited.
bool TdxXMLNode::IsPreserve() const { return SameName(attributes_.GetValue("xml:space"), "preserve"); }

// Makes the attribute follow the text: it is set when the text needs it and removed otherwise,
// even if it came from the loaded file.
void TdxXMLNode::UpdateXmlSpaceAttribute() {
  if (TdxXMLHelper::IsPreserveSpacesNeeded(text_))
    attributes_.SetValueAsString("xml:space", u"preserve");
  else
    attributes_.Delete("xml:space");
}

void TdxXMLNode::WriteAttributes(TStream& stream) {
  for (const auto& a : attributes_) {
    WriteBytes(stream, " ");
    WriteBytes(stream, a.Name());
    WriteBytes(stream, "=\"");
    WriteBytes(stream, Utf8Of(TdxXMLHelper::EncodeString(a.ValueAsString(), true, false, false)));
    WriteBytes(stream, "\"");
  }
}

void TdxXMLNode::WriteChildren(TStream& stream, bool autoIndent) {
  for (TdxXMLNode* c = first_; c; c = c->next_) c->WriteToStream(stream, autoIndent);
}

// Writes the half-open part from "from" up to "to" of the text; an empty part writes nothing.
void TdxXMLNode::WriteText(TStream& stream, size_t from, size_t to) const {
  if (from < to)
    WriteBytes(stream, Utf8Of(TdxXMLHelper::EncodeString(std::u16string_view(text_).substr(from, to - from), false,
                                                          false, false)));
}

void TdxXMLNode::WriteContent(TStream& stream, bool autoIndent) {
  // Without in-place children the whole text goes out before the first child. A node without
  // children is finished after its text.
  if (!first_ || !textInPlace_) {
    WriteText(stream, 0, text_.size());
    if (!first_) return;
  }
  // Text that must be preserved gets no extra line break, as that would become part of it.
  if (autoIndent && !(!text_.empty() && IsPreserve())) WriteBytes(stream, "\r\n");
  if (!textInPlace_) {
    WriteChildren(stream, autoIndent);
  } else {
    size_t at = 0;
    for (TdxXMLNode* c = first_; c; c = c->next_) {
      // Text "abcd" with a child at offset 2 gives "ab", the child, then "cd". The clamp keeps the
      // range valid when the text is now shorter than the offset, and the parts in order without
      // overlap.
      size_t to = std::clamp(c->textOffset_, at, text_.size());
      WriteText(stream, at, to);
      c->WriteToStream(stream, autoIndent);
      at = to;
    }
    WriteText(stream, at, text_.size());
  }
  // Indents the end tag to the depth of its start tag; each child has already ended its own line.
  if (autoIndent) WriteBytes(stream, std::string(std::max(0, Level()), '\t'));
}

// Writes the node and everything below it. The parent's xml:space is already up to date here,
// because the parent was written first.
void TdxXMLNode::WriteToStream(TStream& stream, bool autoIndent) {
  if (autoIndent && !(parent_ && parent_->IsPreserve())) WriteBytes(stream, std::string(std::max(0, Level()), '\t'));
  // Changes the node's attributes, so it has to come before WriteAttributes and before
  // WriteContent asks IsPreserve.
  UpdateXmlSpaceAttribute();
  WriteBytes(stream, "<");
  WriteBytes(stream, name_);
  WriteAttributes(stream);
  if (first_ || !text_.empty()) {
    WriteBytes(stream, ">");
    WriteContent(stream, autoIndent);
    WriteBytes(stream, "</");
    WriteBytes(stream, name_);
    WriteBytes(stream, ">");
  } else {
    WriteBytes(stream, "/>");
  }
  if (autoIndent) WriteBytes(stream, "\r\n");
}

// ---------------------------------------------------------------- document

TdxXMLDocument::TdxXMLDocument() : root_(std::make_unique<TdxXMLNode>()) {}

TdxXMLDocument::TdxXMLDocument(const std::string& fileName) : TdxXMLDocument() { LoadFromFile(fileName); }

// The check covers all the bytes before the first node is built, so faulty input raises its error
// without leaving a partial tree.
void TdxXMLDocument::ParseData(const char* data, size_t count) {
  CheckWellFormed(data, count);
  TdxXMLParser parser(*this);
  parser.Parse(data, count);
}

void TdxXMLDocument::LoadFromStream(TStream& stream) {
  UpdateScope update(*this);
  // Clearing first means that a failed load leaves no nodes from the previous content.
  root_->Clear();
  int64_t pos = stream.Position(), size = stream.Size();
  // Reading starts at the stream's current position. Nothing left there gives an empty document
  // and no error.
  if (size <= pos) return;
  std::string buffer(static_cast<size_t>(size - pos), '\0');
  int64_t n = stream.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  ParseData(buffer.data(), buffer.size());
}

// Builds the tree while handing each finished element to onElementEnd, inner elements before outer
// ones. The handler may see elements of input that the check rejects in the end, so its effects
// should count only once this call has returned. The bytes must stay unchanged until then.
void TdxXMLDocument::LoadFromBuffer(const char* data, size_t count, const TdxXMLElementEndProc& onElementEnd) {
  UpdateScope update(*this);
  root_->Clear();
  if (count == 0) return;
  // The check runs beside the build, over the same bytes; its error wins
  // over anything the build or the handler raised.
  std::exception_ptr checkError, buildError;
  std::thread checker;
  try {
    // The thread refers to locals of this function, so it has to be joined before they go out of
    // scope.
    checker = std::thread([&checkError, data, count] {
      try {
        CheckWellFormed(data, count);
      } catch (...) {
        checkError = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    CheckWellFormed(data, count);  // no thread to be had: check first
  }
  // The exception is held back, because leaving with a thread that is not joined would end the
  // program.
  try {
    TdxXMLParser parser(*this, &onElementEnd);
    parser.Parse(data, count);
  } catch (...) {
    buildError = std::current_exception();
  }
  // After the join checkError can be read without a race, since the thread is done writing it.
  if (checker.joinable()) checker.join();
  if (checkError) {
    // Drops what was built from input that turned out not to be well-formed.
    root_->Clear();
    std::rethrow_exception(checkError);
  }
  if (buildError) std::rethrow_exception(buildError);
}

void TdxXMLDocument::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileStream::Mode::Read);
  LoadFromStream(stream);
}

void TdxXMLDocument::LoadFromString(const TdxXMLString& data) {
  TMemoryStream stream(std::vector<uint8_t>(data.begin(), data.end()));
  LoadFromStream(stream);
}

// The declaration is left out when all three fields are empty; otherwise each filled field adds
// its part in the order XML requires.
TdxXMLString TdxXMLDocument::GetSaveHeader() const {
  if (Version.empty() && Encoding.empty() && Standalone.empty()) return {};
  TdxXMLString h = "<?xml";
  if (!Version.empty()) h += " version=\"" + Version + "\"";
  if (!Encoding.empty()) h += " encoding=\"" + Encoding + "\"";
  if (!Standalone.empty()) h += " standalone=\"" + Standalone + "\"";
  return h + "?>\r\n";
}

void TdxXMLDocument::SaveToStream(TStream& stream) {
  // Names and texts go out as UTF-8, so the declaration has to say so. The change stays in the
  // document after saving.
  Encoding = "UTF-8";
  WriteBytes(stream, GetSaveHeader());
  // The root is a container without a tag of its own, so just its children are written.
  root_->WriteChildren(stream, AutoIndent);
  WriteBytes(stream, GetSaveFooter());
}

void TdxXMLDocument::SaveToFile(const std::string& fileName) {
  // The document is written to memory first, so an error while it is being formed comes up before
  // the target file is opened.
  TMemoryStream buffer;
  SaveToStream(buffer);
  TSafeFileStream out(fileName);
  out.WriteBuffer(buffer.Memory(), buffer.Size());
  // The file is complete only if Commit succeeds; errno is read at once for the message, before
  // other calls can change it.
  if (!out.Commit()) throw EdxException(Utf8ToUtf16(WriteFailureText(fileName, errno)));
}

TdxXMLNode* TdxXMLDocument::FindChild(const std::vector<TdxXMLString>& names) {
  TdxXMLNode* node;
  return root_->FindChild(names, node, false) ? node : nullptr;
}

bool TdxXMLDocument::FindChild(const std::vector<TdxXMLString>& names, TdxXMLNode*& node) {
  return root_->FindChild(names, node, false);
}

// A path that leads nowhere calls proc not at all and raises no error.
void TdxXMLDocument::ForEach(const std::vector<TdxXMLString>& names, const TdxXMLNodeForEachProc& proc,
                             void* userData) {
  if (TdxXMLNode* node = FindChild(names)) node->ForEach(proc, userData);
}

}  // namespace ktv
