// DrawingML pictures (inline and anchored) and text boxes, whose Word 2010
// shape is offered as the first choice of a markup-compatibility
// alternative with the VML text box as its fallback.
#include "formats/docx/writer/OpenXmlExporter.h"

#include "formats/docx/writer/WordProcessingMLText.h"

#include <cmath>
#include <cstdlib>

using namespace richedit;

namespace {

// Namespace names are compared character by character by readers, so these strings must stay
// exactly as they are. The prefixes are written separately at each element.
constexpr std::u16string_view kWp = u"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::u16string_view kA = u"http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::u16string_view kPic = u"http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr std::u16string_view kWps = u"http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
constexpr std::u16string_view kWp14 = u"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing";
constexpr std::u16string_view kMc = u"http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::u16string_view kR = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships";

int64_t Emu(int32_t modelUnits) { return UnitConverter::ModelUnitsToEmu(modelUnits); }

// Inline pictures have no Shape, so the pointer has to be tested first; they count as not rotated.
bool UsesRotation(const TdxOpenXmlDrawingObject& object) { return object.Shape && object.Shape->UseRotation(); }

// True for both axes as soon as one uses a percentage. The caller's test for a nonzero value then
// decides for each axis.
bool UsesPercentOffset(const FloatingObjectProperties& p) { return p.UsePercentOffsetX() || p.UsePercentOffsetY(); }

}  // namespace

// Drawing objects ---------------------------------------------------------------------------------

TdxOpenXmlDrawingObject TdxOpenXmlExporter::CreateInlineDrawingObject(const InlinePicture& picture) const {
  // Shape isn't set for an inline picture, which is why later code tests the pointer before using
  // it. The fill colour travels in the drawing object itself instead.
  TdxOpenXmlDrawingObject object;
  object.IsInline = true;
  // Scales are percentages: 2000 at 33 gives 660, and 1001 at 50 gives 501 after rounding. Working
  // in double keeps the product from overflowing 32 bits.
  object.ActualSize = {int32_t(std::lround(double(picture.OriginalSize.Width) * picture.ScaleX / 100.0)),
                       int32_t(std::lround(double(picture.OriginalSize.Height) * picture.ScaleY / 100.0))};
  object.LockAspectRatio = picture.LockAspectRatio;
  object.FillColor = picture.FillColor;
  return object;
}

TdxOpenXmlDrawingObject TdxOpenXmlExporter::CreateFloatingDrawingObject(const FloatingObject& floating) const {
  TdxOpenXmlDrawingObject object;
  object.IsFloatingObject = true;
  object.Name = floating.Name;
  object.Properties = floating.Properties;
  object.ActualSize = floating.Properties.ActualSize;
  object.LockAspectRatio = floating.Properties.LockAspectRatio;
  object.UseLockAspectRatio = floating.Properties.UseLockAspectRatio();
  // Points into the floating object, which must therefore outlive the drawing object built from
  // it.
  object.Shape = &floating.Shape;
  return object;
}

// Runs ---------------------------------------------------------------------------------------------

void TdxOpenXmlExporter::ExportInlinePicture(const Run& run) {
  const auto& pictures = DocumentModel().InlinePictures;
  if (run.ObjectIndex < 0 || run.ObjectIndex >= int32_t(pictures.size())) return;
  const InlinePicture& picture = pictures[size_t(run.ObjectIndex)];
  // The image is exported before any element is opened, so a failure can return without leaving
  // half a drawing in the output.
  const std::optional<std::u16string> relationId = ExportImageReference(picture.ImageIndex);
  if (!relationId) return;
  // No run element is written here, unlike in ExportFloatingObjectAnchorRun. A drawing has to sit
  // in a run, so the caller must have one open.
  WriteWpStartElement(u"drawing");
  ExportPictureDrawing(CreateInlineDrawingObject(picture), *relationId);
  WriteWpEndElement();
}

void TdxOpenXmlExporter::ExportFloatingObjectAnchorRun(const Run& run) {
  const auto& objects = DocumentModel().FloatingObjects;
  if (run.ObjectIndex < 0 || run.ObjectIndex >= int32_t(objects.size())) return;
  const FloatingObject& object = objects[size_t(run.ObjectIndex)];
  if (object.IsTextBox) {
    // The run's properties are not written at this point; ExportTextBoxAlternateContent writes
    // them inside its first choice.
    WriteWpStartElement(u"r");
    ExportTextBoxAlternateContent(run, object);
    WriteWpEndElement();
    return;
  }
  const std::optional<std::u16string> relationId = ExportImageReference(object.ImageIndex);
  if (!relationId) return;
  WriteWpStartElement(u"r");
  ExportRunProperties(run);
  WriteWpStartElement(u"drawing");
  ExportPictureDrawing(CreateFloatingDrawingObject(object), *relationId);
  WriteWpEndElement();
  WriteWpEndElement();
}

