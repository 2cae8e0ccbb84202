// Photoshop: ImageMagick's layered file against python3-psd-tools (layers)
// and ImageMagick (merged image); our PSD and PSB with layers read back by
// psd-tools and ImageMagick; 16-bit grey, CMYK and Lab documents; crafted
// resources and float samples; damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "formats/image/RasterTestSupport.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/psd/PSD.h"

using namespace raster_test;

namespace {

bool HaveTools() {
  // Importing the module proves more than finding the interpreter, which may be installed without
  // psd_tools.
  return Shell("command -v convert") == 0 && Shell("/usr/bin/python3 -c 'import psd_tools'") == 0;
}

std::string LayersOf(const std::string& file) {
  return Capture("/usr/bin/python3 " + std::string(KTV_TEST_DATA) + "/../formats/image/psd/psd_layers.py " + file);
}

// With no layer list and the layer flag false, the reader fills just the merged image. The
// signature is the one the shared helpers call, so the same function serves Read, the ImageMagick
// comparison and the damaged copies.
void ReadMerged(TStream& s, Decoded& d, TProgressRec& p) { IEReadPSD(s, &d.bitmap, *d.params, p, false, nullptr); }

// Our layers in the form of the psd-tools script (masks left out).
std::string Listed(const TIEPSDLayerList& layers) {
  std::ostringstream out;
  for (const auto& l : layers) {
    if (l->Props.IsMask) continue;
    std::string name;
    // Each UTF-16 unit is cut to one char, which holds for the ASCII names used in these tests.
    for (char16_t c : l->Props.Name) name += char(c);
    // Rounding matters because the opacity is a fraction: a stored 127 read as 127/255 may come
    // back from the multiplication slightly below 127, and truncation would then print 126.
    out << name << '|' << l->Props.PosX << '|' << l->Props.PosY << '|' << l->Bitmap.Width() << '|' << l->Bitmap.Height()
        << '|' << std::lround(l->Props.Opacity * 255) << '|' << IEPSDBlendKey(l->Props.Operation) << '|'
        << (l->Props.Visible ? 1 : 0) << '\n';
  }
  return out.str();
}

TEST(PsdCodec, ImageMagickLayersAsPsdToolsAndMergedAsImageMagick) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or python3-psd-tools is not installed";
  ScratchDir dir;
  const std::string file = dir / "lay.psd";
  ASSERT_EQ(ShellToFile("convert -size 80x60 xc:white \\( -size 40x30 xc:red \\) \\( -size 30x20 xc:'#0000ff80' "
                        "-repage +10+5 \\) " + file),
            0);
  TMemoryStream s(ReadBytes(file));
  TIOParams p;
  Progress progress;
  TIEPSDLayerList layers;
  // A null bitmap asks for the layers alone. The merged image is checked separately below through
  // ReadMerged.
  IEReadPSD(s, nullptr, p, progress.rec, true, &layers);
  ASSERT_FALSE(progress.Aborted());
  const std::string reference = LayersOf(file);
  ASSERT_FALSE(reference.empty());
  // Comparing the whole text checks order, names, positions, sizes, opacity, blend keys and
  // visibility at once.
  EXPECT_EQ(Listed(layers), reference);
  // The translucent layer keeps its alpha.
  ASSERT_EQ(layers.size(), 2u);
  // The colour was given alpha 0x80, which is 128. The coordinates are relative to the layer, not
  // to the document.
  EXPECT_EQ(layers[1]->Bitmap.GetAlpha(3, 3), 128);
  ExpectDecodesAsImageMagick(dir, file, ReadMerged, 0);
  ReadDamagedCopies(ReadBytes(file), ReadMerged, false);
}

// The vector owns the layer and the returned pointer is for further changes. It stays valid when
// the vector grows, since growth moves the unique_ptr and not the layer it points to.
TIEImageLayer* AddLayer(std::vector<std::unique_ptr<TIEImageLayer>>& own, const char16_t* name, TIEBitmap b, double x,
                        double y, double opacity, uint8_t op, bool visible) {
  auto l = std::make_unique<TIEImageLayer>();
  l->Bitmap = std::move(b);
  l->Props.Name = name;
  l->Props.PosX = x, l->Props.PosY = y;
  // The size is taken from the layer's bitmap because b has already been moved from.
  l->Props.Width = l->Bitmap.Width(), l->Props.Height = l->Bitmap.Height();
  l->Props.Opacity = opacity;
  l->Props.Operation = op;
  l->Props.Visible = visible;
  own.push_back(std::move(l));
  return own.back().get();
}

