#include "backup/SDK/Model/TAlbum/TAlbum.h"

#include <json/json.h>

#include "backup/SDK/Common/Clock.h"
#include "backup/SDK/Common/CommonFunc.h"
#include "backup/SDK/Common/TReport.h"
#include "backup/SDK/Common/WebsocketMsg.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace TBackup {

TAlbum::TAlbum() { Initialize(); }

TAlbum::~TAlbum() { SetCancel(); }

void TAlbum::Initialize() {
  m_report.Init();
  TReport::GetInstance().Init();
  int pageSize = 0;
  if (!GetIniInstance()->GetKey(kIniSection, kIniPageSize, pageSize)) {
    OLOG_WARN("Failed to get PageSize from ini file");
    return;
  }
}

namespace {
constexpr std::int64_t kMsPerSecond = 1000;
constexpr const char* kNoFolder = "undefined";

void PutTotals(const TAlbumReport& report, Json::Value& value) {
  value["pic_num"] = static_cast<Json::Int>(report.pic_num.load());
  value["pic_size"] = static_cast<Json::Int64>(report.pic_size.load());
  value["video_num"] = static_cast<Json::Int>(report.video_num.load());
  value["video_size"] = static_cast<Json::Int64>(report.video_size.load());
  value["sum_size"] = static_cast<Json::Int64>(report.sum_size.load());
}
}  // namespace

Json::Value TAlbum::CancelEventValue(const TAlbumReport& report, DeviceInfo* current) {
  Json::Value value(Json::objectValue);
  value["state"] = current && current->GetAutoBackup() ? 1 : 0;
  PutTotals(report, value);
  return value;
}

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

void TAlbum::ReportBackupFail(const std::string& reason, int result) {
  Json::Value value;
  {
    std::lock_guard<std::mutex> lock(m_settingsLock);
    // No backup run yet: its album list is empty.
    value = BackupEndEventValue(m_report, m_current.get(), reason, result, 0);
  }
  TReport::GetInstance().Send(kEventBackupEnd, value, NowMs(), kReportPType, kReportIsDayReport);
}

bool TAlbum::Start() { return true; }

void TAlbum::SetCancel() {
  if (m_running.load()) m_cancel.store(true);
}

bool TAlbum::Stop() {
  return OLMAR_GUARD(true, [&] {
    SetCancel();
    return true;
  });
}

bool TAlbum::StartBackup() {
  return OLMAR_GUARD(false, [&] {
    if (m_running.load()) {
      OLOG_INFO("it is backing up");
      return true;
    }
    if (m_dbReady.load()) return true;
    OLOG_INFO("db not init");
    return false;
  });
}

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
  // The progress record arrives with the backup run; until then there is nothing to send.
}

void TAlbum::GetBackupReport() {
  OLMAR_GUARD_VOID([&] {
    HostCallback callback = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_settingsLock);
      if (!m_current) return;
      callback = m_current->callback;
    }
    if (!callback) return;
    const std::string text = WebsocketMsg(kMsgAlbumBackupReport).ToString(m_report.ToMsgString());
    callback(text);
  });
}

bool TAlbum::Configure(DeviceInfo* info) {
  return OLMAR_GUARD(false, [&] {
    if (!info) {
      OLOG_ERROR("device info == nullptr");
      return false;
    }
    bool created = false;
    {
      std::lock_guard<std::mutex> lock(m_settingsLock);
      created = m_current != nullptr;
    }
    if (created) {
      OLOG_INFO("it's already created");
      ChangeConfigure(info);
      return true;
    }
    OLOG_INFO("create %s", info->GetDeviceName());
    {
      std::lock_guard<std::mutex> lock(m_settingsLock);
      m_current = std::make_unique<DeviceInfo>();
      m_pending.Copy(info);
    }
    ChangeConf();
    StartBackup();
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
      // Before the first Configure there is no record to apply a change to: it is dropped.
      if (!m_current) return;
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
    if (m_running.load()) SetCancel();
    // Without a job thread the change is applied at once, on the caller's thread.
    ChangeConf();
    {
      std::lock_guard<std::mutex> lock(m_settingsLock);
      m_pending.Clear();
    }
    StartBackup();
  });
}

void TAlbum::ChangeConf() {
  std::string deviceName;
  std::string description;
  {
    std::lock_guard<std::mutex> lock(m_settingsLock);
    deviceName = m_pending.GetDeviceName();
    if (deviceName.empty()) {
      OLOG_INFO("empty deviceName, configure already updated!");
      return;
    }
    m_current->Copy(&m_pending);
    description = m_current->ToString();
  }
  OLOG_INFO("%1%", description);
  WebsocketMsg::SetUuid(deviceName);
}

}  // namespace TBackup
