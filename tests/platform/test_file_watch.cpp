#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileWatch.h"
#include "platform/InotifyFileWatch.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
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
