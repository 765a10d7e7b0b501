// Every column a row builder of the calendar store writes reaches the row: each builder is given
// a record whose every field holds its own value, its statement runs on a fresh version-4 file,
// and sqlite3 reads each column back by name. A column left out of a builder, or written from
// another field, fails by name.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableCalendar.h"
#include "Plugins/AgendaWeave/Module/CalendarTableColors.h"
#include "Plugins/AgendaWeave/Module/CalendarTableEvents.h"
#include "Plugins/AgendaWeave/Module/CalendarTableExtendedProperties.h"
#include "Plugins/AgendaWeave/Module/CalendarTableSync.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"
#include "tests/support/RowCells.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::CalendarTableCalendar;
using Calendar::CalendarTableColors;
using Calendar::CalendarTableEvents;
using Calendar::CalendarTableExtendedProperties;
using Calendar::CalendarTableSync;
namespace Tool = Calendar::Tool;

using testsupport::Cells;

// Gives each field of a record a value of its own, derived from the round and the field's place,
// and notes what its column must then read.
template <typename Record>
class Filler {
 public:
  // The record is held by reference and must outlive the filler. The round tells two records for
  // the same row apart: the update cases write round 1 first and round 2 over it, so a column the
  // update misses still shows its round 1 value.
  Filler(Record& record, int round) : m_record(record), m_round(round) {}

  // The column name is part of the value, so two text columns of one record never hold the same
  // text and a swap between them shows up.
  void Text(const char* column, Tool::OptText Record::*field) {
    // A quote and UTF-8: the builders' quoting is on the way as well.
    m_record.*field = std::string("it's ") + column + " 日历 " + std::to_string(m_round);
    m_cells[column] = *(m_record.*field);
  }
  template <typename Number>
  void Whole(const char* column, boost::optional<Number> Record::*field) {
    // The value is the round times 1000 plus the field's place, counting text fields too. In
    // FillCalendar with round 2, _sync_id comes first, so isModified gets 2000 + 1 + 1 = 2002 and
    // sync_events 2003; in round 1 they get 1002 and 1003. The size is read before this column is
    // added, and each column must be named once or two fields could share a number.
    m_record.*field = static_cast<Number>(m_round * 1000 + static_cast<int>(m_cells.size()) + 1);
    m_cells[column] = std::to_string(*(m_record.*field));
  }
  // This is a reference into the filler. The Fill functions return Cells by value, so the caller
  // has a copy once the local filler is gone.
  Cells& cells() { return m_cells; }

 private:
  Record& m_record;
  int m_round;
  Cells m_cells;
};

// The _id is left unset for the caller to choose. The colour gets text that is no number; SQLite
// keeps such text unchanged even in a column that converts numeric strings.
Cells FillCalendar(CalendarTableCalendar& d, int round) {
  Filler<CalendarTableCalendar> f(d, round);
  f.Text("_sync_id", &CalendarTableCalendar::_sync_id);
  f.Whole("isModified", &CalendarTableCalendar::isModified);
  f.Whole("sync_events", &CalendarTableCalendar::sync_events);
  f.Text("deleted", &CalendarTableCalendar::deleted);
  f.Text("accountName", &CalendarTableCalendar::accountName);
  f.Text("accountType", &CalendarTableCalendar::accountType);
  f.Text("name", &CalendarTableCalendar::name);
  f.Text("displayName", &CalendarTableCalendar::displayName);
  f.Text("mutators", &CalendarTableCalendar::mutators);
  f.Whole("calendar_access_level", &CalendarTableCalendar::calendar_access_level);
  f.Text("calendar_location", &CalendarTableCalendar::calendar_location);
  f.Text("calendar_timezone", &CalendarTableCalendar::calendar_timezone);
  f.Text("ownerAccount", &CalendarTableCalendar::ownerAccount);
  f.Whole("isPrimary", &CalendarTableCalendar::isPrimary);
  f.Whole("maxReminders", &CalendarTableCalendar::maxReminders);
  f.Text("visible", &CalendarTableCalendar::visible);
  f.Text("colorIndex", &CalendarTableCalendar::colorIndex);
  f.Text("color", &CalendarTableCalendar::color);
  f.Text("cal_sync10", &CalendarTableCalendar::cal_sync10);
  return f.cells();
}

