// A virtual X server of the test's own.  Xvfb picks a free display itself
// (-displayfd) and says which, so tests running at once never race for a
// display number as "xvfb-run -a" does.
#pragma once

#include <QProcess>
#include <QString>

namespace ktv_test {

class XServer {
 public:
  // screen: "1024x768x24".  Display() is empty when the server did not start.
  explicit XServer(const QString& screen = QStringLiteral("1024x768x24")) {
    server_.setProgram(QStringLiteral("Xvfb"));
    server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    server_.setStandardErrorFile(QProcess::nullDevice());
    server_.start();
    if (!server_.waitForStarted(10000)) return;
    QByteArray said;
    while (!said.contains('\n') && server_.waitForReadyRead(30000)) said += server_.readAllStandardOutput();
    bool number = false;
    said.trimmed().toInt(&number);
    if (number) display_ = QStringLiteral(":") + QString::fromLatin1(said.trimmed());
  }
  ~XServer() {
    server_.terminate();
    if (!server_.waitForFinished(10000)) server_.kill();
    server_.waitForFinished(10000);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const QString& Display() const { return display_; }

 private:
  QProcess server_;
  QString display_;
};

}  // namespace ktv_test
