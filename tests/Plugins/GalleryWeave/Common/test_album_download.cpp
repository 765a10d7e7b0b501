// Originals and thumbnails from the stand-in's storage server: byte-exact against md5sum, whole
// or in 32 MiB ranges, the storage codes of single parts, the stop flag, and every failure
// keeping the old local copy.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/Encoding/PercentEncode.h"

#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"
#include "tests/support/ChildToFile.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;
namespace fs = std::filesystem;
namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;

constexpr std::uint64_t kMiB32 = 33554432ULL;
const char* const kOldCopy = "the good old copy";
const char* const kChildVariable = "ALBUM_DOWNLOAD_CHILD";

// Compared by size first, so a failure never prints a large file.
bool KeepsOldCopy(const std::string& path) {
  // The error_code overload keeps a missing file from throwing: it returns the largest value,
  // which differs from the 17 bytes of the old copy, so the answer is false.
  std::error_code ec;
  return std::filesystem::file_size(path, ec) == std::string(kOldCopy).size() && testsupport::ReadFile(path) == kOldCopy;
}

class AlbumDownload : public AlbumClientTest {
 protected:
  void SetUp() override {
    AlbumClientTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be tested
    // here before the client is used.
    if (HasFatalFailure()) return;
    REQUIRE_PROGRAM("md5sum");
    // Each download sends the client's STS token to the storage, so one must be there before a
    // test body starts.
    ASSERT_EQ(client->SetStsTokenBean(false), 0);
    finalPath = files + "/item.bin";
    tempPath = files + "/item.bin.tmp";
  }
  // Seeds an item; its stand-in file's md5sum digest.
  std::string Seed(std::uint64_t size, std::string& metaId, std::uint64_t seed = 3) {
    metaId = SeedItem(static_cast<int64_t>(size), seed);
    return Md5sum(album.ItemFile(kOpenId, metaId));
  }
  // The caller states the size, and the client picks between one whole request and ranges by it;
  // it must match the seeded item.
  bool Download(const std::string& metaId, const std::string& md5, std::uint64_t size) {
    return client->DownloadFile(album.StorageUrl(), 0, metaId, 0, finalPath, tempPath, md5, size);
  }
  // One entry per storage request in order of arrival; an empty entry is a request that named no
  // range.
  std::vector<std::string> Ranges() {
    std::vector<std::string> out;
    for (const auto& r : album.RequestsTo(paths::kDownload)) out.push_back(r.Header("Range"));
    return out;
  }
  void PutOldCopy() { testsupport::WriteFile(finalPath, kOldCopy); }

  std::string finalPath;
  // Receives the bytes while a download runs; the final path changes only once the download has
  // passed its check.
  std::string tempPath;
};

