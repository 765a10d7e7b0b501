// libBridgeKit against the message service stand-in: the link and its name, send and forward,
// commands both ways, bytes passed unchanged, order and thread of deliveries, the link's end,
// junk from the service, a connector freed inside a handler call, and the port setting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/MachineSettings.h"
#include "outside/bridgekit/Include/TessaryConnector.h"
#include "outside/messageservice/MessageService.h"
#include "outside/standin/StandinServer.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestEnv.h"

using standin::MessageService;

namespace {
namespace OLMAR_UNITY_ID {

constexpr int kBoundMs = 30000;

// Every notification, with the thread it came on.
class RecordingHandler : public TessaryMessageHandlerBase {
 public:
  struct Event {
    std::string kind;
    std::string a;
    std::string b;
    std::thread::id thread;
  };

  void onClose() override { Add({"close", "", "", std::this_thread::get_id()}); }
  void onConnected() override { Add({"connected", "", "", std::this_thread::get_id()}); }
  void onMessage(const char* name, const char* data) override { Add({"message", name, data, std::this_thread::get_id()}); }
  void onForward(const char* source, const char* data) override {
    Add({"forward", source, data, std::this_thread::get_id()});
  }
  void onCommand(const char* name, const char* data, char** reply) override {
    Add({"command", name, data, std::this_thread::get_id()});
    if (!m_reply.empty()) *reply = &m_reply[0];
  }

  void AnswerCommandsWith(const std::string& reply) { m_reply = reply; }

  bool WaitCount(const std::string& kind, std::size_t n, int timeoutMs = kBoundMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return CountLocked(kind) >= n; });
  }
  std::size_t Count(const std::string& kind) {
    std::lock_guard<std::mutex> guard(m_lock);
    return CountLocked(kind);
  }
  std::vector<Event> Of(const std::string& kind) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<Event> out;
    for (const auto& e : m_events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }

 protected:
  void Add(Event e) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_events.push_back(std::move(e));
    }
    m_changed.notify_all();
  }

 private:
  std::size_t CountLocked(const std::string& kind) const {
    std::size_t n = 0;
    for (const auto& e : m_events)
      if (e.kind == kind) ++n;
    return n;
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
  std::string m_reply;
};

// A connector with its handler, linked under /<segment>?hashId=<id>.
struct Linked {
  RecordingHandler handler;
  std::unique_ptr<ITessaryConnector> connector{TessaryConnectorClassFactory::createTessaryConnector()};
  std::string name;

  bool Connect(const MessageService& service, const std::string& segment, const std::string& id) {
    connector->setMessageHandler(&handler);
    name = segment + "-" + id;
    const std::string path = "/" + segment + "?hashId=" + id;
    return connector->connect(path.c_str(), "127.0.0.1", service.Port()) && service.WaitForClient(name, kBoundMs) &&
           handler.WaitCount("connected", 1);
  }
};

class BridgeKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine settings of this test only: no Port unless a test sets one.
    ::setenv(SystemTool::kMachineIniEnv, (testsupport::MakeTempDir() + "/machine.ini").c_str(), 1);
    ASSERT_TRUE(m_service.Start());
  }
  MessageService m_service;
};

TEST_F(BridgeKitTest, ConnectsAfterTheHandshakeUnderTheNameOfItsPath) {
  Linked a;
  ASSERT_TRUE(a.Connect(m_service, "progressBar3", "abc"));
  EXPECT_EQ(m_service.Clients(), std::vector<std::string>{"progressBar3-abc"});
  EXPECT_NE(a.handler.Of("connected")[0].thread, std::this_thread::get_id());
  // A second connect while linked, no path, no service: each refused.
  EXPECT_FALSE(a.connector->connect("/other?hashId=x", "127.0.0.1", m_service.Port()));
  Linked b;
  b.connector->setMessageHandler(&b.handler);
  EXPECT_FALSE(b.connector->connect(nullptr, "127.0.0.1", m_service.Port()));
  EXPECT_FALSE(b.connector->connect("/p?hashId=1", "127.0.0.1", testsupport::FreeLoopbackPort()));
  EXPECT_FALSE(b.connector->send("progressBar3-abc", "not linked"));
}

