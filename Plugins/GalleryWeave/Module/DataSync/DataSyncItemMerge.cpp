// The rules that merge one cloud item into the store: the lookup of its local row, the incremental
// decision (insert, delete, merge, or keep a pending local edit) and the full-resync pairing.
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace AlbumSpace {

namespace DataSyncItemMergeDetail {

using DataSyncPaging::kPageLength;
using DataSyncPaging::kLookupPage;

struct TaskPair {
  int schedule;
  int updated;
};
constexpr TaskPair kNoPair{-1, -1};
constexpr TaskPair kRestorePair{kScheduleRestoreOrMove, kUpdatedRestore};
constexpr TaskPair kTrashPair{kScheduleTrashOrRemove, kUpdatedTrash};
constexpr TaskPair kMovePair{kScheduleRestoreOrMove, kUpdatedMove};

// Written after a merge, it replaces the task state the merge left.
void WritePair(SyncDb& db, long long frontId, const TaskPair& pair) {
  stAlbumLocalData change;
  change.front_id = frontId;
  change.schedule_task = pair.schedule;
  change.updated_task = pair.updated;
  db.UpdateLocal(change);
}

bool Removed(int status) { return status == kItemStatusRemoved || status == kItemStatusRemovedToo; }

void QueueFrontUpdate(SyncDb& db, stAlbumFrontData& change, std::vector<std::string>& batch) {
  const std::string sql = db.GetUpdateFrontSql(change, false);
  if (sql.empty()) return;
  OLOG_INFO("[update] [%s]", sql);
  batch.push_back(sql);
}

// The newest row that is the cloud item, the same item still waiting for its upload, or (unless
// the cloud removed it) the item at the same path; false when there is none.
bool LookUp(SyncDb& db, const stAlbumFrontData& cloud, stAlbumFrontData& row) {
  std::vector<stAlbumFrontData> rows;
  db.QueryFrontByIdentity(cloud.metaId, cloud.original_data, !Removed(cloud.status), rows, kLookupPage, kPageLength);
  if (rows.empty()) return false;
  row = rows.front();
  // The row that already holds the cloud's metaId is the item: another row taking that metaId
  // would break its uniqueness and fail every write of the item. The other row stays as it is.
  if (row.metaId == cloud.metaId) return true;
  for (const stAlbumFrontData& candidate : rows) {
    if (candidate.metaId != cloud.metaId) continue;
    OLOG_INFO("metaId[%s] paired with its own row _id[%lld], not with _id[%lld]", cloud.metaId,
              static_cast<long long>(candidate._id), static_cast<long long>(row._id));
    row = candidate;
    break;
  }
  return true;
}

// The item's pending move (or meta update) that the feed already shows done, here or by another
// client: the item is in its chosen album with the name, path and alias the request would send.
// Without an album id the move's target is not known yet.
bool MoveShown(const stAlbumFrontData& row, const stAlbumFrontData& cloud) {
  return row.user_action == kUserActionMove && !row.folderId.empty() && row.folderId == cloud.folderId &&
         row.fileName == cloud.fileName && row.original_data == cloud.original_data &&
         row.clientPathAlias == cloud.clientPathAlias && row.clientPathMode == cloud.clientPathMode &&
         row.groupId == cloud.groupId && row.groupType == cloud.groupType && row.indexInGroup == cloud.indexInGroup;
}

// Clears the met move's mark and its waiting task pair, leaving any other pair; sending the move
// again would change the item once more at the cloud.
void QueueMoveMet(const stAlbumFrontData& row, std::vector<std::string>& batch) {
  const std::string id = std::to_string(row._id);
  OLOG_INFO("[move] id[%lld] already in folderId[%s]", static_cast<long long>(row._id), row.folderId);
  batch.push_back("UPDATE AlbumFront SET user_action=" + std::to_string(kUserActionNone) + " where _id=" + id + ";");
  batch.push_back("UPDATE AlbumLocal SET schedule_task=" + std::to_string(kScheduleNone) +
                  ", updated_task=" + std::to_string(kUpdatedNone) + " where front_id=" + id +
                  " and schedule_task=" + std::to_string(kScheduleRestoreOrMove) +
                  " and updated_task=" + std::to_string(kUpdatedMove) + ";");
}

}  // namespace DataSyncItemMergeDetail

void DataSync::QueueRemoval(stAlbumFrontData& row) {
  using namespace DataSyncItemMergeDetail;
  AlbumProtocol::getInstance().PushDeleteTask(row);
  DeleteOneData(row, false);
  batchSqlList.push_back("delete from AlbumLocal where front_id= " + std::to_string(row._id) + ";");
  batchSqlList.push_back("delete from AlbumFront where metaId= " + SystemTool::SqlText::Literal(row.metaId) + ";");
}

int DataSync::IncMetaSyncHandle(stAlbumFrontData& front, stAlbumLocalData& local, bool& itemAdded,
                                bool& itemChanged) {
  using namespace DataSyncItemMergeDetail;
  if (!syncDb) return -1;
  syncDb->DebugFrontData("cloud", front);
  const int s = front.status;
  if (s < kItemStatusInAlbum || s > kItemStatusRemovedToo) {
    OLOG_ERROR(" status no supoort: status[%d]", s);
    return -1;
  }
  FlushIfWaiting(front.metaId);
  stAlbumFrontData row;
  const bool found = LookUp(*syncDb, front, row);
  if (Removed(s)) {
    if (found) QueueRemoval(row);
    return 0;
  }
  if (!found) {
    QueueNewItem(front, local);
    itemAdded = true;
    itemChanged = true;
    return 0;
  }
  if (!((row.status == s || row.user_status == s) && row.original_data == front.original_data)) itemChanged = true;
  if (MoveShown(row, front)) {
    QueueMoveMet(row, batchSqlList);
    row.user_action = kUserActionNone;
  }
  stAlbumFrontData frontChange;
  if (row.user_status != row.status && row.user_status != s) {
    // A status the user chose here that the cloud has not got yet stays.
    frontChange._id = row._id;
    frontChange.version = front.version;
    frontChange.modifiedTime = front.modifiedTime;
    frontChange.status = s;
    QueueFrontUpdate(*syncDb, frontChange, batchSqlList);
    return 0;
  }
  if (row.user_action == kUserActionMove) {
    frontChange._id = row._id;
    frontChange.version = front.version;
    frontChange.modifiedTime = front.modifiedTime;
    QueueFrontUpdate(*syncDb, frontChange, batchSqlList);
    return 0;
  }
  stAlbumLocalData localChange;
  if (UpdateLocalDbNew(row, front, local, frontChange, localChange) != 0) {
    OLOG_ERROR(" error frontId[%lld]", static_cast<long long>(row._id));
    return -1;
  }
  QueueFrontUpdate(*syncDb, frontChange, batchSqlList);
  const std::string localSql = syncDb->GetUpdateLocalSql(localChange);
  if (!localSql.empty()) batchSqlList.push_back(localSql);
  return 0;
}

bool DataSync::DropRemovedItem(stAlbumFrontData& front) {
  using namespace DataSyncItemMergeDetail;
  if (!syncDb || !Removed(front.status)) return false;
  FlushIfWaiting(front.metaId);
  std::vector<stAlbumFrontData> rows;
  syncDb->QueryFront("metaId=" + SystemTool::SqlText::Literal(front.metaId), rows, kLookupPage, kPageLength,
                     std::string());
  if (rows.empty()) return false;
  QueueRemoval(rows.front());
  return true;
}

int DataSync::FirstMetaSyncEqualHandle(stAlbumFrontData& front, stAlbumLocalData& local, bool tableHasRows) {
  using namespace DataSyncItemMergeDetail;
  if (!syncDb) return 0;
  // An item listed again before its insert ran is looked up once that insert has run.
  const unsigned long long flushes = flushSerial;
  FlushIfWaiting(front.metaId);
  if (!tableHasRows && flushSerial == flushes) {
    QueueNewItem(front, local);
    return 0;
  }
  stAlbumFrontData row;
  if (!LookUp(*syncDb, front, row)) {
    QueueNewItem(front, local);
    return 0;
  }
  if (row.metaId == row.original_data && IsLocalFileOk(row, local.md5)) {
    AdoptLocalItem(row, front, local);
    return 0;
  }
  if (MoveShown(row, front)) {
    std::vector<std::string> met;
    QueueMoveMet(row, met);
    syncDb->ExecBatchQuery(met);
    row.user_action = kUserActionNone;
  }
  const bool pending = row.version != front.version || row.user_action > 0 || row.user_sync > 0 ||
                       (row.user_status > 0 && row.user_status != row.status);
  if (!pending) return 0;
  const bool cloudNewer = row.version < front.version;
  const bool cloudTrashed = front.status == kItemStatusInTrash || front.status == kItemStatusInTrashToo;
  TaskPair pair = kNoPair;
  bool merge = cloudNewer;
  // A restore chosen here, not a row that is simply in an album: that would undo another
  // client's move to the trash.
  if (cloudTrashed && row.user_status == kItemStatusInAlbum && row.status != kItemStatusInAlbum) {
    pair = kRestorePair;
  } else if (row.user_status == kItemStatusRemoved) {
    front.user_status = front.status;
    merge = true;
  } else if (row.status == kItemStatusInAlbum && row.user_status == kItemStatusInTrashToo) {
    pair = kTrashPair;
  } else if (row.user_action == kUserActionMove) {
    pair = kMovePair;
  }
  if (merge) UpdateLocalDb(row, front, local);
  if (pair.schedule >= 0) WritePair(*syncDb, row._id, pair);
  return 0;
}

void DataSync::AdoptLocalItem(stAlbumFrontData& row, stAlbumFrontData& front, stAlbumLocalData& local) {
  using namespace DataSyncItemMergeDetail;
  stAlbumFrontData frontChange;
  stAlbumLocalData localChange;
  UpdateFrontData(row, front, frontChange, localChange);
  frontChange.user_action = kUserActionNone;
  frontChange.user_sync = 0;
  syncDb->UpdateFront(frontChange, false, true);
  std::vector<stAlbumLocalData> stored;
  syncDb->QueryLocal("front_id=" + std::to_string(row._id), stored, kLookupPage, kPageLength);
  if (stored.empty()) {
    local.front_id = row._id;
    syncDb->InsertLocal(local, true);
    return;
  }
  UpdateLocalData(stored.front(), local, localChange);
  localChange.front_id = row._id;
  const bool cloudTrashed = front.status == kItemStatusInTrash || front.status == kItemStatusInTrashToo;
  if (cloudTrashed && row.status == kItemStatusInAlbum) {
    localChange.schedule_task = kRestorePair.schedule;
    localChange.updated_task = kRestorePair.updated;
  } else if (front.status == kItemStatusInAlbum && row.user_status == kItemStatusInTrashToo) {
    localChange.schedule_task = kTrashPair.schedule;
    localChange.updated_task = kTrashPair.updated;
  }
  syncDb->UpdateLocal(localChange);
}

}  // namespace AlbumSpace
