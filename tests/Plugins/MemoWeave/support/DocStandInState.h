#pragma once
// What the recording document worker of the notes plug-in's tests records and answers. The test
// owns it and reads it; the worker (DocWorkerStandIn) only holds a reference.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace notetest {

struct DocStandInState {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> received;  // RecvMsg calls, in order
  std::map<int, bool> results;                        // answer per id; true when not set
  std::function<void(int, const std::string&)> hook;  // runs inside RecvMsg, without the mutex
  bool initialised = false;
  bool stopped = false;

  void Reset();
  std::vector<int> ReceivedIds();
};

}  // namespace notetest
