// The calendar schema built on a real file and read back with sqlite3: tables, triggers, default
// rows and indexes, a second build, and default rows restored after they were deleted.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"
#include "tests/Plugins/AgendaWeave/support/CalendarStore.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::CalendarTableProxy;

// Gives the row counts of Calendar, Colors and Sync as one text, in that order: "6,74,5" is a
// complete set of default rows.
const char* const kCounts =
    "SELECT (SELECT count(*) FROM Calendar) || ',' || (SELECT count(*) FROM Colors) || ',' || "
    "(SELECT count(*) FROM Sync);";

// Compared byte for byte, so the alphabetical key order and the value types count: the outer color
// and colorIndex are strings, while those inside colorList are numbers.
const char* const kLocalCalendarModuleData =
    R"({"accountName":"Local account","accountType":"LOCAL","cal_sync10":"0","color":"-8476161","colorIndex":"1",)"
    R"("colorList":[{"color":-8476161,"colorIndex":1},{"color":-7566871,"colorIndex":2},{"color":-8660519,"colorIndex":3},)"
    R"({"color":-5773462,"colorIndex":4},{"color":-604328,"colorIndex":5},{"color":-5212074,"colorIndex":6},)"
    R"({"color":-415335,"colorIndex":7},{"color":-1159088,"colorIndex":8}],"displayName":"Local calendar",)"
    R"("ownerAccout":"Local account","visible":"1"})";

// SetUp has already built the schema once when a test body starts, so a CreateTable call inside a
// test is a second build over existing tables.
class CreateTable : public calendartest::CalendarStore {
 protected:
  void SetUp() override {
    CalendarStore::SetUp();
    // A skip in the base SetUp only returns from that function. Without this check the build below
    // would still run on a store that was not set up.
    if (IsSkipped()) return;
    // A fatal failure in SetUp keeps gtest from running the test body, so no test reads a
    // half-built file.
    ASSERT_TRUE(CalendarTableProxy::CreateTable(*db));
  }

  // Each default Sync row names its calendar's current _id.
  void ExpectSyncRowsNameTheirCalendars() {
    // Sync holds no display name column, so the join takes it out of moduleData. It is an inner
    // join: a Sync row whose calendar is gone yields no row here and is not checked, which is why
    // callers also compare the counts.
    for (const auto& row : Rows(
             "SELECT s.tableId, c._id, c.displayName, s.contentHash FROM Sync s JOIN Calendar c "
             "ON c.displayName = json_extract(s.moduleData, '$.displayName') ORDER BY s._id;")) {
      ASSERT_EQ(row.size(), 4u);
      // A calendar with _id 7 must be named as "7_calendar".
      EXPECT_EQ(row[0], row[1] + "_calendar") << row[2];
      // The hash covers the display name alone, not the whole moduleData, so it stays the same
      // when colours or other members change.
      EXPECT_EQ(row[3], calendartest::Md5Of(row[2])) << row[2];
    }
  }
};

