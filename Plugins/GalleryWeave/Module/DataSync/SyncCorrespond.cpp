/*
 * Holds the transfer queues and starts, stops and joins the two threads that serve them. A task
 * enters by raw pointer, is owned by its queue, is handed out as the head while it runs, and is
 * freed when popped or cleared. Set-up, sign-in, sign-out, starting the task thread and waiting
 * are serialised by startMutex, while originalStartMutex orders the start of the second thread
 * against a stop. Where both are held, startMutex is taken first. The queues are emptied on an
 * account change only after both threads have been joined.
 */
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"

#include "base/LogHeader.h"

namespace AlbumSpace {

namespace {

// Takes ownership of the raw pointer inside the lock, so the caller must not free the task
// afterwards. Null is not refused here, and the searches below therefore test each entry.
template <typename Queue>
bool Push(std::mutex& mutex, Queue& queue, stQueueItem* task) {
  std::lock_guard<std::mutex> guard(mutex);
  queue.emplace_back(task);
  return true;
}

// Hands out a pointer that the queue still owns; it stays good until the task is popped or
// cleared.
template <typename Queue>
bool Head(std::mutex& mutex, Queue& queue, stQueueItem*& out) {
  std::lock_guard<std::mutex> guard(mutex);
  if (queue.empty()) return false;
  out = queue.front().get();
  return true;
}

// The head is freed with its node; the caller's pointer is that head.
template <typename Queue>
bool Pop(std::mutex& mutex, Queue& queue, stQueueItem*) {
  std::lock_guard<std::mutex> guard(mutex);
  if (queue.empty()) return false;
  queue.pop_front();
  return true;
}

template <typename Queue>
bool Empty(std::mutex& mutex, Queue& queue) {
  std::lock_guard<std::mutex> guard(mutex);
  return queue.empty();
}

template <typename Queue>
bool HasRecord(std::mutex& mutex, Queue& queue, std::int64_t recordId) {
  std::lock_guard<std::mutex> guard(mutex);
  for (const auto& task : queue)
    if (task && task->recordId == recordId) return true;
  return false;
}

template <typename Queue>
int SizeOf(std::mutex& mutex, Queue& queue) {
  std::lock_guard<std::mutex> guard(mutex);
  return static_cast<int>(queue.size());
}

template <typename Queue>
void Clear(std::mutex& mutex, Queue& queue) {
  std::lock_guard<std::mutex> guard(mutex);
  queue.clear();
}

}  // namespace

SyncCorrespond::SyncCorrespond(std::unique_ptr<AlbumHttpReq> mainClient, std::unique_ptr<AlbumHttpReq> originalClient,
                               std::unique_ptr<IDownTaskExecutor> down, std::unique_ptr<IUpTaskExecutor> up)
    : syncDown(std::move(down)),
      syncUp(std::move(up)),
      mainHttpReq(std::move(mainClient)),
      originalHttpReq(std::move(originalClient)) {}

SyncCorrespond::~SyncCorrespond() {
  OLOG_INFO("~SyncCorrespond() start");
  {
    std::lock_guard<std::mutex> starting(startMutex);
    {
      // Ordered against StartOriginalThread: that call either has started its thread, which then
      // gets the stop request, or finds the stop already requested and starts nothing. The lock is
      // released before the join because the task thread may be waiting for it there.
      std::lock_guard<std::mutex> ordering(originalStartMutex);
      taskThread.RequestStop();
      originalThread.RequestStop();
    }
    WaitLocked();
  }
  syncDown.reset();
  syncUp.reset();
  mainHttpReq.reset();
  originalHttpReq.reset();
  OLOG_INFO("~SyncCorrespond() end");
  // The queues free what is left with the members.
}

// Returns false as soon as a client or executor is missing and leaves in place what was set up to
// that point: without an originalHttpReq, the main client already has its login.
bool SyncCorrespond::Initialize(ISyncController* controller, DataSyncController* engine, stLoginInfo& login,
                                SyncDb* db) {
  std::lock_guard<std::mutex> starting(startMutex);
  // The engine started again while a task of the last start runs: the task reads all that is set
  // here, so it ends first, as at a sign-in.
  if (taskThread.Running()) StopAndWait();
  syncController = controller;
  dataSyncController = engine;
  syncDb = db;
  if (!mainHttpReq) {
    OLOG_ERROR("GetHttpReq faild");
    return false;
  }
  mainHttpReq->Initialize(controller);
  mainHttpReq->UpdateUserInfo(login.token, login.openId);
  mainHttpReq->m_serverUrl = login.serverUrl;
  if (!originalHttpReq) {
    OLOG_ERROR("GetHttpReqOriginal faild");
    return false;
  }
  originalHttpReq->Initialize(controller);
  originalHttpReq->UpdateUserInfo(login.token, login.openId);
  originalHttpReq->m_serverUrl = login.serverUrl;
  // The builder initialises the executors it hands over; here they must be present.
  if (!syncDown) {
    OLOG_ERROR("GetSyncDown faild");
    return false;
  }
  if (!syncUp) {
    OLOG_ERROR("GetSyncUp faild");
    return false;
  }
  return true;
}

// Swaps the account on both clients once no thread is running. The server code goes back to 0, so
// a code left from the last account is not read as an answer for the new one.
void SyncCorrespond::UserLogin(stLoginInfo& login) {
  std::lock_guard<std::mutex> starting(startMutex);
  // A task of the old account may be under way; it ends before the queues are freed.
  StopAndWait();
  for (AlbumHttpReq* client : {mainHttpReq.get(), originalHttpReq.get()}) {
    if (!client) continue;
    client->SetServerCode(0);
    client->CleanUserInfo();
    client->UpdateUserInfo(login.token, login.openId);
  }
  ClearDataQueue();
}

void SyncCorrespond::UserLogout(int) {
  std::lock_guard<std::mutex> starting(startMutex);
  OLOG_INFO(" user logout ");
  StopAndWait();
  for (AlbumHttpReq* client : {mainHttpReq.get(), originalHttpReq.get()})
    if (client) client->CleanUserInfo();
  localDirtySync = false;
  ClearDataQueue();
}

// The running check and the start share startMutex, so two callers cannot both start a thread, and
// a start waits while a sign-in or sign-out is stopping one.
bool SyncCorrespond::StartThread() {
  std::lock_guard<std::mutex> starting(startMutex);
  if (taskThread.Running()) {
    OLOG_INFO("StartThread is run");
    return false;
  }
  return taskThread.Start([this] { Run(); });
}

// Takes originalStartMutex and not startMutex: a stopping caller holds startMutex while it joins
// the task thread, and the task thread calls this, so waiting for that lock here would deadlock.
bool SyncCorrespond::StartOriginalThread() {
  std::lock_guard<std::mutex> ordering(originalStartMutex);
  if (originalThread.Running()) {
    OLOG_INFO("StartOriginalThread is run");
    return false;
  }
  // A run being stopped starts nothing the stop sequence would then miss.
  if (taskThread.StopRequested()) return false;
  return originalThread.Start([this] { OriginalRun(); });
}

// Only asks the threads to stop and returns true; WaitLocked does the waiting.
bool SyncCorrespond::StopDownloadThead() {
  std::lock_guard<std::mutex> ordering(originalStartMutex);
  if (taskThread.Running()) {
    OLOG_INFO(" StartThread is running need stop");
    taskThread.RequestStop();
  }
  if (originalThread.Running()) {
    OLOG_INFO(" StartThread is running need stop");
    originalThread.RequestStop();
  }
  return true;
}

void SyncCorrespond::StopDownload(bool stop) {
  if (mainHttpReq) mainHttpReq->StopDownload(stop);
  if (originalHttpReq) originalHttpReq->StopDownload(stop);
}

void SyncCorrespond::WaitForTheadTaskQuit() {
  std::lock_guard<std::mutex> starting(startMutex);
  WaitLocked();
}

void SyncCorrespond::WaitLocked() {
  OLOG_INFO("TaskQuit start");
  taskThread.Join();
  OLOG_INFO("TaskQuit Queue is quit");
  // Joined after the task thread, which may have started it.
  originalThread.Join();
  OLOG_INFO("TaskQuit QueueOriginal is quit");
  OLOG_INFO("TaskQuit end");
}

// The stop is requested before downloads are broken off, so a thread coming back from one finds
// the request set. The download stop is lifted only after both joins; earlier, a task still ending
// could go on transferring.
void SyncCorrespond::StopAndWait() {
  StopDownloadThead();
  StopDownload(true);
  WaitLocked();
  StopDownload(false);
}

bool SyncCorrespond::PushHighQueue(stQueueItem* task) { return Push(highMutex, highQueue, task); }
bool SyncCorrespond::PushThumbQueue(stQueueItem* task) { return Push(thumbMutex, thumbQueue, task); }
bool SyncCorrespond::PushOriginalQueue(stQueueItem* task) { return Push(originalMutex, originalQueue, task); }
bool SyncCorrespond::PushUploadQueue(stQueueItem* task) { return Push(uploadMutex, uploadQueue, task); }

// Compares cmd as well as the record, so different edits of one record can wait side by side.
bool SyncCorrespond::IsExistHighQueue(const std::string& cmd, std::int64_t recordId) {
  std::lock_guard<std::mutex> guard(highMutex);
  for (const auto& task : highQueue)
    if (task && task->cmd == cmd && task->recordId == recordId) return true;
  return false;
}
bool SyncCorrespond::IsExistThumbQueue(std::int64_t recordId) { return HasRecord(thumbMutex, thumbQueue, recordId); }
bool SyncCorrespond::IsExistUploadQueue(std::int64_t recordId) {
  return HasRecord(uploadMutex, uploadQueue, recordId);
}

bool SyncCorrespond::GetHighQueue(stQueueItem*& out) { return Head(highMutex, highQueue, out); }
bool SyncCorrespond::GetThumbQueue(stQueueItem*& out) { return Head(thumbMutex, thumbQueue, out); }
bool SyncCorrespond::GetOriginalQueue(stQueueItem*& out) { return Head(originalMutex, originalQueue, out); }
bool SyncCorrespond::GetUploadQueue(stQueueItem*& out) { return Head(uploadMutex, uploadQueue, out); }

// After true the pointer passed in is dangling, so anything still needed from the task must be
// copied first.
bool SyncCorrespond::PopHighQueue(stQueueItem* task) { return Pop(highMutex, highQueue, task); }
bool SyncCorrespond::PopThumbQueue(stQueueItem* task) { return Pop(thumbMutex, thumbQueue, task); }
bool SyncCorrespond::PopOriginalQueue(stQueueItem* task) { return Pop(originalMutex, originalQueue, task); }
bool SyncCorrespond::PopUploadQueue(stQueueItem* task) { return Pop(uploadMutex, uploadQueue, task); }

bool SyncCorrespond::IsEmptyHighQueue() { return Empty(highMutex, highQueue); }
bool SyncCorrespond::IsEmptyThumbQueue() { return Empty(thumbMutex, thumbQueue); }
bool SyncCorrespond::IsEmptyOriginalQueue() { return Empty(originalMutex, originalQueue); }
bool SyncCorrespond::IsEmptyUploadQueue() { return Empty(uploadMutex, uploadQueue); }

// With records 5, 8 and 9 queued and 8 waiting, a request for 8 leaves 5 and 9 here and puts 8
// last in High, its taskType unchanged. If 8 is being processed it stays in place with the new
// request, because the serving thread works on it as the head.
bool SyncCorrespond::UpdateTaskToHigh(std::int64_t recordId, std::int64_t taskId, bool needNotify,
                                      const std::string& cmd, const std::string& exdata) {
  // Held to the end, with highMutex taken inside it; code that needs both locks must keep this
  // order.
  std::lock_guard<std::mutex> guard(originalMutex);
  auto it = originalQueue.begin();
  while (it != originalQueue.end() && !(*it && (*it)->recordId == recordId)) ++it;
  if (it == originalQueue.end()) return false;
  stQueueItem& task = **it;
  task.taskId = taskId;
  task.needNotify = needNotify;
  task.cmd = cmd;
  task.exdata = exdata;
  if (task.state == kTaskProcessing) {
    OLOG_INFO("[operate] TaskProcessing id[%lld] TaskId[%lld]", static_cast<long long>(recordId),
              static_cast<long long>(taskId));
  } else if (task.state == kTaskWaiting) {
    {
      std::lock_guard<std::mutex> high(highMutex);
      highQueue.push_back(std::move(*it));
    }
    OLOG_INFO("[operate] OriginalQueue to HighQueue id[%lld] TaskId[%lld]", static_cast<long long>(recordId),
              static_cast<long long>(taskId));
    // The moved-from entry is null until this erase, and originalMutex keeps other threads from
    // seeing it.
    originalQueue.erase(it);
  }
  return true;
}

void SyncCorrespond::ClearDataQueue() {
  OLOG_INFO("clear start HighQueue[%d] ThumbQueue[%d] OriginalQueue[%d] UploadQueue[%d]",
            SizeOf(highMutex, highQueue), SizeOf(thumbMutex, thumbQueue), SizeOf(originalMutex, originalQueue),
            SizeOf(uploadMutex, uploadQueue));
  Clear(highMutex, highQueue);
  Clear(thumbMutex, thumbQueue);
  Clear(originalMutex, originalQueue);
  Clear(uploadMutex, uploadQueue);
  OLOG_INFO("clear end HighQueue[%d] ThumbQueue[%d] OriginalQueue[%d] UploadQueue[%d]",
            SizeOf(highMutex, highQueue), SizeOf(thumbMutex, thumbQueue), SizeOf(originalMutex, originalQueue),
            SizeOf(uploadMutex, uploadQueue));
}

// Each counter is atomic by itself, but the set is not read in one step: a total and its current
// count may come from different moments.
void SyncCorrespond::GetSyncProcessNotify(stSyncProcessNotify& out) {
  out.process = processNotify.process.load();
  out.NotifyType = processNotify.NotifyType.load();
  out.downTotalCount = processNotify.downTotalCount.load();
  out.downCurCount = processNotify.downCurCount.load();
  out.upTotalCount = processNotify.upTotalCount.load();
  out.upCurCount = processNotify.upCurCount.load();
}

}  // namespace AlbumSpace
