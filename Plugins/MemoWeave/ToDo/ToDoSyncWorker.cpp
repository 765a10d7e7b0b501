#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"

namespace SyncService {

ToDoSyncWorker::ToDoSyncWorker() : StandInSyncWorker(ToDoStandIn()) {}

}  // namespace SyncService