TEST(PsdCodec, OurLayeredPsdAndPsbReadInPsdToolsAndImageMagick) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or python3-psd-tools is not installed";
  ScratchDir dir;
  for (bool psb : {false, true}) {
    SCOPED_TRACE(psb ? "PSB" : "PSD");
    std::vector<std::unique_ptr<TIEImageLayer>> own;
    AddLayer(own, u"Back", SyntheticPhoto(64, 48), 0, 0, 1.0, ielNormal, true);
    TIEBitmap front = SyntheticPhoto(20, 10);
    // The alpha of 200 differs from the layer opacity of 0.5, so a writer or reader that mixed up
    // the two would be noticed.
    front.GetAlphaChannel()->Fill(CreateRGB(200, 200, 200));
    AddLayer(own, u"Front", std::move(front), 7, 9, 0.5, ielScreen, false);
    TIEBitmap mask(20, 10, ie8g);
    mask.Fill(CreateRGB(77, 77, 77));
    TIEImageLayer* m = AddLayer(own, u"mask", std::move(mask), 8, 9, 1.0, ielNormal, false);
    // A mask is an entry of its own in the list and belongs to the layer before it, so it has to
    // be added directly after Front.
    m->Props.IsMask = true;
    // The writer gets plain pointers, and own has to outlive the call and the checks after it.
    const std::vector<const TIEImageLayer*> list = {own[0].get(), own[1].get(), own[2].get()};
    TIEBitmap merged = SyntheticPhoto(64, 48);
    TIOParams p;
    p.SetPSD_LargeDocumentFormat(psb);
    TMemoryStream out;
    Progress progress;
    IEWritePSD(out, p, progress.rec, &merged, list);
    ASSERT_FALSE(progress.Aborted());
    // The caller's layers are left as they were.
    EXPECT_EQ(own[2]->Bitmap.PixelFormat(), ie8g);
    EXPECT_FALSE(own[0]->Bitmap.HasAlphaChannel());
    const std::string file = dir / (psb ? "ours.psb" : "ours.psd");
    WriteBytes(file, out.Bytes());
    // The version is a big-endian 16-bit number after the four signature bytes, so its low byte is
    // at offset 5: 1 for PSD, 2 for PSB.
    EXPECT_EQ(out.Bytes()[5], psb ? 2 : 1);
    // An opacity of 0.5 is 127.5 of 255 and is stored as 127. The mask adds no third line, because
    // it is stored with Front and not as a layer.
    EXPECT_EQ(LayersOf(file), "Back|0|0|64|48|255|norm|1\nFront|7|9|20|10|127|scrn|0\n");
    ExpectDecodesAsImageMagick(dir, file, ReadMerged, 0);
    // And our reader gives the layers back with the mask after its layer.
    TMemoryStream in(out.Bytes());
    TIOParams rp;
    TIEPSDLayerList layers;
    Progress rprog;
    // The list is read from the bytes in memory, so this part checks our reader against our writer
    // without the other programs.
    IEReadPSD(in, nullptr, rp, rprog.rec, true, &layers);
    ASSERT_FALSE(rprog.Aborted());
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_TRUE(layers[2]->Props.IsMask);
    EXPECT_EQ(layers[2]->Props.PosX, 8);
    // The mask is 8-bit grey with one byte a pixel, so index 5 of row 4 is pixel (5,4), and it
    // still has the fill value 77.
    EXPECT_EQ(layers[2]->Bitmap.GetScanLine(4)[5], 77);
    EXPECT_EQ(layers[1]->Props.Operation, ielScreen);
    EXPECT_EQ(layers[1]->Bitmap.GetAlpha(2, 2), 200);
    // ImageMagick counts the merged image as 0, so 1 picks the first layer, Back.
    EXPECT_EQ(DifferingPixels(layers[0]->Bitmap, ImageMagickRGBA(dir, file, 1)), 0);
  }
}

