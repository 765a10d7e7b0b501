// The calendar plug-in as a host drives it: libAgendaWeave.dylib loaded by file name over a real
// store and the calendar cloud stand-in, a recording controller as the host. What each command
// text comes to (refused, answered on the host's thread, queued for the engine, posted to the
// linked-account adapter), the start and stop order, pause, many host threads, and its log.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/DllLoader.h"
#include "base/ModuleLoader.h"
#include "base/Sync/ISyncSubModule.h"
#include "outside/cloud/calendar/CalendarCloud.h"
#include "outside/cloud/calendar/CalendarModel.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using CreateFn = ISyncSubModule* (*)();
using DestroyFn = void (*)(ISyncSubModule*);

const char* const kOpenId = "module-u";
const char* const kToken = "module-secret-token-7f3a";

class CalendarModule : public calendartest::CalendarTables {
 protected:
  void SetUp() override {
    CalendarTables::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!pSysLog) GTEST_SKIP() << "libLogKeep.dylib not built: the module's routes are read from its log";
    lib = std::make_unique<SystemTool::DllLoader>();
    ASSERT_TRUE(lib->Load(testsupport::BinDir() + "libAgendaWeave.dylib")) << lib->GetErrorText();
    create = reinterpret_cast<CreateFn>(lib->GetSymbol("CreateModule"));
    destroy = reinterpret_cast<DestroyFn>(lib->GetSymbol("DestoryModule"));
    ASSERT_TRUE(create && destroy);
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
    host.SetHost(cloud.BaseUrl());
    host.SetLoopTime(3600);
    SyncUserInfo user;
    user.openId = kOpenId;
    user.token = kToken;
    user.isTourist = false;
    user.databaseDir = folder;
    user.calendarSyncOn = true;
    host.SetUserInfo(user);
    host.SetLoopTimeSource([this](int pageState, int) {
      std::lock_guard<std::mutex> lock(loopLock);
      loopQuestions.push_back(pageState);
      return 3600;
    });
  }
  void TearDown() override {
    if (module) {
      module->Stop();
      destroy(module);
    }
    host.SetLoopTimeSource(nullptr);
  }

  void StartModule() {
    module = create();
    ASSERT_NE(module, nullptr);
    module->Config(&host, pSysLog);
    ASSERT_TRUE(module->Start());
  }

  // The log written since Mark.
  void Mark() { mark = calendartest::LogText().size(); }
  std::string Since() {
    const std::string text = calendartest::LogText();
    return text.size() > mark ? text.substr(mark) : std::string();
  }
  bool LoggedSince(const std::string& piece, int waitMs = 15000) {
    return WaitUntil([&] { return Since().find(piece) != std::string::npos; }, waitMs);
  }
  std::vector<int> LoopQuestions() {
    std::lock_guard<std::mutex> lock(loopLock);
    return loopQuestions;
  }

  std::unique_ptr<SystemTool::DllLoader> lib;
  CreateFn create = nullptr;
  DestroyFn destroy = nullptr;
  ISyncSubModule* module = nullptr;
  standin::cloud::CalendarCloud cloud;
  weavehost::RecordingController host;
  std::size_t mark = 0;
  std::mutex loopLock;
  std::vector<int> loopQuestions;
};

