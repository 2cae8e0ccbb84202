// The VML branch of a text box: a w:pict with a shape type and a shape
// whose CSS-like style text places it, its fill and stroke, the text box
// with its content, and its wrapping.
#include "formats/docx/writer/WordProcessingMLExporter.h"

#include "formats/docx/writer/WordProcessingMLText.h"

#include <cmath>

using namespace richedit;

namespace {

constexpr std::u16string_view kVmlNamespace = u"urn:schemas-microsoft-com:vml";
constexpr std::u16string_view kOfficeNamespace = u"urn:schemas-microsoft-com:office:office";
constexpr std::u16string_view kWordNamespace = u"urn:schemas-microsoft-com:office:word";

// Model units are twentieths of a point here, so 15 becomes "0.75pt" and 1440 becomes "72pt". The
// division is done in double because an integer one would lose the fraction.
std::u16string Points(int32_t modelUnits) { return GeneralText(double(modelUnits) / 20.0) + u"pt"; }

std::u16string_view TrueFalse(bool value) { return value ? u"t" : u"f"; }

}  // namespace

// The shape type goes out before the shape because the shape refers back to it by the id that
// ExportShapeType returns. Both elements sit inside the one w:pict.
void TdxWordProcessingMLBaseExporter::ExportVmlTextBox(const FloatingObject& object, std::u16string_view name) {
  WriteWpStartElement(u"pict");
  const int32_t typeId = ExportShapeType();
  ExportVmlShape(object, name, typeId);
  WriteWpEndElement();
}

// Takes the next value of the FDrawingElementId counter, so a new shape type with its own id is
// written for each text box instead of one being shared.
int32_t TdxWordProcessingMLBaseExporter::ExportShapeType() {
  const int32_t id = FDrawingElementId++;
  WriteStartElement(u"v", u"shapetype", kVmlNamespace);
  WriteIntAttr(u"id", id);
  // The path below is drawn in this coordinate space: an omitted number is 0, so it runs through
  // the four corners of a 21600 by 21600 square and covers the whole shape. Change the size and
  // the path together.
  WriteStringAttr(u"coordsize", u"21600,21600");
  WriteAttr(u"o", u"spt", u"202", kOfficeNamespace);
  WriteStringAttr(u"path", u"m,l,21600r21600,l21600,xe");
  WriteEndElement();
  return id;
}

