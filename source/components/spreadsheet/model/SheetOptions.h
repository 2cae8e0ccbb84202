// Print, protection and metadata options of sheets and workbooks.  Plain
// values, copied with their sheet or workbook.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// --- printing ------------------------------------------------------------

enum class TdxSpreadSheetTableViewOptionsPrintPageOrientation : uint8_t { oppoDefault, oppoLandscape, oppoPortrait };
enum class TdxSpreadSheetTableViewOptionsPrintPageScaleMode : uint8_t { oppsmDefault, oppsmAdjustToScale, oppsmFitToPage };
enum class TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder : uint8_t { opppDefault, opppDownThenOver, opppOverThenDown };
enum class TdxSpreadSheetTableViewOptionsPrintSourceErrorIndication : uint8_t { pseiDefault, pseiBlank, pseiDash, pseiDisplayText, pseiNA };
enum class TdxSpreadSheetTableViewOptionsPrintSourceCellComments : uint8_t { psccNone, psccAsDisplayed, psccAtEnd };

// Margins in inches, as the files give them.
struct TdxSpreadSheetTableViewOptionsPrintPageMargins {
  bool Assigned = false;
  double Left = 0.7, Top = 0.75, Right = 0.7, Bottom = 0.75, Header = 0.3, Footer = 0.3;
  bool operator==(const TdxSpreadSheetTableViewOptionsPrintPageMargins&) const = default;
};

struct TdxSpreadSheetTableViewOptionsPrintPagePaper {
  bool Assigned = false;
  int SizeID = 0;  // the files' paper size ids (1 Letter, 9 A4 …), 0 none
  double CustomWidth = 0, CustomHeight = 0;  // millimetres, of a custom size
  bool operator==(const TdxSpreadSheetTableViewOptionsPrintPagePaper&) const = default;
};

struct TdxSpreadSheetTableViewOptionsPrintPage {
  TdxSpreadSheetTableViewOptionsPrintPageMargins Margins;
  TdxSpreadSheetTableViewOptionsPrintPagePaper Paper;
  int Scale = 100;  // percent
  int FitToWidth = 1, FitToHeight = 1;  // pages, 0 automatic
  int FirstPageNumber = 0;  // 0: automatic
  TdxSpreadSheetTableViewOptionsPrintPageOrientation Orientation = TdxSpreadSheetTableViewOptionsPrintPageOrientation::oppoDefault;
  TdxSpreadSheetTableViewOptionsPrintPageScaleMode ScaleMode = TdxSpreadSheetTableViewOptionsPrintPageScaleMode::oppsmDefault;
  bool operator==(const TdxSpreadSheetTableViewOptionsPrintPage&) const = default;
};

struct TdxSpreadSheetTableViewOptionsPrintPrinting {
  TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder PageOrder = TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder::opppDefault;
  int Copies = 0;  // 0: the printer's
  bool HorizontalCentered = false, VerticalCentered = false;
  bool BlackAndWhite = false, Draft = false;
  bool operator==(const TdxSpreadSheetTableViewOptionsPrintPrinting&) const = default;
};

// Row and column indexes after which a page breaks.
struct TdxSpreadSheetTableViewOptionsPrintPagination {
  std::vector<int> RowPageBreaks, ColumnPageBreaks;
  bool operator==(const TdxSpreadSheetTableViewOptionsPrintPagination&) const = default;
};

// A header or footer: three sections in the files' "&L…&C…&R…" codes.
struct TdxSpreadSheetTableViewOptionsPrintHeaderFooterText {
  std::u16string LeftSection, CenterSection, RightSection;
  bool Empty() const { return LeftSection.empty() && CenterSection.empty() && RightSection.empty(); }
  bool operator==(const TdxSpreadSheetTableViewOptionsPrintHeaderFooterText&) const = default;
};

struct TdxSpreadSheetTableViewOptionsPrintHeaderFooter {
  TdxSpreadSheetTableViewOptionsPrintHeaderFooterText CommonHeader, CommonFooter, EvenPagesHeader, EvenPagesFooter,
      FirstPageHeader, FirstPageFooter;
  bool AlignWithMargins = true;
  bool ScaleWithDoc = true;
  bool operator==(const TdxSpreadSheetTableViewOptionsPrintHeaderFooter&) const = default;
};

