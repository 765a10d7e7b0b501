// Merged records applied to a real version-4 file: the statements each operation code appends,
// run as one batch and read back with sqlite3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableExtendedProperties.h"
#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::CalendarTableProxy;
using calendartest::ParseDoc;
using Batch = std::vector<std::string>;

// A calendar that is not one of the defaults, with two colours, so that applying it also adds two
// Colors rows.
const char* const kTeamCalendar =
    R"({"accountName":"Team","accountType":"LOCAL","displayName":"Team days","ownerAccout":"Team","color":"-1",)"
    R"("colorIndex":"2","visible":"1","colorList":[{"color":-8476161,"colorIndex":1},{"color":-7566871,"colorIndex":2}]})";

// The title is pasted in as raw JSON, so callers pass it with its own quotes. The pairs are k0/v0,
// k1/v1 and so on; with 0 the list is empty but its key is still there. displayName, accountName
// and color repeat those of kTeamCalendar, by which an event finds its calendar.
std::string TeamEvent(const std::string& title, int properties) {
  std::string list;
  for (int i = 0; i < properties; ++i)
    list += (i ? "," : "") + std::string(R"({"name":"k)") + std::to_string(i) + R"(","value":"v)" + std::to_string(i) +
            "\"}";
  return R"({"displayName":"Team days","accountName":"Team","color":"-1","dtStart":1700000000000,"title":)" + title +
         R"(,"extendPropertyList":[)" + list + "]}";
}

class GenSqlString : public calendartest::CalendarTables {
 protected:
  // A cloud record with its code, as the merge leaves it.
  CalendarTableProxy Cloud(int64_t guid, int dataClass, const std::string& moduleData, int code) {
    CalendarTableProxy record(*db);
    record.guid = guid;
    record.cloudVersion = 3;
    record.lastUpdate = 100;
    // The tens digit of the code is the cloud status: 12 gives 1, 22 gives 2 and 32 gives 3.
    record.status = code / 10;
    record.dataClass = dataClass;
    record.localId = std::to_string(guid) + "_pc_x";
    record.localVersion = std::string("100");
    // Derived from the guid alone, so two versions of one record carry the same hash. The updates
    // below still count as changed content, so this hash by itself does not decide that.
    record.contentHash = std::string("hash") + std::to_string(guid);
    record.moduleData = moduleData;
    record.operationCode = code;
    return record;
  }

  // The stored Sync row of guid, paired: as the merge leaves a matched cloud record.
  CalendarTableProxy Twin(int64_t guid, int dataClass, const std::string& moduleData, int code) {
    CalendarTableProxy record = Cloud(guid, dataClass, moduleData, code);
    std::vector<std::vector<std::string>> rows;
    // EXPECT and not ASSERT, because gtest allows the fatal form only in functions that return
    // void.
    EXPECT_TRUE(db->SearchRecord(std::string(CalendarTableProxy::kMappingQuery) + " WHERE guid = " +
                                     std::to_string(guid) + ";",
                                 rows));
    // Without a stored row the record goes back unpaired, and GenSqlString would then treat it as
    // one with no local counterpart. Tests that need the pair check matched.
    if (rows.empty()) return record;
    CalendarTableProxy stored(*db);
    // Load takes the columns by position, in the order kMappingQuery selects them, so the row must
    // come from that query.
    stored.Load(rows[0]);
    record.CloudToLocal(&stored);
    // Set again after the pairing, so that the test runs with exactly the code it asked for.
    record.operationCode = code;
    return record;
  }

  // The calendar has no stored row yet, so code 22 ends as an insert. An ASSERT that fails in here
  // leaves only this helper, not the test that called it.
  void AddTeamCalendar() {
    Batch batch;
    CalendarTableProxy calendar = Cloud(500, 10, kTeamCalendar, 22);
    ASSERT_TRUE(calendar.GenSqlString(batch));
    Run(batch);
  }

  // The cast reads the leading digits of the tableId, so "7_event" gives "7".
  std::string EventId(int64_t guid) const {
    return Value("SELECT CAST(tableId AS int) FROM Sync WHERE guid = " + std::to_string(guid) + ";");
  }
};

