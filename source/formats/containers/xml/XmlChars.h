// Character classes of XML, name and value conversions, the seeded string
// hasher and single-character replacement.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ktv {

enum : uint8_t {
  xccWhitespace = 0x01,
  xccLetter = 0x02,
  xccNameStart = 0x04,
  xccNameChar = 0x08,
  xccCharData = 0x10,
  xccNameCharAlt = 0x20,
  xccText = 0x40,
  xccAttrValue = 0x80,
};

// One flag byte per UTF-16 code unit; surrogates belong to no class.
extern const std::array<uint8_t, 65536> dxXmlCharClassTable;

inline bool dxXmlIsClass(char16_t c, uint8_t flag) { return (dxXmlCharClassTable[c] & flag) != 0; }
inline bool dxIsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool dxIsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

class TdxXmlConvert {
 public:
  static std::u16string DecodeName(std::u16string_view s);
  static std::u16string EncodeName(std::u16string_view s);
  static std::u16string EncodeValue(std::u16string_view s);
};

class TdxSecureStringHasher {
 public:
  TdxSecureStringHasher();  // seeded from the clock
  explicit TdxSecureStringHasher(uint32_t seed) : randomizer_(seed) {}
  static bool Equals(std::u16string_view x, std::u16string_view y) { return x == y; }
  int32_t GetHashCode(std::u16string_view key) const;

 private:
  uint32_t randomizer_;
};

using TdxCharStringDictionary = std::unordered_map<char16_t, std::u16string>;

struct TdxReplacementItem {
  int charIndex;
  std::u16string replaceWith;
};

class TdxReplacementInfo {
 public:
  void Add(int charIndex, std::u16string replaceWith);
  const std::vector<TdxReplacementItem>& Items() const { return items_; }
  int DeltaLength() const { return deltaLength_; }

 private:
  std::vector<TdxReplacementItem> items_;
  int deltaLength_ = 0;
};

// Replaces single characters of a text by strings, using a caller's buffer.
class TdxFastCharacterMultiReplacement {
 public:
  explicit TdxFastCharacterMultiReplacement(std::u16string& buffer) : buffer_(buffer) {}
  virtual ~TdxFastCharacterMultiReplacement() = default;
  // Null when no character of the text has an entry.
  std::unique_ptr<TdxReplacementInfo> CreateReplacementInfo(std::u16string_view text,
                                                            const TdxCharStringDictionary& table) const;
  std::u16string PerformReplacements(std::u16string_view text, const TdxReplacementInfo* info);
  std::u16string PerformReplacements(std::u16string_view text, const TdxCharStringDictionary& table);

 private:
  std::u16string& buffer_;
};

}  // namespace ktv
