// Reading: the header gives the parameters and the reduction; the image is
// then decoded in one piece or, above the slice threshold, in row bands
// (each band its own decode of an area of the reference grid), and every
// component is sampled into the bitmap through row and column maps, so that
// subsampled components, reductions and bands need no special case.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "formats/image/jpeg2000/J2K.h"
#include "formats/image/jpeg2000/J2KCommon.h"
#include "formats/image/metadata/IEGlobalSettings.h"

namespace {

using namespace j2k;

enum class Layout { Grey, RGB, YCbCr };

// Which components make the picture and which pixel format holds it.
struct Plan {
  Layout layout = Layout::Grey;
  std::vector<int> colour;  // 1 or 3 component indexes
  int alpha = -1;
  int samples = 0;  // components without the alpha one
  uint32_t precision = 8;
  TIEPixelFormat format = ieNull;
  TIOJ2000ColorSpace colorSpace = ioJ2000_RGB;
};

bool MakePlan(const opj_image_t& image, OPJ_CODEC_FORMAT format, Plan& plan, std::string& why) {
  const int n = int(image.numcomps);
  if (n <= 0 || !image.comps) {
    why = "The JPEG 2000 image has no components";
    return false;
  }
  plan = Plan{};
  for (int c = 0; c < n; ++c)
    if (image.comps[c].alpha && plan.alpha < 0) plan.alpha = c;
  // A bare code stream has no channel definitions: a second of two or a
  // fourth of four components is the opacity.
  if (plan.alpha < 0 && format == OPJ_CODEC_J2K && (n == 2 || n == 4)) plan.alpha = n - 1;
  std::vector<int> others;
  for (int c = 0; c < n; ++c)
    if (c != plan.alpha) others.push_back(c);
  if (others.empty()) {
    why = "The JPEG 2000 image has no colour components";
    return false;
  }
  plan.samples = int(others.size());
  switch (image.color_space) {
    case OPJ_CLRSPC_CMYK:
    case OPJ_CLRSPC_EYCC:
      why = "Unsupported JPEG 2000 colour space";
      return false;
    case OPJ_CLRSPC_GRAY: plan.layout = Layout::Grey; break;
    case OPJ_CLRSPC_SYCC: plan.layout = others.size() >= 3 ? Layout::YCbCr : Layout::Grey; break;
    default: plan.layout = others.size() >= 3 ? Layout::RGB : Layout::Grey; break;
  }
  plan.colour.assign(others.begin(), others.begin() + (plan.layout == Layout::Grey ? 1 : 3));
  plan.precision = std::clamp<uint32_t>(image.comps[plan.colour[0]].prec, 1, 32);
  switch (plan.layout) {
    case Layout::Grey:
      plan.format = plan.precision == 1 ? ie1g : plan.precision <= 8 ? ie8g : ie16g;
      plan.colorSpace = ioJ2000_GRAYLEV;
      break;
    case Layout::RGB:
      plan.format = plan.precision <= 8 ? ie24RGB : ie48RGB;
      plan.colorSpace = ioJ2000_RGB;
      break;
    case Layout::YCbCr:  // converted through the 8-bit tables
      plan.format = ie24RGB;
      plan.colorSpace = ioJ2000_YCbCr;
      break;
  }
  return true;
}

// An OpenJPEG decoder that has read the header.
struct Decoder {
  StreamPlace place;
  Stream stream;
  Codec codec;
  Image image;
};

bool OpenDecoder(TStream& s, int64_t base, int64_t size, OPJ_CODEC_FORMAT format, Decoder& d) {
  d.place = {&s, base, size};
  d.stream = MakeReadStream(d.place);
  d.codec.reset(opj_create_decompress(format));
  if (!d.stream || !d.codec) return false;
  CatchMessages(d.codec.get());
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(d.codec.get(), &parameters)) return false;
  opj_image_t* image = nullptr;
  const bool ok = opj_read_header(d.stream.get(), d.codec.get(), &image);
  d.image.reset(image);
  return ok && image;
}

// Resolution levels of the code stream (the fewest of any component).
uint32_t ResolutionLevels(opj_codec_t* codec, uint32_t components) {
  opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
  uint32_t levels = 1;
  if (info && info->m_default_tile_info.tccp_info) {
    levels = std::numeric_limits<uint32_t>::max();
    for (uint32_t c = 0; c < std::min(components, info->nbcomps); ++c)
      levels = std::min(levels, info->m_default_tile_info.tccp_info[c].numresolutions);
    if (levels == std::numeric_limits<uint32_t>::max() || levels == 0) levels = 1;
  }
  opj_destroy_cstr_info(&info);
  return levels;
}

