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

#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"

namespace AlbumSpace {

class AlbumHttpReq;

// Kinds of transfer task.
enum QueueTaskType : int {
  kTaskThumbDownload = 0,
  kTaskOriginalDownload = 1,
  kTaskUpload = 2,
  kTaskUserOperation = 3,
  kTaskCloudModify = 4,
  kTaskRecount = 5,
};

// States of a queued task.
enum QueueTaskState : int { kTaskWaiting = 0, kTaskProcessing = 1, kTaskDone = 2 };

struct stQueueItem {
  std::int64_t taskId = 0;
  std::string cmd;
  int taskType = 0;
  std::int64_t recordId = 0;
  int state = kTaskWaiting;
  std::string exdata;
  bool needNotify = false;
  int renewTimes = 0;
  AlbumHttpReq* cloudClient = nullptr;  // set by the serving thread before execution; not owned
  std::vector<std::int64_t> recordIds;
};

class SyncCorrespond {
 public:
  SyncCorrespond();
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
  // Frees every queued task. No thread may be executing one.
  void ClearDataQueue();
  // Copies the counters; out's NeedNotify and done counts stay as the caller set them.
  void GetSyncProcessNotify(stSyncProcessNotify& out);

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

  std::atomic<bool> fullSync{false};
  std::atomic<int> switchAccountState{0};
  std::atomic<bool> userNoSpace{false};
  std::atomic<bool> localDirtySync{false};
  std::atomic<int> progressState{0};
  ProcessCounters processNotify;

 protected:
  std::mutex highMutex;
  std::mutex thumbMutex;
  std::mutex originalMutex;
  std::mutex uploadMutex;
  std::list<std::unique_ptr<stQueueItem>> highQueue;
  std::deque<std::unique_ptr<stQueueItem>> thumbQueue;
  std::list<std::unique_ptr<stQueueItem>> originalQueue;
  std::deque<std::unique_ptr<stQueueItem>> uploadQueue;
};

}  // namespace AlbumSpace
