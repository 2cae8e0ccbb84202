// The reader of BIFF8 workbooks (".xls", ".xlt"): the compound file's
// "Workbook" stream walked record by record, the globals (sheets, strings,
// fonts, formats, cell formats, palette, names, sheet index table,
// calculation, window and protection settings), each worksheet's cells,
// rows, columns, view, printing and protection, parsed formulas, and the
// decryption of password-protected workbooks, the drawings, comments and
// text boxes (XLSDrawing.h), hyperlinks and conditional formats.
#pragma once

#include "components/spreadsheet/model/ColumnWidthHelper.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "formats/spreadsheet/xls/XLSDrawing.h"
#include "formats/spreadsheet/xls/XLSConditionalFormatting.h"
#include "formats/spreadsheet/xls/XLSEncryption.h"
#include "formats/spreadsheet/xls/XLSFormula.h"
#include "formats/spreadsheet/xls/XLSRecordReader.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

// One XF record as read.
struct TdxXLSCellStyle {
  uint16_t Font = 0, Format = 0;
  uint16_t Flags = 1;  // bit 0 locked, bit 1 hidden, bit 2 style XF
  uint16_t Alignments = 0x20;  // bits 0-2 horizontal, 3 wrap, 4-6 vertical, 8-15 rotation
  uint16_t Indents = 0;  // bits 0-3 indent, bit 4 shrink to fit
  uint16_t BordersStyle = 0, LeftRightBorders = 0;
  uint32_t TopBottomBordersAndFill = 0;
  uint16_t FillColors = 0;
  // XFEXT colours (RGB, resolved) by property type, and the indent.
  std::map<int, TColor> ExtColors;
  std::map<int, std::pair<uint32_t, int16_t>> ExtThemeColors;  // theme index and tint, resolved at the first sheet
  std::optional<int> ExtIndent;
  TdxCellStyleHandle Handle;
};

// One FONT record as read.
struct TdxXLSFont {
  TdxSpreadSheetFontHandle Font;
  uint16_t ColorIndex = 0x7FFF;
  TdxFontHandle Handle;
};

class TdxSpreadSheetXLSReader : public TdxSpreadSheetCustomReader, private TdxXLSFormulaContext, private TdxXLSDrawingReaderContext {
 public:
  TdxSpreadSheetXLSReader(TdxSpreadSheet& book, TStream& stream);
  ~TdxSpreadSheetXLSReader() override;
  void ReadData() override;

  // A palette index to a colour (clDefault outside the palette).
  TColor GetColor(int index) const;

 private:
  friend class TdxXLSConditionalFormattingReader;
  struct Name {
    std::u16string Text;
    bool IsFunction = false;
    int DefinedName = -1;  // index into the workbook's names
    TdxSpreadSheetTableView* Sheet = nullptr;  // the sheet a sheet-level name belongs to
  };
  struct PendingName {
    int DefinedName;
    std::vector<uint8_t> Formula;
    size_t Size;
  };
  struct ExternSheet {
    uint16_t SupBook, First, Last;
  };
  struct SharedFormula {
    std::vector<uint8_t> Bytes;
    size_t Size;
  };

  bool GetName(int index, NameInfo& info) override;
  bool GetExternalName(int ixti, int index, NameInfo& info) override;
  bool GetSheet(int index, std::u16string& first, std::u16string& last) override;
  std::u16string DecodeBytes(const uint8_t* bytes, size_t count) override;
  TdxSpreadSheet& DrawingBook() override { return SpreadSheet(); }
  TColor PaletteColor(int index) const override { return GetColor(index); }
  TdxSharedStringHandle TextBoxString(const TdxXLSReader::SharedString& text) override { return MakeString(text); }
  TdxFontHandle FontOfIndex(int index) override;
  bool ReadShapeHyperlink(std::span<const uint8_t> data, TdxSpreadSheetHyperlink& link) override;

  void Dispatch();
  void ReadBOF();
  void ReadEOF();
  void BuildCommonData();
  void ReadSummaryInformation();
  void ReadFilePass();
  bool TryPassword(TdxXLSCustomEncryptor& encryptor);

