// The OpenXml (DOCX) entries of the rich-text export registry: the options,
// the exporter interface object that the managers hold, and the format class
// that creates one package writer per save.
#pragma once

#include "formats/containers/richtext/FormatRegistry.h"

class TdxOpenXmlDocumentExporterOptions : public TdxDocumentExporterOptions {
 public:
  void CopyFrom(const IdxExporterOptions& source) override;

  bool AllowAlternateStyleNames = true;
  bool AlternateImageFolder = false;
  bool LimitBookmarkNameTo40Chars = true;
  bool LimitStyleNameTo253Chars = true;
  bool LimitFontNameTo31Chars = true;
};

class TdxOpenXmlDocumentExporter : public IdxExporter {
 public:
  const TdxFileDialogFilter& Filter() const override { return TdxFileDialogFilter::OpenXml(); }
  TdxRichEditDocumentFormat Format() const override { return DocumentFormat::OpenXml; }
  bool SupportsEncryption() const override { return true; }
  std::unique_ptr<IdxExporterOptions> SetupSaving() const override;
  bool SaveDocument(richedit::DocumentModel& model, TStream& stream, IdxExporterOptions& options) override;
};

class TdxExportOpenXmlFormat : public TdxExportFileFormat {
 public:
  static TdxRichEditDocumentFormat DocumentFormat() { return richedit::DocumentFormat::OpenXml; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return DocumentFormat(); }
  std::unique_ptr<TdxCustomDocumentModelExporter> GetExporter(richedit::DocumentModel& model,
                                                              std::shared_ptr<IdxExporterOptions> options) const override;
  std::shared_ptr<IdxExporter> GetDocumentExporter() const override {
    return std::make_shared<TdxOpenXmlDocumentExporter>();
  }
};

// Registers and unregisters the OpenXml export entry (counted).
void dxRegisterOpenXmlExportFormat();
void dxUnregisterOpenXmlExportFormat();
