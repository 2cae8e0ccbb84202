/*
 * Connects the PostScript, PDF and SVG code to the image engine. Each function returns an adapter
 * holding a file type and callbacks that pass the engine's stream, bitmap, parameters and progress
 * on. PDF sets a reader as well as a writer, the other two a writer alone, and none of the
 * callbacks uses the mask.
 */
#include "formats/image/document/DocumentAdapters.h"

#include "formats/image/document/PdfBuilder.h"
#include "formats/image/document/PdfInput.h"
#include "formats/image/document/PostScript.h"
#include "formats/image/document/Svg.h"
#include "formats/image/engine/FileTypeIds.h"

TIECodecAdapter IEPostScriptCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioPS;
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    IEPostScriptSaveOneStep(stream, bitmap, params, progress);
  };
  return a;
}

TIECodecAdapter IEPDFCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioPDF;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>&) { IEReadPdfStream(stream, bitmap, params, progress, preview); };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    TIEPDFBuilder builder;
    builder.AddPageWithImage(bitmap, params, &progress);
    // An abort while the page was being added leaves the stream untouched.
    if (progress.IsAborting()) return;
    // A failed write is reported to the engine as an abort, not as an exception; other exceptions
    // pass through.
    try {
      builder.SaveToStream(stream, params.PDF_Title(), params.PDF_Author(), params.PDF_Subject(),
                           params.PDF_Keywords(), params.PDF_Creator(), params.PDF_Producer(), 0);
    } catch (const EWriteError&) {
      progress.Abort();
    }
  };
  return a;
}

TIECodecAdapter IESVGCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioSVG;
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    WriteSVGFileOrStream("", &stream, nullptr, &bitmap, params.SVG_ImageCompression(), progress);
  };
  return a;
}
