/*
 * Wakes a connection's loop through an eventfd polled together with the client's socket.
 */
#include "ToolKit/PortHub/Src/ClientWaker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

ClientWaker::ClientWaker() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ClientWaker::~ClientWaker() {
  if (m_fd >= 0) ::close(m_fd);
}

void ClientWaker::Notify() noexcept {
  if (m_fd < 0) return;
  const std::uint64_t one = 1;
  // A full counter already means "signalled".
  ssize_t n = ::write(m_fd, &one, sizeof(one));
  (void)n;
}

void ClientWaker::Drop() noexcept {
  // Set before the signal, so the woken loop already sees it.
  m_dropped = true;
  Notify();
}

void ClientWaker::Wait(int socketFd, int timeoutMs, bool& socketReady) noexcept {
  socketReady = false;
  pollfd fds[2];
  nfds_t count = 0;
  if (m_fd >= 0) fds[count++] = pollfd{m_fd, POLLIN, 0};
  // The socket's slot is 1 behind the eventfd, or 0 when there is no eventfd.
  const int socketSlot = socketFd >= 0 ? static_cast<int>(count) : -1;
  if (socketFd >= 0) fds[count++] = pollfd{socketFd, POLLIN, 0};
  int rc = ::poll(fds, count, timeoutMs);
  if (rc < 0 && errno == EINTR) return;
  if (rc <= 0) return;
  // One read resets the counter, so several signals cause a single wake-up.
  if (m_fd >= 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t value = 0;
    ssize_t n = ::read(m_fd, &value, sizeof(value));
    (void)n;
  }
  // Any event counts, as poll also reports errors and hang-ups that were not asked for.
  if (socketSlot >= 0 && fds[socketSlot].revents != 0) socketReady = true;
}
