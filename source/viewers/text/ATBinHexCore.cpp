/*
 * Shows a file or stream of any size through a window of three equal blocks, so that only the
 * bytes round the view are in memory. ReadBuffer moves the window, ReadSource fills it, and the
 * line methods work on what it holds without reading more. Moves such as ScrollLines and
 * SetViewPos therefore load the window round their target. LayoutInto turns the window into screen
 * lines and notes whether the end is in view, which LineDown and PosEnd rely on. Positions are
 * byte offsets, kept on character boundaries in the UTF-16 modes.
 */
#include "viewers/text/ATBinHexCore.h"

#include "viewers/text/ATViewerDetect.h"
#include "viewers/text/ATViewerMessages.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t kTab = 9;

// value in upper-case hex, zero-padded to at least digits, into out.
void WriteHexDigits(QString& out, uint64_t value, int digits) {
  // The digit count is a minimum: 0x1A3 with digits 2 still gives the three digits 1A3, so a large
  // offset is never cut. The string is resized only when its length differs, which lets
  // LayoutFixedLine reuse its storage from one layout to the next.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int needed = 1;
  for (uint64_t v = value >> 4; v != 0; v >>= 4) ++needed;
  const int n = std::max(digits, needed);
  if (out.size() != n) out.resize(n);
  QChar* d = out.data();
  for (int i = n - 1; i >= 0; --i, value >>= 4) d[i] = QLatin1Char(kDigits[value & 15]);
}

QString HexDigits(uint64_t value, int digits) {
  QString s;
  WriteHexDigits(s, value, digits);
  return s;
}

// LineToDisplay, also giving for every character of s the index in the
// display text just after what it became.
QString ExpandLine(const QString& s, const TATBinHexOutputOptions& options,
                   std::vector<int>* ends) {
  const QChar spaceMark = options.IsFontOem ? QChar(0x00FA) : QChar(0x00B7);
  const QChar tabMark = options.IsFontOem ? QChar(0x00F9) : QChar(0x00BB);
  const QChar crMark = options.IsFontOem ? QChar(0x00FE) : QChar(0x00B6);
  // At least 1, because the size is the divisor in the tab calculation below.
  const int tabSize = std::max(options.TabSize, 1);
  QString out;
  out.reserve(s.size() + 8);
  if (ends) ends->clear();
  for (QChar c : s) {
    if (c == QLatin1Char('\t')) {
      const int p = out.size() + 1;  // 1-based index of the TAB in the expanded text
      // With a fixed-pitch font a tab fills up to the next tab stop. After 3 characters with size
      // 8, p is 4 and the run is 8 - 3 = 5 blanks, ending at column 8. A proportional font has no
      // columns, so the run is then always the full tab size.
      const int run = options.IsFontFixed ? tabSize - ((p - 1) % tabSize) : tabSize;
      const int base = out.size();
      out.append(QString(run, QLatin1Char(' ')));
      if (options.ShowNonPrintable) out[base + run / 2] = tabMark;
    } else if (c == QLatin1Char(' ') && options.ShowNonPrintable) {
      out.append(spaceMark);
    } else {
      out.append(c);
    }
    // One entry for each source character, whatever it expanded to. For "a", tab, "b" with a fixed
    // font and tab size 8 the entries are 1, 8 and 9. ReadLineText uses them to find how wide the
    // first k source characters are.
    if (ends) ends->push_back(out.size());
  }
  // Appended after the last entry of ends, so the mark belongs to no source character.
  if (options.ShowNonPrintable && options.ShowCR) out.append(crMark);
  return out;
}

}  // namespace

// Each entry is the right edge of its character measured from the start of the string, not the
// character's own width: with width 8, three characters give 8, 16 and 24.
std::vector<int> TATFixedMetrics::Extents(const QString& s) const {
  std::vector<int> extents(s.size());
  for (int i = 0; i < s.size(); ++i) extents[i] = (i + 1) * width_;
  return extents;
}

QString LineToDisplay(const QString& s, const TATBinHexOutputOptions& options) {
  return ExpandLine(s, options, nullptr);
}

QString LineToDisplay(const QString& s, const TATBinHexOutputOptions& options,
                      std::vector<int>& ends) {
  return ExpandLine(s, options, &ends);
}

TATBinHexCore::TATBinHexCore() = default;
TATBinHexCore::~TATBinHexCore() { Close(); }

// ---------------------------------------------------------------- options

int TATBinHexCore::LineSize() const {
  // The result is in bytes. A UTF-16 hex row holds textWidthUHex_ units and so takes twice that
  // many bytes. The modes with lines of varying length give the size of one character, so rounding
  // to it only aligns a position.
  switch (mode_) {
    case vbmodeBinary: return textWidth_;
    case vbmodeHex: return textWidthHex_;
    case vbmodeUnicode: return 2;
    case vbmodeUHex: return 2 * textWidthUHex_;
    default: return 1;
  }
}

void TATBinHexCore::SetTextWidth(int value) {
  textWidth_ = std::clamp(value, 2, maxLengths_[vbmodeBinary]);
}

void TATBinHexCore::SetTextWidthHex(int value) {
  value = std::clamp(value, 2, maxLengths_[vbmodeHex]);
  // Rounded down to a multiple of 4, but never below 2: 18 becomes 16, and 3 would become 0 and is
  // raised to 2.
  textWidthHex_ = std::max(value / 4 * 4, 2);
}

void TATBinHexCore::SetTextWidthUHex(int value) {
  value = std::clamp(value, 2, maxLengths_[vbmodeUHex]);
  textWidthUHex_ = std::max(value / 4 * 4, 2);
}

void TATBinHexCore::SetTextWrap(bool wrap) {
  wrap_ = wrap;
  // Wrapped lines are cut to the page width, so a horizontal offset left from before would only
  // push their start out of view.
  if (wrap) hViewPos_ = 0;
}

void TATBinHexCore::SetTextTabSize(int value) { tabSize_ = std::clamp(value, 2, 16); }

void TATBinHexCore::SetMaxLengths(TATBinHexMode mode, int value) {
  maxLengths_[mode] = std::clamp(value, 2, kMaxLengthLimit);
  // The setters are called with their own current values to clamp them to the new limit. The
  // window keeps its old size here; AllocBuffer takes up the limit when a source is next opened.
  SetTextWidth(textWidth_);
  SetTextWidthHex(textWidthHex_);
  SetTextWidthUHex(textWidthUHex_);
}

void TATBinHexCore::SetMaxClipboardDataSizeMb(int value) {
  // The upper bound of 256 MB also keeps the byte count within an int, to which SelectedBytes
  // casts it.
  maxClipboardMb_ = std::clamp(value, 8, 256);
}

QString TATBinHexCore::TextEncodingName() const {
  // In the UTF-16 modes the chosen encoding plays no part; a byte order not yet settled is named
  // as little-endian.
  if (IsUnicodeMode())
    return CodepageName(unicodeFormat_ == vbUnicodeFmtBE ? kEncodingUtf16BE : kEncodingUtf16LE);
  return CodepageName(encoding_);
}

void TATBinHexCore::SetMode(TATBinHexMode mode) {
  mode_ = mode;
  // The size of the window depends on the mode's character size and length limit, so the source is
  // opened again to allocate and fill it anew.
  if (HasSource()) Reload();
}

// ---------------------------------------------------------------- source

