/*
 * Rebuilds a formula's token tree from its binary form, where operands come before their operator.
 * Read feeds token codes to ReadToken, which pushes operands on stack_ and lets operators and
 * functions pop theirs and push a node holding them as children; a well-formed formula leaves one
 * token, the root. Array constants take two passes, since their values lie after the tokens:
 * placeholders go on the stack first and FillArrays replaces them later. Setting error_ or break_
 * ends the loop without a result. Read does not reset this state, so a reader object serves one
 * formula.
 */
#include "formats/spreadsheet/xls/XLSFormula.h"

#include "formats/spreadsheet/xls/XLSTypes.h"

#include <cstring>

namespace {

using Token = TdxSpreadSheetFormulaToken;
using Kind = TdxSpreadSheetFormulaToken::Kind;

constexpr int kSumId = 4;
constexpr int kUserDefinedId = 255;
// Real arrays have 1 to 256 columns, so -1 cannot be mistaken for a width.
constexpr int kPendingArray = -1;  // arrayColumns of an array waiting for its values

Token ErrorToken(TdxSpreadSheetFormulaErrorCode code) {
  Token t;
  t.kind = Kind::Error;
  t.error = code;
  return t;
}

}  // namespace

// Reads the row and column as little-endian words: 01 05 00 02 00 gives row 5, column 2. On false
// the outputs are left untouched.
bool TdxXLSFormulaReader::IsExp(std::span<const uint8_t> bytes, size_t size, int& row, int& column) {
  if (size < 5 || size > bytes.size() || bytes[0] != 0x01) return false;
  row = bytes[1] | bytes[2] << 8;
  column = bytes[3] | bytes[4] << 8;
  return true;
}

std::vector<Token> TdxXLSFormulaReader::Pop(size_t count) {
  // A short stack yields fewer tokens instead of failing; callers that need an exact count check
  // the result.
  count = std::min(count, stack_.size());
  // Keeps the order of pushing, so the leftmost argument comes first: from a, b, c, Pop(2) returns
  // b, c and leaves a.
  std::vector<Token> args(std::make_move_iterator(stack_.end() - ptrdiff_t(count)), std::make_move_iterator(stack_.end()));
  stack_.resize(stack_.size() - count);
  return args;
}

void TdxXLSFormulaReader::PushFunction(int id, size_t count) {
  Token t;
  t.function = TdxSpreadSheetFunctionsRepository::GetInfoByToken(id);
  if (id == kUserDefinedId && count > 0) {
    // A call by name: the first argument is the name.
    std::vector<Token> args = Pop(count - 1);
    // The count includes the name, which lies below the arguments. With a count of 3, two
    // arguments have been popped and the name should now be on top.
    if (stack_.empty()) { error_ = true; return; }
    Token name = std::move(stack_.back());
    stack_.pop_back();
    t.kind = Kind::UnknownFunction;
    t.text = name.text;
    // NameToken may already have resolved the name to a function. Otherwise its text is looked up,
    // and a failed lookup leaves an unknown function under that text.
    t.function = name.kind == Kind::Function ? name.function : TdxSpreadSheetFunctionsRepository::GetInfoByName(name.text);
    if (t.function) t.kind = Kind::Function, t.text = t.function->Name;
    t.children = std::move(args);
  } else {
    t.kind = t.function ? Kind::Function : Kind::UnknownFunction;
    if (t.function) {
      t.text = t.function->Name;
    } else {
      // An id the repository lacks keeps a name of its own (it gives #NAME?).
      std::u16string digits;
      // Digits are taken from the low end and put in front; the empty test makes id 0 give "0"
      // rather than nothing.
      for (int v = id; v > 0 || digits.empty(); v /= 10) digits.insert(digits.begin(), char16_t(u'0' + v % 10));
      t.text = u"FUNCTION" + digits;
    }
    t.children = Pop(count);
  }
  stack_.push_back(std::move(t));
}

