// Uploads to the stand-in album cloud in the order the album transfers use the client: the
// thumbnail, the whole file, every part, the renewal on 20006, the confirmations, the abort, and
// every failure with its result.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/UploadPlanBuffer.h"
#include "outside/cloud/CloudJson.h"
#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;
namespace paths = standin::cloud::albumpaths;
using AlbumSpace::AlbumHttpReq;
using AlbumSpace::stPreUploadReq;
using AlbumSpace::stPreUploadResp;
using standin::cloud::CloudFault;

// The part size given to the cloud in SetUp: a 700-byte file is one part, while 2500 bytes make
// three parts of 1000, 1000 and 500.
constexpr int64_t kPart = 1000;

// Each test first calls Announce, which writes a random file and registers it, then passes the
// returned reply to the whole-file, thumbnail or part calls. The reply carries the upload URL, the
// item id and the part layout.
class AlbumUpload : public AlbumClientTest {
 protected:
  void SetUp() override {
    AlbumClientTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before album and client are used.
    if (HasFatalFailure()) return;
    REQUIRE_PROGRAM("md5sum");
    album.SetPartSize(kPart);
    album.SetThumbNeeded(true);
    // The uploads send this token in x-yun-ststoken, so without it no test could go on.
    ASSERT_EQ(client->SetStsTokenBean(false), 0);
  }
  // A local file and its pre-upload.
  stPreUploadResp Announce(const std::string& name, std::size_t size, unsigned seed) {
    const std::string path = files + "/" + name;
    // The file must be on disk before its digest is taken for the request. The fixed seed gives
    // each test a repeatable content.
    testsupport::WriteFile(path, RandomBytes(size, seed));
    stPreUploadReq req;
    req.fileName = name;
    req.fileSize = static_cast<std::int64_t>(size);
    req.checkSum = Md5sum(path);
    req.checkSumVersion = "1";
    req.mediaType = 1;
    stPreUploadResp resp;
    std::string data;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. Callers check the reply's fields themselves where they depend on them.
    EXPECT_TRUE(client->PreUploadReqFromData(req, resp, data)) << data;
    return resp;
  }
  std::string PathOf(const std::string& name) { return files + "/" + name; }
  // Sends one part with a plan built afresh for the call, taking the part size from the pre-upload
  // reply. The return value is RangeUploadReq's own result, and sum receives the part's digest,
  // which the range confirmation needs later.
  int Part(const stPreUploadResp& pre, const std::string& name, int index, std::string& sum) {
    stFileUploadInfo plan;
    // Declared after plan, so it is destroyed first, while the plan it refers to still exists.
    SystemTool::UploadPlanBuffer owned(plan);
    plan.bPart = true;
    plan.llPartSize = pre.partSize;
    plan.nPartIndex = index;
    std::string metaId = pre.dataMetaId;
    return client->RangeUploadReq(pre.uploadUrl, 0, metaId, index, sum, std::stoi(pre.checkSumVersion), 0,
                                  PathOf(name), &plan);
  }
  std::vector<standin::cloud::CloudRequest> Puts(const char* path) { return album.RequestsTo(path); }
};

