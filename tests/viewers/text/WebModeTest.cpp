/*
 * Checks the viewer's web mode with pages and pictures written to disk, a listening local socket
 * and a replaced shell handler. Two tests open a page, switch to vmodeWeb and inspect the browser
 * widget: its text, its drawn pixels, its list of refused addresses and where clicked links end
 * up. Each picture is one flat colour, so a colour found in the rendered page tells which resource
 * was loaded. A third test calls the static AllowedResourcePath directly, without opening a page.
 * main creates the QApplication first, because the fixture holds a widget.
 */
#include "viewers/text/ATViewer.h"

#include "platform/system/Dialogs.h"
#include "platform/system/Process.h"

#include "viewers/text/ATViewerMessages.h"
#include "viewers/text/ATWebBrowser.h"
#include "viewers/text/TextTestFiles.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTextBrowser>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class WebModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(QStringList{}));
    viewer.resize(640, 480);
    // As the main window sets it up.
    viewer.ModeUndetected = vmodeHex;
    viewer.ModeUndetectedCfm = false;
    viewer.ModesDisabledForDetect = ModeBit(vmodeWeb);
    ASSERT_TRUE(QDir().mkpath(files.Path("page/sub")));
  }
  void TearDown() override { ktv::platform::SetDialogs(nullptr); }

  QString Write(const QString& relative, const QByteArray& bytes) { return files.Write(relative, bytes); }
  QString WritePicture(const QString& relative, QColor colour, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = files.Path(relative);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }
  // Whether a pixel of exactly this colour is on the page as drawn.
  bool Drawn(QColor colour) {
    // Grabs the viewport rather than the browser, so frame and scroll bars are left out. Exact
    // comparison works because the pictures are flat and PNG is lossless.
    const QImage shot = viewer.WebBrowser()->viewport()->grab().toImage();
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (shot.pixelColor(x, y) == colour) return true;
    return false;
  }
  // Runs the event loop for a fixed time, so that painting, loading and incoming connections get a
  // chance to happen. Checks that something did not happen mean little without this wait.
  static void Settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
  }

  // Declared before the viewer and therefore destroyed after it, so the files outlive the widget
  // that opened them.
  TextFiles files;
  TATViewer viewer;
};

// Colours no text or frame of the page is drawn in.
const QColor kRed(250, 10, 20), kBlue(20, 10, 250), kGreen(10, 250, 20);

}  // namespace

TEST_F(WebModeTest, ShowsThePageWithoutScriptsOrNetwork) {
  QTcpServer server;
  // No port is given, so the system picks a free one; the page's addresses are built from it
  // below.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
  const QString port = QString::number(server.serverPort());
  // The page's script would create this file if it ran, so its absence is checked at the end along
  // with the missing script text.
  const QString written = files.Path("page/written.txt");
  WritePicture("page/here.png", kRed, 40, 30);
  WritePicture("page/sub/below.png", kGreen, 40, 30);
  const QString parent = WritePicture("above.png", kBlue, 40, 30);
  const QByteArray html =
      "<!DOCTYPE html><html><head><title>t</title>"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"http://127.0.0.1:" + port.toLatin1() + "/s.css\">"
      "<script>var f = new ActiveXObject('Scripting.FileSystemObject');"
      "f.CreateTextFile('" + written.toUtf8() + "'); document.write('SCRIPT RAN');</script>"
      "</head><body><p>Visible words</p>"
      "<img src=\"http://127.0.0.1:" + port.toLatin1() + "/x.png\">"
      "<img src=\"//127.0.0.1:" + port.toLatin1() + "/y.png\">"
      "<img src=\"here.png\"><img src=\"sub/below.png\">"
      "<img src=\"../above.png\"><img src=\"" + QUrl::fromLocalFile(parent).toEncoded() + "\">"
      "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"
      "<a href=\"#end\">down</a><a name=\"end\">end</a></body></html>";
  const QString page = Write("page/index.html", html);

  // Detection never picks the mode; it is set.
  ASSERT_TRUE(viewer.Open(page));
  EXPECT_NE(viewer.Mode(), vmodeWeb);
  viewer.SetMode(vmodeWeb);
  EXPECT_EQ(viewer.Mode(), vmodeWeb);
  ASSERT_NE(viewer.WebBrowser(), nullptr);
  // isHidden looks at the widget's own state, so it can be tested before viewer.show(); isVisible
  // would still be false here.
  EXPECT_FALSE(viewer.WebBrowser()->isHidden());
  const QString text = viewer.WebBrowser()->toPlainText();
  EXPECT_TRUE(text.contains("Visible words"));
  EXPECT_FALSE(text.contains("SCRIPT RAN"));

  viewer.show();
  Settle(500);
  EXPECT_TRUE(Drawn(kRed));    // same folder
  EXPECT_TRUE(Drawn(kGreen));  // below it
  EXPECT_FALSE(Drawn(kBlue));  // above it, relative or absolute
  EXPECT_FALSE(QFile::exists(written));
  EXPECT_EQ(connections, 0);
  EXPECT_FALSE(server.hasPendingConnections());
  QStringList refused;
  for (const QUrl& url : viewer.WebBrowser()->Refused()) refused << url.scheme() + ":" + (url.isLocalFile() || url.scheme() == "http" ? url.fileName() : QString());
  for (const char* expected : {"http:s.css", "http:x.png", "file:y.png", "file:above.png", "data:"})
    EXPECT_TRUE(refused.contains(QString::fromLatin1(expected))) << expected << " in " << refused.join(' ').toStdString();

  // Another mode drops the page.
  viewer.SetMode(vmodeText);
  EXPECT_TRUE(viewer.WebBrowser() == nullptr || viewer.WebBrowser()->isHidden());
  // A mode change may keep the browser as long as it is hidden, but opening an empty name must
  // leave none.
  viewer.Open(QString());
  EXPECT_EQ(viewer.WebBrowser(), nullptr);
}

