// The commands that bench/spreadsheet/compare.sh times beside python's csv
// and LibreOffice, as ktvtool sheet runs them but without its other formats:
//   sheet_tool convert IN OUT   loads IN and saves OUT through the registry
//   sheet_tool calc CELLS.tsv   fills, calculates and prints a cell list
//   sheet_tool open IN [PASSWORD]   loads IN only (decrypting it with PASSWORD)
//   sheet_tool dump IN   the sheet and cell lines of `ktvtool sheet dump`
// SHEET_TOOL_CLOCK=SERIAL fixes the clock TODAY and NOW read (to find the
// cells that depend on it).
#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Stream.h"
#include "formats/common/Utf8.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "formats/spreadsheet/text/CellList.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
  const bool convert = argc == 4 && std::strcmp(argv[1], "convert") == 0;
  const bool calc = argc == 3 && std::strcmp(argv[1], "calc") == 0;
  const bool open = (argc == 3 || argc == 4) && std::strcmp(argv[1], "open") == 0;
  const bool dump = argc == 3 && std::strcmp(argv[1], "dump") == 0;
  if (!convert && !calc && !open && !dump) {
    std::fprintf(stderr, "usage: sheet_tool convert IN OUT | sheet_tool calc CELLS.tsv | sheet_tool open IN [PASSWORD] | sheet_tool dump IN\n");
    return 2;
  }
  RegisterSpreadSheetFormats();
  if (const char* clock = std::getenv("SHEET_TOOL_CLOCK")) TdxSpreadSheetClock::SetFixed(std::atof(clock));
  try {
    TdxSpreadSheet book;
    if (convert) {
      TdxSpreadSheetFiler::LoadFromFile(book, argv[2]);
      TdxSpreadSheetFiler::SaveToFile(book, argv[3]);
      return 0;
    }
    if (open) {
      if (argc == 4) book.Password = QString::fromLocal8Bit(argv[3]).toStdU16String();
      TdxSpreadSheetFiler::LoadFromFile(book, argv[2]);
      return 0;
    }
    if (dump) {
      TdxSpreadSheetFiler::LoadFromFile(book, argv[2]);
      std::u16string out;
      for (int s = 0; s < book.SheetCount(); ++s) {
        const TdxSpreadSheetTableView& sheet = book.Sheet(s);
        out += u"sheet\t" + std::u16string(QString::number(s).toStdU16String()) + u"\t" + dxQuotedText(sheet.Caption()) + u"\n";
        for (const auto& [r, row] : sheet.Rows())
          for (const auto& cell : row.Cells)
            if (!cell.IsEmpty()) out += dxCellDumpLine(book, cell) + u"\n";
      }
      const std::string text = dxUtf16ToUtf8(out);
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(std::string("cannot open ") + argv[2]);
    const auto cells = dxReadCellList(book, QString::fromUtf8(file.readAll()).toStdU16String());
    TdxSpreadSheetCalculator(book).Calculate();
    const std::string out = dxUtf16ToUtf8(dxCellListResults(book, cells));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sheet_tool: %s\n", e.what());
    return 1;
  }
}
