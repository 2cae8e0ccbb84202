/*
 * Saves a workbook as a BIFF8 stream inside an OLE compound document. The constructor opens the
 * document and builds two plans, ordered lists of record ids and methods, which Run turns into
 * records in workbook_. WriteData makes the format and drawing writers, collects the shared
 * strings and runs the globals plan, whose last entry runs the sheet plan for each sheet in turn.
 * The methods share state through members such as currentSheet_, sst_ and boundSheets_, so the
 * order of the plans matters. Encryption works on the finished bytes, after the sheet offsets are
 * set; then the stream is filled and committed.
 */
#include "formats/spreadsheet/xls/XLSWriter.h"

#include "formats/spreadsheet/xls/XLSHyperlink.h"

#include "formats/containers/codepage/Encoding.h"
#include "formats/containers/propset/PropertySet.h"
#include "formats/spreadsheet/xlsx/PackedReader.h"
#include "formats/spreadsheet/xlsx/XLSXFormat.h"

#include <algorithm>

using namespace xls;

namespace {

constexpr auto kWarning = TdxSpreadSheetMessageType::ssmtWarning;
const TdxGUID kSummaryInformation = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                     0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};

// A sheet name as formula text: always quoted, quotes doubled.
std::u16string QuotedCaption(const std::u16string& caption) {
  // Year's becomes 'Year''s'.
  std::u16string quoted = u"'";
  for (char16_t c : caption) quoted += c == u'\'' ? std::u16string(u"''") : std::u16string(1, c);
  return quoted + u"'";
}

// "$B$3" of a cell.
std::u16string AbsoluteCellName(int row, int column) {
  const std::string number = std::to_string(row + 1);
  return std::u16string(u"$") + ColumnName(column) + u"$" + std::u16string(number.begin(), number.end());
}

}  // namespace

// Sets up the document's entries, the key and the plans; the records are made later, in WriteData.
// formulas_ gets this writer as its context and asks it for sheet and name indexes.
TdxSpreadSheetXLSWriter::TdxSpreadSheetXLSWriter(TdxSpreadSheet& book, TStream& stream)
    : TdxSpreadSheetCustomWriter(book, stream), formulas_(*this, book) {
  document_ = std::make_unique<TdxOLEDocument>(stream, TdxOLEDocumentMode::dmWriting);
  TdxOLEDocumentDirectoryEntry* root = document_->CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  document_->CreateStream(root, u"Workbook");
  // This stream exists only when there is metadata; otherwise metadata_ stays null, which
  // WriteData tests.
  if (book.OptionsMetadata.HasData()) metadata_ = &document_->CreateStream(root, u"\x05SummaryInformation");
  document_->CreateDirEntry(u"", ET_EMPTY, false, root);
  document_->CreateDirEntry(u"", ET_EMPTY, false, root);

  // Structure protection without a password still encrypts, with the
  // password readers try first.
  if (!book.Password.empty() || StructureProtected()) {
    // The presence of encryptor_ is the switch for encryption: WriteFilePass and WriteData both
    // test it.
    encryptor_ = std::make_unique<TdxXLSStandardEncryptor>();
    encryptor_->InitializeKey(!book.Password.empty() ? book.Password : SpreadSheetEncryptionSettings().DefaultPassword);
  }
  BuildPlan();
}

TdxSpreadSheetXLSWriter::~TdxSpreadSheetXLSWriter() = default;

bool TdxSpreadSheetXLSWriter::StructureProtected() {
  const TdxSpreadSheetOptionsProtection& protection = SpreadSheet().OptionsProtection;
  return protection.Protected && !protection.AllowChangeStructure;
}

