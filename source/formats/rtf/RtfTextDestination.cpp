/*
 * Turns the keywords and text of RTF body content into runs, paragraphs, fields and document
 * settings. Keyword tables, built once and shared, map names to small handlers that change the
 * importer's current position; text that arrives later is appended with the formatting the
 * position then holds. Groups with content of their own switch the importer to another
 * destination, and its result is picked up when the group ends. Once a piece table is complete, a
 * finishing pass inserts the collected tables, settles the last paragraph and works the formatting
 * out against the styles, in a fixed order. The top-level destination adds document, section, note
 * and protection settings.
 */
#include "formats/rtf/RtfTextDestination.h"

#include "formats/rtf/RtfAuxiliaryDestinations.h"
#include "formats/rtf/RtfFieldDestinations.h"
#include "formats/rtf/RtfImporter.h"
#include "formats/rtf/RtfListDestinations.h"
#include "formats/rtf/RtfMailMergeDestinations.h"
#include "formats/rtf/RtfOldNumberingDestinations.h"
#include "formats/rtf/RtfPictureDestination.h"
#include "formats/rtf/RtfShapeDestinations.h"
#include "formats/rtf/RtfStringValueDestinations.h"
#include "formats/rtf/RtfStyleSheetDestinations.h"
#include "formats/rtf/RtfTableReader.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>

using namespace richedit;

namespace {

// Keyword helpers ---------------------------------------------------------------

// On unless a parameter of 0 is given.
bool IsOn(int32_t value, bool hasParameter) { return !hasParameter || value != 0; }

// Distances arrive in twips, 1440 to the inch, while the model keeps its own unit, so a handler
// converts a distance here before storing it.
int32_t Twips(TdxRtfImporter& importer, int32_t value) { return importer.UnitConverter().TwipsToModelUnits(value); }
int32_t AbsTwips(TdxRtfImporter& importer, int32_t value) {
  // INT32_MIN has no positive counterpart in 32 bits and std::abs would be undefined for it, so it
  // becomes INT32_MAX. Other values just lose their sign: -360 and 360 both give the model units
  // of 360 twips.
  return Twips(importer, value == INT32_MIN ? INT32_MAX : std::abs(value));
}

// Refers to the formatting of the current position, so a handler's change applies to the text
// appended after it and leaves runs already in the piece table alone.
CharacterProperties& Character(TdxRtfImporter& importer) { return importer.Position().CharacterFormatting; }
TdxRtfParagraphFormattingInfo& ParagraphInfo(TdxRtfImporter& importer) { return importer.Position().ParagraphFormattingInfo(); }
Color ColorById(TdxRtfImporter& importer, int32_t value) { return importer.DocumentProperties().Colors.GetRtfColorById(value); }

bool ParagraphStylesAllowed(TdxRtfImporter& importer) {
  return importer.DocumentModel().DocumentCapabilities.ParagraphStyleAllowed;
}

// The paragraph properties that guarded keywords change; none when paragraph styles are not allowed.
ParagraphProperties* Guarded(TdxRtfImporter& importer) {
  return ParagraphStylesAllowed(importer) ? &ParagraphInfo(importer).Properties : nullptr;
}

// Handlers share one signature: the importer, the keyword's number, and whether a number was
// written at all. This one leaves the last unnamed, so it takes the number as it comes, without a
// default of its own.
void LeftIndentHandler(TdxRtfImporter& importer, int32_t value, bool) {
  if (ParagraphProperties* p = Guarded(importer)) p->SetLeftIndent(Twips(importer, value));
}

void RightIndentHandler(TdxRtfImporter& importer, int32_t value, bool) {
  if (ParagraphProperties* p = Guarded(importer)) p->SetRightIndent(Twips(importer, value));
}

// The frame the frame keywords change; none inside a text box or when paragraph styles are not allowed.
FrameProperties* Frame(TdxRtfImporter& importer) {
  // Callers must check for null. A keyword that gets null here changes nothing, and no frame comes
  // into being.
  if (!ParagraphStylesAllowed(importer) || importer.PieceTable().Kind() == PieceTableKind::TextBox) return nullptr;
  auto& frame = importer.Position().ParagraphFrameFormattingInfo();
  // The first frame keyword of a paragraph creates the frame, and later ones refine the same
  // object. "pard" drops it again, so frame settings do not carry over past a paragraph reset.
  if (!frame) frame.emplace();
  return &*frame;
}

// Without a number the font named by "deff" is taken. The lookup happens when the keyword is read,
// so the font table must have been read by then.
void SetFontById(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  TdxRtfDocumentProperties& document = importer.DocumentProperties();
  importer.SetFont(document.Fonts.GetRtfFontInfoById(hasParameter ? value : document.DefaultFontNumber));
}

// The underline type is a single value, so each underline keyword replaces the one before it. A
// parameter of 0 on one of them clears the underline whatever its kind: after "uldb", "ulwave0"
// leaves no underline.
template <UnderlineType Kind>
void UnderlineHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  Character(importer).SetFontUnderlineType(IsOn(value, hasParameter) ? Kind : UnderlineType::None);
}

// Remembers which class of characters the next associated font keyword is meant for; "af" looks at
// this value before it does anything.
template <TdxRtfFontType Type>
void FontTypeHandler(TdxRtfImporter& importer, int32_t, bool) {
  importer.Position().FontType = Type;
}

// The character is already Unicode, so it goes in past the code page decoder, which expects the
// bytes of the file.
template <char16_t Ch>
void CharacterHandler(TdxRtfImporter& importer, int32_t, bool) {
  importer.ParseCharWithoutDecoding(Ch);
}

// Serves the destinations that can be built from the importer alone. One that needs the keyword's
// number as well, such as the one for "pnseclvl", has a handler of its own.
template <class Destination>
void DestinationHandler(TdxRtfImporter& importer, int32_t, bool) {
  importer.SetDestination(std::make_shared<Destination>(importer));
}

template <ParagraphAlignment Value>
void AlignmentHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (ParagraphStylesAllowed(importer)) ParagraphInfo(importer).Properties.SetAlignment(Value);
}

template <FrameTextWrapType Value>
void FrameWrapHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (FrameProperties* frame = Frame(importer)) frame->SetTextWrapType(Value);
}

template <FrameHorizontalPositionType Value>
void FrameHorizontalHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (FrameProperties* frame = Frame(importer)) frame->SetHorizontalPositionType(Value);
}

template <FrameVerticalPositionType Value>
void FrameVerticalHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (FrameProperties* frame = Frame(importer)) frame->SetVerticalPositionType(Value);
}

// Only notes the alignment for the tab to come. The tab itself is added by "tx", which uses up
// this value and the leader.
template <TabAlignment Value>
void TabAlignmentHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (ParagraphStylesAllowed(importer)) ParagraphInfo(importer).TabAlignment = Value;
}

template <TabLeader Value>
void TabLeaderHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (ParagraphStylesAllowed(importer)) ParagraphInfo(importer).TabLeader = Value;
}

// The border member of the paragraph properties that a border keyword starts.
template <BorderInfo ParagraphProperties::*Border>
void ParagraphBorderHandler(TdxRtfImporter& importer, int32_t, bool) {
  // The border starts from a blank one, so nothing of an earlier definition of the same side
  // survives. ProcessedBorder then points into these very properties, which lets the keywords that
  // follow fill in the border in place; the pointer is good only while this formatting info stays
  // where it is.
  TdxRtfParagraphFormattingInfo& info = ParagraphInfo(importer);
  info.Properties.*Border = BorderInfo{};
  info.ProcessedBorder = &(info.Properties.*Border);
}

void ParHandler(TdxRtfImporter& importer, int32_t, bool) {
  // The table reader must hear of the end while the paragraph is still the current one. After
  // InsertParagraph the position belongs to the next paragraph, and the reader would record the
  // wrong one for the cell.
  importer.TableReader().OnEndParagraph();
  // Where the document may hold no paragraphs, a space keeps the words on both sides apart. The
  // top-level FinalizeLastParagraph takes away the one this leaves at the end of the text.
  if (importer.DocumentModel().DocumentCapabilities.ParagraphsAllowed)
    importer.InsertParagraph();
  else
    importer.PieceTable().AppendText(u" ", importer.Position().CharacterPropertiesIndex(),
                                     importer.Position().CharacterStyleIndex);
}

void LineBreakControlCharHandler(TdxRtfImporter& importer, char16_t&) {
  // Bytes still waiting in the decoder belong to the paragraph that ends here, so they must become
  // text before the new paragraph is inserted.
  importer.FlushDecoder();
  importer.TableReader().OnEndParagraph();
  importer.InsertParagraph();
}

// Character properties ------------------------------------------------------------

