/*
 * Runs the periodic sync pass of one linked account and reads the stored rows that a new listing
 * is compared with. The control methods stop and start the timer under timerLock; its callback,
 * OnTimer, runs on a thread of LinkedCalendarPool and calls the client's attempt step until it
 * succeeds or the attempts run out. Poco's stop waits for a callback under way, so a control
 * method called from inside a pass would deadlock. A pass holds its own mutex, which a client
 * takes through PassMutex to change the account between passes.
 */
#include "Plugins/AgendaWeave/Caldav/ClientFrame.h"

#include <Poco/ThreadPool.h>

#include <chrono>
#include <set>
#include <exception>
#include <utility>

#include "Plugins/AgendaWeave/Caldav/ICaldavClient.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/SqlText.h"
#include "base/Store/Select.h"

namespace Caldav {

// accountId goes into the SQL unquoted and must be a plain number. IS NOT 1 also matches rows
// whose synced is NULL, which <> 1 would leave out.
std::vector<CaldavCalendar> StoredCalendars(Calendar::CalendarDb& db, const std::string& accountId) {
  std::vector<CaldavCalendar> stored;
  SystemTool::Store::SelectAll<CaldavCalendar>(
      [&db](const std::string& sql, SystemTool::Store::Rows& rows) { return db.SearchRecord(sql, rows); },
      "SELECT accountURL, accountDisplayName, ctag FROM caldavCalendar WHERE account_id = " + accountId +
          " AND synced IS NOT 1;",
      [](const SystemTool::Store::Row& row, CaldavCalendar& calendar) {
        if (row.size() < 3) return false;
        calendar = CaldavCalendar(row[0], row[1], row[2]);
        return true;
      },
      stored);
  return stored;
}

void DropVanishedCalendars(const std::set<CaldavCalendar>& remote, const std::vector<CaldavCalendar>& stored,
                           const std::string& accountId, std::vector<std::string>& sqlBatch) {
  if (stored.empty() || remote.empty()) return;
  std::set<std::string> urls;
  for (const CaldavCalendar& calendar : stored) urls.insert(calendar.accountURL);
  for (const std::string& url : urls) {
    // The probe carries only the URL, so the set's ordering must ignore name and ctag. With A and
    // B stored and B and C listed, only A gets its two DELETE statements.
    if (remote.count(CaldavCalendar(url, "", ""))) continue;
    sqlBatch.push_back("DELETE FROM caldavEvent WHERE accountURL = " + SystemTool::SqlText::Literal(url) + ";");
    sqlBatch.push_back("DELETE FROM caldavCalendar WHERE accountURL = " + SystemTool::SqlText::Literal(url) +
                       " AND account_id = " + accountId + ";");
  }
}

// The join returns events only while their calendar has a row in caldavCalendar, so calendar rows
// must be written before their events are compared.
std::vector<CaldavEvent> StoredCalendarEvents(Calendar::CalendarDb& db, const std::string& accountURL) {
  std::vector<CaldavEvent> stored;
  SystemTool::Store::SelectAll<CaldavEvent>(
      [&db](const std::string& sql, SystemTool::Store::Rows& rows) { return db.SearchRecord(sql, rows); },
      "SELECT caldavEvent.eventURL, caldavEvent.etag FROM caldavEvent JOIN caldavCalendar ON "
      "caldavEvent.accountURL = caldavCalendar.accountURL WHERE caldavEvent.accountURL = " +
          SystemTool::SqlText::Literal(accountURL) + " AND caldavEvent.synced IS NOT 1;",
      [](const SystemTool::Store::Row& row, CaldavEvent& event) {
        if (row.size() < 2) return false;
        event = CaldavEvent(row[0], row[1]);
        return true;
      },
      stored);
  return stored;
}

namespace {

// Every started timer holds one pool thread: room for many accounts, threads freed when idle.
constexpr int kPoolMinThreads = 2;
// With all threads taken, Poco throws NoThreadAvailableException when a further timer is started.
constexpr int kPoolMaxThreads = 256;
constexpr int kPoolIdleSeconds = 60;

std::string NowMs() {
  using namespace std::chrono;
  return std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

Poco::ThreadPool& LinkedCalendarPool() {
  static Poco::ThreadPool pool("LinkedCalendar", kPoolMinThreads, kPoolMaxThreads, kPoolIdleSeconds);
  return pool;
}

ClientFrame::ClientFrame(CaldavAccount& account, std::atomic<int32_t>& period, Calendar::CalendarDb& database,
                         long initialPeriodMs, Steps passSteps)
    : timer(0, initialPeriodMs), periodMs(initialPeriodMs), accountInfo(account), frequency(period), db(database), steps(std::move(passSteps)) {}

ClientFrame::~ClientFrame() { Shutdown(); }

// The flag falls before the lock is taken, so a pass under way starts no further attempt and stop
// waits for the current one only. A second call finds the timer stopped and does nothing.
void ClientFrame::Shutdown() {
  running = false;
  std::lock_guard<std::mutex> guard(timerLock);
  timer.stop();
}

// Callers hold timerLock and have stopped the timer first. The start interval is 0, so the first
// pass comes at once; a period of 0 makes it the only one.
void ClientFrame::StartTimer() {
  timer.setPeriodicInterval(periodMs);
  ticks.Arm(std::chrono::milliseconds(periodMs));
  timer.start(Poco::TimerCallback<ClientFrame>(*this, &ClientFrame::OnTimer), Poco::Thread::PRIO_NORMAL,
              LinkedCalendarPool());
}

bool ClientFrame::Start() {
  running = true;
  std::lock_guard<std::mutex> guard(timerLock);
  timer.stop();
  const int32_t seconds = frequency.load();
  // A frequency of 0 or less leaves the timer stopped, though running is set; 300 seconds become a
  // period of 300000 ms.
  if (seconds > 0) {
    periodMs = static_cast<long>(seconds) * kMsPerSecond;
    StartTimer();
  }
  return true;
}

bool ClientFrame::Stop() {
  running = false;
  std::lock_guard<std::mutex> guard(timerLock);
  timer.stop();
  return true;
}

void ClientFrame::SyncAccount() {
  if (frequency.load() > 0) {
    Start();
    return;
  }
  running = true;
  std::lock_guard<std::mutex> guard(timerLock);
  timer.stop();
  // Period 0 gives a single pass. It also differs from any positive period, so a later
  // SetFrequency above 0 starts the periodic timer.
  periodMs = 0;
  StartTimer();
}

bool ClientFrame::SetFrequency(int32_t seconds) {
  OLOG_INFO("[%1%] set frequency [%2%]", accountInfo._id, seconds);
  frequency = seconds;
  running = true;
  std::lock_guard<std::mutex> guard(timerLock);
  const long wanted = static_cast<long>(seconds) * kMsPerSecond;
  if (periodMs == wanted) return true;
  // running stays true here, so unlike in Stop a pass under way may still use its remaining
  // attempts before this returns.
  timer.stop();
  if (seconds < 1) {
    periodMs = 0;
    return true;
  }
  periodMs = wanted;
  StartTimer();
  return true;
}

void ClientFrame::OnTimer(Poco::Timer&) {
  if (!ticks.Admit()) return;
  try {
    std::lock_guard<std::mutex> guard(mutex);
    const std::string id = accountInfo._id;
    // An account with an expired token ends its pass here, without an end message.
    if (accountInfo.status == "1") {
      OLOG_INFO("skip for token expired [%1%][%2%][%3%]", id, accountInfo.source, accountInfo.account);
      return;
    }
    OLOG_INFO("[%1%, %2%, %3%] task start", id, accountInfo.source, accountInfo.account);
    std::string result = "0";
    bool done = false;
    // A stopped client starts no further attempt.
    for (int attempt = 0; attempt < kAttempts && !done && running.load(); ++attempt) done = steps.attempt();
    if (done) {
      db.Excute("UPDATE caldavAccount SET lastSyncTime = " + NowMs() +
                " WHERE _id = " + SystemTool::SqlText::Literal(id) + ";");
      result = "1";
    }
    // Failed and interrupted passes also send this message, with result 0; only an exception skips
    // it. The account text is inserted as it is and must be valid JSON.
    MsgPackage package;
    package.cmd = CaldavMsg::SYNC_ACCOUNT_END;
    package.exdata = "{\"account\":" + steps.toJson() + ", \"result\":" + result + "}";
    package.moduleId = 1;
    CalendarController::GetInstance().SendMsg(package, false);
    OLOG_INFO("[%1%, %2%, %3%] task end", id, accountInfo.source, accountInfo.account);
  } catch (const std::exception& e) {
    OLOG_ERROR("sync pass failed: %1%", e.what());
  } catch (...) {
    OLOG_ERROR("sync pass failed");
  }
}

}  // namespace Caldav
