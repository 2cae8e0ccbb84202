/*
 * Turns the conditional-format records of a sheet into model rules and writes such rules back as
 * records. When reading, ReadCondFmt opens an entry with its ranges, ReadCF adds a rule per range
 * for the latest entry, and ReadCFEx later finds an entry by identifier to restyle or remove its
 * rules. What ties them together is rules_, which holds positions in the sheet's rule list, so
 * removing a rule there means correcting these positions too. ReadDXFN decodes a differential
 * format into a Differential and BuildStyle makes a cell style of it. The writer emits one CONDFMT
 * and one CF per rule, with blocks for the parts that differ from the default style.
 */
#include "formats/spreadsheet/xls/XLSConditionalFormatting.h"

#include "formats/common/ByteWriter.h"
#include "formats/spreadsheet/xls/XLSReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

using namespace xls;
using Rule = TdxSpreadSheetConditionalFormattingRule;
using Kind = TdxSpreadSheetConditionalFormattingRuleKind;
using Operator = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator;

constexpr int kMaxRow = 65535, kMaxColumn = 255;

// DXFN flags: the blocks present, and what a block leaves unchanged.
constexpr uint32_t kNumberBlock = 0x02000000, kFontBlock = 0x04000000, kAlignmentBlock = 0x08000000,
                   kBorderBlock = 0x10000000, kPatternBlock = 0x20000000, kProtectionBlock = 0x40000000;
// A set bit means that the format leaves this part alone; the writer starts with every such bit
// set and clears those it writes.
constexpr uint32_t kPatternNotChanged = 0x00010000, kForeNotChanged = 0x00020000, kBackNotChanged = 0x00040000;
// Left, top, right, bottom (the model's side order).
constexpr uint32_t kSideNotChanged[4] = {0x0400, 0x1000, 0x0800, 0x2000};
// Shift of each side's four-bit line code in the border word, indexed like kSideNotChanged, so
// right (index 2) lies in bits 4-7.
constexpr int kSideLineShift[4] = {0, 8, 4, 12};
// Every part unchanged: alignment, protection, borders, fill, format, font index.
constexpr uint32_t kNothingChanged = 0x003FFFFF;
constexpr size_t kFontBlockSize = 118;
// The struck-out bit of a font block's style and not-changed fields.
constexpr uint32_t kStrikeOut = 0x80;

constexpr int kAutomaticFore = 64, kAutomaticBack = 65;

// The BIFF line code (0-13) and fill pattern code (1-18) of a model style.
uint16_t LineCode(TdxSpreadSheetCellBorderStyle style) {
  // The position in the table is the code itself; a style missing from the table gives 0, like its
  // first entry.
  const auto* it = std::find(std::begin(kXLSBorderStyles), std::end(kXLSBorderStyles), style);
  return it == std::end(kXLSBorderStyles) ? 0 : uint16_t(it - std::begin(kXLSBorderStyles));
}

uint16_t PatternCode(TdxSpreadSheetCellFillStyle style) {
  // Fill codes start at 1, so the first table entry gives 1 and the second 2; an unlisted style
  // also falls back to 1, which ReadDXFN treats as solid.
  const auto* it = std::find(std::begin(kXLSFillStyles), std::end(kXLSFillStyles), style);
  return it == std::end(kXLSFillStyles) ? 1 : uint16_t(it - std::begin(kXLSFillStyles) + 1);
}

bool IsAutomatic(TColor color) { return color == clDefault || color == clNone; }