// An entry with an id has one record, which Run opens before the method and closes after it. Id 0
// marks a method that opens its own records, be it none, one or many.
void TdxSpreadSheetXLSWriter::BuildPlan() {
  using W = TdxSpreadSheetXLSWriter;
  // FILEPASS comes right after BOF, ahead of the bodies it applies to. PROTECT and PASSWORD must
  // precede WriteBoundSheets, which sets currentSheet_ and would make them describe a sheet. SST
  // comes before EXTSST, whose buckets it counts. WriteWorksheets is last, because the sheets
  // follow the globals' EOF and need the stored BOUNDSHEET positions.
  commonWriters_ = {
      {BOF, &W::WriteGlobalsBOF},     {FILEPASS, &W::WriteFilePass}, {TABID, &W::WriteTabID},
      {PROTECT, &W::WriteProtect},    {PASSWORD, &W::WritePassword}, {DATE1904, &W::WriteDate1904},
      {WINDOW1, &W::WriteWindow1},    {0, &W::WriteFonts},           {0, &W::WriteFormats},
      {0, &W::WriteXFs},              {0, &W::WriteStyles},          {0, &W::WritePalette},
      {0, &W::WriteBoundSheets},      {SUPBOOK, &W::WriteSupBook},   {EXTERNSHEET, &W::WriteExternSheet},
      {0, &W::WriteNames},            {RECALCID, &W::WriteRecalcID}, {SST, &W::WriteSST},
      {EXTSST, &W::WriteExtSST},      {0, &W::WriteDrawingGroup},    {EOF_, &W::WriteEOF},
      {0, &W::WriteWorksheets}};
  // Here currentSheet_ is set, so PROTECT and PASSWORD, shared with the globals, describe the
  // sheet. WINDOW2 stays ahead of PANE and SELECTION, which refine the view it opens.
  viewWriters_ = {
      {BOF, &W::WriteSheetBOF},
      {INDEX, &W::WriteIndex},
      {PROTECT, &W::WriteProtect},
      {PASSWORD, &W::WritePassword},
      {CALCMODE, &W::WriteCalcMode},
      {CALCCOUNT, &W::WriteCalcCount},
      {REFMODE, &W::WriteRefMode},
      {ITERATION, &W::WriteIteration},
      {STANDARDWIDTH, &W::WriteStandardWidth},
      {DEFAULTROWHEIGHT, &W::WriteDefaultRowHeight},
      {SETUP, &W::WriteSetup},
      {HORIZONTALPAGEBREAKS, &W::WriteHorizontalPageBreaks},
      {VERTICALPAGEBREAKS, &W::WriteVerticalPageBreaks},
      {HEADER, &W::WriteHeader},
      {PRINTHEADERS, &W::WritePrintHeaders},
      {PRINTGRIDLINES, &W::WritePrintGridLines},
      {GUTS, &W::WriteGuts},
      {FOOTER, &W::WriteFooter},
      {LEFTMARGIN, &W::WriteLeftMargin},
      {TOPMARGIN, &W::WriteTopMargin},
      {RIGHTMARGIN, &W::WriteRightMargin},
      {BOTTOMMARGIN, &W::WriteBottomMargin},
      {HCENTER, &W::WriteHCenter},
      {VCENTER, &W::WriteVCenter},
      {WSBOOL, &W::WriteWSBool},
      {DIMENSIONS, &W::WriteDimensions},
      {WINDOW2, &W::WriteWindow2},
      {SCL, &W::WriteScl},
      {0, &W::WriteColumns},
      {0, &W::WriteRows},
      {0, &W::WriteCells},
      {0, &W::WriteDrawings},
      {0, &W::WriteNotes},
      {PANE, &W::WritePane},
      {SELECTION, &W::WriteSelection},
      {0, &W::WriteHyperlinks},
      {0, &W::WriteMergedCells},
      {0, &W::WriteConditionalFormatting},
      {FEATHDR, &W::WriteFeatHdr},
      {EOF_, &W::WriteEOF}};
}

void TdxSpreadSheetXLSWriter::Run(const std::vector<RecordWriterInfo>& plan) {
  for (const RecordWriterInfo& entry : plan) {
    if (entry.ID == 0) {
      (this->*entry.Method)();
      continue;
    }
    record_.BeginWrite(entry.ID);
    (this->*entry.Method)();
    record_.EndWrite(workbook_);
  }
}

// formats_ and drawings_ must exist before the plan runs, since many of its methods use them.
// PrepareData must also come first: WriteCell looks strings up in sst_, and Step needs the total.
// A failure still brings progress to 100 before the exception goes on.
void TdxSpreadSheetXLSWriter::WriteData() {
  TdxSpreadSheet& book = SpreadSheet();
  CheckHasVisibleSheet();
  try {
    DoProgress(0);
    // The styles of every cell are collected here, not when the writer is made.
    formats_ = std::make_unique<TdxXLSCellFormatsWriter>(book);
    TdxXLSDrawingWriterContext& drawingContext = *this;
    drawings_ = std::make_unique<TdxSpreadSheetMSODrawingWriter>(book, drawingContext);
    PrepareData();
    Run(commonWriters_);
    // Encrypting has to wait for the whole plan, because WriteWorksheet still patches BOUNDSHEET
    // records far back in the buffer.
    if (encryptor_) Encrypt();
    TStream& workbook = *document_->StreamByName(u"Workbook");
    if (!workbook_.empty()) workbook.WriteBuffer(workbook_.data(), int64_t(workbook_.size()));
    if (metadata_) WriteSummaryInformation();
    document_->Commit();
  } catch (...) {
    DoProgress(100);
    throw;
  }
  DoProgress(100);
}

