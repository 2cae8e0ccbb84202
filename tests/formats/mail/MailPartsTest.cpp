// The parts as the panel lists and saves them: names made safe, bodies
// written without loss, "Save files" going on past a file it cannot write.
#include "formats/common/Stream.h"
#include "formats/mail/MailParts.h"
#include "formats/mail/TnefFile.h"
#include "formats/mail/MailFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using ktv_test::ReadFileBytes;
using ktv_test::ScratchDir;
using mail_test::Bytes;

// An attachment is one property tagged 0x370A0102 whose name (0x3707) and data (0x3701) are
// sub-properties. The low half of a tag gives the type: 001E is 8-bit text, 0102 is binary.
void AddAttachment(TSMMessage& message, const std::string& name, const std::string& data) {
  TMSGProperty& attachment = message.Properties().Add();
  attachment.TagID = 0x370A0102;
  TMemoryStream nameStream(Bytes(name));
  attachment.SubProperties().Add().ApplyValueTag(0x3707001E, nameStream, int64_t(name.size()));
  TMemoryStream dataStream(Bytes(data));
  attachment.SubProperties().Add().ApplyValueTag(0x37010102, dataStream, int64_t(data.size()));
}

// The stored size is passed as the value's length, so a terminating zero in the bytes counts
// towards it.
void AddValue(TSMMessage& message, uint32_t tag, const std::vector<uint8_t>& stored) {
  TMemoryStream stream(stored);
  message.Properties().Add().ApplyValueTag(tag, stream, int64_t(stored.size()));
}

TEST(MailPartsTest, AttachmentNamesAreMadeSafe) {
  // The part after the last slash, backslash or drive colon is kept. When that is empty, dots
  // only, too long or holds a control character, the number passed in builds the name: 4 gives
  // "Attachment 4".
  const std::pair<std::u16string, std::string> cases[] = {
      {u"a.txt", "a.txt"},          {u"../../x", "x"},          {u"sub\\y.txt", "y.txt"},
      {u"C:report.doc", "report.doc"}, {u"dir/", "Attachment 4"}, {u".", "Attachment 4"},
      {u"..", "Attachment 4"},      {u"", "Attachment 4"},       {u"a\nb", "Attachment 4"},
      {std::u16string(256, u'n'), "Attachment 4"}, {u"caf\u00e9.txt", "caf\xc3\xa9.txt"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(CleanAttachmentName(name, 4), expected);
}

TEST(MailPartsTest, SaveFilesWritesEveryPartUnderASafeUniqueName) {
  ScratchDir dir("mail_parts");
  TSMMessage message;
  AddValue(message, 0x1000001F, {'t', 0, 0xE9, 0, 0, 0});  // UTF-16 "té" and its terminating zero
  // 0xFF is never valid in UTF-8, so it would be changed or lost if the body were converted on its
  // way to the file.
  AddValue(message, 0x10130102, Bytes("<b>\xff</b>"));
  AddAttachment(message, "../../x", "one");
  // Cleaning turns this name into y.txt, the same as the next attachment's. The first one keeps it
  // and the second becomes "y (2).txt".
  AddAttachment(message, "sub\\y.txt", "two");
  AddAttachment(message, "y.txt", "three");
  // This collides with the name of the plain text body, which keeps mail.txt, so the attachment
  // gets the number.
  AddAttachment(message, "mail.txt", "four");
  const std::string folder = dir.Path() + "/";
  EXPECT_TRUE(SaveAllMailParts(message, folder).empty());
  EXPECT_EQ(ReadFileBytes(folder + "x"), Bytes("one"));
  EXPECT_EQ(ReadFileBytes(folder + "y.txt"), Bytes("two"));
  EXPECT_EQ(ReadFileBytes(folder + "y (2).txt"), Bytes("three"));
  EXPECT_EQ(ReadFileBytes(folder + "mail (2).txt"), Bytes("four"));
  EXPECT_TRUE(std::filesystem::exists(folder + "mail.rtf"));
  EXPECT_TRUE(ReadFileBytes(folder + "mail.rtf").empty()) << "no RTF body: an empty mail.rtf";
  // The Unicode body is written as UTF-8 after a byte order mark: E9 becomes C3 A9 and the
  // terminating zero is dropped.
  EXPECT_EQ(ReadFileBytes(folder + "mail.txt"), Bytes("\xEF\xBB\xBFt\xC3\xA9"));
  EXPECT_EQ(ReadFileBytes(folder + "mail.html"), Bytes("<b>\xff</b>"));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) files += entry.is_regular_file();
  // Three mail.* bodies and four attachments make 7. A name that climbed out of the folder would
  // lower the count.
  EXPECT_EQ(files, 7) << "every part lands in the folder";
}

TEST(MailPartsTest, SaveFilesGoesOnPastAFileItCannotWrite) {
  ScratchDir dir("mail_parts");
  TSMMessage message;
  AddAttachment(message, "blocked", "one");
  AddAttachment(message, "after", "two");
  // A directory that is not empty holds the name, so the file can be neither opened for writing
  // nor put in place by removing an empty directory.
  std::filesystem::create_directories(dir.Path() + "/blocked/inside");
  // The result lists the names that failed, which is why an empty list means success in the test
  // above.
  EXPECT_EQ(SaveAllMailParts(message, dir.Path() + "/"), std::vector<std::string>{"blocked"});
  EXPECT_EQ(ReadFileBytes(dir.Path() + "/after"), Bytes("two"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/blocked/inside"));
}

TEST(MailPartsTest, TheBodyLineOpensTheFirstBodyThatIsThere) {
  ScratchDir dir("mail_parts");
  const std::string folder = dir.Path() + "/";
  TSMMessage none;
  // Part 0 is the body line; without a body there is nothing to save and the result tests false.
  EXPECT_FALSE(SaveMailPart(none, 0, folder));
  TSMMessage html;
  AddValue(html, 0x1013001E, Bytes("<p>x</p>"));
  EXPECT_EQ(SaveMailPart(html, 0, folder), folder + "a.html");
  // The bodies are added in rising order of preference, so each save picks the newest: HTML alone,
  // then plain text over HTML, then RTF over both.
  AddValue(html, 0x1000001E, Bytes("plain\xe9"));
  EXPECT_EQ(SaveMailPart(html, 0, folder), folder + "a.txt");
  EXPECT_EQ(ReadFileBytes(folder + "a.txt"), Bytes("plain\xe9")) << "an 8-bit body as stored";
  const std::string stored = "{\\rtf1 x}";
  mail_test::TnefBytes mela;
  // The first size leaves out its own four bytes: 9 bytes of text plus the 12 header bytes after
  // it give 21. The second is the text size, 9.
  mela.U32(uint32_t(stored.size() + 12)).U32(uint32_t(stored.size())).U32(0x414C454D).U32(0).Text(stored);
  AddValue(html, 0x10090102, mela.bytes);
  EXPECT_EQ(SaveMailPart(html, 0, folder), folder + "a.rtf");
  EXPECT_EQ(ReadFileBytes(folder + "a.rtf"), Bytes(stored));
}

}  // namespace
