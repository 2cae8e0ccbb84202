// The pixel operations over OpenCV, built as the module ktv_imagingproc.so
// that the program loads on the first edit (IEProcessing.cpp), so that
// starting the program does not load OpenCV.
#include "components/imaging/processing/IEProcessingTable.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace ieproc::opencv {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Gives OpenCV a header over the bitmap's own rows, so whatever is written to the matrix lands in
// the bitmap, and the matrix is valid only while those rows stay allocated. Every format but ie8g
// is taken as three bytes per pixel, so a colour bitmap must have gone through MakeWorkable first.
cv::Mat Wrap(TIEBitmap& b) {
  return cv::Mat(b.Height(), b.Width(), b.PixelFormat() == ie8g ? CV_8UC1 : CV_8UC3, b.GetScanLine(0),
                 size_t(b.GetRowLen()));
}

cv::Rect Clip(const cv::Rect& r, const cv::Mat& m) { return r & cv::Rect(0, 0, m.cols, m.rows); }

// Runs op (source, result, origin of the source in the image) over what the
// mask needs, grown by margin pixels for the neighbours a filter reads, and
// blends the result back through the mask. Without a mask, over the whole
// image.
template <typename Op>
void Apply(TIEBitmap& bitmap, const TIEMaskView& mask, int margin, Op op) {
  // A view, not a copy: writes to it change the bitmap.
  cv::Mat whole = Wrap(bitmap);
  if (mask.IsWholeImage()) {
    // op writes into a separate matrix because filters read neighbours that must still hold their
    // old values. The result must have the source's size and type: then copyTo fills the bitmap's
    // rows, while a different one would make it allocate new memory and leave the bitmap
    // unchanged.
    cv::Mat out;
    op(whole, out, cv::Point(0, 0));
    out.copyTo(whole);
    return;
  }
  const cv::Rect box = Clip(cv::Rect(mask.x, mask.y, mask.width, mask.height), whole);
  if (box.empty()) return;
  // A box starting at x = 10, 20 wide, with a margin of 3 gives a region from 7, 26 wide. At the
  // image's edge the margin is cut, and the filter's own border rule takes over there, as it does
  // without a mask.
  const cv::Rect roi = Clip(cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin),
                            whole);
  // The copy cuts the region off from the image, so a filter replicates pixels at the region's
  // edge. The margin keeps that effect out of the box that is written back.
  cv::Mat source = whole(roi).clone();
  cv::Mat out;
  op(source, out, roi.tl());
  const int channels = whole.channels();
  for (int y = box.y; y < box.y + box.height; ++y) {
    // The mask is indexed in image coordinates, the result relative to roi; mixing the two shifts
    // the blend.
    const uint8_t* m = mask.bits + size_t(y) * size_t(mask.stride);
    uint8_t* dst = whole.ptr<uint8_t>(y);
    const uint8_t* res = out.ptr<uint8_t>(y - roi.y);
    for (int x = box.x; x < box.x + box.width; ++x) {
      const int w = m[x];
      if (w == 0) continue;
      for (int c = 0; c < channels; ++c) {
        uint8_t& d = dst[x * channels + c];
        const int r = res[(x - roi.x) * channels + c];
        // Adding 127 rounds the division by 255. With w = 128, a result of 200 over an old value
        // of 100 gives (25600 + 12700 + 127) / 255 = 150.
        d = w == 255 ? uint8_t(r) : uint8_t((r * w + d * (255 - w) + 127) / 255);
      }
    }
  }
}

// A lookup table per channel (blue, green, red order for colour images).
void ApplyTables(TIEBitmap& bitmap, const std::array<std::array<uint8_t, 256>, 3>& tables, const TIEMaskView& mask) {
  // No margin is needed, since each output pixel depends on its own input alone. A grey image has
  // one channel and reads only the first table.
  Apply(bitmap, mask, 0, [&](const cv::Mat& src, cv::Mat& out, cv::Point) {
    out.create(src.size(), src.type());
    const int channels = src.channels();
    for (int y = 0; y < src.rows; ++y) {
      const uint8_t* s = src.ptr<uint8_t>(y);
      uint8_t* d = out.ptr<uint8_t>(y);
      for (int x = 0; x < src.cols * channels; x += channels)
        for (int c = 0; c < channels; ++c) d[x + c] = tables[size_t(c)][s[x + c]];
    }
  });
}

