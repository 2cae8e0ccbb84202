// Colours, shadings and borders in their DOC forms: COLORREF, the 17-colour
// ico table, SHD and SHD80, BRC and BRC80, with their conversions to the
// model's colours and border infos.  Callers check that the bytes are there.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"

#include <cstdint>
#include <span>

namespace doc {

inline constexpr int kIcoColorCount = 17;
// The model colour of an ico; an index outside the table gives the empty colour.
richedit::Color IcoToColor(int ico);
// The first index whose colour equals the colour exactly, or -1.
int FindIcoColorIndex(richedit::Color color);

// The n bytes at start, or EEndOfData when the bytes end before.
inline std::span<const uint8_t> Slice(std::span<const uint8_t> bytes, size_t start, size_t n) {
  if (start > bytes.size() || bytes.size() - start < n) throw EEndOfData();
  return bytes.subspan(start, n);
}

// Eighths of a point and twips.
inline int32_t BorderWidthToTwips(int32_t eighths) { return eighths * 5 / 2; }
inline int32_t TwipsToBorderWidth(int32_t twips) { return int32_t(double(twips) / 2.5); }

}  // namespace doc

class TdxDocColorReference {
 public:
  static constexpr size_t kSize = 4;
  richedit::Color FColor = 0;
  static TdxDocColorReference FromByteArray(std::span<const uint8_t> bytes, size_t start);
  void GetBytes(ByteWriter& writer) const;
};

// As a COLORREF, but empty only when all four bytes are 0xFF.
class TdxDocTableBorderColorReference {
 public:
  static constexpr size_t kSize = 4;
  richedit::Color FColor = 0;
  static TdxDocTableBorderColorReference FromByteArray(std::span<const uint8_t> bytes, size_t start);
  void GetBytes(ByteWriter& writer) const;
};

class IdxDocShadingDescriptor {
 public:
  virtual ~IdxDocShadingDescriptor() = default;
  virtual richedit::Color ForeColor() const = 0;
  virtual richedit::Color BackgroundColor() const = 0;
  virtual uint16_t ShadingPattern() const = 0;
};

class TdxDocShadingDescriptor : public IdxDocShadingDescriptor {
 public:
  static constexpr size_t kSize = 10;
  richedit::Color FForeColor = 0;
  richedit::Color FBackgroundColor = 0;
  uint16_t FShadingPattern = 0;
  static TdxDocShadingDescriptor FromByteArray(std::span<const uint8_t> bytes, size_t start);
  void Write(ByteWriter& writer) const;
  richedit::Color ForeColor() const override { return FForeColor; }
  richedit::Color BackgroundColor() const override { return FBackgroundColor; }
  uint16_t ShadingPattern() const override { return FShadingPattern; }
};

class TdxDocShadingDescriptor80 : public IdxDocShadingDescriptor {
 public:
  static constexpr size_t kSize = 2;
  richedit::Color FForeColor = 0;
  richedit::Color FBackgroundColor = 0;
  uint16_t FShadingPattern = 0;
  static TdxDocShadingDescriptor80 FromWord(uint16_t word);
  static TdxDocShadingDescriptor80 FromByteArray(std::span<const uint8_t> bytes, size_t start = 0);
  uint16_t ToWord() const;
  void Write(ByteWriter& writer) const { writer.U16LE(ToWord()); }
  richedit::Color ForeColor() const override { return FForeColor; }
  richedit::Color BackgroundColor() const override { return FBackgroundColor; }
  uint16_t ShadingPattern() const override { return FShadingPattern; }
};

// BRC80, 4 bytes.
class TdxBorderDescriptor97 {
 public:
  static constexpr size_t kSize = 4;
  uint8_t FWidth = 0;
  uint8_t FStyle = 0;
  richedit::Color FBorderColor = 0;
  int32_t FDistance = 0;
  bool FNotUseBorder = false;

  static TdxBorderDescriptor97 FromStream(ByteReader& reader);
  static TdxBorderDescriptor97 FromByteArray(std::span<const uint8_t> bytes, size_t start);
  void Write(ByteWriter& writer) const;
  TdxBorderDescriptor97 Clone() const { return *this; }
  static TdxBorderDescriptor97 ConvertFromBorderInfo(const richedit::BorderInfo& border);
  void ApplyProperties(richedit::BorderInfo& border) const;
};

// BRC, 8 bytes.
class TdxBorderDescriptor {
 public:
  static constexpr size_t kSize = 8;
  TdxDocColorReference FColorReference;
  uint8_t FWidth = 0;
  uint8_t FStyle = 0;
  uint8_t FOffset = 0;
  bool FShadow = false;
  bool FFrame = false;

  static TdxBorderDescriptor FromStream(ByteReader& reader);
  static TdxBorderDescriptor FromByteArray(std::span<const uint8_t> bytes, size_t start);
  void Write(ByteWriter& writer) const;
  TdxBorderDescriptor Clone() const { return *this; }
  static TdxBorderDescriptor ConvertFromBorderInfo(const richedit::BorderInfo& border);
  void ApplyProperties(richedit::BorderInfo& border) const;

  static richedit::BorderLineStyle BorderTypeToLineStyle(uint8_t type);
  static uint8_t LineStyleToBorderType(richedit::BorderLineStyle style);
};
