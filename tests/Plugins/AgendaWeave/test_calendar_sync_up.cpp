// The upload half of a pass over a real store and the calendar cloud stand-in: what goes up, how
// the answer is written back, refusals, conflicts, and an edit saved while the push is answered.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "tests/Plugins/AgendaWeave/support/PassFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::kPassUser;
using calendartest::PassFixture;
namespace calpaths = standin::cloud::calendarpaths;

// Some tests drive the upload alone, handing the list from Changes() to ExcuteSync(), which
// isolates the push and its write-back. Others run the full Pass() because they depend on what
// happens between mapping and push.
class SyncUpTest : public PassFixture {
 protected:
  // The local changes as the download leaves them for the upload.
  SyncUp::RecordList Changes() {
    SyncDown::RecordList list;
    EXPECT_TRUE(down->GetLocalMapping(list));
    // UpdateSyncStatus(false) decides row by row whether anything is left to send. A row that
    // answers false is erased during the walk, and continuing from the iterator erase returns
    // keeps the loop valid.
    for (auto it = list.begin(); it != list.end();)
      it = it->UpdateSyncStatus(false) ? std::next(it) : list.erase(it);
    return list;
  }

  std::string GuidOf(int64_t eventId) {
    return Value("SELECT guid FROM Sync WHERE dataClass = 20 AND CAST(tableId AS INTEGER) = " +
                 std::to_string(eventId) + ";");
  }

  int TokenExpiries() { return Messages(CallendarMsg::TOKEN_EXPIRE); }


 public:
  // A later edit than the cloud's stamp of the push being answered (called from the cloud's thread).
  void EditLate(int64_t id, const std::string& title) {
    // Ten milliseconds ahead of now keeps this edit's version later than the cloud's stamp; with
    // an earlier one the cloud copy would win at the next pass.
    lastVersion = calendartest::NowMs() + 10;
    EditEvent(id, title);
  }

 protected:
  // Returns the count carried by the first upload notice. The word none separates a notice that
  // was never sent from one with an empty count, and messages that are not JSON are skipped.
  std::string UploadNotice() {
    for (const auto& m : host.Messages()) {
      Json::Value v;
      if (standin::cloud::ParseJson(m.text, v) && v["msg"]["cmd"].asString() == CallendarMsg::HAS_UPLOAD_DATA)
        return v["msg"]["exdata"].asString();
    }
    return "none";
  }
};

