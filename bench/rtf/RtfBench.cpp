// Speed of the RTF reader.
//   rtf_bench [benchmark options]   loads a generated document in memory
//   rtf_bench --write FILE [N]      writes the generated document of N
//                                   paragraphs (200,000: 20 MB)
//   rtf_bench --load FILE           reads FILE into memory and loads it once,
//                                   printing paragraphs and peak memory
//                                   (timed by compare_load.sh beside unrtf)
#include "formats/common/Stream.h"
#include "formats/rtf/RtfFormat.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// 200,000 paragraphs of alternating bold and italic runs, about 100 bytes each.
std::string GeneratedDocument(int paragraphs) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\n";
  rtf.reserve(size_t(paragraphs) * 104 + 64);
  for (int i = 0; i < paragraphs; ++i) {
    const char* first = i % 2 ? "\\i" : "\\b";
    const char* second = i % 2 ? "\\b" : "\\i";
    rtf += "\\pard\\plain\\f0\\fs22 {";
    rtf += first;
    rtf += " Paragraph ";
    rtf += std::to_string(i);
    rtf += " opens with a run}, then plain words, {";
    rtf += second;
    rtf += " then another run}.\\par\n";
  }
  rtf += "}";
  return rtf;
}

richedit::DocumentModel& Load(richedit::DocumentModel& model, std::vector<uint8_t> bytes) {
  TMemoryStream stream(std::move(bytes));
  TdxRtfImporter importer(model, std::make_shared<TdxRtfDocumentImporterOptions>());
  importer.Import(&stream);
  return model;
}

void BM_LoadGeneratedRtf(benchmark::State& state) {
  dxRegisterRtfFormat();
  const std::string rtf = GeneratedDocument(int(state.range(0)));
  for (auto _ : state) {
    richedit::DocumentModel model;
    Load(model, std::vector<uint8_t>(rtf.begin(), rtf.end()));
    benchmark::DoNotOptimize(model.MainPieceTable().Text().data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rtf.size()));
  dxUnregisterRtfFormat();
}
BENCHMARK(BM_LoadGeneratedRtf)->Arg(20000)->Unit(benchmark::kMillisecond);

int WriteFile(const char* path, int paragraphs) {
  const std::string rtf = GeneratedDocument(paragraphs);
  FILE* file = std::fopen(path, "wb");
  if (!file || std::fwrite(rtf.data(), 1, rtf.size(), file) != rtf.size()) return 1;
  return std::fclose(file) == 0 ? 0 : 1;
}

int LoadFile(const char* path) {
  dxRegisterRtfFormat();
  TFileStream file(path, TFileStream::Mode::Read);
  richedit::DocumentModel model;
  Load(model, file.ReadAll());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%zu paragraphs, peak memory %ld KiB\n", model.MainPieceTable().Paragraphs().size(), usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write") == 0)
    return WriteFile(argv[2], argc == 4 ? std::atoi(argv[3]) : 200000);
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return LoadFile(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
