#include "Plugins/MemoWeave/Framework/CommandRouter.h"

#include <future>
#include <utility>

#include <json/json.h>

#include "Plugins/MemoWeave/Common/Foundation/NoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/SyncNoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Framework/PollingHelper.h"
#include "Plugins/MemoWeave/Framework/SyncManagerPrivate.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/Sync/CommandReader.h"

namespace SyncService {

namespace {

using Reader = SystemTool::CommandReader;
using Op = NoteControInstruction::Operator;

// The page state of a closed suite: the notes locked while it was open are unlocked first.
const int kPageStateSuiteClosed = 2;
// CHECK_LOCAL_DATA_COMMON's type of the check after a login; every other type is a logout check.
const int kLoginCheckType = 1;
const char* const kUnlockAllLockedNotes = "UNLOCK_ALL_LOCKED_NOTES";

// Commands whose whole work is to queue their instruction.
struct QueuedCommand {
  const std::string* name;
  Op op;
};

const QueuedCommand kQueueOnly[] = {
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

}  // namespace

CommandRouter::CommandRouter(SyncManagerPrivate& manager) : m_manager(manager) {}

void CommandRouter::Queue(Op op) { m_manager.AddWorking(NoteControInstruction(op, "")); }

void CommandRouter::SideRun(const std::function<void()>& check) {
  // The check's own failure comes back here through get().
  std::async(std::launch::async, check).get();
}

void CommandRouter::Receive(const std::string& msg) {
  Json::Value root;
  if (!Reader::Parse(msg, root)) {
    OLOG_ERROR("msg is not a json");
    return;
  }
  std::string cmd;
  if (!Reader::GetString(root, "cmd", cmd)) {
    OLOG_ERROR("msg doesn't have cmd");
    return;
  }

  for (const auto& entry : kQueueOnly) {
    if (cmd != *entry.name) continue;
    OLOG_INFO("Receive %s", cmd);
    Queue(entry.op);
    return;
  }

  SyncManagerPrivate& m = m_manager;
  if (cmd == CommonMsg::MODIFY_LOOP_TIME) {
    ModifyLoopTime(root, msg);
  } else if (cmd == CommonMsg::USER_LOG_IN) {
    UserLogIn(root);
  } else if (cmd == CommonMsg::USER_PATH_CHANGE) {
    UserPathChange(root);
  } else if (cmd == SyncCheckMsg::CHECK_LOCAL_DATA_COMMON) {
    CheckLocalDataCommon(root);
  } else if (cmd == SyncCheckMsg::CHECK_LOCAL_DATA_SINGLE) {
    OLOG_INFO("Receive %s", cmd);
    NoteControInstruction in(NoteControInstruction::CHECKLOCALDATASINGLE, "");
    SideRun([&m, in] { m.CheckLocalDataSwitch(in); });
  } else if (cmd == SyncCheckMsg::CHECK_ALL_SYNC) {
    OLOG_INFO("Receive %s", cmd);
    SideRun([&m] { m.CheckFirstSync(); });
  } else if (cmd == NoteMsg::ACTIVE_DOWNLOAD_DOCUMENT || cmd == NoteMsg::ACTIVE_DOWNLOAD_DOCUMENT_CANCEL) {
    m.RecvMsgToDocWorker(cmd, msg);
  } else if (cmd == NoteMsg::DOC_TAB_ACTIVE) {
    OLOG_INFO("Receive %s", cmd);
    Queue(NoteControInstruction::DOCTABACTIVE);
    m.RecvMsgToDocWorker(cmd, msg);
  } else if (cmd == MQTTMsg::MQTT_CONNECT_SERVER_SUCCESS) {
    OLOG_INFO("Receive %s", cmd);
    Queue(NoteControInstruction::TPUSHNOTIFYNOTE);
    Queue(NoteControInstruction::TPUSHNOTIFYTODO);
    Queue(NoteControInstruction::TPUSHNOTIFYDOC);
  } else {
    auto it = m.webSocketCallbacks.find(cmd);
    if (it != m.webSocketCallbacks.end() && it->second) {
      it->second(msg);
      return;
    }
    OLOG_ERROR("undefined cmd:%s", cmd);
  }
}

void CommandRouter::ModifyLoopTime(const Json::Value& root, const std::string& msg) {
  std::string exdata;
  if (!Reader::GetString(root, "exdata", exdata)) return;
  Json::Value ex;
  if (!Reader::Parse(exdata, ex)) {
    OLOG_ERROR("MODIFY_LOOP_TIME exdata is not a json:%s", msg);
    return;
  }
  int value = 0;
  if (!Reader::GetInt(ex, "NoteTime", value)) Reader::GetInt(ex, "note", value);
  OLOG_INFO("Receive MODIFY_LOOP_TIME:%d current switching state:%d", value,
            m_manager.controlInfo->IsSync() ? 1 : 0);
  if (value == kPageStateSuiteClosed) {
    auto it = m_manager.webSocketCallbacks.find(kUnlockAllLockedNotes);
    if (it != m_manager.webSocketCallbacks.end() && it->second) it->second(msg);
  }
  if (m_manager.pollingHelper) m_manager.pollingHelper->SwitchTimer(value);
}

void CommandRouter::UserLogIn(const Json::Value& root) {
  SyncUserInfo info;
  m_manager.controlInfo->GetUserInfo(info);
  std::string openId = info.openId, token = info.token, storageDir = info.storageDir;
  bool noteSyncOn = info.noteSyncOn;
  int page = 0;
  const Json::Value* exValue = Reader::Member(root, "exdata");
  Json::Value ex;
  if (!exValue) {
    OLOG_ERROR("USER_LOG_IN has no exdata");
  } else if (!exValue->isString()) {
    OLOG_ERROR("USER_LOG_IN exdata is not a string");
  } else if (!Reader::Parse(exValue->asString(), ex)) {
    OLOG_ERROR("USER_LOG_IN exdata is not a json");
  } else {
    int on = 0;
    if (Reader::GetInt(ex, "noteSyncOn", on)) noteSyncOn = on != 0;
    Reader::GetString(ex, "token", token);
    Reader::GetString(ex, "openId", openId);
    Reader::GetString(ex, "storageDir", storageDir);
    const Json::Value* route = Reader::Member(ex, "currentRoutePath");
    if (route) Reader::GetInt(*route, "note", page);
  }
  // Never the token.
  OLOG_SENSITIVE("Receive USER_LOG_IN openId:%s storageDir:%s noteSyncOn:%s", openId, storageDir,
                 noteSyncOn ? "On" : "Off");
  m_manager.AddWorking(NoteControInstruction(NoteControInstruction::LOGIN, openId, token, storageDir,
                                             SyncManagerPrivate::kFirstSyncLogin, noteSyncOn, page));
}

void CommandRouter::UserPathChange(const Json::Value& root) {
  std::string path;
  if (!Reader::GetString(root, "exdata", path)) {
    OLOG_ERROR("exdata empty");
    return;
  }
  Tool::TrimString(path);
  OLOG_INFO("Receive USER_PATH_CHANGE storageDir:%s", path);
  m_manager.AddWorking(NoteControInstruction(NoteControInstruction::PATHCHANGE, path));
}

void CommandRouter::CheckLocalDataCommon(const Json::Value& root) {
  int type = 0;
  std::string openId;
  std::string exdata;
  if (Reader::GetString(root, "exdata", exdata)) {
    Json::Value ex;
    if (!Reader::Parse(exdata, ex)) {
      OLOG_ERROR("CHECK_LOCAL_DATA_COMMON exdata is not a json");
      return;
    }
    if (!Reader::GetInt(ex, "type", type)) {
      OLOG_ERROR("CHECK_LOCAL_DATA_COMMON doesn't have type or type error");
      return;
    }
    if (type == kLoginCheckType) Reader::GetString(ex, "openId", openId);
  }
  SyncManagerPrivate& m = m_manager;
  if (type == kLoginCheckType) {
    OLOG_SENSITIVE("Receive CHECK_LOCAL_DATA_COMMON CheckLocalDataLogin OpenID:%s", openId);
    NoteControInstruction in(NoteControInstruction::CHECKLOCALDATALOGIN, openId);
    SideRun([&m, in] { m.CheckLocalDataLogin(in); });
  } else {
    OLOG_INFO("Receive CHECK_LOCAL_DATA_COMMON CheckLocalDataLogout");
    NoteControInstruction in(NoteControInstruction::CHECKLOCALDATALOGOUT, "");
    SideRun([&m, in] { m.CheckLocalDataLogout(in); });
  }
}

}  // namespace SyncService