// Through the engine: without a real merged image the layers are merged
// (each by its alpha and opacity); a single layer gives its transparency.
TEST(PsdCodec, EngineMergesLayersWithoutMergedImage) {
  std::vector<std::unique_ptr<TIEImageLayer>> own;
  TIEBitmap red(10, 10, ie24RGB), blue(4, 4, ie24RGB);
  red.Fill(CreateRGB(255, 0, 0));
  blue.Fill(CreateRGB(0, 0, 255));
  AddLayer(own, u"red", std::move(red), 0, 0, 1.0, ielNormal, true);
  AddLayer(own, u"blue", std::move(blue), 2, 3, 0.5, ielNormal, true);
  // This bitmap is passed to the writer but not filled, so the red and blue expected after loading
  // have to come from the layers.
  TIEBitmap merged(10, 10, ie24RGB);
  TIOParams wp;
  wp.SetPSD_HasMergedImage(false);
  TMemoryStream doc;
  Progress progress;
  IEWritePSD(doc, wp, progress.rec, &merged, {own[0].get(), own[1].get()});
  ASSERT_FALSE(progress.Aborted());
  TIEBitmap image;
  // The object works on image through the pointer, so each load below replaces what image held
  // before.
  TRedorIvIO io(&image);
  // Writing left the stream behind the document, so it goes back to the start before the load.
  doc.SetPosition(0);
  ASSERT_TRUE(io.LoadFromStream(doc, ioPSD)) << io.LastError();
  EXPECT_EQ(io.Params().FileType(), ioPSD);
  EXPECT_EQ(image.GetPixelRGB(0, 0), CreateRGB(255, 0, 0));
  // Blue covers x 2 to 5 and y 3 to 6, so (3,4) lies inside it. Its opacity is stored as 127,
  // which gives blue 127 and leaves 255 - 127 = 128 of the red below. The tolerance of 1 allows
  // for rounding in the blend.
  const TRGB mix = image.GetPixelRGB(3, 4);
  EXPECT_NEAR(mix.r, 128, 1);
  EXPECT_NEAR(mix.b, 127, 1);

  // One layer smaller than the document: outside it the image is transparent.
  TIEBitmap small(4, 4, ie24RGB);
  small.Fill(CreateRGB(9, 9, 9));
  std::vector<std::unique_ptr<TIEImageLayer>> one;
  // At 5,5 with a size of 4x4 the layer covers 5 to 8 both ways, so of the pixels checked below
  // (6,6) is inside and (0,0) is outside.
  AddLayer(one, u"only", std::move(small), 5, 5, 1.0, ielNormal, true);
  TMemoryStream single;
  TIOParams sp;
  IEWritePSD(single, sp, progress.rec, &merged, {one[0].get()});
  single.SetPosition(0);
  ASSERT_TRUE(io.LoadFromStream(single, ioPSD)) << io.LastError();
  ASSERT_TRUE(image.HasAlphaChannel());
  EXPECT_EQ(image.GetAlpha(0, 0), 0);
  EXPECT_EQ(image.GetAlpha(6, 6), 255);
}

