/*
 * Chooses which registered importer or exporter handles a document and runs it against the
 * document model. A load by name tries the extension first; content ratings come in when the name
 * does not settle the format or the chosen reader throws. TdxRichEditDocumentServer drives this
 * path: it owns both managers and lends them, with the shared model, to short-lived import and
 * export helpers. Loading and saving by name go through memory streams, and the model's current
 * file name changes after the work succeeds. Questions to the user go through one process-wide
 * TdxDocumentDialogs object.
 */
#include "formats/containers/richtext/ImportExportHelper.h"

#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/containers/encryption/OleCryptoContainer.h"

#include <QFileInfo>
#include <QString>

#include <cstring>
#include <utility>

namespace {

// The length is passed on, so the conversion does not depend on a terminating zero.
QString Q(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }
std::u16string U(const QString& text) { return text.toStdU16String(); }

// Gives the caller its own in-memory copy standing at position 0, so a load can rewind and try
// another reader without going back to the disk.
std::unique_ptr<TMemoryStream> ReadWholeFile(const std::string& fileName) {
  auto memory = std::make_unique<TMemoryStream>();
  TFileStream file(fileName, TFileStream::Mode::Read);
  // Read in place: one allocation, no second copy (a size over the limit is refused).
  const int64_t size = file.Size();
  memory->SetSize(size);
  // The data pointer is taken after SetSize, since resizing a buffer may move it.
  file.ReadBuffer(memory->Bytes().data(), size);
  memory->SetPosition(0);
  return memory;
}

std::string Utf8(const std::u16string& text) { return Q(text).toStdString(); }

// Answers every question as a cancel, which lets the import and export code call the dialogs
// without checking whether the program has installed any.
class CancellingDocumentDialogs : public TdxDocumentDialogs {
 public:
  std::optional<QString> AskOpenFile(QWidget*, const QString&, const QString&, int) override { return std::nullopt; }
  std::optional<QString> AskSaveFile(QWidget*, const QString&, const QString&, int, const QString&) override {
    return std::nullopt;
  }
  bool ConfirmWarning(const QString&, const QString&) override { return false; }
};

// Returns the owning pointer itself by reference, so SetDocumentDialogs can swap it. The
// function-local static is built at the first call, which makes it usable whatever the order of
// static initialisation.
std::unique_ptr<TdxDocumentDialogs>& InstalledDocumentDialogs() {
  static std::unique_ptr<TdxDocumentDialogs> dialogs = std::make_unique<CancellingDocumentDialogs>();
  return dialogs;
}

}  // namespace

// The dereference relies on the pointer never being null: it starts as the cancelling object, and
// SetDocumentDialogs puts that object in place of a null argument.
TdxDocumentDialogs& CurrentDocumentDialogs() { return *InstalledDocumentDialogs(); }

// Passing null goes back to the cancelling dialogs. A reference taken earlier from
// CurrentDocumentDialogs still names the previous object, so it lasts only as long as the caller
// keeps the returned pointer.
std::unique_ptr<TdxDocumentDialogs> SetDocumentDialogs(std::unique_ptr<TdxDocumentDialogs> dialogs) {
  if (!dialogs) dialogs = std::make_unique<CancellingDocumentDialogs>();
  return std::exchange(InstalledDocumentDialogs(), std::move(dialogs));
}

// Stream probe ----------------------------------------------------------------

TdxImportStreamProbe::TdxImportStreamProbe(TStream* stream)
    : FStream(stream), FPosition(stream ? int32_t(stream->Position()) : 0) {}

// A null stream counts as empty. The test is on the size of the whole stream, not on the bytes
// left after the current position.
bool TdxImportStreamProbe::HasContent() const { return FStream && FStream->Size() != 0; }

