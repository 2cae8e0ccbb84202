// The PDF layer checked against poppler-utils and qpdf: page count and
// sizes, rendering, text of an area, search, the password kinds, links and
// damaged files.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTransform>

#include "PdfFixture.h"
#include "components/imaging/pdf/PdfDocument.h"

using ktv::pdf::EIEPdfArgumentOutOfRange;
using ktv::pdf::EIEPdfError;
using ktv::pdf::PdfDocument;
using ktv_test::CommandOutput;
using ktv_test::HaveTool;

namespace {

// Gives each test a scratch directory with a three-page file, whose first page holds two links.
// Expected values come from the poppler tools or from the file's known text and links.
class PdfDocumentTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    file_ = dir_ / "three.pdf";
    ASSERT_TRUE(pdf_test::MakePdf(file_, 3, true));
  }
  std::unique_ptr<PdfDocument> Open(const std::string& path, const QByteArray& password = {}) {
    return PdfDocument::OpenFile(QString::fromStdString(path), password);
  }
  ktv_test::ScratchDir dir_{"ktv_pdfdoc"};
  std::string file_;
};

// The message of what opening raised; empty when it opened.
std::string OpenError(const std::string& path, const QByteArray& password) {
  // The document is dropped at once, as just the outcome counts; an exception of another type
  // passes through and fails the test.
  try {
    PdfDocument::OpenFile(QString::fromStdString(path), password);
  } catch (const EIEPdfError& error) {
    return error.what();
  }
  return {};
}

