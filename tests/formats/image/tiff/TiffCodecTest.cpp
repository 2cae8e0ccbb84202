// The TIFF strip codecs and the container on crafted data: round trips at
// the edges of each code, and damaged files that must fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffCodecs.h"
#include "formats/image/tiff/TiffToolSupport.h"

namespace {

std::vector<uint8_t> Lzw(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  TIETiffLZWEncoder e(out);
  // Fed in uneven pieces, as rows come.
  for (size_t i = 0; i < data.size(); i += 777) e.Encode(data.data() + i, std::min<size_t>(777, data.size() - i));
  e.Finish();
  return out;
}

TEST(TiffLzw, RoundTripsAcrossWidthChangesAndTableResets) {
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> inputs;
  inputs.push_back(std::vector<uint8_t>(256, 0));  // runs: KwKwK codes
  std::vector<uint8_t> pairs;
  for (int i = 0; i < 200000; ++i) pairs.push_back(uint8_t(rng()));  // many table resets
  inputs.push_back(pairs);
  std::vector<uint8_t> text;
  for (int i = 0; i < 50000; ++i) text.push_back(uint8_t("abcabcabd"[i % 9] + (i / 5000)));
  inputs.push_back(text);
  inputs.push_back({42});
  for (const auto& in : inputs) {
    const std::vector<uint8_t> code = Lzw(in);
    ASSERT_GE(code.size(), 2u);
    EXPECT_EQ(code[0], 0x80);  // ClearCode in 9 bits, high bit first
    std::vector<uint8_t> back;
    ASSERT_TRUE(TIFFLZWDecode(code.data(), code.size(), in.size(), 1, back)) << in.size();
    EXPECT_EQ(back, in) << in.size();
  }
}

TEST(TiffLzw, DamagedStreamsFailWithoutReadingPastTheData) {
  // A code after ClearCode that is not a byte; a table that overflows.
  const std::vector<uint8_t> badAfterClear = {0x80, 0x7F, 0xF0, 0x00};
  std::vector<uint8_t> out;
  EXPECT_FALSE(TIFFLZWDecode(badAfterClear.data(), badAfterClear.size(), 100, 1, out));
  // Codes that run out early yield what was decoded.
  std::vector<uint8_t> code = Lzw(std::vector<uint8_t>(1000, 9));
  code.resize(code.size() / 2);
  EXPECT_TRUE(TIFFLZWDecode(code.data(), code.size(), 1000, 1, out));
  EXPECT_LT(out.size(), 1000u);
  for (uint8_t b : out) EXPECT_EQ(b, 9);
}

// Codes written high bit first, the width growing one code early as TIFF
// LZW does; Clear resets it.
std::vector<uint8_t> LzwCodes(const std::vector<int>& codes) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0, width = 9, next = 258;
  bool first = true;
  for (int code : codes) {
    acc = acc << width | uint64_t(code), bits += width;
    while (bits >= 8) bits -= 8, out.push_back(uint8_t(acc >> bits));
    if (code == 256) {
      width = 9, next = 258, first = true;
      continue;
    }
    if (first) {
      first = false;
      continue;
    }
    if (next < 4096) ++next;
    if (next >= (1 << width) - 1 && width < 12) ++width;
  }
  if (bits) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

// What a damaged strip yields, with each choice of what a bad code does.
TEST(TiffLzw, DamagedCodesStopOrAreSkipped) {
  std::vector<int> full = {256};
  for (int i = 0; i < 3839; ++i) full.push_back('x');  // strings 258 to 4095, no clear
  full.push_back('y');
  full.push_back('z');
  const struct {
    const char* name;
    std::vector<int> codes;
    std::string stop, skip;
    bool damaged;  // under Stop
  } cases[] = {
      {"a string defined by its own code", {256, 'a', 258, 257}, "aaa", "aaa", false},
      {"a code beyond the table ends the strip", {256, 'a', 'b', 260, 'c', 257}, "ab", "abc", false},
      {"a string code first after a clear", {256, 300, 'c', 'd', 257}, "", "cd", true},
      {"two clears in a row", {256, 256, 'e', 257}, "", "e", true},
      {"a full table without a clear", full, std::string(3839, 'x') + "y", std::string(3839, 'x') + "yz", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> code = LzwCodes(c.codes);
    for (const TLZWDamage mode : {TLZWDamage::Stop, TLZWDamage::Skip}) {
      std::vector<uint8_t> out(5000, 0);
      bool damaged = false;
      out.resize(TIFFLZWDecodeInto(code.data(), code.size(), out.data(), out.size(), mode, &damaged));
      const std::string& want = mode == TLZWDamage::Stop ? c.stop : c.skip;
      EXPECT_EQ(std::string(out.begin(), out.end()), want) << (mode == TLZWDamage::Stop ? "stop" : "skip");
      if (mode == TLZWDamage::Stop) {
        EXPECT_EQ(damaged, c.damaged);
      }
    }
    // Room for less than the strip: cut where the room ends.
    std::vector<uint8_t> small(2);
    EXPECT_EQ(TIFFLZWDecodeInto(code.data(), code.size(), small.data(), small.size(), TLZWDamage::Skip),
              std::min<size_t>(2, c.skip.size()));
  }
}

TEST(TiffPackBits, RunsAndLiteralsStayInsideTheRow) {
  std::vector<uint8_t> out;
  const uint8_t row[] = {1, 1, 1, 1, 1, 2, 3};
  PackBitsEncode(row, sizeof row, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{uint8_t(-4), 1, 1, 2, 3}));
  // A run longer than the row: only the row's bytes, the rest of the run dropped.
  const uint8_t longRun[] = {uint8_t(-9), 7, 0, 5};
  uint8_t dest[4] = {};
  EXPECT_EQ(PackBitsDecode(longRun, sizeof longRun, dest, 4), 2u);
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + 4), (std::vector<uint8_t>{7, 7, 7, 7}));
  // A literal cut by the end of the data.
  const uint8_t cut[] = {5, 1, 2};
  uint8_t d2[6] = {};
  EXPECT_EQ(PackBitsDecode(cut, sizeof cut, d2, 6), 3u);
}

