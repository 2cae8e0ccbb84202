// LibRaw as the camera RAW reader drives it: the decoding options both
// engines set (the support-library engine from the parameter block, the
// legacy engine from its argument list), a data stream over our streams,
// and one decoder object per read.
#pragma once

#include <libraw/libraw.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/common/Stream.h"
#include "formats/image/streams/BufferedStream.h"

namespace cameraraw {

// What the decoder is told before it opens the data; unset options keep
// LibRaw's defaults.
struct TRawOptions {
  bool identifyOnly = false;  // parameters only
  bool thumbnail = false;     // the embedded preview instead of the image
  int outputBits = 8;
  bool halfSize = false;
  std::optional<int> quality;  // interpolation 0 linear .. 4 DCB
  bool autoWB = false, cameraWB = false;
  std::optional<double> bright;
  bool noAutoBright = false;
  std::optional<std::array<double, 2>> gamma;  // power and toe slope
  double aberrationRed = 1, aberrationBlue = 1;
  bool fourColor = false;
  std::optional<int> outputColor;
  std::optional<int> userFlip;
  std::optional<int> highlight;
  std::optional<std::array<float, 4>> userMul;
  std::optional<float> threshold;
  std::optional<int> userBlack, userSat, medianPasses;
  bool fujiRotate = true;
  unsigned shot = 0;
};

// The legacy engine's argument list read into options: dcraw's switches
// that take no file name ("-i", "-e", "-6", "-4", "-h", "-q N", "-a", "-w",
// "-b F", "-g P T", "-C R B", "-f", "-o N", "-r A B C D", "-t N", "-H N",
// "-n F", "-k N", "-S N", "-m N", "-s N", "-W", "-j"); other words, and the
// input and output names, are skipped.
TRawOptions ParseLegacyArguments(const std::vector<std::string>& arguments);

// A LibRaw data stream over a TStream, read ahead through a buffer. The
// stream's position at creation is the data's first byte.
class TStreamRawDataStream : public LibRaw_abstract_datastream {
 public:
  explicit TStreamRawDataStream(TStream& stream);
  int valid() override { return 1; }
  int read(void* buffer, size_t size, size_t count) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override;
  INT64 size() override { return size_; }
  int get_char() override;
  char* gets(char* buffer, int size) override;
  int scanf_one(const char* format, void* value) override;
  int eof() override;
  void* make_jas_stream() override { return nullptr; }

 private:
  TIEBufferedReadStream buffered_;
  int64_t base_ = 0, size_ = 0;
};

// One decoder: the options applied, the progress bridged (a callback that
// answers true asks the decoder to stop).
class TRawDecoder {
 public:
  using Progress = std::function<bool()>;  // true: stop
  TRawDecoder(const TRawOptions& options, Progress progress);
  ~TRawDecoder();
  TRawDecoder(const TRawDecoder&) = delete;
  TRawDecoder& operator=(const TRawDecoder&) = delete;

  // 0 on success, else a LibRaw error code.
  int OpenBuffer(std::vector<uint8_t>& data);
  int OpenStream(TStream& stream);
  LibRaw& Raw() { return *raw_; }
  libraw_data_t& Data() { return raw_->imgdata; }

  // The processed image, or the embedded preview; null on failure with
  // the code in error.
  using Image = std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)>;
  Image ProcessImage(int& error);
  Image Preview(int& error);

 private:
  static int OnProgress(void* self, LibRaw_progress stage, int iteration, int expected);
  std::unique_ptr<LibRaw> raw_;
  std::unique_ptr<TStreamRawDataStream> input_;
  Progress progress_;
};

std::string RawError(int code);

}  // namespace cameraraw
