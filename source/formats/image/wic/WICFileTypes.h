// The file types only the platform imaging component reads, by extension:
// the engine's name lookup and the window's notice share the list.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

struct TIEWICFileType {
  const char* Extensions;  // "*.EXT;*.EXT", upper case
  int32_t FileType;
};

// In the order the engine's name lookup tries them.
inline constexpr TIEWICFileType kIEWICFileTypes[] = {
    {"*.HDP;*.WDP;*.JXR", 29},
    {"*.DDS", 32},
    {"*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS;*.AVIF;*.AVIFS", 33},
    {"*.WEBP", 34},
};

// Whether an extension (".webp", any case) is one of these types.
inline bool IEIsWICExtension(std::string_view ext) {
  if (ext.size() < 2 || ext[0] != '.') return false;
  std::string token = "*";
  for (char c : ext) token += char(std::toupper(static_cast<unsigned char>(c)));
  for (const TIEWICFileType& t : kIEWICFileTypes) {
    const std::string list = std::string(t.Extensions) + ";";
    if (list.find(token + ";") != std::string::npos) return true;
  }
  return false;
}
