// The text viewer's hot paths: opening and laying out the first screen of a
// huge file, and searching a large file for a word that is not there.
// compare.sh runs the same work beside xxd and grep.
#include "viewers/text/ATBinHexCore.h"
#include "viewers/text/ATStreamSearch.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

// Returns the path of a test file in the temp folder, creating it when needed. A file of the right
// size is reused without looking at its content, so after changing the pattern, delete the old
// file or change the name. The result is an empty string if the file cannot be opened for writing.
QString BenchFile(const char* name, int64_t size, bool sparse) {
  const QString path = QDir::temp().filePath(QString("ktv_text_bench_") + name);
  QFile file(path);
  if (file.exists() && file.size() == size) return path;
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
  if (sparse) {
    // Extending the file writes no data, so where the file system supports holes the 5 GiB take
    // hardly any disk space.
    file.resize(size);
    file.seek(size - 1000);
    file.write("ABC");
  } else {
    QByteArray line = "The quick brown fox jumps over the lazy dog, 0123456789.\n";
    // Blocks hold whole 57-byte lines, so the pattern runs on unbroken from one write to the next.
    QByteArray block;
    while (block.size() < (1 << 20)) block += line;
    // The last write is trimmed to land exactly on size, which the reuse check above depends on.
    for (int64_t written = 0; written < size; written += block.size())
      file.write(block.constData(), std::min<int64_t>(block.size(), size - written));
  }
  return path;
}

void BM_OpenFirstScreen5GB(benchmark::State& state) {
  const QString path = BenchFile("sparse5g.bin", 5LL * 1024 * 1024 * 1024, true);
  const TATBinHexMode mode = static_cast<TATBinHexMode>(state.range(0));
  // Declared outside the loop because each core is given its address.
  TATFixedMetrics metrics(8, 16);
  for (auto _ : state) {
    TATBinHexCore core;
    core.SetMetrics(&metrics);
    core.SetMode(mode);
    core.SetPageSize(1280, 1000);
    core.Open(path);
    benchmark::DoNotOptimize(core.Layout().lines.size());
    // The jump to the end is timed as well, together with the layout there.
    core.PosEnd();
    benchmark::DoNotOptimize(core.Layout().lines.size());
  }
}
BENCHMARK(BM_OpenFirstScreen5GB)->Arg(vbmodeText)->Arg(vbmodeHex)->Unit(benchmark::kMillisecond);

// The word does not occur in the text, so no match can end the search early and the full 500 MiB
// count as processed.
void BM_SearchMissingWord500MB(benchmark::State& state) {
  const QString path = BenchFile("text500m.txt", 500LL * 1024 * 1024, false);
  const TATStreamSearchOptions options = static_cast<TATStreamSearchOptions>(state.range(0));
  for (auto _ : state) {
    TATStreamSearch search;
    search.SetFileName(path);
    benchmark::DoNotOptimize(search.FindFirst("zebracorn", 0, 0, options));
  }
  state.SetBytesProcessed(state.iterations() * 500LL * 1024 * 1024);
}
BENCHMARK(BM_SearchMissingWord500MB)->Arg(asoCaseSens)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
