// The album cloud's upload road: pre-upload, the thumbnail, whole and part PUTs to the storage
// server, the confirmations, abort, quota, the STS checks and the answer knobs.
#include "tests/outside/cloud/album/AlbumTestClient.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;
using standin::cloud::Md5Hex;

// Small enough that bodies of a few kilobytes need several parts. The tests also cut their bytes
// at a literal 1000, so those places have to change together with this value.
constexpr int64_t kPart = 1000;

// Fixture for uploads. The usual order is PreUpload for the id and the plan, then a PUT of the
// whole body or one PutPart per part, then ConfirmRange for parts. ExpectRefusal checks the
// storage server's way of saying no.
class AlbumUploadTest : public AlbumTest {
 protected:
  void SetUp() override {
    AlbumTest::SetUp();
    REQUIRE_PROGRAM("md5sum");
    album.SetPartSize(kPart);
  }

  // Returns the whole envelope and checks only the HTTP status, because a refusal such as the
  // quota's also comes with 200. The caller has to look at the code.
  Json::Value PreUpload(const std::string& name, const std::string& bytes) {
    Http h = Call(std::string(kMeta) + "preUpload.do", PreUploadBody(name, bytes));
    EXPECT_EQ(h.status, 200);
    return h.json;
  }

  // Sends the slice that starts at index * kPart. substr cuts the last one short: of 2500 bytes,
  // index 2 gives 500. The length argument is there to declare a size that differs from the real
  // one; left empty, the true size is sent.
  Http PutPart(const std::string& metaId, const std::string& sts, const std::string& bytes, int index,
               const std::string& length = std::string()) {
    const std::string part = bytes.substr(static_cast<std::size_t>(index * kPart), kPart);
    return Put("rangeUpload.do", part, sts, metaId, Md5Hex(part),
               {"x-yun-partidx: " + std::to_string(index),
                "x-yun-length: " + (length.empty() ? std::to_string(part.size()) : length)});
  }

  // The sums have to be in the order of the part index, whatever order the parts were sent in. The
  // last argument is the digest of the complete file.
  Json::Value ConfirmRange(const std::string& metaId, const std::vector<std::string>& sums, const std::string& whole) {
    Json::Value b(Json::objectValue);
    b["metaId"] = metaId;
    for (const auto& s : sums) b["checkSumList"].append(s);
    b["singlePartCheckSum"] = whole;
    return Call(std::string(kMeta) + "confirmRangeUpload.do", b).json;
  }

  // Storage refusals: HTTP 200, the code in a header and in a short JSON body.
  static void ExpectRefusal(const Http& h, int code) {
    EXPECT_EQ(h.status, 200) << h.body;
    // The header holds the code as text and the body holds it as a number, so the two are compared
    // separately.
    EXPECT_EQ(h.Header("code"), std::to_string(code)) << h.headers;
    EXPECT_EQ(h.json["code"].asInt(), code) << h.body;
  }
};

