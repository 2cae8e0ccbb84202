// libpng reports errors by longjmp to the setjmp of WritePNGStream; every
// object with a destructor lives in the heap-held WriteState.
#include <png.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/image/metadata/TextCodecs.h"
#include "formats/image/png/PNG.h"
#include "formats/image/quantizer/IEQuantizer.h"
#include "formats/image/streams/BufferedStream.h"

// Encodes a bitmap, with an optional mask, as a PNG on a stream through libpng. WritePNGStream
// drops an unusable mask, builds the heap state and sets the jump target, then calls Encode.
// Encode settles colour type and depth, converts or quantizes the pixels, sets the header data,
// and only then writes rows, once per interlace pass. The bytes go through OnWrite into a buffered
// stream; a short write raises the abort flag, which the pass loop tests. Mask values at or above
// this threshold count as opaque in palette and 1-bit output, while RGBA output keeps the mask
// values as alpha.
int32_t gPNGAlphaThreshold = 225;

namespace {

const char kCreateError[] = "Error on creating PNG";

struct WriteState {
  std::unique_ptr<TIEBufferedWriteStream> buffered;  // what libpng writes through
  TStream* stream = nullptr;
  TProgressRec* progress = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  TIEBitmap converted;
  // Stays null when a masked ie8p source brings its own palette.
  std::unique_ptr<TIEQuantizer> quantizer;
  std::array<TRGB, 256> colours{};
  std::vector<png_color> plte;
  // Left empty for plain RGB, whose scan lines go to libpng directly.
  std::vector<uint8_t> row;
  // The entries of texts point into these strings, so neither vector may grow once the first
  // pointer is taken.
  std::vector<std::string> keys, values;
  std::vector<png_text> texts;

