// Originals through both scheduler threads: the window's requests on the task thread, background
// downloads on the original-download thread, SAVE_AS copies, the large-file line, the STS
// refusal, files from 100 MiB up in ranges, and two threads asking for one record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/MsgName.h"
#include "tests/Plugins/GalleryWeave/support/DownloadFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::DownloadTest;
using standin::cloud::CloudFault;
namespace paths = standin::cloud::albumpaths;
namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1048576;

// The download of the next request comes slowly, so another request meets it under way.
CloudFault Trickled() {
  CloudFault slow;
  // At 65536 bytes per 40 ms, the 2 MiB files used below take 32 pieces, about 1.3 seconds, which
  // leaves time to act while the transfer runs.
  slow.transport.trickleBytes = 65536;
  slow.transport.trickleIntervalMs = 40;
  return slow;
}

TEST_F(DownloadTest, ZoomRequestFetchesTheOriginalBesideItsTemporaryFile) {
  MakeReal();
  const auto row = AddItem(42, 5000, 0, 1);
  RunRequest(42, AlbumMsg::ZOOM_PIC, "", true);
  EXPECT_EQ(albumtest::Md5sum(Original()), row.md5);
  EXPECT_EQ(Local(42, "original_task, renew_times"), "0|0\n");
  // The finish message names the record and is expected once for a zoom request; the SAVE_AS test
  // below expects none.
  EXPECT_EQ(WindowWith("ORIGIN_DOWNLOAD_OP_FINISHED"), Lines({"ORIGIN_DOWNLOAD_OP_FINISHED:42:"}));
  EXPECT_EQ(Downloads(), 1);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_TRUE(albumtest::AlbumLogHas("front_id[42] metaID[" + row.metaId + "] ok"));
}

TEST_F(DownloadTest, SaveAsCopiesIntoTheFolderWhateverItsEnding) {
  struct Case {
    const char* name;
    std::string exdata;
    std::string copy;  // empty: none is made
    const char* log;
  };
  const std::string desktop = "/Desktop";
  const Case cases[] = {
      {"a folder with its final slash", desktop + "/", desktop + "/IMG_0001.jpg", "copy[1]"},
      {"a folder without it", desktop, desktop + "/IMG_0001.jpg", "copy[1]"},
      {"a folder still to be made", "/new/folder/", "/new/folder/IMG_0001.jpg", "copy[1]"},
      {"no folder", "", "", "SAVE_AS [IMG_0001.jpg] copy[0]"},
      {"a file where the folder should be", "/taken/", "", "copy[0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextItemCase();
    fs::remove_all(root + "/Desktop");
    fs::create_directories(root + "/Desktop");
    // An older file of the same name waits in the folder, so a matching digest afterwards shows
    // that the copy replaced it.
    testsupport::WriteFile(root + "/Desktop/IMG_0001.jpg", "an older picture of that name");
    // A plain file under this name makes it impossible to create the folder /taken/, so that copy
    // must fail while the download itself still counts.
    testsupport::WriteFile(root + "/taken", "a file");
    MakeReal();
    const auto row = AddItem(42, 3000, 0, 1);
    // The root is put in front only when a folder is given; otherwise root itself would become the
    // target of the case without a folder.
    RunRequest(42, AlbumMsg::SAVE_AS, c.exdata.empty() ? "" : root + c.exdata);
    EXPECT_EQ(albumtest::Md5sum(Original()), row.md5);
    EXPECT_EQ(Local(42, "original_task, renew_times"), "0|0\n") << "the download counts, whatever the copy did";
    if (!c.copy.empty()) EXPECT_EQ(albumtest::Md5sum(root + c.copy), row.md5);
    EXPECT_TRUE(WindowWith("ORIGIN_DOWNLOAD_OP_FINISHED").empty());
    EXPECT_TRUE(albumtest::AlbumLogHas(c.log));
  }
  EXPECT_FALSE(fs::exists("IMG_0001.jpg")) << "nothing lands in the working folder";
  EXPECT_EQ(testsupport::ReadFile(root + "/taken"), "a file");
}

TEST_F(DownloadTest, LargeOriginalsAreLoggedInWholeMiB) {
  MakeReal();
  struct Case {
    std::int64_t id;
    std::int64_t totalSize;
    const char* line;  // empty: no line
  };
  // The line lies just above 20 MiB: 20 * 1048576 is 20971520 and logs nothing, while one byte
  // more is logged. The size is cut to whole MiB, so 20971521 reads as 20M.
  const Case cases[] = {{1, 20971520, ""}, {2, 20971521, "size:20M"}, {3, 30 * kMiB, "size:30M"}};
  std::vector<std::string> metaIds;
  for (const auto& c : cases) {
    // A small file with its digest: the size only steers the check and the log.
    auto row = AddItem(c.id, 700, 0, 1);
    row.totalSize = c.totalSize;
    WriteRow(row);
    metaIds.push_back(row.metaId);
  }
  RunToEnd();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].id);
    EXPECT_EQ(Local(static_cast<int>(cases[i].id), "original_task"), "0\n");
    const std::string line = "metaID:" + metaIds[i] + " name:IMG_0001.jpg ";
    if (*cases[i].line) {
      EXPECT_TRUE(albumtest::AlbumLogHas(line + cases[i].line));
    } else {
      // A missing line proves something only once the log has been written through, so the last
      // item's result must be there first.
      ASSERT_TRUE(albumtest::AlbumLogHas("front_id[3] metaID[" + metaIds[2] + "] ok"));
      EXPECT_EQ(albumtest::AlbumLogText().find(line), std::string::npos);
    }
  }
}

