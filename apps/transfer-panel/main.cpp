/*
 * Starts the Qt application with its log handler, builds the window from the command line and runs
 * the event loop until it ends.
 */
#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QString>

#include <memory>

#include "apps/transfer-panel/Logging.h"
#include "apps/transfer-panel/Widget.h"

int main(int argc, char* argv[]) {
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(outputMessage);
  qDebug() << "Main start:";
  QString joined;
  for (int i = 0; i < argc; ++i) joined += QString::fromUtf8(argv[i]) + "; ";
  qDebug() << "argc:" << argc << " argv:" << joined;
  DeleteOldLogFile();
  QApplication::setWindowIcon(QIcon(":/image/connection.icns"));
  auto window = std::make_unique<Widget>(argc, argv, nullptr);
  if (!window->wasShown) window->hide();
  const int code = QApplication::exec();
  // The window goes before the application object, because a QWidget must not outlive its
  // QApplication.
  window.reset();
  app.reset();
  return code;
}
