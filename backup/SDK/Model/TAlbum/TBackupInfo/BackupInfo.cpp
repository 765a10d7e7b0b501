/*
 * Keeps one phone's backup progress in step with its stored row and reports it to the host. A run
 * reads or creates the row, fills the id sets, starts, moves ids from pending to saved as files
 * arrive, and ends with a result that can then be written back. The public methods take the
 * non-recursive lock, while those ending in Locked expect it held. Messages are therefore built as
 * text under the lock and given to Send after its release, because Send locks again.
 */
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackupInfo.h"

#include "backup/SDK/Common/Clock.h"
#include "backup/SDK/Common/WebsocketMsg.h"
#include "backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace TBackup {

void BackupInfo::Init(const std::string& deviceName, TAlbumDB* db, HostCallback callback) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_deviceName = deviceName;
  m_db = db;
  m_callback = callback;
  m_entity.Init(deviceName);
}

bool BackupInfo::CheckFirstTimeBackup(std::string& errorMsg) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_db) {
    errorMsg = "backup database is not set";
    OLOG_ERROR("%1%", errorMsg);
    return false;
  }
  // A run counts as the first while the row's IsFinish is 0, or when no row could be read and the
  // insert below makes one. A stored LastBackupTime other than 0 overrides the status read from
  // the row.
  if (m_db->GetBackupByDeviceName(m_deviceName, &m_entity, errorMsg)) {
    m_firstTime = m_entity.IsFinish == 0;
    if (m_entity.LastBackupTime != 0) m_entity.Status = kStatusBackedUpBefore;
    return true;
  }
  m_entity.Status = kStatusNoBackup;
  m_firstTime = true;
  if (m_db->AddNewBackup(m_deviceName, &m_entity, errorMsg)) return true;
  OLOG_INFO("insertion failure:%s", m_deviceName);
  return false;
}

void BackupInfo::ResetNumber() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_pending.Clear(m_entity.UnBackupCnt);
  m_saved.Clear(m_entity.HasBackupCnt);
  m_all.Clear(m_entity.TotalFileCnt);
  m_entity.ResetNumber();
}

void BackupInfo::StatusStepLocked() {
  // While a run is going this does nothing, so counting many ids stamps StartTime and clears the
  // former error just once.
  if (m_entity.Status == kStatusRunning) return;
  m_entity.StartTime = NowMs();
  m_entity.IsFinish = 0;
  m_entity.Status = kStatusRunning;
  m_entity.ErrCode = 0;
  m_entity.ErrMsg = BackupEntity::kBlank;
}

void BackupInfo::CheckFlag() {
  std::lock_guard<std::mutex> guard(m_lock);
  StatusStepLocked();
}

bool BackupInfo::AddCountBackedup(std::int64_t id) {
  std::lock_guard<std::mutex> guard(m_lock);
  StatusStepLocked();
  m_pending.PushFileID(id, m_entity.UnBackupCnt);
  // True only for an id that neither counting method has seen since the last reset; an id given to
  // both adds one to TotalFileCnt, not two.
  return m_all.PushFileID(id, m_entity.TotalFileCnt);
}

bool BackupInfo::AddCountDotBackedup(std::int64_t id) {
  std::lock_guard<std::mutex> guard(m_lock);
  StatusStepLocked();
  m_saved.PushFileID(id, m_entity.HasBackupCnt);
  return m_all.PushFileID(id, m_entity.TotalFileCnt);
}

void BackupInfo::ResetBackupTotal(int total) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Only lowers: with total 5, counters of 8, 3 and 6 become 5, 3 and 5. The id sets stay as they
  // are, and the next push or pop writes a set's size into its counter again.
  if (m_entity.TotalFileCnt > total) m_entity.TotalFileCnt = total;
  if (m_entity.UnBackupCnt > total) m_entity.UnBackupCnt = total;
  if (m_entity.HasBackupCnt > total) m_entity.HasBackupCnt = total;
}

bool BackupInfo::StartBackup() {
  std::string first;
  std::string second;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entity.Status = kStatusDownloadStart;
    first = MessageLocked();
    m_entity.Status = kStatusRunning;
    if (m_entity.UnBackupCnt > 0) {
      OLOG_INFO("the number of unbacked up files is %d", m_entity.UnBackupCnt);
      second = MessageLocked();
    }
    // The pending count shrinks as files arrive, so its starting value is kept as the ceiling for
    // backupIndex.
    m_toDownload = m_entity.UnBackupCnt;
  }
  Send(first);
  Send(second);
  return true;
}

