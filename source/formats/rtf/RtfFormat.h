// The RTF entry of the rich-text format registry: the import format, the
// importer interface with its content rating, and the registration that
// start-up runs.
#pragma once

#include "formats/containers/richtext/FormatRegistry.h"
#include "formats/rtf/RtfImporter.h"

class TdxRtfDocumentImporter : public IdxDocumentImporter, public IdxFormatRatingCalculator {
 public:
  const TdxFileDialogFilter& Filter() const override { return TdxFileDialogFilter::Rtf(); }
  TdxRichEditDocumentFormat Format() const override { return DocumentFormat::Rtf; }
  std::unique_ptr<IdxImporterOptions> SetupLoading() const override;
  // Always true when it returns; errors of the file are raised.
  bool LoadDocument(richedit::DocumentModel& model, TStream& stream, IdxImporterOptions& options) override;
  // 32767 when "{\rtf" stands at the stream's position, else 0; the position is kept.
  int32_t Calculate(TStream& stream) override;
};

class TdxImportRtfFormat : public TdxImportFileFormat {
 public:
  static TdxRichEditDocumentFormat DocumentFormat() { return richedit::DocumentFormat::Rtf; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return DocumentFormat(); }
  std::unique_ptr<TdxDocumentModelImporter> GetImporter(richedit::DocumentModel& model,
                                                        std::shared_ptr<IdxImporterOptions> options) const override {
    return std::make_unique<TdxRtfImporter>(model, std::move(options));
  }
  std::shared_ptr<IdxDocumentImporter> GetDocumentImporter() const override {
    return std::make_shared<TdxRtfDocumentImporter>();
  }
};

// Registers and unregisters the RTF import and export entries (counted) and
// builds the reader's tables.
void dxRegisterRtfFormat();
void dxUnregisterRtfFormat();
