/*
 * Turns the text of a formula into a token tree and a tree back into text. The parser is a
 * recursive descent: each precedence level is a method that calls the next tighter one, from
 * comparisons down to single operands, and they all advance one shared position in the text.
 * Attempts that may fail put that position back so another reading can be tried, while real errors
 * are thrown and become a null result with a message at the public entry. Relative coordinates
 * become offsets from the host cell when read, and the printer adds the host again. Finished trees
 * go through a store that hands out one tree for equal formulas.
 */
#include "components/spreadsheet/formula/Formula.h"

#include "components/spreadsheet/model/NumberFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

using Token = TdxSpreadSheetFormulaToken;
using Op = TdxSpreadSheetFormulaOperation;

namespace {

bool IsLetter(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }
// Anything above 127 counts as a letter of a name, so accented and non-Latin names are read
// without a character table. '$' is included so that a word such as "A1$" is not cut after a part
// that happens to look like a cell.
bool IsNameChar(char16_t c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '\\' || c == '?' || c == '$' || c > 127; }
bool IsNameStart(char16_t c) { return IsLetter(c) || c == '_' || c == '\\' || c == '$' || c > 127; }
char16_t Upper(char16_t c) { return c >= 'a' && c <= 'z' ? char16_t(c - 32) : c; }

std::u16string Ascii(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// "$AB" / "AB": a column name with an optional "$".
bool ParseColumnPart(std::u16string_view s, size_t& i, TdxFormulaCoord& coord) {
  // On failure i is put back to where it was, so callers can try another reading without saving it
  // themselves. On success coord holds the plain column index even when there is no "$"; turning
  // it into an offset is left to Relative.
  size_t start = i;
  bool abs = i < s.size() && s[i] == '$';
  if (abs) ++i;
  size_t ls = i;
  while (i < s.size() && IsLetter(s[i]) && i - ls < 3) ++i;
  // Three letters at most are read, and a fourth one rejects the whole word: "ABCD" must stay a
  // name and not become column ABC followed by a stray D.
  if (i == ls || (i < s.size() && IsLetter(s[i]))) { i = start; return false; }
  int col = ColumnIndexFromName(s.substr(ls, i - ls));
  if (col < 0 || col > kMaxSheetColumn) { i = start; return false; }
  coord = {col, abs};
  return true;
}

// Text counts rows from 1 and the tree from 0, so "$3" gives {2, true} and "0" is refused. Reading
// stops after eight digits, which keeps the number well inside int64_t, and a ninth digit rejects
// the row. As with columns, i is restored on failure.
bool ParseRowPart(std::u16string_view s, size_t& i, TdxFormulaCoord& coord) {
  size_t start = i;
  bool abs = i < s.size() && s[i] == '$';
  if (abs) ++i;
  size_t ds = i;
  int64_t row = 0;
  while (i < s.size() && IsDigit(s[i]) && i - ds < 8) row = row * 10 + (s[i++] - '0');
  if (i == ds || row < 1 || row > kMaxSheetRow + 1 || (i < s.size() && IsDigit(s[i]))) { i = start; return false; }
  coord = {int(row - 1), abs};
  return true;
}

// "Sheet1!", "'Sheet 2'!", "[1]!"; quoted: in quotes also where the name needs none
std::u16string SheetPrefix(const Token& t, bool quoted = false);

// Reads one text once, from i_ = 0 onwards. It keeps a view of the text and a reference to the
// settings, so both must outlive it; the tokens it returns own their strings and depend on
// neither.
class Parser {
 public:
  Parser(std::u16string_view text, int row, int column, const TdxSpreadSheetFormatSettings& settings)
      : s_(text), row_(row), column_(column), set_(settings) {}

  // A valid prefix is not enough: in "1 2" the expression ends after the 1, and the leftover 2
  // makes the formula fail here.
  Token ParseAll() {
    Token t = Comparison();
    SkipBlanks();
    if (i_ < s_.size()) Fail(u"unexpected text");
    return t;
  }

 private:
  // Unwinds the whole descent at once; Parse catches the exception and turns it into a null
  // result. Because it never returns, Primary can end with it and needs no value after it.
  [[noreturn]] void Fail(const std::u16string& what) { throw TdxSpreadSheetFormulaParserError{what}; }
  void SkipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // The blanks are skipped even when the character is not found. That is harmless above RangeExpr,
  // which has already decided whether blanks mean an intersection, but RangeExpr and RangeOperand
  // must not use it to look ahead.
  bool Take(char16_t c) {
    SkipBlanks();
    if (i_ < s_.size() && s_[i_] == c) { ++i_; return true; }
    return false;
  }
  // The left operand is children[0] and the right one children[1]; the printer relies on this
  // order.
  static Token Binary(Op op, Token a, Token b) {
    Token t;
    t.kind = Token::Kind::Operation;
    t.operation = op;
    t.children.push_back(std::move(a));
    t.children.push_back(std::move(b));
    return t;
  }

  // The loosest level, and the one re-entered for the contents of parentheses and for function
  // arguments, so depth_ measures how deeply those are nested. The guard lowers it again on return
  // as well as on a throw. The outermost expression counts as 1, so 127 nested parentheses are
  // accepted and 128 are not.
  Token Comparison() {
    struct DepthGuard {
      int& depth;
      explicit DepthGuard(int& d) : depth(d) { ++depth; }
      ~DepthGuard() { --depth; }
    } guard(depth_);
    if (depth_ > kMaxFormulaDepth) Fail(u"formula nested too deeply");
    Token left = Concat();
    for (;;) {
      SkipBlanks();
      Op op;
      // The two-character operators have to be tested first: Take('<') would match the start of
      // "<=" and leave a "=" behind as an operator of its own.
      if (s_.substr(i_, 2) == u"<=") op = Op::foLE, i_ += 2;
      else if (s_.substr(i_, 2) == u">=") op = Op::foGE, i_ += 2;
      else if (s_.substr(i_, 2) == u"<>") op = Op::foNE, i_ += 2;
      else if (Take('<')) op = Op::foLT;
      else if (Take('>')) op = Op::foGT;
      else if (Take('=')) op = Op::foEQ;
      else return left;
      // Looping rather than recursing makes the operators group from the left: "1<2=TRUE" becomes
      // (1<2)=TRUE. Concat, Additive, Multiplicative and Power work the same way.
      left = Binary(op, std::move(left), Concat());
    }
  }
  // "&" binds looser than "+", so "1&2+3" joins 1 with the sum 5.
  Token Concat() {
    Token left = Additive();
    while (Take('&')) left = Binary(Op::foConcat, std::move(left), Additive());
    return left;
  }
  Token Additive() {
    Token left = Multiplicative();
    for (;;) {
      if (Take('+')) left = Binary(Op::foAdd, std::move(left), Multiplicative());
      else if (Take('-')) left = Binary(Op::foSub, std::move(left), Multiplicative());
      else return left;
    }
  }
  Token Multiplicative() {
    Token left = Power();
    for (;;) {
      if (Take('*')) left = Binary(Op::foMul, std::move(left), Power());
      else if (Take('/')) left = Binary(Op::foDiv, std::move(left), Power());
      else return left;
    }
  }
  // Powers group from the left, so 2^3^2 is (2^3)^2 = 64. Its operands come from Unary, so a sign
  // binds tighter than "^": -2^2 is (-2)^2 = 4, and 2^-1 needs no parentheses.
  Token Power() {
    Token left = Unary();
    while (Take('^')) left = Binary(Op::foPower, std::move(left), Unary());
    return left;
  }
  Token Unary() {
    SkipBlanks();
    if (++unary_ > kMaxFormulaDepth * 8) Fail(u"formula nested too deeply");
    if (Take('-')) {
      Token t;
      t.kind = Token::Kind::Operation;
      t.operation = Op::foUminus;
      t.children.push_back(Unary());
      return t;
    }
    if (Take('+')) {
      Token t;
      t.kind = Token::Kind::Operation;
      t.operation = Op::foUplus;
      t.children.push_back(Unary());
      return t;
    }
    Token t = Postfix();
    return t;
  }
  // "%" follows its operand and may repeat, each one wrapping what came before. Since Unary calls
  // this method for its operand, "-5%" is the negation of 5%.
  Token Postfix() {
    Token t = RangeExpr();
    while (Take('%')) {
      Token p;
      p.kind = Token::Kind::Operation;
      p.operation = Op::foPercent;
      p.children.push_back(std::move(t));
      t = std::move(p);
    }
    return t;
  }
  // Intersection: references with blanks between them ("A1:C3 B2:D4").
  Token RangeExpr() {
    Token left = RangeOperand();
    for (;;) {
      // Blanks are an operator only between a reference and something that can begin another one.
      // In "A1 +B1" the "+" cannot, so the position goes back before the blanks and the looser
      // levels see the "+".
      size_t start = i_;
      SkipBlanks();
      if (i_ > start && i_ < s_.size() && IsReference(left) && StartsReference(s_[i_])) {
        left = Binary(Op::foIsect, std::move(left), RangeOperand());
      } else {
        i_ = start;
        return left;
      }
    }
  }
  // ":" binds tighter than the blank of an intersection. Plain corners such as "A1:B2" arrive from
  // Primary as one Area token; this loop serves ranges with a computed or named end, such as
  // "A1:INDEX(B:B,3)", and builds a foRange operation for them.
  Token RangeOperand() {
    Token left = Primary();
    for (;;) {
      size_t start = i_;
      SkipBlanks();
      if (i_ < s_.size() && s_[i_] == ':' && IsReference(left)) {
        ++i_;
        left = Binary(Op::foRange, std::move(left), Primary());
      } else {
        i_ = start;  // the blanks may be an intersection
        return left;
      }
    }
  }
  static bool StartsReference(char16_t c) { return IsNameStart(c) || c == '$' || c == '\'' || c == '[' || c == '('; }
  // Decides whether a following ":" or blank may be a reference operator. A known function counts
  // whatever it returns, since that is not known while parsing; parentheses count when their
  // content does.
  static bool IsReference(const Token& t) {
    if (t.kind == Token::Kind::Parentheses) return !t.children.empty() && IsReference(t.children[0]);
    return t.kind == Token::Kind::Reference || t.kind == Token::Kind::Area || t.kind == Token::Kind::DefinedName ||
           t.kind == Token::Kind::Function ||
           (t.kind == Token::Kind::Operation &&
            (t.operation == Op::foRange || t.operation == Op::foIsect || t.operation == Op::foUnion));
  }

  // The first character chooses the reading.
  Token Primary() {
    SkipBlanks();
    if (i_ >= s_.size()) Fail(u"missing operand");
    char16_t c = s_[i_];
    if (c == '(') {
      ++i_;
      // The parentheses stay in the tree as a token of their own, because the printer adds none
      // for precedence. Arguments of a function are read by Arguments, so the list separator means
      // a union only in parentheses that are not a call's.
      Token inner = Comparison();
      // a union of references lists them in parentheses: SUM((A1,B2:C3))
      while (Take(set_.ListSeparator)) inner = Binary(Op::foUnion, std::move(inner), Comparison());
      if (!Take(')')) Fail(u"missing )");
      Token p;
      p.kind = Token::Kind::Parentheses;
      p.children.push_back(std::move(inner));
      return p;
    }
    if (c == '"') return StringLiteral();
    if (c == '{') return ArrayConstant();
    if (c == '#') return ErrorOrRef(u"", u"", false);
    if (IsDigit(c) || c == set_.DecimalSeparator) {
      Token rows;
      // A digit may begin whole rows ("1:3") as well as a number, so the rows are tried first;
      // without the ":" the attempt restores the position and the digits are read as a number.
      if (TryRowRange(rows, u"", u"", false)) return rows;
      return NumberLiteral();
    }
    if (c == '\'' || c == '[') return SheetQualified();
    if (IsNameStart(c)) return Identifier();
    Fail(u"unexpected character");
  }

  // Starts on the opening quote. A doubled quote stands for one, so "a""b" is read as a"b, and the
  // printer doubles it again.
  Token StringLiteral() {
    ++i_;
    std::u16string text;
    for (;;) {
      if (i_ >= s_.size()) Fail(u"unterminated text");
      if (s_[i_] == '"') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') { text += u'"'; i_ += 2; continue; }
        ++i_;
        break;
      }
      text += s_[i_++];
    }
    Token t;
    t.kind = Token::Kind::String;
    t.text = std::move(text);
    return t;
  }

  // The digits are copied with "." as the separator, whatever the settings use, as strtod expects
  // in the C locale: with a comma as separator "1,5" is copied as 1.5.
  Token NumberLiteral() {
    std::string digits;
    while (i_ < s_.size() && IsDigit(s_[i_])) digits += char(s_[i_++]);
    if (i_ < s_.size() && s_[i_] == set_.DecimalSeparator) {
      digits += '.';
      ++i_;
      while (i_ < s_.size() && IsDigit(s_[i_])) digits += char(s_[i_++]);
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      // An exponent needs at least one digit. For "1e" or "1e+" the position returns to the "e",
      // so the number is 1 and the rest is judged by what follows.
      size_t save = i_;
      std::string e = "e";
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) e += char(s_[i_++]);
      if (i_ < s_.size() && IsDigit(s_[i_])) {
        while (i_ < s_.size() && IsDigit(s_[i_])) e += char(s_[i_++]);
        digits += e;
      } else {
        i_ = save;
      }
    }
    if (digits == "." || digits.empty()) Fail(u"bad number");
    Token t;
    t.kind = Token::Kind::Number;
    t.number = std::strtod(digits.c_str(), nullptr);
    // A literal beyond a double (1e309) would print as "inf", which no
    // parser reads back.
    if (!std::isfinite(t.number)) Fail(u"number out of range");
    return t;
  }

