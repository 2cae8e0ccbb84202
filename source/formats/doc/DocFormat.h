// The registry entries of the Word 97-2003 format (id 5) and the reader's
// front object, which rates a stream by the compound-file signature.
#pragma once

#include "formats/containers/richtext/FormatRegistry.h"

class TdxDocDocumentImporterOptions : public TdxDocumentImporterOptions {
 public:
  void CopyFrom(const IdxImporterOptions& source) override;
  void Reset();
  bool IgnoreDeletedText = true;
  bool KeepBookmarksForRemovedRanges = true;
  bool KeepPermissionsForRemovedRanges = true;
};

class TdxDocDocumentImporter : public IdxDocumentImporter, public IdxFormatRatingCalculator {
 public:
  static constexpr int32_t kSignatureRating = 0x7FFF;
  // 0x7FFF when the stream starts with the compound-file signature, else 0;
  // the stream position is kept.
  int32_t Calculate(TStream& stream) override;
  const TdxFileDialogFilter& Filter() const override { return TdxFileDialogFilter::Doc(); }
  TdxRichEditDocumentFormat Format() const override { return richedit::DocumentFormat::Doc; }
  std::unique_ptr<IdxImporterOptions> SetupLoading() const override;
  bool LoadDocument(richedit::DocumentModel& model, TStream& stream, IdxImporterOptions& options) override;
};

class TdxImportDocFormat : public TdxImportFileFormat {
 public:
  static TdxRichEditDocumentFormat DocumentFormat() { return richedit::DocumentFormat::Doc; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return DocumentFormat(); }
  std::unique_ptr<TdxDocumentModelImporter> GetImporter(richedit::DocumentModel& model,
                                                        std::shared_ptr<IdxImporterOptions> options) const override;
  std::shared_ptr<IdxDocumentImporter> GetDocumentImporter() const override {
    return std::make_shared<TdxDocDocumentImporter>();
  }
};

// The format's start-up and end (counted: the last end withdraws it).
void dxRegisterDocFormat();
void dxUnregisterDocFormat();
