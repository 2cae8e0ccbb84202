// Drawings, comments and conditional formats of an OpenDocument table.
#include "formats/spreadsheet/ods/ODSFormula.h"
#include "formats/spreadsheet/ods/ODSStyles.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Utf8.h"
#include "formats/containers/xml/XmlDocument.h"

#include <algorithm>
#include <cmath>

using ktv::TdxXMLNode;

namespace TdxODSReading {

namespace {

std::u16string Attr(const TdxXMLNode& node, const char* name) { return node.Attributes().GetValueAsString(name); }
int Pixels(const TdxXMLNode& node, const char* name) { return TdxValueUnitsHelper::ValueToPixels(Attr(node, name)); }

// TColor keeps red in its low byte and the result keeps it in bits 16 to 23, so red and blue trade
// places and the alpha byte is set to full. 0x00EF8B00 becomes 0xFF008BEF.
TdxAlphaColor Opaque(TColor c) { return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Searches the name for words after lowering its ASCII letters. The test for "rounded" comes
// first, so a name with both "rounded" and "ellipse" gives a rounded rectangle, and a name with
// none of the words a plain one.
TdxSpreadSheetShapeType DetectShapeType(std::u16string name) {
  for (auto& c : name)
    if (c >= 'A' && c <= 'Z') c = char16_t(c + 32);
  if (name.find(u"rounded") != std::u16string::npos) return TdxSpreadSheetShapeType::stRoundRect;
  if (name.find(u"ellipse") != std::u16string::npos || name.find(u"oval") != std::u16string::npos)
    return TdxSpreadSheetShapeType::stEllipse;
  return TdxSpreadSheetShapeType::stRect;
}

// "rotate (0.5) translate (1cm 2cm)": degrees with the sign turned, and the offset in pixels.
void ParseTransform(std::u16string_view text, double& angle, int& dx, int& dy) {
  angle = 0, dx = dy = 0;
  // The 8 and 11 used below are the lengths of "rotate (" and "translate (". A rotation of
  // -1.5707963 radians gives about 90 degrees. A part that is absent or does not read leaves
  // zeros, and the translation needs a blank between its two lengths.
  size_t r = text.find(u"rotate (");
  if (r != std::u16string_view::npos) {
    size_t end = text.find(u')', r);
    double radians = 0;
    if (end != std::u16string_view::npos && ktv::dxTryStrToFloat(text.substr(r + 8, end - r - 8), radians))
      angle = -radians * 180 / M_PI;
  }
  size_t t = text.find(u"translate (");
  if (t != std::u16string_view::npos) {
    size_t blank = text.find(u' ', t + 11);
    size_t end = text.find(u')', t);
    if (blank != std::u16string_view::npos && end != std::u16string_view::npos && blank < end) {
      dx = TdxValueUnitsHelper::ValueToPixels(text.substr(t + 11, blank - t - 11));
      dy = TdxValueUnitsHelper::ValueToPixels(text.substr(blank + 1, end - blank - 1));
    }
  }
}

// Turns one drawing element into a container at the end of the sheet's list. The kind is settled
// first, because the anchor, the text settings and the picture step depend on it. The object keeps
// references to the reader, the style tables and the sheet, which must outlive it.
class DrawingReader {
 public:
  DrawingReader(TdxSpreadSheetODSReader& reader, const TdxSpreadSheetODSStyleTables& styles, TdxSpreadSheetTableView& sheet)
      : reader_(reader), styles_(styles), sheet_(sheet) {}

  // `base` is the cell that holds the element, or null for a shape of the sheet itself. `zOrder`
  // is shared by the calls for one sheet and maps a z-index to a position in its containers. An
  // element of another kind returns before anything is added.
  void Read(TdxXMLNode& node, const TdxSpreadSheetCellPosition* base, std::vector<int>& zOrder) {
    TdxSpreadSheetContainer c;
    TdxXMLNode* paragraph = nullptr;
    if (Is(node, "draw:frame")) {
      TdxXMLNode* box = node.FindChild("draw:text-box");
      paragraph = box ? box->FindChild("text:p") : nullptr;
      c.Kind = paragraph ? TdxSpreadSheetContainerKind::TextBox : TdxSpreadSheetContainerKind::Picture;
    } else if (Is(node, "draw:custom-shape")) {
      paragraph = node.FindChild("text:p");
      c.Kind = paragraph ? TdxSpreadSheetContainerKind::TextBox : TdxSpreadSheetContainerKind::Shape;
    } else if (Is(node, "office:annotation")) {
      // `base` is dereferenced for comments further down, so a comment without a cell has to leave
      // here.
      if (!base) return;
      paragraph = node.FindChild("text:p");
      c.Kind = TdxSpreadSheetContainerKind::Comment;
    } else {
      return;
    }
    c.Name = Attr(node, "draw:name");
    if (TdxXMLNode* title = node.FindChild("svg:title")) c.Title = title->TextAsString();
    if (TdxXMLNode* desc = node.FindChild("svg:desc")) c.Description = desc->TextAsString();
    const int x = Pixels(node, "svg:x"), y = Pixels(node, "svg:y");
    c.Width = std::max(0, Pixels(node, "svg:width"));
    c.Height = std::max(0, Pixels(node, "svg:height"));
    int left = x, top = y;
    if (node.HasAttribute("draw:transform")) {
      int dx = 0, dy = 0;
      ParseTransform(Attr(node, "draw:transform"), c.Transform.RotationAngle, dx, dy);
      left += dx, top += dy - 18;
    }
    if (base && c.Kind != TdxSpreadSheetContainerKind::Comment) {
      // svg:x and svg:y are sheet positions; the anchor keeps the offset into the cell
      c.AnchorType = TdxSpreadSheetContainerAnchorType::catOneCell;
      c.AnchorPoint1.Cell = *base;
      // The offset is counted from the cell's corner and held at zero or above. With the column
      // starting at 100 pixels, a left of 130 gives 30 and a left of 80 gives 0.
      c.AnchorPoint1.OffsetX = std::max<int64_t>(0, left - sheet_.ColumnPosition(base->Column));
      c.AnchorPoint1.OffsetY = std::max<int64_t>(0, top - sheet_.RowPosition(base->Row));
      std::u16string end = Attr(node, "table:end-cell-address");
      size_t dot = end.find(u'.');
      int row = 0, column = 0;
      // The end cell is the text after the dot, as C5 in Sheet1.C5. When there is no address or it
      // does not read, the anchor stays at one cell.
      if (dot != std::u16string::npos && ParseCellName(std::u16string_view(end).substr(dot + 1), row, column)) {
        c.AnchorType = TdxSpreadSheetContainerAnchorType::catTwoCell;
        c.AnchorPoint2.Cell = {row, column};
        c.AnchorPoint2.OffsetX = Pixels(node, "table:end-x");
        c.AnchorPoint2.OffsetY = Pixels(node, "table:end-y");
      }
    } else {
      // Comments and the sheet's own shapes come here. Their position is kept as it is, with
      // negative values raised to zero; a comment gets its cell separately through CommentCell.
      c.AnchorType = TdxSpreadSheetContainerAnchorType::catAbsolute;
      c.AnchorPoint1.OffsetX = std::max(0, left);
      c.AnchorPoint1.OffsetY = std::max(0, top);
    }
    // shape: type, fill, outline, protection
    c.Shape.ShapeType = DetectShapeType(node.HasAttribute("draw:name") ? c.Name : node.NameAsString());
    // When the style is not found, the fill, pen and restrictions keep the container's defaults,
    // and ReadText gets a null style.
    const TdxODSGraphicStyle* graphic = styles_.GraphicStyle(Attr(node, "draw:style-name"));
    if (graphic) {
      using Fill = TdxODSGraphicStyle::Fill;
      // clDefault leaves the brush as it was, while clNone sets it to no colour.
      if (graphic->FillMode == Fill::Solid && graphic->FillColor != clDefault)
        c.Shape.BrushColor = graphic->FillColor == clNone ? dxacNone : Opaque(graphic->FillColor);
      if (graphic->FillMode == Fill::Texture)
        if (const std::u16string* href = styles_.FillImage(graphic->FillImage); href && !href->empty()) {
          std::unique_ptr<TMemoryStream> part = reader_.ReadFile(std::u16string_view(*href));
          c.Shape.BrushTexture = reader_.AddImage(*part);
        }
      if (graphic->FillMode == Fill::Gradient)
        if (const TdxODSReading::TdxODSGradientStyle* gradient = styles_.Gradient(graphic->FillGradient)) {
          c.Shape.BrushStyle = TdxSpreadSheetBrushStyle::Gradient;
          c.Shape.BrushColor = Opaque(gradient->Color1);
          c.Shape.BrushColor2 = Opaque(gradient->Color2);
          c.Shape.GradientMode = gradient->Mode;
        }
      if (graphic->FillMode == Fill::Hatch)
        if (const TdxODSReading::TdxODSHatchStyle* hatch = styles_.Hatch(graphic->FillHatch)) {
          // the tile with its two colours becomes the shape's picture fill
          const uint32_t background = graphic->FillColor == clNone || graphic->FillColor == clDefault ? 0 : Opaque(graphic->FillColor);
          // A background of 0 has an alpha byte of 0, so a hatch without a fill colour stays
          // transparent between its lines. Otherwise both colours are made opaque and baked into
          // the tile, which is why the plain brush colour is switched off next.
          const TdxGPBrush brush = TdxODSReading::dxODSHatchBrush(hatch->Tile, background, Opaque(hatch->Color));
          c.Shape.BrushColor = dxacNone;
          c.Shape.BrushTexture = reader_.SpreadSheet().AddImage(dxTextureBrushImage(brush));
        }
      if (graphic->Stroke) {
        c.Shape.PenColor = graphic->StrokeColor;
        c.Shape.PenWidth = graphic->StrokeWidth;
        c.Shape.PenStyle = graphic->StrokeStyle;
        // A named dash that exists replaces the stroke style set just above; with an unknown name
        // that style stays.
        if (const TdxSpreadSheetPenStyle* dash = styles_.DashStyle(graphic->StrokeDash)) c.Shape.PenStyle = *dash;
      } else {
        // A style without a stroke turns the outline off. This differs from having no graphic
        // style, where the default pen is kept.
        c.Shape.PenStyle = TdxSpreadSheetPenStyle::None;
      }
      if (graphic->ProtectPosition) c.Restrictions |= crNoMove;
      if (graphic->ProtectSize) c.Restrictions |= crNoResize;
    }
    // ReadText tests the container's kind and writes into it, so it runs after the kind is known
    // and before the container is moved into the sheet's list.
    if (paragraph) ReadText(c, *paragraph, graphic);
    if (c.Kind == TdxSpreadSheetContainerKind::Comment) {
      c.CommentCell = *base;
      c.Visible = node.Attributes().GetValueAsBoolean("office:display", false);
      if (TdxXMLNode* creator = node.FindChild("dc:creator")) c.Author = creator->TextAsString();
    }
    if (c.Kind == TdxSpreadSheetContainerKind::Picture) {
      TdxXMLNode* image = node.FindChild("draw:image");
      std::u16string href = image ? Attr(*image, "xlink:href") : u"";
      if (!href.empty()) {
        std::unique_ptr<TMemoryStream> part = reader_.ReadFile(std::u16string_view(href));
        c.Picture.Image = reader_.AddImage(*part);
      }
    }
    sheet_.Containers().push_back(std::move(c));
    const int index = int(sheet_.Containers().size()) - 1;
    if (node.HasAttribute("draw:z-index")) {
      // The clamp bounds the size of the vector, whatever number the file holds. A z-index of 3 on
      // an empty vector makes four slots, the first three holding -1 for "no container". A later
      // shape with the same z-index takes over the slot, and the earlier one then counts as having
      // none.
      int z = std::clamp(ktv::dxStrToIntDef(Attr(node, "draw:z-index"), 0), 0, 65535);
      if (int(zOrder.size()) <= z) zOrder.resize(size_t(z) + 1, -1);
      zOrder[size_t(z)] = index;
    }
  }

 private:
  // Fills the text box in layers: first the graphic style's settings, then the paragraph's own
  // alignment over them, then the text. A comment does not take the style's word wrap.
  void ReadText(TdxSpreadSheetContainer& c, TdxXMLNode& paragraph, const TdxODSGraphicStyle* graphic) {
    auto& box = c.TextBox;
    if (graphic) {
      box.AlignHorz = graphic->TextAreaHorzAlign;
      box.AlignVert = graphic->TextAreaVertAlign;
      box.AutoSize = graphic->AutoSize;
      box.ContentOffsetLeft = graphic->PaddingLeft, box.ContentOffsetTop = graphic->PaddingTop;
      box.ContentOffsetRight = graphic->PaddingRight, box.ContentOffsetBottom = graphic->PaddingBottom;
      if (c.Kind != TdxSpreadSheetContainerKind::Comment) box.WordWrap = graphic->WordWrap;
    }
    // Paragraph styles sit in the same table as cell styles, under names that start with
    // "paragraph:". When one is found its alignment replaces the graphic style's, and alignments
    // other than centre and right become left.
    if (const TdxCellStyleHandle* p = styles_.CellStyle(u"paragraph:" + Attr(paragraph, "text:style-name"))) {
      auto h = (*p)->AlignHorz;
      box.AlignHorz = h == TdxSpreadSheetDataAlignHorz::ssahCenter  ? TAlignment::taCenter
                      : h == TdxSpreadSheetDataAlignHorz::ssahRight ? TAlignment::taRightJustify
                                                                    : TAlignment::taLeftJustify;
    }
    TdxODSRichText text(&styles_);
    // Process also reads the paragraphs that follow this one. With a null base font, text outside
    // styled spans gets runs without a font, which the test for rich text below relies on.
    text.Process(paragraph, nullptr);
    // The font of the first run also serves as the font of the whole box. If the text starts
    // outside a styled span, the box keeps its own font.
    if (!text.Runs.empty() && text.Runs[0].Font) box.Font = text.Runs[0].Font;
    bool rich = false;
    // One run with a font is enough to store the text together with its runs; otherwise a plain
    // shared string does.
    for (const auto& run : text.Runs) rich = rich || run.Font;
    box.Text = rich ? reader_.AddSharedString(text.Text, text.Runs) : reader_.AddSharedString(text.Text);
  }

  TdxSpreadSheetODSReader& reader_;
  const TdxSpreadSheetODSStyleTables& styles_;
  TdxSpreadSheetTableView& sheet_;
};

// --- conditional formats ---------------------------------------------------

using Rule = TdxSpreadSheetConditionalFormattingRule;
using RuleKind = TdxSpreadSheetConditionalFormattingRuleKind;
using Op = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator;
using ValueType = TdxSpreadSheetConditionalFormattingValueType;

// The parameters of "name(a,b)", false when the value is no such test.
bool TestParams(const std::u16string& value, std::u16string_view name, std::vector<std::u16string>& params) {
  // The name must be followed directly by "(", so "top" does not match top-percent(10). The last
  // character is dropped as the closing bracket: between(1,5) passes on "1,5", which ExtractParams
  // splits into 1 and 5.
  if (value.size() <= name.size() + 1 || !value.starts_with(name) || value[name.size()] != '(') return false;
  params = TdxSpreadSheetODSFormula::ExtractParams(std::u16string_view(value).substr(name.size() + 1, value.size() - name.size() - 2));
  return true;
}

// Turns one conditional format element into rules, one for each child that can be read. The
// methods for the kinds fill a Rule and return false to have it dropped. Read sets the anchor cell
// before calling them, since Expression parses relative to it.
class ConditionalFormatReader {
 public:
  ConditionalFormatReader(TdxSpreadSheet& book, const TdxSpreadSheetODSStyleTables& styles, TdxSpreadSheetTableView& sheet)
      : book_(book), styles_(styles), sheet_(sheet) {}

  void Read(TdxXMLNode& node) {
    std::vector<Rule::Area> areas = Areas(Attr(node, "calcext:target-range-address"));
    if (areas.empty()) return;
    // Relative references in the conditions are parsed as seen from the top left cell of the first
    // area, so this has to come before the children are read.
    anchorRow_ = areas[0].Top, anchorColumn_ = areas[0].Left;
    for (TdxXMLNode* child = node.First(); child; child = child->Next()) {
      Rule rule;
      bool made = false;
      if (Is(*child, "calcext:condition")) made = Condition(*child, rule);
      else if (Is(*child, "calcext:color-scale")) made = ColorScale(*child, rule);
      else if (Is(*child, "calcext:data-bar")) made = DataBar(*child, rule);
      else if (Is(*child, "calcext:icon-set")) made = IconSet(*child, rule);
      if (!made) continue;
      // The rules of one format share its areas, so each gets a copy of the list.
      rule.Areas = areas;
      // The style is attached only to rules whose kind uses one; an unknown style name leaves the
      // rule without.
      if (rule.IsStyleRule())
        if (const TdxCellStyleHandle* style = styles_.CellStyle(Attr(*child, "calcext:apply-style-name"))) rule.Style = *style;
      sheet_.ConditionalFormatting().push_back(std::move(rule));
    }
  }

 private:
  // Removes this sheet's own prefix and then splits at blanks, so Sheet1.A1:Sheet1.B2 is read as
  // A1:B2. The prefix goes first because a sheet name may hold blanks that would split a range. A
  // piece that still does not read as cells is passed over and the others are kept.
  std::vector<Rule::Area> Areas(std::u16string text) {
    for (const std::u16string& prefix : {u"'" + sheet_.Caption() + u"'.", sheet_.Caption() + u"."}) {
      // After an erase the search goes on from the same position, where the text behind the
      // removed prefix now starts.
      for (size_t at = 0; (at = FindIgnoringCase(text, prefix, at)) != std::u16string::npos;) text.erase(at, prefix.size());
    }
    std::vector<Rule::Area> areas;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != ' ') continue;
      std::u16string_view piece = std::u16string_view(text).substr(start, i - start);
      start = i + 1;
      if (piece.empty()) continue;
      size_t colon = piece.find(u':');
      int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
      if (!ParseCellName(piece.substr(0, colon), r1, c1)) continue;
      r2 = r1, c2 = c1;
      if (colon != std::u16string_view::npos && !ParseCellName(piece.substr(colon + 1), r2, c2)) continue;
      // The corners are put in order, so B5:A1 is stored as A1:B5. The values stand as left, top,
      // right, bottom.
      areas.push_back({std::min(c1, c2), std::min(r1, r2), std::max(c1, c2), std::max(r1, r2)});
    }
    return areas;
  }
  static size_t FindIgnoringCase(const std::u16string& text, const std::u16string& what, size_t from) {
    // Adding to `i`, instead of subtracting the sizes, keeps the unsigned test right when `what`
    // is longer than `text`.
    for (size_t i = from; i + what.size() <= text.size(); ++i)
      if (SameTextIgnoringCase(std::u16string_view(text).substr(i, what.size()), what)) return i;
    return std::u16string::npos;
  }

