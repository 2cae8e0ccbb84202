// The door of the reader: byte-order marks, the content rating, the options,
// and the order in which the encoding of a page is decided.
#include "formats/containers/codepage/Encoding.h"
#include "formats/html/HtmlFormat.h"
#include "formats/html/HtmlText.h"
#include "formats/html/HtmlTestSupport.h"

namespace {

using html_test::Bytes;

struct MarkCase {
  const char* name;
  std::string bytes;
  uint32_t codePage;  // 0xFFFFFFFF: the empty encoding
  int64_t position;
};

TEST(HtmlFormat, DefaultEncodingFromTheByteOrderMark) {
  // Byte strings that contain a NUL are built with an explicit length, since a plain literal would
  // end at the first NUL.
  const MarkCase cases[] = {
      {"empty", "", 0xFFFFFFFF, 0},
      {"one byte", "<", 0xFFFFFFFF, 0},
      {"no mark", "<p>", 0xFFFFFFFF, 0},
      {"UTF-8", "\xEF\xBB\xBF<p>", 65001, 3},
      {"UTF-8 mark cut short", "\xEF\xBB", 0xFFFFFFFF, 0},
      {"UTF-16LE", std::string("\xFF\xFE<\0", 4), 1200, 2},
      {"UTF-16BE", std::string("\xFE\xFF\0<", 4), 1201, 2},
      {"UTF-16LE mark alone", "\xFF\xFE", 1200, 2},
  };
  for (const MarkCase& c : cases) {
    TMemoryStream stream(Bytes(c.bytes));
    const TEncoding* encoding = TdxHtmlContentDecoder::GetDefaultEncoding(stream);
    EXPECT_EQ(encoding->CodePage(), c.codePage) << c.name;
    // The stream must stand just after a recognised mark, 3 bytes for UTF-8 and 2 for UTF-16.
    // Without a whole mark it must be back at 0, so that the bytes already looked at are read
    // again as content.
    EXPECT_EQ(stream.Position(), c.position) << c.name;
  }
}

struct RatingCase {
  const char* name;
  std::string bytes;
  int32_t rate;
};

TEST(HtmlFormat, RatingLooksAtTheFirstElement) {
  // The comment is 300007 bytes long with its delimiters, so the reader has to carry its state
  // over several buffers before it can rate the page.
  const std::string longComment = "<!--" + std::string(300000, 'x') + "-->";
  const RatingCase cases[] = {
      {"doctype", "<!DOCTYPE html><html>", 16383},
      {"open tag", "<p>text", 16383},
      {"comment longer than the reader's buffer", longComment, 16383},
      {"text first", "text<p>", 0},
      {"close tag", "</p>", 0},
      {"empty tag", "<br/>", 0},
      {"unfinished tag", "<p", 0},
      {"empty", "", 0},
      {"binary", std::string("\x00\x01\x02<p>", 6), 0},
      {"UTF-8 mark", "\xEF\xBB\xBF<html>", 16383},
      {"UTF-16 mark", std::string("\xFF\xFE<\0p\0>\0", 8), 16383},
  };
  TdxHtmlDocumentImporter importer;
  // One importer rates all the rows, so a rating must not depend on the stream before it. An
  // opening tag, a doctype or a comment in first place gives 16383; text, a closing tag, an empty
  // tag or an unfinished one gives 0.
  for (const RatingCase& c : cases) {
    TMemoryStream stream(Bytes(c.bytes));
    EXPECT_EQ(importer.Calculate(stream), c.rate) << c.name;
  }
}

TEST(HtmlFormat, EntryAndOptions) {
  TdxImportHtmlFormat entry;
  EXPECT_EQ(entry.GetDocumentFormat(), richedit::DocumentFormat::Html);
  const auto importer = entry.GetDocumentImporter();
  EXPECT_EQ(importer->Format(), richedit::DocumentFormat::Html);
  EXPECT_TRUE(importer->Filter().HasExtension(u"html"));
  auto options = importer->SetupLoading();
  auto* html = dynamic_cast<TdxHtmlDocumentImporterOptions*>(options.get());
  // This must be an ASSERT: the pointer is dereferenced from here on, and an EXPECT would let the
  // test run on with null.
  ASSERT_NE(html, nullptr);
  EXPECT_TRUE(html->AutoDetectEncoding);
  EXPECT_FALSE(html->IgnoreMetaCharset);
  EXPECT_EQ(html->GetEncoding(), 65001u);
  EXPECT_EQ(html->ExternalResourceTimeout, 5000);
  EXPECT_TRUE(html->IsDefaultEncoding());
  html->SetEncoding(65001);
  EXPECT_FALSE(html->IsDefaultEncoding());  // chosen by the caller, even when it is the default
  // The copy must carry over the fact that the encoding was chosen, not just its number. Both
  // objects hold 65001, so comparing the numbers would not show a loss.
  TdxHtmlDocumentImporterOptions copy;
  copy.CopyFrom(*html);
  EXPECT_FALSE(copy.IsDefaultEncoding());
  EXPECT_THROW(html->SetEncoding(4), EInvalidArgument);
}

// "é" in UTF-8 bytes reads "Ã©" in windows-1252 and "Г©" in windows-1251.
const std::string kE = "\xC3\xA9";

// One page read under one set of options. The expected text is UTF-8 with a newline after each
// paragraph.
struct OrderCase {
  const char* name;
  std::string bytes;
  bool autoDetect, ignoreMeta;
  uint32_t encoding;  // 0: not chosen by the caller
  std::string text;
};

TEST(HtmlFormat, OrderOfDecodingEvents) {
  // The same two bytes stand before and after the meta element, so the dump shows where the change
  // of encoding takes effect: one letter where they are read as UTF-8, two where they are read as
  // windows-1252.
  const std::string meta = "<p>" + kE + "</p><meta charset=windows-1252><p>" + kE + "</p>";
  const OrderCase cases[] = {
      {"meta charset from its element on", meta, true, false, 0, "é\nÃ©\n"},
      {"a byte-order mark wins over the meta charset", "\xEF\xBB\xBF" + meta, true, false, 0, "é\né\n"},
      {"meta charset ignored", meta, true, true, 0, "é\né\n"},
      {"content part of a meta element",
       "<p>" + kE + "</p><meta http-equiv=Content-Type content='text/html; charset=windows-1251'><p>" + kE + "</p>",
       true, false, 0, "é\nГ©\n"},
      {"unknown charset names change nothing", "<meta charset=no-such-thing><p>" + kE + "</p>", true, false, 0, "é\n"},
      {"no detection when the caller chose the encoding", "<p>" + kE + "</p>", true, false, 1251, "Г©\n"},
      {"no detection when it is off", "<p>" + kE + "</p>", false, false, 0, "é\n"},
  };
  for (const OrderCase& c : cases) {
    html_test::Document document;
    document.options.AutoDetectEncoding = c.autoDetect;
    document.options.IgnoreMetaCharset = c.ignoreMeta;
    // The setter is called only for a real choice, because calling it at all, even with the
    // default, marks the encoding as chosen by the caller. That would alter the rows meant to run
    // with an unchosen one.
    if (c.encoding) document.options.SetEncoding(c.encoding);
    html_test::Read(document, c.bytes);
    EXPECT_EQ(document.TextDump(), c.text) << c.name;
  }
}

TEST(HtmlFormat, DetectionRunsAfterTheWholePage) {
  // Cyrillic in windows-1251 with no mark and no meta element.
  const std::string page =
      "<html><body><p>\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0, \xea\xe0\xea \xe4\xe5\xeb\xe0? "
      "\xdd\xf2\xee \xef\xf0\xee\xe2\xe5\xf0\xea\xe0 \xea\xee\xe4\xe8\xf0\xee\xe2\xea\xe8.</p></body></html>";
  html_test::Document document;
  html_test::Read(document, page);
  // Nothing in the page names the code page, so 1251 can come only from detection. The first
  // letters are decoded correctly as well, so the result applies to the whole text and not just to
  // what follows the point of decision.
  EXPECT_EQ(document.decoder->GetCodePage(), 1251u);
  EXPECT_EQ(document.TextDump(), "Привет мир, как дела? Это проверка кодировки.\n");

  html_test::Document ascii;  // pure ASCII: nothing detected, the options' UTF-8 stays
  html_test::Read(ascii, "<p>plain</p>");
  EXPECT_EQ(ascii.decoder->GetCodePage(), 65001u);
}

TEST(HtmlFormat, TinyFilesAreReadByteForCharacter) {
  // The list covers zero bytes and one byte, the latter both in ASCII and above it. A lone E9 is
  // not valid UTF-8, yet it must still produce its one element.
  for (const std::string& bytes : {std::string(), std::string("x"), std::string("\xE9")}) {
    html_test::Document document;
    html_test::Read(document, bytes);
    EXPECT_FALSE(document.decoder->SuppressEncoding());
    EXPECT_EQ(document.elements.size(), bytes.empty() ? 0u : 1u);
  }
}

TEST(HtmlFormat, ApplyEncodingFallsBackForInvalidBytes) {
  TdxHtmlDocumentImporterOptions options;
  TdxHtmlContentDecoder decoder(options);
  auto chars = [](const std::string& bytes) { return std::u16string(bytes.begin(), bytes.end()); };
  // The decoder takes a string in which each character stands for one byte, so U+00C3 U+00A9 are
  // the bytes C3 A9, which UTF-8 reads as a single letter.
  EXPECT_EQ(decoder.ApplyEncoding(u"\u00C3\u00A9"), u"é");  // valid UTF-8
  // Invalid in UTF-8: decoded with what the bytes alone look like.
  const std::string cyrillic = "\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0, \xea\xe0\xea \xe4\xe5\xeb\xe0?";
  EXPECT_EQ(decoder.ApplyEncoding(chars(cyrillic)), u"Привет мир, как дела?");
  // Invalid in US-ASCII, and the detector names nothing: kept byte for character.
  decoder.SetCodePage(20127);
  EXPECT_EQ(decoder.ApplyEncoding(u"a\u00A0b"), u"a\u00A0b");
  EXPECT_EQ(decoder.DecodeStringContent(u""), u"");
}

TEST(HtmlFormat, StrictCharacterCount) {
  const TEncoding* utf8 = TdxEncoding::UTF8();
  const std::vector<uint8_t> valid = Bytes("a" + kE), invalid = Bytes("a\xC3(");
  // The count is all or nothing. "a" and C3 A9 are three bytes and two characters; in the other
  // buffer C3 is followed by "(", which cannot continue it, so the result is 0 and not the one
  // good character. Code page 42 maps each byte to a character, hence 3.
  EXPECT_EQ(utf8->GetCharCount(valid.data(), valid.size()), 2u);
  EXPECT_EQ(utf8->GetCharCount(invalid.data(), invalid.size()), 0u);
  const TEncoding* ascii = TdxEncoding::GetEncoding(20127);
  EXPECT_EQ(ascii->GetCharCount(valid.data(), valid.size()), 0u);
  EXPECT_EQ(TdxEncoding::GetEncoding(42)->GetCharCount(invalid.data(), invalid.size()), 3u);
}

TEST(HtmlFormat, StyleSheetTextIsUtf8UnlessMarked) {
  TMemoryStream plain(Bytes("p{font-family:" + kE + "}"));
  EXPECT_EQ(ReadStyleSheetText(plain), u"p{font-family:é}");
  // The literal is split after FE because a hex escape takes in every hex digit that follows, and
  // "a" is one. The length of 4 keeps the closing NUL, the high byte of the UTF-16 letter.
  TMemoryStream marked(Bytes(std::string("\xFF\xFE" "a\0", 4)));
  EXPECT_EQ(ReadStyleSheetText(marked), u"a");
}

}  // namespace
