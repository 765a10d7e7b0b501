// Clients that read slowly or not at all: the send time-out, the limit on a client's queue, and
// what both leave to the other clients, to Stop and to the server's memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/ToolKit/PortHub/PortHubFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using porthubtest::Child;
using porthubtest::Clock;
using porthubtest::HeapInUse;
using porthubtest::MillisSince;
using porthubtest::Received;

const std::size_t kMiB = 1024 * 1024;
const std::size_t kQueueLimit = 16 * kMiB;
const char* const kDropRecord = "would pass the limit of";

// A text of one MiB that names itself before its '|'.
std::string BigText(const std::string& name) { return name + "|" + std::string(kMiB - name.size() - 1, 'x'); }

std::string Name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "s%03d", i);
  return buf;
}

std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(Name(i));
  return names;
}

std::size_t Count(const std::string& text, const std::string& what) {
  return static_cast<std::size_t>(testsupport::Occurrences(text, what));
}

class SlowReaderTest : public porthubtest::PythonClientTest {
 protected:
  // A raw peer (still or slow) that has connected and said its text.
  std::unique_ptr<Child> RawReader(std::vector<std::string> args, std::size_t helloCount) {
    auto peer = RawPeer(args);
    EXPECT_NE(peer->ReadUntil({"READY", "FAILED"}, 15000).find("READY"), std::string::npos) << peer->Text();
    EXPECT_TRUE(listener.WaitForCount(helloCount));
    return peer;
  }
};

// More than the socket buffers hold, less than the queue limit: only the send time-out can end it.
TEST_F(SlowReaderTest, AClientThatNeverReadsIsGivenUpAfterTheSendTimeOut) {
  const int kTexts = 8;
  auto reader = Greeted("reader", {"recvhead:" + std::to_string(2 * kTexts)}, 1);
  auto still = RawReader({"still", std::to_string(port)}, 2);
  const auto start = Clock::now();
  for (int i = 0; i < kTexts; ++i) server->SendMsg(BigText(Name(i)));
  EXPECT_NE(still->ReadUntil({"ENDED", "OPEN"}, 15000).find("ENDED"), std::string::npos) << still->Text();
  const long long took = MillisSince(start);
  EXPECT_GE(took, 4000);
  EXPECT_LT(took, 8000);

  reader->ReadUntil({"GOT " + Name(kTexts - 1)}, 30000);
  EXPECT_EQ(Received(reader->Text()), Names(kTexts));

  // Stop is not held by a client stuck in the middle of a text.
  auto stuck = RawReader({"still", std::to_string(port)}, 3);
  for (int i = kTexts; i < 2 * kTexts; ++i) server->SendMsg(BigText(Name(i)));
  reader->ReadUntil({"GOT " + Name(kTexts)}, 30000);
  auto stopping = Clock::now();
  ASSERT_TRUE(server->Stop());
  EXPECT_LT(MillisSince(stopping), 1500);
  // Under load the peer may see its end late; it says "OPEN" itself once its own 30 s are up.
  EXPECT_NE(stuck->ReadUntil({"ENDED", "OPEN"}, 30000).find("ENDED"), std::string::npos) << stuck->Text();
  if (!LoggerPresent()) return;
  stopping = Clock::now();
  const std::string log = LogAfterDestroy();
  EXPECT_LT(MillisSince(stopping), 1500);
  // The first one; the stuck one may have been given up too before Stop came.
  EXPECT_GE(Count(log, " bytes in 5 s"), 1u) << log;
  EXPECT_EQ(Count(log, kDropRecord), 0u) << log;
}

// A reader far slower than the host: its queue reaches the limit and its connection is closed; the
// reader that keeps up gets every text.
TEST_F(SlowReaderTest, ASlowReaderIsDroppedAtTheQueueLimitAndTheOthersGetEveryText) {
  const int kTexts = 48;
  const int kAhead = 8;  // texts the host may be ahead of the fast reader
  auto fast = Greeted("fast", {"recvhead:" + std::to_string(kTexts)}, 1);
  auto slow = RawReader({"slow", std::to_string(port), "65536"}, 2);
  for (int i = 0; i < kTexts; ++i) {
    if (i >= kAhead) fast->ReadUntil({"GOT " + Name(i - kAhead)}, 30000);
    server->SendMsg(BigText(Name(i)));
  }
  fast->ReadUntil({"DONE"}, 30000);
  EXPECT_EQ(Received(fast->Text()), Names(kTexts));
  EXPECT_EQ(fast->Text().find("CLOSED"), std::string::npos) << fast->Text();
  const std::string out = slow->ReadUntil({"ENDED", "OPEN"}, 20000);
  ASSERT_NE(out.find("ENDED"), std::string::npos) << out;
  // It read far less than was sent.
  EXPECT_LT(std::stoull(out.substr(out.find("ENDED") + 6)), kTexts * kMiB / 2) << out;
  if (!LoggerPresent()) return;
  const std::string log = LogAfterDestroy();
  EXPECT_EQ(Count(log, kDropRecord), 1u) << log;
  EXPECT_EQ(Count(log, " bytes in 5 s"), 0u) << log;
}

// While paused nothing is sent: a client's queue fills up to the limit and no further, the client is
// dropped while still paused, and the server serves new clients after Resume.
TEST_F(SlowReaderTest, APausedServerDropsAClientAtTheLimitAndItsMemoryStaysBounded) {
  const int kTexts = 64;
  auto early = Greeted("early", {"recv:1"}, 1);
  ASSERT_TRUE(server->Pause());
  const std::string text = BigText("p");
  const std::size_t before = HeapInUse();
  std::size_t peak = before;
  for (int i = 0; i < kTexts; ++i) {
    server->SendMsg(text);
    peak = std::max(peak, HeapInUse());
  }
  // Without the limit the queue would hold all 64 MiB.
  EXPECT_LT(peak - before, kQueueLimit + 8 * kMiB);
  EXPECT_NE(early->ReadUntil({"CLOSED", "DONE"}, 10000).find("CLOSED"), std::string::npos) << early->Text();
  EXPECT_TRUE(Received(early->Text()).empty());
  ASSERT_TRUE(server->Resume());
  auto late = Greeted("late", {"recv:1"}, 2);
  server->SendMsg("after resume");
  late->ReadUntil({"DONE"}, 10000);
  EXPECT_EQ(Received(late->Text()), (std::vector<std::string>{"after resume"})) << late->Text();
  if (!LoggerPresent()) return;
  const std::string log = LogAfterDestroy();
  // One Warn record naming the client and what it had queued: exactly the limit.
  EXPECT_EQ(Count(log, kDropRecord), 1u) << log;
  EXPECT_NE(log.find("has " + std::to_string(kQueueLimit) + " bytes queued"), std::string::npos) << log;
  EXPECT_NE(log.find("[W]"), std::string::npos) << log;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