// Compares from the stream's current position, not from FPosition, and needs a non-null stream.
// lastIndex is inclusive, so 3 compares four bytes; it is capped at 7 to stay inside the buffer,
// and a negative value matches anything.
bool TdxImportStreamProbe::StartsWith(const uint8_t* signature, int lastIndex) const {
  uint8_t buffer[8] = {};
  const int64_t got = FStream->Read(buffer, 8);
  // Steps back by the count really read, not by 8: a stream with 2 bytes left returns 2, and going
  // back 8 would land before the starting point.
  FStream->Seek(-got, TSeekOrigin::soCurrent);
  if (lastIndex < 0) return true;
  return std::memcmp(buffer, signature, size_t(std::min(lastIndex, 7)) + 1) == 0;
}

void TdxImportStreamProbe::Restore() const { FStream->Seek(FPosition, TSeekOrigin::soBeginning); }

// The folder part is cut off before the dot is sought, so "v1.2/readme" has no extension. The last
// dot counts: "Backup.TAR.GZ" gives "gz", and ".profile" gives "profile". Lowering covers A to Z;
// other letters stay as written.
std::u16string ImportExtensionOf(std::u16string_view fileName) {
  const size_t slash = fileName.find_last_of(u"/\\");
  const std::u16string_view name = slash == std::u16string_view::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return u"";
  std::u16string extension(name.substr(dot + 1));
  for (char16_t& c : extension)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return extension;
}

// Content ratings -------------------------------------------------------------

std::vector<TdxRichEditDocumentFormatRating> TdxDocumentImportManagerService::CalculateRatings(
    TStream& stream, TdxRichEditDocumentFormat excluded) {
  TdxImportStreamProbe probe(&stream);
  if (!probe.HasContent()) return {{DocumentFormat::Undefined, 0}};
  std::vector<TdxRichEditDocumentFormatRating> ratings;
  for (const auto& importer : GetImporters()) {
    if (importer->Format() == excluded) continue;
    auto* calculator = dynamic_cast<IdxFormatRatingCalculator*>(importer.get());
    // Importers that do not implement the rating interface take no part in detection; they can
    // still be reached by extension or by an explicit format.
    if (!calculator) continue;
    int32_t rate = 0;
    try {
      rate = calculator->Calculate(stream);
    } catch (...) {
      // The caller may go on using the stream after the error, so the position is put back before
      // the exception leaves.
      probe.Restore();
      throw;
    }
    if (rate > 0) ratings.push_back({importer->Format(), rate});
    // Calculate reads from the shared stream, so without this the next importer would rate
    // whatever follows the bytes already consumed.
    probe.Restore();
  }
  if (ratings.empty()) return {{DocumentFormat::PlainText, 0}};
  // The stable sort leaves equal rates in importer order: rates 5, 9, 5 become 9, 5, 5 with the
  // two fives still in their first order. Ties are thus settled by the order GetImporters returns.
  std::stable_sort(ratings.begin(), ratings.end(), [](const auto& a, const auto& b) { return a.FRate > b.FRate; });
  return ratings;
}

// Passing Undefined as the excluded format lets every importer with a real format be rated.
TdxRichEditDocumentFormat TdxDocumentImportManagerService::DetectFormat(TStream& stream) {
  const auto ratings = CalculateRatings(stream, DocumentFormat::Undefined);
  return ratings.empty() ? DocumentFormat::Undefined : ratings.front().FDocumentFormat;
}

// Import road -----------------------------------------------------------------

template <class TFormat, class TResult>
TResult TdxImportHelper<TFormat, TResult>::Import(TStream& stream, TFormat format, const TEncoding* encoding,
                                                  Manager* manager, const std::u16string& sourceUri) {
  // A missing manager and a format without an importer end the same way, in the unsupported-format
  // exception.
  std::shared_ptr<Importer> importer = manager ? manager->GetImporter(format) : nullptr;
  if (!importer) ThrowUnsupportedFormatException();
  std::shared_ptr<IdxImporterOptions> options(importer->SetupLoading());
  // Order matters: the predefined options are copied over the importer's own first, then the
  // source URI and encoding of this call are set. Copying later could overwrite the values meant
  // for this one load.
  if (const IdxImporterOptions* predefined = GetPredefinedOptions(format)) options->CopyFrom(*predefined);
  options->SetSourceUri(sourceUri);
  if (encoding) ApplyEncoding(*options, encoding);
  return importer->LoadDocument(FDocumentModel, stream, *options);
}

