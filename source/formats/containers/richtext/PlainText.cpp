/*
 * Moves plain text between byte streams and the document model. Loading picks an encoding, drops a
 * byte-order mark, decodes, and hands the text to the same core that direct text assignment uses.
 * Saving walks the document with TdxPlainTextExporter, which collects everything in FText, then
 * encodes the result in one go. Note references met in the main text queue their notes, and the
 * notes are written after the body, so the body must be walked first. The interface objects adapt
 * foreign option types and forward to TdxInternalAPI, and a counter pairs registration with
 * unregistration.
 */
#include "formats/containers/richtext/PlainText.h"

#include "formats/common/Stream.h"
#include "formats/common/Utf8.h"
#include "components/richedit/model/SymbolFonts.h"
#include "components/richedit/model/TextLines.h"
#include "formats/containers/codepage/Encoding.h"

#include <QChar>

#include <algorithm>

using namespace richedit;

namespace {

const TdxFileDialogFilter& PlainTextFilter() {
  static const TdxFileDialogFilter filter(u"Text Files", u"txt");
  return filter;
}

const std::u16string kDefaultNoteFormat = u"[%d]";
const std::u16string kDefaultNoteSeparator(60, u'-');

// An empty prefix counts as no match, so an encoding without a preamble never causes bytes to be
// skipped.
bool StartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
  return !prefix.empty() && bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

void ReplaceNoBreakSpaces(std::u16string& text) {
  for (char16_t& c : text)
    if (c == u'\u00A0') c = u' ';
}

// Symbol-font characters as the Unicode characters they draw; one without
// such a character keeps (or takes) its private-area code.
bool HasPrivateAreaSymbols(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0xF020 && c <= 0xF0FF; });
}

void WriteSymbols(std::u16string& text, SymbolFont font) {
  for (char16_t& c : text) c = SymbolFontCharacter(c, font, true);
}

// All capitals as displayed: every letter that has a capital form takes it,
// one for one, so that "activité" becomes "ACTIVITÉ" and not "ACTIVITé".
void UpperCase(std::u16string& text) {
  // Works on single UTF-16 units, so the length stays the same: a surrogate half is left as it is,
  // and so is "ß", whose capital form would need two letters.
  for (char16_t& c : text) c = char16_t(QChar::toUpper(char32_t(c)));
}

}  // namespace

// Options ---------------------------------------------------------------------

TdxPlainTextDocumentImporterOptions::TdxPlainTextDocumentImporterOptions() { ActualEncoding = TdxEncoding::Default(); }

TdxPlainTextDocumentExporterOptions::TdxPlainTextDocumentExporterOptions() { ActualEncoding = TdxEncoding::Default(); }

void TdxPlainTextDocumentImporterOptions::CopyFrom(const IdxImporterOptions& source) {
  TdxDocumentImporterOptions::CopyFrom(source);
  // Only a source of this same type has the flag; with other importer options the current value
  // stays.
  if (auto* other = dynamic_cast<const TdxPlainTextDocumentImporterOptions*>(&source))
    AutoDetectEncoding = other->AutoDetectEncoding;
}

uint32_t TdxPlainTextDocumentImporterOptions::GetEncoding() const {
  // Encodings are compared by address here and in the exporter options, so the default is
  // recognised by its shared instance and not by its code page.
  return ActualEncoding == TdxEncoding::Default() ? 0 : ActualEncoding->CodePage();
}

void TdxPlainTextDocumentImporterOptions::SetEncoding(uint32_t codePage) {
  ActualEncoding = codePage == 0 ? TdxEncoding::Default() : TdxEncoding::GetEncoding(codePage);
}

void TdxPlainTextDocumentExporterOptions::CopyFrom(const IdxExporterOptions& source) {
  TdxDocumentExporterOptions::CopyFrom(source);
  // After the base copy a non-default encoding counts as named. A plain-text source then overrides
  // this guess with its own flag, which is the one way to carry over a default encoding that was
  // named on purpose.
  encodingNamed_ = ActualEncoding != TdxEncoding::Default();
  if (auto* o = dynamic_cast<const TdxPlainTextDocumentExporterOptions*>(&source)) {
    encodingNamed_ = o->encodingNamed_;
    WriteEncodingPreamble = o->WriteEncodingPreamble;
    ExportBulletsAndNumbering = o->ExportBulletsAndNumbering;
    ExportFinalParagraphMark = o->ExportFinalParagraphMark;
    ExportHiddenText = o->ExportHiddenText;
    FieldCodeStartMarker = o->FieldCodeStartMarker;
    FieldCodeEndMarker = o->FieldCodeEndMarker;
    FieldResultEndMarker = o->FieldResultEndMarker;
    FootNoteNumberStringFormat = o->FootNoteNumberStringFormat;
    EndNoteNumberStringFormat = o->EndNoteNumberStringFormat;
    FootNoteSeparator = o->FootNoteSeparator;
    EndNoteSeparator = o->EndNoteSeparator;
  }
}

