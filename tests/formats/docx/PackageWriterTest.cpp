// The package: part order, content types, relationships, headers and
// footers, notes, media, name limits, drawings and the encrypted package.
#include "DocxTestSupport.h"

#include "formats/containers/encryption/OleCryptoContainer.h"
#include "formats/docx/writer/OpenXmlFormat.h"

using namespace richedit;
using namespace docx_test;

// The smallest document still yields seven parts. The comparison is on an ordered vector, so a
// part that moves, disappears or is added fails the test. The content types and the relationships
// of the main document come after the parts they list.
TEST(DocxPackage, AOneParagraphDocumentHasSevenPartsInOrder) {
  DocumentModel model;
  Story(model, model.MainPieceTable()).Text(u"Hello");
  Package package(model);
  EXPECT_EQ(package.Names(), (std::vector<std::string>{"word/document.xml", "word/styles.xml", "word/numbering.xml",
                                                        "word/settings.xml", "_rels/.rels", "[Content_Types].xml",
                                                        "word/_rels/document.xml.rels"}));
  const std::string types = package.Part("[Content_Types].xml");
  // The one Default covers the rels extension, so neither relationship part needs its own entry.
  // The four Overrides match the four XML parts under word/: document, styles, numbering and
  // settings.
  EXPECT_EQ(Count(types, "<Default "), 1u);
  EXPECT_EQ(Count(types, "<Override "), 4u);
  EXPECT_NE(types.find("<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\" />"
                       "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument"
                       ".wordprocessingml.document.main+xml\" />"),
            std::string::npos)
      << types;
  const std::string rels = package.Part("_rels/.rels");
  EXPECT_NE(rels.find("Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                      "Target=\"/word/document.xml\""),
            std::string::npos)
      << rels;
  // Only the shape of the id is checked, not its value. Adding 4 to the match skips Id=" and lands
  // on the R, so the nine characters taken are that R and eight more, which must be upper-case hex
  // digits.
  const size_t id = rels.find("Id=\"R");
  // This has to stop the test: npos + 4 wraps round to 3, and the substr below would then examine
  // unrelated text.
  ASSERT_NE(id, std::string::npos);
  EXPECT_EQ(rels.substr(id + 4, 9).find_first_not_of("R0123456789ABCDEF"), std::string::npos) << rels;
  const std::string document = package.Part("word/document.xml");
  // The namespaces are matched as one unbroken string, so their order and spacing are part of the
  // expected output. Naming wp14 in mc:Ignorable lets a reader that does not know that namespace
  // skip its elements, which the relative sizes of anchored drawings rely on.
  EXPECT_NE(document.find("<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                          "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
                          "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
                          "xmlns:w10=\"urn:schemas-microsoft-com:office:word\" xmlns:v=\"urn:schemas-microsoft-com:vml\" "
                          "xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\" "
                          "mc:Ignorable=\"wp14\"><w:body>"),
            std::string::npos)
      << document;
  // No web setting was set on this model, so the relationship must be missing along with the part.
  EXPECT_EQ(package.Part("word/_rels/document.xml.rels").find("webSettings"), std::string::npos);
}

