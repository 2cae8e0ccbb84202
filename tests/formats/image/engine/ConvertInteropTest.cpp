// Conversions between the lossless formats whose codecs are wired, checked
// pixel by pixel against ImageMagick's decode of the source, and ktvtool's
// image commands. Pairs whose codec is not wired yet, and machines without
// ImageMagick, skip.
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/EngineTestSupport.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/RedorIvIO.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The shell returns 0 only if both programs are found; their paths are thrown away.
bool HaveImageMagick() { return std::system("command -v compare >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") == 0; }

// Two things can be absent: the adapter for the format, and the read or write function inside it.
// The null check has to come first.
bool Wired(const std::string& ext, bool write) {
  const TIECodecAdapter* a = IECodecAdapterOf(IEExtToFileFormat(ext));
  return a && (write ? bool(a->Write) : bool(a->Read));
}

// Runs a command and returns what it prints. The status is the raw value from pclose, so only a
// comparison with 0 is meaningful. In a pipeline both the status and the joined stderr belong to
// the last command. If popen fails, status keeps the value the caller had in it.
std::string Shell(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return {};
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  status = ::pclose(p);
  return out;
}

std::string Ktvtool() { return std::string(KTV_BIN_DIR) + "/ktvtool"; }

// What "ktvtool image convert IN OUT" does, in this process: one program
// start per pair would cost more than the conversion.
bool Convert(const std::string& in, const std::string& out) {
  TRedorIvIO io;
  return io.LoadFromFile(in, true) && io.SaveToFile(out);
}

TEST(ImageEngineConvert, LosslessPairsKeepEveryPixel) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  const char* formats[] = {"png", "bmp", "tga", "pcx", "ppm", "tif"};
  TempFolder dir;
  const std::string reference = dir.Path("reference.png");
  int status = 0;
  // At 17 pixels a row takes 51 bytes, not a multiple of 4, so mistakes in row padding show up.
  // The gradient makes rows differ, which reveals a flipped image.
  Shell("convert -size 17x13 gradient:red-blue -type TrueColor -depth 8 " + reference, status);
  ASSERT_EQ(status, 0);
  int tried = 0;
  for (const char* from : formats) {
    if (!Wired(from, false)) continue;
    const std::string source = dir.Path(std::string("source.") + from);
    if (std::string(from) == "tga") {
      // ImageMagick 6 writes a bottom-left Targa file with its top row first
      // (and reads it back the same way): netpbm writes the source instead.
      if (std::system("command -v pngtopnm >/dev/null 2>&1 && command -v ppmtotga >/dev/null 2>&1") != 0) continue;
      Shell("pngtopnm " + reference + " | ppmtotga -rgb -norle > " + source, status);
    } else {
      Shell("convert " + reference + " " + source, status);
    }
    ASSERT_EQ(status, 0) << from;
    for (const char* to : formats) {
      if (!Wired(to, true)) continue;
      // The name holds both formats, so no pair can pass on a file left by an earlier one.
      const std::string target = dir.Path(std::string("from-") + from + "." + to);
      ASSERT_TRUE(Convert(source, target)) << from << " -> " << to;
      // The AE metric is the number of pixels that differ, and compare prints it on stderr, which
      // Shell joins to the output. The null: target discards the difference picture. The status is
      // not checked here, only the number.
      const std::string differing = Shell("compare -metric AE " + reference + " " + target + " null:", status);
      // The number may be followed by a space or a line end, so the text is cut at the first of
      // these: "0 (0)" gives "0".
      EXPECT_EQ(differing.substr(0, differing.find_first_of(" \n")), "0") << from << " -> " << to;
      ++tried;
    }
  }
  // Pairs without a codec are passed over silently, so a run that compared nothing is reported as
  // skipped and not as passed.
  if (tried == 0) GTEST_SKIP() << "no lossless codec wired yet";
}

TEST(ImageEngineConvert, SaveWithoutWriterFailsAndLeavesNoFile) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  // The order matters: the test uses the first format that can be read and then returns, so one
  // source is enough.
  const char* readable[] = {"png", "bmp", "tga", "pcx", "ppm", "tif", "jpg", "gif"};
  TempFolder dir;
  for (const char* ext : readable) {
    if (!Wired(ext, false)) continue;
    const std::string source = dir.Path(std::string("in.") + ext);
    int status = 0;
    Shell("convert -size 8x8 xc:green " + source, status);
    ASSERT_EQ(status, 0);
    // A second target exists before the conversion. A failed save must leave its content alone,
    // while the first target must not appear at all.
    const std::string kept = dir.File("kept.cur", Text("not replaced"));
    Shell(Ktvtool() + " image convert " + source + " " + dir.Path("out.cur"), status);
    EXPECT_NE(status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("out.cur")));
    Shell(Ktvtool() + " image convert " + source + " " + kept, status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(ReadFileBytes(kept), Text("not replaced"));
    return;
  }
  GTEST_SKIP() << "no readable codec wired yet";
}

}  // namespace

namespace {

TEST(ImageEngineTool, DetectAndFilterCommands) {
  TempFolder dir;
  const std::string png = dir.File("png.jpg", Pad(B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), 40));
  const std::string unknown = dir.File("unknown.jpg", Pad(Text("nothing"), 40));
  // The expected text is the numeric format code and a line end. The rows show 8 for PNG content,
  // 0 for unknown and 3 for the format taken from .jpg, the same 3 that selects the JPEG filter
  // below.
  struct Case {
    std::string file, method, printed;
  } cases[] = {
      {png, "content", "8\n"}, {png, "verify", "0\n"}, {png, "fallback", "8\n"},
      {unknown, "content", "0\n"}, {unknown, "verify", "0\n"}, {unknown, "fallback", "3\n"},
  };
  int status = 0;
  for (const Case& c : cases)
    EXPECT_EQ(Shell(Ktvtool() + " image detect --method " + c.method + " " + c.file, status), c.printed)
        << c.file << " " << c.method;
  EXPECT_EQ(Shell(Ktvtool() + " image filter --save --default 3", status),
            "JPEG Image (*.jpeg;*.jpg)|*.jpeg;*.jpg;*.jpe;*.jif;*.jfif\n");
  EXPECT_EQ(status, 0);
  // The expected text is 52 characters long up to and including the bar, so the full pattern list
  // after it may change without breaking this check.
  EXPECT_EQ(Shell(Ktvtool() + " image filter --open", status).substr(0, 52),
            "All Image Files (*.jpeg;*.png;*.bmp;*.tif;*.gif...)|");
  // The content is not an image although the name ends in .jpg, so the command has to report
  // failure through its exit status.
  Shell(Ktvtool() + " image info " + unknown, status);
  EXPECT_NE(status, 0);
}

}  // namespace