TEST_F(AlbumUpload, ThumbnailAndWholeFileReachTheItem) {
  const stPreUploadResp pre = Announce("whole.jpg", 700, 1);
  ASSERT_TRUE(pre.needCreateThumb);
  ASSERT_EQ(pre.partsCount, 1);
  std::string metaId = pre.dataMetaId;
  const std::string thumb = PathOf("thumb.jpg");
  testsupport::WriteFile(thumb, "a small thumbnail");
  ::setenv("OLMAR_CIPHER_UPPER_DIGESTS", "1", 1);
  // With the variable set the digest comes back in upper case. The checks below show that the
  // caller's text stays that way while the header carries the lower-case form.
  std::string thumbSum = client->GetFileMd5(thumb);
  long long version = -7;
  const int thumbResult = client->ThumbUploadReq(pre.uploadUrl, 0, metaId, thumbSum, 2, 0, thumb, version);
  // A well-formed but wrong digest: the header check below passes only if FileUploadReq computes
  // its own from the file.
  std::string ignored = "0123456789abcdef0123456789abcdef";
  std::string checkVersion = "1";
  std::string path = PathOf("whole.jpg");
  client->UploadBegin(700);
  // Both results are kept and checked only once the variable is unset again, since an ASSERT that
  // returned early would leave it set for later tests in the process.
  const int wholeResult = client->FileUploadReq(pre.uploadUrl, 0, metaId, ignored, checkVersion, 0, path, version);
  ::unsetenv("OLMAR_CIPHER_UPPER_DIGESTS");
  // The expected text is md5sum's output turned to upper case in a copy, as MakeUpper changes its
  // argument in place.
  EXPECT_EQ(thumbSum, Md5sum(thumb).size() == 32 ? [&] {
    std::string up = Md5sum(thumb);
    SystemTool::CommonTool::MakeUpper(up);
    return up;
  }() : std::string()) << "GetFileMd5 gives the module's text unchanged";
  EXPECT_EQ(thumbResult, 0);
  ASSERT_EQ(wholeResult, 0);
  auto thumbPut = Puts(paths::kThumbUpload);
  ASSERT_EQ(thumbPut.size(), 1u);
  EXPECT_EQ(thumbPut[0].Header("x-yun-checksum"), Md5sum(thumb));
  EXPECT_EQ(thumbPut[0].Header("x-yum-checksum-version"), "2");
  EXPECT_EQ(thumbPut[0].Header("Content-Type"), "application/octet-stream;charset=UTF-8");
  auto put = Puts(paths::kUpload);
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].Header("x-yun-checksum"), Md5sum(path)) << "its own digest, not the caller's";
  EXPECT_EQ(put[0].Header("x-yum-checksum-version"), "1");
  EXPECT_EQ(put[0].Header("x-yun-ststoken"), client->GetStsTokenText());
  EXPECT_EQ(put[0].Header("x-yun-metaid"), metaId);
  EXPECT_EQ(put[0].Header("x-yun-mode"), "0");
  const Json::Value item = album.Item(kOpenId, metaId);
  ASSERT_FALSE(item.isNull());
  // The version started at -7, so equality with the stored item shows that it was taken from the
  // reply.
  EXPECT_EQ(version, item["version"].asInt64());
  EXPECT_EQ(Md5sum(album.ItemFile(kOpenId, metaId)), Md5sum(path));
}

// The client keeps its whole-file buffer between uploads: each upload must still send, and
// digest, only the bytes its own file holds now, and a file that cannot be read sends nothing.
TEST_F(AlbumUpload, WholeFileSendsAndDigestsOnlyItsOwnBytes) {
  struct Step {
    const char* name;
    const char* file;
    std::size_t size;  // 0: the file is gone
    unsigned seed;
    int result;
  };
  // The order matters, since each upload follows a larger or failed one: going from 900 bytes to
  // 300 would expose 600 old bytes, and going from 990 to 1 would expose 989. Every size stays
  // below kPart, so each file is a single part.
  const Step steps[] = {
      {"first file", "w.mp4", 900, 11, 0},
      {"gone", "w.mp4", 0, 0, AlbumHttpReq::kUploadPlanFailed},
      {"same path, fewer bytes", "w.mp4", 300, 12, 0},
      {"another file, more bytes", "v.mp4", 990, 13, 0},
      {"never written", "none.mp4", 0, 0, AlbumHttpReq::kUploadPlanFailed},
      {"same path again, one byte", "v.mp4", 1, 14, 0},
  };
  // Kept outside the loop so that the steps without a file reuse the previous step's valid URL and
  // item id. Their failure can then come only from the file.
  stPreUploadResp pre;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    std::string path = PathOf(s.file);
    if (s.size > 0) {
      pre = Announce(s.file, s.size, s.seed);
      ASSERT_EQ(pre.partsCount, 1);
    } else {
      // Removing a path that does not exist is no error, which the never-written file relies on.
      std::filesystem::remove(path);
    }
    // Cleared after Announce, so that the pre-upload request does not count in the checks below.
    album.ClearRequests();
    std::string metaId = pre.dataMetaId;
    std::string ignored = "0123456789abcdef0123456789abcdef";
    std::string checkVersion = "1";
    long long version = -4;
    client->UploadBegin(s.size);
    ASSERT_EQ(client->FileUploadReq(pre.uploadUrl, 0, metaId, ignored, checkVersion, 0, path, version), s.result);
    if (s.result != 0) {
      EXPECT_TRUE(album.Requests().empty());
      // A failed upload must leave the caller's version alone.
      EXPECT_EQ(version, -4);
      continue;
    }
    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_EQ(bytes.size(), s.size);
    auto put = Puts(paths::kUpload);
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].body, bytes);
    EXPECT_EQ(put[0].Header("x-yun-checksum"), Md5sum(path));
    // Only part uploads carry a length header, so a whole file must come without one.
    EXPECT_TRUE(put[0].Header("x-yun-length").empty());
    EXPECT_EQ(Md5sum(album.ItemFile(kOpenId, metaId)), Md5sum(path));
    EXPECT_EQ(version, album.Item(kOpenId, metaId)["version"].asInt64());
  }
}

