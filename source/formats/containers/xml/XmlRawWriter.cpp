/*
 * Turns XML write calls into characters in a fixed buffer and sends that buffer to the stream as
 * UTF-8 or through an ICU converter. Text starts at index 1, while index 0 keeps the last
 * character of the previous flush, so code may look one character back. The remembered positions
 * attrEndPos_, contentPos_ and cdataPos_ are compared with bufPos_ to learn whether something was
 * written since, and 0 means not set. Text of all contexts runs through WriteEscaped; names and
 * fixed markup go through Put and RawCopy.
 */
#include "formats/containers/xml/XmlRawWriter.h"

#include <unicode/ucnv.h>

#include "formats/containers/xml/XmlChars.h"

namespace ktv {

namespace {

// Being noreturn, it lets the getters below go without a return value.
[[noreturn]] void RaiseInvalidState() {
  throw EdxXmlInvalidOperationException(u"Operation is not valid due to the current state of the object.");
}

std::u16string InvalidCharMessage(char16_t c) {
  return dxFormat(u"%s, hexadecimal value %s, is an invalid character.",
                  {std::u16string(1, c), dxXmlFormatCodeUnit(c)});
}

const char16_t kHexLower[] = u"0123456789abcdef";

}  // namespace

// ---------------------------------------------------------------- base

void TdxXmlRawWriterBase64Encoder::WriteChars(const char16_t* chars, int index, int count) {
  // The view has to reach index + count, because WriteRaw cuts its piece out of it by the same
  // index and count.
  rawWriter_.WriteRaw(std::u16string_view(chars, index + count), index, count);
}

TdxXmlRawWriter::~TdxXmlRawWriter() = default;

// These members throw whenever they are called on this base class. An end tag, for example, needs
// the overload that is given its name.
TdxXmlWriteState TdxXmlRawWriter::GetWriteState() const { RaiseInvalidState(); }
TdxXmlSpace TdxXmlRawWriter::GetXmlSpace() const { RaiseInvalidState(); }
std::u16string TdxXmlRawWriter::GetXmlLang() const { RaiseInvalidState(); }
void TdxXmlRawWriter::WriteStartDocument() { RaiseInvalidState(); }
void TdxXmlRawWriter::WriteStartDocument(bool) { RaiseInvalidState(); }
void TdxXmlRawWriter::WriteEndDocument() { RaiseInvalidState(); }
void TdxXmlRawWriter::WriteEndElement() { RaiseInvalidState(); }
void TdxXmlRawWriter::WriteFullEndElement() { RaiseInvalidState(); }
std::u16string TdxXmlRawWriter::LookupPrefix(std::u16string_view) { RaiseInvalidState(); }
void TdxXmlRawWriter::WriteQualifiedName(std::u16string_view, std::u16string_view) { RaiseInvalidState(); }

// The encoder is created on first use and kept between calls, so data may come in several pieces.
// WriteEndBase64 must follow the last piece to flush it.
void TdxXmlRawWriter::WriteBase64(std::span<const uint8_t> buffer, int index, int count) {
  if (!base64Encoder_) base64Encoder_ = std::make_unique<TdxXmlRawWriterBase64Encoder>(*this);
  base64Encoder_->Encode(buffer, index, count);
}

void TdxXmlRawWriter::WriteEndBase64() {
  if (base64Encoder_) base64Encoder_->Flush();
}

// The namespace argument is ignored: the prefix is written as given, so the caller has to resolve
// it beforehand.
void TdxXmlRawWriter::WriteQualifiedName(std::u16string_view prefix, std::u16string_view localName,
                                         std::u16string_view) {
  if (!prefix.empty()) {
    WriteString(prefix);
    WriteString(u":");
  }
  WriteString(localName);
}

void TdxXmlRawWriter::WriteStartNamespaceDeclaration(std::u16string_view) {
  throw EdxXmlException(u"Not supported.");
}
void TdxXmlRawWriter::WriteEndNamespaceDeclaration() { throw EdxXmlException(u"Not supported."); }

// ------------------------------------------------------------ encoded writer

TdxXmlEncodedRawTextWriter::TdxXmlEncodedRawTextWriter(TStream* stream, const TdxXmlWriterSettings& settings)
    : stream_(stream), settings_(settings), buf_(kBufLen + 32, u'\0') {
  std::string lower;
  for (char c : settings_.Encoding) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // UTF-8, or no encoding name, is handled by the conversion loop in WriteOutputChars and needs no
  // converter. Without a stream nothing is converted, so none is opened either.
  if (!lower.empty() && lower != "utf-8" && lower != "utf8" && stream_) {
    UErrorCode err = U_ZERO_ERROR;
    icu_ = ucnv_open(settings_.Encoding.c_str(), &err);
    if (U_FAILURE(err) || !icu_)
      throw EdxXmlArgumentException(u"System does not support '%s' encoding.", {Utf8ToUtf16(settings_.Encoding)});
  }
  // NewLineChars is put into text in Replace mode, hence the check for that mode.
  if (settings_.CheckCharacters && settings_.NewLineHandling == TdxXmlNewLineHandling::Replace) CheckNewLineChars();
  if (settings_.AutoXmlDeclaration) {
    // The flag is set after the call because WriteXmlDeclaration returns at once when it is set.
    // From then on it turns later declarations into no-ops.
    WriteXmlDeclaration(settings_.Standalone);
    autoXmlDeclaration_ = true;
  }
}

// Text still in the buffer is not written here, so Close has to come first.
TdxXmlEncodedRawTextWriter::~TdxXmlEncodedRawTextWriter() {
  if (icu_) ucnv_close(icu_);
}

void TdxXmlEncodedRawTextWriter::CheckNewLineChars() const {
  const std::u16string& s = settings_.NewLineChars;
  std::u16string inner;
  // Stops at the first bad character, which is the one the message names.
  for (size_t i = 0; i < s.size() && inner.empty(); ++i) {
    char16_t c = s[i];
    if (dxXmlIsClass(c, xccText) || c == u'\t' || c == u'\n' || c == u'\r') continue;
    if (c == u'&' || c == u'<' || c == u']') {
      inner = InvalidCharMessage(c);
    } else if (dxIsHighSurrogate(c)) {
      // The low half of a valid pair is stepped over, or the next round would report it as a stray
      // surrogate.
      if (i + 1 < s.size() && dxIsLowSurrogate(s[i + 1]))
        ++i;
      else
        inner = u"The surrogate pair is invalid. Missing a low surrogate character.";
    } else if (dxIsLowSurrogate(c)) {
      inner = dxFormat(u"Invalid high surrogate character (%s). A high surrogate character must have a value from "
                       u"range (0xD800 - 0xDBFF).",
                       {dxXmlFormatCodeUnit(c)});
    }
  }
  if (!inner.empty())
    throw EdxXmlArgumentException(u"WriterSettings.%s can contain only valid XML text content characters when "
                                  u"XmlWriterSettings.CheckCharacters is true. %s",
                                  {u"NewLineChars", inner});
}

void TdxXmlEncodedRawTextWriter::WriteOutputChars(const char16_t* chars, size_t count) {
  if (!stream_ || count == 0) return;
  if (icu_) {
    bytes_.resize(count * 4 + 16);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(icu_, reinterpret_cast<char*>(bytes_.data()), static_cast<int32_t>(bytes_.size()),
                                reinterpret_cast<const UChar*>(chars), static_cast<int32_t>(count), &err);
    // A result too large for bytes_ also counts as a failure in ICU and ends here, so truncated
    // output is not written.
    if (U_FAILURE(err)) throw EdxException(u"Encoding error");
    stream_->WriteBuffer(bytes_.data(), n);
    return;
  }
  // Three bytes per unit are enough: a single unit needs at most three, and a surrogate pair turns
  // two units into four bytes.
  bytes_.resize(count * 3);
  uint8_t* o = bytes_.data();
  for (size_t i = 0; i < count; ++i) {
    // Fast path for ASCII. The combined value is below 0x80 exactly when all four characters are.
    // It may use up the input, hence the test after the loop.
    while (i + 4 <= count && (chars[i] | chars[i + 1] | chars[i + 2] | chars[i + 3]) < 0x80) {
      o[0] = static_cast<uint8_t>(chars[i]);
      o[1] = static_cast<uint8_t>(chars[i + 1]);
      o[2] = static_cast<uint8_t>(chars[i + 2]);
      o[3] = static_cast<uint8_t>(chars[i + 3]);
      o += 4;
      i += 4;
    }
    if (i >= count) break;
    unsigned c = chars[i];
    if (c < 0x80) {
      *o++ = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<uint8_t>(0xC0 | (c >> 6));
      *o++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else if (dxIsHighSurrogate(c) && i + 1 < count && dxIsLowSurrogate(chars[i + 1])) {
      // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80. The ++i
      // consumes the low half.
      unsigned cp = 0x10000 + ((c - 0xD800) << 10) + (chars[++i] - 0xDC00);
      *o++ = static_cast<uint8_t>(0xF0 | (cp >> 18));
      *o++ = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else {
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // only reachable with character checks off
      *o++ = static_cast<uint8_t>(0xE0 | (c >> 12));
      *o++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
  }
  stream_->WriteBuffer(bytes_.data(), o - bytes_.data());
}

void TdxXmlEncodedRawTextWriter::FlushCharBuffer() {
  try {
    if (!writeToNull_) WriteOutputChars(buf_.data() + 1, static_cast<size_t>(bufPos_ - 1));
  } catch (...) {
    // After a failed write the stream gets nothing more, but the buffer is reset as usual so that
    // later calls still find a consistent state.
    writeToNull_ = true;
    buf_[0] = buf_[bufPos_ - 1];
    attrEndPos_ = attrEndPos_ == bufPos_ ? 1 : 0;
    contentPos_ = cdataPos_ = 0;
    bufPos_ = 1;
    throw;
  }
  // Keeps the last character readable at bufPos_ - 1 after the reset, which the search for "]]>"
  // in CDATA depends on.
  buf_[0] = buf_[bufPos_ - 1];
  // An attribute end that was right at the write position stays so at its new place, 1, and the
  // next attribute still gets its space.
  attrEndPos_ = attrEndPos_ == bufPos_ ? 1 : 0;
  // The characters these positions would let a later call take back have left the buffer. An empty
  // element then gets a full end tag, and a following CDATA section is not merged.
  contentPos_ = cdataPos_ = 0;
  bufPos_ = 1;
}

// With checks on this throws. Otherwise, when entitize is set, U+0001 becomes "&#x0001;" or
// "_x0001_", depending on the settings; without it the character goes out unchanged.
void TdxXmlEncodedRawTextWriter::WriteInvalidChar(char16_t c, bool entitize) {
  if (settings_.CheckCharacters) throw EdxXmlArgumentException(u"%s", {InvalidCharMessage(c)});
  if (!entitize) {
    Put(c);
    return;
  }
  Put(settings_.EncodeInvalidXmlCharAsUCS2 ? u"_x" : u"&#x");
  for (int shift = 12; shift >= 0; shift -= 4) Put(kHexLower[(c >> shift) & 15]);
  Put(settings_.EncodeInvalidXmlCharAsUCS2 ? u'_' : u';');
}

// Expects a surrogate at s and returns the number of units consumed. Both halves must come in the
// same call: a text that ends after the high half throws, even if the next call would bring the
// low one.
size_t TdxXmlEncodedRawTextWriter::WriteSurrogate(const char16_t* s, const char16_t* end) {
  char16_t c = *s;
  if (dxIsLowSurrogate(c))
    throw EdxXmlArgumentException(u"Invalid high surrogate character (%s). A high surrogate character must have a "
                                  u"value from range (0xD800 - 0xDBFF).",
                                  {dxXmlFormatCodeUnit(c)});
  if (s + 1 >= end) throw EdxXmlArgumentException(u"The surrogate pair is invalid. Missing a low surrogate character.");
  if (!dxIsLowSurrogate(s[1])) throw dxXmlCreateInvalidSurrogatePairException(s[1], c);
  Put(c);
  Put(s[1]);
  return 2;
}

void TdxXmlEncodedRawTextWriter::WriteNewLine() { RawCopy(settings_.NewLineChars); }

// Copies without escaping or line break handling, so the caller must pass finished markup or a
// valid name. Surrogates still have to form pairs.
void TdxXmlEncodedRawTextWriter::RawCopy(std::u16string_view text) {
  const char16_t* s = text.data();
  const char16_t* end = s + text.size();
  while (s < end) {
    char16_t c = *s;
    if (c < 0xD800 || (c >= 0xE000 && c <= 0xFFFD)) {
      Put(c);
      ++s;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      s += WriteSurrogate(s, end);
    } else {
      WriteInvalidChar(c, false);
      ++s;
    }
    CheckFlush();
  }
}

// Alternates between two steps: copy a run of characters that need no treatment, then handle the
// one that stopped it. The common ++s at the end consumes that character, so a branch that takes
// two moves s one further itself.
void TdxXmlEncodedRawTextWriter::WriteEscaped(const char16_t* s, size_t n, Context context) {
  const char16_t* end = s + n;
  const auto& table = dxXmlCharClassTable;
  const TdxXmlNewLineHandling nl = settings_.NewLineHandling;
  // The run loop copies what this class admits without looking at it. A character that a context
  // treats specially must therefore lie outside the class or be the stop character.
  const uint8_t safe = (context == Context::AttributeValue || context == Context::ElementText ||
                        context == Context::CData)
                           ? xccAttrValue
                           : xccText;
  const char16_t stop = context == Context::Comment ? u'-' : context == Context::PI ? u'?' : context == Context::CData ? u']' : 0;
  while (s < end) {
    // run of characters needing nothing, bounded by the buffer
    char16_t* d = buf_.data() + bufPos_;
    const char16_t* runEnd = s + std::min<size_t>(end - s, kBufLen - bufPos_);
    while (s < runEnd && (table[*s] & safe) && *s != stop) *d++ = *s++;
    bufPos_ = static_cast<int>(d - buf_.data());
    if (s >= end) break;
    // The buffer is full but nothing has been consumed at s, so the loop starts over after the
    // flush.
    if (bufPos_ >= kBufLen) {
      FlushCharBuffer();
      continue;
    }
    char16_t c = *s;
    bool markup = context == Context::ElementText || context == Context::AttributeValue;
    bool plain = false;  // nothing special in this context: written as any character
    switch (context) {
      case Context::ElementText:
      case Context::AttributeValue: {
        bool attr = context == Context::AttributeValue;
        if (c == u'&') {
          Put(u"&amp;");
        } else if (c == u'<') {
          Put(u"&lt;");
        } else if (c == u'>') {
          Put(u"&gt;");
        } else if (c == u'"') {
          // Attribute values are written between double quotes, so this quote needs escaping there
          // and the apostrophe does not.
          attr ? Put(u"&quot;") : Put(c);
        } else if (c == u'\'') {
          Put(c);
        } else if (c == u'\t') {
          // XML parsers turn a literal tab or line break in an attribute value into a space; a
          // character reference survives.
          attr && nl != TdxXmlNewLineHandling::None ? Put(u"&#x9;") : Put(c);
        } else if (c == u'\n') {
          if (attr)
            nl != TdxXmlNewLineHandling::None ? Put(u"&#xA;") : Put(c);
          else
            nl == TdxXmlNewLineHandling::Replace ? WriteNewLine() : Put(c);
        } else if (c == u'\r') {
          if (attr) {
            nl != TdxXmlNewLineHandling::None ? Put(u"&#xD;") : Put(c);
          } else if (nl == TdxXmlNewLineHandling::Replace) {
            WriteNewLine();
            // CR LF counts as one line break, so the LF is skipped and NewLineChars is written
            // once.
            if (s + 1 < end && s[1] == u'\n') ++s;
          } else if (nl == TdxXmlNewLineHandling::Entitize) {
            // A parser would read a literal CR as LF; the reference keeps it.
            Put(u"&#xD;");
          } else {
            Put(c);
          }
        } else {
          plain = true;
        }
        break;
      }
      case Context::Raw:
      case Context::Comment:
      case Context::PI:
      case Context::CData:
        // Entitize has no effect here, since character references are not recognised in comments,
        // processing instructions and CDATA.
        if (c == u'\n' || c == u'\r') {
          if (nl == TdxXmlNewLineHandling::Replace) {
            WriteNewLine();
            if (c == u'\r' && s + 1 < end && s[1] == u'\n') ++s;
          } else {
            Put(c);
          }
        } else if (context == Context::Comment && c == u'-') {
          Put(c);
          // A comment may not contain "--" or end in "-", so a space goes in between: "a--b"
          // becomes "a- -b", and "a-" gets a trailing space.
          if (s + 1 >= end || s[1] == u'-') Put(u' ');
        } else if (context == Context::PI && c == u'?') {
          Put(c);
          // Breaks up "?>" into "? >", which would otherwise end the instruction too early.
          if (s + 1 < end && s[1] == u'>') Put(u' ');
        } else if (context == Context::CData && c == u']') {
          // Looks back into the buffer, which works across a flush thanks to index 0. True means
          // that the bracket being written is at least the second in a row.
          hadDoubleBracket_ = buf_[bufPos_ - 1] == u']';
          Put(c);
        } else if (context == Context::CData && c == u'>') {
          if (hadDoubleBracket_ && buf_[bufPos_ - 1] == u']') {
            // Ends the section between "]]" and ">" and opens a new one: "a]]>b" is written as
            // a]]]]><![CDATA[>b inside the outer markers, and a parser joins both parts to the
            // original text.
            Put(u"]]><![CDATA[");
          }
          Put(c);
        } else if (c == u'\t' || c == u'&' || c == u'<' || c == u']' ||
                   (context == Context::CData && (c == u'"' || c == u'\''))) {
          Put(c);
        } else {
          plain = true;
        }
        break;
    }
    if (plain) {
      if (c >= 0xD800 && c <= 0xDFFF) {
        s += WriteSurrogate(s, end);
        CheckFlush();
        // WriteSurrogate has already moved s past the pair, so the common ++s must be left out.
        continue;
      }
      if (c < 0x80 || c > 0xFFFD)
        WriteInvalidChar(c, markup);
      else
        Put(c);
    }
    ++s;
    CheckFlush();
  }
}

void TdxXmlEncodedRawTextWriter::WriteXmlDeclaration(TdxXmlStandalone standalone) {
  if (settings_.OmitXmlDeclaration || autoXmlDeclaration_) return;
  // The pieces overlap at the quotes: a piece leaves its value open and the next one begins with
  // the closing quote. A new piece has to keep to this.
  RawCopy(u"<?xml version=\"1.0");
  if (!settings_.Encoding.empty()) RawCopy(u"\" encoding=\"utf-8");
  if (standalone != TdxXmlStandalone::Omit) {
    RawCopy(u"\" standalone=\"");
    RawCopy(standalone == TdxXmlStandalone::Yes ? u"yes" : u"no");
  }
  RawCopy(u"\"?>");
}

void TdxXmlEncodedRawTextWriter::WriteXmlDeclaration(std::u16string_view xmldecl) {
  if (settings_.OmitXmlDeclaration || autoXmlDeclaration_) return;
  WriteProcessingInstruction(u"xml", xmldecl);
}

void TdxXmlEncodedRawTextWriter::WriteStartElement(std::u16string_view prefix, std::u16string_view localName,
                                                   std::u16string_view) {
  Put(u'<');
  if (!prefix.empty()) {
    RawCopy(prefix);
    Put(u':');
  }
  RawCopy(localName);
  // Marks the end of the name, so that WriteStartAttribute knows it has to put a space first.
  attrEndPos_ = bufPos_;
}

void TdxXmlEncodedRawTextWriter::StartElementContent() {
  Put(u'>');
  // Remembers the place right after ">", which WriteEndElement compares to find out whether the
  // element is still empty.
  contentPos_ = bufPos_;
}

void TdxXmlEncodedRawTextWriter::WriteEndElement(std::u16string_view prefix, std::u16string_view localName,
                                                 std::u16string_view ns) {
  if (contentPos_ != 0 && bufPos_ == contentPos_) {
    // Nothing followed the start tag, so its ">" is taken back and "<a>" becomes "<a />".
    --bufPos_;
    Put(u" />");
    CheckFlush();
    return;
  }
  WriteFullEndElement(prefix, localName, ns);
}

void TdxXmlEncodedRawTextWriter::WriteFullEndElement(std::u16string_view prefix, std::u16string_view localName,
                                                     std::u16string_view) {
  Put(u"</");
  if (!prefix.empty()) {
    RawCopy(prefix);
    Put(u':');
  }
  RawCopy(localName);
  Put(u'>');
  CheckFlush();
}

void TdxXmlEncodedRawTextWriter::WriteStartAttribute(std::u16string_view prefix, std::u16string_view localName,
                                                     std::u16string_view) {
  if (bufPos_ == attrEndPos_) Put(u' ');
  if (!prefix.empty()) {
    RawCopy(prefix);
    Put(u':');
  }
  RawCopy(localName);
  Put(u"=\"");
  // Makes WriteString escape for an attribute until WriteEndAttribute clears the flag, so the two
  // calls must be paired.
  inAttributeValue_ = true;
  CheckFlush();
}

void TdxXmlEncodedRawTextWriter::WriteEndAttribute() {
  Put(u'"');
  inAttributeValue_ = false;
  attrEndPos_ = bufPos_;
  CheckFlush();
}

void TdxXmlEncodedRawTextWriter::WriteStartNamespaceDeclaration(std::u16string_view prefix) {
  // Writes its own leading space, unlike WriteStartAttribute, which depends on attrEndPos_.
  if (prefix.empty()) {
    Put(u" xmlns=\"");
  } else {
    Put(u" xmlns:");
    RawCopy(prefix);
    Put(u"=\"");
  }
  inAttributeValue_ = true;
  CheckFlush();
}

void TdxXmlEncodedRawTextWriter::WriteEndNamespaceDeclaration() {
  inAttributeValue_ = false;
  Put(u'"');
  attrEndPos_ = bufPos_;
  CheckFlush();
}

void TdxXmlEncodedRawTextWriter::WriteNamespaceDeclaration(std::u16string_view prefix, std::u16string_view ns) {
  WriteStartNamespaceDeclaration(prefix);
  WriteString(ns);
  WriteEndNamespaceDeclaration();
}

void TdxXmlEncodedRawTextWriter::WriteString(std::u16string_view text) {
  WriteEscaped(text.data(), text.size(), inAttributeValue_ ? Context::AttributeValue : Context::ElementText);
  // Cleared even for an empty text, so writing "" into an element gives "<a></a>" instead of "<a
  // />".
  contentPos_ = 0;
}

void TdxXmlEncodedRawTextWriter::WriteWhitespace(std::u16string_view ws) { WriteString(ws); }

void TdxXmlEncodedRawTextWriter::WriteChars(std::u16string_view buffer, int index, int count) {
  WriteString(buffer.substr(index, count));
}

void TdxXmlEncodedRawTextWriter::WriteRaw(std::u16string_view buffer, int index, int count) {
  WriteRaw(buffer.substr(index, count));
}

// Markup passes unescaped, but line breaks still follow NewLineHandling and invalid characters are
// still checked.
void TdxXmlEncodedRawTextWriter::WriteRaw(std::u16string_view data) {
  WriteEscaped(data.data(), data.size(), Context::Raw);
  contentPos_ = 0;
}

void TdxXmlEncodedRawTextWriter::WriteCData(std::u16string_view text) {
  if (settings_.MergeCDataSections && cdataPos_ != 0 && bufPos_ == cdataPos_) {
    // Nothing was written since the last section, so its "]]>" is taken back and the text
    // continues inside it: sections "a" and "b" become one with "ab".
    bufPos_ -= 3;
  } else {
    Put(u"<![CDATA[");
  }
  hadDoubleBracket_ = false;
  WriteEscaped(text.data(), text.size(), Context::CData);
  Put(u"]]>");
  cdataPos_ = bufPos_;
  contentPos_ = 0;
  CheckFlush();
}

void TdxXmlEncodedRawTextWriter::WriteComment(std::u16string_view text) {
  Put(u"<!--");
  WriteEscaped(text.data(), text.size(), Context::Comment);
  Put(u"-->");
  CheckFlush();
}

void TdxXmlEncodedRawTextWriter::WriteProcessingInstruction(std::u16string_view name, std::u16string_view text) {
  Put(u"<?");
  RawCopy(name);
  if (!text.empty()) {
    Put(u' ');
    WriteEscaped(text.data(), text.size(), Context::PI);
  }
  Put(u"?>");
  CheckFlush();
}

void TdxXmlEncodedRawTextWriter::WriteEntityRef(std::u16string_view name) {
  Put(u'&');
  RawCopy(name);
  Put(u';');
  CheckFlush();
}

void TdxXmlEncodedRawTextWriter::WriteCharEntity(char16_t ch) {
  if (settings_.CheckCharacters && !dxXmlIsClass(ch, xccCharData))
    throw EdxXmlArgumentException(u"%s", {InvalidCharMessage(ch)});
  Put(u"&#x");
  // Writes four digits with leading zeros, so a tab comes out as "&#x0009;".
  for (int shift = 12; shift >= 0; shift -= 4) Put(kHexLower[(ch >> shift) & 15]);
  Put(u';');
  CheckFlush();
}

// The low half is the first parameter. Both must be proper halves of a pair: DE00 and D83D give
// "&#x1f600;". Digits are collected from the lowest up and then written in reverse.
void TdxXmlEncodedRawTextWriter::WriteSurrogateCharEntity(char16_t lowChar, char16_t highChar) {
  unsigned cp = (highChar - 0xD800u) * 1024u + (lowChar - 0xDC00u) + 0x10000u;
  Put(u"&#x");
  char16_t digits[8];
  int n = 0;
  do {
    digits[n++] = kHexLower[cp & 15];
    cp >>= 4;
  } while (cp);
  while (n) Put(digits[--n]);
  Put(u';');
  CheckFlush();
}

void TdxXmlEncodedRawTextWriter::Close() {
  try {
    FlushCharBuffer();
  } catch (...) {
    writeToNull_ = true;
    throw;
  }
  // Later calls still fill the buffer, but their text no longer reaches the stream. The stream
  // itself is not closed here.
  writeToNull_ = true;
}

}  // namespace ktv