TEST(PsdCodec, GreyCmykAndLabDocumentsDecode) {
  if (Shell("command -v convert") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string options, raw;
    TIEPixelFormat format;
  } cases[] = {
      {"16-bit grey", "-colorspace gray -depth 16", "gray", ie16g},
      {"CMYK", "-colorspace cmyk -depth 8", "cmyk", ieCMYK},
      {"16-bit CMYK", "-colorspace cmyk -depth 16", "cmyk", ieCMYK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "doc.psd";
    ASSERT_EQ(ShellToFile("convert rose: " + c.options + " " + file), 0);
    // Asking for the native format keeps 16-bit grey and CMYK as they are, so the stored samples
    // can be compared without a colour conversion in between.
    auto d = Read(ReadBytes(file), ReadMerged, [](TIOParams& p) { p.SetNativePixelFormat(true); });
    ASSERT_FALSE(d->aborted);
    ASSERT_EQ(int(d->bitmap.PixelFormat()), int(c.format));
    EXPECT_EQ(d->bitmap.Width(), 70);
    if (c.raw.empty()) continue;
    // The samples as ImageMagick reads them (8-bit CMYK inverted as stored).
    const std::string raw = dir / "ref.raw";
    // The reference is written with 16-bit little-endian samples even for the 8-bit document. One
    // way of indexing then fits the three cases: the high byte is at the odd offset, and for an
    // 8-bit value it equals that value.
    ASSERT_EQ(ShellToFile("convert " + file + " -endian LSB -depth 16 " + c.raw + ":" + raw), 0);
    const std::vector<uint8_t> ref = ReadBytes(raw);
    // Differences are counted rather than reported one by one, so a wrong decoder gives a single
    // number instead of thousands of messages.
    int64_t differing = 0;
    for (int32_t y = 0; y < d->bitmap.Height(); ++y) {
      const uint8_t* row = d->bitmap.GetScanLine(y);
      for (int32_t x = 0; x < d->bitmap.Width(); ++x) {
        if (c.format == ie16g) {
          // The reference rows follow each other without padding, at two bytes a pixel. Pixel
          // (1,1) is therefore at (70 + 1) * 2 = 142.
          const size_t at = (size_t(y) * 70 + size_t(x)) * 2;
          const uint16_t v = reinterpret_cast<const uint16_t*>(row)[x];
          differing += v != (ref[at] | ref[at + 1] << 8);
        } else {
          // The high byte of each 16-bit sample (inks stored inverted).
          for (int k = 0; k < 4; ++k)
            differing += uint8_t(255 - row[x * 4 + k]) != ref[((size_t(y) * 70 + size_t(x)) * 4 + size_t(k)) * 2 + 1];
        }
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(PsdCodec, LabAndIndexedRoundTrip) {
  TIEBitmap lab(9, 4, ieCIELab);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      TCIELab* p = reinterpret_cast<TCIELab*>(lab.GetScanLine(y)) + x;
      // The values of a run from -40 to 40 and those of b from 0 to -90, so both stay within a
      // signed byte and a lost sign or a wrong offset of 128 would show.
      p->l = uint8_t(x * 20), p->a = int8_t(x * 10 - 40), p->b = int8_t(-y * 30);
    }
  TIOParams p;
  TMemoryStream out;
  Progress progress;
  IEWritePSD(out, p, progress.rec, &lab, {});
  ASSERT_FALSE(progress.Aborted());
  auto d = Read(out.Bytes(), ReadMerged, [](TIOParams& rp) { rp.SetNativePixelFormat(true); });
  ASSERT_FALSE(d->aborted);
  ASSERT_EQ(d->bitmap.PixelFormat(), ieCIELab);
  // 27 bytes are 9 pixels of 3 bytes. Comparing just these leaves out whatever may follow the
  // pixels in a row.
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(d->bitmap.GetScanLine(y), lab.GetScanLine(y), 27), 0);

  // Resource 1047 only for an indexed image with a transparent pixel.
  TIEBitmap indexed(4, 2, ie8p);
  for (int i = 0; i < 256; ++i) indexed.SetPalette(i, CreateRGB(uint8_t(i), 0, 0));
  indexed.GetScanLine(0)[1] = 7;
  auto has1047 = [](const std::vector<uint8_t>& b) {
    const uint8_t key[] = {'8', 'B', 'I', 'M', 0x04, 0x17};
    // The key is the resource signature followed by 0x0417, which is 1047 with the high byte
    // first. Searching the raw bytes avoids relying on our own reader.
    return std::search(b.begin(), b.end(), key, key + 6) != b.end();
  };
  TMemoryStream plain;
  // This write has to come before the alpha is changed below, as it shows the file without the
  // resource.
  IEWritePSD(plain, p, progress.rec, &indexed, {});
  EXPECT_FALSE(has1047(plain.Bytes()));
  // Pixel (1,0) is the one given index 7 above, so its transparency can be tied to a palette entry
  // that differs from that of its neighbour.
  indexed.GetAlphaChannel()->GetScanLine(0)[1] = 0;
  TMemoryStream transparent;
  IEWritePSD(transparent, p, progress.rec, &indexed, {});
  EXPECT_TRUE(has1047(transparent.Bytes()));
  d = Read(transparent.Bytes(), ReadMerged, [](TIOParams& rp) { rp.SetNativePixelFormat(true); });
  ASSERT_EQ(d->bitmap.PixelFormat(), ie8p);
  EXPECT_EQ(d->bitmap.GetAlpha(1, 0), 0);
  EXPECT_EQ(d->bitmap.GetAlpha(0, 0), 255);
  // No pixel format to write.
  TIEBitmap floats(2, 2, ie32f);
  // A fresh Progress keeps this expected abort apart from the one used for the successful writes.
  Progress failed;
  TMemoryStream none;
  IEWritePSD(none, p, failed.rec, &floats, {});
  EXPECT_TRUE(failed.Aborted());
  // The size of 0 shows that the format is refused before even the header has been written.
  EXPECT_EQ(none.Size(), 0);
}

// A document of the given depth, mode and raw channel bytes, with the
// resources section given.
std::vector<uint8_t> Document(uint16_t channels, uint32_t w, uint32_t h, uint16_t depth, uint16_t mode,
                              const std::vector<uint8_t>& resources, const std::vector<uint8_t>& pixels) {
  // The fixed start is the signature, version 1 and six reserved bytes.
  std::vector<uint8_t> d = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  auto be = [&](uint64_t v, int n) {
    // Appends the low n bytes of v with the most significant first, so be(70, 2) gives 0, 70.
    for (int i = n - 1; i >= 0; --i) d.push_back(uint8_t(v >> (8 * i)));
  };
  // The height goes before the width here, the reverse of the parameter order.
  be(channels, 2), be(h, 4), be(w, 4), be(depth, 2), be(mode, 2);
  // A length of 0 stands for an empty colour table section. The resources follow with their own
  // length.
  be(0, 4);
  be(resources.size(), 4);
  d.insert(d.end(), resources.begin(), resources.end());
  // An empty layer section, then compression 0 for raw samples. These last two bytes sit directly
  // before the pixels, which the PackBits test relies on when it patches them.
  be(0, 4);
  be(0, 2);
  d.insert(d.end(), pixels.begin(), pixels.end());
  return d;
}

// Lab documents (ImageMagick 6 writes none): 8 and 16 bits a sample.
TEST(PsdCodec, LabDocumentsDecode) {
  for (uint16_t depth : {8, 16}) {
    SCOPED_TRACE(depth);
    std::vector<uint8_t> px;
    for (uint8_t v : {200, 128, 30}) {  // L, a + 128, b + 128 of one pixel
      px.push_back(v);
      // The low byte 0x55 must have no effect: the 8-bit Lab result is expected to come from the
      // high byte, so both depths share the same expected values.
      if (depth == 16) px.push_back(0x55);
    }
    auto d = Read(Document(3, 1, 1, depth, 9, {}, px), ReadMerged, [](TIOParams& p) { p.SetNativePixelFormat(true); });
    ASSERT_FALSE(d->aborted);
    ASSERT_EQ(int(d->bitmap.PixelFormat()), int(ieCIELab));
    const TCIELab* lab = reinterpret_cast<const TCIELab*>(d->bitmap.GetScanLine(0));
    EXPECT_EQ(lab->l, 200);
    EXPECT_EQ(lab->a, 0);
    // The file stores a and b with 128 added, so 30 becomes 30 - 128 = -98 and 128 becomes 0.
    EXPECT_EQ(lab->b, -98);
  }
}

TEST(PsdCodec, EmptyResourcesAndFloatSamples) {
  // An empty resource, then the resolution: both are read.
  const std::vector<uint8_t> res = {'8', 'B', 'I', 'M', 0x03, 0xE8, 0, 0, 0, 0, 0, 0,
                                    '8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16,
                                    0, 150, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1};
  auto d = Read(Document(1, 2, 1, 8, 1, res, {10, 20}), ReadMerged);
  ASSERT_FALSE(d->aborted);
  // The resolution is 16.16 fixed point, so the bytes 0, 150, 0, 0 mean 150. If the empty resource
  // upset the position by even one byte, the second would not be found.
  EXPECT_EQ(d->params->DpiX(), 150);
  EXPECT_EQ(d->params->DpiY(), 72);
  // Float samples outside 0..1 are clamped before the curve.
  std::vector<uint8_t> px;
  // Samples are stored plane by plane, so the first three are the red of the three pixels, and
  // green and blue are 1 throughout.
  for (float v : {2.0f, -1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    // The bit pattern of the float goes out with its most significant byte first, whatever the
    // byte order of the host.
    for (int i = 3; i >= 0; --i) px.push_back(uint8_t(bits >> (8 * i)));
  }
  d = Read(Document(3, 3, 1, 32, 3, {}, px), ReadMerged, [](TIOParams& p) { p.SetNativePixelFormat(true); });
  ASSERT_FALSE(d->aborted);
  ASSERT_EQ(d->bitmap.PixelFormat(), ie48RGB);
  const auto* r = reinterpret_cast<const uint16_t*>(d->bitmap.GetScanLine(0));
  // Each pixel has three values, so indexes 0, 3 and 6 are the reds: 2.0 is clamped to full, -1.0
  // to zero, and 0.5 goes through the curve to about 0.73 of 65535, truncated.
  EXPECT_EQ(r[0], 65535);
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(r[6], uint16_t(std::pow(0.5, 1 / 2.19921875) * 65535));
  // Data cut short is an error.
  EXPECT_TRUE(Read(Document(3, 3, 1, 32, 3, {}, std::vector<uint8_t>(px.begin(), px.begin() + 20)), ReadMerged)->aborted);
}

// A merged RGB image with alpha in PackBits rows: every channel lands in its
// place; data that ends inside the second channel keeps the rows it holds.
TEST(PsdCodec, MergedRgbaPackBitsRowsAndCutData) {
  const uint32_t w = 5, h = 3;
  // The values run from 1 to 205 and no two samples share one, so a misplaced sample is noticed
  // and 0 can stand for a pixel that was not written.
  auto sample = [](uint32_t c, uint32_t x, uint32_t y) { return uint8_t(c * 60 + y * 10 + x + 1); };
  std::vector<uint8_t> counts, rows;
  for (uint32_t c = 0; c < 4; ++c)
    for (uint32_t y = 0; y < h; ++y) {
      // Channel 1 as a run and a literal, the others as one literal.
      std::vector<uint8_t> packed;
      if (c == 1) {
        // A count of -2 repeats the next byte three times and a count of 1 copies two bytes, so 5
        // pixels take 5 bytes.
        packed = {uint8_t(int8_t(-2)), sample(c, 0, y), 1, sample(c, 3, y), sample(c, 4, y)};
      } else {
        // A literal count is one less than its length: 4 is followed by 5 samples, which makes a
        // row of 6 bytes.
        packed.push_back(uint8_t(w - 1));
        for (uint32_t x = 0; x < w; ++x) packed.push_back(sample(c, x, y));
      }
      // Each row's length is a big-endian 16-bit number. The 12 lengths are gathered apart from
      // the rows because the table for the whole image comes before the first row.
      counts.push_back(0), counts.push_back(uint8_t(packed.size()));
      rows.insert(rows.end(), packed.begin(), packed.end());
    }
  // The run repeats the first sample of the row, so in channel 1 the pixels 0 to 2 share the value
  // of x = 0.
  auto expected = [&](uint32_t c, uint32_t x, uint32_t y) { return c == 1 && x < 3 ? sample(c, 0, y) : sample(c, x, y); };
  std::vector<uint8_t> px = counts;
  px.insert(px.end(), rows.begin(), rows.end());
  std::vector<uint8_t> doc = Document(4, w, h, 8, 3, {}, px);
  // Document wrote compression 0 in the two bytes before the pixels, and this changes the low one.
  doc[doc.size() - px.size() - 1] = 1;  // PackBits
  auto native = [](TIOParams& p) { p.SetNativePixelFormat(true); };
  auto d = Read(doc, ReadMerged, native);
  ASSERT_FALSE(d->aborted);
  ASSERT_EQ(d->bitmap.PixelFormat(), ie24RGB);
  ASSERT_TRUE(d->bitmap.HasAlphaChannel());
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* bgr = d->bitmap.GetScanLine(int32_t(y));
    const uint8_t* a = d->bitmap.GetAlphaChannel()->GetScanLine(int32_t(y));
    for (uint32_t x = 0; x < w; ++x) {
      // The bitmap stores blue first, so channel 0, red, is at offset 2 of each pixel, and channel
      // 3 goes to the separate alpha bitmap.
      EXPECT_EQ(bgr[3 * x + 2], expected(0, x, y)) << x << ',' << y;
      EXPECT_EQ(bgr[3 * x + 1], expected(1, x, y)) << x << ',' << y;
      EXPECT_EQ(bgr[3 * x], expected(2, x, y)) << x << ',' << y;
      EXPECT_EQ(a[x], expected(3, x, y)) << x << ',' << y;
    }
  }
  // Cut inside row 1 of channel 1: channel 0 whole, row 0 of channel 1, nothing after.
  const size_t keep = doc.size() - rows.size() + 3 * (w + 1) + 5 + 2;
  // The part kept of the rows is 18 bytes of channel 0, 5 for row 0 of channel 1 and 2 of row 1.
  // Those 2 hold a run of three pixels out of five.
  d = Read(std::vector<uint8_t>(doc.begin(), doc.begin() + std::ptrdiff_t(keep)), ReadMerged, native);
  EXPECT_TRUE(d->aborted);
  ASSERT_EQ(d->bitmap.Width(), int32_t(w));
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* bgr = d->bitmap.GetScanLine(int32_t(y));
    for (uint32_t x = 0; x < w; ++x) {
      EXPECT_EQ(bgr[3 * x + 2], expected(0, x, y)) << x << ',' << y;
      // Row 1 of channel 1 is expected to be 0 even where its run was present, so an incomplete
      // row is dropped as a whole.
      EXPECT_EQ(bgr[3 * x + 1], y == 0 ? expected(1, x, y) : 0) << x << ',' << y;
      EXPECT_EQ(bgr[3 * x], 0) << x << ',' << y;
    }
  }
}

}  // namespace
