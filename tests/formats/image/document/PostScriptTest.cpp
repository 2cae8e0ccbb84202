// The PostScript writer: its encoders against known values and round trips,
// the document's structure, and what Ghostscript makes of every page kind.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>

#include "formats/common/Stream.h"
#include "formats/image/document/PostScript.h"
#include "formats/image/metadata/IOParams.h"
#include "DocumentTestSupport.h"

using namespace doc_test;
using ktv_test::HaveTool;
using ktv_test::RunShell;
using ktv_test::ScratchDir;

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes the whole input in one call and checks the encoder's own contract on the way: the
// returned size equals the bytes appended, and the input pointer, passed by reference, ends just
// past the last input byte.
std::string Encode85(const Bytes& in, int64_t* characters = nullptr) {
  Bytes out;
  const uint8_t* p = in.data();
  int64_t count = 0;
  const size_t written = IEASCII85EncodeBlock(p, in.size(), out, count);
  EXPECT_EQ(written, out.size());
  EXPECT_EQ(p, in.data() + in.size());
  // The count covers the encoded digits but neither the line breaks nor the end marker, which
  // ASCII85LinesAndCharacterCount pins down.
  if (characters) *characters = count;
  return Text(out);
}

// The run-length filter's decoding, as PostScript and PDF readers do it.
Bytes RunLengthDecode(const Bytes& in) {
  // A length byte n below 128 copies the next n + 1 bytes, one above 128 repeats the next byte 257
  // - n times, and 128 ends the data. So {2, X, Y, Z, 255, Z, 128} gives X Y Z and then 257 - 255
  // = 2 more Z. The input must hold the bytes its length bytes announce.
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    const int n = in[i++];
    if (n == 128) break;
    if (n < 128) {
      out.insert(out.end(), in.begin() + ptrdiff_t(i), in.begin() + ptrdiff_t(i + size_t(n) + 1));
      i += size_t(n) + 1;
    } else {
      out.insert(out.end(), size_t(257 - n), in[i++]);
    }
  }
  return out;
}

// Saves a complete single-page document to memory and returns its text. The params are passed as a
// modifiable reference because the writer stores the page's bits per sample and samples per pixel
// in them, which callers check afterwards.
std::string OnePage(TIEBitmap& bitmap, TIOParams& params, bool* aborted = nullptr) {
  Progress progress;
  TMemoryStream s;
  IEPostScriptSaveOneStep(s, bitmap, params, progress.rec);
  if (aborted) *aborted = progress.Aborted();
  return Text(s.Bytes());
}

// The lines of a document, each without its CR LF; a line ending otherwise
// fails the test.
std::vector<std::string> Lines(const std::string& doc) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < doc.size()) {
    const size_t end = doc.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "last line without CR LF";
    // Without this break the next start would be computed from npos. The expectation above has
    // already recorded the failure, so the lines found so far are still returned.
    if (end == std::string::npos) break;
    const std::string line = doc.substr(at, end - at);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "bare line feed in " << line;
    lines.push_back(line);
    at = end + 2;
  }
  return lines;
}

// Returns the index of the first equal line, or lines.size() if there is none, so callers test the
// result against the size before indexing with it.
size_t Find(const std::vector<std::string>& lines, const std::string& line) {
  return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

}  // namespace

TEST(PostScriptEncoders, ASCII85KnownGroups) {
  // A last group of n bytes is padded with zeros and written as n + 1 digits. For {1} the value is
  // 0x01000000 = 16777216, whose first two base 85 digits are 0 and 27, and adding 33 to them
  // gives "!" and "<". The "z" shorthand stands for four zero bytes, so a shorter zero group is
  // spelled out.
  const struct {
    Bytes in;
    std::string out;
  } cases[] = {
      {{}, "~>\r\n"},
      {{0, 0, 0, 0}, "z~>\r\n"},
      {{0, 0, 0, 1}, "!!!!\"~>\r\n"},
      {{1}, "!<~>\r\n"},
      {{'M', 'a', 'n', ' '}, "9jqo^~>\r\n"},
      {{0, 0, 0, 0, 0}, "z!!~>\r\n"},  // a zero group, then one zero byte as two digits
  };
  for (const auto& c : cases) EXPECT_EQ(Encode85(c.in), c.out) << Text(c.in);
}

