/*
 * Keeps the process-wide lists of import and export formats and runs loading and saving through
 * them. A format must be registered before a manager service is constructed, because the managers
 * copy the interface objects from the lists at that moment. Loading and saving look up the entry
 * again on each call and ask it for a new reader or writer. Pictures take a separate path, with a
 * fixed set of importers that store the raw bytes in the model.
 */
#include "formats/containers/richtext/FormatRegistry.h"

#include "formats/common/Stream.h"
#include "formats/containers/richtext/ImportExportHelper.h"

namespace {

// Null means that nothing is registered: the first Add creates the list, and removing the last
// entry deletes it again. HasList reports just this.
std::unique_ptr<std::vector<std::unique_ptr<TdxImportFileFormat>>> gImportList;
std::unique_ptr<std::vector<std::unique_ptr<TdxExportFileFormat>>> gExportList;

template <class List>
auto* FindIn(const List& list, TdxRichEditDocumentFormat format) {
  using Entry = typename List::element_type::value_type::element_type;
  // The casts give each return the same type, which the deduced return type requires.
  if (!list) return static_cast<const Entry*>(nullptr);
  for (const auto& entry : *list)
    if (entry->GetDocumentFormat() == format) return static_cast<const Entry*>(entry.get());
  return static_cast<const Entry*>(nullptr);
}

// Erases the first match only, which is enough because RegisterFileFormat adds no second entry for
// a format.
template <class List>
void RemoveFrom(List& list, TdxRichEditDocumentFormat format) {
  if (!list) return;
  auto it = std::find_if(list->begin(), list->end(), [&](const auto& e) { return e->GetDocumentFormat() == format; });
  if (it == list->end()) return;
  list->erase(it);
  if (list->empty()) list.reset();
}

}  // namespace

int FormatTableRank(TdxRichEditDocumentFormat format) {
  switch (format) {
    case DocumentFormat::OpenXml: return 0;
    case DocumentFormat::Rtf: return 1;
    case DocumentFormat::PlainText: return 2;
    case DocumentFormat::Doc: return 3;
    case DocumentFormat::Html: return 4;
    // The offset puts other non-negative ids behind the five fixed ranks: id 7 gets rank 12.
    default: return 5 + int(format);
  }
}

int FormatTableRank(TdxOfficeImageFormat format) {
  using F = TdxOfficeImageFormat;
  static const F order[] = {F::Png, F::Gif, F::Wmf, F::Jpeg, F::Bmp, F::Emf, F::Tiff};
  // The 7 here and in the fallback is the length of the array; all three must change together.
  for (int i = 0; i < 7; ++i)
    if (order[i] == format) return i;
  return 7 + int(format);
}

// Does not look for duplicates itself; RegisterFileFormat does that before calling it.
void TdxImportFileFormats::Add(std::unique_ptr<TdxImportFileFormat> entry) {
  if (!gImportList) gImportList = std::make_unique<std::vector<std::unique_ptr<TdxImportFileFormat>>>();
  gImportList->push_back(std::move(entry));
}
void TdxImportFileFormats::Remove(TdxRichEditDocumentFormat format) { RemoveFrom(gImportList, format); }
const TdxImportFileFormat* TdxImportFileFormats::FindFormatEntry(TdxRichEditDocumentFormat format) {
  return FindIn(gImportList, format);
}
bool TdxImportFileFormats::HasList() { return gImportList != nullptr; }

std::unique_ptr<TdxDocumentModelImporter> TdxImportFileFormats::GetImporter(TdxRichEditDocumentFormat format,
                                                                           richedit::DocumentModel& model,
                                                                           std::shared_ptr<IdxImporterOptions> options) {
  const TdxImportFileFormat* entry = FindFormatEntry(format);
  // Null has two causes: the format is not registered, or its entry has no reader object.
  return entry ? entry->GetImporter(model, std::move(options)) : nullptr;
}

void TdxImportFileFormats::RegisterDocumentImportFormats(TdxDocumentImportManagerService& manager) {
  if (!gImportList) return;
  // List order does not matter, since the manager sorts by rank. A format that the manager already
  // holds raises EListError.
  for (const auto& entry : *gImportList) manager.RegisterImporter(entry->GetDocumentImporter());
}

void TdxExportFileFormats::Add(std::unique_ptr<TdxExportFileFormat> entry) {
  if (!gExportList) gExportList = std::make_unique<std::vector<std::unique_ptr<TdxExportFileFormat>>>();
  gExportList->push_back(std::move(entry));
}
void TdxExportFileFormats::Remove(TdxRichEditDocumentFormat format) { RemoveFrom(gExportList, format); }
const TdxExportFileFormat* TdxExportFileFormats::FindFormatEntry(TdxRichEditDocumentFormat format) {
  return FindIn(gExportList, format);
}
bool TdxExportFileFormats::HasList() { return gExportList != nullptr; }