TEST_F(CalendarModule, WhatEachTextComesTo) {
  struct Case {
    const char* name;
    std::string text;
    bool result;
    std::string logged;       // waited for in the log after the text ("" : nothing to wait for)
    std::string neverLogged;  // not in the log once the wait is over
    std::vector<int> loop;    // the polling choices the host is asked for
  };
  // Names whose handling sends the window nothing.
  const std::vector<std::string> silent = {"CLOSE_SYNC_BUTTON", "MODIFY_LOOP_TIME", "USER_PATH_CHANGE", "SYNC_ACCOUNT"};
  const std::vector<Case> cases = {
      {"empty text", "", false, "strMsg is empty", "get command", {}},
      {"not JSON", R"({"cmd":"USER_LOG_IN")", false, "Error happend when parsing the json:", "get command", {}},
      {"JSON that is not an object", R"(["USER_LOG_IN"])", false, "Error happend when parsing the json:",
       "get command", {}},
      {"an unlisted name reaches the engine unchanged", R"({"cmd":"USER_LOG_IN","exdata":"{}"})", true,
       "execute commad[USER_LOG_IN]", "", {}},
      {"no cmd: queued as it is", R"({"exdata":"x"})", true, "commad[] not registed", "", {}},
      {"null reads as an object without members", "null", true, "commad[] not registed", "", {}},
      {"CLOSE_SYNC_BUTTON: the switch off, nothing sent", R"({"cmd":"CLOSE_SYNC_BUTTON"})", true,
       "get command CLOSE_SYNC_BUTTON", "commad[CLOSE_SYNC_BUTTON]", {}},
      {"ADD_CALLENDAR after it: dropped by the switch check", R"({"cmd":"ADD_CALLENDAR","exdata":""})", true,
       "discard task, syncStatus:0", "execute commad[ADD_CALLENDAR]", {}},
      {"OPEN_SYNC_BUTTON: on before its own task is queued", R"({"cmd":"OPEN_SYNC_BUTTON","exdata":""})", true,
       "execute commad[OPEN_SYNC_BUTTON]", "discard task", {}},
      {"MODIFY_LOOP_TIME with choice 2", R"({"cmd":"MODIFY_LOOP_TIME","exdata":"{\"CalendarTime\":2}"})", true,
       "get command MODIFY_LOOP_TIME", "", {2}},
      {"MODIFY_LOOP_TIME with exdata as an object", R"({"cmd":"MODIFY_LOOP_TIME","exdata":{"CalendarTime":2}})", true,
       "message formate error", "", {}},
      {"MODIFY_LOOP_TIME with an empty object: choice 0", R"({"cmd":"MODIFY_LOOP_TIME","exdata":"{}"})", true,
       "get command MODIFY_LOOP_TIME", "", {0}},
      {"MODIFY_LOOP_TIME with an array", R"({"cmd":"MODIFY_LOOP_TIME","exdata":"[2]"})", true, "message formate error",
       "", {}},
      {"MODIFY_LOOP_TIME without exdata", R"({"cmd":"MODIFY_LOOP_TIME"})", true, "No exdata in this json ! ", "", {}},
      {"an account command without exdata", R"({"cmd":"SYNC_ACCOUNT","exdata":""})", true, "msg format error!",
       "account not found", {}},
      {"USER_PATH_CHANGE only logs", R"({"cmd":"USER_PATH_CHANGE","exdata":"/x"})", true, "user path change",
       "commad[USER_PATH_CHANGE]", {}},
  };
  StartModule();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    const std::size_t questions = LoopQuestions().size();
    const std::size_t sent = host.MessageCount();
    EXPECT_EQ(module->Receive(c.text), c.result);
    if (!c.logged.empty()) {
      EXPECT_TRUE(LoggedSince(c.logged)) << Since();
    }
    // The engine takes a task a cycle: one more cycle shows what else it did with the text.
    if (!c.neverLogged.empty()) {
      EXPECT_FALSE(LoggedSince(c.neverLogged, 600)) << Since();
    }
    for (const auto& name : silent) {
      if (c.text.find("\"" + name + "\"") != std::string::npos) {
        EXPECT_EQ(host.MessageCount(), sent);
      }
    }
    const std::vector<int> asked = LoopQuestions();
    EXPECT_EQ(std::vector<int>(asked.begin() + questions, asked.end()), c.loop);
  }

  // After Stop the table is empty: a listed name goes to the stopped engine, which never runs it.
  ASSERT_TRUE(module->Stop());
  Mark();
  EXPECT_TRUE(module->Receive(R"({"cmd":"GET_SYNC_STATE"})"));
  EXPECT_TRUE(LoggedSince("get command GET_SYNC_STATE"));
  EXPECT_EQ(host.WaitForText("GET_SYNC_STATE", 300), false);
  EXPECT_FALSE(LoggedSince("commad[GET_SYNC_STATE]", 500));
  destroy(module);
  module = nullptr;
  destroy(nullptr);
}

