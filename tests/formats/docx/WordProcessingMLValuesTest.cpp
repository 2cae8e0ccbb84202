// The shared value tables (both forms, the lookups and their tie rules, the
// map's errors) and the package part's memory copy.
#include "formats/common/Limits.h"
#include "formats/docx/common/PackageFile.h"
#include "formats/docx/common/WordProcessingMLValues.h"

#include <gtest/gtest.h>

using namespace richedit;

namespace {

const TdxWordProcessingMLTables& T() { return WordProcessingMLTables(); }

}  // namespace

TEST(DocxValues, TheSecondFormIsDerivedFromCapitals) {
  // Each capital becomes a hyphen plus its small letter, while a digit gets no hyphen:
  // "balloons3Colors" gives "balloons3-colors", with the break before the C alone. Text without
  // capitals, the empty string included, stays as it is, and then the equality flag is set.
  const struct {
    std::u16string openXml, wordML;
    bool equal;
  } cases[] = {
      {u"thinThickSmallGap", u"thin-thick-small-gap", false},
      {u"balloons3Colors", u"balloons3-colors", false},
      {u"none", u"none", true},
      {u"a\u00C4b", u"a-\u00E4b", false},  // a non-ASCII capital
      {u"", u"", true},
  };
  for (const auto& c : cases) {
    const TdxWordProcessingMLValue value(c.openXml);
    EXPECT_EQ(value.FWordMLValue, c.wordML);
    EXPECT_EQ(value.FValuesAreEqual, c.equal);
  }
  // With two arguments the second form is taken as given. Derivation would have made "wrap-square"
  // here.
  const TdxWordProcessingMLValue given(u"wrapSquare", u"square");
  EXPECT_EQ(given.FWordMLValue, u"square");
  EXPECT_FALSE(given.FValuesAreEqual);
}

