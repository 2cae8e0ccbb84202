/*
 * Connects the DOCX package writer to the export registry and carries its options. SaveDocument
 * hands the model to SaveDocumentContent under the OpenXml format, and each GetExporter call
 * creates a new package writer. A counter pairs registrations with unregistrations.
 */
#include "formats/docx/writer/OpenXmlFormat.h"

#include "formats/docx/writer/OpenXmlExporter.h"

namespace {
int gRegistrations = 0;
}

void TdxOpenXmlDocumentExporterOptions::CopyFrom(const IdxExporterOptions& source) {
  TdxDocumentExporterOptions::CopyFrom(source);
  // A source of another type still passes on the base options, and the DOCX fields keep their
  // values.
  if (auto* other = dynamic_cast<const TdxOpenXmlDocumentExporterOptions*>(&source)) {
    AllowAlternateStyleNames = other->AllowAlternateStyleNames;
    AlternateImageFolder = other->AlternateImageFolder;
    LimitBookmarkNameTo40Chars = other->LimitBookmarkNameTo40Chars;
    LimitStyleNameTo253Chars = other->LimitStyleNameTo253Chars;
    LimitFontNameTo31Chars = other->LimitFontNameTo31Chars;
  }
}

std::unique_ptr<IdxExporterOptions> TdxOpenXmlDocumentExporter::SetupSaving() const {
  return std::make_unique<TdxOpenXmlDocumentExporterOptions>();
}

bool TdxOpenXmlDocumentExporter::SaveDocument(richedit::DocumentModel& model, TStream& stream,
                                              IdxExporterOptions& options) {
  // The empty deleter makes this a non-owning handle: the caller's options must outlive the save.
  std::shared_ptr<IdxExporterOptions> shared(&options, [](IdxExporterOptions*) {});
  SaveDocumentContent(model, DocumentFormat::OpenXml, stream, shared);
  return true;
}

std::unique_ptr<TdxCustomDocumentModelExporter> TdxExportOpenXmlFormat::GetExporter(
    richedit::DocumentModel& model, std::shared_ptr<IdxExporterOptions> options) const {
  return std::make_unique<TdxOpenXmlExporter>(&model, std::move(options));
}

void dxRegisterOpenXmlExportFormat() {
  if (gRegistrations++ == 0) TdxExportFileFormats::RegisterFileFormat<TdxExportOpenXmlFormat>();
}

void dxUnregisterOpenXmlExportFormat() {
  // After two registrations the first unregistration only lowers the count to 1; the second
  // removes the entry.
  if (gRegistrations > 0 && --gRegistrations == 0) TdxExportFileFormats::UnRegisterFileFormat<TdxExportOpenXmlFormat>();
}
