/*
 * Receives the host's lifecycle calls and text commands for the calendar plug-in and passes them
 * to the sync engine, the reminder manager and the linked-account adapter. A message goes from
 * Receive through AnalysisCmd, which parses it, to the command table, which calls the handler
 * entered under its name or else the fallback to the engine. Start fills that table and opens the
 * database's write window before any worker runs; Stop empties the table first and closes the
 * window last. Handlers either call the engine directly, queue a task on it, or queue a
 * notification for the adapter.
 */
#include "Plugins/AgendaWeave/CalendarSync.h"

#include <json/json.h>

#include <utility>

#include "Plugins/AgendaWeave/Caldav/CalendarClientMsg.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"
#include "base/CommonTool.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleSetup.h"
#include "base/MsgName.h"
#include "base/Sync/CommandReader.h"

using SystemTool::IO::JsonDocument;

namespace {

const char* const kLogFolder = "/tessary/log/sync_service_log/";
const char* const kLogFileName = "SystemLog_Calendar.log";
// Serves both as the component of the registered log and as the module's log key, so a change here
// reaches both.
const char* const kLogComponent = "PLUGINS/AGENDAWEAVE";
const char* const kLogModuleName = "CALENDAR";

// The "cmd" or "exdata" member as text; anything else reads as empty.
std::string TextOf(JsonDocument& msg, const char* key) {
  // A message without the member gives an empty text, which DispatchCaldavMsg refuses just as it
  // does a member that is present but empty.
  if (!msg.IsObject() || !msg.IsContain(key)) return std::string();
  return msg.GetKeyValue(key).ToString();
}

}  // namespace

// The adapter keeps a reference to clientFactory, so the factory must be declared before it in the
// class: members are built in that order and destroyed in reverse.
CalendarSync::CalendarSync()
    : clientFactory(Calendar::CalendarDb::GetInstance()),
      syncAdapter(Calendar::CalendarDb::GetInstance(), clientFactory) {
  SystemTool::RegisterModuleLog(
      pSysLog, {SystemTool::CommonTool::GetUserDataDir() + kLogFolder, kLogFileName, kLogComponent, kLogModuleName});
  SystemTool::SetModuleLogKey(kLogComponent);
  // Whatever no entry takes (an emptied table included) goes to the engine unchanged.
  commandTable.SetFallback([this](const SystemTool::Command& command) {
    OLOG_INFO("get command %s", command.name);
    dataSync.AddTaskWithoutCheck(command.text);
  });
  OLOG_INFO("CalendarSync");
}

// The body runs before the members are destroyed, so the workers still exist when this line is
// logged. Stop is not called from here.
CalendarSync::~CalendarSync() {
  OLMAR_GUARD_VOID([] { OLOG_INFO("destructor end"); });
}

void CalendarSync::Config(ISyncController* controller, SystemTool::IO::ILogger*) {
  OLMAR_GUARD_VOID([&] { dataSync.Config(controller); });
}

// The table is filled and the write window opened before the first worker starts, and the adapter
// is initialised before its thread runs. The body itself returns only true, so false comes from
// the guard.
bool CalendarSync::Start() {
  return OLMAR_GUARD(false, [this] {
    Init();
    Calendar::CalendarDb::GetInstance().OpenWriteWindow();
    dataSync.Start();
    reminderManager.Start();
    syncAdapter.Init();
    syncAdapter.Start();
    return true;
  });
}

// Only the engine and the reminders pause. The adapter goes on with its account commands and its
// timed re-read, and the command table stays filled.
bool CalendarSync::Pause() {
  return OLMAR_GUARD(false, [this] {
    dataSync.Pause();
    reminderManager.Pause();
    return true;
  });
}

bool CalendarSync::Resume() {
  return OLMAR_GUARD(false, [this] {
    dataSync.Resume();
    reminderManager.Resume();
    return true;
  });
}

