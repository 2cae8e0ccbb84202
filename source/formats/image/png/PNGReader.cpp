// libpng reports errors by longjmp to the setjmp of ReadPNGStream: every
// object with a destructor lives in the heap-held ReadState, created before
// the setjmp, so that nothing is skipped by the jump.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/common/Limits.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/metadata/TextCodecs.h"
#include "formats/image/png/PNG.h"
#include "formats/image/streams/BufferedStream.h"

namespace {

constexpr int32_t kPNGBufferSize = 65536;

// Shared by Decode and the libpng callbacks, which get it back as the error pointer and as the io
// pointer.
struct ReadState {
  std::unique_ptr<TIEBufferedReadStream> buffered;  // what libpng reads through
  TStream* stream = nullptr;
  TProgressRec* progress = nullptr;
  bool finished = false;  // every row stored; later errors are ignored
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> buffer;  // RGBA rows or packed 1-bit palette rows
  std::vector<TRGB> colorMap;

  // The body runs before the members are destroyed, so libpng is torn down while the stream it
  // reads through still exists. info is null when its creation failed.
  ~ReadState() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// libpng requires that an error handler does not return. The jump lands in the setjmp branch of
// ReadPNGStream, which decides by finished whether the error counts.
void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  if (std::strcmp(message, "Extra compressed data") != 0) state->progress->Abort();
  png_longjmp(png, 1);
}

// Without a handler libpng would print its warnings to stderr.
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  // png_error does not return; it goes through OnError to the setjmp branch.
  if (state->stream->Read(data, int64_t(length)) != int64_t(length)) png_error(png, "Read Error");
}

// 2835 pixels per metre give 28.35 * 2.54 = 72.009, so 72 dpi. libpng answers 0 when the file
// states no resolution in metres, and that leads to the fallback, as do values too small to round
// to 1.
int32_t DpiOf(png_uint_32 pixelsPerMetre, int32_t fallback) {
  int32_t dpi = int32_t(std::nearbyint(double(pixelsPerMetre) / 100.0 * 2.54));
  return dpi == 0 ? fallback : dpi;
}

// An iTXt chunk holds UTF-8 and has its own length field, so it is passed on as it is. The other
// text chunks hold 8-bit text and are converted.
std::string TextOf(const png_text& text) {
  std::string value = text.text ? std::string(text.text, text.compression >= PNG_ITXT_COMPRESSION_NONE
                                                             ? text.itxt_length
                                                             : text.text_length)
                                : std::string();
  return text.compression >= PNG_ITXT_COMPRESSION_NONE ? value : Windows1252ToUtf8(value);
}

