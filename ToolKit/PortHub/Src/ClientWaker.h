#pragma once
#include <atomic>

// Wakes one connection's loop: the server signals it when the client's queue gets a text or the
// server's status changes; the loop waits on it together with its socket, so an idle connection
// sleeps instead of polling. The server also drops a client through it: the loop sees Dropped() and
// ends the connection.
class ClientWaker {
 public:
  ClientWaker();
  ~ClientWaker();
  ClientWaker(const ClientWaker&) = delete;
  ClientWaker& operator=(const ClientWaker&) = delete;

  void Notify() noexcept;
  // Marks the client as dropped by the server and wakes its loop.
  void Drop() noexcept;
  bool Dropped() const noexcept { return m_dropped.load(); }
  // Waits up to timeoutMs for a signal or for socketFd (when >= 0) to become readable. Clears
  // the signal. Sets socketReady when the socket is readable (or has failed).
  void Wait(int socketFd, int timeoutMs, bool& socketReady) noexcept;

 private:
  int m_fd = -1;
  std::atomic<bool> m_dropped{false};
};
