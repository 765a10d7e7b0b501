/*
 * Converts a cycle to seconds; it is widened before multiplying, so 1000000 hours gives 3600000000
 * instead of overflowing 32 bits.
 */
#include "Plugins/ParamDepot/Common/data/PollingData.h"

#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"

namespace ServiceConfigNS {

std::int64_t CycleToSeconds(std::int32_t cycle, std::int32_t unit) {
  const std::int64_t wide = cycle;
  switch (unit) {
    case kUnitSeconds: return wide;
    case kUnitMinutes: return wide * 60;
    case kUnitHours: return wide * 3600;
    default: return -1;
  }
}

}  // namespace ServiceConfigNS
