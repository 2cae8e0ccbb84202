/*
 * Compares GUIDs, turns them into braced text and back, and gives result codes a readable form.
 * Parsing collects sixteen bytes in text order and builds the fields from them, so text from the
 * formatter parses back to an equal GUID.
 */
#include "platform/com/ComBase.h"

#include <cstdio>
#include <cstring>

bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

std::string StringFromGUID(const GUID& guid) {
  // Two braces, four dashes and 32 hex digits make 38 characters, plus the terminator.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(guid.Data1),
                unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes hex digits in either case. *guid is written only after the whole text has passed, so a
// refused text leaves it as it was.
bool GUIDFromString(const char* text, GUID* guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: the dashes at fixed places.
  static const char kPattern[] = "{........-....-....-....-............}";
  if (text == nullptr || std::strlen(text) != sizeof kPattern - 1) return false;
  uint8_t bytes[16];
  int count = 0;
  for (size_t i = 0; i + 1 < sizeof kPattern; ++i) {
    if (kPattern[i] != '.') {
      if (text[i] != kPattern[i]) return false;
      continue;
    }
    // A byte is read as a pair, and the extra ++i below steps over its second digit: "1F" gives
    // high 1 and low 15, so 0x1F.
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0 || kPattern[i + 1] != '.') return false;
    bytes[count++] = uint8_t(high << 4 | low);
    ++i;
  }
  // The first three fields are numbers in the text, most significant byte first, whatever the
  // machine's byte order: "0000010E" gives 0x10E.
  guid->Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  guid->Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
  guid->Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return true;
}

std::string HResultText(HRESULT hr) {
  static const struct {
    HRESULT code;
    const char* name;
  } kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {DV_E_FORMATETC, "DV_E_FORMATETC"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {SELFREG_E_CLASS, "SELFREG_E_CLASS"},
  };
  for (const auto& entry : kNames)
    if (entry.code == hr) return entry.name;
  // The cast makes a negative code print as its eight hex digits.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}