std::unique_ptr<TdxCustomDocumentModelExporter> TdxExportFileFormats::GetExporter(
    TdxRichEditDocumentFormat format, richedit::DocumentModel& model, std::shared_ptr<IdxExporterOptions> options) {
  const TdxExportFileFormat* entry = FindFormatEntry(format);
  return entry ? entry->GetExporter(model, std::move(options)) : nullptr;
}

std::u16string TdxExportFileFormats::GetFileExtension(TdxRichEditDocumentFormat format) {
  const TdxExportFileFormat* entry = FindFormatEntry(format);
  if (!entry) return u"";
  // This local keeps the exporter alive while the reference to its extensions is in use.
  std::shared_ptr<IdxExporter> exporter = entry->GetDocumentExporter();
  const auto& extensions = exporter->Filter().Extensions();
  return extensions.empty() ? u"" : extensions.front();
}

void TdxExportFileFormats::RegisterDocumentExportFormats(TdxDocumentExportManagerService& manager) {
  if (!gExportList) return;
  for (const auto& entry : *gExportList) manager.RegisterExporter(entry->GetDocumentExporter());
}

TdxPictureFormatsManagerService::TdxPictureFormatsManagerService() {
  using F = TdxOfficeImageFormat;
  auto add = [&](F format, const char16_t* description, std::vector<std::u16string> extensions) {
    RegisterImporter(std::make_shared<TdxPictureImporter>(format, TdxFileDialogFilter(description, std::move(extensions))));
  };
  // The order of these calls does not set the order of the table: Bmp is added first but has rank
  // 4, so it ends up behind Png, Gif, Wmf and Jpeg.
  add(F::Bmp, u"Windows Bitmap", {u"bmp", u"dib"});
  add(F::Jpeg, u"JPEG File Interchange Format", {u"jpg", u"jpeg"});
  add(F::Png, u"Portable Network Graphics", {u"png"});
  add(F::Gif, u"Graphics Interchange Format", {u"gif"});
  add(F::Tiff, u"Tag Image File Format", {u"tif", u"tiff"});
  add(F::Emf, u"Microsoft Enhanced Metafile", {u"emf"});
  add(F::Wmf, u"Windows Metafile", {u"wmf"});
}

TdxOfficeImageReference TdxPictureImporter::LoadDocument(richedit::DocumentModel& model, TStream& stream,
                                                         IdxImporterOptions&) {
  richedit::OfficeImage image;
  // The format comes from the chosen importer; the bytes are not inspected.
  image.RawFormat = format_;
  // Reads from the current position, not from the start: size 100 at position 40 gives 60 bytes. A
  // position past the end is clamped to 0 and yields an empty image.
  const int64_t remaining = std::max<int64_t>(0, stream.Size() - stream.Position());
  image.Bytes.resize(size_t(remaining));
  if (remaining) stream.ReadBuffer(image.Bytes.data(), remaining);
  return model.Images.AddImage(std::move(image));
}

void LoadDocumentContent(richedit::DocumentModel& model, TdxRichEditDocumentFormat format, TStream& stream,
                         std::shared_ptr<IdxImporterOptions> options) {
  // Runs before the lookup, so the handler is called even for a format that then fails. It gets
  // the same options object as the reader, so changes it makes there take effect.
  if (model.BeforeImport) model.BeforeImport(format, options.get());
  std::unique_ptr<TdxDocumentModelImporter> importer = TdxImportFileFormats::GetImporter(format, model, options);
  if (!importer) throw EdxRichEditException(kUnsupportedFormatMessage);
  importer->Import(&stream);
}

void SaveDocumentContent(richedit::DocumentModel& model, TdxRichEditDocumentFormat format, TStream& stream,
                         std::shared_ptr<IdxExporterOptions> options) {
  if (model.BeforeExport) model.BeforeExport(format, options.get());
  // The options are passed on as a copy of the shared pointer, not moved, because the notice after
  // the export still needs them.
  std::unique_ptr<TdxCustomDocumentModelExporter> exporter = TdxExportFileFormats::GetExporter(format, model, options);
  if (!exporter) throw EdxRichEditException(kUnsupportedFormatMessage);
  exporter->Export(stream);
  // Reached only when the export returns normally; an exception skips this notice.
  if (model.AfterExport) model.AfterExport(format, options.get());
}
