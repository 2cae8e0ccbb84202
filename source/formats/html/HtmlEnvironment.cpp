/*
 * Holds process-wide settings for the HTML reader: the screen resolution and a set of upper-cased
 * font family names. The set is built at the first lookup, from the replacement function if there
 * is one and from Qt otherwise, and kept until the source is replaced.
 */
#include "formats/html/HtmlEnvironment.h"

#include "formats/html/HtmlText.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <memory>
#include <mutex>
#include <unordered_set>

namespace {

int gScreenDpi = 96;

struct FontList {
  std::function<std::vector<std::u16string>()> provider;
  std::unique_ptr<std::unordered_set<std::u16string>> names;
};

FontList& Fonts() {
  static FontList fonts;
  return fonts;
}

std::vector<std::u16string> PlatformFonts() {
  std::vector<std::u16string> names;
  // The font database needs the GUI application object; without one there is no list.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return names;
  for (const QString& family : QFontDatabase::families())
    names.emplace_back(reinterpret_cast<const char16_t*>(family.utf16()), size_t(family.size()));
  return names;
}

}  // namespace

int HtmlScreenDpi() { return gScreenDpi; }

void SetHtmlScreenDpi(int dpi) { gScreenDpi = dpi; }

bool IsHtmlFontInstalled(std::u16string_view name) {
  FontList& fonts = Fonts();
  // A null set means not loaded yet, while an empty one counts as loaded. A lookup made before the
  // GUI application exists therefore keeps finding nothing until SetHtmlInstalledFonts drops the
  // set.
  if (!fonts.names) {
    fonts.names = std::make_unique<std::unordered_set<std::u16string>>();
    for (const std::u16string& family : fonts.provider ? fonts.provider() : PlatformFonts())
      fonts.names->insert(html::UpperCase(family));
  }
  return fonts.names->count(html::UpperCase(name)) > 0;
}

void SetHtmlInstalledFonts(std::function<std::vector<std::u16string>()> provider) {
  Fonts().provider = std::move(provider);
  Fonts().names.reset();
}
