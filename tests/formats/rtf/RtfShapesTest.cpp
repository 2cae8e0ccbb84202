// Shapes: floating pictures and text boxes, their properties, the inline
// fallback, the page background, picture properties and metafiles.
#include "RtfTestSupport.h"

#include "support/ExternalTools.h"

#include <gtest/gtest.h>

using namespace rtf_test;
using namespace richedit;

namespace {

// Builds small RTF strings around shapes and pictures, loads them, and compares the resulting
// model with sizes and indices worked out by hand. LoadBody supplies the outer group, PictureShape
// the nested shape groups, and the tests then read FloatingObjects, InlinePictures, Images and the
// story text, where each anchor or inline picture shows as "#". Positions and sizes are in twips
// (1440 to the inch), while many shape properties arrive in EMU, 635 to the twip. LoadBody puts
// nothing between "\rtf1" and the body, so a body must not start with a digit, which would extend
// the keyword's number. Tests that need a generated PNG skip when it comes back empty.
Loaded LoadBody(const std::string& body) { return Load("{\\rtf1" + body + "}"); }

// 192 x 96 pixels at 96 per inch is 2 x 1 inches, so the natural size expected below is 2880 x
// 1440 twips. The result is empty when the tool cannot run, and callers must test for that.
std::vector<uint8_t> RedPng() { return MagickImage("-size 192x96 xc:red -units PixelsPerInch -density 96", "red.png"); }

// The keywords follow "\shpinst" directly, so they must be empty or begin with a backslash. The
// extra properties come before "pib", which holds the picture itself. The space after "\pngblip"
// ends the keyword, so the first hex digits are not taken as part of it.
std::string PictureShape(const std::string& hexPng, const std::string& keywords, const std::string& properties = "") {
  return "{\\shp{\\*\\shpinst" + keywords + properties + "{\\sp{\\sn pib}{\\sv {\\pict\\pngblip " + hexPng + "}}}}}";
}

// The comparison adds 1 for a match and 0 otherwise.
int CountRuns(const PieceTable& table, RunKind kind) {
  int n = 0;
  for (const Run& run : table.Runs()) n += run.Kind == kind;
  return n;
}

std::string FixturePath(const std::string& name) { return std::string(KTV_TEST_DATA) + "/rtf/" + name; }

}  // namespace

