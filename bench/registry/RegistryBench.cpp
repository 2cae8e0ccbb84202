// The registry store at the main program's start: open, read and write the
// some 400 values of the Preferences key and its association list.
#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

constexpr int kValues = 400;
const char kList[] = "Software\\Kestrova\\KestrovaTarnview\\Preferences\\CanAssociateToFileTypes";

QString ExtensionName(int i) { return QStringLiteral(".EXT%1").arg(i); }

// A registry folder of its own, filled with the list, for one benchmark.
class Store {
 public:
  Store() {
    qputenv("KTV_REGISTRY_DIR", dir_.path().toUtf8());
    TRegistry reg;
    reg.OpenKey(kList, true);
    reg.BeginUpdate();
    for (int i = 0; i < kValues; ++i) reg.WriteBool(ExtensionName(i), true);
    reg.EndUpdate();
  }

 private:
  QTemporaryDir dir_;
};

void BM_OpenAndRead400(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    TRegistry reg;
    reg.OpenKeyReadOnly(kList);
    int sum = 0;
    for (int i = 0; i < kValues; ++i) sum += reg.ReadInteger(ExtensionName(i));
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_OpenAndRead400)->Unit(benchmark::kMillisecond);

// What every start does: delete every value, write them all again.  arg 0:
// the same data (no file write); arg 1: new data each time (one atomic write).
void BM_Rewrite400InOneUpdate(benchmark::State& state) {
  Store store;
  int round = 0;
  for (auto _ : state) {
    TRegistry reg;
    reg.OpenKey(kList, true);
    reg.BeginUpdate();
    for (const QString& name : reg.GetValueNames()) reg.DeleteValue(name);
    const int data = state.range(0) ? ++round % 2 : 1;
    for (int i = 0; i < kValues; ++i) reg.WriteInteger(ExtensionName(i), data);
    reg.EndUpdate();
  }
}
BENCHMARK(BM_Rewrite400InOneUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same 400 writes without an update: one locked read-modify-write each.
void BM_Write400OneByOne(benchmark::State& state) {
  Store store;
  int round = 0;
  for (auto _ : state) {
    TRegistry reg;
    reg.OpenKey(kList, true);
    ++round;
    for (int i = 0; i < kValues; ++i) reg.WriteInteger(ExtensionName(i), round % 2);
  }
}
BENCHMARK(BM_Write400OneByOne)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
