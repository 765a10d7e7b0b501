/*
 * Exercises the PocoCommon helpers against the real system: files in fresh temporary folders,
 * child processes, the clock, device identifiers, a settings file and SQL text. Expected values
 * come from an independent source where there is one, such as the digest programs, the C library's
 * clock or a fixed date. Failures are expected as plain return values, and in several cases as a
 * printed line starting with "Poco exception: ", which is captured and checked. Time zone,
 * environment variables and the device identity are state of the whole process, so the tests that
 * need them set them first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <list>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Exception.h>

#include "base/MachineSettings.h"
#include "base/PocoCommon.h"
#include "platform/DeviceIdentity.h"
#include "tests/support/Capture.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using testsupport::CaptureStdout;
using testsupport::ReadFile;
using testsupport::WriteFile;

using testsupport::HasNoChildren;

// First word of a digest tool's output for the file.
std::string ToolDigest(const std::string& tool, const std::string& path) {
  // The digest programs print the digest, a blank and then the file name, so the text before the
  // first blank is the digest. EXPECT is used because GoogleTest's ASSERT cannot stand in a
  // function that returns a value.
  std::string out;
  EXPECT_EQ(testsupport::RunProgram({tool, path}, &out), 0);
  return out.substr(0, out.find(' '));
}

// tzset makes the C library read TZ again. The zone then holds for the whole process, so a test
// that depends on one sets it itself.
void SetZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

class PocoCommonFiles : public testing::Test {
 protected:
  void SetUp() override { dir = testsupport::MakeTempDir("poco"); }
  std::string dir;
};

TEST_F(PocoCommonFiles, QueriesTellFilesFromFolders) {
  // The blank and the non-ASCII bytes check that names reach the file system unchanged.
  const std::string file = dir + "/f \xE6\x96\x87.txt";
  WriteFile(file, "12345");
  // Taken just after the write. The 5000 allowed below is in milliseconds, so a modification time
  // given in seconds would fail by far.
  const long long before = PocoCommon::GetMillTimestamp();
  EXPECT_TRUE(PocoCommon::FileIsExist(file));
  EXPECT_FALSE(PocoCommon::PathIsExist(file));
  EXPECT_EQ(PocoCommon::GetFileSize(file), 5);
  EXPECT_GT(PocoCommon::GetFileCreateTime(file), 0);
  EXPECT_NEAR(static_cast<double>(PocoCommon::GetFileModifyTime(file)), static_cast<double>(before), 5000.0);

  // A folder, a missing path and an empty one get the same neutral answers from the file queries:
  // false, 0 or an empty string. A size of 0 therefore does not prove that a file exists.
  for (const std::string& p : {dir, dir + "/missing", std::string()}) {
    EXPECT_FALSE(PocoCommon::FileIsExist(p)) << p;
    EXPECT_EQ(PocoCommon::GetFileSize(p), 0) << p;
    EXPECT_EQ(PocoCommon::GetFileCreateTime(p), 0) << p;
    EXPECT_EQ(PocoCommon::GetFileModifyTime(p), 0) << p;
    EXPECT_EQ(PocoCommon::GetFileContent(p), "") << p;
  }
  EXPECT_TRUE(PocoCommon::PathIsExist(dir));
  EXPECT_FALSE(PocoCommon::PathIsExist(""));
  EXPECT_EQ(PocoCommon::GetFileContent(file), "12345");
}

TEST_F(PocoCommonFiles, DigestsMatchTheSystemTools) {
  REQUIRE_PROGRAM("md5sum");
  std::string big;
  // The values run 0, 7, 14 and so on, wrapping at 256; since 7 is odd, all 256 byte values occur,
  // NUL among them. A digest that stopped at a NUL or read only one small block would differ from
  // the tool's.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>(i * 7 % 256);
  const std::vector<std::string> contents = {"", "abc", big};
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string file = dir + "/d" + std::to_string(i);
    WriteFile(file, contents[i]);
    const std::string md5 = ToolDigest("md5sum", file);
    EXPECT_EQ(PocoCommon::GetFileMD5(file), md5) << i;
    const std::string& c = contents[i];
    // The two functions part ways on empty input: an empty file has a real digest, while an empty
    // buffer gives an empty string.
    EXPECT_EQ(PocoCommon::GetStrMD5(c.data(), static_cast<long long>(c.size())), c.empty() ? "" : md5) << i;
  }
  // The well-known MD5 of no data, which keeps an empty file apart from a missing one, whose
  // result is an empty string.
  EXPECT_EQ(PocoCommon::GetFileMD5(dir + "/d0"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(PocoCommon::GetFileMD5(dir + "/missing"), "");
  EXPECT_EQ(PocoCommon::GetFileMD5(dir), "");
  // A null pointer has to be caught even though the length claims 3 bytes.
  EXPECT_EQ(PocoCommon::GetStrMD5(nullptr, 3), "");
  EXPECT_EQ(PocoCommon::GetStrMD5("abc", 0), "");
}

TEST_F(PocoCommonFiles, RenameRemoveCreateAndCopy) {
  const std::string a = dir + "/a.txt";
  WriteFile(a, "A");
  // Renaming a file to itself must succeed and keep the content, so an existing target must not be
  // removed before that case is recognised.
  EXPECT_TRUE(PocoCommon::RenameFile(a, a));
  EXPECT_EQ(ReadFile(a), "A");
  EXPECT_FALSE(PocoCommon::RenameFile(dir + "/missing", dir + "/x"));
  EXPECT_FALSE(PocoCommon::RenameFile(dir, dir + "/x"));  // folders are not renamed
  const std::string b = dir + "/b b.txt";
  WriteFile(b, "old");
  // The target already holds "old"; it is replaced and the source name disappears.
  EXPECT_TRUE(PocoCommon::RenameFile(a, b));
  EXPECT_FALSE(PocoCommon::FileIsExist(a));
  EXPECT_EQ(ReadFile(b), "A");

  const std::string nested = dir + "/n1/n2/\xE7\x9B\xAE\xE5\xBD\x95";
  EXPECT_FALSE(PocoCommon::CreateDir(""));
  EXPECT_TRUE(PocoCommon::CreateDir(nested));
  // The second call finds the folder in place and still reports success, so callers need not check
  // first.
  EXPECT_TRUE(PocoCommon::CreateDir(nested));
  EXPECT_TRUE(PocoCommon::PathIsExist(nested));
  // A regular file already has this name, so no folder can be made there; the call prints the
  // reason and returns false.
  std::string out = CaptureStdout([&] { EXPECT_FALSE(PocoCommon::CreateDir(b)); });
  EXPECT_EQ(out.rfind("Poco exception: ", 0), 0u) << out;

  EXPECT_FALSE(PocoCommon::CopyFile("", nested));
  EXPECT_FALSE(PocoCommon::CopyFile(dir + "/missing", nested));
  EXPECT_TRUE(PocoCommon::CopyFile(b, nested));  // into the folder, same name
  EXPECT_EQ(ReadFile(nested + "/b b.txt"), "A");
  WriteFile(dir + "/target", "old content");
  EXPECT_TRUE(PocoCommon::CopyFile(b, dir + "/target"));  // onto a path, replacing
  EXPECT_EQ(ReadFile(dir + "/target"), "A");
  EXPECT_TRUE(PocoCommon::CopyFile(dir + "/n1", dir + "/copy"));  // a folder with its contents
  EXPECT_EQ(ReadFile(dir + "/copy/n2/\xE7\x9B\xAE\xE5\xBD\x95/b b.txt"), "A");

  // Success means that nothing is left at the path, so an empty or missing path counts as removed.
  EXPECT_TRUE(PocoCommon::RemoveFile(""));
  EXPECT_TRUE(PocoCommon::RemoveFile(dir + "/missing"));
  // This folder still has nested content, so the removal has to be recursive.
  EXPECT_TRUE(PocoCommon::RemoveFile(dir + "/n1"));
  EXPECT_FALSE(PocoCommon::PathIsExist(dir + "/n1"));
  EXPECT_TRUE(PocoCommon::RemoveFile(b));
  EXPECT_FALSE(PocoCommon::FileIsExist(b));
}

TEST_F(PocoCommonFiles, OccupiedCheckAndPathForms) {
  WriteFile(dir + "/f", "x");
  EXPECT_FALSE(PocoCommon::FileIsOccupy(dir + "/f"));
  // Testing for occupation must not truncate or change the file.
  EXPECT_EQ(ReadFile(dir + "/f"), "x");
  EXPECT_FALSE(PocoCommon::FileIsOccupy(dir + "/missing"));

  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // At the root the working folder already ends in a slash; adding another would make the expected
  // text start with "//".
  const std::string here = std::string(cwd) == "/" ? "/" : std::string(cwd) + "/";
  EXPECT_EQ(PocoCommon::FormatPathFile(""), "");
  // A relative path is put behind the working folder whether or not it exists, and a trailing
  // slash is kept. An absolute path only has its backslashes turned round.
  EXPECT_EQ(PocoCommon::FormatPathFile("rel/file.txt"), here + "rel/file.txt");
  EXPECT_EQ(PocoCommon::FormatPathFile("rel/folder/"), here + "rel/folder/");
  EXPECT_EQ(PocoCommon::FormatPathFile("/abs/a\\b"), "/abs/a/b");
}

TEST_F(PocoCommonFiles, AllFilesBelowAFolder) {
  // The old entry shows that the list is emptied even when the call fails. A folder without files
  // also returns false, so false does not mean that the folder is missing.
  std::vector<std::string> files = {"stale"};
  EXPECT_FALSE(PocoCommon::GetAllFiles(dir + "/missing", files));
  EXPECT_TRUE(files.empty());
  EXPECT_FALSE(PocoCommon::GetAllFiles(dir, files));

  const std::vector<std::string> made = {dir + "/top.txt", dir + "/sub dir/a.txt",
                                         dir + "/sub dir/\xE6\xB7\xB1/b.txt", dir + "/other/c.txt"};
  ASSERT_TRUE(PocoCommon::CreateDir(dir + "/sub dir/\xE6\xB7\xB1"));
  ASSERT_TRUE(PocoCommon::CreateDir(dir + "/other"));
  // Holds no files, so it must add nothing to the result.
  ASSERT_TRUE(PocoCommon::CreateDir(dir + "/empty"));
  for (const auto& f : made) WriteFile(f, "x");
  std::list<std::string> found;
  EXPECT_TRUE(PocoCommon::GetAllFiles(dir, found));
  // Compared as multisets because the order in which folders are read is not fixed, while a file
  // reported twice must still show up.
  EXPECT_EQ(std::multiset<std::string>(found.begin(), found.end()),
            std::multiset<std::string>(made.begin(), made.end()));
}

// ---- programs ----

TEST(PocoCommonProcess, SyncCallReadsEveryByteAndReportsTheExitCode) {
  REQUIRE_PROGRAM("printf");
  std::string out = "stale";
  // The newlines are real characters in the argument, and "x y" has to arrive as one argument
  // despite its blank. The output has no final newline, so a reader that works by lines must
  // neither add one nor lose the last part.
  EXPECT_TRUE(PocoCommon::SyncCallProcess("printf", {"a\nb\n%s", "x y"}, out));
  EXPECT_EQ(out, "a\nb\nx y");
  // Coming back letter for letter shows that no shell saw the argument; a shell would have run id.
  EXPECT_TRUE(PocoCommon::SyncCallProcess("echo", {"$(id)"}, out));
  EXPECT_EQ(out, "$(id)\n");
  // A program that runs but exits with a non-zero code also counts as failure, and the output of
  // the previous call is cleared.
  EXPECT_FALSE(PocoCommon::SyncCallProcess("false", {}, out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(PocoCommon::SyncCallProcess("no-such-program-x", {}, out));
  // The finished child has been waited for, so none is left behind as a zombie.
  EXPECT_TRUE(HasNoChildren());
}

TEST(PocoCommonProcess, AsyncCallStartsAndLeavesNoZombie) {
  REQUIRE_PROGRAM("sh");
  const std::string marker = testsupport::MakeTempDir("async") + "/done";
  // The marker path is passed as an argument after the script, where sh makes it $0, so it needs
  // no quoting inside the script text.
  EXPECT_TRUE(PocoCommon::AsyncCallProcess("sh", {"-c", "echo ok > \"$0\"", marker}));
  bool seen = false;
  // The call returns before the program is done, so the test polls, for up to 500 waits of 10 ms
  // or about 5 seconds. The content is compared too, since the shell creates the file before echo
  // writes to it.
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = ::access(marker.c_str(), F_OK) == 0 && ReadFile(marker) == "ok\n";
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(HasNoChildren());
  std::string out = CaptureStdout([] { EXPECT_FALSE(PocoCommon::AsyncCallProcess("no-such-program-x", {})); });
  EXPECT_EQ(out.rfind("Poco exception: ", 0), 0u) << out;
}

TEST(PocoCommonProcess, ProcessesByNameAndId) {
  REQUIRE_PROGRAM("ps");
  REQUIRE_PROGRAM("kill");
  EXPECT_TRUE(PocoCommon::ProcessIsExistByName(testsupport::SelfName()));
  EXPECT_FALSE(PocoCommon::ProcessIsExistByName("no-such-process-3f9a1c"));
  EXPECT_TRUE(PocoCommon::ProcessIsExistByPID(static_cast<int>(::getpid())));

  pid_t child = ::fork();
  // _exit leaves the child at once, without running the exit handlers or flushing the buffers it
  // inherited from the test program.
  if (child == 0) ::_exit(0);
  int status = 0;
  // Waiting removes the child from the process table; until then an ended child still has an entry
  // and its id would look alive.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(PocoCommon::ProcessIsExistByPID(static_cast<int>(child)));
  // 0 and negative numbers name process groups, never a process.
  EXPECT_FALSE(PocoCommon::ProcessIsExistByPID(0));
  EXPECT_FALSE(PocoCommon::ProcessIsExistByPID(-1));
}

TEST(PocoCommonProcess, ModulePathIsTheExecutableFolder) {
  EXPECT_EQ(PocoCommon::GetModulePath(), testsupport::BinDir());
}

// ---- time ----

TEST(PocoCommonTime, StampsAndLocalTexts) {
  // The reference time is in milliseconds. The tolerances of 2000 ms and 2 s leave room for the
  // time between the two readings.
  const long long nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  EXPECT_NEAR(static_cast<double>(PocoCommon::GetMillTimestamp()), static_cast<double>(nowMs), 2000.0);
  EXPECT_NEAR(static_cast<double>(PocoCommon::GetSecTimestamp()), static_cast<double>(nowMs / 1000), 2.0);
  EXPECT_NEAR(std::stod(PocoCommon::GetTimestampStr()), static_cast<double>(nowMs), 2000.0);

  // With the zone set to UTC, local time and the epoch count agree, so fixed numbers can be used.
  SetZone("UTC");
  EXPECT_EQ(PocoCommon::LocalTimeToTimestamp("2020-01-01 00:00:00"), "1577836800000");
  EXPECT_EQ(PocoCommon::TimestampToTime("1577836800000", "%Y-%m-%d %H:%M:%S"), "2020-01-01 00:00:00");
  // The same moment in seconds, 10 digits instead of 13; both lengths must give the same text, so
  // the unit is worked out from the value.
  EXPECT_EQ(PocoCommon::TimestampToTime("1577836800", "%Y-%m-%d %H:%M:%S"), "2020-01-01 00:00:00");
  // The last three digits, 123, are the milliseconds that %i prints.
  EXPECT_EQ(PocoCommon::TimestampToTime("1577836800123", "%H:%M:%S.%i"), "00:00:00.123");
  EXPECT_THROW(PocoCommon::TimestampToTime("not a number", "%Y"), Poco::SyntaxException);

  std::time_t t = std::time(nullptr);
  struct tm local;
  ::localtime_r(&t, &local);
  // tm_year counts from 1900, hence the addition.
  EXPECT_EQ(PocoCommon::GetLocalDateTime("%Y"), std::to_string(local.tm_year + 1900));

  std::string stamp;
  // Text that is not a date is reported on standard output, and the result falls back to the
  // current time instead of an empty string.
  std::string out = CaptureStdout([&] { stamp = PocoCommon::LocalTimeToTimestamp("yesterday noon"); });
  EXPECT_EQ(out.rfind("Poco exception: ", 0), 0u) << out;
  EXPECT_NEAR(std::stod(stamp), static_cast<double>(nowMs), 5000.0);
}

// Summer and winter dates of a zone with daylight saving both convert without an hour's error.
TEST(PocoCommonTime, DaylightSavingDatesAreNotOneHourOff) {
  // A POSIX zone rule: one hour ahead of UTC, two hours from the last Sunday in March to the last
  // Sunday in October. Noon on 1 July is thus 10:00 UTC, and 01:00 on 1 January is midnight UTC,
  // the same 1577836800000 as in the UTC test. Spelling the rule out avoids any need for installed
  // zone files.
  SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(PocoCommon::LocalTimeToTimestamp("2020-07-01 12:00:00"), "1593597600000");
  EXPECT_EQ(PocoCommon::LocalTimeToTimestamp("2020-01-01 01:00:00"), "1577836800000");
  EXPECT_EQ(PocoCommon::TimestampToTime("1593597600000", "%Y-%m-%d %H:%M:%S"), "2020-07-01 12:00:00");
}

// ---- identifiers and settings ----

struct FakeIdentity : platform::IDeviceIdentity {
  // Plain fields, so a test can change the identity between two calls while the object stays
  // installed.
  std::string uuid, serial;
  std::string PlatformUuid() const override { return uuid; }
  std::string SerialNumber() const override { return serial; }
};

TEST(PocoCommonIds, FrameDeviceIdIsTheDigestOfTheLowerCaseUuidPlusTheSerial) {
  REQUIRE_PROGRAM("sha256sum");
  FakeIdentity fake;
  fake.uuid = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  // Only the address is passed on, and fake is a local object, so the pointer is set back to null
  // before the test ends.
  platform::SetDeviceIdentity(&fake);
  const std::string file = testsupport::MakeTempDir("sha") + "/id";
  // The lower-case form of the same UUID, written without a final newline, as one extra byte would
  // change the digest.
  WriteFile(file, "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
  const std::string digest = ToolDigest("sha256sum", file);

  EXPECT_EQ(PocoCommon::GetSystemDeviceId(), fake.uuid);
  EXPECT_EQ(PocoCommon::GetFrameDeviceId(), digest);
  fake.serial = " C02XYZ\n";
  // Blanks and line ends around the serial are cut off before use.
  EXPECT_EQ(PocoCommon::GetMainboardSN(), "C02XYZ");
  // The serial is appended to the digest in clear and is not hashed with the UUID; with an empty
  // serial the digest stands alone.
  EXPECT_EQ(PocoCommon::GetFrameDeviceId(), digest + "C02XYZ");
  platform::SetDeviceIdentity(nullptr);

  // With the fake gone the value depends on the machine, so only its form is checked, 64
  // hexadecimal digits at the start, and that a second call repeats it.
  const std::string real = PocoCommon::GetFrameDeviceId();
  ASSERT_GE(real.size(), 64u);
  EXPECT_TRUE(std::regex_match(real.substr(0, 64), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(real, PocoCommon::GetFrameDeviceId());
}

TEST(PocoCommonIds, GeneratedIdentifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string guid = PocoCommon::CreateGUID();
    const std::string nonce = PocoCommon::CreateNonce();
    EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9a-f]{32}"))) << guid;
    EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{32}"))) << nonce;
    seen.insert(guid);
    seen.insert(nonce);
  }
  // 50 rounds with two identifiers each: 100 distinct values means no repeat, not even between a
  // GUID and a nonce.
  EXPECT_EQ(seen.size(), 100u);
  const std::string mac = PocoCommon::GetMacAddress();
  // A machine may offer no usable address, so an empty string is accepted; anything else must be
  // six lower-case pairs joined by colons.
  EXPECT_TRUE(mac.empty() || std::regex_match(mac, std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}"))) << mac;
}

// Points the settings lookup at a private path through an environment variable. Only the path is
// prepared, not the file, so each test decides what stands there. TearDown removes the variable so
// that later tests do not follow it.
class PocoCommonSettings : public testing::Test {
 protected:
  void SetUp() override {
    path = testsupport::MakeTempDir("settings") + "/local_machine.ini";
    ::setenv(SystemTool::kMachineIniEnv, path.c_str(), 1);
  }
  void TearDown() override { ::unsetenv(SystemTool::kMachineIniEnv); }
  std::string path;
};

TEST_F(PocoCommonSettings, VersionAndDataFolderFallBackWithoutTheFile) {
  // No file is normal on a new machine: the defaults, and no line.
  std::string version, data;
  std::string out = CaptureStdout([&] {
    version = PocoCommon::GetClientVersion();
    data = PocoCommon::GetAppDataDir();
  });
  EXPECT_EQ(version, "3.0.0");
  EXPECT_EQ(data, testsupport::HomeDir() + "/Library/Application Support/");
  EXPECT_EQ(out, "");
  // One that is there but cannot be read is still reported.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  // A folder now stands where the file should be, so the path exists but cannot be read as
  // settings: the default still comes back, this time with a printed line.
  out = CaptureStdout([&] { version = PocoCommon::GetClientVersion(); });
  EXPECT_EQ(version, "3.0.0");
  EXPECT_EQ(out.rfind("Poco exception: ", 0), 0u) << out;
  // The folder has to go before a regular file can be written under the same name.
  ASSERT_EQ(::rmdir(path.c_str()), 0);

  // A key that is present but has no value is treated like a missing one.
  WriteFile(path, "[SOFTWARE\\Tessary]\nVersion =\n");
  CaptureStdout([&] { EXPECT_EQ(PocoCommon::GetClientVersion(), "3.0.0"); });
  WriteFile(path, "[SOFTWARE\\Tessary]\nVersion = 3.4.5\nAppData = /srv/olmar data\n");
  EXPECT_EQ(PocoCommon::GetClientVersion(), "3.4.5");
  // The configured folder is returned as written, with its inner blank and without an added
  // trailing slash, unlike the default, which ends in one.
  EXPECT_EQ(PocoCommon::GetAppDataDir(), "/srv/olmar data");
}

// ---- SQL texts ----

TEST(PocoCommonSql, InListsQuoteEveryTextItem) {
  // An empty list gives empty text, without quotes or brackets; the brackets of an IN clause are
  // left to the caller.
  EXPECT_EQ(PocoCommon::GetSqlInParam(std::vector<std::string>{}), "");
  EXPECT_EQ(PocoCommon::GetSqlInParam(std::vector<std::string>{"a", "b", "c"}), "'a','b','c'");
  EXPECT_EQ(PocoCommon::GetSqlInParam(std::list<std::string>{"o'k"}), "'o''k'");
  // The quote inside the item is doubled, so the database reads the whole item as one literal and
  // the text after it does not become a statement.
  EXPECT_EQ(PocoCommon::GetSqlInParam(std::vector<std::string>{"x'); drop table Note; --"}),
            "'x''); drop table Note; --'");
  // Numbers are written without quotes, sign included.
  EXPECT_EQ(PocoCommon::GetSqlInParam(std::vector<int>{1, -2, 30}), "1,-2,30");
  // The three quotes at the end of 'q''' are the doubled inner one and the closing one.
  EXPECT_EQ(PocoCommon::GetSqlInParam(std::vector<const char*>{"p", "q'"}), "'p','q'''");
  // Only doubles the quotes; the enclosing pair that the list function adds is not part of this
  // result.
  EXPECT_EQ(PocoCommon::FormatSQLText("it's 'x'"), "it''s ''x''");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
