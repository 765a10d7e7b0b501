// A picture the album window adds on the computer (its rows written by the sqlite3 program, its
// file placed) reaches the stand-in album cloud through the engine's own pass: the analysis turns
// it into an upload, the transfer thread sends it, and its rows then hold the cloud's metaId.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"
#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

class LocalUpload : public albumtest::EngineFixture {};

TEST_F(LocalUpload, APictureAddedHereIsUploaded) {
  REQUIRE_PROGRAM("md5sum");
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  ASSERT_TRUE(WaitTransfersIdle(1));

  const std::string saveDir = storageDir + "/Album";
  const std::string relative = "/Camera/IMG_1.jpg";
  std::filesystem::create_directories(saveDir + "/Camera");
  std::filesystem::create_directories(saveDir + "/thumb");
  const std::string bytes(20000, 'p');
  testsupport::WriteFile(saveDir + relative, bytes);
  testsupport::WriteFile(saveDir + "/thumb/00001.jpg", "thumbnail");
  const std::string md5 = albumtest::Md5sum(saveDir + relative);
  Json::Value media(Json::objectValue);
  media["fileName"] = "IMG_1.jpg";
  media["fileSize"] = static_cast<Json::Int64>(bytes.size());
  media["checkSum"] = md5;
  media["checkSumVersion"] = "1";
  media["mediaType"] = 1;
  media["clientPath"] = "/Camera";
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  std::string mediaText = Json::writeString(w, media);
  Sql("insert into AlbumFront(_id, metaId, fileName, original_data, thumb_data, save_dir, original_media, folderId, "
      "status, user_status, user_action, version, clientCreateTime) values (1, '" + relative + "', 'IMG_1.jpg', '" +
      relative + "', '/thumb/00001.jpg', '" + saveDir + "', '" + mediaText + "', '', 2, 2, 1, 0, 5);");

  // The window asks for a new analysis (as entering the album page does).
  engine->reanalyseFlag = true;
  engine->NotifySync();
  ASSERT_TRUE(WaitUntil([&] { return album.ItemIds(albumtest::kEngineOpenId).size() == 1; }, 15000));
  const std::string metaId = album.ItemIds(albumtest::kEngineOpenId).front();
  ASSERT_TRUE(WaitUntil([&] { return Sql("select metaId from AlbumFront where _id=1;") == metaId + "\n"; }, 10000))
      << Sql("select * from AlbumFront;");
  EXPECT_EQ(testsupport::ReadFile(album.ItemFile(albumtest::kEngineOpenId, metaId)), bytes);
  EXPECT_TRUE(WaitUntil([&] { return Sql("select schedule_task from AlbumLocal where front_id=1;") != "1\n"; }));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
