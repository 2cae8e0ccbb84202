/*
 * Produces RTF text in one growing buffer, from braces and control words up to escaped text, hex
 * data and shape properties. Two pieces of state link the calls: a flag that the last write was a
 * control word, so that following text or data is first set off by a blank, and a row length that
 * decides where hex data breaks its lines. Braces and further control words end a control word by
 * themselves and need no blank. Characters above 127 go through a virtual escape method, which the
 * double-byte builder overrides to choose another fallback.
 */
#include "formats/rtf/RtfBuilder.h"

#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"

#include <algorithm>
#include <array>

namespace {

// Two lowercase hex digits per byte value.
const std::array<std::array<char16_t, 2>, 256>& HexPairs() {
  static const auto table = [] {
    std::array<std::array<char16_t, 2>, 256> t{};
    const char16_t* digits = u"0123456789abcdef";
    for (int i = 0; i < 256; ++i) t[size_t(i)] = {digits[i >> 4], digits[i & 15]};
    return t;
  }();
  return table;
}

void AppendDecimal(std::u16string& out, int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so 24 leave room for the
  // terminating zero.
  char buffer[24];
  const int n = std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
  for (int i = 0; i < n; ++i) out += char16_t(buffer[i]);
}

// What WriteText writes for the marks it replaces; nullptr: none.
const char16_t* SpecialMark(char16_t ch) {
  // The control words carry their own blank, because WriteMarked clears the pending one. The empty
  // string for U+001F differs from nullptr: the character is dropped instead of being passed on to
  // AppendEscapedChar.
  switch (ch) {
    case 0x09: return u"\\tab ";
    case 0x0B: return u"\\line ";
    case 0x0C: return u"\\page ";
    case 0x0E: return u"\\column ";
    case 0x1F: return u"";
    case 0xA0: return u"\\~";
    case 0x2002: return u"\\u8194\\'3f";
    case 0x2003: return u"\\u8195\\'3f";
    case 0x2005: return u"\\u8197\\'3f";
    default: return nullptr;
  }
}

// What WritePCData writes: controls below U+001F and the three specials as hex escapes.
const std::array<std::u16string, 128>& PCDataMarks() {
  static const auto table = [] {
    // An entry left empty means that the character has no mark; WritePCData turns it into nullptr.
    std::array<std::u16string, 128> t{};
    auto add = [&](char16_t ch) { dxAppendRtfHexEscape(t[ch], uint8_t(ch)); };
    for (char16_t ch = 0; ch <= 0x1E; ++ch) add(ch);
    add(u'\\');
    add(u'{');
    add(u'}');
    return t;
  }();
  return table;
}

}  // namespace

TdxRtfBuilder::TdxRtfBuilder(const TEncoding* encoding)
    : FEncoding(encoding ? encoding : TdxEncoding::ANSI()) {}

void TdxRtfBuilder::WriteBlankIfNeeded() {
  // Without the blank, "\b" followed by the text "old" would be read as the control word "\bold".
  if (FIsPreviousWriteCommand) FRtfContent += u' ';
}

void TdxRtfBuilder::AddRowLength(int64_t amount) { FRowLength += amount; }

void TdxRtfBuilder::OpenGroup() {
  FRtfContent += u'{';
  FIsPreviousWriteCommand = false;
  AddRowLength(1);
}

void TdxRtfBuilder::CloseGroup() {
  FRtfContent += u'}';
  FIsPreviousWriteCommand = false;
  AddRowLength(1);
}

void TdxRtfBuilder::WriteCommand(std::string_view command) {
  for (char c : command) FRtfContent += char16_t(uint8_t(c));
  FIsPreviousWriteCommand = true;
  AddRowLength(int64_t(command.size()));
}

void TdxRtfBuilder::WriteCommand(std::string_view command, int32_t value) {
  for (char c : command) FRtfContent += char16_t(uint8_t(c));
  AppendDecimal(FRtfContent, value);
  FIsPreviousWriteCommand = true;
  AddRowLength(int64_t(command.size()));
}

