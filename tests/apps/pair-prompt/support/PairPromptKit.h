#pragma once
// What the pair-prompt tests share: the ends of the process a popup asks for, the program's own
// log handler, and a service that takes connections and never answers.
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "apps/pair-prompt/Logging.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/Datagrams.h"

namespace pairprompttest {

// Counts the ends of the process that the popup asks for, and ends a local loop at the first.
struct EndCounter {
  EndCounter() {
    PairPrompt::SetEndOwnProcessAction([this] {
      ++ends;
      loop.quit();
    });
  }
  ~EndCounter() { PairPrompt::SetEndOwnProcessAction(nullptr); }
  // Runs the loop until the first end, at most timeoutMs.
  void WaitForEnd(int timeoutMs = 30000) {
    if (ends) return;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  int ends = 0;
  QEventLoop loop;
};

// The program's message handler, on a fresh log, for the object's life.
struct ProgramLog {
  ProgramLog() {
    apptest::ClearPairPromptLog();
    previous = qInstallMessageHandler(CustomLogMessageHandler);
  }
  ~ProgramLog() { qInstallMessageHandler(previous); }
  QtMessageHandler previous;
};

// A loopback socket that takes connections into its backlog and never answers them.
struct SilentListener {
  // Its port; 0 when it could not listen.
  int Listen() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = testsupport::LoopbackAddress(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || ::listen(fd, 8) != 0) return 0;
    socklen_t len = sizeof(at);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) return 0;
    return ntohs(at.sin_port);
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~SilentListener() { Close(); }
  int fd = -1;
};

}  // namespace pairprompttest
