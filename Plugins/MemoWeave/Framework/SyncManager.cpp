/*
 * Builds the notes plug-in's objects, hands them to the shared control block, and starts and stops
 * the threads around them. Init must come before Start, which runs the instruction queue and
 * queues a login for an account that is not a tourist. Stop is final: a later Start is ignored.
 * The Append methods turn requests from the timer and the workers into queued instructions.
 */
#include "Plugins/MemoWeave/Framework/SyncManager.h"

#include <utility>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Framework/CommandRouter.h"
#include "Plugins/MemoWeave/Framework/IDocWorker.h"
#include "Plugins/MemoWeave/Framework/IReportWorker.h"
#include "Plugins/MemoWeave/Framework/PollingHelper.h"
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "Plugins/MemoWeave/Framework/SyncManagerPrivate.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace SyncService {

namespace {

// The cloud-disk pool sizes itself from the processors.
const std::int32_t kPoolSizeFromProcessors = 0;

}  // namespace

// The router adds its commands while d is being built, so its names are taken before a worker can
// register one.
SyncManager::SyncManager() : d(std::make_unique<SyncManagerPrivate>(this)) {}

SyncManager::~SyncManager() {
  // Destroyed while running (no Stop first): stop it, so no thread outlives the objects it uses.
  OLMAR_GUARD_VOID([this] {
    if (!d->stopped) Stop();
  });
}

bool SyncManager::Init(ISyncController* controller, Workers workers, std::unique_ptr<IDocWorker> docWorker,
                       std::unique_ptr<IReportWorker> reportWorker) {
  // Owned from here on, also when a step below fails.
  d->workers = std::move(workers);
  d->docWorker = std::move(docWorker);
  d->reportWorker = std::move(reportWorker);

  d->controller = controller;
  d->controlInfo = NoteControlInfo::GetInstance();
  // A previous plug-in object of this load may have left the state at quitting.
  d->controlInfo->SetControl(NoteControlInfo::SyncOff);
  d->controlInfo->SetSyncController(controller);
  d->controlInfo->UpdateHostAddr();

  SyncUserInfo info;
  d->controlInfo->GetUserInfo(info);
  d->controlInfo->SetStoragePath(info.storageDir);

  d->databaseHelper = std::make_unique<DatabaseHelper>();
  d->databaseHelper->ConfigDBPath(info.databaseDir.c_str());
  // The control block gets bare pointers here and below; d stays the owner, and its destructor
  // takes them back.
  d->controlInfo->SetDatabaseHelper(d->databaseHelper.get());
  d->controlInfo->SetSqliteDatabase(d->databaseHelper->GetDBHeadle());
  d->databaseHelper->InitCommonDB();

  // The report worker reads the database helper from the control block, so it has to come after
  // SetDatabaseHelper.
  if (d->reportWorker) {
    d->reportWorker->Init();
    d->reportWorker->RegistertoTimer();
    d->controlInfo->SetNoteReportWorker(d->reportWorker->GetUsageReport());
  }

  d->accountHelper = std::make_unique<AccountHelper>();
  d->accountHelper->Init();
  d->controlInfo->SetAccountHelper(d->accountHelper.get());

  d->cloudDiskPool = std::make_unique<CloudDiskThreadPool>(kPoolSizeFromProcessors);
  d->cloudDiskPool->Init();
  d->controlInfo->SetCloudDiskThreadPool(d->cloudDiskPool.get());

  // The workers' threads start here, once the database, the account helper and the pool are in the
  // control block.
  for (const auto& worker : d->workers) worker->Init(this);

  if (d->docWorker) d->docWorker->Init();

  d->NotifyEach(NoteControInstruction::STARTUPFIX);
  // Polling starts last because its clock ticks on a thread of its own and calls back into this
  // object. Its Init leaves the sync switch off, so no tick asks for a SYNC yet.
  d->pollingHelper = std::make_unique<PollingHelper>(this);
  d->pollingHelper->Init();
  return true;
}

void SyncManager::Start() {
  if (d->stopped) {
    OLOG_WARN("start after stop ignored");
    return;
  }
  if (d->started.exchange(true)) {
    OLOG_WARN("already started");
    return;
  }
  if (!d->controlInfo) {
    OLOG_ERROR("start before init ignored");
    // Taken back so that a Start after Init can still go through.
    d->started = false;
    return;
  }
  d->StartProcessing();

  SyncUserInfo info;
  d->controlInfo->GetUserInfo(info);
  if (info.isTourist) {
    OLOG_INFO("is tourist");
    if (d->accountHelper) d->accountHelper->SetOpenID(d->visitorId);
    return;
  }
  d->controlInfo->SetStoragePath(info.storageDir);
  OLOG_SENSITIVE("ReStart login openId:%s noteSync:%s", info.openId, info.noteSyncOn ? "On" : "Off");
  // With note sync on, kRestartLogin picks the branch of Execute that polls at the background rate
  // and does the version upgrades.
  d->AddWorking(NoteControInstruction(NoteControInstruction::LOGIN, info.openId, info.token, info.storageDir,
                                      SyncManagerPrivate::kRestartLogin, info.noteSyncOn, 0));
}

void SyncManager::Stop() {
  if (d->stopped.exchange(true)) return;
  // The timer goes first, so no tick asks for a SYNC while the queue shuts down.
  if (d->pollingHelper) d->pollingHelper->Stop();
  if (d->controlInfo) d->controlInfo->SetControl(NoteControlInfo::Quit);
  OLOG_INFO("start stop message processing thread");
  // Called from the instruction thread itself, the thread is let go and ends at the QUIT.
  d->instructions.Stop();
  // Without an instruction thread nobody took the QUIT: stop the workers here.
  d->StopWorkers();
  OLOG_INFO("note moudle stop");
}

void SyncManager::Receive(const std::string& msg) { d->router->Receive(msg); }

void SyncManager::AppendSyncInstruction() {
  // A request made while syncing is off is dropped, not kept for later.
  if (d->controlInfo && d->controlInfo->IsSync()) d->AddWorking(NoteControInstruction(NoteControInstruction::SYNC, ""));
}

void SyncManager::AppendResetFailedInstruction() {
  d->AddWorking(NoteControInstruction(NoteControInstruction::RESETFAILED, ""));
}

bool SyncManager::RegisterWebSocketCB(const std::string& name, const WebSocketCB& callback) {
  // An empty callback holds its name but answers nothing.
  SystemTool::CommandTable::Handler handler;
  if (callback) handler = [callback](const SystemTool::Command& command) { callback(command.text); };
  return d->commands.Add(name, std::move(handler));
}

}  // namespace SyncService
