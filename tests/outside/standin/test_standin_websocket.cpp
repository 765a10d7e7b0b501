// The stand-in's WebSocket routes: an independent python3-websockets client over plain and TLS
// links, and POCO's client in-process for bounds, pings, fragments, drops and the server's stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include "outside/standin/StandinServer.h"
#include "tests/support/Loopback.h"
#include "tests/support/StandinTls.h"
#include "tests/support/TestEnv.h"

using standin::StandinServer;
using standin::WebSocketSession;

namespace {
namespace OLMAR_UNITY_ID {

// Upper limit for waits that should end earlier by themselves. A passing run does not use it up,
// so the long value costs time only when something hangs.
constexpr int kBoundMs = 30000;

// What handlers saw, handed to the test thread.
struct Seen {
  // Guards events and session, which handlers write while the test thread reads.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::shared_ptr<WebSocketSession> session;

  void Add(const std::string& e) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(e);
    changed.notify_all();
  }
  // Searches the whole list, and nothing is ever removed from it, so an event that came before the
  // call still counts. Gives false when the bound runs out.
  bool WaitFor(const std::string& e) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(kBoundMs), [&] {
      for (const auto& x : events)
        if (x == e) return true;
      return false;
    });
  }
  // Gives null if no handler has stored its session within the bound, so the caller has to test
  // the result.
  std::shared_ptr<WebSocketSession> WaitSession() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::milliseconds(kBoundMs), [&] { return session != nullptr; });
    return session;
  }
};

// The WebSocket constructor connects and does the upgrade, and throws if the server refuses it. It
// takes the socket over from session, so the link stays open after session ends with this
// function.
std::unique_ptr<Poco::Net::WebSocket> PocoClient(const StandinServer& server, const std::string& path) {
  Poco::Net::HTTPClientSession session("127.0.0.1", server.Port());
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
  Poco::Net::HTTPResponse response;
  auto ws = std::make_unique<Poco::Net::WebSocket>(session, request, response);
  ws->setReceiveTimeout(Poco::Timespan(kBoundMs / 1000, 0));
  return ws;
}

// Reads one frame, not one message; flags receives its opcode and FIN bit. A connection that has
// ended gives an empty string with flags 0, while an empty text frame would still have its flags
// set.
std::string ReadText(Poco::Net::WebSocket& ws, int& flags) {
  Poco::Buffer<char> buffer(0);
  flags = 0;
  const int n = ws.receiveFrame(buffer, flags);
  return std::string(buffer.begin(), static_cast<std::size_t>(n > 0 ? n : 0));
}

TEST(StandinWebSocket, AnIndependentClientTalksAndClosesOverPlainAndTls) {
  REQUIRE_PROGRAM("python3");
  REQUIRE_PROGRAM("openssl");
  const std::string python = testsupport::PythonWithModule("websockets");
  // A missing module skips the test on an ordinary machine but fails it under CI.
  if (python.empty()) {
    if (testsupport::UnderCI()) FAIL() << "python3-websockets missing under CI";
    GTEST_SKIP() << "python3 module websockets not installed";
  }
  struct Case {
    bool tls;
    const char* mode;
    const char* printed;   // the client's last line
    int peerCode;          // what the server recorded of the client
  };
  const Case cases[] = {
      {false, "client-close", "CLOSED 4001", 4001},
      {false, "server-close", "SERVER-CLOSED 4002", 4002},
      {true, "client-close", "CLOSED 4001", 4001},
      {true, "server-close", "SERVER-CLOSED 4002", 4002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tls ? "wss " : "ws ") + c.mode);
    StandinServer server;
    Seen seen;
    const bool serverCloses = std::string(c.mode) == "server-close";
    server.WebSocketRoute("/websocket", [&](const std::shared_ptr<WebSocketSession>& s) {
      std::string text;
      if (s->Receive(text, kBoundMs) != WebSocketSession::Received::Message) return;
      seen.Add("got " + text + " at " + s->Handshake().path + "?" + s->Handshake().query);
      s->SendText("echo:" + text);
      // Close must have taken in the client's answering close frame before it returns, since
      // PeerCloseCode is read right after and is expected to be 4002 as well. In the other mode
      // the second Receive meets the client's own 4001.
      if (serverCloses) s->Close(4002, "done");
      else if (s->Receive(text, kBoundMs) == WebSocketSession::Received::Closed) seen.Add("closed");
      seen.Add("peer " + std::to_string(s->PeerCloseCode()));
    });
    standin::TlsFiles tls;
    if (c.tls) ASSERT_TRUE(testsupport::StartTlsStandin(server, tls));
    else ASSERT_TRUE(server.Start());
    const std::string url =
        std::string(c.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server.Port()) + "/websocket?id=7";
    std::vector<std::string> argv = {python, testsupport::BinDir() + "standin_ws_client.py", url, c.mode};
    if (c.tls) argv.push_back(tls.caFile);
    std::string out;
    EXPECT_EQ(testsupport::RunProgram(argv, &out), 0) << out;
    EXPECT_TRUE(testsupport::Has(out, "GOT echo:hello")) << out;
    EXPECT_TRUE(testsupport::Has(out, c.printed)) << out;
    EXPECT_TRUE(seen.WaitFor("got hello at /websocket?id=7"));
    EXPECT_TRUE(seen.WaitFor("peer " + std::to_string(c.peerCode)));
    // The handshake is recorded as any request.
    ASSERT_EQ(server.RequestsTo("/websocket").size(), 1u);
    EXPECT_EQ(server.RequestsTo("/websocket")[0].Header("Upgrade"), "websocket");
  }
}