  // Items are constants, not expressions: numbers with an optional "-", texts, errors, TRUE and
  // FALSE. With "," and ";" as separators {1,2;3,4} gives four children row by row and
  // arrayColumns 2. An empty "{}" fails, since each position must hold an item.
  Token ArrayConstant() {
    ++i_;
    Token t;
    t.kind = Token::Kind::Array;
    int columns = 0, inRow = 0;
    for (;;) {
      SkipBlanks();
      Token item;
      bool negative = Take('-');
      SkipBlanks();
      if (i_ < s_.size() && s_[i_] == '"') item = StringLiteral();
      else if (i_ < s_.size() && s_[i_] == '#') item = ErrorOrRef(u"", u"", false);
      else if (i_ < s_.size() && (IsDigit(s_[i_]) || s_[i_] == set_.DecimalSeparator)) item = NumberLiteral();
      else {
        size_t st = i_;
        while (i_ < s_.size() && IsLetter(s_[i_])) ++i_;
        std::u16string word(s_.substr(st, i_ - st));
        if (SameTextIgnoringCase(word, u"TRUE") || SameTextIgnoringCase(word, u"FALSE")) {
          item.kind = Token::Kind::Boolean;
          item.boolean = SameTextIgnoringCase(word, u"TRUE");
        } else {
          Fail(u"bad array item");
        }
      }
      if (negative) {
        if (item.kind != Token::Kind::Number) Fail(u"bad array item");
        item.number = -item.number;
      }
      t.children.push_back(std::move(item));
      ++inRow;
      SkipBlanks();
      if (i_ >= s_.size()) Fail(u"unterminated array");
      char16_t c = s_[i_++];
      if (c == set_.ArraySeparator) continue;
      if (c == set_.ArrayRowSeparator || c == '}') {
        // The first row sets the width and later rows must match it. The children are one flat
        // list, so position and arrayColumns alone tell the row of an item.
        if (columns == 0) columns = inRow;
        else if (columns != inRow) Fail(u"ragged array");
        inRow = 0;
        if (c == '}') break;
        continue;
      }
      Fail(u"bad array");
    }
    t.arrayColumns = columns;
    return t;
  }

