// The archive's wildcard rule ("*" and "?", no case folding) and the ASCII
// upper-casing that its callers apply to both sides.
#pragma once

#include <QString>
#include <QStringView>

// Runs in time linear in pattern and text length times the number of stars'
// retries of one segment, never exponential.  Quirks kept: "*" and "*.*"
// match everything; a "*" reached at the end of the text fails unless it is
// the pattern's last unit; a "*" followed by exactly "*" or "*.*" matches.
bool WildcardMatch(QStringView pattern, QStringView text);

// Upper-cases the letters a to z only (AsciiUpper of formats/common/AsciiCase.h).
QString UpperAscii(QStringView text);
// Equal after UpperAscii of both sides.
bool EqualsIgnoringAsciiCase(QStringView a, QStringView b);
