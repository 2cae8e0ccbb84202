// Inline pictures and floating objects of the content exporter.
#include "formats/rtf/RtfExporter.h"

#include "formats/rtf/RtfPictureExporter.h"
#include "formats/rtf/RtfShapeDestinations.h"

#include <algorithm>

using namespace richedit;

namespace {

// Also true for empty text, since all_of holds over nothing. Only spaces and tabs count as blank.
bool IsBlank(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t ch) { return ch == u' ' || ch == u'\t'; });
}

}  // namespace

// Both indexes are checked before a group is opened, so a run whose picture or image does not
// exist writes nothing and leaves the braces balanced.
void TdxRtfContentExporter::ExportInlinePictureRun(const Run& run) {
  const richedit::DocumentModel& model = DocumentModel();
  if (run.ObjectIndex < 0 || run.ObjectIndex >= int32_t(model.InlinePictures.size())) return;
  const InlinePicture& picture = model.InlinePictures[size_t(run.ObjectIndex)];
  if (picture.ImageIndex < 0 || picture.ImageIndex >= model.Images.Count()) return;
  TdxRtfPictureSource source{&model.Images[picture.ImageIndex], picture.OriginalSize, picture.ScaleX, picture.ScaleY};
  // The group keeps the run's character formatting to the picture; without it the formatting would
  // run on into the text that follows.
  FRtfBuilder->OpenGroup();
  FCharacterPropertiesExporter->WriteCharacterProperties(MergedCharacterProperties(run));
  TdxRtfInlinePictureExportStrategy().Export(*FRtfBuilder, source, FOptions->Compatibility.DuplicateObjectAsMetafile);
  FRtfBuilder->CloseGroup();
}

