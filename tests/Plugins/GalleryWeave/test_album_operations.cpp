// The album page's edit, original and state commands through libGalleryWeave.dylib in a test host
// with the recording controller, against the stand-in album cloud: each table row is a few
// command texts followed by a marker whose "recv ok" shows they were handled; every other message
// is read by python3's json module, the lines by the album log.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/DllLoader.h"
#include "base/ModuleLoader.h"
#include "base/Sync/ISyncSubModule.h"
#include "outside/cloud/album/AlbumApi.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/cloud/album/AlbumStorage.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/Plugins/GalleryWeave/support/ModuleCommands.h"
#include "tests/Plugins/GalleryWeave/support/WindowReplies.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {


const char* const kUser = "ops-user-1";
const char* const kToken = "ops-login-SECRET-6c1d";
// No polling pass comes between the rows: the transfer thread runs only when a row starts it.
constexpr int kLoopSeconds = 600;
const char* const kRunBegin = "SyncCorrespond_run begin";

// GET_ALBUM_SYNC_STATE as python3 reads it: one "length|key without its padding|value" per member.
const char* const kStateFields =
    "import json,sys\n"
    "m=json.loads(sys.argv[1])\n"
    "print(';'.join('%d|%s|%s' % (len(k), k.rstrip(' '), m[k]) for k in sorted(m)))\n";

std::string Bare(const std::string& cmd) { return R"({"cmd":")" + cmd + R"(","taskId":3})"; }
std::string State(const std::string& idle) { return "0|GET_SYNC_STATE|0|" + idle + "|Normal|0|0|false|false"; }

using Row = albumtest::CommandRow;

class AlbumOperations : public albumtest::ModuleCommandTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpModule(kUser, kToken, "album-ops"));
    host.SetLoopTime(kLoopSeconds);
  }

  void Start() {
    logStart = albumtest::AlbumLogText().size();
    ASSERT_NO_FATAL_FAILURE(StartModule());
  }
  // Started, and the first pass's transfer run over, so that the rows start from an idle engine.
  void StartIdle() {
    ASSERT_NO_FATAL_FAILURE(Start());
    // The first pass's transfer run ends by starting the original download, which ends as well.
    if (LogOn()) {
      ASSERT_TRUE(WaitUntil([&] {
        return albumtest::AlbumLogText().find("SyncCorrespond_OriginalRun end", logStart) != std::string::npos;
      }, 60000));
    }
    ASSERT_TRUE(WaitUntil([&] {
      const std::size_t from = host.MessageCount();
      module->Receive(Bare("GET_SYNC_STATE"));
      return Handled() && Replies(from) == std::vector<std::string>({State("1")});
    }, 60000));
  }
  std::vector<std::string> Replies(std::size_t from) override {
    std::vector<std::string> out;
    const auto sent = host.Messages();
    for (std::size_t i = from; i < sent.size(); ++i) {
      if (sent[i].text.find("\"recv ok\"") != std::string::npos) continue;
      bool ignore = false;
      for (const std::string& cmd : ignored)
        ignore = ignore || sent[i].text.find("\"" + cmd + "\"") != std::string::npos;
      if (ignore) continue;
      out.push_back(sent[i].text.find("GET_ALBUM_SYNC_STATE") != std::string::npos ? StateFields(sent[i].text)
                                                                                 : albumtest::ReplyFields(sent[i]));
    }
    return out;
  }
  static std::string StateFields(const std::string& text) {
    std::string out;
    if (testsupport::RunProgram({"python3", "-c", kStateFields, text}, &out) != 0) return "unreadable: " + text;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::size_t logStart = 0;
  // Commands of the messages that are no row's reply.
  std::vector<std::string> ignored;
};

std::string Op(const std::string& cmd, const std::string& ids, const std::string& taskId = "7",
               const std::string& exdata = "") {
  return R"({"cmd":")" + cmd + R"(","taskId":)" + taskId + R"(,"recordIdTable":)" + ids + R"(,"exdata":")" + exdata +
         "\"}";
}
std::string AlbumState(const std::string& runState, const std::string& original) {
  return "34|DataSync_album_on|open;34|DataSync_look_time|" + std::to_string(kLoopSeconds) + ";34|DataSync_run_state|" +
         runState + ";34|SyncCorrespond_original_run_state|" + original +
         ";34|SyncCorrespond_run_state|NoRuning;3|cmd|GET_ALBUM_SYNC_STATE;8|moduleId|0;3|msg|test_msg";
}

