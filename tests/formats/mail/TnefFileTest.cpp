// The TNEF reader: containers from make_tnef.py checked against the
// independent readers tnef and ytnef, the reader's messages and what stays
// after each, and damaged containers.
#include "formats/common/Stream.h"
#include "formats/mail/MailParts.h"
#include "formats/mail/TnefFile.h"
#include "formats/mail/MailFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace {

using ktv_test::ScratchDir;
using mail_test::Bytes;
using mail_test::MakeTnef;
using mail_test::TnefBytes;

// Loads TNEF containers into TSMTNEFFile and checks the subject, bodies, properties and
// attachments that come out, the error text, and what remains in the object after a failure.
// Containers come either from MakeTnef, which writes a file into the scratch directory, or from
// TnefBytes, which assembles records in memory. Captions and LoadError reduce a loaded message and
// a load attempt to plain values that the assertions can compare. The fixture writes its two
// attachment sources before a test body runs, and Full needs them to build its container.
std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Keeps the order of MailPartLines, so a message with a subject yields that line first and its
// attachments after it.
std::vector<std::string> Captions(const TSMMessage& message) {
  std::vector<std::string> out;
  for (const TMailPartLine& line : MailPartLines(message)) out.push_back(Utf8(line.caption));
  return out;
}

// A final newline gives no empty last entry, because getline finds nothing after it; this keeps
// the list equal in length to the tool's printed lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An empty result means that no EMailError was thrown. The caller's file object survives a failure
// and can be examined afterwards; any other exception type leaves this helper and fails the test.
std::string LoadError(TSMTNEFFile& file, const std::vector<uint8_t>& bytes) {
  TMemoryStream stream(bytes);
  try {
    file.LoadFromStream(stream);
  } catch (const EMailError& error) {
    return error.Message();
  }
  return {};
}

class TnefFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    ktv_test::WriteFileBytes(dir_ / "a.txt", Bytes("hi there\n"));
    std::vector<uint8_t> png(200000);
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (uint8_t& b : png) b = uint8_t(random());
    ktv_test::WriteFileBytes(dir_ / "b.png", png);
  }
  // The path is the same for each call, so a second call in one test replaces the first container.
  // The names option goes last on the command line.
  std::string Full(const std::string& names = "--long-names") {
    const std::string out = dir_ / "winmail.dat";
    // ASSERT_TRUE would not compile in a function that returns a string, hence EXPECT_TRUE. The
    // operator / binds tighter than +, so the full paths are formed before the pieces are joined.
    EXPECT_TRUE(MakeTnef(out, "--subject Hello --body 'plain body' --html '<p>hi</p>' --rtf-example --named --multi "
                              "--attach a.txt=" + dir_ / "a.txt" + " --attach 'b with a long name.png=" +
                              dir_ / "b.png" + "' " + names));
    return out;
  }
  ScratchDir dir_{"mail_tnef"};
};