TEST_F(PdfDocumentTest, PagesAndSizesAgreeWithPdfinfo) {
  if (!HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
  for (int pages : {1, 3, 7}) {
    SCOPED_TRACE(pages);
    const std::string path = dir_ / ("n" + std::to_string(pages) + ".pdf");
    ASSERT_TRUE(pdf_test::MakePdf(path, pages));
    const std::string info = CommandOutput("pdfinfo '" + path + "'");
    // pdfinfo pads its labels, so the blanks belong to the match, and the line break keeps 1 from
    // matching 10.
    EXPECT_NE(info.find("Pages:           " + std::to_string(pages) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("595 x 842 pts"), std::string::npos) << info;
    const auto document = Open(path);
    EXPECT_EQ(document->PageCount(), pages);
    EXPECT_EQ(document->PageSize(pages - 1), QSizeF(595, 842));
  }
}

TEST_F(PdfDocumentTest, SearchFindsThePagesPdftotextFinds) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  const auto document = Open(file_);
  for (const char* word : {"needle", "COMMON", "Charlie", "page", "absent", "Page 3"}) {
    for (int page = 1; page <= 3; ++page) {
      SCOPED_TRACE(std::string(word) + " on page " + std::to_string(page));
      // grep exits with 0 when it finds the word, and -i ignores case, so Find must ignore it too.
      // The tools count pages from 1, Find from 0.
      const bool expected = ktv_test::RunShell("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                               " '" + file_ + "' - | grep -qi '" + word + "'") == 0;
      EXPECT_EQ(!document->Find(page - 1, QString::fromLatin1(word)).isEmpty(), expected);
    }
  }
  EXPECT_TRUE(document->Find(0, QString()).isEmpty());
}

TEST_F(PdfDocumentTest, RenderingMatchesPdftoppmAndTurnsInQuarters) {
  if (!HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
  const auto document = Open(file_);
  // Page 2 for pdftoppm is index 1 for Render. The tool adds the page number to the given name,
  // hence ref-2.png.
  ASSERT_EQ(ktv_test::RunShell("pdftoppm -r 96 -f 2 -l 2 -png '" + file_ + "' '" + dir_ / "ref" + "'"), 0);
  QImage reference(QString::fromStdString(dir_ / "ref-2.png"));
  ASSERT_FALSE(reference.isNull());
  reference = reference.convertToFormat(QImage::Format_RGB32);
  const QImage ours = document->Render(1, 96, 0).convertToFormat(QImage::Format_RGB32);
  // pdftoppm rounds a fractional size up (793.3 pixels become 794).
  ASSERT_LE(std::abs(ours.width() - reference.width()), 1);
  ASSERT_LE(std::abs(ours.height() - reference.height()), 1);
  const int width = std::min(ours.width(), reference.width());
  const int height = std::min(ours.height(), reference.height());
  // The same renderer: the pixels agree but for antialiasing at glyph edges.
  long long difference = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const QRgb a = ours.pixel(x, y), b = reference.pixel(x, y);
      difference += std::abs(qGray(a) - qGray(b));
    }
  // The mean is in grey levels of 0 to 255 per pixel: on some 793 x 1122 pixels the limit allows a
  // sum of about 445,000.
  EXPECT_LT(double(difference) / (width * height), 0.5);

  // Turned pages agree with our upright page turned, far better than with it
  // turned the other way (antialiasing differs a little once turned).
  auto meanDifference = [](const QImage& a, const QImage& b) {
    // Reads b at a's coordinates, so both must have the same size; the loop below asserts that
    // first.
    long long off = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) off += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return double(off) / (a.width() * a.height());
  };
  for (int turns = 1; turns < 4; ++turns) {
    SCOPED_TRACE(turns);
    const QImage turned = document->Render(1, 96, turns).convertToFormat(QImage::Format_RGB32);
    const QImage expected = ours.transformed(QTransform().rotate(90 * turns));
    // Half a turn further on keeps the size but swaps the ends: for turns = 1 the expected angle
    // is 90 and the opposite 270.
    const QImage opposite = ours.transformed(QTransform().rotate(90 * turns + 180));
    ASSERT_EQ(turned.size(), expected.size());
    const double off = meanDifference(turned, expected);
    EXPECT_LT(off, 1.0);
    // A page is largely blank, so even a wrong turn gives a small mean; the factor of 4 shows that
    // the direction is right.
    EXPECT_LT(off * 4, meanDifference(turned, opposite));
  }
  // Beyond the bitmap limits nothing is rendered.
  EXPECT_TRUE(document->Render(0, 1e6, 0).isNull());
  // At the million dpi above, 595 points would be over 8 million pixels wide; both calls give a
  // null image instead of raising.
  EXPECT_TRUE(document->Render(0, 0, 0).isNull());
}

// A page's own rotation: what pdftoppm and pdftotext give, and our turns on top.
TEST_F(PdfDocumentTest, PagesWithTheirOwnRotationAgreeWithPoppler) {
  if (!HaveTool("pdftoppm") || !HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils are not installed";
  // From the text "Alpha" to the web link, in points of the page as shown:
  // turned with the page.
  auto textToLink = [](const PdfDocument& document) {
    // value(0) gives an empty rectangle when the list is empty, so a miss fails a check below
    // instead of reading past the end.
    const QRectF alpha = document.Find(0, QStringLiteral("alpha")).value(0);
    const QRectF link = document.Links(0).value(0).area;
    const QSizeF size = document.PageSize(0);
    // Link areas are fractions of the page while Find gives points, so the link's centre is scaled
    // first: 186 / 595 of a 595 point page is 186 points.
    return QPointF(link.center().x() * size.width(), link.center().y() * size.height()) - alpha.center();
  };
  const QPointF upright = textToLink(*Open(file_));
  for (int rotate : {90, 180, 270}) {
    SCOPED_TRACE(rotate);
    const std::string path = dir_ / ("rotated" + std::to_string(rotate) + ".pdf");
    ASSERT_TRUE(pdf_test::MakePdf(path, 1, true, {}, rotate));
    // At 72 dpi a pixel is a point, so the image size can be held against PageSize directly. Each
    // pass overwrites rot-1.png, which is loaded before the next run.
    ASSERT_EQ(ktv_test::RunShell("pdftoppm -r 72 -png '" + path + "' '" + dir_ / "rot" + "'"), 0);
    const QImage reference(QString::fromStdString(dir_ / "rot-1.png"));
    const auto document = Open(path);
    const QImage ours = document->Render(0, 72, 0);
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_EQ(document->PageSize(0).toSize(), reference.size());
    // A quarter turn swaps the sides: a page shown as 842 x 595 renders as 595 x 842.
    EXPECT_EQ(document->Render(0, 72, 1).size(), reference.size().transposed());
    const QList<QRectF> found = document->Find(0, QStringLiteral("alpha"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(QRectF(QPointF(0, 0), document->PageSize(0)).contains(found[0]));
    EXPECT_EQ(document->Text(0, found[0].adjusted(-1, -1, 1, 1)).simplified(), QStringLiteral("Alpha"));
    EXPECT_EQ(document->Links(0).size(), 2);
    // A distance between two points does not depend on the page's origin, so turning it alone is
    // enough. With y pointing down, 90 degrees maps (x, y) to (-y, x), which is clockwise like the
    // page's own rotation.
    const QPointF turned = QTransform().rotate(rotate).map(upright);
    const QPointF shown = textToLink(*document);
    EXPECT_NEAR(shown.x(), turned.x(), 2);
    EXPECT_NEAR(shown.y(), turned.y(), 2);
  }
}

TEST_F(PdfDocumentTest, TextOfAnAreaMatchesPdftotext) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  const auto document = Open(file_);
  // The first line of page 1, in points from the top left.
  const std::string theirs = CommandOutput("pdftotext -r 72 -x 60 -y 50 -W 500 -H 45 -f 1 -l 1 '" + file_ + "' -");
  // The same numbers serve both sides because -r 72 makes pdftotext's pixels equal to points.
  const QString ours = document->Text(0, QRectF(60, 50, 500, 45));
  EXPECT_EQ(ours.simplified().toStdString(), QString::fromStdString(theirs).simplified().toStdString());
  EXPECT_EQ(ours.simplified(), QStringLiteral("Alpha common words on the first page"));
}

TEST_F(PdfDocumentTest, PasswordsOfEveryKeyLength) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const struct {
    int bits;
    bool aes;
  } kinds[] = {{40, false}, {128, false}, {128, true}, {256, true}};
  for (const auto& [bits, aes] : kinds) {
    SCOPED_TRACE(std::to_string(bits) + (aes ? " AES" : " RC4"));
    const std::string name = std::to_string(bits) + (aes ? "aes" : "rc4");
    // The cipher in the name keeps the two 128 bit files apart.
    const std::string locked = dir_ / ("locked" + name + ".pdf");
    ASSERT_TRUE(pdf_test::Encrypt(file_, locked, "user pass", "owner", bits, aes));
    // A missing and a wrong password raise the same text, which sets them apart from damage; the
    // damaged files below must raise another one.
    EXPECT_EQ(OpenError(locked, {}), "Invalid password");
    EXPECT_EQ(OpenError(locked, "wrong"), "Invalid password");
    EXPECT_EQ(OpenError(locked, "user pass"), "");
    EXPECT_EQ(OpenError(locked, "owner"), "");
    const auto document = Open(locked, "user pass");
    EXPECT_EQ(document->PageCount(), 3);
    // Finding a word proves that the page content was decrypted, not just the file opened.
    EXPECT_FALSE(document->Find(1, QStringLiteral("needle")).isEmpty());
    // Only an owner password: it opens without asking.
    const std::string open = dir_ / ("owneronly" + name + ".pdf");
    ASSERT_TRUE(pdf_test::Encrypt(file_, open, "", "owner", bits, aes));
    EXPECT_EQ(OpenError(open, {}), "");
  }
}

TEST_F(PdfDocumentTest, DamagedFilesRaiseAnotherError) {
  const QByteArray good = [this] {
    QFile in(QString::fromStdString(file_));
    in.open(QIODevice::ReadOnly);
    return in.readAll();
  }();
  QByteArray noise("%PDF-1.4\n");
  // A fixed sequence (13, 151, ...) of values from 0 to 250, so a failure can be repeated.
  for (int i = 0; i < 4000; ++i) noise.append(char((i * 7919 + 13) % 251));
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"empty", QByteArray()},
      {"header and noise", noise},
      {"not a PDF", QByteArray("hello world, this is text")},
      {"header only", QByteArray("%PDF-1.7\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Either outcome passes: an opened document with no pages, or an error that is not about a
      // password.
      const auto document = PdfDocument::OpenData(c.bytes, {});
      // What Poppler repairs must still hold no pages it cannot give.
      EXPECT_EQ(document->PageCount(), 0);
    } catch (const EIEPdfError& error) {
      EXPECT_STRNE(error.what(), "Invalid password");
    }
  }
  // Cut short: pages are read as far as they go, and nothing crashes.
  for (int cut : {good.size() / 4, good.size() / 2, good.size() - 30}) {
    SCOPED_TRACE(cut);
    try {
      const auto document = PdfDocument::OpenData(good.left(cut), {});
      // The images are ignored, as a page whose data is cut off may give none; just coming back
      // from each call counts.
      for (int i = 0; i < document->PageCount(); ++i) document->Render(i, 30, 0);
    } catch (const EIEPdfError& error) {
      EXPECT_STRNE(error.what(), "Invalid password");
    }
  }
}

TEST_F(PdfDocumentTest, LinksListAddressesAndDropLaunchActions) {
  const auto document = Open(file_);
  const QList<ktv::pdf::PdfLink> links = document->Links(0);
  ASSERT_EQ(links.size(), 2);
  EXPECT_EQ(links[0].address, QStringLiteral("http://example.com/docs"));
  EXPECT_EQ(links[1].address, QStringLiteral("file:///etc/passwd"));
  // The first link spans x 72..300, y 600..630 in PDF space (bottom up).
  EXPECT_NEAR(links[0].area.left(), 72.0 / 595, 1e-3);
  EXPECT_NEAR(links[0].area.top(), (842.0 - 630) / 842, 1e-3);
  EXPECT_TRUE(document->Links(1).isEmpty());
}

TEST_F(PdfDocumentTest, PagesOutsideTheDocumentRaise) {
  const auto document = Open(file_);
  // Valid indexes are 0 to 2, so 3 is the first past the end; 1 << 30 is far out but still fits an
  // int.
  for (int index : {-1, 3, 1 << 30}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(document->PageSize(index), EIEPdfArgumentOutOfRange);
    EXPECT_THROW(document->Render(index, 72, 0), EIEPdfArgumentOutOfRange);
    EXPECT_THROW(document->Find(index, QStringLiteral("a")), EIEPdfArgumentOutOfRange);
    EXPECT_THROW(document->Links(index), EIEPdfArgumentOutOfRange);
  }
}

}  // namespace