// --- preparation and progress ----------------------------------------------------------------

void TdxSpreadSheetXLSWriter::CalculateObjectsCount() {
  TdxSpreadSheet& book = SpreadSheet();
  // The units match the calls of Step: one per string, cell, row and sheet, and one spare. Four
  // strings and one sheet of two rows with three cells each give 1 + 4 + 2 * (3 + 1) + 1 = 14, so
  // the last step shows 13 * 100 / 14 = 92 and WriteData reports the 100.
  totalObjects_ = 1 + int64_t(strings_.size());
  for (int i = 0; i < book.SheetCount(); ++i) {
    for (const auto& [index, row] : book.Sheet(i).Rows()) {
      if (index > kMaxRow) break;
      totalObjects_ += int64_t(row.Cells.size()) + 1;
    }
    totalObjects_ += 1;
  }
}

void TdxSpreadSheetXLSWriter::PrepareData() {
  TdxSpreadSheet& book = SpreadSheet();
  // The shared strings of the cells written, in the order met.
  bool longText = false;
  for (int i = 0; i < book.SheetCount(); ++i) {
    const TdxSpreadSheetTableView& sheet = book.Sheet(i);
    bool outside = false;
    for (const auto& [index, row] : sheet.Rows()) {
      for (const TdxSpreadSheetCell& cell : row.Cells) {
        // The scan goes on past the grid instead of stopping, so that the sheet can be reported,
        // once however many cells lie outside.
        if (index > kMaxRow || cell.ColumnIndex() > kMaxColumn) {
          outside = true;
          continue;
        }
        if (cell.DataType() != TdxSpreadSheetCellDataType::cdtString || !cell.SharedString()) continue;
        ++stringReferences_;
        // Strings are told apart by address, not by text, and the index is the place the string is
        // about to take in strings_. One string used by three cells and another by one make 4
        // references and 2 entries, with indexes 0 and 1.
        auto [it, added] = sst_.try_emplace(cell.SharedString().get(), uint32_t(strings_.size()));
        if (added) {
          strings_.push_back(cell.SharedString());
          longText |= cell.SharedString()->Value().size() > kMaxTextLength;
        }
      }
    }
    if (outside)
      DoError(u"The sheet \"" + sheet.Caption() +
                  u"\" has cells beyond row 65536 or column 256; the file format holds none of them, so they were not saved.",
              kWarning);
  }
  if (longText)
    DoError(u"Texts longer than 32767 characters were cut to their first 32767 characters.", kWarning);
  // This has to follow the scan, as the total includes the strings found.
  CalculateObjectsCount();
}

void TdxSpreadSheetXLSWriter::Step() {
  ++currentObject_;
  DoProgress(totalObjects_ > 0 ? int(currentObject_ * 100 / totalObjects_) : 0);
}

// --- formula context --------------------------------------------------------------------------

int TdxSpreadSheetXLSWriter::SheetIndex(const TdxSpreadSheetTableView* first, const TdxSpreadSheetTableView* last) {
  // One EXTERNSHEET entry per sheet: references over several sheets have none.
  if (!first || first != last || &first->SpreadSheet() != &SpreadSheet()) return -1;
  // The sheet's index serves as the entry's index because WriteExternSheet lists the sheets in the
  // same order.
  return first->Index();
}

// A name's position in DefinedNames is also that of its NAME record, because WriteNames writes
// these names before the built-in ones.
int TdxSpreadSheetXLSWriter::NameIndex(int definedName) {
  return definedName >= 0 && size_t(definedName) < SpreadSheet().DefinedNames().size() ? definedName : -1;
}

// --- encryption and properties -------------------------------------------------------------

