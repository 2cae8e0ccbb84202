#include "viewers/text/ATViewer.h"

#include "viewers/text/ATImageBox.h"
#include "viewers/text/ATViewerMessages.h"
#include "viewers/text/TextTestFiles.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    atviewer::SetMessageHandler([this](const QString& caption, const QString& text,
                                       ktv::platform::BoxButtons, ktv::platform::BoxIcon) {
      boxes << caption + " | " + text;
      return ktv::platform::BoxAnswer::Cancel;
    });
    viewer.resize(640, 480);
    // As the main window sets it up.
    viewer.ModeUndetected = vmodeHex;
    viewer.ModeUndetectedCfm = false;
    viewer.ModesDisabledForDetect = ModeBit(vmodeWeb);
    TATViewer::SetMessageText(atviewer::kMsgDumpShown, QString());
  }
  void TearDown() override {
    atviewer::SetMessageHandler(nullptr);
    TATViewer::SetMessageText(atviewer::kMsgDumpShown,
                              "Program could not detect file format\rDump is shown");
  }
  QStringList boxes;
  TextFiles files;
  TATViewer viewer;
};

QImage Gradient(int w, int h) {
  QImage image(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixelColor(x, y, QColor(x % 256, y % 256, (x + y) % 256));
  return image;
}

}  // namespace

TEST_F(ViewerTest, OpenReportsMissingAndEmptyNames) {
  const QString missing = files.Path("missing.txt");
  EXPECT_FALSE(viewer.Open(missing));
  EXPECT_EQ(boxes, QStringList{"Viewer | File not found: \"" + missing + "\""});
  EXPECT_TRUE(viewer.FileName().isEmpty());
  EXPECT_TRUE(viewer.Open(QString()));
  EXPECT_FALSE(viewer.Open(files.Path("")));  // a folder counts as missing
}

TEST_F(ViewerTest, ModesAndSubViews) {
  const QString text = files.Write("a.txt", "hello\nworld\n");
  EXPECT_TRUE(viewer.Open(text));
  EXPECT_EQ(viewer.Mode(), vmodeText);
  EXPECT_TRUE(viewer.BinHex()->isVisibleTo(&viewer));
  EXPECT_TRUE(viewer.Open(text));  // the same file again changes nothing

  const QString wide = files.Write("w.txt", QByteArray("\xFF\xFE" "h\0i\0", 6));
  EXPECT_TRUE(viewer.Open(wide));
  EXPECT_EQ(viewer.Mode(), vmodeUnicode);
  EXPECT_EQ(viewer.TextEncodingName(), "Unicode (UTF-16 LE)");
  viewer.SetMode(vmodeUnicode);  // chosen again: the UTF-16 hex layout
  EXPECT_EQ(viewer.BinHex()->Mode(), vbmodeUHex);

  const QString binary = files.Write("b.dat", QByteArray("\x01\x02\x03", 3));
  EXPECT_TRUE(viewer.Open(binary));
  EXPECT_EQ(viewer.Mode(), vmodeHex);
  EXPECT_TRUE(viewer.ErrorStripText().isEmpty());  // message 10 was emptied

  // With the defaults the file is undetected and the panel offers the dump.
  TATViewer plain;
  EXPECT_TRUE(plain.Open(binary));
  EXPECT_EQ(plain.Mode(), vmodeNone);
  auto* panel = plain.findChild<QLabel*>("TextPanel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->text(), "Format unknown\nClick here to show binary dump");
  EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(ViewerTest, RichTextAndUtf8) {
  const QString utf8 = files.Write("u.txt", "caf\xC3\xA9 au lait");
  EXPECT_TRUE(viewer.Open(utf8));
  EXPECT_EQ(viewer.Mode(), vmodeRTF);
  ASSERT_NE(viewer.RichEdit(), nullptr);
  EXPECT_EQ(viewer.RichEdit()->toPlainText(), QString::fromUtf8("café au lait"));
  EXPECT_EQ(viewer.TextEncodingName(), "UTF-8");
  EXPECT_TRUE(viewer.FindFirst(QString::fromUtf8("LAIT")));

  // Formatted text is shown in text mode until a reader for it exists.
  const QString rtf = files.Write("d.rtf", "{\\rtf1\\ansi hello}");
  EXPECT_TRUE(viewer.Open(rtf));
  EXPECT_EQ(viewer.Mode(), vmodeText);

  // A large UTF-8 file is served by the reading window, not read whole.
  QByteArray big = "\xEF\xBB\xBF";
  big += QByteArray(5 * 1024 * 1024, 'x');
  const QString large = files.Write("big.txt", big);
  EXPECT_TRUE(viewer.Open(large));
  EXPECT_EQ(viewer.Mode(), vmodeText);
  EXPECT_EQ(viewer.TextEncodingName(), "Unicode (UTF-8)");
  EXPECT_LE(viewer.BinHex()->Core().BufferAllocSize(), 135000);
}

TEST_F(ViewerTest, CopyPutsTheSelectionOnTheClipboard) {
  const QString path = files.Write("n.txt", "x");
  EXPECT_TRUE(viewer.Open(files.Write("nul.bin", QByteArray("A\0B", 3))));
  ASSERT_EQ(viewer.Mode(), vmodeHex);
  viewer.SelectAll();
  EXPECT_TRUE(viewer.CopyToClipboard(false));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "A B");
  EXPECT_TRUE(viewer.CopyToClipboard(true));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "41 00 42");

  EXPECT_TRUE(viewer.Open(files.Write("sel.txt", QString::fromUtf8("дом кот").toUtf8())));
  viewer.SetMode(vmodeText);
  viewer.SetTextEncoding(130);
  viewer.BinHex()->SetSelection(7, 6, false, true, true);
  EXPECT_EQ(viewer.GetTextSelText(), QString::fromUtf8("кот"));
  EXPECT_TRUE(viewer.CopyToClipboard(false));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), viewer.GetTextSelText());
  (void)path;
}

