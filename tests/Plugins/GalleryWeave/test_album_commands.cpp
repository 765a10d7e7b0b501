// The account, switch and data-check commands through libGalleryWeave.dylib in a test host with
// the recording controller, against the stand-in album cloud: each table row is a few command
// texts followed by a marker whose "recv ok" shows they were handled; the answers are read by
// python3's json module, the store by the sqlite3 program, the lines by the album log.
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
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/Plugins/GalleryWeave/support/ModuleCommands.h"
#include "tests/Plugins/GalleryWeave/support/WindowReplies.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
namespace paths = standin::cloud::albumpaths;

// The token texts are distinctive and differ from each other, so a hit in a log file can only come
// from a login and shows which one.
const char* const kUser = "cmd-user-1";
const char* const kToken = "cmd-login-SECRET-3b7e";
const char* const kOther = "cmd-user-2";
const char* const kOtherToken = "cmd-login-SECRET-0a9d";

using Row = albumtest::CommandRow;

// Each test adjusts user or album first, calls Start, then feeds rows to RunRows. A row holds its
// name, the command texts, the expected answers, the log lines that must appear and those that
// must not.
class AlbumCommands : public albumtest::ModuleCommandTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpModule(kUser, kToken, "album-cmd"));
    album.AddAccount(kOther, kOtherToken);
    // A distinct interval per page state, so the log shows which one was asked.
    host.SetLoopTimeSource([](int pageState, int) -> std::int64_t { return 40 + pageState; });
  }

  // Changes to user have to come before StartModule, as the module starts with them; a tourist has
  // neither openId nor token.
  void Start(bool tourist = false) {
    if (tourist) {
      user.isTourist = true;
      user.openId.clear();
      user.token.clear();
    }
    ASSERT_NO_FATAL_FAILURE(StartModule());
  }
  // Keeps only what answers a row's commands. The marker's reply, token expiry and progress
  // notices can arrive at any moment and would upset the comparison. HAS_ is dropped only at the
  // very start of a text, so answers such as IS_HAS_ALL_SYNC_COMMON stay.
  std::vector<std::string> Replies(std::size_t from) override {
    std::vector<std::string> out;
    const auto sent = host.Messages();
    for (std::size_t i = from; i < sent.size(); ++i) {
      if (sent[i].text.find("\"recv ok\"") != std::string::npos) continue;
      if (sent[i].text.find("TOKEN_EXPIRE") != std::string::npos) continue;
      if (sent[i].text.find("SYNC_PROCESS_NOTIFY") != std::string::npos) continue;
      if (sent[i].text.find("HAS_") == 0) continue;
      out.push_back(albumtest::ReplyFields(sent[i]));
    }
    return out;
  }
  // The file name is appended without a slash, so databaseDir has to end in one.
  std::string Sql(const std::string& sql) { return albumtest::Cli(user.databaseDir + "AlbumSync.db", sql); }
};

// exdata travels as a JSON string inside the JSON command, so its quotes and backslashes are
// escaped: {"AlbumTime":7} is sent as {\"AlbumTime\":7}. Control characters are not escaped, and
// taskId is inserted bare, so it must be a number.
std::string Text(const std::string& cmd, const std::string& exdata, const std::string& taskId = "1") {
  std::string quoted;
  for (char c : exdata) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return R"({"cmd":")" + cmd + R"(","taskId":)" + taskId + R"(,"exdata":")" + quoted + "\"}";
}
// Leaves the exdata member out altogether, which the module treats differently from the empty
// exdata that Text can send.
std::string Bare(const std::string& cmd, const std::string& taskId = "1") {
  return R"({"cmd":")" + cmd + R"(","taskId":)" + taskId + "}";
}
// Builds the line ReplyFields yields, so the two formats must change together.
// Answer("IS_HAS_ALL_SYNC_COMMON", "1") is "0|IS_HAS_ALL_SYNC_COMMON|0|1|Normal|0|0|false|false".
// The task id is 0 whatever id the command carried.
std::string Answer(const std::string& cmd, const std::string& exdata, int moduleId = 0, bool flag1 = false) {
  return std::to_string(moduleId) + "|" + cmd + "|0|" + exdata + "|Normal|0|0|" + (flag1 ? "true" : "false") +
         "|false";
}