// Pictures -----------------------------------------------------------------------------------------

void TdxOpenXmlExporter::StartDrawing(const TdxOpenXmlDrawingObject& object, int32_t id, const std::u16string& name,
                                      std::u16string_view uri) {
  // Leaves three elements open: the anchor or inline element, graphic and graphicData. The caller
  // writes its content into the last one and then has to call EndDrawing with the same object.
  WriteStartElement(u"wp", object.IsFloatingObject ? u"anchor" : u"inline", kWp);
  // Comes straight after the start element, because it begins with attributes, which can't follow
  // a child. The calls after it keep the child order the schema prescribes: positions, extent,
  // wrap, docPr, graphic.
  if (object.IsFloatingObject) ExportAnchorAttributesAndPositions(object);
  ExportExtentAndEffectExtent(object);
  if (object.IsFloatingObject) ExportWrap(object);
  ExportDocPr(object, id, name);
  WriteStartElement(u"a", u"graphic", kA);
  WriteStartElement(u"a", u"graphicData", kA);
  // Tells the reader what kind of content follows: the picture namespace for pictures, the Word
  // 2010 shape namespace for text boxes.
  WriteStringAttr(u"uri", uri);
}

void TdxOpenXmlExporter::EndDrawing(const TdxOpenXmlDrawingObject& object) {
  WriteEndElement();  // graphicData
  WriteEndElement();  // graphic
  // The relative sizes belong after the graphic but inside the anchor, so they are written between
  // these two closings. Inline drawings have none.
  if (object.IsFloatingObject) ExportRelativeSizes(object);
  WriteEndElement();
}

void TdxOpenXmlExporter::ExportPictureDrawing(const TdxOpenXmlDrawingObject& object, const std::u16string& relationId) {
  // Pictures and text boxes draw their ids from the same counter, so a text box and a picture
  // don't end up with the same number.
  const int32_t id = FDrawingElementId++;
  StartDrawing(object, id, object.Name.empty() ? u"Picture " + IntText(id) : object.Name, kPic);
  WriteStartElement(u"pic", u"pic", kPic);
  WriteStartElement(u"pic", u"nvPicPr", kPic);
  WriteStartElement(u"pic", u"cNvPr", kPic);
  WriteIntAttr(u"id", id);
  // The inner picture gets the numbered name even if the object has one of its own; that one goes
  // into docPr.
  WriteStringAttr(u"name", u"Picture " + IntText(id));
  WriteEndElement();
  // Written empty because the schema requires it between cNvPr and the end of nvPicPr.
  WriteStartElement(u"pic", u"cNvPicPr", kPic);
  WriteEndElement();
  WriteEndElement();
  WriteStartElement(u"pic", u"blipFill", kPic);
  WriteStartElement(u"a", u"blip", kA);
  WriteAttr(u"r", u"embed", relationId, kR);
  WriteEndElement();
  WriteStartElement(u"a", u"stretch", kA);
  // An empty fillRect has no insets, so the image is stretched over the whole shape.
  WriteStartElement(u"a", u"fillRect", kA);
  WriteEndElement();
  WriteEndElement();
  WriteEndElement();
  WriteStartElement(u"pic", u"spPr", kPic);
  ExportShapeProperties(object);
  WriteEndElement();
  WriteEndElement();  // pic
  EndDrawing(object);
}

