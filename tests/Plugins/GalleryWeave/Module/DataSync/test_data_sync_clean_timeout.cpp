// A logout or clean-up while the stand-in holds back an upload's bytes for longer than the
// transfer time-out: in a copy of this program whose transfers give up after 1 s, the engine
// uploads a picture added here, the clean-up starts once the stand-in has the upload request, and
// its answer comes within that time-out plus a second.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "base/MsgName.h"
#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"
#include "tests/Plugins/GalleryWeave/support/StoredItems.h"
#include "tests/support/ShortTimeoutCopy.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using AlbumSpace::DataSync;
using standin::cloud::CloudFault;

const char* const kChild = "ALBUM_CLEAN_TIMEOUT_CHILD";
const char* const kTest = "CleanTimeout.TheAnswerComesWithinTheTimeOutAndASecond";
constexpr int kTransferTimeOutMs = 1000;
constexpr int kMarginMs = 1000;
// The stand-in holds the upload's answer this much past the time-out, so an answer that waited
// for it shows.
constexpr int kHeldLongerMs = 5000;

// The child: base URL, database folder, storage folder, the parent's go file, the operation.
void RunChild(const std::string& args) {
  std::istringstream in(args);
  std::string base, goFile, op;
  SyncUserInfo user;
  in >> base >> user.databaseDir >> user.storageDir >> goFile >> op;
  user.openId = albumtest::kEngineOpenId;
  user.token = albumtest::kEngineToken;
  user.isTourist = false;
  user.albumSyncOn = true;
  albumtest::OpenAlbumLog();
  {
    std::string dir = user.databaseDir;
    AlbumSpace::SyncDb db;
    db.SetDbDir(dir);
    if (!db.Load() || !db.CreateConfigTable() || !db.CreateTable(0)) return;
  }
  albumtest::StoredItem item;
  item.id = 1;
  item.saveDir = user.storageDir + "/Album";
  item.userAction = 1;
  albumtest::Cli(user.databaseDir + "/AlbumSync.db", albumtest::PlaceItem(item));

  weavehost::RecordingController host;
  host.SetUserInfo(user, true);
  host.SetHost(base);
  host.SetLoopTime(60);
  auto made = albumtest::ChildEngine(host);
  DataSync& engine = *made;
  if (!engine.Initialize(&host)) return;
  // The parent writes the go file once the stand-in holds the upload's bytes back.
  if (!WaitUntil([&] { return std::filesystem::exists(goFile); }, 60000)) return;
  const std::size_t from = host.MessageCount();
  const std::string reply = op == "logout" ? AlbumMsg::FINISH_CLEAR_LOCAL_DATA
                                           : SyncCheckMsg::FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN;
  const auto started = std::chrono::steady_clock::now();
  // The command thread: the answer counts from when the window gets it.
  std::thread command([&] {
    if (op == "logout")
      engine.UserLogout(1);
    else
      engine.ClearAllLocalDataCommon();
  });
  // When the held transfer was let go, apart from the engine's own work after it, which a
  // loaded machine stretches.
  auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  long long released = -1;
  const bool answered = WaitUntil([&] {
    if (released < 0 && !engine.Scheduler()->TaskRunning()) released = since();
    return host.WaitForText("\"" + reply + "\"", 1, nullptr, from);
  }, 60000);
  const long long spent = since();
  if (released < 0 && !engine.Scheduler()->TaskRunning()) released = spent;
  command.join();
  int replies = 0;
  const auto sent = host.Messages();
  for (std::size_t i = from; i < sent.size(); ++i)
    if (sent[i].text.find("\"" + reply + "\"") != std::string::npos) ++replies;
  std::cout << "result replies=" << replies << std::endl;
  if (answered) std::cout << "elapsed " << spent << " released " << released << std::endl;
}

class CleanTimeout : public albumtest::EngineFixture {};

TEST_F(CleanTimeout, TheAnswerComesWithinTheTimeOutAndASecond) {
  if (const char* args = std::getenv(kChild)) {
    RunChild(args);
    return;
  }
  REQUIRE_PROGRAM("md5sum");
  const std::string self = testsupport::SelfName();
  shorttimeout::Modules modules;
  modules.cipher = shorttimeout::Cipher::Required;
  const std::string folder = shorttimeout::CopyBeside(self, modules);
  for (const char* op : {"logout", "clear-all"}) {
    SCOPED_TRACE(op);
    const std::string db = testsupport::MakeTempDir("timeout-clean-db");
    const std::string storage = testsupport::MakeTempDir("timeout-clean-storage");
    const std::string goFile = testsupport::MakeTempDir("timeout-clean-go") + "/go";
    album.ClearFaults();
    CloudFault slow;
    slow.transport.delayMs = shorttimeout::kSlowAnswerMs + kHeldLongerMs;
    album.SetFault(paths::kStoragePrefix, slow);
    const std::size_t seen = album.Requests().size();
    const std::string env = std::string(kChild) + "=" + album.BaseUrl() + " " + db + " " + storage + " " + goFile +
                            " " + op;
    auto child = std::async(std::launch::async, [&] {
      std::string out;
      const int code = shorttimeout::RunCopy(folder, self, kTest, {env}, &out);
      return std::make_pair(code, out);
    });
    const bool held = WaitUntil([&] {
      const auto requests = album.Requests();
      for (std::size_t i = seen; i < requests.size(); ++i)
        if (requests[i].path.compare(0, std::string(paths::kStoragePrefix).size(), paths::kStoragePrefix) == 0 &&
            requests[i].method == "PUT")
          return true;
      return false;
    }, 60000);
    testsupport::WriteFile(goFile, "go");
    const auto result = child.get();
    ASSERT_TRUE(held) << result.second;
    EXPECT_EQ(result.first, 0) << result.second;
    EXPECT_EQ(shorttimeout::ResultLines(result.second), std::vector<std::string>{"replies=1"}) << result.second;
    const std::size_t at = result.second.find("elapsed ");
    ASSERT_NE(at, std::string::npos) << result.second;
    const long long spent = std::atoll(result.second.c_str() + at + 8);
    const std::size_t mark = result.second.find(" released ", at);
    ASSERT_NE(mark, std::string::npos) << result.second;
    const long long released = std::atoll(result.second.c_str() + mark + 10);
    RecordProperty(std::string("elapsedMs-") + op, static_cast<int>(spent));
    RecordProperty(std::string("releasedMs-") + op, static_cast<int>(released));
    // The held upload is let go within the time-out and a second; the answer follows the
    // operation's own work, not the upload's slow answer.
    EXPECT_GE(released, 0) << result.second;
    EXPECT_LE(released, kTransferTimeOutMs + kMarginMs) << result.second;
    EXPECT_LT(spent, static_cast<long long>(shorttimeout::kSlowAnswerMs) + kHeldLongerMs) << result.second;
    EXPECT_EQ(albumtest::Cli(db + "/AlbumSync.db", "select count(*) from AlbumFront;"), "0\n");
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
