/*
 * Carries out an album backup: Run fetches the phone's list page by page, builds a DirObject for
 * each listed folder, has the folders process that data, then checks the backup switch and the
 * disk space before the folders download. Init and Config must both come first, one creating the
 * pools and data holders, the other supplying the collaborators. Folders and phone data draw on
 * the pools, so they have to be released before them. The cancel flag is checked between folders
 * and also passed into each one.
 */
#include "backup/SDK/Model/TAlbum/BackupHelper.h"

#include "backup/SDK/Common/Clock.h"
#include "backup/SDK/Common/CommonFunc.h"
#include "backup/SDK/Common/DeviceInfo.h"
#include "backup/SDK/Common/TAlbumReport.h"
#include "backup/SDK/Common/TReport.h"
#include "backup/SDK/Model/TAlbum/FileManager/FileManager.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackupInfo.h"
#include "backup/SDK/Model/TAlbum/TItemObject/DirObject.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"

#include <algorithm>

#include <json/json.h>

namespace TBackup {

namespace {
constexpr const char* kMsgNoFileManager = "fileManager is null";
constexpr const char* kMsgNoDeviceInfo = "deviceInfo is null";
constexpr const char* kMsgAlbumInfoFailed = "failed to obtain album information of the phone";
constexpr const char* kMsgSwitchOff = "backup button is closed";
constexpr const char* kMsgDownloadFailed = "phone album download failed";
}  // namespace

BackupHelper::BackupHelper() = default;

BackupHelper::~BackupHelper() {
  // Every item goes back to its pool before the pools go.
  m_dirs.clear();
  m_phoneData.reset();
  m_thumbInfo.reset();
  m_localFilePool.reset();
  m_itemPool.reset();
}

bool BackupHelper::Init() {
  m_phoneData = std::make_unique<BackInfoData>();
  m_thumbInfo = std::make_unique<ThumbInfo>();
  m_itemPool = std::make_unique<BackInfoItemPool>(kRunPoolGrowthCount);
  m_localFilePool = std::make_unique<ObjectPool<TLocalFileInfo>>(kRunPoolGrowthCount);
  const std::pair<const char*, std::string*> names[] = {
      {"photoName", &m_dirConfig.photoName}, {"videoName", &m_dirConfig.videoName},
      {"otherAlbum", &m_dirConfig.otherAlbum}, {"burst", &m_dirConfig.burst},
      {"livePhoto", &m_dirConfig.livePhoto}, {"virtualVideo", &m_dirConfig.virtualVideo}};
  for (const auto& name : names) {
    std::string value;
    // A setting that cannot be read leaves the default name in m_dirConfig.
    if (ReadSetting(name.first, value)) *name.second = value;
  }
  int pageSize = 0;
  // A value below the minimum is ignored and the default stays. GetPhoneAlbumInfo divides by
  // m_pageSize, so it must never become zero.
  if (ReadSetting(kIniPageSize, pageSize) && pageSize >= kMinPageSize) m_pageSize = pageSize;
  return true;
}

bool BackupHelper::Config(FileManager* fileManager, DeviceInfo* info, BackupInfo* backupInfo, TAlbumDB* db,
                          TAlbumReport* report) {
  // Either all five pointers are taken or none. They are not owned, so the objects behind them
  // must outlive their use here.
  if (!fileManager || !info || !backupInfo || !db || !report) return false;
  m_fileManager = fileManager;
  m_info = info;
  m_backupInfo = backupInfo;
  m_db = db;
  m_report = report;
  return true;
}

void BackupHelper::SetSavePath(const Path& path) {
  std::lock_guard<std::mutex> lock(m_savePathLock);
  m_savePath = path;
}

Path BackupHelper::GetSavePath() {
  // Returns a copy made under the lock, so a caller can go on using it while SetSavePath stores
  // another path.
  std::lock_guard<std::mutex> lock(m_savePathLock);
  return m_savePath;
}

bool BackupHelper::Run(BackupErrorCode& code, std::string& message) {
  code = NoError;
  // For a missing file manager or device record only the message is set and code stays NoError, so
  // the caller must go by the returned false.
  if (!m_fileManager) {
    message = kMsgNoFileManager;
    return false;
  }
  if (!m_info) {
    message = kMsgNoDeviceInfo;
    return false;
  }
  if (!GetPhoneAlbumInfo()) {
    code = AlbumInfoFailed;
    message = kMsgAlbumInfoFailed;
    return false;
  }
  // Needs the folder and item lists just fetched. The folders receive a pointer to m_thumbInfo
  // here, which is filled on the next line, before HandlePhoneData puts them to work.
  Categories();
  m_fileManager->GetThumbInfo(m_thumbInfo.get());
  HandlePhoneData(message);
  if (m_backupInfo) m_backupInfo->ResetBackupTotal(m_phoneData->totalCount);
  // The switch is tested only after the phone's totals have been reported and the backup total
  // set. Being switched off is not a failure: the result is true and the code gives the reason.
  if (!m_info->GetAutoBackup()) {
    code = BackupSwitchOff;
    message = kMsgSwitchOff;
    return true;
  }
  long long need = 0;
  unsigned long long free = 0;
  if (!IsDiskSpaceEnough(need, free)) {
    code = DiskSpaceNotEnough;
    // A need of 500 against 200 free bytes gives the message "500/200".
    message = SFormat("{0}/{1}", need, free);
    return false;
  }
  if (m_backupInfo) {
    m_backupInfo->StartBackup();
    // With nothing to fetch, the run ends as a success and code is still NoError.
    if (!m_backupInfo->IsNeedBackup()) return true;
  }
  for (const auto& dir : m_dirs) {
    if (m_cancel.load()) {
      // A cancelled run carries the same code and message as a failed download.
      code = AlbumDownloadFailed;
      message = kMsgDownloadFailed;
      return false;
    }
    dir->IncrementalBackup(code, message, m_report, m_cancel, message);
  }
  // The loop does not stop on a folder's own result, so later folders still get their turn; the
  // outcome is read from the code they all share.
  return code == NoError;
}

bool BackupHelper::Categories() {
  m_dirs.clear();
  for (const auto& record : m_phoneData->dirList) {
    if (!record) continue;
    auto dir = std::make_unique<DirObject>(m_itemPool.get(), m_localFilePool.get(), m_thumbInfo.get(), m_backupInfo);
    // Each folder gets its own record but the item list of the whole phone.
    dir->Init(m_db, m_fileManager, record.get(), m_phoneData->itemList);
    m_dirs.push_back(std::move(dir));
    OLOG_DEBUG("%s", record->ToString());
  }
  return true;
}

bool BackupHelper::HandlePhoneData(std::string& message) {
  // Collects what the phone holds, separate from m_report, which is handed to the folders for the
  // download.
  TAlbumReport totals;
  for (const auto& dir : m_dirs) {
    // Read again for each folder, so a path set during the loop applies from the next folder on.
    const Path folder = GetSavePath();
    dir->HandlePhoneData(folder, m_dirConfig, totals, message);
  }
  Json::Value value(Json::objectValue);
  value["pic_num"] = static_cast<Json::Int>(totals.pic_num.load());
  value["pic_size"] = static_cast<Json::Int64>(totals.pic_size.load());
  value["video_num"] = static_cast<Json::Int>(totals.video_num.load());
  value["video_size"] = static_cast<Json::Int64>(totals.video_size.load());
  // The result is ignored, so a missing report socket cannot disturb the backup.
  TReport::GetInstance().Send(kEventPhoneTotals, value, NowMs(), kReportPType, kReportIsDayReport);
  return true;
}

bool BackupHelper::IsDiskSpaceEnough(long long& need, unsigned long long& free) {
  const Path folder = Path(m_info->GetSavePath()).Append(m_info->GetDeviceName());
  // The zeros matter: GetDiskSpace leaves its outputs alone when the query fails. Free space then
  // counts as 0, so any positive need is refused while a need of 0 still passes.
  std::uint64_t freeBytes = 0;
  std::uint64_t capacity = 0;
  std::uint64_t third = 0;
  folder.GetDiskSpace(freeBytes, capacity, third);
  free = freeBytes;
  need = 0;
  for (const auto& dir : m_dirs) need += dir->GetSizeBackup();
  OLOG_INFO("need[%1%] free[%2%] path[%3%]", need, free, folder.ToString());
  // An exact fit is enough: 100 needed and 100 free returns true.
  if (static_cast<unsigned long long>(need) <= free) return true;
  OLOG_ERROR("backup need:%lld disk free:%lld %s disk totoal:%lld disk available:%lld", need,
             static_cast<long long>(free), folder.ToString(), static_cast<long long>(capacity),
             static_cast<long long>(third));
  return false;
}

// Downloads the folders already prepared, without a new list or a space check. A failed folder
// does not stop the rest but makes the final result false.
bool BackupHelper::IncrementalBackup(BackupErrorCode& code, std::string& message) {
  bool ok = true;
  for (const auto& dir : m_dirs) {
    if (m_cancel.load()) {
      code = AlbumDownloadFailed;
      message = kMsgDownloadFailed;
      return false;
    }
    if (!dir->IncrementalBackup(code, message, m_report, m_cancel, message)) ok = false;
  }
  return ok;
}

bool BackupHelper::GetPhoneAlbumInfo() {
  if (!m_phoneData) {
    OLOG_ERROR("phoneData is nullptr");
    return false;
  }
  if (!m_itemPool) {
    OLOG_ERROR("backInfoItemPool is nullptr");
    return false;
  }
  if (m_backupInfo) m_backupInfo->ResetNumber();
  m_phoneData->Init(m_itemPool.get());
  for (int pageIndex = 0; !m_phoneData->isEnd; ++pageIndex) {
    // A phone that keeps saying more pages follow gets the pages its listed total needs, and one.
    const long long total = std::max(m_phoneData->totalCount, 0);
    // Rounds up and adds one spare page: 250 items at 100 a page give (250 + 99) / 100 + 1 = 4, so
    // pages 0 to 3 may be asked for. It is worked out anew each round because totalCount can
    // change as pages arrive. Page 0 is exempt, since no total is known before it.
    const long long pageLimit = (total + m_pageSize - 1) / m_pageSize + 1;
    if (pageIndex > 0 && pageIndex >= pageLimit) {
      OLOG_WARN("the phone lists more than %1% pages for %2% items; the album list ends there", pageLimit, total);
      break;
    }
    // One failed page fails the whole listing, so Run never works from a list cut short by an
    // error.
    if (!m_fileManager->GetAlbumInfo(m_pageSize, pageIndex, m_phoneData.get())) return false;
    // Stops a phone that repeats itself without ever marking the end. What was gathered so far is
    // kept and counts as success.
    if (!m_phoneData->isEnd && m_phoneData->newListings == 0) {
      OLOG_WARN("album page %1% brought no new id; the album list ends there", pageIndex);
      break;
    }
  }
  return true;
}

}  // namespace TBackup
