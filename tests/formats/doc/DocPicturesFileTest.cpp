// Pictures, floating objects, text boxes and the page colour of whole DOC
// files: LibreOffice-made fixtures (tests/data/doc/make_picture_fixtures.py)
// read by our reader and compared with ImageMagick's reading of the pictures
// that went in; the same files written by our writer, read back by our
// reader, python3-olefile, zlib and LibreOffice.
#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/doc/DocExporter.h"
#include "formats/doc/DocFormat.h"
#include "formats/doc/DocImporter.h"
#include "formats/doc/DocInspect.h"
#include "formats/doc/DocTestSupport.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::ReadFileBytes;
using ktv_test::WriteFileBytes;
using richedit::OfficeImageFormat;

namespace {

// The folder ends in a slash, so a bare file name can be appended to it.
const std::string kData = std::string(KTV_TEST_DATA) + "/doc/";

// Reads the bytes of a whole DOC file into a new model. The stream is local, so the import has to
// be finished before the model is handed to the caller.
std::unique_ptr<richedit::DocumentModel> Load(const std::vector<uint8_t>& bytes) {
  auto model = std::make_unique<richedit::DocumentModel>();
  TMemoryStream stream(bytes);
  TdxDocImporter(*model, std::make_shared<TdxDocDocumentImporterOptions>()).Import(&stream);
  return model;
}

std::vector<uint8_t> Save(richedit::DocumentModel& model) {
  TMemoryStream output;
  TdxDocExporter(&model, std::make_shared<TdxDocDocumentExporterOptions>()).Export(output);
  return output.Bytes();
}

// The process id in the folder name keeps test programs running at the same time apart. Tests of
// one process share the folder, so each file needs a name of its own; create_directories accepts a
// folder that is already there.
std::string TempPath(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("ktv-doc-pictures-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// "W H" of a picture file as ImageMagick reads it.
std::string IdentifySize(const std::string& path) {
  // The format has no line end, so the output compares directly with a "W H" string such as "50
  // 25".
  std::string out = CommandOutput("identify -format '%w %h' '" + path + "' 2>/dev/null");
  return out;
}

// Digest of the decoded pixels as raw 8-bit RGBA, so it does not depend on how the picture file
// was compressed. md5sum prints the 32 hex digits first and the input's name after them; only the
// digits are kept.
std::string RgbaMd5(const std::string& path) {
  std::string out = CommandOutput("convert '" + path + "' -depth 8 rgba:- | md5sum");
  return out.substr(0, 32);
}

std::u16string Text(const richedit::PieceTable& table) { return table.Text(); }

// What the pictures of a model are: floating objects, inline pictures, the page colour.
struct PictureView {
  // Only a reference is kept, and the finders return pointers into the model, so the model must
  // outlive both the view and what was found through it.
  explicit PictureView(const richedit::DocumentModel& m) : model(m) {}
  const richedit::FloatingObject* FloatingPicture() const {
    for (const auto& o : model.FloatingObjects)
      if (!o.IsTextBox) return &o;
    return nullptr;
  }
  const richedit::FloatingObject* TextBox() const {
    for (const auto& o : model.FloatingObjects)
      if (o.IsTextBox) return &o;
    return nullptr;
  }
  // Goes through the inline pictures in order and looks up each one's image by index; the first of
  // the wanted format wins, and a second one of that format would not be seen. Gives nullptr when
  // there is none.
  const richedit::OfficeImage* InlineImage(OfficeImageFormat format) const {
    for (const auto& p : model.InlinePictures)
      if (model.Images[p.ImageIndex].RawFormat == format) return &model.Images[p.ImageIndex];
    return nullptr;
  }
  const richedit::DocumentModel& model;
};

// Both fixtures are read once and shared by the tests of the suite, so a test must leave the
// models as it found them. The raw pointers own them until TearDownTestSuite.
class DocPicturesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shapes_ = Load(ReadFileBytes(kData + "shapes.doc")).release();
    redpng_ = Load(ReadFileBytes(kData + "redpng.doc")).release();
  }
  static void TearDownTestSuite() {
    delete shapes_;
    delete redpng_;
  }
  static richedit::DocumentModel* shapes_;
  static richedit::DocumentModel* redpng_;
};
richedit::DocumentModel* DocPicturesTest::shapes_ = nullptr;
richedit::DocumentModel* DocPicturesTest::redpng_ = nullptr;

// What shapes.doc must hold, checked both on the fixture as read and on our own rewritten file.
// The ASSERT macros return from this function only, so the calling test goes on after a failure
// here.
void ExpectShapesDocument(const richedit::DocumentModel& model) {
  PictureView view(model);
  const richedit::FloatingObject* frame = view.FloatingPicture();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Properties.TextWrapType, richedit::FloatingObjectTextWrapType::Square);
  // svg:x 0.5in, svg:y 0.25in, 1in x 0.75in.
  EXPECT_EQ(frame->Properties.Offset, (richedit::Point32{720, 360}));
  // Sizes and offsets are in twips, 1440 to the inch: 1 in is 1440 and 0.75 in is 1080, as 0.5 in
  // is 720 for the offset.
  EXPECT_EQ(frame->Properties.ActualSize, (richedit::Size32{1440, 1080}));
  ASSERT_GE(frame->ImageIndex, 0);
  EXPECT_EQ(model.Images[frame->ImageIndex].SizeInPixels, (richedit::Size32{48, 36}));

