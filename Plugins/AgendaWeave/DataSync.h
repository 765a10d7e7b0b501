#pragma once
// The calendar's sync engine: a bounded ring of task texts fed from the host's thread, one worker
// that runs every task and every sync pass (download, then upload), and a polling timer that only
// counts ticks for the worker.
#include <Poco/Timer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/Sync/QueueThread.h"
#include "base/Sync/StoppableWait.h"
#include "base/Sync/TickGate.h"

class ISyncController;
class CalendarHttp;
class SyncDown;
class SyncUp;

namespace Calendar {
class CalendarDb;
class ReminderUpdate;
}  // namespace Calendar

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

enum SyncStatusEnum : int32_t { SYNC_STARTED = 0, SYNC_PAUSED = 1, SYNC_RESUMED = 2, SYNC_STOPPED = 3 };

// Only the host interprets these: 0 window in front, 1 in the background, 2 suite closed.
enum LoopTimeEnum : int32_t { LOOP_FRONT = 0, LOOP_BACKGROUND = 1, LOOP_CLOSED = 2 };

class DataSync {
 public:
  using Handler = std::function<void(SystemTool::IO::JsonDocument&)>;

  // The ring keeps at most this many texts; what comes beyond is dropped.
  static constexpr std::size_t kRingCapacity = 128;
  // The worker sleeps until a task, a timer tick or a change of state wakes it; this bounds a sleep
  // only as a guard, every one of those wakes it at once.
  static constexpr std::chrono::milliseconds kLongestNap{60000};
  // Time enough for the worker to have acted on a wake-up.
  static constexpr std::chrono::milliseconds kCycle{200};
  // Once this many ticks wait, the periodic pass goes ahead of the waiting tasks.
  static constexpr int kTicksAheadOfTasks = 3;
  static constexpr int32_t kDefaultLoopMs = 300000;
  static constexpr int kDatabaseFailure = 102;
  static constexpr int kCheckSingleModuleId = 4;

  // Over the plug-in's store, cloud client and instance builder.
  DataSync();
  // Over the given ones (tests).
  DataSync(Calendar::CalendarDb& db, CalendarHttp& http, Calendar::ReminderUpdate& builder);
  ~DataSync();
  DataSync(const DataSync&) = delete;
  DataSync& operator=(const DataSync&) = delete;

  virtual void Config(ISyncController* controller);
  virtual bool Start();
  virtual bool Pause();
  virtual bool Resume();
  virtual bool Stop();

  void AddTask(const std::string& task);
  void AddTaskWithoutCheck(const std::string& task);
  bool ModifyLoopTime(LoopTimeEnum choice);
  void GetSyncStatus();
  bool SyncWorker();
  // The polling timer's callback: counts a tick for the worker, at most one per half period.
  void OnTimer(Poco::Timer& timer);

  void ModifyData(SystemTool::IO::JsonDocument& task);
  void ActiveFullSync(SystemTool::IO::JsonDocument& task);
  void OpenSyncButton(SystemTool::IO::JsonDocument& task);
  void SyncLoaclData(SystemTool::IO::JsonDocument& task);
  void SaveLocalData(SystemTool::IO::JsonDocument& task);
  void UserLogin(SystemTool::IO::JsonDocument& task);
  void UserLogoff(SystemTool::IO::JsonDocument& task);
  void ClearSyncedLocalData(SystemTool::IO::JsonDocument& task);
  void ChangeAccountClearSyncedData(SystemTool::IO::JsonDocument& task);
  void ClearAllLoaclData(SystemTool::IO::JsonDocument& task);
  void CheckLoaclDataCommon(SystemTool::IO::JsonDocument& task);
  void CheckLoaclDataSingle(SystemTool::IO::JsonDocument& task);
  void CheckSyncedDataCommon(SystemTool::IO::JsonDocument& task);
  void CheckAllSync(SystemTool::IO::JsonDocument& task);
  void MqttDisconnect(SystemTool::IO::JsonDocument& task);
  void MqttNotify(SystemTool::IO::JsonDocument& task);
  void MqttConnected(SystemTool::IO::JsonDocument& task);

  // Tests only: called on the worker as each pass ends, with the pass's result.
  void SetPassObserver(std::function<void(bool)> observer) { m_passObserver = std::move(observer); }
  // Tests only: the settings file the download reads its batch size from.
  void SetSettingsFile(const std::string& path);
  std::size_t WaitingTasks() { return m_tasks.Size(); }
  // Tests only: the lock a pass holds around each write batch, held as a pass would.
  std::unique_lock<std::mutex> HoldWriteGate() { return std::unique_lock<std::mutex>(m_writeGate); }

  std::atomic<int32_t> loopTime{kDefaultLoopMs};
  std::atomic<SyncStatusEnum> syncState{SYNC_STARTED};
  std::atomic<int32_t> fullSyncCounter{0};
  std::atomic<int32_t> mqttNotifyCount{0};
  std::atomic<bool> lastSyncResult{true};
  std::atomic<bool> isSyncing{false};
  std::atomic<bool> syncSwitch{false};
  std::atomic<bool> oldToNewDone{false};

 private:
  struct TaskTraits {
    using Kind = int;
    static Kind KindOf(const std::string&) { return 0; }
    static bool IsQuit(const std::string&) { return false; }
    static constexpr std::size_t kCapacity = kRingCapacity;
  };
  enum class Clearing { Logoff, SyncedOnly, ChangeAccount };

  void ExuteSyncTask();
  bool DoSyncTask();
  void SetSyncState(SyncStatusEnum state);
  void SetTimer(int32_t periodMs);
  void StopTimer();
  bool OldToNew();
  void FillTaskTable();
  // Queues the text; a full ring drops it with an Error naming its "cmd" (never the text).
  bool Push(const std::string& task);
  void DiscardTasks();
  // Sleeps until the worker has something to do: while paused, until the state changes; otherwise
  // until a task waits, the timer ticked, or a pause or stop is asked for.
  void Nap(bool paused);
  // False (logged once) when Config got no controller: nothing may run.
  bool Ready();
  void Clear(Clearing kind);

  Calendar::CalendarDb& m_db;
  CalendarHttp& m_http;
  Calendar::ReminderUpdate* m_builder;
  std::unique_ptr<SyncUp> syncUp;
  std::unique_ptr<SyncDown> syncDown;
  SystemTool::QueueThread<std::string, TaskTraits> m_tasks;
  std::unordered_map<std::string, Handler> taskTable;
  Poco::Timer timer{0, kDefaultLoopMs};
  std::mutex m_timerLock;
  SystemTool::TickGate m_ticks;
  // Held by every write batch of a pass and by a sign-out's deletions.
  std::mutex m_writeGate;
  SystemTool::StoppableWait m_nap;
  std::atomic<bool> m_configured{false};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_notReadyLogged{false};
  std::function<void(bool)> m_passObserver;
};