TEST_F(DownloadTest, StsRefusalOfAnOriginalIsRenewedOnce) {
  struct Case {
    const char* name;
    int refusals;
    int downloads;
    int renewals;
    const char* local;
  };
  // In both cases the first download is refused, the token renewed and the download tried once
  // more. When that is refused too, the attempt ends: still 2 downloads and 1 renewal, with
  // original_task left at 1 and one failure counted.
  const Case cases[] = {
      {"refused then served", 1, 2, 1, "0|0\n"},
      {"always refused", -1, 2, 1, "1|1\n"},
  };
  CloudFault refused;
  // The refusal is given both in the envelope and in the header, with the same code.
  refused.replaceEnvelope = true;
  refused.envelopeCode = 20006;
  refused.codeHeader = "20006";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextItemCase();
    MakeReal();
    const auto row = AddItem(42, 4000, 0, 1);
    album.SetFault(paths::kDownload, refused, c.refusals);
    RunToEnd();
    EXPECT_EQ(Downloads(), c.downloads);
    // The 1 is the token fetched before the first download; renewals come on top of it.
    EXPECT_EQ(StsRequests(), 1 + c.renewals);
    EXPECT_EQ(Local(42, "original_task, renew_times"), c.local);
    // With endless refusals no file may appear, and the digest of a missing file is expected as an
    // empty string.
    EXPECT_EQ(albumtest::Md5sum(Original()), c.refusals > 0 ? row.md5 : "");
    EXPECT_TRUE(TempFiles().empty());
  }
  EXPECT_TRUE(albumtest::AlbumLogHas("server code 20006"));
  EXPECT_TRUE(albumtest::AlbumLogHas("faild Times[1]"));
}

TEST_F(DownloadTest, OriginalsFromOneHundredMiBComeInRanges) {
  MakeReal();
  // The size is 4096 bytes past 100 MiB, and the file arrives in 4 requests. The digest over the
  // whole file shows that the ranges were put together in the right places.
  const auto row = AddItem(42, 100 * kMiB + 4096, 0, 1);
  RunToEnd();
  EXPECT_EQ(Downloads(), 4);
  EXPECT_EQ(albumtest::Md5sum(Original()), row.md5);
  EXPECT_EQ(Local(42, "original_task, renew_times"), "0|0\n");
}

