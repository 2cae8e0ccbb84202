// The one place where RTF text is produced: control words with the blank
// that ends them, group braces, escaped document text, Unicode escapes with
// one fallback byte, hex data in lines of 200 digits and shape properties.
#pragma once

#include "formats/containers/richtext/ImporterExporter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TEncoding;
class TStream;

class TdxRtfBuilder {
 public:
  explicit TdxRtfBuilder(const TEncoding* encoding);
  virtual ~TdxRtfBuilder() = default;

  void OpenGroup();
  void CloseGroup();
  // The control word as written, with its backslash ("\b", "\*\bkmkstart").
  void WriteCommand(std::string_view command);
  void WriteCommand(std::string_view command, int32_t value);
  void WriteCommand(std::string_view command, std::u16string_view value);
  void WriteChar(char16_t ch);
  void WriteText(std::u16string_view text);
  void WritePCData(std::u16string_view text);
  // Unchanged, or with every code unit above 127 as a Unicode escape.
  void WriteRawText(std::u16string_view text, bool convert = false);
  void WriteRawText(std::string_view ascii);
  // Takes over the other builder's text; the other is left empty.
  void WriteRawChunks(TdxChunkedStringBuilder& other);
  void WriteBytesAsHex(const uint8_t* bytes, size_t count);
  void WriteBytesAsHex(const std::vector<uint8_t>& bytes, size_t start = 0, int64_t count = -1);
  // From the stream's position to its end.
  void WriteStreamAsHex(TStream& stream);
  void WriteShapeProperty(std::string_view name, std::string_view value);
  void WriteShapePropertyName(std::string_view name);
  void WriteShapePropertyValue(std::string_view value);
  void WriteShapeBoolProperty(std::string_view name, bool value);
  void WriteShapeIntegerProperty(std::string_view name, int32_t value);
  // A text value; braces, backslashes and controls as hex escapes.
  void WriteShapeTextProperty(std::string_view name, std::u16string_view value);
  // Red + green * 256 + blue * 65536; the alpha byte is dropped.
  void WriteShapeColorProperty(std::string_view name, uint32_t argb);

  virtual int32_t RowLengthBound() const { return 200; }
  static bool IsRtfSpecialChar(char16_t ch) { return ch == u'\\' || ch == u'{' || ch == u'}'; }
  // Empties the text; the row length and the flags stay.
  void Clear() { FRtfContent.clear(); }
  const TdxChunkedStringBuilder& RtfContent() const { return FRtfContent; }
  TdxChunkedStringBuilder ExtractRtfContent() { return std::move(FRtfContent); }
  const TEncoding* Encoding() const { return FEncoding; }

 protected:
  // Appends "\uN" and the fallback of one code unit.
  virtual void AppendUnicodeEscape(char16_t ch, std::u16string& out);
  // The first byte of the character in the builder's encoding.
  uint8_t FallbackByte(char16_t ch);
  size_t EncodedLength(char16_t ch);

 private:
  void WriteBlankIfNeeded();
  void AddRowLength(int64_t amount);
  void AppendEscapedChar(char16_t ch);
  template <class Marks>
  void WriteMarked(std::u16string_view text, const Marks& marks);

  const TEncoding* FEncoding;
  int64_t FRowLength = 0;
  TdxChunkedStringBuilder FRtfContent;
  bool FIsPreviousWriteCommand = false;
  // Per code unit: 0 not asked yet, else the encoded length + 1 and the first byte.
  std::vector<uint16_t> FEncodedCache;
};

// For double-byte code pages: a character that takes two bytes falls back to "?".
class TdxDBCSRtfBuilder : public TdxRtfBuilder {
 public:
  using TdxRtfBuilder::TdxRtfBuilder;

 protected:
  void AppendUnicodeEscape(char16_t ch, std::u16string& out) override;
};

// Appends «\'hh» (two lowercase hex digits) for one byte.
void dxAppendRtfHexEscape(std::u16string& out, uint8_t byte);

// A single-byte encoding gets the plain builder, any other the double-byte one.
std::unique_ptr<TdxRtfBuilder> dxCreateRtfBuilder(const TEncoding* encoding);
