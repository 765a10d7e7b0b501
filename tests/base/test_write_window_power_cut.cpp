// A power cut under the write-ahead window, simulated: a child commits through a store on an ext4
// file system in a loop device whose image lies on a tmpfs, the journal's own flushes held off
// (commit=300), and is killed; the image as it stands then (only what was synced, or written back
// by chance) is mounted as the disk after the cut. Every commit before the window's last fold is
// there, the rows are a whole prefix of the commits, and the file is intact. Needs root with
// CAP_SYS_ADMIN, loop devices and mkfs.ext4; otherwise it skips, saying what refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/BaseHeader.h"
#include "base/ISqliteDatabase.h"
#include "base/ModuleLoader.h"
#include "base/Store/WriteWindow.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;

const char* const kChildDbVariable = "OLMAR_POWER_CUT_DB";
const char* const kChildFilter = "--gtest_filter=WriteWindowPowerCutChild.DISABLED_CommitsThenWaits";
constexpr int kFolded = 200;   // commits before the window's fold
constexpr int kWritten = 400;  // commits in all
constexpr std::uintmax_t kImageBytes = 48ull << 20;

// The scratch disk: a tmpfs, an image on it, a loop device and the mounts; undone in reverse.
class ScratchDisk {
 public:
  ~ScratchDisk() {
    for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) Run({"umount", *it});
    for (const std::string& device : m_devices) Run({"losetup", "-d", device});
    if (!m_tmpfs.empty()) Run({"umount", m_tmpfs});
  }
  // A refusal names the step; the caller skips with it.
  std::string MakeTmpfs(const std::string& folder) {
    if (::geteuid() != 0) return "not root";
    for (const char* program : {"mount", "umount", "losetup", "mkfs.ext4"})
      if (testsupport::FindProgram(program).empty()) return std::string("no ") + program + " program";
    fs::create_directories(folder);
    if (Run({"mount", "-t", "tmpfs", "-o", "size=128m", "tmpfs", folder}) != 0) return "mount -t tmpfs refused";
    m_tmpfs = folder;
    return {};
  }
  std::string Attach(const std::string& image, std::string& device) {
    std::string out;
    if (Run({"losetup", "-f", "--show", image}, &out) != 0 || out.empty()) return "losetup refused (no loop device)";
    device = out.substr(0, out.find('\n'));
    m_devices.push_back(device);
    return {};
  }
  std::string Mount(const std::string& device, const std::string& folder, bool quietJournal) {
    fs::create_directories(folder);
    std::vector<std::string> argv = {"mount"};
    if (quietJournal) argv.insert(argv.end(), {"-o", "commit=300"});
    argv.insert(argv.end(), {device, folder});
    if (Run(argv) != 0) return "mount of the loop device refused";
    m_mounts.push_back(folder);
    return {};
  }
  void Unmount(const std::string& folder) {
    Run({"umount", folder});
    m_mounts.erase(std::remove(m_mounts.begin(), m_mounts.end(), folder), m_mounts.end());
  }
  void Detach(const std::string& device) {
    Run({"losetup", "-d", device});
    m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), device), m_devices.end());
  }
  static int Run(std::vector<std::string> argv, std::string* out = nullptr) {
    argv[0] = testsupport::FindProgram(argv[0]);
    return testsupport::RunProgram(argv, out);
  }

 private:
  std::string m_tmpfs;
  std::vector<std::string> m_devices;
  std::vector<std::string> m_mounts;
};

