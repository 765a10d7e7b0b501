// PopNotice stand-in: appends its arguments as one JSON array line to the file that
// OLMAR_POPNOTICE_LOG names (nothing when unset), sleeps OLMAR_POPNOTICE_SLEEP_MS milliseconds,
// and exits 0, as the real program does once its notification is shown.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <json/json.h>

#include "base/IO/JsonWrite.h"

int main(int argc, char** argv) {
  Json::Value line(Json::arrayValue);
  for (int i = 1; i < argc; ++i) line.append(argv[i]);
  const std::string text = SystemTool::IO::WriteJson(line) + "\n";
  if (const char* log = std::getenv("OLMAR_POPNOTICE_LOG")) {
    // One write on an append descriptor: lines of concurrent callers never interleave.
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const ssize_t written = ::write(fd, text.data(), text.size());
      (void)written;
      ::close(fd);
    }
  }
  if (const char* sleepMs = std::getenv("OLMAR_POPNOTICE_SLEEP_MS")) {
    const long ms = std::strtol(sleepMs, nullptr, 10);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  return 0;
}