// Absolute rows keep their index, and relative ones become a distance from the formula's row_.
// With row_ 10, a stored 0xFFFE in relative form means row 8 and gives -2; with row_ 1, an offset
// of -3 wraps to row 65534 and gives 65533.
TdxFormulaCoord TdxXLSFormulaReader::Row(uint16_t row, bool relative, bool relativeForm) const {
  if (!relative) return {int(row), true};
  // Relative forms hold a signed offset; the sheet wraps at 65536 rows.
  const int absolute = relativeForm ? (row_ + int16_t(row)) & 0xFFFF : row;
  return {absolute - row_, false};
}

TdxFormulaCoord TdxXLSFormulaReader::Column(uint16_t column, bool relative, bool relativeForm) const {
  if (!relative) return {int(column & 0x3FFF), true};
  // The offset is the signed low byte and wraps at 256 columns: from column 2, 0xFD (-3) leads to
  // column 255. Plain forms mask off the two flag bits instead.
  const int absolute = relativeForm ? (column_ + int8_t(column & 0xFF)) & 0xFF : column & 0x3FFF;
  return {absolute - column_, false};
}

Token TdxXLSFormulaReader::Reference(ByteReader& r, bool relativeForm) {
  const uint16_t row = r.U16LE();
  const uint16_t column = r.U16LE();
  Token t;
  t.kind = Kind::Reference;
  // The row's relative flag is bit 15 of the column word, and the column's own is bit 14, so both
  // words must be read first. A column word of 0xC003 is column 3 with both parts relative.
  t.row1 = Row(row, column & 0x8000, relativeForm);
  t.column1 = Column(column, column & 0x4000, relativeForm);
  return t;
}

Token TdxXLSFormulaReader::Area(ByteReader& r, bool relativeForm) {
  // Both rows are stored before both columns, and the reads must keep that order.
  const uint16_t row1 = r.U16LE(), row2 = r.U16LE();
  const uint16_t column1 = r.U16LE(), column2 = r.U16LE();
  Token t;
  t.kind = Kind::Area;
  t.row1 = Row(row1, column1 & 0x8000, relativeForm);
  t.row2 = Row(row2, column2 & 0x8000, relativeForm);
  t.column1 = Column(column1, column1 & 0x4000, relativeForm);
  t.column2 = Column(column2, column2 & 0x4000, relativeForm);
  // Offsets in relative form say nothing about full extent, so they are excluded. An area covering
  // both full rows and full columns stays an ordinary area.
  const bool allRows = !relativeForm && row1 == 0 && row2 == 0xFFFF;
  const bool allColumns = !relativeForm && (column1 & 0x3FFF) == 0 && (column2 & 0x3FFF) >= 0xFF;
  if (allRows && !allColumns) {
    t.wholeColumns = true;
    t.row1 = {0, true};
    // The file's last row, 65535, is widened to this program's last row so that a whole column
    // stays whole; the column branch does the same for whole rows.
    t.row2 = {kMaxSheetRow, true};
  } else if (allColumns && !allRows) {
    t.wholeRows = true;
    t.column1 = {0, true};
    t.column2 = {kMaxSheetColumn, true};
  }
  return t;
}

void TdxXLSFormulaReader::SetSheet(Token& t, uint16_t ixti) {
  std::u16string first, last;
  t.hasSheet = true;
  if (!context_.GetSheet(ixti, first, last)) {
    // External workbooks and unknown entries: #REF!
    t.hasSheet = false;
    t.refError = true;
    return;
  }
  t.sheet1 = first;
  // The second sheet is set only for a span of different sheets.
  if (last != first) t.sheet2 = last;
}

