#pragma once
// The report server's fixed address 127.0.0.1:9997 bound by a test. Other senders may also be
// sending there, so each test picks out its own datagrams by a marker.
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <chrono>
#include <string>
#include <vector>

#include "backup/SDK/Common/TReport.h"

namespace vaulttest {

using Clock = std::chrono::steady_clock;

class ReportServer {
 public:
  ReportServer() : m_socket(Poco::Net::SocketAddress(TBackup::kReportHost, TBackup::kReportPort), true) {
    m_socket.setReceiveTimeout(Poco::Timespan(0, 100 * 1000));
  }
  // Every datagram that holds `marker`, until `count` arrived or the time is up.
  std::vector<std::string> Collect(const std::string& marker, std::size_t count, int ms = 3000) {
    std::vector<std::string> got;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    while (got.size() < count && Clock::now() < end) {
      Poco::Net::SocketAddress from;
      int n = 0;
      try {
        n = m_socket.receiveFrom(buf, sizeof buf, from);
      } catch (const Poco::TimeoutException&) {
        continue;
      }
      std::string d(buf, static_cast<std::size_t>(n));
      if (d.find(marker) != std::string::npos) got.push_back(d);
    }
    return got;
  }

 private:
  Poco::Net::DatagramSocket m_socket;
};

}  // namespace vaulttest