void TdxOpenXmlExporter::ExportAnchorAttributesAndPositions(const TdxOpenXmlDrawingObject& object) {
  const FloatingObjectProperties& p = object.Properties;
  // Switches off the simplePos element written further down, which the schema still demands with
  // both coordinates. The real position comes from positionH and positionV.
  WriteStringAttr(u"simplePos", u"0");
  WriteBoolAttr(u"allowOverlap", p.AllowOverlap);
  WriteBoolAttr(u"behindDoc", p.IsBehindDoc);
  WriteBoolAttr(u"layoutInCell", p.LayoutInTableCell);
  WriteBoolAttr(u"locked", p.Locked);
  WriteIntAttr(u"relativeHeight", p.ZOrder);
  auto distance = [&](const char16_t* name, bool used, int32_t value) {
    // One twip is 635 EMU, so 180 twips give 114300. Distances that are unset, zero or negative
    // are left out. The product is formed in 64 bits to avoid overflow.
    if (used && value > 0) WriteIntAttr(name, int64_t(UnitConverter::ModelUnitsToTwips(value)) * 635);
  };
  distance(u"distB", p.UseBottomDistance(), p.BottomDistance);
  distance(u"distL", p.UseLeftDistance(), p.LeftDistance);
  distance(u"distR", p.UseRightDistance(), p.RightDistance);
  distance(u"distT", p.UseTopDistance(), p.TopDistance);
  if (p.UseHidden()) WriteBoolAttr(u"hidden", p.Hidden);
  // The first child of the anchor: any further attribute has to be written above this line.
  WriteStartElement(u"wp", u"simplePos", kWp);
  WriteStringAttr(u"x", u"0");
  WriteStringAttr(u"y", u"0");
  WriteEndElement();
  // A percent offset is offered to readers of Word 2010 drawings, with the length as fallback.
  auto position = [&](bool horizontal, bool percent) {
    if (!percent) {
      WriteFloatingObjectPosition(object, horizontal, false);
      return;
    }
    WriteStartElement(u"mc", u"AlternateContent", kMc);
    WriteStartElement(u"mc", u"Choice", kMc);
    // Names a namespace prefix, not a URI. A reader that knows the namespace takes this choice;
    // others take the fallback, which repeats the same axis as a length.
    WriteStringAttr(u"Requires", u"wp14");
    WriteFloatingObjectPosition(object, horizontal, true);
    WriteEndElement();
    WriteStartElement(u"mc", u"Fallback", kMc);
    WriteFloatingObjectPosition(object, horizontal, false);
    WriteEndElement();
    WriteEndElement();
  };
  // An alignment outranks a percentage, and a percentage of 0 is written as a plain length, so the
  // alternative appears only where it changes something.
  position(true, p.HorizontalPositionAlignment == ShapeHorizontalAlignment::None && UsesPercentOffset(p) &&
                     p.PercentOffsetX != 0);
  position(false, p.VerticalPositionAlignment == ShapeVerticalAlignment::None && UsesPercentOffset(p) &&
                      p.PercentOffsetY != 0);
}

void TdxOpenXmlExporter::WriteFloatingObjectPosition(const TdxOpenXmlDrawingObject& object, bool horizontal,
                                                     bool percent) {
  const FloatingObjectProperties& p = object.Properties;
  const TdxWordProcessingMLTables& tables = Tables();
  WriteStartElement(u"wp", horizontal ? u"positionH" : u"positionV", kWp);
  // A position type without an entry in the table is written as relative to the page.
  WriteStringAttr(u"relativeFrom",
                  horizontal ? ConvertValue(tables.ShapeHorizontalPositionTypes, p.HorizontalPositionType,
                                            ShapeHorizontalPositionType::Page)
                             : ConvertValue(tables.ShapeVerticalPositionTypes, p.VerticalPositionType,
                                            ShapeVerticalPositionType::Page));
  const bool aligned = horizontal ? p.HorizontalPositionAlignment != ShapeHorizontalAlignment::None
                                  : p.VerticalPositionAlignment != ShapeVerticalAlignment::None;
  // Exactly one of three children is written: the alignment if there is one, else the percentage
  // if asked for, else the offset in EMU. With an alignment the percent argument has no effect.
  if (aligned) {
    const TdxWordProcessingMLValue* align = horizontal
                                                ? tables.ShapeHorizontalAlignments.TryGetValue(p.HorizontalPositionAlignment)
                                                : tables.ShapeVerticalAlignments.TryGetValue(p.VerticalPositionAlignment);
    WriteStartElement(u"wp", u"align", kWp);
    if (align) WriteText(GetValueText(*align));
  } else if (percent) {
    WriteStartElement(u"wp14", horizontal ? u"pctPosHOffset" : u"pctPosVOffset", kWp14);
    WriteText(IntText(horizontal ? p.PercentOffsetX : p.PercentOffsetY));
  } else {
    WriteStartElement(u"wp", u"posOffset", kWp);
    WriteText(IntText(Emu(horizontal ? p.Offset.X : p.Offset.Y)));
  }
  WriteEndElement();
  WriteEndElement();
}

