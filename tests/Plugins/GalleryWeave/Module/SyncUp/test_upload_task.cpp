// One upload task from the rows the window prepares to the item in the stand-in album cloud: the
// version rules, the two ways of building the preUpload, the failure ends with and without the
// abort, and the trash step.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/Redact.h"
#include "tests/Plugins/GalleryWeave/support/UploadFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;

class UploadTask : public albumtest::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    if (HasFatalFailure()) return;
    album.SetThumbNeeded(true);
  }
  std::int64_t CloudVersion(std::int64_t id) {
    return album.Item(albumtest::kOpenId, MetaIdOf(id))["version"].asInt64();
  }
  int FailureNotices() { return albumtest::MessagesWith(host, "\\\"process\\\":5"); }
};

TEST_F(UploadTask, UploadsAndWritesBack) {
  struct Case {
    const char* name;
    std::size_t size;
    const char* exdata;
    bool withLocal;
  };
  const Case cases[] = {
      {"whole file, store-fed", 700, "1", true},
      {"three parts, store-fed", 2500, "1", true},
      {"during an account switch", 700, "0", true},
      {"a window text", 700, "1x", true},
      {"no AlbumLocal row", 700, "1", false},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    album.ClearRequests();
    const auto item = AddItem(id, c.size, static_cast<unsigned>(id), c.withLocal);
    Sql("update AlbumFront set version=77 where _id=" + std::to_string(id) + ";");
    EXPECT_TRUE(Upload(id, c.exdata));
    EXPECT_TRUE(StoredExactly(item));
    EXPECT_EQ(Count(paths::kThumbUpload), 1u);
    EXPECT_EQ(Count(paths::kAbortUpload), 0u);
    EXPECT_EQ(Local(id, "schedule_task, updated_task, renew_times"), "0|0|0\n");
    const Json::Value data = Parse(Local(id, "pre_upload_result"));
    EXPECT_EQ(data["metaId"].asString(), MetaIdOf(id));
    const std::int64_t preVersion = data["mediaMeta"]["version"].asInt64();
    // "1": the transfer's version; a leading 1: the preUpload's; otherwise untouched.
    const std::string exdata = c.exdata;
    const std::int64_t version =
        exdata == "1" ? CloudVersion(id) : (exdata == "1x" ? preVersion : 77);
    EXPECT_EQ(Front(id, "version"), std::to_string(version) + "\n");
    EXPECT_EQ(Front(id, "user_action"), exdata == "1" ? "0\n" : "1\n");
    EXPECT_EQ(Local(id, "md5, data_url"), item.md5 + "|" + album.StorageUrl() + "\n");
    EXPECT_EQ(data["mediaMeta"]["directCfg"]["stsTokenInfo"]["stsToken"].asString(), SystemTool::kMask);
    ++id;
  }
  // Neither the login nor an STS token reaches the store or the log.
  const std::string sts = client->GetStsTokenText();
  ASSERT_FALSE(sts.empty());
  for (const std::string& text : {testsupport::ReadFile(db.folder + "/AlbumSync.db"), albumtest::AlbumLogText()}) {
    EXPECT_EQ(text.find(albumtest::kToken), std::string::npos);
    EXPECT_EQ(text.find(sts), std::string::npos);
  }
}

TEST_F(UploadTask, CloudRecordOfAHeldItem) {
  // The cloud holds the bytes; the row carries its record and an album id of its own.
  const auto first = AddItem(1, 700, 1);
  ASSERT_TRUE(Upload(1));
  const Json::Value held = album.Item(albumtest::kOpenId, MetaIdOf(1));
  Json::Value record = held;
  record["storage"]["singleFilePartCheckSum"] = first.md5;
  record["storage"]["totalSize"] = 700;
  record["storage"]["checkSumVersion"] = "1";
  record["clientPath"] = "/Copies";
  record["fileName"] = "copy.jpg";
  record["folderId"] = "FROM-RECORD";
  Sql("insert into AlbumFolder(folderId, clientPath) values ('FOLDER-OF-PATH', '/Copies');"
      "insert into AlbumFront(_id, metaId, original_data, save_dir, folderId, version) values (2, '/Copies/copy.jpg', "
      "'/Copies/copy.jpg', " + albumtest::Quote(saveDir) + ", '', 5);"
      "insert into AlbumLocal(front_id, schedule_task, renew_times, pre_download_result) values (2, 1, 0, " +
      albumtest::Quote(SystemTool::IO::WriteJson(record)) + ");");
  album.ClearRequests();
  EXPECT_TRUE(Upload(2));
  const auto pre = album.RequestsTo(paths::kPreUpload);
  ASSERT_EQ(pre.size(), 1u);
  // The row's empty album id, not the record's; no album lookup for this way.
  EXPECT_EQ(pre[0].json["folderId"].asString(), "");
  EXPECT_EQ(pre[0].json["fileName"].asString(), "copy.jpg");
  EXPECT_EQ(pre[0].json["checkSum"].asString(), first.md5);
  EXPECT_EQ(Front(2, "folderId"), "\n");
  // Held already, no thumbnail asked: no transfer; the version is the preUpload's.
  EXPECT_EQ(Count(paths::kUpload) + Count(paths::kThumbUpload), 0u);
  EXPECT_EQ(Front(2, "version"), std::to_string(CloudVersion(2)) + "\n");
  EXPECT_EQ(Local(2, "schedule_task, renew_times"), "0|0\n");
  EXPECT_FALSE(MetaIdOf(2).empty());
  EXPECT_NE(MetaIdOf(2), "/Copies/copy.jpg");
}

