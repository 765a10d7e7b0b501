#pragma once
#include "Plugins/ParamDepot/Module/MsgCenter/MsgDefine.h"

namespace ServiceConfigNS {

// A processor of one message kind; runs on the worker thread and reports its own failures.
class IMsgProc {
 public:
  virtual ~IMsgProc() = default;
  virtual void MsgProc(tagServiceConfigMsg_& msg) = 0;
};

}  // namespace ServiceConfigNS
