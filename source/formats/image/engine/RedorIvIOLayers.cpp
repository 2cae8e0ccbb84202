// Layers files through the engine: read into the attached view's layers,
// or merged into the bitmap when the view keeps none; written from the
// view's layers.
#include "formats/image/engine/RedorIvIO.h"

#include "components/imaging/IEException.h"
#include "formats/common/Stream.h"
#include "formats/image/document/DocumentLayers.h"
#include "formats/image/document/PdfBuilder.h"
#include "formats/image/document/Svg.h"
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/IELayers.h"

namespace {

// Lends the engine to the layers for one call.
class EngineLoan {
 public:
  // The former engine is remembered and put back by the destructor, so it is restored on an
  // exception too. The layers object must outlive the loan.
  EngineLoan(TIELayersView& layers, TRedorIvIO* io) : layers_(layers), old_(layers.Engine()) { layers.SetEngine(io); }
  ~EngineLoan() { layers_.SetEngine(old_); }

 private:
  TIELayersView& layers_;
  TRedorIvIO* old_;
};

}  // namespace

// Reads the header and, if asked, the thumbnail into bitmap_. The abort flag is raised first and
// lowered only at the end, so a false return leaves it raised and a caller that wants to go on
// must clear it.
bool TRedorIvIO::ParamsFromStreamIEN(TStream& stream, bool loadThumbnail) {
  SetAborting(true);
  TLayerHeader header;
  int32_t width, height;
  std::u16string description;
  bool layer0;
  if (!IELayersLoadHeaderFromStream(stream, header, width, height, description, layer0, bitmap_, loadThumbnail))
    return false;
  TIOParams& p = GetParams();
  p.SetIEN_Compression(header.FileFormat);
  p.IE_UpdateIENProps(header.Version, header.LayersCount);
  // Cleared first, so that a file of an older version does not show the description of an earlier
  // file.
  p.SetIEN_Description({});
  p.SetImageCount(1);
  // Only versions from 7000 up take the size and description from the header; for older ones the
  // width and height parameters are left as they were.
  if (header.Version > 6999) {
    p.SetIEN_Description(description);
    p.SetWidth(width), p.SetHeight(height);
    p.SetOriginalWidth(width), p.SetOriginalHeight(height);
  }
  p.SetFileType(ioIEN);
  SetAborting(false);
  return true;
}

// Builds an adapter whose Read or Write stays empty when the case is not served, so callers must
// test the function before using it. The functions capture this engine or the view's document, and
// must not be kept longer than those live.
TIECodecAdapter TRedorIvIO::LayersAdapter(int32_t fileType) {
  TIECodecAdapter a;
  a.FileType = fileType;
  if (fileType == ioSVG || fileType == ioPDF) {
    IIEDocumentView* document = view_ ? view_->DocumentView() : nullptr;
    // SVG and PDF get a layered writer only for two or more layers; with fewer the adapter comes
    // back without one.
    if (!document || document->LayersCount() < 2) return a;
    a.Write = [document, fileType](TStream& stream, TIEBitmap&, TIOParams& params, TProgressRec& progress,
                               const TIEMask*) {
      if (fileType == ioSVG) {
        WriteSVGFileOrStream("", &stream, document, nullptr, params.SVG_ImageCompression(), progress);
        return;
      }
      TIEPDFBuilder builder;
      builder.AddPageWithLayers(DocumentLayers(*document), params, &progress);
      // After an abort nothing has been written to the stream, because the builder writes only in
      // SaveToStream.
      if (progress.IsAborting()) return;
      builder.SaveToStream(stream, params.PDF_Title(), params.PDF_Author(), params.PDF_Subject(), params.PDF_Keywords(),
                           params.PDF_Creator(), params.PDF_Producer(), 0);
    };
    return a;
  }
  if (fileType != ioIEN) return a;
  a.Read = [this](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
                  std::unique_ptr<TIEMask>&) {
    if (preview) {
      // The adapter's Read returns nothing, so a failed header is passed on as an abort.
      if (!ParamsFromStreamIEN(stream, false)) progress.Abort();
      return;
    }
    // The thumbnail alone when it is asked for and the file has one.
    if (params.IEN_GetThumbnail()) {
      const int64_t start = stream.Position();
      // A bitmap wider than one pixel is the sign that a thumbnail arrived. Otherwise the abort
      // flag, which a failed attempt leaves raised, is cleared and the stream is rewound for a
      // full load.
      if (ParamsFromStreamIEN(stream, true) && bitmap.Width() > 1) return;
      SetAborting(false);
      stream.SetPosition(start);
    }
    TIELayersView* layers = view_ ? view_->LayersView() : nullptr;
    if (layers) {
      EngineLoan loan(*layers, this);
      if (!layers->LayersLoadFromStream(stream, false, &progress)) throw EIEException("Not a layers file");
      return;
    }
    // Declared before the loan so that it is destroyed after it, as the loan's destructor still
    // uses it.
    TIELayersView merged;
    EngineLoan loan(merged, this);
    if (!merged.LayersLoadFromStream(stream, false, &progress)) throw EIEException("Not a layers file");
    merged.LayersSaveMergedTo(bitmap);
  };
  a.Write = [this](TStream& stream, TIEBitmap&, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    // Looked up when writing, not when the adapter is built, so a view without layers shows up as
    // an exception from the write.
    TIELayersView* layers = view_ ? view_->LayersView() : nullptr;
    if (!layers) throw EIEException("Must be attached to a TRedorIvView to save in IEN format");
    EngineLoan loan(*layers, this);
    layers->LayersSaveToStream(stream, params.IEN_Compression(), &progress, true, false, !params.IEN_StoreBackground(),
                               false);
  };
  return a;
}
