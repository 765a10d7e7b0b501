// The engine's life cycle: construction, Initialize with the settings row, the state operations,
// teardown and the small queries.
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/Encoding/UTF8.h"
#include "base/IO/Directory.h"
#include "base/LogHeader.h"
#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"

namespace AlbumSpace {

const char* const DataSync::kFailureModule = "photo";
const char* const DataSync::kFailureDetail = " ";
const char* const DataSync::kVisitorOpenId = "visitor";
const char* const DataSync::kAlbumFolderName = "Album";

namespace DataSyncLifeDetail {

// "相机" and "视频" as GBK bytes, the way the item download's album names are compared.
const char kCameraGbk[] = "\xCF\xE0\xBB\xFA";
// A GBK Chinese character takes two bytes, so each four-byte name holds two characters. Written as
// escapes, they do not depend on the encoding of this source file.
const char kVideoGbk[] = "\xCA\xD3\xC6\xB5";
const char* const kCameraLatin = "Camera";

// WakeName indexes this table by wake type, so the order of entries must follow the type numbers:
// 0 gives "Login", 8 gives "CurPage".
const char* const kWakeNames[DataSync::kWakeTypeCount] = {"Login",  "SwitchOn",       "Start",      "Edit",   "Server",
                                                          "SyncNow", "ConnectSuccess", "ChangeTime", "CurPage"};

const char* StateName(int state) {
  switch (state) {
    case DATA_SYNC_STARTED:
      return "DATA_SYNC_STARTED";
    case DATA_SYNC_PAUSING:
      return "DATA_SYNC_PAUSING";
    case DATA_SYNC_PAUSED:
      return "DATA_SYNC_PAUSED";
    case DATA_SYNC_RESUMED:
      return "DATA_SYNC_RESUMED";
    case DATA_SYNC_STOPPED:
      return "DATA_SYNC_STOPPED";
    default:
      return "";
  }
}

const char* RunText(bool running) { return running ? "IsRunning" : "NoRuning"; }

}  // namespace DataSyncLifeDetail

// Takes ownership of the three parts and leaves the engine paused with no thread; Initialize
// starts the loop. A part passed as null is accepted here and makes Initialize return false when
// it gets to it.
DataSync::DataSync(std::unique_ptr<SyncDb> db, std::unique_ptr<AlbumHttpReq> client,
                   std::unique_ptr<SyncCorrespond> scheduler)
    : albumHttpReq(std::move(client)), syncDb(std::move(db)), syncCorrespond(std::move(scheduler)) {
  using namespace DataSyncLifeDetail;
  SetSyncState(DATA_SYNC_PAUSED);
  loopThread.Clear();
  SetCurPushMode(false);
  SetPushConnect(false);
  defaultAlbumNames[0] = SystemTool::Encoding::UTF8::GetString(kCameraGbk, EncodeType::Gbk);
  defaultAlbumNames[1] = SystemTool::Encoding::UTF8::GetString(kVideoGbk, EncodeType::Gbk);
  defaultAlbumNames[2] = kCameraLatin;
  for (int i = 0; i < kWakeTypeCount; ++i) msgTypeNames[i] = kWakeNames[i];
}

DataSync::~DataSync() {
  OLOG_INFO(" ~DataSync() start");
  Destory();
  OLOG_INFO(" ~DataSync() end ");
}

void DataSync::SetClock(LocalClock source) { clock = std::move(source); }
void DataSync::SetWaits(const Waits& w) { waits = w; }
void DataSync::SetLoopObserver(LoopObserver o) { observer = std::move(o); }

// A clock set through SetClock takes precedence; otherwise local time is read.
SystemTool::Clock::DateTime DataSync::Now() {
  if (clock) return clock();
  return SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Local);
}

const char* DataSync::WakeName(int type) const {
  return type >= 0 && type < kWakeTypeCount ? msgTypeNames[type] : "";
}

