/*
 * Translates between the texts of XLSX files and the program's values: enumerations, colours,
 * numbers, cell areas, escaped characters and part relationships. Most enumerations go through
 * name tables whose positions equal the enumerators' values, and the styles writer indexes some of
 * these same tables, which keeps reading and writing in step. Unknown names give a fallback
 * instead of an error. The number parsers report failure by their result, and the boolean and area
 * parsers build on them. The relationship list is searched linearly and keeps the order in which
 * entries were added.
 */
#include "formats/spreadsheet/xlsx/XLSXVocabulary.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Utf8.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <charconv>
#include <algorithm>
#include <cmath>

namespace {

// Only A to Z are changed, which is enough for content types and does not depend on a locale.
std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if (c >= 'A' && c <= 'Z') c = char16_t(c + 32);
  return out;
}

// The index of the text in the table (case-insensitive unless exact), or -1.
int IndexOf(std::u16string_view s, std::initializer_list<const char16_t*> table, bool exact = false) {
  int i = 0;
  for (const char16_t* entry : table) {
    if (exact ? s == entry : SameTextIgnoringCase(s, entry)) return i;
    ++i;
  }
  return -1;
}

// The position found is cast straight to the enumeration, so a table must list its names in the
// order of the enumerators, without gaps.
template <class E>
E FromTable(std::u16string_view s, std::initializer_list<const char16_t*> table, E fallback, bool exact = false) {
  int i = IndexOf(s, table, exact);
  return i < 0 ? fallback : E(i);
}

// The same lookup for the named tables, with the length taken from the array type. Case is
// ignored.
template <class E, size_t N>
E FromTable(std::u16string_view s, const char16_t* const (&table)[N], E fallback) {
  for (size_t i = 0; i < N; ++i)
    if (SameTextIgnoringCase(s, table[i])) return E(i);
  return fallback;
}

// Narrows the text for std::from_chars, which takes only char. On failure out holds the characters
// before the first non-ASCII one.
bool Ascii(std::u16string_view s, std::string& out) {
  out.clear();
  for (char16_t c : s) {
    if (c > 0x7F) return false;
    out += char(c);
  }
  return true;
}

int HexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// An empty type passes, so a part without a declared type still counts as a workbook. The text is
// lowered first, which is why the patterns here must stay in lower case.
bool dxXLSXIsWorkbookContentType(std::u16string_view contentType) {
  std::u16string type = Lower(contentType);
  return type.empty() || type.find(u"spreadsheetml.sheet.main") != std::u16string::npos ||
         type.find(u"spreadsheetml.template.main") != std::u16string::npos ||
         type.find(u"sheet.macroenabled.main") != std::u16string::npos;
}

