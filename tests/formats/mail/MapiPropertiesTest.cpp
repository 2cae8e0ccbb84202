// The property model: values decoded by type, categories, the getters, the
// attachment functions, the name table and compressed RTF.
#include "formats/common/Stream.h"
#include "formats/mail/CompressedRtf.h"
#include "formats/mail/MapiProperties.h"
#include "formats/mail/MapiTagNames.h"
#include "formats/mail/MailFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using mail_test::Bytes;

// The worked example of [MS-OXRTFCP].
const std::vector<uint8_t> kRtfExample = {
    0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7, 0x03,
    0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20, 0x68, 0x65,
    0x6c, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0};
// The text is 43 characters with its line end, which matches the raw size 0x2b in the header of
// the example.
const char kRtfExampleText[] = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";

// Narrows each code unit to one byte, so it is right for ASCII only. The expected texts compared
// through it have to stay within that range.
std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Appends a property to the message and decodes into it. Repeated calls on one message add up,
// which the getter tests rely on and others avoid by using a fresh message.
TMSGProperty& Decode(TSMMessage& message, uint32_t tag, const std::vector<uint8_t>& stored, int64_t brLen) {
  TMemoryStream stream(stored);
  TMSGProperty& property = message.Properties().Add();
  property.ApplyValueTag(tag, stream, brLen);
  return property;
}

class MapiPropertiesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The FILETIME case expects a fixed clock text, so the local zone has to be known. tzset makes
    // the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // The mail program's name decides how compressed RTF is expanded. An empty name keeps the
    // result independent of the machine, and the old reader is kept for TearDown because the
    // setting outlives the test.
    previous_ = SetMailProgramReader([] { return std::u16string(); });
  }
  void TearDown() override { SetMailProgramReader(previous_); }
  TMailProgramReader previous_;
  TSMMessage message_;
};

TEST_F(MapiPropertiesTest, ValuesDecodeByTheirType) {
  struct Case {
    uint32_t tag;
    std::vector<uint8_t> stored;
    // The length handed to the decoder matters for text and for the unknown type; the fixed-size
    // types pass 0 and take their size from the type.
    int64_t brLen;
    // Numbers are little-endian: 01 02 03 04 is 0x04030201, or 67305985. Type 0006 is scaled by
    // 10000, so 0x2710 reads as 1. A type that is not known, 0099, gives no text.
    std::string text;
    // The length after decoding, in bytes and without a terminating zero: "Hello" stored in 6
    // bytes gives 5. For UTF-16 only the two bytes of the zero come off, so 7 stored bytes give 5
    // although the text fills 4. A short integer still reports its full 4.
    int64_t length;
  } cases[] = {
      {0x00020002, {0xFE, 0xFF}, 0, "-2", 2},
      {0x00030003, {0x01, 0x02, 0x03, 0x04}, 0, "67305985", 4},
      {0x00030003, {0x05}, 0, "5", 4},  // short: the missing high bytes are zero
      {0x00040004, {0x00, 0x00, 0xC0, 0x3F}, 0, "1.5", 4},
      {0x00050005, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 0, "2.5", 8},
      {0x00060006, {0x10, 0x27, 0, 0, 0, 0, 0, 0}, 0, "1", 8},
      {0x000B000B, {0x00, 0x01}, 0, "True", 2},
      {0x00140014, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, "-1", 8},
      {0x0037001E, Bytes(std::string("Hello\0", 6)), 6, "Hello", 5},
      {0x0037001E, Bytes("Hi"), 2, "Hi", 2},
      // A stored terminating zero is dropped as in 8-bit text; an odd last byte too.
      {0x0037001F, {'H', 0, 'i', 0, 0, 0, 'x'}, 7, "Hi", 5},
      {0x0037001F, {'H', 0, 'i', 0}, 4, "Hi", 4},
      {0x0037001F, {0, 0}, 2, "", 0},
      {0x00480048, {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8}, 0,
       "{12345678-1234-1234-0102-030405060708}", 16},
      // 2024-01-01 00:00:00 UTC as a FILETIME.
      {0x00390040, {0x00, 0xC0, 0x89, 0x76, 0x45, 0x3C, 0xDA, 0x01}, 0, "2024-01-01 00:00:00", 8},
      {0x00990099, {1, 2, 3}, 3, "", 3},
  };
  for (const Case& c : cases) {
    TMSGProperty& p = Decode(message_, c.tag, c.stored, c.brLen);
    EXPECT_EQ(Utf8(p.AsString()), c.text) << std::hex << c.tag;
    EXPECT_EQ(p.ValueLength, c.length) << std::hex << c.tag;
  }
}

