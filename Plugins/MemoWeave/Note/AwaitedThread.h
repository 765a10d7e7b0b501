#pragma once
#include <functional>
#include <future>
#include <string>
#include <system_error>

namespace SyncService {

// Runs task on a thread of its own and returns when it has ended. False, with the task not run,
// when no thread can be started; failure then holds the reason. The task must not throw: each
// caller guards it with its own unit's logger.
inline bool RunOnOwnThread(const std::function<void()>& task, std::string& failure) {
  try {
    std::async(std::launch::async, task).wait();
    return true;
  } catch (const std::system_error& e) {
    failure = e.what();
    return false;
  }
}

}  // namespace SyncService
