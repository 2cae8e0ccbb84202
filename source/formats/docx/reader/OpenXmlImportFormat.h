// The DOCX entry of the rich-text import registry: the import format, the
// importer interface with its content rating, and the registration.
#pragma once

#include "formats/containers/richtext/FormatRegistry.h"
#include "formats/docx/reader/OpenXmlImporter.h"

class TdxOpenXmlDocumentImporter : public IdxDocumentImporter, public IdxFormatRatingCalculator {
 public:
  const TdxFileDialogFilter& Filter() const override { return TdxFileDialogFilter::OpenXml(); }
  TdxRichEditDocumentFormat Format() const override { return DocumentFormat::OpenXml; }
  std::unique_ptr<IdxImporterOptions> SetupLoading() const override;
  bool LoadDocument(richedit::DocumentModel& model, TStream& stream, IdxImporterOptions& options) override;
  // The package entries whose name holds ".rels" or "document.xml"; 0 for
  // anything that is not a readable ZIP archive.  The position is kept.
  int32_t Calculate(TStream& stream) override;
};

class TdxImportOpenXmlFormat : public TdxImportFileFormat {
 public:
  static TdxRichEditDocumentFormat DocumentFormat() { return richedit::DocumentFormat::OpenXml; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return DocumentFormat(); }
  std::unique_ptr<TdxDocumentModelImporter> GetImporter(richedit::DocumentModel& model,
                                                        std::shared_ptr<IdxImporterOptions> options) const override {
    return std::make_unique<TdxOpenXmlImporter>(model, std::move(options));
  }
  std::shared_ptr<IdxDocumentImporter> GetDocumentImporter() const override {
    return std::make_shared<TdxOpenXmlDocumentImporter>();
  }
};

// Registers and unregisters the DOCX import entry (counted).
void dxRegisterOpenXmlImportFormat();
void dxUnregisterOpenXmlImportFormat();