// Little-endian and without a bounds check: the caller provides at least at + 4 bytes. FF FF FF FF
// gives -1, which the font block uses for "not set".
int32_t I32At(std::span<const uint8_t> b, size_t at) {
  return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

// A range on the grid of a BIFF8 sheet; false when it lies beyond it.
bool LimitArea(const Rule::Area& a, Rule::Area& limited) {
  // Only the start decides on refusal; the end is clipped. Rows 10-70000 become 10-65535, while a
  // range starting at column 256 is refused.
  if (a.Top < 0 || a.Left < 0 || a.Bottom < a.Top || a.Right < a.Left || a.Top > kMaxRow || a.Left > kMaxColumn) return false;
  limited = {a.Left, a.Top, std::min(a.Right, kMaxColumn), std::min(a.Bottom, kMaxRow)};
  return true;
}

// Rows come before columns here, unlike the field order of Area. The values are cut to 16 bits, so
// pass ranges that LimitArea has accepted.
void WriteRef8(ByteWriter& w, const Rule::Area& a) {
  w.U16LE(uint16_t(a.Top));
  w.U16LE(uint16_t(a.Bottom));
  w.U16LE(uint16_t(a.Left));
  w.U16LE(uint16_t(a.Right));
}

}  // namespace

// --- the rules of the CONDFMT records read ------------------------------------------------

TdxSpreadSheetXLSConditionalFormattingRule& TdxSpreadSheetXLSConditionalFormattingRules::Add(int id) {
  // A deque keeps references to its elements valid when one is added at the end, so the returned
  // entry stays usable until Clear.
  items_.emplace_back();
  items_.back().ID = id;
  return items_.back();
}

TdxSpreadSheetXLSConditionalFormattingRule* TdxSpreadSheetXLSConditionalFormattingRules::Get(int id) {
  for (auto& item : items_)
    if (item.ID == id) return &item;
  return nullptr;
}

// Call it after the rule has left the list. With positions 3, 4, 5 and index 4 removed, 5 becomes
// 4 and 3 stays; a position equal to the index is not dropped, so the caller must have cleared it.
void TdxSpreadSheetXLSConditionalFormattingRules::RuleRemoved(size_t index) {
  for (auto& item : items_)
    for (auto& perArea : item.Rules)
      for (size_t& i : perArea)
        if (i > index) --i;
}

// --- reading -------------------------------------------------------------------------------

struct TdxXLSConditionalFormattingReader::Differential {
  // Collects the border, fill and protection fields in cell-format layout, so that the cell-format
  // builder can be reused; Borders and Pattern tell BuildStyle which parts of its result to take.
  TdxXLSCellStyle Xf;
  std::optional<TdxSpreadSheetFontHandle> Font;
  bool Borders = false, Pattern = false;
};

void TdxXLSConditionalFormattingReader::UseSheet(TdxSpreadSheetTableView& sheet) {
  // The stored positions refer to one sheet's rule list and would point at unrelated rules in
  // another, so a change of sheet drops them.
  if (sheet_ == &sheet) return;
  sheet_ = &sheet;
  rules_.Clear();
}

void TdxXLSConditionalFormattingReader::ReadCondFmt(TdxXLSReader& r, TdxSpreadSheetTableView& sheet) {
  UseSheet(sheet);
  const uint16_t count = r.ReadWord();
  // The identifier sits above the lowest bit: a word of 7 gives 3. The entry is added even when
  // count is 0, so that a following CF meets an entry without ranges and is ignored instead of
  // joining the previous one.
  TdxSpreadSheetXLSConditionalFormattingRule& rule = rules_.Add(r.ReadWord() >> 1);
  if (count == 0) return;
  // Skips the bounding range, which is not needed because the separate ranges follow.
  r.Seek(12);
  const uint16_t areas = r.ReadWord();
  for (uint16_t i = 0; i < areas; ++i) {
    const TdxSpreadSheetArea area = r.XLS_ReadREF();
    if (area.IsValid()) rule.AddArea(area);
  }
}