  const richedit::FloatingObject* box = view.TextBox();
  ASSERT_TRUE(box && box->TextBoxContent);
  // Searches for a part of the text, so paragraph marks around it do not matter.
  EXPECT_NE(Text(*box->TextBoxContent).find(u"Inside box"), std::u16string::npos);
  // Alpha comes first: FF opaque, then FF FF 00 for red, green and blue, which is yellow.
  EXPECT_EQ(model.DocumentProperties.PageBackColor, 0xFFFFFF00u);

  const richedit::OfficeImage* jpeg = view.InlineImage(OfficeImageFormat::Jpeg);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->SizeInPixels, (richedit::Size32{50, 25}));
  // A metafile is measured by its physical size instead of pixels, and here that only has to be
  // above zero.
  for (auto [format, name] : {std::pair{OfficeImageFormat::Wmf, "drawing.wmf"}, std::pair{OfficeImageFormat::Emf, "drawing.emf"}}) {
    SCOPED_TRACE(name);
    const richedit::OfficeImage* metafile = view.InlineImage(format);
    ASSERT_TRUE(metafile);
    EXPECT_GT(metafile->MetafileSizeInHundredthsOfMillimeter.Width, 0);
    EXPECT_GT(metafile->MetafileSizeInHundredthsOfMillimeter.Height, 0);
  }
}

TEST_F(DocPicturesTest, LibreOfficeShapesReadAsFloatingObjectsTextBoxesAndPictures) {
  ExpectShapesDocument(*shapes_);
  // The metafiles keep the bytes that went into the document.
  PictureView view(*shapes_);
  EXPECT_EQ(view.InlineImage(OfficeImageFormat::Emf)->Bytes, ReadFileBytes(kData + "drawing.emf"));
}

