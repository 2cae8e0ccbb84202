// The DICOM reader against pydicom: fixtures of every native layout made by
// pydicom, their dcmtk and gdcm conversions (RLE, lossless JPEG, JPEG 2000,
// baseline JPEG, implicit and big-endian copies), and the tag tree against
// dcmdump.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "components/imaging/IEBitmap.h"
#include "components/imaging/IEException.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/metadata/IOParams.h"
#include "support/ExternalTools.h"
#include "formats/image/dicom/DicomTestSupport.h"

using namespace dicom_test;

// Checks the tag dictionary, the reader and the injection of tags, mostly on files that a Python
// script makes. Shared runs that script once, and the tests that use its files skip when pydicom
// is missing but fail when the script did not succeed. Reading fills a bitmap and a TIOParams;
// Samples flattens the bitmap into the layout of the expected bytes and MaxDifference measures how
// far the two lie apart. Tags are compared with dcmdump's printout, and injected files are read
// again by dcmdump, pydicom and our reader.
TEST(DicomDictionary, SortedWithTheTellingRows) {
  const int n = IEDicomDictionarySize();
  ASSERT_GT(n, 4000);
  for (int i = 1; i < n; ++i) {
    const TIEDicomTagInfo a = IEDicomGetTagInfo(i - 1), b = IEDicomGetTagInfo(i);
    // Group and element form one 32-bit key, so 0028,0010 becomes 0x00280010. The strict
    // comparison rules out duplicate rows as well as a wrong order.
    ASSERT_LT(uint32_t(a.Group) << 16 | a.Element, uint32_t(b.Group) << 16 | b.Element) << i;
  }
  EXPECT_EQ(IEDicomGetTagIndex(0x0000, 0x0000), 0);
  EXPECT_EQ(IEDicomGetTagIndex(0xFFFF, 0xFFFF), n - 1);
  EXPECT_EQ(IEDicomGetTagInfo(n - 1).Src, dsProprietary);
  // Odd groups are private in DICOM. A tag without a row gives -1 from the index lookup and null
  // from the lookup by group and element.
  EXPECT_EQ(IEDicomGetTagIndex(0x0009, 0x0001), -1);
  EXPECT_EQ(IEDicomGetTagInfo(0x0009, 0x0001), nullptr);
  // These rows pin types that are easy to lose when the table changes: dvUSorSS, where the tag
  // alone does not settle the sign, and dvUnknown for the item and delimiter tags of group FFFE.
  const struct {
    uint16_t g, e;
    TIEDicomTagType t;
  } rows[] = {{0x0000, 0x0000, dvUL},   {0x0002, 0x0010, dvUI},     {0x0028, 0x0106, dvUSorSS},
              {0x0028, 0x0107, dvUSorSS}, {0x0028, 0x1101, dvUSorSS}, {0x0028, 0x1103, dvUSorSS},
              {0x0028, 0x1201, dvOW},   {0x0028, 0x0020, dvUN},     {0x7FE0, 0x0010, dvOW},
              {0x5200, 0x9229, dvSQ},   {0xFFFE, 0xE000, dvUnknown}, {0xFFFE, 0xE00D, dvUnknown},
              {0xFFFE, 0xE0DD, dvUnknown}, {0x0018, 0x9445, dvUnknown}, {0xFFFF, 0xFFFF, dvUSorSS},
              {0x0010, 0x0010, dvPN},   {0x0008, 0x0005, dvCS}};
  for (const auto& r : rows) {
    const TIEDicomTagInfo* info = IEDicomGetTagInfo(r.g, r.e);
    ASSERT_NE(info, nullptr) << std::hex << r.g << "," << r.e;
    EXPECT_EQ(info->VType, r.t) << std::hex << r.g << "," << r.e;
  }
  // The tag tree's setters take their VR from it once installed.
  IEInstallDicomDictionary();
  TIEDicomTags tags;
  tags.SetTagString(0x0018, 0x0050, "2.5", true);  // Slice Thickness, DS
  EXPECT_EQ(tags.GetTag(0x0018, 0x0050)->DataType, dvDS);
}

namespace {

// The two flags tell three states apart: tools false means skip, tools true with made false means
// the script failed, and both true means that lines holds the manifest. The directory is a member,
// so the files last as long as this object.
struct Fixtures {
  ktv_test::ScratchDir dir{"dicom_fx"};
  bool made = false;
  bool tools = false;  // pydicom with numpy is there
  std::vector<std::vector<std::string>> lines;

