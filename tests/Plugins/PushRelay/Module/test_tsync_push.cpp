/*
 * Drives TSyncPush through its host calls and through real loopback datagrams, and checks what
 * comes out at the far ends. Commands enter by Receive, are queued, and leave as datagrams on the
 * port the test holds in place of the push program. Notices go the other way: notifier sends them
 * to the bridge's port, and their effect shows as calls recorded by the host controller. The two
 * paths are independent, so a test waits for a marker on the path in question, a sign-out or a
 * connection change, before it judges a result.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Plugins/PushRelay/Module/TSyncPush.h"
#include "tests/Plugins/PushRelay/support/PushTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncServiceTPush::TSyncPush;

// exdata is a string that itself holds JSON, so the backslashes are part of the datagram. Its
// openId equals the one SetUp gives the host.
const char* const kNoteNotice =
    R"({"cmd":"MQTT_SUBSCRIBE_MSG_ARRIVED","exdata":"{\"module\":\"note_note\",\"openId\":\"u1\"}"})";
const char* const kConnected = R"({"cmd":"MQTT_CONNECT_SERVER_SUCCESS","exdata":""})";

// Every file under a folder, read whole.
void ReadTree(const std::string& dir, std::string& all) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a link back to a parent folder cannot make the recursion
    // endless.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ReadTree(path, all);
    } else if (S_ISREG(st.st_mode)) {
      all += testsupport::ReadFile(path);
    }
  }
  ::closedir(d);
}

// The plug-in object as the host drives it, with the push program's port held by the test.
class PushModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but still runs TearDown, which then finds push
    // null.
    ASSERT_TRUE(pushProgram.Bound()) << "127.0.0.1:13601 is taken";
    SyncUserInfo user;
    user.openId = "u1";
    host.SetUserInfo(user, true);
    push = std::make_unique<TSyncPush>();
  }
  void TearDown() override {
    if (push) push->Stop();
    push.reset();
  }
  void StartPush() {
    push->Config(&host);
    ASSERT_TRUE(push->Start());
  }
  // Every command queued before it has been handled once the push program gets this sign-out.
  void Barrier() {
    // Relies on commands being handled in the order they were queued. Datagrams read on the way
    // are discarded and the first sign-out ends the wait, so a caller must leave no earlier
    // sign-out unread.
    ASSERT_TRUE(push->Receive(R"({"cmd":"USER_LOG_OUT","barrier":1})"));
    std::string got;
    while (pushProgram.Receive(got))
      if (got.find("USER_LOG_OUT") != std::string::npos) return;
    FAIL() << "the barrier sign-out never came";
  }
  // Sends a note notice, then a connection change; true when the notice reached slot 14.
  bool NoteNoticeRelayed() {
    const std::size_t reports = host.Slot("10").size();
    EXPECT_TRUE(notifier.SendTo(pushtest::kBridgePort, kNoteNotice));
    // Sent from the same socket after the notice, so its report shows that the notice has already
    // been relayed or dropped. This lets a test prove a false result without sleeping.
    EXPECT_TRUE(notifier.SendTo(pushtest::kBridgePort, kConnected));
    EXPECT_TRUE(host.WaitFor("10", reports + 1));
    // Covers all slot 14 calls still recorded, so an earlier relay counts too unless ForgetCalls
    // ran first.
    const auto calls = host.Slot("14");
    return std::count_if(calls.begin(), calls.end(), [](const pushtest::HostCall& c) {
             return c.text.find("MQTT_NOTIFY_NOTE") != std::string::npos;
           }) > 0;
  }

  pushtest::CourierRecord courier;
  pushtest::ThreadRecordingController host;
  pushtest::UdpEnd pushProgram{pushtest::kPushAppPort};
  pushtest::UdpEnd notifier{0};
  std::unique_ptr<TSyncPush> push;
};

TEST_F(PushModuleTest, SignInAndOutReachThePushProgram) {
  StartPush();
  EXPECT_TRUE(courier.WaitFor("start "));  // the push program was started
  // A sign-in without a usable record sends nothing.
  ASSERT_TRUE(push->Receive(R"({"cmd":"USER_LOG_IN"})"));
  ASSERT_TRUE(push->Receive(R"({"cmd":"USER_LOG_IN","exdata":{"openId":"u1","token":"tok-123"}})"));
  ASSERT_TRUE(push->Receive(R"({"cmd":"CONFIRM_LOGOUT"})"));
  ASSERT_TRUE(push->Receive(R"({"cmd":"USER_LOG_OUT"})"));
  // Four commands give three datagrams: CONFIRM_LOGOUT goes out as USER_LOG_OUT, and the token is
  // left out of the sign-in. A datagram for the bare sign-in would come first and shift the list.
  const std::vector<std::string> expected = {R"({ "cmd": "USER_LOG_IN", "openId": "u1" })",
                                             R"({ "cmd": "USER_LOG_OUT", "openId": "u1" })",
                                             R"({ "cmd": "USER_LOG_OUT", "openId": "u1" })"};
  std::vector<std::string> got;
  std::string one;
  while (got.size() < expected.size() && pushProgram.Receive(one)) got.push_back(one);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(pushtest::PythonJsonCheck(got), "");
}

struct SwitchCase {
  const char* command;
  bool noteOn;
};

TEST_F(PushModuleTest, SwitchCommandsTable) {
  StartPush();
  // The text "2" works like the number, while a missing, nested or non-numeric moduleId leaves the
  // note switch off. Module 7 does not turn it on through OPEN_SYNC_BUTTON but does through
  // SYNC_LOCAL_DIRTY_DATA_COMMON.
  const SwitchCase cases[] = {
      {R"({"cmd":"OPEN_SYNC_BUTTON","moduleId":2})", true},
      {R"({"cmd":"OPEN_SYNC_BUTTON","moduleId":"2"})", true},
      {R"({"cmd":"OPEN_SYNC_BUTTON"})", false},
      {R"({"cmd":"OPEN_SYNC_BUTTON","exdata":{"moduleId":2}})", false},
      {R"({"cmd":"OPEN_SYNC_BUTTON","moduleId":"two"})", false},
      {R"({"cmd":"OPEN_SYNC_BUTTON","moduleId":7})", false},
      {R"({"cmd":"SYNC_LOCAL_DIRTY_DATA_COMMON","moduleId":7})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Starts the row with the switch off, so a row that opened it cannot help the next one.
    ASSERT_TRUE(push->Receive(R"({"cmd":"CLOSE_SYNC_BUTTON","moduleId":2})"));
    ASSERT_TRUE(push->Receive(c.command));
    // Without this wait the notice, which takes the other path, could overtake the switch
    // commands.
    Barrier();
    host.ForgetCalls();
    EXPECT_EQ(NoteNoticeRelayed(), c.noteOn);
  }
}

TEST_F(PushModuleTest, CommandsFromFourHostThreadsKeepTheirOrder) {
  StartPush();
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        push->Receive(R"({"cmd":"USER_LOG_IN","exdata":{"openId":")" + std::to_string(t) + "-" +
                      std::to_string(i) + "\"}}");
    });
  for (auto& th : threads) th.join();
  std::map<int, int> next;
  std::string got;
  int count = 0;
  while (count < kThreads * kEach && pushProgram.Receive(got)) {
    // 11 is the length of the searched text, so at points to the first digit. For "2-37" the first
    // stoi stops at the dash and gives 2, the second gives 37.
    const std::string::size_type at = got.find("\"openId\": \"") + 11;
    const int t = std::stoi(got.substr(at));
    const int i = std::stoi(got.substr(got.find('-', at) + 1));
    EXPECT_EQ(i, next[t]) << got;
    // Goes on from the number received, so one lost command is reported once and not for the rest
    // of that thread.
    next[t] = i + 1;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kEach);
}

TEST_F(PushModuleTest, LifeCycleOutsideTheHostsOrder) {
  EXPECT_TRUE(push->Stop());       // before Start
  EXPECT_FALSE(push->Start());     // without Config
  EXPECT_FALSE(push->Receive(""));
  EXPECT_TRUE(push->Receive(R"({"cmd":"OPEN_SYNC_BUTTON","moduleId":2})"));  // kept until the start
  StartPush();
  EXPECT_FALSE(push->Start());     // a second Start
  EXPECT_TRUE(push->Pause());
  Barrier();
  EXPECT_TRUE(NoteNoticeRelayed());  // handled while paused
  EXPECT_TRUE(push->Resume());
  EXPECT_TRUE(push->Stop());
  EXPECT_TRUE(push->Stop());
  // Destroyed while running: both threads end first.
  push = std::make_unique<TSyncPush>();
  StartPush();
  push->Receive(R"({"cmd":"USER_LOG_OUT"})");
  // No Stop comes first here, so the destructor has to end the threads itself.
  push.reset();
  // The port is free again for the next bridge.
  pushtest::UdpEnd again(pushtest::kBridgePort);
  EXPECT_TRUE(again.Bound());
}

TEST_F(PushModuleTest, HostileDatagramsAndCommandsLeaveNoTokenInTheLogs) {
  StartPush();
  const std::string secret = "SeCrEt-TOKEN-77";
  ASSERT_TRUE(push->Receive(R"({"cmd":"USER_LOG_IN","exdata":{"openId":"u1","noteSyncOn":true,"token":")" + secret +
                            "\"}}"));
  // Receive accepts a record without cmd, an array and an unknown command alike; it reports that
  // the text was taken, not that it was usable.
  ASSERT_TRUE(push->Receive(R"({"exdata":{"token":")" + secret + "\"}}"));
  ASSERT_TRUE(push->Receive(R"([{"token":")" + secret + "\"}]"));
  ASSERT_TRUE(push->Receive(R"({"cmd":"USER_LOG_IN","exdata":{"token":")" + secret + R"(","noteSyncOn":{}}})"));
  ASSERT_TRUE(push->Receive(R"({"cmd":"NOPE","token":")" + secret + "\"}"));
  Barrier();
  // The last text is given its length of 12 so that the zero byte stays inside it instead of
  // ending it.
  const std::vector<std::string> hostile = {
      "not json",
      "",
      "[]",
      R"({"cmd":"MQTT_SUBSCRIBE_MSG_ARRIVED"})",
      R"({"cmd":"MQTT_SUBSCRIBE_MSG_ARRIVED","exdata":"{\"openId\":\"u1\"}"})",
      R"({"cmd":"MQTT_SUBSCRIBE_MSG_ARRIVED","exdata":"{\"module\":\"note_note\"}"})",
      R"({"cmd":7,"exdata":{"module":[1],"openId":{"token":")" + secret + "\"}}}",
      R"({"cmd":"MQTT_SUBSCRIBE_MSG_ARRIVED","exdata":"{\"module\":\"note_note\",\"openId\":\"u1\",\"token\":\")" +
          secret + "\\\"}\"}",
      std::string(20000, '{'),
      std::string("{\"cmd\":\0\"x\"}", 12),
  };
  constexpr int kCount = 10000;
  constexpr int kBatch = 50;
  // Makes 200 rounds of 50. The ten texts take turns, so each is sent 1000 times, five per round.
  for (int sent = 0; sent < kCount;) {
    for (int i = 0; i < kBatch; ++i, ++sent)
      notifier.SendTo(pushtest::kBridgePort, hostile[static_cast<std::size_t>(sent) % hostile.size()]);
    // Paces the sender to the relay: a connection change after each batch.
    const std::size_t reports = host.Slot("10").size();
    ASSERT_TRUE(notifier.SendTo(pushtest::kBridgePort, kConnected));
    ASSERT_TRUE(host.WaitFor("10", reports + 1));
  }
  // The complete notice with a token may have reached slot 14 as well, so its calls must go before
  // the final check.
  host.ForgetCalls();
  EXPECT_TRUE(NoteNoticeRelayed());
  push->Stop();
  push.reset();
  std::string logs;
  ReadTree(testsupport::HomeDir(), logs);
  // If no notice was logged, the absence of the token would prove nothing.
  if (logs.find("MQTT_SUBSCRIBE_MSG_ARRIVED") == std::string::npos)
    GTEST_SKIP() << "no log written (libLogKeep not beside the tests)";
  EXPECT_EQ(logs.find(secret), std::string::npos);
  // The record with the token masked is there, so the check above looked at the right lines.
  EXPECT_NE(logs.find("\"token\":\"***\""), std::string::npos);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
