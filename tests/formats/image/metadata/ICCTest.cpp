/*
 * Exercises a colour profile object from raw bytes up to pixel conversion. Hand-built headers
 * probe how far the text getters trust a buffer, then the built-in profiles serve as known good
 * input for the stream, assignment and transform cases. A profile has to be loaded or assigned
 * before it can convert, and conversions take a second profile as their target. The last case
 * sends a profile through external tools and loads the result, and is skipped where those tools
 * are missing.
 */
#include "formats/image/metadata/ICC.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Builds 128 zero bytes with the colour space at offset 16 and "XYZ " at 20, then appends the tag
// count big-endian, so 5000 (0x1388) becomes 00 00 13 88. The space must be four characters long,
// or the later fields shift.
std::string Header(const char* space, uint32_t tagCount) {
  std::string h(128, '\0');
  h.replace(16, 4, space);
  h.replace(20, 4, "XYZ ");
  for (int i = 0; i < 4; ++i) h.push_back(char(tagCount >> (8 * (3 - i))));
  return h;
}

TEST(ICC, InformationStringsNeedATagTable) {
  TIEICC p;
  std::string tiny(128, '\0');
  p.LoadFromBuffer(tiny.data(), tiny.size());
  EXPECT_EQ(p.InputColorSpace(), "");
  // The count promises 5000 tags but the buffer ends right after it, at 132 bytes. The header
  // strings and the raw bytes stay available, while the description is empty and the profile does
  // not count as valid.
  std::string many = Header("RGB ", 5000);
  p.LoadFromBuffer(many.data(), many.size());
  EXPECT_EQ(p.InputColorSpace(), "RGB ");
  EXPECT_EQ(p.OutputColorSpace(), "XYZ ");
  EXPECT_EQ(p.Description(), "");
  EXPECT_EQ(p.RawLength(), int(many.size()));
  EXPECT_FALSE(p.IsValid());
}

TEST(ICC, DescriptionIsBoundedByItsTag) {
  // One desc tag whose text has no terminator inside the tag.
  std::string raw = Header("RGB ", 1);
  raw += "desc";
  // After the signature raw holds 136 bytes; the offset and size fields add 8, so the tag data
  // starts at 144.
  uint32_t offset = uint32_t(raw.size() + 8), size = 16;
  for (uint32_t v : {offset, size})
    for (int i = 0; i < 4; ++i) raw.push_back(char(v >> (8 * (3 - i))));
  raw += "desc" + std::string(8, '\0') + "ABCD";  // 16 bytes, text without its zero
  TIEICC p;
  p.LoadFromBuffer(raw.data(), raw.size());
  EXPECT_EQ(p.Description(), "");
  // Turning the D into a zero puts the terminator on the last byte of the tag, and the same text
  // now reads as ABC.
  raw.back() = '\0';
  p.LoadFromBuffer(raw.data(), raw.size());
  EXPECT_EQ(p.Description(), "ABC");
}

TEST(ICC, BuiltInProfilesOpenAndDescribeThemselves) {
  struct Case {
    bool (TIEICC::*assign)();
    const char* space;
    const char* description;
  } cases[] = {{&TIEICC::Assign_sRGBProfile, "RGB ", "sRGB IEC61966-2.1"},
               {&TIEICC::Assign_AdobeRGB1998, "RGB ", "Adobe RGB (1998)"},
               {&TIEICC::Assign_CMYKProfile, "CMYK", "CMYK press (built in)"}};
  for (const auto& c : cases) {
    TIEICC p;
    ASSERT_TRUE((p.*c.assign)()) << c.description;
    EXPECT_TRUE(p.IsValid());
    EXPECT_EQ(p.InputColorSpace(), c.space);
    EXPECT_EQ(p.Description(), c.description);
  }
}

