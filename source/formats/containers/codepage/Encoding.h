// Text encodings keyed by Windows code page: the process-wide registry of
// the document readers and writers, over ICU converters, with charset
// translation and encoding detection (byte-order marks, then uchardet).
#pragma once

#include "formats/common/Errors.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TStream;

// Bytes to UTF-16 text and back.  Bytes that do not decode become U+FFFD;
// characters the encoding lacks become "?".
class TEncoding {
 public:
  virtual ~TEncoding() = default;
  virtual uint32_t CodePage() const = 0;
  virtual std::vector<uint8_t> GetBytes(std::u16string_view text) const = 0;
  virtual std::u16string GetString(const uint8_t* bytes, size_t count) const = 0;
  // The characters the bytes decode to; 0 when any byte sequence is invalid
  // in the encoding.
  virtual size_t GetCharCount(const uint8_t* bytes, size_t count) const = 0;
  virtual std::vector<uint8_t> GetPreamble() const { return {}; }
  virtual std::u16string EncodingName() const = 0;
  virtual bool IsSingleByte() const = 0;
  std::u16string GetString(const std::vector<uint8_t>& bytes) const { return GetString(bytes.data(), bytes.size()); }
};

// Code page 42 (symbol): bytes are the low 8 bits of the characters.
class TdxEmptyEncoding : public TEncoding {
 public:
  uint32_t CodePage() const override { return 0xFFFFFFFFu; }
  std::vector<uint8_t> GetBytes(std::u16string_view text) const override;
  std::u16string GetString(const uint8_t* bytes, size_t count) const override;
  size_t GetCharCount(const uint8_t*, size_t count) const override { return count; }
  std::u16string EncodingName() const override { return u""; }
  bool IsSingleByte() const override { return true; }
};

class TdxEncoding {
 public:
  // 0: the ANSI code page (1252); 42: the empty encoding; a code page that is
  // not registered raises EInvalidArgument "CodePage".
  static const TEncoding* GetEncoding(uint32_t codePage);
  // Case-insensitive web name, else "cp<number>"; nullptr when neither.
  static const TEncoding* GetEncoding(std::u16string_view webName);
  static uint32_t GetEncodingCodePage(const TEncoding* encoding) { return encoding->CodePage(); }
  static std::vector<const TEncoding*> GetEncodings();
  static std::u16string DisplayName(uint32_t codePage);

  static uint32_t CharsetFromCodePage(uint32_t codePage);
  static uint32_t CodePageFromCharset(uint32_t charset);

  // nullptr when nothing is detected.  Bytes that are valid UTF-8 and hold
  // non-ASCII give UTF8() before uchardet guesses.
  static const TEncoding* DetectEncoding(const uint8_t* buffer, size_t start, size_t length);
  // At most 4096 bytes from the stream's position, which is restored.
  static const TEncoding* DetectEncoding(TStream& stream);

  static const TEncoding* ASCII() { return GetEncoding(20127); }
  static const TEncoding* Unicode() { return GetEncoding(1200); }
  static const TEncoding* BigEndianUnicode() { return GetEncoding(1201); }
  static const TEncoding* UTF7() { return GetEncoding(65000); }
  static const TEncoding* UTF8() { return GetEncoding(65001); }
  static const TEncoding* ANSI() { return GetEncoding(kAnsiCodePage); }
  // The system default encoding: UTF-8 without a byte-order mark, a separate
  // object from UTF8() (whose preamble is the mark), so that options can tell
  // "the default" from a chosen code page 65001.
  static const TEncoding* Default();

  static constexpr uint32_t kAnsiCodePage = 1252;
  static constexpr uint32_t kOemCodePage = 437;
};

class TdxEncodingHelper {
 public:
  // "" when the code page has no row; nullptr raises EInvalidArgument "WebName".
  static std::u16string GetWebName(const TEncoding* encoding);
};

bool dxCanEncodeLossless(const TEncoding* encoding, std::u16string_view text);
