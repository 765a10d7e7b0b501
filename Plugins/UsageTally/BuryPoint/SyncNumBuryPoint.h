#pragma once
#include <string>
#include <utility>

#include "Plugins/UsageTally/BuryPoint/IBuryPoint.h"

namespace SyncServiceReport {

// Sync results folded into counters per report day, event id, module and user (SyncInfo).
class SyncNumBuryPoint : public IBuryPoint {
 public:
  // moduleID, result.
  using Counts = std::pair<int, int>;

  bool Report(const ST_OptLog& record) override;

  // Reads "moduleID" and "result" from the value text; false when it is not JSON or has no
  // "moduleID".
  bool GetKVInfo(const std::string& value, Counts& counts);
};

}  // namespace SyncServiceReport