  ~WriteState() {
    // Runs before the members are destroyed, so the png struct goes while its stream still exists.
    // The info pointer is null when its creation failed.
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

// libpng requires that an error handler does not return; the jump makes the setjmp in
// WritePNGStream yield 1.
void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}
void OnWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<WriteState*>(png_get_io_ptr(png));
  // A short write only raises the abort flag and returns to libpng; the loops in Encode then stop.
  if (s->stream->Write(data, int64_t(length)) != int64_t(length)) s->progress->Abort();
}
// Nothing to do for libpng's own flushes, as Encode flushes the buffered stream at its end.
void OnFlush(png_structp) {}

// 96 dpi gives 96 * 100 / 2.54 = 3779.5, rounded to 3780; a negative dpi becomes 0.
png_uint_32 PixelsPerMetre(int32_t dpi) { return png_uint_32(std::max(0.0, std::nearbyint(dpi * 100.0 / 2.54))); }

int FilterFlags(TIOPNGFilter filter) {
  switch (filter) {
    case ioPNG_FILTER_SUB: return PNG_FILTER_SUB;
    case ioPNG_FILTER_PAETH: return PNG_FILTER_PAETH;
    case ioPNG_FILTER_UP: return PNG_FILTER_UP;
    case ioPNG_FILTER_AVG: return PNG_FILTER_AVG;
    case ioPNG_FILTER_ALL: return PNG_ALL_FILTERS;
    default: return PNG_FILTER_NONE;
  }
}

// Among palette entries 1.., the one nearest to entry 0 (0 when none is
// nearer than the limit).
int NearestToFirst(const TIEBitmap& bmp) {
  const TRGB c0 = bmp.GetPalette(0);
  // Squared distances reach 3 * 255 * 255 = 195075, so an entry can lie beyond this limit and
  // never be chosen.
  int best = 0, bestDist = 100000;
  for (int i = 1; i < bmp.PaletteLength(); ++i) {
    const TRGB c = bmp.GetPalette(i);
    int d = (c.r - c0.r) * (c.r - c0.r) + (c.g - c0.g) * (c.g - c0.g) + (c.b - c0.b) * (c.b - c0.b);
    // The strict comparison keeps the lowest index among equally near entries.
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

// Must run under the setjmp of WritePNGStream, since a libpng call here may leave by longjmp;
// whatever owns memory is therefore put in s. A null mask means no transparency. The bits per
// sample in params may be changed to the depth chosen.
void Encode(WriteState& s, TIEBitmap& bitmap, TIOParams& params, const TIEMask* mask) {
  png_structp png = s.png;
  png_infop info = s.info;
  TProgressRec& progress = *s.progress;
  png_set_write_fn(png, &s, OnWrite, OnFlush);

  // Depth and source.
  if (params.BitsPerSample() > 8) params.SetBitsPerSample(16);
  const int spp = params.SamplesPerPixel();
  // A request for 12 bits has already become 16 above; one for 4 bits becomes 8 here.
  if (spp == 1 && params.BitsPerSample() != 1 && params.BitsPerSample() != 8 && params.BitsPerSample() != 16)
    params.SetBitsPerSample(8);
  const int bps = params.BitsPerSample();
  const TIEBitmap* src = &bitmap;
  const TIEPixelFormat in = bitmap.PixelFormat();
  if (spp == 1 && bps == 1) {
    if (in != ie1g) {
      // When this conversion reports failure, a copy is switched to ie1g by SetPixelFormat
      // instead.
      if (!bitmap.ConvertTo1bitEx(s.converted)) {
        s.converted = bitmap;
        s.converted.SetPixelFormat(ie1g);
      }
      src = &s.converted;
    }
  } else if ((spp != 1 && in != ie24RGB) || (spp == 1 && in != ie8p && in != ie8g && in != ie16g && in != ie24RGB)) {
    // Works on a copy so that the caller's bitmap keeps its format. The single-sample formats not
    // sent here are read directly by the row loop below.
    s.converted = bitmap;
    s.converted.SetPixelFormat(ie24RGB);
    src = &s.converted;
  }
  const TIEPixelFormat format = src->PixelFormat();
  const int32_t width = src->Width(), height = src->Height();

  int colorType, depth;
  if (spp == 1 && format == ie1g) {
    colorType = PNG_COLOR_TYPE_GRAY;
    depth = 1;
  } else if (spp == 1) {
    // Provisional: without a mask, a source the quantizer finds grey becomes a grey PNG further
    // down.
    colorType = PNG_COLOR_TYPE_PALETTE;
    depth = bps;
  } else {
    colorType = mask ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    // Several samples per pixel are written with 8 bits each, even when params asks for 16.
    depth = 8;
  }

  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    if (mask) {
      depth = 8;
      const int n = bps >= 8 ? 256 : 1 << bps;
      int count;
      if (format == ie8p) {
        // The source palette keeps its order, so indices can be copied; only opaque pixels of
        // index 0 have to move, because entry 0 becomes the transparent one.
        for (int i = 0; i < 256; ++i) s.colours[size_t(i)] = src->GetPalette(i);
        count = 256;
      } else {
        std::array<TRGB, 256> q{};
        s.quantizer = std::make_unique<TIEQuantizer>(*src, q.data(), std::min(n, 255));
        // Entry 0 is reserved for transparent pixels and shows the background colour. The
        // quantizer gets at most 255 colours, which move up by one to entries 1 to 255.
        s.colours[0] = params.PNG_Background();
        for (int i = 0; i < 255; ++i) s.colours[size_t(i + 1)] = q[size_t(i)];
        count = std::min(n + 1, 256);
      }
      for (int i = 0; i < count; ++i)
        s.plte.push_back(png_color{s.colours[size_t(i)].r, s.colours[size_t(i)].g, s.colours[size_t(i)].b});
      png_set_PLTE(png, info, s.plte.data(), int(s.plte.size()));
      png_byte zero = 0;
      // One alpha value of 0 makes entry 0 transparent; PNG treats palette entries without a value
      // as opaque.
      png_set_tRNS(png, info, &zero, 1, nullptr);
    } else {
      s.quantizer = std::make_unique<TIEQuantizer>(*src, s.colours.data(), 256);
      if (s.quantizer->GrayScale()) {
        // The depth stays at 8 or 16 here, so a 16-bit grey source keeps its full precision and
        // needs no palette.
        colorType = PNG_COLOR_TYPE_GRAY;
      } else {
        // PNG palette indices have at most 8 bits, so a 16-bit request drops to 8.
        depth = std::min(depth, 8);
        for (int i = 0; i < 256; ++i)
          s.plte.push_back(png_color{s.colours[size_t(i)].r, s.colours[size_t(i)].g, s.colours[size_t(i)].b});
        png_set_PLTE(png, info, s.plte.data(), 256);
      }
    }
  }

  // A 1-bit picture keeps its transparency as a tRNS grey key when the
  // transparent pixels (mask below the threshold) are exactly those of one
  // bit value; other masks cannot be told in 1-bit grey and are left out.
  png_color_16 key{};
  bool keyed = false;
  if (colorType == PNG_COLOR_TYPE_GRAY && depth == 1 && mask) {
    // Stays -1 until the first transparent pixel decides which bit value is the key.
    int keyBit = -1;
    bool opaque[2] = {false, false}, fits = true;
    // The break below leaves only the current row, so fits must end this loop too.
    for (int32_t y = 0; y < height && fits; ++y) {
      const uint8_t* bits = src->GetScanLine(y);
      for (int32_t x = 0; x < width; ++x) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
        const int bit = (bits[x >> 3] >> (7 - (x & 7))) & 1;
        if (mask->GetPixel(x, y) >= gPNGAlphaThreshold) {
          opaque[bit] = true;
        } else if (keyBit < 0 || keyBit == bit) {
          keyBit = bit;
        } else {
          fits = false;
          break;
        }
      }
    }
    // Needs at least one transparent pixel and no opaque one of the same value. With all 0 bits
    // transparent and all 1 bits opaque, the key is 0.
    if (fits && keyBit >= 0 && !opaque[keyBit]) key.gray = png_uint_16(keyBit), keyed = true;
  }
  if (keyed) png_set_tRNS(png, info, nullptr, 0, &key);

  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colorType,
               params.PNG_Interlaced() ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, PixelsPerMetre(params.DpiX()), PixelsPerMetre(params.DpiY()), PNG_RESOLUTION_METER);
  png_set_filter(png, 0, FilterFlags(params.PNG_Filter()));

