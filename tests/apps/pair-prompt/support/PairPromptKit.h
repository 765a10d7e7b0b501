#pragma once
// What the pair-prompt tests share: the ends of the process a popup asks for, the program's own
// log handler, a service that takes connections and never answers, and a temporary folder of the
// test's own for the key files of the program's segments.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "apps/pair-prompt/Logging.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/Datagrams.h"

namespace pairprompttest {

// The key files of shared-memory segments and their semaphores lie in the temporary folder: the
// tests' own processes and the program children they start put theirs in the test's HOME, which
// goes with the test, whatever process is ended by a signal.
class SegmentKeyFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    // A test process started by another one keeps its parent's folder: both meet at the same keys.
    const char* inherited = std::getenv("PAIRPROMPT_TEST_TMPDIR");
    const char* current = std::getenv("TMPDIR");
    if (inherited && current && std::string(inherited) == current) return;
    const std::string folder = testsupport::HomeDir() + "/tmp";
    ::mkdir(folder.c_str(), 0700);
    ::setenv("TMPDIR", folder.c_str(), 1);
    ::setenv("PAIRPROMPT_TEST_TMPDIR", folder.c_str(), 1);
  }
};
inline ::testing::Environment* const kSegmentKeyFolder = ::testing::AddGlobalTestEnvironment(new SegmentKeyFolder);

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