TEST(PostScriptEncoders, ASCII85LinesAndCharacterCount) {
  // These 400 bytes make 100 groups of the largest value, 2^32 - 1, which is written as "s8W-!".
  // None of them shortens to "z", so the count must be 100 * 5 = 500.
  const Bytes in(400, 0xFF);
  int64_t characters = 0;
  const std::string out = Encode85(in, &characters);
  EXPECT_EQ(characters, 500);
  std::vector<std::string> lines = Lines(out);
  // At least two lines are needed here: the last one is compared and removed, and a full line must
  // remain for the width check.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "s8W-!s8W-!s8W-!s8W-!s8W-!s8W-!s8W-!s8W-!s8W-!s8W-!~>");  // 6 lines of 15 groups, then 10
  // The last line is shorter and carries the end marker, so it is taken out before the rest are
  // checked for 15 * 5 = 75 characters.
  lines.pop_back();
  for (const std::string& l : lines) EXPECT_EQ(l.size(), 75u) << l;
}

TEST(PostScriptEncoders, ASCII85RoundTrip) {
  // A fixed seed produces the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 random(7);
  // The step is 1 up to a length of 10 and grows afterwards, so the short inputs cover each
  // possible size of the last group and the longer ones cover line breaks without many iterations.
  for (size_t n = 0; n < 300; n += 1 + n / 10) {
    Bytes in(n);
    // About a third of the bytes are forced to zero so that some groups are four zero bytes and go
    // through the "z" shorthand, which uniform noise would hardly ever produce.
    for (uint8_t& b : in) b = random() % 3 == 0 ? 0 : uint8_t(random());
    const std::string text = Encode85(in);
    // The pointer refers into text and the decoder moves it forward, so text has to stay alive and
    // unchanged until the last check on p.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    Bytes back;
    ASSERT_TRUE(IEASCII85DecodeBlock(p, text.size(), back)) << n;
    EXPECT_EQ(back, in) << n;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p)), "\r\n") << "stops after the end marker";
  }
}

