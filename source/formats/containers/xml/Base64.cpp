/*
 * Turns bytes into Base64 text and back, with the text held as UTF-16. The encoding functions
 * check their range, size the output with dxBase64EncodedLength and share EncodeInto, which writes
 * without bounds checks. Decoding takes two passes: the first counts characters to size the
 * result, the second packs them into bytes and rejects bad input. TdxBase64Encoder feeds the same
 * EncodeInto from data that arrives in pieces and carries up to two bytes between calls, so Flush
 * has to follow the last Encode.
 */
#include "formats/containers/xml/Base64.h"

#include <limits>

#include "formats/containers/xml/XmlErrors.h"

namespace ktv {

namespace {

constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr int kLineLength = 76;

// Encodes length bytes into out (which has room); returns the characters written.
int EncodeInto(const uint8_t* in, int length, char16_t* out, bool lineBreaks) {
  int o = 0, lineChars = 0;
  int full = length - length % 3;
  for (int i = 0; i < full; i += 3) {
    // The break is written before the next group and not after a full line, so the text does not
    // end in CR LF: 57 bytes give 76 characters and no break, 58 bytes give 76 + 2 + 4 = 82.
    if (lineBreaks && lineChars == kLineLength) {
      out[o++] = u'\r';
      out[o++] = u'\n';
      lineChars = 0;
    }
    out[o++] = kAlphabet[in[i] >> 2];
    out[o++] = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    out[o++] = kAlphabet[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
    out[o++] = kAlphabet[in[i + 2] & 63];
    lineChars += 4;
  }
  // The missing low bits of an incomplete group are zero, and "=" fills it up to four characters:
  // the single byte 0x4D gives the indexes 19 and 16, hence "TQ==".
  int rest = length % 3;
  if (rest) {
    if (lineBreaks && lineChars == kLineLength) {
      out[o++] = u'\r';
      out[o++] = u'\n';
    }
    out[o++] = kAlphabet[in[full] >> 2];
    if (rest == 2) {
      out[o++] = kAlphabet[((in[full] & 3) << 4) | (in[full + 1] >> 4)];
      out[o++] = kAlphabet[(in[full + 1] & 15) << 2];
    } else {
      out[o++] = kAlphabet[(in[full] & 3) << 4];
      out[o++] = u'=';
    }
    out[o++] = u'=';
  }
  return o;
}

// Empty data is refused even when length is 0. Subtracting in 64 bits avoids forming offset +
// length, which could overflow an int.
void CheckRange(std::span<const uint8_t> data, int offset, int length) {
  if (data.empty()) throw EdxException(u"inArray");
  if (length < 0) throw EArgumentOutOfRangeException(u"length");
  if (offset < 0 || offset > static_cast<int64_t>(data.size()) - length)
    throw EArgumentOutOfRangeException(u"offset");
}

inline bool IsBlank(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

}  // namespace

// Has to match EncodeInto to the character, because the callers allocate or check their room by
// this number.
int dxBase64EncodedLength(int length, bool insertLineBreaks) {
  int64_t n = 4 * static_cast<int64_t>(length / 3) + (length % 3 ? 4 : 0);
  if (insertLineBreaks && n > 0) {
    int64_t lines = n / kLineLength;
    // No break follows a last line that is exactly full: n = 152 makes two lines but one break, so
    // the result is 154.
    if (n % kLineLength == 0) --lines;
    n += 2 * lines;
  }
  if (n > std::numeric_limits<int32_t>::max()) throw EOutOfMemory(u"Out of memory");
  return static_cast<int>(n);
}

std::u16string dxBase64EncodeToString(std::span<const uint8_t> data, int offset, int length, bool insertLineBreaks) {
  CheckRange(data, offset, length);
  std::u16string out(dxBase64EncodedLength(length, insertLineBreaks), u'\0');
  EncodeInto(data.data() + offset, length, out.data(), insertLineBreaks);
  return out;
}

std::u16string dxBase64EncodeBytesRange(std::span<const uint8_t> data, int offset, int length) {
  return dxBase64EncodeToString(data, offset, length, false);
}

std::u16string dxBase64EncodeBytes(std::span<const uint8_t> data) {
  if (data.empty()) throw EdxException(u"inArray");
  return dxBase64EncodeToString(data, 0, static_cast<int>(data.size()), false);
}

// All checks come before the first write, so a refused call leaves outChars as it was. Returns the
// characters written, breaks included.
int dxBase64EncodeToChars(std::span<const uint8_t> data, int offsetIn, int length, std::span<char16_t> outChars,
                          int offsetOut, bool insertLineBreaks) {
  if (data.empty()) throw EdxException(u"inArray");
  if (outChars.empty()) throw EdxException(u"outArray");
  if (length < 0) throw EArgumentOutOfRangeException(u"length");
  if (offsetIn < 0) throw EArgumentOutOfRangeException(u"offsetIn");
  if (offsetOut < 0) throw EArgumentOutOfRangeException(u"offsetOut");
  if (offsetIn > static_cast<int64_t>(data.size()) - length) throw EArgumentOutOfRangeException(u"offsetIn");
  int needed = dxBase64EncodedLength(length, insertLineBreaks);
  if (offsetOut > static_cast<int64_t>(outChars.size()) - needed) throw EArgumentOutOfRangeException(u"offsetOut");
  return EncodeInto(data.data() + offsetIn, length, outChars.data() + offsetOut, insertLineBreaks);
}

// Full groups count three bytes each and the pads tell what the last group adds: "TWE=" has used =
// 3, so 0 * 3 + 2 = 2 bytes. Three or more pads are an error.
int dxBase64DecodedLength(const char16_t* chars, int count) {
  int pads = 0, used = count;
  for (int i = 0; i < count; ++i) {
    if (chars[i] == u'=') ++pads;
    if (chars[i] == u'=' || chars[i] <= 0x20) --used;
  }
  int extra;
  switch (pads) {
    case 0: extra = 0; break;
    case 1: extra = 2; break;
    case 2: extra = 1; break;
    default: throw EdxBase64FormatException(u"Bad Base64 char");
  }
  return (used / 4) * 3 + extra;
}

int dxBase64DecodeBuffer(const char16_t* chars, int count, uint8_t* dest, int destLength) {
  // The 0xFF is a marker that moves up with the data. After four characters its top bit has gone
  // from bit 7 to bit 31, which signals a full group without a separate counter.
  uint32_t acc = 0xFF;
  int o = 0;
  for (int i = 0; i < count; ++i) {
    char16_t c = chars[i];
    uint32_t v;
    if (c >= u'A' && c <= u'Z') v = c - u'A';
    else if (c >= u'a' && c <= u'z') v = c - u'a' + 26;
    else if (c >= u'0' && c <= u'9') v = c - u'0' + 52;
    else if (c == u'+') v = 62;
    else if (c == u'/') v = 63;
    else if (IsBlank(c)) continue;
    else if (c == u'=') {
      // A pad in last place must close a group of three characters; shifting by the missing six
      // bits reaches bit 31 just in that case.
      if (i == count - 1) {
        if (!((acc << 6) & 0x80000000u)) throw EdxBase64FormatException(u"Bad Base64 char array length");
        if (destLength - o < 2) return -1;
        acc <<= 6;
        dest[o++] = static_cast<uint8_t>(acc >> 16);
        dest[o++] = static_cast<uint8_t>(acc >> 8);
      } else {
        // Otherwise two pads are expected, with blanks allowed between them, and the second must
        // be the very last character. Callers therefore have to trim trailing blanks first.
        int k = i + 1;
        while (k < count - 1 && IsBlank(chars[k])) ++k;
        if (k != count - 1 || chars[k] != u'=') throw EdxBase64FormatException(u"Bad Base64 char");
        if (!((acc << 12) & 0x80000000u)) throw EdxBase64FormatException(u"Bad Base64 char array length");
        if (destLength - o < 1) return -1;
        acc <<= 12;
        dest[o++] = static_cast<uint8_t>(acc >> 16);
      }
      return o;
    } else {
      throw EArgumentException(u"");
    }
    acc = (acc << 6) | v;
    if (acc & 0x80000000u) {
      if (destLength - o < 3) return -1;
      dest[o++] = static_cast<uint8_t>(acc >> 16);
      dest[o++] = static_cast<uint8_t>(acc >> 8);
      dest[o++] = static_cast<uint8_t>(acc);
      acc = 0xFF;
    }
  }
  // Anything but the bare marker means that the input stopped inside a group without padding.
  if (acc != 0xFF) throw EdxBase64FormatException(u"Bad Base64 char array length");
  return o;
}

std::vector<uint8_t> dxBase64DecodeChars(const char16_t* chars, int count) {
  while (count > 0 && (IsBlank(chars[count - 1]))) --count;
  // The estimate only sizes the buffer; the decoder validates the text, and the vector is then cut
  // to the bytes really written.
  std::vector<uint8_t> out(dxBase64DecodedLength(chars, count));
  int n = dxBase64DecodeBuffer(chars, count, out.data(), static_cast<int>(out.size()));
  if (n < 0) throw EdxBase64FormatException(u"Bad Base64 char array length");
  out.resize(n);
  return out;
}

std::vector<uint8_t> dxBase64DecodeString(std::u16string_view s) {
  if (s.empty()) throw EArgumentException(u"s");
  return dxBase64DecodeChars(s.data(), static_cast<int>(s.size()));
}

void TdxBase64Encoder::Encode(std::span<const uint8_t> buffer, int index, int count) {
  if (buffer.empty()) throw EdxException(u"buffer");
  if (index < 0) throw EArgumentOutOfRangeException(u"index");
  if (count < 0 || count > static_cast<int64_t>(buffer.size()) - index) throw EArgumentOutOfRangeException(u"count");
  const uint8_t* in = buffer.data() + index;
  // Bytes kept from the last call are completed to a group of three first. If this call cannot
  // fill the group, they simply wait for the next one.
  if (leftOverBytesCount_ > 0) {
    while (leftOverBytesCount_ < 3 && count > 0) {
      leftOverBytes_[leftOverBytesCount_++] = *in++;
      --count;
    }
    if (leftOverBytesCount_ < 3) return;
    EncodeInto(leftOverBytes_, 3, charsLine_.data(), false);
    leftOverBytesCount_ = 0;
    WriteChars(charsLine_.data(), 0, 4);
  }
  int rest = count % 3;
  if (rest) {
    for (int k = 0; k < rest; ++k) leftOverBytes_[k] = in[count - rest + k];
    leftOverBytesCount_ = rest;
    count -= rest;
  }
  // 57 bytes make 76 characters, which is just what charsLine_ holds. No line breaks are inserted
  // here.
  for (int done = 0; done < count; done += 57) {
    int chunk = std::min(57, count - done);
    int n = EncodeInto(in + done, chunk, charsLine_.data(), false);
    WriteChars(charsLine_.data(), 0, n);
  }
}

// Writes the kept one or two bytes with padding. Calling it between two Encode calls would put "="
// in the middle of the text.
void TdxBase64Encoder::Flush() {
  if (leftOverBytesCount_ == 0) return;
  int n = EncodeInto(leftOverBytes_, leftOverBytesCount_, charsLine_.data(), false);
  leftOverBytesCount_ = 0;
  WriteChars(charsLine_.data(), 0, n);
}

}  // namespace ktv