TEST_F(GenSqlString, UnpairedRecordsAreInserted) {
  Batch batch;
  // The code says update, but without a paired row there is nothing to update, and the record is
  // inserted instead.
  CalendarTableProxy calendar = Cloud(500, 10, kTeamCalendar, 22);
  ASSERT_TRUE(calendar.GenSqlString(batch));
  EXPECT_EQ(calendar.appliedOperation, CalendarTableProxy::kAppliedInsert);
  ASSERT_EQ(batch.size(), 5u);  // Sync, Calendar, tableId, two colours
  Run(batch);
  const std::string calendarId = Value("SELECT _id FROM Calendar WHERE displayName = 'Team days';");
  // The calendar's _id exists only once its row is in, which is why the link takes a statement of
  // its own after the two inserts.
  EXPECT_EQ(Value("SELECT tableId FROM Sync WHERE guid = 500;"), calendarId + "_calendar");
  EXPECT_EQ(Value("SELECT group_concat(color_index || ':' || color) FROM Colors WHERE account_name = 'Team';"),
            "1:-8476161,2:-7566871");
  // Asked for after the batch ran, since before that the calendar had no _id to report.
  EXPECT_EQ(calendar.GetDataInfo().id, std::stoi(calendarId));

  batch.clear();
  // The title would close the string and the statement and delete all Sync rows if its quote were
  // not doubled. Reading it back unchanged below, together with the Sync count, shows that it
  // stayed plain text.
  CalendarTableProxy event = Cloud(600, 20, TeamEvent(R"("Bob's'); DELETE FROM Sync; --")", 3), 12);
  ASSERT_TRUE(event.GenSqlString(batch));
  ASSERT_EQ(batch.size(), 3u);  // Events, Sync with its tableId, the three properties
  Run(batch);
  const std::string eventId = Value("SELECT _id FROM Events WHERE dtStart = 1700000000000;");
  EXPECT_EQ(Value("SELECT tableId FROM Sync WHERE guid = 600;"), eventId + "_event");
  // The calendar_id shows that the event found its calendar by the names in its moduleData. synced
  // is 1 after an insert; an update leaves 2.
  EXPECT_EQ(Value("SELECT calendar_id || '|' || title || '|' || synced FROM Events WHERE _id = " + eventId + ";"),
            calendarId + "|Bob's'); DELETE FROM Sync; --|1");
  // The lowest and the highest event_id are equal, so all three properties hang on this one event.
  EXPECT_EQ(Value("SELECT count(*) || ',' || min(event_id) || ',' || max(event_id) FROM ExtendedProperties;"),
            "3," + eventId + "," + eventId);
  // Five default rows, the team calendar and the event.
  EXPECT_EQ(Value("SELECT count(*) FROM Sync;"), "7");
  const Calendar::DataInfo info = event.GetDataInfo();
  EXPECT_EQ(info.id, std::stoi(eventId));
  EXPECT_EQ(info.kind, 2);
  EXPECT_EQ(info.operation, CalendarTableProxy::kAppliedInsert);

  // An empty colour list, or none, leaves the three calendar statements.
  for (const char* data : {R"({"displayName":"Empty","colorList":[]})", R"({"displayName":"None"})"}) {
    batch.clear();
    CalendarTableProxy bare = Cloud(700, 10, data, 12);
    ASSERT_TRUE(bare.GenSqlString(batch));
    // These batches are only counted and never run, so both records can use guid 700.
    EXPECT_EQ(batch.size(), 3u) << data;
  }
}

