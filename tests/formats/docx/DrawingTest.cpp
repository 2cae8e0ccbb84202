// The DOCX reader's drawings, VML shapes and text boxes: one table of
// element rules on packages built in the test (sizes and scales, positions,
// wraps, relative sizes, pictures by embed and link, colours, text box
// properties and insets, the VML style keys, metafiles, the capabilities),
// pictures in a header and used twice, a text box cut off by damage, and
// against other tools: python-docx's inline picture, LibreOffice's floating
// picture and text box in both syntaxes, pandoc's images, and the blue
// picture on a page painted by the document layout.
#include "components/richedit/model/Dump.h"
#include "components/richedit/view/DocumentLayout.h"
#include "DocxTestSupport.h"
#include "ReaderPackage.h"
#include "support/ExternalTools.h"
#include "viewers/document/DocumentViewerComponent.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <functional>
#include <regex>
#include <set>

using namespace richedit;
using namespace richedit::view;
using namespace ktv_test;
using namespace docx_reader_test;

namespace {


// Spliced into the root element of the document part and of the header part. Each part is parsed
// by itself, so each root must declare the prefixes used by the fragments below.
const char kNamespaces[] =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:w10=\"urn:schemas-microsoft-com:office:word\"";

// The relation type written by Relation(). The header test spells out its own relation, since that
// one has the header type.
const char kImageRelation[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// A placeable WMF of 1 in x 0.5 in (1000 units per inch) holding only its end record.
std::string Wmf() {
  std::vector<uint16_t> words = {0xCDD7, 0x9AC6, 0, 0, 0, 1000, 500, 1000, 0, 0, 0};
  uint16_t sum = 0;
  // The checksum of the placeable header is the XOR of its first ten words, stored in the
  // eleventh. A change to the box or to the units per inch is therefore carried into it.
  for (size_t i = 0; i < 10; ++i) sum ^= words[i];
  words[10] = sum;
  // The standard header takes 9 words and the end record 3, which makes the 12 words stated as the
  // file size. Adding a record means changing that 12 as well.
  const std::vector<uint16_t> header = {1, 9, 0x300, 12, 0, 0, 0, 3, 0};
  words.insert(words.end(), header.begin(), header.end());
  words.insert(words.end(), {3, 0, 0});
  std::string bytes;
  // WMF words are little-endian, so the low byte goes first.
  for (uint16_t w : words) bytes += {char(w & 0xFF), char(w >> 8)};
  return bytes;
}

// The blue 96 x 96 PNG at 96 dpi (a pHYs chunk of 3780 pixels per metre after IHDR).
std::string Png() {
  // 96 pixels at 96 dpi make exactly 1 inch, or 1440 twips. The scale and natural size
  // expectations of the PNG cases rest on this.
  const std::vector<uint8_t> png = docx_test::MakePng(96, 96, 0x0000FF);
  std::string bytes(png.begin(), png.end());
  // The data contains NUL bytes, so the length is given explicitly; without it the string would
  // end at the first NUL. The same holds for the length field below.
  const std::string data = std::string("pHYs") + std::string("\0\0\x0E\xC4\0\0\x0E\xC4\x01", 9);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
  std::string chunk = std::string("\0\0\0\x09", 4) + data;
  for (int shift = 24; shift >= 0; shift -= 8) chunk += char((crc >> shift) & 0xFF);
  // 8 bytes of signature and 25 of IHDR (length 4, type 4, data 13, CRC 4) come first. The chunk
  // lands right behind them and so before IDAT, where pHYs has to be.
  bytes.insert(8 + 25, chunk);
  return bytes;
}

// Wraps ready-made Relationship elements. The strings go into the XML unescaped, here and in the
// builders below, so callers pass text that is already valid XML.
std::string Relations(const std::string& items) {
  return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         items + "</Relationships>";
}
// With an empty mode no TargetMode attribute is written, which means a part inside the package.
// "External" marks the target as an address.
std::string Relation(const std::string& id, const std::string& target, const std::string& mode = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kImageRelation + "\" Target=\"" + target + "\"" +
         (mode.empty() ? "" : " TargetMode=\"" + mode + "\"") + "/>";
}

// A package whose document relations name the blue PNG (rIdP), a WMF
// (rIdW) and an address (rIdL).
std::vector<uint8_t> DrawingPackage(const std::string& body) {
  // This Package comes with the reader's test helpers; the docx_test namespace, which has a class
  // of the same name, is not imported here. Extra parts are keyed by their full path, while
  // relation targets are relative to word/: "media/p.png" names "word/media/p.png".
  Package package;
  package.extra["word/_rels/document.xml.rels"] =
      Relations(Relation("rIdP", "media/p.png") + Relation("rIdW", "media/m.wmf") +
                Relation("rIdL", "http://example.com/x.png", "External"));
  package.extra["word/media/p.png"] = Png();
  package.extra["word/media/m.wmf"] = Wmf();
  const std::string xml = std::string("<?xml version=\"1.0\"?><w:document ") + kNamespaces + "><w:body>" + body +
                          "</w:body></w:document>";
  return Build(package, &xml);
}

// Gives the content a paragraph of its own, so fragments joined with + become successive
// paragraphs of the body.
std::string Run(const std::string& content) { return "<w:p><w:r>" + content + "</w:r></w:p>"; }

// a:graphicData is written without its uri attribute, so these cases need a reader that goes by
// the element inside.
std::string Graphic(const std::string& data) { return "<a:graphic><a:graphicData>" + data + "</a:graphicData></a:graphic>"; }
// Both arguments are complete elements. The default blip names the PNG relation of DrawingPackage;
// a test that builds its own package must define rIdP too.
std::string Pic(const std::string& blip = "<a:blip r:embed=\"rIdP\"/>", const std::string& spPr = "") {
  return "<pic:pic><pic:blipFill>" + blip + "</pic:blipFill>" + spPr + "</pic:pic>";
}
// The values are strings so that cases can also write malformed ones, such as "wide" or
// "914400.6". Sizes are in EMU: 914400 are 1 inch, and 635 are 1 twip.
std::string Extent(const std::string& cx, const std::string& cy) {
  return "<wp:extent cx=\"" + cx + "\" cy=\"" + cy + "\"/>";
}
std::string Inline(const std::string& content) { return Run("<w:drawing><wp:inline>" + content + "</wp:inline></w:drawing>"); }
// The attributes are appended straight to the element name, so the string must begin with a space,
// as in " simplePos=\"1\"".
std::string Anchor(const std::string& content, const std::string& attributes = "") {
  return Run("<w:drawing><wp:anchor" + attributes + ">" + content + "</wp:anchor></w:drawing>");
}
// The content is a run of block elements, such as P(...) or a w:tbl, and bodyPr and spPr are whole
// elements that replace the defaults.
std::string TextBoxShape(const std::string& content, const std::string& bodyPr = "<wps:bodyPr/>",
                         const std::string& spPr = "") {
  return Graphic("<wps:wsp>" + spPr + "<wps:txbx><w:txbxContent>" + content + "</w:txbxContent></wps:txbx>" + bodyPr +
                 "</wps:wsp>");
}
// Puts the properties on a text box shape, so that in an anchor the fill and outline can be read
// from the resulting floating object.
std::string FillShape(const std::string& spPr) { return TextBoxShape(P("box"), "<wps:bodyPr/>", "<wps:spPr>" + spPr + "</wps:spPr>"); }

// The style attribute is written even when empty, which the cases for a shape without a size use.
// Extra attributes again need their leading space.
std::string VmlPicture(const std::string& style, const std::string& id = "rIdP", const std::string& attributes = "") {
  return Run("<w:pict><v:shape style=\"" + style + "\"" + attributes + "><v:imagedata r:id=\"" + id +
             "\"/></v:shape></w:pict>");
}
// The box holds two paragraphs, which Story() reads back as "onetwo". The textbox argument adds
// attributes to v:textbox, the last one to v:shape.
std::string VmlTextBox(const std::string& style, const std::string& textbox = "", const std::string& attributes = "") {
  return Run("<w:pict><v:shape style=\"" + style + "\"" + attributes + "><v:textbox" + textbox + "><w:txbxContent>" +
             P("one") + P("two") + "</w:txbxContent></v:textbox></v:shape></w:pict>");
}

// The case table fills this by position: {true} ignores parse errors, {false, true, false} forbids
// floating objects. Reordering the members would silently change those cases.
struct Options {
  bool ignoreParseErrors = false;
  bool inlinePictures = true, floatingObjects = true;
};

// An aggregate filled by position. Cases that expect a load error pass nullptr as check; cases
// that set options must write the empty error before them.
struct Case {
  const char* name;
  std::string body;
  std::function<void(const DocumentModel&)> check;
  // The exact text Load() has to return; empty stands for a load that succeeds.
  std::string error = "";
  Options options = {};
};

// at() throws on a missing index, so a check without a size assertion of its own fails there and
// does not read past the end.
const InlinePicture& Picture(const DocumentModel& m, size_t i = 0) { return m.InlinePictures.at(i); }
const FloatingObject& Object(const DocumentModel& m, size_t i = 0) { return m.FloatingObjects.at(i); }
const FloatingObjectProperties& Floating(const DocumentModel& m, size_t i = 0) { return Object(m, i).Properties; }
// Joins the text runs alone. Paragraph ends leave no trace and object runs are skipped, so the
// paragraphs "one" and "two" give "onetwo" and a paragraph holding just a picture gives nothing.
std::u16string Story(const PieceTable& table) {
  std::u16string text;
  for (const auto& run : table.Runs())
    if (run.Kind == RunKind::Text) text += table.GetPlainText(run);
  return text;
}

// Expected lengths are in twips, 1440 to the inch. EMU values divide by 635 and points multiply by
// 20; scales are percentages of the picture's natural size. Objects are indexed in the order in
// which the body inserts them.
std::vector<Case> Cases() {
  using HA = ShapeHorizontalAlignment;
  using VA = ShapeVerticalAlignment;
  using HP = ShapeHorizontalPositionType;
  using VP = ShapeVerticalPositionType;
  const std::string pic = Graphic(Pic());
  const std::string box = TextBoxShape(P("inside"));
  return {
      // Drawings: sizes.
      {"2 in x 1 in extent of a 1 in picture: 200 % x 100 %, the PNG's bytes and size",
       Inline(Extent("1828800", "914400") + pic),
       [](const DocumentModel& m) {
         // A failing ASSERT returns from this lambda alone, so ElementRules goes on to the next
         // case. That requires the checks to return void.
         ASSERT_EQ(m.InlinePictures.size(), 1u);
         EXPECT_FLOAT_EQ(Picture(m).ScaleX, 200.0f);
         EXPECT_FLOAT_EQ(Picture(m).ScaleY, 100.0f);
         // The natural size stays as it is and the extent shows up in the scale: 1828800 / 914400
         // = 200 %.
         EXPECT_EQ(Picture(m).OriginalSize, (Size32{1440, 1440}));
         const OfficeImage& image = m.Images[Picture(m).ImageIndex];
         EXPECT_EQ(image.RawFormat, OfficeImageFormat::Png);
         EXPECT_EQ(image.SizeInPixels, (Size32{96, 96}));
         // The stored bytes must equal the part exactly, including the inserted pHYs chunk; the
         // picture may not be encoded again.
         EXPECT_EQ(std::string(image.Bytes.begin(), image.Bytes.end()), Png());
       }},
      {"an inline picture without extent keeps 100 %", Inline(pic),
       [](const DocumentModel& m) {
         EXPECT_FLOAT_EQ(Picture(m).ScaleX, 100.0f);
         EXPECT_FLOAT_EQ(Picture(m).ScaleY, 100.0f);
       }},
      {"an anchored picture with cx 0 takes the picture's natural width", Anchor(Extent("0", "914400") + pic),
       [](const DocumentModel& m) {
         // A floating object carries its size in ActualSize and not as a scale. The zero width is
         // replaced by the natural 1440, while the height comes from the extent: 914400 / 635 =
         // 1440.
         ASSERT_EQ(m.FloatingObjects.size(), 1u);
         EXPECT_EQ(Floating(m).ActualSize, (Size32{1440, 1440}));
         EXPECT_EQ(Object(m).OriginalSize, (Size32{1440, 1440}));
       }},
      {"cx 914400.6 reads 914400", Inline(Extent("914400.6", "914400") + pic),
       [](const DocumentModel& m) { EXPECT_FLOAT_EQ(Picture(m).ScaleX, 100.0f); }},
      {"cx wide ends the load", Inline(Extent("wide", "914400") + pic), nullptr, "Invalid OpenXml file"},
      {"cx wide reads 0 with parse errors ignored", Anchor(Extent("wide", "914400") + pic),
       [](const DocumentModel& m) { EXPECT_EQ(Floating(m).ActualSize.Width, 1440); }, "", {true}},
      {"without floating objects an anchored picture is inline",
       Anchor(Extent("1828800", "914400") + pic),
       [](const DocumentModel& m) {
         // The fallback moves the picture into the text and still applies the extent, so the scale
         // is 200 % just as for an inline drawing.
         EXPECT_TRUE(m.FloatingObjects.empty());
         ASSERT_EQ(m.InlinePictures.size(), 1u);
         EXPECT_FLOAT_EQ(Picture(m).ScaleX, 200.0f);
       },
       "", {false, true, false}},
      {"without inline pictures as well a space stands for it", Anchor(pic),
       [](const DocumentModel& m) {
         // The picture would first fall back to inline, which is forbidden here too. The space
         // keeps a character at its place in the text.
         EXPECT_TRUE(m.InlinePictures.empty());
         EXPECT_EQ(Story(m.MainPieceTable()), u" ");
       },
       "", {false, false, false}},
      // Text boxes.
      {"an anchored text box floats with its own story; the same inline is dropped",
       Anchor(Extent("914400", "457200") + box) + Inline(Extent("914400", "457200") + TextBoxShape(P("lost"))),
       [](const DocumentModel& m) {
         // The body holds two text boxes but one object results: the inline box is dropped
         // together with its text, so "lost" may not turn up in the main story either.
         ASSERT_EQ(m.FloatingObjects.size(), 1u);
         EXPECT_TRUE(Object(m).IsTextBox);
         // 457200 / 635 = 720 twips.
         EXPECT_EQ(Floating(m).ActualSize, (Size32{1440, 720}));
         ASSERT_TRUE(Object(m).TextBoxContent);
         EXPECT_EQ(Story(*Object(m).TextBoxContent), u"inside");
         EXPECT_EQ(Story(m.MainPieceTable()), u"");
       }},
      {"a text box's table and bookmark belong to its story",
       Anchor(Extent("914400", "457200") +
              TextBoxShape("<w:bookmarkStart w:id=\"1\" w:name=\"inbox\"/><w:tbl><w:tr><w:tc>" + P("cell") +
                           "</w:tc></w:tr></w:tbl><w:bookmarkEnd w:id=\"1\"/>" + P("after"))) +
           P("main"),
       [](const DocumentModel& m) {
         // The box has a piece table of its own. Its table and bookmark must be registered there,
         // and the main table must be clear of both once reading returns to it.
         const PieceTable& story = *Object(m).TextBoxContent;
         EXPECT_EQ(story.Tables.size(), 1u);
         EXPECT_EQ(story.Bookmarks.size(), 1u);
         EXPECT_TRUE(m.MainPieceTable().Tables.empty());
         EXPECT_TRUE(m.MainPieceTable().Bookmarks.empty());
         EXPECT_EQ(Story(m.MainPieceTable()), u"main");
       }},
      {"a text box in a table cell: the box keeps its story, the cell its text",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r><w:r><w:drawing><wp:anchor>" + Extent("914400", "457200") +
           TextBoxShape(P("boxed")) + "</wp:anchor></w:drawing></w:r></w:p></w:tc></w:tr></w:tbl>" + P("after"),
       [](const DocumentModel& m) {
         // The box opens while a cell of the main table is still open. Its story must not inherit
         // that table, and afterwards the cell and the text behind the table have to continue in
         // the main story.
         ASSERT_EQ(m.MainPieceTable().Tables.size(), 1u);
         EXPECT_EQ(Story(*Object(m).TextBoxContent), u"boxed");
         EXPECT_TRUE(Object(m).TextBoxContent->Tables.empty());
         EXPECT_EQ(Story(m.MainPieceTable()), u"cellafter");
       }},
      {"bodyPr: insets in EMU, wrap none, upright 1, anchor ctr, spAutoFit",
       Anchor(Extent("914400", "457200") +
              TextBoxShape(P("x"), "<wps:bodyPr lIns=\"91440\" tIns=\"0\" wrap=\"none\" upright=\"1\" anchor=\"ctr\"><a:spAutoFit/></wps:bodyPr>")),
       [](const DocumentModel& m) {
         const TextBoxProperties& b = Object(m).TextBox;
         // 91440 / 635 = 144. The explicit 0 of tIns is kept as 0, and the right margin shows the
         // default, also 144, because rIns is not given.
         EXPECT_EQ(b.LeftMargin, 144);
         EXPECT_EQ(b.TopMargin, 0);
         EXPECT_EQ(b.RightMargin, 144);
         EXPECT_FALSE(b.WrapText);
         EXPECT_TRUE(b.Upright);
         EXPECT_EQ(b.VerticalAlignment, VerticalAlignment::Center);
         EXPECT_TRUE(b.ResizeShapeToFitText);
       }},
      {"bodyPr anchor middle is centred too; upright 0 leaves it",
       Anchor(Extent("914400", "457200") + TextBoxShape(P("x"), "<wps:bodyPr upright=\"0\" anchor=\"middle\"><a:noAutofit/></wps:bodyPr>")),
       [](const DocumentModel& m) {
         // Both spellings, "ctr" in the case above and "middle" here, lead to Center.
         EXPECT_EQ(Object(m).TextBox.VerticalAlignment, VerticalAlignment::Center);
         EXPECT_FALSE(Object(m).TextBox.Upright);
         EXPECT_FALSE(Object(m).TextBox.ResizeShapeToFitText);
       }},
      {"upright true ends the load", Anchor(Extent("914400", "457200") + TextBoxShape(P("x"), "<wps:bodyPr upright=\"true\"/>")),
       nullptr, "Invalid OpenXml file"},
      {"upright true counts as 0 with parse errors ignored",
       Anchor(Extent("914400", "457200") + TextBoxShape(P("x"), "<wps:bodyPr upright=\"true\"/>")),
       [](const DocumentModel& m) { EXPECT_FALSE(Object(m).TextBox.Upright); }, "", {true}},
      // Anchors: positions, wraps, relative sizes.
      {"simplePos on: the simple position counts and positionH is ignored",
       Anchor("<wp:simplePos x=\"914400\" y=\"0\"/><wp:positionH relativeFrom=\"margin\"><wp:posOffset>457200</wp:posOffset></wp:positionH>" +
                  Extent("914400", "914400") + pic,
              " simplePos=\"1\""),
       [](const DocumentModel& m) {
         const FloatingObjectProperties& f = Floating(m);
         // The offset is the simple position, 914400 / 635 = 1440. The posOffset of 457200 would
         // have given 720. Both axes then count from the page, with Left and Top as alignments.
         EXPECT_EQ(f.Offset, (Point32{1440, 0}));
         EXPECT_EQ(f.HorizontalPositionType, HP::Page);
         EXPECT_EQ(f.VerticalPositionType, VP::Page);
         EXPECT_EQ(f.HorizontalPositionAlignment, HA::Left);
         EXPECT_EQ(f.VerticalPositionAlignment, VA::Top);
       }},
      {"a positionH with only posOffset 0 after an alignment resets it to None",
       Anchor("<wp:positionH relativeFrom=\"page\"><wp:align>center</wp:align></wp:positionH>"
              "<wp:positionH relativeFrom=\"margin\"><wp:posOffset> 0 </wp:posOffset></wp:positionH>"
              "<wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>1,828,800</wp:posOffset></wp:positionV>" +
              Extent("914400", "914400") + pic),
       [](const DocumentModel& m) {
         const FloatingObjectProperties& f = Floating(m);
         // The second positionH replaces the first completely: the centre alignment goes, although
         // the new offset is 0 and so does not differ from an unset one.
         EXPECT_EQ(f.HorizontalPositionAlignment, HA::None);
         EXPECT_EQ(f.HorizontalPositionType, HP::Margin);
         // Spaces around a number and commas within it are accepted: " 0 " reads 0, and
         // "1,828,800" reads 1828800, which is 2880 twips.
         EXPECT_EQ(f.Offset, (Point32{0, 2880}));
         EXPECT_EQ(f.VerticalPositionType, VP::Paragraph);
       }},
      {"an unknown align word gives Left and Top; percent offsets are kept as read",
       Anchor("<wp:positionH><wp:align>sideways</wp:align></wp:positionH>"
              "<wp:positionV><wp:align>up</wp:align><wp:pctPosVOffset>25000</wp:pctPosVOffset></wp:positionV>" +
              Extent("914400", "914400") + pic),
       [](const DocumentModel& m) {
         // An alignment word that is not known still counts as an alignment, so the result is Left
         // or Top and not None.
         EXPECT_EQ(Floating(m).HorizontalPositionAlignment, HA::Left);
         EXPECT_EQ(Floating(m).VerticalPositionAlignment, VA::Top);
         // The percentage is stored in the file's own unit and not converted to twips.
         EXPECT_EQ(Floating(m).PercentOffsetY, 25000);
       }},
      {"sizeRelH in a wp14 choice: pctWidth 50000 of the page",
       Anchor("<mc:AlternateContent><mc:Choice Requires=\"wp14\"><wp14:sizeRelH><wp14:pctWidth>50000</wp14:pctWidth>"
              "</wp14:sizeRelH></mc:Choice></mc:AlternateContent>" + Extent("914400", "914400") + pic),
       [](const DocumentModel& m) {
         // The element sits inside mc:AlternateContent, so this also requires the wp14 choice to
         // be taken.
         EXPECT_EQ(Floating(m).RelativeWidth, 50000);
         // 1 is the value for the page, here without a relativeFrom attribute. The VML case with a
         // width relative to the margin expects 0.
         EXPECT_EQ(Floating(m).RelativeWidthFrom, 1);
       }},
      {"wraps: square without wrapText keeps the side; tight with largest sets it",
       Anchor("<wp:wrapSquare/>" + Extent("914400", "914400") + pic) +
           Anchor("<wp:wrapTight wrapText=\"largest\"><wp:wrapPolygon/></wp:wrapTight>" + Extent("914400", "914400") + pic),
       [](const DocumentModel& m) {
         // The first anchor names no wrapText and stays at Both; the second sets its side from the
         // attribute. The wrapPolygon child does not disturb the type.
         EXPECT_EQ(Floating(m, 0).TextWrapType, FloatingObjectTextWrapType::Square);
         EXPECT_EQ(Floating(m, 0).TextWrapSide, FloatingObjectTextWrapSide::Both);
         EXPECT_EQ(Floating(m, 1).TextWrapType, FloatingObjectTextWrapType::Tight);
         EXPECT_EQ(Floating(m, 1).TextWrapSide, FloatingObjectTextWrapSide::Largest);
       }},
      {"anchor attributes: distances in EMU, behind the text, the name, the aspect lock",
       Anchor("<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
              "<wp:docPr id=\"1\" name=\"Blue\"/>" + Extent("914400", "914400") + pic,
              " distT=\"914400\" distL=\"114300\" behindDoc=\"1\" allowOverlap=\"0\""),
       [](const DocumentModel& m) {
         // Distances are in EMU: 914400 gives 1440 twips and 114300 gives 180.
         EXPECT_EQ(Floating(m).TopDistance, 1440);
         EXPECT_EQ(Floating(m).LeftDistance, 180);
         EXPECT_TRUE(Floating(m).IsBehindDoc);
         EXPECT_TRUE(Floating(m).AllowOverlap);
         // The lock is not an attribute of the anchor; it comes from noChangeAspect on the nested
         // graphicFrameLocks.
         EXPECT_TRUE(Floating(m).LockAspectRatio);
         EXPECT_EQ(Object(m).Name, u"Blue");
       }},
      {"noChangeAspect maybe ends the load",
       Anchor("<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"maybe\"/></wp:cNvGraphicFramePr>" + pic),
       nullptr, "Invalid OpenXml file"},
      // Pictures.
      {"a blip with embed and link uses the embedded picture; link alone the address",
       Inline(Graphic(Pic("<a:blip r:embed=\"rIdP\" r:link=\"rIdL\"/>"))) + Inline(Graphic(Pic("<a:blip r:link=\"rIdL\"/>"))),
       [](const DocumentModel& m) {
         // Two blips, two pictures: the first has both references and takes the embedded part. The
         // second has just the link, so its image records the address and holds no bytes.
         ASSERT_EQ(m.InlinePictures.size(), 2u);
         EXPECT_EQ(m.Images[Picture(m, 0).ImageIndex].RawFormat, OfficeImageFormat::Png);
         EXPECT_EQ(m.Images[Picture(m, 1).ImageIndex].Uri, u"http://example.com/x.png");
         EXPECT_TRUE(m.Images[Picture(m, 1).ImageIndex].Bytes.empty());
       }},
      {"a blip naming no relation inserts nothing", Inline(Graphic(Pic("<a:blip r:embed=\"rIdNone\"/>"))),
       [](const DocumentModel& m) { EXPECT_TRUE(m.InlinePictures.empty()); }},
      {"one picture used twice in a part is one image", Inline(pic) + Inline(pic) + VmlPicture(""),
       [](const DocumentModel& m) {
         // Two drawings and one VML shape name the same relation. The three pictures must share a
         // single cached image, whichever syntax they came from.
         ASSERT_EQ(m.InlinePictures.size(), 3u);
         EXPECT_EQ(m.Images.Count(), 1);
       }},
      // Shape properties and colours.
      {"srgbClr FF0000 with alpha 50000: alpha 128",
       Anchor(Extent("914400", "914400") + FillShape("<a:solidFill><a:srgbClr val=\"FF0000\"><a:alpha val=\"50000\"/></a:srgbClr></a:solidFill>")),
       [](const DocumentModel& m) { EXPECT_EQ(Object(m).Shape.FillColor, 0x80FF0000u); }},
      {"an alpha without val leaves the colour",
       Anchor(Extent("914400", "914400") + FillShape("<a:solidFill><a:srgbClr val=\"00FF00\"><a:alpha/></a:srgbClr></a:solidFill>")),
       [](const DocumentModel& m) { EXPECT_EQ(Object(m).Shape.FillColor, 0xFF00FF00u); }},
      {"schemeClr accent1 is 4F81BD; accent2 with alpha 40000 has alpha 102",
       Anchor(Extent("914400", "914400") + FillShape("<a:solidFill><a:schemeClr val=\"accent1\"/></a:solidFill>"
                                                    "<a:ln w=\"12700\"><a:solidFill><a:schemeClr val=\"accent2\"><a:alpha val=\"40000\"/></a:schemeClr></a:solidFill></a:ln>")),
       [](const DocumentModel& m) {
         // Colours are ARGB with the alpha in the top byte; a colour without an alpha element is
         // opaque, 0xFF.
         EXPECT_EQ(Object(m).Shape.FillColor, 0xFF4F81BDu);
         // 40000 of 100000 is 0.4, and 0.4 * 255 = 102 = 0x66.
         EXPECT_EQ(Object(m).Shape.OutlineColor, 0x66C0504Du);
         // 12700 EMU are 1 point, or 20 twips.
         EXPECT_EQ(Object(m).Shape.OutlineWidth, 20);
       }},
      {"schemeClr alphaMod 50000 and alphaOff 20000: alpha 178; an unknown name sets nothing",
       Anchor(Extent("914400", "914400") + FillShape("<a:solidFill><a:schemeClr val=\"accent3\"><a:alphaMod val=\"50000\"/>"
                                                    "<a:alphaOff val=\"20000\"/></a:schemeClr></a:solidFill>"
                                                    "<a:ln><a:solidFill><a:schemeClr val=\"Accent1\"/></a:solidFill></a:ln>")),
       [](const DocumentModel& m) {
         // Half of full alpha plus 0.2 gives 0.7, and 0.7 * 255 = 178.5, expected as 178 = 0xB2.
         EXPECT_EQ(Object(m).Shape.FillColor, 0xB29BBB59u);
         // Scheme names are case-sensitive: "Accent1" is not accent1, so the outline colour stays
         // 0.
         EXPECT_EQ(Object(m).Shape.OutlineColor, 0u);
       }},
      {"rotation is kept in sixty-thousandths; noFill after solidFill clears the fill; ln noFill the outline",
       Anchor(Extent("914400", "914400") + FillShape("<a:xfrm rot=\"5400000\"/><a:solidFill><a:prstClr val=\"red\"/></a:solidFill>"
                                                    "<a:noFill/><a:ln><a:noFill/></a:ln>")),
       [](const DocumentModel& m) {
         // 5400000 / 60000 = 90 degrees.
         EXPECT_EQ(Object(m).Shape.Rotation, 5400000);
         // Elements take effect in document order, so the later noFill wins over the red fill
         // before it. 0 stands for no colour.
         EXPECT_EQ(Object(m).Shape.FillColor, 0u);
         EXPECT_EQ(Object(m).Shape.OutlineColor, 0u);
       }},
      {"a preset colour fills an inline picture's background",
       Inline(Graphic(Pic("<a:blip r:embed=\"rIdP\"/>", "<pic:spPr><a:solidFill><a:prstClr val=\"red\"/></a:solidFill></pic:spPr>"))),
       [](const DocumentModel& m) { EXPECT_EQ(Picture(m).FillColor, 0xFFFF0000u); }},
      // VML pictures.
      {"VML 144 pt x 72 pt of a 1 in picture: inline at 200 % x 100 %", VmlPicture("width:144pt;height:72pt"),
       [](const DocumentModel& m) {
         // A VML shape without position:absolute is inline, and its size becomes a scale as in
         // DrawingML: 144 pt are 2 inches of a 1 inch picture.
         ASSERT_EQ(m.InlinePictures.size(), 1u);
         EXPECT_FLOAT_EQ(Picture(m).ScaleX, 200.0f);
         EXPECT_FLOAT_EQ(Picture(m).ScaleY, 100.0f);
       }},
      {"position absolute with margin-left 36 pt and z-index 5: floating, Column and Paragraph, 9 pt distances",
       VmlPicture("width:144pt;height:72pt;position:absolute;margin-left:36pt;margin-top:0;z-index:5") +
           VmlPicture("position:absolute;z-index:2"),
       [](const DocumentModel& m) {
         ASSERT_EQ(m.FloatingObjects.size(), 2u);
         const FloatingObjectProperties& f = Floating(m);
         // Points times 20: 144 pt give 2880 and 72 pt give 1440; the margin of 36 pt becomes an
         // offset of 720.
         EXPECT_EQ(f.ActualSize, (Size32{2880, 1440}));
         EXPECT_EQ(f.Offset, (Point32{720, 0}));
         // Compares the two shapes with each other, so it pins the stacking order of z-index 5
         // over 2 and leaves the stored values open.
         EXPECT_GT(f.ZOrder, Floating(m, 1).ZOrder);
         // The style names no reference for the position, so these are the defaults for VML. The
         // 180 twips (9 pt) below are likewise the distances used when the style gives none.
         EXPECT_EQ(f.HorizontalPositionType, HP::Column);
         EXPECT_EQ(f.VerticalPositionType, VP::Paragraph);
         EXPECT_EQ(f.LeftDistance, 180);
         EXPECT_EQ(f.RightDistance, 180);
         EXPECT_TRUE(f.LayoutInTableCell);
       }},
      {"centred on the page; 50 % of the margin width; allowincell f; side largest; wrap square",
       Run("<w:pict><v:shape side=\"largest\" o:allowincell=\"f\" style=\"position:absolute;mso-position-horizontal:center;"
           "mso-position-horizontal-relative:page;mso-width-percent:500;mso-width-relative:margin;"
           "mso-wrap-distance-left:9525;rotation:45\"><v:imagedata r:id=\"rIdP\"/><w10:wrap type=\"square\"/>"
           "<o:lock aspectratio=\"t\"/></v:shape></w:pict>"),
       [](const DocumentModel& m) {
         const FloatingObjectProperties& f = Floating(m);
         EXPECT_EQ(f.HorizontalPositionAlignment, HA::Center);
         EXPECT_EQ(f.HorizontalPositionType, HP::Page);
         // mso-width-percent counts tenths of a percent: 500 is 50 %, stored as 50000, the same
         // unit as wp14:pctWidth.
         EXPECT_EQ(f.RelativeWidth, 50000);
         EXPECT_EQ(f.RelativeWidthFrom, 0);
         EXPECT_FALSE(f.LayoutInTableCell);
         EXPECT_EQ(f.TextWrapSide, FloatingObjectTextWrapSide::Largest);
         EXPECT_EQ(f.TextWrapType, FloatingObjectTextWrapType::Square);
         // A wrap distance without a unit is read as EMU: 9525 / 635 = 15 twips.
         EXPECT_EQ(f.LeftDistance, 15);
         EXPECT_TRUE(f.LockAspectRatio);
         // VML gives degrees, and the model keeps the sixty-thousandths of DrawingML: 45 * 60000 =
         // 2700000.
         EXPECT_EQ(Object(m).Shape.Rotation, 45 * 60000);
       }},
      {"a WMF is drawn at its style's 50 pt x 20 pt", VmlPicture("width:50pt;height:20pt", "rIdW"),
       [](const DocumentModel& m) {
         ASSERT_EQ(m.InlinePictures.size(), 1u);
         const OfficeImage& sized = m.Images[Picture(m).ImageIndex];
         EXPECT_EQ(sized.RawFormat, OfficeImageFormat::Wmf);
         // For a metafile the image itself takes the size of the style, 50 pt = 1000 and 20 pt =
         // 400 twips. The scale therefore stays at 100 %, unlike a PNG, which keeps its size and
         // is scaled. One twip is allowed for rounding.
         EXPECT_NEAR(sized.SizeInTwips().Width, 1000, 1);
         EXPECT_NEAR(sized.SizeInTwips().Height, 400, 1);
         EXPECT_FLOAT_EQ(Picture(m).ScaleX, 100.0f);
       }},
      {"a WMF with an empty style is inserted at its header's 1 in x 0.5 in", VmlPicture("", "rIdW"),
       [](const DocumentModel& m) {
         ASSERT_EQ(m.InlinePictures.size(), 1u);
         // The header's box of 1000 x 500 at 1000 units per inch gives 1440 x 720 twips.
         EXPECT_EQ(Picture(m).OriginalSize, (Size32{1440, 720}));
         EXPECT_FLOAT_EQ(Picture(m).ScaleY, 100.0f);
       }},
      {"an object's preview picture is inline; its OLEObject is skipped",
       Run("<w:object><v:shape style=\"width:72pt;height:72pt\"><v:imagedata r:id=\"rIdP\"/></v:shape>"
           "<o:OLEObject Type=\"Embed\" ProgID=\"Package\" r:id=\"rIdP\"/></w:object>"),
       [](const DocumentModel& m) {
         // The OLEObject names the same PNG relation, so a second picture here would mean that it
         // had been read as one.
         ASSERT_EQ(m.InlinePictures.size(), 1u);
         EXPECT_FLOAT_EQ(Picture(m).ScaleX, 100.0f);
       }},
      {"without inline pictures a VML picture is a space", VmlPicture("width:72pt"),
       [](const DocumentModel& m) {
         // Floating objects are allowed in this case, but the shape is not positioned absolutely,
         // so that does not help it and the space takes its place.
         EXPECT_TRUE(m.InlinePictures.empty());
         EXPECT_EQ(Story(m.MainPieceTable()), u" ");
       },
       "", {false, false, true}},
      {"without floating objects an absolute VML picture is dropped", VmlPicture("position:absolute;width:72pt"),
       [](const DocumentModel& m) {
         // VML differs from DrawingML here: an anchored drawing falls back to an inline picture
         // under the same options, whereas the absolute shape disappears.
         EXPECT_TRUE(m.InlinePictures.empty());
         EXPECT_TRUE(m.FloatingObjects.empty());
       },
       "", {false, true, false}},
      // VML text boxes.
      {"a VML text box 200 pt x 100 pt with a 0.75 pt black outline; stroked f gives none",
       VmlTextBox("position:absolute;width:200pt;height:100pt") +
           VmlTextBox("position:absolute;width:10pt;height:10pt", "", " stroked=\"f\" fillcolor=\"#4f81bd [3204]\""),
       [](const DocumentModel& m) {
         ASSERT_EQ(m.FloatingObjects.size(), 2u);
         EXPECT_TRUE(Object(m).IsTextBox);
         // 200 pt * 20 = 4000 and 100 pt * 20 = 2000 twips.
         EXPECT_EQ(Floating(m).ActualSize, (Size32{4000, 2000}));
         // The shape says nothing about its stroke, so this is the VML default: black and 0.75 pt
         // wide, which is 15 twips. It takes stroked="f" to get rid of it, as the second box
         // shows.
         EXPECT_EQ(Object(m).Shape.OutlineColor, 0xFF000000u);
         EXPECT_EQ(Object(m).Shape.OutlineWidth, 15);
         EXPECT_EQ(Story(*Object(m).TextBoxContent), u"onetwo");
         EXPECT_EQ(Object(m, 1).Shape.OutlineColor, 0u);
         // The bracketed number behind the hex colour is ignored and the colour becomes opaque.
         EXPECT_EQ(Object(m, 1).Shape.FillColor, 0xFF4F81BDu);
       }},
      {"inset 1mm,2mm,3mm,4mm gives 56, 113, 170 and 226 twips", VmlTextBox("position:absolute", " inset=\"1mm,2mm,3mm,4mm\""),
       [](const DocumentModel& m) {
         const TextBoxProperties& b = Object(m).TextBox;
         // 1 mm is about 56.69 twips and the result is cut off, not rounded: 56.69 gives 56,
         // 113.39 gives 113, 170.08 gives 170 and 226.77 gives 226.
         EXPECT_EQ(b.LeftMargin, 56);
         EXPECT_EQ(b.TopMargin, 113);
         EXPECT_EQ(b.RightMargin, 170);
         EXPECT_EQ(b.BottomMargin, 226);
       }},
      {"inset 0,0 keeps the defaults on the right and bottom; six values use four; negatives take the default",
       VmlTextBox("", " inset=\"0,0\"") + VmlTextBox("", " inset=\"1pt,-2pt,3pt,4pt,5pt,6pt\""),
       [](const DocumentModel& m) {
         // Both boxes have an empty style and are still found among the floating objects, so a VML
         // text box floats without position:absolute.
         const TextBoxProperties& a = Object(m, 0).TextBox;
         // The values come in the order left, top, right, bottom. The missing ones take the
         // defaults of 144 for the sides and 72 for top and bottom.
         EXPECT_EQ((std::vector<int32_t>{a.LeftMargin, a.TopMargin, a.RightMargin, a.BottomMargin}),
                   (std::vector<int32_t>{0, 0, 144, 72}));
         // 1, 3 and 4 pt give 20, 60 and 80. The negative top falls back to its default of 72, and
         // the fifth and sixth values are ignored.
         const TextBoxProperties& b = Object(m, 1).TextBox;
         EXPECT_EQ((std::vector<int32_t>{b.LeftMargin, b.TopMargin, b.RightMargin, b.BottomMargin}),
                   (std::vector<int32_t>{20, 72, 60, 80}));
       }},
      {"mso-fit-shape-to-text t resizes to the text, f does not; v-text-anchor and wrap style reach the box",
       VmlTextBox("position:absolute;v-text-anchor:middle;mso-wrap-style:none", " style=\"layout-flow:vertical;mso-fit-shape-to-text:t\"") +
           VmlTextBox("position:absolute", " style=\"mso-fit-shape-to-text:f\""),
       [](const DocumentModel& m) {
         // The fitting is set in the style of v:textbox, behind another key, while the anchor and
         // the wrap style come from the style of the shape. Both styles have to reach the same
         // box.
         EXPECT_TRUE(Object(m, 0).TextBox.ResizeShapeToFitText);
         EXPECT_EQ(Object(m, 0).TextBox.VerticalAlignment, VerticalAlignment::Center);
         EXPECT_FALSE(Object(m, 0).TextBox.WrapText);
         EXPECT_FALSE(Object(m, 1).TextBox.ResizeShapeToFitText);
       }},
  };
}

// Runs each entry of Cases() through the reader. To add a rule, add an entry there; the name
// appears in the failure message through SCOPED_TRACE.
TEST(DocxDrawing, ElementRules) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh model for each case, so pictures, objects and images are counted from 0.
    DocumentModel model;
    // The capabilities must be set before Load(), because they decide while reading whether a
    // picture is inserted, moved into the text or replaced.
    model.DocumentCapabilities.InlinePicturesAllowed = c.options.inlinePictures;
    model.DocumentCapabilities.FloatingObjectsAllowed = c.options.floatingObjects;
    const std::string error = Load(model, DrawingPackage(c.body), c.options.ignoreParseErrors);
    // EXPECT and not ASSERT, so that one failing case does not hide the ones after it.
    EXPECT_EQ(error, c.error);
    // After a failed load the model may be half filled, so the check is left out. A load that
    // succeeds where an error was expected has already failed above.
    if (c.check && error.empty()) c.check(model);
  }
}

