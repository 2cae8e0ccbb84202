// The PDF builder: the object model's syntax, the document structure and
// information, paper sizes and dates, each content operation, failures, and
// what qpdf, pypdf, pdfimages, pdfinfo and pdftoppm read from our files;
// the PDF input's page drawn in the page program.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "components/imaging/pdf/PdfPageRenderer.h"
#include "formats/common/Stream.h"
#include "formats/image/document/DocumentTempFile.h"
#include "formats/image/document/PdfBuilder.h"
#include "formats/image/engine/RedorIvIO.h"
#include "DocumentLayersFake.h"
#include "DocumentTestSupport.h"
#include "formats/image/png/PNG.h"
#include "viewers/pdf/PdfFixture.h"

using namespace doc_test;
using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::RunShell;
using ktv_test::ScratchDir;

namespace {

using Bytes = std::vector<uint8_t>;

// AppendTo adds to the end of the string it is given, so starting from an empty one yields the
// object's text alone, with no object number or "obj" wrapper around it.
std::string Serialised(const TIEPDFObject& o) {
  std::string out;
  o.AppendTo(out);
  return out;
}

// Only the title and date vary between callers; the other information texts are passed empty.
// Saving leaves the builder usable, and tests go on to read Content and Resources from it
// afterwards.
std::string Save(TIEPDFBuilder& builder, const std::u16string& title = u"", TDateTime date = 0) {
  TMemoryStream s;
  builder.SaveToStream(s, title, u"", u"", u"", u"", u"", date);
  return Text(s.Bytes());
}

// Reads the operators from the stream's memory buffer, so it works only while the page's content
// has not been flushed: FlushToCache moves the data to a temporary file and empties databuf.
std::string Content(TIEPDFBuilder& builder, int page = 0) {
  return Text(builder.GetPageContentStream(page)->databuf);
}

// An A4 page and the builder's own image page.
std::string ImagePage(TIEBitmap& bitmap, TIOParams& params, TIEPDFBuilder& builder) {
  // The abort flag is checked before saving, so a page that failed to build is reported here and
  // not as some puzzling mismatch in the document text.
  Progress progress;
  builder.AddPageWithImage(bitmap, params, &progress.rec);
  EXPECT_FALSE(progress.Aborted());
  return Save(builder);
}

// The search resumes one character after each hit, not after its end, so overlapping matches count
// too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Temporary files go to a scratch folder for the test's lifetime.
class TempFolderScope {
 public:
  // The lambda keeps its own copy of the folder name, because the builder may ask for it long
  // after the constructor's argument is gone.
  explicit TempFolderScope(const std::string& folder) {
    IESetDocumentTempFolder([folder] { return folder; });
  }
  // The provider is global to the process. It is cleared and not put back to an earlier one, so
  // scopes must not be nested. Declare the scope after its ScratchDir, so that it is destroyed
  // first.
  ~TempFolderScope() { IESetDocumentTempFolder(nullptr); }
};

}  // namespace

