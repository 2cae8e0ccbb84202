// The TIFF and EPS picture classes against libtiff's own reading
// (tiff2rgba) of files made by tiffcp, fax2tiff, netpbm and ImageMagick,
// and damaged files.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>

#include "formats/common/Stream.h"
#include "formats/picture/FileFormatList.h"
#include "formats/picture/TIFFGraphic.h"
#include "support/ExternalTools.h"

using namespace ktv::picture;

namespace {

// The braces let one redirection silence a whole "a && b" chain. The chain stops at its first
// failing command and takes that command's status, so a failure in any step gives false.
bool RunTool(const std::string& command) { return ktv_test::RunShell("{ " + command + "; } >/dev/null 2>&1") == 0; }

// GTEST_SKIP returns from the function it stands in, which is why this is a macro and not a helper
// function. The function using it must return void; a skip in SetUp also keeps the test body from
// running.
#define REQUIRE_TOOLS(...)                                                                    \
  for (const char* tool : {__VA_ARGS__})                                                      \
    if (!ktv_test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";

// libtiff's reading of a file as 8-bit RGBA rows (top row first).
std::vector<uint8_t> LibtiffRGBA(const ktv_test::ScratchDir& dir, const std::string& file) {
  // Both names are reused by each call, so the old raw file is removed first: the bytes read at
  // the end can then only come from this conversion. Paths go between single quotes and must not
  // contain one.
  const std::string rgba = dir / "reference.tif", raw = dir / "reference.rgba";
  std::remove(raw.c_str());
  // The raw output has no header, so a good result is width * height * 4 bytes, 70 * 46 * 4 =
  // 12880 for the unscaled rose. If either tool fails the result is empty, which callers must
  // treat as a failure.
  if (!RunTool("tiff2rgba -c none '" + file + "' '" + rgba + "' && convert '" + rgba + "' -depth 8 RGBA:'" + raw + "'"))
    return {};
  return ktv_test::ReadFileBytes(raw);
}

// Pixels whose channels differ from the reference by more than tolerance.
int64_t DifferingPixels(const QImage& decoded, const std::vector<uint8_t>& reference, int tolerance) {
  // Format_RGBA8888 fixes the order of the bytes in memory as R, G, B, A on any platform, the
  // order the reference has. Comparing the decoder's own format byte by byte would mix up
  // channels.
  const QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
  // A reference of another size, an empty one included, cannot be compared. -1 is never a valid
  // count, so a caller expecting 0 fails instead of reading past the end of the reference.
  if (int64_t(reference.size()) != int64_t(rgba.width()) * rgba.height() * 4) return -1;
  int64_t differing = 0;
  for (int y = 0; y < rgba.height(); ++y) {
    const uint8_t* ours = rgba.constScanLine(y);
    const uint8_t* theirs = reference.data() + size_t(y) * rgba.width() * 4;
    for (int x = 0; x < rgba.width() * 4; x += 4) {
      bool same = true;
      // The bytes are promoted to int before the subtraction, so 3 - 5 gives -2 and not 254. A
      // pixel counts once however many of its channels are off, and alpha is compared like a
      // colour.
      for (int c = 0; c < 4; ++c) same = same && std::abs(ours[x + c] - theirs[x + c]) <= tolerance;
      differing += same ? 0 : 1;
    }
  }
  return differing;
}

// The mean channel difference from the reference.
double MeanDifference(const QImage& decoded, const std::vector<uint8_t>& reference) {
  const QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
  // 256 is more than two bytes can differ by, so it fails any sensible limit. The test for an
  // empty reference also keeps the division at the end from being by zero.
  if (int64_t(reference.size()) != int64_t(rgba.width()) * rgba.height() * 4 || reference.empty()) return 256;
  double sum = 0;
  for (int y = 0; y < rgba.height(); ++y)
    for (int x = 0; x < rgba.width() * 4; ++x)
      sum += std::abs(rgba.constScanLine(y)[x] - reference[size_t(y) * rgba.width() * 4 + size_t(x)]);
  // Alpha bytes are part of the average. A pixel off by 4 in each colour with equal alpha gives (4
  // + 4 + 4 + 0) / 4 = 3, so the limits in the case table are for four channels, not three.
  return sum / double(reference.size());
}

// gtest builds a new fixture for each test, so each one starts with its own scratch folder holding
// just the two sources: r.tif in colour and bw.tif in black and white. Tests may overwrite or add
// files there without affecting one another.
class PictureTiff : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("tiffcp", "tiff2rgba", "convert", "pnmtotiff");
    InitializePictureClasses();
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can take r.tif and
    // bw.tif as present. The source is left uncompressed, so that each case chooses its own coding
    // with tiffcp.
    ASSERT_TRUE(RunTool("cd '" + std::string(dir.Path()) + "' && convert rose: -depth 8 -compress none r.tif"));
    ASSERT_TRUE(RunTool("cd '" + std::string(dir.Path()) +
                    "' && convert rose: -monochrome pbm:bw.pbm && pnmtotiff bw.pbm > bw.tif"));
  }
  ktv_test::ScratchDir dir{"ktv_picture"};
};

