#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Framework/ISyncWorker.h"
#include "Plugins/MemoWeave/Framework/NoteInstructionTraits.h"
#include "base/Sync/CommandTable.h"

namespace SyncService {

class AccountHelper;
class CloudDiskThreadPool;
class CommandRouter;
class DatabaseHelper;
class IDocWorker;
class IReportWorker;
class PollingHelper;
class SubModuleWorker;
class SyncManager;

// The sync manager's state and its instruction executor: the queue, the instruction thread's
// body, and the account and local-data operations the instructions and the router's checks run.
class SyncManagerPrivate {
 public:
  // The exdata of a LOGIN: from the window's sign-in, and from the manager's own start.
  static const char* const kFirstSyncLogin;
  static const char* const kRestartLogin;

  explicit SyncManagerPrivate(SyncManager* owner);
  ~SyncManagerPrivate();
  SyncManagerPrivate(const SyncManagerPrivate&) = delete;
  SyncManagerPrivate& operator=(const SyncManagerPrivate&) = delete;

  // Queues the instruction; a SYNC or push notice that already waits takes the place of a new one.
  void AddWorking(NoteControInstruction instruction);
  // Drops every waiting instruction except a QUIT, so a Stop under way is never lost.
  void ClearQueueKeepQuit();
  // Starts the instruction thread.
  void StartProcessing();
  void Execute(const NoteControInstruction& instruction);
  // Stops every worker and the document worker once.
  void StopWorkers();
  void Reply(const std::string& cmd);
  SubModuleWorker* WorkerOfType(int type);
  void NotifyEach(NoteControInstruction::Operator op);
  // Asks the workers in turn until one answers true.
  bool AnyWorker(bool (SubModuleWorker::*query)());
  void Notify(SubModuleWorker* worker, NoteControInstruction::Operator op);
  bool Doc(int id, const std::string& text = std::string());

  // Account and local-data operations.
  void ConfigAccount(const char* openId, const char* token, const char* storagePath, std::int32_t page);
  void CheckLocalDataLogin(const NoteControInstruction& instruction);
  void CheckLocalDataLogout(const NoteControInstruction& instruction);
  void CheckLocalDataSwitch(const NoteControInstruction& instruction);
  void CheckFirstSync();
  void CheckSyncedData();
  void ClearLocalFullSync();
  // The account helper's ResetLocalInfo, logged when it fails.
  void ResetUSNs();
  void CleansLocalDirtyData();
  bool SyncWithaReturnValue();
  bool RecvMsgToDocWorker(const std::string& cmd, const std::string& text);
  bool LocalChangeProbe();

  SyncManager* owner;
  NoteControlInfo* controlInfo = nullptr;
  std::unique_ptr<DatabaseHelper> databaseHelper;
  std::unique_ptr<CloudDiskThreadPool> cloudDiskPool;
  std::unique_ptr<IReportWorker> reportWorker;
  std::unique_ptr<AccountHelper> accountHelper;
  // A waiting SYNC or push notice takes the place of a new one of the same operator.
  NoteManagerQueue instructions;
  std::unique_ptr<PollingHelper> pollingHelper;
  bool pushMode = false;
  std::list<std::unique_ptr<SubModuleWorker>> workers;
  std::unique_ptr<IDocWorker> docWorker;
  // The router's commands and the names the workers register, in one table.
  SystemTool::CommandTable commands;
  std::unique_ptr<CommandRouter> router;
  std::string visitorId = User::kVisitorId;

  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> workersStopped{false};
  ISyncController* controller = nullptr;
};

}  // namespace SyncService
