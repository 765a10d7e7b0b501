#pragma once
// The album plug-in's sync engine: owns the album store, its cloud client and the transfer
// scheduler (the plug-in entry builds them and hands them in), and runs the sync loop on a queue
// thread of the kit whose queue carries the push-mode wake-ups. The scheduler calls back through
// DataSyncController from its own threads; the plug-in entry calls the rest on its command thread.
//
// Threads and state: numbers and flags are atomics. The login record, the album folder and the
// two cloud versions are read and written under one mutex, always as copies, never held across a
// request, a pass or a host call. The cloud client is driven by one thread at a time: every use
// of it here goes through its own lock, so a login never meets a request half-way.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/SharedHost.h"
#include "Plugins/GalleryWeave/Module/DataSync/AlbumSyncNotification.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncController.h"
#include "Plugins/GalleryWeave/Module/DataSync/LoginInfo.h"
#include "Plugins/GalleryWeave/Module/SyncDb/AlbumRecords.h"
#include "base/Clock/DateTime.h"
#include "base/Sync/QueueThread.h"
#include "base/Sync/StoppableWait.h"

class ISyncController;
struct SyncUserInfo;

namespace AlbumSpace {

class AlbumHttpReq;
class SyncCorrespond;
class SyncDb;

// The engine as GET_SYNC_STATE and GET_ALBUM_SYNC_STATE show it.
struct stDataSyncState {
  std::string albumOn;
  std::string runState;
  std::string correspondRunState;
  std::string originalRunState;
  int loopTime = 0;
  int isIdle = 0;
};

class DataSync : public DataSyncController {
 public:
  // Wake-up types of AddSyncMsg; the loop treats them alike, the name goes to the log.
  enum WakeType : int {
    kWakeLogin = 0,
    kWakeSwitchOn = 1,
    kWakeStart = 2,
    kWakeEdit = 3,
    kWakeServer = 4,
    kWakeSyncNow = 5,
    kWakeConnectSuccess = 6,
    kWakeChangeTime = 7,
    kWakeCurPage = 8,
  };
  static constexpr int kWakeTypeCount = 9;

  // Pass result codes: 120 to 122 are normal, anything else reaches the host.
  static constexpr int kCodeNormal = 120;
  static constexpr int kCodeNormalLast = 122;
  static constexpr int kCodeFolderFailed = 102;
  static constexpr int kCodeMetaFailed = 103;
  static constexpr int kCurrentDbVersion = 2;
  // The daily step asks for the cloud settings at most this often in a row.
  static constexpr int kServerTimeTries = 3;
  // The host's polling interval asked at start: loop state 1 (background) of the album (module 0).
  static constexpr int kStartLoopState = 1;
  static constexpr int kAlbumModuleId = 0;
  static const char* const kFailureModule;  // "photo"
  static const char* const kFailureDetail;  // " "
  static const char* const kVisitorOpenId;  // "visitor", a stored owner that counts as none
  static const char* const kAlbumFolderName;  // "Album"

  // The loop's fixed waits; tests shorten them.
  struct Waits {
    std::chrono::milliseconds idle{1000};       // paused, pause asked, or the token refused
    std::chrono::milliseconds switching{5000};  // the first sync after an account switch is under way
    std::chrono::milliseconds pushTake{1000};   // push mode: the longest wait for a wake-up
    std::chrono::milliseconds pollStep{1000};   // polling: one step of the wait
    // Polling with loopSeconds 0 or less: the wait between passes, so they never follow one
    // another without a pause.
    std::chrono::milliseconds pollFloor{1000};
    // The logout confirmation's one wait when unsynced data is there, so a running upload ends.
    std::chrono::milliseconds dirtyLogout{2000};
  };
  // The local date and time the daily step and the polling wait read.
  using LocalClock = std::function<SystemTool::Clock::DateTime()>;
  // Tests only: seen on the loop thread after each pass with its result, and after each turn.
  struct LoopObserver {
    std::function<void(bool)> pass;
    std::function<void()> turn;
  };

