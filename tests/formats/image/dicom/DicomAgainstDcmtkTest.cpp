// The DICOM reader beside dcmtk on layouts made by ImageMagick, dcmtk and
// cjpeg: big-endian 8-bit samples, an RGB JPEG frame with a cut Adobe
// marker, and 12-bit DCT frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats/image/RasterTestSupport.h"
#include "formats/image/dicom/DicomTestSupport.h"

using namespace dicom_test;
using ktv_test::HaveTool;
using ktv_test::ScratchDir;

namespace {

int Shell(const std::string& command) { return ktv_test::RunShell("{ " + command + "; } >/dev/null 2>&1"); }

// A binary PGM or PPM of maxval 255 or 65535 as its samples (one value per
// sample); empty for anything else.
std::vector<int32_t> PnmSamples(const std::string& path, int& channels) {
  const std::vector<uint8_t> f = ktv_test::ReadFileBytes(path);
  if (f.size() < 2 || f[0] != 'P' || (f[1] != '5' && f[1] != '6')) return {};
  channels = f[1] == '6' ? 3 : 1;
  size_t at = 2;
  long fields[3] = {};
  for (long& v : fields) {
    while (at < f.size() && (isspace(f[at]) || f[at] == '#'))
      if (f[at] == '#')
        while (at < f.size() && f[at] != '\n') ++at;
      else
        ++at;
    while (at < f.size() && isdigit(f[at])) v = v * 10 + (f[at++] - '0');
  }
  ++at;
  const bool wide = fields[2] > 255;
  std::vector<int32_t> out;
  for (size_t i = at; i + (wide ? 1 : 0) < f.size(); i += wide ? 2 : 1)
    out.push_back(wide ? f[i] << 8 | f[i + 1] : f[i]);
  return out;
}

// Our bitmap's samples in the same order: grey as one value, colour as red,
// green, blue.
std::vector<int32_t> OurSamples(const TIEBitmap& b) {
  std::vector<int32_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.GetScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      if (b.PixelFormat() == ie24RGB) out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      else if (b.PixelFormat() == ie16g) out.push_back(row[2 * x] | row[2 * x + 1] << 8);
      else out.push_back(row[x]);
    }
  }
  return out;
}

// A native MONOCHROME2 file of Explicit VR Little Endian made by pydicom;
// code is Python that leaves the samples in the numpy array a.
bool MakeNativeDicom(const std::string& path, int rows, int columns, int allocated, int stored,
                     const std::string& code) {
  const std::string type = allocated == 8 ? "np.uint8" : "np.uint16";
  return Shell("/usr/bin/python3 -c '\n"
               "import sys, numpy as np\n"
               "from pydicom.dataset import FileDataset, FileMetaDataset\n"
               "from pydicom.uid import generate_uid\n" +
               code +
               "m = FileMetaDataset(); m.TransferSyntaxUID = \"1.2.840.10008.1.2.1\"\n"
               "m.MediaStorageSOPClassUID = \"1.2.840.10008.5.1.4.1.1.7\"; m.MediaStorageSOPInstanceUID = generate_uid()\n"
               "d = FileDataset(sys.argv[1], {}, file_meta=m, preamble=bytes(128))\n"
               "d.SOPClassUID = m.MediaStorageSOPClassUID; d.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
               "d.Rows, d.Columns, d.SamplesPerPixel, d.PhotometricInterpretation = " +
               std::to_string(rows) + ", " + std::to_string(columns) +
               ", 1, \"MONOCHROME2\"\n"
               "d.BitsAllocated, d.BitsStored, d.HighBit, d.PixelRepresentation = " +
               std::to_string(allocated) + ", " + std::to_string(stored) + ", " + std::to_string(stored - 1) +
               ", 0\n"
               "d.PixelData = a.astype(" + type +
               ").tobytes(); d.is_little_endian = True; d.is_implicit_VR = False\n"
               "d.save_as(sys.argv[1], write_like_original=False)' " +
               path) == 0;
}

