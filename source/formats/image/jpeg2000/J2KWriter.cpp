// Writing: the bitmap is brought to a grey or colour form the colour space
// asks for (a converted copy; the caller's bitmap is never changed), then
// handed to OpenJPEG tile by tile.
//
// The compression follows one rule:
//   J2000_Quality below 100   lossy (9/7 transform), a distortion target of
//                             that many decibels PSNR for layer 0;
//   else J2000_Rate below 1   lossy, layer 0 at a compression ratio of
//                             1 / J2000_Rate;
//   else                      lossless (reversible 5/3 transform).
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "formats/image/jpeg2000/J2K.h"
#include "formats/image/jpeg2000/J2KCommon.h"
#include "formats/image/metadata/IEGlobalSettings.h"

namespace {

using namespace j2k;

// Also fixes the tile alignment: six levels mean five halvings, a step of 32 samples.
constexpr uint32_t kMaxResolutions = 6;

// What goes into the code stream: the source bitmap in a form the
// components read directly, and the components' layout.
struct Source {
  // May point at converted in this same struct, so a prepared Source must not be copied or moved.
  const TIEBitmap* bitmap = nullptr;
  const TIEBitmap* alpha = nullptr;  // the caller's alpha channel, or none
  TIEBitmap converted;
  OPJ_COLOR_SPACE space = OPJ_CLRSPC_SRGB;
  uint32_t precision = 8;
  // Also the index of the alpha component when there is one: 1 after grey, 3 after colour.
  int colourComponents = 3;
  uint32_t chromaDx = 1, chromaDy = 1;  // YCbCr only
};

bool IsGrey(TIEPixelFormat f) { return f == ie1g || f == ie8g || f == ie16g; }

// Settles colour space, pixel format and precision together, since Sample relies on their
// agreeing. False comes with the reason in why.
bool PrepareSource(TIEBitmap& bitmap, TIOParams& params, TIEJ2KOutput output, Source& s, std::string& why) {
  // A bare code stream does not record its colour space, so YCbCr components would be read back as
  // RGB. The change is made in the caller's parameter block.
  if (output == ieJ2KOutputCodeStream && params.J2000_ColorSpace() == ioJ2000_YCbCr)
    params.SetJ2000_ColorSpace(ioJ2000_RGB);
  const int32_t bits = params.BitsPerSample();
  TIEPixelFormat want = bitmap.PixelFormat();
  switch (params.J2000_ColorSpace()) {
    case ioJ2000_GRAYLEV:
      // A bitmap that is already grey keeps its depth; BitsPerSample counts only when converting.
      // A colour bitmap with 12 bits becomes ie16g and is written with 16.
      if (!IsGrey(want)) {
        if (bits > 16) return why = "JPEG 2000 grey images take at most 16 bits per sample", false;
        want = bits == 1 ? ie1g : bits <= 8 ? ie8g : ie16g;
      }
      s.space = OPJ_CLRSPC_GRAY;
      s.colourComponents = 1;
      break;
    case ioJ2000_YCbCr:
      // Luma and Chroma read 8-bit triplets, so 48-bit input is reduced here too.
      want = ie24RGB;
      s.space = OPJ_CLRSPC_SYCC;
      s.chromaDx = params.J2000_SubSamplingH() == 2 ? 2 : 1;
      s.chromaDy = params.J2000_SubSamplingV() == 2 ? 2 : 1;
      break;
    default:
      if (want != ie24RGB && want != ie48RGB) {
        if (bits > 16) return why = "JPEG 2000 colour images take at most 16 bits per sample", false;
        want = bits > 8 ? ie48RGB : ie24RGB;
      }
      s.space = OPJ_CLRSPC_SRGB;
      break;
  }
  s.bitmap = &bitmap;
  if (want != bitmap.PixelFormat()) {
    // The conversion learns the wanted format only from its target, hence the 1 x 1 allocation
    // first.
    if (!s.converted.Allocate(1, 1, want) || !s.converted.CopyAndConvertFormat(bitmap))
      return why = "Out of memory", false;
    s.bitmap = &s.converted;
  }
  const int bpp = IEBitsPerPixel(s.bitmap->PixelFormat());
  s.precision = uint32_t(s.colourComponents == 1 ? bpp : bpp / 3);
  // Alpha is read from the caller's bitmap even when the colours come from the converted copy, so
  // both must live until the last tile.
  if (bitmap.HasAlphaChannel()) s.alpha = bitmap.GetAlphaChannel();
  return true;
}

struct TileGrid {
  uint32_t width = 0, height = 0;  // of one tile
  uint32_t across = 1, down = 1;
};

// One tile of the whole image, or tiles small enough that a tile's samples
// stay below the slice threshold. Tile sides are multiples of align, so
// that every tile starts on a multiple of the coarsest resolution's step
// and none of its resolutions is empty (OpenJPEG's encoder loses samples
// of narrow edge tiles whose coarse resolutions are empty).
TileGrid ChooseTiles(uint32_t width, uint32_t height, uint32_t components, uint32_t align) {
  TileGrid g{width, height, 1, 1};
  const int64_t threshold = IEGlobalSettings().JPEG2000SliceMemoryThreshold;
  // OpenJPEG holds each sample as a 32-bit integer, whatever its precision.
  const int64_t per = int64_t(components) * 4;
  if (threshold > 0 && int64_t(width) * height * per > threshold) {
    // Each step divides the full size by k, not the previous tile. For 4000 x 3000 with three
    // components and a threshold of 20,000,000, k = 2 needs 36,000,000 bytes and k = 3 gives 1333
    // x 1000 with 15,996,000. Aligned to 32 that becomes 1344 x 1024, a grid of 3 x 3.
    for (uint32_t k = 2; g.width > 2 && g.height > 2; ++k) {
      g.width = std::max<uint32_t>(1, width / k), g.height = std::max<uint32_t>(1, height / k);
      if (int64_t(g.width) * g.height * per < threshold) break;
    }
    g.width = std::min(width, CeilDiv(g.width, align) * align);
    g.height = std::min(height, CeilDiv(g.height, align) * align);
  }
  g.across = CeilDiv(width, g.width);
  g.down = CeilDiv(height, g.height);
  return g;
}

// As many resolution levels (at most six) as the smallest side of a tile,
// in the coarsest component, allows.
uint32_t ResolutionsFor(const TileGrid& g, uint32_t dx, uint32_t dy) {
  const uint32_t side = std::max<uint32_t>(1, std::min(CeilDiv(g.width, dx), CeilDiv(g.height, dy)));
  // A side of 20 gives five levels, as 20 >> 4 is 1 and 20 >> 5 is 0; from 32 up the cap of six
  // holds.
  uint32_t levels = 1;
  while (levels < kMaxResolutions && (side >> levels) >= 1) ++levels;
  return levels;
}

uint8_t Clamp8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// The samples of one component inside a tile, in the width the component's
// precision needs.
class TileFiller {
 public:
  // Keeps references, so the source and the image must outlive the filler.
  TileFiller(const Source& s, const opj_image_t& image) : s_(s), image_(image) {}

