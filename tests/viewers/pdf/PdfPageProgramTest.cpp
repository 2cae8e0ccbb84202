// The page program the PDF view draws its pages in: pages are answered with
// their pixels, a page past its bound of memory or processor time ends the
// program with the bound's status, and a document it cannot open is refused.
#include <gtest/gtest.h>

#include <cstring>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <optional>
#include <vector>

#include "PdfFixture.h"
#include "components/imaging/pdf/PdfPageProtocol.h"
#include "components/imaging/pdf/PdfPageRenderer.h"

using namespace ktv::pdf;

namespace {

// Takes the object's memory as it stands, in this machine's byte order, so Value must be trivially
// copyable and the page program must lay it out the same way.
template <typename Value>
QByteArray Bytes(const Value& value) {
  return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

// The casts fix the width of each field before the source: 4 bytes of zero, 4 of kind and 8 of
// length, so a source of "x" makes 17 bytes. The source is a path for the File kind and the
// document's own bytes for Data.
QByteArray Opening(PageSourceKind kind, const QByteArray& source) {
  return Bytes(uint32_t(0)) + Bytes(uint32_t(kind)) + Bytes(uint64_t(source.size())) + source;
}

// One page program spoken to over its pipes. All answers share one output stream, so they must be
// read in order and whole: Opened() once, then for each Ask() a Reply() and, when its status is 0,
// the pixels through Read().
class PageProgram {
 public:
  explicit PageProgram(const QByteArray& opening) {
    // Only the error channel is passed on to the test's own output; standard output stays readable
    // here because it carries the answers.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(PageProgramPath(), {});
    // This only queues the bytes. No event loop need run, as the waits in Read() and ExitCode()
    // also send what is queued.
    process_.write(opening);
  }
  // The program may still be drawing or waiting for a request, so it is killed, then waited for so
  // that QProcess is not destroyed with a running child.
  ~PageProgram() {
    process_.kill();
    process_.waitForFinished();
  }
  // Gathers an answer that the pipe may deliver in pieces. The 30 seconds bound each wait, not the
  // whole read; on a timeout or an ended program the result is short, which callers notice by its
  // size.
  QByteArray Read(qint64 size) {
    QByteArray got;
    // Bytes that an earlier wait already buffered are taken first, since no new signal would come
    // for them and the wait would run to its limit.
    while (got.size() < size && (process_.bytesAvailable() > 0 || process_.waitForReadyRead(30000)))
      got += process_.read(size - got.size());
    return got;
  }
  // The opening's status; when opened, the pages' sizes follow it.
  uint32_t Opened() {
    const QByteArray answer = Read(sizeof(uint32_t));
    // 99 and 98 are this test's own marks for an answer that broke off before the status or before
    // the page count.
    if (answer.size() != sizeof(uint32_t)) return 99;
    const uint32_t status = *reinterpret_cast<const uint32_t*>(answer.constData());
    if (status != uint32_t(OpeningStatus::Opened)) return status;
    const QByteArray count = Read(sizeof(uint32_t));
    if (count.size() != sizeof(uint32_t)) return 98;
    // Each page has two doubles, 16 bytes, so three pages take 48. Widening before the product
    // keeps a large count from overflowing 32 bits.
    const QByteArray sizes = Read(qint64(*reinterpret_cast<const uint32_t*>(count.constData())) * 16);
    for (qsizetype at = 0; at + 16 <= sizes.size(); at += 16) {
      double size[2];
      std::memcpy(size, sizes.constData() + at, sizeof size);
      sizes_.emplace_back(size[0], size[1]);
    }
    return status;
  }
  const std::vector<QSizeF>& Sizes() const { return sizes_; }
  void Ask(const PageRequest& request) { process_.write(Bytes(request)); }
  // Reads the fixed head of a reply only. The caller must take height * bytesPerLine bytes of
  // pixels before the next Reply(), or they would be read as its head.
  PageReply Reply() {
    PageReply reply;
    // Stays -1 when the head does not arrive whole, for instance because the program ended.
    reply.status = -1;
    const QByteArray answer = Read(sizeof reply);
    if (answer.size() == sizeof reply) std::memcpy(&reply, answer.constData(), sizeof reply);
    return reply;
  }
  // Gives -1 for a program still running after a minute and -2 for one that crashed, neither of
  // which a normal exit status can equal.
  int ExitCode() {
    if (!process_.waitForFinished(60000)) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
  }

 private:
  QProcess process_;
  std::vector<QSizeF> sizes_;
};

class PdfPageProgramTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(PageProgramPath().isEmpty()) << "the page program was not built"; }
  // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns one.
  QByteArray FileOpening(const char* hugeImage) {
    const std::string file = dir_ / (std::string(hugeImage) + ".pdf");
    EXPECT_TRUE(pdf_test::MakePdf(file, 3, false, {}, 0, hugeImage));
    return Opening(PageSourceKind::File, QByteArray::fromStdString(file));
  }
  ktv_test::ScratchDir dir_{"ktv_pdfpage"};
};

