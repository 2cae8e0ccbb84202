// Colour values of the HTML reader: the 148 CSS named colours, the markup
// colour parser of tables and borders, and the colour reader of tag
// attributes.  Colours are opaque ARGB; 0 is the empty colour.
#pragma once

#include "components/richedit/model/Types.h"

#include <string_view>

// The CSS named colours (case-insensitive), else the markup colour parser.
richedit::Color ParseCssColor(std::u16string_view text);
// "#" with 3, 4, 6 or 8 hexadecimal digits, six digits without "#",
// "rgb(" with three numbers, and the platform's colour names.
richedit::Color ImportColor(std::u16string_view text);
// The colour of a tag attribute ("#f00", "ff0000", "rgb(1,2,3)", "red").
richedit::Color GetColorValue(std::u16string_view text);

// The platform's colour names: the web colours and the system colours
// (lower-case lookup); 0 when the name is not one of them.
richedit::Color GetColorByName(std::u16string_view name);

// The CSS named-colour table in its order, for tests and dumps.
struct TdxCssNamedColor {
  const char* name;
  richedit::Color color;
};
const TdxCssNamedColor* CssNamedColors(size_t& count);