void PlainHandler(TdxRtfImporter& importer, int32_t, bool) {
  TdxRtfInputPosition& position = importer.Position();
  CharacterProperties& c = position.CharacterFormatting;
  TdxRtfDocumentProperties& document = importer.DocumentProperties();
  // The default font is looked up by number and only its name is taken over.
  c.SetFontName(document.Fonts.GetRtfFontInfoById(document.DefaultFontNumber).Name);
  // The fonts kept per character class must go too, or AppendText would go on replacing the
  // default font just set with them.
  position.ResetUseAssociatedProperties();
  // The size is counted in half points, so 24 is 12 points.
  c.SetDoubleFontSize(24);
  // A freshly built object supplies the default for each property reset below, so the defaults are
  // kept in one place.
  const CharacterProperties d;
  c.SetFontBold(d.FontBold);
  c.SetFontItalic(d.FontItalic);
  c.SetFontStrikeoutType(d.FontStrikeoutType);
  c.SetFontUnderlineType(d.FontUnderlineType);
  c.SetAllCaps(d.AllCaps);
  c.SetHidden(d.Hidden);
  c.SetUnderlineWordsOnly(d.UnderlineWordsOnly);
  c.SetStrikeoutWordsOnly(d.StrikeoutWordsOnly);
  c.SetForeColor(d.ForeColor);
  c.SetBackColor(d.BackColor);
  c.SetStrikeoutColor(d.StrikeoutColor);
  c.SetUnderlineColor(d.UnderlineColor);
  c.SetScript(d.Script);
  // Text that follows is decoded with the document's code page again, not with the one in force
  // before the reset.
  importer.SetCodePage(document.DefaultCodePage);
}

// Selects the style for the text to come and leaves the direct formatting of the position alone.
// Where character styles are not allowed the index stays as it was.
void CharacterStyleHandler(TdxRtfImporter& importer, int32_t value, bool) {
  if (importer.DocumentModel().DocumentCapabilities.CharacterStyleAllowed)
    importer.Position().CharacterStyleIndex = importer.GetCharacterStyleIndex(value);
}

// Paragraph properties -------------------------------------------------------------

void ParagraphStyleHandler(TdxRtfImporter& importer, int32_t value, bool) {
  if (ParagraphStylesAllowed(importer)) ParagraphInfo(importer).StyleIndex = importer.GetParagraphStyleIndex(value);
}

// The sign chooses the kind of indent and the size is stored without it: 360 gives Indented with
// 360 twips, -360 gives Hanging with the same 360 twips. A value of 0 gives None with 0, and so
// does any value when paragraph styles are not allowed, so type and size never contradict each
// other.
void FirstIndentHandler(TdxRtfImporter& importer, int32_t value, bool) {
  ParagraphProperties& p = ParagraphInfo(importer).Properties;
  if (ParagraphStylesAllowed(importer) && value != 0) {
    p.SetFirstLineIndentType(value > 0 ? FirstLineIndentType::Indented : FirstLineIndentType::Hanging);
    p.SetFirstLineIndent(AbsTwips(importer, value));
  } else {
    p.SetFirstLineIndentType(FirstLineIndentType::None);
    p.SetFirstLineIndent(0);
  }
}

// Tabs and list references -----------------------------------------------------------

void TabPositionHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  TdxRtfParagraphFormattingInfo& info = ParagraphInfo(importer);
  // Without a position there is nothing to add, but the pending alignment and leader are still
  // cleared below.
  if (hasParameter) {
    TabInfo tab;
    tab.Position = Twips(importer, value);
    tab.Alignment = info.TabAlignment;
    tab.Leader = info.TabLeader;
    info.Tabs.Add(tab);
  }
  // Alignment and leader count for one tab only. In "tqr tldot tx1440 tx2880" the tab at 1440 is
  // right aligned with dots, and the one at 2880 is a left tab without a leader.
  info.TabAlignment = TabAlignment::Left;
  info.TabLeader = TabLeader::None;
}

// Adds no tab to the list. It clears the pending alignment and leader, so that what came before a
// bar tab does not reach the next "tx".
void BarTabHandler(TdxRtfImporter& importer, int32_t, bool) {
  ParagraphInfo(importer).TabAlignment = TabAlignment::Left;
  ParagraphInfo(importer).TabLeader = TabLeader::None;
}

void ListOverrideHandler(TdxRtfImporter& importer, int32_t value, bool) {
  // The file's override number is not the model's list index, so it is translated through the map,
  // which must be filled before the text that refers to it. An unknown number leaves the
  // paragraph's list as it was.
  auto it = importer.ListOverrideIndexToNumberingListIndexMap.find(value);
  if (it != importer.ListOverrideIndexToNumberingListIndexMap.end()) ParagraphInfo(importer).NumberingListIndex = it->second;
}

// Tables -------------------------------------------------------------------------------

TdxControlCharTranslatorTable CreatePieceTableControlCharTable() {
  TdxControlCharTranslatorTable table;
  // A backslash before a line end in the file means the same as "par", so both line end characters
  // start a new paragraph.
  table.Add(u'\n', LineBreakControlCharHandler);
  table.Add(u'\r', LineBreakControlCharHandler);
  table.Add(u'\\', EscapedCharHandler);
  table.Add(u'{', EscapedCharHandler);
  table.Add(u'}', EscapedCharHandler);
  // The no-break space goes in as its own character, U+00A0, past the decoder.
  table.Add(u'~', [](TdxRtfImporter& importer, char16_t&) { importer.ParseCharWithoutDecoding(u'\u00A0'); });
  // The non-breaking hyphen becomes an ordinary hyphen, so the text keeps the sign but not the
  // rule against breaking there.
  table.Add(u'_', [](TdxRtfImporter& importer, char16_t&) { importer.ParseCharWithoutDecoding(u'-'); });
  // The optional hyphen puts nothing into the text. The empty handler is there so that the sign
  // counts as known.
  table.Add(u'-', [](TdxRtfImporter&, char16_t&) {});
  return table;
}

// The table is built on the first call and then shared by reference. C++ runs the initializer of a
// local static once, even when several threads arrive together, and nothing here changes the table
// afterwards.
const TdxControlCharTranslatorTable& PieceTableControlCharTable() {
  static const TdxControlCharTranslatorTable table = CreatePieceTableControlCharTable();
  return table;
}

// Holds what may occur in any running text. Document, section and note keywords are left out and
// join only in the table of the top-level destination, so in other piece tables they find no
// handler here.
TdxKeywordTranslatorTable CreatePieceTableKeywordTable() {
  TdxKeywordTranslatorTable table;
  TdxDestinationPieceTable::AddCommonCharacterKeywords(table);
  TdxDestinationPieceTable::AddCommonParagraphKeywords(table);
  TdxDestinationPieceTable::AddCommonSymbolsAndObjectsKeywords(table);
  TdxDestinationPieceTable::AddCommonTabKeywords(table);
  TdxDestinationPieceTable::AddCommonNumberingListsKeywords(table);
  TdxDestinationPieceTable::AppendTableKeywords(table);
  return table;
}

const TdxKeywordTranslatorTable& PieceTableKeywordTable() {
  static const TdxKeywordTranslatorTable table = CreatePieceTableKeywordTable();
  return table;
}

struct ShadingEntry {
  int32_t Value;
  ShadingPattern Pattern;
};

// The numbers are hundredths of a percent, so 1250 stands for the 12.5 percent pattern. No number
// and no pattern occurs twice, which lets the table be searched in both directions and a listed
// value come back unchanged.
constexpr ShadingEntry kShadings[] = {
    {0, ShadingPattern::Clear},     {500, ShadingPattern::Pct5},    {1000, ShadingPattern::Pct10},
    {1250, ShadingPattern::Pct12},  {1500, ShadingPattern::Pct15},  {2000, ShadingPattern::Pct20},
    {2500, ShadingPattern::Pct25},  {3000, ShadingPattern::Pct30},  {3500, ShadingPattern::Pct35},
    {3750, ShadingPattern::Pct37},  {4000, ShadingPattern::Pct40},  {4500, ShadingPattern::Pct45},
    {5000, ShadingPattern::Pct50},  {5500, ShadingPattern::Pct55},  {6000, ShadingPattern::Pct60},
    {6250, ShadingPattern::Pct62},  {6500, ShadingPattern::Pct65},  {7000, ShadingPattern::Pct70},
    {7500, ShadingPattern::Pct75},  {8000, ShadingPattern::Pct80},  {8500, ShadingPattern::Pct85},
    {8750, ShadingPattern::Pct87},  {9000, ShadingPattern::Pct90},  {9500, ShadingPattern::Pct95},
    {10000, ShadingPattern::Solid},
};

// -1 not set, -2 numbering removed: what a style or paragraph keeps of its own
// list against the one it inherits.
int32_t ResolveNumbering(int32_t own, int32_t inherited) {
  // Worked through: own 3 under 3 gives -1, as the list comes from above anyway; own 5 under 3
  // stays 5; own -1 or -2 under 3 gives -2, as the list above must be switched off; own -2 under
  // -1 gives -1, as there is nothing to switch off.
  if (own == inherited) return -1;
  if (own != -1 && own != -2) return own;
  return inherited >= 0 ? -2 : -1;
}

}  // namespace

// Running-text destination -----------------------------------------------------------------

TdxDestinationPieceTable::TdxDestinationPieceTable(TdxRtfImporter& importer, richedit::PieceTable& targetPieceTable)
    : TdxRichEditRtfDestinationBase(importer), FTargetPieceTable(&targetPieceTable) {}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxDestinationPieceTable::CreateClone() {
  return std::make_shared<TdxSkipNestedTableDestination>(Importer());
}

const TdxControlCharTranslatorTable* TdxDestinationPieceTable::GetControlCharHT() const {
  return &PieceTableControlCharTable();
}

const TdxKeywordTranslatorTable* TdxDestinationPieceTable::GetKeywordHT() const { return &PieceTableKeywordTable(); }

