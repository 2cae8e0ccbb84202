// An empty Qt window started the way the main program is: shown, then
// closed as soon as the event loop has nothing left to do after its first
// paint (the main program too is idle only once it has drawn).  With a file
// argument it writes there when it went idle, in microseconds of the system
// clock, as the main program's state file does ("idleAtUs").  With --label
// first, the window shows one line of text, for comparison: the least a
// window that shows any text must do (read the font configuration, lay out
// and draw glyphs).
#include <QApplication>
#include <QEvent>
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
  // Closes (and notes the time) once the event loop is idle after the
  // window's first paint.
  struct AfterFirstPaint : QObject {
    QWidget* window;
    QString idleFile;
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint && !painted) {
        painted = true;
        QTimer::singleShot(0, window, [this] {
          if (!idleFile.isEmpty()) {
            QFile out(idleFile);
            if (out.open(QIODevice::WriteOnly))
              out.write(QByteArray::number(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count()));
          }
          window->close();
        });
      }
      return false;
    }
  } closer;
  closer.window = &window;
  closer.idleFile = idleFile;
  window.installEventFilter(&closer);
  window.show();
  return app.exec();
}