// J2000_Reduce, or with -1 the largest halving that still covers the load
// size; never as many halvings as the code stream has levels.
uint32_t ChooseReduction(const TIOParams& params, uint32_t fullWidth, uint32_t fullHeight, uint32_t levels) {
  int32_t r = params.J2000_Reduce();
  if (r == -1) {
    double ratio = std::numeric_limits<double>::infinity();
    if (params.LoadToWidth() > 0) ratio = double(fullWidth) / params.LoadToWidth();
    if (params.LoadToHeight() > 0) ratio = std::min(ratio, double(fullHeight) / params.LoadToHeight());
    r = std::isfinite(ratio) && ratio >= 1 ? std::min(5, int32_t(std::trunc(std::log2(ratio)))) : 0;
  }
  return uint32_t(std::clamp<int32_t>(r, 0, int32_t(levels) - 1));
}

void StoreParams(TIOParams& params, const Plan& plan, uint32_t fullWidth, uint32_t fullHeight, uint32_t width,
                 uint32_t height) {
  params.SetImageCount(1);
  params.SetBitsPerSample(int32_t(plan.precision));
  params.SetSamplesPerPixel(plan.samples);
  params.SetDpiX(IEGlobalSettings().DefaultDpiX);
  params.SetDpiY(IEGlobalSettings().DefaultDpiY);
  params.FreeColorMap();
  params.SetOriginalWidth(int32_t(fullWidth));
  params.SetOriginalHeight(int32_t(fullHeight));
  params.SetJ2000_ColorSpace(plan.colorSpace);
  params.SetWidth(int32_t(width));
  params.SetHeight(int32_t(height));
}

// One component as the rows of a band read it: where each output column
// and row takes its sample, and how a sample becomes 8 or 16 bits.
struct Sampler {
  const OPJ_INT32* data = nullptr;
  uint32_t width = 0;
  std::vector<uint32_t> column;
  std::vector<uint32_t> row;  // by output row from the band's first
  int64_t offset = 0, max = 0;
  uint32_t shift = 0;  // up to the top of 32 bits

  uint32_t Top(uint32_t x, uint32_t y) const {
    int64_t v = int64_t(data[size_t(row[y]) * width + column[x]]) + offset;
    v = std::clamp<int64_t>(v, 0, max);
    return uint32_t(uint64_t(v) << shift);
  }
  uint8_t At8(uint32_t x, uint32_t y) const { return uint8_t(Top(x, y) >> 24); }
  uint16_t At16(uint32_t x, uint32_t y) const { return uint16_t(Top(x, y) >> 16); }
};

// The band's window on the reference grid: gridX0 and gridY0 are where its
// first column and row start; reducedX0 and reducedY0 the same after the
// reduction.
Sampler MakeSampler(const opj_image_comp_t& comp, uint32_t r, uint32_t gridX0, uint32_t gridY0, uint32_t width,
                    uint32_t rows) {
  Sampler s;
  s.data = comp.data;
  s.width = comp.w;
  const uint32_t p = std::clamp<uint32_t>(comp.prec, 1, 32);
  s.max = (int64_t(1) << p) - 1;
  s.offset = comp.sgnd ? int64_t(1) << (p - 1) : 0;
  s.shift = 32 - p;
  const uint32_t dx = std::max<uint32_t>(comp.dx, 1), dy = std::max<uint32_t>(comp.dy, 1);
  const uint32_t reducedX0 = CeilDivPow2(gridX0, r), reducedY0 = CeilDivPow2(gridY0, r);
  const uint32_t firstX = CeilDivPow2(CeilDiv(gridX0, dx), r), firstY = CeilDivPow2(CeilDiv(gridY0, dy), r);
  auto map = [](uint32_t position, uint32_t step, uint32_t first, uint32_t size) {
    const int64_t i = int64_t(position / step) - int64_t(first);
    return uint32_t(std::clamp<int64_t>(i, 0, int64_t(size) - 1));
  };
  s.column.resize(width);
  for (uint32_t x = 0; x < width; ++x) s.column[x] = map(reducedX0 + x, dx, firstX, comp.w);
  s.row.resize(rows);
  for (uint32_t y = 0; y < rows; ++y) s.row[y] = map(reducedY0 + y, dy, firstY, comp.h);
  return s;
}