// The radius at which a Gaussian of this sigma falls below one level in
// 65536, as ImageMagick sizes its kernels.
int GaussianRadius(double sigma) {
  // sigma must be above zero; the callers check it. For sigma 1 the weight is about 0.00013 at
  // distance 4 and 0.0000015 at 5, so the radius is 5 and the kernel 11 wide. The loop stops at
  // 1000 to bound the cost of a huge sigma.
  const double scale = 1.0 / (std::sqrt(2 * kPi) * sigma);
  int r = 1;
  while (r < 1000 && scale * std::exp(-double(r) * r / (2 * sigma * sigma)) >= 1.0 / 65535) ++r;
  return r;
}

void Blur(const cv::Mat& src, cv::Mat& out, double sigma) {
  // 2 r + 1 keeps the kernel size odd, as GaussianBlur requires. Replicating the border keeps the
  // edges from darkening towards black.
  const int r = GaussianRadius(sigma);
  cv::GaussianBlur(src, out, cv::Size(2 * r + 1, 2 * r + 1), sigma, sigma, cv::BORDER_REPLICATE);
}

// Rounds before clamping, so 254.6 becomes 255 and negative values 0. The bounds are long because
// lround returns long and std::clamp takes a single type.
uint8_t Clamp8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// Brings the bitmap to one of the two layouts Wrap can describe, and is called before any pixel is
// touched. With keepGrey a caller must be ready for one channel as well as three. The format is
// read again after the conversion, so one that did not take is reported as false.
bool MakeWorkable(TIEBitmap& bitmap, bool keepGrey) {
  if (bitmap.IsEmpty()) return false;
  bitmap.SetBitAlignment(32);
  if (bitmap.PixelFormat() == ie24RGB || (keepGrey && bitmap.PixelFormat() == ie8g)) return true;
  bitmap.SetPixelFormat(ie24RGB);
  return bitmap.PixelFormat() == ie24RGB;
}

