/*
 * Loads a BIFF8 workbook from an OLE compound file into the spreadsheet model, one record at a
 * time. The constructor finds the workbook stream and turns away older versions; ReadData then
 * walks the records, and Dispatch sends each to a handler that reads its body through reader_.
 * Fonts, formats, cell styles, strings and names are first gathered as raw tables, which
 * BuildCommonData turns into model handles once, at the first worksheet or after the last record.
 * ReadBOF and ReadEOF move currentSheet_, which decides whether a record belongs to the workbook
 * or to a sheet. The formula parser calls back through GetName, GetExternalName and GetSheet, so
 * the order of entries in those tables must match the file.
 */
#include "formats/spreadsheet/xls/XLSReader.h"

#include "formats/spreadsheet/xls/XLSHyperlink.h"

#include "formats/containers/encryption/OleCryptoContainer.h"
#include "formats/containers/propset/PropertySet.h"
#include "formats/spreadsheet/xlsx/PackedReader.h"
#include "formats/spreadsheet/xlsx/XLSXFormat.h"
#include "formats/spreadsheet/xlsx/XLSXTheme.h"
#include "formats/containers/zip/ZipPackage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr auto kError = TdxSpreadSheetMessageType::ssmtError;
using namespace xls;

// The high byte 0xFF marks a system colour: the low byte is then an index and not an RGB part,
// which is why ThemeColor applies no tint to these two.
constexpr TColor kSystemWindow = 0xFF000005;
constexpr TColor kSystemWindowText = 0xFF000008;

// The default theme colours (the system window and window-text colours first).
constexpr TColor RGBColor(uint32_t rgb) { return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16); }
// The position is the theme colour index. RGBColor swaps red and blue because a TColor keeps red
// in its low byte: 0x1F497D becomes 0x7D491F. ThemeColor falls back to this table while no THEME
// record has given colours.
const TColor kThemeColors[] = {kSystemWindow, kSystemWindowText, RGBColor(0xEEECE1), RGBColor(0x1F497D),
                               RGBColor(0x4F81BD), RGBColor(0xC0504D), RGBColor(0x9BBB59), RGBColor(0x8064A2),
                               RGBColor(0x4BACC6), RGBColor(0xF79646), RGBColor(0x0000FF), RGBColor(0x800080)};

// A twip is a twentieth of a point, so 300 twips are 15 points before the conversion to pixels.
int TwipsToPixels(int twips) { return TdxValueUnitsHelper::PointsToPixels(twips / 20.0); }

// The codes come from 4-bit fields of an XF record; one outside the table gives the default style
// instead of an access past its end.
TdxSpreadSheetCellBorderStyle BorderStyle(int code) {
  return code >= 0 && code < int(std::size(kXLSBorderStyles)) ? kXLSBorderStyles[code]
                                                               : TdxSpreadSheetCellBorderStyle::sscbsDefault;
}

// Patterns count from 1, so pattern 1 is entry 0 of the table. Pattern 0, no fill, and patterns
// past the table return false and leave the style untouched; BuildCellStyle then keeps a default
// brush.
bool FillStyle(int pattern, TdxSpreadSheetCellFillStyle& style) {
  if (pattern < 1 || pattern > int(std::size(kXLSFillStyles))) return false;
  style = kXLSFillStyles[pattern - 1];
  return true;
}

}  // namespace

// Probes the first bytes for an old bare record stream, then opens the compound file and sets up
// record_ on the workbook stream. On the early return document_ stays null, which
// ReadSummaryInformation allows for. Both paths fill palette_, since GetColor reads it.
TdxSpreadSheetXLSReader::TdxSpreadSheetXLSReader(TdxSpreadSheet& book, TStream& stream)
    : TdxSpreadSheetCustomReader(book, stream) {
  stream.SetPosition(0);
  // Workbooks before BIFF5 are a bare record stream, no compound file: their
  // first record says which version they are.
  uint8_t head[6] = {};
  const int64_t got = stream.Read(head, 6);
  // The probe must not move the stream: the compound file header starts at the same position 0.
  stream.SetPosition(0);
  if (got == 6) {
    // A record starts with a 2-byte id and a 2-byte size, so the version is at offset 4, low byte
    // first: the bytes 09 08 make the id 0x0809.
    const unsigned id = head[0] | unsigned(head[1]) << 8, version = head[4] | unsigned(head[5]) << 8;
    // BIFF5 and BIFF8 share the BOF id 0x0809, so that id counts as old only together with the
    // BIFF5 version. The three earlier ids are enough by themselves.
    const char* old = id == 0x0009 ? "BIFF2 workbooks (Excel 2.x)"
                      : id == 0x0209 ? "BIFF3 workbooks (Excel 3.0)"
                      : id == 0x0409 ? "BIFF4 workbooks (Excel 4.0)"
                      : id == 0x0809 && version == kBIFF5Version ? "BIFF5 workbooks (Excel 5.0 and 95)"
                      : nullptr;
    if (old) {
      // The text is widened character by character below, which is right for ASCII only.
      const std::string message = std::string("Unsupported Stream Version: ") + old + " are not read";
      Check(false, std::u16string(message.begin(), message.end()), kError);
      palette_.assign(TdxSpreadSheetCellStyles::Palette(), TdxSpreadSheetCellStyles::Palette() + 56);
      return;
    }
  }
  document_ = std::make_unique<TdxOLEDocument>(stream, TdxOLEDocumentMode::dmReading);
  TStream* workbook = document_->StreamByName(u"Workbook");
  // The older name of the stream: a BIFF5 workbook's, which the version check
  // names, or BIFF8 records that some writers store under it.
  if (!workbook) workbook = document_->StreamByName(u"Book");
  Check(workbook != nullptr, u"Unsupported Stream Format", kError);
  // The records are read through a window of the stream, not out of a copy of it.
  if (workbook) record_ = TdxXLSRecordReader(*workbook);
  // These 56 defaults stand for colour indices 8 to 63 until a PALETTE record replaces them.
  palette_.assign(TdxSpreadSheetCellStyles::Palette(), TdxSpreadSheetCellStyles::Palette() + 56);
  DoProgress(0);
}

TdxSpreadSheetXLSReader::~TdxSpreadSheetXLSReader() = default;

// Palette indices start at 8: index 10 is palette_[2]. Lower indices and those past the palette,
// which a PALETTE record may have made shorter or longer, give clDefault.
TColor TdxSpreadSheetXLSReader::GetColor(int index) const {
  if (index >= 8 && size_t(index - 8) < palette_.size()) return palette_[size_t(index - 8)];
  return clDefault;
}

// --- the record loop -----------------------------------------------------------------------