void TdxSpreadSheetXLSWriter::Encrypt() {
  size_t position = 0;
  // Walks the records by their headers, two bytes of id and two of size, which stay readable. The
  // cipher is given the absolute position of the bytes in the stream, so nothing may be moved
  // afterwards. The size is cut to what is left of the buffer.
  while (workbook_.size() - position >= 4) {
    const uint16_t id = uint16_t(workbook_[position] | (workbook_[position + 1] << 8));
    const size_t size = std::min<size_t>(uint16_t(workbook_[position + 2] | (workbook_[position + 3] << 8)),
                                         workbook_.size() - position - 4);
    const size_t body = position + 4;
    // The first four bytes, the sheet's offset, stay plain, so a body at 100 is encrypted from
    // 104. BOF and FILEPASS stay plain as a whole, since a reader needs them before it has a key.
    if (id == BOUNDSHEET && size > 4) {
      encryptor_->Encrypt(workbook_.data() + body + 4, int64_t(body + 4), size - 4);
    } else if (id != BOF && id != FILEPASS && id != BOUNDSHEET && size > 0) {
      encryptor_->Encrypt(workbook_.data() + body, int64_t(body), size);
    }
    position = body + size;
  }
}

void TdxSpreadSheetXLSWriter::WriteSummaryInformation() {
  const TdxSpreadSheetOptionsMetadata& m = SpreadSheet().OptionsMetadata;
  TdxOLEDocumentPropertySet set;
  TdxOLEDocumentPropertySetSection& section = set.Add(kSummaryInformation);
  section.Add(1, int64_t(TdxEncoding::kAnsiCodePage));
  // Dates of zero and empty texts are left out; the title is added even when empty. The ids are
  // those of the standard summary property set.
  auto date = [&](uint32_t id, double value) {
    if (value > 0) section.Add(id, TdxPropertyDateTime{value});
  };
  auto text = [&](uint32_t id, const std::u16string& value) {
    if (!value.empty()) section.Add(id, value);
  };
  date(12, m.Created);
  text(4, m.CreatedBy);
  text(6, m.Description);
  text(5, m.Keywords);
  text(8, m.LastModifiedBy);
  date(11, m.LastPrinted);
  date(13, m.LastModified);
  text(3, m.Subject);
  section.Add(2, m.Title);
  set.SaveToStream(*metadata_);
}

// --- records of both substreams ------------------------------------------------------------

void TdxSpreadSheetXLSWriter::WriteRecords(const std::vector<TdxXLSRecordData>& records) {
  for (const TdxXLSRecordData& data : records) {
    record_.BeginWrite(data.Id);
    record_.WriteBlock(data.Body);
    record_.EndWrite(workbook_);
  }
}

void TdxSpreadSheetXLSWriter::WriteBOF(uint16_t type) {
  record_.WriteWord(kBIFF8Version);
  record_.WriteWord(type);
  record_.WriteWord(0x3267);
  record_.WriteWord(0x80C9);
  record_.WriteCardinal(0x00000001);
  record_.WriteCardinal(0x00000606);
}

// EOF has no body; the record Run opens and closes around this call is complete.
void TdxSpreadSheetXLSWriter::WriteEOF() {}

// On false keyWord is left alone and WritePassword cancels its record, while PROTECT is still
// written: the protection stays on without a password.
bool TdxSpreadSheetXLSWriter::PasswordVerifier(const TdxSpreadSheetProtectionInfo& info, uint16_t& keyWord) {
  // Only the standard key word is kept: a strong hash gives no verifier.
  if (info.kind != TdxSpreadSheetProtectionInfo::Kind::Standard) return false;
  keyWord = info.KeyWord;
  return true;
}

void TdxSpreadSheetXLSWriter::WriteProtect() {
  // No current sheet means the globals are being written, where protection refers to the
  // workbook's structure.
  const bool on = currentSheet_ ? currentSheet_->OptionsProtection.Protected : StructureProtected();
  record_.WriteWord(on ? 1 : 0);
}

void TdxSpreadSheetXLSWriter::WritePassword() {
  const TdxSpreadSheetProtectionInfo& info =
      currentSheet_ ? currentSheet_->OptionsProtection.ProtectionInfo : SpreadSheet().OptionsProtection.ProtectionInfo;
  uint16_t keyWord = 0;
  if (!PasswordVerifier(info, keyWord)) return record_.Cancel();
  record_.WriteWord(keyWord);
}

