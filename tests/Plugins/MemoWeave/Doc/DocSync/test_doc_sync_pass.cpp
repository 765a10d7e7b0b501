// Whole sync passes against the stand-in: the first pass, local changes going up, the same-guid
// outcomes on disk, an edit the pass never saw, same names, the sign-out passes and the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <string>

#include "tests/Plugins/MemoWeave/support/DocPassFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::paths;
using notetest::docpaths::kCreateSync;
using notetest::docpaths::kUpdateSync;

class DocSyncPass : public notetest::DocPassFixture {};

TEST_F(DocSyncPass, FirstPassTakesEverythingAndTheNextPollNothing) {
  CloudDoc("a", "a.pdf", "alpha");
  CloudDoc("b", "Plan.docx", "bravo bytes");
  CloudDoc("r", "r.pdf", "in the bin", 0);
  StoreAccount(0, 2);  // pages of two
  ASSERT_TRUE(Poll());
  EXPECT_EQ(last.msgID, SyncService::DOC_FIRST_SYNC);
  EXPECT_EQ(WindowMessages("DOCUMENT_FIRST_SYNC").size(), 1u);
  EXPECT_EQ(Disk(), (std::map<std::string, std::string>{
                        {"a/a.pdf", "alpha"}, {"b/Plan.docx", "bravo bytes"}, {"r/r.pdf", "in the bin"}}));
  EXPECT_EQ(StoredUsn(), CloudCount());
  EXPECT_EQ(Rows("select guid, deleted, dirty, localDataStatus from Document order by guid;"),
            (std::vector<std::vector<std::string>>{{"a", "1", "0", "0"}, {"b", "1", "0", "0"}, {"r", "0", "0", "0"}}));
  EXPECT_TRUE(notetest::LogHas("DOC_FIRST_SYNC finish, Result:Succ"));

  cloud.ClearRequests();
  ASSERT_TRUE(Poll());
  EXPECT_EQ(last.msgID, SyncService::DOC_POLL_SYNC);
  EXPECT_TRUE(cloud.RequestsTo(paths::kSyncChunk).empty());
  EXPECT_TRUE(cloud.RequestsTo(paths::kDownload).empty());
  const auto events = UsageEvents("W688|10085");
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e["value"]["result"].asInt(), 1);
}

TEST_F(DocSyncPass, LocalChangesGoUpAndCloudChangesComeDown) {
  CloudDoc("c", "c.pdf", "cloud one");
  ASSERT_TRUE(Poll());
  LocalNew("n", "n.pdf", "new local");
  LocalEdit("c", "edited here");
  CloudDoc("d", "d.pdf", "from elsewhere");
  ASSERT_TRUE(Poll());
  EXPECT_EQ(cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, "n")["name"].asString(), "n.pdf");
  EXPECT_EQ(cloud.RequestsTo(kCreateSync).size(), 1u);
  EXPECT_EQ(cloud.RequestsTo(kUpdateSync).size(), 1u);
  const std::string key = cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, "c")["documentKey"].asString();
  EXPECT_EQ(cloud.FileBytes(key), "edited here");
  EXPECT_EQ(Disk()["d/d.pdf"], "from elsewhere");
  EXPECT_TRUE(Rows("select guid from Document where dirty = 1;").empty());
  EXPECT_EQ(StoredUsn(), CloudCount());

  // Nothing goes or comes twice.
  cloud.ClearRequests();
  ASSERT_TRUE(Poll());
  EXPECT_TRUE(cloud.RequestsTo(kCreateSync).empty());
  EXPECT_TRUE(cloud.RequestsTo(kUpdateSync).empty());
  EXPECT_TRUE(cloud.RequestsTo(paths::kDownload).empty());
}

