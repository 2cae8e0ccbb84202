// The COM stand-in outside the registry: identifiers, the selection's data
// object, icons and bitmaps, program starts and the desktop folder.
#include "platform/com/Graphics.h"
#include "platform/com/Host.h"
#include "platform/com/Shell.h"

#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

TEST(GuidTest, TextFormsRoundTripAndBadOnesAreRefused) {
  // The first three fields print as numbers and the last eight bytes in order, so 0xbe 0xc1 become
  // the group "BEC1" and the other six the final group.
  const GUID clsid = {0x7dd26cf4, 0x6ed2, 0x41a3, {0xbe, 0xc1, 0xad, 0x62, 0x24, 0xe7, 0x79, 0x68}};
  EXPECT_EQ(StringFromGUID(clsid), "{7DD26CF4-6ED2-41A3-BEC1-AD6224E77968}");
  // Hex digits are read in either case, though they are written in upper case. Each refused text
  // breaks one rule: no braces, a digit short, a digit too many, a "b" where a dash belongs (so
  // the length is still right), a "g" among the digits, and no text.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"{7dd26cf4-6ed2-41a3-bec1-ad6224e77968}", true},  {"{7DD26CF4-6ED2-41A3-BEC1-AD6224E77968}", true},
      {"7dd26cf4-6ed2-41a3-bec1-ad6224e77968", false},   {"{7dd26cf4-6ed2-41a3-bec1-ad6224e7796}", false},
      {"{7dd26cf4-6ed2-41a3-bec1-ad6224e779680}", false}, {"{7dd26cf4-6ed2-41a3bbec1-ad6224e77968}", false},
      {"{7dd26cf4-6ed2-41a3-bec1-ad6224e7796g}", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    GUID parsed{};
    ASSERT_EQ(GUIDFromString(c.text, &parsed), c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed, clsid);
    }
  }
  // With a null text the result is false and the output pointer is not touched, as writing through
  // it would crash here.
  EXPECT_FALSE(GUIDFromString(nullptr, nullptr));
  EXPECT_EQ(HResultText(CLASS_E_NOAGGREGATION), "CLASS_E_NOAGGREGATION");
  // A code without a known name falls back to eight hex digits; success with facility 0 and code 6
  // is just 6.
  EXPECT_EQ(HResultText(MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6)), "0x00000006");
}

TEST(DataObjectTest, AnswersTheFileDropFormatOnly) {
  const std::string accented = "/t/\xC3\xA9t\xC3\xA9.zip";  // 12 bytes
  IDataObject* object = CreateFileListDataObject({"/t/a.zip", accented});
  ASSERT_NE(object, nullptr);
  // Differs from the accepted request below only in the format number, so the refusal can come
  // from nothing else.
  FORMATETC other{1, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  EXPECT_EQ(object->GetData(&other, &medium), DV_E_FORMATETC);
  FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  ASSERT_EQ(object->GetData(&drop, &medium), S_OK);
  // The index 0xFFFFFFFF asks for the number of files. With a real index and no buffer the result
  // is the length in bytes without the terminator, and an index past the last file gives 0.
  EXPECT_EQ(DragQueryFileA(medium.hGlobal, 0xFFFFFFFFu, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileA(medium.hGlobal, 1, nullptr, 0), 12u);
  EXPECT_EQ(DragQueryFileA(medium.hGlobal, 2, nullptr, 0), 0u);
  // The size counts the terminator. 13 holds all 12 bytes, and 12 leaves room for 11, which drops
  // the "p". 6 leaves 5, just enough for "/t/" and the two-byte letter, while 5 leaves 4 and would
  // split that letter, so the copy stops after 3 bytes.
  const struct {
    UINT size;
    const char* expected;
  } cuts[] = {{64, "/t/\xC3\xA9t\xC3\xA9.zip"}, {13, "/t/\xC3\xA9t\xC3\xA9.zip"}, {12, "/t/\xC3\xA9t\xC3\xA9.zi"},
              {6, "/t/\xC3\xA9"}, {5, "/t/"}, {1, ""}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.size);
    char buffer[64];
    // Filling the buffer first makes a missing terminator show up as stray "x" characters in the
    // comparison.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(DragQueryFileA(medium.hGlobal, 1, buffer, c.size), std::strlen(c.expected));
    EXPECT_STREQ(buffer, c.expected);  // never half a character
  }
  ReleaseStgMedium(&medium);
  EXPECT_EQ(medium.hGlobal, nullptr);
  // A count of 0 shows that the caller held the only reference and that GetData left none behind.
  EXPECT_EQ(object->Release(), 0u);
}

TEST(MenuTest, TreeHoldsItemsInOrderAndFreesSubMenus) {
  HMENU menu = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuA(menu, MF_STRING, 7, "Last"));
  HMENU sub = CreatePopupMenu();
  // The mask names the members that count: the id 5, the sub-menu and the text.
  MENUITEMINFOA info{sizeof(MENUITEMINFOA), MIIM_ID | MIIM_SUBMENU | MIIM_STRING, 5, sub, "Holder"};
  // TRUE makes 0 a position and not a command id, so the new item goes in front of "Last" and
  // moves it to position 1.
  ASSERT_TRUE(InsertMenuItemA(menu, 0, TRUE, &info));
  ASSERT_TRUE(AppendMenuA(sub, MF_SEPARATOR, 0, nullptr));
  HBITMAP bitmap = CreateDib32(16, 16);
  ASSERT_TRUE(SetMenuItemBitmaps(menu, 0, MF_BYPOSITION, bitmap, bitmap));
  // With two items the valid positions are 0 and 1, so 2 is refused. The next call finds "Last" by
  // its id 7 and passes null bitmaps, which is allowed.
  EXPECT_FALSE(SetMenuItemBitmaps(menu, 2, MF_BYPOSITION, bitmap, bitmap));
  EXPECT_TRUE(SetMenuItemBitmaps(menu, 7, MF_BYCOMMAND, nullptr, nullptr));
  ASSERT_EQ(menu->items.size(), 2u);
  EXPECT_EQ(menu->items[0].text, "Holder");
  EXPECT_EQ(menu->items[0].id, 5u);
  EXPECT_EQ(menu->items[0].subMenu, sub);
  EXPECT_EQ(menu->items[0].checkedBitmap, bitmap);
  EXPECT_TRUE(sub->items[0].separator);
  EXPECT_EQ(menu->items[1].text, "Last");
  EXPECT_TRUE(DestroyMenu(menu));  // the sub-menu too (the sanitizer sees a leak otherwise)
  // The menu only refers to the bitmap, so the bitmap is deleted separately, and only after the
  // menu that uses it is gone.
  DeleteObject(bitmap);
  EXPECT_EQ(CreateDib32(0, 16), nullptr);
  EXPECT_EQ(CreateDib32(16, 257), nullptr);
}

