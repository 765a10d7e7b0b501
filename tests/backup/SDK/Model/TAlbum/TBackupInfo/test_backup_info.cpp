// The backup progress and state: the Backup row through a real index, the counters, the end of a
// job, the "AlbumBackupInfo" texts the host receives, and progress asked from another thread.
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/SDK/Common/Clock.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackupInfo.h"
#include "backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.h"
#include "tests/backup/SDK/VaultDbSupport.h"
#include "tests/backup/SDK/VaultTestSupport.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace TBackup;
using vaulttest::Cli;
using vaulttest::Has;

// Guards g_messages only. g_reenter is read without it, so a test must set that pointer before it
// starts a thread that can reach Record.
std::mutex g_lock;
std::vector<std::string> g_messages;
// The state object Record calls back into, or null for none. It points at a local of the test
// body, which is why TearDown clears it before another test can send a message.
BackupInfo* g_reenter = nullptr;

// Snapshot is called before g_lock is taken and while the sender is still inside its callback. If
// BackupInfo held a non-recursive lock there that Snapshot also needs, the threaded test would
// hang here.
void Record(std::string text) {
  // the host may call back into the library from its callback
  if (g_reenter) g_reenter->Snapshot();
  std::lock_guard<std::mutex> guard(g_lock);
  g_messages.push_back(std::move(text));
}

// Swapping leaves the collector empty, so each check sees just the messages sent since the
// previous Take.
std::vector<std::string> Take() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<std::string> out;
  out.swap(g_messages);
  return out;
}

// The message is JSON inside JSON: after the "msg:" prefix comes an outer object whose "payload"
// member is a string that has to be parsed a second time. EXPECT is used because gtest's ASSERT
// macros need a function returning void; after a failure the caller still gets a value, possibly a
// null one.
Json::Value Payload(const std::string& message) {
  const std::string prefix = "msg:";
  EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  Json::Value outer, payload;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string errs;
  const std::string body = message.substr(prefix.size());
  EXPECT_TRUE(r->parse(body.data(), body.data() + body.size(), &outer, &errs)) << message;
  EXPECT_EQ(outer["name"].asString(), "AlbumBackupInfo");
  const std::string inner = outer["payload"].asString();
  EXPECT_TRUE(r->parse(inner.data(), inner.data() + inner.size(), &payload, &errs)) << inner;
  return payload;
}

// Gives each test its own device folder and a real index below it. Tests change the state through
// BackupInfo and TAlbumDB, then read "file" with the sqlite3 program, so a row is also checked
// without the library's own readers.
class BackupState : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    vaulttest::LogPath();
    ASSERT_TRUE(db.Init());
    device = testsupport::MakeTempDir("state") + "/dev";
    file = device + "/.database/.albumBackup";
    ASSERT_TRUE(db.Config(Path(device), err)) << err;
    // The collector is shared by the whole process, so messages left over from an earlier test are
    // dropped here.
    Take();
  }
  void TearDown() override { g_reenter = nullptr; }
  // A state object after the first configuration of a device.
  void Start(BackupInfo& info, const std::string& name) {
    info.Init(name, &db, &Record);
    info.CheckFirstTimeBackup(err);
    // Drops whatever the first configuration sent, so that a test counts only its own messages.
    Take();
  }
  TAlbumDB db;
  std::string device, file, err;
};

