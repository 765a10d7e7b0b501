// The schema version chain over files shaped with sqlite3 as older, newer or damaged versions:
// what each run leaves, and that a refused version write leaves its step undone.
#include <gtest/gtest.h>

#include <string>

#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"
#include "Plugins/AgendaWeave/UpdateDb/V4Update.h"
#include "tests/Plugins/AgendaWeave/support/CalendarStore.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::CalendarTableProxy;

// Linked accounts with a calendar, an event and a reminder.
const char* const kAccounts =
    "INSERT INTO caldavAccount (_id, source, account) VALUES (1, 'caldav', 'a');"
    "INSERT INTO caldavCalendar (_id, account_id, accountURL) VALUES (1, 1, 'u1');"
    "INSERT INTO caldavEvent (_id, accountURL, eventURL) VALUES (1, 'u1', 'e1');"
    "INSERT INTO caldavReminder (event_id, trigger_time) VALUES (1, 5);";

const char* const kLinkedRows =
    "SELECT (SELECT count(*) FROM caldavAccount) + (SELECT count(*) FROM caldavCalendar) + "
    "(SELECT count(*) FROM caldavEvent) + (SELECT count(*) FROM caldavReminder);";

const char* const kState =
    "SELECT (SELECT group_concat(DbCurVer) FROM Config) || ';' || "
    "(SELECT count(*) FROM sqlite_master WHERE name = 'idx_guid') || ';' || "
    "(SELECT count(*) FROM pragma_table_info('Events') WHERE name = 'extendedProperties') || ';' || "
    "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name LIKE 'caldav%');";

struct ChainCase {
  const char* name;
  // Applied with sqlite3 to a file the current schema built; empty: a new file.
  const char* shape;
  // After one run: versions of Config's rows; idx_guid; extendedProperties; linked-account triggers.
  const char* state;
  // Rows left in the four linked-account tables (the shape adds four).
  const char* linkedRows;
  // A record the run leaves in the log ("" for none to look for).
  const char* logged;
};

const ChainCase kCases[] = {
    {"new file", "", "4;1;1;4", "0", ""},
    {"version 3 holding accounts", "UPDATE Config SET DbCurVer = 3;", "4;1;1;4", "0", ""},
    {"version 1, index present",
     "ALTER TABLE Events DROP COLUMN extendedProperties; UPDATE Config SET DbCurVer = 1;", "4;1;1;4", "0",
     "update to version 2 failed"},
    {"version 1 as it was made",
     "ALTER TABLE Events DROP COLUMN extendedProperties; DROP INDEX idx_guid; UPDATE Config SET DbCurVer = 1;",
     "4;1;1;4", "0", ""},
    {"Config without rows", "DELETE FROM Config;", "4;1;1;4", "0", "CreateTable failed for GetTotalCount error"},
    {"written by a newer program", "UPDATE Config SET DbCurVer = 7;", "7;1;1;4", "4",
     "DB Update error localDBVer:7, cur_ver:4"},
    {"version write refused",
     "UPDATE Config SET DbCurVer = 3; CREATE TRIGGER refuse_version BEFORE UPDATE ON Config "
     "BEGIN SELECT RAISE(ABORT, 'version is read-only'); END;",
     "3;1;1;4", "4", "version is read-only"},
};

class VersionChain : public calendartest::CalendarStore {};

TEST_F(VersionChain, Cases) {
  for (const ChainCase& c : kCases) {
    SCOPED_TRACE(c.name);
    folder = testsupport::MakeTempDir("chain");
    db = std::make_unique<Calendar::CalendarDb>(testsupport::BinDir() + Calendar::CalendarDb::kModuleFileName);
    db->Config(folder);
    if (*c.shape) {
      CalendarTableProxy::CreateTable(*db);
      Sql(std::string(kAccounts) + c.shape);
    }
    ASSERT_TRUE(CalendarTableProxy::CreateTable(*db));
    EXPECT_EQ(Value(kState), c.state);
    EXPECT_EQ(Value(kLinkedRows), *c.shape ? c.linkedRows : "0");
    EXPECT_EQ(Value("PRAGMA integrity_check;"), "ok");
    if (*c.logged) calendartest::ExpectLogged(c.logged);

    // A second run changes nothing more.
    const std::string after = Sql(".dump");
    CalendarTableProxy::CreateTable(*db);
    EXPECT_EQ(Sql(".dump"), after);
  }
  if (pSysLog) {
    EXPECT_EQ(calendartest::Occurrences(calendartest::LogText(), "DB Update error localDBVer:7, cur_ver:4"), 8);
  }
}

// Over a file at version 4 the run reads and writes nothing: the file stays byte for byte.
TEST_F(VersionChain, CurrentFileStaysAsItIs) {
  CalendarTableProxy::CreateTable(*db);
  const std::string before = testsupport::ReadFile(DbPath());
  ASSERT_FALSE(before.empty());
  CalendarTableProxy::CreateTable(*db);
  EXPECT_EQ(testsupport::ReadFile(DbPath()), before);
}

// A step runs only while the stored version is below its own.
TEST_F(VersionChain, StepRunsOnlyWhenDue) {
  CalendarTableProxy::CreateTable(*db);
  Sql(kAccounts);
  Calendar::V4Update step(*db);
  step.SetTargetVersion(4);
  EXPECT_TRUE(step.Update());
  EXPECT_EQ(Value(kLinkedRows), "4");
  Sql("UPDATE Config SET DbCurVer = 3;");
  EXPECT_TRUE(step.Update());
  EXPECT_EQ(Value(kLinkedRows), "0");
  int version = 0;
  EXPECT_TRUE(step.GetDBVer(version));
  EXPECT_EQ(version, 4);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
