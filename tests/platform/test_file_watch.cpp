#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileWatch.h"
#include "platform/InotifyFileWatch.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using platform::FileWatchCause;
using platform::FileWatchEvent;
using platform::FileWatchKind;

bool Has(const std::vector<FileWatchEvent>& events, FileWatchKind kind, const std::string& path) {
  for (const auto& e : events)
    if (e.kind == kind && e.path == path) return true;
  return false;
}

std::vector<FileWatchEvent> Read(platform::IFileWatch& w) {
  std::vector<FileWatchEvent> events;
  EXPECT_TRUE(w.ReadEvents(events));
  return events;
}

// Each way a program saves a file shows as a change of that path; nothing waits for events.
TEST(FileWatch, ReportsEachWayOfSavingAndRemoving) {
  const std::string dir = testsupport::MakeTempDir("fw");
  const std::string file = dir + "/a b'c.pdf";
  testsupport::WriteFile(file, "one");
  platform::InotifyFileWatch w;
  ASSERT_TRUE(w.IsOpen());
  int err = -1;
  ASSERT_TRUE(w.Watch(dir + "/", err));
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(Read(w).empty());  // nothing pending: returns at once

  struct Case {
    const char* what;
    std::function<void()> act;
    FileWatchKind kind;
  } cases[] = {
      {"written in place", [&] { testsupport::WriteFile(file, "two"); }, FileWatchKind::kChanged},
      {"saved by rename over", [&] {
         testsupport::WriteFile(dir + "/tmp", "three");
         fs::rename(dir + "/tmp", file);
       }, FileWatchKind::kChanged},
      {"chmod", [&] { ::chmod(file.c_str(), 0600); }, FileWatchKind::kChanged},
      {"deleted", [&] { fs::remove(file); }, FileWatchKind::kRemoved},
      {"recreated", [&] { testsupport::WriteFile(file, "four"); }, FileWatchKind::kChanged},
  };
  for (const auto& c : cases) {
    c.act();
    EXPECT_TRUE(Has(Read(w), c.kind, file)) << c.what;
  }

  fs::create_directory(dir + "/sub");
  const auto created = Read(w);
  ASSERT_TRUE(Has(created, FileWatchKind::kChanged, dir + "/sub"));
  EXPECT_TRUE(created.back().isFolder);
  ASSERT_TRUE(w.Watch(dir + "/sub", err));
  EXPECT_EQ(w.WatchCount(), 2u);
  fs::remove(dir + "/sub");
  const auto gone = Read(w);
  EXPECT_TRUE(Has(gone, FileWatchKind::kGone, dir + "/sub"));
  EXPECT_EQ(w.WatchCount(), 1u);  // the watch ended with its folder

  w.Unwatch(dir);
  testsupport::WriteFile(file, "five");
  EXPECT_TRUE(Read(w).empty());
}

TEST(FileWatch, RefusesMissingFolderWithErrno) {
  platform::InotifyFileWatch w;
  int err = 0;
  EXPECT_FALSE(w.Watch(testsupport::MakeTempDir("fw") + "/missing", err));
  EXPECT_EQ(err, ENOENT);
  testsupport::WriteFile(testsupport::MakeTempDir("fw") + "/plain", "x");
  EXPECT_EQ(w.WatchCount(), 0u);
}

// What happened to an entry, as the system says it: one cause for each kind of change.
TEST(FileWatch, TellsWhatHappened) {
  const std::string dir = testsupport::MakeTempDir("fw");
  const std::string other = testsupport::MakeTempDir("fw-other");
  platform::InotifyFileWatch w;
  int err = 0;
  ASSERT_TRUE(w.Watch(dir, err));
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::pair<std::string, FileWatchCause>> want;  // in order, kOther and repeats left out
  } cases[] = {
      {"created empty", [&] { testsupport::WriteFile(dir + "/a", ""); }, {{"a", FileWatchCause::kCreated}}},
      {"written", [&] { testsupport::WriteFile(dir + "/a", "x"); }, {{"a", FileWatchCause::kModified}}},
      {"renamed", [&] { fs::rename(dir + "/a", dir + "/b"); },
       {{"a", FileWatchCause::kMovedOut}, {"b", FileWatchCause::kMovedIn}}},
      {"moved in", [&] {
         testsupport::WriteFile(other + "/c", "y");
         fs::rename(other + "/c", dir + "/c");
       }, {{"c", FileWatchCause::kMovedIn}}},
      {"moved away", [&] { fs::rename(dir + "/c", other + "/c"); }, {{"c", FileWatchCause::kMovedOut}}},
      {"chmod", [&] { ::chmod((dir + "/b").c_str(), 0600); }, {}},
      {"deleted", [&] { fs::remove(dir + "/b"); }, {{"b", FileWatchCause::kDeleted}}},
  };
  for (const auto& c : cases) {
    c.act();
    std::vector<std::pair<std::string, FileWatchCause>> got;
    // The system merges a repeat only while it is unread: how many come depends on timing.
    for (const auto& e : Read(w)) {
      std::pair<std::string, FileWatchCause> seen(e.path.substr(dir.size() + 1), e.cause);
      if (e.cause != FileWatchCause::kOther && (got.empty() || got.back() != seen)) got.push_back(seen);
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// A wait ends when events are pending, when its time is up, and at once after Wake from another
// thread, also a wait without limit and every later one.
TEST(FileWatch, WaitEndsOnEventsOnItsTimeAndOnWake) {
  const std::string dir = testsupport::MakeTempDir("fw");
  platform::InotifyFileWatch w;
  int err = 0;
  ASSERT_TRUE(w.Watch(dir, err));
  EXPECT_TRUE(w.WaitEvents(1));  // nothing pending: the time runs out
  EXPECT_TRUE(Read(w).empty());
  testsupport::WriteFile(dir + "/a", "x");
  ASSERT_TRUE(w.WaitEvents(-1));
  EXPECT_TRUE(Has(Read(w), FileWatchKind::kChanged, dir + "/a"));

  auto waiting = std::async(std::launch::async, [&w] { return w.WaitEvents(-1); });
  w.Wake();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Wake did not end the wait";
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(w.WaitEvents(-1));
  EXPECT_TRUE(Read(w).empty());
}

// More events than the kernel keeps: the reader is told that some were lost.
TEST(FileWatch, OverflowIsReported) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  limitFile >> limit;
  if (limit <= 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit << " too large to fill in a test";
  const std::string dir = testsupport::MakeTempDir("fw");
  platform::InotifyFileWatch w;
  int err = 0;
  ASSERT_TRUE(w.Watch(dir, err));
  // Distinct names, so the kernel cannot merge the events.
  for (long i = 0; i <= limit / 2 + 1; ++i) {
    const std::string p = dir + "/f" + std::to_string(i % 4096);
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ::unlink(p.c_str());
  }
  bool overflow = false;
  for (const auto& e : Read(w)) overflow = overflow || e.kind == FileWatchKind::kOverflow;
  EXPECT_TRUE(overflow);
}

// The service in use can be replaced, and restored.
TEST(FileWatch, FactoryReplacesAndRestores) {
  platform::SetFileWatchFactory([] { return std::unique_ptr<platform::IFileWatch>(); });
  EXPECT_EQ(platform::NewFileWatch(), nullptr);
  platform::SetFileWatchFactory(nullptr);
  auto w = platform::NewFileWatch();
  ASSERT_NE(w, nullptr);
  int err = 0;
  EXPECT_TRUE(w->Watch(testsupport::MakeTempDir("fw"), err));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
