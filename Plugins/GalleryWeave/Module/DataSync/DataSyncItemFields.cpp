// The full merge of one cloud item into its matched row: the two difference builders, the move of
// the original when the cloud path changed, and the downloads that missing or outdated files need.
#include <cmath>

#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/IO/Directory.h"
#include "base/IO/File.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

namespace DataSyncItemFieldsDetail {

using DataSyncPaging::kPageLength;
using DataSyncPaging::kLookupPage;

// Leaves out untouched when both sides agree, so a change record keeps its initial value in the
// fields that did not differ.
template <typename T>
void CopyChanged(const T& local, const T& cloud, T& out) {
  if (cloud != local) out = cloud;
}

// The comparison is exact, with no tolerance. A NaN on either side counts as a change, even when
// both sides are NaN: 12.5 against 12.5 leaves out alone, while NaN against NaN writes NaN.
void CopyChangedCoordinate(double local, double cloud, double& out) {
  if (std::isnan(local) || std::isnan(cloud) || local != cloud) out = cloud;
}

// The retry count goes back to zero with the request, so the new download does not inherit the
// count of an earlier one.
void AskThumb(stAlbumLocalData& change) {
  change.schedule_task = kScheduleThumbDownload;
  change.updated_task = kUpdatedNone;
  change.renew_times = 0;
}

// Leaves schedule_task and updated_task alone, so an original can be asked for without disturbing
// what was chosen for the thumbnail.
void AskOriginal(stAlbumLocalData& change) {
  change.original_task = kOriginalDownload;
  change.renew_times = 0;
}

void AskBoth(stAlbumLocalData& change) {
  AskThumb(change);
  AskOriginal(change);
}

// Anything at the path: a file or a folder.
bool Occupied(const std::string& path) {
  // Testing for a file alone would let a folder of the same name pass as a free target.
  return SystemTool::IO::File::IsExisted(path) || SystemTool::IO::Directory::IsExisted(path);
}

}  // namespace DataSyncItemFieldsDetail

