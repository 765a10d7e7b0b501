// Events, calendars, colours and extended properties read from moduleData and written as SQL,
// run on a fresh version-4 file and read back with sqlite3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableCalendar.h"
#include "Plugins/AgendaWeave/Module/CalendarTableColors.h"
#include "Plugins/AgendaWeave/Module/CalendarTableEvents.h"
#include "Plugins/AgendaWeave/Module/CalendarTableExtendedProperties.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::CalendarTableCalendar;
using Calendar::CalendarTableEvents;
using calendartest::ParseDoc;

class CalendarRecords : public calendartest::CalendarTables {
 protected:
  // Both arguments are pasted into the SQL as they are. The columns may therefore be an
  // expression, such as several columns joined with ||, which comes back as one value.
  std::string EventRow(const std::string& id, const std::string& columns) const {
    return Value("SELECT " + columns + " FROM Events WHERE _id = " + id + ";");
  }
};

// Contrasts an empty document, which leaves the record unset, with documents that hold a single
// key or a few, where the other fields get defaults.
TEST_F(CalendarRecords, EventPrase) {
  CalendarTableEvents empty;
  SystemTool::IO::JsonDocument nothing = ParseDoc("{}");
  // With no keys at all Prase returns false and sets no defaults either, so an unset field stays
  // distinct from a field holding zero or empty text.
  EXPECT_FALSE(empty.Prase(nothing));
  EXPECT_FALSE(empty.isModified);
  EXPECT_FALSE(empty.location);

  // Missing keys read as set values; lunarEvent is true only for JSON true; nested values as
  // compact JSON.
  for (const auto& c : std::vector<std::pair<const char*, std::vector<std::string>>>{
           {R"({"title":"x"})", {"", "0", "0", "0", "", ""}},
           {R"({"lunarEvent":true,"originalSyncId":77,"extendedProperties":{ "b" : [1, 2], "a" : "x" }})",
            {"", "0", "1", "77", R"({"a":"x","b":[1,2]})", ""}},
           {R"({"lunarEvent":1,"originalSyncId":"s9","reminderList":[ {"m":5} ],"location":"Hall"})",
            {"Hall", "0", "0", "s9", "", R"([{"m":5}])"}},
       }) {
    SCOPED_TRACE(c.first);
    CalendarTableEvents event;
    SystemTool::IO::JsonDocument doc = ParseDoc(c.first);
    ASSERT_TRUE(event.Prase(doc));
    // The order here is that of the expected lists above: location, dtStart, lunarEvent,
    // originalSyncId, extendedProperties, reminderList. The number 77 must come back as the text
    // 77, and a missing originalSyncId as the text 0, not as empty text.
    EXPECT_EQ(std::vector<std::string>({*event.location, std::to_string(*event.dtStart),
                                        std::to_string(*event.lunarEvent), *event.originalSyncId,
                                        *event.extendedProperties, *event.reminderList}),
              c.second);
    EXPECT_EQ(*event.isModified, 0);
    EXPECT_EQ(*event.deleted, 0);
    // Even the first document, which has a title key, leaves the field unset. A caller has to
    // assign the title itself, as the insert test below does.
    EXPECT_FALSE(event.title);
  }
}

