// The calendar's sync engine: task routing, the bounded ring, the worker's passes and their usage
// reports, the timer, the life cycle and the one-time migration check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/MsgName.h"
#include "tests/Plugins/AgendaWeave/support/EngineFixture.h"
#include "tests/support/ShortTimeoutCopy.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::EngineFixture;
using calendartest::TaskText;
namespace calpaths = standin::cloud::calendarpaths;

class DataSyncTest : public EngineFixture {};

// Every route reaches its handler: the reply it sends or the pass it runs; names the table does
// not hold are dropped with the not-registered line and the worker goes on.
TEST_F(DataSyncTest, EveryRouteReachesItsHandlerAndUnknownTextsAreDropped) {
  struct Row {
    std::string text;
    std::string reply;  // "" none
    int passes;
    std::string logged;
  };
  const std::string type0 = "{\"type\":0}";
  const std::string login = std::string("{\"openId\":\"") + user + "\",\"token\":\"" + token + "\"}";
  const std::vector<Row> rows = {
      {TaskText(CallendarMsg::ADD_CALLENDAR), "", 1, ""},
      {TaskText(CallendarMsg::DELETE_CALLENDAR), "", 1, ""},
      {TaskText(CallendarMsg::SAVE_CALLENDAR), "", 1, ""},
      {TaskText(CallendarMsg::ENTER_CUR_PAGE), "", 1, ""},
      {TaskText(CallendarMsg::OPEN_SYNC_BUTTON), CallendarMsg::OPEN_SYNC_BUTTON_COMPLETE, 1, ""},
      {TaskText(SyncCheckMsg::SYNC_LOCAL_DIRTY_DATA_COMMON), SyncCheckMsg::FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON, 1, ""},
      {TaskText(SyncCheckMsg::SAVE_DATA_AND_SYNC_COMMON), "", 0,
       "execute commad[" + SyncCheckMsg::SAVE_DATA_AND_SYNC_COMMON + "]"},
      {TaskText(SyncCheckMsg::CHECK_LOCAL_DATA_COMMON, type0), SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_COMMON, 0, ""},
      {TaskText(SyncCheckMsg::CHECK_LOCAL_DATA_SINGLE), SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_SINGLE, 0, ""},
      {TaskText(SyncCheckMsg::CHECK_SYNCED_DATA_COMMON), SyncCheckMsg::IS_HAS_SYNCED_DATA_COMMON, 0, ""},
      {TaskText(SyncCheckMsg::CHECK_ALL_SYNC), SyncCheckMsg::IS_HAS_ALL_SYNC_COMMON, 0, ""},
      {TaskText(MQTTMsg::MQTT_CONNECT_SERVER_SUCCESS), "", 1, ""},
      {TaskText(MQTTMsg::MQTT_NOTIFY_CALLENDAR), "", 1, ""},
      {TaskText(MQTTMsg::MQTT_ALL_SERVER_CONNECT_FAILED), "", 0, "mqtt disconnect"},
      {TaskText(SyncCheckMsg::CLEAR_ALL_LOCAL_DATA_COMMON), SyncCheckMsg::FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN, 0, ""},
      {TaskText(SyncCheckMsg::CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON),
       SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN, 0, ""},
      {TaskText(CallendarMsg::USER_LOG_IN, login), CallendarMsg::LOG_IN_COMPLETE, 1, ""},
      {TaskText(SyncCheckMsg::CLEAR_SYNCED_LOCAL_DATA_COMMON), SyncCheckMsg::FINISH_CLEAR_SYNCED_DATA_COMMON, 0, ""},
      {TaskText(SyncCheckMsg::CONFIRM_LOGOUT), SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON, 0, ""},
      {TaskText("NO_SUCH_COMMAND"), "", 0, "commad[NO_SUCH_COMMAND] not registed"},
      {"not json", "", 0, "commad[] not registed"},
      {"{}", "", 0, "commad[] not registed"},
  };
  host.SetLoopTime(0);  // no timer: every pass below is a handler's
  engine->syncSwitch = true;
  ASSERT_TRUE(engine->Start());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const int before = Passes();
    const std::size_t sent = host.MessageCount();
    engine->AddTaskWithoutCheck(row.text);
    if (!row.reply.empty()) {
      EXPECT_FALSE(WaitReply(row.reply).isNull());
    }
    if (row.passes) {
      EXPECT_TRUE(WaitPasses(before + row.passes));
    }
    if (!row.logged.empty()) calendartest::ExpectLogged(row.logged);
    if (row.reply.empty() && row.passes == 0 && row.logged.empty()) FAIL() << "row checks nothing";
    // The next row starts once this one is done with.
    ASSERT_TRUE(WaitUntil([&] { return engine->WaitingTasks() == 0 && !engine->isSyncing; }, 3000));
    if (row.reply.empty() && row.passes == 0) {
      EXPECT_EQ(host.MessageCount(), sent);
    }
  }
}

