/*
 * Turns a formula tree into BIFF parsed-formula bytes, writing operands before the token that uses
 * them. WriteFormula stores the settings of one call in the writer, has Writable check the whole
 * tree, then lets WriteToken recurse through the specialised writers into w_. Array constants
 * leave only a placeholder among the tokens and are queued in arrays_; their values follow the
 * last token in the same order. A tree that cannot be expressed becomes a single string token
 * holding the formula's text. Because this state is shared, one writer object handles one formula
 * at a time.
 */
#include "formats/spreadsheet/xls/XLSFormulaWriter.h"

#include "formats/spreadsheet/xls/XLSTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Kind = TdxSpreadSheetFormulaToken::Kind;

// Lies outside the single digits the class table can express, so it cannot be mistaken for an
// argument's code; ClassBits replaces it.
constexpr int kAnyPosition = 16;  // a token outside any function argument
constexpr int kMaxStringLength = 255;  // a ShortXLUnicodeString's count is a byte
constexpr int kMaxVarArgs = 0x7F;
constexpr int kGridRows = 65536, kGridColumns = 256;

// Argument classes of the functions whose arguments are not all values:
// the codes of the first, second and third argument, the last repeating.
struct FunctionClasses {
  int Id;
  const char* Codes;
};
// Must stay sorted by Id, because ArgumentClass finds entries by binary search. {1, "46"} gives
// the first argument code 4 and every later one code 6.
constexpr FunctionClasses kFunctionClasses[] = {
    {0, "6"}, {1, "46"}, {4, "6"}, {8, "2"}, {9, "2"}, {11, "6"}, {12, "6"}, {28, "466"}, {29, "644"}, {36, "6"},
    {37, "6"}, {40, "266"}, {41, "6"}, {42, "266"}, {43, "266"}, {44, "266"}, {45, "266"}, {46, "6"}, {47, "266"},
    {49, "6"}, {50, "6"}, {51, "6"}, {52, "6"}, {53, "211"}, {55, "611"}, {64, "466"}, {75, "211"}, {76, "611"},
    {77, "611"}, {78, "244"}, {79, "421"}, {80, "221"}, {81, "462"}, {84, "461"}, {88, "461"}, {90, "211"},
    {92, "6"}, {100, "466"}, {101, "466"}, {102, "466"}, {105, "611"}, {106, "611"}, {108, "241"}, {125, "421"},
    {130, "611"}, {131, "611"}, {146, "241"}, {150, "466"}, {152, "466"}, {153, "466"}, {161, "611"}, {169, "6"},
    {170, "421"}, {171, "4"}, {177, "466"}, {183, "6"}, {185, "421"}, {189, "266"}, {191, "6"}, {192, "466"},
    {193, "6"}, {194, "6"}, {195, "266"}, {196, "266"}, {199, "266"}, {216, "424"}, {226, "466"}, {227, "6"},
    {235, "266"}, {236, "461"}, {241, "466"}, {252, "6"}, {269, "6"}, {318, "6"}, {319, "6"}, {320, "6"}, {321, "6"},
    {322, "6"}, {323, "6"}, {324, "644"}, {325, "641"}, {326, "641"}, {327, "641"}, {328, "641"}, {329, "644"},
    {331, "641"}, {344, "422"}, {345, "242"}, {346, "241"}, {347, "211"}, {360, "211"}, {361, "6"}, {362, "6"},
    {363, "6"}, {364, "6"}, {365, "6"}, {366, "6"}, {367, "6"}};

// The sign test rejects -0.0, which passes v >= 0 but would lose its sign as an integer. NaN fails
// the comparisons. 65535 passes; 65536 and 1.5 do not and are written as doubles.
bool IsWholeNumber(double v) { return v >= 0 && v <= 65535 && std::floor(v) == v && !std::signbit(v); }

}  // namespace

int TdxXLSFunctionsRepository::ArgumentClass(int functionId, int index) {
  const auto* end = std::end(kFunctionClasses);
  const auto* it = std::lower_bound(std::begin(kFunctionClasses), end, functionId,
                                    [](const FunctionClasses& f, int id) { return f.Id < id; });
  // lower_bound stops at the first Id not below the one sought, so an unlisted function lands on a
  // neighbour or on the end and must be told apart here.
  if (it == end || it->Id != functionId) return 4;
  const size_t count = std::strlen(it->Codes);
  // Indexes past the codes take the last one, and negative ones the first. For function 28
  // ("466"), index 5 becomes min(5, 2) = 2 and yields 6.
  return it->Codes[std::min(size_t(std::max(index, 0)), count - 1)] - '0';
}

