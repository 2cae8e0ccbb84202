// The HTML writer: the markup writer's layout and encoders, the control
// tree, and pages of documents built here.
#include "formats/containers/richtext/RichTextFormats.h"
#include "formats/html/export/HtmlExporter.h"
#include "formats/html/export/HtmlPictures.h"
#include "formats/common/Stream.h"
#include "formats/containers/crypto/Checksums.h"
#include "formats/containers/xml/Base64.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <QString>

#include <fstream>
#include <iterator>

using namespace richedit;

namespace {

// Tests HTML export from the bottom up. The first tests call the text writer and its encoders
// directly, the next ones render a small control tree through that writer, and the rest build a
// document model in code and render it to a page or a stream. DocumentBuilder carries the last
// group: its methods append to the end of the main text, so the order of the calls is the order in
// the document, and Html renders the present state. Most checks look for fragments of the page, so
// layout elsewhere may change without breaking them.
std::string U8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

TEST(HtmlTextWriter, LayoutOfBlockInlineAndNonClosingTags) {
  std::u16string out;
  TdxHtmlTextWriter writer(out);
  writer.RenderBeginTag(TdxHtmlTextWriterTag::Div);
  writer.RenderBeginTag(TdxHtmlTextWriterTag::P);
  writer.Write(u"x");
  writer.RenderEndTag();
  writer.RenderBeginTag(TdxHtmlTextWriterTag::Img);
  writer.RenderEndTag();
  writer.RenderBeginTag(TdxHtmlTextWriterTag::Br);
  writer.RenderEndTag();
  writer.RenderEndTag();
  writer.WriteBreak();
  // Div puts its content on an indented new line, while P keeps it on the same line. Img has no
  // close tag, so its RenderEndTag adds nothing after the slash form. Br opened through
  // RenderBeginTag is laid out over two lines with a close tag, whereas WriteBreak gives the short
  // form.
  EXPECT_EQ(U8(out), "<div>\r\n\t<p>x</p><img /><br>\r\n\t</br>\r\n</div>\r\n<br />");
  // The four begin calls have been matched by four end calls, so no tag is open and a further end
  // must throw.
  EXPECT_THROW(writer.RenderEndTag(), EInvalidOperation);
  writer.SetIndent(-3);
  EXPECT_EQ(writer.Indent(), 0);
}

TEST(HtmlTextWriter, AttributesReplaceInPlaceAndStyleComesLast) {
  std::u16string out;
  TdxHtmlTextWriter writer(out);
  writer.AddAttribute(u"class", u"a");
  writer.AddAttribute(u"title", u"t");
  writer.AddAttribute(u"class", u"b");
  writer.AddAttribute(u"style", u"z:1");
  writer.AddStyleAttribute(u"color", u"red");
  writer.AddStyleAttribute(u"width", u"2px");
  writer.RenderBeginTag(TdxHtmlTextWriterTag::Span);
  // The second class value takes the place of the first and keeps its position ahead of title. The
  // style attribute waits until the other attributes are out and joins both sources: the single
  // properties first, then the text given as a whole attribute.
  EXPECT_EQ(U8(out), "<span class=\"b\" title=\"t\" style=\"color:red;width:2px;z:1\">");
}

TEST(HtmlTextWriter, UrlAndAttributeEncoding) {
  struct Case {
    // Chooses the overload. With the Href key the writer knows that the value is a URL and
    // percent-encodes it; with a plain name it only escapes markup characters, so the blank in my
    // file.html stays. Even by key, a script URL and a path that begins with two backslashes pass
    // unchanged, and nothing after the question mark is encoded.
    bool byKey;
    std::u16string value;
    const char* expected;
  } cases[] = {
      {true, u"javascript:go(1)", "<a href=\"javascript:go(1)\">"},
      {true, u"my file.html", "<a href=\"my%20file.html\">"},
      {true, u"\\\\srv\\a b", "<a href=\"\\\\srv\\a b\">"},
      {true, u"x\u00E9?q=a b", "<a href=\"x%c3%a9?q=a b\">"},
      {false, u"my file.html", "<a href=\"my file.html\">"},
      {false, u"a\"b&c", "<a href=\"a&quot;b&amp;c\">"},
  };
  for (const Case& c : cases) {
    std::u16string out;
    TdxHtmlTextWriter writer(out);
    if (c.byKey) writer.AddAttribute(TdxHtmlTextWriterAttribute::Href, c.value);
    else writer.AddAttribute(u"href", c.value);
    writer.RenderBeginTag(TdxHtmlTextWriterTag::A);
    EXPECT_EQ(U8(out), c.expected) << U8(c.value);
  }
  // The two encoders differ: attribute text escapes the double quote and leaves the greater-than
  // alone, while markup text also turns U+00E9 into a decimal reference but keeps U+20AC as a
  // character.
  EXPECT_EQ(U8(EncodeAttributeText(u"a\"b&c<d>")), "a&quot;b&amp;c&lt;d>");
  EXPECT_EQ(U8(EncodeMarkupText(u"\u00E9\u20AC<")), "&#233;\u20AC&lt;");
  EXPECT_EQ(U8(DecodeCharacterReferences(u"&amp;&#65;&#x42;&bogus;&#zz;")), "&AB&bogus;&zz;");
  // A whole URL component is encoded here, so the slash is escaped too and the blank becomes a
  // plus. U+00E9 is written as its two UTF-8 bytes, c3 and a9.
  EXPECT_EQ(U8(EncodeUrl(u"a b/\u00E9", false)), "a+b%2f%c3%a9");
  std::u16string out;
  TdxHtmlTextWriter writer(out);
  EXPECT_THROW(writer.WriteEncodedText(nullptr), EArgumentNilException);
  const std::u16string text = u"a\u00A0<";
  writer.WriteEncodedText(&text);
  EXPECT_EQ(U8(out), "a&nbsp;&lt;");
}

TEST(HtmlTextWriter, ColoursAndSizes) {
  // The top byte is alpha, and the colour is blended over white because the result has no alpha.
  // With 0x80 = 128, green and blue become 255 - 128 = 127 = 7F, while red stays FF.
  EXPECT_EQ(U8(HtmlColorToCss(0x80FF0000u)), "#FF7F7F");
  EXPECT_EQ(U8(HtmlColorToCss(0xFF123456u)), "#123456");
  EXPECT_EQ(U8(HtmlColorToCss(kHtmlNoBackground)), "transparent");
  // Points are rounded to one decimal and plain numbers to two. Both 10.25 and 0.125 are exact in
  // binary, so they are true ties and show that halves go up, not to the even digit.
  EXPECT_EQ(U8(HtmlPointsToCss(10.25)), "10.3pt");
  EXPECT_EQ(U8(HtmlPointsToCss(12)), "12pt");
  EXPECT_EQ(U8(HtmlFormatNumber(0.125)), "0.13");
}

TEST(WebControls, RenderingOfSpansDivsImagesAndStyles) {
  std::u16string out;
  TdxHtmlTextWriter writer(out);
  TdxHtmlLiteralControl literal(u"x");
  TdxHtmlGenericControl span(TdxHtmlTextWriterTag::Span), div(TdxHtmlTextWriterTag::Div);
  // Children are handed over by address and are locals of the test, so a parent must not delete
  // them.
  span.AddChild(&literal);
  span.RenderControl(writer);
  TdxHtmlLiteralControl literal2(u"y");
  div.AddChild(&literal2);
  div.RenderControl(writer);
  EXPECT_EQ(U8(out), "<span>x</span><div>\r\n\ty</div>\r\n");

  // The writer keeps writing to this same string, so clearing it is enough to start the next check
  // with the same writer.
  out.clear();
  TdxWebImageControl image;
  image.GenerateEmptyAlternateText = true;
  image.SetImageUrl(u"file:///tmp/a\"b<c d.png");
  image.RenderControl(writer);
  EXPECT_EQ(U8(out), "<img src=\"file:///tmp/a&quot;b&lt;c%20d.png\" alt=\"\" style=\"border-width:0px;\" />");
  // An image is a leaf and refuses children.
  EXPECT_THROW(image.AddChild(&literal), ENotSupportedException);

  TdxHtmlGenericControl holder(TdxHtmlTextWriterTag::Span);
  // The text is encoded on the way in, so InnerHtml shows the reference and InnerText decodes it
  // back.
  holder.SetInnerText(u"a<b");
  EXPECT_EQ(U8(holder.InnerHtml()), "a&lt;b");
  EXPECT_EQ(U8(holder.InnerText()), "a<b");

  TdxCssStyleCollection parsed(u" color : red ; ;width:2px;x-custom: 1 ");
  // Blanks around names and values and the empty declaration between the semicolons are gone. The
  // order is not that of the input: x-custom came last and is written first.
  EXPECT_EQ(U8(parsed.BuildString()), "x-custom:1;color:red;width:2px;");
}

TEST(WebControls, ClassNamesAreSharedByTextAndNeverByDifferentTexts) {
  TdxStyleWebControl style;
  const std::u16string a = style.RegisterCssClass(u"color:red");
  EXPECT_EQ(style.RegisterCssClass(u"color:red"), a);
  EXPECT_EQ(style.ClassCount(), 1);
  // Two texts with one hash: the second gets its own name.
  std::map<uint32_t, std::u16string> seen;
  std::u16string first, second;
  // Searches up to 26 * 26 * 26 five-letter texts for two with the same hash. The loops end as
  // soon as second is filled, so the pair is found by the hash function itself and need not be
  // kept up by hand.
  for (char16_t x = u'a'; x <= u'z' && second.empty(); ++x)
    for (char16_t y = u'a'; y <= u'z' && second.empty(); ++y)
      for (char16_t z = u'a'; z <= u'z' && second.empty(); ++z) {
        const std::u16string text{x, y, z, u'q', u'q'};
        const auto [it, added] = seen.emplace(dxElfHashIgnoreCase(text), text);
        if (!added && it->second != text) first = it->second, second = text;
      }
  // Without a pair both strings would be empty, and the next check would compare one text with
  // itself.
  ASSERT_FALSE(second.empty());
  EXPECT_NE(style.RegisterCssClass(first), style.RegisterCssClass(second));
  std::u16string out;
  TdxHtmlTextWriter writer(out);
  style.RenderControl(writer);
  EXPECT_TRUE(QString::fromStdU16String(out).startsWith("<style type=\"text/css\">\r\n\t.cs"));
}

// A document built in code -------------------------------------------------------------

struct DocumentBuilder {
  DocumentModel model;
  // Refers into the model above, so the model must be declared first. A copy of the builder would
  // still append to the original's text.
  PieceTable& main = model.MainPieceTable();
  int32_t Props(const CharacterProperties& p) { return model.CharacterPropertiesCache.Intern(p); }
  // The index of the last paragraph, the one that Text is filling. After Break it names the new
  // paragraph, so list calls must come before the Break that ends their paragraph.
  int32_t Paragraph() const { return int32_t(main.Paragraphs().size()) - 1; }
  void Text(std::u16string_view text, int32_t props = 0) { main.AppendText(text, props, 0); }
  void Break() { main.InsertParagraph(0, 0); }
  void Link(std::u16string uri, std::u16string_view text) {
    // The run order makes the field: start mark, instruction text, end of code, visible text, end
    // of result. The three indices are taken while the runs are inserted and would be wrong if
    // text were put in between or the calls were reordered.
    const int32_t start = main.InsertObjectRun(RunKind::FieldCodeStart, -1, 0, 0);
    Text(u"HYPERLINK \"" + uri + u"\"");
    const int32_t end = main.InsertObjectRun(RunKind::FieldCodeEnd, -1, 0, 0);
    Text(text);
    const int32_t resultEnd = main.InsertObjectRun(RunKind::FieldResultEnd, -1, 0, 0);
    Field field{start, end, resultEnd, -1, false, false, false, false, std::nullopt};
    field.Hyperlink = HyperlinkInfo{uri, u"", u"", u""};
    main.AddField(field);
  }
  std::string Html(std::initializer_list<std::pair<const char16_t*, const char16_t*>> options = {}) {
    // Options and exporter are new for each call, so one builder can be rendered repeatedly with
    // different options. A name or value that SetOption refuses fails the test instead of being
    // ignored.
    auto html = std::make_shared<TdxHtmlDocumentExporterOptions>();
    for (const auto& [name, value] : options) EXPECT_TRUE(html->SetOption(name, value)) << U8(name);
    TdxHtmlExporter exporter(&model, html);
    return U8(exporter.RenderPage());
  }
};

TEST(HtmlContentExporter, ParagraphsRunsSpacesAndScripts) {
  DocumentBuilder b;
  CharacterProperties bold;
  bold.SetFontBold(true);
  CharacterProperties sub;
  sub.SetScript(CharacterScript::Subscript);
  b.Text(u"one ");
  // Keeps the next text from joining the run before it. Both have the same properties, and the
  // page must still show them in one span.
  b.main.ResetRunMerging();
  b.Text(u"two");
  b.Text(u"B", b.Props(bold));
  b.Text(u"2", b.Props(sub));
  b.Text(u" d");
  // Two breaks in a row leave an empty paragraph between the texts, which the page must show with
  // a non-breaking space.
  b.Break();
  b.Break();
  b.Text(u" a  b & <c>\u00E9");
  const std::string html = b.Html({{u"CssPropertiesExportType", u"Inline"}});
  EXPECT_NE(html.find(">one two</span>"), std::string::npos) << html;
  EXPECT_NE(html.find("font-weight:bold;font-style:normal;\">B</span>"), std::string::npos) << html;
  EXPECT_NE(html.find("<sub>2</sub></span>"), std::string::npos) << html;
  // A blank that starts a run after a character stays a blank; at a paragraph's start it is kept as &nbsp;.
  EXPECT_NE(html.find("> d</span>"), std::string::npos) << html;
  EXPECT_NE(html.find("><o:p>&nbsp;</o:p></span></p>"), std::string::npos) << html;
  // The first blank of the paragraph and the pair between a and b become non-breaking spaces
  // inside marked spans, as plain blanks would collapse in a browser. The single blanks further on
  // stay plain.
  EXPECT_NE(html.find("<span style='mso-spacerun:yes'>\u00A0</span>a<span style='mso-spacerun:yes'>\u00A0\u00A0</span>b "
                      "&amp; &lt;c&gt;&eacute;"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<style"), std::string::npos);
  // Rendering twice must give the same page, so an export may not change the model or carry class
  // names over from the run before.
  EXPECT_EQ(b.Html(), b.Html());
}

TEST(HtmlContentExporter, ListsLinksAndBookmarks) {
  DocumentBuilder b;
  const int32_t list = b.model.InsertDefaultSimpleNumberingList();
  NumberingList& instance = b.model.NumberingLists[size_t(list)];
  AbstractNumberingList& abstract = b.model.AbstractNumberingLists[size_t(instance.AbstractNumberingListIndex)];
  // The start number belongs to the shared definition, which the list instance names by index. Set
  // to 3, it appears both as the start of the ol and as the value of its first item.
  abstract.Levels[0].ListLevelProperties.Start = 3;
  b.Text(u"first");
  b.main.AddNumberingListToParagraph(b.Paragraph(), list, 0);
  b.Break();
  b.Text(u"inner");
  b.main.AddNumberingListToParagraph(b.Paragraph(), list, 1);
  b.Break();
  // An index of -1 takes this paragraph out of the list, so that the links below are not list
  // items.
  b.main.ParagraphAt(b.Paragraph()).NumberingListIndex = -1;
  b.Link(u"http://example.com/", u"site");
  b.Text(u" and ");
  // The leading blank and the mixed case must not hide the scheme: the page keeps the link text
  // but writes no href.
  b.Link(u" JavaScript:alert(1)", u"evil");
  b.Break();
  b.Text(u"mark");
  // The last run is the one that follows the text, so its start minus 4 is where the four letters
  // of mark begin.
  b.main.CreateBookmark(b.main.Runs().back().Start - 4, 4, u"bm1");
  const std::string html = b.Html();
  const QString page = QString::fromStdString(html);
  // The pattern allows any depth of tabs and any class name of cs plus hexadecimal digits. It does
  // fix that the inner list opens inside the item, right after the text.
  EXPECT_TRUE(page.contains(QRegularExpression("<ol start=\"3\" style=\"margin-top:0;margin-bottom:0;\">\r\n\t*<li class=\"cs[0-9A-F_]+\" value=\"3\"><span[^>]*>first</span><ol")))
      << html;
  EXPECT_TRUE(page.contains(QRegularExpression("<a class=\"cs[0-9A-F_]+\" href=\"http://example.com/\"><span>site</span></a>"))) << html;
  EXPECT_TRUE(page.contains(QRegularExpression("<a class=\"cs[0-9A-F_]+\"><span>evil</span></a>"))) << html;
  EXPECT_TRUE(page.contains("<a name=\"bm1\">")) << html;
  EXPECT_TRUE(QString::fromStdString(b.Html({{u"UseHtml5", u"true"}})).contains("<a id=\"bm1\">"));
}

TEST(HtmlContentExporter, FileTextCannotBreakTheMarkup) {
  DocumentBuilder b;
  CharacterProperties hostile;
  hostile.SetFontName(u"Arial</style><b>x{}");
  b.Text(u"text", b.Props(hostile));
  b.main.CreateBookmark(0, 2, u"a\"b<c");
  const std::string html = b.Html();
  EXPECT_EQ(html.find("</style><b>"), std::string::npos) << html;
  // The font name ends up inside the style element, where character references do not work, so the
  // angle brackets and braces are removed and the other characters stay. The bookmark name goes
  // into an attribute and is escaped instead.
  EXPECT_NE(html.find("font-family:Arial/stylebx;"), std::string::npos) << html;
  EXPECT_NE(html.find("<a name=\"a&quot;b&lt;c\">"), std::string::npos) << html;
}

TEST(HtmlDocumentExporter, PageSkeletonAndOptions) {
  DocumentBuilder b;
  b.Text(u"\u0416\u0443\u043A");
  const std::string page = b.Html();
  // A match at position 0 fixes the whole head of the page, line ends and tabs included, up to the
  // first class name.
  EXPECT_EQ(page.rfind("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
                       "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:v=\"urn:schemas-microsoft-com:vml\" "
                       "xmlns:o=\"urn:schemas-microsoft-com:office:office\">\r\n\t<head>\r\n\t\t"
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" /><title>\r\n\t\t</title>\r\n"
                       "\t\t<style type=\"text/css\">\r\n\t\t\t.cs",
                       0),
            0u)
      << page;
  const std::string html5 = b.Html({{u"UseHtml5", u"true"}});
  EXPECT_EQ(html5.rfind("<!DOCTYPE html>\r\n<html>\r\n", 0), 0u) << html5;
  // With Body as the root there is no head, so the style element moves inside the body.
  const std::string body = b.Html({{u"ExportRootTag", u"Body"}});
  EXPECT_EQ(body.rfind("<body>\r\n\t<style type=\"text/css\">", 0), 0u) << body;
  EXPECT_NE(b.Html({{u"Encoding", u"1251"}}).find("charset=windows-1251"), std::string::npos);
  TdxHtmlDocumentExporterOptions options;
  std::string error;
  // SetOption returns false for an unknown name, a value that is no boolean and a code page it
  // does not know.
  EXPECT_FALSE(options.SetOption(u"NoSuchOption", u"1", &error));
  EXPECT_FALSE(options.SetOption(u"UseHtml5", u"maybe", &error));
  EXPECT_FALSE(options.SetOption(u"Encoding", u"99999", &error));
}

TEST(HtmlDocumentExporter, EncodedStreamsKeepOnlyTheirOwnMarks) {
  DocumentBuilder b;
  b.Text(u"\u0416");
  auto save = [&](const char16_t* codePage) {
    auto options = std::make_shared<TdxHtmlDocumentExporterOptions>();
    options->SetOption(u"Encoding", codePage);
    TdxHtmlExporter exporter(&b.model, options);
    TMemoryStream stream;
    exporter.Export(stream);
    return stream.Bytes();
  };
  const auto utf8 = save(u"65001");
  ASSERT_GE(utf8.size(), 3u);
  // The UTF-8 stream must not begin with EF, the first byte of a byte-order mark, while UTF-16
  // must begin with FF FE, the little-endian mark.
  EXPECT_NE(utf8[0], 0xEF);
  const auto utf16 = save(u"1200");
  ASSERT_GE(utf16.size(), 2u);
  EXPECT_EQ(utf16[0], 0xFF);
  EXPECT_EQ(utf16[1], 0xFE);
  const auto cyrillic = save(u"1251");
  // U+0416 is the single byte C6 in windows-1251, so finding it shows that the text was really
  // converted and not just labelled.
  EXPECT_NE(std::find(cyrillic.begin(), cyrillic.end(), uint8_t(0xC6)), cyrillic.end());
}

TEST(HtmlPictures, MetafilesBecomeOnePixelNarrowerPngs) {
  std::ifstream file(std::string(KTV_TEST_DATA) + "/doc/drawing.emf", std::ios::binary);
  ASSERT_TRUE(file) << "drawing.emf";
  OfficeImage emf;
  emf.RawFormat = OfficeImageFormat::Emf;
  emf.Bytes.assign(std::istreambuf_iterator<char>(file), {});
  DocumentBuilder b;
  const int32_t index = b.model.Images.AddImage(emf);
  InlinePicture picture;
  picture.ImageIndex = index;
  // The size is in twips, 1440 to the inch; at 96 pixels to the inch this makes 96 by 48.
  picture.OriginalSize = {1440, 720};  // 96 x 48 pixels
  b.model.InlinePictures.push_back(picture);
  // The first 0 is the index of the picture just added to InlinePictures, so the picture has to be
  // in the model before the run that names it.
  b.main.InsertObjectRun(RunKind::InlinePicture, 0, 0, 0);
  const QString page = QString::fromStdString(b.Html({{u"EmbedImages", u"true"}}));
  const QRegularExpressionMatch match = QRegularExpression("<img src=\"data:image/png;base64,([^\"]+)\" alt=\"\"").match(page);
  ASSERT_TRUE(match.hasMatch()) << page.toStdString();
  EXPECT_FALSE(page.contains("width=\"96\""));
  const std::vector<uint8_t> png = ktv::dxBase64DecodeString(match.captured(1).toStdU16String());
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(png.data(), qsizetype(png.size())));
  // The bitmap drawn from the metafile is one pixel narrower than the 96 of the layout, but has
  // the full height.
  EXPECT_EQ(decoded.width(), 95);
  EXPECT_EQ(decoded.height(), 48);
  const QString sized = QString::fromStdString(b.Html({{u"EmbedImages", u"true"}, {u"ExportImageSize", u"Always"}}));
  // The written size is that of the layout, 96, and not the 95 of the embedded bitmap.
  EXPECT_TRUE(sized.contains("width=\"96\" height=\"48\"")) << sized.toStdString();
}

}  // namespace