TEST(RtfShapes, FloatingPicturesRotationAndInlineFallback) {
  const std::vector<uint8_t> png = RedPng();
  if (png.empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  const std::string hex = Hex(png);
  // A rectangle of 1 x 0.5 inches, half the picture's natural size, so that the shown size and the
  // original size cannot be confused.
  const std::string rect = "\\shpleft0\\shptop0\\shpright1440\\shpbottom720";
  // The same bytes go in as a plain shape, a turned shape and an ordinary inline picture. The
  // rotation is in 1/65536 degree: 5898240 / 65536 = 90.
  const Loaded loaded = LoadBody("a" + PictureShape(hex, rect) +
                                 PictureShape(hex, rect, "{\\sp{\\sn rotation}{\\sv 5898240}}") +
                                 "{\\pict\\pngblip " + hex + "}b");
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& m = *loaded.model;
  // Only the two shapes float; the third picture is inline.
  ASSERT_EQ(m.FloatingObjects.size(), 2u);
  // The same picture three times is one image.
  EXPECT_EQ(m.Images.Count(), 1);
  const FloatingObject& plain = m.FloatingObjects[0];
  EXPECT_FALSE(plain.IsTextBox);
  EXPECT_EQ(plain.ImageIndex, 0);
  EXPECT_EQ(plain.Properties.ActualSize, (Size32{1440, 720}));
  EXPECT_EQ(plain.Properties.Offset, (Point32{0, 0}));
  EXPECT_EQ(plain.OriginalSize, (Size32{2880, 1440}));
  const FloatingObject& turned = m.FloatingObjects[1];
  // A quarter turn swaps width and height while the centre stays put. The 1440 x 720 rectangle at
  // 0,0 has its centre at 720,360, so a 720 x 1440 box around it starts at 360,-360.
  EXPECT_EQ(turned.Properties.ActualSize, (Size32{720, 1440}));
  EXPECT_EQ(turned.Properties.Offset, (Point32{360, -360}));
  // The model counts 60000 to the degree, unlike the 65536 of the file.
  EXPECT_EQ(turned.Shape.Rotation, 90 * 60000);
  EXPECT_EQ(CountRuns(loaded.Main(), RunKind::FloatingObjectAnchor), 2);
  // Two anchors and one inline picture give three "#", with no paragraph break among them.
  EXPECT_EQ(StoryText(loaded.Main()), "a###b");

  // Without positioning, or where the model takes no floating objects, the
  // picture goes inline and the paragraph ends after it.
  const Loaded inlined = LoadBody("a" + PictureShape(hex, "") + "b");
  ASSERT_EQ(inlined.error, "");
  EXPECT_TRUE(inlined.model->FloatingObjects.empty());
  ASSERT_EQ(inlined.model->InlinePictures.size(), 1u);
  EXPECT_EQ(StoryText(inlined.Main()), "a#\nb");
  // Here the shape does state a rectangle, so the capability switch alone sends the picture
  // inline.
  const Loaded forbidden = LoadWith("{\\rtf1 a" + PictureShape(hex, rect) + "b}", nullptr, [](DocumentModel& model) {
    model.DocumentCapabilities.FloatingObjectsAllowed = false;
  });
  EXPECT_TRUE(forbidden.model->FloatingObjects.empty());
  EXPECT_EQ(forbidden.model->InlinePictures.size(), 1u);
  EXPECT_EQ(StoryText(forbidden.Main()), "a#\nb");
  // A shape without a readable picture, and a line shape, are dropped.
  const Loaded dropped = LoadBody("a{\\shp{\\*\\shpinst" + rect + "{\\sp{\\sn pib}{\\sv {\\pict\\pngblip 0102}}}}}"
                                  "{\\shp{\\*\\shpinst" + rect + "{\\sp{\\sn shapeType}{\\sv 20}}}}b");
  EXPECT_TRUE(dropped.model->FloatingObjects.empty());
  EXPECT_EQ(StoryText(dropped.Main()), "ab");
}

TEST(RtfShapes, TextBoxes) {
  // The first box has no position keywords and still floats, unlike a picture without them. Its
  // "\shprslt" text must not reach the story. The second box gives its properties after its text,
  // so they have to apply in that order too.
  const Loaded loaded = LoadBody("a{\\shp{\\*\\shpinst{\\shptxt T\\par}}{\\*\\shprslt dropped}}b"
                                 "{\\shp{\\*\\shpinst\\shpleft0\\shpright100{\\shptxt {\\b bold}\\par two\\par}"
                                 "{\\sp{\\sn dxTextLeft}{\\sv 635000}}{\\sp{\\sn WrapText}{\\sv 2}}}}");
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& m = *loaded.model;
  ASSERT_EQ(m.FloatingObjects.size(), 2u);
  ASSERT_TRUE(m.FloatingObjects[0].IsTextBox);
  // The content is reached through a pointer, so it is asserted before the next line dereferences
  // it.
  ASSERT_TRUE(m.FloatingObjects[0].TextBoxContent);
  // The closing "\par" ends the last paragraph of the box and does not add an empty one.
  EXPECT_EQ(StoryText(*m.FloatingObjects[0].TextBoxContent), "T");
  EXPECT_EQ(StoryText(*m.FloatingObjects[1].TextBoxContent), "bold\ntwo");
  // 635000 EMU / 635 = 1000 twips.
  EXPECT_EQ(m.FloatingObjects[1].TextBox.LeftMargin, 1000);
  EXPECT_FALSE(m.FloatingObjects[1].TextBox.WrapText);
  // Each box leaves one anchor in the main story, and its own text stays out of it.
  EXPECT_EQ(StoryText(loaded.Main()), "a#b#");
}

TEST(RtfShapes, Properties) {
  const std::vector<uint8_t> png = RedPng();
  if (png.empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  const std::string hex = Hex(png);
  // Loads one shape and hands back its object by value, since the loaded document dies with the
  // call. The rectangle keeps the picture floating; without it the picture would go inline. The
  // checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
  // value, so a failed load yields a default object instead of reading past an empty vector.
  auto object = [&](const std::string& keywords, const std::string& properties) {
    const Loaded loaded = LoadBody(PictureShape(hex, "\\shpleft0\\shpright10" + keywords, properties));
    EXPECT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.model->FloatingObjects.size(), 1u) << keywords << properties;
    return loaded.model->FloatingObjects.empty() ? FloatingObject{} : std::move(loaded.model->FloatingObjects[0]);
  };
  using W = FloatingObjectTextWrapType;
  EXPECT_EQ(object("\\shpwr3", "").Properties.TextWrapType, W::None);
  EXPECT_EQ(object("\\shpwr0", "").Properties.TextWrapType, W::None);
  EXPECT_EQ(object("\\shpwr4", "").Properties.TextWrapType, W::Tight);
  // Four keywords at once: square wrapping makes the "below text" flag ineffective, while the side
  // and the z-order are kept.
  const FloatingObject square = object("\\shpwr2\\shpfblwtxt1\\shpwrk2\\shpz7", "");
  EXPECT_EQ(square.Properties.TextWrapType, W::Square);
  EXPECT_FALSE(square.Properties.IsBehindDoc);
  EXPECT_EQ(square.Properties.TextWrapSide, FloatingObjectTextWrapSide::Right);
  EXPECT_EQ(square.Properties.ZOrder, 7);
  // The same flag without a wrapping keyword does put the shape behind the text.
  EXPECT_TRUE(object("\\shpfblwtxt1", "").Properties.IsBehindDoc);
  // 9 is no known side, so the result is Both.
  EXPECT_EQ(object("\\shpwrk9", "").Properties.TextWrapSide, FloatingObjectTextWrapSide::Both);

  // Defaults: 114305 EMU left and right, the model's top; outline 9525 EMU black unless a picture frame.
  const FloatingObject plain = object("", "");
  // 114305 / 635 is just over 180 twips, and the outline's 9525 / 635 is exactly 15.
  EXPECT_EQ(plain.Properties.LeftDistance, 180);
  EXPECT_EQ(plain.Properties.RightDistance, 180);
  // The "Use" flags tell a value that was set from one left to the model, so a false flag means
  // that the reader wrote nothing.
  EXPECT_FALSE(plain.Properties.UseTopDistance());
  EXPECT_EQ(plain.Shape.OutlineWidth, 15);
  EXPECT_EQ(plain.Shape.OutlineColor, 0xFF000000u);
  const FloatingObject frame = object("", "{\\sp{\\sn shapeType}{\\sv 75}}");
  EXPECT_FALSE(frame.Shape.UseOutlineWidth());
  EXPECT_FALSE(frame.Shape.UseOutlineColor());

  // The colours hold red in the low byte: 255 is red and becomes 0xFFFF0000, while 16711680
  // (0xFF0000) is blue and becomes 0xFF0000FF. The values 9 for "posv" and 42 for "posrelv" are
  // out of range on purpose.
  const FloatingObject colours = object("", "{\\sp{\\sn lineColor}{\\sv 255}}{\\sp{\\sn fillColor}{\\sv 16711680}}"
                                            "{\\sp{\\sn dyWrapDistTop}{\\sv 63500}}{\\sp{\\sn posh}{\\sv 2}}"
                                            "{\\sp{\\sn posrelh}{\\sv 1}}{\\sp{\\sn posv}{\\sv 9}}{\\sp{\\sn posrelv}{\\sv 42}}"
                                            "{\\sp{\\sn pctHoriz}{\\sv 50}}{\\sp{\\sn sizerelh}{\\sv 3}}"
                                            "{\\sp{\\sn pctVert}{\\sv 25}}");
  EXPECT_EQ(colours.Shape.OutlineColor, 0xFFFF0000u);
  EXPECT_EQ(colours.Shape.FillColor, 0xFF0000FFu);
  // 63500 EMU / 635 = 100 twips.
  EXPECT_EQ(colours.Properties.TopDistance, 100);
  EXPECT_EQ(colours.Properties.HorizontalPositionAlignment, ShapeHorizontalAlignment::Center);
  EXPECT_EQ(colours.Properties.HorizontalPositionType, ShapeHorizontalPositionType::Page);
  // Unknown alignment and position codes leave the property unset instead of storing a made-up
  // value.
  EXPECT_FALSE(colours.Properties.UseVerticalPositionAlignment());
  EXPECT_FALSE(colours.Properties.UseVerticalPositionType());
  // The percentage is stored times 100: 50 becomes 5000.
  EXPECT_EQ(colours.Properties.RelativeWidth, 5000);
  EXPECT_EQ(colours.Properties.RelativeWidthFrom, 3);
  EXPECT_EQ(colours.Properties.RelativeHeightFrom, 1);  // the page without "sizerelv"
  // "fFilled" 0 comes before the colour and still wins, so the decision cannot be taken while the
  // properties are being read one by one.
  const FloatingObject unfilled = object("", "{\\sp{\\sn fFilled}{\\sv 0}}{\\sp{\\sn fillColor}{\\sv 255}}"
                                             "{\\sp{\\sn fLine}{\\sv 0}}");
  EXPECT_FALSE(unfilled.Shape.UseFillColor());
  EXPECT_FALSE(unfilled.Shape.UseOutlineWidth());

  // Names: an "sv" without "sn" is ignored, a later value replaces, "\u" gives its character.
  const FloatingObject named = object("", "{\\sp{\\sv ignored}}{\\sp{\\sn wzName}{\\sv first}}"
                                          "{\\sp{\\sn wzName}{\\sv Caf\\u233?}}{\\sp{\\sn lineWidth}{\\sv 12x}}");
  EXPECT_EQ(named.Name, u"Caf\u00E9");
  EXPECT_EQ(named.Shape.OutlineWidth, 0);  // an unreadable number is 0

  // Crafted numbers are clamped or ignored.
  const FloatingObject huge = object("\\shpleft-2147483648\\shpright2147483647\\shptop2147483647\\shpbottom-2147483648",
                                     "{\\sp{\\sn rotation}{\\sv -2147483648}}{\\sp{\\sn shapeType}{\\sv 99999999}}"
                                     "{\\sp{\\sn pctHorizPos}{\\sv 2147483647}}{\\sp{\\sn dxWrapDistLeft}{\\sv 99999999999}}");
  EXPECT_EQ(huge.Properties.ActualSize.Width, INT32_MAX);
  EXPECT_EQ(huge.Properties.ActualSize.Height, 1);
  EXPECT_EQ(huge.Properties.PercentOffsetX, INT32_MAX);
  // A number too long for 32 bits reads as 0. It is neither clamped to the maximum nor replaced by
  // the default of 180.
  EXPECT_EQ(huge.Properties.LeftDistance, 0);
}

TEST(RtfShapes, PageBackgroundAndPictureProperties) {
  // The background shape gives only its fill colour to the page. It is marked as a text box and
  // has text, yet neither an object nor the "x" may appear in the document.
  const Loaded background = LoadBody("{\\*\\background{\\shp{\\*\\shpinst{\\sp{\\sn fillColor}{\\sv 255}}"
                                     "{\\sp{\\sn shapeType}{\\sv 202}}{\\shptxt x\\par}}}}a");
  ASSERT_EQ(background.error, "");
  EXPECT_EQ(background.model->DocumentProperties.PageBackColor, 0xFFFF0000u);
  EXPECT_TRUE(background.model->FloatingObjects.empty());
  EXPECT_EQ(StoryText(background.Main()), "a");

  // The background checks above need no picture and so run before the possible skip.
  const std::vector<uint8_t> png = RedPng();
  if (png.empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  const Loaded loaded = LoadBody("{\\pict\\pngblip{\\*\\picprop{\\sp{\\sn fPseudoInline}{\\sv 1}}}"
                                 "{\\*\\dximageuri http://example.org/red.png}" + Hex(png) + "}");
  ASSERT_EQ(loaded.error, "");
  ASSERT_EQ(loaded.model->InlinePictures.size(), 1u);
  EXPECT_TRUE(loaded.model->InlinePictures[0].PseudoInline);
  EXPECT_EQ(loaded.model->Images[0].Uri, u"http://example.org/red.png");
  // 2 x 1 inches at 2540 hundredths of a millimetre to the inch.
  EXPECT_EQ(loaded.model->Images[0].SizeInHundredthsOfMillimeter(), (Size32{5080, 2540}));
}

// Metafiles LibreOffice Draw wrote (tests/data/rtf/make_metafile_fixtures.sh):
// sized from their own headers, in hundredths of a millimetre.
TEST(RtfShapes, LibreOfficeMetafiles) {
  const std::vector<uint8_t> wmf = ktv_test::ReadFileBytes(FixturePath("drawing.wmf"));
  const std::vector<uint8_t> emf = ktv_test::ReadFileBytes(FixturePath("drawing.emf"));
  ASSERT_FALSE(wmf.empty());
  ASSERT_FALSE(emf.empty());
  // The third picture repeats the EMF with stated sizes. It shares the image with the second, so
  // its size and scale have to live in the InlinePicture.
  const Loaded loaded = LoadBody("{\\pict\\wmetafile8 " + Hex(wmf) + "}{\\pict\\emfblip " + Hex(emf) +
                                 "}{\\pict\\emfblip\\picw2540\\pich1270\\picwgoal720\\pichgoal360 " + Hex(emf) + "}");
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& m = *loaded.model;
  ASSERT_EQ(m.InlinePictures.size(), 3u);
  ASSERT_EQ(m.Images.Count(), 2);  // equal bytes are one image
  const OfficeImage& w = m.Images[m.InlinePictures[0].ImageIndex];
  const OfficeImage& e = m.Images[m.InlinePictures[1].ImageIndex];
  EXPECT_EQ(w.RawFormat, OfficeImageFormat::Wmf);
  EXPECT_EQ(e.RawFormat, OfficeImageFormat::Emf);
  EXPECT_EQ(w.Bytes, wmf);  // kept as they are
  // The placeable header's bounds and the EMF frame of the same drawing agree.
  EXPECT_EQ(w.SizeInHundredthsOfMillimeter(), (Size32{4794, 2254}));
  // One unit of tolerance, because the two headers express the same size in different units.
  EXPECT_NEAR(e.SizeInHundredthsOfMillimeter().Width, 4794, 1);
  EXPECT_NEAR(e.SizeInHundredthsOfMillimeter().Height, 2254, 1);
  // 4794 * 1440 / 2540 = 2717.9 and 2254 * 1440 / 2540 = 1277.9, both rounded to the nearest twip.
  EXPECT_EQ(m.InlinePictures[0].OriginalSize, (Size32{2718, 1278}));
  EXPECT_EQ(m.InlinePictures[0].ScaleX, 100);
  // Stated sizes replace the header's; goals give the scales.
  EXPECT_EQ(m.InlinePictures[2].OriginalSize, (Size32{1440, 720}));
  EXPECT_EQ(m.InlinePictures[2].ScaleX, 50);
  EXPECT_EQ(m.InlinePictures[2].ScaleY, 50);
}

// Picture data longer than the reader's blocks, with spaces and line breaks
// between and inside the digit pairs, reads back byte for byte.
TEST(RtfShapes, HexPictureDataAcrossGapsAndBlocks) {
  std::vector<uint8_t> emf = ktv_test::ReadFileBytes(FixturePath("drawing.emf"));
  ASSERT_FALSE(emf.empty());
  // The extra 9000 bytes add 18000 hex digits behind the real metafile. Its header stays intact,
  // so the data is still recognised and the tail must be kept as well.
  for (int i = 0; i < 9000; ++i) emf.push_back(uint8_t(i * 7));
  const std::string hex = Hex(emf);
  std::string gapped;
  for (size_t i = 0; i < hex.size(); ++i) {
    gapped += hex[i];
    // 7 and 11 are odd, so the gaps fall in turn after a full pair and inside one: index 3 ends a
    // pair, index 10 splits one. Index 0 and the multiples of 1500 are even and split a pair each
    // time.
    if (i % 7 == 3) gapped += "\r\n";
    if (i % 11 == 5) gapped += ' ';
    if (i % 1500 == 0) gapped += '\n';
  }
  // The plain digits run first, so a failure with the gapped ones alone points to the handling of
  // the white space.
  for (const std::string& digits : {hex, gapped}) {
    const Loaded loaded = LoadBody("{\\pict\\emfblip " + digits + "}");
    ASSERT_EQ(loaded.error, "");
    ASSERT_EQ(loaded.model->InlinePictures.size(), 1u);
    EXPECT_EQ(loaded.model->Images[loaded.model->InlinePictures[0].ImageIndex].Bytes, emf);
  }
}

// LibreOffice's RTF of a picture frame of 2 x 1 inches and a text box of
// 3 x 0.5 inches (tests/data/rtf/make_shape_fixtures.sh).
TEST(RtfShapes, LibreOfficeFramesAndTextBoxes) {
  const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(FixturePath("shapes.rtf"));
  ASSERT_FALSE(bytes.empty());
  const Loaded loaded = Load(std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& m = *loaded.model;
  ASSERT_EQ(m.FloatingObjects.size(), 2u);
  const FloatingObject& picture = m.FloatingObjects[0];
  ASSERT_FALSE(picture.IsTextBox);
  // 2 x 1 inches in twips. The size comes from the shape and not from the image, which has only 24
  // x 12 pixels.
  EXPECT_EQ(picture.Properties.ActualSize, (Size32{2880, 1440}));
  EXPECT_EQ(m.Images[picture.ImageIndex].SizeInPixels, (Size32{24, 12}));
  EXPECT_EQ(picture.Properties.VerticalPositionType, ShapeVerticalPositionType::Paragraph);
  EXPECT_FALSE(picture.Shape.UseOutlineWidth());  // a picture frame keeps the model's outline
  const FloatingObject& box = m.FloatingObjects[1];
  ASSERT_TRUE(box.IsTextBox);
  // 3 * 1440 = 4320 and 0.5 * 1440 = 720.
  EXPECT_EQ(box.Properties.ActualSize, (Size32{4320, 720}));
  EXPECT_EQ(StoryText(*box.TextBoxContent), "Inside the box");
  // 53975 / 635 = 85, and for the distance below 72390 / 635 = 114.
  EXPECT_EQ(box.TextBox.LeftMargin, 85);  // 53975 EMU
  EXPECT_EQ(box.Properties.TopDistance, 114);  // 72390 EMU
  const std::string text = StoryText(loaded.Main());
  // Only the presence of the words is checked, not their order or the breaks between them.
  for (const char* word : {"Before", "Middle", "After"}) EXPECT_NE(text.find(word), std::string::npos) << text;
}
