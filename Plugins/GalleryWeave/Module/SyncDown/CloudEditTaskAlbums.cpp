// The album edits of the High queue: creation, removal and renaming of one album in the cloud.
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/SyncDb/AlbumCounts.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDown/CloudEditTask.h"
#include "base/IO/JsonDocument.h"
#include "base/Sync/ISyncController.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"

namespace AlbumSpace {

namespace {

const char* const kAddAlbumIndexKey = "index";
const char* const kAddAlbumReplyOk = "ok";
constexpr int kAddAlbumReplyCode = 0;

}  // namespace

// An unusable exdata and a missing position give different answers. Empty text, broken JSON and
// non-objects give -1, an object without an integer "index" gives 0, and {"index":3} gives 3.
long long CloudEditTask::AlbumIndex(const std::string& exdata) {
  if (exdata.empty()) return kNoIndex;
  std::string error;
  SystemTool::IO::JsonDocument doc = SystemTool::IO::JsonDocument::FromJson(exdata, error);
  // Parse errors are reported through the string, so it is checked before the document is asked
  // anything.
  if (!error.empty()) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "AlbumInfo data error[%s]", error);
    return kNoIndex;
  }
  // A number, a text or a list names no position.
  if (!doc.IsObject()) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "AlbumInfo data error[%s]", std::string("not an object"));
    return kNoIndex;
  }
  if (!doc.IsContain(kAddAlbumIndexKey)) return 0;
  const SystemTool::IO::JsonDocument index = doc.GetKeyValue(kAddAlbumIndexKey);
  // Only an integer is taken: {"index":"2"} holds a text and therefore gives 0.
  return index.IsLongLong() ? index.ToLongLong() : 0;
}

// Reads the album's row and passes it to the handler for the command. The handlers only return
// false on failure; counting it is left to this method, so each failed run is counted once.
bool CloudEditTask::AlbumExec(stQueueItem& task, AlbumHttpReq& client) {
  const long long id = static_cast<long long>(task.recordId);
  std::vector<stAlbumFolderData> albums;
  m_db->QueryFolder("_id=" + std::to_string(id), albums, kFirstPage, kPageRows);
  if (albums.empty()) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[folder] id[%lld]", id);
    return AlbumFail(task);
  }
  // A reference into albums, so the list must stay alive and unchanged until the handler returns.
  // It also keeps the row as it was before the edit, which AlbumJobLeftUndone needs.
  const stAlbumFolderData& album = albums.front();
  bool ok = false;
  if (task.cmd == AlbumMsg::ADD_ALBUM)
    ok = AddAlbum(task, client, album);
  else if (task.cmd == AlbumMsg::DELETE_ALBUM)
    ok = DeleteAlbum(task, client, album);
  else
    ok = RenameAlbum(task, client, album);
  return ok ? true : AlbumFail(task);
}

// Creation is answered at once with the new folder id, so there is no job to follow. An accepted
// request without an id is still a failure, and the row then keeps its pending mark.
bool CloudEditTask::AddAlbum(stQueueItem& task, AlbumHttpReq& client, const stAlbumFolderData& album) {
  const long long id = static_cast<long long>(task.recordId);
  const long long index = AlbumIndex(task.exdata);
  std::string folderId;
  if (!client.CreateFolderReq(album.folderName, album.clientPath, album.clientBucketId, album.clientPathMode,
                              album.clientBucketDisplayName, folderId, false, index)) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[folder] id[%lld] faild", id);
    return false;
  }
  if (folderId.empty()) {
    // Without the cloud's id the album cannot be told apart from one never created.
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[folder] id[%lld] no folderId faild", id);
    return false;
  }
  // The id is stored before the reply goes out and before the albums are counted, so both follow
  // the updated row.
  MarkAlbumDone(task.recordId, folderId);
  // Without a controller only this reply is left out; the album is created and its row updated all
  // the same. The reply carries the task id and the row id, so the receiver can match it to its
  // request.
  if (m_controller) {
    const std::string reply = Tool::BuildMsg(task.cmd, Tool::kAlbumModuleId, kAddAlbumReplyOk, kAddAlbumReplyCode,
                                             static_cast<long long>(task.taskId), {id}, folderId);
    m_controller->SendMsg(reply, false, false);
  }
  AlbumProtocol::getInstance().ReportAlbumNumber(m_controller, ComputerAlbumCount(m_db));
  OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, "[folder] id[%lld] folderId[%s] CreateFolder ok", id, folderId);
  return true;
}

