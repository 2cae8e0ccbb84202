// The base of the picture-class readers: each decodes a file held whole in
// memory into its bitmap. Also the image-properties record, the sectioned
// progress display, the byte-order helpers and the readers' failure texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/picture/Bitmap.h"

class TIEBitmap;

namespace ktv::picture {

enum TColorScheme : uint8_t {
  csUnknown, csIndexed, csIndexedA, csG, csGA, csRGB, csRGBA, csBGR, csBGRA, csCMY, csCMYK,
  csCIELab, csITULab, csCIELog2L, csCIELog2Luv, csYCbCr, csPhotoYCC
};

enum TCompressionType : uint8_t {
  ctUnknown, ctNone, ctRLE, ctPackedBits, ctLZW, ctFax3, ct2DFax3, ctFaxRLE, ctFax4, ctFaxRLEW, ctLZ77,
  ctJPEG, ctOJPEG, ctThunderscan, ctNext, ctIT8CTPAD, ctIT8LW, ctIT8MP, ctIT8BL, ctPixarFilm, ctPixarLog,
  ctDCS, ctJBIG, ctPCDHuffmann, ctPlainZip, ctPredictedZip, ctSGILog, ctSGILog24
};

enum TImageOption : uint8_t { ioTiled = 1, ioBigEndian = 2, ioMinIsWhite = 4, ioReversed = 8, ioUseGamma = 16 };

struct TImageProperties {
  uint32_t Version = 0;
  uint8_t Options = 0;  // TImageOption bits
  int32_t Width = 0, Height = 0;
  TColorScheme ColorScheme = csUnknown;
  uint8_t BitsPerSample = 0, SamplesPerPixel = 0, BitsPerPixel = 0;
  TCompressionType Compression = ctUnknown;
  float FileGamma = 1.0f;
  float XResolution = 0, YResolution = 0;
  bool Interlaced = false, HasAlpha = false;
  uint32_t ImageCount = 0;
  std::string Comment;
  bool Overview = false;
  uint8_t Rotate = 0;
  bool LocalColorTable = false, BottomUp = false;
  uint8_t FilterMode = 0;
  uint16_t Orientation = 0;
  uint32_t FirstIFD = 0, BytesPerLine = 0;
  std::vector<uint8_t> YCbCrSubSampling, JPEGTables;
  int32_t Predictor = 0;
  uint32_t CurrentRow = 0;
  int32_t CurrentStrip = 0, StripCount = 0;
  std::vector<uint32_t> RowsPerStrip;
  uint32_t TileWidth = 0, TileLength = 0;
  uint32_t JPEGColorMode = 0, JPEGTablesMode = 0, PlanarConfig = 0, JPEGOffset = 0, JPEGSize = 0;
  uint16_t JPEGProc = 0;
  std::vector<uint32_t> QTables, HuffDCTables, HuffACTables;
};

// The readers' texts (format strings with the arguments stated).
inline constexpr char kInvalidImageMessage[] = "Cannot load image. Invalid or unexpected %s image format.";
inline constexpr char kUnsupportedMessage[] = "Cannot load image. %sunsupported for %s files.";
inline constexpr char kDuplicateRegistrationMessage[] = "The file extension %s is already registered.";
inline constexpr char kNoInitProgressMessage[] = "Start progress display first using InitProgress.";
inline constexpr char kNoProgressSectionMessage[] = "Initialize a progress section first using StartProgressSection.";
inline constexpr char kPreparingMessage[] = "Preparing image...";
inline constexpr char kTransferringMessage[] = "Transferring image data...";

[[noreturn]] void FailReader(const std::string& text);
// Each %s of the text takes the next argument.
std::string FormatText(const std::string& text, const std::vector<std::string>& args);
[[noreturn]] void FailReaderFmt(const std::string& text, const std::vector<std::string>& args);

void ByteSwap16Array(uint16_t* p, size_t count);
void ByteSwap32Array(uint32_t* p, size_t count);
uint32_t ByteSwap32(uint32_t value);

struct TProgressSection {
  float Position = 0, ParentSize = 0, TransformFactor = 0;
  std::string Message;
};

class TPictureClassGraphic : public TBitmap {
 public:
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }

  virtual bool CanLoad(const uint8_t* memory, int64_t size) const;
  bool CanLoadFile(const std::string& fileName) const;
  bool CanLoadStream(TStream& stream) const;

  void LoadFromFile(const std::string& fileName) override;
  virtual void LoadFromFileByIndex(const std::string& fileName, uint32_t imageIndex);
  void LoadFromStream(TStream& stream) override;
  void LoadFromStreamByIndex(TStream& stream, uint32_t imageIndex);
  // Frees the decoding state and the image; every reader calls it first.
  virtual void LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex);

  bool ReadImagePropertiesFile(const std::string& name, uint32_t imageIndex);
  virtual bool ReadImageProperties(TStream& stream, uint32_t imageIndex);
  // Resets the record (FileGamma 1) and answers true; every reader calls it first.
  virtual bool ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex);

  const TImageProperties& ImageProperties() const { return imageProperties_; }
  void Assign(const TBitmap& source);

  // Sectioned progress display.
  void InitProgress(int32_t width, int32_t height);
  void StartProgressSection(float size, const std::string& message);
  void StepProgressSection(float step, int32_t dx, int32_t dy, bool redrawNow);
  void EndProgressSection(bool redrawNow);
  void DropProgressStack();
  float PercentDone() const { return percentDone_; }

 protected:
  // What a reader's LoadFromMemory does first: frees the old image and reads
  // the properties, failing with the invalid-image message naming the format.
  const TImageProperties& StartLoad(const uint8_t* memory, int64_t size, uint32_t imageIndex, const char* name);
  // Reports the start of a stage over the first row, and a stage's end.
  void ProgressStart(int32_t width, const char* message) {
    progressRect_ = {0, 0, width, 1};
    Progress(TProgressStage::psStarting, 0, false, progressRect_, message);
  }
  void ProgressEnd() { Progress(TProgressStage::psEnding, 0, false, progressRect_, {}); }
  // Reports row y decoded, with the percent done.
  void RowProgress(int32_t y, uint8_t percent) {
    progressRect_.Top = y, progressRect_.Bottom = y + 1;
    Progress(TProgressStage::psRunning, percent, true, progressRect_, {});
  }

  TImageProperties imageProperties_;
  TProgressRect progressRect_;

 private:
  bool hasProgressStack_ = false;
  std::vector<TProgressSection> progressStack_;
  float percentDone_ = 0;
};

// Takes a decoded engine bitmap: 1-bit, palette, grey and 24-bit pixels as
// they are, others (and any with alpha) through their display image.
void AssignIEBitmap(TBitmap& target, TIEBitmap& source);

// The whole content of a stream: from its first byte, whatever its position.
std::vector<uint8_t> WholeStreamContent(TStream& stream);

}  // namespace ktv::picture
