/*
 * Turns a document model into RTF body text by overriding the steps of the general model exporter
 * and sending control words, braces and text to one builder. ExportRtf first prepares what the
 * body refers to, such as default properties, styles, lists and permission users, and collects it
 * in a helper object; after that it clears the builder and writes document keywords and content.
 * Sections, headers, paragraphs, runs and notes then arrive as callbacks in document order.
 * Properties are mostly written only where they differ from a default, and a group opened in one
 * callback may be closed in a later one, as fields do.
 */
#include "formats/rtf/RtfExporter.h"

#include "formats/containers/codepage/Encoding.h"
#include "formats/rtf/RtfStyleExporter.h"
#include "formats/rtf/RtfTableExporter.h"

#include <algorithm>
#include <iterator>
#include <utility>

using namespace richedit;
using F = richedit::NumberingFormat;

namespace {

const char* PageNumberFormatKeyword(NumberingFormat format) {
  static const std::pair<F, const char*> table[] = {
      {F::Decimal, "\\pgndec"},           {F::UpperRoman, "\\pgnucrm"},          {F::LowerRoman, "\\pgnlcrm"},
      {F::UpperLetter, "\\pgnucltr"},     {F::LowerLetter, "\\pgnlcltr"},        {F::ArabicAbjad, "\\pgnbidia"},
      {F::ArabicAlpha, "\\pgnbidib"},     {F::Chosung, "\\pgnchosung"},          {F::DecimalEnclosedCircle, "\\pgncnum"},
      {F::DecimalFullWidth, "\\pgndecd"}, {F::Ganada, "\\pgnganada"},            {F::HindiVowels, "\\pgnhindia"},
      {F::HindiConsonants, "\\pgnhindib"}, {F::HindiNumbers, "\\pgnhindic"},     {F::HindiDescriptive, "\\pgnhindid"},
      {F::ThaiLetters, "\\pgnthaia"},     {F::ThaiNumbers, "\\pgnthaib"},        {F::ThaiDescriptive, "\\pgnthaic"},
      {F::VietnameseDescriptive, "\\pgnvieta"}};
  for (const auto& [f, keyword] : table)
    if (f == format) return keyword;
  // A format without a keyword of its own falls back to decimal numbers.
  return "\\pgndec";
}

const char* ChapterSeparatorKeyword(char16_t separator) {
  switch (separator) {
    case u'.': return "\\pgnhnsp";
    case u':': return "\\pgnhnsc";
    case u'\u2014': return "\\pgnhnsm";
    case u'\u2013': return "\\pgnhnsn";
    default: return "\\pgnhnsh";
  }
}

// Note numbering keywords: section footnotes, section endnotes, document
// footnotes, document endnotes.
enum NoteUse { kSectionFootNote, kSectionEndNote, kDocumentFootNote, kDocumentEndNote };

// The enum value is the first index into the keyword table, so the order of the prefixes and
// defaults must match NoteUse. Upper Roman document endnotes give "\aftnnruc". A format not in the
// rows takes column 10, for example "\saftnnrlc" for section endnotes.
const char* NoteFormatKeyword(NumberingFormat format, NoteUse use) {
  struct Row {
    F format;
    const char* suffix;
  };
  static const Row rows[] = {{F::Decimal, "ar"},     {F::UpperRoman, "ruc"},  {F::LowerRoman, "rlc"},
                             {F::UpperLetter, "auc"}, {F::LowerLetter, "alc"}, {F::Chicago, "chi"},
                             {F::Chosung, "chosung"}, {F::DecimalEnclosedCircle, "cnum"},
                             {F::DecimalFullWidth, "dbar"}, {F::Ganada, "ganada"}};
  static const char* prefixes[] = {"sftnn", "saftnn", "ftnn", "aftnn"};
  static const char* defaults[] = {"ar", "rlc", "ar", "rlc"};
  // Static, so that the returned pointers stay valid after the call. A new row in the format table
  // needs the 11 here and the 10 in the loops raised as well.
  static std::string keywords[4][11];
  // The initializer of a static runs once, which fills the table on the first call and leaves it
  // unchanged afterwards.
  static const bool built = [] {
    for (int u = 0; u < 4; ++u) {
      for (int r = 0; r < 10; ++r) keywords[u][r] = std::string("\\") + prefixes[u] + rows[r].suffix;
      keywords[u][10] = std::string("\\") + prefixes[u] + defaults[u];
    }
    return true;
  }();
  (void)built;
  for (int r = 0; r < 10; ++r)
    if (rows[r].format == format) return keywords[use][r].c_str();
  return keywords[use][10].c_str();
}

const char* SectionStartKeyword(SectionStartType type) {
  switch (type) {
    case SectionStartType::OddPage: return "\\sbkodd";
    case SectionStartType::EvenPage: return "\\sbkeven";
    case SectionStartType::Continuous: return "\\sbknone";
    case SectionStartType::Column: return "\\sbkcol";
    default: return "\\sbkpage";
  }
}

const char* VerticalAlignmentKeyword(VerticalAlignment alignment) {
  switch (alignment) {
    case VerticalAlignment::Top: return "\\vertalt";
    case VerticalAlignment::Both: return "\\vertalj";
    case VerticalAlignment::Center: return "\\vertalc";
    default: return "\\vertal\\vertalb";
  }
}

void AppendHexWord(std::u16string& out, int32_t value) {
  static const char16_t* digits = u"0123456789ABCDEF";
  // The low byte comes first and the bits above 16 are dropped: 5 gives "0500" and 0x1234 gives
  // "3412".
  const uint8_t low = uint8_t(value & 0xFF), high = uint8_t((value >> 8) & 0xFF);
  for (uint8_t byte : {low, high}) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
}

void AppendLittleEndian(std::vector<uint8_t>& out, uint32_t value) {
  // Shifting makes the result independent of the machine's own byte order: 40 becomes 28 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

TdxRtfContentExporter::TdxRtfContentExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options,
                                             std::shared_ptr<TdxRtfExportHelper> helper)
    : TdxDocumentModelExporter(model, options), FRtfExportHelper(std::move(helper)) {
  // RTF options are shared with the caller. Options of another kind are replaced by fresh RTF
  // options that take over what CopyFrom copies, and missing ones by the defaults, so FOptions is
  // never null from here on.
  FOptions = std::dynamic_pointer_cast<TdxRtfDocumentExporterOptions>(options);
  if (!FOptions) {
    FOptions = std::make_shared<TdxRtfDocumentExporterOptions>();
    if (options) FOptions->CopyFrom(*options);
  }
  // Must come before the two property exporters, which are given this builder and write into it.
  // Putting another builder in its place later would separate their output from the rest of the
  // text.
  FRtfBuilder = CreateRtfBuilder();
  FParagraphPropertiesExporter =
      std::make_unique<TdxRtfParagraphPropertiesExporter>(DocumentModel(), *FRtfExportHelper, *FRtfBuilder);
  FCharacterPropertiesExporter =
      std::make_unique<TdxRtfCharacterPropertiesExporter>(DocumentModel(), *FRtfExportHelper, *FRtfBuilder, *FOptions);
}

TdxRtfContentExporter::~TdxRtfContentExporter() = default;

std::unique_ptr<TdxRtfBuilder> TdxRtfContentExporter::CreateRtfBuilder() const {
  // Each call makes a new builder with its own text, row length and flags. The style sheet is
  // written into such a separate one.
  return dxCreateRtfBuilder(FOptions->ActualEncoding);
}

void TdxRtfContentExporter::ExportRtf() {
  // The order matters: the defaults go through the shared builder and are taken out of it, and the
  // first list index must be known before the lists and the paragraphs are written.
  PrepareDefaultCharacterProperties();
  PrepareDefaultParagraphProperties();
  if (FOptions->ListExportFormat == TdxRtfNumberingListExportFormat::RtfFormat) CalculateFirstExportedList();
  else FFirstListIndex = int32_t(DocumentModel().NumberingLists.size());
  CollectRangePermissionUsers();
  ExportStylesAndLists();
  // The steps above may use the same builder as scratch space, so the body starts from an empty
  // text. Clear keeps the flag for a pending blank, which does not matter here because the
  // document keywords begin with a brace or a control word.
  FRtfBuilder->Clear();
  // Pictures are most of a long document: two hex digits a byte, a line break
  // every hundred bytes, and room for the header that goes in front at the end.
  size_t pictureBytes = 0;
  for (int32_t i = 0; i < DocumentModel().Images.Count(); ++i) pictureBytes += DocumentModel().Images[i].Bytes.size();
  // For 1000000 picture bytes this asks for 2000000 digits, 20000 characters of line breaks and
  // 65536 to spare.
  if (pictureBytes > 0) FRtfBuilder->Reserve(2 * pictureBytes + pictureBytes / 50 + (1 << 16));
  WriteDocumentKeywords();
  if (FOptions->WrapContentInGroup) FRtfBuilder->OpenGroup();
  TdxDocumentModelExporter::Export();
  if (FOptions->WrapContentInGroup) FRtfBuilder->CloseGroup();
}

void TdxRtfContentExporter::PrepareDefaultCharacterProperties() {
  // The helper may already hold the defaults, and then they are kept. The builder serves as
  // scratch space otherwise: it is cleared, the property exporter writes into it, and the text is
  // moved out to the helper.
  if (!FRtfExportHelper->DefaultCharacterProperties.empty()) return;
  FRtfBuilder->Clear();
  const Color fore = DocumentModel().DefaultCharacterProperties.ForeColor;
  // The returned index is ignored, so the call is made for its effect on the helper. It stands
  // before the write below, so that black is asked for ahead of the document's own default colour.
  if (!IsEmptyColor(fore) && fore != 0xFF000000u) FRtfExportHelper->ColorIndexOf(0xFF000000u);
  FCharacterPropertiesExporter->WriteCharacterProperties(DocumentModel().DefaultCharacterProperties, true);
  FRtfExportHelper->DefaultCharacterProperties = FRtfBuilder->ExtractRtfContent();
}

void TdxRtfContentExporter::PrepareDefaultParagraphProperties() {
  if (!FRtfExportHelper->DefaultParagraphProperties.empty()) return;
  // Works like the character defaults above, and likewise leaves the builder's text moved out.
  FRtfBuilder->Clear();
  FParagraphPropertiesExporter->ExportParagraphPropertiesCore(DocumentModel().DefaultParagraphProperties, true);
  FRtfExportHelper->DefaultParagraphProperties = FRtfBuilder->ExtractRtfContent();
}

// The first list written is the first one the document cannot drop, or an
// earlier one a paragraph or list style owns.
void TdxRtfContentExporter::CalculateFirstExportedList() {
  const richedit::DocumentModel& model = DocumentModel();
  // The list count stands for "none". Only a start index is kept, so the lists after it are
  // exported without gaps: with five lists, 3 the first that cannot be dropped and 1 used by a
  // style, lists 1 to 4 go out, even if 2 could be dropped.
  int32_t first = int32_t(model.NumberingLists.size());
  for (int32_t i = 0; i < int32_t(model.NumberingLists.size()); ++i)
    if (!model.CanRemoveNumberingList(i)) {
      first = i;
      break;
    }
  for (const ParagraphStyle& style : model.ParagraphStyles.Items)
    if (style.NumberingListIndex >= 0) first = std::min(first, style.NumberingListIndex);
  for (const NumberingListStyle& style : model.NumberingListStyles.Items)
    if (style.NumberingListIndex >= 0) first = std::min(first, style.NumberingListIndex);
  FFirstListIndex = first;
}

// Styles first: list levels name their paragraph styles by number.
void TdxRtfContentExporter::ExportStylesAndLists() {
  // A filled collection means that the helper already has a style sheet, which is then not written
  // a second time.
  if (FRtfExportHelper->StylesCollection.empty()) {
    TdxRtfStyleExporter styles(DocumentModel(), CreateRtfBuilder(), *FRtfExportHelper, *FOptions);
    styles.ExportStyleSheet();
  }
  if (FOptions->ListExportFormat != TdxRtfNumberingListExportFormat::RtfFormat) return;
  const int32_t count = int32_t(DocumentModel().NumberingLists.size());
  // With five lists and a first index of 1 this exports four lists from index 1. If the first
  // index equals the count there is nothing to write.
  if (FFirstListIndex < count) TdxRtfNumberingListExporter(*this).Export(FFirstListIndex, count - FFirstListIndex);
}

bool TdxRtfContentExporter::ShouldExportNumbering(const Paragraph& paragraph) const {
  // A paragraph may refer only to a list that was written, so this repeats the conditions under
  // which ExportStylesAndLists exports one. FFirstListIndex must be set before the first call.
  return paragraph.IsInList() && paragraph.NumberingListIndex >= FFirstListIndex &&
         paragraph.NumberingListIndex < int32_t(DocumentModel().NumberingLists.size()) &&
         FOptions->ListExportFormat == TdxRtfNumberingListExportFormat::RtfFormat;
}

void TdxRtfContentExporter::CollectRangePermissionUsers() {
  auto& users = FRtfExportHelper->UserCollection;
  // Cleared first, so that names from an earlier export do not stay. Each name is then kept once,
  // in the order in which it first appears over all piece tables.
  users.clear();
  for (const richedit::PieceTable* table : DocumentModel().GetPieceTables())
    for (const RangePermission& permission : table->RangePermissions)
      if (!permission.UserName.empty() && std::find(users.begin(), users.end(), permission.UserName) == users.end())
        users.push_back(permission.UserName);
}

// Document keywords ----------------------------------------------------------

void TdxRtfContentExporter::WriteDocumentKeywords() {
  const richedit::DocumentModel& model = DocumentModel();
  const ProtectionProperties& protection = model.ProtectionProperties;
  // A hash counts only while protection is enforced; otherwise no info group is written at all.
  const bool hasPassword =
      protection.EnforceProtection && (!protection.PasswordHash.empty() || !protection.Word2003PasswordHash.empty());
  if (hasPassword) {
    FRtfBuilder->OpenGroup();
    FRtfBuilder->WriteCommand("\\info");
    WritePasswordGroup();
    FRtfBuilder->CloseGroup();
  }
  FRtfBuilder->WriteCommand("\\nouicompat");
  FRtfBuilder->WriteCommand("\\splytwnine");
  FRtfBuilder->WriteCommand("\\htmautsp");
  // Freshly made properties serve as the reference: several values below are written only where
  // the document differs from them.
  const richedit::DocumentProperties defaults;
  const richedit::DocumentProperties& properties = model.DocumentProperties;
  if (properties.DefaultTabWidth != defaults.DefaultTabWidth)
    FRtfBuilder->WriteCommand("\\deftab", model.UnitConverter.ModelUnitsToTwips(properties.DefaultTabWidth));
  if (properties.HyphenateDocument) FRtfBuilder->WriteCommand("\\hyphauto", 1);
  if (properties.DifferentOddAndEvenPages != defaults.DifferentOddAndEvenPages) FRtfBuilder->WriteCommand("\\facingp");
  if (properties.DisplayBackgroundShape) FRtfBuilder->WriteCommand("\\viewbksp", 1);
  if (!IsEmptyColor(properties.PageBackColor)) WritePageBackground();
  WriteDocumentProtection();

  const DocumentCapabilities& caps = model.DocumentCapabilities;
  if (caps.FootNotesAllowed && caps.EndNotesAllowed) {
    bool foot = false, end = false;
    // Notes count only when something refers to them. Each search stops at its first hit, and a
    // document without any reference gets no keyword here.
    for (int32_t i = 0; i < int32_t(model.FootNotes.size()) && !foot; ++i) foot = model.IsNoteReferenced(true, i);
    for (int32_t i = 0; i < int32_t(model.EndNotes.size()) && !end; ++i) end = model.IsNoteReferenced(false, i);
    if (foot || end) FRtfBuilder->WriteCommand(end && !foot ? "\\fet1" : "\\fet2");
  }
  const Section defaultSection;
  // The document-level note settings are taken from the first section. Without sections the
  // default is compared with itself, and nothing is written.
  const Section& first = model.Sections.empty() ? defaultSection : model.Sections.front();
  if (caps.FootNotesAllowed) WriteNoteSettings(first.FootNote, defaultSection.FootNote, true, false);
  if (caps.EndNotesAllowed) WriteNoteSettings(first.EndNote, defaultSection.EndNote, false, false);
}

// Writes the settings in s that differ from the baseline d. At document level the baseline is the
// default section, at section level it is the document's first section. The two flags choose the
// prefix: a changed start number 5 gives "\ftnstart5" for document footnotes and "\saftnstart5"
// for section endnotes.
void TdxRtfContentExporter::WriteNoteSettings(const SectionFootNote& s, const SectionFootNote& d, bool footNote,
                                              bool section) {
  const NoteUse use = section ? (footNote ? kSectionFootNote : kSectionEndNote)
                              : (footNote ? kDocumentFootNote : kDocumentEndNote);
  const char* prefix = section ? (footNote ? "\\sftn" : "\\saftn") : (footNote ? "\\ftn" : "\\aftn");
  if (s.Position != d.Position) {
    // The position of endnotes is a matter for the whole document, so at section level a changed
    // endnote position writes nothing.
    if (footNote)
      FRtfBuilder->WriteCommand(std::string(prefix) + (s.Position == FootNotePosition::BelowText ? "tj" : "bj"));
    else if (!section)
      FRtfBuilder->WriteCommand(s.Position == FootNotePosition::EndOfSection ? "\\aendnotes" : "\\aenddoc");
  }
  if (s.StartingNumber != d.StartingNumber) FRtfBuilder->WriteCommand(std::string(prefix) + "start", s.StartingNumber);
  if (s.Format != d.Format) FRtfBuilder->WriteCommand(NoteFormatKeyword(s.Format, use));
  if (s.NumberingRestartType != d.NumberingRestartType) {
    std::string keyword = prefix;
    // Restarting on each page is written for footnotes only. For endnotes every value other than
    // Continuous becomes "restart".
    if (s.NumberingRestartType == LineNumberingRestart::Continuous)
      keyword += "rstcont";
    else if (!footNote || s.NumberingRestartType == LineNumberingRestart::NewSection)
      keyword += "restart";
    else
      keyword += "rstpg";
    FRtfBuilder->WriteCommand(keyword);
  }
}

void TdxRtfContentExporter::WritePasswordGroup() {
  const ProtectionProperties& protection = DocumentModel().ProtectionProperties;
  // This form takes precedence: once it is written the method returns, and the legacy hash is not
  // considered.
  if (!protection.PasswordHash.empty() && protection.HashAlgorithmType != 0) {
    std::vector<uint8_t> blob;
    const uint32_t hashLength = uint32_t(protection.PasswordHash.size());
    const uint32_t saltLength = uint32_t(protection.PasswordPrefix.size());
    // Ten values of four bytes make up the 40 bytes in front, and the second value is the length
    // of the whole blob. A hash of 20 bytes and a salt of 16 give 40 + 20 + 16 = 76.
    for (uint32_t value : {1u, 40u + hashLength + saltLength, 1u, uint32_t(protection.HashAlgorithmType) | 0x8000u,
                           uint32_t(protection.HashIterationCount), hashLength, saltLength, 0u, 0u, 0u})
      AppendLittleEndian(blob, value);
    // The hash goes before the salt, in the same order as their lengths in the values above.
    blob.insert(blob.end(), protection.PasswordHash.begin(), protection.PasswordHash.end());
    blob.insert(blob.end(), protection.PasswordPrefix.begin(), protection.PasswordPrefix.end());
    FRtfBuilder->OpenGroup();
    FRtfBuilder->WriteCommand("\\*\\passwordhash");
    FRtfBuilder->WriteBytesAsHex(blob);
    FRtfBuilder->CloseGroup();
    return;
  }
  // A legacy hash of another length than 4 bytes cannot be written: the group is left out.
  const std::vector<uint8_t>& legacy = protection.Word2003PasswordHash;
  if (!legacy.empty() && legacy.size() != 4) return;
  char text[9] = "00000000";
  if (legacy.size() == 4) {
    // The first byte is the lowest: 12 34 56 78 is written as "78563412". Eight digits and the
    // terminating zero fill the buffer of nine exactly.
    const uint32_t value = uint32_t(legacy[0]) | uint32_t(legacy[1]) << 8 | uint32_t(legacy[2]) << 16 |
                           uint32_t(legacy[3]) << 24;
    std::snprintf(text, sizeof text, "%08x", value);
  }
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\*\\password");
  FRtfBuilder->WriteRawText(std::string_view(text, 8));
  FRtfBuilder->CloseGroup();
}

void TdxRtfContentExporter::WritePageBackground() {
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\*\\background");
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\shp");
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\*\\shpinst");
  // The fill colour is the only property of this shape. The three groups around it nest as
  // background, shape and shape instruction, so three closing braces follow.
  FRtfBuilder->WriteShapeColorProperty("fillColor", DocumentModel().DocumentProperties.PageBackColor);
  FRtfBuilder->CloseGroup();
  FRtfBuilder->CloseGroup();
  FRtfBuilder->CloseGroup();
}

void TdxRtfContentExporter::WriteDocumentProtection() {
  const ProtectionProperties& protection = DocumentModel().ProtectionProperties;
  if (!protection.EnforceProtection) return;
  FRtfBuilder->WriteCommand("\\enforceprot", 1);
  // Other kinds of protection get the enforcement keyword alone.
  if (protection.ProtectionType == ProtectionType::ReadOnly) {
    FRtfBuilder->WriteCommand("\\annotprot");
    FRtfBuilder->WriteCommand("\\readprot");
    FRtfBuilder->WriteCommand("\\protlevel", 3);
  }
}

// Sections ---------------------------------------------------------------------

void TdxRtfContentExporter::ExportSection(const Section& section) {
  if (DocumentModel().DocumentCapabilities.SectionsAllowed) {
    // Resets the reader to the default section, which is why WriteSectionProperties can leave out
    // values equal to the defaults. Without it the values of the previous section would carry
    // over. The properties must also come before the content that the base class exports.
    FRtfBuilder->WriteCommand("\\sectd");
    WriteSectionProperties(section);
  }
  TdxDocumentModelExporter::ExportSection(section);
}

void TdxRtfContentExporter::WriteSectionProperties(const Section& s) {
  // The baseline for the comparisons below, apart from the note settings at the end, which are
  // compared with the first section.
  const Section d;
  const auto twips = [&](int32_t v) { return DocumentModel().UnitConverter.ModelUnitsToTwips(v); };
  // Compares in model units and converts to twips only when writing, so rounding cannot hide or
  // invent a difference.
  auto length = [&](const char* keyword, int32_t value, int32_t defaultValue) {
    if (value != defaultValue) FRtfBuilder->WriteCommand(keyword, twips(value));
  };
  auto number = [&](const char* keyword, int32_t value, int32_t defaultValue) {
    if (value != defaultValue) FRtfBuilder->WriteCommand(keyword, value);
  };
  length("\\marglsxn", s.Margins.Left, d.Margins.Left);
  length("\\margrsxn", s.Margins.Right, d.Margins.Right);
  length("\\margtsxn", s.Margins.Top, d.Margins.Top);
  length("\\margbsxn", s.Margins.Bottom, d.Margins.Bottom);
  length("\\headery", s.Margins.HeaderOffset, d.Margins.HeaderOffset);
  length("\\footery", s.Margins.FooterOffset, d.Margins.FooterOffset);
  length("\\guttersxn", s.Margins.Gutter, d.Margins.Gutter);

  length("\\pgwsxn", s.Page.Width, d.Page.Width);
  length("\\pghsxn", s.Page.Height, d.Page.Height);
  if (s.Page.Landscape) FRtfBuilder->WriteCommand("\\lndscpsxn");
  // A paper kind of 0 is not written even if it differs from the default; the width and height
  // above still describe the page.
  if (s.Page.PaperKind != d.Page.PaperKind && s.Page.PaperKind != 0) FRtfBuilder->WriteCommand("\\psz", s.Page.PaperKind);

  const GeneralSectionInfo& g = s.GeneralSettings;
  if (g.StartType != d.GeneralSettings.StartType) FRtfBuilder->WriteCommand(SectionStartKeyword(g.StartType));
  number("\\binfsxn", g.FirstPagePaperSource, d.GeneralSettings.FirstPagePaperSource);
  number("\\binsxn", g.OtherPagePaperSource, d.GeneralSettings.OtherPagePaperSource);
  if (g.OnlyAllowEditingOfFormFields) FRtfBuilder->WriteCommand("\\sectunlocked");
  number("\\stextflow", int32_t(g.TextDirection), int32_t(d.GeneralSettings.TextDirection));
  if (g.VerticalTextAlignment != d.GeneralSettings.VerticalTextAlignment)
    FRtfBuilder->WriteCommand(VerticalAlignmentKeyword(g.VerticalTextAlignment));
  if (g.DifferentFirstPage != d.GeneralSettings.DifferentFirstPage) FRtfBuilder->WriteCommand("\\titlepg");

  const PageNumberingInfo& pn = s.PageNumbering;
  if (pn.ChapterSeparator != d.PageNumbering.ChapterSeparator)
    FRtfBuilder->WriteCommand(ChapterSeparatorKeyword(pn.ChapterSeparator));
  number("\\pgnhn", pn.ChapterHeaderStyle, d.PageNumbering.ChapterHeaderStyle);
  // The start number is written even if it equals the default, because a restart needs a number to
  // start from.
  if (!pn.ContinueNumbering) {
    FRtfBuilder->WriteCommand("\\pgnstarts", pn.FirstPageNumber);
    FRtfBuilder->WriteCommand("\\pgnrestart");
  }
  if (pn.Format != d.PageNumbering.Format) FRtfBuilder->WriteCommand(PageNumberFormatKeyword(pn.Format));

  const LineNumberingInfo& ln = s.LineNumbering;
  length("\\linex", ln.Distance, d.LineNumbering.Distance);
  number("\\linemod", ln.Step, d.LineNumbering.Step);
  // A restart on each page is written too, so that its start number survives.
  const bool numbered = ln.Step != d.LineNumbering.Step || ln.StartingLineNumber != d.LineNumbering.StartingLineNumber;
  // Nothing is written only when numbering restarts on each page and both step and start number
  // are the defaults. In all other cases the start number and the kind of restart go out together.
  if (ln.NumberingRestartType != LineNumberingRestart::NewPage || numbered) {
    FRtfBuilder->WriteCommand("\\linestarts", ln.StartingLineNumber);
    switch (ln.NumberingRestartType) {
      case LineNumberingRestart::NewPage: FRtfBuilder->WriteCommand("\\lineppage"); break;
      case LineNumberingRestart::Continuous: FRtfBuilder->WriteCommand("\\linecont"); break;
      case LineNumberingRestart::NewSection: FRtfBuilder->WriteCommand("\\linerestart"); break;
    }
  }

  const ColumnsInfo& c = s.Columns;
  // Equal columns need a count and one gap. Otherwise each column is listed with a number from 1,
  // so two columns give \cols2, then \colno1 with its width and space, then \colno2 with its own.
  // An empty list writes no column keywords.
  if (c.EqualWidthColumns) {
    number("\\cols", c.ColumnCount, d.Columns.ColumnCount);
    length("\\colsx", c.Space, d.Columns.Space);
  } else {
    if (!c.Columns.empty()) FRtfBuilder->WriteCommand("\\cols", int32_t(c.Columns.size()));
    for (size_t i = 0; i < c.Columns.size(); ++i) {
      FRtfBuilder->WriteCommand("\\colno", int32_t(i) + 1);
      FRtfBuilder->WriteCommand("\\colw", twips(c.Columns[i].Width));
      FRtfBuilder->WriteCommand("\\colsr", twips(c.Columns[i].Space));
    }
  }
  if (c.DrawVerticalSeparator) FRtfBuilder->WriteCommand("\\linebetcol");

  // A section starts from the document's note settings, which are the first
  // section's; a later section that went back to the defaults says so.
  const DocumentCapabilities& caps = DocumentModel().DocumentCapabilities;
  const Section& first = DocumentModel().Sections.empty() ? d : DocumentModel().Sections.front();
  // The first section is compared with itself here and writes nothing, as the document keywords
  // already carry its settings.
  if (caps.FootNotesAllowed) WriteNoteSettings(s.FootNote, first.FootNote, true, true);
  if (caps.EndNotesAllowed) WriteNoteSettings(s.EndNote, first.EndNote, false, true);
}

void TdxRtfContentExporter::WriteHeaderFooter(HeaderFooter& story, bool linked, const char* keyword) {
  // A linked story belongs to a neighbouring section and must not be repeated here. A story
  // without content writes no group either.
  if (linked || !DocumentModel().DocumentCapabilities.HeadersFootersAllowed || !story.Content) return;
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand(keyword);
  try {
    // Switches the export to the story's own piece table, so that paragraphs and runs are looked
    // up there while its content is written.
    PerformExportPieceTable(*story.Content, [this] { ExportPieceTable(); });
  } catch (...) {
    // The brace is closed before the exception travels on, so the groups in the builder stay
    // balanced for whoever handles it.
    FRtfBuilder->CloseGroup();
    throw;
  }
  FRtfBuilder->CloseGroup();
}

// In RTF the pages are named by side: odd pages are right-hand pages and end in r, even pages are
// left-hand pages and end in l, and f marks the first page.
void TdxRtfContentExporter::ExportFirstPageHeader(HeaderFooter& s, bool l) { WriteHeaderFooter(s, l, "\\headerf"); }
void TdxRtfContentExporter::ExportOddPageHeader(HeaderFooter& s, bool l) { WriteHeaderFooter(s, l, "\\headerr"); }
void TdxRtfContentExporter::ExportEvenPageHeader(HeaderFooter& s, bool l) { WriteHeaderFooter(s, l, "\\headerl"); }
void TdxRtfContentExporter::ExportFirstPageFooter(HeaderFooter& s, bool l) { WriteHeaderFooter(s, l, "\\footerf"); }
void TdxRtfContentExporter::ExportOddPageFooter(HeaderFooter& s, bool l) { WriteHeaderFooter(s, l, "\\footerr"); }
void TdxRtfContentExporter::ExportEvenPageFooter(HeaderFooter& s, bool l) { WriteHeaderFooter(s, l, "\\footerl"); }

int32_t TdxRtfContentExporter::ExportTable(const TdxTableInfo& tableInfo) {
  return TdxRtfTableExporter(*this).Export(tableInfo.Table());
}

// Paragraphs -------------------------------------------------------------------

int32_t TdxRtfContentExporter::ExportParagraph(int32_t paragraphIndex) {
  const Paragraph& paragraph = PieceTable().Paragraphs()[size_t(paragraphIndex)];
  ExportParagraphCore(paragraph, 0);
  WriteParagraphClose(paragraph, paragraphIndex);
  // One paragraph is written per call, so the index comes back unchanged.
  return paragraphIndex;
}

// Writes a paragraph without its end mark, which is left to the caller. The number text comes
// first, then a reset of paragraph and character formatting, the paragraph's own properties, the
// table style keywords, the runs and at last the formatting of the paragraph mark. The reset keeps
// formatting of the previous paragraph from carrying over.
void TdxRtfContentExporter::ExportParagraphCore(const Paragraph& paragraph, int32_t tableNestingLevel,
                                                int32_t conditionalTypes, int32_t tableStyleNumber) {
  // The conditional-style keywords by bit; bit 12 (whole table) has none.
  static const char* const kConditionKeywords[] = {
      "\\tscswcell",       "\\tscsecell",       "\\tscnwcell",        "\\tscnecell",
      "\\tscbandhorzeven", "\\tscbandhorzodd",  "\\tscbandverteven",  "\\tscbandvertodd",
      "\\tsclastcol",      "\\tscfirstcol",     "\\tsclastrow",       "\\tscfirstrow"};
  if (paragraph.IsInList()) WriteListText(paragraph);
  FRtfBuilder->WriteCommand("\\pard");
  FRtfBuilder->WriteCommand("\\plain");
  FParagraphPropertiesExporter->ExportParagraphProperties(paragraph, tableNestingLevel, ShouldExportNumbering(paragraph));
  // A negative number means that no table style applies, and the condition bits are then ignored.
  if (tableStyleNumber >= 0) {
    // Bits 0 and 9, the value 0x201, give \tscswcell and \tscfirstcol. The order of the table is
    // the order of the bits, so an entry must not be moved.
    for (size_t bit = 0; bit < std::size(kConditionKeywords); ++bit)
      if (uint32_t(conditionalTypes) & (1u << bit)) FRtfBuilder->WriteCommand(kConditionKeywords[bit]);
    FRtfBuilder->WriteCommand("\\yts", tableStyleNumber);
  }
  for (int32_t run = paragraph.FirstRunIndex; run <= paragraph.LastRunIndex; ++run) {
    // Comes before the run, so that bookmarks and permissions which begin or end at this position
    // stand in front of its text.
    ExportIntervalBoundaries(run, 0);
    ExportRun(run);
  }
  // The last run of a paragraph is its mark. Its formatting is written outside the groups of the
  // text runs, directly before the end mark that follows.
  const Run& mark = PieceTable().Runs()[size_t(paragraph.LastRunIndex)];
  FCharacterPropertiesExporter->WriteParagraphMarkProperties(MergedCharacterProperties(mark));
}

// Writes the number as plain text, for readers that do not build it from the list tables. It
// depends only on the paragraph being in a list, so the text goes out even where
// ShouldExportNumbering refuses the list itself. An index outside the lists or levels writes
// nothing.
void TdxRtfContentExporter::WriteListText(const Paragraph& paragraph) {
  const richedit::DocumentModel& model = DocumentModel();
  if (paragraph.NumberingListIndex >= int32_t(model.NumberingLists.size()) || paragraph.ListLevelIndex < 0 ||
      paragraph.ListLevelIndex >= kListLevelCount)
    return;
  const ListLevel& level = model.GetListLevel(paragraph.NumberingListIndex, paragraph.ListLevelIndex);
  // A copy, because the merge with the first run changes it and the cached properties of the level
  // must stay as they are.
  CharacterProperties properties = model.CharacterPropertiesCache[level.CharacterPropertiesIndex];
  const CharacterProperties firstRun = MergedCharacterProperties(PieceTable().Runs()[size_t(paragraph.FirstRunIndex)]);
  properties.MergeWith(firstRun);
  // Completed values count as set only where the level or the run sets them.
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\listtext");
  FRtfBuilder->WriteCommand("\\pard");
  FCharacterPropertiesExporter->WriteCharacterFlags(properties, true, true);
  FRtfBuilder->WriteText(GetNumberingListTextWithSeparator(paragraph));
  FRtfBuilder->CloseGroup();
}

void TdxRtfContentExporter::WriteParagraphClose(const Paragraph& paragraph, int32_t paragraphIndex) {
  // Only the very last paragraph of the main text can lose its mark through the options. Inside a
  // note FInNote prevents that, and headers and footers are not the main piece table.
  const bool last = paragraphIndex == int32_t(PieceTable().Paragraphs().size()) - 1;
  if (last && PieceTable().IsMain() && !FInNote) {
    const TdxExportFinalParagraphMark mode = FOptions->ExportFinalParagraphMark;
    if (mode == TdxExportFinalParagraphMark::Never) return;
    if (mode == TdxExportFinalParagraphMark::SelectedOnly && LastParagraphRunNotSelected) return;
  }
  const Run& mark = PieceTable().Runs()[size_t(paragraph.LastRunIndex)];
  // A section mark ends both the paragraph and the section. Where sections are not allowed it is
  // written as a plain paragraph end, so that the text does not run into the next paragraph.
  if (mark.Kind == RunKind::Section && DocumentModel().DocumentCapabilities.SectionsAllowed)
    FRtfBuilder->WriteCommand("\\sect");
  else
    FRtfBuilder->WriteCommand("\\par");
}

// Runs -------------------------------------------------------------------------

const CharacterProperties& TdxRtfContentExporter::MergedCharacterProperties(const Run& run) {
  // Many runs share the same formatting, so the merged result is kept per combination. The key
  // must name everything the merge depends on; a further source of formatting has to be added to
  // it, or runs would get each other's properties. Outside a table the last part is null. The
  // model must not change during the export, as entries are not refreshed.
  const Paragraph& paragraph = PieceTable().Paragraphs()[size_t(run.ParagraphIndex)];
  const void* table = paragraph.Cell ? static_cast<const void*>(&paragraph.Cell->GetTable()) : nullptr;
  const auto key = std::make_tuple(static_cast<const void*>(&PieceTable()), run.CharacterPropertiesIndex,
                                   run.CharacterStyleIndex, paragraph.ParagraphStyleIndex, table);
  auto it = FMergedCharacterPropertiesCache.find(key);
  if (it == FMergedCharacterPropertiesCache.end())
    it = FMergedCharacterPropertiesCache.emplace(key, DocumentModel().MergedCharacterProperties(PieceTable(), run)).first;
  return it->second;
}

void TdxRtfContentExporter::WriteCharacterStyleReference(const Run& run) {
  const richedit::DocumentModel& model = DocumentModel();
  // Index 0 and below, as well as an index past the last style, write no reference.
  if (run.CharacterStyleIndex <= 0 || run.CharacterStyleIndex >= model.CharacterStyles.Count() ||
      !FRtfExportHelper->SupportStyle())
    return;
  const Paragraph& paragraph = PieceTable().Paragraphs()[size_t(run.ParagraphIndex)];
  // A paragraph style already brings the character style linked to it, so naming that style again
  // on the run is left out.
  if (paragraph.ParagraphStyleIndex > 0 && paragraph.ParagraphStyleIndex < model.ParagraphStyles.Count() &&
      model.ParagraphStyles[paragraph.ParagraphStyleIndex].LinkedStyle == run.CharacterStyleIndex)
    return;
  const auto& index = FRtfExportHelper->CharacterStylesCollectionIndex;
  // The number written is the one the helper holds for the style's name, not the index in the
  // model. A style missing from the helper is passed over.
  if (const auto it = index.find(model.CharacterStyles[run.CharacterStyleIndex].StyleName); it != index.end())
    FRtfBuilder->WriteCommand("\\cs", it->second);
}

void TdxRtfContentExporter::ExportTextRun(const Run& run) {
  if (run.Kind != RunKind::Text) return;
  // The group confines the run's formatting, so that the next run starts again from the state of
  // the paragraph.
  FRtfBuilder->OpenGroup();
  // Field codes go out as bare text: other readers take an instruction
  // only when no control word precedes it in its group.
  if (FieldLevel() == 0) {
    FCharacterPropertiesExporter->WriteCharacterProperties(MergedCharacterProperties(run));
    WriteCharacterStyleReference(run);
  }
  const bool kerning = FOptions->Compatibility.Kerning;
  // Switched on before the text and off after it, within the group of the run.
  if (kerning) FRtfBuilder->WriteCommand("\\kerning", 1);
  FRtfBuilder->WriteText(PieceTable().GetPlainText(run));
  if (kerning) FRtfBuilder->WriteCommand("\\kerning", 0);
  FRtfBuilder->CloseGroup();
}

void TdxRtfContentExporter::ExportFieldCodeStartRun(const Run& run) {
  TdxDocumentModelExporter::ExportFieldCodeStartRun(run);
  // A field takes three callbacks and has the form {\field{\*\fldinst code}{\fldrslt result}}.
  // This one opens two groups, the code end closes one and opens another, and the result end
  // closes two. The braces balance only if all three arrive in this order.
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\field");
  if (KeepFieldCodeViewState) {
    // The index comes from the address, so the run must be an element of the piece table's own run
    // list and not a copy.
    const int32_t field = PieceTable().FindFieldByRunIndex(int32_t(&run - PieceTable().Runs().data()));
    if (field >= 0 && PieceTable().Fields[size_t(field)].IsCodeView) FRtfBuilder->WriteCommand("\\dxfldcodeview");
  }
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\*\\fldinst");
}

void TdxRtfContentExporter::ExportFieldCodeEndRun(const Run& run) {
  TdxDocumentModelExporter::ExportFieldCodeEndRun(run);
  // Ends the instruction group only; the outer field group stays open for the result.
  FRtfBuilder->CloseGroup();
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\fldrslt");
}

void TdxRtfContentExporter::ExportFieldResultEndRun(const Run&) {
  // The first brace ends the result, the second the field as a whole.
  FRtfBuilder->CloseGroup();
  FRtfBuilder->CloseGroup();
}

void TdxRtfContentExporter::ExportFootNoteRun(const Run& run) {
  TdxDocumentModelExporter::ExportFootNoteRun(run);
  WriteNoteReference(run, nullptr, true);
}

void TdxRtfContentExporter::ExportEndNoteRun(const Run& run) {
  TdxDocumentModelExporter::ExportEndNoteRun(run);
  // RTF has one destination for both kinds of note; the extra keyword inside it marks an endnote.
  WriteNoteReference(run, "\\ftnalt", false);
}

void TdxRtfContentExporter::WriteNoteReference(const Run& run, const char* keyword, bool footNote) {
  FRtfBuilder->OpenGroup();
  FCharacterPropertiesExporter->WriteCharacterProperties(MergedCharacterProperties(run));
  WriteCharacterStyleReference(run);
  // Stands for the automatic note number. It is written before the note group and within the run's
  // group, so it takes the formatting of the run.
  FRtfBuilder->WriteCommand("\\chftn");
  auto& notes = footNote ? DocumentModel().FootNotes : DocumentModel().EndNotes;
  // The index must lie in the list and the note must have content; otherwise only the reference
  // mark is written.
  const bool known = run.ObjectIndex >= 0 && run.ObjectIndex < int32_t(notes.size()) && notes[size_t(run.ObjectIndex)].Content;
  // A note text is written only from the main text. A reference met in another piece table, such
  // as that of a note, writes its mark alone, so notes do not nest.
  if (PieceTable().IsMain() && known) {
    FRtfBuilder->OpenGroup();
    FRtfBuilder->WriteCommand("\\footnote");
    if (keyword) FRtfBuilder->WriteCommand(keyword);
    // Saved and put back on both ways out, so that the closing of later paragraphs in the main
    // text follows the final paragraph option again.
    const bool wasInNote = FInNote;
    FInNote = true;
    try {
      PerformExportPieceTable(*notes[size_t(run.ObjectIndex)].Content, [this] { ExportPieceTable(); });
    } catch (...) {
      FInNote = wasInNote;
      // Two groups are open at this point, the note and the run around it, so both are closed
      // before the exception travels on.
      FRtfBuilder->CloseGroup();
      FRtfBuilder->CloseGroup();
      throw;
    }
    FInNote = wasInNote;
    FRtfBuilder->CloseGroup();
  }
  FRtfBuilder->CloseGroup();
}

// Bookmarks and range permissions ------------------------------------------------

void TdxRtfContentExporter::ExportBookmarkStart(const Bookmark& bookmark) {
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\*\\bkmkstart");
  // The name is document data, so it is escaped: a brace in it would otherwise end the group too
  // early.
  FRtfBuilder->WritePCData(bookmark.Name);
  FRtfBuilder->CloseGroup();
}

void TdxRtfContentExporter::ExportBookmarkEnd(const Bookmark& bookmark) {
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\*\\bkmkend");
  // The same name with the same escaping as at the start, because a reader pairs the two marks by
  // name.
  FRtfBuilder->WritePCData(bookmark.Name);
  FRtfBuilder->CloseGroup();
}

std::u16string TdxRtfContentExporter::RangePermissionId(const RangePermission& permission) const {
  const int32_t user = FRtfExportHelper->GetUserIndex(permission);
  // User index 0 yields an empty id, and the start and end methods then write no mark.
  if (user == 0) return {};
  const auto& permissions = PieceTable().RangePermissions;
  int32_t position = -1;
  // Found by address, not by value, so the caller must pass an element of the current piece
  // table's own list. Equal permissions thus still get different ids.
  for (size_t i = 0; i < permissions.size(); ++i)
    if (&permissions[i] == &permission) position = int32_t(i);
  if (position < 0) return {};
  std::u16string id;
  // User 2 at position 3 gives 0200, 0100, 0300 and 0000, joined to "0200010003000000".
  AppendHexWord(id, user);
  id += u"0100";
  AppendHexWord(id, position);
  id += u"0000";
  return id;
}

void TdxRtfContentExporter::ExportRangePermissionStart(const RangePermission& permission) {
  const std::u16string id = RangePermissionId(permission);
  if (id.empty()) return;
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\*\\protstart");
  // The id consists of hex digits only, so it needs no escaping.
  FRtfBuilder->WriteRawText(id);
  FRtfBuilder->CloseGroup();
}

void TdxRtfContentExporter::ExportRangePermissionEnd(const RangePermission& permission) {
  // Computed again and not stored. It matches the id of the start mark as long as the list of
  // permissions and the users stay unchanged between the two calls.
  const std::u16string id = RangePermissionId(permission);
  if (id.empty()) return;
  FRtfBuilder->OpenGroup();
  FRtfBuilder->WriteCommand("\\*\\protend");
  FRtfBuilder->WriteRawText(id);
  FRtfBuilder->CloseGroup();
}
