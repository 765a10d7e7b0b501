#pragma once
// The report server of this test process: a loopback port of its own, bound before main and
// handed to the report sender (here and in the programs this process starts) through the machine
// settings file. Earlier tests of the same process may still be sending there, so each test picks
// out its own datagrams by a marker.
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/SDK/Common/TReport.h"
#include "base/MachineSettings.h"
#include "tests/support/TestEnv.h"

namespace vaulttest {

using Clock = std::chrono::steady_clock;

inline Poco::Net::DatagramSocket& SharedReportSocket() {
  static Poco::Net::DatagramSocket socket = [] {
    Poco::Net::DatagramSocket s(Poco::Net::SocketAddress(TBackup::kReportHost, 0), false);
    static const std::string dir = testsupport::MakeTempDir("report-port");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    const std::string ini = dir + "/machine.ini";
    testsupport::WriteFile(ini, std::string("[") + TBackup::kReportPortSection + "]\n" + TBackup::kReportPortKey + "=" +
                                    std::to_string(s.address().port()) + "\n");
    ::setenv(SystemTool::kMachineIniEnv, ini.c_str(), 1);
    return s;
  }();
  return socket;
}

// Before main: the report sender reads its port once, possibly before a test builds its server.
inline const bool kReportPortHandedIn = (SharedReportSocket(), true);

class ReportServer {
 public:
  ReportServer() : m_socket(SharedReportSocket()) {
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
