#pragma once
// The reporting plug-in's one exception guard: every operation that talks to the outside ends in
// it, so an exception becomes one Warn line in the plug-in's three forms and a failure result.
#include "base/ExceptionLog.h"
#include "base/IO/ILogger.h"

namespace SyncServiceReport {

template <typename R, typename Op>
R ReportGuard(SystemTool::IO::ILogger* logger, const char* file, const char* func, int line, R failure, Op&& op) {
  try {
    return op();
  } catch (...) {
    SystemTool::LogDetail::WriteCurrentException(logger, file, func, line);
  }
  return failure;
}

}  // namespace SyncServiceReport

// In a unit that includes base/LogHeader.h: return REPORT_GUARD(false, [&] { ... });
#define REPORT_GUARD(failure, ...) \
  ::SyncServiceReport::ReportGuard(pSysLog, __FILE__, __func__, __LINE__, (failure), __VA_ARGS__)
