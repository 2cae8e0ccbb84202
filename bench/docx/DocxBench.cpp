// Speed of the DOCX writer.
//   docx_bench [benchmark options]        writing 200,000 generated paragraphs
//   docx_bench --write FILE RUNS OUT      loads FILE as text once, writes it as
//                                         DOCX RUNS times, prints the mean and
//                                         best write time (compare.sh sets it
//                                         beside zip of the same parts)
#include "formats/common/Stream.h"
#include "formats/containers/richtext/PlainText.h"
#include "formats/docx/writer/OpenXmlExporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace richedit;

namespace {

void WriteDocx(DocumentModel& model, TStream& out) {
  TdxOpenXmlExporter exporter(&model, nullptr);
  exporter.Export(out);
}

// 200,000 paragraphs of about 100 characters, every third with a bold run.
void BuildParagraphs(DocumentModel& model) {
  PieceTable& table = model.MainPieceTable();
  CharacterProperties bold;
  bold.SetFontBold(true);
  const int32_t boldIndex = model.CharacterPropertiesCache.Intern(bold);
  const std::u16string words[] = {u"The quick brown fox jumps over the lazy dog ", u"while the writer keeps ",
                                  u"every run and paragraph of text in memory. "};
  table.Reserve(200000 * 110, 200000);
  for (int p = 0; p < 200000; ++p) {
    table.AppendText(words[p % 3], 0, 0);
    table.AppendText(words[(p + 1) % 3], p % 3 == 0 ? boldIndex : 0, 0);
    table.AppendText(words[(p + 2) % 3], 0, 0);
    table.InsertParagraph(0, 0);
  }
}

void BM_Write200kParagraphs(benchmark::State& state) {
  DocumentModel model;
  BuildParagraphs(model);
  for (auto _ : state) {
    TMemoryStream out;
    WriteDocx(model, out);
    benchmark::DoNotOptimize(out.Memory());
  }
}
BENCHMARK(BM_Write200kParagraphs)->Unit(benchmark::kMillisecond);

int WriteFile(const char* path, int runs, const char* output) {
  DocumentModel model;
  {
    TFileStream file(path, TFileStream::Mode::Read);
    TdxPlainTextDocumentImporterOptions options;
    TdxInternalAPI::LoadDocumentPlainTextContent(model, file, options);
  }
  double total = 0, best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    TFileStream out(output, TFileStream::Mode::Create);
    WriteDocx(model, out);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    total += ms;
    best = std::min(best, ms);
  }
  std::printf("write mean %.2f ms best %.2f ms (%zu paragraphs, %d runs)\n", total / runs, best,
              model.MainPieceTable().Paragraphs().size(), runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--write") == 0) return WriteFile(argv[2], std::max(1, std::atoi(argv[3])), argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
