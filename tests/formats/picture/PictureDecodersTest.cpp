// The picture-class decoders: the run-length forms at their boundary
// headers, LZW against independent encoders (libtiff-free TIFF LZW from our
// encoder, GIF from python3-PIL), deflate across calls, the fax decoders on
// strips written by libtiff, and CRC-32.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/image/tiff/TiffCodecs.h"
#include "formats/picture/Decoders.h"
#include "platform/picture/Picture.h"
#include "support/ExternalTools.h"

using namespace ktv::picture;

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes packed into a buffer of size bytes (with a guard byte behind it
// that must stay untouched); answers the bytes and the source consumed.
Bytes Decoded(TDecoder& decoder, const Bytes& packed, size_t size, size_t* consumed = nullptr) {
  // The fill value also marks target bytes that were not written, so an expected 0xAB in a test
  // means the decoder stopped before that place.
  Bytes out(size + 1, 0xAB);
  const uint8_t* source = packed.data();
  uint8_t* dest = out.data();
  decoder.Decode(source, dest, int32_t(packed.size()), int32_t(size));
  EXPECT_EQ(out.back(), 0xAB) << "written beyond the target";
  out.pop_back();
  // Decode takes both pointers by reference; the distance source has moved is what the decoder
  // reports as consumed.
  if (consumed) *consumed = size_t(source - packed.data());
  return out;
}

// About one byte in five is noise and the others repeat i / 37, which changes after 37 positions.
// The unsigned arithmetic wraps, so a seed gives the same data everywhere.
Bytes Pattern(size_t size, uint32_t seed) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Runs and noise, so that long strings and fresh codes both occur.
    data[i] = (seed >> 20) % 5 == 0 ? uint8_t(seed >> 8) : uint8_t(i / 37);
  }
  return data;
}

// The braces put a whole chain of commands under one redirection, and the exit status of the chain
// decides the result.
bool RunTool(const std::string& command) { return ktv_test::RunShell("{ " + command + "; } >/dev/null 2>&1") == 0; }

}  // namespace

