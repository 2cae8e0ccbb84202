/*
 * Connects the RTF importer and exporter to the rich-text format registries and loads an RTF
 * stream into a model on request; a counter keeps the registry entries in place until the last
 * user leaves.
 */
#include "formats/rtf/RtfFormat.h"

#include "formats/common/Stream.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/rtf/RtfExporter.h"
#include "formats/rtf/RtfTextDestination.h"

std::unique_ptr<IdxImporterOptions> TdxRtfDocumentImporter::SetupLoading() const {
  return std::make_unique<TdxRtfDocumentImporterOptions>();
}

bool TdxRtfDocumentImporter::LoadDocument(richedit::DocumentModel& model, TStream& stream, IdxImporterOptions& options) {
  // LoadDocumentContent takes shared options, so the caller's values are copied into an object
  // made for this load.
  auto rtfOptions = std::make_shared<TdxRtfDocumentImporterOptions>();
  rtfOptions->CopyFrom(options);
  LoadDocumentContent(model, DocumentFormat::Rtf, stream, rtfOptions);
  return true;
}

int32_t TdxRtfDocumentImporter::Calculate(TStream& stream) {
  static const uint8_t kSignature[] = {'{', '\\', 'r', 't', 'f'};
  TdxImportStreamProbe probe(&stream);
  return probe.StartsWith(kSignature, 4) ? 0x7FFF : 0;
}

namespace {
int gRtfRegistrations = 0;
}

void dxRegisterRtfFormat() {
  if (gRtfRegistrations++ > 0) return;
  dxRtfBuildKeywordTables();
  TdxImportFileFormats::RegisterFileFormat<TdxImportRtfFormat>();
  TdxExportFileFormats::RegisterFileFormat<TdxExportRtfFormat>();
}

void dxUnregisterRtfFormat() {
  // A surplus call at count 0 returns before the decrement, so the count cannot go negative; from
  // 2 it drops to 1 and the entries stay.
  if (gRtfRegistrations == 0 || --gRtfRegistrations > 0) return;
  TdxImportFileFormats::UnRegisterFileFormat<TdxImportRtfFormat>();
  TdxExportFileFormats::UnRegisterFileFormat<TdxExportRtfFormat>();
}