// The view covers the one character in the parameter, so it is valid only until this call returns.
void TdxDestinationPieceTable::ProcessCharCore(char16_t ch) { AppendText(std::u16string_view(&ch, 1)); }

void TdxDestinationPieceTable::ProcessTextCore(std::u16string_view text) { AppendText(text); }

void TdxDestinationPieceTable::AppendText(std::u16string_view text) {
  TdxRtfImporter& importer = Importer();
  TdxRtfInputPosition& position = importer.Position();
  // Text marked as deleted is dropped before any run is made, if the options ask for that.
  // Otherwise it goes in like other text.
  if (position.RtfFormattingInfo().Deleted && importer.Options().IgnoreDeletedText) return;
  richedit::PieceTable& table = PieceTable();
  // The usual case: without fonts per character class the whole text goes in at once, with one set
  // of properties.
  if (!position.UseDoubleByteCharactersFontName && !position.UseLowAnsiCharactersFontName &&
      !position.UseHighAnsiCharactersFontName) {
    table.AppendText(text, position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
    return;
  }
  // Each character takes the associated font of its class; a span of one
  // class goes in at once.
  enum Class { LowAnsi, DoubleByte, HighAnsi };
  // Below 128 is LowAnsi. From 0x1E00 up a character is DoubleByte unless it lies in one of the
  // listed ranges, and the rest is HighAnsi: U+00E9 and U+2014 are HighAnsi, U+4E00 is DoubleByte.
  // Both halves of a surrogate pair lie above 0x1E00 and outside the ranges, so a pair within one
  // text is never split between two spans.
  auto classOf = [](char16_t c) {
    if (c < 128) return LowAnsi;
    const bool outside = !(c >= 0x1E00 && c <= 0x1EF9) && !(c >= 0x2000 && c <= 0x206F) &&
                         !(c >= 0x20A0 && c <= 0x20AF) && !(c >= 0x2100 && c <= 0x213A) &&
                         !(c >= 0x2153 && c <= 0x2183) && !(c >= 0x2200 && c <= 0x22F1);
    return c >= 0x1E00 && outside ? DoubleByte : HighAnsi;
  };
  size_t start = 0;
  while (start < text.size()) {
    const Class kind = classOf(text[start]);
    // The span grows while the class stays the same, and it holds at least one character, so the
    // outer loop always moves on. Two Latin letters, two Chinese ones and another Latin one make
    // three spans.
    size_t end = start + 1;
    while (end < text.size() && classOf(text[end]) == kind) ++end;
    // The font is changed in the position itself, because CharacterPropertiesIndex works from the
    // position's formatting. The old name is kept to be put back after the append; otherwise the
    // font of one span would leak into the next span and into later text.
    const std::u16string saved = position.CharacterFormatting.FontName;
    // A class whose flag is not set keeps the position's own font, so one or two associated fonts
    // can be in force without the third.
    if (kind == LowAnsi && position.UseLowAnsiCharactersFontName)
      position.CharacterFormatting.SetFontName(position.LowAnsiCharactersFontName);
    else if (kind == DoubleByte && position.UseDoubleByteCharactersFontName)
      position.CharacterFormatting.SetFontName(position.DoubleByteCharactersFontName);
    else if (kind == HighAnsi && position.UseHighAnsiCharactersFontName)
      position.CharacterFormatting.SetFontName(position.HighAnsiCharactersFontName);
    table.AppendText(text.substr(start, end - start), position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
    position.CharacterFormatting.SetFontName(saved);
    start = end;
  }
}

// A picture goes into the text when its group closes, because only then are its data and its size
// keywords complete. Other nested destinations need nothing here.
void TdxDestinationPieceTable::NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {
  if (auto* picture = dynamic_cast<TdxPictureDestination*>(&destination)) dxRtfInsertPicture(Importer(), *picture);
}

void TdxDestinationPieceTable::FinalizeLastParagraph() {
  // FixLastParagraph comes first, and its answer decides: only when it returns false is the last
  // paragraph still there to be given the position's formatting.
  if (!PieceTable().FixLastParagraph()) Importer().ApplyFormattingToLastParagraph();
}

// The field's record goes onto the importer's list before the destination that reads the field
// takes over. Fields can nest, and each one started here adds a record of its own.
void TdxDestinationPieceTable::StartNewField() {
  Importer().Fields().push_back(std::make_unique<TdxRtfFieldInfo>());
  Importer().SetDestination(std::make_shared<TdxFieldDestination>(Importer()));
}

namespace {

// Rows without cells go, and tables without rows.
void FixTables(richedit::PieceTable& table) {
  // Goes from the last table to the first, so that taking one out does not shift the tables still
  // to be visited. Normalize must run before the test, since it is what can leave a table without
  // rows.
  for (size_t i = table.Tables.size(); i-- > 0;) {
    richedit::Table& t = *table.Tables[i];
    t.Normalize();
    if (t.Rows.empty()) table.RemoveTable(t);
  }
}

// A paragraph in a table cell has no frame of its own.
void FixParagraphFramesInTables(richedit::PieceTable& table) {
  // This needs the paragraphs' Cell links, so it can do its work only after the collected tables
  // have been turned into model tables.
  for (int32_t i = 0; i < int32_t(table.Paragraphs().size()); ++i)
    if (table.Paragraphs()[size_t(i)].Cell) table.ParagraphAt(i).FrameIndex = 0;
}

}  // namespace

// The order of steps matters. The tables go in first, since the fixes and the table formatting
// work on model tables; the last paragraph is settled before properties are worked out; the field
// marks come last, as they copy finished run formatting. It is meant to run once for a piece
// table, when its text is complete.
void TdxDestinationPieceTable::FinalizePieceTableCreation() {
  TdxRtfImporter& importer = Importer();
  richedit::DocumentModel& model = importer.DocumentModel();
  importer.TableReader().InsertTables();
  FinalizeLastParagraph();
  FixTables(PieceTable());
  if (importer.IsContainsParagraphFrame) FixParagraphFramesInTables(PieceTable());
  TdxRichEditRtfPieceTableInfo& info = importer.PieceTableInfo();
  // Bookmarks must be thrown away before the next call, which puts those still listed into the
  // document. Range permissions are not affected by this setting.
  if (!model.DocumentCapabilities.BookmarksAllowed) info.FBookmarks.clear();
  info.ApplyBookmarksAndPermissions();
  // Styles belong to the model and are shared by its piece tables, while this method runs for each
  // piece table, so the pass must not be repeated. A style with list 4 under a parent with list 4
  // becomes -1, inherited; a second pass would compare that -1 with 4 and make it -2, numbering
  // removed.
  if (importer.ResolveStyleNumberingOnce()) {
    // The linking has to come before the loop, which overwrites the list index of the styles.
    importer.LinkParagraphStylesWithNumberingLists();
    for (int32_t i = 0; i < model.ParagraphStyles.Count(); ++i) {
      ParagraphStyle& style = model.ParagraphStyles[i];
      const int32_t own = style.NumberingListIndex;
      const int32_t parent = style.Parent;
      // A style without a valid parent inherits no list, so "removed" has nothing to act on and
      // becomes plain "not set". Any other value stays.
      if (parent < 0 || parent >= model.ParagraphStyles.Count())
        style.NumberingListIndex = own == -2 ? -1 : own;
      else
        style.NumberingListIndex = ResolveNumbering(own, model.ParagraphStyles[parent].NumberingListIndex);
    }
  }
  NormalizeProperties();
  NormalizeTableProperties();
  FixTables(PieceTable());
  ApplyFieldCodeFormatting();
}

void TdxDestinationPieceTable::NormalizeTableProperties() {
  richedit::DocumentModel& model = Importer().DocumentModel();
  // The table style's records and those of its parents, nearest first.
  auto styleChain = [&](int32_t style, auto&& visit) {
    // The limit of 64 steps ends the walk even if parent links form a circle, and the range check
    // ends it at a missing style, so a table with no style visits nothing.
    for (int depth = 0; style >= 0 && style < model.TableStyles.Count() && depth < 64; ++depth) {
      visit(model.TableStyles[style]);
      style = model.TableStyles[style].Parent;
    }
  };
  for (const auto& table : PieceTable().Tables) {
    // The three inherited records start empty for every table, or the style of one table would
    // show through in the next.
    TableProperties tableParent;
    TableRowProperties rowParent;
    TableCellProperties cellParent;
    styleChain(table->StyleIndex, [&](const TableStyle& s) {
      tableParent.MergeWith(model.TablePropertiesCache[s.TablePropertiesIndex]);
      rowParent.MergeWith(model.TableRowPropertiesCache[s.RowPropertiesIndex]);
      cellParent.MergeWith(model.TableCellPropertiesCache[s.CellPropertiesIndex]);
    });
    // The document defaults come after the style chain, as the farthest source. Rows and cells get
    // no such step: what they inherit comes from the table style chain alone.
    tableParent.MergeWith(model.DefaultTableProperties);
    table->SetProperties(TdxRtfImporter::ApplyTableProperties(table->Properties(), tableParent));
    // Every row and cell of the table is worked out against the same inherited records, so these
    // are merged once for a table and not once for each cell.
    for (const auto& row : table->Rows) {
      row->SetProperties(TdxRtfImporter::ApplyTableRowProperties(row->Properties(), rowParent));
      for (const auto& cell : row->Cells)
        cell->SetProperties(TdxRtfImporter::ApplyTableCellProperties(cell->Properties(), cellParent));
    }
  }
}

// Gives the marks around a field's code the look of the code itself. With the start mark at run 10
// and the end mark at run 14, runs 11 to 13 are searched and the first one that is no field mark
// passes its properties and style on to 10 and 14.
void TdxDestinationPieceTable::ApplyFieldCodeFormatting() {
  richedit::PieceTable& table = PieceTable();
  for (const Field& field : table.Fields) {
    for (int32_t r = field.CodeStartRunIndex + 1; r < field.CodeEndRunIndex; ++r) {
      const Run& run = table.Runs()[size_t(r)];
      // Marks of a field nested in the code are passed over, because their formatting is not that
      // of code text.
      if (run.Kind == RunKind::FieldCodeStart || run.Kind == RunKind::FieldCodeEnd || run.Kind == RunKind::FieldResultEnd)
        continue;
      const int32_t properties = run.CharacterPropertiesIndex, style = run.CharacterStyleIndex;
      for (int32_t mark : {field.CodeStartRunIndex, field.CodeEndRunIndex}) {
        table.RunAt(mark).CharacterPropertiesIndex = properties;
        table.RunAt(mark).CharacterStyleIndex = style;
      }
      // The first text run decides, and later ones with other formatting are not looked at. If the
      // code holds no such run, both marks keep what they had.
      break;
    }
  }
}

// Works out the final properties of each paragraph and run from its own record and what its styles
// pass down, then swaps the old index for that of the result. Since the input index is
// overwritten, a second run over the same piece table would start from results instead of from
// what was read.
void TdxDestinationPieceTable::NormalizeProperties() {
  TdxRtfImporter& importer = Importer();
  richedit::DocumentModel& model = importer.DocumentModel();
  richedit::PieceTable& table = PieceTable();
  const TdxRichEditRtfPieceTableInfo& info = importer.PieceTableInfo();
  // The table style's own record and those of its parents, nearest first.
  auto tableStyleChain = [&](int32_t style, auto&& visit) {
    for (int depth = 0; style >= 0 && style < model.TableStyles.Count() && depth < 64; ++depth) {
      visit(model.TableStyles[style]);
      style = model.TableStyles[style].Parent;
    }
  };
  // Many paragraphs and runs share the same combination of indexes, so each combination is merged
  // once and then looked up. The key must name everything the merged result depends on; a new
  // source of inherited formatting has to be added to the key as well, or paragraphs would get
  // each other's results.
  std::map<std::tuple<int32_t, int32_t, int32_t>, int32_t> paragraphCache;
  std::map<std::tuple<int32_t, int32_t, int32_t, int32_t>, int32_t> runCache;
  const int32_t paragraphCount = int32_t(table.Paragraphs().size());
  for (int32_t index = 0; index < paragraphCount; ++index) {
    richedit::Paragraph& paragraph = table.ParagraphAt(index);
    int32_t tableStyle = -1;
    if (auto it = info.ParagraphTableStyles.find(index); it != info.ParagraphTableStyles.end()) {
      // The recorded number is the one used in the file, so it is translated into a model index,
      // with -1 as the answer for an unknown number.
      const int32_t style = importer.GetTableStyleIndex(it->second, -1);
      // A table style named "Normal Table" is treated like no table style, so its records do not
      // enter the merge and its paragraphs share cache entries with those outside tables.
      if (style >= 0 && style < model.TableStyles.Count() && model.TableStyles[style].StyleName != u"Normal Table")
        tableStyle = style;
    }
    const int32_t paragraphStyle = paragraph.ParagraphStyleIndex;
    const auto paragraphKey = std::make_tuple(paragraph.ParagraphPropertiesIndex, paragraphStyle, tableStyle);
    auto cached = paragraphCache.find(paragraphKey);
    if (cached == paragraphCache.end()) {
      // What a paragraph inherits is gathered from near to far: its paragraph style, the table
      // style and its parents, then the document defaults. Changing this order changes which
      // source wins where two of them set the same property.
      ParagraphProperties parent = model.ParagraphStyleParagraphProperties(paragraphStyle);
      tableStyleChain(tableStyle, [&](const TableStyle& s) { parent.MergeWith(model.ParagraphPropertiesCache[s.ParagraphPropertiesIndex]); });
      parent.MergeWith(model.DefaultParagraphProperties);
      ParagraphProperties target;
      TdxRtfImporter::ApplyParagraphProperties(target, model.ParagraphPropertiesCache[paragraph.ParagraphPropertiesIndex],
                                               parent, true);
      cached = paragraphCache.emplace(paragraphKey, model.ParagraphPropertiesCache.Intern(target)).first;
    }
    paragraph.ParagraphPropertiesIndex = cached->second;
    // A paragraph's own list stays its own, also where its style names the
    // same one: the counters and writers read only the paragraph's list.
    if (paragraph.ListLevelIndex == 0 && paragraph.NumberingListIndex < 0)
      paragraph.NumberingListIndex =
          ResolveNumbering(paragraph.NumberingListIndex, model.ParagraphStyles[paragraphStyle].NumberingListIndex);
    // LastRunIndex belongs to the paragraph, hence the comparison with <=.
    for (int32_t r = paragraph.FirstRunIndex; r <= paragraph.LastRunIndex; ++r) {
      Run& run = table.RunAt(r);
      // The paragraph style and the table style are part of the key although the run does not
      // store them, because both contribute to what the run inherits: equal runs in differently
      // styled paragraphs can need different results.
      const auto runKey = std::make_tuple(run.CharacterPropertiesIndex, run.CharacterStyleIndex, paragraphStyle, tableStyle);
      auto found = runCache.find(runKey);
      if (found == runCache.end()) {
        // Runs have one source more than paragraphs: the character style is the nearest, followed
        // by the paragraph style, the table style chain and the defaults.
        CharacterProperties parent = model.StyleCharacterProperties(run.CharacterStyleIndex);
        parent.MergeWith(model.ParagraphStyleCharacterProperties(paragraphStyle));
        tableStyleChain(tableStyle, [&](const TableStyle& s) { parent.MergeWith(model.CharacterPropertiesCache[s.CharacterPropertiesIndex]); });
        parent.MergeWith(model.DefaultCharacterProperties);
        CharacterProperties target;
        TdxRtfImporter::ApplyCharacterProperties(target, model.CharacterPropertiesCache[run.CharacterPropertiesIndex],
                                                 parent, true);
        found = runCache.emplace(runKey, model.CharacterPropertiesCache.Intern(target)).first;
      }
      run.CharacterPropertiesIndex = found->second;
    }
    // The paragraph's tabs are compared with those its style already supplies, and a result with
    // entries replaces the paragraph's record.
    const TabFormattingInfo normalized =
        NormalizeTabs(model.TabsCache[paragraph.TabsIndex], importer.GetParagraphStyleTabs(paragraphStyle));
    if (!normalized.Empty()) paragraph.TabsIndex = model.TabsCache.Intern(normalized);
  }
}

void TdxDestinationPieceTable::ResetParagraphPropertiesKeywordHandler(TdxRtfImporter& importer, int32_t, bool) {
  TdxRtfParagraphFormattingInfo& info = ParagraphInfo(importer);
  if (ParagraphStylesAllowed(importer)) {
    // The table style number set by "yts" has to outlive the reset, because it describes the row
    // or cell around the paragraph and not the paragraph itself. CopyFrom would wipe it, so it is
    // carried across.
    const int32_t tableStyle = info.RtfTableStyleIndexForRowOrCell;
    info.CopyFrom(TdxRtfParagraphFormattingInfo());
    info.RtfTableStyleIndexForRowOrCell = tableStyle;
  } else {
    // Without paragraph styles the guarded keywords leave the properties alone, but "ls" and
    // "ilvl" still write the list and its level, so these must be cleared here or numbering would
    // run on into the next paragraph.
    info.NumberingListIndex = -1;
    info.ListLevelIndex = 0;
    info.Properties.SetFirstLineIndent(0);
    info.Properties.SetFirstLineIndentType(FirstLineIndentType::None);
    info.Properties.SetLeftIndent(0);
  }
  // The frame goes in both cases, so the next frame keyword starts from a fresh one.
  importer.Position().ParagraphFrameFormattingInfo().reset();
}

// Only exact values match: 2500 gives the 25 percent pattern, while 2400 is in no entry and gives
// Clear rather than the nearest pattern.
ShadingPattern TdxDestinationPieceTable::GetShadingPattern(int32_t value) {
  for (const ShadingEntry& e : kShadings)
    if (e.Value == value) return e.Pattern;
  return ShadingPattern::Clear;
}

// The way back from pattern to number. A pattern without an entry gives 0, the same number as
// Clear, so it reads back as no shading.
int32_t TdxDestinationPieceTable::GetShadingValue(ShadingPattern pattern) {
  for (const ShadingEntry& e : kShadings)
    if (e.Pattern == pattern) return e.Value;
  return 0;
}

// Keyword sets ----------------------------------------------------------------------------

void TdxDestinationPieceTable::AddCommonCharacterKeywords(TdxKeywordTranslatorTable& table) {
  table.Add("plain", PlainHandler);
  table.Add("cs", CharacterStyleHandler);
  AddCharacterPropertiesKeywords(table);
}

// Kept apart from "plain" and "cs" so that a keyword table can take the direct formatting keywords
// without the reset and the style reference.
void TdxDestinationPieceTable::AddCharacterPropertiesKeywords(TdxKeywordTranslatorTable& table) {
  using U = UnderlineType;
  table.Add("b", [](TdxRtfImporter& i, int32_t v, bool h) { Character(i).SetFontBold(IsOn(v, h)); });
  table.Add("i", [](TdxRtfImporter& i, int32_t v, bool h) { Character(i).SetFontItalic(IsOn(v, h)); });
  table.Add("ul", UnderlineHandler<U::Single>);
  table.Add("uld", UnderlineHandler<U::Dotted>);
  table.Add("uldash", UnderlineHandler<U::Dashed>);
  table.Add("uldashd", UnderlineHandler<U::DashDotted>);
  table.Add("uldashdd", UnderlineHandler<U::DashDotDotted>);
  table.Add("uldb", UnderlineHandler<U::Double>);
  table.Add("ulhwave", UnderlineHandler<U::HeavyWave>);
  table.Add("ulldash", UnderlineHandler<U::LongDashed>);
  table.Add("ulth", UnderlineHandler<U::ThickSingle>);
  table.Add("ulthd", UnderlineHandler<U::ThickDotted>);
  table.Add("ulthdash", UnderlineHandler<U::ThickDashed>);
  table.Add("ulthdashd", UnderlineHandler<U::ThickDashDotted>);
  table.Add("ulthdashdd", UnderlineHandler<U::ThickDashDotDotted>);
  table.Add("ulthldash", UnderlineHandler<U::ThickLongDashed>);
  table.Add("ululdbwave", UnderlineHandler<U::DoubleWave>);
  table.Add("ulwave", UnderlineHandler<U::Wave>);
  // Sets the underline and the words-only flag together, and "ulw0" clears both. "ulnone" clears
  // the underline type alone.
  table.Add("ulw", [](TdxRtfImporter& i, int32_t v, bool h) {
    const bool on = IsOn(v, h);
    Character(i).SetFontUnderlineType(on ? U::Single : U::None);
    Character(i).SetUnderlineWordsOnly(on);
  });
  table.Add("ulnone", [](TdxRtfImporter& i, int32_t, bool) { Character(i).SetFontUnderlineType(U::None); });
  table.Add("ulc", [](TdxRtfImporter& i, int32_t v, bool) { Character(i).SetUnderlineColor(ColorById(i, v)); });
  // Unlike the keywords that go through IsOn, a negative number also switches this off: "strike-1"
  // gives None, whereas "b-1" still gives bold. "striked" and "caps" follow the same rule.
  table.Add("strike", [](TdxRtfImporter& i, int32_t v, bool h) {
    Character(i).SetFontStrikeoutType(h && v <= 0 ? StrikeoutType::None : StrikeoutType::Single);
  });
  table.Add("striked", [](TdxRtfImporter& i, int32_t v, bool h) {
    Character(i).SetFontStrikeoutType(h && v <= 0 ? StrikeoutType::None : StrikeoutType::Double);
  });
  table.Add("sub", [](TdxRtfImporter& i, int32_t v, bool h) {
    Character(i).SetScript(IsOn(v, h) ? CharacterScript::Subscript : CharacterScript::Normal);
  });
  table.Add("super", [](TdxRtfImporter& i, int32_t v, bool h) {
    Character(i).SetScript(IsOn(v, h) ? CharacterScript::Superscript : CharacterScript::Normal);
  });
  table.Add("nosupersub", [](TdxRtfImporter& i, int32_t, bool) { Character(i).SetScript(CharacterScript::Normal); });
  table.Add("lang", [](TdxRtfImporter& i, int32_t, bool) { Character(i).SetNoProof(false); });
  table.Add("langfe", [](TdxRtfImporter& i, int32_t, bool) { Character(i).SetNoProof(false); });
  table.Add("langfenp", [](TdxRtfImporter&, int32_t, bool) {});
  table.Add("langnp", [](TdxRtfImporter&, int32_t, bool) {});
  table.Add("noproof", [](TdxRtfImporter& i, int32_t v, bool h) { Character(i).SetNoProof(IsOn(v, h)); });
  table.Add("caps", [](TdxRtfImporter& i, int32_t v, bool h) { Character(i).SetAllCaps(!(h && v <= 0)); });
  table.Add("v", [](TdxRtfImporter& i, int32_t v, bool h) { Character(i).SetHidden(IsOn(v, h)); });
  // The number is in half points: 20 is 10 points, and a missing number means 24, which is 12
  // points. The lower bound of 1 keeps a zero or negative size out of the model.
  table.Add("fs", [](TdxRtfImporter& i, int32_t v, bool h) { Character(i).SetDoubleFontSize(h ? std::max(1, v) : 24); });
  table.Add("f", SetFontById);
  table.Add("af", [](TdxRtfImporter& i, int32_t v, bool h) {
    // An associated font needs to know its character class. Until a keyword such as "loch", "hich"
    // or "dbch" has set the font type, the number is ignored and does not replace the main font.
    if (i.Position().FontType != TdxRtfFontType::Undefined) SetFontById(i, v, h);
  });
  table.Add("cf", [](TdxRtfImporter& i, int32_t v, bool) { Character(i).SetForeColor(ColorById(i, v)); });
  table.Add("cb", [](TdxRtfImporter& i, int32_t v, bool) { Character(i).SetBackColor(ColorById(i, v)); });
  table.Add("highlight", [](TdxRtfImporter& i, int32_t v, bool) { Character(i).SetBackColor(ColorById(i, v)); });
  table.Add("chcbpat", [](TdxRtfImporter& i, int32_t v, bool) { Character(i).SetBackColor(ColorById(i, v)); });
  table.Add("dbch", FontTypeHandler<TdxRtfFontType::DoubleByteCharactersFont>);
  table.Add("loch", FontTypeHandler<TdxRtfFontType::LowAnsiCharactersFont>);
  table.Add("hich", FontTypeHandler<TdxRtfFontType::HighAnsiCharactersFont>);
}

void TdxDestinationPieceTable::AddCommonParagraphKeywords(TdxKeywordTranslatorTable& table) {
  table.Add("par", ParHandler);
  table.Add("pard", ResetParagraphPropertiesKeywordHandler);
  table.Add("s", ParagraphStyleHandler);
  // Notes the table style of the row or cell the paragraph lies in, still under the file's own
  // number; it is not the paragraph's style.
  table.Add("yts", [](TdxRtfImporter& i, int32_t v, bool) {
    if (ParagraphStylesAllowed(i)) ParagraphInfo(i).RtfTableStyleIndexForRowOrCell = v;
  });
  AddParagraphPropertiesKeywords(table);
}

void TdxDestinationPieceTable::AddParagraphPropertiesKeywords(TdxKeywordTranslatorTable& table) {
  using P = ParagraphProperties;
  table.Add("brdrt", ParagraphBorderHandler<&P::TopBorder>);
  table.Add("brdrb", ParagraphBorderHandler<&P::BottomBorder>);
  table.Add("brdrl", ParagraphBorderHandler<&P::LeftBorder>);
  table.Add("brdrr", ParagraphBorderHandler<&P::RightBorder>);
  // The sign is dropped here and in "posy" and "absw", so a position of -200 is stored as the
  // distance of 200.
  table.Add("posx", [](TdxRtfImporter& i, int32_t v, bool) {
    if (FrameProperties* f = Frame(i)) f->SetX(AbsTwips(i, v));
  });
  table.Add("posy", [](TdxRtfImporter& i, int32_t v, bool) {
    if (FrameProperties* f = Frame(i)) f->SetY(AbsTwips(i, v));
  });
  table.Add("absw", [](TdxRtfImporter& i, int32_t v, bool) {
    if (FrameProperties* f = Frame(i)) f->SetWidth(AbsTwips(i, v));
  });
  table.Add("absh", [](TdxRtfImporter& i, int32_t v, bool) {
    FrameProperties* f = Frame(i);
    if (!f) return;
    f->SetHeight(AbsTwips(i, v));
    // The sign carries the rule and the size is stored without it: -500 means exactly 500 twips,
    // 500 means at least 500. With 0 the height becomes 0 and the rule stays as it was.
    if (v < 0) f->SetHorizontalRule(FrameHorizontalRule::Exact);
    if (v > 0) f->SetHorizontalRule(FrameHorizontalRule::AtLeast);
  });
  table.Add("phmrg", FrameHorizontalHandler<FrameHorizontalPositionType::Margin>);
  table.Add("phpg", FrameHorizontalHandler<FrameHorizontalPositionType::Page>);
  table.Add("phcol", FrameHorizontalHandler<FrameHorizontalPositionType::Column>);
  table.Add("pvmrg", FrameVerticalHandler<FrameVerticalPositionType::Margin>);
  table.Add("pvpg", FrameVerticalHandler<FrameVerticalPositionType::Page>);
  table.Add("pvpara", FrameVerticalHandler<FrameVerticalPositionType::Paragraph>);
  table.Add("nowrap", FrameWrapHandler<FrameTextWrapType::NotBeside>);
  table.Add("overlay", FrameWrapHandler<FrameTextWrapType::None>);
  // Leaves the wrapping alone and, unlike its neighbours, does not call a frame into being.
  table.Add("wrapdefault", [](TdxRtfImporter&, int32_t, bool) {});
  table.Add("wraparound", FrameWrapHandler<FrameTextWrapType::Around>);
  table.Add("wraptight", FrameWrapHandler<FrameTextWrapType::Tight>);
  table.Add("wrapthrough", FrameWrapHandler<FrameTextWrapType::Through>);
  table.Add("ql", AlignmentHandler<ParagraphAlignment::Left>);
  table.Add("qc", AlignmentHandler<ParagraphAlignment::Center>);
  table.Add("qr", AlignmentHandler<ParagraphAlignment::Right>);
  table.Add("qd", AlignmentHandler<ParagraphAlignment::Justify>);
  table.Add("qj", AlignmentHandler<ParagraphAlignment::Justify>);
  table.Add("li", LeftIndentHandler);
  table.Add("lin", LeftIndentHandler);
  table.Add("ri", RightIndentHandler);
  table.Add("fi", FirstIndentHandler);
  table.Add("rin", RightIndentHandler);
  table.Add("sb", [](TdxRtfImporter& i, int32_t v, bool) {
    if (P* p = Guarded(i)) p->SetSpacingBefore(Twips(i, v));
  });
  table.Add("sa", [](TdxRtfImporter& i, int32_t v, bool) {
    if (P* p = Guarded(i)) p->SetSpacingAfter(Twips(i, v));
  });
  // The number is kept as read, without conversion, because its meaning depends on the "slmult"
  // that may follow. The multiplier is cleared here, so "slmult" counts only after "sl": "sl480
  // slmult1" keeps 480 with multiplier 1, while in the reverse order the multiplier is lost.
  table.Add("sl", [](TdxRtfImporter& i, int32_t v, bool) {
    if (!ParagraphStylesAllowed(i)) return;
    ParagraphInfo(i).RtfLineSpacingType = v;
    ParagraphInfo(i).RtfLineSpacingMultiplier = 0;
    ParagraphInfo(i).UseLineSpacingMultiplier = false;
  });
  table.Add("slmult", [](TdxRtfImporter& i, int32_t v, bool) {
    if (!ParagraphStylesAllowed(i)) return;
    ParagraphInfo(i).RtfLineSpacingMultiplier = std::max(0, v);
    ParagraphInfo(i).UseLineSpacingMultiplier = true;
  });
  table.Add("hyphpar", [](TdxRtfImporter& i, int32_t v, bool h) {
    // The property is the opposite of the keyword, so only an explicit 0 suppresses hyphenation;
    // "hyphpar" alone or with another number allows it.
    if (P* p = Guarded(i)) p->SetSuppressHyphenation(h && v == 0);
  });
  table.Add("noline", [](TdxRtfImporter& i, int32_t, bool) {
    if (P* p = Guarded(i)) p->SetSuppressLineNumbers(true);
  });
  table.Add("contextualspace", [](TdxRtfImporter& i, int32_t, bool) {
    if (P* p = Guarded(i)) p->SetContextualSpacing(true);
  });
  table.Add("pagebb", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (P* p = Guarded(i)) p->SetPageBreakBefore(IsOn(v, h));
  });
  table.Add("sbauto", [](TdxRtfImporter& i, int32_t v, bool) {
    if (P* p = Guarded(i)) {
      p->SetBeforeAutoSpacing(v != 0);
      // Automatic spacing sets the fixed distance to 0, so "sb240 sbauto1" ends with 0. An "sb"
      // that comes after it writes a distance again but leaves the automatic flag on. "saauto"
      // works the same way for the space below.
      if (v != 0) p->SetSpacingBefore(0);
    }
  });
  table.Add("saauto", [](TdxRtfImporter& i, int32_t v, bool) {
    if (P* p = Guarded(i)) {
      p->SetAfterAutoSpacing(v != 0);
      if (v != 0) p->SetSpacingAfter(0);
    }
  });
  table.Add("keepn", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (P* p = Guarded(i)) p->SetKeepWithNext(IsOn(v, h));
  });
  table.Add("keep", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (P* p = Guarded(i)) p->SetKeepLinesTogether(IsOn(v, h));
  });
  table.Add("widctlpar", [](TdxRtfImporter& i, int32_t, bool) {
    if (P* p = Guarded(i)) p->SetWidowOrphanControl(true);
  });
  table.Add("nowidctlpar", [](TdxRtfImporter& i, int32_t, bool) {
    if (P* p = Guarded(i)) p->SetWidowOrphanControl(false);
  });
  table.Add("outlinelevel", [](TdxRtfImporter& i, int32_t v, bool h) {
    // The file counts levels from 0 and the model from 1, with 0 for no level: 0 becomes 1 and 8
    // becomes 9, while 9, a negative or a missing number becomes 0.
    if (P* p = Guarded(i)) p->SetOutlineLevel(h && v >= 0 && v <= 8 ? v + 1 : 0);
  });
  table.Add("cbpat", [](TdxRtfImporter& i, int32_t v, bool) {
    if (P* p = Guarded(i)) p->SetBackColor(ColorById(i, v));
  });
}

