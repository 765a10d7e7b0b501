#pragma once
// Executors for the transfer scheduler's tests: every task operation is recorded (with the thread
// that ran it) and ends as scripted. A success changes the item's AlbumLocal row as the real
// executors do, so the feeding moves on; a recorded failure raises renewTimes and writes
// renew_times. A hook runs inside the task, for tests that block, push or set a server code there.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/GalleryWeave/Module/DataSync/TaskFailure.h"
#include "Plugins/GalleryWeave/Module/DataSync/TransferExecutors.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"

namespace albumtest {

enum class Outcome { Succeed, FailRecorded, FailUnrecorded };

struct ExecutedTask {
  std::string op;  // High, Modify, Thumb, Original, Upload
  std::int64_t recordId = 0;
  int taskType = 0;
  std::string cmd;  // for Original: as read through the request copy
  std::string exdata;
  std::thread::id thread;
};

// Shared by both executors of one scheduler; outlives them.
class ExecutorScript {
 public:
  using Hook = std::function<void(const std::string& op, AlbumSpace::stQueueItem& task)>;

  void SetDefault(Outcome outcome) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = outcome;
  }
  void SetOutcome(std::int64_t recordId, Outcome outcome) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_byRecord[recordId] = outcome;
  }
  void SetHook(Hook hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
  }
  void SetDb(AlbumSpace::SyncDb* db) { m_db = db; }

  std::vector<ExecutedTask> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  // "op:recordId" of every call, in order, separated by blanks.
  std::string Order() {
    std::string out;
    for (const auto& c : Calls()) out += (out.empty() ? "" : " ") + c.op + ":" + std::to_string(c.recordId);
    return out;
  }

  bool Execute(const std::string& op, AlbumSpace::stQueueItem* task, const AlbumSpace::TaskRequestReader* reader) {
    Hook hook;
    Outcome outcome;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      hook = m_hook;
      auto it = m_byRecord.find(task->recordId);
      outcome = it == m_byRecord.end() ? m_default : it->second;
    }
    if (hook) hook(op, *task);
    ExecutedTask call{op, task->recordId, task->taskType, std::string(), std::string(), std::this_thread::get_id()};
    // With a reader the request may be rewritten meanwhile; it is read only through the copy.
    if (reader) {
      const AlbumSpace::stTaskRequest request = (*reader)();
      call.cmd = request.cmd;
      call.exdata = request.exdata;
    } else {
      call.cmd = task->cmd;
      call.exdata = task->exdata;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(call);
    }
    switch (outcome) {
      case Outcome::Succeed:
        MarkDone(op, *task);
        return true;
      case Outcome::FailRecorded:
        AlbumSpace::RecordTaskFailure(m_db, *task);
        return false;
      case Outcome::FailUnrecorded:
        return false;
    }
    return false;
  }

 private:
  // The row no longer matches the feeding condition that queued it.
  void MarkDone(const std::string& op, const AlbumSpace::stQueueItem& task) {
    if (!m_db || task.recordId <= 0) return;
    AlbumSpace::stAlbumLocalData row;
    row.front_id = task.recordId;
    if (op == "Original")
      row.original_task = 0;
    else if (op == "Thumb" || op == "Upload" || op == "Modify")
      row.schedule_task = 0;
    else
      return;
    m_db->UpdateLocal(row);
  }

  std::mutex m_mutex;
  Outcome m_default = Outcome::Succeed;
  std::map<std::int64_t, Outcome> m_byRecord;
  Hook m_hook;
  AlbumSpace::SyncDb* m_db = nullptr;
  std::vector<ExecutedTask> m_calls;
};

class RecordingDownExecutor : public AlbumSpace::IDownTaskExecutor {
 public:
  explicit RecordingDownExecutor(std::shared_ptr<ExecutorScript> script) : m_script(std::move(script)) {}
  bool HighTaskExec(AlbumSpace::stQueueItem* task) override { return m_script->Execute("High", task, nullptr); }
  bool ModifyTaskExec(AlbumSpace::stQueueItem* task) override { return m_script->Execute("Modify", task, nullptr); }
  bool ThumbTaskExec(AlbumSpace::stQueueItem* task) override { return m_script->Execute("Thumb", task, nullptr); }
  bool OriginalTaskExec(AlbumSpace::stQueueItem* task, const AlbumSpace::TaskRequestReader& request) override {
    return m_script->Execute("Original", task, &request);
  }

 private:
  std::shared_ptr<ExecutorScript> m_script;
};

class RecordingUpExecutor : public AlbumSpace::IUpTaskExecutor {
 public:
  explicit RecordingUpExecutor(std::shared_ptr<ExecutorScript> script) : m_script(std::move(script)) {}
  bool UploadTaskExec(AlbumSpace::stQueueItem* task) override { return m_script->Execute("Upload", task, nullptr); }

 private:
  std::shared_ptr<ExecutorScript> m_script;
};

// A gate a hook waits at until the test opens it; the test can wait for the hook to arrive.
class Gate {
 public:
  void Arrive() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_open; });
  }
  bool WaitArrived(int ms = 30000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_arrived; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_arrived = false;
  bool m_open = false;
};

}  // namespace albumtest
