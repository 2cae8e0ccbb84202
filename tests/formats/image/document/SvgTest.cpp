// The SVG writer: each element builder, the document, and what xmllint,
// rsvg-convert and Python's XML parser read from our files.
#include <gtest/gtest.h>

#include <regex>

#include "formats/common/Stream.h"
#include "formats/containers/xml/Base64.h"
#include "formats/image/document/Svg.h"
#include "formats/image/png/PNG.h"
#include "DocumentLayersFake.h"
#include "DocumentTestSupport.h"

using namespace doc_test;
using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::RunShell;
using ktv_test::ScratchDir;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes an SVG document to memory, from a view, a bitmap or both, and returns its text. Either
// pointer may be null; WholeDocument covers what happens when neither provides anything to draw.
std::string Document(IIEDocumentView* view, TIEBitmap* bitmap, int32_t format, bool* aborted = nullptr) {
  Progress progress;
  TMemoryStream s;
  WriteSVGFileOrStream("", &s, view, bitmap, format, progress.rec);
  if (aborted) *aborted = progress.Aborted();
  return Text(s.Bytes());
}

// The data of the first embedded image, decoded.
Bytes EmbeddedData(const std::string& svg, std::string* subtype = nullptr) {
  const size_t start = svg.find("data:image/");
  const size_t comma = svg.find(";base64,", start);
  // Both searches are checked together: if the first fails, the second starts from npos and fails
  // too. The caller then receives no bytes, and subtype keeps its former value.
  if (start == std::string::npos || comma == std::string::npos) return {};
  // "data:image/" has 11 characters and ";base64," has 8, so the subtype is the text between them
  // and the data runs from there to the closing quote of the attribute.
  if (subtype) *subtype = svg.substr(start + 11, comma - start - 11);
  const std::string text = svg.substr(comma + 8, svg.find('"', comma) - comma - 8);
  // A full line takes 76 characters and its CR LF two more, so the breaks must lie at offsets 76,
  // 154, 232 and so on, which all leave 76 when divided by 78.
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
    EXPECT_EQ(at % 78, 76u) << "lines of 76 characters";
  EXPECT_NE(text.substr(text.size() - 2), "\r\n");
  // Base64 text is plain ASCII, so widening it character by character to UTF-16 loses nothing.
  return ktv::dxBase64DecodeString(std::u16string(text.begin(), text.end()));
}

}  // namespace