// When several rows share a form, the answer depends on the method. The Def lookups on one form
// return the lowest matching key, and the TryGet lookups return the highest. GetKeyByStringDef
// searches both forms: a row whose two forms are equal ends the search, otherwise the last match
// wins.
TEST(DocxValues, LookupsResolveSharedFormsByTheirRules) {
  // Bullet (0) and Simple (1) share both forms; MultiLevel (2) has its own.
  const auto& types = T().NumberingListTypes;
  using NT = NumberingType;
  // Starts at a key that is not expected back, so a lookup that reports success without writing
  // its result would be noticed. The defaults passed below are chosen the same way.
  NT key = NT::MultiLevel;
  EXPECT_EQ(types.GetKeyByOpenXmlStringDef(u"hybridMultilevel", NT::MultiLevel), NT::Bullet);  // lowest
  EXPECT_TRUE(types.TryGetKeyByOpenXmlString(u"hybridMultilevel", key));
  EXPECT_EQ(key, NT::Simple);  // highest
  EXPECT_EQ(types.GetKeyByStringDef(u"hybridMultilevel", NT::MultiLevel), NT::Simple);  // the later of unequal forms
  // The 2003 spelling only through the 2003 lookups and the second slot.
  EXPECT_EQ(types.GetKeyByOpenXmlStringDef(u"HybridMultilevel", NT::MultiLevel), NT::MultiLevel);
  EXPECT_EQ(types.GetKeyByWordMLStringDef(u"HybridMultilevel", NT::MultiLevel), NT::Bullet);
  EXPECT_EQ(types.GetKeyByStringDef(u"HybridMultilevel", NT::MultiLevel), NT::Simple);
  EXPECT_EQ(types.GetKeyByStringDef(u"multilevel", NT::Bullet), NT::MultiLevel);

  // A 2003 form found through the second slot; the wrong case matches nothing.
  const auto& borders = T().BorderLineStyles;
  EXPECT_EQ(borders.GetKeyByStringDef(u"dot-dash", BorderLineStyle::Nil), BorderLineStyle::DotDash);
  // Matching is case-sensitive: the row holds "dotDash" and "dot-dash", so "DotDash" fits neither
  // slot and the caller's default comes back.
  EXPECT_EQ(borders.GetKeyByStringDef(u"DotDash", BorderLineStyle::Nil), BorderLineStyle::Nil);
  // A failed TryGet must leave the caller's variable as it was, so a value set beforehand can
  // serve as the fallback.
  BorderLineStyle untouched = BorderLineStyle::Single;
  EXPECT_FALSE(borders.TryGetKeyByWordMLString(u"DotDash", untouched));
  EXPECT_EQ(untouched, BorderLineStyle::Single);
  // An equal-forms match wins at once over a later match.
  EXPECT_EQ(borders.GetKeyByStringDef(u"single", BorderLineStyle::Nil), BorderLineStyle::Single);

  // The shape vertical reference: Page is "page" / "margin", the margins are "...Margin" / "page".
  const auto& vertical = T().ShapeVerticalPositionTypes;
  using VP = ShapeVerticalPositionType;
  EXPECT_EQ(vertical.GetKeyByOpenXmlStringDef(u"page", VP::Line), VP::Page);
  EXPECT_EQ(vertical.GetKeyByWordMLStringDef(u"page", VP::Line), VP::TopMargin);
  // Page matches through its first form and the margins through their second. None of these rows
  // has equal forms, so the later match, Page, decides.
  EXPECT_EQ(vertical.GetKeyByStringDef(u"page", VP::Line), VP::Page);
  VP found = VP::Line;
  EXPECT_TRUE(vertical.TryGetKeyByWordMLString(u"page", found));
  EXPECT_EQ(found, VP::OutsideMargin);
  // The variable still holds OutsideMargin from the lookup above, so reading Page proves a fresh
  // write. Margin and Page share the 2003 form "margin": the highest key is returned here, the
  // lowest by the Def lookup below.
  EXPECT_TRUE(vertical.TryGetKeyByWordMLString(u"margin", found));
  EXPECT_EQ(found, VP::Page);
  EXPECT_EQ(vertical.GetKeyByWordMLStringDef(u"margin", VP::Line), VP::Margin);

  // Rows that share one written form: the lowest key reads back.
  EXPECT_EQ(T().LineSpacingTypes.GetKeyByOpenXmlStringDef(u"auto", LineSpacingType::AtLeast), LineSpacingType::Single);
  // Two leaders are written as "hyphen", so EqualSign does not survive a round trip through the
  // Def lookup: it reads back as Hyphens.
  EXPECT_EQ(T().TabLeaders.GetItem(TabLeader::EqualSign).FOpenXmlValue, u"hyphen");
  EXPECT_EQ(T().TabLeaders.GetKeyByOpenXmlStringDef(u"hyphen", TabLeader::None), TabLeader::Hyphens);
  TabLeader leader = TabLeader::None;
  EXPECT_TRUE(T().TabLeaders.TryGetKeyByOpenXmlString(u"hyphen", leader));
  EXPECT_EQ(leader, TabLeader::EqualSign);
}

TEST(DocxValues, TheMapRefusesDuplicatesAndKeysOutOfRange) {
  // The size fixes the key range: a map of 3 takes keys 0 to 2, so 3 is the first one refused.
  TdxEnumeratedMap map(3);
  map.Add(1, TdxWordProcessingMLValue(u"one"));
  try {
    map.Add(1, TdxWordProcessingMLValue(u"again"));
    // FAIL leaves the test at once, so an Add that does not throw cannot pass unnoticed.
    FAIL() << "a duplicate was added";
  } catch (const EListError& error) {
    EXPECT_STREQ(error.what(), "Duplicates not allowed");
  }
  try {
    map.Add(3, TdxWordProcessingMLValue(u"three"));
    FAIL() << "a key beyond the table was added";
  } catch (const ERangeError& error) {
    EXPECT_STREQ(error.what(), "Key = 3");
  }
  // Unlike Add, the queries accept keys outside the range and simply answer false or null.
  EXPECT_FALSE(map.ContainsKey(3));
  EXPECT_FALSE(map.ContainsKey(-1));
  EXPECT_EQ(map.TryGetValue(7), nullptr);
  // Replaces the row under an existing key where Add would throw. The count of 1 below also shows
  // that the two refused adds left nothing behind.
  map.AddOrSetValue(1, TdxWordProcessingMLValue(u"uno"));
  EXPECT_EQ(map.TryGetValue(1)->FOpenXmlValue, u"uno");
  EXPECT_EQ(map.Count(), 1);
  map.Remove(1);
  EXPECT_EQ(map.Count(), 0);
  EXPECT_FALSE(map.ContainsKey(1));

  TdxMLDictionary<MergingState> states(3);
  states.AddValue(MergingState::Restart, u"restart");
  try {
    // GetItem throws for a key without a row, so code that may meet such a key needs ContainsKey
    // or ValueOrDefault instead.
    states.GetItem(MergingState::None);
    FAIL() << "an absent key gave an item";
  } catch (const EListError& error) {
    EXPECT_STREQ(error.what(), "Item not found");
  }
  // The converters fall back to the table's default row.
  EXPECT_EQ(T().UnderlineTypes.ValueOrDefault(UnderlineType::DashSmallGap, UnderlineType::Single).FOpenXmlValue, u"single");
}

