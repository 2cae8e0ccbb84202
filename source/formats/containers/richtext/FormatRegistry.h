// The rich-text format registries (one import and one export entry per
// format, registered at start-up) and the manager services that a document
// keeps: one importer or exporter interface object per format, listed in
// the fixed order of the dialogs.
#pragma once

#include "formats/containers/richtext/ImporterExporter.h"

#include <algorithm>
#include <memory>
#include <vector>

class TdxImportFileFormat {
 public:
  virtual ~TdxImportFileFormat() = default;
  virtual TdxRichEditDocumentFormat GetDocumentFormat() const = 0;
  // A new reader object, or none (plain text is read without one).
  virtual std::unique_ptr<TdxDocumentModelImporter> GetImporter(richedit::DocumentModel& model,
                                                                std::shared_ptr<IdxImporterOptions> options) const = 0;
  virtual std::shared_ptr<IdxDocumentImporter> GetDocumentImporter() const = 0;
};

class TdxExportFileFormat {
 public:
  virtual ~TdxExportFileFormat() = default;
  virtual TdxRichEditDocumentFormat GetDocumentFormat() const = 0;
  virtual std::unique_ptr<TdxCustomDocumentModelExporter> GetExporter(richedit::DocumentModel& model,
                                                                      std::shared_ptr<IdxExporterOptions> options) const = 0;
  virtual std::shared_ptr<IdxExporter> GetDocumentExporter() const = 0;
};

class TdxDocumentImportManagerService;
class TdxDocumentExportManagerService;

// Process-wide; filled at start-up and emptied at the end, on one thread.
// Entry classes give their format through a static DocumentFormat().
class TdxImportFileFormats {
 public:
  template <class Entry> static void RegisterFileFormat() {
    if (!FindFormatEntry(Entry::DocumentFormat())) Add(std::make_unique<Entry>());
  }
  template <class Entry> static void UnRegisterFileFormat() { Remove(Entry::DocumentFormat()); }
  static std::unique_ptr<TdxDocumentModelImporter> GetImporter(TdxRichEditDocumentFormat format,
                                                              richedit::DocumentModel& model,
                                                              std::shared_ptr<IdxImporterOptions> options);
  static bool IsFormatSupported(TdxRichEditDocumentFormat format) { return FindFormatEntry(format) != nullptr; }
  static void RegisterDocumentImportFormats(TdxDocumentImportManagerService& manager);
  static const TdxImportFileFormat* FindFormatEntry(TdxRichEditDocumentFormat format);
  static bool HasList();

 private:
  static void Add(std::unique_ptr<TdxImportFileFormat> entry);
  static void Remove(TdxRichEditDocumentFormat format);
};

class TdxExportFileFormats {
 public:
  template <class Entry> static void RegisterFileFormat() {
    if (!FindFormatEntry(Entry::DocumentFormat())) Add(std::make_unique<Entry>());
  }
  template <class Entry> static void UnRegisterFileFormat() { Remove(Entry::DocumentFormat()); }
  static std::unique_ptr<TdxCustomDocumentModelExporter> GetExporter(TdxRichEditDocumentFormat format,
                                                                    richedit::DocumentModel& model,
                                                                    std::shared_ptr<IdxExporterOptions> options);
  static bool IsFormatSupported(TdxRichEditDocumentFormat format) { return FindFormatEntry(format) != nullptr; }
  // The format's default extension without a dot, "" when unknown.
  static std::u16string GetFileExtension(TdxRichEditDocumentFormat format);
  static void RegisterDocumentExportFormats(TdxDocumentExportManagerService& manager);
  static const TdxExportFileFormat* FindFormatEntry(TdxRichEditDocumentFormat format);
  static bool HasList();

 private:
  static void Add(std::unique_ptr<TdxExportFileFormat> entry);
  static void Remove(TdxRichEditDocumentFormat format);
};

// Position of a format in the managers' tables: the built-in formats in the
// order of the dialogs, other ids after them.
int FormatTableRank(TdxRichEditDocumentFormat format);
int FormatTableRank(TdxOfficeImageFormat format);

