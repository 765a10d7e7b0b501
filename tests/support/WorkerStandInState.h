#pragma once
// What a recording sub-module worker of the notes plug-in's tests records and answers. The test
// owns it and reads it; the worker (StandInSyncWorker) only holds a reference.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace SyncService {

struct WorkerStandInState {
  std::mutex mutex;
  std::vector<int> operators;            // operators the work callback got, in order
  std::vector<std::string> queries;      // query slots called, by name
  std::vector<std::string> windowCalls;  // window callbacks called: name, a blank, the text
  bool dirtyData = false;
  bool clearFullSync = true;
  bool cleansLocalDirtyData = true;
  bool quitSync = true;
  bool firstSync = false;
  bool clearTableData = true;
  std::function<void(int)> workHook;  // runs inside the work callback, without the mutex

  void Reset();
  std::vector<int> Operators();
  bool Answer(const char* query, bool WorkerStandInState::*field);
};

}  // namespace SyncService
