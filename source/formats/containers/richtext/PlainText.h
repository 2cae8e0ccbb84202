// The plain-text format of the document model: the load road (encoding
// detection, byte-order marks, one paragraph per line), the save road and the
// writer that walks the document for its visible text.
#pragma once

#include "formats/containers/richtext/DocumentModelExporter.h"
#include "formats/containers/richtext/FormatRegistry.h"

class TEncoding;

// Plain text starts from the system default encoding (UTF-8).
class TdxPlainTextDocumentImporterOptions : public TdxDocumentImporterOptions {
 public:
  TdxPlainTextDocumentImporterOptions();
  void CopyFrom(const IdxImporterOptions& source) override;
  bool AutoDetectEncoding = true;
  // 0 while the actual encoding is the default one; setting a code page the
  // registry lacks raises EInvalidArgument "CodePage".
  uint32_t GetEncoding() const;
  void SetEncoding(uint32_t codePage);
};

enum class TdxExportFinalParagraphMark { Always, Never, SelectedOnly };

class TdxPlainTextDocumentExporterOptions : public TdxDocumentExporterOptions {
 public:
  TdxPlainTextDocumentExporterOptions();
  void CopyFrom(const IdxExporterOptions& source) override;
  uint32_t GetEncoding() const;
  // A code page other than 0 names the encoding: a text it cannot hold then
  // fails to save instead of falling back to UTF-8.
  void SetEncoding(uint32_t codePage);
  void SetActualEncoding(const TEncoding* encoding) override;
  bool EncodingNamed() const { return encodingNamed_; }

  bool WriteEncodingPreamble = true;
  bool ExportBulletsAndNumbering = true;
  TdxExportFinalParagraphMark ExportFinalParagraphMark = TdxExportFinalParagraphMark::Never;
  bool ExportHiddenText = false;
  std::u16string FieldCodeStartMarker, FieldCodeEndMarker, FieldResultEndMarker;
  // "%s"/"%d" (optionally "%N:s") over the note's number text, number and id;
  // empty: "[%d]", the number text in brackets.
  std::u16string FootNoteNumberStringFormat, EndNoteNumberStringFormat;
  // Empty: a line of 60 hyphen-minus characters.
  std::u16string FootNoteSeparator, EndNoteSeparator;

 private:
  bool encodingNamed_ = false;
};

class TdxPlainTextDocumentImporter : public IdxDocumentImporter, public IdxFormatRatingCalculator {
 public:
  const TdxFileDialogFilter& Filter() const override;
  TdxRichEditDocumentFormat Format() const override { return DocumentFormat::PlainText; }
  std::unique_ptr<IdxImporterOptions> SetupLoading() const override;
  bool LoadDocument(richedit::DocumentModel& model, TStream& stream, IdxImporterOptions& options) override;
  // 32767 for a file stream named "*.txt" (exactly), else 0.
  int32_t Calculate(TStream& stream) override;
};

class TdxPlainTextDocumentExporter : public IdxExporter {
 public:
  const TdxFileDialogFilter& Filter() const override;
  TdxRichEditDocumentFormat Format() const override { return DocumentFormat::PlainText; }
  bool SupportsEncryption() const override { return false; }
  std::unique_ptr<IdxExporterOptions> SetupSaving() const override;
  bool SaveDocument(richedit::DocumentModel& model, TStream& stream, IdxExporterOptions& options) override;
};