TEST(DocxValues, TablesHoldEveryRowWithItsForms) {
  const auto& t = T();
  EXPECT_EQ(t.BorderLineStyles.Map().Count(), 192);
  EXPECT_EQ(t.BorderLineStyles.GetItem(BorderLineStyle::Apples).FOpenXmlValue, u"apples");
  EXPECT_EQ(t.BorderLineStyles.GetItem(BorderLineStyle::ZigZagStitch).FOpenXmlValue, u"zigZagStitch");
  EXPECT_EQ(t.BorderLineStyles.GetItem(BorderLineStyle::Disabled).FOpenXmlValue, u"disabled");
  EXPECT_EQ(t.BorderLineStyles.GetItem(BorderLineStyle::ThinThickSmallGap).FWordMLValue, u"thin-thick-small-gap");
  EXPECT_EQ(t.NumberingFormats.Map().Count(), 60);
  EXPECT_EQ(t.NumberingFormats.GetItem(NumberingFormat::DecimalEnclosedParentheses).FOpenXmlValue, u"decimalEnclosedParen");
  EXPECT_EQ(t.NumberingFormats.GetItem(NumberingFormat::VietnameseDescriptive).FOpenXmlValue, u"vietnameseCounting");
  EXPECT_EQ(t.NumberingFormats.GetItem(NumberingFormat::LowerRoman).FOpenXmlValue, u"lowerRoman");
  EXPECT_EQ(t.ShadingPatterns.Map().Count(), 38);
  EXPECT_EQ(t.ShadingPatterns.GetItem(ShadingPattern::VertStripe).FOpenXmlValue, u"vertStripe");
  EXPECT_EQ(t.UnderlineTypes.Map().Count(), 17);
  EXPECT_EQ(t.UnderlineTypes.GetItem(UnderlineType::ThickSingle).FOpenXmlValue, u"thick");
  EXPECT_EQ(t.PresetColors.size(), 140u);
  // Colours are stored as alpha, red, green, blue, with full alpha in the top byte. The names use
  // the short "dk" and "lt" prefixes, so "darkBlue" is not found.
  EXPECT_EQ(t.PresetColors.at(u"dkBlue"), 0xFF00008Bu);
  EXPECT_EQ(t.PresetColors.at(u"ltCoral"), 0xFFF08080u);
  EXPECT_EQ(t.PresetColors.count(u"darkBlue"), 0u);
  EXPECT_EQ(t.HighlightColors.TryGetValue(0xFF808000u)->FOpenXmlValue, u"darkYellow");
  EXPECT_EQ(t.HighlightColors.TryGetValue(0)->FOpenXmlValue, u"none");
  // The key is the control character U+001F, not the visible '-', although the written word is
  // "hyphen".
  EXPECT_EQ(t.ChapterSeparators.TryGetValue(u'\u001F')->FOpenXmlValue, u"hyphen");
  EXPECT_EQ(t.ChapterSeparators.TryGetValue(u'-'), nullptr);
  EXPECT_EQ(t.TextBoxVerticalAlignments.GetItem(VerticalAlignment::Center).FWordMLValue, u"middle");
  // This 2003 form keeps its capitals. Derivation would give "top-and-bottom", so the row needs
  // its second form spelled out.
  EXPECT_EQ(t.TextWrapTypes.GetItem(FloatingObjectTextWrapType::TopAndBottom).FWordMLValue, u"topAndBottom");
  EXPECT_FALSE(t.TextWrapTypes.ContainsKey(FloatingObjectTextWrapType::Inline));
  EXPECT_EQ(t.PictureContentTypes.at(u"bmp"), u"image/bmp");
  EXPECT_EQ(t.PictureContentTypes.at(u"wmf"), u"image/x-wmf");
  EXPECT_EQ(t.PictureContentTypes.at(u"emf"), u"image/x-emf");
  // The expected result is the null character, so the variable starts as 'x' to tell a written
  // zero from an untouched one.
  char16_t suffix = u'x';
  EXPECT_TRUE(t.ListLevelSuffixes.TryGetKey(u"nothing", suffix));
  EXPECT_EQ(suffix, u'\0');
  // The VML position words of pictures.
  EXPECT_EQ(t.VmlHorizontalPositionTypes.GetKeyByOpenXmlStringDef(u"char", ShapeHorizontalPositionType::Column),
            ShapeHorizontalPositionType::Character);
  EXPECT_EQ(t.VmlVerticalPositionTypes.GetKeyByOpenXmlStringDef(u"unknown", ShapeVerticalPositionType::Paragraph),
            ShapeVerticalPositionType::Paragraph);
  EXPECT_EQ(t.VmlVerticalPositionTypes.GetItem(ShapeVerticalPositionType::Paragraph).FOpenXmlValue, u"text");
}

