#pragma once
#include <string>
#include <tuple>

#include "Plugins/UsageTally/BuryPoint/IBuryPoint.h"

namespace SyncServiceReport {

// At most one OperLog row per event id, report day and user; DayReport remembers the days done.
class DayBuryPoint : public IBuryPoint {
 public:
  // Report day, eventID, createTime.
  using DayKey = std::tuple<std::string, std::string, std::string>;

  bool Report(const ST_OptLog& record) override;

  // True when the event is stored for that day and user; reportedTime is then the createTime
  // stored with it.
  bool DayReported(const DayKey& key, std::string& reportedTime);
  // Marks the day as done for the current user.
  bool ClaimDay(const DayKey& key);
};

}  // namespace SyncServiceReport