  Token ErrorOrRef(const std::u16string& sheet1, const std::u16string& sheet2, bool hasSheet) {
    static const char16_t* const kErrors[] = {u"#NULL!", u"#DIV/0!", u"#VALUE!", u"#REF!", u"#NAME?", u"#NUM!", u"#N/A"};
    for (const char16_t* e : kErrors) {
      std::u16string_view ev(e);
      if (s_.size() - i_ >= ev.size() && SameTextIgnoringCase(s_.substr(i_, ev.size()), ev)) {
        i_ += ev.size();
        Token t;
        // A lost reference with a sheet stays a Reference with refError set, which keeps the sheet
        // names and prints "Sheet1!#REF!" again. A bare "#REF!" becomes an ordinary error
        // constant.
        if (hasSheet || ev == u"#REF!") {
          t.kind = Token::Kind::Reference;
          t.refError = true;
          t.hasSheet = hasSheet;
          t.sheet1 = sheet1;
          t.sheet2 = sheet2;
          if (!hasSheet) { t.kind = Token::Kind::Error; t.error = TdxSpreadSheetFormulaErrorCode::ecRefErr; t.refError = false; }
          return t;
        }
        t.kind = Token::Kind::Error;
        t.error = ErrorCodeFromText(ev);
        return t;
      }
    }
    Fail(u"bad error value");
  }