// Tries three ways in turn: the first importer that lists the extension, then filterIndex as a
// direct position in importers, then the fallback format. A filterIndex of -1 skips the second
// way. Null means nothing matched; for images the fallback equals the undefined format, so an
// unknown extension ends in null even with useFallback set.
template <class TFormat, class TResult>
std::shared_ptr<typename TdxImportHelper<TFormat, TResult>::Importer> TdxImportHelper<TFormat, TResult>::FindImporter(
    const std::u16string& fileName, int filterIndex, bool useFallback,
    const std::vector<std::shared_ptr<Importer>>& importers) {
  const std::u16string extension = ImportExtensionOf(fileName);
  if (!extension.empty())
    for (const auto& importer : importers)
      if (importer->Filter().HasExtension(extension)) return importer;
  if (filterIndex >= 0 && filterIndex < int(importers.size())) return importers[size_t(filterIndex)];
  const TFormat fallback = useFallback ? GetFallbackFormat() : GetUndefinedFormat();
  if (fallback == GetUndefinedFormat()) return nullptr;
  for (const auto& importer : importers)
    if (importer->Format() == fallback) return importer;
  return nullptr;
}

// Looks at the name alone and does not open the file. Unlike Import, it answers a missing manager
// or an empty importer list with null rather than an exception.
template <class TFormat, class TResult>
std::shared_ptr<typename TdxImportHelper<TFormat, TResult>::Importer>
TdxImportHelper<TFormat, TResult>::AutodetectImporter(const std::u16string& fileName, Manager* manager,
                                                      bool useFallback) {
  if (!manager) return nullptr;
  const auto importers = manager->GetImporters();
  if (importers.empty()) return nullptr;
  return FindImporter(fileName, -1, useFallback, importers);
}

// An empty optional means no importer was found, and the file has not been read then. It is
// distinct from a TResult, which is the importer's own answer; errors while reading or importing
// are thrown.
template <class TFormat, class TResult>
std::optional<TResult> TdxImportHelper<TFormat, TResult>::ImportFromFileAutodetectFormat(const std::u16string& fileName,
                                                                                        Manager* manager) {
  std::shared_ptr<Importer> importer = AutodetectImporter(fileName, manager, true);
  if (!importer) return std::nullopt;
  std::unique_ptr<TMemoryStream> stream = ReadWholeFile(Utf8(fileName));
  return Import(*stream, importer->Format(), nullptr, manager, fileName);
}

// The order of entries is relied on: all files at position 0, the union of the importers'
// extensions at 1, then one entry for each importer that has extensions. InvokeImportDialog
// preselects position 1, so a new entry must not go before the union without changing that
// constant.
template <class TFormat, class TResult>
TdxFileDialogFilterCollection TdxImportHelper<TFormat, TResult>::CreateImportFilters(
    const std::vector<std::shared_ptr<Importer>>& importers) const {
  TdxFileDialogFilterCollection filters;
  filters.Add(TdxFileDialogFilter::AllFiles().Clone());
  std::vector<std::u16string> all;
  for (const auto& importer : importers)
    for (const auto& extension : importer->Filter().Extensions()) all.push_back(extension);
  filters.Add(std::make_unique<TdxFileDialogFilter>(u"All Files", all));
  for (const auto& importer : importers)
    if (!importer->Filter().Extensions().empty()) filters.Add(importer->Filter().Clone());
  return filters;
}

// Reads the file again at each call and hands the caller a separate stream, so the dialog itself
// costs no file read.
template <class TFormat, class TResult>
std::unique_ptr<TStream> TdxImportHelper<TFormat, TResult>::TdxImportSource::GetStream() const {
  return ReadWholeFile(Utf8(FFileName));
}