Token TdxXLSFormulaReader::NameToken(const TdxXLSFormulaContext::NameInfo& info, bool found) {
  // A name the file does not hold: an unknown name, so that the cell shows
  // the result the file stores for it.
  if (!found) {
    Token unknown;
    unknown.kind = Kind::UnknownName;
    unknown.text = u"#NAME?";
    return unknown;
  }
  Token t;
  // A function name starts as unknown and is upgraded below if the repository has it. If not, its
  // text survives for PushFunction to use in a call by name.
  t.kind = info.IsFunction ? Kind::UnknownName : Kind::DefinedName;
  t.text = info.Text;
  if (!info.Sheet.empty() && !info.IsFunction) {
    t.hasSheet = true;
    t.sheet1 = info.Sheet;
  }
  if (info.IsFunction) {
    if (const TdxSpreadSheetFunctionInfo* f = TdxSpreadSheetFunctionsRepository::GetInfoByName(info.Text)) {
      t.kind = Kind::Function;
      t.function = f;
    }
  }
  return t;
}

void TdxXLSFormulaReader::ReadToken(ByteReader& r, uint8_t ptg) {
  using Op = TdxSpreadSheetFormulaOperation;
  // An operator takes the operands there are; one that is missing stands as
  // a missing argument (the left one when only the right is there).
  if (ptg >= 0x03 && ptg <= 0x14) {
    // Codes 0x03 to 0x11 are binary operators, 0x12 to 0x14 unary.
    const size_t operands = ptg <= 0x11 ? 2 : 1;
    Token t;
    t.kind = Kind::Operation;
    // The operation enum has to list its values in token code order, starting with the one for
    // 0x03.
    t.operation = Op(ptg - 0x03);
    t.children = Pop(operands);
    t.children.insert(t.children.begin(), operands - t.children.size(), Token{});
    stack_.push_back(std::move(t));
    return;
  }
  // Operand codes come in variants that differ in the upper bits. Folding them lets one case serve
  // all: 0x44 and 0x64 both become 0x24.
  const uint8_t base = ptg < 0x20 ? ptg : uint8_t((ptg & 0x1F) | 0x20);
  switch (base) {
    case 0x01: r.Skip(4); return;  // PtgExp
    case 0x02:  // a data table's formula ends here, unless an array waits for its values
      if (arrays_ == 0) break_ = true;
      else r.Skip(4);
      return;
    case 0x15: {
      // Parentheses stay in the tree as a node around the top operand, so the grouping is not
      // lost.
      Token t;
      t.kind = Kind::Parentheses;
      t.children = Pop(1);
      if (t.children.empty()) { error_ = true; return; }
      stack_.push_back(std::move(t));
      return;
    }
    case 0x16: stack_.push_back(Token{}); return;  // missing argument
    case 0x17: {
      const uint8_t length = r.U8();
      const uint8_t options = r.U8();
      Token t;
      t.kind = Kind::String;
      // Bit 0 marks two-byte characters. The length counts characters, so such text takes twice as
      // many bytes; otherwise the context decodes single bytes.
      if (options & 1) {
        std::span<const uint8_t> b = r.View(2 * size_t(length));
        for (size_t i = 0; i < length; ++i) t.text += char16_t(b[2 * i] | b[2 * i + 1] << 8);
      } else {
        std::span<const uint8_t> b = r.View(length);
        t.text = context_.DecodeBytes(b.data(), b.size());
      }
      stack_.push_back(std::move(t));
      return;
    }
    case 0x18: error_ = true; return;  // extended tokens
    case 0x19: {
      const uint8_t kind = r.U8();
      if (kind & 0x04) {
        const uint16_t count = r.U16LE();
        // A jump table has one entry more than its count: a count of 2 skips three words, 6 bytes.
        r.Skip(2 * (size_t(count) + 1));
      } else {
        r.Skip(2);
        // This attribute is a short form of SUM with one argument and no function id, so it is
        // built as an ordinary call. Other attributes leave the stack alone.
        if ((kind & 0x10) && !(kind & 0x40)) PushFunction(kSumId, 1);
      }
      return;
    }
    case 0x1C: stack_.push_back(ErrorToken(xls::XLSGetErrorCode(r.U8()))); return;
    case 0x1D: {
      Token t;
      t.kind = Kind::Boolean;
      t.boolean = r.U8() != 0;
      stack_.push_back(std::move(t));
      return;
    }
    case 0x1E: {
      Token t;
      t.kind = Kind::Number;
      t.number = r.U16LE();
      stack_.push_back(std::move(t));
      return;
    }
    case 0x1F: {
      Token t;
      t.kind = Kind::Number;
      const uint64_t bits = r.U64LE();
      std::memcpy(&t.number, &bits, sizeof t.number);
      stack_.push_back(std::move(t));
      return;
    }
    case 0x20: {
      r.Skip(7);
      Token t;
      t.kind = Kind::Array;
      // Marks the place for FillArrays; arrays_ tells Read how many value blocks to parse.
      t.arrayColumns = kPendingArray;
      stack_.push_back(std::move(t));
      ++arrays_;
      return;
    }
    case 0x21: {
      const uint16_t id = r.U16LE();
      // An id the repository lacks is an unknown function of no arguments.
      const TdxSpreadSheetFunctionInfo* f = TdxSpreadSheetFunctionsRepository::GetInfoByToken(id);
      // This token carries no argument count, so it comes from the repository: MaxArgs, or MinArgs
      // when MaxArgs is negative.
      PushFunction(id, f ? size_t(f->MaxArgs >= 0 ? f->MaxArgs : f->MinArgs) : 0);
      return;
    }
    case 0x22: {
      // The top bit of each field is a flag and is masked off, leaving up to 127 arguments.
      const uint8_t count = r.U8() & 0x7F;
      const uint16_t id = r.U16LE() & 0x7FFF;
      PushFunction(id, count);
      return;
    }
    case 0x23: {
      const uint16_t index = r.U16LE();
      r.Skip(2);
      TdxXLSFormulaContext::NameInfo info;
      // Stored name indexes start at 1, those of the context at 0.
      const bool found = context_.GetName(int(index) - 1, info);
      stack_.push_back(NameToken(info, found));
      return;
    }
    case 0x24: stack_.push_back(Reference(r, false)); return;
    case 0x25: stack_.push_back(Area(r, false)); return;
    case 0x26: case 0x27: r.Skip(6); return;  // the sub-expression follows as ordinary tokens
    case 0x28: error_ = true; return;
    case 0x29: case 0x2E: case 0x2F: r.Skip(2); return;
    // The stale coordinates are skipped to keep the reader aligned, and an error operand takes
    // their place so the operator that follows still finds its argument.
    case 0x2A: r.Skip(4); stack_.push_back(ErrorToken(TdxSpreadSheetFormulaErrorCode::ecRefErr)); return;
    case 0x2B: r.Skip(8); stack_.push_back(ErrorToken(TdxSpreadSheetFormulaErrorCode::ecRefErr)); return;
    case 0x2C: stack_.push_back(Reference(r, true)); return;
    case 0x2D: stack_.push_back(Area(r, true)); return;
    case 0x39: {
      const uint16_t ixti = r.U16LE();
      const uint16_t index = r.U16LE();
      r.Skip(2);
      TdxXLSFormulaContext::NameInfo info;
      const bool found = context_.GetExternalName(ixti, int(index) - 1, info);
      stack_.push_back(NameToken(info, found));
      return;
    }
    case 0x3A: case 0x3C: {
      const uint16_t ixti = r.U16LE();
      Token t = Reference(r, false);
      SetSheet(t, ixti);
      // The deleted form has the same layout as 0x3A, so it is read alike and then marked, even if
      // its sheet was found.
      if (base == 0x3C) t.refError = true;
      stack_.push_back(std::move(t));
      return;
    }
    case 0x3B: case 0x3D: {
      const uint16_t ixti = r.U16LE();
      Token t = Area(r, false);
      SetSheet(t, ixti);
      if (base == 0x3D) t.refError = true;
      stack_.push_back(std::move(t));
      return;
    }
    // The length of an unknown token cannot be told, so reading cannot resume after it.
    default: error_ = true; return;
  }
}

