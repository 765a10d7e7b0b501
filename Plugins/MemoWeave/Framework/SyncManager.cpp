#include "Plugins/MemoWeave/Framework/SyncManager.h"

#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include <json/json.h>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Common/Foundation/DocNoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/SyncNoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Doc/DocWorker.h"
#include "Plugins/MemoWeave/Framework/AccountHelper.h"
#include "Plugins/MemoWeave/Framework/PollingHelper.h"
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "Plugins/MemoWeave/Framework/SyncManagerPrivate.h"
#include "Plugins/MemoWeave/Note/NoteSyncWorker.h"
#include "Plugins/MemoWeave/Report/NoteReportWorker.h"
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"

namespace SyncService {

using Op = NoteControInstruction::Operator;

// ---------------------------------------------------------------------------------------------
// Private part

SyncManagerPrivate::SyncManagerPrivate(SyncManager* o) : owner(o) {}

SyncManagerPrivate::~SyncManagerPrivate() {
  // The owner has stopped the instruction thread; a thread still joinable here must not be
  // destroyed joinable.
  if (instructionThread.joinable()) {
    PushQuit();
    if (instructionThread.get_id() == std::this_thread::get_id())
      instructionThread.detach();
    else
      instructionThread.join();
  }
  StopWorkers();
  if (pollingHelper) {
    pollingHelper->Stop();
    delete pollingHelper;
    pollingHelper = nullptr;
  }
  // Freed, not kept: its destructor takes its day and minute callbacks off the control block,
  // which outlives this object.
  delete reportWorker;
  reportWorker = nullptr;
  if (controlInfo) {
    // The control block outlives this object: leave it no pointer into freed state.
    if (controlInfo->GetDatabaseHelper() == databaseHelper) {
      controlInfo->SetDatabaseHelper(nullptr);
      controlInfo->SetSqliteDatabase(nullptr);
    }
    if (controlInfo->GetAccountHelper() == accountHelper) controlInfo->SetAccountHelper(nullptr);
    if (controlInfo->GetCloudDiskThreadPool() == cloudDiskPool) controlInfo->SetCloudDiskThreadPool(nullptr);
    if (controlInfo->GetSyncController() == controller) controlInfo->SetSyncController(nullptr);
  }
  delete cloudDiskPool;
  cloudDiskPool = nullptr;
  std::list<SubModuleWorker*> owned;
  owned.swap(workers);
  delete docWorker;
  docWorker = nullptr;
  // The workers were stopped with QUIT or Stop; they are freed here so nothing leaks per round.
  for (SubModuleWorker* worker : owned) delete worker;
  delete accountHelper;
  accountHelper = nullptr;
  delete databaseHelper;
  databaseHelper = nullptr;
}

void SyncManagerPrivate::AddWorking(NoteControInstruction instruction) {
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    bool merge = instruction.op == NoteControInstruction::SYNC || instruction.op == NoteControInstruction::TPUSHNOTIFYNOTE ||
                 instruction.op == NoteControInstruction::TPUSHNOTIFYTODO ||
                 instruction.op == NoteControInstruction::TPUSHNOTIFYDOC;
    bool waiting = false;
    if (merge) {
      for (const auto& queued : instructions)
        if (queued.op == instruction.op) {
          waiting = true;
          break;
        }
    }
    if (!waiting) instructions.push_back(std::move(instruction));
  }
  queueCondition.notify_one();
}

void SyncManagerPrivate::PushQuit() {
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    instructions.push_front(NoteControInstruction(NoteControInstruction::QUIT, ""));
  }
  queueCondition.notify_one();
}

void SyncManagerPrivate::ClearQueueKeepQuit() {
  std::lock_guard<std::mutex> lock(queueMutex);
  bool quit = false;
  for (const auto& queued : instructions)
    if (queued.op == NoteControInstruction::QUIT) quit = true;
  instructions.clear();
  if (quit) instructions.push_back(NoteControInstruction(NoteControInstruction::QUIT, ""));
}

void SyncManagerPrivate::StopWorkers() {
  if (workersStopped.exchange(true)) return;
  for (SubModuleWorker* worker : workers) {
    try {
      worker->Stop();
    } catch (const std::exception& e) {
      OLOG_ERROR("worker stop failed:%s", e.what());
    }
  }
  if (docWorker) docWorker->Stop();
}