// Parts that depend on content are added only when something calls for them: a note reference in
// the text for the notes parts, a body margin for the web settings. The page colour adds no part
// and only puts an element in front of the body.
TEST(DocxPackage, NotesWebSettingsAndBackgroundAddTheirParts) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Story story(model, main);
  story.Text(u"text");
  ParagraphProperties centred;
  centred.SetAlignment(ParagraphAlignment::Center);
  SetParagraphProperties(model, story.Current(), centred);
  // This note gets text but no run in the main text refers to it, so it must be left out of the
  // notes part.
  const int32_t unused = model.AddFootNote();
  Story(model, *model.FootNotes[size_t(unused)].Content).Text(u"never referenced");
  const int32_t used = model.AddFootNote();
  Story(model, *model.FootNotes[size_t(used)].Content).Text(u"referenced");
  // The object run ties the text to the note through the index that AddFootNote returned. Without
  // it this note would be dropped just like the one above.
  main.InsertObjectRun(RunKind::FootNote, used, 0, 0);
  const int32_t endNote = model.AddEndNote();
  main.InsertObjectRun(RunKind::EndNote, endNote, 0, 0);
  // Setting the body margins brings in the webSettings part and also a w:divId on the paragraph.
  // The margin of 100 is written as it stands, with no change of unit.
  model.WebSettings.IsBodyMarginsSet = true;
  model.WebSettings.LeftMargin = 100;
  // The top byte is alpha and is dropped, so 0xFF336699 is written as 336699.
  model.DocumentProperties.PageBackColor = 0xFF336699u;
  Package package(model);
  EXPECT_EQ(package.Names(), (std::vector<std::string>{"word/document.xml", "word/styles.xml", "word/numbering.xml",
                                                        "word/settings.xml", "word/footnotes.xml", "word/endnotes.xml",
                                                        "word/webSettings.xml", "_rels/.rels", "[Content_Types].xml",
                                                        "word/_rels/document.xml.rels"}));
  const std::string notes = package.Part("word/footnotes.xml");
  EXPECT_EQ(notes.find("never referenced"), std::string::npos);
  EXPECT_NE(notes.find("<w:footnote w:id=\"1\">"), std::string::npos) << notes;
  const std::string rels = package.Part("word/_rels/document.xml.rels");
  // The relationship order is not the part order. In the package the styles come before the notes,
  // while here the notes lead and the web settings stand between styles and numbering. Offsets are
  // compared, so the text between the entries does not matter.
  const size_t footnotes = rels.find("Id=\"RelFnt1\""), endnotes = rels.find("Id=\"RelEnt1\""),
               styles = rels.find("Id=\"RelStyle1\""), web = rels.find("Id=\"RelWebSettings1\""),
               numbering = rels.find("Id=\"RelNum1\""), settings = rels.find("Id=\"RelSettings1\"");
  EXPECT_TRUE(footnotes < endnotes && endnotes < styles && styles < web && web < numbering && numbering < settings) << rels;
  const std::string types = package.Part("[Content_Types].xml");
  // The content types follow a third order, with footnotes before web settings and web settings
  // before styles, although styles.xml is written to the package ahead of both.
  EXPECT_LT(types.find("/word/footnotes.xml"), types.find("/word/webSettings.xml"));
  EXPECT_LT(types.find("/word/webSettings.xml"), types.find("/word/styles.xml"));
  // The div id of 1 is the value that the w:divId of the paragraph must repeat; the two are
  // checked apart but have to change together.
  EXPECT_NE(package.Part("word/webSettings.xml").find("<w:divs><w:div w:id=\"1\"><w:bodyDiv w:val=\"1\" />"
                                                      "<w:marLeft w:val=\"100\" />"),
            std::string::npos);
  const std::string document = package.Part("word/document.xml");
  EXPECT_NE(document.find("mc:Ignorable=\"wp14\"><w:background w:color=\"336699\" /><w:body>"), std::string::npos);
  // The test set only the alignment on this paragraph, so the divId comes from the writer. It has
  // to follow w:jc, because the schema fixes the order of the children of w:pPr.
  EXPECT_NE(document.find("<w:pPr><w:jc w:val=\"center\" /><w:divId w:val=\"1\" /></w:pPr>"), std::string::npos) << document;

  // No referenced note: no notes part, no relationship.
  DocumentModel plain;
  Story(plain, plain.MainPieceTable()).Text(u"x");
  // AddFootNote runs inside the subscript, so the note exists before its element is read. No
  // object run follows, which leaves the note without a reference.
  Story(plain, *plain.FootNotes[size_t(plain.AddFootNote())].Content).Text(u"orphan");
  Package unreferenced(plain);
  EXPECT_FALSE(unreferenced.Has("word/footnotes.xml"));
  EXPECT_EQ(unreferenced.Part("word/_rels/document.xml.rels").find("RelFnt1"), std::string::npos);
}

