// Storage faults at a thumbnail and at an original, and stored paths that would leave the item's
// folder: every failure keeps the older good file, leaves no temporary file and marks the row;
// once the fault clears the file arrives byte-exact. No token reaches a log file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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
const char* const kOldCopy = "the good old copy";

enum class Kind { Thumb, Original };

// Compared by size first, so a failure never prints a large file.
bool KeepsOldCopy(const std::string& path) {
  // With an error code, file_size does not throw for a missing file but returns the largest value,
  // so the sizes differ and the answer is false.
  std::error_code ec;
  return fs::file_size(path, ec) == std::string(kOldCopy).size() && testsupport::ReadFile(path) == kOldCopy;
}

// Puts the code into both the envelope and the code header, so the two never disagree. The
// transport status is left as it is.
CloudFault Refusal(int code) {
  CloudFault fault;
  fault.replaceEnvelope = true;
  fault.envelopeCode = code;
  fault.codeHeader = std::to_string(code);
  return fault;
}

// Runs a table of storage faults against one kind of download. Each case plants an older file,
// lets the download fail, checks file and row, then clears the fault and downloads again. The
// tokens seen along the way are gathered in one set, and the log files are searched for them at
// the end.
class DownloadFaults : public DownloadTest {
 protected:
  // Every STS token the stand-in was shown so far.
  void CollectTokens() {
    for (const auto& r : album.Requests()) {
      const std::string header = r.Header("x-yun-ststoken");
      // Empty values must stay out: searching a text for an empty string succeeds at position 0,
      // so every log file would seem to hold a token.
      if (!header.empty()) stsTokens.insert(header);
      const std::string query = r.QueryValue("stsToken");
      if (!query.empty()) stsTokens.insert(query);
    }
  }
  // Each fault of the table at one kind of download, then its recovery; no token in the logs.
  void RunFaultTable(Kind only);
  std::set<std::string> stsTokens;
};