TEST_F(ViewerTest, SearchSelectsTheHitAndForgetsOnOpen) {
  QByteArray data = QByteArray(70000, 'x') + " word " + QByteArray(100, 'y') + " word";
  EXPECT_TRUE(viewer.Open(files.Write("s.txt", data)));
  EXPECT_TRUE(viewer.FindFirst("WORD"));
  EXPECT_EQ(viewer.BinHex()->SelStart(), 70001);
  EXPECT_EQ(viewer.BinHex()->SelLength(), 4);
  EXPECT_TRUE(viewer.FindNext(false));
  EXPECT_EQ(viewer.BinHex()->SelStart(), data.lastIndexOf("word"));
  EXPECT_TRUE(viewer.FindNext(true));
  EXPECT_EQ(viewer.BinHex()->SelStart(), 70001);
  EXPECT_FALSE(viewer.FindFirst("absent"));
  EXPECT_TRUE(viewer.SearchFinished());
  EXPECT_EQ(viewer.BinHex()->SelStart(), 70001);  // a miss keeps the selection
  EXPECT_TRUE(viewer.Open(files.Write("t.txt", "word")));
  EXPECT_FALSE(viewer.FindNext(false));
}

TEST_F(ViewerTest, PrintsToPdfWithTheFileNameFooter) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
  EXPECT_TRUE(viewer.Open(files.Write("notes.txt", "first line of the notes\nsecond line\n")));
  atviewer::SetModalRunner([](QDialog&) { return true; });
  const QString pdf = files.Path("out.pdf");
  viewer.Printer().setOutputFormat(QPrinter::PdfFormat);
  viewer.Printer().setOutputFileName(pdf);
  viewer.PrintDialog();
  atviewer::SetModalRunner(nullptr);
  const QString text = QString::fromUtf8(RunTool("pdftotext", {"-layout", pdf, "-"}));
  EXPECT_TRUE(text.contains("first line of the notes")) << qPrintable(text);
  EXPECT_TRUE(text.contains("notes.txt - 1")) << qPrintable(text);
  EXPECT_FALSE(text.contains("notes.txt - 2"));
}

