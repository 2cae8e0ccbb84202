// CSV load and save, and recalculation of formula columns.
#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Stream.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Four columns per row. Row 100 reads 100,item 3,25.000000,"quoted, text": 100 % 97 is 3, and
// to_string prints six decimals. The comma inside the quotes makes the reader handle quoting.
std::vector<uint8_t> CsvRows(int rows) {
  std::string text;
  for (int r = 0; r < rows; ++r)
    text += std::to_string(r) + ",item " + std::to_string(r % 97) + "," + std::to_string(r * 0.25) + ",\"quoted, text\"\r\n";
  return {text.begin(), text.end()};
}

void BM_CsvLoadSave(benchmark::State& state) {
  RegisterSpreadSheetFormats();
  // The name only selects the format; data comes from the memory stream.
  const auto* csv = TdxSpreadSheetFormatsRepository::Find("x.csv");
  const std::vector<uint8_t> bytes = CsvRows(int(state.range(0)));
  for (auto _ : state) {
    // A new book for each pass, so no cells carry over from the last load.
    TdxSpreadSheet book;
    TMemoryStream in(bytes);
    TdxSpreadSheetFiler::LoadFromStream(book, in, csv);
    TMemoryStream out;
    TdxSpreadSheetFiler::SaveToStream(book, out, *csv);
    benchmark::DoNotOptimize(out.Size());
  }
  // Counts the CSV read, not the CSV written back.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_CsvLoadSave)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Recalculate(benchmark::State& state) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  TdxSpreadSheetFormulaParser parser(book.FormatSettings);
  const int rows = int(state.range(0));
  for (int r = 0; r < rows; ++r) sheet.CreateCell(r, 0).SetAsFloat(r);
  // Written as it reads in B2, which is row 1, column 1 counted from zero. Each B cell adds twice
  // its A value to the cell above: B1 = 0, B2 = 0 + 1*2 = 2, B3 = 2 + 2*2 = 6. The column is thus
  // one long dependency chain.
  auto running = parser.Parse(u"=B1+A2*2", 1, 1);
  // Anchored at C1. The IF avoids dividing by zero in the first row, where A1 is 0.
  auto ratio = parser.Parse(u"=IF(A1>0,B1/A1,0)", 0, 2);
  sheet.CreateCell(0, 1).SetAsFloat(0);
  for (int r = 1; r < rows; ++r) sheet.CreateCell(r, 1).SetAsFormula(running);
  for (int r = 0; r < rows; ++r) sheet.CreateCell(r, 2).SetAsFormula(ratio);
  // Parsing and filling are done by now, so only calculation is timed.
  for (auto _ : state) TdxSpreadSheetCalculator(book).Calculate();
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * rows);
}
BENCHMARK(BM_Recalculate)->Arg(250000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
