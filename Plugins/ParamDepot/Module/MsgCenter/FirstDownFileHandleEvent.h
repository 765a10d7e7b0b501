#pragma once
#include "Plugins/ParamDepot/Common/Event/Event.h"

namespace ServiceConfigNS {

// Set by the handling of each configuration file change; Start waits on it for the first one.
class FirstDownFileHandleEvent : public CfgComTools::Event {};

}  // namespace ServiceConfigNS