// dcmtk's display values of a grey file through its min-max window (empty
// when it fails).
std::vector<int32_t> MinMaxDisplay(const std::string& dcm, const std::string& pgm) {
  if (Shell("dcmj2pnm +Wm " + dcm + " " + pgm) != 0) return {};
  int channels = 0;
  return PnmSamples(pgm, channels);
}

int32_t MaxDifference(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  if (a.size() != b.size()) return -1;
  int32_t worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace

// Big-endian data stores 8-bit samples in 16-bit words (VR OW), so each
// byte pair is swapped; dcmtk's decode is exact, ours must equal it.
TEST(DicomAgainstDcmtk, BigEndianEightBitSamples) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("img2dcm") || !HaveTool("dcmj2pnm")) GTEST_SKIP() << "dcmtk is not installed";
  ScratchDir dir("dicom_be8");
  for (const char* size : {"8x4", "7x3", "5x5"}) {
    SCOPED_TRACE(size);
    const std::string bmp = dir / "t.bmp", le = dir / "t.dcm", be = dir / "be.dcm", ppm = dir / "be.ppm";
    ASSERT_EQ(Shell(std::string("convert -size ") + size +
                    " xc:red -fill blue -draw 'point 0,0' -fill lime -draw 'point 2,1' BMP3:" + bmp),
              0);
    ASSERT_EQ(Shell("img2dcm -i BMP " + bmp + " " + le + " && dcmconv +tb " + le + " " + be), 0);
    ASSERT_EQ(Shell("dcmj2pnm " + be + " " + ppm), 0);
    int channels = 0;
    const std::vector<int32_t> reference = PnmSamples(ppm, channels);
    ASSERT_EQ(channels, 3);
    TIOParams params;
    const Read r = ReadFile(be, params);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(OurSamples(r.bitmap), reference);
  }
}

// A JPEG frame of Photometric RGB is taken as RGB, as dcmtk takes it, also
// when it carries an Adobe marker (here cut short, with component ids that
// a JPEG decoder left to itself reads as YCbCr).
TEST(DicomAgainstDcmtk, RgbJpegFrameWithAdobeMarker) {
  if (!HaveTool("convert") || !HaveTool("cjpeg")) GTEST_SKIP() << "ImageMagick or cjpeg is not installed";
  if (!HaveTool("dcmj2pnm")) GTEST_SKIP() << "dcmtk is not installed";
  if (!HavePydicom()) GTEST_SKIP() << "python3-pydicom is not installed";
  ScratchDir dir("dicom_adobe");
  const std::string ppm = dir / "t.ppm", jpg = dir / "t.jpg", dcm = dir / "t.dcm", ref = dir / "ref.ppm";
  ASSERT_EQ(Shell("convert -size 16x16 xc:'rgb(244,244,244)' -fill 'rgb(200,40,90)' -draw 'rectangle 0,0 7,7' " + ppm +
                  " && cjpeg -rgb -quality 95 " + ppm + " > " + jpg),
            0);
  const std::string script = std::string(KTV_TEST_DATA) + "/../formats/image/dicom/make_rgb_jpeg_frame.py";
  ASSERT_EQ(Shell("/usr/bin/python3 " + script + " " + jpg + " " + dcm), 0);
  ASSERT_EQ(Shell("dcmj2pnm " + dcm + " " + ref), 0);
  int channels = 0;
  const std::vector<int32_t> reference = PnmSamples(ref, channels);
  ASSERT_EQ(channels, 3);
  ASSERT_EQ(reference[3 * 255 + 1], 244);  // dcmtk keeps the near-white as stored
  TIOParams params;
  const Read r = ReadFile(dcm, params);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(MaxDifference(OurSamples(r.bitmap), reference), 0);
}

