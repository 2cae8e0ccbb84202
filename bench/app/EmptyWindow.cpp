// An empty Qt window started the way the main program is: shown, then
// closed as soon as the event loop has nothing left to do.  With a file
// argument it writes there when it went idle, in microseconds of the system
// clock, as the main program's state file does ("idleAtUs").
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <chrono>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString idleFile = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  QWidget window;
  window.resize(1104, 700);
  window.show();
  QTimer::singleShot(0, &window, [&window, idleFile] {
    if (!idleFile.isEmpty()) {
      QFile out(idleFile);
      if (out.open(QIODevice::WriteOnly))
        out.write(QByteArray::number(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count()));
    }
    window.close();
  });
  return app.exec();
}