void TATBinHexCore::Close() {
  // Only the pointer to a stream is dropped; the stream stays open and belongs to the caller. An
  // owned file is destroyed on the next line, after which device_ would otherwise dangle.
  device_ = nullptr;
  ownedFile_.reset();
  fileSize_ = 0;
  fileOK_ = true;
  shortReadAt_ = -1;
  unicodeFormat_ = vbUnicodeFmtUnknown;
  source_ = vfSrcNone;
  // The swap gives the memory back, whereas clear() would keep the capacity of a window that may
  // be large.
  std::vector<char>().swap(buffer_);
  bufferMaxOffset_ = 0;
  bufferPos_ = 0;
  viewPos_ = 0;
  viewAtEnd_ = false;
  viewPageSize_ = 0;
  hViewPos_ = 0;
  selStart_ = selLength_ = 0;
  linesData_.clear();
  linesIndexed_ = 0;
}

bool TATBinHexCore::Open(const QString& fileName) {
  // Opening the file already shown does nothing and keeps the position and selection. Reload has
  // to empty fileName_ first to get past this test.
  if (fileName == fileName_ && (HasSource() || fileName.isEmpty())) return true;
  Close();
  fileName_ = fileName;
  if (fileName.isEmpty()) return true;
  auto file = std::make_unique<QFile>(fileName);
  if (!file->open(QIODevice::ReadOnly)) {
    fileName_.clear();
    const QString message = atviewer::FormatMessage(atviewer::kMsgCannotOpen, {fileName});
    if (showError) showError(message);
    else atviewer::ShowMessage(message, ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
    return false;
  }
  const int64_t size = file->size();
  if (size < 0) {
    fileName_.clear();
    return false;
  }
  ownedFile_ = std::move(file);
  device_ = ownedFile_.get();
  fileSize_ = size;
  source_ = vfSrcFile;
  AllocBuffer();
  // Position -1 lies in no window, so this always reads, starting at offset 0, where
  // SettleByteOrder can see the first bytes. AllocBuffer must come first, since ReadBuffer does
  // nothing while the buffer is empty.
  ReadBuffer(-1);
  // Comes after the first read because ReadSource may have lowered fileSize_, from which the
  // number of digits is derived.
  ComputeHexOffsetLen();
  return true;
}

// The stream is borrowed and must outlive its use here. A null stream just closes the current
// source and counts as success.
bool TATBinHexCore::OpenStream(QIODevice* stream) {
  Close();
  fileName_.clear();
  if (!stream) return true;
  device_ = stream;
  fileSize_ = stream->size();
  source_ = vfSrcStream;
  AllocBuffer();
  ReadBuffer(-1);
  ComputeHexOffsetLen();
  return true;
}

// A stream is opened again from its start with nothing restored. A file gets back its byte order,
// selection, position and horizontal offset. If it has shrunk, SetSelection shortens or refuses
// the old selection and SetPosOffset goes to the end.
void TATBinHexCore::Reload() {
  if (!HasSource()) return;
  const int64_t savedView = viewPos_;
  const int savedH = hViewPos_;
  const int64_t savedSelStart = selStart_, savedSelLength = selLength_;
  const TATUnicodeFormat savedFormat = unicodeFormat_;
  if (source_ == vfSrcStream) {
    QIODevice* stream = device_;
    OpenStream(stream);
    return;
  }
  // A copy is needed: Open takes the name by reference, and fileName_ itself is emptied on the
  // next line.
  const QString name = fileName_;
  fileName_.clear();
  if (!Open(name)) return;
  // An order settled before the reload wins over the one Open has just detected.
  if (savedFormat != vbUnicodeFmtUnknown) unicodeFormat_ = savedFormat;
  SetSelection(savedSelStart, savedSelLength);
  SetPosOffset(savedView);
  // Last, because SetPosOffset resets the horizontal offset when it goes to the start or the end.
  hViewPos_ = savedH;
}

void TATBinHexCore::AllocBuffer() {
  maxLength_ = maxLengths_[mode_];
  // One block is the most a full screen can take: kMaxScreenLines lines, each of maxLength_
  // characters. The window is three such blocks, so that a screen's worth can lie before the
  // position and more than that after it.
  bufferMaxOffset_ = CharSize() * maxLength_ * kMaxScreenLines;
  buffer_.assign(static_cast<size_t>(3) * bufferMaxOffset_, 0);
  bufferPos_ = 0;
}

QString TATBinHexCore::ReadErrorMessage() const {
  return source_ == vfSrcStream ? atviewer::FormatMessage(atviewer::kMsgCannotReadStream)
                                : atviewer::FormatMessage(atviewer::kMsgCannotRead, {fileName_});
}

bool TATBinHexCore::ReadSource(char* buffer, int64_t size, int64_t& read, int64_t offset) {
  // The buffer is zeroed first, so bytes the source doesn't deliver read as 0 and not as leftovers
  // of the previous window. An offset at or past the end is a success with read 0; false means
  // that there is no device, or that the seek or read failed.
  std::memset(buffer, 0, static_cast<size_t>(size));
  read = 0;
  if (!device_) return false;
  if (offset >= fileSize_) return true;
  if (!device_->seek(offset)) return false;
  const int64_t got = device_->read(buffer, size);
  if (got < 0) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    return false;
  }
  read = got;
  // Fewer bytes than the size promised: the view ends where the data does.
  if (got < std::min(size, fileSize_ - offset)) {
    // With a size of 1000, a read of 300 bytes at 900 should bring 100. If only 40 come, the size
    // becomes 940, and PosLast, the layout and the scrolling limits all follow. The lower size
    // stays until the source is opened again.
    fileSize_ = offset + got;
    shortReadAt_ = fileSize_;
  }
  return true;
}

QString TATBinHexCore::ShortReadText() const {
  // shortReadAt_ is -1 while no read has come up short; the clamp keeps that from being printed as
  // a huge unsigned number.
  return atviewer::FormatMessage(atviewer::kMsgReadError,
                                 {HexDigits(static_cast<uint64_t>(std::max<int64_t>(shortReadAt_, 0)), hexOffsetLen_)});
}

void TATBinHexCore::ReadBuffer(int64_t pos) {
  if (!HasSource() || buffer_.empty()) return;
  // The window is kept while pos lies in its first two blocks, so a whole block always remains
  // after pos for laying out a screen. With blocks of 100 and the window at 400, positions 400 to
  // 599 cause no read; 600 moves the window to 500.
  if (bufferPos_ <= pos && pos < bufferPos_ + 2 * static_cast<int64_t>(bufferMaxOffset_) &&
      pos >= 0)
    return;
  int64_t start = std::max<int64_t>(pos - bufferMaxOffset_, 0);
  // An odd start would split every UTF-16 unit of the window into halves of two different ones.
  if (IsUnicodeMode()) start &= ~int64_t(1);
  bufferPos_ = start;
  for (;;) {
    int64_t read = 0;
    // Repeats until the read works or the user gives up. After giving up, fileOK_ stays false and
    // the window holds zeros, and LayoutInto then shows the error in place of lines.
    fileOK_ = ReadSource(buffer_.data(), static_cast<int64_t>(buffer_.size()), read, bufferPos_);
    if (fileOK_) break;
    const QString message = ReadErrorMessage();
    const bool retry =
        askRetry ? askRetry(message)
                 : atviewer::ShowMessage(message, ktv::platform::BoxButtons::RetryCancel,
                                         ktv::platform::BoxIcon::Error) ==
                       ktv::platform::BoxAnswer::Retry;
    if (!retry) return;
  }
  // Must precede the line index, which needs the byte order to recognize line breaks in UTF-16.
  SettleByteOrder();
  // The index reaches only to the end of the window or to linesBufSize_, whichever is lower, so it
  // grows as the view moves down. A window that starts beyond linesBufSize_ leaves it as it is.
  if (LineNumbersInEffect() && linesBufSize_ >= bufferPos_)
    BuildLinesIndex(std::min<int64_t>(bufferPos_ + static_cast<int64_t>(buffer_.size()), linesBufSize_));
}

