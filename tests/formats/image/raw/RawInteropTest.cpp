// Raw pixels beside ImageMagick's raw formats: its rgb, bgr, planar, grey
// and cmyk data read with zero differences (also with a header and aligned
// rows), ImageMagick reads what we write, and ktvtool converts raw input.
#include <gtest/gtest.h>

#include "formats/image/RasterTestSupport.h"
#include "formats/image/raw/RawBitmap.h"

using namespace raster_test;

namespace {

// Raw data carries no size, so these numbers stand in for it. The ImageMagick options below spell
// out 70x46 as text and have to change along with them.
constexpr int32_t kW = 70, kH = 46;  // the rose

struct Case {
  const char* name;
  std::string make;  // writes OUT
  TIEPixelFormat format;
  TIOBMPRAWChannelOrder order;
  TIOBMPRAWPlanes planes;
  // Row alignment in bits, header length in bytes.
  int32_t align, header;
  std::string reference;  // what ImageMagick reads as the same picture
};

std::unique_ptr<Decoded> ReadRawFile(const std::string& file, const Case& c) {
  auto d = std::make_unique<Decoded>();
  // Must precede the read: the codec takes size and pixel format from the bitmap, as the stream
  // holds pixels alone.
  d->bitmap.Allocate(kW, kH, c.format);
  d->params->SetBMPRAW_ChannelOrder(c.order);
  d->params->SetBMPRAW_Planes(c.planes);
  d->params->SetBMPRAW_RowAlign(c.align);
  d->params->SetBMPRAW_HeaderSize(c.header);
  Progress p;
  TFileStream s(file, TFileStream::Mode::Read);
  IERealRAWReadStream(s, d->bitmap, *d->params, p.rec);
  d->aborted = p.Aborted();
  return d;
}

// Puts a header of 100 bytes before the data and pads its rows of
// rowBytes to a multiple of 4.
std::string Padded(const std::string& in, int rowBytes) {
  // (-r) % 4 is the padding in Python, where the remainder isn't negative: 210 bytes a row give 2,
  // making 212, and 70 give 2, making 72. The header counts from 0 to 99, so reading it as pixels
  // would show up as differences. The script uses single quotes inside, because the shell gets it
  // in double quotes.
  return "/usr/bin/python3 -c \"import sys; d=open('" + in + "','rb').read(); r=" + std::to_string(rowBytes) +
         "; p=(-r)%4; sys.stdout.buffer.write(bytes(range(100))+b''.join(d[i:i+r]+bytes(p) for i in range(0,len(d),r)))\"";
}

}  // namespace

TEST(RawInterop, ImageMagickRawDataReadsWithoutDifferences) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing";
  ScratchDir dir;
  const std::string rgb = dir / "plain.rgb", grey = dir / "plain.gray";
  ASSERT_EQ(Shell("convert rose: -depth 8 rgb:" + rgb), 0);
  ASSERT_EQ(Shell("convert rose: -colorspace gray -depth 8 gray:" + grey), 0);
  // Grey cases are compared with the very grey file they were made from, so ImageMagick's
  // conversion from colour to grey can't cause a difference. Without a header it needs size and
  // depth on the command line.
  const std::string greyReference = "-size 70x46 -depth 8 gray:" + grey;
  const Case cases[] = {
      {"rgb", "cp " + rgb + " OUT", ie24RGB, coRGB, plInterleaved, 8, 0, "rose:"},
      {"bgr", "convert rose: -depth 8 bgr:OUT", ie24RGB, coBGR, plInterleaved, 8, 0, "rose:"},
      {"rgb planes", "convert rose: -depth 8 -interlace plane rgb:OUT", ie24RGB, coRGB, plPlanar, 8, 0, "rose:"},
      {"rgb, header and 32-bit rows", Padded(rgb, kW * 3) + " > OUT", ie24RGB, coRGB, plInterleaved, 32, 100, "rose:"},
      {"grey", "cp " + grey + " OUT", ie8g, coRGB, plInterleaved, 8, 0, greyReference},
      {"grey, header and 32-bit rows", Padded(grey, kW) + " > OUT", ie8g, coRGB, plInterleaved, 32, 100, greyReference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "data.raw";
    std::string command = c.make;
    // Puts the real path in place of the first OUT. The same data.raw is overwritten by each case.
    command.replace(command.find("OUT"), 3, file);
    ASSERT_EQ(ShellToFile(command), 0) << command;
    auto d = ReadRawFile(file, c);
    ASSERT_FALSE(d->aborted);
    const std::string raw = dir / "reference.rgba";
    // Brings the reference to 8-bit RGBA, the form DifferingPixels compares with, for colour and
    // grey alike.
    ASSERT_EQ(Shell("convert " + c.reference + " -depth 8 RGBA:" + raw), 0);
    EXPECT_EQ(DifferingPixels(d->bitmap, ReadBytes(raw)), 0);
  }
  // CMYK inks read and written again give the same bytes.
  const std::string cmyk = dir / "rose.cmyk";
  ASSERT_EQ(Shell("convert rose: -colorspace cmyk -depth 8 cmyk:" + cmyk), 0);
  // The make and reference strings stay empty, since ReadRawFile uses just the format and the
  // layout.
  auto d = ReadRawFile(cmyk, {"cmyk", "", ieCMYK, coRGB, plInterleaved, 8, 0, ""});
  ASSERT_FALSE(d->aborted);
  Progress p;
  TMemoryStream out;
  // Written with the parameters used for reading, so order, planes and alignment are the same in
  // both directions. The header length is 0, so the two files can match byte for byte.
  IERealRAWWriteStream(out, d->bitmap, *d->params, p.rec);
  EXPECT_EQ(out.Bytes(), ReadBytes(cmyk));
}