TEST(ICC, StreamRoundTripAndAssign) {
  TIEICC src;
  ASSERT_TRUE(src.Assign_sRGBProfile());
  // Writer and reader have to be given the same flag; the two settings are separate stream forms.
  for (bool standard : {true, false}) {
    std::string s;
    src.SaveToStream(s, standard);
    TIEICC back;
    ByteReader r(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    ASSERT_TRUE(back.LoadFromStream(r, standard));
    EXPECT_EQ(back.RawBytes(), src.RawBytes());
  }
  const std::string lying("\xE8\x03\x00\x00", 4);  // a length of 1000 with no bytes behind it
  ByteReader r(reinterpret_cast<const uint8_t*>(lying.data()), lying.size());
  TIEICC back;
  EXPECT_FALSE(back.LoadFromStream(r, false));
  TIEICC empty, target;
  // The target is filled first, so the checks show that assigning an empty profile clears the old
  // bytes.
  target.Assign_sRGBProfile();
  target.Assign(empty);
  EXPECT_EQ(target.RawLength(), 0);
  EXPECT_FALSE(target.IsValid());
}

TEST(ICC, CheckTransformMatchesTheColourSpace) {
  TIEICC cmyk;
  ASSERT_TRUE(cmyk.Assign_CMYKProfile());
  EXPECT_FALSE(cmyk.CheckTransform(iecmsRGB));
  EXPECT_TRUE(cmyk.CheckTransform(iecmsCMYK));
  EXPECT_FALSE(cmyk.CheckTransform(10));
  // An empty profile has no colour space to contradict, so the check passes; true does not mean
  // that a profile is loaded.
  TIEICC none;
  EXPECT_TRUE(none.CheckTransform(iecmsGray8));
}

TEST(ICC, TransformsPixelsAndBitmaps) {
  TIEICC srgb, adobe;
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  ASSERT_TRUE(adobe.Assign_AdobeRGB1998());
  // Two RGB pixels, white then black. The last argument of Transform counts pixels, not bytes, and
  // the checks leave a margin for rounding.
  uint8_t in[6] = {255, 255, 255, 0, 0, 0}, out[6] = {};
  ASSERT_TRUE(srgb.Transform(adobe, iecmsRGB, iecmsRGB, 0, 0, in, out, 2));
  EXPECT_GE(out[0], 250);
  EXPECT_LE(out[3], 5);
  srgb.FreeTransform();
  // The flag stays true after the transform is freed, so it does not tell whether one is still
  // held.
  EXPECT_TRUE(srgb.IsApplied());

  TIEBitmap bmp(2, 1, ie24RGB);
  bmp.SetPixelRGB(0, 0, CreateRGB(255, 0, 0));
  TIEICC labProfile;
  ASSERT_TRUE(labProfile.Assign_LabProfile());
  EXPECT_EQ(labProfile.InputColorSpace(), "Lab ");
  ASSERT_TRUE(srgb.ConvertBitmap(bmp, ieCIELab, labProfile));
  EXPECT_EQ(bmp.PixelFormat(), ieCIELab);
  // The a and b channels are signed, hence int8_t; byte 0 is L and byte 1 is a.
  const auto* lab = reinterpret_cast<const int8_t*>(bmp.GetScanLine(0));
  EXPECT_GT(lab[1], 50);  // red has a strongly positive a

  // In place only between layouts of one size; rows are checked against the format.
  TIEBitmap rgb(3, 1, ie24RGB);
  // Three pixels take 9 bytes as BGR but 12 as CMYK, so this pair is refused, while BGR to RGB
  // keeps the size.
  EXPECT_FALSE(srgb.Apply2(rgb, iecmsBGR, iecmsCMYK, srgb, 0, 0));
  EXPECT_TRUE(srgb.Apply2(rgb, iecmsBGR, iecmsRGB, srgb, 0, 0));
  TIEBitmap grey(3, 1, ie8g), converted;
  // A grey row holds one byte per pixel, so reading it as BGR would need three times the pixels it
  // has.
  EXPECT_FALSE(srgb.Apply(grey, iecmsBGR, converted, iecmsBGR, ie24RGB, srgb, 0, 0));

  TIEBitmap mono(2, 2, ie1g);
  EXPECT_FALSE(srgb.ConvertBitmap(mono, ie24RGB, srgb));
  EXPECT_EQ(mono.PixelFormat(), ie1g);
}

// A profile extracted by an independent tool loads and reports its description.
TEST(ICC, ProfileExtractedByExiftoolLoads) {
  if (std::system("command -v exiftool >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "exiftool or ImageMagick missing";
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("ktv_icc_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  TIEICC srgb;
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the shell command reads it.
    std::ofstream(dir / "p.icc", std::ios::binary).write(srgb.RawBytes().data(), std::streamsize(srgb.RawLength()));
  }
  std::string cmd = "cd " + dir.string() +
                    " && convert -size 4x4 xc:red -profile p.icc img.jpg 2>/dev/null"
                    " && exiftool -icc_profile -b img.jpg > out.icc 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  TIEICC loaded;
  ASSERT_TRUE(loaded.LoadFromFile((dir / "out.icc").string()));
  EXPECT_TRUE(loaded.IsValid());
  EXPECT_EQ(loaded.Description(), "sRGB IEC61966-2.1");
  fs::remove_all(dir);
}

}  // namespace