TEST(PostScriptEncoders, ASCII85DecodeRejectsDamage) {
  // White space between digits is skipped. "uuuuu" is five digits of 84, that is 85^5 - 1 =
  // 4437053124, which does not fit in 32 bits. One leftover digit cannot describe a byte. When
  // decoding fails, groups completed before the damage stay in the output, while an unfinished
  // group, as in "9j~x", adds nothing.
  const struct {
    std::string in;
    bool ok;
    Bytes out;
  } cases[] = {
      {"9jq\r\no^ ~>", true, {'M', 'a', 'n', ' '}},
      {"9jqo^", true, {'M', 'a', 'n', ' '}},  // the data ends without a marker
      {"z~>", true, {0, 0, 0, 0}},
      {"!!z~>", false, {}},                    // "z" inside a group
      {"uuuuu~>", false, {}},                  // above 2^32 - 1
      {"9jqo^!~>", false, {'M', 'a', 'n', ' '}},  // a final group of one character
      {"9jqo^{", false, {'M', 'a', 'n', ' '}},
      {"9j~x", false, {}},
  };
  for (const auto& c : cases) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(c.in.data());
    Bytes out;
    EXPECT_EQ(IEASCII85DecodeBlock(p, c.in.size(), out), c.ok) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(PostScriptEncoders, RunLengthKnownData) {
  const auto run = [](size_t n, uint8_t v) { return Bytes(n, v); };
  // 130 bytes without a repeat exceed the longest literal, 128 bytes, so the encoder has to split
  // them.
  Bytes distinct130;
  for (int i = 0; i < 130; ++i) distinct130.push_back(uint8_t(i));
  // Length byte 127 announces 128 literal bytes. In the closing {1, 128, 129, 128}, the 1
  // announces two literals, the first 128 and the 129 are those data bytes, and the last 128 is
  // the end marker.
  Bytes distinctOut = {127};
  distinctOut.insert(distinctOut.end(), distinct130.begin(), distinct130.begin() + 128);
  distinctOut.insert(distinctOut.end(), {1, 128, 129, 128});
  // A run of n bytes is stored as 257 - n, so three A give 254 and 128 sevens give 129. Longer
  // runs are split: 129 sevens leave a single byte, written as the literal {0, 7}, and 130 leave a
  // pair, written as {255, 7}.
  const struct {
    Bytes in, out;
  } cases[] = {
      {{}, {128}},
      {{'X'}, {0, 'X', 128}},
      {{'A', 'A', 'A', 'B'}, {254, 'A', 0, 'B', 128}},
      {{'X', 'Y', 'Z', 'Z', 'Z'}, {2, 'X', 'Y', 'Z', 255, 'Z', 128}},  // the literal takes the pair's first byte
      {run(128, 7), {129, 7, 128}},
      {run(129, 7), {129, 7, 0, 7, 128}},
      {run(130, 7), {129, 7, 255, 7, 128}},
      {distinct130, distinctOut},
  };
  for (const auto& c : cases) {
    Bytes out;
    // The return value is the number of bytes written, including the end marker, so even empty
    // input returns 1.
    EXPECT_EQ(IEPSRunLengthEncode(c.in.data(), c.in.size(), out), c.out.size());
    EXPECT_EQ(out, c.out) << c.in.size();
  }
}

TEST(PostScriptEncoders, RunLengthRoundTrip) {
  std::mt19937 random(3);
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 699, so many inputs are longer than the 128 bytes that one length byte
    // can cover.
    Bytes in(random() % 700);
    // Runs and noise mixed.
    for (size_t k = 0; k < in.size(); ++k) in[k] = (random() % 4 == 0 && k) ? in[k - 1] : uint8_t(random() % 5);
    Bytes out;
    IEPSRunLengthEncode(in.data(), in.size(), out);
    EXPECT_EQ(RunLengthDecode(out), in);
  }
}