// Intake: AddTask queues only with the switch on and a user in the client; without checks it
// always queues. Push notices collapse into one waiting task and a count.
TEST_F(DataSyncTest, IntakeChecksAndPushNoticesCollapse) {
  struct Row {
    bool on;
    bool signedIn;
    std::size_t queued;
  };
  for (const Row& row : {Row{true, true, 1}, Row{false, true, 0}, Row{true, false, 0}}) {
    auto fresh = NewEngine();
    fresh->syncSwitch = row.on;
    http.SetUserInfo(row.signedIn ? user : "", row.signedIn ? token : "");
    fresh->AddTask(TaskText(CallendarMsg::SAVE_CALLENDAR));
    EXPECT_EQ(fresh->WaitingTasks(), row.queued) << row.on << row.signedIn;
    fresh->AddTaskWithoutCheck(TaskText(CallendarMsg::SAVE_CALLENDAR));
    EXPECT_EQ(fresh->WaitingTasks(), row.queued + 1);
  }
  http.SetUserInfo(user, token);
  for (int i = 0; i < 3; ++i) engine->AddTaskWithoutCheck(TaskText(MQTTMsg::MQTT_NOTIFY_CALLENDAR));
  // The name anywhere in the text counts.
  engine->AddTaskWithoutCheck(TaskText(CallendarMsg::SAVE_CALLENDAR, "MQTT_NOTIFY_CALLENDAR"));
  EXPECT_EQ(engine->WaitingTasks(), 1u);
  EXPECT_EQ(engine->mqttNotifyCount, 4);
  host.SetLoopTime(0);
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(WaitPasses(1));
  calendartest::ExpectLogged("mqtt notify 4");
  EXPECT_EQ(engine->mqttNotifyCount, 0);
}

// 128 texts wait; the 129th is dropped with an Error naming its command, and a push notice that
// found no room is not counted, so the next one queues once there is room again.
TEST_F(DataSyncTest, FullRingDropsLoggedAndKeepsTheNoticeCount) {
  for (std::size_t i = 0; i < DataSync::kRingCapacity; ++i)
    engine->AddTaskWithoutCheck(TaskText(SyncCheckMsg::SAVE_DATA_AND_SYNC_COMMON));
  EXPECT_EQ(engine->WaitingTasks(), DataSync::kRingCapacity);
  engine->AddTaskWithoutCheck(TaskText(CallendarMsg::USER_LOG_IN, "{\"openId\":\"x\",\"token\":\"secret-login\"}"));
  engine->AddTaskWithoutCheck(TaskText(MQTTMsg::MQTT_NOTIFY_CALLENDAR));
  EXPECT_EQ(engine->WaitingTasks(), DataSync::kRingCapacity);
  EXPECT_EQ(engine->mqttNotifyCount, 0);
  calendartest::ExpectLogged("commad[USER_LOG_IN] dropped");
  EXPECT_EQ(calendartest::LogText().find("secret-login"), std::string::npos);

  host.SetLoopTime(0);
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(WaitUntil([&] { return engine->WaitingTasks() < DataSync::kRingCapacity; }, 3000));
  engine->AddTaskWithoutCheck(TaskText(MQTTMsg::MQTT_NOTIFY_CALLENDAR));
  EXPECT_EQ(engine->mqttNotifyCount, 1);
}