TEST_F(AlbumUploadTest, WholeUploadCreatesTheItemWithTheMd5OfItsFile) {
  // 700 bytes fit into one part of 1000, so the plan asks for a single PUT to upload.do, and no
  // confirmation follows.
  const std::string bytes = RandomBytes(700, 1);
  const Json::Value pre = PreUpload("one.jpg", bytes);
  ASSERT_EQ(pre["code"].asInt(), 0) << pre;
  const Json::Value& data = pre["data"];
  const std::string metaId = data["metaId"].asString();
  EXPECT_EQ(metaId.size(), 32u);
  EXPECT_TRUE(data["needUpload"].asBool());
  EXPECT_TRUE(data["needCreateThumb"].asBool());
  EXPECT_FALSE(data["needAsPart"].asBool());
  EXPECT_EQ(data["uploadUrl"].asString(), album.StorageUrl());
  EXPECT_EQ(data["mediaMeta"]["metaId"].asString(), metaId);
  EXPECT_EQ(data["mediaMeta"]["storage"]["partsCount"].asInt(), 1);
  // The pre-upload answer already brings a token, so this upload needs no getStsToken request.
  const std::string sts = data["mediaMeta"]["directCfg"]["stsTokenInfo"]["stsToken"].asString();
  ASSERT_FALSE(sts.empty());

  const std::string thumb = "a small thumbnail";
  Http t = Put("thumbUpload.do", thumb, sts, metaId, Md5Hex(thumb));
  EXPECT_EQ(t.json["code"].asInt(), 0) << t.body;
  // The item is made by this request: the version in the answer is the one the item has
  // afterwards.
  Http up = Put("upload.do", bytes, sts, metaId, Md5Hex(bytes));
  ASSERT_EQ(up.json["code"].asInt(), 0) << up.body;
  EXPECT_EQ(up.Header("code"), "");

  const Json::Value item = album.Item(kUser, metaId);
  ASSERT_FALSE(item.isNull());
  EXPECT_EQ(item["status"].asInt(), 2);
  EXPECT_EQ(item["version"].asInt64(), up.json["data"]["version"].asInt64());
  EXPECT_EQ(item["fileName"].asString(), "one.jpg");
  EXPECT_EQ(item["groupId"].asString(), "g-1");
  EXPECT_EQ(item["latitude"].asDouble(), 48.5);
  // The recorded digest, the digest of the stored file and the digest of the bytes sent all have
  // to agree, so a file damaged on its way to the disk would be noticed.
  EXPECT_EQ(item["storage"]["singleFilePartCheckSum"].asString(), Md5sum(album.ItemFile(kUser, metaId)));
  EXPECT_EQ(Md5sum(album.ItemFile(kUser, metaId)), Md5Hex(bytes));
  // The thumbnail uploaded is the one served.
  Http got = cloudtest::Curl({}, base + kStore + "thumb/" + metaId + "/w640h480?stsToken=" + sts + "&mode=0");
  EXPECT_EQ(got.body, thumb);

  // The same bytes again: the cloud has them and makes the item at once.
  const Json::Value again = PreUpload("copy.jpg", bytes);
  // No PUT follows this time. The item exists as soon as the pre-upload is answered, with an id of
  // its own, the new name and the next version.
  EXPECT_FALSE(again["data"]["needUpload"].asBool()) << again;
  const std::string copy = again["data"]["mediaMeta"]["metaId"].asString();
  EXPECT_NE(copy, metaId);
  EXPECT_EQ(again["data"]["mediaMeta"]["version"].asInt64(), item["version"].asInt64() + 1);
  EXPECT_EQ(album.Item(kUser, copy)["fileName"].asString(), "copy.jpg");
}

