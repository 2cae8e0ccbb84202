/*
 * Decides how the bytes of an HTML stream become text, and connects the importer to the format
 * registry. A byte-order mark settles the encoding when the stream is opened. Without one, the
 * parser works on text that stands for raw bytes, and each piece is decoded later with the
 * encoding in force then, which options, detection or a meta charset may have set. Recognition
 * reads just enough of the stream to judge its first element, and registration is counted so that
 * paired calls can nest.
 */
#include "formats/html/HtmlFormat.h"

#include "formats/common/Limits.h"
#include "formats/common/SplitText.h"
#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/html/CssSelector.h"
#include "formats/html/HtmlImporter.h"
#include "formats/html/HtmlText.h"

#include <algorithm>

namespace {

// Stands for "no byte-order mark found" and is compared by address. Text read with it represents
// bytes, which ApplyEncoding takes back from the characters.
const TEncoding* EmptyEncoding() { return TdxEncoding::GetEncoding(42); }

// Bytes from the stream's position, at most limit of them.
std::vector<uint8_t> ReadBytes(TStream& stream, int64_t limit) {
  const int64_t remaining = std::max<int64_t>(0, stream.Size() - stream.Position());
  const int64_t count = std::min(remaining, limit);
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  int64_t got = 0;
  // Read may return less than asked, so it is repeated until it gives nothing more; the buffer is
  // then cut to what arrived.
  while (got < count) {
    const int64_t n = stream.Read(bytes.data() + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

std::u16string Decode(const TEncoding* encoding, const std::vector<uint8_t>& bytes) {
  return encoding->GetString(bytes.data(), bytes.size());
}

}  // namespace

// ---- options -----------------------------------------------------------------------

TdxHtmlDocumentImporterOptions::TdxHtmlDocumentImporterOptions() { ActualEncoding = TdxEncoding::UTF8(); }

void TdxHtmlDocumentImporterOptions::CopyFrom(const IdxImporterOptions& source) {
  TdxDocumentImporterOptions::CopyFrom(source);
  // Options of another format supply only the common part, and the HTML settings keep their
  // values.
  if (auto* o = dynamic_cast<const TdxHtmlDocumentImporterOptions*>(&source)) {
    AutoDetectEncoding = o->AutoDetectEncoding;
    IgnoreMetaCharset = o->IgnoreMetaCharset;
    IgnoreFloatProperty = o->IgnoreFloatProperty;
    ReplaceSpaceWithNonBreakingSpaceInsidePre = o->ReplaceSpaceWithNonBreakingSpaceInsidePre;
    AsyncImageLoading = o->AsyncImageLoading;
    ExternalResourceTimeout = o->ExternalResourceTimeout;
    DefaultTableCellSpacing = o->DefaultTableCellSpacing;
    DefaultTableCellMarging = o->DefaultTableCellMarging;
    DefaultAsyncImageLoading = o->DefaultAsyncImageLoading;
    // Without this flag, a copy of options with UTF-8 chosen on purpose would look like the
    // default and allow detection.
    encodingChosen_ = o->encodingChosen_;
  }
}

uint32_t TdxHtmlDocumentImporterOptions::GetEncoding() const { return ActualEncoding->CodePage(); }

void TdxHtmlDocumentImporterOptions::SetEncoding(uint32_t codePage) {
  ActualEncoding = TdxEncoding::GetEncoding(codePage);
  encodingChosen_ = true;
}

// Tells an explicit choice of UTF-8 from the constructor's UTF-8; only the latter may be
// overridden by detection.
bool TdxHtmlDocumentImporterOptions::IsDefaultEncoding() const {
  return !encodingChosen_ && ActualEncoding == TdxEncoding::UTF8();
}

// ---- decoding ----------------------------------------------------------------------

TdxHtmlContentDecoder::TdxHtmlContentDecoder(const TdxHtmlDocumentImporterOptions& options)
    : options_(options), FEncoding(options.ActualEncoding ? options.ActualEncoding : TdxEncoding::UTF8()) {}

// Leaves the stream just after the mark, or where it was if there is none, so it must be able to
// seek. For the bytes FF FE 41, three are read, the mark takes two and the stream steps back one.
const TEncoding* TdxHtmlContentDecoder::GetDefaultEncoding(TStream& stream) {
  const int64_t remaining = stream.Size() - stream.Position();
  if (remaining < 2) return EmptyEncoding();
  const std::vector<uint8_t> head = ReadBytes(stream, 3);
  const TEncoding* encoding = EmptyEncoding();
  size_t preamble = 0;
  if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    encoding = TdxEncoding::UTF8();
    preamble = 3;
  } else if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    encoding = TdxEncoding::Unicode();
    preamble = 2;
  } else if (head.size() >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
    encoding = TdxEncoding::BigEndianUnicode();
    preamble = 2;
  }
  stream.Seek(-int64_t(head.size() - preamble), TSeekOrigin::soCurrent);
  return encoding;
}

TdxTextReader TdxHtmlContentDecoder::OpenReader(TStream& stream) {
  const TEncoding* encoding = GetDefaultEncoding(stream);
  // With a mark the reader already holds real characters; decoding them again as bytes would spoil
  // them.
  FSuppressEncoding = encoding != EmptyEncoding();
  // Checked before reading, because ReadBytes would silently cut a longer stream at the limit.
  if (stream.Size() - stream.Position() > limits::kMaxInMemoryBytes) throw EInvalidOperation("Invalid HTML file");
  return TdxTextReader(Decode(encoding, ReadBytes(stream, limits::kMaxInMemoryBytes)));
}

void TdxHtmlContentDecoder::DetectEncoding(const TdxHtmlParser& parser) {
  // An encoding chosen by the caller wins over detection; a null result below leaves the current
  // one.
  if (!options_.AutoDetectEncoding || !options_.IsDefaultEncoding()) return;
  if (const TEncoding* detected = parser.DetectEncoding()) FEncoding = detected;
}

void TdxHtmlContentDecoder::ApplyMetaCharset(std::u16string_view charset) {
  if (charset.empty() || options_.IgnoreMetaCharset) return;
  // An unknown charset name gives null and changes nothing.
  if (const TEncoding* encoding = TdxEncoding::GetEncoding(charset)) SetCodePage(encoding->CodePage());
}

uint32_t TdxHtmlContentDecoder::GetCodePage() const { return FEncoding->CodePage(); }

void TdxHtmlContentDecoder::SetCodePage(uint32_t codePage) {
  if (codePage != GetCodePage()) FEncoding = TdxEncoding::GetEncoding(codePage);
}

// Each character is narrowed to the byte it stands for. If the current encoding makes no
// characters of the bytes, one detected from this piece is tried, and failing that the text is
// returned as it came.
std::u16string TdxHtmlContentDecoder::ApplyEncoding(std::u16string_view contentText) const {
  std::vector<uint8_t> bytes(contentText.size());
  for (size_t i = 0; i < contentText.size(); ++i) bytes[i] = uint8_t(contentText[i]);
  if (FEncoding->GetCharCount(bytes.data(), bytes.size()) > 0) return FEncoding->GetString(bytes);
  if (const TEncoding* detected = TdxEncoding::DetectEncoding(bytes.data(), 0, bytes.size()))
    if (detected->GetCharCount(bytes.data(), bytes.size()) > 0) return detected->GetString(bytes);
  return std::u16string(contentText);
}

std::u16string TdxHtmlContentDecoder::DecodeStringContent(std::u16string_view contentText) const {
  if (contentText.empty()) return {};
  if (FSuppressEncoding) return ResolveCharacterReferences(std::u16string(contentText));
  std::u16string decoded;
  if (DecodeWithCurrentTag(contentText, decoded)) return decoded;
  // References are resolved after decoding: a reference to U+20AC resolved earlier would be
  // narrowed to the byte AC.
  return ResolveCharacterReferences(ApplyEncoding(contentText));
}

// The last match in attribute order wins, and an empty result means no charset. A CONTENT of
// "text/html; charset=utf-8" is split at the semicolon, and its second part supplies utf-8.
std::u16string GetMetaCharset(const TdxTag& tag, const TdxHtmlContentDecoder& decoder) {
  std::u16string charset;
  for (const TdxAttribute& attribute : tag.Attributes()) {
    if (attribute.FName == u"CHARSET") {
      charset = decoder.DecodeStringContent(attribute.FValue);
    } else if (attribute.FName == u"CONTENT") {
      const std::u16string value = decoder.DecodeStringContent(attribute.FValue);
      for (std::u16string_view part : SplitAt(value, u';')) {
        TdxSelectorAttribute parsed;
        if (ParseAttributeCondition(part, parsed) && parsed.FAttributeName == u"CHARSET" &&
            parsed.FAttributeConnector == u"=")
          charset = parsed.FAttributeValue;
      }
    }
  }
  return charset;
}

std::u16string ReadStyleSheetText(TStream& stream) {
  const TEncoding* encoding = TdxHtmlContentDecoder::GetDefaultEncoding(stream);
  // A style sheet is decoded here once and for all, with no later step to turn bytes into
  // characters, so text without a mark is taken as UTF-8.
  if (encoding == EmptyEncoding()) encoding = TdxEncoding::UTF8();
  if (stream.Size() - stream.Position() > limits::kMaxInMemoryBytes) throw EInvalidOperation("Invalid HTML file");
  return Decode(encoding, ReadBytes(stream, limits::kMaxInMemoryBytes));
}

// ---- the format's importer interface -----------------------------------------------

const TdxFileDialogFilter& TdxHtmlDocumentImporter::Filter() const { return TdxFileDialogFilter::Html(); }

std::unique_ptr<IdxImporterOptions> TdxHtmlDocumentImporter::SetupLoading() const {
  return std::make_unique<TdxHtmlDocumentImporterOptions>();
}

bool TdxHtmlDocumentImporter::LoadDocument(richedit::DocumentModel& model, TStream& stream,
                                           IdxImporterOptions& options) {
  std::shared_ptr<IdxImporterOptions> shared;
  // The caller keeps ownership, so the deleter does nothing and the options must outlive the load.
  // Options of another type are passed on as null.
  if (dynamic_cast<TdxHtmlDocumentImporterOptions*>(&options)) shared.reset(&options, [](IdxImporterOptions*) {});
  LoadDocumentContent(model, DocumentFormat::Html, stream, shared);
  return true;
}

int32_t TdxHtmlDocumentImporter::Calculate(TStream& stream) {
  try {
    TdxHtmlParser parser;
    const TEncoding* encoding = TdxHtmlContentDecoder::GetDefaultEncoding(stream);
    const int64_t start = stream.Position();
    const int64_t remaining = stream.Size() - start;
    // The reader holds 65,536 characters; an element longer than that is read on.
    for (int64_t chunk = 65536 * 4;; chunk *= 4) {
      stream.SetPosition(start);
      const std::vector<uint8_t> bytes = ReadBytes(stream, chunk);
      TdxTextReader reader(Decode(encoding, bytes));
      if (reader.Peek() != u'<') return 0;
      TdxHtmlElementRef element = parser.ParseNext(reader);
      if (!element) return 0;
      const TdxHtmlElementType type = element->ElementType();
      // Content that reaches the end of a partial chunk may be a tag cut off in the middle, so it
      // is judged only with more bytes or at the real end.
      const bool complete = type != TdxHtmlElementType::Content || !reader.AtEnd() || int64_t(bytes.size()) >= remaining;
      if (!complete) continue;
      return type == TdxHtmlElementType::OpenTag || type == TdxHtmlElementType::Comment ? 16383 : 0;
    }
  } catch (...) {
    // A stream that cannot be read or parsed counts as not HTML instead of stopping the caller.
    return 0;
  }
}

std::unique_ptr<TdxDocumentModelImporter> TdxImportHtmlFormat::GetImporter(richedit::DocumentModel& model,
                                                                           std::shared_ptr<IdxImporterOptions> options) const {
  // HTML options are shared with the importer as they are; other options are copied into a new
  // HTML set, and null gives the defaults.
  auto html = std::dynamic_pointer_cast<TdxHtmlDocumentImporterOptions>(options);
  if (!html) {
    html = std::make_shared<TdxHtmlDocumentImporterOptions>();
    if (options) html->CopyFrom(*options);
  }
  return std::make_unique<TdxHtmlImporter>(model, html);
}

namespace {
// Two registrations need two removals: the format is added when the count leaves 0 and removed
// when it returns to 0. A removal at 0 is ignored, so the count cannot go negative.
int gHtmlRegistrations = 0;
}

void dxRegisterHtmlFormat() {
  if (gHtmlRegistrations++ > 0) return;
  TdxImportFileFormats::RegisterFileFormat<TdxImportHtmlFormat>();
}

void dxUnregisterHtmlFormat() {
  if (gHtmlRegistrations == 0 || --gHtmlRegistrations > 0) return;
  TdxImportFileFormats::UnRegisterFileFormat<TdxImportHtmlFormat>();
}
