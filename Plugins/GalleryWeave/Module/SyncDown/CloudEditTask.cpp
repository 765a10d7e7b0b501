/*
 * Carries out one queued picture edit against the cloud and records the outcome in the local
 * database, passing album edits on to AlbumExec. Exec checks the client and the database, reads
 * the item's rows and keeps its metaId and version in members that later steps rely on, so the
 * handlers must run after it. Deletions and moves start a cloud job that WaitForJob polls, while
 * restores and meta updates get their new version at once; both kinds write versions back through
 * SyncDown. Picture edits end in PictureEnd, which clears the pending marks or counts the failure.
 */
#include "Plugins/GalleryWeave/Module/SyncDown/CloudEditTask.h"

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "base/CellParse.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/SqlStatement.h"

namespace AlbumSpace {

namespace {

// A MOVE_PIC with this exdata is sent as a meta update, which answers at once; with other exdata
// it becomes a move job that has to be polled.
const char* const kMoveAsMetaUpdateExdata = "1";
// The user_status condition limits the change to rows still marked as moving to the trash. A row
// the user has marked otherwise while the job ran keeps its status.
const char* const kMarkTrashedSql = "UPDATE AlbumFront SET status=? where metaId=? and user_status=?;";

// The answer selects the way of failing as well as the handler: album commands fail through
// AlbumFail, and everything else, unknown commands included, through PictureEnd.
bool IsAlbumCommand(const std::string& cmd) {
  return cmd == AlbumMsg::ADD_ALBUM || cmd == AlbumMsg::DELETE_ALBUM || cmd == AlbumMsg::RENAME_ALBUM;
}

}  // namespace

// WaitForJob fills these texts by position: the finished flag and the suggested wait go into the
// first, the record id and the round into the other two. A new set must keep that order.
const CloudEditTask::JobTexts CloudEditTask::kDeleteTexts = {" Delete Finish[%d] SuggestWaitMill[%d]",
                                                             " Delete id[%lld] index[%d] finish ok",
                                                             " Delete id[%lld] index[%d] faild"};
const CloudEditTask::JobTexts CloudEditTask::kMoveTexts = {
    " Finish[%d] SuggestWaitMill[%d]", " Move id[%lld] index[%d] finish ok", " Move id[%lld] index[%d] faild"};
const CloudEditTask::JobTexts CloudEditTask::kDeleteAlbumTexts = {" DELETE_ALBUM Finish[%d] SuggestWaitMill[%d]",
                                                                  " DELETE_ALBUM id[%lld] index[%d] finish ok",
                                                                  " DELETE_ALBUM id[%lld] index[%d] faild"};
const CloudEditTask::JobTexts CloudEditTask::kRenameAlbumTexts = {" RENAME_ALBUM Finish[%d] SuggestWaitMill[%d]",
                                                                  " RENAME_ALBUM id[%lld] index[%d] finish ok",
                                                                  " RENAME_ALBUM id[%lld] index[%d] faild"};

// Returns true when the edit counts as done and false when it failed, by which time the failure
// has been counted in the task. A null task is the exception, as there is nothing to count it in.
// A negative recordId marks a batch, whose items are in recordIds.
bool CloudEditTask::Exec(stQueueItem* task) {
  if (!task) return false;
  const long long id = static_cast<long long>(task->recordId);
  const bool album = IsAlbumCommand(task->cmd);
  AlbumHttpReq* client = task->cloudClient;
  if (!client) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "HttpReq empty id[%lld]", id);
    return album ? AlbumFail(*task) : PictureEnd(*task, false);
  }
  // Tested before either branch is entered, because AlbumExec and the picture handlers use m_db
  // without a check of their own.
  if (!m_db) return album ? AlbumFail(*task) : PictureEnd(*task, false);
  if (album) return AlbumExec(*task, *client);

  stAlbumFrontData item;
  const bool batch = task->recordId < 0;
  if (!batch) {
    std::vector<stAlbumFrontData> fronts;
    m_db->QueryFront("_id=" + std::to_string(id), fronts, kFirstPage, kPageRows, std::string());
    if (fronts.empty()) {
      OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "id[%lld] front no exist", id);
      return PictureEnd(*task, false);
    }
    item = fronts.front();
    if (item.metaId == item.original_data) {
      // Never uploaded: the cloud has nothing to edit.
      OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "HttpReq metaId[%s]", item.metaId);
      return PictureEnd(*task, false);
    }
    // Only the presence of a local row matters here; its contents are not used by the edit.
    std::vector<stAlbumLocalData> locals;
    m_db->QueryLocal("front_id=" + std::to_string(id), locals, kFirstPage, kPageRows);
    if (locals.empty()) {
      OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "id[%lld] local no exist", id);
      return PictureEnd(*task, false);
    }
    // Until this point the members hold "undefined" and 0, and a batch keeps those values to the
    // end, so its failure record shows metaID[undefined].
    m_metaId = item.metaId;
    m_version = item.version;
  }

  const std::string& cmd = task->cmd;
  // Deletion comes ahead of the batch check because it alone accepts batches. For a batch, item is
  // still a default record, and DeletePictures reads the rows itself.
  if (cmd == AlbumMsg::DELETE_PIC) return PictureEnd(*task, DeletePictures(*task, *client, item));
  const bool known = cmd == AlbumMsg::RESUME_PIC || cmd == AlbumMsg::MOVE_PIC || cmd == AlbumMsg::UPDATE_PIC;
  if (known && batch) {
    // Only deletions come as batches; any other edit needs the item's row, which a batch lacks.
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "HighTask batch [%s]", cmd);
    return PictureEnd(*task, false);
  }
  if (cmd == AlbumMsg::RESUME_PIC) return PictureEnd(*task, ResumePicture(*task, *client));
  // The exdata test has to precede the plain MOVE_PIC test below, which would otherwise take these
  // tasks as move jobs.
  if ((cmd == AlbumMsg::MOVE_PIC && task->exdata == kMoveAsMetaUpdateExdata) || cmd == AlbumMsg::UPDATE_PIC)
    return PictureEnd(*task, UpdateMeta(*task, *client, item));
  if (cmd == AlbumMsg::MOVE_PIC) return PictureEnd(*task, MoveMetas(*task, *client, item));
  OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "HighTask [%s]", cmd);
  return PictureEnd(*task, false);
}

