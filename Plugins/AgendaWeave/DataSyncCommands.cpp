// The sync engine's handlers for the window's account, switch and check commands and for the
// push channel.
#include <mutex>
#include <vector>

#include "Plugins/AgendaWeave/DataSync.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"
#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"
#include "Plugins/AgendaWeave/Reminder/ReminderUpdate.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonMember.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"

using SystemTool::IO::JsonDocument;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Synced events, leaving out every member of a recurring series that has a pending local change.
const char* const kSyncedEvents =
    "SELECT s._id, e._id FROM Sync s JOIN Events e ON e._id = CAST(s.tableId AS INTEGER) "
    "WHERE s.dataClass = 20 AND s.localStatus = 0 "
    "AND CAST(IFNULL(e.originalSyncId, 0) AS INTEGER) NOT IN (SELECT CAST(pe.originalSyncId AS INTEGER) FROM Sync ps "
    "JOIN Events pe ON pe._id = CAST(ps.tableId AS INTEGER) WHERE ps.dataClass = 20 AND ps.localStatus > 0 AND "
    "CAST(pe.originalSyncId AS INTEGER) > 0) "
    "AND CAST(IFNULL(s.guid, 0) AS INTEGER) NOT IN (SELECT CAST(pe.originalSyncId AS INTEGER) FROM Sync ps "
    "JOIN Events pe ON pe._id = CAST(ps.tableId AS INTEGER) WHERE ps.dataClass = 20 AND ps.localStatus > 0 AND "
    "CAST(pe.originalSyncId AS INTEGER) > 0);";

// Two independent tests joined by OR: no Sync row of class 20 points at the event, or the event
// carries a noteGuid, in which case it matches even when a Sync row tracks it. The same event can
// therefore turn up here and in kSyncedEvents.
const char* const kUntrackedEvents =
    "SELECT _id FROM Events WHERE _id NOT IN (SELECT CAST(tableId AS INTEGER) FROM Sync WHERE dataClass = 20) "
    "OR noteGuid IS NOT NULL;";

// The default calendar is excluded by the NOT clause, so Clear never picks it for deletion and
// CheckSyncedDataCommon never counts it. The Sync id comes first and the calendar id second, the
// order in which Clear hands them to DeleteSyncedCalendar.
std::string SyncedCalendars() {
  return std::string(
             "SELECT s._id, c._id, c.accountName, c.accountType, c.displayName FROM Sync s JOIN Calendar c ON c._id = "
             "CAST(s.tableId AS INTEGER) WHERE s.dataClass = 10 AND s.localStatus = 0 AND NOT (") +
         Calendar::kDefaultCalendarCondition + ");";
}

// A failed selection counts as one without rows (the store has logged it).
Rows Select(Calendar::CalendarDb& db, const std::string& sql) {
  Rows rows;
  // Rows gathered before a failure are dropped too, so no caller acts on half a result.
  if (!db.SearchRecord(sql, rows)) rows.clear();
  return rows;
}

// The defaults describe a success from the calendar module, so a handler passes only what differs,
// such as a failure code with its text.
void Reply(const std::string& cmd, const std::string& exdata = std::string(), int moduleId = SYNC_MODULE_CALENDAR,
           int resCode = 0, const std::string& resMsg = std::string()) {
  MsgPackage reply;
  reply.cmd = cmd;
  reply.exdata = exdata;
  reply.moduleId = moduleId;
  reply.resCode = resCode;
  reply.resMsg = resMsg;
  CalendarController::GetInstance().SendMsg(reply, false);
}

// "exdata" read as text and parsed; false when it is no JSON.
bool ExtraData(JsonDocument& task, JsonDocument& extra) {
  // The member has to be a string that itself holds JSON; a plain JSON object under this key is
  // refused. The out parameter is overwritten before the error is looked at, so use it only after
  // a true result.
  JsonDocument value = task.GetKeyValue("exdata");
  if (!value.IsString()) return false;
  std::string error;
  extra = JsonDocument::FromJson(value.ToString(), error);
  return error.empty();
}

}  // namespace

// The builder gets its task after the pass has returned and whatever its result was, so a failed
// sync does not hold it back.
void DataSync::ModifyData(JsonDocument&) {
  SyncWorker();
  m_builder->AddTask();
}

void DataSync::ActiveFullSync(JsonDocument&) { SyncWorker(); }

