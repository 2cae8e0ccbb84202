// Outlook message files: files written by libgsf in the layout of
// [MS-OXMSG] read as msgconvert reads them, our own files read by
// msgconvert and olefile and back by us, damaged files, and the writers'
// outputs checked by python's email, munpack and xmllint.
#include "formats/common/Stream.h"
#include "formats/mail/CompressedRtf.h"
#include "formats/mail/MailParts.h"
#include "formats/mail/MailFixtures.h"
#include "formats/mail/MsgFile.h"
#include "formats/mail/MsgWriters.h"
#include "formats/mail/TnefFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

namespace {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::ReadFileBytes;
using ktv_test::RunShell;
using ktv_test::ScratchDir;
using ktv_test::WriteFileBytes;

std::string Utf8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

using mail_test::HaveGsf;
using mail_test::MakeMsg;

// What python's email finds in an Internet message.
QJsonObject EmlDump(const std::string& path) {
  // Output that is empty or not valid JSON parses to a null document, whose object is empty. A
  // script that fails therefore shows up as empty fields in the checks that follow and not as an
  // error here. The path stands in single quotes, so it must not hold an apostrophe itself.
  const std::string json = CommandOutput("/usr/bin/python3 " + mail_test::kMailScripts + "eml_dump.py '" + path + "'");
  return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

// Two lower-case digits per byte, high half first: 0x0A becomes "0a". The result is compared as
// text with the "hex" fields of the python dump, so letter case and the leading zero matter.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The index counts attachments, not properties: 0 is the first attachment even when recipients or
// plain values stand before it in the property list.
std::vector<uint8_t> AttachmentBytes(const TSMMessage& message, int index) {
  TMemoryStream out;
  message.Properties().SaveAttachmentToStream(index, out);
  return out.Bytes();
}

// Drops every carriage return and all line feeds at the end, so "a\r\nb\r\n\r\n" becomes "a\nb".
// Texts that went through an Internet message may differ in line-end style and in closing line
// breaks, and neither should count as a difference.
std::string Normalized(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The properties as "scope tag value" lines: the properties streams are
// folded into their storage, attachment data counts by identifier, and the
// order inside one scope does not matter.
void Dump(const TMSGProperties& properties, const std::string& scope, std::multimap<std::string, std::string>& out) {
  // Counts within one call, so numbering starts again at 0 in every storage, and in every
  // properties stream folded into one.
  int attachment = 0;
  for (int i = 0; i < properties.Count(); ++i) {
    const TMSGProperty& p = properties.Items(i);
    // Only entries with children open a scope. A storage without any falls through and is listed
    // by its own tag and value like a plain property.
    if (p.SubProperties().Count() > 0) {
      const bool holder = p.TagID == 0;
      // Attachments are numbered by their order among themselves, so other properties may move
      // around them: the first is "m/0" wherever it stands. Other storages take 1000 plus their
      // position, e.g. "m/1005" at index 5, which keeps them clear of the attachment numbers but
      // makes their position count.
      const std::string inner = holder ? scope : scope + "/" + std::to_string(p.GetCategory() == mpcAttachment
                                                                                   ? attachment++
                                                                                   : 1000 + i);
      Dump(p.SubProperties(), inner, out);
      continue;
    }
    // The type half of the tag is cleared for attachment data alone, so 0x37010102 is listed as
    // "37010000". For every other property a changed type makes the two dumps differ.
    uint32_t tag = p.TagID;
    if (p.Identifier() == 0x3701) tag = 0x37010000;
    char name[16];
    std::snprintf(name, sizeof name, "%08X", tag);
    // A multimap keeps repeated keys, so a property that is lost or doubled changes the result.
    // Entries with equal keys stay in the order they were added, and comparing two maps respects
    // that order.
    out.emplace(scope + " " + name, Utf8(p.AsString()));
  }
}

// ---- Reading files of others ----

class MsgReaderTest : public ::testing::Test {
 protected:
  // Each test starts with a reader that answers with an empty text, whatever reader was set before
  // it.
  void SetUp() override { SetMailProgramReader([] { return std::u16string(); }); }
  ScratchDir dir_{"msg_test"};
};

// The same file takes two routes: msgconvert turns it into an Internet message that python's email
// parses, and TSMMSGFile loads it directly. Expected texts, addresses and attachments come from
// the first route; the few literals below cover what the dump doesn't carry.
TEST_F(MsgReaderTest, GsfMessageReadsAsMsgconvertReadsIt) {
  if (!HaveGsf()) GTEST_SKIP() << "python3-gi with gir1.2-gsf-1 is not installed";
  if (!HaveTool("msgconvert")) GTEST_SKIP() << "msgconvert (libemail-outlook-message-perl) is not installed";
  for (const char* form : {"", "--unicode"}) {
    SCOPED_TRACE(form);
    // 5000 bytes lie above the 4096-byte limit below which a compound file keeps a stream in its
    // mini stream, while the 20 bytes of notes.txt lie under it. The two attachments thus exercise
    // both ways of storing a stream. The fixed seed gives the same bytes in every run.
    std::vector<uint8_t> binary(5000);
    std::mt19937 random(3);
    for (uint8_t& b : binary) b = uint8_t(random());
    WriteFileBytes(dir_ / "data.bin", binary);
    WriteFileBytes(dir_ / "notes.txt", mail_test::Bytes("line one\r\nline two\r\n"));
    const std::string msg = dir_ / "in.msg";
    ASSERT_TRUE(MakeMsg(msg, std::string(form) +
                                 " --subject 'Quarterly report' --body 'Plain body text.' --html "
                                 "'<html><body><p>Rich</p></body></html>' --rtf-example --recipient 'Ann One=ann@example.org'"
                                 " --recipient 'Bob Two=bob@example.org' --attach data.bin=" + dir_ / "data.bin" +
                                 " --attach notes.txt=" + dir_ / "notes.txt" + " --embedded Forwarded"));
    // The tool's messages are thrown away, so its exit status alone tells whether it worked.
    // Without the assertion, a failed run would leave the message file to be judged against an
    // empty dump.
    ASSERT_EQ(RunShell("msgconvert --outfile '" + dir_ / "in.eml" + "' '" + msg + "' 2>/dev/null"), 0);
    const QJsonObject theirs = EmlDump(dir_ / "in.eml");

    TSMMSGFile message;
    message.LoadFromFile(msg);
    EXPECT_EQ(Utf8(message.GetSubject()), theirs["subject"].toString().toStdString());
    const QJsonObject bodies = theirs["bodies"].toObject();
    EXPECT_EQ(Normalized(Utf8(message.GetBody())), Normalized(bodies["text/plain"].toString().toStdString()));
    EXPECT_EQ(Normalized(Utf8(message.GetHTMLBody())), Normalized(bodies["text/html"].toString().toStdString()));
    EXPECT_EQ(Normalized(Utf8(message.GetRTFBody())), Normalized(bodies["application/rtf"].toString().toStdString()));

    // Recipients are entries of the top-level list with tag 0x0C000000, each holding its own
    // properties. They are collected in file order and compared as a list, so a swapped pair fails
    // just as a missing address does.
    std::vector<std::string> addresses;
    for (int i = 0; i < message.Properties().Count(); ++i)
      if (message.Properties().Items(i).TagID == 0x0C000000)
        addresses.push_back(Utf8(message.Properties().Items(i).SubProperties().GetPropertyAsString(
            0x39FE0000, true, false)));
    std::vector<std::string> to;
    for (const QJsonValue& a : theirs["to"].toArray()) to.push_back(a.toString().toStdString());
    EXPECT_EQ(addresses, to);

    const QJsonArray attachments = theirs["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 2);
    // We count the embedded message as a third attachment, while the python dump lists only the
    // two files. The loop below therefore stops at 2, and the third is examined on its own.
    ASSERT_EQ(message.Properties().GetAttachmentCount(), 3);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Utf8(message.Properties().GetAttachment(i)->GetAttachmentFileName(i)),
                attachments[i].toObject()["name"].toString().toStdString());
      EXPECT_EQ(Hex(AttachmentBytes(message, i)), attachments[i].toObject()["hex"].toString().toStdString());
    }
    // The embedded message: its own properties stream has a 24-byte header.
    const TMSGProperty* embedded = message.Properties().GetAttachment(2);
    ASSERT_TRUE(embedded->AttachmentIsEmbeddedMessage());
    // The embedded message hangs below its attachment as the property 0x3701000D. Its children
    // form a complete property list, so subject, body and code page are asked of it with the same
    // calls as of the outer message.
    const TMSGProperty* object = embedded->SubProperties().GetPropertyByTag(0x3701000D, false, false);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Utf8(object->SubProperties().GetSubject()), "Forwarded");
    EXPECT_EQ(Utf8(object->SubProperties().GetBody()), "Inside Forwarded");
    EXPECT_EQ(object->SubProperties().GetCodePage(), 65001);
    // Fixed-size values: the 32-byte header of the message, 8 in attachments.
    EXPECT_EQ(message.Properties().GetCodePage(), 65001);
    EXPECT_EQ(message.GetPriority(), mpHigh);
    const TMSGProperty* method = message.Properties().GetAttachment(0)->SubProperties().GetPropertyByTag(
        0x37050003, false, true);
    ASSERT_NE(method, nullptr);
    // Integer properties are held as int64_t even when the tag's type, 0003, is a 32-bit integer.
    // Asking the variant for another type would throw.
    EXPECT_EQ(std::get<int64_t>(method->Value), 1);
  }
}

// 8-bit subjects in the message's own code page, and attachments named only
// in UTF-16 behind blank 8-bit names, as olefile reads them.
TEST_F(MsgReaderTest, OwnCodePageAndWideNamesAsOlefileReadsThem) {
  if (!HaveGsf()) GTEST_SKIP() << "python3-gi with gir1.2-gsf-1 is not installed";
  // Importing the module is the probe: python exits with a non-zero status when olefile can't be
  // found.
  if (RunShell("/usr/bin/python3 -c 'import olefile' 2>/dev/null") != 0) GTEST_SKIP() << "python3-olefile is missing";
  WriteFileBytes(dir_ / "a.png", mail_test::Bytes("not really a picture"));
  // The subjects are written here in UTF-8 and must come back from 8-bit text in the page named
  // beside them. 932 is the multi-byte case, where one character can take two bytes; the other
  // three pages use one byte per character.
  const struct {
    int codePage;
    const char* subject;
  } cases[] = {{1251, "Отчёт за квартал"}, {1253, "Αναφορά τριμήνου"}, {932, "四半期報告"}, {1252, "Grüße"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    const std::string msg = dir_ / "cp.msg";
    ASSERT_TRUE(MakeMsg(msg, "--codepage " + std::to_string(c.codePage) + " --subject '" + c.subject +
                                 "' --blank-names --attach 'first report.png=" + dir_ / "a.png" +
                                 "' --attach 'second.png=" + dir_ / "a.png" + "'"));
    const QJsonObject theirs = QJsonDocument::fromJson(QByteArray::fromStdString(CommandOutput(
        "/usr/bin/python3 " + mail_test::kMailScripts + "msg_olefile.py '" + msg + "'"))).object();
    // Checks the fixture before our reader: if olefile can't recover the subject either, the file
    // was built wrongly and comparing our result would say nothing.
    ASSERT_EQ(theirs["subject"].toString().toStdString(), c.subject);
    TSMMSGFile message;
    message.LoadFromFile(msg);
    EXPECT_EQ(Utf8(message.GetSubject()), c.subject);
    std::vector<std::string> ours, names;
    for (const TMailPartLine& line : MailPartLines(message)) ours.push_back(Utf8(line.caption));
    // The first line doesn't belong to an attachment, so it goes before the captions are compared
    // with the names. This needs at least one line, since erasing the beginning of an empty vector
    // is undefined.
    ours.erase(ours.begin());
    for (const QJsonValue& name : theirs["attachments"].toArray()) names.push_back(name.toString().toStdString());
    EXPECT_EQ(ours, names);
    // Agreement alone would also hold if both sides returned the blank 8-bit names, so the
    // expected names are spelled out as well.
    EXPECT_EQ(names, (std::vector<std::string>{"first report.png", "second.png"}));
  }
}

TEST_F(MsgReaderTest, NotACompoundFileAndDamagedFiles) {
  const std::string text = dir_ / "plain.msg";
  WriteFileBytes(text, std::vector<uint8_t>(4000, 'x'));
  TSMMSGFile message;
  try {
    message.LoadFromFile(text);
    // Reached only when loading did not throw. An exception of another type isn't caught below and
    // fails the test too.
    FAIL() << "no error";
  } catch (const EMailError& error) {
    EXPECT_EQ(error.Message(), "File " + text + " is not valid file (compound storage)");
  }
  EXPECT_THROW(message.LoadFromFile(dir_ / "missing.msg"), EMailError);

  // A message of ours, cut and bit-flipped: errors or partial results only.
  TSMMessage source;
  source.Properties().AddTypedValue(0x0037001F, std::u16string(u"Cut short"));
  source.Properties().AddTypedValue(0x1000001F, std::u16string(3000, u'b'));
  const std::string whole = dir_ / "whole.msg";
  source.SaveToMsgFile(whole, true);
  const std::vector<uint8_t> bytes = ReadFileBytes(whole);
  std::mt19937 random(11);
  // Even rounds flip bits and odd rounds cut, 100 of each. Every round starts from a fresh copy,
  // so damage doesn't add up, and the fixed seed makes a failing round repeatable.
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> damaged = bytes;
    // The remainder lies between 0 and size - 1, so the file always gets shorter and may become
    // empty.
    if (round % 2) damaged.resize(random() % damaged.size());
    else
      for (int k = 0; k < 8; ++k) damaged[random() % damaged.size()] ^= uint8_t(1 << (random() % 8));
    TMemoryStream stream(damaged);
    TSMMSGFile reader;
    try {
      // EFormatError is an accepted outcome; any other exception leaves the test and fails it.
      // Subject and body are read afterwards in both cases, because a reader must stay usable
      // after a load that stopped halfway.
      reader.LoadFromStream(stream);
    } catch (const EFormatError&) {
    }
    (void)reader.GetSubject();
    (void)reader.GetBody();
  }
}

TEST_F(MsgReaderTest, StorageNamesAndPropertiesStreamEdges) {
  // Built with our storage layer: a storage named by three hex digits, an
  // empty value stream, a properties stream shorter than its header, and a
  // top-level "WordDocument" stream.
  TMemoryStream file;
  {
    // The document lives in its own block, so it has been committed and destroyed before the file
    // is rewound and read.
    TdxOLEDocument document(file, TdxOLEDocumentMode::dmWriting);
    TStgElement root = StgRoot(document);
    // The name "ABC" is read as a hexadecimal number and found again below as tag 0x00000ABC. The
    // three bytes are too few for a header, so the properties stream must appear as an entry
    // without children. The length is passed explicitly because the zeros would end a C string.
    root.CreateStorage(u"ABC").CreateStream(u"__properties_version1.0").WriteBuffer("\0\0\0", 3);
    root.CreateStream(u"__substg1.0_0037001E");
    root.CreateStream(u"WordDocument").WriteBuffer("word", 4);
    TStream& text = root.CreateStream(u"__substg1.0_1000001E");
    // The length 5 takes in the zero after "body", yet the text read back below must be the four
    // letters alone.
    text.WriteBuffer("body\0", 5);
    // 9 is the length of the RTF text without its terminating zero.
    const std::vector<uint8_t> rtf = CompressRtf(reinterpret_cast<const uint8_t*>("{\\rtf1 x}"), 9);
    root.CreateStream(u"__substg1.0_10090102").WriteBuffer(rtf.data(), int64_t(rtf.size()));
    document.Commit();
  }
  file.SetPosition(0);
  TSMMSGFile message;
  message.LoadFromStream(file);
  EXPECT_EQ(Utf8(message.GetRTFBody()), "{\\rtf1 x}");
  // The event replaces the built-in decoder.
  TSMMSGFile replaced;
  int32_t given = 0;
  // Returns its text only if the stream is handed over at position 0, otherwise an empty string,
  // so the comparison below also checks where the stream stands. The lambda writes to a local by
  // reference, so that local must outlive the load.
  replaced.OnDecompressRTF = [&](void*, TStream& stream, int32_t size) {
    given = size;
    return stream.Position() == 0 ? std::u16string(u"{\\rtf1 from the event}") : std::u16string();
  };
  // The first load moved the position of the shared stream, so it is rewound before the second
  // reader uses it.
  file.SetPosition(0);
  replaced.LoadFromStream(file);
  EXPECT_EQ(Utf8(replaced.GetRTFBody()), "{\\rtf1 from the event}");
  // The compressed form opens with a 16-byte header, so a larger size shows that the event was
  // told of data beyond it.
  EXPECT_GT(given, 16);
  const TMSGProperties& top = message.Properties();
  const TMSGProperty* abc = top.GetPropertyByTag(0x00000ABC, false, false);
  ASSERT_NE(abc, nullptr);
  ASSERT_EQ(abc->SubProperties().Count(), 1);
  EXPECT_EQ(abc->SubProperties().Items(0).SubProperties().Count(), 0);
  const TMSGProperty* subject = top.GetPropertyByTag(0x0037001E, false, false);
  ASSERT_NE(subject, nullptr);
  // The property exists although its stream holds nothing: an empty stream gives an empty value,
  // not a missing property.
  EXPECT_TRUE(MsgValueIsEmpty(subject->Value));
  EXPECT_EQ(Utf8(message.GetBody()), "body");
  // A top-level stream with this name is filed under 0x3701000D, and its length is that of "word".
  const TMSGProperty* word = top.GetPropertyByTag(0x3701000D, false, false);
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->ValueLength, 4);
}

