// The rules that merge one cloud item into the store: the lookup of its local row, the incremental
// decision (insert, delete, merge, or keep a pending local edit) and the full-resync pairing.
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

namespace DataSyncItemMergeDetail {

constexpr int kLookupPage = 1;
constexpr int kPageLength = 100;
constexpr int kInAlbum = 2;
constexpr int kTrashLast = 4;
constexpr int kRemoved = 5;
constexpr int kRemovedToo = 6;

std::string Quoted(const std::string& text) { return "'" + Tool::TransferredStrForSql(text) + "'"; }

bool Removed(int status) { return status == kRemoved || status == kRemovedToo; }

// The newest row that is the cloud item, the same item still waiting for its upload, or (unless
// the cloud removed it) the item at the same path; false when there is none.
bool LookUp(SyncDb& db, const stAlbumFrontData& cloud, stAlbumFrontData& row) {
  std::string condition = "metaId=" + Quoted(cloud.metaId) + " or metaId=" + Quoted(cloud.original_data);
  if (!Removed(cloud.status)) condition += " or original_data=" + Quoted(cloud.original_data);
  std::vector<stAlbumFrontData> rows;
  db.QueryFront(condition, rows, kLookupPage, kPageLength, std::string());
  if (rows.empty()) return false;
  row = rows.front();
  return true;
}

}  // namespace DataSyncItemMergeDetail

int DataSync::IncMetaSyncHandle(stAlbumFrontData& front, stAlbumLocalData& local, bool& itemAdded,
                                bool& itemChanged) {
  using namespace DataSyncItemMergeDetail;
  if (!syncDb) return -1;
  syncDb->DebugFrontData("cloud", front);
  const int s = front.status;
  if (s < kInAlbum || s > kRemovedToo) {
    OLOG_ERROR(" status no supoort: status[%d]", s);
    return -1;
  }
  FlushIfWaiting(front.metaId);
  stAlbumFrontData row;
  const bool found = LookUp(*syncDb, front, row);
  if (Removed(s)) {
    if (!found) return 0;
    AlbumProtocol::getInstance().PushDeleteTask(row);
    DeleteOneData(row, false);
    batchSqlList.push_back("delete from AlbumLocal where front_id= " + std::to_string(row._id) + ";");
    batchSqlList.push_back("delete from AlbumFront where metaId= " + Quoted(row.metaId) + ";");
    return 0;
  }
  if (!found) {
    QueueNewItem(front, local);
    itemAdded = true;
    itemChanged = true;
    return 0;
  }
  OLOG_ERROR(" no merge for a known item yet frontId[%lld]", row._id);
  return -1;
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
  return 0;
}

}  // namespace AlbumSpace