TEST_F(ViewerTest, PicturesScaleAndEffects) {
  EXPECT_EQ(viewer.GetImageScale(), 100);  // before any picture
  const QString png = files.Path("p.png");
  ASSERT_TRUE(Gradient(300, 200).save(png));
  EXPECT_TRUE(viewer.Open(png));
  EXPECT_EQ(viewer.Mode(), vmodeMedia);
  ASSERT_TRUE(viewer.IsImage());
  EXPECT_EQ(viewer.ImageWidth(), 300);
  EXPECT_EQ(viewer.ImageBPP(), 24);
  viewer.SetImageScale(50);
  EXPECT_EQ(viewer.GetImageScale(), 50);

  const QImage before = viewer.ImageBox()->Picture().convertToFormat(QImage::Format_RGB888);
  ASSERT_TRUE(viewer.ImageEffect(vieRotate90));
  const QImage& after = viewer.ImageBox()->Picture();
  ASSERT_EQ(after.size(), QSize(200, 300));
  // The old left column, read from the bottom up, is the new top row.
  for (int x = 0; x < 200; x += 37) EXPECT_EQ(after.pixelColor(x, 0), before.pixelColor(0, 199 - x));
  ASSERT_TRUE(viewer.ImageEffect(vieRotate270));
  EXPECT_EQ(viewer.ImageBox()->Picture(), before);

  const QString gif = files.Path("g.gif");
  if (Gradient(10, 10).convertToFormat(QImage::Format_Indexed8).save(gif, "GIF")) {
    EXPECT_TRUE(viewer.Open(gif));
    EXPECT_FALSE(viewer.ImageEffect(vieNegative));
  }
  // TIFF needs an optional reader that is not shipped.
  EXPECT_TRUE(viewer.Open(files.Write("x.tif", "II*\0")));
  EXPECT_TRUE(viewer.IsImage());
  EXPECT_TRUE(viewer.ImageError());
  EXPECT_EQ(viewer.ImageErrorMessage(), "Cannot initialize VTiff.so");
  EXPECT_TRUE(viewer.Open(files.Write("bad.png", "not a picture")));
  EXPECT_EQ(viewer.ImageErrorMessage(), "Unknown image format");
  EXPECT_TRUE(boxes.isEmpty());
}

TEST(TextImageEffects, PixelRules) {
  QImage grey(1, 1, QImage::Format_RGB888);
  grey.setPixelColor(0, 0, QColor(240, 240, 240));
  EXPECT_EQ(ApplyImageEffect(grey, vieSepia).pixelColor(0, 0), QColor(255, 255, 240));
  QImage colour(1, 1, QImage::Format_RGB888);
  colour.setPixelColor(0, 0, QColor(200, 100, 50));
  EXPECT_EQ(ApplyImageEffect(colour, vieNegative).pixelColor(0, 0), QColor(55, 155, 205));
  const int g = (28 * 50 + 151 * 100 + 77 * 200) / 256;
  EXPECT_EQ(ApplyImageEffect(colour, vieGrayscale).pixelColor(0, 0), QColor(g, g, g));
  // A 256-colour picture is made 24-bit first, over the background colour.
  QImage palette(2, 2, QImage::Format_Indexed8);
  palette.setColorTable({qRgb(10, 20, 30)});
  palette.fill(0);
  const QImage made = CorrectImageToBitmap(palette, Qt::white);
  EXPECT_EQ(made.format(), QImage::Format_RGB888);
  EXPECT_EQ(ApplyImageEffect(made, vieNegative).pixelColor(1, 1), QColor(245, 235, 225));
  EXPECT_TRUE(ApplyImageEffect(palette, vieNegative).isNull());
}

TEST(TextLinks, OnlyWebAndMailAddressesOpen) {
  qputenv("KTV_TEST_ANSWERS", "");
  EXPECT_TRUE(atviewer::OpenLinkSafely(QUrl("https://example.org/a")));
  EXPECT_TRUE(atviewer::OpenLinkSafely(QUrl("mailto:someone@example.org")));
  EXPECT_FALSE(atviewer::OpenLinkSafely(QUrl("file:///usr/bin/xterm")));
  EXPECT_FALSE(atviewer::OpenLinkSafely(QUrl("/usr/bin/xterm")));
  EXPECT_FALSE(atviewer::OpenLinkSafely(QUrl("javascript:alert(1)")));
  qunsetenv("KTV_TEST_ANSWERS");
}

TEST_F(ViewerTest, EncodingsMenuGroups) {
  EXPECT_TRUE(viewer.Open(files.Write("m.txt", "text")));
  std::unique_ptr<QMenu> menu(viewer.BinHex()->BuildEncodingsMenu());
  QStringList top;
  for (QAction* action : menu->actions())
    top << (action->isSeparator() ? "-" : action->text());
  ASSERT_EQ(top.size(), 3 + 1 + 15 + 1 + 1);
  EXPECT_EQ(top.mid(0, 4), (QStringList{"ANSI (Windows)", "OEM (DOS)", "Mac", "-"}));
  EXPECT_EQ(top[4], "Central European");
  EXPECT_EQ(top[18], "Vietnamese");
  EXPECT_EQ(top.mid(19), (QStringList{"-", "Unicode"}));
  QMenu* greek = menu->actions()[4 + 4]->menu();
  ASSERT_NE(greek, nullptr);
  EXPECT_EQ(greek->title(), "Greek");
  EXPECT_EQ(greek->actions().size(), 8);
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
