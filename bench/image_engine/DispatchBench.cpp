// The engine's dispatch overhead (content detection, adapter frame) beside
// the same codec called directly, on a 1-pixel PNG and a 24-megapixel JPEG.
// The fixtures are made with ImageMagick in the temporary folder; a codec
// that is not wired yet, or a missing ImageMagick, skips its benchmarks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "formats/common/Stream.h"
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/RedorIvIO.h"

namespace {

// Compares loading an image through TRedorIvIO with calling the codec adapter's Read directly on
// the same file, so the gap between paired results is the engine's own cost. Fixture returns a
// path, running convert if the file is absent, or an empty string if that command fails. Ready
// turns an empty path or a codec without a reader into a skipped benchmark, and has to pass before
// Dispatch or Direct goes on.
std::string Fixture(const char* name, const char* makeArgs) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  if (!std::filesystem::exists(path)) {
    const std::string command = std::string("convert ") + makeArgs + " '" + path + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
  }
  return path;
}

const std::string& SmallPng() {
  // The static runs Fixture once per process, however often the library calls the benchmark; a
  // failure is remembered as well.
  static const std::string path = Fixture("ktv-bench-1px.png", "-size 1x1 xc:red");
  return path;
}
const std::string& LargeJpeg() {
  static const std::string path = Fixture("ktv-bench-24mp.jpg", "-size 6000x4000 plasma:fractal -quality 90");
  return path;
}

bool Ready(benchmark::State& state, const std::string& file, int32_t type) {
  if (file.empty()) {
    state.SkipWithError("ImageMagick's convert is not installed");
    return false;
  }
  // The adapter is tested for null before its Read member is looked at.
  if (!IECodecAdapterOf(type) || !IECodecAdapterOf(type)->Read) {
    state.SkipWithError("codec not wired yet");
    return false;
  }
  return true;
}

void Dispatch(benchmark::State& state, const std::string& file, int32_t type) {
  if (!Ready(state, file, type)) return;
  TRedorIvIO io;
  for (auto _ : state) {
    if (!io.LoadFromFile(file, true)) state.SkipWithError(io.LastError().c_str());
    benchmark::DoNotOptimize(io.IEBitmap()->Bits());
  }
}

void Direct(benchmark::State& state, const std::string& file, int32_t type) {
  if (!Ready(state, file, type)) return;
  // Ready has already ruled out a null adapter, so it can be dereferenced here.
  const TIECodecAdapter& codec = *IECodecAdapterOf(type);
  TIEBitmap bitmap;
  TIOParams params;
  std::atomic<bool> aborting{false};
  for (auto _ : state) {
    // Opened anew in each pass, so opening the file is timed here as well as in LoadFromFile,
    // which is given a path.
    TFileStream stream(file, TFileStream::Mode::Read);
    TProgressRec progress;
    progress.Aborting = &aborting;
    std::unique_ptr<TIEMask> alpha;
    codec.Read(stream, bitmap, params, progress, false, alpha);
    benchmark::DoNotOptimize(bitmap.Bits());
  }
}

void BM_PngDispatch(benchmark::State& s) { Dispatch(s, SmallPng(), ioPNG); }
void BM_PngDirect(benchmark::State& s) { Direct(s, SmallPng(), ioPNG); }
void BM_JpegDispatch(benchmark::State& s) { Dispatch(s, LargeJpeg(), ioJPEG); }
void BM_JpegDirect(benchmark::State& s) { Direct(s, LargeJpeg(), ioJPEG); }

BENCHMARK(BM_PngDirect);
BENCHMARK(BM_PngDispatch);
BENCHMARK(BM_JpegDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDispatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