TEST_F(BridgeKitTest, SendAndForwardReachTheNamedClients) {
  Linked a, b, c, d;
  ASSERT_TRUE(a.Connect(m_service, "progressBar3", "a"));
  ASSERT_TRUE(b.Connect(m_service, "pc", "b"));
  ASSERT_TRUE(c.Connect(m_service, "pc", "c"));
  ASSERT_TRUE(d.Connect(m_service, "pc", "d"));

  EXPECT_TRUE(a.connector->send("pc-b", "{\"k\":\"hello\"}"));
  ASSERT_TRUE(b.handler.WaitCount("message", 1));
  EXPECT_EQ(b.handler.Of("message")[0].a, "pc-b");
  EXPECT_EQ(b.handler.Of("message")[0].b, "{\"k\":\"hello\"}");

  const char* one[] = {"pc-c"};
  const char* three[] = {"pc-b", "pc-c", "pc-d"};
  EXPECT_TRUE(a.connector->forward("progressBar3-a", one, 1, "first"));
  EXPECT_TRUE(a.connector->forward("progressBar3-a", three, 3, "second"));
  ASSERT_TRUE(c.handler.WaitCount("forward", 2));
  ASSERT_TRUE(b.handler.WaitCount("forward", 1));
  ASSERT_TRUE(d.handler.WaitCount("forward", 1));
  EXPECT_EQ(c.handler.Of("forward")[0].b, "first");
  EXPECT_EQ(c.handler.Of("forward")[1].b, "second");
  for (Linked* l : {&b, &d}) {
    ASSERT_EQ(l->handler.Of("forward").size(), 1u);
    EXPECT_EQ(l->handler.Of("forward")[0].a, "progressBar3-a");
    EXPECT_EQ(l->handler.Of("forward")[0].b, "second");
  }
  // What went out, compact, as the service recorded it.
  const auto frames = m_service.FramesFrom("progressBar3-a");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].text, "{\"data\":\"{\\\"k\\\":\\\"hello\\\"}\",\"name\":\"pc-b\",\"op\":\"send\"}");
  EXPECT_EQ(frames[1].text, "{\"data\":\"first\",\"op\":\"forward\",\"source\":\"progressBar3-a\",\"targets\":[\"pc-c\"]}");
  // Arguments that cannot be read are refused, not sent.
  EXPECT_FALSE(a.connector->forward("progressBar3-a", nullptr, 2, "x"));
  const char* holed[] = {"pc-b", nullptr};
  EXPECT_FALSE(a.connector->forward("progressBar3-a", holed, 2, "x"));
  EXPECT_FALSE(a.connector->send(nullptr, "x"));
}

TEST_F(BridgeKitTest, CommandsWithAndWithoutAReply) {
  Linked a;
  ASSERT_TRUE(a.Connect(m_service, "progressBar3", "a"));
  m_service.SetCommandReply("state", "ready");
  char* reply = nullptr;
  EXPECT_TRUE(a.connector->command("state", "q", &reply, kBoundMs));
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply, "ready");
  char* untouched = nullptr;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(a.connector->command("unknown", "q", &untouched, 300));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(untouched, nullptr);
  EXPECT_TRUE(a.connector->command("state", nullptr, nullptr, kBoundMs));  // a reply nobody reads

  // From the service: the base handler writes no reply, a handler that answers is heard.
  std::string answer;
  EXPECT_FALSE(m_service.Command("progressBar3-a", "ping", "1", 300, &answer));
  ASSERT_TRUE(a.handler.WaitCount("command", 1));
  a.handler.AnswerCommandsWith("pong");
  EXPECT_TRUE(m_service.Command("progressBar3-a", "ping", "2", kBoundMs, &answer));
  EXPECT_EQ(answer, "pong");
  EXPECT_EQ(a.handler.Of("command")[1].b, "2");
}