// Two updates follow one insert, because a list that was added to instead of replaced would grow
// from 3 to 6 and then to 9 rows.
TEST_F(GenSqlString, UpdatesKeepOnePropertyList) {
  AddTeamCalendar();
  Batch batch;
  CalendarTableProxy event = Cloud(600, 20, TeamEvent("\"first\"", 3), 12);
  ASSERT_TRUE(event.GenSqlString(batch));
  Run(batch);
  const std::string eventId = EventId(600);

  for (const char* title : {"\"second\"", "\"third\""}) {
    batch.clear();
    // Built inside the loop, after the last batch ran, so each update is paired with the row as
    // the previous one left it.
    CalendarTableProxy update = Twin(600, 20, TeamEvent(title, 3), 22);
    // If the pairing had failed the record would be inserted as a second event, and the counts
    // below would mislead.
    ASSERT_TRUE(update.matched);
    ASSERT_TRUE(update.GenSqlString(batch));
    EXPECT_EQ(update.appliedOperation, CalendarTableProxy::kAppliedUpdate);
    EXPECT_EQ(batch.size(), 4u);  // Sync, the list's delete, the three properties, Events
    Run(batch);
  }
  EXPECT_EQ(Value("SELECT title || '|' || synced FROM Events WHERE _id = " + eventId + ";"), "third|2");
  EXPECT_EQ(Value("SELECT count(*) FROM Events;"), "1");
  EXPECT_EQ(Value("SELECT group_concat(name) FROM ExtendedProperties WHERE event_id = " + eventId + ";"), "k0,k1,k2");
  EXPECT_EQ(Value("SELECT count(*) FROM ExtendedProperties;"), "3");

  // Without the key the stored list stays.
  batch.clear();
  // The extendPropertyList key is absent, so the update has no list to put in place of the three
  // stored rows and must not delete them.
  CalendarTableProxy noList = Twin(600, 20, R"({"displayName":"Team days","accountName":"Team","color":"-1"})", 22);
  ASSERT_TRUE(noList.GenSqlString(batch));
  Run(batch);
  EXPECT_EQ(Value("SELECT count(*) FROM ExtendedProperties;"), "3");

  // Same content: only the Sync row is written.
  batch.clear();
  // Repeats the moduleData that the previous update stored, so the pairing finds nothing changed.
  CalendarTableProxy same = Twin(600, 20, R"({"displayName":"Team days","accountName":"Team","color":"-1"})", 22);
  ASSERT_TRUE(same.sameContent);
  ASSERT_TRUE(same.GenSqlString(batch));
  // The one statement is still needed: it brings the Sync row up to the cloud record although the
  // event itself is left alone.
  EXPECT_EQ(batch.size(), 1u);
}

// A list longer than one insert statement takes: every pair once, in list order, on its event,
// whether the batch runs with bound values or as texts, on insert and on update.
TEST_F(GenSqlString, LongPropertyListsKeepTheirOrder) {
  AddTeamCalendar();
  // One pair more than two full inserts hold, so that a full statement, a second full one and a
  // nearly empty last one all have to join without a gap or a repeat.
  const int count = static_cast<int>(Calendar::CalendarTableExtendedProperties::kRowsPerInsert) * 2 + 1;
  std::string expected;
  for (int i = 0; i < count; ++i) expected += (i ? "," : "") + std::string("k") + std::to_string(i);
  // The inner query sorts by _id, which is the insert order, so the joined names show the order in
  // which the pairs were written.
  const auto names = [this](int64_t guid) {
    return Value("SELECT group_concat(name) FROM (SELECT name FROM ExtendedProperties WHERE event_id = " +
                 EventId(guid) + " ORDER BY _id);");
  };
  // The order matters: 12 creates events 600 and 601, and 22 then finds them as stored rows to
  // update.
  for (int code : {12, 22}) {
    // The type of the batch picks the overload: SqlStatement keeps the values bound, std::string
    // gets finished SQL. Event 600 takes the first way and 601 the second.
    std::vector<SystemTool::SqlStatement> bound;
    // The update's titles differ, so that its content does too.
    const std::string title = code == 12 ? "\"a\"" : "\"c\"";
    CalendarTableProxy first = code == 12 ? Cloud(600, 20, TeamEvent(title, count), code)
                                          : Twin(600, 20, TeamEvent(title, count), code);
    ASSERT_TRUE(first.GenSqlString(bound));
    ASSERT_TRUE(db->BatchExcute(bound));
    Batch texts;
    CalendarTableProxy second = code == 12 ? Cloud(601, 20, TeamEvent(title, count), code)
                                           : Twin(601, 20, TeamEvent(title, count), code);
    ASSERT_TRUE(second.GenSqlString(texts));
    Run(texts);
    EXPECT_EQ(names(600), expected) << code;
    EXPECT_EQ(names(601), expected) << code;
    // Two events with one list each. Rows left from before the update, or pairs put on some other
    // event, would raise this number.
    EXPECT_EQ(Value("SELECT count(*) FROM ExtendedProperties;"), std::to_string(2 * count)) << code;
    EXPECT_EQ(Value("SELECT count(DISTINCT title) FROM Events WHERE title = " + std::string(code == 12 ? "'a'" : "'c'") +
                    ";"),
              "1")
        << code;
  }
}

