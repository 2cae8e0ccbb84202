// Upper-casing of the letters a to z only, the same in every locale: file
// extensions, charset and tag names, keys compared without regard to case.
#pragma once

#include <concepts>
#include <string_view>

template <typename Char>
  requires std::same_as<Char, char> || std::same_as<Char, char16_t>
constexpr Char AsciiUpper(Char c) {
  return c >= Char('a') && c <= Char('z') ? Char(c - (Char('a') - Char('A'))) : c;
}

// The text with AsciiUpper applied to each unit (std::string, std::u16string).
template <typename Text>
Text AsciiUpperCase(Text text) {
  for (auto& c : text) c = AsciiUpper(c);
  return text;
}

// Equal once AsciiUpper is applied to both.
template <typename Char>
  requires std::same_as<Char, char> || std::same_as<Char, char16_t>
constexpr bool AsciiEqualsIgnoringCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}