TEST_F(DocSyncPass, SameGuidOutcomesOnDisk) {
  struct Case {
    const char* name;
    int localKind;   // 2 edit, 5 file changed, 3 recycled, 1 add under the cloud's guid
    int cloudKind;   // 52 changed, 53 recycled, 54 deleted
    const char* disk;  // bytes of g/g.pdf afterwards, nullptr: folder gone
    int deleted;       // g's row afterwards, -9: no row
  } cases[] = {
      {"edit against change", 2, 52, "cloud v2", 1, },
      {"file change against change", 5, 52, "cloud v2", 1},
      {"edit against recycle bin", 2, 53, "cloud v1", 0},
      {"recycled against change", 3, 52, "cloud v1", 0},
      {"edit against delete", 2, 54, nullptr, -9},
      {"file change against delete", 5, 54, nullptr, -9},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string g = "g" + std::to_string(++round), other = "o" + std::to_string(round);
    CloudDoc(g, g + ".pdf", "cloud v1");
    CloudDoc(other, other + ".pdf", "untouched " + other);
    ASSERT_TRUE(Poll());
    const auto before = Disk();
    if (c.localKind == 3)
      LocalRecycle(g);
    else
      LocalEdit(g, "local edit", c.localKind);
    if (c.cloudKind == 52) CloudDoc(g, g + ".pdf", "cloud v2");
    if (c.cloudKind == 53) CloudRemove(g, false);
    if (c.cloudKind == 54) CloudRemove(g, true);
    ASSERT_TRUE(Poll());
    EXPECT_TRUE(notetest::LogHas("find conflict guid size[1][" + g + "]"));
    auto disk = Disk();
    const std::string file = g + "/" + g + ".pdf";
    if (c.disk) {
      EXPECT_EQ(disk[file], c.disk);
    } else {
      EXPECT_EQ(disk.count(file), 0u);
    }
    disk.erase(file);
    auto expected = before;
    expected.erase(file);
    EXPECT_EQ(disk, expected);  // every other file unchanged
    const auto rows = Rows("select deleted, dirty from Document where guid = '" + g + "';");
    if (c.deleted == -9) {
      EXPECT_TRUE(rows.empty());
    } else {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], std::to_string(c.deleted));
      EXPECT_EQ(rows[0][1], "0");
    }
    EXPECT_EQ(StoredUsn(), CloudCount());
  }
}

TEST_F(DocSyncPass, AnEditThePassNeverSawIsKeptThenSettled) {
  CloudDoc("g", "g.pdf", "cloud v1");
  CloudDoc("h", "h.pdf", "other");
  ASSERT_TRUE(Poll());
  const int64_t synced = StoredUsn();
  const int64_t changeUsn = CloudDoc("g", "g.pdf", "cloud v2");
  // The user saves while the pass pages: nothing has marked the row yet.
  const std::string path = documents + "g/g.pdf";
  cloud.SetRequestLog([&path](const std::string& line) {
    if (line.find("getSyncChunk") != std::string::npos) testsupport::WriteFile(path, "saved meanwhile");
  });
  EXPECT_FALSE(Poll());
  cloud.SetRequestLog(nullptr);
  EXPECT_EQ(Disk()["g/g.pdf"], "saved meanwhile");
  EXPECT_EQ(last.response.failedDownloads, std::list<std::string>{"g"});
  EXPECT_EQ(Rows("select dirty, localDataStatus from Document where guid = 'g';"),
            (std::vector<std::vector<std::string>>{{"1", "5"}}));
  EXPECT_LT(StoredUsn(), changeUsn);
  EXPECT_GE(StoredUsn(), synced);

  // The next pass sees both sides and lets the cloud copy win, as the table says.
  ASSERT_TRUE(Poll());
  EXPECT_TRUE(notetest::LogHas("find conflict guid size[1][g]"));
  EXPECT_EQ(Disk()["g/g.pdf"], "cloud v2");
  EXPECT_EQ(Disk()["h/h.pdf"], "other");
  EXPECT_EQ(StoredUsn(), CloudCount());
  EXPECT_TRUE(cloud.RequestsTo(kUpdateSync).empty());
}

TEST_F(DocSyncPass, SameNamesAcrossGuids) {
  notetest::ScopedTimeZone tz("UTC");
  SyncService::DocConflict::SetClock([] { return 1797586205000LL; });  // 2026-12-18 09:30:05
  CloudDoc("A", "Plan.docx", "cloud plan");
  CloudDoc("Bb", "Plan.docx", "cloud bin plan", 0);
  LocalNew("B", "Plan.docx", "local plan");
  LocalNew("a", "Notes.pdf", "case differs");  // guid a is not A
  EXPECT_TRUE(Poll());
  SyncService::DocConflict::SetClock(nullptr);
  const auto disk = Disk();
  EXPECT_EQ(disk.at("A/Plan(20261218-093005).docx"), "cloud plan");
  EXPECT_EQ(disk.at("B/Plan.docx"), "local plan");
  EXPECT_EQ(disk.at("Bb/Plan.docx"), "cloud bin plan");  // recycled: no rename
  EXPECT_EQ(disk.at("a/Notes.pdf"), "case differs");
  EXPECT_EQ(cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, "B")["name"].asString(), "Plan.docx");
  // The new name goes up with the next pass.
  ASSERT_TRUE(Poll());
  EXPECT_EQ(cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, "A")["name"].asString(),
            "Plan(20261218-093005).docx");
}

