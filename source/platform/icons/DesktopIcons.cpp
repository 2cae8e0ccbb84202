#include "platform/icons/DesktopIcons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QStringList>

#include <map>
#include <vector>

namespace ktv::platform {

namespace {

const QString kBundledFolder = QStringLiteral(":/ktv/icons/bundled");

bool ThemeExists(const QString& theme, const QStringList& searchPaths) {
  for (const QString& folder : searchPaths)
    if (QFileInfo::exists(folder + QLatin1Char('/') + theme + QStringLiteral("/index.theme"))) return true;
  return false;
}

// The folders of an index.theme of each size at scale 1, in its order.
using SizeFolders = std::map<int, std::vector<QString>>;

SizeFolders ReadThemeIndex(const QString& file) {
  SizeFolders folders;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return folders;
  QList<QByteArray> listed;
  QHash<QByteArray, int> sizes, scales;
  QByteArray section;
  for (const QByteArray& raw : in.readAll().split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith('[') && line.endsWith(']')) {
      section = line.mid(1, line.size() - 2);
      continue;
    }
    const qsizetype equals = line.indexOf('=');
    if (equals <= 0) continue;
    const QByteArray key = line.left(equals).trimmed();
    if (section == "Icon Theme" && key == "Directories")
      listed = line.mid(equals + 1).trimmed().split(',');
    else if (key == "Size")
      sizes.insert(section, line.mid(equals + 1).trimmed().toInt());
    else if (key == "Scale")
      scales.insert(section, line.mid(equals + 1).trimmed().toInt());
  }
  for (const QByteArray& folder : listed)
    if (!folder.isEmpty() && sizes.value(folder) > 0 && scales.value(folder, 1) == 1)
      folders[sizes.value(folder)].push_back(QString::fromUtf8(folder));
  return folders;
}

// The PNG file of the current theme (not those it inherits) of that name
// and size; empty when it has none.
QString ThemePng(const QString& name, int size) {
  static QHash<QString, SizeFolders> indexes;
  const QString theme = QIcon::themeName();
  for (const QString& path : QIcon::themeSearchPaths()) {
    const QString folder = path + QLatin1Char('/') + theme;
    auto index = indexes.find(folder);
    if (index == indexes.end())
      index = indexes.insert(folder, ReadThemeIndex(folder + QStringLiteral("/index.theme")));
    const auto sized = index->find(size);
    if (sized == index->end()) continue;
    for (const QString& sub : sized->second) {
      const QString file = folder + QLatin1Char('/') + sub + QLatin1Char('/') + name + QStringLiteral(".png");
      if (QFileInfo::exists(file)) return file;
    }
  }
  return {};
}

class ThemeIconEngine : public QIconEngine {
 public:
  ThemeIconEngine(const QString& name, const QIcon& theme) : name_(name), theme_(theme) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    // The size Qt's own choice of file has; a PNG of the theme at that size
    // is the file it reads.
    const QSize actual = theme_.actualSize(size, mode, state);
    const int side = qMin(actual.width(), actual.height());
    if (side <= 0) return theme_.pixmap(size, mode, state);
    auto read = read_.find(side);
    if (read == read_.end()) {
      QPixmap pixmap;
      const QString file = ThemePng(name_, side);
      if (!file.isEmpty()) {
        QImageReader reader(file, "png");
        reader.setAutoDetectImageFormat(false);
        pixmap = QPixmap::fromImage(reader.read());
      }
      if (!pixmap.isNull()) typed_.addPixmap(pixmap);
      read = read_.insert(side, !pixmap.isNull());
    }
    return *read ? typed_.pixmap(size, mode, state) : theme_.pixmap(size, mode, state);
  }

  // As Qt's theme icons draw: the pixmap of the rectangle's size in device
  // pixels, into the rectangle.
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
  }

  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return theme_.actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return theme_.availableSizes(mode, state);
  }
  QString iconName() override { return name_; }
  bool isNull() override { return theme_.isNull(); }
  QIconEngine* clone() const override { return new ThemeIconEngine(name_, theme_); }

 private:
  QString name_;
  QIcon theme_;
  QIcon typed_;               // the PNG files read, one pixmap a size
  QHash<int, bool> read_;     // sizes tried: whether typed_ holds one
};

}  // namespace

QIcon ThemeIcon(const QString& name) {
  const QIcon theme = QIcon::fromTheme(name);
  return theme.isNull() ? theme : QIcon(new ThemeIconEngine(name, theme));
}

void InstallIconTheme() {
  // Platforms without a desktop (offscreen) give no search path for themes.
  QStringList searchPaths = QIcon::themeSearchPaths();
  for (const QString& folder :
       QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                 QStandardPaths::LocateDirectory))
    if (!searchPaths.contains(folder)) searchPaths << folder;
  QIcon::setThemeSearchPaths(searchPaths);

  const QString theme = QIcon::themeName();
  const QString fallback = QString::fromLatin1(kDefaultIconTheme);
  if ((theme.isEmpty() || theme == QLatin1String("hicolor")) && ThemeExists(fallback, searchPaths))
    QIcon::setThemeName(fallback);

  QStringList bundled = QIcon::fallbackSearchPaths();
  if (!bundled.contains(kBundledFolder)) QIcon::setFallbackSearchPaths(bundled << kBundledFolder);
}

bool HasIcon(const QString& name) {
  if (name.isEmpty()) return false;
  return QIcon::hasThemeIcon(name) || QFileInfo::exists(kBundledFolder + QLatin1Char('/') + name + QStringLiteral(".svg"));
}

QIcon ProgramIcon() { return QIcon(QStringLiteral(":/ktv/icons/KestrovaTarnview.svg")); }

}  // namespace ktv::platform
