// The tokenizer: control words and symbols with their delimiters, hex pairs,
// binary data, Unicode escapes with their skipped fallbacks, optional groups,
// code pages, the end of the input, and the errors with their messages.
#include "RtfTestSupport.h"

#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/RichTextFormats.h"
#include "formats/rtf/RtfFormat.h"

#include <gtest/gtest.h>

using namespace rtf_test;

// Each row is a whole document loaded into a fresh model, so no code page, font or skip count
// carries over from one row to the next.
TEST(RtfTokenizer, TextOfEscapesGroupsAndCodePages) {
  struct Case {
    const char* rtf;
    const char* text;
  };
  const Case cases[] = {
      {R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8 \u8364?\par})", "При €"},
      {R"({\rtf1\uc2 \u8364\'80\'81x})", "€x"},
      {R"({\rtf1 {\*\foo bar}baz})", "baz"},
      {R"({\rtf1 a\bin2 {}b})", "ab"},
      {R"({\rtf1 \line\~\_})", "\x0B\u00A0-"},
      // Delimiters: a blank belongs to the word, anything else is handled next.
      {R"({\rtf1 a\par x})", "a\nx"},
      {R"({\rtf1 a\par  x})", "a\n x"},
      {R"({\rtf1 a\li-b})", "ab"},
      {R"({\rtf1 a\li-0b})", "ab"},
      // Hex pairs: letters beyond F count on, the second digit is taken raw.
      {R"({\rtf1 \'4G})", "P"},
      {"{\\rtf1 \\'\r\n41}", "A"},
      {"{\\rtf1 \\'4\r\nx}", "@x"},
      // Unicode escapes and what they skip.
      {R"({\rtf1 \u-4064?x})", " x"},
      {R"({\rtf1 \u8364{?}x})", "€x"},
      {R"({\rtf1 \u8364\'80x})", "€x"},
      {R"({\rtf1 \uc0\u8364 x})", "€x"},
      {R"({\rtf1 \u8364\bin1 ?x})", "€x"},
      {R"({\rtf1 \uc1\u-10179?\u-8704?})", "\U0001F600"},
      // Optional and skipped groups.
      {R"({\rtf1 {\b\*\unknownword text}})", "text"},
      {R"({\rtf1 {\*\unknown {\b text} \'41more}after})", "after"},
      {R"({\rtf1 \bin3 a{}x})", "x"},
      {R"({\rtf1 \bin3a{}x})", "x"},
      {R"({\rtf1 a{\*\shppict{\pict\pngblip 89504e47}}{\nonshppict{\pict 0102}}b})", "a b"},
      {R"({\rtf1 {\pntext\'b7\tab}a{\listtext 1.\tab}b})", "ab"},
      {R"({\rtf1 {\stylesheet{\s0 Normal;}}a})", "a"},
      // An unknown group in running text is running text.
      {R"({\rtf1 {\xyz a\par b}c})", "a\nbc"},
      // Control symbols and special characters.
      {R"({\rtf1 \{\}\\})", "{}\\"},
      {R"({\rtf1 a\-b})", "ab"},
      {R"({\rtf1 \emdash\endash\lquote\rquote\ldblquote\rdblquote\bullet\emspace\enspace\qmspace\tab})",
       "\u2014\u2013\u2018\u2019\u201C\u201D\u2022\u2003\u2002\u2005\t"},
      {R"({\rtf1 a\page b\column c})", "a\x0C" "b\x0E" "c"},
      {"{\\rtf1 a\\\nb\\\rc}", "a\nb\nc"},
      // The end of the input.
      {R"({\rtf1 a}trailing)", "a"},
      {R"({\rtf1 a}})", "a"},
      {R"({\rtf1 Hello)", "Hello"},
      {R"({\rtf1 a\)", "a"},
      {R"({\rtf1 a\par)", "a"},
      {R"({\rtf1 a\b1)", "a"},
      {R"({\rtf1})", ""},
      // Code pages: the document's, a font's character set, and the named ones.
      {R"({\rtf1{\fonttbl{\f0\fcharset128 MS Mincho;}}\f0 \'82\'a0\'93\'fa})", "あ日"},
      {R"({\rtf1\ansi\ansicpg1251{\fonttbl{\f0 Arial;}}\f0 \'cf})", "П"},
      {R"({\rtf1\ansi\deff1{\fonttbl{\f0\fcharset0 Arial;}{\f1\fcharset204 Arial Cyr;}}\f0 \'cf\plain\'cf})", "ÏП"},
      {R"({\rtf1\pc \'82})", "é"},
      {R"({\rtf1\pca \'9b})", "ø"},
      {R"({\rtf1\mac \'8a})", "ä"},
      {R"({\rtf1{\fonttbl{\f0\fcharset2 Symbol;}}\f0 \'b7})", "\u00B7"},
  };
  // Both checks are EXPECT, so one failing row does not hide the rows after it; the streamed input
  // tells which row failed.
  for (const Case& c : cases) {
    const Loaded loaded = Load(c.rtf);
    EXPECT_EQ(loaded.error, "") << c.rtf;
    // StoryText puts "\n" only between paragraphs, so a closing \par that leaves no empty
    // paragraph behind adds nothing to the expected text.
    EXPECT_EQ(StoryText(loaded.Main()), c.text) << c.rtf;
  }
}

