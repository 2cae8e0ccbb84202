// The page of the viewer's web mode: an HTML file shown without scripts or
// network access. Only files inside the page's own folder (or below it)
// load as images and style sheets; every other resource is refused. Links
// open through the shell, web and mail addresses only.
#pragma once

#include <QString>
#include <QTextBrowser>
#include <QUrl>

class TATWebBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit TATWebBrowser(QWidget* parent = nullptr);

  // Shows the page held in html (the bytes of fileName); the charset comes
  // from a byte-order mark or the page's meta element, else UTF-8.
  void ShowPage(const QString& fileName, const QByteArray& html);

  // The local file a resource address stands for when the page in folder
  // (a canonical path) may load it; empty when it is refused.
  static QString AllowedResourcePath(const QUrl& url, const QString& folder);

  // The addresses refused since the page was shown.
  const QList<QUrl>& Refused() const { return refused_; }

 private:
  friend class TATWebDocument;
  QString folder_;
  QList<QUrl> refused_;
};
