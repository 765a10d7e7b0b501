/*
 * Runs the calendar sync on one worker thread fed by two sources: a ring of JSON task texts and a
 * timer that counts ticks. ExuteSyncTask calls a task's handler from taskTable, or turns the
 * collected ticks into one pass, in which SyncDown runs first and SyncUp continues with its list
 * and version. Config must come before Start, which fills the table, starts the loop and arms the
 * timer for a signed-in user. Pause, Resume and Stop steer the loop through syncState, and m_nap
 * is woken for a new task, tick or state.
 */
#include "Plugins/AgendaWeave/DataSync.h"

#include <json/json.h>

#include <exception>
#include <list>
#include <optional>

#include "Plugins/AgendaWeave/CalendarSyncDown.h"
#include "Plugins/AgendaWeave/CalendarSyncUp.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"
#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"
#include "Plugins/AgendaWeave/Reminder/ReminderUpdate.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"

using SystemTool::IO::JsonDocument;

namespace {

const char* const kPushNoticeName = "MQTT_NOTIFY_CALLENDAR";
constexpr int kCountModuleId = 1;

// The "cmd" of a task text, empty when it is not JSON or names none.
std::string CommandOf(const std::string& task, JsonDocument* parsed = nullptr) {
  std::string error;
  JsonDocument doc = JsonDocument::FromJson(task, error);
  std::string name;
  // A text such as {"cmd":"X"} gives X. The parsed document is handed out whether or not a name
  // was found, and only after the name has been read, since the move may leave doc empty.
  if (error.empty() && doc.IsObject() && doc.IsContain("cmd")) name = doc.GetKeyValue("cmd").ToString();
  if (parsed) *parsed = std::move(doc);
  return name;
}

}  // namespace

DataSync::DataSync()
    : DataSync(Calendar::CalendarDb::GetInstance(), CalendarHttp::GetInstance(),
               *Calendar::ReminderUpdate::GetInstance()) {}

DataSync::DataSync(Calendar::CalendarDb& db, CalendarHttp& http, Calendar::ReminderUpdate& builder)
    : m_db(db), m_http(http), m_builder(&builder) {}

DataSync::~DataSync() {
  // An engine destroyed while its worker still runs ends it first.
  syncState.exchange(SYNC_STOPPED);
  // The nap is ended before the join, or a sleeping worker could keep the destructor waiting for
  // the rest of its nap.
  m_nap.Stop();
  m_tasks.Stop();
  try {
    timer.stop();
  } catch (...) {
  }
}

void DataSync::Config(ISyncController* controller) {
  if (!controller) {
    OLOG_ERROR("controller is nullptr");
    return;
  }
  CalendarController::GetInstance().Config(controller);
  m_db.Config(CalendarController::GetInstance().GetUserInfo().databaseDir);
  // Created once and kept: a second Config moves the database and the addresses but leaves both
  // halves in place. Both get the same m_writeGate, and with it one lock.
  if (!syncDown) {
    syncDown = std::make_unique<SyncDown>(m_db, m_http);
    syncDown->SetWriteGate(&m_writeGate);
  }
  if (!syncUp) {
    syncUp = std::make_unique<SyncUp>(m_db, m_http);
    syncUp->SetWriteGate(&m_writeGate);
  }
  if (!syncDown->Configure()) OLOG_ERROR("sync down configure failed");
  if (!m_http.Config()) OLOG_ERROR("http configure failed");
  m_configured.exchange(true);
}

void DataSync::SetSettingsFile(const std::string& path) {
  if (syncDown) syncDown->SetSettingsFile(path);
}

bool DataSync::Ready() {
  if (m_configured.load()) return true;
  if (!m_notReadyLogged.exchange(true)) OLOG_ERROR("sync engine not configured, no task or pass runs");
  return false;
}

