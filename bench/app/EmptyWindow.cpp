// An empty Qt window started the way the main program is: shown, then
// closed as soon as the event loop has nothing left to do.  With a file
// argument it writes there when it went idle, in microseconds of the system
// clock, as the main program's state file does ("idleAtUs").  With --label
// first, the window shows one line of text, for comparison: the least a
// window that shows any text must do (read the font configuration, lay out
// and draw glyphs).
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int arg = 1;
  const bool label = argc > arg && std::strcmp(argv[arg], "--label") == 0;
  if (label) ++arg;
  const QString idleFile = argc > arg ? QString::fromLocal8Bit(argv[arg]) : QString();
  QWidget window;
  window.resize(1104, 700);
  if (label) new QLabel(QStringLiteral("File  Home  View"), &window);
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
