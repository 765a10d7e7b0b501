#pragma once
#include <cstdint>
#include <string>

namespace SystemTool {

// Sends datagrams over IPv4 to 127.0.0.1 from a socket of its own that is never bound (the system
// picks the source port at the first send). No answer is read and nothing is retried.
class DatagramSender {
 public:
  DatagramSender();
  ~DatagramSender();
  DatagramSender(const DatagramSender&) = delete;
  DatagramSender& operator=(const DatagramSender&) = delete;

  // True when the whole datagram was handed to the system; a failure is logged.
  bool SendToLoopback(std::uint16_t port, const std::string& bytes);

 private:
  int m_fd = -1;
};

}  // namespace SystemTool