// Runs the decode; returns normally or by longjmp from libpng.
void Decode(ReadState& s, TIEBitmap& bitmap, TIOParams& params, bool infoOnly) {
  png_structp png = s.png;
  png_infop info = s.info;
  TProgressRec& progress = *s.progress;
  png_set_read_fn(png, &s, OnRead);
  // Reads the chunks up to the image data, so text chunks that come after the pixels do not reach
  // the parameters.
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, &compression, &filter);

  params.PNG_TextKeys().clear();
  params.PNG_TextValues().clear();
  png_textp texts = nullptr;
  int textCount = 0;
  png_get_text(png, info, &texts, &textCount);
  for (int i = 0; i < textCount; ++i) {
    params.PNG_TextKeys().push_back(Windows1252ToUtf8(texts[i].key ? texts[i].key : ""));
    params.PNG_TextValues().push_back(TextOf(texts[i]));
  }

  png_color_16p background = nullptr;
  if (png_get_bKGD(png, info, &background) && background)
    params.SetPNG_Background(CreateRGB(uint8_t(background->red), uint8_t(background->green), uint8_t(background->blue)));

  const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
  // Native output keeps 8-bit palette indices and 8- or 16-bit gray samples. Everything else
  // deeper than 1 bit is turned into blue-green-red rows of 8-bit samples, with a fourth byte when
  // there is alpha.
  const bool native = params.NativePixelFormat() && (depth == 8 || depth == 16) &&
                      (colorType == PNG_COLOR_TYPE_GRAY || palette);
  if (native) {
    // PNG stores 16-bit samples high byte first; the swap puts the low byte first.
    if (depth == 16) png_set_swap(png);
  } else {
    if ((palette && depth >= 2) || (colorType == PNG_COLOR_TYPE_GRAY && depth >= 2 && depth <= 7)) png_set_expand(png);
    if (depth == 16) png_set_strip_16(png);
    if (depth >= 2 && depth <= 7) png_set_packing(png);
    if ((colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) && depth > 1)
      png_set_gray_to_rgb(png);
    // 1-bit rows stay packed; Decode expands palette ones itself and stores gray ones directly.
    if (depth > 1) {
      png_set_bgr(png);
      png_set_tRNS_to_alpha(png);
    }
  }
  // Gives 7 for an interlaced image and 1 otherwise. This and the transforms must be set before
  // png_read_update_info, after which png_get_channels describes the transformed rows.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  params.SetImageCount(1);
  params.SetWidth(int32_t(width));
  params.SetHeight(int32_t(height));
  params.SetOriginalWidth(int32_t(width));
  params.SetOriginalHeight(int32_t(height));
  params.SetBitsPerSample(palette ? 8 : depth);
  // Indexed by the PNG colour type: gray 1, RGB 3, palette 1, gray with alpha 2, RGBA 4. Types 1
  // and 5 do not exist.
  static constexpr int kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
  params.SetSamplesPerPixel(colorType >= 0 && colorType <= 6 ? kSamples[colorType] : 3);
  params.SetDpiX(DpiOf(png_get_x_pixels_per_meter(png, info), IEGlobalSettings().DefaultDpiX));
  params.SetDpiY(DpiOf(png_get_y_pixels_per_meter(png, info), IEGlobalSettings().DefaultDpiY));

  params.FreeColorMap();
  s.colorMap.clear();
  png_colorp plte = nullptr;
  int plteCount = 0;
  if (palette && png_get_PLTE(png, info, &plte, &plteCount) && plte) {
    for (int i = 0; i < plteCount; ++i) s.colorMap.push_back(CreateRGB(plte[i].red, plte[i].green, plte[i].blue));
    params.InitColorMap(int32_t(s.colorMap.size()), s.colorMap.data());
  }
  params.SetPNG_Interlaced(png_get_interlace_type(png, info) != PNG_INTERLACE_NONE);
  if (infoOnly) return;

  const int channels = png_get_channels(png, info);
  const bool interlaced = passes > 1;
  // The compressed data present bounds the image it can hold.
  const size_t rawRow = (size_t(width) * size_t(std::max(1, kSamples[colorType])) * size_t(depth) + 7) / 8 + 1;
  const int64_t left = s.stream->Size() - s.stream->Position();
  // rawRow counts the filter byte too: 100 RGB pixels of 8 bits take 300 + 1 = 301 bytes. Doubles
  // keep the product from overflowing, and the added constant admits small images however little
  // data is left.
  if (double(rawRow) * height > double(std::max<int64_t>(left, 0)) * double(limits::kMaxDeflateRatio) + 65536.0) {
    progress.Abort();
    return;
  }
  TIEPixelFormat format = ie24RGB;
  if (depth == 1 && !palette) format = ie1g;
  else if (native && channels == 1) format = palette ? ie8p : depth == 8 ? ie8g : ie16g;
  if (!bitmap.Allocate(int32_t(width), int32_t(height), format)) {
    progress.Abort();
    return;
  }
  if (format == ie8p) {
    for (size_t i = 0; i < s.colorMap.size() && i < 256; ++i) bitmap.SetPalette(int(i), s.colorMap[i]);
    bitmap.SetPaletteUsed(256);
  }

  const bool packedPalette = palette && depth == 1 && format == ie24RGB;
  // 0 means that the bitmap row already has the layout libpng delivers, so libpng writes straight
  // into it.
  const size_t bufferRow = channels == 4 ? size_t(width) * 4 : packedPalette ? size_t(width) / 8 + 1 : 0;
  TIEBitmap* alpha = nullptr;
  if (bufferRow) {
    // Each interlace pass fills in some pixels and needs the row as the earlier passes left it, so
    // an interlaced image is buffered whole; otherwise one row is reused.
    const size_t rows = interlaced ? size_t(height) : 1;
    if (double(bufferRow) * double(rows) > double(kIEMaxBitmapBytes)) {
      progress.Abort();
      return;
    }
    s.buffer.assign(bufferRow * rows, 0);
  }
  if (channels == 4) {
    alpha = bitmap.GetAlphaChannel();
    bitmap.SetAlphaFull(false);
  }
  const TRGB entry0 = s.colorMap.size() > 0 ? s.colorMap[0] : TRGB{};
  // With a one-entry palette, index 1 falls back to entry 0.
  const TRGB entry1 = s.colorMap.size() > 1 ? s.colorMap[1] : entry0;
  // 1-bit images take no transform: their tRNS (the alpha of palette entries
  // 0 and 1, or the transparent gray value) becomes the alpha channel here.
  uint8_t bitAlpha[2] = {255, 255};
  TIEBitmap* alpha1 = nullptr;
  if (depth == 1 && format != ie8p) {
    png_bytep trans = nullptr;
    int transCount = 0;
    png_color_16p key = nullptr;
    // Entries that tRNS does not cover stay at 255: with one value given, entry 1 remains opaque.
    if (png_get_tRNS(png, info, &trans, &transCount, &key)) {
      if (palette && trans)
        for (int i = 0; i < 2 && i < transCount; ++i) bitAlpha[i] = trans[i];
      else if (!palette && key && key->gray <= 1)
        bitAlpha[key->gray] = 0;
    }
    if (bitAlpha[0] != 255 || bitAlpha[1] != 255) {
      alpha1 = bitmap.GetAlphaChannel();
      bitmap.SetAlphaFull(false);
    }
  }

  // The share of one row across all passes: 50 rows in one pass count 2 percent each.
  progress.per1 = 100.0 / (double(height) * passes);
  progress.val = 0;
  for (int pass = 0; pass < passes; ++pass) {
    int32_t last = -1;
    for (png_uint_32 y = 0; y < height; ++y) {
      uint8_t* row = bitmap.GetScanLine(int32_t(y));
      if (bufferRow) {
        uint8_t* in = s.buffer.data() + (interlaced ? size_t(y) * bufferRow : 0);
        png_read_row(png, in, nullptr);
        if (channels == 4) {
          uint8_t* a = alpha->GetScanLine(int32_t(y));
          for (png_uint_32 x = 0; x < width; ++x, in += 4, row += 3) {
            row[0] = in[0];
            row[1] = in[1];
            row[2] = in[2];
            a[x] = in[3];
          }
        } else {
          TRGB* out = reinterpret_cast<TRGB*>(row);
          for (png_uint_32 x = 0; x < width; ++x) out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? entry1 : entry0;
        }
      } else {
        png_read_row(png, row, nullptr);
      }
      if (alpha1) {
        // row still points at the start of the scan line here, because only the four-channel
        // branch advances it and 1-bit images have one channel.
        const uint8_t* bits = packedPalette ? s.buffer.data() + (interlaced ? size_t(y) * bufferRow : 0) : row;
        uint8_t* a = alpha1->GetScanLine(int32_t(y));
        for (png_uint_32 x = 0; x < width; ++x) a[x] = bitAlpha[(bits[x >> 3] >> (7 - (x & 7))) & 1];
      }
      ++progress.val;
      // This break leaves only the row loop; the abort test after it ends the passes.
      if (!DoProgress(progress, int32_t(progress.val * progress.per1), last)) break;
    }
    if (progress.IsAborting()) break;
  }
  if (!progress.IsAborting()) {
    // Must be set before png_read_end: an error in the closing chunks jumps out of Decode, and
    // this flag keeps the image from being reported as failed.
    s.finished = true;
    png_read_end(png, nullptr);
  }

  png_bytep trans = nullptr;
  int transCount = 0;
  // Indices beyond the tRNS list are opaque: with 3 values, index 2 takes trans[2] and index 7
  // takes 255. A jump from png_read_end skips this block, and ApplyNativeTransparency then does
  // the same work.
  if (format == ie8p && png_get_tRNS(png, info, &trans, &transCount, nullptr) && trans && transCount > 0) {
    TIEBitmap* a = bitmap.GetAlphaChannel();
    bitmap.SetAlphaFull(false);
    for (png_uint_32 y = 0; y < height; ++y) {
      const uint8_t* p = bitmap.GetScanLine(int32_t(y));
      uint8_t* out = a->GetScanLine(int32_t(y));
      for (png_uint_32 x = 0; x < width; ++x) out[x] = p[x] < transCount ? trans[p[x]] : 255;
    }
  }
}

