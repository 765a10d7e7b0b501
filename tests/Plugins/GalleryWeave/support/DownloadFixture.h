#pragma once
// The transfer scheduler with the real download executor and two real cloud clients over the
// stand-in album cloud: items seeded in the stand-in, their rows written by the sqlite3 program,
// their files in a fresh album folder and checked with md5sum.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "outside/cloud/album/AlbumApi.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/cloud/album/AlbumStorage.h"
#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"
#include "tests/Plugins/GalleryWeave/support/SchedulerFixture.h"
#include "tests/support/TestEnv.h"

namespace albumtest {

// One item's rows as a test writes them.
struct ItemRow {
  std::int64_t id = 0;
  std::string metaId;
  std::string originalData = "/Camera/IMG_0001.jpg";
  std::string thumbData;  // empty: "/thumb/" and the id written with five digits
  std::int64_t totalSize = 0;
  std::string md5;
  int scheduleTask = 0;
  int originalTask = 0;
  std::string fileName = "IMG_0001.jpg";
};

class DownloadTest : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    REQUIRE_PROGRAM("md5sum");
    ASSERT_TRUE(album.Start());
    album.AddAccount(kOpenId, kToken);
    // Resolved, so that paths compare as the executor builds them.
    char real[PATH_MAX] = {0};
    ASSERT_NE(::realpath(testsupport::MakeTempDir("album-root").c_str(), real), nullptr);
    root = real;
    saveDir = root + "/album";
    std::filesystem::create_directories(saveDir);
  }
  void TearDown() override {
    scheduler.reset();
    album.Stop();
    SchedulerTest::TearDown();
  }

  // The next row of a table: no rows, files, requests, faults or window messages.
  void NextItemCase() {
    NextCase();
    scheduler.reset();
    std::filesystem::remove_all(saveDir);
    std::filesystem::create_directories(saveDir);
    album.ClearRequests();
    album.ClearFaults();
  }

  // A scheduler over the stand-in with the real download executor; uploads stay recorded.
  OpenScheduler& MakeReal(ISyncController* controller) {
    // The builder initialises the executor it hands in, as the plug-in's engine does.
    auto down = std::make_unique<AlbumSpace::SyncDown>();
    down->Initialize(controller, store.get());
    scheduler = std::make_unique<OpenScheduler>(std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                std::make_unique<AlbumSpace::AlbumHttpReq>(), std::move(down),
                                                std::make_unique<RecordingUpExecutor>(script));
    stLoginInfo login;
    login.token = kToken;
    login.openId = kOpenId;
    login.serverUrl = album.BaseUrl();
    EXPECT_TRUE(scheduler->Initialize(controller, &engine, login, store.get()));
    return *scheduler;
  }
  OpenScheduler& MakeReal() { return MakeReal(&host); }

  // An item of size bytes in the stand-in; its metaId, and its file's md5sum in md5.
  std::string Seed(std::int64_t size, std::string* md5 = nullptr, std::uint64_t contentSeed = 5) {
    Json::Value item(Json::objectValue);
    item["fileName"] = "IMG_0001.jpg";
    item["size"] = static_cast<Json::Int64>(size);
    item["contentSeed"] = static_cast<Json::UInt64>(contentSeed);
    item["status"] = 2;
    std::string error;
    const std::string metaId = album.SeedItem(kOpenId, item, &error);
    EXPECT_FALSE(metaId.empty()) << error;
    if (md5) *md5 = Md5sum(album.ItemFile(kOpenId, metaId));
    return metaId;
  }
  // A seeded item with its rows; the row as written.
  ItemRow AddItem(std::int64_t id, std::int64_t size, int scheduleTask, int originalTask,
                  const std::string& originalData = "/Camera/IMG_0001.jpg") {
    ItemRow row;
    row.id = id;
    row.metaId = Seed(size, &row.md5, static_cast<std::uint64_t>(id));
    row.originalData = originalData;
    row.totalSize = size;
    row.scheduleTask = scheduleTask;
    row.originalTask = originalTask;
    WriteRow(row);
    return row;
  }
  void WriteRow(const ItemRow& r) {
    const std::string id = std::to_string(r.id);
    const std::string thumb = r.thumbData.empty() ? ThumbData(r.id) : r.thumbData;
    Sql("insert or replace into AlbumFront(_id, metaId, fileName, save_dir, original_data, thumb_data, totalSize, "
        "clientCreateTime) values (" +
        id + ", " + Quote(r.metaId) + ", " + Quote(r.fileName) + ", " + Quote(saveDir) + ", " +
        Quote(r.originalData) + ", " + Quote(thumb) + ", " + std::to_string(r.totalSize) + ", 1000);" +
        "insert or replace into AlbumLocal(front_id, schedule_task, updated_task, original_task, renew_times, md5, "
        "data_url, clientCreateTime) values (" +
        id + ", " + std::to_string(r.scheduleTask) + ", 0, " + std::to_string(r.originalTask) + ", 0, " +
        Quote(r.md5) + ", " + Quote(album.StorageUrl()) + ", 1000);");
  }
  static std::string ThumbData(std::int64_t id) {
    char name[32];
    std::snprintf(name, sizeof name, "/thumb/%05lld.jpg", static_cast<long long>(id));
    return name;
  }
  // A text as an SQL literal; NUL cannot pass through the sqlite3 program and is written as
  // char(0).
  static std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\0') {
        out += "'||char(0)||'";
        continue;
      }
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }
  // The bytes the stand-in serves as an item's thumbnail, and their md5sum.
  std::string ThumbMd5(const std::string& metaId) {
    const std::string path = root + "/expected-thumb";
    testsupport::WriteFile(path, "thumb " + metaId + " 640x480 mode 0");
    const std::string md5 = Md5sum(path);
    std::filesystem::remove(path);
    return md5;
  }
  std::string Original(const std::string& originalData = "/Camera/IMG_0001.jpg") { return saveDir + originalData; }

  // A ZOOM_PIC, SAVE_AS or PLAY_VIDEO_MUSIC request on the High queue, run to its end.
  void RunRequest(std::int64_t id, const std::string& cmd, const std::string& exdata = std::string(),
                  bool notify = false) {
    auto* task = UserTask(id, cmd, notify);
    task->exdata = exdata;
    scheduler->PushHighQueue(task);
    RunToEnd();
  }

  int Downloads() { return static_cast<int>(album.RequestsTo(standin::cloud::albumpaths::kDownload).size()); }
  int ThumbRequests() {
    int n = 0;
    const std::string prefix = standin::cloud::albumpaths::kThumbPrefix;
    for (const auto& r : album.Requests())
      if (r.path.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
  int StsRequests() { return static_cast<int>(album.RequestsTo(standin::cloud::albumpaths::kStsToken).size()); }
  // Entries whose name starts with "temp_" anywhere below the album folder.
  std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename().string().compare(0, 5, "temp_") == 0) out.push_back(it->path().string());
    return out;
  }

  standin::cloud::AlbumCloud album{testsupport::HomeDir()};
  std::string root;     // the test's own folder
  std::string saveDir;  // every item's save_dir, inside root
};

}  // namespace albumtest