// Fills the two change records with what differs and leaves both input rows as they are. The
// files, however, are moved at once, before the caller has written or queued any row. On return
// the task fields of localChange are set only where a download was asked for; UpdateLocalData
// fills the rest.
void DataSync::UpdateFrontData(stAlbumFrontData& local, stAlbumFrontData& cloud, stAlbumFrontData& frontChange,
                               stAlbumLocalData& localChange) {
  using namespace DataSyncItemFieldsDetail;
  using SystemTool::IO::File;
  // The change records name their target by the stored row's id: _id for AlbumFront, front_id for
  // the AlbumLocal row that belongs to it.
  frontChange._id = local._id;
  localChange.front_id = local._id;
  CopyChanged(local.metaId, cloud.metaId, frontChange.metaId);
  CopyChanged(local.fileName, cloud.fileName, frontChange.fileName);
  CopyChanged(local.original_data, cloud.original_data, frontChange.original_data);
  CopyChanged(local.clientPathAlias, cloud.clientPathAlias, frontChange.clientPathAlias);
  CopyChanged(local.mediaFormat, cloud.mediaFormat, frontChange.mediaFormat);
  CopyChanged(local.mediaType, cloud.mediaType, frontChange.mediaType);
  CopyChanged(local.groupId, cloud.groupId, frontChange.groupId);
  CopyChanged(local.groupType, cloud.groupType, frontChange.groupType);
  CopyChanged(local.modifiedTime, cloud.modifiedTime, frontChange.modifiedTime);
  CopyChanged(local.duration, cloud.duration, frontChange.duration);
  CopyChanged(local.width, cloud.width, frontChange.width);
  CopyChanged(local.height, cloud.height, frontChange.height);
  CopyChanged(local.indexInGroup, cloud.indexInGroup, frontChange.indexInGroup);
  CopyChanged(local.md5, cloud.md5, frontChange.md5);
  CopyChanged(local.createTime, cloud.createTime, frontChange.createTime);
  CopyChanged(local.dimension, cloud.dimension, frontChange.dimension);
  CopyChanged(local.clientCreateTime, cloud.clientCreateTime, frontChange.clientCreateTime);
  CopyChanged(local.totalSize, cloud.totalSize, frontChange.totalSize);
  CopyChanged(local.orientation, cloud.orientation, frontChange.orientation);
  CopyChanged(local.version, cloud.version, frontChange.version);
  CopyChanged(local.extAttrMap, cloud.extAttrMap, frontChange.extAttrMap);
  CopyChangedCoordinate(local.longitude, cloud.longitude, frontChange.longitude);
  CopyChangedCoordinate(local.latitude, cloud.latitude, frontChange.latitude);
  CopyChanged(local.geoHash, cloud.geoHash, frontChange.geoHash);
  CopyChanged(local.folderId, cloud.folderId, frontChange.folderId);
  CopyChanged(local.clientPathMode, cloud.clientPathMode, frontChange.clientPathMode);
  CopyChanged(local.clientBucketId, cloud.clientBucketId, frontChange.clientBucketId);
  CopyChanged(local.status, cloud.status, frontChange.status);
  CopyChanged(local.label_type, cloud.label_type, frontChange.label_type);
  CopyChanged(local.label_name, cloud.label_name, frontChange.label_name);
  // These three are taken over even when equal, so a merge replaces the row's own pending action.
  // A caller that must keep a pending move has to return before merging, as IncMetaSyncHandle
  // does; AdoptLocalItem overwrites user_action and user_sync afterwards.
  frontChange.user_action = cloud.user_action;
  frontChange.user_sync = cloud.user_sync;
  frontChange.user_status = cloud.user_status;

  // No file operation and no download for a path that leaves the album folder.
  const std::string& dir = local.save_dir;
  std::string oldPath;
  std::string newPath;
  std::string thumbPath;
  // All three paths are built under the stored row's save_dir, the new one too. A path may be used
  // only when its flag is true.
  const bool oldOk = SystemTool::IO::JoinInsideFolder(dir, local.original_data, oldPath);
  const bool newOk = SystemTool::IO::JoinInsideFolder(dir, cloud.original_data, newPath);
  const bool thumbOk = SystemTool::IO::JoinInsideFolder(dir, local.thumb_data, thumbPath);
  // The field differences above are already in frontChange at this point; only the file work below
  // is skipped.
  if (!newOk) {
    OLOG_ERROR("original_data outside the album folder [%s], no file moved", cloud.original_data);
    return;
  }
  // A move never replaces what lies at the new path: that may be another item's original.
  if (local.fileName != cloud.fileName && oldOk && File::IsExisted(oldPath) && !Occupied(newPath))
    File::Rename(oldPath, newPath);
  // The rename above may already have done the move. With a.jpg becoming b.jpg in the same folder,
  // b.jpg is now occupied and the first branch has nothing left to do. If the file is still at the
  // old path, the second branch creates the missing folder and moves it.
  if (local.original_data != cloud.original_data) {
    if (Occupied(newPath)) {
      // The original is already where the cloud puts it.
    } else if (oldOk && File::IsExisted(oldPath)) {
      const std::string folder = SystemTool::IO::Directory::GetDirBy(newPath);
      if (!SystemTool::IO::Directory::IsExisted(folder) && !SystemTool::IO::Directory::Create(folder, true)) {
        // The original stays at its old path, and no download is asked for here.
        OLOG_ERROR(" createdir %s faild", folder);
        return;
      }
      File::Rename(oldPath, newPath);
    } else {
      // The original is at neither path, so it has to be fetched. The thumbnail is fetched along
      // with it only if its own file is missing or its path is unusable.
      if (!thumbOk || !File::IsExisted(thumbPath)) AskThumb(localChange);
      AskOriginal(localChange);
    }
    frontChange.original_data = cloud.original_data;
    return;
  }
  // Reached only when the cloud path equals the stored one, so the checks are for files missing
  // from where the row says they are.
  if (!thumbOk || !File::IsExisted(thumbPath)) AskThumb(localChange);
  if (!oldOk || !File::IsExisted(oldPath)) AskOriginal(localChange);
}

// Adds the AlbumLocal differences to the record that UpdateFrontData has already worked on, so
// downloads asked for there are kept.
void DataSync::UpdateLocalData(stAlbumLocalData& stored, stAlbumLocalData& cloudLocal, stAlbumLocalData& localChange) {
  using namespace DataSyncItemFieldsDetail;
  CopyChanged(stored.image_id, cloudLocal.image_id, localChange.image_id);
  CopyChanged(stored.bucket_id, cloudLocal.bucket_id, localChange.bucket_id);
  CopyChanged(stored.md5, cloudLocal.md5, localChange.md5);
  CopyChanged(stored.is_slimmed, cloudLocal.is_slimmed, localChange.is_slimmed);
  CopyChanged(stored.camera_refocus, cloudLocal.camera_refocus, localChange.camera_refocus);
  CopyChanged(stored.live_photo, cloudLocal.live_photo, localChange.live_photo);
  CopyChanged(stored.is_live_photo, cloudLocal.is_live_photo, localChange.is_live_photo);
  CopyChanged(stored.clientCreateTime, cloudLocal.clientCreateTime, localChange.clientCreateTime);
  CopyChanged(stored.md5_version, cloudLocal.md5_version, localChange.md5_version);
  CopyChanged(stored.data_url, cloudLocal.data_url, localChange.data_url);
  CopyChanged(stored.need_as_part, cloudLocal.need_as_part, localChange.need_as_part);
  CopyChanged(stored.part_size, cloudLocal.part_size, localChange.part_size);
  CopyChanged(stored.pre_download_result, cloudLocal.pre_download_result, localChange.pre_download_result);
  CopyChanged(stored.data2, cloudLocal.data2, localChange.data2);
  CopyChanged(stored.damaged, cloudLocal.damaged, localChange.damaged);
  CopyChanged(stored.data4, cloudLocal.data4, localChange.data4);
  CopyChanged(stored.extData1, cloudLocal.extData1, localChange.extData1);
  CopyChanged(stored.extData2, cloudLocal.extData2, localChange.extData2);
  CopyChanged(stored.extData3, cloudLocal.extData3, localChange.extData3);
  CopyChanged(stored.extData4, cloudLocal.extData4, localChange.extData4);
  CopyChanged(stored.extData5, cloudLocal.extData5, localChange.extData5);
  // A different md5 means different content, so both files are fetched again even if copies exist
  // on disk.
  if (stored.md5 != cloudLocal.md5) AskBoth(localChange);
  // A negative task is one that no step has chosen. If only the original was asked for,
  // original_task stays a download while schedule_task and updated_task become an explicit none.
  if (localChange.schedule_task < 0) localChange.schedule_task = kScheduleNone;
  if (localChange.updated_task < 0) localChange.updated_task = kUpdatedNone;
  if (localChange.original_task < 0) localChange.original_task = kOriginalNone;
}

