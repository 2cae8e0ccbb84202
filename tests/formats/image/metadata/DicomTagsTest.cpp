/*
 * Builds small DICOM tag trees in memory and checks what the tag class stores, refuses, streams
 * and reads back. One helper reduces a tree to (group, element) pairs so that order can be
 * compared, and another builds a tree with a nested sequence that the stream and copy tests share.
 * Values are kept padded to an even length, so many expected strings end in a space or a zero byte
 * that the test did not pass in. Text also depends on the character set of the tree it is read
 * from, not only on the stored bytes.
 */
#include "formats/image/metadata/DicomTags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "components/imaging/IEException.h"
#include "formats/common/Limits.h"

namespace {

// Lists the top level only; tags inside sequence items do not appear.
std::vector<std::pair<int, int>> Order(const TIEDicomTags& t) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < t.Count(); ++i) out.emplace_back(t.GetTag(i)->Group, t.GetTag(i)->Element);
  return out;
}

TEST(DicomTags, InsertionKeepsGroupAndElementOrder) {
  TIEDicomTags t;
  t.SetTagString(0x0010, 0x0010, "A", false);
  t.SetTagString(0x0008, 0x0020, "20240101", false);
  t.SetTagString(0x0010, 0x0010, "B", false);
  using P = std::vector<std::pair<int, int>>;
  // 0008 was added second but sorts first, and the false argument lets both 0010,0010 entries
  // stand side by side.
  EXPECT_EQ(Order(t), (P{{8, 0x20}, {0x10, 0x10}, {0x10, 0x10}}));
  // With true the new value replaces every entry of that tag, so "A" and "B" both give way to the
  // single "C".
  t.SetTagString(0x0010, 0x0010, "C", true);
  EXPECT_EQ(Order(t), (P{{8, 0x20}, {0x10, 0x10}}));
  EXPECT_EQ(t.GetTagString(0x0010, 0x0010), "C ");

  TIEDicomTags u;
  u.SetSorted(false);
  u.SetTagString(0x0010, 0x0010, "A", false);
  u.SetTagString(0x0008, 0x0020, "B", false);
  EXPECT_EQ(Order(u), (P{{0x10, 0x10}, {8, 0x20}}));
}

TEST(DicomTags, ValuesArePaddedAndTyped) {
  TIEDicomTags t;
  t.SetTagString(0x0008, 0x0005, "ABC", true);  // CS
  EXPECT_EQ(t.GetTag(0x0008, 0x0005)->Data, "ABC ");
  // A UID is padded with a zero byte instead of a space: five characters become six bytes.
  t.SetTagString(0x0002, 0x0010, "1.2.3", true);  // UI
  EXPECT_EQ(t.GetTag(0x0002, 0x0010)->Data, std::string("1.2.3\0", 6));
  t.SetTagString(0x0099, 0x0001, "", true);  // unknown: CS, two spaces
  EXPECT_EQ(t.GetTag(0x0099, 0x0001)->Data, "  ");
  // The tag's type is ambiguous, and the negative value settles it as signed; -5 then takes two
  // bytes.
  t.SetTagNumeric(0x0028, 0x0106, -5, true);  // US or SS
  const TIEDicomTag* ss = t.GetTag(0x0028, 0x0106);
  EXPECT_EQ(ss->DataType, dvSS);
  EXPECT_EQ(ss->Data.size(), 2u);
  EXPECT_EQ(t.GetTagNumeric(0x0028, 0x0106, 0), -5);
  t.SetTagNumeric(0x0099, 0x0002, 2.5, true);  // unknown: FD
  EXPECT_DOUBLE_EQ(t.GetTagNumeric(0x0099, 0x0002, 0), 2.5);
  EXPECT_EQ(t.GetTagString(0x0099, 0x0002), "2.500000");
  t.SetTagByteBuffer(0x7FE0, 0x0010, "abc", 3, true);
  EXPECT_EQ(t.GetTag(0x7FE0, 0x0010)->Data, std::string("abc\0", 4));
  // The tree holds six tags here, so an absent tag yields the caller's default and index 77 yields
  // an empty string.
  EXPECT_EQ(t.GetTagNumeric(0x7777, 1, 42), 42);
  EXPECT_EQ(t.GetTagString(77), "");
}