int ColorDistance(TRGB a, TRGB b) {
  // The channels are not summed: (10, 200, 30) against (20, 180, 30) gives 20, not 30.
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

void GaussianBlur(TIEBitmap& bitmap, double sigma, const TIEMaskView& mask) {
  if (sigma <= 0 || !MakeWorkable(bitmap, true)) return;
  // The margin equals the kernel's radius, so pixels at the mask's edge blur with their real
  // neighbours and match a blur of the whole image.
  Apply(bitmap, mask, GaussianRadius(sigma), [&](const cv::Mat& src, cv::Mat& out, cv::Point) { Blur(src, out, sigma); });
}

void Sharpen(TIEBitmap& bitmap, double sigma, double amount, const TIEMaskView& mask) {
  if (sigma <= 0 || !MakeWorkable(bitmap, true)) return;
  const int r = GaussianRadius(sigma);
  if (amount < 0) {
    // The kernel's centre is twice the sum S of the negated Gaussian, so
    // after normalising the result is p + S / (S + g0) (p - blur).
    double sum = 0;
    for (int v = -r; v <= r; ++v)
      for (int u = -r; u <= r; ++u) sum += std::exp(-(double(u) * u + double(v) * v) / (2 * sigma * sigma));
    // The sum includes the centre weight g0 = exp(0) = 1, hence the 1.0 here. For sigma 1 the sum
    // is about 6.28 and the amount about 0.86.
    amount = sum / (sum + 1.0);
  }
  Apply(bitmap, mask, r, [&](const cv::Mat& src, cv::Mat& out, cv::Point) {
    cv::Mat blurred;
    Blur(src, blurred, sigma);
    // The two weights add up to 1, so flat areas keep their value. With amount 0.86 a pixel of 100
    // over a blur of 90 becomes 186 - 77.4, rounded to 109; results outside 0..255 saturate.
    cv::addWeighted(src, 1 + amount, blurred, -amount, 0, out);
  });
}

void MotionBlur(TIEBitmap& bitmap, double angle, int length, const TIEMaskView& mask) {
  if (length < 2 || !MakeWorkable(bitmap, true)) return;
  // Makes the length odd (4 becomes 5), so that the line has a middle cell to centre on the pixel.
  const int size = length | 1;
  cv::Mat kernel = cv::Mat::zeros(size, size, CV_32F);
  // The sine is negated because rows run downwards while the angle counts counter-clockwise.
  const double c = std::cos(angle * kPi / 180), s = -std::sin(angle * kPi / 180);
  const int half = size / 2;
  int taps = 0;
  for (int i = -half; i <= half; ++i) {
    const int x = half + int(std::lround(i * c)), y = half + int(std::lround(i * s));
    // Rounding can put two steps in the same cell, which must count once or the image would
    // darken. At 45 degrees and length 5 the steps 1 and 2 both land on (1, 1) from the centre,
    // leaving 3 taps instead of 5.
    if (kernel.at<float>(y, x) == 0) ++taps;
    kernel.at<float>(y, x) = 1;
  }
  kernel /= double(taps);
  Apply(bitmap, mask, half, [&](const cv::Mat& src, cv::Mat& out, cv::Point) {
    // The depth of -1 keeps the source's type, which Apply needs to copy the result back.
    cv::filter2D(src, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  });
}

void Smooth(TIEBitmap& bitmap, const TIEMaskView& mask) {
  if (!MakeWorkable(bitmap, true)) return;
  Apply(bitmap, mask, 1, [](const cv::Mat& src, cv::Mat& out, cv::Point) {
    cv::blur(src, out, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  });
}

void Pixelize(TIEBitmap& bitmap, int block, const TIEMaskView& mask) {
  if (block < 2 || !MakeWorkable(bitmap, true)) return;
  // The region grows to whole blocks of the image's grid.
  TIEMaskView aligned = mask;
  if (!mask.IsWholeImage()) {
    // Rounds the corner down to the grid: with blocks of 8, a mask from x = 13, 10 wide, becomes 8
    // and 15 wide, its right edge unmoved. The pixels gained have a mask value of zero, so the
    // blend skips them.
    const int x0 = mask.x / block * block, y0 = mask.y / block * block;
    aligned.width = mask.width + (mask.x - x0);
    aligned.height = mask.height + (mask.y - y0);
    aligned.x = x0;
    aligned.y = y0;
  }
  Apply(bitmap, aligned, block, [&](const cv::Mat& src, cv::Mat& out, cv::Point origin) {
    out.create(src.size(), src.type());
    // Distance from the region's origin to the next grid line. An origin of 5 with blocks of 8
    // gives 3, so the loop below starts at -5, which is a grid line too; an origin on the grid
    // gives 0 and starts there.
    const int firstX = (block - origin.x % block) % block, firstY = (block - origin.y % block) % block;
    // Blocks cut by the region's edge are averaged over what the region
    // holds of them; the margin of one block makes every masked block whole.
    for (int by = firstY - (firstY ? block : 0); by < src.rows; by += block)
      for (int bx = firstX - (firstX ? block : 0); bx < src.cols; bx += block) {
        // The first and last cells can reach outside the region; the mean is taken over the part
        // inside, for each channel separately.
        const cv::Rect cell = Clip(cv::Rect(bx, by, block, block), src);
        if (cell.empty()) continue;
        out(cell).setTo(cv::mean(src(cell)));
      }
  });
}

void BrightnessContrast(TIEBitmap& bitmap, int brightness, int contrast, const TIEMaskView& mask) {
  if (!MakeWorkable(bitmap, true)) return;
  brightness = std::clamp(brightness, -100, 100);
  // Stops at 99 because the slope divides by 100 - contrast; 99 gives a slope of 100.
  contrast = std::clamp(contrast, -100, 99);
  // The slope turns about the middle, 127.5. Contrast 50 gives slope 2, so 150 becomes 22.5 * 2 +
  // 127.5 = 172.5, rounded to 173; contrast -100 gives slope 0 and one flat grey. Brightness is
  // added afterwards, so contrast does not scale it.
  const double slope = contrast >= 0 ? 100.0 / (100 - contrast) : (100.0 + contrast) / 100.0;
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) table[size_t(v)] = Clamp8((v - 127.5) * slope + 127.5 + brightness * 2.55);
  ApplyTables(bitmap, {table, table, table}, mask);
}

void ColorBalance(TIEBitmap& bitmap, int red, int green, int blue, const TIEMaskView& mask) {
  // A grey image is converted to colour first, since one channel cannot hold a tint.
  if (!MakeWorkable(bitmap, false)) return;
  std::array<std::array<uint8_t, 256>, 3> tables{};
  // In the byte order of the pixels, blue first, to match the channel index of ApplyTables.
  const int add[3] = {blue, green, red};
  for (size_t c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) tables[c][size_t(v)] = Clamp8(v + add[c]);
  ApplyTables(bitmap, tables, mask);
}

void HueSaturationLightness(TIEBitmap& bitmap, int hue, int saturation, int lightness, const TIEMaskView& mask) {
  if (!MakeWorkable(bitmap, false)) return;
  const double sScale = 1 + std::clamp(saturation, -100, 100) / 100.0;
  const double l = std::clamp(lightness, -100, 100) / 100.0;
  Apply(bitmap, mask, 0, [&](const cv::Mat& src, cv::Mat& out, cv::Point) {
    cv::Mat hls;
    cv::cvtColor(src, hls, cv::COLOR_BGR2HLS_FULL);
    // The FULL conversion spreads the 360 degrees over 0..255, so 90 degrees is a shift of 64.
    const int shift = int(std::lround(hue * 256.0 / 360.0));
    for (int y = 0; y < hls.rows; ++y) {
      uint8_t* p = hls.ptr<uint8_t>(y);
      for (int x = 0; x < hls.cols; ++x, p += 3) {
        // The mask wraps the hue around the circle in both directions: 10 with a shift of -64
        // gives -54 & 255 = 202.
        p[0] = uint8_t((p[0] + shift) & 255);
        // Positive values move a part of the way to white, negative ones towards black. A
        // lightness of 100 becomes 178 at +50 and 50 at -50, so the ends of the range are reached
        // without clipping.
        p[1] = Clamp8(l >= 0 ? p[1] + (255 - p[1]) * l : p[1] * (1 + l));
        p[2] = Clamp8(p[2] * sScale);
      }
    }
    cv::cvtColor(hls, out, cv::COLOR_HLS2BGR_FULL);
  });
}

void Negative(TIEBitmap& bitmap, const TIEMaskView& mask) {
  if (!MakeWorkable(bitmap, true)) return;
  Apply(bitmap, mask, 0, [](const cv::Mat& src, cv::Mat& out, cv::Point) { cv::bitwise_not(src, out); });
}

void ConvertToGray(TIEBitmap& bitmap, const TIEMaskView& mask) {
  if (!MakeWorkable(bitmap, true) || bitmap.PixelFormat() == ie8g) return;
  // Rec. 709 weights, as the bitmap's own grey (21/71/8), rounded.
  const cv::Matx13f weights(0.0722f, 0.7152f, 0.2126f);
  if (mask.IsWholeImage()) {
    cv::Mat grey;
    // The whole image changes format, so the grey goes into a new bitmap that then replaces the
    // old one. The alpha channel is copied over before the Assign, while the old bitmap still
    // holds it.
    cv::transform(Wrap(bitmap), grey, weights);
    TIEBitmap result;
    const bool alpha = bitmap.HasAlphaChannel();
    if (!result.Allocate(bitmap.Width(), bitmap.Height(), ie8g)) return;
    grey.copyTo(Wrap(result));
    if (alpha) {
      result.GetAlphaChannel()->Assign(*bitmap.GetAlphaChannel());
      result.SetAlphaFull(bitmap.AlphaFull());
    }
    // Saved around the Assign, so the conversion leaves the modified flag as it was.
    const bool modified = bitmap.Modified();
    bitmap.Assign(result);
    bitmap.SetModified(modified);
    return;
  }
  // Under a mask the image must stay ie24RGB, because grey and coloured pixels share it; the grey
  // is written to all three channels.
  Apply(bitmap, mask, 0, [&](const cv::Mat& src, cv::Mat& out, cv::Point) {
    cv::Mat grey;
    cv::transform(src, grey, weights);
    cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
  });
}

void AutoEnhance(TIEBitmap& bitmap, const TIEMaskView& mask) {
  if (!MakeWorkable(bitmap, true)) return;
  const int channels = bitmap.PixelFormat() == ie8g ? 1 : 3;
  std::array<std::array<uint64_t, 256>, 3> histogram{};
  uint64_t count = 0;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    const uint8_t* m = mask.IsWholeImage() ? nullptr : mask.bits + size_t(y) * size_t(mask.stride);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      // Any non-zero mask value counts as a full pixel here; the partial weight acts only in the
      // later blend.
      if (m && m[x] == 0) continue;
      ++count;
      for (int c = 0; c < channels; ++c) ++histogram[size_t(c)][row[x * channels + c]];
    }
  }
  if (count == 0) return;
  std::array<std::array<uint8_t, 256>, 3> tables{};
  // Half a percent of the pixels may be cut at each end: 50 of 10000. Below 200 pixels this is 0,
  // and the range runs from the darkest to the brightest value present.
  const uint64_t clip = count / 200;
  for (size_t c = 0; c < 3; ++c) {
    // For a grey image the two unused channels keep 0 and 255, which makes their tables the
    // identity. Otherwise low climbs and high drops until the pixels passed exceed clip.
    int low = 0, high = 255;
    if (c < size_t(channels)) {
      uint64_t seen = 0;
      while (low < 255 && (seen += histogram[c][size_t(low)]) <= clip) ++low;
      seen = 0;
      while (high > 0 && (seen += histogram[c][size_t(high)]) <= clip) --high;
    }
    // With low 50 and high 200, a value of 125 becomes 75 * 255 / 150 = 127.5, rounded to 128. A
    // channel with a single level has high equal to low and is kept, which also avoids dividing by
    // zero.
    for (int v = 0; v < 256; ++v)
      tables[c][size_t(v)] = high > low ? Clamp8((v - low) * 255.0 / (high - low)) : uint8_t(v);
  }
  ApplyTables(bitmap, tables, mask);
}