  // Calls row after each row; stops and answers false when it does.
  bool Append(int component, uint32_t cx0, uint32_t cy0, uint32_t cx1, uint32_t cy1, std::vector<uint8_t>& out,
              const std::function<bool(uint32_t done, uint32_t rows)>& row) {
    const opj_image_comp_t& comp = image_.comps[component];
    // opj_write_tile expects one byte per sample up to 8 bits, even for 1-bit images, and two
    // bytes in native order above that.
    const size_t bytes = comp.prec <= 8 ? 1 : 2;
    // Components follow one another in out. A 16-bit one starts at an even offset because the
    // 8-bit alpha comes last.
    const size_t at = out.size();
    // The bounds are in the component's own samples, not in pixels, so a subsampled component adds
    // fewer bytes.
    out.resize(at + size_t(cx1 - cx0) * (cy1 - cy0) * bytes);
    uint8_t* p8 = out.data() + at;
    auto* p16 = reinterpret_cast<uint16_t*>(p8);
    size_t i = 0;
    for (uint32_t y = cy0; y < cy1; ++y) {
      for (uint32_t x = cx0; x < cx1; ++x, ++i) {
        const uint32_t v = Sample(component, comp, x, y);
        if (bytes == 1) p8[i] = uint8_t(v);
        else p16[i] = uint16_t(v);
      }
      if (!row(y + 1 - cy0, cy1 - cy0)) return false;
    }
    return true;
  }