void TdxXLSConditionalFormattingReader::ReadCF(TdxXLSReader& r, TdxSpreadSheetTableView& sheet) {
  UseSheet(sheet);
  TdxSpreadSheetXLSConditionalFormattingRule* owner = rules_.Last();
  if (!owner || owner->Areas.empty()) return;
  const uint8_t type = r.ReadByte(), op = r.ReadByte();
  Rule rule;
  // Operators are 1-8 in the record and 0-7 in the model; CFBody adds the 1 back.
  if (type == 1 && op >= 1 && op <= 8) {
    rule.Kind = Kind::CellIs;
    rule.Operator = Operator(op - 1);
  } else if (type == 2) {
    rule.Kind = Kind::Expression;
  } else {
    return;
  }
  // The sizes precede the differential format but the tokens follow it, so ReadDXFN must consume
  // each announced block exactly or the formulas would start at the wrong byte.
  const uint16_t size1 = r.ReadWord(), size2 = r.ReadWord();
  Differential dxf;
  ReadDXFN(r, dxf);
  rule.Style = BuildStyle(dxf);
  const TdxSpreadSheetArea& anchor = owner->Areas[0];
  auto formula = [&](uint16_t size) -> std::shared_ptr<const TdxSpreadSheetFormula> {
    if (size < 1) return nullptr;
    // The tokens and what follows them (array constants' values).
    const std::span<const uint8_t> bytes(r.Bytes().Data() + r.Position(), r.Size() - r.Position());
    // Moves past the tokens only, so the second formula starts right after the first; the calls
    // below must therefore keep their order.
    r.Skip(size);
    return owner_.ParseFormula(bytes, size, anchor.Top, anchor.Left);
  };
  rule.Expression1 = formula(size1);
  rule.Expression2 = formula(size2);
  // One model rule per range: the first range's, and a copy for each further one.
  auto& list = sheet.ConditionalFormatting();
  // With five rules in the list and two ranges, this holds 5 and 6. Its place in owner->Rules is
  // the CF number by which ReadCFEx finds it.
  std::vector<size_t> indexes;
  for (const TdxSpreadSheetArea& a : owner->Areas) {
    Rule copy = rule;
    copy.Areas = {{a.Left, a.Top, a.Right, a.Bottom}};
    indexes.push_back(list.size());
    list.push_back(std::move(copy));
  }
  owner->Rules.push_back(std::move(indexes));
}

void TdxXLSConditionalFormattingReader::ReadCFEx(TdxXLSReader& r, TdxSpreadSheetTableView& sheet) {
  if (r.ReadWord() != CFEX) return;
  r.Seek(12);
  if (r.ReadInteger() != 0) return;  // a CF12 record's refinement
  UseSheet(sheet);
  // The identifier is taken whole here, whereas ReadCondFmt shifts its word; both give the same
  // number for matching records.
  TdxSpreadSheetXLSConditionalFormattingRule* owner = rules_.Get(r.ReadWord());
  if (!owner || !owner->IsAssigned()) return;
  // The CF record of the CONDFMT that this record refines.
  const uint16_t index = r.ReadWord();
  r.Skip(2 + 2);  // operator, template, priority
  if (index >= owner->Rules.size()) return;
  std::vector<size_t>& rules = owner->Rules[index];
  auto& list = sheet.ConditionalFormatting();
  const uint8_t flags = r.ReadByte();
  if (flags & 0x01) {
    for (size_t i : rules) list[i].StopIfTrue = flags & 0x02;
  } else {
    // Inactive: its rules leave the sheet.
    std::vector<size_t> removed = rules;
    // Emptied before the erasing, since RuleRemoved leaves an equal position in place, and so that
    // the restyling at the end touches none of the removed rules.
    rules.clear();
    // Highest first, so that an erase does not move the rules still to be erased: for 4 and 5,
    // erasing 4 first would make position 5 name the former rule 6.
    std::sort(removed.rbegin(), removed.rend());
    for (size_t i : removed) {
      list.erase(list.begin() + std::ptrdiff_t(i));
      rules_.RuleRemoved(i);
    }
  }
  if (r.ReadByte() != 1) return;
  const int32_t size = r.ReadInteger();
  if (size == 0) return;
  const size_t start = r.Position();
  Differential dxf;
  ReadDXFN(r, dxf);
  // The extended properties need 8 more bytes, 6 skipped and 2 for their count. With a size of 40
  // they are read after 30 bytes of DXFN but not after 34; a negative size counts as 0.
  if (r.Position() - start + 8 <= size_t(std::max(size, 0))) {
    r.Skip(6);
    owner_.ReadExtProperties(dxf.Xf, r.ReadWord());
  }
  const TdxCellStyleHandle style = BuildStyle(dxf);
  for (size_t i : rules) list[i].Style = style;
}

