// The album plug-in as a host drives it: libGalleryWeave.dylib loaded by file name with the real
// logger and the recording controller; texts acknowledged and routed on one worker in arrival
// order, a broken text followed by a good one, texts from several host threads, the login text
// kept out of the log, and the module in the weavehost program.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/Plugins/GalleryWeave/support/ModuleCommands.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

// This value goes into a login command and is then searched for in the log, so it has to be text
// that nothing else would write.
const char* const kLoginSecret = "album-login-SECRET-7f3a";

// Matches the raw text, quotes included, so a message of another kind is turned away without being
// parsed as JSON.
bool IsAck(const weavehost::SentMessage& m) { return m.text.find("\"recv ok\"") != std::string::npos; }

// Ties the loaded module to a recording controller and a user with temporary folders. Tests either
// call Started() or drive create and Config themselves when the order of the calls is what they
// check.
class AlbumSyncModuleTest : public albumtest::LoadedModuleTest {
 protected:
  // LoadModule reports failure through fatal assertions, which only leave the function they are
  // in; the wrapper makes SetUp stop as well, before anything uses an unloaded library. The
  // database folder ends in a slash because a test appends the file name straight to it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadModule());
    // A signed-out user: the engine starts and stays quiet, so every message is the entry's.
    user.databaseDir = testsupport::MakeTempDir("album-db") + "/";
    user.storageDir = testsupport::MakeTempDir("album-storage");
    host.SetUserInfo(user, true);
    host.SetLoopTime(60);
  }
  // Config comes before Start so that the engine starts with its host and logger in place. The
  // start is checked with EXPECT because ASSERT needs a function that returns void. The module is
  // also kept in the fixture's member, which is what the tests use afterwards.
  ISyncSubModule* Started() {
    module = create();
    module->Config(&host, logger->m_module);
    EXPECT_TRUE(module->Start());
    return module;
  }
  std::string Log() { return albumtest::AlbumLogText(); }
  // The acknowledgements recorded so far, by taskId, in order.
  std::vector<int> AckIds() {
    // Built anew from the recorded messages on each call, so two calls can give different sizes
    // while the worker is still answering. Compare the lists only after a wait has shown that the
    // expected answers are in.
    std::vector<int> ids;
    for (const auto& m : host.Messages())
      if (IsAck(m)) ids.push_back(Parse(m.text)["msg"]["taskId"].asInt());
    return ids;
  }
  bool WaitAck(int taskId, int ms = 5000) {
    return host.WaitForMessage(
        [&](const weavehost::SentMessage& m) { return IsAck(m) && Parse(m.text)["msg"]["taskId"].asInt() == taskId; },
        ms);
  }

  SyncUserInfo user;
  weavehost::RecordingController host;
};

TEST_F(AlbumSyncModuleTest, StartInitialisesTheEngineAndRegistersTheLog) {
  // The log may already hold lines from an earlier start. Searching from this length on keeps an
  // old "Initialize all ok!" from satisfying the wait.
  const std::size_t mark = Log().size();
  Started();
  if (LogOn()) {
    EXPECT_TRUE(WaitUntil([&] { return Log().substr(mark).find("Initialize all ok!") != std::string::npos; }));
    EXPECT_NE(Log().find("ALBUM"), std::string::npos);
  }
  // The engine's store is the host's database folder.
  EXPECT_TRUE(WaitUntil([&] { return ::access((user.databaseDir + "AlbumSync.db").c_str(), F_OK) == 0; }));
  EXPECT_TRUE(module->Stop());
  EXPECT_TRUE(module->Start());  // the same engine again
  // The answer to this text shows that a module stopped and started again still has a working path
  // from Receive to the controller.
  EXPECT_TRUE(module->Receive(R"({"cmd":"X","taskId":-1})"));
  EXPECT_TRUE(WaitAck(-1));
}