class TdxPlainTextExporter : public TdxDocumentModelExporter {
 public:
  TdxPlainTextExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options);
  TdxChunkedStringBuilder ExportSaveMemory() override;
  void Export(TStream&) override {}
  const char* ClassName() const override { return "TdxPlainTextExporter"; }

 protected:
  void ExportDocument() override;
  void ExportEndNoteRun(const richedit::Run& run) override;
  void ExportFootNoteRun(const richedit::Run& run) override;
  void ExportEvenPageFooter(richedit::HeaderFooter&, bool) override {}
  void ExportEvenPageHeader(richedit::HeaderFooter&, bool) override {}
  void ExportFirstPageFooter(richedit::HeaderFooter&, bool) override {}
  void ExportFirstPageHeader(richedit::HeaderFooter&, bool) override {}
  void ExportOddPageFooter(richedit::HeaderFooter&, bool) override {}
  void ExportOddPageHeader(richedit::HeaderFooter&, bool) override {}
  void ExportFieldCodeEndRun(const richedit::Run& run) override;
  void ExportFieldCodeStartRun(const richedit::Run& run) override;
  void ExportFieldResultEndRun(const richedit::Run& run) override;
  int32_t ExportParagraph(int32_t paragraphIndex) override;
  void ExportParagraphRun(const richedit::Run&) override { FText += u"\r\n"; }
  void ExportSectionRun(const richedit::Run&) override { FText += u"\r\n"; }
  void ExportTextRun(const richedit::Run& run) override;
  bool ShouldExportHiddenText() const override { return FPlainTextOptions->ExportHiddenText; }
  virtual void ExportFootNoteRunReference(const TdxFootNoteExportInfo& info, const std::u16string& format);

 private:
  void ExportNoteReference(const richedit::Run& run, bool foot);
  void ExportNotes(const std::vector<TdxFootNoteExportInfo>& notes, const std::u16string& separator);
  std::u16string FText;
  const TdxPlainTextDocumentExporterOptions* FPlainTextOptions;
  std::shared_ptr<TdxPlainTextDocumentExporterOptions> ownOptions_;
};

class TdxImportPlainTextFormat : public TdxImportFileFormat {
 public:
  static TdxRichEditDocumentFormat DocumentFormat() { return richedit::DocumentFormat::PlainText; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return DocumentFormat(); }
  std::unique_ptr<TdxDocumentModelImporter> GetImporter(richedit::DocumentModel&, std::shared_ptr<IdxImporterOptions>) const override {
    return nullptr;
  }
  std::shared_ptr<IdxDocumentImporter> GetDocumentImporter() const override {
    return std::make_shared<TdxPlainTextDocumentImporter>();
  }
};

class TdxExportPlainTextFormat : public TdxExportFileFormat {
 public:
  static TdxRichEditDocumentFormat DocumentFormat() { return richedit::DocumentFormat::PlainText; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return DocumentFormat(); }
  std::unique_ptr<TdxCustomDocumentModelExporter> GetExporter(richedit::DocumentModel& model,
                                                              std::shared_ptr<IdxExporterOptions> options) const override {
    return std::make_unique<TdxPlainTextExporter>(&model, std::move(options));
  }
  std::shared_ptr<IdxExporter> GetDocumentExporter() const override { return std::make_shared<TdxPlainTextDocumentExporter>(); }
};

// The document model's plain-text operations.
struct TdxInternalAPI {
  static void LoadDocumentPlainTextContent(richedit::DocumentModel& model, TStream& stream,
                                           TdxPlainTextDocumentImporterOptions& options);
  static void SetDocumentPlainTextContent(richedit::DocumentModel& model, std::u16string_view text);
  static void SetDocumentPlainTextContentCore(richedit::DocumentModel& model, std::u16string text);
  static void SaveDocumentPlainTextContent(richedit::DocumentModel& model, TStream& stream,
                                           TdxPlainTextDocumentExporterOptions& options);
  // Without options: the model's stored plain-text export options, with notifications.
  static std::u16string GetDocumentPlainTextContent(richedit::DocumentModel& model,
                                                    TdxPlainTextDocumentExporterOptions* options = nullptr);
};

// Registers and unregisters the two plain-text entries (counted).
void dxRegisterPlainTextFormat();
void dxUnregisterPlainTextFormat();

// Delphi-style format over (string, integer, integer): "%s", "%d", "%N:s",
// "%%"; a conversion prints its argument's text whatever its letter.
std::u16string dxFormatNoteReference(std::u16string_view format, const std::u16string& numberText, int32_t number, int32_t id);
