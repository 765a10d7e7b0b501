/*
 * Runs real programs through the platform's process calls and checks exit statuses, error numbers
 * and output. The calls that wait, detach or read output return 0 once the program has started, or
 * an errno value such as ENOENT. Detached programs cannot be waited for, so they report through
 * files that the test polls. Tests also check that no child process is left behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using testsupport::HasNoChildren;

// Joins blocks of up to 256 bytes until Read returns zero or less, so a read error ends the text
// just as end of output does.
std::string ReadAll(platform::OutputChild& child) {
  std::string out;
  char buf[256];
  long n;
  while ((n = child.Read(buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(ChildProcess, RunAndWaitGivesTheExitStatus) {
  REQUIRE_PROGRAM("sh");
  const struct {
    const char* script;
    int want;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}};
  for (const auto& c : cases) {
    // No case expects -7, so a status that was never written fails the comparison. The shell that
    // kills itself gives 128 + 15 = 143.
    int status = -7;
    EXPECT_EQ(platform::RunAndWait("sh", {"-c", c.script}, true, status), 0) << c.script;
    EXPECT_EQ(status, c.want) << c.script;
  }
  int status = -7;
  EXPECT_EQ(platform::RunAndWait("sh", {}, false, status), ENOENT);  // no PATH look-up asked for
  EXPECT_EQ(platform::RunAndWait("/nonexistent/prog", {}, true, status), ENOENT);
  EXPECT_EQ(platform::RunAndWait("", {}, true, status), ENOENT);
  const std::string plain = testsupport::MakeTempDir("run") + "/not-executable";
  testsupport::WriteFile(plain, "data");
  // With no execute bit set, even root is refused, so EACCES does not depend on who runs the test.
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  EXPECT_EQ(platform::RunAndWait(plain, {}, false, status), EACCES);
  EXPECT_TRUE(HasNoChildren());
}

TEST(ChildProcess, DetachedProgramsAreNotLeftAsZombies) {
  REQUIRE_PROGRAM("sh");
  const std::string marker = testsupport::MakeTempDir("det") + "/m";
  // The first argument after the script becomes $0, here the marker path.
  ASSERT_EQ(platform::StartDetached("sh", {"-c", "echo $PPID > \"$0\"", marker}, true, true), 0);
  EXPECT_TRUE(HasNoChildren());
  std::string parent;
  // Waits up to 500 × 10 ms = 5 s. The shell creates the file before echo fills it, so an empty
  // file means "not yet".
  for (int i = 0; i < 500 && parent.empty(); ++i) {
    if (::access(marker.c_str(), F_OK) == 0) parent = testsupport::ReadFile(marker);
    if (parent.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(parent.empty());
  EXPECT_NE(std::stoi(parent), static_cast<int>(::getpid()));  // not our child
  // None of our files goes with it (a pipe we write to would stay open): its standard streams
  // are /dev/null and a file of ours that is open across exec is not among its files.
  const std::string streams = marker + "-streams";
  const std::string held = marker + "-held";
  testsupport::WriteFile(held, "");
  // Opened without O_CLOEXEC, so a plain exec would pass it on.
  const int inherited = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(inherited, 3);
  // The links are read inside command substitutions, where the shell's own files are unchanged.
  ASSERT_EQ(platform::StartDetached("sh",
                                    {"-c",
                                     "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); a=$(readlink /proc/$$/fd/*); "
                                     "printf '%s\\n--\\n%s\\n' \"$s\" \"$a\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                                     streams},
                                    true, true),
            0);
  ::close(inherited);
  std::string names;
  // The script renames a finished temporary file into place, so a partial list is never read.
  for (int i = 0; i < 500 && names.empty(); ++i) {
    if (::access(streams.c_str(), F_OK) == 0) names = testsupport::ReadFile(streams);
    if (names.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream lines(names);
  std::string line;
  for (int i = 0; i < 3 && std::getline(lines, line); ++i) EXPECT_EQ(line, "/dev/null") << names;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "--");
  while (std::getline(lines, line)) EXPECT_EQ(line.find("-held"), std::string::npos) << names;
  EXPECT_EQ(platform::StartDetached("no-such-program-x", {}, true, false), ENOENT);
  EXPECT_TRUE(HasNoChildren());
}

TEST(ChildProcess, OutputIsReadAndArgumentsArriveWhole) {
  REQUIRE_PROGRAM("printf");
  platform::OutputChild child;
  // printf repeats its format for each argument, and no shell expands $HOME or *.
  ASSERT_EQ(child.Start("printf", {"%s|", "a b", "\"q\"", "$HOME", "*"}, true), 0);
  EXPECT_EQ(ReadAll(child), "a b|\"q\"|$HOME|*|");
  EXPECT_EQ(child.Finish(false), 0);
  platform::OutputChild missing;
  EXPECT_EQ(missing.Start("no-such-program-x", {}, true), ENOENT);
  EXPECT_TRUE(HasNoChildren());
}

TEST(ChildProcess, FinishTerminatesAProgramThatRunsOn) {
  REQUIRE_PROGRAM("sh");
  auto t0 = std::chrono::steady_clock::now();
  {
    platform::OutputChild child;
    // Closing standard output ends ReadAll while the program runs on; the second exec makes sleep
    // itself receive the signal.
    ASSERT_EQ(child.Start("sh", {"-c", "echo x; exec >&-; exec sleep 30"}, true), 0);
    EXPECT_EQ(ReadAll(child), "x\n");
    EXPECT_EQ(child.Finish(true), 128 + SIGTERM);
  }
  {
    // The destructor does the same for a child left running.
    platform::OutputChild child;
    ASSERT_EQ(child.Start("sleep", {"30"}, true), 0);
  }
  // Waiting out either 30 s sleep would exceed this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(HasNoChildren());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
