/*
 * Builds two display texts from a parameter block. The file-type text joins the registry row's
 * name and extension with a per-format detail, which is left out when empty. The image text joins
 * the pixel size, when known, with a colour count worked out from samples and bits. Number
 * grouping and the short English form follow the system locale, so the image text can differ
 * between machines.
 */
#include "formats/image/engine/ParamsTexts.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/metadata/IOParams.h"

namespace {

constexpr const char* kPixels = "pixels";
constexpr const char* kColors = "colors";

// Text of nothing but whitespace returns early, because there is no first character to cut from.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The stored enum value is the index into each table, so the order of the entries must match the
// enum. A value past the end gives an empty text instead of a read outside the table.
std::string Detail(const TIOParams& p) {
  static const char* const kTiff[] = {"Uncompressed", "Huffman", "Group 3 Fax", "Group 3 Fax 2D", "Group 4 Fax", "LZW",
                                      "Jpeg v5",      "Jpeg",    "PackBits RLE", "ZIP",          "Deflate"};
  static const char* const kJpeg[] = {"", "Gray Scale", "YCbCr", "CMYK", "YCbCrK"};
  static const char* const kBmp[] = {"v1", "v3", "OS/2 v1", "OS/2 v2", "v4", "v5"};
  static const char* const kJ2000[] = {"Gray Scale", "RGB", "YCbCr"};
  switch (p.FileType()) {
    case ioTIFF: return p.TIFF_Compression() < std::size(kTiff) ? kTiff[p.TIFF_Compression()] : "";
    case ioGIF: return p.GIF_Interlaced() ? "Interlaced" : "";
    case ioPNG: return p.PNG_Interlaced() ? "Interlaced" : "";
    case ioJPEG: return p.JPEG_ColorSpace() < std::size(kJpeg) ? kJpeg[p.JPEG_ColorSpace()] : "";
    case ioPCX: return p.PCX_Compression() != ioPCX_RLE ? "Uncompressed" : "";
    case ioBMP: return p.BMP_Version() < std::size(kBmp) ? kBmp[p.BMP_Version()] : "";
    case ioTGA: return p.TGA_Compressed() ? "Compressed" : "Uncompressed";
    case ioJP2:
    case ioJ2K: return p.J2000_ColorSpace() < std::size(kJ2000) ? kJ2000[p.J2000_ColorSpace()] : "";
    case ioRAW: {
      const std::string camera = Trimmed(p.RAW_Camera());
      // A camera name of more than 15 bytes is dropped whole, not shortened.
      return camera.size() <= 15 ? camera : "";
    }
    default: return "";
  }
}

// A double is used because a colour count such as 2 to the power 96 does not fit a 64-bit integer.
std::string Grouped(double value) {
  return QLocale::system().toString(value, 'f', 0).toStdString();
}

}  // namespace

std::string IEFileTypeStr(const TIOParams& params) {
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(params.FileType());
  if (!row) return {};
  std::string extension = row->GetSuitableExtension();
  // The unsigned char parameter matters: toupper is undefined for the negative values a plain char
  // may hold.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  const std::string detail = Detail(params);
  return row->FullName + " (" + extension + (detail.empty() ? "" : " " + detail) + ")";
}

std::string IEImageInfoStr(const TIOParams& params) {
  std::string size;
  if (params.OriginalWidth() > 0 && params.OriginalHeight() > 0)
    size = std::to_string(params.OriginalWidth()) + " x " + std::to_string(params.OriginalHeight()) + " " + kPixels;
  const int32_t samples = params.SamplesPerPixel(), bits = params.BitsPerSample();
  std::string colours;
  // Four samples of 8 bits are counted as 24-bit colour, 16777216, and not as 2 to the power 32.
  if (samples == 4 && bits == 8) {
    colours = QLocale::system().language() == QLocale::English || QLocale::system().language() == QLocale::C
                  ? std::string("16M ") + kColors
                  : Grouped(16777216.0) + " " + kColors;
  } else if (samples == 3 && bits == 16) {
    colours = std::string("48 bit ") + kColors;
  } else if (samples == 3 && bits == 32) {
    colours = "RGB HDR";
  } else {
    // One sample of 8 bits gives 2 to the power 8, so 256 colors. The upper clamp keeps the result
    // finite, since 2 to the power 1024 overflows a double; a negative product counts as 0 bits
    // and gives 1.
    colours = Grouped(std::ldexp(1.0, std::clamp(samples * bits, 0, 1023))) + " " + kColors;
  }
  if (size.empty()) return colours;
  return size + ", " + colours;
}