// Blocks follow each other in the order tested here, and an absent one takes no bytes. Blocks that
// are not kept must still be skipped to reach the next.
void TdxXLSConditionalFormattingReader::ReadDXFN(TdxXLSReader& r, Differential& dxf) {
  const uint32_t flags = uint32_t(r.ReadInteger());
  const uint16_t options = r.ReadWord();
  if (flags & kNumberBlock) {
    // Skipped by its length: a user-defined format gives its size first.
    if (options & 0x0001) {
      const uint16_t size = r.ReadWord();
      // The size counts its own two bytes, so a smaller value would make the subtraction wrap to a
      // huge skip.
      if (size < 2) throw EEndOfData();
      r.Skip(size - 2u);
    } else {
      r.Skip(2);
    }
  }
  if (flags & kFontBlock) {
    std::span<const uint8_t> b = r.Bytes().View(kFontBlockSize);
    TdxSpreadSheetFontHandle font;
    // In these fields a set bit means the format does not define the property, so a style bit
    // counts only while its bit here is clear.
    const int32_t notSet = I32At(b, 88), underlineNotSet = I32At(b, 96);
    if (const size_t length = b[0]) {
      // The name lies in the first 64 bytes: at most 31 two-byte or 62 one-byte characters.
      if (b[1] & 0x01) {
        std::u16string name;
        for (size_t i = 0; i < std::min<size_t>(length, 31); ++i) name.push_back(char16_t(b[2 + 2 * i] | b[3 + 2 * i] << 8));
        font.Name = std::move(name);
      } else {
        font.Name = r.Decode(b.data() + 2, std::min<size_t>(length, 62));
      }
    }
    const int32_t height = I32At(b, 64), style = I32At(b, 68);
    // Heights are twentieths of a point: 220 gives 11. Zero or a negative height leaves the font's
    // initial size.
    if (height > 0) font.Size = int(std::lround(height / 20.0));
    const uint16_t weight = uint16_t(b[72] | b[73] << 8);
    uint8_t bits = 0;
    if ((style & 0x02) && !(notSet & 0x02)) bits |= fsItalic;
    if ((style & kStrikeOut) && !(notSet & kStrikeOut)) bits |= fsStrikeOut;
    // Bold and italic share the not-set bit 0x02, so the format defines both or neither.
    if (weight > 400 && !(notSet & 0x02)) bits |= fsBold;
    if (b[76] != 0 && underlineNotSet == 0) bits |= fsUnderline;
    font.Style = bits;
    if (const int32_t color = I32At(b, 80); color >= 0) font.Color = owner_.GetColor(color);
    dxf.Font = font;
  }
  if (flags & kAlignmentBlock) r.Skip(8);
  if (flags & kBorderBlock) {
    dxf.Borders = true;
    dxf.Xf.BordersStyle = r.ReadWord();
    dxf.Xf.LeftRightBorders = r.ReadWord();
    // Keeps the 26 low bits for border colours; the six bits above them hold the fill pattern,
    // which comes from the pattern block.
    dxf.Xf.TopBottomBordersAndFill = uint32_t(r.ReadInteger()) & 0x03FFFFFF;
    for (int side = 0; side < 4; ++side)
      if (flags & kSideNotChanged[side]) dxf.Xf.BordersStyle &= uint16_t(~(0x0F << kSideLineShift[side]));
  }
  if (flags & kPatternBlock) {
    dxf.Pattern = true;
    const uint16_t word = r.ReadWord();
    // An unchanged pattern is taken as solid, so that a format giving just a colour still paints
    // it.
    const uint32_t pattern = (flags & kPatternNotChanged) ? 1 : word >> 10;
    // The border block assigns this whole field, so the pattern has to be merged in after it.
    dxf.Xf.TopBottomBordersAndFill = (dxf.Xf.TopBottomBordersAndFill & 0x03FFFFFF) | (pattern << 26);
    const uint16_t colors = r.ReadWord();
    int fore = (flags & kForeNotChanged) ? kAutomaticBack : colors & 0x7F;
    int back = (flags & kBackNotChanged) ? kAutomaticFore : (colors >> 7) & 0x7F;
    // A differential solid fill paints its background colour; the cell
    // format's builder paints the pattern colour of a solid fill.
    if (pattern == 1) {
      // The background wins if it is given, then the foreground, then automatic. With background
      // 13 given, fore becomes 13 and back 64.
      const int painted = !(flags & kBackNotChanged) ? back : !(flags & kForeNotChanged) ? fore : kAutomaticBack;
      fore = painted;
      back = kAutomaticFore;
    }
    dxf.Xf.FillColors = uint16_t(fore | back << 7);
  }
  if (flags & kProtectionBlock) dxf.Xf.Flags = r.ReadWord();
}