TEST(DocxPackageFile, TheMemoryCopyIsMadeOnceFromTheStreamPosition) {
  std::vector<uint8_t> bytes(3 << 20);
  // Multiplying by 7 makes the bytes repeat only every 256 positions, so a copy shifted by a few
  // bytes would not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  auto stream = std::make_unique<TMemoryStream>(bytes);
  stream->SetPosition(5);
  // Starting at 5 and taking 10 bytes fewer than the total leaves 5 unread at the end, so a copy
  // that ignored either the position or the length would fail.
  const int64_t length = int64_t(bytes.size()) - 10;  // longer than one copy block
  TdxPackageFile part(u"word/document.xml", std::move(stream), length);
  // The new stream is owned by this vector while the part hands out a reference, so the vector
  // must outlive every use of the copy.
  std::vector<std::unique_ptr<TStream>> owners;
  TMemoryStream& copy = part.GetMemoryStream(owners);
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(copy.Position(), 0);
  // This must stop the test on a mismatch, because the comparison below would run past the source
  // bytes if the copy were too long.
  ASSERT_EQ(copy.Size(), length);
  EXPECT_TRUE(std::equal(copy.Bytes().begin(), copy.Bytes().end(), bytes.begin() + 5));
  // A second call returns the same stream without rewinding it or adding an owner, so a caller
  // that needs the start must set the position itself.
  copy.SetPosition(42);
  TMemoryStream& again = part.GetMemoryStream(owners);
  EXPECT_EQ(&again, &copy);
  EXPECT_EQ(again.Position(), 42);
  EXPECT_EQ(owners.size(), 1u);
}

TEST(DocxPackageFile, LengthsBeyondTheDataOrTheLimitAreRefused) {
  // The stream holds 10 bytes, so 11 is the smallest length beyond the data. The low 32 bits of
  // the last value are all zero, so a length narrowed to 32 bits would look like an empty part.
  const int64_t lengths[] = {-1, 11, limits::kMaxInMemoryBytes + 1, int64_t(1) << 40};
  for (int64_t length : lengths) {
    TdxPackageFile part(u"media/image1.png", std::make_unique<TMemoryStream>(std::vector<uint8_t>(10)), length);
    std::vector<std::unique_ptr<TStream>> owners;
    EXPECT_THROW(part.GetMemoryStream(owners), EFormatError) << length;
    // A refused length must leave no half-filled stream with the caller.
    EXPECT_TRUE(owners.empty());
  }
}
