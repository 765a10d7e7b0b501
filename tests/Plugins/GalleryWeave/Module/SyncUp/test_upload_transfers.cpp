// The three transfers after a preUpload against the stand-in's storage: thumbnail, whole file and
// parts, the STS renewal, the confirmations, and the ends of a transfer in parts.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/Plugins/GalleryWeave/support/UploadFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using AlbumSpace::stPreUploadReq;
using AlbumSpace::stPreUploadResp;
using standin::cloud::CloudFault;

CloudFault Code(int code) {
  CloudFault f;
  f.replaceEnvelope = true;
  f.envelopeCode = code;
  f.envelopeMsg = "scripted";
  return f;
}

class UploadTransfers : public albumtest::UploadTest {
 protected:
  // The token is fetched here so that the transfers start with one. A failed ASSERT in SetUp keeps
  // the test body from running, so no transfer is tried without it.
  void SetUp() override {
    UploadTest::SetUp();
    if (HasFatalFailure()) return;
    album.SetThumbNeeded(true);
    ASSERT_EQ(client->SetStsTokenBean(false), 0);
  }
  // A local file and its preUpload.
  stPreUploadResp Announce(const std::string& name, std::size_t size, unsigned seed) {
    const std::string path = files + "/" + name;
    testsupport::WriteFile(path, albumtest::RandomBytes(size, seed));
    stPreUploadReq req;
    req.fileName = name;
    // Size and digest come from the file just written, so the plan in the reply fits it. Tests
    // that need a mismatch change the file or the reply afterwards.
    req.fileSize = static_cast<std::int64_t>(size);
    req.checkSum = albumtest::Md5sum(path);
    req.checkSumVersion = "1";
    req.mediaType = 1;
    stPreUploadResp resp;
    std::string data;
    // An ASSERT cannot stand in a function that returns a value. A refused preUpload is therefore
    // only recorded as a failure, and the caller still gets a reply; several tests check its
    // partsCount before going on.
    EXPECT_TRUE(client->PreUploadReqFromData(req, resp, data)) << data;
    return resp;
  }
  std::string PathOf(const std::string& name) { return files + "/" + name; }
  // md5sum of bytes [offset, offset + length) of a file.
  std::string PartMd5(const std::string& path, std::size_t offset, std::size_t length) {
    // One scratch file, overwritten by each call. A length that runs past the end is shortened by
    // substr, but an offset past the end throws.
    const std::string part = files + "/part.bin";
    testsupport::WriteFile(part, testsupport::ReadFile(path).substr(offset, length));
    return albumtest::Md5sum(part);
  }
  bool Stored(const stPreUploadResp& pre, const std::string& name) {
    const std::string metaId = pre.dataMetaId;
    // Without an item there is no file to digest, so this is answered first. Otherwise the stored
    // bytes and the local file are compared by digest.
    if (album.Item(albumtest::kOpenId, metaId).isNull()) return false;
    return albumtest::Md5sum(album.ItemFile(albumtest::kOpenId, metaId)) == albumtest::Md5sum(PathOf(name));
  }
  // Keeps the order of sending and the repeats, so a part sent again after a renewal shows up as
  // its index twice.
  std::vector<std::string> PartIndexes() {
    std::vector<std::string> out;
    for (const auto& r : album.RequestsTo(paths::kRangeUpload)) out.push_back(r.Header("x-yun-partidx"));
    return out;
  }
};