TEST(RtfTokenizer, ErrorsCarryTheirMessages) {
  struct Case {
    // A std::string, unlike the literals of the test above, because the row with 5000 braces is
    // put together at run time.
    std::string rtf;
    const char* error;
  };
  const Case cases[] = {
      {R"(x{\rtf1})", "Invalid RTF file"},
      {R"({\rt)", "Invalid RTF file"},
      {R"({\RTF1})", "Invalid RTF file"},
      {R"({\rtf1 \li2147483648 x})", "'2147483648' is not a valid integer value"},
      {R"({\rtf1 \li-2147483649 x})", "'-2147483649' is not a valid integer value"},
      {R"({\rtf1 \li000000000000000000002147483648})", "'000000000000000000002147483648' is not a valid integer value"},
      {R"({\rtf1\bin-1})", "'-1' is not a valid value for 'BinCharCount'"},
      {R"({\rtf1 \bin5 ab)", "Unexpected end of file"},
      {R"({\rtf1{\colortbl\red256;}})", "Invalid RTF file"},
      {R"({\rtf1{\colortbl;\red0\green-1\blue0;}})", "Invalid RTF file"},
      {R"({\rtf1\uc-1 x})", "Invalid RTF file"},
      {R"({\rtf1\ansicpg12345 x})", "CodePage"},
      {R"({\rtf1{\fonttbl{\f0\fcharset0 A;}}\f0\ansicpg1\par})", "CodePage"},
      {"{\\rtf1" + std::string(5000, '{'), "Invalid RTF file"},
      // A style sheet left open: the last paragraph would take the file's style number as the model's.
      {R"({\rtf\stylesheet\s4)", "Invalid RTF file"},
      {R"({\rtf1{\stylesheet{\s0 Normal;}}\stylesheet\s3 x\par})", "Invalid RTF file"},
  };
  // Load turns the exception into its message, and a load that succeeds gives "", so a row also
  // fails when its input is accepted.
  for (const Case& c : cases) EXPECT_EQ(Load(c.rtf).error, c.error) << c.rtf;
  // The lowest 32-bit value is still read; the table has its neighbour -2147483649, which is
  // refused.
  EXPECT_EQ(Load(R"({\rtf1 \li-2147483648 x})").error, "");
  // With the outer group this is 4001 open levels, none of them closed, and it loads; the 5001
  // levels in the table do not. The nesting limit lies between the two.
  EXPECT_EQ(Load("{\\rtf1" + std::string(4000, '{') + "x").error, "");
}

