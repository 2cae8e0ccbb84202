/*
 * Checks the wording the shell shows for a file it can display only as raw hex or with limited
 * support. DecideNotice takes the view mode, the extension, up to two format names and a
 * multi-purpose flag for each, and returns a header and a plain text; NoticeLabelHtml then turns
 * that text into label markup. The tests call both directly, with no window and no file, so they
 * share no state and can run in any order.
 */
#include "app/shell/Notice.h"

#include <gtest/gtest.h>

using ktv::shell::DecideNotice;
using ktv::shell::NoticeLabelHtml;
using ktv::viewers::TextViewMode;

TEST(AppShellNotice, HexNoticeSentenceFollowsTheMultiPurposeFlags) {
  struct Case {
    bool mp1, mp2;
    const char* sentence;
  } cases[] = {
      {false, false, "However, your file does not appear to be in either of these formats."},
      {true, true, "Both formats are multi-purpose formats"},
      {true, false, "Your file does not appear to be in the second format, and the first format"},
      {false, true, "Your file does not appear to be in the first format, and the second format"},
  };
  for (const Case& c : cases) {
    // Extension and format names stay fixed, so only the two flags can change the sentence.
    const auto notice = DecideNotice(TextViewMode::Hex, false, ".ABC", "One", "Two", c.mp1, c.mp2);
    EXPECT_TRUE(notice.text.startsWith(
        QStringLiteral("Kestrova Tarnview supports two types of files that use the same "
                       "extension (.ABC) as your file: One and Two. ") + QLatin1String(c.sentence)))
        << notice.text.toStdString();
    EXPECT_TRUE(notice.text.endsWith(QLatin1String("You can view the raw hex content below.")));
  }
}

TEST(AppShellNotice, ModeDecidesWhetherThereIsANotice) {
  EXPECT_EQ(DecideNotice(TextViewMode::None, false, ".X", {}, {}, false, false).header,
            " Unknown file format");
  EXPECT_EQ(DecideNotice(TextViewMode::Binary, true, ".SGI", "d", {}, false, false).header,
            " Limited image format support");
  // A known format name alone raises no notice: in Text mode the header stays empty.
  EXPECT_TRUE(DecideNotice(TextViewMode::Text, false, ".TXT", "d", {}, false, false).header.isEmpty());
  EXPECT_EQ(DecideNotice(TextViewMode::Hex, false, ".BIN", "Binary data file", {}, false, false).text,
            "Kestrova Tarnview supports one type of file that uses the same extension (.BIN) as "
            "your file: Binary data file. However, your file does not appear to be in this format. "
            "We do not recognize it, and cannot display it in a readable form. You can view the raw "
            "hex content below.");
}

// A format that only the platform imaging component reads says why it is
// not shown, whatever the extension's case.
TEST(AppShellNotice, PlatformImagingFormatsSayTheyAreNotAvailable) {
  for (const char* ext : {".webp", ".HEIC", ".jxr"}) {
    const auto notice = DecideNotice(TextViewMode::Hex, false, ext, "Some Image File", {}, false, false);
    EXPECT_TRUE(notice.text.contains(QLatin1String("platform imaging component, which is not available on Linux")))
        << notice.text.toStdString();
    EXPECT_FALSE(notice.text.contains(QLatin1String("does not appear to be in this format")));
  }
  // An extension that merely begins with .webp must get the ordinary sentence, so a prefix
  // comparison would fail here.
  EXPECT_TRUE(DecideNotice(TextViewMode::Hex, false, ".webpx", "d", {}, false, false)
                  .text.contains(QLatin1String("does not appear to be in this format")));
}

TEST(AppShellNotice, MarkupFromTheFileNameShowsAsText) {
  // The extension holds angle brackets and an ampersand. They must come out escaped, while the
  // list element around the text stays real markup.
  const auto notice = DecideNotice(TextViewMode::Hex, false, ".<A HREF=X>&", {}, {}, false, false);
  const QString html = NoticeLabelHtml(notice.text);
  EXPECT_TRUE(html.startsWith(QLatin1String("<UL>")));
  EXPECT_TRUE(html.contains(QLatin1String("(.&lt;A HREF=X&gt;&amp;)")));
  EXPECT_FALSE(html.contains(QLatin1String("<A ")));
}
