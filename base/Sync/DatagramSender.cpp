/*
 * Opens one UDP socket for the object's lifetime and reuses it for each send; a failed open leaves
 * the descriptor negative, so later sends return false at once.
 */
#include "base/Sync/DatagramSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/LogHeader.h"

namespace SystemTool {

DatagramSender::DatagramSender() {
  m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) OLOG_ERROR("Datagram socket failed: %1%", std::strerror(errno));
}

DatagramSender::~DatagramSender() {
  if (m_fd >= 0) ::close(m_fd);
}

bool DatagramSender::SendToLoopback(std::uint16_t port, const std::string& bytes) {
  if (m_fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const ssize_t sent =
      ::sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  // An empty text still goes out, as a datagram without payload: sendto returns 0, which equals
  // the size and counts as sent.
  if (sent != static_cast<ssize_t>(bytes.size())) {
    OLOG_ERROR("Datagram to 127.0.0.1:%1% failed: %2%", port, std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace SystemTool
