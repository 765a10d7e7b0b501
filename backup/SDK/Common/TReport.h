#pragma once
// Usage events: one compact JSON object per UDP datagram to the suite's report server.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/Sync/UsageEvent.h"

namespace Json {
class Value;
}
namespace Poco {
namespace Net {
class DatagramSocket;
}
}  // namespace Poco

namespace TBackup {

constexpr const char* kReportHost = "127.0.0.1";
constexpr std::uint16_t kReportPort = SystemTool::kReportServerPort;
// The machine-wide settings entry that replaces kReportPort (tests hand in a port of their own).
constexpr const char* kReportPortSection = SystemTool::kReportPortSection;
constexpr const char* kReportPortKey = SystemTool::kReportPortKey;
constexpr int kReportPType = 0;
constexpr int kReportIsDayReport = 1;

constexpr const char* kEventBackupEnd = "W688|10242";
constexpr const char* kEventBackupCancel = "W688|10243";
constexpr const char* kEventPhoneTotals = "W688|10260";

class TReport {
 public:
  static TReport& GetInstance();

  // Creates the socket once and reads the report port setting; later calls keep both. True when
  // there is a socket.
  bool Init();
  // The port datagrams go to: the setting when it holds a port, else kReportPort.
  static std::uint16_t ConfiguredPort();
  // One datagram; an empty text sends nothing and is true; without a socket false.
  bool Send(const std::string& text);
  bool Send(const std::string& eventId, const Json::Value& value, std::int64_t createTime, int pType,
            int isDayReport);

  // The datagram text of one event.
  static std::string BuildEvent(const std::string& eventId, const Json::Value& value, std::int64_t createTime,
                                int pType, int isDayReport);

 private:
  TReport();
  ~TReport();

  std::mutex m_initLock;
  std::unique_ptr<Poco::Net::DatagramSocket> m_owned;
  std::atomic<Poco::Net::DatagramSocket*> m_socket{nullptr};
  std::atomic<std::uint16_t> m_port{kReportPort};
};

}  // namespace TBackup
