#include "Plugins/GalleryWeave/Module/SyncUp/SyncUp.h"

#include "Plugins/GalleryWeave/Module/DataSync/TaskFailure.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

bool SyncUp::Initialize(ISyncController* controller, SyncDb* db) {
  if (!controller || !db) {
    OLOG_ERROR("Controller or SyncDb is empty");
    return false;
  }
  m_controller = controller;
  m_db = db;
  return true;
}

bool SyncUp::UploadTaskExec(stQueueItem* task) {
  if (!task) return false;
  // Uploads are not carried out by this build yet: a counted failure.
  OLOG_ERROR("UploadTaskExec not available id[%lld] type[%d]", static_cast<long long>(task->recordId),
             task->taskType);
  RecordTaskFailure(m_db, *task);
  return false;
}

}  // namespace AlbumSpace