  // Takes ownership of what is handed in; a missing one makes Initialize fail.
  DataSync(std::unique_ptr<SyncDb> db = nullptr, std::unique_ptr<AlbumHttpReq> client = nullptr,
           std::unique_ptr<SyncCorrespond> scheduler = nullptr);
  ~DataSync() override;
  DataSync(const DataSync&) = delete;
  DataSync& operator=(const DataSync&) = delete;

  // Before Initialize.
  void SetClock(LocalClock clock);
  void SetWaits(const Waits& waits);
  void SetLoopObserver(LoopObserver observer);

  // Life cycle.
  bool Initialize(ISyncController* controller);
  void UpdateUserDir(const std::string& storageDir);
  void ReadAlbumConfig(SyncUserInfo& user, long long& dbVersion);
  bool WriteDbConfig(stAlbumConfigData& row, bool writeEmptyOpenId);
  bool StartThread();
  bool Start();
  bool Pause();
  bool Resume();
  bool Stop();
  void Destory();
  void GetDataSyncState(stDataSyncState& state);
  bool StopAllThread();
  void QuerySyncProcess();

  // DataSyncController.
  void SetSyncState(SyncStatusEnum state) override;
  void NotifySync() override;
  // Whoever raises notifyFlag calls it: a polling wait on the system clock sleeps in one piece and
  // is woken here; one on a clock a test set looks at the flag at each of its steps, as before.
  void WakePollingWait();
  bool CurUserIsTourist() override;
  bool IsFullSync() override;

  // The loop.
  void Run();
  void AddSyncMsg(int type);
  void SetCurPushMode(bool on);
  void SetPushConnect(bool on);
  void MqttConnectServerSuccess();
  void ModifyLoopTime(int seconds);
  bool BeginSyncTask();

  // The pass and the daily step.
  bool StartSyncData();
  bool UpdateServerTime();
  bool GetServerTime();
  void SyncFullFolderData(bool& replyOk);
  bool SyncIncFolderData(bool& replyOk);
  bool SyncFullMetaData(bool& replyOk);
  bool SyncIncMetaData(bool& replyOk);

  // Login.
  void UserLogin(stLoginInfo& login);
  bool CheckSwitchSccount(const std::string& userOpenId, const std::string& albumOpenId);
  bool IsChangeAccountData(const std::string& openId);

  // The cloud's albums: the paged download, its two merges, the albums the cloud lost, and the
  // items of an album created in the cloud.
  bool GetCloudFolderData(int mode, bool& replyOk);
  int IncFolderSyncHandle(stAlbumFolderData cloud);
  int FirstFolderSyncEqualHandle(stAlbumFolderData cloud);
  int FirstFolderSyncHandle(stAlbumFolderData cloud);
  void UpdateFolderData(const stAlbumFolderData& local, const stAlbumFolderData& cloud, stAlbumFolderData& out);
  int LocalCompareCloudFolder();
  void UpdateFrontFolderId(const std::string& folderPath, const std::string& folderId);

  // Albums made on the computer to the cloud, and the album order index.
  long long SyncFolderToCloud();
  void UpdateIndex();

  // The local item analysis and the removal of one item's files (and rows).
  bool NewPictureAnalysis();
  bool ExistPictureAnalysis(bool fullItems);
  void PictureAnalysisHandle(int rule, const std::string& where);
  bool IsLocalFileOk(const stAlbumFrontData& item, const std::string& expectedMd5);
  bool UserActionAnalysis(bool fullItems);
  bool CheckFrontUserStatus(long long unused, const std::string& unusedA, const std::string& unusedB);
  bool DeleteOneData(stAlbumFrontData& item, bool withRows);

  // The window's edits: the local effect in the store at once, then a High task for the cloud;
  // the three original requests promote a waiting download or queue one.
  bool ExcuteHighTask(long long taskId, std::string cmd, long long recordId, std::string& exdata);
  bool ExcuteBatchTask(long long taskId, std::string cmd, std::vector<std::int64_t>& recordIds, std::string& exdata);
  void AlbumOffNotify(std::string cmd, long long recordId);
  bool IsNeedDownloadOriginal(long long recordId);
  void SetUpdating();
  bool GetDeleteReport();

