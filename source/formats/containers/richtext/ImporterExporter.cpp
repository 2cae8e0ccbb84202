/*
 * Carries the common part of loading and saving, while the format's own reader or writer does the
 * parsing or output in an override. A load from a file name is buffered in memory and goes on to
 * the stream version, which wraps ImportCore in progress messages. The option classes copy between
 * formats through their interfaces and fall back to the ANSI encoding.
 */
#include "formats/containers/richtext/ImporterExporter.h"

#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"

// The formats that name their code page (RTF, HTML) start from the ANSI one.
TdxDocumentImporterOptions::TdxDocumentImporterOptions() : ActualEncoding(TdxEncoding::ANSI()) {}

void TdxDocumentImporterOptions::CopyFrom(const IdxImporterOptions& source) {
  SourceUri = source.GetSourceUri();
  // Options of another kind, such as those for pictures, share only the address; the other
  // settings then keep their present values.
  if (auto* other = dynamic_cast<const TdxDocumentImporterOptions*>(&source)) {
    ActualEncoding = other->ActualEncoding;
    LineBreakSubstitute = other->LineBreakSubstitute;
    UpdateField = other->UpdateField;
  }
}

TdxDocumentExporterOptions::TdxDocumentExporterOptions() : ActualEncoding(TdxEncoding::ANSI()) {}

void TdxDocumentExporterOptions::CopyFrom(const IdxExporterOptions& source) {
  TargetUri = source.GetTargetUri();
  // Goes through the setter so that a source without an encoding gives ANSI and not null.
  SetActualEncoding(source.GetActualEncoding());
}

void TdxDocumentExporterOptions::SetActualEncoding(const TEncoding* encoding) {
  ActualEncoding = encoding ? encoding : TdxEncoding::ANSI();
}

void TdxProgressIndication::Begin(std::u16string_view displayName, int64_t minimum, int64_t maximum, int64_t current) {
  if (model_.Progress) model_.Progress->Begin(displayName, minimum, maximum, current);
}

void TdxProgressIndication::SetProgress(int64_t value) {
  if (model_.Progress) model_.Progress->SetProgress(value);
}

void TdxProgressIndication::End() {
  if (model_.Progress) model_.Progress->End();
}

TdxDocumentModelImporter::TdxDocumentModelImporter(richedit::DocumentModel& model,
                                                   std::shared_ptr<IdxImporterOptions> options)
    : FDocumentModel(&model), FOptions(std::move(options)), FProgressIndication(model) {}

void TdxDocumentModelImporter::Import(TStream* stream) {
  if (!stream) throw EdxRichEditException("'nil' is not a valid value for 'stream'");
  const int64_t size = stream->Size();
  const int64_t position = stream->Position();
  FProgressIndication.Begin(u"Loading...", position, size - position, position);
  try {
    ImportCore(*stream);
  } catch (...) {
    FProgressIndication.End();
    throw;
  }
  FProgressIndication.End();
}

void TdxDocumentModelImporter::Import(const std::string& fileName) {
  TMemoryStream memory;
  {
    TFileStream file(fileName, TFileStream::Mode::Read);
    memory.CopyFrom(file, 0);
  }
  // Copying leaves the position after the data, and Import reads from the current position.
  memory.SetPosition(0);
  Import(&memory);
}

TdxCustomDocumentModelExporter::TdxCustomDocumentModelExporter(richedit::DocumentModel* model,
                                                               std::shared_ptr<IdxExporterOptions> options)
    : FDocumentModel(model ? model : throw EArgumentNilException("ADocumentModel")),
      FOptions(std::move(options)),
      FProgressIndication(*model) {}

TdxChunkedStringBuilder TdxCustomDocumentModelExporter::ExportSaveMemory() {
  throw ENotSupportedException(std::string(ClassName()) + " doesn't implement ExportSaveMemory");
}
