/*
 * Loads small WMF and EMF fixtures into memory and checks what the metafile functions report, draw
 * and refuse. The cases run from the header information, through rendering into a QImage of an
 * asked size, to SVG output. Failures are read from the error text that the calls hand back
 * through their last argument. Damaged inputs are made in memory, by patching a length in a good
 * fixture or cutting bytes off it.
 */
#include "components/imaging/metafile/Metafile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QColor>

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(KTV_TEST_DATA) + "/metafile/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the value low byte first, as both formats store it: 0x7FFFFFF0 becomes F0 FF FF 7F. All
// four bytes must already exist, since the index is not checked.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

struct InfoCase {
  const char* file;
  TIEMetafileKind kind;
  int width, height;
  bool placeable;
};

TEST(MetafileInfo, KindAndSizeAtScreenResolution) {
  // Sizes are pixels at 96 per inch, rounded to the nearest: 9414 * 96 / 2540 = 355.8 gives 356,
  // and 100 * 96 / 1440 = 6.67 gives 7.
  const InfoCase cases[] = {
      {"office.wmf", TIEMetafileKind::WMF, 356, 167, true},   // 9414 x 4414 at 2540 per inch
      {"office.emf", TIEMetafileKind::EMF, 356, 167, false},  // frame 9413 x 4413 hundredths of a mm
      {"placeable.wmf", TIEMetafileKind::WMF, 13, 7, true},   // 200 x 100 at 1440 per inch
      {"plain.wmf", TIEMetafileKind::WMF, 200, 100, false},   // the window extent
      {"drawing.emf", TIEMetafileKind::EMF, 200, 100, false},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = Fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    TIEMetafileInfo info;
    std::string error;
    ASSERT_TRUE(IEReadMetafileInfo(bytes.data(), bytes.size(), info, &error)) << error;
    EXPECT_EQ(info.Kind, c.kind);
    EXPECT_EQ(info.Width, c.width);
    EXPECT_EQ(info.Height, c.height);
    EXPECT_EQ(info.Placeable, c.placeable);
  }
}

TEST(MetafileRender, LibreOfficeDrawingsShowTheirShapesOnATransparentGround) {
  for (const char* file : {"office.wmf", "office.emf"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = Fixture(file);
    std::string error;
    const QImage image = IERenderMetafile(bytes.data(), bytes.size(), 376, 176, &error);
    ASSERT_FALSE(image.isNull()) << error;
    ASSERT_EQ(image.size(), QSize(376, 176));
    // A red square on the left, a blue ellipse on the right, nothing between
    // them or in the ellipse's corner.
    const QColor square = image.pixelColor(88, 88), ellipse = image.pixelColor(290, 88);
    EXPECT_GT(square.red(), 200);
    EXPECT_LT(square.blue(), 60);
    EXPECT_EQ(square.alpha(), 255);
    EXPECT_GT(ellipse.blue(), 200);
    EXPECT_LT(ellipse.red(), 60);
    EXPECT_EQ(image.pixelColor(188, 88).alpha(), 0);
    EXPECT_EQ(image.pixelColor(372, 3).alpha(), 0);
  }
}

TEST(MetafileRender, TheAskedSizeStretchesThePicture) {
  const std::vector<uint8_t> bytes = Fixture("office.emf");
  const QImage image = IERenderMetafile(bytes.data(), bytes.size(), 100, 200);
  ASSERT_EQ(image.size(), QSize(100, 200));
  // The sample points of the 376 x 176 test, scaled: 88 / 376 * 100 is about 23, 290 / 376 * 100
  // about 77, and the middle row 88 of 176 becomes 100 of 200.
  EXPECT_GT(image.pixelColor(23, 100).red(), 200);
  EXPECT_GT(image.pixelColor(77, 100).blue(), 200);
}

TEST(MetafileRender, DamagedOrForeignDataGivesAnErrorAndNoImage) {
  const std::vector<uint8_t> emf = Fixture("office.emf"), wmf = Fixture("office.wmf");
  std::vector<uint8_t> emfLongRecord = emf, emfLongHeader = emf, wmfLongRecord = wmf, wmfNoEof = wmf;
  PutU32(emfLongRecord, 108 + 4, 0x7FFFFFF0);  // the record after the header
  // The header's own size field, set four bytes beyond the end of the data.
  PutU32(emfLongHeader, 4, static_cast<uint32_t>(emf.size() + 4));
  // 22 bytes of placeable header and 18 of standard header come first. WMF record sizes count
  // 16-bit words, so this one claims 0x80000000 bytes.
  PutU32(wmfLongRecord, 22 + 18, 0x40000000);
  // The end record is three words, a 32-bit size and a function number, so six bytes go.
  wmfNoEof.resize(wmf.size() - 6);
  // The zeros are digits, not NUL bytes, so the string built from the literal keeps them.
  const std::string png = "\x89PNG\r\n\x1a\n0000000000000000000000";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "unsupported metafile"},
      {"png", std::vector<uint8_t>(png.begin(), png.end()), "unsupported metafile"},
      {"half an EMF", std::vector<uint8_t>(emf.begin(), emf.begin() + emf.size() / 2), "EMF"},
      {"EMF record past the end", emfLongRecord, "EMF: record length"},
      {"EMF header past the end", emfLongHeader, "EMF: not a metafile"},
      {"WMF record past the end", wmfLongRecord, "WMF: record length"},
      {"WMF without end record", wmfNoEof, "WMF: truncated"},
      {"placeable header alone", std::vector<uint8_t>(wmf.begin(), wmf.begin() + 10), "WMF: truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // For the empty case data() may be null, with a length of 0.
    EXPECT_TRUE(IERenderMetafile(c.bytes.data(), c.bytes.size(), 50, 50, &error).isNull());
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(MetafileRender, SizesOutsideTheLimitAreRefused) {
  const std::vector<uint8_t> bytes = Fixture("office.emf");
  // The fixture itself is good, so the refusal has to come from the size: zero, negative, and one
  // past the largest side.
  for (const QSize size : {QSize(0, 10), QSize(10, -1), QSize(kIEMetafileMaxSide + 1, 10)}) {
    std::string error;
    EXPECT_TRUE(IERenderMetafile(bytes.data(), bytes.size(), size.width(), size.height(), &error).isNull());
    EXPECT_NE(error.find("drawing size"), std::string::npos) << error;
  }
}

TEST(MetafileSvg, TheSvgIsAWholeDocument) {
  for (const char* file : {"office.wmf", "office.emf", "plain.wmf", "drawing.emf"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = Fixture(file);
    std::string svg, error;
    ASSERT_TRUE(IEMetafileToSvg(bytes.data(), bytes.size(), 120, 60, svg, &error)) << error;
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
  }
}

}  // namespace