// Each outcome of a pass gives its usage events: COUNT 1 on success; COUNT 0 and SYNC_ERROR with
// the failing half's code and text; nothing for a silent failure.
TEST_F(DataSyncTest, PassOutcomesAndTheirUsageEvents) {
  struct Row {
    const char* name;
    const char* faultPath;
    int status;
    bool signedIn;
    bool result;
    int count;  // -1: no COUNT
    int failCode;
  };
  const std::vector<Row> rows = {
      {"success", nullptr, 0, true, true, 1, 0},
      {"upload fails with HTTP 500", calpaths::kPushData, 500, true, true, 0, CalendarHttp::kResultTransfer},
      {"pull mapping fails", calpaths::kPullMapping, 500, true, false, -1, 0},
      {"no user", nullptr, 0, false, false, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host.Clear();
    cloud.ClearFaults();
    AddEvent(std::string("ev-") + row.name);
    if (row.faultPath) {
      standin::cloud::CloudFault fault;
      fault.transport.status = row.status;
      cloud.SetFault(row.faultPath, fault);
    }
    http.SetUserInfo(row.signedIn ? user : "", row.signedIn ? token : "");
    EXPECT_EQ(engine->SyncWorker(), row.result);
    const auto counts = Usage(CalendarBuriedPoint::COUNT);
    const auto errors = Usage(CalendarBuriedPoint::SYNC_ERROR);
    if (row.count < 0) {
      EXPECT_TRUE(counts.empty());
      EXPECT_TRUE(errors.empty());
      continue;
    }
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0]["moduleID"].asInt(), 1);
    EXPECT_EQ(counts[0]["result"].asInt(), row.count);
    if (row.count == 1) {
      EXPECT_TRUE(errors.empty());
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["model"].asString(), "calendar");
    EXPECT_EQ(errors[0]["fail_reason"].asInt(), row.failCode);
    EXPECT_TRUE(errors[0]["fail_info"].isString());
  }
  EXPECT_EQ(engine->fullSyncCounter, 0);
}

// The polling timer counts ticks only with the switch on and a user; a counted tick leads to a
// pass within a cycle. ModifyLoopTime keeps the period when the host answers 0.
TEST_F(DataSyncTest, TicksLeadToPassesOnlyWithSwitchAndUser) {
  ASSERT_TRUE(engine->Start());  // signed in, switch on: the first tick comes at once
  ASSERT_TRUE(WaitPasses(1));
  EXPECT_EQ(engine->loopTime, calendartest::kQuietLoopSeconds * 1000);

  host.SetLoopTime(0);
  EXPECT_FALSE(engine->ModifyLoopTime(LOOP_FRONT));
  EXPECT_EQ(engine->loopTime, calendartest::kQuietLoopSeconds * 1000);

  host.SetLoopTime(300);
  engine->syncSwitch = false;
  EXPECT_TRUE(engine->ModifyLoopTime(LOOP_FRONT));
  EXPECT_EQ(engine->loopTime, 300000);
  // The immediate tick finds the switch off: nothing is counted.
  calendartest::ExpectLogged("set timer loop [300000]");
  std::this_thread::sleep_for(DataSync::kCycle * 3);
  EXPECT_EQ(engine->fullSyncCounter, 0);
  EXPECT_EQ(Passes(), 1);

  engine->syncSwitch = true;
  EXPECT_TRUE(engine->ModifyLoopTime(LOOP_FRONT));
  EXPECT_TRUE(WaitPasses(2));
}

// Push mode: a tick syncs only when local changes wait or the last push pass did not reach the
// cloud; back in polling mode every tick syncs.
TEST_F(DataSyncTest, PushModeTicksSyncOnlyForLocalChangesOrAFailedPushPass) {
  host.SetLoopTime(0);
  ASSERT_TRUE(engine->Start());
  engine->syncSwitch = true;
  engine->AddTaskWithoutCheck(TaskText(MQTTMsg::MQTT_CONNECT_SERVER_SUCCESS));
  ASSERT_TRUE(WaitPasses(1));
  ASSERT_TRUE(http.mqttStatus);

  host.SetLoopTime(calendartest::kQuietLoopSeconds);
  ASSERT_TRUE(engine->ModifyLoopTime(LOOP_FRONT));  // one tick, nothing waits: no pass
  ASSERT_TRUE(WaitUntil([&] { return engine->fullSyncCounter == 0; }, 3000));
  std::this_thread::sleep_for(DataSync::kCycle * 2);
  EXPECT_EQ(Passes(), 1);

  AddEvent("waiting");
  ASSERT_TRUE(engine->ModifyLoopTime(LOOP_FRONT));
  EXPECT_TRUE(WaitPasses(2));

  // A push pass that did not reach the cloud: the next tick syncs without local changes.
  standin::cloud::CloudFault fault;
  fault.transport.status = 500;
  cloud.SetFault(calpaths::kPullMapping, fault, 1);
  engine->AddTaskWithoutCheck(TaskText(MQTTMsg::MQTT_NOTIFY_CALLENDAR));
  ASSERT_TRUE(WaitPasses(3));
  ASSERT_TRUE(WaitUntil([&] { return !engine->lastSyncResult; }, 3000));
  ASSERT_TRUE(engine->ModifyLoopTime(LOOP_FRONT));
  EXPECT_TRUE(WaitPasses(4));
  EXPECT_TRUE(WaitUntil([&] { return engine->lastSyncResult.load(); }, 3000));
}