// Brings the engine up in dependent steps: login data, store, config row, tables, HTTP client,
// scheduler and finally the loop thread. Each failure returns at once, so on a first call false
// means the thread was not started, though the sync state may already have been changed by
// ReadAlbumConfig.
bool DataSync::Initialize(ISyncController* host) {
  controller = host;
  passResultCode = 0;
  loopSeconds = controller ? controller->GetRealLoopTime(kStartLoopState, kAlbumModuleId) : 0;
  SyncUserInfo user;
  std::string hostAddress;
  if (controller) {
    controller->GetUserInfo(user);
    controller->GetHost(hostAddress);
  }
  const std::string clientToken = user.token;
  const std::string clientOpenId = user.openId;

  // Zero stands until ReadAlbumConfig finds a stored row, so versions from an earlier Initialize
  // do not carry over to a store without one.
  SetLocalVersions(0, 0);
  firstPassFlag = true;
  // A loop still running from the first start owns its batch; it empties it itself.
  if (!loopThread.Running() || loopThread.Ended()) {
    batchSqlList.clear();
    pendingLocalList.clear();
  }

  const SystemTool::Clock::DateTime now = Now();
  dailyDay = static_cast<int>(now.day);
  dailyHour = static_cast<int>(now.hour);
  serverCfgFlag = true;
  albumNumberReportFlag = true;

  stLoginInfo logged;
  {
    // The login fields change together under the lock, because LoginInfo and CurUserIsTourist may
    // read them from other threads.
    std::lock_guard<std::mutex> guard(stateMutex);
    loginInfo.token = user.token;
    loginInfo.openId = user.openId;
    loginInfo.serverUrl = hostAddress;
    loginInfo.isTourist = user.isTourist;
    loginInfo.albumSyncOn = user.albumSyncOn ? 1 : 0;
    // Only the engine's copy loses a visitor's openId; clientOpenId, taken above, keeps what the
    // host gave and goes to the HTTP client.
    if (loginInfo.isTourist) loginInfo.openId.clear();
    // Copied so that the log line below can be written after the lock is released.
    logged = loginInfo;
  }
  UpdateUserDir(SystemTool::IO::Directory::TransformAsUnixPath(user.storageDir));
  OLOG_SENSITIVE("%s", logged.ToString());

  std::string dbDir = SystemTool::IO::Directory::TransformAsUnixPath(user.databaseDir);
  OLOG_INFO("ConfigDbDir[%s]", dbDir);
  if (!syncDb) {
    OLOG_ERROR("db load faild");
    return false;
  }
  syncDb->SetDbDir(dbDir);
  // The SQLite module opens its file only at the first statement; a folder that is not there (or
  // is a file) is a store that cannot be loaded.
  if (!SystemTool::IO::Directory::IsDirectory(dbDir) || !syncDb->Load()) {
    OLOG_ERROR("db load faild");
    return false;
  }
  // The config table has to exist before ReadAlbumConfig queries it, and the version read there is
  // what CreateTable needs next.
  if (!syncDb->CreateConfigTable()) {
    OLOG_ERROR("db config faild");
    return false;
  }
  // Stays 0 when the config table has no row, even if ReadAlbumConfig then inserts one with the
  // current version, so CreateTable is given 0 for a new store.
  long long dbVersion = 0;
  ReadAlbumConfig(user, dbVersion);
  OLOG_INFO("db.version local[%lld] current[%d]", dbVersion, kCurrentDbVersion);
  if (!syncDb->CreateTable(dbVersion)) {
    OLOG_ERROR("db CreateTable faild");
    return false;
  }
  // From here until Stop the store commits in its write-ahead window.
  syncDb->OpenWriteWindow();

  if (!albumHttpReq) {
    OLOG_ERROR("GetHttpReq faild");
    return false;
  }
  {
    // Token, openId and server address change under one hold of clientMutex, so code taking the
    // same lock does not meet a half-updated client.
    std::lock_guard<std::mutex> guard(clientMutex);
    albumHttpReq->Initialize(controller);
    albumHttpReq->UpdateUserInfo(clientToken, clientOpenId);
    albumHttpReq->m_serverUrl = hostAddress;
  }

  if (!syncCorrespond) {
    OLOG_ERROR("SyncCorrespond Initialize faild!");
    return false;
  }
  // LoginInfo returns a copy taken under stateMutex, so the scheduler is set up without that lock
  // held.
  stLoginInfo schedulerLogin = LoginInfo();
  if (!syncCorrespond->Initialize(controller, this, schedulerLogin, syncDb.get())) {
    OLOG_ERROR("SyncCorrespond Initialize faild!");
    return false;
  }
  // Last on purpose: a newly started loop finds the store, client and scheduler ready.
  StartThread();
  OLOG_INFO("Initialize all ok!");
  return true;
}