// Only picks a file and an importer; loading is left to the caller. Null means the user cancelled,
// while a missing manager, an empty importer list or no matching importer throws.
template <class TFormat, class TResult>
std::unique_ptr<typename TdxImportHelper<TFormat, TResult>::TdxImportSource>
TdxImportHelper<TFormat, TResult>::InvokeImportDialog(QWidget* parent, Manager* manager) {
  if (!manager) ThrowUnsupportedFormatException();
  const auto importers = manager->GetImporters();
  if (importers.empty()) ThrowUnsupportedFormatException();
  const TdxFileDialogFilterCollection filters = CreateImportFilters(importers);
  // The dialog opens on the second entry (every importer's extensions) in
  // the folder of the document on screen.  It reports the chosen file only,
  // so the extension decides and an unknown one falls back to plain text.
  constexpr int kAllImporterExtensions = 1;
  std::optional<QString> chosen = CurrentDocumentDialogs().AskOpenFile(
      parent, Q(TdxDocumentExportHelper::GetInitialDirectory(FDocumentModel.CurrentFileName)),
      Q(QtDialogFilter(filters.CreateFilterString())), kAllImporterExtensions);
  if (!chosen) return nullptr;
  std::shared_ptr<Importer> importer = FindImporter(U(*chosen), -1, true, importers);
  if (!importer) ThrowUnsupportedFormatException();
  auto source = std::make_unique<TdxImportSource>();
  source->FFileName = U(*chosen);
  source->FImporter = importer;
  return source;
}

// The template bodies live in this source file, so other files can link only to the pairs
// instantiated here. A new pair of format and result types needs its own line.
template class TdxImportHelper<TdxRichEditDocumentFormat, bool>;
template class TdxImportHelper<TdxOfficeImageFormat, TdxOfficeImageReference>;

// Options of another type ignore the requested encoding silently, since the cast then gives null.
void TdxDocumentImportHelper::ApplyEncoding(IdxImporterOptions& options, const TEncoding* encoding) {
  if (auto* document = dynamic_cast<TdxDocumentImporterOptions*>(&options)) document->ActualEncoding = encoding;
}

// The flag true asks for the import side; Export passes false. A null here makes Import keep the
// options the importer set up itself.
const IdxImporterOptions* TdxDocumentImportHelper::GetPredefinedOptions(TdxRichEditDocumentFormat format) const {
  return dynamic_cast<const IdxImporterOptions*>(FDocumentModel.PredefinedOptions(true, format));
}

// Export road -----------------------------------------------------------------

bool TdxDocumentExportHelper::Export(TStream& stream, TdxRichEditDocumentFormat format, const TEncoding* encoding,
                                     TdxDocumentExportManagerService* manager, const std::u16string& targetUri) {
  std::shared_ptr<IdxExporter> exporter = manager ? manager->GetExporter(format) : nullptr;
  if (!exporter) throw EdxRichEditException(kUnsupportedFormatMessage);
  // The question comes before any options are built or bytes written, so a refusal leaves the
  // stream untouched. With the default dialogs the answer is No, so such an export ends in EAbort
  // until the program installs its own.
  if (!FDocumentModel.EncryptionProperties.Password.empty() && !exporter->SupportsEncryption()) {
    if (!CurrentDocumentDialogs().ConfirmWarning(
            QString::fromUtf8(kApplicationTitle),
            "This document is password protected. Saving it in a format other than a Word document will result in "
            "the loss of this protection. Do you want to continue?"))
      throw EAbort();
  }
  std::shared_ptr<IdxExporterOptions> options(exporter->SetupSaving());
  // As in Import, the predefined options go in first so that the target URI and encoding of this
  // call win.
  if (auto* predefined = dynamic_cast<const IdxExporterOptions*>(FDocumentModel.PredefinedOptions(false, format)))
    options->CopyFrom(*predefined);
  options->SetTargetUri(targetUri);
  if (encoding) options->SetActualEncoding(encoding);
  return exporter->SaveDocument(FDocumentModel, stream, *options);
}

