// One download pass over a real store and the calendar cloud stand-in: pairing and conflicts,
// batches, the built-in calendars, the stored version and the ways a pass stops.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "tests/Plugins/AgendaWeave/support/PassFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::kPassUser;
using calendartest::PassFixture;

// The tests set up both sides, run Pass() once to inspect a single step, then mostly call Settle()
// and ExpectConverged() to prove that store and cloud end up equal. The helpers read one side at a
// time: TitleOf and GuidOf the store, CloudTitle the cloud.
class SyncPassTest : public PassFixture {
 protected:
  // The cloud changes an event as another device, its change stamped at lastUpdate.
  void CloudEdit(int64_t guid, const std::string& title, int64_t lastUpdate) {
    // Starting from the record the cloud holds keeps its guid and cloudVersion, so the commit is
    // an update of that version. Title and contentHash change together.
    const Json::Value held = cloud.Record(kPassUser, guid);
    Json::Value item = held;
    Json::Value data;
    // A failed ASSERT leaves only this helper, not the test that called it, and it needs the void
    // return type.
    ASSERT_TRUE(standin::cloud::ParseJson(held["moduleData"].asString(), data));
    data["title"] = title;
    item["moduleData"] = standin::cloud::WriteJson(data);
    item["contentHash"] = "h-" + title;
    Json::Value lists(Json::objectValue);
    lists["updateList"].append(item);
    // The clock is set around this one commit, so that the change carries exactly the lastUpdate
    // the caller compares with.
    cloud.SetClock(lastUpdate);
    cloud.Commit(kPassUser, lists);
    cloud.SetClock(0);
  }

  std::string TitleOf(int64_t eventId) { return Value("SELECT title FROM Events WHERE _id = " + std::to_string(eventId) + ";"); }

  // An event and a calendar can have the same row number, so dataClass 20 is needed beside the
  // number. The cast reads 12 out of a tableId such as 12_event.
  std::string GuidOf(int64_t eventId) {
    return Value("SELECT guid FROM Sync WHERE dataClass = 20 AND CAST(tableId AS INTEGER) = " + std::to_string(eventId) + ";");
  }

  std::string CloudTitle(int64_t guid) {
    Json::Value data;
    standin::cloud::ParseJson(cloud.Record(kPassUser, guid)["moduleData"].asString(), data);
    return data["title"].asString();
  }
};

TEST_F(SyncPassTest, AFirstPassBringsLocalAndCloudEventsTogetherAndStoresTheVersion) {
  AddEvent("local one");
  // The quote and the SQL in the title have to travel as plain text through the store, the push
  // and the way back.
  AddEvent("it's local; DROP TABLE Sync");
  CloudEvent("cloud one");
  CloudEvent("cloud two");
  const auto first = Pass();
  ASSERT_TRUE(first.down) << first.msg;
  ASSERT_TRUE(first.up) << first.msg;
  // From version 0 the five built-in calendars go up with the two events.
  const auto push = cloud.RequestsTo(calendartest::calpaths::kPushData);
  ASSERT_EQ(push.size(), 1u);
  EXPECT_EQ(push[0].json["dataList"]["addList"].size(), 7u);
  EXPECT_EQ(push[0].json["canRepeat"], "false");
  // The two cloud events took versions 1 and 2, and that 2 is what gets stored although the push
  // has already moved the cloud further.
  EXPECT_EQ(StoredVersion(), "2");  // the mapping's version; the push's own comes back next pass
  ASSERT_TRUE(Settle());
  ExpectConverged();
  EXPECT_EQ(StoredVersion(), std::to_string(cloud.LastVersion(kPassUser)));
  // Two local and two cloud events make four, so none was lost and none was written twice when the
  // push came back.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Events;"), "4");
}

