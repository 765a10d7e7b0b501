#pragma once

// Wakes one connection's loop: the server signals it when the client's queue gets a text or the
// server's status changes; the loop waits on it together with its socket, so an idle connection
// sleeps instead of polling.
class ClientWaker {
 public:
  ClientWaker();
  ~ClientWaker();
  ClientWaker(const ClientWaker&) = delete;
  ClientWaker& operator=(const ClientWaker&) = delete;

  void Notify() noexcept;
  // Waits up to timeoutMs for a signal or for socketFd (when >= 0) to become readable. Clears
  // the signal. Sets socketReady when the socket is readable (or has failed).
  void Wait(int socketFd, int timeoutMs, bool& socketReady) noexcept;

 private:
  int m_fd = -1;
};