void SyncManagerPrivate::MessageProcessing() {
  for (;;) {
    NoteControInstruction instruction(NoteControInstruction::QUIT, "");
    {
      std::unique_lock<std::mutex> lock(queueMutex);
      queueCondition.wait(lock, [this] { return !instructions.empty(); });
      instruction = instructions.front();
      instructions.pop_front();
    }
    if (instruction.op != NoteControInstruction::SYNC) OLOG_INFO("exec:%s", instruction.GetString());
    if (instruction.op == NoteControInstruction::QUIT) {
      {
        std::lock_guard<std::mutex> lock(queueMutex);
        instructions.clear();
      }
      StopWorkers();
      OLOG_INFO("the message processing thread quit");
      return;
    }
    // A failing instruction must not end the instruction thread.
    try {
      Execute(instruction);
    } catch (const std::exception& e) {
      OLOG_ERROR("exec %s failed:%s", instruction.GetString(), e.what());
    } catch (...) {
      OLOG_ERROR("exec %s failed: unknown exception", instruction.GetString());
    }
  }
}

SubModuleWorker* SyncManagerPrivate::WorkerOfType(int type) {
  for (SubModuleWorker* worker : workers)
    if (worker->GetType() == type) return worker;
  return nullptr;
}

void SyncManagerPrivate::Notify(SubModuleWorker* worker, Op op) {
  if (worker) worker->Notification(NoteControInstruction(op, ""));
}

void SyncManagerPrivate::NotifyEach(Op op) {
  for (SubModuleWorker* worker : workers) Notify(worker, op);
}

bool SyncManagerPrivate::AnyWorker(bool (SubModuleWorker::*query)()) {
  for (SubModuleWorker* worker : workers)
    if ((worker->*query)()) return true;
  return false;
}

bool SyncManagerPrivate::Doc(int id, const std::string& text) {
  if (!docWorker) return false;
  return docWorker->RecvMsg(id, text);
}

void SyncManagerPrivate::Reply(const std::string& cmd) {
  std::string text = SocketMsg::Formatting(cmd, " ", std::vector<std::string>(), " ", 0);
  if (controlInfo) controlInfo->SendMsg(text, false);
}