// An inserted event's Sync row is written once, after its event and with its tableId; the rows
// end as the earlier order left them (the Sync row, the event, the tableId update, then the
// properties), bound or as texts, for several events in one batch.
TEST_F(GenSqlString, InsertedEventsEndAsTheEarlierWriteOrderLeftThem) {
  // Two pairs more than one insert holds, so event 603 has a full properties statement and a
  // second one that must point to the same event.
  const int longList = static_cast<int>(Calendar::CalendarTableExtendedProperties::kRowsPerInsert) + 2;
  std::vector<CalendarTableProxy> records;
  // The records differ in their lists: a short one, an empty one, none at all, one that needs two
  // statements, and one on a record without a guid.
  records.push_back(Cloud(600, 20, TeamEvent("\"first\"", 3), 12));
  records.push_back(Cloud(601, 20, TeamEvent(R"("Bob's'); DELETE FROM Sync; --")", 0), 12));
  records.push_back(
      Cloud(602, 20, R"({"displayName":"Team days","accountName":"Team","color":"-1","title":"bare"})", 12));
  records.push_back(Cloud(603, 20, TeamEvent("\"long\"", longList), 12));
  // Without a guid the earlier update linked nothing.
  records.push_back(Cloud(604, 20, TeamEvent("\"no guid\"", 1), 12));
  // The old tableId update found its Sync row by guid, so with none it changed nothing. The new
  // order must leave that row unlinked as well.
  records.back().guid = boost::none;

  // Both batches are made from the same generated statements, so the final rows can differ only
  // through the order of the writes.
  std::vector<SystemTool::SqlStatement> now, before;
  for (CalendarTableProxy& record : records) {
    // Generated into an empty batch, so the places are known: own[0] is the Events insert, own[1]
    // the Sync insert with its tableId, and the properties follow from own[2] on.
    std::vector<SystemTool::SqlStatement> own;
    ASSERT_TRUE(record.GenSqlString(own));
    ASSERT_GE(own.size(), 2u);
    // The earlier order from the same statements: the properties' row id comes one statement later.
    const std::size_t eventAt = before.size() + 1;
    // The qualified name calls the base class version, which appends the Sync insert alone. For
    // the first record it takes place 0, the event place 1 and the tableId update place 2, so its
    // properties must refer to statement 1.
    ASSERT_TRUE(record.CalendarTableSync::Insert(before));
    before.push_back(own[0]);
    before.push_back(record.TableIdStatement("event"));
    for (std::size_t i = 2; i < own.size(); ++i) {
      // A copy, because the loop further down still needs the untouched number in own: there
      // RowIdOf counts from the start of own and is shifted by the size of now.
      SystemTool::SqlStatement properties = own[i];
      for (SystemTool::SqlValue& v : properties.values)
        if (v.kind == SystemTool::SqlValue::Kind::RowIdOf) v.number = static_cast<int64_t>(eventAt);
      before.push_back(properties);
    }
    // In this batch the properties take the row id of the event's own insert.
    for (std::size_t i = 2; i < own.size(); ++i)
      for (SystemTool::SqlValue& v : own[i].values)
        if (v.kind == SystemTool::SqlValue::Kind::RowIdOf) v.number += static_cast<int64_t>(now.size());
    // Comes after the shift, since now grows with each push and its size must still be the place
    // of this record's first statement. If the first record filled places 0 to 2, the second one's
    // event is at 3 and its 0 becomes 3.
    for (auto& statement : own) now.push_back(std::move(statement));
  }
  // The old order needs one statement more for each record, the separate tableId update.
  EXPECT_EQ(before.size(), now.size() + records.size());

  // Reads the rows of a given file with the ids included, so a row written at a different point in
  // the order would show through its _id.
  const auto dump = [this](const std::string& path) {
    // The default calendars' localId holds the second their store was made.
    return Sql("SELECT _id, cloudVersion, guid, lastUpdate, dataClass, status, CASE WHEN dataClass = 10 AND guid IS "
               "NULL THEN 'default' ELSE localId END, localVersion, contentHash, moduleData, localStatus, tableList, "
               "tableId, legacy FROM Sync ORDER BY _id; SELECT * FROM Events ORDER BY _id; "
               "SELECT * FROM ExtendedProperties ORDER BY _id; SELECT * FROM Calendar ORDER BY _id;",
               path);
  };
  // Bound before, bound now, texts before, texts now.
  std::vector<std::string> dumps;
  // An odd form runs the new order and an even one the old; forms 2 and 3 send the statements as
  // rendered texts.
  for (int form = 0; form < 4; ++form) {
    // Each form gets a directory and store of its own, so all four start from the same ids.
    const std::string other = testsupport::MakeTempDir("calendar-order");
    Calendar::CalendarDb store(testsupport::BinDir() + Calendar::CalendarDb::kModuleFileName);
    store.Config(other);
    ASSERT_TRUE(CalendarTableProxy::CreateTable(store));
    Batch calendar;
    // The team calendar goes in before the events that name it.
    ASSERT_TRUE(Cloud(500, 10, kTeamCalendar, 22).GenSqlString(calendar));
    ASSERT_TRUE(store.BatchExcute(calendar));
    // A copy, as each of the two batches is run in more than one form.
    std::vector<SystemTool::SqlStatement> batch = form % 2 == 0 ? before : now;
    if (form >= 2) {
      Batch texts;
      for (const auto& statement : batch) texts.push_back(statement.Render());
      ASSERT_TRUE(store.BatchExcute(texts));
    } else {
      ASSERT_TRUE(store.BatchExcute(batch));
    }
    dumps.push_back(dump(other + "/" + Calendar::CalendarDb::kDbFileName));
  }
  // Guards the comparisons below: dumps that were all empty, or held no linked event, would also
  // be equal.
  for (const std::string& rows : dumps) ASSERT_NE(rows.find("_event|"), std::string::npos) << rows;
  // Old and new order are compared within one form, bound with bound and text with text.
  EXPECT_EQ(dumps[1], dumps[0]);
  EXPECT_EQ(dumps[3], dumps[2]);
  // The rows themselves: every event linked from its own Sync row, its properties on it.
  const std::string path = testsupport::MakeTempDir("calendar-order");
  Calendar::CalendarDb store(testsupport::BinDir() + Calendar::CalendarDb::kModuleFileName);
  store.Config(path);
  ASSERT_TRUE(CalendarTableProxy::CreateTable(store));
  ASSERT_TRUE(store.BatchExcute(now));
  const std::string file = path + "/" + Calendar::CalendarDb::kDbFileName;
  // The join goes through tableId, so an event appears only if its own Sync row names it. The
  // property count of event 603 covers both of its insert statements.
  EXPECT_EQ(Sql("SELECT s.guid, e.title, (SELECT count(*) FROM ExtendedProperties p WHERE p.event_id = e._id) "
                "FROM Sync s JOIN Events e ON s.tableId = e._id || '_event' ORDER BY s.guid;",
                file),
            "600|first|3\n601|Bob's'); DELETE FROM Sync; --|0\n602|bare|0\n603|long|" + std::to_string(longList) +
                "\n");
  // The record without a guid: its Sync row exists but names no event, so it is missing from the
  // joined list above.
  EXPECT_EQ(Sql("SELECT count(*) FROM Sync WHERE guid IS NULL AND tableId IS NULL AND dataClass = 20;", file), "1\n");
}

