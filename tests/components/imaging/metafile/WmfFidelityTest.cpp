// WMF pictures against LibreOffice's rendering of the same file: exact
// colours, the picture's frame and the text's place.
#include "components/imaging/metafile/Metafile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>

#include "support/ExternalTools.h"

namespace {

// A placeable WMF written record by record: a light-blue ground filling the
// frame, a red circle and a green triangle (solid brushes, no pen, the
// background mode transparent), and a baseline-aligned brown word at the
// bottom whose alignment was set before the device context was saved.
class WmfWriter {
 public:
  void Record(uint16_t function, std::initializer_list<int16_t> words) { Words(function, words); }
  // A solid brush of a COLORREF.
  void Brush(uint32_t ref) { Record(0x02FC, {0, int16_t(ref & 0xFFFF), int16_t(ref >> 16), 0}); }
  void Font(int16_t height, const std::string& face) {
    std::vector<int16_t> words = {height, 0, 0, 0, 400, 0, 0, 0, 0};
    std::string name = face;
    name.resize(32, '\0');
    for (size_t i = 0; i < name.size(); i += 2) words.push_back(int16_t(uint8_t(name[i]) | uint8_t(name[i + 1]) << 8));
    Words(0x02FB, words);
  }
  void TextOut(int16_t x, int16_t y, const std::string& text) {
    std::vector<int16_t> words = {int16_t(text.size())};
    std::string padded = text;
    if (padded.size() % 2) padded.push_back('\0');
    for (size_t i = 0; i < padded.size(); i += 2) words.push_back(int16_t(uint8_t(padded[i]) | uint8_t(padded[i + 1]) << 8));
    words.push_back(y);
    words.push_back(x);
    Words(0x0521, words);
  }
  void Words(uint16_t function, const std::vector<int16_t>& words) {
    const uint32_t size = uint32_t(3 + words.size());
    Put32(size);
    Put16(function);
    for (int16_t w : words) Put16(uint16_t(w));
    longest_ = std::max(longest_, size);
  }
  // The file with its placeable box (0, 0, width, height) at unitsPerInch.
  std::vector<uint8_t> File(int16_t width, int16_t height, uint16_t unitsPerInch) {
    Record(0x0000, {});
    std::vector<uint8_t> out;
    const auto put16 = [&](uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    const auto put32 = [&](uint32_t v) { put16(uint16_t(v)); put16(uint16_t(v >> 16)); };
    put32(0x9AC6CDD7);
    for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(0), uint16_t(width), uint16_t(height), unitsPerInch})
      put16(v);
    put32(0);
    uint16_t checksum = 0;
    for (size_t i = 0; i < out.size(); i += 2) checksum ^= uint16_t(out[i] | out[i + 1] << 8);
    put16(checksum);
    for (uint16_t v : {uint16_t(1), uint16_t(9), uint16_t(0x0300)}) put16(v);
    put32(uint32_t((18 + body_.size()) / 2));
    put16(3);
    put32(longest_);
    put16(0);
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }

 private:
  void Put16(uint16_t v) { body_.insert(body_.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  void Put32(uint32_t v) {
    Put16(uint16_t(v));
    Put16(uint16_t(v >> 16));
  }
  std::vector<uint8_t> body_;
  uint32_t longest_ = 3;
};

// COLORREF order: red in the low byte.
constexpr uint32_t Ref(uint32_t rgb) { return (rgb >> 16) | (rgb & 0xFF00) | (rgb & 0xFF) << 16; }

std::vector<uint8_t> ShapesWmf() {
  WmfWriter w;
  w.Record(0x020B, {0, 0});        // window origin
  w.Record(0x020C, {2400, 4000});  // window extent
  w.Record(0x0102, {1});           // transparent background mode
  w.Record(0x02FA, {5, 0, 0, 0, 0});  // null pen
  w.Brush(Ref(0xE0F0FF));
  w.Record(0x012D, {0});
  w.Record(0x012D, {1});
  w.Record(0x041B, {2400, 4000, 0, 0});  // rectangle bottom right top left
  w.Record(0x01F0, {1});
  w.Brush(Ref(0xFF4040));
  w.Record(0x012D, {1});
  w.Record(0x0418, {1900, 1800, 500, 400});  // ellipse
  w.Record(0x01F0, {1});
  w.Brush(Ref(0x40C040));
  w.Record(0x012D, {1});
  w.Words(0x0324, {3, 2200, 1900, 2900, 500, 3600, 1900});  // polygon
  w.Record(0x012E, {24});  // baseline alignment
  w.Record(0x001E, {});    // save
  w.Font(-300, "DejaVu Sans");
  w.Record(0x012D, {2});
  w.Record(0x0209, {int16_t(0x3080), 0});  // text colour 0x803000
  w.TextOut(2000, 2300, "Tarn");
  w.Record(0x0127, {-1});  // restore
  return w.File(4000, 2400, 1000);
}

QRect Extent(const QImage& image, const std::function<bool(QColor)>& wanted) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (wanted(image.pixelColor(x, y))) box |= QRect(x, y, 1, 1);
  return box;
}

TEST(MetafileRender, WmfColoursAndPlacesAsLibreOffice) {
  const std::vector<uint8_t> wmf = ShapesWmf();
  TIEMetafileInfo info;
  ASSERT_TRUE(IEReadMetafileInfo(wmf.data(), wmf.size(), info));
  ASSERT_EQ(QSize(info.Width, info.Height), QSize(384, 230));
  std::string error;
  const QImage ours = IERenderMetafile(wmf.data(), wmf.size(), 384, 230, &error).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(ours.isNull()) << error;
  // The exact colours, opaque, whatever LibreOffice says.
  struct Spot {
    QPoint at;
    QColor colour;
  } spots[] = {{{10, 10}, QColor(0xE0, 0xF0, 0xFF)}, {{106, 115}, QColor(0xFF, 0x40, 0x40)},
               {{278, 150}, QColor(0x40, 0xC0, 0x40)}};
  for (const Spot& s : spots)
    EXPECT_EQ(ours.pixelColor(s.at).name(QColor::HexArgb).toStdString(), s.colour.name(QColor::HexArgb).toStdString())
        << s.at.x() << "," << s.at.y();

  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  ktv_test::ScratchDir dir("ktv_metafile_lo");
  ktv_test::WriteFileBytes(dir / "shapes.wmf", wmf);
  ASSERT_EQ(ktv_test::RunShell("cd " + dir.Path() + " && timeout 50 soffice -env:UserInstallation=file://" +
                               dir / "profile" + " --headless --convert-to png --outdir " + dir / "out" +
                               " shapes.wmf >/dev/null 2>&1"),
            0);
  const QImage page = QImage(QString::fromStdString(dir / "out/shapes.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(page.isNull());
  // LibreOffice puts the picture on a page: its frame is what is not white.
  const QRect frame = Extent(page, [](QColor c) { return c.red() < 250 || c.green() < 250 || c.blue() < 250; });
  ASSERT_LE(std::abs(frame.width() - 384), 2);
  ASSERT_LE(std::abs(frame.height() - 230), 2);
  const QImage lo = page.copy(frame);
  for (const Spot& s : spots) {
    const QColor a = ours.pixelColor(s.at), b = lo.pixelColor(s.at);
    EXPECT_LE(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()), 6)
        << s.at.x() << "," << s.at.y();
  }
  struct Shape {
    const char* name;
    std::function<bool(QColor)> wanted;
    int tolerance;
  } shapes[] = {
      {"circle", [](QColor c) { return c.red() > 230 && c.green() < 100 && c.blue() < 100; }, 2},
      {"triangle", [](QColor c) { return c.green() > 150 && c.red() < 120; }, 2},
      // Fonts differ a little; the word must sit inside the frame's bottom.
      {"word", [](QColor c) { return c.red() > 60 && c.red() < 170 && c.green() < 110 && c.blue() < 80; }, 4},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const QRect a = Extent(ours, s.wanted), b = Extent(lo, s.wanted);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    EXPECT_LE(std::abs(a.left() - b.left()), s.tolerance);
    EXPECT_LE(std::abs(a.right() - b.right()), s.tolerance);
    EXPECT_LE(std::abs(a.top() - b.top()), s.tolerance);
    EXPECT_LE(std::abs(a.bottom() - b.bottom()), s.tolerance);
  }
}

}  // namespace