// Writes the shape into three nested groups: the run's formatting, \shp and \*\shpinst. Position,
// wrapping and shape properties come first, then either the text box content or the picture. An
// object index out of range writes nothing, as the check comes before the first group.
void TdxRtfContentExporter::ExportFloatingObjectAnchorRun(const Run& run) {
  const richedit::DocumentModel& model = DocumentModel();
  if (run.ObjectIndex < 0 || run.ObjectIndex >= int32_t(model.FloatingObjects.size())) return;
  const FloatingObject& object = model.FloatingObjects[size_t(run.ObjectIndex)];
  const FloatingObjectProperties& f = object.Properties;
  const richedit::Shape& shape = object.Shape;
  const auto& units = model.UnitConverter;
  TdxRtfBuilder& b = *FRtfBuilder;
  // The anchor's own formatting around the shape, as for inline pictures.
  b.OpenGroup();
  FCharacterPropertiesExporter->WriteCharacterProperties(MergedCharacterProperties(run));
  b.OpenGroup();
  b.WriteCommand("\\shp");
  b.OpenGroup();
  // The \* lets a reader that does not know this destination skip the whole group instead of
  // showing its content as text.
  b.WriteCommand("\\*\\shpinst");
  try {
    const int32_t x = units.ModelUnitsToTwips(f.Offset.X), y = units.ModelUnitsToTwips(f.Offset.Y);
    const int32_t w = units.ModelUnitsToTwips(f.ActualSize.Width), h = units.ModelUnitsToTwips(f.ActualSize.Height);
    const int32_t angle = shape.UseRotation() ? units.ModelUnitsToFD(shape.Rotation) : 0;
    // A rotation that exchanges width and height gets the exchanged
    // rectangle around the same centre, which readers turn back.
    const bool swap = dxRtfShouldSwapSize(angle);
    // A shape of 2000 by 1000 at 0,0 has its centre at 1000,500. Exchanged it is 1000 by 2000, so
    // its origin moves to 500,-500 and its right and bottom edges both come to 1500. A negative
    // origin is therefore normal here.
    const Point32 origin = swap ? dxRtfRotatedShapeOrigin({x, y}, {w, h}) : Point32{x, y};
    // Held in 64 bits so that the sums below cannot overflow before they are clamped: a left edge
    // of 2147483000 with a width of 1440 ends at 2147483647 instead of wrapping to a negative
    // value.
    const int64_t width = swap ? h : w, height = swap ? w : h;
    b.WriteCommand("\\shpleft", origin.X);
    b.WriteCommand("\\shptop", origin.Y);
    b.WriteCommand("\\shpright", int32_t(std::clamp<int64_t>(origin.X + width, INT32_MIN, INT32_MAX)));
    b.WriteCommand("\\shpbottom", int32_t(std::clamp<int64_t>(origin.Y + height, INT32_MIN, INT32_MAX)));

    using W = FloatingObjectTextWrapType;
    // None and Inline share the value 3, and only None adds \shpfblwtxt to say whether the shape
    // lies behind the text. There is no default case, so a value outside the enumeration would
    // write no wrapping at all.
    switch (f.TextWrapType) {
      case W::None:
        b.WriteCommand("\\shpwr", 3);
        b.WriteCommand("\\shpfblwtxt", f.IsBehindDoc ? 1 : 0);
        break;
      case W::TopAndBottom: b.WriteCommand("\\shpwr", 1); break;
      case W::Square: b.WriteCommand("\\shpwr", 2); break;
      case W::Inline: b.WriteCommand("\\shpwr", 3); break;
      case W::Tight: b.WriteCommand("\\shpwr", 4); break;
      case W::Through: b.WriteCommand("\\shpwr", 5); break;
    }
    if (f.UseHorizontalPositionType()) {
      using H = ShapeHorizontalPositionType;
      // A type other than page or column falls back to the margin, because this older keyword has
      // just these three forms. The exact type follows below as posrelh.
      b.WriteCommand(f.HorizontalPositionType == H::Page     ? "\\shpbxpage"
                     : f.HorizontalPositionType == H::Column ? "\\shpbxcolumn"
                                                             : "\\shpbxmargin");
      // Tells readers that understand posrelh to use it in place of the keyword just written,
      // which stays for those that do not.
      b.WriteCommand("\\shpbxignore");
    }
    if (f.UseVerticalPositionType()) {
      using V = ShapeVerticalPositionType;
      // The vertical fallback is the paragraph, not the margin as in the horizontal case.
      b.WriteCommand(f.VerticalPositionType == V::Page     ? "\\shpbypage"
                     : f.VerticalPositionType == V::Margin ? "\\shpbymargin"
                                                           : "\\shpbypara");
      b.WriteCommand("\\shpbyignore");
    }
    if (f.ZOrder != 0) b.WriteCommand("\\shpz", f.ZOrder);
    if (f.UseTextWrapSide()) b.WriteCommand("\\shpwrk", int32_t(f.TextWrapSide));
    if (f.UseLocked() && f.Locked) b.WriteCommand("\\shplockanchor");

    if (shape.UseRotation()) b.WriteShapeIntegerProperty("rotation", angle);
    if (IsEmptyColor(shape.OutlineColor)) b.WriteShapeBoolProperty("fLine", false);
    // The line colour depends on the width: without a set width above zero neither property is
    // written, even if a colour is set.
    if (shape.UseOutlineWidth() && shape.OutlineWidth > 0) {
      // The width is above zero here, so only the upper end needs a limit before the 64-bit result
      // is narrowed.
      b.WriteShapeIntegerProperty("lineWidth", int32_t(std::min<int64_t>(units.ModelUnitsToEmu(shape.OutlineWidth), INT32_MAX)));
      if (shape.UseOutlineColor() && !IsEmptyColor(shape.OutlineColor))
        b.WriteShapeColorProperty("lineColor", shape.OutlineColor);
    }
    // fFilled is written in both cases, so the result does not depend on what a reader assumes
    // when the property is absent.
    if (!shape.UseFillColor() || IsEmptyColor(shape.FillColor)) {
      b.WriteShapeBoolProperty("fFilled", false);
    } else {
      b.WriteShapeBoolProperty("fFilled", true);
      b.WriteShapeColorProperty("fillColor", shape.FillColor);
    }

    if (f.UseHorizontalPositionAlignment()) b.WriteShapeIntegerProperty("posh", int32_t(f.HorizontalPositionAlignment));
    if (f.UseHorizontalPositionType()) b.WriteShapeIntegerProperty("posrelh", int32_t(f.HorizontalPositionType));
    if (f.UseVerticalPositionAlignment()) b.WriteShapeIntegerProperty("posv", int32_t(f.VerticalPositionAlignment));
    if (f.UseVerticalPositionType()) b.WriteShapeIntegerProperty("posrelv", int32_t(f.VerticalPositionType));
    if (f.UseLayoutInTableCell()) b.WriteShapeBoolProperty("fLayoutInCell", f.LayoutInTableCell);
    if (f.UseAllowOverlap()) b.WriteShapeBoolProperty("fAllowOverlap", f.AllowOverlap);
    if (f.UseLockAspectRatio()) b.WriteShapeBoolProperty("fLockAspectRatio", f.LockAspectRatio);
    if (f.UseHidden()) b.WriteShapeBoolProperty("fHidden", f.Hidden);
    b.WriteShapeBoolProperty("fBehindDocument", f.IsBehindDoc);
    // Clamped at both ends, unlike the line width, because nothing here rules out negative
    // distances or margins.
    const auto emu = [&](int32_t value) {
      return int32_t(std::clamp<int64_t>(units.ModelUnitsToEmu(value), INT32_MIN, INT32_MAX));
    };
    // The default is converted to model units so that it is compared in the unit the distances are
    // stored in. Left and right distances equal to it are left out; top and bottom ones have no
    // such test and are written whenever set.
    const int32_t defaultDistance = units.EmuToModelUnits(114305);
    if (f.UseLeftDistance() && f.LeftDistance != defaultDistance) b.WriteShapeIntegerProperty("dxWrapDistLeft", emu(f.LeftDistance));
    if (f.UseRightDistance() && f.RightDistance != defaultDistance)
      b.WriteShapeIntegerProperty("dxWrapDistRight", emu(f.RightDistance));
    if (f.UseTopDistance()) b.WriteShapeIntegerProperty("dyWrapDistTop", emu(f.TopDistance));
    if (f.UseBottomDistance()) b.WriteShapeIntegerProperty("dyWrapDistBottom", emu(f.BottomDistance));
    if (f.UseRelativeWidth()) {
      b.WriteShapeIntegerProperty("sizerelh", f.RelativeWidthFrom);
      // Integer division drops the last two digits, so 50050 is written as 500.
      b.WriteShapeIntegerProperty("pctHoriz", f.RelativeWidth / 100);
    }
    if (f.UseRelativeHeight()) {
      b.WriteShapeIntegerProperty("sizerelv", f.RelativeHeightFrom);
      b.WriteShapeIntegerProperty("pctVert", f.RelativeHeight / 100);
    }
    if (f.UsePercentOffsetX() && f.PercentOffsetX != 0) b.WriteShapeIntegerProperty("pctHorizPos", f.PercentOffsetX / 100);
    if (f.UsePercentOffsetY() && f.PercentOffsetY != 0) b.WriteShapeIntegerProperty("pctVertPos", f.PercentOffsetY / 100);
    // Escaped: a name cannot close the property or the shape.
    if (!IsBlank(object.Name)) b.WriteShapeTextProperty("wzName", object.Name);

    // A text box without content gets neither \shptxt nor a picture, because the picture branch
    // requires an object that is not a text box.
    if (object.IsTextBox && object.TextBoxContent) {
      const TextBoxProperties& box = object.TextBox;
      if (box.UseLeftMargin()) b.WriteShapeIntegerProperty("dxTextLeft", emu(box.LeftMargin));
      if (box.UseRightMargin()) b.WriteShapeIntegerProperty("dxTextRight", emu(box.RightMargin));
      if (box.UseTopMargin()) b.WriteShapeIntegerProperty("dyTextTop", emu(box.TopMargin));
      if (box.UseBottomMargin()) b.WriteShapeIntegerProperty("dyTextBottom", emu(box.BottomMargin));
      if (box.UseResizeShapeToFitText()) b.WriteShapeBoolProperty("fFitShapeToText", box.ResizeShapeToFitText);
      // Written only when wrapping is explicitly turned off; a box that wraps, or does not say,
      // writes nothing.
      if (box.UseWrapText() && !box.WrapText) b.WriteShapeIntegerProperty("WrapText", 2);
      b.OpenGroup();
      b.WriteCommand("\\shptxt");
      try {
        // The content is exported as a piece table of its own while \shptxt is open, so its
        // paragraphs land inside the shape.
        PerformExportPieceTable(*object.TextBoxContent, [this] { ExportPieceTable(); });
      } catch (...) {
        // Closes \shptxt alone. The rethrown exception reaches the outer handler, which closes the
        // other three groups, so each opened group is closed exactly once.
        b.CloseGroup();
        throw;
      }
      b.CloseGroup();
    } else if (!object.IsTextBox && object.ImageIndex >= 0 && object.ImageIndex < model.Images.Count()) {
      const OfficeImage& image = model.Images[object.ImageIndex];
      // An object without a recorded original size uses its actual size, so the picture is not
      // written with a zero size.
      const Size32 original = object.OriginalSize == Size32{} ? f.ActualSize : object.OriginalSize;
      TdxRtfPictureSource source{&image, original, 100.0f, 100.0f};
      TdxRtfFloatingObjectPictureExportStrategy().Export(b, source, FOptions->Compatibility.DuplicateObjectAsMetafile);
    }
  } catch (...) {
    // Closes \shpinst, \shp and the formatting group in that order before passing the exception
    // on, so a caller that catches it can continue with a balanced builder.
    b.CloseGroup();
    b.CloseGroup();
    b.CloseGroup();
    throw;
  }
  b.CloseGroup();
  b.CloseGroup();
  b.CloseGroup();
}
