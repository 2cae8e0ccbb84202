/*
 * Rewrites OpenFormula text as the model's A1 formula text in one left-to-right scan. ToModelText
 * recognises the prefix, swaps separators and hands the inside of each "[...]" to
 * TranslateReference, which splits it at ":" and has ReadPart take each end apart. Convert sends
 * the outcome through the model's parser and prints it again; the other public functions cut lists
 * into pieces or build formula texts for that same path. The scans pass over quoted text with
 * QuotedEnd, so a separator inside it has no effect. Sheets are looked up by name, so they have to
 * exist before a reference is translated.
 */
#include "formats/spreadsheet/ods/ODSFormula.h"

#include "components/spreadsheet/formula/Formula.h"

#include <array>

namespace {

bool IsQuote(char16_t c) { return c == '\'' || c == '"'; }

// The end of the quoted text that starts at `at` (the index after its
// closing quote); npos when it is not closed.  A doubled quote stands for one.
size_t QuotedEnd(std::u16string_view s, size_t at) {
  const char16_t q = s[at];
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] != q) continue;
    if (i + 1 < s.size() && s[i + 1] == q) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::u16string_view::npos;
}

std::u16string Unquote(std::u16string_view s) {
  std::u16string out;
  // Starting at 1 and stopping before the last character drops the outer quotes. A doubled quote
  // is copied once and its twin skipped, so 'it''s' becomes it's.
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    out += s[i];
    if (s[i] == s[0] && s[i + 1] == s[0]) ++i;
  }
  return out;
}

std::u16string QuotedSheet(std::u16string_view name) {
  std::u16string out = u"'";
  for (char16_t c : name) {
    out += c;
    if (c == '\'') out += c;
  }
  return out + u"'";
}

// One end of a bracketed reference: [file#][$]sheet.cell
struct RefPart {
  bool external = false;
  bool hasSheet = false;
  std::u16string file, sheet, cell;
};

bool IsCellText(std::u16string_view s) {
  if (s.empty()) return false;
  for (char16_t c : s)
    if (!(c == '$' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// A leading quoted text is a file name only when "#" follows; otherwise it is read again as the
// sheet. 'a.ods'#$Sheet1.B2 gives file a.ods, sheet Sheet1 and cell B2, while .B2 leaves the sheet
// empty. The "$" before a sheet is dropped, the ones in the cell are kept, and the dot is
// required.
bool ReadPart(std::u16string_view s, RefPart& part) {
  size_t i = 0;
  if (i < s.size() && IsQuote(s[i])) {
    size_t end = QuotedEnd(s, i);
    if (end == std::u16string_view::npos) return false;
    if (end < s.size() && s[end] == '#') {
      part.external = true;
      part.file = Unquote(s.substr(i, end - i));
      i = end + 1;
    }
  }
  if (i < s.size() && s[i] == '$') ++i;
  if (i < s.size() && IsQuote(s[i])) {
    size_t end = QuotedEnd(s, i);
    if (end == std::u16string_view::npos) return false;
    part.sheet = Unquote(s.substr(i, end - i));
    i = end;
  } else {
    size_t start = i;
    while (i < s.size() && s[i] != '.' && s[i] != '#' && s[i] != '$') ++i;
    part.sheet = std::u16string(s.substr(start, i - start));
  }
  if (i >= s.size() || s[i] != '.') return false;
  part.hasSheet = !part.sheet.empty();
  part.cell = std::u16string(s.substr(i + 1));
  return true;
}

// The A1 text of the inside of "[...]"; false for a parse error.
bool TranslateReference(TdxSpreadSheet& book, std::u16string_view s, std::u16string& out) {
  std::vector<std::u16string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && IsQuote(s[i])) {
      size_t end = QuotedEnd(s, i);
      if (end == std::u16string_view::npos) return false;
      i = end - 1;
      continue;
    }
    if (i == s.size() || s[i] == ':') {
      pieces.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() > 2) return false;
  RefPart parts[2];
  for (size_t k = 0; k < pieces.size(); ++k)
    if (!ReadPart(pieces[k], parts[k])) return false;
  // Errors are gathered instead of ending the loop, so an external file at either end still
  // reaches the link list. One bad end turns the whole reference into a single #REF!.
  bool refError = false;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const RefPart& p = parts[k];
    if (p.external) {
      bool known = false;
      for (const auto& link : book.ExternalLinks()) known = known || link == p.file;
      if (!known) book.ExternalLinks().push_back(p.file);
      refError = true;
    }
    if (!IsCellText(p.cell)) refError = true;
    if (p.hasSheet && !book.GetSheetByName(p.sheet)) refError = true;
  }
  if (refError) {
    out += u"#REF!";
    return true;
  }
  const RefPart& a = parts[0];
  const RefPart* b = pieces.size() == 2 ? &parts[1] : nullptr;
  // A sheet named at one end serves for both: [$Sheet1.A1:.B2] gives 'Sheet1'!A1:B2. Two different
  // sheets share one pair of quotes, as in 'Sheet1:Sheet2'!A1:B2.
  std::u16string sheet1 = a.hasSheet ? a.sheet : (b && b->hasSheet ? b->sheet : u"");
  std::u16string sheet2 = b && b->hasSheet ? b->sheet : sheet1;
  if (!sheet1.empty()) {
    if (SameTextIgnoringCase(sheet1, sheet2))
      out += QuotedSheet(sheet1);
    else
      out += QuotedSheet(sheet1 + u":" + sheet2);
    out += u'!';
  }
  out += a.cell;
  if (b) out += u":" + b->cell;
  return true;
}

const std::array<std::u16string_view, 7> kErrors = {u"#NULL!", u"#DIV/0!", u"#VALUE!", u"#REF!", u"#NAME?", u"#NUM!", u"#N/A"};

}  // namespace

