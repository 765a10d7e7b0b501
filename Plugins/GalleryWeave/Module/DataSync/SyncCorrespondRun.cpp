// The two transfer threads: the task thread's passes over the High, Thumb and Upload queues with
// their counters and notices, and the original-download thread.
#include <cstdio>

#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/DataSync/TaskFailure.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/LogHeader.h"
#include "base/Sync/ISyncController.h"
#include "base/MsgName.h"

namespace AlbumSpace {

namespace {

// States of processNotify.process: CountRunStart sets the first, AnnounceTransfer the second, and
// the end of Run one of the last two.
constexpr int kProcessStarted = 1;
constexpr int kProcessTransferring = 2;
constexpr int kProcessFinished = 3;
constexpr int kProcessFailed = 4;
constexpr int kNotifyNone = 0;
constexpr int kNotifyDownload = 1;
constexpr int kNotifyUpload = 2;
constexpr int kProgressNoticeSent = 2;

// These commands travel through the High queue but run as uploads, so HighTaskEnd counts them in
// the upload counters.
bool IsAddPicture(const std::string& cmd) { return cmd == AlbumMsg::ADD_PIC || cmd == AlbumMsg::COPY_PIC; }

bool IsOriginalRequest(const std::string& cmd) {
  return cmd == AlbumMsg::ZOOM_PIC || cmd == AlbumMsg::SAVE_AS || cmd == AlbumMsg::PLAY_VIDEO_MUSIC;
}

bool IsCloudEdit(const std::string& cmd) {
  return cmd == AlbumMsg::DELETE_PIC || cmd == AlbumMsg::MOVE_PIC || cmd == AlbumMsg::RESUME_PIC ||
         cmd == AlbumMsg::ADD_ALBUM || cmd == AlbumMsg::DELETE_ALBUM || cmd == AlbumMsg::RENAME_ALBUM ||
         cmd == AlbumMsg::UPDATE_PIC;
}

std::string WaitingCondition(const char* format, int code) {
  char text[96];
  std::snprintf(text, sizeof text, format, code);
  return text;
}

// One from the current count to the done count; the current count never goes below 0.
void CountOneDone(std::atomic<std::int64_t>& current, std::atomic<std::int64_t>& done) {
  // With current 3 and done 7 the result is 2 and 8. At current 0 neither moves, so a task that
  // was not in the starting count cannot inflate the done count.
  if (current.load() <= 0) return;
  --current;
  ++done;
}

}  // namespace

bool SyncCorrespond::IsEngineTourist() { return dataSyncController && dataSyncController->CurUserIsTourist(); }

void SyncCorrespond::SendCounters() {
  stSyncProcessNotify notify;
  GetSyncProcessNotify(notify);
  notify.NeedNotify = true;
  // The done counts are read straight from the atomics, replacing whatever GetSyncProcessNotify
  // filled in.
  notify.downDoneCount = processNotify.downDoneCount.load();
  notify.upDoneCount = processNotify.upDoneCount.load();
  AlbumProtocol::getInstance().SyncProcessNotify(notify, syncController, IsEngineTourist());
}

void SyncCorrespond::CountRunStart() {
  // Both counts use the same conditions as the feeding, so rows with a raised renew_times are not
  // promised to the user as pending work. This also replaces the upload counts that
  // GetOriginalUploadFromLocal may just have set.
  const int thumbs =
      syncDb ? syncDb->GetLocalCount(WaitingCondition("schedule_task=%d  and renew_times<=0;", kScheduleThumbDownload))
             : 0;
  const int uploads =
      syncDb ? syncDb->GetLocalCount(WaitingCondition("schedule_task=%d  and renew_times<=0;", kScheduleUpload)) : 0;
  processNotify.process = kProcessStarted;
  processNotify.NotifyType = kNotifyNone;
  processNotify.downTotalCount = thumbs;
  processNotify.downCurCount = thumbs;
  processNotify.downDoneCount = 0;
  processNotify.upTotalCount = uploads;
  processNotify.upCurCount = uploads;
  processNotify.upDoneCount = 0;
}

stTaskRequest SyncCorrespond::RequestOf(const stQueueItem* task) {
  // Takes originalMutex itself, so it must not be called with that lock held: std::mutex is not
  // recursive and the thread would block itself.
  std::lock_guard<std::mutex> guard(originalMutex);
  stTaskRequest request;
  request.taskId = task->taskId;
  request.cmd = task->cmd;
  request.exdata = task->exdata;
  request.needNotify = task->needNotify;
  return request;
}

stTaskRequest SyncCorrespond::PopOriginalWithRequest(stQueueItem* task) {
  std::lock_guard<std::mutex> guard(originalMutex);
  // The fields are copied here instead of through RequestOf, which would lock the same mutex a
  // second time.
  stTaskRequest request;
  request.taskId = task->taskId;
  request.cmd = task->cmd;
  request.exdata = task->exdata;
  request.needNotify = task->needNotify;
  // Read and removed under one lock: a request attached after this reaches a new task instead.
  if (!originalQueue.empty() && originalQueue.front().get() == task) originalQueue.pop_front();
  return request;
}

// Decides whether a task leaves its queue. True means the caller must finish and pop it, after
// success or a failure already counted in renewTimes. False leaves it in place for another try,
// until unrecordedFailures reaches kUnrecordedFailureLimit and the failure is recorded here.
bool SyncCorrespond::Settle(stQueueItem* task, bool ok, const char* queueName) {
  if (ok || task->renewTimes > 0) return true;
  // A failure that raised nothing would be retried on every pass for ever.
  if (++task->unrecordedFailures < kUnrecordedFailureLimit) return false;
  RecordTaskFailure(syncDb, *task);
  OLOG_ERROR("[%s] id[%lld] type[%d] failed %d times, dropped renew_times[%d]", queueName,
             static_cast<long long>(task->recordId), task->taskType, task->unrecordedFailures, task->renewTimes);
  return true;
}

// One run of the task thread. Each pass takes a single task, High before Thumb before Upload, so a
// user request waits for at most the task in progress. When all three give nothing,
// GetNextPageTask looks for more, and the run ends when it finds none. The steps after the loop
// are reached by every exit and reset the state for the next run.
void SyncCorrespond::Run() {
  bool failed = false;
  bool stopped = false;
  OLOG_INFO("SyncCorrespond_run begin");
  runSuccess = true;
  if (GetNextPageTask()) CountRunStart();
  if (taskThread.StopRequested()) stopped = true;
  while (!stopped) {
    // Ends the run before another task is taken; the finish message below then carries "1" because
    // userNoSpace is set.
    if (localDirtySync.load() && userNoSpace.load()) {
      OLOG_INFO("SyncCorrespond_run IsUserNoSpace");
      break;
    }
    // Checked before every task, so a lost connection or a bad return code ends the run with the
    // remaining tasks still queued.
    if (mainHttpReq && !mainHttpReq->CheckNetandRetCode()) {
      failed = true;
      break;
    }
    stQueueItem* task = nullptr;
    if (GetHighQueue(task)) {
      // Copied because the task is not to be touched after PopHighQueue, while the type is still
      // needed below.
      const int taskType = task->taskType;
      task->cloudClient = mainHttpReq.get();
      HighTaskStart(task);
      const bool ok = HighTaskExec(task);
      if (!ok) {
        runSuccess = false;
        // runSuccess drops on any failed attempt, even one that later succeeds. The flag failed is
        // narrower: only added pictures, uploads and the connection check make the final progress
        // notice report failure.
        if (IsAddPicture(task->cmd)) failed = true;
      }
      if (Settle(task, ok, "high")) {
        // The notice reads the task's fields, so it has to go out before the pop. It is sent for a
        // dropped task as well as a successful one.
        SendNotifyMsg(task, task->needNotify);
        HighTaskEnd(task);
        PopHighQueue(task);
      }
      // A recount only adjusts counters, so it does not ask for another sync.
      if (taskType != kTaskRecount && IsEmptyHighQueue() && dataSyncController) dataSyncController->NotifySync();
    } else if (!localDirtySync.load() && GetThumbQueue(task)) {
      task->cloudClient = mainHttpReq.get();
      ThumbTaskStart(task);
      const bool ok = ThumbTaskExec(task);
      if (!ok) runSuccess = false;
      if (Settle(task, ok, "thumb")) {
        ThumbTaskEnd(task);
        PopThumbQueue(task);
      }
      // Refilled at once so the thumbnails continue on the next pass; the result can be ignored
      // because that pass looks at the queues again.
      if (IsEmptyThumbQueue()) GetThumbDown();
      if (AlbumProtocol::getInstance().GetFrontNewList() > 0)
        AlbumProtocol::getInstance().PackSendNewTask(syncController, true);
    } else if (GetUploadQueue(task)) {
      task->cloudClient = mainHttpReq.get();
      UploadTaskStart(task);
      const bool ok = UploadTaskExec(task);
      if (!ok) {
        runSuccess = false;
        if (task->taskType == kTaskUpload) failed = true;
      }
      if (Settle(task, ok, "upload")) {
        UploadTaskEnd(task);
        PopUploadQueue(task);
      }
      // An empty queue is refilled from the waiting uploads first, then a sync is requested. Cloud
      // edits are fed only later, through GetNextPageTask.
      if (IsEmptyUploadQueue()) {
        GetOriginalUploadFromLocal();
        if (dataSyncController) dataSyncController->NotifySync();
      }
    } else if (!GetNextPageTask()) {
      // Originals start only once nothing else is left to do, and not after a local dirty sync.
      if (localDirtySync.load())
        OLOG_INFO("[thread] is need NotifySyncResult");
      else
        StartOriginalThread();
      break;
    }
    if (taskThread.StopRequested()) stopped = true;
  }
  if (stopped) OLOG_INFO("SyncCorrespond_run stoped");
  AlbumProtocol::getInstance().PackSendNewTask(syncController, false);
  const int switchState = switchAccountState.load();
  // A run that ends during an account switch also ends the switch: the state is cleared before the
  // sync is resumed and notified.
  if (switchState == kSwitchRequested || switchState == kSwitchInProgress) {
    switchAccountState = 0;
    if (dataSyncController) {
      dataSyncController->SetSyncState(DATA_SYNC_RESUMED);
      dataSyncController->NotifySync();
    }
  }
  // Closes the progress display only if it was opened. Totals and current counts go to 0 before
  // SendCounters, while the done counts keep this run's figures.
  if (progressState.load() == kProgressNoticeSent || processNotify.process.load() == kProcessTransferring) {
    progressState = 0;
    processNotify.process = failed ? kProcessFailed : kProcessFinished;
    processNotify.NotifyType = kNotifyNone;
    processNotify.downTotalCount = 0;
    processNotify.downCurCount = 0;
    processNotify.upTotalCount = 0;
    processNotify.upCurCount = 0;
    SendCounters();
  }
  // Exchange reads and clears the flag in one step, so one local dirty sync yields one finish
  // message. The final "1" stands for trouble, "0" for a run without any.
  if (localDirtySync.exchange(false)) {
    const bool trouble = userNoSpace.load() || failed || !runSuccess;
    const std::string msg = Tool::BuildMsg(SyncCheckMsg::FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON, Tool::kAlbumModuleId,
                                           "Normal", 0, 0, {}, trouble ? "1" : "0");
    if (syncController) syncController->SendMsg(msg, false, false);
  }
  AlbumProtocol::getInstance().ReportAlbumSync(syncController, runSuccess ? 1 : 0);
  fullSync = false;
  OLOG_INFO("SyncCorrespond_run end");
}

void SyncCorrespond::OriginalRun() {
  OLOG_INFO("SyncCorrespond_OriginalRun start");
  // Fills the queue before the loop, which ends as soon as it finds the queue empty.
  GetOriginalDown();
  for (;;) {
    if (originalThread.StopRequested()) {
      OLOG_INFO("SyncCorrespond_OriginalRun stoped");
      break;
    }
    if (!originalHttpReq) {
      OLOG_INFO("null ptr");
      break;
    }
    if (!originalHttpReq->CheckNetandRetCode()) {
      OLOG_ERROR("SyncCorrespond_OriginalRun login token faild");
      break;
    }
    stQueueItem* task = nullptr;
    {
      // The state is set under the lock so that a request for the record leaves the task here.
      std::lock_guard<std::mutex> guard(originalMutex);
      if (originalQueue.empty()) break;
      task = originalQueue.front().get();
      task->state = kTaskProcessing;
    }
    task->cloudClient = originalHttpReq.get();
    const bool ok = OriginalTaskExec(task);
    // An unsettled task stays at the head and is taken again on the next round, after the stop and
    // connection checks.
    if (Settle(task, ok, "original")) {
      // A stand-alone copy for the notice, since popping destroys the queued task. The cmd and
      // needNotify come from the pop itself, so a request attached during the download is still
      // answered.
      stQueueItem notice;
      notice.taskType = kTaskOriginalDownload;
      notice.recordId = task->recordId;
      const stTaskRequest request = PopOriginalWithRequest(task);
      // The head was freed with its node; only the copies are used from here on.
      task = nullptr;
      notice.cmd = request.cmd;
      SendNotifyMsg(&notice, request.needNotify);
    }
    if (IsEmptyOriginalQueue()) GetOriginalDown();
  }
  OLOG_INFO("SyncCorrespond_OriginalRun end");
}

// Only a recount does anything here: it raises the download total when new thumbnails have
// appeared since the run started. With 30 done, 25 waiting and a total of 50, counted is 55, so
// total becomes 55 and current grows by 5. The total is never lowered.
bool SyncCorrespond::HighTaskStart(stQueueItem* task) {
  if (!task || task->taskType != kTaskRecount) return true;
  const int waiting =
      syncDb ? syncDb->GetLocalCount(WaitingCondition("schedule_task=%d and renew_times<=0;", kScheduleThumbDownload))
             : 0;
  const std::int64_t counted = processNotify.downDoneCount.load() + waiting;
  const std::int64_t total = processNotify.downTotalCount.load();
  if (counted > total) {
    const std::int64_t added = counted - total;
    processNotify.downTotalCount = counted;
    processNotify.downCurCount += added;
    OLOG_INFO(" down_thumb NewCount[%lld]", static_cast<long long>(added));
  }
  return true;
}

// Dispatches by cmd to the upload, original or cloud edit path. The task is marked done only on
// success, and an unknown cmd counts as a failure, which Settle ends after its limit.
bool SyncCorrespond::HighTaskExec(stQueueItem* task) {
  task->state = kTaskProcessing;
  if (task->taskType == kTaskRecount) {
    task->state = kTaskDone;
    return true;
  }
  OLOG_INFO("[operate] HighTask id[%lld] cmd[%s]", static_cast<long long>(task->recordId), task->cmd);
  if (IsAddPicture(task->cmd)) {
    OLOG_INFO("[operate] HighTask  UploadTaskExec");
    return UploadTaskExec(task);
  }
  if (IsOriginalRequest(task->cmd)) {
    OLOG_INFO("[operate] HighTask  OriginalTaskExec");
    task->state = kTaskProcessing;
    // The executor reads the request through the callback when it needs it, so no lock may be held
    // across this call.
    if (!syncDown || !syncDown->OriginalTaskExec(task, [this, task] { return RequestOf(task); })) return false;
    task->state = kTaskDone;
    return true;
  }
  if (IsCloudEdit(task->cmd)) {
    if (!syncDown || !syncDown->HighTaskExec(task)) return false;
    task->state = kTaskDone;
    return true;
  }
  return false;
}

bool SyncCorrespond::HighTaskEnd(stQueueItem* task) {
  if (IsAddPicture(task->cmd)) CountOneDone(processNotify.upCurCount, processNotify.upDoneCount);
  return true;
}

// The process state is set even when no counters are sent, because the end of Run relies on it to
// send the closing notice.
void SyncCorrespond::AnnounceTransfer(int notifyType, const std::atomic<std::int64_t>& current) {
  processNotify.process = kProcessTransferring;
  processNotify.NotifyType = notifyType;
  if (current.load() > 0) SendCounters();
}

bool SyncCorrespond::ThumbTaskStart(stQueueItem*) {
  AnnounceTransfer(kNotifyDownload, processNotify.downCurCount);
  return true;
}

bool SyncCorrespond::ThumbTaskExec(stQueueItem* task) {
  task->state = kTaskProcessing;
  if (!syncDown || !syncDown->ThumbTaskExec(task)) return false;
  task->state = kTaskDone;
  return true;
}

bool SyncCorrespond::ThumbTaskEnd(stQueueItem*) {
  CountOneDone(processNotify.downCurCount, processNotify.downDoneCount);
  return true;
}

bool SyncCorrespond::UploadTaskStart(stQueueItem*) {
  AnnounceTransfer(kNotifyUpload, processNotify.upCurCount);
  return true;
}

// Serves both the Upload queue and the added pictures of the High queue. Cloud edits go to the
// down executor and return early, before the space checks.
bool SyncCorrespond::UploadTaskExec(stQueueItem* task) {
  task->state = kTaskProcessing;
  if (task->taskType == kTaskCloudModify) {
    if (!syncDown || !syncDown->ModifyTaskExec(task)) return false;
    task->state = kTaskDone;
    return true;
  }
  bool result = false;
  if (userNoSpace.load()) {
    // Parked without asking the cloud: the row waits until the next sync pass.
    task->state = kTaskDone;
    // The raised count keeps the row out of the feeding. Returning true makes Settle pass the
    // task, so it leaves the queue and is counted as done.
    task->renewTimes = 1;
    if (syncDb) {
      stAlbumLocalData row;
      row.front_id = task->recordId;
      row.renew_times = 1;
      syncDb->UpdateLocal(row);
    }
    result = true;
  } else {
    result = syncUp && syncUp->UploadTaskExec(task);
    if (result) task->state = kTaskDone;
  }
  // Once the server reports full space, the flag parks later uploads and stops GetNextPageTask
  // from feeding new ones.
  if (mainHttpReq && mainHttpReq->GetServerCode() == kCodeUserNoSpace) {
    OLOG_ERROR(" SyncCorrespond_OriginalRun UserNoSpace");
    userNoSpace = true;
    const std::string msg =
        Tool::BuildMsg(CommonMsg::CLOUD_SPACE_FULL, Tool::kAlbumModuleId, "Normal", 0, 0, {}, "0");
    if (syncController) syncController->SendMsg(msg, false, true);
  }
  return result;
}

bool SyncCorrespond::UploadTaskEnd(stQueueItem*) {
  CountOneDone(processNotify.upCurCount, processNotify.upDoneCount);
  return true;
}

bool SyncCorrespond::OriginalTaskExec(stQueueItem* task) {
  if (!syncDown || !syncDown->OriginalTaskExec(task, [this, task] { return RequestOf(task); })) return false;
  // Locked only after the download, so requests can still be attached while it runs and RequestOf
  // can take the mutex.
  std::lock_guard<std::mutex> guard(originalMutex);
  task->state = kTaskDone;
  return true;
}

}  // namespace AlbumSpace