TEST(DocxDrawing, HeaderPictureComesThroughTheHeadersRelations) {
  // rIdP is defined in the relations of header1.xml and not in those of the document. If the
  // reader looked the id up in the document's relations, it would find no picture.
  Package package;
  package.extra["word/_rels/document.xml.rels"] =
      Relations("<Relationship Id=\"rIdH\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "header\" Target=\"header1.xml\"/>");
  package.extra["word/_rels/header1.xml.rels"] = Relations(Relation("rIdP", "media/p.png"));
  package.extra["word/media/p.png"] = Png();
  package.extra["word/header1.xml"] = std::string("<w:hdr ") + kNamespaces + ">" +
                                      Inline(Extent("914400", "914400") + Graphic(Pic())) + "</w:hdr>";
  // The sectPr ties the header to the section through rIdH, the one relation the document part
  // has.
  const std::string xml = std::string("<?xml version=\"1.0\"?><w:document ") + kNamespaces + "><w:body>" + P("body") +
                          "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/></w:sectPr></w:body></w:document>";
  DocumentModel model;
  ASSERT_EQ(Load(model, Build(package, &xml)), "");
  // Pictures are listed in the model whichever story holds them, so this does not show where the
  // picture went; the dump checks below do.
  ASSERT_EQ(model.InlinePictures.size(), 1u);
  EXPECT_EQ(model.Images[model.InlinePictures[0].ImageIndex].RawFormat, OfficeImageFormat::Png);
  const std::string dump = DumpDocument(model);
  // A header reference of type "default" is the odd page header in the model.
  EXPECT_NE(dump.find("header odd"), std::string::npos) << dump;
  EXPECT_NE(dump.find("InlinePicture"), std::string::npos) << dump;
}

