// The message writers: Internet messages checked with python's email and
// munpack, the XML and HTML exports with xmllint, and the helpers (dates
// with their own time-zone offset, charsets, escaping, Base64 lines).
#include "formats/common/CivilDate.h"
#include "formats/common/Stream.h"
#include "formats/mail/MailFixtures.h"
#include "formats/mail/MsgFile.h"
#include "formats/mail/MsgWriters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

namespace {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::ReadFileBytes;
using ktv_test::RunShell;
using ktv_test::ScratchDir;

std::string Utf8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// Wraps the bytes unchanged and without a terminating zero, as the value of an 8-bit text
// property. Nothing is converted, so non-ASCII letters must already be in the code page the reader
// will assume.
TMSGValue Ansi(const std::string& text) { return TMSGBytes(std::vector<uint8_t>(text.begin(), text.end())); }

// Sets TZ for the test's duration.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // The old value is copied into a string at once, because the pointer from getenv may stop
    // being valid when setenv changes the variable.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    // The C library keeps its own zone data, so tzset must follow each change of TZ, both here and
    // on the way back.
    tzset();
  }
  // A variable that was unset is removed again instead of being set to an empty text, which would
  // count as a zone setting of its own.
  ~TimeZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Whole days plus the time as a fraction of 1440 minutes: 09:07 is 547 / 1440, about 0.38 of a
// day. The value is a wall-clock time and carries no zone.
double Days(int y, int m, int d, int hour, int minute) {
  return double(ktv::date::SerialFromCivil(y, m, d)) + (hour * 60 + minute) / 1440.0;
}

