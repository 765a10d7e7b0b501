// A pass in a weavehost child (new cloud items down, a picture added here up) whose store is
// copied with the sqlite3 program while the child waits on a request, put back once the child
// is gone, then run again: the rows, the album folder and the cloud's items end as after an
// undisturbed pass, no row, file or cloud item twice, nothing lost. Rows are read with sqlite3,
// files with md5sum.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/Store/WriteWindow.h"
#include "outside/cloud/album/AlbumApi.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/cloud/album/AlbumStorage.h"
#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/Plugins/GalleryWeave/support/PhonePictures.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/StaleStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
namespace paths = standin::cloud::albumpaths;

const char* const kToken = "stale-login-SECRET-77c1";
constexpr int kFirstItems = 20;
constexpr int kPassItems = 130;  // two pages of the item feed
constexpr int kOriginalBytes = 8 * 1024;
constexpr int kChildMs = 120000;
constexpr int kMaxStarts = 3;
// The picture added on this computer: its row id, file and thumbnail.
constexpr int kLocalId = 900;
const char* const kLocalPath = "/Camera/HERE_1.jpg";
const char* const kLocalThumb = "/thumb/00900.jpg";

// One account with its store and album folder, synced by weavehost children.
struct Side {
  std::string openId;
  std::string work;
  std::string db;
  std::string album;
  int64_t seededVersion = 0;  // the item version of the last seeded item
};