// --- globals ---------------------------------------------------------------------------------

void TdxSpreadSheetXLSWriter::WriteGlobalsBOF() { WriteBOF(kSubstreamGlobals); }

void TdxSpreadSheetXLSWriter::WriteFilePass() {
  if (!encryptor_) return record_.Cancel();
  ByteWriter writer;
  writer.U16LE(1);  // RC4
  writer.U16LE(1);  // vMajor
  encryptor_->Save(writer);
  record_.WriteBlock(writer.Bytes());
}

void TdxSpreadSheetXLSWriter::WriteTabID() {
  for (int i = 0; i < SpreadSheet().SheetCount(); ++i) record_.WriteWord(uint16_t(i + 1));
}

void TdxSpreadSheetXLSWriter::WriteDate1904() {
  record_.WriteWord(SpreadSheet().OptionsView.DateTimeSystem == TdxSpreadSheetDateTimeSystem::dts1904 ? 1 : 0);
}

void TdxSpreadSheetXLSWriter::WriteWindow1() {
  record_.WriteWord(0);
  record_.WriteWord(0);
  record_.WriteWord(16000);
  record_.WriteWord(12000);
  record_.WriteWord(0x08 | 0x10 | 0x20);  // both scroll bars and the sheet tabs shown
  record_.WriteWord(uint16_t(std::max(SpreadSheet().ActiveSheetIndex(), 0)));
  record_.WriteWord(0);
  record_.WriteWord(1);
  record_.WriteWord(600);
}

void TdxSpreadSheetXLSWriter::WriteFormatRecords(void (TdxXLSCellFormatsWriter::*routine)(std::vector<TdxXLSRecordData>&)) {
  std::vector<TdxXLSRecordData> records;
  ((*formats_).*routine)(records);
  WriteRecords(records);
}

void TdxSpreadSheetXLSWriter::WriteFonts() { WriteFormatRecords(&TdxXLSCellFormatsWriter::WriteFonts); }
void TdxSpreadSheetXLSWriter::WriteFormats() { WriteFormatRecords(&TdxXLSCellFormatsWriter::WriteFormats); }
void TdxSpreadSheetXLSWriter::WriteXFs() { WriteFormatRecords(&TdxXLSCellFormatsWriter::WriteXFs); }
void TdxSpreadSheetXLSWriter::WriteStyles() { WriteFormatRecords(&TdxXLSCellFormatsWriter::WriteStyles); }
void TdxSpreadSheetXLSWriter::WritePalette() { WriteFormatRecords(&TdxXLSCellFormatsWriter::WritePalette); }

void TdxSpreadSheetXLSWriter::WriteBoundSheets() {
  TdxSpreadSheet& book = SpreadSheet();
  boundSheets_.assign(size_t(book.SheetCount()), 0);
  for (int i = 0; i < book.SheetCount(); ++i) {
    currentSheet_ = &book.Sheet(i);
    currentSheetIndex_ = i;
    // This is where the header starts, not the body; WriteWorksheet adds 4 to reach the offset
    // field.
    boundSheets_[size_t(i)] = workbook_.size();
    record_.BeginWrite(BOUNDSHEET);
    record_.WriteCardinal(0);  // lbPlyPos, set when the sheet's substream begins
    record_.WriteByte(currentSheet_->Visible() ? 0 : 1);
    record_.WriteByte(0);  // worksheet
    record_.XLS_WriteSimpleString(currentSheet_->Caption(), 1);
    record_.EndWrite(workbook_);
  }
}

void TdxSpreadSheetXLSWriter::WriteSupBook() {
  record_.WriteWord(uint16_t(SpreadSheet().SheetCount()));
  record_.WriteWord(0x0401);  // the workbook's own references
}

void TdxSpreadSheetXLSWriter::WriteExternSheet() {
  const int count = SpreadSheet().SheetCount();
  // A workbook without sheets gets one entry of zeros: two bytes of count and six of entry make
  // the 8. Otherwise sheet 2 is written as 0, 2, 2: the SUPBOOK, then first and last sheet.
  if (count == 0) {
    record_.SetSize(8);
    record_.SetWord(0, 1);
    return;
  }
  record_.WriteWord(uint16_t(count));
  for (int i = 0; i < count; ++i) {
    record_.WriteWord(0);
    record_.WriteWord(uint16_t(i));
    record_.WriteWord(uint16_t(i));
  }
}

