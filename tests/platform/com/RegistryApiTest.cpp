// The raw registry calls: buffer limits, handles and their access, key
// deletion and enumeration, the hives that are not stored.
#include "platform/com/RegistryApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives each test its own empty hive folder under /tmp and names it through KTV_REGISTRY_DIR, so
// keys made by one test are not there for the next.
class RegistryApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ktv_regapi_XXXXXX";
    // mkdtemp writes the unique name over the X characters, so pattern has to be a writable array
    // and not a pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("KTV_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KTV_REGISTRY_DIR");
    std::filesystem::remove_all(dir_);
  }

  // A failed create is recorded but does not stop the test, and the caller then gets a null
  // handle. On success the caller has to close the handle.
  HKEY Create(const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
  }
  // The size counts the terminator, which c_str() supplies: "12345678" is stored as 9 bytes.
  static LONG SetText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
  }

  std::string dir_;
};

TEST_F(RegistryApiTest, QueryHonoursTheCallersBuffer) {
  HKEY key = Create("Software\\T");
  ASSERT_EQ(SetText(key, "Nine", "12345678"), ERROR_SUCCESS);  // 9 bytes with the terminator
  ASSERT_EQ(SetText(key, "Wide", "\xC3\xA9\xE4\xB8\xAD"), ERROR_SUCCESS);  // 2 + 3 bytes + terminator
  // The last column is the size after the call. Success and ERROR_MORE_DATA both report the whole
  // value, so 8 bytes of room still give 9; a missing value leaves the caller's number as it was.
  const struct {
    const char* name;
    DWORD room;
    LONG status;
    DWORD size;
  } cases[] = {
      {"Nine", 9, ERROR_SUCCESS, 9},  {"Nine", 8, ERROR_MORE_DATA, 9}, {"nine", 100, ERROR_SUCCESS, 9},
      {"Wide", 6, ERROR_SUCCESS, 6},  {"Wide", 5, ERROR_MORE_DATA, 6}, {"Missing", 9, ERROR_FILE_NOT_FOUND, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.room));
    // The filler makes the terminator check mean something: in the 100-byte case buffer[8] stays
    // 'x' unless the call wrote the zero.
    std::string buffer(c.room, 'x');
    DWORD size = c.room;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size), c.status);
    EXPECT_EQ(size, c.size);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(buffer[size - 1], '\0');
    }
  }
  // A null data pointer asks for the size alone, which is a success even though the size passed in
  // is 0.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Wide", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  RegCloseKey(key);
}

TEST_F(RegistryApiTest, HandlesKeepTheirAccessAndNoticeDeletion) {
  HKEY writable = Create("Software\\T\\Sub");
  RegCloseKey(writable);
  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\t", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  EXPECT_EQ(SetText(readOnly, "N", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(readOnly, "N"), ERROR_ACCESS_DENIED);

  // Going in, size is the whole buffer; coming out, it is the name's length without the
  // terminator, so "Sub" gives 3. It must be set again before each call.
  char name[8];
  DWORD size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(readOnly, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Sub");
  EXPECT_EQ(size, 3u);
  size = 3;  // no room for the terminator
  EXPECT_EQ(RegEnumKeyExA(readOnly, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(readOnly, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  // A key with sub-keys is not deleted; a missing one is not found.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\T"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\T\\Nothing"), ERROR_FILE_NOT_FOUND);
  // The handle that was refused value writes may still delete a sub-key, and the sub-key's name is
  // matched without regard to case.
  EXPECT_EQ(RegDeleteKeyA(readOnly, "SUB"), ERROR_SUCCESS);
  // The same call was refused above; with Sub gone it succeeds, although readOnly is still open on
  // the key.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\T"), ERROR_SUCCESS);
  std::string data(4, '\0');
  DWORD room = 4;
  // The deleted key is reported before the value is looked for: "N" was never stored, yet the
  // answer is not ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegQueryValueExA(readOnly, "N", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &room),
            ERROR_KEY_DELETED);
  RegCloseKey(readOnly);
}

TEST_F(RegistryApiTest, CreateTellsNewFromExistingAndRefusesBadPaths) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "A\\B", 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "a\\b", 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  // The literal holds two backslashes in a row, which is an empty key name. Create refuses such a
  // path as a bad parameter, while the open below reports a name with a control character as not
  // found.
  EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "A\\\\B", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "A\x01", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/HKCR.reg"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/HKCU.reg"));
}

TEST_F(RegistryApiTest, MachineHiveHoldsNothingAndCannotBeWritten) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // The root itself is passed as the handle, without an open, and the write is still refused.
  EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "N", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
            ERROR_ACCESS_DENIED);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/HKLM.reg"));
}

}  // namespace

namespace {

TEST_F(RegistryApiTest, ThreadsReadingOneFileShareItsParseSafely) {
  HKEY key = Create("Software\\Many");
  for (int i = 0; i < 300; ++i) ASSERT_EQ(SetText(key, ("v" + std::to_string(i)).c_str(), std::to_string(i)), ERROR_SUCCESS);
  RegCloseKey(key);
  // A fresh file: every thread meets values not read yet.
  std::ofstream(dir_ + "/HKCU.reg", std::ios::app) << "\n[HKEY_CURRENT_USER\\Software\\Other]\n\"x\"=\"y\"\n";
  std::vector<std::thread> threads;
  // Counted across threads and checked once after the joins, so one bad read does not end the
  // other threads' work.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; the captured
    // references stay valid until the joins.
    threads.emplace_back([&, t] {
      HKEY handle = nullptr;
      if (RegOpenKeyExA(HKEY_CURRENT_USER, "software\\many", 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        ++wrong;
        return;
      }
      for (int i = 0; i < 300; ++i) {
        // 7 and 300 share no factor, so 300 steps visit each value once, and t * 13 starts each
        // thread elsewhere: thread 0 reads 0, 7, 14 and thread 1 reads 13, 20, 27.
        const int n = (i * 7 + t * 13) % 300;
        char buffer[16] = {};
        DWORD size = sizeof buffer;
        if (RegQueryValueExA(handle, ("V" + std::to_string(n)).c_str(), nullptr, nullptr,
                             reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
            std::to_string(n) != buffer)
          ++wrong;
      }
      RegCloseKey(handle);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
