/*
 * Uploads one queued item: it announces the item to the cloud, stores the reply, sends the
 * thumbnail if asked, then sends the original whole or in parts. The reply supplies the metaId,
 * the upload address and the part count for the later steps, so the announcement has to come
 * first. SucceedTask clears the marks and FailTask counts the try; a failure after the
 * announcement also aborts the upload, unless the cloud already had the file. Initialize must have
 * succeeded, because without a store the upload returns false at once.
 */
#include "Plugins/GalleryWeave/Module/SyncUp/SyncUp.h"

#include <climits>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/IO/File.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

namespace {

constexpr int kFailureNotice = 5;
// The exdata of a task fed from the store outside an account switch.
const char* const kExdataStoreFed = "1";

// Ids are integers, so these conditions can be joined as text without quoting.
std::string ByIdCondition(std::int64_t id) { return "_id=" + std::to_string(id); }
std::string ByFrontIdCondition(std::int64_t id) { return "front_id=" + std::to_string(id); }

}  // namespace

// On a null argument neither member changes, so an earlier setup stays in force.
bool SyncUp::Initialize(ISyncController* controller, SyncDb* db) {
  if (!controller || !db) {
    OLOG_ERROR("Controller or SyncDb is empty");
    return false;
  }
  m_controller = controller;
  m_db = db;
  return true;
}