// Writes in two stages: first the attributes of v:shape, then its child elements. An attribute
// added after the first child has been started would no longer belong to the shape's start tag, so
// new ones go above the text box content.
void TdxWordProcessingMLBaseExporter::ExportVmlShape(const FloatingObject& object, std::u16string_view name,
                                                    int32_t typeId) {
  const FloatingObjectProperties& p = object.Properties;
  WriteStartElement(u"v", u"shape", kVmlNamespace);
  // The "#" makes this a reference to the shape type: id 7 is written as "#7" and matches the id
  // attribute that ExportShapeType wrote.
  WriteStringAttr(u"type", u"#" + IntText(typeId));
  WriteStringAttr(u"id", name);
  WriteStringAttr(u"style", GetVmlShapeStyle(object));
  // Adds attributes to the v:shape that is still open, so it has to run before
  // ExportVmlTextBoxContent opens a child element.
  if (object.IsTextBox) ExportShapeFillAndStroke(object.Shape);
  if (p.UseLayoutInTableCell()) WriteAttr(u"o", u"allowincell", TrueFalse(p.LayoutInTableCell), kOfficeNamespace);
  if (p.UseAllowOverlap()) WriteAttr(u"o", u"allowoverlap", TrueFalse(p.AllowOverlap), kOfficeNamespace);
  if (object.IsTextBox) ExportVmlTextBoxContent(object);
  // The lock is expressed by the presence of the element alone; an unlocked object gets no element
  // at all.
  if (p.Locked) {
    WriteStartElement(u"w10", u"anchorlock", kWordNamespace);
    WriteEndElement();
  }
  if (p.UseLockAspectRatio()) {
    WriteStartElement(u"o", u"lock", kOfficeNamespace);
    WriteStringAttr(u"aspectratio", TrueFalse(p.LockAspectRatio));
    WriteEndElement();
  }
  ExportVmlWrap(p);
  WriteEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportShapeFillAndStroke(const Shape& shape) {
  if (shape.UseFillColor()) WriteStringAttr(u"fillcolor", u"#" + ConvertColorToString(shape.FillColor));
  if (shape.UseOutlineColor()) WriteStringAttr(u"strokecolor", u"#" + ConvertColorToString(shape.OutlineColor));
  // In points with their fraction: a hairline of 0.75 pt stays 0.75 pt.
  if (shape.UseOutlineWidth()) WriteStringAttr(u"strokeweight", Points(shape.OutlineWidth));
  // Tested apart from UseOutlineColor(): an empty outline colour switches the stroke off even if a
  // stroke weight has just been written.
  if (IsEmptyColor(shape.OutlineColor)) WriteStringAttr(u"stroked", u"f");
}

void TdxWordProcessingMLBaseExporter::ExportVmlTextBoxContent(const FloatingObject& object) {
  const TextBoxProperties& t = object.TextBox;
  WriteStartElement(u"v", u"textbox", kVmlNamespace);
  if (t.UseResizeShapeToFitText())
    WriteStringAttr(u"style", std::u16string(u"mso-fit-shape-to-text:") + std::u16string(TrueFalse(t.ResizeShapeToFitText)));
  // The inset is a list read by position (left, top, right, bottom), so one margin in use makes
  // all four be written, the others with the values they hold.
  if (t.UseLeftMargin() || t.UseTopMargin() || t.UseRightMargin() || t.UseBottomMargin()) {
    // With 1440 units to the inch and 25.4 mm to the inch, the result is rounded to whole
    // millimetres: 144 units are 2.54 mm and come out as "3mm".
    auto mm = [](int32_t v) { return IntText(int64_t(std::nearbyint(double(v) * 25.4 / 1440.0))) + u"mm"; };
    WriteStringAttr(u"inset", mm(t.LeftMargin) + u"," + mm(t.TopMargin) + u"," + mm(t.RightMargin) + u"," +
                                  mm(t.BottomMargin));
  }
  ExportTextBoxContent(object);
  WriteEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportTextBoxContent(const FloatingObject& object) {
  WriteWpStartElement(u"txbxContent");
  // The content is a piece table of its own, so it is exported through PerformExportPieceTable
  // with ExportPieceTable as the action. Without content an empty paragraph is written, since
  // w:txbxContent needs at least one block inside it.
  if (object.TextBoxContent) PerformExportPieceTable(*object.TextBoxContent, [this] { ExportPieceTable(); });
  else WriteWpEmptyElement(u"p");
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportVmlWrap(const FloatingObjectProperties& p) {
  const TdxWordProcessingMLValue* type = Tables().TextWrapTypes.TryGetValue(p.TextWrapType);
  // No wrapping is expressed by leaving the w10:wrap element out, so this has to return before the
  // element is started.
  if (p.TextWrapType == FloatingObjectTextWrapType::None) return;
  WriteStartElement(u"w10", u"wrap", kWordNamespace);
  WriteStringAttr(u"type", type ? std::u16string_view(type->FWordMLValue) : std::u16string_view());
  if (p.TextWrapType == FloatingObjectTextWrapType::Tight || p.TextWrapType == FloatingObjectTextWrapType::Through)
    WriteStringAttr(u"anchory", u"line");
  // Both sides is the case that is left unwritten, so the attribute appears only for a narrower
  // choice.
  if (p.UseTextWrapSide() && p.TextWrapSide != FloatingObjectTextWrapSide::Both)
    WriteStringAttr(u"side", Tables().TextWrapSides.ValueOrDefault(p.TextWrapSide, FloatingObjectTextWrapSide::Both).FWordMLValue);
  WriteEndElement();
}

// Builds one string of "name:value" pairs joined by semicolons. Enumerated values go through
// lookup tables, and a value with no entry falls back to a fixed word such as "absolute" or
// "page", so a property name is not left without a value.
std::u16string TdxWordProcessingMLBaseExporter::GetVmlShapeStyle(const FloatingObject& object) {
  const FloatingObjectProperties& p = object.Properties;
  const TdxWordProcessingMLTables& tables = Tables();
  auto wordML = [](const TdxWordProcessingMLValue* value, std::u16string_view missing) {
    return std::u16string(value ? std::u16string_view(value->FWordMLValue) : missing);
  };
  // A table entry carries two spellings. The relative position types below use FOpenXmlValue,
  // while the alignments use FWordMLValue.
  auto openXml = [](const TdxWordProcessingMLValue* value, std::u16string_view missing) {
    return std::u16string(value ? std::u16string_view(value->FOpenXmlValue) : missing);
  };
  // The first pair has no semicolon in front; each later one brings its own, so optional pairs can
  // be left out without leaving a gap.
  std::u16string style = u"position:absolute";
  style += u";width:" + Points(p.ActualSize.Width);
  style += u";height:" + Points(p.ActualSize.Height);
  style += u";z-index:" + IntText(p.ZOrder);
  style += u";mso-wrap-distance-left:" + Points(p.LeftDistance);
  style += u";mso-wrap-distance-top:" + Points(p.TopDistance);
  style += u";mso-wrap-distance-right:" + Points(p.RightDistance);
  style += u";mso-wrap-distance-bottom:" + Points(p.BottomDistance);
  style += u";margin-left:" + Points(p.Offset.X);
  style += u";margin-top:" + Points(p.Offset.Y);
  style += u";mso-position-horizontal:" +
           wordML(tables.ShapeHorizontalAlignments.TryGetValue(p.HorizontalPositionAlignment), u"absolute");
  style += u";mso-position-horizontal-relative:" +
           openXml(GetShapeHorizontalPositionTable().TryGetValue(p.HorizontalPositionType), u"page");
  style += u";mso-position-vertical:" +
           wordML(tables.ShapeVerticalAlignments.TryGetValue(p.VerticalPositionAlignment), u"absolute");
  style += u";mso-position-vertical-relative:" +
           openXml(GetShapeVerticalPositionTable().TryGetValue(p.VerticalPositionType), u"margin");
  if (p.UseRelativeWidth()) {
    const auto from = TdxFloatingObjectRelativeFromHorizontal(p.RelativeWidthFrom);
    style += u";";
    // Page is the base that goes unnamed: the relative-width pair is written only for another
    // base, and it then ends with the semicolon that separates it from the percentage.
    if (from != TdxFloatingObjectRelativeFromHorizontal::Page)
      style += u"mso-width-relative:" + wordML(tables.VmlRelativeFromHorizontal.TryGetValue(from), u"margin") + u";";
    // Scaled down by 100, so a stored 50000 is written as 500. The height below uses the same
    // scale.
    style += u"mso-width-percent:" + IntText(p.RelativeWidth / 100);
  }
  if (p.UseRelativeHeight()) {
    const auto from = TdxFloatingObjectRelativeFromVertical(p.RelativeHeightFrom);
    style += u";";
    if (from != TdxFloatingObjectRelativeFromVertical::Page)
      style += u"mso-height-relative:" + wordML(tables.VmlRelativeFromVertical.TryGetValue(from), u"margin") + u";";
    style += u"mso-height-percent:" + IntText(p.RelativeHeight / 100);
  }
  // Either offset in use opens the block, but a zero offset is still left out. Dividing by 100.0
  // keeps the fraction: 1250 becomes 12.5.
  if (p.UsePercentOffsetX() || p.UsePercentOffsetY()) {
    if (p.PercentOffsetX != 0) style += u";mso-left-percent:" + GeneralText(p.PercentOffsetX / 100.0);
    if (p.PercentOffsetY != 0) style += u";mso-top-percent:" + GeneralText(p.PercentOffsetY / 100.0);
  }
  if (object.IsTextBox) {
    const TextBoxProperties& t = object.TextBox;
    if (t.UseWrapText()) style += t.WrapText ? u";mso-wrap-style:square" : u";mso-wrap-style:none";
    // VerticalAlignment::Both skips the table lookup, and the null entry then makes wordML return
    // "top".
    if (t.UseVerticalAlignment()) {
      const TdxWordProcessingMLValue* anchor = t.VerticalAlignment == VerticalAlignment::Both
                                                   ? nullptr
                                                   : tables.TextBoxVerticalAlignments.TryGetValue(t.VerticalAlignment);
      style += u";v-text-anchor:" + wordML(anchor, u"top");
    }
  }
  // Model angles are 1/60000 degree. A whole number of degrees is written plainly, so 5400000
  // gives "rotation:90"; 2730000, which is 45.5 degrees, leaves a remainder and is written in "fd"
  // units, which avoids rounding it to a whole degree.
  if (object.Shape.UseRotation()) {
    const int32_t rotation = object.Shape.Rotation;
    style += u";rotation:";
    if (rotation % 60000 == 0) style += IntText(rotation / 60000);
    else style += IntText(UnitConverter::ModelUnitsToFD(rotation)) + u"fd";
  }
  return style;
}