void TdxDestinationPieceTable::AddCommonSymbolsAndObjectsKeywords(TdxKeywordTranslatorTable& table) {
  table.Add("line", [](TdxRtfImporter& i, int32_t v, bool h) {
    // The options decide what a line break turns into. As a paragraph it takes the full path of
    // "par", including the report to the table reader; with None it stays a line break, stored as
    // the character U+000B.
    switch (i.Options().LineBreakSubstitute) {
      case TdxLineBreakSubstitute::Paragraph: ParHandler(i, v, h); break;
      case TdxLineBreakSubstitute::Space: i.ParseCharWithoutDecoding(u' '); break;
      case TdxLineBreakSubstitute::None: i.ParseCharWithoutDecoding(u'\u000B'); break;
    }
  });
  table.Add("tab", [](TdxRtfImporter& i, int32_t, bool) {
    i.ParseCharWithoutDecoding(i.DocumentModel().DocumentCapabilities.TabSymbolAllowed ? u'\t' : u' ');
  });
  table.Add("emdash", CharacterHandler<u'\u2014'>);
  table.Add("endash", CharacterHandler<u'\u2013'>);
  table.Add("lquote", CharacterHandler<u'\u2018'>);
  table.Add("rquote", CharacterHandler<u'\u2019'>);
  table.Add("ldblquote", CharacterHandler<u'\u201C'>);
  table.Add("rdblquote", CharacterHandler<u'\u201D'>);
  table.Add("bullet", CharacterHandler<u'\u2022'>);
  table.Add("emspace", CharacterHandler<u'\u2003'>);
  table.Add("enspace", CharacterHandler<u'\u2002'>);
  table.Add("qmspace", CharacterHandler<u'\u2005'>);
  // Tells how many bytes of plain replacement text follow each "u" character, so that the reader
  // can pass over them and not show the character twice.
  table.Add("uc", [](TdxRtfImporter& i, int32_t v, bool) { i.Position().RtfFormattingInfo().SetUnicodeCharacterByteCount(v); });
  table.Add("u", UnicodeKeywordHandler);
  table.Add("pict", DestinationHandler<TdxPictureDestination>);
  // The empty handler keeps the group readable in place, so that the "pict" inside it is found.
  // "nonshppict" holds the same picture again for older readers and is skipped, or the picture
  // would appear twice.
  table.Add("shppict", [](TdxRtfImporter&, int32_t, bool) {});
  table.Add("nonshppict", SkipGroupKeywordHandler);
  table.Add("shp", DestinationHandler<TdxShapeDestination>);
  table.Add("bkmkstart", DestinationHandler<TdxBookmarkStartDestination>);
  table.Add("bkmkend", DestinationHandler<TdxBookmarkEndDestination>);
  table.Add("protstart", DestinationHandler<TdxRangePermissionStartDestination>);
  table.Add("protend", DestinationHandler<TdxRangePermissionEndDestination>);
  table.Add("field", [](TdxRtfImporter& i, int32_t, bool) {
    // This table also serves destinations reached by other ways, so the current one is tested
    // first. If it is no piece table destination, the keyword does nothing.
    if (auto* destination = dynamic_cast<TdxDestinationPieceTable*>(&i.Destination())) destination->StartNewField();
  });
  table.Add("mailmerge", DestinationHandler<TdxMailMergeDestination>);
  table.Add("docvar", DestinationHandler<TdxDocumentVariableDestination>);
}

