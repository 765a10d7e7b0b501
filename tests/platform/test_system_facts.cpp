/*
 * Checks four small system services: the distribution's version text, the boot time, network
 * reachability and the home folder. The two file parsers take a path, so tables of contents,
 * written one file per case, cover the odd input; the services in use are then held against a
 * second source, such as the shell, /sys/class/net or the user database. The home folder test
 * changes HOME for the whole process and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <net/if.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/BootTime.h"
#include "platform/HomeFolder.h"
#include "platform/OsVersion.h"
#include "platform/Reachability.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using testsupport::WriteFile;

TEST(OsVersion, VersionIdOfOsRelease) {
  const std::string dir = testsupport::MakeTempDir("osr");
  const struct {
    std::string content, want;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
      {"ID=ubuntu\nVERSION_ID=22.04\n", "22.04"},
      {"VERSION_ID='10.15.7'\n", "10.15.7"},
      {"  VERSION_ID=\"3.18.4\"  \n", "3.18.4"},
      {"NAME=sid\nVERSION=\"n/a\"\n", ""},
      {"", ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir + "/os-release" + std::to_string(i++);
    WriteFile(path, c.content);
    // VERSION_ID counts, not VERSION or NAME. Its value loses quotes and outer blanks, and a text
    // without it gives "", as a missing file does.
    EXPECT_EQ(platform::LinuxOsVersion(path).VersionText(), c.want) << c.content;
  }
  EXPECT_EQ(platform::LinuxOsVersion(dir + "/missing").VersionText(), "");
}

TEST(OsVersion, TheRealSystemAgreesWithTheShell) {
  REQUIRE_PROGRAM("sh");
  std::string out;
  // printf %s adds no newline and prints nothing when VERSION_ID is unset, which matches the empty
  // text expected then.
  testsupport::RunProgram({"sh", "-c", ". /etc/os-release 2>/dev/null || . /usr/lib/os-release; printf %s \"$VERSION_ID\""},
                          &out);
  EXPECT_EQ(platform::OsVersion().VersionText(), out);
}

TEST(BootTime, BtimeOfProcStat) {
  const std::string dir = testsupport::MakeTempDir("stat");
  const struct {
    std::string content;
    bool ok;
    std::int64_t want;
  } cases[] = {
      {"cpu  1 2 3\ncpu0 1 2 3\nintr 5\nctxt 9\nbtime 1700000000\nprocesses 3\n", true, 1700000000},
      {"btime 42\n", true, 42},
      {"cpu 1\nprocesses 3\n", false, 0},
      {"btime abc\n", false, 0},
      {"btime \n", false, 0},
      {"btime -5\n", false, 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir + "/stat" + std::to_string(i++);
    WriteFile(path, c.content);
    // Shows whether a failed read leaves the result alone: "btime -5" must give false with secs
    // still -1, not -5.
    std::int64_t secs = -1;
    EXPECT_EQ(platform::LinuxBootTime(path).BootTime(secs), c.ok) << c.content;
    EXPECT_EQ(secs, c.ok ? c.want : -1) << c.content;
  }
  std::int64_t secs = -1;
  EXPECT_FALSE(platform::LinuxBootTime(dir + "/missing").BootTime(secs));

  ASSERT_TRUE(platform::BootTime().BootTime(secs));
  EXPECT_GT(secs, 946684800);  // after 2000-01-01
  EXPECT_LE(secs, static_cast<std::int64_t>(std::time(nullptr)));
}

// The system's own view: some interface other than the loopback one has the up flag.
bool SomeInterfaceIsUp() {
  bool up = false;
  if (DIR* d = ::opendir("/sys/class/net")) {
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string flags = testsupport::ReadFile("/sys/class/net/" + name + "/flags");
      // Base 16 accepts a leading 0x: 0x9 is IFF_UP (1) with IFF_LOOPBACK (8), so that interface
      // does not count.
      unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
      if ((f & IFF_UP) && !(f & IFF_LOOPBACK)) up = true;
    }
    ::closedir(d);
  }
  return up;
}

TEST(Reachability, ReachableExactlyWhenANonLoopbackInterfaceIsUp) {
  // All bits are set beforehand, so the last check proves that those other than kReachable were
  // cleared.
  std::uint32_t flags = 0xffffffff;
  ASSERT_TRUE(platform::Reachability().ReadFlags(flags));
  EXPECT_EQ((flags & platform::IReachability::kReachable) != 0, SomeInterfaceIsUp());
  EXPECT_EQ(flags & ~static_cast<std::uint32_t>(platform::IReachability::kReachable), 0u);
}

TEST(HomeFolder, HomeVariableFirstThenTheUserDatabase) {
  EXPECT_EQ(platform::HomeFolder().HomeDir(), testsupport::HomeDir());

  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // Copied, since a later getpwuid may overwrite the record. Trailing slashes go, but a lone "/"
  // stays.
  std::string fromDb = pw->pw_dir;
  while (fromDb.size() > 1 && fromDb.back() == '/') fromDb.pop_back();
  EXPECT_EQ(platform::LinuxHomeFolder::FromUserDatabase(), fromDb);

  // With "//" added, HOME must come back trimmed; a relative or unset HOME falls back to the user
  // database.
  const std::string saved = testsupport::HomeDir();
  ::setenv("HOME", (saved + "//").c_str(), 1);
  EXPECT_EQ(platform::HomeFolder().HomeDir(), saved);
  ::setenv("HOME", "relative/home", 1);
  EXPECT_EQ(platform::HomeFolder().HomeDir(), fromDb);
  ::unsetenv("HOME");
  EXPECT_EQ(platform::HomeFolder().HomeDir(), fromDb);
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