TEST(PostScriptDocument, OnePageStructure) {
  TIEBitmap bitmap = RgbBitmap(100, 40);
  TIOParams params;
  params.SetPS_Compression(ioPS_RLE);
  params.SetPS_Title("Roses");
  // Starts as true so that the assertion below also proves that OnePage stored the writer's
  // result.
  bool aborted = true;
  const std::string doc = OnePage(bitmap, params, &aborted);
  ASSERT_FALSE(aborted);
  const std::vector<std::string> lines = Lines(doc);
  // The checks that follow index fixed lines, so a document that is too short must stop the test
  // here.
  ASSERT_GE(lines.size(), 20u);
  EXPECT_EQ(lines[0], "%!PS-Adobe-3.0");
  EXPECT_EQ(lines[2], "%%Title: Roses");
  // Only the shape of the date can be checked, since its value changes with each run: weekday,
  // month, two-digit day, time and year.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("%%CreationDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                    "\\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}")))
      << lines[3];
  // Five spaces follow the page count. PagesAddedOneByOne expects the same padding while the
  // number in the header grows from 1 to 3.
  EXPECT_EQ(lines[6], "%%Pages: 1     ");
  EXPECT_EQ(lines[7], "%%BoundingBox: 0 0 595 842");
  const size_t page = Find(lines, "%%Page: 1 1");
  // Find returns lines.size() for a missing line, so this one assertion covers both an absent page
  // comment and a page that ends too early for the indexes below.
  ASSERT_LT(page + 11, lines.size());
  // PostScript's origin is the bottom left corner. Moving it up by the paper height and scaling y
  // by a negative number makes the image's first row the top one. The image fills the width of 595
  // points, and its height keeps the proportions: 595 * 40 / 100 = 238.
  EXPECT_EQ(lines[page + 1], "0 842 translate");
  EXPECT_EQ(lines[page + 2], "595 -238 scale");
  EXPECT_EQ(lines[page + 3], "100 40 8");
  // The matrix maps the unit square, already scaled to the page, onto the image's 100 by 40
  // samples.
  EXPECT_EQ(lines[page + 4], "[ 100 0 0 40 0 0 ]");
  // The string holds one colour plane of one row, 100 samples of one byte.
  EXPECT_EQ(lines[page + 5], "/rstr 100 string def");
  // The blue plane has a filter chain of its own, created each time the procedure runs. That is
  // why the data must be a series of separately ended streams, as the decoding loop below expects.
  EXPECT_EQ(lines[page + 10], "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}");
  // The operand true tells colorimage that the components come from separate data sources, and 3
  // is their number.
  EXPECT_EQ(lines[page + 11], "true 3");
  EXPECT_EQ(params.BitsPerSample(), 8);
  EXPECT_EQ(params.SamplesPerPixel(), 3);
  const std::string tail = "%%EndData\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n";
  ASSERT_GT(doc.size(), tail.size());
  EXPECT_EQ(doc.substr(doc.size() - tail.size()), tail);

  // The count of %%BeginData is every byte from its line's end to %%EndData.
  const std::smatch m = [&] {
    // The match holds iterators into doc, so doc must not change while positions and lengths are
    // read from it.
    std::smatch match;
    std::regex_search(doc, match, std::regex("%%BeginData:      (\\d+) ASCII Bytes\r\n"));
    return match;
  }();
  ASSERT_FALSE(m.empty());
  // The pattern includes the CR LF, so the end of the match is the first counted byte. The
  // operator line "colorimage" lies after it and belongs to the count, which is why the image data
  // starts 12 bytes later.
  const size_t dataStart = size_t(m.position(0) + m.length(0));
  const size_t end = doc.find("%%EndData\r\n", dataStart);
  EXPECT_EQ(std::to_string(end - dataStart), m[1].str());
  EXPECT_EQ(doc.substr(dataStart, 12), "colorimage\r\n");

  // Each row's planes decode back to the row's red, green and blue.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(doc.data()) + dataStart + 12;
  const uint8_t* const dataEnd = reinterpret_cast<const uint8_t*>(doc.data()) + end;
  // 40 rows of three planes make 120 consecutive ASCII85 streams. Each decode leaves p just after
  // its "~>", and the next one skips the CR LF found there as white space. The order must be red,
  // green, blue within each row.
  for (int32_t y = 0; y < 40; ++y)
    for (int channel = 0; channel < 3; ++channel) {
      Bytes packed;
      ASSERT_TRUE(IEASCII85DecodeBlock(p, size_t(dataEnd - p), packed));
      const Bytes plane = RunLengthDecode(packed);
      // A wrong plane length has to stop the test before the samples are indexed.
      ASSERT_EQ(plane.size(), 100u);
      for (int32_t x = 0; x < 100; ++x) {
        const TRGB c = NoisyColour(x, y);
        ASSERT_EQ(plane[size_t(x)], channel == 0 ? c.r : channel == 1 ? c.g : c.b) << x << "," << y;
      }
    }
}

TEST(PostScriptDocument, OnePixelBilevelPage) {
  TIEBitmap bitmap(1, 1, ie1g);
  // The leftmost pixel is the highest bit of the row's byte, so 0x80 sets the page's single pixel.
  bitmap.GetScanLine(0)[0] = 0x80;
  TIOParams params;
  params.SetPS_Compression(ioPS_RLE);
  const std::string doc = OnePage(bitmap, params);
  const size_t at = doc.find("image\r\n");
  ASSERT_NE(at, std::string::npos);
  // The operator line is 7 characters long with its CR LF, and the data follows directly. The
  // row's one byte becomes the literal {0, 0x80}, then 128 ends the run-length data, and a single
  // ASCII85 stream wraps the three bytes.
  EXPECT_EQ(doc.substr(at + 7, doc.find("%%EndData") - at - 7), Encode85({0, 0x80, 128}));
  EXPECT_NE(doc.find("currentfile /ASCII85Decode filter /RunLengthDecode filter\r\n"), std::string::npos);
  EXPECT_NE(doc.find("1 1 1\r\n"), std::string::npos);
}

