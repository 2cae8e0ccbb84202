// Speed of the RTF reader.
//   rtf_bench [benchmark options]   loads a generated document in memory
//   rtf_bench --write FILE [N]      writes the generated document of N
//                                   paragraphs (200,000: 20 MB)
//   rtf_bench --write-table FILE N  writes one table of N rows of 8 cells,
//                                   the first two merged in every row
//   rtf_bench --load FILE           reads FILE into memory and loads it once,
//                                   printing paragraphs and peak memory
//                                   (timed by compare_load.sh and
//                                   compare_tables.sh beside unrtf)
//   rtf_bench --convert FILE OUT    loads FILE and saves it as RTF to OUT
//                                   (timed by compare_save.sh beside LibreOffice)
#include "formats/common/Stream.h"
#include "formats/rtf/RtfExporter.h"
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

// One table of rows of 8 bordered cells; the first two cells of every row are merged.
std::string GeneratedTable(int rows) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\n";
  std::string definition = "\\trowd\\trgaph108\\trleft-108";
  for (int c = 0; c < 8; ++c) {
    definition += c == 0 ? "\\clmgf" : c == 1 ? "\\clmrg" : "";
    definition += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\cellx" + std::to_string(1100 * (c + 1));
  }
  rtf.reserve(size_t(rows) * (definition.size() + 140) + 64);
  for (int r = 0; r < rows; ++r) {
    rtf += definition;
    rtf += "\n";
    for (int c = 0; c < 8; ++c) {
      rtf += "\\pard\\intbl\\f0\\fs20 r";
      rtf += std::to_string(r);
      rtf += "c";
      rtf += std::to_string(c);
      rtf += "\\cell ";
    }
    rtf += "\\row\n";
  }
  rtf += "\\pard\\par}";
  return rtf;
}

richedit::DocumentModel& Load(richedit::DocumentModel& model, std::vector<uint8_t> bytes) {
  TMemoryStream stream(std::move(bytes));
  TdxRtfImporter importer(model, std::make_shared<TdxRtfDocumentImporterOptions>());
  importer.Import(&stream);
  return model;
}

// Loads the document that generate makes of state.range(0) once per
// iteration; touch names what of the model must not be optimised away.
template <typename Touch>
void LoadGenerated(benchmark::State& state, std::string (*generate)(int), Touch touch) {
  dxRegisterRtfFormat();
  const std::string rtf = generate(int(state.range(0)));
  for (auto _ : state) {
    richedit::DocumentModel model;
    Load(model, std::vector<uint8_t>(rtf.begin(), rtf.end()));
    benchmark::DoNotOptimize(touch(model));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rtf.size()));
  dxUnregisterRtfFormat();
}

void BM_LoadGeneratedRtf(benchmark::State& state) {
  LoadGenerated(state, GeneratedDocument, [](richedit::DocumentModel& m) { return m.MainPieceTable().Text().data(); });
}
BENCHMARK(BM_LoadGeneratedRtf)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_LoadGeneratedTable(benchmark::State& state) {
  LoadGenerated(state, GeneratedTable, [](richedit::DocumentModel& m) { return m.MainPieceTable().Tables.data(); });
}
BENCHMARK(BM_LoadGeneratedTable)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

int WriteFile(const char* path, const std::string& rtf) {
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
  std::printf("%zu paragraphs, %zu tables, peak memory %ld KiB\n", model.MainPieceTable().Paragraphs().size(),
              model.MainPieceTable().Tables.size(), usage.ru_maxrss);
  return 0;
}

int ConvertFile(const char* path, const char* target) {
  dxRegisterRtfFormat();
  richedit::DocumentModel model;
  {
    TFileStream file(path, TFileStream::Mode::Read);
    Load(model, file.ReadAll());
  }
  TMemoryStream output;
  TdxRtfExporter(&model, std::make_shared<TdxRtfDocumentExporterOptions>()).Export(output);
  const auto& bytes = output.Bytes();
  return WriteFile(target, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write") == 0)
    return WriteFile(argv[2], GeneratedDocument(argc == 4 ? std::atoi(argv[3]) : 200000));
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write-table") == 0)
    return WriteFile(argv[2], GeneratedTable(argc == 4 ? std::atoi(argv[3]) : 10000));
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return LoadFile(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) return ConvertFile(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
