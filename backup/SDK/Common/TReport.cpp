/*
 * Sends usage events as UDP datagrams to the loopback host through one shared socket. Init must
 * have succeeded before a Send can deliver anything. The event form of Send builds the JSON text
 * and passes it to the text form. m_owned keeps the socket alive, while senders read the atomic
 * m_socket without taking the init lock.
 */
#include "backup/SDK/Common/TReport.h"

#include <exception>

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <json/json.h>

#include "backup/SDK/Common/JsonWriter.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/Sync/UsageEvent.h"

namespace TBackup {

TReport::TReport() = default;
TReport::~TReport() = default;

TReport& TReport::GetInstance() {
  // Lives until the library is unloaded; the album module's job thread has ended by then.
  static TReport instance;
  return instance;
}

std::uint16_t TReport::ConfiguredPort() { return SystemTool::ReportServerPort(); }

bool TReport::Init() {
  std::lock_guard<std::mutex> lock(m_initLock);
  // A failed creation leaves m_socket null, so a later call tries again.
  if (m_socket.load()) return true;
  m_port.store(ConfiguredPort());
  try {
    auto socket = std::make_unique<Poco::Net::DatagramSocket>(Poco::Net::SocketAddress::IPv4);
    m_owned = std::move(socket);
    // Published last, after the port and the ownership are set, so a sender that sees the pointer
    // also sees the configured port.
    m_socket.store(m_owned.get());
    return true;
  } catch (const std::exception& e) {
    OLOG_ERROR("Failed to create the report socket: %1%", e.what());
  }
  return false;
}

bool TReport::Send(const std::string& text) {
  if (text.empty()) return true;
  Poco::Net::DatagramSocket* socket = m_socket.load();
  if (!socket) return false;
  try {
    // Unconnected sends: a missing receiver's ICMP answer must not fail the next datagram.
    const Poco::Net::SocketAddress target(kReportHost, m_port.load());
    // A positive count means the system took the datagram, not that anyone received it.
    return socket->sendTo(text.data(), static_cast<int>(text.size()), target) > 0;
  } catch (const std::exception& e) {
    OLOG_ERROR("Failed to send a usage event: %1%", e.what());
  }
  return false;
}

std::string TReport::BuildEvent(const std::string& eventId, const Json::Value& value, std::int64_t createTime,
                                int pType, int isDayReport) {
  return SystemTool::WriteUsageEvent(eventId, pType, createTime, value, isDayReport, SystemTool::UsageTimeForm::Number,
                                     kJsonStyle);
}

bool TReport::Send(const std::string& eventId, const Json::Value& value, std::int64_t createTime, int pType,
                   int isDayReport) {
  return Send(BuildEvent(eventId, value, createTime, pType, isDayReport));
}

}  // namespace TBackup
