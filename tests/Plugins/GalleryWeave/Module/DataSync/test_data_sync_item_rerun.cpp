// A first item sync in a weavehost child that is killed while it waits for a page of the item feed,
// run again and killed while it downloads the originals, then run again to its end: each kill
// leaves no original_task 0 without its original checked against the row's digest, and the end
// holds the rows and files of an undisturbed run on a store of its own, with no temporary file.
// Rows are read with sqlite3, files with md5sum.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "outside/cloud/album/AlbumApi.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/cloud/album/AlbumStorage.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/Plugins/GalleryWeave/support/PhonePictures.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
namespace paths = standin::cloud::albumpaths;

const char* const kOpenId = "rerun-user-1";
const char* const kToken = "rerun-login-SECRET-4a7f";
// Three pages of the item feed.
constexpr int kItems = 230;
constexpr int kOriginalBytes = 32 * 1024;
constexpr int kChildMs = 120000;

// One store and album folder, synced by weavehost children.
struct Side {
  std::string work;
  std::string db;
  std::string album;
};

class ItemRerun : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    REQUIRE_PROGRAM("md5sum");
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
    ASSERT_NO_FATAL_FAILURE(albumtest::SeedPhonePictures(cloud, kOpenId, 0, kItems, kOriginalBytes));
  }
  void TearDown() override {
    cloud.SetRequestLog(nullptr);
    cloud.Stop();
  }

  Side NewSide(const std::string& name) {
    Side s;
    s.work = testsupport::MakeTempDir("album-rerun-" + name);
    s.db = s.work + "/db/AlbumSync.db";
    s.album = s.work + "/storage/Album";
    testsupport::WriteFile(s.work + "/me.user", std::string("openId=") + kOpenId + "\ntoken=" + kToken +
                                                    "\nisTourist=0\nalbumSyncOn=1\nloopTime=600\nhost=" +
                                                    cloud.BaseUrl() + "\ndatabaseDir=" + s.work +
                                                    "/db/\nstorageDir=" + s.work + "/storage\n");
    // The child idles until the test ends it.
    testsupport::WriteFile(s.work + "/idle.script", "sleep 600000\n");
    return s;
  }
  bool Start(const Side& s, testsupport::ChildToFile& child, const std::string& out) {
    return child.Start({testsupport::BinDir() + "weavehost", "--user", s.work + "/me.user", "--script",
                        s.work + "/idle.script", "libGalleryWeave.dylib"},
                       s.work + "/" + out);
  }
  std::string Sql(const Side& s, const std::string& sql) {
    if (!fs::exists(s.db)) return std::string();
    return albumtest::Cli(s.db, sql);
  }
  // While a child makes the store its tables may not be there yet: a failed read is no answer.
  static std::string Poll(const Side& s, const std::string& sql) {
    std::string out;
    if (!fs::exists(s.db) ||
        testsupport::RunProgram(testsupport::SqliteArgs(s.db, sql), &out) != 0)
      return std::string();
    return out;
  }
  // Every item in, at the cloud's version, and no transfer left that could run.
  bool Done(const Side& s) {
    return Poll(s, "select count(*) from AlbumFront f join AlbumLocal l on l.front_id=f._id where l.original_task=0 "
                  "and l.schedule_task=0;") == std::to_string(kItems) + "\n" &&
           Poll(s, "select MetaLocalVersion from AlbumConfig;") == std::to_string(cloud.LastItemVersion(kOpenId)) + "\n";
  }
  // Runs a child to the end of its sync and stops it cleanly.
  void RunToTheEnd(const Side& s, const std::string& out) {
    testsupport::ChildToFile child;
    ASSERT_TRUE(Start(s, child, out));
    const bool done = WaitUntil([&] { return Done(s); }, kChildMs);
    kill(child.pid, SIGTERM);
    const int status = child.Wait(kChildMs);
    ASSERT_TRUE(done) << testsupport::ReadFile(s.work + "/" + out);
    EXPECT_TRUE(WIFEXITED(status)) << testsupport::ReadFile(s.work + "/" + out);
  }
  void ExpectKilled(testsupport::ChildToFile& child, const Side& s, const std::string& out) {
    const int status = child.Wait(kChildMs);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << testsupport::ReadFile(s.work + "/" + out);
  }

  // Relative path -> md5sum of every file in the album folder.
  static std::map<std::string, std::string> Files(const Side& s) { return albumtest::FolderDigests(s.album, false); }
  // A row that says its original is in must have it, with the row's digest.
  void ExpectCheckedOriginals(const Side& s) {
    const std::map<std::string, std::string> files = Files(s);
    std::istringstream rows(Sql(s, "select f.original_data, l.md5 from AlbumFront f join AlbumLocal l on "
                                   "l.front_id=f._id where l.original_task=0;"));
    for (std::string row; std::getline(rows, row);) {
      const std::string path = row.substr(0, row.find('|'));
      const auto file = files.find(path);
      ASSERT_NE(file, files.end()) << row;
      EXPECT_EQ(file->second, row.substr(row.find('|') + 1)) << row;
    }
  }
  std::string Rows(const Side& s) {
    return Sql(s, "select f._id, f.metaId, f.version, f.status, f.folderId, f.original_data, f.thumb_data, f.md5, "
                  "l.schedule_task, l.updated_task, l.original_task, l.md5 from AlbumFront f join AlbumLocal l on "
                  "l.front_id=f._id order by f._id;") +
           Sql(s, "select count(*) from AlbumFront; select count(*) from AlbumLocal; select MetaLocalVersion from "
                  "AlbumConfig;");
  }

  standin::cloud::AlbumCloud cloud{testsupport::HomeDir()};
};

