/*
 * Routes each message to the processor registered under its command name. The processors are made
 * once and shared by all messages of their kind, so state such as the downloader's HTTP client
 * carries over between messages. An unknown command or an empty table entry is logged and the
 * message dropped.
 */
#include "Plugins/ParamDepot/Module/MsgCenter/FactoryMsgProc.h"

#include "Plugins/ParamDepot/Module/MsgCenter/DownLoadConfigMsgProc.h"
#include "Plugins/ParamDepot/Module/MsgCenter/HasNewConfigMsgProc.h"
#include "Plugins/ParamDepot/Module/MsgCenter/ScheduledTaskTimerMsgProc.h"
#include "base/LogHeader.h"

namespace ServiceConfigNS {

FactoryMsgProc::FactoryMsgProc() {
  m_procByCmd.emplace(MSG_DEF_HAS_NEW_CONFIG_SERVICECONFIG, std::make_shared<HasNewConfigMsgProc>());
  m_procByCmd.emplace(MSG_DEF_DOWNLOAD_CONFIG_SERVICECONFIG, std::make_shared<DownLoadConfigMsgProc>());
  m_procByCmd.emplace(MSG_DEF_SCHEDULED_TASK_TIME_PERIOD_SERVICECONFIG, std::make_shared<ScheduledTaskTimerMsgProc>());
}

// This body runs before the table is destroyed, so the download processor has already let go of
// its client when its own destructor runs.
FactoryMsgProc::~FactoryMsgProc() {
  for (auto& entry : m_procByCmd)
    if (auto* download = dynamic_cast<DownLoadConfigMsgProc*>(entry.second.get())) download->LeaveTransferAtEnd();
}

void FactoryMsgProc::ReleaseModules() {
  for (auto& entry : m_procByCmd)
    if (auto* download = dynamic_cast<DownLoadConfigMsgProc*>(entry.second.get())) download->ReleaseTransfer();
}

void FactoryMsgProc::MsgProc(tagServiceConfigMsg_& msg) {
  auto it = m_procByCmd.find(msg.cmd);
  if (it == m_procByCmd.end()) {
    OLOG_ERROR("unregestered Obj for [cmd:%s]", msg.cmd);
    return;
  }
  std::shared_ptr<IMsgProc> proc = it->second;
  if (!proc) {
    OLOG_ERROR("MsgProcOBJ nullptr for [cmd:%s]", msg.cmd);
    return;
  }
  proc->MsgProc(msg);
}

// Assignment replaces an existing entry, which emplace would leave in place.
void FactoryMsgProc::RegisterMsgProc(const std::string& cmd, std::shared_ptr<IMsgProc> proc) {
  m_procByCmd[cmd] = std::move(proc);
}

}  // namespace ServiceConfigNS