TEST_F(SyncUpTest, AddsUpdatesAndDeletesGoUpInOneRequestAndAreWrittenBack) {
  const int64_t changed = AddEvent("to change");
  const int64_t removed = AddEvent("to remove");
  ASSERT_TRUE(Settle());
  EditEvent(changed, "changed");
  DeleteEvent(removed);
  const int64_t fresh = AddEvent("fresh");
  const int64_t never = AddEvent("never sent");
  DeleteEvent(never);  // gone before it ever went up: code 33
  // A calendar waiting to go up as an add: localStatus 1 and no guid. MAX(_id) ties the Sync row
  // to the calendar inserted just before it, and it exists to show that calendars are sent but not
  // counted.
  Sql("INSERT INTO Calendar (displayName, accountName, accountType, color) VALUES ('Mine', 'me', 'X', '4');"
      "INSERT INTO Sync (dataClass, localId, tableId, localVersion, contentHash, moduleData, localStatus, legacy) "
      "VALUES (10, '1_pc_calendar', (SELECT MAX(_id) FROM Calendar) || '_calendar', '5', 'hc', "
      "'{\"displayName\":\"Mine\",\"accountName\":\"me\",\"color\":\"4\"}', 1, 0);");
  cloud.ClearRequests();
  host.Clear();
  auto list = Changes();
  // No download ran here to hand over the version, so it is set by hand.
  up->cloudMaxVersion = cloud.LastVersion(kPassUser);
  ASSERT_TRUE(up->ExcuteSync(list)) << up->resultMsg;
  const auto push = cloud.RequestsTo(calpaths::kPushData);
  ASSERT_EQ(push.size(), 1u);
  const Json::Value& lists = push[0].json["dataList"];
  EXPECT_EQ(lists["addList"].size(), 2u);  // the event and the calendar
  EXPECT_EQ(lists["updateList"].size(), 1u);
  EXPECT_EQ(lists["deleteList"].size(), 1u);
  // The request carries the version from before the push. The cloud then gave one version to each
  // of the four records, two adds, one update and one delete, so its last version is now 4 higher.
  EXPECT_EQ(push[0].json["cloudMaxVersion"].asInt64(), cloud.LastVersion(kPassUser) - 4);
  calendartest::ExpectLogged("status = 33");
  // Written back: guids and versions, no pending change, rows of the deletion gone.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Sync WHERE localStatus <> 0 AND localStatus <> 3;"), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Events WHERE _id = " + std::to_string(removed) + ";"), "0");
  EXPECT_NE(GuidOf(fresh), "");
  EXPECT_EQ(Value("SELECT isModified FROM Events WHERE _id = " + std::to_string(changed) + ";"), "0");
  EXPECT_EQ(Value("SELECT cloudVersion FROM Sync WHERE guid = " + GuidOf(changed) + ";"),
            std::to_string(cloud.Record(kPassUser, std::stoll(GuidOf(changed)))["cloudVersion"].asInt64()));
  // Events only are counted: one add, one update, one delete.
  EXPECT_EQ(UploadNotice(), "3");
  calendartest::ExpectLogged("[BuriedPoint]add:1 update:1 delete:1 uploadCount:3");

  // Nothing to send: no request, and true.
  cloud.ClearRequests();
  SyncUp::RecordList none;
  EXPECT_TRUE(up->ExcuteSync(none));
  EXPECT_EQ(cloud.RequestsTo(calpaths::kPushData).size(), 0u);
}

TEST_F(SyncUpTest, RefusalsDeleteWhatTheCloudLacksAndFailWith103) {
  const int64_t kept = AddEvent("kept");
  // Only this event is known to the cloud. It is the control for the deletions below and has to
  // keep its guid.
  ASSERT_TRUE(Settle());
  // Rows whose guid the cloud never had: an event and a calendar, both changed locally.
  const int64_t ghost = AddEvent("ghost");
  // Status 2 with a guid sends both rows up as updates, which the cloud has to refuse since it
  // never issued these guids. The Instances row is there to show that the rows depending on the
  // event go with it.
  Sql("UPDATE Sync SET guid = 990001, cloudVersion = 3, localStatus = 2 WHERE CAST(tableId AS INTEGER) = " +
      std::to_string(ghost) + " AND dataClass = 20;"
      "INSERT INTO Instances (event_id, begin, end) VALUES (" + std::to_string(ghost) + ", 1, 2);"
      "INSERT INTO Calendar (displayName, accountName, accountType, color) VALUES ('Ghost', 'g', 'X', '1');"
      "INSERT INTO Sync (dataClass, localId, tableId, guid, cloudVersion, localVersion, contentHash, moduleData, "
      "localStatus) VALUES (10, '2_pc_calendar', (SELECT MAX(_id) FROM Calendar) || '_calendar', 990002, 3, '5', 'g', "
      "'{}', 2);");
  struct Case {
    const char* name;
    bool expired;  // the cloud answers code 401 instead
  };
  // The order of the cases matters. An expired token must leave both rows in place, and the second
  // run needs them still there to be refused one by one.
  for (const Case& c : {Case{"token expired", true}, Case{"unknown guids", false}}) {
    SCOPED_TRACE(c.name);
    host.Clear();
    if (c.expired) {
      standin::cloud::CloudFault fault;
      fault.replaceEnvelope = true;
      fault.envelopeCode = 401;
      fault.envelopeMsg = "token expired";
      // The fault lasts for one request, so the second case gets the cloud's real answer.
      cloud.SetFault(calpaths::kPushData, fault, 1);
    }
    // The list is read from the store afresh in both runs, so it reflects what the previous answer
    // left behind.
    auto list = Changes();
    EXPECT_FALSE(up->ExcuteSync(list));
    EXPECT_EQ(up->resultCode, 103);
    EXPECT_EQ(TokenExpiries(), c.expired ? 1 : 0);
    const std::string ghosts = Value("SELECT COUNT(*) FROM Sync WHERE guid IN (990001, 990002);");
    // Both cases end in 103, but only a refusal of the record itself may delete local rows. A
    // refusal of the whole request says nothing about the records.
    EXPECT_EQ(ghosts, c.expired ? "2" : "0");
  }
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Events WHERE _id = " + std::to_string(ghost) + ";"), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Instances WHERE event_id = " + std::to_string(ghost) + ";"), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Calendar WHERE displayName = 'Ghost';"), "0");
  EXPECT_NE(GuidOf(kept), "");
  ASSERT_TRUE(Settle());
  ExpectConverged();
}

