// Parsed formulas (Ptg token streams in reverse Polish order) to the
// model's token tree.  Relative references become offsets from the anchor
// cell, so a shared formula reads once per cell with its own anchor.
#pragma once

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/ByteReader.h"

#include <optional>
#include <span>
#include <string>

// What a formula needs of the workbook reader: names and sheets by index.
class TdxXLSFormulaContext {
 public:
  virtual ~TdxXLSFormulaContext() = default;
  struct NameInfo {
    std::u16string Text;
    bool IsFunction = false;  // an add-in or future function called by name
    std::u16string Sheet;     // the sheet of a name of another sheet ("Uses!Total")
  };
  // 0-based indexes; false when out of range.
  virtual bool GetName(int index, NameInfo& info) = 0;
  // The name at the index among the EXTERNNAMEs of the SUPBOOK that the
  // EXTERNSHEET entry ixti names.
  virtual bool GetExternalName(int ixti, int index, NameInfo& info) = 0;
  // The sheets of an EXTERNSHEET entry: false for external or invalid ones.
  virtual bool GetSheet(int index, std::u16string& first, std::u16string& last) = 0;
  // One-byte characters of string tokens.
  virtual std::u16string DecodeBytes(const uint8_t* bytes, size_t count) = 0;
};

class TdxXLSFormulaReader {
 public:
  // bytes: the tokens (size bytes) followed by their extra data.
  TdxXLSFormulaReader(TdxXLSFormulaContext& context, std::span<const uint8_t> bytes, size_t size, int anchorRow,
                      int anchorColumn)
      : context_(context), bytes_(bytes), size_(size), row_(anchorRow), column_(anchorColumn) {}
  // The tree, or nothing for a PtgExp (the cell's SHRFMLA or ARRAY holds it),
  // a data table, or a token this reader does not know.
  std::optional<TdxSpreadSheetFormulaToken> Read();
  // A PtgExp stream: the cell (row, column) that holds the formula.
  static bool IsExp(std::span<const uint8_t> bytes, size_t size, int& row, int& column);

 private:
  using Token = TdxSpreadSheetFormulaToken;
  void ReadToken(ByteReader& r, uint8_t ptg);
  void ReadArrayData(ByteReader& r, std::vector<Token>& arrays);
  void FillArrays(Token& t, std::vector<Token>& arrays, size_t& next);
  std::vector<Token> Pop(size_t count);
  void PushFunction(int id, size_t count);
  Token Reference(ByteReader& r, bool relativeForm);
  Token Area(ByteReader& r, bool relativeForm);
  TdxFormulaCoord Row(uint16_t row, bool relative, bool relativeForm) const;
  TdxFormulaCoord Column(uint16_t column, bool relative, bool relativeForm) const;
  void SetSheet(Token& t, uint16_t ixti);
  Token NameToken(const TdxXLSFormulaContext::NameInfo& info, bool found);

  TdxXLSFormulaContext& context_;
  std::span<const uint8_t> bytes_;
  size_t size_;
  int row_, column_;
  std::vector<Token> stack_;
  int arrays_ = 0;  // array tokens waiting for their values (extra data)
  bool break_ = false, error_ = false;
};