TdxCellStyleHandle TdxXLSConditionalFormattingReader::BuildStyle(const Differential& dxf) {
  TdxSpreadSheetCellStyleHandle style;
  TdxXLSCellStyle xf = dxf.Xf;
  // Theme colours are resolved first because the lookups below search ExtColors alone; one that
  // cannot be resolved leaves the existing entry as it was.
  for (const auto& [type, theme] : xf.ExtThemeColors)
    if (TColor c; owner_.ThemeColor(theme.first, theme.second, c)) xf.ExtColors[type] = c;
  if (dxf.Font) {
    TdxSpreadSheetFontHandle font = *dxf.Font;
    if (auto it = xf.ExtColors.find(13); it != xf.ExtColors.end()) font.Color = it->second;
    style.Font = owner_.AddFont(font);
  }
  if (dxf.Borders || dxf.Pattern) {
    if ((xf.TopBottomBordersAndFill >> 26) == 1) {
      // As above: the background colour of a solid fill is the painted one.
      auto back = xf.ExtColors.find(5);
      if (back != xf.ExtColors.end()) xf.ExtColors[4] = back->second;
      xf.ExtColors.erase(5);
    }
    xf.Font = 0;
    // Builds a complete cell style, from which just the announced parts are copied; parts left
    // null mean that the rule does not change them.
    const TdxCellStyleHandle full = owner_.BuildCellStyle(xf);
    if (dxf.Borders) style.Borders = full->Borders;
    if (dxf.Pattern) style.Brush = full->Brush;
  }
  return owner_.AddCellStyle(style);
}

// --- writing -------------------------------------------------------------------------------

namespace {

class TdxXLSConditionalFormattingWriter {
 public:
  // Dereferences the default style and keeps a reference to it, so the handle must not be null and
  // the style must outlive the writer.
  TdxXLSConditionalFormattingWriter(const TdxCellStyleHandle& defaultStyle, TdxXLSConditionalFormattingWriteContext& context)
      : default_(*defaultStyle), context_(context) {}

  void Write(const Rule& rule, std::vector<TdxXLSRecordData>& out) {
    std::vector<Rule::Area> areas;
    for (const Rule::Area& a : rule.Areas)
      if (Rule::Area limited; LimitArea(a, limited)) areas.push_back(limited);
    if (areas.empty()) return;
    out.push_back({CONDFMT, CondFmtBody(areas)});
    out.push_back({CF, CFBody(rule)});
  }

 private:
  std::vector<uint8_t> CondFmtBody(const std::vector<Rule::Area>& areas) {
    // The smallest rectangle around all ranges: A1:B2 and D5:D9 give rows 0-8 and columns 0-3.
    Rule::Area bounds = areas[0];
    for (const Rule::Area& a : areas) {
      bounds.Top = std::min(bounds.Top, a.Top);
      bounds.Left = std::min(bounds.Left, a.Left);
      bounds.Bottom = std::max(bounds.Bottom, a.Bottom);
      bounds.Right = std::max(bounds.Right, a.Right);
    }
    ByteWriter w;
    w.U16LE(1);
    w.U16LE(0);
    WriteRef8(w, bounds);
    w.U16LE(uint16_t(areas.size()));
    for (const Rule::Area& a : areas) WriteRef8(w, a);
    return w.Take();
  }