// Blocks the calling thread until the job ends one way or another. False means the outcome is
// unknown, not that the job failed: the cloud had already accepted it, and callers treat this case
// differently from a finished job with an empty list.
bool CloudEditTask::WaitForJob(stQueueItem& task, AlbumHttpReq& client, const std::string& jobId,
                               const JobTexts& texts, std::vector<stMetaDataItem>& done) {
  const long long id = static_cast<long long>(task.recordId);
  for (int round = 0;; ++round) {
    // A stopped client (logout, stop) must not hold the task thread through thousands of polls.
    if (client.IsStopDownload()) {
      OLOG_AT_IN(kOperation, 3, OLMAR_EMPTY_STRING, false, "job[%s] id[%lld] index[%d] stopped", jobId, id, round);
      return false;
    }
    // Both values start afresh each round, so a poll that fails without setting them reads as
    // unfinished with no wait, not as a repeat of the round before.
    bool finished = false;
    long long suggestWaitMill = 0;
    done.clear();
    // A failed poll counts as unfinished without a wait.
    client.ProgressReq(jobId, finished, suggestWaitMill, done);
    OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, texts.round, finished ? 1 : 0, suggestWaitMill);
    if (finished) {
      // Versions are written back here for every kind of job, so callers must not do it again and
      // only look at which items are listed.
      m_down.UpdateFrontVersion(done);
      OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, texts.finished, id, round);
      return true;
    }
    if (suggestWaitMill > 0 && m_pause) m_pause(suggestWaitMill);
    // Rounds count from 0 and the test follows the poll, so with a limit of 5000 the loop gives up
    // in round 5000. The list is cleared so that the caller gets no partial result.
    if (round >= kJobPollRounds) {
      OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, texts.gaveUp, id, round);
      done.clear();
      return false;
    }
  }
}