// moduleData that does not parse appends nothing: a Sync row alone would name no table row.
TEST_F(GenSqlString, UnreadableModuleDataAppendsNothing) {
  // The calendar is needed for the paired update at the end, which has to find a stored row with
  // guid 500.
  AddTeamCalendar();
  for (int code : {12, 22}) {
    Batch batch;
    CalendarTableProxy insert = Cloud(800, 20, "{", code);
    // GenSqlString returns true although it appended nothing, while Insert itself returns false. A
    // caller that wants to know whether there is something to run has to look at the batch.
    EXPECT_TRUE(insert.GenSqlString(batch));
    EXPECT_FALSE(insert.Insert(batch));
    EXPECT_TRUE(batch.empty());
    CalendarTableProxy missing = Cloud(801, 20, "", code);
    // A record with no moduleData at all is refused in the same way as one whose text does not
    // parse.
    missing.moduleData = boost::none;
    EXPECT_FALSE(missing.Insert(batch));
    EXPECT_TRUE(batch.empty());
  }
  // Paired with the stored calendar, so Update has a row it could change. It must read moduleData
  // before appending anything, or the Sync row would be updated without its calendar.
  CalendarTableProxy update = Twin(500, 10, "{", 22);
  Batch batch;
  EXPECT_FALSE(update.Update(batch));
  EXPECT_TRUE(batch.empty());
  calendartest::ExpectLogged("module data formate error");
}