// Headers and footers are written ahead of the main document, each numbered from 1 within its own
// kind. Pictures are shared inside one part but not between parts: the same image becomes image1
// for the body and image2 for the header, each with a relationship in the part that uses it.
TEST(DocxPackage, HeadersAndFootersAreNumberedPartsWithTheirOwnPictures) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Story(model, main).Text(u"body");
  const int32_t png = AddImage(model, MakePng(2, 1), OfficeImageFormat::Png, 2, 1);
  InsertInlinePicture(model, main, png, {1440, 720});
  InsertInlinePicture(model, main, png, {720, 360});  // the same picture again: one media file
  Section& section = model.Sections[0];
  // A header linked to the previous section is not written and takes no number. That is why the
  // odd header added next becomes header1.xml and no reference of type first appears.
  model.AddHeader(section, HeaderFooterType::First).LinkedToPrevious = true;
  // Odd pages are the default kind in WordprocessingML, so this header is referenced with
  // w:type="default".
  HeaderFooter& odd = model.AddHeader(section, HeaderFooterType::Odd);
  Story(model, *odd.Content).Text(u"Header text");
  InsertInlinePicture(model, *odd.Content, png, {1440, 720});
  HeaderFooter& footer = model.AddFooter(section, HeaderFooterType::Even);
  Story(model, *footer.Content).Text(u"Footer text");
  Package package(model);
  // Media files come first, then each header or footer, followed by its relationships if it has
  // some. The footer holds no picture and therefore has no rels part.
  EXPECT_EQ(package.Names(),
            (std::vector<std::string>{"media/image1.png", "media/image2.png", "word/header1.xml",
                                      "word/_rels/header1.xml.rels", "word/footer1.xml", "word/document.xml",
                                      "word/styles.xml", "word/numbering.xml", "word/settings.xml", "_rels/.rels",
                                      "[Content_Types].xml", "word/_rels/document.xml.rels"}));
  const std::string document = package.Part("word/document.xml");
  // Both body pictures point at the same relationship, so the repeated image costs one media file
  // and one relationship.
  EXPECT_EQ(Count(document, "r:embed=\"Relimage1\""), 2u) << document;
  EXPECT_NE(document.find("<w:sectPr><w:headerReference w:type=\"default\" r:id=\"RelHdr1\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" />"
                          "<w:footerReference w:type=\"even\" r:id=\"RelFtr1\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" />"),
            std::string::npos)
      << document;
  EXPECT_EQ(document.find("w:type=\"first\""), std::string::npos);
  const std::string headerRels = package.Part("word/_rels/header1.xml.rels");
  // The header part lists only its own picture; the one used by the body belongs to the document
  // relationships.
  EXPECT_EQ(Count(headerRels, "<Relationship "), 1u);
  EXPECT_NE(headerRels.find("Id=\"Relimage2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                            "image\" Target=\"/media/image2.png\""),
            std::string::npos)
      << headerRels;
  EXPECT_NE(package.Part("word/header1.xml").find("r:embed=\"Relimage2\""), std::string::npos);
  const std::string rels = package.Part("word/_rels/document.xml.rels");
  // Picture targets begin with a slash and are resolved from the package root, while header1.xml
  // and footer1.xml are relative to word/, the folder of the main document. Changing one form to
  // the other would point at a different place.
  EXPECT_NE(rels.find("<Relationship Id=\"Relimage1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships/image\" Target=\"/media/image1.png\" />"
                      "<Relationship Id=\"RelHdr1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships/header\" Target=\"header1.xml\" />"
                      "<Relationship Id=\"RelFtr1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships/footer\" Target=\"footer1.xml\" />"),
            std::string::npos)
      << rels;
  const std::string types = package.Part("[Content_Types].xml");
  EXPECT_NE(types.find("<Default Extension=\"png\" ContentType=\"image/png\" />"), std::string::npos);
  // Two png files are stored, yet the extension may be declared only once, since content types
  // must not repeat a Default for the same extension.
  EXPECT_EQ(Count(types, "Extension=\"png\""), 1u);
  EXPECT_LT(types.find("/word/header1.xml"), types.find("/word/footer1.xml"));
  EXPECT_LT(types.find("/word/footer1.xml"), types.find("/word/styles.xml"));
  // The stored picture must equal the source byte for byte, so it is copied and not encoded again.
  EXPECT_EQ(package.Bytes("media/image1.png"), MakePng(2, 1));

  // A picture in a note is related from the notes part.
  DocumentModel noted;
  Story(noted, noted.MainPieceTable()).Text(u"x");
  const int32_t note = noted.AddFootNote();
  InsertInlinePicture(noted, *noted.FootNotes[size_t(note)].Content, AddImage(noted, MakePng(1, 1), OfficeImageFormat::Png),
                      {100, 100});
  noted.MainPieceTable().InsertObjectRun(RunKind::FootNote, note, 0, 0);
  Package notes(noted);
  EXPECT_NE(notes.Part("word/_rels/footnotes.xml.rels").find("Target=\"/media/image1.png\""), std::string::npos);
  // Searching for the bare word image covers id, type and target at once: the picture of a note
  // must leave no trace in the document relationships.
  EXPECT_EQ(notes.Part("word/_rels/document.xml.rels").find("image"), std::string::npos);
}

