/*
 * Replaces text parts, completes folder paths and upper-cases ASCII letters; the last two change
 * the caller's string in place.
 */
#include "core/StringUtils.h"

#include "formats/common/AsciiCase.h"

QString ReplaceAll(const QString& source, const QString& find, const QString& replacement) {
  if (find.isEmpty()) return source;
  QString result;
  result.reserve(source.size());
  qsizetype from = 0;
  for (qsizetype at = source.indexOf(find); at >= 0; at = source.indexOf(find, from)) {
    result += QStringView(source).mid(from, at - from);
    result += replacement;
    // Continues behind the match, so "aaa" with "aa" replaced by "b" gives "ba".
    from = at + find.size();
  }
  result += QStringView(source).mid(from);
  return result;
}

void AppendBackslash(QString& path) {
  // Only "/" counts as a separator here.
  if (!path.endsWith(u'/')) path += u'/';
}

void UpperCaseAscii(QString& text) {
  // A text without small letters is left as it is, unshared.
  const QChar* chars = text.constData();
  qsizetype at = 0;
  while (at < text.size() && AsciiUpper(char16_t(chars[at].unicode())) == chars[at].unicode()) ++at;
  if (at == text.size()) return;
  // data() detaches a shared string, so it is called only once a small letter is found; the
  // characters before it need no change.
  QChar* out = text.data();
  for (; at < text.size(); ++at) out[at] = QChar(AsciiUpper(char16_t(out[at].unicode())));
}