void TdxSpreadSheetXLSReader::ReadData() {
  TdxSpreadSheet& book = SpreadSheet();
  // The options go back to their defaults first, because a record that is absent from the file
  // leaves its option as it is here.
  book.OptionsBehavior = {};
  book.OptionsProtection = {};
  book.OptionsView.DateTimeSystem = TdxSpreadSheetDateTimeSystem::dts1900;
  while (record_.PrepareRecord()) {
    const uint16_t id = record_.RecordID;
    // A BOF ends the gap that follows an EOF; records in that gap belong to no substream and are
    // skipped.
    if (id == BOF) skipUntilBOF_ = false;
    // ReadBOF sets the depth to 1 for a substream to be skipped. A BOF nested in it makes 2, and
    // two EOFs bring it back to 0. These EOFs do not reach ReadEOF, so a chart inside a worksheet
    // leaves currentSheet_ in place for the sheet's remaining records.
    if (skipDepth_ > 0) {
      // Inside a chart or macro substream: only BOF and EOF count.
      if (id == BOF) ++skipDepth_;
      else if (id == EOF_) --skipDepth_;
      record_.SkipRecord();
    } else if (!skipUntilBOF_) {
      Dispatch();
    } else {
      record_.SkipRecord();
    }
    // Progress is the share of the stream passed, in percent; an empty stream counts as 100 and
    // avoids a division by zero.
    DoProgress(record_.StreamSize() ? int(record_.StreamPosition() * 100 / record_.StreamSize()) : 100);
  }
  // Without a worksheet that ReadBOF could match, nothing has built the fonts, styles and name
  // formulas yet, so it is done here.
  if (!commonDataReady_) BuildCommonData();
  ReadSummaryInformation();
  // WINDOW1 is read before the sheets' contents, so its tab is applied here, and an index outside
  // the model's sheets is ignored.
  if (activeTab_ >= 0 && activeTab_ < book.SheetCount()) book.SetActiveSheetIndex(activeTab_);
  if (!password_.empty()) book.Password = password_;
  // Calculation comes last because formulas may refer to cells, sheets and names from anywhere in
  // the workbook.
  TdxSpreadSheetCalculator(book).Calculate();
}

// Works in two stages. The first switch takes records that need no current sheet; PROTECT and
// PASSWORD are there too because they serve both the workbook and a sheet. What is left is skipped
// when no sheet is current, so the second switch can use the sheet pointer freely.
void TdxSpreadSheetXLSReader::Dispatch() {
  const uint16_t id = record_.RecordID;
  // Initialize and Reset come before the handler, so handlers count their offsets from the start
  // of the record body. A record without a handler goes to SkipRecord instead; one or the other
  // must follow each PrepareRecord.
  auto read = [this](void (TdxSpreadSheetXLSReader::*handler)()) {
    record_.Initialize();
    reader_.Reset();
    (this->*handler)();
  };
  TdxSpreadSheet& book = SpreadSheet();
  auto word = [this]() -> uint16_t { return reader_.GetWordByIndex(0); };
  // The same preparation for a short action written in place. The action runs before this returns,
  // so it may capture locals of Dispatch by reference.
  auto simple = [this](auto apply) {
    record_.Initialize();
    reader_.Reset();
    apply();
  };
  // Null while the globals are read, which is how the shared records below tell the workbook from
  // a sheet.
  TdxSpreadSheetTableView* sheet = currentSheet_;
  switch (id) {
    case BOF: return read(&TdxSpreadSheetXLSReader::ReadBOF);
    // The flag is set after the handler, and what follows is skipped until ReadData meets the next
    // BOF.
    case EOF_: read(&TdxSpreadSheetXLSReader::ReadEOF); skipUntilBOF_ = true; return;
    case FILEPASS: return read(&TdxSpreadSheetXLSReader::ReadFilePass);
    case CODEPAGE: return simple([&] { reader_.SetCodePage(word()); });
    case BOUNDSHEET: return read(&TdxSpreadSheetXLSReader::ReadBoundSheet);
    case SST: return read(&TdxSpreadSheetXLSReader::ReadSST);
    case FONT: return read(&TdxSpreadSheetXLSReader::ReadFont);
    case FORMAT: return read(&TdxSpreadSheetXLSReader::ReadFormat);
    case XF: return read(&TdxSpreadSheetXLSReader::ReadXF);
    case XFEXT: return read(&TdxSpreadSheetXLSReader::ReadXFExt);
    case PALETTE: return read(&TdxSpreadSheetXLSReader::ReadPalette);
    case THEME: return read(&TdxSpreadSheetXLSReader::ReadTheme);
    case NAME: return read(&TdxSpreadSheetXLSReader::ReadName);
    case EXTERNNAME: return read(&TdxSpreadSheetXLSReader::ReadExternName);
    case EXTERNSHEET: return read(&TdxSpreadSheetXLSReader::ReadExternSheet);
    case SUPBOOK: return read(&TdxSpreadSheetXLSReader::ReadSupBook);
    case NAMECMT: return read(&TdxSpreadSheetXLSReader::ReadNameComment);
    case WINDOW1: return read(&TdxSpreadSheetXLSReader::ReadWindow1);
    case MSODRAWINGGROUP: return simple([&] { drawing_.Read(record_.Body()); });
    case DATE1904:
      return simple([&] { book.OptionsView.DateTimeSystem = word() == 1 ? TdxSpreadSheetDateTimeSystem::dts1904 : TdxSpreadSheetDateTimeSystem::dts1900; });
    case CALCCOUNT: return simple([&] { book.OptionsBehavior.IterativeCalculationMaxCount = reader_.ReadWord(); });
    case CALCMODE: return simple([&] { book.OptionsBehavior.AutomaticCalculation = reader_.ReadWord() == 1; });
    case ITERATION: return simple([&] { book.OptionsBehavior.IterativeCalculation = reader_.ReadWord() == 1; });
    case PROTECT:
      return simple([&] {
        const bool on = reader_.ReadWord() == 1;
        // Within a worksheet the record protects that sheet; in the globals it protects the
        // workbook, where protection also means that the structure may not be changed.
        if (sheet) {
          sheet->OptionsProtection.Protected = on;
        } else {
          book.OptionsProtection.Protected = on;
          book.OptionsProtection.AllowChangeStructure = !on;
        }
      });
    case PASSWORD:
      return simple([&] {
        TdxSpreadSheetProtectionInfo info;
        info.kind = TdxSpreadSheetProtectionInfo::Kind::Standard;
        info.KeyWord = reader_.ReadWord();
        // A zero key word stands for no password, so the protection info stays as it was.
        if (info.KeyWord == 0) return;
        (sheet ? sheet->OptionsProtection.ProtectionInfo : book.OptionsProtection.ProtectionInfo) = info;
      });
    default: break;
  }
  if (!sheet) {
    record_.SkipRecord();
    return;
  }
  auto& print = sheet->OptionsPrint;
  // Takes the field by reference so that the four margin records share one action; reading one of
  // them marks the page margins as assigned.
  auto margin = [&](double& field) {
    simple([&] {
      field = reader_.ReadDouble();
      print.Page.Margins.Assigned = true;
    });
  };
  switch (id) {
    case BLANK: return read(&TdxSpreadSheetXLSReader::ReadBlank);
    case MULBLANK: return read(&TdxSpreadSheetXLSReader::ReadMulBlank);
    case NUMBER: return read(&TdxSpreadSheetXLSReader::ReadNumber);
    case RK: return read(&TdxSpreadSheetXLSReader::ReadRK);
    case MULRK: return read(&TdxSpreadSheetXLSReader::ReadMulRK);
    case LABEL: case RSTRING: return read(&TdxSpreadSheetXLSReader::ReadLabel);
    case LABELSST: return read(&TdxSpreadSheetXLSReader::ReadLabelSST);
    case BOOLERR: return read(&TdxSpreadSheetXLSReader::ReadBoolErr);
    case FORMULA:
    case 0x0206: case 0x0406:  // the ids of BIFF3 and BIFF4, which some writers give BIFF8 formulas
      return read(&TdxSpreadSheetXLSReader::ReadFormula);
    case ARRAY: return read(&TdxSpreadSheetXLSReader::ReadArray);
    case SHRFMLA: return read(&TdxSpreadSheetXLSReader::ReadSharedFormula);
    case STRING: return read(&TdxSpreadSheetXLSReader::ReadString);
    case ROW: return read(&TdxSpreadSheetXLSReader::ReadRow);
    case COLINFO: return read(&TdxSpreadSheetXLSReader::ReadColInfo);
    case STANDARDWIDTH:
      // The width is in 256ths of a character. widths_ exists by now because ReadBOF calls
      // BuildCommonData before the first sheet's records.
      return simple([&] { sheet->DefaultColumnWidth = widths_->Characters256ToPixels(reader_.ReadWord()); });
    // With a widest digit of 7 pixels, 8 characters give 8 * (7 + 1) = 64 pixels.
    case DEFCOLWIDTH:
      return simple([&] {
        // DEFCOLWIDTH counts characters; a STANDARDWIDTH, when present, comes later and wins.
        sheet->DefaultColumnWidth = reader_.ReadWord() * (widths_->MaxDigitWidth() + 1);
      });
    case DEFAULTROWHEIGHT:
      return simple([&] {
        // A word of flags comes before the height.
        reader_.Skip(2);
        sheet->DefaultRowHeight = TwipsToPixels(reader_.ReadWord());
      });
    case MERGECELLS: return read(&TdxSpreadSheetXLSReader::ReadMergeCells);
    case WINDOW2: return read(&TdxSpreadSheetXLSReader::ReadWindow2);
    case PANE: return read(&TdxSpreadSheetXLSReader::ReadPane);
    case SELECTION: return read(&TdxSpreadSheetXLSReader::ReadSelection);
    case SCL:
      return simple([&] {
        const uint16_t numerator = reader_.ReadWord(), denominator = reader_.ReadWord();
        // The zoom is stored as a fraction: 3 over 4 gives 300 / 4 = 75 percent. A zero
        // denominator leaves the zoom alone, and the result is held between 10 and 400.
        if (denominator != 0) sheet->Options.ZoomFactor = std::clamp(100 * numerator / denominator, 10, 400);
      });
    case WSBOOL:
      return simple([&] {
        const uint16_t flags = reader_.ReadWord();
        // Bit 0x100 chooses fitting to pages over a fixed scale; 0x40 and 0x80 put the summary
        // rows below and the summary columns to the right of their details.
        print.Page.ScaleMode = (flags & 0x100) ? TdxSpreadSheetTableViewOptionsPrintPageScaleMode::oppsmFitToPage
                                               : TdxSpreadSheetTableViewOptionsPrintPageScaleMode::oppsmAdjustToScale;
        sheet->SummaryBelow = flags & 0x40;
        sheet->SummaryRight = flags & 0x80;
      });
    case SETUP: return read(&TdxSpreadSheetXLSReader::ReadSetup);
    case LEFTMARGIN: return margin(print.Page.Margins.Left);
    case RIGHTMARGIN: return margin(print.Page.Margins.Right);
    case TOPMARGIN: return margin(print.Page.Margins.Top);
    case BOTTOMMARGIN: return margin(print.Page.Margins.Bottom);
    case HCENTER: return simple([&] { print.Printing.HorizontalCentered = reader_.ReadWord() == 1; });
    case VCENTER: return simple([&] { print.Printing.VerticalCentered = reader_.ReadWord() == 1; });
    case PRINTGRIDLINES: return simple([&] { print.Source.GridLines = reader_.ReadWord() == 1; });
    case PRINTHEADERS: return simple([&] { print.Source.Headers = reader_.ReadWord() == 1; });
    case HEADER: return simple([&] { ReadHeaderFooter(true); });
    case FOOTER: return simple([&] { ReadHeaderFooter(false); });
    case HORIZONTALPAGEBREAKS: return simple([&] { ReadPageBreaks(true); });
    case VERTICALPAGEBREAKS: return simple([&] { ReadPageBreaks(false); });
    case FEATHDR: return read(&TdxSpreadSheetXLSReader::ReadFeatHdr);
    case MSODRAWING: return simple([&] { drawing_.Read(record_.Body()); });
    // objects_ is not null here: ReadBOF creates it along with currentSheet_, and ReadEOF drops
    // both together.
    case OBJ: return simple([&] { objects_->ReadObj(reader_); });
    case TXO: return simple([&] { objects_->ReadTxo(reader_); });
    case NOTE: return simple([&] { objects_->ReadNote(reader_); });
    case HLINK: return simple([&] { XLSReadHyperlink(reader_, *sheet); });
    case HLINKTOOLTIP: return simple([&] { XLSReadHyperlinkTooltip(reader_, *sheet); });
    case CONDFMT: return simple([&] { conditionalFormatting_.ReadCondFmt(reader_, *sheet); });
    case CF: return simple([&] { conditionalFormatting_.ReadCF(reader_, *sheet); });
    case CFEX: return simple([&] { conditionalFormatting_.ReadCFEx(reader_, *sheet); });
    default: record_.SkipRecord(); return;
  }
}

