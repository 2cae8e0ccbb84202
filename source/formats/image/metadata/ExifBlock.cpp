/*
 * Packs a parameter record's EXIF tags and thumbnail into a TIFF-structured block and unpacks them
 * again, leaving the TIFF work to two installed hooks. Loading reads the tags into a scratch
 * record first and copies them over only once the read has succeeded. Thumbnails are fetched by a
 * separate read per page. Without both hooks, saving and loading return false.
 */
#include "formats/image/metadata/ExifBlock.h"

#include <cstring>

#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/IOParams.h"

namespace {

// Built on first call, so hooks can be installed even during static initialisation of another
// source file.
TIEExifTiffHooks& Hooks() {
  static TIEExifTiffHooks hooks;
  return hooks;
}

constexpr size_t kHeaderSize = 6;

// A scratch record attached to the same engine as the target.
std::unique_ptr<TIOParams> ScratchFor(const TIOParams& target) {
  return target.RedorIvIO() ? std::make_unique<TIOParams>(target.RedorIvIO()) : std::make_unique<TIOParams>();
}

// Page numbers start at 0. The page's tags land in a throwaway record, so the target keeps its
// own.
bool ReadImagePage(const uint8_t* data, size_t size, int page, const TIOParams& target, TIEBitmap& into) {
  auto scratch = ScratchFor(target);
  scratch->SetImageIndex(page);
  return Hooks().Read(data, size, &into, *scratch, false) && !into.IsEmpty();
}

}  // namespace

void IESetExifTiffHooks(TIEExifTiffHooks hooks) { Hooks() = std::move(hooks); }

bool IEExifTiffHooksInstalled() { return Hooks().Write && Hooks().Read; }

bool SaveEXIFToStandardBuffer(TIOParams& params, std::string& out, bool withHeader) {
  out.clear();
  if (!IEExifTiffHooksInstalled()) return false;
  std::string tiff;
  if (!Hooks().Write(tiff, false, nullptr, params)) return false;
  TIEBitmap* thumb = params.EXIF_Bitmap();
  if (thumb && !thumb->IsEmpty()) {
    TIOParams page;
    page.SetImageIndex(1);
    page.SetTIFF_Compression(ioTIFF_OLDJPEG);
    if (!Hooks().Write(tiff, true, thumb, page)) return false;
  }
  // The explicit length keeps the two zero bytes, which a plain C string assignment would drop.
  if (withHeader) out.assign("Exif\0\0", kHeaderSize);
  out += tiff;
  return true;
}

bool LoadEXIFFromStandardBuffer(const void* buffer, size_t size, TIOParams& params, bool hasHeader) {
  if (!buffer || !IEExifTiffHooksInstalled()) return false;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  if (hasHeader) {
    if (!CheckEXIFFromStandardBuffer(p, size) || size < kHeaderSize) return false;
    p += kHeaderSize;
    size -= kHeaderSize;
  }
  auto scratch = ScratchFor(params);
  if (!Hooks().Read(p, size, nullptr, *scratch, true)) return false;
  IECopyEXIF(*scratch, params, false);
  params.SetEXIF_HasEXIFData(true);
  TIEBitmap& thumb = params.EnsureEXIF_Bitmap();
  thumb.FreeImage();
  // A block without a readable second page still counts as loaded; its thumbnail is just left
  // empty.
  if (!ReadImagePage(p, size, 1, params, thumb)) thumb.FreeImage();
  IEAdjustEXIFOrientation(thumb, params.TIFF_Orientation());
  return true;
}

bool IELoadEXIFFromTIFF(const uint8_t* data, size_t size, TIOParams& params, bool loadXMP) {
  if (!data || !IEExifTiffHooksInstalled()) return false;
  auto scratch = ScratchFor(params);
  TIEBitmap& thumb = params.EnsureEXIF_Bitmap();
  thumb.FreeImage();
  if (!Hooks().Read(data, size, nullptr, *scratch, false)) return false;
  IECopyEXIF(*scratch, params, false);
  params.SetEXIF_HasEXIFData(true);
  if (loadXMP) params.SetXMP_Info(scratch->XMP_Info());
  TIEBitmap page0, page1;
  ReadImagePage(data, size, 0, params, page0);
  ReadImagePage(data, size, 1, params, page1);
  auto usable = [](const TIEBitmap& a, const TIEBitmap& other) {
    return a.Width() > 0 && (a.Width() < other.Width() || other.IsEmpty()) && !a.IsAllBlack();
  };
  // The narrower page wins: widths 4000 and 160 pick page 1. A lone page is taken at any width,
  // and equal widths leave the thumbnail empty.
  if (usable(page0, page1)) thumb = page0;
  else if (usable(page1, page0)) thumb = page1;
  return true;
}
