// The reminder thread on an injected clock at UTC+8, over a real store and the notification
// program's stand-in: which minutes get a pass (start, pause, a slow pass, a clock set back),
// what is shown, the switch, linked-account alarms, one argument per value, and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Reminder/ReminderClock.h"
#include "Plugins/AgendaWeave/Reminder/ReminderFactroy.h"
#include "Plugins/AgendaWeave/Reminder/ReminderManager.h"
#include "base/BaseHeader.h"
#include "base/SqlText.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"
#include "tests/Plugins/AgendaWeave/support/RuleOracles.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::ReminderManager;
using Strings = std::vector<std::string>;

constexpr int64_t kMinute = 60000;

// "10:02:30" on 2024-05-01, local time.
int64_t At(const std::string& clock) {
  std::string digits;
  for (char c : clock)
    if (c != ':') digits += c;
  if (digits.size() == 4) digits += "00";
  return calendartest::LocalMs("20240501T" + digits);
}

std::string MinuteText(int64_t ms) {
  const int64_t local = ms - At("00:00");
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(local / 3600000), static_cast<int>(local / kMinute % 60));
  return text;
}

// Each call of the stand-in as its argument list.
std::vector<Strings> Calls(const std::string& logPath) {
  std::vector<Strings> calls;
  std::istringstream lines(testsupport::ReadFile(logPath));
  for (std::string line; std::getline(lines, line);) {
    const Json::Value args = Parse(line);
    Strings call;
    for (const auto& a : args) call.push_back(a.asString());
    calls.push_back(call);
  }
  return calls;
}

std::string ValueOf(const Strings& call, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < call.size(); ++i)
    if (call[i] == flag) return call[i + 1];
  return "<none>";
}

class ReminderThread : public calendartest::CalendarTables {
 protected:
  void SetUp() override {
    calendartest::SetZone("Asia/Shanghai");
    CalendarTables::SetUp();
    if (IsSkipped()) return;
    popLog = folder + "/popnotice.log";
    ::setenv("OLMAR_POPNOTICE_LOG", popLog.c_str(), 1);
    ::unsetenv("OLMAR_POPNOTICE_SLEEP_MS");
    Calendar::ReminderClock::Set([this] { return now.load(); });
    SetSwitch(true);
    CalendarController::GetInstance().Config(&host);
  }
  void TearDown() override {
    manager.reset();
    CalendarController::GetInstance().Config(nullptr);
    Calendar::ReminderClock::Set(nullptr);
    ::unsetenv("OLMAR_POPNOTICE_LOG");
  }

  void SetSwitch(bool on) {
    SyncUserInfo user;
    user.openId = "u-1";
    user.token = "t-1";
    user.reminderOn = on;
    host.SetUserInfo(user);
  }

  // An event whose 15-minute reminder falls in the minute of due.
  void AddDueEvent(int id, int64_t due, const std::string& title) {
    const int64_t begin = due + 15 * kMinute;
    Run("INSERT INTO Events (_id, calendar_id, title, dtStart, allDay, lunarEvent, reminderList, noteType, noteGuid, "
        "hasAlarm, timezone) VALUES (" + std::to_string(id) + ", " + CalendarId("Local calendar") + ", " +
        SystemTool::SqlText::Literal(title) + ", " + std::to_string(begin) +
        ", '0', 0, '[{\"minutes\":15}]', '', 'n-1', '1', 'Asia/Shanghai');");
    Run("INSERT INTO Instances VALUES(" + std::to_string(100 + id) + ", " + std::to_string(id) + ", " +
        std::to_string(begin) + ", " + std::to_string(begin + 3600000) + ", 0, 0, 0, 0);");
  }

  // Hooks of one run: the clock moves when pass n begins (as if it lasted until then) or after it
  // ends; a pause after pass n lasts until the test has seen that pass.
  struct Move {
    int pass;
    bool during;
    std::string clock;
    bool pause = false;
  };

  void Make(std::vector<Move> moves = {}, std::string settings = "") {
    ReminderManager::Seams seams;
    seams.settingsPath = settings;
    seams.factory = [this, moves] {
      const int pass = begun++;
      for (const auto& m : moves)
        if (m.during && m.pass == pass) now = At(m.clock);
      return std::make_unique<Calendar::ReminderFactroy>(*db, OLMAR_EXCUTABLE_PATH + "config.ini");
    };
    seams.passObserver = [this, moves](int64_t minute) {
      const int pass = static_cast<int>(PassCount());
      for (const auto& m : moves)
        if (!m.during && m.pass == pass) {
          if (m.pause) manager->Pause();
          now = At(m.clock);
        }
      std::lock_guard<std::mutex> lock(mutex);
      passes.push_back(MinuteText(minute));
      changed.notify_all();
    };
    manager = std::make_unique<ReminderManager>(seams);
  }