// A declared format decides the extension and content type, so Exif is stored as jpg and MemoryBmp
// as bmp. With format None the bytes decide instead, and bytes that are not recognised give no
// picture at all.
TEST(DocxPackage, PicturesAreStoredUnderTheirOwnType) {
  const std::vector<uint8_t> png = MakePng(3, 2);
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                                    0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};
  std::vector<uint8_t> bmp = {'B', 'M'};
  // The vector must be grown first, because the assignments below index up to 28 and it holds only
  // two bytes so far. The fill leaves the remaining bytes at zero.
  bmp.resize(58, 0);
  bmp[10] = 54, bmp[14] = 40, bmp[18] = 1, bmp[22] = 1, bmp[26] = 1, bmp[28] = 24;
  // The first seven cases name a format, the next three leave it as None, and the last names Png
  // but has no bytes. Several inputs are only four bytes long and are still stored unchanged.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    OfficeImageFormat format;
    std::string file, type;  // file empty: nothing stored
  } cases[] = {
      {"png", png, OfficeImageFormat::Png, "media/image1.png", "image/png"},
      {"exif", {0xFF, 0xD8, 0xFF, 0xE1}, OfficeImageFormat::Exif, "media/image1.jpg", "image/jpeg"},
      {"memory bitmap", bmp, OfficeImageFormat::MemoryBmp, "media/image1.bmp", "image/bmp"},
      {"windows metafile", {0xD7, 0xCD, 0xC6, 0x9A}, OfficeImageFormat::Wmf, "media/image1.wmf", "image/x-wmf"},
      {"enhanced metafile", {1, 0, 0, 0}, OfficeImageFormat::Emf, "media/image1.emf", "image/x-emf"},
      {"icon", {0, 0, 1, 0}, OfficeImageFormat::Icon, "media/image1.ico", "image/x-icon"},
      {"tiff", {'I', 'I', 42, 0}, OfficeImageFormat::Tiff, "media/image1.tif", "image/tiff"},
      {"unnamed png", png, OfficeImageFormat::None, "media/image1.png", "image/png"},
      {"unnamed gif", gif, OfficeImageFormat::None, "media/image1.gif", "image/gif"},
      {"unnamed garbage", {1, 2, 3, 4, 5, 6, 7, 8}, OfficeImageFormat::None, "", ""},
      {"no bytes", {}, OfficeImageFormat::Png, "", ""},
  };
  // A fresh model for each case starts the numbering again, so the expected name is image1
  // throughout.
  for (const auto& c : cases) {
    DocumentModel model;
    Story(model, model.MainPieceTable()).Text(u"x");
    InsertInlinePicture(model, model.MainPieceTable(), AddImage(model, c.bytes, c.format), {100, 100});
    Package package(model);
    const std::string document = package.Part("word/document.xml");
    // A picture that cannot be stored must vanish completely: no w:drawing that would point at a
    // missing file, and just the seven parts of a plain document.
    if (c.file.empty()) {
      EXPECT_EQ(document.find("<w:drawing>"), std::string::npos) << c.name;
      EXPECT_EQ(package.Names().size(), 7u) << c.name;
      continue;
    }
    // Media precede the other parts, so the picture is the first name in the package.
    EXPECT_EQ(package.Names().front(), c.file) << c.name;
    EXPECT_EQ(package.Bytes(c.file), c.bytes) << c.name;
    EXPECT_NE(package.Part("[Content_Types].xml").find("ContentType=\"" + c.type + "\""), std::string::npos) << c.name;
  }

  // The alternate image folder puts the media below word/.
  DocumentModel model;
  Story(model, model.MainPieceTable()).Text(u"x");
  InsertInlinePicture(model, model.MainPieceTable(), AddImage(model, png, OfficeImageFormat::Png), {100, 100});
  auto options = std::make_unique<TdxOpenXmlDocumentExporterOptions>();
  options->AlternateImageFolder = true;
  // The flag is set before this line because the options are moved into the model, which leaves
  // the local pointer empty.
  model.ExportOptions.emplace_back(DocumentFormat::OpenXml, std::move(options));
  Package alternate(model);
  EXPECT_EQ(alternate.Names().front(), "word/media/image1.png");
  // Part name and relationship target must move together; if only one gained the word/ prefix, the
  // picture would not be found.
  EXPECT_NE(alternate.Part("word/_rels/document.xml.rels").find("Target=\"/word/media/image1.png\""), std::string::npos);
}

