#pragma once
// The album plug-in's transfer scheduler: four queues of transfer tasks (High, Thumb, Original,
// Upload), each under its own mutex. A queue owns its tasks; the thread that serves a queue is
// the only one that removes its head, and a task in execution stays at the head.
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncController.h"
#include "Plugins/GalleryWeave/Module/DataSync/LoginInfo.h"
#include "Plugins/GalleryWeave/Module/DataSync/QueueItem.h"
#include "Plugins/GalleryWeave/Module/DataSync/TransferExecutors.h"
#include "Plugins/GalleryWeave/Module/DataSync/TransferThread.h"

class ISyncController;

namespace AlbumSpace {

class SyncDb;

// Two threads serve the queues: the task thread (High, Thumb, Upload, one task a pass) and the
// original-download thread (Original). Each runs while there is work and then ends; the engine
// starts the task thread again when there is new work, and the task thread starts the other.
class SyncCorrespond {
 public:
  // Failures that leave renewTimes as it was before a task is given up for this run.
  static constexpr int kUnrecordedFailureLimit = 3;
  // Rows asked for by one feeding step.
  static constexpr int kFeedPageSize = 100;
  // The cloud's answer that the user's space is full.
  static constexpr int kCodeUserNoSpace = 23000;
  // switchAccountState: another account signed in; the engine rebuilds the data for it.
  static constexpr int kSwitchRequested = 1;
  static constexpr int kSwitchInProgress = 2;

  // The builder hands over the two cloud clients (one per thread) and the two executors; any of
  // them may be missing, which Initialize reports.
  SyncCorrespond(std::unique_ptr<AlbumHttpReq> mainClient = nullptr,
                 std::unique_ptr<AlbumHttpReq> originalClient = nullptr,
                 std::unique_ptr<IDownTaskExecutor> down = nullptr, std::unique_ptr<IUpTaskExecutor> up = nullptr);
  // Stops and joins both threads before it frees anything.
  virtual ~SyncCorrespond();
  SyncCorrespond(const SyncCorrespond&) = delete;
  SyncCorrespond& operator=(const SyncCorrespond&) = delete;

  // Each queue takes ownership of the pushed task; no duplicate check.
  bool PushHighQueue(stQueueItem* task);
  bool PushThumbQueue(stQueueItem* task);
  bool PushOriginalQueue(stQueueItem* task);
  bool PushUploadQueue(stQueueItem* task);

  bool IsExistHighQueue(const std::string& cmd, std::int64_t recordId);
  bool IsExistThumbQueue(std::int64_t recordId);
  bool IsExistUploadQueue(std::int64_t recordId);

  // The head stays queued; false and out unchanged when the queue is empty.
  bool GetHighQueue(stQueueItem*& out);
  bool GetThumbQueue(stQueueItem*& out);
  bool GetOriginalQueue(stQueueItem*& out);
  bool GetUploadQueue(stQueueItem*& out);

  // Removes the head and frees task, which the caller took as the head; false on an empty queue,
  // task then not freed.
  bool PopHighQueue(stQueueItem* task);
  bool PopThumbQueue(stQueueItem* task);
  bool PopOriginalQueue(stQueueItem* task);
  bool PopUploadQueue(stQueueItem* task);

  bool IsEmptyHighQueue();
  bool IsEmptyThumbQueue();
  bool IsEmptyOriginalQueue();
  bool IsEmptyUploadQueue();

  // Attaches a user request to a queued original download of recordId; a waiting one moves to the
  // back of the High queue. False when the Original queue has none.
  bool UpdateTaskToHigh(std::int64_t recordId, std::int64_t taskId, bool needNotify, const std::string& cmd,
                        const std::string& exdata);
  // Frees every queued task. No thread may be executing one: UserLogin and UserLogout stop and
  // join both threads first.
  void ClearDataQueue();
  // Copies the counters; out's NeedNotify and done counts stay as the caller set them.
  void GetSyncProcessNotify(stSyncProcessNotify& out);

  // Life cycle, called by the engine.
  bool Initialize(ISyncController* controller, DataSyncController* engine, stLoginInfo& login, SyncDb* db);
  // Both stop the threads and wait for them before the queues are emptied.
  void UserLogin(stLoginInfo& login);
  void UserLogout(int unused);
  // False while the task thread runs.
  bool StartThread();
  // Called by the task thread at the end of its run; false while the other runs or when the task
  // thread is being stopped.
  bool StartOriginalThread();
  // The stop sequence: StopDownloadThead, StopDownload(true), WaitForTheadTaskQuit,
  // StopDownload(false).
  bool StopDownloadThead();
  void StopDownload(bool stop);
  void WaitForTheadTaskQuit();