  // Conditions hold expressions without a prefix, so "of:=" is put in front for ToModelText. The
  // result is null when the text does not translate or parse, and the callers keep the rule all
  // the same.
  std::shared_ptr<const TdxSpreadSheetFormula> Expression(const std::u16string& text) {
    std::u16string model;
    if (!TdxSpreadSheetODSFormula::ToModelText(book_, u"of:=" + text, model)) return nullptr;
    TdxSpreadSheetFormatSettings settings;
    return TdxSpreadSheetFormulaParser(settings).Parse(model, anchorRow_, anchorColumn_);
  }

  // Tries the forms of the condition text one after another: a formula, top and bottom tests,
  // words without parameters, comparison signs, and the two ranges. The first match fills the
  // rule; a text that matches none returns false and no rule is made.
  bool Condition(TdxXMLNode& node, Rule& rule) {
    const std::u16string v = Attr(node, "calcext:value");
    std::vector<std::u16string> params;
    if (TestParams(v, u"formula-is", params) && !params.empty()) {
      rule.Kind = RuleKind::Expression;
      rule.Expression1 = Expression(params[0]);
      return true;
    }
    struct TopBottom {
      const char16_t* name;
      bool top, percent;
    } tops[] = {{u"top", true, false}, {u"top-percent", true, true}, {u"bottom", false, false}, {u"bottom-percent", false, true}};
    for (const auto& t : tops) {
      if (TestParams(v, t.name, params) && !params.empty()) {
        rule.Kind = RuleKind::TopBottomValues;
        rule.Direction = t.top ? TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdTop
                               : TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdBottom;
        rule.ValueType = t.percent ? TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtPercent
                                   : TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtRank;
        int64_t n = 0;
        // The clamp to 0 and 2^30 makes the cast to int fit. A parameter that is not a whole
        // number gives 10.
        rule.Value = ktv::dxTryStrToInt64(params[0], n) ? int(std::clamp<int64_t>(n, 0, 1 << 30)) : 10;
        return true;
      }
    }
    if (v == u"duplicate" || v == u"unique") {
      rule.Kind = v == u"duplicate" ? RuleKind::DuplicateValues : RuleKind::UniqueValues;
      return true;
    }
    using A = TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator;
    struct Average {
      const char16_t* name;
      A op;
    } averages[] = {{u"above-average", A::abacoAboveAverage}, {u"above-equal-average", A::abacoAboveOrEqualAverage},
                    {u"below-average", A::abacoBelowAverage}, {u"below-equal-average", A::abacoBelowOrEqualAverage}};
    for (const auto& a : averages)
      if (v == a.name) {
        rule.Kind = RuleKind::AboveOrBelowAverage;
        rule.AverageOperator = a.op;
        return true;
      }
    struct Compare {
      const char16_t* text;
      Op op;
    } compares[] = {{u"!=", Op::cicoNotEqual}, {u"<=", Op::cicoLessThanOrEqual}, {u">=", Op::cicoGreaterThanOrEqual},
                    {u"=", Op::cicoEqual},     {u"<", Op::cicoLessThan},         {u">", Op::cicoGreaterThan}};
    // The signs of two characters come first in the table. If "<" were tried before "<=", the
    // condition <=5 would match it and leave "=5" as its operand. A sign with nothing behind it
    // does not match.
    for (const auto& c : compares) {
      std::u16string_view op = c.text;
      if (v.size() > op.size() && v.starts_with(op)) {
        rule.Kind = RuleKind::CellIs;
        rule.Operator = c.op;
        rule.Expression1 = Expression(v.substr(op.size()));
        return true;
      }
    }
    for (bool notBetween : {false, true}) {
      if (TestParams(v, notBetween ? u"not-between" : u"between", params)) {
        // A range test needs exactly two limits; with another count the whole condition is
        // dropped.
        if (params.size() != 2) return false;
        rule.Kind = RuleKind::CellIs;
        rule.Operator = notBetween ? Op::cicoNotBetween : Op::cicoBetween;
        rule.Expression1 = Expression(params[0]);
        rule.Expression2 = Expression(params[1]);
        return true;
      }
    }
    return false;
  }