// The steps build on one another in a single database: the two inserts get ids 1 and 2, the update
// then rewrites row 1 and the delete removes row 2. Reordering them changes the ids the later
// steps rely on.
TEST_F(CalendarRecords, EventInsertUpdateDelete) {
  // Into an existing calendar, and into none.
  CalendarTableEvents birthday;
  SystemTool::IO::JsonDocument doc =
      ParseDoc(R"({"displayName":"Birthday","accountName":"Birthday","color":"-604328","dtStart":1700000000000})");
  birthday.Prase(doc);
  // The quote would end the SQL literal early if the builder did not escape it. Reading the same
  // text back, and finding the table still there, shows that it was stored as data.
  birthday.title = std::string("Bob's party'); DROP TABLE Events; --");
  std::string sql;
  ASSERT_TRUE(birthday.Insert(sql));
  Run(sql);
  // A calendar that matches nothing does not stop the insert: the event is stored with a null
  // calendar_id.
  CalendarTableEvents stray;
  SystemTool::IO::JsonDocument strayDoc = ParseDoc(R"({"displayName":"Nowhere","accountName":"x","color":"1"})");
  stray.Prase(strayDoc);
  stray.title = std::string("stray");
  ASSERT_TRUE(stray.Insert(sql));
  Run(sql);
  // The ifnull calls turn null into a visible word, so a null cannot be mistaken for empty text. A
  // missing dtStart is stored as 0, and synced is 1 after an insert.
  EXPECT_EQ(Rows("SELECT _id, ifnull(calendar_id, 'null'), title, synced, location, dtStart, "
                 "ifnull(noteGuid, 'null') FROM Events ORDER BY _id;"),
            (std::vector<std::vector<std::string>>{
                {"1", CalendarId("Birthday"), "Bob's party'); DROP TABLE Events; --", "1", "", "1700000000000", "null"},
                {"2", "null", "stray", "1", "", "0", "null"}}));

  // An update replaces the whole row of its id.
  CalendarTableEvents changed;
  SystemTool::IO::JsonDocument changedDoc = ParseDoc(R"({"displayName":"Birthday","accountName":"Birthday",)"
                                                 R"("color":"-604328","location":"Hall"})");
  changed.Prase(changedDoc);
  // The id is assigned by hand and picks the row to replace.
  changed._id = 1;
  changed.title = std::string("renamed");
  ASSERT_TRUE(changed.Update(sql));
  Run(sql);
  // The new document has no dtStart, so the old 1700000000000 becomes 0 instead of being kept. The
  // synced value moves from 1 to 2.
  EXPECT_EQ(EventRow("1", "title || ',' || synced || ',' || location || ',' || dtStart"), "renamed,2,Hall,0");
  EXPECT_EQ(Value("SELECT count(*) FROM Events;"), "2");

  // A delete takes the event and its exceptions of status 2 only.
  Run("INSERT INTO Events (_id, title, originalSyncId, eventStatus) VALUES (10, 'gone', '77', 2), "
      "(11, 'kept', '77', 1), (12, 'other', '78', 2);");
  // Row 2 goes by its own id and row 10 because it has both originalSyncId 77 and status 2. Row 11
  // stays for its status 1, row 12 for its different originalSyncId, and row 1 matches neither
  // condition.
  CalendarTableEvents master;
  master._id = 2;
  master.originalSyncId = std::string("77");
  ASSERT_TRUE(master.Delete(sql));
  Run(sql);
  EXPECT_EQ(Value("SELECT group_concat(_id) FROM Events;"), "1,11,12");
}

