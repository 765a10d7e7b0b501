// The sync engine's account, clearing and check commands over prepared stores, and a sign-out on
// the host's thread against a pass that is still downloading.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/MsgName.h"
#include "tests/Plugins/AgendaWeave/support/EngineFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::EngineFixture;
using calendartest::ParseDoc;
using calendartest::TaskText;
namespace calpaths = standin::cloud::calendarpaths;

struct JoinedThread {
  std::thread thread;
  ~JoinedThread() {
    if (thread.joinable()) thread.join();
  }
};

class DataSyncCommandsTest : public EngineFixture {
 protected:
  struct Store {
    int64_t synced, untracked, note, master, exception;
  };

  // A synced event, an event never tracked, a note's event, and a recurring series whose
  // exception waits for upload.
  Store Prepare() {
    Store s{};
    s.synced = AddEvent("synced");
    s.master = AddEvent("master");
    EXPECT_TRUE(engine->SyncWorker());
    const std::string masterGuid = Value("SELECT guid FROM Sync WHERE dataClass = 20 AND CAST(tableId AS INTEGER) = " +
                                         std::to_string(s.master) + ";");
    EXPECT_NE(masterGuid, "");
    s.exception = AddEvent("exception");
    Sql("UPDATE Events SET originalSyncId = '" + masterGuid + "' WHERE _id = " + std::to_string(s.exception) + ";");
    s.note = AddEvent("note");
    Sql("UPDATE Events SET noteGuid = 'n-1' WHERE _id = " + std::to_string(s.note) + ";");
    Sql("INSERT INTO Events (calendar_id, title, dtStart, dtEnd) VALUES (1, 'untracked', 1, 2);");
    s.untracked = std::stoll(Value("SELECT MAX(_id) FROM Events;"));
    return s;
  }

  // A new store and account, with an engine and instance builder over it.
  void Renew(const std::string& openId) {
    engine.reset();
    NewWorld(openId);
    builder = std::make_unique<Calendar::ReminderUpdate>(*db, Calendar::ReminderUpdate::kPeriodMs);
    engine = NewEngine();
  }

  bool EventKept(int64_t id) { return Value("SELECT COUNT(*) FROM Events WHERE _id = " + std::to_string(id) + ";") == "1"; }
};