TEST(StandinWebSocket, ReceiveIsBoundedAnswersPingsAndJoinsFragments) {
  StandinServer server;
  Seen seen;
  server.WebSocketRoutePrefix("/", [&](const std::shared_ptr<WebSocketSession>& s) {
    std::string text;
    // The client sends nothing until told: the bound must end the wait.
    const auto started = std::chrono::steady_clock::now();
    if (s->Receive(text, 100) != WebSocketSession::Received::TimedOut) return;
    const auto waited = std::chrono::steady_clock::now() - started;
    s->SendText(waited >= std::chrono::milliseconds(100) ? "timed out" : "too early");
    // A ping on the way is answered and not handed over; the fragments come as one message.
    if (s->Receive(text, kBoundMs) == WebSocketSession::Received::Message) s->SendText("whole:" + text);
    if (s->Receive(text, kBoundMs) == WebSocketSession::Received::Closed) seen.Add("closed " + std::to_string(s->PeerCloseCode()));
  });
  ASSERT_TRUE(server.Start());
  auto ws = PocoClient(server, "/any/path");
  int flags = 0;
  EXPECT_EQ(ReadText(*ws, flags), "timed out");
  // The ping goes first, so the server meets it inside the Receive that waits for text, and has to
  // go on waiting after the pong.
  ws->sendFrame("p1", 2, Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_PING);
  // Without FIN the message stays open: ab starts it, cd continues it, and ef with FIN ends it,
  // giving abcdef.
  ws->sendFrame("ab", 2, Poco::Net::WebSocket::FRAME_OP_TEXT);
  ws->sendFrame("cd", 2, Poco::Net::WebSocket::FRAME_OP_CONT);
  ws->sendFrame("ef", 2, Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CONT);
  // A pong carries the ping's own payload back. It comes before the echoed text because the ping
  // was read before the last fragment.
  EXPECT_EQ(ReadText(*ws, flags), "p1");
  // The mask strips the FIN bit and leaves the opcode to compare.
  EXPECT_EQ(flags & Poco::Net::WebSocket::FRAME_OP_BITMASK, Poco::Net::WebSocket::FRAME_OP_PONG);
  EXPECT_EQ(ReadText(*ws, flags), "whole:abcdef");
  ws->shutdown(1000);  // a close frame without waiting
  EXPECT_TRUE(seen.WaitFor("closed 1000"));
}

TEST(StandinWebSocket, DropEndsTheLinkWithoutACloseFrameAndSendsAfterwardsFail) {
  StandinServer server;
  Seen seen;
  server.WebSocketRoute("/ws", [&](const std::shared_ptr<WebSocketSession>& s) {
    {
      std::lock_guard<std::mutex> guard(seen.lock);
      seen.session = s;
    }
    seen.changed.notify_all();
    std::string text;
    // A timeout or a message only starts another wait; the handler leaves the loop, and records
    // its end, once the link is gone.
    while (s->Receive(text, kBoundMs) != WebSocketSession::Received::Closed) {
    }
    seen.Add("ended");
  });
  ASSERT_TRUE(server.Start());
  auto ws = PocoClient(server, "/ws");
  auto session = seen.WaitSession();
  ASSERT_TRUE(session);
  // The handler is waiting in Receive on its own thread, so sending has to work alongside a
  // pending receive.
  EXPECT_TRUE(session->SendText("from another thread"));
  int flags = 0;
  EXPECT_EQ(ReadText(*ws, flags), "from another thread");
  session->Drop();
  EXPECT_TRUE(seen.WaitFor("ended"));
  EXPECT_FALSE(session->IsOpen());
  EXPECT_FALSE(session->SendText("late"));
  // 0 means that this side sent no close code: Drop cuts the link without a close frame.
  EXPECT_EQ(session->OwnCloseCode(), 0);
  // The client sees the connection end, not a close frame.
  std::string rest;
  // POCO can show the cut in two ways: a read of nothing with flags 0, or an exception, marked
  // here by -1. A close frame would leave its opcode in flags and fail the check.
  try {
    rest = ReadText(*ws, flags);
  } catch (const Poco::Exception&) {
    flags = -1;
  }
  EXPECT_TRUE(flags == 0 || flags == -1) << flags;
}

TEST(StandinWebSocket, StopEndsWaitingSessionsAndUnroutedUpgradesAreRefused) {
  StandinServer server;
  Seen seen;
  server.WebSocketRoute("/ws", [&](const std::shared_ptr<WebSocketSession>& s) {
    seen.Add("open");
    std::string text;
    seen.Add(s->Receive(text, kBoundMs) == WebSocketSession::Received::Closed ? "closed" : "other");
  });
  ASSERT_TRUE(server.Start());
  // Neither another path nor a plain request to the WebSocket path finds the route.
  EXPECT_THROW(PocoClient(server, "/other"), Poco::Net::WebSocketException);
  {
    // A plain GET without an Upgrade header: the path alone does not select a WebSocket route.
    Poco::Net::HTTPClientSession plain("127.0.0.1", server.Port());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
    plain.sendRequest(request);
    Poco::Net::HTTPResponse response;
    plain.receiveResponse(response);
    EXPECT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
  }
  auto ws = PocoClient(server, "/ws");
  // Waits until the handler is running, or Stop could come before there is a session to end.
  ASSERT_TRUE(seen.WaitFor("open"));
  const auto started = std::chrono::steady_clock::now();
  // Stop has to wake the handler's Receive, which then returns Closed; the time measured covers
  // both.
  server.Stop();
  EXPECT_TRUE(seen.WaitFor("closed"));
  // Far below the handler's own 30 s bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
