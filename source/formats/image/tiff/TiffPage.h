// One page being read: its directories and the image tags the decoder
// needs. Shared by the pixel decoder and the metadata reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/image/metadata/IOParams.h"
#include "formats/image/tiff/TiffDirectory.h"

struct TTiffPage {
  TIETIFFIFDReader MainIFD, ExifIFD, GpsIFD, InteropIFD;
  bool HasExif = false, HasGps = false, HasInterop = false;
  int32_t PageCount = 0;

  int64_t ImageWidth = 0, ImageHeight = 0;
  int64_t SamplesPerPixel = 1, BitsPerSample = 1;
  int64_t RowsPerStrip = 0;
  int64_t TileWidth = -1, TileLength = -1;
  int64_t Photometric = 2, Planar = 1, Orientation = 1, Compression = 1, SampleFormat = 1, Predictor = 1;
  int64_t T4Options = 0, T6Options = 0, FillOrder = 1;
  std::string Software;
  int64_t JPEGProc = 0, JPEGInterchangeFormat = 0, JPEGInterchangeFormatLength = 0;
  int64_t YCbCrSubH = 2, YCbCrSubV = 2;
  std::vector<uint64_t> ExtraSamples;
  std::vector<uint64_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<uint8_t> JPEGTables;
  std::vector<TRGB> ColorMap;

  bool LittleEndian() const { return MainIFD.LittleEndian; }
};

// Fills the parameter block from the page's tags (descriptive, EXIF, GPS,
// interoperability, metadata blocks, resolution).
void TIFFReadMetadata(const TTiffPage& page, TIOParams& params);

// Dotted decimal of a byte string ("2.2.0.0" for an empty one) and back.
std::string ConvVersionIDtoStr(const std::string& bytes);
std::string ConvStrToVersionID(const std::string& text);
