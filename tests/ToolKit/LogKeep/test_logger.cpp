/*
 * Tests the logger behind pSysLog from the outside: records are logged, the resulting files are
 * read back, each line is split into a Line, and the fields are compared. The LoggerTest cases
 * call the logger inside this process. Nothing there takes a registration back, so they keep apart
 * by using different folders. The settings in LogCfg.ini are read beside the executable, so those
 * cases go through RunHost, which copies a small host program into a fresh folder, runs it and
 * parses the log it leaves.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/ICipherLocker.h"
#include "base/LogHeader.h"
#include "base/ModuleLoader.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

// 10 * 1024 * 1024 bytes, far more than these tests write to one file, so a test that passes it
// sees no rotation. The tests about rotation pass 800 to 2000 bytes instead.
const std::uint64_t kTenMiB = 10485760;
const std::uint64_t kHundredMiB = 104857600;

// One parsed record line. raw keeps the unsplit text for failure messages and for searches that
// must cover the whole line.
struct Line {
  std::string raw;
  std::string stamp;
  unsigned long long pid = 0;
  unsigned long long tid = 0;
  std::string level, module, file, function, text;
  int line = 0;
};

// Splits one line without its line feed. The fields before the text end at the first closing
// bracket, while the text runs to the last one, so "hello [world] 100% done" survives whole. If
// the line does not match, the result is false and out is left untouched.
bool ParseLine(const std::string& raw, Line& out) {
  // Static so that the pattern is compiled once; the thread test alone parses 8 * 1500 = 12000
  // lines.
  static const std::regex re(
      R"(^\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{6})\]\[(\d+)\]\[(\d+)\]\[([TDIWE])\]\[MAC\]\[([^\]]*)\]\[([^\]]*)\]\[(-?\d+)\]\[([^\]]*)\]\[(.*)\]$)");
  std::smatch m;
  if (!std::regex_match(raw, m, re)) return false;
  out.raw = raw;
  out.stamp = m[1];
  out.pid = std::stoull(m[2]);
  out.tid = std::stoull(m[3]);
  out.level = m[4];
  out.module = m[5];
  out.file = m[6];
  out.line = std::stoi(m[7]);
  out.function = m[8];
  out.text = m[9];
  return true;
}

// Every line of a log file; the file must end with a line feed and hold no malformed line.
std::vector<Line> ReadLog(const std::string& path) {
  std::vector<Line> lines;
  std::string data = testsupport::ReadFile(path);
  // Must come before the check below, because back() on an empty string is undefined.
  if (data.empty()) return lines;
  EXPECT_EQ(data.back(), '\n') << path;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\n', start);
    // Without this a last line lacking its line feed would leave end at npos, end + 1 would wrap
    // to 0, and the loop would start over for ever.
    if (end == std::string::npos) end = data.size();
    Line l;
    std::string raw = data.substr(start, end - start);
    // A malformed line is reported but still added, with its fields at their defaults, so the
    // number of lines stays true for the caller.
    EXPECT_TRUE(ParseLine(raw, l)) << "malformed line in " << path << ": " << raw;
    lines.push_back(l);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// Names in a folder, sorted.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  // Takes folders as well as files. The iterator promises no order, hence the sort, which
  // RotatedFiles also relies on. A missing folder makes it throw.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// True for names such as "cap.log_2020_01_01_00_00_00.log" when logName is "cap.log"; the active
// file "cap.log" itself does not match.
bool IsRotatedName(const std::string& name, const std::string& logName) {
  static const std::string tail = R"(_\d{4}_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}\.log)";
  // Dots alone are escaped, so "one.log" becomes "one\.log". A log name with other pattern
  // characters, such as "+" or "(", would not be matched literally.
  std::string escaped = std::regex_replace(logName, std::regex(R"([.])"), R"(\.)");
  return std::regex_match(name, std::regex(escaped + tail));
}

// Rotated files of a log, oldest first (the names sort by their time suffix).
std::vector<std::string> RotatedFiles(const std::string& dir, const std::string& logName) {
  std::vector<std::string> out;
  for (const auto& n : ListDir(dir))
    if (IsRotatedName(n, logName)) out.push_back(n);
  return out;
}

// Pads to six characters: 7 gives "000007". The argument must lie between 0 and 999999, because
// with a longer number the unsigned subtraction wraps and the string constructor throws. The fixed
// width lets tests cut the number out by position.
std::string Padded(int i) {
  std::string s = std::to_string(i);
  return std::string(6 - s.size(), '0') + s;
}

class LoggerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the bodies can use pSysLog without
  // checking it again.
  void SetUp() override { ASSERT_NE(pSysLog, nullptr) << g_LoggerLoader.m_errorText; }
};

TEST_F(LoggerTest, InitRegistersFileAndLogWritesTheExactRecordLine) {
  const std::string dir = testsupport::HomeDir() + "/Library/Application Support/tessary/log/sync_service_log/";
  const std::string path = dir + "SystemLog_Note.log";
  pSysLog->Init(dir, "SystemLog_Note.log", "PLUGINS/MEMOWEAVE", "NOTE", kTenMiB, kHundredMiB, 1, false);
  std::time_t before = std::time(nullptr);
  // The second argument, the log key, is empty, so the source path selects the file:
  // "Plugins/MemoWeave/..." matches the key "PLUGINS/MEMOWEAVE" regardless of case. The path is
  // cut to its last part in the record.
  pSysLog->Log(2, "", "Plugins/MemoWeave/Src/NoteSync.cpp", "SyncNotes", 42, "hello [world] 100% done", false);
  std::time_t after = std::time(nullptr);

  ASSERT_TRUE(fs::is_regular_file(path));
  std::string data = testsupport::ReadFile(path);
  std::vector<Line> lines = ReadLog(path);
  ASSERT_EQ(lines.size(), 1u) << data;
  const Line& l = lines[0];
  // Proves that the file holds this one line and its line feed and nothing else, such as a header.
  EXPECT_EQ(data, l.raw + "\n");
  EXPECT_EQ(l.pid, static_cast<unsigned long long>(::getpid()));
  EXPECT_EQ(l.level, "I");
  EXPECT_EQ(l.module, "NOTE");
  EXPECT_EQ(l.file, "NoteSync.cpp");
  EXPECT_EQ(l.line, 42);
  EXPECT_EQ(l.function, "SyncNotes");
  EXPECT_EQ(l.text, "hello [world] 100% done");
  // Local time stamp of the moment of writing.
  std::tm tm{};
  // The first 19 characters are the date and time to the second; the microseconds after them are
  // left out because strptime has no field for them.
  ASSERT_TRUE(strptime(l.stamp.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm));
  // Lets mktime work out whether daylight saving applies. With the 0 from the initialiser, a
  // summer stamp would come out an hour off.
  tm.tm_isdst = -1;
  std::time_t stamp = std::mktime(&tm);
  EXPECT_GE(stamp, before - 1);
  EXPECT_LE(stamp, after + 1);
}

// Level letters, the log statements' own source path as module key, and level 0 in plain.
TEST_F(LoggerTest, LogStatementsCarryLevelLetterFileFunctionAndLine) {
  const std::string dir = testsupport::MakeTempDir("levels");
  pSysLog->Init(dir, "levels.log", "TESTS/TOOLKIT/LOGKEEP", "LOGTEST", kTenMiB, kHundredMiB, 1, false);
  // The seven statements below must stay on consecutive lines directly after this one, in this
  // order, because record i is expected to carry line firstLine + i. A blank line or comment among
  // them breaks the test.
  int firstLine = __LINE__ + 1;
  OLOG_AT(0, OLMAR_EMPTY_STRING, false, "level %d", 0);
  OLOG_DEBUG("level %d", 1);
  OLOG_INFO("level %d", 2);
  OLOG_WARN("level %d", 3);
  OLOG_ERROR("level %d", 4);
  OLOG_SENSITIVE("user text %s", "not encrypted without LogCfg.ini");
  OLOG_INFO("%s %s", "one argument only");

  std::vector<Line> lines = ReadLog(dir + "/levels.log");
  ASSERT_EQ(lines.size(), 7u);
  // The sixth letter shows that a sensitive record is written at level 0. The seventh statement
  // asks for info but has two placeholders and one argument, so it comes out as an error at level
  // 4.
  const char* letters[] = {"T", "D", "I", "W", "E", "T", "E"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(lines[i].level, letters[i]) << lines[i].raw;
    EXPECT_EQ(lines[i].module, "LOGTEST");
    EXPECT_EQ(lines[i].file, "test_logger.cpp");
    // gtest places the body of a TEST_F in a method of this name, and that is what the log
    // statements pick up.
    EXPECT_EQ(lines[i].function, "TestBody");
    EXPECT_EQ(lines[i].line, firstLine + i);
  }
  EXPECT_EQ(lines[4].text, "level 4");
  EXPECT_EQ(lines[5].text, "user text not encrypted without LogCfg.ini");
  // rfind with position 0 is a "starts with" test. The rest of the text is not pinned down.
  EXPECT_EQ(lines[6].text.rfind("[BoostLogError]", 0), 0u) << lines[6].text;
}

TEST_F(LoggerTest, ModulesGoIntoTheirOwnFilesAndToolModulesIntoTheirCallers) {
  const std::string dir = testsupport::MakeTempDir("two");
  const std::string alpha = dir + "/alpha.log";
  const std::string beta = dir + "/beta.log";
  // One file registered with and without a trailing "/".
  pSysLog->Init(dir, "alpha.log", "PLUGINS/ALPHAWEAVE", "ALPHA", kTenMiB, kHundredMiB, 1, false);
  // The same file registered again under another key: it adds the module name CURL-ALPHA but must
  // not replace the rotation size with 1000.
  pSysLog->Init(dir + "/", "alpha.log", "TOOLKIT/WIREFETCH", "CURL-ALPHA", 1000, kHundredMiB, 1, false);
  pSysLog->Init(dir, "beta.log", "PLUGINS/BETAWEAVE", "beta", kTenMiB, kHundredMiB, 1, false);
  pSysLog->Init(dir, "beta.log", "TOOLKIT/TABLEKIT", "DB-BETA", kTenMiB, kHundredMiB, 1, false);
  // An empty folder or file name registers nothing.
  pSysLog->Init(dir, "", "PLUGINS/GAMMAWEAVE", "GAMMA", kTenMiB, kHundredMiB, 1, false);
  pSysLog->Init("", "gamma.log", "PLUGINS/GAMMAWEAVE", "GAMMA", kTenMiB, kHundredMiB, 1, false);
  // Neither GAMMAWEAVE registration above may have taken effect, so this record must not create
  // gamma.log; the folder listing at the end confirms it.
  pSysLog->Log(2, "", "Plugins/GammaWeave/G.cpp", "Fg", 9, "from gamma", false);

  pSysLog->Log(2, "", "Plugins/AlphaWeave/Src/A.cpp", "Fa", 1, "from alpha", false);
  // Lower case and backslashes must still match "PLUGINS/BETAWEAVE". The name registered as "beta"
  // is expected back as "BETA".
  pSysLog->Log(2, "", "plugins\\betaweave\\src\\B.cpp", "Fb", 2, "from beta", false);
  // A tool module writing into its caller's file: the log key names the file (doubled slash too).
  pSysLog->Log(4, dir + "//alpha.log", "ToolKit/WireFetch/Src/LibCurl.cpp", "Post", 3, "curl for alpha", false);
  pSysLog->Log(4, dir + "/beta.log", "ToolKit/TableKit/Src/SqliteDB.cpp", "Exec", 4, "db for beta", false);
  // No plain "CURL" registered, an unknown key and an unregistered file: "OTHER", written nowhere.
  pSysLog->Log(4, "", "ToolKit/WireFetch/Src/LibCurl.cpp", "Post", 5, "curl without key", false);
  pSysLog->Log(4, dir + "/gamma.log", "ToolKit/WireFetch/Src/LibCurl.cpp", "Post", 6, "curl unknown file", false);
  pSysLog->Log(2, "", "Plugins/Unregistered/Src/C.cpp", "Fc", 7, "from nobody", false);
  // Several hundred bytes: the second Init's smaller rotation size must not apply.
  for (int i = 0; i < 10; ++i)
    pSysLog->Log(2, "", "Plugins/AlphaWeave/Src/A.cpp", "Fa", 8, std::string(100, 'a'), false);

  std::vector<Line> a = ReadLog(alpha);
  std::vector<Line> b = ReadLog(beta);
  // One record from alpha, one from curl and the ten long ones. Those ten carry 1000 characters of
  // text before any prefix, so a limit of 1000 bytes would have caused a rotation.
  ASSERT_EQ(a.size(), 12u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0].module, "ALPHA");
  EXPECT_EQ(a[0].text, "from alpha");
  EXPECT_EQ(a[1].module, "CURL-ALPHA");
  EXPECT_EQ(a[1].text, "curl for alpha");
  EXPECT_EQ(b[0].module, "BETA");
  EXPECT_EQ(b[0].file, "B.cpp");
  EXPECT_EQ(b[1].module, "DB-BETA");
  EXPECT_EQ(b[1].text, "db for beta");
  EXPECT_TRUE(RotatedFiles(dir, "alpha.log").empty());
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"alpha.log", "beta.log"}));
}

// The base library linked into a module writes its records under the module's own key: the
// component the source path names, else the key's plain name; an unknown key, a key with only
// hyphenated names and a base record without a key reach no file.
TEST_F(LoggerTest, AModulesOwnKeyFilesItsBaseRecords) {
  const std::string dir = testsupport::MakeTempDir("own");
  pSysLog->Init(dir, "own.log", "PLUGINS/OWNWEAVE", "OWN", kTenMiB, kHundredMiB, 1, false);
  pSysLog->Init(dir, "own.log", "TOOLKIT/TABLEKIT", "DB-OWN", kTenMiB, kHundredMiB, 1, false);
  pSysLog->Init(dir, "next.log", "PLUGINS/NEXTWEAVE", "NEXT", kTenMiB, kHundredMiB, 1, false);
  // The rows are written in this order, and the first four except the fourth's "another module's
  // source" belong in own.log, as does "no source". The row with NextWeave's source shows that a
  // registered component in the source path outranks the key.
  struct Case {
    const char* key;
    const char* file;
    const char* text;
  } cases[] = {
      {"PLUGINS/OWNWEAVE", "base/Sync/CommandTable.cpp", "base record"},
      {"plugins\\ownweave", "base/Sync/UsageEvent.cpp", "key written as a path"},
      {"PLUGINS/OWNWEAVE", "Plugins/OwnWeave/Src/A.cpp", "own source"},
      {"PLUGINS/OWNWEAVE", "Plugins/NextWeave/Src/B.cpp", "another module's source"},
      {"PLUGINS/OWNWEAVE", "", "no source"},
      {"PLUGINS/UNREGISTERED", "base/Sync/CommandTable.cpp", "unknown key"},
      {"TOOLKIT/TABLEKIT", "base/Sync/CommandTable.cpp", "hyphenated names only"},
      {"", "base/Sync/CommandTable.cpp", "no key"},
  };
  for (const Case& c : cases) pSysLog->Log(4, c.key, c.file, "Route", 1, c.text, false);

  const std::vector<Line> own = ReadLog(dir + "/own.log");
  const std::vector<Line> next = ReadLog(dir + "/next.log");
  EXPECT_EQ(Texts(own), (std::vector<std::string>{"base record", "key written as a path", "own source", "no source"}));
  for (const Line& l : own) EXPECT_EQ(l.module, "OWN") << l.raw;
  EXPECT_EQ(own[0].file, "CommandTable.cpp");
  // Fatal on a mismatch, so that next[0] is not read from an empty list.
  ASSERT_EQ(Texts(next), std::vector<std::string>{"another module's source"});
  EXPECT_EQ(next[0].module, "NEXT");
}

TEST_F(LoggerTest, RotatesAtTheGivenSizeKeepingEveryRecordOnce) {
  const std::string dir = testsupport::MakeTempDir("rot");
  // The limit is 2000 bytes. Each text is 7 + 6 + 1 + 60 = 74 characters and the fields in front
  // bring a line above 130 bytes, so 60 records need more than 7800 bytes and must spread over
  // several files.
  pSysLog->Init(dir, "rot.log", "PLUGINS/ROTWEAVE", "ROT", 2000, kHundredMiB, 1, false);
  const int kRecords = 60;
  for (int i = 0; i < kRecords; ++i)
    pSysLog->Log(2, "", "Plugins/RotWeave/R.cpp", "F", i, "record " + Padded(i) + " " + std::string(60, 'r'), false);

  std::vector<std::string> rotated = RotatedFiles(dir, "rot.log");
  ASSERT_GE(rotated.size(), 3u);
  std::vector<std::string> all;
  // Rotated files are read first, oldest to newest, and the active file last, which rebuilds the
  // order of writing for the checks below.
  for (const auto& name : rotated) {
    EXPECT_LT(fs::file_size(dir + "/" + name), 2000u) << name;
    for (const auto& t : Texts(ReadLog(dir + "/" + name))) all.push_back(t);
  }
  EXPECT_LT(fs::file_size(dir + "/rot.log"), 2000u);
  for (const auto& t : Texts(ReadLog(dir + "/rot.log"))) all.push_back(t);
  // Every record exactly once; in order within the time-ordered rotated files and the active file.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kRecords));
  // A set drops duplicates, so equal sizes mean that no record was written twice, for instance on
  // both sides of a rotation.
  std::set<std::string> unique(all.begin(), all.end());
  EXPECT_EQ(unique.size(), all.size());
  EXPECT_EQ(all.back().substr(0, 13), "record " + Padded(kRecords - 1));
  // Nothing but the active file and its rotated files in the folder.
  EXPECT_EQ(ListDir(dir).size(), rotated.size() + 1);
}

TEST_F(LoggerTest, TotalCapDeletesTheOldestRotatedFiles) {
  const std::string dir = testsupport::MakeTempDir("cap");
  // Two rotated files from an earlier run count from the sink's creation on.
  testsupport::WriteFile(dir + "/cap.log_2020_01_01_00_00_00.log", std::string(1500, 'x') + "\n");
  testsupport::WriteFile(dir + "/cap.log_2020_01_02_00_00_00.log", std::string(1500, 'y') + "\n");
  // Larger than the whole cap of 4000. If files with other names were counted, no rotated file
  // could remain, and the check for a non-empty list would fail.
  testsupport::WriteFile(dir + "/unrelated.txt", std::string(5000, 'z'));
  // Rotation at 1000 bytes with a cap of 4000. The two old files already take 1501 bytes each,
  // 3002 together, so the new rotated files soon push the total over the cap and the oldest names
  // must go first.
  pSysLog->Init(dir, "cap.log", "PLUGINS/CAPWEAVE", "CAP", 1000, 4000, 1, false);
  const int kRecords = 200;
  for (int i = 0; i < kRecords; ++i)
    pSysLog->Log(2, "", "Plugins/CapWeave/C.cpp", "F", i, "record " + Padded(i) + " " + std::string(40, 'c'), false);

  std::vector<std::string> rotated = RotatedFiles(dir, "cap.log");
  ASSERT_FALSE(rotated.empty());
  std::uintmax_t total = 0;
  for (const auto& name : rotated) total += fs::file_size(dir + "/" + name);
  EXPECT_LE(total, 4000u);
  EXPECT_FALSE(fs::exists(dir + "/cap.log_2020_01_01_00_00_00.log"));
  EXPECT_FALSE(fs::exists(dir + "/cap.log_2020_01_02_00_00_00.log"));
  EXPECT_TRUE(fs::exists(dir + "/unrelated.txt"));
  // What is left is the newest records, without a gap, ending in the active file.
  std::vector<std::string> kept;
  for (const auto& name : rotated)
    for (const auto& t : Texts(ReadLog(dir + "/" + name))) kept.push_back(t);
  for (const auto& t : Texts(ReadLog(dir + "/cap.log"))) kept.push_back(t);
  ASSERT_FALSE(kept.empty());
  ASSERT_LT(kept.size(), static_cast<std::size_t>(kRecords));
  // In "record 000123 ccc" the number occupies positions 7 to 12. The first surviving number is
  // not fixed, since it depends on line lengths, so the test reads it and counts on from there.
  int first = std::stoi(kept.front().substr(7, 6));
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(kept[i].substr(0, 13), "record " + Padded(first + static_cast<int>(i)));
  // If 50 records were left, the first would have to be 150, as 150 + 50 = 200. This shows that
  // deletion took records from the old end alone.
  EXPECT_EQ(first + static_cast<int>(kept.size()), kRecords);
}

TEST_F(LoggerTest, FilesOfOneFolderShareTheSmallestCap) {
  const std::string dir = testsupport::MakeTempDir("shared");
  pSysLog->Init(dir, "one.log", "PLUGINS/ONEWEAVE", "ONE", 800, 100000, 1, false);
  // The smaller cap, 3000, has to govern the folder, although one.log was registered with 100000.
  // Each log receives 150 texts of 50 characters, 7500 in all, so either one would exceed it
  // alone.
  pSysLog->Init(dir, "two.log", "PLUGINS/TWOWEAVE", "TWO", 800, 3000, 1, false);
  for (int i = 0; i < 150; ++i) {
    pSysLog->Log(2, "", "Plugins/OneWeave/O.cpp", "F", i, "one " + Padded(i) + std::string(40, '1'), false);
    pSysLog->Log(2, "", "Plugins/TwoWeave/T.cpp", "F", i, "two " + Padded(i) + std::string(40, '2'), false);
  }
  std::uintmax_t total = 0;
  std::size_t ones = 0, twos = 0;
  for (const auto& name : RotatedFiles(dir, "one.log")) {
    total += fs::file_size(dir + "/" + name);
    ++ones;
  }
  for (const auto& name : RotatedFiles(dir, "two.log")) {
    total += fs::file_size(dir + "/" + name);
    ++twos;
  }
  // Records alternate between the logs, so deleting by age must leave rotated files of both.
  // Emptying one log to make room for the other would fail here.
  EXPECT_GT(ones, 0u);
  EXPECT_GT(twos, 0u);
  EXPECT_LE(total, 3000u);
  // The active files are not counted and never deleted.
  EXPECT_TRUE(fs::exists(dir + "/one.log"));
  EXPECT_TRUE(fs::exists(dir + "/two.log"));
}

TEST_F(LoggerTest, ManyThreadsWriteWholeLines) {
  const std::string dir = testsupport::MakeTempDir("mt");
  pSysLog->Init(dir, "mt.log", "PLUGINS/THREADWEAVE", "MT", kTenMiB, kHundredMiB, 1, false);
  const int kThreads = 8;
  const int kPerThread = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Letter and length differ per thread: thread 0 writes 50 times "a", thread 7 writes 99
        // times "h". A line mixed from two threads therefore cannot pass the comparison below.
        std::string text = "t" + std::to_string(t) + " n" + std::to_string(i) + " " + std::string(50 + t * 7, 'a' + t);
        pSysLog->Log(1 + i % 4, "", "Plugins/ThreadWeave/Worker.cpp", "Work" + std::to_string(t), t, text, false);
      }
    });
  }
  for (auto& th : threads) th.join();

  std::vector<Line> lines = ReadLog(dir + "/mt.log");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Holds the next expected number for each thread, starting from 0 through the map's default.
  // Threads may interleave freely, but the records of one thread must keep their order.
  std::map<int, int> next;
  std::set<unsigned long long> tids;
  for (const auto& l : lines) {
    // Each line's fields belong to one record: function, line and text name the same thread.
    int t = l.line;
    ASSERT_EQ(l.function, "Work" + std::to_string(t)) << l.raw;
    ASSERT_EQ(l.text, "t" + std::to_string(t) + " n" + std::to_string(next[t]) + " " +
                          std::string(50 + t * 7, static_cast<char>('a' + t)))
        << l.raw;
    ++next[t];
    tids.insert(l.tid);
  }
  // Distinct ids for the eight workers show that the field names the writing thread.
  EXPECT_EQ(tids.size(), static_cast<std::size_t>(kThreads));
}

// Mended fault: a file whose sink could not be created is not left registered.
TEST_F(LoggerTest, FailedSinkCreationLeavesTheFileUnregisteredSoALaterInitRetries) {
  const std::string base = testsupport::MakeTempDir("fail");
  const std::string dir = base + "/logs";
  // A regular file takes the folder's name, so the log folder cannot be created and Init has to
  // fail.
  testsupport::WriteFile(dir, "a file where the log folder should be");
  testing::internal::CaptureStdout();
  pSysLog->Init(dir, "late.log", "PLUGINS/LATEWEAVE", "LATE", kTenMiB, kHundredMiB, 1, false);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Logger::Init failed:"), std::string::npos) << out;

  fs::remove(dir);
  fs::create_directory(dir);
  // The call is identical to the first. It helps only if the failed attempt left no registration
  // behind, since otherwise the file would count as known and still have no sink.
  pSysLog->Init(dir, "late.log", "PLUGINS/LATEWEAVE", "LATE", kTenMiB, kHundredMiB, 1, false);
  pSysLog->Log(3, "", "Plugins/LateWeave/L.cpp", "F", 1, "after the retry", false);
  std::vector<Line> lines = ReadLog(dir + "/late.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "after the retry");
}

TEST_F(LoggerTest, UnwritableFileDropsTheRecordWithoutTheTextAndRecovers) {
  const std::string dir = testsupport::MakeTempDir("unwritable");
  pSysLog->Init(dir, "busy.log", "PLUGINS/BUSYWEAVE", "BUSY", kTenMiB, kHundredMiB, 1, false);
  // Works because Init alone does not yet occupy the name; the file is opened when a record is
  // written.
  fs::create_directory(dir + "/busy.log");  // the active file's name is taken by a folder
  testing::internal::CaptureStdout();
  pSysLog->Log(2, "", "Plugins/BusyWeave/B.cpp", "F", 1, "private words", false);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Failed to set the log prara at first:code="), std::string::npos) << out;
  EXPECT_NE(out.find("path1="), std::string::npos) << out;
  // The failure message may name the path but must not carry the text of the lost record.
  EXPECT_EQ(out.find("private words"), std::string::npos) << out;

  fs::remove(dir + "/busy.log");
  pSysLog->Log(2, "", "Plugins/BusyWeave/B.cpp", "F", 2, "written again", false);
  std::vector<Line> lines = ReadLog(dir + "/busy.log");
  // The same registration works again without a new Init. The single line also shows that the
  // dropped record is not kept and written later.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "written again");
}

// Several files registered with the console on give one console copy of a record, not one per file.
TEST_F(LoggerTest, ConsoleGetsEveryRecordOnce) {
  const std::string dir = testsupport::MakeTempDir("console");
  // The last argument turns the console on, and the copy is expected on standard error.
  pSysLog->Init(dir, "c1.log", "PLUGINS/CONSOLEONE", "CONE", kTenMiB, kHundredMiB, 1, true);
  pSysLog->Init(dir, "c2.log", "PLUGINS/CONSOLETWO", "CTWO", kTenMiB, kHundredMiB, 1, true);
  testing::internal::CaptureStderr();
  pSysLog->Log(3, "", "Plugins/ConsoleOne/A.cpp", "F", 1, "to file and console", false);
  // With the console on, a record that belongs to no registered file is still printed, under the
  // module name "OTHER".
  pSysLog->Log(3, "", "Plugins/NoSuchPlugin/B.cpp", "F", 2, "console only", false);
  std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < err.size(); start = end + 1) {
    end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    lines.push_back(err.substr(start, end - start));
  }
  // Two records, two lines. One copy per registered file would give four.
  ASSERT_EQ(lines.size(), 2u) << err;
  Line a, b;
  ASSERT_TRUE(ParseLine(lines[0], a)) << lines[0];
  ASSERT_TRUE(ParseLine(lines[1], b)) << lines[1];
  EXPECT_EQ(a.module, "CONE");
  EXPECT_EQ(b.module, "OTHER");
  EXPECT_EQ(b.text, "console only");
  EXPECT_EQ(ReadLog(dir + "/c1.log").size(), 1u);
}

// ---- LogCfg.ini beside the host executable: a copy of the test host in its own folder. ----

struct HostRun {
  std::vector<Line> lines;
  std::string stdoutText;
};

// The name under which the logger looks for its encryption module in the host's folder. RunHost
// copies whichever module it is given to this name, which is how the throwing one takes the place
// of the real one.
const std::string kCipherModule = "libCipherLocker.dylib";

// Runs the host in a folder of its own with LogCfg.ini (unless cfg is empty) and, under the cipher
// module's name, the given encryption module (none when empty); mode is the host's third argument.
HostRun RunHost(const std::string& cfg, const std::string& cipherModule, const std::string& mode = "") {
  HostRun run;
  const std::string folder = testsupport::MakeTempDir("host") + "/";
  const std::string bin = testsupport::BinDir();
  // Host and library are copied together because the host binds libLogKeep from its own folder and
  // LogCfg.ini is looked up there. Running the host in the shared build folder would let one
  // test's settings reach another.
  fs::copy_file(bin + "LogKeepTestHost", folder + "LogKeepTestHost");
  fs::copy_file(bin + "libLogKeep.dylib", folder + "libLogKeep.dylib");
  if (!cipherModule.empty()) fs::copy_file(bin + cipherModule, folder + kCipherModule);
  if (!cfg.empty()) testsupport::WriteFile(folder + "LogCfg.ini", cfg);
  // The folder is not created here; the host's Init has to make it.
  const std::string logDir = folder + "log";
  std::vector<std::string> argv = {folder + "LogKeepTestHost", logDir, "host.log"};
  if (!mode.empty()) argv.push_back(mode);
  int rc = testsupport::RunProgram(argv, &run.stdoutText);
  // Not fatal, so a host that ends badly still has its log read and the caller's checks add to the
  // picture.
  EXPECT_EQ(rc, 0) << run.stdoutText;
  run.lines = ReadLog(logDir + "/host.log");
  for (const auto& l : run.lines) {
    EXPECT_EQ(l.module, "HOST");
    EXPECT_EQ(l.file, "LogHost.cpp");
  }
  return run;
}

// One letter per record in file order. With nothing switched off the host gives "TDIWETE": trace,
// debug, info, warn, error, the marked record, and the marked record whose format fails.
std::string LevelsOf(const std::vector<Line>& lines) {
  std::string s;
  for (const auto& l : lines) s += l.level;
  return s;
}

TEST(LoggerConfig, LevelSwitchesFromLogCfgIni) {
  // The keys are read in a fixed order starting with EncryptLog, and reading ends at the first one
  // that is missing or bad; switches not reached stay on. So "OutputDebug=maybe" also makes the
  // following OutputInfo=false ineffective. Trace has no switch, which is why "all off" still
  // leaves "TT", while the failed-format record goes with the errors.
  struct Case {
    const char* name;
    std::string cfg;
    std::string levels;  // letters of the records written, in order (the second T is the marked one)
  } cases[] = {
      {"no LogCfg.ini", "", "TDIWETE"},
      {"reading stops at the missing first key", "[Log]\nOutputDebug=false\n", "TDIWETE"},
      {"info off", "[Log]\nEncryptLog=false\nOutputDebug=true\nOutputInfo=false\n", "TDWETE"},
      {"all off", "[Log]\nEncryptLog=0\nOutputDebug=0\nOutputInfo=0\nOutputWarn=0\nOutputError=0\n", "TT"},
      {"bad value ends the reading", "[Log]\nEncryptLog=false\nOutputDebug=maybe\nOutputInfo=false\n", "TDIWETE"},
      {"warn and error off", "[Log]\nEncryptLog=false\nOutputDebug=true\nOutputInfo=true\nOutputWarn=false\nOutputError=false\n",
       "TDIT"},
  };
  for (const auto& c : cases) {
    HostRun run = RunHost(c.cfg, kCipherModule);
    EXPECT_EQ(LevelsOf(run.lines), c.levels) << c.name;
    bool found = false;
    // Searched for in the whole log because its position shifts with the levels switched off. None
    // of the rows turns encryption on, so the text must be readable even with the cipher module
    // present.
    for (const auto& l : run.lines) found = found || l.text == "sensitive record user-secret-4711";
    EXPECT_TRUE(found) << c.name;
  }
}

TEST(LoggerConfig, EncryptedRecordsDecryptBackAndNeverShowInClear) {
  HostRun run = RunHost("[Log]\nEncryptLog=true\nOutputDebug=true\nOutputInfo=false\n", kCipherModule);
  // Fatal, because the indexes below depend on it: with info off, 4 is the marked record and 5 the
  // marked one whose format failed.
  ASSERT_EQ(LevelsOf(run.lines), "TDWETE");
  // Only the marked records are enciphered.
  EXPECT_EQ(run.lines[0].text, "trace record 0");
  EXPECT_EQ(run.lines[1].text, "debug record 1");
  EXPECT_EQ(run.lines[3].text, "error record 4");
  for (const auto& l : run.lines) EXPECT_EQ(l.raw.find("user-secret"), std::string::npos);

  SystemTool::ModuleLoader<ICipherLocker> loader(testsupport::BinDir() + "libCipherLocker.dylib");
  ASSERT_NE(loader.m_module, nullptr) << loader.m_errorText;
  std::string plain;
  // A result of 1 counts as success here. Decrypting with a separately loaded copy of the module
  // shows that the log holds real ciphertext, not merely altered text.
  ASSERT_EQ(loader.m_module->Decrypt(run.lines[4].text, plain, 0, "", "", 0, ""), 1)
      << loader.m_module->LastErrorText();
  EXPECT_EQ(plain, "sensitive record user-secret-4711");
  ASSERT_EQ(loader.m_module->Decrypt(run.lines[5].text, plain, 0, "", "", 0, ""), 1);
  EXPECT_EQ(plain.rfind("[BoostLogError]", 0), 0u) << plain;
}

TEST(LoggerConfig, MissingCipherModuleLeavesMarkedRecordsPlain) {
  // The settings hold just EncryptLog, so reading stops at the next key and the other levels stay
  // on.
  HostRun run = RunHost("[Log]\nEncryptLog=true\n", "");
  ASSERT_EQ(LevelsOf(run.lines), "TDIWETE");
  EXPECT_EQ(run.lines[5].text, "sensitive record user-secret-4711");
  // The host goes on without encryption, but its standard output must name the module that could
  // not be loaded.
  EXPECT_NE(run.stdoutText.find("libCipherLocker.dylib"), std::string::npos) << run.stdoutText;
}

// An encryption module that throws: the marked records are dropped (never written in clear), the
// host goes on, and standard error holds one report however many records failed.
TEST(LoggerConfig, ThrowingCipherDropsMarkedRecordsAndReportsOnce) {
  // gtest redirects the file descriptor itself, so output from a child process that inherits it is
  // caught as well.
  testing::internal::CaptureStderr();
  HostRun run = RunHost("[Log]\nEncryptLog=true\n", "libThrowingCipher.dylib");
  const std::string err = testing::internal::GetCapturedStderr();
  // Both marked records are gone, the T and the final E, while the five ordinary ones are
  // unaffected.
  EXPECT_EQ(LevelsOf(run.lines), "TDIWE");
  EXPECT_EQ(run.lines.back().text, "error record 4");
  // An exact comparison: two records fail in this run, so a second report would break it.
  EXPECT_EQ(err, "libLogKeep: Log failed: exception: cipher broken\n");
  for (const auto& l : run.lines) EXPECT_EQ(l.raw.find("user-secret"), std::string::npos);
  EXPECT_EQ(run.stdoutText.find("user-secret"), std::string::npos) << run.stdoutText;
}

// The main thread's thread-local objects end when exit() begins, before the static destructors
// run; a record one of those writes still reaches the file whole, and the host exits 0.
TEST(LoggerAtExit, ARecordFromAStaticDestructorIsWrittenAndTheHostExitsCleanly) {
  HostRun run = RunHost("", "", "late");
  ASSERT_EQ(LevelsOf(run.lines), "TDIWETEI");
  EXPECT_EQ(run.lines.back().text, "record from a static destructor 5");
  EXPECT_EQ(run.lines.back().function, "~LateRecord");
  // exit() runs static destructors on the thread that called it, so the late record must carry the
  // main thread's id even though that thread's thread-local objects have ended.
  EXPECT_EQ(run.lines.back().tid, run.lines.front().tid);
}

namespace {

// Before any file is registered a record goes nowhere: never to the console.
TEST(LoggerNoFile, RecordsBeforeAnyRegistrationAreNotPrinted) {
  // This case does not use the LoggerTest fixture, so it checks the pointer itself. It needs a
  // process in which no Init has run, because a console turned on by another test would print
  // these records.
  ASSERT_NE(pSysLog, nullptr);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  OLOG_INFO("record before any file %s", "x");
  OLOG_ERROR("error before any file");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  // Looks for the phrase instead of demanding empty output, so unrelated messages do not fail the
  // test.
  EXPECT_EQ(err.find("before any file"), std::string::npos) << err;
  EXPECT_EQ(out.find("before any file"), std::string::npos) << out;
}

}  // namespace

}  // namespace OLMAR_UNITY_ID
}  // namespace