void TdxDestinationPieceTable::AddCommonTabKeywords(TdxKeywordTranslatorTable& table) {
  table.Add("tqr", TabAlignmentHandler<TabAlignment::Right>);
  table.Add("tqc", TabAlignmentHandler<TabAlignment::Center>);
  table.Add("tqdec", TabAlignmentHandler<TabAlignment::Decimal>);
  table.Add("tldot", TabLeaderHandler<TabLeader::Dots>);
  table.Add("tlmdot", TabLeaderHandler<TabLeader::MiddleDots>);
  table.Add("tlhyph", TabLeaderHandler<TabLeader::Hyphens>);
  table.Add("tlul", TabLeaderHandler<TabLeader::Underline>);
  table.Add("tlth", TabLeaderHandler<TabLeader::ThickLine>);
  table.Add("tleq", TabLeaderHandler<TabLeader::EqualSign>);
  table.Add("tx", TabPositionHandler);
  table.Add("tb", BarTabHandler);
}

void TdxDestinationPieceTable::AddCommonNumberingListsKeywords(TdxKeywordTranslatorTable& table) {
  table.Add("ls", ListOverrideHandler);
  // Stored whether or not paragraph styles are allowed and without a range check, so code that
  // uses the level must not take it to be within range.
  table.Add("ilvl", [](TdxRtfImporter& i, int32_t v, bool) { ParagraphInfo(i).ListLevelIndex = v; });
  // This group holds the number as ready-made text for readers without list support. The model
  // numbers the paragraph itself, so reading the group would show the number twice; "pntext" is
  // the same for old-style numbering.
  table.Add("listtext", SkipGroupKeywordHandler);
  table.Add("pntext", SkipGroupKeywordHandler);
  table.Add("pn", DestinationHandler<TdxDestinationOldParagraphNumbering>);
  table.Add("pnseclvl", [](TdxRtfImporter& i, int32_t v, bool) {
    i.SetDestination(std::make_shared<TdxDestinationOldSectionNumberingLevel>(i, v));
  });
}

