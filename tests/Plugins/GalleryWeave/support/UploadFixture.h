#pragma once
// The upload executor over a real album store (rows written by the sqlite3 program as the window
// writes them) and a cloud client talking to the stand-in album cloud; pictures in a save_dir of
// their own, their bytes and the stand-in's stored bytes compared by md5sum.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Module/DataSync/QueueItem.h"
#include "Plugins/GalleryWeave/Module/SyncUp/SyncUp.h"
#include "base/IO/JsonWrite.h"
#include "base/SqlText.h"
#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"

namespace albumtest {

inline std::string Quote(const std::string& text) { return SystemTool::SqlText::Literal(text); }

class UploadTest : public AlbumClientTest {
 protected:
  static constexpr std::int64_t kPart = 1000;

  void SetUp() override {
    AlbumClientTest::SetUp();
    if (HasFatalFailure()) return;
    REQUIRE_PROGRAM("sqlite3");
    REQUIRE_PROGRAM("md5sum");
    album.SetPartSize(kPart);
    db.folder = testsupport::MakeTempDir("album-db");
    db.Prepare();
    ASSERT_TRUE(up.Initialize(&host, db.store.get()));
    saveDir = files + "/pics";
  }
  void TearDown() override {
    db.store.reset();
    AlbumClientTest::TearDown();
  }

  // The store, opened as the engine opens it.
  struct Store {
    void Prepare() {
      store = std::make_unique<AlbumSpace::SyncDb>();
      store->SetDbDir(folder);
      EXPECT_TRUE(store->Load());
      EXPECT_TRUE(store->CreateConfigTable());
      EXPECT_TRUE(store->CreateTable(0));
    }
    std::string folder;
    std::unique_ptr<AlbumSpace::SyncDb> store;
  } db;

  std::string Sql(const std::string& sql) { return Cli(db.folder + "/AlbumSync.db", sql); }
  std::string Front(std::int64_t id, const std::string& columns) {
    return Sql("select " + columns + " from AlbumFront where _id=" + std::to_string(id) + ";");
  }
  std::string Local(std::int64_t id, const std::string& columns) {
    return Sql("select " + columns + " from AlbumLocal where front_id=" + std::to_string(id) + ";");
  }

  // A picture waiting for its upload: its file under save_dir/Camera, its thumbnail, the
  // AlbumFront row with the window's preUpload body and an AlbumLocal row at schedule_task 1.
  struct Item {
    std::int64_t id = 0;
    std::string name;
    std::string bytes;
    std::string path;  // the local file
    std::string md5;
  };
  Item AddItem(std::int64_t id, std::size_t size, unsigned seed = 1, bool withLocal = true, int userStatus = 2,
               const std::string& folderId = "") {
    Item item;
    item.id = id;
    item.name = "IMG_" + std::to_string(id) + ".jpg";
    item.bytes = RandomBytes(size, seed);
    const std::string relative = "/Camera/" + item.name;
    item.path = saveDir + relative;
    std::filesystem::create_directories(saveDir + "/Camera");
    std::filesystem::create_directories(saveDir + "/thumb");
    testsupport::WriteFile(item.path, item.bytes);
    char thumb[32];
    std::snprintf(thumb, sizeof thumb, "/thumb/%05lld.jpg", static_cast<long long>(id));
    testsupport::WriteFile(saveDir + thumb, "thumbnail of " + item.name);
    item.md5 = Md5sum(item.path);
    Json::Value body(Json::objectValue);
    body["fileName"] = item.name;
    body["fileSize"] = static_cast<Json::Int64>(size);
    body["checkSum"] = item.md5;
    body["checkSumVersion"] = "1";
    body["mediaType"] = 1;
    body["clientPath"] = "/Camera";
    Sql("insert into AlbumFront(_id, metaId, fileName, original_data, thumb_data, save_dir, original_media, "
        "folderId, user_status, user_action, version) values (" +
        std::to_string(id) + ", " + Quote(relative) + ", " + Quote(item.name) + ", " + Quote(relative) + ", " +
        Quote(thumb) + ", " + Quote(saveDir) + ", " + Quote(SystemTool::IO::WriteJson(body)) + ", " +
        Quote(folderId) + ", " + std::to_string(userStatus) + ", 1, 0);");
    if (withLocal)
      Sql("insert into AlbumLocal(front_id, schedule_task, updated_task, original_task, renew_times) values (" +
          std::to_string(id) + ", 1, 0, 0, 0);");
    return item;
  }

  std::unique_ptr<AlbumSpace::stQueueItem> Task(std::int64_t id, const std::string& exdata = "1") {
    auto task = std::make_unique<AlbumSpace::stQueueItem>();
    task->taskType = AlbumSpace::kTaskUpload;
    task->taskId = -1;
    task->recordId = id;
    task->exdata = exdata;
    task->cloudClient = client.get();
    return task;
  }
  bool Upload(std::int64_t id, const std::string& exdata = "1") {
    auto task = Task(id, exdata);
    return up.UploadTaskExec(task.get());
  }

  // The metaId the item's row holds, and whether the stand-in stores exactly the local bytes
  // under it as a finished item.
  std::string MetaIdOf(std::int64_t id) {
    std::string out = Front(id, "metaId");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  bool StoredExactly(const Item& item) {
    const std::string metaId = MetaIdOf(item.id);
    if (album.Item(kOpenId, metaId).isNull()) return false;
    const std::string stored = album.ItemFile(kOpenId, metaId);
    return !stored.empty() && Md5sum(stored) == item.md5;
  }
  // Finished items of the account whose stored bytes equal item's.
  int CopiesOf(const Item& item) {
    int n = 0;
    for (const auto& metaId : album.ItemIds(kOpenId)) {
      const std::string stored = album.ItemFile(kOpenId, metaId);
      if (!stored.empty() && Md5sum(stored) == item.md5) ++n;
    }
    return n;
  }
  // Finished items whose bytes differ from their announced checksum (a corrupt completion).
  int CorruptItems() {
    int n = 0;
    for (const auto& metaId : album.ItemIds(kOpenId)) {
      const Json::Value meta = album.Item(kOpenId, metaId);
      const std::string stored = album.ItemFile(kOpenId, metaId);
      const std::string announced = meta["checkSum"].asString();
      if (!stored.empty() && !announced.empty() && Md5sum(stored) != announced) ++n;
    }
    return n;
  }
  std::size_t Count(const char* path) { return album.RequestsTo(path).size(); }

  AlbumSpace::SyncUp up;
  std::string saveDir;
};

}  // namespace albumtest
