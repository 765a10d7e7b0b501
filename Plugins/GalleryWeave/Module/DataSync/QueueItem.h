#pragma once
// One album transfer task as the scheduler queues it and the executors run it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  // Failures that left renewTimes as it was; the scheduler gives up on the task at a bound.
  int unrecordedFailures = 0;
};

// A window edit as the High queue takes it: a user operation, waiting.
inline std::unique_ptr<stQueueItem> NewUserTask(std::int64_t taskId, const std::string& cmd, std::int64_t recordId,
                                                const std::string& exdata = std::string(), bool needNotify = false) {
  auto task = std::make_unique<stQueueItem>();
  task->taskId = taskId;
  task->cmd = cmd;
  task->taskType = kTaskUserOperation;
  task->recordId = recordId;
  task->state = kTaskWaiting;
  task->exdata = exdata;
  task->needNotify = needNotify;
  return task;
}

// What a user request attached to a task says. The Original queue's thread reads it through a
// copy, because a request for the same record may rewrite it while the download runs.
struct stTaskRequest {
  std::int64_t taskId = 0;
  std::string cmd;
  std::string exdata;
  bool needNotify = false;
};

// Kinds whose failures are recorded in the item's AlbumLocal row (renew_times).
inline bool IsStoreFedTask(int taskType) {
  return taskType == kTaskThumbDownload || taskType == kTaskOriginalDownload || taskType == kTaskUpload ||
         taskType == kTaskCloudModify;
}

}  // namespace AlbumSpace