// The reply says that the command is finished, not that the pass succeeded: the result of
// SyncWorker is not passed on.
void DataSync::OpenSyncButton(JsonDocument&) {
  SyncWorker();
  Reply(CallendarMsg::OPEN_SYNC_BUTTON_COMPLETE);
}

void DataSync::SyncLoaclData(JsonDocument&) {
  SyncWorker();
  // Asked after the pass, so "1" means that unsynced data is still left and "0" that none is.
  const bool waiting = Calendar::CalendarTableProxy::GetUnSyncedData(m_db);
  Reply(SyncCheckMsg::FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON, waiting ? "1" : "0");
}

void DataSync::SaveLocalData(JsonDocument&) {}

// Both values must be present before anything changes: with unreadable exdata or an empty openId
// or token, the stored user, the flags and the default calendar stay as they were and neither
// reply goes out.
void DataSync::UserLogin(JsonDocument& task) {
  JsonDocument extra;
  if (!ExtraData(task, extra)) {
    OLOG_ERROR("exdata formate error");
    return;
  }
  const std::string openId = SystemTool::JsonMember::GetString(extra, "openId");
  const std::string token = SystemTool::JsonMember::GetString(extra, "token");
  if (openId.empty() || token.empty()) {
    OLOG_ERROR("openId or token empty");
    return;
  }
  Calendar::CalendarTableProxy::ResetDefaultCalendar(m_db);
  m_http.SetUserInfo(openId, token);
  m_http.firstSyncPending.exchange(true);
  m_http.logoutConfirmed.exchange(false);
  // Stays set until the pass is over and both replies are sent; CheckAllSync answers from this
  // flag.
  m_http.loginRunning.exchange(true);
  // The switch is taken afresh from the user's settings at each login. When it is off the pass is
  // skipped, but the login is still reported as complete.
  syncSwitch.exchange(CalendarController::GetInstance().GetUserInfo().calendarSyncOn);
  if (syncSwitch.load()) SyncWorker();
  Reply(CallendarMsg::LOG_IN_COMPLETE);
  Reply(SyncCheckMsg::FINISH_SAVE_DATA_AND_SYNC_COMMON_LOGIN);
  m_http.loginRunning.exchange(false);
}

// Shared body of the three clearing commands. Logoff and SyncedOnly forget the user, while
// ChangeAccount keeps the stored one. Logoff and ChangeAccount also delete untracked events. Only
// Logoff resets Config and compacts the store. All three leave syncSwitch off; UserLogin sets it
// again.
void DataSync::Clear(Clearing kind) {
  const bool logoff = kind == Clearing::Logoff;
  syncSwitch.exchange(false);
  if (logoff) m_http.logoutConfirmed.exchange(false);
  if (kind != Clearing::ChangeAccount) m_http.SetUserInfo(std::string(), std::string());
  // Tasks still queued were meant for the data as it stood before the clearing, so they go before
  // the deletions start.
  DiscardTasks();

  int code = 0;
  std::string error;
  bool failed = false;
  {
    // Never between a pass's writes: a pass that enters after this finds nobody signed in.
    std::lock_guard<std::mutex> gate(m_writeGate);
    // The rows are selected under the gate as well, so no write batch of a pass can change them
    // between the choice and the deletion.
    std::vector<std::string> batch;
    for (const auto& row : Select(m_db, kSyncedEvents))
      if (row.size() >= 2) Calendar::CalendarTableProxy::DeleteSyncedEvent(batch, row[0], row[1]);
    // An event without a Sync row survives ClearSyncedLocalData, unless something else removes it,
    // but not a logoff or a change of account.
    if (kind != Clearing::SyncedOnly)
      for (const auto& row : Select(m_db, kUntrackedEvents))
        if (!row.empty()) Calendar::CalendarTableProxy::DeleteEventOnly(batch, row[0]);
    for (const auto& row : Select(m_db, SyncedCalendars()))
      if (row.size() >= 2) Calendar::CalendarTableProxy::DeleteSyncedCalendar(batch, row[0], row[1]);
    // With nothing to delete, Logoff and ChangeAccount skip the call and count as successful;
    // SyncedOnly runs even an empty batch and reports its result.
    if (kind == Clearing::SyncedOnly || !batch.empty()) failed = !m_db.BatchExcute(batch, code, error);
    if (failed) OLOG_ERROR(logoff ? "Delete calendar data failed" : "Delete data failed");
    // Done whether or not the deletion succeeded, and still under the gate.
    Calendar::CalendarTableProxy::ResetDefaultCalendar(m_db);
    if (logoff) m_db.Excute("UPDATE Config SET ex1 = '0';");
  }
  const std::string& cmd = logoff                           ? SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON
                           : kind == Clearing::SyncedOnly ? SyncCheckMsg::FINISH_CLEAR_SYNCED_DATA_COMMON
                                                            : SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN;
  // A deletion that did not happen is not reported as done.
  if (failed)
    Reply(cmd, std::string(), SYNC_MODULE_CALENDAR, kDatabaseFailure, error);
  else
    Reply(cmd);
  // Runs after the reply and outside the gate, so neither the window nor a pass waits for it. A
  // failure is only logged and does not alter the answer already given.
  if (logoff && !m_db.Excute("vacuum;")) OLOG_ERROR("vacuum failed");
}