TEST_F(TnefFileTest, ReadsSubjectBodiesAttachmentsAndPropertyLists) {
  TSMTNEFFile file;
  file.LoadFromFile(Full());
  EXPECT_EQ(Captions(file), (std::vector<std::string>{"Subject: Hello", "a.txt", "b with a long name.png"}));
  EXPECT_EQ(Utf8(file.GetBody()), "plain body");
  EXPECT_EQ(Utf8(file.GetHTMLBody()), "<p>hi</p>");
  EXPECT_EQ(Utf8(file.GetRTFBody()), "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");
  EXPECT_EQ(file.GetPriority(), mpHigh);
  // The TNEF date structure of the sent date: 2024-03-14 15:09:26.
  EXPECT_NEAR(file.GetMessageDate(), 45365 + (15 * 3600 + 9 * 60 + 26) / 86400.0, 1e-6);

  // Named properties are kept under their tag; each value of a multi-valued
  // property becomes a property of its own.
  const TMSGProperties& p = file.Properties();
  // A tag holds the property id in its high half and the type in its low half: 0003 is a 32-bit
  // integer, 001F UTF-16 text. Ids from 0x8000 up belong to named properties.
  EXPECT_EQ(Utf8(p.GetPropertyAsString(0x80000003, false, false)), "42");
  EXPECT_EQ(Utf8(p.GetPropertyAsString(0x8001001F, false, false)), "named");
  std::vector<std::string> texts, numbers;
  // Several entries share one tag, so the list is walked by index. They carry the single-value
  // types 001E and 0003, without the multi-value bit 0x1000.
  for (int i = 0; i < p.Count(); ++i) {
    if (p.Items(i).TagID == 0x3A58001E) texts.push_back(Utf8(p.Items(i).AsString()));
    if (p.Items(i).TagID == 0x60010003) numbers.push_back(Utf8(p.Items(i).AsString()));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "three", "fifteen"}));
  EXPECT_EQ(numbers, (std::vector<std::string>{"7", "-9"}));

  TMemoryStream data;
  p.SaveAttachmentToStream(1, data);
  EXPECT_EQ(data.Bytes(), ktv_test::ReadFileBytes(dir_ / "b.png"));
}

TEST_F(TnefFileTest, AgreesWithTnefAndYtnef) {
  if (!ktv_test::HaveTool("tnef") || !ktv_test::HaveTool("ytnef")) GTEST_SKIP() << "tnef or ytnef is not installed";
  // Long names as 8-bit text, and as UTF-16 stored with their terminating zero.
  for (const char* names : {"--wide-names", "--long-names"}) {
    // Both readers must be done with this container within the round, since the next round writes
    // to the same path.
    const std::string container = Full(names);
    TSMTNEFFile file;
    file.LoadFromFile(container);
    std::vector<std::string> theirs;
    // The name ends at the first tab. A line without a tab is kept whole, because substr accepts
    // npos as a length.
    for (const std::string& line : Lines(ktv_test::CommandOutput("tnef --list '" + container + "'")))
      theirs.push_back(line.substr(0, line.find('\t')));
    std::vector<std::string> ours = Captions(file);
    // Our first caption is the subject line, which has no counterpart in the tool's list of files.
    ours.erase(ours.begin());
    EXPECT_EQ(ours, theirs) << names;
    EXPECT_EQ(Utf8(file.Properties().GetAttachment(1)->GetAttachmentName(1)), "b with a long name.png") << names;
  }

  const std::string container = Full();
  TSMTNEFFile file;
  file.LoadFromFile(container);
  std::vector<std::string> names;
  for (const std::string& line : Lines(ktv_test::CommandOutput("tnef --list '" + container + "'")))
    names.push_back(line.substr(0, line.find('\t')));

  // The slash at the end of mine matters: file names are appended to it directly below, while
  // theirs gets its slash at each use.
  const std::string theirs = dir_ / "tnef", mine = dir_ / "mine/";
  std::filesystem::create_directories(theirs);
  std::filesystem::create_directories(mine);
  ASSERT_EQ(ktv_test::RunShell("tnef -C '" + theirs + "' --save-body=body --body-pref=R '" + container + "'"), 0);
  EXPECT_TRUE(SaveAllMailParts(file, mine).empty());
  for (const std::string& name : names)
    EXPECT_EQ(ktv_test::ReadFileBytes(mine + name), ktv_test::ReadFileBytes(theirs + "/" + name)) << name;

  const std::string ytnef = dir_ / "ytnef";
  std::filesystem::create_directories(ytnef);
  ktv_test::RunShell("ytnef -F -f '" + ytnef + "' '" + container + "' >/dev/null 2>&1");
  EXPECT_EQ(ktv_test::ReadFileBytes(mine + "a.txt"), ktv_test::ReadFileBytes(ytnef + "/a.txt"));
  const std::vector<uint8_t> rtf = ktv_test::ReadFileBytes(mine + "mail.rtf");
  EXPECT_EQ(rtf, ktv_test::ReadFileBytes(theirs + "/body.rtf"));
  // ytnef ends the expanded text with its last two bytes swapped; the rest agrees.
  std::vector<uint8_t> fromYtnef = ktv_test::ReadFileBytes(ytnef + "/Hello.rtf");
  // Equal sizes are required first, so that cutting two bytes from both ends leaves ranges of the
  // same length.
  ASSERT_EQ(fromYtnef.size(), rtf.size());
  EXPECT_EQ(std::vector<uint8_t>(rtf.begin(), rtf.end() - 2), std::vector<uint8_t>(fromYtnef.begin(), fromYtnef.end() - 2));
}