void TATBinHexCore::SettleByteOrder() {
  // Decided once for each opened source, so later windows, which don't contain the start of the
  // file, can't change it. Little-endian is the default; only the bytes FE FF at offset 0 choose
  // big-endian.
  if (unicodeFormat_ != vbUnicodeFmtUnknown) return;
  unicodeFormat_ = vbUnicodeFmtLE;
  if (fileSize_ >= 2 && bufferPos_ == 0 && static_cast<uint8_t>(buffer_[0]) == 0xFE &&
      static_cast<uint8_t>(buffer_[1]) == 0xFF)
    unicodeFormat_ = vbUnicodeFmtBE;
}

void TATBinHexCore::ComputeHexOffsetLen() {
  if (fileSize_ <= 0) {
    hexOffsetLen_ = 0;
    return;
  }
  int digits = 0;
  for (uint64_t v = static_cast<uint64_t>(fileSize_); v; v >>= 4) ++digits;
  // At least 8 digits, then made even: a size of 5 GB is 0x140000000, 9 digits, and gives 10. All
  // offsets of one source thus have the same width and the hex columns line up.
  digits = std::max(digits, 8);
  if (digits % 2) ++digits;
  hexOffsetLen_ = digits;
}

// ---------------------------------------------------------------- characters

int64_t TATBinHexCore::PosLast() const {
  // The offset of the last whole character; a UTF-16 file of 7 bytes gives 4, its odd last byte
  // being ignored. An empty file gives 0 as well, so the result alone doesn't tell that a
  // character exists.
  if (IsUnicodeMode()) return std::max<int64_t>((fileSize_ & ~int64_t(1)) - 2, 0);
  return std::max<int64_t>(fileSize_ - 1, 0);
}

QByteArray TATBinHexCore::WindowBytes(int64_t from, int64_t length) const {
  // The request is clipped to the window and to the file, so the result may be shorter than asked
  // for, empty, or begin later than from.
  const int64_t windowEnd = std::min<int64_t>(bufferPos_ + static_cast<int64_t>(buffer_.size()), fileSize_);
  from = std::max(from, bufferPos_);
  const int64_t to = std::min(from + length, windowEnd);
  if (to <= from) return QByteArray();
  return QByteArray(buffer_.data() + (from - bufferPos_), static_cast<int>(to - from));
}

bool TATBinHexCore::OutOfBuffer(int64_t pos) const {
  // Offset 0 of an empty source passes as inside, because PosLast is 0 there and the buffer is
  // allocated. This is why GetChar, TextUnit and ReadLineText test for an empty file separately.
  return pos < 0 || pos > PosLast() || pos < bufferPos_ ||
         pos - bufferPos_ >= static_cast<int64_t>(buffer_.size());
}

uint16_t TATBinHexCore::RawUnit(int64_t pos) const {
  // The position must lie in the window; callers check it with OutOfBuffer. Only the second byte
  // of a UTF-16 unit is checked here, and it reads as 0 past the window's edge.
  const int64_t at = pos - bufferPos_;
  const uint8_t lo = static_cast<uint8_t>(buffer_[at]);
  if (!IsUnicodeMode()) return lo;
  const uint8_t hi =
      at + 1 < static_cast<int64_t>(buffer_.size()) ? static_cast<uint8_t>(buffer_[at + 1]) : 0;
  return unicodeFormat_ == vbUnicodeFmtBE ? static_cast<uint16_t>(lo << 8 | hi)
                                          : static_cast<uint16_t>(hi << 8 | lo);
}

bool TATBinHexCore::IsPrintable(uint16_t code) const {
  // Codes 30 and 31 are refused whatever the font's first character is. Other codes below that
  // character pass only in the modes with varying lines, and there only the tab and the line
  // breaks, which the layout handles itself.
  if (code == 30 || code == 31) return false;
  if (code < metrics_->FirstChar())
    return IsVariableMode() && (code == kTab || IsBreakUnit(code));
  return true;
}

uint16_t TATBinHexCore::GetChar(int64_t pos) const {
  if (IsEmptyFile()) return 0;
  uint16_t code = 0;
  if (pos >= 0 && pos <= PosLast() && !OutOfBuffer(pos)) code = RawUnit(pos);
  // The fixed modes have one cell per character, so a tab can't be expanded and becomes a dot even
  // if the font claims to have it.
  if (!IsVariableMode() && code == kTab) return '.';
  return IsPrintable(code) ? code : uint16_t('.');
}

QString TATBinHexCore::GetHex(int64_t pos) const {
  QString s;
  CellHex(pos, s);
  return s;
}

void TATBinHexCore::CellHex(int64_t pos, QString& out) const {
  if (OutOfBuffer(pos)) {
    out = QStringLiteral("??");
    return;
  }
  const int64_t at = pos - bufferPos_;
  const uint8_t first = static_cast<uint8_t>(buffer_[at]);
  if (!IsUnicodeMode()) {
    WriteHexDigits(out, first, 2);
    return;
  }
  const uint8_t second =
      at + 1 < static_cast<int64_t>(buffer_.size()) ? static_cast<uint8_t>(buffer_[at + 1]) : 0;
  // The second byte is written as the high half, so the bytes 41 00 give 0041.
  WriteHexDigits(out, static_cast<uint64_t>(second) << 8 | first, 4);
}

QString TATBinHexCore::DecodeLine(const std::vector<uint16_t>& units,
                                  std::vector<int>* offsets) const {
  if (IsUnicodeMode()) {
    QString text(static_cast<int>(units.size()), Qt::Uninitialized);
    for (size_t i = 0; i < units.size(); ++i) text[static_cast<int>(i)] = QChar(units[i]);
    // Each UTF-16 unit gives one character, so the offsets are simply the indices. For 8-bit text
    // they come from the converter, where several bytes may make one character.
    if (offsets) {
      offsets->resize(units.size());
      for (size_t i = 0; i < units.size(); ++i) (*offsets)[i] = static_cast<int>(i);
    }
    return text;
  }
  std::string bytes(units.size(), '\0');
  for (size_t i = 0; i < units.size(); ++i) bytes[i] = static_cast<char>(units[i]);
  return DecodeBytes(bytes.data(), static_cast<int>(bytes.size()), offsets);
}

QString TATBinHexCore::DecodeBytes(const char* bytes, int length, std::vector<int>* offsets) const {
  QString text;
  DecodeBytesInto(bytes, length, text, offsets);
  return text;
}

const std::vector<char16_t>& TATBinHexCore::ByteTable() const {
  // With an OEM font the chosen encoding is set aside and page 0 is used; DecodeBytesInto makes
  // the same choice, so the table and the converter agree.
  const TATEncoding encoding = UsesOemFont() ? 0 : encoding_;
  if (byteTableEncoding_ == encoding) return byteTable_;
  // Stored before the table is built, so an encoding that turns out to have none is remembered too
  // and isn't tried again for every line. An empty table tells the caller to use the converter.
  byteTableEncoding_ = encoding;
  byteTable_.clear();
  if (encoding < 0 || encoding >= kEncodingCount || !IsSingleByteEncoding(encoding) ||
      IsStatefulEncoding(encoding))
    return byteTable_;
  // A single-byte page decodes every byte on its own, so one lookup per byte
  // gives what the converter gives for the whole line.  "?" also stands for
  // a converter that fails; such a page keeps the converter.
  std::vector<char16_t> table(256);
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const QString one = CodepageToUnicode(&c, 1, encoding);
    if (one.size() != 1 || (one[0] == QLatin1Char('?') && b != '?')) return byteTable_;
    table[b] = one[0].unicode();
  }
  byteTable_ = std::move(table);
  return byteTable_;
}

