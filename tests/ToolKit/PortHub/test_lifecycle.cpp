// Start, Stop and destruction in background and blocking runs.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "tests/ToolKit/PortHub/PortHubFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using porthubtest::Clock;
using porthubtest::Curl;
using porthubtest::MillisSince;

class LifecycleTest : public porthubtest::PortHubTest {
 protected:
  ServerParam Param(bool blocking) {
    ServerParam param;
    param.blocking = blocking;
    param.port = static_cast<uint16_t>(testsupport::FreeLoopbackPort());
    port = param.port;
    return param;
  }
  // A stopped background server keeps its port until destruction but answers nothing.
  bool Answers() { return Curl(port, "/", {"--max-time", "1", "--data-binary", "ping"}).status == 200; }
};

TEST_F(LifecycleTest, BlockingStartReturnsOnlyAfterStopFromAnotherThread) {
  REQUIRE_PROGRAM("curl");
  server->Config(Param(true));
  std::atomic<bool> returned{false};
  auto run = std::async(std::launch::async, [&] {
    const bool ok = server->Start();
    returned = true;
    return ok;
  });
  // Serves while Start is still inside.
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    served = Answers();
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(listener.Texts().size(), 1u);
  ASSERT_TRUE(server->Stop());
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(run.get());
  // The blocking run released the port.
  EXPECT_FALSE(Answers());
  EXPECT_TRUE(server->Stop());  // a second Stop does nothing
  if (!LoggerPresent()) return;
  const std::string log = LogAfterDestroy();
  EXPECT_NE(log.find("Exit the websocket server!"), std::string::npos) << log;
  // Stop acted once.
  const auto first = log.find("Stop the websocket server!");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Stop the websocket server!", first + 1), std::string::npos) << log;
}

TEST_F(LifecycleTest, StartAfterStopIsRefusedAtOnceInBothModes) {
  for (bool blocking : {false, true}) {
    SystemTool::ModuleLoader<IMsgServer> loader(porthubtest::ModulePath("libPortHub.dylib"));
    IMsgServer* s = loader.m_module;
    ASSERT_NE(s, nullptr);
    s->Config(Param(blocking));
    EXPECT_TRUE(s->Stop());
    const auto start = Clock::now();
    EXPECT_FALSE(s->Start()) << blocking;
    EXPECT_LT(MillisSince(start), 1000) << blocking;
  }
  // Background: started, stopped, started again.
  server->Config(Param(false));
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(server->Stop());
  EXPECT_FALSE(server->Start());
  EXPECT_FALSE(Answers());
}

TEST_F(LifecycleTest, DestructionWithoutARunOrWithAFailedRunReturns) {
  for (bool blocking : {false, true}) {
    const auto start = Clock::now();
    {
      SystemTool::ModuleLoader<IMsgServer> loader(porthubtest::ModulePath("libPortHub.dylib"));
      ASSERT_NE(loader.m_module, nullptr);
      loader.m_module->Config(Param(blocking));
    }
    EXPECT_LT(MillisSince(start), 2000) << blocking;
  }
  // A host that destroys a blocking server still running in another thread ends that run.
  SystemTool::ModuleLoader<IMsgServer> loader(porthubtest::ModulePath("libPortHub.dylib"));
  loader.m_module->Config(Param(true));
  auto run = std::async(std::launch::async, [&] { return loader.m_module->Start(); });
  for (int i = 0; i < 50 && !Answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(loader.m_module->Stop());
  EXPECT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(LifecycleTest, BackgroundStartServesUntilStop) {
  REQUIRE_PROGRAM("curl");
  server->Config(Param(false));
  const auto start = Clock::now();
  ASSERT_TRUE(server->Start());
  EXPECT_LT(MillisSince(start), 1000);
  EXPECT_TRUE(Answers());
  // A second Start of the same run changes nothing.
  EXPECT_TRUE(server->Start());
  EXPECT_TRUE(Answers());
  ASSERT_TRUE(server->Stop());
  EXPECT_FALSE(Answers());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
