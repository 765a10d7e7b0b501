#pragma once
// Log statements of the module: every record carries the key the host chose with SetLogInfo (empty
// for the module's own registration). The unit must include base/LogHeader.h.
#include "base/LogFormat.h"

namespace PortHub {
// The module key: records with an empty key are matched to the module through this text in their
// source path.
constexpr const char* kModuleKey = "TOOLKIT/PORTHUB";
}  // namespace PortHub

#define PH_LOG(key, level, ...) \
  ::SystemTool::LogDetail::Write(pSysLog, (level), (key), __FILE__, __func__, __LINE__, false, __VA_ARGS__)
#define PH_DEBUG(key, ...) PH_LOG(key, 1, __VA_ARGS__)
#define PH_INFO(key, ...) PH_LOG(key, 2, __VA_ARGS__)
#define PH_WARN(key, ...) PH_LOG(key, 3, __VA_ARGS__)
#define PH_ERROR(key, ...) PH_LOG(key, 4, __VA_ARGS__)