TEST_F(CalendarModule, RoutesAndOrder) {
  // A stored account makes the adapter's Init log (its client's frequency) while Start runs.
  CalendarTables::Run("INSERT INTO caldavAccount (_id, account, source, syncURL) VALUES (5, 'a', 'caldav', 'http://127.0.0.1:1/');");
  Mark();
  StartModule();
  ASSERT_TRUE(LoggedSince("[5] set frequency")) << Since();
  const std::string started = Since();
  const auto engineAt = started.find("sync status change to [0]");
  const auto adapterAt = started.find("[5] set frequency");
  ASSERT_NE(engineAt, std::string::npos) << started;
  ASSERT_NE(adapterAt, std::string::npos) << started;
  EXPECT_LT(engineAt, adapterAt);

  // On the host's thread: the answer is there when Receive returns. To the ring: later, on the
  // worker. To the adapter: on its thread.
  host.Clear();
  EXPECT_TRUE(module->Receive(R"({"cmd":"GET_SYNC_STATE"})"));
  EXPECT_EQ(host.MessageCount(), 1u);
  EXPECT_NE(host.Messages()[0].text.find("GET_SYNC_STATE"), std::string::npos);
  Mark();
  EXPECT_TRUE(module->Receive(R"({"cmd":"SYNC_ACCOUNT","exdata":"acct-9"})"));
  EXPECT_TRUE(LoggedSince("account not found [acct-9]"));

  // Paused: the adapter still takes its commands.
  EXPECT_TRUE(module->Pause());
  Mark();
  EXPECT_TRUE(module->Receive(R"({"cmd":"SYNC_ACCOUNT","exdata":"acct-paused"})"));
  EXPECT_TRUE(LoggedSince("account not found [acct-paused]"));
  EXPECT_TRUE(module->Resume());

  // Stop: the engine first (its worker joined), the adapter last (its thread joined).
  Mark();
  EXPECT_TRUE(module->Stop());
  ASSERT_TRUE(LoggedSince("Thread end")) << Since();
  const std::string stopped = Since();
  const auto engineStop = stopped.find("Stop data sync module");
  const auto adapterEnd = stopped.find("Thread end");
  ASSERT_NE(engineStop, std::string::npos) << stopped;
  ASSERT_NE(adapterEnd, std::string::npos) << stopped;
  EXPECT_LT(engineStop, adapterEnd);
  EXPECT_LT(stopped.find("[Stop data sync]", engineStop + 1), adapterEnd);
  Mark();
  destroy(module);
  module = nullptr;
  EXPECT_TRUE(LoggedSince("destructor end"));
}

TEST_F(CalendarModule, FourHostThreadsAreEachHandledOnceInTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  StartModule();
  Mark();
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (!module->Receive(R"({"cmd":"SYNC_ACCOUNT","exdata":")" + id + "\"}")) ++refused;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(refused.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    ASSERT_TRUE(LoggedSince("account not found [t" + std::to_string(t) + "-" + std::to_string(kEach - 1) + "]"));
  const std::string log = Since();
  for (int t = 0; t < kThreads; ++t) {
    std::size_t previous = 0;
    for (int i = 0; i < kEach; ++i) {
      const std::string piece = "account not found [t" + std::to_string(t) + "-" + std::to_string(i) + "]";
      EXPECT_EQ(calendartest::Occurrences(log, piece), 1) << piece;
      const std::size_t at = log.find(piece);
      EXPECT_GT(at, previous) << piece;
      previous = at;
    }
  }
}

TEST_F(CalendarModule, CallsOutOfOrderAreHarmless) {
  // Never configured: the engine refuses to run, the rest starts and stops; nothing crashes.
  module = create();
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->Pause());
  EXPECT_TRUE(module->Resume());
  EXPECT_TRUE(module->Stop());
  EXPECT_TRUE(module->Start());
  Mark();
  EXPECT_TRUE(module->Receive(R"({"cmd":"SYNC_ACCOUNT","exdata":"acct-1"})"));
  EXPECT_TRUE(LoggedSince("account not found [acct-1]"));
  EXPECT_TRUE(module->Receive(R"({"cmd":"GET_SYNC_STATE"})"));
  EXPECT_TRUE(module->Stop());
  EXPECT_TRUE(module->Stop());
  destroy(module);
  module = nullptr;
  EXPECT_TRUE(host.Calls().empty());
}

TEST_F(CalendarModule, ASyncPassLogsNoToken) {
  StartModule();
  Mark();
  EXPECT_TRUE(module->Receive(R"({"cmd":"OPEN_SYNC_BUTTON","exdata":""})"));
  EXPECT_TRUE(module->Receive(R"({"cmd":"ENTER_CUR_PAGE","exdata":""})"));
  // A whole pass: mapping, then the built-in calendars pushed into the empty cloud.
  ASSERT_TRUE(WaitUntil(
      [&] { return !cloud.RequestsTo(standin::cloud::calendarpaths::kPushData).empty(); }, 10000));
  module->Stop();
  EXPECT_EQ(calendartest::LogText().find(kToken), std::string::npos);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
