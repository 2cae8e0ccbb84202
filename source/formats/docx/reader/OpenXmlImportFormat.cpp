/*
 * Connects the DOCX importer to the import registry. LoadDocument hands the loader an options
 * object of its own, filled from the caller's, and Calculate rates a stream by its archive's entry
 * names. Registration is counted, and the element tables are built before the format can be found
 * in the registry.
 */
#include "formats/docx/reader/OpenXmlImportFormat.h"

#include "formats/common/Errors.h"
#include "formats/common/Stream.h"
#include "formats/containers/zip/ZipPackage.h"

#include <algorithm>
#include <cctype>

std::unique_ptr<IdxImporterOptions> TdxOpenXmlDocumentImporter::SetupLoading() const {
  return std::make_unique<TdxOpenXmlDocumentImporterOptions>();
}

bool TdxOpenXmlDocumentImporter::LoadDocument(richedit::DocumentModel& model, TStream& stream,
                                              IdxImporterOptions& options) {
  auto openXmlOptions = std::make_shared<TdxOpenXmlDocumentImporterOptions>();
  openXmlOptions->CopyFrom(options);
  LoadDocumentContent(model, DocumentFormat::OpenXml, stream, openXmlOptions);
  return true;
}

int32_t TdxOpenXmlDocumentImporter::Calculate(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t head[8] = {};
  const int64_t read = stream.Read(head, 8);
  stream.SetPosition(start);
  if (read < 2 || head[0] != 'P' || head[1] != 'K') return 0;
  int32_t rating = 0;
  try {
    TdxZIPStreamReader zip(stream);
    for (const TdxZIPFileEntry& entry : zip.Files()) {
      // An entry counts once even when both patterns fit: "_rels/.rels", "word/document.xml" and
      // "word/_rels/document.xml.rels" give 3.
      std::string name = entry.Name;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (name.find(".rels") != std::string::npos || name.find("document.xml") != std::string::npos) ++rating;
    }
  } catch (const EFormatError&) {
    rating = 0;
  }
  stream.SetPosition(start);
  return rating;
}

namespace {
int gRegistrations = 0;
}

void dxRegisterOpenXmlImportFormat() {
  if (gRegistrations++ > 0) return;
  dxOpenXmlBuildTables();
  TdxImportFileFormats::RegisterFileFormat<TdxImportOpenXmlFormat>();
}

void dxUnregisterOpenXmlImportFormat() {
  // A call without a registration returns before the decrement, so the counter cannot fall below
  // 0.
  if (gRegistrations == 0 || --gRegistrations > 0) return;
  TdxImportFileFormats::UnRegisterFileFormat<TdxImportOpenXmlFormat>();
}
