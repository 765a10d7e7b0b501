/*
 * Hands the exception in flight to the log writer, with function naming where it was caught.
 */
#include "Plugins/MemoWeave/Doc/DocCommon/DocGuard.h"

#include "base/ExceptionLog.h"
#include "base/LogHeader.h"

namespace SyncService {

void LogDocException(const char* function) {
  SystemTool::LogDetail::WriteCurrentException(pSysLog, __FILE__, function, __LINE__);
}

}  // namespace SyncService
