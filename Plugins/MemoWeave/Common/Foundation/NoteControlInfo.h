#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"

class ISqliteDatabase;

namespace SyncService {

class DatabaseHelper;
class AccountHelper;
class CloudDiskThreadPool;
class NoteReportWorker;

// One order travelling through the instruction thread to the workers.
class NoteControInstruction {
 public:
  enum Operator : std::int32_t {
    LOGIN = 0,
    OPENSYNCBUTTON = 1,
    CLOSESYNCBUTTON = 2,
    FIRSTSYNC = 3,
    SYNC = 4,
    LOCALCHANGESYNC = 5,
    SYNCWITHARETURNVALUE = 7,
    PATHCHANGE = 8,
    LOGOUT = 9,
    LOGOUTANDCLEAR = 10,
    QUIT = 11,
    NETWORKANOMALIES = 12,
    REGULARREPORTTO = 13,
    CHECKLOCALDATALOGIN = 14,
    CHECKLOCALDATALOGOUT = 15,
    CHECKSYNCEDDATACOMMON = 16,
    CHECKLOCALDATASINGLE = 17,
    CLEARLOCALALLDATA = 18,
    CLEANSLOCALDIRTYDATA = 19,
    CLEARSYNEDLOCALDATA = 20,
    CLEARFULLYSYNC = 21,
    CHANGEACCOUNT = 22,
    SAVEDATAANDSYNCCOMMON = 23,
    CONFIRMLOGOUT = 24,
    RETRYDOWNLOADINGRESOURCES = 25,
    RETRYCANCELRESOURCES = 26,
    RESETFAILED = 27,
    TPUSHNOTIFYNOTE = 28,
    TPUSHNOTIFYTODO = 29,
    TPUSHNOTIFYDOC = 30,
    TPUSHMESSAGEABNOTMAL = 31,
    RETRYSYNCNOTE = 32,
    NOTETABACTIVE = 33,
    DOCTABACTIVE = 34,
    STARTUPFIX = 36,
    NOTE_VIDEO_THUMB_UPDATE = 37,
    UNLOCK_ALL_LOCKED_NOTES = 38,
    SYNC_UNLOCK_NOTES = 39,
    NOTE_RECYCLE_BIN_DATA_CHANGES = 40,
    DOC_RECYCLE_BIN_DATA_CHANGES = 41,
  };

  // The LOGIN form.
  NoteControInstruction(Operator op, const std::string& openId, const std::string& token,
                        const std::string& storageDir, const std::string& exdata, bool noteSyncOn,
                        std::int32_t page);
  NoteControInstruction(Operator op, const std::string& exdata);
  NoteControInstruction(const NoteControInstruction& other) = default;
  NoteControInstruction& operator=(const NoteControInstruction& other) = default;

  // The operator's name, for logs.
  std::string GetString() const;
  static std::string GetString(std::int32_t op);

  Operator op;
  std::string openId;
  std::string token;
  std::string storageDir;
  std::string exdata;
  bool noteSyncOn;
  std::int32_t page;
};

// A registry of callbacks, called in ascending id order. Ids are never reused.
template <typename F>
class Events {
 public:
  Events() = default;
  virtual ~Events() {}
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  std::int32_t Add(F callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::int32_t id = m_nextId++;
    m_callbacks.emplace(id, std::move(callback));
    return id;
  }

  void Remove(std::int32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.erase(id);
  }

  // Held under the registry's mutex: a callback removed before Fire starts is never called.
  // A callback must not Add or Remove on the registry calling it.
  template <typename... Args>
  void Fire(Args&&... args) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_callbacks)
      if (entry.second) entry.second(args...);
  }

  std::size_t Size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callbacks.size();
  }

 private:
  std::int32_t m_nextId = 1;
  std::map<std::int32_t, F> m_callbacks;
  std::mutex m_mutex;
};

class NoteControlInfoPrivate;

// The notes plug-in's control block: the host, the shared services, the storage folders, the
// sync control state and three event registries. One per loaded plug-in.
class NoteControlInfo {
 public:
  enum Control : std::int32_t { SyncOn = 0, SyncOff = 1, Quit = 2 };
  using StopCurlEvent = Events<std::function<void(Control)>>;
  using TimerEvent = Events<std::function<void()>>;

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

  void SetSyncController(ISyncController* controller);
  ISyncController* GetSyncController() const;
  void SetSqliteDatabase(ISqliteDatabase* database);
  ISqliteDatabase* GetSqliteDatabase() const;
  void SetDatabaseHelper(DatabaseHelper* helper);
  DatabaseHelper* GetDatabaseHelper() const;
  void SetAccountHelper(AccountHelper* helper);
  AccountHelper* GetAccountHelper() const;
  void SetNoteReportWorker(NoteReportWorker* worker);
  NoteReportWorker* GetNoteReportWorker() const;
  void SetCloudDiskThreadPool(CloudDiskThreadPool* pool);
  CloudDiskThreadPool* GetCloudDiskThreadPool() const;

  Control GetControl() const;
  void SetControl(Control c);
  bool IsSync() const;
  bool IsQuit() const;

  void SetStoragePath(const std::string& path);
  std::string GetStoragePath() const;
  std::string GetResourceAssets() const;
  std::string GetDocumentAssets() const;
  std::set<std::string> GetUserAllStoreDirs() const;

  StopCurlEvent& GetStopCurlEvent();
  TimerEvent& GetEveryDayEvent();
  TimerEvent& GetEveryMinuteEvent();

  bool SendMsg(const std::string& msg, bool flag);
  void UpdateHostAddr();
  std::string GetDomainName() const;
  bool GetUserInfo(SyncUserInfo& info);

 private:
  NoteControlInfo();
  NoteControlInfo(const NoteControlInfo&) = delete;
  NoteControlInfo& operator=(const NoteControlInfo&) = delete;

  NoteControlInfoPrivate* d;
};

}  // namespace SyncService
