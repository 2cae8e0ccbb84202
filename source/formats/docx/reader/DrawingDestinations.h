// Drawings, VML shapes and text boxes: the destinations of "drawing",
// "pict" and "object" collect one floating-object record each and insert an
// inline picture run or a floating object (picture or text box) when their
// element closes.  Shape fill, outline and rotation come from DrawingML
// shape properties or from the VML shape's attributes; text boxes are
// stories of their own.
#pragma once

#include "formats/containers/richtext/FloatingObjectImportInfo.h"
#include "formats/docx/reader/OpenXmlDestinations.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dxOpenXmlNamespaces {
inline constexpr std::u16string_view kWordProcessingDrawing2010 =
    u"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing";
inline constexpr std::u16string_view kVmlOffice = u"urn:schemas-microsoft-com:office:office";
}  // namespace dxOpenXmlNamespaces

// The one colour scheme that scheme colours are resolved against (the
// package's theme is not read): opaque colours by name, exact case.
class TdxColorScheme {
 public:
  // The empty colour (0) for a name not in the scheme.
  static richedit::Color GetColorByName(std::u16string_view name);
};

// EMU to model units, rounded to the nearest (halves to even), saturated.
int32_t dxEmuToModelUnitsRounded(int64_t emu);
// A double as a 32-bit integer: NaN 0, clamped (the fraction is cut).
int32_t dxSaturate(double value);
// An attribute of a namespace; none when absent.
std::optional<std::u16string> dxNamespacedAttribute(const TdxXmlReader& reader, std::u16string_view name,
                                                    std::u16string_view namespaceUri);

// "txbx" of a word-processing shape and "textbox" of a VML shape: the
// content is read into a new text-box story, which the record receives when
// the element closes.  A text box cut off by damage gives its story back.
class TdxTextBoxDestination : public TdxElementDestination {
 public:
  TdxTextBoxDestination(TdxOpenXmlImporter& importer, TdxFloatingObjectImportInfo& info);
  ~TdxTextBoxDestination() override;
  const TdxElementHandlerTable& ElementHandlerTable() const override;
  void ProcessElementOpen(TdxXmlReader& reader) override;
  void ProcessElementClose(TdxXmlReader& reader) override;

 private:
  TdxFloatingObjectImportInfo& FInfo;
  std::unique_ptr<richedit::PieceTable> FContent;
  bool FPushed = false;
};

// The VML "inset" attribute: left, top, right, bottom; a missing, unreadable
// or negative value takes its side's default (144, 72, 144, 72 twips).
void dxApplyTextBoxInset(richedit::TextBoxProperties& properties, std::u16string_view inset);

// Appends an inline picture run at the input position (scales in percent;
// fill colour 0 none).
void dxAppendInlinePicture(TdxOpenXmlImporter& importer, int32_t image, float scaleX, float scaleY,
                           richedit::Color fillColor);

