/*
 * Runs album backups as jobs on one thread and offers the host calls that configure, start and
 * stop them. Listen takes messages from m_jobs one at a time and either runs a backup through
 * m_helper or applies new settings. Settings wait in m_pending until ChangeConf copies them to
 * m_current under m_settingsLock, reopens the database, points the phone link at the device and
 * asks for a backup. Configure has to come first, since StartBackup refuses until a database is
 * open. A cancel sets one flag in the helper and one in the file manager.
 */
#include "backup/SDK/Model/TAlbum/TAlbum.h"

#include <json/json.h>

#include <optional>
#include <vector>

#include "backup/SDK/Common/Clock.h"
#include "backup/SDK/Common/CommonFunc.h"
#include "backup/SDK/Common/TReport.h"
#include "backup/SDK/Common/WebsocketMsg.h"
#include "backup/SDK/Model/TAlbum/FileManager/FileManager.h"
#include "backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace TBackup {

namespace {
constexpr std::int64_t kMsPerSecond = 1000;
constexpr const char* kNoFolder = "undefined";
// Values of "reserved_result" in the end event.
constexpr int kResultCancelled = -1;
constexpr int kResultFailed = 0;
constexpr int kResultSucceeded = 1;
constexpr const char* kErrDbFolderEmpty = "DB path is empty!";
constexpr const char* kErrNoFileManager = "m_pFileManagerModule is nullptr";
constexpr const char* kErrConfigFm = "Failed to config FM";

// The index's run mode for the length of one job.
class RunWrites {
 public:
  // A null db makes both ends do nothing, which HandleJob relies on while the database is not
  // ready.
  explicit RunWrites(TAlbumDB* db) : m_db(db) {
    if (m_db) m_db->BeginRunWrites();
  }
  ~RunWrites() {
    if (m_db) m_db->EndRunWrites();
  }
  RunWrites(const RunWrites&) = delete;
  RunWrites& operator=(const RunWrites&) = delete;

 private:
  TAlbumDB* m_db;
};

// Shared by the cancel and the end event, so both carry the same keys. Sizes need 64 bits:
// 5000000000 bytes would not fit in Json::Int.
void PutTotals(const TAlbumReport& report, Json::Value& value) {
  value["pic_num"] = static_cast<Json::Int>(report.pic_num.load());
  value["pic_size"] = static_cast<Json::Int64>(report.pic_size.load());
  value["video_num"] = static_cast<Json::Int>(report.video_num.load());
  value["video_size"] = static_cast<Json::Int64>(report.video_size.load());
  value["sum_size"] = static_cast<Json::Int64>(report.sum_size.load());
}
}  // namespace

// Reads *current without locking, so StopBackup holds m_settingsLock around the call. With no
// device the state is 0.
Json::Value TAlbum::CancelEventValue(const TAlbumReport& report, DeviceInfo* current) {
  Json::Value value(Json::objectValue);
  value["state"] = current && current->GetAutoBackup() ? 1 : 0;
  PutTotals(report, value);
  return value;
}

// ReportBackupFail calls this under m_settingsLock too. The duration is cut to whole seconds,
// 61900 ms giving 61. With no device the connect type is 0 and the folder "undefined".
Json::Value TAlbum::BackupEndEventValue(const TAlbumReport& report, DeviceInfo* current, const std::string& reason,
                                        int result, int direNum) {
  Json::Value value(Json::objectValue);
  value["reserved_result"] = result;
  PutTotals(report, value);
  value["sum_duration"] = static_cast<Json::Int64>(report.sum_duration.load() / kMsPerSecond);
  value["connect_type"] = current ? current->GetConnectMode() : 0;
  value["local_dire"] = current ? current->GetSavePath().ToString() : std::string(kNoFolder);
  value["fail_reason"] = reason;
  value["dire_num"] = direNum;
  return value;
}

TAlbum::TAlbum() { Initialize(); }

TAlbum::~TAlbum() {
  OLMAR_GUARD_VOID([&] {
    // A running backup is told to give up before the queue is stopped.
    SetCancel();
    // Quit ahead of queued jobs: a module going away runs nothing more.
    m_jobs.Stop();
    // Has to follow the stop of the queue, because the job thread uses the database and the file
    // manager released here.
    Destroy();
  });
}

