// A login and the account check: its edge cases as one table with the settings row read by the
// sqlite3 program, the owner check of IsChangeAccountData, and logins, path and interval changes
// from a second thread while passes run.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::EngineFixture;
using AlbumSpace::DataSync;
using AlbumSpace::SyncCorrespond;

// Each test first calls Quiet or starts the engine with Make, then drives UserLogin directly and
// reads the result from the engine, its scheduler and the AlbumConfig table.
class DataSyncLogin : public EngineFixture {
 public:
  // An initialised engine whose loop has run its first pass and ended, so that a login's effects
  // stay as the login leaves them; the scheduler stays.
  void Quiet() {
    ASSERT_TRUE(Make());
    // A tourist start settles in DATA_SYNC_PAUSED without a pass, so waiting for a pass alone
    // would time out.
    ASSERT_TRUE(WaitUntil([&] { return passes.load() >= 1 || State() == DATA_SYNC_PAUSED; }));
    engine->Stop();
    ASSERT_TRUE(WaitUntil([&] { return !engine->threadRunning.load(); }));
    // The first pass may have started a transfer run, which outlives the loop. Its end clears
    // switchAccountState and can resume the engine, which would overwrite what the login sets.
    engine->Scheduler()->WaitForTheadTaskQuit();
  }
  // Leaves isTourist at the struct's default; EdgeCases expects LoginInfo to report no tourist
  // even after a tourist start.
  static stLoginInfo Login(const std::string& openId, const std::string& token, int albumSyncOn,
                           const std::string& storage) {
    stLoginInfo login;
    login.openId = openId;
    login.token = token;
    login.albumSyncOn = albumSyncOn;
    login.storageDir = storage;
    return login;
  }
};

// 40 and 9 differ from both 0 and -1, so a kept version, a reset one and a fresh row can be told
// apart.
const char* const kStoredRow =
    "insert into AlbumConfig(MetaLocalVersion, FolderLocalVersion, DbCurVersion, OpenId) values (40, 9, 2, "
    "'engine-user-1');";

// The fields up to noSpaceBefore set up the start and the login; the rest is the expected outcome.
struct LoginCase {
  const char* name;
  const char* seed;     // the settings row before the engine starts (nullptr: none)
  bool recordTourist;   // the host's record at start
  bool recordSyncOn;
  const char* openId;   // the login
  int albumSyncOn;
  bool noSpaceBefore;
  // Afterwards.
  int switchState;
  SyncStatusEnum state;
  const char* row;  // MetaLocalVersion|FolderLocalVersion|DbCurVersion|OpenId
  // What the engine reports, kept apart from the row because they can differ: the fresh row after
  // a tourist start holds -1|-1 while the engine answers 0 and 0.
  long long metaVersion, folderVersion;
  const char* logLine;  // nullptr: none checked
};