TEST(TiffFax, EveryModeRoundTripsRowsOfAnyWidth) {
  std::mt19937 rng(3);
  for (int width : {1, 2, 5, 7, 8, 9, 63, 64, 65, 1728, 2000, 2561}) {
    const size_t rowBytes = size_t(width + 7) / 8;
    std::vector<std::vector<uint8_t>> rows;
    for (int r = 0; r < 12; ++r) {
      std::vector<uint8_t> row(rowBytes);
      // Long runs, short runs, all white, all black.
      for (int x = 0; x < width; ++x) {
        const bool black = r == 2 ? false : r == 3 ? true : ((x / (1 + r * 3 + int(rng() % 5))) & 1);
        if (black) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
      }
      rows.push_back(row);
    }
    for (TIEFaxMode mode : {TIEFaxMode::MH, TIEFaxMode::G3_1D, TIEFaxMode::G3_2D, TIEFaxMode::G4})
      for (int fillOrder : {1, 2}) {
        std::vector<uint8_t> data;
        TIEFaxEncoder enc(mode, width, fillOrder, data);
        for (const auto& row : rows) enc.EncodeRow(row.data());
        enc.Finish();
        TIEFaxDecoder dec(mode, data.data(), data.size(), width, fillOrder);
        for (size_t r = 0; r < rows.size(); ++r) {
          std::vector<uint8_t> got(rowBytes);
          dec.DecodeRow(got.data());
          // Pad bits after the last pixel carry nothing.
          if (width & 7) got.back() &= uint8_t(0xFF << (8 - (width & 7)));
          ASSERT_EQ(got, rows[r]) << "width " << width << " mode " << int(mode) << " fill " << fillOrder << " row " << r;
        }
      }
  }
}

TEST(TiffFax, KnownCodesOfTheStandard) {
  // A white 1728-pixel row: make-up 1728 (010011011) and terminating 0 (00110101).
  std::vector<uint8_t> data;
  std::vector<uint8_t> white(216, 0);
  TIEFaxEncoder enc(TIEFaxMode::MH, 1728, 1, data);
  enc.EncodeRow(white.data());
  enc.Finish();
  EXPECT_EQ(data, (std::vector<uint8_t>{0x4D, 0x9A, 0x80}));
  // A one-row Group 4 strip ends with two EOLs and zero padding.
  data.clear();
  TIEFaxEncoder g4(TIEFaxMode::G4, 8, 1, data);
  const uint8_t row = 0;
  g4.EncodeRow(&row);
  g4.Finish();
  EXPECT_EQ(data, (std::vector<uint8_t>{0x80, 0x08, 0x00, 0x80}));
  // Garbage decodes to some row without running past the data.
  const std::vector<uint8_t> junk = {0x00, 0x00, 0x00, 0x01, 0xFF, 0x13};
  for (TIEFaxMode mode : {TIEFaxMode::MH, TIEFaxMode::G3_1D, TIEFaxMode::G3_2D, TIEFaxMode::G4}) {
    TIEFaxDecoder dec(mode, junk.data(), junk.size(), 300, 1);
    std::vector<uint8_t> out(38);
    for (int r = 0; r < 5; ++r) dec.DecodeRow(out.data());
  }
}

