/*
 * Tracks the formatting in force while RTF groups open and close, and turns raw RTF values into
 * the model's. A position holds the live character, paragraph, frame, section and code-page state;
 * GetState copies most of it into a snapshot and SetState puts that back. Paragraph state is
 * copied by value, while code-page state sits behind shared pointers and is cloned for the
 * snapshot. Section formatting is not in the snapshot, so a change made inside a group outlasts
 * the group. Font and colour lookups answer an unknown number with a default instead of failing.
 */
#include "formats/rtf/RtfFormattingState.h"

#include "formats/common/Limits.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/rtf/RtfDecoders.h"
#include "formats/rtf/RtfImporter.h"

#include <algorithm>
#include <climits>

using namespace richedit;

namespace {

// Marks each property of a record as used by setting its lowest BitCount bits: a BitCount of 5
// shifts right by 59 and leaves 0x1F. BitCount must be 1 to 64, because a shift by 64 is
// undefined.
template <class Record>
void SetAllUse(Record& record) {
  record.use = ~uint64_t(0) >> (64 - Record::BitCount);
}

// Column records the reader keeps for "colsr" and "colw"; an index beyond
// this is ignored rather than grown into.
using limits::kMaxSectionColumns;

}  // namespace

uint32_t dxRtfDefaultAnsiCodePage() {
  const uint32_t system = TdxEncoding::kAnsiCodePage;
  // 65000 and 65001 are UTF-7 and UTF-8, 1200 and 1201 the two byte orders of UTF-16. None of them
  // is an ANSI code page, so 1252 is used in their place.
  return system == 65000 || system == 65001 || system == 1200 || system == 1201 ? 1252 : system;
}

// Code-page state ---------------------------------------------------------------

TdxRtfFormattingInfo::TdxRtfFormattingInfo(uint32_t codePage) : FCodePage(codePage) { FDecoder = CreateDecoder(); }

TdxRtfFormattingInfo::~TdxRtfFormattingInfo() = default;

// The constructors call this as well, and during construction a virtual call stays within this
// class, so a derived override takes no part there.
std::shared_ptr<TdxCodePageCharacterDecoder> TdxRtfFormattingInfo::CreateDecoder() const {
  return std::make_shared<TdxCodePageCharacterDecoder>(FCodePage);
}

void TdxRtfFormattingInfo::SetCodePage(uint32_t codePage) {
  if (codePage == FCodePage) return;
  // Built before any field changes: if the constructor throws, the old code page and its decoder
  // still belong together.
  auto decoder = std::make_shared<TdxCodePageCharacterDecoder>(codePage);
  FCodePage = codePage;
  FDecoder = std::move(decoder);
}

void TdxRtfFormattingInfo::SetUnicodeCharacterByteCount(int32_t count) {
  // Checked before the store, so a rejected count leaves the old one in force; zero is accepted.
  if (count < 0) TdxRtfImporter::ThrowInvalidRtfFile();
  FUnicodeCharacterByteCount = count;
}

void TdxRtfFormattingInfo::CopyFrom(const TdxRtfFormattingInfo& source) {
  FUnicodeCharacterByteCount = source.FUnicodeCharacterByteCount;
  // Unlike the copy constructor, this does not share the source's decoder: a different code page
  // brings a new one, an equal code page keeps the one already here.
  SetCodePage(source.FCodePage);
  ParentStyleIndex = source.ParentStyleIndex;
  Deleted = source.Deleted;
}

// CreateDecoder reads FCodePage, so FCodePage must stay declared before FDecoder; members are
// initialised in the order of declaration.
TdxRtfFormattingInfo::TdxRtfFormattingInfo(const TdxRtfFormattingInfo& source)
    : Deleted(source.Deleted),
      ParentStyleIndex(source.ParentStyleIndex),
      FCodePage(source.FCodePage),
      FDecoder(source.FDecoder->KeepsText() ? source.FDecoder : CreateDecoder()),
      FUnicodeCharacterByteCount(source.FUnicodeCharacterByteCount) {}

std::shared_ptr<TdxRtfFormattingInfo> TdxRtfFormattingInfo::Clone() const {
  // The clone shares the decoder: every flush point comes before another
  // group's state becomes current, so no bytes are held across the switch,
  // and a code-page change gives the changed state a decoder of its own.
  // A skipped group's decoder is not passed on.
  return std::make_shared<TdxRtfFormattingInfo>(*this);
}

// Paragraph formatting ------------------------------------------------------------

TdxRtfParagraphFormattingInfo::TdxRtfParagraphFormattingInfo() {
  Properties.SetWidowOrphanControl(true);
  SetAllUse(Properties);
}