TEST_F(ItemRerun, KilledDuringThePagesAndTheOriginalsThenRunAgain) {
  const Side undisturbed = NewSide("undisturbed");
  ASSERT_NO_FATAL_FAILURE(RunToTheEnd(undisturbed, "undisturbed.out"));
  const std::string rows = Rows(undisturbed);
  const std::map<std::string, std::string> files = Files(undisturbed);
  ASSERT_EQ(files.size(), 2u * kItems);

  const Side side = NewSide("killed");
  {
    SCOPED_TRACE("killed while it waits for the second page");
    testsupport::ChildToFile child;
    std::atomic<pid_t> victim{-1};
    std::atomic<int> pages{0};
    std::atomic<bool> fired{false};
    // The request log runs before the answer leaves: the child dies waiting for it.
    cloud.SetRequestLog([&](const std::string& line) {
      if (line.find(std::string(paths::kChanges) + " ") == std::string::npos || ++pages != 2) return;
      if (!WaitUntil([&] { return victim.load() > 0; }, kChildMs)) return;
      fired = true;
      kill(victim.load(), SIGKILL);
    });
    ASSERT_TRUE(Start(side, child, "pages.out"));
    victim = child.pid;
    ExpectKilled(child, side, "pages.out");
    cloud.SetRequestLog(nullptr);
    EXPECT_TRUE(fired.load());
    // Nothing of a run cut short is stored.
    EXPECT_EQ(Sql(side, "select count(*) from AlbumFront;"), "0\n");
    EXPECT_NE(Sql(side, "select MetaLocalVersion from AlbumConfig;"),
              std::to_string(cloud.LastItemVersion(kOpenId)) + "\n");
    ExpectCheckedOriginals(side);
  }
  {
    SCOPED_TRACE("killed while it downloads an original");
    // Originals come slowly, so the kill finds one half written.
    standin::cloud::CloudFault slow;
    slow.transport.trickleBytes = 4096;
    slow.transport.trickleIntervalMs = 100;
    cloud.SetFault(paths::kDownload, slow, -1);
    testsupport::ChildToFile child;
    ASSERT_TRUE(Start(side, child, "originals.out"));
    const bool halfWritten = WaitUntil(
        [&] {
          std::error_code ignored;
          for (auto it = fs::recursive_directory_iterator(side.album, ignored); it != fs::recursive_directory_iterator();
               it.increment(ignored))
            if (it->is_regular_file() && it->path().parent_path().filename() != "thumb" &&
                it->path().filename().string().rfind("temp_", 0) == 0 && fs::file_size(it->path(), ignored) > 0)
              return true;
          return false;
        },
        kChildMs);
    kill(child.pid, SIGKILL);
    ExpectKilled(child, side, "originals.out");
    cloud.ClearFaults();
    ASSERT_TRUE(halfWritten) << testsupport::ReadFile(side.work + "/originals.out");
    EXPECT_EQ(Sql(side, "select count(*) from AlbumFront;"), std::to_string(kItems) + "\n");
    EXPECT_NE(Sql(side, "select count(*) from AlbumLocal where original_task=1;"), "0\n");
    ExpectCheckedOriginals(side);
  }
  ASSERT_NO_FATAL_FAILURE(RunToTheEnd(side, "again.out"));
  ExpectCheckedOriginals(side);
  EXPECT_EQ(Rows(side), rows);
  EXPECT_EQ(Files(side), files);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