  // 'Sheet name'!A1, [1]Sheet1!A1, 'Sheet1:Sheet3'!A1
  Token SheetQualified() {
    // The "[1]" of another workbook stays at the front of the sheet name, where SheetPrefix finds
    // it again when printing. In "[1]!" it is the entire name.
    std::u16string name;
    if (s_[i_] == '[') {
      size_t end = s_.find(u']', i_);
      if (end == std::u16string::npos) Fail(u"bad external reference");
      name = std::u16string(s_.substr(i_, end - i_ + 1));
      i_ = end + 1;
      if (i_ < s_.size() && s_[i_] == '\'') {
        name += QuotedName();
      } else {
        while (i_ < s_.size() && s_[i_] != '!' && (IsNameChar(s_[i_]) || s_[i_] == ' ')) name += s_[i_++];
      }
    } else {
      name = QuotedName();
    }
    if (!Take('!')) Fail(u"missing !");
    std::u16string sheet2;
    // 'Sheet1:Sheet3' carries both ends of a 3-D reference inside one pair of quotes, so they are
    // split here. A name that begins with "[" is kept whole.
    size_t colon = name.find(u':');
    if (colon != std::u16string::npos && name[0] != '[') {
      sheet2 = name.substr(colon + 1);
      name = name.substr(0, colon);
    }
    return RefAfterSheet(name, sheet2);
  }
  // Starts on the opening apostrophe and returns the name without quotes; a doubled apostrophe
  // stands for one, so 'It''s' gives It's.
  std::u16string QuotedName() {
    ++i_;
    std::u16string name;
    for (;;) {
      if (i_ >= s_.size()) Fail(u"unterminated sheet name");
      if (s_[i_] == '\'') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') { name += u'\''; i_ += 2; continue; }
        ++i_;
        return name;
      }
      name += s_[i_++];
    }
  }

  // Continues just after the "!". Rows, cells and columns are tried before names, so a word that
  // reads as a cell is a cell; each failed attempt leaves the position at the start of the word
  // for the next.
  Token RefAfterSheet(const std::u16string& sheet1, const std::u16string& sheet2) {
    SkipBlanks();
    if (i_ < s_.size() && s_[i_] == '#') return ErrorOrRef(sheet1, sheet2, true);
    Token t;
    if (TryRowRange(t, sheet1, sheet2, true)) return t;
    if (TryCellOrColumns(t, sheet1, sheet2, true)) return t;
    // a name of the sheet's scope
    size_t st = i_;
    while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
    if (i_ == st) Fail(u"bad reference");
    std::u16string word(s_.substr(st, i_ - st));
    SkipBlanks();
    if (i_ < s_.size() && s_[i_] == '(') {
      // a function another workbook defines: [1]!NAME(...); its name keeps
      // the qualifier as it prints, quotes and all
      ++i_;
      Token qualifier;
      qualifier.hasSheet = true;
      qualifier.sheet1 = sheet1;
      qualifier.sheet2 = sheet2;
      return FunctionCall(SheetPrefix(qualifier) + word);
    }
    t.kind = Token::Kind::DefinedName;
    t.text = std::move(word);
    t.hasSheet = true;
    t.sheet1 = sheet1;
    return t;
  }

  bool TryRowRange(Token& t, const std::u16string& sheet1, const std::u16string& sheet2, bool hasSheet) {
    size_t save = i_;
    TdxFormulaCoord r1, r2;
    // The ":" must follow the first row directly; otherwise this is a number or something else,
    // and the position goes back.
    if (!ParseRowPart(s_, i_, r1) || i_ >= s_.size() || s_[i_] != ':') { i_ = save; return false; }
    ++i_;
    if (!ParseRowPart(s_, i_, r2) || (i_ < s_.size() && IsNameChar(s_[i_]))) { i_ = save; return false; }
    t = {};
    t.kind = Token::Kind::Area;
    t.wholeRows = true;
    t.row1 = Relative(r1, row_);
    t.row2 = Relative(r2, row_);
    // The columns are absolute and span the sheet, so the area covers full rows whichever cell
    // holds the formula.
    t.column1 = {0, true};
    t.column2 = {kMaxSheetColumn, true};
    SetSheet(t, sheet1, sheet2, hasSheet);
    return true;
  }

  // Turns an index into an offset unless it had a "$". For "2:4" in a formula at row index 4 the
  // indexes 1 and 3 become -3 and -1; Resolve adds the host to get them back.
  static TdxFormulaCoord Relative(TdxFormulaCoord c, int host) {
    if (!c.Absolute) c.Value -= host;
    return c;
  }
  static void SetSheet(Token& t, const std::u16string& sheet1, const std::u16string& sheet2, bool hasSheet) {
    t.hasSheet = hasSheet;
    t.sheet1 = sheet1;
    t.sheet2 = sheet2;
  }

  // Reads a cell, an area of two cells or whole columns. When it returns false the position is
  // unchanged, which Identifier and RefAfterSheet need in order to read the same word as a name.
  bool TryCellOrColumns(Token& t, const std::u16string& sheet1, const std::u16string& sheet2, bool hasSheet) {
    if (set_.R1C1Reference) return TryR1C1(t, sheet1, sheet2, hasSheet);
    size_t save = i_;
    TdxFormulaCoord c1, r1;
    if (!ParseColumnPart(s_, i_, c1)) return false;
    if (ParseRowPart(s_, i_, r1)) {
      // A further name character or "(" shows that the word only begins like a cell: "A1_x" is a
      // name and "LOG10(" a function call.
      if (i_ < s_.size() && (IsNameChar(s_[i_]) || s_[i_] == '(')) { i_ = save; return false; }
      t = {};
      t.kind = Token::Kind::Reference;
      t.row1 = Relative(r1, row_);
      t.column1 = Relative(c1, column_);
      SetSheet(t, sheet1, sheet2, hasSheet);
      // A1:B2 with the second corner right away
      size_t colon = i_;
      if (i_ < s_.size() && s_[i_] == ':') {
        ++i_;
        TdxFormulaCoord c2, r2;
        if (ParseColumnPart(s_, i_, c2) && ParseRowPart(s_, i_, r2) && !(i_ < s_.size() && (IsNameChar(s_[i_]) || s_[i_] == '('))) {
          t.kind = Token::Kind::Area;
          t.row2 = Relative(r2, row_);
          t.column2 = Relative(c2, column_);
        } else {
          // What follows the ":" is no plain corner, as in "A1:INDEX(...)". The single cell is
          // returned with the position on the ":", and RangeOperand builds the range.
          i_ = colon;
        }
      }
      return true;
    }
    // A:B
    if (i_ < s_.size() && s_[i_] == ':') {
      // ParseRowPart failed and put the position back behind the column letters, so the ":" of
      // "A:B" is still ahead.
      ++i_;
      TdxFormulaCoord c2;
      if (ParseColumnPart(s_, i_, c2) && !(i_ < s_.size() && IsNameChar(s_[i_]))) {
        t = {};
        t.kind = Token::Kind::Area;
        t.wholeColumns = true;
        t.column1 = Relative(c1, column_);
        t.column2 = Relative(c2, column_);
        // The rows are absolute and span the sheet, for the same reason as the columns of whole
        // rows.
        t.row1 = {0, true};
        t.row2 = {kMaxSheetRow, true};
        SetSheet(t, sheet1, sheet2, hasSheet);
        return true;
      }
    }
    // A short word such as "Tax" passes as a column name; without a row or a second column it is
    // given back to be read as a name.
    i_ = save;
    return false;
  }

  // R1C1, R[-1]C[2], RC, R2C: one part; R1C1:R2C2 areas.
  bool TryR1C1Part(TdxFormulaCoord& coord, char16_t letter, int host) {
    // Does not restore the position on failure; TryR1C1 does that for both parts. "[-1]" is an
    // offset already, a bare letter is offset 0, and digits are an absolute index counted from 1:
    // "R[-1]C2" gives {-1, false} and {1, true}. No host cell is needed for this.
    if (i_ >= s_.size() || Upper(s_[i_]) != letter) return false;
    ++i_;
    if (i_ < s_.size() && s_[i_] == '[') {
      size_t end = s_.find(u']', i_);
      if (end == std::u16string::npos) return false;
      std::u16string num(s_.substr(i_ + 1, end - i_ - 1));
      coord = {std::atoi(std::string(num.begin(), num.end()).c_str()), false};
      i_ = end + 1;
      return true;
    }
    int64_t v = 0;
    size_t st = i_;
    while (i_ < s_.size() && IsDigit(s_[i_]) && i_ - st < 8) v = v * 10 + (s_[i_++] - '0');
    if (i_ == st) coord = {0, false};
    else coord = {int(v - 1), true};
    (void)host;
    return true;
  }
  bool TryR1C1(Token& t, const std::u16string& sheet1, const std::u16string& sheet2, bool hasSheet) {
    size_t save = i_;
    TdxFormulaCoord r1, c1;
    // The check on the next character keeps words apart from references: in "RCells" the R and C
    // both match, but "ells" follows, so it is read as a name.
    if (!TryR1C1Part(r1, 'R', row_) || !TryR1C1Part(c1, 'C', column_) || (i_ < s_.size() && (IsNameChar(s_[i_]) || s_[i_] == '('))) {
      i_ = save;
      return false;
    }
    t = {};
    t.kind = Token::Kind::Reference;
    t.row1 = r1;
    t.column1 = c1;
    SetSheet(t, sheet1, sheet2, hasSheet);
    size_t colon = i_;
    if (i_ < s_.size() && s_[i_] == ':') {
      ++i_;
      TdxFormulaCoord r2, c2;
      if (TryR1C1Part(r2, 'R', row_) && TryR1C1Part(c2, 'C', column_)) {
        t.kind = Token::Kind::Area;
        t.row2 = r2;
        t.column2 = c2;
      } else {
        // As in A1 notation, a second corner that cannot be read leaves the ":" to RangeOperand.
        i_ = colon;
      }
    }
    return true;
  }

  // Cells and columns take precedence over names. After them, the character behind the word
  // decides: "!" makes it a sheet, "(" a function and "[" a structured reference.
  Token Identifier() {
    Token t;
    if (TryCellOrColumns(t, u"", u"", false)) return t;
    size_t st = i_;
    while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
    std::u16string word(s_.substr(st, i_ - st));
    // Sheet1!A1 and Sheet1:Sheet3!A1
    if (i_ < s_.size() && s_[i_] == '!') {
      ++i_;
      return RefAfterSheet(word, u"");
    }
    if (i_ < s_.size() && s_[i_] == ':') {
      // Looks ahead past a second word. Only a "!" behind it makes the two words a range of
      // sheets; otherwise the position returns to the ":" and the first word is an operand of a
      // range.
      size_t save = i_;
      ++i_;
      size_t st2 = i_;
      while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
      if (i_ > st2 && i_ < s_.size() && s_[i_] == '!') {
        std::u16string second(s_.substr(st2, i_ - st2));
        ++i_;
        return RefAfterSheet(word, second);
      }
      i_ = save;
    }
    SkipBlanks();
    if (i_ < s_.size() && s_[i_] == '(') {
      ++i_;
      return FunctionCall(word);
    }
    // Comes after the test for "(", so TRUE() is a function call and a bare TRUE a constant.
    if (SameTextIgnoringCase(word, u"TRUE") || SameTextIgnoringCase(word, u"FALSE")) {
      t.kind = Token::Kind::Boolean;
      t.boolean = SameTextIgnoringCase(word, u"TRUE");
      return t;
    }
    if (i_ < s_.size() && s_[i_] == '[') {
      // a structured reference, kept as written
      int depth = 0;
      // Brackets may nest, as in Table1[[#All],[Price]], so the text is copied up to the "]" that
      // closes the first "[".
      size_t j = i_;
      for (; j < s_.size(); ++j) {
        if (s_[j] == '[') ++depth;
        else if (s_[j] == ']' && --depth == 0) break;
      }
      if (j >= s_.size()) Fail(u"unterminated [");
      word += std::u16string(s_.substr(i_, j - i_ + 1));
      i_ = j + 1;
      t.kind = Token::Kind::UnknownName;
      t.text = word;
      return t;
    }
    t.kind = Token::Kind::DefinedName;
    t.text = word;
    return t;
  }

  // Called with the "(" already consumed. The name is stored as written, so the text prints back
  // in the user's spelling even when the function is known.
  Token FunctionCall(const std::u16string& name) {
    Token t;
    t.text = name;
    t.function = TdxSpreadSheetFunctionsRepository::GetInfoByName(name);
    t.kind = t.function ? Token::Kind::Function : Token::Kind::UnknownFunction;
    SkipBlanks();
    // "F()" has no arguments at all, while an empty place next to a separator is a Missing one:
    // "F(,)" has two. Testing for ")" here keeps the two cases apart, as Arguments adds at least
    // one child.
    if (!Take(')')) Arguments(t);
    // a call with a count the function does not take is kept; it cannot be computed
    if (t.function) {
      int n = int(t.children.size());
      if (n < t.function->MinArgs || (t.function->MaxArgs >= 0 && n > t.function->MaxArgs))
        t.kind = Token::Kind::UnknownFunction;
    }
    return t;
  }
  void Arguments(Token& t) {
    for (;;) {
      SkipBlanks();
      if (i_ < s_.size() && (s_[i_] == set_.ListSeparator || s_[i_] == ')')) {
        t.children.push_back(Token{});  // missing argument
      } else {
        t.children.push_back(Comparison());
      }
      if (Take(set_.ListSeparator)) continue;
      if (Take(')')) break;
      Fail(u"missing )");
    }
  }

  static constexpr int kMaxFormulaDepth = 128;
  std::u16string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
  int unary_ = 0;
  int row_, column_;
  const TdxSpreadSheetFormatSettings& set_;
};