TEST(PictureDecoders, RunLengthForms) {
  // The header bit has opposite senses among these forms: set, it marks a run in PackBits, PSP,
  // CUT and Targa, but a literal in SGI and RLA. PCX uses its top two bits, with the count in the
  // lower six.
  const struct {
    const char* name;
    // Allocated in the table and taken over by a unique_ptr in the loop, so each entry can be used
    // once.
    TDecoder* decoder;
    // In the first entry 0x01 copies two bytes (7, 8), 0x80 is passed over, and 0xFE, read as -2,
    // repeats 9 three times: five bytes in all.
    Bytes packed;
    size_t size;
    // Bytes left at 0xAB show where decoding ended early: in the SGI 8-bit case the zero count
    // stops after five bytes, and the packet behind it stays unread.
    Bytes expected;
  } cases[] = {
      {"packbits literal, run, -128 skipped", new TPackbitsRLEDecoder, {0x01, 7, 8, 0x80, 0xFE, 9}, 5,
       {7, 8, 9, 9, 9}},
      {"packbits run limited to the target", new TPackbitsRLEDecoder, {0x81, 5}, 3, {5, 5, 5}},
      {"packbits literal cut by the data", new TPackbitsRLEDecoder, {0x05, 1, 2}, 4, {1, 2, 0xAB, 0xAB}},
      {"pcx byte, 0xC0 repeats nothing", new TPCXRLEDecoder, {0x05, 0xC0, 0x09, 0xC3, 0x07}, 4, {5, 7, 7, 7}},
      {"pcx run cut by the target", new TPCXRLEDecoder, {0xFF, 0x01}, 2, {1, 1}},
      {"psp 0x80 writes nothing", new TPSPRLEDecoder, {0x80, 0x11, 0x02, 3, 4, 0x82, 6}, 4, {3, 4, 6, 6}},
      {"rla literal and run", new TRLADecoder, {0xFE, 1, 2, 0x02, 9}, 5, {1, 2, 9, 9, 9}},
      {"sgi 8-bit ends at count 0", new TSGIRLEDecoder(8), {0x82, 1, 2, 0x03, 5, 0x00, 0x81, 9}, 6,
       {1, 2, 5, 5, 5, 0xAB}},
      {"sgi 16-bit elements", new TSGIRLEDecoder(16), {0, 0x81, 1, 2, 0, 0x02, 3, 4, 0, 0}, 6, {1, 2, 3, 4, 3, 4}},
      {"cut skips the count, stops at 0", new TCUTRLEDecoder, {9, 9, 0x02, 1, 2, 0x83, 7, 0x00, 5}, 5,
       {1, 2, 7, 7, 7}},
      {"targa 24-bit run of 3", new TTargaRLEDecoder(24), {0x82, 1, 2, 3}, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TDecoder> decoder(c.decoder);
    // The Targa decoder counts pixels; its buffer holds 3 bytes a pixel.
    const size_t bytes = dynamic_cast<TTargaRLEDecoder*>(decoder.get()) ? c.size * 3 : c.size;
    // Decoded cannot be used here, as it takes one size for both the buffer and the call, and
    // these differ for Targa.
    Bytes out(bytes + 1, 0xAB);
    const uint8_t* source = c.packed.data();
    uint8_t* dest = out.data();
    decoder->Decode(source, dest, int32_t(c.packed.size()), int32_t(c.size));
    EXPECT_EQ(out.back(), 0xAB);
    out.pop_back();
    EXPECT_EQ(out, c.expected);
  }
  // The CUT decoder advances behind the closing 0, the Targa one behind its packets.
  TCUTRLEDecoder cut;
  size_t consumed = 0;
  // Two bytes of count, the packet 0x01 4 and the closing 0 make five; 0x55 stays unread.
  Decoded(cut, {9, 9, 0x01, 4, 0x00, 0x55}, 1, &consumed);
  EXPECT_EQ(consumed, 5u);
  TTargaRLEDecoder targa(8);
  // 0x81 4 gives two pixels and 0x00 5 one, so the three wanted pixels use four bytes and 0x99 is
  // left.
  Decoded(targa, {0x81, 4, 0x00, 5, 0x99}, 3, &consumed);
  EXPECT_EQ(consumed, 4u);
}

TEST(PictureDecoders, TargaEncoderAndRoundTrip) {
  TTargaRLEDecoder targa(24);
  const struct {
    Bytes pixels;
    // Packet headers hold the pixel count minus one, with 0x80 set for a run: four equal pixels
    // become 0x83 and one pixel. Three different pixels become a literal of two and a separate
    // literal for the last.
    Bytes packed;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0x83, 1, 1, 1}},
      {{1, 1, 1, 2, 2, 2, 3, 3, 3}, {0x01, 1, 1, 1, 2, 2, 2, 0x00, 3, 3, 3}},
  };
  for (const auto& c : cases) {
    // Twice the input is ample: even one header byte for each 3-byte pixel would need just four
    // thirds of it.
    Bytes out(c.pixels.size() * 2);
    uint32_t stored = 0;
    targa.Encode(c.pixels.data(), out.data(), uint32_t(c.pixels.size() / 3), stored);
    out.resize(stored);
    EXPECT_EQ(out, c.packed);
  }
  Bytes pixels = Pattern(3 * 1000, 5);
  // The 900 bytes are 300 equal pixels. A packet holds at most 128, so the encoder has to split
  // the run into at least three.
  for (size_t i = 300; i < 1200; ++i) pixels[i] = 0x42;  // a run longer than 128 pixels
  Bytes packed(pixels.size() * 2);
  uint32_t stored = 0;
  targa.Encode(pixels.data(), packed.data(), 1000, stored);
  packed.resize(stored);
  Bytes decoded(pixels.size());
  const uint8_t* source = packed.data();
  uint8_t* dest = decoded.data();
  targa.Decode(source, dest, int32_t(packed.size()), 1000);
  EXPECT_EQ(decoded, pixels);
  // The decoder must end exactly behind the last packet, neither short of it nor beyond.
  EXPECT_EQ(source, packed.data() + packed.size());
}