// Long names are cut to a limit, and a cut name that is already taken has its last characters
// replaced by a number starting at 2. Bookmarks have a limit of 40 characters, fonts 31 and styles
// 253.
TEST(DocxPackage, NamesAreShortenedUniquelyAndStyleNamesSplitIntoAliases) {
  std::set<std::u16string> used;
  // This is 26 letters plus the 19 from a to s, 45 in all. The first 40 end in n.
  const std::u16string long45 = u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs";
  EXPECT_EQ(TdxOpenXmlExporter::ShortenName(long45, 40, used), long45.substr(0, 40));
  // The input differs from the first only after position 40, so its cut form is already in the
  // set. The final n gives way to a 2, which keeps the length at 40; the next clash takes 3. The
  // set carries the names from call to call, so the order of these calls matters.
  EXPECT_EQ(TdxOpenXmlExporter::ShortenName(long45 + u"t", 40, used), long45.substr(0, 39) + u"2");
  EXPECT_EQ(TdxOpenXmlExporter::ShortenName(long45 + u"u", 40, used), long45.substr(0, 39) + u"3");

  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Story story(model, main);
  story.Text(u"0123456789");
  main.CreateBookmark(0, 2, long45);
  // The first 40 characters equal those of the bookmark before, so this one must come out as 39
  // characters plus 2. The bookmark named short stays as it is.
  main.CreateBookmark(2, 2, long45 + u"x");
  main.CreateBookmark(4, 2, u"short");
  // One name sits exactly on the limit and one is a single character over it. Different letters
  // keep the two apart, so each search below can match only its own font.
  const std::u16string font31(31, u'f'), font32(32, u'g');
  CharacterProperties f31, f32;
  f31.SetFontName(font31);
  f32.SetFontName(font32);
  story.Text(u"a", Characters(model, f31)).Text(u"b", Characters(model, f32));
  // Empty entries at the start are skipped and the first real entry becomes the name; what follows
  // becomes the alias text without a trailing comma. An inner empty entry survives, so A,,B gives
  // the name A and the alias ,B. A name of 260 characters is cut to 253.
  const struct {
    std::u16string name;
    std::string written;
  } styles[] = {
      {u",Heading A,Title A,", "<w:name w:val=\"Heading A\" /><w:aliases w:val=\"Title A\" />"},
      {u"A,,B", "<w:name w:val=\"A\" /><w:aliases w:val=\",B\" />"},
      {u",Only alias", "<w:name w:val=\"Only alias\" />"},
      {std::u16string(260, u's'), "<w:name w:val=\"" + std::string(253, 's') + "\" />"},
  };
  // No text uses these styles, so the test also shows that unused character styles are written.
  for (const auto& s : styles) {
    CharacterStyle style;
    style.StyleName = s.name;
    model.CharacterStyles.Add(style);
  }
  Package package(model);
  const std::string document = package.Part("word/document.xml");
  EXPECT_NE(document.find("<w:bookmarkStart w:id=\"0\" w:name=\"" + ToUtf8(long45.substr(0, 40)) + "\" />"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("<w:bookmarkStart w:id=\"1\" w:name=\"" + ToUtf8(long45.substr(0, 39)) + "2\" />"),
            std::string::npos);
  EXPECT_NE(document.find("<w:bookmarkStart w:id=\"2\" w:name=\"short\" />"), std::string::npos);
  EXPECT_NE(document.find("<w:bookmarkEnd w:id=\"2\" />"), std::string::npos);
  EXPECT_NE(document.find("w:ascii=\"" + ToUtf8(font31) + "\""), std::string::npos);
  // The closing quote is part of the search, which makes this a check for exactly 31 characters
  // and not just for a prefix.
  EXPECT_NE(document.find("w:ascii=\"" + ToUtf8(font32.substr(0, 31)) + "\""), std::string::npos);
  const std::string written = package.Part("word/styles.xml");
  for (const auto& s : styles) EXPECT_NE(written.find(s.written), std::string::npos) << ToUtf8(s.name);
}

// Hidden text is exported as its own run marked with w:vanish; dropping it would lose content when
// the document is opened again.
TEST(DocxPackage, HiddenTextIsKeptWithItsProperty) {
  DocumentModel model;
  CharacterProperties hidden;
  hidden.SetHidden(true);
  Story(model, model.MainPieceTable()).Text(u"seen ").Text(u"unseen", Characters(model, hidden));
  EXPECT_NE(Document(model).find("<w:r><w:rPr><w:vanish w:val=\"1\" /></w:rPr><w:t>unseen</w:t></w:r>"), std::string::npos);
}

// One number serves as the id and as the suffix of the default name, and it rises by one for each
// picture even when both show the same image.
TEST(DocxDrawing, InlinePicturesTakeConsecutiveIdsAndNames) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Story(model, main).Text(u"x");
  const int32_t png = AddImage(model, MakePng(1, 1), OfficeImageFormat::Png);
  InsertInlinePicture(model, main, png, {1440, 720});
  // The scale acts on the width alone: 1440 twips at 635 EMU each are 914400, and 50 percent of
  // that is 457200. The height of 720 gives the same 457200. It must be set before the next
  // insertion, when back() refers to another picture.
  model.InlinePictures.back().ScaleX = 50;
  InsertInlinePicture(model, main, png, {-100, 100});
  // The top byte 0x80 is an alpha of 128, written as 50000; the remaining FF0000 is the colour.
  model.InlinePictures.back().FillColor = 0x80FF0000u;
  const std::string document = Document(model);
  EXPECT_NE(document.find("<w:r><w:drawing><wp:inline "
                          "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
                          "<wp:extent cx=\"457200\" cy=\"457200\" /><wp:docPr id=\"1\" name=\"Picture 1\" />"
                          "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
                          "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                          "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                          "<pic:nvPicPr><pic:cNvPr id=\"1\" name=\"Picture 1\" /><pic:cNvPicPr /></pic:nvPicPr>"
                          "<pic:blipFill><a:blip r:embed=\"Relimage1\" xmlns:r=\"http://schemas.openxmlformats.org/"
                          "officeDocument/2006/relationships\" /><a:stretch><a:fillRect /></a:stretch></pic:blipFill>"
                          "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\" /><a:ext cx=\"457200\" cy=\"457200\" /></a:xfrm>"
                          "<a:prstGeom prst=\"rect\" /><a:noFill /></pic:spPr></pic:pic></a:graphicData></a:graphic>"
                          "</wp:inline></w:drawing></w:r>"),
            std::string::npos)
      << document;
  // A negative width is written as 0; a half-transparent fill keeps its alpha.
  EXPECT_NE(document.find("<wp:extent cx=\"0\" cy=\"63500\" /><wp:docPr id=\"2\" name=\"Picture 2\" />"), std::string::npos);
  EXPECT_NE(document.find("<a:solidFill><a:srgbClr val=\"FF0000\"><a:alpha val=\"50000\" /></a:srgbClr></a:solidFill>"),
            std::string::npos);

  // The expected values fit an alpha rounded to a whole percent and then multiplied by 1000. For
  // 191, 191 * 100 / 255 is 74.9, so 75 and 75000; for 1 it is 0.39, so 0; for 3 it is 1.18, so
  // 1000.
  const struct {
    uint8_t alpha;
    int32_t value;
  } alphas[] = {{128, 50000}, {255, 100000}, {0, 0}, {1, 0}, {3, 1000}, {191, 75000}};
  // The cast makes a failure print the alpha as a number, since a uint8_t would be streamed as a
  // character.
  for (const auto& a : alphas) EXPECT_EQ(TdxOpenXmlExporter::ConvertAlpha(a.alpha), a.value) << int(a.alpha);
}

