// clipkeeper: the clipboard manager stand-in on the display of DISPLAY until SIGTERM or SIGINT.
// One line per event on standard output ("ready" once it holds CLIPBOARD_MANAGER); exit 2 when
// it cannot start, 1 when the display goes, 0 after a signal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "outside/clipkeeper/ClipKeeper.h"

namespace {

int g_stopWrite = -1;

void OnStopSignal(int) {
  const char byte = 1;
  const ssize_t n = ::write(g_stopWrite, &byte, 1);
  (void)n;
}

}  // namespace

int main() {
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("clipkeeper: pipe");
    return 2;
  }
  g_stopWrite = stop[1];
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  clipkeeper::ClipKeeper keeper([](const std::string& line) {
    std::printf("clipkeeper: %s\n", line.c_str());
    std::fflush(stdout);
  });
  std::string error;
  if (!keeper.Start(&error)) {
    std::fprintf(stderr, "clipkeeper: %s\n", error.c_str());
    return 2;
  }
  return keeper.Run(stop[0]);
}
