#pragma once
#include <cstdint>
#include <mutex>

#include "base/Clock/DateTime.h"

namespace TBackup {

// Milliseconds since 1970-01-01 UTC, read from a fresh clock value. The local-time conversion
// re-reads the time zone inside the C library on every call, under a lock of its own that race
// checkers cannot see; the job thread and the host's threads read the clock at once, so the
// library's reads take one lock of ours.
inline std::int64_t NowMs() {
  static std::mutex clockLock;
  std::lock_guard<std::mutex> lock(clockLock);
  return SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Local).ToMsTime_t();
}

}  // namespace TBackup
