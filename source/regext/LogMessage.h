// printf-style formatting of one log message into a buffer of 8192 bytes, as
// TRegExt and KTVCFG write their lines.  QString and QByteArray arguments
// are passed as UTF-8 for "%s"; numbers and C strings pass unchanged.  A
// longer message is cut to 8191 bytes, never inside a UTF-8 character.
#pragma once

#include "core/PrintfFormat.h"

#include <cstddef>

namespace regext {

inline constexpr std::size_t kLogMessageBuffer = 8192;

template <typename... Args>
QByteArray FormatLogMessage(const char* format, const Args&... args) {
  return ktv::core::FormatPrintf(kLogMessageBuffer, format, args...);
}

}  // namespace regext