void RemoveRedEyes(TIEBitmap& bitmap, const TIEMaskView& mask) {
  if (!MakeWorkable(bitmap, true) || bitmap.PixelFormat() == ie8g) return;
  Apply(bitmap, mask, 0, [](const cv::Mat& src, cv::Mat& out, cv::Point) {
    out = src.clone();
    for (int y = 0; y < out.rows; ++y) {
      uint8_t* p = out.ptr<uint8_t>(y);
      for (int x = 0; x < out.cols; ++x, p += 3) {
        const int b = p[0], g = p[1], r = p[2];
        // Integer form of red above 1.5 times the larger of the others. Red 120, green 70, blue 60
        // passes with 1200 > 1050 and red becomes 65; the floor of 60 leaves dark pixels alone.
        if (r > 60 && r * 10 > std::max(g, b) * 15) p[2] = uint8_t((g + b) / 2);
      }
    }
  });
}

void RemoveChromaKey(TIEBitmap& bitmap, TRGB key, int tolerance) {
  if (!MakeWorkable(bitmap, false)) return;
  tolerance = std::max(0, tolerance);
  TIEBitmap* alpha = bitmap.GetAlphaChannel();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    uint8_t* a = alpha->GetScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      const int d = ColorDistance(TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]}, key);
      // With tolerance 40, a distance of 40 gives 0, 60 gives 20 * 255 / 40 = 127 and 80 gives
      // 255. Tolerance 0 clears exact matches only.
      int keep = 255;
      if (d <= tolerance)
        keep = 0;
      else if (d <= 2 * tolerance)
        keep = (d - tolerance) * 255 / std::max(1, tolerance);
      // The minimum keeps pixels that were already more transparent, so removing a second colour
      // does not bring back the first.
      a[x] = uint8_t(std::min<int>(a[x], keep));
    }
  }
  bitmap.SyncFull();
}