TEST_F(WebModeTest, LinksGoToTheShellOnlyForWebAndMail) {
  QStringList opened;
  // Records targets in place of the real shell, so the test starts no program.
  auto previous = ktv::platform::SetShellOpenHandler([&](const QString& target) { opened << target; });
  ASSERT_TRUE(viewer.Open(Write("page/links.htm", "<html><body><a href=\"https://example.org/\">x</a></body></html>")));
  viewer.SetMode(vmodeWeb);
  ASSERT_NE(viewer.WebBrowser(), nullptr);
  for (const char* link : {"https://example.org/", "mailto:a@example.org", "file:///usr/bin/xterm",
                           "javascript:alert(1)", "sub/other.html", "#end"})
    emit viewer.WebBrowser()->anchorClicked(QUrl(QString::fromLatin1(link)));
  ktv::platform::SetShellOpenHandler(previous);
  // Compares the whole list, so a file, script, relative or fragment link that reached the handler
  // would fail the test, as would a repeated target.
  EXPECT_EQ(opened, (QStringList{"https://example.org/", "mailto:a@example.org"}));
}

TEST_F(WebModeTest, ResourcesOnlyFromInsideThePageFolder) {
  const QString folder = QDir(files.Path("page")).canonicalPath();
  WritePicture("page/here.png", kRed, 2, 2);
  WritePicture("page/sub/below.png", kRed, 2, 2);
  WritePicture("above.png", kRed, 2, 2);
  // The link lies inside the page folder but its target does not; it must be refused, so the
  // target's location counts and not the link's.
  ASSERT_TRUE(QFile::link(files.Path("above.png"), files.Path("page/link.png")));
  struct Case {
    QString url;
    bool allowed;
  };
  const QString base = QUrl::fromLocalFile(folder).toString();
  // An empty result means refused. Missing files and folders are refused too, as is a file address
  // with a host, even where its path names a real picture. The last case has no slash after base,
  // giving ".../pagepage/here.png": it begins with the folder's text but lies outside it.
  for (const Case& c : {Case{base + "/here.png", true}, Case{base + "/sub/below.png", true},
                        Case{base + "/../above.png", false}, Case{base + "/link.png", false},
                        Case{base + "/missing.png", false}, Case{base + "/sub", false},
                        Case{"file://127.0.0.1" + folder + "/here.png", false},
                        Case{"http://127.0.0.1/here.png", false}, Case{"qrc:/here.png", false},
                        Case{base + "page/here.png", false}}) {
    SCOPED_TRACE(c.url.toStdString());
    EXPECT_EQ(!TATWebBrowser::AllowedResourcePath(QUrl(c.url), folder).isEmpty(), c.allowed);
  }
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
