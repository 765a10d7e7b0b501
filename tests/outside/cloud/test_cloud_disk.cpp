// The cloud disk of the stand-in cloud: STS tokens, the upload road (pre-upload, whole, part and
// thumbnail PUTs, confirmations, abort) and downloads with HEAD and ranges, driven by curl.
#include "tests/outside/cloud/CloudTestClient.h"
#include "tests/support/TestBytes.h"

using namespace cloudtest;
using standin::cloud::Md5Hex;

namespace {
namespace OLMAR_UNITY_ID {

// Prefix of the JSON and form calls, which go to the cloud's base URL. Bytes travel to and from
// the file service, which has its own URL.
const char* const kMeta = "/tclouddisk/api/suite/pc/meta/";

using testsupport::RandomBytes;

// Uploading takes three steps that these helpers mirror: fetch a token, announce the file to get a
// metaId, then PUT the bytes with both in the headers.
class DiskTest : public CloudTest {
 protected:
  // Kind 1 gives a token for uploads and kind 2 one for downloads; kind 3 is refused. The spaces
  // inside the JSON body check that the parser accepts them.
  std::string Token(int kind) {
    Http h = Post(cloud, std::string(kMeta) + "getStsToken.do", "{ \"tokenType\" : " + std::to_string(kind) + " }");
    EXPECT_EQ(h.json["code"].asInt(), 0) << h.body;
    EXPECT_TRUE(h.json["data"]["stsDuration"].isInt64());
    EXPECT_GT(h.json["data"]["stsRemaining"].asInt64(), 0);
    return h.json["data"]["stsToken"].asString();
  }

  // Announces a file by name, size and MD5 without sending its bytes. From these the answer
  // decides whether an upload is needed and whether it goes in parts. The returned metaId ties all
  // later calls to the file.
  Json::Value PreUpload(const std::string& guid, const std::string& bytes, int metaType = 1) {
    Json::Value b(Json::objectValue);
    b["name"] = guid;
    b["fileSize"] = static_cast<Json::Int64>(bytes.size());
    b["checkSum"] = Md5Hex(bytes);
    b["checkSumVersion"] = "1";
    b["clientCreateTime"] = static_cast<Json::Int64>(1767225600000LL);
    b["width"] = 10;
    b["height"] = 20;
    b["metaType"] = metaType;
    b["mimeType"] = "png";
    b["source"] = "pc";
    b["category"] = "note";
    b["deviceModel"] = "pc.1.0";
    Http h = PostJson(cloud, std::string(kMeta) + "preUpload.do", b);
    return h.json;
  }

  // A PUT of bytes to the file service with the upload headers.
  Http Put(const std::string& path, const std::string& bytes, const std::string& token, const std::string& metaId,
           const std::string& checksum, const std::vector<std::string>& extra = {}) {
    // The body goes through a file because random bytes may hold a NUL, which a command-line
    // argument cannot carry. --data-binary with @ sends the file unchanged.
    const std::string file = testsupport::MakeTempDir("put") + "/body";
    testsupport::WriteFile(file, bytes);
    // The empty "Expect:" stops curl from sending Expect: 100-continue and waiting for a reply
    // before larger bodies.
    std::vector<std::string> args = {"-X", "PUT", "--data-binary", "@" + file, "-H", "Expect:",
                                     "-H", "Content-Type: application/octet-stream;charset=UTF-8",
                                     "-H", "x-yun-ststoken:" + token, "-H", std::string("x-yun-openid:") + kOpenId,
                                     "-H", "x-yun-metaid:" + metaId, "-H", "x-yun-checksum:" + checksum,
                                     "-H", "x-yun-checksum-version:1", "-H", "x-biz-source:pc", "-H", "x-biz-version:1"};
    // Extra headers are added after the fixed ones and do not replace them, so a second
    // Content-Type is handed to curl along with the first.
    for (const auto& e : extra) args.insert(args.end(), {"-H", e});
    return Curl(args, cloud.FileServiceUrl() + path);
  }