// An icon file with one image of the given side: 32-bit with alpha, or
// 24-bit with its mask; the left half opaque red, the right half
// transparent.
std::vector<uint8_t> MakeIcon(int side, int bits) {
  // Icon files are little-endian, so the low byte goes first: 40 as 32 bits becomes 28 00 00 00 in
  // hex.
  auto put16 = [](std::vector<uint8_t>& v, unsigned x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); };
  auto put32 = [&](std::vector<uint8_t>& v, unsigned x) { put16(v, x & 0xFFFF); put16(v, x >> 16); };
  std::vector<uint8_t> image;
  put32(image, 40);
  put32(image, unsigned(side));
  // The height in an icon's bitmap header covers the colour rows and the mask rows together, hence
  // twice the side.
  put32(image, unsigned(side * 2));
  put16(image, 1);
  put16(image, unsigned(bits));
  // The fields so far take 16 bytes; six zero fields of 4 bytes fill the header up to the 40 it
  // declares.
  for (int i = 0; i < 6; ++i) put32(image, 0);
  // Rows are padded to whole 32-bit units. For 16 pixels at 24 bits, (384 + 31) / 32 * 4 gives 48
  // bytes; at 32 bits it gives 64.
  const size_t stride = (size_t(side) * bits + 31) / 32 * 4;
  for (int y = 0; y < side; ++y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < side / 2; ++x) {
      // Pixels are stored blue, green, red, so offset 2 is red. Only 32-bit pixels have a fourth
      // byte, which must be 0xFF to be opaque.
      row[size_t(x) * bits / 8 + 2] = 0xFF;
      if (bits == 32) row[size_t(x) * 4 + 3] = 0xFF;
    }
    image.insert(image.end(), row.begin(), row.end());
  }
  const size_t maskStride = (size_t(side) + 31) / 32 * 4;
  for (int y = 0; y < side; ++y) {
    std::vector<uint8_t> row(maskStride, 0);
    // A set mask bit means transparent, and the leftmost pixel of each byte is its highest bit:
    // pixel 9 is 0x40 in byte 1.
    for (int x = side / 2; x < side; ++x) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    image.insert(image.end(), row.begin(), row.end());
  }
  std::vector<uint8_t> file;
  put16(file, 0);
  put16(file, 1);
  put16(file, 1);
  file.push_back(uint8_t(side));
  file.push_back(uint8_t(side));
  file.push_back(0);
  file.push_back(0);
  put16(file, 1);
  put16(file, unsigned(bits));
  put32(file, unsigned(image.size()));
  // The image starts right after the 6-byte file header and the single 16-byte directory entry.
  // Tests that damage the file count their offsets from this 22.
  put32(file, 22);
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

