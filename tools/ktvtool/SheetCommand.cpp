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
#include "components/imaging/IEBitmap.h"
#include "formats/image/engine/RedorIvIO.h"

#include <QFile>

#include <cstring>
#include <exception>

namespace {

// Loads, converts or calculates a workbook and prints the outcome as text. RunSheetCommand
// separates the password from the operands, picks the action by name and operand count, and turns
// exceptions into a message and kExitFailed. Dump walks the sheets in order and sends
// tab-separated lines through DumpOut, with StyleText, ContainerText and RuleText building the
// longer ones. One ImageTable serves the whole dump: picture lines take their numbers from it
// while the sheets are walked, and its own lines follow after the last sheet.
const char kSheetUsage[] =
    "usage: ktvtool sheet dump FILE [--password P]\n"
    "       ktvtool sheet convert IN OUT [--password P]\n"
    "       ktvtool sheet calc CELLS.tsv\n";

int WrongArguments() {
  PrintError("wrong arguments");
  std::fputs(kSheetUsage, stderr);
  return kExitUsage;
}

// The length is passed along because a string_view need not end in a null character.
QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

QString Escaped(std::u16string_view s) { return Q(dxQuotedText(s)); }

QString Rgb(TColor color) {
  // The two special colours are tested first, since they would otherwise come out as ordinary hex
  // digits.
  if (color == clNone) return "none";
  if (color == clDefault) return "auto";
  // TColor keeps red in its lowest byte, so the bytes are turned round to print as RRGGBB:
  // 0xFF8040 becomes "4080FF". Bits above the lower 24 are dropped.
  return QString::asprintf("%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// The font, fill and borders of a cell whose style is not the default one.
QString StyleText(const TdxSpreadSheet& book, const TdxCellStyleHandle& style) {
  const TdxCellStyleHandle& base = book.CellStyles().DefaultStyle();
  // An empty result means there is nothing to report, and Dump uses it to leave out the style
  // line.
  if (!style || style == base) return {};
  QString out;
  // Font, brush and borders are each printed only where they differ from the default style's. If
  // the book has no default style, each part that is set is printed.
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
    // Borders print as style number and colour in the order of the array, so their position tells
    // which side is meant.
    for (const auto& b : style->Borders->Borders) out += QString(" %1/%2").arg(int(b.Style)).arg(Rgb(b.Color));
  }
  return out;
}

QString Argb(TdxAlphaColor color) {
  if (color == dxacNone) return "none";
  return QString::asprintf("%08X", color);
}

const char* AnchorName(TdxSpreadSheetContainerAnchorType type) {
  static const char* const kNames[] = {"absolute", "one-cell", "two-cell"};
  // The enum value is the index, so the names must stay in the enum's order, and a new anchor type
  // needs an entry here. The same holds for the other name tables in these functions.
  return kNames[size_t(type)];
}

// The image table: each shared image once, numbered in the order the sheets use them.
class ImageTable {
 public:
  int IndexOf(const TdxSharedImageHandle& image) {
    // A linear search by handle; a miss appends, so the first image gets 0 and the next different
    // one 1. Nothing is ever removed, which keeps numbers already printed valid.
    for (size_t k = 0; k < images_.size(); ++k)
      if (images_[k] == image) return int(k);
    images_.push_back(image);
    return int(images_.size() - 1);
  }
  QString Lines() const {
    static const char* const kFormats[] = {"unknown", "bmp", "jpeg", "png", "gif", "tiff", "emf", "wmf"};
    QString out;
    for (size_t k = 0; k < images_.size(); ++k) {
      // The size from the picture's header: no picture is decoded whole.
      TIEBitmap bitmap;
      TRedorIvIO io(&bitmap);
      const auto& data = images_[k]->Data();
      // Empty data is not handed to the reader. It prints "undecoded", just like data whose header
      // cannot be read.
      QString size = !data.empty() && io.ParamsFromBuffer(data.data(), int64_t(data.size()), 0)
                         ? QString("%1x%2").arg(io.Params().Width()).arg(io.Params().Height())
                         : QString("undecoded");
      // The number k is the one ContainerText printed as "image k", so both must come from the
      // same table.
      out += QString("image\t%1\t%2\t%3\t%4 bytes\n").arg(k).arg(kFormats[size_t(images_[k]->DataFormat())]).arg(size).arg(data.size());
    }
    return out;
  }

 private:
  std::vector<TdxSharedImageHandle> images_;
};

QString ContainerText(const TdxSpreadSheetTableView& sheet, const TdxSpreadSheetContainer& c, ImageTable& images) {
  static const char* const kKinds[] = {"shape", "picture", "textbox", "comment"};
  const TdxSpreadSheetRect b = sheet.ContainerBounds(c);
  // A comment is placed by the cell it belongs to, other containers by the cell of their first
  // anchor point.
  const TdxSpreadSheetCellPosition at = c.Kind == TdxSpreadSheetContainerKind::Comment ? c.CommentCell : c.AnchorPoint1.Cell;
  QString out = QString("%1\t%2\t%3\t%4,%5 %6x%7").arg(kKinds[size_t(c.Kind)]).arg(Q(CellName(at.Row, at.Column)))
                    .arg(AnchorName(c.AnchorType)).arg(b.Left).arg(b.Top).arg(b.Width()).arg(b.Height());
  out += c.Visible ? "\tvisible" : "\thidden";
  if (!c.Name.empty()) out += "\tname " + Escaped(c.Name);
  if (c.Kind == TdxSpreadSheetContainerKind::Comment) out += "\tauthor " + Escaped(c.Author);
  // A picture container may lack an image. IndexOf is called only for one that has it, so the
  // table gets no empty handles for Lines to dereference.
  if (c.Kind == TdxSpreadSheetContainerKind::Picture)
    out += c.Picture.Image ? QString("\timage %1").arg(images.IndexOf(c.Picture.Image)) : QString("\tno image");
  if ((c.Kind == TdxSpreadSheetContainerKind::TextBox || c.Kind == TdxSpreadSheetContainerKind::Comment) && c.TextBox.Text)
    out += "\ttext " + Escaped(c.TextBox.Text->Value());
  // A pen style of None wins over the pen colour, which may still hold a value that is not drawn.
  out += QString("\tfill %1 line %2").arg(Argb(c.Shape.BrushColor))
             .arg(c.Shape.PenStyle == TdxSpreadSheetPenStyle::None ? QString("none") : Argb(c.Shape.PenColor));
  if (c.Hyperlink) out += "\tlink " + Escaped(c.Hyperlink->Value);
  return out + "\n";
}

QString StopText(const TdxSpreadSheetConditionalFormattingStop& stop, size_t index, size_t count, bool iconSet) {
  using V = TdxSpreadSheetConditionalFormattingValueType;
  // Only icon sets show a comparison, and not on their first stop: three stops may read "percent
  // 0", ">=percent 33", ">=percent 67".
  QString out = iconSet && index > 0 ? (stop.GreaterOrEqual ? ">=" : ">") : "";
  switch (stop.ValueType) {
    // A limit stop does not say which end it means, so its position decides: the last of several
    // is "max", while any other, or a single one, is "min".
    case V::cssvtLimitValue: out += index + 1 == count && count > 1 ? "max" : "min"; break;
    // 17 significant digits identify a double exactly, so two different values never print alike;
    // 0.1 comes out as 0.10000000000000001.
    case V::cssvtValue: out += "num " + QString::number(stop.Value, 'g', 17); break;
    case V::cssvtPercent: out += "percent " + QString::number(stop.Value); break;
    case V::cssvtPercentile: out += "percentile " + QString::number(stop.Value); break;
    case V::cssvtFormula: out += "formula " + (stop.Formula ? Q(FormulaAsText(*stop.Formula, 0, 0)) : QString("?")); break;
  }
  // clNone and a negative icon index mean that the stop has no colour or icon of its own.
  if (stop.Color != clNone) out += " " + Rgb(stop.Color);
  if (stop.IconIndex >= 0) out += QString(" icon %1").arg(stop.IconIndex);
  return out;
}

QString RuleText(const TdxSpreadSheet& book, const TdxSpreadSheetConditionalFormattingRule& rule) {
  using K = TdxSpreadSheetConditionalFormattingRuleKind;
  static const char* const kKinds[] = {"expression", "cellIs", "average", "duplicates", "unique", "topBottom",
                                       "colorScale2", "colorScale3", "dataBar", "iconSet"};
  QString out = "rule\t" + Q(rule.AreasAsText()) + "\t" + kKinds[size_t(rule.Kind)];
  // The rule's expressions are written out for the top left cell of its first area. A rule without
  // areas uses row 0 and column 0 instead of reading an element that does not exist.
  const int row = rule.Areas.empty() ? 0 : rule.Areas[0].Top, column = rule.Areas.empty() ? 0 : rule.Areas[0].Left;
  // Style rules are finished inside this block and return. What follows deals with the scale, bar
  // and icon rules, which are described by stops.
  if (rule.IsStyleRule()) {
    if (rule.Kind == K::CellIs) out += QString(" operator %1").arg(int(rule.Operator));
    if (rule.Kind == K::AboveOrBelowAverage) out += QString(" operator %1 level %2").arg(int(rule.AverageOperator)).arg(rule.Level);
    if (rule.Kind == K::TopBottomValues)
      out += QString(" %1 %2%3").arg(rule.Direction == TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdTop ? "top" : "bottom")
                 .arg(rule.Value).arg(rule.ValueType == TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtPercent ? "%" : "");
    if (rule.Expression1) out += "\t" + Q(FormulaAsText(*rule.Expression1, row, column));
    if (rule.Expression2) out += "\t" + Q(FormulaAsText(*rule.Expression2, row, column));
    if (rule.StopIfTrue) out += "\tstop";
    out += StyleText(book, rule.Style);
    return out + "\n";
  }
  if (rule.Kind == K::IconSet) out += " " + Q(rule.PresetName) + (rule.OrderReversed ? " reversed" : "");
  out += "\tstops";
  // The first stop follows a space and later ones a comma. The index and count go along because
  // StopText needs the position to choose signs and limits.
  for (size_t k = 0; k < rule.Stops.size(); ++k)
    out += (k ? ", " : " ") + StopText(rule.Stops[k], k, rule.Stops.size(), rule.Kind == K::IconSet);
  if (rule.Kind == K::DataBar) {
    const auto& s = rule.DataBarStyle;
    out += QString("\tbar %1 border %2 negative %3 negative-border %4 axis %5 position %6 direction %7 %8")
               .arg(Rgb(s.PositiveBarColor)).arg(Rgb(s.PositiveBarBorderColor)).arg(Rgb(s.NegativeBarColor))
               .arg(Rgb(s.NegativeBarBorderColor)).arg(Rgb(s.AxisColor)).arg(int(s.AxisPosition)).arg(int(s.Direction))
               .arg(s.FillMode == TdxSpreadSheetDataBarFillMode::dbfmGradient ? "gradient" : "solid");
  }
  if (!rule.ShowValue) out += "\tno value";
  return out + "\n";
}

// Dump text written out in pieces: a large sheet's lines are not held whole.
class DumpOut {
 public:
  // Writes what is left below the threshold. As it runs during unwinding too, lines gathered
  // before an exception still reach stdout ahead of the error message.
  ~DumpOut() { PrintOut(text_); }
  void operator+=(const QString& s) {
    text_ += s;
    // The size counts UTF-16 units and is tested after appending, so one long line may exceed it.
    // The comma keeps both calls under the if: clearing without printing would lose text.
    if (text_.size() > 65536) PrintOut(text_), text_.clear();
  }

 private:
  QString text_;
};

void Dump(const TdxSpreadSheet& book) {
  DumpOut out;
  // Declared outside the loop over the sheets, so a picture used on two sheets keeps one number.
  ImageTable images;
  for (int s = 0; s < book.SheetCount(); ++s) {
    const TdxSpreadSheetTableView& sheet = book.Sheet(s);
    out += QString("sheet\t%1\t%2%3%4\n").arg(s).arg(Escaped(sheet.Caption()))
               .arg(s == book.ActiveSheetIndex() ? "\tactive" : "").arg(sheet.Visible() ? "" : "\thidden");
    // Cell contents come first, as a block of their own; the rows are walked again below for the
    // styles.
    for (const auto& [r, row] : sheet.Rows())
      for (const auto& cell : row.Cells)
        if (!cell.IsEmpty()) out += Q(dxCellDumpLine(book, cell)) + "\n";
    for (const auto& a : sheet.MergedCells())
      out += "merge\t" + Q(CellName(a.Top, a.Left)) + ":" + Q(CellName(a.Bottom, a.Right)) + "\n";
    for (const auto& [r, row] : sheet.Rows())
      for (const auto& cell : row.Cells) {
        // This pass does not test for empty cells, so a cell with a fill but no content still gets
        // its style line.
        QString style = StyleText(book, cell.Style());
        if (!style.isEmpty()) out += "style\t" + Q(CellName(r, cell.ColumnIndex())) + style + "\n";
      }
    for (const auto& link : sheet.Hyperlinks())
      out += "link\t" + Q(CellName(link.Top, link.Left)) + ":" + Q(CellName(link.Bottom, link.Right)) + "\t" +
             Escaped(link.Value) + "\n";
    // The view line appears only when something differs from the plain view. Zero is a real frozen
    // row or column, and a negative number means none.
    if (sheet.FrozenRow >= 0 || sheet.FrozenColumn >= 0 || sheet.Options.ZoomFactor != 100)
      out += QString("view\tfrozen %1 %2\tzoom %3\n").arg(sheet.FrozenRow).arg(sheet.FrozenColumn).arg(sheet.Options.ZoomFactor);
    if (sheet.OptionsProtection.Protected) out += "protected\n";
    const auto& source = sheet.OptionsPrint.Source;
    if (source.HasArea())
      out += "print-area\t" + Q(CellName(source.AreaTop, source.AreaLeft)) + ":" + Q(CellName(source.AreaBottom, source.AreaRight)) + "\n";
    for (const auto& c : sheet.Containers()) out += ContainerText(sheet, c, images);
    for (const auto& rule : sheet.ConditionalFormatting()) out += RuleText(book, rule);
  }
  // Has to come after the loop, because ContainerText fills the table while the sheets are
  // written.
  out += images.Lines();
  for (const auto& name : book.DefinedNames())
    out += QString("name\t%1\t%2\t%3\n").arg(Escaped(name.Caption)).arg(name.Scope).arg(Escaped(name.Reference));
  for (const auto& w : book.Warnings) out += "warning\t" + Escaped(w.Text) + "\n";
}

int Calc(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    PrintError("cannot open " + path);
    return kExitFailed;
  }
  TdxSpreadSheet book;
  // Reading the list fills the book and returns the entries in order. Calculation has to come
  // next, as the results are printed from the calculated book by those entries.
  const std::vector<TdxSpreadSheetCellListEntry> cells = dxReadCellList(book, QString::fromUtf8(file.readAll()).toStdU16String());
  TdxSpreadSheetCalculator(book).Calculate();
  PrintOut(Q(dxCellListResults(book, cells)));
  return kExitOk;
}

}  // namespace

