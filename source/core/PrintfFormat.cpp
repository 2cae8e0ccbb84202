/*
 * Prepares printf arguments and formats, then prints them into a buffer of fixed size.
 * FormatPrintf first narrows the format, then converts each argument with a PrintfArg overload,
 * and last calls FormatBounded. Converted texts live in the caller's TextKeeper, which must
 * outlast the vsnprintf call.
 */
#include "core/PrintfFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ktv::core::detail {

namespace {

const char* Keep(TextKeeper& keep, QByteArray bytes) {
  // A deque does not move its elements on push_back, so pointers returned for earlier arguments
  // stay valid.
  keep.push_back(std::move(bytes));
  return keep.back().constData();
}

// Drops a UTF-8 sequence that the cut left incomplete at the end.
void TrimPartialCharacter(QByteArray& text) {
  int i = text.size();
  int continuation = 0;
  // Steps back over at most three continuation bytes, the most that a UTF-8 character has.
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80 && continuation < 3) {
    --i;
    ++continuation;
  }
  if (i == 0) return;
  const auto lead = static_cast<unsigned char>(text[i - 1]);
  if (lead < 0x80) return;
  int expected = 0;
  if ((lead & 0xE0) == 0xC0) expected = 1;
  else if ((lead & 0xF0) == 0xE0) expected = 2;
  else if ((lead & 0xF8) == 0xF0) expected = 3;
  // Example: E2 82 AC cut after 82 has one continuation byte where E2 expects two, so both bytes
  // go.
  if (continuation < expected) text.truncate(i - 1);
}

}  // namespace

const char* PrintfArg(TextKeeper& keep, const QString& text) { return Keep(keep, text.toUtf8()); }

const char* PrintfArg(TextKeeper& keep, const std::u16string& text) {
  return Keep(keep, QString::fromStdU16String(text).toUtf8());
}

// Nothing is kept here: the pointer refers to the caller's own string, which lives through the
// formatting.
const char* PrintfArg(TextKeeper&, const std::string& text) { return text.c_str(); }

const char* PrintfArg(TextKeeper&, const QByteArray& text) { return text.constData(); }

const char* PrintfArg(TextKeeper& keep, const wchar_t* text) {
  return Keep(keep, text ? QString::fromWCharArray(text).toUtf8() : QByteArray("(null)"));
}

const char* PrintfArg(TextKeeper& keep, const char16_t* text) {
  return Keep(keep, text ? QString::fromUtf16(text).toUtf8() : QByteArray("(null)"));
}

QByteArray NarrowFormat(const char* format) {
  QByteArray out;
  if (!format) return out;
  const std::size_t length = std::strlen(format);
  out.reserve(static_cast<qsizetype>(length));
  for (std::size_t i = 0; i < length; ++i) {
    out.append(format[i]);
    if (format[i] != '%') continue;
    // Copy flags, width, precision and length up to the conversion; drop a
    // single 'l' in front of 's' or 'c'.
    std::size_t j = i + 1;
    while (j < length && std::strchr("-+ #0123456789.*", format[j])) out.append(format[j++]);
    // "%-10ls" becomes "%-10s", while "%ld" keeps its 'l' because the argument is still a long.
    if (j + 1 < length && format[j] == 'l' && (format[j + 1] == 's' || format[j + 1] == 'c')) ++j;
    i = j - 1;
    // Taking the conversion character here keeps the second '%' of "%%" from starting a new
    // conversion.
    if (j < length) {
      out.append(format[j]);
      i = j;
    }
  }
  return out;
}

QByteArray FormatBounded(std::size_t bufferSize, const char* format, ...) {
  if (bufferSize == 0 || !format) return {};
  std::vector<char> buffer(bufferSize, '\0');
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer.data(), bufferSize, format, args);
  va_end(args);
  if (written < 0) return {};
  QByteArray text(buffer.data(), static_cast<qsizetype>(std::strlen(buffer.data())));
  // vsnprintf returns the full length it needed, so a result of bufferSize or more means the text
  // was cut.
  if (static_cast<std::size_t>(written) >= bufferSize) TrimPartialCharacter(text);
  return text;
}

}  // namespace ktv::core::detail
