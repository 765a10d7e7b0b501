#pragma once
// The document engine's one guard: an exception that reaches a thread entry or a per-document
// step is logged as a warning in the engine's three forms and never goes further.
#include <utility>

namespace SyncService {

// Logs the exception being handled, as "Poco exception :%s ", "Std exception :%s " or
// "Unknown exception :%d-%s" (the last system error number and its text), naming function.
// Call it only inside a catch block.
void LogDocException(const char* function);

// Runs body and gives its result; on an exception logs it and gives onFailure.
template <typename R, typename F>
R DocGuarded(const char* function, R onFailure, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    LogDocException(function);
    return onFailure;
  }
}

}  // namespace SyncService
