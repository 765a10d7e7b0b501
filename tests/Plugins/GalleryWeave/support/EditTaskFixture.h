/*
 * Runs single user-edit tasks through SyncDown while the test controls both sides of the sync.
 * SetUp gives the cloud and the AlbumFolder table the same two albums, AddCloudItem does the same
 * for an item, and EditTask builds the queue entry a test hands to the executor. Afterwards a test
 * checks the requests sent, the cloud's version and status, the host messages and the recorded
 * pauses. The cloud has to be seeded before the rows, because each row copies the version the
 * cloud assigned.
 */
#pragma once
// The user-edit executor over a real album store and a cloud client talking to the stand-in
// album cloud: two albums on both sides, items seeded in the cloud with their rows written by the
// sqlite3 program, and the pauses between job polls recorded instead of slept.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "base/MsgName.h"
#include "tests/Plugins/GalleryWeave/support/UploadFixture.h"

namespace albumtest {

class EditTaskTest : public UploadTest {
 protected:
  static constexpr const char* kCam = "F-CAM";
  static constexpr const char* kOther = "F-OTHER";

  std::size_t Sent(const char* path) { return album.RequestsTo(path).size(); }
  // The body of the one request sent to path.
  Json::Value Body(const char* path) {
    const auto sent = album.RequestsTo(path);
    // A wrong count fails the test without stopping it, so a null value stands in when nothing was
    // sent, and the first body is returned when there were several.
    EXPECT_EQ(sent.size(), 1u) << path;
    return sent.empty() ? Json::Value() : sent[0].json;
  }

  void SetUp() override {
    UploadTest::SetUp();
    // A fatal failure or skip in the base only leaves the base's own SetUp, so without this check
    // the code below would run on a half-built fixture.
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(down.Initialize(&host, db.store.get()));
    down.SetPollPause([this](std::int64_t ms) {
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> guard(pauseLock);
        pauses.push_back(ms);
        // The hook is copied under the lock and called after its release, so it may itself call
        // Pauses or ClearAll, which take the same non-recursive mutex.
        hook = onPause;
      }
      if (hook) hook();
    });
    ASSERT_EQ(album.SeedAlbum(kOpenId, Album(kCam, "Camera roll", "/Camera", 11)), kCam);
    ASSERT_EQ(album.SeedAlbum(kOpenId, Album(kOther, "Other album", "/Other", 99)), kOther);
    Sql("insert into AlbumFolder(_id, folderId, folderName, clientPath, clientBucketId, clientBucketDisplayName, "
        "clientPathMode, version, userStatus) values "
        "(1, 'F-CAM', 'Camera roll', '/Camera', 11, 'Camera roll', 1, " +
        std::to_string(AlbumVersion(kCam)) + ", 0), (2, 'F-OTHER', 'Other album', '/Other', 99, 'Other album', 1, " +
        std::to_string(AlbumVersion(kOther)) + ", 0);");
  }

  static Json::Value Album(const std::string& folderId, const std::string& name, const std::string& path,
                           std::int64_t bucket) {
    Json::Value a(Json::objectValue);
    a["folderId"] = folderId;
    a["folderName"] = name;
    a["clientPath"] = path;
    a["clientBucketId"] = static_cast<Json::Int64>(bucket);
    a["clientBucketDisplayName"] = name;
    return a;
  }
  // The album feed writes versions as texts.
  std::int64_t AlbumVersion(const std::string& folderId) {
    // Accepts text or number, so "3" and 3 both give 3; text that does not start with a number
    // makes stoll throw.
    const Json::Value v = album.Album(kOpenId, folderId)["version"];
    return v.isString() ? std::stoll(v.asString()) : v.asInt64();
  }
  std::int64_t CloudVersion(const std::string& metaId) { return album.Item(kOpenId, metaId)["version"].asInt64(); }
  int CloudStatus(const std::string& metaId) { return album.Item(kOpenId, metaId)["status"].asInt(); }