// A conversion may lay out text or draw the sheet's pictures, so it needs
// fonts; dumps and calculations do not.
bool SheetCommandNeedsGui(int argc, char** argv) {
  // argv: ktvtool sheet VERB ARGS...
  return argc > 2 && std::strcmp(argv[2], "convert") == 0;
}

int RunSheetCommand(const QStringList& args) {
  // Comes before any load or save, which find their format among the registered ones.
  RegisterSpreadSheetFormats();
  QStringList operands;
  QString password;
  for (int i = 0; i < args.size(); ++i) {
    // The option may stand anywhere, but only counts with a word after it. In "dump FILE
    // --password" it becomes a third operand, so the count below does not fit.
    if (args[i] == "--password" && i + 1 < args.size()) password = args[++i];
    else operands << args[i];
  }
  if (operands.isEmpty()) return WrongArguments();
  const QString action = operands[0];
  try {
    // The action itself is operand 0, so the counts here are one higher than the number of files.
    if (action == "calc" && operands.size() == 2) return Calc(operands[1]);
    if (action == "dump" && operands.size() == 2) {
      TdxSpreadSheet book;
      // Set before loading, since a protected file is opened with it.
      book.Password = password.toStdU16String();
      TdxSpreadSheetFiler::LoadFromFile(book, operands[1].toStdString());
      Dump(book);
      return kExitOk;
    }
    if (action == "convert" && operands.size() == 3) {
      TdxSpreadSheet book;
      book.Password = password.toStdU16String();
      TdxSpreadSheetFiler::LoadFromFile(book, operands[1].toStdString());
      // Drops the warnings from loading, so that those printed below come from saving alone. They
      // do not change the exit status.
      book.Warnings.clear();
      TdxSpreadSheetFiler::SaveToFile(book, operands[2].toStdString());
      // What the target format could not hold.
      for (const auto& w : book.Warnings) PrintError("warning: " + Q(w.Text));
      return kExitOk;
    }
  } catch (const std::exception& e) {
    // Failures of all three actions arrive here, and the text is taken as UTF-8.
    PrintError(QString::fromUtf8(e.what()));
    return kExitFailed;
  }
  return WrongArguments();
}
