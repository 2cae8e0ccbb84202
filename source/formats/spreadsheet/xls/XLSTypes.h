// The BIFF8 vocabulary shared by the XLS reader and writer: record ids,
// the error byte table, RK numbers and the clamping helpers.
#pragma once

#include "components/spreadsheet/model/CellValue.h"
#include "components/spreadsheet/model/Styles.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace xls {

// Record ids (names as the BIFF8 record list gives them).
enum RecordID : uint16_t {
  FORMULA = 0x0006, EOF_ = 0x000A, CALCCOUNT = 0x000C, CALCMODE = 0x000D, REFMODE = 0x000F, ITERATION = 0x0011,
  PROTECT = 0x0012, PASSWORD = 0x0013, HEADER = 0x0014, FOOTER = 0x0015, EXTERNSHEET = 0x0017, NAME = 0x0018,
  VERTICALPAGEBREAKS = 0x001A, HORIZONTALPAGEBREAKS = 0x001B, NOTE = 0x001C, SELECTION = 0x001D, DATE1904 = 0x0022,
  EXTERNNAME = 0x0023, LEFTMARGIN = 0x0026, RIGHTMARGIN = 0x0027, TOPMARGIN = 0x0028, BOTTOMMARGIN = 0x0029,
  PRINTHEADERS = 0x002A, PRINTGRIDLINES = 0x002B, FILEPASS = 0x002F, FONT = 0x0031, CONTINUE = 0x003C,
  WINDOW1 = 0x003D, PANE = 0x0041, DEFCOLWIDTH = 0x0055, OBJ = 0x005D, COLINFO = 0x007D, GUTS = 0x0080,
  WSBOOL = 0x0081, HCENTER = 0x0083, VCENTER = 0x0084, BOUNDSHEET = 0x0085, PALETTE = 0x0092,
  STANDARDWIDTH = 0x0099, SCL = 0x00A0, SETUP = 0x00A1, MULRK = 0x00BD, MULBLANK = 0x00BE, RSTRING = 0x00D6,
  XF = 0x00E0, MERGECELLS = 0x00E5, MSODRAWINGGROUP = 0x00EB, MSODRAWING = 0x00EC, SST = 0x00FC,
  LABELSST = 0x00FD, EXTSST = 0x00FF, TABID = 0x013D, CODEPAGE = 0x0142, SUPBOOK = 0x01AE, CONDFMT = 0x01B0,
  CF = 0x01B1, TXO = 0x01B6, HLINK = 0x01B8, RECALCID = 0x01C1, DIMENSIONS = 0x0200, BLANK = 0x0201,
  NUMBER = 0x0203, LABEL = 0x0204, BOOLERR = 0x0205, STRING = 0x0207, ROW = 0x0208, INDEX = 0x020B,
  ARRAY = 0x0221, DEFAULTROWHEIGHT = 0x0225, WINDOW2 = 0x023E, RK = 0x027E, STYLE = 0x0293, FORMAT = 0x041E,
  SHRFMLA = 0x04BC, HLINKTOOLTIP = 0x0800, BOF = 0x0809, FEATHDR = 0x0867, CFEX = 0x087B, XFCRC = 0x087C,
  XFEXT = 0x087D, NAMECMT = 0x0894, THEME = 0x0896
};

// BOF substream types.
constexpr uint16_t kBIFF8Version = 0x0600;
constexpr uint16_t kBIFF5Version = 0x0500;
constexpr uint16_t kSubstreamGlobals = 0x0005;
constexpr uint16_t kSubstreamWorksheet = 0x0010;

// The error byte of cells and formula results.
inline TdxSpreadSheetFormulaErrorCode XLSGetErrorCode(uint8_t code) {
  using E = TdxSpreadSheetFormulaErrorCode;
  switch (code) {
    case 0x00: return E::ecNull;
    case 0x07: return E::ecDivByZero;
    case 0x0F: return E::ecValue;
    case 0x17: return E::ecRefErr;
    case 0x1D: return E::ecName;
    case 0x24: return E::ecNUM;
    case 0x2A: return E::ecNA;
    default: return E::ecNone;
  }
}
inline uint8_t XLSErrorByte(TdxSpreadSheetFormulaErrorCode code) {
  using E = TdxSpreadSheetFormulaErrorCode;
  switch (code) {
    case E::ecDivByZero: return 0x07;
    case E::ecValue: return 0x0F;
    case E::ecRefErr: return 0x17;
    case E::ecName: return 0x1D;
    case E::ecNUM: return 0x24;
    case E::ecNA: return 0x2A;
    default: return 0x00;
  }
}

