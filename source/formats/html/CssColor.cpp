/*
 * Reads colour text in the spellings found in style sheets and markup. ImportColor and
 * GetColorValue each try several forms in turn, and the shared value 0 for "not a colour" is what
 * lets one attempt fall through to the next. ParseCssColor puts the CSS names in front of
 * ImportColor. Names are looked up in two tables that are built on first use, the platform table
 * being the CSS table plus the system colours. The two parsers treat out-of-range numbers and
 * blanks differently, so their helpers are not interchangeable.
 */
#include "formats/html/CssColor.h"

#include "formats/common/SplitText.h"
#include "formats/html/HtmlText.h"

#include <string>
#include <unordered_map>

using richedit::Color;

namespace {

// Sets the alpha byte to 255. This is what keeps black, 0xFF000000, apart from 0, the empty colour
// that the parsers return on failure.
constexpr Color Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

// CSS Color Module Level 4, both spellings of every grey.
constexpr TdxCssNamedColor kNamedColors[] = {
    {"AliceBlue", Opaque(0xF0F8FF)},       {"AntiqueWhite", Opaque(0xFAEBD7)},
    {"Aqua", Opaque(0x00FFFF)},            {"Aquamarine", Opaque(0x7FFFD4)},
    {"Azure", Opaque(0xF0FFFF)},           {"Beige", Opaque(0xF5F5DC)},
    {"Bisque", Opaque(0xFFE4C4)},          {"Black", Opaque(0x000000)},
    {"BlanchedAlmond", Opaque(0xFFEBCD)},  {"Blue", Opaque(0x0000FF)},
    {"BlueViolet", Opaque(0x8A2BE2)},      {"Brown", Opaque(0xA52A2A)},
    {"BurlyWood", Opaque(0xDEB887)},       {"CadetBlue", Opaque(0x5F9EA0)},
    {"Chartreuse", Opaque(0x7FFF00)},      {"Chocolate", Opaque(0xD2691E)},
    {"Coral", Opaque(0xFF7F50)},           {"CornflowerBlue", Opaque(0x6495ED)},
    {"Cornsilk", Opaque(0xFFF8DC)},        {"Crimson", Opaque(0xDC143C)},
    {"Cyan", Opaque(0x00FFFF)},            {"DarkBlue", Opaque(0x00008B)},
    {"DarkCyan", Opaque(0x008B8B)},        {"DarkGoldenRod", Opaque(0xB8860B)},
    {"DarkGray", Opaque(0xA9A9A9)},        {"DarkGrey", Opaque(0xA9A9A9)},
    {"DarkGreen", Opaque(0x006400)},       {"DarkKhaki", Opaque(0xBDB76B)},
    {"DarkMagenta", Opaque(0x8B008B)},     {"DarkOliveGreen", Opaque(0x556B2F)},
    {"DarkOrange", Opaque(0xFF8C00)},      {"DarkOrchid", Opaque(0x9932CC)},
    {"DarkRed", Opaque(0x8B0000)},         {"DarkSalmon", Opaque(0xE9967A)},
    {"DarkSeaGreen", Opaque(0x8FBC8F)},    {"DarkSlateBlue", Opaque(0x483D8B)},
    {"DarkSlateGray", Opaque(0x2F4F4F)},   {"DarkSlateGrey", Opaque(0x2F4F4F)},
    {"DarkTurquoise", Opaque(0x00CED1)},   {"DarkViolet", Opaque(0x9400D3)},
    {"DeepPink", Opaque(0xFF1493)},        {"DeepSkyBlue", Opaque(0x00BFFF)},
    {"DimGray", Opaque(0x696969)},         {"DimGrey", Opaque(0x696969)},
    {"DodgerBlue", Opaque(0x1E90FF)},      {"FireBrick", Opaque(0xB22222)},
    {"FloralWhite", Opaque(0xFFFAF0)},     {"ForestGreen", Opaque(0x228B22)},
    {"Fuchsia", Opaque(0xFF00FF)},         {"Gainsboro", Opaque(0xDCDCDC)},
    {"GhostWhite", Opaque(0xF8F8FF)},      {"Gold", Opaque(0xFFD700)},
    {"GoldenRod", Opaque(0xDAA520)},       {"Gray", Opaque(0x808080)},
    {"Grey", Opaque(0x808080)},            {"Green", Opaque(0x008000)},
    {"GreenYellow", Opaque(0xADFF2F)},     {"HoneyDew", Opaque(0xF0FFF0)},
    {"HotPink", Opaque(0xFF69B4)},         {"IndianRed", Opaque(0xCD5C5C)},
    {"Indigo", Opaque(0x4B0082)},          {"Ivory", Opaque(0xFFFFF0)},
    {"Khaki", Opaque(0xF0E68C)},           {"Lavender", Opaque(0xE6E6FA)},
    {"LavenderBlush", Opaque(0xFFF0F5)},   {"LawnGreen", Opaque(0x7CFC00)},
    {"LemonChiffon", Opaque(0xFFFACD)},    {"LightBlue", Opaque(0xADD8E6)},
    {"LightCoral", Opaque(0xF08080)},      {"LightCyan", Opaque(0xE0FFFF)},
    {"LightGoldenRodYellow", Opaque(0xFAFAD2)}, {"LightGray", Opaque(0xD3D3D3)},
    {"LightGrey", Opaque(0xD3D3D3)},       {"LightGreen", Opaque(0x90EE90)},
    {"LightPink", Opaque(0xFFB6C1)},       {"LightSalmon", Opaque(0xFFA07A)},
    {"LightSeaGreen", Opaque(0x20B2AA)},   {"LightSkyBlue", Opaque(0x87CEFA)},
    {"LightSlateGray", Opaque(0x778899)},  {"LightSlateGrey", Opaque(0x778899)},
    {"LightSteelBlue", Opaque(0xB0C4DE)},  {"LightYellow", Opaque(0xFFFFE0)},
    {"Lime", Opaque(0x00FF00)},            {"LimeGreen", Opaque(0x32CD32)},
    {"Linen", Opaque(0xFAF0E6)},           {"Magenta", Opaque(0xFF00FF)},
    {"Maroon", Opaque(0x800000)},          {"MediumAquaMarine", Opaque(0x66CDAA)},
    {"MediumBlue", Opaque(0x0000CD)},      {"MediumOrchid", Opaque(0xBA55D3)},
    {"MediumPurple", Opaque(0x9370DB)},    {"MediumSeaGreen", Opaque(0x3CB371)},
    {"MediumSlateBlue", Opaque(0x7B68EE)}, {"MediumSpringGreen", Opaque(0x00FA9A)},
    {"MediumTurquoise", Opaque(0x48D1CC)}, {"MediumVioletRed", Opaque(0xC71585)},
    {"MidnightBlue", Opaque(0x191970)},    {"MintCream", Opaque(0xF5FFFA)},
    {"MistyRose", Opaque(0xFFE4E1)},       {"Moccasin", Opaque(0xFFE4B5)},
    {"NavajoWhite", Opaque(0xFFDEAD)},     {"Navy", Opaque(0x000080)},
    {"OldLace", Opaque(0xFDF5E6)},         {"Olive", Opaque(0x808000)},
    {"OliveDrab", Opaque(0x6B8E23)},       {"Orange", Opaque(0xFFA500)},
    {"OrangeRed", Opaque(0xFF4500)},       {"Orchid", Opaque(0xDA70D6)},
    {"PaleGoldenRod", Opaque(0xEEE8AA)},   {"PaleGreen", Opaque(0x98FB98)},
    {"PaleTurquoise", Opaque(0xAFEEEE)},   {"PaleVioletRed", Opaque(0xDB7093)},
    {"PapayaWhip", Opaque(0xFFEFD5)},      {"PeachPuff", Opaque(0xFFDAB9)},
    {"Peru", Opaque(0xCD853F)},            {"Pink", Opaque(0xFFC0CB)},
    {"Plum", Opaque(0xDDA0DD)},            {"PowderBlue", Opaque(0xB0E0E6)},
    {"Purple", Opaque(0x800080)},          {"RebeccaPurple", Opaque(0x663399)},
    {"Red", Opaque(0xFF0000)},             {"RosyBrown", Opaque(0xBC8F8F)},
    {"RoyalBlue", Opaque(0x4169E1)},       {"SaddleBrown", Opaque(0x8B4513)},
    {"Salmon", Opaque(0xFA8072)},          {"SandyBrown", Opaque(0xF4A460)},
    {"SeaGreen", Opaque(0x2E8B57)},        {"SeaShell", Opaque(0xFFF5EE)},
    {"Sienna", Opaque(0xA0522D)},          {"Silver", Opaque(0xC0C0C0)},
    {"SkyBlue", Opaque(0x87CEEB)},         {"SlateBlue", Opaque(0x6A5ACD)},
    {"SlateGray", Opaque(0x708090)},       {"SlateGrey", Opaque(0x708090)},
    {"Snow", Opaque(0xFFFAFA)},            {"SpringGreen", Opaque(0x00FF7F)},
    {"SteelBlue", Opaque(0x4682B4)},       {"Tan", Opaque(0xD2B48C)},
    {"Teal", Opaque(0x008080)},            {"Thistle", Opaque(0xD8BFD8)},
    {"Tomato", Opaque(0xFF6347)},          {"Turquoise", Opaque(0x40E0D0)},
    {"Violet", Opaque(0xEE82EE)},          {"Wheat", Opaque(0xF5DEB3)},
    {"White", Opaque(0xFFFFFF)},           {"WhiteSmoke", Opaque(0xF5F5F5)},
    {"Yellow", Opaque(0xFFFF00)},          {"YellowGreen", Opaque(0x9ACD32)},
};
// Ties the table to its expected length, so a row added or lost by mistake stops the build.
static_assert(std::size(kNamedColors) == 148);

// The system colours of the platform's table, at the values of a default desktop.
constexpr TdxCssNamedColor kSystemColors[] = {
    {"activeborder", Opaque(0xB4B4B4)},     {"activecaption", Opaque(0x99B4D1)},
    {"appworkspace", Opaque(0xABABAB)},     {"background", Opaque(0x000000)},
    {"buttonface", Opaque(0xF0F0F0)},       {"buttonshadow", Opaque(0xA0A0A0)},
    {"buttontext", Opaque(0x000000)},       {"captiontext", Opaque(0x000000)},
    {"graytext", Opaque(0x6D6D6D)},         {"highlight", Opaque(0x0078D7)},
    {"highlighttext", Opaque(0xFFFFFF)},    {"inactiveborder", Opaque(0xF4F7FC)},
    {"inactivecaption", Opaque(0xBFCDDB)},  {"inactivecaptiontext", Opaque(0x000000)},
    {"infobackground", Opaque(0xFFFFE1)},   {"infotext", Opaque(0x000000)},
    {"menu", Opaque(0xF0F0F0)},             {"menutext", Opaque(0x000000)},
    {"scrollbar", Opaque(0xC8C8C8)},        {"threeddarkshadow", Opaque(0x696969)},
    {"buttonhighlight", Opaque(0xFFFFFF)},  {"window", Opaque(0xFFFFFF)},
    {"windowframe", Opaque(0x646464)},      {"windowtext", Opaque(0x000000)},
};

// Names compare without regard to ASCII case, without a lower-cased copy.
struct FoldedHash {
  using is_transparent = void;
  // Folds each character before mixing it in, so "Red" and "RED" get the same hash. It has to fold
  // the same way as FoldedEqual: if two names compared equal but hashed differently, a lookup
  // would miss. The is_transparent marks let find() take a string view without building a string.
  size_t operator()(std::u16string_view text) const {
    size_t h = 1469598103934665603ull;
    for (char16_t c : text) h = (h ^ html::LowerChar(c)) * 1099511628211ull;
    return h;
  }
};
struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const { return html::EqualsIgnoreCase(a, b); }
};
using ColorTable = std::unordered_map<std::u16string, Color, FoldedHash, FoldedEqual>;