TEST_F(PdfPageProgramTest, PagesComeWithTheirPixelsAndMissingPagesWithout) {
  const std::string file = dir_ / "three.pdf";
  ASSERT_TRUE(pdf_test::MakePdf(file));
  QFile in(QString::fromStdString(file));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  PageProgram program(Opening(PageSourceKind::Data, in.readAll()));
  ASSERT_EQ(program.Opened(), 0u);
  EXPECT_EQ(program.Sizes(), std::vector<QSizeF>(3, QSizeF(595, 842)));
  for (int turns : {0, 1}) {
    // At 72 dots per inch one point is one pixel, so the A4 page of 595 x 842 points comes as 595
    // x 842 pixels, and a quarter turn swaps the two.
    program.Ask({0, turns, 72, 0, 0});
    const PageReply reply = program.Reply();
    ASSERT_EQ(reply.status, 0);
    EXPECT_EQ(QSize(reply.width, reply.height), turns ? QSize(842, 595) : QSize(595, 842));
    EXPECT_GE(reply.bytesPerLine, reply.width * 4);
    const QByteArray pixels = program.Read(qint64(reply.height) * reply.bytesPerLine);
    ASSERT_EQ(pixels.size(), qint64(reply.height) * reply.bytesPerLine);
    // The page is white with black words on it.
    const QImage page(reinterpret_cast<const uchar*>(pixels.constData()), reply.width, reply.height,
                      reply.bytesPerLine, QImage::Format(reply.format));
    EXPECT_EQ(page.pixelColor(2, 2), QColor(Qt::white));
    int dark = 0;
    // Samples every second pixel of every second line, about 298 x 421 points, of which the words
    // must darken more than 100.
    for (int y = 0; y < page.height(); y += 2)
      for (int x = 0; x < page.width(); x += 2) dark += qGray(page.pixel(x, y)) < 128;
    EXPECT_GT(dark, 100);
  }
  // Page index 7 is past the three pages: the reply has status 1, and the program still answers
  // after the pages before it.
  program.Ask({7, 0, 72, 0, 0});
  EXPECT_EQ(program.Reply().status, 1);
}

// The program draws without Qt: its sizes and pixels are those of the
// window's own document (Poppler's Qt binding), with the page's own
// rotation and the view's turns.
TEST_F(PdfPageProgramTest, PagesAreThoseTheWindowsDocumentDraws) {
  for (int rotate : {0, 90}) {
    SCOPED_TRACE(rotate);
    const std::string file = dir_ / ("rotated" + std::to_string(rotate) + ".pdf");
    ASSERT_TRUE(pdf_test::MakePdf(file, 2, true, "612 792", rotate));
    const std::unique_ptr<PdfDocument> document = PdfDocument::OpenFile(QString::fromStdString(file), {});
    PageProgram program(Opening(PageSourceKind::File, QByteArray::fromStdString(file)));
    ASSERT_EQ(program.Opened(), 0u);
    ASSERT_EQ(program.Sizes().size(), 2u);
    EXPECT_EQ(program.Sizes()[1], document->PageSize(1));
    for (int turns = 0; turns < 4; ++turns) {
      SCOPED_TRACE(turns);
      // 80 dots per inch turn 612 x 792 points into exactly 680 x 880 pixels, so rounding plays no
      // part in the comparison.
      program.Ask({1, turns, 80, 0, 0});
      const PageReply reply = program.Reply();
      ASSERT_EQ(reply.status, 0);
      const QByteArray pixels = program.Read(qint64(reply.height) * reply.bytesPerLine);
      ASSERT_EQ(pixels.size(), qint64(reply.height) * reply.bytesPerLine);
      // Images of different formats never compare equal, so both sides are brought to RGB32 first.
      const QImage page = QImage(reinterpret_cast<const uchar*>(pixels.constData()), reply.width, reply.height,
                                 reply.bytesPerLine, QImage::Format(reply.format))
                              .convertToFormat(QImage::Format_RGB32);
      EXPECT_EQ(page, document->Render(1, 80, turns).convertToFormat(QImage::Format_RGB32));
    }
  }
}