TEST_F(SyncPassTest, ALocalChangeWinsOnlyWhenItIsLaterThanTheCloudChange) {
  struct Case {
    const char* name;
    int64_t laterBy;  // the local version against the cloud's lastUpdate
    bool localWins;
  };
  const Case cases[] = {{"same millisecond", 0, false}, {"one millisecond later", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = AddEvent(std::string("base ") + c.name);
    ASSERT_TRUE(Settle());
    const int64_t guid = std::stoll(GuidOf(id));
    // A stamp 100 seconds ahead lies beyond the versions given by the setup of this case, so the
    // comparison rests on laterBy alone.
    const int64_t stamp = calendartest::NowMs() + 100000;
    CloudEdit(guid, "cloud edit", stamp);
    EditEvent(id, "local edit");
    // This follows EditEvent so that the pass sees precisely this version. With laterBy 0 both
    // sides carry the same stamp and the cloud wins the tie; with 1 the local edit is one
    // millisecond later and goes up as an update.
    Sql("UPDATE Sync SET localVersion = '" + std::to_string(stamp + c.laterBy) + "' WHERE guid = " +
        std::to_string(guid) + ";");
    cloud.ClearRequests();
    const auto o = Pass();
    ASSERT_TRUE(o.down && o.up) << o.msg;
    const auto push = cloud.RequestsTo(calendartest::calpaths::kPushData);
    if (c.localWins) {
      ASSERT_EQ(push.size(), 1u);
      EXPECT_EQ(push[0].json["dataList"]["updateList"].size(), 1u);
      EXPECT_EQ(push[0].json["dataList"]["addList"].size(), 0u);
      EXPECT_EQ(CloudTitle(guid), "local edit");
      EXPECT_EQ(TitleOf(id), "local edit");
    } else {
      EXPECT_EQ(push.size(), 0u);
      EXPECT_EQ(TitleOf(id), "cloud edit");
    }
    ASSERT_TRUE(Settle());
    ExpectConverged();
  }
}

TEST_F(SyncPassTest, TheBatchSizeSettingSetsHowManyBatchesAndNoticesAPassWrites) {
  struct Case {
    const char* name;
    std::string maxCount;  // "" : the key missing
    std::size_t notices;
  };
  // Three new cloud events arrive per case. A missing or negative setting puts them in one batch,
  // 0 writes them one by one, and 2 gives batches of 2 and 1. A notice is sent per batch, so the
  // notices count the batches.
  const Case cases[] = {{"missing", "", 1}, {"zero", "0", 3}, {"negative", "-1", 1}, {"two", "2", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMaxCount(c.maxCount);
    for (int i = 0; i < 3; ++i) CloudEvent(std::string(c.name) + std::to_string(i));
    host.Clear();
    ASSERT_TRUE(Pass().down);
    EXPECT_EQ(Notices().size(), c.notices);
    // Settling here leaves nothing pending, so the next case's count covers its own three events
    // alone.
    ASSERT_TRUE(Settle());
    ExpectConverged();
  }
}

TEST_F(SyncPassTest, BuiltInCalendarsPairByTheirTypeAndAreNotSentTwice) {
  // Another computer already put the five built-in calendars into the cloud.
  for (const auto& row : Rows("SELECT localId, contentHash, moduleData FROM Sync WHERE dataClass = 10;")) {
    Json::Value item(Json::objectValue);
    item["dataClass"] = 10;
    // Hash and data equal the local row while the localId differs, so pairing by localId would
    // fail and send the calendars up a second time.
    item["localId"] = "other-" + row[0];
    item["localVersion"] = "1";
    item["contentHash"] = row[1];
    item["moduleData"] = row[2];
    cloud.SeedRecord(kPassUser, item);
  }
  ASSERT_EQ(cloud.Records(kPassUser).size(), 5u);
  const auto o = Pass();
  ASSERT_TRUE(o.down && o.up) << o.msg;
  EXPECT_EQ(cloud.RequestsTo(calendartest::calpaths::kPushData).size(), 0u);
  EXPECT_EQ(cloud.Records(kPassUser).size(), 5u);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Sync WHERE dataClass = 10 AND guid > 0;"), "5");
  // Six calendars of type LOCAL stand against five synced ones. A failed pairing would have
  // created further rows here.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Calendar WHERE accountType = 'LOCAL';"), "6");

  // Reset as after clearing the account: past version 0 they are not offered again.
  Sql("UPDATE Sync SET guid = NULL, cloudVersion = NULL, localStatus = 1 WHERE dataClass = 10;");
  Sql("DELETE FROM Sync WHERE dataClass = 10 AND localId LIKE '%1_pc_calendar';");
  // The stored version is past 0 by now, which separates this pass from a first one, where the
  // same unsent rows do go up. Requests were not cleared in between, so the zero below covers both
  // passes.
  ASSERT_TRUE(Pass().up);
  EXPECT_EQ(cloud.RequestsTo(calendartest::calpaths::kPushData).size(), 0u);
  calendartest::ExpectLogged("skip upload default calendar");
}

TEST_F(SyncPassTest, ItemsOfStatusFiveAndLegacyRowsAreSettledByTheirOwnRules) {
  Json::Value odd(Json::objectValue);
  odd["dataClass"] = 20;
  odd["localId"] = "odd_event";
  odd["contentHash"] = "h-odd";
  odd["status"] = 5;
  odd["moduleData"] = standin::cloud::WriteJson(calendartest::EventData("odd", 1));
  cloud.SeedRecord(kPassUser, odd);
  const int64_t twin = CloudEvent("legacy twin");
  // A row from before cloud guids: same content, another guid, legacy 1.
  const int64_t id = AddEvent("legacy twin");
  // The row matches the cloud event by contentHash alone: guid 77 is not the cloud's, and
  // localStatus 0 means no local change is waiting.
  Sql("UPDATE Sync SET legacy = 1, localStatus = 0, localVersion = '0', guid = 77, contentHash = 'h-legacy twin' "
      "WHERE CAST(tableId AS INTEGER) = " + std::to_string(id) + " AND dataClass = 20;");
  const auto o = Pass();
  ASSERT_TRUE(o.down) << o.msg;
  // The status-5 item is neither pulled nor written; the legacy row takes the cloud guid.
  for (const auto& pull : cloud.RequestsTo(calendartest::calpaths::kPullData))
    for (const auto& g : pull.json["ids"]) EXPECT_EQ(g.asInt64(), twin);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Events WHERE title = 'odd';"), "0");
  EXPECT_EQ(GuidOf(id), std::to_string(twin));
  // One row of this title shows that the legacy row was adopted. Had it not been recognised, the
  // download would have added the cloud event beside it.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Events WHERE title = 'legacy twin';"), "1");
}

TEST_F(SyncPassTest, TheVersionMovesOnlyPastWhatWasWritten) {
  ASSERT_TRUE(Settle());
  const std::string before = StoredVersion();
  // With one record per batch, the failure of one event cannot take its neighbours down with it.
  SetMaxCount("1");
  const int64_t first = CloudEvent("first");
  const int64_t refused = CloudEvent("refused");
  const int64_t lost = CloudEvent("lost");
  cloud.SetLeftOutGuid(lost);
  // The trigger makes the store itself refuse one insert by title, so that batch fails in the
  // middle of the writes while the others are free to succeed.
  Sql("CREATE TRIGGER no_refused BEFORE INSERT ON Events WHEN NEW.title = 'refused' BEGIN SELECT RAISE(ABORT, "
      "'refused by test'); END;");
  const auto o = Pass();
  EXPECT_FALSE(o.down);
  EXPECT_FALSE(o.silent);
  // Two things go wrong in this pass, a failed write and a missing record, and the failed write
  // decides the code. The failure is also not silent, unlike a sign-out.
  EXPECT_EQ(o.code, 102);
  EXPECT_NE(o.msg.find("refused by test"), std::string::npos) << o.msg;
  // One event was written, yet the version stays where it was. Had it moved, the next mapping
  // would start after the refused and lost events and they would never be offered again.
  EXPECT_EQ(StoredVersion(), before);
  EXPECT_EQ(down->failedList.size(), 1u);
  // The batches around the failed one are written; the left-out record writes nothing.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Sync WHERE guid IN (" + std::to_string(first) + ", " +
                  std::to_string(refused) + ", " + std::to_string(lost) + ");"),
            "1");
  calendartest::ExpectLogged("pulled records missing from every reply [" + std::to_string(lost) + "]");

  // Only the missing record left: 103 naming it.
  Sql("DROP TRIGGER no_refused;");
  // The refused event is now written, which proves it was offered again. The lost one is still
  // left out, so the pass fails with 103 and the version is held back once more.
  const auto second = Pass();
  EXPECT_FALSE(second.down);
  EXPECT_EQ(second.code, 103);
  EXPECT_NE(second.msg.find(std::to_string(lost)), std::string::npos) << second.msg;
  EXPECT_EQ(StoredVersion(), before);

  cloud.SetLeftOutGuid(0);
  ASSERT_TRUE(Settle());
  ExpectConverged();
  EXPECT_EQ(StoredVersion(), std::to_string(cloud.LastVersion(kPassUser)));
}

