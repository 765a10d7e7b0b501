// The reference of the start benchmark: a Qt program that shows an empty frameless window of the
// connect popup's size and flags, and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window.resize(420, 494);
  window.show();
  return app.exec();
}
