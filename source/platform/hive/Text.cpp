/*
 * Converts text between UTF-8 and UTF-16, folds case, trims white space and cuts UTF-8 to a
 * length. Both decoders step through the bytes with NextCodePoint and append with AppendCodePoint;
 * they differ in whether an invalid sequence ends the work or is replaced. The cutting functions
 * decode nothing: they tell characters apart by continuation bytes alone, so they expect valid
 * UTF-8.
 */
#include "platform/hive/Text.h"

#include "formats/common/Utf8.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace ktv::hive {

namespace {

void AppendCodePoint(std::u16string* out, uint32_t c) {
  if (c < 0x10000) {
    out->push_back(char16_t(c));
  } else {
    // U+1F600 leaves 0xF600 here; its upper bits give 0xD83D and its low ten bits 0xDE00.
    c -= 0x10000;
    out->push_back(char16_t(0xD800 + (c >> 10)));
    out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
  }
}

// Decodes one sequence at bytes[*at]; false (and *at unchanged) when it is
// invalid.
bool NextCodePoint(std::string_view bytes, size_t* at, uint32_t* c) {
  const size_t i = *at;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned lead = byte(i);
  if (lead < 0x80) {
    *c = lead;
    *at = i + 1;
    return true;
  }
  size_t length = 0;
  uint32_t value = 0;
  uint32_t minimum = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  // Callers keep *at below the size, so the subtraction cannot wrap.
  if (bytes.size() - i < length) return false;
  for (size_t k = 1; k < length; ++k) {
    const unsigned next = byte(i + k);
    if ((next & 0xC0) != 0x80) return false;
    value = value << 6 | (next & 0x3F);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return false;
  *c = value;
  *at = i + length;
  return true;
}

}  // namespace

bool DecodeUtf8Strict(std::string_view bytes, std::u16string* out) {
  out->clear();
  // No sequence yields more UTF-16 units than it has bytes, so this is enough room.
  out->reserve(bytes.size());
  size_t at = 0;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  while (at < bytes.size()) {
    uint32_t c = 0;
    // On failure *out keeps what was decoded before the bad sequence.
    if (!NextCodePoint(bytes, &at, &c)) return false;
    AppendCodePoint(out, c);
  }
  return true;
}

// Unlike the strict decoder, this keeps a leading U+FEFF.
std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    uint32_t c = 0;
    if (!NextCodePoint(bytes, &at, &c)) {
      c = 0xFFFD;
      // Advancing one byte lets decoding resume at the next valid lead: E2 82 41 gives two U+FFFD
      // and then "A".
      ++at;
    }
    AppendCodePoint(&out, c);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) { return dxUtf16ToUtf8(text); }

uint32_t FoldCodePoint(uint32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return uint32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT));
}

bool IsSpace(char16_t c) {
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return true;
  if (c < 0x80) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u16string_view Trimmed(std::u16string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view CutToChars(std::string_view text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuation(text[i])) continue;
    // Tested at the start of the following character, so the last one counted stays whole.
    if (chars == maxChars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

std::string_view CutToBytes(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte left out; while it continues a character, that character would be
  // split. "a" plus a two-byte letter, cut to 2 bytes, gives "a".
  size_t end = maxBytes;
  while (end > 0 && IsContinuation(text[end])) --end;
  return text.substr(0, end);
}

}  // namespace ktv::hive
