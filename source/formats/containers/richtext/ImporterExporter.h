// What every document format plugs in: the importer and exporter interface
// objects that the managers hold (format id, filter, rating, options, whole
// load or save), their option classes, and the bases of the reader and
// writer objects that the file-format registries create for one load or save.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/containers/richtext/FileDialogFilter.h"
#include "formats/containers/richtext/RichEditErrors.h"

#include <memory>
#include <string>

class TStream;
class TEncoding;

using richedit::DocumentFormat;
using TdxRichEditDocumentFormat = richedit::DocumentFormat;
using TdxOfficeImageFormat = richedit::OfficeImageFormat;
using TdxOfficeImageReference = int32_t;  // index in the model's image cache, -1 none
using TdxChunkedStringBuilder = std::u16string;

enum class TdxLineBreakSubstitute { None, Space, Paragraph };

class IdxImporterOptions : public richedit::FormatOptions {
 public:
  virtual void CopyFrom(const IdxImporterOptions& source) = 0;
  virtual std::u16string GetSourceUri() const = 0;
  virtual void SetSourceUri(std::u16string uri) = 0;
};

class IdxExporterOptions : public richedit::FormatOptions {
 public:
  virtual void CopyFrom(const IdxExporterOptions& source) = 0;
  virtual const TEncoding* GetActualEncoding() const = 0;
  virtual void SetActualEncoding(const TEncoding* encoding) = 0;
  virtual std::u16string GetTargetUri() const = 0;
  virtual void SetTargetUri(std::u16string uri) = 0;
};

class TdxDocumentImporterOptions : public IdxImporterOptions {
 public:
  TdxDocumentImporterOptions();
  void CopyFrom(const IdxImporterOptions& source) override;
  std::u16string GetSourceUri() const override { return SourceUri; }
  void SetSourceUri(std::u16string uri) override { SourceUri = std::move(uri); }

  const TEncoding* ActualEncoding;  // never null
  std::u16string SourceUri;
  TdxLineBreakSubstitute LineBreakSubstitute = TdxLineBreakSubstitute::None;
  bool UpdateField = false;
};

class TdxDocumentExporterOptions : public IdxExporterOptions {
 public:
  TdxDocumentExporterOptions();
  void CopyFrom(const IdxExporterOptions& source) override;
  const TEncoding* GetActualEncoding() const override { return ActualEncoding; }
  void SetActualEncoding(const TEncoding* encoding) override;
  std::u16string GetTargetUri() const override { return TargetUri; }
  void SetTargetUri(std::u16string uri) override { TargetUri = std::move(uri); }

  const TEncoding* ActualEncoding;  // never null
  std::u16string TargetUri;
};

// Picture importers hold only their source address.
class TdxPictureImporterOptions : public IdxImporterOptions {
 public:
  void CopyFrom(const IdxImporterOptions&) override {}
  std::u16string GetSourceUri() const override { return SourceUri; }
  void SetSourceUri(std::u16string uri) override { SourceUri = std::move(uri); }
  std::u16string SourceUri;
};

class IdxCustomImporter {
 public:
  virtual ~IdxCustomImporter() = default;
  virtual const TdxFileDialogFilter& Filter() const = 0;
  virtual std::unique_ptr<IdxImporterOptions> SetupLoading() const = 0;
};

template <class TFormat, class TResult>
class IdxImporter : public IdxCustomImporter {
 public:
  using Format_t = TFormat;
  using Result_t = TResult;
  virtual TFormat Format() const = 0;
  virtual TResult LoadDocument(richedit::DocumentModel& model, TStream& stream, IdxImporterOptions& options) = 0;
};

using IdxDocumentImporter = IdxImporter<TdxRichEditDocumentFormat, bool>;
using IdxPictureImporter = IdxImporter<TdxOfficeImageFormat, TdxOfficeImageReference>;

// 0: not of this format; larger: more certain.
class IdxFormatRatingCalculator {
 public:
  virtual ~IdxFormatRatingCalculator() = default;
  virtual int32_t Calculate(TStream& stream) = 0;
};

class IdxExporter {
 public:
  virtual ~IdxExporter() = default;
  virtual const TdxFileDialogFilter& Filter() const = 0;
  virtual TdxRichEditDocumentFormat Format() const = 0;
  bool FormatEquals(TdxRichEditDocumentFormat format) const { return format == Format(); }
  virtual bool SupportsEncryption() const = 0;
  virtual std::unique_ptr<IdxExporterOptions> SetupSaving() const = 0;
  virtual bool SaveDocument(richedit::DocumentModel& model, TStream& stream, IdxExporterOptions& options) = 0;
};

// Progress over the document model's observer (none: nothing shown).
class TdxProgressIndication {
 public:
  explicit TdxProgressIndication(richedit::DocumentModel& model) : model_(model) {}
  void Begin(std::u16string_view displayName, int64_t minimum, int64_t maximum, int64_t current);
  void SetProgress(int64_t value);
  void End();

 private:
  richedit::DocumentModel& model_;
};

// Base of every reader object: one import of one stream into one model.
class TdxDocumentModelImporter {
 public:
  TdxDocumentModelImporter(richedit::DocumentModel& model, std::shared_ptr<IdxImporterOptions> options);
  virtual ~TdxDocumentModelImporter() = default;

  // Reads from the stream's position; a null stream raises.
  void Import(TStream* stream);
  void Import(const std::string& fileName);

  richedit::DocumentModel& DocumentModel() const { return *FDocumentModel; }
  IdxImporterOptions* Options() const { return FOptions.get(); }
  TdxProgressIndication& ProgressIndication() { return FProgressIndication; }
  const richedit::UnitConverter& UnitConverter() const { return FDocumentModel->UnitConverter; }

 protected:
  virtual void ImportCore(TStream& stream) = 0;
  [[noreturn]] virtual void ThrowInvalidFile() = 0;

 private:
  richedit::DocumentModel* FDocumentModel;
  std::shared_ptr<IdxImporterOptions> FOptions;
  TdxProgressIndication FProgressIndication;
};

// Base of every writer object.
class TdxCustomDocumentModelExporter {
 public:
  // A null model raises EArgumentNilException "ADocumentModel".
  TdxCustomDocumentModelExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options);
  virtual ~TdxCustomDocumentModelExporter() = default;

  // Writers that produce text override it; the base raises ENotSupportedException.
  virtual TdxChunkedStringBuilder ExportSaveMemory();
  virtual void Export(TStream& output) = 0;
  virtual const char* ClassName() const = 0;

  richedit::DocumentModel& DocumentModel() const { return *FDocumentModel; }
  IdxExporterOptions* Options() const { return FOptions.get(); }
  TdxProgressIndication& ProgressIndication() { return FProgressIndication; }
  const richedit::UnitConverter& UnitConverter() const { return FDocumentModel->UnitConverter; }
  bool LastParagraphRunNotSelected = false;
  bool KeepFieldCodeViewState = false;

 private:
  richedit::DocumentModel* FDocumentModel;
  std::shared_ptr<IdxExporterOptions> FOptions;
  TdxProgressIndication FProgressIndication;
};