TEST(DicomTags, WrongKindsRaiseAndLeaveTheTreeAlone) {
  TIEDicomTags t;
  // Written out instead of EXPECT_THROW because the message is compared too; FAIL covers the case
  // where nothing is thrown.
  try {
    t.SetTagNumeric(0x0010, 0x0010, 1, true);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Tag 0010,0010 cannot be a number");
  }
  EXPECT_THROW(t.SetTagString(0x0028, 0x0010, "x", true), EIEException);
  EXPECT_THROW(t.SetTagByteBuffer(0x0010, 0x0010, "x", 1, true), EIEException);
  // The refusals must come before any insertion, otherwise an empty tag would remain in the tree.
  EXPECT_EQ(t.Count(), 0);
}

TEST(DicomTags, CodesMapBothWays) {
  EXPECT_EQ(DicomStrToTag("SS"), dvSS);
  EXPECT_EQ(DicomStrToTag("ZZ"), dvUnknown);
  // The ambiguous type has no code of its own. It is written as "SS", which reads back as plain
  // dvSS, so this pair does not round trip.
  EXPECT_EQ(DicomTagToStr(dvUSorSS), "SS");
  EXPECT_EQ(DicomTagToStr(dvUnknown), "??");
}

TIEDicomTags TreeWithSequence() {
  TIEDicomTags t;
  t.SetTagString(0x0008, 0x0005, "ISO_IR 192", true);
  // The name is seven bytes in UTF-8, since the u with dots takes two, so one space is added to
  // make eight.
  t.SetTagString(0x0010, 0x0010, "M\xC3\xBCller", true);
  TIEDicomTags::Items items;
  for (int i = 0; i < 2; ++i) {
    auto item = std::make_unique<TIEDicomTags>();
    item->SetTagString(0x0008, 0x0100, i ? "B" : "A", true);
    items.push_back(std::move(item));
  }
  t.AddTag(0x0040, 0x0275, dvSQ, nullptr, 0, std::move(items));
  return t;
}

TEST(DicomTags, StreamRoundTripsByteIdentically) {
  TIEDicomTags t = TreeWithSequence();
  std::string s;
  t.SaveToStream(s);
  TIEDicomTags back;
  ByteReader r(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  ASSERT_TRUE(back.LoadFromStream(r));
  const auto* items = back.GetTagChildren(0x0040, 0x0275);
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[1]->GetTagString(0x0008, 0x0100), "B ");
  EXPECT_EQ(back.GetTagString(0x0010, 0x0010), "M\xC3\xBCller ");
  std::string again;
  back.SaveToStream(again);
  // Comparing the bytes of a second save also catches differences that the getters above do not
  // look at.
  EXPECT_EQ(again, s);
  int index;
  const TIEDicomTags* holder = back.FindNestedTag(0x0008, 0x0100, index);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(index, 0);
}

TEST(DicomTags, DamagedStreamsAreRefusedWhole) {
  TIEDicomTags t = TreeWithSequence();
  std::string s;
  t.SaveToStream(s);
  for (size_t cut : {size_t(1), size_t(5), s.size() / 2, s.size() - 1}) {
    TIEDicomTags back;
    // The tag set beforehand shows that a failed load neither clears nor partly replaces the tree.
    // "kept" has four characters, so it needs no padding.
    back.SetTagString(0x0010, 0x0010, "kept", true);
    ByteReader r(reinterpret_cast<const uint8_t*>(s.data()), cut);
    EXPECT_FALSE(back.LoadFromStream(r)) << cut;
    EXPECT_EQ(back.GetTagString(0x0010, 0x0010), "kept");
  }
  // A chain of nested sequences deeper than the limit.
  std::string deep;
  // i starts at 0 and the bound is inclusive, so this appends the limit plus two levels.
  for (int i = 0; i <= limits::kMaxDicomStreamDepth + 1; ++i) {
    deep.push_back(3);
    deep += std::string("\x01\x00\x00\x00", 4) + std::string(20, '\0') + std::string("\x01\x00\x00\x00", 4);
  }
  TIEDicomTags back;
  ByteReader r(reinterpret_cast<const uint8_t*>(deep.data()), deep.size());
  EXPECT_FALSE(back.LoadFromStream(r));
}