uint32_t TdxPlainTextDocumentExporterOptions::GetEncoding() const {
  return ActualEncoding == TdxEncoding::Default() ? 0 : ActualEncoding->CodePage();
}

void TdxPlainTextDocumentExporterOptions::SetEncoding(uint32_t codePage) {
  ActualEncoding = codePage == 0 ? TdxEncoding::Default() : TdxEncoding::GetEncoding(codePage);
  encodingNamed_ = codePage != 0;
}

// Null selects the default without naming it, so saving may still fall back to UTF-8. Passing the
// default encoding itself does name it, and a text it cannot hold then fails to save.
void TdxPlainTextDocumentExporterOptions::SetActualEncoding(const TEncoding* encoding) {
  TdxDocumentExporterOptions::SetActualEncoding(encoding ? encoding : TdxEncoding::Default());
  encodingNamed_ = encoding != nullptr;
}

// Interface objects -----------------------------------------------------------

const TdxFileDialogFilter& TdxPlainTextDocumentImporter::Filter() const { return PlainTextFilter(); }

std::unique_ptr<IdxImporterOptions> TdxPlainTextDocumentImporter::SetupLoading() const {
  return std::make_unique<TdxPlainTextDocumentImporterOptions>();
}

bool TdxPlainTextDocumentImporter::LoadDocument(DocumentModel& model, TStream& stream, IdxImporterOptions& options) {
  auto* plain = dynamic_cast<TdxPlainTextDocumentImporterOptions*>(&options);
  TdxPlainTextDocumentImporterOptions defaults;
  // Options of another type are copied into a local plain-text object, which keeps what the base
  // options share and leaves the rest at its defaults. An encoding detected during the load is
  // then stored in that local object and not in the caller's.
  if (!plain) {
    defaults.CopyFrom(options);
    plain = &defaults;
  }
  TdxInternalAPI::LoadDocumentPlainTextContent(model, stream, *plain);
  return true;
}

int32_t TdxPlainTextDocumentImporter::Calculate(TStream& stream) {
  auto* file = dynamic_cast<TFileStream*>(&stream);
  if (!file) return 0;
  const std::string& name = file->FileName();
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.rfind('.');
  // The dot must lie in the last path component: in "/a.b/readme" the dot at 2 comes before the
  // slash at 4, so the name has no extension and rates 0.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
  return name.compare(dot, std::string::npos, ".txt") == 0 ? 0x7FFF : 0;
}

const TdxFileDialogFilter& TdxPlainTextDocumentExporter::Filter() const { return PlainTextFilter(); }

std::unique_ptr<IdxExporterOptions> TdxPlainTextDocumentExporter::SetupSaving() const {
  return std::make_unique<TdxPlainTextDocumentExporterOptions>();
}

bool TdxPlainTextDocumentExporter::SaveDocument(DocumentModel& model, TStream& stream, IdxExporterOptions& options) {
  auto* plain = dynamic_cast<TdxPlainTextDocumentExporterOptions*>(&options);
  TdxPlainTextDocumentExporterOptions defaults;
  // Same adaptation as in LoadDocument: foreign options are copied, and the caller's object stays
  // as it was.
  if (!plain) {
    defaults.CopyFrom(options);
    plain = &defaults;
  }
  TdxInternalAPI::SaveDocumentPlainTextContent(model, stream, *plain);
  return true;
}

// Load and save roads ---------------------------------------------------------