// Decides by the substream type what the following records mean: the globals clear the current
// sheet, a worksheet becomes the current one, and other types are skipped as a whole.
void TdxSpreadSheetXLSReader::ReadBOF() {
  const uint16_t version = reader_.ReadWord();
  const uint16_t type = reader_.ReadWord();
  if (version != kBIFF8Version) {
    char other[96];
    std::snprintf(other, sizeof other, ": version 0x%04X is not read, only BIFF8 (Excel 97 and later)", unsigned(version));
    Check(false,
          version == kBIFF5Version ? u"Unsupported Stream Version: BIFF5 workbooks (Excel 5.0 and 95) are not read"
                                   : u"Unsupported Stream Version" + std::u16string(other, other + std::strlen(other)),
          kError);
  }
  if (type == kSubstreamGlobals) {
    currentSheet_ = nullptr;
    return;
  }
  if (type != kSubstreamWorksheet) {
    // Chart, macro and dialog substreams (also charts inside a worksheet) add no sheets.
    skipDepth_ = 1;
    return;
  }
  // A worksheet is recognised by position: the offset its BOUNDSHEET gave must equal the position
  // of this BOF. Clearing the pointer first makes a failed search show as null.
  currentSheet_ = nullptr;
  for (size_t i = 0; i < sheetOffsets_.size(); ++i)
    if (sheetOffsets_[i] == record_.StartPosition) currentSheet_ = boundSheets_[i];
  if (!currentSheet_) {
    // A worksheet no BOUNDSHEET names: its records are skipped.
    skipDepth_ = 1;
    return;
  }
  // The first worksheet starts after the globals, so the fonts, styles, strings and names are
  // complete and can be turned into handles before a cell needs them.
  if (!commonDataReady_) BuildCommonData();
  // State that records of one sheet pass on to later ones starts afresh, so nothing from the
  // previous sheet is taken for part of this one.
  sharedFormulas_.clear();
  arrays_.clear();
  pendingString_ = {-1, -1};
  frozenPanes_ = false;
  activePane_ = 3;
  topRow_ = leftColumn_ = 0;
  // The reader passes itself on as the drawing context; the objects reader made with it serves
  // this sheet and is dropped in ReadEOF.
  TdxXLSDrawingReaderContext& context = *this;
  objects_ = std::make_unique<TdxXLSSheetObjectsReader>(drawing_, context, *currentSheet_);
}