TEST_F(SyncPassTest, AnotherUsersVersionIsNeverStored) {
  for (int i = 0; i < 3; ++i) CloudEvent("a" + std::to_string(i));
  ASSERT_TRUE(Settle());
  // The first user's version has to differ from 0, or the check on the second user below would
  // prove nothing.
  ASSERT_NE(StoredVersion(), "0");
  // The account changes without a login pass: nothing is stored for the new one yet.
  cloud.AddAccount("pass-b", "tok-b");
  SignIn("pass-b", "tok-b");
  http.SetUserInfo("pass-b", "tok-b");
  const auto o = Pass();
  ASSERT_TRUE(o.down) << o.msg;
  const auto maps = cloud.RequestsTo(calendartest::calpaths::kPullMapping);
  // Asking from 0 matters because versions belong to one account: the first user's number would
  // make the mapping skip records of the second.
  EXPECT_EQ(maps.back().json["cloudMaxVersion"].asInt64(), 0);
  // User and version are read as one string, so a row naming the new user beside the old user's
  // version would fail.
  EXPECT_EQ(Value("SELECT openId || '/' || ex1 FROM Config;"), "pass-b/0");
}

TEST_F(SyncPassTest, ASignOutDuringTheWritesStopsThePassSilentlyKeepingWhatWasWritten) {
  struct Case {
    const char* name;
    bool clearUser;  // the user record emptied (the gate) rather than the logout flag
  };
  const Case cases[] = {{"logout confirmed", false}, {"user gone at the gate", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Batches of one leave two batches still to come when the notice of the first is sent, so
    // there is something for the stop to prevent.
    SetMaxCount("1");
    const std::string before = StoredVersion();
    for (int i = 0; i < 3; ++i) CloudEvent(std::string(c.name) + std::to_string(i));
    http.firstSyncPending = true;
    host.Clear();
    const bool clearUser = c.clearUser;
    CalendarHttp* client = &http;
    // The printer serves as a hook into the running pass. The first HAS_NEW_DATA line appears once
    // batch one is written, and the sign-out happens at that moment, before batch two.
    host.SetPrinter([client, clearUser](const std::string& line) {
      if (line.find("HAS_NEW_DATA") == std::string::npos) return;
      if (clearUser)
        client->SetUserInfo("", "");
      else
        client->logoutConfirmed = true;
    });
    const auto o = Pass();
    // The hook has to go before Settle() below, whose own notices would otherwise sign the user
    // out again.
    host.SetPrinter(nullptr);
    EXPECT_FALSE(o.down);
    EXPECT_TRUE(o.silent);
    // Batch one stays in the store but the version does not move, and the first-sync flag stays
    // up, so the next pass starts from the same point.
    EXPECT_EQ(StoredVersion(), before);
    EXPECT_TRUE(http.firstSyncPending.load());
    // Exactly one notice means that batches two and three were not written.
    EXPECT_EQ(Notices().size(), 1u);
    calendartest::ExpectLogged("user logout, terminate sync task");
    // Both ways of signing out are undone whichever case ran. Settle() then has to fetch the two
    // remaining events without doubling the first.
    http.logoutConfirmed = false;
    http.SetUserInfo(kPassUser, calendartest::kPassToken);
    ASSERT_TRUE(Settle());
    ExpectConverged();
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