TEST(TiffDeflate, TruncatedStreamKeepsWhatInflated) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 7);
  std::vector<uint8_t> z = IEZCompress(data.data(), data.size(), 2);
  EXPECT_EQ(IEZDecompress(z.data(), z.size(), 0, 1 << 20), data);
  z.resize(z.size() / 2);
  const std::vector<uint8_t> part = IEZDecompress(z.data(), z.size(), 0, 1 << 20);
  EXPECT_LT(part.size(), data.size());
  EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin()));
  // Into a strip buffer: whole, cut short, and longer than the strip.
  std::vector<uint8_t> strip(1000, 0xEE);
  const std::vector<uint8_t> whole = IEZCompress(data.data(), data.size(), 1);
  EXPECT_EQ(IEZDecompressInto(whole.data(), whole.size(), strip.data(), strip.size()), 1000u);
  EXPECT_EQ(strip, data);
  EXPECT_EQ(IEZDecompressInto(z.data(), z.size(), strip.data(), strip.size()), part.size());
  std::vector<uint8_t> small(600);
  EXPECT_EQ(IEZDecompressInto(whole.data(), whole.size(), small.data(), small.size()), 600u);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), data.begin()));
  // A bomb stops at the limit.
  std::vector<uint8_t> zeros(1 << 22, 0);
  z = IEZCompress(zeros.data(), zeros.size(), 2);
  EXPECT_EQ(IEZDecompress(z.data(), z.size(), 0, 4096).size(), 4096u);
}

