#pragma once
#include <cstdint>
#include <string>

#include "base/IO/JsonWrite.h"

namespace Json {
class Value;
}

namespace SystemTool {

// How a sender spells createTime: a JSON integer, or the same milliseconds as a decimal text.
enum class UsageTimeForm { Number, Text };

// An isDayReport that leaves the member out, as count-form senders write their events.
constexpr std::int32_t kNoDayReport = -1;

// The report server listens on 127.0.0.1 at kReportServerPort unless the machine settings file
// names another port (tests and demos hand in one of their own).
constexpr std::uint16_t kReportServerPort = 9997;
constexpr const char* kReportPortSection = "SOFTWARE\\Tessary\\Report";
constexpr const char* kReportPortKey = "Port";

// The setting when it holds a port (1-65535), else kReportServerPort; anything else there is logged.
std::uint16_t ReportServerPort();

// One usage event as the host's report service reads it: the compact JSON object "eventID",
// "pType", "createTime" (milliseconds since 1970), "value" and "isDayReport", written in the
// sender's JSON style. Members come out in byte order of their names whatever the style.
std::string WriteUsageEvent(const std::string& eventId, std::int32_t pType, std::int64_t createTimeMs,
                            const Json::Value& value, std::int32_t isDayReport,
                            UsageTimeForm timeForm = UsageTimeForm::Number,
                            const IO::JsonWriteOptions& style = IO::JsonWriteOptions());

}  // namespace SystemTool