// 12-bit extended-process frames: the samples equal dcmtk's decode (its
// IJG 12-bit library), and the min-max window gives dcmtk's display values.
TEST(DicomAgainstDcmtk, TwelveBitDctFrames) {
  if (!HaveTool("dcmcjpeg") || !HaveTool("dcmdjpeg") || !HaveTool("dcmj2pnm")) GTEST_SKIP() << "dcmtk is not installed";
  if (!HavePydicom()) GTEST_SKIP() << "python3-pydicom with numpy is not installed";
  ScratchDir dir("dicom_dct12");
  const std::string native = dir / "n.dcm", jpeg = dir / "j.dcm", plain = dir / "d.dcm", raw = dir / "d.raw",
                    pgm = dir / "ref.pgm";
  ASSERT_TRUE(MakeNativeDicom(native, 64, 48, 16, 12,
                              "y, x = np.mgrid[0:64, 0:48]\n"
                              "a = (200 + x * 3000 // 48 + y * 800 // 64).astype(np.uint16)\n"
                              "a[10:20, 10:20] = 4095; a[30:40, 5:15] = 0\n"));
  ASSERT_EQ(Shell("dcmcjpeg +ee " + native + " " + jpeg + " && dcmdjpeg " + jpeg + " " + plain), 0);
  ASSERT_EQ(Shell("/usr/bin/python3 -c 'import sys, pydicom; "
                  "open(sys.argv[2], \"wb\").write(pydicom.dcmread(sys.argv[1]).pixel_array.astype(\"<u2\").tobytes())' " +
                  plain + " " + raw),
            0);
  const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(raw);
  std::vector<int32_t> samples;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) samples.push_back(bytes[i] | bytes[i + 1] << 8);
  // Some encoders write a sequential scan's spectral end as 0; IJG decodes
  // the whole block all the same.
  std::vector<uint8_t> file = ktv_test::ReadFileBytes(jpeg), zeroEnd = file;
  const uint8_t sos[2] = {0xFF, 0xDA};
  const auto at = std::search(zeroEnd.begin(), zeroEnd.end(), sos, sos + 2);
  ASSERT_NE(at, zeroEnd.end());
  ASSERT_EQ(at[8], 63);
  at[8] = 0;
  for (const auto* bytes : {&file, &zeroEnd}) {
    SCOPED_TRACE(bytes == &file ? "as written" : "spectral end 0");
    TIOParams params;
    params.SetDICOM_Range(iedrSetBlackWhite);
    const Read r = ReadBytes(*bytes, params);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.bitmap.PixelFormat(), ie16g);
    EXPECT_EQ(MaxDifference(OurSamples(r.bitmap), samples), 0);
  }
  const std::vector<int32_t> display = MinMaxDisplay(jpeg, pgm);
  TIOParams params;
  const Read r = ReadFile(jpeg, params);
  ASSERT_TRUE(r.ok);
  std::vector<int32_t> ours = OurSamples(r.bitmap);
  for (int32_t& v : ours) v >>= 8;
  EXPECT_EQ(*std::max_element(ours.begin(), ours.end()), 255);
  EXPECT_LE(MaxDifference(ours, display), 1);
}

// An 8-bit grey frame without a window is stretched over its own range, as
// the window estimate asks (dcmtk's min-max window gives the same within a
// level; dcmtk's default keeps the stored values 51 to 204).
TEST(DicomAgainstDcmtk, EightBitFrameWithoutWindowIsStretched) {
  if (!HaveTool("dcmj2pnm")) GTEST_SKIP() << "dcmtk is not installed";
  if (!HavePydicom()) GTEST_SKIP() << "python3-pydicom with numpy is not installed";
  ScratchDir dir("dicom_g8");
  const std::string dcm = dir / "g8.dcm", pgm = dir / "ref.pgm";
  ASSERT_TRUE(MakeNativeDicom(dcm, 8, 16, 8, 8, "a = np.linspace(51, 204, 128).reshape(8, 16)\n"));
  const std::vector<int32_t> display = MinMaxDisplay(dcm, pgm);
  TIOParams params;
  const Read r = ReadFile(dcm, params);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.bitmap.PixelFormat(), ie8g);
  const std::vector<int32_t> ours = OurSamples(r.bitmap);
  EXPECT_EQ(*std::min_element(ours.begin(), ours.end()), 0);
  EXPECT_EQ(*std::max_element(ours.begin(), ours.end()), 255);
  EXPECT_LE(MaxDifference(ours, display), 1);
}