 private:
  uint32_t Sample(int c, const opj_image_comp_t& comp, uint32_t x, uint32_t y) const {
    const TIEBitmap& b = *s_.bitmap;
    // Checked before the pixel format, since alpha has its own bitmap with one byte per pixel.
    if (c == s_.colourComponents) return s_.alpha->GetScanLine(int32_t(y))[x];
    const uint8_t* row = b.GetScanLine(int32_t(y));
    switch (b.PixelFormat()) {
      // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted down by 5.
      case ie1g: return (row[x >> 3] >> (7 - (x & 7))) & 1;
      case ie8g: return row[x];
      case ie16g: return reinterpret_cast<const uint16_t*>(row)[x];
      case ie48RGB: {
        const TRGB48& px = reinterpret_cast<const TRGB48*>(row)[x];
        return c == 0 ? px.r : c == 1 ? px.g : px.b;
      }
      default: break;
    }
    // Pixels lie blue, green, red, while component 0 is red: it reads byte 3x + 2 and component 2
    // reads byte 3x.
    if (s_.space != OPJ_CLRSPC_SYCC) return row[3 * x + 2 - c];
    if (c == 0) return Luma(row + 3 * x);
    // Chroma: the mean over the pixels the sample covers.
    double sum = 0;
    int n = 0;
    // At the right and bottom edges just the existing pixels count: with dx 2 and width 5, sample
    // 2 covers column 4 alone.
    for (uint32_t yy = y * comp.dy; yy < std::min<uint32_t>((y + 1) * comp.dy, uint32_t(b.Height())); ++yy) {
      const uint8_t* r = b.GetScanLine(int32_t(yy));
      for (uint32_t xx = x * comp.dx; xx < std::min<uint32_t>((x + 1) * comp.dx, uint32_t(b.Width())); ++xx, ++n)
        sum += Chroma(c, r + 3 * xx);
    }
    // Rounded once after averaging. The clamp is needed: pure blue gives 128 + 127.5 = 255.5,
    // which rounds to 256.
    return Clamp8(n ? sum / n : 128);
  }

  static uint32_t Luma(const uint8_t* bgr) { return Clamp8(0.299 * bgr[2] + 0.587 * bgr[1] + 0.114 * bgr[0]); }
  static double Chroma(int c, const uint8_t* bgr) {
    const double r = bgr[2], g = bgr[1], b = bgr[0];
    return c == 1 ? 128 - 0.168736 * r - 0.331264 * g + 0.5 * b : 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
  }

  const Source& s_;
  const opj_image_t& image_;
};

bool SetCompression(const TIOParams& params, opj_cparameters_t& cp, std::string& why) {
  const double rate = params.J2000_Rate(), quality = params.J2000_Quality();
  cp.tcp_numlayers = 1;
  if (quality < 100) {
    if (!(quality > 0)) return why = "J2000_Quality must be above 0", false;
    cp.irreversible = 1;
    // Makes the encoder follow tcp_distoratio; cp_disto_alloc in the other branches makes it
    // follow tcp_rates. Set one of the two, not both.
    cp.cp_fixed_quality = 1;
    cp.tcp_distoratio[0] = float(quality);
  } else if (rate < 1) {
    if (!(rate > 0)) return why = "J2000_Rate must be above 0", false;
    cp.irreversible = 1;
    cp.cp_disto_alloc = 1;
    // OpenJPEG wants a compression ratio, so a rate of 0.1 becomes 10.
    cp.tcp_rates[0] = float(1 / rate);
  } else {
    cp.irreversible = 0;
    cp.cp_disto_alloc = 1;
    // A ratio of 0 sets no size limit, so no coded data is dropped; the reversible transform alone
    // would not make the result lossless.
    cp.tcp_rates[0] = 0;
  }
  cp.prog_order = params.J2000_ScalableBy() == ioJ2000_Resolution ? OPJ_RLCP : OPJ_LRCP;
  return true;
}

}  // namespace