TEST_F(BackupState, NewDeviceGetsARowAndALaterLoadReadsIt) {
  // The two clock readings enclose Init alone. StartTime must lie between them, so it has to be
  // stamped there and not later in CheckFirstTimeBackup.
  const std::int64_t before = NowMs();
  BackupInfo info;
  info.Init("Bob's \xE6\x89\x8B\xE6\x9C\xBA", &db, &Record);
  const std::int64_t after = NowMs();
  ASSERT_TRUE(info.CheckFirstTimeBackup(err)) << err;
  // The name carries a quote and UTF-8 to exercise quoting on the way into the row. OpenID and
  // ErrMsg start as one blank, not empty, and the comparison StartTime = EndTime prints as 1.
  const std::string row = Cli(file, "select DeviceName, OpenID, length(Uuid), Status, IsFinish, StartTime = EndTime, "
                                    "ErrMsg, LastBackupTime from Backup;");
  EXPECT_EQ(row, "Bob's \xE6\x89\x8B\xE6\x9C\xBA| |32|0|0|1| |0\n");
  const BackupEntity e = info.Snapshot();
  EXPECT_GE(e.StartTime, before);
  EXPECT_LE(e.StartTime, after);
  // Together with the length of 32 read above, this fixes the format: lower-case hex digits
  // without dashes.
  EXPECT_EQ(e.Uuid.find_first_not_of("0123456789abcdef"), std::string::npos);

  // a finished backup, then the library loaded again
  info.AddCountBackedup(1);
  info.StartBackup();
  info.SuccessfullyBackupOne(1, true, true, false);
  info.EndBackup(true, 0, "", false);
  ASSERT_TRUE(info.UpdateLocalBackupInfo(err)) << err;
  // A second object with the same device name must find the stored row. The equal Uuid and the row
  // count of 1 show that it was loaded and not inserted again.
  BackupInfo reloaded;
  reloaded.Init("Bob's \xE6\x89\x8B\xE6\x9C\xBA", &db, &Record);
  ASSERT_TRUE(reloaded.CheckFirstTimeBackup(err));
  const BackupEntity r = reloaded.Snapshot();
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.HasBackupCnt, 1);  // the stored counters until the next run
  EXPECT_EQ(r.Uuid, e.Uuid);
  EXPECT_EQ(Cli(file, "select count(*) from Backup;"), "1\n");
}

// The steps form one sequence, each starting from the counters the previous one left, so they
// cannot be reordered. An add returns true only for an id not seen before. "saved 1" returns false
// because 1 was already pending, yet it lifts the saved count from 1 to 2 and leaves the total at
// 3. "404 for 2" lowers the pending count from 2 to 1 but not the total. A cap lowers only
// counters above it: at 2 the total goes from 3 to 2 while 1 and 2 stay.
TEST_F(BackupState, CountersFollowTheIdSets) {
  BackupInfo info;
  Start(info, "d");
  struct Step {
    const char* what;
    std::function<bool()> call;
    bool result;
    int un, has, total;
  } steps[] = {
      {"pending 1", [&] { return info.AddCountBackedup(1); }, true, 1, 0, 1},
      {"pending 1 again", [&] { return info.AddCountBackedup(1); }, false, 1, 0, 1},
      {"pending 2", [&] { return info.AddCountBackedup(2); }, true, 2, 0, 2},
      {"saved 3", [&] { return info.AddCountDotBackedup(3); }, true, 2, 1, 3},
      {"saved 3 again", [&] { return info.AddCountDotBackedup(3); }, false, 2, 1, 3},
      {"saved 1 (already seen)", [&] { return info.AddCountDotBackedup(1); }, false, 2, 2, 3},
      {"404 for 2", [&] { return info.SubtractOneTotal(2); }, true, 1, 2, 3},
      {"404 for 9", [&] { return info.SubtractOneTotal(9); }, false, 1, 2, 3},
      {"cap at 2", [&] { info.ResetBackupTotal(2); return true; }, true, 1, 2, 2},
      {"cap at 0", [&] { info.ResetBackupTotal(0); return true; }, true, 0, 0, 0},
  };
  for (auto& s : steps) {
    EXPECT_EQ(s.call(), s.result) << s.what;
    const BackupEntity e = info.Snapshot();
    EXPECT_EQ(e.UnBackupCnt, s.un) << s.what;
    EXPECT_EQ(e.HasBackupCnt, s.has) << s.what;
    EXPECT_EQ(e.TotalFileCnt, s.total) << s.what;
    // Status is already 2 after the first counted id, before any StartBackup.
    EXPECT_EQ(e.Status, 2) << s.what;
  }
  EXPECT_TRUE(Take().empty());  // counting sends nothing
  info.ResetNumber();
  const BackupEntity e = info.Snapshot();
  EXPECT_EQ(e.UnBackupCnt + e.HasBackupCnt + e.TotalFileCnt + e.backupIndex, 0);
  EXPECT_FALSE(info.IsNeedBackup());
  EXPECT_TRUE(info.AddCountBackedup(1));  // the sets were emptied too
}

