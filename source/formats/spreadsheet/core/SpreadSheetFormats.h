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
  // A unit of work of a filer; problems go through the owner's DoError.
  class SubTask {
   public:
    explicit SubTask(TdxSpreadSheetCustomFiler& owner) : owner_(owner) {}
    virtual ~SubTask() = default;
    virtual void Execute() = 0;
    TdxSpreadSheetCustomFiler& Owner() { return owner_; }
    TdxSpreadSheet& SpreadSheet() { return owner_.SpreadSheet(); }

   private:
    TdxSpreadSheetCustomFiler& owner_;
  };
  // Runs the task and frees it, also when it raises.
  void ExecuteSubTask(std::unique_ptr<SubTask> task) { task->Execute(); }
  virtual ~TdxSpreadSheetCustomFiler() = default;
  TdxSpreadSheet& SpreadSheet() { return book_; }
  TStream& Stream() { return stream_; }
  // An ignored type is kept as a warning of the workbook; any other raises
  // EdxSpreadSheetReaderError with the message.
  void DoError(const std::u16string& message, TdxSpreadSheetMessageType type);
  // DoError with the message when the condition is false.
  void Check(bool condition, const std::u16string& message, TdxSpreadSheetMessageType type);
  std::set<TdxSpreadSheetMessageType> IgnoreMessages{TdxSpreadSheetMessageType::ssmtWarning};
  std::function<void(int percent)> OnProgress;
  // Raises OnProgress when the percentage changed since the last report.
  void DoProgress(int percent);

  // The workbook's shared handle equal to a prepared one.
  TdxFontHandle AddFont(const TdxSpreadSheetFontHandle& font) { return book_.CellStyles().AddFont(font); }
  TdxBrushHandle AddBrush(const TdxSpreadSheetBrushHandle& brush) { return book_.CellStyles().AddBrush(brush); }
  TdxBordersHandle AddBorders(const TdxSpreadSheetBordersHandle& borders) { return book_.CellStyles().AddBorders(borders); }
  TdxCellStyleHandle AddCellStyle(const TdxSpreadSheetCellStyleHandle& style) { return book_.CellStyles().AddStyle(style); }
  // An id >= 0 with an empty code: the predefined format of that id when
  // there is one.  Otherwise a negative id is looked up from the code among
  // the predefined formats, and the format is added under the code and id.
  TdxFormatHandle AddNumberFormat(const std::u16string& code, int id);
  TdxSharedStringHandle AddSharedString(std::u16string_view text, std::vector<TdxSpreadSheetFormattedSharedStringRun> runs = {}) {
    return book_.AddSharedString(text, std::move(runs));
  }
  // The rest of the stream from its position as a shared image.
  TdxSharedImageHandle AddImage(TStream& stream);

 private:
  TdxSpreadSheet& book_;
  TStream& stream_;
  int lastProgress_ = -1;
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

 protected:
  // Workbook formats need a visible sheet: raises EdxSpreadSheetError otherwise.
  void CheckHasVisibleSheet();
};

class TdxSpreadSheetCustomFormat {
 public:
  virtual ~TdxSpreadSheetCustomFormat() = default;
  virtual bool CanCheckByContent() const { return true; }
  // Leaves the stream where it was; never raises ("not this format" instead).
  virtual bool CanReadFromStream(TStream& stream) const { (void)stream; return false; }
  virtual std::u16string GetDescription() const { return u""; }
  virtual std::u16string GetExt() const = 0;
  // Whether CreateReader and CreateWriter give one (the dialog filters list only those).
  virtual bool HasReader() const { return true; }
  virtual bool HasWriter() const { return true; }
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
  // "All Supported|*.csv;*.xlsx;|" then "Description (*.ext)|*.ext|" per
  // format with a description and a reader; the save filter lists the
  // formats with a writer, without the first entry.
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
  // A text that does not parse gives the warning "The "%s" formula is invalid"
  // and leaves its cell as the reader filled it.
  void ResolveReferences();

 private:
  void Resolve(const TdxSpreadSheetFormulaAsTextInfo& item, const TdxSpreadSheetFormatSettings& settings);
  TdxSpreadSheetCustomFiler& filer_;
  std::vector<TdxSpreadSheetFormulaAsTextInfo> items_;
};
