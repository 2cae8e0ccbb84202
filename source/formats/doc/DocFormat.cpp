/*
 * Connects the doc reader to the import registry and decides from a stream's first bytes whether
 * that reader should take it. Calculate rates the stream, SetupLoading supplies options, and
 * LoadDocument turns down old Word files before passing the stream and a private copy of the
 * options on. The registered format object then creates the TdxDocImporter that does the reading.
 */
#include "formats/doc/DocFormat.h"

#include "formats/common/Stream.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/doc/DocExporter.h"
#include "formats/doc/DocErrors.h"
#include "formats/doc/DocImporter.h"

void TdxDocDocumentImporterOptions::CopyFrom(const IdxImporterOptions& source) {
  TdxDocumentImporterOptions::CopyFrom(source);
  // Options of another type pass on just their base part; the three flags here keep their present
  // values.
  if (auto doc = dynamic_cast<const TdxDocDocumentImporterOptions*>(&source)) {
    IgnoreDeletedText = doc->IgnoreDeletedText;
    KeepBookmarksForRemovedRanges = doc->KeepBookmarksForRemovedRanges;
    KeepPermissionsForRemovedRanges = doc->KeepPermissionsForRemovedRanges;
  }
}

void TdxDocDocumentImporterOptions::Reset() {
  IgnoreDeletedText = true;
  KeepBookmarksForRemovedRanges = true;
  KeepPermissionsForRemovedRanges = true;
}

namespace {

// Word for Windows 1.x and 2.x files are no compound files: their FIB stands
// at the start, its identifier A59B or A5DB, then a version below Word 97's.
bool StartsAsOldWordFile(TStream& stream) {
  static constexpr uint8_t kWord1[2] = {0x9B, 0xA5};
  static constexpr uint8_t kWord2[2] = {0xDB, 0xA5};
  TdxImportStreamProbe probe(&stream);
  if (!probe.StartsWith(kWord1, 1) && !probe.StartsWith(kWord2, 1)) return false;
  uint8_t head[4] = {};
  const bool read = stream.Read(head, 4) == 4;
  probe.Restore();
  // The version is read low byte first: bytes 2D 00 give 0x2D, which is within 0x69.
  return read && uint16_t(head[2] | head[3] << 8) <= 0x69;
}

}  // namespace

int32_t TdxDocDocumentImporter::Calculate(TStream& stream) {
  static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  TdxImportStreamProbe probe(&stream);
  return probe.StartsWith(kSignature, 7) || StartsAsOldWordFile(stream) ? kSignatureRating : 0;
}

std::unique_ptr<IdxImporterOptions> TdxDocDocumentImporter::SetupLoading() const {
  return std::make_unique<TdxDocDocumentImporterOptions>();
}

bool TdxDocDocumentImporter::LoadDocument(richedit::DocumentModel& model, TStream& stream, IdxImporterOptions& options) {
  if (StartsAsOldWordFile(stream)) throw EInvalidOperation(kOldDocVersionMessage);
  // Stays null when the caller's options are of another type. Otherwise it owns a copy, since the
  // caller's object comes by reference and cannot be shared.
  std::shared_ptr<IdxImporterOptions> docOptions;
  if (auto doc = dynamic_cast<TdxDocDocumentImporterOptions*>(&options)) {
    auto copy = std::make_shared<TdxDocDocumentImporterOptions>();
    copy->CopyFrom(*doc);
    docOptions = copy;
  }
  LoadDocumentContent(model, richedit::DocumentFormat::Doc, stream, docOptions);
  return true;
}

std::unique_ptr<TdxDocumentModelImporter> TdxImportDocFormat::GetImporter(richedit::DocumentModel& model,
                                                                         std::shared_ptr<IdxImporterOptions> options) const {
  return std::make_unique<TdxDocImporter>(model, std::move(options));
}

namespace {
int gDocRegistrations = 0;
}  // namespace

void dxRegisterDocFormat() {
  // After two registrations the count is 2: the first unregister returns at 1, the second reaches
  // 0 and withdraws both formats.
  if (gDocRegistrations++ > 0) return;
  TdxImportFileFormats::RegisterFileFormat<TdxImportDocFormat>();
  dxRegisterDocExportFormat();
}

void dxUnregisterDocFormat() {
  // Testing for 0 first keeps an unmatched call from taking the count below zero.
  if (gDocRegistrations == 0 || --gDocRegistrations > 0) return;
  TdxImportFileFormats::UnRegisterFileFormat<TdxImportDocFormat>();
  dxUnregisterDocExportFormat();
}
