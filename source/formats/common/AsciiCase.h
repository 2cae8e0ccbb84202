// Upper-casing of the letters a to z only, the same in every locale: file
// extensions, charset and tag names, keys compared without regard to case.
#pragma once

#include <concepts>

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
