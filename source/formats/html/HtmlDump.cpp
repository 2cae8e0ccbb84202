/*
 * Prints parsed HTML and CSS as plain text lines that can be compared. Elements are first
 * collected with their text still undecoded; the two HTML dumps then walk them in order, decoding
 * each with the shared decoder and letting meta elements switch it on the way. That makes a dump
 * change the decoder's state. The CSS dumps go through the property records in a fixed order and
 * print only values marked as set, with helpers that pick the text form from the value's type and,
 * where that is not enough, from its field name.
 */
#include "formats/html/HtmlDump.h"

#include "formats/html/HtmlText.h"

#include <cstdio>
#include <type_traits>

using html::ToUtf8;

namespace {

// Escapes work on UTF-8 bytes. The unsigned cast matters: where char is signed, bytes from 0x80 up
// would be negative and be taken for control characters. They pass unchanged, while byte 1 becomes
// \x01.
std::string Quoted(std::u16string_view text) {
  std::string out = "\"";
  for (char c : ToUtf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Quotes are added only when a blank, control character, quote or backslash would make the line
// ambiguous, so x stays bare and "a b" is quoted.
std::string AttributeValue(std::u16string_view value) {
  for (char16_t c : value)
    if (c <= u' ' || c == u'"' || c == u'\\') return Quoted(value);
  return ToUtf8(value);
}

// The meta element switches the encoding of what follows it.
void ApplyMeta(const TdxHtmlElement& element, TdxHtmlContentDecoder& decoder) {
  const TdxHtmlElementType type = element.ElementType();
  // Must come before the cast, since content and comment elements are not tags. Close tags are
  // left out as well.
  if (type != TdxHtmlElementType::OpenTag && type != TdxHtmlElementType::EmptyTag) return;
  const auto& tag = static_cast<const TdxTag&>(element);
  if (tag.NameID() == TdxHtmlTagNameID::Meta) decoder.ApplyMetaCharset(GetMetaCharset(tag, decoder));
}

}  // namespace

std::vector<TdxHtmlElementRef> ReadHtmlElements(TStream& stream, TdxHtmlContentDecoder& decoder) {
  TdxHtmlParser parser;
  TdxTextReader reader = decoder.OpenReader(stream);
  std::vector<TdxHtmlElementRef> elements;
  // A guess of one element per 32 characters; it only saves reallocations, and the vector grows
  // past it if needed.
  elements.reserve(reader.Text().size() / 32);
  while (TdxHtmlElementRef element = parser.ParseNext(reader)) {
    // Worked out before the element is moved into the list, because the pointer is null
    // afterwards.
    const bool script = element->ElementType() == TdxHtmlElementType::OpenTag &&
                        static_cast<const TdxTag&>(*element).NameID() == TdxHtmlTagNameID::Script;
    elements.push_back(std::move(element));
    if (!script) continue;
    TdxHtmlElementRef content, close;
    // A script body is not markup, so the parser has to be told to read it raw right after the
    // open tag. Either result may be null, for instance when there is no body, and is then not
    // stored.
    parser.ParseNextScript(reader, content, close);
    if (content) elements.push_back(std::move(content));
    if (close) elements.push_back(std::move(close));
  }
  // Runs after the loop because it asks the parser about what it has read. The elements are still
  // undecoded, so a detected encoding applies to them from the first one on.
  decoder.DetectEncoding(parser);
  return elements;
}

std::string DumpHtmlTokens(const std::vector<TdxHtmlElementRef>& elements, TdxHtmlContentDecoder& decoder) {
  std::string out;
  for (const TdxHtmlElementRef& element : elements) {
    const TdxHtmlElementType type = element->ElementType();
    out += TdxHtmlElementTypeName(type);
    switch (type) {
      case TdxHtmlElementType::Content:
        out += ' ' + Quoted(decoder.DecodeStringContent(static_cast<const TdxContent&>(*element).ContentText()));
        break;
      case TdxHtmlElementType::Comment:
        out += ' ' + Quoted(decoder.DecodeStringContent(static_cast<const TdxComment&>(*element).CommentText()));
        break;
      // Whatever is neither content nor comment is handled as a tag, so a new element type that is
      // not a TdxTag needs a case of its own.
      default: {
        const auto& tag = static_cast<const TdxTag&>(*element);
        out += ' ' + (tag.Name().empty() ? std::string("\"\"") : ToUtf8(tag.Name()));
        for (const TdxAttribute& attribute : tag.Attributes()) {
          out += ' ' + (attribute.FName.empty() ? std::string("\"\"") : ToUtf8(attribute.FName));
          // An attribute with an empty value prints as its bare name, just like one without a
          // value.
          if (!attribute.FValue.empty()) out += '=' + AttributeValue(decoder.DecodeStringContent(attribute.FValue));
        }
        break;
      }
    }
    out += '\n';
    // Comes after the element is printed, so a meta element's own attributes are decoded with the
    // encoding in force before it.
    ApplyMeta(*element, decoder);
  }
  return out;
}

std::string DumpHtmlText(const std::vector<TdxHtmlElementRef>& elements, TdxHtmlContentDecoder& decoder) {
  std::string out;
  for (const TdxHtmlElementRef& element : elements) {
    if (element->ElementType() == TdxHtmlElementType::Content) {
      // Kept in a named string because line is a view that must not outlive it.
      const std::u16string text = html::CollapseWhiteSpace(
          decoder.DecodeStringContent(static_cast<const TdxContent&>(*element).ContentText()));
      const std::u16string_view line = html::Trim(text);
      if (!line.empty()) out += ToUtf8(line) + '\n';
    }
    // Runs for tags too, although they print nothing here; without it, text after a meta charset
    // would be decoded with the old encoding.
    ApplyMeta(*element, decoder);
  }
  return out;
}

// ---- CSS ------------------------------------------------------------------------------------

namespace {

// %g keeps six significant digits and drops trailing zeros: 12.0 gives 12, 1234567 gives
// 1.23457e+06.
std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// There are 20 twips to a point, so 240 gives 12pt and 15 gives 0.75pt.
std::string Points(int32_t twips) { return Number(twips / 20.0) + "pt"; }

// An opaque colour loses its alpha byte: 0xFF336699 prints #336699, while 0x80336699 prints
// #80336699. Zero is the unset colour, not transparent black.
std::string ColorText(richedit::Color c) {
  if (c == 0) return "empty";
  char buf[16];
  if ((c >> 24) == 0xFF) std::snprintf(buf, sizeof buf, "#%06X", c & 0xFFFFFFu);
  else std::snprintf(buf, sizeof buf, "#%08X", c);
  return buf;
}

std::string WidthText(const richedit::WidthUnit& w) {
  switch (w.Type) {
    case richedit::WidthUnitType::Nil: return "nil";
    case richedit::WidthUnitType::Auto: return "auto";
    // 2500 fiftieths print as 50%.
    case richedit::WidthUnitType::FiftiethsOfPercent: return Number(w.Value / 50.0) + "%";
    case richedit::WidthUnitType::ModelUnits: return Points(w.Value);
  }
  return "";
}

std::string BorderText(const richedit::BorderInfo& b) {
  return "style " + std::to_string(int(b.Style)) + " width " + Points(b.Width) + " color " + ColorText(b.BorderColor);
}

// These names must match the ones the records pass to ForEach; an int32_t field not listed here
// prints as a plain number.
bool IsLengthField(std::string_view name) {
  for (std::string_view length : {"LeftIndent", "RightIndent", "FirstLineIndent", "SpacingBefore", "SpacingAfter"})
    if (name == length) return true;
  return false;
}

bool IsColorField(std::string_view name) { return name.find("Color") != std::string_view::npos; }

// One overload per field type lets DumpRecord print a record without knowing its fields. The name
// is needed for int32_t, which may be a length or a count, and for uint32_t, which may be a colour
// or a number.
struct ValueText {
  std::string_view name;
  std::string operator()(const std::u16string& v) const { return Quoted(v); }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(float v) const { return Number(v); }
  // Prints the character's code, so a full stop gives 46.
  std::string operator()(char16_t v) const { return std::to_string(int(v)); }
  std::string operator()(int32_t v) const { return IsLengthField(name) ? Points(v) : std::to_string(v); }
  std::string operator()(uint32_t v) const { return IsColorField(name) ? ColorText(v) : std::to_string(v); }
  std::string operator()(const richedit::BorderInfo& v) const { return BorderText(v); }
  std::string operator()(const richedit::WidthUnit& v) const { return WidthText(v); }
  std::string operator()(const richedit::HeightUnit& v) const {
    return std::to_string(int(v.Type)) + " " + Points(v.Value);
  }
  std::string operator()(const richedit::CellMargins& v) const {
    return WidthText(v.Top) + " " + WidthText(v.Right) + " " + WidthText(v.Bottom) + " " + WidthText(v.Left);
  }
  // Limited to enums, so that it cannot catch other types; the numeric value is printed.
  template <class E, class = std::enable_if_t<std::is_enum_v<E>>>
  std::string operator()(E v) const { return std::to_string(int64_t(v)); }
};

template <class Record>
void DumpRecord(const Record& record, const std::string& prefix, const std::string& indent, std::string& out) {
  // The used flag decides, not the value: a property set explicitly to its default is still
  // printed.
  record.ForEach([&](const char* name, const auto& value, bool used) {
    if (used) out += indent + prefix + name + "=" + ValueText{name}(value) + "\n";
  });
}

// A side with nothing set gives no line; otherwise the parts that are set share one line.
void DumpSide(const TdxHtmlBorderProperty& side, const char* name, const std::string& indent, std::string& out) {
  if (side.IsDefaultProperties()) return;
  out += indent + "Border." + name;
  if (side.UseWidth()) out += " width " + Points(side.Width());
  if (side.UseLineStyle()) out += " style " + std::to_string(int(side.LineStyle()));
  if (side.UseColor()) out += " color " + ColorText(side.Color());
  out += "\n";
}

}  // namespace

std::string DumpCssProperties(const TdxCssProperties& p, const std::string& indent) {
  std::string out;
  DumpRecord(p.CssCharacterProperties(), "", indent, out);
  DumpRecord(p.CssParagraphProperties(), "", indent, out);
  DumpRecord(p.CellProperties(), "Cell.", indent, out);
  const TdxHtmlListLevelProperties& list = p.ListLevelProperties();
  if (list.UseFormat()) out += indent + "List.Format=" + std::to_string(int(list.Format())) + "\n";
  if (list.UseBulletFontName()) out += indent + "List.BulletFontName=" + Quoted(list.BulletFontName()) + "\n";
  const TdxHtmlTableProperties& table = p.TableProperties();
  if (table.UseWidth()) out += indent + "Table.Width=" + WidthText(table.Width()) + "\n";
  if (table.UseIndent()) out += indent + "Table.Indent=" + WidthText(table.Indent()) + "\n";
  if (table.UseBackgroundColor()) out += indent + "Table.BackgroundColor=" + ColorText(table.BackgroundColor()) + "\n";
  if (table.UseTableAlignment()) out += indent + "Table.Alignment=" + std::to_string(int(table.TableAlignment())) + "\n";
  if (table.UseBorderCollapse()) out += indent + "Table.BorderCollapse=" + std::to_string(int(table.BorderCollapse())) + "\n";
  const TdxHtmlTableRowProperties& row = p.RowProperties();
  if (row.UseHeight()) out += indent + "Row.Height=" + Points(row.Height().Value) + "\n";
  if (row.UseVerticalAlignment()) out += indent + "Row.VerticalAlignment=" + std::to_string(int(row.VerticalAlignment())) + "\n";
  const TdxHtmlImageProperties& image = p.ImageProperties();
  if (image.UseWidth()) out += indent + "Image.Width=" + WidthText(image.Width()) + "\n";
  if (image.UseHeight()) out += indent + "Image.Height=" + WidthText(image.Height()) + "\n";
  if (image.UseCssFloat()) out += indent + "Image.Float=" + std::to_string(int(image.CssFloat())) + "\n";
  const TdxHtmlBordersProperties& borders = p.BordersProperties();
  DumpSide(borders.FTopBorder, "Top", indent, out);
  DumpSide(borders.FRightBorder, "Right", indent, out);
  DumpSide(borders.FBottomBorder, "Bottom", indent, out);
  DumpSide(borders.FLeftBorder, "Left", indent, out);
  const TdxRelativeProperties& r = *p.RelativeProperties();
  // These properties have no use flag: a non-empty unit text means the property is relative. The
  // pointers refer into p and are used only within this call.
  const std::pair<const char*, const std::u16string*> units[] = {
      {"FontSize", &r.FUnitRelativeFontSize},       {"FirstLineIndent", &r.FUnitRelativeFirstLineIndent},
      {"LeftIndent", &r.FUnitRelativeLeftIndent},   {"RightIndent", &r.FUnitRelativeRightIndent},
      {"LineSpacing", &r.FUnitRelativeLineSpacing}, {"SpacingAfter", &r.FUnitRelativeSpacingAfter},
      {"SpacingBefore", &r.FUnitRelativeSpacingBefore}, {"Width", &r.FUnitRelativeWidth},
      {"Height", &r.FUnitRelativeHeight},
  };
  for (const auto& [name, unit] : units)
    if (!unit->empty()) out += indent + "Relative." + name + "=" + ToUtf8(*unit) + "\n";
  // The number means something only together with its unit, so the unit decides whether it is
  // printed.
  if (!r.FUnitRelativeWidth.empty()) out += indent + "Relative.WidthValue=" + Number(r.FRelativeWidth) + "\n";
  if (!r.FUnitRelativeHeight.empty()) out += indent + "Relative.HeightValue=" + Number(r.FRelativeHeight) + "\n";
  // The pointer is null when there are no raw properties, hence the test.
  if (const auto* raw = p.RawPropertiesIfAny())
    for (const auto& [name, value] : *raw) out += indent + "Raw." + ToUtf8(name) + "=" + Quoted(value) + "\n";
  return out;
}

// Rules keep the order of the list; each heading is followed by its properties, indented by two
// spaces, so a rule with nothing set shows its heading alone.
std::string DumpCssRules(const TdxCssElementList& rules) {
  std::string out;
  for (const std::unique_ptr<TdxCssElement>& rule : rules) {
    out += "Rule " + std::to_string(rule->Index()) + " " + ToUtf8(SelectorText(rule->Selector())) + " specificity " +
           std::to_string(rule->Selector().GetSpecificity()) + "\n";
    out += DumpCssProperties(rule->Properties(), "  ");
  }
  return out;
}
