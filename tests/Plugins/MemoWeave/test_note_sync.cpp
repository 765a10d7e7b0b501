// The notes plug-in as a host drives it: libMemoWeave.dylib loaded by file name, its life cycle in
// and out of order, two rounds in one process, repeated loads, its log file, and a host that fails
// behind the module boundary.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/DllLoader.h"
#include "base/ModuleLoader.h"
#include "base/Sync/ISyncSubModule.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/NoteLog.h"
#include "tests/support/Capture.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/TestEnv.h"

using notetest::LogHas;
using notetest::LogText;

namespace {
namespace OLMAR_UNITY_ID {

using Clock = std::chrono::steady_clock;
using CreateFn = ISyncSubModule* (*)();
using DestroyFn = void (*)(ISyncSubModule*);

std::string ModulePath() { return testsupport::BinDir() + "libMemoWeave.dylib"; }

// A host that cannot read its user record or its cloud address: the controller throws.
class BrokenController : public weavehost::RecordingController {
 public:
  // The flags are looked at on every call, so a test can break the host and mend it again while
  // the module lives. They are atomic because the plug-in may ask from a thread of its own.
  bool GetUserInfo(SyncUserInfo& info) override {
    if (brokenUser) throw std::runtime_error("user record unreadable");
    return RecordingController::GetUserInfo(info);
  }
  void GetHost(std::string& host) override {
    if (brokenHost) throw std::runtime_error("host address unreadable");
    RecordingController::GetHost(host);
  }
  std::atomic<bool> brokenUser{false};
  std::atomic<bool> brokenHost{false};
};

// Loads the plug-in afresh for each test and fetches its two entry points; the tests make and
// destroy modules through these alone. A module's code lives in the loaded library, so a test has
// to destroy its modules before TearDown unloads it.
class NoteSyncModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = std::make_unique<SystemTool::DllLoader>();
    ASSERT_TRUE(lib->Load(ModulePath())) << lib->GetErrorText();
    create = reinterpret_cast<CreateFn>(lib->GetSymbol("CreateModule"));
    // The lookup goes by the exact spelling of the exported name; a name that is not found fails
    // the assertion below.
    destroy = reinterpret_cast<DestroyFn>(lib->GetSymbol("DestoryModule"));
    ASSERT_TRUE(create && destroy);
    // The log library is optional: without it m_module is null, the tests that read the log skip
    // themselves, and the others pass the null on to Config.
    logger = std::make_unique<SystemTool::ModuleLoader<SystemTool::IO::ILogger>>(testsupport::BinDir() +
                                                                         "libLogKeep.dylib");
    user.databaseDir = testsupport::MakeTempDir("db") + "/";
    host.SetUserInfo(user, true);
  }
  // Unloads the plug-in while the logger and the host it was given still exist, as members are
  // destroyed only after TearDown.
  void TearDown() override { lib.reset(); }

  std::unique_ptr<SystemTool::DllLoader> lib;
  CreateFn create = nullptr;
  DestroyFn destroy = nullptr;
  std::unique_ptr<SystemTool::ModuleLoader<SystemTool::IO::ILogger>> logger;
  SyncUserInfo user;
  weavehost::RecordingController host;
};

TEST_F(NoteSyncModuleTest, CreateAndDestroyWithoutConfigAndNullDestroy) {
  destroy(nullptr);
  ISyncSubModule* m = create();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->Pause());
  EXPECT_TRUE(m->Resume());
  destroy(m);
  // This module never got the host through Config, so the call list must be empty; it also shows
  // that SetUserInfo in SetUp is not counted as a call.
  EXPECT_TRUE(host.Calls().empty());
}

TEST_F(NoteSyncModuleTest, OutOfOrderCallsAreRefusedOrHarmless) {
  ISyncSubModule* m = create();
  // An empty text is refused both here and after Config, whereas other text is refused only as
  // long as there is no manager.
  EXPECT_FALSE(m->Receive(""));
  EXPECT_FALSE(m->Receive(R"({"cmd":"CHECK_ALL_SYNC"})"));
  EXPECT_FALSE(m->Start());  // no manager yet
  EXPECT_TRUE(m->Stop());
  m->Config(&host, logger->m_module);
  EXPECT_TRUE(m->Receive("not json"));  // taken, then dropped by the router
  EXPECT_FALSE(m->Receive(""));
  EXPECT_TRUE(m->Pause());
  EXPECT_TRUE(m->Resume());
  destroy(m);
}

TEST_F(NoteSyncModuleTest, RefusalsAreLogged) {
  if (!logger->m_module) GTEST_SKIP() << "libLogKeep.dylib not built";
  ISyncSubModule* first = create();
  first->Config(&host, logger->m_module);  // registers the plug-in's log file
  // The second module is never configured, yet its refusals reach the log file, because the first
  // module's registration serves the whole library.
  ISyncSubModule* second = create();
  EXPECT_FALSE(second->Receive("{\"cmd\":\"X\"}"));
  EXPECT_FALSE(second->Receive(""));
  EXPECT_TRUE(LogHas("null pointer"));
  EXPECT_TRUE(LogHas("the string is empty"));
  destroy(second);
  destroy(first);
}

