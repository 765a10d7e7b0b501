/*
 * Runs localtime_r and mktime under one mutex shared by both functions, converting into a scratch
 * tm that is copied out only on success.
 */
#include "base/Clock/LocalTime.h"

#include <mutex>

namespace SystemTool {
namespace Clock {

namespace {

std::mutex& LocalTimeLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

bool LocalTimeOf(std::time_t seconds, std::tm& fields) {
  std::lock_guard<std::mutex> hold(LocalTimeLock());
  std::tm out{};
  if (::localtime_r(&seconds, &out) == nullptr) return false;
  fields = out;
  return true;
}

std::time_t SecondsOfLocal(std::tm& fields) {
  std::lock_guard<std::mutex> hold(LocalTimeLock());
  return std::mktime(&fields);
}

}  // namespace Clock
}  // namespace SystemTool
