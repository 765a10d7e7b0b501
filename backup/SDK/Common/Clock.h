#pragma once
#include <cstdint>

#include "base/Clock/DateTime.h"

namespace TBackup {

// Milliseconds since 1970-01-01 UTC, read from a fresh clock value.
inline std::int64_t NowMs() {
  return SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Local).ToMsTime_t();
}

}  // namespace TBackup
