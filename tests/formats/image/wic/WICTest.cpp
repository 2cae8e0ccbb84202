// The platform imaging component is absent: its bridge answers so, the
// engine registers none of its file types, and a file only it could read
// fails cleanly in ktvtool.
#include <gtest/gtest.h>

#include <atomic>

#include "formats/common/Stream.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"
#include "formats/image/wic/WIC.h"
#include "support/ExternalTools.h"

namespace {

// The abort flag is the channel for failure here: NullProgressRec ties it to the progress record,
// and a read or write that cannot run leaves it set.
TEST(ImagingComponent, AnswersAsAbsent) {
  EXPECT_FALSE(IEWICAvailable());
  TMemoryStream s(std::vector<uint8_t>(64, 1));
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIEBitmap bitmap(4, 4, ie24RGB);
  TIOParams params;
  EXPECT_FALSE(IEWICRead(s, ioWEBP, bitmap, params, progress, false));
  EXPECT_TRUE(aborting);
  // Cleared so that the next check shows the write raised the flag itself and not the read before
  // it.
  aborting = false;
  TMemoryStream out;
  IEWICWrite(out, ioHDP, bitmap, progress, params);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(out.Size(), 0);
  EXPECT_EQ(IEWICFrameCount(s, ioOtherWIC), 0);
  EXPECT_FALSE(IETryWIC(s, ioOtherWIC));
  EXPECT_FALSE(IEWICFormatSupported(ioJPEG, true));
  int calls = 0;
  // The callback takes whatever arguments come and only counts them, so -1 with a count of 0 means
  // the enumeration ended before reporting a codec.
  EXPECT_EQ(IEWICEnumerateCodecs(1, [&](auto&&...) { ++calls; }), -1);
  EXPECT_EQ(calls, 0);
}

TEST(ImagingComponent, ItsFileTypesAreNotRegistered) {
  for (int32_t type : {ioHDP, ioDDS, ioHEIF, ioWEBP, ioOtherWIC}) {
    SCOPED_TRACE(type);
    // A null entry is how the engine says that it does not know the type.
    EXPECT_EQ(IEFileFormatGetInfo(type), nullptr);
  }
  const std::string filter = GetOpenSaveDialogFilter(false);
  for (const char* ext : {"*.webp", "*.hdp", "*.jxr", "*.dds", "*.heic", "*.avif"})
    EXPECT_EQ(filter.find(ext), std::string::npos) << ext;
}

TEST(ImagingComponent, WebPFailsCleanlyInKtvtool) {
  const std::string tool = std::string(KTV_BIN_DIR) + "/ktvtool";
  if (!ktv_test::HaveTool(tool)) GTEST_SKIP() << "ktvtool is not built";
  if (!ktv_test::HaveTool("convert")) GTEST_SKIP() << "convert is not installed";
  ktv_test::ScratchDir dir("image_wic");
  const std::string webp = dir / "rose.webp";
  // An installed convert may still lack WebP support, so its failure skips the test.
  if (ktv_test::RunShell("convert rose: " + webp + " 2>/dev/null") != 0) GTEST_SKIP() << "ImageMagick writes no WebP";
  // The shell prints the exit status into the same captured text as the error message, so one
  // string answers both checks.
  const std::string out = ktv_test::CommandOutput(tool + " image info " + webp + " 2>&1; echo status=$?");
  EXPECT_NE(out.find("cannot load " + webp), std::string::npos) << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
}

}  // namespace
