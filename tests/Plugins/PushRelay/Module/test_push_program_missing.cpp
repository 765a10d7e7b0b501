// The bridge started from a folder without the push program beside it: one warning, and the
// sign-ins are still sent (the program may be started another way).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Plugins/PushRelay/Module/TSyncPush.h"
#include "tests/Plugins/PushRelay/support/PushTestKit.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

const char* const kChild = "PushProgramMissing.DISABLED_ChildInAFolderWithoutThePushProgram";
const char* const kLogModule = "libLogKeep.dylib";

// The number of times `piece` occurs in the files under a folder.
int CountInTree(const std::string& dir, const std::string& piece) {
  int count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = testsupport::ReadFile(entry.path().string());
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  }
  return count;
}

TEST(PushProgramMissing, OneWarningAndTheSignInStillSent) {
  // The copy runs from <temp>/bin/, so "../tpush/PushCourier" does not exist for it.
  const std::string bin = testsupport::MakeTempDir("nopush") + "/bin/";
  std::filesystem::create_directories(bin);
  testsupport::PlaceProgram(testsupport::BinDir() + testsupport::SelfName(), bin + testsupport::SelfName());
  const bool logged = std::filesystem::exists(testsupport::BinDir() + kLogModule);
  if (logged) std::filesystem::copy_file(testsupport::BinDir() + kLogModule, bin + kLogModule);
  std::string out;
  const int rc = testsupport::RunProgram({"env", std::string("PUSH_MISSING_LOGGED=") + (logged ? "1" : "0"),
                                          bin + testsupport::SelfName(), std::string("--gtest_filter=") + kChild,
                                          "--gtest_also_run_disabled_tests"},
                                         &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(testsupport::Has(out, "[  PASSED  ] 1 test")) << out;
}

TEST(PushProgramMissing, DISABLED_ChildInAFolderWithoutThePushProgram) {
  pushtest::UdpEnd pushProgram{pushtest::kPushAppPort};
  ASSERT_TRUE(pushProgram.Bound()) << "127.0.0.1:13601 is taken";
  pushtest::ThreadRecordingController host;
  SyncUserInfo user;
  user.openId = "u1";
  host.SetUserInfo(user, true);
  {
    SyncServiceTPush::TSyncPush push;
    push.Config(&host);
    ASSERT_TRUE(push.Start());
    ASSERT_TRUE(push.Receive(R"({"cmd":"USER_LOG_IN","exdata":{"openId":"u1","token":"tok-123"}})"));
    std::string got;
    ASSERT_TRUE(pushProgram.Receive(got));
    EXPECT_EQ(got, R"({ "cmd": "USER_LOG_IN", "openId": "u1" })");
    EXPECT_TRUE(push.Stop());
  }
  const char* logged = std::getenv("PUSH_MISSING_LOGGED");
  if (logged && std::string(logged) == "1") {
    EXPECT_EQ(CountInTree(testsupport::HomeDir(), "cannot start "), 1);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
