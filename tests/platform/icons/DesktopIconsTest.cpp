// The icon theme chosen without a desktop, the bundled icons and the
// program's icon, on the offscreen platform (which names no theme).
#include "platform/icons/DesktopIcons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ktv::platform::HasIcon;
using ktv::platform::InstallIconTheme;

bool DefaultThemeInstalled() {
  return QFileInfo::exists(QStringLiteral("/usr/share/icons/") + QLatin1String(ktv::platform::kDefaultIconTheme) +
                           QStringLiteral("/index.theme"));
}

// True when the icon draws at least one pixel that is not transparent.
bool Draws(const QIcon& icon, int size) {
  const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) return true;
  return false;
}

// True when one of Qt's image plug-ins is loaded in this process.
bool ImagePluginLoaded() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

// First, while no icon has loaded a plug-in yet: the theme's PNG icons
// come as Qt's theme gives them, in every mode, without Qt's image
// plug-ins; SVG and bundled icons are Qt's own.
TEST(DesktopIconsTest, ThemeIconsAreQtsWithoutItsImagePlugins) {
  if (!DefaultThemeInstalled()) GTEST_SKIP() << "the default icon theme is not installed";
  InstallIconTheme();
  const bool pluginBefore = ImagePluginLoaded();
  struct Drawn {
    std::string what;
    QIcon::Mode mode;
    QSize size;
    QImage ours;
  };
  std::vector<Drawn> drawn;
  // The ribbon's first icons draw at 32 pixels, of which the theme has no
  // file: Qt takes the nearest.
  for (const char* name : {"document-open", "document-save", "help-about", "window-close", "preferences-system"})
    for (int side : {24, 32, 48})
      for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active})
        drawn.push_back({name, mode, QSize(side, side), ktv::platform::ThemeIcon(name).pixmap(QSize(side, side), mode).toImage()});
  if (!pluginBefore) {
    EXPECT_FALSE(ImagePluginLoaded());
  }
  // A size the theme has no file of is Qt's choice (a file of another size).
  for (int side : {16, 20, 32})
    drawn.push_back({"document-open", QIcon::Disabled, QSize(side, side),
                     ktv::platform::ThemeIcon("document-open").pixmap(QSize(side, side), QIcon::Disabled).toImage()});
  for (const Drawn& each : drawn) {
    SCOPED_TRACE(each.what + " at " + std::to_string(each.size.width()) + " mode " + std::to_string(each.mode));
    ASSERT_FALSE(each.ours.isNull());
    EXPECT_EQ(each.ours, QIcon::fromTheme(QString::fromStdString(each.what)).pixmap(each.size, each.mode).toImage());
  }
  for (int side : {8, 16, 20, 32, 36, 100})
    EXPECT_EQ(ktv::platform::ThemeIcon("document-print").actualSize(QSize(side, side)),
              QIcon::fromTheme("document-print").actualSize(QSize(side, side)))
        << side;
  EXPECT_TRUE(ktv::platform::ThemeIcon("no-such-icon-anywhere").isNull());
  EXPECT_TRUE(Draws(ktv::platform::ThemeIcon("archive-extract"), 16));
}

// A folder of the theme whose icon cache is damaged (or missing) earlier in
// the search paths: the icons are still Qt's.
TEST(DesktopIconsTest, ADamagedIconCacheLeavesQtsIcons) {
  if (!DefaultThemeInstalled()) GTEST_SKIP() << "the default icon theme is not installed";
  InstallIconTheme();
  const QString theme = QIcon::themeName();
  const QStringList paths = QIcon::themeSearchPaths();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ASSERT_TRUE(QDir(folder.path()).mkpath(theme + QStringLiteral("/32x32/legacy")));
  const std::vector<QByteArray> caches = {
      QByteArray(),                                                   // none
      QByteArray::fromHex("0001000000000000000c"),                    // cut short
      QByteArray::fromHex("00010000ffffff00000000080000000100000fff"),  // offsets past the end
  };
  for (size_t i = 0; i < caches.size(); ++i) {
    SCOPED_TRACE(i);
    const QString cache = folder.path() + QLatin1Char('/') + theme + QStringLiteral("/icon-theme.cache");
    QFile::remove(cache);
    if (!caches[i].isEmpty()) {
      QFile out(cache);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(caches[i]);
    }
    QIcon::setThemeSearchPaths(QStringList{folder.path()} + paths);
    for (int side : {16, 32})
      EXPECT_EQ(ktv::platform::ThemeIcon("document-open").pixmap(QSize(side, side)).toImage(),
                QIcon::fromTheme("document-open").pixmap(QSize(side, side)).toImage());
  }
  QIcon::setThemeSearchPaths(paths);
}

TEST(DesktopIconsTest, WithoutAThemeTheDefaultOneIsChosenAndAGivenOneIsKept) {
  if (!DefaultThemeInstalled()) GTEST_SKIP() << "the default icon theme is not installed";
  QIcon::setThemeName(QString());
  InstallIconTheme();
  EXPECT_EQ(QIcon::themeName(), QLatin1String(ktv::platform::kDefaultIconTheme));
  EXPECT_TRUE(HasIcon("document-open"));
  EXPECT_TRUE(Draws(QIcon::fromTheme("document-open"), 32));

  QIcon::setThemeName(QStringLiteral("hicolor"));
  InstallIconTheme();
  EXPECT_EQ(QIcon::themeName(), QLatin1String(ktv::platform::kDefaultIconTheme));

  QIcon::setThemeName(QStringLiteral("SomeDesktopTheme"));
  InstallIconTheme();
  EXPECT_EQ(QIcon::themeName(), QStringLiteral("SomeDesktopTheme"));
  // A theme that holds nothing still leaves the bundled icons.
  EXPECT_TRUE(Draws(QIcon::fromTheme("archive-extract"), 16));
  QIcon::setThemeName(QLatin1String(ktv::platform::kDefaultIconTheme));
}

TEST(DesktopIconsTest, EveryBundledIconAndTheProgramIconDrawAtBothSizes) {
  InstallIconTheme();
  const QStringList bundled = QDir(QStringLiteral(":/ktv/icons/bundled")).entryList({"*.svg"});
  ASSERT_FALSE(bundled.isEmpty());
  for (const QString& file : bundled) {
    const QString name = file.chopped(4);
    EXPECT_TRUE(HasIcon(name)) << name.toStdString();
    for (int size : {16, 32}) EXPECT_TRUE(Draws(QIcon::fromTheme(name), size)) << name.toStdString() << " at " << size;
  }
  EXPECT_TRUE(Draws(ktv::platform::ProgramIcon(), 32));
  EXPECT_TRUE(Draws(ktv::platform::ProgramIcon(), 256));
  EXPECT_FALSE(HasIcon("no-such-icon-anywhere"));
  EXPECT_FALSE(HasIcon(QString()));
}

TEST(DesktopIconsTest, TheProgramIconLiesBesideTheProgram) {
  EXPECT_TRUE(QFileInfo::exists((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview.svg"))));
}

}  // namespace