TEST(WriteWindowPowerCut, CommitsUpToTheLastFoldSurviveAndTheFileIsWhole) {
  REQUIRE_PROGRAM("sqlite3");
  const std::string scratch = testsupport::MakeTempDir("power-cut");
  ScratchDisk disk;
  std::string refused = disk.MakeTmpfs(scratch + "/tmpfs");
  if (!refused.empty()) GTEST_SKIP() << "no scratch disk on this machine: " << refused;
  const std::string image = scratch + "/tmpfs/disk.img";
  { std::FILE* f = std::fopen(image.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
  fs::resize_file(image, kImageBytes);
  std::string device;
  refused = disk.Attach(image, device);
  if (!refused.empty()) GTEST_SKIP() << "no scratch disk on this machine: " << refused;
  ASSERT_EQ(ScratchDisk::Run({"mkfs.ext4", "-q", "-F", device}), 0);
  refused = disk.Mount(device, scratch + "/disk", true);
  if (!refused.empty()) GTEST_SKIP() << "no scratch disk on this machine: " << refused;

  const std::string out = scratch + "/child.out";
  testsupport::ChildToFile child;
  ASSERT_TRUE(child.Start({"/usr/bin/env", std::string(kChildDbVariable) + "=" + scratch + "/disk/cut.db",
                           testsupport::BinDir() + testsupport::SelfName(), kChildFilter,
                           "--gtest_also_run_disabled_tests"},
                          out));
  const std::string written = "written " + std::to_string(kWritten);
  const bool reached = WaitUntil([&] { return testsupport::Has(testsupport::ReadFile(out), written); }, 30000);
  // The cut: the child dies, and the disk keeps what reached it.
  ::kill(child.pid, SIGKILL);
  child.Wait(5000);
  ASSERT_TRUE(reached) << testsupport::ReadFile(out);
  const std::string after = scratch + "/tmpfs/after.img";
  fs::copy_file(image, after);
  disk.Unmount(scratch + "/disk");
  disk.Detach(device);

  std::string afterDevice;
  ASSERT_EQ(disk.Attach(after, afterDevice), "");
  ASSERT_EQ(disk.Mount(afterDevice, scratch + "/after", false), "");
  std::string rows;
  ASSERT_EQ(testsupport::RunProgram(
                testsupport::SqliteArgs(scratch + "/after/cut.db",
                                        "pragma integrity_check; select count(*), coalesce(min(n), 0), coalesce(max(n), 0), "
                                        "count(distinct n) "
                                        "from t;"),
                &rows),
            0);
  ASSERT_EQ(rows.rfind("ok\n", 0), 0u) << rows;
  int count = 0, least = 0, most = 0, distinct = 0;
  ASSERT_EQ(std::sscanf(rows.c_str() + 3, "%d|%d|%d|%d", &count, &least, &most, &distinct), 4) << rows;
  // Nothing folded is lost, nothing is there twice, and no commit is missing before a later one.
  EXPECT_GE(count, kFolded) << rows;
  EXPECT_EQ(least, 1) << rows;
  EXPECT_EQ(most, count) << rows;
  EXPECT_EQ(distinct, count) << rows;
  // The cut did drop what was never synced.
  EXPECT_LT(count, kWritten) << rows;
  std::printf("power cut: %d of %d commits on the disk after it (%d folded)\n", count, kWritten, kFolded);
}

// The writer: a table made in the rollback journal, then single-row commits in the window, a fold,
// more commits, and a wait for the cut.
TEST(WriteWindowPowerCutChild, DISABLED_CommitsThenWaits) {
  const char* file = std::getenv(kChildDbVariable);
  ASSERT_NE(file, nullptr);
  auto loader = std::make_unique<SystemTool::ModuleLoader<ISqliteDatabase>>(OLMAR_EXCUTABLE_PATH +
                                                                            "libTableKit.dylib");
  ISqliteDatabase* db = loader->m_module;
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Configure(file));
  ASSERT_TRUE(db->CreateTable("create table t(n integer);"));
  SystemTool::Store::WriteWindow window("cut.db");
  ASSERT_TRUE(window.Open(db));
  for (int n = 1; n <= kWritten; ++n) {
    ASSERT_TRUE(db->AddRecord("insert into t values(" + std::to_string(n) + ");"));
    if (n == kFolded) {
      window.Fold();
      std::printf("folded %d\n", n);
      std::fflush(stdout);
    }
  }
  std::printf("written %d\n", kWritten);
  std::fflush(stdout);
  // Killed here; the bound only ends a child whose parent went away.
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