TEST(RtfTokenizer, SignatureIsRatedAtThePositionAndCheckedAtTheStart) {
  TdxRtfDocumentImporter importer;
  const std::string bytes = R"(x{\rtf1 a})";
  TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  // At position 0 the next byte is "x", so the signature does not match.
  EXPECT_EQ(importer.Calculate(stream), 0);
  // Past the "x" the stream stands at "{\rtf1", which gets the full rating.
  stream.SetPosition(1);
  EXPECT_EQ(importer.Calculate(stream), 0x7FFF);
  // Rating must not consume input: the stream stays where the caller had put it.
  EXPECT_EQ(stream.Position(), 1);
  richedit::DocumentModel model;
  TdxRtfImporter reader(model, std::make_shared<TdxRtfDocumentImporterOptions>());
  // Load cannot be used here, since it makes its own stream at position 0. This one still stands
  // at 1, where the rating succeeded, and yet the reader must refuse it. An exception of another
  // type is not caught and fails the test.
  try {
    reader.Import(&stream);
    ADD_FAILURE() << "a stream positioned after a prefix was read";
  } catch (const EdxRichEditArgumentException& error) {
    EXPECT_STREQ(error.what(), "Invalid RTF file");
  }
}

TEST(RtfTokenizer, TheRegistryPicksTheReaderByContentAndFallsBackFromIt) {
  // Registers the formats for this test only. The destructor takes them out again even when the
  // test ends early, so other tests do not see them.
  struct Formats {
    Formats() { RegisterDocumentFormats(); }
    ~Formats() { UnregisterDocumentFormats(); }
  } formats;
  // The model lives on the heap because the server works on it by reference and is gone when the
  // lambda returns; only the model is handed out.
  auto load = [](const std::string& bytes, richedit::DocumentFormat format) {
    auto model = std::make_unique<richedit::DocumentModel>();
    TdxRichEditDocumentServer server(*model);
    TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    server.LoadDocument(stream, format);
    return model;
  };
  // Undefined names no format, so the choice has to come from the bytes.
  const auto detected = load(R"({\rtf1 {\b Dear} reader})", richedit::DocumentFormat::Undefined);
  EXPECT_EQ(detected->CurrentSaveFormat, richedit::DocumentFormat::Rtf);
  EXPECT_EQ(StoryText(detected->MainPieceTable()), "Dear reader");
  // Here RTF is asked for, but the leading "x" makes the reader refuse. The same bytes are then
  // read as plain text, markup included, and the save format follows the reader that succeeded.
  const auto refused = load(R"(x{\rtf1 a})", richedit::DocumentFormat::Rtf);
  EXPECT_EQ(refused->CurrentSaveFormat, richedit::DocumentFormat::PlainText);
  EXPECT_EQ(StoryText(refused->MainPieceTable()), R"(x{\rtf1 a})");
}

TEST(RtfTokenizer, ProgressEveryThousandCharactersButNotForBinaryData) {
  // Counts the SetProgress calls alone; Begin and End do not add to the number.
  struct Counter : richedit::ProgressObserver {
    void Begin(std::u16string_view, int64_t, int64_t, int64_t) override {}
    void SetProgress(int64_t) override { ++calls; }
    void End() override {}
    int calls = 0;
  };
  auto countFor = [](const std::string& rtf) {
    Counter counter;
    // The observer is set through the prepare hook, which runs before the importer is created. The
    // loaded model is a temporary that dies within this statement, so its pointer to the local
    // counter does not outlive it.
    EXPECT_EQ(LoadWith(rtf, nullptr, [&](richedit::DocumentModel& m) { m.Progress = &counter; }).error, "");
    return counter.calls;
  };
  // 4095 letters and 8 characters of markup make 4103, enough for four full steps.
  EXPECT_EQ(countFor("{\\rtf1 " + std::string(4095, 'a') + "}"), 4);
  // Only 16 characters lie outside the binary data, too few for a single step, so any call would
  // come from the 4096 data bytes.
  EXPECT_EQ(countFor("{\\rtf1\\bin4096 " + std::string(4096, 'a') + "}"), 0);
}

TEST(RtfTokenizer, TextHeldAtTheEndOfTheInputIsKeptWithItsFormatting) {
  // Neither a closing brace nor another control word follows "Hello", so only the end of the input
  // can bring the text into the model.
  const Loaded loaded = Load(R"({\rtf1\b Hello)");
  ASSERT_EQ(loaded.error, "");
  // Asserted first because FirstRunFormatting returns default properties for a story without text
  // runs, and the bold check would then say nothing about the lost text.
  ASSERT_EQ(StoryText(loaded.Main()), "Hello");
  EXPECT_TRUE(FirstRunFormatting(loaded).FontBold);
}