// The pending mark is cleared once the cloud accepts the removal, before the job is polled, and is
// put back only if the job proves to have changed nothing. A refused request returns earlier and
// leaves the mark alone.
bool CloudEditTask::DeleteAlbum(stQueueItem& task, AlbumHttpReq& client, const stAlbumFolderData& album) {
  const long long id = static_cast<long long>(task.recordId);
  std::vector<stDeleteFolderReq> folders(1);
  folders[0].folderId = album.folderId;
  folders[0].version = album.version;
  std::string jobId;
  if (!client.RemoveFolderReq(folders, jobId)) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[folder] delete id[%lld] faild", id);
    return false;
  }
  MarkAlbumDone(task.recordId, std::string());
  std::vector<stMetaDataItem> done;
  // Three endings follow: finished with entries succeeds, finished with an empty list restores the
  // mark and fails, and unfinished counts as success because the job may still run.
  const bool finished = WaitForJob(task, client, jobId, kDeleteAlbumTexts, done);
  if (AlbumJobLeftUndone(finished, done, album)) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[folder] delete id[%lld] faild", id);
    return false;
  }
  OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, "[folder] delete id[%lld] ok", id);
  return true;
}

// Follows the same course as the removal. The name sent is the one already in the local row, so
// the rename must have been stored there before the task runs.
bool CloudEditTask::RenameAlbum(stQueueItem& task, AlbumHttpReq& client, const stAlbumFolderData& album) {
  const long long id = static_cast<long long>(task.recordId);
  std::string jobId;
  if (!client.RenameFolderReq(album.folderId, album.folderName, album.clientPath, album.clientBucketId, jobId,
                              album.version)) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[folder] rename id[%lld] faild", id);
    return false;
  }
  // album was read earlier and still holds the old userStatus, so clearing the mark in the table
  // does not lose it.
  MarkAlbumDone(task.recordId, std::string());
  std::vector<stMetaDataItem> done;
  const bool finished = WaitForJob(task, client, jobId, kRenameAlbumTexts, done);
  if (AlbumJobLeftUndone(finished, done, album)) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[folder] rename id[%lld] faild", id);
    return false;
  }
  OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, "[folder] rename id[%lld] ok", id);
  return true;
}

// Called when the cloud accepts the edit, not when its job ends, so the mark is already gone
// during a long poll. Only creation has a folder id to pass; the other two edits give an empty
// one.
void CloudEditTask::MarkAlbumDone(std::int64_t id, const std::string& folderId) {
  stAlbumFolderData row;
  row._id = id;
  row.folderId = folderId;
  row.userStatus = kFolderUserNone;
  m_db->UpdateFolder(row, false);
}

// True means the edit did not happen and the caller must fail. A finished job with one entry gives
// false, a finished job with none gives true, and an unfinished job gives false whatever the list
// holds.
bool CloudEditTask::AlbumJobLeftUndone(bool finished, const std::vector<stMetaDataItem>& done,
                                       const stAlbumFolderData& album) {
  // A job that gave up or was stopped may yet have run; one that finished with an empty list did
  // not (the album's version was older than the cloud's), and the background album pass is to
  // send the change again.
  if (!finished || !done.empty()) return false;
  stAlbumFolderData row;
  row._id = album._id;
  // The mark comes from the record read before MarkAlbumDone cleared it, which makes the album's
  // row pending again with the same kind of change.
  row.userStatus = album.userStatus;
  m_db->UpdateFolder(row, false);
  return true;
}

// Raises the count in the task alone. Unlike PictureEnd it writes no row and sends no notice, so
// it also works when there is no client or database.
bool CloudEditTask::AlbumFail(stQueueItem& task) {
  ++task.renewTimes;
  return false;
}

}  // namespace AlbumSpace
