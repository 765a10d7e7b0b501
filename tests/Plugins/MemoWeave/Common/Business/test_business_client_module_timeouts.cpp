#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "tests/support/ShortTimeoutCopy.h"
#include "tests/support/TestEnv.h"

using standin::cloud::CloudFault;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

const char* const kOpenId = "open-1";
const char* const kToken = "tok-1";
const char* const kHost = "BusinessClientHost";

// The host copied into a folder of its own with the modules it should find there: libTableKit,
// and under the name libWireFetch.dylib the forwarder that gives each instance a 1 s time-out.
class BusinessHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
  }
  void TearDown() override { cloud.Stop(); }

  std::vector<std::string> Run(int posts, bool withTransferModule = true) {
    const std::string folder =
        shorttimeout::CopyBeside(kHost, {false, shorttimeout::Cipher::Without, withTransferModule});
    const std::string dbFolder = testsupport::MakeTempDir("hostdb");
    std::string out;
    EXPECT_EQ(testsupport::RunProgram({folder + kHost, testsupport::BinDir() + shorttimeout::kTransferModule, dbFolder,
                                       cloud.BaseUrl(), kOpenId, kToken, std::to_string(posts)},
                                      &out),
              0)
        << out;
    return shorttimeout::ResultLines(out);
  }

  void SlowAnswers(int times) {
    CloudFault slow;
    slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
    cloud.SetFault(paths::kSyncState, slow, times);
  }

  standin::cloud::StandinCloud cloud;
};

TEST_F(BusinessHost, ThreeTimeOutsGiveThreePostsAndCode28) {
  SlowAnswers(3);
  EXPECT_EQ(Run(1), (std::vector<std::string>{"init=1", "post=0 code=28"}));
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncState).size(), 3u);
}

TEST_F(BusinessHost, TimeOutThenSuccessGivesTwoPosts) {
  SlowAnswers(1);
  EXPECT_EQ(Run(1), (std::vector<std::string>{"init=1", "post=1 code=0"}));
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncState).size(), 2u);
}

// The transfer module keeps its last time-out: a later error status on the same object must
// not be taken for another time-out.
TEST_F(BusinessHost, ErrorStatusAfterTimeOutsIsNotRepeated) {
  SlowAnswers(3);
  // Once the slow answers are used up, the folder rule answers every request with HTTP 500.
  CloudFault refused;
  refused.transport.status = 500;
  cloud.SetFault("/tbusiness/sync/", refused);
  EXPECT_EQ(Run(2), (std::vector<std::string>{"init=1", "post=0 code=28", "post=0 code=500"}));
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncState).size(), 4u);
}

TEST_F(BusinessHost, FolderWithoutTransferModuleSendsNothing) {
  EXPECT_EQ(Run(2, false), (std::vector<std::string>{"init=0", "post=0 code=-1", "post=0 code=-1"}));
  EXPECT_TRUE(cloud.Requests().empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