TEST_F(BackupState, DownloadsMoveItemsAndTheIndexStopsAtThePendingCount) {
  BackupInfo info;
  Start(info, "d");
  info.ResetNumber();
  for (int id = 1; id <= 10; ++id) info.AddCountBackedup(id);
  // The starting point is now 10 pending, 1 saved and 11 in total.
  info.AddCountDotBackedup(100);
  ASSERT_TRUE(info.StartBackup());
  auto msgs = Take();
  // StartBackup sends two messages in a fixed order, status 3 first and then status 2.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(Payload(msgs[0])["status"].asInt(), 3);
  EXPECT_EQ(Payload(msgs[1])["status"].asInt(), 2);
  EXPECT_TRUE(info.IsNeedBackup());

  // With the second argument false no counter moves, but the host still gets one message.
  info.SuccessfullyBackupOne(1, false, true, false);  // not downloaded
  msgs = Take();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(Payload(msgs[0])["unBackupCount"].asInt(), 10);
  EXPECT_EQ(Payload(msgs[0])["backupIndex"].asInt(), 0);
  // Only id 4 passes true as the last argument, and isDownloadThumb is still true after ids 5 to
  // 10 passed false, so a later call does not clear the flag. The saved count goes from 1 to 11.
  for (int id = 1; id <= 10; ++id) info.SuccessfullyBackupOne(id, true, true, id == 4);
  BackupEntity e = info.Snapshot();
  EXPECT_EQ(e.backupIndex, 10);
  EXPECT_EQ(e.UnBackupCnt, 0);
  EXPECT_EQ(e.HasBackupCnt, 11);
  EXPECT_TRUE(e.isDownloadThumb);
  info.AddCountBackedup(200);  // seen after the download phase began
  // Id 200 raises the saved count to 12, but the index stays at 10, the number pending when
  // StartBackup ran.
  info.SuccessfullyBackupOne(200, true, true, false);
  e = info.Snapshot();
  EXPECT_EQ(e.backupIndex, 10);
  EXPECT_EQ(e.HasBackupCnt, 12);
  // Ten messages from the loop and one for id 200; AddCountBackedup adds none.
  EXPECT_EQ(Take().size(), 11u);
  EXPECT_FALSE(info.IsNeedBackup());
}

TEST_F(BackupState, EndOfJobOutcomes) {
  // hostStatus is what the message says, with -1 for no message at all, and storedFinish is the
  // IsFinish expected in memory and in the row. Code 1000 depends on the rest of the case: with
  // nothing pending it is reported as success with code 0, with 3 pending it gives status 1 on a
  // later backup, and on a first backup it gives 0 and leaves IsFinish at 0. When succeeded is
  // true, the 1010 passed in is replaced by 0 and the text by a blank.
  struct Case {
    const char* name;
    int pending;
    bool firstTime, succeeded;
    int code;
    bool cancelled;
    int hostStatus, hostCode;
    std::string hostMsg;
    int storedFinish;
  } cases[] = {
      {"nothing pending", 0, true, false, 0, false, 4, 0, " ", 1},
      {"nothing pending, switch off", 0, false, false, 1000, false, 4, 0, " ", 1},
      // A failed run is reported as failed even when nothing was counted as pending.
      {"nothing pending, album list failed", 0, false, false, 1003, false, 10, 1003, "no list", 1},
      {"nothing pending, download failed", 0, true, false, 1010, false, 10, 1010, "cut", 1},
      {"succeeded", 3, false, true, 1010, false, 4, 0, " ", 1},
      {"failed", 3, false, false, 1010, false, 10, 1010, "disk's full", 1},
      {"switch off, later backup", 3, false, false, 1000, false, 1, 1000, "off", 1},
      {"switch off, first backup", 3, true, false, 1000, false, 0, 1000, "off", 0},
      {"cancelled", 3, false, false, 1010, true, -1, 0, "", 1},
  };
  for (const auto& c : cases) {
    BackupInfo info;
    // The case name serves as the device name, so each case gets its own row in the shared index
    // and the read at the end cannot pick up another case's result.
    Start(info, c.name);
    // Set after Start, so that the case's value is the one in force when EndBackup runs.
    info.SetFirstTimeBackupFlag(c.firstTime);
    info.ResetNumber();
    for (int id = 0; id < c.pending; ++id) info.AddCountBackedup(id);
    Take();
    const std::int64_t before = NowMs();
    EXPECT_TRUE(info.EndBackup(c.succeeded, c.code, c.hostMsg.empty() ? "x" : c.hostMsg, c.cancelled));
    const auto msgs = Take();
    if (c.hostStatus < 0) {
      EXPECT_TRUE(msgs.empty()) << c.name;
    } else {
      ASSERT_EQ(msgs.size(), 1u) << c.name;
      const Json::Value p = Payload(msgs[0]);
      EXPECT_EQ(p["status"].asInt(), c.hostStatus) << c.name;
      EXPECT_EQ(p["errorCode"].asInt(), c.hostCode) << c.name;
      EXPECT_EQ(p["errorMsg"].asString(), c.hostMsg) << c.name;
    }
    const BackupEntity e = info.Snapshot();
    // The status told to the host is not the one kept: a run reported as 4, 10 or 0 is still held
    // and stored as 1.
    EXPECT_EQ(e.Status, 1) << c.name;
    EXPECT_EQ(e.IsFinish, c.storedFinish) << c.name;
    EXPECT_GE(e.EndTime, before) << c.name;
    EXPECT_EQ(e.LastBackupTime, static_cast<std::uint64_t>(e.EndTime)) << c.name;
    ASSERT_TRUE(info.UpdateLocalBackupInfo(err)) << err;
    BackupEntity stored;
    ASSERT_TRUE(db.GetBackupByDeviceName(c.name, &stored, err));
    EXPECT_EQ(stored.Status, 1) << c.name;
    EXPECT_EQ(stored.IsFinish, c.storedFinish) << c.name;
    EXPECT_EQ(stored.LastBackupTime, e.LastBackupTime) << c.name;
  }
}