void DataSync::FillTaskTable() {
  auto bind = [this](void (DataSync::*handler)(JsonDocument&)) {
    return [this, handler](JsonDocument& task) { (this->*handler)(task); };
  };
  taskTable = {
      {CallendarMsg::ADD_CALLENDAR, bind(&DataSync::ModifyData)},
      {CallendarMsg::DELETE_CALLENDAR, bind(&DataSync::ModifyData)},
      {CallendarMsg::SAVE_CALLENDAR, bind(&DataSync::ModifyData)},
      {CallendarMsg::USER_LOG_IN, bind(&DataSync::UserLogin)},
      {CallendarMsg::OPEN_SYNC_BUTTON, bind(&DataSync::OpenSyncButton)},
      {CallendarMsg::ENTER_CUR_PAGE, bind(&DataSync::ActiveFullSync)},
      {SyncCheckMsg::CHECK_LOCAL_DATA_COMMON, bind(&DataSync::CheckLoaclDataCommon)},
      {SyncCheckMsg::CHECK_LOCAL_DATA_SINGLE, bind(&DataSync::CheckLoaclDataSingle)},
      {SyncCheckMsg::CHECK_SYNCED_DATA_COMMON, bind(&DataSync::CheckSyncedDataCommon)},
      {SyncCheckMsg::SYNC_LOCAL_DIRTY_DATA_COMMON, bind(&DataSync::SyncLoaclData)},
      {SyncCheckMsg::CLEAR_ALL_LOCAL_DATA_COMMON, bind(&DataSync::ClearAllLoaclData)},
      {SyncCheckMsg::CLEAR_SYNCED_LOCAL_DATA_COMMON, bind(&DataSync::ClearSyncedLocalData)},
      {SyncCheckMsg::CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON, bind(&DataSync::ChangeAccountClearSyncedData)},
      {SyncCheckMsg::SAVE_DATA_AND_SYNC_COMMON, bind(&DataSync::SaveLocalData)},
      {SyncCheckMsg::CONFIRM_LOGOUT, bind(&DataSync::UserLogoff)},
      {SyncCheckMsg::CHECK_ALL_SYNC, bind(&DataSync::CheckAllSync)},
      {MQTTMsg::MQTT_ALL_SERVER_CONNECT_FAILED, bind(&DataSync::MqttDisconnect)},
      {MQTTMsg::MQTT_NOTIFY_CALLENDAR, bind(&DataSync::MqttNotify)},
      {MQTTMsg::MQTT_CONNECT_SERVER_SUCCESS, bind(&DataSync::MqttConnected)},
  };
}

bool DataSync::Start() {
  if (!Ready()) return false;
  if (m_started.exchange(true)) {
    OLOG_WARN("sync engine already started");
    return false;
  }
  // The table has to be full and the state no longer stopped before the loop starts: the worker
  // reads the table without a lock and returns at once on SYNC_STOPPED.
  FillTaskTable();
  SetSyncState(SYNC_STARTED);
  m_tasks.StartLoop([this] { ExuteSyncTask(); });
  m_builder->StartTimer();
  const SyncUserInfo user = CalendarController::GetInstance().GetUserInfo();
  // False here means that no sync is due, not that nothing was started: the worker is up and takes
  // tasks queued by AddTaskWithoutCheck, but the user is not stored and the timer is not armed.
  if (user.isTourist) {
    syncSwitch.exchange(false);
    OLOG_INFO("user not login, sync paused");
    return false;
  }
  m_http.SetUserInfo(user.openId, user.token);
  syncSwitch.exchange(user.calendarSyncOn);
  ModifyLoopTime(LOOP_CLOSED);
  return true;
}

bool DataSync::Pause() {
  StopTimer();
  OLOG_INFO("Pause data sync module");
  SetSyncState(SYNC_PAUSED);
  return true;
}

bool DataSync::Resume() {
  SetTimer(loopTime.load());
  OLOG_INFO("Resume data sync module");
  SetSyncState(SYNC_RESUMED);
  return true;
}

bool DataSync::Stop() {
  OLOG_INFO("Stop data sync module");
  StopTimer();
  SetSyncState(SYNC_STOPPED);
  // The state is already SYNC_STOPPED, so the woken worker leaves its loop. Only after the join
  // may the table be cleared, because a running task is called out of it.
  m_nap.Stop();
  m_tasks.Stop();  // joins the worker after its running task or pass
  if (m_started.load()) m_builder->StopTimer();
  taskTable.clear();
  m_tasks.Clear();  // what still waits is never run
  return true;
}

bool DataSync::Push(const std::string& task) {
  if (m_tasks.Add(task)) {
    m_nap.Wake();
    return true;
  }
  OLOG_ERROR("task ring full, commad[%s] dropped", CommandOf(task));
  return false;
}

void DataSync::AddTask(const std::string& task) {
  const bool on = syncSwitch.load();
  const bool user = m_http.GetUserStatus();
  if (on && user) {
    Push(task);
    return;
  }
  OLOG_INFO("discard task, syncStatus:%d, userStatus:%d", on ? 1 : 0, user ? 1 : 0);
  m_builder->AddTask();
}

void DataSync::AddTaskWithoutCheck(const std::string& task) {
  if (task.find(kPushNoticeName) == std::string::npos) {
    Push(task);
    return;
  }
  // A notice that found no room is not counted, so the next one is queued again.
  if (mqttNotifyCount.load() == 0 && !Push(task)) return;
  ++mqttNotifyCount;
}

void DataSync::DiscardTasks() { m_tasks.Clear(); }