TEST(PostScriptDocument, BilevelJpegIsWrittenAsGroup4) {
  TIEBitmap bitmap = BilevelBitmap(30, 9);
  TIOParams params;
  params.SetPS_Compression(ioPS_JPEG);
  const std::string doc = OnePage(bitmap, params);
  // A negative /K selects pure two-dimensional coding, which is Group 4. The decoder cannot learn
  // the size from the data, as no end-of-block code is announced, so /Columns and /Rows must match
  // the bitmap.
  EXPECT_NE(doc.find("currentfile /ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 30 /Rows 9 "
                     "/EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
                     "/CCITTFaxDecode filter\r\n%%BeginData:"),
            std::string::npos);
  // DCT coding needs 8-bit samples, so no trace of it may appear for a one-bit page.
  EXPECT_EQ(doc.find("DCTDecode"), std::string::npos);
  EXPECT_EQ(params.PS_Compression(), ioPS_JPEG) << "the block keeps what was asked";
  EXPECT_EQ(params.BitsPerSample(), 1);
  EXPECT_EQ(params.SamplesPerPixel(), 1);
}

TEST(PostScriptDocument, PagesAddedOneByOne) {
  TMemoryStream s;
  TIOParams params;
  params.SetPS_Compression(ioPS_G3FAX2D);
  std::unique_ptr<TIEPostScriptDocument> document = IEPostScriptCreate(s, params);
  for (int i = 0; i < 3; ++i) {
    // The middle page is in colour although a fax compression is set, so the document mixes both
    // kinds. The bilevel widths, 17 and 19, do not fill their last byte.
    TIEBitmap page = i == 1 ? RgbBitmap(8, 8) : BilevelBitmap(17 + i, 5);
    Progress progress;
    IEPostScriptSave(*document, s, page, params, progress.rec);
    ASSERT_FALSE(progress.Aborted());
    // The header's count must already be right after each save, before the document is closed.
    EXPECT_NE(Text(s.Bytes()).find("%%Pages: " + std::to_string(i + 1) + std::string(5, ' ') + "\r\n"),
              std::string::npos);
  }
  // Closing takes over the document object, so it cannot be used after this call, while the stream
  // remains the caller's.
  IEPostScriptClose(std::move(document), s);
  const std::vector<std::string> lines = Lines(Text(s.Bytes()));
  EXPECT_EQ(lines[6], "%%Pages: 3     ");
  const size_t p1 = Find(lines, "%%Page: 1 1"), p2 = Find(lines, "%%Page: 2 2"), p3 = Find(lines, "%%Page: 3 3");
  // Because Find returns lines.size() for a missing line, the chain p1 < p2 < p3 < size proves
  // that the three pages exist as well as their order.
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
  EXPECT_LT(p3, lines.size());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "showpage"), 3);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "showpage");
  EXPECT_EQ(lines[lines.size() - 2], "%%Trailer");
  EXPECT_EQ(lines.back(), "%%EOF");
}

TEST(PostScriptDocument, RefusedPagesWriteNothing) {
  TIOParams params;
  {
    // An empty bitmap: the abort flag, and the document as it was.
    TMemoryStream s;
    std::unique_ptr<TIEPostScriptDocument> document = IEPostScriptCreate(s, params);
    // A copy of the header's bytes, taken before the save, shows afterwards that the refused page
    // changed neither the length nor the content.
    const Bytes header = s.Bytes();
    TIEBitmap empty;
    Progress progress;
    IEPostScriptSave(*document, s, empty, params, progress.rec);
    EXPECT_TRUE(progress.Aborted());
    EXPECT_EQ(s.Bytes(), header);
  }
  {
    // A stream that fills up: the abort flag.
    TMemoryStream whole;
    TIEBitmap bitmap = RgbBitmap(20, 20);
    params.SetPS_Compression(ioPS_RLE);
    Progress ok;
    IEPostScriptSaveOneStep(whole, bitmap, params, ok.rec);
    // The trailer and the %%EOF line take 18 bytes of the whole document, so a limit 40 bytes
    // short runs out within the page and not merely at the trailer.
    ShortStream s(whole.Size() - 40);
    Progress progress;
    std::unique_ptr<TIEPostScriptDocument> document = IEPostScriptCreate(s, params);
    IEPostScriptSave(*document, s, bitmap, params, progress.rec);
    EXPECT_TRUE(progress.Aborted());
  }
}

