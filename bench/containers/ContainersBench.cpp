// Extracting every entry of a ZIP archive, reading every stream of a
// compound file and SHA-256 of a file, on the files named by
// KTV_BENCH_ZIP, KTV_BENCH_CFB and KTV_BENCH_SHA (compare.sh makes them).
// "containers_bench --make-cfb FILE MEGABYTES" writes a compound file.
#include "formats/containers/crypto/HashAlgorithms.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/containers/zip/ZipPackage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Times one full pass over three kinds of file: extracting the entries of a ZIP, reading the
// streams of a compound file, and hashing a file with SHA-256. FileOf takes each path from an
// environment variable; when it is unset it marks the run as skipped and returns null, and the
// benchmark returns before its loop. main sends --make-cfb to MakeCompoundFile and then exits
// without running benchmarks.
const char* FileOf(benchmark::State& state, const char* variable) {
  const char* path = std::getenv(variable);
  if (!path) state.SkipWithError((std::string(variable) + " is not set").c_str());
  return path;
}

// Extracted bytes go to a sink, as `unzip -p > /dev/null` does.
class NullStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  // Reports the whole count as written, so a caller that checks for short writes sees none.
  int64_t Write(const void*, int64_t count) override {
    position_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    position_ = origin == TSeekOrigin::soBeginning ? offset : position_ + offset;
    return position_;
  }

 private:
  int64_t position_ = 0;
};

void BM_ZipExtractAll(benchmark::State& state) {
  const char* path = FileOf(state, "KTV_BENCH_ZIP");
  if (!path) return;
  for (auto _ : state) {
    TdxZIPStreamReader reader{std::string(path)};
    for (const auto& entry : reader.Files()) {
      NullStream sink;
      reader.Extract(entry, sink);
    }
  }
}
// A fixed single iteration keeps the library from repeating the run to fill its minimum time;
// opening the file is part of the result.
BENCHMARK(BM_ZipExtractAll)->Unit(benchmark::kMillisecond)->Iterations(1);

// Follows the Child and Sibling links and recurses into whatever is not a stream. The caller's
// buffer is shared by all levels and overwritten by each read, as the contents are not needed.
void ReadStorage(const TdxOLEDocumentDirectoryEntry* storage, std::vector<uint8_t>& buffer) {
  for (auto* e = storage->Child(); e; e = e->Sibling()) {
    if (e->EntryType() == ET_STREAM) {
      // Rewinding first makes the loop start at the stream's first byte, wherever its position
      // stood.
      e->Data().SetPosition(0);
      while (e->Data().Read(buffer.data(), static_cast<int64_t>(buffer.size())) > 0) {
      }
    } else {
      ReadStorage(e, buffer);
    }
  }
}

void BM_OleReadAll(benchmark::State& state) {
  const char* path = FileOf(state, "KTV_BENCH_CFB");
  if (!path) return;
  std::vector<uint8_t> buffer(1 << 20);
  for (auto _ : state) {
    TFileStream file(path, TFileStream::Mode::Read);
    TdxOLEDocument document(file, TdxOLEDocumentMode::dmReading);
    ReadStorage(document.Root(), buffer);
  }
}
BENCHMARK(BM_OleReadAll)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Sha256File(benchmark::State& state) {
  const char* path = FileOf(state, "KTV_BENCH_SHA");
  if (!path) return;
  std::vector<uint8_t> buffer(1 << 20);
  for (auto _ : state) {
    TFileStream file(path, TFileStream::Mode::Read);
    TdxSHA256HashAlgorithm hash;
    int64_t n;
    // Only the n bytes just read are hashed, because the last block may be shorter than the
    // buffer.
    while ((n = file.Read(buffer.data(), static_cast<int64_t>(buffer.size()))) > 0)
      hash.Add(buffer.data(), static_cast<size_t>(n));
    benchmark::DoNotOptimize(hash.GetHash());
  }
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->Iterations(1);

// Streams of many sizes, mini and regular, about megabytes in all.
int MakeCompoundFile(const char* path, int megabytes) {
  TMemoryStream out;
  TdxOLEDocument document(out, TdxOLEDocumentMode::dmWriting);
  document.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  std::vector<uint8_t> data(4 << 20);
  // The product is formed before the shift, and the cast keeps the low byte: i = 1 gives
  // 2654435761 >> 13 = 324027, stored as 187.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  int64_t total = int64_t(megabytes) << 20;
  int n = 0;
  // The total is checked only between streams, so the output can overshoot: for 1 megabyte the
  // sizes 3000, 70000 and 4194304 are written, 4267304 bytes in all.
  for (int64_t written = 0; written < total; ++n) {
    TdxOLEDocumentDirectoryEntry* storage =
        document.CreateDirEntry(u"S" + std::u16string(1, char16_t(u'A' + n % 26)), ET_STORAGE, true, nullptr);
    // 3000 bytes is under the compound format's 4096-byte limit for mini streams; the other two
    // sizes are above it.
    size_t size = n % 4 == 0 ? 3000 : n % 4 == 1 ? 70000 : data.size();
    std::string name = "Stream" + std::to_string(n);
    document.CreateStream(storage, std::u16string(name.begin(), name.end())).WriteBuffer(data.data(), int64_t(size));
    written += int64_t(size);
  }
  // Commit comes before the copy, since the file receives just what out holds at that moment.
  document.Commit();
  TFileStream file(path, TFileStream::Mode::Create);
  file.WriteBuffer(out.Memory(), out.Size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make-cfb") == 0) return MakeCompoundFile(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
