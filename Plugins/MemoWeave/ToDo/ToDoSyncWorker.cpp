#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/ToDo/ToDoBusinessClient.h"
#include "Plugins/MemoWeave/ToDo/ToDoDBModule.h"
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorkerPrivate.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace SyncService {

const unsigned long ToDoSyncWorker::todoElementNumber = 50;
const std::string ToDoSyncWorker::TODO_MODIFY = "TODO_MODIFY";

ToDoSyncWorker::ToDoSyncWorker() : d(std::make_unique<ToDoSyncWorkerPrivate>()) {}

ToDoSyncWorker::~ToDoSyncWorker() { SubModuleWorker::Stop(); }

bool ToDoSyncWorker::Init(ISyncWorker* manager) {
  SubModuleWorker::Init(manager);
  d->control = NoteControlInfo::GetInstance();
  d->account = d->control->GetAccountHelper();
  d->reportWorker = d->control->GetNoteReportWorker();
  d->client = std::make_unique<ToDoBusinessClient>();
  // Not tied to the stop-all-transfers event: a switch-off stops a pass between requests only.
  d->client->InitCurl(false);
  d->table = std::make_unique<ToDoDBModule>();
  d->table->InitDB();
  ToDoSyncWorkerPrivate* p = d.get();
  SetWorkCB([p](const NoteControInstruction::Operator& op) { OLMAR_GUARD_VOID([&] { p->Exec(op); }); });
  return true;
}

void ToDoSyncWorker::Notification(NoteControInstruction instruction) { SubModuleWorker::Notification(instruction); }

bool ToDoSyncWorker::Stop() { return SubModuleWorker::Stop(); }

const char* ToDoSyncWorker::GetName() { return d->name.c_str(); }

bool ToDoSyncWorker::CheckDirtyData() {
  return OLMAR_GUARD(false, [&] { return d->table && d->table->CheckDirtyDataExists(); });
}

bool ToDoSyncWorker::ClearFullSync() {
  return OLMAR_GUARD(false, [&] { return d->table && d->table->ClearFullSync(); });
}

bool ToDoSyncWorker::CleansLocalDirtyData() {
  return OLMAR_GUARD(false, [&] { return d->CleansLocalDirtyData(); });
}

bool ToDoSyncWorker::QuitSync() {
  return OLMAR_GUARD(false, [&] {
    if (!d->table || !d->client) return false;
    d->ClaimPass();
    bool result = false;
    try {
      result = d->Sync(false);
    } catch (...) {
      d->passRunning.store(false);
      throw;
    }
    d->passRunning.store(false);
    return result;
  });
}

bool ToDoSyncWorker::ClearTableData() {
  return OLMAR_GUARD(false, [&] { return d->table && d->table->ClearTableData(); });
}

bool ToDoSyncWorker::LastPassResult() const { return d->lastPassResult.load(); }

std::int32_t ToDoSyncWorker::LastPassCode() const { return d->lastPassCode.load(); }

}  // namespace SyncService