TEST_F(AlbumUpload, PartsWithARenewalAndTheRangeConfirm) {
  const std::size_t size = 2500;  // no multiple of the part size
  const stPreUploadResp pre = Announce("big.mp4", size, 2);
  ASSERT_TRUE(pre.needAsPart);
  ASSERT_EQ(pre.partsCount, 3);
  const std::string bytes = testsupport::ReadFile(PathOf("big.mp4"));
  client->UploadBegin(size);
  std::vector<std::string> sums;
  for (int i = 0; i < pre.partsCount; ++i) {
    SCOPED_TRACE(i);
    // Expiring the tokens between parts 0 and 1 makes the first try of part 1 fail with the expiry
    // code, while part 0 is already stored.
    if (i == 1) album.ExpireStsTokens();
    std::string sum;
    int result = Part(pre, "big.mp4", i, sum);
    if (result == AlbumHttpReq::kCodeStsExpired) {
      EXPECT_EQ(i, 1);
      // The renewal must come before the repeat, which would otherwise carry the same expired
      // token.
      ASSERT_EQ(client->SetStsTokenBean(true), 0);
      result = Part(pre, "big.mp4", i, sum);
    }
    ASSERT_EQ(result, 0);
    // Reached once per part, after its repeat if there was one, so the list holds three digests in
    // part order although four requests were sent.
    sums.push_back(sum);
  }
  auto puts = Puts(paths::kRangeUpload);
  // Three parts and the one repeat: indexes 0, 1, 1, 2.
  ASSERT_EQ(puts.size(), 4u);
  const std::vector<std::string> lengths = {"1000", "1000", "1000", "500"};
  const std::vector<int> indexes = {0, 1, 1, 2};
  for (std::size_t n = 0; n < puts.size(); ++n) {
    const int index = indexes[n];
    EXPECT_EQ(puts[n].Header("x-yun-partidx"), std::to_string(index));
    EXPECT_EQ(puts[n].Header("x-yun-length"), lengths[n]);
    // substr stops at the end of the text, so index 2 starts at 2000 and yields the last 500
    // bytes.
    EXPECT_EQ(puts[n].Header("x-yun-checksum"), standin::cloud::Md5Hex(bytes.substr(index * kPart, kPart)));
  }
  EXPECT_NE(puts[2].Header("x-yun-ststoken"), puts[1].Header("x-yun-ststoken")) << "the repeat has the new token";
  // The refused try of part 1 must not count: the total is 2500, not 3500.
  EXPECT_EQ(client->UploadStats().finished, size);
  long long version = -1;
  ASSERT_TRUE(client->ConfirmRangeUploadReq(pre.dataMetaId, sums, pre.singleFilePartCheckSum, version));
  auto confirm = album.RequestsTo(paths::kConfirmRangeUpload);
  ASSERT_EQ(confirm.size(), 1u);
  EXPECT_EQ(confirm[0].json["checkSumList"].size(), 3u);
  EXPECT_EQ(version, album.Item(kOpenId, pre.dataMetaId)["version"].asInt64());
  EXPECT_EQ(Md5sum(album.ItemFile(kOpenId, pre.dataMetaId)), Md5sum(PathOf("big.mp4")));
  // With no part the list is left out.
  long long none = 5;
  // An unknown item with no parts fails, and none keeps its 5.
  EXPECT_FALSE(client->ConfirmRangeUploadReq("unknown", {}, "abc", none));
  EXPECT_FALSE(album.RequestsTo(paths::kConfirmRangeUpload).back().json.isMember("checkSumList"));
  EXPECT_EQ(none, 5);
}

