// A picture the album window adds on the computer (its rows written by the sqlite3 program, its
// file placed) reaches the stand-in album cloud through the engine's own pass: the analysis turns
// it into an upload, the transfer thread sends it, and its rows then hold the cloud's metaId.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/MsgName.h"
#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"
#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

class LocalUpload : public albumtest::EngineFixture {
 protected:
  // Places a picture as the album window does: its file, its thumbnail and its AlbumFront row, in the
  // device album of the given bucket (an SQL value). Returns the file's bytes.
  std::string AddPicture(const std::string& bucket = "null") {
    const std::string saveDir = storageDir + "/Album";
    std::filesystem::create_directories(saveDir + "/Camera");
    std::filesystem::create_directories(saveDir + "/thumb");
    const std::string bytes(20000, 'p');
    testsupport::WriteFile(saveDir + kRelative, bytes);
    testsupport::WriteFile(saveDir + "/thumb/00001.jpg", "thumbnail");
    const std::string md5 = albumtest::Md5sum(saveDir + kRelative);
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
    Sql(std::string(
            "insert into AlbumFront(_id, metaId, fileName, original_data, thumb_data, save_dir, original_media, "
            "folderId, clientBucketId, status, user_status, user_action, version, clientCreateTime) values (1, '") +
        kRelative + "', 'IMG_1.jpg', '" + kRelative + "', '/thumb/00001.jpg', '" + saveDir + "', '" + mediaText +
        "', '', " + bucket + ", 2, 2, 1, 0, 5);");
    return bytes;
  }
  // The window asks for a new analysis (as entering the album page does) and the upload reaches the
  // cloud; returns the cloud's id, empty when it did not.
  std::string UploadedMetaId() {
    engine->reanalyseFlag = true;
    engine->NotifySync();
    if (!WaitUntil([&] { return album.ItemIds(albumtest::kEngineOpenId).size() == 1; }, 15000)) return std::string();
    const std::string metaId = album.ItemIds(albumtest::kEngineOpenId).front();
    if (!WaitUntil([&] { return Sql("select metaId from AlbumFront where _id=1;") == metaId + "\n"; }, 10000))
      return std::string();
    return metaId;
  }
  static constexpr const char* kRelative = "/Camera/IMG_1.jpg";
};

TEST_F(LocalUpload, APictureAddedHereIsUploaded) {
  REQUIRE_PROGRAM("md5sum");
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  ASSERT_TRUE(WaitTransfersIdle(1));

  const std::string bytes = AddPicture();
  const std::string metaId = UploadedMetaId();
  ASSERT_FALSE(metaId.empty()) << Sql("select * from AlbumFront;");
  EXPECT_EQ(testsupport::ReadFile(album.ItemFile(albumtest::kEngineOpenId, metaId)), bytes);
  EXPECT_TRUE(WaitUntil([&] { return Sql("select schedule_task from AlbumLocal where front_id=1;") != "1\n"; }));
  EXPECT_TRUE(album.RequestsTo(standin::cloud::albumpaths::kMoveToTrash).empty());
}

// The window deletes the device album while its new picture waits for the upload: the engine marks
// the picture with the move to the trash (4, the value the window itself writes), and the upload
// then ends with the cloud copy in the recycle bin.
TEST_F(LocalUpload, APictureWhoseAlbumWasDeletedEndsInTheRecycleBin) {
  REQUIRE_PROGRAM("md5sum");
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  ASSERT_TRUE(WaitTransfersIdle(1));

  AddPicture("7");
  Sql("insert into AlbumFolder(_id, folderId, folderName, clientPath, clientPathMode, clientBucketId, version, "
      "status, userStatus) values (1, 'F1', 'Camera', '/Camera', 0, 7, 1, 0, 0);");
  std::string exdata;
  ASSERT_TRUE(engine->ExcuteHighTask(6, AlbumMsg::DELETE_ALBUM, 1, exdata));
  ASSERT_EQ(Sql("select status, user_status from AlbumFront where _id=1;"), "2|4\n");

  const std::string metaId = UploadedMetaId();
  ASSERT_FALSE(metaId.empty()) << Sql("select * from AlbumFront;");
  ASSERT_TRUE(WaitUntil([&] { return !album.RequestsTo(standin::cloud::albumpaths::kMoveToTrash).empty(); }));
  const auto trash = album.RequestsTo(standin::cloud::albumpaths::kMoveToTrash);
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0].json["metaId"].asString(), metaId);
  EXPECT_EQ(trash[0].json["removeStatus"].asInt(), 4);
  EXPECT_NE(album.Item(albumtest::kEngineOpenId, metaId)["status"].asInt(), 2);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