// Blue, green, red, alpha of a pixel of a bottom-up bitmap.
std::vector<int> PixelAt(const Bitmap& bitmap, int x, int y) {
  // The top row is stored last. In a 16 by 16 bitmap, pixel (2, 3) lies at (12 * 16 + 2) * 4 =
  // 776; four-byte pixels need no row padding.
  const uint8_t* p = bitmap.bits.data() + (size_t(bitmap.height - 1 - y) * size_t(bitmap.width) + size_t(x)) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(IconTest, DrawsWithAlphaOrWithItsMask) {
  for (int bits : {32, 24}) {
    for (int side : {16, 32}) {
      SCOPED_TRACE(std::to_string(bits) + "-bit from " + std::to_string(side));
      const std::vector<uint8_t> file = MakeIcon(side, bits);
      // The 32-pixel file is also requested at 16, so it has to be scaled down, and the same two
      // sample points serve both sizes.
      HICON icon = LoadIconFromFile(file.data(), file.size(), 16, 16);
      ASSERT_NE(icon, nullptr);
      HBITMAP bitmap = CreateDib32(16, 16);
      ASSERT_TRUE(DrawIconEx(bitmap, icon));
      // A 24-bit image has no alpha to copy, so the colour is drawn but the alpha byte stays 0.
      // The caller has to take the opacity from the mask.
      EXPECT_EQ(PixelAt(*bitmap, 2, 3), (std::vector<int>{0, 0, 255, bits == 32 ? 255 : 0}));
      EXPECT_EQ(PixelAt(*bitmap, 12, 3), (std::vector<int>{0, 0, 0, 0}));
      // The mask comes back as a bitmap of its own, black where the icon is opaque and white where
      // it is transparent. The caller deletes it apart from the icon.
      HBITMAP mask = GetIconMaskBitmap(icon);
      ASSERT_NE(mask, nullptr);
      EXPECT_EQ(PixelAt(*mask, 2, 3), (std::vector<int>{0, 0, 0, 0}));
      EXPECT_EQ(PixelAt(*mask, 12, 3), (std::vector<int>{255, 255, 255, 255}));
      DeleteObject(mask);
      DeleteObject(bitmap);
      DestroyIcon(icon);
    }
  }
}

TEST(IconTest, DamagedFilesGiveNoIcon) {
  const std::vector<uint8_t> good = MakeIcon(16, 32);
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  cases.push_back({"empty", {}});
  // The last 10 bytes belong to the mask rows, so the header and the colours are whole and only
  // the declared size gives the damage away.
  cases.push_back({"cut in the image", std::vector<uint8_t>(good.begin(), good.end() - 10)});
  std::vector<uint8_t> offset = good;
  // The offset changes from 22 to 255. The image takes 40 + 1024 + 64 = 1128 bytes, so it would
  // end at 1383 in a file of 1150.
  offset[18] = 0xFF;  // image offset far past the end
  cases.push_back({"offset past the end", offset});
  std::vector<uint8_t> size = good;
  // This is 0x7FFFFFFF in little-endian order; adding the offset of 22 no longer fits a signed
  // 32-bit number.
  size[14] = 0xFF, size[15] = 0xFF, size[16] = 0xFF, size[17] = 0x7F;
  cases.push_back({"size past the end", size});
  std::vector<uint8_t> depth = good;
  depth[22 + 14] = 8;  // 8-bit images are not read
  cases.push_back({"palette image", depth});
  std::vector<uint8_t> width = good;
  width[22 + 4] = 0, width[22 + 5] = 0x10;  // 4096 wide
  cases.push_back({"huge width", width});
  std::vector<uint8_t> type = good;
  type[2] = 2;  // a cursor file
  cases.push_back({"cursor", type});
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(LoadIconFromFile(bytes.data(), bytes.size(), 16, 16), nullptr);
  }
}

struct Started {
  std::vector<ProcessStart> starts;
};

// The context is the pointer given to SetProcessStartHandler. The record is copied, so it can be
// checked after the call has returned.
void Record(const ProcessStart& start, void* context) { static_cast<Started*>(context)->starts.push_back(start); }