void DataSync::UserLogoff(JsonDocument&) { Clear(Clearing::Logoff); }

void DataSync::ClearSyncedLocalData(JsonDocument&) { Clear(Clearing::SyncedOnly); }

void DataSync::ChangeAccountClearSyncedData(JsonDocument&) { Clear(Clearing::ChangeAccount); }

// Unlike Clear, this leaves the sync switch, the stored user and the queued tasks as they are.
void DataSync::ClearAllLoaclData(JsonDocument&) {
  std::vector<std::string> batch;
  Calendar::CalendarTableProxy::ClearUserDataString(batch, m_db);
  {
    std::lock_guard<std::mutex> gate(m_writeGate);
    m_db.BatchExcute(batch);
  }
  Reply(SyncCheckMsg::FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN);
}

void DataSync::CheckLoaclDataCommon(JsonDocument& task) {
  JsonDocument extra;
  int type = 1;
  std::string openId;
  if (ExtraData(task, extra)) {
    type = SystemTool::JsonMember::GetInt(extra, "type");
    openId = SystemTool::JsonMember::GetString(extra, "openId");
  }
  std::string answer;
  // Only type 1 stores the openId, with an empty token, and a true result from that call settles
  // the answer as "2" without looking for unsynced data. Any other type goes straight to "1" or
  // "0".
  if (type == 1 && m_http.SetUserInfo(openId, std::string())) answer = "2";
  if (answer.empty()) answer = Calendar::CalendarTableProxy::GetUnSyncedData(m_db) ? "1" : "0";
  Reply(SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_COMMON, answer);
}

void DataSync::CheckLoaclDataSingle(JsonDocument&) {
  // The same test as in the common check, but answered under its own command and module id, and
  // without touching the stored user.
  Reply(SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_SINGLE, Calendar::CalendarTableProxy::GetUnSyncedData(m_db) ? "1" : "0",
        kCheckSingleModuleId);
}

// Uses the selections that Clear deletes by, so a recurring series held back by a pending change
// does not count as synced here either. A failed selection counts as no rows.
void DataSync::CheckSyncedDataCommon(JsonDocument&) {
  const bool calendars = !Select(m_db, SyncedCalendars()).empty();
  const bool events = !Select(m_db, kSyncedEvents).empty();
  Reply(SyncCheckMsg::IS_HAS_SYNCED_DATA_COMMON, calendars || events ? "1" : "0");
}

void DataSync::CheckAllSync(JsonDocument&) {
  Reply(SyncCheckMsg::IS_HAS_ALL_SYNC_COMMON, m_http.loginRunning.load() ? "1" : "0");
}

void DataSync::MqttDisconnect(JsonDocument&) {
  m_http.SetMqttStatus(false);
  OLOG_INFO("mqtt disconnect");
}

void DataSync::MqttNotify(JsonDocument&) {
  OLOG_INFO("mqtt notify %d", mqttNotifyCount.load());
  // Reset before the pass rather than after it, so that a count raised while the pass runs is not
  // wiped.
  mqttNotifyCount.exchange(0);
  lastSyncResult.exchange(SyncWorker());
}

void DataSync::MqttConnected(JsonDocument&) {
  OLOG_INFO("mqtt connected");
  // The status is set before the pass, so the pass already runs with the channel marked as
  // connected.
  m_http.SetMqttStatus(true);
  mqttNotifyCount.exchange(0);
  SyncWorker();
}