std::vector<char16_t> TATBinHexCore::HexColumnChars() const {
  const std::vector<char16_t>& table = ByteTable();
  // An empty result means that characters can't be looked up byte by byte and whole rows have to
  // be decoded.
  if (table.empty() || statefulEncoding_) return {};
  // The rule of GetChar in the fixed modes, then the byte's character.
  std::vector<char16_t> chars(256);
  const int first = metrics_->FirstChar();
  for (int b = 0; b < 256; ++b) {
    const bool shown = !(b < first || b == kTab || b == 30 || b == 31);
    chars[static_cast<size_t>(b)] = table[static_cast<size_t>(shown ? b : '.')];
  }
  return chars;
}

void TATBinHexCore::DecodeBytesInto(const char* bytes, int length, QString& out,
                                    std::vector<int>* offsets) const {
  // The table path serves almost every line in a single-byte encoding and allocates nothing when
  // out already has the right length. Empty input, multi-byte and stateful encodings go through
  // the converter below.
  const std::vector<char16_t>& table = ByteTable();
  if (!table.empty() && length > 0) {
    if (out.size() != length) out.resize(length);
    QChar* d = out.data();
    for (int i = 0; i < length; ++i) d[i] = QChar(table[static_cast<uint8_t>(bytes[i])]);
    if (offsets) {
      offsets->resize(static_cast<size_t>(length));
      for (int i = 0; i < length; ++i) (*offsets)[i] = i;
    }
    return;
  }
  const TATEncoding encoding = UsesOemFont() ? 0 : encoding_;
  out = offsets ? CodepageToUnicode(bytes, length, encoding, *offsets)
                : CodepageToUnicode(bytes, length, encoding);
  // A stateful encoding got its control bytes raw; what they decode to goes
  // through the printable rule here instead.
  if (statefulEncoding_)
    for (QChar& c : out) {
      const uint16_t u = c.unicode();
      if ((!IsVariableMode() && u == kTab) || !IsPrintable(u)) c = QLatin1Char('.');
    }
}

uint16_t TATBinHexCore::TextUnit(int64_t pos) const {
  // A stateful encoding switches its character set with control bytes, so they have to reach the
  // converter unchanged. Replacing them with dots, as GetChar does, would garble the characters
  // that follow.
  if (statefulEncoding_ && !IsUnicodeMode() && !IsEmptyFile() && !OutOfBuffer(pos)) return RawUnit(pos);
  return GetChar(pos);
}

void TATBinHexCore::SetTextEncoding(TATEncoding encoding) {
  encoding_ = encoding;
  // These properties are derived once here, as the line methods need them for each line. A
  // negative encoding has no entry to ask, so it counts as neither multi-byte nor stateful and
  // gets the default break bytes.
  multiByteEncoding_ = encoding >= 0 && !IsSingleByteEncoding(encoding);
  statefulEncoding_ = encoding >= 0 && IsStatefulEncoding(encoding);
  lineBreaks_ = encoding >= 0 ? LineBreakBytes(encoding) : TATLineBreakBytes{};
}

// ---------------------------------------------------------------- lines

int TATBinHexCore::ReadLineText(bool forward, int64_t pos, QString* text,
                                std::vector<int>* offsets) {
  // Gives the length of a screen line in characters, without the line break that ends it. Reading
  // forward starts at pos; reading backward counts pos itself and what precedes it, so in "ab",
  // LF, "cd" position 4 gives 2. Nothing is loaded: a position outside the window gives 0, as does
  // a break at pos.
  if (text) text->clear();
  if (offsets) offsets->clear();
  if (pos < 0) return 0;
  const int cs = CharSize();
  if (cs == 2) pos &= ~int64_t(1);
  const int64_t last = PosLast();
  if (!forward) pos = std::min(pos, last);
  if (OutOfBuffer(pos)) return 0;
  if (IsEmptyFile()) return 0;
  // The last character that lies wholly in both the window and the file; neither direction looks
  // beyond it.
  const int64_t windowLast = std::min(last, bufferPos_ + static_cast<int64_t>(buffer_.size()) - cs);
  if (!forward) {
    int count = 0;
    for (int64_t p = pos; count < maxLength_ && p >= bufferPos_ && p <= windowLast && !IsBreakUnit(GetChar(p));
         p -= cs)
      ++count;
    return count;
  }

  // A UTF-16 byte-order mark at the start of the file is consumed, not shown.
  const int skipped = pos == 0 && IsUnicodeMode() && RawUnit(0) == 0xFEFF ? 1 : 0;
  const int64_t from = pos + skipped * cs;
  // How many characters may be examined: those left in the window, but no more than maxLength_, so
  // a file without line breaks still falls into lines.
  const int room = static_cast<int>(std::clamp<int64_t>((windowLast - from) / cs + 1, 0, maxLength_));
  int n = 0;
  if (IsUnicodeMode()) {
    lineUnits_.clear();
    for (; n < room; ++n) {
      const uint16_t c = GetChar(from + int64_t(n) * cs);
      if (IsBreakUnit(c)) break;
      lineUnits_.push_back(c);
    }
  } else {
    const char* data = buffer_.data() + (from - bufferPos_);
    const void* lf = std::memchr(data, lineBreaks_.lf, static_cast<size_t>(room));
    n = lf ? static_cast<int>(static_cast<const char*>(lf) - data) : room;
    // The second scan covers only the part before the LF already found, so n ends up at whichever
    // of the two comes first. The break bytes depend on the encoding.
    if (const void* cr = std::memchr(data, lineBreaks_.cr, static_cast<size_t>(n)))
      n = static_cast<int>(static_cast<const char*>(cr) - data);
  }
  const bool atBreak = n < room;
  // A line cut by the length limit or the window's edge ends on a character
  // boundary, so the next line starts with a whole character.
  if (!atBreak && from + int64_t(n) * cs <= last && n > 1) {
    // Taken only when more data follows and n is above 1, and a result of 0 from the converter is
    // ignored, so the line never becomes empty and callers walking forward always advance.
    if (IsUnicodeMode()) {
      if (QChar::isHighSurrogate(lineUnits_.back())) lineUnits_.pop_back(), --n;
    } else if (multiByteEncoding_) {
      const int complete = CodepageCompleteLength(buffer_.data() + (from - bufferPos_), n, encoding_);
      if (complete > 0) n = complete;
    }
  }
  int count = n + skipped;
  // Without wrapping the length is known by now and decoding would be wasted. With wrapping the
  // text must be measured even if nobody wants it, or the length would differ from the one used
  // for display.
  if (!text && !wrap_) return count;

  std::vector<int> unitOffsets;
  std::vector<int>* wanted = offsets || wrap_ ? &unitOffsets : nullptr;
  QString decoded;
  if (IsUnicodeMode()) {
    decoded = DecodeLine(lineUnits_, wanted);
  } else {
    lineBytes_.assign(buffer_.data() + (from - bufferPos_), static_cast<size_t>(n));
    if (!statefulEncoding_) {
      const int first = metrics_->FirstChar();
      const int below = std::max(first, 32);
      bool control = false;
      // Most lines hold no control bytes, so one pass without branches finds out whether the
      // slower replacement is needed. The replacement follows the rule of IsPrintable: tabs stay,
      // and breaks can't occur because the line ends before them.
      for (char b : lineBytes_) control |= static_cast<uint8_t>(b) < below;
      if (control)
        for (char& b : lineBytes_) {
          const uint8_t u = static_cast<uint8_t>(b);
          if (u == 30 || u == 31 || (u < first && u != kTab)) b = '.';
        }
    }
    decoded = DecodeBytes(lineBytes_.data(), n, wanted);
  }
  // Offsets count from the start of the line, which includes the byte-order mark that isn't shown.
  if (skipped)
    for (int& offset : unitOffsets) offset += skipped;
  if (wrap_ && count > 0) {
    TATBinHexOutputOptions options;
    options.IsFontFixed = metrics_->Monospaced();
    options.TabSize = tabSize_;
    options.ShowNonPrintable = TextNonPrintable;
    std::vector<int> ends;
    const QString display = ExpandLine(decoded, options, &ends);
    const std::vector<int> extents = metrics_->Extents(display);
    const int available = pageWidth_ - TextLeft();
    const int fullWidth = extents.empty() ? 0 : extents.back();
    if (fullWidth > available && !decoded.isEmpty()) {
      // The width of the first k source characters, taken from the right edge of the last display
      // character they produced; a tab therefore counts with its whole run.
      auto extentOf = [&](int k) { return k <= 0 ? 0 : extents[ends[k - 1] - 1]; };
      int k = 0;
      while (k < decoded.size() && extentOf(k + 1) <= available) ++k;
      int cut = 0;
      // The search begins one past the k characters that fit, as a blank there may hang over the
      // edge. With room for 11 characters "hello world foo" gives k = 11 and finds the blank in
      // place 12, so the line shows "hello world" and the next begins with "foo".
      for (int i = std::min(k + 1, static_cast<int>(decoded.size())); i >= 1; --i) {
        const QChar c = decoded[i - 1];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\\')) {
          cut = i;
          break;
        }
      }
      // No place to break was found, so the word is split where the page ends. At least one
      // character is taken even if none fits, to keep the text advancing.
      if (cut == 0) cut = std::max(k, 1);
      // The cut is in decoded characters but the result is in units of the source: after 5
      // characters of two bytes each, unitOffsets[5] is 10.
      count = cut < decoded.size() ? unitOffsets[cut] : count;
      if (count <= 0) count = 1;
      decoded.truncate(cut);
      unitOffsets.resize(cut);
      if (!decoded.isEmpty() &&
          (decoded.back() == QLatin1Char(' ') || decoded.back() == QLatin1Char('\t'))) {
        // The blank at the cut leaves the text and its offsets but stays in count, so the next
        // line begins after it.
        decoded.chop(1);
        unitOffsets.pop_back();
      }
    }
  }
  if (text) *text = decoded;
  if (offsets) *offsets = std::move(unitOffsets);
  return count;
}

