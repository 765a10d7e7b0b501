/*
 * Carries out the sync manager's instructions one after another on a single thread: Execute turns
 * each into messages for the sub-module workers, the document engine, the polling timer and the
 * local store, and some end with a reply to the window. The workers act on their notices later, on
 * their own threads, while queries and clearings call them directly. Execute uses the control
 * block without a check, so Init must come before StartProcessing. The pushMode flag, set by push
 * notices, decides how much a later SYNC asks for.
 */
#include "Plugins/MemoWeave/Framework/SyncManagerPrivate.h"

#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Framework/CommandRouter.h"
#include "Plugins/MemoWeave/Framework/IDocWorker.h"
#include "Plugins/MemoWeave/Framework/IReportWorker.h"
#include "Plugins/MemoWeave/Framework/PollingHelper.h"
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "Plugins/MemoWeave/Framework/SyncManager.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/MsgName.h"

namespace SyncService {

using Op = NoteControInstruction::Operator;

// Markers carried in a LOGIN's exdata, by which Execute picks its branch. Any other text there
// takes the third branch, which looks for unsynced changes and polls as for the notes in front.
const char* const SyncManagerPrivate::kFirstSyncLogin = "FirstSync";
const char* const SyncManagerPrivate::kRestartLogin = "ReStart";

namespace {

// Page states of the polling timer: polling off, the notes module in front, the suite in the
// background.
const std::int32_t kPageStateOff = -1;
const std::int32_t kPageStateNotesInFront = 0;
const std::int32_t kPageStateInBackground = 1;
// The window's page code of the document page (the other codes mean the note page).
const std::int32_t kDocumentPageCode = 2;
// Clients below this version stored video thumbnails that the note worker rebuilds.
const std::int64_t kVideoThumbClientVersion = 3000000;

}  // namespace

// The router fills the command table in its own constructor, so commands must be declared ahead of
// router in the class.
SyncManagerPrivate::SyncManagerPrivate(SyncManager* o)
    : owner(o), router(std::make_unique<CommandRouter>(*this, commands)) {}

SyncManagerPrivate::~SyncManagerPrivate() {
  // The owner has stopped the instruction thread; a thread still joinable here must not be
  // destroyed joinable.
  if (instructions.Running()) instructions.Stop();
  // Returns at once when the QUIT or the owner's Stop has already stopped them.
  StopWorkers();
  if (pollingHelper) {
    // Ticks reach this object through the owner, so the timer has to end before the members are
    // freed. The guard keeps an exception from leaving the destructor.
    OLMAR_GUARD_VOID([this] { pollingHelper->Stop(); });
    pollingHelper.reset();
  }
  // Freed, not kept: its destructor takes its day and minute callbacks off the control block,
  // which outlives this object.
  reportWorker.reset();
  if (controlInfo) {
    // The control block outlives this object: leave it no pointer into freed state.
    if (controlInfo->GetDatabaseHelper() == databaseHelper.get()) {
      // Cleared only while it is still this object's pointer, so one set by another owner stays in
      // place. The SQLite handle came from the same helper and goes with it. The checks below
      // follow the same rule.
      controlInfo->SetDatabaseHelper(nullptr);
      controlInfo->SetSqliteDatabase(nullptr);
    }
    if (controlInfo->GetAccountHelper() == accountHelper.get()) controlInfo->SetAccountHelper(nullptr);
    if (controlInfo->GetCloudDiskThreadPool() == cloudDiskPool.get()) controlInfo->SetCloudDiskThreadPool(nullptr);
    if (controlInfo->GetSyncController() == controller) controlInfo->SetSyncController(nullptr);
  }
  cloudDiskPool.reset();
  std::list<std::unique_ptr<SubModuleWorker>> owned;
  // The member list is empty before the workers are destroyed, so code that runs meanwhile finds
  // no half-destroyed worker in it.
  owned.swap(workers);
  docWorker.reset();
  // The workers were stopped with QUIT or Stop; they are freed here so nothing leaks per round.
  owned.clear();
  accountHelper.reset();
  // Freed after the workers, the document engine and the account helper, so none of them is
  // destroyed with the database already gone.
  databaseHelper.reset();
}

// A SYNC or push notice is merged into a waiting one of the same operator: three SYNC requests
// during a long instruction leave one in the queue.
void SyncManagerPrivate::AddWorking(NoteControInstruction instruction) { instructions.Add(std::move(instruction)); }

// Drops the work that waits but not a QUIT, without which the instruction thread would not end.
void SyncManagerPrivate::ClearQueueKeepQuit() { instructions.ClearKeepQuit(); }

void SyncManagerPrivate::StopWorkers() {
  // Reached from the QUIT, from SyncManager::Stop and from the destructor; the exchange lets the
  // first caller do the work and turns the others away.
  if (workersStopped.exchange(true)) return;
  // One failing worker must not keep the others running.
  for (const auto& worker : workers) OLMAR_GUARD_VOID([&worker] { worker->Stop(); });
  if (docWorker) OLMAR_GUARD_VOID([this] { docWorker->Stop(); });
}

void SyncManagerPrivate::StartProcessing() {
  // A failing instruction is logged and must not end the instruction thread. The queue drops
  // what waits as it takes the QUIT.
  instructions.Start(
      [this](const NoteControInstruction& instruction) {
        // SYNC comes back at each polling interval, by default every 5 seconds with the notes in
        // front, and would flood the log.
        if (instruction.op != NoteControInstruction::SYNC) OLOG_INFO("exec:%s", instruction.GetString());
        if (instruction.op != NoteControInstruction::QUIT) {
          Execute(instruction);
          return;
        }
        StopWorkers();
        OLOG_INFO("the message processing thread quit");
      },
      [](const NoteControInstruction& instruction, const std::string& what) {
        OLOG_ERROR("exec %s failed:%s", instruction.GetString(), what);
      });
}

// The list keeps ownership of the result. A type without a worker gives null, which Notify
// accepts, so callers pass the result on unchecked.
SubModuleWorker* SyncManagerPrivate::WorkerOfType(int type) {
  for (const auto& worker : workers)
    if (worker->GetType() == type) return worker.get();
  return nullptr;
}

// Queues the operator and returns. Two notices to one worker keep their order, but nothing is
// promised between different workers.
void SyncManagerPrivate::Notify(SubModuleWorker* worker, Op op) {
  if (worker) worker->Notification(NoteControInstruction(op, ""));
}

void SyncManagerPrivate::NotifyEach(Op op) {
  for (const auto& worker : workers) Notify(worker.get(), op);
}

// Asks in list order and stops at the first true, so the workers after it are not asked. An empty
// list gives false.
bool SyncManagerPrivate::AnyWorker(bool (SubModuleWorker::*query)()) {
  for (const auto& worker : workers)
    if (((*worker).*query)()) return true;
  return false;
}

// For a queued message true means only that the engine took it; an immediate one answers its own
// result. Without an engine the answer is false, which the clearing methods log as a failure.
bool SyncManagerPrivate::Doc(int id, const std::string& text) {
  if (!docWorker) return false;
  return docWorker->RecvMsg(id, text);
}

void SyncManagerPrivate::Reply(const std::string& cmd) {
  std::string text = SocketMsg::Formatting(cmd, SocketMsg::kBlank, std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk);
  if (controlInfo) controlInfo->SendMsg(text, false);
}

// An exception ends just the current instruction: the steps before it stay done, the error is
// logged and the queue goes on. An operator without a case does nothing.
void SyncManagerPrivate::Execute(const NoteControInstruction& in) {
  switch (in.op) {
    case NoteControInstruction::LOGIN: {
      if (pollingHelper) pollingHelper->SetSyncNoteModuleSwitch(in.noteSyncOn);
      if (in.noteSyncOn) controlInfo->SetControl(NoteControlInfo::SyncOn);
      ConfigAccount(in.openId.c_str(), in.token.c_str(), in.storageDir.c_str(), in.page);
      // With syncing off the account is still configured above, but no sync is queued and the
      // polling interval stays as it was.
      if (!in.noteSyncOn) break;
      if (in.exdata == kFirstSyncLogin) {
        OLOG_INFO("FirstSync.");
        // The owner drops the request unless syncing is allowed, so SyncOn has to be set first, as
        // above.
        owner->AppendSyncInstruction();
      } else if (in.exdata == kRestartLogin) {
        OLOG_INFO("ReStart.");
        // Coming from the off state this neither enters nor leaves page 0, so the counter stays at
        // 1 and the first SYNC comes a full interval later: 1800 seconds when the host gives no
        // loop time.
        if (pollingHelper) pollingHelper->SwitchTimer(kPageStateInBackground);
        if (accountHelper) {
          // A store written under an older protocol has its note USN put back to 0, so the next
          // sync downloads the notes in full instead of going on from the old mark.
          if (accountHelper->ReadUserRequestProtocolVersion() < NoteControlInfo::syncProtocolVersion) {
            OLOG_INFO("set noteUSN to 0");
            accountHelper->SetNoteUSN(0);
            accountHelper->WriteNoteUSN(0);
          }
          std::int64_t clientVersion = accountHelper->ReadClientVersion();
          // Both limits must hold. With a current version above 3000000, a stored 2999999 starts
          // the rebuild and a stored 3000000 does not.
          if (clientVersion < kVideoThumbClientVersion && clientVersion < NoteControlInfo::currentVersion)
            Notify(WorkerOfType(SubModuleWorker::kNoteType), NoteControInstruction::NOTE_VIDEO_THUMB_UPDATE);
        }
      } else {
        AnyWorker(&SubModuleWorker::CheckDirtyData);
        Doc(DOC_SYNC_SET_DIRTY_DATA);
        if (databaseHelper) databaseHelper->GetDirtyDataDocument();
        // Coming from another page state, this counts as entering the notes: the timer queues
        // RESETFAILED and sets its counter to the interval, so the next tick asks for a SYNC
        // instead of waiting, say, 5 seconds.
        if (pollingHelper) pollingHelper->SwitchTimer(kPageStateNotesInFront);
      }
      break;
    }
    case NoteControInstruction::OPENSYNCBUTTON:
      controlInfo->SetControl(NoteControlInfo::SyncOn);
      NotifyEach(NoteControInstruction::OPENSYNCBUTTON);
      if (pollingHelper) pollingHelper->SetSyncNoteModuleSwitch(true);
      // Added directly, without the check in AppendSyncInstruction. It runs after this instruction
      // has finished.
      AddWorking(NoteControInstruction(NoteControInstruction::SYNC, ""));
      // The name maps to DOC_POLL_SYNC, so the document engine gets its request here, ahead of the
      // queued SYNC.
      RecvMsgToDocWorker(CommonMsg::OPEN_SYNC_BUTTON, OLMAR_EMPTY_STRING);
      break;
    case NoteControInstruction::CLOSESYNCBUTTON:
      controlInfo->SetControl(NoteControlInfo::SyncOff);
      // Also forgets the page state, so a later switch to page 0 counts as entering it again.
      if (pollingHelper) pollingHelper->SwitchTimer(kPageStateOff);
      // Comes after the control state and the timer are off; cleared earlier, the queue could be
      // given a new SYNC by the next tick.
      ClearQueueKeepQuit();
      break;
    case NoteControInstruction::SYNC:
      if (accountHelper) {
        accountHelper->ReadLocalInfo();
        accountHelper->ReadGuideInfo();
      }
      // Once push notices arrive, remote changes are announced by them, and a polled SYNC asks
      // only for local changes. A new login or TPUSHMESSAGEABNOTMAL brings full polling back.
      if (!pushMode) {
        NotifyEach(NoteControInstruction::SYNC);
        Doc(DOC_POLL_SYNC);
      } else {
        NotifyEach(NoteControInstruction::LOCALCHANGESYNC);
        Doc(DOC_MQTT_POLL_SYNC);
      }
      break;
    case NoteControInstruction::SYNCWITHARETURNVALUE: {
      SyncUserInfo info;
      controlInfo->GetUserInfo(info);
      bool on = info.noteSyncOn;
      if (pollingHelper) {
        pollingHelper->SetSyncNoteModuleSwitch(info.noteSyncOn);
        on = pollingHelper->GetSyncNoteModuleSwitch();
      }
      // With syncing off nothing runs and the reply is "0", the same as after a successful sync;
      // "1" means that the document engine or a worker failed.
      bool result = true;
      if (on) {
        controlInfo->SetControl(NoteControlInfo::SyncOn);
        result = SyncWithaReturnValue();
      }
      SocketMsg msg;
      msg.Init(SyncCheckMsg::FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON, result ? "0" : "1", std::vector<std::string>(),
               SocketMsg::kBlank, SocketMsg::kResCodeOk);
      controlInfo->SendMsg(msg.GetString(), false);
      break;
    }
    case NoteControInstruction::PATHCHANGE:
      controlInfo->SetStoragePath(in.exdata);
      break;
    case NoteControInstruction::CHECKSYNCEDDATACOMMON:
      CheckSyncedData();
      break;
    case NoteControInstruction::CLEARLOCALALLDATA:
      // USNs first, as in ClearLocalFullSync: no crash may leave them over emptied tables.
      ResetUSNs();
      for (const auto& worker : workers) worker->ClearTableData();
      // Repeated because a sync that was still ending during the clearing may have stored its USN
      // again.
      ResetUSNs();
      if (databaseHelper) databaseHelper->ClearLocalAllData();
      Reply(SyncCheckMsg::FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN);
      break;
    case NoteControInstruction::CLEARSYNEDLOCALDATA:
      // Syncing goes off before the clearing, so that no polled SYNC refills the store while
      // synced rows are being deleted.
      controlInfo->SetControl(NoteControlInfo::SyncOff);
      // Unlike SwitchTimer with the off state, this keeps the page state, so a later switch to the
      // same page does not count as entering it.
      if (pollingHelper) pollingHelper->SetSyncNoteModuleSwitch(false);
      ClearLocalFullSync();
      Reply(SyncCheckMsg::FINISH_CLEAR_SYNCED_DATA_COMMON);
      break;
    case NoteControInstruction::CHANGEACCOUNT:
      // The two calls together remove synced rows and unsynced changes. CONFIRMLOGOUT makes only
      // the first and leaves unsynced changes in the store.
      ClearLocalFullSync();
      CleansLocalDirtyData();
      Reply(SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN);
      break;
    case NoteControInstruction::SAVEDATAANDSYNCCOMMON:
      ClearLocalFullSync();
      CleansLocalDirtyData();
      break;
    case NoteControInstruction::CONFIRMLOGOUT:
      if (pollingHelper) pollingHelper->SwitchTimer(kPageStateOff);
      controlInfo->SetControl(NoteControlInfo::SyncOff);
      ClearQueueKeepQuit();
      OLOG_INFO("Clear local data that has been synchronized");
      Doc(USER_LOG_OUT);
      ClearLocalFullSync();
      Reply(SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON);
      // The visitor id is set only now, so the clearing above still runs under the account that
      // signs out. CheckLocalDataLogin treats this id as no account.
      if (accountHelper) accountHelper->SetOpenID(visitorId);
      break;
    case NoteControInstruction::RESETFAILED:
      NotifyEach(NoteControInstruction::RESETFAILED);
      Doc(RESET_FAILED);
      break;
    case NoteControInstruction::TPUSHNOTIFYNOTE:
      // The notice syncs its own module right away and, from here on, reduces polled SYNCs to
      // local changes.
      pushMode = true;
      Notify(WorkerOfType(SubModuleWorker::kNoteType), NoteControInstruction::SYNC);
      break;
    case NoteControInstruction::TPUSHNOTIFYTODO:
      pushMode = true;
      Notify(WorkerOfType(SubModuleWorker::kToDoType), NoteControInstruction::SYNC);
      break;
    case NoteControInstruction::TPUSHNOTIFYDOC:
      pushMode = true;
      Doc(DOC_POLL_SYNC);
      break;
    case NoteControInstruction::TPUSHMESSAGEABNOTMAL:
      pushMode = false;
      break;
    case NoteControInstruction::NOTETABACTIVE:
      if (cloudDiskPool) cloudDiskPool->SetLevel(CloudDiskNotePage);
      break;
    case NoteControInstruction::DOCTABACTIVE:
      if (cloudDiskPool) cloudDiskPool->SetLevel(CloudDiskDocumentPage);
      Doc(DOC_TAB_ACTIVE);
      break;
    case NoteControInstruction::NOTE_RECYCLE_BIN_DATA_CHANGES:
      // Tested when the instruction runs, not when it was queued, so syncing switched off in the
      // meantime still counts.
      if (controlInfo->IsSync()) Notify(WorkerOfType(SubModuleWorker::kNoteType), NoteControInstruction::SYNC);
      break;
    case NoteControInstruction::DOC_RECYCLE_BIN_DATA_CHANGES:
      if (controlInfo->IsSync()) Doc(DOC_POLL_SYNC);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Account and local-data operations

void SyncManagerPrivate::ConfigAccount(const char* openId, const char* token, const char* storagePath,
                                       std::int32_t page) {
  // A null argument leaves the old value alone; an empty string does not. Execute passes c_str(),
  // which is never null, so a LOGIN sets all three.
  if (storagePath) controlInfo->SetStoragePath(storagePath);
  if (token) {
    OLOG_INFO("token set");
    if (accountHelper) accountHelper->SetToken(token);
    Doc(DOC_SET_TOKEN, token);
  }
  if (openId) {
    OLOG_SENSITIVE("SetOpenID:%s", openId);
    if (accountHelper) {
      accountHelper->SetOpenID(openId);
      accountHelper->ReadLocalInfo();
    }
    Doc(DOC_SET_OPENID, openId);
  }
  // Neither push mode nor a full-space mark may carry over from the previous login: polling
  // fetches remote changes until a push notice arrives again.
  pushMode = false;
  if (accountHelper) accountHelper->SetSpaceFull(false);
  if (page == kDocumentPageCode) {
    OLOG_INFO("switch to page Document");
    if (cloudDiskPool) cloudDiskPool->SetLevel(CloudDiskDocumentPage);
  } else {
    OLOG_INFO("switch to page Note");
    if (cloudDiskPool) cloudDiskPool->SetLevel(CloudDiskNotePage);
  }
  if (accountHelper) accountHelper->ReadGuideInfo();
  // The login notices go out last, so the storage path, token and account are set when the
  // document engine and the workers act on them.
  Doc(USER_LOG_IN, std::to_string(page));
  NotifyEach(NoteControInstruction::LOGIN);
}

// Each source is asked in a statement of its own, so the document engine and the database are
// still probed when a worker has already answered true.
bool SyncManagerPrivate::LocalChangeProbe() {
  bool dirty = AnyWorker(&SubModuleWorker::CheckDirtyData);
  Doc(DOC_SYNC_SET_DIRTY_DATA);
  bool documents = databaseHelper ? databaseHelper->GetDirtyDataDocument() : false;
  return dirty || documents;
}

void SyncManagerPrivate::CheckLocalDataLogin(const NoteControInstruction& instruction) {
  bool dirty = LocalChangeProbe();
  const std::string current = accountHelper ? accountHelper->GetOpenID() : std::string();
  OLOG_SENSITIVE("current OpenID:%s login OpenID:%s", current, instruction.exdata);
  // Another account's id outranks unsynced changes. With account A stored, a login of B answers
  // "2" even when nothing is unsynced; with the visitor id or no id stored, the answer is "1" or
  // "0" by the probe alone.
  const bool otherAccount = !current.empty() && current != visitorId && current != instruction.exdata;
  const char* answer = otherAccount ? "2" : (dirty ? "1" : "0");
  controlInfo->SendMsg(SocketMsg::Formatting(SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_COMMON, answer,
                                             std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk),
                       false);
}

void SyncManagerPrivate::CheckLocalDataLogout(const NoteControInstruction&) {
  bool dirty = LocalChangeProbe();
  controlInfo->SendMsg(SocketMsg::Formatting(SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_COMMON, dirty ? "1" : "0",
                                             std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk),
                       false);
}

void SyncManagerPrivate::CheckLocalDataSwitch(const NoteControInstruction&) {
  bool dirty = LocalChangeProbe();
  SocketMsg msg;
  msg.moduleId = SocketMsg::kSingleModuleCheckId;
  msg.cmd = SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_SINGLE;
  msg.exdata = dirty ? "1" : "0";
  controlInfo->SendMsg(msg.GetString(), false);
}

// Answers "1" as soon as one worker reports a running first sync; the document engine is not
// asked.
void SyncManagerPrivate::CheckFirstSync() {
  bool running = AnyWorker(&SubModuleWorker::CheckFirstSync);
  OLOG_INFO("in full sync:%s", running ? "true" : "false");
  controlInfo->SendMsg(SocketMsg::Formatting(SyncCheckMsg::IS_HAS_ALL_SYNC_COMMON, running ? "1" : "0",
                                             std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk),
                       false);
}

void SyncManagerPrivate::CheckSyncedData() {
  // Clearing puts the USNs back to 0, so a value above 0 means that a module has synced since. One
  // is enough: 0, 0 and 7 answer "1". Without an account helper the answer is "0".
  bool synced = accountHelper && (accountHelper->GetNoteUSN() > 0 || accountHelper->GetToDoUSN() > 0 ||
                                  accountHelper->GetDocUSN() > 0);
  controlInfo->SendMsg(SocketMsg::Formatting(SyncCheckMsg::IS_HAS_SYNCED_DATA_COMMON, synced ? "1" : "0",
                                             std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk),
                       false);
}

void SyncManagerPrivate::ResetUSNs() {
  if (accountHelper && !accountHelper->ResetLocalInfo()) OLOG_ERROR("reset local usn fail.");
}

void SyncManagerPrivate::ClearLocalFullSync() {
  // The USNs go to 0 before any synced row is deleted: a crash part-way then leaves a store that
  // the next sync downloads in full, never a USN that claims rows the store no longer holds.
  ResetUSNs();
  for (const auto& worker : workers) {
    worker->ClearFullSync();
    OLOG_INFO("%s clearing completed", worker->GetName());
  }
  if (!Doc(DOC_SYNC_CLEAR_FINISH_DATA)) OLOG_ERROR("doc ClearFinishData fail.");
  OLOG_INFO("doc clearing completed");
  // Once more: a first sync that ended while the note worker waited for it has stored its USN.
  ResetUSNs();
  // Runs after the deletes, because VACUUM rebuilds the SQLite file without the pages they freed.
  if (databaseHelper) databaseHelper->Vacuum();
  OLOG_INFO("user clearing completed");
}

void SyncManagerPrivate::CleansLocalDirtyData() {
  for (const auto& worker : workers) worker->CleansLocalDirtyData();
  if (!Doc(DOC_SYNC_CLEAN_DIRTY_DATA)) OLOG_ERROR("pDocWorker CleansLocalDirtyData fail.");
}

bool SyncManagerPrivate::SyncWithaReturnValue() {
  bool ok = Doc(DOC_LOGOUT_SYNC);
  if (!ok) OLOG_WARN("doc fail");
  // QuitSync stands left of the && so that each worker runs even after an earlier failure. If the
  // document engine fails and both workers succeed, the result is still false.
  for (const auto& worker : workers) ok = worker->QuitSync() && ok;
  return ok;
}

bool SyncManagerPrivate::RecvMsgToDocWorker(const std::string& cmd, const std::string& text) {
  // A name not listed below still goes to the engine, under this id. DOC_TAB_ACTIVE asks for a
  // sync here, while the DOCTABACTIVE instruction sends the engine its tab message.
  int id = DOC_MSG_UNKNOWN;
  if (cmd == NoteMsg::ACTIVE_DOWNLOAD_DOCUMENT)
    id = ACTIVE_DOWNLOAD;
  else if (cmd == NoteMsg::ACTIVE_DOWNLOAD_DOCUMENT_CANCEL)
    id = ACTIVE_DOWNLOAD_CANCEL;
  else if (cmd == CommonMsg::OPEN_SYNC_BUTTON)
    id = DOC_POLL_SYNC;
  else if (cmd == NoteMsg::DOC_TAB_ACTIVE)
    id = DOC_POLL_SYNC;
  return Doc(id, text);
}

}  // namespace SyncService
