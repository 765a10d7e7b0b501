// libAgendaWeave.dylib in a weavehost child whose clock faketime sets: the reminder due in the
// child's current minute reaches the notification program's stand-in with its six flags, and the
// host gets one usage event for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/SqlText.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"
#include "tests/Plugins/AgendaWeave/support/RuleOracles.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

// Run, Parse, CalendarId and folder come from the base fixture; this class adds only the need for
// faketime and a fixed zone.
class CalendarInWeavehost : public calendartest::CalendarTables {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("faketime");
    // Set before the base set-up and before the test turns a local time into milliseconds, so both
    // work under the same zone.
    calendartest::SetZone("Asia/Shanghai");
    CalendarTables::SetUp();
  }
};

TEST_F(CalendarInWeavehost, AReminderInItsMinute) {
  // The event begins at 10:15:00 and its reminder is 15 minutes ahead, so it falls due at
  // 10:00:00. The child's clock starts at 10:00:30, inside that same minute.
  const int64_t begin = calendartest::LocalMs("20240501T101500");
  Run("INSERT INTO Events (_id, calendar_id, title, dtStart, allDay, lunarEvent, reminderList, noteType, noteGuid, "
      "hasAlarm, timezone) VALUES (7, " + CalendarId("Local calendar") + ", 'Stand-up \"daily\"', " +
      std::to_string(begin) + ", '0', 0, '[{\"minutes\":15}]', '', 'n-1', '1', 'Asia/Shanghai');");
  // Instance 31 of event 7 lasts one hour (3600000 ms). The 31 comes back in the notice's id
  // below.
  Run("INSERT INTO Instances VALUES(31, 7, " + std::to_string(begin) + ", " + std::to_string(begin + 3600000) +
      ", 0, 0, 0, 0);");

  const std::string work = testsupport::MakeTempDir("weavehost");
  const std::string popLog = work + "/popnotice.log";
  // databaseDir is the fixture's own folder, so the child reads the rows inserted above.
  testsupport::WriteFile(work + "/me.user", "isTourist=1\nreminderOn=1\ndatabaseDir=" + folder + "/\n");
  testsupport::WriteFile(work + "/me.script", "wait-report W688|10212 60000\n");
  ::setenv("OLMAR_POPNOTICE_LOG", popLog.c_str(), 1);
  // Timed waits keep the real steady clock; only the wall clock is moved.
  ::setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
  // Under the address sanitizer the preloaded clock library comes before its runtime.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
  testsupport::ChildToFile child;
  ASSERT_TRUE(child.Start({testsupport::FindProgram("faketime"), "2024-05-01 10:00:30", testsupport::BinDir() + "weavehost",
                           "--user", work + "/me.user", "--script", work + "/me.script", "libAgendaWeave.dylib"},
                          work + "/out.txt"));
  // The limit is above the script's 60000, which leaves the child time to print its result and
  // exit.
  const int status = child.Wait(90000);
  ::unsetenv("OLMAR_POPNOTICE_LOG");
  const std::string out = testsupport::ReadFile(work + "/out.txt");
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_NE(out.find("wait-report W688|10212: ok"), std::string::npos) << out;

  std::istringstream lines(testsupport::ReadFile(popLog));
  std::vector<Json::Value> calls;
  // Each line of the log is one call, held as a JSON array of its arguments.
  for (std::string line; std::getline(lines, line);) calls.push_back(Parse(line));
  ASSERT_EQ(calls.size(), 1u) << testsupport::ReadFile(popLog);
  const std::vector<std::string> flags = {"-appID", "-title", "-informativeText", "-id", "-source", "-path"};
  // Six flags, each followed by its value: flag i sits at 2 * i and its value at 2 * i + 1, so the
  // title is at 3, the text at 5 and the id at 7.
  ASSERT_EQ(calls[0].size(), 12u);
  for (Json::ArrayIndex i = 0; i < flags.size(); ++i) EXPECT_EQ(calls[0][2 * i].asString(), flags[i]);
  // The double quotes must arrive unchanged as part of a single argument.
  EXPECT_EQ(calls[0][3].asString(), "Stand-up \"daily\"");
  EXPECT_EQ(calls[0][5].asString(), "Today 10:15");
  // Built from the instance's id and the reminder's minutes, not from event id 7.
  EXPECT_EQ(calls[0][7].asString(), "olmar_app_calendar_31_15");

  int reminders = 0;
  std::istringstream printed(out);
  // The prefix must match at position 0, which keeps out the script's own "wait-report W688|10212:
  // ok" line.
  for (std::string line; std::getline(printed, line);)
    reminders += line.rfind("controller Report ", 0) == 0 && line.find("W688|10212") != std::string::npos;
  EXPECT_EQ(reminders, 1) << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
