/*
 * Formats printf-style text into a fixed stack buffer and drops a UTF-8 character that the
 * buffer's end has cut in two.
 */
#include "regext/LogMessage.h"

#include <cstdarg>
#include <cstdio>

namespace regext {

QByteArray FormatBounded(const char* format, ...) {
  char buffer[kLogMessageBuffer];
  va_list args;
  va_start(args, format);
  const int needed = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (needed < 0) return QByteArray();
  qsizetype length = needed < int(sizeof buffer) ? needed : qsizetype(sizeof buffer) - 1;
  if (needed >= int(sizeof buffer)) {
    // Back off to the start of a cut UTF-8 character.
    qsizetype start = length;
    while (start > 0 && (static_cast<unsigned char>(buffer[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0 && static_cast<unsigned char>(buffer[start - 1]) >= 0xC0) {
      const unsigned char lead = static_cast<unsigned char>(buffer[start - 1]);
      const qsizetype size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      // A three-byte character starting at 8189 has only two bytes within the length 8191; 2 < 3,
      // so the length becomes 8189.
      if (length - (start - 1) < size) length = start - 1;
    }
  }
  return QByteArray(buffer, length);
}

}  // namespace regext
