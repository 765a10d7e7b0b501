/*
 * Runs UDPServer over loopback: which texts reach Recv, what a busy port does, and how the receive
 * loop ends. The loop hands its texts to Collector::Recv, which stores them under a lock and wakes
 * the test thread; that thread sends through a UdpEnd, waits with WaitFor and then reads a copy
 * from Texts. The tests share one port, so a server must give it up before the next test starts.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Plugins/PushRelay/Common/UDPServer.h"
#include "tests/Plugins/PushRelay/support/PushTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

// Keeps what reached Recv; optionally ends its own loop from inside Recv.
class Collector : public UDPServer {
 public:
  // The loop calls the overridden Recv, which uses the members below. It has to end here, because
  // by the time the base destructor runs those members are gone.
  ~Collector() override { Stop(); }

  bool Recv(const std::string& text) override {
    {
      // Held for the push alone, so the woken test thread can take it at once and StopSelf runs
      // without it.
      std::lock_guard<std::mutex> lock(m_lock);
      m_texts.push_back(text);
    }
    m_changed.notify_all();
    if (stopSelfOnFirst) StopSelf();
    return true;
  }
  // Returns at once if count texts are already there. False means the time ran out, which a test
  // can also use to show that nothing more came.
  bool WaitFor(std::size_t count, int timeoutMs = 3000) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_texts.size() >= count; });
  }
  // Returns a copy, since the loop may add a text while the caller reads.
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_texts;
  }
  std::atomic<bool> stopSelfOnFirst{false};

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_texts;
};

TEST(UDPServer, DatagramTextsTable) {
  Collector server;
  ASSERT_TRUE(server.Start("127.0.0.1", pushtest::kBridgePort));
  pushtest::UdpEnd sender;
  const std::string exact(UDPServer::kReceiveBufferSize, 'a');
  std::string longer(UDPServer::kReceiveBufferSize, 'b');
  longer += "tail";
  // A text ends at its first zero byte, so five bytes "ab\0cd" arrive as "ab", and "\0xyz" arrives
  // as an empty text that still reaches Recv. A full buffer arrives whole; four bytes more lose
  // "tail".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"cmd\":\"A\"}", "{\"cmd\":\"A\"}"},
      {std::string("ab\0cd", 5), "ab"},
      {std::string("\0xyz", 4), ""},
      {exact, exact},
      {longer, longer.substr(0, UDPServer::kReceiveBufferSize)},
  };
  // The empty datagram goes first and must not reach Recv.
  ASSERT_TRUE(sender.SendTo(pushtest::kBridgePort, ""));
  for (const auto& c : cases) ASSERT_TRUE(sender.SendTo(pushtest::kBridgePort, c.first));
  ASSERT_TRUE(server.WaitFor(cases.size()));
  const auto texts = server.Texts();
  ASSERT_EQ(texts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(texts[i], cases[i].second) << "case " << i;
}

TEST(UDPServer, BusyPortLeavesTheSecondOffAndTheFirstGetsEverything) {
  Collector first;
  Collector second;
  ASSERT_TRUE(first.Start("127.0.0.1", pushtest::kBridgePort));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(second.Start("127.0.0.1", pushtest::kBridgePort));
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind from position 0 matches only at the very start, so the message must open the output.
  EXPECT_EQ(out.rfind("Poco exception: ", 0), 0u) << out;
  pushtest::UdpEnd sender;
  constexpr int kCount = 50;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(sender.SendTo(pushtest::kBridgePort, std::to_string(i)));
  ASSERT_TRUE(first.WaitFor(kCount));
  const auto texts = first.Texts();
  // Comparing by index checks the order as well as the count.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(texts[static_cast<std::size_t>(i)], std::to_string(i));
  EXPECT_TRUE(second.Texts().empty());
  second.Stop();  // after a Start that failed: at once
}

TEST(UDPServer, StopLifeCycle) {
  Collector never;
  never.Stop();
  never.Stop();

  Collector selfStopping;
  selfStopping.stopSelfOnFirst = true;
  ASSERT_TRUE(selfStopping.Start("127.0.0.1", pushtest::kBridgePort));
  pushtest::UdpEnd sender;
  ASSERT_TRUE(sender.SendTo(pushtest::kBridgePort, "one"));
  ASSERT_TRUE(selfStopping.WaitFor(1));
  // The loop was told to end from inside Recv, and Stop must still return. UDP needs no receiver,
  // so sending "two" succeeds, but it must not arrive within 400 ms.
  selfStopping.Stop();
  ASSERT_TRUE(sender.SendTo(pushtest::kBridgePort, "two"));
  EXPECT_FALSE(selfStopping.WaitFor(2, 400));
  selfStopping.Stop();
}

// Idle, the loop waits without a time-out: a datagram ends that wait, and so does Stop's signal
// (a Stop that returns shows it reached the waiting loop).
TEST(UDPServer, ADatagramOrStopEndsTheIdleWait) {
  Collector server;
  ASSERT_TRUE(server.Start("127.0.0.1", pushtest::kBridgePort));
  pushtest::UdpEnd sender;
  ASSERT_TRUE(sender.SendTo(pushtest::kBridgePort, "one"));
  // Shows that the loop is running and has handled a datagram before Stop is tried on it.
  ASSERT_TRUE(server.WaitFor(1));
  auto stopped = std::async(std::launch::async, [&server] { server.Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Stop hangs in the wait";
  EXPECT_EQ(server.Texts(), std::vector<std::string>{"one"});
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