  // The download URL as the client builds it: nothing encoded.
  std::string DownloadUrl(const std::string& token, const std::string& metaId) {
    return cloud.FileServiceUrl() + "/api/file/download.do?stsToken=" + token + "&openid=" + kOpenId +
           "&metaId=" + metaId + "&asMedia=true";
  }
};


TEST_F(DiskTest, TokensHoldUrlCharactersAndCanBeDeferred) {
  const std::string up = Token(1);
  // These three characters have a meaning of their own in URLs and forms. Having them in each
  // token makes the deferral and download checks exercise how they are handled.
  EXPECT_NE(up.find('+'), std::string::npos);
  EXPECT_NE(up.find('/'), std::string::npos);
  EXPECT_NE(up.find('='), std::string::npos);
  EXPECT_NE(Token(2), up);
  Http bad = Post(cloud, std::string(kMeta) + "getStsToken.do", "{\"tokenType\":3}");
  EXPECT_NE(bad.json["code"].asInt(), 0);

  // The form value has spaces around it that must be trimmed, and the token contains "+" and "=".
  // A "+" turned into a space, or a cut at a later "=", would give a token the cloud does not
  // know.
  Http defer = Curl({"-X", "POST", "-H", "Content-Type: application/x-www-form-urlencoded;charset=UTF-8", "-H",
                     std::string("openId: ") + kOpenId, "-H", std::string("token: ") + kToken, "-H", "userId: ",
                     "--data-binary", "stsToken = " + up + " "},
                    cloud.BaseUrl() + kMeta + "deferStsToken.do");
  ASSERT_EQ(defer.json["code"].asInt(), 0) << defer.body;
  // Deferring extends the same token; a client can go on using the one it has.
  EXPECT_EQ(defer.json["data"]["token"].asString(), up);
  for (const char* key : {"expireTime", "duration", "remaining"}) EXPECT_TRUE(defer.json["data"][key].isInt64());
  EXPECT_TRUE(defer.json["data"]["operation"].isString());
  // Another account cannot extend it.
  cloud.AddAccount("u-2", "tok-2");
  Http foreign = Curl({"-X", "POST", "-H", "openId: u-2", "-H", "token: tok-2", "--data-binary", "stsToken = " + up + " "},
                      cloud.BaseUrl() + kMeta + "deferStsToken.do");
  EXPECT_EQ(foreign.json["code"].asInt(), 25001);
}

TEST_F(DiskTest, WholeUploadRoadEndsInADownloadCheckedByMd5sum) {
  REQUIRE_PROGRAM("md5sum");
  const std::string bytes = RandomBytes(3000, 1);
  const std::string thumb = RandomBytes(200, 2);
  const std::string up = Token(1);
  Json::Value pre = PreUpload("res-guid-1", bytes);
  ASSERT_EQ(pre["code"].asInt(), 0) << pre;
  // `d` refers into `pre`, so `pre` must stay alive and unchanged while it is used.
  const Json::Value& d = pre["data"];
  const std::string metaId = d["metaId"].asString();
  EXPECT_TRUE(d["needUpload"].asBool());
  EXPECT_FALSE(d["needAsPart"].asBool());
  EXPECT_EQ(d["uploadUrl"].asString(), cloud.FileServiceUrl());
  EXPECT_TRUE(d["thumbnail"]["shouldCreate"].asBool());
  EXPECT_GT(d["thumbnail"]["width"].asInt(), 0);

  // Three refused uploads come first, each wrong in one way: checksum (25003), length (25004),
  // metaId (25002). The good upload after them shows that a refusal leaves the announced file open
  // for another try.
  Http wrong = Put("/api/file/upload.do", bytes, up, metaId, Md5Hex("other"));
  EXPECT_EQ(wrong.json["code"].asInt(), 25003);
  // 3000 bytes are sent under a declared length of 2999. The checksum is right, so the length
  // alone causes the refusal.
  Http shortLength = Put("/api/file/upload.do", bytes, up, metaId, Md5Hex(bytes), {"x-yun-length:2999"});
  EXPECT_EQ(shortLength.json["code"].asInt(), 25004);
  Http other = Put("/api/file/upload.do", bytes, up, "no-such-meta", Md5Hex(bytes));
  EXPECT_EQ(other.json["code"].asInt(), 25002);
  Http good = Put("/api/file/upload.do", bytes, up, metaId, Md5Hex(bytes));
  ASSERT_EQ(good.json["code"].asInt(), 0) << good.body;
  EXPECT_TRUE(good.json["data"]["version"].isInt64());
  EXPECT_FALSE(good.json["data"]["reset"].asBool());
  // The thumbnail goes under the file's own metaId, with a checksum of its own bytes.
  Http th = Put("/api/file/thumbUpload.do", thumb, up, metaId, Md5Hex(thumb), {"Content-Type: multipart/form-data;charset=UTF-8"});
  EXPECT_EQ(th.json["code"].asInt(), 0) << th.body;

  Http info = Post(cloud, std::string(kMeta) + "fileInfo.do",
                   "{ \"metaId\" : \"" + metaId + "\", \"needPart\" : true, \"needThumb\" : false, \"ignoreOperator\" : true}");
  const Json::Value& mi = info.json["data"]["metaInfo"];
  EXPECT_EQ(mi["name"].asString(), "res-guid-1");
  EXPECT_EQ(mi["checkSum"].asString(), Md5Hex(bytes));
  EXPECT_EQ(mi["fileSize"].asInt(), 3000);
  EXPECT_EQ(mi["domain"].asString(), cloud.FileServiceUrl());
  // PreUpload sent this as the text "1", but it must come back as a number: asInt() does not
  // convert text.
  EXPECT_EQ(mi["checkSumVersion"].asInt(), 1);
  EXPECT_EQ(mi["metaType"].asInt(), 1);
  // A file sent whole counts as one part.
  EXPECT_EQ(info.json["data"]["partCount"].asInt(), 1);

  // Download with the token as the client puts it: "+", "/" and "=" unencoded.
  const std::string down = Token(2);
  const std::string target = testsupport::MakeTempDir("dl") + "/file";
  Http dl = Curl({}, DownloadUrl(down, metaId));
  ASSERT_EQ(dl.status, 200);
  testsupport::WriteFile(target, dl.body);
  std::string sum;
  // md5sum is an independent check on Md5Hex, which the test otherwise uses on both sides. Its
  // output starts with the 32 hex digits, followed by the file name.
  ASSERT_EQ(testsupport::RunProgram({"md5sum", target}, &sum), 0);
  EXPECT_EQ(sum.substr(0, 32), Md5Hex(bytes));
  EXPECT_EQ(dl.Header("x-yun-md5"), Md5Hex(bytes));
  EXPECT_EQ(dl.Header("code"), "0");

  // -I sends a HEAD request: the length must be given although no body follows.
  Http head = Curl({"-I"}, DownloadUrl(down, metaId));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "3000");
  // Both ends of a range are inclusive, so 10-19 is ten bytes.
  Http range = Curl({"-H", "Range: bytes=10-19"}, DownloadUrl(down, metaId));
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, bytes.substr(10, 10));
  EXPECT_EQ(range.Header("Content-Range"), "bytes 10-19/3000");
  // A negative range counts from the end: the last 5 of 3000 bytes start at 2995.
  Http tail = Curl({"-H", "Range: bytes=-5"}, DownloadUrl(down, metaId));
  EXPECT_EQ(tail.body, bytes.substr(2995));
  // A start beyond the 3000 bytes cannot be served and gives 416, not an empty body.
  Http past = Curl({"-H", "Range: bytes=5000-"}, DownloadUrl(down, metaId));
  EXPECT_EQ(past.status, 416);