TEST_F(BridgeKitTest, NonAsciiBytesReachMessageAndForwardUnchanged) {
  Linked a;
  ASSERT_TRUE(a.Connect(m_service, "progressBar3", "a"));
  // "é", a CJK character and an emoji: the handler gets the very bytes, for the program to read as
  // UTF-8 (messages) or Latin-1 (forwards).
  const std::string bytes = "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80";
  ASSERT_TRUE(m_service.InjectMessage("progressBar3-a", bytes, bytes));
  ASSERT_TRUE(m_service.InjectForward("progressBar3-a", bytes, bytes));
  ASSERT_TRUE(a.handler.WaitCount("forward", 1));
  ASSERT_TRUE(a.handler.WaitCount("message", 1));
  for (const auto& e : {a.handler.Of("message")[0], a.handler.Of("forward")[0]}) {
    EXPECT_EQ(e.a, bytes) << e.kind;
    EXPECT_EQ(e.b, bytes) << e.kind;
  }
  // And out: the bytes reach the service as UTF-8, not escaped.
  ASSERT_TRUE(a.connector->send("nobody", bytes.c_str()));
  ASSERT_TRUE(m_service.WaitForFrames(1, kBoundMs));
  EXPECT_TRUE(testsupport::Has(m_service.Frames()[0].text, "\"data\":\"" + bytes + "\""));
}

TEST_F(BridgeKitTest, AThousandInjectedMessagesArriveInOrderOnOneLibraryThread) {
  Linked a;
  ASSERT_TRUE(a.Connect(m_service, "progressBar3", "a"));
  constexpr int kCount = 1000;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(m_service.InjectMessage("progressBar3-a", "n", std::to_string(i)));
  ASSERT_TRUE(a.handler.WaitCount("message", kCount));
  const auto got = a.handler.Of("message");
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(got[i].b, std::to_string(i));
    ASSERT_EQ(got[i].thread, got[0].thread);
  }
  EXPECT_NE(got[0].thread, std::this_thread::get_id());
  EXPECT_EQ(got[0].thread, a.handler.Of("connected")[0].thread);
}

TEST_F(BridgeKitTest, TheLinksEndGivesOneOnCloseAndTheCallersCloseNone) {
  // Ends of the link as the service makes them: dropped without a word, or closed by its stop.
  for (const bool drop : {true, false}) {
    SCOPED_TRACE(drop ? "dropped" : "service stopped, close frame first");
    MessageService service;
    ASSERT_TRUE(service.Start());
    Linked a;
    ASSERT_TRUE(a.Connect(service, "progressBar3", "a"));
    if (drop) ASSERT_TRUE(service.Drop("progressBar3-a"));
    else service.Stop();
    ASSERT_TRUE(a.handler.WaitCount("close", 1));
    EXPECT_NE(a.handler.Of("close")[0].thread, std::this_thread::get_id());
    // Nothing goes into an ended link, and the caller's close adds no second notification.
    EXPECT_FALSE(a.connector->send("x", "y"));
    char* reply = nullptr;
    EXPECT_FALSE(a.connector->command("state", "", &reply, 100));
    a.connector->close();
    a.connector.reset();
    EXPECT_EQ(a.handler.Count("close"), 1u);
  }
  // The caller's own close: the service sees the client go, the handler hears nothing.
  Linked b;
  ASSERT_TRUE(b.Connect(m_service, "progressBar3", "b"));
  b.connector->close();
  EXPECT_TRUE(m_service.WaitClientGone("progressBar3-b", kBoundMs));
  EXPECT_FALSE(b.connector->send("x", "y"));
  b.connector.reset();
  EXPECT_EQ(b.handler.Count("close"), 0u);
  // Deleting through the interface closes as well.
  Linked c;
  ASSERT_TRUE(c.Connect(m_service, "progressBar3", "c"));
  c.connector.reset();
  EXPECT_TRUE(m_service.WaitClientGone("progressBar3-c", kBoundMs));
  EXPECT_EQ(c.handler.Count("close"), 0u);
}

TEST_F(BridgeKitTest, ADropDuringAThousandSendsEndsTheLinkOnce) {
  Linked a, b;
  ASSERT_TRUE(a.Connect(m_service, "progressBar3", "a"));
  ASSERT_TRUE(b.Connect(m_service, "pc", "b"));
  // The service drops the sender once the first of its messages has come through.
  std::thread dropper([&] {
    if (b.handler.WaitCount("message", 1)) m_service.Drop("progressBar3-a");
  });
  // Sends after the cut are refused, not crashed on.
  for (int i = 0; i < 1000; ++i) a.connector->send("pc-b", std::to_string(i).c_str());
  dropper.join();
  ASSERT_TRUE(a.handler.WaitCount("close", 1));
  EXPECT_FALSE(a.connector->send("pc-b", "after the end"));
  a.connector.reset();
  EXPECT_EQ(a.handler.Count("close"), 1u);
  // What arrived came in order, without a gap before the cut.
  const auto got = b.handler.Of("message");
  ASSERT_FALSE(got.empty());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].b, std::to_string(i));
}