TEST_F(UploadTask, FailureEnds) {
  struct Case {
    const char* name;
    std::function<void(std::int64_t)> prepare;
    bool aborted;
    bool preUploaded;
  };
  auto set = [this](const std::string& sets) {
    return [this, sets](std::int64_t id) {
      Sql("update AlbumFront set " + sets + " where _id=" + std::to_string(id) + ";");
    };
  };
  const Case cases[] = {
      {"no AlbumFront row",
       [this](std::int64_t id) { Sql("delete from AlbumFront where _id=" + std::to_string(id) + ";"); }, false,
       false},
      {"neither body nor record", set("original_media=''"), false, false},
      {"a body that is no JSON goes as it stands and is refused", set("original_media='{not json'"), false, true},
      {"the file missing",
       [this](std::int64_t id) { std::filesystem::remove(saveDir + "/Camera/IMG_" + std::to_string(id) + ".jpg"); },
       true, true},
      {"the thumbnail missing", [this](std::int64_t id) { std::filesystem::remove_all(saveDir + "/thumb"); (void)id; },
       true, true},
      {"a file path that leaves save_dir", set("original_data='/../outside.jpg'"), true, true},
      {"a file path without its leading slash", set("original_data='Camera/x.jpg'"), true, true},
      {"a thumbnail path that leaves save_dir", set("thumb_data='/thumb/../../t.jpg'"), true, true},
  };
  testsupport::WriteFile(files + "/outside.jpg", "a file beside save_dir");
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    album.ClearRequests();
    host.Clear();
    AddItem(id, 700, static_cast<unsigned>(id));
    c.prepare(id);
    EXPECT_FALSE(Upload(id));
    EXPECT_EQ(Count(paths::kPreUpload), c.preUploaded ? 1u : 0u);
    EXPECT_EQ(Count(paths::kAbortUpload), c.aborted ? 1u : 0u);
    EXPECT_EQ(Count(paths::kUpload) + Count(paths::kRangeUpload), 0u);
    EXPECT_EQ(Local(id, "schedule_task, renew_times"), "1|1\n");
    EXPECT_EQ(FailureNotices(), 1);
    ++id;
  }
  EXPECT_TRUE(album.ItemIds(albumtest::kOpenId).empty());
}

TEST_F(UploadTask, TaskFieldsAndTheStopFlag) {
  // A task whose renewTimes is already negative writes no renew_times.
  AddItem(1, 700, 1);
  Sql("update AlbumFront set original_media='' where _id=1;");
  auto task = Task(1);
  task->renewTimes = -1;
  EXPECT_FALSE(up.UploadTaskExec(task.get()));
  EXPECT_EQ(task->renewTimes, 0);
  EXPECT_EQ(Local(1, "renew_times"), "0\n");

  // No client: false at once, nothing written or sent.
  task = Task(1);
  task->cloudClient = nullptr;
  EXPECT_FALSE(up.UploadTaskExec(task.get()));
  EXPECT_EQ(task->renewTimes, 0);
  EXPECT_FALSE(up.UploadTaskExec(nullptr));

  // A failure under a stop: the abort still goes out, the flag stays set, no failure notice.
  AddItem(2, 700, 2);
  std::filesystem::remove(saveDir + "/Camera/IMG_2.jpg");
  album.ClearRequests();
  host.Clear();
  // The engine's stop arrives while the thumbnail goes out.
  album.SetRequestLog([this](const std::string& line) {
    if (line.find("thumbUpload") != std::string::npos) client->StopDownload(true);
  });
  EXPECT_FALSE(Upload(2));
  album.SetRequestLog(nullptr);
  EXPECT_TRUE(client->IsStopDownload());
  client->StopDownload(false);
  EXPECT_EQ(Count(paths::kAbortUpload), 1u);
  EXPECT_EQ(FailureNotices(), 0);
  EXPECT_EQ(Local(2, "renew_times"), "1\n");
  EXPECT_FALSE(album.UploadOpen(albumtest::kOpenId, MetaIdOf(2)));
}

TEST_F(UploadTask, ThumbnailFailuresDoNotFailTheTask) {
  const auto item = AddItem(1, 700, 1);
  CloudFault broken;
  broken.transport.status = 500;
  album.SetFault(paths::kThumbUpload, broken, 2);
  EXPECT_TRUE(Upload(1));
  EXPECT_EQ(Count(paths::kThumbUpload), 2u);
  EXPECT_TRUE(StoredExactly(item));
}

TEST_F(UploadTask, TrashStepAfterTheUpload) {
  // The stand-in announces a new upload with status 1 and an item whose bytes it holds with 2.
  struct Case {
    const char* name;
    int userStatus;
    bool trashed;
  };
  const Case cases[] = {
      {"a new upload put in the recycle bin while waiting", 4, false},
      {"a normal item", 2, false},
      {"held bytes, put in the recycle bin while waiting", 4, true},
      {"held bytes, recycle bin state 3", 3, true},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    album.ClearRequests();
    AddItem(id, 700, 1, true, c.userStatus);
    EXPECT_TRUE(Upload(id));
    const auto trash = album.RequestsTo(paths::kMoveToTrash);
    ASSERT_EQ(trash.size(), c.trashed ? 1u : 0u);
    if (c.trashed) {
      EXPECT_EQ(trash[0].json["removeStatus"].asInt(), 4);
      EXPECT_EQ(trash[0].json["metaId"].asString(), MetaIdOf(id));
      // The version the preUpload reported, which the row holds too.
      EXPECT_EQ(std::to_string(trash[0].json["version"].asInt64()) + "\n", Front(id, "version"));
      EXPECT_NE(album.Item(albumtest::kOpenId, MetaIdOf(id))["status"].asInt(), 2);
    }
    ++id;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