// Ends the globals or a worksheet. With currentSheet_ null, sheet records are skipped until
// ReadBOF finds the next sheet.
void TdxSpreadSheetXLSReader::ReadEOF() {
  currentSheet_ = nullptr;
  objects_.reset();
  sharedFormulas_.clear();
  waitingForShared_.clear();
}

// --- encryption ----------------------------------------------------------------------------

bool TdxSpreadSheetXLSReader::TryPassword(TdxXLSCustomEncryptor& encryptor) {
  // Tries the default password first, so a workbook encrypted with it opens without a question,
  // then the password set on the book, then one answer from OnGetPassword. It returns true or
  // throws, so the caller does not test the result; password_ keeps the one that worked.
  const std::u16string& fallback = SpreadSheetEncryptionSettings().DefaultPassword;
  if (encryptor.CheckPassword(fallback)) {
    password_ = fallback;
    return true;
  }
  std::u16string password = SpreadSheet().Password;
  // An empty password is not tried; it goes straight to the question. A wrong one is cleared so
  // that the handler starts from an empty string.
  if (password.empty() || !encryptor.CheckPassword(password)) {
    password.clear();
    // Nobody to ask (ktvtool, a load without a window): the password the
    // load had, given or empty, is the one that failed, as for XLSX.
    if (!SpreadSheet().OnGetPassword) throw EdxOLECryptoContainerError("The password you supplied is not correct.");
    // A handler that returns false has cancelled, which aborts the load rather than reporting a
    // wrong password. The answer gets one check and no second question.
    if (!SpreadSheet().OnGetPassword(password)) throw EAbort();
    if (!encryptor.CheckPassword(password)) throw EdxOLECryptoContainerError("The password you supplied is not correct.");
  }
  password_ = password;
  return true;
}

// Sets up decryption for the records after this one. Type 1 is RC4 encryption, and the major
// version chooses the encryptor: 1 must come with minor 1, and the other accepted versions with
// minor 2.
void TdxSpreadSheetXLSReader::ReadFilePass() {
  ByteReader& r = reader_.Bytes();
  const uint16_t type = r.U16LE();
  Check(type == 1, type == 0 ? u"Unsupported Encryption Algorithm: the workbook is XOR-obfuscated" : u"Unsupported Encryption Algorithm",
        kError);
  const uint16_t major = r.U16LE();
  const uint16_t minor = r.U16LE();
  std::unique_ptr<TdxXLSCustomEncryptor> encryptor = TdxXLSEncryptors::CreateEncryptor(major);
  Check(encryptor != nullptr && (major != 1 || minor == 1), u"Unsupported Encryption Algorithm", kError);
  if (!encryptor) return;
  if (major != 1 && minor != 2)
    throw EdxSpreadSheetReaderError("Internal error: \"TdxXLSStrongEncryptor\": the encryption header's version " +
                                    std::to_string(major) + "." + std::to_string(minor) +
                                    " is not RC4 CryptoAPI (2.2, 3.2 or 4.2)");
  // Load must come first, as the password is checked against what the header holds. If the
  // password fails, the exception leaves before encryptor_ and the decryptor are set.
  encryptor->Load(r);
  TryPassword(*encryptor);
  encryptor_ = std::move(encryptor);
  // The function uses encryptor_ through this, so the member must stay alive while records are
  // read. It also passes on the stream position, because the RC4 key changes with it.
  record_.Decryptor = [this](uint8_t* data, int64_t position, size_t count) { encryptor_->Decrypt(data, position, count); };
}

// --- globals -------------------------------------------------------------------------------

void TdxSpreadSheetXLSReader::ReadBoundSheet() {
  // The offset of the sheet's BOF in the workbook stream; ReadBOF finds the sheet by it.
  const uint32_t offset = uint32_t(reader_.ReadInteger());
  const uint8_t state = reader_.ReadByte();
  const uint8_t type = reader_.ReadByte() & 3;
  std::u16string caption = reader_.XLS_ReadSimpleString(6);
  if (type != 0) {
    // Chart and macro sheets: no sheet of their own.
    boundSheets_.push_back(nullptr);
    // SIZE_MAX matches no BOF position. The null entry still takes a place, because name scopes
    // and EXTERNSHEET count chart and macro sheets too: leaving it out would shift the sheets
    // after it.
    sheetOffsets_.push_back(SIZE_MAX);
    return;
  }
  // An empty caption, or one already used in the book, is replaced by a default one, since
  // formulas name sheets by their captions.
  if (caption.empty() || SpreadSheet().GetSheetByName(caption)) caption = SpreadSheet().DefaultSheetCaption();
  TdxSpreadSheetTableView& sheet = AddTableView(caption);
  // State 0 is visible; hidden and very hidden sheets both become invisible here.
  sheet.SetVisible(state == 0);
  boundSheets_.push_back(&sheet);
  sheetOffsets_.push_back(offset);
}

// Collects the strings as text with font runs. They become shared string handles in
// BuildCommonData, once the fonts have theirs.
void TdxSpreadSheetXLSReader::ReadSST() {
  // The first four bytes count the uses of strings in cells; the number of table entries follows
  // them.
  reader_.Seek(4);
  const int32_t count = reader_.ReadInteger();
  // The count is read as signed, so a value above 0x7FFFFFFF turns up negative and is treated as
  // damaged data.
  if (count < 0) throw EEndOfData();
  reader_.Seek(8);
  // Each entry needs at least 3 bytes: the count cannot exceed what the body holds.
  sst_.reserve(std::min<size_t>(size_t(count), reader_.Size() / 3));
  // A table cut short keeps the strings it holds; a cell naming a missing one says so.
  sstDeclared_ = size_t(count);
  for (int32_t i = 0; i < count && reader_.Position() < reader_.Size(); ++i) {
    try {
      sst_.push_back(reader_.XLS_ReadSharedString());
    } catch (const EEndOfData&) {
      break;
    }
  }
}

// Appends to fonts_ in file order, since XF records and text runs name fonts by position. Handles
// are made later, in BuildCommonData.
void TdxSpreadSheetXLSReader::ReadFont() {
  TdxXLSFont font;
  TdxSpreadSheetFontHandle& f = font.Font;
  const uint16_t height = reader_.ReadWord();
  const uint16_t flags = reader_.ReadWord();
  // Kept as an index, because a PALETTE record that comes later may still change the colour it
  // stands for.
  font.ColorIndex = reader_.ReadWord();
  const uint16_t weight = reader_.ReadWord();
  const uint16_t escapement = reader_.ReadWord();
  const uint8_t underline = reader_.ReadByte();
  reader_.ReadByte();  // family
  const uint8_t charset = reader_.ReadByte();
  // The height is in twips: 220 gives 11 points.
  f.Size = int(std::lround(height / 20.0));
  // The weight runs on a scale where 400 is normal and 700 is bold, so anything above 400 counts
  // as bold.
  f.Style = uint8_t((flags & 0x02 ? fsItalic : 0) | (flags & 0x08 ? fsStrikeOut : 0) | (weight > 400 ? fsBold : 0) |
                    (underline ? fsUnderline : 0));
  f.Script = escapement == 1 ? TdxSpreadSheetFontScript::Superscript
             : escapement == 2 ? TdxSpreadSheetFontScript::Subscript
                               : TdxSpreadSheetFontScript::None;
  // Charset 0 (ANSI) is stored as 1, the default charset.
  f.Charset = charset == 0 ? 1 : charset;
  // The fields above end at offset 13 and one unused byte follows, so the name is read from offset
  // 14.
  f.Name = reader_.XLS_ReadSimpleString(14);
  fonts_.push_back(std::move(font));
}