TEST(PictureDecoders, TIFFLZWDecodesWhatTheEncoderWrote) {
  // The largest size has enough noise to overflow the 12-bit code table, so the table must be
  // restarted on the way. With size 1 the short target below is zero bytes long, and nothing may
  // be written.
  for (size_t size : {size_t(1), size_t(700), size_t(200000)}) {
    SCOPED_TRACE(size);
    const Bytes data = Pattern(size, uint32_t(size));
    Bytes packed;
    TIETiffLZWEncoder encoder(packed);
    encoder.Encode(data.data(), data.size());
    // The packed bytes are complete after Finish, so it has to come before decoding.
    encoder.Finish();
    TTIFFLZWDecoder lzw;
    EXPECT_EQ(Decoded(lzw, packed, data.size()), data);
    // A short target stops the output there.
    EXPECT_EQ(Decoded(lzw, packed, size / 2), Bytes(data.begin(), data.begin() + std::ptrdiff_t(size / 2)));
  }
  // Code 257 ends decoding though bytes follow: 9-bit codes 256, 'A', 257, 'B'.
  TTIFFLZWDecoder lzw;
  // The four codes are packed from the highest bit down: 100000000 001000001 100000001 001000010
  // is 36 bits, filled up with four zero bits to five bytes.
  const Bytes codes = {0x80, 0x10, 0x60, 0x24, 0x20};
  EXPECT_EQ(Decoded(lzw, codes, 2), (Bytes{'A', 0xAB}));
}