// Finds the start of a neighbouring screen line, or -1 if there is none within the window. Forward
// gives the line after the one read from pos. Backward gives the start of the line that holds pos;
// if pos is already a line's start, strict returns pos itself and otherwise the previous line is
// sought.
int64_t TATBinHexCore::NextLinePos(bool forward, int64_t pos, bool strict) {
  if (pos < 0) return -1;
  const int cs = CharSize();
  pos = pos / cs * cs;
  auto charAt = [&](int64_t p) -> uint16_t {
    // Outside the window this gives 0 and not the dot of GetChar, so the edge is never taken for
    // text or a break.
    return (p < 0 || OutOfBuffer(p)) ? uint16_t(0) : GetChar(p);
  };
  auto isBreak = [&](int64_t p) { return IsBreakUnit(charAt(p)); };

  if (forward) {
    // From the LF of a pair it steps back to the CR so that both are passed together. In "ab", CR,
    // LF, "cd" position 3 becomes 2, the line read there is empty, and PastLineBreak gives 4.
    if (charAt(pos) == LfUnit() && charAt(pos - cs) == CrUnit()) pos -= cs;
    return PastLineBreak(pos + static_cast<int64_t>(ReadLineText(true, pos, nullptr)) * cs);
  }

  pos = std::min(pos, PosLast());
  if (OutOfBuffer(pos)) return -1;
  if (charAt(pos) == LfUnit() && charAt(pos - cs) == CrUnit()) pos -= cs;
  // In a multi-byte encoding characters cannot be told apart reading
  // backward: the screen line is found by reading forward instead.
  const bool chunked = !IsUnicodeMode() && multiByteEncoding_;
  auto startOfLineEndingAt = [&](int64_t last) -> int64_t {
    if (chunked) return ScreenLineStartAt(last);
    const int n = ReadLineText(false, last, nullptr);
    // The count includes last itself, hence the 1 taken off; if last is a break the count is 0 and
    // last is returned.
    return last - static_cast<int64_t>(std::max(n, 1) - 1) * cs;
  };
  const bool atLineStart = pos == 0 || isBreak(pos - cs);
  if (!atLineStart) {
    // A break at pos belongs to the line it ends, so the line's text is measured from the
    // character before it.
    const int64_t start = startOfLineEndingAt(isBreak(pos) ? pos - cs : pos);
    // Already at a screen line's start inside a long line: the one before.
    if (chunked && !strict && start == pos) return startOfLineEndingAt(pos - cs);
    return start;
  }
  if (strict) return pos;
  if (pos == 0) return -1;
  int64_t p = pos - cs;  // the break that ends the previous line
  if (charAt(p) == LfUnit() && charAt(p - cs) == CrUnit()) p -= cs;
  // Another break directly before this one means that the previous line is empty and starts at its
  // own break. In "ab", LF, LF, "cd" going back from 4 gives p = 3, and since 2 is a break the
  // answer is 3.
  if (p == 0 || isBreak(p - cs)) return p;
  if (OutOfBuffer(p - cs)) return -1;
  return startOfLineEndingAt(p - cs);
}

// Skips one break: CR LF as a pair, or a lone CR or LF. A line cut by length or wrapping has no
// break after it, and pos comes back unchanged. The result is -1 when nothing follows within the
// file or the window.
int64_t TATBinHexCore::PastLineBreak(int64_t pos) const {
  const int cs = CharSize();
  auto charAt = [&](int64_t p) -> uint16_t { return OutOfBuffer(p) ? uint16_t(0) : GetChar(p); };
  if (charAt(pos) == LfUnit()) {
    pos += cs;
  } else if (charAt(pos) == CrUnit()) {
    pos += cs;
    if (charAt(pos) == LfUnit()) pos += cs;
  }
  return OutOfBuffer(pos) ? -1 : pos;
}

int64_t TATBinHexCore::ScreenLineStartAt(int64_t last) {
  // Goes back to just after the previous break, or to the window's start, and then walks forward
  // by whole screen lines until one reaches past last. With a line starting at 100 and screen
  // lines of 40 bytes, last = 190 is passed by 100 and 140 and gives 180. It counts in bytes, so
  // it serves the 8-bit modes only.
  int64_t start = last;
  const char* data = buffer_.data();
  while (start > bufferPos_) {
    const uint8_t b = static_cast<uint8_t>(data[start - 1 - bufferPos_]);
    if (IsBreakUnit(b)) break;
    --start;
  }
  for (;;) {
    const int n = ReadLineText(true, start, nullptr);
    if (n <= 0 || start + n > last) return start;
    start += n;
  }
}

void TATBinHexCore::ScrollLines(int count, bool forward, bool strict, int64_t start) {
  if (!HasSource()) return;
  if (start < 0) start = viewPos_;
  const int cs = CharSize();
  // The farthest the move can go if each line has the full length. For up to kMaxScreenLines lines
  // this is at most one block, so a window newly loaded round the far end still contains start.
  const int64_t reach = static_cast<int64_t>(count) * maxLength_ * cs;
  ReadBuffer(std::clamp<int64_t>(forward ? start + reach : start - reach, 0, PosLast()));
  int64_t pos = start;
  for (int i = 0; i < count; ++i) {
    const int64_t next = NextLinePos(forward, pos, strict);
    if (next < 0) {
      // Running out of lines is not an error: forward stops at the start of the last line,
      // backward at the start of the file.
      pos = forward ? std::max<int64_t>(NextLinePos(false, fileSize_), 0) : 0;
      break;
    }
    pos = next;
  }
  viewPos_ = std::clamp<int64_t>(pos, 0, PosLast()) / cs * cs;
  // The loop worked in a window loaded for the far end of the reach; the view may have stopped
  // well short of it, so the window is checked again for the final position.
  ReadBuffer(viewPos_);
}