// All rows share one running engine, so each starts from the state its predecessors left and their
// order matters.
TEST_F(AlbumCommands, AccountAndSwitchCommands) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string folder = testsupport::MakeTempDir("album-cmd-path");
  // The third row relies on the second having switched sync off. The interval rows read the
  // fixture's 40 + state: no page state counts as 0 and logs 40, state 3 logs 43, while the
  // unknown state 7 logs 5 and not 47. A new row among the first thirteen shifts the slice bounds
  // used below.
  const std::vector<Row> rows = {
      {"switch-on while on", {Bare("OPEN_SYNC_BUTTON")}, {}, {"No need to open"}, {"open button resume"}},
      {"switch-off, then again", {Bare("CLOSE_SYNC_BUTTON"), Bare("CLOSE_SYNC_BUTTON")}, {},
       {"close button pause", "No need to close"}, {}},
      // "enter FastSync" too when no pass runs at that moment.
      {"switch-on forces both feeds from 0", {Bare("OPEN_SYNC_BUTTON")}, {},
       {" last CloudMetaVersion[", "open button resume"}, {"openBtn is tourist"}},
      {"interval of an unknown page state", {Text("MODIFY_LOOP_TIME", R"({"AlbumTime":7})")}, {},
       {"ModifyLoopTime[7] LoopTime[5]"}, {}},
      {"interval without a page state", {Text("MODIFY_LOOP_TIME", "{}")}, {}, {"ModifyLoopTime[0] LoopTime[40]"}, {}},
      {"interval of page state 3", {Text("MODIFY_LOOP_TIME", R"({"AlbumTime":3})")}, {},
       {"ModifyLoopTime[3] LoopTime[43]"}, {}},
      {"interval that is no JSON", {Text("MODIFY_LOOP_TIME", "abc")}, {}, {"AlbumInfo data error["},
       {"ModifyLoopTime["}},
      {"no taskId", {R"({"cmd":"USER_PATH_CHANGE","exdata":"/x"})"}, {}, {"No taskId in this json! "},
       {"update UserDir["}},
      {"no exdata", {Bare("USER_LOG_OFF")}, {}, {"No exdata in this json ! "}, {"logout nStatus["}},
      {"path change", {Text("USER_PATH_CHANGE", folder)}, {}, {"update UserDir[" + folder + "]"}, {}},
      {"entering the album page", {Bare("ENTER_CUR_PAGE")}, {}, {"enter cur page"}, {}},
      {"push notices", {Bare("MQTT_CONNECT_SERVER_SUCCESS"), Bare("MQTT_NOTIFY_ALBUM"),
                        Bare("MQTT_ALL_SERVER_CONNECT_FAILED")}, {},
       {"current is push mode", "add type[Server]", "current is polling mode"}, {}},
      {"logout keeping the data", {Text("USER_LOG_OFF", "2"), Text("USER_LOG_OFF", ""), Text("USER_LOG_OFF", "x")}, {},
       {"logout nStatus[2]", "logout nStatus[0]"}, {" cleanData start"}},
      {"a tourist's switch", {Bare("CLOSE_SYNC_BUTTON"), Bare("OPEN_SYNC_BUTTON"), Bare("OPEN_SYNC_BUTTON")}, {},
       {"closeBtn is tourist", "openBtn is tourist", "No need to open"}, {"enter FastSync"}},
      {"the album page for a tourist", {Bare("ENTER_CUR_PAGE"), Bare("RETRY_SYNC_ALBUM")}, {}, {}, {"enter cur page"}},
      {"login with the host's storage folder",
       {Text("USER_LOG_IN", std::string(R"({"albumSyncOn":1,"token":")") + kToken + R"(","openId":")" + kUser +
                                R"(","storageDir":""})")},
       {}, {"read [" + user.storageDir + "]", "[login] begin sync..."}, {}},
      {"login that is no JSON", {Text("USER_LOG_IN", "{")}, {}, {"data error["}, {"[login]"}},
      {"logout clearing the data", {Text("USER_LOG_OFF", "1")}, {Answer("FINISH_CLEAR_LOCAL_DATA", "", 0, true)},
       {"logout nStatus[1]", " cleanData end"}, {}},
  };
  // The path change before the tourist rows: the logout with "1" ends the session, so a tourist
  // is what the last rows see.
  RunRows({rows.begin(), rows.begin() + 13});
  // The path change alone creates the Album folder under the new directory.
  EXPECT_TRUE(fs::is_directory(folder + "/Album"));
  // The logout made the engine's user a tourist.
  RunRows({rows.begin() + 13, rows.begin() + 15});
  // The login row ends the tourist state, and its empty storageDir makes the engine fall back on
  // the host's folder. The broken login must leave that session alone, so that the last logout has
  // an account to clear.
  RunRows({rows.begin() + 15, rows.end()});
  // The Album folder itself is still there after the clearing logout; only the rows are checked as
  // gone.
  EXPECT_TRUE(fs::is_directory(user.storageDir + "/Album"));
  EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "0\n");
  // A lone newline is one config row with a blank OpenId; a table without rows would print
  // nothing.
  EXPECT_EQ(Sql("select OpenId from AlbumConfig;"), "\n");
}

