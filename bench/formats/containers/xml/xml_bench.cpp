// Speed of the XML pull reader and writer.
//   xml_bench pull FILE          pulls every node of FILE once (for compare_xml.sh)
//   xml_bench write FILE ROWS    writes ROWS sheet rows of ten cells to FILE
//   xml_bench [benchmark flags]  the Google Benchmark cases on generated data
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "formats/containers/xml/XmlReader.h"
#include "formats/containers/xml/XmlWriter.h"

using namespace ktv;

namespace {

// Every node, every attribute value.
size_t PullAll(TStream& stream) {
  TdxXmlReaderSettings settings;
  auto reader = settings.CreateReader(&stream);
  // The summed lengths make use of each string the reader returns, and callers print the sum or
  // pass it to DoNotOptimize, so the work cannot be dropped.
  size_t work = 0;
  while (reader->Read()) {
    // The node's own value and name are counted before the inner loop moves to the attributes,
    // after which Value() is the attribute's.
    work += reader->Value().size() + reader->LocalName().size();
    while (reader->MoveToNextAttribute()) work += reader->Value().size();
  }
  return work;
}

// The element stream both writers produce: rows of ten numeric cells.
void WriteRows(TdxXmlWriter& w, long rows) {
  // The cell loop indexes this table with 0 to 9, so the two must change together.
  static const char16_t* const kColumns[] = {u"A", u"B", u"C", u"D", u"E", u"F", u"G", u"H", u"I", u"J"};
  w.WriteStartElement(u"sheetData");
  std::u16string ref, value;
  for (long r = 1; r <= rows; ++r) {
    std::u16string row = dxIntToStr(r);
    w.WriteStartElement(u"row");
    w.WriteAttributeString(u"r", row);
    for (int c = 0; c < 10; ++c) {
      // ref and value live outside the loops so that their storage can be reused from cell to
      // cell. Row 3, column index 2 gives the reference C3 and the value 32.
      ref.assign(kColumns[c]);
      ref += row;
      value = dxIntToStr(r * 10 + c);
      w.WriteStartElement(u"c");
      w.WriteAttributeString(u"r", ref);
      w.WriteAttributeString(u"t", u"n");
      w.WriteStartElement(u"v");
      w.WriteString(value);
      // The first end closes v, the second closes c; the row stays open for the next cell.
      w.WriteEndElement();
      w.WriteEndElement();
    }
    w.WriteEndElement();
  }
  w.WriteEndElement();
}

// Keeps only a byte count, so the writer is timed without the cost of storing its output. Seek
// moves nothing and answers with that count whatever it is asked.
class NullStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    written += static_cast<size_t>(count);
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(written); }
  size_t written = 0;
};

std::string GeneratedSheet(long rows) {
  TMemoryStream out;
  auto w = TdxXmlWriter::Create(&out);
  WriteRows(*w, rows);
  // The writer is closed before the bytes are copied, so the copy holds the finished document.
  w->Close();
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

void BM_PullSheet(benchmark::State& state) {
  std::string data = GeneratedSheet(state.range(0));
  for (auto _ : state) {
    // Pulling uses up the stream, so each iteration builds a new one; the copy of the data is
    // therefore within the timing.
    TMemoryStream stream(std::vector<uint8_t>(data.begin(), data.end()));
    benchmark::DoNotOptimize(PullAll(stream));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_PullSheet)->Arg(20000);

void BM_WriteSheet(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    NullStream sink;
    {
      // The inner block destroys the writer before sink.written is read, so output made while
      // closing is counted too.
      auto w = TdxXmlWriter::Create(&sink);
      WriteRows(*w, state.range(0));
      w->Close();
    }
    bytes += sink.written;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteSheet)->Arg(20000);

}  // namespace

int main(int argc, char** argv) {
  try {
    // Both file modes need an exact argument count; anything else goes on to the benchmark library
    // below.
    if (argc == 3 && std::strcmp(argv[1], "pull") == 0) {
      TFileStream stream(argv[2], TFileStream::Mode::Read);
      std::printf("%zu\n", PullAll(stream));
      return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
      TFileStream stream(argv[2], TFileStream::Mode::Create);
      auto w = TdxXmlWriter::Create(&stream);
      WriteRows(*w, std::atol(argv[3]));
      w->Close();
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
