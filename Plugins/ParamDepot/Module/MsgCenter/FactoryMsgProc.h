#pragma once
#include <memory>
#include <string>
#include <unordered_map>

#include "Plugins/ParamDepot/Module/MsgCenter/IMsgProc.h"

namespace ServiceConfigNS {

// Command name to processor. Filled by the constructor and only read afterwards, without a lock.
class FactoryMsgProc {
 public:
  FactoryMsgProc();
  // Reached through Singleton only, so its end may come among the exit handlers: the processors'
  // modules are left untouched then.
  ~FactoryMsgProc();

  // Runs the processor of msg.cmd on the worker thread.
  void MsgProc(tagServiceConfigMsg_& msg);
  // Puts a processor in place of the one for cmd; only while no worker runs (tests).
  void RegisterMsgProc(const std::string& cmd, std::shared_ptr<IMsgProc> proc);
  // The plug-in's end, once no worker runs: the processors free their modules.
  void ReleaseModules();

 private:
  std::unordered_map<std::string, std::shared_ptr<IMsgProc>> m_procByCmd;
};

}  // namespace ServiceConfigNS