// Reads digits up to the first other character: "12ab" gives 12, while "" and "-3" give 0.
int SyncUp::LeadingNumber(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most INT_MAX before the next multiplication and
    // cannot overflow long long.
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

// On false, path still receives the plain joined text, but only for the caller's log. Callers test
// the result before they look at the file, and must keep that order.
bool SyncUp::ItemFile(const stAlbumFrontData& row, const std::string& relative, std::string& path) const {
  if (SystemTool::IO::JoinInsideFolder(row.save_dir, relative, path)) return true;
  OLOG_ERROR("id[%lld] path outside its folder [%s]", static_cast<long long>(row._id), relative);
  path = row.save_dir + relative;
  return false;
}

// Reads the row anew, because the user may have chosen something else while the upload ran.
// Callers clear user_action only when this is true, which keeps a newer choice.
bool SyncUp::IsResetUserCction(std::int64_t id) {
  if (!m_db) return false;
  std::vector<stAlbumFrontData> rows;
  m_db->QueryFront(ByIdCondition(id), rows, kFirstPage, kPageSize, std::string());
  return !rows.empty() && rows.front().user_action == kUserActionUpload;
}

bool SyncUp::MoveToTrash(AlbumHttpReq* client, const std::string& metaId, std::int64_t version, std::int64_t id) {
  if (!client) return false;
  stFileUpdateReq req;
  req.metaId = metaId;
  req.version = version;
  req.removeStatus = kRemoveStatusTrash;
  if (client->MoveToTrashReq(req)) {
    OLOG_INFO("[modify] trash id[%lld] ok", static_cast<long long>(id));
    return true;
  }
  OLOG_ERROR("[modify] trash id[%lld] faild", static_cast<long long>(id));
  return false;
}

// The stop flag is set again after the request, so FailTask, which runs next, still sees the stop.
void SyncUp::AbortUpload(AlbumHttpReq* client, const std::string& metaId) {
  // A stop must not swallow the abort: the flag is lifted for this one request.
  if (client->IsStopDownload()) {
    client->StopDownload(false);
    client->AbortUploadReq(metaId);
    client->StopDownload(true);
  } else {
    client->AbortUploadReq(metaId);
  }
}

// trashVersion is the reply's version when the cloud already had the file, otherwise the version
// that the original's upload returned. A failed move to the trash is only logged, and the upload
// still counts as done.
bool SyncUp::SucceedTask(stQueueItem* task, AlbumHttpReq* client, const stPreUploadResp& resp, int userStatus,
                         std::int64_t trashVersion) {
  // Only a copy the cloud shows in an album goes to the recycle bin the user asked for.
  if ((resp.status == kItemStatusNew || resp.status == kItemStatusInAlbum) && UserWantsTrash(userStatus))
    MoveToTrash(client, ReplyMetaId(resp), trashVersion, task->recordId);
  stAlbumLocalData local;
  local.front_id = task->recordId;
  local.schedule_task = kScheduleNone;
  local.updated_task = kUpdatedNone;
  // Resets the count that FailTask built up over earlier tries.
  local.renew_times = 0;
  m_db->UpdateLocal(local);
  OLOG_INFO("file is upload id[%lld] ok", static_cast<long long>(task->recordId));
  return true;
}

// Uses client and m_db without testing them, so UploadTaskExec calls it only after checking both.
bool SyncUp::FailTask(stQueueItem* task, AlbumHttpReq* client) {
  const int before = task->renewTimes;
  task->renewTimes = before + 1;
  if (before >= 0) {
    stAlbumLocalData local;
    local.front_id = task->recordId;
    local.renew_times = before + 1;
    m_db->UpdateLocal(local);
  }
  OLOG_ERROR("file is upload id[%lld] faild", static_cast<long long>(task->recordId));
  // A stopped upload counts as a failed try but sends no failure notice.
  if (!client->IsStopDownload()) {
    stSyncProcessNotify notify;
    notify.NeedNotify = true;
    notify.process = kFailureNotice;
    notify.NotifyType = 0;
    AlbumProtocol::getInstance().SyncProcessNotify(notify, m_controller, false);
  }
  return false;
}

bool SyncUp::UploadTaskExec(stQueueItem* task) {
  if (!task) return false;
  AlbumHttpReq* client = task->cloudClient;
  if (!client) {
    OLOG_ERROR("HttpReq empty id[%lld]", static_cast<long long>(task->recordId));
    return false;
  }
  if (!m_db) return false;
  const std::int64_t id = task->recordId;

  std::vector<stAlbumFrontData> fronts;
  m_db->QueryFront(ByIdCondition(id), fronts, kFirstPage, kPageSize, std::string());
  if (fronts.empty()) {
    OLOG_ERROR("front[%lld]", static_cast<long long>(id));
    return FailTask(task, client);
  }
  const stAlbumFrontData front = fronts.front();
  const int userStatus = front.user_status;
  std::string folderId = front.folderId;
  std::vector<stAlbumLocalData> locals;
  m_db->QueryLocal(ByFrontIdCondition(id), locals, kFirstPage, kPageSize);

  stPreUploadResp resp;
  std::string data;
  bool announced = false;
  // A saved result from an earlier announcement is turned back into a request. Otherwise
  // original_media serves as the body; if a local row exists and that text is empty too, there is
  // nothing to announce and the task fails.
  if (!locals.empty() && !locals.front().pre_download_result.empty()) {
    stPreUploadReq req;
    GetPreUploadJsonData(req, locals.front().pre_download_result);
    // The album id of the current front row replaces the one in the saved result.
    req.folderId = folderId;
    announced = client->PreUploadReqFromData(req, resp, data);
  } else if (!locals.empty() && front.original_media.empty()) {
    OLOG_ERROR("originalMedia PreDownloadResult empty");
    return FailTask(task, client);
  } else {
    // front is const, so PerfectFolderId works on a copy of the body.
    std::string body = front.original_media;
    PerfectFolderId(body, front.original_data, id, folderId);
    announced = client->PreUploadReqFromJson(body, resp, data);
  }
  const std::string metaId = ReplyMetaId(resp);
  if (!announced) {
    OLOG_ERROR("preUpload Meta[%s] faild", metaId);
    return FailTask(task, client);
  }
  OLOG_INFO("preUpload Meta[%s] ok", metaId);
  // The reply is stored before any transfer starts, so it is on record even if the upload breaks
  // off.
  UpdateFrontData(id, resp, LeadingNumber(task->exdata));
  std::int64_t trashVersion = resp.version;
  // The last argument says whether the item already had a local row.
  UpdateLocalData(id, data, resp, !locals.empty());

  // The abort comes first, since FailTask only counts the try and sends the notice.
  auto failWithAbort = [&] {
    AbortUpload(client, metaId);
    return FailTask(task, client);
  };

  if (client->SetStsTokenBean(false) < 0) return failWithAbort();

  std::int64_t thumbVersion = 0;
  if (resp.needCreateThumb) {
    std::string thumbPath;
    // A missing thumbnail file ends the task, whereas using up the attempts below does not: the
    // code goes on to the original with thumbVersion still 0.
    if (!ItemFile(front, front.thumb_data, thumbPath) || !SystemTool::IO::File::IsExisted(thumbPath)) {
      OLOG_ERROR("ThumbPath[%s] no exist!", thumbPath);
      return failWithAbort();
    }
    for (int attempt = 0; attempt < kThumbAttempts; ++attempt) {
      if (UploadThumbToSever(client, thumbPath, metaId, resp.uploadUrl, thumbVersion)) {
        OLOG_INFO("thumb upload Meta[%s] ok", metaId);
        break;
      }
      OLOG_ERROR("thumb upload Meta[%s] faild", metaId);
    }
  }

  // The cloud already has the original, so no file is sent. Only a thumbnail sent just now brings
  // a new version, which has to reach the row before the task succeeds.
  if (!resp.needUpload && resp.uploaded) {
    OLOG_INFO("file is uploaded Meta[%s] ok", metaId);
    if (thumbVersion <= 0) return SucceedTask(task, client, resp, userStatus, trashVersion);
    stAlbumFrontData row;
    row._id = id;
    row.version = thumbVersion;
    if (IsResetUserCction(id)) row.user_action = kUserActionNone;
    if (!m_db->UpdateFront(row, false, true)) return FailTask(task, client);
    return SucceedTask(task, client, resp, userStatus, trashVersion);
  }

  std::string filePath;
  if (!ItemFile(front, front.original_data, filePath) || !SystemTool::IO::File::IsExisted(filePath)) {
    OLOG_ERROR("originalPath[%s] no exist!", filePath);
    return failWithAbort();
  }
  std::int64_t fileVersion = 0;
  bool sent = false;
  for (int attempt = 0; attempt < kFileAttempts && !sent; ++attempt) {
    // A part count of 0 or 1 sends the file in one piece, 2 or more in parts.
    sent = resp.partsCount < 2 ? UploadNormalToServer(client, filePath, resp, fileVersion)
                               : UploadRangeToServer(client, filePath, resp, fileVersion);
    if (sent) break;
    // The file may have been moved or the row deleted during the failed try, so the path is built
    // again from a fresh row. This also runs after the last attempt.
    std::vector<stAlbumFrontData> fresh;
    m_db->QueryFront(ByIdCondition(id), fresh, kFirstPage, kPageSize, std::string());
    if (fresh.empty()) {
      OLOG_ERROR("id[%lld] no exist!", static_cast<long long>(id));
      return failWithAbort();
    }
    if (!ItemFile(fresh.front(), fresh.front().original_data, filePath) ||
        !SystemTool::IO::File::IsExisted(filePath)) {
      OLOG_ERROR("originalPath[%s] no exist!", filePath);
      return failWithAbort();
    }
  }
  if (!sent) return failWithAbort();

  // The upload gave the cloud copy a new version, and a move to the trash must name that one
  // instead of the reply's.
  trashVersion = fileVersion;
  // Only a task fed from the store writes the new version here; with other exdata, such as during
  // an account switch, the row is left alone.
  if (task->exdata == kExdataStoreFed) {
    stAlbumFrontData row;
    row._id = id;
    row.version = fileVersion;
    if (IsResetUserCction(id)) row.user_action = kUserActionNone;
    if (!m_db->UpdateFront(row, false, true)) return failWithAbort();
  }
  return SucceedTask(task, client, resp, userStatus, trashVersion);
}

}  // namespace AlbumSpace
