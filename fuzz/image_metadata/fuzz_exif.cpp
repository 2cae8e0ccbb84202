// The EXIF search in camera files, the block check and the text setters.
#include <cstdint>
#include <string>

#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/IOParams.h"

// Searches the raw bytes for EXIF data and checks them as a block, then feeds a short text cut
// from them to a date round trip and to the setters of one parameter object, whose getters run
// last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t at = IESearchEXIFInfo(data, size);
  // A negative result passes; for 10 bytes, 9 passes and 10 traps, and for empty input even 0
  // traps.
  if (at >= int64_t(size)) __builtin_trap();
  CheckEXIFFromStandardBuffer(data, size);
  std::string text(reinterpret_cast<const char*>(data), size > 64 ? 64 : size);
  DateTimeToEXIFDate(EXIFDateToDateTime(text));
  TIOParams p;
  // Catches per setter, so text refused by one still reaches the next.
  auto guarded = [&](auto&& set) {
    try {
      set(text);
    } catch (const EConvertError&) {
    }
  };
  guarded([&](const std::string& t) { p.SetEXIF_ExposureTime2(t); });
  guarded([&](const std::string& t) { p.SetEXIF_ShutterSpeedValue2(t); });
  guarded([&](const std::string& t) { p.SetEXIF_ApertureValue2(t); });
  guarded([&](const std::string& t) { p.SetEXIF_FNumber2(t); });
  guarded([&](const std::string& t) { p.SetEXIF_XResolution2(t); });
  p.EXIF_ExposureTime2();
  p.EXIF_ShutterSpeedValue2();
  p.EXIF_ApertureValue2();
  p.EXIF_XResolution2();
  p.CheckHasEXIFData();
  return 0;
}
