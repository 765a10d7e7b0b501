// After the download's writes: the change notices of each batch and the re-linking of events
// whose calendar is missing, over a real store and the calendar cloud stand-in.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "tests/Plugins/AgendaWeave/support/PassFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::PassFixture;

// Two routes lead into the code under test. Pass() runs a whole pass and is judged by the notices
// and reports the host received; StartPass() followed by UpdateCalendarId() runs the re-linking
// alone on rows that Orphan() put straight into the store, so no download can supply the missing
// calendar.
class SyncNoticesTest : public PassFixture {
 protected:
  int64_t CloudCalendar(const std::string& name, const std::string& color) {
    Json::Value item(Json::objectValue);
    item["dataClass"] = 10;
    item["localId"] = name + "_other_calendar";
    item["localVersion"] = "1";
    item["contentHash"] = "h-" + name;
    item["moduleData"] = standin::cloud::WriteJson(calendartest::CalendarData(name, "acc", color));
    return cloud.SeedRecord(calendartest::kPassUser, item);
  }

  // An event of the store whose calendar_id names no calendar, carrying this moduleData.
  std::string Orphan(const std::string& moduleData) {
    Sql("INSERT INTO Events (calendar_id, title) VALUES (9999, 'orphan');");
    // The highest _id is the row just inserted, as nothing else adds events in between. The guid
    // below is that id with 000 appended, so event 12 gets guid 12000 and orphans never share one.
    const std::string id = Value("SELECT MAX(_id) FROM Events;");
    Sql("INSERT INTO Sync (dataClass, localId, tableId, moduleData, localStatus, guid) VALUES (20, '" + id +
        "_pc_event', '" + id + "_event', " + calendartest::Quote(moduleData) + ", 0, " + id + "000);");
    return id;
  }

  // The display name and colour of the calendar an event is now linked to.
  std::string LinkOf(const std::string& eventId) {
    // The inner join yields no row while calendar_id names no calendar, which the tests read as an
    // empty string. The calendar's _id comes last so that a caller can cut it off at the final
    // slash, or keep it to tell apart two calendars of equal name and colour.
    return Value("SELECT c.displayName || '/' || c.color || '/' || c._id FROM Events e JOIN Calendar c ON c._id = "
                 "e.calendar_id WHERE e._id = " +
                 eventId + ";");
  }

  std::vector<std::string> DownloadReports() {
    std::vector<std::string> out;
    for (const auto& r : host.Reports())
      if (r.find(CalendarBuriedPoint::DOWNLOAD) != std::string::npos) out.push_back(r);
    return out;
  }
};

TEST_F(SyncNoticesTest, EachBatchSendsItsEventNoticeBeforeItsCalendarNoticeAndCountsOnlyEvents) {
  // Six records wait in the cloud, two calendars and four events, so a size of 4 splits them into
  // batches of 4 and 2.
  SetMaxCount("4");
  CloudCalendar("Work", "7");
  CloudCalendar("Home", "8");
  std::vector<int64_t> events;
  for (int i = 0; i < 4; ++i) events.push_back(CloudEvent("e" + std::to_string(i)));
  const auto o = Pass();
  ASSERT_TRUE(o.down) << o.msg;
  // Calendars come first: batch one holds both calendars and two events, batch two the rest.
  const auto notices = Notices();
  ASSERT_EQ(notices.size(), 3u);
  // Builds the expected notice from cloud guids, for example event with [5,6]. It can run only
  // after the pass, because the Sync rows that map a guid to a local row are written by the
  // download. The cast keeps the leading digits of a tableId such as 5_event.
  auto rowsOf = [&](const std::string& kind, std::initializer_list<int64_t> guids) {
    std::string ids;
    for (int64_t g : guids) {
      ids += ids.empty() ? "" : ",";
      ids += Value("SELECT CAST(tableId AS INTEGER) FROM Sync WHERE guid = " + std::to_string(g) + ";");
    }
    return std::make_pair(std::string(kind), "[" + ids + "]");
  };
  EXPECT_EQ(notices[0], rowsOf("event", {events[0], events[1]}));
  EXPECT_EQ(notices[1].first, "calendar");
  EXPECT_EQ(notices[2], rowsOf("event", {events[2], events[3]}));
  const auto reports = DownloadReports();
  ASSERT_EQ(reports.size(), 2u);
  // The count sits in JSON that is itself quoted inside JSON, hence the backslashes in the
  // pattern. The closing brace keeps 20 from matching as 2. Batch one wrote four records, so a
  // count that included its calendars would read 4 here.
  for (const auto& r : reports) EXPECT_NE(r.find(R"(\"num\":2})"), std::string::npos) << r;

  // A batch that only deletes still names the rows it removed.
  const std::string formerRow =
      Value("SELECT CAST(tableId AS INTEGER) FROM Sync WHERE guid = " + std::to_string(events[1]) + ";");
  // The local row id was read above, before the deletion, because afterwards the Sync row can no
  // longer be relied on to translate the guid.
  Json::Value gone(Json::objectValue);
  gone["deleteList"].append(Json::Value(Json::objectValue));
  gone["deleteList"][0]["guid"] = static_cast<Json::Int64>(events[1]);
  gone["deleteList"][0]["cloudVersion"] = cloud.Record(calendartest::kPassUser, events[1])["cloudVersion"];
  cloud.Commit(calendartest::kPassUser, gone);
  // Drops the three notices of the first pass, so the single one expected below can only come from
  // the deletion.
  host.Clear();
  ASSERT_TRUE(Pass().down);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0], std::make_pair(std::string("event"), "[" + formerRow + "]"));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Events WHERE _id = " + formerRow + ";"), "0");
}

