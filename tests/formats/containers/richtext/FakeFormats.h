// Stand-ins for the RTF, DOC, DOCX and HTML format units, with the filters,
// signatures and encryption support of the real ones, so that the registry's
// orders, detection and roads can be tested before those formats exist.
#pragma once

#include "formats/common/Stream.h"
#include "formats/containers/richtext/FormatRegistry.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/PlainText.h"

#include <cstring>
#include <string>

namespace fake {

inline const TdxFileDialogFilter& FilterOf(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::Rtf: return TdxFileDialogFilter::Rtf();
    case DocumentFormat::Doc: return TdxFileDialogFilter::Doc();
    case DocumentFormat::OpenXml: return TdxFileDialogFilter::OpenXml();
    default: return TdxFileDialogFilter::Html();
  }
}

inline std::string SignatureOf(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::Rtf: return "{\\rtf";
    case DocumentFormat::Doc: return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    case DocumentFormat::OpenXml: return "PK";
    default: return "<";
  }
}

// Loads "the text after the signature" as one paragraph; a stream that
// lacks the signature fails like a reader's invalid-file error, and one whose
// text starts with "REJECT" like a file the reader recognises but refuses.
template <DocumentFormat F>
class Importer : public IdxDocumentImporter, public IdxFormatRatingCalculator {
 public:
  const TdxFileDialogFilter& Filter() const override { return FilterOf(F); }
  TdxRichEditDocumentFormat Format() const override { return F; }
  std::unique_ptr<IdxImporterOptions> SetupLoading() const override { return std::make_unique<TdxDocumentImporterOptions>(); }
  bool LoadDocument(richedit::DocumentModel& model, TStream& stream, IdxImporterOptions&) override {
    const std::vector<uint8_t> bytes = stream.ReadAll();
    const std::string signature = SignatureOf(F);
    if (bytes.size() < signature.size() || std::memcmp(bytes.data(), signature.data(), signature.size()) != 0)
      throw EdxRichEditArgumentException("Invalid file");
    std::u16string text(bytes.begin() + long(signature.size()), bytes.end());
    if (text.rfind(u"REJECT", 0) == 0) throw EdxRichEditArgumentException("Rejected by the reader");
    model.ClearDocument();
    model.MainPieceTable().AppendText(text, 0, 0);
    return true;
  }
  int32_t Calculate(TStream& stream) override {
    const std::string signature = SignatureOf(F);
    TdxImportStreamProbe probe(&stream);
    return probe.StartsWith(reinterpret_cast<const uint8_t*>(signature.data()), int(signature.size()) - 1) ? 32767 : 0;
  }
};

// Writes "<signature>" + the document's plain text; FailingSave makes it raise
// half-way, after having written a part.
inline bool FailingSave = false;

template <DocumentFormat F>
class Exporter : public IdxExporter {
 public:
  const TdxFileDialogFilter& Filter() const override { return FilterOf(F); }
  TdxRichEditDocumentFormat Format() const override { return F; }
  bool SupportsEncryption() const override { return F == DocumentFormat::OpenXml; }
  std::unique_ptr<IdxExporterOptions> SetupSaving() const override { return std::make_unique<TdxDocumentExporterOptions>(); }
  bool SaveDocument(richedit::DocumentModel& model, TStream& stream, IdxExporterOptions&) override {
    const std::string signature = SignatureOf(F);
    stream.WriteBuffer(signature.data(), int64_t(signature.size()));
    if (FailingSave) throw EWriteError();
    TdxPlainTextDocumentExporterOptions options;
    options.SetEncoding(65001);
    options.WriteEncodingPreamble = false;
    TdxInternalAPI::SaveDocumentPlainTextContent(model, stream, options);
    return true;
  }
};

template <DocumentFormat F>
struct ImportEntry : TdxImportFileFormat {
  static TdxRichEditDocumentFormat DocumentFormat() { return F; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return F; }
  std::unique_ptr<TdxDocumentModelImporter> GetImporter(richedit::DocumentModel&, std::shared_ptr<IdxImporterOptions>) const override {
    return nullptr;
  }
  std::shared_ptr<IdxDocumentImporter> GetDocumentImporter() const override { return std::make_shared<Importer<F>>(); }
};

template <DocumentFormat F>
struct ExportEntry : TdxExportFileFormat {
  static TdxRichEditDocumentFormat DocumentFormat() { return F; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return F; }
  std::unique_ptr<TdxCustomDocumentModelExporter> GetExporter(richedit::DocumentModel&, std::shared_ptr<IdxExporterOptions>) const override {
    return nullptr;
  }
  std::shared_ptr<IdxExporter> GetDocumentExporter() const override { return std::make_shared<Exporter<F>>(); }
};

template <DocumentFormat F>
void Register() {
  TdxImportFileFormats::RegisterFileFormat<ImportEntry<F>>();
  TdxExportFileFormats::RegisterFileFormat<ExportEntry<F>>();
}

template <DocumentFormat F>
void Unregister() {
  TdxImportFileFormats::UnRegisterFileFormat<ImportEntry<F>>();
  TdxExportFileFormats::UnRegisterFileFormat<ExportEntry<F>>();
}

// The five formats in the start-up order: RTF, plain text, DOC, DOCX, HTML.
struct AllFormats {
  AllFormats() {
    Register<DocumentFormat::Rtf>();
    dxRegisterPlainTextFormat();
    Register<DocumentFormat::Doc>();
    Register<DocumentFormat::OpenXml>();
    Register<DocumentFormat::Html>();
  }
  ~AllFormats() {
    Unregister<DocumentFormat::Rtf>();
    dxUnregisterPlainTextFormat();
    Unregister<DocumentFormat::Doc>();
    Unregister<DocumentFormat::OpenXml>();
    Unregister<DocumentFormat::Html>();
  }
};

inline TMemoryStream StreamOf(const std::string& bytes) {
  return TMemoryStream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace fake
