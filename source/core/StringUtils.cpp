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
    from = at + find.size();
  }
  result += QStringView(source).mid(from);
  return result;
}

void AppendBackslash(QString& path) {
  if (!path.endsWith(u'/')) path += u'/';
}

void UpperCaseAscii(QString& text) {
  for (QChar& c : text) c = QChar(AsciiUpper(char16_t(c.unicode())));
}