// The event's own columns; its calendar is named by displayName, accountName and color.
Cells FillEvent(CalendarTableEvents& d, int round) {
  // The three fields that name the calendar are not filled here, since the row holds a calendar_id
  // in their place. EventCalendar sets them and supplies the id to expect.
  Filler<CalendarTableEvents> f(d, round);
  f.Whole("isModified", &CalendarTableEvents::isModified);
  f.Whole("deleted", &CalendarTableEvents::deleted);
  f.Text("title", &CalendarTableEvents::title);
  f.Text("createTime", &CalendarTableEvents::createTime);
  f.Text("modifyTime", &CalendarTableEvents::modifyTime);
  f.Whole("dtStart", &CalendarTableEvents::dtStart);
  f.Whole("dtEnd", &CalendarTableEvents::dtEnd);
  f.Whole("originalDtStart", &CalendarTableEvents::originalDtStart);
  f.Whole("originalDtEnd", &CalendarTableEvents::originalDtEnd);
  f.Whole("lunarEvent", &CalendarTableEvents::lunarEvent);
  f.Whole("BirthdayState", &CalendarTableEvents::BirthdayState);
  f.Whole("birthLeapMonth", &CalendarTableEvents::birthLeapMonth);
  f.Whole("birthFebAddDays", &CalendarTableEvents::birthFebAddDays);
  f.Whole("BirthdayAlertState", &CalendarTableEvents::BirthdayAlertState);
  f.Whole("isShowLunar", &CalendarTableEvents::isShowLunar);
  f.Text("timezone", &CalendarTableEvents::timezone);
  f.Whole("allDay", &CalendarTableEvents::allDay);
  f.Whole("hasAlarm", &CalendarTableEvents::hasAlarm);
  f.Text("description", &CalendarTableEvents::description);
  f.Text("rule", &CalendarTableEvents::rule);
  f.Text("duration", &CalendarTableEvents::duration);
  f.Text("reminderList", &CalendarTableEvents::reminderList);
  f.Whole("reminderAlertType", &CalendarTableEvents::reminderAlertType);
  f.Whole("eventStatus", &CalendarTableEvents::eventStatus);
  f.Whole("originalInstanceTime", &CalendarTableEvents::originalInstanceTime);
  f.Text("originalSyncId", &CalendarTableEvents::originalSyncId);
  f.Whole("dirty", &CalendarTableEvents::dirty);
  f.Text("location", &CalendarTableEvents::location);
  f.Text("locationDetail", &CalendarTableEvents::locationDetail);
  f.Text("eventTimezone", &CalendarTableEvents::eventTimezone);
  f.Whole("accessLevel", &CalendarTableEvents::accessLevel);
  f.Whole("hasExtendedProperties", &CalendarTableEvents::hasExtendedProperties);
  f.Text("extendedProperties", &CalendarTableEvents::extendedProperties);
  // The copy is extended with keys that are SQL expressions instead of bare column names, so that
  // a null reads back as a word that can be compared.
  Cells cells = f.cells();
  // Written as null by every event statement.
  cells["ifnull(noteGuid, 'null')"] = "null";
  cells["ifnull(noteType, 'null')"] = "null";
  return cells;
}

// The tableId is not filled, because a plain insert or update is given none; the InsertLinked case
// adds its own expectation for it. With round 2 the guid is 2002, which the insert cases use to
// find their row.
Cells FillSync(CalendarTableSync& d, int round) {
  Filler<CalendarTableSync> f(d, round);
  f.Whole("cloudVersion", &CalendarTableSync::cloudVersion);
  f.Whole("guid", &CalendarTableSync::guid);
  f.Whole("lastUpdate", &CalendarTableSync::lastUpdate);
  f.Whole("dataClass", &CalendarTableSync::dataClass);
  f.Whole("status", &CalendarTableSync::status);
  f.Text("localId", &CalendarTableSync::localId);
  f.Text("localVersion", &CalendarTableSync::localVersion);
  f.Text("contentHash", &CalendarTableSync::contentHash);
  f.Text("moduleData", &CalendarTableSync::moduleData);
  f.Whole("localStatus", &CalendarTableSync::localStatus);
  f.Whole("legacy", &CalendarTableSync::legacy);
  Cells cells = f.cells();
  cells["ifnull(tableList, 'null')"] = "null";  // cleared by both statements
  return cells;
}

// The case lambdas are not members of the fixture, so the inherited names they use are made public
// here. Bringing in the base Run also matters because the overload declared below would otherwise
// hide it.
class CalendarRoundTrip : public calendartest::CalendarTables {
 public:
  using CalendarStore::db;
  using CalendarStore::Value;
  using CalendarTables::Run;