// A little-endian TIFF built entry by entry.
struct Builder {
  std::vector<uint8_t> b;
  Builder() { b = {'I', 'I', 42, 0, 0, 0, 0, 0}; }
  void U16(uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
  void U32(uint32_t v) { U16(uint16_t(v)), U16(uint16_t(v >> 16)); }
  void Put32(size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
  // A directory of (tag, type, count, value) entries; returns its offset and
  // the position of its next link.
  std::pair<uint32_t, size_t> Dir(const std::vector<std::array<uint32_t, 4>>& entries) {
    const uint32_t at = uint32_t(b.size());
    U16(uint16_t(entries.size()));
    for (const auto& e : entries) U16(uint16_t(e[0])), U16(uint16_t(e[1])), U32(e[2]), U32(e[3]);
    const size_t link = b.size();
    U32(0);
    return {at, link};
  }
};

// An 8 x 2 grey page whose pixels sit at offset 8 (in the header gap we
// extend), with extra entries.
std::vector<uint8_t> GreyPage(std::vector<std::array<uint32_t, 4>> extra = {}, uint32_t compression = 1,
                              uint32_t drop = 0) {
  Builder t;
  for (int i = 0; i < 16; ++i) t.b.push_back(uint8_t(i * 16));
  std::vector<std::array<uint32_t, 4>> e = {{256, 3, 1, 8}, {257, 3, 1, 2},     {258, 3, 1, 8}, {259, 3, 1, compression},
                                            {262, 3, 1, 1}, {273, 4, 1, 8},     {277, 3, 1, 1}, {278, 3, 1, 2},
                                            {279, 4, 1, 16}};
  for (const auto& x : extra) {
    bool replaced = false;
    for (auto& y : e)
      if (y[0] == x[0]) y = x, replaced = true;
    if (!replaced) e.push_back(x);
  }
  e.erase(std::remove_if(e.begin(), e.end(), [&](const auto& y) { return y[0] == drop; }), e.end());
  std::sort(e.begin(), e.end());
  const auto [dir, link] = t.Dir(e);
  t.Put32(4, dir);
  return t.b;
}

bool ReadPage(const std::vector<uint8_t>& file, TIEBitmap& bitmap, int32_t& pages, int page = 0) {
  TMemoryStream s(file);
  TIOParams params;
  params.SetImageIndex(page);
  params.SetNativePixelFormat(true);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIFFReadStream(&bitmap, s, pages, params, progress, false, nullptr, true, false, false, false);
  return !aborting;
}

TEST(TiffReader, DamagedAndUnsupportedPagesFail) {
  TIEBitmap bitmap;
  int32_t pages = 0;
  ASSERT_TRUE(ReadPage(GreyPage(), bitmap, pages));
  EXPECT_EQ(bitmap.PixelFormat(), ie8g);
  EXPECT_EQ(bitmap.GetScanLine(1)[7], 240);
  // A BitsPerSample value past the sample count describes nothing.
  TIEBitmap extraDepth;
  ASSERT_TRUE(ReadPage(GreyPage({{258, 3, 2, 8 | 1 << 16}}), extraDepth, pages));
  EXPECT_EQ(extraDepth.GetScanLine(1)[7], 240);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } bad[] = {
      {"differing BitsPerSample", GreyPage({{258, 3, 2, 8 | 16 << 16}, {277, 3, 1, 2}})},
      {"unknown compression", GreyPage({}, 34712)},
      {"strip past the end", GreyPage({{273, 4, 1, 100000}})},
      {"huge width", GreyPage({{256, 4, 1, 0x7FFFFFFF}})},
      {"zero height", GreyPage({{257, 3, 1, 0}})},
      {"CIELab samples", GreyPage({{262, 3, 1, 8}})},
      {"not TIFF", std::vector<uint8_t>(64, 'x')},
      {"header only", std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0}},
  };
  for (const auto& c : bad) {
    TIEBitmap b;
    EXPECT_FALSE(ReadPage(c.file, b, pages)) << c.name;
  }
  // Every prefix of a good file fails or reads, never crashes.
  const std::vector<uint8_t> good = GreyPage();
  for (size_t n = 0; n < good.size(); ++n) {
    TIEBitmap b;
    ReadPage(std::vector<uint8_t>(good.begin(), good.begin() + long(n)), b, pages);
  }
}

// A one-sample page without PhotometricInterpretation is BlackIsZero grey,
// as libtiff reads it; a bilevel one stays WhiteIsZero.
TEST(TiffReader, MissingPhotometricOfOneSampleIsGrey) {
  TIEBitmap grey;
  int32_t pages = 0;
  const std::vector<uint8_t> file = GreyPage({}, 1, 262);
  ASSERT_TRUE(ReadPage(file, grey, pages));
  ASSERT_EQ(grey.PixelFormat(), ie8g);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(grey.GetScanLine(1)[x], (8 + x) * 16);
  // One float sample a pixel: 0.25 and 1.0.
  std::vector<uint8_t> floats = GreyPage({{258, 3, 1, 32}, {339, 3, 1, 3}, {256, 3, 1, 2}}, 1, 262);
  const float values[4] = {0.25f, 1.0f, 0.0f, 0.5f};
  std::memcpy(&floats[8], values, sizeof values);
  TIEBitmap f;
  ASSERT_TRUE(ReadPage(floats, f, pages));
  ASSERT_EQ(f.PixelFormat(), ie32f);
  EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(f.GetScanLine(0))[1], 1.0f);
  EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(f.GetScanLine(1))[1], 0.5f);
  if (ktv_test::HaveTool("tiff2rgba")) {
    ktv_test::ScratchDir dir("ktv_tiff_photometric");
    const std::string in = dir / "grey.tif", out = dir / "rgba.tif";
    ktv_test::WriteFileBytes(in, file);
    ASSERT_EQ(ktv_test::RunShell("tiff2rgba -c none '" + in + "' '" + out + "'"), 0);
    TIEBitmap rgba;
    ASSERT_TRUE(ReadPage(ktv_test::ReadFileBytes(out), rgba, pages));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(rgba.GetPixelRGB(x, y).g, grey.GetScanLine(y)[x]) << x << "," << y;
  }
}

