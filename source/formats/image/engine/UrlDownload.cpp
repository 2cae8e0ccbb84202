#include "formats/image/engine/UrlDownload.h"

#include "formats/image/metadata/IEGlobalSettings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kTransferTimeoutMs = 30000;
constexpr int kAbortPollMs = 50;

// "host:port" or "http://host:port" of the global settings, with its user.
void UseProxy(QNetworkAccessManager& manager) {
  const TIEGlobalSettings& settings = IEGlobalSettings();
  if (settings.ProxyAddress.empty()) return;
  QString address = QString::fromStdString(settings.ProxyAddress);
  if (!address.contains(QLatin1String("://"))) address.prepend(QLatin1String("http://"));
  const QUrl proxy(address);
  manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host(), quint16(proxy.port(8080)),
                                 QString::fromStdString(settings.ProxyUser),
                                 QString::fromStdString(settings.ProxyPassword)));
}

}  // namespace

bool IEGetFromURL(const std::string& url, TIEDownload& download, const std::atomic<bool>& aborting,
                  const std::function<void(int32_t)>& progress) {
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
  download.Path = address.path().toStdString();
  QNetworkAccessManager manager;
  UseProxy(manager);
  QNetworkRequest request(address);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(kTransferTimeoutMs);
  QNetworkReply* reply = manager.get(request);
  bool tooLarge = false;
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    const QByteArray chunk = reply->readAll();
    if (int64_t(download.Bytes.size()) + chunk.size() > kIEMaxDownloadBytes) {
      tooLarge = true;
      reply->abort();
      return;
    }
    download.Bytes.insert(download.Bytes.end(), chunk.begin(), chunk.end());
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
    if (progress && total > 0) progress(int32_t(received * 100 / total));
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (aborting.load()) reply->abort();
  });
  poll.start(kAbortPollMs);
  if (!reply->isFinished()) loop.exec();
  poll.stop();
  const QByteArray rest = reply->readAll();
  download.Bytes.insert(download.Bytes.end(), rest.begin(), rest.end());
  const bool ok = reply->error() == QNetworkReply::NoError && !tooLarge && !aborting.load();
  if (!ok) {
    download.Error = tooLarge ? "The download is too large" : aborting.load() ? "The download was aborted"
                                                                              : reply->errorString().toStdString();
    download.Bytes.clear();
  }
  delete reply;
  return ok;
}