TEST_F(AlbumUploadTest, PartsOutOfOrderAreAssembledAndChecked) {
  // 2500 bytes make parts of 1000, 1000 and 500.
  const std::string bytes = RandomBytes(2500, 2);
  const Json::Value pre = PreUpload("big.mp4", bytes);
  const std::string metaId = pre["data"]["metaId"].asString();
  const std::string sts = Sts();
  EXPECT_TRUE(pre["data"]["needAsPart"].asBool());
  EXPECT_EQ(pre["data"]["partSize"].asInt64(), kPart);
  EXPECT_EQ(pre["data"]["mediaMeta"]["storage"]["partsCount"].asInt(), 3);

  // Refusals that store nothing; the version header is spelled as the client spells it.
  const std::string p0 = bytes.substr(0, 1000);
  const std::string p0File = testsupport::MakeTempDir("p0") + "/body";
  testsupport::WriteFile(p0File, p0);
  // The headers are written out by hand to send x-yun-checksum-version, while the accepted name is
  // x-yum-checksum-version. Token, digest, index and length are all right, so the refusal can only
  // come from that name.
  ExpectRefusal(cloudtest::Curl({"-X", "PUT", "--data-binary", "@" + p0File, "-H", "x-yun-ststoken: " + sts, "-H",
                                 "x-yun-metaid: " + metaId, "-H", "x-yun-checksum: " + Md5Hex(p0), "-H",
                                 "x-yun-checksum-version: 1", "-H", "x-yun-partidx: 0", "-H", "x-yun-length: 1000"},
                                base + kStore + "rangeUpload.do"),
                standin::cloud::kCodeBadRequest);
  const std::string p1 = bytes.substr(1000, 1000);
  // The length is right and the digest belongs to other bytes.
  ExpectRefusal(Put("rangeUpload.do", p1, sts, metaId, Md5Hex("other"), {"x-yun-partidx: 1", "x-yun-length: 1000"}),
                standin::cloud::kCodeDigestMismatch);
  // The digest is the right one in upper case, so the comparison is case-sensitive and clients
  // have to send lower case.
  ExpectRefusal(Put("rangeUpload.do", p1, sts, metaId, standin::cloud::Upper(Md5Hex(p1)), {"x-yun-partidx: 1", "x-yun-length: 1000"}),
                standin::cloud::kCodeDigestMismatch);
  // The digest fits, but 999 is declared for a body of 1000 bytes.
  ExpectRefusal(PutPart(metaId, sts, bytes, 1, "999"), standin::cloud::kCodeLengthMismatch);
  // The last part is the remainder, no more.
  const std::string tooLong = bytes.substr(1500, 1000);
  // Bytes 1500 to 2499 match their own digest and declared length. They are refused because part 2
  // of a 2500 byte file has 500 bytes, so the size is checked against the plan as well.
  ExpectRefusal(Put("rangeUpload.do", tooLong, sts, metaId, Md5Hex(tooLong), {"x-yun-partidx: 2", "x-yun-length: 1000"}),
                standin::cloud::kCodeLengthMismatch);
  // Three parts have the indexes 0 to 2, so 3 is the first one out of range.
  ExpectRefusal(Put("rangeUpload.do", p1, sts, metaId, Md5Hex(p1), {"x-yun-partidx: 3", "x-yun-length: 1000"}),
                standin::cloud::kCodeBadRequest);

  // Parts in the order 1, 2, 0.
  ASSERT_EQ(PutPart(metaId, sts, bytes, 1).json["code"].asInt(), 0);
  std::vector<std::string> sums(3);
  // Part 1 went first, just above. The sums are stored by index and not by arrival, as the
  // confirmation needs them in file order.
  for (int index : {2, 0}) {
    Http h = PutPart(metaId, sts, bytes, index);
    ASSERT_EQ(h.json["code"].asInt(), 0) << h.body;
    sums[index] = Md5Hex(bytes.substr(static_cast<std::size_t>(index * kPart), kPart));
  }
  sums[1] = Md5Hex(p1);
  // Lists that do not match the stored parts.
  EXPECT_EQ(ConfirmRange(metaId, {sums[0], sums[1]}, Md5Hex(bytes))["code"].asInt(), standin::cloud::kCodeDigestMismatch);
  // All three sums are known to the server here, and only their order is wrong.
  EXPECT_EQ(ConfirmRange(metaId, {sums[1], sums[0], sums[2]}, Md5Hex(bytes))["code"].asInt(),
            standin::cloud::kCodeDigestMismatch);
  // The part sums are right, so this refusal comes from the digest of the assembled file.
  EXPECT_EQ(ConfirmRange(metaId, sums, Md5Hex("not it"))["code"].asInt(), standin::cloud::kCodeDigestMismatch);
  // A refused confirmation leaves the upload and its parts in place, which is why the correct one
  // below works without sending anything again.
  EXPECT_TRUE(album.UploadOpen(kUser, metaId));

  const Json::Value done = ConfirmRange(metaId, sums, Md5Hex(bytes));
  ASSERT_EQ(done["code"].asInt(), 0) << done;
  // The version in the answer is the new item's version.
  EXPECT_EQ(done["data"]["currentVersion"].asInt64(), album.Item(kUser, metaId)["version"].asInt64());
  EXPECT_EQ(Md5sum(album.ItemFile(kUser, metaId)), Md5Hex(bytes));
  EXPECT_FALSE(album.UploadOpen(kUser, metaId));
}

TEST_F(AlbumUploadTest, ConfirmNeedsEveryPart) {
  const std::string bytes = RandomBytes(2000, 3);
  const std::string metaId = PreUpload("two.mp4", bytes)["data"]["metaId"].asString();
  const std::string sts = Sts();
  ASSERT_EQ(PutPart(metaId, sts, bytes, 1).json["code"].asInt(), 0);
  const std::vector<std::string> sums = {Md5Hex(bytes.substr(0, 1000)), Md5Hex(bytes.substr(1000))};
  // The sums are right for both parts, but part 0 has not arrived. This has a code of its own,
  // apart from the digest mismatch, and makes no item.
  EXPECT_EQ(ConfirmRange(metaId, sums, Md5Hex(bytes))["code"].asInt(), standin::cloud::kCodeNothingToConfirm);
  EXPECT_TRUE(album.Item(kUser, metaId).isNull());
  // The missing part can still be added, and then the same list is accepted.
  ASSERT_EQ(PutPart(metaId, sts, bytes, 0).json["code"].asInt(), 0);
  EXPECT_EQ(ConfirmRange(metaId, sums, Md5Hex(bytes))["code"].asInt(), 0);
}