TEST(RawInterop, ImageMagickReadsWhatWeWrite) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  TIEBitmap photo = SyntheticPhoto(kW, kH);
  const struct {
    const char* name;
    TIOBMPRAWChannelOrder order;
    TIOBMPRAWPlanes planes;
    std::string read;  // ImageMagick's options before the file
  } cases[] = {
      {"rgb", coRGB, plInterleaved, "-size 70x46 -depth 8 rgb:"},
      {"bgr", coBGR, plInterleaved, "-size 70x46 -depth 8 bgr:"},
      {"planes", coRGB, plPlanar, "-size 70x46 -depth 8 -interlace plane rgb:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams params;
    // Alignment is left at its default, and ImageMagick expects rows without gaps. The default
    // therefore must add no padding: at 32 bits each row of 210 bytes would grow to 212 and shift
    // the picture.
    params.SetBMPRAW_ChannelOrder(c.order);
    params.SetBMPRAW_Planes(c.planes);
    Progress p;
    TMemoryStream out;
    IERealRAWWriteStream(out, photo, params, p.rec);
    ASSERT_FALSE(p.Aborted());
    const std::string file = dir / "ours.raw", raw = dir / "back.rgba";
    WriteBytes(file, out.Bytes());
    // -interlace would hold for the output too.
    ASSERT_EQ(Shell("convert " + c.read + file + " -interlace none -depth 8 RGBA:" + raw), 0);
    EXPECT_EQ(DifferingPixels(photo, ReadBytes(raw)), 0);
  }
}

TEST(RawInterop, KtvtoolConvertsRawInput) {
  if (!HaveTool("convert") || !HaveTool("compare")) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  const std::string ktvtool = std::string(KTV_BIN_DIR) + "/ktvtool";
  const std::string rgb = dir / "r.rgb", planes = dir / "p.rgb", out = dir / "out.png";
  ASSERT_EQ(Shell("convert rose: -depth 8 rgb:" + rgb), 0);
  ASSERT_EQ(Shell("convert rose: -depth 8 -interlace plane rgb:" + planes), 0);
  const struct {
    std::string input, options;
  } cases[] = {
      {rgb, "--raw 70x46:ie24RGB"},
      {planes, "--raw 70x46:ie24RGB --param BMPRAW_Planes=plPlanar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(Shell(ktvtool + " image convert " + c.input + " " + out + " " + c.options), 0);
    const std::string differing = Capture("compare -metric AE rose: " + out + " null:");
    // AE is the number of differing pixels. Some versions print more after it, so the text is cut
    // at the first space or line break; with neither, the whole text is compared.
    EXPECT_EQ(differing.substr(0, differing.find_first_of(" \n")), "0");
  }
  // A format name the tool doesn't accept must give a failing exit status.
  EXPECT_NE(Shell(ktvtool + " image convert " + rgb + " " + out + " --raw 70x46:ieLab"), 0);
  // 7000x46 in three channels would need 966000 bytes, but the file holds 9660. The short input
  // must be an error, not a partly filled picture.
  EXPECT_NE(Shell(ktvtool + " image convert " + rgb + " " + out + " --raw 7000x46:ie24RGB"), 0);
}