// Top-level destination ----------------------------------------------------------------------

namespace {

// Document-level settings go to the defaults and to the section being read.
template <class Apply>
void SetBoth(TdxRtfImporter& importer, Apply&& apply) {
  // The action runs twice, once on each record, so it must give the same result both times. The
  // defaults are written as well so that the setting is not confined to the section open at the
  // moment.
  apply(importer.DocumentProperties().DefaultSectionProperties);
  apply(importer.Position().SectionFormattingInfo());
}

// Right, in the order Left, Right of the gutter alignment.
constexpr int32_t kGutterAlignmentRight = 1;

// Returns a reference into the given record, so one handler template can write footnote or endnote
// settings, chosen when the code is compiled.
template <bool EndNote>
SectionFootNote& Notes(TdxRtfSectionFormattingInfo& info) {
  return EndNote ? info.EndNote : info.FootNote;
}

template <bool EndNote, FootNotePosition Value>
void NotePositionHandler(TdxRtfImporter& importer, int32_t, bool) {
  SetBoth(importer, [](TdxRtfSectionFormattingInfo& s) { Notes<EndNote>(s).Position = Value; });
}

template <bool EndNote>
void NoteStartHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  // Numbering starts at 1 or above: a missing, zero or negative number becomes 1.
  const int32_t start = hasParameter && value > 0 ? value : 1;
  SetBoth(importer, [&](TdxRtfSectionFormattingInfo& s) { Notes<EndNote>(s).StartingNumber = start; });
}