  // Background: a palette index, or the colour at the image's depth.
  const TRGB bg = params.PNG_Background();
  png_color_16 background{};
  // Widens a byte to 16 bits over the full range: 255 * 257 = 65535.
  const int scale = depth == 16 ? 257 : 1;
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    background.index = png_byte(mask ? 0 : s.quantizer ? std::clamp(s.quantizer->GetRGBIndex(bg), 0, 255) : 0);
  } else if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    background.gray = png_uint_16(depth == 1 ? (IEGrayOf(bg) >= 128 ? 1 : 0) : IEGrayOf(bg) * scale);
  } else {
    background.red = png_uint_16(bg.r * scale);
    background.green = png_uint_16(bg.g * scale);
    background.blue = png_uint_16(bg.b * scale);
  }
  png_set_bKGD(png, info, &background);
  png_set_compression_level(png, std::clamp(params.PNG_Compression(), 0, 9));
  // The bitmap's rows hold blue first; libpng swaps them to PNG's red-first order.
  png_set_bgr(png);

  const size_t textCount = std::min(params.PNG_TextKeys().size(), params.PNG_TextValues().size());
  for (size_t i = 0; i < textCount; ++i) {
    // All strings are stored before the next loop takes pointers to them.
    s.keys.push_back(Utf8ToWindows1252(params.PNG_TextKeys()[i]));
    s.values.push_back(Utf8ToWindows1252(params.PNG_TextValues()[i]));
  }
  for (size_t i = 0; i < textCount; ++i) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = s.keys[i].data();
    t.text = s.values[i].data();
    t.text_length = s.values[i].size();
    s.texts.push_back(t);
  }
  if (!s.texts.empty()) png_set_text(png, info, s.texts.data(), int(s.texts.size()));

  // Writes out what was set in info so far, so the palette, transparency, background and text must
  // all be set before this call.
  png_write_info(png, info);
  // Gives 7 passes for Adam7 and 1 otherwise. Each pass is fed all full rows, and libpng picks the
  // pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  // The share of one row in percent: 100 rows in 7 passes give 100 / 700, about 0.14.
  progress.per1 = 100.0 / (double(std::max(1, height)) * passes);
  progress.val = 0;

  const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
  const bool rgba = colorType == PNG_COLOR_TYPE_RGB_ALPHA;
  if (rgba) s.row.assign(size_t(width) * 4, 0);
  else if (palette || colorType == PNG_COLOR_TYPE_GRAY) s.row.assign(size_t(width) * size_t(std::max(1, depth / 8)), 0);
  const int nearestFirst = palette && mask && format == ie8p ? NearestToFirst(*src) : 0;
  const int threshold = gPNGAlphaThreshold;

  for (int pass = 0; pass < passes && !progress.IsAborting(); ++pass) {
    int32_t last = -1;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* p = src->GetScanLine(y);
      const uint8_t* m = mask ? mask->GetScanLine(y) : nullptr;
      uint8_t* out = s.row.data();
      const uint8_t* rowData = out;
      if (palette && !m) {
        if (format == ie8p) std::memcpy(out, p, size_t(width));
        else
          for (int32_t x = 0; x < width; ++x)
            out[x] = uint8_t(std::clamp(s.quantizer->GetRGBIndex(reinterpret_cast<const TRGB*>(p)[x]), 0, 255));
      } else if (palette) {
        for (int32_t x = 0; x < width; ++x) {
          if (m[x] < threshold) {
            out[x] = 0;
          } else if (format == ie8p) {
            // Index 0 now means transparent, so an opaque pixel of that index takes the nearest
            // other colour.
            out[x] = p[x] == 0 ? uint8_t(nearestFirst) : p[x];
          } else {
            TRGB c = format == ie8g ? CreateRGB(p[x], p[x], p[x])
                   : format == ie16g ? CreateRGB(p[2 * x + 1], p[2 * x + 1], p[2 * x + 1])
                                     : reinterpret_cast<const TRGB*>(p)[x];
            // The clamp to 254 and the added 1 give 1 to 255, so an opaque pixel never lands on
            // the transparent entry.
            out[x] = uint8_t(std::clamp(s.quantizer->GetRGBIndex(c), 0, 254) + 1);
          }
        }
      } else if (rgba) {
        for (int32_t x = 0; x < width; ++x, p += 3) {
          out[4 * x] = p[0];
          out[4 * x + 1] = p[1];
          out[4 * x + 2] = p[2];
          out[4 * x + 3] = m[x];
        }
      } else if (colorType == PNG_COLOR_TYPE_RGB || depth == 1) {
        // The scan line already has the layout to write, so it is passed without a copy.
        rowData = p;
      } else if (depth == 16) {
        for (int32_t x = 0; x < width; ++x) {
          uint16_t v;
          if (format == ie16g) std::memcpy(&v, p + 2 * x, 2);
          else if (format == ie24RGB) v = uint16_t(p[3 * x + 2] * 257);
          else if (format == ie8p) v = uint16_t(src->GetPalette(p[x]).r * 257);
          else v = uint16_t(p[x] * 257);
          // PNG stores 16-bit samples with the high byte first.
          out[2 * x] = uint8_t(v >> 8);
          out[2 * x + 1] = uint8_t(v);
        }
      } else {
        for (int32_t x = 0; x < width; ++x) {
          if (format == ie8g) out[x] = p[x];
          else if (format == ie8p) out[x] = src->GetPalette(p[x]).r;
          else if (format == ie16g) out[x] = p[2 * x + 1];
          else out[x] = reinterpret_cast<const TRGB*>(p)[x].r;
        }
      }
      // The cast only suits the signature: libpng copies the row before it transforms it.
      png_write_row(png, const_cast<png_bytep>(rowData));
      ++progress.val;
      if (!DoProgress(progress, int32_t(progress.val * progress.per1), last)) break;
    }
  }
  // An aborted image lacks rows, so it is left without its closing chunk.
  if (!progress.IsAborting()) png_write_end(png, info);
  s.buffered->FlushData();
}

}  // namespace

