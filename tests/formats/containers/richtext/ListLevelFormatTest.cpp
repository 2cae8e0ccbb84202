// The list-level display format built from a level number text.
#include "formats/containers/richtext/ListLevelFormat.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(ListLevelFormat, PlaceholdersAndLiterals) {
  struct Case {
    std::vector<int> indexes;
    std::u16string text;
    std::u16string format;
  };
  const Case cases[] = {
      {{0, 1, 3}, u"\x02\x00."s, u"%0:s."},
      {{0, 1, 3, 5}, u"\x04\x00.\x01)"s, u"%0:s.%1:s)"},
      {{0, 3, 5}, u"\x04(%\x02)"s, u"(%%%2:s)"},
      {{0, 4}, u"\x03\x2022" u"ab"s, u"\x2022" u"ab"},
      {{0, 9, 3}, u"\x02\x00."s, u"\x00."s},  // an index past the text is skipped
      {{}, u"\x01x"s, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildListLevelDisplayFormat(c.indexes, c.text), c.format);
}

}  // namespace