  // The 12-byte head is written with zeros and patched last, since the sizes (at 2 and 4) and the
  // flags (at 6) are known only once the blocks and formulas are done.
  std::vector<uint8_t> CFBody(const Rule& rule) {
    ByteWriter w;
    const bool cellIs = rule.Kind == Kind::CellIs;
    w.U8(cellIs ? 1 : 2);
    w.U8(cellIs ? uint8_t(int(rule.Operator) + 1) : 0);
    w.U16LE(0);  // formula sizes and flags: set at the end
    w.U16LE(0);
    w.U32LE(0);
    w.U16LE(0);
    // Reset for each rule, as the block writers below change it; otherwise a rule would announce
    // blocks of the one before.
    flags_ = kNothingChanged;
    if (rule.Style) {
      const TdxSpreadSheetCellStyleHandle& style = *rule.Style;
      // A part sharing the default style's handle gets no block. Font, borders and pattern must
      // keep this order, which ReadDXFN relies on.
      if (style.Font && style.Font != default_.Font) WriteFont(w, *style.Font);
      if (style.Borders && style.Borders != default_.Borders) WriteBorders(w, *style.Borders);
      if (style.Brush && style.Brush != default_.Brush) WritePattern(w, *style.Brush);
    }
    const Rule::Area& anchor = rule.Areas[0];
    const size_t size1 = WriteFormula(w, rule.Expression1.get(), anchor);
    const size_t size2 = WriteFormula(w, rule.Expression2.get(), anchor);
    w.PatchU16LE(2, uint16_t(size1));
    w.PatchU16LE(4, uint16_t(size2));
    w.PatchU32LE(6, flags_);
    return w.Take();
  }

  size_t WriteFormula(ByteWriter& w, const TdxSpreadSheetFormula* formula, const Rule::Area& anchor) {
    // A missing formula has size 0, which ReadCF turns back into a null expression.
    if (!formula) return 0;
    const std::vector<uint8_t> bytes = context_.FormulaBytes(*formula, anchor.Top, anchor.Left);
    w.Append(bytes);
    return bytes.size();
  }

  void WriteFont(ByteWriter& w, const TdxSpreadSheetFontHandle& font) {
    flags_ |= kFontBlock;
    const TdxSpreadSheetFontHandle base = default_.Font ? *default_.Font : TdxSpreadSheetFontHandle{};
    const size_t start = w.Size();
    // The block has a fixed size and zero stands for an absent name, so just the fields that
    // matter are patched, at offsets from start.
    w.Fill(0, kFontBlockSize);
    if (font.Name != base.Name) {
      const size_t length = std::min<size_t>(31, font.Name.size());
      const uint8_t head[2] = {uint8_t(length), 0x01};
      w.PatchBytes(start, head, 2);
      for (size_t i = 0; i < length; ++i) w.PatchU16LE(start + 2 + 2 * i, font.Name[i]);
    }
    const bool bold = font.Style & fsBold, italic = font.Style & fsItalic, strike = font.Style & fsStrikeOut,
               underline = font.Style & fsUnderline;
    // All bits set means unchanged and reads back as -1; size 11 is written as 220.
    w.PatchU32LE(start + 64, font.Size == base.Size ? 0xFFFFFFFFu : uint32_t(font.Size * 20));
    w.PatchU32LE(start + 68, (italic ? 0x02 : 0) | (strike ? kStrikeOut : 0));
    w.PatchU16LE(start + 72, bold ? 700 : 400);
    w.PatchBytes(start + 76, std::array<uint8_t, 1>{uint8_t(underline ? 1 : 0)}.data(), 1);
    uint32_t color = 0xFFFFFFFFu;
    if (font.Color != base.Color) color = font.Color == 0 || IsAutomatic(font.Color) ? 0 : context_.ColorIndex(font.Color);
    w.PatchU32LE(start + 80, color);
    uint32_t notSet = 0xFF;
    // The bit is still set here, so subtracting clears it: strike gives 0x7F, and strike with bold
    // 0x7C.
    if (strike) notSet -= kStrikeOut;
    if (bold || italic) notSet &= ~0x03u;
    w.PatchU32LE(start + 88, notSet);
    w.PatchU32LE(start + 92, 1);
    w.PatchU32LE(start + 96, underline ? 0 : 1);
    w.PatchU16LE(start + 116, 1);
  }

