/*
 * Declares the one object through which plug-in code reaches shared services, folders and sync
 * state, so that its users need no references to one another. Setters record pointers to objects
 * built elsewhere, and getters and event registries serve them afterwards. The data sits in a
 * private class, so a new field there leaves this header unchanged.
 */
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControInstruction.h"
#include "base/Sync/Events.h"
#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"

// Declared outside SyncService because the type lives in the global namespace; a declaration
// inside would name a different class.
class ISqliteDatabase;

namespace SyncService {

class DatabaseHelper;
class AccountHelper;
class CloudDiskThreadPool;
class IUsageReport;

using SystemTool::Events;

class NoteControlInfoPrivate;

// The notes plug-in's control block: the host, the shared services, the storage folders, the
// sync control state and three event registries. One per loaded plug-in.
class NoteControlInfo {
 public:
  enum Control : std::int32_t { SyncOn = 0, SyncOff = 1, Quit = 2 };
  using StopCurlEvent = Events<std::function<void(Control)>>;
  using TimerEvent = Events<std::function<void()>>;

  // The values are set in the source file, so changing one needs no rebuild of the includers, but
  // other files cannot use them where a compile-time constant is required, such as an array size.
  static const std::int64_t currentVersion;
  static const std::int32_t syncProtocolVersion;
  static const std::int32_t maxEntries;
  static const std::int32_t UserVersion;
  static const std::int32_t NotebookVersion;
  static const std::int32_t NoteVersion;
  static const std::int32_t TagVersion;
  static const std::int32_t ResourceVersion;
  static const std::int32_t DocumentVersion;
  static const std::int32_t FileVersion;
  static const std::int32_t noteElementNumber;
  static const std::int32_t tagCountMax;
  static const std::int64_t noteTimeInterval;
  static const std::int64_t notePhysicallyDeleteInterval;
  static const std::string clientSource;
  static const std::string clientVersion;
  static const std::string SyncFailure;
  static const std::string NotePath;
  static const std::string DocumentPath;

  static NoteControlInfo* GetInstance();

  virtual ~NoteControlInfo();

  // Stored as given, without taking ownership; null is accepted and makes SendMsg and GetUserInfo
  // return false.
  void SetSyncController(ISyncController* controller);
  ISyncController* GetSyncController() const;
  void SetSqliteDatabase(ISqliteDatabase* database);
  ISqliteDatabase* GetSqliteDatabase() const;
  void SetDatabaseHelper(DatabaseHelper* helper);
  DatabaseHelper* GetDatabaseHelper() const;
  void SetAccountHelper(AccountHelper* helper);
  AccountHelper* GetAccountHelper() const;
  // The report worker, seen through the usage events the engines send.
  void SetNoteReportWorker(IUsageReport* worker);
  IUsageReport* GetNoteReportWorker() const;
  void SetCloudDiskThreadPool(CloudDiskThreadPool* pool);
  CloudDiskThreadPool* GetCloudDiskThreadPool() const;

  Control GetControl() const;
  void SetControl(Control c);
  bool IsSync() const;
  bool IsQuit() const;

  // The asset getters depend on this call: they return empty strings until a non-empty path is
  // set.
  void SetStoragePath(const std::string& path);
  std::string GetStoragePath() const;
  std::string GetResourceAssets() const;
  std::string GetDocumentAssets() const;
  std::set<std::string> GetUserAllStoreDirs() const;

  // Unlike the path getters, these return references into the object, so a handler is added to the
  // shared registry itself.
  StopCurlEvent& GetStopCurlEvent();
  TimerEvent& GetEveryDayEvent();
  TimerEvent& GetEveryMinuteEvent();

  bool SendMsg(const std::string& msg, bool flag);
  void UpdateHostAddr();
  std::string GetDomainName() const;
  bool GetUserInfo(SyncUserInfo& info);

 private:
  // Private, so that GetInstance builds the sole object.
  NoteControlInfo();
  NoteControlInfo(const NoteControlInfo&) = delete;
  NoteControlInfo& operator=(const NoteControlInfo&) = delete;

  std::unique_ptr<NoteControlInfoPrivate> d;
};

}  // namespace SyncService
