// Listing and filtering a large archive through the model.  The archive is
// KTV_BENCH_ZIP, or a 20,000-member zip made once with python3.
#include "archive/ArchiveServices.h"
#include "archive/KXArchive.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

namespace {

// Times two stages of working with a big zip: reading its member list into a new KXArchive, and
// filtering then sorting a list that was read once before the timed loop. Both take their path
// from BenchZip, which returns KTV_BENCH_ZIP when it is set and otherwise a zip in the temp
// folder, built if absent and reused by later runs.
QString BenchZip() {
  const QByteArray given = qgetenv("KTV_BENCH_ZIP");
  if (!given.isEmpty()) return QString::fromLocal8Bit(given);
  const QString path = QDir::temp().filePath("ktv_bench_20000.zip");
  if (!QFileInfo::exists(path)) {
    // Member 1234 becomes dir034/sub/file01234.txt; % and * bind equally from the left, so its
    // line of text is repeated 20 times.
    const QString script =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
        "for i in range(20000): z.writestr('dir%03d/sub/file%05d.txt'%(i%200,i),'member %d\\n'%i*20)\n"
        "z.close()\n";
    QProcess::execute("python3", {"-c", script, path});
  }
  return path;
}

void BM_ListArchive(benchmark::State& state) {
  // The path is fetched before the loop, so making the zip is not timed.
  const QString zip = BenchZip();
  for (auto _ : state) {
    KXArchive model;
    model.setArchiveName(zip);
    model.read();
    benchmark::DoNotOptimize(model.getEntryCount());
  }
}
BENCHMARK(BM_ListArchive)->Unit(benchmark::kMillisecond);

void BM_FilterAndSort(benchmark::State& state) {
  KXArchive model;
  model.setArchiveName(BenchZip());
  model.read();
  for (auto _ : state) {
    model.setFolderFilter(QString());
    model.setFileFilter("*1*2*3*.TXT");
    model.applyFilters();
    model.setSortColumn(kColumnPath);
    model.sortEntries();
    benchmark::DoNotOptimize(model.getFilteredCount());
  }
}
BENCHMARK(BM_FilterAndSort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