TEST_F(DocSyncPass, SignOutPasses) {
  CloudDoc("s", "s.pdf", "synced");
  ASSERT_TRUE(Poll());
  const int64_t synced = StoredUsn();
  CloudDoc("late", "late.pdf", "changed elsewhere");

  // Without local changes nothing moves, and the cloud's count is not taken.
  ASSERT_TRUE(Logout());
  EXPECT_EQ(Disk().count("late/late.pdf"), 0u);
  EXPECT_EQ(StoredUsn(), synced);

  // With one, it goes up; the cloud change still waits for the next sign-in.
  LocalNew("mine", "mine.pdf", "written offline");
  ASSERT_TRUE(Logout());
  EXPECT_FALSE(cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, "mine").isNull());
  EXPECT_EQ(Disk().count("late/late.pdf"), 0u);
  EXPECT_LT(StoredUsn(), CloudCount());
  ASSERT_TRUE(Poll());
  EXPECT_EQ(Disk()["late/late.pdf"], "changed elsewhere");
  EXPECT_EQ(StoredUsn(), CloudCount());
}

TEST_F(DocSyncPass, AFailedSignOutPassRekeysItsUploads) {
  CloudDoc("s", "s.pdf", "synced");
  ASSERT_TRUE(Poll());
  LocalEdit("s", "edited offline");
  standin::cloud::CloudFault refused;
  refused.transport.status = 500;
  cloud.SetFault(kUpdateSync, refused);
  EXPECT_FALSE(Logout());
  cloud.ClearFaults();
  EXPECT_EQ(last.response.failedUploads, std::list<std::string>{"s"});
  EXPECT_TRUE(notetest::LogHas("guid :s will sync when user login "));
  const auto rows = Rows("select guid, dirty, updateSequenceNum from Document;");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][0], "s");
  EXPECT_EQ(rows[0][1], "1");
  EXPECT_EQ(rows[0][2], "-1");
  EXPECT_EQ(Disk(), (std::map<std::string, std::string>{{rows[0][0] + "/s.pdf", "edited offline"}}));
  // The next sign-in sends it as a new document.
  ASSERT_TRUE(Poll());
  const Json::Value sent = cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, rows[0][0]);
  EXPECT_EQ(cloud.FileBytes(sent["documentKey"].asString()), "edited offline");
}

TEST_F(DocSyncPass, QueueRules) {
  CloudDoc("q", "q.pdf", "queued");
  standin::cloud::CloudFault slow;
  slow.transport.delayMs = 400;
  cloud.SetFault(paths::kSyncState, slow, 1);
  SyncService::DocMgr_Msg poll(SyncService::DOC_POLL_SYNC, "");
  sync.AddToQueue(poll);
  // Two more while the first runs: one waits, the other is absorbed.
  ASSERT_TRUE(cloud.WaitForRequests(1, 5000));
  sync.AddToQueue(poll);
  sync.AddToQueue(poll);
  EXPECT_LE(sync.queue().Size(), 1u);
  ASSERT_TRUE(WaitForPasses(2));
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncState).size(), 2u);
  EXPECT_EQ(Disk()["q/q.pdf"], "queued");

  // No handler: nothing runs.
  SyncService::DocMgr_Msg other(SyncService::DOC_LOGOUT_SYNC, "");
  sync.AddToQueue(other);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(notetest::LogHas("can not find msgType :202 "));
  EXPECT_TRUE(sync.IsSyncMsg(SyncService::DOC_MQTT_POLL_SYNC));
  EXPECT_FALSE(sync.IsSyncMsg(SyncService::DOC_LOGOUT_SYNC));
}

// The sign-out pass waits for a running pass and drops the waiting one. When the user stays
// signed in with sync on (the window's sync-now), one poll follows it and brings what the
// stopped pass left; signed out, nothing follows.
class DocSyncPassOvertaken : public DocSyncPass, public ::testing::WithParamInterface<bool> {};

