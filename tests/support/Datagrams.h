#pragma once
// Loopback datagram ends on fixed ports, and the record file of a stand-in program that a plug-in
// starts detached (outside/datagramkit): tests read what it recorded and end every copy they
// caused by its recorded process id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestEnv.h"

namespace testsupport {

inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A datagram socket on 127.0.0.1:port (0: any port); fd -1 when the bind failed.
class UdpEnd {
 public:
  explicit UdpEnd(int port = 0) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int big = 4 * 1024 * 1024;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    sockaddr_in at = LoopbackAddress(port);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~UdpEnd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  UdpEnd(const UdpEnd&) = delete;
  UdpEnd& operator=(const UdpEnd&) = delete;

  bool Bound() const { return m_fd >= 0; }
  // The port it is bound to; 0 when unbound.
  int Port() const {
    sockaddr_in at{};
    socklen_t len = sizeof(at);
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) return 0;
    return ntohs(at.sin_port);
  }
  bool SendTo(int port, const std::string& bytes) const {
    sockaddr_in to = LoopbackAddress(port);
    return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(bytes.size());
  }
  // The next datagram within the time, or false.
  bool Receive(std::string& out, int timeoutMs = 3000) const {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
    if (n < 0) return false;
    out.assign(buffer, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int m_fd = -1;
};

// Names a fresh record file in the environment variable the stand-in program reads, while it
// lives; at the end every copy that recorded its start is sent SIGTERM.
class ProgramRecord {
 public:
  explicit ProgramRecord(const std::string& envName)
      : m_env(envName), m_path(MakeTempDir("record") + "/record.txt") {
    ::setenv(m_env.c_str(), m_path.c_str(), 1);
  }
  ~ProgramRecord() {
    EndAll();
    ::unsetenv(m_env.c_str());
  }
  ProgramRecord(const ProgramRecord&) = delete;
  ProgramRecord& operator=(const ProgramRecord&) = delete;

  const std::string& Path() const { return m_path; }
  std::string Text() const {
    std::ifstream in(m_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The recorded lines that begin with the prefix, without it.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream lines(Text());
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
  }
  bool WaitFor(const std::string& piece, int timeoutMs = 30000) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (Has(Text(), piece)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits until at least `count` lines begin with the prefix.
  bool WaitForLines(const std::string& prefix, std::size_t count, int timeoutMs = 30000) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (Lines(prefix).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<pid_t> Pids() const {
    std::vector<pid_t> pids;
    for (const std::string& id : Lines("start ")) pids.push_back(static_cast<pid_t>(std::atoi(id.c_str())));
    return pids;
  }
  void EndAll() const {
    for (pid_t pid : Pids())
      if (pid > 0) ::kill(pid, SIGTERM);
  }

 private:
  std::string m_env;
  std::string m_path;
};

}  // namespace testsupport