TEST_F(AlbumSyncModuleTest, CallsBeforeStartAreHarmless) {
  // Neither Config nor Start has run here, so these calls meet a module without host, logger or
  // engine. Pause, Resume and Stop must still report success, while an empty text is refused.
  module = create();
  EXPECT_TRUE(module->Pause());
  EXPECT_TRUE(module->Resume());
  EXPECT_TRUE(module->Stop());
  EXPECT_FALSE(module->Receive(""));
  // Without a controller the text is still taken; the host set later gets the next one's answer.
  EXPECT_TRUE(module->Receive(R"({"cmd":"X","taskId":-1})"));
  module->Config(&host, logger->m_module);
  // The wait is for -2 alone. The test claims nothing about -1, which was handed over before a
  // controller was set.
  EXPECT_TRUE(module->Receive(R"({"cmd":"Y","taskId":-2})"));
  EXPECT_TRUE(WaitAck(-2));
}

// Each row is followed by a marker whose acknowledgement shows the row was handled.
TEST_F(AlbumSyncModuleTest, AcknowledgementAndRoutingTable) {
  // One text and what it should cause. The taskId is compared only when acked is true, and a null
  // logged means that no log line is looked for.
  struct Row {
    const char* text;
    bool acked;
    int taskId;
    const char* logged;
  };
  // An acknowledgement needs a textual cmd and a negative taskId that fits an int: -7.0 counts as
  // -7, while -2.5, the text "-3" and -3000000000, which is below the 32-bit minimum of
  // -2147483648, do not. Being unknown to the router is a separate matter: START_FULL_SYNC is
  // logged as undefined and gets no acknowledgement, while NO_SUCH_COMMAND gets both.
  const std::vector<Row> rows = {
      {R"({"cmd":"NOT_A_COMMAND","taskId":-3})", true, -3, "undefined:NOT_A_COMMAND"},
      {R"({"cmd":"NOT_A_COMMAND","taskId":-7.0})", true, -7, nullptr},
      {R"({"cmd":"NOT_A_COMMAND","taskId":"-3"})", false, 0, nullptr},
      {R"({"cmd":"NOT_A_COMMAND","taskId":-3000000000})", false, 0, nullptr},
      {R"({"cmd":"NOT_A_COMMAND","taskId":-2.5})", false, 0, nullptr},
      {R"({"cmd":"NOT_A_COMMAND","taskId":true})", false, 0, nullptr},
      {R"({"cmd":"NOT_A_COMMAND"})", false, 0, nullptr},
      {R"({"cmd":"NOT_A_COMMAND","taskId":4})", false, 0, nullptr},
      {R"({"cmd":"START_FULL_SYNC","taskId":-1})", false, 0, "undefined:START_FULL_SYNC"},
      {R"({"cmd":"NO_SUCH_COMMAND","taskId":-1})", true, -1, "undefined:NO_SUCH_COMMAND"},
      {R"({"cmd":"add_pic","taskId":-1})", true, -1, "undefined:add_pic"},
      {R"({"cmd":7,"taskId":-1})", false, 0, nullptr},
      {R"([1,2])", false, 0, nullptr},
  };
  Started();
  // An empty text is refused by Receive itself and gets no marker; its trace is the "message null"
  // line looked for after the loop.
  EXPECT_FALSE(module->Receive(""));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].text);
    // Taken before the row is sent, so that the messages of earlier rows can be cut off below.
    const std::size_t from = host.MessageCount();
    // Row 0 uses -1000 and row 12 uses -1012, so a marker can't be confused with a taskId from the
    // table or with another row's marker.
    const int marker = -1000 - static_cast<int>(i);
    ASSERT_TRUE(module->Receive(rows[i].text));
    ASSERT_TRUE(module->Receive(R"({"cmd":"MARK","taskId":)" + std::to_string(marker) + "}"));
    ASSERT_TRUE(WaitAck(marker));
    std::vector<weavehost::SentMessage> sent = host.Messages();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(from));
    // The marker's own acknowledgement is always among them, so 2 means the row was answered and 1
    // means it was not. As texts are handled in arrival order, sent[0] is the row's answer when
    // there are two. The size must be asserted before sent[0] is read.
    ASSERT_EQ(sent.size(), rows[i].acked ? 2u : 1u);
    if (rows[i].acked) {
      const Json::Value ack = Parse(sent[0].text);
      EXPECT_EQ(ack["moduleId"].asInt(), 0);
      EXPECT_EQ(ack["msg"]["resMsg"].asString(), "recv ok");
      EXPECT_EQ(ack["msg"]["resCode"].asInt(), 0);
      EXPECT_EQ(ack["msg"]["taskId"].asInt(), rows[i].taskId);
      EXPECT_EQ(ack["msg"]["exdata"].asString(), "");
      EXPECT_TRUE(ack["msg"]["recordIdTable"].isArray());
      EXPECT_EQ(ack["msg"]["recordIdTable"].size(), 0u);
      EXPECT_FALSE(sent[0].flag1);
      EXPECT_FALSE(sent[0].flag2);
    }
    if (rows[i].logged && LogOn()) {
      EXPECT_TRUE(albumtest::AlbumLogHas(rows[i].logged)) << rows[i].logged;
    }
  }
  if (LogOn()) {
    EXPECT_TRUE(albumtest::AlbumLogHas("message null"));
  }
}