template <bool EndNote, LineNumberingRestart Value>
void NoteRestartHandler(TdxRtfImporter& importer, int32_t, bool) {
  SetBoth(importer, [](TdxRtfSectionFormattingInfo& s) { Notes<EndNote>(s).NumberingRestartType = Value; });
}

template <bool EndNote, NumberingFormat Value>
void NoteFormatHandler(TdxRtfImporter& importer, int32_t, bool) {
  SetBoth(importer, [](TdxRtfSectionFormattingInfo& s) { Notes<EndNote>(s).Format = Value; });
}

// The enforce argument counts only together with setEnforce, and readOnly can set the type but
// never takes it back. Whether protection is in force and which kind it is can therefore arrive in
// either order without disturbing each other.
void ProtectionChange(TdxRtfImporter& importer, bool enforce, bool setEnforce, bool readOnly) {
  ProtectionProperties& protection = importer.DocumentModel().ProtectionProperties;
  if (setEnforce) protection.EnforceProtection = enforce;
  if (readOnly) protection.ProtectionType = richedit::ProtectionType::ReadOnly;
}

TdxKeywordTranslatorTable CreateDefaultDestinationKeywordTable() {
  TdxKeywordTranslatorTable table;
  table.Add("rtf", [](TdxRtfImporter&, int32_t, bool) {});
  // Stores the number alone. The font table comes later in the file, so the font is looked up when
  // a keyword such as "plain" needs it.
  table.Add("deff", [](TdxRtfImporter& i, int32_t v, bool) { i.DocumentProperties().DefaultFontNumber = v; });
  table.Add("info", DestinationHandler<TdxInfoDestination>);
  table.Add("stylesheet", DestinationHandler<TdxStyleSheetDestination>);
  table.Add("defchp", DestinationHandler<TdxDefaultCharacterPropertiesDestination>);
  table.Add("defpap", DestinationHandler<TdxDefaultParagraphPropertiesDestination>);
  TdxDestinationPieceTable::AddCommonCharacterKeywords(table);
  TdxDestinationPieceTable::AddCommonParagraphKeywords(table);
  TdxDestinationPieceTable::AddCommonSymbolsAndObjectsKeywords(table);
  // Page and column breaks enter the text as control characters. They are registered only here, so
  // the shared piece table set has no handler for them.
  table.Add("page", CharacterHandler<u'\u000C'>);
  table.Add("column", CharacterHandler<u'\u000E'>);
  TdxDestinationPieceTable::AddCommonTabKeywords(table);
  table.Add("deftab", [](TdxRtfImporter& i, int32_t v, bool h) {
    // A missing, zero or negative width becomes 720 twips, half an inch, so the tab width in the
    // model is not zero or negative through this keyword.
    i.DocumentModel().DocumentProperties.DefaultTabWidth = Twips(i, h && v > 0 ? v : 720);
  });
  TdxDefaultDestination::AddDocumentProtectionKeywords(table);
  TdxDestinationPieceTable::AddCommonNumberingListsKeywords(table);
  table.Add("listtable", DestinationHandler<TdxListTableDestination>);
  table.Add("listoverridetable", DestinationHandler<TdxListOverrideTableDestination>);
  table.Add("background", DestinationHandler<TdxPageBackgroundDestination>);
  TdxDestinationPieceTable::AppendTableKeywords(table);
  TdxDefaultDestination::AddDocumentPropertiesKeywords(table);
  TdxDefaultDestination::AddSectionKeywords(table);
  TdxDefaultDestination::AddFootNoteAndEndNoteKeywords(table);
  TdxDefaultDestination::AddCommentKeywords(table);
  return table;
}

const TdxKeywordTranslatorTable& DefaultDestinationKeywordTable() {
  static const TdxKeywordTranslatorTable table = CreateDefaultDestinationKeywordTable();
  return table;
}

}  // namespace

// A nested group goes on writing to the same piece table. NestedGroupFinished relies on this to
// tell a plain group from one with a text of its own.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxDefaultDestination::CreateClone() {
  return std::make_shared<TdxDefaultDestination>(Importer(), PieceTable());
}

const TdxKeywordTranslatorTable* TdxDefaultDestination::GetKeywordHT() const { return &DefaultDestinationKeywordTable(); }

void TdxDefaultDestination::NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {
  TdxDestinationPieceTable::NestedGroupFinished(destination);
  // Links between styles can name a style defined further on, so they are resolved when the whole
  // style sheet has been read.
  if (auto* styles = dynamic_cast<TdxStyleSheetDestination*>(&destination)) styles->ApplyStyleLinks();
  if (dynamic_cast<TdxListTableDestination*>(&destination)) dxRtfListTableFinished(Importer(), false);
  if (dynamic_cast<TdxListOverrideTableDestination*>(&destination)) dxRtfListTableFinished(Importer(), true);
  // A plain group shares this piece table and ends long before the text does; finishing here would
  // insert the tables too early. Only a nested destination with another piece table is complete
  // when its group closes, and it is then finished on its own.
  if (&destination.PieceTable() == &PieceTable()) return;
  if (auto* nested = dynamic_cast<TdxDestinationPieceTable*>(&destination)) nested->FinalizePieceTableCreation();
}

void TdxDefaultDestination::FinalizeLastParagraph() {
  TdxRtfImporter& importer = Importer();
  richedit::PieceTable& table = PieceTable();
  // The section still open at the end of the file gets its settings before the last paragraph may
  // be removed.
  importer.ApplySectionFormatting(true);
  // With the option set, FixLastParagraph is not called at all, since the test stops at the first
  // condition, and the last paragraph stays and receives its formatting.
  if (importer.Options().SuppressLastParagraphDelete || !table.FixLastParagraph())
    importer.ApplyFormattingToLastParagraph();
  // Without paragraphs each "par" left a space, so the last one would trail behind the text. One
  // space is taken off the end, and the check for an empty text comes before the look at the last
  // character.
  if (!importer.DocumentModel().DocumentCapabilities.ParagraphsAllowed) {
    const int32_t end = table.DocumentEndLogPosition();
    if (end > 0 && table.Text()[size_t(end) - 1] == u' ') table.DeleteContent(end - 1, 1);
  }
}

void TdxDefaultDestination::AddDocumentProtectionKeywords(TdxKeywordTranslatorTable& table) {
  // A parameter of 0 turns enforcement off.
  table.Add("enforceprot", [](TdxRtfImporter& i, int32_t v, bool h) { ProtectionChange(i, IsOn(v, h), true, false); });
  table.Add("annotprot", [](TdxRtfImporter&, int32_t, bool) {});
  table.Add("readprot", [](TdxRtfImporter& i, int32_t, bool) { ProtectionChange(i, false, false, true); });
  table.Add("protlevel", [](TdxRtfImporter& i, int32_t v, bool h) {
    // Level 3 is the one that means read-only; other levels, or none, leave the protection type
    // alone.
    if (h && v == 3) ProtectionChange(i, false, false, true);
  });
}

