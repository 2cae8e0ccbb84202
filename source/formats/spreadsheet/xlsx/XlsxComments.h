// Cell comments of a worksheet: the comments part (authors, and per cell
// the rich text) makes one hidden comment container per comment; the VML
// drawing then gives each its look, visibility and place.
#pragma once

#include "formats/spreadsheet/xlsx/XLSXReader.h"

#include <vector>

class TdxXLSXCommentsReader : public TdxXLSXCustomDocumentReader {
 public:
  TdxXLSXCommentsReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName, TdxSpreadSheetTableView& view);
  std::vector<std::u16string> Authors;

 private:
  TdxSpreadSheetTableView& view_;
};

class TdxXLSXCommentContainersReader : public TdxXLSXCustomDocumentReader {
 public:
  TdxXLSXCommentContainersReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName, TdxSpreadSheetTableView& view);
  TdxSpreadSheetTableView& View() { return view_; }

 private:
  TdxSpreadSheetTableView& view_;
};

// VML texts shared with the writer.
namespace TdxXLSXVML {
constexpr TdxAlphaColor kInfoBackground = 0xFFFFFFE1;  // the tooltip background
// "#RRGGBB [80]", "infoBackground", a colour name; black when unknown.
TdxAlphaColor DecodeColor(std::u16string_view text);
// "", "50%", "32768f", "128": the alpha (255 opaque); "5.5%" is a conversion error.
int DecodeOpacity(std::u16string_view text);
// A CSS length ("107.25pt", "10px", "1in", "2cm", "5mm") in pixels; false when it does not parse.
bool TryLengthToPixels(std::u16string_view text, double& pixels);
}  // namespace TdxXLSXVML