  // Reads one threshold of a scale, bar or icon set. The type decides which of Value and Formula
  // is filled, and a type not listed here becomes a limit value, with Value left at 0.
  void ReadStop(TdxXMLNode& node, TdxSpreadSheetConditionalFormattingStop& stop) {
    std::u16string type = Attr(node, "calcext:type");
    std::u16string value = Attr(node, "calcext:value");
    stop.Formula = nullptr;
    stop.Value = 0;
    if (type == u"number") {
      stop.ValueType = ValueType::cssvtValue;
      ktv::dxTryStrToFloat(value, stop.Value);
    } else if (type == u"percent" || type == u"percentile") {
      stop.ValueType = type == u"percent" ? ValueType::cssvtPercent : ValueType::cssvtPercentile;
      stop.Value = double(ktv::dxStrToIntDef(value, 0));
    } else if (type == u"formula") {
      stop.ValueType = ValueType::cssvtFormula;
      // The leading "=" is cut because Expression adds its own prefix. The test for an empty value
      // is needed since substr(1) would throw on it.
      stop.Formula = Expression(value.empty() ? value : value.substr(1));
    } else {
      stop.ValueType = ValueType::cssvtLimitValue;
    }
  }

  // Reads "#RRGGBB" and turns it into a TColor, which has red in the low byte: #FF8000 gives
  // 0x000080FF. Another length, a missing "#" or a character that is no hex digit gives the
  // default.
  static TColor Color(const TdxXMLNode& node, const char* name, TColor def) {
    std::u16string v = Attr(node, name);
    if (v.size() != 7 || v[0] != '#') return def;
    uint32_t rgb = 0;
    for (size_t i = 1; i < 7; ++i) {
      char16_t c = v[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return def;
      rgb = rgb * 16 + uint32_t(d);
    }
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
  }

  bool ColorScale(TdxXMLNode& node, Rule& rule) {
    // The number of children picks the kind of scale, so a count other than 2 or 3 gives no rule.
    if (node.Count() != 2 && node.Count() != 3) return false;
    rule.Kind = node.Count() == 2 ? RuleKind::TwoColorScale : RuleKind::ThreeColorScale;
    for (TdxXMLNode* entry = node.First(); entry; entry = entry->Next()) {
      TdxSpreadSheetConditionalFormattingStop stop;
      ReadStop(*entry, stop);
      stop.Color = Color(*entry, "calcext:color", clDefault);
      rule.Stops.push_back(stop);
    }
    return true;
  }

  bool DataBar(TdxXMLNode& node, Rule& rule) {
    rule.Kind = RuleKind::DataBar;
    auto& style = rule.DataBarStyle;
    std::u16string axis = Attr(node, "calcext:axis-position");
    style.AxisPosition = axis == u"middle" ? TdxSpreadSheetDataBarAxisPosition::dbapMidpoint
                         : axis == u"none" ? TdxSpreadSheetDataBarAxisPosition::dbapNone
                                           : TdxSpreadSheetDataBarAxisPosition::dbapAuto;
    style.AxisColor = Color(node, "calcext:axis-color", clNone);
    style.NegativeBarColor = Color(node, "calcext:negative-color", clDefault);
    style.PositiveBarColor = Color(node, "calcext:positive-color", 0x00EF8B00);
    style.FillMode = TdxSpreadSheetDataBarFillMode::dbfmGradient;
    // Both stops exist before the entries are read, so a bar with fewer than two entries still has
    // its two ends, the upper one as a limit value. Entries past the second are not read.
    rule.Stops.resize(2);
    rule.Stops[1].ValueType = ValueType::cssvtLimitValue;
    int i = 0;
    for (TdxXMLNode* entry = node.First(); entry && i < 2; entry = entry->Next(), ++i) ReadStop(*entry, rule.Stops[size_t(i)]);
    return true;
  }

  bool IconSet(TdxXMLNode& node, Rule& rule) {
    rule.Kind = RuleKind::IconSet;
    rule.PresetName = Attr(node, "calcext:icon-set-type");
    int preset = IconSetPresetIndex(rule.PresetName);
    // A known preset fixes the number of stops, whatever the file lists; otherwise the entries are
    // counted, up to 5. With a preset of 3 icons and 5 entries the last two are not read, and with
    // 2 entries the third stop keeps its defaults.
    const int count = preset >= 0 ? IconSetPresets()[size_t(preset)].IconCount : node.Count();
    rule.Stops.resize(size_t(std::clamp(count, 0, 5)));
    size_t i = 0;
    for (TdxXMLNode* entry = node.First(); entry && i < rule.Stops.size(); entry = entry->Next(), ++i)
      ReadStop(*entry, rule.Stops[i]);
    return true;
  }

  TdxSpreadSheet& book_;
  const TdxSpreadSheetODSStyleTables& styles_;
  TdxSpreadSheetTableView& sheet_;
  int anchorRow_ = 0, anchorColumn_ = 0;
};

}  // namespace

// The reader object lives for this one call. What carries over from shape to shape is `zOrder`,
// which the caller keeps for the whole sheet.
void ReadDrawing(TdxSpreadSheetODSReader& reader, const TdxSpreadSheetODSStyleTables& styles, TdxSpreadSheetTableView& sheet,
                 TdxXMLNode& node, const TdxSpreadSheetCellPosition* baseCell, std::vector<int>& zOrder) {
  DrawingReader(reader, styles, sheet).Read(node, baseCell, zOrder);
}

// A new reader for each format means that the anchor cell of one does not reach the next.
void ReadConditionalFormat(TdxSpreadSheetODSReader& reader, const TdxSpreadSheetODSStyleTables& styles,
                           TdxSpreadSheetTableView& sheet, TdxXMLNode& node) {
  ConditionalFormatReader(reader.SpreadSheet(), styles, sheet).Read(node);
}

}  // namespace TdxODSReading
