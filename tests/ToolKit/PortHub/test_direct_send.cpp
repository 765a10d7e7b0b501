// Texts the host's thread writes itself (the client's queue empty, no send running) mixed with
// texts the connection sends from the queue: each sender's texts arrive in the order sent, none
// twice, and a client that closes while texts are being written takes none of a later client's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ToolKit/PortHub/Src/ClientSender.h"
#include "ToolKit/PortHub/Src/MsgServer.h"
#include "tests/ToolKit/PortHub/PortHubFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using porthubtest::Child;
using porthubtest::Received;

// "s<sender>-<index>", then for a large text "|" and its filler.
std::string Text(int sender, int index, std::size_t filler = 0) {
  char head[32];
  std::snprintf(head, sizeof(head), "s%d-%d", sender, index);
  return filler == 0 ? std::string(head) : std::string(head) + "|" + std::string(filler, 'x');
}

// Empty when every sender's texts came in the order sent, none twice; with contiguous set, also
// none missing between a sender's first text and its last.
std::string CheckOrder(const std::vector<std::string>& got, bool contiguous) {
  std::map<int, int> last;
  for (const std::string& text : got) {
    int sender = -1;
    int index = -1;
    if (std::sscanf(text.c_str(), "s%d-%d", &sender, &index) != 2) return "not a sender's text: " + text;
    auto it = last.find(sender);
    if (it != last.end() && (index <= it->second || (contiguous && index != it->second + 1)))
      return "after " + Text(sender, it->second) + " came " + text;
    last[sender] = index;
  }
  return std::string();
}

class DirectSendTest : public porthubtest::PythonClientTest {};

// Host threads send at once to two clients; every tenth text is larger than a socket buffer
// takes at once, so texts written straight from SendMsg, rests left to the connection and
// queued texts interleave. (All of them stay well under a client's queue limit.)
TEST_F(DirectSendTest, EachSendersOrderIsKeptWhenDirectAndQueuedSendsMix) {
  const int kSenders = 6;
  const int kEach = 150;
  const std::size_t kLarge = 100 * 1024;
  const std::string total = std::to_string(kSenders * kEach);
  std::vector<std::unique_ptr<Child>> clients;
  clients.push_back(Greeted("a", {"recvhead:" + total}, 1));
  clients.push_back(Greeted("b", {"recvhead:" + total}, 2));
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) server->SendMsg(Text(s, i, i % 10 == 9 ? kLarge : 0));
    });
  for (auto& t : senders) t.join();
  for (auto& c : clients) {
    c->ReadUntil({"DONE", "CLOSED", "FAILED"}, 60000);
    const auto got = Received(c->Text());
    EXPECT_EQ(got.size(), static_cast<std::size_t>(kSenders * kEach)) << c->Text().substr(c->Text().rfind("GOT"));
    EXPECT_EQ(CheckOrder(got, true), "");
  }
}

// Senders keep going while one client reads a few texts and closes; a client that connects
// afterwards (and may well get the closed one's socket number) gets from each sender an unbroken
// run of texts in order: nothing meant for the closed client reaches it, and nothing is lost.
TEST_F(DirectSendTest, AClientClosingDuringSendsLeavesTheNextClientsStreamWhole) {
  const int kSenders = 4;
  const int kMaxEach = 20000;
  const int kLaterTexts = 400;
  auto first = Greeted("first", {"recv:50", "close"}, 1);
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kMaxEach && !stop; ++i) {
        server->SendMsg(Text(s, i));
        ++sent;
        // Paced, so the queues stay small while the clients come and go.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  first->ReadUntil({"DONE", "CLOSED", "FAILED"}, 20000);
  EXPECT_NE(first->Text().find("DONE"), std::string::npos) << first->Text();
  EXPECT_EQ(CheckOrder(Received(first->Text()), false), "");
  auto later = Greeted("later", {"recv:" + std::to_string(kLaterTexts)}, 2);
  later->ReadUntil({"DONE", "CLOSED", "FAILED"}, 30000);
  const int sentBeforeStop = sent.load();
  stop = true;
  for (auto& t : senders) t.join();
  EXPECT_NE(later->Text().find("DONE"), std::string::npos) << later->Text().substr(0, 400);
  const auto got = Received(later->Text());
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kLaterTexts));
  EXPECT_EQ(CheckOrder(got, true), "");
  // The senders were still at work when the later client had read all it wanted.
  EXPECT_LT(sentBeforeStop, kSenders * kMaxEach);
}


namespace {

// The core alone over a socket pair whose sending side is made full on purpose: a text that the
// socket does not take goes back to the front of the queue, before texts sent after it, and a
// closed sender takes no text at all.
TEST(DirectSendCore, ATextTheSocketRefusesGoesBackInFrontOfLaterOnes) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int small = 4096;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  auto readAll = [&] {
    std::string got;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(pair[1], buf, sizeof(buf), MSG_DONTWAIT);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  };
  auto fill = [&] {
    const std::string block(1024, 'f');
    while (::send(pair[0], block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    // Down to the last byte, so not even a frame's head fits.
    while (::send(pair[0], block.data(), 1, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
  };
  auto drain = [](MsgServer& server, const std::string& id) {
    std::vector<std::string> out;
    std::string msg;
    while (server.GetMsg(id, msg)) out.push_back(msg);
    return out;
  };
  {
    MsgServer server;
    server.SetServerStatus(Running);
    ASSERT_TRUE(server.RegisterClient("c"));
    auto sender = std::make_shared<ClientSender>(pair[0], std::string(), "c");
    server.AttachSender("c", sender);

    // Written at once: one text frame on the socket, nothing queued.
    server.SendMsg("one");
    EXPECT_EQ(readAll(), std::string("\x81\x03one", 5));
    EXPECT_TRUE(drain(server, "c").empty());

    // The socket is full: the text is queued, and the next goes behind it.
    fill();
    server.SendMsg("two");
    server.SendMsg("three");
    EXPECT_EQ(drain(server, "c"), (std::vector<std::string>{"two", "three"}));
    readAll();

    // Paused: nothing is written, everything queues.
    server.SetServerStatus(Paused);
    server.SendMsg("held");
    EXPECT_EQ(readAll(), "");
    EXPECT_EQ(drain(server, "c"), (std::vector<std::string>{"held"}));
    server.SetServerStatus(Running);

    // Once closed, the socket is never written again.
    sender->Close();
    server.SendMsg("late");
    EXPECT_EQ(readAll(), "");
    EXPECT_EQ(drain(server, "c"), (std::vector<std::string>{"late"}));
    server.SetServerStatus(Stopped);
  }
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace

}  // namespace OLMAR_UNITY_ID
}  // namespace