void DataSync::Nap(bool paused) {
  // Ends early on what the worker waits for, else after kLongestNap. A paused worker looks at the
  // state alone, since waiting tasks or ticks would end each nap at once and make the loop spin.
  m_nap.WaitFor(kLongestNap, [&] {
    const SyncStatusEnum state = syncState.load();
    if (paused) return state != SYNC_PAUSED;
    return state == SYNC_STOPPED || state == SYNC_PAUSED || fullSyncCounter.load() > 0 || m_tasks.Size() > 0;
  });
}

void DataSync::ExuteSyncTask() {
  while (syncState.load() != SYNC_STOPPED) {
    if (syncState.load() == SYNC_PAUSED) {
      Nap(true);
      continue;
    }
    Nap(false);
    if (syncState.load() == SYNC_STOPPED) break;
    std::optional<std::string> task;
    // Tasks go first while fewer than kTicksAheadOfTasks ticks have gathered; from there on the
    // pass takes its turn, so a steady flow of tasks cannot hold it back for good.
    if (fullSyncCounter.load() < kTicksAheadOfTasks) task = m_tasks.TakeFrontIf([](const std::string&) { return true; });
    if (task) {
      // Tried before each task until it has succeeded once; the result is not used, so the task
      // runs either way.
      OldToNew();
      JsonDocument doc;
      const std::string name = CommandOf(*task, &doc);
      auto handler = name.empty() ? taskTable.end() : taskTable.find(name);
      if (handler != taskTable.end()) {
        OLOG_INFO("execute commad[%s]", name);
        // A failing task must not end the worker.
        try {
          handler->second(doc);
        } catch (const std::exception& e) {
          OLOG_ERROR("commad[%s] failed: %s", name, e.what());
        } catch (...) {
          OLOG_ERROR("commad[%s] failed", name);
        }
      } else {
        OLOG_ERROR("commad[%s] not registed", name);
      }
      continue;
    }
    if (fullSyncCounter.load() == 0) continue;
    // Without an MQTT connection, collected ticks lead to a pass every time. With one, the pass is
    // skipped unless the last result was false or GetUnSyncedData returns true.
    if (!m_http.mqttStatus.load()) {
      SyncWorker();
    } else if (!lastSyncResult.load() || Calendar::CalendarTableProxy::GetUnSyncedData(m_db)) {
      lastSyncResult.exchange(SyncWorker());
      OLOG_INFO("last mqtt sync result[%1%]", lastSyncResult.load() ? 1 : 0);
    }
    // Needed for the skipped pass too: a count left above 0 would end the next nap at once and
    // keep the loop turning.
    fullSyncCounter.exchange(0);
  }
  OLOG_INFO("Stop data sync");
  OLOG_INFO("thread stop");
}

bool DataSync::SyncWorker() {
  if (!Ready() || !syncDown || !syncUp) return false;
  isSyncing.exchange(true);
  const bool result = DoSyncTask();
  // One pass answers every tick gathered so far, those counted while it ran included: 3 ticks
  // become 0, not 2.
  fullSyncCounter.exchange(0);
  isSyncing.exchange(false);
  if (m_passObserver) m_passObserver(result);
  return result;
}

bool DataSync::DoSyncTask() {
  std::list<Calendar::CalendarTableProxy> local;
  bool ok = false;
  bool silent = false;
  int code = CalendarHttp::kResultOk;
  std::string text;
  if (syncDown->ExcuteSync(local)) {
    syncUp->cloudMaxVersion = syncDown->cloudMaxVersion;
    if (syncUp->ExcuteSync(local)) {
      ok = true;
    } else {
      code = syncUp->resultCode;
      text = syncUp->resultMsg;
      // The user left under the write gate: nothing of the pass is reported.
      silent = syncUp->silentFailure.load();
      OLOG_ERROR("sync up errror");
    }
  } else {
    OLOG_ERROR("sync down errror");
    code = syncDown->resultCode;
    text = syncDown->resultMsg;
    silent = syncDown->silentFailure.load();
  }
  local.clear();
  if (silent) return false;
  Json::Value count(Json::objectValue);
  count["moduleID"] = kCountModuleId;
  count["result"] = ok ? 1 : 0;
  CalendarController::GetInstance().Report(CalendarBuriedPoint::COUNT, SystemTool::IO::WriteJson(count), 0,
                                           true);
  if (ok) return true;
  Json::Value error(Json::objectValue);
  error["model"] = "calendar";
  error["fail_reason"] = code;
  error["fail_info"] = text;
  CalendarController::GetInstance().Report(CalendarBuriedPoint::SYNC_ERROR, SystemTool::IO::WriteJson(error),
                                           0, false);
  return true;
}

