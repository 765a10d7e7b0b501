// The default settings: a background run on 127.0.0.1:9996 (this binary holds a CTest lock on it).
#include <gtest/gtest.h>

#include "tests/ToolKit/PortHub/PortHubFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

const int kDefaultPort = 9996;

using DefaultPortTest = porthubtest::PortHubTest;

TEST_F(DefaultPortTest, DefaultSettingsServeOnLoopback9996) {
  REQUIRE_PROGRAM("curl");
  const auto start = porthubtest::Clock::now();
  ASSERT_TRUE(server->Start());
  EXPECT_LT(porthubtest::MillisSince(start), 900);
  const auto reply = porthubtest::Curl(kDefaultPort, "/", {"--data-binary", "on the default port"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "listener-reply");
  ASSERT_TRUE(listener.WaitForCount(1));
  EXPECT_EQ(listener.Texts()[0], "on the default port");
  EXPECT_TRUE(server->Stop());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