// Returns how far the box around the rotated rectangle differs from the unrotated one, on the left
// and at the top. The corners (x, y) and (x, -y), measured from the centre, are turned by the
// angle. A width of 200 and a height of 100 at 30 degrees give {11, 43}.
std::pair<int64_t, int64_t> TdxOpenXmlExporter::CalculateEffectExtent(int64_t width, int64_t height, int32_t degrees) {
  const int64_t x = width / 2, y = height / 2;
  const float theta = float(degrees) * 3.14159265358979f / 180.0f;
  const float s = std::sin(theta), c = std::cos(theta);
  const float fx = float(x), fy = float(y);
  const int64_t c1 = int64_t(fx * c - fy * s), d1 = int64_t(fx * s + fy * c);
  const int64_t c2 = int64_t(fx * c + fy * s), d2 = int64_t(fx * s - fy * c);
  int64_t l, t;
  // The corner that ends up farther out sideways gives half the new width, and the other corner
  // gives half the new height. In the 30 degree example c2 is 111 against c1 with 61, so l is 111
  // - 100 and t is 93 - 50.
  if (std::llabs(c1) > std::llabs(c2)) {
    l = std::llabs(std::llabs(c1) - std::llabs(x));
    t = std::llabs(std::llabs(d2) - std::llabs(y));
  } else {
    l = std::llabs(std::llabs(c2) - std::llabs(x));
    t = std::llabs(std::llabs(d1) - std::llabs(y));
  }
  // At a quarter turn either way the horizontal part is dropped: 200 by 100 at 90 degrees gives
  // {0, 50}.
  if ((degrees - 90) % 180 == 0) l = 0;
  return {l, t};
}

void TdxOpenXmlExporter::ExportExtentAndEffectExtent(const TdxOpenXmlDrawingObject& object) {
  // An extent can't be negative, so negative sizes are written as 0.
  const int64_t cx = Emu(std::max(0, object.ActualSize.Width)), cy = Emu(std::max(0, object.ActualSize.Height));
  WriteStartElement(u"wp", u"extent", kWp);
  WriteIntAttr(u"cx", cx);
  WriteIntAttr(u"cy", cy);
  WriteEndElement();
  if (!UsesRotation(object)) return;
  // Rotation is stored in 1/60000 degree, so 5400000 becomes 90. The integer division drops a part
  // of a degree, for this estimate only; the exact angle is written in ExportShapeProperties.
  const auto [l, t] = CalculateEffectExtent(cx, cy, object.Shape->Rotation / 60000);
  WriteStartElement(u"wp", u"effectExtent", kWp);
  WriteIntAttr(u"l", l);
  WriteIntAttr(u"t", t);
  // The shape turns about its centre, so it sticks out equally on opposite sides, and two numbers
  // are enough for four edges.
  WriteIntAttr(u"r", l);
  WriteIntAttr(u"b", t);
  WriteEndElement();
}

void TdxOpenXmlExporter::ExportWrap(const TdxOpenXmlDrawingObject& object) {
  const FloatingObjectProperties& p = object.Properties;
  // The wrap type is itself the element's name. A type without a table entry writes no wrap
  // element.
  const TdxWordProcessingMLValue* element = Tables().TextWrapTypes.TryGetValue(p.TextWrapType);
  if (!element) return;
  using WT = FloatingObjectTextWrapType;
  WriteStartElement(u"wp", GetValueText(*element), kWp);
  // The side is an attribute of the three types where text runs beside the object; the others
  // don't take it.
  if (p.TextWrapType == WT::Square || p.TextWrapType == WT::Tight || p.TextWrapType == WT::Through)
    WriteStringAttr(u"wrapText", ConvertValue(Tables().TextWrapSides, p.TextWrapSide, FloatingObjectTextWrapSide::Both));
  if (p.TextWrapType == WT::Tight || p.TextWrapType == WT::Through) {
    // Tight and through wrapping need a polygon. This one goes round the full rectangle and
    // returns to its start, so text follows the frame and not the outline of the image.
    WriteStartElement(u"wp", u"wrapPolygon", kWp);
    auto point = [&](const char16_t* name, int x, int y) {
      WriteStartElement(u"wp", name, kWp);
      WriteIntAttr(u"x", x);
      WriteIntAttr(u"y", y);
      WriteEndElement();
    };
    point(u"start", 0, 0);
    point(u"lineTo", 0, 21600);
    point(u"lineTo", 21600, 21600);
    point(u"lineTo", 21600, 0);
    point(u"lineTo", 0, 0);
    WriteEndElement();
  }
  WriteEndElement();
}