  // Feeding from the store, a page at a time.
  bool GetNextPageTask();
  bool GetThumbDown();
  bool GetOriginalUploadFromLocal();
  bool GetModifyReport();
  bool GetOriginalDown();
  std::string GetMetaIdById(std::int64_t recordId);
  // Tells the window that a task has finished when notify is set.
  void SendNotifyMsg(const stQueueItem* task, bool notify);

  // Task steps of the two threads.
  bool HighTaskStart(stQueueItem* task);
  bool HighTaskExec(stQueueItem* task);
  bool HighTaskEnd(stQueueItem* task);
  bool ThumbTaskStart(stQueueItem* task);
  bool ThumbTaskExec(stQueueItem* task);
  bool ThumbTaskEnd(stQueueItem* task);
  bool UploadTaskStart(stQueueItem* task);
  bool UploadTaskExec(stQueueItem* task);
  bool UploadTaskEnd(stQueueItem* task);
  bool OriginalTaskExec(stQueueItem* task);

  bool TaskRunning() const { return taskThread.Running(); }
  bool OriginalRunning() const { return originalThread.Running(); }

  // Transfer counters of the current run, each read and written whole.
  struct ProcessCounters {
    std::atomic<int> process{0};
    std::atomic<int> NotifyType{0};
    std::atomic<std::int64_t> downTotalCount{0};
    std::atomic<std::int64_t> downCurCount{0};
    std::atomic<std::int64_t> downDoneCount{0};
    std::atomic<std::int64_t> upTotalCount{0};
    std::atomic<std::int64_t> upCurCount{0};
    std::atomic<std::int64_t> upDoneCount{0};
  };

  // Flags the engine reads and sets.
  std::atomic<bool> fullSync{false};
  std::atomic<int> switchAccountState{0};
  std::atomic<bool> userNoSpace{false};
  std::atomic<bool> localDirtySync{false};
  std::atomic<int> progressState{0};
  ProcessCounters processNotify;

 protected:
  void Run();
  void OriginalRun();
  // The stop sequence; the caller holds startMutex.
  void StopAndWait();
  void WaitLocked();
  // Start counters of a run that has work.
  void CountRunStart();
  // Sends the counters as they stand.
  void SendCounters();
  // Marks a transfer of notifyType under way; sends the counters once one of its kind is counted.
  void AnnounceTransfer(int notifyType, const std::atomic<std::int64_t>& current);
  // After a task's run: true when it leaves its queue (done, a recorded failure, or the bound of
  // unrecorded failures reached, which is then recorded).
  bool Settle(stQueueItem* task, bool ok, const char* queueName);
  stTaskRequest RequestOf(const stQueueItem* task);
  // Removes the executed head of the Original queue and returns its request as it stands.
  stTaskRequest PopOriginalWithRequest(stQueueItem* task);
  bool IsEngineTourist();

  std::mutex startMutex;
  std::mutex originalStartMutex;  // orders StartOriginalThread against StopDownloadThead
  std::mutex highMutex;
  std::mutex thumbMutex;
  std::mutex originalMutex;
  std::mutex uploadMutex;
  std::list<std::unique_ptr<stQueueItem>> highQueue;
  std::deque<std::unique_ptr<stQueueItem>> thumbQueue;
  std::list<std::unique_ptr<stQueueItem>> originalQueue;
  std::deque<std::unique_ptr<stQueueItem>> uploadQueue;

  std::unique_ptr<IDownTaskExecutor> syncDown;
  std::unique_ptr<IUpTaskExecutor> syncUp;
  std::unique_ptr<AlbumHttpReq> mainHttpReq;
  std::unique_ptr<AlbumHttpReq> originalHttpReq;
  SyncDb* syncDb = nullptr;
  DataSyncController* dataSyncController = nullptr;
  ISyncController* syncController = nullptr;
  bool runSuccess = true;  // task thread only

  // Last members: destroyed (and joined) first.
  TransferThread taskThread;
  TransferThread originalThread;
};

}  // namespace AlbumSpace
