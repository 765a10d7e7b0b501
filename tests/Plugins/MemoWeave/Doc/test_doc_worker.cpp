// The document engine's entry: where each message runs, what it answers, and how it behaves
// around a pass, a failing handler and a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Doc/DocSync/DocSync.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "Plugins/MemoWeave/Doc/DocWorker.h"
#include "outside/cloud/CloudPaths.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"
#include "tests/Plugins/MemoWeave/support/DocPassFixture.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using SyncService::DocMgr_Msg;
using SyncService::DocWorker;

// The engine binds its store from the plug-in's control block, as the plug-in's start leaves it.
class DocWorkerTest : public notetest::DocFixture {
 public:
  void SetUp() override {
    DocFixture::SetUp();
    control->SetSqliteDatabase(helper->GetDBHeadle());
  }
  void TearDown() override {
    control->SetSqliteDatabase(nullptr);
    DocFixture::TearDown();
  }
};

TEST_F(DocWorkerTest, QueuedRemovalJobsRunOnTheWorkersThread) {
  const std::string outside = testsupport::MakeTempDir("outside") + "/keep.txt";
  testsupport::WriteFile(outside, "x");
  fs::create_directories(documents + "g/sub");
  testsupport::WriteFile(documents + "g/a.pdf", "x");
  testsupport::WriteFile(documents + "g/old.pdf", "x");
  fs::create_directories(documents + "empty");
  DocWorker engine;
  EXPECT_TRUE(engine.Init());
  EXPECT_TRUE(engine.RecvMsg(SyncService::REMOVE_FILE, outside));
  EXPECT_TRUE(engine.RecvMsg(SyncService::REMOVE_PARENT_OTHER_FILE, documents + "g/a.pdf"));
  EXPECT_TRUE(engine.RecvMsg(SyncService::REMOVE_STORE_EMPTY_PATH, documents));
  // A document folder that cannot be listed ends its job, not the thread.
  const std::string second = testsupport::MakeTempDir("second");
  control->SetStoragePath(second);
  fs::remove_all(second + "/Note");
  EXPECT_TRUE(engine.RecvMsg(SyncService::REMOVE_STORE_EMPTY_PATH, second + "/Note/Document/"));
  EXPECT_TRUE(engine.RecvMsg(SyncService::REMOVE_FILE, documents + "g"));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(documents + "g"); }, 5000));
  EXPECT_FALSE(fs::exists(documents + "empty"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(notetest::LogHas("Std exception :"));
  engine.Stop();
  SyncService::DocSyncProxy::instance().Init(nullptr);
}

class DocPumpTest : public notetest::DocPassFixture {
 public:
  void SetUp() override {
    DocPassFixture::SetUp();
    control->SetSqliteDatabase(helper->GetDBHeadle());
    // The account's row, as the plug-in keeps it for a signed-in user.
    if (Rows(std::string("select 1 from User where userId = '") + notetest::kOpenId + "';").empty())
      Cli(std::string("insert into User (userId, documentUSN, maxEntries) values ('") + notetest::kOpenId + "', 0, 50);");
    m_logStart = notetest::LogText().size();
  }
  void TearDown() override {
    Release();
    if (engine) engine->Stop();
    engine.reset();
    control->SetSqliteDatabase(nullptr);
    DocPassFixture::TearDown();
  }

  // Before Init: a queued handler for 21 that holds the pump thread until Release.
  void HoldPumpOn21() {
    engine->RegisterAsyncNoteMsg(SyncService::UPLOAD_ADD, [this](const DocMgr_Msg&) {
      m_pumpThread.set_value(std::this_thread::get_id());
      m_gate.wait();
      return true;
    });
  }
  std::thread::id HoldPump() {
    EXPECT_TRUE(engine->RecvMsg(SyncService::UPLOAD_ADD, ""));
    auto f = m_pumpThread.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  void Release() {
    if (!m_released) m_release.set_value();
    m_released = true;
  }
  bool Logged(const std::string& piece, int waitMs = 3000) const {
    return WaitUntil([&] { return Find(piece) != std::string::npos; }, waitMs);
  }
  // Where this test's log holds piece; npos when it does not.
  std::size_t Find(const std::string& piece) const { return notetest::LogText().find(piece, m_logStart); }
  std::vector<DocMgr_Msg> PassQueue() { return engine->m_docSync->queue().Waiting(); }

  std::unique_ptr<DocWorker> engine = std::make_unique<DocWorker>();

 private:
  std::promise<std::thread::id> m_pumpThread;
  std::promise<void> m_release;
  std::shared_future<void> m_gate = m_release.get_future().share();
  bool m_released = false;
  std::size_t m_logStart = 0;
};

enum class Route { Immediate, Pass, Queued };

// Every id through RecvMsg while the pump thread is held: immediate ones have run and answered,
// pass ids wait in the pass queue, the rest run on the pump thread in arrival order once it is
// free.
TEST_F(DocPumpTest, RoutingTable) {
  const std::string kept = documents + "k/kept.pdf";
  fs::create_directories(documents + "k");
  testsupport::WriteFile(kept, "x");
  testsupport::WriteFile(documents + "k/other.pdf", "x");
  fs::create_directories(documents + "rm");
  const std::string removed = documents + "rm/gone.txt";
  testsupport::WriteFile(removed, "x");
  struct Row {
    int id;
    std::string text;
    Route route;
    bool result;
  };
  // The account first, as the plug-in sends it after a sign-in.
  const std::vector<Row> rows = {
      {204, notetest::kOpenId, Route::Immediate, true},
      {205, notetest::kToken, Route::Immediate, true},
      {100, R"({"cmd":"ACTIVE_DOWNLOAD_DOCUMENT","taskId":1,"exdata":"nosuch"})", Route::Queued, true},
      {101, R"({"cmd":"ACTIVE_DOWNLOAD_DOCUMENT_CANCEL","taskId":1})", Route::Queued, true},
      {200, "", Route::Pass, true},
      {202, "", Route::Immediate, true},
      {203, "", Route::Pass, true},
      {300, "", Route::Immediate, true},
      {301, "", Route::Immediate, true},
      {303, "", Route::Immediate, false},
      {304, removed, Route::Queued, true},
      {305, kept, Route::Queued, true},
      {306, documents, Route::Queued, true},
      {307, "2", Route::Immediate, true},
      {308, "", Route::Immediate, true},
      {309, "", Route::Queued, true},
      {310, "", Route::Immediate, true},
      {26, "", Route::Queued, true},
      {302, "", Route::Immediate, true},
  };
  HoldPumpOn21();
  ASSERT_TRUE(engine->Init());
  engine->m_docSync->Stop();  // passes stay in their queue
  EXPECT_NE(HoldPump(), std::this_thread::get_id());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(engine->RecvMsg(r.id, r.text), r.result);
    const std::string immediate = "Process sync msg:[" + std::to_string(r.id) + "]";
    if (r.route == Route::Immediate) {
      EXPECT_TRUE(Logged(immediate, 3000));
    }
    if (r.route == Route::Pass) {
      bool waiting = false;
      for (const auto& m : PassQueue()) waiting = waiting || (m.msgID == r.id && m.content.empty());
      EXPECT_TRUE(waiting);
    }
  }
  // Nothing queued ran while the pump was held.
  for (const Row& r : rows) {
    if (r.route == Route::Queued) {
      EXPECT_EQ(Find("process async msg:[" + std::to_string(r.id) + "]"), std::string::npos) << r.id;
    }
  }
  EXPECT_TRUE(fs::exists(removed));
  // A pass id sent again while one waits adds nothing.
  EXPECT_TRUE(engine->RecvMsg(200, ""));
  EXPECT_EQ(PassQueue().size(), 2u);
  Release();
  EXPECT_TRUE(Logged("can not find msgType :26 ", 10000));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(removed); }, 10000));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(documents + "k/other.pdf"));
  std::size_t last = 0;
  for (int id : {100, 101, 304, 305, 306, 309}) {
    const std::size_t at = Find("process async msg:[" + std::to_string(id) + "]");
    ASSERT_NE(at, std::string::npos) << id;
    EXPECT_GT(at, last) << id;
    last = at;
  }
  // The download started and was cancelled at once: its start message, then the cancel's, no result.
  EXPECT_TRUE(WaitUntil([&] { return !WindowMessages("ACTIVE_DOWNLOAD_DOCUMENT_CANCEL").empty(); }, 10000));
  ASSERT_FALSE(WindowMessages("ACTIVE_DOWNLOAD_DOCUMENT").empty());
  EXPECT_NE(WindowMessages("ACTIVE_DOWNLOAD_DOCUMENT").front().text.find("\"progress\":0"), std::string::npos);
  // The openId and the token never reach the log.
  EXPECT_NE(Find("Process sync msg:[204][DOC_SET_OPENID][*]"), std::string::npos);
  EXPECT_NE(Find("Process sync msg:[205][DOC_SET_TOKEN][*]"), std::string::npos);
  EXPECT_EQ(Find(std::string("[") + notetest::kOpenId + "]"), std::string::npos);
  EXPECT_EQ(Find(notetest::kToken), std::string::npos);
}

