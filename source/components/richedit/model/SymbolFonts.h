// The two symbol fonts documents use for bullets and signs: their
// characters come as the byte itself or in the private area at F000 + byte,
// and are shown and written as the Unicode characters they draw.
#pragma once

#include <string_view>

namespace richedit {

enum class SymbolFont { None, Symbol, Wingdings };

// The font a name stands for, letter case aside.
SymbolFont SymbolFontOf(std::u16string_view name);

// The Unicode character for c of a run in font.  One in the private area of
// another font is taken for one of the bullets Word offers (Wingdings), else
// for Symbol's.  A symbol-font character without a Unicode one gives its byte,
// or with keepUnknown its private-area code F000 + byte (as a text keeps it).
char16_t SymbolFontCharacter(char16_t c, SymbolFont font, bool keepUnknown = false);

}  // namespace richedit