bool BackupInfo::IsNeedBackup() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entity.UnBackupCnt > 0;
}

void BackupInfo::SuccessfullyBackupOne(std::int64_t id, bool downloaded, bool counted, bool withThumb) {
  std::string message;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (withThumb) m_entity.isDownloadThumb = true;
    if (downloaded && counted) {
      // With m_toDownload at 3, backupIndex goes 1, 2, 3 and then stays at 3.
      if (m_entity.backupIndex >= m_toDownload)
        m_entity.backupIndex = m_toDownload;
      else
        ++m_entity.backupIndex;
      m_pending.PopFileID(id, m_entity.UnBackupCnt);
      m_saved.PushFileID(id, m_entity.HasBackupCnt);
    }
    message = MessageLocked();
  }
  Send(message);
}

bool BackupInfo::SubtractOneTotal(std::int64_t id) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Takes the id off the pending set only; TotalFileCnt does not change. False means the id was
  // not pending.
  return m_pending.PopFileID(id, m_entity.UnBackupCnt);
}

bool BackupInfo::EndBackup(bool succeeded, int errorCode, const std::string& message, bool cancelled) {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entity.EndTime = NowMs();
    m_entity.LastBackupTime = static_cast<std::uint64_t>(m_entity.EndTime);
    m_entity.IsFinish = 1;
    // A run that failed with a real error is reported as failed even when nothing was pending.
    const bool plainEnd = errorCode == 0 || errorCode == kErrCodeBackupSwitchOff;
    // With nothing pending, the switch-off code also lands here and is reported as done with
    // ErrCode 0.
    if (succeeded || (m_entity.UnBackupCnt <= 0 && plainEnd)) {
      m_entity.Status = kStatusDone;
      m_entity.ErrCode = 0;
      m_entity.ErrMsg = BackupEntity::kBlank;
    } else if (errorCode == kErrCodeBackupSwitchOff) {
      if (m_firstTime) {
        // A first run that was switched off stays unfinished, so once this row is stored the next
        // CheckFirstTimeBackup still sees a first run.
        m_entity.Status = kStatusNoBackup;
        m_entity.IsFinish = 0;
      } else {
        m_entity.Status = kStatusBackedUpBefore;
      }
      m_entity.ErrCode = kErrCodeBackupSwitchOff;
      m_entity.ErrMsg = message;
    } else {
      m_entity.Status = kStatusFailed;
      m_entity.ErrCode = errorCode;
      m_entity.ErrMsg = message;
    }
    if (cancelled)
      OLOG_INFO("backup cancel");
    else
      text = MessageLocked();
    // The result status lives only in the text built above. Leaving kStatusRunning here is what
    // lets the next StatusStepLocked open a new run with a fresh StartTime.
    m_entity.Status = kStatusBackedUpBefore;
  }
  Send(text);
  return true;
}

bool BackupInfo::UpdateLocalBackupInfo(std::string& errorMsg) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_db) {
    errorMsg = "backup database is not set";
    OLOG_ERROR("failed to write to the local database");
    return false;
  }
  const bool stored = m_db->Exists(BackupEntity::DBDeviceName, BackupEntity::DBTableName, m_entity.DeviceName);
  const bool ok = stored ? m_db->UpdateBackup(&m_entity, errorMsg)
                         : m_db->AddNewBackup(m_entity.DeviceName, &m_entity, errorMsg);
  if (!ok) OLOG_ERROR("failed to write to the local database");
  return ok;
}

void BackupInfo::NotifySDK() {
  std::string message;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    message = MessageLocked();
  }
  Send(message);
}

void BackupInfo::SetFirstTimeBackupFlag(bool value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_firstTime = value;
}

BackupEntity BackupInfo::Snapshot() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entity;
}

std::string BackupInfo::MessageLocked() {
  if (!m_callback) return std::string();
  // ToMsgString may lower HasBackupCnt in m_entity itself, so building a message is a write and
  // needs the lock.
  return WebsocketMsg(kMsgAlbumBackupInfo).ToString(m_entity.ToMsgString());
}

void BackupInfo::Send(const std::string& message) {
  if (message.empty()) return;
  HostCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    callback = m_callback;
  }
  if (!callback) return;
  // The host's code must not unwind through the job thread.
  OLMAR_GUARD_VOID([&] { callback(message); });
}

}  // namespace TBackup