uint16_t TdxXLSFormulaWriter::WriteFormula(std::vector<uint8_t>& out, const TdxSpreadSheetFormula& formula,
                                           TdxXLSFormulaKind kind, int sheetIndex, bool absolute, int anchorRow,
                                           int anchorColumn, bool writeSize) {
  kind_ = kind;
  sheet_ = sheetIndex;
  absolute_ = absolute;
  row_ = anchorRow;
  column_ = anchorColumn;
  w_ = ByteWriter();
  arrays_.clear();
  // An unwritable tree writes nothing, and the empty buffer then selects the text fallback below.
  // The check comes first so that no half-written stream has to be undone.
  if (Writable(formula.Root())) WriteToken(formula.Root(), kAnyPosition, false);
  // The upper limit exists because the token size is returned and stored in 16 bits.
  if (w_.Size() == 0 || w_.Size() > 0xFFFF) {
    // No token form: the formula's text as a string.
    w_ = ByteWriter();
    // The queued arrays belong to the discarded tokens; left in place, their values would be
    // appended behind the string token.
    arrays_.clear();
    std::u16string text = FormulaAsText(formula, anchorRow, anchorColumn);
    if (!text.empty() && text[0] == u'=') text.erase(0, 1);
    w_.U8(0x17);
    WriteString(text);
  }
  // Measured before the array values are appended: the size covers the token bytes only, although
  // the values follow them in the output.
  const auto cce = uint16_t(w_.Size());
  for (const Token* array : arrays_) WriteArrayData(*array);
  if (writeSize) out.push_back(uint8_t(cce)), out.push_back(uint8_t(cce >> 8));
  out.insert(out.end(), w_.Bytes().begin(), w_.Bytes().end());
  w_ = ByteWriter();
  // The queue points into the caller's formula tree, so it must not outlive this call.
  arrays_.clear();
  return cce;
}

uint16_t TdxXLSFormulaWriter::WriteFormula(std::vector<uint8_t>& out, const TdxSpreadSheetCell& cell, int sheetIndex) {
  if (cell.DataType() != TdxSpreadSheetCellDataType::cdtFormula || !cell.Formula()) return 0;
  return WriteFormula(out, *cell.Formula(), TdxXLSFormulaKind::Cell, sheetIndex, false, cell.RowIndex(),
                      cell.ColumnIndex(), true);
}

// Uses the parsed formula if there is one, otherwise parses the reference text at A1, and as a
// last resort wraps the text in a string token. In that last case "=Foo" is stored as "Foo".
uint16_t TdxXLSFormulaWriter::WriteNameFormula(std::vector<uint8_t>& out, const TdxSpreadSheetDefinedName& name,
                                               bool writeSize) {
  std::shared_ptr<const TdxSpreadSheetFormula> formula = name.Formula;
  if (!formula) {
    TdxSpreadSheetFormulaParser parser({});
    formula = parser.Parse(name.Reference, 0, 0);
  }
  if (!formula) {
    // A reference the parser cannot read is kept as its text.
    TdxSpreadSheetFormulaToken text;
    text.kind = Kind::String;
    text.text = name.Reference.starts_with(u"=") ? name.Reference.substr(1) : name.Reference;
    formula = std::make_shared<const TdxSpreadSheetFormula>(std::move(text));
  }
  return WriteFormula(out, *formula, TdxXLSFormulaKind::Name, name.Scope, true, 0, 0, writeSize);
}

