// The store-wide operations over a real file: what waits for upload, the default calendars put
// back in the queue, the delete and clear batches, and calendars added for downloaded events.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::CalendarTableProxy;
using calendartest::ParseDoc;
using Batch = std::vector<std::string>;

const char* const kBirthdayHash = "aac772216aecbeca0e86d06671fe985a";

class StoreOperations : public calendartest::CalendarTables {};

// The changes are not undone between the cases, so each one is checked on top of those before it.
TEST_F(StoreOperations, UnsyncedData) {
  struct Case {
    const char* change;
    bool waiting;
  };
  // Default calendars are left out even with localStatus 2, and so is a legacy event, while a NULL
  // in legacy counts as not legacy. The last case first deletes the events, so that only the
  // user's own calendar can be what waits.
  const Case cases[] = {
      {"", false},  // the five default calendars are new, but they are not counted
      {"UPDATE Sync SET localStatus = 2 WHERE contentHash = 'aac772216aecbeca0e86d06671fe985a';", false},
      {"INSERT INTO Sync (localId, dataClass, localStatus, legacy) VALUES ('1_pc_event', 20, 2, 1);", false},
      {"INSERT INTO Sync (localId, dataClass, localStatus, legacy) VALUES ('2_pc_event', 20, 1, NULL);", true},
      {"DELETE FROM Sync WHERE dataClass = 20; INSERT INTO Calendar (displayName) VALUES ('Mine');"
       "INSERT INTO Sync (localId, dataClass, localStatus, legacy, tableId) "
       "SELECT '3_pc_calendar', 10, 1, 0, _id || '_calendar' FROM Calendar WHERE displayName = 'Mine';",
       true},
  };
  for (const Case& c : cases) {
    // The first case has no statement and looks at the store as it was built.
    if (*c.change) Run(c.change);
    EXPECT_EQ(CalendarTableProxy::GetUnSyncedData(*db), c.waiting) << c.change;
  }
  Run("DROP TABLE Sync;");
  // A failed query also gives false, so only the log tells it apart from an empty queue.
  EXPECT_FALSE(CalendarTableProxy::GetUnSyncedData(*db));
  calendartest::ExpectLogged("query sync error");
}

TEST_F(StoreOperations, ResetDefaultCalendar) {
  // Makes the default rows look synced, adds a synced calendar of the user's that must not be
  // touched, and removes one default calendar to see whether the reset brings it back.
  Run("UPDATE Sync SET guid = _id + 100, cloudVersion = 7, localStatus = 0, legacy = 1;"
      "INSERT INTO Calendar (displayName) VALUES ('Mine');"
      "INSERT INTO Sync (localId, guid, cloudVersion, dataClass, localStatus, legacy, tableId) "
      "SELECT 'm', 99, 3, 10, 0, 0, _id || '_calendar' FROM Calendar WHERE displayName = 'Mine';"
      "DELETE FROM Calendar WHERE displayName = 'Notes';");
  CalendarTableProxy::ResetDefaultCalendar(*db);
  // Exactly the five default rows: they have lost guid and version, count as new again and are no
  // longer legacy.
  EXPECT_EQ(Value("SELECT count(*) FROM Sync WHERE guid IS NULL AND cloudVersion IS NULL AND localStatus = 1 "
                  "AND legacy = 0;"),
            "5");
  EXPECT_EQ(Value("SELECT guid || ',' || cloudVersion || ',' || localStatus FROM Sync WHERE localId = 'm';"), "99,3,0");
  // "Notes" has no Sync row, so its return shows only in Calendar.
  EXPECT_EQ(Value("SELECT count(*) FROM Calendar WHERE displayName = 'Notes';"), "1");
}