void TdxInternalAPI::LoadDocumentPlainTextContent(DocumentModel& model, TStream& stream,
                                                  TdxPlainTextDocumentImporterOptions& options) {
  // The handler runs before the encoding is looked at, so it can still choose one or turn
  // detection off.
  if (model.BeforeImport) model.BeforeImport(DocumentFormat::PlainText, &options);
  const TEncoding* detected = nullptr;
  // Detection runs only while the encoding is the default one; an encoding chosen by the caller or
  // the handler wins. The pointer stays null when detection is skipped or finds nothing, and the
  // mark handling below depends on that.
  if (options.AutoDetectEncoding && options.ActualEncoding == TdxEncoding::Default()) {
    detected = TdxEncoding::DetectEncoding(stream);
    if (detected) options.ActualEncoding = detected;
  }
  if (!options.ActualEncoding) options.ActualEncoding = TdxEncoding::Default();
  // Read outside the try block, so a stream error reaches the caller as it is and is not reported
  // as an invalid text file.
  std::vector<uint8_t> bytes = stream.ReadAll();
  try {
    size_t skip = 0;
    // With no detected encoding the known marks are matched by their bytes, whatever encoding will
    // decode the rest: the bytes EF BB BF 41 skip 3 and decode only 41. A detected encoding drops
    // nothing but its own preamble.
    if (!detected) {
      if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) skip = 3;
      else if (StartsWith(bytes, {0xFF, 0xFE}) || StartsWith(bytes, {0xFE, 0xFF})) skip = 2;
    } else if (StartsWith(bytes, detected->GetPreamble())) {
      skip = detected->GetPreamble().size();
    }
    std::u16string text = options.ActualEncoding->GetString(bytes.data() + skip, bytes.size() - skip);
    // Swapping with an empty vector releases the memory, which clear() need not do, so the raw
    // bytes are gone before the model is filled.
    std::vector<uint8_t>().swap(bytes);
    SetDocumentPlainTextContentCore(model, std::move(text));
  } catch (const EAbort&) {
    // An abort passes through unchanged, so a cancelled load is not reported as a damaged file.
    throw;
  } catch (const std::exception& error) {
    throw EdxRichEditException(std::string("The file is not a valid plain text file: ") + error.what());
  }
}

void TdxInternalAPI::SetDocumentPlainTextContent(DocumentModel& model, std::u16string_view text) {
  // The text is already UTF-16, so no encoding is applied; the options exist for the BeforeImport
  // handler and are not passed on to the core.
  TdxPlainTextDocumentImporterOptions options;
  if (auto* stored = dynamic_cast<const IdxImporterOptions*>(model.PredefinedOptions(true, DocumentFormat::PlainText)))
    options.CopyFrom(*stored);
  if (model.BeforeImport) model.BeforeImport(DocumentFormat::PlainText, &options);
  SetDocumentPlainTextContentCore(model, std::u16string(text));
}

void TdxInternalAPI::SetDocumentPlainTextContentCore(DocumentModel& model, std::u16string text) {
  model.BeginSetContent();
  // The destructor closes the content change on every way out, including an exception from the
  // steps below, so that BeginSetContent is always matched.
  struct EndContent {
    DocumentModel& model;
    ~EndContent() { model.EndSetContent(false); }
  } end{model};
  // Without paragraphs each line break becomes one space. Two different break characters in a row
  // count as one break, two equal ones as two: "a\r\nb" gives "a b", while "a\n\nb" gives two
  // spaces. U+001D is turned into a carriage return only on output, so this loop does not take it
  // for a break.
  if (!model.DocumentCapabilities.ParagraphsAllowed) {
    std::u16string flat;
    flat.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      if (c == u'\r' || c == u'\n') {
        if (i + 1 < text.size() && (text[i + 1] == u'\r' || text[i + 1] == u'\n') && text[i + 1] != c) ++i;
        flat += u' ';
      } else {
        flat += c == u'\u001D' ? u'\r' : c;
      }
    }
    text.swap(flat);
  }
  // Only line feeds are counted: "a\r\nb" has one, and AssignLines receives 2. The count is taken
  // after flattening, so it is 1 in total when paragraphs are not allowed.
  size_t breaks = 0;
  for (char16_t& c : text) {
    if (c == u'\u001D') c = u'\r';
    else if (c == u'\u00A0') c = u' ';
    breaks += c == u'\n';
  }
  // A NUL is kept as a character: it does not end the text, so nothing after it is lost.
  PieceTable& table = model.MainPieceTable();
  // The new text takes the character properties and style of the table's first run, so the table
  // must already hold a run when this is called.
  const Run& first = table.Runs().front();
  table.AssignLines(std::move(text), breaks + 1, first.CharacterPropertiesIndex, first.CharacterStyleIndex);
}

