/*
 * Picks a workbook format from a registry, runs its reader or writer on a workbook, and turns
 * formula texts collected during a read into cell formulas. File loads try the extension's format
 * first, then content, and end in DoLoadFromStream, which swaps in the format's settings and rolls
 * the workbook back on any exception. Saves swap settings the same way, and SaveToFile commits the
 * file only after the writer finishes. Readers record formulas in the list while filling cells and
 * resolve them afterwards, when references can find their sheets.
 */
#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/AsciiCase.h"
#include "formats/common/Limits.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/common/Utf8.h"
#include "formats/spreadsheet/core/ByteBlock.h"

#include <algorithm>
#include <exception>
#include <map>

namespace {

// Built on first use, so formats can register during static initialization. Registration order
// matters: the first match wins in both Find and FindByContent.
std::vector<std::shared_ptr<const TdxSpreadSheetCustomFormat>>& Registry() {
  static std::vector<std::shared_ptr<const TdxSpreadSheetCustomFormat>> formats;
  return formats;
}

// The result includes the dot: "book.tar.gz" gives ".gz". A dot before the last slash belongs to a
// directory, so "/a.b/file" gives an empty text.
std::u16string ExtensionOf(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return u"";
  std::u16string ext;
  for (char c : fileName.substr(dot)) ext += char16_t(static_cast<unsigned char>(c));
  return ext;
}

const TdxSpreadSheetCustomFormat* FindByContent(TStream& stream) {
  for (const auto& format : Registry()) {
    if (!format->CanCheckByContent()) continue;
    int64_t position = stream.Position();
    bool accepted = false;
    try {
      accepted = format->CanReadFromStream(stream);
    } catch (...) {
      accepted = false;  // a damaged stream is "not this format"
    }
    // Restored after each probe, even one that raised, so the next format and the eventual reader
    // start at the caller's position.
    stream.SetPosition(position);
    if (accepted) return format.get();
  }
  return nullptr;
}

// The load proper; the snapshot is a deep copy of the workbook.
void DoLoadFromStream(TdxSpreadSheet& book, TStream& stream, const TdxSpreadSheetCustomFormat& format) {
  // Taken before ClearAll, since the reader fills this same workbook object and a failure can come
  // at any point.
  std::unique_ptr<TdxSpreadSheet> snapshot = book.Clone();
  TdxSpreadSheetFormatSettings viewSettings = book.FormatSettings;
  auto settings = format.CreateFormatSettings();
  try {
    book.ClearAll();
    // Has to be in place before ReadData, because ResolveReferences takes the parser's settings
    // from the workbook.
    if (settings) book.FormatSettings = *settings;
    std::unique_ptr<TdxSpreadSheetCustomReader> reader = format.CreateReader(book, stream);
    // Raised inside the try, so a format without a reader also gets the cleared workbook restored.
    if (!reader) throw EdxSpreadSheetFormatError();
    reader->ReadData();
    if (book.SheetCount() == 0) book.AddSheet();
    book.FormatSettings = viewSettings;
  } catch (...) {
    book.Assign(*snapshot);
    book.FormatSettings = viewSettings;
    book.Modified = false;
    throw;
  }
  book.Modified = false;
}

}  // namespace

void TdxSpreadSheetCustomFiler::DoError(const std::u16string& message, TdxSpreadSheetMessageType type) {
  // By default only warnings are ignored, so errors and hints raise. A hint added to
  // IgnoreMessages is dropped without a trace in Warnings.
  if (IgnoreMessages.count(type)) {
    if (type != TdxSpreadSheetMessageType::ssmtHint) book_.Warnings.push_back({message});
    return;
  }
  throw EdxSpreadSheetReaderError(dxUtf16ToUtf8(message));
}

void TdxSpreadSheetCustomFiler::Check(bool condition, const std::u16string& message, TdxSpreadSheetMessageType type) {
  if (!condition) DoError(message, type);
}

void TdxSpreadSheetCustomFiler::DoProgress(int percent) {
  percent = std::clamp(percent, 0, 100);
  // lastProgress_ starts at -1, so a first report of 0 still gets through. Values are clamped
  // before the comparison: 100 followed by 120 reports once.
  if (percent == lastProgress_) return;
  lastProgress_ = percent;
  if (OnProgress) OnProgress(percent);
}

TdxFormatHandle TdxSpreadSheetCustomFiler::AddNumberFormat(const std::u16string& code, int id) {
  if (id >= 0 && code.empty() && PredefinedFormatCode(id)[0] != 0) return book_.CellStyles().PredefinedFormat(id);
  if (id < 0) id = PredefinedFormatId(code);
  return book_.CellStyles().AddFormat(code, id);
}

