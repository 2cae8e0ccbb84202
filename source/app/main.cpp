#include "app/core/Configuration.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CreateConfiguration();
  QApplication::setApplicationName("Kestrova Tarnview");
  QMainWindow window;
  window.setObjectName("FormMain");
  window.setWindowTitle("Kestrova Tarnview");
  window.show();
  return app.exec();
}