void TdxSpreadSheetXLSReader::ReadFormat() {
  const uint16_t id = reader_.ReadWord();
  size_t length = reader_.ReadWord();
  const uint8_t options = length ? reader_.ReadByte() : 0;
  // A code cut short by its record keeps the characters it has.
  length = std::min(length, (reader_.Size() - reader_.Position()) / (options & 1 ? 2 : 1));
  const std::u16string code = reader_.XLS_ReadString(options, length);
  // Stored under the record's own id, which XF records refer to; a second record with the same id
  // replaces the first.
  numberFormats_[id] = AddNumberFormat(code, id);
}

// Takes the 20 bytes of the body as they are, in order; BuildCellStyle unpacks the bits later. The
// position in styles_ is the index by which XFEXT and cells name the format, so no XF may be
// dropped.
void TdxSpreadSheetXLSReader::ReadXF() {
  TdxXLSCellStyle xf;
  xf.Font = reader_.ReadWord();
  xf.Format = reader_.ReadWord();
  xf.Flags = reader_.ReadWord();
  xf.Alignments = reader_.ReadWord();
  xf.Indents = reader_.ReadWord();
  xf.BordersStyle = reader_.ReadWord();
  xf.LeftRightBorders = reader_.ReadWord();
  xf.TopBottomBordersAndFill = uint32_t(reader_.ReadInteger());
  xf.FillColors = reader_.ReadWord();
  styles_.push_back(std::move(xf));
}

// Extends an XF that has already been read: the index is at offset 14 and the number of properties
// at 18. An index past the styles read so far is ignored.
void TdxSpreadSheetXLSReader::ReadXFExt() {
  reader_.Seek(14);
  const uint16_t index = reader_.ReadWord();
  if (index >= styles_.size()) return;
  reader_.Seek(18);
  ReadExtProperties(styles_[index], reader_.ReadWord());
}

// Each property is a type, a size that includes these four bytes, and its data. Colours and the
// indent go into the style's Ext fields, which BuildCellStyle prefers to the plain XF ones.
void TdxSpreadSheetXLSReader::ReadExtProperties(TdxXLSCellStyle& xf, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    const size_t start = reader_.Position();
    const uint16_t type = reader_.ReadWord();
    const uint16_t size = reader_.ReadWord();
    // A size below the 4-byte header would put the next property inside this one, and a size of 0
    // would read the same property again.
    if (size < 4) throw EEndOfData();
    // The types that hold a colour. BuildCellStyle uses 4 and 5 for the fill, 7 to 10 for the
    // borders and 13 for the text.
    const bool color = type == 0 || type == 1 || type == 4 || type == 5 || (type >= 7 && type <= 10) || type == 13;
    if (color) {
      const uint16_t kind = reader_.ReadWord();
      const int16_t tint = int16_t(reader_.ReadWord());
      const uint32_t value = uint32_t(reader_.ReadInteger());
      // Kind 1 is a palette index and is looked up at once. Kind 2 is a direct colour, already
      // with red in the low byte, and loses its top byte. Kind 3 is a theme index that waits for
      // BuildCommonData, as the THEME record may come later.
      if (kind == 1) {
        xf.ExtColors[type] = GetColor(int(value));
      } else if (kind == 2) {
        xf.ExtColors[type] = (value & 0xFF) | (value & 0xFF00) | (value & 0xFF0000);
      } else if (kind == 3) {
        xf.ExtThemeColors[type] = {value, tint};
      }
    } else if (type == 15) {
      xf.ExtIndent = reader_.ReadWord();
    }
    // Going by the declared size steps over unknown types and unread bytes, and keeps the loop on
    // property boundaries.
    reader_.Seek(start + size);
  }
}

namespace {

// The theme package of a THEME record has one part and no relationships.
class TdxXLSThemeContext : public TdxXLSXDrawingMLContext {
 public:
  explicit TdxXLSThemeContext(TdxSpreadSheetXLSReader& owner) : owner_(owner) {}
  void DoError(const std::u16string& message, TdxSpreadSheetMessageType type) override { owner_.DoError(message, type); }
  TdxXLSXReaderThemeData& ThemeData() override { return theme_; }
  const TdxXLSXRelationships& PartRelationships() override { return rels_; }
  const std::u16string& PartFileName() override { return name_; }
  // With no relationships there are no neighbouring parts to fetch, so a request for one gets
  // empty bytes.
  std::vector<uint8_t> ReadPartBytes(const std::u16string&) override { return {}; }

 private:
  TdxSpreadSheetXLSReader& owner_;
  TdxXLSXReaderThemeData theme_;
  TdxXLSXRelationships rels_;
  std::u16string name_ = u"theme/theme/theme1.xml";
};

}  // namespace

// The body is a 16-byte header followed by a ZIP package with the theme part. A body with the
// header alone, a package without the part, or a theme without colours leaves themeColors_ as it
// was.
void TdxSpreadSheetXLSReader::ReadTheme() {
  if (reader_.Size() <= 16) return;
  // The package is copied into a stream of its own, which the ZIP reader needs for seeking.
  TMemoryStream package(std::vector<uint8_t>(reader_.Bytes().Data() + 16, reader_.Bytes().Data() + reader_.Size()));
  TdxZIPStreamReader zip(package);
  TMemoryStream part;
  if (!zip.Extract("theme/theme/theme1.xml", part) || part.Size() == 0) return;
  part.SetPosition(0);
  TdxXLSThemeContext context(*this);
  dxXLSXReadTheme(context, part);
  if (!context.ThemeData().Colors.empty()) themeColors_ = context.ThemeData().Colors;
}

// Finds the colour in the workbook's theme or, without one, in the default table. An index past
// the table returns false and leaves the colour untouched.
bool TdxSpreadSheetXLSReader::ThemeColor(uint32_t index, int16_t tint, TColor& color) const {
  const size_t count = themeColors_.empty() ? std::size(kThemeColors) : themeColors_.size();
  if (index >= count) return false;
  // The first two entries are the window colours, whatever the theme says about them, so they
  // follow the system.
  if (index == 0) color = kSystemWindow;
  else if (index == 1) color = kSystemWindowText;
  else color = themeColors_.empty() ? kThemeColors[index] : themeColors_[index];
  // The tint is a signed fraction of 32767: 16384 is about +0.5 and -16384 about -0.5.
  if (tint != 0 && index > 1) color = TdxSpreadSheetColorHelper::ApplyTint(color, tint / 32767.0);
  return true;
}

void TdxSpreadSheetXLSReader::ReadPalette() {
  const uint16_t count = reader_.ReadWord();
  std::vector<TColor> palette;
  for (uint16_t i = 0; i < count; ++i) {
    const uint32_t v = uint32_t(reader_.ReadInteger());
    // Red is the low byte, as in a TColor; the unused high byte is cleared because it would mark a
    // system colour.
    palette.push_back(v & 0xFFFFFF);
  }
  // Replaces the whole palette once it has been read, so an exception in the loop keeps the
  // previous one.
  palette_ = std::move(palette);
}