// What is printed: the print area and the rows and columns repeated on
// every page (inclusive indexes, -1 none), headers, grid lines, errors, comments.
struct TdxSpreadSheetTableViewOptionsPrintSource {
  int AreaLeft = -1, AreaTop = -1, AreaRight = -1, AreaBottom = -1;
  int RowsToRepeatFirst = -1, RowsToRepeatLast = -1;
  int ColumnsToRepeatFirst = -1, ColumnsToRepeatLast = -1;
  bool Headers = false, GridLines = false;
  TdxSpreadSheetTableViewOptionsPrintSourceErrorIndication ErrorIndication =
      TdxSpreadSheetTableViewOptionsPrintSourceErrorIndication::pseiDefault;
  TdxSpreadSheetTableViewOptionsPrintSourceCellComments CellComments =
      TdxSpreadSheetTableViewOptionsPrintSourceCellComments::psccNone;
  bool HasArea() const { return AreaLeft >= 0 && AreaTop >= 0 && AreaRight >= AreaLeft && AreaBottom >= AreaTop; }
  bool operator==(const TdxSpreadSheetTableViewOptionsPrintSource&) const = default;
};

struct TdxSpreadSheetTableViewOptionsPrint {
  TdxSpreadSheetTableViewOptionsPrintPage Page;
  TdxSpreadSheetTableViewOptionsPrintPrinting Printing;
  TdxSpreadSheetTableViewOptionsPrintPagination Pagination;
  TdxSpreadSheetTableViewOptionsPrintHeaderFooter HeaderFooter;
  TdxSpreadSheetTableViewOptionsPrintSource Source;
  bool operator==(const TdxSpreadSheetTableViewOptionsPrint&) const = default;
};

// --- protection ----------------------------------------------------------

enum class TdxHashAlgorithmType : uint8_t { None, MD2, MD4, MD5, SHA1, SHA256, SHA384, SHA512, RIPEMD128, RIPEMD160, WHIRLPOOL };

// How a protection's password is checked: the files' 16-bit key word
// (standard) or a salted, iterated hash (strong).  Only the check values
// are kept, never the password.
struct TdxSpreadSheetProtectionInfo {
  enum class Kind : uint8_t { None, Standard, Strong };
  Kind kind = Kind::None;
  uint16_t KeyWord = 0;  // standard
  TdxHashAlgorithmType HashAlgorithm = TdxHashAlgorithmType::None;
  std::u16string HashValue, SaltValue;  // strong: base64 texts as the files write them
  uint32_t SpinCount = 0;
  bool operator==(const TdxSpreadSheetProtectionInfo&) const = default;
  // The key word of a password (the files' legacy password hash).
  static uint16_t KeyWordOf(std::u16string_view password);
  // Standard info: the key word as 4 hex digits ("CC1A") and back; false for bad text.
  std::u16string KeyWordAsHex() const;
  bool SetKeyWordFromHex(std::u16string_view hex);
  // Whether the password passes a standard check (strong checks are not
  // computed here: false).
  bool CheckPassword(std::u16string_view password) const;
};

struct TdxSpreadSheetTableViewOptionsProtection {
  bool Protected = false;
  TdxSpreadSheetProtectionInfo ProtectionInfo;
  bool AllowDeleteColumns = false, AllowDeleteRows = false, AllowFormatCells = false, AllowResizeColumns = false,
       AllowResizeRows = false, AllowInsertColumns = false, AllowInsertRows = false, AllowEditHyperlinks = false,
       AllowEditContainers = false, AllowSelectLockedCells = true, AllowSelectUnlockedCells = true, AllowSort = false;
  bool operator==(const TdxSpreadSheetTableViewOptionsProtection&) const = default;
};

struct TdxSpreadSheetOptionsProtection {
  bool Protected = false;
  bool AllowChangeStructure = true;
  TdxSpreadSheetProtectionInfo ProtectionInfo;
  bool operator==(const TdxSpreadSheetOptionsProtection&) const = default;
};

// --- metadata ------------------------------------------------------------

struct TdxSpreadSheetOptionsMetadata {
  std::u16string Title, Subject, CreatedBy, Keywords, Description, LastModifiedBy;
  double Created = 0, LastModified = 0, LastPrinted = 0;  // day serials of the 1900 system, 0 none
  bool HasData() const {
    return !Title.empty() || !Subject.empty() || !CreatedBy.empty() || !Keywords.empty() || !Description.empty() ||
           !LastModifiedBy.empty() || Created != 0 || LastModified != 0 || LastPrinted != 0;
  }
  void Reset() { *this = {}; }
  bool operator==(const TdxSpreadSheetOptionsMetadata&) const = default;
};
