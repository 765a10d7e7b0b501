// The document engine's account state: which document USN a pass stage keeps, what happens when
// the user signs out or switches sync off during a pass, and the request headers.
#include <gtest/gtest.h>

#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// Two accounts share the table, so a write to the current account can be told from a reset of
// every row.
class DocAccountHelperTest : public notetest::DocFixture {
 protected:
  void SetUp() override {
    DocFixture::SetUp();
    // The rows are replaced outright, so the tests start from known USNs whatever the base fixture
    // put in the table.
    Cli("delete from User; insert into User (userId, documentUSN, lastSyncTime, maxEntries) values ('open-1', 100, 'old', 50);"
        "insert into User (userId, documentUSN) values ('other', 7);");
  }
  // Gives one line per account, sorted by id, such as "open-1:100" and "other:7" right after
  // SetUp.
  std::string Usns() { return Cli("select userId || ':' || documentUSN from User order by userId;"); }
};

TEST_F(DocAccountHelperTest, UpdateUserUsnKeepsTheCloudsUsnOnlyWhileSyncIsOn) {
  // The control state picks the branch. Under SyncOn the larger USN wins in both rows, 120 whether
  // it was the local or the cloud's. In the other states the host is asked about the account: a
  // tourist or a closed switch sets documentUSN to 0 in all rows, while a signed-in account with
  // sync on leaves the rows alone.
  struct Case {
    const char* name;
    int64_t local, cloud;
    NoteControlInfo::Control state;
    bool tourist, noteSyncOn;
    const char* rows;        // User rows afterwards
    int64_t localAfter;      // the local record's USN afterwards
    bool clearPosted;        // DOC_SYNC_CLEAR_FINISH_DATA reached the engine
    bool hostAsked;
  } cases[] = {
      {"sync on adopts", 100, 120, NoteControlInfo::SyncOn, false, true, "open-1:120\nother:7\n", 120, false, false},
      {"an older cloud stores the local one", 120, 100, NoteControlInfo::SyncOn, false, true,
       "open-1:120\nother:7\n", 120, false, false},
      {"switch off resets every account", 100, 120, NoteControlInfo::SyncOff, false, false, "open-1:0\nother:0\n",
       100, false, true},
      {"a tourist resets and clears", 100, 120, NoteControlInfo::Quit, true, false, "open-1:0\nother:0\n", 100,
       true, true},
      {"signed in with sync on declines", 100, 120, NoteControlInfo::SyncOff, false, true, "open-1:100\nother:7\n",
       100, false, true},
  };
  // The helper is a single shared object, so its records carry over from case to case. The loop
  // therefore sets the rows, the received messages, the recorded calls, the control state and both
  // records again each time.
  DocAccountHelper& a = DocAccountHelper::instance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cli("update User set documentUSN = 100 where userId = 'open-1'; update User set documentUSN = 7 where userId = 'other';");
    docState.Reset();
    controller.Clear();
    control->SetControl(c.state);
    SignIn(c.noteSyncOn, c.tourist);
    a.m_localUser->documentUSN = c.local;
    a.m_localUser->lastSyncTime = "2024-01-01 10:00:00.000";
    a.m_cloudUser->documentUSN = c.cloud;
    // True is returned in every case, even where the cloud's USN is declined, so it does not tell
    // that a USN was adopted.
    EXPECT_TRUE(a.UpdateUserUSN());
    EXPECT_EQ(Usns(), c.rows);
    // A reset touches the table only: the rows drop to 0 while the record in memory keeps its 100.
    EXPECT_EQ(a.m_localUser->documentUSN, c.localAfter);
    const auto ids = docState.ReceivedIds();
    EXPECT_EQ(ids.size(), c.clearPosted ? 1u : 0u);
    // EXPECT_EQ does not end the test, so the index needs its own guard against an empty list.
    if (c.clearPosted && !ids.empty()) {
      EXPECT_EQ(ids[0], DOC_SYNC_CLEAR_FINISH_DATA);
    }
    EXPECT_EQ(controller.CallCount("GetUserInfo") > 0, c.hostAsked);
  }
  // The stored row carries the pass's last sync time and page size too.
  control->SetControl(NoteControlInfo::SyncOn);
  // The last case left the local record at 100, so 130 is the larger one and is stored.
  a.m_cloudUser->documentUSN = 130;
  ASSERT_TRUE(a.UpdateUserUSN());
  // SetUp stored 'old' as the sync time, so the time found here can only have come from the record
  // in memory.
  EXPECT_EQ(Cli("select documentUSN, lastSyncTime, maxEntries from User where userId = 'open-1';"),
            "130|2024-01-01 10:00:00.000|50\n");
  EXPECT_TRUE(notetest::LogHas("user login ,close sync switch during synchronization"));
  EXPECT_TRUE(notetest::LogHas("user logout ,do usn nothing"));
}

TEST_F(DocAccountHelperTest, AFailedWriteIsFalseAndKeepsTheAdoptedUsnForTheNextOne) {
  DocAccountHelper& a = DocAccountHelper::instance();
  a.m_localUser->documentUSN = 100;
  a.m_cloudUser->documentUSN = 150;
  // Renaming the table makes the write fail but keeps its rows, so the same row can be updated
  // once the name is back.
  Cli("alter table User rename to UserAway;");
  EXPECT_FALSE(a.UpdateUserUSN());
  EXPECT_EQ(a.m_localUser->documentUSN, 150);
  EXPECT_EQ(UsageEvents("W688|10259").size(), 1u);
  Cli("alter table UserAway rename to User;");
  // Both records now hold 150. The row must be written all the same: skipping the write because
  // the USNs are equal would leave the table at 100 for good.
  EXPECT_TRUE(a.UpdateUserUSN());
  EXPECT_EQ(Cli("select documentUSN from User where userId = 'open-1';"), "150\n");
}

TEST_F(DocAccountHelperTest, HeadersFollowTheAccount) {
  DocAccountHelper& a = DocAccountHelper::instance();
  // Init takes the id and token from the account and starts a new local record with an empty
  // userId, the default time and a page size of 50.
  ASSERT_TRUE(a.Init(worker.get(), account.get()));
  auto h = a.GetHttpHeader();
  EXPECT_EQ(h, (std::map<std::string, std::string>{{"openId", "open-1"},
                                                   {"token", "tok-1"},
                                                   {"userId", ""},
                                                   {"source", "4"},
                                                   {"version", "3006000.20240321171112"}}));
  EXPECT_EQ(a.m_localUser->userId, "");
  EXPECT_EQ(a.m_localUser->lastSyncTime, "2010-6-7 00:00:00.000");
  EXPECT_EQ(a.m_localUser->maxEntries, 50);
  // The new id goes to the header and to both user records, which must agree because the local
  // userId picks the row to update.
  a.SetOpenID("open-9");
  a.SetToken("");
  h = a.GetHttpHeader();
  EXPECT_EQ(h["openId"], "open-9");
  EXPECT_EQ(h["token"], "");
  EXPECT_EQ(h.size(), 5u);
  EXPECT_EQ(a.m_localUser->userId, "open-9");
  EXPECT_EQ(a.m_cloudUser->userId, "open-9");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
