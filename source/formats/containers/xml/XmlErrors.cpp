/*
 * Builds the texts that XML exceptions carry and converts strings between UTF-8 and UTF-16. A
 * message starts as a template, dxFormat fills in arguments already turned into text, and a line
 * and position are appended when the line is not zero. The result passes down the constructors to
 * Exception, which keeps the UTF-16 form and hands a UTF-8 copy to its base. The converters do not
 * throw on malformed input but put U+FFFD in its place.
 */
#include "formats/containers/xml/XmlErrors.h"

#include <vector>

namespace ktv {

// The base is initialized before the member, so the conversion reads message before it is moved
// from.
Exception::Exception(std::u16string message) : EFormatError(Utf16ToUtf8(message)), message_(std::move(message)) {}

std::u16string dxIntToStr(long long value) {
  std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

// Both %s and %d insert the next argument unchanged. An unknown specifier, a trailing % or too few
// arguments discard the whole result, while surplus arguments are ignored.
std::u16string dxFormat(std::u16string_view format, std::initializer_list<std::u16string_view> args) {
  std::u16string out;
  out.reserve(format.size() + 32);
  auto arg = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char16_t c = format[i];
    if (c != u'%') {
      out += c;
      continue;
    }
    if (++i >= format.size()) return {};
    if (format[i] == u'%') {
      out += u'%';
      continue;
    }
    if (format[i] != u's' && format[i] != u'd') return {};
    if (arg == args.end()) return {};
    out += *arg++;
  }
  return out;
}

static const char16_t kHexUpper[] = u"0123456789ABCDEF";

static std::u16string Hex(unsigned value, int minDigits, char16_t pad) {
  std::u16string digits;
  // The loop runs at least once, so zero still yields one digit. Hex(0x1F, 4, u'0') gives "001F".
  do {
    digits.insert(digits.begin(), kHexUpper[value & 15]);
    value >>= 4;
  } while (value);
  while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), pad);
  return digits;
}

std::u16string dxXmlFormatCodeUnit(char16_t code) { return u"0x" + Hex(code, 4, u'0'); }

EdxXmlArgumentException dxXmlCreateInvalidSurrogatePairException(char16_t lowChar, char16_t highChar) {
  return EdxXmlArgumentException(
      u"The surrogate pair (%s, %s) is invalid. A high surrogate character (0xD800 - 0xDBFF) must always be "
      u"paired with a low surrogate character (0xDC00 - 0xDFFF).",
      {dxXmlFormatCodeUnit(lowChar), dxXmlFormatCodeUnit(highChar)});
}

static std::u16string WithLineSuffix(std::u16string message, int line, int pos) {
  if (line == 0) return message;
  // The message goes in as an argument, so any % inside it is not read as a specifier.
  return dxFormat(u"%s Line %d, position %d", {message, dxIntToStr(line), dxIntToStr(pos)});
}

// The base gets the finished message, while res_ keeps the template with its specifiers unfilled.
EdxXmlException::EdxXmlException(std::u16string_view res, std::initializer_list<std::u16string_view> args,
                                 int lineNumber, int linePosition)
    : EdxException(WithLineSuffix(dxFormat(res, args), lineNumber, linePosition)),
      res_(res),
      lineNumber_(lineNumber),
      linePosition_(linePosition) {}

// Takes a finished message without running dxFormat, so a % in it stays literal.
EdxXmlException::EdxXmlException(Raw, std::u16string message, std::u16string res, int line, int pos)
    : EdxException(std::move(message)), res_(std::move(res)), lineNumber_(line), linePosition_(pos) {}

EdxXmlException EdxXmlException::FromMessage(std::u16string_view message, int lineNumber, int linePosition) {
  std::u16string text(message.empty() ? std::u16string_view(u"An XML error has occurred.") : message);
  if (!message.empty() && lineNumber == 0 && linePosition == 0)
    return EdxXmlException(Raw{}, text, {}, 0, 0);
  return EdxXmlException(Raw{}, WithLineSuffix(text, lineNumber, linePosition), {}, lineNumber, linePosition);
}

std::u16string EdxXmlException::BuildCharArg(char16_t invChar, char16_t nextChar) {
  // A high surrogate is joined with the unit after it; with nextChar zero it is returned alone.
  if (invChar >= 0xD800 && invChar <= 0xDBFF && nextChar != 0) return std::u16string{invChar, nextChar};
  if (invChar == 0) return u".";
  return std::u16string(1, invChar);
}

std::u16string EdxXmlException::BuildCharHex(char16_t invChar, char16_t nextChar) {
  if (invChar >= 0xD800 && invChar <= 0xDBFF && nextChar != 0) {
    // 0xD83D and 0xDE00 give 0xF400 | 0x200 = 0xF600, plus 0x10000 = 0x1F600.
    unsigned cp = (((invChar - 0xD800u) << 10) | (nextChar - 0xDC00u)) + 0x10000u;
    return u"0x" + Hex(cp, 2, u' ');
  }
  return u"0x" + Hex(invChar, 2, u' ');
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // No sequence yields more units than it has bytes, so this is enough for the whole result.
  out.reserve(s.size());
  size_t i = 0, n = s.size();
  auto cont = [&](size_t k) { return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += char16_t(b);
      ++i;
    } else if (b >= 0xC2 && b < 0xE0 && cont(i + 1)) {
      out += char16_t(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
      i += 2;
    } else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2)) {
      unsigned cp = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      // Overlong forms and encoded surrogates become one U+FFFD for all three bytes. E2 82 AC
      // gives 0x20AC.
      out += (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) ? char16_t(0xFFFD) : char16_t(cp);
      i += 3;
    } else if (b >= 0xF0 && b < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      unsigned cp = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      if (cp < 0x10000 || cp > 0x10FFFF) {
        out += char16_t(0xFFFD);
      } else {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
      }
      i += 4;
    } else {
      // Only one byte is skipped after a bad lead or a cut-off sequence, so decoding resumes at
      // the very next byte.
      out += char16_t(0xFFFD);
      ++i;
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner would have no valid UTF-8 form.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      // 0x1F600 becomes F0 9F 98 80.
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace ktv