TEST_F(UploadTransfers, Thumbnail) {
  const stPreUploadResp pre = Announce("t.jpg", 500, 1);
  const std::string thumb = PathOf("thumb.jpg");
  testsupport::WriteFile(thumb, "a small thumbnail");
  const std::string thumbMd5 = albumtest::Md5sum(thumb);
  struct Case {
    const char* name;
    int faults;  // requests answered 20006 by a refused STS token (0 to 2)
    bool result;
    std::size_t requests;
    std::size_t renewals;
  };
  // A refusal costs one renewal and one repeat, no more: after the second refusal the call gives
  // up, which makes 2 requests and 1 renewal in both the second and the third case.
  const Case cases[] = {
      {"stored at once", 0, true, 1, 0},
      {"20006 then stored", 1, true, 2, 1},
      {"20006 twice", 2, false, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    album.ClearRequests();
    // Expired tokens are cured by the renewal, so the repeat passes. The scripted fault below
    // refuses whatever token is sent, which is how the second refusal is produced.
    if (c.faults == 1) album.ExpireStsTokens();
    if (c.faults == 2) album.SetFault(paths::kThumbUpload, Code(AlbumSpace::SyncUp::kCodeStsRefused), 2);
    // A marker the cloud would not report, so an untouched version can be told from one that was
    // written.
    std::int64_t version = -5;
    EXPECT_EQ(up.UploadThumbToSever(client.get(), thumb, pre.dataMetaId, pre.uploadUrl, version), c.result);
    EXPECT_EQ(Count(paths::kThumbUpload), c.requests);
    EXPECT_EQ(Count(paths::kStsToken), c.renewals);
    if (c.result) {
      EXPECT_EQ(version, 0);  // the stand-in's version of a thumbnail under way
    }
    const auto sent = album.RequestsTo(paths::kThumbUpload);
    ASSERT_FALSE(sent.empty());
    // The last request is looked at, so after a renewal it is the repeat that must carry the
    // digest.
    EXPECT_EQ(sent.back().Header("x-yun-checksum"), thumbMd5);
    EXPECT_EQ(sent.back().Header("x-yum-checksum-version"), "2");
    album.ClearFaults();
  }

  // 25999: the confirmation decides, with the thumbnail's lower-case digest; no version.
  album.ClearRequests();
  CloudFault held;
  held.storeThenCode = AlbumSpace::SyncUp::kCodeAlreadyHeld;
  album.SetFault(paths::kThumbUpload, held, 1);
  ::setenv("OLMAR_CIPHER_UPPER_DIGESTS", "1", 1);
  std::int64_t version = -5;
  EXPECT_TRUE(up.UploadThumbToSever(client.get(), thumb, pre.dataMetaId, pre.uploadUrl, version));
  ::unsetenv("OLMAR_CIPHER_UPPER_DIGESTS");
  EXPECT_EQ(version, -5);
  const auto confirms = album.RequestsTo(paths::kConfirmUpload);
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0].json["partIdx"].asString(), "0");
  EXPECT_EQ(confirms[0].json["checkSumVersion"].asString(), "2");
  EXPECT_TRUE(confirms[0].json["thumbnail"].asBool());
  EXPECT_EQ(confirms[0].json["checkSum"].asString(), thumbMd5);
}

TEST_F(UploadTransfers, WholeFile) {
  // Stored whole, its version reported.
  const stPreUploadResp pre = Announce("w.jpg", 700, 2);
  ASSERT_EQ(pre.partsCount, 1);
  std::int64_t version = 0;
  // The transfer gets a working copy, so pre keeps the announced values for the checks after the
  // call.
  stPreUploadResp reply = pre;
  EXPECT_TRUE(up.UploadNormalToServer(client.get(), PathOf("w.jpg"), reply, version));
  EXPECT_TRUE(Stored(pre, "w.jpg"));
  EXPECT_EQ(version, album.Item(albumtest::kOpenId, pre.dataMetaId)["version"].asInt64());
  EXPECT_TRUE(album.RequestsTo(paths::kConfirmUpload).empty());

  // 25999: the confirmation carries the reply's checksum and version, thumbnail false.
  const stPreUploadResp held = Announce("h.jpg", 800, 3);
  album.ClearRequests();
  CloudFault f;
  f.storeThenCode = AlbumSpace::SyncUp::kCodeAlreadyHeld;
  album.SetFault(paths::kUpload, f, 1);
  reply = held;
  version = -5;
  EXPECT_TRUE(up.UploadNormalToServer(client.get(), PathOf("h.jpg"), reply, version));
  EXPECT_EQ(version, -5);
  const auto confirms = album.RequestsTo(paths::kConfirmUpload);
  ASSERT_EQ(confirms.size(), 1u);
  // Compared with the announced reply, not with the copy that was handed to the transfer.
  EXPECT_EQ(confirms[0].json["checkSum"].asString(), held.singleFilePartCheckSum);
  EXPECT_EQ(confirms[0].json["checkSumVersion"].asString(), held.checkSumVersion);
  EXPECT_FALSE(confirms[0].json["thumbnail"].asBool());
  EXPECT_TRUE(Stored(held, "h.jpg"));

  // 20006 once: one renewal, the same request again.
  const stPreUploadResp renewed = Announce("r.jpg", 600, 4);
  album.ClearRequests();
  album.ExpireStsTokens();
  reply = renewed;
  EXPECT_TRUE(up.UploadNormalToServer(client.get(), PathOf("r.jpg"), reply, version));
  EXPECT_EQ(Count(paths::kUpload), 2u);
  EXPECT_EQ(Count(paths::kStsToken), 1u);
  EXPECT_TRUE(Stored(renewed, "r.jpg"));
}