// The value goes out as it is, so a caller must escape braces and backslashes itself.
void TdxRtfBuilder::WriteCommand(std::string_view command, std::u16string_view value) {
  for (char c : command) FRtfContent += char16_t(uint8_t(c));
  FRtfContent += value;
  FIsPreviousWriteCommand = true;
  AddRowLength(int64_t(command.size()));
}

size_t TdxRtfBuilder::EncodedLength(char16_t ch) {
  // Called for its side effect: it fills the cache entry that the next line reads.
  FallbackByte(ch);
  return size_t(FEncodedCache[ch] >> 8) - 1;
}

uint8_t TdxRtfBuilder::FallbackByte(char16_t ch) {
  if (FEncodedCache.empty()) FEncodedCache.assign(0x10000, 0);
  uint16_t& cached = FEncodedCache[ch];
  if (cached == 0) {
    const std::vector<uint8_t> bytes = FEncoding->GetBytes(std::u16string_view(&ch, 1));
    const size_t length = std::min<size_t>(bytes.size(), 254);
    // The high byte holds length + 1, so a filled entry is never 0; the cap of 254 keeps that sum
    // within eight bits. One byte E9 is stored as 02E9, and a character without any bytes as 013F,
    // length 0 with "?" as its fallback.
    cached = uint16_t(((length + 1) << 8) | (bytes.empty() ? uint8_t('?') : bytes[0]));
  }
  return uint8_t(cached & 0xFF);
}

void TdxRtfBuilder::AppendUnicodeEscape(char16_t ch, std::u16string& out) {
  out += u"\\u";
  // RTF takes the number as a signed 16-bit value: U+4E2D gives 20013, but U+F020 gives 61472 -
  // 65536 = -4064. A surrogate pair goes out as two such escapes.
  AppendDecimal(out, int16_t(ch));
  dxAppendRtfHexEscape(out, FallbackByte(ch));
}

void TdxDBCSRtfBuilder::AppendUnicodeEscape(char16_t ch, std::u16string& out) {
  if (EncodedLength(ch) < 2) {
    TdxRtfBuilder::AppendUnicodeEscape(ch, out);
    return;
  }
  // Two hex escapes would count as two fallback characters where the reader skips one, so a single
  // "?" stands in for both bytes.
  out += u"\\u";
  AppendDecimal(out, int16_t(ch));
  out += u'?';
}

void TdxRtfBuilder::AppendEscapedChar(char16_t ch) {
  if (ch > 127) {
    AppendUnicodeEscape(ch, FRtfContent);
    return;
  }
  if (IsRtfSpecialChar(ch)) FRtfContent += u'\\';
  FRtfContent += ch;
}

void TdxRtfBuilder::WriteChar(char16_t ch) {
  WriteBlankIfNeeded();
  // Taken after the blank, so that the row length grows by the escaped form of the character
  // alone.
  const size_t before = FRtfContent.size();
  AppendEscapedChar(ch);
  FIsPreviousWriteCommand = false;
  AddRowLength(int64_t(FRtfContent.size() - before));
}

template <class Marks>
void TdxRtfBuilder::WriteMarked(std::u16string_view text, const Marks& marks) {
  // Runs of plain characters go out in one step; row length is only
  // consulted in hex mode, so it is added once at the end.
  if (text.empty()) return;
  WriteBlankIfNeeded();
  FIsPreviousWriteCommand = false;
  const size_t before = FRtfContent.size();
  for (char16_t ch : text) {
    if (const char16_t* mark = marks(ch)) {
      FRtfContent += mark;
      continue;
    }
    AppendEscapedChar(ch);
  }
  AddRowLength(int64_t(FRtfContent.size() - before));
}

void TdxRtfBuilder::WriteText(std::u16string_view text) {
  // A text of only U+001F writes nothing, yet the pending blank still goes out.
  WriteMarked(text, [](char16_t ch) { return SpecialMark(ch); });
}