// 302 from inside another immediate handler on the same thread: the recursive mutex lets it in.
TEST_F(DocPumpTest, ImmediateMessageFromInsideAnImmediateHandler) {
  engine->RegisterSyncNoteMsg(SyncService::DOC_TAB_ACTIVE, [this](const DocMgr_Msg&) {
    return engine->RecvMsg(SyncService::DOC_SYNC_CLEAR_FINISH_DATA, "");
  });
  ASSERT_TRUE(engine->Init());
  auto nested = std::async(std::launch::async, [this] { return engine->RecvMsg(SyncService::DOC_TAB_ACTIVE, ""); });
  ASSERT_EQ(nested.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(nested.get());
  EXPECT_TRUE(Logged("Process sync msg:[302]"));
}

// A sign-out (202) sent while a pass runs on the sync thread waits for it; that pass finds the
// user signed out when it keeps its counter and sends 302 from the sync thread. Both must end.
TEST_F(DocPumpTest, SignOutWaitingForAPassThatSendsClearFinish) {
  CloudDoc("lw1", "held.pdf", "bytes of a held pass");
  std::promise<void> reached;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> armed{true};
  struct PrinterOff {
    weavehost::RecordingController& host;
    ~PrinterOff() { host.SetPrinter(nullptr); }
  } printerOff{controller};
  // The pass is held when it tells the window its downloads ended, just before it keeps the counter.
  controller.SetPrinter([&](const std::string& line) {
    if (line.find("DOWNLOAD_DOCUMENT_SUCCESS") == std::string::npos || !armed.exchange(false)) return;
    reached.set_value();
    gate.wait_for(std::chrono::seconds(30));
  });
  ASSERT_TRUE(engine->Init());
  ASSERT_TRUE(engine->RecvMsg(SyncService::DOC_SET_TOKEN, notetest::kToken));
  ASSERT_TRUE(engine->RecvMsg(SyncService::DOC_SET_OPENID, notetest::kOpenId));
  ASSERT_TRUE(engine->RecvMsg(SyncService::DOC_POLL_SYNC, ""));
  ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The user signs out while the pass is held.
  control->SetControl(SyncService::NoteControlInfo::Quit);
  SignIn(false, true);
  auto signOut = std::make_shared<std::promise<bool>>();
  std::future<bool> signedOut = signOut->get_future();
  std::thread([this, signOut] { signOut->set_value(engine->RecvMsg(SyncService::DOC_LOGOUT_SYNC, "")); }).detach();
  // The sign-out stops the transfers before it waits for the pass.
  EXPECT_TRUE(Logged("Stop pool curl", 10000));
  release.set_value();
  if (signedOut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Both threads wait for each other for good: the engine cannot be stopped, so it is left.
    (void)engine.release();
    FAIL() << "the sign-out and the pass it waits for are stuck";
  }
  signedOut.get();
  EXPECT_TRUE(Logged("user logout ,do usn nothing"));
  // In order: the sign-out stops the transfers, the held pass sends 302, then the sign-out's own
  // pass runs and lets the transfers go again.
  const std::size_t stop = Find("Stop pool curl");
  const std::size_t clear = Find("Process sync msg:[302]");
  ASSERT_NE(clear, std::string::npos);
  EXPECT_LT(stop, clear);
  EXPECT_NE(notetest::LogText().find("Start pool curl", clear), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return !engine->m_docSync->IsExistSync(); }, 10000));
}

