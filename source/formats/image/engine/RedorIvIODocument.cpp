// The multi-page PostScript and PDF jobs (open, one page per call, close)
// and the PDF input, over the document writers and the PDF input reader.
#include "formats/image/engine/RedorIvIO.h"

#include "formats/common/SafeFileStream.h"
#include "formats/image/document/DocumentLayers.h"
#include "formats/image/document/PdfBuilder.h"
#include "formats/image/document/PdfInput.h"
#include "formats/image/document/PostScript.h"
#include "formats/image/engine/FileTypeIds.h"

#include <cerrno>
#include <cstring>

namespace {

// Formats handed to the second MakeConsistentBitmap call in both save methods; a bitmap page is
// written only when that call succeeds.
const TIEPixelFormats kDocumentFormats = {ie24RGB, ie1g};

}  // namespace

// A job that is still open is closed first, which finishes and commits its file. The stream is
// made before the document, because the document is created over it. Nothing is caught here, so an
// exception from either step reaches the caller.
void TRedorIvIO::CreatePSFile(const std::string& fileName) {
  SetAborting(false);
  ClosePSFile();
  psStream_ = std::make_unique<TSafeFileStream>(fileName);
  psDocument_ = IEPostScriptCreate(*psStream_, GetParams());
}

// Without an open job this returns silently. A page that fails is reported through Fail and leaves
// the job open, so later pages and the close can still follow.
void TRedorIvIO::SaveToPS() {
  if (!psDocument_ || !MakeConsistentBitmap()) return;
  DoBeginWork(ieftBeforeSave);
  if (!MakeConsistentBitmap(kDocumentFormats)) return;
  SetAborting(false);
  TProgressRec progress = MakeProgress();
  try {
    IEPostScriptSave(*psDocument_, *psStream_, *bitmap_, GetParams(), progress);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

// Returns true only when the document was closed and Commit succeeded; with no open job it returns
// false and reports nothing. Both members are dropped on success and on failure, so a failed job
// cannot be continued.
bool TRedorIvIO::ClosePSFile() {
  if (!psDocument_) return false;
  bool done = false;
  try {
    IEPostScriptClose(std::move(psDocument_), *psStream_);
    done = psStream_->Commit();
    if (!done) Fail("Cannot write \"" + psStream_->Target() + "\": " + std::strerror(errno));
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  // The document goes before the stream it was created over.
  psDocument_.reset();
  psStream_.reset();
  return done;
}

// Unlike the PostScript job, the pages gather in the builder and reach the stream only in
// ClosePDFFile.
void TRedorIvIO::CreatePDFFile(const std::string& fileName) {
  SetAborting(false);
  ClosePDFFile();
  pdfStream_ = std::make_unique<TSafeFileStream>(fileName);
  pdfBuilder_ = std::make_unique<TIEPDFBuilder>();
}

void TRedorIvIO::SaveToPDF() {
  if (!pdfBuilder_) return;
  SetAborting(false);
  TProgressRec progress = MakeProgress();
  try {
    IIEDocumentView* layers = view_ ? view_->DocumentView() : nullptr;
    // A view with two or more layers becomes a layered page and the bitmap path is skipped; with
    // one layer, or no document view, the page is made from the bitmap.
    if (layers && layers->LayersCount() > 1) {
      pdfBuilder_->AddPageWithLayers(DocumentLayers(*layers), GetParams(), &progress);
      return;
    }
    if (!MakeConsistentBitmap()) return;
    DoBeginWork(ieftBeforeSave);
    if (!MakeConsistentBitmap(kDocumentFormats)) return;
    pdfBuilder_->AddPageWithImage(*bitmap_, GetParams(), &progress);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

bool TRedorIvIO::ClosePDFFile() {
  if (!pdfBuilder_) return false;
  bool done = false;
  try {
    // The document properties are read here, at the close, so values set after the last page still
    // count.
    const TIOParams& p = GetParams();
    pdfBuilder_->SaveToStream(*pdfStream_, p.PDF_Title(), p.PDF_Author(), p.PDF_Subject(), p.PDF_Keywords(),
                              p.PDF_Creator(), p.PDF_Producer(), 0);
    done = pdfStream_->Commit();
    if (!done) Fail("Cannot write \"" + pdfStream_->Target() + "\": " + std::strerror(errno));
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  pdfBuilder_.reset();
  pdfStream_.reset();
  return done;
}

// Null layers are skipped, so the result can be shorter than LayersCount.
std::vector<IIEDocumentLayer*> TRedorIvIO::DocumentLayers(IIEDocumentView& view) {
  std::vector<IIEDocumentLayer*> layers;
  for (int i = 0; i < view.LayersCount(); ++i)
    if (IIEDocumentLayer* layer = view.Layer(i)) layers.push_back(layer);
  return layers;
}

// Passes the request to the PDF reader through the parameter dictionary. All three keys are
// removed first, so that values from an earlier load do not apply to this one.
void TRedorIvIO::SetPdfRequest(int32_t width, int32_t height, const std::string& password) {
  TIEDictionary& dict = GetParams().Dict();
  dict.Remove(kIEPdfDesiredWidthKey);
  dict.Remove(kIEPdfDesiredHeightKey);
  dict.Remove(kIEPdfPasswordKey);
  // The size counts only as a pair: 800 x 600 stores both values, 800 x 0 stores neither.
  if (width > 0 && height > 0) {
    dict.Insert(kIEPdfDesiredWidthKey, std::to_string(width));
    dict.Insert(kIEPdfDesiredHeightKey, std::to_string(height));
  }
  if (!password.empty()) dict.Insert(kIEPdfPasswordKey, password);
}

bool TRedorIvIO::LoadFromFilePDF(const std::string& fileName, int32_t width, int32_t height, const std::string& password) {
  SetPdfRequest(width, height, password);
  const bool result = LoadFromFileOfType(ioPDF, fileName);
  GetParams().Dict().Remove(kIEPdfPasswordKey);  // the password is not kept
  return result;
}

bool TRedorIvIO::LoadFromStreamPDF(TStream& stream, int32_t width, int32_t height, const std::string& password) {
  SetPdfRequest(width, height, password);
  // Enters the common frame directly with no header block lookup, so the PDF must begin at the
  // stream's position. The empty name is what gets recorded as the file name.
  const bool result = SyncLoadFromStream(ioPDF, stream, {}, false);
  GetParams().Dict().Remove(kIEPdfPasswordKey);
  return result;
}
