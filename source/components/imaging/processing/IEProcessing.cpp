// The pixel operations as the program sees them: each one calls the OpenCV
// module, loaded on the first call from the program's folder (or the
// folder of this library, or the build's). Without the module an
// operation changes nothing and reports failure.
#include "components/imaging/processing/IEProcessingTable.h"
#include "formats/common/SystemLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

#include <cstdio>
#include <string>

namespace ieproc {

namespace {

// Takes the first candidate that loads, has the entry function and returns a table of the expected
// version. The version must match because the operations are called through the table's function
// pointers, and another layout would call the wrong ones.
const TIEProcessingTable* LoadTable() {
  for (const std::string& path : ktv::system_library::ModulePaths(reinterpret_cast<const void*>(&LoadTable),
                                                                  "ktv_imagingproc.so", KTV_IMAGING_MODULE_DIR)) {
    // RTLD_NOW resolves the module's functions at once, so an unresolved one fails here and not in
    // the middle of an operation. RTLD_LOCAL keeps its symbols out of later lookups by other
    // libraries.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) continue;
    const auto entry = reinterpret_cast<TIEProcessingEntry>(dlsym(module, "ktvImagingProcessing"));
    const TIEProcessingTable* table = entry ? entry() : nullptr;
    // The module stays open from here on, since the table's functions live in it.
    if (table && table->version == kProcessingTableVersion) return table;
    dlclose(module);
  }
  // Also printed when a module was found but had no usable table.
  std::fprintf(stderr, "ktv: the image processing module ktv_imagingproc.so is missing\n");
  return nullptr;
}

// The static is set once, even with several threads calling. A failed load is remembered too: the
// message appears once, and a module added later is not seen until the program restarts.
const TIEProcessingTable* Table() {
  static const TIEProcessingTable* const table = LoadTable();
  return table;
}

}  // namespace

// The largest difference of a single channel, not a sum: (10, 20, 30) and (15, 0, 30) are 20
// apart. It needs no module.
int ColorDistance(TRGB a, TRGB b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// False can come from the module itself or from its absence; the caller cannot tell which.
bool MakeWorkable(TIEBitmap& bitmap, bool keepGrey) {
  const TIEProcessingTable* t = Table();
  return t ? t->MakeWorkable(bitmap, keepGrey) : bool(false);
}

// This and the other operations without a result give the caller no sign when the module is
// absent: the bitmap just stays as it was.
void GaussianBlur(TIEBitmap& bitmap, double sigma, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->GaussianBlur(bitmap, sigma, mask);
}

void Sharpen(TIEBitmap& bitmap, double sigma, double amount, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->Sharpen(bitmap, sigma, amount, mask);
}

void MotionBlur(TIEBitmap& bitmap, double angle, int length, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->MotionBlur(bitmap, angle, length, mask);
}

void Smooth(TIEBitmap& bitmap, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->Smooth(bitmap, mask);
}

void Pixelize(TIEBitmap& bitmap, int block, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->Pixelize(bitmap, block, mask);
}

void BrightnessContrast(TIEBitmap& bitmap, int brightness, int contrast, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->BrightnessContrast(bitmap, brightness, contrast, mask);
}

void HueSaturationLightness(TIEBitmap& bitmap, int hue, int saturation, int lightness, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->HueSaturationLightness(bitmap, hue, saturation, lightness, mask);
}

void ColorBalance(TIEBitmap& bitmap, int red, int green, int blue, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->ColorBalance(bitmap, red, green, blue, mask);
}

void Negative(TIEBitmap& bitmap, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->Negative(bitmap, mask);
}

void ConvertToGray(TIEBitmap& bitmap, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->ConvertToGray(bitmap, mask);
}

void AutoEnhance(TIEBitmap& bitmap, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->AutoEnhance(bitmap, mask);
}

void RemoveRedEyes(TIEBitmap& bitmap, const TIEMaskView& mask) {
  if (const TIEProcessingTable* t = Table()) t->RemoveRedEyes(bitmap, mask);
}

void RemoveChromaKey(TIEBitmap& bitmap, TRGB key, int tolerance) {
  if (const TIEProcessingTable* t = Table()) t->RemoveChromaKey(bitmap, key, tolerance);
}

// Falls back to pure green without the module, which looks the same to the caller as a key that
// was found.
TRGB FindChromaKey(const TIEBitmap& bitmap) {
  const TIEProcessingTable* t = Table();
  return t ? t->FindChromaKey(bitmap) : TRGB(CreateRGB(0, 255, 0));
}

bool RotateAngle(TIEBitmap& bitmap, double angle, TRGB background) {
  const TIEProcessingTable* t = Table();
  return t ? t->RotateAngle(bitmap, angle, background) : bool(false);
}

bool Resample(TIEBitmap& bitmap, int32_t width, int32_t height) {
  const TIEProcessingTable* t = Table();
  return t ? t->Resample(bitmap, width, height) : bool(false);
}

// Empty without the module, so check the size before reading it by pixel.
std::vector<uint8_t> ConnectedRegion(const TIEBitmap& bitmap, int32_t x, int32_t y, int tolerance) {
  const TIEProcessingTable* t = Table();
  return t ? t->ConnectedRegion(bitmap, x, y, tolerance) : std::vector<uint8_t>();
}

}  // namespace ieproc