TdxRtfParagraphFormattingInfo& TdxRtfParagraphFormattingInfo::operator=(const TdxRtfParagraphFormattingInfo& source) {
  if (this != &source) CopyFrom(source);
  return *this;
}

void TdxRtfParagraphFormattingInfo::CopyFrom(const TdxRtfParagraphFormattingInfo& source) {
  if (this == &source) return;
  StyleIndex = source.StyleIndex;
  ParentStyleIndex = source.ParentStyleIndex;
  NextStyle = source.NextStyle;
  StyleLink = source.StyleLink;
  NumberingListIndex = source.NumberingListIndex;
  ListLevelIndex = source.ListLevelIndex;
  RtfLineSpacingType = source.RtfLineSpacingType;
  RtfLineSpacingMultiplier = source.RtfLineSpacingMultiplier;
  UseLineSpacingMultiplier = source.UseLineSpacingMultiplier;
  InTableParagraph = source.InTableParagraph;
  NestingLevel = source.NestingLevel;
  RtfTableStyleIndexForRowOrCell = source.RtfTableStyleIndexForRowOrCell;
  TabAlignment = source.TabAlignment;
  TabLeader = source.TabLeader;
  Tabs = source.Tabs;
  Properties = source.Properties;
  // A border of the source's own stands for the same border here.
  const ParagraphProperties& p = source.Properties;
  // A plain pointer copy would leave this object changing a border inside the source, or one that
  // no longer exists. Null and borders held elsewhere match none of the four tests and are copied
  // as they are.
  const BorderInfo* from = source.ProcessedBorder;
  if (from == &p.LeftBorder) ProcessedBorder = &Properties.LeftBorder;
  else if (from == &p.RightBorder) ProcessedBorder = &Properties.RightBorder;
  else if (from == &p.TopBorder) ProcessedBorder = &Properties.TopBorder;
  else if (from == &p.BottomBorder) ProcessedBorder = &Properties.BottomBorder;
  else ProcessedBorder = source.ProcessedBorder;
}

// The sign of the spacing value and a zero multiplier pick the rule: -300 gives Exactly, 300 with
// multiplier 0 gives AtLeast, 300 with multiplier 1 gives Multiple. CalcLineSpacing takes the same
// branches and must be changed together with this, since its number only has a meaning next to the
// type.
LineSpacingType TdxRtfParagraphFormattingInfo::CalcLineSpacingType() const {
  const int32_t t = RtfLineSpacingType, m = RtfLineSpacingMultiplier;
  if (t < 0) return LineSpacingType::Exactly;
  if (t == 0) return m == 0 && UseLineSpacingMultiplier ? LineSpacingType::AtLeast : LineSpacingType::Single;
  if (m == 0) return LineSpacingType::AtLeast;
  switch (t) {
    case 240: return LineSpacingType::Single;
    case 360: return LineSpacingType::Sesquialteral;
    case 480: return LineSpacingType::Double;
    default: return LineSpacingType::Multiple;
  }
}

float TdxRtfParagraphFormattingInfo::CalcLineSpacing(const UnitConverter& converter) const {
  const int32_t t = RtfLineSpacingType, m = RtfLineSpacingMultiplier;
  // INT32_MIN has no positive counterpart, so INT32_MAX replaces it before the negation can
  // overflow. The lower bound of 1 keeps a tiny distance from becoming zero in model units.
  if (t < 0) return float(std::max(1, converter.TwipsToModelUnits(t == INT32_MIN ? INT32_MAX : -t)));
  // The AtLeast case gets 240 twips, which is 12 points; the Single case needs no distance and
  // returns 0.
  if (t == 0) return m == 0 && UseLineSpacingMultiplier ? float(converter.TwipsToModelUnits(240)) : 0.0f;
  if (m == 0) return float(std::max(1, converter.TwipsToModelUnits(t)));
  // Here the value counts in 240ths of a line: 360 gives 1.5 and 276 gives 1.15.
  return float(t) / 240.0f;
}

// Section formatting ----------------------------------------------------------------

void TdxRtfSectionFormattingInfo::InitializeDefault(const richedit::DocumentModel&) {
  // The defaults come from a freshly built Section; the model passed in is not consulted.
  const Section defaults;
  Margins = defaults.Margins;
  PageNumbering = defaults.PageNumbering;
  GeneralSectionInfo = defaults.GeneralSettings;
  LineNumbering = defaults.LineNumbering;
  Columns = defaults.Columns;
  FootNote = defaults.FootNote;
  EndNote = defaults.EndNote;
}

void TdxRtfSectionFormattingInfo::Assign(const TdxRtfSectionFormattingInfo& source) {
  Page = source.Page;
  FootNote = source.FootNote;
  LineNumbering = source.LineNumbering;
  Margins = source.Margins;
  Columns = source.Columns;
  PageNumbering = source.PageNumbering;
  GeneralSectionInfo = source.GeneralSectionInfo;
  EndNote = source.EndNote;
}

