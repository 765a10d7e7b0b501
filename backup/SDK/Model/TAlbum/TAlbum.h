#pragma once
// The album backup module registered as "TAlbum". The host's calls only queue messages, set
// flags or send a message to the host; one job thread of its own takes the queue (0 quit, 1
// backup job, 2 apply the pending settings) and does every backup and every later change of
// settings.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "backup/SDK/Common/DeviceInfo.h"
#include "backup/SDK/Common/TAlbumReport.h"
#include "backup/SDK/Controller/ICommon.h"
#include "backup/SDK/Model/TAlbum/BackupHelper.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackupInfo.h"
#include "base/Sync/QueueThread.h"

namespace Json {
class Value;
}

namespace TBackup {

class FileManager;
class TAlbumDB;

// Job messages.
constexpr int kMsgQuit = 0;
constexpr int kMsgBackup = 1;
constexpr int kMsgChangeConf = 2;

// The job queue: settings changes go ahead of jobs (and of a quit), behind the changes already
// at the front; a stop of the job thread puts the quit in front of everything.
struct AlbumJobTraits {
  using Kind = int;
  static Kind KindOf(int msg) { return msg; }
  static bool IsQuit(int msg) { return msg == kMsgQuit; }
  static bool GoesAhead(int incoming, int waiting) { return incoming == kMsgChangeConf && waiting != kMsgChangeConf; }
  static int Quit() { return kMsgQuit; }
};

class TAlbum : public ICommon {
 public:
  TAlbum();
  ~TAlbum() override;

  bool Start() override;
  bool Stop() override;
  bool StartBackup() override;
  bool StopBackup() override;
  void GetBackupProcess() override;
  void GetBackupReport() override;
  bool Configure(DeviceInfo* info) override;
  void ChangeConfigure(DeviceInfo* info) override;

  // Queues one message (a 2 goes ahead of everything but the 2s at the front).
  void Notification(int msg);
  // A copy of the queue, front first.
  std::list<int> QueuedMessages();
  bool IsRunning() const { return m_running.load(); }
  bool IsDbReady() const { return m_dbReady.load(); }

  // Values of the usage events: the cancel event, and the end-of-job event (without a settings
  // record: connect type 0, folder "undefined"); the duration goes out in whole seconds.
  static Json::Value CancelEventValue(const TAlbumReport& report, DeviceInfo* current);
  static Json::Value BackupEndEventValue(const TAlbumReport& report, DeviceInfo* current, const std::string& reason,
                                         int result, int direNum);

 private:
  void Initialize();
  void Listen();
  bool HandleJob();
  void ChangeConf();
  bool ConfigDB(const Path& folder, std::string& errorMsg);
  bool ConfigFM(DeviceInfo* info, std::string& errorMsg);
  void ReportBackupFail(const std::string& reason, int result);
  void SetCancel();
  void Destroy();

  std::unique_ptr<DeviceInfo> m_current;
  DeviceInfo m_pending;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_dbReady{false};
  SystemTool::QueueThread<int, AlbumJobTraits> m_jobs;
  BackupInfo m_backupInfo;
  std::unique_ptr<TAlbumDB> m_db;
  std::unique_ptr<FileManager> m_pFileManagerModule;
  TAlbumReport m_report;
  BackupHelper m_helper;
  // Covers every copy or clear of the two records and the caller's reads of the current one;
  // never held while the host callback runs, since a host may call back into the module.
  std::mutex m_settingsLock;
};

}  // namespace TBackup