// Each path through this method adds exactly one entry to names_, because formulas refer to names
// by their position. Print areas and titles go to their sheet at once, functions keep just their
// text, and ordinary names become defined names whose formulas wait for BuildCommonData.
void TdxSpreadSheetXLSReader::ReadName() {
  const uint16_t flags = reader_.ReadWord();
  reader_.ReadByte();  // keyboard shortcut
  const uint8_t length = reader_.ReadByte();
  const uint16_t size = reader_.ReadWord();
  reader_.Skip(2);
  const uint16_t scope = reader_.ReadWord();  // 1-based BOUNDSHEET index, 0 the workbook
  reader_.Seek(14);
  const uint8_t options = reader_.ReadByte();
  // Scope 0, a scope past the sheets, and the scope of a chart or macro sheet all give null, and
  // the name then belongs to the workbook.
  TdxSpreadSheetTableView* sheet = scope > 0 && scope <= boundSheets_.size() ? boundSheets_[scope - 1] : nullptr;
  Name name;
  if (flags & 0x0020) {
    // A built-in name: its code is its one character.
    const std::u16string code = reader_.XLS_ReadString(options, length);
    const int c = code.empty() ? -1 : code[0];
    static const char16_t* const kBuiltIn[] = {u"Consolidate_Area", u"Auto_Open", u"Auto_Close", u"Extract", u"Database",
                                               u"Criteria", u"Print_Area", u"Print_Titles", u"Recorder", u"Data_Form",
                                               u"Auto_Activate", u"Auto_Deactivate", u"Sheet_Title", u"_FilterDatabase"};
    // Code 6 becomes "_xlnm.Print_Area"; a code past the table keeps its raw character as the
    // text.
    name.Text = c >= 0 && size_t(c) < std::size(kBuiltIn) ? std::u16string(u"_xlnm.") + kBuiltIn[c] : code;
    if ((c == 6 || c == 7) && sheet) {
      // Passes on all the bytes left, with the token size apart from them, since data belonging to
      // the tokens can follow them.
      std::span<const uint8_t> rest = reader_.Bytes().View(reader_.Size() - reader_.Position());
      // Parsed at once and not with the pending names, so a sheet reference resolves only if the
      // BOUNDSHEET and EXTERNSHEET records have been read by now. A formula that cannot be parsed
      // sets no print area.
      TdxXLSFormulaReader parser(*this, rest, size, 0, 0);
      if (std::optional<TdxSpreadSheetFormulaToken> root = parser.Read()) {
        const std::u16string reference = FormulaAsText(TdxSpreadSheetFormula(std::move(*root)), 0, 0);
        if (c == 6) TdxSpreadSheetPrintAreasHelper::ImportPrintArea(*sheet, reference);
        else TdxSpreadSheetPrintAreasHelper::ImportPrintTitles(*sheet, reference);
      }
    }
    names_.push_back(std::move(name));
    return;
  }
  const std::u16string text = reader_.XLS_ReadString(options, length);
  name.Text = text;
  std::span<const uint8_t> rest = reader_.Bytes().View(reader_.Size() - reader_.Position());
  // A built-in name written out by its text is the built-in name (its print area came as one).
  if (text.starts_with(u"_xlnm.")) {
    names_.push_back(std::move(name));
    return;
  }
  const bool function = (flags & 0x0002) || (flags & 0x0004) || text.starts_with(u"_xlfn.");
  if (function) {
    // Add-in and future functions called by name.
    name.IsFunction = true;
    // The prefix is dropped when the functions repository knows the rest, so "_xlfn.IFERROR"
    // becomes "IFERROR" if that is known; an unknown function keeps its full text.
    if (text.starts_with(u"_xlfn.") && TdxSpreadSheetFunctionsRepository::GetInfoByName(text.substr(6))) name.Text = text.substr(6);
    names_.push_back(std::move(name));
    return;
  }
  TdxSpreadSheetDefinedName defined;
  defined.Caption = text;
  defined.Scope = sheet ? sheet->Index() : -1;
  name.Sheet = sheet;
  auto& list = SpreadSheet().DefinedNames();
  // The index is taken before the push, so it is that of the new entry. An index stays right while
  // the list grows, where a pointer might not.
  name.DefinedName = int(list.size());
  list.push_back(std::move(defined));
  // The formula bytes are copied because the record body gives way to the next record. Parsing
  // waits, as the formula may use a name that comes later.
  pendingNames_.push_back({name.DefinedName, std::vector<uint8_t>(rest.begin(), rest.end()), size});
  names_.push_back(std::move(name));
}

void TdxSpreadSheetXLSReader::ReadExternName() {
  const uint16_t flags = reader_.ReadWord();
  reader_.Seek(6);
  const uint8_t length = reader_.ReadByte();
  const uint8_t options = reader_.ReadByte();
  Name name;
  name.Text = reader_.XLS_ReadString(options, length);
  // Add-in functions (and names of other workbooks, which read as #NAME? here).
  name.IsFunction = (flags & 0x0FFE) == 0;
  if (name.Text.starts_with(u"_xlfn.")) name.Text = name.Text.substr(6);
  // An EXTERNNAME belongs to the SUPBOOK before it.
  if (externalNames_.empty()) externalNames_.emplace_back();
  // Formulas find the name by its SUPBOOK and its position in that book's list, so the order of
  // the records is kept.
  externalNames_.back().push_back(std::move(name));
}

void TdxSpreadSheetXLSReader::ReadExternSheet() {
  const uint16_t count = reader_.ReadWord();
  // A later record replaces the list, so the indices in formulas count from the start of the last
  // one.
  externSheets_.clear();
  for (uint16_t i = 0; i < count; ++i) {
    ExternSheet e;
    // The sheet numbers are positions in boundSheets_. They are stored unchecked; GetSheet tests
    // them when a formula uses them.
    e.SupBook = reader_.ReadWord();
    e.First = reader_.ReadWord();
    e.Last = reader_.ReadWord();
    externSheets_.push_back(e);
  }
}

void TdxSpreadSheetXLSReader::ReadSupBook() {
  reader_.ReadWord();
  const uint16_t kind = reader_.ReadWord();
  // 0x0401 marks this workbook; add-in and external workbooks stay external.
  internalSupBooks_.push_back(kind == 0x0401);
  // Gives the new book an empty list of names and keeps both vectors the same length, so one index
  // serves both and back() in ReadExternName is the book just read.
  externalNames_.resize(internalSupBooks_.size());
}

void TdxSpreadSheetXLSReader::ReadNameComment() {
  // The lengths follow a 12-byte header. Each string has its own options byte in front, which is
  // read just before its characters.
  reader_.Seek(12);
  const uint16_t nameLength = reader_.ReadWord();
  const uint16_t commentLength = reader_.ReadWord();
  const std::u16string text = reader_.XLS_ReadString(reader_.ReadByte(), nameLength);
  const std::u16string comment = reader_.XLS_ReadString(reader_.ReadByte(), commentLength);
  // Matching is by text and does not stop at the first hit, so names with the same text in
  // different scopes all get the comment. Entries without a defined name are passed over.
  for (const Name& name : names_)
    if (name.DefinedName >= 0 && name.Text == text) SpreadSheet().DefinedNames()[size_t(name.DefinedName)].Comment = comment;
}

void TdxSpreadSheetXLSReader::ReadWindow1() {
  // The active tab follows the window's position, size and flags; ReadData applies it after the
  // sheets are loaded.
  reader_.Seek(10);
  activeTab_ = reader_.ReadWord();
}