TEST_F(MsgReaderTest, DeepStoragesStopAtTheDepthLimit) {
  TMemoryStream file;
  {
    TdxOLEDocument document(file, TdxOLEDocumentMode::dmWriting);
    TStgElement storage = StgRoot(document);
    // Each pass writes a subject and then steps into a new storage inside the current one, giving
    // 40 nested storages with the same subject at each level that has one.
    for (int level = 0; level < 40; ++level) {
      storage.CreateStream(u"__substg1.0_0037001E").WriteBuffer("deep", 4);
      storage = storage.CreateStorage(u"__substg1.0_3701000D");
    }
    document.Commit();
  }
  file.SetPosition(0);
  TSMMSGFile message;
  message.LoadFromStream(file);
  int depth = 0;
  for (const TMSGProperties* level = &message.Properties(); level;) {
    ++depth;
    const TMSGProperty* inner = level->GetPropertyByTag(0x3701000D, false, false);
    level = inner ? &inner->SubProperties() : nullptr;
  }
  // The walk counts the message itself as the first level and then one more for each storage that
  // was read, hence the limit plus one. A reader without a limit would reach 41.
  EXPECT_EQ(depth, kMsgMaxStorageDepth + 1);
  EXPECT_EQ(Utf8(message.GetSubject()), "deep");
}

