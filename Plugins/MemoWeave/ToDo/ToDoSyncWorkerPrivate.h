#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControInstruction.h"
#include "Plugins/MemoWeave/ToDo/ToDo.h"
#include "Plugins/MemoWeave/ToDo/ToDoObject.h"

namespace SyncService {

class AccountHelper;
class NoteControlInfo;
class IUsageReport;
class ToDoBusinessClient;
class ToDoDBModule;

// The to-do worker's data and its pass.
class ToDoSyncWorkerPrivate {
 public:
  // Pass codes.
  static constexpr std::int32_t kCodeDone = 2222;
  static constexpr std::int32_t kCodeNothing = 2221;
  static constexpr std::int32_t kCodeLocalReadFailed = 2203;
  static constexpr std::int32_t kCodeCloudCountFailed = 2201;
  static constexpr std::int32_t kReportModuleId = 22;
  static constexpr std::int32_t kDuplicateGuid = 50300;
  // Codes from this one up are the server's own.
  static constexpr std::int32_t kFirstServerCode = 10000;
  static constexpr std::chrono::milliseconds kPassPollInterval{10};

  using Objects = std::vector<std::unique_ptr<ToDoObject>>;

  ToDoSyncWorkerPrivate();
  ~ToDoSyncWorkerPrivate();
  ToDoSyncWorkerPrivate(const ToDoSyncWorkerPrivate&) = delete;
  ToDoSyncWorkerPrivate& operator=(const ToDoSyncWorkerPrivate&) = delete;

  void Exec(const NoteControInstruction::Operator& op);
  // One pass; the caller holds passRunning.
  bool Sync(bool onlyWhenDirty);
  // Waits until passRunning is clear and sets it in one step.
  void ClaimPass();
  bool CleansLocalDirtyData();

  bool GetLocalSyncData(Objects& objects);
  bool GetCloudUSN();
  bool PullCloudSyncData(Objects& objects);
  bool CloudtoLocal(Objects& objects);
  bool LocaltoCloud(Objects& objects);
  bool PushtoBusinessServer(const ToDoList& packet, std::int64_t& lastUpdateCount);
  bool Fix50300(const ToDoList& packet, const std::string& reply);
  void SendModify(const std::string& exdata);

  NoteControlInfo* control = nullptr;       // borrowed
  IUsageReport* reportWorker = nullptr;  // borrowed
  AccountHelper* account = nullptr;          // borrowed
  std::unique_ptr<ToDoBusinessClient> client;
  std::unique_ptr<ToDoDBModule> table;
  std::int64_t cloudUsn = 0;
  std::atomic<bool> passRunning{false};
  const std::string name = "ToDo";
  std::atomic<bool> lastPassResult{false};
  std::atomic<std::int32_t> lastPassCode{0};
};

}  // namespace SyncService