// Checks the tree before anything is written, and the writers rely on it: they dereference
// t.function, index children[0] and divide by arrayColumns without testing again.
bool TdxXLSFormulaWriter::Writable(const Token& t) const {
  switch (t.kind) {
    case Kind::UnknownName:
    case Kind::UnknownFunction: return false;
    case Kind::Function:
      // A negative Token means the function has no id to write. The argument limit matches the
      // seven bits that WriteFunction keeps for the count.
      if (!t.function || t.function->Token < 0 || t.children.size() > kMaxVarArgs) return false;
      break;
    // The items must fill whole rows: 6 items in 3 columns make 2 rows, while 7 are refused. Items
    // are constants without children of their own, so the array case returns without recursing.
    case Kind::Array: {
      // Array values follow the tokens, which a conditional format's formula cannot hold.
      if (kind_ == TdxXLSFormulaKind::ConditionalFormat || t.arrayColumns <= 0 || t.arrayColumns > kGridColumns ||
          t.children.empty() || t.children.size() % size_t(t.arrayColumns) != 0 ||
          t.children.size() / size_t(t.arrayColumns) > kGridRows)
        return false;
      for (const Token& item : t.children)
        if (item.kind != Kind::Number && item.kind != Kind::String && item.kind != Kind::Boolean &&
            item.kind != Kind::Error && item.kind != Kind::Missing)
          return false;
      return true;
    }
    case Kind::Operation:
      // Relies on the enum order: operations from foUplus on take one operand, those before it
      // two.
      if (t.children.size() != (t.operation >= TdxSpreadSheetFormulaOperation::foUplus ? 1u : 2u)) return false;
      break;
    case Kind::Parentheses:
      if (t.children.size() != 1) return false;
      break;
    default: break;
  }
  return std::all_of(t.children.begin(), t.children.end(), [this](const Token& c) { return Writable(c); });
}

// Returns the class bits to be combined with a base token id: 0x20 reference, 0x40 value, 0x60
// array. Code 6 has no bit 8 and is not 4, so it gives reference class; an area, base 0x05, then
// becomes 0x25.
uint8_t TdxXLSFormulaWriter::ClassBits(int classCode) const {
  if (classCode == kAnyPosition) classCode = kind_ == TdxXLSFormulaKind::Cell ? 4 : 2;
  return (classCode & 8) ? 0x60 : classCode == 4 ? 0x40 : 0x20;
}

// Writes the tree in postfix order. Operators and parentheses hand their own classCode down to
// their operands but pass onlyArgument as false, so that flag is true only for a token that is
// itself a whole function argument.
void TdxXLSFormulaWriter::WriteToken(const Token& t, int classCode, bool onlyArgument) {
  switch (t.kind) {
    case Kind::Number:
      if (IsWholeNumber(t.number)) {
        w_.U8(0x1E);
        w_.U16LE(uint16_t(t.number));
      } else {
        w_.U8(0x1F);
        WriteDouble(t.number);
      }
      return;
    case Kind::String:
      w_.U8(0x17);
      WriteString(t.text);
      return;
    case Kind::Boolean:
      w_.U8(0x1D);
      w_.U8(t.boolean ? 1 : 0);
      return;
    case Kind::Error:
      w_.U8(0x1C);
      w_.U8(xls::XLSErrorByte(t.error));
      return;
    case Kind::Missing: w_.U8(0x16); return;
    case Kind::Operation:
      for (const Token& operand : t.children) WriteToken(operand, classCode, false);
      // The token id is the enum's ordinal plus 3, so reordering TdxSpreadSheetFormulaOperation
      // would change the files written.
      w_.U8(uint8_t(int(t.operation) + 3));
      return;
    case Kind::Parentheses:
      WriteToken(t.children[0], classCode, false);
      // Follows its operand like an operator and only records that the parentheses were there,
      // since postfix order already fixes the evaluation.
      w_.U8(0x15);
      return;
    case Kind::Function: WriteFunction(t, classCode); return;
    case Kind::Reference: WriteReference(t, classCode); return;
    case Kind::Area: WriteArea(t, classCode); return;
    case Kind::DefinedName: WriteDefinedName(t, onlyArgument, classCode); return;
    case Kind::Array:
      w_.U8(0x60);
      // Seven filler bytes complete the placeholder. The queue order has to match the token order,
      // because nothing in the token says which values belong to it.
      w_.Fill(0, 7);
      arrays_.push_back(&t);
      return;
    case Kind::UnknownName:
    case Kind::UnknownFunction: return;  // Writable() keeps these out
  }
}

