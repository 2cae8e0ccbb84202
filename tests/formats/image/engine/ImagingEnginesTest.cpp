/*
 * Checks which engine each image format ends up with, given the requested engine, the operating
 * system setting and whether the library is available. These inputs are global, so the fixture
 * puts them back after each test. The resolved engine is cached: a changed global shows only after
 * a query passing true or after a new request through a setter.
 */
#include "formats/image/engine/ImagingEngines.h"

#include <gtest/gtest.h>

namespace {

class ImagingEngines : public ::testing::Test {
 protected:
  void TearDown() override {
    IEGlobalSettings().IELibAvailable = false;
    IEGlobalSettings().OpSys = ieosCurrent;
    SetImagingEngines(ieenAuto);
  }
};

TEST_F(ImagingEngines, AutomaticChoice) {
  struct Case {
    TIEOpSys os;
    bool lib;
    TIEImagingEngine jpeg, png, j2k, raw;
  } cases[] = {
      // The wired LibRaw codec counts as the camera RAW support library.
      {ieosCurrent, false, ieenNative, ieenNative, ieenNative, ieenDLL},
      {ieosCurrent, true, ieenDLL, ieenDLL, ieenDLL, ieenDLL},
      {ieosWinXP, true, ieenNative, ieenNative, ieenNative, ieenDLL},
  };
  for (const Case& c : cases) {
    // The globals are changed directly, so the queries below pass true; otherwise they could
    // answer from the previous case's cache.
    IEGlobalSettings().OpSys = c.os;
    IEGlobalSettings().IELibAvailable = c.lib;
    EXPECT_EQ(ActiveJPEGEngine(true), c.jpeg);
    EXPECT_EQ(ActivePNGEngine(true), c.png);
    EXPECT_EQ(ActiveJPEG2000Engine(true), c.j2k);
    EXPECT_EQ(ActiveCameraRawEngine(true), c.raw);
  }
}

TEST_F(ImagingEngines, UnavailableRequestsResolveLikeAutomatic) {
  SetRawEngine(ieenNative);
  EXPECT_EQ(ActiveCameraRawEngine(), ieenDLL);
  SetRawEngine(ieenWIC);  // kept when asked for, though it answers nothing here
  EXPECT_EQ(ActiveCameraRawEngine(), ieenWIC);
  SetRawEngine(ieenLegacy);
  EXPECT_EQ(ActiveCameraRawEngine(), ieenLegacy);
  SetJPEG2000Engine(ieenWIC);
  EXPECT_EQ(ActiveJPEG2000Engine(), ieenNative);
  SetJPEGEngine(ieenDLL);  // kept even without the library
  EXPECT_EQ(ActiveJPEGEngine(), ieenDLL);
  SetPNGEngine(ieenLegacy);
  EXPECT_EQ(ActivePNGEngine(), ieenNative);
}

TEST_F(ImagingEngines, CachedUntilRecheckOrNewRequest) {
  EXPECT_EQ(ActiveJPEGEngine(), ieenNative);
  IEGlobalSettings().IELibAvailable = true;
  EXPECT_EQ(ActiveJPEGEngine(), ieenNative);
  EXPECT_EQ(ActiveJPEGEngine(true), ieenDLL);
  IEGlobalSettings().IELibAvailable = false;
  // Even a repeated request for the automatic choice drops the cached answer, so no recheck is
  // needed on the next query.
  SetJPEGEngine(ieenAuto);
  EXPECT_EQ(ActiveJPEGEngine(), ieenNative);
}

}  // namespace
