// An empty Qt window started the way the main program is: shown, then
// closed as soon as the event loop has nothing left to do.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(1104, 700);
  window.show();
  QTimer::singleShot(0, &window, &QWidget::close);
  return app.exec();
}