void TAlbum::Destroy() {
  m_db.reset();
  m_pFileManagerModule.reset();
  std::lock_guard<std::mutex> lock(m_settingsLock);
  m_current.reset();
}

void TAlbum::Initialize() {
  if (!m_db) {
    m_db = std::make_unique<TAlbumDB>();
    m_db->Init();
  }
  m_report.Init();
  TReport::GetInstance().Init();
  m_helper.Init();
  if (!m_pFileManagerModule) m_pFileManagerModule = std::make_unique<FileManager>();
  int pageSize = 0;
  // The run reads its own page size; a missing key is reported and the job thread starts anyway.
  if (!ReadSetting(kIniPageSize, pageSize))
    OLOG_WARN("Failed to get PageSize from ini file");
  // Started last, because Listen works with the database, the helper and the file manager set up
  // above.
  m_jobs.StartLoop([this] { OLMAR_GUARD_VOID([&] { Listen(); }); });
}

// The queue itself decides where the message goes; its answer serves only the log here.
void TAlbum::Notification(int msg) {
  if (m_jobs.Place(msg) == QueuePlace::kAhead)
    OLOG_INFO("add msg front of queue [%1%]", msg);
  else
    OLOG_INFO("add msg [%1%]", msg);
}

// A snapshot: the queue may have moved on by the time the caller reads it.
std::list<int> TAlbum::QueuedMessages() {
  const std::vector<int> waiting = m_jobs.Waiting();
  return std::list<int>(waiting.begin(), waiting.end());
}

// Body of the job thread. Handling one message at a time keeps a backup and a queued change of
// settings from overlapping.
void TAlbum::Listen() {
  m_helper.m_cancel.store(false);
  m_running.store(false);
  for (;;) {
    const std::optional<int> next = m_jobs.Take();
    if (!next) continue;  // the wait failed (already printed)
    const int msg = *next;
    OLOG_INFO("current msg [%1%]", msg);
    if (msg == kMsgBackup) {
      // SetCancel takes effect only while this is true, and StartBackup queues nothing meanwhile.
      m_running.store(true);
      HandleJob();
      // After a job that was not cancelled, successful or failed, one backup waiting at the front
      // is dropped. After a cancelled one it stays, and the flag is cleared so that the next run
      // does not begin cancelled.
      if (!m_helper.m_cancel.load()) {
        // A job right behind a finished one has nothing new to do.
        if (m_jobs.TakeFrontIf([](int waiting) { return waiting == kMsgBackup; }))
          OLOG_INFO("remove task [%1%]", kMsgBackup);
      } else {
        m_helper.m_cancel.store(false);
      }
      m_running.store(false);
    } else if (msg == kMsgChangeConf) {
      ChangeConf();
      std::lock_guard<std::mutex> lock(m_settingsLock);
      // An empty device name marks the settings as applied: on a second change message ChangeConf
      // then returns at once.
      m_pending.Clear();
    } else if (msg == kMsgQuit) {
      OLOG_INFO("listen thread quit");
      return;
    }
  }
}

// Runs one backup and reports it. The result is true however the backup went; the outcome travels
// in the end event.
bool TAlbum::HandleJob() {
  OLOG_INFO("begin job");
  // Clears a stop set by an earlier cancel, which could otherwise end this run's downloads.
  m_pFileManagerModule->CancelDownload(false);
  BackupErrorCode code = NoError;
  std::string message = " ";
  m_report.Init();
  bool succeeded = false;
  {
    // The index returns to its usual form however the run ends, before the end-of-job event.
    RunWrites writes(IsDbReady() ? m_db.get() : nullptr);
    succeeded = m_helper.Run(code, message);
    m_backupInfo.EndBackup(succeeded, code, message, m_helper.m_cancel.load());
    std::string dbError;
    if (!m_backupInfo.UpdateLocalBackupInfo(dbError))
      OLOG_ERROR("backup information fails to be written to the local database");
  }
  // Has to come before the report, whose event reads the totals and the duration from m_report.
  m_report.Complete();
  int result = succeeded ? kResultSucceeded : kResultFailed;
  // A cancel outranks the outcome: a run that succeeded just as it was stopped is reported as -1.
  // Either flag is enough.
  if (m_helper.m_cancel.load() || m_pFileManagerModule->GetCancelDownload()) result = kResultCancelled;
  ReportBackupFail(message, result);
  OLOG_INFO("end job");
  return true;
}