TEST(PostScriptDocument, OtherPixelFormatsAreDrawnFromACopy) {
  TIEBitmap grey(5, 3, ie8g);
  grey.Fill(CreateRGB(90, 90, 90));
  TIOParams params;
  params.SetPS_Compression(ioPS_RLE);
  const std::string doc = OnePage(grey, params);
  // An 8-bit grey bitmap is written as a colour image with 8 bits a sample. The conversion must
  // happen on a copy, so the caller's bitmap has to keep its format.
  EXPECT_NE(doc.find("colorimage\r\n"), std::string::npos);
  EXPECT_NE(doc.find("5 3 8\r\n"), std::string::npos);
  EXPECT_EQ(grey.PixelFormat(), ie8g);
}

TEST(PostScriptDocument, TitleStaysOnItsCommentLine) {
  TIEBitmap bitmap = BilevelBitmap(8, 8);
  TIOParams params;
  // A line break in the title would end the comment, and an interpreter would then execute
  // "showpage". CR, LF and the two UTF-8 bytes of the Greek letter are therefore replaced by one
  // "?" per byte.
  params.SetPS_Title("A\r\nshowpage\r\n%%EOF \xCE\x94");
  const std::vector<std::string> lines = Lines(OnePage(bitmap, params));
  EXPECT_EQ(lines[2], "%%Title: A??showpage??%%EOF ??");
  EXPECT_EQ(lines[3].rfind("%%CreationDate: ", 0), 0u);
}

// Ghostscript's view of each kind of page: rendered at 72 dpi on paper of
// the image's size (one pixel a point), and through pdfwrite with lossless
// filters, whose images pdfimages extracts.
TEST(PostScriptInterop, GhostscriptRendersEveryPageKind) {
  if (!HaveTool("gs") || !HaveTool("pdfimages")) GTEST_SKIP() << "gs (ghostscript) or pdfimages (poppler-utils) missing";
  ScratchDir dir("ktv_ps");
  // The bilevel JPEG case is not marked lossy because such a page is written as Group 4.
  const struct {
    const char* name;
    TIEPixelFormat format;
    TIOPSCompression compression;
    bool lossy;
  } cases[] = {
      {"rgb-rle", ie24RGB, ioPS_RLE, false},  {"rgb-jpeg", ie24RGB, ioPS_JPEG, true},
      {"grey-rle", ie8g, ioPS_RLE, false},    {"bw-g4", ie1g, ioPS_G4FAX, false},
      {"bw-g3", ie1g, ioPS_G3FAX2D, false},   {"bw-rle", ie1g, ioPS_RLE, false},
      {"bw-jpeg", ie1g, ioPS_JPEG, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bilevel width of 61 leaves three unused bits in each row's last byte, so padding that
    // leaked into the picture would show up as wrong pixels.
    const int32_t w = c.format == ie1g ? 61 : 37, h = c.format == ie1g ? 29 : 23;
    // The JPEG case uses a smooth image, since noise would lose too much in DCT coding for the
    // tight limits below.
    TIEBitmap bitmap = c.format == ie1g ? BilevelBitmap(w, h) : c.lossy ? SmoothBitmap(w, h) : RgbBitmap(w, h);
    if (c.format == ie8g) bitmap.SetPixelFormat(ie8g);
    TIEBitmap expected = bitmap;
    // Ghostscript's ppm output has three samples a pixel, so the grey image is converted to RGB
    // before it is compared.
    if (c.format == ie8g) expected.SetPixelFormat(ie24RGB);
    TIOParams params;
    params.SetPS_Compression(c.compression);
    params.SetPS_PaperWidth(w);
    params.SetPS_PaperHeight(h);
    const std::string ps = dir / (std::string(c.name) + ".ps");
    const std::string doc = OnePage(bitmap, params);
    ktv_test::WriteFileBytes(ps, Bytes(doc.begin(), doc.end()));
    const bool bilevel = c.format == ie1g;
    const std::string rendered = dir / (std::string(c.name) + (bilevel ? ".pbm" : ".ppm"));
    ASSERT_EQ(RunShell("gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -dDEVICEWIDTHPOINTS=" + std::to_string(w) +
                       " -dDEVICEHEIGHTPOINTS=" + std::to_string(h) + " -dFIXEDMEDIA -sDEVICE=" +
                       (bilevel ? "pbmraw" : "ppmraw") + " -sOutputFile=" + Quote(rendered) + " " + Quote(ps) +
                       " 2>&1"),
              0);
    Difference d = Compare(ReadPnm(rendered), expected);
    if (c.lossy) {
      EXPECT_LT(d.meanAbs, 3.0);
      EXPECT_LT(d.largest, 40);
    } else {
      EXPECT_EQ(d.pixels, 0u);
    }

    const std::string pdf = dir / (std::string(c.name) + ".pdf");
    // The options keep pdfwrite from altering the images: it may not choose JPEG by itself, reduce
    // the resolution or place small images inline in the page content.
    ASSERT_EQ(RunShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dMaxInlineImageSize=0 -dAutoFilterColorImages=false "
                       "-dColorImageFilter=/FlateEncode -dAutoFilterGrayImages=false -dGrayImageFilter=/FlateEncode "
                       "-dDownsampleColorImages=false -dDownsampleGrayImages=false -dDownsampleMonoImages=false "
                       "-dMonoImageFilter=/CCITTFaxEncode -sOutputFile=" +
                       Quote(pdf) + " " + Quote(ps) + " 2>&1"),
              0);
    ASSERT_EQ(RunShell("pdfimages " + Quote(pdf) + " " + Quote(dir / c.name)), 0);
    // pdfimages numbers its output from 000 and gives one-bit images the extension pbm and colour
    // images ppm.
    d = Compare(ReadPnm(dir / (std::string(c.name) + (bilevel ? "-000.pbm" : "-000.ppm"))), expected);
    if (c.lossy) {
      EXPECT_LT(d.meanAbs, 3.0);
    } else {
      EXPECT_EQ(d.pixels, 0u);
    }
  }
}