TEST_F(MapiPropertiesTest, CategoriesFollowTheIdentifierRanges) {
  // Mostly the first identifier of a range, with some last ones: 0x38FF still belongs to
  // attachments while 0x3900 starts the address book. 0xFFFF falls outside the user range that
  // 0xFFFE is in.
  const std::pair<uint16_t, TMSGPropertyCategory> cases[] = {
      {0x0000, mpcGeneral},    {0x0037, mpcEnvelope},     {0x0C00, mpcRecipient},  {0x0E07, mpcNonTransmittable},
      {0x1000, mpcMessage},    {0x3400, mpcMessageStore}, {0x3600, mpcFolderABContainer},
      {0x3700, mpcAttachment}, {0x38FF, mpcAttachment},   {0x3900, mpcAddressBook}, {0x3A00, mpcUser},
      {0x3C00, mpcDistributionList}, {0x3D00, mpcProfile}, {0x3E00, mpcStatus}, {0x4000, mpcTransportEnvelope},
      {0x5800, mpcTransportRecipient}, {0x6000, mpcUserNonTransmittable}, {0x6600, mpcProviderNonTransmittable},
      {0x6800, mpcMessageClassContent}, {0x7C00, mpcMessageClassNonTransmittable}, {0x8000, mpcUserProperty},
      {0xFFFE, mpcUserProperty}, {0xFFFF, mpcGeneral}};
  for (const auto& [id, category] : cases) {
    TMSGProperty& p = message_.Properties().Add();
    // The identifier is the high half of the tag; the type half stays 0 because the category does
    // not depend on it.
    p.TagID = uint32_t(id) << 16;
    EXPECT_EQ(p.GetCategory(), category) << std::hex << id;
  }
}

TEST_F(MapiPropertiesTest, GettersTakeTheFirstNonEmptyText) {
  TMSGProperties& p = message_.Properties();
  Decode(message_, 0x1000001E, Bytes("8-bit body"), 10);
  EXPECT_EQ(Utf8(p.GetBody()), "8-bit body");
  EXPECT_EQ(p.MessageFormat, mfText);
  // The Unicode body wins over the 8-bit one although it was added later, so the choice goes by
  // tag and not by position.
  Decode(message_, 0x1000001F, {'W', 0}, 2);
  EXPECT_EQ(Utf8(p.GetBody()), "W");
  Decode(message_, 0x10130102, Bytes("<p>"), 3);
  EXPECT_EQ(Utf8(p.GetHTMLBody()), "<p>");
  EXPECT_EQ(p.MessageFormat, mfText) << "binary HTML does not mark the format";
  // There is no 0x0037 subject in this message, so the topic under 0x0070 stands in for it.
  Decode(message_, 0x0070001E, Bytes("topic"), 5);
  EXPECT_EQ(Utf8(p.GetSubject()), "topic");

  // A name alone or an address alone is returned bare; with both, the address goes in angle
  // brackets. "Ann B." is quoted there and "Ann" is not.
  struct Sender {
    std::string name, address, expected;
  } senders[] = {{"Ann", "", "Ann"},
                 {"", "a@x.org", "a@x.org"},
                 {"Ann", "a@x.org", "Ann <a@x.org>"},
                 {"Ann B.", "a@x.org", "\"Ann B.\" <a@x.org>"}};
  for (const Sender& s : senders) {
    // A new message for each row, so a name or address left out is really absent and not left over
    // from the row before.
    TSMMessage m;
    if (!s.name.empty()) Decode(m, 0x0042001E, Bytes(s.name), int64_t(s.name.size()));
    if (!s.address.empty()) Decode(m, 0x0065001E, Bytes(s.address), int64_t(s.address.size()));
    EXPECT_EQ(Utf8(m.GetSenderName()), s.expected);
  }
}