// The versions survive only if the same account had sync on before, or if the login leaves sync
// off. Turning sync on again, or switching to another account with sync on, resets 40|9 to 0|0. A
// switch leaves the old OpenId in the row and only requests the change.
TEST_F(DataSyncLogin, EdgeCases) {
  const std::vector<LoginCase> cases = {
      {"same account, on before and now", kStoredRow, false, true, "engine-user-1", 1, false, 0, DATA_SYNC_RESUMED,
       "40|9|2|engine-user-1", 40, 9, "[login] begin sync..."},
      {"same account, off before, on now", kStoredRow, false, false, "engine-user-1", 1, false, 0, DATA_SYNC_RESUMED,
       "0|0|2|engine-user-1", 0, 0, "[login] lastSyncOn[0]"},
      {"another account, on", kStoredRow, false, true, "engine-user-2", 1, false, SyncCorrespond::kSwitchRequested,
       DATA_SYNC_RESUMED, "0|0|2|engine-user-1", 0, 0, "enter SwitchSccount..."},
      {"another account, off", kStoredRow, false, true, "engine-user-2", 0, false, 0, DATA_SYNC_PAUSING,
       "40|9|2|engine-user-1", 40, 9, "[login] pause"},
      {"album switch 2 counts as off", kStoredRow, false, true, "engine-user-2", 2, false, 0, DATA_SYNC_PAUSING,
       "40|9|2|engine-user-1", 40, 9, "[login] pause"},
      {"first login after a tourist start, no row yet", nullptr, true, true, "engine-user-2", 1, false, 0,
       DATA_SYNC_RESUMED, "-1|-1|2|engine-user-2", 0, 0, nullptr},
      {"the no-space mark is cleared", kStoredRow, false, true, "engine-user-1", 1, true, 0, DATA_SYNC_RESUMED,
       "40|9|2|engine-user-1", 40, 9, " SetUserNoSpace false"},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    engine.reset();
    // Quiet accepts passes >= 1, so a count left from the previous case would end its wait at
    // once.
    passes = 0;
    dbDir = testsupport::MakeTempDir("album-db");
    dbPath = dbDir + "/AlbumSync.db";
    user.databaseDir = dbDir;
    user.isTourist = c.recordTourist;
    user.openId = c.recordTourist ? "" : albumtest::kEngineOpenId;
    user.albumSyncOn = c.recordSyncOn;
    host.SetUserInfo(user, true);
    // The row must be there before Quiet starts the engine, which reads its versions from it.
    if (c.seed) SeedStore(c.seed);
    Quiet();
    // Set after Quiet, so nothing in the start or the first pass can touch the mark before the
    // login does.
    if (c.noSpaceBefore) engine->Scheduler()->userNoSpace = true;
    const std::string storage = testsupport::MakeTempDir("album-login-storage");
    stLoginInfo login = Login(c.openId, albumtest::kOtherToken, c.albumSyncOn, storage);
    const std::size_t mark = LogMark();
    engine->UserLogin(login);

    EXPECT_EQ(engine->Scheduler()->switchAccountState.load(), c.switchState);
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(Sql("select MetaLocalVersion, FolderLocalVersion, DbCurVersion, OpenId from AlbumConfig;"),
              std::string(c.row) + "\n");
    EXPECT_EQ(engine->MetaLocalVersion(), c.metaVersion);
    EXPECT_EQ(engine->FolderLocalVersion(), c.folderVersion);
    const stLoginInfo now = engine->LoginInfo();
    // The login in memory changes at once, even where the stored row still names the previous
    // owner.
    EXPECT_EQ(now.openId, c.openId);
    EXPECT_EQ(now.token, albumtest::kOtherToken);
    EXPECT_EQ(now.albumSyncOn, c.albumSyncOn);
    EXPECT_FALSE(now.isTourist);
    // Both flags are expected in every case, including the logins that pause the engine.
    EXPECT_TRUE(engine->firstPassFlag.load());
    EXPECT_TRUE(engine->albumNumberReportFlag.load());
    EXPECT_FALSE(engine->Scheduler()->userNoSpace.load());
    EXPECT_EQ(engine->AlbumDir(), storage + "/Album");
    if (c.logLine) {
      EXPECT_TRUE(LogHasSince(mark, c.logLine)) << c.logLine;
    }
    // The engine's cloud client now asks as the new login.
    album.ClearRequests();
    engine->GetServerTime();
    const auto requests = album.RequestsTo(standin::cloud::albumpaths::kGetCfg);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("openId"), c.openId);
    engine.reset();
  }
}

TEST_F(DataSyncLogin, ALoginClearsARefusedTokenOfTheEngineClient) {
  Quiet();
  // The loop tests use the same code for an expired token. The loop is already stopped, so no pass
  // can change the client's state before the checks.
  engine->CloudClient()->SetServerCode(20005);
  EXPECT_FALSE(engine->CloudClient()->CheckNetandRetCode());
  stLoginInfo login = Login(albumtest::kEngineOpenId, albumtest::kEngineToken, 1, storageDir);
  engine->UserLogin(login);
  EXPECT_TRUE(engine->CloudClient()->CheckNetandRetCode());
}