  void WriteBorders(ByteWriter& w, const TdxSpreadSheetBordersHandle& borders) {
    flags_ |= kBorderBlock;
    const TdxSpreadSheetBordersHandle base = default_.Borders ? *default_.Borders : TdxSpreadSheetBordersHandle{};
    uint16_t lines = 0;
    int colors[4] = {};  // unchanged sides: none
    for (int side = 0; side < 4; ++side) {
      const TdxSpreadSheetBorder& b = borders.Borders[side];
      // A side equal to the default keeps its not-changed bit, with line and colour 0.
      if (b == base.Borders[side]) continue;
      flags_ &= ~kSideNotChanged[side];
      lines |= uint16_t(LineCode(b.Style) << kSideLineShift[side]);
      colors[side] = IsAutomatic(b.Color) ? kAutomaticFore : context_.ColorIndex(b.Color);
    }
    w.U16LE(lines);
    // Two seven-bit palette indexes in one word: left 10 and right 12 give 10 + 12 * 128 = 1546.
    w.U16LE(uint16_t(colors[bLeft] | colors[bRight] << 7));
    w.U32LE(uint32_t(colors[bTop] | colors[bBottom] << 7));
  }

  void WritePattern(ByteWriter& w, const TdxSpreadSheetBrushHandle& brush) {
    flags_ |= kPatternBlock;
    const TdxSpreadSheetBrushHandle base = default_.Brush ? *default_.Brush : TdxSpreadSheetBrushHandle{};
    if (brush.Style != base.Style) {
      flags_ &= ~kPatternNotChanged;
      // The code occupies the top six bits, matching the shift by 10 in ReadDXFN: solid, code 1,
      // is written as 0x0400.
      w.U16LE(uint16_t(PatternCode(brush.Style) << 10));
    } else {
      w.U16LE(0);
    }
    uint16_t colors = 0;
    if (brush.BackgroundColor != base.BackgroundColor) {
      flags_ &= ~kBackNotChanged;
      // The background takes the upper seven bits, so index 13 adds 1664; automatic has its own
      // index for each of the two colours.
      colors |= uint16_t((IsAutomatic(brush.BackgroundColor) ? kAutomaticBack : context_.ColorIndex(brush.BackgroundColor)) << 7);
    }
    if (brush.ForegroundColor != base.ForegroundColor) {
      flags_ &= ~kForeNotChanged;
      colors |= uint16_t(IsAutomatic(brush.ForegroundColor) ? kAutomaticFore : context_.ColorIndex(brush.ForegroundColor));
    }
    w.U16LE(colors);
  }

  const TdxSpreadSheetCellStyleHandle& default_;
  TdxXLSConditionalFormattingWriteContext& context_;
  uint32_t flags_ = 0;
};

}  // namespace

void XLSWriteConditionalFormatting(const TdxSpreadSheetTableView& sheet, const TdxCellStyleHandle& defaultStyle,
                                   TdxXLSConditionalFormattingWriteContext& context, std::vector<TdxXLSRecordData>& out) {
  // One writer serves the whole sheet; rules of other kinds, and those without a range on the
  // BIFF8 grid, produce no records.
  TdxXLSConditionalFormattingWriter writer(defaultStyle, context);
  for (const Rule& rule : sheet.ConditionalFormatting())
    if (rule.Kind == Kind::CellIs || rule.Kind == Kind::Expression) writer.Write(rule, out);
}