  // A percent-encoded token works as well; an upload token is no download token.
  std::string encoded;
  for (char c : down) encoded += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
  EXPECT_EQ(Curl({}, DownloadUrl(encoded, metaId)).body, bytes);
  Http kind = Curl({}, DownloadUrl(up, metaId));
  EXPECT_EQ(kind.status, 401);
  EXPECT_EQ(kind.Header("code"), "25001");

  // Unlike the file download, the thumbnail accepts the upload token. The size in the path does
  // not rescale anything here: the stored bytes come back as they were.
  Http thumbGet = Curl({}, cloud.FileServiceUrl() + "/api/file/webdisk/thumb/" + metaId + "/w270h270?stsToken=" + up);
  EXPECT_EQ(thumbGet.status, 200);
  EXPECT_EQ(thumbGet.body, thumb);
  Http thumbHead = Curl({"-I"}, cloud.FileServiceUrl() + "/api/file/webdisk/thumb/" + metaId + "/w270h270?stsToken=" + up);
  EXPECT_EQ(thumbHead.Header("Content-Length"), "200");

  // The same bytes again need no upload.
  Json::Value again = PreUpload("res-guid-2", bytes);
  EXPECT_FALSE(again["data"]["needUpload"].asBool());
  // The second announcement gets a metaId that is complete at once, without a PUT, because digest
  // and size match a stored file.
  EXPECT_EQ(cloud.File(again["data"]["metaId"].asString())["state"].asString(), "complete");
}

