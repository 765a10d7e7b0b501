/*
 * Assembles the note module and connects it to its host. Init prepares the tables, creates the
 * helpers and routes the window commands and instructions to NoteSyncWorkerPrivate, where they are
 * carried out. Clearing, cleansing and the quitting pass claim the same busy flag as the regular
 * passes, so they never overlap one. Until Init has run the helpers are null, which the other
 * methods here check before use.
 */
#include "Plugins/MemoWeave/Note/NoteSyncWorker.h"

#include <chrono>
#include <string>
#include <thread>

#include "Plugins/MemoWeave/Common/Foundation/SyncBusyClaim.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/NoteAccountHelper.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncWorkerPrivate.h"
#include "Plugins/MemoWeave/Note/RetryHelper.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

// How often ClearFullSync looks whether the first full sync has ended.
constexpr std::chrono::milliseconds kFirstSyncPollInterval(100);

}  // namespace

NoteSyncWorker::NoteSyncWorker() : d(std::make_unique<NoteSyncWorkerPrivate>()) {}

// Stop has to finish while d still exists, because the work callback holds a raw pointer to it.
NoteSyncWorker::~NoteSyncWorker() { NoteSyncWorker::Stop(); }

// Returns true even when a table step failed. The order counts: tables before the helpers that may
// use them, helpers before the callbacks that call them.
bool NoteSyncWorker::Init(ISyncWorker* manager) {
  SubModuleWorker::Init(manager);
  d->controlInfo = NoteControlInfo::GetInstance();
  // The four note tables are created and upgraded at every start; a failed step is logged by the
  // store and the others still run.
  d->noteDB = std::make_unique<NoteDBModule>();
  d->noteDB->InitNoteBookTable();
  d->noteDB->InitNoteTable();
  d->noteDB->InitTagTable();
  d->noteDB->InitResourceTable();
  d->accountHelper = d->controlInfo->GetAccountHelper();
  d->reportWorker = d->controlInfo->GetNoteReportWorker();

  d->noteAccountHelper = std::make_unique<NoteAccountHelper>();
  d->firstSyncHelper = std::make_unique<NoteFirstSyncHelper>();
  d->syncHelper = std::make_unique<NoteSyncHelper>(this);
  d->retryHelper = std::make_unique<RetryHelper>();
  d->noteAccountHelper->Init();
  d->firstSyncHelper->Init();
  d->syncHelper->Init(d->reportWorker);
  d->retryHelper->Init();

  // The callbacks capture the private object itself; d is set once in the constructor and never
  // replaced, so the pointer holds until destruction. Without a manager the window commands stay
  // unregistered, but instructions still work.
  NoteSyncWorkerPrivate* p = d.get();
  if (manager) {
    // A name the router already holds is refused and logged there.
    manager->RegisterWebSocketCB(NoteNoteMsg::RETRY_DOWNLOADING_RESOURCES,
                                 [p](const std::string& msg) { p->RetryDownloadingResource(msg); });
    manager->RegisterWebSocketCB(NoteNoteMsg::RETRY_CANCEL_RESOURCES,
                                 [p](const std::string& msg) { p->RetryCancelResource(msg); });
    manager->RegisterWebSocketCB(NoteNoteMsg::RETRY_SYNC_NOTE, [p](const std::string& msg) { p->RetrySyncNote(msg); });
    manager->RegisterWebSocketCB(NoteNoteMsg::NOTE_SYNC_SINGLE,
                                 [p](const std::string& msg) { p->NoteSyncSingle(msg); });
    manager->RegisterWebSocketCB(NoteNoteMsg::UNLOCK_ALL_LOCKED_NOTES,
                                 [p](const std::string& msg) { p->UnlockLockedNotes(msg); });
  }
  // Comes after the helpers are created, because Exec uses them without a null check.
  SetWorkCB([p](const NoteControInstruction::Operator& op) { p->Exec(op); });
  return true;
}

void NoteSyncWorker::Notification(NoteControInstruction instruction) { SubModuleWorker::Notification(instruction); }

bool NoteSyncWorker::Stop() {
  // The base worker goes first, so that it is told to stop before the helpers its instructions
  // call. The null checks cover a worker destroyed without Init.
  SubModuleWorker::Stop();
  if (d->firstSyncHelper) d->firstSyncHelper->Stop();
  if (d->retryHelper) d->retryHelper->Stop();
  if (d->noteAccountHelper) d->noteAccountHelper->Stop();
  return true;
}

const char* NoteSyncWorker::GetName() { return d->name.c_str(); }

// One dirty notebook settles the answer, and the notes are then not queried. False before Init
// means only that there is no database module to ask.
bool NoteSyncWorker::CheckDirtyData() {
  if (!d->noteDB) return false;
  if (d->noteDB->CheckNoteBookDirtyDataExists()) {
    OLOG_INFO("Notebook have dirty data");
    return true;
  }
  if (d->noteDB->CheckNoteDirtyDataExists()) {
    OLOG_INFO("Note have dirty data");
    return true;
  }
  return false;
}

bool NoteSyncWorker::ClearFullSync() {
  if (d->noteAccountHelper) d->noteAccountHelper->Stop();
  {
    // Claimed before the wait, so that no pass starts between the first sync's end and the clearing.
    SyncBusyClaim claim(d->syncBusy, NoteSyncWorkerPrivate::kQuitBusyPollInterval);
    while (d->firstSyncHelper && d->firstSyncHelper->GetWorking()) std::this_thread::sleep_for(kFirstSyncPollInterval);
    OLOG_INFO("start cleaning data");
    if (d->syncHelper) d->syncHelper->ClearFullSync();
  }
  // The claim has ended with the block above, so it is not held together with this mutex.
  // Forgetting the account means CheckFirstSynced can no longer recognise it from the record.
  std::lock_guard<std::mutex> lock(d->firstSyncedMutex);
  d->firstSyncedOpenId.clear();
  return true;
}

bool NoteSyncWorker::CleansLocalDirtyData() {
  if (!d->syncHelper) return false;
  SyncBusyClaim claim(d->syncBusy, NoteSyncWorkerPrivate::kQuitBusyPollInterval);
  // The result is computed before the claim is released, so the whole cleansing runs under it.
  return d->syncHelper->CleansLocalDirtyData();
}

bool NoteSyncWorker::QuitSync() {
  if (!d->syncHelper) return false;
  SyncBusyClaim claim(d->syncBusy, NoteSyncWorkerPrivate::kQuitBusyPollInterval);
  return d->syncHelper->QuitSync();
}

// Tells whether a first sync is running now, not whether one was completed.
bool NoteSyncWorker::CheckFirstSync() { return d->firstSyncHelper && d->firstSyncHelper->GetWorking(); }

// Leaves the busy flag and the first-synced record as they are, unlike ClearFullSync.
bool NoteSyncWorker::ClearTableData() {
  if (!d->noteDB) return true;
  d->noteDB->ClearNoteBookTable();
  d->noteDB->ClearNoteTable();
  d->noteDB->ClearTagTable();
  d->noteDB->ClearResourceTable();
  return true;
}

}  // namespace SyncService
