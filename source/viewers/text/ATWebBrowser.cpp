/*
 * Shows an HTML file in a text browser and limits which files the page may pull in. ShowPage
 * records the page's folder and base address and then sets the HTML; the document asks
 * loadResource for images and style sheets, which lets AllowedResourcePath decide against that
 * folder. Refused addresses collect in the browser until the next page.
 */
#include "viewers/text/ATWebBrowser.h"

#include "viewers/text/ATViewerDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTextDocument>

namespace {

// Larger resources are refused rather than read whole.
constexpr qint64 kMaxResourceBytes = 64 * 1024 * 1024;

}  // namespace

// Resources are answered here alone: the base class would otherwise read
// any local file and decode data addresses itself.
class TATWebDocument : public QTextDocument {
 public:
  explicit TATWebDocument(TATWebBrowser* browser) : QTextDocument(browser), browser_(browser) {
    setResourceProvider([](const QUrl&) { return QVariant(); });
  }

 protected:
  QVariant loadResource(int, const QUrl& name) override {
    const QUrl url = baseUrl().resolved(name);
    const QString path = TATWebBrowser::AllowedResourcePath(url, browser_->folder_);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxResourceBytes) {
      if (!browser_->refused_.contains(url)) browser_->refused_.append(url);
      return {};
    }
    return file.readAll();
  }

 private:
  TATWebBrowser* browser_;
};

TATWebBrowser::TATWebBrowser(QWidget* parent) : QTextBrowser(parent) {
  setObjectName(QStringLiteral("WebBrowser"));
  setDocument(new TATWebDocument(this));
  setReadOnly(true);
  // With link opening off, a click just emits anchorClicked, and the lambda below decides what
  // follows.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    // "#top" scrolls within the page; "other.html#top" has a path, goes to OpenLinkSafely and is
    // refused there for lack of an accepted scheme.
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) scrollToAnchor(url.fragment());
    else atviewer::OpenLinkSafely(url);
  });
}

void TATWebBrowser::ShowPage(const QString& fileName, const QByteArray& html) {
  const QFileInfo info(fileName);
  // Canonical, because AllowedResourcePath compares it with canonical file paths, in which
  // symbolic links are resolved. If it comes out empty, every resource is refused.
  folder_ = info.absoluteDir().canonicalPath();
  refused_.clear();
  QStringDecoder decoder = QStringDecoder::decoderForHtml(html);
  if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8);
  document()->clear();
  // Has to precede setHtml, since loadResource resolves relative names against this address.
  document()->setBaseUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
  setHtml(decoder.decode(html));
}

QString TATWebBrowser::AllowedResourcePath(const QUrl& url, const QString& folder) {
  if (folder.isEmpty() || !url.isLocalFile() || !url.host().isEmpty()) return {};
  const QFileInfo info(url.toLocalFile());
  const QString path = info.canonicalFilePath();
  if (path.isEmpty() || !info.isFile()) return {};
  // The closing slash keeps a sibling out: for the folder "/docs", "/docs2/a.png" must not match.
  // The root "/" already ends in one.
  const QString inside = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  return path.startsWith(inside) ? path : QString();
}