  // An item in the cloud's album F-CAM and its two rows, marked as the engine marks an edit.
  std::string AddCloudItem(std::int64_t id, int status = 2, const std::string& folderId = kCam) {
    const std::string metaId = SeedItem(100, static_cast<std::uint64_t>(id));
    // SeedItem's result is kept only for status 2 in F-CAM. Status 2 with F-OTHER sends an update
    // that moves the item; any other status sends a trash request with that status.
    if (folderId != kCam || status != 2) {
      Json::Value body(Json::objectValue);
      body["metaId"] = metaId;
      body["version"] = static_cast<Json::Int64>(CloudVersion(metaId));
      if (status == 2) {
        body["folderId"] = folderId;
        album.Commit(kOpenId, standin::cloud::albumpaths::kUpdate, body);
      } else {
        body["removeStatus"] = status;
        album.Commit(kOpenId, standin::cloud::albumpaths::kMoveToTrash, body);
      }
    }
    // The version is read again here, after any commit above, so the row matches the cloud's
    // present state. The id serves as both _id and front_id, which ties the two rows together.
    Sql("insert into AlbumFront(_id, metaId, fileName, clientPathAlias, original_data, version, status, folderId, "
        "clientBucketId, clientPathMode, groupId, groupType, indexInGroup, user_action) values (" +
        std::to_string(id) + ", " + Quote(metaId) + ", 'a.jpg', 'Camera', '/Camera/a.jpg', " +
        std::to_string(CloudVersion(metaId)) + ", " + std::to_string(status) + ", " + Quote(folderId) +
        ", 11, 1, '', 0, 0, 2);"
        "insert into AlbumLocal(front_id, schedule_task, updated_task, renew_times) values (" +
        std::to_string(id) + ", 2, 8, 0);");
    return metaId;
  }

  std::unique_ptr<AlbumSpace::stQueueItem> EditTask(std::int64_t id, const std::string& cmd,
                                                    const std::string& exdata = "",
                                                    std::vector<std::int64_t> ids = {}) {
    auto task = std::make_unique<AlbumSpace::stQueueItem>();
    task->taskType = AlbumSpace::kTaskUserOperation;
    task->taskId = 77;
    task->cmd = cmd;
    task->recordId = id;
    task->exdata = exdata;
    task->recordIds = std::move(ids);
    // A plain pointer to the fixture's client, so the task must not be run after the fixture is
    // gone.
    task->cloudClient = client.get();
    return task;
  }

  // SYNC_PROCESS_NOTIFY messages telling of one failed edit, every count 0.
  int FailureNotices() {
    int n = 0;
    for (const auto& m : host.Messages()) {
      if (m.text.find("SYNC_PROCESS_NOTIFY") == std::string::npos) continue;
      const Json::Value msg = Parse(m.text)["msg"];
      if (msg["cmd"].asString() == "SYNC_PROCESS_NOTIFY" && msg["taskId"].asInt64() == 0 &&
          msg["resCode"].asInt() == 0 && msg["resMsg"].asString() == "ok" &&
          msg["exdata"].asString() == kFailureNotice)
        ++n;
    }
    return n;
  }
  // Compared as exact text, so key order and spacing matter as well as the values.
  static constexpr const char* kFailureNotice =
      R"({"NeedNotify":true,"NotifyType":0,"downCurCount":0,"downTotalCount":0,"process":5,"upCurCount":0,"upTotalCount":0})";
  std::vector<std::int64_t> Pauses() {
    std::lock_guard<std::mutex> guard(pauseLock);
    return pauses;
  }
  void ClearAll() {
    // Called after seeding, this makes later counts cover only the edit under test; database rows
    // stay.
    album.ClearRequests();
    album.ClearFaults();
    host.Clear();
    std::lock_guard<std::mutex> guard(pauseLock);
    pauses.clear();
    onPause = nullptr;
  }
  AlbumSpace::SyncDown down;
  // Guards pauses and onPause; a test that changes onPause while a task runs on another thread
  // must hold it.
  std::mutex pauseLock;
  std::vector<std::int64_t> pauses;
  std::function<void()> onPause;  // runs inside each pause
};

}  // namespace albumtest
