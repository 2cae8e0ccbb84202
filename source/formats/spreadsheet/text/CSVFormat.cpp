/*
 * Converts between CSV text and sheet cells in both directions. Reading goes from bytes through
 * the choice of an encoding to the parser, which cuts the text into lines and values and passes
 * them by callback to SheetParser, where they become typed cells or shared strings. Writing adds
 * separators, quoting and a fallback to UTF-8 to the common text writer. The parser's position,
 * value start and quote flag are shared by its methods, so SkipQuoted and EndValue depend on Parse
 * having set them. Two free functions run the same parser and writer on text in memory.
 */
#include "formats/spreadsheet/text/CSVFormat.h"

#include "components/spreadsheet/formula/Formula.h"
#include "components/spreadsheet/model/NumberFormat.h"
#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/spreadsheet/core/ByteBlock.h"
#include "formats/spreadsheet/text/TextFormatWriter.h"

#include <algorithm>
#include <cstring>

// One set of default settings, built at the first call; the reader and the writer each work on a
// copy.
const TdxSpreadSheetCSVFormatSettings& CSVFormatSettings() {
  static const TdxSpreadSheetCSVFormatSettings settings;
  return settings;
}

namespace {

bool IsBlankOrTab(char16_t c) { return c == ' ' || c == '\t'; }

}  // namespace

// --- parser -------------------------------------------------------------------------

void TdxSpreadSheetCSVCustomParser::SkipQuoted() {
  // Expects pos_ on a quote and leaves it behind the closing one. Separators and line breaks
  // passed on the way become part of the value; without a closing quote the value runs to the end
  // of the text.
  const char16_t q = settings_.Quote;
  ++pos_;  // the opening quote
  // Two quotes in a row are an empty quoted value or the start of one such as """a""". There the
  // third quote makes Parse call this method again, which reads the last three as a pair and the
  // closing quote.
  if (pos_ < text_.size() && text_[pos_] == q) {
    valueContainsQuote_ = true;
    ++pos_;
    return;
  }
  while (pos_ < text_.size()) {
    if (text_[pos_] == q) {
      if (pos_ + 1 < text_.size() && text_[pos_ + 1] == q) {
        valueContainsQuote_ = true;
        pos_ += 2;
        continue;
      }
      ++pos_;  // the closing quote
      return;
    }
    ++pos_;
  }
}

void TdxSpreadSheetCSVCustomParser::EndValue(bool atSeparator) {
  const char16_t q = settings_.Quote;
  std::u16string_view value = text_.substr(valueStart_, pos_ - valueStart_);
  bool containsQuote = valueContainsQuote_;
  // The flag belongs to one value, so it is cleared before any of the returns below.
  valueContainsQuote_ = false;
  if (value.empty()) {
    // Nothing between two separators is reported as no value, whereas "" arrives as an empty text
    // marked as quoted.
    DoValue(std::nullopt, false);
    return;
  }
  bool quoted = value.front() == q && value.back() == q;
  if (quoted) {
    value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::u16string_view();  // one quote alone: nothing
  } else if (atSeparator) {
    while (!value.empty() && IsBlankOrTab(value.back())) value.remove_suffix(1);
  }
  if (containsQuote) {
    scratch_.clear();
    // Doubled quotes are halved, so a""b becomes a"b. The copy stops one character past
    // kMaxCSVCellLength, which is enough for DoValue to see that the value is too long.
    for (size_t i = 0; i < value.size() && scratch_.size() <= kMaxCSVCellLength; ++i) {
      scratch_ += value[i];
      if (value[i] == q && i + 1 < value.size() && value[i + 1] == q) ++i;
    }
    // This view points into scratch_, which the next value with a doubled quote overwrites, so
    // DoValue has to copy what it keeps.
    DoValue(std::u16string_view(scratch_), quoted);
    return;
  }
  DoValue(value, quoted);
}

void TdxSpreadSheetCSVCustomParser::Parse(std::u16string_view text) {
  // Empty text causes no callbacks, not even for an empty line.
  if (text.empty()) return;
  text_ = text;
  pos_ = valueStart_ = 0;
  valueContainsQuote_ = false;
  const char16_t q = settings_.Quote, s = settings_.ValueSeparator;
  DoBeginLine();
  while (pos_ < text_.size()) {
    char16_t c = text_[pos_];
    // The quote is tested first, so one in the middle of a value also opens a quoted stretch.
    if (c == q) {
      SkipQuoted();
    } else if (c == s) {
      EndValue(true);
      // Blanks after a separator are skipped so that in a, "b" the quote is still the value's
      // first character. A tab that is itself the separator is not skipped, or empty columns would
      // vanish.
      ++pos_;
      while (pos_ < text_.size() && IsBlankOrTab(text_[pos_]) && text_[pos_] != s) ++pos_;
      valueStart_ = pos_;
    } else if (c == '\n' || c == '\r') {
      EndValue(false);
      DoEndLine();
      ++pos_;
      // CR LF counts as one line break; a lone CR or LF ends a line too.
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      valueStart_ = pos_;
      DoBeginLine();
    } else {
      ++pos_;
    }
  }
  // The last line is closed here even without a break after it. If the text does end in a break,
  // this reports one more line with a single missing value, for which SheetParser creates no row.
  EndValue(false);
  DoEndLine();
}