TdxSharedImageHandle TdxSpreadSheetCustomFiler::AddImage(TStream& stream) {
  int64_t left = std::max<int64_t>(0, stream.Size() - stream.Position());
  std::vector<uint8_t> data(static_cast<size_t>(left));
  // The buffer is cut to the count Read returns, so a short read leaves no zero padding in the
  // image.
  if (!data.empty()) data.resize(size_t(stream.Read(data.data(), int64_t(data.size()))));
  return book_.AddImage(std::move(data));
}

void TdxSpreadSheetFormatsRepository::Register(std::shared_ptr<const TdxSpreadSheetCustomFormat> format) {
  auto& formats = Registry();
  const TdxSpreadSheetCustomFormat& added = *format;
  for (const auto& f : formats) {
    const TdxSpreadSheetCustomFormat& known = *f;
    // typeid on a reference gives the dynamic type, so a second instance of a registered class is
    // ignored and the first stays. The format must not be null, as it is dereferenced above.
    if (typeid(known) == typeid(added)) return;
  }
  formats.push_back(std::move(format));
}

void TdxSpreadSheetFormatsRepository::Unregister(const TdxSpreadSheetCustomFormat* format) {
  auto& formats = Registry();
  // Matches by address, not type: pass the registered instance itself, as Find returns it. Raw
  // pointers from Find can dangle after this unless someone still holds a shared_ptr, such as a
  // copy from Formats.
  formats.erase(std::remove_if(formats.begin(), formats.end(), [&](const auto& f) { return f.get() == format; }), formats.end());
}

std::vector<std::shared_ptr<const TdxSpreadSheetCustomFormat>> TdxSpreadSheetFormatsRepository::Formats() { return Registry(); }

const TdxSpreadSheetCustomFormat* TdxSpreadSheetFormatsRepository::Find(const std::string& fileName) {
  std::u16string ext = ExtensionOf(fileName);
  if (ext.empty()) return nullptr;
  for (const auto& format : Registry())
    if (SameTextIgnoringCase(format->GetExt(), ext)) return format.get();
  return nullptr;
}

namespace {

std::u16string Filter(bool forSave) {
  std::u16string all, entries;
  for (const auto& format : Registry()) {
    std::u16string description = format->GetDescription();
    // An empty description keeps a format out of the dialogs while Find and FindByContent still
    // see it.
    if (description.empty() || !(forSave ? format->HasWriter() : format->HasReader())) continue;
    std::u16string ext(1, u'*');
    ext += format->GetExt();
    all += ext + u";";
    // For ".csv" described as "CSV", ext is "*.csv", all gains "*.csv;" and entries gains "CSV
    // (*.csv)|*.csv|".
    entries += description + u" (" + ext + u")|" + ext + u"|";
  }
  if (forSave) return entries;
  return u"All Supported|" + all + u"|" + entries;
}

}  // namespace

std::u16string TdxSpreadSheetFormatsRepository::GetOpenDialogFilter() { return Filter(false); }
std::u16string TdxSpreadSheetFormatsRepository::GetSaveDialogFilter() { return Filter(true); }

