#include "viewers/text/ATBinHexCore.h"
#include "viewers/text/ATTextDump.h"
#include "viewers/text/ATViewerMessages.h"

#include "viewers/text/TextTestFiles.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

struct Opened {
  TextFiles files;
  TATFixedMetrics metrics;
  TATBinHexCore core;
  explicit Opened(const QByteArray& bytes, TATBinHexMode mode = vbmodeText, int width = 1000,
                  int lines = 50, const char* name = "f.bin") {
    core.SetMetrics(&metrics);
    core.SetMode(mode);
    core.SetPageSize(width, lines + 2);
    EXPECT_TRUE(core.Open(files.Write(name, bytes)));
  }
  QStringList Texts() {
    QStringList texts;
    for (const TATScreenLine& line : core.Layout().lines)
      if (line.fullyVisible) texts << line.text;
    return texts;
  }
};

}  // namespace

TEST(TextLayout, LineBreaks) {
  struct Case { QByteArray bytes; QStringList lines; };
  const Case cases[] = {
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"x\n\ry", {"x", "", "y"}},
      {"one\n", {"one"}},
      {"\n\nz", {"", "", "z"}},
  };
  for (const Case& c : cases) {
    Opened view(c.bytes);
    EXPECT_EQ(view.Texts(), c.lines) << c.bytes.toHex().constData();
  }
}

TEST(TextLayout, LongLinesAndWrap) {
  {
    Opened view(QByteArray(301, 'a') + "\nb");
    const QStringList lines = view.Texts();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].size(), 300);
    EXPECT_EQ(lines[1], "a");
    EXPECT_EQ(lines[2], "b");
  }
  {
    // 12 columns: the break comes after the last space that fits, and that
    // space is not shown; a word without a break point is cut where it ends.
    Opened view("hello world again\nabcdefghijklmnopqrstu", vbmodeText, 12 + 2);
    view.core.SetTextWrap(true);
    EXPECT_EQ(view.Texts(), (QStringList{"hello world", "again", "abcdefghijkl", "mnopqrstu"}));
  }
}

TEST(TextLayout, DisplayForm) {
  TATBinHexOutputOptions options;
  options.TabSize = 8;
  EXPECT_EQ(LineToDisplay("ab\tc", options), "ab" + QString(6, ' ') + "c");
  options.IsFontFixed = false;
  EXPECT_EQ(LineToDisplay("ab\tc", options), "ab" + QString(8, ' ') + "c");
  options.IsFontFixed = true;
  options.ShowNonPrintable = true;
  options.ShowCR = true;
  const QString marked = LineToDisplay("a b\t", options);
  EXPECT_EQ(marked[1], QChar(0x00B7));
  EXPECT_EQ(marked.size(), 3 + 5 + 1);
  EXPECT_EQ(marked[3 + 5 / 2], QChar(0x00BB));
  EXPECT_EQ(marked.back(), QChar(0x00B6));
}

TEST(TextLayout, NonPrintableBytes) {
  // Layout characters stay in text mode; every other control byte is ".".
  Opened text(QByteArray("a\x01\tb\x1E", 5));
  EXPECT_EQ(text.Texts(), QStringList{"a.\tb."});
  Opened binary(QByteArray("a\x01\tb\x1E", 5), vbmodeBinary);
  EXPECT_EQ(binary.Texts(), QStringList{"a..b."});
}

TEST(TextLayout, HexRows) {
  QByteArray bytes;
  for (int i = 0; i < 20; ++i) bytes.append(static_cast<char>(i));
  Opened view(bytes, vbmodeHex);
  const TATScreenLayout layout = view.core.Layout();
  ASSERT_EQ(layout.lines.size(), 2u);
  EXPECT_EQ(layout.lines[0].offsetText, "00000000:");
  EXPECT_EQ(layout.lines[1].offsetText, "00000010:");
  ASSERT_EQ(layout.lines[1].cells.size(), 4u);
  EXPECT_EQ(layout.lines[1].cells[3].digits, "13");
  // The gap after the eighth cell and the character column after the cells.
  EXPECT_EQ(layout.lines[0].cells[8].x - layout.lines[0].cells[7].x, 4);
  EXPECT_EQ(layout.lines[0].x, 2 + 8 + 3 * 16 + 5);
}

