/*
 * Checks the shared system helpers: cutting and folding text, sleeping, starting programs and
 * reading their output, and facts about the machine and the process. The program tests run real
 * commands and end by asking that no child process is left, so a start must also clean up after
 * itself. Several fact tests install a fake platform source through a setter, call the helper and
 * then set nullptr again. That source is shared by the whole process, so a fake left in place
 * would be used after its test has returned.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/CommonTool.h"
#include "platform/BootTime.h"
#include "platform/DeviceIdentity.h"
#include "platform/OsVersion.h"
#include "platform/Reachability.h"
#include "tests/support/Capture.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::CommonTool;
using SystemTool::NetWork;
using testsupport::CaptureStdout;

// F_OK asks only whether the path exists, not whether it may be read or run.
bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Polls for a file with a bounded wait.
bool WaitForFile(const std::string& path) {
  // 500 rounds of 10 ms make about five seconds, after which the file counts as missing.
  for (int i = 0; i < 500; ++i) {
    if (FileExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

using testsupport::HasNoChildren;

// ---- texts ----

TEST(CommonToolText, SplitCutsAtEachSeparatorDropsEmptyPiecesAndTrims) {
  // Each character of seps is a separator of its own. Empty pieces are dropped before the
  // trimming, so ",,," gives nothing, while the blank middle piece of "a,   ,b" is kept and
  // becomes an empty string.
  const struct {
    std::string text, seps;
    std::vector<std::string> want;
  } cases[] = {
      {" a, b,,c ", ",", {"a", "b", "c"}},
      {"a;b,c", ",;", {"a", "b", "c"}},
      {"x=1\ny=2\n", "\n=", {"x", "1", "y", "2"}},
      {"a,   ,b", ",", {"a", "", "b"}},
      {",,,", ",", {}},
      {"", ",", {}},
      {"no separator", ",", {"no separator"}},
  };
  for (const auto& c : cases) {
    // The old entry shows that Split replaces what the vector held, even when the text yields no
    // pieces.
    std::vector<std::string> pieces = {"old"};
    EXPECT_TRUE(CommonTool::Split(c.text, c.seps, pieces));
    EXPECT_EQ(pieces, c.want) << "[" << c.text << "]";
  }
}

TEST(CommonToolText, ReplaceIsLeftToRightAndNonOverlapping) {
  // The search goes on behind each replacement and does not read the inserted text again. So "aaa"
  // with "aa" turned into "a" gives "a" plus the left-over "a", which is "aa" and not "a". An
  // empty search text matches nothing and leaves the input as it is.
  const struct {
    std::string text, search, repl, want;
  } cases[] = {
      {"a\\\\b", "\\", "/", "a//b"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "a", "aa"},
      {"abc", "", "x", "abc"},
      {"abc", "abc", "", ""},
      {"TOOLKIT/LogKeep", "/", "_", "TOOLKIT_LogKeep"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommonTool::Replace(c.text, c.search, c.repl), c.want) << c.text;
}

TEST(CommonToolText, CaseFoldingUsesTheClassicLocale) {
  // The last two bytes are one non-ASCII letter in UTF-8. Both foldings must leave them alone,
  // since changing a single byte would break the character.
  std::string s = "Plugins/MemoWeave-1.\xC3\xA4";
  EXPECT_TRUE(CommonTool::MakeUpper(s));
  EXPECT_EQ(s, "PLUGINS/MEMOWEAVE-1.\xC3\xA4");
  EXPECT_TRUE(CommonTool::MakeLower(s));
  EXPECT_EQ(s, "plugins/memoweave-1.\xC3\xA4");
  std::wstring w = L"Ab-c";
  EXPECT_TRUE(CommonTool::MakeUpper(w));
  EXPECT_EQ(w, L"AB-C");
  EXPECT_TRUE(CommonTool::MakeLower(w));
  EXPECT_EQ(w, L"ab-c");
  std::string empty;
  EXPECT_TRUE(CommonTool::MakeUpper(empty));
}

TEST(CommonToolText, CommandTextIsSplitIntoWordsWithoutAShell) {
  // Blanks inside double quotes do not split a word. Quotes around a whole word are removed, but
  // quotes that open in the middle of a word stay in it, as in a"b c"d. Shell signs such as $( )
  // and ; are ordinary characters here.
  const struct {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"sw_vers -productVersion", {"sw_vers", "-productVersion"}},
      {"  a   b  ", {"a", "b"}},
      {"echo \"a  b\" c", {"echo", "a  b", "c"}},
      {"x a\"b c\"d", {"x", "a\"b c\"d"}},
      {"echo $(id);ls", {"echo", "$(id);ls"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommonTool::SplitCommandLine(c.line), c.want) << c.line;
}

// ---- sleeping ----

void NoOpHandler(int) {}

TEST(CommonToolSleep, SubMillisecondSleepsReturnAtOnceAndSignalsDoNotShortenSleeps) {
  auto t0 = std::chrono::steady_clock::now();
  // Only whole milliseconds are slept, so 999 microseconds count as none.
  CommonTool::usSleep(999);
  CommonTool::msSleep(0);
  CommonTool::msSleep(-5);
  // A bound well above one scheduling slice: many tests run at once on few cores.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));

  struct sigaction sa = {};
  sa.sa_handler = NoOpHandler;  // no SA_RESTART: nanosleep is interrupted
  // Without a handler the default action of SIGUSR1 would end the whole test process.
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, nullptr), 0);
  // The signals must hit the sleeping thread itself, so its handle is taken here and the poker
  // thread aims at it.
  pthread_t self = ::pthread_self();
  std::thread poker([self] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      ::pthread_kill(self, SIGUSR1);
    }
  });
  t0 = std::chrono::steady_clock::now();
  // 300999 microseconds are cut to 300 ms, which is the lower bound checked below. The signals
  // arrive after about 60, 120 and 180 ms, all within the sleep, so a sleep that did not carry on
  // after an interruption would end too early.
  CommonTool::usSleep(300999);
  // The time is taken before the join, so that waiting for the other thread is not counted.
  auto elapsed = std::chrono::steady_clock::now() - t0;
  poker.join();
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
}

// ---- programs ----

class CommonToolProcess : public testing::Test {
 protected:
  void SetUp() override { dir = testsupport::MakeTempDir("proc"); }
  std::string dir;
};

// The result says only that the program was started and not how it ended: the program "false"
// fails by design and still gives true. An empty path is answered with false and not with an
// exception.
TEST_F(CommonToolProcess, StartAndWaitRunsTheProgramWhateverItsStatus) {
  REQUIRE_PROGRAM("touch");
  EXPECT_FALSE(CommonTool::StartProcess("", {"x"}, true));
  // The blanks in the file name show that an argument reaches the program as one word.
  const std::string marker = dir + "/made by touch";
  EXPECT_TRUE(CommonTool::StartProcess(testsupport::FindProgram("touch"), {marker}, true));
  EXPECT_TRUE(FileExists(marker));  // done before the call returned
  EXPECT_TRUE(CommonTool::StartProcess(testsupport::FindProgram("false"), {}, true));
  EXPECT_TRUE(HasNoChildren());
}

TEST_F(CommonToolProcess, AProgramThatCannotStartThrowsASystemError) {
  // Both modes have to report a failed start to the caller, including the one that does not wait
  // for the program.
  for (bool wait : {true, false}) {
    try {
      CommonTool::StartProcess(dir + "/no-such-program", {}, wait);
      ADD_FAILURE() << "no exception, wait=" << wait;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), ENOENT);
    }
    // The path is taken as it is, never looked up on PATH.
    EXPECT_THROW(CommonTool::StartProcess("true", {}, wait), std::system_error);
  }
  EXPECT_TRUE(HasNoChildren());
}

// Without waiting the call returns at once and the ended program leaves no zombie behind.
TEST_F(CommonToolProcess, StartWithoutWaitingDetachesAndLeavesNoZombie) {
  REQUIRE_PROGRAM("sh");
  const std::string go = dir + "/go";
  const std::string marker = dir + "/done";
  // The program waits (bounded) for a file that the test makes only after the call returned.
  EXPECT_TRUE(CommonTool::StartProcess(
      testsupport::FindProgram("sh"),
      {"-c", "i=0; while [ ! -e \"$0\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; echo ok > \"$1\"", go,
       marker},
      false));
  // The program writes the marker only once the go file exists or its 200 rounds of 0.05 seconds,
  // about ten seconds, are over. A missing marker therefore shows that the call did not wait.
  EXPECT_FALSE(FileExists(marker));
  // The program is still in its loop at this point, so it must already be detached from this
  // process and not merely finished and reaped.
  EXPECT_TRUE(HasNoChildren());
  // The empty file releases the loop in the program; only its existence counts.
  testsupport::WriteFile(go, "");
  ASSERT_TRUE(WaitForFile(marker));
  // Programs that end at once, started in quick succession, would leave zombies if the start
  // relied on a later call to collect them.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(CommonTool::StartProcess(testsupport::FindProgram("true"), {}, false));
  EXPECT_TRUE(HasNoChildren());
}

TEST_F(CommonToolProcess, CommandOutputIsReadWithLineEndsRemoved) {
  REQUIRE_PROGRAM("printf");
  std::string out = "stale";
  // Line ends are removed everywhere and not only at the end, so the two lines a and b come back
  // joined as "ab".
  EXPECT_TRUE(CommonTool::GetCmdOutPut("printf", {"a\nb\n"}, out));
  EXPECT_EQ(out, "ab");
  // With an empty argument list the command text itself is split into words, and double quotes
  // keep blanks together as in the next case.
  EXPECT_TRUE(CommonTool::GetCmdOutPut("echo hello", {}, out));
  EXPECT_EQ(out, "hello");
  EXPECT_TRUE(CommonTool::GetCmdOutPut("echo \"two  blanks\"", {}, out));
  EXPECT_EQ(out, "two  blanks");
  // Arguments reach the program whole and nothing is read by a shell.
  EXPECT_TRUE(CommonTool::GetCmdOutPut("printf", {"%s|", "x y", "$(id)", ";", "`ls`"}, out));
  EXPECT_EQ(out, "x y|$(id)|;|`ls`|");
  // The command ran, so the call succeeds whatever the exit status, and the empty output replaces
  // the text of the previous call.
  EXPECT_TRUE(CommonTool::GetCmdOutPut("false", {}, out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(HasNoChildren());
}

TEST_F(CommonToolProcess, AMissingCommandIsReportedWithItsErrorNumber) {
  std::string out = "stale";
  // A command that cannot be started is reported in two ways: the call returns false, and the
  // error number is printed to standard output. The old content of out is cleared as well.
  std::string printed = CaptureStdout([&] { EXPECT_FALSE(CommonTool::GetCmdOutPut("no-such-program-x", {}, out)); });
  EXPECT_EQ(printed, "GetCmdOutPut failed:" + std::to_string(ENOENT) + "\n");
  EXPECT_EQ(out, "");
  // For an empty command only the start of the message is checked, so the error number is left
  // open.
  printed = CaptureStdout([&] { EXPECT_FALSE(CommonTool::GetCmdOutPut("", {}, out)); });
  EXPECT_EQ(printed.rfind("GetCmdOutPut failed:", 0), 0u);
  EXPECT_TRUE(HasNoChildren());
}

// A program that closes its output but runs on is terminated, not waited for.
TEST_F(CommonToolProcess, AProgramStillRunningAfterItsOutputEndsIsTerminated) {
  REQUIRE_PROGRAM("sh");
  std::string out;
  auto t0 = std::chrono::steady_clock::now();
  // The shell prints, closes its standard output and then turns into a sleep of 20 seconds.
  // Reading ends as soon as the output is closed, so the limit of five seconds tells terminating
  // the program from waiting for it.
  EXPECT_TRUE(CommonTool::GetCmdOutPut("sh", {"-c", "echo early; exec >&-; exec sleep 20"}, out));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(out, "early");
  EXPECT_TRUE(HasNoChildren());
}

TEST_F(CommonToolProcess, StopProcess) {
  EXPECT_FALSE(CommonTool::StopProcess(""));
  EXPECT_FALSE(CommonTool::StopProcess("no-such-program-x"));
  REQUIRE_PROGRAM("sleep");
  // True is expected although this test starts no sleep program itself.
  EXPECT_TRUE(CommonTool::StopProcess("sleep"));
  EXPECT_TRUE(HasNoChildren());
}

// ---- system facts ----

struct FakeIdentity : platform::IDeviceIdentity {
  std::string uuid, serial;
  std::string PlatformUuid() const override { return uuid; }
  std::string SerialNumber() const override { return serial; }
};

struct FakeVersion : platform::IOsVersion {
  std::string text;
  std::string VersionText() const override { return text; }
};

// When ok is false the output stays untouched, so only the return value tells a failure from a
// boot time of 0.
struct FakeBootTime : platform::IBootTime {
  bool ok = true;
  std::int64_t secs = 0;
  bool BootTime(std::int64_t& s) const override {
    if (ok) s = secs;
    return ok;
  }
};

// As with the boot time, flags are handed over only while ok is true.
struct FakeReachability : platform::IReachability {
  bool ok = true;
  std::uint32_t flags = 0;
  bool ReadFlags(std::uint32_t& f) const override {
    if (ok) f = flags;
    return ok;
  }
};

TEST(CommonToolFacts, DeviceIdsFollowThePlatformUuid) {
  FakeIdentity fake;
  fake.uuid = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  fake.serial = "  C02XYZ \n";
  // The setter takes the address of a local object, so it has to be reset before fake goes out of
  // scope. Fields of the fake may change in between, because the helpers ask it again on each
  // call.
  platform::SetDeviceIdentity(&fake);
  std::string id;
  EXPECT_TRUE(CommonTool::GetMacSystemDeviceId(id));
  EXPECT_EQ(id, fake.uuid);
  EXPECT_TRUE(CommonTool::GetSysUniqueDeviceId(id));
  // The unique id is the platform UUID in lower case, and the serial number below comes back
  // without its surrounding blanks and line end.
  EXPECT_EQ(id, "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
  EXPECT_EQ(CommonTool::GetMainboardSN(), "C02XYZ");

  // No UUID at all: still a non-empty id of the usual shape.
  fake.uuid.clear();
  fake.serial.clear();
  EXPECT_TRUE(CommonTool::GetMacSystemDeviceId(id));
  EXPECT_EQ(id, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(CommonTool::GetMainboardSN(), "");
  platform::SetDeviceIdentity(nullptr);
}

// The real id differs from machine to machine, so only its shape, its stability and the lower-case
// relation are checked. The all-zero id used when there is no UUID would match the pattern too.
TEST(CommonToolFacts, TheRealDeviceIdIsStableAndShapedAsAUuid) {
  std::string a, b, lower;
  EXPECT_TRUE(CommonTool::GetMacSystemDeviceId(a));
  EXPECT_TRUE(CommonTool::GetMacSystemDeviceId(b));
  EXPECT_TRUE(CommonTool::GetSysUniqueDeviceId(lower));
  EXPECT_EQ(a, b);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << a;
  CommonTool::MakeLower(a);
  EXPECT_EQ(lower, a);
}

TEST(CommonToolFacts, OsVersionNumbersFromTheVersionText) {
  FakeVersion fake;
  platform::SetOsVersion(&fake);
  const struct {
    std::string text;
    uint64_t major, minor, patch;
  } cases[] = {
      {"10.15.7", 10, 15, 7}, {"14.2", 14, 2, 0},  {"12", 12, 0, 0},
      {"1.2.3.4", 0, 0, 0},   {"", 0, 0, 0},       {"13.x.5b", 13, 0, 5},
  };
  for (const auto& c : cases) {
    fake.text = c.text;
    // No row expects a 9, so a number that the call failed to write would be noticed.
    uint64_t major = 9, minor = 9, patch = 9;
    EXPECT_TRUE(CommonTool::GetOsVersion(major, minor, patch));
    EXPECT_EQ(major, c.major) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
    EXPECT_EQ(patch, c.patch) << c.text;
    EXPECT_EQ(CommonTool::GetOSVersionString(), c.text);
  }
  platform::SetOsVersion(nullptr);
}

TEST(CommonToolFacts, BootTimeIsRenderedAsLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  FakeBootTime fake;
  fake.secs = 1577836800;
  platform::SetBootTime(&fake);
  EXPECT_EQ(CommonTool::GetSysBootTime(), "2020-01-01 00:00:00");
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  fake.secs = 1593597600;  // 2020-07-01 10:00:00 UTC, summer time in that zone
  // The TZ text carries its own rules, one hour ahead of UTC and two from the last Sunday in March
  // to the last Sunday in October. So 10:00 UTC in July reads as 12:00.
  EXPECT_EQ(CommonTool::GetSysBootTime(), "2020-07-01 12:00:00");
  fake.ok = false;
  EXPECT_EQ(CommonTool::GetSysBootTime(), "");
  platform::SetBootTime(nullptr);

  // With the fake removed the machine's own boot time is read, of which only the shape can be
  // known.
  std::string real = CommonTool::GetSysBootTime();
  EXPECT_TRUE(std::regex_match(real, std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}"))) << real;
}

TEST(CommonToolFacts, NetworkCheckReadsTheReachabilityFlags) {
  using R = platform::IReachability;
  // A local address is enough, even if a connection is still required. Plain reachability counts
  // only when no connection has to be made first, and a failed read means not connected whatever
  // the flags say.
  const struct {
    bool ok;
    std::uint32_t flags;
    bool want;
  } cases[] = {
      {true, R::kIsLocalAddress, true},
      {true, R::kIsLocalAddress | R::kConnectionRequired, true},
      {true, R::kReachable, true},
      {true, R::kReachable | R::kConnectionRequired, false},
      {true, R::kConnectionRequired, false},
      {true, 0, false},
      {false, R::kReachable, false},
  };
  for (const auto& c : cases) {
    FakeReachability fake;
    fake.ok = c.ok;
    fake.flags = c.flags;
    NetWork net(&fake);
    EXPECT_EQ(net.IsConnectToNet(), c.want) << c.ok << " " << c.flags;
  }
  // Without a source to ask, the answer is connected, unlike a source whose read fails.
  NetWork noTarget(nullptr);
  EXPECT_TRUE(noTarget.IsConnectToNet());

  // The library's own check agrees with the platform's answer.
  NetWork platformNet;
  EXPECT_EQ(CommonTool::IsConnectToNet(), platformNet.IsConnectToNet());
}

TEST(CommonToolFacts, ProcessUserAndFolders) {
  EXPECT_EQ(CommonTool::GetCurProcessId(), static_cast<int32_t>(::getpid()));
  // The id is the pthread handle cut to 32 bits and not a thread number given out by the kernel.
  EXPECT_EQ(CommonTool::GetCurThreadID(), static_cast<uint32_t>(::pthread_self()));
  uint32_t other = 0;
  std::thread([&] { other = CommonTool::GetCurThreadID(); }).join();
  EXPECT_NE(other, CommonTool::GetCurThreadID());
  EXPECT_EQ(CommonTool::IsUserAsAdmin(), ::geteuid() == 0);
  EXPECT_EQ(CommonTool::GetSysCodePage(), 65001u);
  EXPECT_FALSE(CommonTool::IsGBKSys());
  EXPECT_EQ(CommonTool::GetExeFileName(), testsupport::SelfName());
  EXPECT_FALSE(CommonTool::GetExeFileName().empty());
  EXPECT_EQ(CommonTool::GetUserDocumentDir(), testsupport::HomeDir() + "/Documents");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