TEST_F(CalendarRecords, CalendarPraseAndStatements) {
  struct Case {
    const char* json;
    const char* row;  // colorIndex, its type, color, its type, visible
  };
  // The colour ends up as an integer whether the JSON holds a number or a string, while colorIndex
  // is stored as text. An empty or missing colorIndex becomes 0.
  const Case cases[] = {
      {R"({"displayName":"A","colorIndex":3,"color":-604328,"visible":"1"})", "3|text|-604328|integer|1"},
      {R"({"displayName":"B","colorIndex":"","color":"-1","visible":0})", "0|text|-1|integer|0"},
      {R"({"displayName":"C"})", "0|text|0|integer|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    CalendarTableCalendar calendar(*db);
    SystemTool::IO::JsonDocument doc = ParseDoc(c.json);
    EXPECT_TRUE(calendar.Prase(doc));
    std::string sql;
    ASSERT_TRUE(calendar.Insert(sql));
    Run(sql);
    // The highest _id is the row just inserted, so each case reads its own row although the
    // earlier ones remain in the table.
    EXPECT_EQ(Sql("SELECT colorIndex, typeof(colorIndex), color, typeof(color), visible FROM Calendar "
                  "ORDER BY _id DESC LIMIT 1;"),
              std::string(c.row) + "\n");
  }
  // Joining the four defaults also proves that none is null, since || gives null in SQLite as soon
  // as one operand is null.
  EXPECT_EQ(Value("SELECT sync_events || calendar_access_level || maxReminders || isModified FROM Calendar "
                  "WHERE displayName = 'A';"),
            "170050");

  // An update keeps the id; a delete removes it.
  CalendarTableCalendar calendar(*db);
  SystemTool::IO::JsonDocument doc = ParseDoc(R"({"displayName":"A2","colorIndex":"4"})");
  calendar.Prase(doc);
  // The document carries no id, so the stored one is looked up first. Update and Delete then both
  // act on this same _id.
  calendar._id = std::stoi(Value("SELECT _id FROM Calendar WHERE displayName = 'A';"));
  std::string sql;
  ASSERT_TRUE(calendar.Update(sql));
  Run(sql);
  EXPECT_EQ(Value("SELECT displayName FROM Calendar WHERE _id = " + std::to_string(*calendar._id) + ";"), "A2");
  ASSERT_TRUE(calendar.Delete(sql));
  Run(sql);
  EXPECT_EQ(Value("SELECT count(*) FROM Calendar WHERE _id = " + std::to_string(*calendar._id) + ";"), "0");
}

// Follows one local calendar from absent to present; IsExist and InsertLocal must change their
// answers once the row is in the database.
TEST_F(CalendarRecords, InsertLocalWithAQuote) {
  SystemTool::IO::JsonDocument doc = ParseDoc(R"({"accountName":"Bob's","accountType":"LOCAL","displayName":"Bob's days",)"
                                          R"("ownerAccout":"Bob's","color":"-1","colorIndex":"2","visible":"1"})");
  CalendarTableCalendar calendar(*db);
  calendar.Prase(doc);
  EXPECT_FALSE(calendar.IsExist());
  // The marker text shows whether a call wrote to its output. The successful call replaces it, and
  // the refused one further down must leave it alone.
  std::string sql = "untouched";
  ASSERT_TRUE(calendar.InsertLocal(sql));
  Run(sql);
  Run(sql);  // its own condition keeps a second one out
  EXPECT_EQ(Value("SELECT count(*) FROM Calendar WHERE displayName = 'Bob''s days';"), "1");
  EXPECT_TRUE(calendar.IsExist());
  sql = "untouched";
  // The row now exists, so InsertLocal returns false without building a statement.
  EXPECT_FALSE(calendar.InsertLocal(sql));
  EXPECT_EQ(sql, "untouched");
  // The keys come out sorted, and ownerAccout keeps the spelling used in the input document, which
  // differs from the ownerAccount column. The colorIndex that was read has no key in this output.
  EXPECT_EQ(calendar.ToJson(),
            R"({"accountName":"Bob's","accountType":"LOCAL","color":"-1","displayName":"Bob's days",)"
            R"("ownerAccout":"Bob's","visible":"1"})");
}

// Colour rows are addressed by account name and account type together, so Delete and Update refuse
// and log while one of the two is unset.
TEST_F(CalendarRecords, ColoursAndProperties) {
  Calendar::CalendarTableColors colour;
  colour.account_name = std::string("Local account");
  std::string sql = "untouched";
  EXPECT_FALSE(colour.Delete(sql));
  EXPECT_FALSE(colour.Update(sql));
  EXPECT_EQ(sql, "untouched");
  calendartest::ExpectLogged("AccountName or AccountType is null");
  colour.account_type = std::string("LOCAL");
  // Clearing the account's rows first leaves the later query with just the row inserted below.
  ASSERT_TRUE(colour.Delete(sql));
  Run(sql);
  EXPECT_EQ(Value("SELECT count(*) FROM Colors WHERE account_name = 'Local account';"), "0");
  colour.color = -1;
  colour.color_index = 3;
  ASSERT_TRUE(colour.Insert(sql));
  Run(sql);
  // The index is set as the number 3 but stored as text, hence 3, text and -1 run together.
  EXPECT_EQ(Value("SELECT color_index || typeof(color_index) || color FROM Colors WHERE account_name = 'Local account';"),
            "3text-1");

  Run("INSERT INTO Events (_id, title) VALUES (5, 'e');");
  Calendar::CalendarTableExtendedProperties property;
  property.name = std::string("k");
  property.value = std::string("v'1");
  // The string is input as well as output for this Insert. Text already in it is used as the query
  // that yields event_id: cleared, it gives null, and SELECT 5 gives 5.
  sql.clear();
  ASSERT_TRUE(property.Insert(sql));
  Run(sql);
  sql = "SELECT 5";
  ASSERT_TRUE(property.Insert(sql));
  Run(sql);
  EXPECT_EQ(Rows("SELECT ifnull(event_id, 'null'), name, value FROM ExtendedProperties ORDER BY _id;"),
            (std::vector<std::vector<std::string>>{{"null", "k", "v'1"}, {"5", "k", "v'1"}}));
  sql = "untouched";
  // No event_id has been set on this record, and Update returns false with its output unchanged.
  EXPECT_FALSE(property.Update(sql));
  EXPECT_EQ(sql, "untouched");
}

// The change triggers are built, valid SQL, and installed by nothing.
TEST_F(CalendarRecords, ChangeTriggersAreNotInstalled) {
  std::vector<std::string> triggers;
  CalendarTableEvents().GetCreateTrigger(triggers);
  CalendarTableCalendar(*db).GetCreateTrigger(triggers);
  ASSERT_EQ(triggers.size(), 6u);
  // This count has to come before the triggers are run, because running them installs them.
  EXPECT_EQ(Value("SELECT count(*) FROM sqlite_master WHERE name LIKE '%Trigger';"), "0");
  Run(triggers);
  // The insert followed by the change to deleted exercises the installed triggers. They leave a
  // Sync row whose localId is built from the event id 40, with localStatus 3.
  Run("INSERT INTO Events (_id, title) VALUES (40, 'x'); UPDATE Events SET deleted = 1 WHERE _id = 40;");
  EXPECT_EQ(Value("SELECT localStatus FROM Sync WHERE localId = '40_pc_event';"), "3");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
