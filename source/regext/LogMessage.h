// printf-style formatting of one log message into a buffer of 8192 bytes, as
// TRegExt and KTVCFG write their lines.  QString and QByteArray arguments
// are passed as UTF-8 for "%s"; numbers and C strings pass unchanged.  A
// longer message is cut to 8191 bytes, never inside a UTF-8 character.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <deque>
#include <type_traits>

namespace regext {

inline constexpr std::size_t kLogMessageBuffer = 8192;

QByteArray FormatBounded(const char* format, ...);

namespace detail {
inline const char* Pass(std::deque<QByteArray>& keep, const QString& text) {
  keep.push_back(text.toUtf8());
  return keep.back().constData();
}
inline const char* Pass(std::deque<QByteArray>&, const QByteArray& text) { return text.constData(); }
template <typename T>
  requires std::is_arithmetic_v<T> || std::is_same_v<T, const char*> || std::is_same_v<T, char*>
T Pass(std::deque<QByteArray>&, T value) {
  return value;
}
}  // namespace detail

template <typename... Args>
QByteArray FormatLogMessage(const char* format, const Args&... args) {
  std::deque<QByteArray> keep;
  return FormatBounded(format, detail::Pass(keep, args)...);
}

}  // namespace regext
