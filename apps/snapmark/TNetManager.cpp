/*
 * Links the capture program to a local message service and a report port. The constructor
 * registers this object for messages and connects; onMessage can switch m_showNoteEdit off, and
 * later completion payloads carry that value. Usage reports go separately as loopback datagrams,
 * and a failed send is only logged.
 */
#include "apps/snapmark/TNetManager.h"

#include <json/value.h>

#include <chrono>
#include <cstring>

#include "apps/snapmark/TFileManager.h"
#include "base/IO/JsonWrite.h"
#include "base/Sync/UsageEvent.h"

namespace SnapMark {

namespace {
constexpr std::int32_t kUsagePType = 1;  // the capture program's records
}  // namespace

TNetManager::TNetManager() {
  m_messageName = "openScreenCapture";
  m_reportSocket = std::make_unique<SystemTool::DatagramSender>();
  m_reportPort = SystemTool::ReportServerPort();
  m_connector.reset(TessaryConnectorClassFactory::createTessaryConnector());
  if (m_connector) {
    // The handler is set before connecting, so that no early message is missed.
    m_connector->setMessageHandler(this);
    m_connector->connect(kPath, kHost, kPort);
  }
}

TNetManager::~TNetManager() {
  // Closed while this object, which is the message handler, still has all its members.
  if (m_connector) m_connector->close();
}

void TNetManager::onMessage(const char* name, const char* data) {
  if (!name || !data || m_messageName != name) return;
  // Any "false" in the payload, even inside a word; the flag never comes back.
  if (std::strstr(data, "false")) m_showNoteEdit.store(false);
}

std::string TNetManager::CompletionText(const std::string& imagePath, int status) const {
  Json::Value o(Json::objectValue);
  o["imagePath"] = imagePath;
  o["showNoteEdit"] = m_showNoteEdit.load();
  o["status"] = status;
  // Seconds become whole milliseconds, cut off rather than rounded: 12.3456 gives 12345.
  o["start"] = static_cast<Json::Int64>(m_startTime * 1000);
  o["show"] = static_cast<Json::Int64>(m_showTime * 1000);
  const std::string text = SystemTool::IO::WriteJson(o);
  return text.empty() ? " " : text;
}

std::string TNetManager::UsageRecord(const std::string& eventId, const Json::Value& value) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // value is first written out as text and then stored as a JSON string, so a reader has to parse
  // it a second time.
  return SystemTool::WriteUsageEvent(eventId, kUsagePType, now.count(), Json::Value(SystemTool::IO::WriteJson(value)),
                                     0);
}

void TNetManager::sendMsg(const std::string& imagePath, int status) {
  if (!m_connector) return;
  m_connector->send(kFinishName, CompletionText(imagePath, status).c_str());
}

void TNetManager::sendReportInfo(const std::string& json) {
  if (!m_reportSocket) return;
  if (!m_reportSocket->SendToLoopback(m_reportPort, json) && m_fileManager)
    m_fileManager->log("Failed to send UDP packet");
}

}  // namespace SnapMark