TEST(DocxDrawing, TextBoxCutOffByDamageKeepsTheMainStory) {
  // The document part is cut inside the text box.
  Package package;
  package.extra["word/_rels/document.xml.rels"] = Relations(Relation("rIdP", "media/p.png"));
  // Ends in the middle of a word, with every element from w:document down to w:t still open.
  std::string xml = std::string("<?xml version=\"1.0\"?><w:document ") + kNamespaces + "><w:body>" + P("before") +
                    "<w:p><w:r><w:drawing><wp:anchor>" + Extent("914400", "914400") +
                    "<a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>ins";
  DocumentModel model;
  // The returned error is left unchecked on purpose of this test's scope: it asks just what the
  // model holds after the damage.
  Load(model, Build(package, &xml));
  EXPECT_NE(Story(model.MainPieceTable()).find(u"before"), std::u16string::npos);
  // The box was never closed, so no half-read object may stay behind, while the paragraph before
  // it survives.
  EXPECT_TRUE(model.FloatingObjects.empty());
}

// Fidelity --------------------------------------------------------------------------------

TEST(DocxDrawingFidelity, PythonDocxInlinePictureAtTwoInchesByOne) {
  // The tools are optional on a build machine, so their absence skips the test and does not fail
  // it.
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed";
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir("docx_drawing");
  // The density of 96 gives the 96 pixels a natural size of 1 inch, which the scale of 200 x 100
  // and the size of 1440 x 1440 below depend on.
  ASSERT_EQ(RunShell("convert -size 96x96 -density 96 -units PixelsPerInch xc:blue " + (dir / "p.png")), 0);
  ASSERT_EQ(RunShell(kPython + " -c 'import docx, sys; from docx.shared import Inches; d = docx.Document(); "
                               "d.add_picture(sys.argv[1], width=Inches(2), height=Inches(1)); d.save(sys.argv[2])' " +
                     (dir / "p.png") + " " + (dir / "p.docx")),
            0);
  DocumentModel model;
  ASSERT_EQ(Load(model, ReadFileBytes(dir / "p.docx")), "");
  ASSERT_EQ(model.InlinePictures.size(), 1u);
  const InlinePicture& picture = model.InlinePictures[0];
  EXPECT_FLOAT_EQ(picture.ScaleX, 200.0f);
  EXPECT_FLOAT_EQ(picture.ScaleY, 100.0f);
  const OfficeImage& image = model.Images[picture.ImageIndex];
  EXPECT_EQ(image.RawFormat, OfficeImageFormat::Png);
  EXPECT_EQ(image.SizeInPixels, (Size32{96, 96}));
  // Compares with the source file itself, so the picture must come through python-docx and the
  // reader unchanged.
  EXPECT_EQ(image.Bytes, ReadFileBytes(dir / "p.png"));
  const std::string dump = DumpDocument(model);
  EXPECT_NE(dump.find("picture 0 image=0 scale=200x100 size=1440x1440"), std::string::npos) << dump;

  // Painted offscreen with the document view's picture decoder, the page
  // shows the picture as a 192 x 96 pixel blue block.
  DocumentLayout layout(model, &ktv::docview::DecodeDocumentPicture);
  // The pages have to be laid out before they can be counted or painted.
  layout.LayoutAll();
  ASSERT_GE(layout.PageCount(), 1);
  const LayoutPage& page = layout.Page(0);
  // One pixel for each layout unit. At this size 2 inches are expected to cover 192 pixels, so the
  // layout works at 96 units per inch.
  QImage canvas(int(page.size.width()), int(page.size.height()), QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    // The inner scope ends the painter before the pixels are read back.
    QPainter painter(&canvas);
    PaintPage(painter, page);
  }
  // The bounding box starts inside out, so the first blue pixel sets all four edges. If none is
  // found, right stays -1 and the assertion below reports it.
  int left = canvas.width(), top = canvas.height(), right = -1, bottom = -1;
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x)
      if (canvas.pixel(x, y) == qRgb(0, 0, 255)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, 0) << "no blue pixel on the page";
  // Both edges are inclusive, hence the + 1. Two pixels of tolerance leave room for blended edges,
  // which are not pure blue.
  EXPECT_NEAR(right - left + 1, 192, 2);
  EXPECT_NEAR(bottom - top + 1, 96, 2);
}