// The same size and seed give the same bytes in every run, so a failure can be repeated.
std::vector<uint8_t> Random(size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

// A message with a Cyrillic subject, two bodies, a header-breaking text,
// two attachments (one with a MIME type) and an embedded message.
void FillMessage(TSMMessage& message, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
  TMSGProperties& p = message.Properties();
  p.AddTypedValue(0x0037001F, std::u16string(u"Отчёт за квартал — итоги"));
  p.AddTypedValue(0x0065001E, Ansi("sender@example.org"));
  p.AddTypedValue(0x1035001E, Ansi("<id1@example.org>"));
  // The line break would start a Bcc header of its own if the writer copied this value into a
  // header unchanged.
  p.AddTypedValue(0x0042001E, Ansi("Sender\r\nBcc: victim@example.org"));
  // Combines what a body encoding has to cope with: letters outside ASCII, an equals sign that
  // quoted-printable must escape, and a line too long to be sent unbroken.
  p.AddTypedValue(0x1000001F, std::u16string(u"Привет!\r\nSecond line with = sign and a long tail " +
                                              std::u16string(120, u'x') + u"\r\n"));
  // The byte E9 is "é" in Windows-1252, so writers that produce UTF-8 have to convert it. The
  // hexadecimal escape ends at the "<", which is no hex digit.
  p.AddTypedValue(0x1013001E, Ansi("<html><body><p>Caf\xE9</p></body></html>"));
  p.AddTypedValue(0x00260003, int64_t(1));
  // An attachment is a property whose children describe it, so its name, type and data go to the
  // returned reference and not to the message. Each reference is used up before the next
  // attachment is added.
  TMSGProperty& a = p.AddTypedValue(0x37000000, std::u16string(u"__attach_version1.0_#00000000"));
  a.SubProperties().AddTypedValue(0x3707001E, Ansi("report.pdf"));
  a.SubProperties().AddTypedValue(0x370E001E, Ansi("application/pdf"));
  a.SubProperties().AddTypedValue(0x37010102, TMSGBytes(first));
  TMSGProperty& b = p.AddTypedValue(0x37000000, std::u16string(u"__attach_version1.0_#00000001"));
  b.SubProperties().AddTypedValue(0x3707001F, std::u16string(u"data.bin"));
  b.SubProperties().AddTypedValue(0x37010102, TMSGBytes(second));
  TMSGProperty& c = p.AddTypedValue(0x37000000, std::u16string(u"__attach_version1.0_#00000002"));
  // This attachment has a message class but neither a name nor data, so the EML test still expects
  // just two attachments in the dump.
  c.SubProperties().AddTypedValue(0x001A001E, Ansi("IPM.Note"));
}

class MsgWritersTest : public ::testing::Test {
 protected:
  ScratchDir dir_{"msg_writers"};
};

TEST_F(MsgWritersTest, EmlIsValidMimeThatOthersUnpack) {
  // Base64 lines hold 57 bytes each, so 57 * 3 + 1 gives three full lines and a last one with a
  // single byte, which needs padding. The first size fills many lines.
  const std::vector<uint8_t> first = Random(10000, 1), second = Random(57 * 3 + 1, 2);
  TSMMessage message;
  FillMessage(message, first, second);
  const std::string eml = dir_ / "out.eml";
  message.SaveToEMLFile(eml, false);
  const std::vector<uint8_t> bytes = ReadFileBytes(eml);
  const std::string text(bytes.begin(), bytes.end());

  // Only printable ASCII, lines of at most 78 characters but for the
  // headers; no header starts from the injected line break.
  size_t column = 0;
  // The characters are taken as unsigned, since a byte from 0x80 up could otherwise be negative;
  // the range check would still reject it, but the printed number would mislead.
  for (unsigned char c : text) {
    ASSERT_TRUE(c == '\r' || c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) << int(c);
    // The carriage return counts as a column, so a line may hold 77 characters before its line
    // end. The loop makes no exception for headers.
    column = c == '\n' ? 0 : column + 1;
    EXPECT_LE(column, 78u);
  }
  // The name may still occur inside the sender's header; it only must not stand at the start of a
  // line.
  EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
  EXPECT_NE(text.find("X-Priority: 2\r\n"), std::string::npos);

  // Two saves choose different boundaries.
  TMemoryStream again;
  message.SaveToEMLStream(again, false);
  EXPECT_NE(std::string(again.Bytes().begin(), again.Bytes().end()), text);

  const QJsonObject dump = QJsonDocument::fromJson(QByteArray::fromStdString(
      CommandOutput("/usr/bin/python3 " + mail_test::kMailScripts + "eml_dump.py '" + eml + "'"))).object();
  ASSERT_FALSE(dump.isEmpty()) << "python's email could not parse:\n" << text.substr(0, 2000);
  EXPECT_TRUE(dump["defects"].toArray().isEmpty()) << QJsonDocument(dump["defects"].toArray()).toJson().toStdString();
  EXPECT_EQ(dump["subject"].toString().toStdString(), Utf8(message.GetSubject()));
  const QJsonObject bodies = dump["bodies"].toObject();
  // The dump gives line feeds where the message had CR LF, so the expected body has them too. The
  // long line must come back whole, with no break left from wrapping.
  EXPECT_EQ(bodies["text/plain"].toString().toStdU16String(), u"Привет!\nSecond line with = sign and a long tail " +
                                                                  std::u16string(120, u'x') + u"\n");
  EXPECT_EQ(bodies["text/html"].toString().toStdString(), "<html><body><p>Café</p></body></html>");
  const QJsonArray attachments = dump["attachments"].toArray();
  ASSERT_EQ(attachments.size(), 2);
  EXPECT_EQ(attachments[0].toObject()["name"].toString().toStdString(), "report.pdf");
  EXPECT_EQ(attachments[1].toObject()["name"].toString().toStdString(), "data.bin");

  // Stands after the python checks so that those run even where munpack is missing.
  if (!HaveTool("munpack")) GTEST_SKIP() << "munpack (mpack) is not installed";
  const std::string out = dir_ / "unpacked";
  std::filesystem::create_directory(out);
  // munpack writes into the current directory, hence the change into an empty one. With -t it also
  // writes out the text parts.
  ASSERT_EQ(RunShell("cd '" + out + "' && munpack -q -t '" + eml + "' >/dev/null"), 0);
  EXPECT_EQ(ReadFileBytes(out + "/report.pdf"), first);
  EXPECT_EQ(ReadFileBytes(out + "/data.bin"), second);
}

// The EML of a message file against msgconvert's of the same file, both
// parsed by python's email: the people, date, subject, body and the
// attachments (names with and without non-ASCII letters) agree, and ours
// parses without a defect.
TEST_F(MsgWritersTest, EmlOfAMessageFileAgreesWithMsgconvert) {
  if (!mail_test::HaveGsf()) GTEST_SKIP() << "python3-gi with gir1.2-gsf-1 is not installed";
  if (!HaveTool("msgconvert")) GTEST_SKIP() << "msgconvert (libemail-outlook-message-perl) is not installed";
  if (!HaveTool("convert")) GTEST_SKIP() << "convert (imagemagick) is not installed";
  const std::string png = dir_ / "picture.png";
  ASSERT_EQ(RunShell("convert -size 9x7 gradient:red-blue '" + png + "'"), 0);
  for (const char* form : {"", "--unicode"}) {
    SCOPED_TRACE(form);
    const std::string msg = dir_ / "in.msg", ours = dir_ / "ours.eml", theirs = dir_ / "theirs.eml";
    // The body has a real line break inside its quotes, which the shell passes on unchanged. One
    // attachment name needs encoding in a header, while the other has only a space.
    ASSERT_TRUE(mail_test::MakeMsg(msg, std::string(form) +
                                            " --subject 'Quarterly report' --body 'Schöne Grüße\r\nzweite Zeile' "
                                            "--recipient 'Bob Smith=bob@example.org' --attach 'Bild ä.png=" + png +
                                            "' --attach 'plain name.png=" + png + "'"));
    ASSERT_EQ(RunShell("msgconvert --outfile '" + theirs + "' '" + msg + "' 2>/dev/null"), 0);
    TSMMSGFile message;
    message.LoadFromFile(msg);
    message.SaveToEMLFile(ours, false);
    auto dump = [](const std::string& path) {
      return QJsonDocument::fromJson(QByteArray::fromStdString(
          CommandOutput("/usr/bin/python3 " + mail_test::kMailScripts + "eml_dump.py '" + path + "'"))).object();
    };
    const QJsonObject a = dump(ours), b = dump(theirs);
    // Both dumps must hold something before they are compared: two failed scripts would yield two
    // empty objects, and all the comparisons below would agree.
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    EXPECT_TRUE(a["defects"].toArray().isEmpty()) << QJsonDocument(a["defects"].toArray()).toJson().toStdString();
    for (const char* key : {"subject", "from", "to", "date", "attachments"})
      EXPECT_EQ(a[key], b[key]) << key << "\n ours: " << QJsonDocument(QJsonObject{{key, a[key]}}).toJson().toStdString()
                                << " msgconvert: " << QJsonDocument(QJsonObject{{key, b[key]}}).toJson().toStdString();
    // The first type listed must match; the list must not be empty, as taking the first element
    // requires one. The bodies are trimmed, since blank space around them isn't under test.
    EXPECT_EQ(a["types"].toArray().first(), b["types"].toArray().first());
    EXPECT_EQ(a["bodies"].toObject()["text/plain"].toString().trimmed(),
              b["bodies"].toObject()["text/plain"].toString().trimmed());
  }
}

TEST_F(MsgWritersTest, EmlLayoutBySingleAndMultipleParts) {
  struct Case {
    bool html;
    bool attachment;
    const char* contentType;
  };
  // The parts present decide the outermost type: text alone has no boundary, text with HTML
  // becomes alternative, and an attachment makes it mixed.
  for (const Case& c : {Case{false, false, "Content-Type: text/plain;\r\n              charset=\"utf-8\"\r\n"},
                        Case{true, false, "Content-Type: multipart/alternative; boundary=\""},
                        Case{true, true, "Content-Type: multipart/mixed; boundary=\""}}) {
    TSMMessage message;
    message.Properties().AddTypedValue(0x1000001E, Ansi("only text"));
    if (c.html) message.Properties().AddTypedValue(0x1013001E, Ansi("<p>x</p>"));
    if (c.attachment) {
      TMSGProperty& a = message.Properties().AddTypedValue(0x37000000, std::u16string(u"a"));
      // 72 bytes are 57 + 15, so the encoded data needs one full line and a short one.
      a.SubProperties().AddTypedValue(0x37010102, TMSGBytes(std::vector<uint8_t>(72, 'z')));
    }
    TMemoryStream out;
    message.SaveToEMLStream(out, false);
    const std::string text(out.Bytes().begin(), out.Bytes().end());
    SCOPED_TRACE(text);
    EXPECT_NE(text.find(c.contentType), std::string::npos);
    EXPECT_EQ(text.find("\r\n--") != std::string::npos, c.html || c.attachment);
    // This mark turns up only when HTML and an attachment come together, the one case where the
    // alternative part has to be nested inside the mixed one.
    EXPECT_EQ(text.find("=_NextPart_") != std::string::npos, c.html && c.attachment);
    if (c.attachment) {
      // Without a name or MIME type, the writer falls back to a number counted from 1 and to the
      // general binary type. The "a" given as the property's value above isn't used as a name.
      EXPECT_NE(text.find("Content-Type: application/octet-stream; name=\"Attachment 1\""), std::string::npos);
      std::string lines;
      // "zzz" encodes to "enp6", and 72 bytes make 24 such groups. A line takes 19 of them (57
      // bytes, 76 characters), so the break comes before group 19 and five groups follow.
      for (int i = 0; i < 24; ++i) lines += std::string(i == 19 ? "\r\n" : "") + "enp6";
      EXPECT_NE(text.find("\r\n" + lines + "\r\n"), std::string::npos);
    }
  }
}

TEST_F(MsgWritersTest, ExportsAreWellFormedUtf8) {
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  TSMMessage message;
  FillMessage(message, Random(100, 3), Random(10, 4));
  message.Properties().AddTypedValue(0x3FFD0003, int64_t(65001));
  // Holds what breaks careless exports: "]]>" would end a CDATA section, the angle brackets and
  // the ampersand are markup, and the control character 0x01 isn't allowed in XML 1.0 at all.
  message.Properties().AddTypedValue(0x0070001E, Ansi("a ]]> b <c> & \x01 'q' \"d\""));
  for (bool all : {false, true}) {
    SCOPED_TRACE(all);
    const std::string xml = dir_ / "out.xml", html = dir_ / "out.html", text = dir_ / "out.txt";
    message.SaveToXMLFile(xml, all);
    message.SaveToHTMLFile(html, all);
    message.SaveToTextFile(text, all);
    EXPECT_EQ(RunShell("xmllint --noout '" + xml + "'"), 0);
    EXPECT_EQ(RunShell("xmllint --html --noout '" + html + "' 2>/dev/null"), 0) << CommandOutput("cat " + html);
    const std::string subject = "Отчёт за квартал — итоги";
    // The subject is searched as raw UTF-8 bytes, so an export that wrote the Cyrillic letters as
    // numeric references would fail.
    for (const std::string& file : {xml, html, text}) {
      const std::vector<uint8_t> bytes = ReadFileBytes(file);
      EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(subject), std::string::npos) << file;
    }
    EXPECT_EQ(CommandOutput("xmllint --xpath 'string(//SUBJECT)' '" + xml + "'"), subject + "\n");
    if (all) {
      // The markup characters come back as they were, whereas the control character stays visible
      // as "%01". The final line feed is added by xmllint.
      EXPECT_EQ(CommandOutput("xmllint --xpath 'string(//PROPERTY[@TAGID=\"0x0070001E\"]/VALUE)' '" + xml + "'"),
                "a ]]> b <c> & %01 'q' \"d\"\n");
    }
    if (!all) {
      // The last paragraph of the page must be the one from the message's own HTML body, with its
      // E9 byte now converted.
      EXPECT_EQ(CommandOutput("xmllint --html --xpath 'string(//body/p[last()])' '" + html + "' 2>/dev/null"), "Café\n");
    }
  }
}