void SyncManagerPrivate::Execute(const NoteControInstruction& in) {
  switch (in.op) {
    case NoteControInstruction::LOGIN: {
      if (pollingHelper) pollingHelper->SetSyncNoteModuleSwitch(in.noteSyncOn);
      if (in.noteSyncOn) controlInfo->SetControl(NoteControlInfo::SyncOn);
      ConfigAccount(in.openId.c_str(), in.token.c_str(), in.storageDir.c_str(), in.page);
      if (!in.noteSyncOn) break;
      if (in.exdata == "FirstSync") {
        OLOG_INFO("FirstSync.");
        owner->AppendSyncInstruction();
      } else if (in.exdata == "ReStart") {
        OLOG_INFO("ReStart.");
        if (pollingHelper) pollingHelper->SwitchTimer(1);
        if (accountHelper) {
          if (accountHelper->ReadUserRequestProtocolVersion() < NoteControlInfo::syncProtocolVersion) {
            OLOG_INFO("set noteUSN to 0");
            accountHelper->SetNoteUSN(0);
            accountHelper->WriteNoteUSN(0);
          }
          std::int64_t clientVersion = accountHelper->ReadClientVersion();
          if (clientVersion < 3000000 && clientVersion < NoteControlInfo::currentVersion)
            Notify(WorkerOfType(0), NoteControInstruction::NOTE_VIDEO_THUMB_UPDATE);
        }
      } else {
        AnyWorker(&SubModuleWorker::CheckDirtyData);
        Doc(DOC_SYNC_SET_DIRTY_DATA);
        if (databaseHelper) databaseHelper->GetDirtyDataDocument();
        if (pollingHelper) pollingHelper->SwitchTimer(0);
      }
      break;
    }
    case NoteControInstruction::OPENSYNCBUTTON:
      controlInfo->SetControl(NoteControlInfo::SyncOn);
      NotifyEach(NoteControInstruction::OPENSYNCBUTTON);
      if (pollingHelper) pollingHelper->SetSyncNoteModuleSwitch(true);
      AddWorking(NoteControInstruction(NoteControInstruction::SYNC, ""));
      RecvMsgToDocWorker(CommonMsg::OPEN_SYNC_BUTTON, OLMAR_EMPTY_STRING);
      break;
    case NoteControInstruction::CLOSESYNCBUTTON:
      controlInfo->SetControl(NoteControlInfo::SyncOff);
      if (pollingHelper) pollingHelper->SwitchTimer(-1);
      ClearQueueKeepQuit();
      break;
    case NoteControInstruction::SYNC:
      if (accountHelper) {
        accountHelper->ReadLocalInfo();
        accountHelper->ReadGuideInfo();
      }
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
      bool result = true;
      if (on) {
        controlInfo->SetControl(NoteControlInfo::SyncOn);
        result = SyncWithaReturnValue();
      }
      SocketMsg msg;
      msg.Init(SyncCheckMsg::FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON, result ? "0" : "1", std::vector<std::string>(), " ",
               0);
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
      for (SubModuleWorker* worker : workers) worker->ClearTableData();
      ResetUSNs();
      if (databaseHelper) databaseHelper->ClearLocalAllData();
      Reply(SyncCheckMsg::FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN);
      break;
    case NoteControInstruction::CLEARSYNEDLOCALDATA:
      controlInfo->SetControl(NoteControlInfo::SyncOff);
      if (pollingHelper) pollingHelper->SetSyncNoteModuleSwitch(false);
      ClearLocalFullSync();
      Reply(SyncCheckMsg::FINISH_CLEAR_SYNCED_DATA_COMMON);
      break;
    case NoteControInstruction::CHANGEACCOUNT:
      ClearLocalFullSync();
      CleansLocalDirtyData();
      Reply(SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN);
      break;
    case NoteControInstruction::SAVEDATAANDSYNCCOMMON:
      ClearLocalFullSync();
      CleansLocalDirtyData();
      break;
    case NoteControInstruction::CONFIRMLOGOUT:
      if (pollingHelper) pollingHelper->SwitchTimer(-1);
      controlInfo->SetControl(NoteControlInfo::SyncOff);
      ClearQueueKeepQuit();
      OLOG_INFO("Clear local data that has been synchronized");
      Doc(USER_LOG_OUT);
      ClearLocalFullSync();
      Reply(SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON);
      if (accountHelper) accountHelper->SetOpenID(visitorId);
      break;
    case NoteControInstruction::RESETFAILED:
      NotifyEach(NoteControInstruction::RESETFAILED);
      Doc(RESET_FAILED);
      break;
    case NoteControInstruction::TPUSHNOTIFYNOTE:
      pushMode = true;
      Notify(WorkerOfType(0), NoteControInstruction::SYNC);
      break;
    case NoteControInstruction::TPUSHNOTIFYTODO:
      pushMode = true;
      Notify(WorkerOfType(1), NoteControInstruction::SYNC);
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
      if (controlInfo->IsSync()) Notify(WorkerOfType(0), NoteControInstruction::SYNC);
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
  pushMode = false;
  if (accountHelper) accountHelper->SetSpaceFull(false);
  if (page == 2) {
    OLOG_INFO("switch to page Document");
    if (cloudDiskPool) cloudDiskPool->SetLevel(CloudDiskDocumentPage);
  } else {
    OLOG_INFO("switch to page Note");
    if (cloudDiskPool) cloudDiskPool->SetLevel(CloudDiskNotePage);
  }
  if (accountHelper) accountHelper->ReadGuideInfo();
  Doc(USER_LOG_IN, std::to_string(page));
  NotifyEach(NoteControInstruction::LOGIN);
}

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
  const bool otherAccount = !current.empty() && current != visitorId && current != instruction.exdata;
  const char* answer = otherAccount ? "2" : (dirty ? "1" : "0");
  controlInfo->SendMsg(SocketMsg::Formatting(SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_COMMON, answer,
                                             std::vector<std::string>(), " ", 0),
                       false);
}

void SyncManagerPrivate::CheckLocalDataLogout(const NoteControInstruction&) {
  bool dirty = LocalChangeProbe();
  controlInfo->SendMsg(SocketMsg::Formatting(SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_COMMON, dirty ? "1" : "0",
                                             std::vector<std::string>(), " ", 0),
                       false);
}

void SyncManagerPrivate::CheckLocalDataSwitch(const NoteControInstruction&) {
  bool dirty = LocalChangeProbe();
  SocketMsg msg;
  msg.moduleId = 4;
  msg.cmd = SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_SINGLE;
  msg.exdata = dirty ? "1" : "0";
  controlInfo->SendMsg(msg.GetString(), false);
}