// A handler that frees its connector inside the notification, on the library's thread.
class FreeingHandler : public RecordingHandler {
 public:
  std::atomic<ITessaryConnector*> connector{nullptr};
  void onMessage(const char* name, const char* data) override {
    RecordingHandler::onMessage(name, data);
    ITessaryConnector* c = connector.exchange(nullptr);
    if (c) {
      c->close();
      delete c;
    }
  }
};

TEST_F(BridgeKitTest, AConnectorFreedInsideAHandlerCallIsSafe) {
  FreeingHandler handler;
  ITessaryConnector* c = TessaryConnectorClassFactory::createTessaryConnector();
  handler.connector = c;
  c->setMessageHandler(&handler);
  ASSERT_TRUE(c->connect("/progressBar3?hashId=f", "127.0.0.1", m_service.Port()));
  ASSERT_TRUE(m_service.WaitForClient("progressBar3-f", kBoundMs));
  ASSERT_TRUE(m_service.InjectMessage("progressBar3-f", "bye", ""));
  EXPECT_TRUE(m_service.WaitClientGone("progressBar3-f", kBoundMs));
  EXPECT_EQ(handler.connector.load(), nullptr);
  EXPECT_EQ(handler.Count("close"), 0u);
}

TEST_F(BridgeKitTest, JunkFromTheServiceIsIgnored) {
  standin::StandinServer server;
  server.WebSocketRoutePrefix("/", [](const std::shared_ptr<standin::WebSocketSession>& s) {
    for (const char* junk : {"not json", "[1,2]", "{\"op\":7}", "{\"op\":\"dance\"}", "{\"op\":\"message\",\"data\":[1]}",
                             "{\"op\":\"reply\",\"id\":99,\"data\":\"nobody asked\"}", ""})
      s->SendText(junk);
    s->SendText("{\"op\":\"message\",\"name\":\"n\"}");  // no data: an empty one
    std::string rest;
    s->Receive(rest, kBoundMs);
  });
  ASSERT_TRUE(server.Start());
  Linked a;
  a.connector->setMessageHandler(&a.handler);
  ASSERT_TRUE(a.connector->connect("/p?hashId=j", "127.0.0.1", server.Port()));
  ASSERT_TRUE(a.handler.WaitCount("message", 1));
  EXPECT_EQ(a.handler.Of("message")[0].a, "n");
  EXPECT_EQ(a.handler.Of("message")[0].b, "");
  a.connector->close();
}

TEST_F(BridgeKitTest, ThePortSettingReplacesTheCallersPort) {
  struct Case {
    std::string setting;  // empty: not set
    int callerPort;
    bool links;
  };
  const int service = m_service.Port();
  const int nothing = testsupport::FreeLoopbackPort();
  const Case cases[] = {
      {std::to_string(service), 9199, true},  // as the programs call it
      {std::to_string(nothing), service, false},
      {"", service, true},
      {"not a port", service, true},  // an unreadable setting leaves the caller's port
      {"70000", service, true},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("Port=" + c.setting + " caller " + std::to_string(c.callerPort));
    const std::string ini = testsupport::MakeTempDir() + "/machine.ini";
    ::setenv(SystemTool::kMachineIniEnv, ini.c_str(), 1);
    if (!c.setting.empty()) testsupport::WriteFile(ini, "[SOFTWARE\\Tessary\\BridgeKit]\nPort=" + c.setting + "\n");
    RecordingHandler handler;
    std::unique_ptr<ITessaryConnector> connector(TessaryConnectorClassFactory::createTessaryConnector());
    connector->setMessageHandler(&handler);
    const std::string path = "/port?hashId=" + std::to_string(++id);
    EXPECT_EQ(connector->connect(path.c_str(), "127.0.0.1", c.callerPort), c.links);
    if (c.links) {
      EXPECT_TRUE(m_service.WaitForClient("port-" + std::to_string(id), kBoundMs));
    }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