TEST_F(SyncUpTest, AConflictLetsTheCloudCopyWinAtTheNextPass) {
  const int64_t id = AddEvent("shared");
  ASSERT_TRUE(Settle());
  const int64_t guid = std::stoll(GuidOf(id));
  EditEvent(id, "mine");
  // Another device changes it between this pass's mapping and its push.
  Json::Value theirs = cloud.Record(kPassUser, guid);
  Json::Value data;
  standin::cloud::ParseJson(theirs["moduleData"].asString(), data);
  data["title"] = "theirs";
  theirs["moduleData"] = standin::cloud::WriteJson(data);
  Json::Value lists(Json::objectValue);
  lists["updateList"].append(theirs);
  // The other device's change is committed after the first mapping request. The pass therefore
  // does not see it when downloading, and its push is based on an outdated cloudVersion.
  cloud.CommitAfter(calpaths::kPullMapping, 1, kPassUser, lists);
  const auto o = Pass();
  EXPECT_TRUE(o.up) << o.msg;  // a conflict never fails the upload
  calendartest::ExpectLogged("[conflicts]set localverion to 0, data guid[" + std::to_string(guid) + "]");
  // Version 0 is what hands the next pass to the cloud: a local change wins only when it is later
  // than the cloud's, and 0 is later than nothing. The title then becomes theirs.
  EXPECT_EQ(Value("SELECT localVersion FROM Sync WHERE guid = " + std::to_string(guid) + ";"), "0");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Value("SELECT title FROM Events WHERE _id = " + std::to_string(id) + ";"), "theirs");
  ExpectConverged();
}