// Collects the child and gives its exit code, or -1 if waiting failed or a signal ended it, so
// neither can pass for a code of 0.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LaunchTest, ArgumentsArriveAsGivenAndNothingGoesThroughPathOrAShell) {
  ktv_test::ScratchDir dir("ktv_launch");
  const std::string stub = dir / "stub";
  {
    std::ofstream script(stub);
    // The stream closes at the end of this block, so the script is complete on disk before it is
    // started.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << dir / "argv.txt" << "\"\n";
  }
  chmod(stub.c_str(), 0755);
  Started started;
  SetProcessStartHandler(Record, &started);
  // A shell would split, expand or run each of the middle three, and could lose the empty one. The
  // script prints one line for each argument, so even the empty one leaves a line to compare.
  const std::vector<std::string> tricky = {"-extract", "/t/a \"b\" c.zip", "$(touch x)", "; echo hi", ""};
  ASSERT_TRUE(ShellExecuteArgsA(nullptr, "open", stub.c_str(), tricky, nullptr, SW_SHOWNORMAL));
  ASSERT_EQ(started.starts.size(), 1u);
  EXPECT_EQ(started.starts[0].program, stub);
  EXPECT_EQ(started.starts[0].argv.size(), tricky.size() + 1);
  // The script has to finish before argv.txt is read, or lines could be missing.
  EXPECT_EQ(Wait(started.starts[0].pid), 0);
  std::ifstream lines(dir / "argv.txt");
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  EXPECT_EQ(got, tricky);

  // A bare name is no path: "true" from PATH is not started, nor a folder,
  // nor another verb.
  started.starts.clear();
  EXPECT_FALSE(ShellExecuteArgsA(nullptr, "open", "true", {}, "/", SW_SHOWNORMAL));
  EXPECT_FALSE(ShellExecuteArgsA(nullptr, "open", (dir / "missing").c_str(), {}, nullptr, SW_SHOWNORMAL));
  EXPECT_FALSE(ShellExecuteArgsA(nullptr, "open", dir.Path().c_str(), {}, nullptr, SW_SHOWNORMAL));
  EXPECT_FALSE(ShellExecuteArgsA(nullptr, "print", stub.c_str(), {}, nullptr, SW_SHOWNORMAL));
  // Four calls fail but only three reach the handler, each with pid -1 and an error number.
  ASSERT_EQ(started.starts.size(), 3u);
  for (const ProcessStart& start : started.starts) {
    EXPECT_EQ(start.pid, -1);
    EXPECT_NE(start.error, 0);
  }
  // The handler holds a pointer to a local variable, so it must be removed before that goes out of
  // scope.
  SetProcessStartHandler(nullptr, nullptr);
}

TEST(HostTest, MessageBoxWithoutHandlerIsOneLineOnStderr) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "Could not read.", "Kestrova Tarnview", MB_OK), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "KTV-BOX Kestrova Tarnview | Could not read.\n");
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values are copied because setenv may invalidate what getenv returned. An unset variable
    // is kept as nullopt, so that it is unset again later and not set to an empty text.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      saved_.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    setenv("HOME", dir_.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    std::filesystem::create_directories(dir_ / "config");
  }
  void TearDown() override {
    const char* names[] = {"HOME", "XDG_CONFIG_HOME"};
    // Entries match the names by position, so this list must keep the order used in SetUp.
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i])
        setenv(names[i], saved_[i]->c_str(), 1);
      else
        unsetenv(names[i]);
    }
  }
  std::string Desktop() {
    char path[PATH_MAX];
    return SHGetSpecialFolderPathA(nullptr, path, CSIDL_DESKTOPDIRECTORY, FALSE) ? path : "(none)";
  }

  ktv_test::ScratchDir dir_{"ktv_desktop"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(DesktopTest, UserDirsElseTheHomeDesktop) {
  const std::string home = dir_.Path();
  // $HOME is expanded, other keys and comments are skipped, and a slash at the end is dropped. A
  // relative path is ignored in favour of the Desktop folder under HOME.
  const struct {
    const char* dirs;  // null: no user-dirs.dirs
    std::string expected;
  } cases[] = {
      {nullptr, home + "/Desktop"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home + "/Schreibtisch"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/d\"\nXDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"relative\"\n", home + "/Desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dirs ? c.dirs : "none");
    // Clears what the previous case wrote, so the null case really finds no file; removing a
    // missing file is no error. The stream below is a temporary, closed before Desktop() reads the
    // file.
    std::filesystem::remove(dir_ / "config/user-dirs.dirs");
    if (c.dirs) std::ofstream(dir_ / "config/user-dirs.dirs") << c.dirs;
    EXPECT_EQ(Desktop(), c.expected);
  }
  // The slash and PATH_MAX letters make a path one character longer than the whole buffer, before
  // the terminator. The call must fail and not return a shortened path.
  std::ofstream(dir_ / "config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"/" << std::string(PATH_MAX, 'd') << "\"\n";
  EXPECT_EQ(Desktop(), "(none)");
}

}  // namespace
