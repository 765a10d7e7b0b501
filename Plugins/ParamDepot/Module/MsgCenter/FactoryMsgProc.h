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

  // Runs the processor of msg.cmd on the worker thread.
  void MsgProc(tagServiceConfigMsg_& msg);
  // Puts a processor in place of the one for cmd; only while no worker runs (tests).
  void RegisterMsgProc(const std::string& cmd, std::shared_ptr<IMsgProc> proc);

 private:
  std::unordered_map<std::string, std::shared_ptr<IMsgProc>> m_procByCmd;
};

}  // namespace ServiceConfigNS
