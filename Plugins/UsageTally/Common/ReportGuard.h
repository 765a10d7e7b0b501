#pragma once
// The reporting plug-in's one exception guard: every operation that talks to the outside ends in
// it, so an exception becomes one Warn line in the plug-in's three forms and a failure result.
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include <Poco/Exception.h>

#include "base/IO/ILogger.h"
#include "base/LogFormat.h"

namespace SyncServiceReport {

template <typename R, typename Op>
R ReportGuard(SystemTool::IO::ILogger* logger, const char* file, const char* func, int line, R failure, Op&& op) {
  try {
    return op();
  } catch (const Poco::Exception& e) {
    SystemTool::LogDetail::Write(logger, 3, std::string(), file, func, line, false, "Poco exception :%s ",
                                 e.displayText());
  } catch (const std::exception& e) {
    SystemTool::LogDetail::Write(logger, 3, std::string(), file, func, line, false, "Std exception :%s ", e.what());
  } catch (...) {
    const int code = errno;
    SystemTool::LogDetail::Write(logger, 3, std::string(), file, func, line, false, "Unknown exception :%d-%s", code,
                                 std::string(std::strerror(code)));
  }
  return failure;
}

}  // namespace SyncServiceReport

// In a unit that includes base/LogHeader.h: return REPORT_GUARD(false, [&] { ... });
#define REPORT_GUARD(failure, ...) \
  ::SyncServiceReport::ReportGuard(pSysLog, __FILE__, __func__, __LINE__, (failure), __VA_ARGS__)
