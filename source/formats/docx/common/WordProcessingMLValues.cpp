/*
 * Translates between the model's enumerations, characters and colours and the words that stand for
 * them in a document's XML. An enumerated value can carry two spellings, Open XML and WordML, and
 * sits in a slot indexed by its ordinal. Going from key to spelling is a direct index, while going
 * from spelling to key scans the slots, and the lookups differ in which key they pick when several
 * share a word. The constructor of the tables fills them all in one pass, and
 * WordProcessingMLTables hands out one constant instance, so readers and writers work from the
 * same pairs.
 */
#include "formats/docx/common/WordProcessingMLValues.h"

#include "formats/common/Errors.h"

#include <QChar>

#include <iterator>

using namespace richedit;

// Values -----------------------------------------------------------------------

namespace {

// Tests ASCII by range and asks Qt's Unicode category only from 0x80 up. It sees one UTF-16 unit
// at a time, so half of a surrogate pair is not a letter here and the constructor below copies it
// unchanged.
bool IsUpperCaseLetter(char16_t c) {
  if (c >= u'A' && c <= u'Z') return true;
  return c >= 0x80 && QChar(c).category() == QChar::Letter_Uppercase;
}

// Expects a character that IsUpperCaseLetter has accepted: the ASCII branch adds 32 without a
// check, which turns 'M' (77) into 'm' (109) but would turn '3' into 'S'.
char16_t LowerCase(char16_t c) { return c < 0x80 ? char16_t(c + 32) : char16_t(QChar(c).toLower().unicode()); }

}  // namespace

// Derives the WordML spelling by putting a hyphen before each capital and lowering it:
// "leftMargin" becomes "left-margin" and "threeDEmboss" becomes "three-d-emboss". A leading
// capital would give a leading hyphen. Words that do not follow this pattern need the constructor
// with two arguments.
TdxWordProcessingMLValue::TdxWordProcessingMLValue(std::u16string_view openXmlValue) : FOpenXmlValue(openXmlValue) {
  // Leaves room for four hyphens before the string has to grow, which is what
  // "thinThickThinSmallGap" needs; more capitals still work, as this is only a reservation.
  FWordMLValue.reserve(openXmlValue.size() + 4);
  for (char16_t c : openXmlValue) {
    if (IsUpperCaseLetter(c)) {
      FWordMLValue += u'-';
      FWordMLValue += LowerCase(c);
    } else {
      FWordMLValue += c;
    }
  }
  // Each capital adds one character, so the two forms are equal exactly when the Open XML form has
  // no capital letter. GetKeyByStringDef relies on this flag to stop its scan early.
  FValuesAreEqual = FOpenXmlValue == FWordMLValue;
}

// Takes both spellings as they are, with no hyphens derived. The flag is computed from the
// arguments and not from the members, so it does not depend on the order in which the members are
// declared.
TdxWordProcessingMLValue::TdxWordProcessingMLValue(std::u16string_view openXmlValue, std::u16string_view wordMLValue)
    : FOpenXmlValue(openXmlValue), FValuesAreEqual(openXmlValue == wordMLValue), FWordMLValue(wordMLValue) {}

// Enumerated map ---------------------------------------------------------------

TdxEnumeratedMap::TdxEnumeratedMap(int32_t size)
    : present_(size_t(size > 0 ? size : 0), false), values_(size_t(size > 0 ? size : 0)) {}

// Guards the two adding methods. The test has to come before any indexing, because a negative key
// cast to size_t would become a huge index. A map built with a zero or negative size has no slots
// and so rejects every key.
void TdxEnumeratedMap::CheckKey(int32_t key) const {
  if (key < 0 || key >= Size()) throw ERangeError("Key = " + std::to_string(key));
}

// Strict form of AddOrSetValue: an occupied slot raises EListError and keeps its old value. The
// range is checked first because present_ is read before AddOrSetValue gets to make its own check.
void TdxEnumeratedMap::Add(int32_t key, TdxWordProcessingMLValue value) {
  CheckKey(key);
  if (present_[size_t(key)]) throw EListError("Duplicates not allowed");
  AddOrSetValue(key, std::move(value));
}

// Replaces the value when the slot is taken. count_ grows only for a slot that was empty, so it
// stays equal to the number of true entries in present_; setting key 3 twice counts once.
void TdxEnumeratedMap::AddOrSetValue(int32_t key, TdxWordProcessingMLValue value) {
  CheckKey(key);
  if (!present_[size_t(key)]) ++count_;
  present_[size_t(key)] = true;
  values_[size_t(key)] = std::move(value);
}

// Answers false for a key outside the range instead of raising an error, which lets TryGetValue
// and Remove accept any number.
bool TdxEnumeratedMap::ContainsKey(int32_t key) const { return key >= 0 && key < Size() && present_[size_t(key)]; }

// The pointer leads into values_ itself, so the entry behind it changes when the same key is set
// again or removed. Null means an empty slot or a key out of range.
const TdxWordProcessingMLValue* TdxEnumeratedMap::TryGetValue(int32_t key) const {
  return ContainsKey(key) ? &values_[size_t(key)] : nullptr;
}

// Does nothing for an absent key, so count_ cannot drop twice for one entry.
void TdxEnumeratedMap::Remove(int32_t key) {
  if (!ContainsKey(key)) return;
  present_[size_t(key)] = false;
  // Drops the stored strings. The lookups would already skip the slot, since they go by present_
  // and not by the content of the value.
  values_[size_t(key)] = {};
  --count_;
}

// Lookups ----------------------------------------------------------------------

const TdxWordProcessingMLValue& TdxMLDictionaryCore::GetItem(int32_t key) const {
  // A key that was never given a spelling ends in EListError here, so callers that may hold such a
  // key need a lookup that tolerates it.
  const TdxWordProcessingMLValue* value = map_.TryGetValue(key);
  if (!value) throw EListError("Item not found");
  return *value;
}