// --- printing ---------------------------------------------------------------

std::u16string NumberText(double v) {
  // Fifteen digits keep common decimals short, so 0.1 prints as 0.1. Where they do not read back
  // as the same double, seventeen are used, which identify any double: 1/3 prints as
  // 0.33333333333333331.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  if (std::strtod(buf, nullptr) != v) std::snprintf(buf, sizeof buf, "%.17g", v);
  return Ascii(buf);
}

// Tells whether a sheet name would be misread without quotes. A name like "AB12" consists of plain
// characters, but before a "!" the parser would take it for a cell, so names that read as cells
// are quoted too.
bool NeedsQuotes(const std::u16string& sheet) {
  if (sheet.empty()) return true;
  if (IsDigit(sheet[0])) return true;
  for (char16_t c : sheet)
    if (!(IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c > 127)) return true;
  int r, c;
  return ParseCellName(sheet, r, c);
}

std::u16string SheetPrefix(const Token& t, bool quoted) {
  if (!t.hasSheet) return u"";
  // [1]'Sheet 2'!: another workbook's index stays outside the quotes
  std::u16string book, first = t.sheet1;
  if (!first.empty() && first[0] == '[') {
    const size_t end = first.find(u']');
    if (end != std::u16string::npos) {
      book = first.substr(0, end + 1);
      first.erase(0, end + 1);
    }
  }
  std::u16string name = first;
  if (!t.sheet2.empty()) name += u":" + t.sheet2;
  // With a workbook index and no sheet name, as in "[1]!", there is nothing to quote; without this
  // test the empty name would print as "[1]''!". One pair of quotes encloses both ends of a 3-D
  // reference, so if either needs them the result is 'Jan 1:Mar'!.
  if ((book.empty() || !first.empty()) &&
      (quoted || NeedsQuotes(first) || (!t.sheet2.empty() && NeedsQuotes(t.sheet2)))) {
    std::u16string q = u"'";
    for (char16_t c : name) {
      q += c;
      if (c == '\'') q += c;
    }
    name = q + u"'";
  }
  return book + name + u"!";
}

