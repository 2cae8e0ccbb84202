/*
 * Checks how an image format is recognised from leading bytes, first in streams and then in files
 * whose extension may disagree. Small builders make buffers with just enough of a header, and
 * Detect runs them through FindStreamFormat from position 0. The table pairs valid headers with
 * near misses, so it fixes both the signatures and their limits. The later tests cover a RAW file
 * built like a TIFF, the handling of the stream position, and the three ways of weighing content
 * against the extension.
 */
#include "formats/image/engine/ContentDetection.h"

#include "formats/common/Stream.h"
#include "formats/image/engine/ContentTests.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Only the 8-byte PNG signature is real here. No chunk follows it, so detection has to work from
// the signature alone.
const Bytes kPng = Pad(B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), 40);

// Puts a JPEG start marker after the given number of filler bytes. The total grows with the
// offset, so 64 bytes remain from the marker on and a miss is due to the distance, not to a short
// stream.
Bytes JpegAt(size_t offset) { return Pad(Cat(Bytes(offset, 0x20), B({0xFF, 0xD8, 0xFF, 0xE0})), offset + 64); }

// The version follows the 13 letters, low byte first: 11450 is 0x2CBA and gives BA 2C 00 00. The
// upper two bytes are fixed at zero, so versions above 65535 cannot be made here.
Bytes Layers(int32_t version) {
  return Pad(Cat(Text("REDORIVLAYERS"), B({version & 0xFF, (version >> 8) & 0xFF, 0, 0})), 40);
}

// n must not exceed the size of the buffer, as the end iterator is not checked.
Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); }

int32_t Detect(const Bytes& bytes) {
  TMemoryStream s(bytes);
  return FindStreamFormat(s);
}

