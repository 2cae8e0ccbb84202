// The file view's data, reading window, line layout and navigation, kept
// apart from the widget so that it runs without a display (dumps, tests).
// The file is never read whole: one window of 3 x BufferMaxOffset bytes is
// kept and refilled when the wanted position leaves its first two thirds.
#pragma once

#include "viewers/text/ATxCodepages.h"

#include <QIODevice>
#include <QString>

#include <algorithm>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum TATBinHexMode { vbmodeText, vbmodeBinary, vbmodeHex, vbmodeUnicode, vbmodeUHex };
enum TATUnicodeFormat { vbUnicodeFmtUnknown, vbUnicodeFmtLE, vbUnicodeFmtBE };
enum TATFileSource { vfSrcNone, vfSrcFile, vfSrcStream };

constexpr int kModeCount = 5;
constexpr int kMaxScreenLines = 150;
constexpr int kMaxLengthDefault = 300;
constexpr int kMaxLengthLimit = 2048;

// What the layout needs of the display font.
class TATTextMetrics {
 public:
  virtual ~TATTextMetrics() = default;
  virtual int CellHeight() const = 0;
  virtual int FirstChar() const = 0;  // first character the font defines
  virtual int DigitWidth() const = 0;
  virtual bool Monospaced() const = 0;
  // Pixel extent of s up to the end of each of its characters.
  virtual std::vector<int> Extents(const QString& s) const = 0;
  int Width(const QString& s) const {
    const std::vector<int> e = Extents(s);
    return e.empty() ? 0 : e.back();
  }
};

// Every character one cell wide: dumps and tests.
class TATFixedMetrics : public TATTextMetrics {
 public:
  explicit TATFixedMetrics(int charWidth = 1, int cellHeight = 1, int firstChar = 32)
      : width_(charWidth), height_(cellHeight), first_(firstChar) {}
  int CellHeight() const override { return height_; }
  int FirstChar() const override { return first_; }
  int DigitWidth() const override { return width_; }
  bool Monospaced() const override { return true; }
  std::vector<int> Extents(const QString& s) const override;

 private:
  int width_, height_, first_;
};

struct TATBinHexOutputOptions {
  bool ShowNonPrintable = false;
  bool ShowCR = false;
  bool IsFontOem = false;
  bool IsFontFixed = true;
  int TabSize = 8;
};

QString LineToDisplay(const QString& s, const TATBinHexOutputOptions& options);
// The same, also giving for every character of s the index in the display
// text just after what it became (a TAB covers all its spaces).
QString LineToDisplay(const QString& s, const TATBinHexOutputOptions& options,
                      std::vector<int>& ends);

struct TATHexCell {
  int x = 0;
  int64_t pos = 0;
  QString digits;
  bool secondPair = false;  // drawn in the second hex colour
};

struct TATScreenLine {
  int y = 0;
  int64_t pos = 0;        // file offset of the first character of text
  int x = 0;              // pixel position of text (after horizontal scroll)
  QString text;           // decoded characters as drawn (before the display form)
  std::vector<int> unitOffsets;  // byte offset in the line of each unit of text
  int byteCount = 0;      // bytes the line covers
  int64_t next = -1;      // variable modes: where the next line starts, -1 at the end
  bool showCR = false;
  bool fullyVisible = true;
  // Hex layouts.
  QString offsetText;
  int offsetX = 0;
  std::vector<TATHexCell> cells;
  int hexBackX = 0, hexBackWidth = 0;
  std::vector<int> separators;
  int hexMargin = 0;  // x of the separator before the character column
  // Gutter: the first screen line of a text line gets its number (when the
  // line index knows it and it is a multiple of the step) or a dot.
  bool lineStart = false;
  int lineNumber = 0;
};

struct TATScreenLayout {
  std::vector<TATScreenLine> lines;
  int visibleLines = 0;
  int lineHeight = 1;
  int textLeft = 2;
  int gutterWidth = 0;  // 0 without a gutter
  bool readError = false;
  QString readErrorText;
};

