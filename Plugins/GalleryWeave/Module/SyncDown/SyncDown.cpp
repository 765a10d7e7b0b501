#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"

#include "Plugins/GalleryWeave/Module/DataSync/TaskFailure.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

bool SyncDown::Initialize(ISyncController* controller, SyncDb* db) {
  m_controller = controller;
  m_db = db;
  return true;
}

bool SyncDown::Unavailable(const char* operation, stQueueItem* task) {
  if (!task) return false;
  OLOG_ERROR("%s not available id[%lld] type[%d]", operation, static_cast<long long>(task->recordId),
             task->taskType);
  RecordTaskFailure(m_db, *task);
  return false;
}

bool SyncDown::HighTaskExec(stQueueItem* task) { return Unavailable("HighTaskExec", task); }

bool SyncDown::ModifyTaskExec(stQueueItem* task) { return Unavailable("ModifyTaskExec", task); }

bool SyncDown::ThumbTaskExec(stQueueItem* task) { return Unavailable("ThumbTaskExec", task); }

bool SyncDown::OriginalTaskExec(stQueueItem* task, const TaskRequestReader&) {
  return Unavailable("OriginalTaskExec", task);
}

}  // namespace AlbumSpace