  Fixtures() {
    if (!HavePydicom()) return;
    tools = true;
    const std::string script = std::string(KTV_TEST_DATA) + "/../formats/image/dicom/make_fixtures.py";
    if (ktv_test::RunShell("/usr/bin/python3 " + script + " " + dir.Path() + " >/dev/null 2>&1") != 0) return;
    std::ifstream in(dir / "manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ss(line);
      // Fields are split at white space, so no name in the manifest may contain a blank. Empty
      // lines are dropped, which lets the tests read f[0] without a check.
      std::vector<std::string> f;
      std::string w;
      while (ss >> w) f.push_back(w);
      if (!f.empty()) lines.push_back(f);
    }
    made = true;
  }
};

Fixtures& Shared() {
  // Built on the first call and kept until the program ends, so the slow script runs at most once
  // and the tests share its directory.
  static Fixtures f;
  return f;
}

// The decoded bitmap in the fixture's sample layout.
std::vector<uint8_t> Samples(const TIEBitmap& b, const std::string& kind) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.GetScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      // The grey and float kinds copy bytes in memory order, and rgb8 turns blue, green, red into
      // red, green, blue. Any other kind is taken as one bit per pixel, high bit first: x = 10
      // reads byte 1 shifted right by 5.
      if (kind == "g8") out.push_back(row[x]);
      else if (kind == "g16") out.insert(out.end(), row + 2 * x, row + 2 * x + 2);
      else if (kind == "f32") out.insert(out.end(), row + 4 * x, row + 4 * x + 4);
      else if (kind == "rgb8") out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      else out.push_back(row[x / 8] >> (7 - x % 8) & 1);
    }
  }
  return out;
}

// Walks the length of a and reads b at the same offsets, so b must be at least as long. The result
// is in sample units: 0 to 65535 for g16, 0 to 255 for bytes, and the plain float difference for
// f32.
double MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::string& kind) {
  double worst = 0;
  const size_t step = kind == "g16" ? 2 : kind == "f32" ? 4 : 1;
  for (size_t i = 0; i + step <= a.size(); i += step) {
    double x, y;
    if (step == 2) {
      // The low byte comes first, so the bytes 0x34, 0x12 give 0x1234 = 4660.
      x = a[i] | a[i + 1] << 8;
      y = b[i] | b[i + 1] << 8;
    } else if (step == 4) {
      float fx, fy;
      std::memcpy(&fx, &a[i], 4);
      std::memcpy(&fy, &b[i], 4);
      x = fx, y = fy;
    } else {
      x = a[i], y = b[i];
    }
    worst = std::max(worst, std::fabs(x - y));
  }
  return worst;
}

}  // namespace

// Each fixture decodes to what pydicom gives after the same rescale and
// window, exactly for lossless data, within the stated tolerance else.
TEST(DicomReader, FixturesMatchPydicom) {
  Fixtures& fx = Shared();
  if (!fx.tools) GTEST_SKIP() << "python3-pydicom with numpy is not installed";
  ASSERT_TRUE(fx.made) << "make_fixtures.py failed";
  std::string skipped;
  int checked = 0;
  for (const auto& f : fx.lines) {
    // A skip line names a fixture and the tool it lacked. It is collected for the message at the
    // end instead of failing the test.
    if (f[0] == "skip") {
      skipped += f[1] + " (" + f[2] + " absent) ";
      continue;
    }
    // The six fields are file, frame index, range mode, sample kind, tolerance and the file with
    // the expected samples.
    ASSERT_EQ(f.size(), 6u);
    SCOPED_TRACE(f[0] + " frame " + f[1] + " " + f[2]);
    TIOParams params;
    params.SetImageIndex(std::stoi(f[1]));
    params.SetDICOM_Range(f[2] == "set" ? iedrSetBlackWhite : iedrAdjust);
    const Read r = ReadFile(fx.dir / f[0], params);
    ASSERT_TRUE(r.ok);
    const std::vector<uint8_t> expected = ktv_test::ReadFileBytes(fx.dir / f[5]);
    const std::vector<uint8_t> got = Samples(r.bitmap, f[3]);
    // This has to stop the test before MaxDifference, which does not check the length of its
    // second argument.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_LE(MaxDifference(got, expected, f[3]), std::stod(f[4]));
    ++checked;
  }
  // Guards against a manifest so short that the loop would pass with next to nothing compared.
  EXPECT_GT(checked, 20);
  // The skip comes last, so the fixtures that do exist have been compared by then.
  if (!skipped.empty()) GTEST_SKIP() << "not checked: " << skipped;
}

