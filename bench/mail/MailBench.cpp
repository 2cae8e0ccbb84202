// Loading a TNEF container and saving every part, as "Save files" does; and
// the expansion of compressed RTF.
//   mail_bench [benchmark options]          the benchmarks on generated data
//   mail_bench --save FILE DIR              load FILE, save all parts into DIR,
//                                           print the peak memory
//   mail_bench --read-msg FILE              read an Outlook message file and
//                                           every attachment's bytes
//   mail_bench --eml FILE OUT               read an Outlook message file and
//                                           write it as an Internet message
#include "formats/common/Stream.h"
#include "formats/mail/CompressedRtf.h"
#include "formats/mail/MailParts.h"
#include "formats/mail/MsgFile.h"
#include "formats/mail/TnefFile.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

// Low byte first whatever the machine's byte order: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
// Low half first, so 0x00089006 is stored as 06 90 08 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, uint16_t(v));
  Put16(out, uint16_t(v >> 16));
}
// Frames one TNEF attribute: level, id, data length, the data, then a 16-bit checksum slot that is
// written as zero. The framing adds 11 bytes to the data.
void Attribute(std::vector<uint8_t>& out, uint8_t level, uint32_t id, const std::vector<uint8_t>& data) {
  out.push_back(level);
  Put32(out, id);
  Put32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  Put16(out, 0);
}

// A container with three attachments of `size` random bytes each.
std::string WriteContainer(size_t size) {
  std::vector<uint8_t> out;
  Put32(out, kTnefSignature);
  Put16(out, 0);
  Attribute(out, 1, 0x00089006, {0, 0, 1, 0});
  Attribute(out, 1, 0x00018004, {'B', 'i', 'g', 0});
  // The fixed seed gives the same attachment bytes on every run, so timings of different runs are
  // for equal input.
  std::mt19937 random(5);
  for (int i = 0; i < 3; ++i) {
    // In TNEF this record opens a new attachment, so it has to come before the name and data that
    // belong to it.
    Attribute(out, 2, 0x00069002, std::vector<uint8_t>(14));
    const std::string name = "part" + std::to_string(i) + ".bin";
    Attribute(out, 2, 0x00018010, std::vector<uint8_t>(name.begin(), name.end() + 1));
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) b = uint8_t(random());
    Attribute(out, 2, 0x0006800F, data);
  }
  const std::string path = std::filesystem::temp_directory_path() / "mail_bench.dat";
  TFileStream file(path, TFileStream::Mode::Create);
  file.WriteBuffer(out.data(), int64_t(out.size()));
  return path;
}

void BM_LoadAndSaveAll(benchmark::State& state) {
  // The argument is in MiB per attachment: 8 gives three parts of 8,388,608 bytes.
  const std::string container = WriteContainer(size_t(state.range(0)) << 20);
  const std::string folder = std::filesystem::temp_directory_path() / "mail_bench_out/";
  std::filesystem::create_directories(folder);
  // Loading is timed together with saving, as the message is built anew each time. The folder is
  // removed only after the last iteration, so later ones save into a folder that already has
  // files.
  for (auto _ : state) {
    TSMTNEFFile message;
    message.LoadFromFile(container);
    benchmark::DoNotOptimize(SaveAllMailParts(message, folder));
  }
  // Counts only the attachments' contents, 25,165,824 bytes per iteration for an argument of 8,
  // not the attribute framing.
  state.SetBytesProcessed(int64_t(state.iterations()) * 3 * (state.range(0) << 20));
  std::filesystem::remove_all(folder);
  std::filesystem::remove(container);
}
BENCHMARK(BM_LoadAndSaveAll)->Arg(8)->Unit(benchmark::kMillisecond);

// Literal runs and dictionary references, 10 MB of RTF.
void BM_ExpandCompressedRtf(benchmark::State& state) {
  // Room for the 16-byte header, which is filled in last because it holds the sizes.
  std::vector<uint8_t> value(16);
  const size_t groups = 10u << 17;
  // The format preloads the dictionary with 207 bytes of common RTF text, so output starts there.
  size_t write = 207;  // the dictionary's write position
  for (size_t i = 0; i < groups; ++i) {
    // Control bits are read from the lowest up, a 0 for a literal and a 1 for a reference, so 0xF0
    // matches the order of the bytes pushed below.
    value.push_back(0xF0);  // four literals, then four references of 17 bytes
    for (char c : std::string("abcd")) value.push_back(uint8_t(c));
    write = (write + 4) % 4096;
    for (int k = 0; k < 4; ++k) {
      // The upper 12 bits are the dictionary offset, the lower 4 the length less 2, so 15 means 17
      // bytes. In the first group write is 211, the offset 171 and the reference 0x0ABF, stored
      // high byte first. Pointing 40 bytes back keeps a copy clear of its own output and never
      // hits the write position, which the format uses as its end mark.
      const unsigned reference = unsigned((write + 4096 - 40) % 4096) << 4 | 15;
      value.push_back(uint8_t(reference >> 8));
      value.push_back(uint8_t(reference));
      write = (write + 17) % 4096;
    }
  }
  // Each group expands to 4 + 4 * 17 = 72 bytes, and 1,310,720 groups make 94,371,840. This must
  // follow the loop above if its counts change.
  const uint32_t raw = uint32_t(groups * (4 + 4 * 17));
  uint8_t header[16];
  // The size field does not count its own 4 bytes, hence the subtraction. The fields are copied in
  // the machine's byte order, which matches the format on little-endian machines.
  const uint32_t fields[4] = {uint32_t(value.size() - 4), raw, kRtfCompressedMagic, 0};
  std::memcpy(header, fields, 16);
  std::memcpy(value.data(), header, 16);
  for (auto _ : state) benchmark::DoNotOptimize(DecompressRtf(value.data(), value.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * raw);
}
BENCHMARK(BM_ExpandCompressedRtf)->Unit(benchmark::kMillisecond);

int SaveCommand(const char* file, const char* dir) {
  std::string folder = dir;
  if (folder.back() != '/') folder += '/';
  TSMTNEFFile message;
  message.LoadFromFile(file);
  const std::vector<std::string> failed = SaveAllMailParts(message, folder);
  // Taken before the part list for the printout is built. The figure is the peak of the whole
  // process so far, in KiB on Linux.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("saved %zu parts, %zu failed, peak memory %ld KiB\n", MailPartLines(message).size(), failed.size(),
              usage.ru_maxrss);
  return failed.empty() ? 0 : 1;
}

int ReadMsgCommand(const char* file) {
  TSMMSGFile message;
  message.LoadFromFile(file);
  int64_t bytes = 0;
  // Adds up the recorded value lengths; an attachment without a data property is counted in the
  // total but adds no bytes.
  for (int i = 0; i < message.Properties().GetAttachmentCount(); ++i)
    if (const TMSGProperty* data = message.Properties().GetAttachment(i)->AttachmentData()) bytes += data->ValueLength;
  std::printf("%d attachments, %lld bytes\n", message.Properties().GetAttachmentCount(), (long long)bytes);
  return 0;
}

int EmlCommand(const char* file, const char* out) {
  TSMMSGFile message;
  message.LoadFromFile(file);
  message.SaveToEMLFile(out, false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The commands are tested before the benchmark library parses the arguments, and each needs its
  // exact argument count; anything else goes on to the benchmarks.
  if (argc == 4 && std::strcmp(argv[1], "--save") == 0) return SaveCommand(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "--read-msg") == 0) return ReadMsgCommand(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--eml") == 0) return EmlCommand(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