namespace TdxSpreadSheetFiler {

void LoadFromFile(TdxSpreadSheet& book, const std::string& fileName) {
  // The readers read through a window of the file; those that need all of
  // its bytes at once read them whole.
  TdxFileWindowStream file(fileName);
  if (file.Size() > limits::kMaxInMemoryBytes) throw EFormatError("Stream too large");
  const TdxSpreadSheetCustomFormat* format = TdxSpreadSheetFormatsRepository::Find(fileName);
  if (format) {
    // A format that cannot check content is accepted on its extension alone.
    bool accepted = !format->CanCheckByContent();
    if (!accepted) {
      try {
        accepted = format->CanReadFromStream(file);
      } catch (...) {
        accepted = false;
      }
      // CanReadFromStream may have raised midway, so the rewind is done here whatever the outcome.
      file.SetPosition(0);
    }
    if (accepted) {
      LoadFromStream(book, file, format);
      return;
    }
  }
  // Reached when the extension is unknown or its format refused the content, so a misnamed file
  // still opens with the format that recognizes it.
  const TdxSpreadSheetCustomFormat* byContent = FindByContent(file);
  if (!byContent && format) {
    // No format takes it: the reader of its extension's format says why.
    try {
      // If this reader succeeds after all, the load stands. If it raises, the workbook has already
      // been restored by the time the handler runs.
      LoadFromStream(book, file, format);
    } catch (const std::exception& e) {
      const std::string generic = EdxSpreadSheetFormatError().what(), reason = e.what();
      // Rethrown as it is, which avoids "Unsupported document format: Unsupported document
      // format".
      if (reason == generic) throw;
      if (!reason.empty()) throw EdxSpreadSheetFormatError(generic + ": " + reason);
      throw EdxSpreadSheetFormatError(generic + ": the file is damaged or is not " +
                                      (format->GetDescription().empty() ? "of its extension's format"
                                                                        : "an " + dxUtf16ToUtf8(format->GetDescription())));
    }
    return;
  }
  // byContent is null here only if the extension was unknown too; LoadFromStream then probes once
  // more and raises the format error.
  LoadFromStream(book, file, byContent);
}

void LoadFromStream(TdxSpreadSheet& book, TStream& stream, const TdxSpreadSheetCustomFormat* format) {
  // Probing keeps the stream position, so the reader starts where the caller left the stream, not
  // necessarily at 0.
  if (!format) format = FindByContent(stream);
  if (!format) throw EdxSpreadSheetFormatError();
  DoLoadFromStream(book, stream, *format);
}

void SaveToStream(TdxSpreadSheet& book, TStream& stream, const TdxSpreadSheetCustomFormat& format) {
  std::unique_ptr<TdxSpreadSheetCustomWriter> writer = format.CreateWriter(book, stream);
  // Checked before the settings are swapped, so this exit has nothing to restore.
  if (!writer) throw EdxSpreadSheetFormatError();
  TdxSpreadSheetFormatSettings viewSettings = book.FormatSettings;
  auto settings = format.CreateFormatSettings();
  if (settings) book.FormatSettings = *settings;
  try {
    writer->WriteData();
  } catch (...) {
    // The workbook outlives the save, so its own settings must come back on failure as well as on
    // success.
    book.FormatSettings = viewSettings;
    throw;
  }
  book.FormatSettings = viewSettings;
}

void SaveToFile(TdxSpreadSheet& book, const std::string& fileName) {
  const TdxSpreadSheetCustomFormat* format = TdxSpreadSheetFormatsRepository::Find(fileName);
  // A trial writer on a throwaway memory stream shows whether the format can save before the
  // target file is involved.
  if (!format || !format->CreateWriter(book, *std::make_unique<TMemoryStream>())) throw EdxSpreadSheetFormatError();
  // The file is replaced only once the whole workbook is written.
  TSafeFileStream file(fileName);
  SaveToStream(book, file, *format);
  // errno has to be read straight after Commit, before another call can change it. When
  // SaveToStream raises, Commit is never reached.
  if (!file.Commit()) throw EdxSpreadSheetError(WriteFailureText(fileName, errno));
}

}  // namespace TdxSpreadSheetFiler

// --- formulas recorded as text ---------------------------------------------------

void TdxSpreadSheetFormulaAsTextInfoList::Add(TdxSpreadSheetTableView& sheet, int row, int column, std::u16string formula,
                                              TdxSpreadSheetArea reference, bool isShared, bool isArray) {
  TdxSpreadSheetFormulaAsTextInfo item;
  // Only the address is kept, so the sheet must still exist when ResolveReferences runs.
  item.Sheet = &sheet;
  // The anchor starts as the cell itself; Resolve parses relative references from it.
  item.Row = item.AnchorRow = row;
  item.Column = item.AnchorColumn = column;
  item.Formula = std::move(formula);
  item.Reference = reference;
  item.IsShared = isShared;
  item.IsArray = isArray;
  items_.push_back(std::move(item));
}

void TdxSpreadSheetFormulaAsTextInfoList::AddXLSX(TdxSpreadSheetTableView& sheet, int row, int column, std::u16string formula,
                                                  TdxSpreadSheetArea reference, int sharedIndex, bool isArray) {
  if (!formula.empty()) {
    // Texts may come without the sign: "A1+1" is stored as "=A1+1".
    if (formula[0] != '=') formula.insert(formula.begin(), u'=');
    // A master is recorded with IsShared false, so Resolve sets just its own cell and does not
    // spread it over the reference. Each dependent has an item of its own.
    Add(sheet, row, column, std::move(formula), reference, false, isArray);
    items_.back().SharedIndex = sharedIndex;
  } else if (sharedIndex >= 0) {
    // The empty text together with IsShared marks a dependent for the last pass of
    // ResolveReferences. Without text and with a negative index, nothing is recorded.
    Add(sheet, row, column, u"", {}, true, false);
    items_.back().SharedIndex = sharedIndex;
  }
}

bool TdxSpreadSheetFormulaAsTextInfoList::HasCell(const TdxSpreadSheetTableView& sheet, int row, int column) const {
  // Sees recorded cells only, not others covered by an item's Reference, and finds nothing once
  // ResolveReferences has emptied the list.
  for (const auto& item : items_)
    if (item.Sheet == &sheet && item.Row == row && item.Column == column) return true;
  return false;
}

