// ktvtool sheet: loads and saves workbooks through the spreadsheet format
// registry and evaluates formulas.
//   sheet dump FILE [--password P]        the workbook as stable text
//   sheet convert IN OUT [--password P]   loads IN, saves OUT in the format of its extension
//   sheet calc CELLS.tsv                  lines CELL<TAB>CONTENT[<TAB>FORMAT CODE]; prints
//                                         CELL<TAB>DISPLAY TEXT per cell in input order
// In calc, a first field that is no cell name defines a name; "=" starts a
// formula; other contents are typed as CSV values.
#include "Commands.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "formats/spreadsheet/text/CellList.h"

#include <QFile>

#include <exception>

namespace {

const char kSheetUsage[] =
    "usage: ktvtool sheet dump FILE [--password P]\n"
    "       ktvtool sheet convert IN OUT [--password P]\n"
    "       ktvtool sheet calc CELLS.tsv\n";

int WrongArguments() {
  PrintError("wrong arguments");
  std::fputs(kSheetUsage, stderr);
  return kExitUsage;
}

QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

QString Escaped(std::u16string_view s) {
  QString out = "\"";
  for (char16_t c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += QChar(c);
    }
  }
  return out + "\"";
}

const char* TypeName(TdxSpreadSheetCellDataType t) {
  static const char* const kNames[] = {"blank", "boolean", "error", "currency", "float", "datetime", "integer", "string", "formula"};
  return kNames[size_t(t)];
}

QString ValueText(const TdxSpreadSheetValue& v) {
  switch (v.kind) {
    case TdxSpreadSheetValue::Kind::Blank: return "blank";
    case TdxSpreadSheetValue::Kind::Boolean: return v.boolean ? "TRUE" : "FALSE";
    case TdxSpreadSheetValue::Kind::Error: return Q(ErrorCodeText(v.error));
    case TdxSpreadSheetValue::Kind::Number: return QString::number(v.number, 'g', 17);
    case TdxSpreadSheetValue::Kind::String: return Escaped(v.text);
  }
  return {};
}