// While a pass runs 303 answers true and 309 only logs on the pump thread.
TEST_F(DocPumpTest, PassRunningAnswersAndHoldsTheRetry) {
  standin::cloud::CloudFault slow;
  slow.transport.delayMs = 1500;
  cloud.SetFault(standin::cloud::paths::kSyncState, slow, 1);
  ASSERT_TRUE(engine->Init());
  EXPECT_TRUE(engine->RecvMsg(SyncService::DOC_POLL_SYNC, ""));
  ASSERT_TRUE(WaitUntil([&] { return engine->m_docSync->IsExistSync(); }, 10000));
  EXPECT_TRUE(engine->RecvMsg(SyncService::DOC_IS_EXIST_SYNC, ""));
  EXPECT_TRUE(engine->RecvMsg(SyncService::RESET_FAILED, ""));
  EXPECT_TRUE(Logged("process async msg:[309]", 10000));
  ASSERT_TRUE(WaitUntil([&] { return !engine->m_docSync->IsExistSync() && engine->m_docSync->queue().Size() == 0; }, 20000));
  std::size_t n = 0;
  for (std::size_t at = Find("Exist sync ,exit"); at != std::string::npos;
       at = notetest::LogText().find("Exist sync ,exit", at + 1))
    ++n;
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(Find("need sync data size"), std::string::npos);  // no retry was prepared
  EXPECT_FALSE(engine->RecvMsg(SyncService::DOC_IS_EXIST_SYNC, ""));
}