TEST(PictureDecoders, GIFLZWAgainstPIL) {
  if (!ktv_test::HaveTool("/usr/bin/python3") ||
      ktv_test::RunShell("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-pil is not installed";
  ktv_test::ScratchDir dir("ktv_gif_lzw");
  // Pixel values stay below this number, which varies how repetitive the data is.
  for (int colours : {2, 4, 256}) {
    SCOPED_TRACE(colours);
    const std::string gif = dir / "i.gif", raw = dir / "i.raw";
    // The reference is what PIL reads back from the saved file. Without interlacing the rows are
    // stored in order, so the decoder's output can be compared directly.
    ASSERT_TRUE(RunTool("/usr/bin/python3 -c \"\nfrom PIL import Image\nimport random\nrandom.seed(3)\nw, h = 300, 200\n"
                        "px = bytes((x // 7 + y // 5) % " + std::to_string(colours) +
                        " if random.random() < 0.8 else random.randrange(" + std::to_string(colours) +
                        ") for y in range(h) for x in range(w))\nim = Image.frombytes('P', (w, h), px)\n"
                        "im.putpalette(list(range(256)) * 3)\nim.save('" + gif + "', optimize=False, interlace=False)\n"
                        "open('" + raw + "', 'wb').write(Image.open('" + gif + "').tobytes())\""));
    const Bytes file = ktv_test::ReadFileBytes(gif);
    // The signature takes 6 bytes and the screen descriptor 7; its flags are at offset 10. Low
    // flag bits of 7 mean a table of 256 entries, 3 << 8 = 768 bytes.
    ASSERT_GT(file.size(), 13u);
    // Header, global colour table, extensions, then the image descriptor.
    size_t at = 13 + ((file[10] & 0x80) ? 3u << ((file[10] & 7) + 1) : 0u);
    while (at < file.size() && file[at] == 0x21) {
      // Steps over the introducer and the label; the inner loop then passes the length-prefixed
      // sub-blocks, and the last increment passes the zero that ends them.
      at += 2;
      while (at < file.size() && file[at]) at += file[at] + 1u;
      ++at;
    }
    ASSERT_LT(at + 10, file.size());
    ASSERT_EQ(file[at], 0x2C);
    // The image descriptor is 10 bytes long including its 0x2C, with its flags in the last byte. A
    // local colour table may follow before the code size.
    at += 10 + ((file[at + 9] & 0x80) ? 3u << ((file[at + 9] & 7) + 1) : 0u);
    const uint8_t codeSize = file[at++];
    Bytes packed;
    // The LZW stream runs on across sub-blocks of up to 255 bytes, so the length bytes are dropped
    // and the contents joined before decoding.
    while (at < file.size() && file[at]) {
      const size_t n = file[at];
      ASSERT_LE(at + 1 + n, file.size());
      packed.insert(packed.end(), file.begin() + std::ptrdiff_t(at + 1), file.begin() + std::ptrdiff_t(at + 1 + n));
      at += n + 1;
    }
    TGIFLZWDecoder lzw(codeSize);
    const Bytes ours = Decoded(lzw, packed, 300 * 200), theirs = ktv_test::ReadFileBytes(raw);
    ASSERT_EQ(ours.size(), theirs.size());
    // This form of mismatch needs the second range to be at least as long as the first, which the
    // size check ensures. Reporting an index avoids printing 60000 bytes on failure.
    const size_t first = size_t(std::mismatch(ours.begin(), ours.end(), theirs.begin()).first - ours.begin());
    EXPECT_EQ(first, ours.size()) << "first differing index";
  }
}

TEST(PictureDecoders, ThunderScanCodes) {
  // Pixel 5, a run of 2, 2-bit deltas +1 0 -1, 3-bit deltas +3 -3 (the
  // second beyond the 7-pixel row is not written); the next row starts anew.
  TThunderDecoder thunder(7);
  // The top two bits choose the code: 11 sets a pixel, 00 repeats, 01 holds three 2-bit deltas, 10
  // two 3-bit deltas. The first row becomes 5 5 5 6 6 5 8, where 8 is 5 + 3.
  const Bytes packed = {0xC5, 0x02, 0x53, 0x9D, 0xC1, 0xCF, 0xC2};
  // Seven 4-bit pixels take four bytes. The zeros at the end are written by the decoder, as the
  // buffer was filled with 0xAB.
  EXPECT_EQ(Decoded(thunder, packed, 8), (Bytes{0x55, 0x56, 0x65, 0x80, 0x1F, 0x20, 0x00, 0x00}));
}

TEST(PictureDecoders, DeflateAcrossCalls) {
  const Bytes data = Pattern(50000, 9);
  // compress takes the capacity in this variable and returns the real length in it, hence the
  // later resize.
  uLongf packedSize = compressBound(uLong(data.size()));
  Bytes packed(packedSize);
  ASSERT_EQ(compress(packed.data(), &packedSize, data.data(), uLong(data.size())), Z_OK);
  packed.resize(packedSize);

  // One stream fed in pieces (as the PNG reader does), then nothing more.
  TLZ77Decoder stream(Z_PARTIAL_FLUSH, false);
  stream.DecodeInit();
  // The 16 spare bytes give the later call room to write, so that its writing nothing is a real
  // result.
  Bytes out(data.size() + 16, 0);
  const uint8_t* source = packed.data();
  uint8_t* dest = out.data();
  while (source < packed.data() + packed.size() && stream.ZLibResult() == Z_OK) {
    const int32_t piece = int32_t(std::min<ptrdiff_t>(1000, packed.data() + packed.size() - source));
    // Both pointers move with the call, so the remaining input and the free space are worked out
    // anew for each piece.
    stream.Decode(source, dest, piece, int32_t(out.data() + out.size() - dest));
  }
  EXPECT_EQ(stream.ZLibResult(), Z_STREAM_END);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + std::ptrdiff_t(data.size())), data);
  uint8_t* const end = dest;
  source = packed.data();
  // The stream has already ended and is not reset between calls, so feeding the same data again
  // must leave dest where it was.
  stream.Decode(source, dest, int32_t(packed.size()), 16);
  EXPECT_EQ(dest, end);
  stream.DecodeEnd();

  // Reset for every strip (the TIFF reader), a damaged strip in between.
  TLZ77Decoder strips(Z_PARTIAL_FLUSH, true);
  strips.DecodeInit();
  Bytes broken = packed;
  broken[0] = 0;  // the zlib header check fails
  // The good strip is decoded again after the broken one, which shows that the error does not
  // carry over to the next strip.
  for (const Bytes* strip : {&packed, &broken, &packed}) {
    Bytes target(data.size(), 0);
    source = strip->data();
    dest = target.data();
    strips.Decode(source, dest, int32_t(strip->size()), int32_t(target.size()));
    // The strip is recognised by its address, not by its contents.
    if (strip == &packed) { EXPECT_EQ(target, data); }
    else EXPECT_LT(strips.ZLibResult(), 0);
  }
  strips.DecodeEnd();
}

