// The item download's batched store writes: the collected statements, then the thumbnail name and
// the AlbumLocal row of each new item; the insert of a cloud item new to the store; and the local
// album of a classification that a downloaded item carries.
#include <cstdio>

#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

namespace DataSyncItemBatchDetail {

using DataSyncPaging::kPageLength;
using DataSyncPaging::kLookupPage;
using DataSyncPaging::Quoted;

constexpr int kVideoMedia = 3;
constexpr int kVideoGroupType = 2;
const char* const kNoGroup = "0";
constexpr int kTaskNone = 0;
constexpr int kScheduleThumb = 5;
constexpr int kOriginalDownload = 1;

std::string ThumbName(long long id) {
  char name[48];
  std::snprintf(name, sizeof(name), "/thumb/%05lld.jpg", id);
  return name;
}

}  // namespace DataSyncItemBatchDetail

bool DataSync::UpdateBatchSql() {
  using namespace DataSyncItemBatchDetail;
  bool committed = true;
  if (!syncDb) {
    committed = batchSqlList.empty() && pendingLocalList.empty();
  } else {
    if (!batchSqlList.empty()) committed = syncDb->ExecBatchQuery(batchSqlList);
    std::vector<std::string> statements;
    for (stAlbumLocalData& record : pendingLocalList) {
      long long id = 0;
      // A lookup that fails would drop the record while its AlbumFront row stays.
      if (!syncDb->QueryFrontIdByMetaId(record.frontMetaId, id)) {
        committed = false;
        continue;
      }
      statements.push_back("update AlbumFront set thumb_data=" + Quoted(ThumbName(id)) +
                           " where metaId=" + Quoted(record.frontMetaId) + ";");
      record.front_id = id;
      statements.push_back(syncDb->GetInsertLocalSql(record));
    }
    if (!statements.empty() && !syncDb->ExecBatchQuery(statements)) committed = false;
  }
  batchSqlList.clear();
  pendingLocalList.clear();
  ++flushSerial;
  if (!committed) flushFailed = true;
  return committed;
}

bool DataSync::AddClassifyList(stAlbumFolderData& folder) {
  using namespace DataSyncItemBatchDetail;
  if (!syncDb) return false;
  std::vector<stAlbumFolderData> rows;
  syncDb->QueryFolder("folderName=" + Quoted(folder.folderName) +
                          " and clientPathMode=" + std::to_string(folder.clientPathMode),
                      rows, kLookupPage, kPageLength);
  if (!rows.empty()) return false;
  syncDb->InsertFolder(folder);
  return true;
}

void DataSync::QueueNewItem(stAlbumFrontData& front, stAlbumLocalData& local) {
  using namespace DataSyncItemBatchDetail;
  if (!syncDb) return;
  batchSqlList.push_back(syncDb->GetInsertFrontSql(front));
  local.schedule_task = kScheduleThumb;
  local.updated_task = kTaskNone;
  local.original_task = kOriginalDownload;
  local.renew_times = 0;
  local.frontMetaId = front.metaId;
  if (front.mediaType == kVideoMedia && front.groupId != kNoGroup && front.groupType == kVideoGroupType)
    local.schedule_task = kTaskNone;
  // Nothing is fetched to a place outside the album folder.
  std::string path;
  if (!SystemTool::IO::JoinInsideFolder(front.save_dir, front.original_data, path)) {
    OLOG_ERROR("original_data outside the album folder [%s], no download", front.original_data);
    local.schedule_task = kTaskNone;
    local.original_task = kTaskNone;
  }
  pendingLocalList.push_back(local);
}

void DataSync::FlushIfWaiting(const std::string& metaId) {
  for (const stAlbumLocalData& record : pendingLocalList) {
    if (record.frontMetaId != metaId) continue;
    UpdateBatchSql();
    return;
  }
}

}  // namespace AlbumSpace