// Writers that store each text with its terminating zero: the zero is no
// part of the text, neither read nor written to an Internet message.
TEST_F(MsgReaderTest, TerminatingZerosOfTextsAreDroppedAsMsgconvertDrops) {
  if (!HaveGsf()) GTEST_SKIP() << "python3-gi with gir1.2-gsf-1 is not installed";
  if (!HaveTool("msgconvert")) GTEST_SKIP() << "msgconvert (libemail-outlook-message-perl) is not installed";
  for (const char* form : {"", "--unicode"}) {
    SCOPED_TRACE(form);
    WriteFileBytes(dir_ / "notes.txt", mail_test::Bytes("some notes"));
    const std::string msg = dir_ / "zero.msg";
    ASSERT_TRUE(MakeMsg(msg, std::string(form) + " --terminated --subject 'Hello from a message file'"
                                                 " --body 'Body line.' --attach notes.txt=" + dir_ / "notes.txt"));
    ASSERT_EQ(RunShell("msgconvert --outfile '" + dir_ / "theirs.eml" + "' '" + msg + "' 2>/dev/null"), 0);
    const QJsonObject theirs = EmlDump(dir_ / "theirs.eml");
    TSMMSGFile message;
    message.LoadFromFile(msg);
    EXPECT_EQ(Utf8(message.GetSubject()), theirs["subject"].toString().toStdString());
    // Only their side is normalized. Ours is compared as it is, so a zero or line break left at
    // the end of our text fails.
    EXPECT_EQ(Utf8(message.GetBody()), Normalized(theirs["bodies"].toObject()["text/plain"].toString().toStdString()));
    EXPECT_EQ(Utf8(message.Properties().GetAttachment(0)->GetAttachmentFileName(0)), "notes.txt");
    // Continues from reading to writing: the same dump script reads our Internet message, so a
    // zero that slipped into the output would show up in subject or body.
    message.SaveToEMLFile(dir_ / "ours.eml", false);
    const QJsonObject ours = EmlDump(dir_ / "ours.eml");
    EXPECT_EQ(ours["subject"], theirs["subject"]);
    EXPECT_EQ(Normalized(ours["bodies"].toObject()["text/plain"].toString().toStdString()),
              Normalized(theirs["bodies"].toObject()["text/plain"].toString().toStdString()));
  }
}