TEST_F(AlbumUploadTest, AbortDropsTheUpload) {
  const std::string bytes = RandomBytes(1500, 4);
  const std::string metaId = PreUpload("gone.mp4", bytes)["data"]["metaId"].asString();
  const std::string sts = Sts();
  // One of two parts is stored before the abort, so there is something to drop.
  ASSERT_EQ(PutPart(metaId, sts, bytes, 0).json["code"].asInt(), 0);
  Json::Value b(Json::objectValue);
  b["metaId"] = metaId;
  Http abort = Call(std::string(kMeta) + "abortUpload.do", b);
  ASSERT_EQ(abort.json["code"].asInt(), 0) << abort.body;
  // The answer's detailMap is keyed by the upload's id.
  EXPECT_EQ(abort.json["data"]["detailMap"][metaId].asString(), "SYNC_ABORT");
  EXPECT_FALSE(album.UploadOpen(kUser, metaId));
  // After the abort the id is unknown to the storage server, so the second part is turned away,
  // and a repeated abort is an error as well, not a silent success.
  ExpectRefusal(PutPart(metaId, sts, bytes, 1), standin::cloud::kCodeNoSuchFile);
  EXPECT_NE(Call(std::string(kMeta) + "abortUpload.do", b).json["code"].asInt(), 0);
  EXPECT_TRUE(album.Item(kUser, metaId).isNull());
}

TEST_F(AlbumUploadTest, QuotaRefusesWith23000) {
  album.SetQuota(kUser, 1000);
  // The quota is checked at the pre-upload, before any content is sent. The limit is inclusive:
  // 1001 bytes are one too many, and 1000 still fit.
  const Json::Value pre = PreUpload("huge.jpg", RandomBytes(1001, 5));
  EXPECT_EQ(pre["code"].asInt(), 23000) << pre;
  EXPECT_EQ(PreUpload("fits.jpg", RandomBytes(1000, 5))["code"].asInt(), 0);
}

TEST_F(AlbumUploadTest, PreUploadKnobsShapeThePlan) {
  struct Case {
    int64_t partSize;
    bool thumb;
    int64_t stsMs;
    std::size_t bytes;
    int parts;
  };
  // The part count is the size divided by the part size, rounded up: 1000 / 1000 is 1, 1001 / 1000
  // is 2, and 1000 / 300 is 4, with 100 bytes in the last part.
  const Case cases[] = {{1000, true, 60000, 1000, 1}, {1000, false, 5000, 1001, 2}, {300, true, 3600000, 1000, 4}};
  unsigned seed = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.partSize);
    // The knobs have to be set before the pre-upload, since its answer is where they show.
    album.SetPartSize(c.partSize);
    album.SetThumbNeeded(c.thumb);
    album.SetStsLifetimeMs(c.stsMs);
    const Json::Value data = PreUpload("k.jpg", RandomBytes(c.bytes, ++seed))["data"];
    EXPECT_EQ(data["needCreateThumb"].asBool(), c.thumb);
    EXPECT_EQ(data["partSize"].asInt64(), c.partSize);
    EXPECT_EQ(data["needAsPart"].asBool(), c.parts > 1);
    EXPECT_EQ(data["mediaMeta"]["storage"]["partsCount"].asInt(), c.parts);
    const int64_t due = data["mediaMeta"]["directCfg"]["stsTokenInfo"]["dueToMills"].asInt64();
    // The due time is an absolute clock value in milliseconds, so the lifetime is found by
    // subtracting the current time. The 5 second margin covers the time the request took.
    EXPECT_NEAR(static_cast<double>(due - standin::cloud::NowMs()), static_cast<double>(c.stsMs), 5000.0);
    Http sts = Api(base, std::string(kMeta) + "getStsToken.do", std::string());
    // The remaining time equals the full lifetime exactly, so these two fields can be compared
    // without a margin.
    EXPECT_EQ(sts.json["data"]["stsRemaining"].asInt64(), c.stsMs);
    EXPECT_EQ(sts.json["data"]["stsDuration"].asInt64(), c.stsMs);
  }
}