TEST(SvgElements, Builders) {
  // Fractional points are written as whole numbers, 0.4 as 0 and 9.6 as 10. The fourth point must
  // not appear in the output, because the call passes a count of 3.
  const TIEDPoint real[] = {{0.4, 0}, {9.6, 0.2}, {10, 10}, {50, 50}};
  const TIEPoint whole[] = {{0, 0}, {10, 0}, {10, 10}};
  // SVG's y axis points down, so a positive angle turns clockwise there; the builders negate
  // theirs, and 45 becomes rotate(-45). An open polyline ignores its fill colour. The 31 by 41
  // ellipse halves its sizes as integers: radii 15 and 20, centre 10 + 15 = 25 and 20 + 20 = 40.
  // Shapes that would show nothing, such as one without points or with neither line nor fill, give
  // no element.
  const struct {
    std::string text, expected;
  } cases[] = {
      {CreateSVGLineTag({1, 2}, {3, 4}, 2, clRed, 1, 255, u"", u"a&b"),
       "<line id=\"a&amp;b\" x1=\"1\" y1=\"2\" x2=\"3\" y2=\"4\" stroke=\"#FF0000\" stroke-width=\"2px\"></line>"},
      {CreateSVGPolylineTag(real, 3, false, 1, clBlue, clRed, 0, {5, 5}, 1, 255, u"", u""),
       "<polyline points=\"0,0  10,0  10,10\" stroke=\"#0000FF\" stroke-width=\"1px\" fill=\"none\"></polyline>"},
      {CreateSVGPolylineTag(whole, 3, true, 3, clBlack, clBtnFace, 45, {5, 5}, 0.5, 255, u"<hint>", u""),
       "<polygon points=\"0,0  10,0  10,10\" stroke=\"#000000\" stroke-width=\"3px\" fill=\"#F0F0F0\""
       " transform=\"rotate(-45 5 5)\" opacity=\"0.5\"><title>&lt;hint&gt;</title></polygon>"},
      {CreateSVGPolylineTag(whole, 0, true, 3, clBlack, clNone, 0, {}, 1, 255, u"", u""), ""},
      {CreateSVGShapeTag(iesStar5, 0, 0, 10, 10, 0, clRed, clNone, 0, 1, 255, 0, u"", u""), ""},
      {CreateSVGShapeTag(iesEllipse, 10, 20, 31, 41, 1, clNone, clLime, 30, 1, 128, 0, u"", u"e"),
       "<ellipse id=\"e\" cx=\"25px\" cy=\"40px\" rx=\"15px\" ry=\"20px\" stroke=\"none\" stroke-width=\"1px\""
       " fill=\"#00FF00\" opacity=\"0.5\"></ellipse>"},
      {CreateSVGShapeTag(iesRectangle, 10, 20, 30, 40, 2, clBlack, clNone, 30, 1, 255, 0, u"", u""),
       "<rect x=\"10px\" y=\"20px\" width=\"30px\" height=\"40px\" stroke=\"#000000\" stroke-width=\"2px\""
       " fill=\"none\" transform=\"rotate(-30 25 40)\"></rect>"},
      {CreateSVGShapeTag(iesRoundRect, 0, 0, 50, 50, 1, clBlack, clWhite, 0, 1, 255, 0, u"", u""),
       "<rect x=\"0px\" y=\"0px\" width=\"50px\" height=\"50px\" rx=\"20px\" ry=\"20px\" stroke=\"#000000\""
       " stroke-width=\"1px\" fill=\"#FFFFFF\"></rect>"},
      {CreateSVGShapeTag(iesDiamond, 0, 0, 20, 10, 1, clBlack, clNone, -90, 1, 255, 0, u"", u""),
       "<polygon points=\"10,0  20,5  10,10  0,5\" stroke=\"#000000\" stroke-width=\"1px\" fill=\"none\""
       " transform=\"rotate(90 10 5)\"></polygon>"},
      {CreateSVGShapeTag(iesDiamond, 0, 0, 20, 0, 1, clBlack, clNone, 0, 1, 255, 0, u"", u""), ""},
      {CreateSVGLinkTag("<x/>", u""), "<x/>"},
      {CreateSVGLinkTag("<x/>", u"https://example.org/?a=1&b=2"), "<a href=\"https://example.org/?a=1&amp;b=2\"><x/></a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(SvgElements, OpacityAndTransparencyAreTwoParameters) {
  // The two values are multiplied, with 255 as full opacity: 0.5 and 128 give 0.5 * 128 / 255 =
  // 0.2509, written as 0.25. The result is cut, not rounded, after two significant digits, so 5 /
  // 255 = 0.0196 becomes 0.019. A product of 1 or more needs no attribute. The 0.29 case matters
  // because 0.29 * 100 falls just below 29 in floating point, and plain truncation would print
  // 0.28.
  const struct {
    double opacity;
    int32_t transparency;
    const char* expected;
  } cases[] = {
      {1, 255, ""},     {1.5, 255, ""},   {1, 128, "0.5"},    {0, 255, "0"},      {0.333, 255, "0.33"},
      {0.05, 255, "0.05"}, {0.0567, 255, "0.056"}, {0.5, 128, "0.25"}, {1, 5, "0.019"}, {1, 0, "0"},
      {0.29, 255, "0.29"},
  };
  for (const auto& c : cases) EXPECT_EQ(IESVGOpacity(c.opacity, c.transparency), c.expected) << c.opacity << "/" << c.transparency;
}

TEST(SvgElements, TextPlacementFontsAndNames) {
  TIEFont font;
  font.Name = u"Times New Roman";
  font.Size = 14;
  font.Style = fsBold | fsItalic;
  // This is a system colour and not an RGB value, so the builder must resolve it to a fixed colour
  // before it can be written.
  font.Color = clHighlight;
  // The pen distance of 4 moves the text from (10, 20) to (14, 24), while the rotation uses the
  // centre passed in, (60, 45). A font name with spaces is put in quotes. The degree sign is
  // written as a numeric reference, but the Greek letter stays as UTF-8.
  EXPECT_EQ(CreateSVGTextTag(u"5\u00b0 & \u0394", font, 10, 20, 100, 50, iejLeft, ielTop, 10, 60, 45, 4, 1, 255,
                             u"h", u"\u0394"),
            "<text id=\"\xCE\x94\" x=\"14px\" y=\"24px\" text-anchor=\"start\" dominant-baseline=\"text-before-edge\""
            " font-family=\"'Times New Roman', Arial, Helvetica\" font-size=\"14pt\" fill=\"#0078D7\""
            " font-style=\"italic\" font-weight=\"bold\" transform=\"rotate(-10 60 45)\">5&#176; &amp; \xCE\x94"
            "<title>h</title></text>");
  // Right and bottom subtract the pen distance from the far edge: 10 + 100 - 4 = 106 and 20 + 50 -
  // 4 = 66. Centred text ignores it and uses the middle, 10 + 50 = 60 and 20 + 25 = 45. Justified
  // text is placed like centred text.
  const struct {
    TIEAlignment alignment;
    TIELayout layout;
    const char* expected;
  } places[] = {
      {iejRight, ielBottom, "x=\"106px\" y=\"66px\" text-anchor=\"end\" dominant-baseline=\"baseline\""},
      {iejCenter, ielCenter, "x=\"60px\" y=\"45px\" text-anchor=\"middle\" dominant-baseline=\"middle\""},
      {iejJustify, ielCenter, "x=\"60px\" y=\"45px\" text-anchor=\"middle\""},
  };
  TIEFont plain;
  plain.Name = u"Arial";
  for (const auto& p : places)
    EXPECT_NE(CreateSVGTextTag(u"t", plain, 10, 20, 100, 50, p.alignment, p.layout, 0, 0, 0, 4, 1, 255, u"", u"")
                  .find(p.expected),
              std::string::npos)
        << p.expected;
  // Only the name of this font was set, so the size of 10pt and the black fill come from the
  // defaults of TIEFont. A name without spaces stays unquoted.
  EXPECT_NE(CreateSVGTextTag(u"t", plain, 0, 0, 9, 9, iejLeft, ielTop, 0, 0, 0, 0, 1, 255, u"", u"")
                .find(" font-family=\"Arial, Arial, Helvetica\" font-size=\"10pt\" fill=\"#000000\">t</text>"),
            std::string::npos);
}

TEST(SvgElements, WrappedText) {
  TIEFont font;
  font.Name = u"DejaVu Sans";
  font.Size = 12;
  const TIERect wide{0, 0, 600, 300};
  // Text on one line is one element for the whole rectangle, as laid out.
  const std::string one = CreateSVGTextTag(u"all of it", font, wide, iejCenter, ielBottom, 0, 5, 1, 255, u"", u"");
  // The rectangle version takes no rotation centre, so it must supply the middle of the rectangle,
  // (300, 150), to match the direct call.
  EXPECT_EQ(one, CreateSVGTextTag(u"all of it", font, 0, 0, 600, 300, iejCenter, ielBottom, 0, 300, 150, 5, 1, 255,
                                  u"", u""));
  // A line feed ends its line; each line is placed from the pen, at the top.
  const std::string two = CreateSVGTextTag(u"short\nline", font, wide, iejLeft, ielBottom, 0, 5, 1, 255, u"", u"");
  EXPECT_NE(two.find(">short</text>"), std::string::npos) << two;
  EXPECT_NE(two.find(">line</text>"), std::string::npos) << two;
  // The line feed only separates the lines and must not reach the output.
  EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 0);
  EXPECT_NE(two.find("x=\"5px\" y=\"5px\" text-anchor=\"start\" dominant-baseline=\"text-before-edge\""),
            std::string::npos)
      << two;
  // Long text in a narrow rectangle: every line narrower than the room.
  const std::string many = CreateSVGTextTag(u"one two three four five six seven", font, TIERect{0, 0, 90, 300},
                                            iejLeft, ielTop, 0, 2, 1, 255, u"", u"");
  // The room is the rectangle's width without the pen distance on both sides: 90 - 2 * 2 = 86.
  ExpectWrapped(many, ">([^<]*)</text>", font, 86, "one two three four five six seven", 3);
}

TEST(SvgElements, EmbeddedImages) {
  TIEBitmap opaque = RgbBitmap(200, 100);
  std::string subtype;
  // Format 0 lets the writer choose: an opaque picture of this size becomes JPEG, while the bitmap
  // with a transparent pixel further down must become PNG, since JPEG has no alpha channel.
  EmbeddedData(CreateSVGImageTag(opaque, 0, 0, 0, 200, 100, 0, clNone, 0, 1, 255, u"", u""), &subtype);
  EXPECT_EQ(subtype, "jpeg");
  const Bytes png = EmbeddedData(CreateSVGImageTag(opaque, 8, 0, 0, 200, 100, 0, clNone, 0, 1, 255, u"", u""), &subtype);
  EXPECT_EQ(subtype, "png");
  // The signature is read through iterators, so the data must be long enough first.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(Text(Bytes(png.begin(), png.begin() + 4)), "\x89PNG");
  EmbeddedData(CreateSVGImageTag(opaque, 1, 0, 0, 200, 100, 0, clNone, 0, 1, 255, u"", u""), &subtype);
  EXPECT_EQ(subtype, "png") << "types viewers do not show are embedded as PNG";

  TIEBitmap clear = RgbBitmap(3, 3);
  // A single transparent pixel is enough to rule out JPEG.
  clear.GetAlphaChannel()->GetScanLine(1)[1] = 0;
  EmbeddedData(CreateSVGImageTag(clear, 0, 0, 0, 3, 3, 0, clNone, 0, 1, 255, u"", u""), &subtype);
  EXPECT_EQ(subtype, "png");

  // One pixel is an image too; a hint is a title and no alt attribute.
  TIEBitmap dot = RgbBitmap(1, 1);
  // The border is a separate rectangle after the image, because an image element has no stroke.
  // Both need the same rotation to stay together, about the centre 5 + 7 / 2 = 8 and 6 + 8 / 2 =
  // 10 in integer arithmetic.
  const std::string tag = CreateSVGImageTag(dot, 8, 5, 6, 7, 8, 2, clBlack, 30, 1, 255, u"a<b", u"n");
  EXPECT_EQ(tag.substr(0, 54), "<image id=\"n\" x=\"5px\" y=\"6px\" width=\"7px\" height=\"8px\"");
  EXPECT_NE(tag.find("\" transform=\"rotate(-30 8 10)\"><title>a&lt;b</title></image><rect x=\"5px\""), std::string::npos)
      << tag;
  EXPECT_EQ(tag.find("alt="), std::string::npos);
  EXPECT_NE(tag.find("stroke=\"#000000\" stroke-width=\"2px\" fill=\"none\" transform=\"rotate(-30 8 10)\"></rect>"),
            std::string::npos);
  TIEBitmap empty;
  EXPECT_EQ(CreateSVGImageTag(empty, 8, 0, 0, 1, 1, 0, clNone, 0, 1, 255, u"", u""), "");
}

TEST(SvgDocument, WholeDocument) {
  bool aborted = false;
  // With neither a view nor a bitmap, or with an empty bitmap, the writer sets the abort flag and
  // leaves the stream without even an XML declaration.
  EXPECT_EQ(Document(nullptr, nullptr, 8, &aborted), "");
  EXPECT_TRUE(aborted);
  TIEBitmap empty;
  EXPECT_EQ(Document(nullptr, &empty, 8, &aborted), "");
  EXPECT_TRUE(aborted);

  TIEBitmap dot = RgbBitmap(1, 1);
  const std::string one = Document(nullptr, &dot, 8, &aborted);
  EXPECT_FALSE(aborted);
  // The declaration has 38 characters and CR LF makes 40. It must come first, as XML allows
  // nothing before it.
  EXPECT_EQ(one.substr(0, 40), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  EXPECT_NE(one.find("\r\n<svg width=\"1px\" height=\"1px\" viewBox=\"0 0 1 1\" version=\"1.1\""
                     " xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">\r\n<!-- "),
            std::string::npos);
  EXPECT_EQ(one.substr(one.size() - 8), "</svg>\r\n");

  FakeLayer shown, hidden, mask, blank;
  shown.svg = "<line/>";
  hidden.visible = false;
  hidden.svg = "<hidden/>";
  mask.mask = true;
  mask.svg = "<mask/>";
  FakeView view;
  // The four layers cover the possible outcomes: drawn, skipped as invisible, skipped as a mask,
  // and drawn without producing an element.
  view.layers = {&shown, &hidden, &mask, &blank};
  // The size comes from the view's rectangle, 95 - (-5) = 100 by 60 - 10 = 50, and the viewBox
  // starts at its corner, so layers keep their own coordinates even when these are negative.
  view.rect = {-5, 10, 95, 60};
  const std::string doc = Document(&view, &dot, 8);
  EXPECT_NE(doc.find("<svg width=\"100px\" height=\"50px\" viewBox=\"-5 10 100 50\""), std::string::npos);
  // The single line element directly before the closing tag shows that the blank layer adds no
  // empty line, and that the bitmap is ignored when a view is given.
  EXPECT_NE(doc.find("-->\r\n<line/>\r\n</svg>\r\n"), std::string::npos) << doc;
  // Skipped layers must not even be asked to draw, whereas the blank one is asked once.
  EXPECT_EQ(hidden.drawn + mask.drawn, 0);
  EXPECT_EQ(blank.drawn, 1);

  // Only the blank layer is left to draw now. The writer must abort and not fall back to the
  // bitmap, although one is passed.
  shown.visible = false;
  EXPECT_EQ(Document(&view, &dot, 8, &aborted), "");
  EXPECT_TRUE(aborted) << "a view with nothing to show writes nothing";

  ScratchDir dir("ktv_svgfile");
  Progress progress;
  // The same writer called with a file name and no stream must produce the same bytes as the
  // stream version.
  WriteSVGFileOrStream(dir / "out.svg", nullptr, nullptr, &dot, 8, progress.rec);
  EXPECT_FALSE(progress.Aborted());
  EXPECT_EQ(Text(ktv_test::ReadFileBytes(dir / "out.svg")), one);
}

// Independent readers.

TEST(SvgInterop, XmllintAndPythonReadEveryElement) {
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) missing";
  ScratchDir dir("ktv_svgxml");
  TIEFont font;
  font.Name = u"DejaVu Sans";
  TIEBitmap bitmap = RgbBitmap(4, 4);
  const TIEPoint points[] = {{0, 0}, {10, 0}, {10, 10}};
  FakeLayer all;
  // One layer joins the output of the builders with text that is awkward in XML: quotes, an
  // apostrophe, an ampersand, letters outside ASCII, and U+0001, which XML 1.0 forbids even as a
  // character reference.
  all.svg = CreateSVGLineTag({0, 0}, {9, 9}, 1, clBlack, 0.5, 255, u"l\u00e9", u"l\u2010") +
            CreateSVGPolylineTag(points, 3, false, 1, clRed, clNone, 10, {5, 5}, 1, 255, u"", u"p") +
            CreateSVGShapeTag(iesStar6, 0, 0, 40, 30, 1, clBlack, clLime, 20, 1, 200, 0, u"", u"s") +
            CreateSVGShapeTag(iesEllipse, 0, 0, 40, 30, 1, clBlack, clNone, 0, 1, 255, 0, u"\"q\"", u"") +
            CreateSVGImageTag(bitmap, 3, 1, 1, 4, 4, 1, clBlue, 0, 1, 255, u"it's", u"i") +
            CreateSVGLinkTag(CreateSVGTextTag(u"\u0394 text \x01", font, 0, 0, 50, 20, iejLeft, ielTop, 0, 0, 0, 1, 1,
                                              255, u"", u"\u0394"),
                             u"https://example.org/?x=1&y=2") +
            CreateSVGTextTag(u"wrapped text in a box\nof its own", font, TIERect{0, 0, 60, 80}, iejRight, ielCenter, 5,
                             2, 1, 255, u"", u"");
  FakeView view;
  view.layers = {&all};
  view.rect = {0, 0, 60, 80};
  const std::string svg = dir / "all.svg";
  const std::string doc = Document(&view, nullptr, 8);
  ktv_test::WriteFileBytes(svg, Bytes(doc.begin(), doc.end()));
  // xmllint prints nothing for a well-formed file, so an output of exactly "0\n" proves both a
  // zero exit status and the absence of warnings.
  EXPECT_EQ(CommandOutput("xmllint --noout " + Quote(svg) + " 2>&1; echo $?"), "0\n");
  if (RunShell("/usr/bin/python3 -c 'import xml.etree.ElementTree' 2>/dev/null") != 0)
    GTEST_SKIP() << "/usr/bin/python3 missing: the names are checked by xmllint only";
  // The script walks the tree in document order and prints the ids of the elements that have one,
  // so the expected list checks their sequence as well as their decoding from UTF-8.
  const std::string names = CommandOutput(
      "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; "
      "r = E.parse(sys.argv[1]).getroot(); "
      "print(' '.join(e.get('id') for e in r.iter() if e.get('id')))\" " + Quote(svg));
  EXPECT_EQ(names, "l\u2010 p s i \u0394\n");
}

TEST(SvgInterop, RsvgRendersTheSourcePixels) {
  if (!HaveTool("rsvg-convert")) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) missing";
  ScratchDir dir("ktv_svgrender");
  // Format 8 embeds PNG and 3 embeds JPEG. The alpha case uses 0, so it also relies on the writer
  // choosing PNG for a bitmap with transparency.
  const struct {
    const char* name;
    TIEPixelFormat format;
    int32_t imageFormat;
    bool alpha;
  } cases[] = {
      {"rgb", ie24RGB, 8, false}, {"bw", ie1g, 8, false},  {"grey", ie8g, 8, false},
      {"palette", ie8p, 8, false}, {"deep", ie48RGB, 8, false}, {"alpha", ie24RGB, 0, true},
      {"jpeg", ie24RGB, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool lossy = c.imageFormat == 3;
    // A width of 45 leaves part of each bilevel row's last byte unused. The JPEG case takes the
    // smooth image to keep its coding loss small.
    TIEBitmap bitmap = c.format == ie1g ? BilevelBitmap(45, 21) : lossy ? SmoothBitmap(45, 21) : RgbBitmap(45, 21);
    if (c.format != ie1g && c.format != ie24RGB) bitmap.SetPixelFormat(c.format);
    if (c.alpha)
      for (int32_t y = 0; y < 21; ++y)
        for (int32_t x = 0; x < 45; ++x) bitmap.GetAlphaChannel()->GetScanLine(y)[x] = x < 20 ? 255 : uint8_t(x * 5);
    const std::string svg = dir / (std::string(c.name) + ".svg"), png = dir / (std::string(c.name) + ".png");
    const std::string doc = Document(nullptr, &bitmap, c.imageFormat);
    ktv_test::WriteFileBytes(svg, Bytes(doc.begin(), doc.end()));
    ASSERT_EQ(RunShell("rsvg-convert -o " + Quote(png) + " " + Quote(svg) + " 2>&1"), 0);

    TMemoryStream rendered(ktv_test::ReadFileBytes(png));
    TIEBitmap out;
    TIOParams params;
    Progress progress;
    ReadPNGStream(rendered, out, params, progress.rec, false);
    ASSERT_FALSE(progress.Aborted());
    // The document's size in pixels is the bitmap's, so the rendering has to match it one to one.
    // A different size must stop the test before pixels are compared.
    ASSERT_EQ(out.Width(), 45);
    ASSERT_EQ(out.Height(), 21);
    double sum = 0;
    size_t differing = 0;
    for (int32_t y = 0; y < 21; ++y)
      for (int32_t x = 0; x < 45; ++x) {
        const TRGB want = bitmap.GetPixelRGB(x, y), got = out.GetPixelRGB(x, y);
        if (c.alpha) {
          // Alpha is not affected by premultiplication, so it must be exact at each pixel, even
          // where the colours are skipped.
          ASSERT_EQ(out.GetAlpha(x, y), bitmap.GetAlpha(x, y)) << x << "," << y;
          if (bitmap.GetAlpha(x, y) != 255) continue;  // colours under partial alpha are premultiplied
        }
        // The three channel differences are added up. A third of that goes into the mean for the
        // JPEG case, while the lossless cases count the pixels with any difference at all.
        const int d = std::abs(want.r - got.r) + std::abs(want.g - got.g) + std::abs(want.b - got.b);
        sum += d / 3.0;
        differing += d != 0;
      }
    if (lossy) { EXPECT_LT(sum / (45 * 21), 3.0); }
    else EXPECT_EQ(differing, 0u);
  }
}