TEST(TextLayout, UnicodeHexRows) {
  // Units of two bytes: the byte after the unit's offset is shown first.
  Opened view(QByteArray("A\0B\0C", 5), vbmodeUHex);
  const TATScreenLayout layout = view.core.Layout();
  ASSERT_EQ(layout.lines.size(), 1u);
  ASSERT_EQ(layout.lines[0].cells.size(), 2u);  // the odd last byte makes no unit
  EXPECT_EQ(layout.lines[0].cells[0].digits, "0041");
  EXPECT_EQ(layout.lines[0].cells[1].pos, 2);
  EXPECT_EQ(layout.lines[0].text, "AB");
}

namespace {
// Counts the reads that reach the device.
class CountingDevice : public QBuffer {
 public:
  using QBuffer::QBuffer;
  int reads = 0;

 protected:
  qint64 readData(char* data, qint64 size) override {
    ++reads;
    return QBuffer::readData(data, size);
  }
};
}  // namespace

TEST(TextLayout, ScrollingWithinTheWindowReadsNothing) {
  QByteArray bytes;
  for (int i = 0; i < 20000; ++i) bytes += "line " + QByteArray::number(i) + "\n";
  CountingDevice device(&bytes);
  device.open(QIODevice::ReadOnly);
  TATFixedMetrics metrics;
  TATBinHexCore core;
  core.SetMetrics(&metrics);
  core.SetPageSize(1000, 42);
  core.OpenStream(&device);
  const int afterOpen = device.reads;
  EXPECT_LE(core.BufferAllocSize(), 135000);
  for (int i = 0; i < 20; ++i) {
    core.LineDown(1);
    core.Layout();
  }
  core.PageDown();
  core.Layout();
  EXPECT_EQ(device.reads, afterOpen);
  // Far away the window is refilled, with a window's worth of bytes.
  core.SetPosPercent(90);
  EXPECT_GT(device.reads, afterOpen);
  EXPECT_EQ(core.Layout().lines[0].text.left(5), "line ");
}

// The dump of the harness gives the rows xxd gives.
TEST(TextLayout, DumpMatchesXxd) {
  if (!HaveTool("xxd")) GTEST_SKIP() << "xxd missing";
  TextFiles files;
  QByteArray bytes;
  for (int i = 0; i < 20; ++i) bytes.append(static_cast<char>(i));
  const QString path = files.Write("t20.bin", bytes);
  const QString tool = QString(KTV_BIN_DIR) + "/ktvtool";
  if (!QFile::exists(tool)) GTEST_SKIP() << "ktvtool not built";
  EXPECT_EQ(RunTool(tool, {"text", "dump", path, "--mode", "hex"}),
            RunTool("xxd", {"-u", "-g1", path}));
}

TEST(TextLayout, SparseFileBeyondFourGigabytes) {
  TextFiles files;
  const QString path = files.Path("big.bin");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(5368709120LL));
    ASSERT_TRUE(file.seek(5000000000LL));
    file.write("ABC");
  }
  TATFixedMetrics metrics;
  TATBinHexCore core;
  core.SetMetrics(&metrics);
  core.SetMode(vbmodeHex);
  core.SetPageSize(1000, 10);
  ASSERT_TRUE(core.Open(path));
  EXPECT_EQ(core.HexOffsetLen(), 10);
  EXPECT_LE(core.BufferAllocSize(), 135000);
  core.SetPosOffset(5000000000LL);
  const TATScreenLayout layout = core.Layout();
  ASSERT_FALSE(layout.lines.empty());
  EXPECT_EQ(layout.lines[0].offsetText, "012A05F200:");
  EXPECT_EQ(layout.lines[0].cells[0].digits, "41");
  EXPECT_EQ(layout.lines[0].text.left(3), "ABC");
}