// Writes the arguments first, each with the class its position asks for, then the function token.
void TdxXLSFormulaWriter::WriteFunction(const Token& t, int classCode) {
  const TdxSpreadSheetFunctionInfo& f = *t.function;
  for (size_t i = 0; i < t.children.size(); ++i)
    WriteToken(t.children[i], TdxXLSFunctionsRepository::ArgumentClass(f.Token, int(i)), true);
  // The short form has no argument count, so it is used only if the function accepts exactly one
  // number of arguments and the call has that number. Otherwise the count is written in front of
  // the id.
  if (f.MaxArgs >= 0 && f.MinArgs == f.MaxArgs && t.children.size() == size_t(f.MaxArgs)) {
    w_.U8(uint8_t(0x01 | ClassBits(classCode)));
    w_.U16LE(uint16_t(f.Token));
  } else {
    w_.U8(kind_ == TdxXLSFormulaKind::Cell ? 0x42 : 0x62);
    w_.U8(uint8_t(t.children.size() & 0x7F));
    w_.U16LE(uint16_t(f.Token & 0x7FFF));
  }
}

// An empty sheet2 means a reference to one sheet, which is passed as both first and last. On
// failure ixti is left as the caller set it.
bool TdxXLSFormulaWriter::SheetsOf(const Token& t, uint16_t& ixti) {
  const TdxSpreadSheetTableView* first = book_.GetSheetByName(t.sheet1);
  const TdxSpreadSheetTableView* last = t.sheet2.empty() ? first : book_.GetSheetByName(t.sheet2);
  if (!first || !last) return false;
  const int index = context_.SheetIndex(first, last);
  if (index < 0 || index > 0xFFFF) return false;
  ixti = uint16_t(index);
  return true;
}

// The words hold the resolved position, and the flags only mark which parts are relative. Relative
// coordinates that resolve to row 4 and column 2 give 0x0004 and 0xC002; with absolute_ set the
// second word is 0x0002.
bool TdxXLSFormulaWriter::CellWords(const TdxFormulaCoord& row, const TdxFormulaCoord& column, bool allRows,
                                    bool allColumns, uint16_t& rowWord, uint16_t& columnWord) const {
  const int r = row.Resolve(row_), c = column.Resolve(column_);
  if (!allRows && (r < 0 || r >= kGridRows)) return false;
  if (!allColumns && (c < 0 || c >= kGridColumns)) return false;
  // A whole column or row is expressed by the last index of the grid, 65535 or 255, and carries no
  // relative flag in that direction.
  rowWord = allRows ? 0xFFFF : uint16_t(r);
  columnWord = allColumns ? 0xFF : uint16_t(c);
  if (!absolute_) {
    if (!row.Absolute && !allRows) columnWord |= 0x8000;
    if (!column.Absolute && !allColumns) columnWord |= 0x4000;
  }
  return true;
}

void TdxXLSFormulaWriter::WriteReference(const Token& t, int classCode) {
  uint16_t rowWord = 0, columnWord = 0;
  const bool inGrid = CellWords(t.row1, t.column1, false, false, rowWord, columnWord);
  if (t.hasSheet) {
    uint16_t ixti = 0;
    // An invalid sheet reference keeps the sheet form and its length, but switches to the error
    // token with zeroed cell words.
    const bool valid = SheetsOf(t, ixti) && !t.refError && inGrid;
    w_.U8(uint8_t((valid ? 0x1A : 0x1C) | ClassBits(classCode)));
    w_.U16LE(ixti);
    w_.U16LE(valid ? rowWord : 0);
    w_.U16LE(valid ? columnWord : 0);
    return;
  }
  if (t.refError || !inGrid) {
    w_.U8(uint8_t(0x0A | ClassBits(classCode)));
    // Four bytes take the place of the row and column words, so the error token is as long as a
    // valid one.
    w_.Fill(0, 4);
    return;
  }
  w_.U8(0x44);
  w_.U16LE(rowWord);
  w_.U16LE(columnWord);
}