// The transparency of a native palette image once the trailer has failed:
// png_get_tRNS still answers from the header chunks.
void ApplyNativeTransparency(ReadState& s, TIEBitmap& bitmap) {
  // An existing alpha channel is left as it is.
  if (bitmap.PixelFormat() != ie8p || bitmap.HasAlphaChannel()) return;
  png_bytep trans = nullptr;
  int transCount = 0;
  if (!png_get_tRNS(s.png, s.info, &trans, &transCount, nullptr) || !trans || transCount <= 0) return;
  TIEBitmap* a = bitmap.GetAlphaChannel();
  bitmap.SetAlphaFull(false);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.GetScanLine(y);
    uint8_t* out = a->GetScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) out[x] = p[x] < transCount ? trans[p[x]] : 255;
  }
}

}  // namespace

void ReadPNGStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool infoOnly) {
  auto state = std::make_unique<ReadState>();
  state->buffered = std::make_unique<TIEBufferedReadStream>(stream, kPNGBufferSize);
  state->stream = state->buffered.get();
  // Must be set before libpng can report an error, because OnError uses it.
  state->progress = &progress;
  state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), OnError, OnWarning);
  if (state->png) state->info = png_create_info_struct(state->png);
  if (!state->png || !state->info) {
    progress.Abort();
    return;
  }
  // A plain pointer set before the setjmp and not changed afterwards, so its value is still
  // defined after the jump.
  ReadState* s = state.get();
  if (setjmp(png_jmpbuf(s->png))) {
    // Errors in the chunks after the image data are ignored.
    if (s->finished) {
      // OnError may have raised the flag on the way here although the image is complete, so it is
      // lowered again.
      if (progress.Aborting) progress.Aborting->store(false);
      ApplyNativeTransparency(*s, bitmap);
    } else {
      progress.Abort();
    }
    return;
  }
  Decode(*s, bitmap, params, infoOnly);
}
