// What the DICOM writer produces, read by dcmtk (dcmftest, dcmdump,
// dcmdrle, dcmdjpeg), gdcm (gdcmconv --raw), pydicom and our own reader;
// tag injection; damaged input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>

#include "components/imaging/IEBitmap.h"
#include "components/imaging/IEException.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/dicom/DicomAdapter.h"
#include "formats/image/dicom/DicomTestSupport.h"
#include "formats/image/metadata/IOParams.h"
#include "support/ExternalTools.h"

using namespace dicom_test;

namespace {

// Encodes bitmaps in memory and checks the files with outside tools and with our own reader.
// Pattern makes the same source on each run, Write encodes it and returns no bytes on failure, and
// Expected flattens a bitmap so that source, decoded copy and pydicom's samples can be compared
// byte by byte. The table of cases drives the main test, which examines the files one at a time
// and then gives the native ones to a single pydicom run. Further tests cover refused input, frame
// counts and damaged bytes.
TIEBitmap Pattern(TIEPixelFormat format, int32_t w, int32_t h) {
  TIEBitmap b(w, h, format);
  std::mt19937 rng(61);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.GetScanLine(y);
    // One-bit rows round up to whole bytes: 33 pixels take (33 + 7) / 8 = 5.
    const int bytes = format == ie1g ? (w + 7) / 8 : w * IEBitsPerPixel(format) / 8;
    // In the lower half (i / 5) * 3 repeats each value five times: bytes 0 to 4 are 0, bytes 5 to
    // 9 are 3. Run-length coding thus meets both literal stretches and runs.
    for (int i = 0; i < bytes; ++i) row[i] = uint8_t(y < h / 2 ? rng() : (i / 5) * 3);  // noise, then runs
    // Replaces the bytes set above, since arbitrary bits could form NaN or huge floats. The values
    // lie between 0 and 1; x = 1, y = 0 gives 7 / 49.
    if (format == ie32f)
      for (int32_t x = 0; x < w; ++x) reinterpret_cast<float*>(row)[x] = float((x * 7 + y * 3) % 50) / 49.0f;
  }
  return b;
}

// An exception and a set abort flag both end in an empty vector, but only the exception fills
// error. A caller that passes error can therefore tell a refusal by its message.
std::vector<uint8_t> Write(TIEBitmap& b, const char* syntax, std::string* error = nullptr) {
  IEInstallDicomDictionary();
  TIOParams params;
  params.DICOM_Tags().SetTagString(0x0002, 0x0010, syntax, true);
  params.DICOM_Tags().SetTagString(0x0010, 0x0010, "Writer^Test", true);
  // The tolerance for the JPEG case in the first test is tied to this quality.
  params.SetDICOM_JPEGQuality(95);
  TMemoryStream out;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  try {
    IEDICOMCodecAdapter().Write(out, b, params, progress, nullptr);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return {};
  }
  return aborting ? std::vector<uint8_t>{} : out.Bytes();
}

// The bitmap in the same layout.
std::vector<uint8_t> Expected(const TIEBitmap& b) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.GetScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      // One-bit pixels become one byte of 0 or 1 each, as in pydicom's arrays. The default branch
      // takes three bytes per pixel and puts them in red, green, blue order, so it suits 24-bit
      // bitmaps only.
      switch (b.PixelFormat()) {
        case ie1g: v.push_back(row[x / 8] >> (7 - x % 8) & 1); break;
        case ie8g: v.push_back(row[x]); break;
        case ie16g: v.insert(v.end(), row + 2 * x, row + 2 * x + 2); break;
        case ie32f: v.insert(v.end(), row + 4 * x, row + 4 * x + 4); break;
        default: v.insert(v.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]}); break;
      }
    }
  }
  return v;
}

// The syntax asked for and the one found in the file are kept apart because the writer may choose
// another. bits is per sample, so RGB has 8, not 24.
struct Case {
  const char* name;
  TIEPixelFormat format;
  const char* syntax;
  const char* writtenSyntax;
  const char* photometric;
  int bits;
  const char* decompress;  // a tool that turns the file native, or null
};