TEST_F(AlbumSyncModuleTest, ABrokenTextLeavesTheNextOneHandled) {
  Started();
  // Receive returns true even for text that is not JSON: its result says that the text was taken,
  // not that it could be read.
  ASSERT_TRUE(module->Receive("{not json"));
  ASSERT_TRUE(module->Receive(R"({"taskId":-5})"));
  ASSERT_TRUE(module->Receive(R"({"cmd":"AFTER_BROKEN","taskId":-6})"));
  ASSERT_TRUE(WaitAck(-6));
  // The text with -5 has no cmd and so gets no answer. It was queued before -6, so once -6 is
  // answered a missing -5 is final and not just late.
  EXPECT_EQ(AckIds(), std::vector<int>({-6}));
  if (LogOn()) {
    EXPECT_TRUE(albumtest::AlbumLogHas("AlbumSync_run ["));
    EXPECT_TRUE(albumtest::AlbumLogHas("undefined:AFTER_BROKEN"));
  }
}

TEST_F(AlbumSyncModuleTest, FourHundredTextsFromFourThreads) {
  constexpr int kThreads = 4;
  // Must stay below 1000, because the ids leave three digits for the sequence number of a thread.
  constexpr int kEach = 100;
  Started();
  std::vector<std::thread> senders;
  // The thread number is captured by value, since the loop variable changes while the threads run.
  // Thread 2 at i = 5 sends -(2000 + 5 + 1) = -2006; the extra 1 keeps the first id of thread 0 at
  // -1, as 0 is not negative.
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        module->Receive(R"({"cmd":"ORDER","taskId":)" + std::to_string(-(t * 1000 + i + 1)) + "}");
    });
  // Joining first means that the 400 texts have been handed over before the wait begins, so the
  // time limit covers only the worker.
  for (auto& s : senders) s.join();
  // The wait uses >= so that surplus answers end it too; the exact count is asserted next.
  ASSERT_TRUE(WaitUntil([&] { return AckIds().size() >= kThreads * kEach; }, 20000)) << AckIds().size();
  const std::vector<int> ids = AckIds();
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  std::map<int, int> last;  // per thread, the last sequence number seen
  std::map<int, int> seen;
  for (int id : ids) {
    // Reverses the formula of the senders: -2006 gives n = 2005, hence thread 2 and sequence 5.
    const int n = -id - 1;
    const int thread = n / 1000;
    const int seq = n % 1000;
    ++seen[id];
    // The first id of a thread has nothing to be compared with. Order is checked within a thread
    // only, since the order between threads depends on scheduling.
    if (last.count(thread)) {
      EXPECT_LT(last[thread], seq) << "thread " << thread;
    }
    last[thread] = seq;
  }
  // 400 answers with 400 different ids mean that no text was answered twice and none was dropped.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(AlbumSyncModuleTest, ALoginTextNeverReachesTheLog) {
  if (!LogOn()) GTEST_SKIP() << "libLogKeep.dylib not built";
  Started();
  // In a raw string the backslashes stay as they are, so this is JSON already escaped for use
  // inside another JSON string. Plain quotes would end the exdata value early and break the whole
  // command.
  const std::string exdata = std::string(R"({\"token\":\")") + kLoginSecret + R"(\",\"openId\":\"u-1\"})";
  ASSERT_TRUE(module->Receive(R"({"cmd":"USER_LOG_IN","taskId":-1,"exdata":")" + exdata + "\"}"));
  // The marker's answer shows that the login text before it has been handled.
  ASSERT_TRUE(module->Receive(R"({"cmd":"MARK","taskId":-9})"));
  ASSERT_TRUE(WaitAck(-9));
  // These two lines must be in the log before the secret is searched for; otherwise its absence
  // could just mean that the log had not been written yet.
  ASSERT_TRUE(albumtest::AlbumLogHas("receive:USER_LOG_IN"));
  ASSERT_TRUE(albumtest::AlbumLogHas("undefined:MARK"));
  EXPECT_EQ(Log().find(kLoginSecret), std::string::npos);
}