// Explicit, implicit and big-endian copies of one data set give the same
// tags and pixels.
TEST(DicomReader, ByteOrdersAndVrFormsAgree) {
  Fixtures& fx = Shared();
  if (!fx.tools) GTEST_SKIP() << "python3-pydicom with numpy is not installed";
  ASSERT_TRUE(fx.made) << "make_fixtures.py failed";
  std::vector<std::vector<uint8_t>> pixels;
  for (const char* name : {"mono16_el.dcm", "mono16_il.dcm", "mono16_eb.dcm"}) {
    TIOParams params;
    // The last of the three frames is read, so a wrong frame size or offset in one of the
    // encodings shows up in the pixels.
    params.SetImageIndex(2);
    const Read r = ReadFile(fx.dir / name, params);
    ASSERT_TRUE(r.ok) << name;
    pixels.push_back(Samples(r.bitmap, "g16"));
    const TIEDicomTags& t = params.DICOM_Tags();
    EXPECT_EQ(t.GetTagNumeric(0x0028, 0x0010, 0), 30) << name;
    EXPECT_EQ(t.GetTagNumeric(0x0028, 0x0101, 0), 12) << name;
    EXPECT_EQ(t.GetTagString(0x0010, 0x0010), "Test^Dicom") << name;
    EXPECT_EQ(params.ImageCount(), 3) << name;
    // The window centre lies inside a sequence item, so this also checks that nested data sets are
    // parsed in each encoding.
    const TIEDicomTags::Items* voi = t.GetTagChildren(0x0028, 0x3010);
    ASSERT_NE(voi, nullptr) << name;
    EXPECT_EQ(std::stod((*voi)[0]->GetTagString(0x0028, 0x1050)), 1000) << name;
  }
  EXPECT_EQ(pixels[0], pixels[1]);
  EXPECT_EQ(pixels[0], pixels[2]);
}

// Every top-level element dcmdump prints is in our tree with the same VR
// and, for numbers and texts, the same value.
TEST(DicomReader, TagsMatchDcmdump) {
  Fixtures& fx = Shared();
  if (!fx.tools) GTEST_SKIP() << "python3-pydicom with numpy is not installed";
  ASSERT_TRUE(fx.made) << "make_fixtures.py failed";
  if (!ktv_test::HaveTool("dcmdump")) GTEST_SKIP() << "dcmdump (dcmtk) is not installed";
  for (const char* name : {"mono16_eb.dcm", "mono16_il.dcm", "palette8.dcm", "signed16.dcm", "rgb_sv1.dcm"}) {
    // Copies that need an absent conversion tool are not there, and they are passed over.
    if (!std::ifstream(fx.dir / name)) continue;
    TIOParams params;
    // Preview mode passes no bitmap to the reader; the tags in params are all this test needs.
    ASSERT_TRUE(ReadFile(fx.dir / name, params, true).ok) << name;
    const TIEDicomTags& t = params.DICOM_Tags();
    // The slash binds tighter than the plus, so the path is joined first and then appended to the
    // command.
    const std::string dump = ktv_test::CommandOutput("dcmdump -q " + fx.dir / name);
    std::istringstream in(dump);
    std::string line;
    // The anchor keeps top-level elements only, because dcmdump indents nested ones. The groups
    // are group, element, VR and the value up to the blanks before the # remark.
    const std::regex re(R"(^\(([0-9a-f]{4}),([0-9a-f]{4})\) ([A-Z]{2}) (.*?)\s+#)");
    int compared = 0;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, re)) continue;
      const uint16_t g = uint16_t(std::stoul(m[1], nullptr, 16)), e = uint16_t(std::stoul(m[2], nullptr, 16));
      // Pixel data is left to the tests that compare decoded samples.
      if (g == 0x7FE0) continue;
      const TIEDicomTag* tag = t.GetTag(g, e);
      ASSERT_NE(tag, nullptr) << name << " " << line;
      const std::string vr = m[3], value = m[4];
      // With UN dcmdump does not know the type, while our tree may still have one from the
      // dictionary.
      if (vr != "UN") {
        EXPECT_EQ(DicomTagToStr(tag->DataType), vr) << name << " " << line;
      }
      if (vr == "US" || vr == "UL") {
        // GetTagNumeric is compared with the first value only: from 256\0\16 the part before the
        // backslash, 256, is used.
        EXPECT_EQ(std::to_string(int64_t(t.GetTagNumeric(g, e, -1))), value.substr(0, value.find('\\')))
            << name << " " << line;
      } else if (value.size() > 2 && value.front() == '[' && value.back() == ']' && vr != "UI") {
        // dcmdump shows texts without their padding.
        std::string text = t.GetTagString(g, e);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        EXPECT_EQ("[" + text + "]", value) << name << " " << line;
      }
      ++compared;
    }
    // Without this, a dump in which no line matched the pattern would pass.
    EXPECT_GT(compared, 10) << name;
  }
}