// Copies rows first..end-1 of the bitmap from a decoded band; false when
// the progress record asks to stop.
bool CopyBand(const opj_image_t& image, const Plan& plan, uint32_t r, uint32_t gridX0, uint32_t gridY0,
              uint32_t first, uint32_t end, TIEBitmap& bitmap, TIEBitmap* alpha, TProgressRec& progress,
              int32_t& lastPercent) {
  const uint32_t width = uint32_t(bitmap.Width()), height = uint32_t(bitmap.Height()), rows = end - first;
  std::vector<Sampler> colour;
  for (int c : plan.colour) colour.push_back(MakeSampler(image.comps[c], r, gridX0, gridY0, width, rows));
  Sampler opacity;
  if (alpha) opacity = MakeSampler(image.comps[plan.alpha], r, gridX0, gridY0, width, rows);
  const YCbCrTables& t = YCbCr();
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* out = bitmap.GetScanLine(int32_t(first + y));
    switch (bitmap.PixelFormat()) {
      case ie1g:
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t bit = uint8_t(0x80 >> (x & 7));
          if (colour[0].At8(x, y)) out[x >> 3] |= bit;
          else out[x >> 3] &= uint8_t(~bit);
        }
        break;
      case ie8g:
        for (uint32_t x = 0; x < width; ++x) out[x] = colour[0].At8(x, y);
        break;
      case ie16g: {
        auto* words = reinterpret_cast<uint16_t*>(out);
        for (uint32_t x = 0; x < width; ++x) words[x] = colour[0].At16(x, y);
        break;
      }
      case ie48RGB: {
        auto* px = reinterpret_cast<TRGB48*>(out);
        for (uint32_t x = 0; x < width; ++x)
          px[x] = TRGB48{colour[0].At16(x, y), colour[1].At16(x, y), colour[2].At16(x, y)};
        break;
      }
      default:  // ie24RGB
        for (uint32_t x = 0; x < width; ++x, out += 3) {
          if (plan.layout == Layout::RGB) {
            out[0] = colour[2].At8(x, y), out[1] = colour[1].At8(x, y), out[2] = colour[0].At8(x, y);
          } else if (plan.layout == Layout::YCbCr) {
            const int32_t luma = colour[0].At8(x, y), cb = colour[1].At8(x, y), cr = colour[2].At8(x, y);
            out[0] = uint8_t(std::clamp(luma + t.CbToB[size_t(cb)], 0, 255));
            out[1] = uint8_t(std::clamp(luma + t.CbToG[size_t(cb)] + t.CrToG[size_t(cr)], 0, 255));
            out[2] = uint8_t(std::clamp(luma + t.CrToR[size_t(cr)], 0, 255));
          } else {
            out[0] = out[1] = out[2] = colour[0].At8(x, y);
          }
        }
        break;
    }
    if (alpha) {
      uint8_t* a = alpha->GetScanLine(int32_t(first + y));
      for (uint32_t x = 0; x < width; ++x) a[x] = opacity.At8(x, y);
    }
    if (!DoProgress(progress, int32_t(uint64_t(first + y) * 100 / height), lastPercent)) return false;
  }
  return true;
}

// The bands: rows per band so that one band's bitmap rows stay below the
// threshold (all rows when slicing is off or not needed).
uint32_t RowsPerBand(uint32_t width, uint32_t height, int channels) {
  const int64_t threshold = IEGlobalSettings().JPEG2000SliceMemoryThreshold;
  const int64_t row = int64_t(width) * channels;
  if (threshold <= 0 || row * height <= threshold) return height;
  uint32_t rows = height;
  for (uint32_t k = 2; rows > 1; ++k) {
    rows = height / k;
    if (row * rows < threshold) break;
  }
  return std::max<uint32_t>(rows, 1);
}

}  // namespace