TdxRichEditDocumentFormat TdxDocumentExportHelper::GetCurrentFormat() const {
  return FDocumentModel.CurrentSaveFormat == DocumentFormat::Undefined ? FDocumentModel.DefaultSaveFormat
                                                                       : FDocumentModel.CurrentSaveFormat;
}

// The default name also serves when the document has a current name but may not be saved back to
// it.
std::u16string TdxDocumentExportHelper::GetCurrentFileName() const {
  if (FDocumentModel.CanSaveToCurrentFile && !FDocumentModel.CurrentFileName.empty()) return FDocumentModel.CurrentFileName;
  return FDocumentModel.DefaultFileName;
}

// Returns a position in exporters, not in a filter list. When no exporter writes the current
// format the answer is 0, the first exporter.
int TdxDocumentExportHelper::GetDefaultFilterIndex(const std::vector<std::shared_ptr<IdxExporter>>& exporters) const {
  const TdxRichEditDocumentFormat current = GetCurrentFormat();
  for (size_t i = 0; i < exporters.size(); ++i)
    if (exporters[i]->FormatEquals(current)) return int(i);
  return 0;
}

// A bare name such as "a.rtf" gives an empty result, because absolutePath would turn it into the
// working directory. With a folder in the name, "docs/a.rtf" gives the working directory followed
// by "/docs".
std::u16string TdxDocumentExportHelper::GetInitialDirectory(const std::u16string& fileName) {
  if (fileName.empty() || fileName.find_first_of(u"/\\") == std::u16string::npos) return u"";
  return U(QFileInfo(Q(fileName)).absolutePath());
}

// Only the last extension is dropped: "report.v2.docx" gives "report.v2".
std::u16string TdxDocumentExportHelper::GetFileNameWithoutExtension(const std::u16string& fileName) {
  return U(QFileInfo(Q(fileName)).completeBaseName());
}

// Picks a target without writing anything; null means cancelled. A given collected list replaces
// the manager's exporters, but the manager must still be non-null.
std::unique_ptr<TdxDocumentExportHelper::TdxExportTarget> TdxDocumentExportHelper::InvokeExportDialog(
    QWidget* parent, TdxDocumentExportManagerService* manager, const std::vector<std::shared_ptr<IdxExporter>>* collected) {
  if (!manager) throw EdxRichEditException(kUnsupportedFormatMessage);
  const std::vector<std::shared_ptr<IdxExporter>> exporters = collected ? *collected : manager->GetExporters();
  if (exporters.empty()) throw EdxRichEditException(kUnsupportedFormatMessage);
  TdxFileDialogFilterCollection filters;
  for (const auto& exporter : exporters)
    if (!exporter->Filter().Extensions().empty()) filters.Add(exporter->Filter().Clone());
  const int index = GetDefaultFilterIndex(exporters);
  int selected = 0;
  std::u16string defaultExtension;
  if (filters.Count() && index < filters.Count()) {
    selected = index;
    if (!filters[index].Extensions().empty()) defaultExtension = filters[index].Extensions().front();
  }
  std::u16string name = GetFileNameWithoutExtension(GetCurrentFileName());
  const std::u16string folder = GetInitialDirectory(GetCurrentFileName());
  // The save dialog has no folder argument, so the starting folder travels in front of the
  // suggested name.
  if (!folder.empty()) name = folder + u"/" + name;
  std::optional<QString> chosen = CurrentDocumentDialogs().AskSaveFile(
      parent, Q(name), Q(QtDialogFilter(filters.CreateFilterString())), selected, Q(defaultExtension));
  if (!chosen) return nullptr;
  std::shared_ptr<IdxExporter> exporter;
  const std::u16string extension = ImportExtensionOf(U(*chosen));
  for (const auto& e : exporters)
    if (!extension.empty() && e->Filter().HasExtension(extension)) {
      exporter = e;
      break;
    }
  // A chosen name without an extension, or with one no exporter lists, goes to the exporter of the
  // current format, or to the first one when none writes that format.
  if (!exporter && index < int(exporters.size())) exporter = exporters[size_t(index)];
  if (!exporter) throw EdxRichEditException(kUnsupportedFormatMessage);
  auto target = std::make_unique<TdxExportTarget>();
  target->FFileName = U(*chosen);
  target->FExporter = exporter;
  return target;
}

