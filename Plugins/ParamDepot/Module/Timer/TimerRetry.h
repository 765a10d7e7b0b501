#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <Poco/Util/Timer.h>

#include "Plugins/ParamDepot/Module/MsgCenter/MsgDefine.h"

namespace ServiceConfigNS {

// Puts a failed download's message back on the worker queue after a delay. Stop is for good:
// later retries are refused for the life of the library.
class TimerRetry {
 public:
  TimerRetry();
  ~TimerRetry();

  bool Init();
  void Retry(const tagServiceConfigMsg_& msg, std::int64_t delaySeconds);
  bool Stop();
  // Frees the scheduler without setting the stop flag.
  void DelTimer();

 private:
  // One lock over the flag test and scheduling in Retry and the flag, cancel and release in
  // Stop: Retry runs on the worker, Stop on the host's thread, and the scheduler must never be
  // used after Stop freed it.
  std::mutex m_lock;
  std::unique_ptr<Poco::Util::Timer> m_pTimer;
  std::atomic<bool> m_bStop{false};
};

}  // namespace ServiceConfigNS