  // A new store on a fresh version-4 file for the next builder.
  void Fresh() {
    // The folder changes before the store is built and configured, so that tables are created in
    // the new file and no row of an earlier case remains. A failed assertion leaves just this
    // function, which is why the caller checks for a fatal failure afterwards.
    folder = testsupport::MakeTempDir("calendar");
    db = std::make_unique<Calendar::CalendarDb>(testsupport::BinDir() + Calendar::CalendarDb::kModuleFileName);
    db->Config(folder);
    ASSERT_TRUE(Calendar::CalendarTableProxy::CreateTable(*db));
  }

  // A calendar for events to name, its three keys distinct from the defaults' and each other's
  // rows; its _id.
  std::string EventCalendar(CalendarTableEvents& d) {
    // Of the three rows inserted below, the first differs from the wanted one in accountName alone
    // and the third in color alone. A lookup that ignored either key could then pick the wrong
    // calendar. The quotes in both names put the escaping inside the lookup to the test as well.
    d.displayName = std::string("Trip's");
    d.accountName = std::string("Bob's");
    d.color = std::string("-4242");
    Run("INSERT INTO Calendar (displayName, accountName, color) VALUES ('Trip''s', 'Tom''s', '-4242'), "
        "('Trip''s', 'Bob''s', '-4242'), ('Trip''s', 'Bob''s', '-4243');");
    // The id is read back instead of assumed, so the test does not depend on how many calendars
    // the file already holds.
    return Value("SELECT _id FROM Calendar WHERE accountName = 'Bob''s' AND color = -4242;");
  }

  // Runs the statements as one batch through the store itself. The list is taken by value, so the
  // caller's own list stays as it was. A failure ends this function but not the lambda that called
  // it; the loop at the end stops the test.
  void Run(std::vector<SystemTool::SqlStatement> statements) {
    int code = 0;
    std::string error;
    ASSERT_TRUE(db->BatchExcute(statements, code, error)) << error;
  }
};