// Built on the first call and kept for the rest of the run. Keys are stored in lower case,
// although lookups ignore case anyway.
const ColorTable& CssNames() {
  static const ColorTable table = [] {
    ColorTable t;
    for (const TdxCssNamedColor& c : kNamedColors) t.emplace(html::LowerCase(html::FromAscii(c.name)), c.color);
    return t;
  }();
  return table;
}

const ColorTable& PlatformNames() {
  static const ColorTable table = [] {
    // Starts from a copy of the CSS names. emplace leaves an existing key alone, so a system name
    // that matched a CSS name would keep the CSS colour.
    ColorTable t = CssNames();
    for (const TdxCssNamedColor& c : kSystemColors) t.emplace(html::FromAscii(c.name), c.color);
    return t;
  }();
  return table;
}

// Returns -1 for anything but a hexadecimal digit, so callers test the text with AllHex before
// they compute with the result.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool AllHex(std::u16string_view text) {
  for (char16_t c : text)
    if (HexDigit(c) < 0) return false;
  // Empty text counts as not hexadecimal, which makes a lone "#" fail in HashColor.
  return !text.empty();
}

// Expects text that passed AllHex, with at most eight digits; further digits would push the first
// ones out of the 32 bits.
uint32_t HexValue(std::u16string_view text) {
  uint32_t v = 0;
  for (char16_t c : text) v = v * 16 + uint32_t(HexDigit(c));
  return v;
}

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" after the "#".
Color HashColor(std::u16string_view digits) {
  if (!AllHex(digits)) return 0;
  // Multiplying by 17 repeats a digit: "f" is 15 and gives 255 (0xFF), "8" gives 136 (0x88).
  auto twice = [&](size_t i) { return uint32_t(HexDigit(digits[i])) * 17; };
  switch (digits.size()) {
    case 3: return Opaque(twice(0) << 16 | twice(1) << 8 | twice(2));
    // Alpha is the last digit in the text but the top byte in the colour: "f008" becomes
    // 0x88FF0000. The text "0000" yields 0, the same value as the empty colour.
    case 4: return twice(3) << 24 | twice(0) << 16 | twice(1) << 8 | twice(2);
    case 6: return Opaque(HexValue(digits));
    // The same reordering for pairs: "ff000080" has alpha 0x80 and becomes 0x80FF0000.
    case 8: return HexValue(digits.substr(6, 2)) << 24 | HexValue(digits.substr(0, 6));
    default: return 0;
  }
}