// Loads versions and owner from the first config row, then sets the engine's state from the user's
// switch. dbVersion is written only when a row exists.
void DataSync::ReadAlbumConfig(SyncUserInfo& user, long long& dbVersion) {
  std::vector<stAlbumConfigData> rows;
  std::string storedOpenId;
  if (syncDb) syncDb->QueryConfig(rows);
  if (!rows.empty()) {
    const stAlbumConfigData& row = rows.front();
    // Negative stored versions count as 0: a row with -1 and 42 gives 0 for the items and 42 for
    // the folders.
    SetLocalVersions(row.MetaLocalVersion < 0 ? 0 : row.MetaLocalVersion,
                     row.FolderLocalVersion < 0 ? 0 : row.FolderLocalVersion);
    storedOpenId = row.OpenId;
    dbVersion = row.DbCurVersion;
  }
  // An owner is recorded only where none is stored and the user is no visitor. An existing
  // different owner is left in place here for CheckSwitchSccount to compare.
  if (storedOpenId.empty() && !user.openId.empty() && !user.isTourist) {
    stAlbumConfigData owner;
    owner.OpenId = user.openId;
    WriteDbConfig(owner, false);
  }
  if (!user.albumSyncOn || CurUserIsTourist()) {
    Pause();
  } else {
    // The wake reason is queued before Start changes the state and wakes the loop, so it is
    // already there when the loop looks.
    AddSyncMsg(kWakeStart);
    Start();
    // storedOpenId is still the value read above, so it is empty when the owner was only just
    // written.
    CheckSwitchSccount(user.openId, storedOpenId);
  }
}

bool DataSync::WriteDbConfig(stAlbumConfigData& row, bool writeEmptyOpenId) {
  if (!syncDb) return true;
  // Held across the query and the write: otherwise two callers could both find the table empty and
  // both insert a row.
  std::lock_guard<std::mutex> guard(configMutex);
  std::vector<stAlbumConfigData> rows;
  syncDb->QueryConfig(rows);
  if (rows.empty()) {
    row.DbCurVersion = kCurrentDbVersion;
    syncDb->InsertConfig(row);
  } else {
    // The caller's row takes the id of the stored one, so the update hits that row.
    row._id = rows.front()._id;
    syncDb->UpdateConfig(row, writeEmptyOpenId);
  }
  return true;
}

void DataSync::UpdateUserDir(const std::string& storageDir) {
  // Without a storage folder the album folder would land in the working directory.
  if (storageDir.empty()) {
    OLOG_ERROR("empty storage folder, album folder kept");
    return;
  }
  // With storage folder "D:/Data" the result is "D:/Data/Album". If the folder can be neither
  // found nor created, albumDir keeps its former value.
  const std::string path = SystemTool::IO::Directory::AddEnding(storageDir) + kAlbumFolderName;
  if (!SystemTool::IO::Directory::IsDirectory(path) && !SystemTool::IO::Directory::Create(path, true)) {
    OLOG_ERROR("%s", path);
    return;
  }
  std::lock_guard<std::mutex> guard(stateMutex);
  albumDir = path;
}

// Returns false while a loop is running, so a second Initialize refreshes the settings but keeps
// the existing thread.
bool DataSync::StartThread() {
  if (threadRunning.load()) {
    OLOG_INFO(" IsRun");
    return false;
  }
  if (loopThread.Ended()) OLOG_INFO(" joinable");
  return loopThread.StartLoop([this] { Run(); });
}

bool DataSync::Start() {
  SetSyncState(DATA_SYNC_STARTED);
  OLOG_INFO("DATA_SYNC_STARTED");
  return true;
}

bool DataSync::Pause() {
  // Only asks for the pause: the state becomes PAUSING, not PAUSED, and the call does not wait for
  // running work.
  SetSyncState(DATA_SYNC_PAUSING);
  OLOG_INFO("DATA_SYNC_PAUSING");
  return true;
}

bool DataSync::Resume() {
  SetSyncState(DATA_SYNC_RESUMED);
  OLOG_INFO("DATA_SYNC_RESUMED");
  return true;
}

bool DataSync::Stop() {
  // The stopped state is published before the write window closes. This does not wait for the
  // threads; Destory does the teardown.
  SetSyncState(DATA_SYNC_STOPPED);
  // At rest again: one file in its rollback journal; later writes of a finishing task use it.
  if (syncDb) syncDb->CloseWriteWindow();
  OLOG_INFO("DATA_SYNC_STOPPED");
  return true;
}

