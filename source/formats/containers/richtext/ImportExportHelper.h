// Which format reads a file or stream (content ratings, extension, fallback),
// the import and export roads through the managers, the open and save
// dialogs, and the document server's load and save with their fallbacks.
#pragma once

#include "formats/containers/richtext/FormatRegistry.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

// The questions the import and export roads ask.  The program installs its
// dialogs here (SetDocumentDialogs); until then every question is answered
// as cancelled, so nothing is chosen and nothing confirmed.
class TdxDocumentDialogs {
 public:
  virtual ~TdxDocumentDialogs() = default;
  // The file chosen in the open or save dialog; filters in Qt's form
  // ("A (*.a);;B (*.b)"), the selected one by its 0-based position.  The open
  // dialog starts in `folder` (none: the dialog's own choice); the save
  // dialog in the folder of `fileName`, and a name chosen without an
  // extension gets `defaultExtension`.  None when cancelled.
  virtual std::optional<QString> AskOpenFile(QWidget* parent, const QString& folder, const QString& filter,
                                             int selectedFilter) = 0;
  virtual std::optional<QString> AskSaveFile(QWidget* parent, const QString& fileName, const QString& filter,
                                             int selectedFilter, const QString& defaultExtension) = 0;
  // A warning answered Yes (true) or No.
  virtual bool ConfirmWarning(const QString& caption, const QString& text) = 0;
};

TdxDocumentDialogs& CurrentDocumentDialogs();
// Replaces them; returns the previous ones.
std::unique_ptr<TdxDocumentDialogs> SetDocumentDialogs(std::unique_ptr<TdxDocumentDialogs> dialogs);

// A look at the first bytes of a stream that leaves its position unchanged.
struct TdxImportStreamProbe {
  explicit TdxImportStreamProbe(TStream* stream);
  bool HasContent() const;
  // True when bytes 0..lastIndex equal the signature's (missing bytes read as 0).
  bool StartsWith(const uint8_t* signature, int lastIndex) const;
  void Restore() const;

  TStream* FStream;
  int32_t FPosition;
};

struct TdxRichEditDocumentFormatRating {
  TdxRichEditDocumentFormat FDocumentFormat;
  int32_t FRate;
};

// The file-name extension as the path functions give it, lower case, no dot.
std::u16string ImportExtensionOf(std::u16string_view fileName);

template <class TFormat, class TResult>
class TdxImportHelper {
 public:
  using Manager = TdxImportManagerService<TFormat, TResult>;
  using Importer = IdxImporter<TFormat, TResult>;

  explicit TdxImportHelper(richedit::DocumentModel& model) : FDocumentModel(model) {}
  virtual ~TdxImportHelper() = default;

  TResult Import(TStream& stream, TFormat format, const TEncoding* encoding, Manager* manager,
                 const std::u16string& sourceUri);
  std::shared_ptr<Importer> AutodetectImporter(const std::u16string& fileName, Manager* manager, bool useFallback);
  std::optional<TResult> ImportFromFileAutodetectFormat(const std::u16string& fileName, Manager* manager);
  std::shared_ptr<Importer> FindImporter(const std::u16string& fileName, int filterIndex, bool useFallback,
                                         const std::vector<std::shared_ptr<Importer>>& importers);

  struct TdxImportSource {
    std::u16string FFileName;
    std::shared_ptr<Importer> FImporter;
    std::unique_ptr<TStream> GetStream() const;
  };
  std::unique_ptr<TdxImportSource> InvokeImportDialog(QWidget* parent, Manager* manager);

 protected:
  [[noreturn]] virtual void ThrowUnsupportedFormatException() const { throw EdxRichEditException(kUnsupportedFormatMessage); }
  virtual void ApplyEncoding(IdxImporterOptions& options, const TEncoding* encoding) = 0;
  virtual TFormat GetFallbackFormat() const = 0;
  virtual const IdxImporterOptions* GetPredefinedOptions(TFormat format) const = 0;
  virtual TFormat GetUndefinedFormat() const = 0;
  TdxFileDialogFilterCollection CreateImportFilters(const std::vector<std::shared_ptr<Importer>>& importers) const;

  richedit::DocumentModel& FDocumentModel;
};