int TATBinHexCore::VisibleLines() const {
  // The lower limit of 1 guards the division if the line spacing is negative. Only rows that fit
  // entirely are counted: a page height of 400 and rows of 16 give 398 / 16 = 24.
  const int height = std::max(metrics_->CellHeight() + TextLineSpacing, 1);
  return std::clamp((pageHeight_ - 2) / height, 0, kMaxScreenLines);
}

void TATBinHexCore::SetPageSize(int width, int height) {
  pageWidth_ = std::max(width, 0);
  pageHeight_ = std::max(height, 0);
}

int64_t TATBinHexCore::PosBottom() const {
  const int64_t ls = LineSize();
  // Finds the first row of the last full page in the fixed modes. With 100 bytes, rows of 16 and 4
  // visible lines the last row starts at 96, and three rows up is 48. A size of exactly 96 would
  // point past the data, so the last row is then 80.
  int64_t bottom = fileSize_ / ls * ls;
  if (bottom == fileSize_) bottom -= ls;
  bottom -= static_cast<int64_t>(std::max(VisibleLines() - 1, 0)) * ls;
  return std::max<int64_t>(bottom, 0);
}

void TATBinHexCore::LineUp(int count) {
  if (!HasSource()) return;
  if (IsVariableMode()) {
    ScrollLines(count, false);
    return;
  }
  const int64_t step = static_cast<int64_t>(count) * LineSize();
  viewPos_ = std::max<int64_t>(viewPos_ - step, 0);
  ReadBuffer(viewPos_);
}

void TATBinHexCore::LineDown(int count) {
  if (!HasSource()) return;
  if (IsVariableMode()) {
    // viewAtEnd_ is set by the layout, so it describes the view as last laid out and not moves
    // made since.
    if (!viewAtEnd_) ScrollLines(count, true);
    return;
  }
  // A view already at or below PosBottom is left alone; without the test the minimum below would
  // pull it back up.
  if (viewPos_ < PosBottom()) {
    viewPos_ = std::min(viewPos_ + static_cast<int64_t>(count) * LineSize(), PosBottom());
    ReadBuffer(viewPos_);
  }
}

void TATBinHexCore::SetViewPos(int64_t pos) {
  if (pos < 0 || !HasSource()) return;
  pos = std::min(pos, PosLast());
  // Rounded down to the start of a row, counted from the start of the file: position 100 with rows
  // of 16 gives 96. Negative positions are ignored, not moved to 0.
  pos = pos / LineSize() * LineSize();
  viewPos_ = pos;
  ReadBuffer(viewPos_);
}

void TATBinHexCore::PosBegin() {
  hViewPos_ = 0;
  SetViewPos(0);
}

void TATBinHexCore::PosEnd() {
  if (!HasSource()) return;
  // Layout may change the row width to fit the page, and the bottom position was computed with the
  // old width. If the end isn't in view after the first round, the second one computes it again
  // with the settled width.
  for (int round = 0; round < 2; ++round) {
    hViewPos_ = 0;
    if (IsVariableMode()) ScrollLines(std::max(VisibleLines(), 1), false, false, fileSize_);
    else SetViewPos(PosBottom());
    Layout();
    if (viewAtEnd_) break;
  }
}

void TATBinHexCore::SetPosOffset(int64_t pos) {
  if (!HasSource()) return;
  if (pos <= 0) {
    PosBegin();
  } else if (pos >= PosLast()) {
    PosEnd();
  } else if (IsVariableMode()) {
    // A strict step back finds the start of the line that holds pos and stays there if pos is
    // already a start.
    ScrollLines(1, false, true, pos / CharSize() * CharSize());
  } else {
    SetViewPos(pos);
  }
}

int TATBinHexCore::PosPercent() const {
  if (fileSize_ <= 0) return 0;
  // The product is formed in 128 bits because a 64-bit one could overflow for a very large source.
  // The result is rounded down, so 999 of 1000 bytes is 99.
  return static_cast<int>(static_cast<__int128>(viewPos_) * 100 / fileSize_);
}

void TATBinHexCore::SetPosPercent(int percent) {
  if (percent <= 0) PosBegin();
  else if (percent >= 100) PosEnd();
  else SetPosOffset(static_cast<int64_t>(static_cast<__int128>(fileSize_) * percent / 100));
}

// ---------------------------------------------------------------- line numbers

bool TATBinHexCore::LineNumbersInEffect() const {
  if (!IsVariableMode() || !TextGutter || !TextGutterLines) return false;
  return !TextGutterLinesExtUse || ExtensionInList(fileName_, TextGutterLinesExtList);
}

void TATBinHexCore::BuildLinesIndex(int64_t size) {
  // Each entry is the offset where a line begins, from the second line on, so line n is entry n -
  // 2. For "a", CR, LF, "b", LF, "c" the entries are 3 and 5. The source is read from offset 0
  // into a buffer of its own, leaving the window as it is.
  linesData_.clear();
  linesIndexed_ = 0;
  if (!HasSource()) return;
  size = std::min(size, fileSize_);
  std::vector<char> data(static_cast<size_t>(std::max<int64_t>(size, 0)));
  int64_t read = 0;
  if (size <= 0 || !ReadSource(data.data(), size, read, 0)) return;
  // Records how far the index is valid; from that offset on line numbers are unknown.
  linesIndexed_ = read;
  const int cs = CharSize();
  const bool be = unicodeFormat_ == vbUnicodeFmtBE;
  auto unitAt = [&](int64_t i) -> uint16_t {
    const uint8_t a = static_cast<uint8_t>(data[i]);
    if (cs == 1) return a;
    if (i + 1 >= read) return 0;
    const uint8_t b = static_cast<uint8_t>(data[i + 1]);
    return be ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
  };
  // Stops at linesCount_ - 1 entries; the first line has none, so linesCount_ lines can be
  // numbered.
  for (int64_t i = 0; i + cs <= read && static_cast<int>(linesData_.size()) < linesCount_ - 1;) {
    const uint16_t c = unitAt(i);
    i += cs;
    if (!IsBreakUnit(c)) continue;
    if (c == CrUnit() && i + cs <= read && unitAt(i) == LfUnit()) i += cs;
    linesData_.push_back(static_cast<uint32_t>(i));
  }
}

int TATBinHexCore::PosLine() {
  if (linesData_.empty()) BuildLinesIndex(linesBufSize_);
  if (viewPos_ >= linesIndexed_ && viewPos_ > 0) return 0;
  const auto after = std::upper_bound(linesData_.begin(), linesData_.end(),
                                      static_cast<uint64_t>(viewPos_),
                                      [](uint64_t v, uint32_t e) { return v < e; });
  return static_cast<int>(after - linesData_.begin()) + 1;
}

void TATBinHexCore::SetPosLine(int line) {
  // Built again up to the full limit, since ReadBuffer may have indexed only as far as the window
  // reached. A number beyond the index leads to the last line it knows.
  BuildLinesIndex(linesBufSize_);
  if (linesData_.empty()) return;
  if (line <= 1) SetPosOffset(0);
  else if (line - 2 < static_cast<int>(linesData_.size())) SetPosOffset(linesData_[line - 2]);
  else SetPosOffset(linesData_.back());
}