TEST_F(CreateTable, FreshFile) {
  EXPECT_EQ(Value("PRAGMA integrity_check;"), "ok");
  // The filter leaves out the objects SQLite makes for itself, such as sqlite_sequence. Names sort
  // by byte value, so capitals come first and "Sync" stands before "caldavAccount". A new table,
  // index or trigger has to be added to this list at its sorted place.
  EXPECT_EQ(Rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;"),
            (std::vector<std::vector<std::string>>{
                {"index", "idx_caldav_reminder_trigger_time"},
                {"index", "idx_calendar_display_name"},
                {"index", "idx_events_original_sync_id"},
                {"index", "idx_guid"},
                {"index", "idx_instances_begin"},
                {"index", "idx_instances_event_id"},
                {"index", "idx_sync_table_id"},
                {"table", "Calendar"},
                {"table", "Colors"},
                {"table", "Config"},
                {"table", "Events"},
                {"table", "ExtendedProperties"},
                {"table", "Instances"},
                {"table", "Reminders"},
                {"table", "Sync"},
                {"table", "caldavAccount"},
                {"table", "caldavCalendar"},
                {"table", "caldavEvent"},
                {"table", "caldavReminder"},
                {"trigger", "delete_caldavAccount"},
                {"trigger", "delete_caldavEvent"},
                {"trigger", "delete_instance"},
                {"trigger", "insert_caldavCalendar"},
                {"trigger", "insert_caldavReminder"},
            }));
  // There is one Sync row fewer than there are calendars, because "Notes" gets none; the names
  // checked further down leave it out as well.
  EXPECT_EQ(Value(kCounts), "6,74,5");
  // group_concat also proves that Config has a single row: two rows would read "4,4".
  EXPECT_EQ(Value("SELECT group_concat(DbCurVer) FROM Config;"), "4");
  // The row builders write Events by position: 38 columns, extendedProperties last.
  EXPECT_EQ(Value("SELECT count(*) || ',' || max(cid) FROM pragma_table_info('Events');"), "38,37");
  // cid counts from 0, so the last of 38 columns is 37. A column added behind this one would shift
  // what the positional inserts rely on.
  EXPECT_EQ(Value("SELECT name FROM pragma_table_info('Events') WHERE cid = 37;"), "extendedProperties");

  EXPECT_EQ(Value("SELECT group_concat(displayName || ':' || colorIndex || ':' || color, ';') FROM Calendar;"),
            "Local calendar:1:-8476161;olmar work:8:-1159088;Birthday:5:-604328;Olmar Anniversary:7:-415335;"
            "Olmar Days Matter:4:-5773462;Notes:8:-1137948");
  // Every condition has to hold for a row to be counted, so the result 6 says that all six default
  // calendars share these settings.
  EXPECT_EQ(Value("SELECT count(*) FROM Calendar WHERE accountType = 'LOCAL' AND sync_events = 1 AND "
                  "calendar_access_level = 700 AND maxReminders = 5 AND visible = 1 AND cal_sync10 = '0';"),
            "6");
  // The table has nine colours where the stored colorList has eight: -1137948, the colour of
  // "Notes", stands before -1159088 here and is absent there.
  EXPECT_EQ(Value("SELECT group_concat(color, ',') FROM Colors WHERE account_name = 'dizivodev' ORDER BY _id;"),
            "-8476161,-7566871,-8660519,-5773462,-604328,-5212074,-415335,-1137948,-1159088");
  // Nine accounts with indexes from 1 to 9 do not mean nine colours each: that would be 81 rows,
  // and the table has 74.
  EXPECT_EQ(Value("SELECT count(DISTINCT account_name) || ',' || min(color_index) || ',' || max(color_index) "
                  "FROM Colors WHERE account_type = 'LOCAL' AND color_type = 0;"),
            "9,1,9");

  // The five Sync rows: localId from this second and 001 to 005, new local calendar records.
  const auto sync = Rows(
      "SELECT localId, json_extract(moduleData, '$.displayName'), dataClass, localVersion, localStatus, legacy, "
      "ifnull(guid, 'null') FROM Sync ORDER BY _id;");
  // Stops here on a wrong count, since the loop below uses the row number as an index into names.
  ASSERT_EQ(sync.size(), 5u);
  // This is the insert order of the Sync rows, which differs from that of the calendars: "olmar
  // work" is the second calendar but the last Sync row.
  const char* const names[] = {"Local calendar", "Birthday", "Olmar Anniversary", "Olmar Days Matter", "olmar work"};
  for (std::size_t i = 0; i < sync.size(); ++i) {
    // The leading digits depend on the clock, so only their form is checked. For i = 0 and second
    // 1700000000 the id would be "1700000000001_pc_calendar".
    EXPECT_TRUE(std::regex_match(sync[i][0], std::regex("[0-9]+00" + std::to_string(i + 1) + "_pc_calendar")))
        << sync[i][0];
    EXPECT_EQ(sync[i][1], names[i]);
    // From the third column on the rows are alike: class 10, local version 0, local status 1 for
    // new, not legacy and no guid yet.
    EXPECT_EQ(std::vector<std::string>(sync[i].begin() + 2, sync[i].end()),
              (std::vector<std::string>{"10", "0", "1", "0", "null"}));
  }
  EXPECT_EQ(Value("SELECT moduleData FROM Sync ORDER BY _id LIMIT 1;"), kLocalCalendarModuleData);
  // The hash is spelled out instead of computed, because stored files already hold it and other
  // tests find the Birthday row by this literal.
  EXPECT_EQ(Value("SELECT contentHash FROM Sync WHERE moduleData LIKE '%\"displayName\":\"Birthday\"%';"),
            "aac772216aecbeca0e86d06671fe985a");
  ExpectSyncRowsNameTheirCalendars();
}