// Scans upwards, so the lowest key wins when several share a spelling. The comparison is exact,
// including case, and def comes back unchecked, so a caller can pass a number that is no key at
// all to recognise a miss.
int32_t TdxMLDictionaryCore::GetKeyByOpenXmlStringDef(std::u16string_view value, int32_t def) const {
  for (int32_t key = 0; key < map_.Size(); ++key)
    if (const auto* v = map_.TryGetValue(key); v && v->FOpenXmlValue == value) return key;
  return def;
}

// Same upward scan over the WordML spellings. Shared words are more common on this side: in the
// horizontal position table "page" is the WordML form of several margin areas, and the lowest of
// the matching keys is returned.
int32_t TdxMLDictionaryCore::GetKeyByWordMLStringDef(std::u16string_view value, int32_t def) const {
  for (int32_t key = 0; key < map_.Size(); ++key)
    if (const auto* v = map_.TryGetValue(key); v && v->FWordMLValue == value) return key;
  return def;
}

// Accepts either spelling when the caller does not know which dialect the text comes from. An
// entry whose two forms are the same wins at once; after that an Open XML match beats a WordML
// match, whatever their order. With the entries {page, margin} and {topMargin, page}, the text
// "page" matches the first as Open XML and the second as WordML, and the first key is returned.
int32_t TdxMLDictionaryCore::GetKeyByStringDef(std::u16string_view value, int32_t def) const {
  // -1 can mark "no match yet" because keys start at 0. Both variables are overwritten during the
  // scan, so among several matches of the same kind the highest key is kept, unlike in the two
  // lookups above.
  int32_t openXmlMatch = -1, wordMLMatch = -1;
  for (int32_t key = 0; key < map_.Size(); ++key) {
    const TdxWordProcessingMLValue* v = map_.TryGetValue(key);
    // An enumeration may have values without a spelling, so empty slots are passed over and do not
    // end the scan.
    if (!v) continue;
    if (v->FOpenXmlValue == value) {
      if (v->FValuesAreEqual) return key;
      openXmlMatch = key;
    } else if (v->FWordMLValue == value) {
      wordMLMatch = key;
    }
  }
  if (openXmlMatch >= 0) return openXmlMatch;
  return wordMLMatch >= 0 ? wordMLMatch : def;
}

// Scans downwards, so the highest key wins among shared spellings, the opposite of
// GetKeyByOpenXmlStringDef. If the keys 0 to 3 all had the form "auto", this method would give 3
// and the other one 0, so the two cannot be swapped freely.
bool TdxMLDictionaryCore::TryGetKeyByOpenXmlString(std::u16string_view value, int32_t& key) const {
  for (int32_t k = map_.Size() - 1; k >= 0; --k)
    if (const auto* v = map_.TryGetValue(k); v && v->FOpenXmlValue == value) {
      key = k;
      return true;
    }
  return false;
}

// Downward scan as above, over the WordML spellings. On a miss key keeps the value the caller put
// in it.
bool TdxMLDictionaryCore::TryGetKeyByWordMLString(std::u16string_view value, int32_t& key) const {
  for (int32_t k = map_.Size() - 1; k >= 0; --k)
    if (const auto* v = map_.TryGetValue(k); v && v->FWordMLValue == value) {
      key = k;
      return true;
    }
  return false;
}

// The tables -------------------------------------------------------------------

