// Helpers of the DICOM tests: reading a file or bytes through our codec.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/metadata/IOParams.h"
#include "support/ExternalTools.h"

namespace dicom_test {

// Decodes DICOM bytes into a Read, while tags and other metadata land in the caller's params.
// ReadFile loads a file and hands it to ReadBytes, which installs the dictionary before it
// decodes. In preview mode the bitmap stays empty.
struct Read {
  bool ok = false;
  TIEBitmap bitmap;
};

inline Read ReadBytes(const std::vector<uint8_t>& bytes, TIOParams& params, bool preview = false) {
  IEInstallDicomDictionary();
  Read r;
  TMemoryStream s(bytes);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  IEDicomRead(s, params, preview ? nullptr : &r.bitmap, progress, preview);
  // The codec reports damaged data through the abort flag, so ok is simply its opposite.
  r.ok = !aborting;
  return r;
}

inline Read ReadFile(const std::string& path, TIOParams& params, bool preview = false) {
  return ReadBytes(ktv_test::ReadFileBytes(path), params, preview);
}

inline bool HavePydicom() {
  return ktv_test::RunShell("/usr/bin/python3 -c 'import pydicom, numpy' >/dev/null 2>&1") == 0;
}

}  // namespace dicom_test
