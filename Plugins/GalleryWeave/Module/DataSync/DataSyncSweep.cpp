// After a full item resync whose listing reached its end: the rows the cloud did not list are
// collected first, then each is queued for upload while its files allow it, or dropped.
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/IO/File.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

namespace DataSyncSweepDetail {

using DataSyncPaging::kPageLength;
}  // namespace DataSyncSweepDetail

int DataSync::LocalCompareCloudMeta() {
  using namespace DataSyncSweepDetail;
  if (!syncDb) return -1;
  // Collected before anything changes, so deletions move no row past the pages.
  std::vector<stAlbumFrontData> unlisted;
  for (int page = 1;; ++page) {
    std::vector<stAlbumFrontData> rows;
    syncDb->QueryFront(std::string(), rows, page, kPageLength, std::string());
    if (rows.empty()) break;
    for (stAlbumFrontData& row : rows) {
      bool failed = false;
      if (syncDb->IsExistTempMetaItem(row.metaId, &failed)) continue;
      if (failed) {
        OLOG_ERROR("AlbumTempMeta lookup failed for metaId[%s], no sweep", row.metaId);
        return -1;
      }
      unlisted.push_back(row);
    }
  }
  int result = -1;
  for (stAlbumFrontData& row : unlisted) {
    bool keep = false;
    if (row.metaId == row.original_data) {
      // A picture added here stays while its original does; the upload brings the rest.
      std::string original;
      keep = SystemTool::IO::JoinInsideFolder(row.save_dir, row.original_data, original) &&
             SystemTool::IO::File::IsExisted(original);
    } else {
      keep = IsLocalFileOk(row, row.md5);
    }
    if (keep) {
      stAlbumLocalData change;
      change.front_id = row._id;
      change.schedule_task = kScheduleUpload;
      change.updated_task = kUpdatedNone;
      syncDb->UpdateLocal(change);
      result = 0;
      continue;
    }
    OLOG_INFO("not listed by the cloud, dropped metaId[%s]", row.metaId);
    syncDb->DeleteFront(row.metaId);
    syncDb->DeleteLocal(row._id);
  }
  return result;
}

}  // namespace AlbumSpace
