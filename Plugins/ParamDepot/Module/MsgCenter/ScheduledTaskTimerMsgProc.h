#pragma once
#include "Plugins/ParamDepot/Module/MsgCenter/IMsgProc.h"

namespace ServiceConfigNS {

// The download timer's tick: it downloads nothing itself but queues one download message.
class ScheduledTaskTimerMsgProc : public IMsgProc {
 public:
  void MsgProc(tagServiceConfigMsg_& msg) override;
};

}  // namespace ServiceConfigNS