// Sends the end event for successful and cancelled runs as well as failed ones. The value is built
// under the lock and sent after its release. Callers must not hold m_settingsLock, as std::mutex
// cannot be locked twice by one thread.
void TAlbum::ReportBackupFail(const std::string& reason, int result) {
  Json::Value value;
  {
    std::lock_guard<std::mutex> lock(m_settingsLock);
    value = BackupEndEventValue(m_report, m_current.get(), reason, result, m_helper.AlbumCount());
  }
  TReport::GetInstance().Send(kEventBackupEnd, value, NowMs(), kReportPType, kReportIsDayReport);
}

bool TAlbum::Start() { return true; }

void TAlbum::SetCancel() {
  // With no job running the flags stay clear, so a stop while idle does not cancel the next
  // backup.
  if (!m_running.load()) return;
  m_helper.m_cancel.store(true);
  if (m_pFileManagerModule) m_pFileManagerModule->CancelDownload(true);
}

// Cancels the running job and queues the quit message, but does not itself wait for the thread to
// end.
bool TAlbum::Stop() {
  return OLMAR_GUARD(true, [&] {
    SetCancel();
    Notification(kMsgQuit);
    return true;
  });
}

// True means that a backup is running or was queued, false that no database is ready. The running
// test comes first, so a request during a backup adds no second one.
bool TAlbum::StartBackup() {
  return OLMAR_GUARD(false, [&] {
    if (m_running.load()) {
      OLOG_INFO("it is backing up");
      return true;
    }
    if (m_dbReady.load()) {
      Notification(kMsgBackup);
      return true;
    }
    OLOG_INFO("db not init");
    return false;
  });
}

// The cancel event goes out even if nothing was running, with whatever totals m_report holds.
bool TAlbum::StopBackup() {
  return OLMAR_GUARD(true, [&] {
    SetCancel();
    Json::Value value;
    {
      std::lock_guard<std::mutex> lock(m_settingsLock);
      value = CancelEventValue(m_report, m_current.get());
    }
    TReport::GetInstance().Send(kEventBackupCancel, value, NowMs(), kReportPType, kReportIsDayReport);
    return true;
  });
}

void TAlbum::GetBackupProcess() {
  OLMAR_GUARD_VOID([&] { m_backupInfo.NotifySDK(); });
}

void TAlbum::GetBackupReport() {
  OLMAR_GUARD_VOID([&] {
    HostCallback callback = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_settingsLock);
      if (!m_current) return;
      // Copied under the lock and called after its release: a callback that came back through
      // Configure, say, would otherwise block on the same mutex.
      callback = m_current->callback;
    }
    if (!callback) return;
    const std::string text = WebsocketMsg(kMsgAlbumBackupReport).ToString(m_report.ToMsgString());
    callback(text);
  });
}

// The first call creates the device record and applies the settings on the caller's thread; later
// calls go to ChangeConfigure, which leaves that to the job thread. True does not promise a
// working database or phone link: their failure is reported by the end event.
bool TAlbum::Configure(DeviceInfo* info) {
  return OLMAR_GUARD(false, [&] {
    if (!info) {
      OLOG_ERROR("device info == nullptr");
      return false;
    }
    bool created = false;
    {
      std::lock_guard<std::mutex> lock(m_settingsLock);
      // Only the answer leaves the lock, since ChangeConfigure takes the same mutex itself.
      created = m_current != nullptr;
    }
    if (created) {
      OLOG_INFO("it's already created");
      ChangeConfigure(info);
      return true;
    }
    const std::string deviceName = info->GetDeviceName();
    OLOG_INFO("create %s", deviceName);
    {
      std::lock_guard<std::mutex> lock(m_settingsLock);
      // Created empty; ChangeConf fills it from m_pending.
      m_current = std::make_unique<DeviceInfo>();
      m_pending.Copy(info);
    }
    // Has to precede ChangeConf, which hands m_backupInfo to the helper and uses it for the
    // first-backup check.
    m_backupInfo.Init(deviceName, m_db.get(), info->callback);
    ChangeConf();
    return true;
  });
}

