// The module ktv_urldownload.so: the transfer of UrlDownload.h over Qt
// Network, loaded by the engine the first time an address is loaded, so that
// what links the engine does not load Qt Network and its libraries.
#include "formats/image/engine/UrlDownload.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kTransferTimeoutMs = 30000;
constexpr int kAbortPollMs = 50;

// "host:port" or "http://host:port", with its user.
void UseProxy(QNetworkAccessManager& manager, const TIEDownloadProxy& settings) {
  if (settings.Address.empty()) return;
  QString address = QString::fromStdString(settings.Address);
  if (!address.contains(QLatin1String("://"))) address.prepend(QLatin1String("http://"));
  const QUrl proxy(address);
  manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host(), quint16(proxy.port(8080)),
                                 QString::fromStdString(settings.User), QString::fromStdString(settings.Password)));
}

}  // namespace

// Blocks the caller while a local event loop delivers the reply's signals to the lambdas below,
// which capture this call's locals by reference. C linkage keeps the name unmangled, so that the
// lookup by kIEDownloadEntry finds it.
extern "C" __attribute__((visibility("default"))) bool ktvDownloadUrl(
    const QUrl& address, const TIEDownloadProxy& proxy, TIEDownload& download, const std::atomic<bool>& aborting,
    const std::function<void(int32_t)>& progress) {
  QNetworkAccessManager manager;
  UseProxy(manager, proxy);
  QNetworkRequest request(address);
  // Follows redirects, but not from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(kTransferTimeoutMs);
  QNetworkReply* reply = manager.get(request);
  bool tooLarge = false;
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    const QByteArray chunk = reply->readAll();
    // Tested before the append, so an oversized chunk is not stored; abort() makes the reply
    // finish, which ends the loop.
    if (int64_t(download.Bytes.size()) + chunk.size() > kIEMaxDownloadBytes) {
      tooLarge = true;
      reply->abort();
      return;
    }
    download.Bytes.insert(download.Bytes.end(), chunk.begin(), chunk.end());
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
    // The total is -1 when the server gives no length, and then no percentage is reported; 50 of
    // 200 bytes gives 25.
    if (progress && total > 0) progress(int32_t(received * 100 / total));
  });
  // The abort flag is a plain atomic that raises no signal, so a timer looks at it inside the
  // loop.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (aborting.load()) reply->abort();
  });
  poll.start(kAbortPollMs);
  // A reply that has already finished will not emit the signal again, and the loop would have
  // nothing to end it.
  if (!reply->isFinished()) loop.exec();
  poll.stop();
  const QByteArray rest = reply->readAll();
  download.Bytes.insert(download.Bytes.end(), rest.begin(), rest.end());
  const bool ok = reply->error() == QNetworkReply::NoError && !tooLarge && !aborting.load();
  if (!ok) {
    // The size is tested first because abort() also sets an error on the reply, whose text would
    // hide the real reason.
    download.Error = tooLarge ? "The download is too large" : aborting.load() ? "The download was aborted"
                                                                              : reply->errorString().toStdString();
    download.Bytes.clear();
  }
  delete reply;
  return ok;
}