void TdxRtfBuilder::WritePCData(std::u16string_view text) {
  WriteMarked(text, [](char16_t ch) -> const char16_t* {
    // Also guards the table index below, as the table ends at 127. Higher characters reach
    // AppendEscapedChar and become Unicode escapes.
    if (ch >= 128) return nullptr;
    const std::u16string& mark = PCDataMarks()[ch];
    return mark.empty() ? nullptr : mark.c_str();
  });
}

void TdxRtfBuilder::WriteRawText(std::u16string_view text, bool convert) {
  WriteBlankIfNeeded();
  if (!convert) {
    FRtfContent += text;
  } else {
    for (char16_t ch : text) {
      // Unlike AppendEscapedChar, braces and backslashes pass unescaped here, so the text may
      // itself be RTF markup.
      if (ch > 127)
        AppendUnicodeEscape(ch, FRtfContent);
      else
        FRtfContent += ch;
    }
  }
  FIsPreviousWriteCommand = false;
  AddRowLength(int64_t(text.size()));
}

void TdxRtfBuilder::WriteRawText(std::string_view ascii) {
  WriteBlankIfNeeded();
  for (char c : ascii) FRtfContent += char16_t(uint8_t(c));
  FIsPreviousWriteCommand = false;
  AddRowLength(int64_t(ascii.size()));
}

void TdxRtfBuilder::WriteRawChunks(TdxChunkedStringBuilder& other) {
  WriteBlankIfNeeded();
  // Read before the moves below, which may leave the other builder without its size.
  const int64_t length = int64_t(other.size());
  if (FRtfContent.empty()) {
    FRtfContent = std::move(other);
  } else if (FRtfContent.size() < other.size() && other.capacity() - other.size() >= FRtfContent.size() + 64) {
    // A short head before a long text that has room: the head moves, the text is not copied.
    other.insert(0, FRtfContent);
    FRtfContent = std::move(other);
  } else {
    // Room for the closing braces too, so that the joined text is not copied again.
    FRtfContent.reserve(FRtfContent.size() + other.size() + 64);
    FRtfContent += other;
  }
  other.clear();
  FIsPreviousWriteCommand = false;
  AddRowLength(length);
}

void TdxRtfBuilder::WriteBytesAsHex(const uint8_t* bytes, size_t count) {
  WriteBlankIfNeeded();
  const auto& pairs = HexPairs();
  const int64_t bound = std::max<int64_t>(1, RowLengthBound());
  // Two digits a byte, and a line break before the pair that reaches the row bound
  // ; written in place, growing geometrically.
  const size_t start = FRtfContent.size();
  // An upper bound, so that the loop can write through a plain pointer without checks; the surplus
  // is cut off at the end.
  const size_t most = start + 2 * count + 2 * (2 * count / size_t(bound) + 1);
  if (most > FRtfContent.capacity()) FRtfContent.reserve(std::max(most, 2 * FRtfContent.capacity()));
  FRtfContent.resize(most);
  char16_t* out = FRtfContent.data() + start;
  const auto put = [&](uint8_t byte) {
    const auto& pair = pairs[byte];
    *out++ = pair[0];
    *out++ = pair[1];
  };
  int64_t row = FRowLength;
  for (size_t i = 0; i < count;) {
    // The pairs that fit before the row bound, then the break and the pair that reached it.
    const size_t fit = std::min(count - i, row < bound ? size_t((bound - row - 1) / 2) : 0);
    // With a bound of 200 and an empty row, (200 - 0 - 1) / 2 = 99 pairs fit, and the 100th would
    // reach the bound and moves to the next line.
    for (const size_t end = i + fit; i < end; ++i) put(bytes[i]);
    row += 2 * int64_t(fit);
    if (i == count) break;
    *out++ = u'\r';
    *out++ = u'\n';
    // The pair written next is not counted, so that a line after a break holds 1 + 99 pairs, which
    // is 200 digits.
    row = 0;
    put(bytes[i++]);
  }
  FRtfContent.resize(size_t(out - FRtfContent.data()));
  // Kept for the next call, so that data passed in several pieces breaks its lines as if it were
  // one.
  FRowLength = row;
  FIsPreviousWriteCommand = true;
}