TEST(ImageContentDetection, StreamChain) {
  // Many rows come in pairs around a limit: "BM" passes with 15 bytes and fails with 14, and a DCX
  // page at 12 lies inside the 64 bytes while one at 200 does not. In the "vector advanced" row
  // the leading 29 is its own 4 bytes plus 25 bytes of layers, the offset where "IEV1" starts. The
  // DICOM row also begins as a valid TIFF, so DICM at byte 128 has to win.
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t type;
  } cases[] = {
      {"png", kPng, ioPNG},
      {"jpeg marker at 0", JpegAt(0), ioJPEG},
      {"jpeg marker at 100", JpegAt(100), ioJPEG},
      {"jpeg marker at 150", JpegAt(150), ioUnknown},
      {"jfif header block", Pad(Text(std::string("JFIF\0", 5)), 20), ioJPEG},
      {"gif", Pad(Text("GIF89a"), 20), ioGIF},
      {"gif too short", Text("GIF89a"), ioUnknown},
      {"pcx2 header block", Pad(Text(std::string("PCX2\0", 5)), 20), ioPCX},
      {"pcx header 0A 00 over 128 bytes", Pad(B({0x0A, 0x00}), 129), ioPCX},
      {"pcx header at 128 bytes", Pad(B({0x0A, 0x00}), 128), ioUnknown},
      {"tiff header block", Pad(Text(std::string("TIFF\0", 5)), 20), ioTIFF},
      {"tiff", Pad(TinyTiff(), 64), ioTIFF},
      {"tiff without width", Pad(B({'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0}), 64), ioUnknown},
      {"olympus", Pad(TinyTiff(10, 10, "RO"), 64), ioRAW},
      {"dicom with tiff preamble", Cat(Pad(TinyTiff(), 128), Pad(Text("DICM"), 64)), ioDICOM},
      {"icon", Pad(B({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0}), 64), ioICO},
      {"cursor", Pad(B({0, 0, 2, 0, 1, 0, 32, 32, 0, 0, 1, 0, 1, 0, 40, 0, 0, 0, 22, 0, 0, 0}), 64), ioCUR},
      {"targa", Pad(B({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0}), 64), ioTGA},
      {"ppm", Text("P6\n# c\n2 2\n255\n............"), ioPXM},
      {"pbm without size", Text("P4\n#\n"), ioUnknown},
      {"jp2", Pad(B({0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}), 64), ioJP2},
      {"j2k", Pad(B({0xFF, 0x4F, 0xFF, 0x51}), 64), ioJ2K},
      {"avi", Pad(Cat(Text("RIFF"), Cat(B({0, 0, 0, 0}), Text("AVI "))), 64), ioAVI},
      {"dcx", Pad(B({0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0}), 64), ioDCX},
      {"dcx page outside", Pad(B({0xB1, 0x68, 0xDE, 0x3A, 200, 0, 0, 0}), 64), ioUnknown},
      {"wmf placeable", Pad(Cat(B({0xD7, 0xCD, 0xC6, 0x9A}), Pad(Bytes(), 18)), 64), ioUnknown},
      {"wmf", Pad(B({1, 0, 9, 0, 0, 3}), 64), ioWMF},
      {"emf", [] { Bytes e = Pad(B({1, 0, 0, 0}), 64); e[40] = 0x20; e[41] = 0x45; e[42] = 0x4D; e[43] = 0x46; return e; }(), ioEMF},
      {"psd", Pad(Cat(Text("8BPS"), B({0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 3})), 64), ioPSD},
      {"psd bad depth", Pad(Cat(Text("8BPS"), B({0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 20, 0, 3})), 64), ioUnknown},
      {"vector objects", Pad(Text("IEV5"), 64), ioIEV},
      {"layers version 0", Layers(0), ioUnknown},
      {"layers version 11450", Layers(11450), ioIEN},
      {"vector advanced", Cat(Cat(B({29, 0, 0, 0}), Head(Layers(1), 25)), Pad(Text("IEV1"), 8)), ioALL},
      {"bmp", Pad(Text("BM"), 15), ioBMP},
      {"bmp too short", Pad(Text("BM"), 14), ioUnknown},
      {"empty", Bytes(), ioUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(Detect(c.bytes), c.type) << c.what;
}

TEST(ImageContentDetection, CanonRawInsideTiffStructure) {
  // Moves the directory of a small TIFF from byte 8 to byte 16 to make room for the marker. The
  // moved directory must fit in the 48 bytes left of the 64.
  Bytes canon = Pad(TinyTiff(), 64);
  canon[8] = 'C';  // the directory offset of a CR2 file is followed by "CR"
  canon[9] = 'R';
  // With the directory moved behind the marker the file is TIFF-structured RAW.
  canon[4] = 16;
  // A fresh copy is needed because the marker has already overwritten the first two directory
  // bytes in canon.
  const Bytes tiff = TinyTiff();
  const Bytes ifd(tiff.begin() + 8, tiff.end());
  std::copy(ifd.begin(), ifd.end(), canon.begin() + 16);
  EXPECT_EQ(Detect(canon), ioRAW);
}

TEST(ImageContentDetection, StartsAtThePositionAndRestoresIt) {
  TMemoryStream s(Cat(Text("garbage!"), kPng));
  // "garbage!" is 8 bytes long, so the PNG signature starts exactly at the position set here.
  s.SetPosition(8);
  EXPECT_EQ(FindStreamFormat(s), ioPNG);
  EXPECT_EQ(s.Position(), 8);
  s.SetPosition(0);
  EXPECT_EQ(JpegTryStream(s, true), -1);
  TMemoryStream j(Cat(Text("xy"), JpegAt(100)));
  j.SetPosition(2);
  // The result counts from the start of the stream, not from the current position: 2 bytes of "xy"
  // and 100 of filler give 102. With false the same distant marker is not found.
  EXPECT_EQ(JpegTryStream(j, true), 102);
  EXPECT_EQ(JpegTryStream(j, false), -1);
  EXPECT_EQ(j.Position(), 2);
}

TEST(ImageContentDetection, FileMethodsReconcileContentAndExtension) {
  TempFolder dir;
  const Bytes unknown = Pad(Text("nothing to see"), 64);
  const Bytes icon = Pad(B({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0}), 64);
  // Verifying gives unknown for a PNG named .jpg or without an extension, yet accepts .bmp for
  // icon content. Fallback uses the extension only when the content says nothing, as for
  // unknown.jpg. The .cr2 row yields RAW for plain TIFF bytes even by content only, so the name
  // counts there too.
  struct Case {
    const char* name;
    Bytes content;
    int32_t contentOnly, verify, fallback;
  } cases[] = {
      {"png.jpg", kPng, ioPNG, ioUnknown, ioPNG},
      {"unknown.jpg", unknown, ioUnknown, ioUnknown, ioJPEG},
      {"icon.bmp", icon, ioICO, ioBMP, ioICO},
      {"tiff.cr2", Pad(TinyTiff(), 64), ioRAW, ioRAW, ioRAW},
      {"png", kPng, ioPNG, ioUnknown, ioPNG},
      {"png.png", kPng, ioPNG, ioPNG, ioPNG},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name, c.content);
    EXPECT_EQ(FindFileFormat(path, ffContentOnly), c.contentOnly) << c.name;
    EXPECT_EQ(FindFileFormat(path, ffVerifyByExtension), c.verify) << c.name;
    EXPECT_EQ(FindFileFormat(path, ffFallbackToExtension), c.fallback) << c.name;
  }
  // A missing file is unknown with each method, even with fallback, where the .jpg alone could
  // have given JPEG. The same holds for a folder.
  for (TIEFindFormatMethod m : {ffContentOnly, ffVerifyByExtension, ffFallbackToExtension})
    EXPECT_EQ(FindFileFormat(dir.Path("missing.jpg"), m), ioUnknown);
  EXPECT_EQ(FindFileFormat(dir.Root(), ffFallbackToExtension), ioUnknown);
}

}  // namespace