// GET_SYNC_STATE answers "1" while a pass runs; Pause lets the pass finish and takes no task
// until Resume; Stop returns only after the running pass and the worker ended.
TEST_F(DataSyncTest, StateReplyPauseResumeAndStopAroundARunningPass) {
  host.SetLoopTime(0);
  ASSERT_TRUE(engine->Start());
  engine->syncSwitch = false;  // the tick of Resume is not counted: every pass here is a task's
  standin::cloud::CloudFault slow;
  slow.transport.delayMs = 1500;
  cloud.SetFault(calpaths::kPullMapping, slow, 1);
  engine->AddTaskWithoutCheck(TaskText(CallendarMsg::ENTER_CUR_PAGE));
  ASSERT_TRUE(WaitUntil([&] { return engine->isSyncing.load(); }, 3000));
  engine->GetSyncStatus();
  Json::Value busy = WaitReply(CallendarMsg::GET_SYNC_STATE);
  EXPECT_EQ(busy["msg"]["exdata"].asString(), "1");
  EXPECT_EQ(busy["msg"]["resMsg"].asString(), "sync data finish");

  EXPECT_TRUE(engine->Pause());
  engine->AddTaskWithoutCheck(TaskText(CallendarMsg::ENTER_CUR_PAGE));
  ASSERT_TRUE(WaitPasses(1));
  std::this_thread::sleep_for(DataSync::kCycle * 3);
  EXPECT_EQ(engine->WaitingTasks(), 1u);
  EXPECT_TRUE(engine->Resume());
  EXPECT_TRUE(WaitPasses(2));

  host.Clear();
  engine->GetSyncStatus();
  EXPECT_EQ(WaitReply(CallendarMsg::GET_SYNC_STATE)["msg"]["exdata"].asString(), "0");

  cloud.SetFault(calpaths::kPullMapping, slow, 1);
  engine->AddTaskWithoutCheck(TaskText(CallendarMsg::ENTER_CUR_PAGE));
  ASSERT_TRUE(WaitUntil([&] { return engine->isSyncing.load(); }, 3000));
  engine->AddTaskWithoutCheck(TaskText(CallendarMsg::ENTER_CUR_PAGE));
  EXPECT_TRUE(engine->Stop());
  EXPECT_FALSE(engine->isSyncing);
  EXPECT_EQ(Passes(), 3);
  EXPECT_EQ(engine->WaitingTasks(), 0u);  // freed at Stop, never run
}

// Tasks run one per cycle in arrival order; once three ticks wait, the pass goes first.
TEST_F(DataSyncTest, ThreeTicksGoAheadOfWaitingTasks) {
  std::vector<std::size_t> waitingAtPass;
  engine->SetPassObserver([&](bool) {
    std::lock_guard<std::mutex> lock(passLock);
    waitingAtPass.push_back(engine->WaitingTasks());
    ++passes;
    passDone.notify_all();
  });
  for (int i = 0; i < 10; ++i) engine->AddTaskWithoutCheck(TaskText(SyncCheckMsg::SAVE_DATA_AND_SYNC_COMMON));
  engine->AddTaskWithoutCheck(TaskText(CallendarMsg::ENTER_CUR_PAGE));
  // Three real ticks of a one-second timer, counted before the worker runs.
  engine->syncSwitch = true;
  host.SetLoopTime(1);
  ASSERT_TRUE(engine->ModifyLoopTime(LOOP_FRONT));
  ASSERT_TRUE(WaitUntil([&] { return engine->fullSyncCounter >= DataSync::kTicksAheadOfTasks; }, calendartest::kWaitMs));
  // From here one more tick at once, then none while the tasks run.
  host.SetLoopTime(calendartest::kQuietLoopSeconds);
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(WaitPasses(2));
  std::lock_guard<std::mutex> lock(passLock);
  ASSERT_EQ(waitingAtPass.size(), 2u);
  EXPECT_EQ(waitingAtPass[0], 11u);  // the periodic pass before any task
  EXPECT_EQ(waitingAtPass[1], 0u);   // the page task's pass, last in line
}

