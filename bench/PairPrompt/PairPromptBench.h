#pragma once
// What the popup benchmarks share: their --runs option, a home of their own, the peers a popup
// is pointed at and the machine settings that name them, and the median / p90 of a series of
// timings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "outside/standin/StandinServer.h"

namespace pairpromptbench {

struct Figures {
  double median = 0;
  double p90 = 0;
  int missing = 0;
};

// The median and p90 of the times of runs runs; the runs with no time count as missing.
inline Figures Of(std::vector<double> times, int runs) {
  Figures f;
  f.missing = runs - static_cast<int>(times.size());
  if (times.empty()) return f;
  std::sort(times.begin(), times.end());
  f.median = times[times.size() / 2];
  f.p90 = times[std::min(times.size() - 1, static_cast<std::size_t>(times.size() * 9 / 10))];
  return f;
}

// The --runs option's value (at least 1), else fallback.
inline int RunsOption(int argc, char** argv, int fallback) {
  int runs = fallback;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  return runs;
}

// A fresh home from the mkdtemp pattern, made this process's home and runtime folder, with the
// machine settings file in it and Qt on the X display; its path, empty when it cannot be made.
inline std::string OwnHome(const std::string& pattern) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return std::string();
  const std::string home(name.data());
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("OLMAR_MACHINE_INI", (home + "/machine.ini").c_str(), 1);
  return home;
}

// Machine settings naming the link host's and the report server's ports.
inline void PointAt(const std::string& ini, int linkHostPort, int reportPort) {
  std::ofstream(ini) << "[SOFTWARE\\Tessary\\PairPrompt]\nLinkHostPort=" << linkHostPort
                     << "\n[SOFTWARE\\Tessary\\Report]\nPort=" << reportPort << "\n";
}

// A loopback port nothing listens on now.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  ::close(fd);
  return ntohs(at.sin_port);
}

// A loopback socket that listens and never answers; its descriptor (the caller closes it) and
// its port in port.
inline int SilentListener(int* port) {
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::listen(silent, 128);
  socklen_t len = sizeof at;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &len);
  *port = ntohs(at.sin_port);
  return silent;
}

// The peers a popup is pointed at: the link host answering every post at once, a listener that
// never answers and a report port nobody serves.
struct Peers {
  standin::StandinServer linkHost;
  int silentPort = 0;
  int silent = -1;
  int reportPort = 0;

  bool Start() {
    linkHost.Route("POST", "/", [](const standin::Request&) { return standin::Reply::Text(200, "ok"); });
    if (!linkHost.Start()) return false;
    silent = SilentListener(&silentPort);
    reportPort = FreePort();
    return true;
  }
  void Stop() {
    if (silent >= 0) ::close(silent);
    silent = -1;
    linkHost.Stop();
  }
};

}  // namespace pairpromptbench