// PRIORITY (-1..1) and IMPORTANCE (0..2) each on its own scale.
TEST_F(MapiPropertiesTest, PriorityAndImportanceMapOnTheirOwnScales) {
  // The same number means different things: 0 is normal as a priority but low as an importance,
  // and 1 is high or normal. Values beyond the scale go to its nearer end, so 9 is high and -5
  // low.
  struct Case {
    uint32_t tag;
    int32_t value;
    TSMMessagePriority expected;
  } cases[] = {{0x00260003, -1, mpLow},  {0x00260003, 0, mpNormal}, {0x00260003, 1, mpHigh},
               {0x00260003, 9, mpHigh},  {0x00170003, 0, mpLow},    {0x00170003, 1, mpNormal},
               {0x00170003, 2, mpHigh},  {0x00170003, -5, mpLow}};
  for (const Case& c : cases) {
    TSMMessage m;
    // Converted to unsigned so that the shifts cut out the stored bytes: -1 becomes FF FF FF FF.
    const uint32_t v = uint32_t(c.value);
    Decode(m, c.tag, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}, 0);
    EXPECT_EQ(m.GetPriority(), c.expected) << std::hex << c.tag << " " << std::dec << c.value;
  }
  // The fixture's message holds neither property, which counts as normal.
  EXPECT_EQ(message_.GetPriority(), mpNormal);
}

TEST_F(MapiPropertiesTest, NameTableAndGetName) {
  const auto table = MAPITagNames();
  // An ASSERT, since the lines below take the front entry and subtract 18 from the size, which
  // would wrap around on a shorter table.
  ASSERT_EQ(table.size(), 642u);
  EXPECT_EQ(table.front().tag, 0x0FFF0102u);
  EXPECT_STREQ(table.front().name, "ENTRYID");
  // The last 18 entries are the "Cdo " names. Searching backwards from position 0 can match only
  // at the start, so this is a prefix test.
  for (size_t i = table.size() - 18; i < table.size(); ++i)
    EXPECT_EQ(std::string(table[i].name).rfind("Cdo ", 0), 0u) << table[i].name;
  TMSGProperty& subject = message_.Properties().Add();
  subject.TagID = 0x0037001F;
  EXPECT_EQ(Utf8(subject.GetName(false, false)), "SUBJECT");
  EXPECT_EQ(Utf8(subject.GetName(true, false)), "SUBJECT (Subject)");
  TMSGProperty& holder = message_.Properties().Add();
  // A property with no tag of its own but with sub-properties is named as a group.
  holder.SubProperties().Add();
  EXPECT_EQ(Utf8(holder.GetName(false, false)), "Properties");
}

// Attachments are addressed by record: a record without data does not
// shift the ones after it.
TEST_F(MapiPropertiesTest, AttachmentsAreAddressedByRecord) {
  TMSGProperties& p = message_.Properties();
  for (const char* data : {"first", "", "third"}) {
    TMSGProperty& attachment = p.Add();
    attachment.TagID = 0x370A0102;
    // The middle record gets no sub-property at all, yet it still counts as one of the three and
    // keeps index 1.
    if (*data) {
      TMemoryStream stream(Bytes(data));
      attachment.SubProperties().Add().ApplyValueTag(0x37010102, stream, int64_t(std::strlen(data)));
    }
  }
  ASSERT_EQ(p.GetAttachmentCount(), 3);
  for (int i : {0, 1, 2}) {
    TMemoryStream out;
    // For record 1 nothing is written and the stream stays empty; record 2 must still deliver
    // "third".
    p.SaveAttachmentToStream(i, out);
    EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), std::string(i == 0 ? "first" : i == 2 ? "third" : ""));
  }
  // With no stored name the fallback counts from one, so index 2 gives "Attachment 3".
  EXPECT_EQ(Utf8(p.Items(1).GetAttachmentFileName(2)), "Attachment 3");
  EXPECT_EQ(p.Items(0).AttachmentKind(), akAttachment);
  EXPECT_EQ(p.Items(1).AttachmentKind(), akUnknown);
}

