#include "Plugins/ParamDepot/Module/Worker/Work.h"

#include <exception>
#include <limits>

#include <json/json.h>

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Common/http/HostConfig.h"
#include "Plugins/ParamDepot/Module/ConfigData/ServiceConfigComData.h"
#include "Plugins/ParamDepot/Module/File/FileHandle.h"
#include "Plugins/ParamDepot/Module/MsgCenter/FactoryMsgProc.h"
#include "Plugins/ParamDepot/Module/MsgCenter/FirstDownFileHandleEvent.h"
#include "Plugins/ParamDepot/Module/MsgCenter/MsgNotification.h"
#include "Plugins/ParamDepot/Module/MsgCenter/WorkMsgList.h"
#include "Plugins/ParamDepot/Module/Timer/ConfigTimer.h"
#include "Plugins/ParamDepot/Module/Timer/TimerRetry.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace ServiceConfigNS {

namespace {

constexpr std::int64_t kMillisecondsPerSecond = 1000;
constexpr std::int64_t kInitialTimerPeriodMs = 86400;
constexpr int kFirstDownloadWaitSeconds = 3;
constexpr int kWaitTimedOut = 1;
constexpr int kLongestWaitSeconds = std::numeric_limits<int>::max() / 1000;

// The command name of a host command, for the log; the text itself may hold a user's token.
std::string CommandNameOf(const std::string& msg) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(msg.data(), msg.data() + msg.size(), &root, &errors)) return std::string();
  if (!root.isObject() || !root["cmd"].isString()) return std::string();
  return root["cmd"].asString();
}

}  // namespace

Work::Work() : m_timer(kInitialTimerPeriodMs) {}

Work::~Work() {
  OLMAR_GUARD_VOID([this] {
    // A host that destroys the plug-in without Stop: the worker still needs a stop notice.
    if (m_thread && !m_stopped) Stop();
    WaitThreadExit();
  });
}

void Work::Config(ISyncController*) {
  OLOG_INFO("Serviceconfig_Online");
  Singleton<HostConfig>::GetInstance().Init();
  Singleton<FileHandle>::GetInstance().Init();
  Singleton<ServiceConfigComData>::GetInstance().Init();
  Singleton<ConfigTimer>::GetInstance().Init();
  Singleton<TimerRetry>::GetInstance().Init();
}

bool Work::Start() {
  StartThread();
  // Before the timer, so that the file the first download writes is seen.
  m_fileWatch.Start();
  m_timer.SwitchTimer(Singleton<ConfigTimer>::GetInstance().GetTime() * kMillisecondsPerSecond);
  if (Singleton<FirstDownFileHandleEvent>::GetInstance().Wait(kFirstDownloadWaitSeconds) == kWaitTimedOut)
    OLOG_WARN("WAIT_EVENT_TIMEOUT : %d s", kFirstDownloadWaitSeconds);
  return true;
}

bool Work::StartThread() {
  if (m_thread) {
    OLOG_INFO("ServiceConfig thread already started");
    return true;
  }
  OLOG_INFO("ServiceConfig thread to start");
  m_thread = std::make_unique<std::thread>([this] { run(); });
  return true;
}

bool Work::Pause() { return Singleton<WorkMsgList>::GetInstance().Pause(); }

bool Work::Resume() {
  m_pauseEvent.Notify();
  return true;
}

bool Work::Stop() {
  m_fileWatch.Stop();
  m_timer.Stop();
  Singleton<TimerRetry>::GetInstance().Stop();
  Singleton<WorkMsgList>::GetInstance().Stop();
  // A worker held by a pause would never reach the stop notice: release it.
  m_pauseEvent.Notify();
  m_stopped = true;
  OLOG_INFO("Stop");
  return true;
}

bool Work::Receive(const std::string& msg) {
  OLOG_INFO("Receive : cmd:%s, length:%d", CommandNameOf(msg), msg.size());
  return true;
}

std::int64_t Work::ConvertModifyLoopStatus2RealTime(int loopStatus, int moduleId) {
  return Singleton<ServiceConfigComData>::GetInstance().GetConfigPollingTime(moduleId, loopStatus);
}

void Work::run() {
  WorkMsgList& queue = Singleton<WorkMsgList>::GetInstance();
  for (;;) {
    Poco::Notification::Ptr notice;
    try {
      notice = queue.WaitMsg();
    } catch (...) {
      continue;
    }
    if (!notice) continue;
    if (dynamic_cast<StopNotification*>(notice.get())) {
      OLOG_INFO("TaskMsgProc abort");
      return;
    }
    if (dynamic_cast<PauseNotification*>(notice.get())) {
      OLOG_INFO("TaskMsgProc wait");
      // No time limit: each wait is as long as the event allows, and a time-out waits again.
      while (m_pauseEvent.Wait(kLongestWaitSeconds) == kWaitTimedOut) {
      }
      OLOG_INFO("TaskMsgProc wait end");
      continue;
    }
    auto* message = dynamic_cast<PMsgNotification*>(notice.get());
    if (!message) continue;
    tagServiceConfigMsg_ msg = message->value();
    // An exception a processor let through would otherwise end the worker for the life of the
    // process: no download or reload would run again.
    try {
      Singleton<FactoryMsgProc>::GetInstance().MsgProc(msg);
    } catch (const std::exception& e) {
      OLOG_ERROR("TaskMsgProc exception for [cmd:%s]:%s", msg.cmd, e.what());
    } catch (...) {
      OLOG_ERROR("TaskMsgProc exception for [cmd:%s]:unknown", msg.cmd);
    }
    OLOG_INFO("TaskMsgProc end");
  }
}

void Work::WaitThreadExit() {
  OLOG_INFO("thread wait to close");
  if (m_thread && m_thread->joinable()) m_thread->join();
  OLOG_INFO("thread closed");
}

}  // namespace ServiceConfigNS
