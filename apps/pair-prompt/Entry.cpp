#include "apps/pair-prompt/Entry.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QStringList>
#include <QTextCodec>

#include "apps/pair-prompt/AutoAccept.h"
#include "apps/pair-prompt/ConnectWindow.h"
#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/HttpWork.h"
#include "apps/pair-prompt/Logging.h"
#include "apps/pair-prompt/MainWindow.h"
#include "apps/pair-prompt/SharedSegment.h"
#include "apps/pair-prompt/WebSocketClient.h"

// The pictures are registered by the resource file's static initialiser: this reference keeps
// its object in the program when the core library is linked.
int qInitResources_Pic();
int qCleanupResources_Pic();
namespace {
[[maybe_unused]] int (*const volatile kKeepPictures[])() = {&qInitResources_Pic, &qCleanupResources_Pic};
}

namespace PairPrompt {

namespace {

int Run(int argc, char** argv) {
  QApplication app(argc, argv);
  // An argument beyond the end of the command line is an empty text.
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  auto arg = [&args](int i) { return i < args.size() ? args.at(i) : QString(); };

  QApplication::setWindowIcon(QIcon(":/pic/newIcon.png"));
  // The codec stays UTF-8 (Qt's file-name codec on Linux); the log, the event bodies and the
  // allow list are GBK through base's encoding classes.
  QApplication::setQuitOnLastWindowClosed(false);
  LogSizeAtStart();
  qInstallMessageHandler(CustomLogMessageHandler);

  QString joined;
  for (const QString& a : args) joined += a + " ";
  qDebug() << "cmdLine:" + joined;
  if (arg(1) == "4") return HandOver(arg(3));

  qDebug() << "------------------------------ONCE---------------------------------";
  qDebug() << "PROKECT_VERSION: " << kVersion;
  if (arg(3) != QString::number(QCoreApplication::applicationPid())) creatQShMem();
  HttpWork().SendLaunchSuccess();
  TruncateLargeLog();
  if (argc < 4) {
    qDebug() << QString::fromUtf8("传入参数个数错误");
    return 0;
  }

  if (arg(1) == "1") {
    ConnectWindow window(arg(2), arg(3), arg(4), arg(6), nullptr);
    if (ReadSetting(arg(3)) == 1) {
      HttpWork().SendTessarAgree("true");
      return 0;
    }
    window.ShowWindow(arg(5).toInt() != 0);
    return app.exec();
  }
  if (arg(1) == "2") {
    const QString phone = arg(4);
    OlmarShareParam param;
    param.firstText = arg(2);
    param.secondText = arg(3);
    param.same = arg(5).toInt() != 0;
    param.storageDir = QDir::toNativeSeparators(arg(6));
    param.number = arg(7).toInt();
    g_downalodPath = QDir::toNativeSeparators(arg(8));
    qDebug() << "storageDir" << param.storageDir << "g_downalodPath" << g_downalodPath;
    qDebug() << "ip=" + phone;
    const QString server = ShareServerAddress(phone);
    qDebug() << "url=" + server;
    // Lives until the process ends through one of the session's end paths.
    auto* session = new WebSocketClient(param, nullptr);
    session->ConnectToServer(server);
    return app.exec();
  }
  if (arg(1) == "3") {
    MainWindow window(nullptr, arg(2), arg(3));
    window.setFixedSize(505, 288);
    window.show();
    return app.exec();
  }
  return 0;
}

}  // namespace

int Entry(int argc, char** argv) {
  const int rc = Run(argc, argv);
  // A System V segment outlives its process unless detached.
  if (shm) shm->detach();
  return rc;
}

}  // namespace PairPrompt
