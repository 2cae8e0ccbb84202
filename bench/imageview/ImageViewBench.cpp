// Showing a 24-megapixel JPEG in the image view at fit zoom (load through the
// view's engine, fit, first paint) beside the engine's load of the same file
// into a bitmap in memory, which is what `ktvtool image convert` does before
// it writes. Target: the view adds under 25 %. The file is made with
// ImageMagick in the temporary folder; without it, or without the JPEG
// codec, the pair is skipped.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "viewers/image/RedorIvView.h"
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/FileFormats.h"

namespace {

const std::string& LargeJpeg() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "ktv-bench-24mp.jpg").string();
    if (!std::filesystem::exists(p)) {
      const std::string command = "convert -size 6000x4000 plasma:fractal -quality 90 '" + p + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return std::string();
    }
    return p;
  }();
  return path;
}

bool Ready(benchmark::State& state) {
  if (LargeJpeg().empty()) {
    state.SkipWithError("ImageMagick's convert is not installed");
    return false;
  }
  if (!IECodecAdapterOf(ioJPEG) || !IECodecAdapterOf(ioJPEG)->Read) {
    state.SkipWithError("JPEG codec not wired");
    return false;
  }
  return true;
}

void BM_EngineLoadToBitmap(benchmark::State& state) {
  if (!Ready(state)) return;
  TRedorIvIO io;
  for (auto _ : state) {
    if (!io.LoadFromFile(LargeJpeg(), true)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(io.IEBitmap()->Bits());
  }
}

void BM_ViewShowAtFit(benchmark::State& state) {
  if (!Ready(state)) return;
  TRedorIvView view;
  view.resize(1280, 800);
  view.show();
  QApplication::processEvents();
  QImage screen(view.viewport()->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    if (!view.GetRedorIvIO()->LoadFromFile(LargeJpeg(), true)) state.SkipWithError("load failed");
    view.Fit();
    view.viewport()->render(&screen);
    benchmark::DoNotOptimize(screen.bits());
  }
}

BENCHMARK(BM_EngineLoadToBitmap)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ViewShowAtFit)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