void SyncManagerPrivate::CheckFirstSync() {
  bool running = AnyWorker(&SubModuleWorker::CheckFirstSync);
  OLOG_INFO("in full sync:%s", running ? "true" : "false");
  controlInfo->SendMsg(SocketMsg::Formatting(SyncCheckMsg::IS_HAS_ALL_SYNC_COMMON, running ? "1" : "0",
                                             std::vector<std::string>(), " ", 0),
                       false);
}

void SyncManagerPrivate::CheckSyncedData() {
  bool synced = accountHelper && (accountHelper->GetNoteUSN() > 0 || accountHelper->GetToDoUSN() > 0 ||
                                  accountHelper->GetDocUSN() > 0);
  controlInfo->SendMsg(SocketMsg::Formatting(SyncCheckMsg::IS_HAS_SYNCED_DATA_COMMON, synced ? "1" : "0",
                                             std::vector<std::string>(), " ", 0),
                       false);
}

void SyncManagerPrivate::ResetUSNs() {
  if (accountHelper && !accountHelper->ResetLocalInfo()) OLOG_ERROR("reset local usn fail.");
}

void SyncManagerPrivate::ClearLocalFullSync() {
  // The USNs go to 0 before any synced row is deleted: a crash part-way then leaves a store that
  // the next sync downloads in full, never a USN that claims rows the store no longer holds.
  ResetUSNs();
  for (SubModuleWorker* worker : workers) {
    worker->ClearFullSync();
    OLOG_INFO("%s clearing completed", worker->GetName());
  }
  if (!Doc(DOC_SYNC_CLEAR_FINISH_DATA)) OLOG_ERROR("doc ClearFinishData fail.");
  OLOG_INFO("doc clearing completed");
  // Once more: a first sync that ended while the note worker waited for it has stored its USN.
  ResetUSNs();
  if (databaseHelper) databaseHelper->Vacuum();
  OLOG_INFO("user clearing completed");
}

void SyncManagerPrivate::CleansLocalDirtyData() {
  for (SubModuleWorker* worker : workers) worker->CleansLocalDirtyData();
  if (!Doc(DOC_SYNC_CLEAN_DIRTY_DATA)) OLOG_ERROR("pDocWorker CleansLocalDirtyData fail.");
}

bool SyncManagerPrivate::SyncWithaReturnValue() {
  bool ok = Doc(DOC_LOGOUT_SYNC);
  if (!ok) OLOG_WARN("doc fail");
  for (SubModuleWorker* worker : workers) ok = worker->QuitSync() && ok;
  return ok;
}

bool SyncManagerPrivate::RecvMsgToDocWorker(const std::string& cmd, const std::string& text) {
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

// ---------------------------------------------------------------------------------------------
// SyncManager

SyncManager::SyncManager() : d(new SyncManagerPrivate(this)) {}

SyncManager::~SyncManager() {
  // Destroyed while running (no Stop first): stop it, so no thread outlives the objects it uses.
  if (!d->stopped) Stop();
  delete d;
}

bool SyncManager::Init(ISyncController* controller) {
  d->controller = controller;
  d->controlInfo = NoteControlInfo::GetInstance();
  // A previous plug-in object of this process may have left the state at quitting.
  d->controlInfo->SetControl(NoteControlInfo::SyncOff);
  d->controlInfo->SetSyncController(controller);
  d->controlInfo->UpdateHostAddr();

  SyncUserInfo info;
  d->controlInfo->GetUserInfo(info);
  d->controlInfo->SetStoragePath(info.storageDir);

  d->databaseHelper = new DatabaseHelper();
  d->databaseHelper->ConfigDBPath(info.databaseDir.c_str());
  d->controlInfo->SetDatabaseHelper(d->databaseHelper);
  d->controlInfo->SetSqliteDatabase(d->databaseHelper->GetDBHeadle());
  d->databaseHelper->InitCommonDB();

  d->reportWorker = new NoteReportWorker();
  d->reportWorker->Init();
  d->reportWorker->RegistertoTimer();
  d->controlInfo->SetNoteReportWorker(d->reportWorker);

  d->accountHelper = new AccountHelper();
  d->accountHelper->Init();
  d->controlInfo->SetAccountHelper(d->accountHelper);

  d->cloudDiskPool = new CloudDiskThreadPool(0);
  d->cloudDiskPool->Init();
  d->controlInfo->SetCloudDiskThreadPool(d->cloudDiskPool);

  d->workers.push_back(new NoteSyncWorker());
  d->workers.push_back(new ToDoSyncWorker());
  for (SubModuleWorker* worker : d->workers) worker->Init(this);

  d->docWorker = new DocWorker();
  d->docWorker->Init();

  d->NotifyEach(NoteControInstruction::STARTUPFIX);
  delete d->pollingHelper;
  d->pollingHelper = new PollingHelper(this);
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
    d->started = false;
    return;
  }
  d->instructionThread = std::thread([this] { d->MessageProcessing(); });

  SyncUserInfo info;
  d->controlInfo->GetUserInfo(info);
  if (info.isTourist) {
    OLOG_INFO("is tourist");
    if (d->accountHelper) d->accountHelper->SetOpenID(d->visitorId);
    return;
  }
  d->controlInfo->SetStoragePath(info.storageDir);
  OLOG_SENSITIVE("ReStart login openId:%s noteSync:%s", info.openId, info.noteSyncOn ? "On" : "Off");
  d->AddWorking(NoteControInstruction(NoteControInstruction::LOGIN, info.openId, info.token, info.storageDir,
                                      "ReStart", info.noteSyncOn, 0));
}