void TdxInternalAPI::SaveDocumentPlainTextContent(DocumentModel& model, TStream& stream,
                                                  TdxPlainTextDocumentExporterOptions& options) {
  if (model.BeforeExport) model.BeforeExport(DocumentFormat::PlainText, &options);
  // The caller owns the options, so the deleter does nothing. The pointer is valid only as long as
  // the caller's object, and the exporter that shares it is destroyed within this function.
  std::shared_ptr<TdxPlainTextDocumentExporterOptions> shared(&options, [](auto*) {});
  std::unique_ptr<TdxCustomDocumentModelExporter> exporter =
      TdxExportFileFormats::GetExporter(DocumentFormat::PlainText, model, shared);
  // Used when the registry yields no exporter, so saving does not depend on the format being
  // registered.
  if (!exporter) exporter = std::make_unique<TdxPlainTextExporter>(&model, shared);
  std::u16string text = exporter->ExportSaveMemory();
  exporter.reset();
  // No character is dropped: a text the default encoding cannot hold is
  // written as UTF-8 with its mark, which the reader detects; an encoding the
  // caller named fails before anything is written.
  const TEncoding* encoding = options.ActualEncoding;
  bool preamble = options.WriteEncodingPreamble;
  if (!dxCanEncodeLossless(encoding, text)) {
    if (options.EncodingNamed())
      throw EdxRichEditException("The text holds characters that code page " + std::to_string(encoding->CodePage()) +
                                 " (" + dxUtf16ToUtf8(encoding->EncodingName()) + ") cannot store");
    // Only the local variables change: the mark and the bytes below both follow the fallback,
    // while the caller's options keep their encoding.
    encoding = TdxEncoding::UTF8();
    preamble = true;
  }
  if (preamble) {
    const std::vector<uint8_t> mark = encoding->GetPreamble();
    if (!mark.empty()) stream.WriteBuffer(mark.data(), int64_t(mark.size()));
  }
  const std::vector<uint8_t> bytes = encoding->GetBytes(text);
  // An empty text writes nothing here, so the output is then the mark alone, or nothing at all
  // without a preamble.
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  if (model.AfterExport) model.AfterExport(DocumentFormat::PlainText, &options);
}

std::u16string TdxInternalAPI::GetDocumentPlainTextContent(DocumentModel& model, TdxPlainTextDocumentExporterOptions* options) {
  // Options given by the caller are used directly, and neither the BeforeExport nor the
  // AfterExport handler is called.
  if (options) {
    std::shared_ptr<TdxPlainTextDocumentExporterOptions> shared(options, [](auto*) {});
    return TdxPlainTextExporter(&model, shared).ExportSaveMemory();
  }
  // Handlers receive a fresh copy, so the changes they make to these settings last for this call
  // only and do not reach the model's stored options.
  auto defaults = std::make_shared<TdxPlainTextDocumentExporterOptions>();
  if (auto* stored = dynamic_cast<const IdxExporterOptions*>(model.PredefinedOptions(false, DocumentFormat::PlainText)))
    defaults->CopyFrom(*stored);
  if (model.BeforeExport) model.BeforeExport(DocumentFormat::PlainText, defaults.get());
  std::u16string text = TdxPlainTextExporter(&model, defaults).ExportSaveMemory();
  if (model.AfterExport) model.AfterExport(DocumentFormat::PlainText, defaults.get());
  return text;
}

// Writer ----------------------------------------------------------------------

TdxPlainTextExporter::TdxPlainTextExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options)
    : TdxDocumentModelExporter(model, options) {
  // FPlainTextOptions does not own its target: it points into the options passed in or into
  // ownOptions_. Null options fail the cast as well and end up with plain defaults.
  FPlainTextOptions = dynamic_cast<const TdxPlainTextDocumentExporterOptions*>(options.get());
  if (!FPlainTextOptions) {
    ownOptions_ = std::make_shared<TdxPlainTextDocumentExporterOptions>();
    if (options) ownOptions_->CopyFrom(*options);
    FPlainTextOptions = ownOptions_.get();
  }
}

TdxChunkedStringBuilder TdxPlainTextExporter::ExportSaveMemory() {
  FText.clear();
  TdxDocumentModelExporter::Export();
  // Exactly one closing break is removed, and a two-character pair counts as one: "a\r\n" becomes
  // "a", and "a\r\n\r\n" becomes "a\r\n". A text of one character is handled apart because the
  // general case reads the last two.
  const size_t length = FText.size();
  auto isBreak = [](char16_t c) { return c == u'\r' || c == u'\n'; };
  if (length == 1 && isBreak(FText[0])) {
    FText.clear();
  } else if (length >= 2) {
    const char16_t a = FText[length - 2], b = FText[length - 1];
    if ((a == u'\r' && b == u'\n') || (a == u'\n' && b == u'\r'))
      FText.resize(length - 2);
    else if (isBreak(b))
      FText.resize(length - 1);
  }
  return std::move(FText);
}

