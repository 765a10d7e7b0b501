#pragma once
// The album backup module registered as "TAlbum". This form keeps the settings it is given and
// answers the host's report request with the run totals; it has no database, phone link or job
// thread yet, so no backup is ever queued and StartBackup is refused as for a database not ready.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "backup/SDK/Common/DeviceInfo.h"
#include "backup/SDK/Common/TAlbumReport.h"
#include "backup/SDK/Controller/ICommon.h"

namespace Json {
class Value;
}

namespace TBackup {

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

  // Values of the usage events: the cancel event, and the end-of-job event (without a settings
  // record: connect type 0, folder "undefined"); the duration goes out in whole seconds.
  static Json::Value CancelEventValue(const TAlbumReport& report, DeviceInfo* current);
  static Json::Value BackupEndEventValue(const TAlbumReport& report, DeviceInfo* current, const std::string& reason,
                                         int result, int direNum);

 private:
  void Initialize();
  // Applies the pending record to the current one.
  void ChangeConf();
  void SetCancel();
  // Sends the end-of-job usage event.
  void ReportBackupFail(const std::string& reason, int result);

  std::unique_ptr<DeviceInfo> m_current;
  DeviceInfo m_pending;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_dbReady{false};
  std::atomic<bool> m_cancel{false};
  TAlbumReport m_report;
  // Guards the two records against a host calling from several threads; never held while the
  // host callback runs.
  std::mutex m_settingsLock;
};

}  // namespace TBackup