TEST_F(AlbumDownload, SizesAroundTheLimitComeWholeOrInTheirRanges) {
  struct Case {
    std::uint64_t size;
    std::vector<std::string> ranges;
  };
  // The limit is 104857600 bytes: one byte less is fetched whole. At the limit three full parts of
  // 33554432 bytes reach offset 100663296, and the fourth carries the remaining 4194304. 134217728
  // is exactly four full parts, so no empty fifth request may follow.
  const Case cases[] = {
      {104857599ULL, {""}},
      {104857600ULL, {"bytes=0-33554431", "bytes=33554432-67108863", "bytes=67108864-100663295",
                      "bytes=100663296-104857599"}},
      {134217728ULL, {"bytes=0-33554431", "bytes=33554432-67108863", "bytes=67108864-100663295",
                      "bytes=100663296-134217727"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string metaId;
    const std::string md5 = Seed(c.size, metaId);
    // Success has to overwrite an existing file, not just create a missing one.
    PutOldCopy();
    album.ClearRequests();
    ASSERT_TRUE(Download(metaId, md5, c.size));
    EXPECT_EQ(Md5sum(finalPath), md5);
    EXPECT_EQ(fs::file_size(finalPath), c.size);
    EXPECT_FALSE(fs::exists(tempPath));
    EXPECT_EQ(Ranges(), c.ranges);
    const auto request = album.RequestsTo(paths::kDownload).front();
    EXPECT_EQ(request.Header("x-yun-metaid"), metaId);
    EXPECT_EQ(request.Header("x-yun-mode"), "0");
    EXPECT_EQ(request.Header("x-yun-ststoken"), client->GetStsTokenText());
    EXPECT_EQ(request.Header("token"), kToken);
    EXPECT_EQ(request.Header("Content-Type"), "application/octet-stream;charset=UTF-8");
    EXPECT_EQ(client->GetServerCode(), 0);
    fs::remove(album.ItemFile(kOpenId, metaId));  // the spool holds no more than one at a time
  }
}

TEST_F(AlbumDownload, StorageCodesOfTheSecondPart) {
  std::string metaId;
  const std::uint64_t size = 104857600ULL;
  const std::string md5 = Seed(size, metaId);
  struct Case {
    const char* code;
    bool ok;
    std::size_t requests;
    int lastCode;
    int notices;
    std::size_t stsFetches;
  };
  // The item has four parts and the second gets the code. Ending there makes 2 requests and going
  // on makes 4. For 20006 the order is part 1, part 2 refused, part 2 again, parts 3 and 4, which
  // makes 5. Where the download goes on, the last code is 0 because later parts overwrite it.
  const Case cases[] = {
      {"10002", false, 2, 10002, 0, 0},  // ends the download
      {"26004", false, 2, 26004, 0, 0},
      {"401", true, 4, 0, 1, 0},         // a notice, then the next part
      {"20005", true, 4, 0, 1, 0},
      {"20006", true, 5, 0, 0, 1},       // a new STS token and the part once more
      {"12345", true, 4, 0, 0, 0},       // any other code: go on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    PutOldCopy();
    CloudFault f;
    f.codeHeader = c.code;
    // Lets the first part through, so the code meets a download that already has bytes in the temp
    // file.
    f.skipRequests = 1;
    album.SetFault(paths::kDownload, f, 1);
    album.ClearRequests();
    host.Clear();
    // Taken before the download, because a 20006 replaces the client's token while it runs.
    const std::string stsBefore = client->GetStsTokenText();
    EXPECT_EQ(Download(metaId, md5, size), c.ok);
    EXPECT_EQ(album.RequestsTo(paths::kDownload).size(), c.requests);
    EXPECT_EQ(client->GetServerCode(), c.lastCode);
    EXPECT_EQ(TokenExpires(), c.notices);
    EXPECT_EQ(album.RequestsTo(paths::kStsToken).size(), c.stsFetches);
    if (c.ok) {
      // A repeated part has to take the place of the refused one: appending it would leave the
      // file too long and change the digest.
      EXPECT_EQ(Md5sum(finalPath), md5) << "byte-exact, also after a repeated part";
    } else {
      EXPECT_TRUE(KeepsOldCopy(finalPath));
    }
    if (c.stsFetches) {
      // Index 0 is the first part, 1 the refused second part and 2 its repetition, which must
      // carry the new token.
      auto gets = album.RequestsTo(paths::kDownload);
      EXPECT_EQ(gets[2].Header("Range"), "bytes=33554432-67108863") << "the same part again";
      EXPECT_NE(gets[2].Header("x-yun-ststoken"), stsBefore);
      EXPECT_EQ(gets[2].Header("x-yun-ststoken"), client->GetStsTokenText());
      EXPECT_TRUE(AlbumLogHas("reset token!!!"));
    }
  }
}

TEST_F(AlbumDownload, FailuresKeepTheOldCopy) {
  std::string metaId;
  const std::string md5 = Seed(3000000, metaId);
  // Sends 100000 of the 3000000 bytes and then closes the connection. The item is below the range
  // limit, so this hits the single whole-file request.
  auto cut = [] {
    CloudFault f;
    f.transport.closeAfterBytes = 100000;
    return f;
  }();
  struct Case {
    const char* name;
    std::string md5;
    CloudFault fault;
    bool faulted;
    int lastCode;
  };
  const Case cases[] = {
      {"wrong digest", "0123456789abcdef0123456789abcdef", CloudFault(), false, 0},
      {"no digest", "", CloudFault(), false, 0},
      {"cut body", md5, cut, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutOldCopy();
    // A marker no reply here produces: finding 0 afterwards shows that the download wrote the code
    // itself, even though it failed.
    client->SetServerCode(77);
    if (c.faulted) album.SetFault(paths::kDownload, c.fault, 1);
    EXPECT_FALSE(Download(metaId, c.md5, 3000000));
    EXPECT_TRUE(KeepsOldCopy(finalPath));
    EXPECT_EQ(client->GetServerCode(), c.lastCode) << "the whole file's code is read, never an older one";
  }
  // A refused STS token: the refusal's body fails the check and its code is left for the caller.
  album.ExpireStsTokens();
  client->SetServerCode(77);
  EXPECT_FALSE(Download(metaId, md5, 3000000));
  EXPECT_TRUE(KeepsOldCopy(finalPath));
  EXPECT_EQ(client->GetServerCode(), 20006);
  // The downloads below must succeed, so the expired token is replaced first; without it they
  // would fail for the wrong reason.
  ASSERT_EQ(client->SetStsTokenBean(true), 0);

  // An expected digest in upper case, and the crypto module's own in upper case, both match.
  std::string upperMd5 = md5;
  SystemTool::CommonTool::MakeUpper(upperMd5);
  EXPECT_TRUE(Download(metaId, upperMd5, 3000000));
  EXPECT_EQ(Md5sum(finalPath), md5);
  ::setenv("OLMAR_CIPHER_UPPER_DIGESTS", "1", 1);
  // The download just before left the right bytes at the final path. Without the old copy the
  // digest check below would pass even if this download wrote nothing.
  PutOldCopy();
  // The result is kept so that the environment variable is removed before anything is checked.
  const bool upper = Download(metaId, md5, 3000000);
  ::unsetenv("OLMAR_CIPHER_UPPER_DIGESTS");
  EXPECT_TRUE(upper);
  EXPECT_EQ(Md5sum(finalPath), md5);
}

TEST_F(AlbumDownload, StopFlagFromAnotherThreadEndsTheDownload) {
  std::string metaId;
  // Four full parts, so that a download that ignored the flag would show up as more than one
  // request.
  const std::uint64_t size = 4 * kMiB32;
  const std::string md5 = Seed(size, metaId);
  PutOldCopy();
  CloudFault slow;
  // 1 MiB every 20 ms spreads the first 32 MiB part over 32 steps, which leaves time to set the
  // flag while its body is still arriving.
  slow.transport.trickleBytes = 1 << 20;
  slow.transport.trickleIntervalMs = 20;
  album.SetFault(paths::kDownload, slow, 1);
  std::thread stopper([&] {
    // Bytes in the temp file prove that the body is being received; a flag set earlier would not
    // test a stop in the middle of a part.
    WaitUntil([&] { return fs::exists(tempPath) && fs::file_size(tempPath) > 0; }, 10000);
    client->StopDownload(true);
  });
  // Must not be a fatal assertion: returning before the join would destroy a running thread object
  // and terminate the process.
  EXPECT_FALSE(Download(metaId, md5, size));
  stopper.join();
  EXPECT_TRUE(client->IsStopDownload());
  EXPECT_EQ(album.RequestsTo(paths::kDownload).size(), 1u) << "no further part";
  EXPECT_TRUE(AlbumLogHas("stop 2 download [" + tempPath + "]"));
  EXPECT_TRUE(KeepsOldCopy(finalPath));

  // Cleared, the next download runs.
  client->StopDownload(false);
  // The flag is still set after the download it ended, so the caller has to clear it before the
  // next one.
  EXPECT_TRUE(Download(metaId, md5, size));
  EXPECT_EQ(Md5sum(finalPath), md5);
}

// The child: downloads slowly into the paths it is given until it is killed.
TEST_F(AlbumDownload, ChildKilledMidDownloadKeepsTheOldCopy) {
  // The same test body serves both processes, and the variable tells the child which role it has.
  // It makes no checks, since the parent kills it and looks at the files.
  if (const char* childArgs = std::getenv(kChildVariable)) {
    // "<storage url> <metaId> <md5> <final> <temp>"
    std::istringstream in(childArgs);
    // The values are split at white space, so none of the five may contain a space.
    std::string url, meta, md5, fin, tmp;
    in >> url >> meta >> md5 >> fin >> tmp;
    client->m_serverUrl = url.substr(0, url.size() - std::string("/astore").size());
    client->SetStsTokenBean(true);
    client->DownloadFile(url, 0, meta, 0, fin, tmp, md5, 3000000);
    return;
  }
  std::string metaId;
  const std::string md5 = Seed(3000000, metaId);
  PutOldCopy();
  CloudFault slow;
  // 3000000 bytes in steps of 65536 take 46 steps, over two seconds at 50 ms each, so the kill
  // lands before the end.
  slow.transport.trickleBytes = 65536;
  slow.transport.trickleIntervalMs = 50;
  album.SetFault(paths::kDownload, slow, 1);
  // The child signs in as the same account on the same stand-in.
  const std::string childArgs = album.StorageUrl() + " " + metaId + " " + md5 + " " + finalPath + " " + tempPath;
  ::setenv(kChildVariable, childArgs.c_str(), 1);
  testsupport::ChildToFile child;
  // Kept in a variable so that the environment is restored before the fatal check can leave the
  // test.
  const bool started =
      child.Start({testsupport::BinDir() + testsupport::SelfName(),
                   "--gtest_filter=AlbumDownload.ChildKilledMidDownloadKeepsTheOldCopy"},
                  files + "/child.out");
  ::unsetenv(kChildVariable);
  ASSERT_TRUE(started);
  // Not fatal, so that the child is killed and waited for even when no byte arrived in time.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(tempPath) && fs::file_size(tempPath) > 0; }, 10000));
  ::kill(child.pid, SIGKILL);
  child.Wait(5000);
  EXPECT_TRUE(KeepsOldCopy(finalPath));
  // A partial temp file shows that the kill came during the transfer and not after it.
  EXPECT_LT(fs::file_size(tempPath), 3000000u);
}

TEST_F(AlbumDownload, ThumbnailsAreCheckedByTheStorageDigest) {
  const std::string metaId = SeedItem(1000);
  const std::string thumbFinal = files + "/thumb.jpg";
  const std::string thumbTemp = files + "/thumb.jpg.tmp";
  // The caller passes no digest here; the thumbnail is checked against the one the storage sends
  // with it.
  auto thumb = [&](const std::string& key) {
    return client->DownloadThumb(album.StorageUrl(), key, 640, 480, 0, thumbFinal, thumbTemp);
  };
  ASSERT_TRUE(thumb(metaId));
  EXPECT_EQ(testsupport::ReadFile(thumbFinal), "thumb " + metaId + " 640x480 mode 0");
  EXPECT_FALSE(fs::exists(thumbTemp));
  auto gets = album.Requests();
  ASSERT_FALSE(gets.empty());
  const auto& get = gets.back();
  EXPECT_EQ(get.path, std::string(paths::kThumbPrefix) + metaId + "/w640h480");
  EXPECT_EQ(get.QueryValue("stsToken"), client->GetStsTokenText());
  EXPECT_EQ(get.QueryValue("mode"), "0");
  EXPECT_EQ(get.Header("x-yun-ststoken"), "") << "the STS token travels in the query";

  struct Case {
    const char* name;
    std::string key;
    CloudFault fault;
    bool faulted;
    int notices;
    int lastCode;
  };
  CloudFault expired;
  expired.codeHeader = "20005";
  CloudFault wrong;
  wrong.wrongMd5 = true;
  // Unlike a part of a ranged original, a thumbnail answered with 20005 fails as well as raising
  // the notice.
  const Case cases[] = {
      {"20005", metaId, expired, true, 1, 20005},
      {"wrong digest", metaId, wrong, true, 0, 0},
      // A slash stays inside the one path segment: the storage knows no such key.
      {"key with a slash", metaId + "/w1h1", CloudFault(), false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(thumbFinal, kOldCopy);
    host.Clear();
    if (c.faulted) album.SetFault(std::string(paths::kThumbPrefix), c.fault, 1);
    EXPECT_FALSE(thumb(c.key));
    EXPECT_TRUE(KeepsOldCopy(thumbFinal));
    EXPECT_EQ(TokenExpires(), c.notices);
    // A zero in the table means the server code is not checked for that case.
    if (c.lastCode) {
      EXPECT_EQ(client->GetServerCode(), c.lastCode);
    }
  }
  EXPECT_TRUE(AlbumLogHas("nCode:20005"));
  // The last request is the slash case's, the last row of the table.
  auto last = album.Requests().back();
  EXPECT_EQ(last.path, std::string(paths::kThumbPrefix) + SystemTool::Encoding::PercentEncode(metaId + "/w1h1") +
                           "/w640h480");
  // The storage's digest in upper case must match too, so the comparison ignores case.
  CloudFault upper;
  upper.upperDigests = true;
  album.SetFault(std::string(paths::kThumbPrefix), upper, 1);
  EXPECT_TRUE(thumb(metaId));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