// The objects of LibreOffice's fixture, through either syntax.
void ExpectLibreOfficeObjects(const std::string& dump, const DocumentModel& model) {
  // Stops this helper alone when it fails; the caller goes on with its next file. The count also
  // guards the two indexed accesses below.
  ASSERT_EQ(model.FloatingObjects.size(), 2u) << dump;
  const FloatingObject& picture = model.FloatingObjects[0];
  EXPECT_FALSE(picture.IsTextBox);
  EXPECT_EQ(model.Images[picture.ImageIndex].RawFormat, OfficeImageFormat::Png);
  EXPECT_EQ(picture.Properties.Offset, (Point32{1440, 720}));
  // The offset has to match exactly, but the sizes may differ by 2 twips to allow for rounding in
  // the file.
  EXPECT_NEAR(picture.Properties.ActualSize.Width, 2880, 2);
  EXPECT_NEAR(picture.Properties.ActualSize.Height, 1440, 2);
  EXPECT_EQ(picture.Properties.TextWrapType, FloatingObjectTextWrapType::Square);
  const FloatingObject& box = model.FloatingObjects[1];
  EXPECT_TRUE(box.IsTextBox);
  EXPECT_NEAR(box.Properties.ActualSize.Width, 2880, 2);
  ASSERT_TRUE(box.TextBoxContent);
  // Story() puts nothing between paragraphs, so the sentences run together here and in the main
  // story below. That also shows that the box text has not leaked into the main text.
  EXPECT_EQ(Story(*box.TextBoxContent), u"First box paragraphSecond box paragraph");
  EXPECT_EQ(Story(model.MainPieceTable()), u"Before the picture.Before the text box.After both.");
}

