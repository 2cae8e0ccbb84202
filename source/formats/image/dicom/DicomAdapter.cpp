/*
 * Wraps the DICOM reader and writer in the form the image engine calls, installing the tag
 * dictionary before the adapter is handed out.
 */
#include "formats/image/dicom/DicomAdapter.h"

#include <memory>

#include "components/imaging/IEBitmap.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/metadata/IOParams.h"

TIECodecAdapter IEDICOMCodecAdapter() {
  IEInstallDicomDictionary();
  TIECodecAdapter a;
  a.FileType = ioDICOM;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>&) { IEDicomRead(stream, params, &bitmap, progress, preview); };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    // The parameters must describe this bitmap before IEDicomWrite_init is given them.
    params.UpdateBPSAndSPP(bitmap.PixelFormat());
    params.SetWidth(bitmap.Width());
    params.SetHeight(bitmap.Height());
    TIEDicomWriteContext* c = IEDicomWrite_init(stream, params, params.DICOM_ContainsImage() ? 1 : 0, progress, true);
    try {
      IEDicomWrite_addImage(c, bitmap, nullptr);
    } catch (...) {
      // A context obtained from init is finalized even when adding the frame throws; the exception
      // then goes on to the caller.
      IEDicomWrite_finalize(c);
      throw;
    }
    IEDicomWrite_finalize(c);
  };
  return a;
}
