/*
 * Exercises log file rotation by time and by size against real files in a temporary directory.
 * Most tests set the fixture's time by hand, which the RotatingFile reads through the clock
 * callback, and then write lines; rotated paths come back through the handler into a list that the
 * tests compare with the files on disk. Rotation is decided as a line is written and happens
 * before that line goes out, so the line that triggers it opens the new file.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "ToolKit/LogKeep/Src/RotatingFile.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using SystemTool::IO::RotatingFile;

namespace {
namespace OLMAR_UNITY_ID {

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string RotatedName(const std::string& path, std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char stamp[40];
  std::strftime(stamp, sizeof(stamp), "_%Y_%m_%d_%H_%M_%S.log", &tm);
  return path + stamp;
}

// Both callbacks capture this, so a fixture must stay in place and outlive the files using it; the
// tests declare it first for that reason. The path is built from dir, which therefore has to be
// declared before it.
struct Fixture {
  std::string dir = testsupport::MakeTempDir("rf");
  std::string path = dir + "/SystemLog_Note.log";
  std::time_t now = 0;
  std::vector<std::string> rotated;
  RotatingFile::Clock clock() {
    return [this] { return now; };
  }
  RotatingFile::RotatedHandler handler() {
    return [this](const std::string& p) { rotated.push_back(p); };
  }
};

void WriteLine(RotatingFile& file, const std::string& text) {
  std::string line = text + "\n";
  file.Write(line.data(), line.size());
}

TEST(RotatingFile, RotatesAtTheFirstLineAfterOneMinutePastMidnight) {
  Fixture f;
  f.now = LocalTime(2026, 12, 15, 23, 59, 0);
  RotatingFile file(f.path, 10485760, f.handler(), f.clock());
  WriteLine(file, "before midnight");
  f.now = LocalTime(2026, 12, 16, 0, 0, 59);
  WriteLine(file, "just after midnight");
  EXPECT_TRUE(f.rotated.empty());
  f.now = LocalTime(2026, 12, 16, 0, 1, 0);
  WriteLine(file, "after the time point");

  // Spelled out instead of built with RotatedName, so the name format itself is pinned: the full
  // path, its .log included, followed by the stamp and a second .log.
  const std::string expected = f.dir + "/SystemLog_Note.log_2026_12_16_00_01_00.log";
  ASSERT_EQ(f.rotated, std::vector<std::string>{expected});
  EXPECT_EQ(testsupport::ReadFile(expected), "before midnight\njust after midnight\n");
  EXPECT_EQ(testsupport::ReadFile(f.path), "after the time point\n");

  // Once a day: later lines of the same day stay in the active file.
  f.now = LocalTime(2026, 12, 16, 18, 0, 0);
  WriteLine(file, "evening");
  EXPECT_EQ(f.rotated.size(), 1u);
  f.now = LocalTime(2026, 12, 17, 0, 2, 0);
  WriteLine(file, "next day");
  ASSERT_EQ(f.rotated.size(), 2u);
  // The stamp is the time of the write that rotated, 00:02:00, not the 00:01:00 time point that
  // had passed.
  EXPECT_EQ(f.rotated[1], RotatedName(f.path, f.now));
}

TEST(RotatingFile, SizeRotationKeepsEveryRotatedFileEvenWithinOneSecond) {
  Fixture f;
  f.now = LocalTime(2026, 12, 16, 12, 0, 0);
  RotatingFile file(f.path, 100, f.handler(), f.clock());
  const std::string text(39, 'x');  // 40 bytes a line: two lines fit below 100, a third would reach it
  for (int i = 0; i < 7; ++i) WriteLine(file, text);
  // Three rotations in the same second: 12:00:00, then the next free seconds, in order.
  ASSERT_EQ(f.rotated.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.rotated[i], RotatedName(f.path, f.now + i));
    EXPECT_EQ(fs::file_size(f.rotated[i]), 80u);
  }
  EXPECT_EQ(fs::file_size(f.path), 40u);
  // A later rotation never goes back to a second already used.
  WriteLine(file, text);
  // The line before this one brought the active file to 80 bytes, so this one rotates. The clock
  // still stands at 12:00:00 and three names are taken, hence the stamp of 12:00:03.
  WriteLine(file, text);
  ASSERT_EQ(f.rotated.size(), 4u);
  EXPECT_EQ(f.rotated[3], RotatedName(f.path, f.now + 3));
}

TEST(RotatingFile, AppendsToTheFileOfAnEarlierRunAndCountsItsSize) {
  Fixture f;
  testsupport::WriteFile(f.path, std::string(90, 'o') + "\n");  // 91 bytes from the last run
  f.now = LocalTime(2026, 12, 16, 12, 0, 0);
  {
    RotatingFile file(f.path, 200, f.handler(), f.clock());
    WriteLine(file, std::string(99, 'a'));  // 91 + 100 = 191: stays
    EXPECT_TRUE(f.rotated.empty());
    WriteLine(file, "b");  // 191 + 2 = 193: stays
    EXPECT_TRUE(f.rotated.empty());
  }
  // Closing does not rotate; the next run appends again.
  EXPECT_EQ(fs::file_size(f.path), 193u);
  RotatingFile again(f.path, 200, f.handler(), f.clock());
  WriteLine(again, std::string(6, 'c'));  // 193 + 7 = 200 reaches the limit: rotate first
  ASSERT_EQ(f.rotated.size(), 1u);
  EXPECT_EQ(fs::file_size(f.rotated[0]), 193u);
  EXPECT_EQ(testsupport::ReadFile(f.path), "cccccc\n");
  // A single line longer than the limit goes into the empty file whole.
  RotatingFile big(f.dir + "/big.log", 10, f.handler(), f.clock());
  WriteLine(big, std::string(50, 'z'));
  EXPECT_EQ(fs::file_size(f.dir + "/big.log"), 51u);
  // Both files report to the same list, so a count still at 1 shows that the 51-byte line caused
  // no rotation despite the limit of 10.
  EXPECT_EQ(f.rotated.size(), 1u);
}

TEST(RotatingFile, FailuresThrowAndTheNextWriteTriesAgain) {
  Fixture f;
  RotatingFile file(f.path, 1000, f.handler());
  // A directory in the log file's place makes opening it fail. It can be created here only because
  // constructing the RotatingFile has not yet created the file.
  fs::create_directory(f.path);
  try {
    WriteLine(file, "lost");
    FAIL() << "no error";
  } catch (const boost::filesystem::filesystem_error& e) {
    EXPECT_EQ(e.path1().string(), f.path);
    EXPECT_NE(e.code().value(), 0);
  }
  fs::remove(f.path);
  WriteLine(file, "kept");
  // The same object recovers once the path is free, and the line whose write threw is not written
  // later.
  EXPECT_EQ(testsupport::ReadFile(f.path), "kept\n");
}

TEST(RotatingFile, NextTimePointIsTheComingOneMinutePastMidnight) {
  EXPECT_EQ(RotatingFile::NextTimePoint(LocalTime(2026, 12, 16, 0, 0, 30)), LocalTime(2026, 12, 16, 0, 1, 0));
  // A time exactly on the time point yields the next day's, so the result is strictly later than
  // the input.
  EXPECT_EQ(RotatingFile::NextTimePoint(LocalTime(2026, 12, 16, 0, 1, 0)), LocalTime(2026, 12, 17, 0, 1, 0));
  EXPECT_EQ(RotatingFile::NextTimePoint(LocalTime(2026, 12, 31, 13, 0, 0)), LocalTime(2027, 1, 1, 0, 1, 0));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
