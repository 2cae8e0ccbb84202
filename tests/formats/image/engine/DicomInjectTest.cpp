// DICOM tag injection through the engine: files written by pydicom in each
// uncompressed transfer syntax get new tags while pydicom and dcmdump find
// the pixel data unchanged; failures leave the file and its folder as they
// were.
#include "formats/image/engine/RedorIvIO.h"

#include "components/imaging/IEException.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/EngineTestSupport.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/metadata/DicomTags.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::RunShell;

// Single quotes keep the shell from expanding anything inside, but a single quote within the text
// would end the quoting early. Paths and scripts passed here must therefore hold none.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Tests that build or read files through pydicom skip when this import fails.
bool HavePydicom() { return RunShell("/usr/bin/python3 -c 'import pydicom' >/dev/null 2>&1") == 0; }

// A 6 x 4 16-bit grey picture with patient name "Old^Name" in the syntax.
bool MakeDicom(const std::string& path, const std::string& syntax) {
  // The script travels to the shell inside single quotes, so its Python strings use double quotes
  // throughout. The path arrives as argv[1] and the syntax as argv[2]; the syntax settles both the
  // byte order and whether value types are written. Its 24 samples (6 x 4) are multiples of 997 up
  // to 22931, so the high and low bytes of nearly every sample differ and a byte swap would show
  // in the hex.
  const std::string script =
      "import sys, pydicom\n"
      "from pydicom.dataset import Dataset, FileDataset, FileMetaDataset\n"
      "from pydicom.uid import UID\n"
      "m = FileMetaDataset()\n"
      "m.MediaStorageSOPClassUID = \"1.2.840.10008.5.1.4.1.1.7\"\n"
      "m.MediaStorageSOPInstanceUID = \"1.2.3.4.5\"\n"
      "m.TransferSyntaxUID = UID(sys.argv[2])\n"
      "d = FileDataset(sys.argv[1], {}, file_meta=m, preamble=b\"\\0\" * 128)\n"
      "d.is_little_endian = sys.argv[2] != \"1.2.840.10008.1.2.2\"\n"
      "d.is_implicit_VR = sys.argv[2] == \"1.2.840.10008.1.2\"\n"
      "d.SOPClassUID = m.MediaStorageSOPClassUID\n"
      "d.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
      "d.PatientName = \"Old^Name\"\n"
      "d.Modality = \"OT\"\n"
      "d.Rows, d.Columns = 4, 6\n"
      "d.SamplesPerPixel, d.PhotometricInterpretation = 1, \"MONOCHROME2\"\n"
      "d.BitsAllocated, d.BitsStored, d.HighBit, d.PixelRepresentation = 16, 16, 15, 0\n"
      "order = \"little\" if d.is_little_endian else \"big\"\n"
      "d.PixelData = b\"\".join((i * 997 % 65536).to_bytes(2, order) for i in range(24))\n"
      "d.save_as(sys.argv[1], write_like_original=False)\n";
  // The syntax goes unquoted because a UID holds just digits and dots.
  return RunShell("/usr/bin/python3 -c " + Quote(script) + " " + Quote(path) + " " + syntax + " >/dev/null 2>&1") == 0;
}

// "name|modality|pixel bytes in hex" as pydicom reads the file.
std::string PydicomView(const std::string& path) {
  // Error output is merged into the result, so a file pydicom cannot read yields a traceback that
  // fails the comparisons and appears in their messages.
  return CommandOutput("/usr/bin/python3 -c 'import sys, pydicom\n"
                       "d = pydicom.dcmread(sys.argv[1])\n"
                       "print(str(d.PatientName), d.Modality, d.PixelData.hex(), sep=\"|\")' " +
                       Quote(path) + " 2>&1");
}

// Counts regular files directly in the folder; each true adds one, and subfolders are neither
// counted nor entered.
size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.is_regular_file();
  return n;
}

