/*
 * Connects the JPEG reader and writer to the load and save engine through two callbacks, and
 * brings the marker list in line with the parameter block before a save. The write callback
 * refreshes the markers first, because WriteJpegStream is handed the same parameter block. EXIF,
 * XMP and annotations all travel in APP1 markers, so the refresh tells them apart by their content
 * and not by the marker type.
 */
#include "formats/image/jpeg/JpegCodecAdapter.h"

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/jpeg/JpegWriter.h"
#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/metadata/JpegMarkers.h"

namespace {

// Deletes the first APP1 marker that matches.
template <typename Match>
void DeleteFirstApp1(TIEMarkerList& markers, Match match) {
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.MarkerType(i) == kJpegAPP1 && match(markers.MarkerData(i), markers.MarkerLength(i))) {
      markers.DeleteMarker(i);
      return;
    }
  }
}

}  // namespace

void IERefreshJpegMarkers(TIOParams& params) {
  TIEMarkerList& markers = params.JPEG_MarkerList();
  UpdateAPP138BimResolution(markers, params.DpiX(), params.DpiY());
  TIEIPTCInfoList& iptc = params.IPTC_Info();
  if (iptc.UserChanged() || (iptc.Count() > 0 && markers.Count() == 0)) {
    const std::string block = iptc.SaveToStandardBuffer(true);
    const int at = markers.IndexOf(kJpegAPP13);
    // An empty block removes the old APP13 marker; a block too large for one marker leaves the old
    // one as it was.
    if (block.empty() || block.size() > kMaxJpegMarkerData) {
      if (at >= 0 && block.empty()) markers.DeleteMarker(at);
    } else if (at >= 0) {
      markers.SetMarker(at, kJpegAPP13, block.data(), block.size());
    } else {
      markers.AddMarker(kJpegAPP13, block.data(), block.size());
    }
  }
  if (params.EXIF_HasEXIFData()) {
    std::string block;
    // The old EXIF marker goes only once its replacement is built and known to fit, so a failed
    // build keeps it.
    if (SaveEXIFToStandardBuffer(params, block, true) && block.size() <= kMaxJpegMarkerData) {
      DeleteFirstApp1(markers, [](const uint8_t* d, size_t n) { return CheckEXIFFromStandardBuffer(d, n); });
      markers.AddMarker(kJpegAPP1, block.data(), block.size());
    }
  }
  // Unlike EXIF, the old XMP marker goes even when no new packet follows, so emptying XMP_Info
  // takes it out of the list.
  DeleteFirstApp1(markers, [](const uint8_t* d, size_t n) { return IEFindXMPFromJpegTag(d, n) >= 0; });
  if (!params.XMP_Info().empty()) {
    const std::string block = IESaveXMPToJpegTag(params);
    markers.AddMarker(kJpegAPP1, block.data(), block.size());
  }
  DeleteFirstApp1(markers, [](const uint8_t* d, size_t n) {
    bool vector = false;
    return BufferContainsRedorIvAnnot(d, n, vector);
  });
  if (!params.RedorIvAnnot().IsEmpty()) {
    const std::string& block = params.RedorIvAnnot().Data();
    markers.AddMarker(kJpegAPP1, block.data(), block.size());
  }
}

TIECodecAdapter IEJpegCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioJPEG;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>&) {
    TJpegReadOptions options;
    // A preview stops at the image information and decodes no pixels.
    options.InfoOnly = preview;
    options.NativePixelFormat = params.NativePixelFormat();
    ReadJpegStream(stream, nullptr, bitmap, params, progress, options);
  };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    IERefreshJpegMarkers(params);
    WriteJpegStream(stream, bitmap, params, progress);
  };
  return a;
}