// Runs in stages over one store: checks on an empty store, then on one dirty and one synced row,
// then the clearing commands, with the rows counted after each stage.
TEST_F(AlbumCommands, DataCheckCommands) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Dirty because its metaId still equals its original_data, the mark of a picture the cloud has
  // not named yet.
  const std::string dirty =
      "insert into AlbumFront(_id, metaId, original_data, status, user_status, user_action) values (1, '/a', '/a', 2, "
      "2, 0);";
  // The same states as the dirty row; only the metaId, now different from original_data, makes it
  // count as synced.
  const std::string synced =
      "insert into AlbumFront(_id, metaId, original_data, status, user_status, user_action) values (2, 'm-2', '/b', "
      "2, 2, 0);";
  // With type 1 the openId is compared with the store's owner: another account answers "2", the
  // same one "0". With type 0 the foreign openId "x" still answers "0". The single check answers
  // under module id 4, the others under 0.
  const std::vector<Row> rows = {
      {"nothing dirty, asked for another account", {Text("CHECK_LOCAL_DATA_COMMON", R"({"openId":"x","type":0})", "7")},
       {Answer("IS_HAS_LOCAL_DIRTY_DATA_COMMON", "0")}, {}, {}},
      {"the store belongs to another account", {Text("CHECK_LOCAL_DATA_COMMON",
                                                     std::string(R"({"openId":")") + kOther + R"(","type":1})")},
       {Answer("IS_HAS_LOCAL_DIRTY_DATA_COMMON", "2")}, {}, {}},
      {"the same account", {Text("CHECK_LOCAL_DATA_COMMON", std::string(R"({"openId":")") + kUser + R"(","type":1})")},
       {Answer("IS_HAS_LOCAL_DIRTY_DATA_COMMON", "0")}, {}, {}},
      {"an exdata that is no JSON is the plain check", {Text("CHECK_LOCAL_DATA_COMMON", "{oops")},
       {Answer("IS_HAS_LOCAL_DIRTY_DATA_COMMON", "0")}, {"data error["}, {}},
      {"no exdata at all", {Bare("CHECK_LOCAL_DATA_COMMON")}, {Answer("IS_HAS_LOCAL_DIRTY_DATA_COMMON", "0")},
       {"data error["}, {}},
      {"the single check", {Bare("CHECK_LOCAL_DATA_SINGLE", "-4")}, {Answer("IS_HAS_LOCAL_DIRTY_DATA_SINGLE", "0", 4)},
       {}, {}},
      {"synced data", {Bare("CHECK_SYNCED_DATA_COMMON")}, {Answer("IS_HAS_SYNCED_DATA_COMMON", "0")}, {}, {}},
      {"no full pass", {Bare("CHECK_ALL_SYNC")}, {Answer("IS_HAS_ALL_SYNC_COMMON", "0")}, {"in full sync:false"}, {}},
      {"sync-now without dirty data", {Bare("SYNC_LOCAL_DIRTY_DATA_COMMON")},
       {Answer("FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON", "0")}, {"no dirty and no sync"}, {}},
      {"save and sync does nothing", {Bare("SAVE_DATA_AND_SYNC_COMMON")}, {}, {}, {" no open"}},
  };
  // Has to run before the inserts, since the "0" answers depend on AlbumFront holding no rows.
  RunRows(rows);

  Sql(dirty + synced);
  // The checks come before the clearing row, which removes the synced item they need to see.
  RunRows({
      {"dirty data", {Text("CHECK_LOCAL_DATA_COMMON", R"({"openId":"x","type":0})"), Bare("CHECK_LOCAL_DATA_SINGLE"),
                      Bare("CHECK_SYNCED_DATA_COMMON")},
       {Answer("IS_HAS_LOCAL_DIRTY_DATA_COMMON", "1"), Answer("IS_HAS_LOCAL_DIRTY_DATA_SINGLE", "1", 4),
        Answer("IS_HAS_SYNCED_DATA_COMMON", "1")},
       {}, {}},
      {"clearing the synced data for an account change", {Bare("CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON")},
       {Answer("FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN", "")}, {" Synced data clear end"}, {}},
  });
  // Clearing for an account change removes only the synced row 2; the picture not yet uploaded
  // survives.
  EXPECT_EQ(Sql("select _id from AlbumFront;"), "1\n");

  RunRows({
      {"clearing all", {Bare("CLEAR_ALL_LOCAL_DATA_COMMON")}, {Answer("FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN", "")},
       {}, {}},
  });
  EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "0\n");
  // Clearing all data keeps the account in the config, unlike the logout with "1", which blanks
  // it.
  EXPECT_EQ(Sql("select OpenId from AlbumConfig;"), std::string(kUser) + "\n");

  // Only the synced row returns, so the next clear meets a store without dirty data; its _id 2 is
  // free again after the full clear.
  Sql(synced);
  RunRows({
      {"clearing the synced data", {Bare("CLEAR_SYNCED_LOCAL_DATA_COMMON")},
       {Answer("FINISH_CLEAR_SYNCED_DATA_COMMON", "")}, {" clear data no dirty"}, {}},
      {"the logout confirmation", {Bare("CONFIRM_LOGOUT")}, {Answer("FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON", "")},
       {" cleanData end"}, {}},
  });
  EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "0\n");
}

