// InitLog alone in its process: the logger registration is process-wide.
#include <gtest/gtest.h>

#include <regex>

#include "backup/SDK/Controller/VaultKit.h"
#include "tests/backup/SDK/VaultTestSupport.h"

namespace {
namespace OLMAR_UNITY_ID {

TEST(VaultKitInitLog, EmptyFolderMeansTheUserDataFolder) {
  VaultKit kit;
  kit.InitLog("");
  const std::string path = testsupport::HomeDir() + "/Library/Application Support/tessary/log/backup_log/VaultKit.log";
  std::string configureFailure;
  EXPECT_FALSE(kit.Configure("", "ip", 1, "/tmp", true, nullptr, 0));
  const std::string log = testsupport::ReadFile(path);
  // Build constants: a branch, 40 hex digits and 14 digits of build time.
  EXPECT_TRUE(std::regex_search(log, std::regex("Branch:\\S+ Hash:[0-9a-f]{40} Date:[0-9]{14}"))) << log;
  EXPECT_TRUE(vaulttest::Has(log, "Device name is empty")) << log;
  EXPECT_TRUE(vaulttest::Has(log, "SDK")) << log;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