TEST_F(UploadTransfers, PartsInOrderWithTheirChecksums) {
  const std::string name = "p.jpg";
  const stPreUploadResp pre = Announce(name, 2500, 5);
  // 2500 bytes at 1000 per part; the ranges checked below depend on this plan.
  ASSERT_EQ(pre.partsCount, 3);
  album.ClearRequests();
  std::int64_t version = 0;
  stPreUploadResp reply = pre;
  EXPECT_TRUE(up.UploadRangeToServer(client.get(), PathOf(name), reply, version));
  EXPECT_EQ(PartIndexes(), (std::vector<std::string>{"0", "1", "2"}));
  const auto confirms = album.RequestsTo(paths::kConfirmRangeUpload);
  ASSERT_EQ(confirms.size(), 1u);
  const Json::Value& list = confirms[0].json["checkSumList"];
  ASSERT_EQ(list.size(), 3u);
  // The list follows the order of the parts: bytes 0 to 999, 1000 to 1999, and the short rest 2000
  // to 2499. The digest of the whole file travels beside it.
  EXPECT_EQ(list[0].asString(), PartMd5(PathOf(name), 0, 1000));
  EXPECT_EQ(list[1].asString(), PartMd5(PathOf(name), 1000, 1000));
  EXPECT_EQ(list[2].asString(), PartMd5(PathOf(name), 2000, 500));
  EXPECT_EQ(confirms[0].json["singlePartCheckSum"].asString(), pre.singleFilePartCheckSum);
  EXPECT_TRUE(Stored(pre, name));
  EXPECT_EQ(version, album.Item(albumtest::kOpenId, pre.dataMetaId)["version"].asInt64());
}

TEST_F(UploadTransfers, PartFaults) {
  struct Case {
    const char* name;
    const char* path;   // where the fault goes
    CloudFault fault;
    int skip;           // requests of that path before the fault
    int times;
    bool result;
    std::vector<std::string> parts;  // x-yun-partidx of the part requests, in order
    std::size_t confirms;            // range confirmations
    std::size_t renewals;
  };
  CloudFault cut;
  cut.transport.closeAfterBytes = 5;
  CloudFault pending;
  pending.storeThenCode = AlbumSpace::SyncUp::kCodePartsPending;
  CloudFault held;
  held.storeThenCode = AlbumSpace::SyncUp::kCodeAlreadyHeld;
  // With one request let through, the fault meets index 1. A single 20006 gives 0, 1, 1, 2 with
  // one renewal; a second one ends the transfer after 0, 1, 1. A cut answer is not sent again.
  // 26004 on the last part still leads to the range confirmation, while 25999 asks for the
  // confirmation of that part first, and its refusal ends the transfer before the range is
  // confirmed.
  const Case cases[] = {
      {"20006 on the middle part, then stored", paths::kRangeUpload, Code(20006), 1, 1, true,
       {"0", "1", "1", "2"}, 1, 1},
      {"20006 twice on the middle part", paths::kRangeUpload, Code(20006), 1, 2, false, {"0", "1", "1"}, 0, 1},
      {"the middle part's answer cut", paths::kRangeUpload, cut, 1, 1, false, {"0", "1"}, 0, 0},
      {"26004 from the last part", paths::kRangeUpload, pending, 2, 1, true, {"0", "1", "2"}, 1, 0},
      {"25999 on the last part, its confirmation refused", paths::kRangeUpload, held, 2, 1, false,
       {"0", "1", "2"}, 0, 0},
  };
  unsigned seed = 10;
  // Taken by value because the number of requests to skip is written into the fault below.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "f" + std::to_string(seed) + ".jpg";
    const stPreUploadResp pre = Announce(name, 2500, seed++);
    ASSERT_EQ(pre.partsCount, 3);
    album.ClearRequests();
    c.fault.skipRequests = c.skip;
    album.SetFault(c.path, c.fault, c.times);
    // The held code alone leads to a confirmation that may succeed. This second fault refuses it,
    // so the case ends as a failure.
    if (c.fault.storeThenCode == AlbumSpace::SyncUp::kCodeAlreadyHeld)
      album.SetFault(paths::kConfirmUpload, Code(500), 1);
    std::int64_t version = 0;
    stPreUploadResp reply = pre;
    EXPECT_EQ(up.UploadRangeToServer(client.get(), PathOf(name), reply, version), c.result);
    EXPECT_EQ(PartIndexes(), c.parts);
    EXPECT_EQ(Count(paths::kConfirmRangeUpload), c.confirms);
    EXPECT_EQ(Count(paths::kStsToken), c.renewals);
    // The same flag serves both checks: a transfer that reports failure must not leave the
    // finished picture in the cloud.
    EXPECT_EQ(Stored(pre, name), c.result);
    album.ClearFaults();
  }
}