TEST_F(AlbumUpload, StoredThenCodeIsAnsweredByConfirmation) {
  struct Case {
    const char* name;
    int code;
  };
  // 25999 after the thumbnail and the whole file: confirmUpload; 26004 after the last part: the range confirm.
  const stPreUploadResp pre = Announce("c.jpg", 800, 3);
  std::string metaId = pre.dataMetaId;
  const std::string thumb = PathOf("t.jpg");
  testsupport::WriteFile(thumb, "thumb bytes");
  CloudFault stored;
  stored.storeThenCode = 25999;
  // The last argument limits the fault to one request, so the confirmation and later uploads get
  // normal replies.
  album.SetFault(paths::kThumbUpload, stored, 1);
  std::string sum = client->GetFileMd5(thumb);
  long long version = -3;
  EXPECT_EQ(client->ThumbUploadReq(pre.uploadUrl, 0, metaId, sum, 2, 0, thumb, version), 25999);
  // The code is returned as the result, and the version is not touched although the bytes were
  // stored.
  EXPECT_EQ(version, -3);
  EXPECT_TRUE(client->ConfirmUploadReq(metaId, "0", sum, "2", true));
  album.SetFault(paths::kUpload, stored, 1);
  std::string path = PathOf("c.jpg");
  std::string v = "1";
  std::string whole = pre.singleFilePartCheckSum;
  EXPECT_EQ(client->FileUploadReq(pre.uploadUrl, 0, metaId, whole, v, 0, path, version), 25999);
  EXPECT_TRUE(client->ConfirmUploadReq(metaId, "0", pre.singleFilePartCheckSum, "1", false));
  auto confirms = album.RequestsTo(paths::kConfirmUpload);
  ASSERT_EQ(confirms.size(), 2u);
  // Compared as exact text: keys in alphabetical order, no spaces, partIdx as a string and
  // thumbnail as a real boolean.
  EXPECT_EQ(confirms[0].body, R"({"checkSum":")" + Md5sum(thumb) + R"(","checkSumVersion":"2","metaId":")" + metaId +
                                  R"(","partIdx":"0","thumbnail":true})");
  EXPECT_FALSE(album.Item(kOpenId, metaId).isNull());

  const stPreUploadResp big = Announce("d.mp4", 1500, 4);
  // Sized in advance so that each Part call writes its digest at its own index. With 1500 bytes
  // the parts are 1000 and 500.
  std::vector<std::string> sums(2);
  EXPECT_EQ(Part(big, "d.mp4", 0, sums[0]), 0);
  CloudFault pending;
  pending.storeThenCode = 26004;
  // Set only after part 0 has gone through, so that the fault meets the last part.
  album.SetFault(paths::kRangeUpload, pending, 1);
  EXPECT_EQ(Part(big, "d.mp4", 1, sums[1]), 26004);
  long long rangeVersion = 0;
  // Part 1's digest is used here although its upload returned 26004, so Part must fill it in on
  // that result too.
  EXPECT_TRUE(client->ConfirmRangeUploadReq(big.dataMetaId, sums, big.singleFilePartCheckSum, rangeVersion));
  EXPECT_GT(rangeVersion, 0);
  EXPECT_EQ(Md5sum(album.ItemFile(kOpenId, big.dataMetaId)), Md5sum(PathOf("d.mp4")));
}