void TdxPlainTextExporter::ExportDocument() {
  // The body walk fills both note lists through ExportNoteReference, so it has to come before the
  // notes are written.
  TdxDocumentModelExporter::ExportDocument();
  ExportNotes(FFootNoteExportInfos, FPlainTextOptions->FootNoteSeparator);
  ExportNotes(FEndNoteExportInfos, FPlainTextOptions->EndNoteSeparator);
}

void TdxPlainTextExporter::ExportNotes(const std::vector<TdxFootNoteExportInfo>& notes, const std::u16string& separator) {
  // Without notes not even the separator is written.
  if (notes.empty()) return;
  FText += separator.empty() ? kDefaultNoteSeparator : separator;
  FText += u"\r\n";
  // ExportNoteReference appends to a list only while the main piece table is current; an append to
  // this list during the loop would invalidate the iteration.
  for (const TdxFootNoteExportInfo& info : notes)
    if (info.FNote) PerformExportPieceTable(*info.FNote, [this] { ExportPieceTable(); });
}

void TdxPlainTextExporter::ExportFootNoteRun(const Run& run) { ExportNoteReference(run, true); }
void TdxPlainTextExporter::ExportEndNoteRun(const Run& run) { ExportNoteReference(run, false); }

void TdxPlainTextExporter::ExportNoteReference(const Run& run, bool foot) {
  const auto& capabilities = DocumentModel().DocumentCapabilities;
  // A note kind the model does not allow leaves neither a reference nor a list entry, so its text
  // is not written at the end either.
  if (!(foot ? capabilities.FootNotesAllowed : capabilities.EndNotesAllowed)) return;
  const std::u16string& chosen = foot ? FPlainTextOptions->FootNoteNumberStringFormat : FPlainTextOptions->EndNoteNumberStringFormat;
  const std::u16string& format = chosen.empty() ? kDefaultNoteFormat : chosen;
  auto& list = foot ? FFootNoteExportInfos : FEndNoteExportInfos;
  // In the main text a reference creates the list entry, whose id is its position from 0. In a
  // note's own text the mark looks up that entry again, so both places show the same number; with
  // no entry found, nothing is written.
  if (FPieceTable->IsMain()) {
    foot ? TdxDocumentModelExporter::ExportFootNoteRun(run) : TdxDocumentModelExporter::ExportEndNoteRun(run);
    TdxFootNoteExportInfo info = foot ? CreateFootNoteExportInfo(run) : CreateEndNoteExportInfo(run);
    info.FId = int32_t(list.size());
    list.push_back(info);
    ExportFootNoteRunReference(list.back(), format);
  } else if (const TdxFootNoteExportInfo* info = FindNoteExportInfo(list, *FPieceTable)) {
    ExportFootNoteRunReference(*info, format);
  }
}

void TdxPlainTextExporter::ExportFootNoteRunReference(const TdxFootNoteExportInfo& info, const std::u16string& format) {
  FText += dxFormatNoteReference(format, info.FNumberText, info.FNumber, info.FId);
}

void TdxPlainTextExporter::ExportFieldCodeStartRun(const Run& run) {
  TdxDocumentModelExporter::ExportFieldCodeStartRun(run);
  // The marker is written only when hidden text is exported; the same test guards the other two
  // field markers.
  if (ShouldExportHiddenText()) FText += FPlainTextOptions->FieldCodeStartMarker;
}

void TdxPlainTextExporter::ExportFieldCodeEndRun(const Run& run) {
  TdxDocumentModelExporter::ExportFieldCodeEndRun(run);
  if (ShouldExportHiddenText()) FText += FPlainTextOptions->FieldCodeEndMarker;
}

void TdxPlainTextExporter::ExportFieldResultEndRun(const Run&) {
  if (ShouldExportHiddenText()) FText += FPlainTextOptions->FieldResultEndMarker;
}

int32_t TdxPlainTextExporter::ExportParagraph(int32_t paragraphIndex) {
  const Paragraph& paragraph = FPieceTable->Paragraphs()[size_t(paragraphIndex)];
  // The label is appended before the base class handles the paragraph, so it stands in front of
  // the paragraph's text. A list index beyond the model's numbering lists gets no label.
  if (FPlainTextOptions->ExportBulletsAndNumbering && paragraph.IsInList() &&
      paragraph.NumberingListIndex < int32_t(DocumentModel().NumberingLists.size())) {
    std::u16string label = GetNumberingListTextWithSeparator(paragraph);
    WriteSymbols(label, SymbolFont::None);
    FText += label;
  }
  return TdxDocumentModelExporter::ExportParagraph(paragraphIndex);
}