TEST(TextLayout, UnicodeByteOrder) {
  // The byte-order mark is consumed, not shown; one later in the file is a
  // character like any other.
  Opened le(QByteArray("\xFF\xFE" "A\0B\0\n\0\xFF\xFE" "C\0", 12), vbmodeUnicode);
  EXPECT_EQ(le.Texts(), (QStringList{"AB", QString(QChar(0xFEFF)) + "C"}));
  Opened be(QByteArray("\xFE\xFF\0A\0B", 6), vbmodeUnicode);
  EXPECT_EQ(be.core.FileUnicodeFormat(), vbUnicodeFmtBE);
  EXPECT_EQ(be.Texts(), QStringList{"AB"});
  Opened markOnly(QByteArray("\xFF\xFE", 2), vbmodeUnicode);
  EXPECT_EQ(markOnly.Texts(), QStringList{""});
  // A one-byte file is empty for the Unicode modes.
  Opened one("x", vbmodeUnicode);
  EXPECT_TRUE(one.core.IsEmptyFile());
  EXPECT_TRUE(one.Texts().isEmpty());
}

namespace {
QByteArray Utf16LE(const QString& text) {
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}
}  // namespace

// A line longer than the limit is cut on a character boundary of the
// encoding, so no character is split over two screen lines.
TEST(TextLayout, LongLinesCutOnCharacterBoundaries) {
  const QString kana = QString(200, QChar(0x3042));
  const QString emoji = QString::fromUcs4(U"\U00010000").repeated(200);
  struct Case {
    const char* name;
    QByteArray bytes;
    TATBinHexMode mode;
    TATEncoding encoding;
    QString text;
    int firstLineLength;
  };
  const Case cases[] = {
      {"UTF-8", ("x" + kana).toUtf8(), vbmodeText, 130, "x" + kana, 1 + 99},
      {"Shift-JIS", "x" + QByteArray("\x82\xA0").repeated(200), vbmodeText, 112, "x" + kana, 1 + 149},
      {"GB18030", "x" + QByteArray("\x90\x30\x81\x30").repeated(100), vbmodeText, 96,
       "x" + emoji.left(200), 1 + 2 * 74},
      {"UTF-16", Utf16LE("x" + emoji), vbmodeUnicode, 0, "x" + emoji, 1 + 2 * 149},
  };
  for (const Case& c : cases) {
    Opened view(c.bytes, c.mode);
    view.core.SetTextEncoding(c.encoding);
    const QStringList lines = view.Texts();
    ASSERT_FALSE(lines.isEmpty()) << c.name;
    EXPECT_EQ(lines.first().size(), c.firstLineLength) << c.name;
    EXPECT_EQ(lines.join(QString()), c.text) << c.name;
  }
}

// Scrolling up through a long Shift-JIS line lands on the same screen lines
// as reading it down: each starts with a whole character.
TEST(TextLayout, ScrollingUpAMultiByteLineKeepsCharactersWhole) {
  const QByteArray line = "x" + QByteArray("\x82\xA0").repeated(1000);
  Opened view(line + "\n" + line, vbmodeText, 1000, 3);
  view.core.SetTextEncoding(112);
  std::vector<int64_t> down;
  for (int i = 0; i < 9; ++i) {
    down.push_back(view.core.PosOffset());
    view.core.LineDown(1);
    EXPECT_FALSE(view.Texts().first().contains(QChar(0xFFFD)));
  }
  std::vector<int64_t> up;
  for (int i = 0; i < 9; ++i) {
    view.core.LineUp(1);
    up.insert(up.begin(), view.core.PosOffset());
  }
  EXPECT_EQ(up, down);
  EXPECT_EQ(down[1], 299);
  EXPECT_EQ(down[7], static_cast<int64_t>(line.size()) + 1);
  view.core.SetPosOffset(line.size() / 2);
  EXPECT_EQ(view.core.PosOffset(), 1 + 2 * (149 + 150 * 2));
}

