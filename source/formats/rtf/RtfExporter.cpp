/*
 * Turns a document model into RTF text and then into bytes. The content exporter writes the body
 * first and fills a shared helper with the fonts, colours, styles, lists and users it meets; the
 * driver then writes the header tables from that helper and puts the body behind them. The body
 * refers to fonts, colours and users by their positions in the helper's vectors, so these may grow
 * during an export but must not be reordered. No table writer may run before the body pass,
 * because the tables would still lack what the body uses.
 */
#include "formats/rtf/RtfExporter.h"

#include "formats/common/AsciiCase.h"
#include "formats/common/Stream.h"
#include "formats/common/StreamRoom.h"
#include "formats/containers/codepage/Encoding.h"

#include <algorithm>
#include <cmath>

using namespace richedit;

namespace {

constexpr char16_t kDefaultFontName[] = u"Calibri";

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) { return AsciiEqualsIgnoringCase(a, b); }

// Whether the encoding gives the text back unchanged.
bool Represents(const TEncoding* encoding, std::u16string_view text) {
  try {
    // A null encoding gives false before anything is called. A code page that replaces characters
    // it lacks fails the comparison, and one that throws ends in the handler, so both count as
    // unable to hold the text.
    return encoding && encoding->GetString(encoding->GetBytes(text)) == text;
  } catch (const std::exception&) {
    return false;
  }
}

// The semicolon ends a font table entry, and backslash and braces are RTF syntax, so the four go
// out as hex escapes. In "A;B" the middle character becomes the escape of byte 0x3B while A and B
// stay as they are.
std::u16string EscapeFontName(const std::u16string& name) {
  if (name.find_first_of(u";\\{}") == std::u16string::npos) return name;
  std::u16string escaped;
  for (char16_t ch : name) {
    if (ch == u';' || ch == u'\\' || ch == u'{' || ch == u'}')
      dxAppendRtfHexEscape(escaped, uint8_t(ch));
    else
      escaped += ch;
  }
  return escaped;
}

// Escapes each byte, not just the special ones: in a double-byte code page a trail byte can be
// 0x5C, which a reader would otherwise take for a backslash. The encoding must not be null.
std::u16string FontNameAsHexBytes(const std::u16string& text, const TEncoding* encoding) {
  std::u16string out;
  for (uint8_t byte : encoding->GetBytes(text)) dxAppendRtfHexEscape(out, byte);
  return out;
}

}  // namespace

void TdxRtfDocumentExporterOptions::CopyFrom(const IdxExporterOptions& source) {
  TdxDocumentExporterOptions::CopyFrom(source);
  // The pointer form of the cast yields null for options of another kind; the RTF settings then
  // keep their present values instead of the call failing.
  if (auto* other = dynamic_cast<const TdxRtfDocumentExporterOptions*>(&source)) {
    WrapContentInGroup = other->WrapContentInGroup;
    ListExportFormat = other->ListExportFormat;
    ExportFinalParagraphMark = other->ExportFinalParagraphMark;
    Compatibility = other->Compatibility;
  }
}

// Export helper -------------------------------------------------------------

TdxRtfExportHelper::TdxRtfExportHelper(const DocumentModel& model) {
  // Reserves colour number 0 for the automatic colour, so real colours start at 1 and ColorIndexOf
  // can return 0 for an empty one.
  ColorCollection.push_back(0);
  const std::u16string& name = model.DefaultCharacterProperties.FontName;
  FDefaultFontName = name.empty() ? std::u16string(kDefaultFontName) : name;
  // The name cannot be empty here and the collection still is, so the default font becomes number
  // 0.
  FDefaultFontIndex = FontIndexOf(FDefaultFontName);
}

// A linear search that ignores case: "Arial" and "ARIAL" share one number, and the spelling met
// first is the one the font table shows. Numbers already handed out may stand in the body text, so
// entries must never move.
int32_t TdxRtfExportHelper::FontIndexOf(std::u16string_view name) {
  if (name.empty()) return FDefaultFontIndex;
  for (size_t i = 0; i < FontNamesCollection.size(); ++i)
    if (SameIgnoringCase(FontNamesCollection[i], name)) return int32_t(i);
  FontNamesCollection.emplace_back(name);
  return int32_t(FontNamesCollection.size()) - 1;
}

int32_t TdxRtfExportHelper::ColorIndexOf(Color color) {
  if (IsEmptyColor(color)) return 0;
  // The whole value is compared, alpha included.
  const auto it = std::find(ColorCollection.begin(), ColorCollection.end(), color);
  if (it != ColorCollection.end()) return int32_t(it - ColorCollection.begin());
  ColorCollection.push_back(color);
  return int32_t(ColorCollection.size()) - 1;
}

