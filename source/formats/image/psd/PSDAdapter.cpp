#include "formats/image/psd/PSDAdapter.h"

#include <algorithm>

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/psd/PSD.h"

namespace {

// Draws the visible layers onto a transparent canvas of the document's
// size, each by its alpha, its mask and its opacity.
void MergeLayers(const TIEPSDLayerList& layers, TIEBitmap& target, int32_t width, int32_t height) {
  target.Allocate(width, height, ie24RGB);
  target.Fill(CreateRGB(255, 255, 255));
  TIEBitmap& alpha = *target.GetAlphaChannel();
  alpha.Fill(CreateRGB(0, 0, 0));
  for (size_t i = 0; i < layers.size(); ++i) {
    const TIEImageLayer& l = *layers[i];
    if (l.Props.IsMask || !l.Props.Visible || l.Bitmap.PixelFormat() != ie24RGB) continue;
    const TIEImageLayer* mask = i + 1 < layers.size() && layers[i + 1]->Props.IsMask ? layers[i + 1].get() : nullptr;
    const int32_t lx = int32_t(l.Props.PosX), ly = int32_t(l.Props.PosY);
    const TIEBitmap& b = l.Bitmap;
    TIEBitmap* la = b.HasAlphaChannel() ? const_cast<TIEBitmap&>(b).GetAlphaChannel() : nullptr;
    for (int32_t y = std::max(0, ly); y < std::min(height, ly + b.Height()); ++y) {
      const uint8_t* src = b.GetScanLine(y - ly);
      uint8_t* dst = target.GetScanLine(y);
      uint8_t* da = alpha.GetScanLine(y);
      for (int32_t x = std::max(0, lx); x < std::min(width, lx + b.Width()); ++x) {
        double a = l.Props.Opacity * (la ? la->GetScanLine(y - ly)[x - lx] / 255.0 : 1.0);
        if (mask) {
          const int32_t mx = x - int32_t(mask->Props.PosX), my = y - int32_t(mask->Props.PosY);
          const bool inside = mx >= 0 && my >= 0 && mx < mask->Bitmap.Width() && my < mask->Bitmap.Height();
          a *= inside ? mask->Bitmap.GetScanLine(my)[mx] / 255.0 : 0.0;
        }
        const double below = da[x] / 255.0, out = a + below * (1 - a);
        for (int c = 0; c < 3; ++c) {
          const double v = out > 0 ? (src[(x - lx) * 3 + c] * a + dst[x * 3 + c] * below * (1 - a)) / out : 255;
          dst[x * 3 + c] = uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
        }
        da[x] = uint8_t(std::clamp(out * 255.0 + 0.5, 0.0, 255.0));
      }
    }
  }
  target.SetAlphaFull(false);
}

}  // namespace

// The merged image, or the layers merged when they were read instead of it;
// a single layer gives its transparency to the image.
TIECodecAdapter IEPSDCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioPSD;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>&) {
    if (preview) {
      IEReadPSD(stream, nullptr, params, progress, false, nullptr);
      return;
    }
    TIEPSDLayerList layers;
    IEReadPSD(stream, &bitmap, params, progress, params.PSD_LoadLayers(), &layers);
    if (progress.IsAborting()) return;
    // Layers read in place of the merged image (asked for, or the file has
    // no real one) are merged, as there is no view here to take them.
    if (bitmap.IsEmpty() && !layers.empty()) {
      MergeLayers(layers, bitmap, params.Width(), params.Height());
    } else if (layers.size() == 1 && !params.GetThumbnail() && layers[0]->Bitmap.HasAlphaChannel() &&
               !bitmap.IsEmpty()) {
      const TIEImageLayer& l = *layers[0];
      TIEBitmap& alpha = *bitmap.GetAlphaChannel();
      alpha.Fill(CreateRGB(0, 0, 0));
      TIEBitmap& la = *const_cast<TIEBitmap&>(l.Bitmap).GetAlphaChannel();
      la.CopyRectTo(alpha, 0, 0, int32_t(l.Props.PosX), int32_t(l.Props.PosY), la.Width(), la.Height());
      bitmap.SetAlphaFull(false);
    }
  };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    IEWritePSD(stream, params, progress, &bitmap, {});
  };
  return a;
}