// A timer that misfires (under a faked clock its waits end at once): 10,000 ticks in one second
// start at most two passes and reach the cloud no more often; the refused ticks log nothing.
TEST_F(DataSyncTest, ATimerBurstStartsAtMostTwoPassesInASecond) {
  ASSERT_TRUE(engine->Start());
  engine->syncSwitch = true;
  // The real timer ticks at once and then after two seconds, after the burst.
  host.SetLoopTime(2);
  ASSERT_TRUE(engine->ModifyLoopTime(LOOP_FRONT));
  ASSERT_TRUE(WaitPasses(1));
  cloud.ClearRequests();
  const int before = Passes();
  Poco::Timer burst;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10000; ++i) {
    engine->OnTimer(burst);
    while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(100) * i) std::this_thread::yield();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  ASSERT_TRUE(WaitUntil([&] { return !engine->isSyncing && engine->fullSyncCounter == 0; }, calendartest::kWaitMs));
  engine->Stop();
  EXPECT_LE(Passes() - before, 2);
  EXPECT_LE(cloud.RequestsTo(calpaths::kPullMapping).size(), 2u);
}

// A tourist's Start returns false with the switch off and no timer; the worker still runs a
// login queued without checks. A second Start is refused.
TEST_F(DataSyncTest, TouristStartRunsTheWorkerAndASecondStartIsRefused) {
  SyncUserInfo tourist;
  tourist.isTourist = true;
  tourist.databaseDir = folder;
  tourist.calendarSyncOn = true;
  host.SetUserInfo(tourist);
  http.SetUserInfo("", "");
  EXPECT_FALSE(engine->Start());
  EXPECT_FALSE(engine->syncSwitch);
  calendartest::ExpectLogged("user not login, sync paused");
  EXPECT_FALSE(engine->Start());
  calendartest::ExpectLogged("sync engine already started");

  SignIn(user, token);
  engine->AddTaskWithoutCheck(
      TaskText(CallendarMsg::USER_LOG_IN, std::string("{\"openId\":\"") + user + "\",\"token\":\"" + token + "\"}"));
  EXPECT_FALSE(WaitReply(CallendarMsg::LOG_IN_COMPLETE).isNull());
  EXPECT_TRUE(engine->syncSwitch);
  EXPECT_EQ(Passes(), 1);
  // The login's mark drops after its last reply, on the worker.
  EXPECT_TRUE(WaitUntil([&] { return !http.loginRunning.load(); }, 3000));
}

// An engine configured without a controller runs no task and no pass.
TEST_F(DataSyncTest, EngineWithoutControllerRunsNothing) {
  DataSync bare(*db, http, *builder);
  bare.Config(nullptr);
  EXPECT_FALSE(bare.Start());
  EXPECT_FALSE(bare.SyncWorker());
  bare.AddTaskWithoutCheck(TaskText(CallendarMsg::ENTER_CUR_PAGE));
  EXPECT_TRUE(bare.Stop());
  EXPECT_TRUE(cloud.RequestsTo(calpaths::kPullMapping).empty());
}