// Each case fills a record, runs the builder's SQL and describes the row to look for; the loop
// then reads that row and compares it. Fixed ids such as 900 can be reused between cases because
// each starts on its own file.
TEST_F(CalendarRoundTrip, EveryColumnABuilderWritesReachesTheRow) {
  // Says where the written row is and what it must hold. The condition has to match exactly the
  // one row under test.
  struct Target {
    std::string table;
    std::string where;
    Cells cells;
  };
  struct Case {
    const char* builder;
    // The result comes back through the Target argument because the fatal gtest assertions used
    // inside need a function that returns void.
    std::function<void(CalendarRoundTrip&, Target&)> apply;
  };
  const Case cases[] = {
      {"CalendarTableCalendar::Insert",
       [](CalendarRoundTrip& t, Target& target) {
         CalendarTableCalendar d(*t.db);
         target.cells = FillCalendar(d, 2);
         // A chosen id gives the condition below a known row. It is set after filling, and the
         // filler does not touch it.
         d._id = 900;
         std::string sql;
         ASSERT_TRUE(d.Insert(sql));
         t.Run(sql);
         // The right side is built in full, including a copy of the cells, before the assignment
         // replaces the target, so reading target.cells here is fine.
         target = {"Calendar", "_id = 900", target.cells};
       }},
      {"CalendarTableCalendar::Update",
       [](CalendarRoundTrip& t, Target& target) {
         // The old record puts round 1 values in the row and the new one must replace them all. An
         // isModified left out of the update would read 1002 where 2002 is expected.
         CalendarTableCalendar old(*t.db), d(*t.db);
         FillCalendar(old, 1);
         old._id = 900;
         std::string sql;
         ASSERT_TRUE(old.Insert(sql));
         t.Run(sql);
         target.cells = FillCalendar(d, 2);
         d._id = 900;
         ASSERT_TRUE(d.Update(sql));
         t.Run(sql);
         target = {"Calendar", "_id = 900", target.cells};
       }},
      {"CalendarTableCalendar::InsertLocal",
       [](CalendarRoundTrip& t, Target& target) {
         CalendarTableCalendar d(*t.db);
         // The whole record is filled although this builder writes part of it. The full set is
         // kept apart, and just the written columns are copied into the expectation.
         const Cells all = FillCalendar(d, 2);
         d._id = 900;
         std::string sql;
         ASSERT_TRUE(d.InsertLocal(sql));
         t.Run(sql);
         // The columns it writes; the others stay null.
         for (const char* column : {"sync_events", "accountName", "accountType", "displayName", "calendar_access_level",
                                    "ownerAccount", "maxReminders", "visible", "colorIndex", "color", "cal_sync10"})
           target.cells[column] = all.at(column);
         // The record does hold an isModified value, 2002, so a null here shows that the builder
         // leaves the column out and not that the field was empty.
         target.cells["ifnull(isModified, 'null')"] = "null";
         target = {"Calendar", "_id = 900", target.cells};
       }},
      {"CalendarTableEvents::Insert",
       [](CalendarRoundTrip& t, Target& target) {
         CalendarTableEvents d;
         target.cells = FillEvent(d, 2);
         // This call also sets the calendar's names on the record, so it has to run before the
         // statement is built.
         target.cells["calendar_id"] = t.EventCalendar(d);
         target.cells["synced"] = "1";
         d._id = 70;
         std::string sql;
         ASSERT_TRUE(d.Insert(sql));
         t.Run(sql);
         target = {"Events", "_id = 70", target.cells};
       }},
      {"CalendarTableEvents::UpdateStatement",
       [](CalendarRoundTrip& t, Target& target) {
         CalendarTableEvents old, d;
         FillEvent(old, 1);
         old._id = 70;
         // The old event names no calendar and is stored before EventCalendar adds its rows. The
         // expected calendar_id can therefore come from the update alone.
         t.Run(std::vector<SystemTool::SqlStatement>{old.InsertStatement()});
         target.cells = FillEvent(d, 2);
         target.cells["calendar_id"] = t.EventCalendar(d);
         target.cells["synced"] = "2";
         d._id = 70;
         t.Run(std::vector<SystemTool::SqlStatement>{d.UpdateStatement()});
         target = {"Events", "_id = 70", target.cells};
       }},
      {"CalendarTableColors::Insert",
       [](CalendarRoundTrip& t, Target& target) {
         CalendarTableColors d;
         // The filler is used directly for this short record. Its cells are copied into the target
         // before the lambda ends.
         Filler<CalendarTableColors> f(d, 2);
         f.Whole("color_index", &CalendarTableColors::color_index);
         f.Whole("color", &CalendarTableColors::color);
         f.Whole("color_type", &CalendarTableColors::color_type);
         f.Text("account_type", &CalendarTableColors::account_type);
         f.Text("account_name", &CalendarTableColors::account_name);
         d._id = 500;
         std::string sql;
         ASSERT_TRUE(d.Insert(sql));
         t.Run(sql);
         target = {"Colors", "_id = 500", f.cells()};
       }},
      {"CalendarTableColors::Update",
       [](CalendarRoundTrip& t, Target& target) {
         // The row is found by account type and name, so both are fixed here and set to the same
         // text on the record below. Their quotes check the escaping in the condition.
         t.Run("INSERT INTO Colors VALUES (500, '1', 1, 1, 'it''s type', 'it''s name');");
         CalendarTableColors d;
         Filler<CalendarTableColors> f(d, 2);
         f.Whole("color", &CalendarTableColors::color);
         f.Whole("color_type", &CalendarTableColors::color_type);
         // The index is a value to be written, not a key: the row starts with 1 and must end with
         // 2003. The filler's order differs from the insert case, which is harmless because each
         // expectation is taken from the field itself.
         f.Whole("color_index", &CalendarTableColors::color_index);
         d.account_name = std::string("it's name");
         d.account_type = std::string("it's type");
         std::string sql;
         ASSERT_TRUE(d.Update(sql));
         t.Run(sql);
         target = {"Colors", "_id = 500", f.cells()};
       }},
      {"CalendarTableExtendedProperties::Insert",
       [](CalendarRoundTrip& t, Target& target) {
         CalendarTableExtendedProperties d;
         Filler<CalendarTableExtendedProperties> f(d, 2);
         // Filled first in round 2, so the expected event_id is 2001.
         f.Whole("event_id", &CalendarTableExtendedProperties::event_id);
         f.Text("name", &CalendarTableExtendedProperties::name);
         f.Text("value", &CalendarTableExtendedProperties::value);
         d._id = 300;
         std::string sql;
         ASSERT_TRUE(d.Insert(sql));
         t.Run(sql);
         target = {"ExtendedProperties", "_id = 300", f.cells()};
       }},
      {"CalendarTableExtendedProperties::AppendInserts",
       [](CalendarRoundTrip& t, Target& target) {
         // One pair has its quote in the name and the other in the value, so both positions are
         // checked for escaping.
         CalendarTableExtendedProperties::Pairs pairs = {{"first's", "one"}, {"second", "two's"}};
         std::vector<SystemTool::SqlStatement> sqls;
         CalendarTableExtendedProperties::AppendInserts(pairs, Tool::OptInt(77), 0, "", sqls);
         t.Run(sqls);
         // A target describes one row, so the loop checks the second pair and the query below
         // checks the first. Together they show that both pairs get event id 77.
         target = {"ExtendedProperties", "name = 'second'", {{"event_id", "77"}, {"value", "two's"}}};
         EXPECT_EQ(t.Value("SELECT event_id || '|' || value FROM ExtendedProperties WHERE name = 'first''s';"),
                   "77|one");
       }},
      {"CalendarTableExtendedProperties::Update",
       [](CalendarRoundTrip& t, Target& target) {
         t.Run("INSERT INTO ExtendedProperties VALUES (300, 2001, 'old', 'old');");
         CalendarTableExtendedProperties d;
         Filler<CalendarTableExtendedProperties> f(d, 2);
         f.Text("name", &CalendarTableExtendedProperties::name);
         f.Text("value", &CalendarTableExtendedProperties::value);
         // The event_id is the key and must equal the 2001 inserted above. The name cannot be the
         // key, since the update changes it from old to the filled text. Finding the row under _id
         // 300 afterwards shows it was changed in place.
         d.event_id = 2001;
         std::string sql;
         ASSERT_TRUE(d.Update(sql));
         t.Run(sql);
         target = {"ExtendedProperties", "_id = 300", f.cells()};
       }},
      {"CalendarTableSync::Insert",
       [](CalendarRoundTrip& t, Target& target) {
         CalendarTableSync d;
         target.cells = FillSync(d, 2);
         std::vector<std::string> sqls;
         ASSERT_TRUE(d.Insert(sqls));
         t.Run(sqls);
         // The record gets no _id, so the row is found by its filled guid. If the builder dropped
         // guid, no row would match.
         target = {"Sync", "guid = " + std::to_string(*d.guid), target.cells};
       }},
      {"CalendarTableSync::InsertLinked",
       [](CalendarRoundTrip& t, Target& target) {
         CalendarTableSync d;
         target.cells = FillSync(d, 2);
         // Right after the row it links, in one batch.
         std::vector<SystemTool::SqlStatement> statements = {
             SystemTool::SqlStatement("INSERT INTO Events (_id) VALUES (71);")};
         // Adds its statement behind the event insert in the same list. The record is never told
         // the id 71, so the link has to come from the row inserted just before it; a statement
         // placed between the two could change what is linked.
         ASSERT_TRUE(d.InsertLinked("event", statements));
         t.Run(statements);
         // The expected link is the new row's id, an underscore and the kind passed to
         // InsertLinked.
         target.cells["tableId"] = "71_event";
         target = {"Sync", "guid = " + std::to_string(*d.guid), target.cells};
       }},
      {"CalendarTableSync::Update",
       [](CalendarRoundTrip& t, Target& target) {
         CalendarTableSync old, d;
         FillSync(old, 1);
         std::vector<SystemTool::SqlStatement> statements;
         ASSERT_TRUE(old.Insert(statements));
         t.Run(statements);
         target.cells = FillSync(d, 2);
         // The id is looked up through the old guid, 1002, while the row still has it. The update
         // writes guid 2002, so the final condition uses _id, which stays the same.
         d._id = std::stoi(t.Value("SELECT _id FROM Sync WHERE guid = " + std::to_string(*old.guid) + ";"));
         std::vector<std::string> sqls;
         ASSERT_TRUE(d.Update(sqls));
         t.Run(sqls);
         target = {"Sync", "_id = " + std::to_string(*d._id), target.cells};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.builder);
    Fresh();
    // An assertion that fails inside Fresh or a lambda returns from that function alone. Without
    // these two checks the loop would go on with a store that was not set up or a target that was
    // not filled.
    if (HasFatalFailure()) return;
    Target target;
    c.apply(*this, target);
    if (HasFatalFailure()) return;
    // The expected cells serve twice: their keys tell ReadRow what to select, and their values are
    // what the row is compared with.
    testsupport::ExpectCells(target.cells, testsupport::ReadRow(DbPath(), target.table, target.where, target.cells));
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