TEST_F(NoteSyncModuleTest, LifeCycleInOrderAnswersTheWindow) {
  ISyncSubModule* m = create();
  m->Config(&host, logger->m_module);
  EXPECT_TRUE(m->Start());
  EXPECT_TRUE(m->Receive(R"({"cmd":"CHECK_ALL_SYNC","taskId":9})"));
  weavehost::SentMessage msg;
  // The check that follows uses rfind with position 0, which can match only at the very start. It
  // thus compares the beginning of the message and leaves out the task id, which is not the 9 sent
  // above.
  ASSERT_TRUE(host.WaitForText("IS_HAS_ALL_SYNC_COMMON", 5000, &msg));
  // The task id is the plug-in's own message counter.
  EXPECT_EQ(msg.text.rfind(
                R"({"moduleId":2,"msg":{"cmd":"IS_HAS_ALL_SYNC_COMMON","exdata":"0","recordIdTable":[],"resCode":0,"resMsg":" ","taskId":)",
                0),
            0u)
      << msg.text;
  EXPECT_FALSE(msg.flag1);
  EXPECT_FALSE(msg.flag2);
  EXPECT_TRUE(m->Receive(R"({"cmd":"SYNC_LOCAL_DIRTY_DATA_COMMON"})"));
  EXPECT_TRUE(host.WaitForText("FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON", 5000));
  auto t0 = Clock::now();
  EXPECT_TRUE(m->Stop());
  // The limit shows that Stop wakes and ends the running work instead of waiting for a long sleep
  // to pass.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  destroy(m);
}

TEST_F(NoteSyncModuleTest, StopBeforeStartAndStartTwice) {
  ISyncSubModule* a = create();
  a->Config(&host, logger->m_module);
  auto t0 = Clock::now();
  // Configured but never started, the module has nothing to wait for, so Stop must succeed at
  // once.
  EXPECT_TRUE(a->Stop());
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  destroy(a);

  ISyncSubModule* b = create();
  b->Config(&host, logger->m_module);
  EXPECT_TRUE(b->Start());
  // Counted after the first Start, so that any reading of the user record by the second one would
  // show as a difference.
  int userCalls = host.CallCount("GetUserInfo");
  EXPECT_TRUE(b->Start());  // ignored
  EXPECT_EQ(host.CallCount("GetUserInfo"), userCalls);
  EXPECT_TRUE(b->Receive(R"({"cmd":"CHECK_ALL_SYNC"})"));
  EXPECT_TRUE(host.WaitForText("IS_HAS_ALL_SYNC_COMMON", 5000));
  EXPECT_TRUE(b->Stop());
  EXPECT_TRUE(b->Stop());
  destroy(b);
}

TEST_F(NoteSyncModuleTest, DestroyWithoutStopStopsFirst) {
  ISyncSubModule* m = create();
  m->Config(&host, logger->m_module);
  m->Start();
  // Many requests in a row make it likely that destroy finds work still queued, which it has to
  // end or drop within the time limit.
  for (int i = 0; i < 50; ++i) m->Receive(R"({"cmd":"SYNC_LOCAL_DIRTY_DATA_COMMON"})");
  auto t0 = Clock::now();
  destroy(m);  // a joinable thread destroyed here would abort the process
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
  std::size_t after = host.MessageCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(host.MessageCount(), after);  // nothing runs on after destruction
}

TEST_F(NoteSyncModuleTest, TwoRoundsInOneProcessLeaveTheOldHostAlone) {
  ISyncSubModule* first = create();
  first->Config(&host, logger->m_module);
  first->Start();
  first->Receive(R"({"cmd":"CHECK_ALL_SYNC"})");
  ASSERT_TRUE(host.WaitForText("IS_HAS_ALL_SYNC_COMMON", 5000));
  first->Stop();
  destroy(first);
  // Taken after destroy, so calls made while stopping are already included and any later one
  // belongs to the second round.
  const std::size_t oldCalls = host.Calls().size();

  weavehost::RecordingController second;
  SyncUserInfo u2;
  u2.databaseDir = testsupport::MakeTempDir("db2") + "/";
  u2.openId = "round2";
  u2.isTourist = false;
  u2.noteSyncOn = true;
  u2.storageDir = testsupport::MakeTempDir("store2");
  second.SetUserInfo(u2, true);
  ISyncSubModule* again = create();
  again->Config(&second, logger->m_module);
  again->Start();
  again->Receive(R"({"cmd":"CLOSE_SYNC_BUTTON"})");
  again->Receive(R"({"cmd":"CHECK_ALL_SYNC"})");
  EXPECT_TRUE(second.WaitForText("IS_HAS_ALL_SYNC_COMMON", 5000));
  again->Stop();
  destroy(again);
  // The second round has its own host, user and folders, so a new call here could only come
  // through a pointer kept from the first round.
  EXPECT_EQ(host.Calls().size(), oldCalls);
}