// A table of one object per format id, kept in table order.
template <class TFormat, class TObject>
class TdxFormatTable {
 public:
  void Register(std::shared_ptr<TObject> object) {
    if (!object) return;
    const TFormat format = object->Format();
    auto it = std::lower_bound(items_.begin(), items_.end(), format, [](const auto& item, TFormat f) {
      return FormatTableRank(item->Format()) < FormatTableRank(f);
    });
    if (it != items_.end() && (*it)->Format() == format) throw EListError("Duplicates not allowed");
    items_.insert(it, std::move(object));
  }
  void Unregister(const TObject* object) {
    if (!object) return;
    std::erase_if(items_, [&](const auto& item) { return item->Format() == object->Format(); });
  }
  void Clear() { items_.clear(); }
  std::shared_ptr<TObject> Get(TFormat format) const {
    for (const auto& item : items_)
      if (item->Format() == format) return item;
    return nullptr;
  }
  const std::vector<std::shared_ptr<TObject>>& Items() const { return items_; }

 private:
  std::vector<std::shared_ptr<TObject>> items_;
};

template <class TFormat, class TResult>
class TdxImportManagerService {
 public:
  using Importer = IdxImporter<TFormat, TResult>;
  virtual ~TdxImportManagerService() = default;
  std::shared_ptr<Importer> GetImporter(TFormat format) const { return FImporters.Get(format); }
  std::vector<std::shared_ptr<Importer>> GetImporters() const { return FImporters.Items(); }
  void RegisterImporter(std::shared_ptr<Importer> importer) { FImporters.Register(std::move(importer)); }
  void UnregisterImporter(const Importer* importer) { FImporters.Unregister(importer); }
  void UnregisterAllImporters() { FImporters.Clear(); }

 protected:
  TdxFormatTable<TFormat, Importer> FImporters;
};

struct TdxRichEditDocumentFormatRating;

class TdxDocumentImportManagerService : public TdxImportManagerService<TdxRichEditDocumentFormat, bool> {
 public:
  TdxDocumentImportManagerService() { TdxImportFileFormats::RegisterDocumentImportFormats(*this); }
  // Content detection over the importers' ratings (import/export helpers).
  TdxRichEditDocumentFormat DetectFormat(TStream& stream);
  std::vector<TdxRichEditDocumentFormatRating> CalculateRatings(TStream& stream, TdxRichEditDocumentFormat excluded);
};

class TdxPictureFormatsManagerService : public TdxImportManagerService<TdxOfficeImageFormat, TdxOfficeImageReference> {
 public:
  TdxPictureFormatsManagerService();
};

class TdxDocumentExportManagerService {
 public:
  TdxDocumentExportManagerService() { TdxExportFileFormats::RegisterDocumentExportFormats(*this); }
  void RegisterExporter(std::shared_ptr<IdxExporter> exporter) { FExporters.Register(std::move(exporter)); }
  void UnregisterExporter(const IdxExporter* exporter) { FExporters.Unregister(exporter); }
  void UnregisterAllExporters() { FExporters.Clear(); }
  std::shared_ptr<IdxExporter> GetExporter(TdxRichEditDocumentFormat format) const { return FExporters.Get(format); }
  std::vector<std::shared_ptr<IdxExporter>> GetExporters() const { return FExporters.Items(); }

 private:
  TdxFormatTable<TdxRichEditDocumentFormat, IdxExporter> FExporters;
};

// The picture importers: the model stores the picture's bytes in its cache.
class TdxPictureImporter : public IdxPictureImporter {
 public:
  TdxPictureImporter(TdxOfficeImageFormat format, TdxFileDialogFilter filter)
      : format_(format), filter_(std::move(filter)) {}
  const TdxFileDialogFilter& Filter() const override { return filter_; }
  TdxOfficeImageFormat Format() const override { return format_; }
  std::unique_ptr<IdxImporterOptions> SetupLoading() const override { return std::make_unique<TdxPictureImporterOptions>(); }
  TdxOfficeImageReference LoadDocument(richedit::DocumentModel& model, TStream& stream, IdxImporterOptions& options) override;

 private:
  TdxOfficeImageFormat format_;
  TdxFileDialogFilter filter_;
};

struct TdxBeforeImportEventArgs {
  TdxRichEditDocumentFormat FDocumentFormat;
  IdxImporterOptions* FOptions;
};
struct TdxBeforeExportEventArgs {
  TdxRichEditDocumentFormat FFormat;
  IdxExporterOptions* FOptions;
};

// Helpers for a format's LoadDocument and SaveDocument: the model's content
// operation of a format (before-import notice, reader from the registry, import).
void LoadDocumentContent(richedit::DocumentModel& model, TdxRichEditDocumentFormat format, TStream& stream,
                         std::shared_ptr<IdxImporterOptions> options);
void SaveDocumentContent(richedit::DocumentModel& model, TdxRichEditDocumentFormat format, TStream& stream,
                         std::shared_ptr<IdxExporterOptions> options);
