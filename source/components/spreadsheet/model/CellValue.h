// The value a cell holds or a formula gives: blank, Boolean, error, number
// (float, integer, currency and date-time are numbers with their own data
// type) or text.
#pragma once

#include "components/spreadsheet/model/CellHolders.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TdxSpreadSheetFontHandle;

enum class TdxSpreadSheetFormulaErrorCode : uint8_t { ecNone, ecNull, ecDivByZero, ecValue, ecRefErr, ecName, ecNUM, ecNA };

enum class TdxSpreadSheetCellDataType : uint8_t {
  cdtBlank, cdtBoolean, cdtError, cdtCurrency, cdtFloat, cdtDateTime, cdtInteger, cdtString, cdtFormula
};

// "#DIV/0!" and the rest; "" for ecNone.
const char16_t* ErrorCodeText(TdxSpreadSheetFormulaErrorCode code);
// The code of an error text (case-insensitive); ecNone when it is none.
TdxSpreadSheetFormulaErrorCode ErrorCodeFromText(std::u16string_view text);

// Text shared by cells; a formatted string adds runs of fonts.
class TdxSpreadSheetSharedString {
 public:
  explicit TdxSpreadSheetSharedString(std::u16string text) : text_(std::move(text)) {}
  virtual ~TdxSpreadSheetSharedString() = default;
  const std::u16string& Value() const { return text_; }
  TdxCellHolders<TdxSpreadSheetSharedString> Holders;  // the cells that hold the string

 private:
  std::u16string text_;
};
using TdxSharedStringHandle = std::shared_ptr<const TdxSpreadSheetSharedString>;

// A run of a formatted string: from StartIndex (1-based) to the next run's start.
struct TdxSpreadSheetFormattedSharedStringRun {
  int StartIndex = 1;
  std::shared_ptr<const TdxSpreadSheetFontHandle> Font;
  int Tag = 0;
  bool operator==(const TdxSpreadSheetFormattedSharedStringRun&) const = default;
};

class TdxSpreadSheetFormattedSharedString : public TdxSpreadSheetSharedString {
 public:
  TdxSpreadSheetFormattedSharedString(std::u16string text, std::vector<TdxSpreadSheetFormattedSharedStringRun> runs)
      : TdxSpreadSheetSharedString(std::move(text)), runs_(std::move(runs)) {}
  const std::vector<TdxSpreadSheetFormattedSharedStringRun>& Runs() const { return runs_; }

 private:
  std::vector<TdxSpreadSheetFormattedSharedStringRun> runs_;
};

struct TdxSpreadSheetValue {
  enum class Kind : uint8_t { Blank, Boolean, Error, Number, String };
  Kind kind = Kind::Blank;
  bool boolean = false;
  TdxSpreadSheetFormulaErrorCode error = TdxSpreadSheetFormulaErrorCode::ecNone;
  double number = 0;
  std::u16string text;

  static TdxSpreadSheetValue Blank() { return {}; }
  static TdxSpreadSheetValue Bool(bool b) { TdxSpreadSheetValue v; v.kind = Kind::Boolean; v.boolean = b; return v; }
  static TdxSpreadSheetValue Error(TdxSpreadSheetFormulaErrorCode e) { TdxSpreadSheetValue v; v.kind = Kind::Error; v.error = e; return v; }
  static TdxSpreadSheetValue Number(double n) { TdxSpreadSheetValue v; v.kind = Kind::Number; v.number = n; return v; }
  static TdxSpreadSheetValue String(std::u16string s) { TdxSpreadSheetValue v; v.kind = Kind::String; v.text = std::move(s); return v; }

  bool IsBlank() const { return kind == Kind::Blank; }
  bool IsError() const { return kind == Kind::Error; }
  bool operator==(const TdxSpreadSheetValue& o) const {
    return kind == o.kind && boolean == o.boolean && error == o.error && (number == o.number) && text == o.text;
  }
};