TEST_F(DiskTest, PartUploadsConfirmOnlyWhenEveryPartMatches) {
  // 2500 bytes exceed the threshold of 1000, so the file goes in parts of 1024: 1024, 1024 and a
  // last one of 452.
  cloud.SetPartRule(1000, 1024);
  const std::string bytes = RandomBytes(2500, 3);
  const std::string up = Token(1);
  Json::Value pre = PreUpload("big", bytes, 3);
  ASSERT_TRUE(pre["data"]["needAsPart"].asBool()) << pre;
  EXPECT_EQ(pre["data"]["partSize"].asInt64(), 1024);
  EXPECT_FALSE(pre["data"].isMember("thumbnail"));
  const std::string metaId = pre["data"]["metaId"].asString();
  std::vector<std::string> parts = {bytes.substr(0, 1024), bytes.substr(1024, 1024), bytes.substr(2048)};
  Json::Value list(Json::arrayValue);
  for (const auto& p : parts) list.append(Md5Hex(p));
  // Checksum and length are passed apart from the data so that a call can get just one of them
  // wrong.
  auto putPart = [&](int idx, const std::string& data, const std::string& sum, std::size_t length) {
    return Put("/api/file/rangeUpload.do", data, up, metaId, sum,
               {"x-yun-partidx:" + std::to_string(idx), "x-yun-length:" + std::to_string(length)});
  };
  // Captures `list` by reference, so changing the list below changes what the next confirmation
  // sends.
  auto confirm = [&]() {
    Json::Value b(Json::objectValue);
    b["metaId"] = metaId;
    b["fileCheckSum"] = Md5Hex(bytes);
    b["checkSumList"] = list;
    return PostJson(cloud, std::string(kMeta) + "confirmRangeUpload.do", b);
  };
  // Part 0 is accepted, part 1 has a wrong checksum, and part 2 claims 999 bytes instead of 452.
  // Index 3 does not exist, as three parts run from 0 to 2. Part 2 then succeeds on its second
  // try.
  EXPECT_EQ(putPart(0, parts[0], Md5Hex(parts[0]), 1024).json["code"].asInt(), 0);
  EXPECT_EQ(putPart(1, parts[1], Md5Hex("not this"), 1024).json["code"].asInt(), 25003);
  EXPECT_EQ(putPart(2, parts[2], Md5Hex(parts[2]), 999).json["code"].asInt(), 25004);
  EXPECT_NE(putPart(3, parts[2], Md5Hex(parts[2]), parts[2].size()).json["code"].asInt(), 0);
  EXPECT_EQ(putPart(2, parts[2], Md5Hex(parts[2]), parts[2].size()).json["code"].asInt(), 0);
  // The request itself succeeds with code 0; the outcome is in data.status, 400 here and 200 once
  // complete. A client that reads the code alone would take the file for finished.
  Http early = confirm();
  EXPECT_EQ(early.json["code"].asInt(), 0);
  EXPECT_EQ(early.json["data"]["status"].asInt(), 400) << "part 1 is still missing";
  EXPECT_EQ(putPart(1, parts[1], Md5Hex(parts[1]), 1024).json["code"].asInt(), 0);
  const Json::Value goodList = list;
  // All parts are held by now, but one digest in the list is wrong. The confirmation must fail
  // without losing the parts, since the right list succeeds straight after.
  list[1] = Md5Hex("x");
  EXPECT_NE(confirm().json["data"]["status"].asInt(), 200);
  list = goodList;
  Http done = confirm();
  EXPECT_EQ(done.json["data"]["status"].asInt(), 200) << done.body;
  // Part 1 arrived last, so the bytes must be joined by index and not by arrival.
  EXPECT_EQ(cloud.FileBytes(metaId), bytes);
  Http info = Post(cloud, std::string(kMeta) + "fileInfo.do", "{\"metaId\":\"" + metaId + "\"}");
  EXPECT_EQ(info.json["data"]["partCount"].asInt(), 3);
}