// --- reading into a sheet -----------------------------------------------------------------

namespace {

class SheetParser : public TdxSpreadSheetCSVCustomParser {
 public:
  // The row and column are those of the first value, counted from 0. row_ starts one before
  // because DoBeginLine steps forward first.
  SheetParser(const TdxSpreadSheetCSVFormatSettings& settings, TdxSpreadSheetTableView& sheet, int row, int column)
      : TdxSpreadSheetCSVCustomParser(settings), sheet_(sheet), book_(sheet.SpreadSheet()), row_(row - 1), firstColumn_(column) {}

 protected:
  void DoBeginLine() override {
    ++row_;
    column_ = firstColumn_ - 1;
    line_ = nullptr;
  }
  void DoEndLine() override {
    // The cell count of the last line that had cells sizes the storage of the next new row.
    if (line_) lastCount_ = line_->Cells.size();
  }
  void DoValue(std::optional<std::u16string_view> value, bool quoted) override {
    // The column advances before any return, so empty and dropped values still hold their place.
    ++column_;
    if (!value || value->empty() || row_ > kMaxSheetRow || column_ > kMaxSheetColumn) return;
    if (value->size() > kMaxCSVCellLength) {
      // A cell holds 32,767 characters at most, as in the other spreadsheet programs.
      size_t keep = kMaxCSVCellLength;
      if ((*value)[keep - 1] >= 0xD800 && (*value)[keep - 1] < 0xDC00) --keep;  // no half of a pair
      value = value->substr(0, keep);
      if (!cutReported_) book_.Warnings.push_back({u"A value longer than 32,767 characters was cut at row " + Number(row_ + 1) +
                                                    u", column " + Number(column_ + 1)});
      cutReported_ = true;
    }
    if (!line_) {
      // The row is made at its first value, so a blank line leaves none behind.
      line_ = &sheet_.CreateRow(row_);
      if (line_->Cells.empty()) line_->Cells.reserve(lastCount_);
    }
    // Values come in rising column order, so a cell beyond the row's last one is simply appended.
    // If the row already has cells at or right of this column, CreateCell has to place it.
    TdxSpreadSheetCell& cell = line_->Cells.empty() || line_->Cells.back().ColumnIndex() < column_
                                   ? line_->Cells.emplace_back(row_, column_)
                                   : sheet_.CreateCell(row_, column_);
    std::u16string_view text = *value;
    // A quoted value stays text: "12" becomes a string, while a bare 12 is offered to TextToValue.
    // An equals sign has the same effect, so =A1 is stored as a string and not as a formula.
    bool convertible = !quoted && text.find(u'=') == std::u16string_view::npos && text.find(u'"') == std::u16string_view::npos;
    if (convertible) {
      auto typed = TextToValue(text, book_.OptionsView.DateTimeSystem == TdxSpreadSheetDateTimeSystem::dts1904);
      if (typed) {
        const TdxSpreadSheetValue& v = typed->Value;
        if (v.kind == TdxSpreadSheetValue::Kind::Boolean) cell.SetAsBoolean(v.boolean);
        else if (typed->IsDateTime) cell.SetAsDateTime(v.number);
        else cell.SetAsFloat(v.number);
        if (!typed->FormatCode.empty()) cell.SetStyle(StyleFor(typed->FormatCode));
        return;
      }
    }
    cell.SetAsSharedString(book_.AddSharedString(text));
  }

 private:
  TdxCellStyleHandle StyleFor(const std::u16string& code) {
    auto it = styles_.find(code);
    if (it != styles_.end()) return it->second;
    // The book is asked once per format code; later cells of this parse reuse the handle.
    TdxCellStyleHandle style = book_.CellStyles().StyleWithFormat(nullptr, code);
    styles_.emplace(code, style);
    return style;
  }

  TdxSpreadSheetTableView& sheet_;
  TdxSpreadSheet& book_;
  int row_, column_ = -1, firstColumn_;
  TdxSpreadSheetTableRow* line_ = nullptr;  // the current line's row once it has a cell
  size_t lastCount_ = 0;
  bool cutReported_ = false;
  static std::u16string Number(int n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  }
  std::map<std::u16string, TdxCellStyleHandle> styles_;
};

const TEncoding* EncodingOrDefault(const TEncoding* e) { return e ? e : TdxEncoding::ANSI(); }

class CSVReader : public TdxSpreadSheetCustomReader {
 public:
  using TdxSpreadSheetCustomReader::TdxSpreadSheetCustomReader;