// The three clearings over one prepared store each: what goes, what stays, the client's user,
// the stored version, the dropped tasks and the reply.
TEST_F(DataSyncCommandsTest, ClearingsDeleteWhatTheirKindAsks) {
  enum Kind { kLogoff, kSyncedOnly, kChangeAccount };
  struct Row {
    Kind kind;
    std::string reply;
    bool untrackedGone;
    bool userCleared;
    bool versionReset;
  };
  const std::vector<Row> rows = {
      {kLogoff, SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON, true, true, true},
      {kSyncedOnly, SyncCheckMsg::FINISH_CLEAR_SYNCED_DATA_COMMON, false, true, false},
      {kChangeAccount, SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    Renew("clear-" + std::to_string(row.kind));
    const Store s = Prepare();
    Sql("UPDATE Config SET ex1 = '7';");
    engine->syncSwitch = true;
    for (int i = 0; i < 10; ++i) engine->AddTaskWithoutCheck(TaskText(CallendarMsg::ENTER_CUR_PAGE));
    host.Clear();
    SystemTool::IO::JsonDocument task = ParseDoc(TaskText(SyncCheckMsg::CONFIRM_LOGOUT));
    if (row.kind == kLogoff) engine->UserLogoff(task);
    if (row.kind == kSyncedOnly) engine->ClearSyncedLocalData(task);
    if (row.kind == kChangeAccount) engine->ChangeAccountClearSyncedData(task);

    EXPECT_FALSE(EventKept(s.synced));
    EXPECT_TRUE(EventKept(s.master));
    EXPECT_TRUE(EventKept(s.exception));
    EXPECT_EQ(EventKept(s.untracked), !row.untrackedGone);
    EXPECT_EQ(EventKept(s.note), !row.untrackedGone);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Sync WHERE dataClass = 10 AND localStatus = 0 AND guid IS NOT NULL;"), "0");
    EXPECT_FALSE(engine->syncSwitch);
    EXPECT_EQ(engine->WaitingTasks(), 0u);
    EXPECT_EQ(http.GetUserStatus(), !row.userCleared);
    EXPECT_EQ(StoredVersion() == "0", row.versionReset);
    const Json::Value reply = WaitReply(row.reply, 0);
    EXPECT_EQ(reply["msg"]["resCode"].asInt(), 0);
    EXPECT_EQ(host.MessageCount(), 1u);
  }
}

// A sign-out with nothing synced runs no batch but still resets and replies; the synced-only
// clearing runs its empty batch.
TEST_F(DataSyncCommandsTest, ClearingWithNothingSyncedStillRepliesAndResets) {
  SystemTool::IO::JsonDocument task = ParseDoc("{}");
  engine->UserLogoff(task);
  EXPECT_FALSE(WaitReply(SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON, 0).isNull());
  EXPECT_EQ(StoredVersion(), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Sync WHERE dataClass = 10 AND localStatus = 1 AND guid IS NULL;"), "5");
  engine->ClearSyncedLocalData(task);
  EXPECT_FALSE(WaitReply(SyncCheckMsg::FINISH_CLEAR_SYNCED_DATA_COMMON, 0).isNull());
}

// A deletion the database refuses is reported with 102 and the database's text, and no row goes.
TEST_F(DataSyncCommandsTest, RefusedDeletionRepliesWithTheDatabaseFailure) {
  const int64_t event = AddEvent("kept");
  ASSERT_TRUE(engine->SyncWorker());
  Sql("CREATE TRIGGER refuse BEFORE DELETE ON Sync BEGIN SELECT RAISE(ABORT, 'deletion refused'); END;");
  SystemTool::IO::JsonDocument task = ParseDoc("{}");
  engine->UserLogoff(task);
  const Json::Value reply = WaitReply(SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON, 0);
  EXPECT_EQ(reply["msg"]["resCode"].asInt(), DataSync::kDatabaseFailure);
  EXPECT_NE(reply["msg"]["resMsg"].asString().find("deletion refused"), std::string::npos);
  EXPECT_TRUE(EventKept(event));
  calendartest::ExpectLogged("Delete calendar data failed");
}

// Every answer of the local-data checks.
TEST_F(DataSyncCommandsTest, CheckAnswers) {
  struct Row {
    const char* name;
    std::string storedOpenId;
    std::string exdata;
    bool unsynced;
    std::string answer;
    bool tokenKept;
  };
  const std::vector<Row> rows = {
      {"type 0", "pass-u", "{\"type\":0,\"openId\":\"other\"}", true, "1", true},
      {"type 1, same account", "pass-u", "{\"type\":1,\"openId\":\"pass-u\"}", false, "0", false},
      {"type 1, another account", "pass-u", "{\"type\":1,\"openId\":\"other\"}", true, "2", false},
      {"type 1, none stored", "", "{\"type\":1,\"openId\":\"other\"}", true, "1", false},
      {"exdata not JSON", "pass-u", "not json", false, "0", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Renew(std::string("check-") + std::to_string(&row - rows.data()));
    http.SetUserInfo(row.storedOpenId, row.storedOpenId.empty() ? "" : token);
    if (row.unsynced) AddEvent("waiting");
    host.Clear();
    SystemTool::IO::JsonDocument task = ParseDoc(TaskText(SyncCheckMsg::CHECK_LOCAL_DATA_COMMON, row.exdata));
    engine->CheckLoaclDataCommon(task);
    EXPECT_EQ(WaitReply(SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_COMMON, 0)["msg"]["exdata"].asString(), row.answer);
    EXPECT_EQ(http.GetUserStatus(), row.tokenKept);
  }
  AddEvent("single");
  SystemTool::IO::JsonDocument task = ParseDoc("{}");
  engine->CheckLoaclDataSingle(task);
  const Json::Value single = WaitReply(SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_SINGLE, 0);
  EXPECT_EQ(single["moduleId"].asInt(), DataSync::kCheckSingleModuleId);
  EXPECT_EQ(single["msg"]["exdata"].asString(), "1");
  engine->CheckSyncedDataCommon(task);
  EXPECT_EQ(WaitReply(SyncCheckMsg::IS_HAS_SYNCED_DATA_COMMON, 0)["msg"]["exdata"].asString(), "0");
}

// Login: a switch off in the host's record runs no pass; bad exdata changes nothing; a check
// queued behind the login finds it finished. The token never reaches the log.
TEST_F(DataSyncCommandsTest, LoginPathsAndTheCheckBehindIt) {
  host.SetLoopTime(0);
  http.SetUserInfo("", "");
  ASSERT_TRUE(engine->Start());
  http.SetUserInfo("", "");
  const std::string secret = "login-secret-token";
  cloud.AddAccount("login-u", secret);
  // exdata as an object, and without a token: nothing changes, no reply.
  Json::Value objectExdata(Json::objectValue);
  objectExdata["cmd"] = CallendarMsg::USER_LOG_IN;
  objectExdata["exdata"]["openId"] = "login-u";
  engine->AddTaskWithoutCheck(standin::cloud::WriteJson(objectExdata));
  engine->AddTaskWithoutCheck(TaskText(CallendarMsg::USER_LOG_IN, "{\"openId\":\"login-u\"}"));
  SyncUserInfo off;
  off.openId = "login-u";
  off.token = secret;
  off.isTourist = false;
  off.databaseDir = folder;
  off.calendarSyncOn = false;
  host.SetUserInfo(off);
  engine->AddTaskWithoutCheck(
      TaskText(CallendarMsg::USER_LOG_IN, "{\"openId\":\"login-u\",\"token\":\"" + secret + "\"}"));
  engine->AddTaskWithoutCheck(TaskText(SyncCheckMsg::CHECK_ALL_SYNC));
  const Json::Value check = WaitReply(SyncCheckMsg::IS_HAS_ALL_SYNC_COMMON);
  EXPECT_EQ(check["msg"]["exdata"].asString(), "0");
  EXPECT_EQ(Messages(CallendarMsg::LOG_IN_COMPLETE), 1);
  EXPECT_EQ(Messages(SyncCheckMsg::FINISH_SAVE_DATA_AND_SYNC_COMMON_LOGIN), 1);
  EXPECT_EQ(Passes(), 0);
  EXPECT_FALSE(engine->syncSwitch);
  EXPECT_TRUE(http.GetUserStatus());
  calendartest::ExpectLogged("exdata formate error");
  calendartest::ExpectLogged("openId or token empty");
  engine->Stop();
  EXPECT_EQ(calendartest::LogText().find(secret), std::string::npos);
  EXPECT_EQ(calendartest::LogText().find(token), std::string::npos);
}

// A sign-out on the host's thread while a pass waits for its pulldata answer: once both ended, no
// row of the signed-out account remains.
TEST_F(DataSyncCommandsTest, SignOutDuringADownloadLeavesNoRowOfTheAccount) {
  for (int i = 0; i < 5; ++i) CloudEvent("cloud-" + std::to_string(i));
  standin::cloud::CloudFault slow;
  slow.transport.delayMs = 1500;
  cloud.SetFault(calpaths::kPullData, slow, 1);
  host.SetLoopTime(0);
  ASSERT_TRUE(engine->Start());
  engine->AddTaskWithoutCheck(TaskText(CallendarMsg::ENTER_CUR_PAGE));
  ASSERT_TRUE(WaitUntil([&] { return !cloud.RequestsTo(calpaths::kPullData).empty(); }, calendartest::kWaitMs));
  SystemTool::IO::JsonDocument task = ParseDoc(TaskText(CallendarMsg::USER_LOG_OFF));
  engine->UserLogoff(task);
  ASSERT_TRUE(WaitPasses(1));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Events WHERE title LIKE 'cloud-%';"), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Sync WHERE guid IS NOT NULL;"), "0");
  EXPECT_EQ(StoredVersion(), "0");
  EXPECT_FALSE(lastResult);  // a silent stop
  EXPECT_TRUE(Usage(CalendarBuriedPoint::COUNT).empty());
}

// A sign-out that comes while a pass is inside a write batch (past its own user check) waits for
// that batch: what the batch writes for the leaving account is gone once the sign-out ends, and
// nothing is replied while the batch runs.
TEST_F(DataSyncCommandsTest, SignOutWaitsForTheWriteBatchInProgress) {
  const int64_t earlier = AddEvent("synced-earlier");
  ASSERT_TRUE(engine->SyncWorker());
  ASSERT_TRUE(EventKept(earlier));
  host.Clear();
  // Declared first, so that a failed assertion releases the batch before the join.
  JoinedThread hostThread;
  std::unique_lock<std::mutex> batch = engine->HoldWriteGate();
  hostThread.thread = std::thread([&] {
    SystemTool::IO::JsonDocument task = ParseDoc(TaskText(CallendarMsg::USER_LOG_OFF));
    engine->UserLogoff(task);
  });
  // The sign-out's first steps run at once.
  ASSERT_TRUE(WaitUntil([&] { return !http.GetUserStatus() && !engine->syncSwitch; }, calendartest::kWaitMs));
  // The batch stores an event the download brought for the account that is leaving.
  const int64_t written = AddEvent("written-in-batch");
  Sql("UPDATE Sync SET guid = '990001', localStatus = 0 WHERE dataClass = 20 AND CAST(tableId AS INTEGER) = " +
      std::to_string(written) + ";");
  EXPECT_EQ(host.MessageCount(), 0u);
  batch.unlock();
  hostThread.thread.join();
  EXPECT_FALSE(EventKept(earlier));
  EXPECT_FALSE(EventKept(written));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Sync WHERE guid IS NOT NULL;"), "0");
  EXPECT_EQ(WaitReply(SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON, 0)["msg"]["resCode"].asInt(), 0);
}

// Logins, checks and sign-outs from four host threads while passes run.
TEST_F(DataSyncCommandsTest, HostThreadsAgainstRunningPasses) {
  for (int i = 0; i < 3; ++i) CloudEvent("busy-" + std::to_string(i));
  host.SetLoopTime(0);
  ASSERT_TRUE(engine->Start());
  const std::string login = std::string("{\"openId\":\"") + user + "\",\"token\":\"" + token + "\"}";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        SystemTool::IO::JsonDocument task = ParseDoc(TaskText(SyncCheckMsg::CHECK_LOCAL_DATA_COMMON, "{\"type\":0}"));
        switch ((t + i) % 4) {
          case 0: engine->AddTaskWithoutCheck(TaskText(CallendarMsg::USER_LOG_IN, login)); break;
          case 1: engine->CheckLoaclDataCommon(task); break;
          case 2: engine->CheckSyncedDataCommon(task); break;
          default: engine->UserLogoff(task); break;
        }
        engine->AddTaskWithoutCheck(TaskText(CallendarMsg::ENTER_CUR_PAGE));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_TRUE(WaitPasses(1));
  EXPECT_TRUE(engine->Stop());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