TEST_F(TnefFileTest, MessagesAndWhatStaysAfterThem) {
  // Three level-2 records form one attachment: 14 zero bytes, the name and the data. The cases
  // place it at different points of a container.
  const std::vector<uint8_t> attachment = [] {
    TnefBytes t;
    t.Attribute(2, 0x00069002, std::vector<uint8_t>(14));
    // The explicit length 6 keeps the terminating zero; a string built from the literal alone
    // would stop before it.
    t.Attribute(2, 0x00018010, Bytes(std::string("x.txt\0", 6)));
    t.Attribute(2, 0x0006800F, Bytes("data"));
    return t.bytes;
  }();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
    int attachments;
  };
  TnefBytes badVersion;
  // Low byte first, the payload 0, 0, 2, 0 is 0x00020000, whereas TNEF defines version 0x00010000.
  badVersion.U32(0x223E9F78).U16(0).Attribute(1, 0x00089006, {0, 0, 2, 0}).Raw(attachment);
  TnefBytes level2First;
  level2First.U32(0x223E9F78).U16(0).Raw(attachment);
  TnefBytes badKindInAttachment = TnefBytes::Header();
  badKindInAttachment.Attribute(1, 0x00018004, Bytes(std::string("S\0", 2))).Raw(attachment);
  TnefBytes list;
  // One property is announced. Its id 0x8005 is in the named range, so 16 bytes of GUID and a kind
  // follow; the kind may be 0 or 1, and 2 is refused.
  list.U32(1).U32(0x80050003).Raw(std::vector<uint8_t>(16)).U32(2);
  badKindInAttachment.Attribute(2, 0x00069005, list.bytes);
  TnefBytes badKindInMessage = TnefBytes::Header();
  // The same list at level 1 ends the reading without a message, and the attachment behind it is
  // not reached, so the case expects a count of 0.
  badKindInMessage.Attribute(1, 0x00018004, Bytes(std::string("S\0", 2))).Attribute(1, 0x00069003, list.bytes);
  badKindInMessage.Raw(attachment);
  const Case cases[] = {
      {"signature", Bytes("not a tnef file"), "Invalid TNEF signature", 0},
      {"level 2 first", level2First.bytes, "", 1},
      {"version", badVersion.bytes, "", 0},  // the attachment pass starts at a level-1 record
      {"kind in attachment", badKindInAttachment.bytes, "Invalid property kind (2)", 1},
      {"kind in message", badKindInMessage.bytes, "", 0},
      {"header only", TnefBytes::Header().bytes, "", 0},
  };
  for (const Case& c : cases) {
    TSMTNEFFile file;
    EXPECT_EQ(LoadError(file, c.bytes), c.message) << c.name;
    EXPECT_EQ(file.Properties().GetAttachmentCount(), c.attachments) << c.name;
  }
  TSMTNEFFile kept;
  LoadError(kept, badKindInAttachment.bytes);
  EXPECT_EQ(Utf8(kept.GetSubject()), "S");

  TSMTNEFFile file;
  // The temporary stream lives until the end of this statement, which covers the whole load.
  file.LoadFromStream(*std::make_unique<TMemoryStream>(badKindInMessage.bytes));
  EXPECT_EQ(Utf8(file.GetSubject()), "S") << "what the message part read before the failure stays";
  try {
    file.LoadFromFile(dir_ / "missing.dat");
    // ADD_FAILURE lets the test go on to the subject check below, where FAIL would return.
    ADD_FAILURE() << "a missing file loads";
  } catch (const EMailError& error) {
    EXPECT_EQ(error.Message(), "File " + dir_ / "missing.dat" + " is not found.");
  }
  EXPECT_EQ(Utf8(file.GetSubject()), "S") << "a missing file leaves the message as it was";
}