// Escapes and shifts of the ISO-2022 encodings reach the converter intact.
TEST(TextLayout, StatefulEncodingsKeepTheirEscapes) {
  const QByteArray jis("\x1B$B$3$s$K$A$O\x1B(B\n");
  Opened text(jis);
  text.core.SetTextEncoding(115);
  EXPECT_EQ(text.Texts(), QStringList{QString::fromUtf8("こんにちは")});
  Opened hex(jis, vbmodeHex);
  hex.core.SetTextEncoding(115);
  EXPECT_EQ(hex.Texts().first(), QString::fromUtf8("こんにちは"));
  // A stray control byte still shows as ".".
  Opened stray(QByteArray("a\x01\x1B(Bb"));
  stray.core.SetTextEncoding(115);
  EXPECT_EQ(stray.Texts(), QStringList{"a.b"});
}

TEST(TextLayout, NavigationInTextMode) {
  QByteArray bytes;
  for (int i = 1; i <= 100; ++i) bytes += "line " + QByteArray::number(i) + "\n";
  Opened view(bytes, vbmodeText, 1000, 10);
  // An offset inside a line shows that line from its start.
  view.core.SetPosOffset(bytes.indexOf("line 50") + 3);
  EXPECT_EQ(view.Texts().first(), "line 50");
  view.core.LineDown(2);
  EXPECT_EQ(view.Texts().first(), "line 52");
  view.core.LineUp(3);
  EXPECT_EQ(view.Texts().first(), "line 49");
  // The end shows the last page with the last line at the bottom.
  view.core.SetPosPercent(100);
  const QStringList last = view.Texts();
  ASSERT_EQ(last.size(), 10);
  EXPECT_EQ(last.back(), "line 100");
  EXPECT_TRUE(view.core.ViewAtEnd());
  view.core.PosBegin();
  EXPECT_EQ(view.Texts().first(), "line 1");
}

TEST(TextLayout, LineIndexAndGutterNumbers) {
  QByteArray bytes;
  for (int i = 1; i <= 30; ++i) bytes += "row " + QByteArray::number(i) + (i % 2 ? "\r\n" : "\n");
  Opened view(bytes, vbmodeText, 1000, 10, "rows.txt");
  view.core.TextGutter = true;
  view.core.SetPosLine(12);
  EXPECT_EQ(view.core.PosLine(), 12);
  const TATScreenLayout layout = view.core.Layout();
  EXPECT_EQ(layout.lines[0].text, "row 12");
  EXPECT_EQ(layout.lines[0].lineNumber, 12);
  EXPECT_EQ(layout.lines[3].lineNumber, 15);
  EXPECT_GE(layout.gutterWidth, 10);
  EXPECT_EQ(layout.lines[0].x, layout.gutterWidth + 2);
  view.core.SetPosLine(1000);  // beyond the index: the last indexed line, at the end
  EXPECT_EQ(view.Texts().back(), "row 30");
  // Limited to listed extensions, the index is not in effect elsewhere.
  view.core.TextGutterLinesExtUse = true;
  view.core.TextGutterLinesExtList = "log,ini";
  EXPECT_FALSE(view.core.LineNumbersInEffect());
  EXPECT_EQ(view.core.Layout().lines[0].lineNumber, 0);
}

TEST(TextLayout, ModeSwitchKeepsThePlace) {
  QByteArray bytes;
  for (int i = 1; i <= 100; ++i) bytes += "line " + QByteArray::number(i) + "\n";
  Opened view(bytes, vbmodeText, 1000, 10);
  const int64_t line50 = bytes.indexOf("line 50");
  view.core.SetPosOffset(line50);
  view.core.SetMode(vbmodeHex);
  EXPECT_EQ(view.core.PosOffset(), line50 / 16 * 16);  // the row that holds it
  view.core.SetMode(vbmodeText);
  EXPECT_EQ(view.Texts().first(), "line 48");  // the line that holds that row's start
  EXPECT_LE(view.core.PosOffset(), line50);
}

TEST(TextLayout, FixedModeBottomAndScrolling) {
  Opened view(QByteArray(16 * 100 + 5, 'x'), vbmodeHex, 1000, 10);
  view.core.PosEnd();
  const TATScreenLayout layout = view.core.Layout();
  EXPECT_EQ(view.core.PosOffset(), 16 * (100 - 9));
  EXPECT_EQ(layout.lines[9].cells.size(), 5u);
  view.core.LineDown();
  EXPECT_EQ(view.core.PosOffset(), 16 * 91);  // no further than the bottom
  view.core.SetPosOffset(37);
  EXPECT_EQ(view.core.PosOffset(), 32);
}