// The dump holds the schema and every row, so a row that was rewritten in place, for example with
// a new clock-based localId, shows up even though the counts stay equal.
TEST_F(CreateTable, SecondBuildAddsNothing) {
  const std::string before = Sql(".dump");
  EXPECT_TRUE(CalendarTableProxy::CreateTable(*db));
  EXPECT_EQ(Value(kCounts), "6,74,5");
  EXPECT_EQ(Sql(".dump"), before);
}

TEST_F(CreateTable, DeletedDefaultRowsComeBack) {
  // The tables themselves stay, and with them SQLite's record of the highest ids used, so restored
  // rows cannot take the old numbers again.
  Sql("DELETE FROM Calendar; DELETE FROM Colors; DELETE FROM Sync;");
  ASSERT_TRUE(CalendarTableProxy::CreateTable(*db));
  EXPECT_EQ(Value(kCounts), "6,74,5");
  // Autoincrement: the restored calendars have new ids, and their Sync rows name those.
  EXPECT_EQ(Value("SELECT min(_id) FROM Calendar;"), "7");
  // The six calendars now start at 7, so a Sync row that still said "1_calendar" would fail here.
  ExpectSyncRowsNameTheirCalendars();

  // Only one calendar missing: it comes back, and its existing Sync row keeps the old id.
  const std::string oldTableId = Value("SELECT tableId FROM Sync WHERE contentHash = 'aac772216aecbeca0e86d06671fe985a';");
  Sql("DELETE FROM Calendar WHERE displayName = 'Birthday';");
  // Another account's "Birthday" does not stand for the local one.
  Sql("INSERT INTO Calendar (displayName, accountType) VALUES ('Birthday', 'CALDAV');");
  ASSERT_TRUE(CalendarTableProxy::CreateTable(*db));
  // One is the CALDAV calendar inserted above, the other the restored local one. A check by name
  // alone would have found the first and restored nothing.
  EXPECT_EQ(Value("SELECT count(*) FROM Calendar WHERE displayName = 'Birthday';"), "2");
  // The restored calendar has a new _id while this row keeps the old one.
  // ExpectSyncRowsNameTheirCalendars would therefore fail from here on and is not called again.
  EXPECT_EQ(Value("SELECT tableId FROM Sync WHERE contentHash = 'aac772216aecbeca0e86d06671fe985a';"), oldTableId);
  EXPECT_EQ(Value("SELECT count(*) FROM Sync;"), "5");
}

