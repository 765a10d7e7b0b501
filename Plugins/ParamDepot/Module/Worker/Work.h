/*
 * Ties the plug-in's life cycle to one worker thread. Config prepares the shared objects, Start
 * launches the worker before the watcher and the timer, and run then handles queued messages one
 * by one until a stop notice arrives.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "Plugins/ParamDepot/Common/Event/Event.h"
#include "Plugins/ParamDepot/Module/FileWatch/FileWatch.h"
#include "Plugins/ParamDepot/Module/Timer/TimerMsg.h"
#include "base/Sync/IServiceConfig.h"

namespace ServiceConfigNS {

// The spine of the plug-in: the worker thread, the folder watcher and the download timer.
class Work : public IServiceConfig {
 public:
  Work();
  ~Work() override;

  void Config(ISyncController* controller) override;
  bool Start() override;
  bool StartThread();
  bool Pause() override;
  bool Resume() override;
  bool Stop() override;
  bool Receive(const std::string& msg) override;
  std::int64_t ConvertModifyLoopStatus2RealTime(int loopStatus, int moduleId) override;

  void run();
  void WaitThreadExit();

 private:
  // Kept after the thread ends, so a second Start creates no new worker; Stop does not join it,
  // the destructor does.
  std::unique_ptr<std::thread> m_thread;
  CfgComTools::Event m_pauseEvent;
  FileWatch m_fileWatch;
  TimerMsg m_timer;
  bool m_stopped = false;
};

}  // namespace ServiceConfigNS