QString Rgb(TColor color) {
  if (color == clNone) return "none";
  if (color == clDefault) return "auto";
  return QString::asprintf("%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// The font, fill and borders of a cell whose style is not the default one.
QString StyleText(const TdxSpreadSheet& book, const TdxCellStyleHandle& style) {
  const TdxCellStyleHandle& base = book.CellStyles().DefaultStyle();
  if (!style || style == base) return {};
  QString out;
  if (style->Font && (!base || style->Font != base->Font)) {
    const auto& f = *style->Font;
    out += QString("\tfont %1 %2%3%4%5%6 %7").arg(Escaped(f.Name)).arg(f.Size).arg(f.Style & fsBold ? " bold" : "")
               .arg(f.Style & fsItalic ? " italic" : "").arg(f.Style & fsUnderline ? " underline" : "")
               .arg(f.Style & fsStrikeOut ? " strike" : "").arg(Rgb(f.Color));
  }
  if (style->Brush && (!base || style->Brush != base->Brush))
    out += QString("\tfill %1 %2 %3").arg(int(style->Brush->Style)).arg(Rgb(style->Brush->BackgroundColor))
               .arg(Rgb(style->Brush->ForegroundColor));
  if (style->Borders && (!base || style->Borders != base->Borders)) {
    out += "\tborders";
    for (const auto& b : style->Borders->Borders) out += QString(" %1/%2").arg(int(b.Style)).arg(Rgb(b.Color));
  }
  return out;
}

void Dump(const TdxSpreadSheet& book) {
  QString out;
  for (int s = 0; s < book.SheetCount(); ++s) {
    const TdxSpreadSheetTableView& sheet = book.Sheet(s);
    out += QString("sheet\t%1\t%2%3%4\n").arg(s).arg(Escaped(sheet.Caption()))
               .arg(s == book.ActiveSheetIndex() ? "\tactive" : "").arg(sheet.Visible() ? "" : "\thidden");
    for (const auto& [r, row] : sheet.Rows()) {
      for (const auto& cell : row.Cells) {
        if (cell.IsEmpty()) continue;
        out += Q(CellName(r, cell.ColumnIndex())) + "\t" + TypeName(cell.DataType()) + "\t" + ValueText(cell.AsValue()) + "\t" +
               Escaped(CellDisplayText(book, cell));
        if (cell.Formula()) out += "\t" + Q(FormulaAsText(*cell.Formula(), r, cell.ColumnIndex()));
        const auto& style = cell.Style();
        if (style && style->DataFormat && style->DataFormat->FormatCode != u"General")
          out += "\tformat " + Escaped(style->DataFormat->FormatCode);
        out += "\n";
      }
    }
    for (const auto& a : sheet.MergedCells())
      out += "merge\t" + Q(CellName(a.Top, a.Left)) + ":" + Q(CellName(a.Bottom, a.Right)) + "\n";
    for (const auto& [r, row] : sheet.Rows())
      for (const auto& cell : row.Cells) {
        QString style = StyleText(book, cell.Style());
        if (!style.isEmpty()) out += "style\t" + Q(CellName(r, cell.ColumnIndex())) + style + "\n";
      }
    for (const auto& link : sheet.Hyperlinks())
      out += "link\t" + Q(CellName(link.Top, link.Left)) + ":" + Q(CellName(link.Bottom, link.Right)) + "\t" +
             Escaped(link.Value) + "\n";
    if (sheet.FrozenRow >= 0 || sheet.FrozenColumn >= 0 || sheet.Options.ZoomFactor != 100)
      out += QString("view\tfrozen %1 %2\tzoom %3\n").arg(sheet.FrozenRow).arg(sheet.FrozenColumn).arg(sheet.Options.ZoomFactor);
    if (sheet.OptionsProtection.Protected) out += "protected\n";
    const auto& source = sheet.OptionsPrint.Source;
    if (source.HasArea())
      out += "print-area\t" + Q(CellName(source.AreaTop, source.AreaLeft)) + ":" + Q(CellName(source.AreaBottom, source.AreaRight)) + "\n";
  }
  for (const auto& name : book.DefinedNames())
    out += QString("name\t%1\t%2\t%3\n").arg(Escaped(name.Caption)).arg(name.Scope).arg(Escaped(name.Reference));
  for (const auto& w : book.Warnings) out += "warning\t" + Escaped(w.Text) + "\n";
  PrintOut(out);
}

int Calc(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    PrintError("cannot open " + path);
    return kExitFailed;
  }
  TdxSpreadSheet book;
  const std::vector<TdxSpreadSheetCellListEntry> cells = dxReadCellList(book, QString::fromUtf8(file.readAll()).toStdU16String());
  TdxSpreadSheetCalculator(book).Calculate();
  PrintOut(Q(dxCellListResults(book, cells)));
  return kExitOk;
}

}  // namespace

int RunSheetCommand(const QStringList& args) {
  RegisterSpreadSheetFormats();
  QStringList operands;
  QString password;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == "--password" && i + 1 < args.size()) password = args[++i];
    else operands << args[i];
  }
  if (operands.isEmpty()) return WrongArguments();
  const QString action = operands[0];
  try {
    if (action == "calc" && operands.size() == 2) return Calc(operands[1]);
    if (action == "dump" && operands.size() == 2) {
      TdxSpreadSheet book;
      book.Password = password.toStdU16String();
      TdxSpreadSheetFiler::LoadFromFile(book, operands[1].toStdString());
      Dump(book);
      return kExitOk;
    }
    if (action == "convert" && operands.size() == 3) {
      TdxSpreadSheet book;
      book.Password = password.toStdU16String();
      TdxSpreadSheetFiler::LoadFromFile(book, operands[1].toStdString());
      TdxSpreadSheetFiler::SaveToFile(book, operands[2].toStdString());
      return kExitOk;
    }
  } catch (const std::exception& e) {
    PrintError(QString::fromUtf8(e.what()));
    return kExitFailed;
  }
  return WrongArguments();
}