namespace {

// Forms of an enumeration in ordinal order.
template <class T, size_t N>
void AddInOrder(TdxMLDictionary<T>& table, const char16_t* const (&forms)[N]) {
  // The position in the array becomes the enumeration value, so in the numbering formats "decimal"
  // is 0 and "aiueo" is 1. A word inserted or moved in the array shifts the meaning of every word
  // between the old and new places without any compile error.
  for (size_t i = 0; i < N; ++i) table.AddValue(T(i), forms[i]);
}

// Indexed by the ordinal of the border style: "nil" is 0, "single" is 2, the picture borders start
// with "apples" at 27 and "disabled" closes the list at 191. The order must follow the key
// enumeration and must not be sorted.
const char16_t* const kBorderLineStyles[] = {
    u"nil", u"none", u"single", u"thick", u"double", u"dotted", u"dashed", u"dotDash", u"dotDotDash", u"triple",
    u"thinThickSmallGap", u"thickThinSmallGap", u"thinThickThinSmallGap", u"thinThickMediumGap",
    u"thickThinMediumGap", u"thinThickThinMediumGap", u"thinThickLargeGap", u"thickThinLargeGap",
    u"thinThickThinLargeGap", u"wave", u"doubleWave", u"dashSmallGap", u"dashDotStroked", u"threeDEmboss",
    u"threeDEngrave", u"outset", u"inset", u"apples", u"archedScallops", u"babyPacifier", u"babyRattle",
    u"balloons3Colors", u"balloonsHotAir", u"basicBlackDashes", u"basicBlackDots", u"basicBlackSquares",
    u"basicThinLines", u"basicWhiteDashes", u"basicWhiteDots", u"basicWhiteSquares", u"basicWideInline",
    u"basicWideMidline", u"basicWideOutline", u"bats", u"birds", u"birdsFlight", u"cabins", u"cakeSlice",
    u"candyCorn", u"celticKnotwork", u"certificateBanner", u"chainLink", u"champagneBottle", u"checkedBarBlack",
    u"checkedBarColor", u"checkered", u"christmasTree", u"circlesLines", u"circlesRectangles", u"classicalWave",
    u"clocks", u"compass", u"confetti", u"confettiGrays", u"confettiOutline", u"confettiStreamers",
    u"confettiWhite", u"cornerTriangles", u"couponCutoutDashes", u"couponCutoutDots", u"crazyMaze",
    u"creaturesButterfly", u"creaturesFish", u"creaturesInsects", u"creaturesLadyBug", u"crossStitch", u"cup",
    u"decoArch", u"decoArchColor", u"decoBlocks", u"diamondsGray", u"doubleD", u"doubleDiamonds", u"earth1",
    u"earth2", u"eclipsingSquares1", u"eclipsingSquares2", u"eggsBlack", u"fans", u"film", u"firecrackers",
    u"flowersBlockPrint", u"flowersDaisies", u"flowersModern1", u"flowersModern2", u"flowersPansy",
    u"flowersRedRose", u"flowersRoses", u"flowersTeacup", u"flowersTiny", u"gems", u"gingerbreadMan", u"gradient",
    u"handmade1", u"handmade2", u"heartBalloon", u"heartGray", u"hearts", u"heebieJeebies", u"holly",
    u"houseFunky", u"hypnotic", u"iceCreamCones", u"lightBulb", u"lightning1", u"lightning2", u"mapleLeaf",
    u"mapleMuffins", u"mapPins", u"marquee", u"marqueeToothed", u"moons", u"mosaic", u"musicNotes", u"northwest",
    u"ovals", u"packages", u"palmsBlack", u"palmsColor", u"paperClips", u"papyrus", u"partyFavor", u"partyGlass",
    u"pencils", u"people", u"peopleHats", u"peopleWaving", u"poinsettias", u"postageStamp", u"pumpkin1",
    u"pushPinNote1", u"pushPinNote2", u"pyramids", u"pyramidsAbove", u"quadrants", u"rings", u"safari",
    u"sawtooth", u"sawtoothGray", u"scaredCat", u"seattle", u"shadowedSquares", u"sharksTeeth",
    u"shorebirdTracks", u"skyrocket", u"snowflakeFancy", u"snowflakes", u"sombrero", u"southwest", u"stars",
    u"stars3d", u"starsBlack", u"starsShadowed", u"starsTop", u"sun", u"swirligig", u"tornPaper",
    u"tornPaperBlack", u"trees", u"triangleParty", u"triangles", u"tribal1", u"tribal2", u"tribal3", u"tribal4",
    u"tribal5", u"tribal6", u"twistedLines1", u"twistedLines2", u"vine", u"waveline", u"weavingAngles",
    u"weavingBraid", u"weavingRibbon", u"weavingStrips", u"whiteFlowers", u"woodwork", u"xIllusions",
    u"zanyTriangles", u"zigZag", u"zigZagStitch", u"disabled"};
// Catches a word that was dropped or added by mistake, but not two words that changed places; the
// length also has to agree with the enumeration that AddInOrder casts to.
static_assert(std::size(kBorderLineStyles) == 192);

// Also in ordinal order. "decimal" stands ahead of the otherwise alphabetical list because it
// belongs to the value 0.
const char16_t* const kNumberingFormats[] = {
    u"decimal", u"aiueo", u"aiueoFullWidth", u"arabicAbjad", u"arabicAlpha", u"bullet", u"cardinalText",
    u"chicago", u"chineseCounting", u"chineseCountingThousand", u"chineseLegalSimplified", u"chosung",
    u"decimalEnclosedCircle", u"decimalEnclosedCircleChinese", u"decimalEnclosedFullstop", u"decimalEnclosedParen",
    u"decimalFullWidth", u"decimalFullWidth2", u"decimalHalfWidth", u"decimalZero", u"ganada", u"hebrew1",
    u"hebrew2", u"hex", u"hindiConsonants", u"hindiCounting", u"hindiNumbers", u"hindiVowels",
    u"ideographDigital", u"ideographEnclosedCircle", u"ideographLegalTraditional", u"ideographTraditional",
    u"ideographZodiac", u"ideographZodiacTraditional", u"iroha", u"irohaFullWidth", u"japaneseCounting",
    u"japaneseDigitalTenThousand", u"japaneseLegal", u"koreanCounting", u"koreanDigital", u"koreanDigital2",
    u"koreanLegal", u"lowerLetter", u"lowerRoman", u"none", u"numberInDash", u"ordinal", u"ordinalText",
    u"russianLower", u"russianUpper", u"taiwaneseCounting", u"taiwaneseCountingThousand", u"taiwaneseDigital",
    u"thaiCounting", u"thaiLetters", u"thaiNumbers", u"upperLetter", u"upperRoman", u"vietnameseCounting"};
static_assert(std::size(kNumberingFormats) == 60);

// Ordinal order again, from "clear" at 0 to "vertStripe" at 37. The percentage in a name is not
// its index: "pct5" is at 6 and "pct10" at 7.
const char16_t* const kShadingPatterns[] = {
    u"clear", u"diagCross", u"diagStripe", u"horzCross", u"horzStripe", u"nil", u"pct5", u"pct10", u"pct12",
    u"pct15", u"pct20", u"pct25", u"pct30", u"pct35", u"pct37", u"pct40", u"pct45", u"pct50", u"pct55",
    u"pct60", u"pct62", u"pct65", u"pct70", u"pct75", u"pct80", u"pct85", u"pct87", u"pct90", u"pct95",
    u"reverseDiagStripe", u"solid", u"thinDiagCross", u"thinDiagStripe", u"thinHorzCross", u"thinHorzStripe",
    u"thinReverseDiagStripe", u"thinVertStripe", u"vertStripe"};
static_assert(std::size(kShadingPatterns) == 38);

// The colour is held as 0xRRGGBB without alpha; the constructor of the tables adds the opaque
// alpha byte when it copies the entry.
struct PresetColor {
  const char16_t* name;
  uint32_t rgb;
};

// DrawingML preset colours (the abbreviated "dk", "lt" and "med" forms).
const PresetColor kPresetColors[] = {
    {u"aliceBlue", 0xF0F8FF}, {u"antiqueWhite", 0xFAEBD7}, {u"aqua", 0x00FFFF}, {u"aquamarine", 0x7FFFD4},
    {u"azure", 0xF0FFFF}, {u"beige", 0xF5F5DC}, {u"bisque", 0xFFE4C4}, {u"black", 0x000000},
    {u"blanchedAlmond", 0xFFEBCD}, {u"blue", 0x0000FF}, {u"blueViolet", 0x8A2BE2}, {u"brown", 0xA52A2A},
    {u"burlyWood", 0xDEB887}, {u"cadetBlue", 0x5F9EA0}, {u"chartreuse", 0x7FFF00}, {u"chocolate", 0xD2691E},
    {u"coral", 0xFF7F50}, {u"cornflowerBlue", 0x6495ED}, {u"cornsilk", 0xFFF8DC}, {u"crimson", 0xDC143C},
    {u"cyan", 0x00FFFF}, {u"dkBlue", 0x00008B}, {u"dkCyan", 0x008B8B}, {u"dkGoldenrod", 0xB8860B},
    {u"dkGray", 0xA9A9A9}, {u"dkGreen", 0x006400}, {u"dkKhaki", 0xBDB76B}, {u"dkMagenta", 0x8B008B},
    {u"dkOliveGreen", 0x556B2F}, {u"dkOrange", 0xFF8C00}, {u"dkOrchid", 0x9932CC}, {u"dkRed", 0x8B0000},
    {u"dkSalmon", 0xE9967A}, {u"dkSeaGreen", 0x8FBC8F}, {u"dkSlateBlue", 0x483D8B}, {u"dkSlateGray", 0x2F4F4F},
    {u"dkTurquoise", 0x00CED1}, {u"dkViolet", 0x9400D3}, {u"deepPink", 0xFF1493}, {u"deepSkyBlue", 0x00BFFF},
    {u"dimGray", 0x696969}, {u"dodgerBlue", 0x1E90FF}, {u"firebrick", 0xB22222}, {u"floralWhite", 0xFFFAF0},
    {u"forestGreen", 0x228B22}, {u"fuchsia", 0xFF00FF}, {u"gainsboro", 0xDCDCDC}, {u"ghostWhite", 0xF8F8FF},
    {u"gold", 0xFFD700}, {u"goldenrod", 0xDAA520}, {u"gray", 0x808080}, {u"green", 0x008000},
    {u"greenYellow", 0xADFF2F}, {u"honeydew", 0xF0FFF0}, {u"hotPink", 0xFF69B4}, {u"indianRed", 0xCD5C5C},
    {u"indigo", 0x4B0082}, {u"ivory", 0xFFFFF0}, {u"khaki", 0xF0E68C}, {u"lavender", 0xE6E6FA},
    {u"lavenderBlush", 0xFFF0F5}, {u"lawnGreen", 0x7CFC00}, {u"lemonChiffon", 0xFFFACD}, {u"ltBlue", 0xADD8E6},
    {u"ltCoral", 0xF08080}, {u"ltCyan", 0xE0FFFF}, {u"ltGoldenrodYellow", 0xFAFAD2}, {u"ltGray", 0xD3D3D3},
    {u"ltGreen", 0x90EE90}, {u"ltPink", 0xFFB6C1}, {u"ltSalmon", 0xFFA07A}, {u"ltSeaGreen", 0x20B2AA},
    {u"ltSkyBlue", 0x87CEFA}, {u"ltSlateGray", 0x778899}, {u"ltSteelBlue", 0xB0C4DE}, {u"ltYellow", 0xFFFFE0},
    {u"lime", 0x00FF00}, {u"limeGreen", 0x32CD32}, {u"linen", 0xFAF0E6}, {u"magenta", 0xFF00FF},
    {u"maroon", 0x800000}, {u"medAquamarine", 0x66CDAA}, {u"medBlue", 0x0000CD}, {u"medOrchid", 0xBA55D3},
    {u"medPurple", 0x9370DB}, {u"medSeaGreen", 0x3CB371}, {u"medSlateBlue", 0x7B68EE},
    {u"medSpringGreen", 0x00FA9A}, {u"medTurquoise", 0x48D1CC}, {u"medVioletRed", 0xC71585},
    {u"midnightBlue", 0x191970}, {u"mintCream", 0xF5FFFA}, {u"mistyRose", 0xFFE4E1}, {u"moccasin", 0xFFE4B5},
    {u"navajoWhite", 0xFFDEAD}, {u"navy", 0x000080}, {u"oldLace", 0xFDF5E6}, {u"olive", 0x808000},
    {u"oliveDrab", 0x6B8E23}, {u"orange", 0xFFA500}, {u"orangeRed", 0xFF4500}, {u"orchid", 0xDA70D6},
    {u"paleGoldenrod", 0xEEE8AA}, {u"paleGreen", 0x98FB98}, {u"paleTurquoise", 0xAFEEEE},
    {u"paleVioletRed", 0xDB7093}, {u"papayaWhip", 0xFFEFD5}, {u"peachPuff", 0xFFDAB9}, {u"peru", 0xCD853F},
    {u"pink", 0xFFC0CB}, {u"plum", 0xDDA0DD}, {u"powderBlue", 0xB0E0E6}, {u"purple", 0x800080},
    {u"red", 0xFF0000}, {u"rosyBrown", 0xBC8F8F}, {u"royalBlue", 0x4169E1}, {u"saddleBrown", 0x8B4513},
    {u"salmon", 0xFA8072}, {u"sandyBrown", 0xF4A460}, {u"seaGreen", 0x2E8B57}, {u"seaShell", 0xFFF5EE},
    {u"sienna", 0xA0522D}, {u"silver", 0xC0C0C0}, {u"skyBlue", 0x87CEEB}, {u"slateBlue", 0x6A5ACD},
    {u"slateGray", 0x708090}, {u"snow", 0xFFFAFA}, {u"springGreen", 0x00FF7F}, {u"steelBlue", 0x4682B4},
    {u"tan", 0xD2B48C}, {u"teal", 0x008080}, {u"thistle", 0xD8BFD8}, {u"tomato", 0xFF6347},
    {u"turquoise", 0x40E0D0}, {u"violet", 0xEE82EE}, {u"wheat", 0xF5DEB3}, {u"white", 0xFFFFFF},
    {u"whiteSmoke", 0xF5F5F5}, {u"yellow", 0xFFFF00}, {u"yellowGreen", 0x9ACD32}};
// Here only the number of entries is at stake. The colours are stored by name, so their order in
// the array has no effect on the result.
static_assert(std::size(kPresetColors) == 140);

}  // namespace

