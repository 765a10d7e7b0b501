#pragma once
// The download processor against the stand-in cloud's configuration service: the settings point
// the plug-in at the stand-in with short retry delays, the configuration folder is a fresh one,
// and the test plays the worker, running each retried message the queue receives.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Common/http/HostConfig.h"
#include "Plugins/ParamDepot/Module/File/FileHandle.h"
#include "Plugins/ParamDepot/Module/MsgCenter/DownLoadConfigMsgProc.h"
#include "Plugins/ParamDepot/Module/Timer/ConfigTimer.h"
#include "Plugins/ParamDepot/Module/Timer/TimerRetry.h"
#include "outside/cloud/StandinCloud.h"
#include "tests/Plugins/ParamDepot/support/ConfigFolder.h"
#include "tests/Plugins/ParamDepot/support/QueueTap.h"

namespace cfgtest {

// Retry delay of these tests, in seconds.
constexpr int kShortRetrySeconds = 1;

class DownloadBench {
 public:
  DownloadBench() {
    started = cloud.Start();
    UseMachineSettings("PollingHost=" + cloud.BaseUrl() + "\nRetrySeconds=" + std::to_string(kShortRetrySeconds) +
                       "\n");
    using namespace ServiceConfigNS;  // NOLINT: the plug-in's singletons
    Singleton<HostConfig>::GetInstance().Init();
    Singleton<FileHandle>::GetInstance().InitFilePath(folder.exe);
    Singleton<ConfigTimer>::GetInstance().Init();
    Singleton<TimerRetry>::GetInstance().Init();
    DrainQueue();
  }

  // One download message handled, then every retry it leads to, as the worker would; the
  // notices taken, in order.
  std::vector<std::string> RunCycle(ServiceConfigNS::DownLoadConfigMsgProc& proc) {
    std::vector<std::string> taken;
    ServiceConfigNS::tagServiceConfigMsg_ msg;
    msg.cmd = ServiceConfigNS::MSG_DEF_DOWNLOAD_CONFIG_SERVICECONFIG;
    proc.MsgProc(msg);
    constexpr int kRetrySlackMs = 1000;
    for (;;) {
      Poco::Notification::Ptr notice;
      const std::string next = TakeNotice(kShortRetrySeconds * 1000 + kRetrySlackMs, notice);
      if (next == "none") break;
      taken.push_back(next);
      auto* retried = dynamic_cast<ServiceConfigNS::PMsgNotification*>(notice.get());
      if (!retried) break;
      ServiceConfigNS::tagServiceConfigMsg_ again = retried->value();
      proc.MsgProc(again);
    }
    return taken;
  }

  standin::cloud::StandinCloud cloud;
  bool started = false;
  ConfigFolder folder;

 private:
  // TakeWithin, keeping the notice itself.
  static std::string TakeNotice(int ms, Poco::Notification::Ptr& notice) {
    ServiceConfigNS::WorkMsgList& queue = ServiceConfigNS::Singleton<ServiceConfigNS::WorkMsgList>::GetInstance();
    auto taken = std::async(std::launch::async, [&queue] { return queue.WaitMsg(); });
    if (taken.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) queue.Pause();
    notice = taken.get();
    const std::string text = Describe(notice);
    return text == "pause" ? "none" : text;
  }
};

}  // namespace cfgtest