// Peak signal-to-noise ratio in dB for 8-bit samples; higher is closer. A difference of 1 in each
// sample makes sq equal to the sample count and gives 10 * log10(65025), about 48.1. Identical
// images return 99 in place of infinity, and images that cannot be compared return 0.
double Psnr(const Pnm& a, const Pnm& b) {
  if (!a.ok || !b.ok || a.samples.size() != b.samples.size() || a.samples.empty()) return 0;
  double sq = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) sq += std::pow(double(a.samples[i]) - double(b.samples[i]), 2);
  return sq == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.samples.size()) / sq);
}

// A JPEG page of a photograph (the rose) as Ghostscript renders it loses no
// more than the DCT coding at the writer's quality and chroma sampling
// does, as cjpeg codes the same image with those settings.
TEST(PostScriptInterop, JpegPageLosesNoMoreThanCjpegAtTheSameSettings) {
  for (const char* tool : {"gs", "cjpeg", "djpeg", "convert"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir("ktv_ps_jpeg");
  const std::string source = dir / "rose.ppm", ps = dir / "page.ps", png = dir / "page.png", page = dir / "page.ppm",
                    ref = dir / "ref.ppm";
  // "rose:" is an image built into ImageMagick, so the test needs no picture of its own.
  ASSERT_EQ(RunShell("convert rose: -depth 8 " + Quote(source)), 0);
  const Pnm rose = ReadPnm(source);
  ASSERT_TRUE(rose.ok);
  TIEBitmap bitmap(rose.width, rose.height, ie24RGB);
  for (int32_t y = 0; y < rose.height; ++y)
    for (int32_t x = 0; x < rose.width; ++x) {
      // The samples are stored row by row without padding, three to a pixel, so pixel (x, y)
      // starts at (y * width + x) * 3.
      const uint8_t* p = &rose.samples[(size_t(y) * size_t(rose.width) + size_t(x)) * 3];
      bitmap.SetPixelRGB(x, y, CreateRGB(p[0], p[1], p[2]));
    }
  // Each row pairs a subsampling setting with cjpeg's notation: 2x2 halves the chroma in both
  // directions, 2x1 only horizontally, and 1x1 keeps it whole.
  const struct {
    int quality;
    TIOJPEGCromaSubsampling sampling;
    const char* cjpeg;
  } cases[] = {{80, ioJPEG_HIGH, "2x2"}, {80, ioJPEG_NONE, "1x1"}, {95, ioJPEG_MEDIUM, "2x1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.quality) + " " + c.cjpeg);
    TIOParams params;
    params.SetPS_Compression(ioPS_JPEG);
    params.SetJPEG_Quality(c.quality);
    params.SetJPEG_CromaSubsampling(c.sampling);
    params.SetPS_PaperWidth(rose.width);
    params.SetPS_PaperHeight(rose.height);
    const std::string doc = OnePage(bitmap, params);
    ktv_test::WriteFileBytes(ps, Bytes(doc.begin(), doc.end()));
    // Ghostscript renders to PNG and convert turns that into the ppm that ReadPnm reads. The "&&"
    // makes a failure of either step fail the assertion.
    ASSERT_EQ(RunShell("gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -dDEVICEWIDTHPOINTS=" + std::to_string(rose.width) +
                       " -dDEVICEHEIGHTPOINTS=" + std::to_string(rose.height) +
                       " -dFIXEDMEDIA -sDEVICE=png16m -sOutputFile=" + Quote(png) + " " + Quote(ps) +
                       " 2>&1 && convert " + Quote(png) + " -depth 8 " + Quote(page)),
              0);
    ASSERT_EQ(RunShell("cjpeg -quality " + std::to_string(c.quality) + " -sample " + c.cjpeg + " " + Quote(source) +
                       " | djpeg -pnm > " + Quote(ref)),
              0);
    const double ours = Psnr(ReadPnm(page), rose), theirs = Psnr(ReadPnm(ref), rose);
    // Both images are measured against the original rose and not against each other, so different
    // rounding in the two decoders costs little. The margin of 0.3 dB covers what remains.
    EXPECT_GE(ours, theirs - 0.3) << "ours " << ours << " dB, cjpeg " << theirs << " dB";
  }
}

TEST(PostScriptInterop, ThreePageDocumentConvertsWithPs2pdf) {
  if (!HaveTool("ps2pdf") || !HaveTool("pdfinfo")) GTEST_SKIP() << "ps2pdf (ghostscript) or pdfinfo missing";
  ScratchDir dir("ktv_ps");
  TMemoryStream s;
  TIOParams params;
  std::unique_ptr<TIEPostScriptDocument> document = IEPostScriptCreate(s, params);
  for (int i = 0; i < 3; ++i) {
    TIEBitmap page = i == 2 ? RgbBitmap(40, 30) : BilevelBitmap(50 + i, 40);
    // The compression changes between saves on the same params object, so one document holds both
    // Group 4 and JPEG pages.
    params.SetPS_Compression(i == 2 ? ioPS_JPEG : ioPS_G4FAX);
    Progress progress;
    IEPostScriptSave(*document, s, page, params, progress.rec);
  }
  IEPostScriptClose(std::move(document), s);
  EXPECT_NE(Text(s.Bytes()).find("%%Pages: 3     \r\n"), std::string::npos);
  ktv_test::WriteFileBytes(dir / "three.ps", s.Bytes());
  ASSERT_EQ(RunShell("ps2pdf -dSAFER " + Quote(dir / "three.ps") + " " + Quote(dir / "three.pdf") + " 2>&1"), 0);
  const std::string info = ktv_test::CommandOutput("pdfinfo " + Quote(dir / "three.pdf"));
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+3\\n"))) << info;
  // No paper size is set here, so the pages have the default of 595 by 842 points, the same as the
  // bounding box in OnePageStructure.
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size:\\s+595 x 842 pts"))) << info;
}
