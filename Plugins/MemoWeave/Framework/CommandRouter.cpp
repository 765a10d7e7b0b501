/*
 * Turns command texts into work for the sync manager. The constructor fills the given command
 * table, and Receive hands each text to that table, which picks the entry by name. An entry does
 * one or more of three things: it queues an instruction for the manager, runs a check on a side
 * thread while the caller waits, or forwards the text to the document worker. Commands with
 * arguments carry them in the member exdata, which the methods below unpack themselves. The
 * entries refer to this router and the manager, so both must live as long as the table may
 * dispatch.
 */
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
#include "base/Sync/CommandTable.h"

namespace SyncService {

namespace {

using Reader = SystemTool::CommandReader;
using Op = NoteControInstruction::Operator;

// The page state of a closed suite: the notes locked while it was open are unlocked first.
const int kPageStateSuiteClosed = 2;
// CHECK_LOCAL_DATA_COMMON's type of the check after a login; every other type is a logout check.
const int kLoginCheckType = 1;
// Called by name through the table, so this class needs no direct tie to whoever handles it.
const char* const kUnlockAllLockedNotes = "UNLOCK_ALL_LOCKED_NOTES";

}  // namespace

CommandRouter::CommandRouter(SyncManagerPrivate& manager, SystemTool::CommandTable& table)
    : m_manager(manager), m_table(table) {
  using In = NoteControInstruction;
  using Command = SystemTool::Command;
  SystemTool::CommandTable& t = m_table;
  // The lambdas that capture m by reference refer to the manager itself, not to this local name,
  // so they stay valid after the constructor returns.
  SyncManagerPrivate& m = m_manager;

  // Queue runs once here and returns the function the table keeps; each later command calls it and
  // adds a new instruction. These entries ignore whatever arguments the command has.
  t.AddQueued(CommonMsg::OPEN_SYNC_BUTTON, Queue(In::OPENSYNCBUTTON));
  t.AddQueued(CommonMsg::CLOSE_SYNC_BUTTON, Queue(In::CLOSESYNCBUTTON));
  t.AddQueued(SyncCheckMsg::CLEAR_ALL_LOCAL_DATA_COMMON, Queue(In::CLEARLOCALALLDATA));
  t.AddQueued(SyncCheckMsg::CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON, Queue(In::CHANGEACCOUNT));
  t.AddQueued(SyncCheckMsg::SAVE_DATA_AND_SYNC_COMMON, Queue(In::SAVEDATAANDSYNCCOMMON));
  t.AddQueued(SyncCheckMsg::SYNC_LOCAL_DIRTY_DATA_COMMON, Queue(In::SYNCWITHARETURNVALUE));
  t.AddQueued(SyncCheckMsg::CONFIRM_LOGOUT, Queue(In::CONFIRMLOGOUT));
  t.AddQueued(SyncCheckMsg::CHECK_SYNCED_DATA_COMMON, Queue(In::CHECKSYNCEDDATACOMMON));
  t.AddQueued(SyncCheckMsg::CLEAR_SYNCED_LOCAL_DATA_COMMON, Queue(In::CLEARSYNEDLOCALDATA));
  t.AddQueued(SyncNoteMsg::NOTE_TAB_ACTIVE, Queue(In::NOTETABACTIVE));
  t.AddQueued(NoteMsg::NOTE_RECYCLE_BIN_DATA_CHANGES, Queue(In::NOTE_RECYCLE_BIN_DATA_CHANGES));
  t.AddQueued(NoteMsg::DOC_RECYCLE_BIN_DATA_CHANGES, Queue(In::DOC_RECYCLE_BIN_DATA_CHANGES));
  t.AddQueued(MQTTMsg::MQTT_NOTIFY_NOTE, Queue(In::TPUSHNOTIFYNOTE));
  t.AddQueued(MQTTMsg::MQTT_NOTIFY_TODO, Queue(In::TPUSHNOTIFYTODO));
  t.AddQueued(MQTTMsg::MQTT_NOTIFY_DOC, Queue(In::TPUSHNOTIFYDOC));
  t.AddQueued(MQTTMsg::MQTT_ALL_SERVER_CONNECT_FAILED, Queue(In::TPUSHMESSAGEABNOTMAL));
  // A new connection may have missed notices of every kind.
  t.AddQueued(MQTTMsg::MQTT_CONNECT_SERVER_SUCCESS,
              [note = Queue(In::TPUSHNOTIFYNOTE), todo = Queue(In::TPUSHNOTIFYTODO), doc = Queue(In::TPUSHNOTIFYDOC)] {
                note();
                todo();
                doc();
              });

  // Entries added from here on receive the Command, because they need its name, its arguments or
  // its full text.
  t.Add(CommonMsg::MODIFY_LOOP_TIME, [this](const Command& c) { ModifyLoopTime(c.root, c.text); });
  t.Add(CommonMsg::USER_LOG_IN, [this](const Command& c) { UserLogIn(c.root); });
  t.Add(CommonMsg::USER_PATH_CHANGE, [this](const Command& c) { UserPathChange(c.root); });
  t.Add(SyncCheckMsg::CHECK_LOCAL_DATA_COMMON, [this](const Command& c) { CheckLocalDataCommon(c.root); });
  t.Add(SyncCheckMsg::CHECK_LOCAL_DATA_SINGLE, [&m](const Command& c) {
    OLOG_INFO("Receive %s", c.name);
    NoteControInstruction in(In::CHECKLOCALDATASINGLE, "");
    SideRun([&m, in] { m.CheckLocalDataSwitch(in); });
  });
  t.Add(SyncCheckMsg::CHECK_ALL_SYNC, [&m](const Command& c) {
    OLOG_INFO("Receive %s", c.name);
    SideRun([&m] { m.CheckFirstSync(); });
  });
  // The document worker gets the name and the whole text as they came; nothing is unpacked here.
  const auto toDocWorker = [&m](const Command& c) { m.RecvMsgToDocWorker(c.name, c.text); };
  t.Add(NoteMsg::ACTIVE_DOWNLOAD_DOCUMENT, toDocWorker);
  t.Add(NoteMsg::ACTIVE_DOWNLOAD_DOCUMENT_CANCEL, toDocWorker);
  t.Add(NoteMsg::DOC_TAB_ACTIVE, [&m, queue = Queue(In::DOCTABACTIVE)](const Command& c) {
    OLOG_INFO("Receive %s", c.name);
    // A document tab concerns both sides: the manager gets its instruction first, then the
    // document worker gets the message.
    queue();
    m.RecvMsgToDocWorker(c.name, c.text);
  });
}

// The operator is copied into the returned function, which depends on the manager but not on this
// router.
std::function<void()> CommandRouter::Queue(Op op) {
  SyncManagerPrivate& m = m_manager;
  return [&m, op] { m.AddWorking(NoteControInstruction(op, "")); };
}

// Gives the check a thread of its own but no concurrency with the caller, who is blocked until it
// ends. Captured references therefore stay valid for the whole run.
void CommandRouter::SideRun(const std::function<void()>& check) {
  // The check's own failure comes back here through get().
  std::async(std::launch::async, check).get();
}

void CommandRouter::Receive(const std::string& msg) { m_table.Dispatch(msg); }

void CommandRouter::ModifyLoopTime(const Json::Value& root, const std::string& msg) {
  std::string exdata;
  // Without exdata the command changes nothing, not even the timer.
  if (!Reader::GetString(root, "exdata", exdata)) return;
  Json::Value ex;
  // The member is a string that itself holds JSON, so it takes a second parse after the one that
  // gave root.
  if (!Reader::Parse(exdata, ex)) {
    OLOG_ERROR("MODIFY_LOOP_TIME exdata is not a json:%s", msg);
    return;
  }
  int value = 0;
  // NoteTime wins and note is only the fallback: {"NoteTime":2,"note":3} gives 2, while {"note":3}
  // gives 3.
  if (!Reader::GetInt(ex, "NoteTime", value)) Reader::GetInt(ex, "note", value);
  OLOG_INFO("Receive MODIFY_LOOP_TIME:%d current switching state:%d", value,
            m_manager.controlInfo->IsSync() ? 1 : 0);
  if (value == kPageStateSuiteClosed) {
    const std::string name = kUnlockAllLockedNotes;
    // Runs before the timer is switched, with the arguments and text of the original command under
    // the other name.
    m_table.Call(name, SystemTool::Command{name, root, msg});
  }
  // The helper may be absent; the unlocking above does not depend on it.
  if (m_manager.pollingHelper) m_manager.pollingHelper->SwitchTimer(value);
}

void CommandRouter::UserLogIn(const Json::Value& root) {
  SyncUserInfo info;
  m_manager.controlInfo->GetUserInfo(info);
  // Starts from the stored user data, so the message need only carry what changed. The error
  // branches below do not return: a login with missing or broken exdata is still queued, with
  // these values.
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
    // Read into a separate integer so that the stored switch is replaced only when the message has
    // one: 0 turns it off, any other number on.
    if (Reader::GetInt(ex, "noteSyncOn", on)) noteSyncOn = on != 0;
    Reader::GetString(ex, "token", token);
    Reader::GetString(ex, "openId", openId);
    Reader::GetString(ex, "storageDir", storageDir);
    const Json::Value* route = Reader::Member(ex, "currentRoutePath");
    // The page is nested one level deeper, under currentRoutePath; without that member it stays 0.
    if (route) Reader::GetInt(*route, "note", page);
  }
  // Never the token.
  OLOG_SENSITIVE("Receive USER_LOG_IN openId:%s storageDir:%s noteSyncOn:%s", openId, storageDir,
                 noteSyncOn ? "On" : "Off");
  // The login itself is not done here: the manager takes it from its work queue, with the merged
  // values.
  m_manager.AddWorking(NoteControInstruction(NoteControInstruction::LOGIN, openId, token, storageDir,
                                             SyncManagerPrivate::kFirstSyncLogin, noteSyncOn, page));
}