TEST_F(PdfPageProgramTest, APagePastItsBoundEndsTheProgram) {
  // Each case sets one bound and leaves the other at 0, so the exit status shows which bound ended
  // the program. 32 << 20 is 33,554,432 bytes.
  struct Case {
    const char* hugeImage;
    int64_t memoryAllowance;
    double cpuSeconds;
    int exitCode;
  } const cases[] = {
      {"memory", int64_t(32) << 20, 0, kPageOverMemoryExit},
      {"slow", 0, 0.5, kPageOverTimeExit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hugeImage);
    // A program that passed its bound is gone, so each case starts its own.
    PageProgram program(FileOpening(c.hugeImage));
    ASSERT_EQ(program.Opened(), 0u);
    program.Ask({0, 0, 96, c.memoryAllowance, c.cpuSeconds});
    EXPECT_EQ(program.ExitCode(), c.exitCode);
  }
}

// Covers a PDF header with nothing behind it, a path with no file and an unknown source kind. Each
// must be answered with a status; a program that just died would show as 99.
TEST_F(PdfPageProgramTest, WhatIsNoPdfIsRefused) {
  for (const QByteArray& opening : {Opening(PageSourceKind::Data, "%PDF-1.4 nothing more"),
                                    Opening(PageSourceKind::File, QByteArray::fromStdString(dir_ / "absent.pdf")),
                                    Opening(PageSourceKind(7), "x")}) {
    PageProgram program(opening);
    EXPECT_EQ(program.Opened(), uint32_t(OpeningStatus::Unreadable));
  }
}

}  // namespace

namespace {

// Turns the outcome into text that can be compared: empty when the document opened, which is then
// dropped at once, or else the error's message. Other exceptions pass through and fail the test.
std::string OpenedByProgram(PdfPageRenderer& renderer, const QByteArray& data, const QByteArray& password) {
  try {
    renderer.Open(QString(), data, password);
    return "";
  } catch (const EIEPdfError& error) {
    return error.what();
  }
}

QByteArray ReadFile(const std::string& path) {
  QFile in(QString::fromStdString(path));
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

}  // namespace

// The window opens a document in the page program: the sizes come from
// there, a locked or damaged file raises what an opening here would, and
// the program that opened it draws its pages.
TEST_F(PdfPageProgramTest, TheProgramOpensTheDocumentForTheView) {
  const std::string file = dir_ / "sizes.pdf";
  ASSERT_TRUE(pdf_test::MakePdf(file, 4, false, "612 792"));
  PdfPageRenderer renderer;
  const std::unique_ptr<PdfDocument> document = renderer.Open(QString(), ReadFile(file), {});
  ASSERT_EQ(document->PageCount(), 4);
  EXPECT_EQ(document->PageSize(3), QSizeF(612, 792));
  // Text and search open the document here when first asked.
  EXPECT_FALSE(document->Find(1, QStringLiteral("needle")).isEmpty());
  renderer.SetDocument(document.get());
  std::optional<QImage> drawn;
  // Assigning the image keeps it past the callback, and the optional tells the loop below whether
  // a drawing has come at all.
  renderer.OnRendered = [&](const PdfPageRenderer::Job&, const QImage& image, const QString&) { drawn = image; };
  renderer.Request({{0, 72, 0, PagePixels(QSizeF(612, 792), 72)}});
  // The result arrives through the event loop, which qWait runs; 600 rounds of 50 ms give it about
  // 30 seconds.
  for (int i = 0; i < 600 && !drawn; ++i) QTest::qWait(50);
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ(drawn->size(), QSize(612, 792));

  // The same renderer goes through all the openings below, so a refused one must not spoil the
  // next.
  EXPECT_EQ(OpenedByProgram(renderer, "%PDF-1.4 nothing more", {}), kUnreadablePdfMessage);
  EXPECT_EQ(OpenedByProgram(renderer, {}, {}), kUnreadablePdfMessage);
  if (!ktv_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::string locked = dir_ / "locked.pdf";
  ASSERT_TRUE(pdf_test::Encrypt(file, locked, "user pass", "owner", 256, true));
  // A missing and a wrong password raise the same message; only the right one, here with a space
  // in it, opens the file.
  EXPECT_EQ(OpenedByProgram(renderer, ReadFile(locked), {}), kInvalidPasswordMessage);
  EXPECT_EQ(OpenedByProgram(renderer, ReadFile(locked), "wrong"), kInvalidPasswordMessage);
  EXPECT_EQ(OpenedByProgram(renderer, ReadFile(locked), "user pass"), "");
}
