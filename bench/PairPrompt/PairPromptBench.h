#pragma once
// What the popup benchmarks share: the machine settings that point the program at its peers, a
// free or silent loopback port and the median / p90 of a series of timings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace pairpromptbench