TEST_F(UploadTransfers, EndsBeforeAPartIsSent) {
  // A file cut after its preUpload: the empty second part is refused, nothing is confirmed.
  const stPreUploadResp cut = Announce("cut.jpg", 2500, 20);
  // The plan still says three parts. Part 0 takes all 1000 bytes that are left, part 1 starts at
  // the end and is sent empty, and its refusal keeps part 2 from being sent.
  std::filesystem::resize_file(PathOf("cut.jpg"), 1000);
  album.ClearRequests();
  std::int64_t version = 0;
  stPreUploadResp reply = cut;
  EXPECT_FALSE(up.UploadRangeToServer(client.get(), PathOf("cut.jpg"), reply, version));
  EXPECT_EQ(PartIndexes(), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(Count(paths::kConfirmRangeUpload), 0u);
  // A file gone after its preUpload: -100 from the first part, no request.
  const stPreUploadResp gone = Announce("gone.jpg", 2500, 23);
  std::filesystem::remove(PathOf("gone.jpg"));
  album.ClearRequests();
  reply = gone;
  EXPECT_FALSE(up.UploadRangeToServer(client.get(), PathOf("gone.jpg"), reply, version));
  EXPECT_TRUE(album.Requests().empty());
  EXPECT_TRUE(albumtest::AlbumLogHas("[3][0][" + PathOf("gone.jpg") + "]"));

  // The stop flag before the first part: both stop texts, no request.
  const stPreUploadResp stopped = Announce("s.jpg", 2500, 21);
  album.ClearRequests();
  client->StopDownload(true);
  reply = stopped;
  EXPECT_FALSE(up.UploadRangeToServer(client.get(), PathOf("s.jpg"), reply, version));
  // The flag stays set in the client until it is cleared. Left on, it could end the plan cases
  // below for the wrong reason.
  client->StopDownload(false);
  EXPECT_TRUE(album.Requests().empty());
  EXPECT_TRUE(albumtest::AlbumLogHas("stop 1 [3][0][" + PathOf("s.jpg") + "]"));
  EXPECT_TRUE(albumtest::AlbumLogHas("stop 2 [" + PathOf("s.jpg") + "]"));

  // A plan that does not cover the file: nothing is read or sent.
  const stPreUploadResp plan = Announce("plan.jpg", 2500, 22);
  struct Case {
    const char* name;
    std::int64_t partSize;
    int partsCount;
  };
  // The plan has to reach the end of 2500 bytes, and its last part has to start before it. Three
  // parts of 500 end at 1500; a fourth part of 1000 would start at 3000. INT64_MAX / 2 times 3
  // does not fit in 64 bits, so the product cannot be relied on to judge that plan.
  const Case cases[] = {
      {"part size 0", 0, 3},
      {"negative part size", -1000, 3},
      {"parts end before the file's end", 500, 3},
      {"a part wholly beyond the end", 1000, 4},
      {"a part count that would wrap", INT64_MAX / 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    album.ClearRequests();
    // Starts again from the announced reply, so that each case differs from a good plan in its
    // part size and count alone.
    reply = plan;
    reply.partSize = c.partSize;
    reply.partsCount = c.partsCount;
    EXPECT_FALSE(up.UploadRangeToServer(client.get(), PathOf("plan.jpg"), reply, version));
    EXPECT_TRUE(album.Requests().empty());
  }
  // An empty request list could have other causes; the log text shows that the plan check ended a
  // transfer.
  EXPECT_TRUE(albumtest::AlbumLogHas("plan does not cover the file"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