void CommandRouter::UserPathChange(const Json::Value& root) {
  std::string path;
  // Here exdata is the plain path, not JSON in a string as in the other commands.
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
  // No exdata at all leaves type at 0 and so means a logout check. If exdata is there but is not
  // JSON or lacks an integer type, no check runs.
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
    // Only the login check uses the account id: type 1 with openId "a" checks for "a", while type
    // 2 ignores openId and goes to the logout check.
    if (type == kLoginCheckType) Reader::GetString(ex, "openId", openId);
  }
  SyncManagerPrivate& m = m_manager;
  if (type == kLoginCheckType) {
    OLOG_SENSITIVE("Receive CHECK_LOCAL_DATA_COMMON CheckLocalDataLogin OpenID:%s", openId);
    NoteControInstruction in(NoteControInstruction::CHECKLOCALDATALOGIN, openId);
    // SideRun returns after the check has ended, so the command is complete when this method
    // returns.
    SideRun([&m, in] { m.CheckLocalDataLogin(in); });
  } else {
    OLOG_INFO("Receive CHECK_LOCAL_DATA_COMMON CheckLocalDataLogout");
    NoteControInstruction in(NoteControInstruction::CHECKLOCALDATALOGOUT, "");
    SideRun([&m, in] { m.CheckLocalDataLogout(in); });
  }
}

}  // namespace SyncService
