/*
 * Runs the periodic download tick on a Poco timer thread and turns each admitted tick into one
 * queued message. Construction starts nothing; ReStart does, directly or through SwitchTimer, and
 * Stop or the destructor ends it.
 */
#include "Plugins/ParamDepot/Module/Timer/TimerMsg.h"

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/MsgCenter/MsgDefine.h"
#include "Plugins/ParamDepot/Module/MsgCenter/WorkMsgList.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace ServiceConfigNS {

TimerMsg::TimerMsg(std::int64_t periodMs) : Poco::Timer(0, static_cast<long>(periodMs)), m_lPeriod(periodMs) {}

// The callback uses this object: the timer's thread must be gone before it is.
TimerMsg::~TimerMsg() { OLMAR_GUARD_VOID([this] { Poco::Timer::stop(); }); }

void TimerMsg::SwitchTimer(std::int64_t periodMs) {
  m_lPeriod = periodMs;
  ReStart();
}

void TimerMsg::ReStart() {
  OLOG_INFO("Timer restart : %ld", m_lPeriod);
  // Stopping waits for a running callback, so ReStart must not be called from OnTimer. The start
  // below also needs the earlier thread gone.
  Poco::Timer::stop();
  setPeriodicInterval(static_cast<long>(m_lPeriod));
  // Armed before start, since the first tick comes at once.
  m_ticks.Arm(std::chrono::milliseconds(m_lPeriod));
  start(Poco::TimerCallback<TimerMsg>(*this, &TimerMsg::OnTimer));
}

void TimerMsg::Stop() {
  OLOG_INFO("TimerMsg Stop");
  Poco::Timer::stop();
}

void TimerMsg::OnTimer(Poco::Timer&) {
  if (!m_ticks.Admit()) return;
  // A timer thread: nothing may escape it.
  OLMAR_GUARD_VOID(
      [] { Singleton<WorkMsgList>::GetInstance().AddTaskMsg(MSG_DEF_SCHEDULED_TASK_TIME_PERIOD_SERVICECONFIG); });
}

}  // namespace ServiceConfigNS
