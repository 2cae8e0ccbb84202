// The DICOM codec: the tag dictionary, the data-set reader with its frame
// decoder, the writer and tag injection.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/common/Stream.h"
#include "formats/image/metadata/DicomTags.h"
#include "formats/image/metadata/ProgressRec.h"

class TIEBitmap;
class TIOParams;
class TIEBufferedReadStream;
class TIEBufferedWriteStream;

enum TIEDicomTagSource : uint8_t { dsStandard, dsDeprecated, dsProprietary };

#pragma pack(push, 1)
struct TIEDicomTagInfo {
  uint16_t Group;
  uint16_t Element;
  TIEDicomTagType VType;
  TIEDicomTagSource Src;
};
#pragma pack(pop)
static_assert(sizeof(TIEDicomTagInfo) == 6);

// The dictionary: rows sorted by group and element.
int IEDicomDictionarySize();
int IEDicomGetTagIndex(uint16_t group, uint16_t element);  // -1 when absent
const TIEDicomTagInfo* IEDicomGetTagInfo(uint16_t group, uint16_t element);
TIEDicomTagInfo IEDicomGetTagInfo(int index);  // 0 <= index < IEDicomDictionarySize()
// Makes the tag tree's setters use this dictionary.
void IEInstallDicomDictionary();

// Which way the window is found when the file gives none.
enum TIEDICOMWindowingStrategy : uint8_t {
  iewsUseProvidedPixelRanges,
  iewsCalculateFromBitsStored,
  iewsCalculateFromActualPixels
};
struct TIEDicomSettings {
  TIEDICOMWindowingStrategy WindowingStrategy = iewsUseProvidedPixelRanges;
  bool KeepMainImageTag = false;  // the pixel-data element stays in the tag tree
};
TIEDicomSettings& IEDicomSettings();

// The window values that mean "not set".
inline constexpr double kDicomNoWindow = 10000000.0;

class TDicomReadContext {
 public:
  TDicomReadContext(TStream& stream, const TProgressRec& progress);
  ~TDicomReadContext();
  TDicomReadContext(const TDicomReadContext&) = delete;
  TDicomReadContext& operator=(const TDicomReadContext&) = delete;

  void ReadHeader();
  void ReadTags(TIOParams& params);
  // Decodes the frame params.ImageIndex() into bitmap (null only with
  // preview); imageStream, when given, receives the frame's undecoded bytes.
  // Failures set the progress record's abort flag.
  void GetImage(TIEBitmap* bitmap, TIOParams& params, bool preview, TStream* imageStream);

  double GetWindowWidth() const { return WindowWidth; }
  double GetWindowCenter() const { return WindowCenter; }
  void SetWindowWidth(double v) { WindowWidth = v; }
  void SetWindowCenter(double v) { WindowCenter = v; }

  TIOParams* IOParams = nullptr;
  TIEBitmap* Bitmap = nullptr;
  TProgressRec Progress;
  // The file with its deflated data set inflated, once the meta group of a
  // deflate transfer syntax has been read; Stream then reads it (so it
  // outlives Stream).
  std::unique_ptr<TMemoryStream> Inflated;
  std::unique_ptr<TIEBufferedReadStream> Stream;
  int64_t StreamSize = 0;
  int64_t LastTagPos = 0;
  int32_t SamplesPerPixel = 1;
  std::string PhotometricInterpretation;
  int32_t PlanarConfiguration = 0;
  int32_t FrameCount = 1;
  int32_t PixelRepresentation = 0;
  int32_t Width = 0, Height = 0;
  int32_t BitsAllocated = 0, BitsStored = 0;
  int32_t BytesPerChannel = 0;
  std::vector<uint16_t> RMap, GMap, BMap;
  double WindowCenter = kDicomNoWindow, WindowWidth = kDicomNoWindow;
  double RescaleIntercept = 0, RescaleSlope = 1;
  int32_t SmallestImagePixelValue = 2147483647, LargestImagePixelValue = 2147483647;
  bool InsideSharedFunctional = false;
  int32_t PaletteEntriesCount = 0;
  std::array<int32_t, 3> PaletteFirstMapped{};
  int32_t PaletteDepth = 16;
  bool Implicit = false;
  bool LittleEndian = true;
  std::string TransferSyntax;
  int64_t ThumbPos = -1;
  int64_t ImagePos = -1;
  bool FloatPixels = false;  // the pixel data is (7FE0,0008) Float Pixel Data
  bool PixelWords = false;   // the pixel data's VR is OW (words, swapped in big-endian data)

 private:
  friend struct TDicomFrameDecoder;
  uint16_t ReadWord(bool swap);
  uint32_t ReadDWord(bool swap);
  void ReadExact(void* buffer, int64_t count);
  TIEDicomTagType GuessVR();
  void InflateDataSet();
  bool ReadTag(TIEDicomTags& tags, int64_t bound, bool mainTree, int depth);
  void ReadSequence(TIEDicomTag& tag, uint32_t length, int64_t bound, bool swap, int depth);
  void UpdateState(const TIEDicomTag& tag, uint32_t number);
  int decodeSegmentedPalette(const std::string& data, int colour, int firstIndex, int segmentLimit);
};

// Reads the data set and the frame params.ImageIndex(); failures through
// progress's abort flag.
void IEDicomRead(TStream& stream, TIOParams& params, TIEBitmap* bitmap, TProgressRec& progress, bool preview);
// Frames in the stream (0 when it holds none or does not read); the
// position is restored.
int IEDicomImageCount(TStream& stream);
int IEDicomImageCount(const std::string& fileName);

// Writer.
struct TIEDicomWriteContext;
// Raises EIEException with the reason on what it cannot write.
TIEDicomWriteContext* IEDicomWrite_init(TStream& output, TIOParams& params, int32_t frameCount,
                                        const TProgressRec& progress, bool prepare);
void IEDicomWrite_addImage(TIEDicomWriteContext* context, TIEBitmap& bitmap, TStream* encodedFrame);
void IEDicomWrite_finalize(TIEDicomWriteContext* context);
// Writes the input's pixel data with the given tags (or the input's own when
// tags is null) to output; false when the input does not read.
bool IEDICOMInjectTags(TStream& input, const TIEDicomTags* tags, TStream& output);

// Decoders used by the frame reader (exposed for the fuzz targets).
// Lossless JPEG (process 14): 16-bit samples into dest16 or 8-bit samples
// (1 or 3 interleaved components) into dest8; width x height x components
// samples, top row first.  False on damaged data or another process.
bool DecodeLosslessJpeg(const uint8_t* data, size_t size, int32_t width, int32_t height, int32_t components,
                        uint16_t* dest16, uint8_t* dest8, TProgressRec* progress);
// PackBits segment; returns the bytes consumed, produced gets the output
// count (at most maxBytes).
size_t DecodeRleSegment(const uint8_t* data, size_t size, uint8_t* dest, size_t maxBytes, size_t& produced);
