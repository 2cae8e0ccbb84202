#include "formats/doc/DocFormat.h"

#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/doc/DocExporter.h"
#include "formats/doc/DocImporter.h"

void TdxDocDocumentImporterOptions::CopyFrom(const IdxImporterOptions& source) {
  TdxDocumentImporterOptions::CopyFrom(source);
  if (auto doc = dynamic_cast<const TdxDocDocumentImporterOptions*>(&source)) {
    IgnoreDeletedText = doc->IgnoreDeletedText;
    KeepBookmarksForRemovedRanges = doc->KeepBookmarksForRemovedRanges;
    KeepPermissionsForRemovedRanges = doc->KeepPermissionsForRemovedRanges;
  }
}

void TdxDocDocumentImporterOptions::Reset() {
  IgnoreDeletedText = true;
  KeepBookmarksForRemovedRanges = true;
  KeepPermissionsForRemovedRanges = true;
}

int32_t TdxDocDocumentImporter::Calculate(TStream& stream) {
  static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  TdxImportStreamProbe probe(&stream);
  return probe.StartsWith(kSignature, 7) ? kSignatureRating : 0;
}

std::unique_ptr<IdxImporterOptions> TdxDocDocumentImporter::SetupLoading() const {
  return std::make_unique<TdxDocDocumentImporterOptions>();
}

bool TdxDocDocumentImporter::LoadDocument(richedit::DocumentModel& model, TStream& stream, IdxImporterOptions& options) {
  std::shared_ptr<IdxImporterOptions> docOptions;
  if (auto doc = dynamic_cast<TdxDocDocumentImporterOptions*>(&options)) {
    auto copy = std::make_shared<TdxDocDocumentImporterOptions>();
    copy->CopyFrom(*doc);
    docOptions = copy;
  }
  LoadDocumentContent(model, richedit::DocumentFormat::Doc, stream, docOptions);
  return true;
}

std::unique_ptr<TdxDocumentModelImporter> TdxImportDocFormat::GetImporter(richedit::DocumentModel& model,
                                                                         std::shared_ptr<IdxImporterOptions> options) const {
  return std::make_unique<TdxDocImporter>(model, std::move(options));
}

namespace {
int gDocRegistrations = 0;
}  // namespace

void dxRegisterDocFormat() {
  if (gDocRegistrations++ > 0) return;
  TdxImportFileFormats::RegisterFileFormat<TdxImportDocFormat>();
  dxRegisterDocExportFormat();
}

void dxUnregisterDocFormat() {
  if (gDocRegistrations == 0 || --gDocRegistrations > 0) return;
  TdxImportFileFormats::UnRegisterFileFormat<TdxImportDocFormat>();
  dxUnregisterDocExportFormat();
}