TRGB FindChromaKey(const TIEBitmap& bitmap) {
  std::map<uint32_t, int> counts;
  // Counts exact colours, packed as red, green, blue in one number; near shades are not grouped.
  // The corner pixels lie on a row and a column and count more than once.
  auto look = [&](int32_t x, int32_t y) {
    const TRGB c = bitmap.GetPixelRGB(x, y);
    if (c.g > 80 && c.g > c.r + 40 && c.g > c.b + 40) ++counts[uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b];
  };
  for (int32_t x = 0; x < bitmap.Width(); ++x) {
    look(x, 0);
    look(x, bitmap.Height() - 1);
  }
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    look(0, y);
    look(bitmap.Width() - 1, y);
  }
  if (counts.empty()) return CreateRGB(0, 255, 0);
  // On a tie the first entry wins, which in the map's order is the smallest packed colour.
  const auto best = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  return CreateRGB(uint8_t(best->first >> 16), uint8_t(best->first >> 8), uint8_t(best->first));
}

bool RotateAngle(TIEBitmap& bitmap, double angle, TRGB background) {
  if (!MakeWorkable(bitmap, true)) return false;
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const double rad = angle * kPi / 180, c = std::cos(rad), s = std::sin(rad);
  // The corners turned about the centre (continuous coordinates, y down, so
  // a positive angle turns clockwise on screen) give the new canvas.
  const double cx = w / 2.0, cy = h / 2.0;
  // A 100 x 50 image turned by 90 degrees spans x 25..75 and y -25..75. With the extra pixels x0
  // is 24 and y0 is -26, and the canvas is 52 x 102. The 1e-9 below absorbs the rounding of sine
  // and cosine, which could otherwise add a row or column.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const auto& [px, py] : {std::pair{0.0, 0.0}, {double(w), 0.0}, {0.0, double(h)}, {double(w), double(h)}}) {
    const double x = cx + (px - cx) * c - (py - cy) * s, y = cy + (px - cx) * s + (py - cy) * c;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  // One pixel more on each side for the pixels that bilinear reads partly
  // from the image, as ImageMagick's distort sizes its canvas.
  const double x0 = std::floor(minX + 1e-9) - 1, y0 = std::floor(minY + 1e-9) - 1;
  const int32_t outW = int32_t(std::ceil(maxX - 1e-9) + 1 - x0), outH = int32_t(std::ceil(maxY - 1e-9) + 1 - y0);
  if (outW <= 0 || outH <= 0 || outW > kIEMaxBitmapSide || outH > kIEMaxBitmapSide) return false;
  // Target index (i, j) has its centre at (x0 + i + 0.5, y0 + j + 0.5); the
  // source index of a continuous point q is q - 0.5.
  const double ox = x0 + 0.5 - cx, oy = y0 + 0.5 - cy;
  // Maps a target index straight to its source index, which is what WARP_INVERSE_MAP tells OpenCV
  // to expect; without that flag it would invert the matrix again. At angle 0 this gives i - 1, so
  // target 1 reads source 0, past the extra pixel.
  const cv::Matx23d inverse(c, s, c * ox + s * oy + cx - 0.5, -s, c, -s * ox + c * oy + cy - 0.5);
  const bool hasAlpha = bitmap.HasAlphaChannel();
  TIEBitmap result;
  if (!result.Allocate(outW, outH, bitmap.PixelFormat())) return false;
  const cv::Scalar fill = bitmap.PixelFormat() == ie8g ? cv::Scalar(IEGrayOf(background))
                                                       : cv::Scalar(background.b, background.g, background.r);
  // Already has the size and type warpAffine asks for, so the call writes into result's rows
  // instead of allocating its own.
  cv::Mat out = Wrap(result);
  cv::warpAffine(Wrap(bitmap), out, inverse, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                 fill);
  if (hasAlpha) {
    TIEBitmap* a = result.GetAlphaChannel();
    cv::Mat outAlpha = Wrap(*a);
    // The same matrix keeps alpha aligned with the colours, and the border value 0 makes the new
    // corners transparent.
    cv::warpAffine(Wrap(*bitmap.GetAlphaChannel()), outAlpha, inverse, outAlpha.size(),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(0));
    result.SyncFull();
  }
  bitmap.Assign(result);
  return true;
}

