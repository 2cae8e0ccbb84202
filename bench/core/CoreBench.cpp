// The configuration's hot paths: the extension lookup, and the start-up work
// of the configuration object (the table and the rewrite of the associable
// list) beside the time an empty Qt window takes to appear.
#include "core/Configuration.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The 407 extensions as a file name gives them: lower case.
QStringList LookupInputs() {
  QStringList inputs;
  QSet<QString> seen;
  for (const FileTypeRecord& row : StandardFileTypes()) {
    if (!seen.contains(row.extension)) inputs.append(row.extension.toLower());
    seen.insert(row.extension);
  }
  return inputs;
}

class Store {
 public:
  Store() { qputenv("KTV_REGISTRY_DIR", dir_.path().toUtf8()); }

 private:
  QTemporaryDir dir_;
};

// One iteration: one lookup; the extensions are taken in turn.
void BM_GetFileTypes(benchmark::State& state) {
  Store store;
  CreateConfiguration();
  const QStringList inputs = LookupInputs();
  qsizetype next = 0;
  for (auto _ : state) {
    QString ext = inputs[next];
    next = (next + 1) % inputs.size();
    int k1, k2;
    QString d1, d2;
    bool f1, f2;
    benchmark::DoNotOptimize(cfg->GetFileTypes(ext, k1, k2, d1, d2, f1, f2));
  }
  state.SetItemsProcessed(state.iterations());
  cfg.reset();
}
BENCHMARK(BM_GetFileTypes);

// One iteration: constructing the configuration object, the time the
// program's start waits for it (the rewrite of the associable list runs on
// its own thread; it is finished outside the timing).  Arg 0: the store holds
// the list already (every start but the first); arg 1: a fresh store.
void BM_ConfigurationStartup(benchmark::State& state) {
  std::unique_ptr<Store> store = std::make_unique<Store>();
  { Configuration warm; }
  for (auto _ : state) {
    auto c = std::make_unique<Configuration>();
    benchmark::DoNotOptimize(c->fileTypes.data());
    state.PauseTiming();
    c.reset();
    if (state.range(0) == 1) store = std::make_unique<Store>();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConfigurationStartup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One iteration: the rewrite of the associable list itself (the thread's
// work), on a store that holds it already.
void BM_CanAssociateRewrite(benchmark::State& state) {
  Store store;
  Configuration c;
  c.FinishStartupWork();
  for (auto _ : state) c.SaveCanAssociateFileTypes();
}
BENCHMARK(BM_CanAssociateRewrite)->Unit(benchmark::kMicrosecond);

// One iteration: an empty top-level window shown until it is exposed.
void ShowEmptyWindow() {
  QWidget window;
  window.resize(640, 480);
  window.show();
  while (!window.windowHandle() || !window.windowHandle()->isExposed()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QCoreApplication::processEvents();
}

void BM_EmptyQtWindowAppears(benchmark::State& state) {
  for (auto _ : state) ShowEmptyWindow();
}
BENCHMARK(BM_EmptyQtWindowAppears)->Unit(benchmark::kMicrosecond);

// Child modes, each run in a fresh process: the time from the start of main
// to the end of the work, in microseconds, on stdout.
int RunChild(const QString& mode, int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  QApplication app(argc, argv);
  if (mode == "--child-window") {
    ShowEmptyWindow();
    std::printf("%lld\n", static_cast<long long>(clock.nsecsElapsed() / 1000));
  } else {
    const qint64 before = clock.nsecsElapsed();
    auto c = std::make_unique<Configuration>();
    std::printf("%lld\n", static_cast<long long>((clock.nsecsElapsed() - before) / 1000));
    c.reset();
  }
  return 0;
}

double MedianChildMicroseconds(const QString& mode, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {mode});
    child.waitForFinished(60000);
    times.push_back(child.readAllStandardOutput().trimmed().toDouble());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Side by side in fresh processes: the configuration object's construction
// (the store already holds the associable list, as on every start but the
// first) against an empty window's way from the start of main to the screen.
void PrintStartupShare() {
  Store store;
  { Configuration first; }
  const double startup = MedianChildMicroseconds("--child-config", 15);
  const double window = MedianChildMicroseconds("--child-window", 15);
  std::printf("start-up work %.0f us, empty window %.0f us (%s): %.1f %% (limit 5 %%)\n", startup,
              window, qPrintable(QGuiApplication::platformName()), 100.0 * startup / window);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (QByteArray(argv[1]) == "--child-window" || QByteArray(argv[1]) == "--child-config")) {
    return RunChild(argv[1], argc, argv);
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintStartupShare();
  return 0;
}
