#pragma once
// Guards every call that crosses a module boundary (exported functions, interface operations a
// host or another module calls, thread and callback entry points): no exception may leave it.
#include <exception>
#include <string>
#include <type_traits>

#include "base/BSException.h"
#include "base/IO/ILogger.h"
#include "base/ModuleLogKey.h"

namespace SystemTool {
namespace BoundaryDetail {

// Writes the one error record of an escaped exception; never throws.
inline void Report(IO::ILogger* logger, const std::string& logKey, const char* file, int line,
                   const char* operation, const std::string& what) noexcept {
  if (!logger) return;
  try {
    logger->Log(4, LogDetail::RecordKey(logKey), file, operation, line,
                std::string(operation) + " failed: exception: " + what, false);
  } catch (...) {
  }
}

inline std::string Describe(std::exception_ptr escaped) noexcept {
  try {
    std::rethrow_exception(escaped);
  } catch (const BSException& e) {
    try {
      return e.ErrorMsg();
    } catch (...) {
      return "BSException";
    }
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace BoundaryDetail

// Runs op(); an exception becomes one error record and `failure` is returned instead.
template <typename Op>
std::invoke_result_t<Op&> GuardBoundary(IO::ILogger* logger, const std::string& logKey, const char* file, int line,
                                        const char* operation, std::invoke_result_t<Op&> failure, Op&& op) noexcept {
  try {
    return op();
  } catch (...) {
    BoundaryDetail::Report(logger, logKey, file, line, operation, BoundaryDetail::Describe(std::current_exception()));
  }
  return failure;
}

// The same for operations that return nothing.
template <typename Op>
void GuardBoundaryVoid(IO::ILogger* logger, const std::string& logKey, const char* file, int line,
                       const char* operation, Op&& op) noexcept {
  try {
    op();
  } catch (...) {
    BoundaryDetail::Report(logger, logKey, file, line, operation, BoundaryDetail::Describe(std::current_exception()));
  }
}

}  // namespace SystemTool

// In a unit that includes base/LogHeader.h (which binds pSysLog):
//   return OLMAR_GUARD(false, [&] { ... });       // value-returning operation
//   OLMAR_GUARD_VOID([&] { ... });                 // void operation
// The _KEY forms take the record key of a module that writes to a caller-chosen log file.
#define OLMAR_GUARD_KEY(key, failure, ...) \
  ::SystemTool::GuardBoundary(pSysLog, (key), __FILE__, __LINE__, __func__, (failure), __VA_ARGS__)
#define OLMAR_GUARD_VOID_KEY(key, ...) \
  ::SystemTool::GuardBoundaryVoid(pSysLog, (key), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define OLMAR_GUARD(failure, ...) OLMAR_GUARD_KEY(std::string(), (failure), __VA_ARGS__)
#define OLMAR_GUARD_VOID(...) OLMAR_GUARD_VOID_KEY(std::string(), __VA_ARGS__)