TEST(TextLayout, SelectionIsCutAndRounded) {
  Opened view("0123456789", vbmodeText);
  EXPECT_TRUE(view.core.SetSelection(4, 100));
  EXPECT_EQ(view.core.SelLength(), 6);
  EXPECT_FALSE(view.core.SetSelection(20, 1));  // beyond the end: ignored
  EXPECT_EQ(view.core.SelStart(), 4);
  Opened wide(QByteArray("A\0B\0C\0", 6), vbmodeUnicode);
  wide.core.SetSelection(3, 3);
  EXPECT_EQ(wide.core.SelStart(), 2);
  EXPECT_EQ(wide.core.SelLength(), 2);
  EXPECT_EQ(wide.core.SelTextW(), "B");
  // Word and line around an offset.
  Opened words("one two.three\nnext");
  EXPECT_EQ(words.core.WordAround(5, false), (std::pair<int64_t, int64_t>{4, 7}));
  EXPECT_EQ(words.core.WordAround(5, true), (std::pair<int64_t, int64_t>{0, 13}));
}

namespace {
// A device whose reads fail until told otherwise.
class FailingDevice : public QBuffer {
 public:
  using QBuffer::QBuffer;
  bool failing = true;

 protected:
  qint64 readData(char* data, qint64 size) override {
    return failing ? -1 : QBuffer::readData(data, size);
  }
};
}  // namespace

TEST(TextLayout, ReadErrorAsksRetryAndDrawsTheError) {
  QByteArray bytes("hello");
  FailingDevice device(&bytes);
  device.open(QIODevice::ReadOnly);
  TATFixedMetrics metrics;
  TATBinHexCore core;
  core.SetMetrics(&metrics);
  int asked = 0;
  core.askRetry = [&](const QString& message) {
    EXPECT_EQ(message, "Cannot read stream");
    ++asked;
    if (asked == 2) device.failing = false;
    return asked < 3;
  };
  core.OpenStream(&device);
  EXPECT_EQ(asked, 2);  // retried until the read succeeded
  EXPECT_TRUE(core.FileReadOK());
  EXPECT_EQ(core.Layout().lines.at(0).text, "hello");

  device.failing = true;
  asked = 10;  // answer Cancel at once
  core.askRetry = [&](const QString&) { return false; };
  core.OpenStream(&device);
  EXPECT_FALSE(core.FileReadOK());
  const TATScreenLayout layout = core.Layout();
  EXPECT_TRUE(layout.readError);
  EXPECT_EQ(layout.readErrorText, "Read error at offset 00000000");
}

namespace {
// A file that shrinks to its first `keep` bytes after the first read, as one
// truncated while the view reads it; seeks past its end succeed, as on a file.
class ShrinkingDevice : public QBuffer {
 public:
  ShrinkingDevice(QByteArray* bytes, qint64 keep) : QBuffer(bytes), keep_(keep) {}
  bool seek(qint64 pos) override { return QIODevice::seek(pos); }

 protected:
  qint64 readData(char* data, qint64 size) override {
    const qint64 got = QBuffer::readData(data, size);
    if (keep_ >= 0) buffer().truncate(static_cast<int>(keep_));
    keep_ = -1;
    return got;
  }

 private:
  qint64 keep_;
};

int Dump(QIODevice& device, TATBinHexMode mode, QString& out, QString& err) {
  device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  TATBinHexCore core;
  core.TextOffsets = false;
  core.SetMode(mode);
  core.SetPageSize(1 << 24, kMaxScreenLines + 2);
  core.OpenStream(&device);
  QTextStream o(&out), e(&err);
  const int status = DumpView(core, 0, -1, o, e);
  if (core.FileSize() != device.size()) { ADD_FAILURE() << "size " << core.FileSize() << " not " << device.size(); }
  return status;
}
}  // namespace

