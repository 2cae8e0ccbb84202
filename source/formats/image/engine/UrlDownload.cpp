/*
 * Vets a web address and passes the transfer to a function looked up by name in a separate module
 * at run time, so nothing here calls Qt Network itself. Each refusal leaves its reason in
 * download.Error and returns false; otherwise the outcome is whatever the module's function
 * answers.
 */
#include "formats/image/engine/UrlDownload.h"

#include "formats/common/SystemLibrary.h"
#include "formats/image/metadata/IEGlobalSettings.h"

#include <QCoreApplication>
#include <QUrl>

bool IEGetFromURL(const std::string& url, TIEDownload& download, const std::atomic<bool>& aborting,
                  const std::function<void(int32_t)>& progress) {
  // Drops what an earlier call left, since the transfer appends to Bytes.
  download = TIEDownload{};
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = address.scheme().toLower();
  if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      address.host().isEmpty()) {
    download.Error = "Only http and https addresses can be loaded";
    return false;
  }
  if (!QCoreApplication::instance()) {
    download.Error = "No application object for the download";
    return false;
  }
  // Beside the engine's code (the program, module or library holding it).
  static const std::string module =
      ktv::system_library::BesideCode(reinterpret_cast<const void*>(&IEGetFromURL), kIEDownloadModule, KTV_URL_MODULE_DIR);
  const auto transfer = reinterpret_cast<TIEDownloadFunction>(ktv::system_library::Symbol(module.c_str(), kIEDownloadEntry));
  if (!transfer) {
    download.Error = "The download module is missing";
    return false;
  }
  // Taken from the address as asked for; a redirect during the transfer does not change it.
  download.Path = address.path().toStdString();
  const TIEGlobalSettings& settings = IEGlobalSettings();
  return transfer(address, {settings.ProxyAddress, settings.ProxyUser, settings.ProxyPassword}, download, aborting,
                  progress);
}