// Order matters: the state and the download stops come first so that running work can end, then
// the loop thread is stopped, and only then are the parts released. The null checks let it run
// again from the destructor after an earlier call.
void DataSync::Destory() {
  Stop();
  if (albumHttpReq) albumHttpReq->StopDownload(true);
  if (syncCorrespond) {
    syncCorrespond->StopDownloadThead();
    syncCorrespond->StopDownload(true);
  }
  // A nap under way ends now rather than at its span.
  nap.Stop();
  loopThread.Stop();
  // The scheduler's threads call back into the engine: it goes first, while the rest still stands.
  syncCorrespond.reset();
  albumHttpReq.reset();
  syncDb.reset();
}

void DataSync::GetDataSyncState(stDataSyncState& state) {
  using namespace DataSyncLifeDetail;
  const bool taskRunning = syncCorrespond && syncCorrespond->TaskRunning();
  const bool originalRunning = syncCorrespond && syncCorrespond->OriginalRunning();
  // Read under the lock into a local, so stateMutex is not held while the remaining fields are
  // filled.
  int albumOn = 0;
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    albumOn = loginInfo.albumSyncOn;
  }
  state.albumOn = albumOn == 1 ? "open" : "close";
  state.runState = StateName(static_cast<int>(syncState.load()));
  state.correspondRunState = RunText(taskRunning);
  state.originalRunState = RunText(originalRunning);
  state.loopTime = loopSeconds.load();
  // Idle needs all three to be at rest: transfers, original downloads and the loop's own pass. One
  // of them running gives 0.
  state.isIdle = !taskRunning && !originalRunning && !runningFlag.load() ? 1 : 0;
}

bool DataSync::StopAllThread() {
  if (!syncCorrespond) return true;
  syncCorrespond->StopDownloadThead();
  // The stop request stays up during the wait and is withdrawn only afterwards; lifting it sooner
  // could let a task that has not yet quit carry on.
  syncCorrespond->StopDownload(true);
  syncCorrespond->WaitForTheadTaskQuit();
  syncCorrespond->StopDownload(false);
  return true;
}

void DataSync::QuerySyncProcess() {
  // No transfer task running means no notice at all, rather than one with zero counts.
  if (!syncCorrespond || !syncCorrespond->TaskRunning()) return;
  stSyncProcessNotify notify;
  notify.NeedNotify = true;
  syncCorrespond->GetSyncProcessNotify(notify);
  AlbumProtocol::getInstance().SyncProcessNotify(notify, controller, CurUserIsTourist());
}

void DataSync::SetSyncState(SyncStatusEnum state) {
  // Stored before the wake, so a loop roused by it sees the new state and not the old one.
  syncState.store(state);
  Wake();
}

void DataSync::NotifySync() {
  // The flag is raised before the wake for the same reason. In push mode a queued edit message
  // goes with it; otherwise the flag alone carries the request.
  notifyFlag = true;
  if (pushMode.load()) AddSyncMsg(kWakeEdit);
  Wake();
}

bool DataSync::CurUserIsTourist() {
  std::lock_guard<std::mutex> guard(stateMutex);
  return loginInfo.isTourist;
}

// True if either side reports a full sync: the engine's item pass or the scheduler's own flag. A
// missing scheduler counts as no.
bool DataSync::IsFullSync() {
  if (fullMetaSyncFlag.load()) return true;
  return syncCorrespond && syncCorrespond->fullSync.load();
}

stLoginInfo DataSync::LoginInfo() {
  std::lock_guard<std::mutex> guard(stateMutex);
  return loginInfo;
}

std::string DataSync::AlbumDir() {
  std::lock_guard<std::mutex> guard(stateMutex);
  return albumDir;
}

long long DataSync::MetaLocalVersion() {
  std::lock_guard<std::mutex> guard(stateMutex);
  return metaLocalVersion;
}

long long DataSync::FolderLocalVersion() {
  std::lock_guard<std::mutex> guard(stateMutex);
  return folderLocalVersion;
}

// Both versions change under one lock, but the getters lock separately, so two getter calls in a
// row may straddle an update.
void DataSync::SetLocalVersions(long long metaVersion, long long folderVersion) {
  std::lock_guard<std::mutex> guard(stateMutex);
  metaLocalVersion = metaVersion;
  folderLocalVersion = folderVersion;
}

// Use 1 for on: GetDataSyncState reports "open" for exactly 1 and "close" for other values. The
// sync state itself is not changed here.
void DataSync::SetAlbumSyncOn(int on) {
  std::lock_guard<std::mutex> guard(stateMutex);
  loginInfo.albumSyncOn = on;
}

}  // namespace AlbumSpace
