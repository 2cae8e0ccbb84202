#include "platform/icons/DesktopIcons.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace ktv::platform {

namespace {

const QString kBundledFolder = QStringLiteral(":/ktv/icons/bundled");

bool ThemeExists(const QString& theme, const QStringList& searchPaths) {
  for (const QString& folder : searchPaths)
    if (QFileInfo::exists(folder + QLatin1Char('/') + theme + QStringLiteral("/index.theme"))) return true;
  return false;
}

}  // namespace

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