TEST_F(BackupState, PayloadIsSortedCompactJsonAndClampsSavedCount) {
  BackupInfo info;
  Start(info, "Dev \"q\" \xE6\x89\x8B");
  info.ResetNumber();
  for (int id = 0; id < 12; ++id) info.AddCountDotBackedup(id);
  // The counters fall from 12 to 10 while the sets still hold twelve ids. The next count is taken
  // from the sets again and therefore gives 13, not 11.
  info.ResetBackupTotal(10);  // lowers the counters, not the sets
  EXPECT_EQ(info.Snapshot().HasBackupCnt, 10);
  info.AddCountDotBackedup(50);  // 13 saved of 13 seen
  info.AddCountBackedup(60);     // 14 seen
  info.StartBackup();
  Take();
  // These three downloads bring the saved ids from 13 to 16, while 61 and 62 do not raise the 14
  // seen.
  info.SuccessfullyBackupOne(60, true, true, false);
  info.SuccessfullyBackupOne(61, true, true, false);  // saved though never counted as seen
  info.SuccessfullyBackupOne(62, true, true, false);
  info.NotifySDK();
  const auto msgs = Take();
  ASSERT_FALSE(msgs.empty());
  const std::string& last = msgs.back();
  // Skips the four characters of "msg:".
  const std::string body = last.substr(4);
  Json::Value outer;
  Json::Reader().parse(body, outer);
  const std::string payload = outer["payload"].asString();
  // Python writes the same data again with sorted keys, no spaces and unescaped UTF-8. The payload
  // has to match it byte for byte, so key order, spacing and escaping are all covered.
  const std::string canonical = vaulttest::Python(
      "import json,sys; d=json.loads(sys.stdin.read()); "
      "sys.stdout.write(json.dumps(d, sort_keys=True, separators=(',',':'), ensure_ascii=False))",
      payload);
  EXPECT_EQ(payload, canonical);
  const Json::Value p = Payload(last);
  EXPECT_EQ(p["totalFileCount"].asInt(), 14);
  EXPECT_EQ(p["hasBackupCount"].asInt(), 14);  // 16 saved, shown (and kept) as the 14 seen
  EXPECT_EQ(info.Snapshot().HasBackupCnt, 14);
  EXPECT_EQ(p["deviceName"].asString(), "Dev \"q\" \xE6\x89\x8B");
  // A field added to or dropped from the message must change this number too.
  EXPECT_EQ(p.getMemberNames().size(), 10u);
  EXPECT_TRUE(p["lastBackupTime"].isIntegral());
  EXPECT_TRUE(p["isDownloadThumb"].isBool());
  ASSERT_TRUE(info.UpdateLocalBackupInfo(err));
  EXPECT_EQ(Cli(file, "select HasBackupCnt, TotalFileCnt from Backup where DeviceName like 'Dev%';"), "14|14\n");

  BackupInfo silent;  // no callback before Init
  silent.NotifySDK();
  EXPECT_TRUE(Take().empty());
}

