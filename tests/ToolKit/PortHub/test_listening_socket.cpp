// The listening socket: a busy port, a port freed within the second, and a free one.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

#include "tests/ToolKit/PortHub/PortHubFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using porthubtest::Clock;
using porthubtest::Curl;
using porthubtest::MillisSince;

// True when something accepts connections on the port.
bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port travels in network byte order, and the cast narrows the int that the fixture uses to
  // the 16 bits a TCP port has.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The kernel completes a loopback connection from the listen queue, so a zero here proves a
  // listening socket, even if the program behind it has not called accept yet.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// Holder and Configure both read the fixture's port, so a test has to choose the port before it
// calls either of them.
class ListeningSocketTest : public porthubtest::PortHubTest {
 protected:
  // A python3 program holds the port, giving it up after releaseMs when that is not negative.
  std::unique_ptr<porthubtest::Child> Holder(int releaseMs) {
    // With port 5000 and releaseMs 300 the peer gets "hold 5000 300"; with -1 the third argument
    // is left out.
    std::vector<std::string> args = {"hold", std::to_string(port)};
    if (releaseMs >= 0) args.push_back(std::to_string(releaseMs));
    auto holder = RawPeer(args);
    // The port must be taken before the server starts, so this waits for the peer's word. FAILED
    // is listed too, so that a failed hold ends the wait as well. An ASSERT_ macro cannot be used
    // in a function that returns a value.
    EXPECT_NE(holder->ReadUntil({"HOLDING", "FAILED"}, 10000).find("HOLDING"), std::string::npos) << holder->Text();
    return holder;
  }
  void Configure() {
    ServerParam param;
    param.port = static_cast<uint16_t>(port);
    server->Config(param);
  }
};

TEST_F(ListeningSocketTest, ABusyPortFailsTheStartAfterOneRetryAndLeavesTheHolderAlone) {
  REQUIRE_PROGRAM("python3");
  port = testsupport::FreeLoopbackPort();
  auto holder = Holder(-1);
  Configure();
  const auto start = Clock::now();
  EXPECT_FALSE(server->Start());
  // The lower bound shows that Start paused for about a second before its retry, and the upper one
  // that it did not go on retrying.
  const long long took = MillisSince(start);
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 5000);
  EXPECT_TRUE(holder->Running());
  EXPECT_TRUE(Listening(port));  // still the holder's
  if (!LoggerPresent()) return;
  const std::string log = LogAfterDestroy();
  const auto bindError = log.find("HttpServer bind exception:");
  const auto runError = log.find("HttpServer exception:");
  ASSERT_NE(bindError, std::string::npos) << log;
  ASSERT_NE(runError, std::string::npos) << log;
  // Each find gives the first match, so a smaller offset means the record was written earlier.
  EXPECT_LT(bindError, runError);
  EXPECT_EQ(log.find("HttpServer listen success"), std::string::npos) << log;
  EXPECT_TRUE(holder->Running());
}

TEST_F(ListeningSocketTest, APortFreedWithinTheSecondIsBoundByTheRetry) {
  REQUIRE_PROGRAM("python3");
  REQUIRE_PROGRAM("curl");
  port = testsupport::FreeLoopbackPort();
  // At 300 ms the port is still busy for the first bind and free again when the retry comes about
  // a second later.
  auto holder = Holder(300);
  Configure();
  EXPECT_TRUE(server->Start());
  EXPECT_EQ(Curl(port, "/", {"--data-binary", "after the retry"}).body, "listener-reply");
  if (!LoggerPresent()) return;
  const std::string log = LogAfterDestroy();
  const auto bindError = log.find("HttpServer bind exception:");
  const auto success = log.find("HttpServer listen success :" + std::to_string(port));
  // Start succeeded, so this record is what proves that the first bind failed and the retry did
  // the work.
  ASSERT_NE(bindError, std::string::npos) << log;
  ASSERT_NE(success, std::string::npos) << log;
  EXPECT_LT(bindError, success);
}

TEST_F(ListeningSocketTest, AFreePortBindsAtOnceWithOneRecord) {
  port = testsupport::FreeLoopbackPort();
  Configure();
  const auto start = Clock::now();
  EXPECT_TRUE(server->Start());
  // 900 ms is the least the busy-port test allows, so a start below it cannot have gone through
  // the retry pause.
  EXPECT_LT(MillisSince(start), 900);
  EXPECT_TRUE(Listening(port));
  if (!LoggerPresent()) return;
  const std::string log = LogAfterDestroy();
  EXPECT_NE(log.find("HttpServer listen success :" + std::to_string(port)), std::string::npos) << log;
  EXPECT_EQ(log.find("[E]"), std::string::npos) << log;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