TEST_P(DocSyncPassOvertaken, ASignOutPassWaitsForARunningOne) {
  const bool staysSignedIn = GetParam();
  CloudDoc("w", "w.pdf", "slow");
  ASSERT_TRUE(Poll());
  CloudDoc("w2", "w2.pdf", "slower");
  standin::cloud::CloudFault slow;
  slow.transport.delayMs = 800;
  cloud.SetFault(paths::kSyncChunk, slow, 1);
  cloud.ClearRequests();
  // Whether a pass ran on the sync thread when the sign-out pass asked for the cloud's counter
  // (the second ask; the log is set before the first pass can ask).
  std::atomic<int> states{0};
  std::atomic<bool> overlapped{false};
  cloud.SetRequestLog([&](const std::string& line) {
    if (line.find(paths::kSyncState) != std::string::npos && ++states == 2) overlapped = sync.IsExistSync();
  });
  SyncService::DocMgr_Msg poll(SyncService::DOC_POLL_SYNC, "");
  sync.AddToQueue(poll);
  sync.AddToQueue(poll);
  ASSERT_TRUE(cloud.WaitForRequests(2, 5000));  // getSyncState, then the slow page
  ASSERT_TRUE(sync.IsExistSync());
  if (!staysSignedIn) control->SetControl(SyncService::NoteControlInfo::SyncOff);
  ASSERT_TRUE(Logout());
  // The stand-in may log the sign-out pass's request just after answering it.
  EXPECT_TRUE(WaitUntil([&] { return states.load() >= 2; }));
  EXPECT_FALSE(overlapped.load());
  // The waiting pass was dropped: at most the one that follows the sign-out comes after it.
  const std::size_t expected = staysSignedIn ? 3u : 2u;
  EXPECT_TRUE(WaitForPasses(expected));
  cloud.SetRequestLog(nullptr);
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncState).size(), expected);
  EXPECT_EQ(Disk().count("w2/w2.pdf"), staysSignedIn ? 1u : 0u);
  if (staysSignedIn) {
    EXPECT_EQ(StoredUsn(), CloudCount());
  }
}

INSTANTIATE_TEST_SUITE_P(SignIn, DocSyncPassOvertaken, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "StaysSignedIn" : "SignedOut");
                         });

TEST_F(DocSyncPass, TheProxyWorksThroughThePass) {
  EXPECT_EQ(SyncService::DocSyncProxy::instance().m_docSync, &sync);
  SyncService::DocSyncProxy::instance().NotifyUIRefresh("g");
  const auto refresh = WindowMessages("LOCAL_DOCUMENT_MODIFY");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(Parse(Parse(refresh[0].text)["msg"]["exdata"].asString())["documents"][0].asString(), "g");

  // A failed add rests with its action; the scan queues a pass that sends it, file and all.
  CloudDoc("s", "s.pdf", "synced");
  ASSERT_TRUE(Poll());
  LocalNew("lost", "lost.pdf", "never arrived");
  Cli("update Document set dirty = 0, localDataStatus = 21 where guid = 'lost';");
  ASSERT_TRUE(Poll());
  EXPECT_TRUE(cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, "lost").isNull());
  const std::size_t states = StateRequests();
  EXPECT_EQ(SyncService::DocSyncProxy::instance().ResetFailedData(), 1u);
  ASSERT_TRUE(WaitForPasses(states + 1));
  const Json::Value sent = cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, "lost");
  EXPECT_EQ(cloud.FileBytes(sent["documentKey"].asString()), "never arrived");
  EXPECT_EQ(StoredUsn(), CloudCount());
}

TEST_F(DocSyncPass, AFeedThatDoesNotMoveOnEndsThePass) {
  CloudDoc("s", "s.pdf", "synced");
  Json::Value stuck;
  Json::Reader().parse(R"({"updateCount":10,"chunkHighUsn":0,"type":2,"documents":[]})", stuck);
  cloud.SetFault(paths::kSyncChunk, notetest::Answer(0, stuck));
  EXPECT_FALSE(Poll());
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncChunk).size(), 1u);
  EXPECT_TRUE(notetest::LogHas("GetCloudSyncData Fail"));
  EXPECT_EQ(StoredUsn(), 0);
}

TEST_F(DocSyncPass, PushAndSwitchRules) {
  // A push with nothing local asks nothing.
  CloudDoc("p", "p.pdf", "pushed");
  ASSERT_TRUE(Poll(SyncService::DOC_MQTT_POLL_SYNC));
  EXPECT_TRUE(cloud.Requests().empty());
  EXPECT_TRUE(UsageEvents("W688|10085").empty());
  // Sync off: polls do nothing.
  control->SetControl(SyncService::NoteControlInfo::SyncOff);
  EXPECT_TRUE(Poll());
  EXPECT_TRUE(cloud.Requests().empty());
  control->SetControl(SyncService::NoteControlInfo::SyncOn);
  // A push with a local change runs the whole pass, and never as a first pass.
  LocalNew("l", "l.pdf", "local");
  ASSERT_TRUE(Poll(SyncService::DOC_MQTT_POLL_SYNC));
  EXPECT_EQ(last.msgID, SyncService::DOC_MQTT_POLL_SYNC);
  EXPECT_EQ(Disk()["p/p.pdf"], "pushed");
  EXPECT_FALSE(cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, "l").isNull());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
