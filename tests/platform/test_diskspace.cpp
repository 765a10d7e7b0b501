/*
 * Checks the free-space query against df on the same folder, and that a missing path gives ENOENT
 * and leaves the caller's result as it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "platform/DiskSpace.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

// df reports the same volume: its size must match exactly, its available count closely
// (other processes may write in between).
TEST(DiskSpace, MatchesDf) {
  REQUIRE_PROGRAM("df");
  const std::string dir = testsupport::MakeTempDir("ds");
  platform::DiskSpaceInfo info;
  int err = -1;
  ASSERT_TRUE(platform::LinuxDiskSpace().Query(dir, info, err));
  EXPECT_EQ(err, 0);
  std::string out;
  ASSERT_EQ(testsupport::RunProgram({"df", "-B1", "--output=size,avail", dir}, &out), 0);
  std::istringstream lines(out);
  std::string header;
  unsigned long long size = 0, avail = 0;
  std::getline(lines, header);
  lines >> size >> avail;
  EXPECT_EQ(info.total, size);
  // 64 MiB, 67108864 bytes. It is added to one side in each comparison, since subtracting it from
  // a smaller unsigned count would wrap around.
  const unsigned long long slack = 64ULL << 20;
  EXPECT_LE(info.available, avail + slack);
  EXPECT_GE(info.available + slack, avail);
  EXPECT_GE(info.total, info.free);
  EXPECT_GE(info.free, info.available);
}

TEST(DiskSpace, MissingPathGivesErrno) {
  platform::DiskSpaceInfo info;
  // A mark that a failed query must not overwrite: total is still 9 afterwards.
  info.total = 9;
  int err = 0;
  EXPECT_FALSE(platform::LinuxDiskSpace().Query(testsupport::HomeDir() + "/missing/deeper", info, err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(info.total, 9u);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