TEST_F(NoteSyncModuleTest, ConfigRegistersTheNotesOwnLogFile) {
  OlmarTest::RecordingLogger recording;
  ISyncSubModule* m = create();
  m->Config(&host, &recording);
  ASSERT_EQ(recording.registrations.size(), 1u);
  const OlmarTest::LogRegistration& r = recording.registrations[0];
  EXPECT_EQ(r.logDir, testsupport::HomeDir() + "/Library/Application Support/tessary/log/sync_service_log/");
  EXPECT_EQ(r.logName, "SystemLog_Note.log");
  EXPECT_EQ(r.component, "PLUGINS/MEMOWEAVE");
  EXPECT_EQ(r.moduleName, "NOTE");
  // 10485760 is 10 x 1024 x 1024, and the total size is ten times that, enough for ten full files.
  EXPECT_EQ(r.rotationSize, 10485760u);
  EXPECT_EQ(r.totalSize, 104857600u);
  EXPECT_EQ(r.severity, 1);
  EXPECT_FALSE(r.console);
  destroy(m);

  // A logger that fails to register is reported on standard output; the plug-in still works.
  recording.throwOnInit = true;
  ISyncSubModule* again = create();
  // Output is captured around Config alone, since that is where the logger is registered and the
  // exception is caught.
  const std::string out = testsupport::CaptureStdout([&] { again->Config(&host, &recording); });
  EXPECT_NE(out.find("Error:logger init broken"), std::string::npos) << out;
  EXPECT_TRUE(again->Receive(R"({"cmd":"CHECK_ALL_SYNC"})"));
  EXPECT_TRUE(host.WaitForText("IS_HAS_ALL_SYNC_COMMON", 5000));
  destroy(again);
}

TEST_F(NoteSyncModuleTest, ExceptionsBehindTheBoundaryBecomeFailuresAndLogRecords) {
  if (!logger->m_module) GTEST_SKIP() << "libLogKeep.dylib not built";
  BrokenController broken;
  broken.SetUserInfo(user, true);
  ISyncSubModule* m = create();
  // Building the object graph fails at the host's address: no half-built manager is kept.
  broken.brokenHost = true;
  // Config reports nothing to its caller: the failure shows only in the log and in Receive, which
  // refuses as if Config had never been called.
  m->Config(&broken, logger->m_module);
  EXPECT_TRUE(LogHas("Config failed: exception: host address unreadable"));
  EXPECT_FALSE(m->Receive(R"({"cmd":"CHECK_ALL_SYNC"})"));

  broken.brokenHost = false;
  // The same module may be configured again after a failure. The user record is broken only after
  // this, so that Start is the call that meets the exception.
  m->Config(&broken, logger->m_module);
  broken.brokenUser = true;
  EXPECT_FALSE(m->Start());
  EXPECT_TRUE(LogHas("Start failed: exception: user record unreadable"));
  // This command reads the user record and so fails with it; the exception becomes a false and a
  // log record, and does not cross into the host.
  EXPECT_FALSE(m->Receive(R"({"cmd":"USER_LOG_IN"})"));
  EXPECT_TRUE(LogHas("Receive failed: exception: user record unreadable"));

  // The plug-in goes on once the host answers again.
  broken.brokenUser = false;
  // No second Start comes first: the manager outlived both failures and still answers this
  // command.
  EXPECT_TRUE(m->Receive(R"({"cmd":"CHECK_ALL_SYNC"})"));
  EXPECT_TRUE(broken.WaitForText("IS_HAS_ALL_SYNC_COMMON", 5000));
  EXPECT_TRUE(m->Stop());
  destroy(m);
}

// Each round loads the library through the module loader as the host does, runs it and unloads
// it; under AddressSanitizer's leak check no round may leave its control block behind.
TEST_F(NoteSyncModuleTest, RepeatedLoadAndUnloadStartsEachRoundAfresh) {
  // The system counts the handles to a library and unloads it only when the last one is closed.
  lib.reset();  // the fixture's own handle would keep the library loaded
  for (int round = 0; round < 3; ++round) {
    // Declared before the loader, so it is destroyed after it and the plug-in never outlives its
    // host.
    weavehost::RecordingController roundHost;
    roundHost.SetUserInfo(user, true);
    SystemTool::ModuleLoader<ISyncSubModule> loader(ModulePath());
    // The loader made this module and keeps charge of it, so the test does not destroy it; the
    // round ends when the loader goes out of scope.
    ISyncSubModule* m = loader.m_module;
    ASSERT_NE(m, nullptr) << loader.m_errorText;
    m->Config(&roundHost, logger->m_module);
    EXPECT_TRUE(m->Start());
    EXPECT_TRUE(m->Receive(R"({"cmd":"CHECK_ALL_SYNC"})"));
    EXPECT_TRUE(roundHost.WaitForText("IS_HAS_ALL_SYNC_COMMON", 5000)) << "round " << round;
    EXPECT_TRUE(m->Stop());
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