TEST_F(MsgWritersTest, MessageFileNameLimitAndFailedWrites) {
  TSMMessage message;
  message.Properties().AddTypedValue(0x0037001E, Ansi("kept"));
  EXPECT_THROW(message.SaveToMsgFile("/tmp/" + std::string(600, 'n') + ".msg", true), EMailError);
  const std::string target = dir_ / "existing.eml";
  ktv_test::WriteFileBytes(target, mail_test::Bytes("old"));
  EXPECT_THROW(message.SaveToEMLFile(dir_ / "missing/x.eml", false), EFormatError);
  EXPECT_THROW(message.SaveToMsgFile(dir_ / "missing/x.msg", false), EFormatError);
  EXPECT_EQ(ReadFileBytes(target), mail_test::Bytes("old"));
  // A UTF-16 text the ANSI code page cannot hold keeps its characters.
  message.Properties().AddTypedValue(0x0E1D001E, std::u16string(u"Ωmega"));
  // The target already holds other content, which the save has to replace; the extension plays no
  // part in the format written.
  message.SaveToMsgFile(target, true);
  TSMMSGFile back;
  back.LoadFromFile(target);
  // Added under type 001E, an 8-bit text, the value is looked up under 001F, the UTF-16 type. The
  // other property fits the code page and must still read as before.
  EXPECT_EQ(Utf8(back.Properties().GetPropertyAsString(0x0E1D001F, false, false)), "Ωmega");
  EXPECT_EQ(Utf8(back.GetSubject()), "kept");
}

