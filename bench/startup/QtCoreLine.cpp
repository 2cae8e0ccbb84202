// The start-up reference: a Qt Core program that prints one line.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream(stdout) << "txt\n";
  return 0;
}
