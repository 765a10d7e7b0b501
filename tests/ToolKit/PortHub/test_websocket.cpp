// WebSocket clients (python3-websockets, raw frames, curl handshakes, libPortLink): texts to the
// listener, broadcasts, handshake refusals, pause and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "base/IMsgClient.h"
#include "tests/ToolKit/PortHub/PortHubFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using porthubtest::Child;
using porthubtest::Clock;
using porthubtest::Curl;
using porthubtest::MillisSince;
using porthubtest::Received;

// The tests here drive child processes with scripts of steps such as "send:first" or "recv:1".
// They follow a child through the words it prints: DONE at the end of its script, CLOSED when its
// connection ended.
class WebSocketTest : public porthubtest::PythonClientTest {};

TEST_F(WebSocketTest, ATextReachesTheListenerOnceAndNothingComesBack) {
  // The quiet step keeps the client listening for 400 ms after its send, so that an unwanted
  // answer has time to show up.
  auto client = Client({"send:first", "quiet:400"});
  EXPECT_NE(client->ReadUntil({"DONE"}, 10000).find("DONE"), std::string::npos);
  EXPECT_EQ(listener.Texts(), (std::vector<std::string>{"first"}));
  EXPECT_TRUE(Received(client->Text()).empty()) << client->Text();
}

TEST_F(WebSocketTest, BroadcastsReachEveryClientInOrder) {
  std::vector<std::unique_ptr<Child>> clients;
  // The last argument rises with the number of greetings the listener should have by then. All
  // three clients have to be registered before the first broadcast, or they would miss it.
  for (int i = 0; i < 3; ++i) clients.push_back(Greeted(std::to_string(i), {"recv:3"}, i + 1));
  server->SendMsg("one");
  // An empty text is ignored. If it were delivered, it would use up one of the three receives and
  // "three" would be missing below.
  server->SendMsg("");
  server->SendMsg("two");
  server->SendMsg("three");
  for (auto& c : clients) {
    c->ReadUntil({"DONE"}, 15000);
    EXPECT_EQ(Received(c->Text()), (std::vector<std::string>{"one", "two", "three"})) << c->Text();
  }
}

// A client that never writes gets far more than 50 texts a second: its loop wakes for each text.
TEST_F(WebSocketTest, ASilentClientGetsABurstPromptlyAndInOrder) {
  const int kTexts = 1000;
  auto client = Greeted("silent", {"recv:" + std::to_string(kTexts)}, 1);
  const auto start = Clock::now();
  for (int i = 0; i < kTexts; ++i) server->SendMsg("t" + std::to_string(i));
  client->ReadUntil({"DONE"}, 20000);
  const long long took = MillisSince(start);
  const auto got = Received(client->Text());
  // This one has to be an ASSERT, because the loop after it indexes got up to kTexts - 1.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kTexts)) << client->Text().substr(0, 400);
  for (int i = 0; i < kTexts; ++i) ASSERT_EQ(got[i], "t" + std::to_string(i));
  // One text per 20 ms pass would need 20 s.
  EXPECT_LT(took, 15000);
}