bool Resample(TIEBitmap& bitmap, int32_t width, int32_t height) {
  // Checked before MakeWorkable, so a rejected size leaves even the pixel format untouched.
  if (width <= 0 || height <= 0 || width > kIEMaxBitmapSide || height > kIEMaxBitmapSide) return false;
  if (!MakeWorkable(bitmap, true)) return false;
  // Area averaging is used only if neither side grows: 100 x 100 to 50 x 200 is bilinear. Colour
  // and alpha take the same method, so their edges stay together.
  const int method = width <= bitmap.Width() && height <= bitmap.Height() ? cv::INTER_AREA : cv::INTER_LINEAR;
  TIEBitmap result;
  if (!result.Allocate(width, height, bitmap.PixelFormat())) return false;
  cv::Mat out = Wrap(result);
  cv::resize(Wrap(bitmap), out, out.size(), 0, 0, method);
  if (bitmap.HasAlphaChannel()) {
    cv::Mat outAlpha = Wrap(*result.GetAlphaChannel());
    cv::resize(Wrap(*bitmap.GetAlphaChannel()), outAlpha, outAlpha.size(), 0, 0, method);
    result.SyncFull();
  }
  bitmap.Assign(result);
  return true;
}

std::vector<uint8_t> ConnectedRegion(const TIEBitmap& bitmap, int32_t x, int32_t y, int tolerance) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (bitmap.IsEmpty() || x < 0 || y < 0 || x >= w || y >= h) return {};
  std::vector<uint8_t> mask(size_t(w) * size_t(h), 0);
  const TRGB seed = bitmap.GetPixelRGB(x, y);
  // The mask also records the visited pixels, which is what ends the fill. Colours are compared
  // with the starting pixel, not the neighbour, so a slow gradient cannot carry the region away.
  auto inside = [&](int32_t px, int32_t py) {
    return mask[size_t(py) * size_t(w) + size_t(px)] == 0 && ColorDistance(bitmap.GetPixelRGB(px, py), seed) <= tolerance;
  };
  // Scan-line fill: each span is filled at once, the rows above and below
  // queued where they start a new run.
  std::vector<std::pair<int32_t, int32_t>> stack{{x, y}};
  while (!stack.empty()) {
    auto [sx, sy] = stack.back();
    stack.pop_back();
    // A queued pixel may have been filled by another span in the meantime.
    if (!inside(sx, sy)) continue;
    int32_t left = sx, right = sx;
    while (left > 0 && inside(left - 1, sy)) --left;
    while (right < w - 1 && inside(right + 1, sy)) ++right;
    std::fill(mask.begin() + std::ptrdiff_t(size_t(sy) * size_t(w) + size_t(left)),
              mask.begin() + std::ptrdiff_t(size_t(sy) * size_t(w) + size_t(right) + 1), uint8_t(255));
    for (const int32_t ny : {sy - 1, sy + 1}) {
      if (ny < 0 || ny >= h) continue;
      // Queues only the first pixel of each run, as its span fill finds the rest: in, in, out, in
      // queues the first and fourth. Only columns left..right are looked at, so pixels touching at
      // a corner alone do not connect.
      bool run = false;
      for (int32_t px = left; px <= right; ++px) {
        const bool in = inside(px, ny);
        if (in && !run) stack.emplace_back(px, ny);
        run = in;
      }
    }
  }
  return mask;
}

}  // namespace ieproc::opencv

// C linkage gives the symbol an unmangled name that can be looked up after loading, and the
// visibility attribute exports it even in a build that hides symbols by default.
extern "C" __attribute__((visibility("default"))) const ieproc::TIEProcessingTable* ktvImagingProcessing() {
  using namespace ieproc::opencv;
  // Filled by position, so the order must follow TIEProcessingTable. Several operations share a
  // signature, such as Smooth and Negative, and the compiler would accept them swapped.
  static const ieproc::TIEProcessingTable table = {
      ieproc::kProcessingTableVersion,
      &MakeWorkable,
      &GaussianBlur,
      &Sharpen,
      &MotionBlur,
      &Smooth,
      &Pixelize,
      &BrightnessContrast,
      &HueSaturationLightness,
      &ColorBalance,
      &Negative,
      &ConvertToGray,
      &AutoEnhance,
      &RemoveRedEyes,
      &RemoveChromaKey,
      &FindChromaKey,
      &RotateAngle,
      &Resample,
      &ConnectedRegion,
  };
  return &table;
}