class AlbumStaleStore : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    REQUIRE_PROGRAM("md5sum");
    ASSERT_TRUE(cloud.Start());
  }
  void TearDown() override {
    cloud.SetRequestLog(nullptr);
    cloud.Stop();
  }

  void Seed(Side& s, int from, int count) {
    ASSERT_NO_FATAL_FAILURE(albumtest::SeedPhonePictures(cloud, s.openId, from, count, kOriginalBytes));
    s.seededVersion = cloud.LastItemVersion(s.openId);
  }
  // A first sync of kFirstItems; then kPassItems more in the cloud and a picture added here,
  // its rows written as the album window writes them.
  Side Prepare(const std::string& openId) {
    Side s;
    s.openId = openId;
    s.work = testsupport::MakeTempDir("album-stale-" + openId);
    s.db = s.work + "/db/AlbumSync.db";
    s.album = s.work + "/storage/Album";
    cloud.AddAccount(openId, kToken);
    testsupport::WriteFile(s.work + "/me.user", "openId=" + openId + "\ntoken=" + kToken +
                                                    "\nisTourist=0\nalbumSyncOn=1\nloopTime=600\nhost=" +
                                                    cloud.BaseUrl() + "\ndatabaseDir=" + s.work +
                                                    "/db/\nstorageDir=" + s.work + "/storage\n");
    // The child idles until the test ends it.
    testsupport::WriteFile(s.work + "/idle.script", "sleep 600000\n");
    Seed(s, 0, kFirstItems);
    RunToTheEnd(s, "first.out", kFirstItems, false);
    Seed(s, kFirstItems, kPassItems);
    fs::create_directories(s.album + "/Camera");
    fs::create_directories(s.album + "/thumb");
    const std::string bytes(20000, 'h');
    testsupport::WriteFile(s.album + kLocalPath, bytes);
    testsupport::WriteFile(s.album + kLocalThumb, "thumbnail of here");
    Json::Value media(Json::objectValue);
    media["fileName"] = "HERE_1.jpg";
    media["fileSize"] = static_cast<Json::Int64>(bytes.size());
    media["checkSum"] = albumtest::Md5sum(s.album + kLocalPath);
    media["checkSumVersion"] = "1";
    media["mediaType"] = 1;
    media["clientPath"] = "/Camera";
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    albumtest::Cli(s.db, "insert into AlbumFront(_id, metaId, fileName, original_data, thumb_data, save_dir, "
                         "original_media, folderId, status, user_status, user_action, version, clientCreateTime) "
                         "values (" + std::to_string(kLocalId) + ", '" + kLocalPath + "', 'HERE_1.jpg', '" +
                         kLocalPath + "', '" + kLocalThumb + "', '" + s.album + "', '" + Json::writeString(w, media) +
                         "', '', 2, 2, 1, 0, 5);");
    return s;
  }

  bool Start(const Side& s, testsupport::ChildToFile& child, const std::string& out) {
    return child.Start({testsupport::BinDir() + "weavehost", "--user", s.work + "/me.user", "--script",
                        s.work + "/idle.script", "libGalleryWeave.dylib"},
                       s.work + "/" + out);
  }
  // While a child makes the store its tables may not be there yet: a failed read is no answer.
  static std::string Poll(const Side& s, const std::string& sql) {
    std::string out;
    if (!fs::exists(s.db) || testsupport::RunProgram(testsupport::SqliteArgs(s.db, sql), &out) != 0)
      return std::string();
    return out;
  }
  // Every cloud item in with its original, the feed read up to the seeded items, and, when the
  // pass carries it, the picture added here under its cloud id with no transfer left.
  bool Done(const Side& s, int items, bool withLocal) {
    const std::string local = std::to_string(kLocalId);
    if (Poll(s, "select count(*) from AlbumFront f join AlbumLocal l on l.front_id=f._id where l.original_task=0 "
                "and l.schedule_task=0 and f._id != " + local + ";") != std::to_string(items) + "\n")
      return false;
    if (Poll(s, "select MetaLocalVersion >= " + std::to_string(s.seededVersion) + " from AlbumConfig;") != "1\n")
      return false;
    if (!withLocal) return true;
    const std::vector<std::string> ids = cloud.ItemIds(s.openId);
    const std::string row = Poll(s, "select f.metaId, ifnull(l.schedule_task, 0) from AlbumFront f left join "
                                    "AlbumLocal l on l.front_id=f._id where f._id=" + local + ";");
    const std::size_t bar = row.find('|');
    return bar != std::string::npos && std::find(ids.begin(), ids.end(), row.substr(0, bar)) != ids.end() &&
           row.substr(bar + 1) != "1\n";
  }
  // Runs a child until the pass is done and stops it cleanly (the plug-in lets its store go).
  void RunToTheEnd(const Side& s, const std::string& out, int items, bool withLocal) {
    testsupport::ChildToFile child;
    ASSERT_TRUE(Start(s, child, out));
    const bool done = WaitUntil([&] { return Done(s, items, withLocal); }, kChildMs);
    kill(child.pid, SIGTERM);
    const int status = child.Wait(kChildMs);
    ASSERT_TRUE(done) << testsupport::ReadFile(s.work + "/" + out) << Rows(s);
    EXPECT_TRUE(WIFEXITED(status)) << testsupport::ReadFile(s.work + "/" + out);
  }

  // The rows by file name (cloud ids differ between accounts), the album folder's digests, the
  // cloud's items; the counts show twins. Each row's cloud id must name a cloud item.
  // The picture added here takes the cloud's digest into its AlbumFront row from the feed only.
  // A rerun whose feed lists the item before the repeated pre-upload adopts it finds a row with
  // no AlbumLocal row yet, which the merge skips while the version moves on: that digest then
  // waits for the item's next change in the cloud. Its AlbumLocal digest is compared.
  std::string State(const Side& s) {
    std::string out = albumtest::Cli(
        s.db,
        "select f.fileName, f.version, f.status, f.original_data, f.thumb_data, case when f._id = " +
            std::to_string(kLocalId) + " then 'added here' else f.md5 end, l.schedule_task, "
        "l.updated_task, l.original_task, l.md5 from AlbumFront f left join AlbumLocal l on l.front_id=f._id "
        "order by f.fileName;"
        "select count(*), count(distinct metaId), count(distinct fileName) from AlbumFront;"
        "select count(*), count(distinct front_id) from AlbumLocal;");
    for (const auto& f : albumtest::FolderDigests(s.album, false)) {
      if (f.first.find("temp_") != std::string::npos) out += "temporary file " + f.first + "\n";
      // The stand-in's thumbnails differ between accounts: only their names compare.
      out += "file " + f.first + (f.first.rfind("/thumb/", 0) == 0 ? std::string() : " " + f.second) + "\n";
    }
    std::vector<std::string> ids = cloud.ItemIds(s.openId);
    std::map<std::string, int> names;
    for (const std::string& id : ids) {
      const Json::Value item = cloud.Item(s.openId, id);
      ++names[item["fileName"].asString() + " " + albumtest::Md5sum(cloud.ItemFile(s.openId, id))];
    }
    for (const auto& n : names) out += "cloud " + n.first + " x" + std::to_string(n.second) + "\n";
    std::istringstream rows(albumtest::Cli(s.db, "select metaId from AlbumFront;"));
    int unknown = 0;
    for (std::string id; std::getline(rows, id);)
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ++unknown;
    out += "rows naming no cloud item: " + std::to_string(unknown) + "\n";
    out += std::string("feed read to its end: ") + (FeedRead(s) ? "yes" : "no") + "\n";
    return out;
  }
  bool FeedRead(const Side& s) {
    return albumtest::Cli(s.db, "select MetaLocalVersion from AlbumConfig;") ==
           std::to_string(cloud.LastItemVersion(s.openId)) + "\n";
  }
  std::string Rows(const Side& s) {
    return Poll(s, "select f._id, f.metaId, f.fileName, l.schedule_task, l.original_task from AlbumFront f left "
                   "join AlbumLocal l on l.front_id=f._id order by f._id desc limit 5;");
  }

  standin::cloud::AlbumCloud cloud{testsupport::HomeDir()};
};

