// The writer of BIFF8 workbooks (".xls", ".xlt"): a compound file whose
// "Workbook" stream holds the globals substream (cell formats, sheets,
// references, names, shared strings) and one worksheet substream per sheet,
// and, when the workbook has document properties, a summary-information
// stream.  Records are built in memory in the order of two plans (the
// globals and one sheet); a workbook with a password, or with structure
// protection and none, is then encrypted with RC4; the target stream
// receives the compound file only at the end.
#pragma once

#include "formats/containers/ole/OleDocument.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "formats/spreadsheet/xls/XLSCellFormatsWriter.h"
#include "formats/spreadsheet/xls/XLSDrawing.h"
#include "formats/spreadsheet/xls/XLSEncryption.h"
#include "formats/spreadsheet/xls/XLSFormulaWriter.h"
#include "formats/spreadsheet/xls/XLSRecordWriter.h"

#include <memory>
#include <unordered_map>
#include <vector>

class TdxSpreadSheetXLSWriter : public TdxSpreadSheetCustomWriter,
                                private TdxXLSFormulaWriteContext,
                                private TdxXLSDrawingWriterContext {
 public:
  TdxSpreadSheetXLSWriter(TdxSpreadSheet& book, TStream& stream);
  ~TdxSpreadSheetXLSWriter() override;
  // A workbook without a visible sheet is refused before anything is written.
  void WriteData() override;

  // What the format holds: rows 0-65535, columns 0-255, texts of 32767 characters.
  static constexpr int kMaxRow = 65535;
  static constexpr int kMaxColumn = 255;
  static constexpr size_t kMaxTextLength = 32767;

 private:
  using Routine = void (TdxSpreadSheetXLSWriter::*)();
  struct RecordWriterInfo {
    uint16_t ID;  // 0: the routine writes its own records
    Routine Method;
  };

  // TdxXLSFormulaWriteContext
  int SheetIndex(const TdxSpreadSheetTableView* first, const TdxSpreadSheetTableView* last) override;
  int NameIndex(int definedName) override;
  // TdxXLSDrawingWriterContext
  int FontIndex(const TdxFontHandle& font) override;
  std::vector<uint8_t> HyperlinkData(const TdxSpreadSheetHyperlink& link) override;

  // The workbook's PROTECT: its structure is locked.
  bool StructureProtected();
  void BuildPlan();
  void Run(const std::vector<RecordWriterInfo>& plan);
  void PrepareData();
  void CalculateObjectsCount();
  void Step();
  void Encrypt();
  void WriteSummaryInformation();
  // Appends records a unit built, each through the record buffer.
  void WriteRecords(const std::vector<xls::TdxXLSRecordData>& records);
  // The standard check value of a protection (0: none).
  static bool PasswordVerifier(const TdxSpreadSheetProtectionInfo& info, uint16_t& keyWord);
  void WriteBOF(uint16_t type);

  // Globals.
  void WriteGlobalsBOF();
  void WriteFilePass();
  void WriteTabID();
  void WriteProtect();
  void WritePassword();
  void WriteDate1904();
  void WriteWindow1();
  // One routine of the cell formats writer.
  void WriteFormatRecords(void (TdxXLSCellFormatsWriter::*routine)(std::vector<xls::TdxXLSRecordData>&));
  void WriteFonts();
  void WriteFormats();
  void WriteXFs();
  void WriteStyles();
  void WritePalette();
  void WriteBoundSheets();
  void WriteSupBook();
  void WriteExternSheet();
  void WriteNames();
  void WriteName(const TdxSpreadSheetDefinedName& name, bool builtIn);
  void WriteRecalcID();
  void WriteSST();
  void WriteExtSST();
  // The picture store and shape-id clusters of every sheet's drawing.
  void WriteDrawingGroup();
  void WriteEOF();
  void WriteWorksheets();

  // One worksheet (XLSWorksheetWriter.cpp).
  void WriteWorksheet(int index);
  void WriteSheetBOF();
  void WriteIndex();
  void WriteCalcMode();
  void WriteCalcCount();
  void WriteRefMode();
  void WriteIteration();
  void WriteStandardWidth();
  void WriteDefaultRowHeight();
  void WriteSetup();
  // The breaks and the index each break's line ends at.
  void WritePageBreaks(const std::vector<int>& breaks, uint16_t end);
  void WriteHorizontalPageBreaks();
  void WriteVerticalPageBreaks();
  void WriteHeader();
  void WriteFooter();
  void WritePrintHeaders();
  void WritePrintGridLines();
  void WriteGuts();
  void WriteLeftMargin();
  void WriteTopMargin();
  void WriteRightMargin();
  void WriteBottomMargin();
  void WriteHCenter();
  void WriteVCenter();
  void WriteWSBool();
  void WriteDimensions();
  void WriteWindow2();
  void WriteScl();
  void WriteColumns();
  void WriteRows();
  void WriteCells();
  void WriteCell(const TdxSpreadSheetCell& cell);
  void WriteFormula(const TdxSpreadSheetCell& cell);
  // Pictures, shapes, text boxes and comment shapes of the sheet.
  void WriteDrawings();
  // The NOTE records of the sheet's comments.
  void WriteNotes();
  void WritePane();
  void WriteSelection();
  void WriteHyperlinks();
  void WriteMergedCells();
  void WriteConditionalFormatting();
  void WriteFeatHdr();
  void WriteThreeValued(bool value);
  uint16_t XF(const TdxCellStyleHandle& style) const { return formats_->XFIndex(style); }
  bool InsideArray(const TdxSpreadSheetCell& cell) const;

  std::unique_ptr<TdxOLEDocument> document_;
  TStream* metadata_ = nullptr;
  std::vector<uint8_t> workbook_;
  TdxXLSRecordWriter record_;
  std::unique_ptr<TdxXLSStandardEncryptor> encryptor_;
  std::vector<RecordWriterInfo> commonWriters_, viewWriters_;
  std::unique_ptr<TdxXLSCellFormatsWriter> formats_;  // made when the data are written
  std::unique_ptr<TdxSpreadSheetMSODrawingWriter> drawings_;  // made with formats_
  TdxXLSFormulaWriter formulas_;
  std::vector<size_t> boundSheets_;  // per sheet: the offset of its BOUNDSHEET record
  std::vector<TdxSharedStringHandle> strings_;  // SST order
  std::unordered_map<const TdxSpreadSheetSharedString*, uint32_t> sst_;
  size_t stringReferences_ = 0;
  size_t extSSTBuckets_ = 0;
  TdxSpreadSheetTableView* currentSheet_ = nullptr;
  int currentSheetIndex_ = -1;
  TdxSpreadSheetArea dimensions_;
  std::vector<TdxSpreadSheetArea> arrays_;  // array formulas of the current sheet
  std::vector<uint8_t> scratch_;
  int64_t totalObjects_ = 0, currentObject_ = 0;
};