  // Globals.
  void ReadBoundSheet();
  void ReadSST();
  void ReadFont();
  void ReadFormat();
  void ReadXF();
  void ReadXFExt();
  void ReadExtProperties(TdxXLSCellStyle& xf, uint16_t count);  // an XFEXT property list
  void ReadPalette();
  void ReadTheme();
  bool ThemeColor(uint32_t index, int16_t tint, TColor& color) const;
  void ReadName();
  void ReadExternName();
  void ReadExternSheet();
  void ReadSupBook();
  void ReadNameComment();
  void ReadWindow1();
  TdxCellStyleHandle BuildCellStyle(const TdxXLSCellStyle& xf);
  TdxSharedStringHandle MakeString(const TdxXLSReader::SharedString& s);

  // Worksheets.
  TdxSpreadSheetCell& CreateCellAt(int row, int column, int xf);
  void ReadBlank();
  void ReadMulBlank();
  void ReadNumber();
  void ReadRK();
  void ReadMulRK();
  void ReadLabel();
  void ReadLabelSST();
  void ReadBoolErr();
  void ReadFormula();
  void ReadArray();
  void ReadSharedFormula();
  void ReadString();
  void SetCachedResult(TdxSpreadSheetCell& cell);
  void ReadRow();
  void ReadColInfo();
  void ReadMergeCells();
  void ReadWindow2();
  void ReadPane();
  void ReadSelection();
  void ReadHeaderFooter(bool header);
  void ReadPageBreaks(bool rows);
  void ReadSetup();
  void ReadFeatHdr();
  std::shared_ptr<const TdxSpreadSheetFormula> ParseFormula(std::span<const uint8_t> bytes, size_t size, int row, int column,
                                                            bool isArray = false, TdxSpreadSheetArea area = {});

  std::unique_ptr<TdxOLEDocument> document_;
  TdxXLSRecordReader record_{{}};
  TdxXLSReader reader_{record_};
  std::unique_ptr<TdxXLSCustomEncryptor> encryptor_;
  TdxXLSConditionalFormattingReader conditionalFormatting_{*this};
  std::u16string password_;

  std::vector<TColor> palette_;
  std::vector<TdxXLSFont> fonts_;
  std::vector<TdxXLSCellStyle> styles_;
  std::vector<TColor> themeColors_;  // a THEME record's lt1, dk1, lt2, dk2, accents, links
  std::vector<TdxXLSReader::SharedString> sst_;
  std::vector<TdxSharedStringHandle> strings_;
  size_t sstDeclared_ = 0;  // the count the SST record gives
  std::map<int, TdxFormatHandle> numberFormats_;
  std::vector<TdxSpreadSheetTableView*> boundSheets_;  // by BOUNDSHEET index; nullptr: not a worksheet
  std::vector<size_t> sheetOffsets_;
  std::vector<ExternSheet> externSheets_;
  std::vector<bool> internalSupBooks_;
  std::vector<Name> names_;
  TdxSpreadSheetFormulaTrees formulaTrees_;
  std::vector<std::vector<Name>> externalNames_;  // per SUPBOOK
  std::vector<PendingName> pendingNames_;
  std::map<std::pair<int, int>, SharedFormula> sharedFormulas_;
  std::pair<int, int> lastFormulaCell_{-1, -1};
  // Cells of a shared formula met before its SHRFMLA: (cell, master cell).
  std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> waitingForShared_;
  std::vector<TdxSpreadSheetArea> arrays_;  // array formulas of the current sheet
  std::pair<int, int> pendingString_{-1, -1};  // an array part whose shown text a STRING record gives
  std::unique_ptr<TdxSpreadSheetExcelColumnWidthHelper> widths_;
  TdxSpreadSheetMSODrawingReader drawing_{*this};
  std::unique_ptr<TdxXLSSheetObjectsReader> objects_;  // of the current sheet
  TdxSpreadSheetTableView* currentSheet_ = nullptr;
  // The row of the last cell made, and its sheet (the ROW records of a
  // block come before its cells, so that row is seldom the sheet's last).
  TdxSpreadSheetTableRow* cellRow_ = nullptr;
  const TdxSpreadSheetTableView* cellRowSheet_ = nullptr;
  int cellRowIndex_ = -1;
  int activeTab_ = 0;
  int skipDepth_ = 0;  // nested chart or macro substreams being skipped
  bool skipUntilBOF_ = false;
  bool commonDataReady_ = false;
  bool frozenPanes_ = false;
  uint8_t activePane_ = 3;  // PANE's pnnAct; 3 without panes
  int topRow_ = 0, leftColumn_ = 0;
};