TEST_F(DocPicturesTest, PicturesMatchImageMagicksReading) {
  if (!HaveTool("identify") || !HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  PictureView shapes(*shapes_);
  const std::string jpeg = IdentifySize(kData + "inline.jpg");
  const richedit::Size32 size = shapes.InlineImage(OfficeImageFormat::Jpeg)->SizeInPixels;
  EXPECT_EQ(std::to_string(size.Width) + " " + std::to_string(size.Height), jpeg);
  PictureView red(*redpng_);
  const richedit::OfficeImage* png = red.InlineImage(OfficeImageFormat::Png);
  ASSERT_TRUE(png);
  EXPECT_EQ(std::to_string(png->SizeInPixels.Width) + " " + std::to_string(png->SizeInPixels.Height),
            IdentifySize(kData + "red.png"));
  const std::string blips = InspectDocFile(ReadFileBytes(kData + "redpng.doc"), "blips");
  // Size and digest are searched as one string, so both have to belong to the same entry of the
  // listing.
  EXPECT_NE(blips.find("pixels=40x30 md5=" + RgbaMd5(kData + "red.png")), std::string::npos) << blips;
}

TEST_F(DocPicturesTest, OurFileReadsBackWithTheSamePictures) {
  for (richedit::DocumentModel* source : {shapes_, redpng_}) {
    const std::vector<uint8_t> written = Save(*source);
    auto back = Load(written);
    // Reduces the inspector's listing to the pixel size and digest of each picture, in file order,
    // so other details of the listing cannot make two files differ.
    const auto blips = [](const std::vector<uint8_t>& file) {
      std::string listing = InspectDocFile(file, "blips"), digests;
      std::smatch m;
      // Each search starts where the last match ended. The match holds iterators into the listing,
      // which is why that is a named string and not a temporary.
      for (auto it = listing.cbegin(); std::regex_search(it, listing.cend(), m, std::regex("pixels=\\S+ md5=\\S+")); it = m.suffix().first)
        digests += m.str() + "\n";
      return digests;
    };
    // Compares our first file with a second one saved from its reading: a further round must not
    // change the pixels.
    EXPECT_EQ(blips(written), blips(Save(*back)));
    if (source == shapes_) ExpectShapesDocument(*back);
    // Fatal, because the loop below uses the source's indexes on the list that was read back.
    ASSERT_EQ(back->InlinePictures.size(), source->InlinePictures.size());
    for (size_t i = 0; i < source->InlinePictures.size(); ++i) {
      const auto& a = source->Images[source->InlinePictures[i].ImageIndex];
      const auto& b = back->Images[back->InlinePictures[i].ImageIndex];
      // Only metafiles must come back byte for byte; other formats are compared by pixel size here
      // and by the digests above.
      if (a.RawFormat == OfficeImageFormat::Emf || a.RawFormat == OfficeImageFormat::Wmf) {
        EXPECT_EQ(a.Bytes, b.Bytes);
        EXPECT_EQ(a.MetafileSizeInHundredthsOfMillimeter, b.MetafileSizeInHundredthsOfMillimeter);
      }
      EXPECT_EQ(a.SizeInPixels, b.SizeInPixels);
    }
  }
}

TEST_F(DocPicturesTest, LibreOfficeReadsOurPicturesAndTextBox) {
  if (!HaveTool("soffice") || !HaveTool("identify")) GTEST_SKIP() << "LibreOffice or ImageMagick is not installed";
  const std::string doc = TempPath("ours.doc");
  WriteFileBytes(doc, Save(*shapes_));
  const std::string dir = std::filesystem::path(doc).parent_path().string();
  // A profile of its own keeps the conversion apart from the user's settings and from an office
  // instance already running.
  const std::string profile = "-env:UserInstallation=file://" + dir + "/profile";
  // Two conversions for two checks: the HTML export writes the pictures as separate files, and the
  // flat ODT shows the text box and page colour as XML.
  ASSERT_EQ(ktv_test::RunShell("cd '" + dir + "' && soffice " + profile + " --headless --convert-to html ours.doc >/dev/null 2>&1"), 0);
  ASSERT_EQ(ktv_test::RunShell("cd '" + dir + "' && soffice " + profile + " --headless --convert-to fodt ours.doc >/dev/null 2>&1"), 0);
  // The exported pictures carry the sizes of the pictures that went in.
  std::string sizes;
  // Directory order is not fixed, so the sizes are gathered as, for example, "48 36;50 25;" and
  // searched, not compared as a whole.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".png" || ext == ".jpg" || ext == ".gif") sizes += IdentifySize(entry.path().string()) + ";";
  }
  EXPECT_NE(sizes.find(IdentifySize(kData + "frame.png")), std::string::npos) << sizes;
  EXPECT_NE(sizes.find(IdentifySize(kData + "inline.jpg")), std::string::npos) << sizes;
  const std::vector<uint8_t> fodt = ReadFileBytes(dir + "/ours.fodt");
  const std::string xml(fodt.begin(), fodt.end());
  const size_t box = xml.find("<draw:text-box");
  ASSERT_NE(box, std::string::npos);
  // Starts at the text box's opening tag, so the same words earlier in the file would not count.
  EXPECT_NE(xml.find("Inside box", box), std::string::npos);
  EXPECT_NE(xml.find("#ffff00"), std::string::npos);
}

