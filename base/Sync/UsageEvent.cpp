/*
 * Finds the port the usage report server listens on and builds the JSON text of one usage event.
 * The two functions share no state and need no order of calls. A port setting that cannot be used
 * is logged and replaced by the default.
 */
#include "base/Sync/UsageEvent.h"

#include <json/json.h>

#include <exception>

#include "base/CommonTool.h"
#include "base/LogHeader.h"

namespace SystemTool {

namespace {

const char* const kEventId = "eventID";
const char* const kPType = "pType";
const char* const kCreateTime = "createTime";
const char* const kValue = "value";
const char* const kIsDayReport = "isDayReport";

}  // namespace

std::uint16_t ReportServerPort() {
  std::string text;
  if (!CommonTool::ReadLocalMachineReg(kReportPortSection, kReportPortKey, text) || text.empty())
    return kReportServerPort;
  try {
    // stoi stops at the first character that is no digit, so "80a" gives 80 with used at 2 of 3
    // and is refused. Text without a number throws and ends at the same log line and default.
    std::size_t used = 0;
    const int port = std::stoi(text, &used);
    if (used == text.size() && port > 0 && port <= 65535) return static_cast<std::uint16_t>(port);
  } catch (const std::exception&) {
  }
  OLOG_ERROR("Report port setting is not a port: %1%; using %2%", text, kReportServerPort);
  return kReportServerPort;
}

std::string WriteUsageEvent(const std::string& eventId, std::int32_t pType, std::int64_t createTimeMs,
                            const Json::Value& value, std::int32_t isDayReport, UsageTimeForm timeForm,
                            const IO::JsonWriteOptions& style) {
  Json::Value record(Json::objectValue);
  record[kEventId] = eventId;
  record[kPType] = static_cast<Json::Int>(pType);
  if (timeForm == UsageTimeForm::Text) {
    record[kCreateTime] = std::to_string(createTimeMs);
  } else {
    record[kCreateTime] = static_cast<Json::Int64>(createTimeMs);
  }
  record[kValue] = value;
  // Only -1 leaves the member out; 0 is written as a value.
  if (isDayReport != kNoDayReport) record[kIsDayReport] = static_cast<Json::Int>(isDayReport);
  return IO::WriteJson(record, style);
}

}  // namespace SystemTool