TEST_F(DiskTest, AbortConfirmQuotaAndExpiredTokens) {
  const std::string bytes = RandomBytes(500, 4);
  const std::string up = Token(1);
  // Abort drops an unfinished upload; the metaId is then unknown.
  const std::string dropped = PreUpload("a", bytes)["data"]["metaId"].asString();
  Http abort = Post(cloud, std::string(kMeta) + "abortUpload.do", "{ \"metaId\" : \"" + dropped + "\" }");
  EXPECT_EQ(abort.json["code"].asInt(), 0);
  EXPECT_TRUE(cloud.File(dropped).isNull());
  // The same answer as for a metaId that never existed.
  EXPECT_EQ(Put("/api/file/upload.do", bytes, up, dropped, Md5Hex(bytes)).json["code"].asInt(), 25002);

  // Whole uploads that wait for their confirmation.
  cloud.SetConfirmNeeded(true);
  const std::string metaId = PreUpload("b", bytes)["data"]["metaId"].asString();
  // The bytes arrive, but the code is 25999 and not 0. The file cannot be downloaded, as the 404
  // below shows, until confirmUpload is called.
  Http waiting = Put("/api/file/upload.do", bytes, up, metaId, Md5Hex(bytes));
  EXPECT_EQ(waiting.json["code"].asInt(), 25999);
  const std::string down = Token(2);
  EXPECT_EQ(Curl({}, DownloadUrl(down, metaId)).status, 404);
  Http confirmed = Post(cloud, std::string(kMeta) + "confirmUpload.do",
                        "{\"metaId\":\"" + metaId + "\",\"partIdx\":\"0\",\"checkSum\":\"" + Md5Hex(bytes) +
                            "\",\"checkSumVersion\":\"1\",\"mode\":1}");
  EXPECT_EQ(confirmed.json["code"].asInt(), 0);
  EXPECT_TRUE(confirmed.json["data"]["version"].isInt64());
  EXPECT_EQ(Curl({}, DownloadUrl(down, metaId)).body, bytes);
  // Announced but never sent: there is nothing to confirm, hence 25006.
  Http nothing = Post(cloud, std::string(kMeta) + "confirmUpload.do",
                      "{\"metaId\":\"" + PreUpload("c", RandomBytes(9, 5))["data"]["metaId"].asString() + "\"}");
  EXPECT_EQ(nothing.json["code"].asInt(), 25006);

  // A full cloud disk.
  cloud.SetQuota(kOpenId, 600);
  Json::Value full = PreUpload("d", RandomBytes(200, 6));
  EXPECT_EQ(full["code"].asInt(), 23000);
  EXPECT_FALSE(full["msg"].asString().empty());

  // Expired tokens: uploads answer 25001, downloads 401 with the code header.
  cloud.ExpireTokens();
  Http lateUp = Put("/api/file/upload.do", bytes, up, metaId, Md5Hex(bytes));
  EXPECT_EQ(lateUp.json["code"].asInt(), 25001);
  Http lateDown = Curl({}, DownloadUrl(down, metaId));
  EXPECT_EQ(lateDown.status, 401);
  EXPECT_EQ(lateDown.Header("code"), "25001");
  EXPECT_EQ(lateDown.Header("msg"), "stsToken expired");
  // A fresh token works again, and a short lifetime runs out by itself.
  // The lifetime leaves room for slow (sanitizer) runs; the wait for its end is bounded.
  constexpr int kBriefLifetimeMs = 3000;
  // Set before the next Token call, because the short lifetime has to apply to the token issued
  // there.
  cloud.SetTokenLifetimeMs(kBriefLifetimeMs);
  const std::string brief = Token(2);
  // The cloud stamped the token before its answer came back, so its end is at most this far off.
  const auto briefEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBriefLifetimeMs + 20);
  EXPECT_EQ(Curl({}, DownloadUrl(brief, metaId)).status, 200);
  // Waiting until a point in time, not for a duration, lets the download above count towards the
  // wait.
  std::this_thread::sleep_until(briefEnd);
  EXPECT_EQ(Curl({}, DownloadUrl(brief, metaId)).status, 401);
}