// A ping gets a pong with its own payload; no control frame reaches the host, and a client's
// keep-alive holds its connection open.
TEST_F(WebSocketTest, PingsAreAnsweredAndNeverReachTheListener) {
  auto raw = RawPeer({"ping", std::to_string(port)});
  const std::string out = raw->ReadUntil({"DONE", "FAILED"}, 20000);
  // 125 and 0 bytes are the longest and the shortest payload a ping may carry.
  EXPECT_NE(out.find("PONG 125 SAME"), std::string::npos) << out;
  EXPECT_NE(out.find("PONG 0 SAME"), std::string::npos) << out;
  // Over the 125 bytes a control frame may carry: not echoed, the connection ends.
  EXPECT_NE(out.find("LONG CLOSED"), std::string::npos) << out;

  // The client pings, then holds its connection for 1.5 s before it sends and receives, so both of
  // these have to work on a connection that only keep-alives kept busy.
  auto keeper = Client({"keepalive:100", "ping:are you there", "pong:2000", "hold:1500", "send:after keep-alive",
                        "recv:1"});
  // The two texts are "after pings" from the raw peer and "after keep-alive" from this client. The
  // second one comes after the hold, so the broadcast is sent when the quiet stretch is over.
  ASSERT_TRUE(listener.WaitForCount(2));
  server->SendMsg("still connected");
  const std::string kept = keeper->ReadUntil({"DONE"}, 15000);
  EXPECT_NE(kept.find("PONG"), std::string::npos) << kept;
  // "NOPONG" contains "PONG", so the check above would pass on it too; this one tells the two
  // apart.
  EXPECT_EQ(kept.find("NOPONG"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("CLOSED"), std::string::npos) << kept;
  EXPECT_EQ(Received(kept), (std::vector<std::string>{"still connected"})) << kept;
  auto texts = listener.Texts();
  // The texts come from two connections, so they are sorted to keep the comparison free of their
  // order of arrival.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"after keep-alive", "after pings"}));
}

TEST_F(WebSocketTest, ACloseFrameEndsAndUnregistersTheClient) {
  auto client = Client({"send:bye", "close"});
  client->ReadUntil({"DONE"}, 10000);
  ASSERT_TRUE(listener.WaitForCount(1));
  // Waiting for the child to exit makes sure that the next text is sent when its only possible
  // receiver is gone.
  EXPECT_EQ(client->Wait(5000), 0);
  server->SendMsg("to nobody");
  if (!LoggerPresent()) return;
  const std::string log = LogAfterDestroy();
  EXPECT_NE(log.find("UnRegister client["), std::string::npos) << log;
  EXPECT_NE(log.find("End to connect client["), std::string::npos) << log;
  // Payloads appear by size only.
  EXPECT_NE(log.find("UI: Client["), std::string::npos) << log;
  // "bye" is three bytes long and is logged as that size. The search below covers the whole log,
  // so no other record may contain those letters either.
  EXPECT_NE(log.find("Data[[3 bytes]]"), std::string::npos) << log;
  EXPECT_EQ(log.find("bye"), std::string::npos) << log;
  EXPECT_EQ(log.find("to nobody"), std::string::npos) << log;
}

TEST_F(WebSocketTest, HandshakeRefusals) {
  REQUIRE_PROGRAM("curl");
  // Each case adds its own headers to these. An accepted handshake leaves the connection open, so
  // curl needs the time limit to come back from the 101 case.
  const std::vector<std::string> upgrade = {"-H", "Connection: Upgrade", "--max-time", "3"};
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    int status;
    const char* versionHeader;  // expected Sec-WebSocket-Version, or null
  };
  // Each refused case differs from a valid handshake in one point. The last two cases mark the
  // edges of the token match: letter case does not matter, but "websocket2" is a different token,
  // so that request is answered as ordinary HTTP with 200.
  const Case cases[] = {
      {"no key", {"-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Version: 13"}, 400, nullptr},
      {"no version", {"-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="}, 400, nullptr},
      {"version 12",
       {"-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "-H",
        "Sec-WebSocket-Version: 12"},
       400, "13"},
      {"foreign origin",
       {"-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "-H",
        "Sec-WebSocket-Version: 13", "-H", "Origin: http://evil.example"},
       403, nullptr},
      {"mixed-case token",
       {"-H", "Upgrade: WebSocket", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "-H",
        "Sec-WebSocket-Version: 13"},
       101, nullptr},
      {"websocket2 is plain HTTP", {"-H", "Upgrade: websocket2"}, 200, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = upgrade;
    args.insert(args.end(), c.headers.begin(), c.headers.end());
    const auto reply = Curl(port, "/", args);
    EXPECT_EQ(reply.status, c.status) << c.what;
    if (c.status == 400 || c.status == 403) {
      EXPECT_EQ(reply.body, "") << c.what;
      EXPECT_EQ(reply.reason, c.status == 400 ? "Bad Request" : "Forbidden") << c.what;
      // Header names are looked up in lower case. at() throws when the header is missing, which
      // fails the test instead of adding an empty entry as operator[] would.
      EXPECT_EQ(reply.headers.at("connection"), "Close") << c.what;
    }
    // Null means that the case makes no demand on this header; for version 12 the refusal has to
    // name 13, the version the server accepts.
    if (c.versionHeader) {
      EXPECT_EQ(reply.headers.at("sec-websocket-version"), c.versionHeader) << c.what;
    }
  }
  // Only the plain request (no body: the fixed reply) and nothing of the refused ones reached the host.
  EXPECT_TRUE(listener.Texts().empty());
  if (!LoggerPresent()) return;
  const std::string log = LogAfterDestroy();
  // The brackets are empty because the record of a refused handshake carries no client id.
  EXPECT_NE(log.find("WS_ERR_HANDSHAKE_NO_KEY, client is []"), std::string::npos) << log;
  EXPECT_NE(log.find("WS_ERR_HANDSHAKE_UNSUPPORTED_VERSION, client is []"), std::string::npos) << log;
  EXPECT_NE(log.find("Error happend with client[]"), std::string::npos) << log;
}

TEST_F(WebSocketTest, ListenerErrorsEndTheConnectionUnlessTheyAreJsonErrors) {
  // The fixture's recorder is taken off so that the throwing listener below handles the event
  // alone.
  ASSERT_TRUE(server->UnListen(&listener));
  std::mutex mutex;
  std::vector<std::string> seen;
  int owner = 0;
  // The value of owner is not used; its address identifies this listener to the server.
  ASSERT_TRUE(server->Listen(&owner, [&](EventPara& p) {
    {
      // The text is recorded before any throw, so failing texts are in seen too, and the inner
      // block frees the mutex before the exception leaves.
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(p.args->request);
    }
    // Both exceptions are std::runtime_error, so the type cannot tell them apart. The connection
    // survives this one because of its "Json::Value" message.
    if (p.args->request == "json") throw std::runtime_error("Json::Value type mismatch");
    if (p.args->request == "other") throw std::runtime_error("broken listener");
  }, kClientTextEvent));
  auto survivor = Client({"send:json", "send:after json", "quiet:300"});
  survivor->ReadUntil({"DONE"}, 10000);
  EXPECT_EQ(survivor->Text().find("CLOSED"), std::string::npos) << survivor->Text();
  // The three quiet seconds give the server time to end the connection, so "never" must not appear
  // in seen.
  auto ended = Client({"send:other", "quiet:3000", "send:never"});
  EXPECT_NE(ended->ReadUntil({"DONE"}, 10000).find("CLOSED"), std::string::npos) << ended->Text();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"json", "after json", "other"}));
}