TEST_F(DownloadTest, WithoutADigestOnlyTheFullSizeCounts) {
  struct Case {
    const char* name;
    int sizeDelta;  // of totalSize against the served size; kNoSize: totalSize 0
    const char* local;
  };
  // A marker far from the deltas used in the table, so that it cannot be taken for a real
  // difference in size.
  const int kNoSize = -1000000;
  const Case cases[] = {{"the full size", 0, "0|0\n"}, {"one byte short", 1, "1|1\n"}, {"no size", kNoSize, "1|1\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextItemCase();
    MakeReal();
    auto row = AddItem(42, 6000, 0, 1);
    const std::string md5 = row.md5;
    row.md5.clear();
    // The served file has 6000 bytes throughout. A delta of 1 makes the row claim 6001, so the
    // download is one byte short and is rejected; a claimed size of 0 is rejected as well, since
    // nothing is left to check the file against.
    row.totalSize = c.sizeDelta == kNoSize ? 0 : 6000 + c.sizeDelta;
    WriteRow(row);
    RunToEnd();
    EXPECT_EQ(Local(42, "original_task, renew_times"), c.local);
    EXPECT_EQ(albumtest::Md5sum(Original()), c.sizeDelta == 0 ? md5 : "");
    EXPECT_TRUE(TempFiles().empty());
  }
}

TEST_F(DownloadTest, RequestsAttachedToABackgroundDownload) {
  struct Case {
    const char* name;
    std::string cmd;
    bool running;  // attached while the download runs, else while it waits in its queue
  };
  const Case cases[] = {
      {"zoom, waiting", AlbumMsg::ZOOM_PIC, false},
      {"save as, waiting", AlbumMsg::SAVE_AS, false},
      {"zoom, running", AlbumMsg::ZOOM_PIC, true},
      {"save as, running", AlbumMsg::SAVE_AS, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextItemCase();
    // The folder must be gone before each case, or a copy from an earlier SAVE_AS would be found
    // after a zoom.
    fs::remove_all(root + "/Desktop");
    MakeReal();
    const bool zoom = c.cmd == AlbumMsg::ZOOM_PIC;
    const auto row = AddItem(42, 2 * kMiB, 0, 1);
    if (c.running) {
      album.SetFault(paths::kDownload, Trickled(), 1);
      ASSERT_TRUE(scheduler->StartThread());
      // The temporary file is the sign that the transfer has begun; attaching before it appears
      // would test the waiting case instead.
      ASSERT_TRUE(WaitUntil([&] { return !TempFiles().empty(); }, 10000));
    } else {
      // The threads are not started yet, so the task is sure to be still in its queue when the
      // request is attached.
      scheduler->PushOriginalQueue(UserTask(42, "", false));
    }
    EXPECT_TRUE(scheduler->UpdateTaskToHigh(42, 9, zoom, c.cmd, root + "/Desktop/"));
    if (!c.running) ASSERT_TRUE(scheduler->StartThread());
    scheduler->WaitForTheadTaskQuit();
    // Attaching adds the request to the download already there, so the cloud sees a single
    // transfer in all four cases.
    EXPECT_EQ(Downloads(), 1);
    EXPECT_EQ(albumtest::Md5sum(Original()), row.md5);
    EXPECT_EQ(Local(42, "original_task, renew_times"), "0|0\n");
    EXPECT_EQ(WindowWith("ORIGIN_DOWNLOAD_OP_FINISHED").size(), zoom ? 1u : 0u);
    EXPECT_EQ(albumtest::Md5sum(root + "/Desktop/IMG_0001.jpg"), zoom ? "" : row.md5);
  }
}

TEST_F(DownloadTest, BothThreadsOnOneRecordTransferItOnce) {
  MakeReal();
  const auto row = AddItem(42, 2 * kMiB, 0, 1);
  album.SetFault(paths::kDownload, Trickled(), 1);
  ASSERT_TRUE(scheduler->StartThread());
  ASSERT_TRUE(WaitUntil([&] { return !TempFiles().empty(); }, 10000));
  // The task thread must have gone idle while the slow download goes on. The window's request is
  // then pushed and StartThread is called again to have it run.
  ASSERT_TRUE(WaitUntil([&] { return !scheduler->TaskRunning(); }, 10000));
  // The window's request comes as a task of its own, not attached: the executor keeps them apart.
  scheduler->PushHighQueue(UserTask(42, AlbumMsg::ZOOM_PIC, true));
  ASSERT_TRUE(scheduler->StartThread());
  scheduler->WaitForTheadTaskQuit();
  EXPECT_EQ(Downloads(), 1);
  EXPECT_EQ(albumtest::Md5sum(Original()), row.md5);
  EXPECT_EQ(Local(42, "original_task, renew_times"), "0|0\n");
  EXPECT_EQ(WindowWith("ORIGIN_DOWNLOAD_OP_FINISHED"), Lines({"ORIGIN_DOWNLOAD_OP_FINISHED:42:"}));
  // The second task finds the finished file and ends without a transfer, yet the window still gets
  // its one finish message.
  EXPECT_TRUE(albumtest::AlbumLogHas("front_id[42] original already in place"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
