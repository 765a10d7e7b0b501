#pragma once
#include <string>

#include "Plugins/PushRelay/Common/PushEnums.h"

namespace SyncServiceTPush {

// The target of a push notice: the module that gets it and the notice's name.
struct ModuleInfo {
  ModuleIdEnum moduleId = MODULE_ID_FRAME;
  std::string cmd;
};

}  // namespace SyncServiceTPush
