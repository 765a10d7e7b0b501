/*
 * Builds a usage event as indented JSON text and sends it to the report port on the loopback
 * interface. Each call uses its own sender and keeps no state, and the event's time is read when
 * the text is built.
 */
#include "apps/pair-prompt/UsageReport.h"

#include <QDateTime>

#include <json/json.h>

#include "base/Sync/DatagramSender.h"
#include "base/Sync/UsageEvent.h"

namespace PairPrompt {

std::string UsageRecord(const std::string& eventId, const Json::Value& value) {
  SystemTool::IO::JsonWriteOptions style;
  style.spacing = SystemTool::IO::JsonWriteOptions::Spacing::Indented;
  return SystemTool::WriteUsageEvent(eventId, 0, QDateTime::currentMSecsSinceEpoch(), value, 0,
                                     SystemTool::UsageTimeForm::Number, style) +
         "\n";
}

void SendUsageEvent(const std::string& eventId, const Json::Value& value) {
  SystemTool::DatagramSender sender;
  sender.SendToLoopback(SystemTool::ReportServerPort(), UsageRecord(eventId, value));
}

}  // namespace PairPrompt