// Strips written by libtiff (tiffcp into one strip) decoded against the
// strip libtiff writes uncompressed: fax codings of a netpbm 1-bit file,
// LZW, PackBits and deflate of an RGB one.
TEST(PictureDecoders, StripsFromLibtiff) {
  for (const char* tool : {"tiffcp", "pnmtotiff", "convert"})
    if (!ktv_test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  if (ktv_test::RunShell("/usr/bin/python3 -c 'import tifffile' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-tifffile is not installed";
  ktv_test::ScratchDir dir("ktv_strips");
  const std::string d = dir.Path();
  const auto strip = [&](const std::string& file, const std::string& options) {
    // With 1000 rows a strip, both images (200 and 46 rows) fit into one, so the first offset and
    // byte count cover all the data. Old outputs are removed first, so a failed command cannot
    // pass off the previous case's strip as its own.
    EXPECT_TRUE(RunTool("cd '" + d + "' && rm -f c.tif c.raw && tiffcp -r 1000 " + options + " " + file +
                        " c.tif && /usr/bin/python3 -c \"import tifffile; p = tifffile.TiffFile('c.tif').pages[0];"
                        " d = open('c.tif', 'rb').read(); o = p.dataoffsets[0];"
                        " open('c.raw', 'wb').write(d[o:o + p.databytecounts[0]])\""));
    return ktv_test::ReadFileBytes(dir / "c.raw");
  };
  ASSERT_TRUE(RunTool("cd '" + d + "' && convert rose: -resize 300x200! -monochrome pbm:bw.pbm && pnmtotiff bw.pbm > bw.tif"
                      " && convert rose: -depth 8 -compress none rgb.tif"));
  const Bytes bilevel = strip("bw.tif", "-c none"), colour = strip("rgb.tif", "-c none");
  // 300 pixels at one bit each need 37.5 bytes, rounded up to 38 a row.
  ASSERT_EQ(bilevel.size(), 38u * 200);
  ASSERT_EQ(colour.size(), 70u * 46 * 3);

  using Make = std::unique_ptr<TDecoder> (*)();
  const struct {
    const char* name;
    const char* file;
    // These must agree with the decoder's arguments: 2d goes with the first argument 1 for g3, and
    // lsb2msb with true as the second.
    const char* options;
    // A plain function pointer suffices, since the lambdas capture nothing. Every call builds a
    // new decoder, so the two decodings of a case share no state.
    Make make;
  } cases[] = {
      {"g3", "bw.tif", "-c g3", [] { return std::unique_ptr<TDecoder>(new TCCITTFax3Decoder(0, false, false, 300)); }},
      {"g3 2d", "bw.tif", "-c g3:2d", [] { return std::unique_ptr<TDecoder>(new TCCITTFax3Decoder(1, false, false, 300)); }},
      {"g3 2d lsb2msb", "bw.tif", "-c g3:2d -f lsb2msb",
       [] { return std::unique_ptr<TDecoder>(new TCCITTFax3Decoder(1, true, false, 300)); }},
      {"g4", "bw.tif", "-c g4", [] { return std::unique_ptr<TDecoder>(new TCCITTFax4Decoder(0, false, false, 300)); }},
      {"g4 lsb2msb", "bw.tif", "-c g4 -f lsb2msb",
       [] { return std::unique_ptr<TDecoder>(new TCCITTFax4Decoder(0, true, false, 300)); }},
      {"lzw", "rgb.tif", "-c lzw", [] { return std::unique_ptr<TDecoder>(new TTIFFLZWDecoder); }},
      {"packbits", "rgb.tif", "-c packbits", [] { return std::unique_ptr<TDecoder>(new TPackbitsRLEDecoder); }},
      {"zip", "rgb.tif", "-c zip", [] {
         auto lz77 = std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, true);
         // The loop below calls Decode alone, so the zlib stream has to be set up here.
         lz77->DecodeInit();
         return std::unique_ptr<TDecoder>(std::move(lz77));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& rows = std::string(c.file) == "bw.tif" ? bilevel : colour;
    const Bytes packed = strip(c.file, c.options);
    const Bytes before = packed;
    EXPECT_EQ(Decoded(*c.make(), packed, rows.size()), rows);
    EXPECT_EQ(packed, before);  // the packed data is read, never changed
    // A short target takes what fits.
    EXPECT_EQ(Decoded(*c.make(), packed, 380), Bytes(rows.begin(), rows.begin() + 380));
  }
}

TEST(PictureDecoders, ModifiedHuffmanRowsAlignTheirInput) {
  Bytes rows(5 * 3, 0);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 37 % 256);
  // Two bytes and three bits hold 19 pixels. The five padding bits are cleared because the
  // comparison covers whole bytes.
  for (int r = 0; r < 5; ++r) rows[size_t(r) * 3 + 2] &= 0xE0;  // 19 pixels a row
  for (bool wordAligned : {false, true}) {
    SCOPED_TRACE(wordAligned);
    Bytes packed;
    TIEFaxEncoder encoder(wordAligned ? TIEFaxMode::MHWordAligned : TIEFaxMode::MH, 19, 1, packed);
    for (int r = 0; r < 5; ++r) encoder.EncodeRow(rows.data() + size_t(r) * 3);
    encoder.Finish();
    // The alignment flag must match the encoder's mode, since it decides where the decoder looks
    // for the next row after padding.
    TCCITTMHDecoder mh(0, false, wordAligned, 19);
    EXPECT_EQ(Decoded(mh, packed, rows.size()), rows);
  }
}

TEST(PictureDecoders, FaxUncompressedModeIsRefusedWithItsText) {
  // T.6: a white row (vertical 0), then the extension code 0000001.
  TCCITTFax4Decoder g4(0, false, false, 16);
  try {
    // 0x81 is the bit 1 followed by 0000001, and the 111 that comes next selects uncompressed
    // mode.
    Decoded(g4, {0x81, 0xFF}, 4);
    ADD_FAILURE() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "special codes for reverting fax4 to uncompressed mode not implemented");
  }
  // T.4: an end of line, tag bit 0 (two-dimensional), the extension code.
  TCCITTFax3Decoder g3(1, false, false, 16);
  try {
    // The first twelve bits, eleven zeros and a one, are the end of line; then come the 0 tag and
    // 0000001, again followed by 111.
    Decoded(g3, {0x00, 0x10, 0x1F}, 4);
    ADD_FAILURE() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "special codes for reverting fax3 2D to uncompressed mode not implemented");
  }
  // Without the code the same rows decode white.
  TCCITTFax4Decoder plain(0, false, false, 16);
  // A white row costs a single 1 bit here, so two rows of 16 pixels use two bits of the byte.
  // White is written as 0 over the 0xAB fill.
  EXPECT_EQ(Decoded(plain, {0xFF}, 4), Bytes(4, 0));
}

TEST(PictureDecoders, CRC32OfPNGChunks) {
  const uint8_t iend[] = {'I', 'E', 'N', 'D'};
  // A PNG chunk's CRC covers its type and data. IEND has no data, so its four letters alone give
  // the value.
  EXPECT_EQ(CRC32(0, iend, 4), 0xAE426082u);
  // A running value continues over pieces.
  EXPECT_EQ(CRC32(CRC32(0, iend, 2), iend + 2, 2), 0xAE426082u);
  EXPECT_EQ(CRC32(0, iend, 4), uint32_t(crc32(0, iend, 4)));
}

TEST(PictureDecoders, PhotoCDCorrections) {
  // One table: '01' adds 5, '001' takes 3; then a row header, data, and the
  // header of the row that stops decoding.
  const auto header = [](int kind, int row) {
    // The kind sits in the top two bits of the fourth byte. The row is split, with its low seven
    // bits shifted up by one in the last byte: kind 2, row 3 gives 0x80, 0x06.
    return Bytes{0xFF, 0xFF, 0xFE, uint8_t(kind << 6 | row >> 7), uint8_t((row & 0x7F) << 1)};
  };
  const auto stream = [&](int kind, int row) {
    // The first byte is the number of entries minus one. An entry is the code length minus one,
    // the code left-aligned in 16 bits, and the signed correction: 0x02, 0x2000, 0xFD means 3
    // bits, 001, -3.
    Bytes s = {0x01, 0x01, 0x40, 0x00, 0x05, 0x02, 0x20, 0x00, 0xFD};
    // 0x55 0x49 reads as five times 01 and twice 001, so seven corrections follow the header: +5
    // five times, then -3 twice.
    for (const Bytes& part : {header(kind, row), Bytes{0x55, 0x49}, header(0, 9)}) s.insert(s.end(), part.begin(), part.end());
    return s;
  };
  const size_t sizes[3] = {64, 32, 32};
  const struct {
    const char* name;
    int kind, row, plane;
    size_t start;  // first byte written, or past the plane
  } cases[] = {{"luma row 1", 0, 1, 0, 16}, {"first chroma row 3", 2, 3, 1, 16}, {"row beyond the plane", 0, 100, 0, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from 100 leaves room for corrections in both directions.
    Bytes planes[3] = {Bytes(64, 100), Bytes(32, 100), Bytes(32, 100)};
    uint8_t* pointers[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const Bytes packed = stream(c.kind, c.row);
    TPCDDecoder pcd(packed.data(), packed.size(), sizes);
    // The source argument carries the array of plane pointers, while the packed data went to the
    // constructor. Results land in the planes, so dest can stay null.
    const uint8_t* source = reinterpret_cast<const uint8_t*>(pointers);
    uint8_t* dest = nullptr;
    pcd.Decode(source, dest, 8, 9);
    Bytes expected(sizes[c.plane], 100);
    // Corrections go to every second byte: from start 16 the offsets 16 to 24 become 105, and 26
    // and 28 become 97. A start of 64 lies past the plane and leaves the expectation at 100
    // throughout.
    for (int i = 0; i < 7 && c.start + 2 * i < expected.size(); ++i) expected[c.start + 2 * i] = i < 5 ? 105 : 97;
    EXPECT_EQ(planes[c.plane], expected);
  }
  // Plane number 1 aborts.
  const Bytes packed = stream(1, 1);
  Bytes plane(64, 0);
  // One buffer serves for all three planes, because the call is expected to throw and no output is
  // compared.
  uint8_t* pointers[3] = {plane.data(), plane.data(), plane.data()};
  TPCDDecoder pcd(packed.data(), packed.size(), sizes);
  const uint8_t* source = reinterpret_cast<const uint8_t*>(pointers);
  uint8_t* dest = nullptr;
  EXPECT_THROW(pcd.Decode(source, dest, 8, 9), EAbort);
}