void TdxXLSFormulaWriter::WriteArea(const Token& t, int classCode) {
  // A:B spans every row and 1:3 every column; the first corner of a row
  // range is column 0.
  TdxFormulaCoord column1 = t.column1;
  if (t.wholeRows) column1 = {0, true};
  uint16_t row1 = 0, row2 = 0, col1 = 0, col2 = 0;
  bool inGrid = CellWords(t.row1, column1, t.wholeColumns, false, row1, col1) &&
                CellWords(t.row2, t.column2, t.wholeColumns, t.wholeRows, row2, col2);
  // CellWords gave both corners row 0xFFFF; the first has to start at 0. A:B thus covers rows 0 to
  // 65535.
  if (t.wholeColumns) row1 = 0;
  if (t.hasSheet) {
    uint16_t ixti = 0;
    const bool valid = SheetsOf(t, ixti) && !t.refError && inGrid;
    w_.U8(uint8_t((valid ? 0x1B : 0x1D) | ClassBits(classCode)));
    w_.U16LE(ixti);
    if (!valid) row1 = row2 = col1 = col2 = 0;
  } else if (t.refError || !inGrid) {
    w_.U8(uint8_t(0x0B | ClassBits(classCode)));
    // Eight bytes stand for the four words of a valid area.
    w_.Fill(0, 8);
    return;
  } else {
    w_.U8(uint8_t(0x05 | ClassBits(classCode)));
  }
  w_.U16LE(row1);
  w_.U16LE(row2);
  w_.U16LE(col1);
  w_.U16LE(col2);
}

void TdxXLSFormulaWriter::WriteDefinedName(const Token& t, bool onlyArgument, int classCode) {
  int scope = sheet_;
  if (t.hasSheet) {
    const TdxSpreadSheetTableView* sheet = book_.GetSheetByName(t.sheet1);
    // -2 marks a sheet that was not found. It must differ from -1, which means the workbook's own
    // names and would allow a match there.
    scope = sheet ? sheet->Index() : -2;
  }
  int index = -1;
  if (scope != -2)
    if (const TdxSpreadSheetDefinedName* name = book_.FindDefinedName(t.text, scope))
      index = context_.NameIndex(int(name - book_.DefinedNames().data()));
  uint8_t ptg = 0x63;
  if (kind_ == TdxXLSFormulaKind::Cell) ptg = onlyArgument && classCode == 6 ? 0x23 : 0x43;
  w_.U8(ptg);
  // Name indexes in the token are 1-based, so record 4 is written as 5; 0xFFFF stands for a name
  // without a record.
  w_.U16LE(index >= 0 && index < 0xFFFF ? uint16_t(index + 1) : 0xFFFF);
  w_.U16LE(0);
}

void TdxXLSFormulaWriter::WriteString(std::u16string_view text) {
  text = text.substr(0, kMaxStringLength);
  w_.U8(uint8_t(text.size()));
  // The flag byte announces two-byte characters, which are used even for plain ASCII text.
  w_.U8(0x01);
  for (char16_t c : text) w_.U16LE(uint16_t(c));
}

void TdxXLSFormulaWriter::WriteDouble(double value) {
  uint64_t bits;
  // Copies the IEEE 754 bits unchanged, so that U64LE can write them in a fixed byte order.
  std::memcpy(&bits, &value, sizeof bits);
  w_.U64LE(bits);
}

// Both counts are stored minus one, which lets 256 columns fit a byte and 65536 rows fit 16 bits.
// Writable has ensured at least one item and a positive column count, so neither subtraction goes
// below zero.
void TdxXLSFormulaWriter::WriteArrayData(const Token& array) {
  const size_t columns = size_t(array.arrayColumns), rows = array.children.size() / columns;
  w_.U8(uint8_t(columns - 1));
  w_.U16LE(uint16_t(rows - 1));
  for (const Token& item : array.children) {
    switch (item.kind) {
      case Kind::Number:
        w_.U8(0x01);
        WriteDouble(item.number);
        break;
      case Kind::String: {
        const std::u16string_view text = std::u16string_view(item.text).substr(0, kMaxStringLength);
        w_.U8(0x02);
        // The character count takes 16 bits here, unlike the byte in a string token, though the
        // text is cut to the same 255 characters.
        w_.U16LE(uint16_t(text.size()));
        w_.U8(0x01);
        for (char16_t c : text) w_.U16LE(uint16_t(c));
        break;
      }
      case Kind::Boolean:
        w_.U8(0x04);
        w_.U8(item.boolean ? 1 : 0);
        // Pads the item to 9 bytes, a type byte and 8 bytes of value, the size of a number item.
        w_.Fill(0, 7);
        break;
      case Kind::Error:
        w_.U8(0x10);
        w_.U8(xls::XLSErrorByte(item.error));
        w_.Fill(0, 7);
        break;
      // Only Missing gets here, as Writable admits no other kind; it is stored as an empty item.
      default:
        w_.U8(0x00);
        w_.Fill(0, 8);
        break;
    }
  }
}
