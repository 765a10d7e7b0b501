// The item download's batched store writes: the collected statements, then the thumbnail name and
// the AlbumLocal row of each new item; the insert of a cloud item new to the store; and the local
// album of a classification that a downloaded item carries.
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace AlbumSpace {

namespace DataSyncItemBatchDetail {

using DataSyncPaging::kPageLength;
using DataSyncPaging::kLookupPage;

constexpr int kVideoMedia = 3;
constexpr int kVideoGroupType = 2;
const char* const kNoGroup = "0";

}  // namespace DataSyncItemBatchDetail

bool DataSync::UpdateBatchSql() {
  bool committed = true;
  if (!syncDb) {
    committed = batchSqlList.empty() && pendingLocalList.empty();
  } else {
    // One transaction: a new item's AlbumFront row, its thumbnail name and its AlbumLocal row are
    // written together or not at all, so no row is left without the other.
    std::vector<std::string> statements = std::move(batchSqlList);
    for (stAlbumLocalData& record : pendingLocalList) {
      statements.push_back(syncDb->GetThumbOfFrontSql(record.frontMetaId));
      statements.push_back(syncDb->GetInsertLocalOfFrontSql(record));
    }
    if (!statements.empty()) committed = syncDb->ExecBatchQuery(statements);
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
  syncDb->QueryFolder("folderName=" + SystemTool::SqlText::Literal(folder.folderName) +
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
  local.schedule_task = kScheduleThumbDownload;
  local.updated_task = kUpdatedNone;
  local.original_task = kOriginalDownload;
  local.renew_times = 0;
  local.frontMetaId = front.metaId;
  if (front.mediaType == kVideoMedia && front.groupId != kNoGroup && front.groupType == kVideoGroupType)
    local.schedule_task = kScheduleNone;
  // Nothing is fetched to a place outside the album folder.
  std::string path;
  if (!SystemTool::IO::JoinInsideFolder(front.save_dir, front.original_data, path)) {
    OLOG_ERROR("original_data outside the album folder [%s], no download", front.original_data);
    local.schedule_task = kScheduleNone;
    local.original_task = kOriginalNone;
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
