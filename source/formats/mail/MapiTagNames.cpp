/*
 * Expands the rows of the definition file into one constant table, which the lookup scans from the
 * top by the tag's upper half.
 */
#include "formats/mail/MapiTagNames.h"

namespace {

constexpr TMapiTagName kTagNames[] = {
#define MAPI_TAG(tag, name, description) {tag, name, description},
#include "formats/mail/MapiTagNames.def"
#undef MAPI_TAG
};

}  // namespace

std::span<const TMapiTagName> MAPITagNames() { return kTagNames; }

const TMapiTagName* FindTagName(uint16_t identifier) {
  for (const TMapiTagName& row : kTagNames)
    if (uint16_t(row.tag >> 16) == identifier) return &row;
  return nullptr;
}