TEST_F(WebSocketTest, BadFramesDisturbNoOtherConnection) {
  // The client waits for one text before it sends "still here". That send therefore happens after
  // all four bad peers have been through, and shows that its connection still works in both
  // directions.
  auto good = Greeted("good", {"recv:1", "send:still here", "quiet:200"}, 1);
  struct Case {
    const char* kind;
    const char* outcome;
  };
  // A reserved opcode and an unmasked frame are tolerated, and their payload reaches the listener
  // as text. A short or a huge frame ends that peer's connection.
  const Case cases[] = {{"reserved", "OPEN"}, {"unmasked", "OPEN"}, {"short", "CLOSED"}, {"huge", "CLOSED"}};
  for (const auto& c : cases) {
    auto peer = RawPeer({"frame", std::to_string(port), c.kind});
    const std::string out = peer->ReadUntil({"OPEN", "CLOSED", "FAILED"}, 20000);
    EXPECT_NE(out.find(c.outcome), std::string::npos) << c.kind << ": " << out;
  }
  server->SendMsg("after the bad frames");
  good->ReadUntil({"DONE"}, 10000);
  EXPECT_EQ(Received(good->Text()), (std::vector<std::string>{"after the bad frames"})) << good->Text();
  // Four texts are due: the greeting, one each from the reserved and unmasked peers, and "still
  // here".
  ASSERT_TRUE(listener.WaitForCount(4));
  const auto texts = listener.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "reserved opcode"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "unmasked text"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "still here"), 1);
}