  // The store edits beyond the one item: its group, a batch deletion, an album's items.
  bool SyncGroupId(long long recordId, const std::string& cmd, long long clientBucketId, int clientPathMode,
                   const std::string& groupId, int status, long long taskId);
  bool GetSyncGroupIdSql(long long unused, const std::string& cmd, long long clientBucketId, int clientPathMode,
                         const std::string& groupId, int userStatus, std::vector<std::string>& sqlList,
                         std::vector<std::int64_t>& ids);
  bool ExeBatchDeleteTask(std::string cmd, std::vector<std::int64_t>& recordIds, std::string& exdata,
                          std::vector<std::int64_t>& result);
  bool DeleteAlbum(long long folderRowId);
  bool RenameAlbum(long long folderRowId);

  // What the pass calls of the item download and the sweep of items the cloud did not list.
  bool GetCloudMetaData(int mode, bool& replyOk);
  int LocalCompareCloudMeta();

  // Switch-on, the first sync after an account switch, the retry counters and pending actions.
  void OpenSyncButton(int wakeType);
  int FirstFolderSyncSwitchHandle();
  int FirstMetaSyncSwitchHandle();
  bool ResetLocalTableTimes();
  bool ResetFrontTableUserAction();

  // Dirty and synced local data: the checks and the two clean procedures.
  bool IsExistDirtyData();
  bool IsExistSyncedData();
  bool CleanDataHandle();
  bool CleanSyncedDataHandle();

  // Logout and the clean-up commands; each brings the loop and the transfers to rest first.
  void UserLogout(int status);
  void ConfirmLogout(std::string replyCmd);
  void ClearAllLocalDataCommon();
  void ClearSyncedData();
  void SyncLocalDirtyDataCommon();
  void SaveDataAndSyncCommon();
  // Pause, then wait in 100 ms steps until the loop has confirmed it; at once without a loop.
  void PauseHandshake();
  // Both transfer threads stopped and joined, their clients accepting transfers again.
  void StopTransfers();

  // The cloud's items: the full and incremental rules for one item, the batched store writes
  // (false when a batch did not commit) and the classification albums.
  int FirstMetaSyncHandle(stAlbumFrontData& front, stAlbumLocalData& local, bool tableHasRows);
  int FirstMetaSyncEqualHandle(stAlbumFrontData& front, stAlbumLocalData& local, bool tableHasRows);
  int IncMetaSyncHandle(stAlbumFrontData& front, stAlbumLocalData& local, bool& itemAdded, bool& itemChanged);
  bool UpdateBatchSql();
  bool AddClassifyList(stAlbumFolderData& folder);
  int UpdateLocalDbNew(stAlbumFrontData& local, stAlbumFrontData& cloud, stAlbumLocalData& cloudLocal,
                       stAlbumFrontData& frontChange, stAlbumLocalData& localChange);
  int UpdateLocalDb(stAlbumFrontData& local, stAlbumFrontData& cloud, stAlbumLocalData& cloudLocal);
  void UpdateFrontData(stAlbumFrontData& local, stAlbumFrontData& cloud, stAlbumFrontData& frontChange,
                       stAlbumLocalData& localChange);
  void UpdateLocalData(stAlbumLocalData& stored, stAlbumLocalData& cloudLocal, stAlbumLocalData& localChange);
  std::size_t WaitingBatchStatements() const { return batchSqlList.size(); }

  // Copies of the guarded members.
  stLoginInfo LoginInfo();
  std::string AlbumDir();
  long long MetaLocalVersion();
  long long FolderLocalVersion();
  void SetLocalVersions(long long metaVersion, long long folderVersion);
  // The album switch of the login record (the entry's switch-on sets it).
  void SetAlbumSyncOn(int on);

  SyncDb* Store() { return syncDb.get(); }
  AlbumHttpReq* CloudClient() { return albumHttpReq.get(); }
  SyncCorrespond* Scheduler() { return syncCorrespond.get(); }
  std::size_t WaitingWakeUps() { return loopThread.Size(); }
  const std::string& DefaultAlbumName(int index) const { return defaultAlbumNames[index]; }