void SyncManager::Stop() {
  if (d->stopped.exchange(true)) return;
  if (d->pollingHelper) d->pollingHelper->Stop();
  if (d->controlInfo) d->controlInfo->SetControl(NoteControlInfo::Quit);
  d->PushQuit();
  OLOG_INFO("start stop message processing thread");
  if (d->instructionThread.joinable()) {
    if (d->instructionThread.get_id() == std::this_thread::get_id())
      d->instructionThread.detach();
    else
      d->instructionThread.join();
  }
  // Without an instruction thread nobody took the QUIT: stop the workers here.
  d->StopWorkers();
  OLOG_INFO("note moudle stop");
}

void SyncManager::AppendSyncInstruction() {
  if (d->controlInfo && d->controlInfo->IsSync()) d->AddWorking(NoteControInstruction(NoteControInstruction::SYNC, ""));
}

void SyncManager::AppendResetFailedInstruction() {
  d->AddWorking(NoteControInstruction(NoteControInstruction::RESETFAILED, ""));
}

bool SyncManager::RegisterWebSocketCB(const std::string& name, const WebSocketCB& callback) {
  if (d->webSocketCallbacks.find(name) != d->webSocketCallbacks.end()) {
    OLOG_ERROR("Registration failure");
    return false;
  }
  d->webSocketCallbacks.emplace(name, callback);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Command router

namespace {

// Commands longer than this are dropped unparsed.
const std::size_t kMaxCommandSize = 16 * 1024 * 1024;

bool ParseJson(const std::string& text, Json::Value& root) {
  if (text.size() > kMaxCommandSize) return false;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

// The member of an object, or null for anything else (never throws).
const Json::Value* Member(const Json::Value& root, const char* key) {
  if (!root.isObject()) return nullptr;
  return root.find(key, key + std::strlen(key));
}

bool StringMember(const Json::Value& root, const char* key, std::string& out) {
  const Json::Value* v = Member(root, key);
  if (!v || !v->isString()) return false;
  out = v->asString();
  return true;
}

bool IntMember(const Json::Value& root, const char* key, int& out) {
  const Json::Value* v = Member(root, key);
  if (!v || !v->isInt()) return false;
  out = v->asInt();
  return true;
}

}  // namespace

void SyncManager::Receive(const std::string& msg) {
  try {
    Json::Value root;
    if (!ParseJson(msg, root)) {
      OLOG_ERROR("msg is not a json");
      return;
    }
    std::string cmd;
    if (!StringMember(root, "cmd", cmd)) {
      OLOG_ERROR("msg doesn't have cmd");
      return;
    }
    auto queue = [this](Op op) { d->AddWorking(NoteControInstruction(op, "")); };
    // Checks run on a thread of their own; the router waits for them.
    auto sideRun = [](std::function<void()> check) {
      auto task = std::async(std::launch::async, [check]() {
        try {
          check();
        } catch (const std::exception& e) {
          OLOG_ERROR("check failed:%s", e.what());
        }
      });
      task.wait();
    };

    // Commands whose whole work is to queue their instruction.
    static const std::pair<const std::string*, Op> kQueueOnly[] = {
        {&CommonMsg::OPEN_SYNC_BUTTON, NoteControInstruction::OPENSYNCBUTTON},
        {&CommonMsg::CLOSE_SYNC_BUTTON, NoteControInstruction::CLOSESYNCBUTTON},
        {&SyncCheckMsg::CLEAR_ALL_LOCAL_DATA_COMMON, NoteControInstruction::CLEARLOCALALLDATA},
        {&SyncCheckMsg::CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON, NoteControInstruction::CHANGEACCOUNT},
        {&SyncCheckMsg::SAVE_DATA_AND_SYNC_COMMON, NoteControInstruction::SAVEDATAANDSYNCCOMMON},
        {&SyncCheckMsg::SYNC_LOCAL_DIRTY_DATA_COMMON, NoteControInstruction::SYNCWITHARETURNVALUE},
        {&SyncCheckMsg::CONFIRM_LOGOUT, NoteControInstruction::CONFIRMLOGOUT},
        {&SyncCheckMsg::CHECK_SYNCED_DATA_COMMON, NoteControInstruction::CHECKSYNCEDDATACOMMON},
        {&SyncCheckMsg::CLEAR_SYNCED_LOCAL_DATA_COMMON, NoteControInstruction::CLEARSYNEDLOCALDATA},
        {&SyncNoteMsg::NOTE_TAB_ACTIVE, NoteControInstruction::NOTETABACTIVE},
        {&NoteMsg::NOTE_RECYCLE_BIN_DATA_CHANGES, NoteControInstruction::NOTE_RECYCLE_BIN_DATA_CHANGES},
        {&NoteMsg::DOC_RECYCLE_BIN_DATA_CHANGES, NoteControInstruction::DOC_RECYCLE_BIN_DATA_CHANGES},
        {&MQTTMsg::MQTT_NOTIFY_NOTE, NoteControInstruction::TPUSHNOTIFYNOTE},
        {&MQTTMsg::MQTT_NOTIFY_TODO, NoteControInstruction::TPUSHNOTIFYTODO},
        {&MQTTMsg::MQTT_NOTIFY_DOC, NoteControInstruction::TPUSHNOTIFYDOC},
        {&MQTTMsg::MQTT_ALL_SERVER_CONNECT_FAILED, NoteControInstruction::TPUSHMESSAGEABNOTMAL},
    };
    for (const auto& entry : kQueueOnly) {
      if (cmd != *entry.first) continue;
      OLOG_INFO("Receive %s", cmd);
      queue(entry.second);
      return;
    }

    if (cmd == CommonMsg::MODIFY_LOOP_TIME) {
      std::string exdata;
      if (!StringMember(root, "exdata", exdata)) return;
      Json::Value ex;
      if (!ParseJson(exdata, ex)) {
        OLOG_ERROR("MODIFY_LOOP_TIME exdata is not a json:%s", msg);
        return;
      }
      int value = 0;
      if (!IntMember(ex, "NoteTime", value)) IntMember(ex, "note", value);
      OLOG_INFO("Receive MODIFY_LOOP_TIME:%d current switching state:%d", value, d->controlInfo->IsSync() ? 1 : 0);
      if (value == 2) {
        auto it = d->webSocketCallbacks.find("UNLOCK_ALL_LOCKED_NOTES");
        if (it != d->webSocketCallbacks.end() && it->second) it->second(msg);
      }
      if (d->pollingHelper) d->pollingHelper->SwitchTimer(value);
    } else if (cmd == CommonMsg::USER_LOG_IN) {
      SyncUserInfo info;
      d->controlInfo->GetUserInfo(info);
      std::string openId = info.openId, token = info.token, storageDir = info.storageDir;
      bool noteSyncOn = info.noteSyncOn;
      int page = 0;
      const Json::Value* exValue = Member(root, "exdata");
      Json::Value ex;
      if (!exValue) {
        OLOG_ERROR("USER_LOG_IN has no exdata");
      } else if (!exValue->isString()) {
        OLOG_ERROR("USER_LOG_IN exdata is not a string");
      } else if (!ParseJson(exValue->asString(), ex)) {
        OLOG_ERROR("USER_LOG_IN exdata is not a json");
      } else {
        int on = 0;
        if (IntMember(ex, "noteSyncOn", on)) noteSyncOn = on != 0;
        StringMember(ex, "token", token);
        StringMember(ex, "openId", openId);
        StringMember(ex, "storageDir", storageDir);
        const Json::Value* route = Member(ex, "currentRoutePath");
        if (route && route->isObject()) IntMember(*route, "note", page);
      }
      OLOG_SENSITIVE("Receive USER_LOG_IN openId:%s storageDir:%s noteSyncOn:%s", openId, storageDir,
                     noteSyncOn ? "On" : "Off");
      d->AddWorking(NoteControInstruction(NoteControInstruction::LOGIN, openId, token, storageDir, "FirstSync",
                                          noteSyncOn, page));
    } else if (cmd == CommonMsg::USER_PATH_CHANGE) {
      std::string path;
      if (!StringMember(root, "exdata", path)) {
        OLOG_ERROR("exdata empty");
        return;
      }
      Tool::TrimString(path);
      OLOG_INFO("Receive USER_PATH_CHANGE storageDir:%s", path);
      d->AddWorking(NoteControInstruction(NoteControInstruction::PATHCHANGE, path));
    } else if (cmd == SyncCheckMsg::CHECK_LOCAL_DATA_COMMON) {
      int type = 0;
      std::string openId;
      std::string exdata;
      if (StringMember(root, "exdata", exdata)) {
        Json::Value ex;
        if (!ParseJson(exdata, ex)) {
          OLOG_ERROR("CHECK_LOCAL_DATA_COMMON exdata is not a json");
          return;
        }
        if (!IntMember(ex, "type", type)) {
          OLOG_ERROR("CHECK_LOCAL_DATA_COMMON doesn't have type or type error");
          return;
        }
        if (type == 1) StringMember(ex, "openId", openId);
      }
      if (type == 1) {
        OLOG_SENSITIVE("Receive CHECK_LOCAL_DATA_COMMON CheckLocalDataLogin OpenID:%s", openId);
        NoteControInstruction in(NoteControInstruction::CHECKLOCALDATALOGIN, openId);
        sideRun([this, in]() { d->CheckLocalDataLogin(in); });
      } else {
        OLOG_INFO("Receive CHECK_LOCAL_DATA_COMMON CheckLocalDataLogout");
        NoteControInstruction in(NoteControInstruction::CHECKLOCALDATALOGOUT, "");
        sideRun([this, in]() { d->CheckLocalDataLogout(in); });
      }
    } else if (cmd == SyncCheckMsg::CHECK_LOCAL_DATA_SINGLE) {
      OLOG_INFO("Receive %s", cmd);
      NoteControInstruction in(NoteControInstruction::CHECKLOCALDATASINGLE, "");
      sideRun([this, in]() { d->CheckLocalDataSwitch(in); });
    } else if (cmd == SyncCheckMsg::CHECK_ALL_SYNC) {
      OLOG_INFO("Receive %s", cmd);
      sideRun([this]() { d->CheckFirstSync(); });
    } else if (cmd == NoteMsg::ACTIVE_DOWNLOAD_DOCUMENT || cmd == NoteMsg::ACTIVE_DOWNLOAD_DOCUMENT_CANCEL) {
      d->RecvMsgToDocWorker(cmd, msg);
    } else if (cmd == NoteMsg::DOC_TAB_ACTIVE) {
      OLOG_INFO("Receive %s", cmd);
      queue(NoteControInstruction::DOCTABACTIVE);
      d->RecvMsgToDocWorker(cmd, msg);
    } else if (cmd == MQTTMsg::MQTT_CONNECT_SERVER_SUCCESS) {
      OLOG_INFO("Receive %s", cmd);
      queue(NoteControInstruction::TPUSHNOTIFYNOTE);
      queue(NoteControInstruction::TPUSHNOTIFYTODO);
      queue(NoteControInstruction::TPUSHNOTIFYDOC);
    } else {
      auto it = d->webSocketCallbacks.find(cmd);
      if (it != d->webSocketCallbacks.end() && it->second) {
        it->second(msg);
        return;
      }
      OLOG_ERROR("undefined cmd:%s", cmd);
    }
  } catch (const std::exception& e) {
    OLOG_ERROR("command dropped:%s", e.what());
  } catch (...) {
    OLOG_ERROR("command dropped: unknown exception");
  }
}

}  // namespace SyncService