void TdxOpenXmlExporter::ExportDocPr(const TdxOpenXmlDrawingObject& object, int32_t id, const std::u16string& name) {
  WriteStartElement(u"wp", u"docPr", kWp);
  WriteIntAttr(u"id", id);
  WriteStringAttr(u"name", name);
  WriteEndElement();
  // Written just when the lock was set explicitly, so an object without the setting doesn't gain
  // one on saving.
  if (!object.UseLockAspectRatio) return;
  WriteStartElement(u"wp", u"cNvGraphicFramePr", kWp);
  WriteStartElement(u"a", u"graphicFrameLocks", kA);
  WriteBoolAttr(u"noChangeAspect", object.LockAspectRatio);
  WriteEndElement();
  WriteEndElement();
}

void TdxOpenXmlExporter::ExportRelativeSizes(const TdxOpenXmlDrawingObject& object) {
  const FloatingObjectProperties& p = object.Properties;
  // The percentage is written as stored, in thousandths of a percent: the reader turns "50%" into
  // 50000, and the same number goes out here.
  auto relative = [&](const char16_t* element, const std::u16string& from, const char16_t* percent, int32_t value) {
    WriteStartElement(u"wp14", element, kWp14);
    WriteStringAttr(u"relativeFrom", from);
    WriteStartElement(u"wp14", percent, kWp14);
    WriteText(IntText(value));
    WriteEndElement();
    WriteEndElement();
  };
  // Undoes the reader's cast to an integer. A value without a table entry is written as relative
  // to the page.
  if (p.UseRelativeWidth())
    relative(u"sizeRelH",
             ConvertValue(Tables().RelativeFromHorizontal, TdxFloatingObjectRelativeFromHorizontal(p.RelativeWidthFrom),
                          TdxFloatingObjectRelativeFromHorizontal::Page),
             u"pctWidth", p.RelativeWidth);
  if (p.UseRelativeHeight())
    relative(u"sizeRelV",
             ConvertValue(Tables().RelativeFromVertical, TdxFloatingObjectRelativeFromVertical(p.RelativeHeightFrom),
                          TdxFloatingObjectRelativeFromVertical::Page),
             u"pctHeight", p.RelativeHeight);
}

// Writes the children in the order the schema asks for: transform, geometry, fill, line. A new
// child has to be fitted into that order.
void TdxOpenXmlExporter::ExportShapeProperties(const TdxOpenXmlDrawingObject& object) {
  WriteStartElement(u"a", u"xfrm", kA);
  if (UsesRotation(object)) WriteIntAttr(u"rot", object.Shape->Rotation);
  WriteStartElement(u"a", u"off", kA);
  WriteStringAttr(u"x", u"0");
  WriteStringAttr(u"y", u"0");
  WriteEndElement();
  WriteStartElement(u"a", u"ext", kA);
  WriteIntAttr(u"cx", Emu(std::max(0, object.ActualSize.Width)));
  WriteIntAttr(u"cy", Emu(std::max(0, object.ActualSize.Height)));
  WriteEndElement();
  WriteEndElement();
  // The frame is a plain rectangle for pictures and text boxes alike.
  WriteStartElement(u"a", u"prstGeom", kA);
  WriteStringAttr(u"prst", u"rect");
  WriteEndElement();
  if (object.Shape) {
    const Shape& shape = *object.Shape;
    if (shape.UseFillColor()) ExportFill(shape.FillColor);
    // The line is written only with a colour; an outline width alone produces nothing. The fill
    // inside the line element colours the line, not the shape.
    if (shape.UseOutlineColor()) {
      WriteStartElement(u"a", u"ln", kA);
      if (shape.UseOutlineWidth()) WriteIntAttr(u"w", int64_t(UnitConverter::ModelUnitsToTwips(shape.OutlineWidth)) * 635);
      ExportFill(shape.OutlineColor);
      WriteEndElement();
    }
  }
  // An inline picture has no Shape, so the fill above was skipped and this one can't be a second.
  // An empty colour writes an explicit noFill.
  if (object.IsInline) ExportFill(object.FillColor);
}

int32_t TdxOpenXmlExporter::ConvertAlpha(uint8_t alpha) {
  // Rounds to a whole percent before scaling to thousandths: 128 is 50.2 percent and gives 50000,
  // while 255 gives 100000.
  return int32_t(std::nearbyint(double(alpha) / 255.0 * 100.0)) * 1000;
}