namespace TdxSpreadSheetXLSXHelper {

// The tables from here on are indexed by enumerator value. Moving an entry changes what is read as
// well as what is written.
const char16_t* const BorderNames[4] = {u"left", u"top", u"right", u"bottom"};
const char16_t* const AlignHorzNames[7] = {u"general", u"left", u"center", u"right", u"fill", u"justify", u"distributed"};
const char16_t* const AlignVertNames[5] = {u"top", u"center", u"bottom", u"justify", u"distributed"};
// The empty first entry is the default line, so a missing style reads as 0, whereas an explicit
// "none" reads as 14.
const char16_t* const BorderStyleNames[15] = {u"", u"hair", u"dotted", u"dashDotDot", u"dashDot", u"dashed", u"thin",
                                              u"mediumDashDotDot", u"slantDashDot", u"mediumDashDot", u"mediumDashed",
                                              u"medium", u"thick", u"double", u"none"};
const char16_t* const FillStyleNames[18] = {u"solid", u"darkGray", u"mediumGray", u"lightGray", u"gray125", u"gray0625",
                                            u"darkHorizontal", u"darkVertical", u"darkDown", u"darkUp", u"darkGrid",
                                            u"darkTrellis", u"lightHorizontal", u"lightVertical", u"lightDown",
                                            u"lightUp", u"lightTrellis", u"lightGrid"};
const char16_t* const PageOrientationNames[3] = {u"default", u"landscape", u"portrait"};
const char16_t* const PageOrderNames[3] = {u"", u"downThenOver", u"overThenDown"};
const char16_t* const ErrorIndicationNames[5] = {u"", u"blank", u"dash", u"displayed", u"NA"};

namespace {
// One table serves both directions, so a name that can be read is also written back the same way.
const std::pair<const char16_t*, TdxHashAlgorithmType> kHashAlgorithms[] = {
    {u"MD2", TdxHashAlgorithmType::MD2},           {u"MD4", TdxHashAlgorithmType::MD4},
    {u"MD5", TdxHashAlgorithmType::MD5},           {u"SHA-1", TdxHashAlgorithmType::SHA1},
    {u"RIPEMD-128", TdxHashAlgorithmType::RIPEMD128}, {u"RIPEMD-160", TdxHashAlgorithmType::RIPEMD160},
    {u"SHA-256", TdxHashAlgorithmType::SHA256},    {u"SHA-384", TdxHashAlgorithmType::SHA384},
    {u"SHA-512", TdxHashAlgorithmType::SHA512}};
}  // namespace

TdxSpreadSheetDataAlignHorz StringToAlignHorz(std::u16string_view s) {
  return FromTable(s, AlignHorzNames, TdxSpreadSheetDataAlignHorz::ssahGeneral);
}

TdxSpreadSheetDataAlignVert StringToAlignVert(std::u16string_view s) {
  return FromTable(s, AlignVertNames, TdxSpreadSheetDataAlignVert::ssavBottom);
}

TdxSpreadSheetCellBorderStyle StringToBorderStyle(std::u16string_view s) {
  return FromTable(s, BorderStyleNames, TdxSpreadSheetCellBorderStyle::sscbsDefault);
}

TdxSpreadSheetXLSXCellType StringToCellType(std::u16string_view s) {
  // "?" and "" fill the first two places so that the real names line up with their enumerators:
  // "b" is 2, "s" is 5. A missing type attribute therefore gets a value of its own, apart from the
  // unknown one.
  return FromTable(s, {u"?", u"", u"b", u"e", u"n", u"s", u"str", u"inlineStr", u"d"}, TdxSpreadSheetXLSXCellType::sxctUnknown);
}

TdxSpreadSheetCellFillStyle StringToFillStyle(std::u16string_view s) {
  // "none" is not in the table and so reads as solid. This matches the writer, which puts "none"
  // for a solid brush that has no colour.
  return FromTable(s, FillStyleNames, TdxSpreadSheetCellFillStyle::sscfsSolid);
}

TdxSpreadSheetTableViewOptionsPrintSourceCellComments StringToPrintCellComments(std::u16string_view s) {
  using C = TdxSpreadSheetTableViewOptionsPrintSourceCellComments;
  // Maps case by case, so the order of the names here need not follow the enumeration.
  switch (IndexOf(s, {u"asDisplayed", u"atEnd", u"none"})) {
    case 0: return C::psccAsDisplayed;
    case 1: return C::psccAtEnd;
    default: return C::psccNone;
  }
}

TdxSpreadSheetTableViewOptionsPrintSourceErrorIndication StringToPrintErrorIndication(std::u16string_view s) {
  return FromTable(s, ErrorIndicationNames, TdxSpreadSheetTableViewOptionsPrintSourceErrorIndication::pseiDefault);
}

TdxSpreadSheetTableViewOptionsPrintPageOrientation StringToPageOrientation(std::u16string_view s) {
  return FromTable(s, PageOrientationNames, TdxSpreadSheetTableViewOptionsPrintPageOrientation::oppoDefault);
}

TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder StringToPageOrder(std::u16string_view s) {
  return FromTable(s, PageOrderNames, TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder::opppDefault);
}

TdxSpreadSheetPenStyle StringToPenStyle(std::u16string_view s) {
  using P = TdxSpreadSheetPenStyle;
  // Reduces eleven dash names to five pen styles by position: "lgDash" (5) and "sysDash" (6) both
  // become Dash. "solid" and unknown names take the default branch.
  switch (IndexOf(s, {u"solid", u"dash", u"dot", u"dashDot", u"lgDashDotDot", u"lgDash", u"sysDash", u"lgDashDot",
                      u"sysDashDot", u"sysDashDotDot", u"sysDot"})) {
    case 1: case 5: case 6: return P::Dash;
    case 2: case 10: return P::Dot;
    case 3: case 7: case 8: return P::DashDot;
    case 4: case 9: return P::DashDotDot;
    default: return P::Solid;
  }
}

TdxHashAlgorithmType StringToHashAlgorithm(std::u16string_view s) {
  // The comparison is exact: "SHA-512" is found, "sha-512" gives None.
  for (const auto& [text, value] : kHashAlgorithms)
    if (s == text) return value;
  return TdxHashAlgorithmType::None;
}

std::u16string HashAlgorithmToString(TdxHashAlgorithmType type) {
  for (const auto& [text, value] : kHashAlgorithms)
    if (type == value) return text;
  // None has no entry and gives an empty text.
  return {};
}

}  // namespace TdxSpreadSheetXLSXHelper