// An immediate handler that throws: false, logged, and the next message works.
TEST_F(DocPumpTest, ThrowingImmediateHandlerLeavesThePumpUsable) {
  int calls = 0;
  engine->RegisterSyncNoteMsg(SyncService::DOC_SET_TOKEN, [&calls](const DocMgr_Msg&) -> bool {
    if (++calls == 1) throw std::runtime_error("handler broke");
    return true;
  });
  ASSERT_TRUE(engine->Init());
  EXPECT_FALSE(engine->RecvMsg(SyncService::DOC_SET_TOKEN, "t"));
  EXPECT_TRUE(Logged("Std exception :handler broke"));
  EXPECT_TRUE(engine->RecvMsg(SyncService::DOC_SET_TOKEN, "t"));
  EXPECT_TRUE(engine->RecvMsg(SyncService::DOC_TAB_ACTIVE, ""));
}

// The page code of a sign-in asks for a poll only on the document page and only with sync on.
TEST_F(DocPumpTest, SignInTexts) {
  ASSERT_TRUE(engine->Init());
  engine->m_docSync->Stop();
  struct Row {
    bool syncOn;
    const char* text;
    bool poll;
  } rows[] = {{true, "2", true}, {true, "", true}, {true, "0", false}, {true, "12", false}, {false, "2", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.syncOn ? "on " : "off ") + r.text);
    control->SetControl(r.syncOn ? SyncService::NoteControlInfo::SyncOn : SyncService::NoteControlInfo::SyncOff);
    engine->m_docSync->queue().RemoveIf([](const DocMgr_Msg&) { return true; });
    EXPECT_TRUE(engine->RecvMsg(SyncService::USER_LOG_IN, r.text));
    EXPECT_EQ(PassQueue().size(), r.poll ? 1u : 0u);
    if (!r.syncOn) {
      EXPECT_TRUE(Logged("Sync switch is off ,no need to do sync"));
    }
  }
}

// Stop with messages waiting joins the thread without running them; the engine then refuses
// messages, as it does before Init.
TEST_F(DocPumpTest, StopDropsWaitingMessages) {
  const std::string file = testsupport::MakeTempDir("stop") + "/kept.txt";
  testsupport::WriteFile(file, "x");
  EXPECT_FALSE(engine->RecvMsg(SyncService::DOC_TAB_ACTIVE, ""));
  EXPECT_TRUE(Logged("refused: the engine is not running"));
  HoldPumpOn21();
  ASSERT_TRUE(engine->Init());
  HoldPump();
  EXPECT_TRUE(engine->RecvMsg(SyncService::REMOVE_FILE, file));
  std::thread stopper([this] { engine->Stop(); });
  ASSERT_TRUE(WaitUntil([&] { return engine->queue().IsStopped(); }, 10000));
  Release();
  stopper.join();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(Find("process async msg:[304]"), std::string::npos);
  EXPECT_FALSE(engine->RecvMsg(SyncService::REMOVE_FILE, file));
  EXPECT_TRUE(Logged("DocWorker Stop"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