// New tags around the old pixel data: the pixel bytes stay identical and
// the file reads in dcmtk and pydicom.
TEST(DicomInject, KeepsThePixelData) {
  Fixtures& fx = Shared();
  if (!fx.tools) GTEST_SKIP() << "python3-pydicom with numpy is not installed";
  ASSERT_TRUE(fx.made) << "make_fixtures.py failed";
  const ktv_test::ScratchDir& dir = fx.dir;
  // The dictionary must be installed before the tags are set, because the setters take their VR
  // from it.
  IEInstallDicomDictionary();
  std::string pairs;
  for (const char* name : {"mono16_eb.dcm", "mono16_il.dcm", "mono16_rle_pydicom.dcm", "rgb_sv1.dcm"}) {
    SCOPED_TRACE(name);
    if (!std::ifstream(dir / name)) continue;
    TIEDicomTags tags;
    tags.SetTagString(0x0010, 0x0010, "Injected^Name", true);
    tags.SetTagString(0x0008, 0x0060, "MR", true);
    TMemoryStream in(ktv_test::ReadFileBytes(dir / name));
    TMemoryStream out;
    ASSERT_TRUE(IEDICOMInjectTags(in, &tags, out));
    const std::string path = dir / (std::string("inj_") + name);
    ktv_test::WriteFileBytes(path, out.Bytes());
    // Original and injected file are listed in turn, which is why the Python loop below steps
    // through its arguments by two.
    pairs += " " + dir / name + " " + path;
    if (ktv_test::HaveTool("dcmdump")) {
      const std::string dump = ktv_test::CommandOutput("dcmdump " + path + " 2>&1");
      // dcmdump starts its error lines with E:, and 2>&1 above brings them into the captured text.
      EXPECT_EQ(dump.find("E: "), std::string::npos) << dump;
    }
    TIOParams p;
    EXPECT_TRUE(ReadBytes(out.Bytes(), p).ok);
  }
  const std::string check = ktv_test::CommandOutput(
      "/usr/bin/python3 -c \"import pydicom,sys\nfor i in range(1,len(sys.argv),2):\n a=pydicom.dcmread(sys.argv[i]); "
      "b=pydicom.dcmread(sys.argv[i+1]); print(a.PixelData==b.PixelData, str(b.PatientName))\" " + pairs + " 2>&1");
  std::istringstream lines(check);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    EXPECT_EQ(line, "True Injected^Name") << n;
  }
  // A Python run that stops early prints fewer lines, which the loop above would not notice.
  EXPECT_EQ(n, 4) << check;
  // No pixel data and no Content Sequence.
  TIEDicomTags tags;
  tags.SetTagString(0x0010, 0x0010, "X", true);
  TIOParams none;
  none.DICOM_Tags().SetTagString(0x0010, 0x0010, "Y", true);
  TMemoryStream tagOnly;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  // A count of 0 and no added image give a file with tags alone.
  IEDicomWrite_finalize(IEDicomWrite_init(tagOnly, none, 0, progress, true));
  // Writing moved the position, and the injection has to read from the start.
  tagOnly.SetPosition(0);
  TMemoryStream out;
  try {
    IEDICOMInjectTags(tagOnly, &tags, out);
    // Reached only if the call did not throw. It records a failure without throwing, so the
    // handler below does not see it.
    ADD_FAILURE() << "no error";
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Tag-only Dicom files require \"Content Sequence\" attribute");
  }
}