// Walks the parts between bars, keeping the even ones (descriptions) and dropping the odd ones
// (patterns), as Qt reads the patterns from the parentheses. "A (*.a; *.b)|*.a; *.b|B (*.c)|*.c"
// becomes "A (*.a *.b);;B (*.c)".
std::u16string QtDialogFilter(const std::u16string& filterString) {
  // "Desc (*.a; *.b)|*.a; *.b|..." -> "Desc (*.a *.b);;..."
  std::u16string out;
  size_t start = 0;
  int part = 0;
  while (start <= filterString.size()) {
    size_t bar = filterString.find(u'|', start);
    // The last part has no bar after it. Taking the end of the string instead makes start equal
    // size + 1 below, which ends the loop.
    if (bar == std::u16string::npos) bar = filterString.size();
    if (part % 2 == 0) {
      std::u16string description = filterString.substr(start, bar - start);
      for (size_t p; (p = description.find(u"; ")) != std::u16string::npos;) description.replace(p, 2, 1, u' ');
      if (!out.empty()) out += u";;";
      out += description;
    }
    ++part;
    start = bar + 1;
  }
  return out;
}

// Document server -------------------------------------------------------------

TdxRichEditDocumentServer::TdxRichEditDocumentServer(richedit::DocumentModel& model) : model_(model) {}

// Decides from the name only; the file need not exist. Undefined means no importer matched, which
// with useFallback false includes each extension no importer lists.
TdxRichEditDocumentFormat TdxRichEditDocumentServer::AutodetectDocumentFormat(const std::u16string& fileName,
                                                                              bool useFallback) {
  TdxDocumentImportHelper helper(model_);
  auto importer = helper.AutodetectImporter(fileName, &importManager_, useFallback);
  return importer ? importer->Format() : DocumentFormat::Undefined;
}