TEST_F(DiskTest, FilesAboveTheKeptSizeKeepOnlyTheirDigest) {
  // Doubling a small random block reaches the limit quickly, and the resize then cuts it to
  // exactly one byte over, the smallest size whose bytes are not kept.
  std::string bytes = RandomBytes(4096, 7);
  while (bytes.size() <= static_cast<std::size_t>(standin::cloud::kKeptBytesLimit)) bytes += bytes;
  bytes.resize(static_cast<std::size_t>(standin::cloud::kKeptBytesLimit) + 1);
  const std::string up = Token(1);
  // The part threshold is set to twice the limit, so this file still goes up in a single PUT.
  cloud.SetPartRule(standin::cloud::kKeptBytesLimit * 2, 1024);
  const std::string metaId = PreUpload("huge", bytes, 3)["data"]["metaId"].asString();
  const Http put = Put("/api/file/upload.do", bytes, up, metaId, Md5Hex(bytes));
  ASSERT_EQ(put.status, 200);
  // The type is checked before the value is read, so an answer without a numeric code fails here
  // with its body printed.
  ASSERT_TRUE(put.json["code"].isInt()) << put.body;
  ASSERT_EQ(put.json["code"].asInt(), 0);
  Json::Value file = cloud.File(metaId);
  EXPECT_EQ(file["state"].asString(), "complete");
  EXPECT_EQ(file["md5"].asString(), Md5Hex(bytes));
  // The upload counts as complete and its digest is held, but the bytes are gone, so FileBytes
  // could not serve a check here.
  EXPECT_FALSE(file["bytesKept"].asBool());
  Http dl = Curl({}, DownloadUrl(Token(2), metaId));
  // 410 with code 25007 separates a known file whose bytes were dropped from the 404 of a file
  // still waiting for its confirmation.
  EXPECT_EQ(dl.status, 410);
  EXPECT_EQ(dl.Header("code"), "25007");
  // The same digest and size later need no upload, as for kept files.
  EXPECT_FALSE(PreUpload("huge-2", bytes, 3)["data"]["needUpload"].asBool());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
