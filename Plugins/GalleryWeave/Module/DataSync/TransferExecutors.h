#pragma once
// What the transfer scheduler asks of its two executors: their task operations, nothing else.
// Each runs one task to its end on the calling thread and returns true on success; a failure
// that must not be retried in this run raises the task's renewTimes (and, for a task fed from the
// store, the item's renew_times). The state of the task and its place in the queue stay the
// scheduler's.
#include <functional>

#include "Plugins/GalleryWeave/Module/DataSync/QueueItem.h"

namespace AlbumSpace {

// A copy of the task's request, taken under the lock that guards it.
using TaskRequestReader = std::function<stTaskRequest()>;

class IDownTaskExecutor {
 public:
  virtual ~IDownTaskExecutor() = default;
  virtual bool HighTaskExec(stQueueItem* task) = 0;
  virtual bool ModifyTaskExec(stQueueItem* task) = 0;
  virtual bool ThumbTaskExec(stQueueItem* task) = 0;
  // Runs on both scheduler threads; cmd, taskId, exdata and needNotify are read through request.
  virtual bool OriginalTaskExec(stQueueItem* task, const TaskRequestReader& request) = 0;
};

class IUpTaskExecutor {
 public:
  virtual ~IUpTaskExecutor() = default;
  virtual bool UploadTaskExec(stQueueItem* task) = 0;
};

}  // namespace AlbumSpace
