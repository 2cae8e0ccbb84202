// Where a test finds the built programs (KTV_BIN_DIR), the fixtures
// (KTV_TEST_DATA) and its own folder of the source tree (KTV_TEST_SOURCE).
// Every test is compiled with this header first, so that its objects carry
// no path of the checkout and a clone elsewhere reuses them from the
// compiler cache.  ctest passes the bin and fixtures folders in the
// environment (a test run by hand finds them from its own place in the build
// folder); the test's own folder is its name below tests/, set by its build.
#pragma once

namespace ktv_test {
const char* BinDir();       // the build's bin folder
const char* TestDataDir();  // tests/data of the source tree
const char* TestFolder(const char* folder);  // tests/FOLDER of the source tree
}  // namespace ktv_test

#define KTV_BIN_DIR ::ktv_test::BinDir()
#define KTV_TEST_DATA ::ktv_test::TestDataDir()
// KTV_TEST_FOLDER: the test's folder below tests/, set by its build.
#define KTV_TEST_SOURCE ::ktv_test::TestFolder(KTV_TEST_FOLDER)
