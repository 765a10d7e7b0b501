#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Framework/ISyncWorker.h"

namespace SyncService {

class DatabaseHelper;
class CloudDiskThreadPool;
class NoteReportWorker;
class AccountHelper;
class PollingHelper;
class SubModuleWorker;
class DocWorker;
class SyncManager;

class SyncManagerPrivate {
 public:
  explicit SyncManagerPrivate(SyncManager* owner);
  ~SyncManagerPrivate();

  void AddWorking(NoteControInstruction instruction);
  // Puts QUIT in front of every waiting instruction.
  void PushQuit();
  void MessageProcessing();
  void Execute(const NoteControInstruction& instruction);
  // Drops every waiting instruction except a QUIT, so a Stop under way is never lost.
  void ClearQueueKeepQuit();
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
  DatabaseHelper* databaseHelper = nullptr;
  CloudDiskThreadPool* cloudDiskPool = nullptr;
  NoteReportWorker* reportWorker = nullptr;
  AccountHelper* accountHelper = nullptr;
  std::thread instructionThread;
  std::deque<NoteControInstruction> instructions;
  std::mutex queueMutex;
  std::condition_variable queueCondition;
  PollingHelper* pollingHelper = nullptr;
  bool pushMode = false;
  std::list<SubModuleWorker*> workers;
  DocWorker* docWorker = nullptr;
  std::map<std::string, ISyncWorker::WebSocketCB> webSocketCallbacks;
  std::string visitorId = "visitor";

  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> workersStopped{false};
  ISyncController* controller = nullptr;
};

}  // namespace SyncService
