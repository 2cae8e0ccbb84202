/*
 * Checks how the viewer picks a display mode and an encoding for a file from its name and a sample
 * of its content. Small files are written to disk and passed to ChooseMode under the main window's
 * settings, then a few again under the defaults. The extension matching and the sampling limits it
 * depends on are tested separately.
 */
#include "viewers/text/ATViewerDetect.h"

#include "viewers/text/TextTestFiles.h"

#include <gtest/gtest.h>

namespace {

// The settings the main window gives its viewer.
TATDetectSettings MainWindowSettings() {
  TATDetectSettings settings;
  // With the web mode off, page.xml and page.html below fall through to another mode.
  settings.disabled = ModeBit(vmodeWeb);
  settings.modeUndetected = vmodeHex;
  settings.modeUndetectedCfm = false;
  return settings;
}

QByteArray OemSample(int percent) {
  // 100 high bytes, percent of them 0xB3, the rest spread over other values.
  QByteArray bytes("text ");
  // The filler runs from 80 to A7 and so never hits B3, which keeps the share of B3 among the high
  // bytes exactly at percent. The cases use 18 and 17 to pin both sides of the threshold for the
  // OEM guess.
  for (int i = 0; i < 100; ++i)
    bytes += static_cast<char>(i < percent ? 0xB3 : 0x80 + (i % 40));
  return bytes;
}

}  // namespace

TEST(TextDetect, ModeChoice) {
  struct Case { const char* name; QByteArray bytes; TATViewerMode mode; TATEncoding encoding; bool undetected; };
  // Samples with a zero byte inside pass their length, since QByteArray would otherwise stop at
  // the zero. The file any.RTF holds control bytes and still gets its mode, so there the extension
  // outweighs the content.
  const Case cases[] = {
      {"u16le.txt", QByteArray("\xFF\xFE" "A\0", 4), vmodeUnicode, 0, false},
      {"u16be.dat", QByteArray("\xFE\xFF\0A", 4), vmodeUnicode, 0, false},
      {"bom.txt", "\xEF\xBB\xBFhi", vmodeRTF, 0, false},
      {"plain.txt", "just ASCII text\r\n\tand a tab\f", vmodeText, 0, false},
      {"utf8.txt", "caf\xC3\xA9", vmodeRTF, 1, false},  // the OEM guess fires on C3 too
      {"ctrl.txt", QByteArray("a\x01" "b", 3), vmodeHex, 0, true},
      {"nul.txt", QByteArray("a\0b", 3), vmodeHex, 0, true},
      {"esc.txt", "a\x1B" "b", vmodeHex, 0, true},
      {"empty.txt", "", vmodeHex, 0, true},
      {"oem18.txt", OemSample(18), vmodeText, 1, false},
      {"oem17.txt", OemSample(17), vmodeText, 0, false},
      {"any.RTF", QByteArray("\x01\x02", 2), vmodeRTF, 0, false},
      {"x.tif", "II*\0", vmodeMedia, 0, false},
      {"page.xml", "<?xml version='1.0'?><a/>", vmodeText, 0, false},
      {"page.html", "<html>caf\xC3\xA9</html>", vmodeRTF, 1, false},
      {"noext", "plain", vmodeText, 0, false},
  };
  TextFiles files;
  for (const Case& c : cases) {
    const QString path = files.Write(c.name, c.bytes);
    // Starts at a value that no case expects, which proves that ChooseMode sets the encoding even
    // when the file stays undetected.
    TATEncoding encoding = 5;
    const TATModeChoice choice = ChooseMode(path, MainWindowSettings(), encoding);
    EXPECT_EQ(choice.mode, c.mode) << c.name;
    EXPECT_EQ(encoding, c.encoding) << c.name;
    EXPECT_EQ(choice.undetected, c.undetected) << c.name;
  }
  // With the defaults an undetected file gets no mode, and web pages the web mode.
  TATEncoding encoding = 0;
  // Reads files that the loop above wrote, so both names must stay in the case list.
  EXPECT_EQ(ChooseMode(files.Path("ctrl.txt"), TATDetectSettings(), encoding).mode, vmodeNone);
  EXPECT_EQ(ChooseModeByContent(files.Path("page.xml"), TATDetectSettings(), encoding), vmodeWeb);
}

// Matching ignores case and needs the whole extension, so "jp" does not match "jpg". A dot in a
// directory name does not count, and an empty list matches nothing.
TEST(TextDetect, ExtensionLists) {
  EXPECT_TRUE(ExtensionInList("/a/b/Photo.JPG", "bmp,jpg"));
  EXPECT_FALSE(ExtensionInList("/a.jpg/noext", "jpg"));
  EXPECT_FALSE(ExtensionInList("file.jp", "jpg"));
  EXPECT_FALSE(ExtensionInList("file.jpg", ""));
  EXPECT_EQ(FileExtension("dir.x/name.tar.gz"), "gz");
}

TEST(TextDetect, SampleLimits) {
  TextFiles files;
  // A control byte after the first 4 KB does not count.
  const QString late = files.Write("late.txt", QByteArray(4096, 'a') + '\x01');
  // The limit counts in KB: 4 covers offsets 0 to 4095, and the control byte sits at 4096, which a
  // limit of 5 reaches.
  EXPECT_TRUE(ScanTextSample(late, 4, true).text);
  EXPECT_FALSE(ScanTextSample(late, 5, true).text);
  TATDetectSettings limited = MainWindowSettings();
  limited.textDetectLimit = 1;
  TATEncoding encoding = 0;
  // The result is empty, not the hex mode from modeUndetected: that fallback is not applied at
  // this level.
  EXPECT_FALSE(ChooseModeByContent(late, limited, encoding).has_value());
}