void TdxRtfBuilder::WriteBytesAsHex(const std::vector<uint8_t>& bytes, size_t start, int64_t count) {
  // The start is clamped first, so the subtractions below cannot wrap around. A negative count
  // means up to the end, and a count that is too large is cut.
  if (start > bytes.size()) start = bytes.size();
  size_t n = count < 0 ? bytes.size() - start : size_t(count);
  if (n > bytes.size() - start) n = bytes.size() - start;
  WriteBytesAsHex(bytes.data() + start, n);
}

void TdxRtfBuilder::WriteStreamAsHex(TStream& stream) {
  constexpr int64_t kChunk = 4096;
  uint8_t buffer[kChunk];
  for (;;) {
    const int64_t read = stream.Read(buffer, kChunk);
    if (read <= 0) break;
    WriteBytesAsHex(buffer, size_t(read));
    // Otherwise the next chunk would put a blank between the digits. After the loop the flag is
    // set again, as a single WriteBytesAsHex call leaves it.
    FIsPreviousWriteCommand = false;
    // A read shorter than the chunk counts as the end of the stream.
    if (read < kChunk) break;
  }
  FIsPreviousWriteCommand = true;
}

void TdxRtfBuilder::WriteShapePropertyName(std::string_view name) {
  OpenGroup();
  WriteCommand("\\sn");
  WriteRawText(name);
  CloseGroup();
}

void TdxRtfBuilder::WriteShapePropertyValue(std::string_view value) {
  OpenGroup();
  WriteCommand("\\sv");
  WriteRawText(value);
  CloseGroup();
}

void TdxRtfBuilder::WriteShapeProperty(std::string_view name, std::string_view value) {
  // A property named x with the value 1 becomes {\sp{\sn x}{\sv 1}}. Name and value go out
  // unescaped and must hold no braces or backslashes.
  OpenGroup();
  WriteCommand("\\sp");
  WriteShapePropertyName(name);
  WriteShapePropertyValue(value);
  CloseGroup();
}

void TdxRtfBuilder::WriteShapeBoolProperty(std::string_view name, bool value) {
  WriteShapeProperty(name, value ? "1" : "0");
}

void TdxRtfBuilder::WriteShapeIntegerProperty(std::string_view name, int32_t value) {
  WriteShapeProperty(name, std::to_string(value));
}

void TdxRtfBuilder::WriteShapeTextProperty(std::string_view name, std::u16string_view value) {
  OpenGroup();
  WriteCommand("\\sp");
  WriteShapePropertyName(name);
  // Spelled out instead of calling WriteShapePropertyValue, which would let a brace in the text
  // end the group early.
  OpenGroup();
  WriteCommand("\\sv");
  WritePCData(value);
  CloseGroup();
  CloseGroup();
}

void TdxRtfBuilder::WriteShapeColorProperty(std::string_view name, uint32_t argb) {
  // The byte order is reversed: FF102030 has red 16, green 32 and blue 48, which gives 16 + 8192 +
  // 3145728 = 3153936.
  const uint32_t red = (argb >> 16) & 0xFF, green = (argb >> 8) & 0xFF, blue = argb & 0xFF;
  WriteShapeIntegerProperty(name, int32_t(red + green * 256 + blue * 65536));
}

void dxAppendRtfHexEscape(std::u16string& out, uint8_t byte) {
  const auto& pair = HexPairs()[byte];
  out += u"\\'";
  out += pair[0];
  out += pair[1];
}

std::unique_ptr<TdxRtfBuilder> dxCreateRtfBuilder(const TEncoding* encoding) {
  // Replaced here and not left to the constructor, because the next line already asks the encoding
  // a question.
  if (!encoding) encoding = TdxEncoding::ANSI();
  if (encoding->IsSingleByte()) return std::make_unique<TdxRtfBuilder>(encoding);
  return std::make_unique<TdxDBCSRtfBuilder>(encoding);
}
