/*
 * Reads an item's AlbumFront and AlbumLocal rows, picks one cloud request by the pair of
 * schedule_task and updated_task, and sends it through the task's client. The lookups passed to
 * the constructor fill in the move and trash requests. Once the cloud accepts, the marks and the
 * user action are cleared in one store call covering both rows. Failures are counted by Fail,
 * apart from a null task and a failed final write.
 */
#include "Plugins/GalleryWeave/Module/SyncUp/CloudModifyTask.h"

#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

namespace {

constexpr int kModifyFirstPage = 1;
constexpr int kModifyPageSize = 100;
// The metaID of the failure log before the item's AlbumLocal row was read.
const char* const kUndefinedMetaId = "undefined";

}  // namespace

// Returns false in every case so that Exec can return it directly. The store is tested here
// because Exec also comes this way when m_db is null. A count of 2 is stored as 3; a count of -1
// becomes 0 in the task and is not written.
bool CloudModifyTask::Fail(stQueueItem& task, const std::string& metaId) {
  const int before = task.renewTimes;
  task.renewTimes = before + 1;
  if (before >= 0 && m_db) {
    stAlbumLocalData row;
    row.front_id = task.recordId;
    row.renew_times = before + 1;
    m_db->UpdateLocal(row);
  }
  OLOG_ERROR("front_id[%lld] metaID[%s] faild", static_cast<long long>(task.recordId), metaId);
  return false;
}

bool CloudModifyTask::Exec(stQueueItem* task) {
  if (!task) return false;
  const long long id = static_cast<long long>(task->recordId);
  AlbumHttpReq* client = task->cloudClient;
  if (!client) {
    OLOG_ERROR("HttpReq empty id[%lld]", id);
    return Fail(*task, kUndefinedMetaId);
  }
  if (!m_db) return Fail(*task, kUndefinedMetaId);

  std::vector<stAlbumFrontData> fronts;
  // The id is a number, so the condition needs no quoting.
  m_db->QueryFront("_id=" + std::to_string(id), fronts, kModifyFirstPage, kModifyPageSize, std::string());
  if (fronts.empty()) return Fail(*task, kUndefinedMetaId);
  stAlbumFrontData item = fronts.front();
  // An item whose metaId still equals its local path has no id that the cloud would know.
  if (item.metaId == item.original_data) {
    // Never uploaded: the cloud has nothing to change.
    OLOG_ERROR("HttpReq metaId[%s]", item.metaId);
    return Fail(*task, kUndefinedMetaId);
  }
  std::vector<stAlbumLocalData> locals;
  m_db->QueryLocal("front_id=" + std::to_string(id), locals, kModifyFirstPage, kModifyPageSize);
  if (locals.empty()) return Fail(*task, kUndefinedMetaId);
  // Both marks have to fit together: kScheduleTrashOrRemove with kUpdatedMove, for example,
  // matches no branch, sends nothing and ends as a failure.
  const int schedule = locals.front().schedule_task;
  const int updated = locals.front().updated_task;

  bool accepted = false;
  if (schedule == kScheduleRestoreOrMove && updated == kUpdatedRestore) {
    long long newVersion = 0;
    accepted = client->RestoreFromTrashReq(item.metaId, item.version, newVersion);
    if (accepted)
      OLOG_INFO("[modify] Restore id[%lld] ok", id);
    else
      OLOG_ERROR("[modify] Restore id[%lld] faild", id);
  } else if (schedule == kScheduleRestoreOrMove && updated == kUpdatedMove) {
    stFileUpdateReq req;
    // False means that original_data names no folder; the task fails before a request is sent.
    if (!m_lookups.fillMetaUpdate(item, req)) return Fail(*task, item.metaId);
    // A move keeps the item's present status, whereas the trash branch sets its own.
    req.removeStatus = item.status;
    // Comes after fillMetaUpdate because it compares the album's bucket id with the one already in
    // req and may replace it.
    m_lookups.fillMetaUpdateAlbum(item, req);
    long long newVersion = 0;
    accepted = client->FileUpdateReq(req, newVersion);
    if (accepted)
      OLOG_INFO("[modify] move id[%lld] ok", id);
    else
      OLOG_ERROR("[modify] move id[%lld] faild", id);
  } else if (schedule == kScheduleTrashOrRemove && updated == kUpdatedTrash) {
    stFileUpdateReq req;
    if (!m_lookups.fillMetaUpdate(item, req)) return Fail(*task, item.metaId);
    req.removeStatus = kRemoveStatusTrash;
    // The lookup wants a non-const reference. Only the display name is looked up here, so the
    // bucket id stays the item's own.
    std::string folderId = item.folderId;
    req.clientBucketDisplayName = m_lookups.bucketDisplayName(folderId);
    accepted = client->MoveToTrashReq(req);
    if (accepted)
      OLOG_INFO("[modify] trash id[%lld] ok", id);
    else
      OLOG_ERROR("[modify] trash id[%lld] faild", id);
  } else if (schedule == kScheduleTrashOrRemove && updated == kUpdatedRemove) {
    accepted = client->RemovePermanentReq(item.metaId, item.version);
    if (accepted)
      OLOG_INFO("[folder] RemovedPermanentAble id[%lld] ok", id);
    else
      OLOG_ERROR("[folder] RemovedPermanentAble id[%lld] faild", id);
  } else {
    OLOG_ERROR("id[%lld] ScheduleTask[%d] UpdatedTask[%d]", id, schedule, updated);
  }
  // Also catches the pair that matched no branch, since accepted is still false then.
  if (!accepted) return Fail(*task, item.metaId);

  stAlbumLocalData local;
  local.front_id = task->recordId;
  local.schedule_task = kScheduleNone;
  local.updated_task = kUpdatedNone;
  stAlbumFrontData front;
  front._id = task->recordId;
  front.user_action = kUserActionNone;
  // The cloud now holds the status chosen here. Until the feed brings it, the row would still match
  // the analysis rule that armed this task, and a pass in between would send the change again.
  if (updated == kUpdatedTrash && item.user_status == kUserStatusMoveToTrash) front.status = kItemStatusInTrashToo;
  // This and the line above compare user_status as read before the request, and write a status
  // only when the user's wish matches the change just sent. Moves and permanent removals leave
  // front.status unset.
  if (updated == kUpdatedRestore && item.user_status == kUserStatusRestore) front.status = kItemStatusInAlbum;
  // A failed write leaves renewTimes as it was: the scheduler runs the task again within its cap.
  const bool written = m_db->UpdateLocalAndFront(local, front);
  if (written) OLOG_INFO("[front] update id[%lld]  ok", id);
  if (written) OLOG_INFO("front_id[%lld] metaID[%s] ok", id, item.metaId);
  return written;
}

}  // namespace AlbumSpace