bool CalendarSync::Stop() {
  return OLMAR_GUARD(false, [this] {
    // With the table emptied, a command that arrives during or after the stop no longer reaches a
    // handler and takes the fallback. The next Start fills the table again through Init.
    if (commandTable.Size() > 0) commandTable.Clear();
    dataSync.Stop();
    reminderManager.Stop();
    // This still works off the account commands queued before the call, so the write window must
    // not close until it returns.
    syncAdapter.Stop();
    // Back at rest, one file, once nothing writes any more.
    Calendar::CalendarDb::GetInstance().CloseWriteWindow();
    return true;
  });
}

bool CalendarSync::Receive(const std::string& msg) {
  return OLMAR_GUARD(false, [&] { return AnalysisCmd(msg); });
}

// True means that the message was parsed and routed, not that its command succeeded: an account
// command without "exdata" is logged and dropped by its handler, yet gives true here.
bool CalendarSync::AnalysisCmd(const std::string& msg) {
  if (msg.empty()) {
    OLOG_DEBUG("strMsg is empty");
    return false;
  }
  Json::Value root;
  std::string error;
  if (!SystemTool::CommandReader::Parse(msg, root, error)) {
    OLOG_ERROR("Error happend when parsing the json:%s", error);
    return false;
  }
  // Members are read from objects only; "null" reads as an object without members.
  if (!root.isObject() && !root.isNull()) {
    OLOG_ERROR("Error happend when parsing the json:%s", "not a JSON object");
    return false;
  }
  // Both forms go along: the parsed root for the handlers, and the received text for the fallback,
  // which queues it as it came.
  commandTable.Route(msg, root);
  return true;
}

// Wraps a member function as a table entry, so that each handler gets its command logged and its
// root as a JsonDocument. The entry captures this, which holds because the table is itself a
// member.
void CalendarSync::Add(const std::string& name, Handler handler) {
  commandTable.Add(name, [this, handler](const SystemTool::Command& command) {
    OLOG_INFO("get command %s", command.name);
    JsonDocument doc(command.root);
    (this->*handler)(doc);
  });
}

// Names that share a handler differ only in the message they carry; for the five account commands
// the adapter receives the "cmd" text along with "exdata". A name not entered here falls through
// to the engine.
void CalendarSync::Init() {
  Add(CallendarMsg::OPEN_SYNC_BUTTON, &CalendarSync::OpenSyncButton);
  Add(CallendarMsg::CLOSE_SYNC_BUTTON, &CalendarSync::CloseSyncButton);
  Add(CallendarMsg::MODIFY_LOOP_TIME, &CalendarSync::ModfyLoopTime);
  Add(CallendarMsg::ADD_CALLENDAR, &CalendarSync::SingleSyncTask);
  Add(CallendarMsg::SAVE_CALLENDAR, &CalendarSync::SingleSyncTask);
  Add(CallendarMsg::DELETE_CALLENDAR, &CalendarSync::SingleSyncTask);
  Add(CallendarMsg::ENTER_CUR_PAGE, &CalendarSync::EnterCalendar);
  Add(CallendarMsg::USER_LOG_OFF, &CalendarSync::UserLogoff);
  Add(CallendarMsg::GET_SYNC_STATE, &CalendarSync::GetSyncStatus);
  Add(CallendarMsg::USER_PATH_CHANGE, &CalendarSync::UpdateUserDir);
  Add(SyncCheckMsg::CHECK_LOCAL_DATA_COMMON, &CalendarSync::CheckLocalDataCommon);
  Add(SyncCheckMsg::CHECK_LOCAL_DATA_SINGLE, &CalendarSync::CheckLocalDataSingle);
  Add(SyncCheckMsg::CHECK_SYNCED_DATA_COMMON, &CalendarSync::CheckSyncedDataCommon);
  Add(SyncCheckMsg::CONFIRM_LOGOUT, &CalendarSync::ConfirmLogout);
  Add(CaldavMsg::ADD_ACCOUNT, &CalendarSync::DispatchCaldavMsg);
  Add(CaldavMsg::DELETE_ACCOUNT, &CalendarSync::DispatchCaldavMsg);
  Add(CaldavMsg::SET_FREQUENCY, &CalendarSync::DispatchCaldavMsg);
  Add(CaldavMsg::SYNC_ACCOUNT, &CalendarSync::DispatchCaldavMsg);
  Add(CaldavMsg::UPDATE_ACCOUNT, &CalendarSync::DispatchCaldavMsg);
}