// A decimal integer with an optional sign; false when the text is not one.
bool ParseInteger(std::u16string_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Empty text and a sign on its own are not numbers.
  if (i == text.size()) return false;
  value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    // Once the value has reached 2^40, further digits are still checked but no longer added. A
    // very long number therefore cannot overflow and stays far beyond any colour component.
    if (value < (int64_t(1) << 40)) value = value * 10 + (text[i] - u'0');
  }
  if (negative) value = -value;
  return true;
}

// "rgb(" followed by three integers and ")".
Color RgbFunction(std::u16string_view text) {
  // The prefix test comes first because it guarantees that the text is not empty, which back()
  // requires. With the closing parenthesis also present there are at least five characters, so the
  // size() - 5 below cannot wrap around.
  if (!html::StartsWithIgnoreCase(text, u"rgb(") || text.back() != u')') return 0;
  const std::vector<std::u16string_view> parts = SplitAt(text.substr(4, text.size() - 5), u',');
  if (parts.size() != 3) return 0;
  uint32_t rgb = 0;
  for (std::u16string_view part : parts) {
    int64_t v = 0;
    if (!ParseInteger(html::Trim(part), v)) return 0;
    // Components are clamped to 0 to 255: "rgb(300,-5,16)" gives 0xFFFF0010. ParseRGB wraps such
    // values instead.
    rgb = rgb << 8 | uint32_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return Opaque(rgb);
}

// Two hexadecimal digits, blanks allowed around them; 0 when they do not read.
uint32_t GetColor(std::u16string_view pair, bool& valid) {
  const std::u16string_view digits = html::TrimChars(pair, u" ");
  valid = AllHex(digits);
  const uint32_t v = valid ? HexValue(digits) : 0;
  // Zero is accepted only when written as exactly "00". A pair with a blank, such as " 7", reads
  // as 7, but " 0" is refused.
  if (v == 0 && pair != u"00") valid = false;
  return v;
}

Color GetColorByRgb(std::u16string_view text) {
  // Shorter text is refused here, which keeps the three substr calls below within range. Only the
  // first six characters are looked at.
  if (text.size() < 6) return 0;
  uint32_t rgb = 0;
  for (size_t offset : {0, 2, 4}) {
    bool valid = false;
    const uint32_t v = GetColor(text.substr(offset, 2), valid);
    if (!valid) return 0;
    rgb = rgb << 8 | v;
  }
  return Opaque(rgb);
}

// Takes the text after "rgb(". A number counts once a comma or a closing parenthesis follows it,
// so "1,2,3" without the parenthesis yields two numbers and gives 0.
Color ParseRGB(std::u16string_view text) {
  std::u16string collected;
  std::vector<int64_t> kept;
  for (char16_t c : text) {
    if (c == u',' || c == u')') {
      int64_t v = 0;
      // A piece that is not an integer is dropped without ending the parse; only the count of
      // numbers kept decides in the end.
      if (ParseInteger(collected, v)) kept.push_back(v);
      collected.clear();
    } else if (!html::IsWhiteSpace(c)) {
      // White space is skipped wherever it stands, even between digits, so "1 2" is collected as
      // 12.
      collected.push_back(c);
    }
  }
  if (kept.size() != 3) return 0;
  // Keeps the low byte of each number, so 300 becomes 44 and -1 becomes 255.
  return Opaque(uint32_t(kept[0] & 0xFF) << 16 | uint32_t(kept[1] & 0xFF) << 8 | uint32_t(kept[2] & 0xFF));
}

}  // namespace