// Mixes each channel with white by its alpha and returns an opaque colour. For 0x80FF0000 alpha is
// 128: red stays 255, green and blue become 127, which gives 0xFFFF7F7F. Alpha 0 gives plain
// white.
Color TdxRtfExportHelper::BlendOverWhite(Color color) {
  const uint32_t alpha = color >> 24;
  if (alpha == 255) return color;
  const double a = alpha / 255.0;
  auto blend = [&](uint32_t channel) {
    return uint32_t(std::nearbyint(a * double(channel) + (1.0 - a) * 255.0)) & 0xFF;
  };
  return 0xFF000000u | (blend((color >> 16) & 0xFF) << 16) | (blend((color >> 8) & 0xFF) << 8) | blend(color & 0xFF);
}

const std::vector<std::pair<int32_t, std::u16string>>& dxRtfPredefinedEditorGroups() {
  static const std::vector<std::pair<int32_t, std::u16string>> groups = {
      {0xFFFA, u"Current User"}, {0xFFFB, u"Editors"},        {0xFFFC, u"Owners"},
      {0xFFFD, u"Contributors"}, {0xFFFE, u"Administrators"}, {0xFFFF, u"Everyone"}};
  return groups;
}

// A user name takes precedence; if it is empty or not in the collection, the group name decides.
// User names match without regard to case, group names exactly. The first user yields 1, which
// keeps 0 free for no match, and "Editors" yields 0xFFFB.
int32_t TdxRtfExportHelper::GetUserIndex(const RangePermission& permission) const {
  if (!permission.UserName.empty())
    for (size_t i = 0; i < UserCollection.size(); ++i)
      if (SameIgnoringCase(UserCollection[i], permission.UserName)) return int32_t(i) + 1;
  for (const auto& [id, name] : dxRtfPredefinedEditorGroups())
    if (name == permission.Group) return id;
  return 0;
}

// Driver ----------------------------------------------------------------------

TdxRtfExporter::TdxRtfExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options)
    : TdxCustomDocumentModelExporter(model, options) {
  // The helper has to exist before the content exporter, which receives the same instance; what
  // the body pass adds to it is then visible to the table writers here.
  FRtfExportHelper = std::make_shared<TdxRtfExportHelper>(DocumentModel());
  FContentExporter = std::make_unique<TdxRtfContentExporter>(model, options, FRtfExportHelper);
  // A second builder, apart from the one that collects the body, so the header can be written
  // after the body and still stand in front of it.
  FRtfBuilder = FContentExporter->CreateRtfBuilder();
}

TdxRtfExporter::~TdxRtfExporter() = default;

TdxChunkedStringBuilder TdxRtfExporter::ExportSaveMemory() {
  WriteDocument();
  return FRtfBuilder->ExtractRtfContent();
}