class TdxDocumentImportHelper : public TdxImportHelper<TdxRichEditDocumentFormat, bool> {
 public:
  using TdxImportHelper::TdxImportHelper;

 protected:
  void ApplyEncoding(IdxImporterOptions& options, const TEncoding* encoding) override;
  TdxRichEditDocumentFormat GetFallbackFormat() const override { return DocumentFormat::PlainText; }
  const IdxImporterOptions* GetPredefinedOptions(TdxRichEditDocumentFormat format) const override;
  TdxRichEditDocumentFormat GetUndefinedFormat() const override { return DocumentFormat::Undefined; }
};

class TdxRichEditImageImportHelper : public TdxImportHelper<TdxOfficeImageFormat, TdxOfficeImageReference> {
 public:
  using TdxImportHelper::TdxImportHelper;

 protected:
  void ApplyEncoding(IdxImporterOptions&, const TEncoding*) override {}
  TdxOfficeImageFormat GetFallbackFormat() const override { return TdxOfficeImageFormat::None; }
  const IdxImporterOptions* GetPredefinedOptions(TdxOfficeImageFormat) const override { return nullptr; }
  TdxOfficeImageFormat GetUndefinedFormat() const override { return TdxOfficeImageFormat::None; }
};

class TdxDocumentExportHelper {
 public:
  explicit TdxDocumentExportHelper(richedit::DocumentModel& model) : FDocumentModel(model) {}

  // Asks before a password-protected document goes to a format that cannot
  // keep the protection; any answer but Yes raises EAbort and writes nothing.
  bool Export(TStream& stream, TdxRichEditDocumentFormat format, const TEncoding* encoding,
              TdxDocumentExportManagerService* manager, const std::u16string& targetUri);

  struct TdxExportTarget {
    std::u16string FFileName;
    std::shared_ptr<IdxExporter> FExporter;
  };
  std::unique_ptr<TdxExportTarget> InvokeExportDialog(QWidget* parent, TdxDocumentExportManagerService* manager,
                                                      const std::vector<std::shared_ptr<IdxExporter>>* collected = nullptr);

  TdxRichEditDocumentFormat GetCurrentFormat() const;
  std::u16string GetCurrentFileName() const;
  int GetDefaultFilterIndex(const std::vector<std::shared_ptr<IdxExporter>>& exporters) const;
  static std::u16string GetInitialDirectory(const std::u16string& fileName);
  static std::u16string GetFileNameWithoutExtension(const std::u16string& fileName);

 private:
  richedit::DocumentModel& FDocumentModel;
};

// The caption of the roads' own boxes: the application's title.
inline constexpr char kApplicationTitle[] = "Kestrova Tarnview";

// Qt's dialog filter ("A (*.a);;B (*.b)") from a "Description|patterns|..." string.
std::u16string QtDialogFilter(const std::u16string& filterString);

// What the word-processing control does with a document: load by name or
// stream (with detection and the fallbacks), save by name or stream.
class TdxRichEditDocumentServer {
 public:
  explicit TdxRichEditDocumentServer(richedit::DocumentModel& model);

  // Loads through the format, then the detected one, then every rated one;
  // the stream is rewound after each failed try.  The last error passes on.
  void LoadDocument(TStream& stream, TdxRichEditDocumentFormat format, const std::u16string& sourceUri = u"");
  // The format from the name (plain text for unknown extensions); the file is
  // read into memory first.
  void LoadDocument(const std::string& fileName);
  void SaveDocument(TStream& stream, TdxRichEditDocumentFormat format, const std::u16string& targetUri = u"");
  // The format from the extension, or the default save format for a name
  // without one; a failed save leaves an existing file as it was.
  void SaveDocument(const std::string& fileName);
  TdxRichEditDocumentFormat AutodetectDocumentFormat(const std::u16string& fileName, bool useFallback);

  TdxDocumentImportManagerService& ImportManager() { return importManager_; }
  TdxDocumentExportManagerService& ExportManager() { return exportManager_; }

 private:
  richedit::DocumentModel& model_;
  TdxDocumentImportManagerService importManager_;
  TdxDocumentExportManagerService exportManager_;
};
