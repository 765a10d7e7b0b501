/*
 * Signs in to an album cloud running inside the test process and sends it API calls, uploads and
 * downloads through the curl helper shared with the other cloud tests. API calls carry the
 * account's login token; storage calls also carry an STS token, which a test fetches first with an
 * API call. The fixture starts the server, registers the account and then keeps the base URL, on
 * which its request helpers build their addresses.
 */
#pragma once
// Drives the stand-in album cloud with curl, jq, md5sum and python3, as an outside client would.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "outside/cloud/CloudJson.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/cloud/album/AlbumModel.h"
#include "tests/outside/cloud/CloudTestClient.h"
#include "tests/support/TestBytes.h"
#include "tests/support/TestEnv.h"

namespace albumtest {

using cloudtest::Http;

constexpr const char* kUser = "album-u1";
constexpr const char* kUserToken = "album-tok-1";
constexpr const char* kMeta = "/talbum/api/suite/pc/meta/";
constexpr const char* kFolder = "/talbum/api/suite/pc/folder/";
constexpr const char* kStore = "/astore/api/file/";

// A POST to the album API with the client's common headers.
inline Http Api(const std::string& base, const std::string& path, const std::string& body,
                const std::string& openId = kUser, const std::string& token = kUserToken) {
  return cloudtest::Curl({"-X", "POST", "-H", "Content-Type: application/json;charset=UTF-8", "-H", "token: " + token,
                          "-H", "openId: " + openId, "-H", "source: 4", "-H", "version: 3006000.20240321171112",
                          "--data-binary", body},
                         base + path);
}

// A bare string literal converts to both std::string and Json::Value and would be ambiguous
// between the two overloads, so callers wrap raw text in std::string.
inline Http Api(const std::string& base, const std::string& path, const Json::Value& body,
                const std::string& openId = kUser, const std::string& token = kUserToken) {
  return Api(base, path, standin::cloud::WriteJson(body), openId, token);
}

using testsupport::Jq;
using testsupport::Md5sum;
using testsupport::RandomBytes;

class AlbumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("curl");
    ASSERT_TRUE(album.Start());
    album.AddAccount(kUser, kUserToken);
    // Read after Start, since the helpers below need the address of the running server.
    base = album.BaseUrl();
  }

  Http Call(const std::string& path, const Json::Value& body, const std::string& openId = kUser,
            const std::string& token = kUserToken) {
    return Api(base, path, body, openId, token);
  }

  std::string Sts(const std::string& openId = kUser, const std::string& token = kUserToken) {
    Http h = Api(base, std::string(kMeta) + "getStsToken.do", std::string(), openId, token);
    EXPECT_EQ(h.json["code"].asInt(), 0) << h.body;
    return h.json["data"]["stsToken"].asString();
  }

  // A PUT of bytes to the storage server with the upload headers.
  Http Put(const std::string& what, const std::string& bytes, const std::string& sts, const std::string& metaId,
           const std::string& checksum, const std::vector<std::string>& extra = {}) {
    // The bytes travel through a file because a program argument cannot hold a zero byte;
    // --data-binary sends the file unchanged.
    const std::string file = testsupport::MakeTempDir("put") + "/body";
    testsupport::WriteFile(file, bytes);
    // An "Expect:" header without a value stops curl from asking for a 100 Continue first, so the
    // saved headers hold no interim response.
    std::vector<std::string> args = {"-X", "PUT", "--data-binary", "@" + file, "-H", "Expect:",
                                     "-H", "Content-Type: application/octet-stream;charset=UTF-8",
                                     "-H", std::string("token: ") + kUserToken, "-H", std::string("openId: ") + kUser,
                                     "-H", "x-yun-ststoken: " + sts, "-H", "x-yun-metaid: " + metaId,
                                     "-H", "x-yun-checksum: " + checksum, "-H", "x-yum-checksum-version: 1",
                                     "-H", "x-yun-mode: 0"};
    // Each extra entry is a whole "Name: value" line and is sent in addition to the fixed headers.
    for (const auto& e : extra) args.insert(args.end(), {"-H", e});
    return cloudtest::Curl(args, base + kStore + what);
  }

  Http Download(const std::string& metaId, const std::string& sts, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-H", std::string("token: ") + kUserToken, "-H", std::string("openId: ") + kUser,
                                     "-H", "x-yun-ststoken: " + sts, "-H", "x-yun-metaid: " + metaId,
                                     "-H", "x-yun-mode: 0"};
    for (const auto& e : extra) args.insert(args.end(), {"-H", e});
    return cloudtest::Curl(args, base + kStore + "download.do");
  }

  // The pre-upload body of a file as the client builds it.
  static Json::Value PreUploadBody(const std::string& name, const std::string& bytes) {
    // Size and checksum are both taken from bytes, so they agree; a test that wants a mismatch has
    // to change the returned body.
    Json::Value b(Json::objectValue);
    b["fileName"] = name;
    b["fileSize"] = static_cast<Json::Int64>(bytes.size());
    b["checkSum"] = standin::cloud::Md5Hex(bytes);
    b["checkSumVersion"] = "1";
    b["clientPath"] = "/Pictures/Trip";
    b["clientPathAlias"] = "Trip";
    b["clientPathMode"] = 1;
    // This number is 1000 times the clientDateAddTime below, 1767225600, which is sent as text.
    b["clientCreateTime"] = static_cast<Json::Int64>(1767225600000LL);
    b["mediaType"] = 1;
    b["mediaFormat"] = "jpg";
    b["width"] = 640;
    b["height"] = 480;
    b["groupId"] = "g-1";
    b["clientSource"] = "4";
    b["damagedProgress"] = 0;
    b["latitude"] = 48.5;
    b["longitude"] = 9.25;
    b["extAttrMap"]["clientDateAddTime"] = "1767225600";
    return b;
  }

  // The argument is the folder in which the cloud makes its spool for item bytes.
  standin::cloud::AlbumCloud album{testsupport::HomeDir()};
  std::string base;
};

}  // namespace albumtest