// Fills the gap up to the current column with default records: index 2 on an empty list adds
// three. Callers check the range first, because the index alone decides how far the list grows.
void TdxRtfSectionFormattingInfo::EnsureCurrentColumnExists() {
  while (int32_t(Columns.Columns.size()) <= CurrentColumnIndex) Columns.Columns.emplace_back();
}

void TdxRtfSectionFormattingInfo::SetCurrentColumnWidth(int32_t value) {
  // An index out of range drops the value silently. The test must come before the cast below,
  // which would turn a negative index into a huge one.
  if (CurrentColumnIndex < 0 || CurrentColumnIndex >= kMaxSectionColumns) return;
  EnsureCurrentColumnExists();
  Columns.Columns[size_t(CurrentColumnIndex)].Width = value;
}

void TdxRtfSectionFormattingInfo::SetCurrentColumnSpace(int32_t value) {
  if (CurrentColumnIndex < 0 || CurrentColumnIndex >= kMaxSectionColumns) return;
  // Width and space may arrive in either order; whichever comes first creates the record.
  EnsureCurrentColumnExists();
  Columns.Columns[size_t(CurrentColumnIndex)].Space = value;
}

// Input position ------------------------------------------------------------------------

TdxRtfInputPosition::TdxRtfInputPosition(richedit::PieceTable& pieceTable, uint32_t codePage)
    : TdxImportInputPosition(pieceTable), FRtfFormattingInfo(std::make_shared<TdxRtfFormattingInfo>(codePage)) {
  CharacterFormatting = CharacterProperties{};
  // The size is held doubled, so 24 means 12 points.
  CharacterFormatting.SetDoubleFontSize(24);
  CharacterFormatting.SetFontName(u"Times New Roman");
  SetAllUse(CharacterFormatting);
  FSectionFormattingInfo.InitializeDefault(pieceTable.Model());
}

std::unique_ptr<TdxRtfInputPositionState> TdxRtfInputPosition::GetState() const {
  return std::make_unique<TdxRtfInputPositionState>(*this);
}

// The const_cast only reaches accessors that have no const form; their values are copied and the
// position stays unchanged. Cloning the code-page state keeps later changes inside the group out
// of the snapshot. The three Use flags are left out because SetState works them out from the font
// names.
TdxRtfInputPositionState::TdxRtfInputPositionState(const TdxRtfInputPosition& p)
    : FCharacterFormatting(p.CharacterFormatting),
      FCharacterStyleIndex(p.CharacterStyleIndex),
      FParagraphFormattingInfo(const_cast<TdxRtfInputPosition&>(p).ParagraphFormattingInfo()),
      FRtfFormattingInfo(p.RtfFormattingInfo().Clone()),
      FParagraphFrameFormattingInfo(const_cast<TdxRtfInputPosition&>(p).ParagraphFrameFormattingInfo()),
      FCurrentOldMultiLevelListIndex(p.CurrentOldMultiLevelListIndex),
      FCurrentOldSimpleListIndex(p.CurrentOldSimpleListIndex),
      FCurrentOldSimpleList(p.CurrentOldSimpleList),
      FCurrentOldListLevelNumber(p.CurrentOldListLevelNumber),
      FCurrentOldListSkipNumbering(p.CurrentOldListSkipNumbering),
      FTableStyleIndex(p.TableStyleIndex),
      FFontType(p.FontType),
      FDoubleByteCharactersFontName(p.DoubleByteCharactersFontName),
      FLowAnsiCharactersFontName(p.LowAnsiCharactersFontName),
      FHighAnsiCharactersFontName(p.HighAnsiCharactersFontName) {}

void TdxRtfInputPosition::SetState(const TdxRtfInputPositionState& state) {
  CharacterFormatting = state.FCharacterFormatting;
  CharacterStyleIndex = state.FCharacterStyleIndex;
  // CopyFrom also moves ProcessedBorder from the snapshot's borders to the position's own, so
  // border keywords after the group do not write into the snapshot.
  FParagraphFormattingInfo.CopyFrom(state.FParagraphFormattingInfo);
  FParagraphFrameFormattingInfo = state.FParagraphFrameFormattingInfo;
  // The snapshot's object is taken over, not cloned: from here on both share it, and a later
  // SetCodePage on the position shows in the snapshot too.
  FRtfFormattingInfo = state.FRtfFormattingInfo;
  CurrentOldMultiLevelListIndex = state.FCurrentOldMultiLevelListIndex;
  CurrentOldSimpleListIndex = state.FCurrentOldSimpleListIndex;
  CurrentOldSimpleList = state.FCurrentOldSimpleList;
  CurrentOldListLevelNumber = state.FCurrentOldListLevelNumber;
  CurrentOldListSkipNumbering = state.FCurrentOldListSkipNumbering;
  TableStyleIndex = state.FTableStyleIndex;
  DoubleByteCharactersFontName = state.FDoubleByteCharactersFontName;
  LowAnsiCharactersFontName = state.FLowAnsiCharactersFontName;
  HighAnsiCharactersFontName = state.FHighAnsiCharactersFontName;
  FontType = state.FFontType;
  // Must follow the restored font names, from which it derives the flags.
  UpdateUseAssociatedProperties();
}