TEST_F(GenSqlString, DeletesAndDefaults) {
  AddTeamCalendar();
  Batch batch;
  CalendarTableProxy event = Cloud(600, 20, TeamEvent("\"e\"", 0), 12);
  event.GenSqlString(batch);
  Run(batch);
  const std::string eventId = EventId(600);
  // Both rows name event 600 as their original, but only the one with eventStatus 2 is deleted
  // together with it; the one with status 1 must survive.
  Run("INSERT INTO Events (title, originalSyncId, eventStatus) VALUES ('exception', '600', 2), ('kept', '600', 1);"
      "INSERT INTO Instances (event_id) VALUES (" + eventId + ");");

  batch.clear();
  // Without a paired row there is nothing to delete. That is not a failure, so the call returns
  // true with an empty batch.
  CalendarTableProxy unpaired = Cloud(600, 20, "{}", 32);
  EXPECT_TRUE(unpaired.GenSqlString(batch));
  EXPECT_TRUE(batch.empty());
  CalendarTableProxy paired = Twin(600, 20, "{}", 32);
  EXPECT_TRUE(paired.GenSqlString(batch));
  EXPECT_EQ(paired.appliedOperation, CalendarTableProxy::kAppliedDelete);
  // The Instances row needs no statement of its own: the delete_instance trigger removes it along
  // with its event.
  EXPECT_EQ(batch.size(), 2u);
  Run(batch);
  EXPECT_EQ(Value("SELECT group_concat(title) FROM Events;"), "kept");
  EXPECT_EQ(Value("SELECT count(*) FROM Sync WHERE guid = 600;"), "0");
  EXPECT_EQ(Value("SELECT count(*) FROM Instances;"), "0");

  // A default calendar without a twin is never applied; with one it is never deleted.
  const std::string birthday = Value("SELECT moduleData FROM Sync WHERE contentHash = 'aac772216aecbeca0e86d06671fe985a';");
  batch.clear();
  CalendarTableProxy cloudBirthday = Cloud(900, 10, birthday, 12);
  // Returns false, unlike the unpaired delete above, although both leave the batch empty.
  EXPECT_FALSE(cloudBirthday.GenSqlString(batch));
  EXPECT_TRUE(batch.empty());
  const std::string local = Value("SELECT moduleData FROM Sync WHERE contentHash = '3cc53f7fa9b751fb8fbc55bd95a89d3a';");
  // Twin looks the stored row up by guid, and a default calendar has none until it was synced.
  Run("UPDATE Sync SET guid = 901, cloudVersion = 2 WHERE contentHash = '3cc53f7fa9b751fb8fbc55bd95a89d3a';");
  CalendarTableProxy localCalendar = Twin(901, 10, local, 32);
  // Cloud filled in "hash901"; here the record has to carry the hash of the default calendar
  // itself.
  localCalendar.contentHash = std::string("3cc53f7fa9b751fb8fbc55bd95a89d3a");
  EXPECT_TRUE(localCalendar.GenSqlString(batch));
  ASSERT_EQ(batch.size(), 1u);
  // The delete becomes an unlink: the row stays and loses its guid and versions, as if the
  // calendar had never been uploaded.
  EXPECT_EQ(batch[0], "UPDATE Sync SET guid = null, cloudVersion = null, lastUpdate = null, localVersion = 0 WHERE "
                      "guid = 901;");
  Run(batch);
  EXPECT_EQ(Value("SELECT count(*) FROM Calendar WHERE displayName = 'Local calendar';"), "1");
  EXPECT_EQ(Value("SELECT ifnull(guid, 'null') FROM Sync WHERE contentHash = '3cc53f7fa9b751fb8fbc55bd95a89d3a';"),
            "null");

  // A local code has nothing to apply.
  batch.clear();
  // Here 21 comes without a reply; PushReplies below uses the same code with one. On its own it is
  // logged and still returns true.
  CalendarTableProxy local21 = Cloud(902, 20, "{}", 21);
  EXPECT_TRUE(local21.GenSqlString(batch));
  EXPECT_TRUE(batch.empty());
  calendartest::ExpectLogged("gen sql failed, flag=21 guid=902");
}