TEST(MsgWriterHelpersTest, DatesTakeTheOffsetOfTheirOwnDay) {
  struct Case {
    const char* zone;
    double date;
    const char* text;
  };
  // The wall-clock time is the same in the text as in the input; only the offset changes. The two
  // New York rows differ by an hour because one date lies in winter and the other in daylight
  // saving time, so using today's offset would fail one of them. A zero offset is written as
  // "GMT".
  const Case cases[] = {
      {"UTC", Days(2024, 3, 5, 9, 7), "Tue, 5 Mar 2024 09:07:00 GMT"},
      {"Asia/Kolkata", Days(2024, 3, 5, 9, 7), "Tue, 5 Mar 2024 09:07:00 +0530"},
      {"America/New_York", Days(2024, 1, 15, 12, 0), "Mon, 15 Jan 2024 12:00:00 -0500"},
      {"America/New_York", Days(2024, 7, 15, 12, 0), "Mon, 15 Jul 2024 12:00:00 -0400"},
  };
  for (const Case& c : cases) {
    // Created inside the loop, so each case puts the former zone back before the next one sets its
    // own.
    TimeZone zone(c.zone);
    EXPECT_EQ(Utf8(FormatRFC822Date(c.date)), c.text) << c.zone;
    // A FILETIME and back.
    TMSGProperty property(nullptr);
    const uint64_t ticks = LocalDaysToFileTime(c.date);
    TMemoryStream slot;
    // Copies the 8 bytes of the number in memory order, which gives the little-endian layout the
    // property reader expects on a little-endian machine.
    for (int i = 0; i < 8; ++i) slot.WriteBuffer(reinterpret_cast<const uint8_t*>(&ticks) + i, 1);
    slot.SetPosition(0);
    property.ApplyValueTag(0x00390040, slot, 0);
    // The time goes from local to UTC and back in the same zone, so the offset must cancel out.
    // The tolerance of 1e-6 days is just under a tenth of a second.
    EXPECT_NEAR(std::get<TMSGDateTime>(property.Value).days, c.date, 1e-6) << c.zone;
  }
}