namespace {

// A value the reader stored in the cell is the formula's cached result.
void SetFormulaOverValue(TdxSpreadSheetCell& cell, std::shared_ptr<const TdxSpreadSheetFormula> formula) {
  // A cell that already holds a formula counts only if it has a cached result; any other cell
  // counts unless empty. The value is taken before SetAsFormula changes the cell.
  const bool cached = cell.DataType() == TdxSpreadSheetCellDataType::cdtFormula ? cell.HasCachedFormulaResult() : !cell.IsEmpty();
  TdxSpreadSheetValue value = cached ? cell.AsValue() : TdxSpreadSheetValue();
  cell.SetAsFormula(std::move(formula));
  if (cached) cell.SetCachedFormulaResult(std::move(value));
}

}  // namespace

void TdxSpreadSheetFormulaAsTextInfoList::Resolve(const TdxSpreadSheetFormulaAsTextInfo& item,
                                                  const TdxSpreadSheetFormatSettings& settings) {
  if (!item.Sheet || item.Row < 0 || item.Formula.empty()) return;
  TdxSpreadSheetFormulaParser parser(settings);
  // Parsed at the anchor: relative parts are offsets, so the cell keeps the text's meaning.
  auto formula = parser.Parse(item.Formula, item.AnchorRow, item.AnchorColumn);
  if (!formula) {
    // one broken formula costs only itself: the cell keeps the value the file gives
    filer_.DoError(u"The \"" + item.Formula + u"\" formula is invalid", TdxSpreadSheetMessageType::ssmtWarning);
    // Reached only while warnings are ignored; otherwise DoError raises and the whole load fails.
    return;
  }
  // The parser is not told about the array, so the formula is rebuilt from its root with the array
  // flag and the area it covers.
  if (item.IsArray) formula = std::make_shared<const TdxSpreadSheetFormula>(formula->Root(), true, item.Reference);
  SetFormulaOverValue(item.Sheet->CreateCell(item.Row, item.Column), formula);
  // One formula object serves the whole area because relative parts are offsets: "=A1*2" anchored
  // at B1 over B1:B3 reads A3 in B3. Bounds are inclusive, and the item's own cell is skipped as
  // already set.
  if (item.IsShared && item.Reference.IsValid()) {
    for (int r = item.Reference.Top; r <= item.Reference.Bottom; ++r)
      for (int c = item.Reference.Left; c <= item.Reference.Right; ++c)
        if (r != item.Row || c != item.Column) SetFormulaOverValue(item.Sheet->CreateCell(r, c), formula);
  }
}

// Works in three steps: resolve every item except textless dependents, index the masters, then
// give each dependent its master's formula. Dependents may therefore be recorded before their
// master.
void TdxSpreadSheetFormulaAsTextInfoList::ResolveReferences() {
  TdxSpreadSheetFormatSettings settings = filer_.SpreadSheet().FormatSettings;
  // masters before their dependents
  for (const auto& item : items_)
    if (!(item.IsShared && item.Formula.empty())) Resolve(item, settings);
  // Keyed by sheet as well as index, so equal indexes on different sheets stay apart; a repeated
  // key keeps the last master. The values point into items_, which must not change until the loop
  // below ends.
  std::map<std::pair<const TdxSpreadSheetTableView*, int>, const TdxSpreadSheetFormulaAsTextInfo*> masters;
  for (const auto& m : items_)
    if (m.SharedIndex >= 0 && !m.Formula.empty()) masters[{m.Sheet, m.SharedIndex}] = &m;
  for (const auto& item : items_) {
    if (!item.IsShared || !item.Formula.empty() || !item.Sheet) continue;
    auto found = masters.find({item.Sheet, item.SharedIndex});
    const TdxSpreadSheetFormulaAsTextInfo* master = found == masters.end() ? nullptr : found->second;
    const TdxSpreadSheetCell* masterCell = master ? master->Sheet->FindCell(master->Row, master->Column) : nullptr;
    // Covers an index with no master as well as a master cell left without a formula because its
    // text did not parse.
    if (!masterCell || !masterCell->Formula()) {
      // only this cell's formula is lost
      filer_.DoError(u"A shared formula refers to a missing master cell", TdxSpreadSheetMessageType::ssmtWarning);
      continue;
    }
    // The dependent shares the master's formula object, and its offsets now count from this cell.
    // A value already read into the cell stays as the cached result.
    SetFormulaOverValue(item.Sheet->CreateCell(item.Row, item.Column), masterCell->Formula());
  }
  // Emptied so that a second call does not apply the same items again.
  items_.clear();
}

void TdxSpreadSheetCustomWriter::CheckHasVisibleSheet() {
  TdxSpreadSheet& book = SpreadSheet();
  // One visible sheet is enough. A workbook without sheets skips the loop and raises as well.
  for (int i = 0; i < book.SheetCount(); ++i)
    if (book.Sheet(i).Visible()) return;
  throw EdxSpreadSheetError(
      "Cannot save the document because none of its sheets are visible. Make at least one sheet visible and try again.");
}