TEST_F(TnefFileTest, RecordsOutsideAnAttachmentAndListsThatOverstateTheirCount) {
  const std::string container = dir_ / "odd.dat";
  ASSERT_TRUE(MakeTnef(container, "--subject S --huge-count --data-first --no-data 1 --attach a.txt=" +
                                      dir_ / "a.txt" + " --attach c.txt=" + dir_ / "a.txt"));
  TSMTNEFFile file;
  file.LoadFromFile(container);
  // The data record before any attachment is an attachment of its own; the
  // record without data keeps its line, and the next line its own data.
  const std::vector<TMailPartLine> lines = MailPartLines(file);
  // A fatal check, because lines[1] is indexed next.
  ASSERT_EQ(lines.size(), 4u);
  // The orphan has no name, so its caption is numbered from its own record index plus one.
  EXPECT_EQ(Captions(file), (std::vector<std::string>{"Subject: S", "Attachment " + std::to_string(lines[1].record + 1),
                                                       "a.txt", "c.txt"}));
  TMemoryStream first, second, third;
  file.Properties().SaveAttachmentToStream(0, first);
  file.Properties().SaveAttachmentToStream(1, second);
  // Both attachments were made from the same source file, so data attached to the wrong line would
  // show up in second.
  file.Properties().SaveAttachmentToStream(2, third);
  EXPECT_EQ(first.Bytes(), Bytes("orphan data"));
  EXPECT_TRUE(second.Bytes().empty());
  EXPECT_EQ(third.Bytes(), Bytes("hi there\n"));
  EXPECT_LT(file.Properties().Count(), 16) << "the overstated count stops where the list's data ends";
}

// Every cut and many flipped bytes: a message, or what was read, never a crash.
TEST_F(TnefFileTest, DamagedContainersGiveAMessageOrWhatWasRead) {
  const std::vector<uint8_t> whole = ktv_test::ReadFileBytes(Full());
  // The cap limits the cut loop to 1201 loads. The noise in b.png alone is far longer, so even the
  // uncut head is a truncated container.
  const std::vector<uint8_t> head(whole.begin(), whole.begin() + std::min<size_t>(whole.size(), 1200));
  std::mt19937 random(11);
  for (size_t cut = 0; cut <= head.size(); ++cut) {
    TSMTNEFFile file;
    // Either outcome is accepted; the parts and bodies are then walked to exercise whatever was
    // left in the object.
    LoadError(file, std::vector<uint8_t>(head.begin(), head.begin() + long(cut)));
    (void)MailPartLines(file);
    (void)MailBodies(file);
  }
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> flipped = head;
    // Three single-bit flips a round; they may hit the same bit twice and cancel out.
    for (int k = 0; k < 3; ++k) flipped[random() % flipped.size()] ^= uint8_t(1 << (random() % 8));
    TSMTNEFFile file;
    const std::string message = LoadError(file, flipped);
    (void)MailPartLines(file);
    (void)MailBodies(file);
    if (!message.empty()) {
      // With start position 0, rfind can match nowhere but at the beginning, which makes this a
      // prefix test.
      EXPECT_TRUE(message.rfind("Invalid", 0) == 0) << message;
    }
  }
}

}  // namespace
