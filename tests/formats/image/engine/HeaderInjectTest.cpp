// Header-only reads and metadata injection, through the engine and through
// ktvtool, checked with exiftool, djpeg and ImageMagick.
#include "formats/image/engine/RedorIvIO.h"

#include "components/imaging/IEException.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/EngineTestSupport.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/FileTypeIds.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::ReadFileBytes;
using ktv_test::RunShell;

// The tool is taken from the build folder, so the tests run the program just built and not an
// installed one.
std::string Ktvtool() { return std::string(KTV_BIN_DIR) + "/ktvtool"; }

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Makes a picture with ImageMagick; false when that failed.
bool Magick(const std::string& arguments, const std::string& out) {
  return RunShell("convert " + arguments + " " + Quote(out) + " >/dev/null 2>&1") == 0;
}

// The "key value" lines of ktvtool image info.
std::map<std::string, std::string> InfoLines(const std::string& output) {
  std::map<std::string, std::string> lines;
  size_t at = 0;
  while (at < output.size()) {
    const size_t end = output.find('\n', at);
    // A last line without a newline is still taken: the length then runs to the end of the text,
    // and the loop stops after storing it.
    const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t space = line.find(' ');
    // Splitting at the first space keeps later ones in the value: "size 356 x 167" gives the key
    // "size" and the value "356 x 167". Lines without a space are dropped, and a repeated key
    // keeps its last value.
    if (space != std::string::npos) lines[line.substr(0, space)] = line.substr(space + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

TEST(MetadataInjection, ExifFieldsReachExiftoolAndThePixelsStay) {
  for (const char* tool : {"convert", "exiftool", "djpeg"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempFolder dir;
  const std::string jpg = dir.Path("a.jpg");
  ASSERT_TRUE(Magick("-size 96x64 gradient:red-blue -quality 85", jpg));
  const std::string before = CommandOutput("djpeg -ppm " + Quote(jpg));
  // If djpeg failed both times, two empty outputs would compare equal, so the reference has to
  // hold something.
  ASSERT_FALSE(before.empty());
  // Each run of the tool is a separate process, so what the second injection keeps it must have
  // read from the file.
  ASSERT_EQ(RunShell(Ktvtool() + " image inject " + Quote(jpg) + " --param EXIF_Make=ACME --param EXIF_Model=Z1"), 0);
  EXPECT_EQ(CommandOutput("exiftool -s -s -s -Make -Model " + Quote(jpg)), "ACME\nZ1\n");
  EXPECT_TRUE(CommandOutput("djpeg -ppm " + Quote(jpg)) == before) << "the image data changed";
  // A second injection keeps what the first wrote beside the new field.
  ASSERT_EQ(RunShell(Ktvtool() + " image inject " + Quote(jpg) + " --param EXIF_Software=Tarn"), 0);
  // Make comes from the first run and Software from the second.
  EXPECT_EQ(CommandOutput("exiftool -s -s -s -Make -Software " + Quote(jpg)), "ACME\nTarn\n");
}

// A JPEG saved at a new resolution writes it into its APP13 resolution
// record too, as exiftool reads it.
TEST(MetadataInjection, SavedResolutionReachesThePhotoshopRecord) {
  for (const char* tool : {"convert", "exiftool"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempFolder dir;
  const std::string plain = dir.Path("plain.jpg"), jpg = dir.Path("app13.jpg"), out = dir.Path("o.jpg");
  ASSERT_TRUE(Magick("-size 32x24 gradient:red-blue -density 72 -units PixelsPerInch", plain));
  // Photoshop's image resources after SOI: a resolution record of 72 dpi.
  const std::vector<uint8_t> body = ReadFileBytes(plain);
  // The resource is built by hand: the signature with its zero byte, the 8BIM mark, the id 0x03ED
  // and an empty name padded to two bytes. The zeros are added as characters or with explicit
  // lengths because a plain literal would end at the first one.
  std::string app13 = std::string("Photoshop 3.0") + '\0' + "8BIM" + "\x03\xED" + std::string(2, '\0');
  // The data size is 16, for the two eight-byte halves added by the loop.
  app13 += std::string("\0\0\0\x10", 4);
  // Each half starts with 72 as 16.16 fixed point, 00 48 00 00, followed by two unit fields of 1.
  // The first pass is horizontal, the second vertical.
  for (int i = 0; i < 2; ++i) app13 += std::string("\0\x48\0\0\0\x01\0\x01", 8);
  // The two bytes of SOI have to stay in front; the new segment goes right behind them and the
  // rest of the file follows.
  std::string file(body.begin(), body.begin() + 2);
  file += "\xFF\xED";
  // The length is big endian and counts its own two bytes but not the marker: 42 bytes of content
  // give 44, written as 00 2C.
  file += char((app13.size() + 2) >> 8);
  file += char((app13.size() + 2) & 255);
  file += app13;
  file.append(body.begin() + 2, body.end());
  std::ofstream(jpg, std::ios::binary) << file;
  // Confirms that exiftool accepts the handmade record, so a failure after saving points to the
  // engine.
  ASSERT_EQ(CommandOutput("exiftool -s -s -s -Photoshop:XResolution -Photoshop:YResolution " + Quote(jpg)), "72\n72\n");
  TRedorIvIO io;
  ASSERT_TRUE(io.LoadFromFile(jpg, false)) << io.LastError();
  io.GetParams().SetDpiX(300);
  io.GetParams().SetDpiY(300);
  ASSERT_TRUE(io.SaveToFile(out)) << io.LastError();
  EXPECT_EQ(CommandOutput("exiftool -s -s -s -Photoshop:XResolution -Photoshop:YResolution " + Quote(out)),
            "300\n300\n");
}

TEST(MetadataInjection, TiffGetsTheFieldsAndKeepsItsPixels) {
  for (const char* tool : {"convert", "exiftool"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempFolder dir;
  const std::string tif = dir.Path("a.tif");
  ASSERT_TRUE(Magick("-size 40x30 gradient:green-yellow -compress lzw", tif));
  // Decoding to raw RGB compares the pixels only, since the file itself has to change when fields
  // are added.
  const std::string before = CommandOutput("convert " + Quote(tif) + " rgb:-");
  ASSERT_EQ(RunShell(Ktvtool() + " image inject " + Quote(tif) + " --param EXIF_Make=ACME --param EXIF_Model=Z1"), 0);
  EXPECT_EQ(CommandOutput("exiftool -s -s -s -Make -Model " + Quote(tif)), "ACME\nZ1\n");
  EXPECT_TRUE(CommandOutput("convert " + Quote(tif) + " rgb:-") == before) << "the image data changed";
}

TEST(MetadataInjection, OtherFormatsAreRefusedAndLeftAsTheyWere) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempFolder dir;
  const std::string png = dir.Path("png.jpg");
  // The "png:" prefix makes ImageMagick write PNG in spite of the .jpg name, so the refusal must
  // rest on the content.
  ASSERT_TRUE(Magick("-size 8x8 xc:white", "png:" + png));
  const Bytes original = ReadFileBytes(png);
  // The shell's wait status carries the exit code in its second byte, so exit code 1 reads as 256.
  EXPECT_EQ(RunShell(Ktvtool() + " image inject " + Quote(png) + " --param EXIF_Make=ACME 2>/dev/null"), 1 << 8);
  EXPECT_EQ(ReadFileBytes(png), original);
  // The engine's own injectors refuse it as well.
  TRedorIvIO io;
  io.Params().SetEXIF_Make("ACME");
  // Marks the block as holding EXIF, so the refusals below cannot be put down to having nothing to
  // write.
  io.Params().SetEXIF_HasEXIFData(true);
  EXPECT_FALSE(io.InjectJpegEXIF(png));
  EXPECT_FALSE(io.InjectTIFFEXIF(png));
  EXPECT_EQ(ReadFileBytes(png), original);
  TMemoryStream in(original), out;
  EXPECT_FALSE(io.InjectJpegEXIFStream(in, out));
  // A refused stream injection must not have written even a partial header.
  EXPECT_EQ(out.Size(), 0);
}

// A reader's exception during a header read reaches the caller, with no
// file type left in the block; a header that does not read answers false.
TEST(HeaderRead, ReaderExceptionsReachTheCaller) {
  constexpr int32_t kType = 40000;
  // Registers a temporary format whose reader does nothing but throw, which makes the failure
  // independent of any real codec.
  IEFileFormatAdd(std::make_unique<TIEFileFormatInfo>(
      kType, "Throwing test format", "KTVTHROW", false, 0,
      [](TStream&, TIEBitmap&, TIOParams&, TProgressRec&, bool) { throw EIEException("reader failed"); }, nullptr,
      nullptr));
  const Bytes bytes = {1, 2, 3, 4};
  TMemoryStream stream(bytes);
  TRedorIvIO io;
  // A try block is used instead of EXPECT_THROW so that the message can be checked too.
  try {
    io.ParamsFromStream(stream, kType);
    ADD_FAILURE() << "no exception";
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "reader failed");
  }
  EXPECT_EQ(io.Params().FileType(), 0);
  // The format table is shared with the other tests, so the row has to go again.
  IEFileFormatRemove(kType);
  TMemoryStream again(bytes);
  // The same four bytes are no JPEG; here the answer is false, not an exception, and the type
  // stays 0.
  EXPECT_FALSE(io.ParamsFromStream(again, int32_t(ioJPEG)));
  EXPECT_EQ(io.Params().FileType(), 0);
}

TEST(HeaderRead, GivesWhatAFullLoadGives) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempFolder dir;
  const struct {
    const char* name;
    const char* magick;
  } cases[] = {
      {"a.jpg", "-size 33x21 xc:red -density 150 -units PixelsPerInch"},
      {"a.png", "-size 17x9 xc:blue -density 72 -units PixelsPerInch"},
      {"a.gif", "-delay 10 -size 12x10 xc:red xc:lime xc:blue"},
      {"a.tif", "-size 20x16 xc:red xc:lime xc:blue -density 200 -units PixelsPerInch"},
      {"a.bmp", "-size 31x7 xc:gray"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Path(c.name);
    ASSERT_TRUE(Magick(c.magick, file));
    const auto full = InfoLines(CommandOutput(Ktvtool() + " image info " + Quote(file)));
    const auto header = InfoLines(CommandOutput(Ktvtool() + " image info --header " + Quote(file)));
    for (const char* key : {"type", "size", "resolution", "frames"}) {
      EXPECT_FALSE(full.count(key) == 0) << key;
      // A key missing from the header output reads as an empty string and one missing from the
      // full output as "?", so two missing keys cannot pass as equal.
      EXPECT_EQ(header.count(key) ? header.at(key) : "", full.count(key) ? full.at(key) : "?") << key;
    }
    // The pixel format is absent from a header read, which also shows that the option took effect.
    EXPECT_EQ(header.count("pixel-format"), 0u);
  }
  const std::string emf = std::string(KTV_TEST_DATA) + "/metafile/office.emf";
  EXPECT_EQ(InfoLines(CommandOutput(Ktvtool() + " image info --header " + Quote(emf)))["size"], "356 x 167");
}

TEST(HeaderRead, ExtensionOrContentAndEmptyInput) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempFolder dir;
  const std::string png = dir.Path("png.jpg");
  ASSERT_TRUE(Magick("-size 8x6 xc:white", "png:" + png));
  TRedorIvIO io;
  EXPECT_FALSE(io.ParamsFromFile(png, true));  // read as the extension's JPEG
  EXPECT_EQ(io.Params().FileType(), 0);
  // With false the content decides, so the same file is now recognised as PNG with its 8 x 6 size.
  ASSERT_TRUE(io.ParamsFromFile(png, false)) << io.LastError();
  EXPECT_EQ(io.Params().FileType(), ioPNG);
  EXPECT_EQ(io.Params().Width(), 8);
  EXPECT_EQ(io.Params().Height(), 6);
  int finished = 0;
  io.OnFinishWork = [&](TRedorIvIO&) { ++finished; };
  // Gives the call a valid pointer, so the length of 0 is the only thing wrong with the input.
  const uint8_t nothing = 0;
  EXPECT_FALSE(io.ParamsFromBuffer(&nothing, 0));
  // Empty input is turned away before any work starts, so the finish callback must not run.
  EXPECT_EQ(finished, 0);
  // The text is 19 bytes long, and the temporary holding it lives until the call has returned.
  EXPECT_FALSE(io.ParamsFromBuffer(Text("not an image at all").data(), 19));
  EXPECT_EQ(io.Params().FileType(), 0);
}

}  // namespace
