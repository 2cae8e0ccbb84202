// The workbook format registry and the load and save transaction: a load
// picks the format by extension and then by content, snapshots the current
// workbook, reads, and restores the snapshot when reading fails.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"
#include "formats/common/Errors.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TStream;

class EdxSpreadSheetError : public EFormatError {
 public:
  using EFormatError::EFormatError;
};
class EdxSpreadSheetFormatError : public EdxSpreadSheetError {
 public:
  EdxSpreadSheetFormatError() : EdxSpreadSheetError("Unsupported document format") {}
  explicit EdxSpreadSheetFormatError(const std::string& message) : EdxSpreadSheetError(message) {}
};
class EdxSpreadSheetReaderError : public EdxSpreadSheetFormatError {
 public:
  using EdxSpreadSheetFormatError::EdxSpreadSheetFormatError;
};

enum class TdxSpreadSheetMessageType { ssmtError, ssmtWarning, ssmtHint };

// Base of readers and writers: the workbook, the stream and the message filter.
class TdxSpreadSheetCustomFiler {
 public:
  TdxSpreadSheetCustomFiler(TdxSpreadSheet& book, TStream& stream) : book_(book), stream_(stream) {}
  virtual ~TdxSpreadSheetCustomFiler() = default;
  TdxSpreadSheet& SpreadSheet() { return book_; }
  TStream& Stream() { return stream_; }
  // An ignored type is kept as a warning of the workbook; any other raises
  // EdxSpreadSheetReaderError with the message.
  void DoError(const std::u16string& message, TdxSpreadSheetMessageType type);
  std::set<TdxSpreadSheetMessageType> IgnoreMessages{TdxSpreadSheetMessageType::ssmtWarning};
  std::function<void(int percent)> OnProgress;

 private:
  TdxSpreadSheet& book_;
  TStream& stream_;
};

class TdxSpreadSheetCustomReader : public TdxSpreadSheetCustomFiler {
 public:
  using TdxSpreadSheetCustomFiler::TdxSpreadSheetCustomFiler;
  virtual void ReadData() = 0;
  TdxSpreadSheetTableView& AddTableView(const std::u16string& caption = {}) { return SpreadSheet().AddSheet(caption); }
};

class TdxSpreadSheetCustomWriter : public TdxSpreadSheetCustomFiler {
 public:
  using TdxSpreadSheetCustomFiler::TdxSpreadSheetCustomFiler;
  virtual void WriteData() = 0;
};

class TdxSpreadSheetCustomFormat {
 public:
  virtual ~TdxSpreadSheetCustomFormat() = default;
  virtual bool CanCheckByContent() const { return true; }
  // Leaves the stream where it was; never raises ("not this format" instead).
  virtual bool CanReadFromStream(TStream& stream) const { (void)stream; return false; }
  virtual std::u16string GetDescription() const { return u""; }
  virtual std::u16string GetExt() const = 0;
  // Settings for formula text during the load or save; nullptr: the workbook's.
  virtual std::unique_ptr<TdxSpreadSheetFormatSettings> CreateFormatSettings() const { return std::make_unique<TdxSpreadSheetFormatSettings>(); }
  virtual std::unique_ptr<TdxSpreadSheetCustomReader> CreateReader(TdxSpreadSheet&, TStream&) const { return nullptr; }
  virtual std::unique_ptr<TdxSpreadSheetCustomWriter> CreateWriter(TdxSpreadSheet&, TStream&) const { return nullptr; }
};

class TdxSpreadSheetFormatsRepository {
 public:
  static void Register(std::shared_ptr<const TdxSpreadSheetCustomFormat> format);
  static void Unregister(const TdxSpreadSheetCustomFormat* format);
  static std::vector<std::shared_ptr<const TdxSpreadSheetCustomFormat>> Formats();
  // By the file name's extension (case-insensitive); nullptr when none.
  static const TdxSpreadSheetCustomFormat* Find(const std::string& fileName);
  // "All Supported" first, then one entry per format with a description and a reader (or a writer).
  static std::u16string GetOpenDialogFilter();
  static std::u16string GetSaveDialogFilter();
};

// Load and save through the registry.  A failed load leaves the workbook as
// it was (and not modified); a failed save leaves the file it would replace.
namespace TdxSpreadSheetFiler {
void LoadFromFile(TdxSpreadSheet& book, const std::string& fileName);
// format nullptr: by content.
void LoadFromStream(TdxSpreadSheet& book, TStream& stream, const TdxSpreadSheetCustomFormat* format = nullptr);
void SaveToFile(TdxSpreadSheet& book, const std::string& fileName);
void SaveToStream(TdxSpreadSheet& book, TStream& stream, const TdxSpreadSheetCustomFormat& format);
}  // namespace TdxSpreadSheetFiler

// Parses formula texts recorded while reading once every sheet exists, and
// calculates the workbook (readers call it at the end of ReadData).
struct TdxSpreadSheetFormulaAsTextInfo {
  TdxSpreadSheetTableView* Sheet = nullptr;
  int Row = -1, Column = -1;  // the cell, -1: none
  std::u16string Formula;     // with "="
  int AnchorRow = -1, AnchorColumn = -1;
  bool IsArray = false;
  bool IsShared = false;
  TdxSpreadSheetArea Reference;
  int SharedIndex = -1;  // XLSX shared formulas
};

class TdxSpreadSheetFormulaAsTextInfoList {
 public:
  explicit TdxSpreadSheetFormulaAsTextInfoList(TdxSpreadSheetCustomFiler& filer) : filer_(filer) {}
  virtual ~TdxSpreadSheetFormulaAsTextInfoList() = default;
  void Add(TdxSpreadSheetTableView& sheet, int row, int column, std::u16string formula, TdxSpreadSheetArea reference = {},
           bool isShared = false, bool isArray = false);
  // An XLSX cell: a master (text and shared index >= 0), a dependent (no text, index >= 0) or a plain formula.
  void AddXLSX(TdxSpreadSheetTableView& sheet, int row, int column, std::u16string formula, TdxSpreadSheetArea reference,
               int sharedIndex, bool isArray);
  bool HasCell(const TdxSpreadSheetTableView& sheet, int row, int column) const;
  size_t Count() const { return items_.size(); }
  // Raises EdxSpreadSheetError "The "%s" formula is invalid" for text that does not parse.
  void ResolveReferences();

 private:
  void Resolve(const TdxSpreadSheetFormulaAsTextInfo& item, const TdxSpreadSheetFormatSettings& settings);
  TdxSpreadSheetCustomFiler& filer_;
  std::vector<TdxSpreadSheetFormulaAsTextInfo> items_;
};
