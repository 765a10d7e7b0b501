#pragma once
// Log statements of the transfer module: every record carries the key of the object it is
// written for. Binds the logger for the including unit (base/LogHeader.h).
#include <exception>
#include <type_traits>

#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace WireFetch {

// The boundary guard with the record key asked for only when an exception is logged: the key is
// read under a lock, and the guarded calls (every operation, every progress report) almost never
// need it.
template <typename KeyOf, typename Op>
std::invoke_result_t<Op&> GuardWithLazyKey(KeyOf&& keyOf, const char* file, int line, const char* operation,
                                           std::invoke_result_t<Op&> failure, Op&& op) noexcept {
  try {
    return op();
  } catch (...) {
    ::SystemTool::BoundaryDetail::Report(pSysLog, keyOf(), file, line, operation,
                                         ::SystemTool::BoundaryDetail::Describe(std::current_exception()));
  }
  return failure;
}

template <typename KeyOf, typename Op>
void GuardWithLazyKeyVoid(KeyOf&& keyOf, const char* file, int line, const char* operation, Op&& op) noexcept {
  try {
    op();
  } catch (...) {
    ::SystemTool::BoundaryDetail::Report(pSysLog, keyOf(), file, line, operation,
                                         ::SystemTool::BoundaryDetail::Describe(std::current_exception()));
  }
}

}  // namespace WireFetch

// Guards an operation of a transfer object: an exception becomes one record under the object's
// key and the failure value.
#define CURL_GUARD(failure, ...) \
  ::WireFetch::GuardWithLazyKey([&]() noexcept { return LogKey(); }, __FILE__, __LINE__, __func__, (failure), __VA_ARGS__)
#define CURL_GUARD_VOID(...) \
  ::WireFetch::GuardWithLazyKeyVoid([&]() noexcept { return LogKey(); }, __FILE__, __LINE__, __func__, __VA_ARGS__)