// CIE L*a*b* and ICC L*a*b* (a and b offset by 128) pages of the same
// colours give the bitmap's own conversion of them, pixel for pixel.
TEST(TiffReader, LabPagesGiveTheBitmapsConversion) {
  const std::vector<std::array<uint32_t, 4>> lab = {{256, 3, 1, 5}, {257, 3, 1, 1}, {262, 3, 1, 8},
                                                    {277, 3, 1, 3}, {278, 3, 1, 1}, {279, 4, 1, 15}};
  const std::vector<uint8_t> cie = GreyPage(lab);
  std::vector<std::array<uint32_t, 4>> iccTags = lab;
  iccTags[2] = {262, 3, 1, 9};
  std::vector<uint8_t> icc = GreyPage(iccTags);
  for (size_t k = 0; k < 5; ++k) icc[8 + 3 * k + 1] ^= 0x80, icc[8 + 3 * k + 2] ^= 0x80;
  TIEBitmap want(5, 1, ieCIELab);
  std::memcpy(want.GetScanLine(0), &cie[8], 15);
  for (const std::vector<uint8_t>* file : {&cie, static_cast<const std::vector<uint8_t>*>(&icc)}) {
    TIEBitmap got;
    int32_t pages = 0;
    ASSERT_TRUE(ReadPage(*file, got, pages));
    ASSERT_EQ(got.PixelFormat(), ie24RGB);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(got.GetPixelRGB(x, 0), want.GetPixelRGB(x, 0)) << (file == &icc) << " " << x;
  }
}

// RGB words of one 16-bit sample are 5-5-5 colour, each part widened to
// the full byte (31 is 255).
TEST(TiffReader, FiveFiveFiveWordsReachTheFullByte) {
  std::vector<uint8_t> file = GreyPage({{256, 3, 1, 4}, {258, 3, 1, 16}, {262, 3, 1, 2}});
  const uint16_t words[8] = {0x7FFF, 0x0000, 0x7C00, 0x03E0, 0x001F, 0x4210, 0x0421, 0x2D6B};
  std::memcpy(&file[8], words, sizeof words);
  TIEBitmap b;
  int32_t pages = 0;
  ASSERT_TRUE(ReadPage(file, b, pages));
  const TRGB expected[8] = {CreateRGB(255, 255, 255), CreateRGB(0, 0, 0), CreateRGB(255, 0, 0),
                            CreateRGB(0, 255, 0),     CreateRGB(0, 0, 255), CreateRGB(132, 132, 132),
                            CreateRGB(8, 8, 8),       CreateRGB(90, 90, 90)};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.GetPixelRGB(i % 4, i / 4), expected[i]) << i;
}

TEST(TiffReader, DirectoryChainsThatLoopOrPointLowStop) {
  // Three directories, the third linking back to the first.
  std::vector<uint8_t> file = GreyPage();
  Builder t;
  t.b = file;
  const uint32_t first = *reinterpret_cast<const uint32_t*>(&file[4]);
  const size_t firstLink = first + 2 + 12 * 9;
  auto [second, secondLink] = t.Dir({{256, 3, 1, 8}, {257, 3, 1, 2}, {273, 4, 1, 8}, {279, 4, 1, 16}});
  auto [third, thirdLink] = t.Dir({{256, 3, 1, 8}, {257, 3, 1, 2}, {273, 4, 1, 8}, {279, 4, 1, 16}});
  t.Put32(firstLink, second);
  t.Put32(secondLink, third);
  t.Put32(thirdLink, first);
  TMemoryStream s(t.b);
  EXPECT_EQ(TIFFEnumImages(s), 3);
  TIEBitmap b;
  int32_t pages = 0;
  ReadPage(t.b, b, pages, 1);
  EXPECT_EQ(pages, 3);
  // A page past the last: no failure, nothing read, the count told.
  TIEBitmap none;
  EXPECT_TRUE(ReadPage(t.b, none, pages, 3));
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(pages, 3);
  t.Put32(thirdLink, 4);  // below the header
  TMemoryStream s2(t.b);
  EXPECT_EQ(TIFFEnumImages(s2), 3);
}