TEST_F(AlbumUploadTest, StsTokensOfAnotherAccountOrExpiredAreRefusedWith20006) {
  album.AddAccount("album-u2", "album-tok-2");
  const std::string bytes = RandomBytes(500, 6);
  const std::string metaId = PreUpload("mine.jpg", bytes)["data"]["metaId"].asString();
  // This token is valid, but it was issued to the second account while the upload belongs to the
  // first.
  const std::string foreign = Sts("album-u2", "album-tok-2");
  ExpectRefusal(Put("upload.do", bytes, foreign, metaId, Md5Hex(bytes)), 20006);
  ExpectRefusal(Put("upload.do", bytes, "not-a-token", metaId, Md5Hex(bytes)), 20006);
  // The token has to be fetched before the expiry to become a stale one; the one fetched
  // afterwards in the last request is good.
  const std::string mine = Sts();
  album.ExpireStsTokens();
  ExpectRefusal(Put("upload.do", bytes, mine, metaId, Md5Hex(bytes)), 20006);
  // The three refusals did not harm the upload: the same id accepts the bytes once the token is
  // right.
  Http ok = Put("upload.do", bytes, Sts(), metaId, Md5Hex(bytes));
  EXPECT_EQ(ok.json["code"].asInt(), 0) << ok.body;
}

TEST_F(AlbumUploadTest, AnswerKnobsStoreTheBodySoTheConfirmSucceeds) {
  // 25999 on a whole upload: confirmUpload makes the item.
  const std::string whole = RandomBytes(600, 7);
  const std::string w = PreUpload("w.jpg", whole)["data"]["metaId"].asString();
  standin::cloud::CloudFault await;
  // With this knob the server keeps the body and then answers with the given code instead of
  // success, so the client has to confirm and not send again.
  await.storeThenCode = standin::cloud::kAlbumAwaitConfirm;
  album.SetFault(std::string(kStore) + "upload.do", await, 1);
  const std::string sts = Sts();
  ExpectRefusal(Put("upload.do", whole, sts, w, Md5Hex(whole)), 25999);
  // The bytes are stored, but there is no item until the confirmation.
  EXPECT_TRUE(album.Item(kUser, w).isNull());
  Json::Value confirm(Json::objectValue);
  confirm["metaId"] = w;
  // The part index and the checksum version are sent as texts, and thumbnail as a real boolean.
  confirm["partIdx"] = "0";
  confirm["checkSum"] = Md5Hex(whole);
  confirm["checkSumVersion"] = "1";
  confirm["thumbnail"] = false;
  Http c = Call(std::string(kMeta) + "confirmUpload.do", confirm);
  EXPECT_EQ(c.json["code"].asInt(), 0) << c.body;
  EXPECT_EQ(album.Item(kUser, w)["storage"]["singleFilePartCheckSum"].asString(), Md5Hex(whole));

  // 26004 on the last part: confirmRangeUpload follows and finds every part.
  const std::string bytes = RandomBytes(1200, 8);
  const std::string r = PreUpload("r.mp4", bytes)["data"]["metaId"].asString();
  ASSERT_EQ(PutPart(r, sts, bytes, 0).json["code"].asInt(), 0);
  standin::cloud::CloudFault pending;
  pending.storeThenCode = standin::cloud::kAlbumPartsPending;
  // Set only after part 0 has been stored. As the fault lasts for one request, setting it earlier
  // would spend it on part 0 and not on the last part.
  album.SetFault(std::string(kStore) + "rangeUpload.do", pending, 1);
  ExpectRefusal(PutPart(r, sts, bytes, 1), 26004);
  // Success here proves that part 1 was kept although its PUT was answered with 26004.
  const Json::Value done = ConfirmRange(r, {Md5Hex(bytes.substr(0, 1000)), Md5Hex(bytes.substr(1000))}, Md5Hex(bytes));
  EXPECT_EQ(done["code"].asInt(), 0) << done;
  EXPECT_EQ(Md5sum(album.ItemFile(kUser, r)), Md5Hex(bytes));

  // 25999 on a thumbnail: confirmUpload with thumbnail true.
  const std::string t = PreUpload("t.jpg", RandomBytes(100, 9))["data"]["metaId"].asString();
  // The first fault was used up by upload.do, so the same settings are armed again for the
  // thumbnail path.
  album.SetFault(std::string(kStore) + "thumbUpload.do", await, 1);
  ExpectRefusal(Put("thumbUpload.do", "thumb", sts, t, Md5Hex("thumb")), 25999);
  confirm["metaId"] = t;
  confirm["thumbnail"] = true;
  EXPECT_EQ(Call(std::string(kMeta) + "confirmUpload.do", confirm).json["code"].asInt(), 0);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