// Every case makes c.tif in the scratch folder; tolerance is the largest
// channel difference allowed: our 16-bit narrowing (v * 255 div 65535, where
// libtiff shifts right by 8), CMYK and CIE L*a*b* formulas (no white-point
// adaptation and no display gamma: up to 80 apart, 39 on average on the
// rose) and JPEG decoding (chroma replicated where libjpeg interpolates: up
// to 56 apart at colour edges, 2 on average) are not libtiff's; libtiff
// rounds unassociated alpha by 1.
TEST_F(PictureTiff, DecodesAsLibtiffDoes) {
  // A row with three values gets the mean limit 0.5. With tolerance 0 the pixel check already
  // forces a mean of 0, so the mean matters only for the tolerant rows: a JPEG channel may be off
  // by 60 at an edge, but an error spread over the whole picture breaks the limit of 3.
  const struct {
    const char* name;
    const char* command;
    int tolerance;
    double mean = 0.5;  // the mean channel difference allowed
  } cases[] = {
      {"none", "tiffcp -c none r.tif c.tif", 0},
      {"lzw", "tiffcp -c lzw r.tif c.tif", 0},
      {"lzw predictor", "tiffcp -c lzw:2 r.tif c.tif", 0},
      {"zip", "tiffcp -c zip r.tif c.tif", 0},
      {"zip predictor", "tiffcp -c zip:2 r.tif c.tif", 0},
      {"packbits", "tiffcp -c packbits r.tif c.tif", 0},
      {"jpeg", "tiffcp -c jpeg -r 16 r.tif c.tif", 60, 3},
      {"jpeg tiled", "tiffcp -c jpeg -t -w 16 -l 16 r.tif c.tif", 60, 3},
      {"jpeg grey", "convert rose: -colorspace Gray -depth 8 g.tif && tiffcp -c jpeg g.tif c.tif", 2, 0.5},
      {"tiled", "tiffcp -t -w 16 -l 16 r.tif c.tif", 0},
      {"big-endian", "tiffcp -B r.tif c.tif", 0},
      {"separate planes", "tiffcp -p separate r.tif c.tif", 0},
      {"strips of 7 rows", "tiffcp -r 7 -c lzw r.tif c.tif", 0},
      {"g3", "tiffcp -c g3 bw.tif c.tif", 0},
      {"g3 2d", "tiffcp -c g3:2d bw.tif c.tif", 0},
      {"g4", "tiffcp -c g4 bw.tif c.tif", 0},
      {"g4 lsb2msb", "tiffcp -c g4 -f lsb2msb bw.tif c.tif", 0},
      // FillOrder 2 reverses the bits of every stored byte, whatever the coding.
      {"none lsb2msb", "tiffcp -c none -f lsb2msb r.tif c.tif", 0},
      {"bilevel lsb2msb", "tiffcp -c none -f lsb2msb bw.tif c.tif", 0},
      {"lzw predictor lsb2msb", "tiffcp -c lzw:2 -f lsb2msb r.tif c.tif", 0},
      {"zip lsb2msb", "tiffcp -c zip -f lsb2msb r.tif c.tif", 0},
      {"packbits tiled lsb2msb", "tiffcp -c packbits -t -w 16 -l 16 -f lsb2msb r.tif c.tif", 0},
      {"jpeg lsb2msb", "tiffcp -c jpeg -r 16 -f lsb2msb r.tif c.tif", 60, 3},
      {"fax2tiff", "tiffcp -c g3 -r 1000 bw.tif g3.tif && /usr/bin/python3 -c \"import tifffile; "
                   "p = tifffile.TiffFile('g3.tif').pages[0]; d = open('g3.tif', 'rb').read(); "
                   "open('g3.raw', 'wb').write(d[p.dataoffsets[0]:p.dataoffsets[0] + p.databytecounts[0]])\" && "
                   "fax2tiff -M -X 70 -o c.tif g3.raw", 0},
      {"grey", "convert rose: -colorspace Gray -depth 8 c.tif", 0},
      {"grey 4-bit", "convert rose: -colorspace Gray -depth 4 c.tif", 0},
      {"palette 4-bit", "convert rose: -colors 16 -type Palette c.tif", 1},
      {"palette 8-bit", "convert rose: -colors 200 -type Palette c.tif", 1},
      {"palette 8-bit lzw big-endian", "convert rose: -colors 200 -type Palette r8.tif && tiffcp -B -c lzw r8.tif c.tif", 1},
      {"grey 2-bit", "convert rose: -colorspace Gray -depth 2 c.tif", 0},
      {"grey 16-bit", "convert rose: -colorspace Gray -depth 16 c.tif", 1},
      {"rgba", "convert rose: -alpha set -channel A -evaluate set 50% +channel c.tif", 1},
      {"lab", "convert rose: -colorspace Lab c.tif", 80, 40},
      {"lab 16-bit", "convert rose: -colorspace Lab -depth 16 c.tif", 80, 40},
      {"separate planes lzw predictor", "tiffcp -p separate -c lzw:2 r.tif c.tif", 0},
      {"separate planes tiled", "tiffcp -p separate -t -w 16 -l 16 -c zip r.tif c.tif", 0},
      {"tiled g4", "tiffcp -c g4 -t -w 32 -l 16 bw.tif c.tif", 0},
      {"rgb 16-bit big-endian lzw predictor", "convert rose: -depth 16 r16.tif && tiffcp -B -c lzw:2 r16.tif c.tif", 1},
      {"cmyk", "convert rose: -colorspace CMYK c.tif", 2},
      {"rgb 16-bit", "convert rose: -depth 16 c.tif", 1},
      // Odd widths, every sample count of the 8-bit predictor, long LZW
      // strings (flat areas), planar 16-bit with the predictor. Grey and
      // alpha decodes to grey: the alpha is opaque here.
      {"odd width lzw predictor", "convert rose: -resize 331x97! -depth 8 o.tif && tiffcp -c lzw:2 o.tif c.tif", 0},
      {"odd width tiled lzw predictor",
       "convert rose: -resize 331x97! -depth 8 o.tif && tiffcp -c lzw:2 -t -w 32 -l 16 o.tif c.tif", 0},
      {"grey and alpha lzw predictor",
       "convert rose: -resize 331x97! -colorspace Gray -alpha opaque -depth 8 o.tif && tiffcp -c lzw:2 o.tif c.tif", 1},
      {"rgba lzw predictor",
       "convert rose: -alpha set -channel A -evaluate set 50% +channel o.tif && tiffcp -c lzw:2 o.tif c.tif", 1},
      {"flat areas lzw", "convert -size 3001x40 xc:'#336699' -depth 8 o.tif && tiffcp -c lzw o.tif c.tif", 0},
      {"gradient lzw predictor", "convert -size 1001x64 gradient:red-blue -depth 8 o.tif && tiffcp -c lzw:2 o.tif c.tif", 0},
      {"rgb 16-bit separate planes lzw predictor",
       "convert rose: -resize 97x31! -depth 16 -interlace plane -compress lzw -define tiff:predictor=2 c.tif", 1},
      {"odd width jpeg", "convert rose: -resize 331x97! -depth 8 o.tif && tiffcp -c jpeg -r 16 o.tif c.tif", 60, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "c.tif";
    // Each case writes the same name. Without this, a command that wrote nothing but reported
    // success would leave the previous case's file to be tested again under the new name.
    std::remove(file.c_str());
    // A failing tool or an empty reference ends the whole test, because there is nothing to
    // compare with. An exception from the loader below only fails its own case, and the loop goes
    // on with the next coding.
    ASSERT_TRUE(RunTool("cd '" + std::string(dir.Path()) + "' && " + c.command));
    const std::vector<uint8_t> reference = LibtiffRGBA(dir, file);
    ASSERT_FALSE(reference.empty());
    TTIFFGraphic tiff;
    try {
      tiff.LoadFromFile(file);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // The count must be exactly 0: a positive value is the number of pixels beyond the tolerance,
    // and -1 says the decoded size does not match the reference.
    EXPECT_EQ(DifferingPixels(tiff.toQImage(), reference, c.tolerance), 0);
    EXPECT_LE(MeanDifference(tiff.toQImage(), reference), c.mean);

    EXPECT_EQ(tiff.ImageProperties().ImageCount, 1u);
  }
}

TEST_F(PictureTiff, PropertiesOfTheFirstDirectory) {
  // Each tiffcp option comes back as a property below: -B as ioBigEndian, -c lzw:2 as ctLZW with
  // predictor 2, and -t with -w 16 as ioTiled and a TileWidth of 16.
  ASSERT_TRUE(RunTool("cd '" + std::string(dir.Path()) + "' && tiffcp -B -c lzw:2 -t -w 16 -l 16 r.tif c.tif"));
  TTIFFGraphic tiff;
  TMemoryStream stream(ktv_test::ReadFileBytes(dir / "c.tif"));
  stream.SetPosition(0);
  ASSERT_TRUE(tiff.ReadImageProperties(stream, 0));
  // Reading the properties must leave the stream where it was, so that a caller can look at a file
  // first and then load it from the same stream. The second call further down relies on this too.
  EXPECT_EQ(stream.Position(), 0);
  const TImageProperties& p = tiff.ImageProperties();
  EXPECT_EQ(p.Width, 70);
  EXPECT_EQ(p.Height, 46);
  EXPECT_EQ(p.Compression, ctLZW);
  EXPECT_EQ(p.ColorScheme, csRGB);
  EXPECT_EQ(p.Predictor, 2);
  // Only the two expected bits are compared. Other option bits may be set without failing the
  // test.
  EXPECT_EQ(p.Options & (ioTiled | ioBigEndian), ioTiled | ioBigEndian);
  EXPECT_EQ(p.TileWidth, 16u);
  EXPECT_FALSE(tiff.ReadImageProperties(stream, 1));  // no second image
}

TEST_F(PictureTiff, EPSPreviewDecodesThroughTheRegistry) {
  REQUIRE_TOOLS("pnmtops", "epstool");
  const std::string d = dir.Path();
  ASSERT_TRUE(RunTool("cd '" + d + "' && convert rose: r.ppm && pnmtops -noturn r.ppm > r.ps"));
  // Group 3, uncompressed colour and PackBits colour previews.
  for (const char* preview : {"--add-tiff-preview --device tiffg3", "--add-tiff6u-preview", "--add-tiff6p-preview"}) {
    SCOPED_TRACE(preview);
    // p.eps is deleted before each run, so a preview kind that epstool fails to write cannot pass
    // with the file of the previous kind.
    ASSERT_TRUE(RunTool("cd '" + d + "' && rm -f p.eps && epstool " + preview + " r.ps p.eps"));
    TPicture picture;
    picture.LoadFromFile(dir / "p.eps");
    ASSERT_NE(picture.Graphic(), nullptr);
    // TPicture was given only a path, so this checks that it picked the EPS class for the file by
    // itself.
    EXPECT_EQ(picture.Graphic()->ClassType(), TEPSGraphic::ClassInfo());
    EXPECT_GT(picture.Graphic()->Width(), 0);
    // The preview alone, as libtiff reads it.
    const std::vector<uint8_t> eps = ktv_test::ReadFileBytes(dir / "p.eps");
    ASSERT_GT(eps.size(), 30u);
    // The binary EPS header holds the offset of the TIFF preview at byte 20 and its length at byte
    // 24, low byte first. The top byte is cast before the shift because 128 << 24 does not fit in
    // an int.
    const uint32_t at = eps[20] | eps[21] << 8 | eps[22] << 16 | uint32_t(eps[23]) << 24;
    const uint32_t length = eps[24] | eps[25] << 8 | eps[26] << 16 | uint32_t(eps[27]) << 24;
    // The sum is taken in 64 bits: two large 32-bit values could wrap to a small number, pass this
    // check and make the copy below run outside the vector.
    ASSERT_LE(uint64_t(at) + length, eps.size());
    ktv_test::WriteFileBytes(dir / "preview.tif", std::vector<uint8_t>(eps.begin() + at, eps.begin() + at + length));
    EXPECT_EQ(DifferingPixels(picture.Graphic()->toQImage(), LibtiffRGBA(dir, dir / "preview.tif"), 0), 0);
  }
  // Without the magic: the EPS message.
  std::vector<uint8_t> broken = ktv_test::ReadFileBytes(dir / "p.eps");
  // p.eps is still the file of the last preview kind in the loop. Only its first byte changes, so
  // the refusal can only come from the signature and not from the preview data.
  broken[0] = 0;
  ktv_test::WriteFileBytes(dir / "broken.eps", broken);
  try {
    TEPSGraphic graphic;
    graphic.LoadFromFile(dir / "broken.eps");
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected EPS image format.");
  }
}

// A damaged file may still decode or may throw EInvalidGraphic; both count as clean. Another
// exception type escapes from attempt and fails the test, as does a crash.
TEST_F(PictureTiff, DamagedFilesFailCleanly) {
  for (const char* command : {"tiffcp -c lzw r.tif c.tif", "tiffcp -c g4 bw.tif c.tif",
                              "tiffcp -c jpeg -t -w 16 -l 16 r.tif c.tif", "tiffcp -p separate -c zip:2 r.tif c.tif",
                              "tiffcp -t -w 16 -l 16 -c packbits r.tif c.tif",
                              "convert rose: -colors 16 -type Palette -compress lzw c.tif"}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(RunTool("cd '" + std::string(dir.Path()) + "' && " + command));
    const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(dir / "c.tif");
    auto attempt = [](const std::vector<uint8_t>& data) {
      TTIFFGraphic tiff;
      try {
        tiff.LoadFromMemory(data.data(), int64_t(data.size()), 0);
      } catch (const EInvalidGraphic&) {
      }
    };
    // The cuts fall at an empty file, inside the 8-byte header, one byte past it, within the body,
    // and 4 bytes before the end.
    for (size_t keep : {size_t(0), size_t(4), size_t(9), bytes.size() / 3, bytes.size() / 2, bytes.size() - 4})
      attempt(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep)));
    // The seed is fixed, so each run damages the same places and a failure can be repeated. It is
    // not reset between copies, which is what makes the 48 copies differ.
    uint32_t seed = 11;
    for (int i = 0; i < 48; ++i) {
      std::vector<uint8_t> copy = bytes;
      for (int k = 0; k < 4; ++k) {
        seed = seed * 1103515245u + 12345u;
        // The bits above 8 choose the byte and bits 4 to 6 choose the bit in it; the lowest bits
        // of such a generator repeat after a few steps and are not used. The first step gives
        // 3548745448, so bit 6 of byte 13862286 modulo the size is flipped.
        copy[(seed >> 8) % copy.size()] ^= uint8_t(1u << ((seed >> 4) & 7));
      }
      attempt(copy);
    }
  }
  // A compression no codec knows: the unsupported message with its number.
  std::vector<uint8_t> patchedFile = ktv_test::ReadFileBytes(dir / "r.tif");
  // The offsets below are put together low byte first and patchedTag writes the same way, so the
  // file must be little-endian. The size check covers the directory offset in bytes 4 to 7.
  ASSERT_TRUE(patchedFile.size() > 8 && patchedFile[0] == 'I');
  const uint32_t ifd = patchedFile[4] | patchedFile[5] << 8 | patchedFile[6] << 16 | uint32_t(patchedFile[7]) << 24;
  ASSERT_LT(ifd + 2u, patchedFile.size());
  const unsigned entries = patchedFile[ifd] | patchedFile[ifd + 1] << 8;
  // Compressions no reader decodes (old-style JPEG among them): the
  // unsupported message with the number; a colour map of the wrong count.
  const auto patchedTag = [&](uint16_t tag, uint16_t type, uint32_t count, uint16_t value) {
    std::vector<uint8_t> copy = patchedFile;
    // A directory is a 2-byte count followed by 12-byte entries. Entry i ends at ifd + 2 + 12 * (i
    // + 1), and that end must lie within the copy before the entry is touched.
    for (unsigned i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= copy.size(); ++i) {
      uint8_t* entry = copy.data() + ifd + 2 + 12 * i;
      if ((entry[0] | entry[1] << 8) != 259) continue;
      entry[0] = uint8_t(tag), entry[1] = uint8_t(tag >> 8), entry[2] = uint8_t(type), entry[3] = 0;
      for (int k = 0; k < 4; ++k) entry[4 + k] = uint8_t(count >> (8 * k));
      // A 16-bit value stands in the first two of the entry's four value bytes, so 99 is written
      // as 99, 0.
      entry[8] = uint8_t(value), entry[9] = uint8_t(value >> 8);
    }
    return copy;
  };
  const struct {
    std::vector<uint8_t> file;
    const char* message;
  } refused[] = {
      {patchedTag(259, 3, 1, 99), "Cannot load image. Compression method 99 is unsupported for TIF/TIFF files."},
      {patchedTag(259, 3, 1, 6), "Cannot load image. Compression method 6 is unsupported for TIF/TIFF files."},
  };
  for (const auto& r : refused) {
    try {
      TTIFFGraphic graphic;
      graphic.LoadFromMemory(r.file.data(), int64_t(r.file.size()), 0);
      ADD_FAILURE() << r.message;
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
  ASSERT_TRUE(RunTool("cd '" + std::string(dir.Path()) + "' && convert rose: -colors 16 -type Palette p.tif"));
  std::vector<uint8_t> palette = ktv_test::ReadFileBytes(dir / "p.tif");
  const uint32_t pifd = palette[4] | palette[5] << 8 | palette[6] << 16 | uint32_t(palette[7]) << 24;
  ASSERT_LT(pifd + 2u, palette.size());
  // Without this flag a file lacking a colour map would be loaded undamaged, and the test would
  // blame the loader for not throwing.
  bool shortened = false;
  for (unsigned i = 0, n = palette[pifd] | palette[pifd + 1] << 8; i < n && pifd + 14 + 12 * i <= palette.size(); ++i) {
    uint8_t* entry = palette.data() + pifd + 2 + 12 * i;
    if ((entry[0] | entry[1] << 8) != 320) continue;
    // The map has 3 values for each of 16 colours, 48 in all, and 45 is 3 * 15. Both fit in the
    // low byte of the count, so changing that one byte is enough.
    entry[4] = 45;  // 15 colours of 16
    shortened = true;
  }
  ASSERT_TRUE(shortened);
  EXPECT_THROW(TTIFFGraphic().LoadFromMemory(palette.data(), int64_t(palette.size()), 0), EInvalidGraphic);
  // Not a TIFF at all: the invalid-image message for TIF/TIFF.
  const std::vector<uint8_t> junk(64, 'x');
  TTIFFGraphic tiff;
  try {
    tiff.LoadFromMemory(junk.data(), int64_t(junk.size()), 0);
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected TIF/TIFF image format.");
  }
}

}  // namespace

namespace {

// A little-endian TIFF of one strip at offset 8 holding data.
std::vector<uint8_t> OneStripTiff(uint32_t width, uint32_t height, uint16_t compression, uint16_t bps, uint16_t spp,
                                  uint16_t photometric, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  // Numbers are written low byte first to match the "II" mark: u16(259) appends 3, 1. A 32-bit
  // value is its low half followed by its high half.
  const auto u16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  // The directory follows the data, so its offset is the 8 header bytes plus the data: 16 for the
  // 8 bytes of the CMYK case.
  u32(uint32_t(8 + data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // Each row is tag, type and value, with type 3 for 16 bits and 4 for 32 bits. TIFF wants the
  // tags in ascending order. Rows per strip is not given, which by default puts the whole image in
  // one strip.
  const uint32_t entries[][3] = {{256, 4, width},     {257, 4, height}, {258, 3, bps}, {259, 3, compression},
                                 {262, 3, photometric}, {273, 4, 8},      {277, 3, spp}, {279, 4, uint32_t(data.size())}};
  // This count must be changed together with the table above, or a reader takes the wrong bytes
  // for the offset of the next directory.
  u16(8);
  for (const auto& e : entries) {
    u16(e[0]), u16(e[1]), u32(1);
    // The value field is four bytes wide whatever the type, so a 16-bit value is padded with zeros
    // after it.
    if (e[1] == 3) u16(e[2]), u16(0);
    else u32(e[2]);
  }
  u32(0);
  return out;
}

}  // namespace

// A small file declaring a large image: the rows its data reaches are
// decoded, the rest are left blank (0) without being converted.
TEST(PictureTiffLargeImage, RowsBeyondTheDataAreBlank) {
  // LZW: clear, 'A', 'B', 'C', end of information, as 9-bit codes.
  std::vector<uint8_t> lzw;
  uint64_t bits = 0;
  int count = 0;
  for (uint32_t code : {256u, 65u, 66u, 67u, 257u}) bits = bits << 9 | code, count += 9;
  // Five 9-bit codes make 45 bits, so 3 zero bits are added to reach 48, or 6 bytes. The shift has
  // to come before count is updated, since both use the old count; the outer % 8 adds nothing when
  // the bits already fill whole bytes.
  bits <<= (8 - count % 8) % 8, count += (8 - count % 8) % 8;
  for (int at = count - 8; at >= 0; at -= 8) lzw.push_back(uint8_t(bits >> at));
  const struct {
    const char* name;
    uint16_t compression, spp, photometric;
    std::vector<uint8_t> data;
    std::vector<uint8_t> firstRow;  // the bitmap's first bytes
  } cases[] = {
      {"uncompressed grey", 1, 1, 1, {7, 8, 9}, {7, 8, 9}},
      {"lzw grey", 5, 1, 1, lzw, {'A', 'B', 'C'}},
      // CMYK 0 is white; the rows without data stay black.
      {"uncompressed cmyk", 1, 4, 5, {0, 0, 0, 0, 255, 0, 0, 0}, {255, 255, 255, 255, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These files are at most 118 bytes long yet declare 400 million pixels, so work done for rows
    // without data would show up as a very slow test.
    const uint32_t width = 20000, height = 20000;
    const std::vector<uint8_t> file = OneStripTiff(width, height, c.compression, 8, c.spp, c.photometric, c.data);
    TTIFFGraphic tiff;
    tiff.LoadFromMemory(file.data(), int64_t(file.size()), 0);
    ASSERT_EQ(tiff.Width(), int32_t(width));
    ASSERT_EQ(tiff.Height(), int32_t(height));
    const uint8_t* first = tiff.ScanLine(0);
    // Only the pixels backed by data are compared. In the CMYK case six bytes are two pixels of
    // three bytes: white, then full cyan, which leaves 255, 255, 0 because red is stored last.
    EXPECT_EQ(std::vector<uint8_t>(first, first + c.firstRow.size()), c.firstRow);
    // The rows next to the data, the middle one and the last are sampled; checking all 20000 would
    // read the entire bitmap.
    for (int32_t row : {1, 2, int32_t(height) / 2, int32_t(height) - 1}) {
      const uint8_t* line = tiff.ScanLine(row);
      EXPECT_TRUE(std::all_of(line, line + tiff.RowBytes(), [](uint8_t b) { return b == 0; })) << "row " << row;
    }
  }
}