// XF border line styles by their code (0-13) and fill styles by their
// pattern code less one (patterns 1-18).
inline constexpr TdxSpreadSheetCellBorderStyle kXLSBorderStyles[14] = {
    TdxSpreadSheetCellBorderStyle::sscbsDefault, TdxSpreadSheetCellBorderStyle::sscbsThin,
    TdxSpreadSheetCellBorderStyle::sscbsMedium, TdxSpreadSheetCellBorderStyle::sscbsDashed,
    TdxSpreadSheetCellBorderStyle::sscbsDotted, TdxSpreadSheetCellBorderStyle::sscbsThick,
    TdxSpreadSheetCellBorderStyle::sscbsDouble, TdxSpreadSheetCellBorderStyle::sscbsHair,
    TdxSpreadSheetCellBorderStyle::sscbsMediumDashed, TdxSpreadSheetCellBorderStyle::sscbsDashDot,
    TdxSpreadSheetCellBorderStyle::sscbsMediumDashDot, TdxSpreadSheetCellBorderStyle::sscbsDashDotDot,
    TdxSpreadSheetCellBorderStyle::sscbsMediumDashDotDot, TdxSpreadSheetCellBorderStyle::sscbsSlantedDashDot};
inline constexpr TdxSpreadSheetCellFillStyle kXLSFillStyles[18] = {
    TdxSpreadSheetCellFillStyle::sscfsSolid, TdxSpreadSheetCellFillStyle::sscfsGray50,
    TdxSpreadSheetCellFillStyle::sscfsGray75, TdxSpreadSheetCellFillStyle::sscfsGray25,
    TdxSpreadSheetCellFillStyle::sscfsHorzStrip, TdxSpreadSheetCellFillStyle::sscfsVertStrip,
    TdxSpreadSheetCellFillStyle::sscfsRevDiagonalStrip, TdxSpreadSheetCellFillStyle::sscfsDiagonalStrip,
    TdxSpreadSheetCellFillStyle::sscfsDiagCrossHatch, TdxSpreadSheetCellFillStyle::sscfsThickDiagCrossHatch,
    TdxSpreadSheetCellFillStyle::sscfsThinHorzStrip, TdxSpreadSheetCellFillStyle::sscfsThinVertStrip,
    TdxSpreadSheetCellFillStyle::sscfsThinRevDiagonalStrip, TdxSpreadSheetCellFillStyle::sscfsThinDiagonalStrip,
    TdxSpreadSheetCellFillStyle::sscfsThinHorzCrossHatch, TdxSpreadSheetCellFillStyle::sscfsThinDiagCrossHatch,
    TdxSpreadSheetCellFillStyle::sscfsGray12, TdxSpreadSheetCellFillStyle::sscfsGray6};

// An RK number: bit 0 divides by 100, bit 1 marks a 30-bit integer,
// otherwise the high 30 bits of a double.
inline double XLSDecodeRK(uint32_t rk) {
  double value;
  if (rk & 2) {
    value = double(int32_t(rk) >> 2);
  } else {
    uint64_t bits = uint64_t(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1) ? value / 100 : value;
}

// One record as the writers produce it.  The workbook writer's record
// buffer splits a body longer than one record holds into CONTINUE records;
// records whose continuation has its own layout (SST strings, TXO text)
// come already split.
struct TdxXLSRecordData {
  uint16_t Id = 0;
  std::vector<uint8_t> Body;
};

inline uint8_t XLSClampByte(int64_t value) { return value > 255 ? 255 : value < 0 ? 0 : uint8_t(value); }
inline uint16_t XLSClampWord(int64_t value) { return value > 65535 ? 65535 : value < 0 ? 0 : uint16_t(value); }

}  // namespace xls