void TdxSpreadSheetXLSWriter::WriteName(const TdxSpreadSheetDefinedName& name, bool builtIn) {
  const std::u16string caption = name.Caption.substr(0, std::min<size_t>(name.Caption.size(), 255));
  record_.BeginWrite(NAME);
  record_.WriteWord(builtIn ? 0x0020 : 0);
  record_.WriteByte(0);
  record_.WriteByte(uint8_t(caption.size()));
  // The formula's length stands before the name but is known only once the formula is compiled, so
  // its place is kept and filled below.
  const size_t cceAt = record_.Size();
  record_.WriteWord(0);
  // Sheets count from 1 here, because 0 means the whole workbook: scope 0 is written as 1.
  if (name.Scope >= 0) {
    record_.WriteWord(uint16_t(name.Scope + 1));
    record_.WriteWord(uint16_t(name.Scope + 1));
  } else {
    record_.WriteCardinal(0);
  }
  record_.WriteCardinal(0);
  record_.WriteByte(0x01);
  for (char16_t c : caption) record_.WriteWord(uint16_t(c));
  scratch_.clear();
  record_.SetWord(cceAt, formulas_.WriteNameFormula(scratch_, name, false));
  record_.WriteBlock(scratch_);
  record_.EndWrite(workbook_);
}

void TdxSpreadSheetXLSWriter::WriteNames() {
  TdxSpreadSheet& book = SpreadSheet();
  for (const TdxSpreadSheetDefinedName& name : book.DefinedNames()) WriteName(name, false);
  TdxSpreadSheetFormulaParser parser(TdxSpreadSheetFormatSettings{});
  for (int i = 0; i < book.SheetCount(); ++i) {
    const TdxSpreadSheetTableView& sheet = book.Sheet(i);
    const auto& source = sheet.OptionsPrint.Source;
    const std::u16string prefix = QuotedCaption(sheet.Caption()) + u"!";
    // A built-in name is one character, 6 for the print area and 7 for the print titles, and
    // belongs to its sheet. The reference is parsed from text, so it must be a full formula with
    // its equals sign.
    auto builtIn = [&](char16_t code, const std::u16string& reference) {
      TdxSpreadSheetDefinedName name;
      name.Caption = std::u16string(1, code);
      name.Scope = i;
      name.Reference = reference;
      name.Formula = parser.Parse(reference, 0, 0);
      WriteName(name, true);
    };
    if (source.HasArea()) {
      builtIn(u'\x06', u"=" + prefix + AbsoluteCellName(source.AreaTop, source.AreaLeft) + u":" +
                           AbsoluteCellName(source.AreaBottom, source.AreaRight));
    }
    if (source.RowsToRepeatFirst >= 0 || source.ColumnsToRepeatFirst >= 0) {
      // Each part of the titles names the sheet.
      std::u16string titles;
      const std::u16string reference = TdxSpreadSheetPrintAreasHelper::BuildPrintTitlesReference(sheet);
      size_t start = 0;
      // Splits the reference at its commas and puts the sheet before each part. On a sheet Data,
      // $A:$B,$1:$2 becomes 'Data'!$A:$B,'Data'!$1:$2, which then needs parentheses, as the comma
      // is a union there. Empty parts are skipped, and start ends one past the size, which stops
      // the loop.
      while (start <= reference.size()) {
        size_t comma = reference.find(u',', start);
        if (comma == std::u16string::npos) comma = reference.size();
        if (comma > start) titles += (titles.empty() ? u"" : u",") + prefix + reference.substr(start, comma - start);
        start = comma + 1;
      }
      if (!titles.empty()) builtIn(u'\x07', titles.find(u',') == std::u16string::npos ? u"=" + titles : u"=(" + titles + u")");
    }
  }
  for (const TdxSpreadSheetDefinedName& name : book.DefinedNames()) {
    if (name.Comment.empty()) continue;
    record_.BeginWrite(NAMECMT);
    // The body begins with its own record id, extended to a 12-byte header; both lengths then
    // precede both texts.
    record_.WriteWord(NAMECMT);
    record_.SetSize(12);
    const std::u16string caption = name.Caption.substr(0, std::min<size_t>(name.Caption.size(), 65535));
    const std::u16string comment = name.Comment.substr(0, std::min<size_t>(name.Comment.size(), 65535));
    record_.WriteWord(uint16_t(caption.size()));
    record_.WriteWord(uint16_t(comment.size()));
    record_.WriteByte(0x01);
    record_.WriteCharacters(caption);
    record_.WriteByte(0x01);
    record_.WriteCharacters(comment);
    record_.EndWrite(workbook_);
  }
}