// Fills each table independently of the others, so the blocks can change places. Within a block,
// several keys may share one word, which makes writing simple but reading ambiguous; such cases
// are noted where they occur.
TdxWordProcessingMLTables::TdxWordProcessingMLTables() {
  using HA = TdxHorizontalAnchorTypes;
  // The column anchor is spelled "text", not "column". The vertical anchors near the end use the
  // same word for the paragraph, so the meaning of "text" depends on the axis.
  HorizontalAnchorTypes.AddValue(HA::Column, u"text");
  HorizontalAnchorTypes.AddValue(HA::Margin, u"margin");
  HorizontalAnchorTypes.AddValue(HA::Page, u"page");

  AddInOrder(BorderLineStyles, kBorderLineStyles);

  // Keyed by the separator character itself. The hyphen is represented by the control character
  // U+001F, so looking up a plain '-' does not find this entry.
  ChapterSeparators.Add(u':', u"colon");
  ChapterSeparators.Add(u'\u2014', u"emDash");
  ChapterSeparators.Add(u'\u2013', u"enDash");
  ChapterSeparators.Add(u'\u001F', u"hyphen");
  ChapterSeparators.Add(u'.', u"period");

  using CT = ConditionalTableStyleFormattingType;
  // The cells are named by compass points: "swCell" is the bottom left one and "neCell" the top
  // right one. Band 1 stands for the odd rows or columns and band 2 for the even ones.
  const std::pair<CT, const char16_t*> conditional[] = {
      {CT::BottomLeftCell, u"swCell"},    {CT::BottomRightCell, u"seCell"},   {CT::EvenColumnBanding, u"band2Vert"},
      {CT::EvenRowBanding, u"band2Horz"}, {CT::FirstColumn, u"firstCol"},     {CT::FirstRow, u"firstRow"},
      {CT::LastColumn, u"lastCol"},       {CT::LastRow, u"lastRow"},          {CT::OddColumnBanding, u"band1Vert"},
      {CT::OddRowBanding, u"band1Horz"},  {CT::TopLeftCell, u"nwCell"},       {CT::TopRightCell, u"neCell"},
      {CT::WholeTable, u"wholeTable"}};
  // Passing the word twice keeps it the same in both dialects. The constructor with one argument
  // would turn "swCell" into "sw-cell" and "band1Vert" into "band1-vert".
  for (const auto& [key, form] : conditional) ConditionalTableStyleTypes.Add(key, TdxWordProcessingMLValue(form, form));

  // Standard media types (the bitmap and metafile types are the registered ones).
  PictureContentTypes = {{u"jpg", u"image/jpeg"}, {u"png", u"image/png"},  {u"bmp", u"image/bmp"},
                         {u"tif", u"image/tiff"}, {u"gif", u"image/gif"},  {u"ico", u"image/x-icon"},
                         {u"wmf", u"image/x-wmf"}, {u"emf", u"image/x-emf"}};

  using RH = TdxFloatingObjectRelativeFromHorizontal;
  using RV = TdxFloatingObjectRelativeFromVertical;
  // VML has its own words for these keys, written out because no rule gives them: the outside
  // margin is "outer-margin-area", while hyphenating "outsideMargin" would give "outside-margin".
  // The RelativeFromHorizontal table below holds the DrawingML words for the same enumeration.
  VmlRelativeFromHorizontal.AddValue(RH::Margin, u"margin");
  VmlRelativeFromHorizontal.AddValue(RH::Page, u"page");
  VmlRelativeFromHorizontal.AddValue(RH::LeftMargin, u"left-margin-area");
  VmlRelativeFromHorizontal.AddValue(RH::RightMargin, u"right-margin-area");
  VmlRelativeFromHorizontal.AddValue(RH::OutsideMargin, u"outer-margin-area");
  VmlRelativeFromHorizontal.AddValue(RH::InsideMargin, u"inner-margin-area");
  VmlRelativeFromVertical.AddValue(RV::Margin, u"margin");
  VmlRelativeFromVertical.AddValue(RV::Page, u"page");
  VmlRelativeFromVertical.AddValue(RV::TopMargin, u"top-margin-area");
  VmlRelativeFromVertical.AddValue(RV::BottomMargin, u"bottom-margin-area");
  VmlRelativeFromVertical.AddValue(RV::OutsideMargin, u"outer-margin-area");
  VmlRelativeFromVertical.AddValue(RV::InsideMargin, u"inner-margin-area");

  using SHA = ShapeHorizontalAlignment;
  ShapeHorizontalAlignments.AddValue(SHA::Left, u"left");
  ShapeHorizontalAlignments.AddValue(SHA::Center, u"center");
  ShapeHorizontalAlignments.AddValue(SHA::Right, u"right");
  ShapeHorizontalAlignments.AddValue(SHA::Inside, u"inside");
  ShapeHorizontalAlignments.AddValue(SHA::Outside, u"outside");

  using SHP = ShapeHorizontalPositionType;
  // The dialects use different words for the column, so the pair is spelled out; from "column"
  // alone the derived WordML form would also be "column".
  ShapeHorizontalPositionTypes.Add(SHP::Column, {u"column", u"text"});
  ShapeHorizontalPositionTypes.AddValue(SHP::Margin, u"margin");
  ShapeHorizontalPositionTypes.AddValue(SHP::Page, u"page");
  ShapeHorizontalPositionTypes.Add(SHP::Character, {u"character", u"char"});
  // All four margin areas become "page" in WordML, so that form no longer tells which margin was
  // meant. Only the Open XML form brings the same key back.
  ShapeHorizontalPositionTypes.Add(SHP::LeftMargin, {u"leftMargin", u"page"});
  ShapeHorizontalPositionTypes.Add(SHP::RightMargin, {u"rightMargin", u"page"});
  ShapeHorizontalPositionTypes.Add(SHP::InsideMargin, {u"insideMargin", u"page"});
  ShapeHorizontalPositionTypes.Add(SHP::OutsideMargin, {u"outsideMargin", u"page"});

  // These words are in camel case and serve the same keys as the VML tables above. A new
  // enumeration value needs an entry in both sets, or one of the two formats has no word for it.
  RelativeFromHorizontal.AddValue(RH::Margin, u"margin");
  RelativeFromHorizontal.AddValue(RH::Page, u"page");
  RelativeFromHorizontal.AddValue(RH::LeftMargin, u"leftMargin");
  RelativeFromHorizontal.AddValue(RH::RightMargin, u"rightMargin");
  RelativeFromHorizontal.AddValue(RH::OutsideMargin, u"outsideMargin");
  RelativeFromHorizontal.AddValue(RH::InsideMargin, u"insideMargin");
  RelativeFromVertical.AddValue(RV::Margin, u"margin");
  RelativeFromVertical.AddValue(RV::Page, u"page");
  RelativeFromVertical.AddValue(RV::TopMargin, u"topMargin");
  RelativeFromVertical.AddValue(RV::BottomMargin, u"bottomMargin");
  RelativeFromVertical.AddValue(RV::OutsideMargin, u"outsideMargin");
  RelativeFromVertical.AddValue(RV::InsideMargin, u"insideMargin");

  using WS = FloatingObjectTextWrapSide;
  // The WordML form given here is the one that the hyphen rule would derive from "bothSides" as
  // well.
  TextWrapSides.Add(WS::Both, {u"bothSides", u"both-sides"});
  TextWrapSides.AddValue(WS::Left, u"left");
  TextWrapSides.AddValue(WS::Right, u"right");
  TextWrapSides.AddValue(WS::Largest, u"largest");

  using WT = FloatingObjectTextWrapType;
  // The Open XML form has the prefix "wrap" and the WordML form goes without it. WordML also keeps
  // the capitals of "topAndBottom", where the hyphen rule would have produced
  // "wrap-top-and-bottom", so each pair is explicit.
  TextWrapTypes.Add(WT::TopAndBottom, {u"wrapTopAndBottom", u"topAndBottom"});
  TextWrapTypes.Add(WT::Square, {u"wrapSquare", u"square"});
  TextWrapTypes.Add(WT::Through, {u"wrapThrough", u"through"});
  TextWrapTypes.Add(WT::Tight, {u"wrapTight", u"tight"});
  TextWrapTypes.Add(WT::None, {u"wrapNone", u"none"});

  using SVA = ShapeVerticalAlignment;
  ShapeVerticalAlignments.AddValue(SVA::Top, u"top");
  ShapeVerticalAlignments.AddValue(SVA::Center, u"center");
  ShapeVerticalAlignments.AddValue(SVA::Bottom, u"bottom");
  ShapeVerticalAlignments.AddValue(SVA::Inside, u"inside");
  ShapeVerticalAlignments.AddValue(SVA::Outside, u"outside");

  using SVP = ShapeVerticalPositionType;
  ShapeVerticalPositionTypes.AddValue(SVP::Margin, u"margin");
  ShapeVerticalPositionTypes.Add(SVP::Page, {u"page", u"margin"});
  ShapeVerticalPositionTypes.AddValue(SVP::Line, u"line");
  // As with the column on the horizontal axis, the paragraph is called "text" in WordML, and the
  // four margin areas after it again share the word "page".
  ShapeVerticalPositionTypes.Add(SVP::Paragraph, {u"paragraph", u"text"});
  ShapeVerticalPositionTypes.Add(SVP::TopMargin, {u"topMargin", u"page"});
  ShapeVerticalPositionTypes.Add(SVP::BottomMargin, {u"bottomMargin", u"page"});
  ShapeVerticalPositionTypes.Add(SVP::InsideMargin, {u"insideMargin", u"page"});
  ShapeVerticalPositionTypes.Add(SVP::OutsideMargin, {u"outsideMargin", u"page"});

  using FP = FootNotePosition;
  FootNotePositions.AddValue(FP::BelowText, u"beneathText");
  FootNotePositions.AddValue(FP::BottomOfPage, u"pageBottom");
  FootNotePositions.AddValue(FP::EndOfDocument, u"docEnd");
  FootNotePositions.AddValue(FP::EndOfSection, u"sectEnd");

  // The words follow the file format and not the enumeration: a minimum height is written as
  // "atLeast".
  HeightUnitTypes.AddValue(HeightUnitType::Auto, u"auto");
  HeightUnitTypes.AddValue(HeightUnitType::Exact, u"exact");
  HeightUnitTypes.AddValue(HeightUnitType::Minimum, u"atLeast");

  using HM = TdxHorizontalAlignMode;
  HorizontalAlignModes.AddValue(HM::Center, u"center");
  HorizontalAlignModes.AddValue(HM::Inside, u"inside");
  HorizontalAlignModes.AddValue(HM::Left, u"left");
  HorizontalAlignModes.AddValue(HM::Outside, u"outside");
  HorizontalAlignModes.AddValue(HM::Right, u"right");

  LineNumberingRestarts.AddValue(LineNumberingRestart::Continuous, u"continuous");
  LineNumberingRestarts.AddValue(LineNumberingRestart::NewPage, u"newPage");
  LineNumberingRestarts.AddValue(LineNumberingRestart::NewSection, u"newSection");
  // Footnote numbering uses the same enumeration as line numbering but other words: NewPage is
  // "eachPage" here and "newPage" above. Taking the wrong table would therefore compile and still
  // write a word that belongs to the other element.
  NoteNumberingRestarts.AddValue(LineNumberingRestart::Continuous, u"continuous");
  NoteNumberingRestarts.AddValue(LineNumberingRestart::NewPage, u"eachPage");
  NoteNumberingRestarts.AddValue(LineNumberingRestart::NewSection, u"eachSect");

  using LS = LineSpacingType;
  // Four spacing types share "auto", so the word alone does not say which one was meant; the
  // multiple comes from the line value stored beside it. Reading "auto" gives the lowest or the
  // highest of the four keys, depending on the lookup used.
  LineSpacingTypes.AddValue(LS::Single, u"auto");
  LineSpacingTypes.AddValue(LS::Double, u"auto");
  LineSpacingTypes.AddValue(LS::Sesquialteral, u"auto");
  LineSpacingTypes.AddValue(LS::Multiple, u"auto");
  LineSpacingTypes.AddValue(LS::Exactly, u"exact");
  LineSpacingTypes.AddValue(LS::AtLeast, u"atLeast");

  ListNumberAlignments.AddValue(ListNumberAlignment::Left, u"left");
  ListNumberAlignments.AddValue(ListNumberAlignment::Right, u"right");
  ListNumberAlignments.AddValue(ListNumberAlignment::Center, u"center");

  // Keyed by the character that follows the list number, with the zero character standing for no
  // separator at all.
  ListLevelSuffixes.Add(u'\0', u"nothing");
  ListLevelSuffixes.Add(u' ', u"space");
  ListLevelSuffixes.Add(u'\t', u"tab");

  MergingStates.AddValue(MergingState::Restart, u"restart");
  MergingStates.AddValue(MergingState::Continue, u"continue");

  // Bullet and simple lists have the same spelling, so a reader cannot tell them apart by this
  // word. WordML writes it with a leading capital and no hyphen, which the derived form
  // "hybrid-multilevel" would not match.
  NumberingListTypes.Add(NumberingType::Bullet, {u"hybridMultilevel", u"HybridMultilevel"});
  NumberingListTypes.Add(NumberingType::Simple, {u"hybridMultilevel", u"HybridMultilevel"});
  NumberingListTypes.Add(NumberingType::MultiLevel, {u"multilevel", u"Multilevel"});

  AddInOrder(NumberingFormats, kNumberingFormats);

  using PA = ParagraphAlignment;
  ParagraphAlignments.AddValue(PA::Left, u"left");
  ParagraphAlignments.AddValue(PA::Right, u"right");
  ParagraphAlignments.AddValue(PA::Center, u"center");
  ParagraphAlignments.AddValue(PA::Justify, u"both");

  // Colours are 0xAARRGGBB. The alpha byte is what separates "none" (0x00000000) from "black"
  // (0xFF000000). The names do not agree with the preset colours: "green" is 0xFF00FF00 here, but
  // 0xFF008000 in that table, where the value 0x008000 comes from.
  const std::pair<Color, const char16_t*> highlights[] = {
      {0x00000000u, u"none"},        {0xFF000000u, u"black"},     {0xFF0000FFu, u"blue"},
      {0xFF00FFFFu, u"cyan"},        {0xFF000080u, u"darkBlue"},  {0xFF008080u, u"darkCyan"},
      {0xFF808080u, u"darkGray"},    {0xFF008000u, u"darkGreen"}, {0xFF800080u, u"darkMagenta"},
      {0xFF800000u, u"darkRed"},     {0xFF808000u, u"darkYellow"}, {0xFF00FF00u, u"green"},
      {0xFFC0C0C0u, u"lightGray"},   {0xFFFF00FFu, u"magenta"},   {0xFFFF0000u, u"red"},
      {0xFFFFFFFFu, u"white"},       {0xFFFFFF00u, u"yellow"}};
  for (const auto& [color, form] : highlights) HighlightColors.Add(color, form);

  // Maps the group name to the word used in the file. Lowering the name would not be enough, since
  // "Current User" is written as "current".
  RangePermissionGroups = {{u"Everyone", u"everyone"}, {u"Current User", u"current"},
                           {u"Editors", u"editors"},   {u"Owners", u"owners"},
                           {u"Contributors", u"contributors"}, {u"Administrators", u"administrators"}};

  // The OR makes each colour opaque: "aliceBlue" goes from 0xF0F8FF to 0xFFF0F8FF. Some names
  // share a value, such as "aqua" and "cyan", so a colour does not lead back to a single name.
  for (const PresetColor& color : kPresetColors) PresetColors.emplace(color.name, 0xFF000000u | color.rgb);

  // Each kind of break is a single control character: U+000B for a line break, U+000C for a page
  // break and U+000E for a column break.
  RunBreaks.Add(u'\u000B', u"textWrapping");
  RunBreaks.Add(u'\u000C', u"page");
  RunBreaks.Add(u'\u000E', u"column");

  using SS = SectionStartType;
  SectionStartTypes.AddValue(SS::NextPage, u"nextPage");
  SectionStartTypes.AddValue(SS::OddPage, u"oddPage");
  SectionStartTypes.AddValue(SS::EvenPage, u"evenPage");
  SectionStartTypes.AddValue(SS::Column, u"nextColumn");
  SectionStartTypes.AddValue(SS::Continuous, u"continuous");

  AddInOrder(ShadingPatterns, kShadingPatterns);

  TabAlignments.AddValue(TabAlignment::Left, u"left");
  TabAlignments.AddValue(TabAlignment::Right, u"right");
  TabAlignments.AddValue(TabAlignment::Center, u"center");
  TabAlignments.AddValue(TabAlignment::Decimal, u"decimal");

  using TL = TabLeader;
  TabLeaders.AddValue(TL::None, u"none");
  TabLeaders.AddValue(TL::Dots, u"dot");
  TabLeaders.AddValue(TL::Hyphens, u"hyphen");
  // An equal sign leader is written with the same word as hyphens, so it does not survive a round
  // trip as a distinct value.
  TabLeaders.AddValue(TL::EqualSign, u"hyphen");
  TabLeaders.AddValue(TL::MiddleDots, u"middleDot");
  TabLeaders.AddValue(TL::ThickLine, u"heavy");
  TabLeaders.AddValue(TL::Underline, u"underscore");

  TableLayoutTypes.AddValue(TableLayoutType::Autofit, u"autofit");
  TableLayoutTypes.AddValue(TableLayoutType::Fixed, u"fixed");

  using RA = TableRowAlignment;
  TableRowAlignments.AddValue(RA::Both, u"both");
  TableRowAlignments.AddValue(RA::Center, u"center");
  TableRowAlignments.AddValue(RA::Distribute, u"distribute");
  TableRowAlignments.AddValue(RA::Left, u"left");
  TableRowAlignments.AddValue(RA::NumTab, u"numTab");
  TableRowAlignments.AddValue(RA::Right, u"right");

  using VA = VerticalAlignment;
  // Open XML abbreviates these words while WordML spells them out, and the centre changes from
  // "ctr" to "middle". The VerticalAlignments table further down uses the same enumeration with
  // full words, where Both is "both" and not "just".
  TextBoxVerticalAlignments.Add(VA::Top, {u"t", u"top"});
  TextBoxVerticalAlignments.Add(VA::Center, {u"ctr", u"middle"});
  TextBoxVerticalAlignments.AddValue(VA::Both, u"just");
  TextBoxVerticalAlignments.Add(VA::Bottom, {u"b", u"bottom"});

  using TD = TextDirection;
  // The letters give the two directions in short, so "lrTb" is left to right and top to bottom,
  // and a final "V" marks the rotated variant.
  TextDirections.AddValue(TD::LeftToRightTopToBottom, u"lrTb");
  TextDirections.AddValue(TD::LeftToRightTopToBottomRotated, u"lrTbV");
  TextDirections.AddValue(TD::BottomToTopLeftToRight, u"btLr");
  TextDirections.AddValue(TD::TopToBottomLeftToRightRotated, u"tbLrV");
  TextDirections.AddValue(TD::TopToBottomRightToLeft, u"tbRl");
  TextDirections.AddValue(TD::TopToBottomRightToLeftRotated, u"tbRlV");

  using UT = UnderlineType;
  // The words are irregular and cannot be put together from parts: the thin form is "dotDash" but
  // the heavy one "dashDotHeavy", and "dash" goes with "dashedHeavy". Each one is therefore listed
  // in full.
  const std::pair<UT, const char16_t*> underlines[] = {
      {UT::None, u"none"},
      {UT::Single, u"single"},
      {UT::Double, u"double"},
      {UT::Dotted, u"dotted"},
      {UT::Dashed, u"dash"},
      {UT::LongDashed, u"dashLong"},
      {UT::DashDotted, u"dotDash"},
      {UT::DashDotDotted, u"dotDotDash"},
      {UT::DoubleWave, u"wavyDouble"},
      {UT::HeavyWave, u"wavyHeavy"},
      {UT::ThickDashDotDotted, u"dashDotDotHeavy"},
      {UT::ThickDashDotted, u"dashDotHeavy"},
      {UT::ThickDashed, u"dashedHeavy"},
      {UT::ThickDotted, u"dottedHeavy"},
      {UT::ThickLongDashed, u"dashLongHeavy"},
      {UT::ThickSingle, u"thick"},
      {UT::Wave, u"wave"}};
  for (const auto& [key, form] : underlines) UnderlineTypes.AddValue(key, form);

  VerticalAlignments.AddValue(VA::Top, u"top");
  VerticalAlignments.AddValue(VA::Center, u"center");
  VerticalAlignments.AddValue(VA::Bottom, u"bottom");
  VerticalAlignments.AddValue(VA::Both, u"both");

  using VM = TdxVerticalAlignMode;
  VerticalAlignModes.AddValue(VM::Bottom, u"bottom");
  VerticalAlignModes.AddValue(VM::Center, u"center");
  VerticalAlignModes.AddValue(VM::Inline, u"inline");
  VerticalAlignModes.AddValue(VM::Inside, u"inside");
  VerticalAlignModes.AddValue(VM::Outside, u"outside");
  VerticalAlignModes.AddValue(VM::Top, u"top");

  using VAT = TdxVerticalAnchorTypes;
  VerticalAnchorTypes.AddValue(VAT::Paragraph, u"text");
  VerticalAnchorTypes.AddValue(VAT::Margin, u"margin");
  VerticalAnchorTypes.AddValue(VAT::Page, u"page");

  // Names only the unit; the number beside it is not converted here. With "pct" the number counts
  // fiftieths of a percent, so 2500 means 50 percent, and with "dxa" it counts twentieths of a
  // point.
  WidthUnitTypes.AddValue(WidthUnitType::Auto, u"auto");
  WidthUnitTypes.AddValue(WidthUnitType::FiftiethsOfPercent, u"pct");
  WidthUnitTypes.AddValue(WidthUnitType::ModelUnits, u"dxa");
  WidthUnitTypes.AddValue(WidthUnitType::Nil, u"nil");

  // VML spellings for the keys of ShapeHorizontalPositionTypes. Here each margin area has a word
  // of its own, so the four can be told apart where the WordML form has only "page".
  VmlHorizontalPositionTypes.AddValue(SHP::Column, u"text");
  VmlHorizontalPositionTypes.AddValue(SHP::Margin, u"margin");
  VmlHorizontalPositionTypes.AddValue(SHP::Page, u"page");
  VmlHorizontalPositionTypes.AddValue(SHP::Character, u"char");
  VmlHorizontalPositionTypes.AddValue(SHP::LeftMargin, u"left-margin-area");
  VmlHorizontalPositionTypes.AddValue(SHP::RightMargin, u"right-margin-area");
  VmlHorizontalPositionTypes.AddValue(SHP::InsideMargin, u"inner-margin-area");
  VmlHorizontalPositionTypes.AddValue(SHP::OutsideMargin, u"outer-margin-area");
  // The vertical counterpart for the keys of ShapeVerticalPositionTypes, again with one distinct
  // word for each key.
  VmlVerticalPositionTypes.AddValue(SVP::Margin, u"margin");
  VmlVerticalPositionTypes.AddValue(SVP::Page, u"page");
  VmlVerticalPositionTypes.AddValue(SVP::Line, u"line");
  VmlVerticalPositionTypes.AddValue(SVP::Paragraph, u"text");
  VmlVerticalPositionTypes.AddValue(SVP::TopMargin, u"top-margin-area");
  VmlVerticalPositionTypes.AddValue(SVP::BottomMargin, u"bottom-margin-area");
  VmlVerticalPositionTypes.AddValue(SVP::InsideMargin, u"inner-margin-area");
  VmlVerticalPositionTypes.AddValue(SVP::OutsideMargin, u"outer-margin-area");
}

// The tables are built on the first call, and C++ makes that initialisation happen once even when
// threads arrive together. If the constructor throws, nothing is kept and the next call tries
// again. The result is constant and stays alive until the program ends, so callers may hold the
// reference.
const TdxWordProcessingMLTables& WordProcessingMLTables() {
  static const TdxWordProcessingMLTables tables;
  return tables;
}
