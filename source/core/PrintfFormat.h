// printf-style formatting of 8-bit (UTF-8) texts into a bounded buffer, as the
// debug log and the message boxes take them.
//
// Wide texts are passed as "%ls" with a QString, std::u16string or a wide
// character pointer; they are converted to UTF-8 and the format is adjusted, so
// the C library never converts wide characters through the locale.  Numbers and
// 8-bit pointers pass through unchanged.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <deque>
#include <string>
#include <type_traits>

namespace ktv::core {

namespace detail {

using TextKeeper = std::deque<QByteArray>;

template <typename T>
concept PlainPrintfArg =
    (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T> ||
     std::is_null_pointer_v<T>) &&
    !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, wchar_t> &&
    !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char16_t>;

template <PlainPrintfArg T>
T PrintfArg(TextKeeper&, T value) {
  return value;
}
const char* PrintfArg(TextKeeper& keep, const QString& text);
const char* PrintfArg(TextKeeper& keep, const std::u16string& text);
const char* PrintfArg(TextKeeper& keep, const std::string& text);
const char* PrintfArg(TextKeeper& keep, const QByteArray& text);
const char* PrintfArg(TextKeeper& keep, const wchar_t* text);
const char* PrintfArg(TextKeeper& keep, const char16_t* text);

// The format with every "%ls" (and "%lc") turned into its 8-bit form.
QByteArray NarrowFormat(const char* format);
// vsnprintf into a buffer of bufferSize bytes: at most bufferSize - 1 bytes,
// never a partial UTF-8 character at the cut.
QByteArray FormatBounded(std::size_t bufferSize, const char* format, ...);

}  // namespace detail

template <typename... Args>
QByteArray FormatPrintf(std::size_t bufferSize, const char* format, const Args&... args) {
  detail::TextKeeper keep;
  const QByteArray narrow = detail::NarrowFormat(format);
  return detail::FormatBounded(bufferSize, narrow.constData(), detail::PrintfArg(keep, args)...);
}

}  // namespace ktv::core
