#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControInstruction.h"

namespace SyncService {

class AccountHelper;
class NoteAccountHelper;
class NoteControlInfo;
class NoteDBModule;
class NoteFirstSyncHelper;
class IUsageReport;
class NoteSyncHelper;
class RetryHelper;

// The note worker's data and the work behind its operators and window commands.
class NoteSyncWorkerPrivate {
 public:
  // How often a waiter looks at the busy flag; the quitting pass looks more often, it holds up the exit.
  static constexpr std::chrono::milliseconds kBusyPollInterval{100};
  static constexpr std::chrono::milliseconds kQuitBusyPollInterval{10};
  // The module id of the note pass in its usage event.
  static constexpr std::int32_t kReportModuleId = 21;

  NoteSyncWorkerPrivate();
  ~NoteSyncWorkerPrivate();
  NoteSyncWorkerPrivate(const NoteSyncWorkerPrivate&) = delete;
  NoteSyncWorkerPrivate& operator=(const NoteSyncWorkerPrivate&) = delete;

  // The work callback: one operator of the worker thread.
  void Exec(const NoteControInstruction::Operator& op);
  bool Sync(bool onlyWhenLocalChanges);
  bool CheckFirstSynced();
  void FirstSync();

  // The window commands; each gets the whole command text.
  void RetryDownloadingResource(const std::string& msg);
  void RetryCancelResource(const std::string& msg);
  void RetrySyncNote(const std::string& msg);
  void NoteSyncSingle(const std::string& msg);
  void UnlockLockedNotes(const std::string& msg);

  // The string member "exdata" of a command text; empty (logged) for anything else.
  static std::string GetExdata(const std::string& msg);
  // The note guid of a single-note sync's exdata: its string member "guid", else empty; false
  // when the exdata is no JSON.
  static bool ReadSingleGuid(const std::string& exdata, std::string& guid);
  // Runs work on a thread of its own and returns when it has ended; its failure is logged.
  static void RunAwaited(const std::function<void()>& work);

  NoteControlInfo* controlInfo = nullptr;  // borrowed
  AccountHelper* accountHelper = nullptr;  // borrowed
  IUsageReport* reportWorker = nullptr;  // borrowed
  std::unique_ptr<NoteDBModule> noteDB;
  std::unique_ptr<RetryHelper> retryHelper;
  std::unique_ptr<NoteFirstSyncHelper> firstSyncHelper;
  std::unique_ptr<NoteSyncHelper> syncHelper;
  std::unique_ptr<NoteAccountHelper> noteAccountHelper;
  // A pass, an unlock pass, a single-note sync or the quitting pass runs.
  std::atomic<bool> syncBusy{false};
  const std::string name = "Note";
  std::string firstSyncedOpenId;
  std::mutex firstSyncedMutex;
  std::int32_t lastResultCode = 0;
};

}  // namespace SyncService
