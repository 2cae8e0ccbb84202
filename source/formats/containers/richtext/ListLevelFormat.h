// The list-level helpers the RTF, DOC and HTML formats share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A list level's display format ("%0:s.") from a level number text and the
// indexes of its placeholders: the index list starts with 0, holds one index
// per placeholder and ends with the text's length; the text's first
// character is addressed by no index.  Each placeholder becomes "%" + the
// value of its character + ":s"; the literal text between indexes keeps its
// characters with "%" doubled.  Indexes beyond the text are skipped.
std::u16string BuildListLevelDisplayFormat(const std::vector<int>& placeholderIndexes, std::u16string_view numberText);