TEST_F(AlbumOperations, CommandsOnAnIdleEngine) {
  ASSERT_NO_FATAL_FAILURE(StartIdle());
  const std::vector<Row> rows = {
      {"an edit without ids", {Op("MOVE_PIC", "[]")}, {}, {"taskId:7 cmd:MOVE_PIC"}, {kRunBegin}},
      {"a deletion without ids", {Op("DELETE_PIC", "[]", "8")}, {}, {"taskId:8 cmd:DELETE_PIC"}, {kRunBegin}},
      {"an edit whose ids are no array", {Op("RENAME_ALBUM", "5", "9")}, {}, {"taskId:9 cmd:RENAME_ALBUM"},
       {kRunBegin}},
      {"an edit without taskId", {R"({"cmd":"MOVE_PIC","recordIdTable":[1],"exdata":""})"}, {},
       {"No taskId in this json! "}, {"taskId:0 cmd:MOVE_PIC", kRunBegin}},
      {"an edit without ids at all", {R"({"cmd":"UPDATE_PIC","taskId":4,"exdata":""})"}, {},
       {"No recordIdTable in this json! "}, {"taskId:4 cmd:UPDATE_PIC", kRunBegin}},
      {"an original request without taskId", {R"({"cmd":"ZOOM_PIC","recordIdTable":[1]})"}, {},
       {"No taskId in this json! "}, {kRunBegin}},
      {"an original request without ids", {R"({"cmd":"SAVE_AS","taskId":5})"}, {},
       {"No recordIdTable in this json! "}, {kRunBegin}},
      {"an original request whose ids are a number", {Op("ZOOM_PIC", "5", "6")}, {}, {"cmd:ZOOM_PIC"},
       {"taskId:6", "[High][", "No recordIdTable", kRunBegin}},
      {"the idle flag", {Bare("GET_SYNC_STATE")}, {State("1")}, {}, {}},
      {"progress asked while no transfer runs", {Bare("QUERY_SYNC_PROCESS")}, {}, {}, {}},
  };
  RunRows(rows);

  const std::size_t from = host.MessageCount();
  ASSERT_TRUE(module->Receive(Bare("GET_ALBUM_SYNC_STATE")));
  ASSERT_TRUE(Handled());
  const std::vector<std::string> got = Replies(from);
  ASSERT_EQ(got.size(), 1u);
  // The run state is the one the first pass left.
  EXPECT_EQ(got[0], AlbumState("DATA_SYNC_STARTED", "NoRuning"));
  // The padding itself, as a reader that does not strip it sees the key.
  const std::string text = host.Messages().at(from).text;
  EXPECT_NE(text.find("\"DataSync_look_time" + std::string(16, ' ') + "\":600"), std::string::npos) << text;
  EXPECT_NE(text.find("\"SyncCorrespond_original_run_state \":"), std::string::npos) << text;
}

// The cloud's one item is new to the store, so the first transfer run ends by starting the
// original download, which the stand-in holds.
TEST_F(AlbumOperations, StateWhileTheOriginalDownloads) {
  Json::Value item(Json::objectValue);
  item["fileName"] = "IMG_0001.jpg";
  item["size"] = 4096;
  item["contentSeed"] = 3;
  item["status"] = 2;
  std::string error;
  ASSERT_FALSE(album.SeedItem(kUser, item, &error).empty()) << error;
  standin::cloud::CloudFault held;
  held.transport.delayMs = 120000;
  album.SetFault(standin::cloud::albumpaths::kDownload, held);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil([&] { return !album.RequestsTo(standin::cloud::albumpaths::kDownload).empty(); }, 60000));

  RunRows({
      {"the idle flag", {Bare("GET_SYNC_STATE")}, {State("0")}, {}, {}},
      {"progress is the transfer thread's alone", {Bare("QUERY_SYNC_PROCESS")}, {}, {}, {}},
  });
  const std::size_t from = host.MessageCount();
  ASSERT_TRUE(module->Receive(Bare("GET_ALBUM_SYNC_STATE")));
  ASSERT_TRUE(Handled());
  EXPECT_EQ(Replies(from), std::vector<std::string>({AlbumState("DATA_SYNC_STARTED", "IsRunning")}));
}