bool J2KTryStreamJP2(TStream& stream) {
  static const uint8_t kSignature[12] = {0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  uint8_t b[12] = {};
  try {
    const int64_t start = stream.Position();
    const int64_t got = stream.Read(b, 12);
    stream.SetPosition(start);
    return got == 12 && std::equal(b, b + 12, kSignature);
  } catch (...) {
    return false;
  }
}

bool J2KTryStreamJ2K(TStream& stream) {
  uint8_t b[4] = {};
  try {
    const int64_t start = stream.Position();
    const int64_t got = stream.Read(b, 4);
    stream.SetPosition(start);
    return got == 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51;
  } catch (...) {
    return false;
  }
}

void OPJReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview) {
  ClearError();
  auto fail = [&](const std::string& why) {
    SetError(why);
    progress.Abort();
  };
  OPJ_CODEC_FORMAT format;
  if (J2KTryStreamJP2(stream)) format = OPJ_CODEC_JP2;
  else if (J2KTryStreamJ2K(stream)) format = OPJ_CODEC_J2K;
  else return fail("Not a JPEG 2000 file");

  const int64_t base = stream.Position(), size = stream.Size() - base;
  Decoder decoder;
  if (!OpenDecoder(stream, base, size, format, decoder)) return fail(ErrorOr("Cannot read the JPEG 2000 header"));
  const opj_image_t& header = *decoder.image;
  if (header.x1 <= header.x0 || header.y1 <= header.y0) return fail("The JPEG 2000 image is empty");
  Plan plan;
  std::string why;
  if (!MakePlan(header, format, plan, why)) return fail(why);

  const uint32_t x0 = header.x0, y0 = header.y0, x1 = header.x1, y1 = header.y1;
  const uint32_t r = ChooseReduction(params, x1 - x0, y1 - y0, ResolutionLevels(decoder.codec.get(), header.numcomps));
  const uint32_t width = CeilDivPow2(x1, r) - CeilDivPow2(x0, r), height = CeilDivPow2(y1, r) - CeilDivPow2(y0, r);
  StoreParams(params, plan, x1 - x0, y1 - y0, width, height);
  if (preview) return;

  // The grid row where output row y starts.
  const uint32_t reducedY0 = CeilDivPow2(y0, r);
  auto gridRow = [&](uint32_t y) {
    return y == 0 ? y0 : uint32_t(std::min<uint64_t>(y1, uint64_t(reducedY0 + y) << r));
  };
  const uint32_t rowsPerBand = RowsPerBand(width, height, int(plan.colour.size()));
  const uint32_t bands = std::max<uint32_t>(1, height / rowsPerBand);
  uint32_t components = 0;
  int32_t lastPercent = -1;
  for (uint32_t band = 0; band < bands; ++band) {
    if (progress.IsAborting()) return;
    const uint32_t first = band * rowsPerBand, end = band + 1 == bands ? height : first + rowsPerBand;
    if (band > 0 && !OpenDecoder(stream, base, size, format, decoder))
      return fail(ErrorOr("Cannot read the JPEG 2000 header"));
    opj_codec_t* codec = decoder.codec.get();
    if (r > 0 && !opj_set_decoded_resolution_factor(codec, r))
      return fail(ErrorOr("Cannot reduce the JPEG 2000 image"));
    if (bands > 1 && !opj_set_decode_area(codec, decoder.image.get(), int32_t(x0), int32_t(gridRow(first)),
                                          int32_t(x1), int32_t(gridRow(end))))
      return fail(ErrorOr("Cannot decode a band of the JPEG 2000 image"));
    if (!opj_decode(codec, decoder.stream.get(), decoder.image.get()) ||
        !opj_end_decompress(codec, decoder.stream.get()))
      return fail(ErrorOr("Cannot decode the JPEG 2000 image"));
    const opj_image_t& image = *decoder.image;
    for (uint32_t c = 0; c < image.numcomps; ++c)
      if (!image.comps[c].data || image.comps[c].w == 0 || image.comps[c].h == 0)
        return fail("The JPEG 2000 image has an empty component");
    if (band == 0) {
      // A palette or channel definitions may change the components.
      if (!MakePlan(image, format, plan, why)) return fail(why);
      StoreParams(params, plan, x1 - x0, y1 - y0, width, height);
      if (!bitmap.Allocate(int32_t(width), int32_t(height), plan.format)) return fail("Out of memory");
      components = image.numcomps;
    } else if (image.numcomps != components) {
      return fail("The JPEG 2000 bands disagree");
    }
    TIEBitmap* alpha = plan.alpha >= 0 ? bitmap.GetAlphaChannel() : nullptr;
    if (!CopyBand(image, plan, r, x0, gridRow(first), first, end, bitmap, alpha, progress, lastPercent)) return;
  }
  if (plan.alpha >= 0) bitmap.SyncFull();
}

void J2KReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview) {
  OPJReadStream(stream, bitmap, params, progress, preview);
}
