/*
 * Builds the JSON texts for window messages and usage events and passes them to the host's
 * controller. Config must set that controller first. Sending and reporting fetch it through
 * Controller(), which logs a missing one and makes them return false, while the getters test the
 * pointer themselves and quietly fall back to defaults.
 */
#include "Plugins/AgendaWeave/Common/CalendarController.h"

#include <json/json.h>

#include <chrono>
#include <memory>

#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/Sync/HostMessage.h"
#include "base/Sync/UsageEvent.h"

namespace {

constexpr int kCountPType = 1;
constexpr int kMsPerSecond = 1000;

// The text parsed as JSON; null when it does not parse (an empty text included).
Json::Value ParseOrNull(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Returns a fresh null on failure, because a failed parse may leave value partly filled.
  if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
  return value;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// recordIdTable is parsed first, so the default "[]" is sent as a JSON array and not as a string;
// exdata stays text.
std::string MsgPackage::ToJson() const {
  return SystemTool::IO::WriteJson(
      SystemTool::HostMessage(moduleId, cmd, taskId, ParseOrNull(recordIdTable), exdata, resMsg, resCode));
}

namespace Calendar {

// The count is wrapped twice: for 3, the event's value is a string whose text is a JSON object
// with num set to 3. GeneralUsageEvent instead passes its value as parsed JSON.
std::string CountUsageEvent(const std::string& eventId, int count, int64_t createTimeMs) {
  Json::Value num(Json::objectValue);
  num["num"] = count;
  return SystemTool::WriteUsageEvent(eventId, kCountPType, createTimeMs, Json::Value(SystemTool::IO::WriteJson(num)),
                                     SystemTool::kNoDayReport);
}

std::string GeneralUsageEvent(const std::string& eventId, const std::string& valueText, int pType, bool isDayReport,
                              int64_t createTimeMs) {
  return SystemTool::WriteUsageEvent(eventId, pType, createTimeMs, ParseOrNull(valueText), isDayReport ? 1 : 0);
}

}  // namespace Calendar

CalendarController& CalendarController::GetInstance() {
  static CalendarController instance;
  return instance;
}

// Stores the pointer without owning it, so the controller must outlive its use here or be replaced
// with null.
void CalendarController::Config(ISyncController* controller) { m_controller = controller; }

ISyncController* CalendarController::Controller() {
  if (!m_controller) OLOG_ERROR("controller is null");
  return m_controller;
}

bool CalendarController::SendMsg(const MsgPackage& package, bool flag) {
  ISyncController* controller = Controller();
  return controller && controller->SendMsg(package.ToJson(), flag, false);
}

// Fields not given keep the defaults of MsgPackage, such as taskId 0 and an empty exdata.
bool CalendarController::SendMsg(const std::string& cmd, const std::string& resMsg, const int& resCode) {
  MsgPackage package;
  package.cmd = cmd;
  package.resMsg = resMsg;
  package.resCode = resCode;
  return SendMsg(package, false);
}

bool CalendarController::Report(const std::string& eventId, int count) {
  ISyncController* controller = Controller();
  if (!controller) return false;
  // Zero and negative counts are refused, so a pass that moved no events leaves no usage event.
  if (count <= 0) {
    OLOG_ERROR("report number error, num:%d", count);
    return false;
  }
  // The host's report slot gives no result of its own: a hand-over counts as sent.
  controller->Report(Calendar::CountUsageEvent(eventId, count, NowMs()));
  return true;
}

bool CalendarController::Report(const std::string& eventId, const std::string& value, int pType, bool isDayReport) {
  ISyncController* controller = Controller();
  if (!controller) return false;
  controller->Report(Calendar::GeneralUsageEvent(eventId, value, pType, isDayReport, NowMs()));
  return true;
}

// Without a controller the caller gets a default-built record, with no log entry.
SyncUserInfo CalendarController::GetUserInfo() {
  SyncUserInfo info;
  if (m_controller) m_controller->GetUserInfo(info);
  return info;
}

void CalendarController::GetHost(std::string& host) {
  if (m_controller) m_controller->GetHost(host);
}

// The host's value is multiplied by 1000, so 30 becomes 30000; 0 is also the answer when no
// controller is set.
int CalendarController::GetRealLoopTime(int choice) {
  if (!m_controller) return 0;
  return m_controller->GetRealLoopTime(choice, SYNC_MODULE_CALENDAR) * kMsPerSecond;
}