// A damaged file whose storages name their own parents as children (as
// fuzzing found): each storage is read once, so the attachment appears
// once and the walk stays as small as the file.
TEST_F(MsgReaderTest, StoragesThatHoldTheirOwnParentsAreReadOnce) {
  TMemoryStream file;
  {
    TdxOLEDocument document(file, TdxOLEDocumentMode::dmWriting);
    TStgElement root = StgRoot(document);
    root.CreateStream(u"__substg1.0_0037001E").WriteBuffer("cycle", 5);
    root.CreateStream(u"__substg1.0_1000001E").WriteBuffer("body", 4);
    TStgElement attachment = root.CreateStorage(u"__attach_version1.0_#00000000");
    attachment.CreateStorage(u"__substg1.0_3701000D").CreateStream(u"__substg1.0_0037001E").WriteBuffer("in", 2);
    document.Commit();
  }
  // Both storages take the root's first child as their own child.
  std::vector<uint8_t> bytes = file.Bytes();
  // Directory entries begin with their name in UTF-16, so the place where a name is found is also
  // the start of its entry. The bytes of the char16_t text are searched as they lie in memory,
  // which matches the file's little-endian form on a little-endian machine. The first match is
  // taken.
  auto entryOf = [&](std::u16string_view name) {
    const std::string needle(reinterpret_cast<const char*>(name.data()), name.size() * 2);
    const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    EXPECT_NE(at, bytes.end()) << Utf8(std::u16string(name));
    return size_t(at - bytes.begin());
  };
  const size_t rootEntry = entryOf(u"Root Entry");
  // Offset 0x4C of a directory entry holds the 4-byte number of its child entry. Copying the
  // root's number makes both storages lead back to the root's own children, the attachment among
  // them.
  for (std::u16string_view storage : {u"__attach_version1.0_#00000000", u"__substg1.0_3701000D"})
    std::copy_n(bytes.begin() + long(rootEntry) + 0x4C, 4, bytes.begin() + long(entryOf(storage)) + 0x4C);
  TMemoryStream damaged(bytes);
  TSMMSGFile message;
  message.LoadFromStream(damaged);
  EXPECT_EQ(Utf8(message.GetSubject()), "cycle");
  // Counts attachment entries through all levels; a comparison adds 1 or 0. It is a std::function
  // because a lambda held in an auto variable can't call itself by name.
  std::function<int(const TMSGProperties&)> attachments = [&](const TMSGProperties& level) {
    int count = 0;
    for (int i = 0; i < level.Count(); ++i)
      count += (level.Items(i).TagID == 0x37000000) + attachments(level.Items(i).SubProperties());
    return count;
  };
  // Following the loop even once more would list the attachment below itself and give a count
  // above 1.
  EXPECT_EQ(attachments(message.Properties()), 1);
}