// Two rows expect a different syntax from the one requested: implicit little-endian and one-bit
// RLE both come out as explicit little-endian. Rows without a tool are native already and go to
// pydicom as written.
const Case kCases[] = {
    {"grey8_explicit", ie8g, "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1", "MONOCHROME2", 8, nullptr},
    {"grey8_implicit", ie8g, "1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "MONOCHROME2", 8, nullptr},
    {"grey16_bigendian", ie16g, "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.2", "MONOCHROME2", 16, nullptr},
    {"grey8_bigendian", ie8g, "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.2", "MONOCHROME2", 8, nullptr},
    {"rgb_bigendian", ie24RGB, "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.2", "RGB", 8, nullptr},
    {"rgb_explicit", ie24RGB, "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1", "RGB", 8, nullptr},
    {"bit_explicit", ie1g, "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1", "MONOCHROME2", 1, nullptr},
    {"bit_rle", ie1g, "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.1", "MONOCHROME2", 1, nullptr},
    {"float_explicit", ie32f, "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1", "MONOCHROME2", 32, nullptr},
    {"grey8_rle", ie8g, "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.5", "MONOCHROME2", 8, "dcmdrle"},
    {"grey16_rle", ie16g, "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.5", "MONOCHROME2", 16, "dcmdrle"},
    {"rgb_rle", ie24RGB, "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.5", "RGB", 8, "dcmdrle"},
    {"grey16_j2k", ie16g, "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.90", "MONOCHROME2", 16, "gdcmconv --raw"},
    {"rgb_j2k", ie24RGB, "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.90", "RGB", 8, "gdcmconv --raw"},
    {"grey8_jpeg", ie8g, "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.50", "MONOCHROME2", 8, "dcmdjpeg"},
};

}  // namespace

TEST(DicomWriter, DcmtkAndPydicomReadWhatWeWrite) {
  if (!ktv_test::HaveTool("dcmdump") || !ktv_test::HaveTool("dcmftest")) GTEST_SKIP() << "dcmtk is not installed";
  ktv_test::ScratchDir dir("dicom_w");
  const bool pydicom = HavePydicom();
  // The pointer refers to an entry of kCases, which outlives the test, so the second loop can
  // still use it.
  struct Pending {
    const Case* c;
    std::string file;
    std::vector<uint8_t> expected;
  };
  std::vector<Pending> pending;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A width of 33 leaves one pixel in the last byte of a one-bit row and makes the RGB row an
    // odd 99 bytes long.
    TIEBitmap source = Pattern(c.format, 33, 20);
    const std::vector<uint8_t> bytes = Write(source, c.syntax);
    ASSERT_FALSE(bytes.empty());
    const std::string path = dir / (std::string(c.name) + ".dcm");
    ktv_test::WriteFileBytes(path, bytes);
    // dcmftest answers yes: or no: in front of the file name.
    EXPECT_NE(ktv_test::CommandOutput("dcmftest " + path).find("yes:"), std::string::npos);
    // With -Un dcmdump prints UIDs as numbers. Its default shows names for the well-known ones,
    // and the search for the written syntax would find nothing.
    const std::string dump = ktv_test::CommandOutput("dcmdump -Un " + path + " 2>&1");
    EXPECT_EQ(dump.find("W: "), std::string::npos) << dump;
    EXPECT_EQ(dump.find("E: "), std::string::npos) << dump;
    EXPECT_NE(dump.find(std::string("[") + c.writtenSyntax + "]"), std::string::npos) << dump;
    EXPECT_NE(dump.find(std::string("(0028,0004) CS [") + c.photometric + "]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0028,0100) US " + std::to_string(c.bits)), std::string::npos) << dump;

    // Our reader gives the source back (lossless syntaxes).
    TIOParams params;
    // Keeps the stored samples as they are, which the exact comparison below relies on.
    params.SetDICOM_Range(iedrSetBlackWhite);
    const Read back = ReadBytes(bytes, params);
    ASSERT_TRUE(back.ok);
    const bool lossy = std::strcmp(c.syntax, "1.2.840.10008.1.2.4.50") == 0;
    // JPEG changes samples and is held to a tolerance further down. Floats are compared through
    // pydicom alone.
    if (!lossy && c.format != ie32f) { EXPECT_EQ(Expected(back.bitmap), Expected(source)); }

    if (!pydicom) continue;
    std::string native = path;
    if (c.decompress) {
      const std::string tool(c.decompress);
      // The tool's name ends at the first blank, so "gdcmconv --raw" is looked up as gdcmconv;
      // without a blank the whole string is used. If the tool is missing, only the pydicom
      // comparison is dropped for this case.
      if (!ktv_test::HaveTool(tool.substr(0, tool.find(' ')))) continue;
      native = dir / (std::string(c.name) + "_native.dcm");
      ASSERT_EQ(ktv_test::RunShell(tool + " " + path + " " + native + " >/dev/null 2>&1"), 0);
    }
    // The expected samples come from the source bitmap, not from our reader, so pydicom's result
    // is an independent check of the writer.
    pending.push_back({&c, native, Expected(source)});
  }
  // One pydicom run for all files (its start is slow).
  std::string list;
  // Each file is followed by the path for its raw samples, the pairs that the script steps
  // through.
  for (const Pending& p : pending) list += " " + p.file + " " + p.file + ".raw";
  // The script turns samples into little-endian order before writing them, because big-endian
  // files may give big-endian arrays.
  if (!pending.empty())
    ktv_test::RunShell("/usr/bin/python3 -c \"import pydicom,sys\nfor i in range(1,len(sys.argv),2):\n a=pydicom.dcmread(sys.argv[i]).pixel_array\n open(sys.argv[i+1],'wb').write(a.astype(a.dtype.newbyteorder('<')).tobytes())\" " + list + " 2>/dev/null");
  for (const Pending& p : pending) {
    SCOPED_TRACE(p.c->name);
    const std::vector<uint8_t> theirs = ktv_test::ReadFileBytes(p.file + ".raw");
    // The sizes must agree first, as the loop below reads both vectors with one index.
    ASSERT_EQ(theirs.size(), p.expected.size());
    if (std::strcmp(p.c->syntax, "1.2.840.10008.1.2.4.50") == 0) {
      int worst = 0;
      for (size_t i = 0; i < theirs.size(); ++i) worst = std::max(worst, std::abs(int(theirs[i]) - int(p.expected[i])));
      EXPECT_LE(worst, 60);  // quality 95 over noise
    } else {
      EXPECT_EQ(theirs, p.expected);
    }
  }
  // The skip is raised only at the end, when the other checks have already run.
  if (!pydicom) GTEST_SKIP() << "python3-pydicom is not installed: pixels checked by dcmtk and our reader only";
}