TEST_F(MapiPropertiesTest, CompressedRtfExpandsTheWorkedExampleAndCopiesStoredRtf) {
  // The checksum covers what follows the 16-byte header. The header stores it little-endian as F1
  // C5 C7 A7.
  EXPECT_EQ(CompressedRtfCrc(kRtfExample.data() + 16, kRtfExample.size() - 16), 0xA7C7C5F1u);
  TMSGProperty& rtf = Decode(message_, 0x10090102, kRtfExample, int64_t(kRtfExample.size()));
  EXPECT_EQ(Utf8(message_.GetRTFBody()), kRtfExampleText);
  // The expanded text is held as UTF-16 and its length counts bytes: 43 characters give 86.
  EXPECT_EQ(rtf.ValueLength, 2 * 43);
  EXPECT_EQ(message_.Properties().MessageFormat, mfRTF);

  const std::string plain = "{\\rtf1 stored}";
  mail_test::TnefBytes mela;
  // The stored form has the same header with another magic and a checksum of 0, and its text is
  // copied as it is. Here the sizes are 14 + 12 = 26 and 14.
  mela.U32(uint32_t(plain.size() + 12)).U32(uint32_t(plain.size())).U32(kRtfUncompressedMagic).U32(0).Text(plain);
  TSMMessage stored;
  Decode(stored, 0x10090102, mela.bytes, int64_t(mela.bytes.size()));
  EXPECT_EQ(Utf8(stored.GetRTFBody()), plain);
}

TEST_F(MapiPropertiesTest, CompressedRtfThatDoesNotExpandStaysAsItsBytes) {
  // Too short for the header; a raw size of 0; a lying raw size.
  mail_test::TnefBytes lying;
  // Both sizes claim almost 4 GB while 9 bytes follow. The control byte 0 marks eight literals, so
  // the output ends with the input and its size cannot come from the header.
  lying.U32(0xFFFFFFF0).U32(0xFFFFFFF0).U32(kRtfCompressedMagic).U32(0).U8(0).Text("abcdefgh");
  EXPECT_EQ(DecompressRtf(lying.bytes.data(), lying.bytes.size()), Bytes("abcdefgh"));
  const std::vector<uint8_t> zeroRaw = {0x20, 0, 0, 0, 0, 0, 0, 0, 'L', 'Z', 'F', 'u', 0, 0, 0, 0, 0, 'x'};
  // The first value is the example cut to its 16 header bytes, with no data behind them.
  for (const std::vector<uint8_t>& value : {std::vector<uint8_t>(kRtfExample.begin(), kRtfExample.begin() + 16), zeroRaw}) {
    TSMMessage m;
    TMSGProperty& p = Decode(m, 0x10090102, value, int64_t(value.size()));
    // An ASSERT, because std::get throws when the value holds another alternative.
    ASSERT_TRUE(std::holds_alternative<TMSGBytes>(p.Value));
    EXPECT_EQ(std::get<TMSGBytes>(p.Value).Bytes(), value);
    // Kept as bytes, the length is the stored size and is not doubled as for expanded text.
    EXPECT_EQ(p.ValueLength, int64_t(value.size()));
  }
}

// The expansion through the mail program's library runs only for that
// program; here the library is absent, so the stored bytes stand.
TEST_F(MapiPropertiesTest, TheMailProgramDecidesTheExpansion) {
  // Replaces the reader set in SetUp; TearDown still restores the one from before the test.
  SetMailProgramReader([] { return std::u16string(u"Microsoft Outlook"); });
  TMSGProperty& p = Decode(message_, 0x10090102, kRtfExample, int64_t(kRtfExample.size()));
  EXPECT_TRUE(std::holds_alternative<TMSGBytes>(p.Value));
  SetMailProgramReader([] { return std::u16string(u"Thunderbird"); });
  // A second message, so that the body found cannot be the unexpanded property of the first.
  TSMMessage other;
  Decode(other, 0x10090102, kRtfExample, int64_t(kRtfExample.size()));
  EXPECT_EQ(Utf8(other.GetRTFBody()), kRtfExampleText);
}

}  // namespace
