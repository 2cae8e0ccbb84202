// Speed of the document model and the plain-text road.
//   richtext_bench [benchmark options]   1,000-page build and walk, text loads
//   richtext_bench --load FILE           loads FILE as text into a model once
//                                        (timed by compare_load.sh beside iconv)
#include "formats/common/Stream.h"
#include "formats/containers/richtext/PlainText.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

using namespace richedit;

namespace {

// About 40 paragraphs of 80 characters make a page.
constexpr int kPages = 1000;
// At 40,000 paragraphs, a change here alters the time of BM_Build1000PagesAndWalk only; the load
// benchmark sizes its text in megabytes.
constexpr int kParagraphsPerPage = 40;

// Builds the document straight in the piece table, one text append and one paragraph insertion per
// line, so no importer or file reading is involved.
void BuildPages(DocumentModel& model) {
  PieceTable& table = model.MainPieceTable();
  const std::u16string line =
      u"The quick brown fox jumps over the lazy dog while the model keeps every run. ";
  // Reserving up front keeps growth of the buffers out of the loop. The line has 77 characters and
  // the + 1 leaves room for a paragraph mark, so this asks for 78 * 40,000 = 3,120,000 characters.
  // The size_t casts make the products unsigned and wide before they grow.
  table.Reserve(size_t(kPages) * kParagraphsPerPage * (line.size() + 1), size_t(kPages) * kParagraphsPerPage);
  for (int p = 0; p < kPages * kParagraphsPerPage; ++p) {
    table.AppendText(line, 0, 0);
    table.InsertParagraph(0, 0);
  }
}

void BM_Build1000PagesAndWalk(benchmark::State& state) {
  // Registration stays outside the timed loop and is paired with the unregister call after it.
  dxRegisterPlainTextFormat();
  for (auto _ : state) {
    DocumentModel model;
    BuildPages(model);
    std::u16string text = TdxInternalAPI::GetDocumentPlainTextContent(model);
    benchmark::DoNotOptimize(text.data());
  }
  dxUnregisterPlainTextFormat();
}
BENCHMARK(BM_Build1000PagesAndWalk)->Unit(benchmark::kMillisecond);

// Repeats whole lines until at least the requested size is reached, so a multi-byte Cyrillic
// character is never cut in half. The result can overshoot by less than one line.
std::vector<uint8_t> Utf8Text(size_t bytes) {
  const char* line = "Съешь же ещё этих мягких французских булок, да выпей чаю. Plain words too.\r\n";
  std::vector<uint8_t> data;
  data.reserve(bytes);
  while (data.size() < bytes) data.insert(data.end(), line, line + std::strlen(line));
  return data;
}

void BM_LoadUtf8Text(benchmark::State& state) {
  // The shift turns the argument into mebibytes: 10 << 20 is 10,485,760 bytes. The text is made
  // once, outside the timing.
  const std::vector<uint8_t> bytes = Utf8Text(size_t(state.range(0)) << 20);
  for (auto _ : state) {
    DocumentModel model;
    // A new stream for each pass starts reading at the first byte again.
    TMemoryStream stream(bytes);
    TdxPlainTextDocumentImporterOptions options;
    TdxInternalAPI::LoadDocumentPlainTextContent(model, stream, options);
    benchmark::DoNotOptimize(model.MainPieceTable().Text().data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LoadUtf8Text)->Arg(10)->Unit(benchmark::kMillisecond);

// Hands the file stream straight to the loader, so a timing of the whole process includes reading
// the disk, unlike BM_LoadUtf8Text.
int LoadFile(const char* path) {
  TFileStream file(path, TFileStream::Mode::Read);
  DocumentModel model;
  TdxPlainTextDocumentImporterOptions options;
  TdxInternalAPI::LoadDocumentPlainTextContent(model, file, options);
  std::printf("%zu paragraphs\n", model.MainPieceTable().Paragraphs().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmark library parses the arguments, which is why main is written out
  // here.
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return LoadFile(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