TEST_F(WebSocketTest, PauseHoldsBothDirectionsUntilResume) {
  // The 300 ms of quiet place this client's send inside the pause that begins on the next line.
  auto client = Greeted("p", {"quiet:300", "send:during pause", "recv:2"}, 1);
  ASSERT_TRUE(server->Pause());
  server->SendMsg("p1");
  server->SendMsg("p2");
  // 900 ms is well past the client's 300 ms, so its text has been sent by now. The count of 1
  // below is the greeting alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(listener.Texts().size(), 1u);
  EXPECT_TRUE(Received(client->Text()).empty());
  ASSERT_TRUE(server->Resume());
  client->ReadUntil({"DONE"}, 10000);
  // Texts sent while paused stay in the client's queue and go out in order after Resume.
  EXPECT_EQ(Received(client->Text()), (std::vector<std::string>{"p1", "p2"})) << client->Text();
  ASSERT_TRUE(listener.WaitForCount(2));
  // Index 1 is valid because the wait above has already seen two texts; index 0 is the greeting.
  EXPECT_EQ(listener.Texts()[1], "during pause");
}

TEST_F(WebSocketTest, StopEndsEveryConnectionAtOnce) {
  std::vector<std::unique_ptr<Child>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Greeted(std::to_string(i), {"quiet:15000"}, i + 1));
  const auto start = Clock::now();
  ASSERT_TRUE(server->Stop());
  // Left alone, the clients would stay quiet for 15 s. CLOSED before DONE therefore means that
  // Stop ended them, and not the end of their script.
  for (auto& c : clients) EXPECT_NE(c->ReadUntil({"CLOSED", "DONE"}, 5000).find("CLOSED"), std::string::npos);
  // The limit covers Stop and all three closings together.
  EXPECT_LT(MillisSince(start), 4000);
  // A stopped server is not started again.
  EXPECT_FALSE(server->Start());
}

// The suite's own message client talks to the server like any other.
TEST_F(WebSocketTest, PortLinkIsASecondClient) {
  if (!std::filesystem::exists(porthubtest::ModulePath("libPortLink.dylib")))
    GTEST_SKIP() << "libPortLink.dylib not built";
  SystemTool::ModuleLoader<IMsgClient> link(porthubtest::ModulePath("libPortLink.dylib"));
  ASSERT_NE(link.m_module, nullptr) << link.m_errorText;
  std::mutex mutex;
  std::vector<std::string> got;
  // The callback and this test share got, so both take the mutex. Empty messages are left out,
  // because the final comparison is about texts.
  link.m_module->Config([&](std::string message, bool, std::string) {
    if (message.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    got.push_back(message);
  });
  ASSERT_TRUE(link.m_module->Connnect("127.0.0.1", port, "/", 5000));
  auto python = Greeted("py", {"recv:1"}, 0);
  ASSERT_TRUE(link.m_module->SendMsg("from portlink"));
  // The python client's greeting and "from portlink" make two, so both clients are connected
  // before the broadcast.
  ASSERT_TRUE(listener.WaitForCount(2));
  server->SendMsg("to both");
  python->ReadUntil({"DONE"}, 10000);
  EXPECT_EQ(Received(python->Text()), (std::vector<std::string>{"to both"}));
  const auto start = Clock::now();
  // Wait up to 5 s for the callback to deliver. The lock is released before each sleep, since the
  // callback needs it to add the text.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!got.empty() || MillisSince(start) > 5000) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Disconnect while got and mutex still exist: link was declared before them and so is destroyed
  // after them, and its callback refers to both. The lock is not held here, so a callback in
  // progress can finish.
  link.m_module->DisConnnect();
  std::lock_guard<std::mutex> lock(mutex);
  // After a time-out got is still empty and the test fails here; a second copy of the text would
  // fail it as well.
  EXPECT_EQ(got, (std::vector<std::string>{"to both"}));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
