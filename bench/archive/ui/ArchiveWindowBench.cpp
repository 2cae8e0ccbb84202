// Opening a large archive in the archive window until the list is painted.
// The archive is KTV_BENCH_ZIP, or a 100,000-member zip made once with
// python3.
#include "core/Configuration.h"
#include "archive/ui/ArchiveWindows.h"
#include "archive/ui/FormArchive.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTreeView>

#include <benchmark/benchmark.h>

namespace {

// Times the archive window on a big zip, either from constructing the form until its list is
// painted, or for a header click on a list already loaded. BenchZip supplies the path before the
// timed loops, building the zip when it is needed. main prepares the application, the
// configuration and the archive windows before any benchmark constructs a form.
QString BenchZip() {
  const QByteArray given = qgetenv("KTV_BENCH_ZIP");
  if (!given.isEmpty()) return QString::fromLocal8Bit(given);
  const QString path = QDir::temp().filePath("ktv_bench_100000.zip");
  if (!QFileInfo::exists(path)) {
    // Member 1234 becomes dir034/sub2/file001234.txt, since 1234 % 300 is 34 and 1234 % 7 is 2.
    const QString script =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
        "for i in range(100000): z.writestr('dir%03d/sub%d/file%06d.txt'%(i%300,i%7,i),'m%d'%i)\n"
        "z.close()\n";
    QProcess::execute("python3", {"-c", script, path});
  }
  return path;
}

void BM_OpenUntilListShown(benchmark::State& state) {
  const QString zip = BenchZip();
  for (auto _ : state) {
    TFormArchive form;
    form.resize(900, 600);
    form.show();
    form.kxarc()->setArchiveName(zip);
    form.ReadAndShowZip(true, true);
    // repaint() paints before it returns; update() would only queue the paint, and no event loop
    // runs here to deliver it.
    form.NewFileList->viewport()->repaint();
    benchmark::DoNotOptimize(form.listModel->rowCount());
  }
}
BENCHMARK(BM_OpenUntilListShown)->Unit(benchmark::kMillisecond);

void BM_SortByPath(benchmark::State& state) {
  TFormArchive form;
  form.kxarc()->setArchiveName(BenchZip());
  form.ReadAndShowZip(true, true);
  for (auto _ : state) {
    form.NewFileListHeaderClick(5);
    form.NewFileList->viewport()->repaint();
  }
}
BENCHMARK(BM_SortByPath)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt chooses its platform plugin while QApplication is constructed, so this must come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  CreateConfiguration();
  InstallArchiveWindows();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