TEST(DicomInjection, NewTagsAroundTheSamePixelsInEverySyntax) {
  if (!HavePydicom()) GTEST_SKIP() << "python3-pydicom is not installed";
  // In order: explicit little endian, implicit little endian and explicit big endian, so both ways
  // of writing an element and both byte orders are covered.
  for (const char* syntax : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.2"}) {
    SCOPED_TRACE(syntax);
    TempFolder dir;
    const std::string file = dir.Path("a.dcm");
    ASSERT_TRUE(MakeDicom(file, syntax));
    const std::string before = PydicomView(file);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. It proves the generated file is readable before the engine touches it.
    ASSERT_EQ(before.rfind("Old^Name|OT|", 0), 0u) << before;

    TRedorIvIO io;
    ASSERT_TRUE(io.ParamsFromFile(file, int32_t(ioUnknown))) << io.LastError();
    ASSERT_EQ(io.Params().FileType(), ioDICOM);
    // The tags change in memory only; the file gets them at the injection below. The header read
    // comes first so that the block already describes this file.
    io.GetParams().DICOM_Tags().SetTagString(0x0010, 0x0010, "New^Name", true);
    io.GetParams().DICOM_Tags().SetTagString(0x0008, 0x0060, "MR", true);
    ASSERT_TRUE(io.InjectDICOMTags(file)) << io.LastError();
    EXPECT_EQ(FilesIn(dir.Root()), 1u) << "a temporary file was left";
    const std::string after = PydicomView(file);
    // The twelve characters "Old^Name|OT|" are cut off and the new values put in their place, so
    // the rest, which is the pixel hex, has to match exactly.
    EXPECT_EQ(after, "New^Name|MR|" + before.substr(std::string("Old^Name|OT|").size()));
    if (HaveTool("dcmdump")) {
      const std::string dump = CommandOutput("dcmdump " + Quote(file) + " 2>&1");
      // dcmdump starts its error lines with "E: ", so a structural fault shows here even when
      // pydicom tolerates it.
      EXPECT_EQ(dump.find("E: "), std::string::npos) << dump;
      EXPECT_NE(dump.find("[New^Name]"), std::string::npos) << dump;
    }
  }
}

TEST(DicomInjection, TwoNamesAndStreamsKeepTheInput) {
  if (!HavePydicom()) GTEST_SKIP() << "python3-pydicom is not installed";
  TempFolder dir;
  const std::string in = dir.Path("in.dcm"), out = dir.Path("out.dcm");
  ASSERT_TRUE(MakeDicom(in, "1.2.840.10008.1.2.1"));
  const Bytes original = ReadFileBytes(in);
  TRedorIvIO io;
  ASSERT_TRUE(io.ParamsFromFile(in, int32_t(ioDICOM))) << io.LastError();
  io.GetParams().DICOM_Tags().SetTagString(0x0010, 0x0010, "Other^Name", true);
  ASSERT_TRUE(io.InjectDICOMTags(in, out)) << io.LastError();
  // With two names the source is compared byte by byte, a stricter check than the pydicom view.
  EXPECT_EQ(ReadFileBytes(in), original);
  // "Other^Name|OT|" is 14 characters long; the modality was not set, so it stays as the file had
  // it.
  EXPECT_EQ(PydicomView(out).substr(0, 14), "Other^Name|OT|");

  // A block without tags writes the file's own.
  TRedorIvIO plain;
  // This object has read no file and been given no tags, so what ends up in the output can come
  // only from the input stream.
  TMemoryStream input(original), output;
  ASSERT_TRUE(plain.InjectDICOMTags(input, output)) << plain.LastError();
  const std::string copy = dir.Path("copy.dcm");
  // The unnamed stream closes at the end of the statement, so the copy is complete on disk before
  // pydicom opens it.
  std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(output.Memory()), output.Size());
  EXPECT_EQ(PydicomView(copy), PydicomView(in));
}

// Needs no pydicom, since the inputs are built by hand.
TEST(DicomInjection, RefusedInputStaysAsItWas) {
  TempFolder dir;
  // DICM at 128 and then an element whose length runs past the end.
  Bytes damaged = Pad({}, 128);
  damaged = Cat(damaged, Text("DICM"));
  // Element (0002,0010) of type UI claims F0 7F, which is 0x7FF0 or 32752 bytes in little endian,
  // while three follow.
  damaged = Cat(damaged, B({0x02, 0x00, 0x10, 0x00, 'U', 'I', 0xF0, 0x7F, '1', '.', '2'}));
  const struct {
    const char* name;
    Bytes content;
    const char* error;  // empty: any message
  } cases[] = {
      {"empty.dcm", {}, "Read Error"},
      {"png.dcm", Cat(B({0x89, 'P', 'N', 'G', 13, 10, 26, 10}), Pad({}, 200)), "Not a DICOM file"},
      {"damaged.dcm", damaged, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case lets the count below expect exactly one file.
    TempFolder folder;
    const std::string file = folder.File(c.name, c.content);
    TRedorIvIO io;
    // Tags are set without a header read, so the refusal must come from the input and not from
    // having nothing to inject.
    io.GetParams().DICOM_Tags().SetTagString(0x0010, 0x0010, "X", true);
    io.GetParams().DICOM_Tags().SetTagString(0x0008, 0x0060, "MR", true);
    // An empty input raises the pack's error; the others answer false.
    if (c.content.empty()) EXPECT_THROW(io.InjectDICOMTags(file), EIEException);
    else EXPECT_FALSE(io.InjectDICOMTags(file));
    // An empty expected text skips the exact comparison, yet the next check still demands some
    // message.
    if (*c.error) {
      EXPECT_EQ(io.LastError(), c.error);
    }
    EXPECT_FALSE(io.LastError().empty());
    EXPECT_EQ(ReadFileBytes(file), c.content);
    EXPECT_EQ(FilesIn(folder.Root()), 1u) << "a temporary file was left";
  }
}

}  // namespace
