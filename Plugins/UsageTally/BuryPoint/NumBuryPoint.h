#pragma once
#include "Plugins/UsageTally/BuryPoint/IBuryPoint.h"

namespace SyncServiceReport {

// Every record becomes one OperLog row.
class NumBuryPoint : public IBuryPoint {
 public:
  bool Report(const ST_OptLog& record) override;
};

}  // namespace SyncServiceReport