void TAlbum::ChangeConfigure(DeviceInfo* info) {
  OLMAR_GUARD_VOID([&] {
    if (!info) {
      OLOG_ERROR("Device info == nullptr");
      return;
    }
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(m_settingsLock);
      if (!m_current) {
        // Nothing to apply a change to yet; the first Configure brings its own record.
        OLOG_INFO("no configuration yet, change dropped");
        return;
      }
      // A database that is not ready counts as a change, so sending the same settings again
      // retries an opening that failed.
      changed = !m_current->IsEqual(info) || !m_dbReady.load();
      if (changed) m_pending.Copy(info);
    }
    if (!changed) {
      OLOG_INFO("have no change");
      if (info->GetAutoBackup()) {
        OLOG_INFO("performing a backup");
        StartBackup();
      }
      return;
    }
    OLOG_INFO("configuration changes");
    // Queued before the cancel, so the change is already waiting when the stopped job returns to
    // Listen.
    Notification(kMsgChangeConf);
    SetCancel();
  });
}

// Applies m_pending step by step: database, phone link, helper, then a backup. If one of the first
// two fails, the end event carries the reason with result 0 and no backup is requested. The lock
// covers only the copying, because ReportBackupFail takes it again.
void TAlbum::ChangeConf() {
  Path folder;
  std::string description;
  std::string deviceName;
  {
    std::lock_guard<std::mutex> lock(m_settingsLock);
    if (m_pending.GetDeviceName().empty()) {
      OLOG_INFO("empty deviceName, configure already updated!");
      return;
    }
    m_current->Copy(&m_pending);
    description = m_current->ToString();
    deviceName = m_current->GetDeviceName();
    // Each device name gets its own folder: save path "/Backup" and name "Phone1" give
    // "/Backup/Phone1".
    folder = m_current->GetSavePath().Append(deviceName);
  }
  OLOG_INFO("%1%", description);
  // Keeps StartBackup from queuing a job while the database is being switched; ConfigDB sets it
  // again on success.
  m_dbReady.store(false);
  std::string errorMsg;
  if (!ConfigDB(folder, errorMsg)) {
    ReportBackupFail(errorMsg, kResultFailed);
    return;
  }
  if (!ConfigFM(m_current.get(), errorMsg)) {
    ReportBackupFail(errorMsg, kResultFailed);
    return;
  }
  OLOG_INFO("config helper");
  WebsocketMsg::SetUuid(deviceName);
  m_helper.SetSavePath(folder);
  m_helper.Config(m_pFileManagerModule.get(), m_current.get(), &m_backupInfo, m_db.get(), &m_report);
  std::string firstTimeError;
  m_backupInfo.CheckFirstTimeBackup(firstTimeError);
  // New settings are followed by a backup whatever GetAutoBackup says. On the job thread m_running
  // is false at this point, so the request is queued.
  StartBackup();
}

// An empty folder is refused before the open database is closed. On failure m_dbReady stays false,
// as ChangeConf left it.
bool TAlbum::ConfigDB(const Path& folder, std::string& errorMsg) {
  if (folder.Empty()) {
    errorMsg = kErrDbFolderEmpty;
    OLOG_ERROR("%s", kErrDbFolderEmpty);
    return false;
  }
  if (m_db->IsOpen()) m_db->Close();
  if (!m_db->Config(folder, errorMsg)) {
    OLOG_ERROR("failed to config db");
    return false;
  }
  m_dbReady.store(true);
  return true;
}

// errorMsg is set only on failure and ends up as "fail_reason" in the end event.
bool TAlbum::ConfigFM(DeviceInfo* info, std::string& errorMsg) {
  if (!m_pFileManagerModule) {
    errorMsg = kErrNoFileManager;
    OLOG_ERROR("FM == nullptr");
    return false;
  }
  if (m_pFileManagerModule->Config(info)) return true;
  errorMsg = kErrConfigFm;
  OLOG_ERROR("%s", kErrConfigFm);
  return false;
}

}  // namespace TBackup
