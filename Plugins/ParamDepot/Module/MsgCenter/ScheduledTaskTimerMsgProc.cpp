/*
 * Turns a timer tick into a download message on the worker's queue, where it takes the download
 * priority instead of running inside the tick.
 */
#include "Plugins/ParamDepot/Module/MsgCenter/ScheduledTaskTimerMsgProc.h"

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/MsgCenter/WorkMsgList.h"
#include "base/LogHeader.h"

namespace ServiceConfigNS {

void ScheduledTaskTimerMsgProc::MsgProc(tagServiceConfigMsg_& msg) {
  OLOG_INFO("TaskMsgProc GetMsg cmd:%s", msg.cmd);
  Singleton<WorkMsgList>::GetInstance().AddTaskMsg(MSG_DEF_DOWNLOAD_CONFIG_SERVICECONFIG);
}

}  // namespace ServiceConfigNS
