/*
 * Holds the state shared by the worker thread and the direct callers, and the steps of a pass.
 * Exec and QuitSync enter through Sync, which calls the steps in order and passes one list of
 * pairings between them. The pointers must be set by the worker's Init before a pass runs.
 */
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControInstruction.h"
#include "Plugins/MemoWeave/ToDo/Model/ToDo.h"
#include "Plugins/MemoWeave/ToDo/Model/ToDoObject.h"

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
  // A successful pass that had nothing to write or send.
  static constexpr std::int32_t kCodeNothing = 2221;
  static constexpr std::int32_t kCodeLocalReadFailed = 2203;
  // Also used when the account helper is absent, sync is switched off or the pull fails.
  static constexpr std::int32_t kCodeCloudCountFailed = 2201;
  static constexpr std::int32_t kReportModuleId = 22;
  static constexpr std::int32_t kDuplicateGuid = 50300;
  // Codes from this one up are the server's own.
  static constexpr std::int32_t kFirstServerCode = 10000;
  // How often a waiter looks at the busy flag.
  static constexpr std::chrono::milliseconds kBusyPollInterval{10};

  using Objects = std::vector<std::unique_ptr<ToDoObject>>;

  ToDoSyncWorkerPrivate();
  // Defined in the source file, where the client and table types are complete; the unique pointers
  // could not delete the types that are only declared here.
  ~ToDoSyncWorkerPrivate();
  ToDoSyncWorkerPrivate(const ToDoSyncWorkerPrivate&) = delete;
  ToDoSyncWorkerPrivate& operator=(const ToDoSyncWorkerPrivate&) = delete;

  void Exec(const NoteControInstruction::Operator& op);
  // One pass; the caller holds syncBusy.
  bool Sync(bool onlyWhenDirty);
  bool CleansLocalDirtyData();

  bool GetLocalSyncData(Objects& objects);
  bool GetCloudUSN();
  bool PullCloudSyncData(Objects& objects);
  bool CloudtoLocal(Objects& objects);
  bool LocaltoCloud(Objects& objects);
  // lastUpdateCount is both input and output.
  bool PushtoBusinessServer(const ToDoList& packet, std::int64_t& lastUpdateCount);
  bool Fix50300(const ToDoList& packet, const std::string& reply);
  void SendModify(const std::string& exdata);

  NoteControlInfo* controlInfo = nullptr;  // borrowed
  AccountHelper* accountHelper = nullptr;  // borrowed
  IUsageReport* reportWorker = nullptr;    // borrowed
  std::unique_ptr<ToDoBusinessClient> businessClient;
  std::unique_ptr<ToDoDBModule> toDoDB;
  // The cloud position of the current pass: set by GetCloudUSN, raised by the pull and the send,
  // and stored as the USN at the end.
  std::int64_t cloudUpdateCount = 0;
  std::atomic<bool> syncBusy{false};
  const std::string name = "ToDo";
  // Set by Exec only, not by a quitting pass.
  std::atomic<bool> lastPassResult{false};
  std::atomic<std::int32_t> lastResultCode{0};
};

}  // namespace SyncService