namespace {

// The merge shared by the batched and the immediate form; false when the item has no AlbumLocal
// row (frontChange is complete by then).
bool MergeMatched(DataSync& engine, SyncDb& db, stAlbumFrontData& local, stAlbumFrontData& cloud,
                  stAlbumLocalData& cloudLocal, stAlbumFrontData& frontChange, stAlbumLocalData& localChange,
                  bool writeFrontNow, const char* missingLog) {
  using namespace DataSyncItemFieldsDetail;
  AlbumProtocol& protocol = AlbumProtocol::getInstance();
  // The stored row is pushed as a delete task at most once, even when both its status and its path
  // differ.
  if (local.status != cloud.status) {
    OLOG_INFO(" LocalStatus[%d] CloudStatus[%d]", local.status, cloud.status);
    protocol.PushDeleteTask(local);
  } else if (local.original_data != cloud.original_data) {
    OLOG_INFO(" LocalData[%s] CloudData[%s]", local.original_data, cloud.original_data);
    protocol.PushDeleteTask(local);
  }
  // The cloud record takes the stored row's id before it is handed on as a new task.
  cloud._id = local._id;
  protocol.PushNewTask(cloud);
  engine.UpdateFrontData(local, cloud, frontChange, localChange);
  // The immediate form writes AlbumFront before looking for the AlbumLocal row, so this update
  // stands even if the lookup finds nothing.
  if (writeFrontNow) db.UpdateFront(frontChange, false, true);
  std::vector<stAlbumLocalData> rows;
  db.QueryLocal("front_id=" + std::to_string(local._id), rows, kLookupPage, kPageLength);
  if (rows.empty()) {
    OLOG_ERROR(missingLog, static_cast<long long>(local._id));
    return false;
  }
  engine.UpdateLocalData(rows.front(), cloudLocal, localChange);
  localChange.front_id = local._id;
  std::string path;
  if (SystemTool::IO::JoinInsideFolder(local.save_dir, cloud.original_data, path)) {
    // The check uses the cloud's fields but the thumbnail name held in the stored row.
    stAlbumFrontData check = cloud;
    check.thumb_data = local.thumb_data;
    // Runs after UpdateFrontData, so an original that was just moved is looked for at its new
    // place. It also has to follow UpdateLocalData: a failed check replaces the none values set
    // there with downloads.
    if (!engine.IsLocalFileOk(check, cloud.md5)) AskBoth(localChange);
  }
  return true;
}

}  // namespace

// Writes nothing to the store: the caller turns both change records into statements for its batch.
// File moves and protocol tasks have already happened by then, even when the result is -2.
int DataSync::UpdateLocalDbNew(stAlbumFrontData& local, stAlbumFrontData& cloud, stAlbumLocalData& cloudLocal,
                               stAlbumFrontData& frontChange, stAlbumLocalData& localChange) {
  if (!syncDb) return -2;
  return MergeMatched(*this, *syncDb, local, cloud, cloudLocal, frontChange, localChange, false,
                      " Query front_id[%lld] faild")
             ? 0
             : -2;
}

// Writes the two tables separately, not in one transaction. A result of -2 means there is no
// store, or the item has no AlbumLocal row; in the second case its AlbumFront update has already
// been issued.
int DataSync::UpdateLocalDb(stAlbumFrontData& local, stAlbumFrontData& cloud, stAlbumLocalData& cloudLocal) {
  if (!syncDb) return -2;
  stAlbumFrontData frontChange;
  stAlbumLocalData localChange;
  if (!MergeMatched(*this, *syncDb, local, cloud, cloudLocal, frontChange, localChange, true,
                    " Query front_id[%lld]"))
    return -2;
  syncDb->UpdateLocal(localChange);
  return 0;
}

}  // namespace AlbumSpace