void TdxPlainTextExporter::ExportTextRun(const Run& run) {
  std::u16string_view source = FPieceTable->GetPlainText(run);
  // Backing store for the changed text. The view is redirected to it below, so it must live until
  // the last use of the view; a run that needs no change is read without a copy.
  std::u16string changed;
  const CharacterProperties properties = DocumentModel().MergedCharacterProperties(*FPieceTable, run);
  const SymbolFont font = SymbolFontOf(properties.FontName);
  // Private-area codes are mapped even when the run's font is not a symbol font.
  const bool symbols = font != SymbolFont::None || HasPrivateAreaSymbols(source);
  if (properties.AllCaps || symbols || source.find(u'\u00A0') != std::u16string_view::npos) {
    changed.assign(source);
    // The order matters: a no-break space reaches the symbol mapping as an ordinary space, and
    // capitals are applied last, to the characters already mapped.
    ReplaceNoBreakSpaces(changed);
    if (symbols) WriteSymbols(changed, font);
    if (properties.AllCaps) UpperCase(changed);
    source = changed;
  }
  // Breaks are written before the second and later lines, so whatever break the run held comes out
  // as CR LF: "a\nb" becomes "a\r\nb". A break that closes the run has no line after it and is
  // added separately below.
  bool first = true;
  ForEachLine(
      source,
      [&](std::u16string_view line) {
        if (!first) FText += u"\r\n";
        FText += line;
        first = false;
      },
      [] {});
  if (!source.empty() && (source.back() == u'\r' || source.back() == u'\n')) FText += u"\r\n";
}

// Registration ----------------------------------------------------------------

namespace {
int gPlainTextRegistrations = 0;
}

void dxRegisterPlainTextFormat() {
  // Only the first call registers; later ones just raise the count.
  if (gPlainTextRegistrations++ > 0) return;
  TdxImportFileFormats::RegisterFileFormat<TdxImportPlainTextFormat>();
  TdxExportFileFormats::RegisterFileFormat<TdxExportPlainTextFormat>();
}

void dxUnregisterPlainTextFormat() {
  // At 0 the test stops before the decrement, so a surplus call cannot make the count negative.
  // After two registrations the first call here leaves 1 and keeps the formats.
  if (gPlainTextRegistrations == 0 || --gPlainTextRegistrations > 0) return;
  TdxImportFileFormats::UnRegisterFileFormat<TdxImportPlainTextFormat>();
  TdxExportFileFormats::UnRegisterFileFormat<TdxExportPlainTextFormat>();
}

// Arguments are numbered 0 for the number text, 1 for the number and 2 for the id. A plain
// conversion takes the one after the last used, so "%s (%d)" over "iv", 4, 0 gives "iv (4)".
std::u16string dxFormatNoteReference(std::u16string_view format, const std::u16string& numberText, int32_t number, int32_t id) {
  auto toText = [](int32_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  };
  const std::u16string args[3] = {numberText, toText(number), toText(id)};
  std::u16string out;
  int next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end has nothing to convert and is copied.
    if (format[i] != u'%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    int index = -1;
    if (j < format.size() && format[j] >= u'0' && format[j] <= u'9') {
      size_t k = j;
      // Reading stops once the value reaches 100, so a long row of digits cannot overflow: it
      // never exceeds 999.
      int value = 0;
      while (k < format.size() && format[k] >= u'0' && format[k] <= u'9' && value < 100) value = value * 10 + (format[k++] - u'0');
      // Digits count as an index only with a colon after them. In "%3d" the position stays on the
      // digit, no conversion is recognised, and the text comes out unchanged.
      if (k < format.size() && format[k] == u':') {
        index = value;
        j = k + 1;
      }
    }
    if (j < format.size() && (format[j] == u's' || format[j] == u'd')) {
      const int use = index >= 0 ? index : next;
      // An index above 2 prints nothing, but the conversion is still consumed. An explicit index
      // also moves the sequence: "%1:s %s" with number 4 and id 0 gives "4 0".
      if (use >= 0 && use < 3) out += args[use];
      next = use + 1;
      i = j;
    } else {
      // Only the percent sign is copied; the loop then treats the characters after it as ordinary
      // text.
      out += format[i];
    }
  }
  return out;
}
