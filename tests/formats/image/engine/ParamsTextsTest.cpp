// The file-type and image texts of a parameter block.
#include "formats/image/engine/ParamsTexts.h"

#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/metadata/IOParams.h"

#include <gtest/gtest.h>

namespace {

std::string Row(int32_t type) {
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(type);
  return row ? row->FullName : "?";
}

std::string Digits(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

TEST(ParamsTexts, FileTypeWithItsVariant) {
  struct Case {
    int32_t type;
    std::function<void(TIOParams&)> set;
    std::string inParentheses;
  };
  const Case cases[] = {
      {ioJPEG, [](TIOParams& p) { p.SetJPEG_ColorSpace(ioJPEG_YCbCr); }, "JPEG YCbCr"},
      {ioJPEG, [](TIOParams& p) { p.SetJPEG_ColorSpace(ioJPEG_RGB); }, "JPEG"},
      {ioTIFF, [](TIOParams& p) { p.SetTIFF_Compression(ioTIFF_G3FAX2D); }, "TIF Group 3 Fax 2D"},
      {ioTIFF, [](TIOParams& p) { p.SetTIFF_Compression(ioTIFF_UNKNOWN); }, "TIF"},
      {ioGIF, [](TIOParams& p) { p.SetGIF_Interlaced(true); }, "GIF Interlaced"},
      {ioBMP, [](TIOParams& p) { p.SetBMP_Version(ioBMP_BMOS2V1); }, "BMP OS/2 v1"},
      {ioPCX, [](TIOParams& p) { p.SetPCX_Compression(ioPCX_UNCOMPRESSED); }, "PCX Uncompressed"},
      {ioTGA, [](TIOParams& p) { p.SetTGA_Compressed(false); }, "TARGA Uncompressed"},
      {ioJP2, [](TIOParams& p) { p.SetJ2000_ColorSpace(ioJ2000_YCbCr); }, "JP2 YCbCr"},
      {ioRAW, [](TIOParams& p) { p.SetRAW_Camera("  Canon EOS 5D  "); }, "CRW Canon EOS 5D"},
      {ioRAW, [](TIOParams& p) { p.SetRAW_Camera("A camera name too long"); }, "CRW"},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.SetFileType(c.type);
    c.set(p);
    std::string expected = Row(c.type) + " (" + c.inParentheses + ")";
    // The RAW row's first extension is whatever the registry lists first.
    if (c.type == ioRAW) {
      std::string ext = IEFileFormatGetInfo(ioRAW)->GetSuitableExtension();
      for (char& ch : ext) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      expected = Row(c.type) + " (" + ext + c.inParentheses.substr(3) + ")";
    }
    EXPECT_EQ(IEFileTypeStr(p), expected);
  }
  TIOParams none;
  none.SetFileType(0);
  EXPECT_EQ(IEFileTypeStr(none), "");
}

TEST(ParamsTexts, SizeAndColours) {
  struct Case {
    int32_t width, height, samples, bits;
    std::string text;  // digits of the colour count compared apart
  };
  const Case cases[] = {
      {640, 480, 4, 8, "640 x 480 pixels, 16M colors"},
      {640, 480, 3, 16, "640 x 480 pixels, 48 bit colors"},
      {0, 480, 3, 32, "RGB HDR"},
      {10, 20, 1, 1, "10 x 20 pixels, 2 colors"},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.SetOriginalWidth(c.width), p.SetOriginalHeight(c.height);
    p.SetSamplesPerPixel(c.samples), p.SetBitsPerSample(c.bits);
    EXPECT_EQ(IEImageInfoStr(p), c.text);
  }
  TIOParams rgb;
  rgb.SetOriginalWidth(640), rgb.SetOriginalHeight(480), rgb.SetSamplesPerPixel(3), rgb.SetBitsPerSample(8);
  const std::string text = IEImageInfoStr(rgb);
  EXPECT_EQ(text.rfind("640 x 480 pixels, ", 0), 0u) << text;
  EXPECT_EQ(Digits(text.substr(18)), "16777216") << text;
  EXPECT_EQ(text.substr(text.size() - 7), " colors");
}

}  // namespace