// ---- Our files, read by others and by us ----

TEST_F(MsgReaderTest, TnefSavedAsMsgReadsEverywhere) {
  if (!HaveTool("msgconvert")) GTEST_SKIP() << "msgconvert (libemail-outlook-message-perl) is not installed";
  if (RunShell("/usr/bin/python3 -c 'import olefile' 2>/dev/null") != 0) GTEST_SKIP() << "python3-olefile is missing";
  // 70000 bytes fill 137 sectors of 512 bytes, more than the 128 entries one allocation table
  // sector can describe. The small attachment beside it stays below the mini stream limit.
  std::vector<uint8_t> binary(70000);
  std::mt19937 random(7);
  for (uint8_t& b : binary) b = uint8_t(random());
  WriteFileBytes(dir_ / "big.bin", binary);
  WriteFileBytes(dir_ / "small.txt", mail_test::Bytes("small attachment\n"));
  const std::string tnef = dir_ / "winmail.dat";
  ASSERT_TRUE(mail_test::MakeTnef(tnef, "--subject 'From TNEF' --body 'Body from TNEF.' --rtf-example --attach big.bin=" +
                                            dir_ / "big.bin" + " --attach small.txt=" + dir_ / "small.txt"));
  TSMTNEFFile source;
  source.LoadFromFile(tnef);
  const std::string msg = dir_ / "out.msg";
  source.SaveToMsgFile(msg, true);

  ASSERT_EQ(RunShell("msgconvert --outfile '" + dir_ / "out.eml" + "' '" + msg + "' 2>/dev/null"), 0);
  const QJsonObject theirs = EmlDump(dir_ / "out.eml");
  EXPECT_EQ(theirs["subject"].toString().toStdString(), "From TNEF");
  EXPECT_EQ(Normalized(theirs["bodies"].toObject()["text/plain"].toString().toStdString()), "Body from TNEF.");
  const QJsonArray attachments = theirs["attachments"].toArray();
  ASSERT_EQ(attachments.size(), 2);
  EXPECT_EQ(attachments[0].toObject()["name"].toString().toStdString(), "big.bin");
  EXPECT_EQ(attachments[0].toObject()["hex"].toString().toStdString(), Hex(binary));
  EXPECT_EQ(attachments[1].toObject()["name"].toString().toStdString(), "small.txt");

  // Prints each stream's path on a line of its own, its parts joined by slashes. The names
  // searched for below carry the line feed, so a longer name that merely starts the same way
  // doesn't count.
  const std::string streams = CommandOutput(
      "/usr/bin/python3 -c \"import olefile,sys; print('\\n'.join('/'.join(e) for e in "
      "olefile.OleFileIO(sys.argv[1]).listdir(streams=True, storages=False)))\" '" + msg + "'");
  for (const char* name : {"__properties_version1.0", "__substg1.0_0037001E", "__substg1.0_1000001E",
                           "__substg1.0_10090102", "__attach_version1.0_#00000000/__properties_version1.0",
                           "__attach_version1.0_#00000000/__substg1.0_37010102",
                           "__attach_version1.0_#00000001/__substg1.0_3704001E"})
    EXPECT_NE(streams.find(std::string(name) + "\n"), std::string::npos) << name << " in\n" << streams;
  // The header sizes: 32 bytes at the top, 8 in an attachment.
  const std::string sizes = CommandOutput(
      "/usr/bin/python3 -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
      "print(o.get_size('__properties_version1.0') % 16, "
      "o.get_size('__attach_version1.0_#00000000/__properties_version1.0') % 16)\" '" + msg + "'");
  // Entries of a properties stream take 16 bytes each, so the remainder of the size by 16 depends
  // on the header alone: 32 leaves 0 and 8 leaves 8, however many properties there are.
  EXPECT_EQ(sizes, "0 8\n");

  TSMMSGFile back;
  back.LoadFromFile(msg);
  std::multimap<std::string, std::string> before, after;
  // Both sides use the same scope name, as it is part of every key. The source was filled by the
  // TNEF reader and the other by the message reader, so equal maps mean that writing and reading
  // back lost nothing Dump records.
  Dump(source.Properties(), "m", before);
  Dump(back.Properties(), "m", after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(Utf8(back.GetRTFBody()), "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");
  EXPECT_EQ(AttachmentBytes(back, 0), binary);
}

TEST(CompressedRtfTest, CompressionExpandsToTheOriginal) {
  std::mt19937 random(9);
  std::string repetitive;
  for (int i = 0; i < 400; ++i) repetitive += "{\\pard\\plain\\f0\\fs20 line " + std::to_string(i) + "\\par}\r\n";
  std::string noise(20000, ' ');
  for (char& c : noise) c = char(random());
  // Covers empty input, a text of a few bytes, one with many repeats, one with hardly any, and one
  // long run of a single letter. The last three are longer than the format's 4096-byte dictionary,
  // so its write position has to wrap around.
  for (const std::string& text : {std::string(), std::string("{\\rtf1}"), repetitive, noise, std::string(9000, 'a')}) {
    const std::vector<uint8_t> packed = CompressRtf(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    TCompressedRtfHeader header;
    const std::vector<uint8_t> out = DecompressRtf(packed.data(), packed.size(), &header);
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
    EXPECT_EQ(header.compressionType, kRtfCompressedMagic);
    // The stored size leaves out its own 4-byte field but includes the rest of the header: a
    // packed length of 21 is recorded as 17. The checksum covers only what follows the 16-byte
    // header.
    EXPECT_EQ(header.compressedSize, packed.size() - 4);
    EXPECT_EQ(header.crc, CompressedRtfCrc(packed.data() + 16, packed.size() - 16));
  }
  // Expanding correctly doesn't prove compression, since an encoder that never found a repeat
  // would pass the loop above. The repetitive text must shrink to less than a third.
  const std::vector<uint8_t> packed = CompressRtf(reinterpret_cast<const uint8_t*>(repetitive.data()), repetitive.size());
  EXPECT_LT(packed.size(), repetitive.size() / 3);
}

}  // namespace
