// Clients that send slowly or not at all: connections wait for their request headers without a
// worker thread and are closed at the header deadline; a body that does not arrive in time is cut
// off before it reaches the listener.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "ToolKit/PortHub/Src/AppServer.h"
#include "ToolKit/PortHub/Src/MsgServer.h"
#include "tests/ToolKit/PortHub/PortHubFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using porthubtest::Clock;
using porthubtest::Curl;
using porthubtest::MillisSince;
using porthubtest::Received;

// The "CLOSED <kind> <ms>" lines of a loris peer: kind and milliseconds after its connection.
std::vector<std::pair<std::string, long long>> Closures(const std::string& output) {
  std::vector<std::pair<std::string, long long>> closed;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string tag, kind;
    long long ms = -1;
    if (fields >> tag >> kind >> ms && tag == "CLOSED") closed.emplace_back(kind, ms);
  }
  return closed;
}

class RequestDeadlineTest : public porthubtest::PortHubTest {
 protected:
  void SetUp() override {
    PortHubTest::SetUp();
    if (HasFatalFailure()) return;
    REQUIRE_PROGRAM("curl");
    RequirePython();
    if (HasFatalFailure() || IsSkipped()) return;
  }
};

// With the default settings (20 worker threads, 40 waiting): 100 connections that send nothing or
// send their headers a line at a time hold no worker, so a real client is served at once.
TEST_F(RequestDeadlineTest, ARealClientIsServedWhileAHundredSlowAndSilentSocketsAreOpen) {
  StartServer();
  const int kLorisSeconds = 8;  // under the header deadline: every one of them stays open
  auto loris = RawPeer({"loris", std::to_string(port), "40", "40", "20", std::to_string(kLorisSeconds)});
  ASSERT_NE(loris->ReadUntil({"READY", "FAILED"}, 20000).find("READY"), std::string::npos) << loris->Text();
  const auto ready = Clock::now();

  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    const auto reply = Curl(port, "/", {"--max-time", "5", "--data-binary", "real " + std::to_string(i)});
    EXPECT_EQ(reply.status, 200) << i;
    EXPECT_EQ(reply.body, "listener-reply") << i;
    EXPECT_LT(MillisSince(start), 3000) << i;
  }
  auto client = Client({"send:hello", "recv:1"});
  ASSERT_TRUE(listener.WaitForCount(6));
  server->SendMsg("to the real client");
  client->ReadUntil({"DONE"}, 10000);
  EXPECT_EQ(Received(client->Text()), (std::vector<std::string>{"to the real client"})) << client->Text();
  // All of that happened while the slow and silent sockets were open.
  EXPECT_LT(MillisSince(ready), kLorisSeconds * 1000);
  // Done with them: the peer counts what is still open now instead of at the end of its hold.
  ::kill(loris->Pid(), SIGUSR1);
  const std::string out = loris->ReadUntil({"DONE", "FAILED"}, 20000);
  EXPECT_NE(out.find("STILL 100"), std::string::npos) << out;
  EXPECT_EQ(listener.Texts().size(), 6u);
}

// The product's own deadline: a connection without complete headers ends 10 s after it was made,
// whether it is silent, dripping header lines, or sending blank lines first.
TEST_F(RequestDeadlineTest, ConnectionsWithoutCompleteHeadersEndAfterTenSeconds) {
  StartServer();
  auto loris = RawPeer({"loris", std::to_string(port), "3", "3", "2", "14"});
  const std::string out = loris->ReadUntil({"DONE", "FAILED"}, 30000);
  EXPECT_NE(out.find("STILL 0"), std::string::npos) << out;
  const auto closed = Closures(out);
  EXPECT_EQ(closed.size(), 8u) << out;
  for (const auto& c : closed) {
    EXPECT_GE(c.second, 9500) << c.first;
    EXPECT_LT(c.second, 12500) << c.first;
  }
  EXPECT_TRUE(listener.Texts().empty());
  if (!LoggerPresent()) return;
  const std::string log = LogAfterDestroy();
  EXPECT_NE(log.find("request headers not complete within 10000 ms"), std::string::npos) << log;
}

// The body deadline, shortened through the HTTP server's internal setting (the product keeps 30 s):
// a body that trickles in is cut off at the deadline and none of it reaches the listener; a request
// that is complete in time is served as before.
TEST_F(RequestDeadlineTest, ABodyNotCompleteInTimeIsCutOffAndNeverReachesTheListener) {
  MsgServer core;
  porthubtest::ListenerRecorder recorder;
  ASSERT_TRUE(core.Listen(&recorder, recorder.Function(), kClientTextEvent));
  AppServer app(&core);
  ServerParam param;
  param.port = static_cast<uint16_t>(testsupport::FreeLoopbackPort());
  app.Config(param);
  RequestGate::Deadlines deadlines;
  deadlines.headersMs = 500;
  deadlines.bodyMs = 1000;
  app.SetRequestDeadlines(deadlines);
  ASSERT_EQ(app.Start(), AppServer::kRunOk);
  port = param.port;

  auto trickle = RawPeer({"slowbody", std::to_string(port)});
  const std::string out = trickle->ReadUntil({"ENDED", "STATUS", "OPEN", "FAILED"}, 15000);
  ASSERT_NE(out.find("ENDED"), std::string::npos) << out;
  const long long ms = std::stoll(out.substr(out.find("ENDED") + 6));
  EXPECT_GE(ms, 900) << out;
  EXPECT_LT(ms, 4000) << out;

  const auto served = Curl(port, "/", {"--data-binary", "in time"});
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"in time"}));
  app.Stop();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