// bad is set and never cleared, so one flag can collect the result of every corner of a reference.
// Offset -2 printed at column index 1 resolves to -1, which no sheet has.
std::u16string CoordA1Column(const TdxFormulaCoord& c, int host, bool& bad) {
  int v = c.Resolve(host);
  if (v < 0 || v > kMaxSheetColumn) bad = true;
  return std::u16string(c.Absolute ? u"$" : u"") + ColumnName(v);
}
std::u16string CoordA1Row(const TdxFormulaCoord& c, int host, bool& bad) {
  int v = c.Resolve(host);
  if (v < 0 || v > kMaxSheetRow) bad = true;
  return std::u16string(c.Absolute ? u"$" : u"") + NumberText(v + 1);
}
// The reverse of TryR1C1Part: {1, true} prints as R2, {-1, false} as R[-1] and {0, false} as a
// bare R. Offsets print as they are stored, so no host cell takes part.
std::u16string CoordR1C1(const TdxFormulaCoord& c, char16_t letter) {
  std::u16string s(1, letter);
  if (c.Absolute) return s + NumberText(c.Value + 1);
  if (c.Value == 0) return s;
  return s + u"[" + NumberText(c.Value) + u"]";
}

class Printer {
 public:
  Printer(int row, int column, const TdxSpreadSheetFormatSettings& settings) : row_(row), column_(column), set_(settings) {}

