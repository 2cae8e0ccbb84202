// MAPITagNames: the names and captions of the standard MAPI properties, in
// their fixed order (MapiTagNames.def); an identifier of several rows takes
// the first row's name.
#pragma once

#include <cstdint>
#include <span>

struct TMapiTagName {
  uint32_t tag;
  const char* name;
  const char* description;
};

std::span<const TMapiTagName> MAPITagNames();
// The first row with this property identifier; null when none has it.
const TMapiTagName* FindTagName(uint16_t identifier);