// Nothing past the bytes the file still has is shown, and the dump fails.
TEST(TextLayout, FileThatShrinksWhileReadEndsTheViewAtItsBytes) {
  QByteArray bytes;
  for (int i = 0; bytes.size() < 2000000; ++i) bytes += "row " + QByteArray::number(i) + " \x01\xff\n";
  const qint64 keep = 300001;  // inside a line
  for (const TATBinHexMode mode : {vbmodeText, vbmodeHex, vbmodeUnicode}) {
    SCOPED_TRACE(mode);
    QByteArray prefix = bytes.left(keep), copy = bytes;
    QBuffer whole(&prefix);
    ShrinkingDevice shrinking(&copy, keep);
    QString expected, shown, noError, error;
    EXPECT_EQ(Dump(whole, mode, expected, noError), 0);
    EXPECT_EQ(Dump(shrinking, mode, shown, error), 1);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(error, "Read error at offset 000493E1\n");
    EXPECT_TRUE(noError.isEmpty());
  }
}

namespace {
// The hex rows of a view as its screen layout has them, page after page.
QString LaidOutHexRows(TATBinHexCore& core, int64_t offset, int64_t maxLines) {
  QString rows;
  int64_t printed = 0;
  const int w = core.TextWidthHex();
  core.SetPosOffset(offset);
  for (int64_t pos = core.PosOffset(); pos < core.FileSize(); pos = core.PosOffset() + core.LineSize() * kMaxScreenLines) {
    core.SetViewPos(pos);
    const TATScreenLayout layout = core.Layout();
    for (int i = 0; i < kMaxScreenLines && i < static_cast<int>(layout.lines.size()); ++i) {
      if (maxLines >= 0 && printed == maxLines) return rows;
      const TATScreenLine& line = layout.lines[static_cast<size_t>(i)];
      QStringList cells;
      for (const TATHexCell& cell : line.cells) cells << cell.digits;
      rows += line.offsetText + ' ' + cells.join(' ').leftJustified(3 * w - 1) + "  " + line.text + '\n';
      ++printed;
    }
  }
  return rows;
}
}  // namespace

// The dump prints the rows of the layout, across the dump's reading blocks
// and in encodings whose characters take up to three UTF-8 bytes (1252,
// 437) or that decode more than a byte at a time (932), through a device and
// into a string.
TEST(TextLayout, HexDumpPrintsTheLayoutRows) {
  TextFiles files;
  const auto write = [&files](int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
    return files.Write(QString("rows%1.bin").arg(size), bytes);
  };
  // More than one reading block (1 MB), which 12 does not divide.
  const QString big = write(1100003), small = write(40003);
  struct Case { const QString& path; int width; TATEncoding encoding; int64_t offset, lines; };
  const Case cases[] = {
      {big, 12, 1, 0, -1},        {small, 16, 0, 0, -1},    {small, 4, 0, 1000, 300},
      {small, 16, 112, 0, 5000}, {small, 16, 0, 39990, -1},
  };
  for (const Case& c : cases) {
    const QString& path = c.path;
    SCOPED_TRACE(testing::Message() << path.size() << " " << c.width << " " << c.encoding << " " << c.offset);
    const auto open = [&](TATBinHexCore& core) {
      core.TextOffsets = false;
      core.SetMode(vbmodeHex);
      core.SetTextEncoding(c.encoding);
      core.SetTextWidthHex(c.width);
      core.SetPageSize(1 << 24, kMaxScreenLines + 2);
      EXPECT_TRUE(core.Open(path));
    };
    TATBinHexCore reference;
    open(reference);
    const QString expected = LaidOutHexRows(reference, c.offset, c.lines);
    ASSERT_FALSE(expected.isEmpty());
    QString text, err;
    QByteArray written;
    {
      TATBinHexCore core;
      open(core);
      QTextStream out(&text), e(&err);
      EXPECT_EQ(DumpView(core, c.offset, c.lines, out, e), 0);
    }
    {
      TATBinHexCore core;
      open(core);
      QBuffer device(&written);
      device.open(QIODevice::WriteOnly);
      QTextStream out(&device), e(&err);
      EXPECT_EQ(DumpView(core, c.offset, c.lines, out, e), 0);
    }
    EXPECT_TRUE(text == expected);
    EXPECT_TRUE(written == expected.toUtf8());
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
  }
}