TEST_F(GenSqlString, PushReplies) {
  // The reply names its row by localId, and the 8 in "8_pc_event" is also the _id of the event
  // whose isModified flag is cleared.
  Run("INSERT INTO Events (_id, title, isModified) VALUES (8, 'e', 1);"
      "INSERT INTO Sync (localId, localVersion, localStatus) VALUES ('8_pc_event', '170', 1);");
  struct Case {
    int code;
    const char* reply;
    const char* state;  // guid, cloudVersion, status, localStatus, isModified afterwards
  };
  // The rows build on each other, as all replies go to the same Sync row. The first stores guid 12
  // out of "12ab", the next two bring no guid and keep it, and the last is refused for its guid
  // "x", so the state of the third stays. Numbers in texts are read up to the first other
  // character, so "5; DROP TABLE Sync" stores 5.
  const Case cases[] = {
      {11, R"({"localId":"8_pc_event","localVersion":"170","guid":"12ab","cloudVersion":4,"status":1})", "12|4|1|0|0"},
      {21, R"({"localId":"8_pc_event","localVersion":"170","cloudVersion":"5","status":2})", "12|5|2|0|0"},
      {21, R"({"localId":"8_pc_event","localVersion":"170","cloudVersion":"5; DROP TABLE Sync","status":2})",
       "12|5|2|0|0"},
      {11, R"({"localId":"8_pc_event","localVersion":"170","guid":"x","cloudVersion":6,"status":3})", "12|5|2|0|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Set back to 1 before each reply, so a 0 afterwards can only come from this reply's batch.
    Run("UPDATE Events SET isModified = 1;");
    CalendarTableProxy record(*db);
    record.operationCode = c.code;
    Batch batch;
    // The record itself holds only the code; everything else is taken from the reply. A refused
    // reply also returns true and is recognised by its empty batch.
    EXPECT_TRUE(record.GenSqlString(batch, ParseDoc(c.reply)));
    if (!batch.empty()) Run(batch);
    // A refused reply ran nothing, so the flag is still the 1 set above; the "0" only fills the
    // fifth place of the expected text.
    const std::string isModified = batch.empty() ? "0" : Value("SELECT isModified FROM Events WHERE _id = 8;");
    // In SQL a null makes the whole joined text null, so this also fails if one of the four
    // columns was left unset.
    EXPECT_EQ(Value("SELECT guid || '|' || cloudVersion || '|' || status || '|' || localStatus FROM Sync "
                    "WHERE localId = '8_pc_event';") + "|" + isModified,
              c.state);
  }
  calendartest::ExpectLogged("push reply without a number");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
