/*
 * Delays messages on a Poco scheduler: Retry wraps a copy in a one-shot task, and the task puts it
 * on the worker queue when due. Init has to create the scheduler first, and one mutex covers its
 * creation, use and release.
 */
#include "Plugins/ParamDepot/Module/Timer/TimerRetry.h"

#include <Poco/Clock.h>
#include <Poco/Util/TimerTask.h>

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/MsgCenter/WorkMsgList.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace ServiceConfigNS {

namespace {

constexpr Poco::Clock::ClockDiff kMicrosecondsPerSecond = 1000000;

// A one-shot task holding its own copy of the message.
class RetryTask : public Poco::Util::TimerTask {
 public:
  explicit RetryTask(const tagServiceConfigMsg_& msg) : m_msg(msg) {}

  void run() override {
    // The scheduler's thread: nothing may escape it.
    OLMAR_GUARD_VOID([this] { Singleton<WorkMsgList>::GetInstance().AddTaskMsg(m_msg); });
  }

 private:
  tagServiceConfigMsg_ m_msg;
};

}  // namespace

TimerRetry::TimerRetry() = default;

TimerRetry::~TimerRetry() {
  OLMAR_GUARD_VOID([this] {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pTimer.reset();
  });
}

bool TimerRetry::Init() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_pTimer = std::make_unique<Poco::Util::Timer>();
  return true;
}

void TimerRetry::Retry(const tagServiceConfigMsg_& msg, std::int64_t delaySeconds) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bStop.load()) {
    OLOG_ERROR("TimerRetry abort for Stoped");
    return;
  }
  Poco::Clock due;
  // Clock counts in microseconds: a delay of 20 becomes 20,000,000. Being monotonic, it keeps the
  // delay when the system time is changed.
  due += static_cast<Poco::Clock::ClockDiff>(delaySeconds) * kMicrosecondsPerSecond;
  OLOG_INFO("TimerRetry schedule delay : %ld s", delaySeconds);
  // Before Init or after DelTimer the message is dropped, not kept for later.
  if (!m_pTimer) {
    OLOG_ERROR("m_pTimer nullptr");
    return;
  }
  // The scheduler takes ownership of the task.
  m_pTimer->schedule(new RetryTask(msg), due);
}

bool TimerRetry::Stop() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bStop.exchange(true);
  OLOG_INFO("TimerRetry Stop{");
  if (m_pTimer) {
    // Waits for a running task to finish; run itself does not take m_lock, so it can be held here
    // meanwhile.
    m_pTimer->cancel(true);
    m_pTimer.reset();
  }
  OLOG_INFO("TimerRetry Stop}");
  return true;
}

void TimerRetry::DelTimer() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_pTimer.reset();
}

}  // namespace ServiceConfigNS
