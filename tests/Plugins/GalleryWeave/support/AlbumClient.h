#pragma once
// An album cloud client over the stand-in album cloud on 127.0.0.1, reporting to a recording
// host controller, with the album log opened as the plug-in opens it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "outside/cloud/album/AlbumApi.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/cloud/album/AlbumStorage.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/support/TestBytes.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace albumtest {

inline const char* const kOpenId = "album-client-u1";
inline const char* const kToken = "album-login-SECRET-7f3a";

// How many window messages hold piece.
inline int MessagesWith(weavehost::RecordingController& host, const std::string& piece) {
  int n = 0;
  for (const auto& m : host.Messages())
    if (m.text.find(piece) != std::string::npos) ++n;
  return n;
}

using testsupport::Jq;
using testsupport::Md5sum;
using testsupport::Occurrences;
using testsupport::RandomBytes;

class AlbumClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenAlbumLog();
    ASSERT_TRUE(album.Start());
    album.AddAccount(kOpenId, kToken);
    files = testsupport::MakeTempDir("album-files");
    client = MakeClient();
  }
  void TearDown() override {
    client.reset();
    album.Stop();
  }

  std::unique_ptr<AlbumSpace::AlbumHttpReq> MakeClient() {
    auto c = std::make_unique<AlbumSpace::AlbumHttpReq>();
    EXPECT_TRUE(c->HasTransferModule());
    EXPECT_TRUE(c->HasCryptoModule());
    c->m_serverUrl = album.BaseUrl();
    c->UpdateUserInfo(kToken, kOpenId);
    c->Initialize(&host);
    return c;
  }

  int TokenExpires() { return MessagesWith(host, "\"cmd\":\"TOKEN_EXPIRE\""); }

  // A seeded item of size bytes made up by the stand-in; its metaId.
  std::string SeedItem(int64_t size, uint64_t seed = 1) {
    Json::Value item(Json::objectValue);
    item["fileName"] = "item.bin";
    item["size"] = static_cast<Json::Int64>(size);
    item["contentSeed"] = static_cast<Json::UInt64>(seed);
    item["status"] = 2;
    std::string error;
    const std::string metaId = album.SeedItem(kOpenId, item, &error);
    EXPECT_FALSE(metaId.empty()) << error;
    return metaId;
  }

  standin::cloud::AlbumCloud album{testsupport::HomeDir()};
  weavehost::RecordingController host;
  std::string files;
  std::unique_ptr<AlbumSpace::AlbumHttpReq> client;
};

}  // namespace albumtest
