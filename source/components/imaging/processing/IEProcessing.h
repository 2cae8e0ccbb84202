// The pixel work of the image view's editing commands, on the bitmap the
// codecs fill. Filters, warps and resampling go through OpenCV, which wraps
// the bitmap's rows in place; painting is the view's (Qt's painter).
//
// Every operation that takes a mask changes only where the mask is non-zero
// (255 fully, lower values blend), and the whole image without one. They
// work in ie24RGB: other formats are converted first, except that a grey
// ie8g image stays grey where the operation keeps grey grey. The alpha
// channel is left as it is unless the operation says otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "components/imaging/IEBitmap.h"

namespace ieproc {

// A bitmap-sized 8-bit mask (row 0 first) and the box of its non-zero
// values; an empty view stands for the whole image.
struct TIEMaskView {
  const uint8_t* bits = nullptr;
  int32_t stride = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool IsWholeImage() const { return bits == nullptr; }
};

// ie24RGB (or ie8g when keepGrey and the image is grey), top row first.
// False for an empty bitmap.
bool MakeWorkable(TIEBitmap& bitmap, bool keepGrey);

// Filters.
void GaussianBlur(TIEBitmap& bitmap, double sigma, const TIEMaskView& mask = {});
// p + amount * (p - Gaussian(p)); amount < 0 picks the weight of a
// sharpening kernel of this sigma (centre 2 S against the negated Gaussian).
void Sharpen(TIEBitmap& bitmap, double sigma, double amount, const TIEMaskView& mask = {});
// Averages `length` pixels along the direction (degrees, counter-clockwise
// from the x axis), centred on each pixel.
void MotionBlur(TIEBitmap& bitmap, double angle, int length, const TIEMaskView& mask = {});
// Mean of the 3 x 3 neighbourhood.
void Smooth(TIEBitmap& bitmap, const TIEMaskView& mask = {});
// Squares of block pixels, aligned to the image's origin, each its mean.
void Pixelize(TIEBitmap& bitmap, int block, const TIEMaskView& mask = {});

// Colour. Brightness and contrast in -100..100 (contrast 100: steepest);
// hue in degrees, saturation and lightness in -100..100 (-100 saturation:
// grey); the balance adds to red, green and blue.
void BrightnessContrast(TIEBitmap& bitmap, int brightness, int contrast, const TIEMaskView& mask = {});
void HueSaturationLightness(TIEBitmap& bitmap, int hue, int saturation, int lightness,
                            const TIEMaskView& mask = {});
void ColorBalance(TIEBitmap& bitmap, int red, int green, int blue, const TIEMaskView& mask = {});
void Negative(TIEBitmap& bitmap, const TIEMaskView& mask = {});
// Grey with the bitmap's weights; the whole image becomes ie8g.
void ConvertToGray(TIEBitmap& bitmap, const TIEMaskView& mask = {});
// Stretches each channel's range between its 0.5th and 99.5th percentiles.
void AutoEnhance(TIEBitmap& bitmap, const TIEMaskView& mask = {});
// Red pixels (red well above green and blue) take the mean of green and blue.
void RemoveRedEyes(TIEBitmap& bitmap, const TIEMaskView& mask = {});
// Pixels within tolerance (largest channel difference) of the key become
// transparent; pixels up to twice the tolerance partly.
void RemoveChromaKey(TIEBitmap& bitmap, TRGB key, int tolerance);
// The key colour of a green screen: the most frequent strongly green colour
// along the border, else pure green.
TRGB FindChromaKey(const TIEBitmap& bitmap);

// Geometry. The angle in degrees, clockwise; the canvas grows to hold the
// whole image; new corners are the background (transparent when the image
// has an alpha channel). Bilinear.
bool RotateAngle(TIEBitmap& bitmap, double angle, TRGB background);
// Area averaging when shrinking, bilinear when growing; alpha along.
bool Resample(TIEBitmap& bitmap, int32_t width, int32_t height);

// The pixels connected to (x, y) whose colour lies within tolerance
// (largest channel difference) of that pixel's, as 255 in a bitmap-sized
// mask (row stride = width). Empty when the point is outside.
std::vector<uint8_t> ConnectedRegion(const TIEBitmap& bitmap, int32_t x, int32_t y, int tolerance);

// Largest channel difference of two colours.
int ColorDistance(TRGB a, TRGB b);

}  // namespace ieproc