void TdxRtfExporter::Export(TStream& output) {
  const TdxChunkedStringBuilder text = ExportSaveMemory();
  // Every character above 127 is escaped, so the text is ASCII; the bytes
  // of any other text come from the options' encoding.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t ch) { return ch < 128; });
  ReserveWriteRoom(output, int64_t(text.size()));
  if (ascii) {
    // A block at a time: no second copy of the whole text.
    constexpr size_t kBlock = 1 << 16;
    char bytes[kBlock];
    // Steps through the text in blocks of 65536 characters, the last one shorter: 150000
    // characters go out as 65536, 65536 and 18928 bytes. The cast to char loses nothing because
    // all values are below 128.
    for (size_t at = 0; at < text.size(); at += kBlock) {
      const size_t n = std::min(kBlock, text.size() - at);
      std::transform(text.begin() + at, text.begin() + at + n, bytes, [](char16_t ch) { return char(ch); });
      output.WriteBuffer(bytes, int64_t(n));
    }
  } else {
    // Encoded in one piece, so a surrogate pair cannot be split at a block edge.
    const std::vector<uint8_t> bytes = FContentExporter->RtfOptions().ActualEncoding->GetBytes(text);
    output.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
}

void TdxRtfExporter::WriteDocument() {
  // The inner exporter writes the body, so the setting made on this object has to reach it before
  // ExportRtf runs.
  FContentExporter->KeepFieldCodeViewState = KeepFieldCodeViewState;
  // Has to come first: the tables below are written from what this call collects.
  FContentExporter->ExportRtf();
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\rtf1");
  FRtfBuilder->WriteCommand("\\deff", FRtfExportHelper->DefaultFontIndex());
  WriteFontTable();
  WriteColorTable();
  WriteDefaultProperties();
  WriteStyleSheet();
  WriteListTable();
  WriteListOverrideTable();
  WriteUserTable();
  WriteDocumentVariables();
  // The body is already finished RTF, so it is added raw; escaping it again would turn its
  // commands into visible text. The CloseGroup after it ends the group opened before "\rtf1".
  TdxChunkedStringBuilder body = FContentExporter->RtfBuilder().ExtractRtfContent();
  FRtfBuilder->WriteRawChunks(body);
  FRtfBuilder->CloseGroup();
}

void TdxRtfExporter::WriteFontTable() {
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\fonttbl");
  const auto& names = FRtfExportHelper->FontNamesCollection;
  // The position is the number FontIndexOf returned, so the "\f" written here matches the one used
  // in the body.
  for (size_t i = 0; i < names.size(); ++i) WriteFontEntry(names[i], int32_t(i));
  FRtfBuilder->CloseGroup();
}

// Tries candidates from plainest to broadest: ASCII, the code page of the charset recorded for
// this font, the options' encoding, then the other known code pages. The first that gives the name
// back wins; null means none did.
const TEncoding* TdxRtfExporter::ChooseFontEncoding(const std::u16string& name, int32_t number) const {
  if (Represents(TdxEncoding::ASCII(), name)) return TdxEncoding::ASCII();
  const auto& charsets = FRtfExportHelper->FontCharsetTable;
  if (const auto it = charsets.find(number); it != charsets.end()) {
    // A charset whose code page cannot be obtained is no error here; the search goes on with the
    // next candidate.
    try {
      const TEncoding* encoding = TdxEncoding::GetEncoding(TdxEncoding::CodePageFromCharset(uint32_t(it->second)));
      if (Represents(encoding, name)) return encoding;
    } catch (const std::exception&) {
    }
  }
  const TEncoding* actual = FContentExporter->RtfOptions().ActualEncoding;
  if (Represents(actual, name)) return actual;
  // Only a code page with a character set of its own can be named by
  // "\fcharset", so only such a one lets a reader decode the name again.
  for (const TEncoding* encoding : TdxEncoding::GetEncodings()) {
    const uint32_t cp = encoding->CodePage();
    if (cp == 65000 || cp == 65001 || cp == 1200 || cp == 1201) continue;
    // The same limit as in WriteFontEntry, which writes "\fcharset" for values above 1; a code
    // page picked by this loop therefore gets its charset written.
    if (TdxEncoding::CharsetFromCodePage(cp) <= 1) continue;
    if (Represents(encoding, name)) return encoding;
  }
  return nullptr;
}

void TdxRtfExporter::WriteFontEntry(const std::u16string& name, int32_t number) {
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\f", number);
  const TEncoding* encoding = ChooseFontEncoding(name, number);
  if (encoding) {
    // Taken from the encoding that will produce the name's bytes, so the declared charset and the
    // hex escapes agree.
    uint32_t charset = TdxEncoding::CharsetFromCodePage(encoding->CodePage());
    // Charset 0 says nothing special about the font, so the charset recorded in the document is
    // used if there is one: a recorded 2 gives "\fcharset2".
    if (charset == 0) {
      const auto it = FRtfExportHelper->FontCharsetTable.find(number);
      charset = it != FRtfExportHelper->FontCharsetTable.end() ? uint32_t(it->second) : 0;
    }
    if (charset > 1) FRtfBuilder->WriteCommand("\\fcharset", int32_t(charset));
  } else {
    encoding = FContentExporter->RtfOptions().ActualEncoding;
  }
  // A name beyond ASCII goes out as the hex bytes of its code page, which
  // escapes its separators and braces as well.
  if (Represents(TdxEncoding::ASCII(), name))
    FRtfBuilder->WriteRawText(EscapeFontName(name));
  else
    FRtfBuilder->WriteRawText(FontNameAsHexBytes(name, encoding));
  // Written raw as the end of the entry; a semicolon inside the name has already been escaped.
  FRtfBuilder->WriteRawText(std::string_view(";"));
  FRtfBuilder->CloseGroup();
}

void TdxRtfExporter::WriteColorTable() {
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\colortbl");
  for (Color color : FRtfExportHelper->ColorCollection) {
    // A bare semicolon is an empty entry, which RTF readers take as the automatic colour. It must
    // still be written, or the numbers of all later colours would shift by one.
    if (color == 0) {
      FRtfBuilder->WriteRawText(std::string_view(";"));
      continue;
    }
    // The entry's ";" follows its last number directly.
    const std::string entry = "\\red" + std::to_string((color >> 16) & 0xFF) + "\\green" +
                              std::to_string((color >> 8) & 0xFF) + "\\blue" + std::to_string(color & 0xFF) + ";";
    // 0xFFFF8000 becomes "\red255\green128\blue0;". The alpha byte is dropped because the table
    // has no place for it.
    FRtfBuilder->WriteCommand(entry);
  }
  FRtfBuilder->CloseGroup();
}

void TdxRtfExporter::WriteDefaultProperties() {
  auto group = [&](std::string_view keyword, const std::u16string& text) {
    // Without this test an empty property text would leave a group holding just its keyword.
    if (text.empty()) return;
    FRtfBuilder->OpenGroup();
    FRtfBuilder->WriteCommand(keyword);
    FRtfBuilder->WriteRawText(text);
    FRtfBuilder->CloseGroup();
  };
  group("\\*\\defchp", FRtfExportHelper->DefaultCharacterProperties);
  group("\\*\\defpap", FRtfExportHelper->DefaultParagraphProperties);
}

void TdxRtfExporter::WriteStyleSheet() {
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\stylesheet");
  for (const std::u16string& text : FRtfExportHelper->StylesCollection) FRtfBuilder->WriteRawText(text);
  FRtfBuilder->CloseGroup();
}

void TdxRtfExporter::WriteListTable() {
  if (FRtfExportHelper->ListCollection.empty()) return;
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\*\\listtable");
  // The id is the key of the entry; the text already is a complete group.
  for (const auto& entry : FRtfExportHelper->ListCollection) FRtfBuilder->WriteRawText(entry.second);
  FRtfBuilder->CloseGroup();
}

void TdxRtfExporter::WriteListOverrideTable() {
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\*\\listoverridetable");
  for (const std::u16string& text : FRtfExportHelper->ListOverrideCollection) FRtfBuilder->WriteRawText(text);
  FRtfBuilder->CloseGroup();
}

// The order must stay that of the collection, since GetUserIndex hands out positions plus one.
void TdxRtfExporter::WriteUserTable() {
  if (FRtfExportHelper->UserCollection.empty()) return;
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\*\\protusertbl");
  for (const std::u16string& user : FRtfExportHelper->UserCollection) {
    FRtfBuilder->OpenGroup();
    // User names are plain text from the document, unlike the ready-made RTF of styles and lists,
    // so they go through WritePCData instead of the raw writer.
    FRtfBuilder->WritePCData(user);
    FRtfBuilder->CloseGroup();
  }
  FRtfBuilder->CloseGroup();
}

void TdxRtfExporter::WriteDocumentVariables() {
  const richedit::DocumentModel& model = DocumentModel();
  const UpdateDocVariablesBeforePrint update = model.DocumentProperties.UpdateDocVariablesBeforePrint;
  // One variable is an outer "\docvar" group with two inner groups, the name first and the value
  // second.
  auto variable = [&](std::u16string_view name, std::u16string_view value) {
    FRtfBuilder->OpenGroup();
    FRtfBuilder->WriteCommand("\\*\\docvar");
    FRtfBuilder->OpenGroup();
    FRtfBuilder->WritePCData(name);
    FRtfBuilder->CloseGroup();
    FRtfBuilder->OpenGroup();
    FRtfBuilder->WritePCData(value);
    FRtfBuilder->CloseGroup();
    FRtfBuilder->CloseGroup();
  };
  for (const auto& [name, value] : model.Variables) variable(name, value);
  // The setting travels as one more document variable. Values other than Always and Never write
  // nothing.
  if (update == UpdateDocVariablesBeforePrint::Always) variable(u"__dx_updateDocVarBeforePrint", u"always");
  if (update == UpdateDocVariablesBeforePrint::Never) variable(u"__dx_updateDocVarBeforePrint", u"never");
}

// Registry entry --------------------------------------------------------------

std::unique_ptr<IdxExporterOptions> TdxRtfDocumentExporter::SetupSaving() const {
  return std::make_unique<TdxRtfDocumentExporterOptions>();
}

bool TdxRtfDocumentExporter::SaveDocument(DocumentModel& model, TStream& stream, IdxExporterOptions& options) {
  // The export works on its own copy, so the caller's object stays unchanged, and options of
  // another kind still give a full set of RTF options with defaults for the RTF part.
  auto rtfOptions = std::make_shared<TdxRtfDocumentExporterOptions>();
  rtfOptions->CopyFrom(options);
  SaveDocumentContent(model, DocumentFormat::Rtf, stream, rtfOptions);
  return true;
}