  std::size_t PassCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return passes.size();
  }
  bool WaitPasses(std::size_t n, int ms = 15000) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return passes.size() >= n; });
  }
  Strings Titles() {
    Strings titles;
    for (const auto& call : Calls(popLog)) titles.push_back(ValueOf(call, "-title"));
    return titles;
  }
  int ReminderReports() {
    int n = 0;
    for (const auto& r : host.Reports()) n += testsupport::Has(r, CalendarBuriedPoint::REMINDER);
    return n;
  }

  weavehost::RecordingController host;
  std::atomic<int64_t> now{0};
  std::atomic<int> begun{0};
  std::string popLog;
  std::mutex mutex;
  std::condition_variable changed;
  Strings passes;
  std::unique_ptr<ReminderManager> manager;
};

TEST_F(ReminderThread, MinutesThatGetAPass) {
  struct Case {
    const char* name;
    std::string start;
    std::vector<Move> moves;
    Strings passes;
    Strings shown;
  };
  const std::vector<Case> cases = {
      {"started at 10:00:30: 10:00 at once", "10:00:30", {}, {"10:00"}, {"due 10:00"}},
      {"paused 10:00:10 to 10:03:20: 10:01 and 10:02 are lost",
       "10:00:10",
       {{0, false, "10:03:20", true}},
       {"10:00", "10:03"},
       {"due 10:00", "due 10:03"}},
      {"a pass lasting until 10:02:30: 10:01 made up, then 10:02",
       "10:00:00",
       {{0, true, "10:02:30"}},
       {"10:00", "10:01", "10:02"},
       {"due 10:00", "due 10:01", "due 10:02"}},
      {"a pass lasting an hour: only the current minute",
       "10:00:00",
       {{0, true, "11:00:10"}},
       {"10:00", "11:00"},
       {"due 10:00"}},
      {"clock set back five minutes: shown again",
       "10:00:10",
       {{0, false, "10:05:10"}, {1, false, "10:00:20"}},
       {"10:00", "10:05", "10:00"},
       {"due 10:00", "due 10:05", "due 10:00"}},
  };
  for (int k = 0; k <= 5; ++k) AddDueEvent(k + 1, At("10:0" + std::to_string(k)), "due 10:0" + std::to_string(k));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(popLog.c_str());
    host.Clear();
    passes.clear();
    begun = 0;
    now = At(c.start);
    Make(c.moves);
    manager->Start();
    for (std::size_t n = 1; n <= c.passes.size(); ++n) {
      ASSERT_TRUE(WaitPasses(n)) << "pass " << n;
      for (const auto& m : c.moves)
        if (m.pause && static_cast<std::size_t>(m.pass) + 1 == n) manager->Resume();
    }
    // No further pass comes while the clock stands (a few looks of the worker).
    EXPECT_FALSE(WaitPasses(c.passes.size() + 1, 400));
    manager.reset();
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(Titles(), c.shown);
    EXPECT_EQ(ReminderReports(), static_cast<int>(c.shown.size()));
  }
}

