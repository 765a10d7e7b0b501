#pragma once
// Header-only helpers for tests and benchmarks that start their own peers on 127.0.0.1: a free
// port, a child whose standard output comes back through a pipe, and a bounded read of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// A TCP port on 127.0.0.1 that nothing listens on right now (bound once and released); -1 when
// none could be had.
inline int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Starts argv (argv[0] a path) with its standard output on a pipe; returns the pipe's read end,
// or -1 with pid set to -1.
inline int SpawnReadingOutput(const std::vector<std::string>& args, pid_t& pid) {
  int out[2];
  if (::pipe(out) != 0) {
    pid = -1;
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    pid = -1;
    return -1;
  }
  return out[0];
}

// Reads fd until a whole line holding one of markers has come, the pipe ends or timeoutMs passes;
// returns all that was read.
inline std::string ReadUntilLine(int fd, const std::vector<std::string>& markers, int timeoutMs) {
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  while (elapsedMs() < timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    for (const auto& marker : markers) {
      std::string::size_type at = text.find(marker);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) return text;
    }
  }
  return text;
}

// A python3 that can import module: the first on PATH that can, else the system's; empty when none.
inline std::string PythonWithModule(const std::string& module) {
  const std::string probe =
      "import importlib.util, sys; sys.exit(0 if importlib.util.find_spec(\"" + module + "\") else 1)";
  std::vector<std::string> candidates;
  if (const char* path = std::getenv("PATH")) {
    const std::string p = path;
    std::size_t start = 0;
    while (start <= p.size()) {
      std::size_t end = p.find(':', start);
      if (end == std::string::npos) end = p.size();
      if (end > start) candidates.push_back(p.substr(start, end - start) + "/python3");
      start = end + 1;
    }
  }
  candidates.push_back("/usr/bin/python3");
  for (const auto& py : candidates) {
    if (::access(py.c_str(), X_OK) != 0) continue;
    pid_t pid = -1;
    int fd = SpawnReadingOutput({py, "-c", probe}, pid);
    if (fd < 0) continue;
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return py;
  }
  return std::string();
}

}  // namespace testsupport
