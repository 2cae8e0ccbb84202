// The HTML reader's CSS parser: the declaration parser with its table of 103
// property handlers, which write what a declaration says into the property
// set being built, and the border readers that tag attributes share.
#pragma once

#include "formats/html/CssParser.h"

class TdxCssParser : public TdxCustomCssParser {
 public:
  explicit TdxCssParser(richedit::DocumentModel& model) : TdxCustomCssParser(model) {}
  // The one table of the program.
  const TdxCssKeywordTranslatorTable& GetCssKeywordTable() const override;
};

// A new table of the 103 handlers.
std::unique_ptr<TdxCssKeywordTranslatorTable> CreateCssKeywordTable();

// The HTML font-size scale: the double font size of size 1..7 (7.5 to 36 points).
int32_t HtmlFontSizeToDoubleFontSize(int32_t size);

// Border readers.  A width: "thin", "medium", "thick" (2, 4, 6 pixels), a
// bare integer (pixels) or a length; relative lengths give fiftieths of a
// percent, unreadable text a Nil unit.
richedit::WidthUnit ImportBorderWidthCore(std::u16string_view text);
// none, dotted, dashed, double, inset, outset, solid; false for other words.
bool ImportBorderLineStyle(std::u16string_view text, richedit::BorderLineStyle& style);
// Width, line style and colour words (and an rgb(...) colour) of one side.
void ImportBorderSide(std::u16string_view text, TdxHtmlBorderProperty& side);
// One to four values for top, right, bottom and left.
void ImportBordersLineStyles(std::u16string_view text, TdxHtmlBordersProperties& borders);
void ImportBordersColors(std::u16string_view text, TdxHtmlBordersProperties& borders);
void ImportBordersWidths(std::u16string_view text, TdxHtmlBordersProperties& borders);