TEST_F(CreateTable, Triggers) {
  // The column name begin is quoted because BEGIN is an SQL keyword.
  Sql("INSERT INTO Events (_id, title) VALUES (1, 'a'), (2, 'b');"
      "INSERT INTO Instances (event_id, \"begin\") VALUES (1, 10), (1, 20), (2, 30);"
      "DELETE FROM Events WHERE _id = 1;");
  // Both instances of event 1 went with it through the delete_instance trigger; the one of event 2
  // is left.
  EXPECT_EQ(Value("SELECT group_concat(event_id) FROM Instances;"), "2");

  // An account takes its calendars, their events and the events' reminders with it.
  Sql("INSERT INTO caldavAccount (_id, source, account) VALUES (1, 'caldav', 'a'), (2, 'caldav', 'b');"
      "INSERT INTO caldavCalendar (_id, account_id, accountURL) VALUES (1, 1, 'u1'), (2, 2, 'u2');"
      "INSERT INTO caldavEvent (_id, accountURL, eventURL) VALUES (1, 'u1', 'e1'), (2, 'u1', 'e2'), (3, 'u2', 'e3');"
      "INSERT INTO caldavReminder (event_id, trigger_time) VALUES (1, 5), (2, 6), (3, 7);"
      "DELETE FROM caldavAccount WHERE _id = 1;");
  // Account 1 owns calendar 1, whose accountURL "u1" ties events 1 and 2 to it, and reminders name
  // their event. The whole chain goes, while account 2 keeps calendar 2, event 3 and that event's
  // reminder.
  EXPECT_EQ(Value("SELECT (SELECT group_concat(_id) FROM caldavCalendar) || ';' || "
                  "(SELECT group_concat(_id) FROM caldavEvent) || ';' || "
                  "(SELECT group_concat(event_id) FROM caldavReminder);"),
            "2;3;3");

  // Inserts whose parent row does not exist, each with the message its trigger raises.
  struct Refused {
    const char* sql;
    const char* message;
  };
  for (const Refused& r : {Refused{"INSERT INTO caldavCalendar (account_id, accountURL) VALUES (9, 'u9');",
                                   "account_id not found in caldavAccount table"},
                           Refused{"INSERT INTO caldavReminder (event_id) VALUES (9);",
                                   "event_id not found in caldavEvent table"}}) {
    std::vector<std::string> sqls = {r.sql};
    int code = 0;
    std::string error;
    EXPECT_FALSE(db->BatchExcute(sqls, code, error)) << r.sql;
    // The exact text matters: an insert that failed for another reason, such as an unknown column,
    // would also return false.
    EXPECT_EQ(error, r.message);
  }
  // The single rows are those that survived the account delete above, so neither refused insert
  // left anything behind.
  EXPECT_EQ(Value("SELECT (SELECT count(*) FROM caldavCalendar) || ',' || (SELECT count(*) FROM caldavReminder);"),
            "1,1");
}

// EXPLAIN QUERY PLAN does not run the statement, it returns the plan as text, and that text names
// the index SQLite would use. The tables can therefore stay empty, and the DELETE deletes nothing.
TEST_F(CreateTable, LookupsUseTheIndexes) {
  struct Lookup {
    const char* query;
    const char* index;
  };
  // SQLite uses an index on an expression only when the query spells the same expression. The Sync
  // lookup must therefore keep CAST(s.tableId AS int), which reads 12 out of "12_event"; comparing
  // tableId in another form would not match that index.
  for (const Lookup& l : {
           Lookup{"DELETE FROM Instances WHERE event_id = 5;", "idx_instances_event_id"},
           Lookup{"SELECT * FROM Instances WHERE \"begin\" >= 100 AND \"begin\" < 200;", "idx_instances_begin"},
           Lookup{"SELECT _id FROM Events WHERE originalSyncId = '77';", "idx_events_original_sync_id"},
           Lookup{"SELECT e._id FROM Events e JOIN Sync s ON CAST(s.tableId AS int) = e._id WHERE e.title = 'x';",
                  "idx_sync_table_id"},
           Lookup{"SELECT * FROM caldavReminder WHERE trigger_time BETWEEN 60 AND 119;",
                  "idx_caldav_reminder_trigger_time"},
           Lookup{"SELECT * FROM Sync WHERE guid = 12;", "idx_guid"},
           // the calendar of every event a download writes
           Lookup{"SELECT _id FROM Calendar WHERE displayName = 'a' AND accountName = 'b' AND color = '-1';",
                  "idx_calendar_display_name"},
       })
    EXPECT_NE(Sql(std::string("EXPLAIN QUERY PLAN ") + l.query).find(l.index), std::string::npos) << l.query;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