TEST_F(DataSyncLogin, IsChangeAccountDataComparesTheStoredOwnerExactly) {
  Quiet();
  struct Row {
    const char* stored;  // nullptr: no row
    const char* openId;
    bool changed;
  };
  // No row, an empty owner, "visitor" and an empty openId all count as unchanged. Otherwise case
  // matters: "Visitor" and "Engine-User-1" are foreign owners.
  const std::vector<Row> rows = {
      {nullptr, "engine-user-1", false},       {"visitor", "engine-user-1", false},
      {"Visitor", "engine-user-1", true},      {"Engine-User-1", "engine-user-1", true},
      {"engine-user-1", "engine-user-1", false}, {"engine-user-1", "", false},
      {"", "engine-user-1", false},            {"engine-user-2", "engine-user-1", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.stored ? r.stored : "(no row)") + " / " + r.openId);
    // The engine's start has left a row of its own, which would otherwise be compared too.
    Sql("delete from AlbumConfig;");
    if (r.stored) Sql(std::string("insert into AlbumConfig(DbCurVersion, OpenId) values (2, '") + r.stored + "');");
    const std::string before = Config();
    EXPECT_EQ(engine->IsChangeAccountData(r.openId), r.changed);
    EXPECT_EQ(Config(), before);  // it writes nothing
  }
}

TEST_F(DataSyncLogin, LoginsPathAndIntervalChangesFromAnotherThreadWhilePassesRun) {
  host.SetLoopTime(0);
  waits.pollFloor = std::chrono::milliseconds(5);
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  const std::string otherStorage = testsupport::MakeTempDir("album-storage-2");
  std::atomic<bool> done{false};
  // Reads the state that the logins replace, while the loop uses it as well. It holds references
  // to engine and done, so it must be joined before the engine is reset.
  std::thread reader([&] {
    while (!done) {
      AlbumSpace::stDataSyncState s;
      engine->GetDataSyncState(s);
      (void)engine->LoginInfo();
      (void)engine->AlbumDir();
      (void)engine->IsFullSync();
      std::this_thread::yield();
    }
  });
  const int before = passes.load();
  for (int i = 0; i < 12; ++i) {
    // Rounds 1, 4, 7 and 10 log in as the other account. The last round, 11, gives 11 % 3 == 2, so
    // the engine account is the one expected at the end.
    const bool other = i % 3 == 1;
    stLoginInfo login = Login(other ? albumtest::kOtherOpenId : albumtest::kEngineOpenId,
                              other ? albumtest::kOtherToken : albumtest::kEngineToken, 1,
                              i % 2 ? otherStorage : storageDir);
    engine->UserLogin(login);
    // Picks the directory the login just above did not use, so the path moves twice in a round.
    engine->UpdateUserDir(i % 2 ? storageDir : otherStorage);
    engine->ModifyLoopTime(i % 2);
    engine->NotifySync();
    const int seen = passes.load();
    // Pausing or paused also ends the wait, because an account switch pauses the engine and a
    // further pass may not come at once.
    ASSERT_TRUE(WaitUntil([&] { return passes.load() > seen || State() == DATA_SYNC_PAUSING ||
                                       State() == DATA_SYNC_PAUSED; }));
  }
  done = true;
  reader.join();
  EXPECT_GT(passes.load(), before);
  EXPECT_EQ(engine->LoginInfo().openId, albumtest::kEngineOpenId);
  // Ends the engine before the log is read, so the lines it writes while stopping are searched
  // too.
  engine.reset();
  // No login token of any test reached the album log.
  const std::string log = albumtest::AlbumLogText();
  for (const char* token : {albumtest::kEngineToken, albumtest::kOtherToken, "tourist-SECRET-token"})
    EXPECT_EQ(log.find(token), std::string::npos) << token;
  // Also catches a shortened token that the whole-string search would miss, as long as this part
  // remains.
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
