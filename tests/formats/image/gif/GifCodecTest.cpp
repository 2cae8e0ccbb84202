/*
 * Checks the GIF reader, writer, LZW coder and frame editing, on streams made by hand and on files
 * exchanged with ImageMagick, giftopnm and gifsicle where they are installed. For hand-made input,
 * CodePacker turns palette indexes into LZW codes, GifBuilder wraps them in blocks, and ReadFrame
 * decodes one frame into a Frame. TIOParams runs both ways: it carries the frame index and writing
 * options in, and the fields found or chosen back out. Tests that hand one stream to several calls
 * set its position back to 0 in between.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "formats/common/ByteWriter.h"
#include "formats/image/PngGifTestSupport.h"
#include "formats/image/gif/GIF.h"
#include "formats/image/gif/GIFAdapter.h"

using namespace pnggif_test;

namespace {

struct Frame {
  TIEBitmap bitmap;
  // Null when the frame has no transparent pixel, so tests check it before use; 0 marks a
  // transparent pixel and 255 an opaque one.
  std::unique_ptr<TIEMask> mask;
  int32_t frameCount = 0;
  bool aborted = false;
};

// Puts the frame index and pixel format into params, reads, and leaves the frame's position,
// delay, transparency and comments there for the caller to check. With native set an 8-bit frame
// keeps its palette indexes, which tests read straight from the scan lines.
Frame ReadFrame(const std::vector<uint8_t>& bytes, TIOParams& params, int32_t index, bool native = false) {
  Frame f;
  Progress p;
  TMemoryStream stream(bytes);
  params.SetGIF_ImageIndex(index);
  params.SetNativePixelFormat(native);
  ReadGIFStream(stream, f.bitmap, f.frameCount, params, p.rec, false, f.mask, false);
  f.aborted = p.Aborted();
  return f;
}

Frame ReadFrame(const std::vector<uint8_t>& bytes, int32_t index = 0) {
  TIOParams params;
  return ReadFrame(bytes, params, index);
}

// Packs LZW codes least significant bit first, widening them as a decoder
// does (one new entry for every code after the first since a clear).
class CodePacker {
 public:
  explicit CodePacker(int minCode) : m_(minCode) { Reset(); }
  // The clear code is 1 << m_, 4 for a minimum size of 2. It goes out at the old width because a
  // decoder narrows its codes after reading it, not before.
  void Clear() {
    Put(1 << m_, width_);
    Reset();
  }
  void End() { Put((1 << m_) + 1, width_); }
  void Code(int code) {
    Put(code, width_);
    // The first code after a clear has no predecessor to join with, so it adds no table entry and
    // next_ stays.
    if (first_) {
      first_ = false;
      return;
    }
    // With m_ at 2, next_ starts at 6 and codes have 3 bits. The second code makes it 7, the third
    // 8, which no longer fits in 3 bits, so the fourth code is written with 4. GIF codes stop at
    // 12 bits.
    if (++next_ >= (1 << width_) && width_ < 12) ++width_;
  }
  // Pads the last partial byte with zero bits in a copy, so the packer itself is unchanged.
  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> out = bytes_;
    if (bits_) out.push_back(uint8_t(acc_));
    return out;
  }

 private:
  // Leaves acc_ and bits_ alone, since codes run on across a clear without byte alignment.
  void Reset() {
    width_ = m_ + 1;
    next_ = (1 << m_) + 2;
    first_ = true;
  }
  // Codes 4, 0 and 1 at 3 bits give 4 | 0 << 3 | 1 << 6 = 0x44, with one bit left over for the
  // next byte. At most 7 waiting bits plus a 12-bit code fit easily in acc_.
  void Put(int code, int w) {
    acc_ |= uint32_t(code) << bits_;
    bits_ += w;
    while (bits_ >= 8) {
      bytes_.push_back(uint8_t(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  int m_, width_ = 0, next_ = 0;
  bool first_ = true;
  uint32_t acc_ = 0;
  int bits_ = 0;
  std::vector<uint8_t> bytes_;
};

// Literal codes of the pixels: clear, one root code each, end.
std::vector<uint8_t> LiteralCodes(const std::vector<uint8_t>& pixels, int minCode = 2, bool clear = true) {
  CodePacker p(minCode);
  // Leaving the clear out doesn't disturb the widths, as a new packer already starts in the state
  // after a clear.
  if (clear) p.Clear();
  // Root codes don't use the entries a decoder builds, yet those entries still widen the codes.
  // Values must be below 1 << minCode, or they would be taken for clear, end or a table entry.
  for (uint8_t v : pixels) p.Code(v);
  p.End();
  return p.Bytes();
}

// A GIF built block by block.
class GifBuilder {
 public:
  GifBuilder(int w, int h, std::vector<TRGB> global = {}) {
    w_.Append(std::string_view("GIF89a"));
    w_.U16LE(uint16_t(w));
    w_.U16LE(uint16_t(h));
    int bits = 1;
    while ((1 << bits) < int(global.size())) ++bits;
    // The low three bits hold the table size as bits - 1: four colours give bits 2 and the byte
    // 0x81. With no colours the flag is off and Table writes nothing.
    w_.U8(uint8_t(global.empty() ? 0 : 0x80 | (bits - 1)));
    w_.U8(0);
    w_.U8(0);
    Table(global, bits);
  }
  // Bit 0 of flags turns transparency on and bits 2 to 4 hold the disposal; the delay is in
  // hundredths of a second, low byte first.
  GifBuilder& Gce(uint8_t flags, uint16_t delay, uint8_t transparent) {
    w_.Append(std::vector<uint8_t>{0x21, 0xF9, 4, flags, uint8_t(delay), uint8_t(delay >> 8), transparent, 0});
    return *this;
  }
  // One sub-block per string, so a string has to be 1 to 255 bytes long: an empty one would write
  // a zero length and end the extension there.
  GifBuilder& Comment(const std::vector<std::string>& blocks) {
    w_.U8(0x21);
    w_.U8(0xFE);
    for (const auto& b : blocks) {
      w_.U8(uint8_t(b.size()));
      w_.Append(b);
    }
    w_.U8(0);
    return *this;
  }
  GifBuilder& Image(int x, int y, int w, int h, const std::vector<uint8_t>& codes, int minCode = 2,
                    std::vector<TRGB> local = {}, bool interlaced = false) {
    w_.U8(0x2C);
    w_.U16LE(uint16_t(x));
    w_.U16LE(uint16_t(y));
    w_.U16LE(uint16_t(w));
    w_.U16LE(uint16_t(h));
    int bits = 1;
    while ((1 << bits) < int(local.size())) ++bits;
    // Bit 7 announces a local table and bit 6 interlacing. The builder doesn't reorder rows, so
    // interlaced codes must come in file order.
    w_.U8(uint8_t((local.empty() ? 0 : 0x80 | (bits - 1)) | (interlaced ? 0x40 : 0)));
    Table(local, bits);
    w_.U8(uint8_t(minCode));
    // A sub-block's length is one byte, so codes are split every 255 bytes; 600 bytes would go out
    // as 255, 255 and 90.
    for (size_t i = 0; i < codes.size(); i += 255) {
      size_t n = std::min<size_t>(255, codes.size() - i);
      w_.U8(uint8_t(n));
      w_.Append(codes.data() + i, n);
    }
    w_.U8(0);
    return *this;
  }
  GifBuilder& Raw(const std::vector<uint8_t>& bytes) {
    w_.Append(bytes);
    return *this;
  }
  // Adds the trailer to the builder's own bytes, so it is to be called once, last.
  std::vector<uint8_t> Done() {
    w_.U8(0x3B);
    return w_.Bytes();
  }

 private:
  // Writes the full 1 << bits entries that the flags promise, filling up with default colours;
  // with fewer, a reader would take the block that follows for colours.
  void Table(const std::vector<TRGB>& t, int bits) {
    if (t.empty()) return;
    for (int i = 0; i < (1 << bits); ++i) {
      TRGB c = i < int(t.size()) ? t[size_t(i)] : TRGB{};
      w_.U8(c.r);
      w_.U8(c.g);
      w_.U8(c.b);
    }
  }
  ByteWriter w_;
};

const std::vector<TRGB> kFour = {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255), CreateRGB(9, 9, 9)};

// Takes params by reference since the writer also stores its choices there, such as the
// transparency flag it sets for a bitmap with alpha.
std::vector<uint8_t> WriteGif(TIEBitmap& bmp, TIOParams& params) {
  Progress p;
  TMemoryStream out;
  WriteGIFStream(out, bmp, params, p.rec);
  EXPECT_FALSE(p.Aborted());
  return out.Bytes();
}

}  // namespace

// Animations with transparency, local palettes, offsets, interlace and
// every disposal mode: each frame equals ImageMagick's reading of it.
TEST(GifReader, DecodeMatrixMatchesImageMagick) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  ScratchDir dir;
  const struct {
    const char* name;
    std::string make;
    int frames;
  } cases[] = {
      {"disposal", "-delay 10 -loop 0 -dispose Background rose: -dispose None \\( rose: -negate \\) -dispose Previous \\( rose: -flip \\)", 3},
      {"local_palettes", "\\( rose: -colors 16 \\) \\( rose: -negate -colors 64 \\) \\( rose: -modulate 100,100,30 -colors 200 \\)", 3},
      {"transparency", "rose: -alpha set -channel A -fx 'i<25?0:1' +channel", 1},
      {"interlaced", "rose: -interlace GIF", 1},
      {"offsets", "rose: \\( rose: -crop 30x20+7+5 \\) \\( rose: -crop 11x9+40+30 -alpha set -channel A -fx 'i<4?0:1' +channel \\)", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gif = dir / (std::string(c.name) + ".gif");
    ASSERT_EQ(Shell("convert " + c.make + " " + gif), 0);
    const std::vector<uint8_t> bytes = ReadBytes(gif);
    for (int i = 0; i < c.frames; ++i) {
      SCOPED_TRACE(i);
      const std::string raw = dir / (std::string(c.name) + std::to_string(i) + ".rgba");
      // The index in brackets picks the stored frame without composing it over the earlier ones,
      // to match what ReadFrame returns.
      ASSERT_EQ(Shell("convert '" + gif + "[" + std::to_string(i) + "]' -depth 8 RGBA:" + raw), 0);
      TIOParams params;
      Frame f = ReadFrame(bytes, params, i);
      ASSERT_FALSE(f.aborted);
      EXPECT_EQ(f.frameCount, c.frames);
      EXPECT_EQ(params.GIF_ImageCount(), c.frames);
      EXPECT_EQ(DifferingPixels(f.bitmap, ReadBytes(raw), f.mask.get()), 0);
      const std::string page = Capture("identify -format '%X %Y' '" + gif + "[" + std::to_string(i) + "]'");
      // %X and %Y print signed offsets, so a frame at 7, 5 reads "+7 +5".
      EXPECT_EQ(page, "+" + std::to_string(params.GIF_XPos()) + " +" + std::to_string(params.GIF_YPos()));
    }
  }
}

TEST(GifReader, FrameFieldsComeFromTheirOwnExtension) {
  GifBuilder b(8, 8, kFour);
  std::vector<uint8_t> px(4, 1);
  // Frame 2 gets flags (2 << 2) | 1 = 9, delay 30 and offset 2, 4; its neighbours have other
  // values, so a field taken from the wrong frame shows.
  for (int i = 0; i < 5; ++i) {
    b.Gce(uint8_t(((i % 4) << 2) | (i == 2 ? 1 : 0)), uint16_t(10 * (i + 1)), 3);
    b.Image(i, 2 * i, 2, 2, LiteralCodes(px));
  }
  const std::vector<uint8_t> gif = b.Done();
  TIOParams params;
  Frame f = ReadFrame(gif, params, 2);
  EXPECT_EQ(f.frameCount, 5);
  EXPECT_EQ(params.ImageCount(), 5);
  EXPECT_EQ(params.GIF_XPos(), 2);
  EXPECT_EQ(params.GIF_YPos(), 4);
  EXPECT_EQ(params.GIF_DelayTime(), 30);
  EXPECT_EQ(params.GIF_Action(), ioGIF_DrawBackground);
  EXPECT_TRUE(params.GIF_FlagTranspColor());
  EXPECT_EQ(params.GIF_TranspColor(), CreateRGB(9, 9, 9));
  EXPECT_EQ(params.GIF_WinWidth(), 8);
  // Header only: the same fields, no pixels.
  TIOParams ph;
  Frame header;
  Progress p;
  TMemoryStream stream(gif);
  ph.SetGIF_ImageIndex(4);
  // The first true asks for the header alone: the bitmap stays empty, yet all five frames are
  // counted and the four-colour table gives 2 bits per sample.
  ReadGIFStream(stream, header.bitmap, header.frameCount, ph, p.rec, true, header.mask, true);
  EXPECT_TRUE(header.bitmap.IsEmpty());
  EXPECT_EQ(header.frameCount, 5);
  EXPECT_EQ(ph.GIF_DelayTime(), 50);
  EXPECT_EQ(ph.BitsPerSample(), 2);
  EXPECT_EQ(ph.ColorMapCount(), 4);
  // Frame 0 keeps its own values, whatever precedes frame 1.
  TIOParams p0;
  // Counting the frames takes the reader past the later extensions, whose delays of 20 to 50 must
  // not overwrite the 10 of frame 0.
  ReadFrame(gif, p0, 0);
  EXPECT_EQ(p0.GIF_DelayTime(), 10);
  EXPECT_EQ(p0.GIF_Action(), ioGIF_None);
  EXPECT_FALSE(p0.GIF_FlagTranspColor());
}

TEST(GifReader, CodeStreams) {
  const std::vector<uint8_t> px = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};  // 4 x 3
  // Works because decode reads natively: one byte of a scan line is one palette index.
  auto rowsOf = [](const Frame& f) {
    std::vector<uint8_t> out;
    for (int y = 0; y < f.bitmap.Height(); ++y)
      for (int x = 0; x < f.bitmap.Width(); ++x) out.push_back(f.bitmap.GetScanLine(y)[x]);
    return out;
  };
  auto decode = [&](const std::vector<uint8_t>& codes, int minCode = 2, bool interlaced = false) {
    TIOParams params;
    return ReadFrame(GifBuilder(4, 3, kFour).Image(0, 0, 4, 3, codes, minCode, {}, interlaced).Done(), params, 0, true);
  };
  // Without a leading clear code the data decodes as if it had one.
  Frame noClear = decode(LiteralCodes(px, 2, false));
  EXPECT_FALSE(noClear.aborted);
  EXPECT_EQ(rowsOf(noClear), px);

  // Codes past the frame's last pixel stop at the frame's end.
  std::vector<uint8_t> longer = px;
  for (int i = 0; i < 40; ++i) longer.push_back(3);
  Frame over = decode(LiteralCodes(longer));
  EXPECT_FALSE(over.aborted);
  EXPECT_EQ(rowsOf(over), px);
  // Interlaced: rows 0, 2, 1 in file order; extra codes do not wrap round.
  std::vector<uint8_t> file = {0, 1, 2, 3, 1, 1, 2, 2, 3, 2, 1, 0};
  for (int i = 0; i < 20; ++i) file.push_back(0);
  Frame inter = decode(LiteralCodes(file), 2, true);
  EXPECT_FALSE(inter.aborted);
  EXPECT_EQ(rowsOf(inter), px);

  // Damaged streams put the stream back, and the reader aborts.
  CodePacker clearEnd(2);
  clearEnd.Clear();
  clearEnd.End();
  std::vector<uint8_t> clearEndData = clearEnd.Bytes();
  // Clear and end are 3 bits each and fit in one byte, so these two lie wholly after the end code,
  // with no pixel decoded yet.
  clearEndData.insert(clearEndData.end(), {0x55, 0x55});
  CodePacker tooHigh(2);
  tooHigh.Clear();
  tooHigh.Code(1);
  tooHigh.Code(7);  // next free code is 6
  // The first two cases keep codes packed for size 2 and change just the size byte in the file.
  const struct {
    const char* name;
    std::vector<uint8_t> codes;
    int minCode;
  } damaged[] = {{"code size 10", LiteralCodes(px), 10},
                 {"code size 1", LiteralCodes(px), 1},
                 {"clear then end with data after", clearEndData, 2},
                 {"code above the next free one", tooHigh.Bytes(), 2}};
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.name);
    EXPECT_TRUE(decode(d.codes, d.minCode).aborted);
  }
}

TEST(GifReader, PixelFormatsMaskAndColours) {
  const std::vector<TRGB> bw = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)};
  const std::vector<TRGB> wb = {CreateRGB(255, 255, 255), CreateRGB(0, 0, 0)};
  // Ten pixels need two bytes in a 1-bit row, so pixel 9 checks the step into the second byte.
  std::vector<uint8_t> px(10 * 2);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i % 3 == 0);
  px[9] = 1;  // the last pixel of the first row
  Frame oneBit = ReadFrame(GifBuilder(10, 2, bw).Image(0, 0, 10, 2, LiteralCodes(px)).Done());
  ASSERT_EQ(oneBit.bitmap.PixelFormat(), ie1g);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(oneBit.bitmap.GetPixelRGB(x, 0).r, px[size_t(x)] ? 255 : 0) << x;
  // The same indexes with white first: in ie1g a 0 bit is black, so this frame comes out as 24-bit
  // colour instead, with index 1 read as black.
  Frame inverted = ReadFrame(GifBuilder(10, 2, wb).Image(0, 0, 10, 2, LiteralCodes(px)).Done());
  EXPECT_EQ(inverted.bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(inverted.bitmap.GetPixelRGB(9, 0), CreateRGB(0, 0, 0));

  // A transparent index that no pixel uses gives no mask; one that is used does.
  const std::vector<uint8_t> four = {0, 1, 2, 1};
  Frame unused = ReadFrame(GifBuilder(2, 2, kFour).Gce(1, 0, 3).Image(0, 0, 2, 2, LiteralCodes(four)).Done());
  EXPECT_EQ(unused.mask, nullptr);
  // Index 1 is now the transparent one and pixel (1, 0) uses it, so the mask has 0 there and 255
  // at (0, 0).
  Frame used = ReadFrame(GifBuilder(2, 2, kFour).Gce(1, 0, 1).Image(0, 0, 2, 2, LiteralCodes(four)).Done());
  ASSERT_NE(used.mask, nullptr);
  EXPECT_EQ(used.mask->GetPixel(1, 0), 0);
  EXPECT_EQ(used.mask->GetPixel(0, 0), 255);

  // A local table wins over the global one; an index beyond the table takes
  // entry 0 (minimum code size 3 allows indexes up to 7 for a 4-entry table).
  const std::vector<TRGB> local = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6)};
  Frame localFrame = ReadFrame(GifBuilder(2, 1, kFour).Image(0, 0, 2, 1, LiteralCodes({1, 0}), 2, local).Done());
  EXPECT_EQ(localFrame.bitmap.GetPixelRGB(0, 0), CreateRGB(4, 5, 6));
  Frame beyond = ReadFrame(GifBuilder(2, 1, kFour).Image(0, 0, 2, 1, LiteralCodes({7, 2}, 3), 3).Done());
  EXPECT_FALSE(beyond.aborted);
  EXPECT_EQ(beyond.bitmap.GetPixelRGB(0, 0), CreateRGB(255, 0, 0));
  EXPECT_EQ(beyond.bitmap.GetPixelRGB(1, 0), CreateRGB(0, 0, 255));
}

TEST(GifReader, BlocksCommentsAndDamage) {
  const std::vector<uint8_t> px = {0, 1, 2, 3};
  GifBuilder b(2, 2, kFour);
  // The explicit length 5 keeps the leading zero byte in the string; this sub-block is left out of
  // the comments expected below. The raw bytes start no known block, and the reader has to step
  // over them.
  b.Comment({"before", std::string("\0skip", 5)}).Raw({0x00, 0x99, 0x42});
  b.Image(0, 0, 2, 2, LiteralCodes(px)).Comment({"between", "two"});
  b.Image(0, 0, 2, 2, LiteralCodes(px)).Comment({"after"});
  const std::vector<uint8_t> gif = b.Done();
  TIOParams params;
  Frame f = ReadFrame(gif, params, 0);
  EXPECT_FALSE(f.aborted);
  EXPECT_EQ(f.frameCount, 2);
  // Comments are gathered from the whole file in file order, even those behind the frame asked
  // for.
  EXPECT_EQ(params.GIF_Comments(), (TIEStringList{"before", "between", "two", "after"}));

  // Cut inside the second frame's data: frames so far, no abort.
  std::vector<uint8_t> cut(gif.begin(), gif.end() - 12);
  TIOParams pc;
  Frame truncated = ReadFrame(cut, pc, 0);
  EXPECT_FALSE(truncated.aborted);
  EXPECT_EQ(truncated.bitmap.GetPixelRGB(1, 1), CreateRGB(9, 9, 9));

  // Not a GIF; a header with nothing after it.
  EXPECT_TRUE(ReadFrame({'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}).aborted);
  TIOParams ph;
  Frame headerOnly = ReadFrame({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, ph, 0);
  EXPECT_TRUE(headerOnly.aborted);
  EXPECT_EQ(ph.ImageCount(), 0);

  // A frame that claims 65535 x 65535 pixels over a few bytes of data is
  // refused before anything is allocated.
  Frame huge = ReadFrame(GifBuilder(2, 2, kFour).Image(0, 0, 65535, 65535, LiteralCodes(px)).Done());
  EXPECT_TRUE(huge.aborted);
  EXPECT_TRUE(huge.bitmap.IsEmpty());
}

TEST(GifLzw, EncoderAndDecoderRoundTrip) {
  std::mt19937 rng(7);
  const struct {
    int width, height, bits;
    bool interlaced, runs;
  } cases[] = {{1, 1, 2, false, false},   {3, 1, 1, true, false},    {7, 3, 3, true, false},
               {300, 200, 8, false, false}, {256, 256, 8, true, true}, {1000, 40, 4, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> px(size_t(c.width) * size_t(c.height));
    // Runs of 97 equal pixels don't line up with rows of 256 or 1000 and build long table strings.
    // Random values do the opposite, and 60000 of them at 8 bits need far more codes than the 4096
    // a table holds.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((c.runs ? (i / 97) : rng()) % (1u << c.bits));
    TMemoryStream data;
    ASSERT_TRUE(GIFLZWCompress(data, c.height, c.width, c.bits, px.data(), c.interlaced));
    // Sub-blocks of 254 bytes except the last.
    const auto& bytes = data.Bytes();
    // Byte 0 is the minimum code size, so sub-blocks start at 1. A length is checked just when
    // another block follows it.
    for (size_t pos = 1; pos < bytes.size() && bytes[pos] != 0;) {
      const size_t len = bytes[pos];
      const size_t next = pos + 1 + len;
      if (next < bytes.size() && bytes[next] != 0) {
        EXPECT_EQ(len, 254u);
      }
      pos = next;
    }
    data.SetPosition(0);
    // The fill makes pixels the decoder leaves unwritten show up; the position check below proves
    // that it also consumed the closing zero length.
    std::vector<uint8_t> out(px.size(), 0xEE);
    ASSERT_TRUE(GIFLZWDecompress(data, c.height, c.width, c.interlaced, out.data(), false));
    EXPECT_EQ(data.Position(), data.Size());
    // The encoder takes rows in interlace order; the decoder puts them back.
    EXPECT_EQ(out, px);
    // Row by row, whole and cut short, the rows equal those decoded into a
    // zeroed buffer, each handed over once.
    for (size_t keep : {bytes.size(), bytes.size() / 2 + 1}) {
      // Half the stream plus one byte breaks off early; decoding still returns true and leaves the
      // missing pixels as they were, hence the zeroed buffer to compare with.
      TMemoryStream cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep)));
      std::vector<uint8_t> whole(px.size(), 0);
      ASSERT_TRUE(GIFLZWDecompress(cut, c.height, c.width, c.interlaced, whole.data(), false));
      cut.SetPosition(0);
      std::vector<uint8_t> rows(px.size(), 0xEE);
      std::vector<int> seen(size_t(c.height), 0);
      ASSERT_TRUE(GIFLZWDecompressRows(cut, c.height, c.width, c.interlaced, [&](int32_t y, const uint8_t* src) {
        ++seen[size_t(y)];
        std::memcpy(rows.data() + size_t(y) * size_t(c.width), src, size_t(c.width));
      }));
      EXPECT_EQ(rows, whole) << keep;
      // Rows that the cut stream didn't reach count too: they must arrive once, as zeros.
      EXPECT_EQ(seen, std::vector<int>(size_t(c.height), 1));
    }
  }
}

TEST(GifWriter, PaletteTransparencyAndComments) {
  // Five colours at 8 bits: first-seen order, a 256-entry table, a comment
  // block even with no comments.
  TIEBitmap five(5, 2, ie24RGB);
  const TRGB colours[5] = {CreateRGB(200, 10, 10), CreateRGB(10, 200, 10), CreateRGB(10, 10, 200),
                           CreateRGB(90, 90, 0), CreateRGB(0, 90, 90)};
  for (int x = 0; x < 5; ++x) {
    five.SetPixelRGB(x, 0, colours[x]);
    five.SetPixelRGB(4 - x, 1, colours[x]);
  }
  TIOParams params;
  std::vector<uint8_t> gif = WriteGif(five, params);
  // 0xF7 is the table flag 0x80, colour resolution 7 in bits 4 to 6 and size 7, for 2 << 7 = 256
  // entries. The table starts at byte 13, after 6 bytes of signature and 7 of screen descriptor.
  EXPECT_EQ(gif[10], 0xF7);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CreateRGB(gif[13 + 3 * i], gif[14 + 3 * i], gif[15 + 3 * i]), colours[i]);
  EXPECT_EQ(std::vector<uint8_t>(gif.end() - 4, gif.end()), (std::vector<uint8_t>{0x21, 0xFE, 0x00, 0x3B}));
  TIOParams rp;
  Frame back = ReadFrame(gif, rp, 0);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(back.bitmap.GetPixelRGB(x, 1), colours[4 - x]);

  // An alpha channel: index 255 for every pixel not opaque, in the extension too.
  TIEBitmap photo = SyntheticPhoto(40, 30);
  TIEBitmap* a = photo.GetAlphaChannel();
  // Alpha 100 on the diagonal, not 0, shows that a partly opaque pixel turns transparent as well.
  for (int y = 0; y < 30; ++y) a->GetScanLine(y)[y] = 100;
  photo.SetAlphaFull(false);
  TIOParams pa;
  std::vector<uint8_t> ga = WriteGif(photo, pa);
  EXPECT_TRUE(pa.GIF_FlagTranspColor());
  // The extension follows the header and 256 x 3 table bytes, at 781; its flags sit at offset 3
  // and its transparent index at offset 6.
  const size_t gce = 13 + 768;
  ASSERT_EQ(ga[gce + 1], 0xF9);
  EXPECT_EQ(ga[gce + 3] & 1, 1);
  EXPECT_EQ(ga[gce + 6], 255);
  TIOParams rpa;
  Frame fa = ReadFrame(ga, rpa, 0, true);
  ASSERT_NE(fa.mask, nullptr);
  // Native pixels are indexes: 255 must stand on the diagonal and nowhere else, so no opaque pixel
  // may be given that entry.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(fa.bitmap.GetScanLine(y)[x] == 255, x == y) << x << "," << y;

  // 1 bit: red and blue become black (the darker) and white.
  TIEBitmap rb(2, 1, ie24RGB);
  rb.SetPixelRGB(0, 0, CreateRGB(255, 0, 0));
  rb.SetPixelRGB(1, 0, CreateRGB(0, 0, 255));
  TIOParams p1;
  p1.SetBitsPerSample(1);
  // Blue is darker than red, so the second pixel becomes black; getting ie1g back also shows that
  // the table was written black first.
  Frame f1 = ReadFrame(WriteGif(rb, p1));
  EXPECT_EQ(f1.bitmap.PixelFormat(), ie1g);
  EXPECT_EQ(f1.bitmap.GetPixelRGB(1, 0), CreateRGB(0, 0, 0));
  EXPECT_EQ(f1.bitmap.GetPixelRGB(0, 0), CreateRGB(255, 255, 255));

  // A 1-bit bitmap with alpha: black and white, transparent index 1, the
  // pixels as they are.
  TIEBitmap bw(8, 1, ie1g);
  // The left pixel is the highest bit: 0x0F is four black pixels, then four white.
  bw.GetScanLine(0)[0] = 0x0F;
  bw.GetAlphaChannel()->GetScanLine(0)[0] = 0;
  bw.SetAlphaFull(false);
  TIOParams pbw;
  pbw.SetBitsPerSample(1);
  // The caller's transparent colour must not end up in the table, which holds plain black and
  // white; its 6 bytes put the extension at 19.
  pbw.SetGIF_TranspColor(CreateRGB(1, 2, 3));
  std::vector<uint8_t> g1 = WriteGif(bw, pbw);
  EXPECT_EQ(std::vector<uint8_t>(g1.begin() + 13, g1.begin() + 19), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(g1[19 + 3] & 1, 1);
  EXPECT_EQ(g1[19 + 6], 1);
  TIOParams rbw;
  Frame fbw = ReadFrame(g1, rbw, 0, true);
  EXPECT_EQ(fbw.bitmap.GetPixelRGB(0, 0), CreateRGB(0, 0, 0));
  EXPECT_EQ(fbw.bitmap.GetPixelRGB(7, 0), CreateRGB(255, 255, 255));

  // A stream that takes fewer bytes than written fails the write.
  class Full : public TMemoryStream {
   public:
    // Takes bytes up to 900 in total and returns how many it took: at 850, a write of 100 returns
    // 50. Header and table need 781, so the writer gets past them and runs short in later data.
    int64_t Write(const void* b, int64_t n) override {
      return TMemoryStream::Write(b, std::min(n, std::max<int64_t>(0, 900 - Size())));
    }
  } full;
  TIOParams pf;
  Progress progress;
  WriteGIFStream(full, photo, pf, progress.rec);
  EXPECT_TRUE(progress.Aborted());

  // Comment lines: 300 characters give one 255-byte sub-block, empty lines none.
  TIOParams pc;
  pc.GIF_Comments() = {std::string(300, 'x'), "", "end"};
  std::vector<uint8_t> gc = WriteGif(five, pc);
  TIOParams rc;
  ReadFrame(gc, rc, 0);
  // The other 45 characters are dropped, not carried into a second sub-block.
  EXPECT_EQ(rc.GIF_Comments(), (TIEStringList{std::string(255, 'x'), "end"}));
}

TEST(GifWriter, OthersReadWhatWeWrite) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  ScratchDir dir;
  TIEBitmap photo = SyntheticPhoto(120, 80);
  for (bool interlaced : {false, true}) {
    TIOParams params;
    params.SetGIF_Interlaced(interlaced);
    const std::string path = dir / "photo.gif";
    WriteBytes(path, WriteGif(photo, params));
    ASSERT_EQ(Shell("convert " + path + " -depth 8 RGBA:" + (dir / "photo.rgba")), 0);
    TIOParams rp;
    Frame f = ReadFrame(ReadBytes(path), rp, 0);
    // Both readers must agree pixel for pixel; colours lost to the palette don't matter, as both
    // look them up in the same written table.
    EXPECT_EQ(DifferingPixels(f.bitmap, ReadBytes(dir / "photo.rgba")), 0);
    if (HaveTool("giftopnm")) {
      EXPECT_EQ(Shell("giftopnm " + path), 0);
    }
  }
}

TEST(GifFrames, AnimationInsertDeleteAndLoop) {
  ScratchDir dir;
  const std::string path = dir / "anim.gif";
  TIEBitmap frames[3] = {SyntheticPhoto(30, 20), SyntheticPhoto(30, 20), SyntheticPhoto(30, 20)};
  frames[1].Negative();
  frames[2].VerticalFlip();
  {
    TIOParams params;
    params.SetGIF_DelayTime(10);
    WriteBytes(path, WriteGif(frames[0], params));
  }
  for (int i = 1; i < 3; ++i) {
    TIOParams params;
    params.SetGIF_ImageIndex(i);
    params.SetGIF_DelayTime(10 * (i + 1));
    params.SetGIF_Action(ioGIF_RestorePrev);
    Progress p;
    // Returns the number of frames after the insert, so adding at index i, the end, gives i + 1.
    EXPECT_EQ(InsertGIFIm(path, frames[i], params, p.rec), i + 1);
    EXPECT_FALSE(p.Aborted());
  }
  EXPECT_FALSE(CheckGIFAnimate(path));
  GIFMakeAnimate(path, 0, 0, 0);
  GIFMakeAnimate(path, 0, 40, 0);  // replaces the extension and widens the screen
  EXPECT_TRUE(CheckGIFAnimate(path));
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // Bytes 6 and 7 hold the screen width, low byte first; 40 fits in the first.
  EXPECT_EQ(bytes[6], 40);
  int extensions = 0;
  for (size_t i = 0; i + 11 < bytes.size(); ++i) {
    if (std::memcmp(&bytes[i], "NETSCAPE2.0", 11) == 0) ++extensions;
  }
  EXPECT_EQ(extensions, 1);
  for (int i = 0; i < 3; ++i) {
    TIOParams rp;
    Frame f = ReadFrame(bytes, rp, i);
    EXPECT_EQ(f.frameCount, 3);
    EXPECT_EQ(rp.GIF_DelayTime(), 10 * (i + 1));
    // Compares the top three bits of red, since fitting a photo to a palette shifts its colours
    // slightly.
    EXPECT_EQ(f.bitmap.GetPixelRGB(3, 4).r / 32, frames[i].GetPixelRGB(3, 4).r / 32);
  }
  if (HaveTool("gifsicle")) {
    const std::string info = Capture("gifsicle --info " + path);
    EXPECT_NE(info.find("3 images"), std::string::npos) << info;
    EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.10s"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.30s"), std::string::npos) << info;
    EXPECT_NE(info.find("disposal previous"), std::string::npos) << info;
  }

  // Counting leaves the file alone; deleting frame 1 keeps the rest.
  EXPECT_EQ(DeleteGIFIm(path, -1, false), 3);
  EXPECT_EQ(ReadBytes(path), bytes);
  EXPECT_EQ(DeleteGIFIm(path, 1, true), 2);
  TIOParams after;
  Frame f1 = ReadFrame(ReadBytes(path), after, 1);
  EXPECT_EQ(f1.frameCount, 2);
  EXPECT_EQ(after.GIF_DelayTime(), 30);
  EXPECT_TRUE(CheckGIFAnimate(path));

  // A damaged file is counted but not rewritten.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 40);
  WriteBytes(path, cut);
  DeleteGIFIm(path, 0, true);
  EXPECT_EQ(ReadBytes(path), cut);
}

TEST(GifFrames, InsertEdgeCases) {
  const std::vector<uint8_t> px = {0, 1, 2, 3};
  // Index 0 into a file whose first frame has no graphic control extension.
  TMemoryStream noGce(GifBuilder(2, 2, kFour).Image(0, 0, 2, 2, LiteralCodes(px)).Done());
  TIEBitmap bmp = SyntheticPhoto(2, 2);
  TIOParams params;
  params.SetGIF_ImageIndex(0);
  params.SetGIF_DelayTime(77);
  Progress p;
  // The inserted frame is read back at index 0 with its own delay, although the file had no
  // control extension to copy or replace.
  EXPECT_EQ(InsertGIFImStream(noGce, bmp, params, p.rec), 2);
  TIOParams rp;
  ReadFrame(noGce.Bytes(), rp, 0);
  EXPECT_EQ(rp.GIF_DelayTime(), 77);
  EXPECT_EQ(rp.ImageCount(), 2);

  // An index past the end inserts nothing.
  TIOParams far;
  far.SetGIF_ImageIndex(9);
  Progress pf;
  const std::vector<uint8_t> before = noGce.Bytes();
  noGce.SetPosition(0);
  EXPECT_EQ(InsertGIFImStream(noGce, bmp, far, pf.rec), 2);
  EXPECT_EQ(noGce.Bytes(), before);

  // Not a GIF: nothing written, the failure reported.
  TMemoryStream png(std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Progress pn;
  EXPECT_EQ(InsertGIFImStream(png, bmp, params, pn.rec), 0);
  EXPECT_TRUE(pn.Aborted());
  EXPECT_EQ(png.Size(), 14);
}

// The engine's road to an animation: a new file from the first frame, then
// inserts, each leaving the file looping over a screen that holds them all.
TEST(GifFrames, EngineAdapterBuildsALoopingAnimation) {
  const TIECodecAdapter adapter = IEGIFCodecAdapter();
  ASSERT_TRUE(adapter.Read && adapter.Write && adapter.Insert && adapter.DeletePage);
  TMemoryStream file;
  for (int i = 0; i < 3; ++i) {
    // Widths 20, 25 and 30 at offsets 0, 1 and 2, under screens of 20, 26 and 32: the last frame
    // ends at 2 + 30 = 32, the width the screen must have in the end.
    TIEBitmap frame = SyntheticPhoto(20 + 5 * i, 10);
    TIOParams params;
    params.SetGIF_ImageIndex(i);
    params.SetGIF_DelayTime(5 * (i + 1));
    params.SetGIF_XPos(i);
    params.SetGIF_WinWidth(20 + 6 * i);
    params.SetGIF_WinHeight(10);
    Progress p;
    // Hands over the growing file from its start; the first insert gets an empty stream and makes
    // the GIF.
    file.SetPosition(0);
    EXPECT_EQ(adapter.Insert(file, frame, params, p.rec), i + 1);
    EXPECT_FALSE(p.Aborted());
  }
  ScratchDir dir;
  WriteBytes(dir / "anim.gif", file.Bytes());
  EXPECT_TRUE(CheckGIFAnimate(dir / "anim.gif"));
  TIOParams rp;
  Frame last = ReadFrame(file.Bytes(), rp, 2);
  EXPECT_EQ(last.frameCount, 3);
  EXPECT_EQ(rp.GIF_WinWidth(), 32);
  EXPECT_EQ(rp.GIF_XPos(), 2);
  EXPECT_EQ(last.bitmap.Width(), 30);
  if (HaveTool("gifsicle")) {
    const std::string info = Capture("gifsicle --info " + (dir / "anim.gif"));
    EXPECT_NE(info.find("3 images"), std::string::npos) << info;
    EXPECT_NE(info.find("logical screen 32x10"), std::string::npos) << info;
    EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.15s"), std::string::npos) << info;
  }
  file.SetPosition(0);
  EXPECT_EQ(adapter.DeletePage(file, 0), 2);
  EXPECT_EQ(ReadFrame(file.Bytes()).frameCount, 2);
}

TEST(GifFrames, LoopCountOfTheLoopingExtension) {
  ScratchDir dir;
  const std::string path = dir / "loop.gif";
  TIEBitmap frame = SyntheticPhoto(8, 6);
  TIOParams params;
  const std::vector<uint8_t> still = WriteGif(frame, params);
  // Also checks that the stream is back at 0 after the count is read. -1 stands for no looping
  // extension, as distinct from 0, which means loop forever.
  auto loopsOf = [](const std::vector<uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    stream.SetPosition(0);
    const int32_t loops = ReadGIFLoopCount(stream);
    EXPECT_EQ(stream.Position(), 0);
    return loops;
  };
  EXPECT_EQ(loopsOf(still), -1);
  // 65535 is the largest 16-bit count and must not be mixed up with -1.
  for (uint16_t count : {0, 1, 7, 65535}) {
    WriteBytes(path, still);
    GIFMakeAnimate(path, count, 0, 0);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_EQ(loopsOf(bytes), count);
    // Cut inside the extension: none found.
    const size_t at = size_t(std::search(bytes.begin(), bytes.end(), "NETSCAPE", "NETSCAPE" + 8) - bytes.begin());
    // NETSCAPE2.0 has 11 bytes, so 12 keeps the name and the length byte of the next sub-block and
    // drops the count itself.
    EXPECT_EQ(loopsOf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(at + 12))), -1);
  }
  EXPECT_EQ(loopsOf({}), -1);
  EXPECT_EQ(loopsOf({'G', 'I', 'F', '8', '9', 'a'}), -1);

  // ImageMagick's -loop gives the number of plays; the extension holds the
  // repeats after the first (none for a single play).
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  for (const auto& [plays, stored] : std::vector<std::pair<int, int>>{{0, 0}, {1, -1}, {3, 2}}) {
    const std::string made = dir / ("im" + std::to_string(plays) + ".gif");
    ASSERT_EQ(Shell("convert -size 4x4 xc:red xc:blue -loop " + std::to_string(plays) + " " + made), 0);
    EXPECT_EQ(loopsOf(ReadBytes(made)), stored) << plays;
  }
}