void TdxOpenXmlExporter::ExportFill(Color color) {
  if (IsEmptyColor(color)) {
    WriteStartElement(u"a", u"noFill", kA);
    WriteEndElement();
    return;
  }
  WriteStartElement(u"a", u"solidFill", kA);
  WriteStartElement(u"a", u"srgbClr", kA);
  // The top byte of a colour is its opacity and is masked off here: 0x80112233 gives "112233" and
  // an alpha of 128, written below as 50000.
  WriteStringAttr(u"val", HexDigits(color & 0xFFFFFFu, 6));
  const uint8_t alpha = uint8_t(color >> 24);
  // Full opacity is the default, so the alpha element is left out for it.
  if (alpha != 255) {
    WriteStartElement(u"a", u"alpha", kA);
    WriteIntAttr(u"val", ConvertAlpha(alpha));
    WriteEndElement();
  }
  WriteEndElement();
  WriteEndElement();
}

// Text boxes ---------------------------------------------------------------------------------------

void TdxOpenXmlExporter::ExportTextBoxAlternateContent(const Run& run, const FloatingObject& floating) {
  const TdxOpenXmlDrawingObject object = CreateFloatingDrawingObject(floating);
  WriteStartElement(u"mc", u"AlternateContent", kMc);
  WriteStartElement(u"mc", u"Choice", kMc);
  // Refers to the prefix of the shape element below. Readers that don't know that namespace skip
  // this choice and use the fallback.
  WriteStringAttr(u"Requires", u"wps");
  ExportRunProperties(run);
  WriteWpStartElement(u"drawing");
  const int32_t id = FDrawingElementId++;
  // The name is worked out once and passed to the fallback too, so both forms of the text box
  // carry the same one.
  const std::u16string name = object.Name.empty() ? u"Text Box " + IntText(id) : object.Name;
  StartDrawing(object, id, name, kWps);
  WriteStartElement(u"wps", u"wsp", kWps);
  // Marked as a text box, so that readers give it a text frame.
  WriteStartElement(u"wps", u"cNvSpPr", kWps);
  WriteStringAttr(u"txBox", u"1");
  WriteEndElement();
  WriteStartElement(u"wps", u"spPr", kWps);
  ExportShapeProperties(object);
  WriteEndElement();
  WriteStartElement(u"wps", u"txbx", kWps);
  ExportTextBoxContent(floating);
  WriteEndElement();
  // Body properties must follow the text content inside the shape element.
  ExportTextBoxBodyProperties(floating.TextBox);
  WriteEndElement();  // wsp
  // Closes what StartDrawing opened, so the shape element has to be closed before it.
  EndDrawing(object);
  WriteWpEndElement();  // drawing
  WriteEndElement();  // Choice
  WriteStartElement(u"mc", u"Fallback", kMc);
  ExportVmlTextBox(floating, name);
  WriteEndElement();
  WriteEndElement();
}

void TdxOpenXmlExporter::ExportTextBoxBodyProperties(const TextBoxProperties& t) {
  WriteStartElement(u"wps", u"bodyPr", kWps);
  // Attributes are written just for properties that were set, which leaves the reader's defaults
  // in force for the rest. They all have to precede the child element at the end.
  if (t.UseWrapText()) WriteStringAttr(u"wrap", t.WrapText ? u"square" : u"none");
  if (t.UseLeftMargin()) WriteIntAttr(u"lIns", Emu(t.LeftMargin));
  if (t.UseTopMargin()) WriteIntAttr(u"tIns", Emu(t.TopMargin));
  if (t.UseRightMargin()) WriteIntAttr(u"rIns", Emu(t.RightMargin));
  if (t.UseBottomMargin()) WriteIntAttr(u"bIns", Emu(t.BottomMargin));
  if (t.UseVerticalAlignment())
    WriteStringAttr(u"anchor", ConvertValue(Tables().TextBoxVerticalAlignments, t.VerticalAlignment, VerticalAlignment::Top));
  if (t.UseUpright()) WriteBoolAttr(u"upright", t.Upright);
  // There are three states: grow to fit the text, keep the size, and not given, which writes no
  // element.
  if (t.UseResizeShapeToFitText()) {
    WriteStartElement(u"a", t.ResizeShapeToFitText ? u"spAutoFit" : u"noAutofit", kA);
    WriteEndElement();
  }
  WriteEndElement();
}
