#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SyncService {

// Records and answers of the note and to-do workers until their sync engines are built in:
// the work callback records each operator, the query slots answer what is set here.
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

WorkerStandInState& NoteStandIn();
WorkerStandInState& ToDoStandIn();

// Records and answers of the document worker until the document engine is built in.
struct DocStandInState {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> received;  // RecvMsg calls, in order
  std::vector<int> consumed;                          // ids handled on the worker's own thread
  std::map<int, bool> results;                        // answer per id; true when not set
  std::function<void(int, const std::string&)> hook;  // runs inside RecvMsg, without the mutex
  bool initialised = false;
  bool stopped = false;

  void Reset();
  std::vector<int> ReceivedIds();
};

DocStandInState& DocStandIn();

}  // namespace SyncService