void CalendarSync::OpenSyncButton(JsonDocument& msg) {
  // On before the text is queued, so that its own task passes the switch check.
  dataSync.syncSwitch.exchange(true);
  dataSync.AddTask(msg.ToJson());
}

// Only turns the switch off; no task is queued, and none already waiting is removed here.
void CalendarSync::CloseSyncButton(JsonDocument&) { dataSync.syncSwitch.exchange(false); }

void CalendarSync::ModfyLoopTime(JsonDocument& msg) {
  if (!msg.IsObject() || !msg.IsContain("exdata")) {
    OLOG_ERROR("No exdata in this json ! ");
    return;
  }
  // "exdata" is a text that holds JSON of its own, hence the second parse:
  // {"exdata":"{\"CalendarTime\":2}"} gives choice 2.
  const std::string text = msg.GetKeyValue("exdata").ToString();
  Json::Value exdata;
  std::string error;
  if (!SystemTool::CommandReader::Parse(text, exdata, error)) {
    OLOG_ERROR("message formate error:%s", error);
    return;
  }
  if (!exdata.isObject()) {
    OLOG_ERROR("message formate error:%s", "not a JSON object");
    return;
  }
  int choice = 0;
  SystemTool::CommandReader::GetInt(exdata, "CalendarTime", choice);
  dataSync.ModifyLoopTime(static_cast<LoopTimeEnum>(choice));
}

void CalendarSync::SingleSyncTask(JsonDocument& msg) { dataSync.AddTask(msg.ToJson()); }

void CalendarSync::EnterCalendar(JsonDocument& msg) { dataSync.AddTask(msg.ToJson()); }

void CalendarSync::UserLogoff(JsonDocument& msg) { dataSync.UserLogoff(msg); }

void CalendarSync::GetSyncStatus(JsonDocument&) { dataSync.GetSyncStatus(); }

void CalendarSync::UpdateUserDir(JsonDocument&) { OLOG_INFO("user path change"); }

// This check and the two after it call the engine directly instead of queueing a task.
void CalendarSync::CheckLocalDataCommon(JsonDocument& msg) { dataSync.CheckLoaclDataCommon(msg); }

void CalendarSync::CheckLocalDataSingle(JsonDocument& msg) { dataSync.CheckLoaclDataSingle(msg); }

void CalendarSync::CheckSyncedDataCommon(JsonDocument& msg) { dataSync.CheckSyncedDataCommon(msg); }

void CalendarSync::ConfirmLogout(JsonDocument& msg) {
  // Set before the task is queued, so that the task finds it set whenever it runs. The unchecked
  // way in queues it even while the sync switch is off.
  CalendarHttp::GetInstance().logoutConfirmed.exchange(true);
  dataSync.AddTaskWithoutCheck(msg.ToJson());
}

void CalendarSync::DispatchCaldavMsg(JsonDocument& msg) {
  const std::string cmd = TextOf(msg, "cmd");
  const std::string exdata = TextOf(msg, "exdata");
  if (cmd.empty() || exdata.empty()) {
    OLOG_ERROR("msg format error!");
    return;
  }
  // Notify only queues: the account work runs later on the adapter's thread, so its outcome never
  // reaches Receive's result. The AutoPtr takes over the new notification, so nothing here deletes
  // it.
  syncAdapter.Notify(Poco::AutoPtr<Poco::Notification>(new Caldav::CalendarClientMsg(cmd, exdata)));
}