TEST(DicomWriter, RefusesWhatItCannotWrite) {
  TIEBitmap cmyk(4, 4, ieCMYK);
  std::string error;
  // Write catches the exception, so a refusal shows as an empty result together with its message.
  EXPECT_TRUE(Write(cmyk, "1.2.840.10008.1.2.1", &error).empty());
  EXPECT_EQ(error, "DICOM saving: unsupported SamplesPerPixel and/or BitsPerSample");
  TIEBitmap f(4, 4, ie32f);
  // Float data is refused under RLE, unlike one-bit data, which the table above expects to fall
  // back to a native syntax.
  EXPECT_TRUE(Write(f, "1.2.840.10008.1.2.5", &error).empty());
  EXPECT_EQ(error, "Unsupported pixel format");

  IEInstallDicomDictionary();
  TIOParams params;
  // Write offers no way to set the range, so this case calls the adapter directly.
  params.SetDICOM_Range(iedrSetBlackWhite);
  TIEBitmap g(4, 4, ie8g);
  TMemoryStream out;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  // The inner handler checks the text and throws again, so that EXPECT_THROW can still check the
  // type.
  EXPECT_THROW(
      try { IEDICOMCodecAdapter().Write(out, g, params, progress, nullptr); } catch (const EIEException& e) {
        EXPECT_STREQ(e.what(), "DICOM_Range = iedrSetBlackWhite not supported for saving");
        throw;
      },
      EIEException);

  // A value too long for a 16-bit length.
  TIOParams longParams;
  // Explicit VR stores the length of an LT value in 16 bits, at most 65535, and 70000 does not
  // fit.
  longParams.DICOM_Tags().SetTagString(0x0010, 0x4000, std::string(70000, 'x'), true);  // LT
  longParams.DICOM_Tags().GetTag(0x0010, 0x4000);
  TMemoryStream out2;
  // Both calls stand inside the check, so it does not matter which of them throws.
  EXPECT_THROW(IEDicomWrite_finalize(IEDicomWrite_init(out2, longParams, 0, progress, false)), EIEException);
}