class TATBinHexCore {
 public:
  TATBinHexCore();
  ~TATBinHexCore();
  TATBinHexCore(const TATBinHexCore&) = delete;
  TATBinHexCore& operator=(const TATBinHexCore&) = delete;

  // Opening.  Open with an empty name closes.  False when the file cannot be
  // opened (message 5 is shown) or its size cannot be read.
  bool Open(const QString& fileName);
  bool OpenStream(QIODevice* stream);
  void Close();
  void Reload();
  QString FileName() const { return fileName_; }
  int64_t FileSize() const { return fileSize_; }
  bool FileReadOK() const { return fileOK_; }
  // Where the source ended before the size it had (it shrank while read);
  // FileSize is then cut to the bytes that exist.  -1 while it has not.
  int64_t ShortReadAt() const { return shortReadAt_; }
  // "Read error at offset …" for ShortReadAt.
  QString ShortReadText() const;
  TATFileSource SourceType() const { return source_; }
  QIODevice* Device() const { return device_; }
  bool HasSource() const { return source_ != vfSrcNone; }
  bool IsEmptyFile() const { return fileSize_ < CharSize(); }

  // Options.
  TATBinHexMode Mode() const { return mode_; }
  void SetMode(TATBinHexMode mode);
  TATEncoding TextEncoding() const { return encoding_; }
  void SetTextEncoding(TATEncoding encoding);
  TATUnicodeFormat FileUnicodeFormat() const { return unicodeFormat_; }
  void SetFileUnicodeFormat(TATUnicodeFormat format) { unicodeFormat_ = format; }
  QString TextEncodingName() const;
  int TextWidth() const { return textWidth_; }
  void SetTextWidth(int value);
  int TextWidthHex() const { return textWidthHex_; }
  void SetTextWidthHex(int value);
  int TextWidthUHex() const { return textWidthUHex_; }
  void SetTextWidthUHex(int value);
  bool TextWidthFit = false, TextWidthFitHex = false, TextWidthFitUHex = false;
  bool TextWrap() const { return wrap_; }
  void SetTextWrap(bool wrap);
  bool TextNonPrintable = false;
  bool TextOemSpecial = false;
  int TextTabSize() const { return tabSize_; }
  void SetTextTabSize(int value);
  int TextLineSpacing = 0;
  bool TextEnableSel = true;
  int GetMaxLengths(TATBinHexMode mode) const { return maxLengths_[mode]; }
  void SetMaxLengths(TATBinHexMode mode, int value);
  int MaxClipboardDataSizeMb() const { return maxClipboardMb_; }
  void SetMaxClipboardDataSizeMb(int value);

  // Units.
  int CharSize() const { return IsUnicodeMode() ? 2 : 1; }
  int LineSize() const;
  bool IsVariableMode() const { return mode_ == vbmodeText || mode_ == vbmodeUnicode; }
  bool IsUnicodeMode() const { return mode_ == vbmodeUnicode || mode_ == vbmodeUHex; }
  int MaxLength() const { return maxLength_; }
  int HexOffsetLen() const { return hexOffsetLen_; }

  // Reading window.
  void ReadBuffer(int64_t pos);
  bool OutOfBuffer(int64_t pos) const;
  int64_t BufferPos() const { return bufferPos_; }
  int BufferAllocSize() const { return static_cast<int>(buffer_.size()); }
  int64_t PosLast() const;
  // A copy of the window's bytes in [from, from + length), cut to the window.
  QByteArray WindowBytes(int64_t from, int64_t length) const;
  // Reads from the source itself, not from the window.
  bool ReadSource(char* buffer, int64_t size, int64_t& read, int64_t offset);
  // "Cannot read" for a file source, the stream's own message otherwise.
  QString ReadErrorMessage() const;
  uint16_t GetChar(int64_t pos) const;
  QString GetHex(int64_t pos) const;
  QString DecodeLine(const std::vector<uint16_t>& units, std::vector<int>* offsets) const;
  QString DecodeBytes(const char* bytes, int length, std::vector<int>* offsets) const;
  // There is no OEM bitmap font here, so OEM text is always decoded through
  // code page 437 and drawn with the display font.
  bool UsesOemFont() const { return false; }