// A plug-in configured without a controller: the engine is there, the window is not.
TEST_F(AlbumOperations, NoControllerNoReplies) {
  if (!LogOn()) GTEST_SKIP() << "libLogKeep.dylib not built";
  module = create();
  module->Config(nullptr, logger->m_module);
  module->Start();
  const std::size_t logFrom = albumtest::AlbumLogText().size();
  for (const char* cmd : {"GET_SYNC_STATE", "GET_ALBUM_SYNC_STATE", "QUERY_SYNC_PROCESS"})
    ASSERT_TRUE(module->Receive(Bare(cmd)));
  ASSERT_TRUE(module->Receive(Op("ZOOM_PIC", "[1]")));
  ASSERT_TRUE(module->Receive(Op("MOVE_PIC", "[]", "31")));
  EXPECT_TRUE(WaitUntil([&] {
    const std::string text = albumtest::AlbumLogText();
    return text.find("taskId:31 cmd:MOVE_PIC", logFrom) != std::string::npos;
  }, 30000));
  const std::string since = albumtest::AlbumLogText().substr(logFrom);
  EXPECT_NE(since.find("Sync controller is empty ! "), std::string::npos);
}

// Items the first pass brought, edited the way the window does it: its rows written first, then
// the command; the stand-in's model and requests show which tasks the engine was handed.
class AlbumEditCommands : public AlbumOperations {
 protected:
  void SetUp() override {
    AlbumOperations::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    camera = album.SeedAlbum(kUser, Folder("Camera roll", "/Camera", 11));
    other = album.SeedAlbum(kUser, Folder("Other album", "/Other", 99));
    ASSERT_FALSE(camera.empty() || other.empty());
    // The transfer thread's and the passes' own notices come as the tasks run.
    ignored = {"SYNC_PROCESS_NOTIFY", "HAS_NEW_DATA", "HAS_DELETE_DATA", "HAS_ALBUM_DATA",
               "ORIGIN_DOWNLOAD_OP_FINISHED"};
  }
  static Json::Value Folder(const std::string& name, const std::string& path, std::int64_t bucket) {
    Json::Value a(Json::objectValue);
    a["folderName"] = name;
    a["clientPath"] = path;
    a["clientBucketId"] = static_cast<Json::Int64>(bucket);
    a["clientBucketDisplayName"] = name;
    a["clientPathMode"] = 1;
    return a;
  }
  std::string Seed(int n) {
    Json::Value item(Json::objectValue);
    item["fileName"] = "IMG_" + std::to_string(1000 + n) + ".jpg";
    item["size"] = 2048;
    item["contentSeed"] = n;
    item["status"] = 2;
    item["folderId"] = camera;
    item["clientPath"] = "/Camera";
    item["clientBucketId"] = 11;
    std::string error;
    const std::string metaId = album.SeedItem(kUser, item, &error);
    EXPECT_FALSE(metaId.empty()) << error;
    return metaId;
  }
  // The AlbumFront _id of each cloud item, as the first pass stored it.
  std::int64_t RowId(const std::string& metaId) {
    const std::string out = Sql("select _id from AlbumFront where metaId='" + metaId + "';");
    return out.empty() ? -1 : std::stoll(out);
  }
  std::string Sql(const std::string& sql) { return albumtest::Cli(user.databaseDir + "AlbumSync.db", sql); }
  std::string Ids(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
    return out + "]";
  }
  // The metaIds the requests to path named, in the order they came.
  std::vector<std::string> Named(const char* path, const char* list, const char* member) {
    std::vector<std::string> out;
    for (const auto& r : album.RequestsTo(path)) {
      if (!list) {
        out.push_back(r.json[member].asString());
        continue;
      }
      for (const Json::Value& e : r.json[list]) out.push_back(e[member].asString());
    }
    return out;
  }
  int Sent(const std::string& cmd) {
    int n = 0;
    for (const auto& m : host.Messages())
      if (m.text.find("\"" + cmd + "\"") != std::string::npos) ++n;
    return n;
  }