TEST_F(BackupState, RowIsStoredAfterAFailedFirstInsert) {
  // The trigger makes SQLite refuse inserts into Backup with a known text, which can then be
  // looked for in err.
  Cli(file, "CREATE TRIGGER refuse BEFORE INSERT ON Backup BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  BackupInfo info;
  info.Init("late", &db, &Record);
  const auto mark = vaulttest::LogMark();
  EXPECT_FALSE(info.CheckFirstTimeBackup(err));
  EXPECT_TRUE(Has(err, "refused")) << err;
  EXPECT_TRUE(Has(vaulttest::LogSince(mark), "insertion failure:late"));
  EXPECT_EQ(Cli(file, "select count(*) from Backup;"), "0\n");
  std::string e;
  EXPECT_FALSE(info.UpdateLocalBackupInfo(e));  // still refused: reported, state kept
  EXPECT_TRUE(Has(vaulttest::LogSince(mark), "failed to write to the local database"));
  Cli(file, "DROP TRIGGER refuse;");
  info.AddCountBackedup(5);
  info.EndBackup(false, 1010, "it's gone", false);
  // There is still no row, so this call has to insert one, and it must carry the state gathered
  // since the refusal: one pending id and the failed end.
  ASSERT_TRUE(info.UpdateLocalBackupInfo(e)) << e;
  EXPECT_EQ(Cli(file, "select DeviceName, Status, ErrCode, ErrMsg, UnBackupCnt from Backup;"),
            "late|1|1010|it's gone|1\n");
  ASSERT_TRUE(info.UpdateLocalBackupInfo(e));
  EXPECT_EQ(Cli(file, "select count(*) from Backup;"), "1\n");  // updated, not inserted again
}

TEST_F(BackupState, ProgressFromAnotherThreadWhileTheJobCounts) {
  BackupInfo info;
  Start(info, "d");
  // Must come before the host thread starts, because Record reads the pointer without a lock.
  g_reenter = &info;
  info.ResetNumber();
  std::atomic<bool> done{false};
  std::thread host([&] {
    while (!done.load()) info.NotifySDK();
  });
  constexpr int kItems = 2000;
  for (int id = 0; id < kItems; ++id) info.AddCountBackedup(id);
  info.StartBackup();
  for (int id = 0; id < kItems; ++id) info.SuccessfullyBackupOne(id, true, true, false);
  // Has to precede the join, since the host thread's loop ends only on this flag.
  done = true;
  host.join();
  // With the other thread gone, this message is sure to be the last one recorded and to show the
  // final counters.
  info.NotifySDK();
  const auto msgs = Take();
  // Each of the 2000 downloads sends one message; StartBackup and the host thread add more.
  ASSERT_GE(msgs.size(), static_cast<std::size_t>(kItems));
  for (const auto& m : msgs) {
    const Json::Value p = Payload(m);
    // every message is one consistent state
    EXPECT_LE(p["hasBackupCount"].asInt(), p["totalFileCount"].asInt());
    // Holds because this test uses no cap and no 404: a download moves one id from pending to
    // saved, for example 500 + 1500 = 2000. Counters read at different moments would break the
    // sum.
    EXPECT_EQ(p["hasBackupCount"].asInt() + p["unBackupCount"].asInt(), p["totalFileCount"].asInt() )
        << m;
  }
  const Json::Value last = Payload(msgs.back());
  EXPECT_EQ(last["backupIndex"].asInt(), kItems);
  EXPECT_EQ(last["unBackupCount"].asInt(), 0);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
