/*
 * Connects the to-do pass to the module framework and to direct callers. Init builds the business
 * client and the table module, then registers a callback through which queued instructions reach
 * Exec. Direct calls go to the table module or the private worker on the caller's thread, so both
 * paths share one state object, and passes are kept apart by its busy flag.
 */
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SyncBusyClaim.h"
#include "Plugins/MemoWeave/ToDo/Business/ToDoBusinessClient.h"
#include "Plugins/MemoWeave/ToDo/Model/ToDoDBModule.h"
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
  d->controlInfo = NoteControlInfo::GetInstance();
  d->accountHelper = d->controlInfo->GetAccountHelper();
  d->reportWorker = d->controlInfo->GetNoteReportWorker();
  d->businessClient = std::make_unique<ToDoBusinessClient>();
  // Not tied to the stop-all-transfers event: a switch-off stops a pass between requests only.
  d->businessClient->InitCurl(false);
  d->toDoDB = std::make_unique<ToDoDBModule>();
  d->toDoDB->InitDB();
  ToDoSyncWorkerPrivate* p = d.get();
  // Registered last, when the client and the table module already exist. The callback holds a
  // plain pointer to the private data, so the thread must have ended before that data is
  // destroyed.
  SetWorkCB([p](const NoteControInstruction::Operator& op) { OLMAR_GUARD_VOID([&] { p->Exec(op); }); });
  return true;
}

void ToDoSyncWorker::Notification(NoteControInstruction instruction) { SubModuleWorker::Notification(instruction); }

bool ToDoSyncWorker::Stop() { return SubModuleWorker::Stop(); }

// The pointer refers to a constant member of the private data, so it is valid as long as this
// worker exists.
const char* ToDoSyncWorker::GetName() { return d->name.c_str(); }

bool ToDoSyncWorker::CheckDirtyData() {
  return OLMAR_GUARD(false, [&] { return d->toDoDB && d->toDoDB->CheckDirtyDataExists(); });
}

bool ToDoSyncWorker::ClearFullSync() {
  return OLMAR_GUARD(false, [&] { return d->toDoDB && d->toDoDB->ClearFullSync(); });
}

bool ToDoSyncWorker::CleansLocalDirtyData() {
  return OLMAR_GUARD(false, [&] { return d->CleansLocalDirtyData(); });
}

bool ToDoSyncWorker::QuitSync() {
  return OLMAR_GUARD(false, [&] {
    if (!d->toDoDB || !d->businessClient) return false;
    // Waits for a pass running on the worker thread, then holds the flag until Sync has returned.
    // The argument false asks for a full pass even when no local row is waiting. The result goes
    // to the caller and is not stored in lastPassResult.
    SyncBusyClaim claim(d->syncBusy, ToDoSyncWorkerPrivate::kBusyPollInterval);
    return d->Sync(false);
  });
}

bool ToDoSyncWorker::ClearTableData() {
  return OLMAR_GUARD(false, [&] { return d->toDoDB && d->toDoDB->ClearTableData(); });
}

bool ToDoSyncWorker::LastPassResult() const { return d->lastPassResult.load(); }

std::int32_t ToDoSyncWorker::LastPassCode() const { return d->lastResultCode.load(); }

}  // namespace SyncService
