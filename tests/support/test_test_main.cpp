// The shared test main's HOME: made fresh in the temporary folder and gone when the process ends,
// also through exit() in a test, and with it the homes of the test binaries it started, even one
// killed before it could remove its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;

const char* const kRecordEnv = "OLMAR_TEST_HOME_RECORD";

int RunSelf(const std::string& test) {
  return testsupport::RunProgram({testsupport::BinDir() + testsupport::SelfName(), "--gtest_filter=" + test,
                                  "--gtest_also_run_disabled_tests"});
}

void Record(const std::string& line) {
  const std::string record = std::getenv(kRecordEnv);
  testsupport::WriteFile(record, testsupport::ReadFile(record) + line + "\n");
}

TEST(TestHome, GoesAtExitWithTheHomesOfTheTestProgramsItStarted) {
  const std::string temp = testsupport::MakeTempDir("temp");
  const std::string record = testsupport::MakeTempDir("record") + "/homes";
  testsupport::WriteFile(record, "");
  const char* earlier = std::getenv("TMPDIR");
  const std::string kept = earlier ? earlier : "";
  ::setenv("TMPDIR", temp.c_str(), 1);
  ::setenv(kRecordEnv, record.c_str(), 1);
  const int rc = RunSelf("TestHome.DISABLED_StartsAChildAndExits");
  if (earlier)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ::unsetenv(kRecordEnv);
  EXPECT_EQ(rc, 0);

  std::vector<std::string> homes;
  std::istringstream lines(testsupport::ReadFile(record));
  for (std::string line; std::getline(lines, line);) homes.push_back(line);
  ASSERT_EQ(homes.size(), 2u) << testsupport::ReadFile(record);
  const std::string parent = homes[1];
  const std::string child = homes[0];
  EXPECT_EQ(fs::path(parent).parent_path(), fs::path(temp)) << parent;
  EXPECT_EQ(fs::path(parent).filename().string().rfind("olmar-home-", 0), 0u) << parent;
  EXPECT_EQ(child.rfind(parent + "-", 0), 0u) << child << " beside " << parent;
  EXPECT_FALSE(fs::exists(parent)) << parent;
  EXPECT_FALSE(fs::exists(child)) << child;
  EXPECT_TRUE(fs::is_empty(temp)) << temp;
}

// Runs a child that is killed, then leaves through exit(), past the end of main.
TEST(TestHome, DISABLED_StartsAChildAndExits) {
  RunSelf("TestHome.DISABLED_KilledChild");
  testsupport::WriteFile(testsupport::HomeDir() + "/file", "x");
  Record(testsupport::HomeDir());
  std::exit(0);
}

TEST(TestHome, DISABLED_KilledChild) {
  Record(testsupport::HomeDir());
  testsupport::WriteFile(testsupport::HomeDir() + "/file", "x");
  std::raise(SIGKILL);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