  std::string camera;
  std::string other;
};

TEST_F(AlbumEditCommands, EditsAndOriginalRequestsBecomeHighTasks) {
  namespace paths = standin::cloud::albumpaths;
  std::vector<std::string> metas;
  for (int n = 1; n <= 8; ++n) metas.push_back(Seed(n));
  ASSERT_NO_FATAL_FAILURE(StartIdle());
  std::vector<std::int64_t> ids;
  for (const std::string& m : metas) ids.push_back(RowId(m));
  for (std::int64_t id : ids) ASSERT_GT(id, 0);
  auto inCloud = [&](std::size_t i, const char* field) { return album.Item(kUser, metas[i])[field]; };

  // Three pictures to the trash: one batch task, so one job naming all three in their order.
  Sql("update AlbumFront set user_status=4 where _id in (" + std::to_string(ids[0]) + "," + std::to_string(ids[1]) +
      "," + std::to_string(ids[2]) + ");");
  RunRows({{"deleting three pictures", {Op("DELETE_PIC", Ids({ids[0], ids[1], ids[2]}), "11")}, {},
            {"taskId:11 cmd:DELETE_PIC"}, {}}});
  ASSERT_TRUE(WaitUntil([&] {
    for (std::size_t i = 0; i < 3; ++i)
      if (inCloud(i, "status").asInt() == 2) return false;
    return true;
  }, 60000));
  EXPECT_EQ(Named(paths::kRemoveMetas, "metaIds", "metaId"),
            std::vector<std::string>({metas[0], metas[1], metas[2]}));

  // Three pictures moved by the window, each its own task, run in the table's order.
  Sql("update AlbumFront set folderId='" + other + "' where _id in (" + std::to_string(ids[3]) + "," +
      std::to_string(ids[4]) + "," + std::to_string(ids[5]) + ");");
  RunRows({{"moving three pictures", {Op("MOVE_PIC", Ids({ids[3], ids[4], ids[5]}), "12", "1")}, {},
            {"taskId:12 cmd:MOVE_PIC"}, {}}});
  ASSERT_TRUE(WaitUntil([&] {
    for (std::size_t i = 3; i < 6; ++i)
      if (inCloud(i, "folderId").asString() != other) return false;
    return true;
  }, 60000));
  EXPECT_EQ(Named(paths::kUpdate, nullptr, "metaId"), std::vector<std::string>({metas[3], metas[4], metas[5]}));
  EXPECT_EQ(album.RequestsTo(paths::kRemoveMetas).size(), 1u);

  // Two originals gone from the disk. The first request's download is held, so its task still
  // waits when the second request names it again with a new picture: only the new one is queued.
  for (std::size_t i = 6; i < 8; ++i)
    std::filesystem::remove(user.storageDir + "/Album/Camera/" + album.Item(kUser, metas[i])["fileName"].asString());
  const std::size_t downloads = album.RequestsTo(paths::kDownload).size();
  standin::cloud::CloudFault held;
  held.transport.delayMs = 3000;
  album.SetFault(paths::kDownload, held, 1);
  ASSERT_TRUE(module->Receive(Op("ZOOM_PIC", Ids({ids[6]}), "13")));
  ASSERT_TRUE(WaitUntil([&] { return album.RequestsTo(paths::kDownload).size() > downloads; }, 60000));
  RunRows({{"the same original and a new one", {Op("ZOOM_PIC", Ids({ids[6], ids[7]}), "14")}, {}, {}, {}}});
  ASSERT_TRUE(WaitUntil([&] { return Sent("ORIGIN_DOWNLOAD_OP_FINISHED") >= 2; }, 60000));
  EXPECT_EQ(album.RequestsTo(paths::kDownload).size(), downloads + 2);
  EXPECT_EQ(Sent("ORIGIN_DOWNLOAD_OP_FINISHED"), 2);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