// Throws EInvalidGraphic for an empty bitmap, a failed setup or a libpng error; an abort returns
// normally with the flag set. A mask that is full, empty or of another size than the bitmap is
// ignored.
void WritePNGStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TIEMask* givenMask) {
  // Read after the setjmp below, so kept out of registers.
  const TIEMask* volatile const mask =
      givenMask && (givenMask->Full() || givenMask->IsEmpty() || givenMask->Width() != bitmap.Width() ||
                    givenMask->Height() != bitmap.Height())
          ? nullptr
          : givenMask;
  auto state = std::make_unique<WriteState>();
  state->buffered = std::make_unique<TIEBufferedWriteStream>(stream, 65536, progress.Aborting);
  state->stream = state->buffered.get();
  state->progress = &progress;
  state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), OnError, OnWarning);
  if (state->png) state->info = png_create_info_struct(state->png);
  // The state's destructor copes with a half-made setup, so throwing here releases whatever was
  // created.
  if (!state->png || !state->info || bitmap.IsEmpty()) throw EInvalidGraphic(kCreateError);
  WriteState* s = state.get();
  // Must stand before Encode, in a frame that is still active while Encode runs. The second
  // return, after an error, takes this branch.
  if (setjmp(png_jmpbuf(s->png))) {
    // Frees the png struct and the buffers. The exception starts only after the jump, so it never
    // has to pass through libpng's C frames.
    state.reset();
    throw EInvalidGraphic(kCreateError);
  }
  Encode(*s, bitmap, params, mask);
}