// The migration check before each task: one or two requests until the cloud confirms, nothing
// after; a refusal with 401 tells the host once per task; no request without a user.
TEST_F(DataSyncTest, MigrationCheckBeforeEachTask) {
  struct Row {
    const char* name;
    Json::Value migratedData;  // null: leave "data" out
    int migratedCode;
    int oldToNewCode;
    bool signedIn;
    std::size_t migratedRequests, oldToNewRequests;
    bool done;
    int tokenExpired;
  };
  const std::vector<Row> rows = {
      {"already migrated", Json::Value(true), 0, 0, true, 1, 0, true, 0},
      {"not yet, converted", Json::Value(false), 0, 0, true, 1, 1, true, 0},
      {"data missing", Json::Value(), 0, 0, true, 1, 1, true, 0},
      {"migrated refused 401", Json::Value(false), 401, 0, true, 1, 0, false, 1},
      {"conversion refused 401", Json::Value(false), 0, 401, true, 1, 1, false, 1},
      {"no user", Json::Value(true), 0, 0, false, 0, 0, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cloud.ClearFaults();
    cloud.ClearRequests();
    host.Clear();
    standin::cloud::CloudFault migrated;
    migrated.replaceEnvelope = true;
    migrated.envelopeCode = row.migratedCode;
    migrated.envelopeData = row.migratedData;
    if (row.migratedData.isNull()) migrated.removeMember = "data";
    cloud.SetFault(calpaths::kMigrated, migrated);
    standin::cloud::CloudFault convert;
    convert.replaceEnvelope = true;
    convert.envelopeCode = row.oldToNewCode;
    cloud.SetFault(calpaths::kOldToNew, convert);
    http.SetUserInfo(row.signedIn ? user : "", row.signedIn ? token : "");
    auto fresh = NewEngine();
    host.SetLoopTime(0);
    fresh->Start();
    http.SetUserInfo(row.signedIn ? user : "", row.signedIn ? token : "");
    int expired = 0;
    for (int i = 0; i < 2; ++i) {
      fresh->AddTaskWithoutCheck(TaskText(SyncCheckMsg::CHECK_ALL_SYNC));
      ASSERT_TRUE(host.WaitForText(SyncCheckMsg::IS_HAS_ALL_SYNC_COMMON, calendartest::kWaitMs));
      expired += Messages(CallendarMsg::TOKEN_EXPIRE);
      host.Clear();
    }
    fresh->Stop();
    const std::size_t per = row.done ? 1 : 2;  // a confirmed state asks no more
    EXPECT_EQ(cloud.RequestsTo(calpaths::kMigrated).size(), row.migratedRequests * per);
    EXPECT_EQ(cloud.RequestsTo(calpaths::kOldToNew).size(), row.oldToNewRequests * per);
    EXPECT_EQ(fresh->oldToNewDone.load(), row.done);
    EXPECT_EQ(expired, row.tokenExpired * 2);  // once per dispatched task
  }
}

// Set in the copy that runs the time-out case; the copy's transfers give up after a second.
const char* const kTimeoutCopyVariable = "CALENDAR_ENGINE_TIMEOUT_COPY";
const char* const kTimeoutCopyTest = "DataSyncTimeoutCopy.MigrationCheckAnsweredLate";

class DataSyncTimeoutCopy : public EngineFixture {};

// Run only in the copy: the first migrated answer comes too late; the counts go to the parent.
TEST_F(DataSyncTimeoutCopy, MigrationCheckAnsweredLate) {
  if (!std::getenv(kTimeoutCopyVariable)) GTEST_SKIP() << "run by MigrationCheckAfterATimeOut only";
  standin::cloud::CloudFault late;
  late.transport.delayMs = shorttimeout::kSlowAnswerMs + 200;
  cloud.SetFault(calpaths::kMigrated, late, 1);
  host.SetLoopTime(0);
  engine->Start();
  int expired = 0;
  std::string done;
  for (int i = 0; i < 2; ++i) {
    engine->AddTaskWithoutCheck(TaskText(SyncCheckMsg::CHECK_ALL_SYNC));
    ASSERT_TRUE(host.WaitForText(SyncCheckMsg::IS_HAS_ALL_SYNC_COMMON, calendartest::kWaitMs));
    expired += Messages(CallendarMsg::TOKEN_EXPIRE);
    done += engine->oldToNewDone ? "1" : "0";
    host.Clear();
  }
  engine->Stop();
  std::cout << "result migrated " << cloud.RequestsTo(calpaths::kMigrated).size() << " converted "
            << cloud.RequestsTo(calpaths::kOldToNew).size() << " done " << done << " expired " << expired
            << std::endl;
}

// A migrated request that times out once: the task still ends, nobody is told the token expired,
// and the next task asks again and converts (a late answer would have converted at once).
TEST(DataSyncTimeout, MigrationCheckAfterATimeOut) {
  const std::string copy = shorttimeout::CopyBeside(testsupport::SelfName());
  std::string out;
  const int status = shorttimeout::RunCopy(copy, testsupport::SelfName(), kTimeoutCopyTest,
                                           {std::string(kTimeoutCopyVariable) + "=1"}, &out);
  EXPECT_EQ(status, 0) << out;
  const std::vector<std::string> results = shorttimeout::ResultLines(out);
  ASSERT_EQ(results.size(), 1u) << out;
  EXPECT_EQ(results[0], "migrated 2 converted 1 done 01 expired 0") << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
