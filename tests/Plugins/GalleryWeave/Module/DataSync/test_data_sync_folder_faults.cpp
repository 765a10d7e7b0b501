// The album download in the engine's own passes against the stand-in album cloud, with a fault at
// the first or the second page of the album feed: the stored album version never passes a page
// that was not merged, the host hears ("photo", 102, " ") once, and once the fault is gone the next
// pass leaves AlbumFolder holding exactly the cloud's albums.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include "tests/Plugins/GalleryWeave/support/PageFaults.h"
#include "tests/support/ShortTimeoutCopy.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;
using AlbumSpace::DataSync;

// Two pages: 100 albums, then the rest.
constexpr int kAlbums = 130;
constexpr int kFirstPage = 100;

class FolderFaults : public albumtest::PageFaultFixture {
 protected:
  void SeedAlbums() {
    for (int i = 1; i <= kAlbums; ++i) {
      Json::Value a(Json::objectValue);
      a["folderName"] = "Album " + std::to_string(i);
      a["clientPath"] = "/Pictures/Album " + std::to_string(i);
      a["clientPathMode"] = 3;
      const std::string id = album.SeedAlbum(albumtest::kEngineOpenId, a);
      ASSERT_FALSE(id.empty());
      cloudIds.insert(id);
    }
  }
  std::set<std::string> LocalIds() { return Lines("select folderId from AlbumFolder;"); }
  std::set<std::string> cloudIds;
};

TEST_F(FolderFaults, AFaultAtEitherPageIsReportedOnceAndMendedByTheNextPass) {
  const std::vector<albumtest::PageFault> faults = albumtest::AnyPageFaults();
  SeedAlbums();
  const long long firstPageVersion = kFirstPage;  // the stand-in numbers a fresh account's albums from 1
  for (const albumtest::PageFault& fault : faults) {
    for (int page = 1; page <= 2; ++page) {
      SCOPED_TRACE(std::string(fault.name) + " at page " + std::to_string(page));
      ASSERT_NO_FATAL_FAILURE(StartWithFault(paths::kFolderChanges, fault, page, 30000));
      // Nothing past the last merged page (a store that merged nothing keeps the unset version).
      const std::string stored = Sql("select FolderLocalVersion from AlbumConfig;");
      EXPECT_EQ(stored, page == 1 ? "-1\n" : std::to_string(firstPageVersion) + "\n");
      EXPECT_EQ(LocalIds().size(), page == 1 ? 0u : static_cast<std::size_t>(kFirstPage));
      ASSERT_NO_FATAL_FAILURE(ExpectOneFailure(DataSync::kCodeFolderFailed));

      album.ClearFaults();
      if (fault.tokenRefused) {
        EXPECT_TRUE(host.WaitForText("TOKEN_EXPIRE", 15000));
        SignInAgain();
      }
      engine->NotifySync();
      ASSERT_TRUE(WaitUntil([&] { return LocalIds() == cloudIds; }, 30000));
      EXPECT_TRUE(WaitUntil([&] {
        return Sql("select FolderLocalVersion from AlbumConfig;") == std::to_string(kAlbums) + "\n";
      }, 15000));
      EXPECT_EQ(host.Failures().size(), 1u);
      EXPECT_EQ(Sql("select count(*) from AlbumFolder;"), std::to_string(kAlbums) + "\n");
    }
  }
}

const char* const kTimeOutChild = "ALBUM_FOLDER_TIMEOUT_CHILD";
const char* const kTimeOutTest = "FolderFaults.ATimeOutAtEitherPage";

// In the copy whose album requests give up after 1 s: one pass of the engine over the parent's
// store and stand-in, the steps run on this thread while the loop stays paused.
void RunTimeOutChild(const std::string& args) {
  std::istringstream in(args);
  SyncUserInfo user;
  std::string base;
  in >> base >> user.databaseDir >> user.storageDir;
  user.openId = albumtest::kEngineOpenId;
  user.token = albumtest::kEngineToken;
  user.isTourist = false;
  user.albumSyncOn = false;
  weavehost::RecordingController host;
  host.SetUserInfo(user, true);
  host.SetHost(base);
  auto made = albumtest::ChildEngine(host);
  DataSync& engine = *made;
  if (!engine.Initialize(&host)) return;
  if (!WaitUntil([&] { return engine.syncState.load() == DATA_SYNC_PAUSED; })) return;
  engine.StartSyncData();
  const auto failures = host.Failures();
  std::cout << "result failures=" << failures.size() << " code=" << (failures.empty() ? 0 : failures[0].code)
            << " module=" << (failures.empty() ? "" : failures[0].module) << std::endl;
}

TEST_F(FolderFaults, ATimeOutAtEitherPage) {
  if (const char* args = std::getenv(kTimeOutChild)) {
    RunTimeOutChild(args);
    return;
  }
  SeedAlbums();
  const std::string self = testsupport::SelfName();
  shorttimeout::Modules modules;
  modules.cipher = shorttimeout::Cipher::IfBuilt;
  const std::string folder = shorttimeout::CopyBeside(self, modules);
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::string db = testsupport::MakeTempDir("timeout-db");
    CloudFault slow;
    slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
    slow.skipRequests = page - 1;
    // Both tries of the page meet the slow answer.
    album.SetFault(paths::kFolderChanges, slow, 2);
    const std::string env = std::string(kTimeOutChild) + "=" + album.BaseUrl() + " " + db + " " + storageDir;
    std::string out;
    EXPECT_EQ(shorttimeout::RunCopy(folder, self, kTimeOutTest, {env}, &out), 0) << out;
    EXPECT_EQ(shorttimeout::ResultLines(out), std::vector<std::string>{"failures=1 code=102 module=photo"}) << out;
    album.ClearFaults();
    const std::string stored = albumtest::Cli(db + "/AlbumSync.db", "select FolderLocalVersion from AlbumConfig;");
    EXPECT_EQ(stored, page == 1 ? "-1\n" : std::to_string(kFirstPage) + "\n");
    EXPECT_EQ(albumtest::Cli(db + "/AlbumSync.db", "select count(*) from AlbumFolder;"),
              std::to_string(page == 1 ? 0 : kFirstPage) + "\n");
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