  // Numbers and flags.
  std::atomic<int> loopSeconds{0};
  std::atomic<bool> runningFlag{false};
  std::atomic<bool> notifyFlag{false};
  std::atomic<SyncStatusEnum> syncState{DATA_SYNC_PAUSED};
  std::atomic<bool> threadRunning{false};
  std::atomic<bool> firstPassFlag{false};
  std::atomic<int> dailyDay{0};
  std::atomic<int> dailyHour{0};
  std::atomic<bool> serverCfgFlag{false};
  std::atomic<bool> albumNumberReportFlag{false};
  std::atomic<bool> fullMetaSyncFlag{false};
  std::atomic<bool> reanalyseFlag{false};
  std::atomic<bool> abortFlag{false};
  std::atomic<bool> pushMode{false};
  std::atomic<bool> pushConnect{false};
  std::atomic<int> passResultCode{0};
  // Whether the last album and item download read its listing to the last page.
  std::atomic<bool> folderListingComplete{false};
  std::atomic<bool> metaListingComplete{false};
  // Set when the window asks for a login of another account than the store's; cleared by the
  // logout confirmation.
  std::atomic<bool> accountChangeFlag{false};

 private:
  using LoopQueue = SystemTool::QueueThread<Poco::AutoPtr<Poco::Notification>, AlbumWakeTraits>;

  // One turn of Run.
  void Turn();
  void PollingWait();
  // Sleeps up to span; a state change, a NotifySync or the teardown ends it early.
  void Nap(std::chrono::milliseconds span);
  void Wake();
  SystemTool::Clock::DateTime Now();
  // The client's verdict on the last server code, taken under the client lock; true without one.
  bool TokenAccepted();
  // The cloud client's last server code, 0 without a client.
  int LastServerCode();
  // The clean-ups' settings write: versions 0, the album order index -1, the owner emptied or kept.
  void ResetDbConfig(bool emptyOwner);
  void Vacuum();
  // Whether the sync loop thread is there to confirm a pause or run a pass.
  bool LoopAlive();
  // The login forgotten by the engine's cloud client.
  void ForgetClientLogin();
  const char* WakeName(int type) const;

  // Owned, freed by Destory: the scheduler first, then the client, then the store.
  std::unique_ptr<AlbumHttpReq> albumHttpReq;
  std::unique_ptr<SyncDb> syncDb;
  std::unique_ptr<SyncCorrespond> syncCorrespond;
  // Initialize may run again while the loop reads it.
  SharedHost controller;

  std::mutex stateMutex;  // loginInfo, albumDir and the two versions
  stLoginInfo loginInfo;
  std::string albumDir;
  long long metaLocalVersion = 0;
  long long folderLocalVersion = 0;

  std::mutex clientMutex;  // every use of albumHttpReq but its stop flag
  std::mutex configMutex;  // WriteDbConfig's look and write, so two writers make one row

  std::string defaultAlbumNames[3];
  const char* msgTypeNames[kWakeTypeCount];
  std::vector<std::string> batchSqlList;
  std::vector<stAlbumLocalData> pendingLocalList;

  // A flush failure seen since the item download began; flushes run so far, so that a page knows
  // its count of AlbumFront rows is out of date.
  bool flushFailed = false;
  unsigned long long flushSerial = 0;
  // Queues the insert of a cloud item new to the store; flushes first when it is queued already.
  void QueueNewItem(stAlbumFrontData& front, stAlbumLocalData& local);
  // Runs the waiting batches when metaId waits in them, so a lookup then finds its row.
  void FlushIfWaiting(const std::string& metaId);
  // A full resync meets an item the cloud removed: its row, when the store has it by metaId, goes
  // with its files as in an incremental run; true when it did.
  bool DropRemovedItem(stAlbumFrontData& front);
  // The item's files go now, its rows with the batch; the window is told at the page's tail.
  void QueueRemoval(stAlbumFrontData& row);
  // A picture added here that the cloud already holds takes the cloud item's identity.
  void AdoptLocalItem(stAlbumFrontData& row, stAlbumFrontData& front, stAlbumLocalData& local);

  LocalClock clock;
  Waits waits;
  LoopObserver observer;

  SystemTool::StoppableWait nap;

  // The loop thread and its queue of wake-ups (msgQueue); last, so it goes first.
  LoopQueue loopThread{std::set<int>{AlbumWakeTraits::kWake}};
};

}  // namespace AlbumSpace
