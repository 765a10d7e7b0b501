#pragma once
// Reads the plug-in's worker queue (the process-wide one) the way the worker does, but bounded in
// time, and points the machine-wide settings at a file of the test's own.
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/MsgCenter/MsgNotification.h"
#include "Plugins/ParamDepot/Module/MsgCenter/WorkMsgList.h"
#include "base/MachineSettings.h"
#include "tests/support/TestEnv.h"

namespace cfgtest {

// What a notice reads as: "cmd priority failTimes", "pause", "stop", "" for an empty wake-up.
inline std::string Describe(Poco::Notification::Ptr notice) {
  using namespace ServiceConfigNS;  // NOLINT: the notice kinds
  if (notice.isNull()) return "";
  if (auto* msg = dynamic_cast<PMsgNotification*>(notice.get()))
    return msg->value().cmd + " " + std::to_string(msg->value().taskPriority) + " " +
           std::to_string(msg->value().failTimes);
  if (dynamic_cast<PauseNotification*>(notice.get())) return "pause";
  if (dynamic_cast<StopNotification*>(notice.get())) return "stop";
  return "other";
}

// The next notice of the process-wide queue, or "none" when nothing came within ms. A pause
// notice of the tap's own ends a wait that ran out, so no thread is left behind.
inline std::string TakeWithin(int ms) {
  ServiceConfigNS::WorkMsgList& queue = ServiceConfigNS::Singleton<ServiceConfigNS::WorkMsgList>::GetInstance();
  auto taken = std::async(std::launch::async, [&queue] { return Describe(queue.WaitMsg()); });
  if (taken.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready) return taken.get();
  queue.Pause();
  const std::string late = taken.get();
  // The tap's own pause, or a notice that came just as the time ran out.
  return late == "pause" ? "none" : late;
}

// Empties the process-wide queue.
inline void DrainQueue() { ServiceConfigNS::Singleton<ServiceConfigNS::WorkMsgList>::GetInstance().ClearMsgs(); }

// The machine-wide settings file of this test: the plug-in's section with the given lines.
inline void UseMachineSettings(const std::string& pluginLines) {
  const std::string path = testsupport::MakeTempDir("ini") + "/local_machine.ini";
  testsupport::WriteFile(path, "[SOFTWARE\\Tessary\\ParamDepot]\n" + pluginLines);
  ::setenv(SystemTool::kMachineIniEnv, path.c_str(), 1);
}

}  // namespace cfgtest