  void ReadData() override {
    // Bytes already in memory are read in place; a file's are read whole.
    TdxByteBlock owned;
    std::span<const uint8_t> bytes;
    if (auto* memory = dynamic_cast<TMemoryStream*>(&Stream())) bytes = memory->Bytes();
    else bytes = (owned = TdxByteBlock::ReadAll(Stream())).Bytes();  // kept until the text is made
    // An empty stream adds no sheet, but one that holds just a byte-order mark still gets an empty
    // sheet.
    if (bytes.empty()) return;
    const TEncoding* encoding = EncodingOrDefault(settings_.Encoding);
    size_t skip = 0;
    // A byte-order mark overrides the encoding of the settings and is cut off the data.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) encoding = TdxEncoding::UTF8(), skip = 3;
    else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) encoding = TdxEncoding::Unicode(), skip = 2;
    else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) encoding = TdxEncoding::BigEndianUnicode(), skip = 2;
    const uint8_t* data = bytes.data() + skip;
    const size_t size = bytes.size() - skip;
    std::u16string text;
    if (encoding == TdxEncoding::ANSI() || encoding == TdxEncoding::UTF8()) {
      // ASCII reads alike in both: widen it without the converter.
      size_t ascii = 0;
      while (ascii < size && data[ascii] < 0x80) ++ascii;
      if (ascii == size) {
        // widened in place: assign() from bytes would build a second copy first
        text.resize(size);
        std::copy(data, data + size, text.begin());
      }
    }
    // The sizes differ when the ASCII path was not taken: text is then still empty although there
    // are bytes to convert.
    if (text.size() != size) text = encoding->GetString(data, size);
    // Frees a file's bytes before the cells are built. Neither bytes nor data may be used after
    // this.
    owned = {};
    TdxSpreadSheetTableView& sheet = AddTableView();
    SheetParser(settings_, sheet, 0, 0).Parse(text);
  }

 private:
  TdxSpreadSheetCSVFormatSettings settings_ = CSVFormatSettings();
};

class CSVWriter : public TdxSpreadSheetCustomTextFormatWriter {
 public:
  CSVWriter(TdxSpreadSheet& book, TStream& stream, const TdxSpreadSheetCSVFormatSettings& settings)
      : TdxSpreadSheetCustomTextFormatWriter(book, stream), settings_(settings) {
    AlignColumns = settings_.Export.AlignColumns;
  }

  void WriteData() override {
    // Text the chosen encoding cannot hold makes the file UTF-8 with a
    // byte-order mark instead of losing characters.
    int64_t start = Stream().Position();
    RequireLossless = !settings_.Encoding || settings_.Encoding->IsSingleByte();
    try {
      TdxSpreadSheetCustomTextFormatWriter::WriteData();
    } catch (const ENotEncodable&) {
      // Drops the partial output but keeps what stood in the stream before start, so the stream
      // must allow seeking and truncation.
      Stream().SetPosition(start);
      Stream().SetSize(start);
      useUtf8_ = true;
      RequireLossless = false;
      TdxSpreadSheetCustomTextFormatWriter::WriteData();
    }
  }

 protected:
  const TEncoding* GetEncoding() const override { return useUtf8_ ? TdxEncoding::UTF8() : EncodingOrDefault(settings_.Encoding); }
  void WriteBeginRow(int outputRow) override {
    TdxSpreadSheetCustomTextFormatWriter::WriteBeginRow(outputRow);
    wroteRow_ = true;
  }
  // A file's last line ends as every other line does.
  void WriteFooter() override {
    // Without a row there is no line to end, so an empty sheet gets no stray break.
    if (EndLastLine && wroteRow_) WriteString(u"\r\n");
    wroteRow_ = false;
  }

 public:
  // Set for files; the in-memory text leaves it off and so ends without a line break.
  bool EndLastLine = false;

 protected:

  void WriteCell(int outputColumn, const TdxSpreadSheetCell* cell) override {
    // The separator goes before a cell, not after it, so a line has none at its end for the last
    // cell. A null cell leaves an empty field, as in a,,b.
    if (outputColumn > 0) WriteString(std::u16string_view(&settings_.ValueSeparator, 1));
    if (!cell) return;
    bool isString;
    const std::u16string_view text = CellText(*cell, isString);
    const char16_t q = settings_.Quote, sep = settings_.ValueSeparator;
    bool enclose = settings_.Export.QuoteStringValues && isString;
    bool doubleQuotes = false;
    for (char16_t c : text) {
      // A quote in the text is doubled but does not enclose it by itself: a"b is written as a""b,
      // which EndValue turns back.
      if (c == '\r' || c == '\n' || c == sep) enclose = true;
      else if (c == q) doubleQuotes = true;
    }
    if (enclose) WriteString(std::u16string_view(&q, 1));
    if (doubleQuotes) {
      size_t from = 0;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != q) continue;
        WriteString(text.substr(from, i + 1 - from));  // the quote, written twice
        // Staying on the quote instead of stepping past it makes the next piece begin with it: a"b
        // goes out as a" and "b.
        from = i;
      }
      WriteString(text.substr(from));
    } else {
      WriteString(text);
    }
    if (enclose) WriteString(std::u16string_view(&q, 1));
  }

 private:
  // The text written for a cell: a string's own text and a number's General
  // text need no formatting work; other cells go through their number format.
  std::u16string_view CellText(const TdxSpreadSheetCell& cell, bool& isString) {
    using T = TdxSpreadSheetCellDataType;
    const TdxSpreadSheet& book = SpreadSheet();
    const bool display = settings_.Export.UseDisplayValues;
    const T type = cell.DataType();
    // Strings and numbers are taken directly here, so a date is written as its plain number. The
    // returned view points to the cell's own text or to text_ and holds until the next call at
    // most.
    if (!display || IsGeneral(cell.StylePointer() ? cell.StylePointer() : book.CellStyles().DefaultStyle().get())) {
      if (type == T::cdtString) {
        isString = true;
        return cell.StringText();
      }
      if (type == T::cdtFloat || type == T::cdtInteger || type == T::cdtDateTime || type == T::cdtCurrency) {
        isString = false;
        return text_ = FormatGeneralNumber(cell.Number());
      }
    }
    if (display) {
      isString = cell.AsValue().kind == TdxSpreadSheetValue::Kind::String;
      text_ = CellDisplayText(book, cell);
    } else {
      isString = type == T::cdtString;
      text_ = FormatValue(cell.AsValue(), u"General").Text;
    }
    return text_;
  }

  // Cells mostly repeat the style of the cell before: its answer is kept.
  bool IsGeneral(const TdxSpreadSheetCellStyleHandle* style) {
    // A null style matches the initial pair of null and true, so the first call needs no special
    // case.
    if (style == lastStyle_) return lastGeneral_;
    lastStyle_ = style;
    if (!style || !style->DataFormat) return lastGeneral_ = true;
    const std::u16string& code = style->DataFormat->FormatCode;
    return lastGeneral_ = code.empty() || SameTextIgnoringCase(code, u"General");
  }

 private:
  TdxSpreadSheetCSVFormatSettings settings_;
  bool useUtf8_ = false, wroteRow_ = false;
  std::u16string text_;
  const TdxSpreadSheetCellStyleHandle* lastStyle_ = nullptr;
  bool lastGeneral_ = true;
};

}  // namespace

void dxReadCSVTextIntoSheet(std::u16string_view text, TdxSpreadSheetTableView& sheet, const TdxSpreadSheetCSVFormatSettings& settings,
                            int row, int column) {
  // Values that fall beyond the sheet's last row or column are dropped by DoValue.
  SheetParser(settings, sheet, row, column).Parse(text);
}

std::u16string dxWriteSheetAsCSVText(TdxSpreadSheetTableView& sheet, TdxSpreadSheetArea area, const TdxSpreadSheetCSVFormatSettings& settings) {
  TdxSpreadSheetCSVFormatSettings copy = settings;
  // UTF-16 output lets the bytes be copied straight into the char16_t text below.
  copy.Encoding = TdxEncoding::Unicode();
  TMemoryStream stream;
  CSVWriter writer(sheet.SpreadSheet(), stream, copy);
  writer.SkipHiddenCells = true;
  writer.Initialize(&sheet, area);
  writer.WriteData();
  const auto& bytes = stream.Bytes();
  // A leading byte-order mark is left out of the count: 8 bytes with a mark give (8 - 2) / 2 = 3
  // characters.
  size_t skip = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE ? 2 : 0;
  std::u16string text((bytes.size() - skip) / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data() + skip, text.size() * 2);
  return text;
}

std::unique_ptr<TdxSpreadSheetCustomReader> TdxSpreadSheetCSVFormat::CreateReader(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<CSVReader>(book, stream);
}

std::unique_ptr<TdxSpreadSheetCustomWriter> TdxSpreadSheetCSVFormat::CreateWriter(TdxSpreadSheet& book, TStream& stream) const {
  auto writer = std::make_unique<CSVWriter>(book, stream, CSVFormatSettings());
  writer->EndLastLine = true;
  return writer;
}