TEST_F(SyncUpTest, ReplyValuesAreWrittenAsDataAndUnusableRepliesFailWith103) {
  const int64_t id = AddEvent("target");
  const int64_t other = AddEvent("bystander");
  ASSERT_TRUE(Settle());
  const std::string guid = GuidOf(id);
  EditEvent(id, "edited");
  // The reply repeats the version that was sent, as an answer to this very edit would.
  const std::string sent = Value("SELECT localVersion FROM Sync WHERE guid = " + guid + ";");
  // Kept from before the replies. If the WHERE inside the localId below ever took effect as SQL,
  // this row would change as well.
  const std::string otherRow = Value("SELECT localId || '|' || contentHash FROM Sync WHERE guid = " + GuidOf(other) + ";");

  Json::Value item(Json::objectValue);
  item["guid"] = guid;
  // A number is expected here, and the text is read up to its last leading digit, so 41 is stored
  // and the rest is dropped.
  item["cloudVersion"] = "41; DROP TABLE Sync";
  item["localVersion"] = sent;
  item["localId"] = "x' WHERE 1 = 1; --_pc_event";
  item["contentHash"] = "it's";
  item["status"] = 2;
  item["dataClass"] = 20;
  Json::Value data(Json::objectValue);
  data["cloudMaxVersion"] = "50";
  data["dataList"]["updateList"].append(item);
  struct Case {
    const char* name;
    Json::Value data;
    bool codeAsText;
    bool ok;
  };
  Json::Value zero = data;
  zero["cloudMaxVersion"] = "0";
  Json::Value number = data;
  number["cloudMaxVersion"] = 50;
  // The usable reply comes last on purpose. The three before it fail without clearing the pending
  // change, so Changes() finds the same edit again and the fourth reply still has something to
  // answer.
  const Case cases[] = {{"version 0", zero, false, false},
                        {"version as a number", number, false, false},
                        {"no data", Json::Value(), false, false},
                        {"code as text, values with SQL in them", data, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::cloud::CloudFault fault;
    fault.replaceEnvelope = true;
    fault.envelopeData = c.data;
    fault.codeAsText = c.codeAsText;
    // An empty Case value stands for a reply that lacks the data member altogether.
    if (c.data.isNull()) fault.removeMember = "data";
    cloud.SetFault(calpaths::kPushData, fault, 1);
    auto list = Changes();
    EXPECT_EQ(up->ExcuteSync(list), c.ok);
    EXPECT_EQ(up->resultCode, c.ok ? 100 : 103);
  }
  // The localId and hash are stored character for character, quotes included, and localStatus 0
  // shows that the edit counts as sent.
  EXPECT_EQ(Value("SELECT cloudVersion || '|' || localId || '|' || contentHash || '|' || localStatus FROM Sync WHERE "
                  "guid = " + guid + ";"),
            "41|x' WHERE 1 = 1; --_pc_event|it's|0");
  EXPECT_EQ(Value("SELECT localId || '|' || contentHash FROM Sync WHERE guid = " + GuidOf(other) + ";"), otherRow);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Sync WHERE localId LIKE 'x''%';"), "1");
}

TEST_F(SyncUpTest, AnEditSavedWhileThePushIsAnsweredGoesUpNextPass) {
  struct Case {
    const char* name;
    bool synced;  // an update of a synced event rather than a new one
  };
  for (const Case& c : {Case{"new event", false}, Case{"changed event", true}}) {
    SCOPED_TRACE(c.name);
    const int64_t id = AddEvent(std::string("first ") + c.name);
    if (c.synced) {
      ASSERT_TRUE(Settle());
      EditEvent(id, std::string("second ") + c.name);
    }
    const std::string late = std::string("late ") + c.name;
    // The log callback reaches the fixture through this base class pointer. C++ bars a derived
    // test from calling a protected member that way, which is why EditLate is public.
    SyncUpTest* self = this;
    // The callback sets this flag on the cloud's thread while the test reads it on its own, so it
    // has to be atomic. exchange(true) runs only for a push line and lets a single edit through,
    // even if more pushes are logged.
    std::atomic<bool> edited{false};
    cloud.SetRequestLog([self, id, late, &edited](const std::string& line) {
      // The cloud has taken the push; its answer has not reached the client yet.
      if (line.find(calpaths::kPushData) == std::string::npos || edited.exchange(true)) return;
      self->EditLate(id, late);
    });
    standin::cloud::CloudFault slow;
    // The answer is held back 200 ms, which gives the edit time to reach the store before the
    // client writes the answer back.
    slow.transport.delayMs = 200;
    cloud.SetFault(calpaths::kPushData, slow, 1);
    ASSERT_TRUE(Pass().up);
    // The callback holds a reference to a local of this loop round, so it is removed before that
    // local goes out of scope.
    cloud.SetRequestLog(nullptr);
    ASSERT_TRUE(edited.load());
    // The write-back must not clear a change the answer does not cover. The row stays modified
    // with status 2, for the new event as well: its add has succeeded, so the late edit goes up as
    // an update.
    EXPECT_EQ(Value("SELECT isModified FROM Events WHERE _id = " + std::to_string(id) + ";"), "1");
    EXPECT_EQ(Value("SELECT localStatus FROM Sync WHERE dataClass = 20 AND CAST(tableId AS INTEGER) = " +
                    std::to_string(id) + ";"),
              "2");
    ASSERT_TRUE(Settle());
    const int64_t guid = std::stoll(GuidOf(id));
    Json::Value data;
    standin::cloud::ParseJson(cloud.Record(kPassUser, guid)["moduleData"].asString(), data);
    EXPECT_EQ(data["title"].asString(), late);
    ExpectConverged();
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
