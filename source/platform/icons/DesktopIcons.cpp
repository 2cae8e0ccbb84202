#include "platform/icons/DesktopIcons.h"

#include "formats/common/ByteReader.h"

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

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ktv::platform {

namespace {

const QString kBundledFolder = QStringLiteral(":/ktv/icons/bundled");

bool ThemeExists(const QString& theme, const QStringList& searchPaths) {
  for (const QString& folder : searchPaths)
    if (QFileInfo::exists(folder + QLatin1Char('/') + theme + QStringLiteral("/index.theme"))) return true;
  return false;
}

// A folder of a theme as its index.theme describes it.
struct IndexFolder {
  int size = 0;
  int scale = 1;
  bool fixed = false;
};

// An index.theme as Qt reads it: the folders it lists, in its order, and
// every group's size, scale and type.
struct ThemeIndex {
  QList<QByteArray> listed;
  QHash<QByteArray, IndexFolder> folders;
};

ThemeIndex ReadThemeIndex(const QString& file) {
  ThemeIndex index;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return index;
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
    const QByteArray value = line.mid(equals + 1).trimmed();
    if (section == "Icon Theme" && key == "Directories") index.listed = value.split(',');
    else if (key == "Size") index.folders[section].size = value.toInt();
    else if (key == "Scale") index.folders[section].scale = value.toInt();
    else if (key == "Type") index.folders[section].fixed = value == "Fixed";
  }
  return index;
}

// The index of a theme folder, read once (kept where it stands: callers
// hold on to it).
const ThemeIndex& IndexOf(const QString& folder) {
  static std::map<QString, ThemeIndex> indexes;
  auto index = indexes.find(folder);
  if (index == indexes.end()) index = indexes.emplace(folder, ReadThemeIndex(folder + QStringLiteral("/index.theme"))).first;
  return index->second;
}

// The PNG file of the current theme (not those it inherits) of that name
// and size; empty when it has none.
QString ThemePng(const QString& name, int size) {
  const QString theme = QIcon::themeName();
  for (const QString& path : QIcon::themeSearchPaths()) {
    const QString folder = path + QLatin1Char('/') + theme;
    const ThemeIndex& index = IndexOf(folder);
    for (const QByteArray& sub : index.listed) {
      const IndexFolder found = index.folders.value(sub);
      if (sub.isEmpty() || found.size != size || found.scale != 1) continue;
      const QString file = folder + QLatin1Char('/') + QString::fromUtf8(sub) + QLatin1Char('/') + name + QStringLiteral(".png");
      if (QFileInfo::exists(file)) return file;
    }
  }
  return {};
}

// The theme the program chose itself (InstallIconTheme): Qt then draws
// every theme icon with its own icon loader, whatever the platform offers.
QString& ChosenTheme() {
  static QString theme;
  return theme;
}

qint64 ModifiedMs(const QByteArray& path) {
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) return -1;
  return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// The icon-theme.cache of one folder of the theme, used as Qt uses it: only
// when no folder it lists is newer than the cache.
class IconCache {
 public:
  explicit IconCache(const QString& themeFolder) : folder_(QFile::encodeName(themeFolder)) {
    const qint64 cacheTime = ModifiedMs(folder_ + "/icon-theme.cache");
    if (cacheTime < 0 || cacheTime < ModifiedMs(folder_)) return;
    QFile file(QString::fromLocal8Bit(folder_ + "/icon-theme.cache"));
    if (!file.open(QIODevice::ReadOnly)) return;
    data_ = file.readAll();
    try {
      ByteReader reader = Reader();
      if (reader.U16BE() != 1) return;
      reader.Seek(8);
      reader.Seek(reader.U32BE());
      const uint32_t folders = reader.U32BE();
      for (uint32_t i = 0; i < folders; ++i) {
        const QByteArray name = StringAt(reader.U32BE());
        const qint64 time = ModifiedMs(folder_ + '/' + name);
        if (time < 0 || cacheTime < time) return;
        folderNames_.push_back(name);
      }
      valid_ = true;
    } catch (const EEndOfData&) {
    }
  }

  bool Valid() const { return valid_; }

  // The folders holding an image of that name, in the cache's order, with
  // whether it is a PNG file (and no other kind); false when the cache is
  // damaged.
  bool Lookup(const QByteArray& name, std::vector<std::pair<QByteArray, bool>>* found) const {
    try {
      ByteReader reader = Reader();
      reader.Seek(4);
      const uint32_t hashAt = reader.U32BE();
      reader.Seek(hashAt);
      const uint32_t buckets = reader.U32BE();
      if (buckets == 0) return false;
      reader.Seek(hashAt + 4 + size_t(NameHash(name) % buckets) * 4);
      size_t at = reader.U32BE();
      for (size_t steps = 0; at != 0 && steps < size_t(data_.size()); ++steps) {
        reader.Seek(at);
        const uint32_t next = reader.U32BE();
        const uint32_t nameAt = reader.U32BE();
        const uint32_t imagesAt = reader.U32BE();
        if (StringAt(nameAt) == name) {
          reader.Seek(imagesAt);
          const uint32_t images = reader.U32BE();
          for (uint32_t i = 0; i < images; ++i) {
            const uint16_t folder = reader.U16BE();
            const uint16_t flags = reader.U16BE();
            reader.Skip(4);
            if (folder >= folderNames_.size()) return false;
            found->push_back({folderNames_[folder], (flags & kHasPngFlag) && !(flags & kHasSvgFlag)});
          }
          return true;
        }
        at = next;
      }
      return true;
    } catch (const EEndOfData&) {
      return false;
    }
  }

 private:
  static constexpr uint16_t kHasSvgFlag = 2;
  static constexpr uint16_t kHasPngFlag = 4;

  ByteReader Reader() const { return ByteReader(reinterpret_cast<const uint8_t*>(data_.constData()), size_t(data_.size())); }

  // The NUL-terminated text at an offset.
  QByteArray StringAt(size_t offset) const {
    if (offset >= size_t(data_.size())) throw EEndOfData();
    const char* begin = data_.constData() + offset;
    const void* end = std::memchr(begin, '\0', size_t(data_.size()) - offset);
    if (!end) throw EEndOfData();
    return QByteArray(begin, static_cast<const char*>(end) - begin);
  }

  static uint32_t NameHash(const QByteArray& name) {
    if (name.isEmpty()) return 0;
    uint32_t hash = uint32_t(int32_t(static_cast<signed char>(name[0])));
    for (qsizetype i = 1; i < name.size(); ++i) hash = (hash << 5) - hash + uint32_t(int32_t(static_cast<signed char>(name[i])));
    return hash;
  }

  QByteArray folder_;
  QByteArray data_;
  std::vector<QByteArray> folderNames_;
  bool valid_ = false;
};

// A PNG file of the theme and the size of its folder.
struct ThemeFile {
  QString path;
  int size;
};

// The theme as Qt's icon loader reads it: the folders of the theme in the
// search paths, each with its cache, and the first index.theme.
struct CachedTheme {
  QString name;
  QStringList searchPaths;
  std::vector<std::pair<QString, std::unique_ptr<IconCache>>> folders;
  const ThemeIndex* index = nullptr;
  bool usable = false;
};

const CachedTheme& CurrentCachedTheme() {
  static CachedTheme theme;
  const QString name = QIcon::themeName();
  const QStringList paths = QIcon::themeSearchPaths();
  if (theme.name == name && theme.searchPaths == paths) return theme;
  theme = CachedTheme{name, paths, {}, {}, false};
  bool indexRead = false;
  theme.usable = true;
  for (const QString& path : paths) {
    const QString folder = QDir(path).path() + QLatin1Char('/') + name;
    if (QFileInfo(folder).isDir()) {
      auto cache = std::make_unique<IconCache>(folder);
      theme.usable = theme.usable && cache->Valid();
      theme.folders.emplace_back(folder, std::move(cache));
    }
    if (!indexRead && QFileInfo::exists(folder + QStringLiteral("/index.theme"))) {
      theme.index = &IndexOf(folder);
      indexRead = true;
    }
  }
  theme.usable = theme.usable && indexRead && !theme.folders.empty();
  return theme;
}

// The files Qt's icon loader would list for the name in the program's own
// theme, in its order (PNG files in fixed-size folders only); false when
// only Qt's own search can tell (another theme, no valid cache, other kinds
// of files or folders, a name the theme lacks).
bool CachedThemeFiles(const QString& name, std::vector<ThemeFile>* files) {
  if (ChosenTheme().isEmpty() || QIcon::themeName() != ChosenTheme()) return false;
  const CachedTheme& theme = CurrentCachedTheme();
  if (!theme.usable) return false;
  const QByteArray utf8 = name.toUtf8();
  for (const auto& [folder, cache] : theme.folders) {
    std::vector<std::pair<QByteArray, bool>> found;
    if (!cache->Lookup(utf8, &found)) return false;
    for (const auto& [sub, png] : found) {
      const auto index = theme.index->folders.constFind(sub);
      if (!png || index == theme.index->folders.cend() || index->size <= 0 || !index->fixed || index->scale != 1)
        return false;
      // Qt puts each PNG file before those it found earlier.
      files->insert(files->begin(), ThemeFile{folder + QLatin1Char('/') + QString::fromUtf8(sub) + QLatin1Char('/') + name +
                                                  QStringLiteral(".png"),
                                              index->size});
    }
  }
  return !files->empty();
}

// Qt's choice among the files for a size: the first of that size, else the
// first of the nearest size.
const ThemeFile& FileForSize(const std::vector<ThemeFile>& files, const QSize& size) {
  const int side = qMin(size.width(), size.height());
  for (const ThemeFile& file : files)
    if (file.size == side) return file;
  const ThemeFile* nearest = &files.front();
  for (const ThemeFile& file : files)
    if (std::abs(file.size - side) < std::abs(nearest->size - side)) nearest = &file;
  return *nearest;
}

QPixmap ReadPng(const QString& file) {
  QImageReader reader(file, "png");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

class ThemeIconEngine : public QIconEngine {
 public:
  ThemeIconEngine(const QString& name, const QIcon& theme) : name_(name), theme_(theme) {}
  // An icon of the program's theme whose files are known: Qt's own icon is
  // made only when it is needed (its first search reads the theme's whole
  // index).
  ThemeIconEngine(const QString& name, std::vector<ThemeFile> files) : name_(name), files_(std::move(files)) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    if (!files_.empty()) {
      const QString& file = FileForSize(files_, size).path;
      auto read = fileIcons_.find(file);
      if (read == fileIcons_.end()) {
        const QPixmap pixmap = ReadPng(file);
        read = fileIcons_.insert(file, pixmap.isNull() ? QIcon() : QIcon(pixmap));
      }
      return read->isNull() ? Theme().pixmap(size, mode, state) : read->pixmap(size, mode, state);
    }
    // The size Qt's own choice of file has; a PNG of the theme at that size
    // is the file it reads.
    const QSize actual = Theme().actualSize(size, mode, state);
    const int side = qMin(actual.width(), actual.height());
    if (side <= 0) return Theme().pixmap(size, mode, state);
    auto read = read_.find(side);
    if (read == read_.end()) {
      QPixmap pixmap;
      const QString file = ThemePng(name_, side);
      if (!file.isEmpty()) pixmap = ReadPng(file);
      if (!pixmap.isNull()) typed_.addPixmap(pixmap);
      read = read_.insert(side, !pixmap.isNull());
    }
    return *read ? typed_.pixmap(size, mode, state) : Theme().pixmap(size, mode, state);
  }

  // As Qt's theme icons draw: the pixmap of the rectangle's size in device
  // pixels, into the rectangle.
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
  }

  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    if (files_.empty()) return Theme().actualSize(size, mode, state);
    const int side = qMin(FileForSize(files_, size).size, qMin(size.width(), size.height()));
    return QSize(side, side);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Theme().availableSizes(mode, state);
  }
  QString iconName() override { return name_; }
  bool isNull() override { return files_.empty() && Theme().isNull(); }
  QIconEngine* clone() const override { return new ThemeIconEngine(*this); }

 private:
  ThemeIconEngine(const ThemeIconEngine&) = default;

  const QIcon& Theme() {
    if (!theme_) theme_ = QIcon::fromTheme(name_);
    return *theme_;
  }

  QString name_;
  std::optional<QIcon> theme_;
  std::vector<ThemeFile> files_;    // Qt's files, when known without it
  QHash<QString, QIcon> fileIcons_; // each file read, as an icon of its own
  QIcon typed_;                     // the PNG files read, one pixmap a size
  QHash<int, bool> read_;           // sizes tried: whether typed_ holds one
};

}  // namespace

QIcon ThemeIcon(const QString& name) {
  std::vector<ThemeFile> files;
  if (CachedThemeFiles(name, &files)) return QIcon(new ThemeIconEngine(name, std::move(files)));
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
  if ((theme.isEmpty() || theme == QLatin1String("hicolor")) && ThemeExists(fallback, searchPaths)) {
    QIcon::setThemeName(fallback);
    ChosenTheme() = fallback;
  }

  QStringList bundled = QIcon::fallbackSearchPaths();
  if (!bundled.contains(kBundledFolder)) QIcon::setFallbackSearchPaths(bundled << kBundledFolder);
}

bool HasIcon(const QString& name) {
  if (name.isEmpty()) return false;
  return QIcon::hasThemeIcon(name) || QFileInfo::exists(kBundledFolder + QLatin1Char('/') + name + QStringLiteral(".svg"));
}

QIcon ProgramIcon() { return QIcon(QStringLiteral(":/ktv/icons/KestrovaTarnview.svg")); }

}  // namespace ktv::platform