void TdxDefaultDestination::AddDocumentPropertiesKeywords(TdxKeywordTranslatorTable& table) {
  table.Add("paperw", [](TdxRtfImporter& i, int32_t v, bool h) {
    // The defaults are in twips: 12240 by 15840 is 8.5 by 11 inches, and the margins further down
    // fall back to 1800, 1.25 inches, at the sides and 1440, one inch, at top and bottom.
    const int32_t w = Twips(i, h ? v : 12240);
    SetBoth(i, [&](TdxRtfSectionFormattingInfo& s) { s.Page.Width = w; });
  });
  table.Add("paperh", [](TdxRtfImporter& i, int32_t v, bool h) {
    const int32_t value = Twips(i, h ? v : 15840);
    SetBoth(i, [&](TdxRtfSectionFormattingInfo& s) { s.Page.Height = value; });
  });
  table.Add("psz", [](TdxRtfImporter& i, int32_t v, bool h) {
    // Only the low byte of the number is kept as the paper kind, so 265 is stored as 9. Without a
    // number nothing changes.
    if (h) SetBoth(i, [&](TdxRtfSectionFormattingInfo& s) { s.Page.PaperKind = v & 0xFF; });
  });
  table.Add("landscape", [](TdxRtfImporter& i, int32_t, bool) {
    SetBoth(i, [](TdxRtfSectionFormattingInfo& s) { s.Page.Landscape = true; });
  });
  table.Add("gutter", [](TdxRtfImporter& i, int32_t v, bool h) {
    const int32_t value = Twips(i, h ? v : 0);
    SetBoth(i, [&](TdxRtfSectionFormattingInfo& s) { s.Margins.Gutter = value; });
  });
  table.Add("margl", [](TdxRtfImporter& i, int32_t v, bool h) {
    const int32_t value = Twips(i, h ? v : 1800);
    SetBoth(i, [&](TdxRtfSectionFormattingInfo& s) { s.Margins.Left = value; });
  });
  table.Add("margr", [](TdxRtfImporter& i, int32_t v, bool h) {
    const int32_t value = Twips(i, h ? v : 1800);
    SetBoth(i, [&](TdxRtfSectionFormattingInfo& s) { s.Margins.Right = value; });
  });
  table.Add("margt", [](TdxRtfImporter& i, int32_t v, bool h) {
    const int32_t value = Twips(i, h ? v : 1440);
    SetBoth(i, [&](TdxRtfSectionFormattingInfo& s) { s.Margins.Top = value; });
  });
  table.Add("margb", [](TdxRtfImporter& i, int32_t v, bool h) {
    const int32_t value = Twips(i, h ? v : 1440);
    SetBoth(i, [&](TdxRtfSectionFormattingInfo& s) { s.Margins.Bottom = value; });
  });
  table.Add("rtlgutter", [](TdxRtfImporter& i, int32_t, bool) {
    SetBoth(i, [](TdxRtfSectionFormattingInfo& s) { s.Margins.GutterAlignment = kGutterAlignmentRight; });
  });
  table.Add("pgnstart", [](TdxRtfImporter& i, int32_t v, bool h) {
    const int32_t first = h ? v : 1;
    SetBoth(i, [&](TdxRtfSectionFormattingInfo& s) {
      s.PageNumbering.FirstPageNumber = first;
      // A start number of its own also ends the numbering carried on from the section before.
      s.PageNumbering.ContinueNumbering = false;
    });
  });
  table.Add("facingp", [](TdxRtfImporter& i, int32_t, bool) {
    i.DocumentModel().DocumentProperties.DifferentOddAndEvenPages = true;
  });
  table.Add("viewbksp", [](TdxRtfImporter& i, int32_t v, bool h) {
    i.DocumentModel().DocumentProperties.DisplayBackgroundShape = h && v == 1;
  });
  using P = FootNotePosition;
  using R = LineNumberingRestart;
  using F = NumberingFormat;
  // In this group the prefix "a" marks the endnote keyword, and the name without it sets footnotes
  // even where it speaks of endnotes: "endnotes" places the footnotes at the end of the section,
  // "aendnotes" the endnotes.
  table.Add("endnotes", NotePositionHandler<false, P::EndOfSection>);
  table.Add("aendnotes", NotePositionHandler<true, P::EndOfSection>);
  table.Add("enddoc", NotePositionHandler<false, P::EndOfDocument>);
  table.Add("aenddoc", NotePositionHandler<true, P::EndOfDocument>);
  table.Add("ftntj", NotePositionHandler<false, P::BelowText>);
  table.Add("aftntj", NotePositionHandler<true, P::BelowText>);
  table.Add("ftnbj", NotePositionHandler<false, P::BottomOfPage>);
  table.Add("aftnbj", NotePositionHandler<true, P::BottomOfPage>);
  table.Add("ftnstart", NoteStartHandler<false>);
  table.Add("aftnstart", NoteStartHandler<true>);
  // Restarting on each page is offered for footnotes only, so this keyword has no partner with the
  // prefix.
  table.Add("ftnrstpg", NoteRestartHandler<false, R::NewPage>);
  table.Add("ftnrestart", NoteRestartHandler<false, R::NewSection>);
  table.Add("aftnrestart", NoteRestartHandler<true, R::NewSection>);
  table.Add("ftnrstcont", NoteRestartHandler<false, R::Continuous>);
  table.Add("aftnrstcont", NoteRestartHandler<true, R::Continuous>);
  struct Format {
    const char* footNote;
    const char* endNote;
    TdxTranslateKeywordEvent footHandler, endHandler;
  };
  // The note kind and the format are template arguments, fixed when the code is compiled, so a
  // loop cannot supply them and each pair of handlers is spelled out. A new format needs both
  // names and both handlers in one row.
  const Format formats[] = {
      {"ftnnar", "aftnnar", NoteFormatHandler<false, F::Decimal>, NoteFormatHandler<true, F::Decimal>},
      {"ftnnalc", "aftnnalc", NoteFormatHandler<false, F::LowerLetter>, NoteFormatHandler<true, F::LowerLetter>},
      {"ftnnauc", "aftnnauc", NoteFormatHandler<false, F::UpperLetter>, NoteFormatHandler<true, F::UpperLetter>},
      {"ftnnrlc", "aftnnrlc", NoteFormatHandler<false, F::LowerRoman>, NoteFormatHandler<true, F::LowerRoman>},
      {"ftnnruc", "aftnnruc", NoteFormatHandler<false, F::UpperRoman>, NoteFormatHandler<true, F::UpperRoman>},
      {"ftnnchi", "aftnnchi", NoteFormatHandler<false, F::Chicago>, NoteFormatHandler<true, F::Chicago>},
      {"ftnnchosung", "aftnnchosung", NoteFormatHandler<false, F::Chosung>, NoteFormatHandler<true, F::Chosung>},
      {"ftnncnum", "aftnncnum", NoteFormatHandler<false, F::DecimalEnclosedCircle>,
       NoteFormatHandler<true, F::DecimalEnclosedCircle>},
      {"ftnndbar", "aftnndbar", NoteFormatHandler<false, F::DecimalFullWidth>, NoteFormatHandler<true, F::DecimalFullWidth>},
      {"ftnnganada", "aftnnganada", NoteFormatHandler<false, F::Ganada>, NoteFormatHandler<true, F::Ganada>},
  };
  for (const Format& f : formats) {
    table.Add(f.footNote, f.footHandler);
    table.Add(f.endNote, f.endHandler);
  }
}

void TdxDefaultDestination::AddFootNoteAndEndNoteKeywords(TdxKeywordTranslatorTable& table) {
  table.Add("footnote", [](TdxRtfImporter& i, int32_t, bool) {
    const DocumentCapabilities& c = i.DocumentModel().DocumentCapabilities;
    // One keyword introduces both kinds of note, and which one it is shows only inside the group,
    // so both must be allowed before a note destination is set up.
    if (c.FootNotesAllowed && c.EndNotesAllowed) i.SetDestination(dxRtfCreateNoteDestination(i, false));
  });
}

void TdxDefaultDestination::AddCommentKeywords(TdxKeywordTranslatorTable& table) {
  // Comments are not brought into the model; their groups are skipped whole, so that author names
  // and comment text do not end up in the body.
  for (const char* keyword : {"atrfstart", "atrfend", "atnid", "atnauthor", "annotation"})
    table.Add(keyword, SkipGroupKeywordHandler);
}

void dxRtfBuildKeywordTables() {
  (void)dxRtfDefaultKeywordTable();
  (void)dxRtfDefaultControlCharTable();
  (void)PieceTableKeywordTable();
  (void)PieceTableControlCharTable();
  (void)DefaultDestinationKeywordTable();
  // The accessors above are called only to make their local statics build now, and their results
  // are dropped. A keyword table added to the reader should get its call in this function, or it
  // will still be built on first use in the middle of reading.
  dxRtfBuildAuxiliaryTables();
  dxRtfBuildStringValueTables();
  (void)dxRtfFieldKeywordTable();
  dxRtfBuildMailMergeTables();
  dxRtfBuildStyleSheetTables();
  dxRtfBuildListTables();
  dxRtfBuildOldNumberingTables();
  dxRtfBuildPictureTables();
  dxRtfBuildShapeTables();
}