// Succeeds as soon as the cloud accepts the request; how the job ends decides only whether the
// rows are marked as trashed. Ids without a row are left out: of three ids with one row gone, two
// are sent, while the log still says deleteCount[3].
bool CloudEditTask::DeletePictures(stQueueItem& task, AlbumHttpReq& client, const stAlbumFrontData& item) {
  const long long id = static_cast<long long>(task.recordId);
  stMetaDeleteReq req;
  // Only 1 means removal for good. Any other value leaves force untouched and lets the finished
  // items be marked as trashed below.
  req.forever = SystemTool::CellParse::ToInt32(task.exdata);
  int given = static_cast<int>(task.recordIds.size());
  for (const std::int64_t recordId : task.recordIds) {
    std::vector<stAlbumFrontData> fronts;
    m_db->QueryFront("_id=" + std::to_string(static_cast<long long>(recordId)), fronts, kFirstPage, kPageRows,
                     std::string());
    if (fronts.empty()) continue;
    stMetaDataItem entry;
    entry.metaId = fronts.front().metaId;
    entry.version = fronts.front().version;
    req.metaIds.push_back(entry);
    // The cloud removes an item still in an album for good only when forced.
    if (fronts.front().status == kItemStatusInAlbum && req.forever == kDeleteForever) req.force = true;
  }
  // Skipped when recordIds has entries, so an item named both ways is not sent twice.
  if (task.recordIds.empty() && task.recordId >= 0) {
    // A single deletion carried out again names its item only by recordId: the item check found it.
    stMetaDataItem entry;
    entry.metaId = m_metaId;
    entry.version = m_version;
    req.metaIds.push_back(entry);
    // The same rule as in the loop, applied to the row Exec read. The flag belongs to the whole
    // request, so in a batch one item in an album is enough to force it for all.
    if (item.status == kItemStatusInAlbum && req.forever == kDeleteForever) req.force = true;
    given = 1;
  }
  OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, "deleteCount[%d] forever[%d]", given, req.forever);
  std::string jobId;
  if (!client.RemoveMetaReq(req, jobId)) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[folder] Delete id[%lld] faild", id);
    return false;
  }
  std::vector<stMetaDataItem> done;
  // WaitForJob stands first so that the job is followed for permanent removals too; those just
  // skip the marking.
  if (WaitForJob(task, client, jobId, kDeleteTexts, done) && req.forever != kDeleteForever) MarkTrashed(done);
  return true;
}

void CloudEditTask::MarkTrashed(const std::vector<stMetaDataItem>& done) {
  // The items the job moved to the trash are held as the cloud now holds them, as a finished trash
  // task holds its item: until the feed brings the change, the analysis would otherwise find the
  // window's mark unmet and send the change once more.
  std::vector<SystemTool::SqlStatement> statements;
  for (const stMetaDataItem& entry : done) {
    // The values are bound in the order of the placeholders: new status, metaId, then the
    // user_status the row must still have.
    statements.emplace_back(kMarkTrashedSql);
    statements.back().Int(kItemStatusInTrashToo).Text(entry.metaId).Int(kUserStatusMoveToTrash);
  }
  // A finished job may list nothing, and then no batch is sent.
  if (!statements.empty()) m_db->ExecBatchBound(statements);
}

// Sends the metaId and version Exec stored, so it must not be called for a batch. The cloud
// answers with the new version directly, and no job is polled.
bool CloudEditTask::ResumePicture(stQueueItem& task, AlbumHttpReq& client) {
  const long long id = static_cast<long long>(task.recordId);
  long long newVersion = 0;
  if (!client.RestoreFromTrashReq(m_metaId, m_version, newVersion)) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[folder] Restore id[%lld] faild", id);
    return false;
  }
  OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, "[folder] Restore id[%lld] ok", id);
  // The single version is wrapped in a list because UpdateFrontVersion takes the same form as a
  // finished job's result.
  std::vector<stMetaDataItem> versions(1);
  versions[0].metaId = m_metaId;
  versions[0].version = newVersion;
  m_down.UpdateFrontVersion(versions);
  return true;
}

// Sends the row's present metadata and album as one update. If FillMetaUpdate cannot build the
// request, the edit fails before anything reaches the cloud.
bool CloudEditTask::UpdateMeta(stQueueItem& task, AlbumHttpReq& client, const stAlbumFrontData& item) {
  const long long id = static_cast<long long>(task.recordId);
  stFileUpdateReq req;
  if (!m_down.FillMetaUpdate(item, req)) return false;
  req.removeStatus = item.status;
  m_down.FillMetaUpdateAlbum(item, req);
  long long newVersion = 0;
  if (!client.FileUpdateReq(req, newVersion)) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[modify] move id[%lld] faild", id);
    return false;
  }
  std::vector<stMetaDataItem> versions(1);
  versions[0].metaId = m_metaId;
  versions[0].version = newVersion;
  m_down.UpdateFrontVersion(versions);
  OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, "[modify] move id[%lld] ok", id);
  return true;
}

