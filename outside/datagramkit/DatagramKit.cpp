/*
 * Blocks the calling thread in a UDP loop that logs each datagram and then hands it to the
 * caller's handler. A signal handler sets a flag that the loop reads between polls. Recording and
 * handling share one thread, so a slow handler delays the next datagram as well as the reaction to
 * a stop signal.
 */
#include "outside/datagramkit/DatagramKit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace datagramkit {

namespace {

// How often the loop looks at the quit flag while no datagram comes.
constexpr int kPollMs = 200;
// A UDP payload over IPv4 is at most 65507 bytes, so recv into a buffer of this size cuts nothing
// off.
constexpr std::size_t kLargestDatagram = 65536;

// Nothing sets this back to 0, so after a signal a later ServeDatagrams call in the same process
// leaves its loop at once.
volatile std::sig_atomic_t g_quit = 0;

void OnSignal(int) { g_quit = 1; }

}  // namespace

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void RecordLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void RecordStart(const std::string& path) { RecordLine(path, "start " + std::to_string(::getpid())); }

int ServeDatagrams(int port, const std::string& recordPath,
                   const std::function<void(int fd, const std::string& datagram)>& onDatagram) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = Loopback(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
    // The text is complete before RecordLine opens the file, so errno is still the one from socket
    // or bind.
    RecordLine(recordPath, std::string("bind failed: ") + std::strerror(errno));
    std::cerr << "cannot bind 127.0.0.1:" << port << std::endl;
    if (fd >= 0) ::close(fd);
    return 1;
  }
  RecordLine(recordPath, "listening");
  std::string buffer(kLargestDatagram, '\0');
  while (!g_quit) {
    pollfd p{fd, POLLIN, 0};
    // A signal gives -1 and a quiet interval 0; both lead back to the quit check.
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    ssize_t n = ::recv(fd, &buffer[0], buffer.size(), 0);
    // Zero is no error: an empty datagram is recorded and handed on too.
    if (n < 0) continue;
    std::string datagram(buffer.data(), static_cast<std::size_t>(n));
    // One line per datagram: a line feed inside (an indented record) is written as "\n".
    std::string oneLine;
    for (char c : datagram) oneLine += c == '\n' ? std::string("\\n") : std::string(1, c);
    RecordLine(recordPath, "datagram " + oneLine);
    if (onDatagram) onDatagram(fd, datagram);
  }
  ::close(fd);
  RecordLine(recordPath, "stop");
  return 0;
}

}  // namespace datagramkit