namespace TdxXLSXUtils {

// Turns RRGGBB digits into a TColor, which has red in the lowest byte: "FF8000" becomes 0x0080FF.
// Empty text is no error but gives clNone with ok true; a character that is not a hex digit gives
// clDefault with ok false. Callers that pass no ok can tell a failure only by clDefault.
TColor DecodeColor(std::u16string_view hex, bool* ok) {
  if (ok) *ok = true;
  if (hex.empty()) return clNone;
  // The "#" has to go before the alpha test: "#80FF8000" shrinks from 9 to 8 and then to the 6
  // colour digits.
  if (hex[0] == '#' && (hex.size() == 7 || hex.size() == 9)) hex.remove_prefix(1);
  if (hex.size() == 8) hex.remove_prefix(2);  // alpha
  // Longer texts are cut to six digits and shorter ones filled with zeros on the right, so "FF"
  // reads as "FF0000".
  std::u16string digits(hex.substr(0, 6));
  while (digits.size() < 6) digits += u'0';
  uint32_t rgb = 0;
  for (char16_t c : digits) {
    int d = HexDigit(c);
    if (d < 0) {
      if (ok) *ok = false;
      return clDefault;
    }
    rgb = rgb << 4 | uint32_t(d);
  }
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

// Maps 0 to 100000 onto 0 to 255, with 50000 giving 128; values outside are clamped first.
int DecodeColorAlpha(int64_t value) { return int(std::lround(double(std::clamp<int64_t>(value, 0, 100000)) * 255 / 100000)); }

// The input is in thousandths of a percent, so 75000 gives 75, not 0.75; users of the result still
// divide by 100.
double DecodePercents(int64_t value) { return double(value) / 1000; }

// The input is in 60000ths of a degree: 5400000 gives 90. The remainder keeps the sign, so
// -5400000 gives -90 and the caller has to add the full turn.
int DecodePositiveFixedAngle(int64_t value) { return int((value / 60000) % 360); }

// "xl/worksheets/sheet1.xml" becomes "xl/worksheets/_rels/sheet1.xml.rels". An empty name gives
// "_rels/.rels", the relationships of the package itself. Backslashes are unified first so that
// the folder is found either way.
std::u16string GetRelsFileNameForFile(std::u16string_view fileName) {
  std::u16string name(fileName);
  for (char16_t& c : name)
    if (c == '\\') c = '/';
  size_t slash = name.find_last_of('/');
  std::u16string folder = slash == std::u16string::npos ? u"" : name.substr(0, slash + 1);
  std::u16string file = slash == std::u16string::npos ? name : name.substr(slash + 1);
  return folder + u"_rels/" + file + u".rels";
}

}  // namespace TdxXLSXUtils

bool dxXLSXStringToBoolean(std::u16string_view s) {
  int64_t n = 0;
  // Any number other than 0 is true. Text that is not a number is true only if it reads "true" in
  // any case, so an empty text is false.
  if (dxXLSXTryStringToInteger(s, n)) return n != 0;
  return SameTextIgnoringCase(s, u"true");
}

bool dxXLSXTryStringToFloat(std::u16string_view s, double& value) {
  std::string a;
  if (!Ascii(s, a)) return false;
  // Surrounding white space is accepted here, unlike in dxXLSXTryStringToInteger.
  size_t b = a.find_first_not_of(" \t\r\n"), e = a.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  a = a.substr(b, e - b + 1);
  const char* first = a.data();
  // std::from_chars does not accept a leading plus sign.
  if (*first == '+') ++first;
  auto [end, ec] = std::from_chars(first, a.data() + a.size(), value);
  // The whole text must be used up, so "1.5x" fails. std::from_chars also reads "inf" and "nan",
  // which the last test turns away. Use value only when the result is true.
  return ec == std::errc() && end == a.data() + a.size() && std::isfinite(value);
}

bool dxXLSXTryStringToInteger(std::u16string_view s, int64_t& value) {
  std::string a;
  if (!Ascii(s, a) || a.empty()) return false;
  const char* first = a.data();
  if (*first == '+') ++first;
  auto [end, ec] = std::from_chars(first, a.data() + a.size(), value);
  // Overflow sets ec, and trailing characters leave end short of the text; "12a" fails, although
  // value may already hold 12.
  return ec == std::errc() && end == a.data() + a.size();
}

namespace {

// One end of an area: "B3", "$B$3", "B" (a column) or "3" (a row).
struct AreaEnd {
  // Zero-based; -1 means that this part was not given.
  int row = -1, column = -1;
};

// Splits the text into letters and digits, each with an optional "$". "$B$3" gives column B and
// row 2; "3" gives row 2 and leaves the column at -1. Text with neither part, such as "" or "$",
// is refused.
bool ParseAreaEnd(std::u16string_view s, AreaEnd& end) {
  size_t i = 0;
  if (i < s.size() && s[i] == '$') ++i;
  size_t letters = i;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
  std::u16string_view column = s.substr(letters, i - letters);
  if (i < s.size() && s[i] == '$') ++i;
  std::u16string_view row = s.substr(i);
  if (column.empty() && row.empty()) return false;
  if (!column.empty()) {
    end.column = ColumnIndexFromName(column);
    if (end.column < 0 || end.column > kMaxSheetColumn) return false;
  }
  if (!row.empty()) {
    int64_t r = 0;
    // kMaxSheetRow is the last zero-based index, while rows in the text count from 1, hence the +
    // 1.
    if (!dxXLSXTryStringToInteger(row, r) || r < 1 || r > kMaxSheetRow + 1) return false;
    end.row = int(r - 1);
  }
  return true;
}

}  // namespace

// Accepts a cell or a range, with or without a sheet name. The ends may come in any order:
// "Sheet1!C5:A2" gives rows 1 to 4. For "3:5" the rows are 2 to 4 and the columns span the whole
// sheet. Whatever cannot be read gives a default-constructed area.
TdxSpreadSheetArea dxXLSXStringToArea(std::u16string_view reference) {
  // The last "!" is the separator, as a quoted sheet name may contain one itself.
  size_t bang = reference.rfind('!');
  if (bang != std::u16string_view::npos) reference.remove_prefix(bang + 1);
  size_t colon = reference.find(':');
  AreaEnd a, b;
  if (!ParseAreaEnd(reference.substr(0, colon), a)) return {};
  if (colon == std::u16string_view::npos) {
    if (a.row < 0 || a.column < 0) return {};  // whole rows and columns come as ranges
    b = a;
  } else if (!ParseAreaEnd(reference.substr(colon + 1), b)) return {};
  // Both ends must be of the same kind; "B:3" or "B2:C" describes no area.
  if ((a.row < 0) != (b.row < 0) || (a.column < 0) != (b.column < 0)) return {};
  TdxSpreadSheetArea area;
  area.Top = a.row < 0 ? 0 : std::min(a.row, b.row);
  area.Bottom = a.row < 0 ? kMaxSheetRow : std::max(a.row, b.row);
  area.Left = a.column < 0 ? 0 : std::min(a.column, b.column);
  area.Right = a.column < 0 ? kMaxSheetColumn : std::max(a.column, b.column);
  return area;
}

// Replaces each "_xHHHH_" by the UTF-16 unit it names, so "_x000D_" becomes a carriage return.
// Anything that does not fit the pattern is copied unchanged.
std::u16string dxXLSXDecodeEscapes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 6 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && text[i + 6] == '_') {
      int code = 0;
      bool hex = true;
      for (size_t k = i + 2; k < i + 6; ++k) {
        int d = HexDigit(text[k]);
        // The digit is -1 here and spoils code, which is harmless because code is used only while
        // hex holds.
        if (d < 0) hex = false;
        code = code * 16 + d;
      }
      if (hex) {
        out += char16_t(code);
        // Together with the loop's own step this passes all seven characters. The decoded unit is
        // not looked at again, so "_x005F_x000D_" yields the literal text "_x000D_".
        i += 6;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::u16string TdxXLSXRelationships::AddNew(std::u16string target, std::u16string type, std::u16string mode) {
  std::u16string id = u"rId";
  // Numbers follow the size of the list: with two entries present the new ID is "rId3".
  for (char c : std::to_string(items_.size() + 1)) id += char16_t(c);
  // AddOrUpdate takes the mode before the type, the reverse of this method's own parameters. All
  // are strings, so the compiler would not notice a swap.
  AddOrUpdate(id, std::move(target), std::move(mode), std::move(type));
  return id;
}

void TdxXLSXRelationships::AddOrUpdate(const std::u16string& id, std::u16string target, std::u16string mode,
                                       std::u16string type) {
  for (auto& item : items_) {
    // The ID is compared exactly. A known entry is overwritten in place and keeps its position.
    if (item.ID == id) {
      item.Target = std::move(target);
      item.Mode = std::move(mode);
      item.TargetType = std::move(type);
      return;
    }
  }
  items_.push_back({id, std::move(target), std::move(type), std::move(mode)});
}

// The pointer refers to an entry of items_, so do not hold it across AddNew or AddOrUpdate. This
// goes for the two searches below as well.
const TdxXLSXRelationship* TdxXLSXRelationships::Find(std::u16string_view id) const {
  for (const auto& item : items_)
    if (SameTextIgnoringCase(item.ID, id)) return &item;
  return nullptr;
}

const TdxXLSXRelationship* TdxXLSXRelationships::FindByTarget(std::u16string_view target) const {
  for (const auto& item : items_)
    if (SameTextIgnoringCase(item.Target, target)) return &item;
  return nullptr;
}

// Several entries can share a type; the one added first is returned.
const TdxXLSXRelationship* TdxXLSXRelationships::FindByType(std::u16string_view type) const {
  for (const auto& item : items_)
    if (SameTextIgnoringCase(item.TargetType, type)) return &item;
  return nullptr;
}

std::u16string TdxXLSXRelationships::GetIdByTarget(std::u16string_view target) const {
  const TdxXLSXRelationship* item = FindByTarget(target);
  // Unlike FindByTarget, this treats a missing target as an error, so the caller always gets the
  // ID of an existing entry.
  if (!item) throw EdxSpreadSheetError("The " + dxUtf16ToUtf8(target) + " is not registered");
  return item->ID;
}