// Fails when the cloud refuses the move or when the job finishes without listing the item. A job
// that gave up or was stopped still counts as success, since the cloud had accepted it and may yet
// carry it out.
bool CloudEditTask::MoveMetas(stQueueItem& task, AlbumHttpReq& client, const stAlbumFrontData& item) {
  stMetaMoveReq req;
  req.destFolderId = item.folderId;
  // A row without a folder id has its destination looked up from its path. The id found goes into
  // the request only; item itself is left as it was.
  if (req.destFolderId.empty()) {
    std::string path = item.original_data;
    std::string displayName;
    m_down.PerfectFolderId(path, item._id, req.destFolderId, displayName);
    OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, " PerfectFolderId [%s]", req.destFolderId);
  }
  req.operate = 0;
  stMetaDataItem entry;
  entry.metaId = item.metaId;
  entry.version = item.version;
  entry.groupId = SystemTool::CellParse::ToInt32(item.groupId);
  req.sourceMetaIdList.push_back(entry);
  OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, " move [%lld]", static_cast<long long>(item._id));
  std::string jobId;
  if (!client.MetaMoveReq(req, jobId)) {
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[folder] Move id[%lld] faild",
               static_cast<long long>(task.recordId));
    return false;
  }
  std::vector<stMetaDataItem> done;
  // The list is consulted only for a finished job. After a stop or a give-up it says nothing about
  // the item, and testing it alone would turn those cases into failures.
  if (WaitForJob(task, client, jobId, kMoveTexts, done) && !Lists(done, item.metaId)) {
    // The job ended without moving the item (its version was older than the cloud's): the mark
    // stays, so the move is carried out again once the item is up to date.
    OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "[folder] Move id[%lld] not moved",
               static_cast<long long>(task.recordId));
    return false;
  }
  return true;
}

// An empty list gives false, which MoveMetas reads as a job that moved nothing.
bool CloudEditTask::Lists(const std::vector<stMetaDataItem>& done, const std::string& metaId) {
  for (const stMetaDataItem& entry : done)
    if (entry.metaId == metaId) return true;
  return false;
}

// Ends a picture edit in one of three ways. A successful batch touches no row here, a successful
// single edit clears its marks, and a failure is announced and counted. The result is passed on to
// the scheduler, so a success whose marks could not be written is returned as false.
bool CloudEditTask::PictureEnd(stQueueItem& task, bool ok) {
  const long long id = static_cast<long long>(task.recordId);
  if (ok && task.recordId < 0) {
    OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, "batch_id_count[%d] ok",
               static_cast<int>(task.recordIds.size()));
    return true;
  }
  if (ok) {
    stAlbumLocalData local;
    local.front_id = task.recordId;
    local.schedule_task = kScheduleNone;
    local.updated_task = kUpdatedNone;
    stAlbumFrontData front;
    front._id = task.recordId;
    front.user_action = kUserActionNone;
    // A failed write leaves renewTimes as it was: the scheduler runs the edit again within its cap.
    const bool written = m_db->UpdateLocalAndFront(local, front);
    if (written) OLOG_INFO("[front] update id[%lld]  ok", id);
    if (written) OLOG_AT_IN(kOperation, 2, OLMAR_EMPTY_STRING, false, "front_id[%lld] metaID[%s] ok", id, m_metaId);
    return written;
  }
  // A stopped client means the user or the program ended the work, so no failure notice is sent.
  // The null test is needed because Exec also comes here when the task has no client.
  if (task.cloudClient && !task.cloudClient->IsStopDownload()) {
    stSyncProcessNotify notify;
    notify.NeedNotify = true;
    notify.process = kProcessEditFailed;
    notify.NotifyType = 0;
    AlbumProtocol::getInstance().SyncProcessNotify(notify, m_controller, false);
  }
  // The count in the task always rises, but the stored one only for a single item whose count was
  // not negative. From 2 both become 3; from -1 the task goes to 0 and the row is not written.
  const int before = task.renewTimes;
  task.renewTimes = before + 1;
  if (before >= 0 && m_db && task.recordId >= 0) {
    stAlbumLocalData row;
    row.front_id = task.recordId;
    row.renew_times = before + 1;
    m_db->UpdateLocal(row);
  }
  OLOG_AT_IN(kOperation, 4, OLMAR_EMPTY_STRING, false, "front_id[%lld] metaID[%s] faild", id, m_metaId);
  return false;
}

}  // namespace AlbumSpace