void DataSync::SetSyncState(SyncStatusEnum state) {
  syncState.exchange(state);
  m_nap.Wake();
  OLOG_INFO("sync status change to [%d]", static_cast<int>(state));
}

void DataSync::SetTimer(int32_t periodMs) {
  std::lock_guard<std::mutex> lock(m_timerLock);
  try {
    // The timer is stopped before its intervals change. Poco's stop waits for a running callback,
    // so OnTimer must not take m_timerLock, which is held here.
    timer.stop();
    // A start interval of 0 makes the first callback come at once, not after a full period;
    // m_ticks is armed before the start so that this callback already meets the new limit.
    timer.setStartInterval(0);
    timer.setPeriodicInterval(periodMs);
    m_ticks.Arm(std::chrono::milliseconds(periodMs));
    OLOG_INFO("set timer loop [%d]", periodMs);
    timer.start(Poco::TimerCallback<DataSync>(*this, &DataSync::OnTimer));
  } catch (const std::exception& e) {
    OLOG_ERROR("set timer failed: %s", e.what());
  }
}

void DataSync::StopTimer() {
  std::lock_guard<std::mutex> lock(m_timerLock);
  OLOG_INFO("Stop timer");
  try {
    timer.stop();
  } catch (const std::exception& e) {
    OLOG_ERROR("stop timer failed: %s", e.what());
  }
}

void DataSync::OnTimer(Poco::Timer&) {
  if (!syncSwitch.load() || !m_http.GetUserStatus()) return;
  // A timer that fires too often (its waits cut short) must not reach the cloud more often.
  if (!m_ticks.Admit()) return;
  const int32_t ticks = ++fullSyncCounter;
  m_nap.Wake();
  OLOG_INFO("message loop [FullSyncConuter:%d]", ticks);
}

bool DataSync::ModifyLoopTime(LoopTimeEnum choice) {
  OLOG_DEBUG("Set loop time emTime:%d", static_cast<int>(choice));
  const int ms = CalendarController::GetInstance().GetRealLoopTime(choice);
  // A period of 0 or less is refused and the timer keeps its old one; Poco would take a periodic
  // interval of 0 as a single shot.
  if (ms <= 0) return false;
  loopTime.exchange(ms);
  SetTimer(ms);
  return true;
}

void DataSync::GetSyncStatus() {
  MsgPackage reply;
  reply.cmd = CallendarMsg::GET_SYNC_STATE;
  reply.exdata = isSyncing.load() ? "1" : "0";
  reply.resMsg = "sync data finish";
  CalendarController::GetInstance().SendMsg(reply, false);
}

bool DataSync::OldToNew() {
  if (oldToNewDone.load()) return true;
  std::string reply;
  if (!m_http.MIGRATED(reply)) {
    OLOG_ERROR("MIGRATED post failed");
    return false;
  }
  Json::Value root;
  SystemTool::ReplyEnvelope::Result envelope = SystemTool::ReplyEnvelope::Check(reply, CalendarHttp::kEnvelope, root);
  // CodeRead tells an unreadable envelope from a refusal: only the latter has a code to hand to
  // ExcptionRespond, where 401 reports the expired token.
  if (!envelope.CodeRead()) {
    OLOG_ERROR("MIGRATED respond format error");
    return false;
  }
  if (!envelope.Ok()) {
    m_http.ExcptionRespond(static_cast<int>(envelope.code));
    OLOG_ERROR("MIGRATED respond[%s]", CalendarHttp::ReplyForLog(reply));
    return false;
  }
  const Json::Value data = root.get("data", Json::Value());
  // Just a JSON true counts as converted; false, a number or a missing value goes on to the
  // conversion request.
  if (data.isBool() && data.asBool()) {
    oldToNewDone.exchange(true);
    OLOG_INFO("already convert old to new");
    return true;
  }
  reply.clear();
  if (!m_http.OldToNew(reply)) {
    OLOG_ERROR("OldToNew post failed");
    return false;
  }
  envelope = SystemTool::ReplyEnvelope::Check(reply, CalendarHttp::kEnvelope, root);
  if (!envelope.CodeRead()) {
    OLOG_ERROR("OldToNew respond format error");
    return false;
  }
  if (!envelope.Ok()) {
    m_http.ExcptionRespond(static_cast<int>(envelope.code));
    OLOG_ERROR("%s", CalendarHttp::ReplyForLog(reply));
    return false;
  }
  // Set only after an accepted reply; each failing return above leaves it false, so the next task
  // starts again from the MIGRATED request.
  oldToNewDone.exchange(true);
  OLOG_INFO("old to new success!");
  return true;
}