int TATBinHexCore::GutterWidth() const {
  if (!TextGutter) return 0;
  // Sized for the highest line number indexed so far, so the gutter, and with it the left edge of
  // the text, can widen as the index grows.
  const int largest = static_cast<int>(linesData_.size()) + 1;
  return std::max(10, metrics_->Width(QString::number(largest)) + 2);
}

int TATBinHexCore::TextLeft() const { return GutterWidth() + 2; }

// ---------------------------------------------------------------- layout

void TATBinHexCore::ApplyFitWidths(int textLeft) {
  const int dw = std::max(metrics_->DigitWidth(), 1);
  const int columns = (pageWidth_ - textLeft) / dw;
  if (mode_ == vbmodeBinary && TextWidthFit)
    SetTextWidth(std::clamp(columns, 2, std::max(maxLength_, 2)));
  // A row takes the offset digits, 5 columns of spacing, and for each byte 3 columns of hex and 1
  // of text, hence the division by 4. With 100 columns and 8 digits that is 87 / 4 = 21, which the
  // setter rounds to 20. A UTF-16 unit takes 5 + 1 columns, so 6 below.
  if (mode_ == vbmodeHex && TextWidthFitHex) SetTextWidthHex((columns - hexOffsetLen_ - 5) / 4);
  if (mode_ == vbmodeUHex && TextWidthFitUHex) SetTextWidthUHex((columns - hexOffsetLen_ - 5) / 6);
}

void TATBinHexCore::LayoutFixedLine(int64_t start, int y, int left, TATScreenLine& line) {
  // Every field is set again; strings and vectors keep their storage.
  line.y = y;
  line.pos = start;
  line.next = -1;
  line.showCR = false;
  line.fullyVisible = true;
  line.lineStart = true;
  line.lineNumber = 0;
  const int cs = CharSize();
  const int dw = std::max(metrics_->DigitWidth(), 1);
  if (mode_ == vbmodeBinary) {
    lineBytes_.clear();
    for (int i = 0; i < textWidth_ && start + i < fileSize_; ++i)
      lineBytes_.push_back(static_cast<char>(TextUnit(start + i)));
    DecodeBytesInto(lineBytes_.data(), static_cast<int>(lineBytes_.size()), line.text,
                    &line.unitOffsets);
    line.byteCount = static_cast<int>(lineBytes_.size());
    line.x = left;
    line.offsetText.resize(0);
    line.offsetX = 0;
    line.cells.clear();
    line.hexBackX = line.hexBackWidth = line.hexMargin = 0;
    line.separators.clear();
    return;
  }
  const bool unicode = mode_ == vbmodeUHex;
  const int w = unicode ? textWidthUHex_ : textWidthHex_;
  const int cellUnits = unicode ? 5 : 3;
  const int hol = hexOffsetLen_;
  WriteHexDigits(line.offsetText, static_cast<uint64_t>(start), hol);
  line.offsetText.append(QLatin1Char(':'));
  line.offsetX = left;
  line.hexBackX = left + (hol + 2) * dw;
  line.hexBackWidth = (cellUnits * w + 2) * dw;
  // With left 2, digit width 8, 8 offset digits and 16 bytes per row the cells start at 2 + 11 * 8
  // = 90. Cell 8 is at 90 + 192 + 8 = 290, the last 8 being the gap between the halves, and the
  // text column starts at 490.
  const int cellsX = left + (hol + 3) * dw;
  // Whole units only: an odd last byte gets no cell in the UTF-16 hex mode.
  const int64_t rest = std::max<int64_t>(fileSize_ - start, 0) / cs;
  const int count = static_cast<int>(std::min<int64_t>(std::max(w, 0), rest));
  line.cells.resize(static_cast<size_t>(count));
  lineUnits_.clear();
  lineBytes_.clear();
  const int64_t rowEnd = start + static_cast<int64_t>(count) * cs;
  // Checking the first and last byte is enough, because the window is one unbroken range.
  if (!unicode && count > 0 && !OutOfBuffer(start) && !OutOfBuffer(rowEnd - 1)) {
    // The whole row lies in the window: the same as CellHex and TextUnit
    // below, straight from the window's bytes.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer_.data() + (start - bufferPos_));
    const int first = metrics_->FirstChar();
    lineBytes_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const uint8_t b = bytes[i];
      TATHexCell& cell = line.cells[static_cast<size_t>(i)];
      cell.pos = start + i;
      cell.x = cellsX + cellUnits * i * dw + (i >= w / 2 ? dw : 0);
      if (cell.digits.size() != 2) cell.digits.resize(2);
      QChar* d = cell.digits.data();
      d[0] = QLatin1Char(kDigits[b >> 4]);
      d[1] = QLatin1Char(kDigits[b & 15]);
      cell.secondPair = (i % 4) >= 2;
      const bool shown = statefulEncoding_ || !(b < first || b == kTab || b == 30 || b == 31);
      lineBytes_[static_cast<size_t>(i)] = static_cast<char>(shown ? b : '.');
    }
  } else {
    for (int i = 0; i < count; ++i) {
      const int64_t pos = start + static_cast<int64_t>(i) * cs;
      TATHexCell& cell = line.cells[static_cast<size_t>(i)];
      cell.pos = pos;
      cell.x = cellsX + cellUnits * i * dw + (i >= w / 2 ? dw : 0);
      CellHex(pos, cell.digits);
      cell.secondPair = (i % 4) >= 2;
      const uint16_t unit = TextUnit(pos);
      if (unicode) lineUnits_.push_back(unit);
      else lineBytes_.push_back(static_cast<char>(unit));
    }
  }
  if (unicode) {
    line.text = DecodeLine(lineUnits_, &line.unitOffsets);
  } else {
    DecodeBytesInto(lineBytes_.data(), count, line.text, &line.unitOffsets);
  }
  line.byteCount = count * cs;
  line.x = left + (hol + cellUnits * w + 5) * dw;
  line.hexMargin = left + (hol + cellUnits * w + 4) * dw;
  // The lines stand before the first cell, in the gap between the halves and before the text
  // column. For the row of 16 used above they are at 82, 282 and 482.
  line.separators.assign({left + (hol + 2) * dw, left + (hol + cellUnits * (w / 2) + 3) * dw,
                          line.hexMargin});
}

TATScreenLayout TATBinHexCore::Layout(int64_t finalPos) {
  TATScreenLayout layout;
  LayoutInto(layout, finalPos);
  return layout;
}

