#include "archive/Wildcard.h"

#include "core/StringUtils.h"
#include "formats/common/AsciiCase.h"

namespace {

bool MatchesEverything(QStringView pattern) {
  return EqualsIgnoringAsciiCase(pattern, u"*") || EqualsIgnoringAsciiCase(pattern, u"*.*");
}

}  // namespace

QString UpperAscii(QStringView text) {
  QString out = text.toString();
  UpperCaseAscii(out);
  return out;
}

bool EqualsIgnoringAsciiCase(QStringView a, QStringView b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i].unicode()) != AsciiUpper(b[i].unicode())) return false;
  }
  return true;
}

bool WildcardMatch(QStringView pattern, QStringView text) {
  if (MatchesEverything(pattern)) return true;
  const qsizetype n = text.size();
  const qsizetype m = pattern.size();
  qsizetype p = 0;
  qsizetype t = 0;
  qsizetype star = -1;  // pattern position of the last star
  qsizetype mark = 0;   // text position that star's current try starts at
  for (;;) {
    if (p < m && pattern[p] == u'*') {
      if (p == m - 1) return true;
      // The first arrival at a star is its leftmost one: no later try of an
      // earlier star can reach it before the end of the text.
      if (t == n) return false;
      if (MatchesEverything(pattern.mid(p + 1))) return true;
      star = p;
      mark = t;
      ++p;
      continue;
    }
    if (p < m && t < n && (pattern[p] == u'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
      continue;
    }
    if (p == m && t == n) return true;
    // Retry: the last star takes one more unit; its last try starts at the
    // text's last unit.
    if (star < 0 || mark + 1 >= n) return false;
    ++mark;
    t = mark;
    p = star + 1;
  }
}