TEST(TiffWriter, StripsTypesAndFailures) {
  TIEBitmap b(7, 10, ie24RGB);
  b.Fill(CreateRGB(10, 20, 30));
  // More strips asked than rows: one strip, RowsPerStrip the height.
  TMemoryStream out;
  TIOParams params;
  params.SetTIFF_StripCount(20);
  params.SetEXIF_HasEXIFData(true);
  params.SetEXIF_ExposureBiasValue(-0.7);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  ASSERT_EQ(TIFFWriteStream(out, false, &b, params, progress), 1);
  std::vector<TIETiffDirectoryDump> dirs;
  bool little = false, big = true;
  out.SetPosition(0);
  ASSERT_TRUE(TIFFDumpDirectories(out, dirs, little, big));
  ASSERT_EQ(dirs.size(), 2u);  // the page and its EXIF directory
  auto tag = [&](size_t d, uint16_t code) -> const TIETiffTagDump* {
    for (const auto& t : dirs[d].Tags)
      if (t.Tag == code) return &t;
    return nullptr;
  };
  ASSERT_NE(tag(0, 278), nullptr);
  EXPECT_EQ(tag(0, 278)->Values[0], "10");
  ASSERT_NE(tag(1, 37380), nullptr);
  EXPECT_EQ(tag(1, 37380)->Type, ttSRational);
  EXPECT_EQ(tag(1, 37380)->Values[0], "-7/10");
  ASSERT_NE(tag(1, 36864), nullptr);
  EXPECT_EQ(tag(1, 36864)->Type, ttUndefined);
  // A stream that takes nothing: the write reports failure.
  struct Refusing : TMemoryStream {
    int64_t Write(const void*, int64_t) override { return 0; }
  } refusing;
  std::atomic<bool> aborted{false};
  NullProgressRec(aborted, true, progress);
  EXPECT_EQ(TIFFWriteStream(refusing, false, &b, params, progress), 0);
  EXPECT_TRUE(aborted);
  // Appending to a file that is not TIFF.
  TMemoryStream notTiff(std::vector<uint8_t>(40, 'x'));
  std::atomic<bool> refused{false};
  NullProgressRec(refused, true, progress);
  EXPECT_EQ(TIFFWriteStream(notTiff, true, &b, params, progress), 0);
  EXPECT_EQ(notTiff.Bytes(), std::vector<uint8_t>(40, 'x'));
}

TEST(TiffWriter, RgbRowsOfEveryWidthRoundTrip) {
  // Rows in and out of the bitmap's order go several pixels at a time where
  // the processor allows; every width leaves a different tail.
  for (int w = 1; w <= 23; ++w) {
    TIEBitmap b(w, 3, ie24RGB);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < w; ++x) b.SetPixelRGB(x, y, CreateRGB(uint8_t(x * 11 + y), uint8_t(200 - x), uint8_t(x * 7)));
    for (TIOTIFFCompression c : {ioTIFF_UNCOMPRESSED, ioTIFF_ZIP}) {
      TMemoryStream out;
      TIOParams params;
      params.SetTIFF_Compression(c);
      ASSERT_EQ(tiff_test::WritePage(out, b, params), 1);
      // The stored samples are red, green, blue.
      if (c == ioTIFF_UNCOMPRESSED) {
        std::vector<TIETiffDirectoryDump> dirs;
        bool little = true, big = false;
        ASSERT_TRUE(TIFFDumpDirectories(out, dirs, little, big));
        for (const auto& t : dirs[0].Tags)
          if (t.Tag == 273) {
            const uint8_t* px = out.Bytes().data() + std::stoul(t.Values[0]) + 3 * size_t(w - 1);
            const TRGB last = b.GetPixelRGB(w - 1, 0);
            EXPECT_EQ(CreateRGB(px[0], px[1], px[2]), last) << w;
          }
      }
      TIEBitmap back;
      int32_t pages = 0;
      ASSERT_TRUE(ReadPage(out.Bytes(), back, pages)) << w;
      ASSERT_EQ(back.Width(), w);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(back.GetPixelRGB(x, y), b.GetPixelRGB(x, y)) << w << " " << x;
    }
  }
}