// Frames beyond the announced count are not written; several frames read
// back one by one.
TEST(DicomWriter, MultiFrame) {
  IEInstallDicomDictionary();
  for (const char* syntax : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.5"}) {
    SCOPED_TRACE(syntax);
    TIOParams params;
    params.DICOM_Tags().SetTagString(0x0002, 0x0010, syntax, true);
    params.UpdateBPSAndSPP(ie16g);
    params.SetWidth(9);
    params.SetHeight(7);
    std::vector<TIEBitmap> frames;
    for (int i = 0; i < 4; ++i) {
      frames.emplace_back(9, 7, ie16g);
      // Within a frame y * 9 + x runs from 0 to 62, so the step of 1000 keeps the frames' values
      // apart and a mixed-up frame cannot compare equal.
      for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 9; ++x) reinterpret_cast<uint16_t*>(frames.back().GetScanLine(y))[x] = uint16_t(i * 1000 + y * 9 + x);
    }
    TMemoryStream out;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    // The count of 3 is fixed here, before any frame is added, and four frames follow.
    TIEDicomWriteContext* c = IEDicomWrite_init(out, params, 3, progress, true);
    for (TIEBitmap& f : frames) IEDicomWrite_addImage(c, f, nullptr);  // the fourth is dropped
    IEDicomWrite_finalize(c);
    // The count is read from the stream itself, which stands past the written data until it is
    // moved back.
    out.SetPosition(0);
    EXPECT_EQ(IEDicomImageCount(out), 3);
    for (int i = 0; i < 3; ++i) {
      // New params for each read keep the tags and settings of one frame from reaching the next.
      TIOParams rp;
      rp.SetImageIndex(i);
      rp.SetDICOM_Range(iedrSetBlackWhite);
      const Read r = ReadBytes(out.Bytes(), rp);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(Expected(r.bitmap), Expected(frames[size_t(i)])) << i;
    }
  }
}

// Damaged files end in the abort flag, never in a crash or a read outside
// the data.
TEST(DicomReader, DamagedInputFails) {
  TIEBitmap source = Pattern(ie16g, 21, 13);
  const std::vector<uint8_t> good = Write(source, "1.2.840.10008.1.2.5");
  const std::vector<uint8_t> native = Write(source, "1.2.840.10008.1.2.1");
  // Both must hold data before iterators are moved back from their ends below.
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(native.empty());
  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Damage> cases;
  cases.push_back({"rle cut in its segments", {good.begin(), good.end() - 200}});
  // Three missing bytes must fail, while the end of this test accepts two; together they mark the
  // limit of the tolerance.
  cases.push_back({"native 3 bytes short", {native.begin(), native.end() - 3}});
  std::vector<uint8_t> bigLength = native;
  // Rows := 65535 makes the frame larger than the data.
  for (size_t i = 132; i + 8 < bigLength.size(); ++i)
    if (bigLength[i] == 0x28 && bigLength[i + 1] == 0 && bigLength[i + 2] == 0x10 && bigLength[i + 3] == 0) {
      // An explicit VR element has four bytes of tag, two of VR and two of length, so the value of
      // Rows starts at offset 8. The search starts at 132, after the 128-byte preamble and the
      // DICM mark.
      bigLength[i + 8] = bigLength[i + 9] = 0xFF;
      break;
    }
  cases.push_back({"rows beyond the data", bigLength});
  std::vector<uint8_t> rleOffsets = good;
  for (size_t i = rleOffsets.size() - 1; i > 140; --i) {
    // The RLE header's first segment offset (64) made huge.
    if (rleOffsets[i] == 64 && rleOffsets[i + 1] == 0 && rleOffsets[i - 4] == 2 && rleOffsets[i - 3] == 0) {
      // The offset is little-endian, so changing its top byte turns 64 into 0x7F000040. The 2 four
      // bytes earlier is the segment count, one for each byte of a 16-bit sample.
      rleOffsets[i + 3] = 0x7F;
      break;
    }
  }
  cases.push_back({"rle offset past the frame", rleOffsets});
  for (const Damage& d : cases) {
    TIOParams params;
    EXPECT_FALSE(ReadBytes(d.bytes, params).ok) << d.what;
  }
  // A data set without pixel data is no failure: no image.
  TIOParams headerOnly;
  // 140 bytes cover the preamble, the DICM mark and 8 bytes more, so the data ends long before any
  // pixels.
  const Read h = ReadBytes({good.begin(), good.begin() + 140}, headerOnly);
  EXPECT_TRUE(h.ok);
  EXPECT_FALSE(headerOnly.DICOM_ContainsImage());
  EXPECT_TRUE(h.bitmap.IsEmpty());
  // Short by one or two bytes still decodes (zero-filled).
  TIOParams params;
  EXPECT_TRUE(ReadBytes({native.begin(), native.end() - 2}, params).ok);
}