namespace {

// Tests at the given position and leaves the stream there. The second probe sees the same bytes as
// the first because StartsWith steps back after reading.
bool StartsAsContainer(TStream& stream, int64_t position) {
  static const uint8_t kCompoundFile[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  static const uint8_t kZip[] = {'P', 'K', 3, 4};
  stream.SetPosition(position);
  TdxImportStreamProbe probe(&stream);
  const bool container = probe.StartsWith(kCompoundFile, 7) || probe.StartsWith(kZip, 3);
  stream.SetPosition(position);
  return container;
}

}  // namespace

void TdxRichEditDocumentServer::LoadDocument(TStream& stream, TdxRichEditDocumentFormat format,
                                             const std::u16string& sourceUri) {
  // Each try starts from here rather than from 0, so a document may begin partway into a stream.
  const int64_t position = stream.Position();
  std::exception_ptr last;
  // One try; a failure rewinds the stream and empties the document.  A
  // cancelled password prompt and an encrypted package that does not open
  // end the whole load.
  auto loaded = [&](TdxRichEditDocumentFormat f) {
    try {
      stream.SetPosition(position);
      TdxDocumentImportHelper(model_).Import(stream, f, nullptr, &importManager_, sourceUri);
      // Set after Import returns, so a reader that throws does not change the format a later save
      // would use.
      model_.CurrentSaveFormat = f;
      return true;
    } catch (const EAbort&) {
      // These two handlers must stay above the std::exception one, as handlers are tried in order;
      // below it, an exception derived from std::exception would be taken for an ordinary failure
      // and the next reader tried.
      throw;
    } catch (const EdxOLECryptoContainerError&) {
      throw;
    } catch (const std::exception&) {
      last = std::current_exception();
      stream.SetPosition(position);
      // Removes whatever the failed reader had already put into the model, so the next one does
      // not add to half a document.
      model_.ClearDocument();
      return false;
    }
  };
  if (format != DocumentFormat::Undefined && loaded(format)) return;
  TdxRichEditDocumentFormat detected = importManager_.DetectFormat(stream);
  // A compound file or a ZIP package that no reader could open is never plain text.
  if (detected == DocumentFormat::PlainText && format != DocumentFormat::PlainText && StartsAsContainer(stream, position))
    detected = DocumentFormat::Undefined;
  // A detected format equal to the requested one has already failed above and is not tried twice.
  if (detected != DocumentFormat::Undefined && detected != format && loaded(detected)) return;
  // Only formats that recognise the content: the plain-text stand-in of an
  // empty rating list would show a document its reader rejected as its bytes.
  for (const auto& rating : importManager_.CalculateRatings(stream, detected))
    if (rating.FRate > 0 && rating.FDocumentFormat != DocumentFormat::Undefined && rating.FDocumentFormat != format &&
        loaded(rating.FDocumentFormat))
      return;
  // Reports the error of the latest failed reader. The line after it is reached when no reader was
  // tried at all, as with an empty stream and an Undefined format.
  if (last) std::rethrow_exception(last);
  throw EdxRichEditException(kUnsupportedFormatMessage);
}

void TdxRichEditDocumentServer::LoadDocument(const std::string& fileName) {
  const std::u16string name = U(QString::fromStdString(fileName));
  // An extension no reader lists leaves the choice to the content, which
  // still falls back to plain text when no reader recognises it.
  TdxRichEditDocumentFormat format = AutodetectDocumentFormat(name, false);
  std::unique_ptr<TMemoryStream> stream = ReadWholeFile(fileName);
  // An empty file has no content to rate, so the stream overload would end in the
  // unsupported-format error. The name is asked again with the fallback on, and an empty "x.foo"
  // then goes to the plain-text importer if one is registered.
  if (format == DocumentFormat::Undefined && stream->Size() == 0) format = AutodetectDocumentFormat(name, true);
  LoadDocument(*stream, format, name);
  // Reached only if the load did not throw; after a failure the model keeps its earlier file name.
  model_.CurrentFileName = name;
}

// Saving to a stream leaves the model's current name and format alone; the overload taking a file
// name updates both.
void TdxRichEditDocumentServer::SaveDocument(TStream& stream, TdxRichEditDocumentFormat format,
                                             const std::u16string& targetUri) {
  TdxDocumentExportHelper(model_).Export(stream, format, nullptr, &exportManager_, targetUri);
}

void TdxRichEditDocumentServer::SaveDocument(const std::string& fileName) {
  std::u16string name = U(QString::fromStdString(fileName));
  TdxRichEditDocumentFormat format;
  const std::u16string extension = ImportExtensionOf(name);
  // True just for an empty extension: length 0 gives 1 < 2, length 1 gives 2 < 2. The default
  // format then supplies the extension, and the completed name is used for the target URI, the
  // file and the model.
  if (extension.size() + 1 < 2) {
    format = model_.DefaultSaveFormat;
    name.append(u".").append(TdxExportFileFormats::GetFileExtension(format));
  } else {
    // The writers decide first: a format may be written without a reader.
    format = DocumentFormat::Undefined;
    for (const auto& exporter : exportManager_.GetExporters())
      if (exporter->Filter().HasExtension(extension)) {
        format = exporter->Format();
        break;
      }
    // The importers may know an extension no exporter lists. If their format has no exporter
    // either, Export throws before the file is touched.
    if (format == DocumentFormat::Undefined) format = AutodetectDocumentFormat(name, false);
  }
  if (format == DocumentFormat::Undefined) throw EdxRichEditException(kUnsupportedFormatMessage);
  // The document is written in memory first, so a failing writer leaves the
  // file on disk untouched; the file is then replaced in one step.
  TMemoryStream output;
  SaveDocument(output, format, name);
  const auto& bytes = output.Bytes();
  ReplaceFileOrRaise(Utf8(name), bytes.data(), bytes.size());
  // Name and format change together and last, so a failed write or replacement leaves the model
  // pointing at the earlier file.
  model_.CurrentFileName = name;
  model_.CurrentSaveFormat = format;
}