// A shape's hyperlink object; a damaged one gives the shape no link.
bool TdxSpreadSheetXLSReader::ReadShapeHyperlink(std::span<const uint8_t> data, TdxSpreadSheetHyperlink& link) {
  ByteReader r(data);
  TdxBIFFHyperlinkHelper helper(link);
  try {
    helper.LoadFromStream(r);
  } catch (const EEndOfData&) {
    return false;
  }
  // The helper keeps the target in its own Value, so it is copied here; a hyperlink without a
  // target counts as none. After a false return the link may already hold some of what was read.
  link.Value = helper.Value;
  return !link.Value.empty();
}

// The index is the position in fonts_, with null for one outside it. Handles exist once
// BuildCommonData has run.
TdxFontHandle TdxSpreadSheetXLSReader::FontOfIndex(int index) {
  return index >= 0 && size_t(index) < fonts_.size() ? fonts_[size_t(index)].Handle : nullptr;
}

// Plain text becomes a simple shared string; otherwise each run pairs its first character with a
// font. The fonts must have their handles by now.
TdxSharedStringHandle TdxSpreadSheetXLSReader::MakeString(const TdxXLSReader::SharedString& s) {
  if (s.Runs.empty()) return AddSharedString(s.Text);
  std::vector<TdxSpreadSheetFormattedSharedStringRun> runs;
  for (const auto& [first, index] : s.Runs) {
    // BIFF leaves out font index 4, so indices above 3 are one too high for fonts_: index 5 is
    // fonts_[4].
    const int i = index > 3 ? index - 1 : index;
    TdxSpreadSheetFormattedSharedStringRun run;
    run.StartIndex = first;
    // A run with a font that does not exist takes the first font, or null when the workbook has no
    // fonts.
    run.Font = i >= 0 && size_t(i) < fonts_.size() ? fonts_[size_t(i)].Handle : (fonts_.empty() ? nullptr : fonts_[0].Handle);
    runs.push_back(std::move(run));
  }
  return AddSharedString(s.Text, std::move(runs));
}

// The order of the steps matters: styles need font handles and widths_, strings need font handles,
// and name formulas need the sheets and names. ReadBOF and ReadData call this behind
// commonDataReady_, so it runs once.
void TdxSpreadSheetXLSReader::BuildCommonData() {
  commonDataReady_ = true;
  for (TdxXLSFont& font : fonts_) {
    // 0x7FFF is the automatic colour. Other indices are resolved now, with the final palette.
    font.Font.Color = font.ColorIndex == 0x7FFF ? clDefault : GetColor(font.ColorIndex);
    font.Handle = AddFont(font.Font);
  }
  // Column widths are measured in digits of the first font, so the helper is built from it, or
  // from its own default when there is none.
  widths_ = fonts_.empty() ? std::make_unique<TdxSpreadSheetExcelColumnWidthHelper>()
                           : std::make_unique<TdxSpreadSheetExcelColumnWidthHelper>(fonts_[0].Font);

  for (TdxXLSCellStyle& xf : styles_) {
    // Theme colours can be resolved now that THEME has been read; they join the direct colours so
    // that BuildCellStyle has a single place to look. An unknown theme index adds nothing.
    for (const auto& [type, theme] : xf.ExtThemeColors)
      if (TColor c; ThemeColor(theme.first, theme.second, c)) xf.ExtColors[type] = c;
    xf.Handle = BuildCellStyle(xf);
  }
  // The font of the default cell format (XF 15) is the font of cells without a style of their own.
  if (styles_.size() > 15 && styles_[15].Handle) SpreadSheet().CellStyles().SetDefaultFont(styles_[15].Handle->Font);
  strings_.reserve(sst_.size());
  for (const auto& s : sst_) strings_.push_back(MakeString(s));
  // The raw strings are not needed any more, and clear alone would keep their memory.
  sst_.clear();
  sst_.shrink_to_fit();
  // Name formulas: every sheet and name exists now.
  TdxSpreadSheetFormatSettings settings;
  for (const PendingName& pending : pendingNames_) {
    TdxSpreadSheetDefinedName& name = SpreadSheet().DefinedNames()[size_t(pending.DefinedName)];
    TdxXLSFormulaReader parser(*this, pending.Formula, pending.Size, 0, 0);
    std::optional<TdxSpreadSheetFormulaToken> root = parser.Read();
    // A formula that cannot be parsed becomes #REF!, so the name still exists and formulas that
    // use it show an error.
    if (!root) {
      TdxSpreadSheetFormulaToken error;
      error.kind = TdxSpreadSheetFormulaToken::Kind::Error;
      error.error = TdxSpreadSheetFormulaErrorCode::ecRefErr;
      root = error;
    }
    name.Formula = std::make_shared<const TdxSpreadSheetFormula>(std::move(*root));
    name.Reference = FormulaAsText(*name.Formula, 0, 0, settings);
  }
  pendingNames_.clear();
}