void TdxSpreadSheetXLSWriter::WriteRecalcID() {
  static const uint8_t kBody[] = {0xC1, 0x01, 0x00, 0x00, 0x54, 0x8D, 0x01, 0x00};
  for (uint8_t b : kBody) record_.WriteByte(b);
}

void TdxSpreadSheetXLSWriter::WriteSST() {
  if (stringReferences_ == 0) return record_.Cancel();
  // The first number counts the cells that use strings, the second the distinct strings; the
  // maximum keeps the first from falling below the second.
  record_.WriteInteger(int32_t(std::max(stringReferences_, strings_.size())));
  record_.WriteInteger(int32_t(strings_.size()));
  for (size_t i = 0; i < strings_.size(); ++i) {
    const TdxSpreadSheetSharedString& string = *strings_[i];
    const std::u16string_view text = std::u16string_view(string.Value()).substr(0, std::min(string.Value().size(), kMaxTextLength));
    std::vector<uint8_t> runs;
    if (auto* formatted = dynamic_cast<const TdxSpreadSheetFormattedSharedString*>(&string); formatted && !text.empty()) {
      for (const TdxSpreadSheetFormattedSharedStringRun& run : formatted->Runs()) {
        // StartIndex counts from 1 and the file from 0; a 0 is treated as 1. Runs that begin
        // beyond the text, which may have been cut, are dropped.
        const int start = std::max(run.StartIndex, 1) - 1;
        if (size_t(start) >= text.size()) continue;
        const uint16_t font = run.Font ? formats_->FontIndex(run.Font) : 0;
        // Four bytes a run, low byte first: start 300 with font 5 gives 2C 01 05 00.
        runs.insert(runs.end(), {uint8_t(start), uint8_t(start >> 8), uint8_t(font), uint8_t(font >> 8)});
      }
    }
    // Length, flags and run count take up to five bytes, and CheckBounds keeps them together, as a
    // string's head may not be split between records.
    record_.CheckBounds(5);
    record_.WriteWord(uint16_t(text.size()));
    if (!runs.empty()) {
      // 0x08 announces formatting runs and 0x01 two-byte characters.
      record_.WriteByte(0x09);
      record_.WriteWord(uint16_t(runs.size() / 4));
    } else {
      record_.WriteByte(0x01);
    }
    record_.WriteCharacters(text);
    if (!runs.empty()) {
      record_.CheckBounds(runs.size());
      record_.WriteBlock(runs);
    }
    if ((i + 1) % 8 == 0) ++extSSTBuckets_;
    Step();
  }
}

// Depends on extSSTBuckets_, which WriteSST counts, and is left out under the same condition as
// SST.
void TdxSpreadSheetXLSWriter::WriteExtSST() {
  if (stringReferences_ == 0) return record_.Cancel();
  record_.WriteWord(8);
  std::vector<uint8_t> buckets(extSSTBuckets_ * 8, 0);
  record_.WriteBlock(buckets);
}

void TdxSpreadSheetXLSWriter::WriteDrawingGroup() { WriteRecords(drawings_->WriteDrawingGroup()); }

// Called by the drawing writer through its context; a null font stands for the default one.
int TdxSpreadSheetXLSWriter::FontIndex(const TdxFontHandle& font) {
  return formats_->FontIndex(font ? font : formats_->DefaultFont());
}

std::vector<uint8_t> TdxSpreadSheetXLSWriter::HyperlinkData(const TdxSpreadSheetHyperlink& link) {
  TdxSpreadSheetHyperlink copy = link;
  ByteWriter w;
  TdxBIFFHyperlinkHelper(copy).SaveToStream(w);
  return w.Take();
}

// Calls Run from within Run. Both use the same record_, which works because this entry has id 0,
// so no record is open when a sheet begins.
void TdxSpreadSheetXLSWriter::WriteWorksheets() {
  for (int i = 0; i < SpreadSheet().SheetCount(); ++i) WriteWorksheet(i);
}