  // Works down the tree and puts the children's texts together. Precedence is not examined: apart
  // from the right side of a ":", parentheses appear only where the tree has a Parentheses token.
  // A tree built in code for (1+2)*3 without that token would print as 1+2*3.
  std::u16string Print(const Token& t) {
    using K = Token::Kind;
    switch (t.kind) {
      case K::Number: {
        std::u16string s = NumberText(t.number);
        if (set_.DecimalSeparator != '.')
          for (auto& c : s)
            if (c == '.') c = set_.DecimalSeparator;
        return s;
      }
      case K::String: {
        std::u16string s = u"\"";
        for (char16_t c : t.text) {
          s += c;
          if (c == '"') s += c;
        }
        return s + u"\"";
      }
      case K::Boolean: return t.boolean ? u"TRUE" : u"FALSE";
      case K::Error: return ErrorCodeText(t.error);
      case K::Missing: return u"";
      case K::Reference:
      case K::Area: return Reference(t);
      case K::DefinedName: return SheetPrefix(t) + t.text;
      case K::UnknownName: return t.text;
      case K::Function:
      case K::UnknownFunction: {
        std::u16string s = t.text + u"(";
        for (size_t i = 0; i < t.children.size(); ++i) {
          if (i) s += set_.ListSeparator;
          s += Print(t.children[i]);
        }
        return s + u")";
      }
      case K::Parentheses: return u"(" + Print(t.children[0]) + u")";
      case K::Array: {
        std::u16string s = u"{";
        for (size_t i = 0; i < t.children.size(); ++i) {
          // The row separator goes before each item whose position is a multiple of the width: in
          // {1,2;3,4} that is the item at position 2.
          if (i) s += (t.arrayColumns > 0 && i % size_t(t.arrayColumns) == 0) ? set_.ArrayRowSeparator : set_.ArraySeparator;
          s += Print(t.children[i]);
        }
        return s + u"}";
      }
      case K::Operation: return Operation(t);
    }
    return u"";
  }

 private:
  std::u16string Operation(const Token& t) {
    // Indexed by the value of the operation, so the entries must stay in the order of
    // TdxSpreadSheetFormulaOperation. The unary operations lie past the end of the table and are
    // handled by their own cases.
    static const char16_t* const kOps[] = {u"+", u"-", u"*", u"/", u"^", u"&", u"<", u"<=", u"=", u">=", u">", u"<>", u" ", u",", u":"};
    switch (t.operation) {
      case Op::foUnion: return Print(t.children[0]) + set_.ListSeparator + Print(t.children[1]);
      case Op::foUplus: return u"+" + Print(t.children[0]);
      case Op::foUminus: return u"-" + Print(t.children[0]);
      case Op::foPercent: return Print(t.children[0]) + u"%";
      case Op::foRange: {
        const std::u16string left = Print(t.children[0]);
        // The sheet is quoted before the first character is tested below, so a right side that
        // begins with a quoted sheet needs no parentheses.
        std::u16string right = QuotedSheetFirst(t.children[1]);
        // After a name, "S:M()", "S:$M" or "e:S:E" would read back with the
        // name as a column ("S:M", "e:S"): what follows goes in parentheses.
        const Token* last = &t.children[0];
        // Walks to the token whose text ends the left side. A percent operation ends in "%" and
        // not in its operand, so the walk stops there.
        while (last->kind == Token::Kind::Operation && !last->children.empty() && last->operation != Op::foPercent)
          last = &last->children.back();
        if ((last->kind == Token::Kind::DefinedName || last->kind == Token::Kind::UnknownName) && !right.empty() &&
            (IsLetter(right[0]) || right[0] == '$'))
          right = u"(" + right + u")";
        return left + u":" + right;
      }
      default: return Print(t.children[0]) + kOps[size_t(t.operation)] + Print(t.children[1]);
    }
  }
  // An operand after ":" whose sheet is written bare ("Name:Sheet!A1") would
  // read back as a reference to a range of sheets: its sheet keeps quotes.
  std::u16string QuotedSheetFirst(const Token& t) {
    const Token* first = &t;
    // Walks to the token whose text begins the operand. A leading sign stops the walk, because the
    // text then begins with the sign and not with a sheet.
    while (first->kind == Token::Kind::Operation && !first->children.empty() &&
           first->operation != Op::foUplus && first->operation != Op::foUminus)
      first = &first->children[0];
    std::u16string text = Print(t);
    if (!first->hasSheet || (first->kind != Token::Kind::Reference && first->kind != Token::Kind::Area &&
                             first->kind != Token::Kind::DefinedName))
      return text;
    const std::u16string prefix = SheetPrefix(*first);
    // A prefix that is already quoted or begins with a workbook index cannot be mistaken for a
    // second sheet name, so the text stays. Otherwise just the prefix is exchanged: "Sheet1!A1"
    // becomes "'Sheet1'!A1".
    if (prefix.size() < 2 || prefix[0] == '\'' || prefix[0] == '[' || text.compare(0, prefix.size(), prefix) != 0)
      return text;
    return SheetPrefix(*first, true) + text.substr(prefix.size());
  }
  std::u16string Reference(const Token& t) {
    std::u16string prefix = SheetPrefix(t);
    // Must come before the coordinates are used: ErrorOrRef leaves them at their defaults, so they
    // would print as the host cell.
    if (t.refError) return prefix + u"#REF!";
    if (set_.R1C1Reference) {
      // Whole rows and columns also hold the full span of the other axis, so they are tested
      // before the general form and print just the axis that was written.
      if (t.wholeRows) return prefix + CoordR1C1(t.row1, 'R') + u":" + CoordR1C1(t.row2, 'R');
      if (t.wholeColumns) return prefix + CoordR1C1(t.column1, 'C') + u":" + CoordR1C1(t.column2, 'C');
      std::u16string s = prefix + CoordR1C1(t.row1, 'R') + CoordR1C1(t.column1, 'C');
      if (t.kind == Token::Kind::Area) s += u":" + CoordR1C1(t.row2, 'R') + CoordR1C1(t.column2, 'C');
      return s;
    }
    bool bad = false;
    std::u16string s;
    if (t.wholeRows) s = CoordA1Row(t.row1, row_, bad) + u":" + CoordA1Row(t.row2, row_, bad);
    else if (t.wholeColumns) s = CoordA1Column(t.column1, column_, bad) + u":" + CoordA1Column(t.column2, column_, bad);
    else {
      s = CoordA1Column(t.column1, column_, bad) + CoordA1Row(t.row1, row_, bad);
      if (t.kind == Token::Kind::Area) s += u":" + CoordA1Column(t.column2, column_, bad) + CoordA1Row(t.row2, row_, bad);
    }
    // One coordinate off the sheet turns the entire reference into #REF!, while the sheet prefix
    // is kept. This happens when a tree with relative offsets is printed at a cell too near the
    // edge.
    return prefix + (bad ? u"#REF!" : s);
  }