void TdxXLSFormulaReader::ReadArrayData(ByteReader& r, std::vector<Token>& arrays) {
  // Dimensions are stored less one, so a byte of 255 means 256 columns. The largest product, 256
  // by 65536, still fits an int.
  const int columns = r.U8() + 1;
  const int rows = r.U16LE() + 1;
  Token array;
  array.kind = Kind::Array;
  array.arrayColumns = columns;
  for (int i = 0; i < rows * columns; ++i) {
    Token value;
    const uint8_t type = r.U8();
    switch (type) {
      // Apart from strings, a value fills 8 bytes after its type; booleans and errors use one and
      // skip 7. An empty value still adds a default token, keeping later values in their columns.
      case 0x00: r.Skip(8); break;  // empty
      case 0x01: {
        value.kind = Kind::Number;
        const uint64_t bits = r.U64LE();
        std::memcpy(&value.number, &bits, sizeof value.number);
        break;
      }
      case 0x02: {
        const uint16_t length = r.U16LE();
        const uint8_t options = r.U8();
        value.kind = Kind::String;
        if (options & 1) {
          std::span<const uint8_t> b = r.View(2 * size_t(length));
          for (size_t k = 0; k < length; ++k) value.text += char16_t(b[2 * k] | b[2 * k + 1] << 8);
        } else {
          std::span<const uint8_t> b = r.View(length);
          value.text = context_.DecodeBytes(b.data(), b.size());
        }
        break;
      }
      case 0x04:
        value.kind = Kind::Boolean;
        value.boolean = r.U8() != 0;
        r.Skip(7);
        break;
      case 0x10:
        value = ErrorToken(xls::XLSGetErrorCode(r.U8()));
        r.Skip(7);
        break;
      default: error_ = true; return;
    }
    array.children.push_back(std::move(value));
  }
  arrays.push_back(std::move(array));
}