TEST_F(ReminderThread, WhatAPassShows) {
  // The six flags, the title unchanged as one argument, the source and the program's folder.
  const std::string title = "Say \"hi\" to  Bob 's  team ";
  AddDueEvent(1, At("10:00"), title);
  now = At("10:00:05");
  Make();
  manager->Start();
  ASSERT_TRUE(WaitPasses(1));
  manager.reset();
  const auto calls = Calls(popLog);
  ASSERT_EQ(calls.size(), 1u);
  const Strings flags = {"-appID", "-title", "-informativeText", "-id", "-source", "-path"};
  ASSERT_EQ(calls[0].size(), 12u);
  for (std::size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(calls[0][2 * i], flags[i]);
  EXPECT_EQ(ValueOf(calls[0], "-appID"), "com.olmar.suite.test");
  EXPECT_EQ(ValueOf(calls[0], "-title"), title);
  EXPECT_EQ(ValueOf(calls[0], "-informativeText"), "Today 10:15");
  EXPECT_EQ(ValueOf(calls[0], "-id"), "olmar_app_calendar_101_15");
  EXPECT_EQ(ValueOf(calls[0], "-path"), OLMAR_EXCUTABLE_PATH + "../../MacOS");
  calendartest::ExpectLogged("execute reminder command[" + OLMAR_EXCUTABLE_PATH + "PopNotice -appID \"com.olmar.suite.test\"");
}

TEST_F(ReminderThread, LinkedAccountAlarmsAndTheSwitch) {
  // An iCalendar event at 04:00 UTC tomorrow (alarms are kept for coming events only) with an
  // alarm 15 minutes before: its alarm row is written by the pass itself and shown in its minute
  // without a due test.
  const int64_t day = std::time(nullptr) / 86400 + 1;
  const int64_t start = (day * 86400 + 4 * 3600) * 1000;
  const int64_t alarm = start - 15 * kMinute;
  char dtStart[32];
  const std::time_t startSeconds = static_cast<std::time_t>(start / 1000);
  std::tm fields{};
  ::gmtime_r(&startSeconds, &fields);
  std::strftime(dtStart, sizeof dtStart, "%Y%m%dT%H%M%SZ", &fields);
  const std::string ical = std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u\r\nDTSTART:") + dtStart +
                           "\r\nSUMMARY:Linked review\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
                           "END:VEVENT\r\nEND:VCALENDAR\r\n";
  Run("INSERT INTO caldavEvent (_id, accountURL, eventURL, content, synced, active, reminder_lastupdate) VALUES "
      "(1, 'cal-1', 'url-1', " + SystemTool::SqlText::Literal(ical) + ", 0, 1, 0);");
  AddDueEvent(1, alarm, "own event");

  // Switch off, a minute earlier: the alarm rows are refreshed, nothing is shown or reported.
  SetSwitch(false);
  now = alarm - kMinute + 1000;
  Make();
  manager->Start();
  ASSERT_TRUE(WaitPasses(1));
  manager.reset();
  EXPECT_EQ(Value("SELECT title FROM caldavReminder;"), "Linked review");
  EXPECT_TRUE(Calls(popLog).empty());
  EXPECT_EQ(ReminderReports(), 0);
  calendartest::ExpectLogged("Notify button close");

  SetSwitch(true);
  passes.clear();
  now = alarm + 1000;
  Make();
  manager->Start();
  ASSERT_TRUE(WaitPasses(1));
  manager.reset();
  EXPECT_EQ(Titles(), (Strings{"own event", "Linked review"}));
  EXPECT_EQ(ReminderReports(), 2);
}

TEST_F(ReminderThread, AMissingProgramIsReportedAndThePassGoesOn) {
  const std::string settings = folder + "/config.ini";
  testsupport::WriteFile(settings, "[PopNotice]\npath=" + folder + "/no-such-program\n");
  AddDueEvent(1, At("10:00"), "first");
  AddDueEvent(2, At("10:00"), "second");
  now = At("10:00:01");
  Make({}, settings);
  manager->Start();
  ASSERT_TRUE(WaitPasses(1));
  manager.reset();
  EXPECT_EQ(ReminderReports(), 2);
  calendartest::ExpectLogged("cannot start the notification program");
}

TEST_F(ReminderThread, StopEndsALinkedAccountPassUnderWay) {
  // Two thousand rules counted from 1970, each taking its full share of steps: minutes of work,
  // with a budget of an hour that never runs out here.
  std::string hours, minutes;
  for (int h = 0; h < 24; ++h) hours += (h ? "," : "") + std::to_string(h);
  for (int m = 0; m < 60; ++m) minutes += (m ? "," : "") + std::to_string(m);
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (int i = 0; i < 2000; ++i)
    text += "BEGIN:VEVENT\r\nUID:v" + std::to_string(i) +
            "\r\nDTSTART:19700101T000000Z\r\nRRULE:FREQ=DAILY;COUNT=1000000000;BYHOUR=" + hours + ";BYMINUTE=" + minutes +
            "\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n";
  text += "END:VCALENDAR\r\n";
  Run("INSERT INTO caldavEvent (_id, accountURL, eventURL, content, synced, active, reminder_lastupdate) VALUES "
      "(1, 'cal-1', 'url-1', " + SystemTool::SqlText::Literal(text) + ", 0, 1, 0);");
  auto looks = std::make_shared<std::atomic<int>>(0);
  ReminderManager::Seams seams;
  seams.factory = [this] { return std::make_unique<Calendar::ReminderFactroy>(*db, OLMAR_EXCUTABLE_PATH + "config.ini"); };
  seams.passBudgetMs = 3600000;
  seams.passClock = [looks] {
    ++*looks;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  now = At("10:00:01");
  manager = std::make_unique<ReminderManager>(seams);
  manager->Start();
  // Well inside the rules' steps.
  ASSERT_TRUE(WaitUntil([&] { return looks->load() > 100; }));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(manager->Stop());
  manager.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  // A stop is no verdict on the event: it waits for the next pass as it was.
  EXPECT_EQ(Value("SELECT active || ':' || reminder_lastupdate FROM caldavEvent;"), "1:0");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavReminder;"), "0");
}

TEST_F(ReminderThread, StoppingPromptly) {
  // Stop while paused ends the thread within a paused look; an object never started goes at once.
  now = At("10:00:01");
  Make();
  manager->Start();
  ASSERT_TRUE(WaitPasses(1));
  manager->Pause();
  manager->Stop();
  const auto before = std::chrono::steady_clock::now();
  manager.reset();
  // Bounds for a loaded machine; a thread that never saw the stop would keep the destructor waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(ReminderManager::kPausedLookMs + 2000));
  calendartest::ExpectLogged("thread stop");

  const auto again = std::chrono::steady_clock::now();
  { ReminderManager idle; }
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(1000));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