TEST_F(AlbumStaleStore, ARunFromACopyTakenMidPassEndsAsAnUndisturbedRun) {
  Side calm = Prepare("calm");
  ASSERT_NO_FATAL_FAILURE(RunToTheEnd(calm, "pass.out", kFirstItems + kPassItems, true));
  const std::string undisturbed = State(calm);
  ASSERT_NE(undisturbed.find("cloud HERE_1.jpg " + albumtest::Md5sum(calm.album + kLocalPath) + " x1\n"),
            std::string::npos)
      << undisturbed;
  ASSERT_NE(undisturbed.find("rows naming no cloud item: 0\n"), std::string::npos) << undisturbed;

  struct Case {
    const char* openId;
    const char* what;
    std::string path;  // a path ending in "/" covers the paths below it
    int skip;          // the copy is taken at the request after this many of its path
  };
  const std::vector<Case> cases = {
      {"page", "at the pass's second page of the item feed", paths::kChanges, 1},
      {"thumb", "at a thumbnail download", paths::kThumbPrefix, 40},
      {"original", "at an original download", paths::kDownload, 40},
      {"preupload", "once the cloud registered the upload, before its answer", paths::kPreUpload, 0},
      {"upload", "once the cloud stored the picture, before its answer", paths::kUpload, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Side side = Prepare(c.openId);
    const std::string copy = side.work + "/copy.db";
    bool logBeside = false;
    // The hook runs once the stand-in handled the request and before its answer leaves.
    testsupport::CopyAtRequest copyAt(
        side.db, copy, c.skip,
        [&](const std::string& line) {
          const bool below = c.path.back() == '/';
          if (line.find(" " + c.path + (below ? "" : " ")) == std::string::npos &&
              line.find(" " + c.path + "?") == std::string::npos)
            return false;
          return line.find(" openId=" + side.openId + " ") != std::string::npos ||
                 line.find(" openId=") == std::string::npos;
        },
        [&] { logBeside = fs::exists(side.db + "-wal"); });
    cloud.SetRequestLog(std::ref(copyAt));
    ASSERT_NO_FATAL_FAILURE(RunToTheEnd(side, "pass.out", kFirstItems + kPassItems, true));
    cloud.SetRequestLog(nullptr);
    ASSERT_TRUE(copyAt.Copied());
    // The running plug-in's store commits in its write-ahead window.
    EXPECT_EQ(logBeside, SystemTool::Store::WriteWindow::Enabled());
    EXPECT_EQ(State(side), undisturbed);
    ASSERT_TRUE(testsupport::PutStoreBack(copy, side.db));
    ASSERT_NO_FATAL_FAILURE(RunToTheEnd(side, "again.out", kFirstItems + kPassItems, true));
    // A change the rerun could not merge yet keeps the version back; the next start asks again.
    for (int start = 0; start < kMaxStarts && !FeedRead(side); ++start)
      ASSERT_NO_FATAL_FAILURE(RunToTheEnd(side, "start" + std::to_string(start) + ".out", kFirstItems + kPassItems, true));
    EXPECT_EQ(State(side), undisturbed);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