// Unpacks the bit fields of an XF and lets the extended properties override them. Fonts and
// widths_ must be ready.
TdxCellStyleHandle TdxSpreadSheetXLSReader::BuildCellStyle(const TdxXLSCellStyle& xf) {
  // The same gap at font index 4 as in MakeString. A font that does not exist gives the first one,
  // or a default font when there are none, so font is set before its colour is read below.
  const int fontIndex = xf.Font > 3 ? xf.Font - 1 : xf.Font;
  TdxFontHandle font = size_t(fontIndex) < fonts_.size() ? fonts_[size_t(fontIndex)].Handle
                       : fonts_.empty()                  ? AddFont({})
                                                         : fonts_[0].Handle;
  if (auto it = xf.ExtColors.find(13); it != xf.ExtColors.end() && font->Color != it->second) {
    // The handle is shared with other styles, so the colour is changed in a copy that is added as
    // a font of its own.
    TdxSpreadSheetFontHandle copy = *font;
    copy.Color = it->second;
    font = AddFont(copy);
  }
  TdxSpreadSheetCellStyleHandle style;
  style.Font = font;
  auto format = numberFormats_.find(xf.Format);
  // A FORMAT record comes first, then the built-in format of that id if it has a code, and last
  // format 0.
  style.DataFormat = format != numberFormats_.end() ? format->second
                     : PredefinedFormatCode(xf.Format)[0] ? AddNumberFormat(u"", xf.Format)
                                                          : AddNumberFormat(u"", 0);
  style.States = uint8_t((xf.Flags & 1 ? csLocked : 0) | (xf.Flags & 2 ? csHidden : 0) | (xf.Indents & 0x10 ? csShrinkToFit : 0) |
                         (xf.Alignments & 0x08 ? csWordWrap : 0));
  const int vertical = (xf.Alignments >> 4) & 7;
  // Three bits allow values up to 7, but 4 is the last one used here, so higher ones become 4.
  style.AlignVert = TdxSpreadSheetDataAlignVert(std::min(vertical, 4));
  // The XF field holds at most 15, so a larger indent comes through the extended property, which
  // wins.
  style.AlignHorzIndent = widths_->SpacesToPixels(xf.ExtIndent ? *xf.ExtIndent : xf.Indents & 0x0F);
  const int horizontal = xf.Alignments & 7;
  // Values 6 and 7, centred across a selection and distributed, are read as plain centring.
  style.AlignHorz = horizontal <= 5 ? TdxSpreadSheetDataAlignHorz(horizontal) : TdxSpreadSheetDataAlignHorz::ssahCenter;
  const int rotation = xf.Alignments >> 8;
  // Up to 90 the value is an angle upwards; from 91 to 180 it is 90 plus the angle downwards, so
  // 135 gives -45. Larger values, such as 255 for stacked text, give no rotation.
  style.Rotation = rotation <= 90 ? rotation : rotation <= 180 ? 90 - rotation : 0;

  TdxSpreadSheetBordersHandle borders;
  // Both arrays run left, top, right, bottom, as kExtBorder does. The line styles are stored left,
  // right, top, bottom, so the shifts below are 0, 8, 4 and 12.
  const int colors[4] = {xf.LeftRightBorders & 0x7F, int(xf.TopBottomBordersAndFill & 0x7F), (xf.LeftRightBorders >> 7) & 0x7F,
                         int((xf.TopBottomBordersAndFill >> 7) & 0x7F)};
  const int lines[4] = {xf.BordersStyle & 15, (xf.BordersStyle >> 8) & 15, (xf.BordersStyle >> 4) & 15, (xf.BordersStyle >> 12) & 15};
  static const int kExtBorder[4] = {9, 7, 10, 8};  // left, top, right, bottom
  for (int side = 0; side < 4; ++side) {
    borders.Borders[side].Style = BorderStyle(lines[side]);
    // A side without a line keeps its default colour, whatever colour the record gives it.
    if (lines[side] == 0) continue;
    borders.Borders[side].Color = GetColor(colors[side]);
    if (auto it = xf.ExtColors.find(kExtBorder[side]); it != xf.ExtColors.end()) borders.Borders[side].Color = it->second;
  }
  TdxSpreadSheetBrushHandle brush;
  TdxSpreadSheetCellFillStyle fill;
  // The top six bits hold the fill pattern, above the border fields.
  if (FillStyle(int(xf.TopBottomBordersAndFill >> 26), fill)) {
    brush.Style = fill;
    const int background = (xf.FillColors >> 7) & 0x7F, foreground = xf.FillColors & 0x7F;
    // Indices from 64 up lie past the default palette and mean automatic colours, so they are
    // handled before GetColor is asked.
    brush.BackgroundColor = background > 64 ? kSystemWindow : background == 64 ? clDefault : GetColor(background);
    brush.ForegroundColor = foreground == 64 ? 0 : foreground == 65 ? clDefault : GetColor(foreground);
    // The extended colours must be set before the swap below, so that a solid fill paints with
    // them too.
    if (auto it = xf.ExtColors.find(4); it != xf.ExtColors.end()) brush.ForegroundColor = it->second;
    if (auto it = xf.ExtColors.find(5); it != xf.ExtColors.end()) brush.BackgroundColor = it->second;
    // A solid fill paints its pattern colour.
    if (brush.Style == TdxSpreadSheetCellFillStyle::sscfsSolid && brush.ForegroundColor != clDefault)
      std::swap(brush.ForegroundColor, brush.BackgroundColor);
  }
  style.Brush = AddBrush(brush);
  style.Borders = AddBorders(borders);
  return AddCellStyle(style);
}

// --- formula context -----------------------------------------------------------------------

bool TdxSpreadSheetXLSReader::GetName(int index, NameInfo& info) {
  if (index < 0 || size_t(index) >= names_.size()) return false;
  info.Text = names_[size_t(index)].Text;
  info.IsFunction = names_[size_t(index)].IsFunction;
  return true;
}

bool TdxSpreadSheetXLSReader::GetExternalName(int ixti, int index, NameInfo& info) {
  // The index leads to an EXTERNSHEET entry, that entry to its SUPBOOK, and the SUPBOOK decides
  // which list of names the second index counts in.
  if (ixti < 0 || size_t(ixti) >= externSheets_.size()) return false;
  const size_t supBook = externSheets_[size_t(ixti)].SupBook;
  // A PtgNameX into this workbook names one of its own NAMEs, a sheet's name
  // seen from another sheet.
  if (supBook < internalSupBooks_.size() && internalSupBooks_[supBook]) {
    if (index < 0 || size_t(index) >= names_.size()) return false;
    const Name& name = names_[size_t(index)];
    info.Text = name.Text;
    info.IsFunction = name.IsFunction;
    // The caption tells the caller whose name it is; it is empty for a name of the whole workbook.
    info.Sheet = name.Sheet ? name.Sheet->Caption() : std::u16string();
    return true;
  }
  if (supBook >= externalNames_.size() || index < 0 || size_t(index) >= externalNames_[supBook].size()) return false;
  info.Text = externalNames_[supBook][size_t(index)].Text;
  info.IsFunction = externalNames_[supBook][size_t(index)].IsFunction;
  return true;
}

// Gives the captions of the first and last sheet of a reference, which are the same for a single
// sheet. It returns false for another workbook, for a sheet number past the list and for chart or
// macro sheets, whose entries are null.
bool TdxSpreadSheetXLSReader::GetSheet(int index, std::u16string& first, std::u16string& last) {
  if (index < 0 || size_t(index) >= externSheets_.size()) return false;
  const ExternSheet& e = externSheets_[size_t(index)];
  if (e.SupBook >= internalSupBooks_.size() || !internalSupBooks_[e.SupBook]) return false;
  if (e.First >= boundSheets_.size() || e.Last >= boundSheets_.size() || !boundSheets_[e.First] || !boundSheets_[e.Last]) return false;
  first = boundSheets_[e.First]->Caption();
  last = boundSheets_[e.Last]->Caption();
  return true;
}

// Lets the formula parser decode 8-bit text with the code page that the CODEPAGE record gave
// reader_.
std::u16string TdxSpreadSheetXLSReader::DecodeBytes(const uint8_t* bytes, size_t count) {
  return reader_.Decode(bytes, count);
}

// --- summary information -------------------------------------------------------------------

void TdxSpreadSheetXLSReader::ReadSummaryInformation() {
  TStream* stream = document_ ? document_->StreamByName(u"\x05SummaryInformation") : nullptr;
  if (!stream) return;
  TdxOLEDocumentPropertySet set;
  try {
    stream->SetPosition(0);
    set.LoadFromStream(*stream);
  } catch (const EFormatError&) {
    return;  // damaged properties leave the metadata as they were
  }
  static const TdxGUID kSummary = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10, 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  const TdxOLEDocumentPropertySetSection* section = set.Find(kSummary);
  if (!section) return;
  TdxSpreadSheetOptionsMetadata& m = SpreadSheet().OptionsMetadata;
  // Cleared only once the section has been found, so a workbook without summary properties keeps
  // the metadata it had.
  m.Reset();
  // A missing property, or one of another type, gives an empty text; the date reader below gives 0
  // in the same cases.
  auto text = [&](uint32_t id) {
    TdxPropertyValue v = section->Get(id, std::monostate{});
    return std::holds_alternative<std::u16string>(v) ? std::get<std::u16string>(v) : std::u16string();
  };
  auto date = [&](uint32_t id) {
    TdxPropertyValue v = section->Get(id, std::monostate{});
    return std::holds_alternative<TdxPropertyDateTime>(v) ? std::get<TdxPropertyDateTime>(v).days : 0.0;
  };
  m.Title = text(2);
  m.Subject = text(3);
  m.CreatedBy = text(4);
  m.Keywords = text(5);
  m.Description = text(6);
  m.LastModifiedBy = text(8);
  m.LastPrinted = date(11);
  m.Created = date(12);
  m.LastModified = date(13);
}