void TATBinHexCore::LayoutInto(TATScreenLayout& layout, int64_t finalPos) {
  // Lays out the screen from viewPos_ into a layout that may be reused. It also updates
  // viewPageSize_ and viewAtEnd_, which scrolling depends on. A finalPos of 0 or more leaves out
  // lines that start after it; a negative one sets no limit.
  layout.readError = false;
  layout.readErrorText.clear();
  layout.lineHeight = std::max(metrics_->CellHeight() + TextLineSpacing, 1);
  layout.textLeft = TextLeft();
  layout.gutterWidth = GutterWidth();
  layout.visibleLines = VisibleLines();
  viewPageSize_ = 0;
  if (!HasSource() || IsEmptyFile()) {
    viewAtEnd_ = true;
    layout.lines.clear();
    return;
  }
  if (!fileOK_) {
    layout.readError = true;
    layout.readErrorText = atviewer::FormatMessage(
        atviewer::kMsgReadError, {HexDigits(static_cast<uint64_t>(viewPos_), hexOffsetLen_)});
    layout.lines.clear();
    return;
  }
  // Must come before any row is laid out, as it can change the row size that LineSize returns
  // below.
  ApplyFitWidths(layout.textLeft);
  ReadBuffer(viewPos_);
  const int left = layout.textLeft - hViewPos_;
  // One line more than fits, so that the strip left at the bottom shows the top of the next line.
  const int lineCount = std::min(layout.visibleLines + 1, kMaxScreenLines);
  const int cs = CharSize();

  size_t used = 0;
  auto nextLine = [&layout, &used]() -> TATScreenLine& {
    if (used == layout.lines.size()) layout.lines.emplace_back();
    return layout.lines[used++];
  };
  if (IsVariableMode()) {
    int64_t p = viewPos_;
    viewAtEnd_ = false;
    for (int i = 0; i < lineCount && p >= 0; ++i) {
      if (finalPos >= 0 && p > finalPos) break;
      TATScreenLine& line = nextLine();
      line = TATScreenLine();
      line.y = i * layout.lineHeight;
      line.pos = p;
      line.x = left;
      // False for the continuation of a line cut by length or wrapping; such a piece gets no line
      // number.
      line.lineStart = p == 0 || (!OutOfBuffer(p - cs) && IsBreakUnit(GetChar(p - cs)));
      if (line.lineStart && LineNumbersInEffect() && p < linesIndexed_) {
        const auto after = std::upper_bound(linesData_.begin(), linesData_.end(),
                                            static_cast<uint64_t>(p),
                                            [](uint64_t v, uint32_t e) { return v < e; });
        line.lineNumber = static_cast<int>(after - linesData_.begin()) + 1;
      }
      const int count = ReadLineText(true, p, &line.text, TextOffsets ? &line.unitOffsets : nullptr);
      line.byteCount = count * cs;
      const int64_t after = p + static_cast<int64_t>(count) * cs;
      line.showCR = !OutOfBuffer(after) && IsBreakUnit(GetChar(after));
      // The LF of a CR LF pair is no line start of its own.
      const bool midPair = !OutOfBuffer(p) && GetChar(p) == LfUnit() && p >= cs && !OutOfBuffer(p - cs) &&
                           GetChar(p - cs) == CrUnit();
      const int64_t next = midPair ? NextLinePos(true, p) : PastLineBreak(after);
      line.next = next;
      line.fullyVisible = i < layout.visibleLines;
      if (line.fullyVisible) {
        // The page runs from the view to the start of the line after the last full one. The partly
        // visible line doesn't count, so the end is reached only when the last line fits
        // completely.
        viewPageSize_ = next < 0 ? fileSize_ - viewPos_ : next - viewPos_;
        viewAtEnd_ = next < 0;
      }
      p = next;
    }
    layout.lines.resize(used);
    if (p < 0 && static_cast<int>(layout.lines.size()) <= layout.visibleLines) viewAtEnd_ = true;
    return;
  }

  const int64_t ls = LineSize();
  for (int i = 0; i < lineCount; ++i) {
    const int64_t start = viewPos_ + i * ls;
    if (start >= fileSize_ || (finalPos >= 0 && start > finalPos)) break;
    TATScreenLine& line = nextLine();
    LayoutFixedLine(start, i * layout.lineHeight, left, line);
    line.fullyVisible = i < layout.visibleLines;
  }
  layout.lines.resize(used);
  viewPageSize_ = static_cast<int64_t>(layout.visibleLines) * ls;
  viewAtEnd_ = viewPos_ >= fileSize_ - static_cast<int64_t>(layout.visibleLines) * ls;
}

// ---------------------------------------------------------------- selection

bool TATBinHexCore::SetSelection(int64_t start, int64_t length) {
  if (!TextEnableSel) {
    // With selection switched off any request only drops the selection, and the result still tells
    // whether something changed.
    const bool changed = selLength_ != 0;
    selLength_ = 0;
    return changed;
  }
  // An invalid request leaves the old selection as it is.
  if (start < 0 || start > PosLast() || length < 0) return false;
  const int cs = CharSize();
  start = start / cs * cs;
  length = length / cs * cs;
  length = std::min(length, fileSize_ - start);
  // Rounded again because the clamp to the file size may have made it odd: in a UTF-16 file of 7
  // bytes, start 4 and length 10 give 3, then 2.
  length = std::max<int64_t>(length / cs * cs, 0);
  const bool changed = start != selStart_ || length != selLength_;
  selStart_ = start;
  selLength_ = length;
  return changed;
}

bool TATBinHexCore::SelectedBytes(int64_t limit, QByteArray& bytes, bool* cut) {
  bytes.clear();
  if (cut) *cut = false;
  if (!HasSource() || selLength_ <= 0) return true;
  // The bytes are read from the source and not from the window, since a selection may be far
  // larger than it. The limit must fit an int. An empty selection is a success with no bytes; a
  // failed read shows a message and returns false.
  int64_t size = std::min(selLength_, limit);
  if (cut) *cut = size < selLength_;
  bytes.resize(static_cast<int>(size));
  int64_t read = 0;
  if (!ReadSource(bytes.data(), size, read, selStart_)) {
    bytes.clear();
    const QString message = ReadErrorMessage();
    atviewer::ShowMessage(message, ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
    return false;
  }
  // The source may end earlier than the selection, so only bytes actually read are passed on.
  bytes.truncate(static_cast<int>(read));
  return true;
}

QString TATBinHexCore::SelTextW(bool shortText) {
  QByteArray bytes;
  // The limit is in bytes, so the short form holds up to 256 UTF-16 units.
  const int64_t limit = shortText ? 256 * 2 : static_cast<int64_t>(maxClipboardMb_) * 1048576;
  if (!SelectedBytes(limit, bytes)) return QString();
  const int units = bytes.size() / 2;
  QString text(units, Qt::Uninitialized);
  const bool be = unicodeFormat_ == vbUnicodeFmtBE;
  for (int i = 0; i < units; ++i) {
    const uint8_t a = static_cast<uint8_t>(bytes[2 * i]);
    const uint8_t b = static_cast<uint8_t>(bytes[2 * i + 1]);
    text[i] = QChar(be ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a));
  }
  return text;
}

QString TATBinHexCore::SelTextDecoded(bool shortText) {
  QByteArray bytes;
  const int64_t limit = shortText ? 256 : static_cast<int64_t>(maxClipboardMb_) * 1048576;
  if (!SelectedBytes(limit, bytes)) return QString();
  return CodepageToUnicode(bytes, encoding_);
}

std::pair<int64_t, int64_t> TATBinHexCore::WordAround(int64_t pos, bool lineOnly) const {
  const int cs = CharSize();
  auto isDelimiter = [&](uint16_t c) {
    if (IsBreakUnit(c)) return true;
    if (lineOnly) return false;
    // ASCII blanks and punctuation end a word, but the underscore, 95, does not, nor does any code
    // above 127. In "foo_bar+1" position 1 gives the range 0 to 7.
    return c == kTab || (c >= 32 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) ||
           c == 96 || (c >= 123 && c <= 127);
  };
  auto rawAt = [&](int64_t p) -> uint16_t { return OutOfBuffer(p) ? uint16_t(10) : RawUnit(p); };
  pos = std::max<int64_t>(pos / cs * cs, 0);
  int64_t left = pos, right = pos;
  // On a delimiter there is no word, which the empty range tells the caller.
  if (isDelimiter(rawAt(pos))) return {pos, pos};
  // Limits the growth to 8192 characters each way, so a long run without delimiters can't make the
  // search, or the selection that results, arbitrarily large.
  constexpr int kMaxGrowth = 8192;
  for (int i = 0; i < kMaxGrowth && !isDelimiter(rawAt(left - cs)); ++i) left -= cs;
  for (int i = 0; i < kMaxGrowth && !isDelimiter(rawAt(right + cs)); ++i) right += cs;
  // The second value is the offset just after the last character, not its own offset.
  return {left, right + cs};
}