TEST(DocxDrawingFidelity, LibreOfficeFloatingPictureAndTextBoxInBothSyntaxes) {
  // One set of expectations for both files: the DrawingML and the VML form of the same content
  // must lead to the same objects.
  for (const char* name : {"drawings-floating.docx", "drawings-vml.docx"}) {
    SCOPED_TRACE(name);
    DocumentModel model;
    ASSERT_EQ(Load(model, ReadFileBytes(kData + name)), "");
    ExpectLibreOfficeObjects(DumpDocument(model), model);
  }
}

TEST(DocxDrawingFidelity, PandocFindsTheSameImages) {
  if (!HaveTool("pandoc")) GTEST_SKIP() << "pandoc is not installed";
  if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  const std::string file = kData + "drawings-floating.docx";
  // The native format prints pandoc's document tree as text, in which the images can be found by
  // pattern.
  const std::string native = CommandOutput("pandoc -f docx -t native " + file);
  // Each Image of pandoc's reading names its media part; ours are the images of the cache.
  std::vector<std::string> media;
  // Captures the path of an image target, such as media/ followed by the file name. It is relative
  // to word/, which is added back for unzip below.
  const std::regex image("\\( \"(media/[^\"]+)\"");
  for (auto it = std::sregex_iterator(native.begin(), native.end(), image); it != std::sregex_iterator(); ++it)
    media.push_back((*it)[1]);
  DocumentModel model;
  ASSERT_EQ(Load(model, ReadFileBytes(file)), "");
  // pandoc lists images by use and the cache holds distinct pictures, so the counts agree as long
  // as the fixture uses each picture once. ASSERT keeps the loop below within the cache.
  ASSERT_EQ(int(media.size()), model.Images.Count()) << native;
  for (size_t i = 0; i < media.size(); ++i) {
    const std::string bytes = CommandOutput("unzip -p " + file + " word/" + media[i]);
    // Matches by position: the i-th image of the text must be the i-th in the cache, so images
    // have to be cached in reading order.
    const OfficeImage& ours = model.Images[int32_t(i)];
    EXPECT_EQ(std::string(ours.Bytes.begin(), ours.Bytes.end()), bytes) << media[i];
  }
}

}  // namespace