namespace TdxSpreadSheetODSFormula {

bool ToModelText(TdxSpreadSheet& book, std::u16string_view text, std::u16string& result) {
  size_t at = 0;
  bool excel = false;
  if (text.starts_with(u"of:="))
    at = 4;
  else if (text.starts_with(u"oooc:="))
    at = 6;
  else if (text.starts_with(u"msoxl:="))
    at = 7, excel = true;
  else
    return false;
  std::u16string out = u"=";
  // Text behind "msoxl:=" is copied unchanged; the bracket and separator rules below do not apply
  // to it.
  if (excel) {
    out.append(text.substr(at));
    result = std::move(out);
    return true;
  }
  int arrayDepth = 0;
  for (size_t i = at; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == '"') {
      size_t end = QuotedEnd(text, i);
      if (end == std::u16string_view::npos) return false;
      out.append(text.substr(i, end - i));
      i = end - 1;
    } else if (c == '[') {
      size_t j = i + 1;
      // The closing bracket is looked for outside quotes, so a "]" in a quoted sheet name does not
      // end the reference early.
      while (j < text.size() && text[j] != ']') {
        if (IsQuote(text[j])) {
          size_t end = QuotedEnd(text, j);
          if (end == std::u16string_view::npos) return false;
          j = end;
        } else {
          ++j;
        }
      }
      if (j >= text.size()) return false;
      if (!TranslateReference(book, text.substr(i + 1, j - i - 1), out)) return false;
      i = j;
    } else if (c == '#') {
      // Error names are copied whole because the "!" in #NULL! or #DIV/0! would otherwise become a
      // blank in the branch for intersections. A "#" that starts no known name is copied alone.
      size_t len = 1;
      for (auto e : kErrors)
        if (text.size() - i >= e.size() && SameTextIgnoringCase(text.substr(i, e.size()), e)) len = e.size();
      out.append(text.substr(i, len));
      i += len - 1;
    } else if (c == '{') {
      ++arrayDepth, out += c;
    } else if (c == '}') {
      arrayDepth = std::max(0, arrayDepth - 1), out += c;
    } else if (c == ';' || c == '~') {
      // Inside braces ";" parts columns and "|" parts rows, so {1;2|3;4} becomes {1,2;3,4}.
      // Outside braces "|" is copied as it is.
      out += u',';
    } else if (c == '|' && arrayDepth > 0) {
      out += u';';
    } else if (c == '!') {
      out += u' ';
    } else {
      out += c;
    }
  }
  result = std::move(out);
  return true;
}

std::u16string Convert(TdxSpreadSheet& book, std::u16string_view text) {
  std::u16string model;
  if (!ToModelText(book, text, model)) return {};
  TdxSpreadSheetFormatSettings settings;
  TdxSpreadSheetFormulaParser parser(settings);
  auto formula = parser.Parse(model, 0, 0);
  return formula ? FormulaAsText(*formula, 0, 0, settings) : std::u16string();
}

std::vector<std::u16string> ExtractParams(std::u16string_view text) {
  std::vector<std::u16string> items;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      const char16_t c = text[i];
      if (IsQuote(c)) {
        size_t end = QuotedEnd(text, i);
        if (end == std::u16string_view::npos) {
          // An unclosed quote takes the rest of the text into the current piece. Going to the last
          // index leaves the loop its final step, which adds that piece.
          i = text.size() - 1;
          continue;
        }
        i = end - 1;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') ++depth;
      if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
      if (c != ',' || depth > 0) continue;
    }
    if (i > start) items.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  return items;
}

std::vector<std::u16string> AddressListFormulas(std::u16string_view addresses) {
  std::vector<std::u16string> items;
  size_t start = 0;
  for (size_t i = 0; i <= addresses.size(); ++i) {
    if (i < addresses.size() && IsQuote(addresses[i])) {
      size_t end = QuotedEnd(addresses, i);
      if (end != std::u16string_view::npos) i = end - 1;
      continue;
    }
    if (i < addresses.size() && addresses[i] != ' ') continue;
    if (i > start) items.push_back(u"of:=[" + std::u16string(addresses.substr(start, i - start)) + u"]");
    start = i + 1;
  }
  return items;
}

std::u16string InWorkbookLinkFormula(std::u16string_view target) {
  if (target.empty() || IsQuote(target[0]) || target[0] == '$' || target[0] == '.') return u"of:=[" + std::u16string(target) + u"]";
  // The last dot parts sheet and cell, so a sheet name may hold dots itself: v1.2.A1 gives the
  // sheet v1.2 and the cell A1.
  size_t dot = target.rfind(u'.');
  if (dot == std::u16string_view::npos) return u"of:=[" + std::u16string(target) + u"]";
  std::u16string_view sheet = target.substr(0, dot);
  return u"of:=[$" + QuotedSheet(sheet) + std::u16string(target.substr(dot)) + u"]";
}

}  // namespace TdxSpreadSheetODSFormula