// Two kinds of early exit: fail records a reason and aborts, while a stop through progress returns
// without a reason.
void OPJWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TIEJ2KOutput output) {
  ClearError();
  auto fail = [&](const std::string& why) {
    SetError(why);
    progress.Abort();
  };
  if (bitmap.IsEmpty()) return fail("There is no image to write");
  Source source;
  std::string why;
  if (!PrepareSource(bitmap, params, output, source, why)) return fail(why);
  const uint32_t width = uint32_t(bitmap.Width()), height = uint32_t(bitmap.Height());
  const uint32_t components = uint32_t(source.colourComponents + (source.alpha ? 1 : 0));
  // Sample reads the alpha at the image's coordinates, so a smaller alpha channel would be read
  // out of bounds.
  if (source.alpha && (source.alpha->Width() != bitmap.Width() || source.alpha->Height() != bitmap.Height()))
    return fail("The alpha channel does not match the image");

  std::vector<opj_image_cmptparm_t> parts(components);
  for (uint32_t c = 0; c < components; ++c) {
    opj_image_cmptparm_t& p = parts[c];
    // In a grey image component 1 is the alpha; that does no harm because the chroma steps are 1
    // outside YCbCr.
    const bool chroma = c == 1 || c == 2;
    p.dx = chroma ? source.chromaDx : 1;
    p.dy = chroma ? source.chromaDy : 1;
    // Rounded up so that the last odd column keeps a sample: width 5 with dx 2 gives 3.
    p.w = CeilDiv(width, p.dx);
    p.h = CeilDiv(height, p.dy);
    p.prec = int(c) == source.colourComponents ? 8 : source.precision;
    p.sgnd = 0;
  }
  // Unlike opj_image_create this allocates no sample buffers; the samples arrive tile by tile.
  Image image(opj_image_tile_create(components, parts.data(), source.space));
  if (!image) return fail("Cannot create the JPEG 2000 image");
  image->x0 = image->y0 = 0;
  image->x1 = width;
  image->y1 = height;
  // In a JP2 file this becomes the channel definition by which a reader finds the opacity.
  if (source.alpha) image->comps[source.colourComponents].alpha = 1;

  // 32 normally, 64 with subsampled chroma, so that a tile start is also a multiple of 32 in
  // chroma samples.
  const uint32_t align = (1u << (kMaxResolutions - 1)) * std::max(source.chromaDx, source.chromaDy);
  const TileGrid tiles = ChooseTiles(width, height, components, align);
  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  if (!SetCompression(params, cp, why)) return fail(why);
  cp.numresolution = int(ResolutionsFor(tiles, source.chromaDx, source.chromaDy));
  cp.tile_size_on = OPJ_TRUE;
  cp.cp_tdx = int(tiles.width);
  cp.cp_tdy = int(tiles.height);
  // The colour transform works on three components of equal size. YCbCr is already separated and
  // may be subsampled; grey has too few components.
  cp.tcp_mct = source.space == OPJ_CLRSPC_SRGB ? 1 : 0;

  TIEBufferedWriteStream buffered(stream, 8192, progress.Aborting);
  StreamPlace place{&stream, stream.Position(), 0};
  // Declared after place and buffered, which it points to, so that it is destroyed before them.
  Stream out = MakeWriteStream(place, buffered);
  Codec codec(opj_create_compress(output == ieJ2KOutputJP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!out || !codec) return fail("Cannot create the JPEG 2000 writer");
  // Must precede the setup, or a refused setting would leave no library message.
  CatchMessages(codec.get());
  if (!opj_setup_encoder(codec.get(), &cp, image.get()) || !opj_start_compress(codec.get(), image.get(), out.get()))
    return fail(ErrorOr("Cannot start the JPEG 2000 writer"));

  TileFiller filler(source, *image);
  std::vector<uint8_t> data;
  const uint32_t count = tiles.across * tiles.down;
  int32_t lastPercent = -1;
  // OpenJPEG accepts tiles in index order only, counted along each row of the grid and then down.
  for (uint32_t t = 0; t < count; ++t) {
    const uint32_t tx0 = (t % tiles.across) * tiles.width, ty0 = (t / tiles.across) * tiles.height;
    const uint32_t tx1 = std::min(width, tx0 + tiles.width), ty1 = std::min(height, ty0 + tiles.height);
    data.clear();
    for (uint32_t c = 0; c < components; ++c) {
      const opj_image_comp_t& comp = image->comps[c];
      const uint64_t step = uint64_t(t) * components + c, steps = uint64_t(count) * components;
      auto row = [&](uint32_t done, uint32_t rows) {
        // Each component of each tile weighs the same: step 4 of 6, halfway through 100 rows,
        // gives 450 * 100 / 600 = 75.
        return DoProgress(progress, int32_t((step * rows + done) * 100 / (steps * rows)), lastPercent);
      };
      if (!filler.Append(int(c), CeilDiv(tx0, comp.dx), CeilDiv(ty0, comp.dy), CeilDiv(tx1, comp.dx),
                         CeilDiv(ty1, comp.dy), data, row))
        return;
    }
    // opj_write_tile takes the byte count as 32 bits, so a larger tile would be cut short by the
    // cast.
    if (data.size() > std::numeric_limits<OPJ_UINT32>::max()) return fail("The JPEG 2000 tile is too large");
    if (!opj_write_tile(codec.get(), t, data.data(), OPJ_UINT32(data.size()), out.get()))
      return fail(ErrorOr("Cannot write a JPEG 2000 tile"));
  }
  // Writes the end marker and, for JP2, seeks back to complete the code stream's box header.
  if (!opj_end_compress(codec.get(), out.get())) return fail(ErrorOr("Cannot finish the JPEG 2000 stream"));
  // The last bytes may still be in the buffer, so a failure to write them shows only after this
  // flush.
  buffered.FlushData();
  if (buffered.WriteFailed()) fail("Cannot write the JPEG 2000 stream");
}

void J2KWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TIEJ2KOutput output) {
  OPJWriteStream(stream, bitmap, params, progress, output);
}
