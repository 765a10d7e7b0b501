#include "backup/SDK/Model/TAlbum/BackupHelper.h"

#include "backup/SDK/Common/CommonFunc.h"
#include "backup/SDK/Common/DeviceInfo.h"
#include "backup/SDK/Model/TAlbum/BackupInfo.h"
#include "backup/SDK/Model/TAlbum/FileManager.h"
#include "base/LogHeader.h"

namespace TBackup {

namespace {
constexpr const char* kMsgNoFileManager = "fileManager is null";
constexpr const char* kMsgNoDeviceInfo = "deviceInfo is null";
constexpr const char* kMsgAlbumInfoFailed = "failed to obtain album information of the phone";
}  // namespace

BackupHelper::BackupHelper() = default;

BackupHelper::~BackupHelper() {
  // Every item goes back to its pool before the pools go.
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
  auto ini = GetIniInstance();
  const std::pair<const char*, std::string*> names[] = {
      {"photoName", &m_dirConfig.photoName}, {"videoName", &m_dirConfig.videoName},
      {"otherAlbum", &m_dirConfig.otherAlbum}, {"burst", &m_dirConfig.burst},
      {"livePhoto", &m_dirConfig.livePhoto}, {"virtualVideo", &m_dirConfig.virtualVideo}};
  for (const auto& name : names) {
    std::string value;
    if (ini->GetKey(kIniSection, name.first, value)) *name.second = value;
  }
  int pageSize = 0;
  if (ini->GetKey(kIniSection, kIniPageSize, pageSize) && pageSize >= kMinPageSize) m_pageSize = pageSize;
  return true;
}

bool BackupHelper::Config(FileManager* fileManager, DeviceInfo* info, BackupInfo* backupInfo, TAlbumDB* db,
                          TAlbumReport* report) {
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
  std::lock_guard<std::mutex> lock(m_savePathLock);
  return m_savePath;
}

bool BackupHelper::Run(BackupErrorCode& code, std::string& message) {
  code = NoError;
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
  return true;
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
    if (!m_fileManager->GetAlbumInfo(m_pageSize, pageIndex, m_phoneData.get())) return false;
  }
  return true;
}

}  // namespace TBackup