void TdxXLSFormulaReader::FillArrays(Token& t, std::vector<Token>& arrays, size_t& next) {
  // Visiting children first, left to right, repeats the order in which the placeholders were read,
  // so the shared index next pairs each with its own values. The test on the token comes
  // afterwards, so values just moved in are not searched.
  for (Token& child : t.children) FillArrays(child, arrays, next);
  if (t.kind == Kind::Array && t.arrayColumns == kPendingArray) {
    if (next < arrays.size()) t = std::move(arrays[next++]);
    else error_ = true;
  }
}

std::optional<TdxSpreadSheetFormulaToken> TdxXLSFormulaReader::Read() {
  // The declared token size may not exceed the bytes at hand, which also keeps the subtraction for
  // the array data from wrapping.
  if (size_ > bytes_.size()) throw EEndOfData();
  // An empty formula, or one that is just a PtgExp link to another cell, has no tree of its own;
  // IsExp extracts the link.
  if (size_ == 0 || (bytes_[0] == 0x01 && size_ <= 5)) return std::nullopt;
  // Limited to size_, so that array data after the tokens is not taken for token codes.
  ByteReader r(bytes_.data(), size_);
  while (!r.AtEnd() && !break_ && !error_) ReadToken(r, r.U8());
  // Leftover operands or an empty stack mean that the tokens did not form one expression.
  if (error_ || break_ || stack_.size() != 1) return std::nullopt;
  if (arrays_ > 0) {
    // Array values follow the tokens, in the order of the array tokens.
    ByteReader extra(bytes_.data() + size_, bytes_.size() - size_);
    std::vector<Token> arrays;
    // One reader runs through the value blocks, since they vary in length and each starts where
    // the previous one ended.
    for (int i = 0; i < arrays_ && !error_; ++i) ReadArrayData(extra, arrays);
    size_t next = 0;
    FillArrays(stack_.back(), arrays, next);
    if (error_) return std::nullopt;
  }
  return std::move(stack_.back());
}