  // Layout: the screen lines of a bitmap of the given size.
  void SetMetrics(const TATTextMetrics* metrics) { metrics_ = metrics; }
  const TATTextMetrics& Metrics() const { return *metrics_; }
  void SetPageSize(int width, int height);
  int PageWidth() const { return pageWidth_; }
  int PageHeight() const { return pageHeight_; }
  int VisibleLines() const;
  int TextLeft() const;
  int GutterWidth() const;

  // Gutter and line numbers.
  bool TextGutter = false;
  bool TextGutterLines = true;
  int TextGutterLinesStep() const { return linesStep_; }
  void SetTextGutterLinesStep(int value) { linesStep_ = std::clamp(value, 1, 10); }
  int TextGutterLinesCount() const { return linesCount_; }
  void SetTextGutterLinesCount(int value) { linesCount_ = std::clamp(value, 10, 100000); }
  int TextGutterLinesBufSize() const { return linesBufSize_; }
  void SetTextGutterLinesBufSize(int value) { linesBufSize_ = std::clamp(value, 1024, 20971520); }
  bool TextGutterLinesExtUse = false;
  QString TextGutterLinesExtList;
  bool LineNumbersInEffect() const;
  void BuildLinesIndex(int64_t size);
  int LinesIndexCount() const { return static_cast<int>(linesData_.size()); }
  int PosLine();
  void SetPosLine(int line);
  TATScreenLayout Layout(int64_t finalPos = -1);
  // The same into an existing layout, reusing the storage of its lines, so
  // that laying out screen after screen allocates nothing once warm.
  void LayoutInto(TATScreenLayout& layout, int64_t finalPos = -1);
  // Layout gives every text line the offsets of its units (for hit tests).
  bool TextOffsets = true;
  // Hex mode: the character each byte value shows as in a row's character
  // column, when the encoding decodes byte by byte; empty otherwise.
  std::vector<char16_t> HexColumnChars() const;

  // Reading text lines and moving between them (variable modes).
  int ReadLineText(bool forward, int64_t pos, QString* text, std::vector<int>* offsets = nullptr);
  int64_t NextLinePos(bool forward, int64_t pos, bool strict = false);
  void ScrollLines(int count, bool forward, bool strict = false, int64_t start = -1);
  void LineUp(int count = 1);
  void LineDown(int count = 1);
  void PageUp() { LineUp(std::max(VisibleLines(), 1)); }
  void PageDown() { LineDown(std::max(VisibleLines(), 1)); }
  void PosBegin();
  void PosEnd();
  int64_t PosBottom() const;
  int64_t PosOffset() const { return viewPos_; }
  void SetPosOffset(int64_t pos);
  int PosPercent() const;
  void SetPosPercent(int percent);
  void SetViewPos(int64_t pos);
  bool ViewAtEnd() const { return viewAtEnd_; }
  int64_t ViewPageSize() const { return viewPageSize_; }
  int HViewPos() const { return hViewPos_; }
  void SetHViewPos(int value) { hViewPos_ = std::max(value, 0); }

  // Selection.
  int64_t SelStart() const { return selStart_; }
  int64_t SelLength() const { return selLength_; }
  // True when start or length changed.
  bool SetSelection(int64_t start, int64_t length);
  void SelectAll() { SetSelection(0, fileSize_); }
  void SelectNone() { selStart_ = 0; selLength_ = 0; }
  // The selected bytes, at most limit bytes; false on a read error.
  bool SelectedBytes(int64_t limit, QByteArray& bytes, bool* cut = nullptr);
  QString SelTextW(bool shortText = false);  // Unicode modes
  QString SelTextDecoded(bool shortText = false);  // 8-bit modes
  // Offsets of the word (or line) around pos, within the reading window.
  std::pair<int64_t, int64_t> WordAround(int64_t pos, bool lineOnly) const;