// The extent is how far the rotated bounding box reaches past the unrotated one on each side,
// never below zero. At 90 degrees a 914400 by 457200 shape gains (914400 - 457200) / 2 = 228600 at
// the top and would shrink sideways, hence 0. A square at 45 degrees grows by a factor of 1.414,
// about 189378 on each side.
TEST(DocxDrawing, EffectExtentOfRotatedDrawings) {
  const struct {
    int64_t width, height;
    int32_t degrees;
    int64_t l, t;
  } cases[] = {
      {914400, 457200, 90, 0, 228600},
      {914400, 457200, 270, 0, 228600},
      {914400, 914400, 0, 0, 0},
      {914400, 914400, 45, 189377, 189377},
      {914400, 457200, 180, 0, 0},
  };
  for (const auto& c : cases) {
    const auto [l, t] = TdxOpenXmlExporter::CalculateEffectExtent(c.width, c.height, c.degrees);
    // A tolerance of 2 EMU absorbs the rounding of the trigonometry.
    EXPECT_NEAR(double(l), double(c.l), 2.0) << c.degrees;
    EXPECT_NEAR(double(t), double(c.t), 2.0) << c.degrees;
  }
}

TEST(DocxDrawing, AnchoredPicturesCarryPositionsWrapsAndRelativeSizes) {
  // Each case changes one floating picture and lists text that must and must not appear. A percent
  // offset is wrapped in AlternateContent with the plain offset as fallback, while a percent of 0
  // counts as none and writes the plain offset alone. The lambdas capture nothing, which lets them
  // convert to the function pointer.
  const struct {
    const char* name;
    void (*set)(FloatingObject&);
    std::vector<std::string> present, absent;
  } cases[] = {
      {"named and rotated",
       [](FloatingObject& o) {
         // The given name goes to wp:docPr only; the inner pic:cNvPr keeps the numbered default,
         // Picture 1.
         o.Name = u"Logo";
         // Rotation is held in 60000ths of a degree, so 90 degrees becomes 5400000. The 914400 by
         // 457200 EMU picture then needs an effect extent of 228600 at top and bottom.
         o.Shape.SetRotation(90 * 60000);
       },
       {"<wp:effectExtent l=\"0\" t=\"228600\" r=\"0\" b=\"228600\" />", "<wp:docPr id=\"1\" name=\"Logo\" />",
        "<pic:cNvPr id=\"1\" name=\"Picture 1\" />", "<a:xfrm rot=\"5400000\">"},
       {}},
      {"percent offset",
       [](FloatingObject& o) { o.Properties.SetPercentOffsetX(25000); },
       {"<mc:AlternateContent><mc:Choice Requires=\"wp14\"><wp:positionH relativeFrom=\"column\"><wp14:pctPosHOffset>25000</wp14:pctPosHOffset>"
        "</wp:positionH></mc:Choice><mc:Fallback><wp:positionH relativeFrom=\"column\"><wp:posOffset>635000</wp:posOffset>"
        "</wp:positionH></mc:Fallback></mc:AlternateContent>"},
       {"<wp:effectExtent"}},
      {"no percent offset",
       [](FloatingObject& o) { o.Properties.SetPercentOffsetX(0); },
       {"<wp:positionH relativeFrom=\"column\"><wp:posOffset>635000</wp:posOffset></wp:positionH>"},
       {"AlternateContent"}},
      {"square",
       [](FloatingObject& o) {
         o.Properties.SetTextWrapType(FloatingObjectTextWrapType::Square);
         // The side appears as wrapText for square, tight and through, with bothSides when it is
         // not set. Only tight and through add a polygon, and top-and-bottom or no wrap carry no
         // side at all.
         o.Properties.SetTextWrapSide(FloatingObjectTextWrapSide::Left);
       },
       {"<wp:wrapSquare wrapText=\"left\" /><wp:docPr"}, {"wrapPolygon"}},
      {"tight",
       [](FloatingObject& o) { o.Properties.SetTextWrapType(FloatingObjectTextWrapType::Tight); },
       {"<wp:wrapTight wrapText=\"bothSides\"><wp:wrapPolygon><wp:start x=\"0\" y=\"0\" /><wp:lineTo x=\"0\" y=\"21600\" />"
        "<wp:lineTo x=\"21600\" y=\"21600\" /><wp:lineTo x=\"21600\" y=\"0\" /><wp:lineTo x=\"0\" y=\"0\" />"
        "</wp:wrapPolygon></wp:wrapTight>"},
       {}},
      {"through", [](FloatingObject& o) { o.Properties.SetTextWrapType(FloatingObjectTextWrapType::Through); },
       {"<wp:wrapThrough wrapText=\"bothSides\"><wp:wrapPolygon>"}, {}},
      {"top and bottom", [](FloatingObject& o) { o.Properties.SetTextWrapType(FloatingObjectTextWrapType::TopAndBottom); },
       {"<wp:wrapTopAndBottom />"}, {"wrapText"}},
      {"no wrap", [](FloatingObject& o) { o.Properties.SetTextWrapType(FloatingObjectTextWrapType::None); },
       {"<wp:wrapNone />"}, {"wrapText"}},
      {"aligned and relative",
       [](FloatingObject& o) {
         FloatingObjectProperties& p = o.Properties;
         // An alignment takes the place of the offset: wp:align is written although the common
         // setup gives a horizontal offset of 1000. The vertical axis has no alignment and keeps
         // its offset of -100 twips, which is -63500 EMU.
         p.SetHorizontalPositionAlignment(ShapeHorizontalAlignment::Center);
         p.SetHorizontalPositionType(ShapeHorizontalPositionType::Page);
         p.SetVerticalPositionType(ShapeVerticalPositionType::TopMargin);
         // Relative sizes are written without conversion, as wp14 elements after the graphic and
         // at the end of the anchor.
         p.SetRelativeWidth(40000);
         p.SetRelativeWidthFrom(int32_t(TdxFloatingObjectRelativeFromHorizontal::LeftMargin));
         p.SetRelativeHeight(30000);
         p.SetRelativeHeightFrom(int32_t(TdxFloatingObjectRelativeFromVertical::BottomMargin));
         p.SetLockAspectRatio(true);
         p.SetTopDistance(100);
         // An explicit false is still written, as hidden="0".
         p.SetHidden(false);
       },
       {"<wp:positionH relativeFrom=\"page\"><wp:align>center</wp:align></wp:positionH>",
        "<wp:positionV relativeFrom=\"topMargin\"><wp:posOffset>-63500</wp:posOffset></wp:positionV>",
        "distT=\"63500\" hidden=\"0\" xmlns:wp=",
        "<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" /></wp:cNvGraphicFramePr>",
        "</a:graphic><wp14:sizeRelH relativeFrom=\"leftMargin\"><wp14:pctWidth>40000</wp14:pctWidth></wp14:sizeRelH>"
        "<wp14:sizeRelV relativeFrom=\"bottomMargin\"><wp14:pctHeight>30000</wp14:pctHeight></wp14:sizeRelV></wp:anchor>"},
       {}},
  };
  for (const auto& c : cases) {
    DocumentModel model;
    PieceTable& main = model.MainPieceTable();
    Story(model, main).Text(u"x");
    FloatingObject& object = InsertFloatingObject(model, main);
    object.ImageIndex = AddImage(model, MakePng(1, 1), OfficeImageFormat::Png);
    object.Properties.SetActualSize({1440, 720});
    // At 635 EMU to the twip these become 635000 and -63500, the figures the cases look for.
    object.Properties.SetOffset({1000, -100});
    object.Properties.SetZOrder(2);
    // The case runs after the common setup, so it can override what was set above.
    c.set(object);
    const std::string document = Document(model);
    EXPECT_NE(document.find("<wp:anchor "), std::string::npos) << c.name;
    // These are the attributes for a picture whose flags the test left alone; only relativeHeight
    // comes from the setup, from the z-order of 2.
    EXPECT_NE(document.find(" simplePos=\"0\" allowOverlap=\"1\" behindDoc=\"0\" layoutInCell=\"0\" locked=\"0\" "
                            "relativeHeight=\"2\""),
              std::string::npos)
        << c.name << "\n" << document;
    for (const auto& text : c.present) EXPECT_NE(document.find(text), std::string::npos) << c.name << "\n" << document;
    for (const auto& text : c.absent) EXPECT_EQ(document.find(text), std::string::npos) << c.name << "\n" << document;
  }

  // A floating object that is neither a picture nor a text box writes nothing.
  DocumentModel model;
  Story(model, model.MainPieceTable()).Text(u"x");
  InsertFloatingObject(model, model.MainPieceTable());
  EXPECT_EQ(Document(model).find("<w:drawing>"), std::string::npos);
}