TEST(DicomTags, TextDecodingFollowsTheCharacterSet) {
  TIEDicomTags t;
  t.SetTagString(0x0010, 0x0010, "\xE9", true);  // one byte, Latin
  EXPECT_EQ(t.GetTagString(0x0010, 0x0010), "\xC3\xA9 ");
  // Changes how the text is read, not the bytes: the lone E9 was converted from Latin to C3 A9
  // before, and now comes back as stored.
  t.SetCharacterSet("ISO_IR 192");
  EXPECT_EQ(t.GetTagString(0x0010, 0x0010), "\xE9 ");
  EXPECT_EQ(t.CharacterSet(), "ISO_IR 192");
}

TEST(DicomTags, CopyAndAnonymize) {
  TIEDicomTags src = TreeWithSequence();
  TIEDicomTags dst;
  dst.SetTagString(0x0010, 0x0010, "old", true);
  dst.CopyTag(src, 0x0010, 0x0010);
  // The raw UTF-8 bytes were copied and are now read as Latin, one character per byte: C3 becomes
  // C3 83 and BC becomes C2 BC.
  EXPECT_EQ(dst.GetTagString(0x0010, 0x0010), "M\xC3\x83\xC2\xBCller ");  // dst has no UTF-8 charset
  dst.CopyTag(src, 0x0020, 0x0020);  // absent in the source: deleted here too
  dst.AnonymizeTag(0x0010, 0x0010, "ANON");
  EXPECT_EQ(dst.GetTagString(0x0010, 0x0010), "ANON");
  dst.DeleteGroup(0x0010);
  EXPECT_EQ(dst.Count(), 0);
}

}  // namespace

namespace {

TEST(DicomTags, NumericTypesReadWithTheirWidthAndSign) {
  // Bytes are little-endian: 10 00 20 00 is 0x00200010, or 2097168. The same four FF bytes give -1
  // as dvSL and 4294967295 as dvUL.
  struct Case {
    TIEDicomTagType type;
    std::string bytes;
    const char* text;
    double number;  // NAN: not a numeric type for GetTagNumeric
  } cases[] = {
      {dvAT, std::string("\x10\x00\x20\x00", 4), "2097168", NAN},
      {dvSS, std::string("\xFB\xFF", 2), "-5", -5},
      {dvUS, std::string("\xFB\xFF", 2), "65531", 65531},
      {dvSL, std::string("\xFF\xFF\xFF\xFF", 4), "-1", -1},
      {dvUL, std::string("\xFF\xFF\xFF\xFF", 4), "4294967295", 4294967295.0},
      {dvUSorSS, std::string("\xFF\xFF\xFF\xFF", 4), "-1", NAN},
      {dvFL, std::string("\x00\x00\x20\x40", 4), "2.500000", 2.5},
      {dvUS, std::string("\x01", 1), "", NAN},  // shorter than its type
  };
  for (const auto& c : cases) {
    TIEDicomTags t;
    t.AddTag(0x0011, 0x0001, c.type, c.bytes.data(), int32_t(c.bytes.size()));
    EXPECT_EQ(t.GetTagString(0), c.text) << DicomTagToStr(c.type);
    double n = t.GetTagNumeric(0, -99);
    // NAN never equals itself, so the marker needs isnan. For those rows the default of -99 must
    // come back.
    if (std::isnan(c.number)) { EXPECT_EQ(n, -99) << DicomTagToStr(c.type); }
    else EXPECT_DOUBLE_EQ(n, c.number) << DicomTagToStr(c.type);
  }
}

}  // namespace
