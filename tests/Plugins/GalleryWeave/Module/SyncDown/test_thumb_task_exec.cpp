// Thumbnails through the scheduler's task thread into each item's folder: byte-exact, announced
// to the window, the STS refusal renewed once per attempt, the free-space check and the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/Plugins/GalleryWeave/support/DownloadFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::DownloadTest;
using standin::cloud::CloudFault;
namespace paths = standin::cloud::albumpaths;
namespace fs = std::filesystem;

const int kStsRefused = 20006;

CloudFault CodeHeader(int code) {
  CloudFault fault;
  // Just the header carries the code here; the fault leaves the envelope settings at their
  // defaults.
  fault.codeHeader = std::to_string(code);
  return fault;
}

TEST_F(DownloadTest, ThumbnailArrivesInTheItemFolderAndIsAnnounced) {
  MakeReal();
  const auto row = AddItem(42, 1000, 5, 0);
  RunToEnd();
  const std::string thumb = saveDir + "/thumb/00042.jpg";
  EXPECT_EQ(albumtest::Md5sum(thumb), ThumbMd5(row.metaId));
  EXPECT_EQ(Local(42, "schedule_task, updated_task, renew_times"), "0|0|0\n");
  EXPECT_TRUE(TempFiles().empty());
  // The message lists the finished record ids in one JSON object, so the single item gives an
  // array with just 42.
  EXPECT_EQ(WindowWith("HAS_NEW_DATA"), Lines({"HAS_NEW_DATA::{\"all\":[42],\"thumbDone\":true}"}));
  EXPECT_EQ(ThumbRequests(), 1);
  EXPECT_TRUE(albumtest::AlbumLogHas("front_id[42] metaID[" + row.metaId + "] ok"));
}

TEST_F(DownloadTest, StsRefusalIsRenewedOncePerAttempt) {
  struct Case {
    const char* name;
    int refusals;  // answers of 20006 before the stand-in serves
    bool ok;
    int requests;
    int renewals;  // STS token requests after the first
    const char* local;
  };
  // One refusal costs one renewal and a second request. Endless refusals give 4 requests and 2
  // renewals, which is two attempts of two requests each; the mark stays at 5 and renew_times
  // reads 1.
  const Case cases[] = {
      {"refused then served", 1, true, 2, 1, "0|0\n"},
      {"always refused", -1, false, 4, 2, "5|1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextItemCase();
    MakeReal();
    AddItem(42, 1000, 5, 0);
    album.SetFault(paths::kThumbPrefix, CodeHeader(kStsRefused), c.refusals);
    RunToEnd();
    EXPECT_EQ(ThumbRequests(), c.requests);
    EXPECT_EQ(StsRequests(), 1 + c.renewals);
    EXPECT_EQ(Local(42, "schedule_task, renew_times"), c.local);
    EXPECT_EQ(fs::exists(saveDir + "/thumb/00042.jpg"), c.ok);
    EXPECT_TRUE(TempFiles().empty());
  }
  EXPECT_TRUE(albumtest::AlbumLogHas("server code 20006"));
}

TEST_F(DownloadTest, NoRoomOnTheDiskMeansNoRequest) {
  // Larger than any disk: the free-space check fails before the download.
  const std::int64_t kHuge = std::int64_t(1) << 62;
  // The refusal and its count must be the same with or without a controller; only the message to
  // the window depends on one.
  for (bool withController : {true, false}) {
    SCOPED_TRACE(withController);
    NextItemCase();
    MakeReal(withController ? &host : nullptr);
    albumtest::ItemRow row;
    row.id = 42;
    row.metaId = Seed(1000);
    row.totalSize = kHuge;
    row.scheduleTask = 5;
    WriteRow(row);
    RunToEnd();
    EXPECT_EQ(ThumbRequests(), 0);
    EXPECT_EQ(Local(42, "schedule_task, renew_times"), "5|1\n");
    EXPECT_EQ(WindowWith("DISK_SPACE_FULL").size(), withController ? 1u : 0u);
  }
  EXPECT_TRUE(albumtest::AlbumLogHas("the local disk space is full"));
}

TEST_F(DownloadTest, ItemFolderIsMadeUnlessAFileStandsInItsPlace) {
  MakeReal();
  // A missing folder with its parents.
  albumtest::ItemRow deep;
  deep.id = 42;
  deep.metaId = Seed(10);
  deep.thumbData = "/new/deeper/00042.jpg";
  deep.scheduleTask = 5;
  WriteRow(deep);
  // A file where the folder should be.
  testsupport::WriteFile(saveDir + "/blocked", "a file");
  // The copy keeps schedule_task 5, so this item is armed like the first and differs in its id,
  // its metaId and its folder.
  albumtest::ItemRow blocked = deep;
  blocked.id = 43;
  blocked.metaId = Seed(10);
  blocked.thumbData = "/blocked/00043.jpg";
  WriteRow(blocked);
  // Both items go through one run, which shows that the blocked folder does not keep the other
  // thumbnail from arriving.
  RunToEnd();
  EXPECT_EQ(albumtest::Md5sum(saveDir + "/new/deeper/00042.jpg"), ThumbMd5(deep.metaId));
  EXPECT_EQ(Local(42, "schedule_task, renew_times"), "0|0\n");
  EXPECT_EQ(Local(43, "schedule_task, renew_times"), "5|1\n");
  // The file in the way must survive: it may be neither removed nor overwritten to make room for
  // the folder.
  EXPECT_EQ(testsupport::ReadFile(saveDir + "/blocked"), "a file");
  EXPECT_TRUE(albumtest::AlbumLogHas("failed to create folder " + saveDir + "/blocked"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