TEST_F(StoreOperations, DeleteBatches) {
  Batch batch;
  // The first id is that of the Sync row, the second that of the event; the two tables number
  // their rows independently.
  CalendarTableProxy::DeleteSyncedEvent(batch, "4", "9");
  EXPECT_EQ(batch, (Batch{"DELETE FROM Sync WHERE _id = 4", "DELETE FROM Events WHERE _id = 9",
                          "DELETE FROM Instances WHERE event_id = 9", "DELETE FROM Reminders WHERE event_id = 9"}));
  batch.clear();
  CalendarTableProxy::DeleteEventOnly(batch, "9");
  // The same statements without the Sync delete, so the event's Sync row remains.
  EXPECT_EQ(batch.size(), 3u);
  batch.clear();
  CalendarTableProxy::DeleteSyncedCalendar(batch, "2", "3");
  EXPECT_EQ(batch, (Batch{"DELETE FROM Sync WHERE _id = 2", "DELETE FROM Calendar WHERE _id = 3"}));

  // Ids enter SQL as numbers only.
  batch.clear();
  // Only the leading number of the first id is used, so this call still appends its four
  // statements, with 1 as the Sync id.
  CalendarTableProxy::DeleteSyncedEvent(batch, "1; DROP TABLE Sync", "9");
  CalendarTableProxy::DeleteSyncedCalendar(batch, "x", "3");
  CalendarTableProxy::DeleteEventOnly(batch, "");
  EXPECT_EQ(batch.front(), "DELETE FROM Sync WHERE _id = 1");
  // All four come from the first call. A bad id drops the whole call: "x" also holds back the
  // delete of calendar 3.
  EXPECT_EQ(batch.size(), 4u);
  Run(batch);
  // One of the five default rows is gone and the table still exists.
  EXPECT_EQ(Value("SELECT count(*) FROM Sync;"), "4");
  calendartest::ExpectLogged("row id is not a number");
}

TEST_F(StoreOperations, ClearUserData) {
  Run("INSERT INTO Events (title) VALUES ('e'); INSERT INTO Instances (event_id) VALUES (1);");
  Batch batch;
  CalendarTableProxy::ClearUserDataString(batch, *db);
  // One statement for each table that was found; without Instances it is 6 further down.
  EXPECT_EQ(batch.size(), 7u);
  Run(batch);
  // Counts cannot be negative, so the sum is 0 only when all five tables are empty.
  EXPECT_EQ(Value("SELECT (SELECT count(*) FROM Calendar) + (SELECT count(*) FROM Colors) + "
                  "(SELECT count(*) FROM Sync) + (SELECT count(*) FROM Events) + (SELECT count(*) FROM Instances);"),
            "0");
  // The default rows come back with the next build.
  CalendarTableProxy::CreateTable(*db);
  EXPECT_EQ(Value("SELECT count(*) FROM Sync;"), "5");

  Run("DROP TABLE Instances;");
  batch.clear();
  CalendarTableProxy::ClearUserDataString(batch, *db);
  EXPECT_EQ(batch.size(), 6u);
  // The build after the query made the table again, so the batch runs.
  Run(batch);
}

TEST_F(StoreOperations, InsertLocalCalendar) {
  // color is a number here and is stored as the string "-1", while colorIndex does not reach the
  // stored moduleData. The quotes in the names test the escaping.
  SystemTool::IO::JsonDocument calendar =
      ParseDoc(R"({"accountName":"Bob's","accountType":"LOCAL","displayName":"Bob's days","ownerAccout":"Bob's",)"
               R"("color":-1,"colorIndex":3,"visible":"1"})");
  Batch batch;
  EXPECT_TRUE(CalendarTableProxy::InsertLocalCalendar(calendar, batch, *db));
  // Called again before the batch has run, so the store does not know the calendar yet. Both calls
  // together must still leave one calendar and one Sync row.
  EXPECT_TRUE(CalendarTableProxy::InsertLocalCalendar(calendar, batch, *db));
  EXPECT_EQ(batch.size(), 4u);
  Run(batch);
  const std::string id = Value("SELECT _id FROM Calendar WHERE displayName = 'Bob''s days';");
  EXPECT_EQ(Rows("SELECT tableId, contentHash, moduleData, localStatus, dataClass, legacy, ifnull(guid, 'null') "
                 "FROM Sync WHERE contentHash = '" + calendartest::Md5Of("Bob's days") + "';"),
            (std::vector<std::vector<std::string>>{
                {id + "_calendar", calendartest::Md5Of("Bob's days"),
                 R"({"accountName":"Bob's","accountType":"LOCAL","color":"-1","displayName":"Bob's days",)"
                 R"("ownerAccout":"Bob's","visible":"1"})",
                 "1", "10", "0", "null"}}));
  // Both values are a second followed by 000. The default calendars use 001 to 005, so a calendar
  // added in the second of the build does not share a localId with them.
  EXPECT_TRUE(std::regex_match(Value("SELECT localId || ' ' || localVersion FROM Sync WHERE tableId = '" + id +
                                     "_calendar';"),
                               std::regex("[0-9]+000_pc_calendar [0-9]+000")));
  // Once stored, nothing more is appended.
  batch.clear();
  EXPECT_TRUE(CalendarTableProxy::InsertLocalCalendar(calendar, batch, *db));
  EXPECT_TRUE(batch.empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
