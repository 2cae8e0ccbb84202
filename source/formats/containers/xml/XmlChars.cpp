/*
 * Builds the character class table and holds small string helpers used around it. The table is
 * computed at compile time by or-ing one flag per class over lists of ranges, so it is ready
 * before any start-up code runs. Replacement works in two steps: CreateReplacementInfo lists the
 * hits from the end of the text to its start, and PerformReplacements applies them in that order
 * within a buffer borrowed from the caller.
 */
#include "formats/containers/xml/XmlChars.h"

#include <chrono>
#include <memory>

#include "formats/containers/xml/XmlHelper.h"

namespace ktv {

namespace {

// Both ends are included.
struct Range {
  char16_t first, last;
};

#include "formats/containers/xml/XmlCharRanges.inc"

constexpr Range kWhitespaceRanges[] = {{0x09, 0x0A}, {0x0D, 0x0D}, {0x20, 0x20}};
constexpr Range kCharDataRanges[] = {{0x09, 0x0A}, {0x0D, 0x0D}, {0x20, 0xD7FF}, {0xE000, 0xFFFD}};
// The gaps are "&" (0x26), "<" (0x3C) and "]" (0x5D); tab and line ends are left out too, as the
// list starts at 0x20.
constexpr Range kTextRanges[] = {{0x20, 0x25}, {0x27, 0x3B}, {0x3D, 0x5C}, {0x5E, 0xD7FF}, {0xE000, 0xFFFD}};
// The gaps here are both quotes, "&", "<" and ">".
constexpr Range kAttrValueRanges[] = {{0x20, 0x21}, {0x23, 0x25}, {0x28, 0x3B},
                                      {0x3D, 0x3D}, {0x3F, 0xD7FF}, {0xE000, 0xFFFD}};

template <size_t N>
constexpr void Mark(std::array<uint8_t, 65536>& table, const Range (&ranges)[N], uint8_t flag) {
  // The counter is wider than char16_t, so a range ending at 0xFFFF would still end the loop
  // instead of wrapping to 0.
  for (const Range& r : ranges)
    for (unsigned c = r.first; c <= r.last; ++c) table[c] |= flag;
}

constexpr std::array<uint8_t, 65536> BuildTable() {
  std::array<uint8_t, 65536> table{};
  Mark(table, kWhitespaceRanges, xccWhitespace);
  Mark(table, kLetterRanges, xccLetter);
  Mark(table, kLetterRanges, xccNameStart);
  table[u'_'] |= xccNameStart;
  Mark(table, kNameCharRanges, xccNameChar);
  Mark(table, kCharDataRanges, xccCharData);
  Mark(table, kNameCharRanges, xccNameCharAlt);
  Mark(table, kTextRanges, xccText);
  Mark(table, kAttrValueRanges, xccAttrValue);
  return table;
}

}  // namespace

constexpr std::array<uint8_t, 65536> dxXmlCharClassTable = BuildTable();

std::u16string TdxXmlConvert::DecodeName(std::u16string_view s) { return TdxXMLHelper::DecodeString(s); }
std::u16string TdxXmlConvert::EncodeName(std::u16string_view s) {
  return TdxXMLHelper::EncodeString(s, false, true, false);
}
std::u16string TdxXmlConvert::EncodeValue(std::u16string_view s) {
  return TdxXMLHelper::EncodeString(s, false, true, true);
}

TdxSecureStringHasher::TdxSecureStringHasher()
    : randomizer_(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count())) {}

// The seed takes part in the result, so hashes of hashers with different seeds cannot be compared.
// With seed 0 the key "a" gives 97, and the last step makes it 97 - 3 = 94.
int32_t TdxSecureStringHasher::GetHashCode(std::u16string_view key) const {
  uint32_t h = randomizer_;
  for (char16_t c : key) h += (h << 7) ^ c;
  h -= h >> 17;
  h -= h >> 11;
  h -= h >> 5;
  return static_cast<int32_t>(h);
}

void TdxReplacementInfo::Add(int charIndex, std::u16string replaceWith) {
  // One character goes and the replacement comes: five characters for one add 4, an empty
  // replacement adds -1.
  deltaLength_ += static_cast<int>(replaceWith.size()) - 1;
  items_.push_back({charIndex, std::move(replaceWith)});
}

std::unique_ptr<TdxReplacementInfo> TdxFastCharacterMultiReplacement::CreateReplacementInfo(
    std::u16string_view text, const TdxCharStringDictionary& table) const {
  std::unique_ptr<TdxReplacementInfo> info;
  // Going backwards puts the highest index first, so that a later replacement does not shift the
  // positions still to be done.
  for (size_t i = text.size(); i-- > 0;) {
    auto it = table.find(text[i]);
    if (it == table.end()) continue;
    if (!info) info = std::make_unique<TdxReplacementInfo>();
    info->Add(static_cast<int>(i), it->second);
  }
  return info;
}

// The text must not be a view of buffer_ itself, since the reserve may move that storage before
// the text is copied. Items must be in descending order of index, as CreateReplacementInfo leaves
// them.
std::u16string TdxFastCharacterMultiReplacement::PerformReplacements(std::u16string_view text,
                                                                     const TdxReplacementInfo* info) {
  if (!info) return std::u16string(text);
  size_t need = text.size() + std::max(0, info->DeltaLength());
  if (buffer_.capacity() < need) buffer_.reserve(need);
  buffer_.assign(text);
  for (const auto& item : info->Items()) {
    buffer_.erase(item.charIndex, 1);
    if (!item.replaceWith.empty()) buffer_.insert(item.charIndex, item.replaceWith);
  }
  std::u16string result = buffer_;
  buffer_.clear();
  return result;
}

std::u16string TdxFastCharacterMultiReplacement::PerformReplacements(std::u16string_view text,
                                                                     const TdxCharStringDictionary& table) {
  auto info = CreateReplacementInfo(text, table);
  return PerformReplacements(text, info.get());
}

}  // namespace ktv