TEST_F(AlbumSyncModuleTest, StopAndDestructionWithTextsQueued) {
  Started();
  for (int i = 1; i <= 200; ++i) module->Receive(R"({"cmd":"Q","taskId":)" + std::to_string(-i) + "}");
  EXPECT_TRUE(module->Stop());
  // How many of the 200 were answered before the stop depends on timing, so only the upper bound
  // is checked.
  const std::size_t afterStop = AckIds().size();
  EXPECT_LE(afterStop, 200u);
  // Commands flow again after a stop, and the worker is the same.
  EXPECT_TRUE(module->Receive(R"({"cmd":"Q","taskId":-500})"));
  EXPECT_TRUE(WaitAck(-500));
  // The second batch runs from -1001 to -1200, clear of the first batch and of -500. It leaves
  // texts queued at the moment the module is destroyed.
  for (int i = 1; i <= 200; ++i) module->Receive(R"({"cmd":"Q","taskId":)" + std::to_string(-1000 - i) + "}");
  destroy(module);
  // The object is gone, so the fixture's pointer must not keep pointing at it.
  module = nullptr;
  const std::size_t afterDestroy = AckIds().size();
  // The predicate never matches, so this is a pause of 200 ms that must end in a time-out. It
  // gives a late answer time to show up before the count is compared again.
  EXPECT_TRUE(host.WaitForMessage([](const weavehost::SentMessage&) { return false; }, 200) == false);
  EXPECT_EQ(AckIds().size(), afterDestroy);  // nothing after the module went
}

// Needs no fixture, because the module is loaded by a separate process. The test sees just that
// program's exit and the output collected in a file.
TEST(AlbumSyncWeavehost, LoadsAndAcknowledges) {
  const std::string work = testsupport::MakeTempDir("album-weavehost");
  testsupport::WriteFile(work + "/me.user", "isTourist=1\ndatabaseDir=" + work + "/db/\nstorageDir=" + work + "/st\n");
  // The script sends one command and then waits up to 10 seconds for its answer, well inside the
  // 60 seconds granted to the child below.
  testsupport::WriteFile(work + "/me.script",
                         "{\"cmd\":\"GET_SYNC_STATE\",\"taskId\":-4}\nwait \"recv ok\" 10000\n");
  testsupport::ChildToFile child;
  ASSERT_TRUE(child.Start({testsupport::BinDir() + "weavehost", "--user", work + "/me.user", "--script",
                           work + "/me.script", "libGalleryWeave.dylib"},
                          work + "/out.txt"));
  const int status = child.Wait(60000);
  const std::string out = testsupport::ReadFile(work + "/out.txt");
  // A child ended by a signal fails here, with its output shown. The exit code itself is not
  // compared; the output lines below carry the verdict.
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_NE(out.find("libGalleryWeave.dylib: loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("recv ok"), std::string::npos) << out;
  EXPECT_NE(out.find(": ok"), std::string::npos) << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
