// Feeding the queues from the store a page at a time, and the notice of a finished task.
#include <cstdio>

#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/LogHeader.h"
#include "base/Sync/ISyncController.h"
#include "base/MsgName.h"

namespace AlbumSpace {

namespace {

// Schedule codes of an AlbumLocal row.

std::string Condition(const char* format, long long value) {
  // The text is cut at 95 characters, so formats must stay short. Each must hold one %lld:
  // "_id=%lld" with 42 gives "_id=42".
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Callers release() the result into a Push function, so from then on the queue has to own the raw
// pointer.
std::unique_ptr<stQueueItem> FedTask(int taskType, std::int64_t recordId, bool needNotify,
                                     const std::string& exdata = std::string()) {
  auto task = std::make_unique<stQueueItem>();
  task->taskId = -1;
  task->taskType = taskType;
  task->recordId = recordId;
  task->needNotify = needNotify;
  task->exdata = exdata;
  return task;
}

}  // namespace

// Run calls this when its queues give it nothing. True means another pass is worthwhile, false
// lets the run end. Cloud edits come last and are fed even when space is used up or a local dirty
// sync is on.
bool SyncCorrespond::GetNextPageTask() {
  if (!IsEmptyHighQueue()) return true;
  // During an account switch the uploads come before the thumbnails.
  if (switchAccountState.load() == kSwitchInProgress && !userNoSpace.load() && GetOriginalUploadFromLocal())
    return true;
  // Run takes no thumbnails during a local dirty sync, so queuing them here would make it loop
  // without doing any work.
  if (!localDirtySync.load() && GetThumbDown()) return true;
  if (!userNoSpace.load() && GetOriginalUploadFromLocal()) return true;
  return GetModifyReport();
}

bool SyncCorrespond::GetThumbDown() {
  if (!syncDb) return false;
  std::vector<stAlbumLocalData> rows;
  // It is page 1 on every call, so progress depends on handled rows leaving this filter, for
  // instance by a raised renew_times.
  syncDb->QueryLocal(Condition("schedule_task=%lld and renew_times<=0", kScheduleThumbDownload), rows, 1, kFeedPageSize);
  if (rows.empty()) return false;
  // Only this thread appends here, so the check and the append may lock separately.
  for (const auto& row : rows) {
    if (IsExistThumbQueue(row.front_id)) continue;
    PushThumbQueue(FedTask(kTaskThumbDownload, row.front_id, true).release());
  }
  return true;
}

bool SyncCorrespond::GetOriginalUploadFromLocal() {
  if (!syncDb) return false;
  std::vector<stAlbumLocalData> rows;
  syncDb->QueryLocal(Condition("schedule_task=%lld and renew_times<=0", kScheduleUpload), rows, 1, kFeedPageSize);
  if (rows.empty()) return false;
  const int waiting = syncDb->GetLocalCount(Condition("schedule_task=%lld  and renew_times<=0;", kScheduleUpload));
  // Each refill restarts the upload counters from the store: with 120 rows waiting, total and
  // current become 120 and done returns to 0.
  processNotify.upTotalCount = waiting;
  processNotify.upCurCount = waiting;
  processNotify.upDoneCount = 0;
  const std::string exdata = switchAccountState.load() == kSwitchInProgress ? "0" : "1";
  // Stays false when no row of the page is or gets queued, which lets GetNextPageTask move on to
  // the cloud edits.
  bool queued = false;
  for (const auto& row : rows) {
    if (IsExistUploadQueue(row.front_id)) {
      queued = true;
      continue;
    }
    // An upload needs the item's cloud record; without it the row waits in the store.
    if (GetMetaIdById(row.front_id).empty()) continue;
    PushUploadQueue(FedTask(kTaskUpload, row.front_id, false, exdata).release());
    queued = true;
  }
  return queued;
}

// Restores and moves are fed first; trash and removal rows are read only when there are none. Both
// share the Upload queue, so a record already waiting there for an upload is skipped for now.
bool SyncCorrespond::GetModifyReport() {
  if (!syncDb) return false;
  std::vector<stAlbumLocalData> rows;
  int index = 0;
  syncDb->QueryLocal(Condition("schedule_task=%lld and renew_times<=0", kScheduleRestoreOrMove), rows, 1,
                     kFeedPageSize);
  if (rows.empty()) {
    index = 1;
    syncDb->QueryLocal(Condition("schedule_task=%lld and renew_times<=0", kScheduleTrashOrRemove), rows, 1,
                       kFeedPageSize);
  }
  if (rows.empty()) return false;
  OLOG_INFO("[modify] [%d] [%d]", index, static_cast<int>(rows.size()));
  for (const auto& row : rows) {
    if (IsExistUploadQueue(row.front_id)) continue;
    PushUploadQueue(FedTask(kTaskCloudModify, row.front_id, false).release());
  }
  return true;
}

// Filters on original_task, not schedule_task, so an item's original download is fed independently
// of its thumbnail or upload. OriginalRun calls it at its start and whenever its queue runs empty.
bool SyncCorrespond::GetOriginalDown() {
  if (!syncDb) return false;
  std::vector<stAlbumLocalData> rows;
  syncDb->QueryLocal(Condition("original_task=%lld and renew_times<=0", kOriginalDownload), rows, 1, kFeedPageSize);
  // Called only while the Original queue is empty, so no duplicate check.
  for (const auto& row : rows) PushOriginalQueue(FedTask(kTaskOriginalDownload, row.front_id, false).release());
  return !rows.empty();
}

std::string SyncCorrespond::GetMetaIdById(std::int64_t recordId) {
  if (!syncDb) return std::string();
  std::vector<stAlbumFrontData> rows;
  syncDb->QueryFront(Condition("_id=%lld", recordId), rows, 1, kFeedPageSize, std::string());
  // No store, no row and a row without a metaId all give the empty text; the upload feed treats
  // them alike.
  return rows.empty() ? std::string() : rows.front().metaId;
}

void SyncCorrespond::SendNotifyMsg(const stQueueItem* task, bool notify) {
  if (!notify || !task) return;
  std::string name;
  // The cmd is tested before the task type, so a zoom or play request is announced as a finished
  // original whatever type the task has.
  if (task->cmd == AlbumMsg::ZOOM_PIC || task->cmd == AlbumMsg::PLAY_VIDEO_MUSIC)
    name = AlbumMsg::ORIGIN_DOWNLOAD_OP_FINISHED;
  else if (task->taskType == kTaskThumbDownload)
    name = AlbumMsg::HAS_NEW_DATA;
  const std::string msg = Tool::BuildMsg(name, Tool::kAlbumModuleId, "Normal", 0, 0, {task->recordId}, "");
  if (syncController) syncController->SendMsg(msg, false, false);
}

}  // namespace AlbumSpace
