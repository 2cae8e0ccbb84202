// DICOM through the image engine: content detection, every frame of a
// multi-frame file, header reads and a save.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "components/imaging/IEBitmap.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/engine/RedorIvMIO.h"
#include "formats/image/metadata/IOParams.h"
#include "support/ExternalTools.h"

namespace {

// Puts a three-frame 16-bit file and an 8-bit greyscale image through the image engine. Sample
// gives each pixel a value made from its frame, row and column, and WriteFrames stores such frames
// with the codec's own write calls. The first test loads that file once for its header alone and
// once as a whole set of frames. The second needs no WriteFrames, since the engine itself saves
// the bitmap that is loaded back.
uint16_t Sample(int frame, int32_t x, int32_t y) { return uint16_t(frame * 5000 + y * 100 + x); }

// Size and pixel layout go into params before IEDicomWrite_init, which is also told the frame
// count. The stream is local, so it is gone before the tests open the path.
void WriteFrames(const std::string& path, int frames) {
  TIOParams params;
  params.DICOM_Tags().SetTagString(0x0002, 0x0010, "1.2.840.10008.1.2.5", true);
  params.UpdateBPSAndSPP(ie16g);
  params.SetWidth(12);
  params.SetHeight(8);
  TFileStream out(path, TFileStream::Mode::Create);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIEDicomWriteContext* c = IEDicomWrite_init(out, params, frames, progress, true);
  for (int f = 0; f < frames; ++f) {
    TIEBitmap b(12, 8, ie16g);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 12; ++x) reinterpret_cast<uint16_t*>(b.GetScanLine(y))[x] = Sample(f, x, y);
    IEDicomWrite_addImage(c, b, nullptr);
  }
  IEDicomWrite_finalize(c);
}

}  // namespace

TEST(DicomEngine, ReadsEveryFrame) {
  ktv_test::ScratchDir dir("dicom_eng");
  const std::string path = dir / "frames.dcm";
  WriteFrames(path, 3);
  // This is set on the settings that IEDicomSettings() returns, not on one reader, and the test
  // does not put it back.
  IEDicomSettings().WindowingStrategy = iewsUseProvidedPixelRanges;

  TRedorIvIO header;
  ASSERT_TRUE(header.ParamsFromFile(path, int32_t(0))) << header.LastError();
  EXPECT_EQ(header.GetParams().FileType(), ioDICOM);
  EXPECT_EQ(header.GetParams().ImageCount(), 3);
  EXPECT_EQ(header.GetParams().Width(), 12);

  TIEMultiBitmap frames;
  TRedorIvMIO mio(&frames);
  ASSERT_TRUE(mio.LoadFromFile(path, int32_t(0))) << mio.LastError();
  ASSERT_EQ(frames.Count(), 3);
  for (int f = 0; f < 3; ++f) {
    TIEBitmap& b = frames.Image(f);
    ASSERT_EQ(b.PixelFormat(), ie16g) << f;
    // The adjust mode stretches the file's window 32768 / 65535 over the
    // samples: the order of the samples is kept.
    const uint16_t* row = reinterpret_cast<const uint16_t*>(b.GetScanLine(7));
    const uint16_t* first = reinterpret_cast<const uint16_t*>(b.GetScanLine(0));
    // In frame 1 these samples were written as 5000 and 5711, so only their order is checked, not
    // their values.
    EXPECT_LT(first[0], row[11]) << f;
  }
  // The two first pixels were written as 0 and 10000, so one frame returned three times would fail
  // here.
  EXPECT_LT(reinterpret_cast<const uint16_t*>(frames.Image(0).GetScanLine(0))[0],
            reinterpret_cast<const uint16_t*>(frames.Image(2).GetScanLine(0))[0]);
}

TEST(DicomEngine, SavesAndLoadsThroughTheEngine) {
  ktv_test::ScratchDir dir("dicom_eng");
  TIEBitmap image(20, 10, ie8g);
  // The largest value is 19 * 10 + 9 = 199, which fits a byte.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) image.GetScanLine(y)[x] = uint8_t(x * 10 + y);
  TRedorIvIO io(&image);
  io.GetParams().SetDICOM_Compression(iedcRLE);
  ASSERT_TRUE(io.SaveToFile(dir / "saved.dcm")) << io.LastError();

  TIEBitmap back;
  TRedorIvIO in(&back);
  // The byte comparison below needs the samples as stored, not stretched over a window.
  in.GetParams().SetDICOM_Range(iedrSetBlackWhite);
  ASSERT_TRUE(in.LoadFromFile(dir / "saved.dcm", int32_t(0))) << in.LastError();
  ASSERT_EQ(back.PixelFormat(), ie8g);
  for (int32_t y = 0; y < 10; ++y)
    EXPECT_EQ(std::memcmp(back.GetScanLine(y), image.GetScanLine(y), 20), 0) << y;
  // The UID has 19 characters, and DICOM pads odd lengths to even, so the padding is cut off
  // before comparing.
  EXPECT_EQ(in.GetParams().DICOM_Tags().GetTagString(0x0002, 0x0010).substr(0, 19), "1.2.840.10008.1.2.5");
}