// The switch is turned off before Start, so the engine never sees it on.
TEST_F(AlbumCommands, SyncNowWithTheAlbumSwitchOff) {
  user.albumSyncOn = false;
  ASSERT_NO_FATAL_FAILURE(Start());
  // A dirty row is put in so that the "0" can only be due to the switch; with an empty store the
  // same answer comes for lack of dirty data.
  Sql("insert into AlbumFront(_id, metaId, original_data) values (1, '/a', '/a');");
  RunRows({{"switch off", {Bare("SYNC_LOCAL_DIRTY_DATA_COMMON")}, {Answer("FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON", "0")},
            {"no open no sync"}, {}}});
}

TEST_F(AlbumCommands, CheckAllSyncDuringAFullPass) {
  // Set before Start so that the engine's very first change request meets the delay; later
  // requests are answered at once.
  standin::cloud::CloudFault slow;
  slow.transport.delayMs = 5000;
  album.SetFault(paths::kChanges, slow, 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  // The first page of the engine's first, full item download is held back.
  ASSERT_TRUE(WaitUntil([&] {
    // Taken anew on each try, so an earlier "0" is not mistaken for the current answer. The
    // command is repeated because the full pass may not have begun yet; 30 seconds leave ample
    // room around the 5-second hold.
    const std::size_t from = host.MessageCount();
    module->Receive(Bare("CHECK_ALL_SYNC"));
    Handled();
    const std::vector<std::string> got = Replies(from);
    return !got.empty() && got.back() == Answer("IS_HAS_ALL_SYNC_COMMON", "1");
  }, 30000));
  // Log lines can be checked only when the log library is there; the answer above is checked
  // either way.
  if (LogOn()) {
    EXPECT_TRUE(albumtest::AlbumLogHas("in full sync:true", 30000));
  }
}

TEST_F(AlbumCommands, NoTokenInAnyLogFile) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Logs in the second account over the first, so both tokens have passed through the module by
  // the time the files are read.
  ASSERT_TRUE(module->Receive(Text("USER_LOG_IN", std::string(R"({"albumSyncOn":1,"token":")") + kOtherToken +
                                                       R"(","openId":")" + kOther + R"(","storageDir":""})",
                                   "-1")));
  ASSERT_TRUE(module->Receive(Text("USER_LOG_OFF", "1", "-2")));
  // Waits for the marker, which is handled after the two commands queued before it.
  ASSERT_TRUE(Handled());
  if (!LogOn()) GTEST_SKIP() << "libLogKeep.dylib not built";
  // The log can lag behind the handling. Waiting for the logout's line keeps the scan from passing
  // merely because the lines were not written yet.
  ASSERT_TRUE(albumtest::AlbumLogHas("logout nStatus[1]", 30000));
  // Walks subfolders too, so every regular file under the log folder is searched and not just the
  // current album log.
  for (const auto& entry : fs::recursive_directory_iterator(AlbumSpace::AlbumLogFolder())) {
    if (!entry.is_regular_file()) continue;
    const std::string text = testsupport::ReadFile(entry.path().string());
    EXPECT_EQ(text.find(kToken), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(kOtherToken), std::string::npos) << entry.path();
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