  int row_, column_;
  const TdxSpreadSheetFormatSettings& set_;
};

}  // namespace

// One leading "=" is optional and dropped. The row and column are the 0-based cell that relative
// references are measured from. The message of an earlier failure is cleared first, so Error()
// speaks of the latest call.
std::shared_ptr<const TdxSpreadSheetFormula> TdxSpreadSheetFormulaParser::Parse(std::u16string_view text, int row, int column) {
  error_.clear();
  if (!text.empty() && text[0] == '=') text.remove_prefix(1);
  try {
    Parser parser(text, row, column, settings_);
    return trees_.Shared(TdxSpreadSheetFormula(parser.ParseAll()));
  } catch (const TdxSpreadSheetFormulaParserError& e) {
    error_ = e.Message;
    return nullptr;
  }
}

// The hash narrows the search and the full comparison decides, so two different formulas with the
// same hash stay apart.
std::shared_ptr<const TdxSpreadSheetFormula> TdxSpreadSheetFormulaTrees::Shared(TdxSpreadSheetFormula formula) {
  constexpr size_t kMaxTrees = 4096;  // a bound on what a parser keeps for sharing
  const size_t hash = formula.Root().Hash();
  auto range = trees_.equal_range(hash);
  for (auto it = range.first; it != range.second; ++it)
    if (*it->second == formula) return it->second;
  // A full store is emptied at once. Trees already handed out live on through their shared_ptr,
  // but an equal formula parsed later gets a new tree, so different pointers do not prove that two
  // formulas differ.
  if (trees_.size() >= kMaxTrees) trees_.clear();
  auto tree = std::make_shared<const TdxSpreadSheetFormula>(std::move(formula));
  trees_.emplace(hash, tree);
  return tree;
}

// Equal tokens must give equal hashes, or Shared would miss a tree it holds. So this may mix in
// nothing that operator== ignores; leaving out a field would merely cause more collisions. The
// function is hashed by its address, so a hash has no meaning outside the running process.
size_t TdxSpreadSheetFormulaToken::Hash() const {
  size_t h = size_t(kind) * 0x9E3779B97F4A7C15ull;
  auto mix = [&h](size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(std::hash<double>()(number));
  mix(size_t(boolean) | size_t(error) << 1 | size_t(operation) << 8 | size_t(wholeColumns) << 16 | size_t(wholeRows) << 17 |
      size_t(hasSheet) << 18 | size_t(refError) << 19);
  mix(std::hash<const void*>()(function));
  // Going through uint32_t keeps a negative offset from spreading its sign over the upper bits,
  // and the lowest bit is left for the "$", so $A and a column offset of 0 differ.
  for (const TdxFormulaCoord& c : {row1, column1, row2, column2}) mix(size_t(uint32_t(c.Value)) << 1 | size_t(c.Absolute));
  if (!text.empty()) mix(std::hash<std::u16string>()(text));
  if (!sheet1.empty()) mix(std::hash<std::u16string>()(sheet1));
  if (!sheet2.empty()) mix(std::hash<std::u16string>()(sheet2));
  mix(size_t(arrayColumns));
  for (const auto& child : children) mix(child.Hash());
  return h;
}

std::u16string TokenAsText(const TdxSpreadSheetFormulaToken& token, int row, int column, const TdxSpreadSheetFormatSettings& settings) {
  return Printer(row, column, settings).Print(token);
}

// The cell need not be the one the formula was parsed at: the tree of =A1 in B1 holds row offset 0
// and column offset -1, and printed at B2 it gives =A2.
std::u16string FormulaAsText(const TdxSpreadSheetFormula& formula, int row, int column, const TdxSpreadSheetFormatSettings& settings) {
  return std::u16string(u"=") + TokenAsText(formula.Root(), row, column, settings);
}

// Letters count as digits from 1 to 26 with no zero: "AB" is 1*26 + 2 = 28, less one for the
// 0-based index 27. The sheet's width is not checked here, so "ZZZ" gives 18277; ParseColumnPart
// applies the limit.
int ColumnIndexFromName(std::u16string_view name) {
  if (name.empty() || name.size() > 3) return -1;
  int v = 0;
  for (char16_t c : name) {
    if (!IsLetter(c)) return -1;
    v = v * 26 + (Upper(c) - 'A' + 1);
  }
  return v - 1;
}

// The entire text must be a cell name, so "B3x" fails. row and column are written on success
// alone, and whether a "$" was present is not reported.
bool ParseCellName(std::u16string_view text, int& row, int& column) {
  size_t i = 0;
  TdxFormulaCoord c, r;
  if (!ParseColumnPart(text, i, c) || !ParseRowPart(text, i, r) || i != text.size()) return false;
  row = r.Value;
  column = c.Value;
  return true;
}