TEST(MsgWriterHelpersTest, CharsetsEscapingAndBase64) {
  EXPECT_EQ(Utf8(CharsetOfCodePage(65001)), "UTF-8");
  // A number with no name of its own is simply put after "windows-", whereas 0 gives the Latin-1
  // name.
  EXPECT_EQ(Utf8(CharsetOfCodePage(1234)), "windows-1234");
  EXPECT_EQ(Utf8(CharsetOfCodePage(0)), "iso-8859-1");
  EXPECT_EQ(MSGCodePages().size(), 139u);
  // Names are matched regardless of letter case, and the "windows-" form works only with digits
  // after it: "windows-12x" gives 0, the same answer as for an unknown name.
  EXPECT_EQ(GetCodePageFromString(u"utf-8"), 65001);
  EXPECT_EQ(GetCodePageFromString(u"KOI8-R"), 20866);
  EXPECT_EQ(GetCodePageFromString(u"Windows-1251"), 1251);
  EXPECT_EQ(GetCodePageFromString(u"windows-12x"), 0);
  EXPECT_EQ(GetCodePageFromString(u"latin"), 0);

  EXPECT_EQ(Utf8(EscapeMarkup(u"a<b>&\"c\"\r\nd'\x01\xA9", true)), "a&lt;b&gt;&amp;&quot;c&quot;<br>d'%01&copy;");
  EXPECT_EQ(Utf8(EscapeMarkup(u"d'\r\n", false)), "d&apos;\r\n");

  // The sizes are an empty input, exactly one full line, one full line plus 15 bytes, and 2000
  // lines plus 5 bytes.
  for (size_t size : {size_t(0), size_t(57), size_t(72), size_t(57 * 2000 + 5)}) {
    const std::vector<uint8_t> bytes = Random(size, unsigned(size));
    const std::string text = EncodeBase64Lines(bytes.data(), bytes.size());
    // Counting starts at 1 for any text, so a line break after the last line would give one line
    // too many: the encoder must break only between lines.
    size_t line = 0, longest = 0, lines = text.empty() ? 0 : 1;
    for (char c : text) {
      if (c == '\n') ++lines;
      line = c == '\n' || c == '\r' ? 0 : line + 1;
      longest = std::max(longest, line);
    }
    EXPECT_LE(longest, 76u);
    // Rounds up to whole lines of 57 bytes: 0 gives 0, 57 gives 1, 72 gives 2 and 114005 gives
    // 2001.
    EXPECT_EQ(lines, (size + 56) / 57);
  }

  // The carriage return and the line feed each become a space, hence the two spaces, and the text
  // can't start a second header.
  EXPECT_EQ(EncodeHeaderText(u"plain\r\nBcc: x"), "plain  Bcc: x");
  // 60 letters of two bytes each make 160 Base64 characters, more than the 75 that one encoded
  // word may have. The text must be split into several words, each further one on a folded line
  // that starts with a space.
  const std::string encoded = EncodeHeaderText(std::u16string(60, u'ж'));
  EXPECT_EQ(encoded.rfind("=?UTF-8?B?", 0), 0u);
  EXPECT_NE(encoded.find("\r\n =?UTF-8?B?"), std::string::npos);
}

}  // namespace