TEST(TiffReader, OldStyleJpegWithTablesApartFromTheScan) {
  TIEBitmap b(24, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) b.SetPixelRGB(x, y, CreateRGB(uint8_t(x * 10), uint8_t(y * 15), 128));
  TMemoryStream out;
  TIOParams params;
  params.SetTIFF_Compression(ioTIFF_OLDJPEG);
  ASSERT_EQ(tiff_test::WritePage(out, b, params), 1);
  TIEBitmap whole;
  int32_t pages = 0;
  ASSERT_TRUE(ReadPage(out.Bytes(), whole, pages));
  // Cut the interchange stream before its start of scan: the scan is then
  // only in the strip.
  std::vector<TIETiffDirectoryDump> dirs;
  bool little = true, big = false;
  out.SetPosition(0);
  ASSERT_TRUE(TIFFDumpDirectories(out, dirs, little, big));
  uint32_t j = 0, strip = 0;
  for (const auto& t : dirs[0].Tags) {
    if (t.Tag == 513) j = uint32_t(std::stoul(t.Values[0]));
    if (t.Tag == 273) strip = uint32_t(std::stoul(t.Values[0]));
  }
  ASSERT_GT(strip, j);
  std::vector<uint8_t> file = out.Bytes();
  const uint32_t dir = *reinterpret_cast<const uint32_t*>(&file[4]);
  const uint16_t n = *reinterpret_cast<const uint16_t*>(&file[dir]);
  const uint32_t tablesLength = strip - j;
  for (uint16_t k = 0; k < n; ++k) {
    uint8_t* e = &file[dir + 2 + 12 * size_t(k)];
    if (e[0] == 0x02 && e[1] == 0x02) std::memcpy(e + 8, &tablesLength, 4);  // JPEGInterchangeFormatLength
  }
  TIEBitmap split;
  ASSERT_TRUE(ReadPage(file, split, pages));
  ASSERT_EQ(split.Width(), 24);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(split.GetPixelRGB(x, y), whole.GetPixelRGB(x, y)) << x << "," << y;
}

TEST(TiffPages, ExifInjectionIntoAFileThatIsNotTiffLeavesItUntouched) {
  IEInstallTiffExifHooks();
  TIOParams params;
  params.SetEXIF_HasEXIFData(true);
  params.SetEXIF_Make("ACME");
  TMemoryStream junk(std::vector<uint8_t>(100, 7));
  EXPECT_FALSE(IEInjectTIFFEXIF(&junk, &junk, {}, {}, 0, params));
  EXPECT_EQ(junk.Bytes(), std::vector<uint8_t>(100, 7));
  // Into a real page it lands, and the page still reads.
  TMemoryStream page(GreyPage());
  ASSERT_TRUE(IEInjectTIFFEXIF(&page, &page, {}, {}, 0, params));
  TIOParams back;
  page.SetPosition(0);
  ASSERT_TRUE(IELoadParamsFromTIFF(page, back));
  EXPECT_EQ(back.EXIF_Make(), "ACME");
  TIEBitmap b;
  int32_t pages = 0;
  EXPECT_TRUE(ReadPage(page.Bytes(), b, pages));
  EXPECT_EQ(b.GetScanLine(1)[7], 240);
}

TEST(TiffPages, OffsetsPastSixteenBitsAndSubDirectoriesSurviveDeletion) {
  IEInstallTiffExifHooks();
  // Page 0 large enough that page 1's data lies beyond 65535; page 1 with EXIF.
  TMemoryStream file;
  TIEBitmap big(300, 100, ie24RGB), small(4, 3, ie24RGB);
  big.Fill(CreateRGB(1, 2, 3));
  small.Fill(CreateRGB(200, 100, 50));
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIOParams p0, p1;
  ASSERT_EQ(TIFFWriteStream(file, false, &big, p0, progress), 1);
  p1.SetTIFF_ImageIndex(1);
  p1.SetEXIF_HasEXIFData(true);
  p1.SetEXIF_Make("ACME");
  file.SetPosition(0);
  ASSERT_EQ(TIFFWriteStream(file, true, &small, p1, progress), 2);
  TMemoryStream copy(file.Bytes());
  ASSERT_EQ(TIFFDeleteImStream(copy, 0), 1);
  TIEBitmap b;
  int32_t pages = 0;
  ASSERT_TRUE(ReadPage(copy.Bytes(), b, pages));
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(b.GetPixelRGB(3, 2), CreateRGB(200, 100, 50));
  TIOParams back;
  copy.SetPosition(0);
  IELoadParamsFromTIFF(copy, back);
  EXPECT_EQ(back.EXIF_Make(), "ACME");
  // Deleting the only page or an index past the end changes nothing.
  TMemoryStream one(copy.Bytes());
  EXPECT_EQ(TIFFDeleteImStream(one, 0), 0);
  EXPECT_EQ(one.Bytes(), copy.Bytes());
}

}  // namespace