// A text box is written twice, as a wps shape for readers that support it and as VML for the rest,
// so its content appears in both branches. Each property set here has to show up in both
// notations, often in different units.
TEST(DocxDrawing, TextBoxesAreAlternativesWithAVmlFallback) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Story(model, main).Text(u"x");
  const int32_t png = AddImage(model, MakePng(1, 1), OfficeImageFormat::Png);
  InsertInlinePicture(model, main, png, {100, 100});  // takes id 1
  FloatingObject& box = InsertFloatingObject(model, main);
  box.IsTextBox = true;
  box.TextBoxContent = model.CreatePieceTable(PieceTableKind::TextBox);
  Story(model, *box.TextBoxContent).Text(u"Boxed text");
  // The VML style uses points at 20 twips each, so 2880 by 1440 becomes 144pt by 72pt.
  box.Properties.SetActualSize({2880, 1440});
  box.Properties.SetTextWrapType(FloatingObjectTextWrapType::Tight);
  box.Properties.SetLocked(true);
  box.Shape.SetOutlineColor(0xFF000000u);
  // 15 twips come out as 9525 EMU in the drawing (15 * 635) and as 0.75pt in the VML (15 / 20).
  box.Shape.SetOutlineWidth(15);
  // 144 twips are 91440 EMU for lIns. The VML inset is in whole millimetres, so the same 2.54 mm
  // is rounded to 3mm. Only the margin that was set appears in wps:bodyPr, while the inset lists
  // all four sides.
  box.TextBox.SetLeftMargin(144);
  box.TextBox.SetResizeShapeToFitText(true);
  box.TextBox.SetVerticalAlignment(VerticalAlignment::Center);
  FloatingObject& plain = InsertFloatingObject(model, main);
  // This box has no content, fill or outline, so it shows what is written when nothing is set.
  plain.IsTextBox = true;
  plain.Name = u"Second";
  plain.Properties.SetTextWrapType(FloatingObjectTextWrapType::None);
  const std::string document = Document(model);
  EXPECT_NE(document.find("<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor "),
            std::string::npos)
      << document;
  // Without a name of its own the box is called Text Box plus its id. The inline picture took 1,
  // so this one is 2, and the fallback shape repeats the name.
  EXPECT_NE(document.find("<wp:docPr id=\"2\" name=\"Text Box 2\" />"), std::string::npos);
  EXPECT_NE(document.find("<a:graphicData uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\">"
                          "<wps:wsp><wps:cNvSpPr txBox=\"1\" /><wps:spPr>"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("<a:prstGeom prst=\"rect\" /><a:ln w=\"9525\"><a:solidFill><a:srgbClr val=\"000000\" />"
                          "</a:solidFill></a:ln></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:t>Boxed text</w:t>"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("<wps:bodyPr lIns=\"91440\" anchor=\"ctr\"><a:spAutoFit /></wps:bodyPr>"), std::string::npos);
  // The fallback: the next id for the shape type, the same name, the text box again.
  EXPECT_NE(document.find("<mc:Fallback><w:pict><v:shapetype id=\"3\" coordsize=\"21600,21600\" o:spt=\"202\" "
                          "path=\"m,l,21600r21600,l21600,xe\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" />"
                          "<v:shape type=\"#3\" id=\"Text Box 2\" style=\"position:absolute;width:144pt;height:72pt;"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("strokecolor=\"#000000\" strokeweight=\"0.75pt\"><v:textbox "
                          "style=\"mso-fit-shape-to-text:t\" inset=\"3mm,1mm,3mm,1mm\"><w:txbxContent>"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("</v:textbox><w10:anchorlock /><w10:wrap type=\"tight\" anchory=\"line\" /></v:shape></w:pict>"
                          "</mc:Fallback></mc:AlternateContent></w:r>"),
            std::string::npos)
      << document;
  // No fill flag: no fill colour; an empty outline: not stroked; no wrap: no wrap element.
  const std::string second = Between(document, "id=\"Second\"", "</v:shape>");
  EXPECT_EQ(second.find("fillcolor"), std::string::npos) << second;
  EXPECT_NE(second.find("stroked=\"f\""), std::string::npos) << second;
  EXPECT_EQ(second.find("w10:wrap"), std::string::npos) << second;
  // The counter is shared by all drawings: picture 1, first box 2, its VML shape type 3, and so 4
  // for the second box. A given name does not stop the id from being used up.
  EXPECT_NE(document.find("<wp:docPr id=\"4\" name=\"Second\" />"), std::string::npos);
}

// The same model is saved without and with a password, then the decrypted result is compared with
// the plain one through its part names and main document, not as raw bytes.
TEST(DocxEncryption, APasswordGivesAnEncryptedPackageOfTheSameParts) {
  DocumentModel model;
  Story(model, model.MainPieceTable()).Text(u"Secret words");
  const std::vector<uint8_t> plain = SaveDocx(model);
  model.EncryptionProperties.Password = u"pw";
  const std::vector<uint8_t> encrypted = SaveDocx(model);
  TMemoryStream source(encrypted);
  // Decryption makes sense only if the container is recognised, so a failure here ends the test.
  ASSERT_TRUE(TdxOLECryptoContainer::IsOurStream(source));
  // The first four bytes of the plain file are the ZIP signature. Finding them nowhere in the
  // encrypted output shows that the package was not simply embedded as it is.
  EXPECT_EQ(std::search(encrypted.begin(), encrypted.end(), plain.begin(), plain.begin() + 4), encrypted.end());
  std::unique_ptr<TMemoryStream> decrypted;
  ASSERT_TRUE(TdxOLECryptoContainer::Decrypt(source, u"pw", decrypted));
  Package opened(decrypted->Bytes());
  Package original(plain);
  EXPECT_EQ(opened.Names(), original.Names());
  EXPECT_EQ(opened.Part("word/document.xml"), original.Part("word/document.xml"));
  // A second stream over the same bytes is used because the first has already been read by the
  // successful decryption.
  TMemoryStream again(encrypted);
  std::unique_ptr<TMemoryStream> wrong;
  // A wrong password is reported by an EFormatError and not by a false return value, so callers
  // have to catch it.
  EXPECT_THROW(TdxOLECryptoContainer::Decrypt(again, u"nope", wrong), EFormatError);
}
