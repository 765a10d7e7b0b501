#pragma once
// The module's log key. Its records are written with OLOG_AT under the key the host chose with
// SetLogInfo (empty for the module's own registration); the unit must include base/LogHeader.h.
#include "base/LogFormat.h"

namespace PortHub {
// The module key: records with an empty key are matched to the module through this text in their
// source path.
constexpr const char* kModuleKey = "TOOLKIT/PORTHUB";
}  // namespace PortHub
