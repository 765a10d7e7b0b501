#pragma once
#include <string>

namespace Json {
class Value;
}

namespace PairPrompt {

// The usage-event record as this program writes it: indented, members sorted, a final line feed,
// pType 0, isDayReport 0, createTime now.
std::string UsageRecord(const std::string& eventId, const Json::Value& value);
// Sends the record from a new unbound socket to the report server; a failure is only logged.
void SendUsageEvent(const std::string& eventId, const Json::Value& value);

}  // namespace PairPrompt