const TdxCssNamedColor* CssNamedColors(size_t& count) {
  count = std::size(kNamedColors);
  return kNamedColors;
}

Color GetColorByName(std::u16string_view name) {
  const ColorTable& table = PlatformNames();
  auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

Color ImportColor(std::u16string_view text) {
  text = html::Trim(text);
  if (text.empty()) return 0;
  if (text[0] == u'#') return HashColor(text.substr(1));
  // Hexadecimal text without "#" is tried before the names. Six-letter names such as "orange"
  // contain other letters and pass on to the lookup.
  if (text.size() == 6 && AllHex(text)) return Opaque(HexValue(text));
  // Black counts as success here because RgbFunction returns opaque colours, and 0xFF000000 is not
  // 0.
  if (Color c = RgbFunction(text)) return c;
  return GetColorByName(text);
}

// Names outside the CSS table, such as the system colours, are still found, because ImportColor
// ends with the platform table.
Color ParseCssColor(std::u16string_view text) {
  const ColorTable& table = CssNames();
  auto it = table.find(html::Trim(text));
  return it != table.end() ? it->second : ImportColor(text);
}

// Does not trim its input, unlike ImportColor, so a leading blank keeps "#" and "rgb(" from being
// recognised.
Color GetColorValue(std::u16string_view text) {
  if (!text.empty() && text[0] == u'#') {
    const std::u16string_view digits = text.substr(1);
    if (digits.size() == 6) return GetColorByRgb(digits);
    if (digits.size() == 3) {
      std::u16string doubled;
      // Doubles each digit so that the six-digit reader can be used: "f80" becomes "ff8800".
      for (char16_t c : digits) doubled.append(2, c);
      return GetColorByRgb(doubled);
    }
    // Other lengths after "#" end up here with the "#" still in place. No name in the table starts
    // with it, so the result is 0.
    return GetColorByName(text);
  }
  // Each attempt runs only while the colour is still 0. "yellow" has six characters, fails as
  // hexadecimal and is then found by name.
  Color color = text.size() == 6 ? GetColorByRgb(text) : 0;
  if (color == 0 && html::StartsWithIgnoreCase(text, u"rgb(")) color = ParseRGB(text.substr(4));
  if (color == 0) color = GetColorByName(text);
  return color;
}