// Pins the exact bytes of each object kind. Whole reals lose their decimals (2 gives "2") and
// others get two (0.333 gives "0.33"). Names escape spaces, delimiters and bytes beyond ASCII as #
// and two upper-case hex digits, while strings use backslashes. Arrays leave a space before the
// closing bracket, which later tests rely on when they search for "/Kids [5 0 R ]".
TEST(PdfObjects, Syntax) {
  TIEPDFArrayObject box;
  // Containers take ownership of their elements through unique_ptr, so an object that has to
  // appear in two places is given as a TIEPDFRefObject, as with /Pages below.
  for (int v : {0, 0, 595, 842}) box.Add(std::make_unique<TIEPDFIntegerObject>(v));
  TIEPDFDictionaryObject dict;
  dict.Add("Type", std::make_unique<TIEPDFNameObject>("Catalog"));
  dict.Add("Pages", std::make_unique<TIEPDFRefObject>(7));
  const struct {
    std::string text, expected;
  } cases[] = {
      {Serialised(TIEPDFIntegerObject(-42)), "-42"},
      {Serialised(TIEPDFRealObject(2)), "2"},
      {Serialised(TIEPDFRealObject(0.333)), "0.33"},
      {Serialised(TIEPDFRealObject(-1.5)), "-1.50"},
      {Serialised(TIEPDFRealObject(0.5)), "0.50"},
      {Serialised(TIEPDFBooleanObject(true)), "true"},
      {Serialised(TIEPDFRefObject(12, 0)), "12 0 R"},
      {Serialised(TIEPDFNameObject("A B")), "/A#20B"},
      {Serialised(TIEPDFNameObject("a/b(c)#d%e<f>[g]{h}")), "/a#2Fb#28c#29#23d#25e#3Cf#3E#5Bg#5D#7Bh#7D"},
      {Serialised(TIEPDFNameObject("caf\xE9")), "/caf#E9"},
      {Serialised(TIEPDFStringObject("a(b)\\c")), "(a\\(b\\)\\\\c)"},
      {Serialised(TIEPDFStringObject("\b\t\n\f\r")), "(\\b\\t\\n\\f\\r)"},
      {Serialised(TIEPDFDictionaryObject()), "<< >>"},
      {Serialised(TIEPDFArrayObject()), "[]"},
      {Serialised(box), "[0 0 595 842 ]"},
      {Serialised(dict), "<< /Type /Catalog\n/Pages 7 0 R\n>>"},
  };
  // Expected values are written out as literals because the other tests search whole documents for
  // these spellings; a change in spacing here breaks those searches as well.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The same ten bytes are written once from memory and once through a temporary file, and the two
// outputs must be identical.
TEST(PdfObjects, StreamsWriteTheirLengthAndMoveDataToTemporaryFiles) {
  const std::string data = "0123456789";
  TIEPDFStreamObject memory(data.data(), data.size());
  TMemoryStream a;
  memory.Write(a);
  EXPECT_EQ(Text(a.Bytes()), "<< /Length 10\n>>\nstream\n0123456789\nendstream");

  ScratchDir dir("ktv_pdftemp");
  TempFolderScope scope(dir.Path());
  // Two rounds of adding and flushing show that the second flush appends to the cached data and
  // does not replace it: 5 + 5 bytes must give /Length 10. The length therefore has to count
  // cached bytes, since databuf is empty by then.
  TIEPDFStreamObject cached;
  cached.AddContent("01234");
  cached.FlushToCache();
  cached.AddContent("56789");
  cached.FlushToCache();
  EXPECT_TRUE(cached.Cached());
  EXPECT_TRUE(cached.databuf.empty());
  // The cached data still exists at this point, as the Write below proves, yet the folder lists
  // nothing. No file can be left behind if the program ends early.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "the temporary file has no name";
  TMemoryStream b;
  cached.Write(b);
  EXPECT_EQ(b.Bytes(), a.Bytes());

  // The lambda refers to dir, which is fine because scope clears the provider before dir is
  // destroyed. A folder that does not exist must raise an error and not lose the data silently.
  IESetDocumentTempFolder([&] { return dir / "missing"; });
  TIEPDFStreamObject refused(data.data(), data.size());
  EXPECT_THROW(refused.FlushToCache(), EFormatError);
}

// Object numbers are fixed by the order of creation, and other tests depend on them, such as the
// image being object 6. Changing that order in the builder means updating these searches too.
TEST(PdfBuilder, OneImageDocumentStructure) {
  TIEBitmap bitmap = RgbBitmap(10, 10);
  TIOParams params;
  TIEPDFBuilder builder;
  const std::string doc = ImagePage(bitmap, params, builder);
  // The header takes 9 bytes and the comment line after it 6. By PDF convention, the four bytes
  // above 127 tell transfer programs that the file is binary.
  EXPECT_EQ(doc.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  // 1 catalog, 2 resources, 3 information, 4 content, 5 page, 6 image, 7 page tree.
  const char* kinds[] = {"/Type /Catalog", "/ProcSet", "/CreationDate", "/Length", "/Type /Page\n",
                         "/Subtype /Image", "/Type /Pages"};
  std::vector<size_t> starts;
  // Each object's text must contain the mark of its kind. The page's mark ends in a line feed
  // because "/Type /Page" alone would also match the page tree's "/Type /Pages".
  for (int n = 1; n <= 7; ++n) {
    const size_t at = doc.find("\n" + std::to_string(n) + " 0 obj\n");
    ASSERT_NE(at, std::string::npos) << n;
    // The search text begins with the line feed before the number, so one is added to get the
    // offset of the object's first digit. The cross-reference entries are compared with these
    // offsets below.
    starts.push_back(at + 1);
    const size_t end = doc.find("endobj", at);
    EXPECT_NE(doc.substr(at, end - at).find(kinds[n - 1]), std::string::npos) << n;
  }
  // The numbering stops at 7. Together with the free entry for object 0 this gives the 8 entries
  // that both the table and /Size state.
  EXPECT_EQ(doc.find("8 0 obj"), std::string::npos);
  EXPECT_NE(doc.find("1 0 obj\n<< /Type /Catalog\n/Pages 7 0 R\n>>\nendobj\n"), std::string::npos);
  EXPECT_NE(doc.find("<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n/Parent 7 0 R\n>>"),
            std::string::npos);
  EXPECT_NE(doc.find("<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>"), std::string::npos);

  // The cross-reference table points at every object, the trailer at it.
  const size_t xref = doc.find("\nxref\n0 8\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  for (int n = 1; n <= 7; ++n) {
    // The search text is 30 bytes long: 6 for "\nxref\n", 4 for "0 8\n" and 20 for the free entry.
    // Entries have a fixed width of 20 bytes, so object n starts at 30 + (n - 1) * 20, and object
    // 3 at 70.
    const std::string entry = doc.substr(xref + 30 + size_t(n - 1) * 20, 20);
    EXPECT_EQ(std::stoul(entry.substr(0, 10)), starts[size_t(n - 1)]) << entry;
    EXPECT_EQ(entry.substr(10), " 00000 n \n");
  }
  // The back-reference \1 requires both halves of the /ID to be the same 32 hex digits. startxref
  // must be xref + 1 because the found position is the line feed before the word "xref".
  EXPECT_TRUE(std::regex_search(doc, std::regex("trailer\n<< /Size 8\n/Root 1 0 R\n/Info 3 0 R\n"
                                                "/ID \\[(<[0-9a-f]{32}>) \\1\\]>>\nstartxref\n" +
                                                std::to_string(xref + 1) + "\n%%EOF\n$")));
}

// Two encodings are chosen by content. Greek letters do not fit in one byte, so the title becomes
// big-endian UTF-16 after the mark FE FF. The author's text does fit, so é is the single byte E9,
// and its parentheses are escaped.
TEST(PdfBuilder, InformationTexts) {
  TIEPDFBuilder builder;
  builder.AddPage(100, 100);
  builder.SetInfoTags(u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac", u"Caf\u00e9 (x)", u"", u"", u"", u"", 0);
  const std::string info = Serialised(builder.Info());
  EXPECT_NE(info.find("/Title (\xFE\xFF\x03\x95\x03\xBB\x03\xBB\x03\xB7\x03\xBD\x03\xB9\x03\xBA\x03\xAC)"),
            std::string::npos);
  EXPECT_NE(info.find("/Author (Caf\xE9 \\(x\\))"), std::string::npos);
  // Empty texts must leave their key out altogether and not write an empty string.
  for (const char* absent : {"/Subject", "/Keywords", "/Creator", "/Producer"})
    EXPECT_EQ(info.find(absent), std::string::npos) << absent;
  // A date of 0 must still produce a complete date: 14 digits, then the zone as in +01'00'. The
  // captured text is used again to check that creation and modification dates agree.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex("/CreationDate \\((D:\\d{14}[+-]\\d\\d'\\d\\d')\\)")));
  EXPECT_NE(info.find("/ModDate (" + m[1].str() + ")"), std::string::npos);

  // A given date is written as it is, with the computer's zone.
  builder.SetInfoTags(u"", u"", u"", u"", u"", u"", PdfDateToDateTime("D:20240229133007"));
  EXPECT_NE(Serialised(builder.Info()).find("/CreationDate (D:20240229133007"), std::string::npos);
}

TEST(PdfBuilder, DatesPaperSizesAndPoints) {
  // TDateTime counts days from 30 December 1899 with the time as a fraction of a day, so 29
  // February 2024 is 45351 and 13:30:07 adds 48607 / 86400. The zone in the text is not applied;
  // the local reading is kept.
  EXPECT_DOUBLE_EQ(PdfDateToDateTime("D:20240229133007+01'00'"), 45351.0 + (13 * 3600 + 30 * 60 + 7) / 86400.0);
  // Surrounding spaces, a missing "D:" prefix and a trailing Z are accepted.
  EXPECT_DOUBLE_EQ(PdfDateToDateTime("  19991231235959Z "), 36525.0 + 86399 / 86400.0);
  // Malformed dates give 0 and do not throw: too few digits, 29 February in a year that is not a
  // leap year, month 13, hour 25, or a letter among the digits.
  for (const char* bad : {"", "D:", "D:2024", "D:2023022913300", "D:20230229133007", "D:20241301000000",
                          "D:20240101250000", "D:2024010100006x"})
    EXPECT_EQ(PdfDateToDateTime(bad), 0) << bad;

  // The lookup in points is for the given orientation only, so a turned A4 is unknown, while 0 by
  // 0 stands for the automatic size.
  EXPECT_EQ(IEPointsToPaperSize(595, 842), iepA4);
  EXPECT_EQ(IEPointsToPaperSize(842, 595), iepUnknown);
  EXPECT_EQ(IEPointsToPaperSize(0, 0), iepAuto);
  // These sizes are in inches: 8.27 by 11.69 is 595.44 by 841.68 points, close to A4's 595 by 842.
  // Here the turned page is recognised as well, unlike in the lookup by points.
  EXPECT_EQ(IECalcPaperSize(8.5, 11, false), iepLetter);
  EXPECT_EQ(IECalcPaperSize(8.27, 11.69, true), iepA4);
  EXPECT_EQ(IECalcPaperSize(11.69, 8.27, true), iepA4);
  EXPECT_EQ(IECalcPaperSize(2, 2, true), iepUnknown);
  int32_t w = 0, h = 0;
  IEPaperSizeToPoints(iepA4, ielLandscape, w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(842, 595));
  // w and h still hold 842 and 595 from the call above, so this also shows that an unknown size
  // overwrites them with zeros.
  IEPaperSizeToPoints(iepUnknown, ielPortrait, w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(0, 0));
  EXPECT_EQ(IEPaperSizeToStr(iepLetter), "US Letter");
  EXPECT_EQ(IEPaperSizeToStr(iepAuto), "Automatic");
  EXPECT_EQ(IEPaperSizeToStr(iepUnknown), "");
  // Names are matched without regard to case, and a name that is not in the list returns the
  // fallback passed as the second argument.
  EXPECT_EQ(IEStrToPaperSize("us legal", iepA4), iepLegal);
  EXPECT_EQ(IEStrToPaperSize("AUTOMATIC", iepA4), iepAuto);
  EXPECT_EQ(IEStrToPaperSize("A9", iepA5), iepA5);
  // The conversion takes 110 pixels to the inch: 220 * 72 / 110 = 144. The page sizes in the
  // placement and layer tests follow from it.
  EXPECT_EQ(IEPixelsToPdfPoints(220), 144);
  EXPECT_EQ(IEPixelsToPdfPoints(110), 72);

  TIOParams params;
  IESetPDFPaperSize(params, iepA4, ielLandscape);
  EXPECT_EQ(std::make_pair(params.PDF_PaperWidth(), params.PDF_PaperHeight()), std::make_pair(842, 595));
  IESetPDFPaperSize(params, iepLedger, ielLandscape);
  EXPECT_EQ(std::make_pair(params.PDF_PaperWidth(), params.PDF_PaperHeight()), std::make_pair(1224, 792));
  // An unknown size must leave the parameters alone, so the Ledger set just before is still found.
  // The PostScript sizes below are a separate pair of parameters.
  IESetPDFPaperSize(params, iepUnknown);
  EXPECT_EQ(IEGetPDFPaperSize(params), iepLedger);
  IESetPSPaperSize(params, iepLetter);
  EXPECT_EQ(std::make_pair(params.PS_PaperWidth(), params.PS_PaperHeight()), std::make_pair(612, 792));
  EXPECT_EQ(IEGetPSPaperSize(params), iepLetter);
}

TEST(PdfBuilder, ImagePagePlacement) {
  {
    // No paper size: the image's size in points plus the margins.
    TIEBitmap bitmap = RgbBitmap(220, 110);
    // 220 by 110 pixels become 144 by 72 points, and a margin of 10 on each side makes the page
    // 164 by 92. The first matrix moves to the middle of the image, here 82, 46.
    TIOParams params;
    params.SetPDF_PaperWidth(0);
    params.SetPDF_PageMargin(10);
    TIEPDFBuilder builder;
    EXPECT_NE(ImagePage(bitmap, params, builder).find("/MediaBox [0 0 164 92 ]"), std::string::npos);
    EXPECT_NE(Content(builder).find("\n1. 0. 0. 1. 82.00 46.00 cm\n144.00 0. 0. 72.00 0. 0. cm"), std::string::npos)
        << Content(builder);
  }
  {
    // Shrink-only and centred: the image keeps its size in the middle of A4.
    TIEBitmap bitmap = RgbBitmap(100, 50);
    // The image already fits on A4, so it is not scaled and one pixel counts as one point: 100 by
    // 50 pixels stay 100 by 50 points.
    TIOParams params;
    params.SetPDF_ImageOptions(iepioShrinkOnly | iepioCentered);
    TIEPDFBuilder builder;
    ImagePage(bitmap, params, builder);
    // A PDF image fills the unit square. The content moves to the image's centre, scales, and then
    // shifts by half a unit back, which puts the square's middle on the origin. A rotation can
    // then turn the image about its own centre.
    EXPECT_EQ(Content(builder), "\nq\n1. 0. 0. 1. 297.00 421.00 cm\n100.00 0. 0. 50.00 0. 0. cm"
                                "\n1. 0. 0. 1. -0.50 -0.50 cm\n/GSF255 gs\n/lm0 Do\nQ");
    // The content selects this graphics state by name, so the page's resources must define it or
    // readers will not know the name.
    EXPECT_NE(Serialised(builder.Resources()).find("/GSF255 << /ca 1\n>>"), std::string::npos);
  }
  {
    // Enlarged to the width at the top-left corner.
    TIEBitmap bitmap = RgbBitmap(100, 40);
    // The limit is the width: 595 / 100 = 5.95, so 40 rows become 238 points. PDF measures y from
    // the bottom, so an image at the top of an 842-point page has its centre at 842 - 119 = 723.
    TIOParams params;
    TIEPDFBuilder builder;
    ImagePage(bitmap, params, builder);
    EXPECT_NE(Content(builder).find("\n1. 0. 0. 1. 297.50 723.00 cm\n595.00 0. 0. 238.00 0. 0. cm"),
              std::string::npos)
        << Content(builder);
  }
  {
    // Margins that leave no room, however large, abort the page.
    for (const int32_t margin : {300, INT32_MAX}) {
      // On A4 a margin of 300 leaves 595 - 600, less than nothing, and doubling INT32_MAX would
      // overflow a 32-bit integer. Both must end as an abort, and the return value stays 0, so a
      // caller has to look at the abort flag.
      TIEBitmap bitmap = RgbBitmap(10, 10);
      TIOParams params;
      params.SetPDF_PageMargin(margin);
      Progress progress;
      TIEPDFBuilder builder;
      EXPECT_EQ(builder.AddPageWithImage(bitmap, params, &progress.rec), 0);
      EXPECT_TRUE(progress.Aborted()) << margin;
      // With automatic paper the page grows around its margins, so the same values go through the
      // size arithmetic by another route, for an image and for layers.
      params.SetPDF_PaperWidth(0);
      TIEPDFBuilder automatic;
      automatic.AddPageWithImage(bitmap, params);
      FakeLayer layer;
      TIEPDFBuilder layered;
      EXPECT_EQ(layered.AddPageWithLayers({&layer}, params), 0);
    }
  }
}

// The asked compression is not always the one used. Bilevel images cannot be JPEG and fall back to
// two-dimensional Group 3 fax, which is also written back to the parameters. Colour images asked
// for fax or run-length coding are stored without a filter, though the parameter keeps what was
// asked.
TEST(PdfContent, ImageFiltersAndParameterBlock) {
  const struct {
    TIEPixelFormat format;
    TIOPDFCompression asked, kept;
    const char* filter;  // nullptr: none
    const char* colorSpace;
  } cases[] = {
      {ie1g, ioPDF_UNCOMPRESSED, ioPDF_UNCOMPRESSED, nullptr, "/DeviceGray"},
      {ie1g, ioPDF_RLE, ioPDF_RLE, "/Filter [/RunLengthDecode ]", "/DeviceGray"},
      {ie1g, ioPDF_G4FAX, ioPDF_G4FAX, "/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 13",
       "/DeviceGray"},
      {ie1g, ioPDF_JPEG, ioPDF_G3FAX2D, "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n", "/DeviceGray"},
      {ie1g, ioPDF_LZW, ioPDF_LZW, "/Filter /LZWDecode", "/DeviceGray"},
      {ie24RGB, ioPDF_G4FAX, ioPDF_G4FAX, nullptr, "/DeviceRGB"},
      {ie24RGB, ioPDF_RLE, ioPDF_RLE, nullptr, "/DeviceRGB"},
      {ie24RGB, ioPDF_JPEG, ioPDF_JPEG, "/Filter /DCTDecode", "/DeviceRGB"},
      {ie24RGB, ioPDF_LZW, ioPDF_LZW, "/Filter /LZWDecode", "/DeviceRGB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + "/" + std::to_string(c.asked));
    TIEBitmap bitmap = c.format == ie1g ? BilevelBitmap(13, 5) : RgbBitmap(13, 5);
    TIOParams params;
    params.SetPDF_Compression(c.asked);
    TIEPDFBuilder builder;
    const std::string doc = ImagePage(bitmap, params, builder);
    const size_t image = doc.find("6 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Length ");
    ASSERT_NE(image, std::string::npos);
    // The slice ends at a ">>" directly followed by "stream", so the ">>" that closes the nested
    // /DecodeParms does not cut it short.
    const std::string dict = doc.substr(image, doc.find(">>\nstream", image) - image);
    if (c.filter) { EXPECT_NE(dict.find(c.filter), std::string::npos) << dict; }
    else EXPECT_EQ(dict.find("/Filter"), std::string::npos) << dict;
    EXPECT_NE(dict.find("/ColorSpace " + std::string(c.colorSpace)), std::string::npos) << dict;
    EXPECT_NE(dict.find(c.format == ie1g ? "/BitsPerComponent 1\n/Width 13\n/Height 5" : "/BitsPerComponent 8\n/Width 13"),
              std::string::npos);
    // Adding the page also updates the caller's parameters: compression, bits per sample and
    // samples per pixel then describe the image as it was written.
    EXPECT_EQ(params.PDF_Compression(), c.kept);
    EXPECT_EQ(params.BitsPerSample(), c.format == ie1g ? 1 : 8);
    EXPECT_EQ(params.SamplesPerPixel(), c.format == ie1g ? 1 : 3);
  }
}

// A single pixel differs from full opacity, so both the order of the mask's rows and its polarity
// show in the output. Row 1, column 2 of a 4-wide image is byte 1 * 4 + 2 = 6.
TEST(PdfContent, AlphaBecomesASoftMask) {
  TIEBitmap bitmap = RgbBitmap(4, 3);
  TIEBitmap* alpha = bitmap.GetAlphaChannel();
  alpha->GetScanLine(1)[2] = 7;
  TIEPDFBuilder builder;
  builder.AddPage(100, 100);
  builder.AddImage(0, 0, 4, 3, bitmap, 0, 1, ioPDF_UNCOMPRESSED);
  const std::string doc = Save(builder);
  // The content stream gets its object number when the page is added, before any image, which is
  // why it is object 4 and the mask and image come after it.
  EXPECT_TRUE(std::regex_search(doc, std::regex("\n4 0 obj\n<< /Length \\d+\n>>\nstream\n\nq"))) << "the content stream first";
  const size_t mask = doc.find("\n6 0 obj\n<< /Length 12\n/Type /XObject\n/Subtype /Image\n/ColorSpace /DeviceGray\n"
                               "/BitsPerComponent 8\n/Width 4\n/Height 3\n>>\nstream\n");
  ASSERT_NE(mask, std::string::npos);
  // Skipping the 7 characters of "stream\n" leads to the raw samples, 4 * 3 = 12 bytes with no
  // padding between rows.
  EXPECT_EQ(doc.substr(doc.find("stream\n", mask) + 7, 12), std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x07\xFF\xFF\xFF\xFF\xFF", 12));
  // The mask is written before the image that refers to it: object 6 is the mask and object 7 the
  // image. The image is then named lm1, where an image without alpha would be lm0.
  EXPECT_NE(doc.find("/SMask 6 0 R\n"), std::string::npos);
  EXPECT_NE(Content(builder).find("/lm1 Do"), std::string::npos);
  EXPECT_NE(Serialised(builder.Resources()).find("/lm1 7 0 R"), std::string::npos);
}

// For a 40 by 20 bitmap, 0 means its own size and -1 means to follow the other side in proportion:
// -1 by 10 gives 20 by 10. Other negative sizes lose their sign unless both are negative, which
// keeps both signs and mirrors the image on both axes. INT32_MIN has no positive counterpart in 32
// bits, so it becomes 2147483647.
TEST(PdfContent, ImageSizeAgainstTheBitmap) {
  const struct {
    int32_t width, height;
    const char* scale;
  } cases[] = {
      {0, 0, "40.00 0. 0. 20.00"},          {-1, 10, "20.00 0. 0. 10.00"},
      {30, -1, "30.00 0. 0. 15.00"},        {-1, 0, "40.00 0. 0. 20.00"},
      {-30, 8, "30.00 0. 0. 8.00"},         {-30, -8, "-30.00 0. 0. -8.00"},
      {INT32_MIN, 5, "2147483647.00 0. 0. 5.00"},
  };
  for (const auto& c : cases) {
    TIEBitmap bitmap = RgbBitmap(40, 20);
    TIEPDFBuilder builder;
    builder.AddPage(100, 100);
    builder.AddImage(0, 0, c.width, c.height, bitmap, 0, 1, ioPDF_UNCOMPRESSED);
    EXPECT_NE(Content(builder).find("\n" + std::string(c.scale) + " 0. 0. cm"), std::string::npos)
        << c.width << " x " << c.height << ": " << Content(builder);
  }
}

// Opacity states are named by the opacity times 255, cut to a whole number: 0.5 gives 127.5 and
// 0.499 gives 127.2, so both images share GSF127.
TEST(PdfContent, OpacityStatesRotationAndPaths) {
  TIEPDFBuilder builder;
  builder.AddPage(200, 100);
  TIEBitmap bitmap = RgbBitmap(2, 2);
  builder.AddImage(10, 10, 20, 20, bitmap, 0, 0.5, ioPDF_UNCOMPRESSED);
  builder.AddImage(10, 10, 20, 20, bitmap, 90, 0.499, ioPDF_UNCOMPRESSED);
  const std::string content = Content(builder);
  EXPECT_EQ(Count(content, "/GSF127 gs"), 2u);
  EXPECT_EQ(Count(content, " cm\n0.00 1.00 -1.00 0.00 0 0 cm\n"), 1u) << content;
  EXPECT_EQ(Count(content, "0 0 cm"), 1u) << "rotation 0 writes no rotation";
  const std::string resources = Serialised(builder.Resources());
  EXPECT_EQ(Count(resources, "/GSF127 <<"), 1u);
  // The shared state is defined once, by the first image that needs it, so its value is 0.50 and
  // not 0.499.
  EXPECT_NE(resources.find("/GSF127 << /ca 0.50\n>>"), std::string::npos);

  const TIEDPoint line[] = {{0, 0}, {50, 10}, {100, 0}};
  // A line colour of clNone is written as white with opacity 0, hence GSS0. The path is not
  // closed, so the red fill is left out and the path ends in S, stroke only.
  builder.AddLinePath(line, clNone, 2, 1, iepdfRoundCaps, false, clRed, 1);
  // Content is only ever appended, so cutting at the earlier length leaves just the operators of
  // this call. On the 100-point page y is turned over: 10 becomes 90.
  std::string path = Content(builder).substr(content.size());
  EXPECT_EQ(path, "\nq\n1.00 1.00 1.00 RG\n/GSS0 gs\n2.00 w\n0.00 100.00 m 50.00 90.00 l 100.00 100.00 l \n1 J\nS\nQ");

  // The fourth point lies beyond the count of 3 passed below and must not appear in the path.
  const TIEPoint polygon[] = {{0, 0}, {10, 0}, {10, 10}, {99, 99}};
  const size_t before = Content(builder).size();
  builder.AddLinePath(polygon, 3, clBlue, 1, 1, iepdfButtCaps, true, clBtnFace, 0.25);
  path = Content(builder).substr(before);
  // A closed path ends with h and B, which close it, fill it and stroke it. The system colour
  // clBtnFace is resolved to its RGB value, and the fill's opacity 0.25 gives 63.75, cut to GSF63.
  EXPECT_EQ(path, "\nq\n0.00 0.00 1.00 RG\n/GSS255 gs\n1.00 w\n0.00 100.00 m 10.00 100.00 l 10.00 90.00 l \n0 J"
                  "\n0.94 0.94 0.94 rg\n/GSF63 gs\nh\nB\nQ");

  const size_t beforeShape = Content(builder).size();
  // The box has no height, so the shape is refused, and it must be refused before anything is
  // written: a lone q would leave the page's graphics state unbalanced.
  EXPECT_FALSE(builder.AddShape(10, 10, 50, 10, iesStar5, 0, clBlack, 1, 1, true, clRed, 1));
  EXPECT_EQ(Content(builder).size(), beforeShape);
  EXPECT_TRUE(builder.AddShape(10, 10, 50, 60, iesDiamond, 0, clBlack, 1, 1, true, clRed, 1));
  // The diamond's corners are the middles of the box's sides. The box runs from 10 to 50 and from
  // 10 to 60, so the centre is 30, 35, and turning y over on the 100-point page gives 90, 65 and
  // 40.
  EXPECT_NE(Content(builder).find("30.00 90.00 m 50.00 65.00 l 30.00 40.00 l 10.00 65.00 l \n0 J"), std::string::npos);
  EXPECT_TRUE(builder.AddShape(10, 10, 50, 60, iesEllipse, 0, clBlack, 1, 1, false, clRed, 1));
  // The ellipse starts at its leftmost point and is built from Bézier quarters whose control
  // points lie 0.5523 of the radius away: 65 + 25 * 0.5523 = 78.81 and 30 - 20 * 0.5523 = 18.95.
  EXPECT_NE(Content(builder).find("\n10.00 65.00 m\n10.00 78.81 18.95 90.00 30.00 90.00 c"), std::string::npos);
}

TEST(PdfContent, TextFontsAndWrapping) {
  const struct {
    const char16_t* name;
    uint8_t style;
    const char* base;
  } fonts[] = {
      {u"Arial", fsBold, "Helvetica-Bold"},          {u"Courier New", fsItalic, "Courier-Oblique"},
      {u"Times New Roman", 0, "Times-Roman"},        {u"Times New Roman", fsBold | fsItalic, "Times-BoldItalic"},
      {u"Symbol", fsBold, "Symbol"},                 {u"DejaVu Sans", fsItalic, "Helvetica-Oblique"},
  };
  // Fonts are not embedded, so each name maps to one of PDF's standard fonts, with the style
  // folded into the font's name. Symbol has no bold form and ignores the style.
  for (const auto& f : fonts) {
    TIEPDFBuilder builder;
    builder.AddPage(300, 300);
    TIEFont font;
    font.Name = f.name;
    font.Style = f.style;
    builder.AddText(10, 20, "a(b)", 12, font, 0, 1);
    EXPECT_NE(Serialised(builder.Resources()).find("/F0 << /Type /Font\n/Subtype /Type1\n/BaseFont /" +
                                                   std::string(f.base) + "\n/Encoding /WinAnsiEncoding\n>>"),
              std::string::npos)
        << f.base;
    // Text is placed by its baseline: 300 - 20 - 12 = 268, the page height less the top and the
    // font size. The stroke colour and width are written even though "0 Tr" only fills.
    EXPECT_EQ(Content(builder), "\nq\n1. 0. 0. 1. 10.00 268.00 cm\n0.00 0.00 0.00 rg\n/GSF255 gs\n0.00 0.00 0.00 RG"
                                "\n/GSS255 gs\n1.00 w\nBT\n/F0 12.00 Tf\n0 Tr\n(a\\(b\\)) Tj\nET\nQ");
  }
  {
    // A font that is not a standard one is drawn as Helvetica, never an undefined font.
    TIEPDFBuilder builder;
    builder.AddPage(300, 300);
    // The third call's "helvetica" must reuse the F0 made by this one, so the document has two
    // fonts, not three. Its text is fill only, so "2 Tr", fill and stroke, follows F0 just once.
    builder.AddText(0, 0, "x", 10, "Comic Sans", 0, clBlack, 1, clBlack, 1, iepdfFillStroke, 1);
    builder.AddText(0, 0, "y", 10, "Courier", 0, clBlack, 1, clBlack, 1, iepdfFillText, 1);
    builder.AddText(0, 0, "z", 10, "helvetica", 0, clBlack, 1, clBlack, 1, iepdfFillText, 1);
    const std::string resources = Serialised(builder.Resources());
    EXPECT_NE(resources.find("/F0 << /Type /Font\n/Subtype /Type1\n/BaseFont /Helvetica\n"), std::string::npos);
    EXPECT_NE(resources.find("/F1 << /Type /Font\n/Subtype /Type1\n/BaseFont /Courier\n"), std::string::npos);
    EXPECT_EQ(resources.find("/F2"), std::string::npos);
    EXPECT_EQ(Count(Content(builder), "/F0 10.00 Tf\n2 Tr"), 1u);
    EXPECT_EQ(Count(Content(builder), "/F0 10.00 Tf"), 2u);
  }
  {
    // A line feed ends its line there; long text wraps within the width.
    TIEPDFBuilder builder;
    builder.AddPage(400, 400);
    TIEFont font;
    font.Name = u"DejaVu Sans";
    // The box is 380 points wide and would hold both words on one line, so the two Tj operators
    // can only come from the line feed.
    builder.AddText(TIERect{10, 10, 390, 390}, "short\nline", 20, font, 0, 1);
    const std::string content = Content(builder);
    EXPECT_NE(content.find("(short) Tj"), std::string::npos) << content;
    EXPECT_NE(content.find("(line) Tj"), std::string::npos) << content;
    EXPECT_EQ(Count(content, " Tj"), 2u);

    TIEPDFBuilder narrow;
    narrow.AddPage(400, 400);
    narrow.AddText(TIERect{0, 0, 120, 400}, "one two three four five six seven eight", 20, font, 0, 1);
    TIEFont measured = font;
    // A negative height sets the size of the characters themselves, to match the 20 passed to
    // AddText. The name stays DejaVu Sans, so the lines are measured in the requested font even
    // though the PDF draws Helvetica.
    measured.Height = -20;
    ExpectWrapped(Content(narrow), "\\(([^)]*)\\) Tj", measured, 120, "one two three four five six seven eight", 3);
  }
}

// Formats other than bilevel and 24-bit RGB are stored as RGB, even grey ones. The expected
// samples come from the bitmap's own conversion, so any loss from the change of format is the same
// on both sides.
TEST(PdfContent, OtherPixelFormatsAreConvertedFirst) {
  for (TIEPixelFormat format : {ie8g, ie8p, ie16g, ie48RGB, ieCMYK, ie32RGB}) {
    TIEBitmap source = RgbBitmap(9, 4);
    source.SetPixelFormat(format);
    TIEBitmap expected = source;
    expected.SetPixelFormat(ie24RGB);
    TIEPDFBuilder builder;
    builder.AddPage(100, 100);
    builder.AddImage(0, 0, 9, 4, source, 0, 1, ioPDF_UNCOMPRESSED);
    const std::string doc = Save(builder);
    const size_t at = doc.find("/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n/Width 9\n/Height 4\n");
    ASSERT_NE(at, std::string::npos) << int(format);
    // 9 * 4 * 3 = 108 bytes: rows follow one another in the PDF without the padding that bitmap
    // rows may have.
    const std::string data = doc.substr(doc.find("stream\n", at) + 7, 9 * 4 * 3);
    EXPECT_EQ(Bytes(data.begin(), data.end()), Samples(expected, 3)) << int(format);
    // The builder must convert a copy; the caller's bitmap keeps its format.
    EXPECT_EQ(source.PixelFormat(), format);
  }
}

// Failures while writing are thrown, whereas failures while building a page set the abort flag. An
// empty bitmap returns -1, unlike a margin that leaves no room, which returns 0.
TEST(PdfBuilder, FailedWritesAreReported) {
  TIEBitmap bitmap = RgbBitmap(30, 30);
  TIOParams params;
  TIEPDFBuilder builder;
  builder.AddPageWithImage(bitmap, params);
  ShortStream s(500);
  EXPECT_THROW(builder.SaveToStream(s, u"", u"", u"", u"", u"", u"", 0), EWriteError);

  Progress progress;
  TIEBitmap empty;
  TIEPDFBuilder other;
  EXPECT_EQ(other.AddPageWithImage(empty, params, &progress.rec), -1);
  EXPECT_TRUE(progress.Aborted());
}

// The failure comes from the temporary folder, not from the target. The old file must survive it,
// which would not hold if the target were opened and emptied before the document was ready.
TEST(PdfBuilder, FailedEngineSaveKeepsTheFile) {
  ScratchDir dir("ktv_pdfsave");
  const std::string target = dir / "keep.pdf";
  ktv_test::WriteFileBytes(target, {'o', 'l', 'd'});
  TIEBitmap bitmap = RgbBitmap(20, 20);
  TRedorIvIO io(&bitmap);
  IESetDocumentTempFolder([&] { return dir / "no-such-folder"; });
  EXPECT_FALSE(io.SaveToFile(target));
  // Reset before the checks that follow, because the provider is global and refers to this test's
  // dir. The same io object must then be able to save, so a failed attempt leaves no lasting error
  // state.
  IESetDocumentTempFolder(nullptr);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(Text(ktv_test::ReadFileBytes(target)), "old");
  EXPECT_TRUE(io.SaveToFile(target));
  EXPECT_EQ(Text(ktv_test::ReadFileBytes(target)).substr(0, 8), "%PDF-1.4");
}

// Four layers are passed, but the hidden one and the mask must be neither drawn nor reported as
// progress.
TEST(PdfBuilder, PageWithLayers) {
  FakeLayer first, hidden, mask, last;
  first.width = 210;
  first.height = 100;
  first.draw = [](TIEPDFBuilder& b) { b.AddEllipse(0, 0, 10, 10, clBlack, 1, 1, false, clNone, 1); };
  last.draw = [](TIEPDFBuilder& b) { b.AddText(0, 0, "x", 10, "Courier", 0, clBlack, 1, clBlack, 1, iepdfFillText, 1); };
  hidden.visible = false;
  mask.mask = true;
  TIOParams params;
  params.SetPDF_PaperWidth(0);
  params.SetPDF_PageMargin(10);
  std::vector<int32_t> percents;
  Progress progress;
  progress.rec.OnProgress = [&](void*, int32_t percent) { percents.push_back(percent); };
  TIEPDFBuilder builder;
  EXPECT_EQ(builder.AddPageWithLayers({&first, &hidden, &mask, &last}, params, &progress.rec), 0);
  // The margin is added to the pixels before they become points.
  EXPECT_NE(Save(builder).find("/MediaBox [0 0 151 79 ]"), std::string::npos);
  EXPECT_EQ(first.drawn + last.drawn, 2);
  EXPECT_EQ(hidden.drawn + mask.drawn, 0);
  // Progress follows a layer's place in the whole list, in steps of 100 / (4 + 1) = 20. The drawn
  // layers are at places 0 and 3, hence 0 and 60.
  EXPECT_EQ(percents, (std::vector<int32_t>{0, 60}));
  // The ellipse's last curve and stroke must be followed at once by the next layer's q, so the
  // text comes after it.
  EXPECT_NE(Content(builder).find(" c\nS\nQ\nq"), std::string::npos) << "the layers draw in order";

  TIEPDFBuilder none;
  Progress failed;
  EXPECT_EQ(none.AddPageWithLayers({}, params, &failed.rec), -1);
  EXPECT_TRUE(failed.Aborted());
}

// Checks the whole path from the command line to the file: parameters given by name must reach the
// writer of each format. The input is a PNG made here, so no sample file is needed.
TEST(PdfBuilder, KtvtoolConvertWritesEveryDocumentType) {
  ScratchDir dir("ktv_doccli");
  TIEBitmap bitmap = RgbBitmap(30, 20);
  {
    TMemoryStream png;
    TIOParams params;
    Progress progress;
    WritePNGStream(png, bitmap, params, progress.rec, nullptr);
    ktv_test::WriteFileBytes(dir / "in.png", png.Bytes());
  }
  const std::string tool = std::string(KTV_BIN_DIR) + "/ktvtool image convert " + Quote(dir / "in.png") + " ";
  ASSERT_EQ(RunShell(tool + Quote(dir / "out.ps") + " --param PS_Compression=ioPS_JPEG --param PS_PaperWidth=300"), 0);
  const std::string ps = Text(ktv_test::ReadFileBytes(dir / "out.ps"));
  // Only the width was given, so the height keeps its default of 842.
  EXPECT_NE(ps.find("%%BoundingBox: 0 0 300 842\r\n"), std::string::npos);
  EXPECT_NE(ps.find("/DCTDecode filter"), std::string::npos);
  ASSERT_EQ(RunShell(tool + Quote(dir / "out.pdf") + " --param PDF_Compression=ioPDF_LZW --param PDF_Title=\u00c9t\u00e9"),
            0);
  const std::string pdf = Text(ktv_test::ReadFileBytes(dir / "out.pdf"));
  EXPECT_NE(pdf.find("/Filter /LZWDecode"), std::string::npos);
  // The title arrives from the shell as UTF-8 and must be decoded before it is written, ending as
  // one byte for each é and not two.
  EXPECT_NE(pdf.find("/Title (\xC9t\xE9)"), std::string::npos);
  ASSERT_EQ(RunShell(tool + Quote(dir / "out.svg") + " --param SVG_ImageCompression=3"), 0);
  EXPECT_NE(Text(ktv_test::ReadFileBytes(dir / "out.svg")).find("data:image/jpeg;base64,"), std::string::npos);
}

// Independent readers.

namespace {

// Prints one line for each image: its resource name, its filter or "none", and "smask" or "-".
// Several filters are joined by commas. The test searches for these lines word for word, so the
// format must stay in step with it.
const char kFilterScript[] = R"(import sys
from pypdf import PdfReader
r = PdfReader(sys.argv[1])
print('title', r.metadata.title if r.metadata else None)
for page in r.pages:
    xo = page['/Resources']['/XObject']
    for name in sorted(xo):
        o = xo[name].get_object()
        f = o.get('/Filter')
        if f is None:
            f = 'none'
        elif isinstance(f, list):
            f = ','.join(str(x) for x in f)
        print(name, f, 'smask' if '/SMask' in o else '-')
)";

struct Image {
  const char* name;
  TIEPixelFormat format;
  TIOPDFCompression compression;
  const char* filter;
  bool alpha;
};

}  // namespace

TEST(PdfInterop, ReadersTakeEveryFilterAndPixelFormat) {
  if (!HaveTool("qpdf") || !HaveTool("pdfimages")) GTEST_SKIP() << "qpdf or pdfimages (poppler-utils) missing";
  // pypdf is optional: without it the filter names go unchecked, but the other two tools still run
  // on each case.
  const bool pypdf = RunShell("/usr/bin/python3 -c 'import pypdf' 2>/dev/null") == 0;
  ScratchDir dir("ktv_pdfread");
  // One byte less than the array's size, so the string's closing zero does not end up in the
  // script.
  ktv_test::WriteFileBytes(dir / "filters.py", Bytes(kFilterScript, kFilterScript + sizeof kFilterScript - 1));
  TempFolderScope scope(dir.Path());
  const Image cases[] = {
      {"bw-none", ie1g, ioPDF_UNCOMPRESSED, "none", false}, {"bw-rle", ie1g, ioPDF_RLE, "/RunLengthDecode", false},
      {"bw-g4", ie1g, ioPDF_G4FAX, "/CCITTFaxDecode", false}, {"bw-g3", ie1g, ioPDF_G3FAX2D, "/CCITTFaxDecode", false},
      {"bw-jpeg", ie1g, ioPDF_JPEG, "/CCITTFaxDecode", false}, {"bw-lzw", ie1g, ioPDF_LZW, "/LZWDecode", false},
      {"rgb-none", ie24RGB, ioPDF_UNCOMPRESSED, "none", false}, {"rgb-rle", ie24RGB, ioPDF_RLE, "none", false},
      {"rgb-g4", ie24RGB, ioPDF_G4FAX, "none", false},        {"rgb-lzw", ie24RGB, ioPDF_LZW, "/LZWDecode", false},
      {"rgb-jpeg", ie24RGB, ioPDF_JPEG, "/DCTDecode", false}, {"grey-lzw", ie8g, ioPDF_LZW, "/LZWDecode", false},
      {"palette-lzw", ie8p, ioPDF_LZW, "/LZWDecode", false},  {"deep-none", ie48RGB, ioPDF_UNCOMPRESSED, "none", false},
      {"cmyk-lzw", ieCMYK, ioPDF_LZW, "/LZWDecode", false},   {"alpha-lzw", ie24RGB, ioPDF_LZW, "/LZWDecode", true},
  };
  for (const Image& c : cases) {
    SCOPED_TRACE(c.name);
    // Bilevel JPEG is not lossy here, because the builder replaces it with fax coding, so its
    // pixels must match exactly.
    const bool bilevel = c.format == ie1g, lossy = c.compression == ioPDF_JPEG && !bilevel;
    // Widths that are no multiple of 8, and a page of strips for the coders.
    TIEBitmap bitmap = bilevel ? BilevelBitmap(203, 61) : lossy ? SmoothBitmap(67, 41) : RgbBitmap(67, 41);
    if (c.format != ie1g && c.format != ie24RGB) bitmap.SetPixelFormat(c.format);
    if (c.alpha)
      for (int32_t y = 0; y < bitmap.Height(); ++y)
        for (int32_t x = 0; x < bitmap.Width(); ++x) bitmap.GetAlphaChannel()->GetScanLine(y)[x] = uint8_t(x * 3 + y);
    // The copy is taken after the change of format, so it already holds whatever that change lost
    // and the comparison measures the PDF alone.
    TIEBitmap expected = bitmap;
    if (!bilevel) expected.SetPixelFormat(ie24RGB);
    TIOParams params;
    params.SetPDF_Compression(c.compression);
    TIEPDFBuilder builder;
    builder.AddPageWithImage(bitmap, params);
    const std::string pdf = dir / (std::string(c.name) + ".pdf");
    builder.SaveToFile(pdf, u"", u"", u"", u"", u"", u"", 0);

    EXPECT_NE(CommandOutput("qpdf --check " + Quote(pdf) + " 2>&1").find("No syntax or stream encoding errors"),
              std::string::npos);
    if (pypdf) {
      EXPECT_NE(CommandOutput("/usr/bin/python3 " + Quote(dir / "filters.py") + " " + Quote(pdf))
                    .find("/lm" + std::string(c.alpha ? "1 " : "0 ") + c.filter + (c.alpha ? " smask" : " -")),
                std::string::npos);
    }
    ASSERT_EQ(RunShell("pdfimages " + Quote(pdf) + " " + Quote(dir / c.name)), 0);
    // pdfimages numbers its output from 000 and writes bilevel images as PBM and colour ones as
    // PPM, so the suffix also shows that the image kept its kind.
    const Difference d = Compare(ReadPnm(dir / (std::string(c.name) + (bilevel ? "-000.pbm" : "-000.ppm"))), expected);
    if (lossy) {
      EXPECT_LT(d.meanAbs, 3.0);
      EXPECT_LT(d.largest, 40);
    } else {
      EXPECT_EQ(d.pixels, 0u);
    }
    if (c.alpha) {
      // The soft mask comes out as a grey or a colour map, as the version writes it.
      Pnm mask = ReadPnm(dir / (std::string(c.name) + "-001.pgm"));
      if (!mask.ok) mask = ReadPnm(dir / (std::string(c.name) + "-001.ppm"));
      ASSERT_TRUE(mask.ok);
      // The pattern x * 3 + y peaks at 66 * 3 + 40 = 238, so it never wraps in a byte and a shift
      // by a row or column shows. Only the first channel is read, which serves a grey map and a
      // colour map alike.
      for (int32_t y = 0; y < mask.height; ++y)
        for (int32_t x = 0; x < mask.width; ++x)
          ASSERT_EQ(mask.samples[size_t(y * mask.width + x) * size_t(mask.channels)], uint8_t(x * 3 + y)) << x << "," << y;
    }
  }
  // Placed after the loop, so the checks that need no pypdf have already run when the test is
  // marked as skipped.
  if (!pypdf) GTEST_SKIP() << "python3-pypdf missing: filters checked by qpdf and pdfimages only";
}

TEST(PdfInterop, PagesSizeAndTitleInPdfinfo) {
  if (!HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) missing";
  ScratchDir dir("ktv_pdfinfo");
  TIEPDFBuilder builder;
  for (int i = 0; i < 3; ++i) {
    // Each page has a different image width, yet the page size stays A4, because it comes from the
    // paper parameters and not from the bitmap.
    TIEBitmap page = BilevelBitmap(40 + i, 30);
    TIOParams params;
    builder.AddPageWithImage(page, params);
  }
  const std::string pdf = dir / "three.pdf";
  builder.SaveToFile(pdf, u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03cc\u03c2 \u03c4\u03af\u03c4\u03bb\u03bf\u03c2",
                     u"Ana\u00efs", u"", u"", u"", u"", 0);
  // The Greek title and the accented author are stored in different encodings; asking for UTF-8
  // output lets both be compared as plain text.
  const std::string info = CommandOutput("pdfinfo -enc UTF-8 " + Quote(pdf));
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+3\\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size:\\s+595 x 842 pts \\(A4\\)"))) << info;
  EXPECT_NE(info.find("Title:           \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03cc\u03c2 "
                      "\u03c4\u03af\u03c4\u03bb\u03bf\u03c2\n"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("Author:          Ana\u00efs\n"), std::string::npos) << info;
}

// Coordinates are given from the top left with y downwards, while PDF counts from the bottom.
// Probing rendered pixels shows that the builder turns them over correctly for shapes, lines and
// text.
TEST(PdfInterop, DrawingsRenderWhereTheyWerePut) {
  if (!HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) missing";
  ScratchDir dir("ktv_pdfdraw");
  TIEPDFBuilder builder;
  builder.AddPage(200, 200);
  builder.AddShape(20, 20, 60, 60, iesRectangle, 0, clBlack, 1, 1, true, clBlack, 1);
  builder.AddEllipse(100, 20, 180, 100, clBlack, 1, 1, true, clBlack, 1);
  const TIEDPoint line[] = {{10, 150}, {190, 150}};
  builder.AddLinePath(line, clBlack, 6, 1, iepdfButtCaps, false, clNone, 1);
  builder.AddText(20, 160, "HHHH", 30, "Helvetica-Bold", 0, clBlack, 1, clBlack, 1, iepdfFillText, 1);
  // Line and fill both have opacity 0, so the probe at 150, 130 must still find white paper.
  builder.AddShape(120, 120, 180, 140, iesRectangle, 0, clBlack, 1, 0, true, clBlack, 0);  // fully clear
  const std::string pdf = dir / "draw.pdf";
  builder.SaveToFile(pdf, u"", u"", u"", u"", u"", u"", 0);
  // At 72 dots to the inch one pixel is one point, so probes use the same coordinates as the
  // drawing calls.
  ASSERT_EQ(RunShell("pdftoppm -r 72 -gray " + Quote(pdf) + " " + Quote(dir / "draw")), 0);
  const Pnm page = ReadPnm(dir / "draw-1.pgm");
  ASSERT_TRUE(page.ok);
  ASSERT_EQ(page.width, 200);
  auto at = [&](int x, int y) { return int(page.samples[size_t(y * page.width + x)]); };
  const struct {
    int x, y;
    bool dark;
    const char* what;
  } probes[] = {
      {40, 40, true, "inside the square"},   {10, 10, false, "above the square"},
      {65, 40, false, "right of the square"}, {140, 60, true, "the ellipse's centre"},
      {103, 23, false, "the ellipse box's corner"}, {100, 150, true, "on the line"},
      {100, 145, false, "above the line"},   {150, 130, false, "under a clear shape"},
      {24, 178, true, "in the first H's stem"}, {24, 158, false, "above the text"},
  };
  // Half of full brightness separates ink from paper and tolerates smoothed edges. Probes sit
  // close to the edges on purpose: the 6-point line covers 147 to 153, so 145 must be clear, and
  // 103, 23 is inside the ellipse's box but outside the ellipse.
  for (const auto& p : probes) EXPECT_EQ(at(p.x, p.y) < 128, p.dark) << p.what << ": " << at(p.x, p.y);
}

// Under the window's event loop the PDF input draws its page in the page
// program: a page past its bound of time fails with the reason while a key
// typed meanwhile is answered, and the file's other pages still load.
TEST(PdfInput, ASlowPageFailsWithItsBoundWhileTheWindowAnswers) {
  ScratchDir dir("ktv_pdfinput");
  const std::string file = dir / "slow.pdf";
  ASSERT_TRUE(pdf_test::MakePdf(file, 3, false, {}, 0, "slow"));
  QLineEdit edit;
  edit.show();
  // The window must really be on screen first, so that the key press is handled by a live widget.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  bool loading = true, typedWhileLoading = false;
  // Records the flag at the moment the text changes, so a key handled only after the load returns
  // would leave typedWhileLoading false.
  QObject::connect(&edit, &QLineEdit::textChanged, [&] { typedWhileLoading = loading; });
  // The event is only queued here, and Qt owns it from now on. It can reach the edit field during
  // the load only if LoadFromFilePDF lets the event loop run while it waits.
  QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
  TRedorIvIO io;
  EXPECT_FALSE(io.LoadFromFilePDF(file, 0, 0, {}));
  loading = false;
  EXPECT_TRUE(typedWhileLoading);
  EXPECT_EQ(io.LastError(), ktv::pdf::kPageOverTimeMessage);
  // Reusing the same io shows that one page running out of time spoils neither the reader nor the
  // file for the other pages.
  io.Params().SetImageIndex(2);
  ASSERT_TRUE(io.LoadFromFilePDF(file, 0, 0, {})) << io.LastError();
  EXPECT_EQ(io.Params().ImageCount(), 3);
  EXPECT_EQ(io.IEBitmap()->Width(), 595);
}
