#pragma once
#include "Plugins/ParamDepot/Module/MsgCenter/IMsgProc.h"

namespace ServiceConfigNS {

// Reloads the downloaded configuration file into the store when the watcher reported a change
// of it; every message, whatever it finds, sets the first-download event.
class HasNewConfigMsgProc : public IMsgProc {
 public:
  void MsgProc(tagServiceConfigMsg_& msg) override;

 private:
  void Load(const tagServiceConfigMsg_& msg);
};

}  // namespace ServiceConfigNS
