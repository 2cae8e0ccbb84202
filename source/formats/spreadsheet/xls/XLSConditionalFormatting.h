// Conditional formats of an XLS sheet: a CONDFMT record (identifier and
// ranges) followed by its CF records (one cell-is or expression rule each,
// with a differential format and up to two formulas), refined by CFEX
// records (active, stop-if-true, a second differential format).  The
// reader turns them into the sheet's rules, one per range; the writer
// makes CONDFMT and CF records of a sheet's cell-is and expression rules.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"
#include "formats/spreadsheet/xls/XLSTypes.h"

#include <cstdint>
#include <deque>
#include <vector>

class TdxSpreadSheetXLSReader;
class TdxXLSReader;
struct TdxXLSCellStyle;

// One CONDFMT as read: its ranges and, per CF record, the index of the
// model rule made for each range in the sheet's rule list.
struct TdxSpreadSheetXLSConditionalFormattingRule {
  int ID = 0;
  std::vector<TdxSpreadSheetArea> Areas;
  std::vector<std::vector<size_t>> Rules;  // per CF record, per area
  void AddArea(const TdxSpreadSheetArea& area) { Areas.push_back(area); }
  bool IsAssigned() const { return !Rules.empty() && !Rules.back().empty(); }
};

class TdxSpreadSheetXLSConditionalFormattingRules {
 public:
  TdxSpreadSheetXLSConditionalFormattingRule& Add(int id);
  // The first CONDFMT with this identifier; nullptr when none.
  TdxSpreadSheetXLSConditionalFormattingRule* Get(int id);
  TdxSpreadSheetXLSConditionalFormattingRule* Last() { return items_.empty() ? nullptr : &items_.back(); }
  // A model rule left the sheet's list: later indexes move down.
  void RuleRemoved(size_t index);
  void Clear() { items_.clear(); }

 private:
  std::deque<TdxSpreadSheetXLSConditionalFormattingRule> items_;
};

// The record handlers of the workbook reader.  Identifiers are per sheet:
// the rules of another sheet are forgotten when a sheet's first record
// arrives.
class TdxXLSConditionalFormattingReader {
 public:
  explicit TdxXLSConditionalFormattingReader(TdxSpreadSheetXLSReader& owner) : owner_(owner) {}
  void ReadCondFmt(TdxXLSReader& r, TdxSpreadSheetTableView& sheet);
  void ReadCF(TdxXLSReader& r, TdxSpreadSheetTableView& sheet);
  void ReadCFEx(TdxXLSReader& r, TdxSpreadSheetTableView& sheet);

 private:
  // A differential format: the blocks its flags announce, as a style whose
  // parts are set only for the blocks present.
  struct Differential;
  void ReadDXFN(TdxXLSReader& r, Differential& dxf);
  TdxCellStyleHandle BuildStyle(const Differential& dxf);
  void UseSheet(TdxSpreadSheetTableView& sheet);

  TdxSpreadSheetXLSReader& owner_;
  TdxSpreadSheetTableView* sheet_ = nullptr;
  TdxSpreadSheetXLSConditionalFormattingRules rules_;
};

// What the CF writer asks of the workbook writer.
class TdxXLSConditionalFormattingWriteContext {
 public:
  virtual ~TdxXLSConditionalFormattingWriteContext() = default;
  // The tokens of a rule's formula without a count, its relative
  // references taken at the rule's first cell (row, column).
  virtual std::vector<uint8_t> FormulaBytes(const TdxSpreadSheetFormula& formula, int row, int column) = 0;
  // The palette index (8-63) of a colour.
  virtual uint16_t ColorIndex(TColor color) = 0;
};

// CONDFMT and CF for every cell-is and expression rule of the sheet that
// has an area; other kinds of rule have no record form here.
// defaultStyle: the workbook's default cell style, which the differential
// blocks are compared with.
void XLSWriteConditionalFormatting(const TdxSpreadSheetTableView& sheet, const TdxCellStyleHandle& defaultStyle,
                                   TdxXLSConditionalFormattingWriteContext& context,
                                   std::vector<xls::TdxXLSRecordData>& out);