TEST(DocPicturesWriter, MetafilesAreStoredPlainUpTo32768BytesThenCompressed) {
  // Asks the same interpreter that runs the script below, since another Python may have other
  // modules.
  if (ktv_test::RunShell("/usr/bin/python3 -c 'import olefile' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-olefile is not installed";
  for (size_t size : {size_t(32768), size_t(32769)}) {
    richedit::DocumentModel model;
    richedit::OfficeImage wmf;
    wmf.RawFormat = OfficeImageFormat::Wmf;
    wmf.Bytes.resize(size);
    // The pattern repeats every 251 bytes, not at a power of two, so a block lost or moved by 256
    // bytes would show. The script rebuilds it from the length alone.
    for (size_t i = 0; i < size; ++i) wmf.Bytes[i] = uint8_t(i % 251);
    wmf.MetafileSizeInHundredthsOfMillimeter = {2540, 1270};
    richedit::InlinePicture picture;
    picture.ImageIndex = model.Images.AddImage(wmf);
    // Read from the stored image, so the image has to be added first.
    picture.OriginalSize = model.Images[picture.ImageIndex].SizeInTwips();
    model.InlinePictures.push_back(picture);
    model.MainPieceTable().InsertObjectRun(richedit::RunKind::InlinePicture, 0, 0, 0);
    const std::string path = TempPath("metafile" + std::to_string(size) + ".doc");
    WriteFileBytes(path, Save(model));
    // The WMF record in "Data": after the 68-byte PICF and the shape container.
    const std::string script =
        "import olefile,struct,zlib,sys\n"
        "d=olefile.OleFileIO(sys.argv[1]).openstream('Data').read()\n"
        "i=d.find(b'\\x60\\x21\\x1b\\xf0')\n"
        "h=d[i+8+16:i+8+16+34]\n"
        "u,c,z=struct.unpack_from('<I',h,0)[0],struct.unpack_from('<I',h,28)[0],h[32]\n"
        "data=d[i+8+16+34:i+8+16+34+c]\n"
        "raw=zlib.decompress(data) if z==0 else data\n"
        "print(u,c,z,len(raw),raw==bytes(j%251 for j in range(u)))\n";
    const std::string scriptPath = TempPath("metafile.py");
    WriteFileBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    // Prints the unpacked size, the stored size, the compression byte, the length after unpacking
    // and whether the bytes match the pattern.
    const std::string out = CommandOutput("/usr/bin/python3 '" + scriptPath + "' '" + path + "'");
    // At the limit both sizes are 32768 and the byte is 254, meaning stored plain. One byte more
    // gives 0 for zlib data, whose length may vary between zlib builds and is matched as any
    // number.
    if (size == 32768) {
      EXPECT_EQ(out, "32768 32768 254 32768 True\n");
    } else {
      EXPECT_NE(std::regex_search(out, std::regex("^32769 \\d+ 0 32769 True")), false) << out;
    }
  }
}

}  // namespace