TEST_F(AlbumUpload, FailuresGiveTheirResults) {
  const stPreUploadResp pre = Announce("f.mp4", 1500, 5);
  auto fault = [](auto set) {
    CloudFault f;
    set(f);
    return f;
  };
  struct Case {
    const char* name;
    CloudFault fault;
    bool faulted;
    std::string file;
    int result;
    int code;  // last server code afterwards (77 before)
    int notices;
  };
  // A file that cannot be read gives -100, a broken transfer or HTTP error -1, and a reply that is
  // not JSON -2. A code from the server is returned as it is, and here only 401 changes the stored
  // code and raises a notice.
  const Case cases[] = {
      {"unreadable path", CloudFault(), false, "missing.mp4", -100, 77, 0},
      {"HTTP 500", fault([](CloudFault& f) { f.transport.status = 500; }), true, "f.mp4", -1, 77, 0},
      {"cut body", fault([](CloudFault& f) { f.transport.closeAfterBytes = 3; }), true, "f.mp4", -1, 77, 0},
      {"dropped connection", fault([](CloudFault& f) { f.transport.dropConnection = true; }), true, "f.mp4", -1, 77,
       0},
      {"not JSON", fault([](CloudFault& f) { f.transport.malformedBody = true; }), true, "f.mp4", -2, 77, 0},
      {"401", fault([](CloudFault& f) {
         f.replaceEnvelope = true;
         f.envelopeCode = 401;
       }), true, "f.mp4", 401, 401, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.Clear();
    album.ClearRequests();
    client->SetServerCode(77);
    // Cleared again so that nothing SetServerCode itself reports to the host is counted among the
    // notices.
    host.Clear();
    // The unreadable file sets no fault, because it sends no request and the fault would wait for
    // the next case.
    if (c.faulted) album.SetFault(paths::kRangeUpload, c.fault, 1);
    std::string sum = "before";
    EXPECT_EQ(Part(pre, c.file, 1, sum), c.result);
    EXPECT_EQ(client->GetServerCode(), c.code);
    EXPECT_EQ(TokenExpires(), c.notices);
    if (c.result == -100) {
      EXPECT_TRUE(album.Requests().empty());
      EXPECT_EQ(sum, "before");
    } else {
      // Part 1 of the 1500-byte file is everything from offset 1000, which is 500 bytes.
      EXPECT_EQ(sum, standin::cloud::Md5Hex(testsupport::ReadFile(PathOf("f.mp4")).substr(1000)))
          << "the part's digest is set before anything is sent";
    }
  }
  // A thumbnail that cannot be read sends nothing.
  album.ClearRequests();
  std::string metaId = pre.dataMetaId;
  std::string sum = "x";
  long long version = 9;
  EXPECT_EQ(client->ThumbUploadReq(pre.uploadUrl, 0, metaId, sum, 2, 0, PathOf("none.jpg"), version), -100);
  EXPECT_EQ(version, 9);
  EXPECT_TRUE(album.Requests().empty());
}

TEST_F(AlbumUpload, StopFlagCancelsAPartThenTheDriverAborts) {
  const std::size_t size = 4 << 20;
  // Must come before Announce, as the pre-upload reply fixes the part size. The 4 MiB file
  // (4194304 bytes) is then one part.
  album.SetPartSize(static_cast<int64_t>(size));
  const stPreUploadResp pre = Announce("slow.mp4", size, 6);
  ASSERT_TRUE(album.UploadOpen(kOpenId, pre.dataMetaId));
  std::atomic<bool> started{false};
  CloudFault slow;
  slow.transport.delayMs = 10000;
  album.SetFault(paths::kRangeUpload, slow, 1);
  // Waits until the cloud has recorded the request and then sets the flag, so the cancel meets a
  // transfer under way. The ten-second delay of the reply leaves time for that.
  std::thread stopper([&] {
    WaitUntil([&] { return !album.RequestsTo(paths::kRangeUpload).empty(); }, 10000);
    client->StopDownload(true);
  });
  std::string sum;
  EXPECT_EQ(Part(pre, "slow.mp4", 0, sum), -1);
  // Joined before the flag is used again, and before the locals the thread captures by reference
  // go out of scope.
  stopper.join();
  // The flag cancels every request, the abort too: the driver lifts it for the abort.
  EXPECT_FALSE(client->AbortUploadReq(pre.dataMetaId));
  client->StopDownload(false);
  EXPECT_TRUE(client->AbortUploadReq(pre.dataMetaId));
  client->StopDownload(true);
  EXPECT_TRUE(AlbumLogHas(" [" + pre.dataMetaId + "] cancel success"));
  EXPECT_FALSE(album.UploadOpen(kOpenId, pre.dataMetaId));
  // Lifted for good here, or the aborts in the loop below would be cancelled too.
  client->StopDownload(false);

  // An abort without a detail map, or with another status, is still a success.
  for (const char* detail : {"", "OTHER"}) {
    CloudFault reply;
    reply.replaceEnvelope = true;
    if (*detail) reply.envelopeData["detailMap"]["m1"] = detail;
    album.SetFault(paths::kAbortUpload, reply, 1);
    EXPECT_TRUE(client->AbortUploadReq("m1"));
  }
}

TEST_F(AlbumUpload, PartProgressIsLogged) {
  if (!pSysLog) GTEST_SKIP() << "libLogKeep.dylib not built";
  // 50 << 20 is 52428800 bytes, which the log writes as 50.0M.
  const std::size_t size = 50u << 20;
  album.SetPartSize(static_cast<int64_t>(size));
  const stPreUploadResp pre = Announce("fifty.mp4", size, 7);
  client->UploadBegin(size);
  std::string sum;
  ASSERT_EQ(Part(pre, "fifty.mp4", 0, sum), 0);
  // Percent lines at steps of five or more, then the line that ends the file.
  EXPECT_TRUE(WaitUntil([] {
    const std::string log = AlbumLogText();
    return log.find("Upload total[50.0M] totalTime[") != std::string::npos ||
           log.find("Upload total[50.0M] 100% speed:[") != std::string::npos;
  }, 3000));
  const std::string log = AlbumLogText();
  // Neither the account token nor the upload token may appear in the log.
  EXPECT_EQ(log.find(kToken), std::string::npos);
  EXPECT_EQ(log.find(client->GetStsTokenText()), std::string::npos);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