  // Read failures ask here whether to retry (default: no).
  std::function<bool(const QString& message)> askRetry;
  // Shown when a file cannot be opened.
  std::function<void(const QString& message)> showError;

 private:
  void AllocBuffer();
  void SettleByteOrder();
  void ComputeHexOffsetLen();
  uint16_t RawUnit(int64_t pos) const;
  // CR and LF as units of the current mode (the encoding's bytes in 8-bit text).
  uint16_t CrUnit() const { return IsUnicodeMode() ? 13 : lineBreaks_.cr; }
  uint16_t LfUnit() const { return IsUnicodeMode() ? 10 : lineBreaks_.lf; }
  bool IsBreakUnit(uint16_t c) const { return c == CrUnit() || c == LfUnit(); }
  // GetChar, except that a stateful encoding's bytes stay raw.
  uint16_t TextUnit(int64_t pos) const;
  // The start of the screen line that holds last, read forward from the
  // start of its text line (or of the window).
  int64_t ScreenLineStartAt(int64_t last);
  // The start of the line after a line's text ending at pos; -1 at the end.
  int64_t PastLineBreak(int64_t pos) const;
  bool IsPrintable(uint16_t code) const;
  void ApplyFitWidths(int textLeft);
  void LayoutFixedLine(int64_t start, int y, int left, TATScreenLine& line);
  // The cell digits of the unit at pos ("??" outside the window).
  void CellHex(int64_t pos, QString& out) const;
  // DecodeBytes into out, reusing its storage.
  void DecodeBytesInto(const char* bytes, int length, QString& out, std::vector<int>* offsets) const;
  // Each byte's character when encoding_ decodes byte by byte; empty otherwise.
  const std::vector<char16_t>& ByteTable() const;

  QString fileName_;
  std::unique_ptr<QIODevice> ownedFile_;
  QIODevice* device_ = nullptr;
  int64_t fileSize_ = 0;
  bool fileOK_ = true;
  int64_t shortReadAt_ = -1;
  TATUnicodeFormat unicodeFormat_ = vbUnicodeFmtUnknown;
  TATFileSource source_ = vfSrcNone;

  std::vector<char> buffer_;
  int bufferMaxOffset_ = 0;
  int64_t bufferPos_ = 0;

  TATBinHexMode mode_ = vbmodeText;
  TATEncoding encoding_ = 0;
  bool multiByteEncoding_ = false;
  bool statefulEncoding_ = false;
  TATLineBreakBytes lineBreaks_;
  std::vector<uint16_t> lineUnits_;
  std::string lineBytes_;
  mutable std::vector<char16_t> byteTable_;
  mutable TATEncoding byteTableEncoding_ = -1000;
  int textWidth_ = 80, textWidthHex_ = 16, textWidthUHex_ = 8;
  bool wrap_ = false;
  int tabSize_ = 8;
  int maxLengths_[kModeCount] = {kMaxLengthDefault, kMaxLengthDefault, kMaxLengthDefault,
                                 kMaxLengthDefault, kMaxLengthDefault};
  int maxLength_ = kMaxLengthDefault;
  int maxClipboardMb_ = 16;
  int hexOffsetLen_ = 8;

  TATFixedMetrics defaultMetrics_;
  const TATTextMetrics* metrics_ = &defaultMetrics_;
  int pageWidth_ = 640, pageHeight_ = 480;

  int64_t viewPos_ = 0;
  bool viewAtEnd_ = false;
  int64_t viewPageSize_ = 0;
  int hViewPos_ = 0;
  int64_t selStart_ = 0, selLength_ = 0;

  std::vector<uint32_t> linesData_;  // entry k: the start of line k + 2
  int64_t linesIndexed_ = 0;         // bytes the index covers
  int linesStep_ = 5, linesCount_ = 2000, linesBufSize_ = 307200;
};