TEST_F(SyncNoticesTest, OrphanEventsAreLinkedByNameAndAccountPreferringTheColour) {
  // Two calendars share the name Trips and differ in colour, which lets the cases tell a match by
  // colour from a match by name alone. Insertion order matters too: colour 9 fits neither, and the
  // case expects the first one, colour 1.
  Sql("INSERT INTO Calendar (displayName, accountName, accountType, color) VALUES ('Trips', 'acc', 'X', '1'), "
      "('Trips', 'acc', 'X', '2'), ('Zero', 'acc', 'X', '0'), ('Three', 'acc', 'X', '3');");
  struct Case {
    const char* name;
    std::string moduleData;
    std::string link;  // displayName/color of the calendar linked, "" when left alone
  };
  const std::vector<Case> cases = {
      {"the colour decides between two of one name", R"({"displayName":"Trips","accountName":"acc","color":"2"})",
       "Trips/2"},
      {"another colour still links by name", R"({"displayName":"Trips","accountName":"acc","color":"9"})",
       "Trips/1"},
      {"a number colour", R"({"displayName":"Three","accountName":"acc","color":3})", "Three/3"},
      {"no colour reads as 0", R"({"displayName":"Zero","accountName":"acc"})", "Zero/0"},
      {"a new calendar with a quote", R"({"displayName":"Bob's; DROP TABLE Events","accountName":"acc","color":"5"})",
       "Bob's; DROP TABLE Events/5"},
      {"the same new calendar again", R"({"displayName":"Bob's; DROP TABLE Events","accountName":"acc","color":"5"})",
       "Bob's; DROP TABLE Events/5"},
      {"no account name", R"({"displayName":"Trips","color":"1"})", ""},
      {"not JSON", "{oops", ""},
  };
  // The orphans are all inserted before the one UpdateCalendarId() call, so a single run has to
  // handle good and unusable rows together, and ids[i] belongs to cases[i].
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(Orphan(c.moduleData));
  down->StartPass();
  down->UpdateCalendarId();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string link = LinkOf(ids[i]);
    // Cuts the calendar id off: Trips/2/7 becomes Trips/2. For an unlinked event the string is
    // empty, rfind finds nothing, and substr returns the empty string the case expects.
    EXPECT_EQ(link.substr(0, link.rfind('/')), cases[i].link);
  }
  // The two events of the missing calendar share the one calendar created for them, which
  // waits for upload.
  EXPECT_EQ(LinkOf(ids[4]), LinkOf(ids[5]));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Calendar WHERE displayName = 'Bob''s; DROP TABLE Events';"), "1");
  EXPECT_EQ(Value("SELECT localStatus FROM Sync WHERE dataClass = 10 AND moduleData LIKE '%Bob''s%';"), "1");
  // The events without an account name or with unreadable moduleData stay unlinked, yet the run
  // still ends with the success code.
  EXPECT_EQ(down->resultCode, 100);
}

TEST_F(SyncNoticesTest, FiveLocalCalendarsAreTooFewToRelinkSixAreEnough) {
  const std::string id = Orphan(R"({"displayName":"Local calendar","accountName":"Local account","color":"1"})");
  // Removing one calendar brings the store down to five, the largest number still refused. The
  // orphan's own calendar, Local calendar, stays, so the refusal comes from the count and not from
  // a failed match.
  Sql("DELETE FROM Calendar WHERE displayName = 'Notes';");
  ASSERT_EQ(Value("SELECT COUNT(*) FROM Calendar;"), "5");
  down->StartPass();
  down->UpdateCalendarId();
  EXPECT_EQ(LinkOf(id), "");
  EXPECT_EQ(down->resultCode, 102);
  EXPECT_EQ(down->resultMsg, "local calendar is too few, size:5");
  calendartest::ExpectLogged("local calendar is too few [5]");

  Sql("INSERT INTO Calendar (displayName, accountName, accountType, color) VALUES ('Sixth', 'a', 'X', '1');");
  // The same orphan is tried again without being touched, which shows that the refusal left it
  // ready for a later pass and that the earlier 102 does not stick.
  down->StartPass();
  down->UpdateCalendarId();
  // Sixteen characters cover the name, the slash and the first character of the colour. The minus
  // sign proves that the existing calendar was linked by name, since one created from the orphan's
  // moduleData would have colour 1.
  EXPECT_EQ(LinkOf(id).substr(0, 16), "Local calendar/-");
  EXPECT_EQ(down->resultCode, 100);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