void DownloadFaults::RunFaultTable(Kind only) {
  // The three flags default to false and are filled by position: wrongRowDigest, stop,
  // tokenExpired. A row ending in "false, false, true" therefore expects the expiry message, and
  // "false, true" is the stop case.
  struct Case {
    const char* name;
    Kind kind;
    CloudFault fault;
    bool wrongRowDigest = false;
    bool stop = false;
    bool tokenExpired = false;
  };
  CloudFault http500;
  http500.transport.status = 500;
  CloudFault cut;
  cut.transport.closeAfterBytes = 10;
  CloudFault dropped;
  dropped.transport.dropConnection = true;
  CloudFault wrongHeader;
  wrongHeader.wrongMd5 = true;
  CloudFault trickled;
  // Slow enough to be stopped midway: 2 MiB in pieces of 65536 bytes is 32 pieces, and at 40 ms
  // each that takes about 1.3 seconds.
  trickled.transport.trickleBytes = 65536;
  trickled.transport.trickleIntervalMs = 40;
  const Case cases[] = {
      {"thumbnail: 401", Kind::Thumb, Refusal(401), false, false, true},
      {"thumbnail: 20005", Kind::Thumb, Refusal(20005), false, false, true},
      {"thumbnail: HTTP 500", Kind::Thumb, http500},
      {"thumbnail: a cut body", Kind::Thumb, cut},
      {"thumbnail: a dropped connection", Kind::Thumb, dropped},
      {"thumbnail: a wrong x-yun-md5", Kind::Thumb, wrongHeader},
      {"original: 401", Kind::Original, Refusal(401), false, false, true},
      {"original: 20005", Kind::Original, Refusal(20005), false, false, true},
      {"original: HTTP 500", Kind::Original, http500},
      {"original: a cut body", Kind::Original, cut},
      {"original: a dropped connection", Kind::Original, dropped},
      {"original: a digest that differs", Kind::Original, CloudFault(), true},
      {"original: a stop while it trickles", Kind::Original, trickled, false, true},
  };
  for (const auto& c : cases) {
    if (c.kind != only) continue;
    SCOPED_TRACE(c.name);
    CollectTokens();
    NextItemCase();
    const bool thumb = c.kind == Kind::Thumb;
    MakeReal();
    // A thumbnail is armed by schedule_task 5 and an original by original_task 1. Only one of them
    // is set, so the other kind of download does not run.
    auto row = AddItem(42, 2 * kMiB, thumb ? 5 : 0, thumb ? 0 : 1);
    // Kept for the recovery half, which needs the true digest after a case has overwritten it.
    const std::string good = row.md5;
    if (c.wrongRowDigest) {
      // Has the length of an MD5 digest but does not match the file. The cloud sends correct bytes
      // here, so only the comparison with the row can fail.
      row.md5 = std::string(32, '0');
      WriteRow(row);
    }
    const std::string target = thumb ? saveDir + "/thumb/00042.jpg" : Original();
    fs::create_directories(fs::path(target).parent_path());
    // Planted before the download, so that a failure which truncated, replaced or deleted the
    // target would be seen.
    testsupport::WriteFile(target, kOldCopy);
    album.SetFault(thumb ? std::string(paths::kThumbPrefix) : std::string(paths::kDownload), c.fault);

    if (c.stop) {
      ASSERT_TRUE(scheduler->StartThread());
      // The temporary file shows that the transfer has begun. Stopping earlier would test a
      // download that never started.
      ASSERT_TRUE(WaitUntil([&] { return !TempFiles().empty(); }, 10000));
      scheduler->StopDownloadThead();
      scheduler->StopDownload(true);
      scheduler->WaitForTheadTaskQuit();
      // Lowered only after the wait for the thread to quit, so the running transfer meets the
      // raised flag. Left raised, it would still stand when the recovery run starts.
      scheduler->StopDownload(false);
    } else {
      RunToEnd();
    }
    EXPECT_TRUE(KeepsOldCopy(target));
    EXPECT_TRUE(TempFiles().empty());
    // The task mark stays set, so the item is still due, and the failure is counted exactly once.
    EXPECT_EQ(Local(42, thumb ? "schedule_task, renew_times" : "original_task, renew_times"),
              thumb ? "5|1\n" : "1|1\n");
    if (c.tokenExpired) {
      EXPECT_EQ(WindowWith("TOKEN_EXPIRE").size(), 1u);
      if (thumb) {
        const auto progress = WindowWith("SYNC_PROCESS_NOTIFY");
        ASSERT_FALSE(progress.empty());
        // 22 is the length of the whole literal, which makes this a prefix test. A change to the
        // text needs a change to the number.
        EXPECT_EQ(progress.back().compare(0, 22, "SYNC_PROCESS_NOTIFY:4,"), 0) << progress.back();
      }
    }

    // The fault clears and the next sync pass resets the row: the file arrives whole.
    album.ClearFaults();
    CollectTokens();
    row.md5 = good;
    // Writes back the row as first built, with its task mark, its uncounted failures and the true
    // digest.
    WriteRow(row);
    MakeReal();
    RunToEnd();
    // The thumbnail's bytes are not the original's, so it has a digest of its own to compare with.
    EXPECT_EQ(albumtest::Md5sum(target), thumb ? ThumbMd5(row.metaId) : good);
    EXPECT_TRUE(TempFiles().empty());
  }
  // Gathers the tokens of the last case's recovery run, which no further round of the loop would
  // collect.
  CollectTokens();
  // With no token collected, the search below would pass without having looked for anything.
  ASSERT_FALSE(stsTokens.empty());
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(testsupport::HomeDir(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Matches "/log" anywhere in the path, so it takes in both files inside a log folder and files
    // whose own name starts that way.
    if (!it->is_regular_file() || it->path().string().find("/log") == std::string::npos) continue;
    const std::string text = testsupport::ReadFile(it->path().string());
    EXPECT_EQ(text.find(albumtest::kToken), std::string::npos) << it->path();
    for (const auto& token : stsTokens) EXPECT_EQ(text.find(token), std::string::npos) << it->path();
  }
}

TEST_F(DownloadFaults, ThumbnailStorageFaultsKeepTheOlderFileUntilTheFaultClears) { RunFaultTable(Kind::Thumb); }

TEST_F(DownloadFaults, OriginalStorageFaultsKeepTheOlderFileUntilTheFaultClears) { RunFaultTable(Kind::Original); }

TEST_F(DownloadFaults, StoredPathsOutsideTheItemFolderAreRefused) {
  struct Case {
    const char* name;
    Kind kind;
    // A std::string because one case holds a NUL. Its length of 15 is passed explicitly; built
    // from the bare literal, the path would end after "/a" and lose the part that climbs out.
    std::string stored;
  };
  const Case cases[] = {
      {"original: the parent", Kind::Original, "/.."},
      {"original: climbing out", Kind::Original, "/../../x.jpg"},
      {"original: climbing out without a slash", Kind::Original, "../../x.jpg"},
      {"original: a backslash", Kind::Original, "/a\\b.jpg"},
      {"original: a NUL", Kind::Original, std::string("/a\0/../../x.jpg", 15)},
      {"original: no leading slash", Kind::Original, "Camera/IMG_0001.jpg"},
      {"original: a folder name only", Kind::Original, "/Camera/"},
      {"thumbnail: climbing out", Kind::Thumb, "/thumb/../../00042.jpg"},
      {"thumbnail: no leading slash", Kind::Thumb, "thumb/00042.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextItemCase();
    MakeReal();
    const bool thumb = c.kind == Kind::Thumb;
    albumtest::ItemRow row;
    row.id = 42;
    // The item exists in the cloud with a matching digest, so the stored path is the only reason
    // left for the download to fail.
    row.metaId = Seed(3000, &row.md5);
    row.totalSize = 3000;
    row.scheduleTask = thumb ? 5 : 0;
    row.originalTask = thumb ? 0 : 1;
    if (thumb)
      row.thumbData = c.stored;
    else
      row.originalData = c.stored;
    WriteRow(row);
    RunToEnd();
    // The path is judged before any request: neither an original nor a thumbnail is asked for.
    EXPECT_EQ(Downloads() + ThumbRequests(), 0);
    EXPECT_EQ(Local(42, "renew_times"), "1\n");
    EXPECT_TRUE(albumtest::AlbumLogHas("refused the stored path of front_id[42]"));
    // Nothing was made or written: the album folder is as empty as the test's folder around it.
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) entries.push_back(e.path().string());
    EXPECT_EQ(entries, std::vector<std::string>({saveDir}));
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