// Only the flags are cleared; the associated names stay stored.
void TdxRtfInputPosition::ResetUseAssociatedProperties() {
  UseDoubleByteCharactersFontName = UseLowAnsiCharactersFontName = UseHighAnsiCharactersFontName = false;
}

void TdxRtfInputPosition::UpdateUseAssociatedProperties() {
  UseDoubleByteCharactersFontName = !DoubleByteCharactersFontName.empty();
  UseLowAnsiCharactersFontName = !LowAnsiCharactersFontName.empty();
  UseHighAnsiCharactersFontName = !HighAnsiCharactersFontName.empty();
}

// FontType works for one call. With LowAnsiCharactersFont set, a first name goes to
// LowAnsiCharactersFontName and turns its flag on, and FontType falls back to Undefined; a second
// name then becomes the main font and turns the associated flags off.
void TdxRtfInputPosition::SetFontName(const std::u16string& name) {
  switch (FontType) {
    case TdxRtfFontType::Undefined:
      CharacterFormatting.SetFontName(name);
      ResetUseAssociatedProperties();
      // Returns before UpdateUseAssociatedProperties, which would switch the flags on again for
      // names still stored.
      return;
    case TdxRtfFontType::DoubleByteCharactersFont: DoubleByteCharactersFontName = name; break;
    case TdxRtfFontType::LowAnsiCharactersFont: LowAnsiCharactersFontName = name; break;
    case TdxRtfFontType::HighAnsiCharactersFont: HighAnsiCharactersFontName = name; break;
  }
  UpdateUseAssociatedProperties();
  FontType = TdxRtfFontType::Undefined;
}

// Fonts and colours -------------------------------------------------------------------

TdxRtfFontInfoCollection::TdxRtfFontInfoCollection() {
  FDefaultRtfFontInfo.Name = u"Times New Roman";
  FDefaultRtfFontInfo.ID = INT32_MAX;
  FDefaultRtfFontInfo.Charset = -1;
}

void TdxRtfFontInfoCollection::Add(std::unique_ptr<TdxRtfFontInfo> info) {
  // The size before the push is the index of the new record, so this line must stay ahead of it;
  // it also reads the info before it is moved away, and the info must not be null. A repeated
  // number redirects the lookup, while the older record remains reachable through GetItem.
  FLastIndexById[info->ID] = FItems.size();
  FItems.push_back(std::move(info));
}

// The result refers into the collection and is valid only as long as the collection lives. Adding
// fonts does not disturb it, since each record is allocated on its own.
const TdxRtfFontInfo& TdxRtfFontInfoCollection::GetRtfFontInfoById(int32_t id) const {
  auto it = FLastIndexById.find(id);
  return it == FLastIndexById.end() ? FDefaultRtfFontInfo : *FItems[it->second];
}

Color TdxRtfColorCollection::GetRtfColorById(int32_t index) const {
  return index < 0 || index >= Count() ? 0 : FItems[size_t(index)];
}

// Number 1 gives opaque black, 0xFF000000, which differs from the empty colour 0. Numbers 0 and 17
// give the empty colour, as does a number outside the table.
Color dxRtfPredefinedColor(int32_t number) {
  static const Color kColors[kRtfPredefinedColorCount] = {
      0,          0xFF000000, 0xFF0000FF, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFFFF0000, 0xFFFFFF00, 0xFFFFFFFF,
      0xFF000080, 0xFF008080, 0xFF008000, 0xFF800080, 0xFF800000, 0xFF808000, 0xFF808080, 0xFFC0C0C0, 0};
  return number >= 0 && number < kRtfPredefinedColorCount ? kColors[number] : 0;
}

TdxRtfDocumentProperties::TdxRtfDocumentProperties(const richedit::DocumentModel& model) : DefaultCodePage(dxRtfDefaultAnsiCodePage()) {
  // Starts from the same section defaults as a new TdxRtfInputPosition, so the two agree until a
  // keyword changes one of them.
  DefaultSectionProperties.InitializeDefault(model);
}
