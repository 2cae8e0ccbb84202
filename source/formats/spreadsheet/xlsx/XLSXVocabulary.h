// The words of an Office Open XML spreadsheet package shared by its reader
// and writer: part names, content types, relationship types, the text
// forms of the model's enumerations, unit conversions and the relationship
// collection of a part.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// --- parts, content types, relationship types -------------------------------

inline constexpr char16_t sdxXLSXMainNamespace[] = u"http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr char16_t sdxXLSXContentTypesFileName[] = u"[Content_Types].xml";
inline constexpr char16_t sdxXLSXRelsFileName[] = u"_rels/.rels";
inline constexpr char16_t sdxXLSXCorePropertiesFileName[] = u"docProps/core.xml";
inline constexpr char16_t sdxXLSXWorkbookFileName[] = u"xl/workbook.xml";
inline constexpr char16_t sdxXLSXStylesFileName[] = u"xl/styles.xml";
inline constexpr char16_t sdxXLSXSharedStringsFileName[] = u"xl/sharedStrings.xml";
inline constexpr char16_t sdxXLSXWorksheetFileNameTemplate[] = u"xl/worksheets/sheet%d.xml";

inline constexpr char16_t sdxXLSXWorkbookContentType[] =
    u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr char16_t sdxXLSXWorkbookTemplateContentType[] =
    u"application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
inline constexpr char16_t sdxXLSXWorksheetContentType[] =
    u"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr char16_t sdxXLSXStylesContentType[] =
    u"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr char16_t sdxXLSXSharedStringsContentType[] =
    u"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
inline constexpr char16_t sdxXLSXDrawingContentType[] = u"application/vnd.openxmlformats-officedocument.drawing+xml";
inline constexpr char16_t sdxXLSXCommentsContentType[] =
    u"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";
inline constexpr char16_t sdxXLSXRelationshipsContentType[] = u"application/vnd.openxmlformats-package.relationships+xml";
inline constexpr char16_t sdxXLSXCorePropertiesContentType[] = u"application/vnd.openxmlformats-package.core-properties+xml";

inline constexpr char16_t sdxXLSXOfficeDocumentRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr char16_t sdxXLSXCorePropertiesRelationship[] =
    u"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr char16_t sdxXLSXWorksheetRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr char16_t sdxXLSXStylesRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr char16_t sdxXLSXSharedStringsRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr char16_t sdxXLSXThemeRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";
inline constexpr char16_t sdxXLSXExternalLinkRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLink";
inline constexpr char16_t sdxXLSXExternalLinkPathRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLinkPath";
inline constexpr char16_t sdxXLSXCommentsRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
inline constexpr char16_t sdxXLSXVMLDrawingRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing";
inline constexpr char16_t sdxXLSXDrawingRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
inline constexpr char16_t sdxXLSXHyperlinkRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr char16_t sdxXLSXImageRelationship[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// Prefixes the reader expects (names are matched as written).
inline constexpr char16_t sdxXLSXRelationshipsPrefix[] = u"r";
inline constexpr char16_t sdxXLSXDrawingPrefix[] = u"a";

// Whether a lower-cased content type names a workbook part (empty: none given).
bool dxXLSXIsWorkbookContentType(std::u16string_view contentType);

// --- enumeration texts ---------------------------------------------------------

enum class TdxSpreadSheetXLSXCellType : uint8_t { sxctUnknown, sxctUndefined, sxctBoolean, sxctError, sxctFloat,
  sxctSharedString, sxctString, sxctInlineString, sxctDateTime, sxctFormula, sxctRichText };

namespace TdxSpreadSheetXLSXHelper {
TdxSpreadSheetDataAlignHorz StringToAlignHorz(std::u16string_view s);
TdxSpreadSheetDataAlignVert StringToAlignVert(std::u16string_view s);
TdxSpreadSheetCellBorderStyle StringToBorderStyle(std::u16string_view s);
TdxSpreadSheetXLSXCellType StringToCellType(std::u16string_view s);
TdxSpreadSheetCellFillStyle StringToFillStyle(std::u16string_view s);
TdxSpreadSheetTableViewOptionsPrintSourceCellComments StringToPrintCellComments(std::u16string_view s);
TdxSpreadSheetTableViewOptionsPrintSourceErrorIndication StringToPrintErrorIndication(std::u16string_view s);
TdxSpreadSheetTableViewOptionsPrintPageOrientation StringToPageOrientation(std::u16string_view s);
TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder StringToPageOrder(std::u16string_view s);
TdxSpreadSheetPenStyle StringToPenStyle(std::u16string_view s);
TdxHashAlgorithmType StringToHashAlgorithm(std::u16string_view s);
std::u16string HashAlgorithmToString(TdxHashAlgorithmType type);  // "" for none
// The element names of the border sides in TcxBorder order.
extern const char16_t* const BorderNames[4];
// The texts of the model's enumerations, in their order.
extern const char16_t* const AlignHorzNames[7];
extern const char16_t* const AlignVertNames[5];
extern const char16_t* const BorderStyleNames[15];
extern const char16_t* const FillStyleNames[18];
extern const char16_t* const PageOrientationNames[3];
extern const char16_t* const PageOrderNames[3];
extern const char16_t* const ErrorIndicationNames[5];
}  // namespace TdxSpreadSheetXLSXHelper

// --- units and references ---------------------------------------------------------

namespace TdxXLSXUtils {
// "RRGGBB", "AARRGGBB", with or without "#"; short texts are padded with
// zeros; "" gives clNone.  False when the text holds no hex digits.
TColor DecodeColor(std::u16string_view hex, bool* ok = nullptr);
int DecodeColorAlpha(int64_t value);
double DecodePercents(int64_t value);
int DecodePositiveFixedAngle(int64_t value);
std::u16string GetRelsFileNameForFile(std::u16string_view fileName);
}  // namespace TdxXLSXUtils

// Booleans of attributes: an integer (non-zero true) or "true" ignoring case.
bool dxXLSXStringToBoolean(std::u16string_view s);
// Numbers with "." as the decimal separator; false when the whole text is no number.
bool dxXLSXTryStringToFloat(std::u16string_view s, double& value);
bool dxXLSXTryStringToInteger(std::u16string_view s, int64_t& value);
// "B3", "A1:C4", "$A:$B" (whole columns), "$1:$2" (whole rows), with an
// optional sheet prefix that is dropped; the invalid area when it does not parse.
TdxSpreadSheetArea dxXLSXStringToArea(std::u16string_view reference);
// The "_xFFFF_" escapes of texts decoded.
std::u16string dxXLSXDecodeEscapes(std::u16string_view text);

// --- relationships --------------------------------------------------------------

struct TdxXLSXRelationship {
  std::u16string ID, Target, TargetType, Mode;
};

class TdxXLSXRelationships {
 public:
  std::u16string AddNew(std::u16string target, std::u16string type, std::u16string mode = {});
  void AddOrUpdate(const std::u16string& id, std::u16string target, std::u16string mode, std::u16string type);
  const TdxXLSXRelationship* Find(std::u16string_view id) const;
  const TdxXLSXRelationship* FindByTarget(std::u16string_view target) const;
  const TdxXLSXRelationship* FindByType(std::u16string_view type) const;
  // Raises EdxSpreadSheetError "The %s is not registered".
  std::u16string GetIdByTarget(std::u16string_view target) const;
  void Clear() { items_.clear(); }
  size_t Count() const { return items_.size(); }
  const std::vector<TdxXLSXRelationship>& Items() const { return items_; }

 private:
  std::vector<TdxXLSXRelationship> items_;
};
